// The test stand-in for the requester's shim: module "jmbncsdl" with the
// entry "jmbncsrq", the requester's three routines (a create-path routine
// that serves no remote path, a notify routine that records its calls, a
// registration that succeeds), and after them the record of the notify
// calls for the tests to read.
#include "cnt1.h"
#include "vpa1.h"

#include <atomic>
#include <string.h>

namespace {

struct Calls {
    std::atomic<uint32_t> count{0};
    std::atomic<uint32_t> last_status{0};
    std::atomic<uint32_t> last_method{0};
};
Calls calls;

uint32_t create_path(uint32_t, void *, uint32_t, uint32_t, char *, char *, const char *, const char *, const char *,
                     const char *, const SQL1_RequesterEnv *, const char *, SQL1_ServerEnv *, SQL1_Handle *path)
{
    if (path)
        memset(path, 0, sizeof *path);
    return 105;
}

int32_t notify(void *, const vpa1::NotifyRecordFlat *record, int32_t status)
{
    calls.last_status = (uint32_t)status;
    calls.last_method = record ? (uint32_t)record->method : 0;
    ++calls.count;
    return 0;
}

uint32_t register_notify() { return 0; }

struct Vector {
    vpa1::RequesterEntries entries;
    Calls *calls;
};
Vector vector = {{create_path, notify, register_notify}, &calls};

const CNT1_entry_t table[] = {{"jmbncsrq", 0, (void *)&vector}};
const CNT1_module_record_t record = {"jmbncsdl", table, 1, jwycnt1h};

} // namespace

CNT1_MODULE_ENTRY { return jwycnmnt(&record, nullptr); }
