// The trace facility: compilation-unit and entry-point blocks, the record
// writers, filters, classes and stores, and the trace idiom every traced
// function follows (RAS1_UNIT once per source file, RAS1_ENTRY per function).
#pragma once
#include "jvoapi.h"
#include "bss1fmt.h"

// Trace classes (low byte), the ANY marker, entry levels and unit classes.
enum : uint32_t {
    RAS1_DETAIL = 0x01, RAS1_METRICS = 0x02, RAS1_OUTPUT = 0x04, RAS1_INPUT = 0x08,
    RAS1_STATE = 0x10, RAS1_TIME = 0x20, RAS1_FLOW = 0x40, RAS1_ERROR = 0x80,
    RAS1_ANY = 0x100,
    RAS1_PUBLIC = 0x200, RAS1_RESTRICTED = 0x400, RAS1_PRIVATE = 0x800, RAS1_MINOR = 0x1000,
    RAS1_LEVELS = 0x1E00, RAS1_UNITCLASSES = 0xFFFFE000u,
};

// Build-information record of a module: 18 values, then comments.
typedef struct RAS1_build {
    uint32_t values;              // 18
    uint32_t comments;
    const char *const *value;     // build date, build time, ... driver name
    const char *const *comment;
} RAS1_build_t;

typedef void (*RAS1_buildinfo_t)(RAS1_build_t **out);

// One static per source file. The facility rewrites the file name in place
// when it first registers the unit, so the block lives in writable storage.
typedef struct RAS1_unit {
    uint32_t format;              // 400
    uint32_t classes;             // unit-class and level bits
    const char *file;  uint32_t file_len;
    const char *date;  uint32_t date_len;
    const char *time;  uint32_t time_len;
    const char *level; uint32_t level_len;
    const char *comp;  uint32_t comp_len;
    uint32_t registered;
    uint32_t reserved;
    RAS1_buildinfo_t build;
} RAS1_unit_t;

// One static per traced function.
typedef struct RAS1_epb {
    RAS1_unit_t *unit;
    const char *name;
    uint32_t name_len;
    uint32_t line;
    uint32_t *sync;               // initially the unit's word holding 1, then the global counter
    uint32_t level;               // RAS1_PUBLIC
    uint32_t classes;             // cached result of RAS1_Sync
    uint32_t sync_value;          // counter value when the classes were computed
} RAS1_epb_t;

// --- core ------------------------------------------------------------------
JVO_API uint32_t RAS1_Sync(RAS1_epb_t *epb);
JVO_API uint32_t RAS1_Event(RAS1_epb_t *epb, uint32_t line, uint32_t kind, ...);
JVO_API uint32_t RAS1_Printf(RAS1_epb_t *epb, uint32_t line, const char *format, ...) JVO_PRINTF(3, 4);
JVO_API uint32_t RAS1_Format(RAS1_epb_t *epb, uint32_t line, const char *format, va_list args) JVO_PRINTF(3, 0);
JVO_API uint32_t RAS1_Dump(RAS1_epb_t *epb, uint32_t line, const void *address, uint32_t length,
                           const char *title, ...) JVO_PRINTF(5, 6);
JVO_API uint32_t RAS1_BeginFormat(RAS1_epb_t *epb, uint32_t line, uint32_t flags, BSS1_format_t **stream);
JVO_API uint32_t RAS1_Trace(void);
JVO_API uint32_t RAS1_EnumInfo(uint32_t kind, void **array, uint32_t *cursor, uint32_t *count);

// --- filters, classes, stores ----------------------------------------------
// One entry of a filter specification: text and length both 0 (empty) or both set.
typedef struct RAS1_spec {
    const char *text;
    uint32_t length;
    uint32_t kind;                // RAS1_SPEC_UNIT .. RAS1_SPEC_COMP; 4-6 accepted, ignored
} RAS1_spec_t;
enum : uint32_t { RAS1_SPEC_UNIT = 0, RAS1_SPEC_ENTRY = 1, RAS1_SPEC_LEVEL = 2, RAS1_SPEC_COMP = 3 };

// Store output routine: (user data, text, length, entry block, record flags).
typedef uint32_t (*RAS1_storeout_t)(void *user, const char *text, uint32_t length, RAS1_epb_t *epb,
                                    uint32_t flags);
// Environment routine: writes text into every record prefix.
typedef void (*RAS1_envfn_t)(void *user, BSS1_format_t *stream);

// Information record handed to exit routines.
typedef struct RAS1_exitinfo {
    uint32_t size;                // 20
    RAS1_unit_t *unit;
    RAS1_epb_t *epb;
    RAS1_spec_t *spec;
    uint32_t count;
} RAS1_exitinfo_t;
// Exit routine: (event flags, address of its user word, information record).
typedef void (*RAS1_exitfn_t)(uint32_t flags, void **user, RAS1_exitinfo_t *info);
enum : uint32_t { RAS1_EXIT_UNIT = 1, RAS1_EXIT_ENTRY = 2, RAS1_EXIT_FILTER = 4 };

// Creates, updates (same patterns) or removes (classes exactly ANY) a filter;
// high 0 means 0xFFFFFFFF.
JVO_API uint32_t RAS1_NewFilter(uint32_t *id, uint32_t classes, const RAS1_spec_t *spec, uint32_t count,
                                uint32_t low, uint32_t high);
JVO_API uint32_t RAS1_SetFilter(uint32_t id, uint32_t *previous, uint32_t classes);
JVO_API uint32_t RAS1_DestroyFilter(uint32_t id);
JVO_API uint32_t RAS1_QueryFilter(uint32_t id, uint32_t *classes);
JVO_API uint32_t RAS1_SuspendFilter(uint32_t id);
JVO_API uint32_t RAS1_ResumeFilter(uint32_t id);

JVO_API uint32_t RAS1_QueryClass(uint32_t *classes);
JVO_API uint32_t RAS1_SetClass(uint32_t *previous, uint32_t classes);
// Shortest class names joined by blanks; length: buffer size in, characters out.
JVO_API uint32_t RAS1_QueryClassName(uint32_t classes, char *buffer, uint32_t *length);
JVO_API uint32_t RAS1_QueryClassValue(uint32_t *classes, const char *text, uint32_t length);

JVO_API uint32_t RAS1_RegisterStore(const char *name, uint32_t namelen, void *user, RAS1_storeout_t output,
                                    uint32_t classes);
JVO_API uint32_t RAS1_QueryStoreClass(const char *name, uint32_t namelen, uint32_t *classes);
// A name length of 0 names the default store.
JVO_API uint32_t RAS1_SetStoreClass(const char *name, uint32_t namelen, uint32_t classes);
JVO_API uint32_t RAS1_RegisterEnvironment(void *user, RAS1_envfn_t routine);
JVO_API uint32_t RAS1_RegisterExit(void *user, RAS1_exitfn_t routine);
// Applies a trace specification in the JVO_RAS1 grammar (length -1: NUL-terminated).
JVO_API uint32_t RAS1_InterpretString(const char *text, int32_t length);

// Prints a build record as one unconditional trace record.
JVO_API void QZBLD(RAS1_build_t *build);

// Record flags of RAS1_BeginFormat.
enum : uint32_t { RAS1_REC_UNFILTERED = 1, RAS1_REC_FORMAT = 4, RAS1_REC_DUMP = 8 };
// Kinds of RAS1_EnumInfo.
enum : uint32_t { RAS1_ENUM_UNITS = 0, RAS1_ENUM_ENTRIES = 1, RAS1_ENUM_BUILDS = 2 };

// Event kinds of RAS1_Event.
enum : uint32_t { RAS1_EV_ENTRY = 0, RAS1_EV_EXIT_RC = 1, RAS1_EV_EXIT = 2, RAS1_EV_COMPILED = 3,
                  RAS1_EV_CLASSES = 4, RAS1_EV_SUSPEND = 5, RAS1_EV_RESUME = 6 };

// --- the trace idiom ---------------------------------------------------------
// The module's build record, generated per deliverable; absent in programs
// that have none.
extern "C" __attribute__((weak, visibility("hidden"))) void RAS1__module_build(RAS1_build_t **out);

// The active classes of an entry block: one comparison when nothing changed.
// The block's cache is shared by every thread that calls the function; its
// words are read and written atomically (plain moves on this processor),
// the classes before the sync value that vouches for them.
static inline uint32_t RAS1_Classes(RAS1_epb_t *e)
{
    // Acquire: the counter the block points at was set up before it did.
    uint32_t *cell = __atomic_load_n(&e->sync, __ATOMIC_ACQUIRE);
    if (__builtin_expect(__atomic_load_n(&e->sync_value, __ATOMIC_ACQUIRE) == __atomic_load_n(cell, __ATOMIC_RELAXED), 1))
        return __atomic_load_n(&e->classes, __ATOMIC_RELAXED);
    return RAS1_Sync(e);
}

#ifdef __cplusplus
#include <type_traits>
namespace ras1 {
// Entry and exit events of one traced call.
class scope {
public:
    scope(RAS1_epb_t &e, uint32_t line) : epb_(e), classes_(RAS1_Classes(&e))
    {
        if (__builtin_expect(classes_ & RAS1_FLOW, 0)) {
            RAS1_Event(&epb_, line, RAS1_EV_ENTRY);
            traced_ = true;
        }
    }
    ~scope()
    {
        if (__builtin_expect(traced_, 0))
            RAS1_Event(&epb_, epb_.line, RAS1_EV_EXIT);
    }
    template <typename T> T exit(uint32_t line, T rc)
    {
        if (traced_) {
            traced_ = false;
            if constexpr (std::is_integral_v<T> || std::is_enum_v<T> || std::is_pointer_v<T>)
                RAS1_Event(&epb_, line, RAS1_EV_EXIT_RC, (unsigned)(uintptr_t)rc);
            else
                RAS1_Event(&epb_, line, RAS1_EV_EXIT);  // a result with no number to show
        }
        return rc;
    }
    uint32_t classes() const { return classes_; }
    RAS1_epb_t *epb() { return &epb_; }
    scope(const scope &) = delete;
    scope &operator=(const scope &) = delete;
private:
    RAS1_epb_t &epb_;
    uint32_t classes_;
    bool traced_ = false;
};
} // namespace ras1
#endif

// Once per source file, after the includes: RAS1_UNIT("COMP", "1.1");
#define RAS1_UNIT(comp, level)                                                                 \
    __attribute__((unused)) static uint32_t RAS1__unit_sync = 1;                               \
    __attribute__((unused)) static RAS1_unit_t RAS1__unit = {400, 0, __FILE__, sizeof(__FILE__) - 1,                   \
                                     __DATE__, sizeof(__DATE__) - 1, __TIME__, sizeof(__TIME__) - 1, \
                                     level, sizeof(level) - 1, comp, sizeof(comp) - 1, 0, 0,    \
                                     RAS1__module_build}

// First statement of a traced function.
#define RAS1_ENTRY()                                                                           \
    static RAS1_epb_t RAS1__epb = {&RAS1__unit, __func__, sizeof(__func__) - 1, __LINE__,       \
                                   &RAS1__unit_sync, RAS1_PUBLIC, 0, 0};                        \
    ras1::scope RAS1__scope(RAS1__epb, __LINE__)

// The same, naming the entry point explicitly (a documented name that differs
// from the C++ function name).
#define RAS1_ENTRY_NAMED(name)                                                                 \
    static RAS1_epb_t RAS1__epb = {&RAS1__unit, name, sizeof(name) - 1, __LINE__,                \
                                   &RAS1__unit_sync, RAS1_PUBLIC, 0, 0};                        \
    ras1::scope RAS1__scope(RAS1__epb, __LINE__)

#define RAS1_ON(cls) (RAS1__scope.classes() & (cls))
#define RAS1_PRINTF(cls, ...)                                                                  \
    do {                                                                                       \
        if (RAS1_ON(cls))                                                                      \
            RAS1_Printf(RAS1__scope.epb(), __LINE__, __VA_ARGS__);                              \
    } while (0)
#define RAS1_DUMP(cls, addr, len, ...)                                                         \
    do {                                                                                       \
        if (RAS1_ON(cls))                                                                      \
            RAS1_Dump(RAS1__scope.epb(), __LINE__, (addr), (len), __VA_ARGS__);                 \
    } while (0)
// Return from a traced function with its result in the exit event.
#define RAS1_RETURN(rc) return RAS1__scope.exit(__LINE__, (rc))
