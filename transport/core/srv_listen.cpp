// Transport servers and the listen loop. A server serves any number of
// endpoints from one thread: its caller binds listening endpoints
// (JEN1_ServerBind), may add outbound circuits (JEN1_ServerCall), and calls
// JEN1_ServerListen in a loop. One listen call waits over every endpoint at
// once, accepts connections, receives datagrams and stream data straight
// into reserved pool buffers, notices writability and lost circuits, and
// returns all that as an array of listen events.
//
// Endpoint path through a server:
//   bind / call / accept --> new-endpoint list --next pass (JEN1I_Invite)-->
//   listen table --loss, abandon or JEN1I_EndListen--> out of the table
//   --close report--> deleted with its last circuit (accepted endpoints)
//
// Design notes
// - The server lock is the owner lock of every endpoint of the server; the
//   listen loop holds it except while it waits. Bind, call and cancel take
//   it, queue their work and wake the loop through the wake-up block.
// - The listen table is turned into a wait while the lock is still held,
//   so other threads' changes never race with the wait's preparation.
// - A listening endpoint bound by JEN1_ServerBind is never deleted with its
//   last circuit (a UDP endpoint keeps listening after one of its peers is
//   abandoned); only JEN1_ServerDelete removes it.
// - Mend: a closed circuit that an event of the same listen call names is
//   reported (and freed) by the next call only.
// - Mend: stream endpoints give one unit of data per pass, so the data of a
//   peer that half-closes right after its request is answered before the
//   end of stream marks the circuit lost.
#include "ep_internal.h"
#include <stdlib.h>
#include <string.h>
#include <set>
#include <unistd.h>

RAS1_UNIT("JEN1", "1.1");

#define CODE(st) JEN0_Code(RAS1__scope.epb(), __LINE__, (st), 0)

namespace {

JEN1_evnode_t *take_node(JEN1_server_t *s)
{
    JEN1_evnode_t *n = s->free_nodes;
    if (n) {
        s->free_nodes = n->next;
        return n;
    }
    return static_cast<JEN1_evnode_t *>(calloc(1, sizeof *n));
}

void give_node(JEN1_server_t *s, JEN1_evnode_t *n)
{
    n->next = s->free_nodes;
    s->free_nodes = n;
}

void queue_event(JEN1_server_t *s, JEN1_evnode_t *n, JEN1_bcb_t *b, JEN1_ccb_t *c, uint32_t code)
{
    n->bcb = b;
    n->ccb = c;
    n->code = code;
    n->next = s->pending;
    s->pending = n;
}

void push_new(JEN1_server_t *s, JEN1_bcb_t *b)
{
    b->flags |= JEN1_BCB_NEWLIST;
    b->new_next = s->new_endpoints;
    s->new_endpoints = b;
}

void *config_block(JEN1_server_t *s, JEN1_bcb_t *b)
{
    JEN0_sdb_t *sdb = JEN0_SDB();
    if (!s->config || s->config > sdb->config_count)
        return nullptr;
    return sdb->config[s->config].base + (size_t)b->tcb->ordinal * sdb->config[s->config].length;
}

// 0 when recorded or suppressed; not 0 when the array cannot grow.
int deliver_event(JEN1_server_t *s, uint32_t code, JEN1_bcb_t *b, JEN1_ccb_t *c, void *data)
{
    RAS1_ENTRY_NAMED("deliver_event");
    if (code & s->suppressed)
        return 0;
    if (s->event_count == s->event_cap) {
        uint32_t cap = s->event_cap + 256;
        JEN1_event_t *e = static_cast<JEN1_event_t *>(calloc(cap, sizeof(JEN1_event_t)));
        if (!e)
            return 1;
        if (s->events)
            memcpy(e, s->events, s->event_count * sizeof(JEN1_event_t));
        RAS1_PRINTF(RAS1_STATE, "Listen list: events(%lu) old(%lu, %p), new(%lu, %p)\n",
                    (unsigned long)s->event_count, (unsigned long)s->event_cap, (void *)s->events,
                    (unsigned long)cap, (void *)e);
        free(s->events);
        s->events = e;
        s->event_cap = cap;
    }
    JEN1_event_t &ev = s->events[s->event_count++];
    ev = JEN1_event_t{data, b ? b->user : 0, c, code, {0, 0}};
    if (RAS1_ON(RAS1_STATE) && RAS1_ON(RAS1_DETAIL))
        RAS1_Dump(RAS1__scope.epb(), __LINE__, &ev, sizeof ev, "event delivery\n");
    return 0;
}

void delete_with_circuits(JEN1_bcb_t *b)
{
    while (b->first) {
        JEN1_ccb_t *c = b->first;
        c->use = 0;
        JEN1I_DeleteCircuit(c);
    }
    JEN1I_DeleteEndpoint(b);
}

// Accepts pending connections on a listening endpoint while buffers remain.
void accept_all(JEN1_server_t *s, JEN1_bcb_t *b, uint32_t &used, uint32_t reserved, bool &stop)
{
    JEN0_tcb_t *tcb = b->tcb;
    auto accept = reinterpret_cast<JEN1_accept_t>(b->accept);
    while (used < reserved) {
        JEN1_bcb_t *nb = b;
        if (!tcb->circuit_ext) {
            if (JEN1I_NewEndpoint(&nb, tcb->number))
                return;
            memcpy(nb->sockaddr, b->sockaddr, b->sockaddr_len);
            nb->sockaddr_len = b->sockaddr_len;
            nb->server = s;
            nb->owner_lock = &s->lock;
            nb->user = b->user;
            nb->config = b->config;
        }
        JEN1_ccb_t *c = nullptr;
        if (JEN1I_NewCircuit(&c, nb)) {
            if (nb != b)
                JEN1I_DeleteEndpoint(nb);
            return;
        }
        nb->peer.length = tcb->slot_size;
        uint32_t st = accept(JEN1I_TH(c), JEN1I_TH(b)->endpoint_area, JEN1I_CA(&nb->peer));
        if (st) {
            if (b->wait_area && tcb->wvt->reset)
                tcb->wvt->reset(b->wait_area, 1);
            JEN1I_DeleteCircuit(c);
            if (nb != b)
                JEN1I_DeleteEndpoint(nb);
            return;
        }
        nb->flags |= JEN1_BCB_OPEN;
        c->peer.length = nb->peer.length;
        memcpy(c->peer.address, nb->peer.address, nb->peer.length);
        JEN1I_EnrollCCB(c);
        JEN1I_SetPeerSockaddr(c);
        if (nb != b && tcb->wvt && tcb->wvt->use) {
            tcb->wvt->use(nb->wait_area, JEN1I_TH(nb)->endpoint_area);
            nb->flags |= JEN1_BCB_WAITATTACHED;
        }
        nb->flags |= JEN1_BCB_INBOUND;
        if (!(nb->flags & JEN1_BCB_NEWLIST) && !nb->listen_index)
            push_new(s, nb);
        if (deliver_event(s, JEN1_EV_ACCEPT, nb, c, nullptr)) {
            stop = true;
            return;
        }
    }
}

// Receives into reserved buffers while they remain: NOTREADY and
// DISCONNECTED end this endpoint's turn; other failures are returned.
uint32_t receive_all(JEN1_server_t *s, JEN1_bcb_t *b, JEN1_buffer_t **res, uint32_t &used, uint32_t reserved,
                     bool &stop)
{
    while (used < reserved) {
        JEN1_buffer_t *buf = res[used];
        uint32_t len = buf->capacity;
        JEN1_ccb_t *c = nullptr;
        uint32_t st = JEN1I_Receive(b, &c, buf->data, &len);
        if (st) {
            if (c && st != JEN1_STC_NOTREADY)
                st = JEN1_STC_DISCONNECTED;
            return (st == JEN1_STC_NOTREADY || st == JEN1_STC_DISCONNECTED) ? 0 : st;
        }
        buf->length = len;
        used++;
        if (deliver_event(s, JEN1_EV_DATA, b, c, buf)) {
            stop = true;
            return 0;
        }
        // A stream endpoint gives one unit per pass: its caller answers the
        // data before the next receive can find the peer's end of stream
        // (a peer that half-closes after its request still gets the reply).
        if (!b->listen_index || !(b->tcb->tvt->flags & JEN1_TVT_MANYCIRCUITS))
            return 0;
    }
    return 0;
}

// Reports the closed circuits. A circuit that an event of this same call
// still names (its data, say) is kept for the next call, so that the caller
// never receives a circuit that was freed before it could look at it.
void report_closed(JEN1_server_t *s)
{
    JEN1_ccb_t **pp = &s->closed;
    while (*pp) {
        JEN1_ccb_t *c = *pp;
        bool named = false;
        for (uint32_t i = 0; i < s->event_count && !named; ++i)
            named = s->events[i].ccb == c;
        if (named) {
            pp = &c->closed_next;
            continue;
        }
        JEN1_bcb_t *ob = c->owner;
        bool inbound = ob->flags & JEN1_BCB_INBOUND;
        if (deliver_event(s, inbound ? JEN1_EV_DISCONNECT : JEN1_EV_CLOSE, ob, c, inbound ? c->user : nullptr))
            break;
        *pp = c->closed_next;
        c->closed_next = nullptr;
        c->flags &= ~JEN1_CCB_CLOSEQUEUED;
        if (c->use == 0) {
            JEN1I_DeleteCircuit(c);
            if (JEN1I_Disposable(ob))
                JEN1I_DeleteEndpoint(ob);
        }
    }
}

} // namespace

uint32_t JEN1I_Invite(JEN1_server_t *s, JEN1_bcb_t *b)
{
    RAS1_ENTRY();
    JEN0_tcb_t *tcb = b->tcb;
    if ((b->flags & JEN1_BCB_SERVER) && tcb->tvt->invite) {
        uint32_t st = tcb->tvt->invite(JEN1I_TH(b), reinterpret_cast<JEN1_accept_t *>(&b->accept));
        if (st)
            CODE(st);   // the endpoint is watched anyway; it reports nothing to accept
    }
    if (s->listen_count == s->listen_cap) {
        uint32_t cap = s->listen_cap + 16;
        JEN1_wentry_t *t = static_cast<JEN1_wentry_t *>(calloc(2 * cap, sizeof(JEN1_wentry_t)));
        if (!t)
            RAS1_RETURN(CODE(JEN1_STC_NOMEMORY));
        if (s->listen)
            memcpy(t, s->listen, s->listen_count * sizeof(JEN1_wentry_t));
        free(s->listen);
        s->listen = t;
        s->readyt = t + cap;
        s->listen_cap = cap;
    }
    s->listen[s->listen_count++] = JEN1_wentry_t{b, 3};
    b->listen_index = s->listen_count;
    RAS1_PRINTF(RAS1_STATE, "added BCB:%p to listen at index %u\n", (void *)b, b->listen_index);
    RAS1_RETURN(0u);
}

uint32_t JEN1I_EndListen(JEN1_server_t *s, JEN1_bcb_t *b)
{
    RAS1_ENTRY();
    if (!b->listen_index)
        RAS1_RETURN(RAS1_ON(RAS1_STATE) ? CODE(JEN1_STC_NOTLISTENING) : JEN1_STC_NOTLISTENING);
    RAS1_PRINTF(RAS1_STATE, "deleted BCB:%p from listen at index %u\n", (void *)b, b->listen_index);
    uint32_t i = b->listen_index - 1, last = s->listen_count - 1;
    if (i != last) {
        s->listen[i] = s->listen[last];
        s->listen[i].bcb->listen_index = i + 1;
    }
    s->listen_count--;
    b->listen_index = 0;
    JEN1I_WakeUp(&s->wake, JEN1_STC_NOTREADY);
    RAS1_RETURN(0u);
}

JVO_API uint32_t JEN1_ServerNew(JEN1_server_t **out, uint32_t size, uint32_t target, uint32_t capacity,
                                uint32_t config)
{
    RAS1_ENTRY();
    *out = nullptr;
    if (config && config > JEN0_SDB()->config_count)
        RAS1_RETURN(CODE(JEN1_STC_BADCONFIGHANDLE));
    capacity = (capacity / 8 + 1) * 8;
    if (target == 0)
        target = capacity / 2;
    JEN1_server_t *s = static_cast<JEN1_server_t *>(calloc(1, sizeof *s));
    if (!s)
        RAS1_RETURN(CODE(JEN1_STC_NOMEMORY));
    s->config = config;
    uint32_t st = JEN1_NewPool(&s->pool, size, target, capacity);
    if (st) {
        free(s);
        RAS1_RETURN(st);
    }
    BSS1_InitializeLock(&s->lock);
    s->wake.lock = &s->lock;
    *out = s;
    RAS1_RETURN(0u);
}

JVO_API uint32_t JEN1_ServerBind(JEN1_server_t *s, uint16_t protseq, uint32_t endpoint, uintptr_t user, void *buffer,
                                 uint32_t *length)
{
    RAS1_ENTRY();
    bss1::guard g(s->lock);
    JEN1_evnode_t *n = take_node(s);
    if (!n)
        RAS1_RETURN(CODE(JEN1_STC_NOMEMORY));
    JEN1_bcb_t *b = nullptr;
    uint32_t st = JEN1I_Bind(&b, protseq, endpoint, &s->lock);
    if (st) {
        give_node(s, n);
        RAS1_RETURN(st);
    }
    b->flags |= JEN1_BCB_SERVER;
    b->user = user;
    b->server = s;
    b->config = config_block(s, b);
    if (length) {
        if (buffer && *length >= b->sockaddr_len) {
            memcpy(buffer, b->sockaddr, b->sockaddr_len);
            *length = b->sockaddr_len;
        } else {
            *length = 0;
        }
    }
    push_new(s, b);
    queue_event(s, n, b, nullptr, JEN1_EV_BIND);
    JEN1I_WakeUp(&s->wake, JEN1_STC_NOTREADY);
    RAS1_RETURN(0u);
}

JVO_API uint32_t JEN1_ServerCall(JEN1_server_t *s, const void *address, uint32_t length, uintptr_t user,
                                 void *userptr)
{
    RAS1_ENTRY();
    JEN1_iaddr_t ia;
    uint32_t st = JEN1I_Internalize(&ia, address, length, 0);
    if (st)
        RAS1_RETURN(st);
    bss1::guard g(s->lock);
    JEN1_evnode_t *n = take_node(s);
    if (!n)
        RAS1_RETURN(CODE(JEN1_STC_NOMEMORY));
    JEN1_bcb_t *b = nullptr;
    JEN1_ccb_t *c = nullptr;
    st = JEN1I_Call(&b, &c, &ia, &s->lock);
    if (st) {
        give_node(s, n);
        RAS1_RETURN(st);
    }
    b->server = s;
    b->config = config_block(s, b);
    b->user = user;
    c->user = userptr;
    push_new(s, b);
    queue_event(s, n, b, c, JEN1_EV_CALL);
    JEN1I_WakeUp(&s->wake, JEN1_STC_NOTREADY);
    RAS1_RETURN(0u);
}

JVO_API uint32_t JEN1_ServerCancel(JEN1_server_t *s)
{
    bss1::guard g(s->lock);
    JEN1I_WakeUp(&s->wake, JEN1_STC_OPERATIONCANCELLED);
    return 0;
}

JVO_API uint32_t JEN1_ServerDelete(JEN1_server_t *s)
{
    RAS1_ENTRY();
    // A listen blocked inside this server is woken and left before the
    // server goes: it would otherwise wake up in freed memory.
    while (__atomic_load_n(&s->listeners, __ATOMIC_ACQUIRE) != 0) {
        {
            bss1::guard g(s->lock);
            JEN1I_WakeUp(&s->wake, JEN1_STC_OPERATIONCANCELLED);
        }
        usleep(1000);
    }
    std::set<JEN1_bcb_t *> endpoints;
    {
        bss1::guard g(s->lock);
        while (s->listen_count) {
            JEN1_bcb_t *b = s->listen[0].bcb;
            uint32_t st = JEN1I_EndListen(s, b);
            if (st)
                RAS1_RETURN(st);
            endpoints.insert(b);
        }
        // Also what is still queued: new endpoints and the owners of
        // circuits that were never reported.
        for (JEN1_bcb_t *b = s->new_endpoints; b; b = b->new_next)
            endpoints.insert(b);
        for (JEN1_ccb_t *c = s->closed; c; c = c->closed_next)
            endpoints.insert(c->owner);
        for (JEN1_bcb_t *b : endpoints)
            delete_with_circuits(b);
        JEN1_DeletePool(s->pool);
        for (JEN1_evnode_t *n = s->pending; n;) {
            JEN1_evnode_t *x = n->next;
            free(n);
            n = x;
        }
        for (JEN1_evnode_t *n = s->free_nodes; n;) {
            JEN1_evnode_t *x = n->next;
            free(n);
            n = x;
        }
    }
    BSS1_DestroyLock(&s->lock);
    free(s->listen);
    free(s->events);
    free(s);
    RAS1_RETURN(0u);
}

JVO_API uint32_t JEN1_ServerListen(JEN1_server_t *s, uint32_t suppressed, uint32_t *count, JEN1_event_t **events,
                                   uint32_t timeout)
{
    RAS1_ENTRY();
    struct inside {
        JEN1_server_t *s;
        explicit inside(JEN1_server_t *x) : s(x) { __atomic_add_fetch(&s->listeners, 1, __ATOMIC_ACQ_REL); }
        ~inside() { __atomic_sub_fetch(&s->listeners, 1, __ATOMIC_ACQ_REL); }
    } in(s);
    *count = 0;
    s->event_count = 0;
    s->suppressed = suppressed;
    JEN1_buffer_t **res = nullptr;
    uint32_t reserved = 0;
    uint32_t status = JEN1_ReserveBuffers(&res, &reserved, s->pool);
    if (status)
        RAS1_RETURN(status);
    uint32_t used = 0;
    bool locked = false;
    do {
        if (!locked) {
            BSS1_GetLock(&s->lock);
            locked = true;
        }
        while (s->new_endpoints) {
            JEN1_bcb_t *b = s->new_endpoints;
            s->new_endpoints = b->new_next;
            b->new_next = nullptr;
            b->flags &= ~JEN1_BCB_NEWLIST;
            status = JEN1I_Invite(s, b);
            if (status)
                goto done;
        }
        {
            // Pending events go out newest first, as they are queued.
            JEN1_evnode_t **pp = &s->pending;
            while (*pp) {
                JEN1_evnode_t *n = *pp;
                if (deliver_event(s, n->code, n->bcb, n->ccb, nullptr))
                    break;
                *pp = n->next;
                give_node(s, n);
            }
        }
        if (__atomic_load_n(&s->wake.status, __ATOMIC_ACQUIRE) == JEN1_STC_OPERATIONCANCELLED) {
            __atomic_store_n(&s->wake.status, 0u, __ATOMIC_RELEASE);
            status = RAS1_ON(RAS1_STATE) ? CODE(JEN1_STC_OPERATIONCANCELLED) : JEN1_STC_OPERATIONCANCELLED;
            goto done;
        }
        __atomic_store_n(&s->wake.status, 0u, __ATOMIC_RELEASE);
        if (s->listen_count == 0) {
            status = JEN1_STC_SERVERNOTBOUND;
            goto done;
        }
        {
            if (RAS1_ON(RAS1_STATE) && RAS1_ON(RAS1_DETAIL))
                RAS1_Printf(RAS1__scope.epb(), __LINE__, "waiting for events\n");
            JEN1_wwa_t *w = nullptr;
            uint32_t room = s->listen_count;
            uint32_t st = JEN1I_WaitOpen(&w, s->listen, s->listen_count);
            JEN1_wentry_t *ready = s->readyt;
            BSS1_ReleaseLock(&s->lock);
            locked = false;
            if (st) {
                status = st;
                goto done;
            }
            uint32_t n = room;
            st = JEN1I_Wait(w, ready, &n, timeout, &s->wake);
            JEN1I_WaitClose(w);
            if (RAS1_ON(RAS1_STATE) && RAS1_ON(RAS1_DETAIL))
                RAS1_Printf(RAS1__scope.epb(), __LINE__, "wait completed: %08lX\n", (unsigned long)st);
            BSS1_GetLock(&s->lock);
            locked = true;
            if (st == JEN1_STC_NOTREADY) {
                st = 0;
                n = 0;
            }
            if (st) {
                status = st;
                goto done;
            }
            // The ready table may have been reallocated while unlocked.
            if (ready != s->readyt) {
                memcpy(s->readyt, ready, n * sizeof(JEN1_wentry_t));
            }
            bool stop = false;
            for (uint32_t i = 0; i < n && !stop; ++i) {
                JEN1_bcb_t *b = s->readyt[i].bcb;
                uint32_t mask = s->readyt[i].mask;
                if (!b->listen_index)
                    continue;
                if (mask & 2) {
                    if (deliver_event(s, JEN1_EV_WRITABLE, b, b->first, nullptr))
                        break;
                    s->listen[b->listen_index - 1].mask &= ~2u;
                }
                if (!(mask & 1) || !b->listen_index)
                    continue;
                uint32_t rc = 0;
                if (b->accept)
                    accept_all(s, b, used, reserved, stop);
                else
                    rc = receive_all(s, b, res, used, reserved, stop);
                if (rc)
                    status = rc;
            }
        }
        report_closed(s);
    } while (used < reserved && status == 0 && s->event_count == 0);
done:
    if (locked)
        BSS1_ReleaseLock(&s->lock);
    *count = s->event_count;
    if (s->event_count && events)
        *events = s->events;
    RAS1_RETURN(status);
}
