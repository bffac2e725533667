// A probe module for the tests: the descriptor "TSTLOC" whose Process
// counts its calls, and an entry "NOTPRB" that is not a descriptor.
#include "cnt1.h"
#include "prb1.h"

namespace {
uint32_t calls = 0;
uint32_t process(uint32_t, void *)
{
    return ++calls < 3 ? 0 : 62;
}
void stamp(const char **version, const char **date, const char **time)
{
    *version = "V1R4M0";
    *date = __DATE__;
    *time = __TIME__;
}
PRB1_descriptor_t tstloc = {23, 130, nullptr, nullptr, nullptr, nullptr, process, nullptr,
                            nullptr, nullptr, nullptr, nullptr, stamp, {}};
uint32_t notprb[4] = {1, 2, 3, 4};

const CNT1_entry_t entries[] = {
    {"TSTLOC", 0, &tstloc},
    {"NOTPRB", 0, notprb},
};
const CNT1_module_record_t record = {"jmbtprb", entries, 2, jwycnt1h};
} // namespace

CNT1_MODULE_ENTRY { return jwycnmnt(&record, nullptr); }
