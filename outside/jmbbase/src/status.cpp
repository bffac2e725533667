// Names and texts of the shared data-server statuses, from one table.
#include "jmbstatus.h"

namespace jmb {
struct entry { uint32_t value; const char *name; const char *text; };
constexpr entry table[] = {
#define X(name, value, text) {value, #name, text},
#include "jmb_codes.def"
#undef X
};
const entry *find(uint32_t status)
{
    for (const entry &e : table)
        if (e.value == status)
            return &e;
    return nullptr;
}
} // namespace jmb

JMB_API const char *JMB_StatusName(uint32_t status)
{
    const jmb::entry *e = jmb::find(status);
    return e ? e->name : "JMB_Unknown";
}

JMB_API const char *JMB_StatusText(uint32_t status)
{
    const jmb::entry *e = jmb::find(status);
    return e ? e->text : "unknown status";
}
