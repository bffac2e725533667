// The partner table of the pipe protocol. A partner is one pipe to one
// remote host and port group (a TCP connection, or two one-way SNA-style
// conversations); it carries the datagrams of every virtual endpoint
// between the two processes. Partners are created by the first send to a
// new destination (JENP_Correlate), by an accepted channel (the answering
// side) and, for the transport's own addresses, as loopback partners; they
// are torn down on the first failed send or receive and freed when the last
// use of their handle goes. Also the pipe process block and its settings.
//
// Partner states (values assigned whole; 0x0002 pending, 0x0004 usable):
//
//   0x0002 --ContactPartner, role 3--> 0x0102 --AttachChannel, role 4--> 0x0504
//   0x0002 --AttachChannel, role 4--> 0x0202 --ContactPartner, role 3--> 0x0504
//   0x0002 --ContactPartner, role 6 (duplex)--------------------------> 0x0504
//   0x0000 --AttachChannel, role 1 answered, return channel up-------> 0x0504
//   0x0000 --AttachChannel, duplex options, role 6 sent---------------> 0x0504
//   0x0002  a duplex AttachChannel for it is refused while the contact may
//           succeed; it takes the identity once the contact failed
//   0x0004  loopback partner (JENP_NewEndpoint), usable at once
//   any    --JENP1_PipeEvent(0), failed setup, time-out, deletion----> 0x0600
//
// Design notes
// - The transport block's mutex guards both indexes and partner creation,
//   so two calls for one address share one partner. It is never taken while
//   a partner's condition slot is held.
// - A partner's state changes, and the waits for them, happen under one of
//   four process-wide mutex and condition pairs (its slot). Network I/O is
//   never done while a slot is held.
// - The creator's use of a partner handle, and every thread's or service
//   request's use, is dropped when that holder is done; the partner lives
//   until its handle is destroyed and the last use is gone (JENP_DeletePCB).
#include "jenp.h"
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <set>
#include <string>

RAS1_UNIT("JENP", "1.1");

namespace {

void process_ctor(void *block);
BSS1_procdesc_t process_desc = {sizeof(JENP_process_t), process_ctor, nullptr, 0, nullptr};

JENP_process_t *proc() { return static_cast<JENP_process_t *>(BSS1_RESOLVE_PROCESS(&process_desc)); }

struct service_request {
    JENP_pcb_t *pcb;
    uint32_t events;
};

uint32_t service(void *, void *data)
{
    service_request *rq = static_cast<service_request *>(data);
    if (rq->events & 1)
        JENP_Listen(rq->pcb);
    RES1_Drop(rq->pcb->handle);
    return 0;
}

void process_ctor(void *block)
{
    RAS1_ENTRY_NAMED("JENP_ProcessConstructor");
    JENP_process_t *p = static_cast<JENP_process_t *>(block);
    for (int i = 0; i < 4; ++i) {
        JEN0_MutexInit(&p->mutex[i]);
        JEN0_CondInit(&p->cond[i]);
    }
    uint32_t rc = RES1_Register(&p->bcb_class, JENP_DestroyBCB, "JENP_bcb_t", 0);
    if (rc) {
        RAS1_Printf(RAS1__scope.epb(), __LINE__, "Unable to register binding resource class: %d\n", (int)rc);
        return;
    }
    rc = RES1_Register(&p->pcb_class, JENP_DeletePCB, "JENP_pcb_t", 0);
    if (rc) {
        RAS1_Printf(RAS1__scope.epb(), __LINE__, "Unable to register pipe resource class: %d\n", (int)rc);
        return;
    }
    p->rxlimit = 4096;
    const char *v = BSS1_GetEnv("JQTFP_RXLIMIT=JQTFC_RXLIMIT=JXEBS_RXLIMIT", nullptr);
    unsigned short hu = 0;
    if (v && sscanf(v, "%hu", &hu) == 1 && hu > 1024)
        p->rxlimit = hu;
    p->setup_timeout = 300;
    v = BSS1_GetEnv("JQTFP_PIPESETUP=JQTFC_PIPESETUP=JXEBS_PIPESETUP", nullptr);
    int d = 0;
    if (v && sscanf(v, "%d", &d) == 1 && d >= 30 && d <= 600)
        p->setup_timeout = (uint32_t)d;
    if (v)
        RAS1_PRINTF(RAS1_ANY, "JQTFP_PIPESETUP=%s: %d\n", v, (int)p->setup_timeout);
    // A caller sends its XID at once; a connection that stays silent must
    // not hold an answering set-up for the whole set-up time-out.
    p->answer_timeout = 15;
    v = BSS1_GetEnv("JENP_ANSWERLIMIT", nullptr);
    d = 0;
    if (v && sscanf(v, "%d", &d) == 1 && d >= 1 && d <= 600)
        p->answer_timeout = (uint32_t)d;
    p->threads = 16;
    v = BSS1_GetEnv("JENP_SERVICETHREADS", nullptr);
    unsigned u = 0;
    if (v && sscanf(v, "%u", &u) == 1 && u >= 1 && u <= 256)
        p->threads = u;
    JEN0_NewServiceQueue(&p->queue, service, p, p->threads, "pipeq", sizeof(service_request));
}

// Broadcast and state changes under the partner's slot.
pthread_mutex_t *slot_mutex(JENP_pcb_t *pcb) { return &proc()->mutex[pcb->slot]; }

struct slot_guard {
    explicit slot_guard(JENP_pcb_t *p) : m(slot_mutex(p)) { pthread_mutex_lock(m); }
    ~slot_guard() { pthread_mutex_unlock(m); }
    pthread_mutex_t *m;
};

uint32_t loop_back(JENP_pcb_t *pcb, JENP_bcb_t *bcb, uint32_t port, uint8_t *packet, uint32_t length)
{
    return JENP_Enqueue(pcb, bcb ? bcb->port : 0, port, packet, length);
}

uint32_t locate(JEN1_th_t *th, JENP_pcb_t *pcb, bool isnew);
void *contact_partner(void *arg);
void *attach_thread(void *arg);

} // namespace

JVO_API JENP_process_t *JENP_ProcessConstructor(JENP_process_t **out)
{
    JENP_process_t *p = proc();
    if (out)
        *out = p;
    return p;
}

JENP_ptb_t *JENP_Block(JENP_handle_t handle) { return *handle; }

void JENP_Broadcast(JENP_pcb_t *pcb) { pthread_cond_broadcast(&proc()->cond[pcb->slot]); }

void JENP_SetState(JENP_pcb_t *pcb, uint16_t state)
{
    slot_guard g(pcb);
    pcb->state = state;
    JENP_Broadcast(pcb);
}

void JENP_Establish(JENP_pcb_t *pcb)
{
    pcb->send = JENP_ViaPipe;
    pcb->header_len = 6;
    pcb->state = JENP_ST_ESTABLISHED;
}

uint32_t JENP_LoopBack(JENP_pcb_t *pcb, JENP_bcb_t *bcb, uint32_t port, uint8_t *packet, uint32_t length)
{
    return loop_back(pcb, bcb, port, packet, length);
}

JENP_pcb_t *JENP_NewPCB(JENP_ptb_t *ptb, JEN1_caddr_t *address, uint32_t event)
{
    RAS1_ENTRY();
    JENP_process_t *p = proc();
    if (ptb->partner_count == ptb->partner_cap) {
        uint32_t cap = ptb->partner_cap + 1024;
        size_t bytes = (size_t)cap * sizeof(JENP_pcb_t *);
        JENP_pcb_t **grown = static_cast<JENP_pcb_t **>(malloc(bytes));
        if (!grown) {
            RAS1_PRINTF(RAS1_ERROR, "unable to expand pipe index: %lu, %lu\n", (unsigned long)ptb->partner_cap,
                        (unsigned long)bytes);
            RAS1_RETURN((JENP_pcb_t *)nullptr);
        }
        if (ptb->partner_count)
            memcpy(grown, ptb->partners, ptb->partner_count * sizeof(JENP_pcb_t *));
        free(ptb->partners);
        ptb->partners = grown;
        ptb->partner_cap = cap;
    }
    char name[256];
    uint32_t namelen = 255;
    if (!ptb->avt->to_name || ptb->avt->to_name(address, name, &namelen) != 0 || namelen > 255) {
        strcpy(name, "ToString failed");
        namelen = (uint32_t)strlen(name);
    }
    uint32_t area = ptb->pvt->partner_area;
    size_t fixed = (sizeof(JENP_pcb_t) + 7) & ~(size_t)7;
    size_t areasz = ((size_t)area + 7) & ~(size_t)7;
    JENP_pcb_t *pcb = static_cast<JENP_pcb_t *>(malloc(fixed + areasz + address->length + namelen + 1));
    if (!pcb) {
        RAS1_PRINTF(RAS1_ERROR, "Can't malloc JENP_pcb_t: %.*s\n", (int)namelen, name);
        RAS1_RETURN((JENP_pcb_t *)nullptr);
    }
    memset(pcb, 0, fixed + areasz);
    uint8_t *tail = reinterpret_cast<uint8_t *>(pcb) + fixed;
    pcb->slot = (uint16_t)(__atomic_fetch_add(&p->next_slot, 1, __ATOMIC_RELAXED) % 4);
    pcb->ctx = ptb->ctx;
    pcb->address.length = address->length;
    pcb->address.address = tail + areasz;
    memcpy(pcb->address.address, address->address, address->length);
    pcb->name = reinterpret_cast<char *>(pcb->address.address + address->length);
    memcpy(pcb->name, name, namelen);
    pcb->name[namelen] = 0;
    pcb->namelen = namelen;
    pcb->ptb = ptb;
    if (area)
        pcb->area = tail;
    if (RES1_Create(&pcb->handle, p->pcb_class, 0, pcb) != 0) {
        RAS1_PRINTF(RAS1_ERROR, "%.*s: Unable to create pipe resource\n", (int)namelen, name);
        free(pcb);
        RAS1_RETURN((JENP_pcb_t *)nullptr);
    }
    pcb->state = JENP_ST_ANSWERING;
    RAS1_PRINTF(RAS1_STATE, "%.*s: %08lX, JENP_pcb_t @ %p created\n", (int)namelen, name, (unsigned long)pcb->handle,
                (void *)pcb);
    ptb->partners[ptb->partner_count++] = pcb;
    pcb->index = ptb->partner_count;
    if (ptb->pvt->pipe_status)
        ptb->pvt->pipe_status(&pcb->ctx, pcb, event);
    memcpy(address->address, pcb->address.address, pcb->address.length);
    address->length = pcb->address.length;
    if (RAS1_ON(RAS1_STATE) && RAS1_ON(RAS1_DETAIL))
        RAS1_Printf(RAS1__scope.epb(), __LINE__, "allocating pipe index %lu, pcb=%p\n", (unsigned long)pcb->index,
                    (void *)pcb);
    RAS1_RETURN(pcb);
}

void JENP_ReleaseIndex(JENP_pcb_t *pcb)
{
    RAS1_ENTRY();
    if (pcb->index == 0)
        return;
    JENP_ptb_t *ptb = pcb->ptb;
    if (RAS1_ON(RAS1_STATE) && RAS1_ON(RAS1_DETAIL))
        RAS1_Printf(RAS1__scope.epb(), __LINE__, "releasing pipe index %lu, pcb=%p\n", (unsigned long)pcb->index,
                    (void *)pcb);
    uint32_t i = pcb->index;
    pcb->index = 0;
    --ptb->partner_count;
    if (i - 1 != ptb->partner_count) {
        JENP_pcb_t *last = ptb->partners[ptb->partner_count];
        ptb->partners[i - 1] = last;
        last->index = i;
    }
}

uint32_t JENP_Correlate(JEN1_th_t *th, JEN1_cth_t *cth, JEN1_caddr_t *address)
{
    RAS1_ENTRY();
    JENP_ptb_t *ptb = static_cast<JENP_ptb_t *>(th->context);
    JENP_pcb_t *pcb = nullptr;
    bool isnew = false;
    {
        pthread_mutex_lock(&ptb->mutex);
        RES1_handle_t h = 0;
        if (ptb->pipe_lookup(&ptb->ctx, address, ptb->partners, ptb->partner_count, &h) == 0)
            pcb = JENP_UsePipe(h);
        bool teardown = false;
        if (pcb && pcb->state == JENP_ST_TORNDOWN) {
            RAS1_PRINTF(RAS1_STATE, "%.*s: pipe in teardown status\n", (int)pcb->namelen, pcb->name);
            RES1_Drop(pcb->handle);
            pcb = nullptr;
            teardown = true;
        }
        if (!pcb && !teardown && th->kind == JEN1_TH_CCB) {
            pcb = JENP_NewPCB(ptb, address, JENP_EV_OUTGOING);
            if (pcb) {
                pcb->state = JENP_ST_PENDING;
                isnew = true;
            }
        }
        pthread_mutex_unlock(&ptb->mutex);
    }
    if (!pcb)
        RAS1_RETURN(JEN0_CODE_IF(RAS1_STATE, JEN1_STC_ENDPOINTUNAVAILABLE));
    uint32_t st = 0;
    if (th->kind == JEN1_TH_CCB)
        st = locate(th, pcb, isnew);
    if (!st) {
        cth->word[0] = reinterpret_cast<void *>((uintptr_t)1);
        cth->word[1] = reinterpret_cast<void *>((uintptr_t)pcb->handle);
    }
    RES1_Drop(pcb->handle);
    RAS1_RETURN(st);
}

namespace {

uint32_t locate(JEN1_th_t *th, JENP_pcb_t *pcb, bool isnew)
{
    RAS1_ENTRY_NAMED("JENP_LocatePCB");
    JENP_process_t *p = proc();
    JENP_ptb_t *ptb = pcb->ptb;
    if (isnew) {
        JENP_csr_t *csr = static_cast<JENP_csr_t *>(calloc(1, ptb->csr_size));
        bool started = false;
        if (csr) {
            csr->pcb = pcb;
            JENP_bcb_t *bcb = th->endpoint_area ? *static_cast<JENP_bcb_t **>(th->endpoint_area) : nullptr;
            csr->pool = bcb ? bcb->pool : nullptr;
            csr->options = (uint8_t)ptb->options;
            csr->ctx = ptb->ctx;
            csr->partner.address = csr->storage;
            csr->partner.length = pcb->address.length;
            memcpy(csr->storage, pcb->address.address, pcb->address.length);
            void *dummy;
            RES1_Use(pcb->handle, p->pcb_class, &dummy);
            if (JEN0_StartThread(contact_partner, csr) == 0) {
                started = true;
                RAS1_PRINTF(RAS1_STATE, "%.*s: pipe establishment pending, %p\n", (int)pcb->namelen, pcb->name,
                            (void *)pcb);
            } else {
                RES1_Drop(pcb->handle);
                free(csr);
            }
        }
        if (!started)
            JENP_SetState(pcb, JENP_ST_TORNDOWN);
    }
    uint16_t state;
    {
        // A partner whose answering set-up is still running (its answer may
        // already have reached the peer, who sends at once) is waited for
        // like one of our own in set-up.
        auto in_setup = [](uint16_t st) { return (st & JENP_ST_PENDING) || st == JENP_ST_ANSWERING; };
        slot_guard g(pcb);
        if (isnew || in_setup(pcb->state)) {
            timespec deadline;
            JEN0_Deadline(&deadline, p->setup_timeout, 0);
            while (in_setup(pcb->state) && pthread_cond_timedwait(&p->cond[pcb->slot], g.m, &deadline) == 0) {
            }
            if (!(pcb->state & JENP_ST_USABLE)) {
                pcb->state = JENP_ST_TORNDOWN;
                JENP_Broadcast(pcb);
            } else if (isnew) {
                RAS1_PRINTF(RAS1_STATE, "%.*s: pipe established, %p\n", (int)pcb->namelen, pcb->name, (void *)pcb);
            }
        }
        state = pcb->state;
    }
    if (!(state & JENP_ST_USABLE)) {
        JENP1_PipeEvent(pcb->handle, 0);
        RAS1_RETURN(JEN0_CODE_IF(RAS1_DETAIL, JEN1_STC_ENDPOINTUNAVAILABLE));
    }
    RAS1_RETURN(0u);
}

// The calling side of a pipe set-up, in a detached thread of its own.
void *contact_partner(void *arg)
{
    RAS1_ENTRY_NAMED("ContactPartner");
    JENP_csr_t *csr = static_cast<JENP_csr_t *>(arg);
    JENP_pcb_t *pcb = csr->pcb;
    JENP_ptb_t *ptb = pcb->ptb;
    csr->options = (uint8_t)ptb->options;
    csr->role = csr->options ? 1 : 0;
    csr->correlator_len = 4;
    memcpy(csr->correlator, &pcb->handle, 4);
    JENP_ccb_t *ccb = JENP_StartChannel(csr);
    bool listen = false;
    uint8_t role = csr->role;
    {
        slot_guard g(pcb);
        if (!ccb) {
            pcb->state = JENP_ST_TORNDOWN;
        } else if (pcb->state == JENP_ST_TORNDOWN) {
            // Given up while the exchange ran: the channel goes with the partner.
            if (!pcb->send_channel)
                pcb->send_channel = ccb;
            else
                JENP_DeleteChannel(ccb);
        } else if (role == 3) {
            pcb->send_channel = ccb;
            pcb->state |= JENP_ST_SENDREADY;
            if ((pcb->state & JENP_ST_BOTH) == JENP_ST_BOTH)
                JENP_Establish(pcb);
        } else if (role == 6) {
            pcb->send_channel = pcb->recv_channel = ccb;
            JENP_Establish(pcb);
            listen = true;
        } else {
            RAS1_PRINTF(RAS1_ERROR, "%.*s: invalid pipe role 0x%02X\n", (int)pcb->namelen, pcb->name, role);
            ccb->owner = nullptr;
            JENP_DeleteChannel(ccb);
            pcb->state = JENP_ST_TORNDOWN;
        }
        JENP_Broadcast(pcb);
    }
    RAS1_PRINTF(RAS1_STATE, "Contact complete: %X\n", role);
    free(csr);
    if (listen && pcb->recv_channel && (ptb->provider_flags & JENP_PF_MONITOR)) {
        ptb->pvt->pipe_status(&pcb->recv_channel->ctx, pcb, JENP_EV_ATTACH);
    } else if (listen) {
        JENP_Listen(pcb);
        JENP1_PipeEvent(pcb->handle, 0);
    }
    RES1_Drop(pcb->handle);
    return nullptr;
}

void *attach_thread(void *arg)
{
    JENP_AttachChannel(static_cast<JENP_csr_t *>(arg));
    return nullptr;
}

thread_local uint32_t receive_limit;

// Answering set-ups by source address, so that one source cannot take them
// all.
pthread_mutex_t sources_mutex = PTHREAD_MUTEX_INITIALIZER;
std::multiset<std::string> sources;

std::string source_of(const JENP_csr_t *csr)
{
    return std::string(reinterpret_cast<const char *>(csr->source), csr->source_len);
}

bool count_source(const std::string &key)
{
    if (key.empty())
        return true;
    pthread_mutex_lock(&sources_mutex);
    bool room = sources.count(key) < JENP_MAX_ANSWERING_SOURCE;
    if (room)
        sources.insert(key);
    pthread_mutex_unlock(&sources_mutex);
    return room;
}

void uncount_source(const std::string &key)
{
    if (key.empty())
        return;
    pthread_mutex_lock(&sources_mutex);
    auto it = sources.find(key);
    if (it != sources.end())
        sources.erase(it);
    pthread_mutex_unlock(&sources_mutex);
}

void discard(JENP_csr_t *csr)
{
    if (csr->channel) {
        csr->channel->owner = nullptr;
        JENP_DeleteChannel(csr->channel);
    }
    free(csr);
}

// Whether this process's set-up wins when both ends contact each other at
// once: the one of the lower address, so that both ends agree.
bool contact_wins(const JENP_ptb_t *ptb, const JEN1_caddr_t *partner)
{
    if (ptb->if_count == 0)
        return false;
    const JEN1_caddr_t &own = ptb->interfaces[0];
    if (own.length != partner->length)
        return own.length < partner->length;
    return memcmp(own.address, partner->address, own.length) < 0;
}

// A duplex set-up declared the identity of a partner that our own contact
// is reaching. It is refused while that contact may still succeed; it
// takes the identity only once the contact failed. When both ends contact
// each other, the contact of the lower address wins at once and the other
// end waits here for its own contact to be refused. Returns the partner
// for the new set-up, or none when it is refused.
JENP_pcb_t *after_contact(JENP_ptb_t *ptb, JENP_pcb_t *held, JENP_csr_t *csr)
{
    RAS1_ENTRY_NAMED("AttachChannel");
    JENP_process_t *p = proc();
    bool alive = true;
    if (!contact_wins(ptb, &csr->partner)) {
        slot_guard g(held);
        timespec deadline;
        JEN0_Deadline(&deadline, p->answer_timeout, 0);
        while ((held->state & JENP_ST_PENDING) && pthread_cond_timedwait(&p->cond[held->slot], g.m, &deadline) == 0) {
        }
        alive = held->state & (JENP_ST_PENDING | JENP_ST_USABLE);
    }
    JENP_pcb_t *pcb = nullptr;
    if (!alive) {
        pthread_mutex_lock(&ptb->mutex);
        RES1_handle_t h = 0;
        JENP_pcb_t *found = nullptr;
        if (ptb->pipe_lookup(&ptb->ctx, &csr->partner, ptb->partners, ptb->partner_count, &h) == 0)
            found = JENP_UsePipe(h);
        if (found == held || !found) {
            JENP_ReleaseIndex(held);
            pcb = JENP_NewPCB(ptb, &csr->partner, JENP_EV_ANSWERING);
        }
        if (found)
            RES1_Drop(found->handle);
        pthread_mutex_unlock(&ptb->mutex);
    }
    if (!pcb)
        RAS1_PRINTF(RAS1_ERROR, "pipe setup refused, own setup to the partner stands: %.*s\n", (int)held->namelen,
                    held->name);
    RES1_Drop(held->handle);
    RAS1_RETURN(pcb);
}

} // namespace

// The answering side of a pipe set-up for a channel that a provider accepted.
void JENP_AttachChannel(JENP_csr_t *csr)
{
    RAS1_ENTRY_NAMED("AttachChannel");
    JENP_process_t *p = proc();
    JENP_ptb_t *ptb = JENP_Block(csr->ctx.handle);
    JENP_ccb_t *ccb = csr->channel;
    bool counted = true;
    std::string source = source_of(csr);
    auto uncount = [&] {
        if (counted) {
            __atomic_sub_fetch(&p->answering, 1, __ATOMIC_ACQ_REL);
            uncount_source(source);
        }
        counted = false;
    };
    receive_limit = p->answer_timeout;
    uint32_t xid = JENP_ReceiveXID(csr);
    receive_limit = 0;
    if (xid != 0) {
        uncount();
        discard(csr);
        return;
    }
    if (csr->partner.length == 0) {
        RAS1_PRINTF(RAS1_ERROR, "pipe endpoint address not resolved\n");
        uncount();
        discard(csr);
        return;
    }
    RAS1_DUMP(RAS1_INPUT, csr->partner.address, csr->partner.length, "attach channel address\n");
    JENP_pcb_t *pcb = nullptr, *old = nullptr, *held = nullptr;
    {
        pthread_mutex_lock(&ptb->mutex);
        RES1_handle_t h = 0;
        JENP_pcb_t *found = nullptr;
        if (ptb->pipe_lookup(&ptb->ctx, &csr->partner, ptb->partners, ptb->partner_count, &h) == 0)
            found = JENP_UsePipe(h);
        uint16_t st = found ? __atomic_load_n(&found->state, __ATOMIC_ACQUIRE) : 0;
        if (found && (st & JENP_ST_PENDING) && !(csr->options & JENP_OPT_DUPLEX)) {
            pcb = found;
        } else if (found && (st & JENP_ST_PENDING)) {
            // Our own contact to that identity is under way: anyone on its
            // address may declare its port, so the contact stands until it
            // fails.
            held = found;
        } else if (found && (st & JENP_ST_USABLE)) {
            RAS1_PRINTF(RAS1_ERROR, "duplicate pipe setup rejected: %.*s\n", (int)found->namelen, found->name);
            RES1_Drop(found->handle);
        } else if (found) {
            RAS1_PRINTF(RAS1_ERROR, "pipe in status %04X superceded: %.*s\n", st, (int)found->namelen, found->name);
            JENP_ReleaseIndex(found);
            old = found;
            pcb = JENP_NewPCB(ptb, &csr->partner, JENP_EV_ANSWERING);
        } else {
            pcb = JENP_NewPCB(ptb, &csr->partner, JENP_EV_ANSWERING);
        }
        pthread_mutex_unlock(&ptb->mutex);
    }
    if (held && !(pcb = after_contact(ptb, held, csr))) {
        uncount();
        discard(csr);
        return;
    }
    if (old) {
        JENP1_PipeEvent(old->handle, 0);
        RES1_Drop(old->handle);
    }
    if (!pcb) {
        uncount();
        discard(csr);
        return;
    }
    ccb->owner = pcb;
    csr->pcb = pcb;
    RAS1_PRINTF(RAS1_STATE, "%.*s: accepted channel\n", (int)pcb->namelen, pcb->name);
    bool adopted = false, listen = false, failed = false;
    if (csr->options & JENP_OPT_DUPLEX) {
        csr->role = 6;
        if (JENP_SendXID(csr) == 0) {
            slot_guard g(pcb);
            pcb->send_channel = pcb->recv_channel = ccb;
            adopted = listen = true;
            JENP_Establish(pcb);
            JENP_Broadcast(pcb);
        } else {
            failed = true;
        }
    } else if (csr->role == 1) {
        uint16_t st = __atomic_load_n(&pcb->state, __ATOMIC_ACQUIRE);
        if (st != JENP_ST_ANSWERING) {
            RAS1_PRINTF(RAS1_ERROR, "%.*s: state error, stat(0x%x)\n", (int)pcb->namelen, pcb->name, st);
        } else {
            csr->role = 3;
            if (JENP_SendXID(csr) == 0) {
                {
                    slot_guard g(pcb);
                    pcb->recv_channel = ccb;
                }
                adopted = true;
                csr->role = 4;
                JENP_ccb_t *back = JENP_StartChannel(csr);
                if (back) {
                    slot_guard g(pcb);
                    pcb->send_channel = back;
                    listen = true;
                    JENP_Establish(pcb);
                    JENP_Broadcast(pcb);
                } else {
                    failed = true;
                }
            } else {
                failed = true;
            }
        }
    } else if (csr->role == 4) {
        uint16_t st = __atomic_load_n(&pcb->state, __ATOMIC_ACQUIRE);
        if (!(st & JENP_ST_PENDING)) {
            RAS1_PRINTF(RAS1_ERROR, "%.*s: not in setup, stat(0x%X)\n", (int)pcb->namelen, pcb->name, st);
        } else if (JENP_SendXID(csr) == 0) {
            slot_guard g(pcb);
            listen = true;
            pcb->recv_channel = ccb;
            adopted = true;
            pcb->state |= JENP_ST_RECVREADY;
            if ((pcb->state & JENP_ST_BOTH) == JENP_ST_BOTH)
                JENP_Establish(pcb);
            JENP_Broadcast(pcb);
        }
    } else {
        RAS1_PRINTF(RAS1_ERROR, "%.*s: error, stat(0x%04x), role(0x%02X)\n", (int)pcb->namelen, pcb->name,
                    pcb->state, csr->role);
    }
    uncount();
    // A partner made for this set-up and not taken goes (callers wait for
    // one in set-up).
    if (!adopted && !failed && __atomic_load_n(&pcb->state, __ATOMIC_ACQUIRE) == JENP_ST_ANSWERING)
        failed = true;
    if (!adopted)
        ccb->owner = nullptr;
    csr->channel = adopted ? nullptr : ccb;
    discard(csr);
    if (failed)
        JENP1_PipeEvent(pcb->handle, 0);
    else if ((ptb->provider_flags & JENP_PF_MONITOR) && pcb->recv_channel && listen)
        ptb->pvt->pipe_status(&pcb->recv_channel->ctx, pcb, JENP_EV_ATTACH);
    else if (listen) {
        JENP_Listen(pcb);
        JENP_SetState(pcb, JENP_ST_TORNDOWN);
        RES1_Destroy(pcb->handle);
    }
    RES1_Drop(pcb->handle);
}

uint32_t JENP_ReceiveLimit(void)
{
    uint32_t setup = proc()->setup_timeout;
    return receive_limit && receive_limit < setup ? receive_limit : setup;
}

JVO_API void JENP1_AttachChannel(JENP_handle_t, JENP_csr_t *csr, uint32_t inline_flag)
{
    RAS1_ENTRY();
    JENP_process_t *p = proc();
    if (__atomic_add_fetch(&p->answering, 1, __ATOMIC_ACQ_REL) > JENP_MAX_ANSWERING) {
        __atomic_sub_fetch(&p->answering, 1, __ATOMIC_ACQ_REL);
        RAS1_PRINTF(RAS1_ERROR, "too many pipe setups pending (%u), channel refused\n", JENP_MAX_ANSWERING);
        discard(csr);
        return;
    }
    std::string source = source_of(csr);
    if (!count_source(source)) {
        __atomic_sub_fetch(&p->answering, 1, __ATOMIC_ACQ_REL);
        RAS1_DUMP(RAS1_ERROR, csr->source, csr->source_len,
                  "too many pipe setups pending from one source (%u), channel refused\n", JENP_MAX_ANSWERING_SOURCE);
        discard(csr);
        return;
    }
    if (inline_flag) {
        JENP_AttachChannel(csr);
        return;
    }
    if (JEN0_StartThread(attach_thread, csr) != 0) {
        __atomic_sub_fetch(&p->answering, 1, __ATOMIC_ACQ_REL);
        uncount_source(source);
        discard(csr);
    }
}

JVO_API uint32_t JENP1_PipeEvent(RES1_handle_t handle, uint32_t events)
{
    RAS1_ENTRY();
    JENP_pcb_t *pcb = JENP_UsePipe(handle);
    if (!pcb)
        RAS1_RETURN(JEN0_CODE_IF(RAS1_DETAIL, JEN1_STC_BADPIPEHANDLE));
    __atomic_or_fetch(&pcb->pending, events, __ATOMIC_RELAXED);
    if (events == 0) {
        JENP_ptb_t *ptb = pcb->ptb;
        if (pcb->recv_channel && (ptb->provider_flags & JENP_PF_MONITOR))
            ptb->pvt->pipe_status(&pcb->recv_channel->ctx, pcb, JENP_EV_DETACH);
        JENP_SetState(pcb, JENP_ST_TORNDOWN);
        RES1_Destroy(handle);
    }
    if (events & 1) {
        if (JENP_UsePipe(handle)) {
            service_request rq = {pcb, events};
            if (JEN0_ServiceRequest(proc()->queue, &rq) != 0)
                RES1_Drop(handle);
        }
    }
    RES1_Drop(handle);
    RAS1_RETURN(0u);
}

void JENP_DeletePCB(void *data)
{
    RAS1_ENTRY();
    JENP_pcb_t *pcb = static_cast<JENP_pcb_t *>(data);
    JENP_ptb_t *ptb = pcb->ptb;
    pthread_mutex_lock(&ptb->mutex);
    JENP_ReleaseIndex(pcb);
    pthread_mutex_unlock(&ptb->mutex);
    JENP_SetState(pcb, JENP_ST_TORNDOWN);
    if (JENP_ccb_t *s = pcb->send_channel) {
        s->owner = nullptr;
        JENP_DeleteChannel(s);
    }
    if (JENP_ccb_t *r = pcb->recv_channel; r && r != pcb->send_channel) {
        r->owner = nullptr;
        JENP_DeleteChannel(r);
    }
    if (ptb->pvt->pipe_status)
        ptb->pvt->pipe_status(&ptb->ctx, pcb, JENP_EV_DELETED);
    RAS1_PRINTF(RAS1_STATE, "%08lX: JENP_pcb_t deleted\n", (unsigned long)pcb->handle);
    free(pcb);
}

uint32_t JENP_Open(JEN1_th_t *th, uint32_t protocol, uint32_t capacity, JEN1_caddr_t **cursor)
{
    RAS1_ENTRY();
    JENP_ptb_t *ptb = static_cast<JENP_ptb_t *>(th->context);
    JEN1_caddr_t *start = *cursor;
    uint32_t st = ptb->pvt->open(&ptb->ctx, protocol, capacity, cursor);
    if (!st) {
        ptb->interfaces = start;
        ptb->if_count = (uint32_t)(*cursor - start);
    }
    RAS1_RETURN(st);
}

uint32_t JENP_Localize(JEN1_th_t *th, JEN1_cth_t *cth, JEN1_caddr_t *address, uint32_t mode, uint32_t mismatch)
{
    RAS1_ENTRY();
    if ((uintptr_t)cth->word[0] != 1)
        RAS1_RETURN(JEN0_CODE(JEN1_STC_NEEDTRANSPORTCORRELATOR));
    RES1_handle_t h = (RES1_handle_t)(uintptr_t)cth->word[1];
    JENP_pcb_t *pcb = JENP_UsePipe(h);
    if (!pcb)
        RAS1_RETURN(JEN0_CODE(JEN1_STC_INVALIDTRANSPORTCORRELATOR));
    JENP_ptb_t *ptb = static_cast<JENP_ptb_t *>(th->context);
    uint32_t st = 0;
    if (!ptb->pvt->localize)
        st = 0;
    else if (!(pcb->state & JENP_ST_USABLE))
        st = JEN0_CODE(JEN1_STC_WRONGPIPESTATE);
    else if (pcb->recv_channel)
        st = ptb->pvt->localize(&pcb->recv_channel->ctx, address, mode, mismatch);
    RES1_Drop(h);
    RAS1_RETURN(st);
}
