// Endpoints (BCB) and circuits (CCB): creation, binding and deletion of
// endpoints; creation, peer hashing and deletion of circuits; the outbound
// call with its reuse of idle client endpoints; use counting; sending; and
// the receive engine that turns data from a new peer into a new circuit.
// Transports are reached only through their transport, wait and address
// vectors.
//
// Circuit states:
//   created (use 0) --JEN1_Call/JEN1_Use--> in use --JEN1_Drop--> unused
//   any --JEN1_Abandon / transport loss--> disconnected
//   disconnected and unused --JEN1_Drop or the listen loop's close report--> freed
//
// Design notes
// - Every change to an endpoint's circuits, use counts, flags and hash is
//   made under the endpoint's owner lock: the server lock for server
//   endpoints, the transport's call lock for client endpoints. The SDB's
//   endpoint list has its own lock, taken inside, never around, an owner lock.
// - Invariant: an endpoint's in_use equals the number of its circuits whose
//   use count is not 0.
// - A BCB is deleted only after its owner lock is released.
// - No network wait under an owner lock: a call leaves it around its
//   connect and its pipe set-up (the endpoint is the caller's alone then,
//   new or taken off the idle list), and a send's wait for writability is
//   bounded by the socket wait limit.
// - Mend: a circuit queued for a server's close report is never freed by
//   JEN1_Drop; the listen loop frees it when it reports it (else the
//   server's closed list would keep a freed circuit).
// - Mend: a receive on a circuit that finds the peer gone marks the circuit
//   disconnected, so an idle client endpoint never keeps a dead connection.
#include "ep_internal.h"
#include <stdlib.h>
#include <string.h>
#include <vector>

RAS1_UNIT("JEN1", "1.1");

#define CODE(st) JEN0_Code(RAS1__scope.epb(), __LINE__, (st), 0)

namespace {

const JEN1_avt_t *avt_of(JEN0_tcb_t *tcb) { return &tcb->avt->avt; }

uint32_t prefix_of(JEN0_tcb_t *tcb) { return JEN0_SDB()->prefix[tcb->number & 0x7F]; }

// The socket address area: the common address starts at a multiple of 8
// with the protocol number just before it.
uint8_t *place_sockaddr(uint8_t *area, JEN0_tcb_t *tcb, uint32_t prefix)
{
    uint8_t *sa = area + tcb->prefix_slot - prefix;
    if (prefix == 2) {
        uint16_t proto = (uint16_t)(tcb->number & 0x7F);
        memcpy(sa, &proto, 2);
    }
    return sa;
}

void list_append(JEN0_dlist_t *l, JEN1_bcb_t *b)
{
    b->next = nullptr;
    b->prev = l->last;
    if (l->last)
        l->last->next = b;
    else
        l->first = b;
    l->last = b;
}

void list_remove(JEN0_dlist_t *l, JEN1_bcb_t *b)
{
    if (b->prev)
        b->prev->next = b->next;
    else if (l->first == b)
        l->first = b->next;
    if (b->next)
        b->next->prev = b->prev;
    else if (l->last == b)
        l->last = b->prev;
    b->next = b->prev = nullptr;
}

void idle_append(JEN0_dlist_t *l, JEN1_bcb_t *b)
{
    b->idle_next = nullptr;
    b->idle_prev = l->last;
    if (l->last)
        l->last->idle_next = b;
    else
        l->first = b;
    l->last = b;
}

void idle_remove(JEN0_dlist_t *l, JEN1_bcb_t *b)
{
    if (b->idle_prev)
        b->idle_prev->idle_next = b->idle_next;
    else
        l->first = b->idle_next;
    if (b->idle_next)
        b->idle_next->idle_prev = b->idle_prev;
    else
        l->last = b->idle_prev;
    b->idle_next = b->idle_prev = nullptr;
}

bool same_peer(const JEN1_naddr_t &a, const JEN1_naddr_t &b)
{
    return a.length == b.length && memcmp(a.address, b.address, a.length) == 0;
}

JEN1_ccb_t *find_peer(JEN1_bcb_t *bcb, uint16_t bucket, const JEN1_naddr_t &peer)
{
    for (JEN1_ccb_t *c = bcb->hash[bucket]; c; c = c->hnext)
        if (same_peer(c->peer, peer))
            return c;
    return nullptr;
}

void push_closed(JEN1_ccb_t *ccb)
{
    JEN1_server_t *s = ccb->owner->server;
    if (!s || (ccb->flags & JEN1_CCB_CLOSEQUEUED))
        return;
    ccb->flags |= JEN1_CCB_CLOSEQUEUED;
    ccb->closed_next = s->closed;
    s->closed = ccb;
}

} // namespace

uint16_t JEN1I_Bucket(JEN0_tcb_t *tcb, JEN1_caddr_t *native)
{
    if (tcb->buckets <= 1)
        return 0;
    uint16_t h = 0;
    avt_of(tcb)->options(native, JEN1_AOPT_HASH, &h);
    return (uint16_t)(h % tcb->buckets);
}

void JEN1I_SetPeerSockaddr(JEN1_ccb_t *ccb)
{
    JEN0_tcb_t *tcb = ccb->owner->tcb;
    uint32_t prefix = prefix_of(tcb);
    JEN1_caddr_t common = {avt_of(tcb)->max_common, ccb->sockaddr + prefix};
    avt_of(tcb)->to_common(&common, JEN1I_CA(&ccb->peer));
    ccb->common.length = common.length;
    ccb->common.address = ccb->sockaddr + prefix;
    ccb->sockaddr_len = common.length + prefix;
    if (prefix == 2) {
        uint16_t proto = (uint16_t)(tcb->number & 0x7F);
        memcpy(ccb->sockaddr, &proto, 2);
    }
}

uint32_t JEN1I_NewEndpoint(JEN1_bcb_t **out, uint16_t protseq)
{
    RAS1_ENTRY();
    *out = nullptr;
    JEN0_icb_t *icb = nullptr;
    JEN0_tcb_t *tcb = nullptr;
    JEN0_fcb_t *fcb = nullptr;
    JEN0_sdb_t *sdb = JEN0_SDB();
    uint32_t st = JEN1I_Resolve(protseq, &icb, &tcb, &fcb);
    if (st)
        RAS1_RETURN(st);
    st = JEN1I_OpenTransportProvider(sdb, tcb);
    if (st)
        RAS1_RETURN(st);
    JEN1_bcb_t *b = static_cast<JEN1_bcb_t *>(calloc(1, sizeof(JEN1_bcb_t) + tcb->bcb_extra));
    if (!b)
        RAS1_RETURN(CODE(JEN1_STC_NOMEMORY));
    uint8_t *area = reinterpret_cast<uint8_t *>(b + 1);
    uint32_t slot = tcb->slot_size;
    b->tcb = tcb;
    b->hash = reinterpret_cast<JEN1_ccb_t **>(area);
    area += tcb->buckets * 2 * sizeof(void *);
    b->peer.address = area;
    b->peer.length = slot;
    area += slot;
    b->local.address = area;
    b->local.length = slot;
    area += slot;
    uint8_t *endpoint_area = area;
    area += tcb->endpoint_ext;
    uint8_t *wait_area = area;
    area += tcb->wait_ext;
    uint32_t prefix = prefix_of(tcb);
    b->sockaddr = place_sockaddr(area, tcb, prefix);
    b->sockaddr_len = avt_of(tcb)->max_common + prefix;
    JEN1_th_t *th = new (b->th) JEN1_th_t(tcb->th);
    th->endpoint_area = endpoint_area;
    th->circuit_area = nullptr;
    th->kind = JEN1_TH_BCB;
    if (tcb->wvt && tcb->wvt->use && tcb->wait_ext)
        b->wait_area = wait_area;
    if (icb && icb->slot) {
        b->local.length = icb->slot->length;
        memcpy(b->local.address, icb->slot->address, icb->slot->length);
    }
    {
        bss1::guard g(sdb->eplock);
        list_append(&sdb->endpoints, b);
    }
    RAS1_DUMP(RAS1_STATE, b->local.address, b->local.length, "BCB:%p created\n", (void *)b);
    *out = b;
    RAS1_RETURN(0u);
}

uint32_t JEN1I_Bind(JEN1_bcb_t **out, uint16_t protseq, uint32_t endpoint, BSS1_lock_t *owner)
{
    RAS1_ENTRY();
    JEN1_bcb_t *b = nullptr;
    uint32_t st = JEN1I_NewEndpoint(&b, protseq);
    *out = nullptr;
    if (st)
        RAS1_RETURN(st);
    b->owner_lock = owner;
    JEN0_tcb_t *tcb = b->tcb;
    const JEN1_avt_t *avt = avt_of(tcb);
    JEN1_th_t *th = JEN1I_TH(b);
    if (endpoint || !tcb->pool) {
        avt->set_endpoint(JEN1I_CA(&b->local), endpoint);
        st = tcb->tvt->open(th, JEN1I_CA(&b->local), nullptr);
    } else {
        st = tcb->tvt->open(th, JEN1I_CA(&b->local), &tcb->pool);
    }
    if (!st) {
        uint32_t prefix = prefix_of(tcb);
        JEN1_caddr_t common = {avt->max_common, b->sockaddr + prefix};
        st = avt->to_common(&common, JEN1I_CA(&b->local));
        if (!st) {
            b->sockaddr_len = common.length + prefix;
            place_sockaddr(b->sockaddr - (tcb->prefix_slot - prefix), tcb, prefix);
        }
    }
    if (st) {
        // The open failed: nothing is open, only the record goes.
        b->flags &= ~JEN1_BCB_OPEN;
        JEN1I_DeleteEndpoint(b);
        RAS1_RETURN(st);
    }
    b->flags |= JEN1_BCB_OPEN;
    if (tcb->wvt && tcb->wvt->use) {
        st = tcb->wvt->use(b->wait_area, th->endpoint_area);
        if (st) {
            JEN1I_DeleteEndpoint(b);
            RAS1_RETURN(st);
        }
        b->flags |= JEN1_BCB_WAITATTACHED;
    }
    RAS1_DUMP(RAS1_STATE, b->sockaddr, b->sockaddr_len, "endpoint bound: %p\n", (void *)b);
    *out = b;
    RAS1_RETURN(0u);
}

uint32_t JEN1I_DeleteEndpoint(JEN1_bcb_t *b)
{
    RAS1_ENTRY();
    JEN0_tcb_t *tcb = b->tcb;
    JEN1_th_t *th = JEN1I_TH(b);
    if (b->flags & JEN1_BCB_OPEN) {
        if (tcb->tvt->shutdown)
            tcb->tvt->shutdown(th);
        if ((b->flags & JEN1_BCB_WAITATTACHED) && b->wait_area && tcb->wvt->drop)
            tcb->wvt->drop(b->wait_area);
        tcb->tvt->close(th);
    }
    JEN0_sdb_t *sdb = JEN0_SDB();
    {
        bss1::guard g(sdb->eplock);
        list_remove(&sdb->endpoints, b);
    }
    RAS1_PRINTF(RAS1_STATE, "deleted BCB:%p\n", (void *)b);
    free(b);
    return 0;
}

uint32_t JEN1I_NewCircuit(JEN1_ccb_t **out, JEN1_bcb_t *b)
{
    RAS1_ENTRY();
    JEN0_tcb_t *tcb = b->tcb;
    *out = nullptr;
    JEN1_ccb_t *c = static_cast<JEN1_ccb_t *>(calloc(1, sizeof(JEN1_ccb_t) + tcb->ccb_extra));
    if (!c)
        RAS1_RETURN(CODE(JEN1_STC_NOMEMORY));
    uint8_t *area = reinterpret_cast<uint8_t *>(c + 1);
    c->flags = JEN1_CCB_NOTHASHED;
    c->owner = c->owner2 = b;
    JEN1_th_t *th = new (c->th) JEN1_th_t(*JEN1I_TH(b));
    th->kind = JEN1_TH_CCB;
    th->circuit_area = tcb->circuit_ext ? area : nullptr;
    area += tcb->circuit_ext;
    c->peer.address = area;
    c->peer.length = tcb->slot_size;
    area += tcb->slot_size;
    uint32_t prefix = prefix_of(tcb);
    c->sockaddr = place_sockaddr(area, tcb, prefix);
    c->common.length = avt_of(tcb)->max_common;
    c->common.address = c->sockaddr + prefix;
    c->sockaddr_len = c->common.length + prefix;
    c->bucket = (uint16_t)tcb->buckets;
    c->prev = b->last;
    if (b->last)
        b->last->next = c;
    else
        b->first = c;
    b->last = c;
    RAS1_PRINTF(RAS1_STATE, "CCB:%p, owner BCB:%p\n", (void *)c, (void *)b);
    *out = c;
    RAS1_RETURN(0u);
}

void JEN1I_RemoveCCB(JEN1_ccb_t *c)
{
    JEN1_bcb_t *b = c->owner;
    if (c->bucket >= b->tcb->buckets)
        return;
    if (c->hprev)
        c->hprev->hnext = c->hnext;
    else
        b->hash[c->bucket] = c->hnext;
    if (c->hnext)
        c->hnext->hprev = c->hprev;
    c->hnext = c->hprev = nullptr;
    c->bucket = (uint16_t)b->tcb->buckets;
}

void JEN1I_EnrollCCB(JEN1_ccb_t *c)
{
    RAS1_ENTRY();
    JEN1_bcb_t *b = c->owner;
    uint16_t bucket = JEN1I_Bucket(b->tcb, JEN1I_CA(&c->peer));
    if (c->flags & JEN1_CCB_NOTHASHED) {
        c->flags &= ~JEN1_CCB_NOTHASHED;
        RAS1_DUMP(RAS1_STATE, c->peer.address, c->peer.length, "Circuit index 0x%04X (0x%04x) assigned\n", bucket,
                  c->bucket);
    }
    if (c->bucket == bucket)
        return;
    JEN1I_RemoveCCB(c);
    c->hprev = nullptr;
    c->hnext = b->hash[bucket];
    if (c->hnext)
        c->hnext->hprev = c;
    b->hash[bucket] = c;
    c->bucket = bucket;
}

uint32_t JEN1I_DeleteCircuit(JEN1_ccb_t *c)
{
    RAS1_ENTRY();
    if (c->use) {
        c->flags |= JEN1_CCB_DELETEUNUSED;
        return 0;
    }
    JEN1_bcb_t *b = c->owner;
    if (c->prev)
        c->prev->next = c->next;
    else
        b->first = c->next;
    if (c->next)
        c->next->prev = c->prev;
    else
        b->last = c->prev;
    JEN1I_RemoveCCB(c);
    RAS1_PRINTF(RAS1_STATE, "deleted CCB:%p, owner BCB:%p\n", (void *)c, (void *)b);
    free(c);
    return 0;
}

void JEN1I_LoseCircuit(JEN1_ccb_t *c)
{
    if (c->flags & JEN1_CCB_DISCONNECTED)
        return;
    c->flags |= JEN1_CCB_DISCONNECTED;
    JEN1_bcb_t *b = c->owner;
    if (b->server && b->listen_index) {
        if (!(b->tcb->tvt->flags & JEN1_TVT_MANYCIRCUITS))
            JEN1I_EndListen(b->server, b);
        push_closed(c);
    }
}

namespace {

// The owner lock is left while a call waits on the network (a connect, a
// pipe set-up): one hanging peer must not hold every other call. The
// endpoint is the caller's alone meanwhile (new, or taken off the idle list).
struct unlocked {
    BSS1_lock_t *lock;
    explicit unlocked(BSS1_lock_t *l) : lock(l) { BSS1_ReleaseLock(lock); }
    ~unlocked() { BSS1_GetLock(lock); }
    unlocked(const unlocked &) = delete;
    unlocked &operator=(const unlocked &) = delete;
};

} // namespace

uint32_t JEN1I_Call(JEN1_bcb_t **bcbp, JEN1_ccb_t **ccbp, JEN1_iaddr_t *ia, BSS1_lock_t *owner)
{
    RAS1_ENTRY();
    JEN1_bcb_t *b = *bcbp;
    JEN1_ccb_t *c = *ccbp;
    JEN0_tcb_t *tcb = ia->tcb;
    uint32_t st;
    if (!b) {
        st = JEN1I_Bind(&b, tcb->number, 0, owner);
        if (st)
            RAS1_RETURN(st);
        b->peer.length = ia->native.length;
        memcpy(b->peer.address, ia->native.address, ia->native.length);
        st = JEN1I_NewCircuit(&c, b);
        if (st) {
            JEN1I_DeleteEndpoint(b);
            RAS1_RETURN(st);
        }
        if (tcb->tvt->connect) {
            {
                unlocked u(owner);
                st = tcb->tvt->connect(JEN1I_TH(c), &ia->native);
            }
            if (st) {
                if (RAS1_ON(RAS1_DETAIL))
                    CODE(st);
                JEN1I_DeleteCircuit(c);
                JEN1I_DeleteEndpoint(b);
                RAS1_RETURN(st);
            }
        }
    } else if (!c) {
        st = JEN1I_NewCircuit(&c, b);
        if (st) {
            JEN1I_DeleteEndpoint(b);
            *bcbp = nullptr;
            RAS1_RETURN(st);
        }
    }
    b->flags |= JEN1_BCB_OUTBOUND;
    c->sockaddr_len = ia->common.length + ia->prefix;
    c->peer.length = ia->native.length;
    memcpy(c->peer.address, ia->native.address, ia->native.length);
    memcpy(c->sockaddr + prefix_of(tcb), ia->common.address, ia->common.length);
    c->common.length = ia->common.length;
    if (tcb->tvt->setup) {
        {
            unlocked u(owner);
            st = tcb->tvt->setup(JEN1I_TH(c), JEN1I_CTH(c), &ia->native);
        }
        if (st) {
            JEN1I_DeleteCircuit(c);
            JEN1I_DeleteEndpoint(b);
            *bcbp = nullptr;
            *ccbp = nullptr;
            RAS1_RETURN(st);
        }
    }
    JEN1I_EnrollCCB(c);
    if (RAS1_ON(RAS1_STATE) && RAS1_ON(RAS1_DETAIL))
        RAS1_Printf(RAS1__scope.epb(), __LINE__, "call ready, bcb=%p, ccb=%p\n", (void *)b, (void *)c);
    *bcbp = b;
    *ccbp = c;
    RAS1_RETURN(0u);
}

JVO_API uint32_t JEN1_Call(JEN1_ccb_t **out, const void *address, uint32_t length, uint32_t config)
{
    RAS1_ENTRY();
    *out = nullptr;
    // Through the PAB, so that a process's first call runs the setup binding
    // before its address is resolved against the registered transports.
    JEN0_sdb_t *sdb = JEN0_SDB();
    JEN1_iaddr_t ia;
    uint32_t st = JEN1I_Internalize(&ia, address, length, JEN1_INT_USABLE);
    if (st)
        RAS1_RETURN(st);
    JEN0_tcb_t *tcb = ia.tcb;
    uint16_t bucket = JEN1I_Bucket(tcb, &ia.native);
    JEN0_dlist_t *idle = &sdb->idle[tcb->ordinal];
    std::vector<JEN1_bcb_t *> dead;
    struct discard {
        std::vector<JEN1_bcb_t *> &list;
        // After the call lock is left: endpoints are deleted unlocked.
        ~discard()
        {
            for (JEN1_bcb_t *x : list)
                JEN1I_DeleteEndpoint(x);
        }
    } d{dead};
    bss1::guard g(tcb->call_lock);
    JEN1_bcb_t *b = nullptr;
    JEN1_ccb_t *c = nullptr;
    if (tcb->tvt->connect) {
        JEN1_naddr_t peer = {ia.native.length, ia.native.address};
        for (JEN1_bcb_t *x = idle->last; x;) {
            JEN1_bcb_t *prev = x->idle_prev;
            c = find_peer(x, bucket, peer);
            if (c && tcb->tvt->alive && tcb->tvt->alive(JEN1I_TH(c)) != 0) {
                // The peer closed the idle connection: never reuse it.
                RAS1_PRINTF(RAS1_STATE, "BCB:%p idle connection lost, discarded\n", (void *)x);
                idle_remove(idle, x);
                while (x->first)
                    JEN1I_DeleteCircuit(x->first);
                dead.push_back(x);
                c = nullptr;
            } else if (c) {
                b = x;
                idle_remove(idle, b);
                break;
            }
            x = prev;
        }
    } else if (idle->first) {
        b = idle->first;
        idle_remove(idle, b);
        c = b->first;
        if (c)
            c->flags |= JEN1_CCB_NOTHASHED;
    }
    st = JEN1I_Call(&b, &c, &ia, &tcb->call_lock);
    if (st)
        RAS1_RETURN(st);
    if (c->use++ == 0)
        b->in_use++;
    if (config >= 1 && config <= sdb->config_count)
        b->config = sdb->config[config].base + (size_t)tcb->ordinal * sdb->config[config].length;
    *out = c;
    RAS1_RETURN(0u);
}

JVO_API uint32_t JEN1_Use(JEN1_ccb_t *c)
{
    RAS1_ENTRY();
    bss1::guard g(*c->owner->owner_lock);
    if (RAS1_ON(RAS1_STATE) && RAS1_ON(RAS1_DETAIL))
        RAS1_Printf(RAS1__scope.epb(), __LINE__, "CCB:%p use count before increment is %u\n", (void *)c, c->use);
    if (c->use++ == 0)
        c->owner->in_use++;
    return 0;
}

JVO_API uint32_t JEN1_Drop(JEN1_ccb_t *c)
{
    RAS1_ENTRY();
    JEN1_bcb_t *b = c->owner;
    bool delete_owner = false;
    {
        bss1::guard g(*b->owner_lock);
        if (RAS1_ON(RAS1_STATE) && RAS1_ON(RAS1_DETAIL))
            RAS1_Printf(RAS1__scope.epb(), __LINE__, "CCB:%p ccbUse=%u, bcbUse=%u, flags=0x%X\n", (void *)c, c->use,
                        b->in_use, c->flags);
        if (c->use == 0)
            RAS1_RETURN(JEN1_STC_HANDLENOTINUSE);
        if (--c->use > 0)
            RAS1_RETURN(0u);
        b->in_use--;
        if (c->flags & (JEN1_CCB_DISCONNECTED | JEN1_CCB_DELETEUNUSED)) {
            // A circuit the listen loop is still to report stays for it.
            if (!(c->flags & JEN1_CCB_CLOSEQUEUED)) {
                JEN1I_DeleteCircuit(c);
                delete_owner = JEN1I_Disposable(b);
            }
        } else if (b->in_use == 0 && !b->server) {
            JEN1_ccb_t *x = b->first ? b->first->next : nullptr;
            while (x) {
                JEN1_ccb_t *n = x->next;
                RAS1_PRINTF(RAS1_STATE, "BCB: deleted excess CCB %p\n", (void *)x);
                JEN1I_DeleteCircuit(x);
                x = n;
            }
            idle_append(&JEN0_SDB()->idle[b->tcb->ordinal], b);
            if (RAS1_ON(RAS1_STATE) && RAS1_ON(RAS1_DETAIL))
                RAS1_Printf(RAS1__scope.epb(), __LINE__, "BCB:%p reusable\n", (void *)b);
        }
    }
    if (delete_owner)
        JEN1I_DeleteEndpoint(b);
    RAS1_RETURN(0u);
}

JVO_API uint32_t JEN1_Abandon(JEN1_ccb_t *c)
{
    RAS1_ENTRY();
    JEN1_bcb_t *b = c->owner;
    bss1::guard g(*b->owner_lock);
    if (c->flags & JEN1_CCB_DISCONNECTED)
        return 0;
    c->flags |= JEN1_CCB_DISCONNECTED | JEN1_CCB_DELETEUNUSED;
    if (b->server) {
        if (b->listen_index && !(b->tcb->tvt->flags & JEN1_TVT_MANYCIRCUITS))
            JEN1I_EndListen(b->server, b);
        push_closed(c);
    }
    return 0;
}

JVO_API uint32_t JEN1_SendStream(JEN1_ccb_t *c, const void *data, uint32_t length, uint32_t *sent)
{
    RAS1_ENTRY();
    JEN1_bcb_t *b = c->owner;
    JEN0_tcb_t *tcb = b->tcb;
    uint32_t dummy;
    if (!sent)
        sent = &dummy;
    *sent = 0;
    if (!tcb->tvt->send)
        RAS1_RETURN(CODE(JEN1_STC_INTERNALERROR));
    if (c->flags & JEN1_CCB_DISCONNECTED)
        RAS1_RETURN(RAS1_ON(RAS1_STATE) ? CODE(JEN1_STC_DISCONNECTED) : JEN1_STC_DISCONNECTED);
    uint32_t count = length;
    uint32_t st = tcb->tvt->send(JEN1I_TH(c), JEN1I_CTH(c), data, &count, JEN1I_CA(&c->peer));
    if (st == 0) {
        *sent = count;
    } else if (st == JEN1_STC_NOTREADY) {
        b->readiness &= ~2u;
        if (b->server && b->listen_index) {
            bss1::guard g(*b->owner_lock);
            if (b->listen_index) {
                b->server->listen[b->listen_index - 1].mask |= 2;
                JEN1I_WakeUp(&b->server->wake, JEN1_STC_NOTREADY);
            }
        }
        if (b->wait_area && tcb->wvt->reset)
            tcb->wvt->reset(b->wait_area, 2);
    } else if (st == JEN1_STC_DISCONNECTED) {
        bss1::guard g(*b->owner_lock);
        JEN1I_LoseCircuit(c);
    }
    RAS1_RETURN(st);
}

JVO_API uint32_t JEN1_Send(JEN1_ccb_t *c, const void *data, uint32_t length)
{
    RAS1_ENTRY();
    const uint8_t *p = static_cast<const uint8_t *>(data);
    uint32_t done = 0;
    do {
        uint32_t sent = 0;
        uint32_t st = JEN1_SendStream(c, p + done, length - done, &sent);
        if (st == JEN1_STC_NOTREADY) {
            if (done == 0)
                RAS1_RETURN(st);
            // A peer that stops reading must not hold the sender for ever
            // (a server's listen loop would go deaf to everyone): the wait
            // is bounded by the socket wait limit, and a stream cut short is
            // of no use, so the circuit goes.
            uint32_t limit = JEN0_SDB()->send_limit;
            uint32_t seconds = limit == 0 ? 180 : limit == 0xFFFFFFFFu ? 0 : limit;
            st = JEN1_Wait(c, 2, seconds);
            if (st == JEN1_STC_NOTREADY) {
                RAS1_PRINTF(RAS1_ERROR, "CCB:%p peer not reading for %u s: %u of %u bytes sent\n", (void *)c, seconds,
                            done, length);
                {
                    bss1::guard g(*c->owner->owner_lock);
                    JEN1I_LoseCircuit(c);
                }
                RAS1_RETURN(RAS1_ON(RAS1_STATE) ? CODE(JEN1_STC_DISCONNECTED) : JEN1_STC_DISCONNECTED);
            }
            if (st)
                RAS1_RETURN(st);
            continue;
        }
        if (st)
            RAS1_RETURN(st);
        done += sent;
    } while (done < length);
    RAS1_RETURN(0u);
}

uint32_t JEN1I_Receive(JEN1_bcb_t *b, JEN1_ccb_t **ccbp, void *buffer, uint32_t *length)
{
    RAS1_ENTRY();
    JEN0_tcb_t *tcb = b->tcb;
    uint32_t cap = *length;
    *length = 0;
    if (!tcb->tvt->receive)
        RAS1_RETURN(CODE(JEN1_STC_INTERNALERROR));
    JEN1_ccb_t *c = *ccbp;
    for (;;) {
        if (c && (c->flags & JEN1_CCB_DISCONNECTED))
            RAS1_RETURN(RAS1_ON(RAS1_STATE) ? CODE(JEN1_STC_DISCONNECTED) : JEN1_STC_DISCONNECTED);
        JEN1_cth_t none = {{nullptr, nullptr}};
        JEN1_cth_t *cth = c ? JEN1I_CTH(c) : &none;
        JEN1_th_t *th = c ? JEN1I_TH(c) : JEN1I_TH(b);
        if (tcb->tvt->flags & JEN1_TVT_RESETSENDERLEN)
            b->peer.length = tcb->slot_size;
        uint32_t n = cap;
        uint32_t st = tcb->tvt->receive(th, cth, buffer, &n, JEN1I_CA(&b->peer));
        if (st == JEN1_STC_NOTREADY) {
            b->readiness &= ~1u;
            if (b->wait_area && tcb->wvt->reset)
                tcb->wvt->reset(b->wait_area, 1);
            RAS1_RETURN(st);
        }
        if (b->peer.length == 0)
            RAS1_RETURN(CODE(JEN1_STC_INTERNALERROR));
        if (c) {
            if (!same_peer(b->peer, c->peer))
                continue;   // another sender's data never reaches this circuit
            if (st == JEN1_STC_DISCONNECTED)
                JEN1I_LoseCircuit(c);
            *length = st ? 0 : n;
            RAS1_RETURN(st);
        }
        uint16_t bucket = JEN1I_Bucket(tcb, JEN1I_CA(&b->peer));
        JEN1_ccb_t *found = find_peer(b, bucket, b->peer);
        if (st) {
            if (found)
                JEN1I_LoseCircuit(found);
            *ccbp = found;
            RAS1_RETURN(st);
        }
        if (!found) {
            uint32_t rc = JEN1I_NewCircuit(&found, b);
            if (rc)
                RAS1_RETURN(rc);
            found->peer.length = b->peer.length;
            memcpy(found->peer.address, b->peer.address, b->peer.length);
            JEN1I_EnrollCCB(found);
            JEN1I_SetPeerSockaddr(found);
        }
        if (RAS1_ON(RAS1_DETAIL) && RAS1_ON(RAS1_INPUT)) {
            RAS1_Dump(RAS1__scope.epb(), __LINE__, found->common.address, found->common.length, "Circuit address ...\n");
            RAS1_Dump(RAS1__scope.epb(), __LINE__, b->peer.address, b->peer.length, "Inbound address ...\n");
            RAS1_Dump(RAS1__scope.epb(), __LINE__, buffer, n, "Inbound packet ...\n");
        }
        if (cth->word[0])
            *JEN1I_CTH(found) = *cth;
        *ccbp = found;
        *length = n;
        RAS1_RETURN(0u);
    }
}

JVO_API uint32_t JEN1_Receive(JEN1_bcb_t *b, JEN1_ccb_t **ccbp, void *buffer, uint32_t *length)
{
    bss1::guard g(*b->owner_lock);
    JEN1_ccb_t *c = nullptr;
    uint32_t st = JEN1I_Receive(b, &c, buffer, length);
    if (!st && ccbp)
        *ccbp = c;
    return st;
}

JVO_API uint32_t JEN1_ReceiveOn(JEN1_ccb_t *c, void *buffer, uint32_t *length)
{
    RAS1_ENTRY();
    if (!c)
        RAS1_RETURN(CODE(JEN1_STC_BADCIRCUITHANDLE));
    if (c->flags & JEN1_CCB_DISCONNECTED) {
        *length = 0;
        RAS1_RETURN(RAS1_ON(RAS1_STATE) ? CODE(JEN1_STC_DISCONNECTED) : JEN1_STC_DISCONNECTED);
    }
    bss1::guard g(*c->owner->owner_lock);
    RAS1_RETURN(JEN1I_Receive(c->owner, &c, buffer, length));
}
