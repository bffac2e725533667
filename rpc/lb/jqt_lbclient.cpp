// The location-broker clients: the local-broker list and the global-broker
// site list, locating this host's local broker and binding to a global
// broker, the agents that carry inserts, deletes and lookups to them, the
// order of results, and the lb__ interface over all of it (or straight to
// the managers when this process hosts the brokers).
//
// Design notes
// - The lists are built once per process and never freed.
// - The located and bound flags and the short time-outs are relaxed
//   atomics: a stale read only makes one call locate or bind again.
// - Locating holds the location lock and binding the global-broker lock
//   while they call brokers; both calls have the call engine's deadlines,
//   and no other lock is taken under them.
#include "jqt_lb0.h"
#include "bss1fmt.h"
#include "prm1.h"
#include <mutex>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <string>
#include <vector>

RAS1_UNIT("NCS", "1.0");

namespace {

const char *const GLB_OBJECT = "5b7762030000.02.81.00.c8.66.00.00.00";
const char *const GLB_TYPE = "5b7762780000.02.81.00.c8.66.00.00.00";

uint16_t family_of(const void *addr)
{
    uint16_t f;
    memcpy(&f, addr, 2);
    return f;
}

uint32_t weight_of(uint16_t family)
{
    if (family >= 128)
        return 0;
    return JQT0_SDB()->weight[family & 0x7F];
}

struct llb_state {
    JQTL_server *llbs = nullptr;
    JQTL_server *sites = nullptr;
    std::atomic<int32_t> short_timeout{0};
    std::mutex location_lock;
    std::mutex pool_lock;
    JQTL_server *located_rec = nullptr;
    std::atomic<bool> located{false};
    std::vector<lb__entry_t *> pool;
};

struct glb_state {
    std::mutex lock;
    uuid__t object{}, type{};
    std::atomic<bool> bound{false};
    JQTC_handle_t *handle = nullptr;
    char name[101] = {};
    uint32_t port = 0;
    std::atomic<int32_t> short_timeout{0};
    lb__entry_t candidates[128];
};

// Adds one broker address to a family's list of the temporary table.
void define_server(std::vector<JQTL_server *> *table, const socket__addr_t *address, uint32_t length, bool local)
{
    RAS1_ENTRY();
    socket__addr_t a = *address;
    uint32_t len = length, st = 0;
    uint32_t port = socket__inq_port(&a, len, &st);
    if (!st && port == 0)
        socket__set_wk_port(&a, &len, 0, &st);
    if (st)
        return;
    char name[101];
    uint32_t nlen = 100;
    socket__to_numeric_name(&a, len, name, &nlen, &port, &st);
    if (st)
        return;
    uint16_t fam = family_of(a.bytes) & 0x7F;
    std::vector<JQTL_server *> &l = table[fam];
    for (JQTL_server *r : l) {
        if (local ? socket__equal(&r->addr, r->addr_len, &a, len, SOCKET_EQ_NETADDR) != 0
                  : (r->addr_len == len && r->port == port && memcmp(r->addr.bytes + 2, a.bytes + 2, len - 2) == 0))
            return;
    }
    JQTL_server *r = new JQTL_server();
    r->handle = rpc__bind(&uuid__nil, &a, len, &st);
    if (!r->handle) {
        delete r;
        return;
    }
    r->addr = a;
    r->addr_len = len;
    r->port = port;
    memcpy(r->name, name, nlen);
    r->name_length = nlen;
    uint16_t stored = family_of(a.bytes) & 0x7F;
    memcpy(r->addr.bytes, &stored, 2);
    l.push_back(r);
    RAS1_PRINTF(RAS1_STATE, "adding server %.*s for family 0x%02X\n", (int)nlen, name, fam);
}

uint32_t server_list(std::vector<JQTL_server *> *table, bool local, const char *text, uint32_t length)
{
    RAS1_ENTRY();
    uint32_t errors = 0;
    const char *cur = text, *tok;
    uint32_t rem = length, tlen;
    while (BSS1_Tokenize(&cur, &rem, &tok, &tlen, nullptr) == 0) {
        socket__addr_t a{};
        uint32_t alen = LB_SADDR, st = 0;
        socket__from_name(0, tok, tlen, 0, &a, &alen, &st);
        if (st || alen == 0) {
            RAS1_PRINTF(RAS1_ANY, "Network name \"%.*s\" error: 0x%08X\n", (int)tlen, tok, st);
            ++errors;
            continue;
        }
        define_server(table, &a, alen, local);
    }
    return errors;
}

void load_server_file(std::vector<JQTL_server *> *table, bool local, const char *file)
{
    RAS1_ENTRY();
    PRM1_file_t *f = nullptr;
    if (PRM1_OpenFile(&f, file) != 0) {
        RAS1_PRINTF(RAS1_ERROR, "Open failed for %s\n", file);
        return;
    }
    char *text;
    uint32_t len, line;
    while (PRM1_ReadFile(f, &text, &len, &line) == 0) {
        const char *cur = text, *tok;
        uint32_t rem = len, tlen;
        if (BSS1_Tokenize(&cur, &rem, &tok, &tlen, nullptr) != 0 || tok[0] == '#')
            continue;
        if (server_list(table, local, tok, tlen))
            RAS1_PRINTF(RAS1_ANY, "Error(s) detected in %s(%u): \"%.*s\"\n", file, line, (int)tlen, tok);
    }
    PRM1_CloseFile(f);
}

JQTL_server *chain(const std::vector<JQTL_server *> &v, JQTL_server *tail)
{
    JQTL_server *head = tail;
    for (size_t i = v.size(); i-- > 0;) {
        v[i]->next = head;
        head = v[i];
    }
    return head;
}

llb_state &llb()
{
    static llb_state *s = [] {
        RAS1_ENTRY_NAMED("NewSDB");
        llb_state *n = new llb_state();
        JQT0_sdb_t *sdb = JQT0_SDB();
        std::vector<JQTL_server *> llbs[128], sites[128];
        if (const char *v = BSS1_LocateEnv("JQT_GLBLIST"))
            server_list(sites, false, v, (uint32_t)strlen(v));
        else
            load_server_file(sites, false, BSS1_GetEnv("JQT_GLBSITES", "glb_site.txt"));
        if (const char *v = BSS1_LocateEnv("JQT_LLBLIST"))
            server_list(llbs, false, v, (uint32_t)strlen(v));
        else
            load_server_file(llbs, true, BSS1_GetEnv("JQT_FILELLB", "jqt.llb"));
        std::vector<JQTL_server *> all_llb, all_sites;
        for (uint32_t f = 0; f < sdb->family_count; ++f) {
            const JQT0_family_t &fam = sdb->families[f];
            RAS1_PRINTF(RAS1_STATE, "protocol 0x%02X has %u interface(s)\n", fam.number, fam.count);
            if (llbs[fam.number].empty())
                for (uint32_t p = 0; p < fam.count; ++p) {
                    const JQT0_protocol_t &pe = sdb->protocols[fam.first + p];
                    socket__addr_t a{};
                    memcpy(a.bytes, pe.address, pe.address_length);
                    define_server(llbs, &a, pe.address_length, true);
                }
            all_llb.insert(all_llb.end(), llbs[fam.number].begin(), llbs[fam.number].end());
            all_sites.insert(all_sites.end(), sites[fam.number].begin(), sites[fam.number].end());
        }
        n->llbs = chain(all_llb, nullptr);
        n->sites = all_sites.empty() ? n->llbs : chain(all_sites, n->llbs);
        int i = 1;
        for (JQTL_server *r = n->llbs; r; r = r->next)
            RAS1_PRINTF(RAS1_ANY, "LLB entry %d is %.*s[%u]\n", i++, (int)r->name_length, r->name, r->port);
        i = 1;
        for (JQTL_server *r = n->sites; r; r = r->next)
            RAS1_PRINTF(RAS1_ANY, "GLB entry %d is %.*s[%u]\n", i++, (int)r->name_length, r->name, r->port);
        return n;
    }();
    return *s;
}

glb_state &glb()
{
    static glb_state *s = [] {
        RAS1_ENTRY_NAMED("NewSDB");
        glb_state *n = new glb_state();
        uint32_t st = 0;
        const char *o = BSS1_GetEnv("JQTG_OBJECT", GLB_OBJECT);
        uuid__decode(o, &n->object, &st);
        if (st) {
            RAS1_PRINTF(RAS1_ANY, "Invalid GLB object UUID %s, using %s\n", o, GLB_OBJECT);
            uuid__decode(GLB_OBJECT, &n->object, &st);
        }
        const char *t = BSS1_GetEnv("JQTG_TYPE", GLB_TYPE);
        uuid__decode(t, &n->type, &st);
        if (st) {
            RAS1_PRINTF(RAS1_ANY, "Invalid GLB type UUID %s, using %s\n", t, GLB_TYPE);
            uuid__decode(GLB_TYPE, &n->type, &st);
        }
        n->handle = rpc__alloc_handle(&n->object, 0, &st);
        return n;
    }();
    return *s;
}

// Result buffers of 128 entries, pooled.
lb__entry_t *use_results()
{
    llb_state &s = llb();
    {
        std::lock_guard<std::mutex> g(s.pool_lock);
        if (!s.pool.empty()) {
            lb__entry_t *b = s.pool.back();
            s.pool.pop_back();
            return b;
        }
    }
    return static_cast<lb__entry_t *>(malloc(sizeof(lb__entry_t) * JQTL_RESULTS));
}

void use_results(lb__entry_t *b)
{
    llb_state &s = llb();
    std::lock_guard<std::mutex> g(s.pool_lock);
    s.pool.push_back(b);
}

template <typename F> uint32_t guarded(F f)
{
    return pfm1::region(
        [&]() -> uint32_t {
            f();
            return 0;
        },
        [](uint32_t status) -> uint32_t { return status ? status : (uint32_t)JQT1_STC_COMM_FAILURE; });
}

// Collects the results of one broker in batches (6 for a local broker,
// 300 for a global one) into a pooled buffer.
uint32_t client_lookup(bool global, void *h, const uuid__t *object, const uuid__t *type, const uuid__t *interface_,
                       const char *annotation, int32_t *entry_handle, uint32_t max, uint32_t *num,
                       lb__entry_t *results)
{
    RAS1_ENTRY();
    *num = 0;
    lb__entry_t *buf = use_results();
    if (!buf)
        return JQT0_CODE(JQT1_STC_CANT_MALLOC);
    const char *pid = JQTL0_Partition();
    uint32_t collected = 0, status = 0;
    uint32_t batch = global ? JQTG_BATCH : JQTL_BATCH;
    uint32_t fault = guarded([&] {
        uint32_t eh = (uint32_t)*entry_handle;
        do {
            uint32_t room = JQTL_RESULTS - collected;
            uint32_t ask = room < batch ? room : batch;
            lb__entry_t spare[JQTL_BATCH];
            lb__entry_t *into = (!global && room < JQTL_BATCH) ? spare : buf + collected;
            uint32_t got = 0;
            if (global) {
                if (pid)
                    JQTIG5__lookup_partition(h, pid, object, type, interface_, annotation, &eh, ask, &got, into,
                                             &status);
                else
                    JQTIG5__lookup(h, object, type, interface_, annotation, &eh, ask, &got, into, &status);
            } else {
                if (pid)
                    JQTIL5__lookup_partition(h, pid, object, type, interface_, annotation, &eh, ask, &got, into,
                                             &status);
                else
                    JQTIL5__lookup(h, object, type, interface_, annotation, &eh, ask, &got, into, &status);
            }
            if (got > ask)
                got = ask;
            if (into == spare)
                memcpy(buf + collected, spare, sizeof(lb__entry_t) * got);
            collected += got;
            *entry_handle = (int32_t)eh;
            if (status)
                break;
        } while (*entry_handle != 0 && collected < JQTL_RESULTS);
        if (status == JQT1_STC_NOT_REGISTERED && collected)
            status = 0;
        for (uint32_t i = 0; i < collected; ++i)
            JEN1_Normalize(buf[i].saddr, buf[i].saddr_len);
        if (collected > 1)
            JQTL0_SortEntries(h, collected, buf);
    });
    if (fault)
        status = JQT0_CODE(JQT1_STC_SERVER_UNAVAILABLE);
    if (collected > max) {
        *entry_handle = (int32_t)collected;
        collected = max;
    }
    if (collected)
        memcpy(results, buf, sizeof(lb__entry_t) * collected);
    use_results(buf);
    *num = collected;
    return status;
}

// Finds the first broker of a list that answers a lookup.
uint32_t locate(JQTL_server **found, const uuid__t *object, const uuid__t *type, const uuid__t *interface_,
                bool llb_list)
{
    RAS1_ENTRY();
    llb_state &s = llb();
    bool criteria = object || type || interface_;
    const uuid__t *o = object ? object : &uuid__nil, *t = type ? type : &uuid__nil,
                  *i = interface_ ? interface_ : &uuid__nil;
    std::lock_guard<std::mutex> g(s.location_lock);
    JQTL_server *head = llb_list ? s.llbs : s.sites;
    if (!head)
        return JQT0_CODE(JQT1_STC_SERVER_UNAVAILABLE);
    uint32_t status = JQT1_STC_SERVER_UNAVAILABLE;
    for (JQTL_server *r = head; r; r = r->next) {
        RAS1_PRINTF(RAS1_STATE, "Trying LLB @ %.*s[%u]\n", (int)r->name_length, r->name, r->port);
        uint32_t st = 0;
        rpc__set_binding(r->handle, &r->addr, r->addr_len, &st);
        int32_t eh = 0;
        uint32_t n = 0;
        lb__entry_t one;
        char none[LB_ANNOTATION] = {};
        int32_t short_to = s.short_timeout.load(std::memory_order_relaxed);
        if (short_to)
            rpc__set_short_timeout(r->handle, short_to, &st);
        status = client_lookup(false, r->handle, o, t, i, none, &eh, 1, &n, &one);
        if (!criteria && status == JQT1_STC_NOT_REGISTERED)
            status = 0;
        if (status)
            continue;
        if (const char *pid = JQTL0_Partition()) {
            uint32_t qs = 0;
            if (guarded([&] { JQTIL5__query(r->handle, pid, &r->query, &r->info, &qs); })) {
                r->query = 0;
                memset(&r->info, 0, sizeof r->info);
            } else if (!qs)
                RAS1_PRINTF(RAS1_STATE, "%.*s, MAC1_ENV=%04X, Driver=%s\n", (int)r->name_length, r->name,
                            r->info.env, r->info.driver);
        }
        *found = r;
        return 0;
    }
    return status;
}

uint32_t glb_bind(const socket__addr_t *location, uint32_t length)
{
    RAS1_ENTRY();
    glb_state &g = glb();
    uint32_t st = 0;
    g.bound.store(false, std::memory_order_relaxed);
    rpc__clear_binding(g.handle, &st);
    int32_t eh = 0;
    uint32_t n = 0;
    lb__lookup_range(&g.object, &uuid__nil, &JQTIG5__if_spec.id, "", location, length, &eh, 128, &n, g.candidates,
                     &st);
    if (st || !n)
        return JQT1_STC_SERVER_UNAVAILABLE;
    if (n > 1)
        JQTL0_SortEntries(nullptr, n, g.candidates);
    for (uint32_t k = 0; k < n && !g.bound.load(std::memory_order_relaxed); ++k) {
        lb__entry_t &c = g.candidates[k];
        if (!socket__valid_family(family_of(c.saddr) & 0x7F))
            continue;
        if (RAS1_ON(RAS1_INPUT))
            JQTD0_FormatEntry(RAS1__scope.epb(), __LINE__, nullptr, &c, "GLB server #%u\n", k + 1);
        socket__addr_t a{};
        memcpy(a.bytes, c.saddr, LB_SADDR);
        uint32_t alen = c.saddr_len;
        rpc__set_binding(g.handle, &a, alen, &st);
        if (st)
            continue;
        int32_t to = g.short_timeout.load(std::memory_order_relaxed);
        if (to)
            rpc__set_short_timeout(g.handle, to, &st);
        int32_t peh = 0;
        uint32_t pn = 0;
        char none[LB_ANNOTATION] = {};
        uint32_t ps = client_lookup(true, g.handle, &g.object, &uuid__nil, &uuid__nil, none, &peh, 1, &pn, &c);
        if (ps == JQT1_STC_SERVER_UNAVAILABLE)
            continue;
        uint32_t nlen = 100;
        socket__to_numeric_name(&a, alen, g.name, &nlen, &g.port, &st);
        if (st)
            continue;
        g.name[nlen] = 0;
        g.bound.store(true, std::memory_order_relaxed);
        RAS1_PRINTF(RAS1_ANY, "Using GLB at %s[%u]\n", g.name, g.port);
    }
    return g.bound.load(std::memory_order_relaxed) ? 0 : (uint32_t)JQT1_STC_SERVER_UNAVAILABLE;
}

} // namespace

const char *JQTL0_Partition()
{
    const char *p = JQT0_SDB()->partition;
    return p && p[0] ? p : nullptr;
}

const JQT0_protocol_t *JQTL0_FirstLocal(uint16_t family)
{
    JQT0_sdb_t *sdb = JQT0_SDB();
    family &= 0x7F;
    if (!sdb->weight[family])
        return nullptr;
    const JQT0_family_t &f = sdb->families[sdb->order[family]];
    return f.count ? &sdb->protocols[f.first] : nullptr;
}

uint32_t JQTL0_LocalBinding(uint16_t family, JQTL_server **record)
{
    RAS1_ENTRY();
    const JQT0_protocol_t *p = JQTL0_FirstLocal(family);
    if (!p)
        return JQT0_CODE(JQT1_STC_SERVER_UNAVAILABLE);
    socket__addr_t me{};
    memcpy(me.bytes, p->address, p->address_length);
    for (JQTL_server *r = llb().llbs; r; r = r->next) {
        RAS1_PRINTF(RAS1_STATE, "checking 0x%02X against 0x%02X\n", family & 0x7F, family_of(r->addr.bytes));
        if ((family_of(r->addr.bytes) & 0x7F) == (family & 0x7F) &&
            socket__equal(&r->addr, r->addr_len, &me, p->address_length, SOCKET_EQ_NETADDR)) {
            *record = r;
            return 0;
        }
    }
    return JQT0_CODE(JQT1_STC_SERVER_UNAVAILABLE);
}

JVO_API JQTC_handle_t *JQTL_GetBinding(const socket__addr_t *location, uint32_t length, uint32_t *status)
{
    RAS1_ENTRY();
    llb_state &s = llb();
    JQTC_handle_t *h = nullptr;
    *status = 0;
    if (length) {
        socket__addr_t a = *location;
        uint32_t alen = length, st = 0;
        if (socket__inq_port(&a, alen, &st) == 0)
            socket__set_wk_port(&a, &alen, 0, &st);
        if (st) {
            *status = st;
            return nullptr;
        }
        h = rpc__bind(&uuid__nil, &a, alen, status);
        if (!h)
            return nullptr;
    } else {
        if (!s.located.load(std::memory_order_relaxed)) {
            JQTL_server *r = nullptr;
            uint32_t st = locate(&r, nullptr, nullptr, nullptr, true);
            if (st) {
                *status = st;
                return nullptr;
            }
            s.located_rec = r;
            RAS1_PRINTF(RAS1_ANY, "Using LLB at %.*s[%u]\n", (int)r->name_length, r->name, r->port);
        }
        h = rpc__dup_handle(s.located_rec->handle, status);
        if (!h)
            return nullptr;
        s.located.store(true, std::memory_order_relaxed);
    }
    int32_t to = s.short_timeout.load(std::memory_order_relaxed);
    if (to) {
        uint32_t st;
        rpc__set_short_timeout(h, to, &st);
    }
    *status = 0;
    return h;
}

JVO_API uint8_t JQTG_CheckBinding(uint32_t *status)
{
    RAS1_ENTRY();
    glb_state &g = glb();
    if (g.bound.load(std::memory_order_relaxed))
        return 1;
    JQTL_server *site = nullptr;
    *status = locate(&site, &g.object, nullptr, &JQTIG5__if_spec.id, false);
    if (!*status) {
        std::lock_guard<std::mutex> lk(g.lock);
        *status = glb_bind(&site->addr, site->addr_len);
    }
    return g.bound.load(std::memory_order_relaxed) ? 1 : 0;
}

JVO_API void JQTG0_AgentSetBinding(const socket__addr_t *location, uint32_t length, uint32_t *status)
{
    glb_state &g = glb();
    std::lock_guard<std::mutex> lk(g.lock);
    *status = glb_bind(location, length);
}

JVO_API void JQTG0_ExtractUUID(uuid__t *object, uuid__t *type)
{
    glb_state &g = glb();
    if (object)
        *object = g.object;
    if (type)
        *type = g.type;
}

JVO_API int32_t JQTL0_AgentSetShortTimeout(int32_t value) { return llb().short_timeout.exchange(value); }
JVO_API int32_t JQTG0_AgentSetShortTimeout(int32_t value) { return glb().short_timeout.exchange(value); }

JVO_API void JQTL0_SortEntries(void *handle, uint32_t count, lb__entry_t *entries)
{
    RAS1_ENTRY();
    std::vector<uint32_t> score(count);
    uint16_t handle_family = 0;
    socket__addr_t bound{};
    uint32_t bound_len = 0;
    if (handle) {
        handle_family = static_cast<JQTC_handle_t *>(handle)->family & 0x7F;
        uint32_t st = 0;
        bound_len = sizeof bound;
        rpc__inq_binding(handle, &bound, &bound_len, &st);
        if (st)
            bound_len = 0;
    }
    for (uint32_t i = 0; i < count; ++i) {
        uint16_t f = family_of(entries[i].saddr);
        uint32_t w = weight_of(f);
        if (!w) {
            score[i] = 0;
            continue;
        }
        uint32_t sc = 2 * w;
        socket__addr_t ref{};
        uint32_t ref_len = 0;
        if (handle && handle_family && handle_family == (f & 0x7F)) {
            sc += 128;
            if (bound_len) {
                ref = bound;
                ref_len = bound_len;
            }
        }
        if (!ref_len)
            if (const JQT0_protocol_t *p = JQTL0_FirstLocal(f)) {
                memcpy(ref.bytes, p->address, p->address_length);
                ref_len = p->address_length;
            }
        socket__addr_t e{};
        memcpy(e.bytes, entries[i].saddr, LB_SADDR);
        if (ref_len && entries[i].saddr_len <= LB_SADDR &&
            socket__equal(&e, entries[i].saddr_len, &ref, ref_len, SOCKET_EQ_NETADDR))
            sc += 1;
        score[i] = sc;
    }
    // A stable insertion sort by descending score: equal scores keep the
    // broker's order.
    for (uint32_t i = 1; i < count; ++i) {
        uint32_t s = score[i];
        lb__entry_t e = entries[i];
        uint32_t j = i;
        while (j > 0 && score[j - 1] < s) {
            score[j] = score[j - 1];
            entries[j] = entries[j - 1];
            --j;
        }
        score[j] = s;
        entries[j] = e;
    }
    if (RAS1_ON(RAS1_OUTPUT))
        for (uint32_t i = 0; i < count; ++i)
            JQTD0_FormatEntry(RAS1__scope.epb(), __LINE__, nullptr, &entries[i], "lb_entry #%u\n", i + 1);
}

JVO_API uint32_t JQTL0_ListServers(uint32_t which, char *text, uint32_t size)
{
    std::string out;
    for (JQTL_server *r = which ? llb().llbs : llb().sites; r; r = r->next)
        out += std::string(r->name, r->name_length) + "[" + std::to_string(r->port) + "]\n";
    snprintf(text, size, "%s", out.c_str());
    return (uint32_t)out.size();
}

// --- agents --------------------------------------------------------------------------------------

namespace {

uint32_t llb_update(bool del, const char *partition, const socket__addr_t *location, uint32_t length,
                    lb__entry_t *entry)
{
    RAS1_ENTRY();
    uint32_t st = 0;
    JQTC_handle_t *h = JQTL_GetBinding(location, length, &st);
    if (!h)
        return JQT0_CODE(JQT1_STC_SERVER_UNAVAILABLE);
    uint32_t fault = guarded([&] {
        if (partition && partition[0])
            (del ? JQTIL5__delete_partition : JQTIL5__insert_partition)(h, partition, entry, &st);
        else
            (del ? JQTIL5__delete : JQTIL5__insert)(h, entry, &st);
    });
    if (fault) {
        llb().located.store(false, std::memory_order_relaxed);
        st = JQT0_CODE(JQT1_STC_UPDATE_FAILED);
    }
    uint32_t fs;
    rpc__free_handle(h, &fs);
    if (del ? (RAS1_ON(RAS1_STATE) && RAS1_ON(RAS1_DETAIL)) : RAS1_ON(RAS1_OUTPUT))
        JQTD0_FormatEntry(RAS1__scope.epb(), __LINE__, partition, entry,
                          del ? "JQTIL5__delete(0x%08X)\n" : "JQTIL5__insert(0x%08X)\n", st);
    return st;
}

uint32_t glb_update(bool del, const char *partition, lb__entry_t *entry)
{
    RAS1_ENTRY();
    uint32_t st = 0;
    if (!JQTG_CheckBinding(&st))
        return JQT1_STC_SERVER_UNAVAILABLE;
    glb_state &g = glb();
    uint32_t fault = guarded([&] {
        if (partition && partition[0])
            (del ? JQTIG5__delete_partition : JQTIG5__insert_partition)(g.handle, partition, entry, &st);
        else
            (del ? JQTIG5__delete : JQTIG5__insert)(g.handle, entry, &st);
    });
    if (fault) {
        g.bound.store(false, std::memory_order_relaxed);
        st = JQT0_CODE(JQT1_STC_UPDATE_FAILED);
    }
    if (RAS1_ON(RAS1_OUTPUT))
        JQTD0_FormatEntry(RAS1__scope.epb(), __LINE__, partition, entry,
                          del ? "JQTIG5__delete(0x%08X)\n" : "JQTIG5__insert(0x%08X)\n", st);
    return st;
}

uint32_t llb_lookup(const uuid__t *o, const uuid__t *t, const uuid__t *i, const char *a,
                    const socket__addr_t *location, uint32_t length, int32_t *eh, uint32_t max, uint32_t *num,
                    lb__entry_t *results)
{
    llb_state &s = llb();
    *num = 0;
    if (*eh == -1)
        s.located.store(false, std::memory_order_relaxed);
    if (!s.located.load(std::memory_order_relaxed) && !length)
        *eh = 0;
    if (*eh < 0)
        *eh = 0;
    uint32_t st = 0;
    JQTC_handle_t *h = JQTL_GetBinding(location, length, &st);
    if (!h)
        return JQT1_STC_SERVER_UNAVAILABLE;
    st = client_lookup(false, h, o, t, i, a, eh, max, num, results);
    if (st)
        s.located.store(false, std::memory_order_relaxed);
    uint32_t fs;
    rpc__free_handle(h, &fs);
    return st;
}

uint32_t glb_lookup(const uuid__t *o, const uuid__t *t, const uuid__t *i, const char *a, int32_t *eh, uint32_t max,
                    uint32_t *num, lb__entry_t *results)
{
    glb_state &g = glb();
    *num = 0;
    if (*eh == -1)
        g.bound.store(false, std::memory_order_relaxed);
    if (!g.bound.load(std::memory_order_relaxed))
        *eh = 0;
    uint32_t st = 0;
    if (!JQTG_CheckBinding(&st))
        return st ? st : (uint32_t)JQT1_STC_SERVER_UNAVAILABLE;
    st = client_lookup(true, g.handle, o, t, i, a, eh, max, num, results);
    if (st == JQT1_STC_SERVER_UNAVAILABLE)
        g.bound.store(false, std::memory_order_relaxed);
    return st;
}

// --- the partition list --------------------------------------------------------------------------

struct peb {
    uint32_t length;
    socket__addr_t addr;
};
struct pnb {
    uint32_t name_length;
    char name[LB_PID];
    std::vector<peb> addresses;
};

std::vector<pnb> &partitions()
{
    static std::vector<pnb> *list = [] {
        RAS1_ENTRY_NAMED("read_partition_file");
        auto *l = new std::vector<pnb>();
        JQT0_sdb_t *sdb = JQT0_SDB();
        const char *own = JQTL0_Partition();
        auto add_interface = [&](const char *name, uint32_t nlen, const uint8_t *addr, uint32_t alen) {
            pnb *p = nullptr;
            for (pnb &x : *l)
                if (x.name_length == nlen && (nlen == 0 || BSS1_Match(x.name, name, nlen) == 0))
                    p = &x;
            if (!p) {
                l->push_back(pnb{nlen, {}, {}});
                p = &l->back();
                if (nlen)
                    memcpy(p->name, name, nlen);
            }
            socket__addr_t a{};
            memcpy(a.bytes, addr, alen);
            uint16_t f = family_of(a.bytes) & 0x7F;
            memcpy(a.bytes, &f, 2);
            for (const peb &e : p->addresses)
                if (socket__equal(&e.addr, e.length, &a, alen, SOCKET_EQ_NETADDR))
                    return;
            p->addresses.push_back(peb{alen, a});
        };
        auto add_locals = [&](const char *name, uint32_t nlen) {
            for (uint32_t i = 0; i < sdb->protocol_count; ++i)
                add_interface(name, nlen, sdb->protocols[i].address, sdb->protocols[i].address_length);
        };
        uint32_t own_len = own ? (uint32_t)strnlen(own, LB_PID) : 0;
        bool add_default = true, add_null = true;
        if (const char *file = BSS1_LocateEnv("JQT_PARTITIONFILE")) {
            PRM1_file_t *f = nullptr;
            if (PRM1_OpenFile(&f, file) != 0) {
                RAS1_PRINTF(RAS1_ANY, "unable to open partition file: %s\n", file);
            } else {
                char *text;
                uint32_t len, line;
                while (PRM1_ReadFile(f, &text, &len, &line) == 0) {
                    const char *cur = text, *tok;
                    uint32_t rem = len, tlen;
                    if (BSS1_Tokenize(&cur, &rem, &tok, &tlen, nullptr) != 0 || tok[0] == '#')
                        continue;
                    RAS1_PRINTF(RAS1_ANY, "%s(%u): %.*s %.*s\n", file, line, (int)tlen, tok, (int)rem, cur);
                    if (tlen >= LB_PID) {
                        RAS1_PRINTF(RAS1_ANY, "partition name is too long: %.*s\n", (int)tlen, tok);
                        continue;
                    }
                    const char *name = tok;
                    uint32_t nlen = tlen;
                    if (tlen == 1 && tok[0] == '*') {
                        name = own;
                        nlen = own_len;
                        add_default = false;
                        if (!own)
                            add_null = false;
                    } else if (tlen == 2 && tok[0] == '*' && tok[1] == '*') {
                        nlen = 0;
                        add_null = false;
                        if (!own)
                            add_default = false;
                    }
                    const char *at;
                    uint32_t alen;
                    while (BSS1_Tokenize(&cur, &rem, &at, &alen, nullptr) == 0) {
                        if (alen == 1 && at[0] == '*') {
                            add_locals(name, nlen);
                            continue;
                        }
                        socket__addr_t a{};
                        uint32_t al = LB_SADDR, st = 0;
                        socket__from_name(0, at, alen, 0, &a, &al, &st);
                        if (st) {
                            RAS1_PRINTF(RAS1_ANY, "File %s error 0x%08X: %.*s\n", file, st, (int)alen, at);
                            continue;
                        }
                        add_interface(name, nlen, a.bytes, al);
                    }
                }
                PRM1_CloseFile(f);
            }
        }
        if (add_default || add_null) {
            RAS1_PRINTF(RAS1_STATE, "iAddDefault=%d, iAddNull=%d\n", add_default, add_null);
            if (own) {
                if (add_default)
                    add_locals(own, own_len);
                if (add_null)
                    add_locals("", 0);
            } else if (add_null) {
                add_locals("", 0);
            }
        }
        return l;
    }();
    return *list;
}
std::atomic<bool> partitions_built{false};

uint32_t set_address(lb__entry_t *e, const uint8_t *addr, uint32_t len, uint32_t endpoint)
{
    RAS1_ENTRY();
    if (len > LB_SADDR)
        return JQT0_CODE(JQT1_STC_BAD_ENTRY);
    uint8_t a[SOCKET_ADDR_MAX] = {};
    memcpy(a, addr, len);
    uint32_t alen = len;
    uint32_t st = JEN1_SetEndpoint(a, &alen, endpoint);
    if (st)
        return JQT0_STATUSJEN(st);
    if (alen > LB_SADDR)
        return JQT0_CODE(JQT1_STC_BAD_ENTRY);
    memset(e->saddr, 0, LB_SADDR);
    memcpy(e->saddr, a, alen);
    e->saddr_len = alen;
    JEN1_Normalize(e->saddr, e->saddr_len);
    return 0;
}

uint32_t send_entry(bool del, lb__entry_t *entry, const char *partition)
{
    RAS1_ENTRY();
    JQTL_brokers *b = JQTL_Brokers();
    char pid[LB_PID] = {};
    if (partition)
        memcpy(pid, partition, LB_PID);
    if (!del && RAS1_ON(RAS1_STATE))
        JQTD0_FormatEntry(RAS1__scope.epb(), __LINE__, pid, entry, "new registration entity\n");
    if (del && RAS1_ON(RAS1_STATE) && RAS1_ON(RAS1_DETAIL))
        RAS1_Dump(RAS1__scope.epb(), __LINE__, entry, sizeof *entry, "old registration entity");
    uint32_t st = 0;
    if (const JQTL5_mgr_t *m = b->local.load()) {
        lb__entry_t copy = *entry;
        if (pid[0])
            (del ? m->delete_partition : m->insert_partition)(nullptr, pid, &copy, &st);
        else
            (del ? m->remove : m->insert)(nullptr, &copy, &st);
    } else {
        st = llb_update(del, pid[0] ? pid : nullptr, nullptr, 0, entry);
    }
    if (st || (entry->flags & LB_LOCAL_ONLY))
        return st;
    if (const JQTG5_mgr_t *m = b->global.load()) {
        lb__entry_t copy = *entry;
        if (pid[0])
            (del ? m->delete_partition : m->insert_partition)(nullptr, pid, &copy, &st);
        else
            (del ? m->remove : m->insert)(nullptr, &copy, &st);
    } else {
        st = glb_update(del, pid[0] ? pid : nullptr, entry);
    }
    return st;
}

// Shared by register and unregister: the caller's address decides between
// one entry and a fan-out over the partition list.
uint32_t fan_out(bool del, lb__entry_t *entry, const uint8_t *saddr, uint32_t saddr_len)
{
    RAS1_ENTRY();
    uint16_t fw = family_of(saddr);
    uint16_t family = fw & 0x7F;
    uint32_t endpoint = 0;
    uint32_t st = JEN1_ExtractEndpoint(saddr, saddr_len, &endpoint);
    if (st)
        return JQT0_STATUSJEN(st);
    if (fw > 0x7F || !weight_of(family))
        return 0;
    if (!del && (st = set_address(entry, saddr, saddr_len, endpoint)) != 0)
        return st;
    const JQT0_protocol_t *first = JQTL0_FirstLocal(family);
    socket__addr_t a{};
    memcpy(a.bytes, saddr, saddr_len);
    socket__addr_t me{};
    if (first)
        memcpy(me.bytes, first->address, first->address_length);
    if (!first || !socket__equal(&a, saddr_len, &me, first->address_length, SOCKET_EQ_NETADDR))
        return send_entry(del, entry, JQTL0_Partition());
    if (del && !partitions_built.load())
        return 0;
    std::vector<pnb> &parts = partitions();
    partitions_built.store(true);
    uint32_t status = 0;
    for (const pnb &p : parts) {
        char pid[LB_PID] = {};
        memcpy(pid, p.name, p.name_length);
        for (const peb &e : p.addresses) {
            if (family_of(e.addr.bytes) != family)
                continue;
            lb__entry_t copy = *entry;
            uint32_t s2 = set_address(&copy, e.addr.bytes, e.length, endpoint);
            if (s2) {
                status = s2;
                continue;
            }
            s2 = send_entry(del, &copy, p.name_length ? pid : nullptr);
            if (s2)
                return s2;
            status = 0;
        }
    }
    return status;
}

} // namespace

// --- the lb__ interface -----------------------------------------------------------------------------

JVO_API void lb__register(const uuid__t *object, const uuid__t *type, const uuid__t *interface_, uint32_t flags,
                          const char *annotation, const socket__addr_t *saddr, uint32_t saddr_len,
                          lb__entry_t *entry, uint32_t *status)
{
    RAS1_ENTRY();
    lb__entry_t e{};
    if (object)
        e.object = *object;
    if (type)
        e.type = *type;
    if (interface_)
        e.interface_ = *interface_;
    e.flags = flags;
    if (annotation)
        strncpy(e.annotation, annotation, LB_ANNOTATION);
    e.annotation[LB_ANNOTATION - 1] = 0;
    uint32_t st = saddr_len > LB_SADDR ? JQT0_CODE(JQT1_STC_BAD_ENTRY) : fan_out(false, &e, saddr->bytes, saddr_len);
    if (entry)
        *entry = e;
    if (status)
        *status = st;
}

JVO_API void lb__unregister(const lb__entry_t *entry, uint32_t *status)
{
    RAS1_ENTRY();
    lb__entry_t e = *entry;
    uint32_t st = e.saddr_len > LB_SADDR ? JQT0_CODE(JQT1_STC_BAD_ENTRY) : fan_out(true, &e, entry->saddr, e.saddr_len);
    if (status)
        *status = st;
}

namespace {
bool is_local_address(const socket__addr_t *loc, uint32_t len)
{
    JQT0_sdb_t *sdb = JQT0_SDB();
    for (uint32_t i = 0; i < sdb->protocol_count; ++i)
        if (sdb->protocols[i].address_length == len && memcmp(sdb->protocols[i].address, loc->bytes, len) == 0)
            return true;
    return false;
}
} // namespace

JVO_API void lb__lookup_range(const uuid__t *object, const uuid__t *type, const uuid__t *interface_,
                              const char *annotation, const socket__addr_t *location, uint32_t location_len,
                              int32_t *entry_handle, uint32_t max, uint32_t *num, lb__entry_t *results,
                              uint32_t *status)
{
    RAS1_ENTRY();
    uint32_t st_local, num_local;
    int32_t eh_local = 0;
    if (!status)
        status = &st_local;
    if (!num)
        num = &num_local;
    if (!entry_handle)
        entry_handle = &eh_local;
    *status = 0;
    *num = 0;
    for (uint32_t i = 0; i < max; ++i)
        results[i].saddr_len = LB_SADDR;
    char ann[LB_ANNOTATION] = {};
    if (annotation)
        strncpy(ann, annotation, LB_ANNOTATION);
    const uuid__t *o = object ? object : &uuid__nil, *t = type ? type : &uuid__nil,
                  *i = interface_ ? interface_ : &uuid__nil;
    JQTL_brokers *b = JQTL_Brokers();
    const char *pid = JQTL0_Partition();
    auto direct = [&](auto *m) {
        if (*entry_handle == -1)
            *entry_handle = 0;
        uint32_t eh = (uint32_t)*entry_handle;
        if (pid)
            m->lookup_partition(nullptr, pid, o, t, i, ann, &eh, max, num, results, status);
        else
            m->lookup(nullptr, o, t, i, ann, &eh, max, num, results, status);
        *entry_handle = (int32_t)eh;
        if (*num > 1)
            JQTL0_SortEntries(nullptr, *num, results);
    };
    if (location_len) {
        const JQTL5_mgr_t *m = b->local.load();
        if (m && is_local_address(location, location_len))
            direct(m);
        else
            *status = llb_lookup(o, t, i, ann, location, location_len, entry_handle, max, num, results);
    } else {
        if (const JQTG5_mgr_t *m = b->global.load())
            direct(m);
        else
            *status = glb_lookup(o, t, i, ann, entry_handle, max, num, results);
    }
}

JVO_API void lb__lookup_object(const uuid__t *object, int32_t *eh, uint32_t max, uint32_t *num, lb__entry_t *res,
                               uint32_t *status)
{
    lb__lookup_range(object, &uuid__nil, &uuid__nil, "", nullptr, 0, eh, max, num, res, status);
}

JVO_API void lb__lookup_type(const uuid__t *type, int32_t *eh, uint32_t max, uint32_t *num, lb__entry_t *res,
                             uint32_t *status)
{
    lb__lookup_range(&uuid__nil, type, &uuid__nil, "", nullptr, 0, eh, max, num, res, status);
}

JVO_API void lb__lookup_interface(const uuid__t *interface_, int32_t *eh, uint32_t max, uint32_t *num,
                                  lb__entry_t *res, uint32_t *status)
{
    lb__lookup_range(&uuid__nil, &uuid__nil, interface_, "", nullptr, 0, eh, max, num, res, status);
}

JVO_API void lb__lookup_annotation(const char *annotation, int32_t *eh, uint32_t max, uint32_t *num,
                                   lb__entry_t *res, uint32_t *status)
{
    RAS1_ENTRY();
    if (annotation && strnlen(annotation, LB_ANNOTATION) >= LB_ANNOTATION) {
        if (status)
            *status = JQT0_CODE(JQT1_STC_BAD_ENTRY);
        if (num)
            *num = 0;
        return;
    }
    lb__lookup_range(&uuid__nil, &uuid__nil, &uuid__nil, annotation, nullptr, 0, eh, max, num, res, status);
}

JVO_API void lb__lookup_object_local(const uuid__t *object, const socket__addr_t *location, uint32_t location_len,
                                     int32_t *eh, uint32_t max, uint32_t *num, lb__entry_t *res, uint32_t *status)
{
    RAS1_ENTRY();
    if (location_len) {
        lb__lookup_range(object, &uuid__nil, &uuid__nil, "", location, location_len, eh, max, num, res, status);
        return;
    }
    uint32_t st = 0;
    JQTC_handle_t *h = JQTL_GetBinding(nullptr, 0, &st);
    socket__addr_t a{};
    uint32_t alen = LB_SADDR;
    if (h) {
        rpc__inq_binding(h, &a, &alen, &st);
        uint32_t fs;
        rpc__free_handle(h, &fs);
    }
    if (st) {
        if (status)
            *status = st;
        return;
    }
    lb__lookup_range(object, &uuid__nil, &uuid__nil, "", &a, alen, eh, max, num, res, status);
}

JVO_API int32_t lb__use_short_timeouts(int32_t value)
{
    JQTL0_AgentSetShortTimeout(value);
    return JQTG0_AgentSetShortTimeout(value);
}

JVO_API void JQTL0_ProcessArgs(int argc, char **argv, const char *version)
{
    for (int i = 1; i < argc; ++i) {
        const char *a = argv[i];
        if (a[0] != '-')
            continue;
        if ((a[1] == 'd' || a[1] == 'D') && (a[2] == 'l' || a[2] == 'L'))
            JQT0_Debug(3);
        else if (a[1] == 'v') {
            printf("%s\n", version);
            fflush(stdout);
            exit(0);
        }
    }
}
