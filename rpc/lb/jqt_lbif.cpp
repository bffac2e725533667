// The broker interfaces JQTIL5 (local broker) and JQTIG5 (global broker):
// their specifications, client stubs and server stubs. Every body is laid
// out field by field through the marshalling kit, so the wire form is the
// same on any machine; a reply is never read beyond the length received.
#include "jqtlb.h"
#include "jqtstub.h"
#include "jqt0.h"
#include <memory>
#include <string.h>

RAS1_UNIT("NCS", "1.0");

extern "C" {
const rpc__if_spec_t JQTIL5__if_spec = {
    5, {0, 0, 135, 0, 0, 0, 0, 0, 0, 0, 0, 135, 0, 12}, 7,
    {0x5B725253u, 0xC120, 0, 2, {0x81, 0x00, 0xC8, 0x66, 0x00, 0x00, 0x00}}};
const rpc__if_spec_t JQTIG5__if_spec = {
    5, {0}, 8, {0x5B7251D2u, 0x796C, 0, 2, {0x81, 0x00, 0xC8, 0x66, 0x00, 0x00, 0x00}}};
}

namespace {

enum : uint32_t { ENTRY_SIZE = 224 };

void put_entry(jqt::writer &w, const lb__entry_t &e)
{
    w.uuid(e.object);
    w.uuid(e.type);
    w.uuid(e.interface_);
    w.u32(e.flags);
    w.bytes(e.annotation, LB_ANNOTATION);
    w.u32(e.saddr_len);
    uint16_t family;
    memcpy(&family, e.saddr, 2);
    w.u16(family);
    w.bytes(e.saddr + 2, LB_SADDR - 2);
}

void get_entry(jqt::reader &r, lb__entry_t &e)
{
    e.object = r.uuid();
    e.type = r.uuid();
    e.interface_ = r.uuid();
    e.flags = r.u32();
    r.chars(e.annotation, LB_ANNOTATION);
    e.saddr_len = r.u32();
    uint16_t family = r.u16();
    memcpy(e.saddr, &family, 2);
    r.bytes(e.saddr + 2, LB_SADDR - 2);
}

const char *pid_or_zero(const char *p)
{
    static const char none[LB_PID] = {};
    return p ? p : none;
}

void update(void *h, const rpc__if_spec_t *ifs, uint32_t op, const char *partition, const lb__entry_t *entry,
            uint32_t *status)
{
    jqt::client_call c(h, partition ? 271 : 236);
    if (partition)
        c.request().bytes(partition, LB_PID);
    put_entry(c.request(), *entry);
    jqt::reader r = c.call(0, ifs, op);
    uint32_t st = r.u32();
    r.end();
    *status = st;
}

// Lookup: the local broker's reply has the count at 8 and two filler bytes;
// the global broker's carries the request's maximum at 8 and the count at 10.
void lookup(void *h, bool global, uint32_t op, const char *partition, const uuid__t *object, const uuid__t *type,
            const uuid__t *interface_, const char *annotation, uint32_t *entry_handle, uint32_t max,
            uint32_t *num, lb__entry_t *results, uint32_t *status)
{
    jqt::client_call c(h, partition ? 164 : 129);
    jqt::writer &w = c.request();
    if (partition)
        w.bytes(partition, LB_PID);
    w.uuid(object ? *object : uuid__nil);
    w.uuid(type ? *type : uuid__nil);
    w.uuid(interface_ ? *interface_ : uuid__nil);
    char ann[LB_ANNOTATION] = {};
    if (annotation)
        memcpy(ann, annotation, LB_ANNOTATION);
    w.bytes(ann, LB_ANNOTATION);
    w.u32(*entry_handle);
    w.u32(max);
    jqt::reader r = c.call(RPC_IDEMPOTENT, global ? &JQTIG5__if_spec : &JQTIL5__if_spec, op);
    uint32_t handle = r.u32();
    uint32_t number = r.u32();
    uint32_t count;
    if (global) {
        r.u16();
        count = r.u16();
    } else {
        count = r.u16();
        r.u16();
    }
    *entry_handle = handle;
    *num = number;
    if (count > (global ? (uint32_t)(uint16_t)max : JQTL_BATCH))
        PFM1_Raise(JQT1_STC_INVALID_BOUND);
    // Read into a private area first: a short reply raises before the
    // caller's array is touched.
    std::unique_ptr<lb__entry_t[]> got(new lb__entry_t[count ? count : 1]);
    for (uint32_t i = 0; i < count; ++i)
        get_entry(r, got[i]);
    uint32_t st = r.u32();
    r.end();
    if (count)
        memcpy(results, got.get(), sizeof(lb__entry_t) * count);
    // A count that differs from the number of results: the caller sees only
    // the entries stored.
    *num = count;
    *status = st;
}

void query(void *h, const rpc__if_spec_t *ifs, uint32_t op, const char *partition, uint32_t *result,
           lb__info_t *info, uint32_t *status)
{
    jqt::client_call c(h, 32);
    c.request().bytes(pid_or_zero(partition), LB_PID);
    jqt::reader r = c.call(RPC_IDEMPOTENT, ifs, op);
    uint32_t res = r.u32();
    lb__info_t i;
    r.chars(i.driver, LB_DRIVER);
    i.env = r.u32();
    uint32_t st = r.u32();
    r.end();
    *result = res;
    *info = i;
    *status = st;
}

} // namespace

// --- client stubs ------------------------------------------------------------------------------

JVO_API void JQTIL5__insert(void *h, lb__entry_t *e, uint32_t *st) { update(h, &JQTIL5__if_spec, 0, nullptr, e, st); }
JVO_API void JQTIL5__delete(void *h, lb__entry_t *e, uint32_t *st) { update(h, &JQTIL5__if_spec, 1, nullptr, e, st); }
JVO_API void JQTIL5__lookup(void *h, const uuid__t *o, const uuid__t *t, const uuid__t *i, const char *a,
                            uint32_t *eh, uint32_t max, uint32_t *num, lb__entry_t *res, uint32_t *st)
{
    lookup(h, false, 2, nullptr, o, t, i, a, eh, max, num, res, st);
}
JVO_API void JQTIL5__query(void *h, const char *p, uint32_t *result, lb__info_t *info, uint32_t *st)
{
    query(h, &JQTIL5__if_spec, 3, p, result, info, st);
}
JVO_API void JQTIL5__insert_partition(void *h, const char *p, lb__entry_t *e, uint32_t *st)
{
    update(h, &JQTIL5__if_spec, 4, pid_or_zero(p), e, st);
}
JVO_API void JQTIL5__delete_partition(void *h, const char *p, lb__entry_t *e, uint32_t *st)
{
    update(h, &JQTIL5__if_spec, 5, pid_or_zero(p), e, st);
}
JVO_API void JQTIL5__lookup_partition(void *h, const char *p, const uuid__t *o, const uuid__t *t, const uuid__t *i,
                                      const char *a, uint32_t *eh, uint32_t max, uint32_t *num, lb__entry_t *res,
                                      uint32_t *st)
{
    lookup(h, false, 6, pid_or_zero(p), o, t, i, a, eh, max, num, res, st);
}

JVO_API void JQTIG5__insert(void *h, lb__entry_t *e, uint32_t *st) { update(h, &JQTIG5__if_spec, 0, nullptr, e, st); }
JVO_API void JQTIG5__delete(void *h, lb__entry_t *e, uint32_t *st) { update(h, &JQTIG5__if_spec, 1, nullptr, e, st); }
JVO_API void JQTIG5__lookup(void *h, const uuid__t *o, const uuid__t *t, const uuid__t *i, const char *a,
                            uint32_t *eh, uint32_t max, uint32_t *num, lb__entry_t *res, uint32_t *st)
{
    lookup(h, true, 2, nullptr, o, t, i, a, eh, max, num, res, st);
}
JVO_API void JQTIG5__find_server(void *h)
{
    jqt::client_call c(h, 0);
    c.call(RPC_BROADCAST | RPC_IDEMPOTENT, &JQTIG5__if_spec, 3);
}
JVO_API void JQTIG5__query(void *h, const char *p, uint32_t *result, lb__info_t *info, uint32_t *st)
{
    query(h, &JQTIG5__if_spec, 4, p, result, info, st);
}
JVO_API void JQTIG5__insert_partition(void *h, const char *p, lb__entry_t *e, uint32_t *st)
{
    update(h, &JQTIG5__if_spec, 5, pid_or_zero(p), e, st);
}
JVO_API void JQTIG5__delete_partition(void *h, const char *p, lb__entry_t *e, uint32_t *st)
{
    update(h, &JQTIG5__if_spec, 6, pid_or_zero(p), e, st);
}
JVO_API void JQTIG5__lookup_partition(void *h, const char *p, const uuid__t *o, const uuid__t *t, const uuid__t *i,
                                      const char *a, uint32_t *eh, uint32_t max, uint32_t *num, lb__entry_t *res,
                                      uint32_t *st)
{
    lookup(h, true, 7, pid_or_zero(p), o, t, i, a, eh, max, num, res, st);
}

JVO_API const JQTL5_mgr_t *JQTIL5__client_epv(void)
{
    static const JQTL5_mgr_t epv = {JQTIL5__insert, JQTIL5__delete, JQTIL5__lookup, JQTIL5__query,
                                    JQTIL5__insert_partition, JQTIL5__delete_partition, JQTIL5__lookup_partition};
    return &epv;
}

JVO_API const JQTG5_mgr_t *JQTIG5__client_epv(void)
{
    static const JQTG5_mgr_t epv = {JQTIG5__insert, JQTIG5__delete, JQTIG5__lookup, JQTIG5__find_server,
                                    JQTIG5__query, JQTIG5__insert_partition, JQTIG5__delete_partition,
                                    JQTIG5__lookup_partition};
    return &epv;
}

// --- server stubs ------------------------------------------------------------------------------

namespace {

#define STUB_ARGS                                                                                              \
    void *handle, rpc__pkt_hdr_t *request, uint32_t length, rpc__pkt_hdr_t *offered, uint32_t capacity,       \
        uint32_t drep, const void *manager, rpc__pkt_hdr_t **reply, uint32_t *reply_length, uint8_t *must_free, \
        uint32_t *status

template <typename M> const M *mgr(const void *m)
{
    if (!m)
        PFM1_Raise(JQT1_STC_UNK_IF);
    return static_cast<const M *>(m);
}

void reply_status(rpc__pkt_hdr_t *offered, uint32_t capacity, rpc__pkt_hdr_t **reply, uint32_t *reply_length,
                  uint8_t *must_free, uint32_t st)
{
    jqt::writer w = jqt::server_reply(offered, capacity, 4, reply, must_free);
    w.u32(st);
    *reply_length = w.length();
}

template <typename M, bool Partition, bool Delete> void s_update(STUB_ARGS)
{
    jqt::reader r = jqt::server_request(handle, request, length, drep);
    char pid[LB_PID] = {};
    if (Partition)
        r.chars(pid, LB_PID);
    lb__entry_t e;
    get_entry(r, e);
    r.end();
    const M *m = mgr<M>(manager);
    uint32_t st = 0;
    if (Partition)
        (Delete ? m->delete_partition : m->insert_partition)(handle, pid, &e, &st);
    else
        (Delete ? m->remove : m->insert)(handle, &e, &st);
    reply_status(offered, capacity, reply, reply_length, must_free, st);
    *status = 0;
}

template <typename M, bool Global, bool Partition> void s_lookup(STUB_ARGS)
{
    jqt::reader r = jqt::server_request(handle, request, length, drep);
    char pid[LB_PID] = {};
    if (Partition)
        r.chars(pid, LB_PID);
    uuid__t o = r.uuid(), t = r.uuid(), i = r.uuid();
    char ann[LB_ANNOTATION];
    r.chars(ann, LB_ANNOTATION);
    uint32_t eh = r.u32();
    uint32_t max = r.u32();
    r.end();
    // The local broker's buffer holds 7 entries, so a seventh match still
    // shows that the reply's bound of 6 is exceeded. The global broker's
    // is sized by the maximum, which a remote caller chooses: it is held to
    // the client's batch size so that no request can make it allocate more.
    uint32_t room = Global ? (max < JQTG_BATCH ? max : (uint32_t)JQTG_BATCH) : (max < 7 ? max : 7u);
    struct freer {
        void operator()(lb__entry_t *p) const { rpc__free(p); }
    };
    std::unique_ptr<lb__entry_t, freer> buf(
        static_cast<lb__entry_t *>(rpc__malloc(sizeof(lb__entry_t) * (room ? room : 1))));
    const M *m = mgr<M>(manager);
    uint32_t num = 0, st = 0;
    if (Partition)
        m->lookup_partition(handle, pid, &o, &t, &i, ann, &eh, room, &num, buf.get(), &st);
    else
        m->lookup(handle, &o, &t, &i, ann, &eh, room, &num, buf.get(), &st);
    uint32_t bound = Global ? (uint32_t)(uint16_t)max : JQTL_BATCH;
    if ((uint16_t)num > bound || num > room)
        PFM1_Raise(JQT1_STC_INVALID_BOUND);
    jqt::writer w = jqt::server_reply(offered, capacity, 16 + ENTRY_SIZE * num, reply, must_free);
    w.u32(eh);
    w.u32(num);
    if (Global) {
        w.u16((uint16_t)max);
        w.u16((uint16_t)num);
    } else {
        w.u16((uint16_t)num);
        w.u16(0);
    }
    for (uint32_t k = 0; k < num; ++k)
        put_entry(w, buf.get()[k]);
    w.u32(st);
    *reply_length = w.length();
    *status = 0;
}

template <typename M> void s_query(STUB_ARGS)
{
    jqt::reader r = jqt::server_request(handle, request, length, drep);
    char pid[LB_PID];
    r.chars(pid, LB_PID);
    r.end();
    uint32_t result = 0, st = 0;
    lb__info_t info{};
    mgr<M>(manager)->query(handle, pid, &result, &info, &st);
    jqt::writer w = jqt::server_reply(offered, capacity, 140, reply, must_free);
    w.u32(result);
    w.bytes(info.driver, LB_DRIVER);
    w.u32(info.env);
    w.u32(st);
    *reply_length = w.length();
    *status = 0;
}

void s_find_server(STUB_ARGS)
{
    jqt::reader r = jqt::server_request(handle, request, length, drep);
    r.end();
    mgr<JQTG5_mgr_t>(manager)->find_server(handle);
    (void)offered;
    (void)capacity;
    *reply = offered;
    *must_free = 0;
    *reply_length = 0;
    *status = 0;
}

} // namespace

JVO_API const rpc__server_stub_t *jqtil5s_stubs(void)
{
    static const rpc__server_stub_t stubs[7] = {
        s_update<JQTL5_mgr_t, false, false>, s_update<JQTL5_mgr_t, false, true>,
        s_lookup<JQTL5_mgr_t, false, false>, s_query<JQTL5_mgr_t>,
        s_update<JQTL5_mgr_t, true, false>,  s_update<JQTL5_mgr_t, true, true>,
        s_lookup<JQTL5_mgr_t, false, true>};
    return stubs;
}

JVO_API const rpc__server_stub_t *jqtig5s_stubs(void)
{
    static const rpc__server_stub_t stubs[8] = {
        s_update<JQTG5_mgr_t, false, false>, s_update<JQTG5_mgr_t, false, true>,
        s_lookup<JQTG5_mgr_t, true, false>,  s_find_server,
        s_query<JQTG5_mgr_t>,                s_update<JQTG5_mgr_t, true, false>,
        s_update<JQTG5_mgr_t, true, true>,   s_lookup<JQTG5_mgr_t, true, true>};
    return stubs;
}
