// Module loader: optional modules (shared libraries) loaded by a short name,
// and the named services they offer. A module identifies its services by
// calling CSV1_Identify from its entry routine jvocs99, which the loader
// calls right after loading it; a module stays loaded while it has uses.
#pragma once
#include "jvoapi.h"

// A service: callers cast it to the service's own signature.
typedef void (*CSV1_function_t)(void);

typedef struct CSV1_service {
    const char *name;
    CSV1_function_t function;
} CSV1_service_t;

// A module's descriptor, a static of the module handed to CSV1_Identify.
typedef struct CSV1_module {
    uint32_t format;                  // 4000 (not examined)
    uint32_t size;                    // 24 (not examined)
    uint32_t word3;                   // 8 (not examined)
    const char *name;                 // module name
    const CSV1_service_t *services;   // {service name, function} pairs
    uint32_t count;                   // number of pairs
} CSV1_module_t;

// Statuses of the loader.
enum : uint32_t {
    CSV1_NoStorage = 1,
    CSV1_NotLoaded = 2,        // no directory yielded a loadable file
    CSV1_NoService = 4,
    CSV1_DirectoryOnly = 5,    // the name ends in '/'
    CSV1_InvalidHandle = 6,
    CSV1_NoHandle = 7,
};

// Loads a module by name (a use is taken; a second load of the same name
// returns the same handle). 0; 1; 5; 7; 2.
JVO_API uint32_t CSV1_Load(uint32_t *handle, const char *name);
// Drops the use of one CSV1_Load; the last one unloads the file. 0; 6.
JVO_API uint32_t CSV1_Unload(uint32_t handle);
// A service the module identified, else an export of that name (NULL
// service: ""); function may be NULL. 0; 4; 6.
JVO_API uint32_t CSV1_Entry(uint32_t handle, const char *service, CSV1_function_t *function);
// Called by a module's jvocs99: records its services. 0, or the status of
// making the module record.
JVO_API uint32_t CSV1_Identify(const CSV1_module_t *module);

// Entry routine every module loaded through CSV1_Load exports:
//   CSV1_MODULE_ENTRY { return CSV1_Identify(&descriptor); }
typedef uint32_t (*CSV1_entry_t)(void);
#define CSV1_MODULE_ENTRY extern "C" __attribute__((visibility("default"))) uint32_t jvocs99(void)
