// The shim module JMBNCSDL: lets the module loader load the requester by
// name. Its one entry "jmbncsrq" is the vector of the three requester
// routines the remote service needs: create-path, the QZ/DS notify
// dispatch and the registration of the notify managers on its own server.
#include "cnt1.h"
#include "jmbncsrq.h"

namespace {

void *const routines[3] = {
    (void *)vdm1ncp,
    (void *)QZDS_NotifyRequestor,
    (void *)SQL1_Register_NotifyReqIntf,
};

const CNT1_entry_t entries[] = {{"jmbncsrq", 0, (void *)routines}};
const CNT1_module_record_t record = {"jmbncsdl", entries, 1, jwycnt1h};

} // namespace

CNT1_MODULE_ENTRY { return jwycnmnt(&record, nullptr); }
