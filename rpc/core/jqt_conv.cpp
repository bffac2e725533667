// The interfaces the runtime serves itself: the conversation interface
// (who-are-you, asked by a server before it executes the first call of an
// activity that is not idempotent) and the remote management interface
// (are-you-there, counters, registered interfaces, shutdown), each with its
// client stubs, server stubs and managers.
#include "jqt_call.h"
#include "jqtstub.h"
#include <string.h>

RAS1_UNIT("NCS", "1.1");

const rpc__if_spec_t JQT_conv_ifspec = {3, {0}, 1, {0x333A2276u, 0x0000, 0, 0x0D, {0x00, 0x00, 0x80, 0x9C, 0x00, 0x00, 0x00}}};
const rpc__if_spec_t JQT_rrpc_ifspec = {0, {0}, 4, {0x36CE399Du, 0x4000, 0, 0x0D, {0x00, 0x00, 0xC3, 0x66, 0x00, 0x00, 0x00}}};

// --- conversation interface ---------------------------------------------------------------

JVO_API void conv__who_are_you(void *handle, const uuid__t *activity, uint32_t boot, uint32_t *seq,
                               uint32_t *status)
{
    RAS1_ENTRY();
    *status = 0;
    JQTC_anchor *a = JQTC_Init();
    std::lock_guard<std::mutex> g(a->handle_lock);
    JQTC_tab *t = nullptr;
    for (JQTC_tab *x = a->head.next; x != &a->head; x = x->next)
        if (memcmp(&x->hdr.actuid, activity, sizeof(uuid__t)) == 0) {
            t = x;
            break;
        }
    if (!t) {
        *status = JQT1_STC_NOT_IN_CALL;
        if (RAS1_ON(RAS1_DETAIL))
            JQT0_CODE(*status);
        return;
    }
    if (RAS1_ON(RAS1_INPUT)) {
        char l[40], r[40];
        uuid__encode(&t->hdr.actuid, l);
        uuid__encode(activity, r);
        RAS1_Printf(RAS1__scope.epb(), __LINE__, "who_are_you\n%28s%p\n%28s%p\n%28s%s\n%28s%s\n%28s%08lX\n%28s%08lX\n",
                    "JQTC_tab_t: ", (void *)t, "JQTC_handle_t: ", (void *)t->current, "Local UUID: ", l,
                    "Remote UUID: ", r, "Local server boot time: ", (unsigned long)t->hdr.server_boot,
                    "Remote server boot time: ", (unsigned long)boot);
    }
    if (!t->current) {
        *status = JQT0_CODE(JQT1_STC_NOT_IN_CALL);
        return;
    }
    if (!handle || t->hdr.server_boot == boot) {
        *seq = t->hdr.seq;
        return;
    }
    if (t->hdr.server_boot == 0) {
        t->hdr.server_boot = boot;
        std::lock_guard<std::mutex> b(a->binding_lock);
        if (t->current->generation == t->gen_seen && t->current->server_boot == 0)
            t->current->server_boot = boot;
        *seq = t->hdr.seq;
        return;
    }
    RAS1_PRINTF(RAS1_ERROR, "Server boot time mismatch: Loc(%08lX), Rmt(%08lX)\n", (unsigned long)t->hdr.server_boot,
                (unsigned long)boot);
    *status = JQT1_STC_YOU_CRASHED;
    if (RAS1_ON(RAS1_DETAIL))
        JQT0_CODE(*status);
}

namespace {

void conv_stub(void *handle, rpc__pkt_hdr_t *request, uint32_t length, rpc__pkt_hdr_t *offered, uint32_t capacity,
               uint32_t drep, const void *manager, rpc__pkt_hdr_t **reply, uint32_t *reply_length,
               uint8_t *must_free, uint32_t *status)
{
    jqt::reader r = jqt::server_request(handle, request, length, drep);
    uuid__t act = r.uuid();
    uint32_t boot = r.u32();
    r.end();
    uint32_t seq = 0, st = 0;
    static_cast<const conv_epv *>(manager)->who_are_you(handle, &act, boot, &seq, &st);
    jqt::writer w = jqt::server_reply(offered, capacity, 8, reply, must_free);
    w.u32(seq);
    w.u32(st);
    *reply_length = w.length();
    *status = 0;
}

} // namespace

const rpc__server_stub_t JQT_conv_server_stubs[1] = {conv_stub};
const conv_epv JQT_conv_manager = {conv__who_are_you};

void JQT_conv_client(void *handle, const uuid__t *activity, uint32_t boot, uint32_t *seq, uint32_t *status)
{
    jqt::client_call c(handle, 23);
    c.request().uuid(*activity);
    c.request().u32(boot);
    jqt::reader r = c.call(RPC_IDEMPOTENT, &JQT_conv_ifspec, 0);
    uint32_t s = r.u32();
    uint32_t st = r.u32();
    r.end();
    *seq = s;
    *status = st;
}

// --- remote management interface ---------------------------------------------------------

namespace {

struct rrpc_epv {
    void (*are_you_there)(void *, uint32_t *);
    void (*inq_stats)(void *, int32_t, uint32_t *, int32_t *, uint32_t *);
    void (*inq_interfaces)(void *, int32_t, rpc__if_spec_t *, int32_t *, uint32_t *);
    void (*shutdown)(void *, uint32_t *);
};

void m_are_you_there(void *, uint32_t *status) { *status = 0; }

void m_inq_stats(void *, int32_t max, uint32_t *stats, int32_t *last, uint32_t *status)
{
    uint32_t made = 0, resent = 0, executed = 0;
    JQTC0_Counters(&made, &resent, &executed);
    JQTR_counters_t pc;
    JQTR0_Counters(&pc);
    const uint32_t all[RRPC_STATS] = {executed, pc.received, pc.sent, made, resent, pc.duplicates};
    int32_t i = 0;
    for (; i < (int32_t)RRPC_STATS && i < max; ++i)
        stats[i] = all[i];
    *last = i - 1;
    *status = 0;
}

void m_inq_interfaces(void *, int32_t max, rpc__if_spec_t *ifs, int32_t *last, uint32_t *status)
{
    uint32_t n = max > 0 ? JQTS_Interfaces(ifs, (uint32_t)max) : 0;
    *last = (int32_t)n - 1;
    *status = 0;
}

void m_shutdown(void *handle, uint32_t *status) { *status = JQTS_RemoteShutdown(handle); }

const rrpc_epv rrpc_manager = {m_are_you_there, m_inq_stats, m_inq_interfaces, m_shutdown};

void put_ifspec(jqt::writer &w, const rpc__if_spec_t &s)
{
    w.u32(s.vers);
    for (uint16_t p : s.port)
        w.u16(p);
    w.u16(s.opcnt);
    w.uuid(s.id);
}

rpc__if_spec_t get_ifspec(jqt::reader &r)
{
    rpc__if_spec_t s;
    s.vers = r.u32();
    for (uint16_t &p : s.port)
        p = r.u16();
    s.opcnt = r.u16();
    s.id = r.uuid();
    return s;
}

void s_are_you_there(void *handle, rpc__pkt_hdr_t *request, uint32_t length, rpc__pkt_hdr_t *offered,
                     uint32_t capacity, uint32_t drep, const void *manager, rpc__pkt_hdr_t **reply,
                     uint32_t *reply_length, uint8_t *must_free, uint32_t *status)
{
    jqt::server_request(handle, request, length, drep).end();
    uint32_t st = 0;
    static_cast<const rrpc_epv *>(manager)->are_you_there(handle, &st);
    jqt::writer w = jqt::server_reply(offered, capacity, 4, reply, must_free);
    w.u32(st);
    *reply_length = w.length();
    *status = 0;
}

void s_shutdown(void *handle, rpc__pkt_hdr_t *request, uint32_t length, rpc__pkt_hdr_t *offered, uint32_t capacity,
                uint32_t drep, const void *manager, rpc__pkt_hdr_t **reply, uint32_t *reply_length,
                uint8_t *must_free, uint32_t *status)
{
    jqt::server_request(handle, request, length, drep).end();
    uint32_t st = 0;
    static_cast<const rrpc_epv *>(manager)->shutdown(handle, &st);
    jqt::writer w = jqt::server_reply(offered, capacity, 4, reply, must_free);
    w.u32(st);
    *reply_length = w.length();
    *status = 0;
}

// The result array holds no more than the manager can fill, whatever the maximum.
struct array_guard {
    void *p = nullptr;
    ~array_guard() { rpc__free(p); }
};

void s_inq_stats(void *handle, rpc__pkt_hdr_t *request, uint32_t length, rpc__pkt_hdr_t *offered, uint32_t capacity,
                 uint32_t drep, const void *manager, rpc__pkt_hdr_t **reply, uint32_t *reply_length,
                 uint8_t *must_free, uint32_t *status)
{
    jqt::reader r = jqt::server_request(handle, request, length, drep);
    int32_t max = (int32_t)r.u32();
    r.end();
    uint32_t stats[RRPC_STATS] = {};
    int32_t last = -1;
    uint32_t st = 0;
    static_cast<const rrpc_epv *>(manager)->inq_stats(handle, max < (int32_t)RRPC_STATS ? max : (int32_t)RRPC_STATS,
                                                       stats, &last, &st);
    uint32_t n = (uint32_t)(last + 1);
    if ((uint16_t)n > (uint16_t)(max + 1) || n > RRPC_STATS)
        PFM1_Raise(JQT1_STC_INVALID_BOUND);
    jqt::writer w = jqt::server_reply(offered, capacity, 4 * (uint32_t)(last > 0 ? last : 0) + 20, reply, must_free);
    w.u16((uint16_t)(max + 1));
    w.u16((uint16_t)n);
    for (uint32_t i = 0; i < n; ++i)
        w.u32(stats[i]);
    w.u32((uint32_t)last);
    w.u32(st);
    *reply_length = w.length();
    *status = 0;
}

void s_inq_interfaces(void *handle, rpc__pkt_hdr_t *request, uint32_t length, rpc__pkt_hdr_t *offered,
                      uint32_t capacity, uint32_t drep, const void *manager, rpc__pkt_hdr_t **reply,
                      uint32_t *reply_length, uint8_t *must_free, uint32_t *status)
{
    jqt::reader r = jqt::server_request(handle, request, length, drep);
    int32_t max = (int32_t)r.u32();
    r.end();
    uint32_t room = JQTS_InterfaceCount();
    if (max >= 0 && (uint32_t)max < room)
        room = (uint32_t)max;
    array_guard g;
    if (max > 0 && room)
        g.p = rpc__malloc(room * (uint32_t)sizeof(rpc__if_spec_t));
    auto *ifs = static_cast<rpc__if_spec_t *>(g.p);
    int32_t last = -1;
    uint32_t st = 0;
    static_cast<const rrpc_epv *>(manager)->inq_interfaces(handle, ifs ? (int32_t)room : 0, ifs, &last, &st);
    uint32_t n = (uint32_t)(last + 1);
    if ((uint16_t)n > (uint16_t)(max + 1) || n > room)
        PFM1_Raise(JQT1_STC_INVALID_BOUND);
    jqt::writer w = jqt::server_reply(offered, capacity, 91 * n + 17, reply, must_free);
    w.u16((uint16_t)(max + 1));
    w.u16((uint16_t)n);
    for (uint32_t i = 0; i < n; ++i)
        put_ifspec(w, ifs[i]);
    w.u32((uint32_t)last);
    w.u32(st);
    *reply_length = w.length();
    *status = 0;
}

} // namespace

const rpc__server_stub_t JQT_rrpc_server_stubs[4] = {s_are_you_there, s_inq_stats, s_inq_interfaces, s_shutdown};

JVO_API void JQTS0_RegisterRRPC(void)
{
    uint32_t st = 0;
    rpc__register_mgr(&uuid__nil, &JQT_rrpc_ifspec, JQT_rrpc_server_stubs, &rrpc_manager, &st);
}

JVO_API void rrpc__are_you_there(JQTC_handle_t *h, uint32_t *status)
{
    jqt::client_call c(h, 0);
    jqt::reader r = c.call(RPC_IDEMPOTENT, &JQT_rrpc_ifspec, 0);
    uint32_t st = r.u32();
    r.end();
    *status = st;
}

JVO_API void rrpc__inq_stats(JQTC_handle_t *h, int32_t max, uint32_t *stats, int32_t *last, uint32_t *status)
{
    jqt::client_call c(h, 4);
    c.request().u32((uint32_t)max);
    jqt::reader r = c.call(RPC_IDEMPOTENT, &JQT_rrpc_ifspec, 1);
    uint32_t n = r.count((uint16_t)((uint16_t)max + 1));
    r.u32s(stats, n);
    int32_t l = (int32_t)r.u32();
    uint32_t st = r.u32();
    r.end();
    *last = l;
    *status = st;
}

JVO_API void rrpc__inq_interfaces(JQTC_handle_t *h, int32_t max, rpc__if_spec_t *ifs, int32_t *last,
                                  uint32_t *status)
{
    jqt::client_call c(h, 4);
    c.request().u32((uint32_t)max);
    jqt::reader r = c.call(RPC_IDEMPOTENT, &JQT_rrpc_ifspec, 2);
    uint32_t n = r.count((uint16_t)((uint16_t)max + 1));
    for (uint32_t i = 0; i < n; ++i)
        ifs[i] = get_ifspec(r);
    int32_t l = (int32_t)r.u32();
    uint32_t st = r.u32();
    r.end();
    *last = l;
    *status = st;
}

JVO_API void rrpc__shutdown(JQTC_handle_t *h, uint32_t *status)
{
    jqt::client_call c(h, 0);
    jqt::reader r = c.call(0, &JQT_rrpc_ifspec, 3);
    uint32_t st = r.u32();
    r.end();
    *status = st;
}
