// The client side of the requesters' notify interface: the data server
// calls a requester back when a sample of its asynchronous request is
// ready, in the version the requester registered (90, 121 or 130). Each
// entry marshals the record into the interface's request body, calls the
// requester over the RPC runtime and returns the requester's status.
// Failures of the call (no answer, rejection) are raised through the
// caller's recovery frames, as the runtime raises them.
#pragma once
#include "jqtrpc.h"
#include <stdint.h>

namespace jmbnotify {

// Interface specifications of the three versions (one operation each, no
// well-known port); the requester serves identical copies.
extern const rpc__if_spec_t NotifyV90_ifspec;
extern const rpc__if_spec_t NotifyV121_ifspec;
extern const rpc__if_spec_t NotifyV130_ifspec;

// Version 90 record: the notify method, four 16-byte fields carried as
// they are, and a text of length bytes (a NUL follows them on the wire).
struct NotifyRecord90 {
    uint32_t method;
    uint8_t field[4][16];
    uint32_t length;
    const char *text;
};

// Versions 121 and 130: the requester's event object (alias, check number,
// eye-catcher) in front of the same fields.
struct NotifyRecord121 {
    uint32_t alias;
    uint16_t check;
    char eye[4];
    uint32_t method;
    uint8_t field[4][16];
    uint32_t length;
    const char *text;
};

// Version 130 notify data: a data word, N bytes of data and the room M
// that the requester offers; N above M is refused before anything is sent.
struct NotifyDataBlock {
    uint32_t word;
    uint32_t length;     // N
    uint32_t maximum;    // M
    const void *data;
};

// The rowset information and the further word of BeginRetrieval that
// travel with a version 130 notification.
struct RowsetInfo {
    uint32_t word[5];
    uint32_t further;
};

// The client entries; binding is the path's notify binding (a client
// handle of the runtime). Each returns the requester's status.
uint32_t NotifyRequestorV90(void *binding, const NotifyRecord90 *record, uint32_t notify_status);
uint32_t NotifyRequestorV121(void *binding, const NotifyRecord121 *record, uint32_t notify_status);
uint32_t NotifyRequestorV130(void *binding, const NotifyRecord121 *record, uint32_t notify_status,
                             const RowsetInfo *rowset, const NotifyDataBlock *data);

} // namespace jmbnotify
