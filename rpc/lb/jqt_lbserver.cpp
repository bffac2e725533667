// The in-process brokers: the manager vectors of the local and the global
// broker over one database each, and JQTL1_CreateBrokers, which opens
// their endpoints and registers their interfaces with this process's server.
//
// Updates from the network are checked against the caller: the local
// broker accepts inserts and deletes only from this host (a remote host
// could otherwise replace a server's registration with its own address;
// JQT_LLBREMOTEUPDATE=Y widens this for sites that register remotely), and
// the global broker accepts a delete only from the host the entry names.
// Calls made by the process itself (no call handle) are always accepted.
#include "jqt_lb0.h"
#include "bss1fmt.h"
#include <string.h>

RAS1_UNIT("NCS", "1.0");

JQTL_brokers *JQTL_Brokers()
{
    static JQTL_brokers *b = new JQTL_brokers();
    return b;
}

namespace {

const char NO_PARTITION[LB_PID] = {};

bool same_host(const socket__addr_t *a, uint32_t alen, const uint8_t *b, uint32_t blen)
{
    if (blen > LB_SADDR)
        return false;
    socket__addr_t x{};
    memcpy(x.bytes, b, blen);
    return socket__equal(a, alen, &x, blen, SOCKET_EQ_NETADDR) != 0;
}

bool remote_updates_allowed()
{
    static const bool allowed = [] {
        const char *v = BSS1_GetEnv("JQT_LLBREMOTEUPDATE", "N");
        return v && (v[0] == 'Y' || v[0] == 'y');
    }();
    return allowed;
}

uint32_t local_update_allowed(void *h)
{
    RAS1_ENTRY();
    if (!h || remote_updates_allowed())
        return 0;
    socket__addr_t a{};
    uint32_t alen = sizeof a;
    JQTS0_GetCallersAddr(h, &a, &alen);
    if (JQTL0_IsLocalHost(&a, alen))
        return 0;
    RAS1_PRINTF(RAS1_ERROR, "update from another host refused\n");
    return JQT0_CODE(JQT1_STC_UPDATE_FAILED);
}

uint32_t global_delete_allowed(void *h, const lb__entry_t *e)
{
    RAS1_ENTRY();
    if (!h)
        return 0;
    socket__addr_t a{};
    uint32_t alen = sizeof a;
    JQTS0_GetCallersAddr(h, &a, &alen);
    if (same_host(&a, alen, e->saddr, e->saddr_len))
        return 0;
    RAS1_PRINTF(RAS1_ERROR, "delete of another host's entry refused\n");
    return JQT0_CODE(JQT1_STC_UPDATE_FAILED);
}

JQTD_db_t *ldb() { return JQTL_Brokers()->local_db; }
JQTD_db_t *gdb() { return JQTL_Brokers()->global_db; }

void common_query(const char *, uint32_t *result, lb__info_t *info)
{
    *result = 0;
    memset(info, 0, sizeof *info);
    JQT0_sdb_t *sdb = JQT0_SDB();
    const char *driver = "";
    if (sdb->build && sdb->build->values >= 18 && sdb->build->value[17])
        driver = sdb->build->value[17];
    strncpy(info->driver, driver, LB_DRIVER);
    info->env = LB_ENV_CODE;
}

uint32_t lookup_room(void *h, JQTD_db_t *db, const uuid__t *o, const uuid__t *t, const uuid__t *i, const char *a,
                     uint32_t *eh, uint32_t max, uint32_t *num, lb__entry_t *res, const char *pid)
{
    int32_t handle = (int32_t)*eh;
    uint32_t st = JQTD0_Lookup(h, db, o, t, i, a, &handle, max, num, res, pid);
    *eh = (uint32_t)handle;
    return st;
}

// Local broker.
void LocalInsert(void *h, lb__entry_t *e, uint32_t *st)
{
    if (!(*st = local_update_allowed(h)))
        *st = JQTD0_Insert(h, ldb(), e, NO_PARTITION);
}
void LocalDelete(void *h, lb__entry_t *e, uint32_t *st)
{
    if (!(*st = local_update_allowed(h)))
        *st = JQTD0_Delete(h, ldb(), e, NO_PARTITION);
}
void LocalLookup(void *h, const uuid__t *o, const uuid__t *t, const uuid__t *i, const char *a, uint32_t *eh,
                 uint32_t max, uint32_t *num, lb__entry_t *res, uint32_t *st)
{
    *st = lookup_room(h, ldb(), o, t, i, a, eh, max, num, res, NO_PARTITION);
}
void LocalQuery(void *, const char *p, uint32_t *result, lb__info_t *info, uint32_t *st)
{
    common_query(p, result, info);
    *st = 0;
}
void LocalInsertPartition(void *h, const char *p, lb__entry_t *e, uint32_t *st)
{
    if (!(*st = local_update_allowed(h)))
        *st = JQTD0_Insert(nullptr, ldb(), e, p);
}
void LocalDeletePartition(void *h, const char *p, lb__entry_t *e, uint32_t *st)
{
    if (!(*st = local_update_allowed(h)))
        *st = JQTD0_Delete(nullptr, ldb(), e, p);
}
void LocalLookupPartition(void *, const char *p, const uuid__t *o, const uuid__t *t, const uuid__t *i, const char *a,
                          uint32_t *eh, uint32_t max, uint32_t *num, lb__entry_t *res, uint32_t *st)
{
    *st = lookup_room(nullptr, ldb(), o, t, i, a, eh, max, num, res, p);
}

// Global broker.
void GlobalInsert(void *h, lb__entry_t *e, uint32_t *st) { *st = JQTD0_Insert(h, gdb(), e, NO_PARTITION); }
void GlobalDelete(void *h, lb__entry_t *e, uint32_t *st)
{
    if (!(*st = global_delete_allowed(h, e)))
        *st = JQTD0_Delete(h, gdb(), e, NO_PARTITION);
}
void GlobalLookup(void *h, const uuid__t *o, const uuid__t *t, const uuid__t *i, const char *a, uint32_t *eh,
                  uint32_t max, uint32_t *num, lb__entry_t *res, uint32_t *st)
{
    *st = lookup_room(h, gdb(), o, t, i, a, eh, max, num, res, NO_PARTITION);
}
void GlobalFindServer(void *) {}
void GlobalInsertPartition(void *, const char *p, lb__entry_t *e, uint32_t *st)
{
    *st = JQTD0_Insert(nullptr, gdb(), e, p);
}
void GlobalDeletePartition(void *h, const char *p, lb__entry_t *e, uint32_t *st)
{
    if (!(*st = global_delete_allowed(h, e)))
        *st = JQTD0_Delete(nullptr, gdb(), e, p);
}
void GlobalLookupPartition(void *, const char *p, const uuid__t *o, const uuid__t *t, const uuid__t *i, const char *a,
                           uint32_t *eh, uint32_t max, uint32_t *num, lb__entry_t *res, uint32_t *st)
{
    *st = lookup_room(nullptr, gdb(), o, t, i, a, eh, max, num, res, p);
}

const JQTL5_mgr_t local_epv = {LocalInsert, LocalDelete, LocalLookup, LocalQuery,
                               LocalInsertPartition, LocalDeletePartition, LocalLookupPartition};
const JQTG5_mgr_t global_epv = {GlobalInsert, GlobalDelete, GlobalLookup, GlobalFindServer, LocalQuery,
                                GlobalInsertPartition, GlobalDeletePartition, GlobalLookupPartition};

void collect(const socket__addr_t &a, uint32_t len, uint32_t room, uint32_t *count, uint32_t *lengths,
             socket__addr_t *addresses)
{
    if (!count)
        return;
    for (uint32_t i = 0; i < *count; ++i)
        if (lengths[i] == len && memcmp(addresses[i].bytes, a.bytes, len) == 0)
            return;
    if (*count < room) {
        lengths[*count] = len;
        addresses[*count] = a;
        ++*count;
    }
}

} // namespace

JVO_API const JQTL5_mgr_t *JQTL1_LocalManagers(void) { return JQTL_Brokers()->local.load(); }
JVO_API const JQTG5_mgr_t *JQTL1_GlobalManagers(void) { return JQTL_Brokers()->global.load(); }

JVO_API uint8_t JQTL0_IsLocalHost(const socket__addr_t *addr, uint32_t length)
{
    JQT0_sdb_t *sdb = JQT0_SDB();
    for (uint32_t i = 0; i < sdb->protocol_count; ++i) {
        socket__addr_t p{};
        memcpy(p.bytes, sdb->protocols[i].address, sdb->protocols[i].address_length);
        if (socket__equal(addr, length, &p, sdb->protocols[i].address_length, SOCKET_EQ_NETADDR))
            return 1;
    }
    // The loopback address of the caller's family is this host too.
    uint16_t family;
    memcpy(&family, addr->bytes, 2);
    for (const char *lo : {"127.0.0.1", "::1"}) {
        socket__addr_t l{};
        uint32_t llen = sizeof l, st = 0;
        socket__from_name(family, lo, (uint32_t)strlen(lo), 0, &l, &llen, &st);
        if (!st && socket__equal(addr, length, &l, llen, SOCKET_EQ_NETADDR))
            return 1;
    }
    return 0;
}

JVO_API uint32_t JQTL1_CreateBrokers(uint32_t flags, uint32_t *count, uint32_t *lengths, socket__addr_t *addresses)
{
    RAS1_ENTRY();
    JQTL_brokers *b = JQTL_Brokers();
    bss1::guard g(b->lock);
    bool give = count && lengths && addresses;
    uint32_t room = give ? *count : 0;
    if (give)
        *count = 0;
    else
        count = nullptr;
    uint16_t families[128];
    uint32_t nf = 128, st = 0;
    socket__valid_families(&nf, families, &st);
    if (st)
        return st;
    if (!nf)
        return JQT0_CODE(JQT1_STC_INTERNAL_ERROR);
    if (flags & JQTL1_LOCAL) {
        for (uint32_t f = 0; f < nf; ++f) {
            JQTL_server *r = nullptr;
            if ((st = JQTL0_LocalBinding(families[f], &r)) != 0)
                return st;
            socket__addr_t a = r->addr;
            uint32_t alen = r->addr_len;
            // The record keeps the family number; the endpoint wants the
            // transport's own protocol word back.
            const JQT0_protocol_t *p = JQTL0_FirstLocal(families[f]);
            if (p)
                memcpy(a.bytes, p->address, 2);
            rpc__use_family_wk(families[f], nullptr, &a, &alen, &st);
            if (st)
                return st;
            collect(a, alen, room, count, lengths, addresses);
        }
        if (!b->local.load()) {
            if ((st = JQTD0_Init(&b->local_db, BSS1_GetEnv("JQT0_FILELLBDATABASE", "llbdbase.dat"))) != 0)
                return st;
            b->local.store(&local_epv);
        }
        rpc__register_mgr(&uuid__nil, &JQTIL5__if_spec, jqtil5s_stubs(), &local_epv, &st);
        if (st)
            return st;
    }
    if (flags & JQTL1_GLOBAL) {
        uuid__t object, type;
        JQTG0_ExtractUUID(&object, &type);
        for (uint32_t f = 0; f < nf; ++f) {
            socket__addr_t a{};
            uint32_t alen = sizeof a;
            rpc__use_family(families[f], &a, &alen, &st);
            if (st)
                return st;
            lb__register(&object, &type, &JQTIG5__if_spec.id, LB_LOCAL_ONLY, "non-replicated GLB", &a, alen, nullptr,
                         &st);
            if (st)
                return st;
            collect(a, alen, room, count, lengths, addresses);
        }
        if (!b->global.load()) {
            if ((st = JQTD0_Init(&b->global_db, BSS1_GetEnv("JQT0_FILEGLBDATABASE", "glbdbase.dat"))) != 0)
                return st;
            b->global.store(&global_epv);
        }
        rpc__register_mgr(&uuid__nil, &JQTIG5__if_spec, jqtig5s_stubs(), &global_epv, &st);
        if (st)
            return st;
    }
    return 0;
}
