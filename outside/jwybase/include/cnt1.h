// Module loader: modules are shared libraries found by plain name in the
// installation's library directory (the base services' name rules). Each
// module exports "cnt1entd", which registers its module record through
// jwycnmnt; entries are then found by name in the record, without regard to
// case. Entries may also be registered without a module (the registry), and
// an empty module name looks only there.
#pragma once
#include "jwyapi.h"

// One entry of a module record (name, a word 0, the entry's value).
typedef struct CNT1_entry {
    char name[32];           // zero-padded
    uint32_t word;           // 0
    void *value;             // routine or data (a routine vector, a probe descriptor)
} CNT1_entry_t;

struct CNT1_module_record;
// The loader routine named in a module record: resolves an entry of the
// record. 0 and *value set; 5 when the record has no such entry.
typedef uint32_t (*CNT1_handler_t)(const struct CNT1_module_record *record, const char *entry, void **value);

// A module record, a static of the module handed to jwycnmnt.
typedef struct CNT1_module_record {
    char name[256];                  // module name, zero-padded
    const CNT1_entry_t *entries;
    uint32_t count;
    CNT1_handler_t handler;          // jwycnt1h
} CNT1_module_record_t;

// One entry of the directory of loaded modules (CNT1_ListModules).
typedef struct CNT1_list_entry {
    char name[40];           // the loaded entry's name, zero-padded
    void *item;              // the entry's value
    char type[4];            // type tag, e.g. "PRBS" for a probe descriptor; blanks when none
    void *user;              // user data (for a probe: its statistics area), or NULL
    char module[40];         // the module that provides it ("" for the registry)
} CNT1_list_entry_t;

typedef struct CNT1_list {
    uint32_t count;
    CNT1_list_entry_t entry[];
} CNT1_list_t;

// Statuses.
enum : uint32_t {
    CNT1_OK = 0,
    CNT1_BadName = 1,        // empty, over-long, or holding "/", "\" or ".."
    CNT1_NotLoaded = 3,      // no module file of that name, or no cnt1entd
    CNT1_NoStorage = 4,
    CNT1_NotFound = 5,       // no such entry (or module) known
    CNT1_NotInitialized = 6,
    CNT1_BadRecord = 7,      // jwycnmnt: a record without name or entries
};

JWY_API uint32_t CNT1_Initialize(void);
JWY_API uint32_t CNT1_Terminate(void);
// Finds an entry; with a module name the module is loaded first (a use is
// taken on the module and the entry). An empty or NULL module name answers
// only from the registry. *out: the module handle number on success, the
// reason on failure (may be NULL).
JWY_API uint32_t CNT1_Load(const char *module, const char *entry, void **value, uint32_t *out);
// Loads a module without naming an entry; *handle gets its handle number.
JWY_API uint32_t CNT1_LoadMod(const char *module, uint32_t *handle);
// Drops one use taken by CNT1_Load or CNT1_LoadMod; the last use of a module
// unloads it. With an empty module name the second name is a loaded module's
// name or, failing that, a loaded entry's name.
JWY_API uint32_t CNT1_Delete(const char *module, const char *entry, uint32_t *reason);
// A copy of the directory of loaded entries; released with CNT1_FreeList.
JWY_API uint32_t CNT1_ListModules(CNT1_list_t **list);
JWY_API uint32_t CNT1_FreeList(CNT1_list_t *list);
// Sets the type tag and user data that CNT1_ListModules shows for a loaded
// entry (the probe services mark probe descriptors "PRBS" with their
// statistics area). 0; 5 when the entry is not loaded.
JWY_API uint32_t CNT1_SetEntryInfo(const char *module, const char *entry, const char type[4], void *user);
// Registers an entry in the registry (module name empty): what a name with
// an empty module name resolves to.
JWY_API uint32_t CNT1_Register(const char *entry, void *value);

// Whether a plain module name names an installed module, by the loader's
// own name rules, without loading it. 0; 1 for a name that is not plain;
// 5 when no such file is installed.
JWY_API uint32_t CNT1_QueryInstalled(const char *module);

// Called by a module's cnt1entd: records its module record. command_handler
// may be NULL.
JWY_API uint32_t jwycnmnt(const CNT1_module_record_t *record, void *command_handler);
// The loader routine to name in a module record.
JWY_API uint32_t jwycnt1h(const CNT1_module_record_t *record, const char *entry, void **value);

// Entry routine every module loaded through CNT1_Load exports:
//   CNT1_MODULE_ENTRY { return jwycnmnt(&record, nullptr); }
typedef uint32_t (*CNT1_entryd_t)(void);
#define CNT1_MODULE_ENTRY extern "C" __attribute__((visibility("default"))) uint32_t cnt1entd(void)
