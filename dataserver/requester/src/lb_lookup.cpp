// Location-broker lookups of the requester: the hub's addresses, and the
// addresses of every server that matches an object, a type and an
// interface (or the hub or EIB type), optionally at one broker and only
// those whose annotation names a given server. Addresses come back as
// "host[port]" text ready for a path specification.
#include "ncsrq.h"
#include "jqtlb.h"
#include "ras1.h"
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <new>
#include <mutex>
#include <unordered_set>
#include <string>
#include <vector>

RAS1_UNIT("JMBNRLB", "1.1");

extern "C" uint32_t sql1init(uint32_t options);

namespace ncsrq {

namespace {

const char HUB_TYPE[] = "5e3d780a8a39.02.81.00.e7.48.00.00.00";
const char EIB_TYPE[] = "5e3d78125901.02.81.00.e7.48.00.00.00";
enum : uint32_t {
    OPT_QUALIFIED = 0x80000000, OPT_HUB = 0x40000000, OPT_EIB = 0x20000000,
    LB_NOT_REGISTERED = 0x1C020003, LB_UNAVAILABLE = 0x1C020006, BROKER_REACHED = 0x1000,
};

struct Result {
    uint32_t count = 0, matched = 0;
    lb__entry_t entries[5];
};

struct Lookup {
    uint16_t id = 0;
    Lookup *self = nullptr;
    uint32_t fetched = 0, held = 0, returned = 0, matched = 0;
    char *addresses = nullptr;    // matched x 128 bytes, then the annotations
    char *annotations = nullptr;
    std::vector<Result *> results;
};

SQL1_Global *global()
{
    SQL1_Global *g = SQL1_GlobalArea();
    if (!g) {
        sql1init(128);
        g = SQL1_GlobalArea();
    }
    return g;
}

// One broker call, retried once at once when a broker that answered before
// is now unavailable.
template <class Call> uint32_t with_retry(SQL1_Global *g, bool may_retry, const char *what, Call call)
{
    RAS1_ENTRY();
    uint32_t st = 0;
    for (int attempt = 0; attempt < 2; ++attempt) {
        RAS1_PRINTF(RAS1_STATE, "Calling %s retry %d lbStatus 0x%.08X", what, attempt, st);
        st = call();
        if (st == LB_UNAVAILABLE && (g->broker_state & BROKER_REACHED) && may_retry && attempt == 0) {
            g->broker_state &= ~BROKER_REACHED;
            continue;
        }
        if (st == 0 || st == LB_NOT_REGISTERED)
            g->broker_state |= BROKER_REACHED;
        else
            g->broker_state &= ~BROKER_REACHED;
        break;
    }
    return st;
}

bool address_text(const lb__entry_t &e, char *out, size_t size)
{
    socket__addr_t addr{};
    memcpy(addr.bytes, e.saddr, std::min(sizeof addr.bytes, sizeof e.saddr));
    char host[101] = {};
    uint32_t n = 100, port = 0, st = 0;
    socket__to_numeric_name(&addr, e.saddr_len, host, &n, &port, &st);
    if (st)
        return false;
    host[std::min<uint32_t>(n, 100)] = 0;
    // A server registered on every interface of its host: the broker that
    // holds the entry runs on that host, which is reached here by loopback.
    std::string h = host;
    if (h.size() >= 2 && h.compare(h.size() - 2, 2, "#*") == 0)
        h.replace(h.size() - 1, 1, "127.0.0.1");
    else if (h.size() >= 5 && h.compare(h.size() - 5, 5, "(::0)") == 0)
        h.replace(h.size() - 5, 5, "(::1)");
    snprintf(out, size, "%s%s%04lu%s", h.c_str(), "[", (unsigned long)port, "]");
    return true;
}

uint16_t family_of(const lb__entry_t &e)
{
    uint16_t f;
    memcpy(&f, e.saddr, 2);
    return f;
}

// Live lookup objects: a handle is checked here before its object is read.
std::mutex live_lock;
std::unordered_set<Lookup *> live;

void destroy(Lookup *l)
{
    for (Result *r : l->results)
        delete r;
    free(l->addresses);
    l->self = nullptr;
    delete l;
}

} // namespace

bool AnnotationMatches(const char *annotation, const char *server, bool qualified)
{
    if (!server || !*server || strcmp(annotation, server) == 0)
        return true;
    size_t alen = strlen(annotation), slen = strlen(server);
    if (!qualified || alen <= slen)
        return false;
    const char *at = strstr(annotation, server);
    if (!at)
        return false;
    char after = at[slen];
    if (at == annotation)
        return after == '.';
    return at[-1] == '.' && (after == 0 || after == '.');
}

} // namespace ncsrq

using namespace ncsrq;

extern "C" {

__attribute__((visibility("default"))) uint32_t SQL1_LbLookupHub(uint32_t *count, char **buffers)
{
    RAS1_ENTRY();
    SQL1_Global *g = global();
    if (!g)
        RAS1_RETURN(NCS_Abend8);
    uint32_t offered = count ? *count : 0;
    if (count)
        *count = 0;
    if (offered == 0 || !buffers)
        RAS1_RETURN(0);
    uuid__t type{};
    uint32_t st = 0;
    uuid__decode(HUB_TYPE, &type, &st);
    lb__entry_t entries[5];
    uint32_t num = 0;
    st = with_retry(g, true, "lb__lookup_type for HUB", [&] {
        int32_t handle = 0;
        uint32_t s = 0;
        num = 0;
        lb__lookup_type(&type, &handle, 5, &num, entries, &s);
        return s;
    });
    if (st) {
        RAS1_PRINTF(RAS1_ERROR, "Can't lookup Hub   - %08lX", (unsigned long)st);
        RAS1_RETURN(st);
    }
    if (num == 0) {
        RAS1_PRINTF(RAS1_ERROR, "Hub for the network not found in lb");
        RAS1_RETURN(NCS_NotFound);
    }
    uint32_t filled = 0;
    for (uint32_t i = 0; i < num && i < 5 && filled < offered; ++i) {
        if (!socket__valid_family(family_of(entries[i])))
            continue;
        if (address_text(entries[i], buffers[filled], 128))
            filled++;
    }
    *count = filled;
    RAS1_RETURN(filled ? 0u : (uint32_t)NCS_NoGlobalArea);
}

__attribute__((visibility("default"))) uint32_t SQL1_LbLookup(uint32_t options, const char *broker, const char *server,
                                                             const char *object, const char *type,
                                                             const char *interface_, char **annotations,
                                                             char **addresses, uint32_t *matched, uint32_t handle[2])
{
    RAS1_ENTRY();
    if (!addresses || !matched || !handle) {
        RAS1_PRINTF(RAS1_ERROR, "Parameter missing or invalid");
        RAS1_RETURN(NCS_BadArgument);
    }
    if ((options & OPT_HUB) && (options & OPT_EIB)) {
        RAS1_PRINTF(RAS1_ERROR, "HUB and EIB options cannot both be specified.\n");
        RAS1_RETURN(NCS_BadArgument);
    }
    SQL1_Global *g = global();
    if (!g)
        RAS1_RETURN(NCS_Abend8);
    *matched = 0;
    uuid__t obj{}, typ{}, ifc{};
    uint32_t st = 0;
    if (object && *object)
        uuid__decode(object, &obj, &st);
    if (st == 0) {
        const char *t = type;
        if (t && *t && (options & (OPT_HUB | OPT_EIB)))
            RAS1_PRINTF(RAS1_STATE, "type uuid specified. HUB/EIB option ignored.\n");
        if (!(t && *t))
            t = (options & OPT_EIB) ? EIB_TYPE : (options & OPT_HUB) ? HUB_TYPE : nullptr;
        if (t)
            uuid__decode(t, &typ, &st);
    }
    if (st == 0 && interface_ && *interface_)
        uuid__decode(interface_, &ifc, &st);
    if (st)
        RAS1_RETURN(vdm1nem("DSR051 - uuid__decode abnormal return", st));

    Lookup *l = new (std::nothrow) Lookup;
    if (!l)
        RAS1_RETURN(NCS_NoStorage7);
    l->id = ++g->lookup_counter;
    l->self = l;
    handle[0] = l->id;
    handle[1] = 0;
    socket__addr_t where{};
    uint32_t where_len = 0;
    if (broker && *broker) {
        where_len = sizeof where;
        socket__from_name(0, broker, (uint32_t)strlen(broker), 0, &where, &where_len, &st);
        if (st) {
            destroy(l);
            RAS1_RETURN(vdm1nem("DSR038 - socket__from name abnormal return", st));
        }
    }
    int32_t entry_handle = 0;
    for (;;) {
        Result *r = new (std::nothrow) Result;
        if (!r) {
            st = NCS_NoStorage7;
            break;
        }
        l->results.push_back(r);
        l->fetched++;
        l->held++;
        char empty[64] = {};
        st = with_retry(g, l->results.size() == 1, "lb__lookup_range", [&] {
            uint32_t s = 0;
            r->count = 0;
            lb__lookup_range(&obj, &typ, &ifc, empty, where_len ? &where : nullptr, where_len, &entry_handle, 5,
                             &r->count, r->entries, &s);
            return s;
        });
        r->count = std::min<uint32_t>(r->count, 5);
        l->returned += r->count;
        if (st == LB_NOT_REGISTERED)
            st = 0;
        if (st) {
            st = vdm1nem("DSR040 - lb__lookup_annotation abnormal return", st);
            break;
        }
        for (uint32_t i = 0; i < r->count; ++i) {
            lb__entry_t &e = r->entries[i];
            char ann[LB_ANNOTATION + 1] = {};
            memcpy(ann, e.annotation, LB_ANNOTATION);
            if (socket__valid_family(family_of(e)) && AnnotationMatches(ann, server, options & OPT_QUALIFIED)) {
                r->matched++;
                l->matched++;
            } else {
                e.saddr_len = (uint32_t)-1;
            }
        }
        if (!(st == 0 && r->count == 5 && entry_handle != 0))
            break;
    }
    if (l->matched == 0) {
        destroy(l);
        RAS1_RETURN(NCS_NotFound);
    }
    l->addresses = static_cast<char *>(calloc(l->matched, 256));
    if (!l->addresses) {
        destroy(l);
        RAS1_RETURN(NCS_NoStorage7);
    }
    l->annotations = l->addresses + 128 * (size_t)l->matched;
    uint32_t slot = 0;
    for (Result *r : l->results) {
        for (uint32_t i = 0; i < r->count; ++i) {
            const lb__entry_t &e = r->entries[i];
            if (e.saddr_len == (uint32_t)-1)
                continue;
            address_text(e, l->addresses + 128 * (size_t)slot, 128);
            memcpy(l->annotations + 128 * (size_t)slot, e.annotation, LB_ANNOTATION);
            slot++;
        }
        delete r;
    }
    l->results.clear();
    l->held = 0;
    // The object's address crosses the interface as an alias.
    uint32_t alias = 0;
    st = ANC1_ReserveAlias(&alias, l);
    if (st) {
        destroy(l);
        RAS1_RETURN(st);
    }
    *addresses = l->addresses;
    if (annotations)
        *annotations = l->annotations;
    *matched = l->matched;
    handle[1] = alias;
    std::lock_guard<std::mutex> g2(live_lock);
    live.insert(l);
    RAS1_RETURN(0);
}

__attribute__((visibility("default"))) uint32_t SQL1_DestroyLbLookup(uint32_t id, uint32_t alias)
{
    void *address = nullptr;
    if (ANC1_ConvertAlias(alias, &address) != 0 || !address)
        return 0;
    Lookup *l = static_cast<Lookup *>(address);
    {
        std::lock_guard<std::mutex> g(live_lock);
        if (!live.count(l) || l->self != l || l->id != (uint16_t)id)
            return 0;
        live.erase(l);
    }
    ANC1_ReleaseAlias(alias);
    destroy(l);
    return 0;
}

} // extern "C"
