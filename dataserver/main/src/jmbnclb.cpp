// Location-broker lookups of the data server: QZDS_LbLookup asks a broker
// for the entries that match an object, type and interface UUID (and a
// node filter on the annotation) in chunks of five, and hands back each
// matching entry's socket address text, node name and object UUID;
// QZDS_LbLookupHub lists hub addresses by the hub type alone.
//
// Retry rule: a lookup whose first call finds no broker (0x1C020006) is
// tried once more when the previous lookup did reach one; the flag that
// remembers it is a bit of the SQL client's area, shared by all lookups of
// the process.
//
// The runtime's lb__lookup_range collects everything a broker has for the
// criteria and, when that is more than the caller's maximum, returns the
// first ones with a handle that only says "there were more": a caller that
// asked five at a time would lose the rest. So the entries are pulled from
// the runtime up to 128 at a time (resuming with the broker's own handle)
// and the chunks of five are cut from what was pulled.
#include "frame.h"
#include "jmbbase.h"
#include "jmbhub1.h"
#include "jmbqzdsip.h"
#include "sql1.h"

#include <algorithm>
#include <atomic>
#include <new>

RAS1_UNIT("JMBNCLB", "1.1");

namespace jmbds {
namespace {

constexpr uint32_t CHUNK = 5;
constexpr uint32_t PULL = JQTL_RESULTS;

struct Chunk {
    Chunk *next, *prev;
    uint32_t returned, matched;
    lb__entry_t entries[CHUNK];
};

struct Lookup {
    uint16_t check, check2;
    Lookup *self;
    uint32_t chunks, total, matched;
    LbText *addresses;
    LbText *nodes;
    uuid__t *uuids;
    Chunk *first, *last, *end;
    // What the runtime handed over and is not yet cut into chunks.
    lb__entry_t *pulled;
    uint32_t pulled_count, pulled_at, pulls;
    int32_t runtime_handle;
    bool runtime_done;
};

std::atomic<uint16_t> next_check{0};

// The broker-reachable bit lives in the SQL client's area, where the
// requester's lookups see it too; without that area, in a word of our own.
constexpr uint32_t BROKER_REACHED = 0x1000;
uint32_t own_broker_state;
uint32_t *broker_state()
{
    SQL1_Global *g = SQL1_GlobalArea();
    return g ? &g->broker_state : &own_broker_state;
}
bool reachable() { return __atomic_load_n(broker_state(), __ATOMIC_ACQUIRE) & BROKER_REACHED; }
void set_reachable(bool on)
{
    if (on)
        __atomic_fetch_or(broker_state(), BROKER_REACHED, __ATOMIC_ACQ_REL);
    else
        __atomic_fetch_and(broker_state(), ~BROKER_REACHED, __ATOMIC_ACQ_REL);
}

const LbCalls runtime_calls = {lb__lookup_range, lb__lookup_type};
std::atomic<const LbCalls *> calls{&runtime_calls};

uint16_t family_of(const lb__entry_t &e)
{
    uint16_t f;
    memcpy(&f, e.saddr, 2);
    return f & 0x7F;
}

bool node_matches(const char *annotation, const char *filter, bool partial)
{
    if (!filter)
        return true;
    size_t an = strnlen(annotation, LB_ANNOTATION), fn = strlen(filter);
    if (an == fn && memcmp(annotation, filter, fn) == 0)
        return true;
    if (!partial || an <= fn)
        return false;
    std::string ann(annotation, an);
    size_t at = ann.find(filter);
    if (at == std::string::npos)
        return false;
    if (at == 0)
        return ann[fn] == '.';
    return ann[at - 1] == '.' && (at + fn == an || ann[at + fn] == '.');
}

// "%s%s%04lu%s": the numeric name, "[", the port, "]".
bool address_text(const lb__entry_t &e, char *out)
{
    socket__addr_t a{};
    memcpy(a.bytes, e.saddr, LB_SADDR);
    char name[100];
    uint32_t n = sizeof name - 1, port = 0, st = 0;
    socket__to_numeric_name(&a, e.saddr_len, name, &n, &port, &st);
    if (st)
        return false;
    name[n] = 0;
    snprintf(out, sizeof(LbText), "%s%s%04lu%s", name, "[", (unsigned long)port, "]");
    return true;
}

void destroy(Lookup *o)
{
    o->self = nullptr;
    for (Chunk *c = o->first; c;) {
        Chunk *n = c->next;
        jmbdsfre(c, __FILE__, __LINE__);
        c = n;
    }
    if (o->addresses)
        jmbdsfre(o->addresses, __FILE__, __LINE__);
    if (o->pulled)
        jmbdsfre(o->pulled, __FILE__, __LINE__);
    jmbdsfre(o, __FILE__, __LINE__);
}

// The retry rule around one broker call.
template <class Call> uint32_t call_with_retry(bool first_chunk, const char *what, Call &&call)
{
    RAS1_ENTRY_NAMED("call_with_retry");
    uint32_t status = 0;
    for (int retry = 0;; ++retry) {
        RAS1_PRINTF(RAS1_DETAIL, what, retry, status);
        call(&status);
        if (status == JQT1_STC_SERVER_UNAVAILABLE && first_chunk && reachable()) {
            set_reachable(false);
            continue;
        }
        set_reachable(status == 0 || status == JQT1_STC_NOT_REGISTERED);
        break;
    }
    RAS1_RETURN(status);
}

} // namespace

void QZDS_SetLbCalls(const LbCalls *c) { calls = c ? c : &runtime_calls; }
bool QZDS_BrokerReachable() { return reachable(); }

uint32_t QZDS_LbLookup(uint32_t options, const char *broker, const char *node, const char *object, const char *type,
                       const char *iface, LbText **nodes, LbText **addresses, uuid__t **uuids, uint32_t *count,
                       LbLookupHandle *handle)
{
    RAS1_ENTRY();
    if (!addresses || !count || !handle) {
        JMB_ERROR("Parameter missing or invalid");
        RAS1_RETURN(uint32_t(HUB1_BadArgument));
    }
    if ((options & LB_OPT_HUB) && (options & LB_OPT_EIB)) {
        JMB_ERROR("HUB and EIB options cannot both be specified.\n");
        RAS1_RETURN(uint32_t(HUB1_BadArgument));
    }
    *count = 0;
    handle->check = 0;
    handle->object = nullptr;
    uuid__t obj = uuid__nil, typ = uuid__nil, ifc = uuid__nil;
    uint32_t st = 0;
    auto decode = [&](const char *text, uuid__t *u) {
        if (text && st == 0)
            uuid__decode(text, u, &st);
    };
    decode(object, &obj);
    if (type) {
        if (options & (LB_OPT_HUB | LB_OPT_EIB))
            RAS1_PRINTF(RAS1_DETAIL, "type uuid specified. HUB/EIB option ignored.\n");
        decode(type, &typ);
    } else if (options & LB_OPT_EIB) {
        decode(JMB_EIB_TYPE_UUID, &typ);
    } else if (options & LB_OPT_HUB) {
        decode(JMB_HUB_TYPE_UUID, &typ);
    }
    decode(iface, &ifc);
    if (st)
        RAS1_RETURN(vdm1nem("DSR051 - uuid__decode abnormal return", st));

    auto *o = static_cast<Lookup *>(jmbdsmal(sizeof(Lookup), __FILE__, __LINE__));
    if (!o)
        RAS1_RETURN(uint32_t(HUB1_NoStorage));
    o->check = o->check2 = ++next_check;
    o->self = o;
    handle->check = o->check;
    handle->object = o;
    auto fail = [&](uint32_t rc) {
        destroy(o);
        handle->object = nullptr;
        return rc;
    };

    socket__addr_t where{};
    uint32_t where_len = 0;
    if (broker) {
        where_len = sizeof where;
        socket__from_name(0, broker, (uint32_t)strlen(broker), 0, &where, &where_len, &st);
        if (st)
            RAS1_RETURN(fail(vdm1nem("DSR038 - socket__from name abnormal return", st)));
    }
    const char *filter = node && *node ? node : nullptr;
    bool partial = options & LB_OPT_PARTIAL;
    const LbCalls *lb = calls.load();
    o->pulled = static_cast<lb__entry_t *>(jmbdsmal(PULL * sizeof(lb__entry_t), __FILE__, __LINE__));
    if (!o->pulled)
        RAS1_RETURN(fail(uint32_t(HUB1_NoStorage)));
    for (;;) {
        auto *c = static_cast<Chunk *>(jmbdsmal(sizeof(Chunk), __FILE__, __LINE__));
        if (!c)
            RAS1_RETURN(fail(uint32_t(HUB1_NoStorage)));
        c->prev = o->last;
        (o->last ? o->last->next : o->first) = c;
        o->last = c;
        ++o->chunks;
        uint32_t lbst = 0;
        if (o->pulled_at == o->pulled_count && !o->runtime_done) {
            lbst = call_with_retry(o->pulls == 0, "Calling lb__lookup_range retry %d lbStatus 0x%.08X",
                                   [&](uint32_t *status) {
                                       o->pulled_count = 0;
                                       lb->lookup_range(&obj, &typ, &ifc, "", where_len ? &where : nullptr,
                                                        where_len, &o->runtime_handle, PULL, &o->pulled_count,
                                                        o->pulled, status);
                                   });
            ++o->pulls;
            if (lbst != 0 && lbst != JQT1_STC_NOT_REGISTERED)
                RAS1_RETURN(fail(vdm1nem("DSR040 - lb__lookup_annotation abnormal return", lbst)));
            if (o->pulled_count > PULL)
                o->pulled_count = PULL;
            o->pulled_at = 0;
            o->runtime_done = lbst == JQT1_STC_NOT_REGISTERED || o->runtime_handle == 0 || o->pulled_count == 0;
        }
        c->returned = std::min(CHUNK, o->pulled_count - o->pulled_at);
        memcpy(c->entries, o->pulled + o->pulled_at, c->returned * sizeof(lb__entry_t));
        o->pulled_at += c->returned;
        if (c->returned > CHUNK)
            c->returned = CHUNK;
        o->total += c->returned;
        for (uint32_t i = 0; i < c->returned; ++i) {
            lb__entry_t &e = c->entries[i];
            if (socket__valid_family(family_of(e)) && node_matches(e.annotation, filter, partial)) {
                ++c->matched;
                ++o->matched;
            } else {
                e.saddr_len = (uint32_t)-1;
            }
        }
        if (c->returned < CHUNK)
            break;
    }
    if (o->matched == 0)
        RAS1_RETURN(fail(uint32_t(HUB1_NotFound)));
    size_t bytes = (size_t)o->matched * (2 * sizeof(LbText) + sizeof(uuid__t));
    auto *block = static_cast<char *>(jmbdsmal(bytes, __FILE__, __LINE__));
    if (!block)
        RAS1_RETURN(fail(uint32_t(HUB1_NoStorage)));
    o->addresses = reinterpret_cast<LbText *>(block);
    o->nodes = reinterpret_cast<LbText *>(block + o->matched * sizeof(LbText));
    o->uuids = reinterpret_cast<uuid__t *>(block + 2 * o->matched * sizeof(LbText));
    uint32_t k = 0;
    while (Chunk *c = o->first) {
        for (uint32_t i = 0; i < c->returned; ++i) {
            const lb__entry_t &e = c->entries[i];
            if (e.saddr_len == (uint32_t)-1)
                continue;
            if (!address_text(e, o->addresses[k]))
                snprintf(o->addresses[k], sizeof(LbText), "%s", "");
            snprintf(o->nodes[k], sizeof(LbText), "%.*s", (int)strnlen(e.annotation, LB_ANNOTATION), e.annotation);
            o->uuids[k] = e.object;
            ++k;
        }
        o->first = c->next;
        if (o->first)
            o->first->prev = nullptr;
        else
            o->last = nullptr;
        --o->chunks;
        jmbdsfre(c, __FILE__, __LINE__);
    }
    *addresses = o->addresses;
    if (nodes)
        *nodes = o->nodes;
    if (uuids)
        *uuids = o->uuids;
    *count = k;
    RAS1_RETURN(uint32_t(HUB1_OK));
}

uint32_t QZDS_DestroyLbLookup(uint32_t, void *object)
{
    RAS1_ENTRY();
    auto *o = static_cast<Lookup *>(object);
    if (o && o->self == o)
        destroy(o);
    RAS1_RETURN(uint32_t(HUB1_OK));
}

uint32_t QZDS_LbLookupHub(uint32_t *capacity_count, LbText *addresses)
{
    RAS1_ENTRY();
    if (!capacity_count)
        RAS1_RETURN(uint32_t(HUB1_BadArgument));
    uint32_t capacity = *capacity_count;
    *capacity_count = 0;
    if (capacity == 0)
        RAS1_RETURN(uint32_t(HUB1_OK));
    if (!addresses)
        RAS1_RETURN(uint32_t(HUB1_BadArgument));
    uuid__t hub = uuid__nil;
    uint32_t st = 0;
    uuid__decode(JMB_HUB_TYPE_UUID, &hub, &st);
    lb__entry_t found[CHUNK];
    uint32_t n = 0;
    const LbCalls *lb = calls.load();
    uint32_t lbst = call_with_retry(true, "Calling lb__lookup_type for HUB retry %d lbStatus 0x%.08X",
                                    [&](uint32_t *status) {
                                        int32_t eh = 0;
                                        n = 0;
                                        lb->lookup_type(&hub, &eh, CHUNK, &n, found, status);
                                    });
    if (lbst != 0 && lbst != JQT1_STC_NOT_REGISTERED) {
        JMB_ERROR("Can't lookup Hub   - %08lX", (unsigned long)lbst);
        RAS1_RETURN(lbst);
    }
    if (n == 0 || lbst == JQT1_STC_NOT_REGISTERED) {
        JMB_ERROR("Hub for the network not found in lb");
        RAS1_RETURN(uint32_t(HUB1_NotFound));
    }
    uint32_t written = 0;
    for (uint32_t i = 0; i < n && i < CHUNK && written < capacity; ++i)
        if (socket__valid_family(family_of(found[i])) && address_text(found[i], addresses[written]))
            ++written;
    *capacity_count = written;
    RAS1_RETURN(uint32_t(written ? HUB1_OK : HUB1_NoneWritten));
}

} // namespace jmbds
