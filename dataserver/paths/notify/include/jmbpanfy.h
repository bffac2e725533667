// The client side of the requesters' notify interface: the data server
// calls a requester back when a sample of its asynchronous request is
// ready, in the version the requester registered (90, 121 or 130). Each
// entry marshals the record into the interface's request body, calls the
// requester over the RPC runtime and returns the requester's status.
// Failures of the call (no answer, rejection) are raised through the
// caller's recovery frames, as the runtime raises them.
#pragma once
#include "jqtrpc.h"
#include "vpa1.h"
#include <stdint.h>

namespace jmbnotify {

// Interface specifications of the three versions (one operation each, no
// well-known port); the requester serves identical copies.
extern const rpc__if_spec_t NotifyV90_ifspec;
extern const rpc__if_spec_t NotifyV121_ifspec;
extern const rpc__if_spec_t NotifyV130_ifspec;

// The records travel as the path manager builds them (vpa1.h): version 90
// carries the notify method, four 16-byte fields carried as they are and a
// text of length bytes (a NUL follows them on the wire); versions 121 and
// 130 put the requester's event object (alias, check number, eye-catcher)
// in front; version 130 adds the rowset information and the further word of
// BeginRetrieval, and the notify data: a data word, N bytes and the room M
// that the requester offers (N above M is refused before anything is sent).
using NotifyRecord90 = vpa1::NotifyRecord90;
using NotifyRecord121 = vpa1::NotifyRecord121;
using NotifyDataBlock = vpa1::NotifyData;
using RowsetInfo = vpa1::RowsetInfo;

// The client entries; binding is the path's notify binding (a client
// handle of the runtime). Each returns the requester's status.
uint32_t NotifyRequestorV90(void *binding, const NotifyRecord90 *record, uint32_t notify_status);
uint32_t NotifyRequestorV121(void *binding, const NotifyRecord121 *record, uint32_t notify_status);
uint32_t NotifyRequestorV130(void *binding, const NotifyRecord121 *record, uint32_t notify_status,
                             const RowsetInfo *rowset, const NotifyDataBlock *data);

// The path manager's notify client: these entries and the base library's
// bindings to a notify address.
const vpa1::NotifyClient *PathManagerClient();

} // namespace jmbnotify

