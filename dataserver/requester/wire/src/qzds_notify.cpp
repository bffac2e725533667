// The notify interface, versions 90, 121 and 130: the requester's server
// stubs and the data server's client stubs.
#include "qzds_call.h"
#include "qzds_stub.h"
#include "qzdsconv.h"
#include "jmbbase.h"
#include <string.h>

using namespace qzds;

namespace {

// The reply is the manager's result alone.
void answer(int32_t result, rpc__pkt_hdr_t *offered, uint32_t capacity, rpc__pkt_hdr_t **reply,
            uint32_t *reply_length, uint8_t *must_free, uint32_t *status)
{
    if (capacity < 4) {
        *reply = static_cast<rpc__pkt_hdr_t *>(rpc__alloc_pkt(4));
        *must_free = 0xFF;
    } else {
        *reply = offered;
        *must_free = 0;
    }
    Out o(reinterpret_cast<uint8_t *>(*reply) + JQTR_HDR_SIZE, 4);
    o.L(result);
    *reply_length = 4;
    *status = 0;
}

template <class T> const T *managers(const void *manager)
{
    const T *m = static_cast<const T *>(manager);
    if (!m || !m->Notify)
        PFM1_Raise(JQT1_STC_OP_RNG_ERROR);
    return m;
}

void n90(STUB_ARGS)
{
    const auto *m = managers<QZDS_Notify90_Managers>(manager);
    In in = request_body(handle, request, length, drep);
    Arena a;
    QZDS_NotifyRecord *rec = get_notify_record(in, a);
    int32_t ns = in.L();
    answer(m->Notify(handle, rec, ns), offered, capacity, reply, reply_length, must_free, status);
}

void n121(STUB_ARGS)
{
    const auto *m = managers<QZDS_Notify121_Managers>(manager);
    In in = request_body(handle, request, length, drep);
    Arena a;
    QZDS_NotifyBlock *b = get_notify_block(in, a);
    int32_t ns = in.L();
    answer(m->Notify(handle, b, ns), offered, capacity, reply, reply_length, must_free, status);
}

struct LocalData {
    QZDS_Buffer b{0, -1, -1, nullptr};
    ~LocalData()
    {
        if (b.data)
            jmbdsfre(b.data, __FILE__, __LINE__);
    }
};

void n130(STUB_ARGS)
{
    const auto *m = managers<QZDS_Notify130_Managers>(manager);
    In in = request_body(handle, request, length, drep);
    Arena a;
    QZDS_NotifyBlock *b = get_notify_block(in, a);
    int32_t ns = in.L();
    int32_t retrieval[5];
    for (int32_t &w : retrieval)
        w = in.L();
    int32_t further = in.L();
    int32_t word, len, cap;
    const uint8_t *bytes;
    uint32_t count, max;
    get_buffer(in, &word, &len, &cap, &bytes, &count, &max);
    QZDS_Buffer transmitted{word, count ? len : -1, cap, const_cast<uint8_t *>(bytes)};
    LocalData local;
    uint32_t st = 0;
    if (m->Convert) {
        st = m->Convert(in.drep(), &transmitted, &local.b);
    } else if (count) {
        local.b = QZDS_Buffer{word, len, len, static_cast<uint8_t *>(jmbdsmal(count, __FILE__, __LINE__))};
        if (!local.b.data)
            PFM1_Raise(JQT1_STC_CANT_MALLOC);
        memcpy(local.b.data, bytes, count);
    }
    // A notification whose data the conversion refuses reaches no manager.
    int32_t result = st ? (int32_t)st : m->Notify(handle, b, ns, retrieval, further, &local.b);
    answer(result, offered, capacity, reply, reply_length, must_free, status);
}

const rpc__server_stub_t n90_stubs[1] = {n90};
const rpc__server_stub_t n121_stubs[1] = {n121};
const rpc__server_stub_t n130_stubs[1] = {n130};

uint32_t key_room(int32_t length) { return length > 0 ? (uint32_t)length + 1 : 1; }

} // namespace

const rpc__server_stub_t *QZDS_N90_ServerStubs() { return n90_stubs; }
const rpc__server_stub_t *QZDS_N121_ServerStubs() { return n121_stubs; }
const rpc__server_stub_t *QZDS_N130_ServerStubs() { return n130_stubs; }

int32_t QZDSN_Notify90(void *h, const QZDS_NotifyRecord *record, int32_t notifyStatus)
{
    Call c(h, key_room(record->notifyKeyLength) + 88);
    put_notify_record(c.out(), record);
    c.out().L(notifyStatus);
    In in = c.call(0, &QZDS_N90_ifspec, 0);
    return in.L();
}

int32_t QZDSN_Notify121(void *h, const QZDS_NotifyBlock *block, int32_t notifyStatus)
{
    Call c(h, key_room(block->notifyKeyLength) + 101);
    put_notify_block(c.out(), block);
    c.out().L(notifyStatus);
    In in = c.call(0, &QZDS_N121_ifspec, 0);
    return in.L();
}

int32_t QZDSN_Notify130(void *h, const QZDS_NotifyBlock *block, int32_t notifyStatus, const int32_t retrieval[5],
                        int32_t further, const QZDS_Buffer *data)
{
    int32_t len = data->data ? data->length : -1;
    Call c(h, key_room(block->notifyKeyLength) + (len > 0 ? (uint32_t)len : 0) + 1 + 143);
    Out &o = c.out();
    put_notify_block(o, block);
    o.L(notifyStatus);
    for (int i = 0; i < 5; ++i)
        o.L(retrieval[i]);
    o.L(further);
    put_buffer(o, data->word, len, data->capacity < len ? len : data->capacity, data->data);
    In in = c.call(0, &QZDS_N130_ifspec, 0);
    return in.L();
}
