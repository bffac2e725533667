// Base services: process start-up, per-process and per-thread blocks,
// settings, locks, once-blocks, time and storage.
// Format streams and the text utilities are in bss1fmt.h.
#pragma once
#include "jvoapi.h"
#include "stc1.h"

struct BSS1_format;
typedef struct BSS1_format BSS1_format_t;

// A lock that may be a zero-filled static: the lock object is created on
// first use. Re-entrant: the owner may take it again and releases it as often.
typedef struct BSS1_lock {
    void *lock;        // the platform lock object
    uint32_t created;  // 0 until the object exists
} BSS1_lock_t;

// 0 before the constructor ran; n > 0 while it runs (lock-pool entry n);
// -(n+1) once it has completed.
typedef int32_t BSS1_once_t;

typedef void (*BSS1_routine_t)(void *);

// Per-process block descriptor: a zero-initialised static of each component.
typedef struct BSS1_procdesc {
    uint32_t size;          // bytes of the block, 0 for a forwarding descriptor
    BSS1_routine_t ctor;    // called once with the zeroed block (or a result cell)
    BSS1_routine_t dtor;    // kept, never called for process blocks
    BSS1_once_t once;
    void *block;
} BSS1_procdesc_t;

// Per-thread block descriptor.
typedef struct BSS1_threaddesc {
    uint32_t size;          // 0: the constructor stores its own block address
    BSS1_routine_t ctor;
    BSS1_routine_t dtor;    // called at thread end with the data address
    BSS1_once_t once;       // guards the slot-number assignment
    uint32_t slot;          // 1, 2, 3 ... in order of first resolution
} BSS1_threaddesc_t;

// Items of BSS1_Info.
enum : uint32_t {
    BSS1_INFO_SystemName = 0,
    BSS1_INFO_System = 1,
    BSS1_INFO_SystemVersion = 2,
    BSS1_INFO_ProcessId = 3,
    BSS1_INFO_ProgramName = 4,
    BSS1_INFO_UserName = 5,
    BSS1_INFO_JobName = 6,
    BSS1_INFO_TaskName = 7,
    BSS1_INFO_SystemType = 8,
    BSS1_INFO_Arguments = 9,
    BSS1_INFO_CodePage = 10,
    BSS1_INFO_StartDate = 11,
    BSS1_INFO_StartTime = 12,
    BSS1_INFO_Processors = 13,
    BSS1_INFO_PageSize = 14,
    BSS1_INFO_PhysicalMemory = 15,
    BSS1_INFO_VirtualMemory = 16,
    BSS1_INFO_SwapSpace = 17,
    BSS1_INFO_LimitAddressSpace = 18,
    BSS1_INFO_LimitCore = 19,
    BSS1_INFO_LimitCpu = 20,
    BSS1_INFO_LimitData = 21,
    BSS1_INFO_LimitFileSize = 22,
    BSS1_INFO_LimitOpenFiles = 23,
    BSS1_INFO_LimitStack = 24,
    BSS1_INFO_ServicePoint = 25,
    BSS1_INFO_UtcStart = 26,
    BSS1_INFO_Executable = 27,
    BSS1_INFO_Home = 28,
    BSS1_INFO_ProcessCode = 29,
};
// --- start-up, blocks, epilogs -------------------------------------------
JVO_API int BSS1_Main(int *argc, char **argv, const char *task);
JVO_API uint32_t BSS1_Info(uint32_t item, char *buffer, uint32_t length);
JVO_API void *BSS1_ResolveProcess(BSS1_procdesc_t *desc, const char *file, int line);
JVO_API void *BSS1_ResolveThread(BSS1_threaddesc_t *desc, const char *file, int line);
JVO_API int BSS1_InitializeEpilog(BSS1_routine_t routine, void *arg);
JVO_API void BSS1__DropThread(void *block);
JVO_API void BSS1_EndThread(void) __attribute__((noreturn));

#define BSS1_RESOLVE_PROCESS(desc) BSS1_ResolveProcess((desc), __FILE__, __LINE__)
#define BSS1_RESOLVE_THREAD(desc) BSS1_ResolveThread((desc), __FILE__, __LINE__)

// --- settings ------------------------------------------------------------
// Value of the first set member of an alias chain "A=B=C", else the default.
JVO_API const char *BSS1_GetEnv(const char *name, const char *dflt);
// The same without default and without trace.
JVO_API const char *BSS1_LocateEnv(const char *name);
// 1 when set, 0 otherwise (lengths of -1: NUL-terminated).
JVO_API int BSS1_SetEnv(const char *name, int32_t namelen, const char *value, int32_t valuelen);
// "NAME=value": 0 on success, 1 on failure.
JVO_API int BSS1_PutEnv(const char *assignment);

// Change routine of a configuration variable; its result becomes the
// variable's last status.
typedef uint32_t (*BSS1_config_routine_t)(BSS1_format_t *stream, const char *name, void *user,
                                          const char *value, int32_t length);
JVO_API uint32_t BSS1_ConfigRegister(const char *name, const char *dflt, BSS1_config_routine_t routine, void *user);
JVO_API uint32_t BSS1_ConfigSet(BSS1_format_t *stream, const char *name, const char *value, int32_t length);
JVO_API uint32_t BSS1_ConfigQuery(const char *name, const char **value, uint32_t *length, uint32_t *last);
JVO_API uint32_t BSS1_ConfigEnum(uint32_t *position, const char **name);
JVO_API void BSS1_DisplayEnvironment(BSS1_format_t *stream);

// --- locks, once-blocks, time, storage -------------------------------------
JVO_API void BSS1_InitializeLock(BSS1_lock_t *lock);
JVO_API void BSS1_GetLock(BSS1_lock_t *lock);
JVO_API void BSS1_ReleaseLock(BSS1_lock_t *lock);
JVO_API void BSS1_DestroyLock(BSS1_lock_t *lock);
JVO_API void *BSS1_InitializeOnce(BSS1_once_t *once, BSS1_routine_t ctor, void *arg, const char *file, int line);
#define BSS1_INITIALIZE_ONCE(once, ctor, arg) BSS1_InitializeOnce((once), (ctor), (arg), __FILE__, __LINE__)

// Seconds since 1970; out (optional) receives {seconds, nanoseconds}.
JVO_API uint32_t BSS1_GetTime(uint32_t out[2]);
JVO_API void BSS1_Sleep(uint32_t seconds);
JVO_API void BSS1_MilliSleep(uint32_t milliseconds);
JVO_API uint32_t BSS1_ThreadID(void);

JVO_API uint32_t BSS1_GetMem(size_t size, void **out, uint32_t *reason);
JVO_API uint32_t BSS1_FreeMem(size_t size, void *address, uint32_t *reason);
JVO_API uint32_t BSS1_QueryMem(size_t *available, uint32_t *reason);
// Zeroed storage that lives until the process ends; flag bit 0: no alignment.
JVO_API void *BSS1_ProcessStg(size_t size, uint32_t flags);

#ifdef __cplusplus
namespace bss1 {
// RAII holder of a BSS1_lock_t.
class guard {
public:
    explicit guard(BSS1_lock_t &l) : l_(l) { BSS1_GetLock(&l_); }
    ~guard() { BSS1_ReleaseLock(&l_); }
    guard(const guard &) = delete;
    guard &operator=(const guard &) = delete;
private:
    BSS1_lock_t &l_;
};
} // namespace bss1
#endif

#include "bss1fmt.h"
