// Client stubs of the requesters' notify interface, versions 90, 121 and
// 130. The request bodies keep the interface's exact offsets (alignment
// counted from the body start, integers in this host's representation,
// which the runtime announces in the packet header); the reply is one
// 32-bit status, read in the requester's representation.
//
// Each version has a one-entry client vector (its stub) reached through a
// once-initialised pointer, as a generated interface has. A stub keeps no
// state besides it, so several threads notify different requesters at once.
// The request area and any packet the stub or the runtime allocates are
// released by the call frame's destructor, also when the runtime raises.
#include "jmbpanfy.h"
#include "jqtstub.h"
#include "ras1.h"

#include <string.h>

RAS1_UNIT("JMBPANFY", "1.1");

namespace jmbnotify {

const rpc__if_spec_t NotifyV90_ifspec = {90, {0}, 1, {0x5688c0c8u, 0xe3fb, 0x0000, 0x02, {0, 0, 0, 0, 0, 0, 0}}};
const rpc__if_spec_t NotifyV121_ifspec = {
    121, {0}, 1, {0x6a13e9a7u, 0xc541, 0x0000, 0x02, {0xc6, 0xd2, 0x2d, 0xfd, 0x00, 0x00, 0x00}}};
const rpc__if_spec_t NotifyV130_ifspec = {
    130, {0}, 1, {0x7852f34fu, 0x0000, 0x0000, 0x02, {0xc6, 0xd2, 0x41, 0x85, 0xf3, 0x77, 0x00}}};

namespace {

// A 16-bit conformant count that cannot hold the value, or an actual count
// above its maximum, is the interface's bound error.
void check_bound(uint64_t actual, uint64_t maximum)
{
    if (maximum > 0xFFFF || actual > maximum)
        PFM1_Raise(JQT1_STC_INVALID_BOUND);
}

void put_text(jqt::writer &w, uint32_t length, const char *text)
{
    w.u32(length);
    w.u16((uint16_t)(length + 1));
    if (length)
        w.bytes(text, length);
    w.u8(0);
}

void put_event(jqt::writer &w, const NotifyRecord121 *r)
{
    w.u16((uint16_t)(r->length + 1));
    w.u32(r->alias);
    w.u16(r->check);
    w.bytes(r->eye, 4);
    w.u32(r->method);
    w.bytes(r->field, sizeof r->field);
    put_text(w, r->length, r->text);
}

uint32_t reply_status(jqt::reader r)
{
    // reader converts from the requester's integer representation.
    return r.u32();
}

uint32_t stub90(void *h, const NotifyRecord90 *r, uint32_t notify_status, const RowsetInfo *, const NotifyDataBlock *)
{
    RAS1_ENTRY_NAMED("NotifyRequestorV90");
    check_bound(uint64_t(r->length) + 1, uint64_t(r->length) + 1);
    jqt::client_call c(h, r->length + 89);
    jqt::writer &w = c.request();
    w.u16((uint16_t)(r->length + 1));
    w.u32(r->method);
    w.bytes(r->field, sizeof r->field);
    put_text(w, r->length, r->text);
    w.u32(notify_status);
    RAS1_RETURN(reply_status(c.call(0, &NotifyV90_ifspec, 0)));
}

uint32_t stub121(void *h, const NotifyRecord121 *r, uint32_t notify_status, const RowsetInfo *,
                 const NotifyDataBlock *)
{
    RAS1_ENTRY_NAMED("NotifyRequestorV121");
    check_bound(uint64_t(r->length) + 1, uint64_t(r->length) + 1);
    jqt::client_call c(h, r->length + 102);
    jqt::writer &w = c.request();
    put_event(w, r);
    w.u32(notify_status);
    RAS1_RETURN(reply_status(c.call(0, &NotifyV121_ifspec, 0)));
}

uint32_t stub130(void *h, const NotifyRecord121 *r, uint32_t notify_status, const RowsetInfo *rowset,
                 const NotifyDataBlock *data)
{
    RAS1_ENTRY_NAMED("NotifyRequestorV130");
    check_bound(uint64_t(r->length) + 1, uint64_t(r->length) + 1);
    check_bound(uint64_t(data->length) + 1, uint64_t(data->maximum) + 1);
    jqt::client_call c(h, r->length + data->length + 145);
    jqt::writer &w = c.request();
    put_event(w, r);
    w.u32(notify_status);
    for (uint32_t word : rowset->word)
        w.u32(word);
    w.u32(rowset->further);
    w.u16((uint16_t)(data->maximum + 1));
    w.u32(data->word);
    w.u32(data->length);
    w.u32(data->maximum);
    w.u16((uint16_t)(data->length + 1));
    // The data and the byte after it: the byte after is sent as 0 rather
    // than read beyond the caller's N bytes.
    if (data->length)
        w.bytes(data->data, data->length);
    w.u8(0);
    RAS1_RETURN(reply_status(c.call(0, &NotifyV130_ifspec, 0)));
}

// One-entry client vectors, one per version.
template <class Stub> struct ClientVector {
    Stub stub;
};
const ClientVector<decltype(&stub90)> v90_vector = {stub90};
const ClientVector<decltype(&stub121)> v121_vector = {stub121};
const ClientVector<decltype(&stub130)> v130_vector = {stub130};

const auto *NotifyV90_client_epv() { return &v90_vector; }
const auto *NotifyV121_client_epv() { return &v121_vector; }
const auto *NotifyV130_client_epv() { return &v130_vector; }

} // namespace

uint32_t NotifyRequestorV90(void *binding, const NotifyRecord90 *record, uint32_t notify_status)
{
    static const auto *epv = NotifyV90_client_epv();
    return epv->stub(binding, record, notify_status, nullptr, nullptr);
}

uint32_t NotifyRequestorV121(void *binding, const NotifyRecord121 *record, uint32_t notify_status)
{
    static const auto *epv = NotifyV121_client_epv();
    return epv->stub(binding, record, notify_status, nullptr, nullptr);
}

uint32_t NotifyRequestorV130(void *binding, const NotifyRecord121 *record, uint32_t notify_status,
                             const RowsetInfo *rowset, const NotifyDataBlock *data)
{
    static const auto *epv = NotifyV130_client_epv();
    return epv->stub(binding, record, notify_status, rowset, data);
}

} // namespace jmbnotify
