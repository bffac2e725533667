// The path manager's notify client: remote notification through the notify
// stubs, and the notify binding of a path as a client handle of the RPC
// runtime that the base library makes from the requester's notify address.
#include "jmbpanfy.h"
#include "jmbqzdsip.h"

namespace jmbnotify {
namespace {

uint32_t bind(const void *address_record, void **binding)
{
    return QZDSIP_BindServer(static_cast<const JMB_AddressRecord *>(address_record), binding);
}

void release(void *binding) { QZDSIP_FreeServerHandle(binding); }

const vpa1::NotifyClient client = {NotifyRequestorV90, NotifyRequestorV121, NotifyRequestorV130, bind, release};

} // namespace

const vpa1::NotifyClient *PathManagerClient() { return &client; }

} // namespace jmbnotify
