// A module the loader tests load by name: two entries, a routine and a data
// vector.
#include "cnt1.h"

namespace {

uint32_t entry_one(uint32_t x)
{
    return x + 1;
}

const char *const vector_two[] = {"two", "entries"};

const CNT1_entry_t entries[] = {
    {"EntryOne", 0, reinterpret_cast<void *>(&entry_one)},
    {"ENTRYTWO", 0, const_cast<char **>(vector_two)},
};

const CNT1_module_record_t record = {"jwytstmod", entries, 2, jwycnt1h};

} // namespace

CNT1_MODULE_ENTRY
{
    return jwycnmnt(&record, nullptr);
}
