// A small module for the module loader's tests: its entry routine identifies
// two services, and it exports one more function by name only, so that tests
// can tell identified services from raw exports and count what was called.
#include "csv1.h"

namespace {

int entry_calls;
int hello_calls;

void hello() { ++hello_calls; }
void goodbye() {}

const CSV1_service_t services[] = {
    {"hello", hello},
    {"goodbye", goodbye},
};

const CSV1_module_t descriptor = {4000, 24, 8, "jvotestmod", services, 2};

} // namespace

CSV1_MODULE_ENTRY
{
    ++entry_calls;
    return CSV1_Identify(&descriptor);
}

// Raw exports: found by CSV1_Entry through the symbol table only.
extern "C" __attribute__((visibility("default"))) int jvotestmod_entry_calls() { return entry_calls; }
extern "C" __attribute__((visibility("default"))) int jvotestmod_hello_calls() { return hello_calls; }
