// The transport status table and JEN0_Code, the routine through which every
// part of the library traces a failing status: the status's name from the
// table (the first row wins where two names share a code; "?" for a code
// that is not in the table) and, for a system error, the system's message.
#include "jen0.h"
#include <string.h>

RAS1_UNIT("JEN1", "1.1");

namespace {
struct row {
    uint32_t code;
    const char *name;
    const char *text;
};
const row table[] = {
#define JEN_STATUS(code, name, text) {code, #name, text},
#include "jen_status.def"
#undef JEN_STATUS
    {0, "?", "?"},
};
constexpr size_t rows = sizeof(table) / sizeof(table[0]) - 1;

const row &find(uint32_t status)
{
    for (size_t i = 0; i < rows; ++i)
        if (table[i].code == status)
            return table[i];
    return table[rows];
}

// The system's message text cut at its first line end; strerror_r comes in
// two flavours and only the GNU one is used here.
void system_text(int err, char *buf, size_t size)
{
    const char *msg = strerror_r(err, buf, size);
    if (msg != buf) {
        strncpy(buf, msg, size - 1);
        buf[size - 1] = 0;
    }
    buf[strcspn(buf, "\r\n")] = 0;
}
} // namespace

JVO_API const char *JEN0_StatusName(uint32_t status) { return find(status).name; }
JVO_API const char *JEN0_StatusText(uint32_t status) { return find(status).text; }

JVO_API uint32_t JEN0_Code(RAS1_epb_t *epb, uint32_t line, uint32_t status, int syserr)
{
    static RAS1_epb_t self = {&RAS1__unit, "JEN0_Code", 9, __LINE__, &RAS1__unit_sync, RAS1_PUBLIC, 0, 0};
    if (!(RAS1_Classes(&self) & RAS1_ERROR))
        return status;
    RAS1_epb_t *target = epb ? epb : &self;
    const row &r = find(status);
    if (syserr) {
        char text[1024];
        system_text(syserr, text, sizeof text);
        RAS1_Printf(target, line, "Status %08lX=%s=%d: %s\n", (unsigned long)status, r.name, syserr, text);
    } else {
        RAS1_Printf(target, line, "Status %08lX=%s\n", (unsigned long)status, r.name);
    }
    return status;
}
