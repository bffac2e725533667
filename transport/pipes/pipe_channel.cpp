// The datagram side of the pipe transport: channels (the carrier connections
// of a pipe), bindings (virtual endpoints, each with a queue of received
// datagrams), sending a datagram as one pipe packet {6, 0, source port,
// destination port, payload} on a partner's send channel, the receive loop
// that cuts packets from a receive channel and queues them on the binding
// that owns the destination port, and the wait vector through which the
// core's readiness waits learn that a binding has datagrams. The core drives
// all of it through the pipe transport vector as it drives a UDP transport.
//
// Design notes
// - Lock order: the transport block's mutex, then a binding's mutex, then a
//   wait work area's mutex. A channel's send mutex is taken alone.
// - A binding's handle keeps it alive; JENP_Enqueue holds a use while it
//   queues, so a datagram never lands on a freed binding.
// - Each partner's packets are read by one thread at a time: the monitor
//   reports a pipe again only after its receive loop re-armed it.
#include "jenp.h"
#include "ep_internal.h"
#include <stdlib.h>
#include <string.h>

RAS1_UNIT("JENP", "1.1");

namespace {

JENP_process_t *proc() { return JENP_ProcessConstructor(nullptr); }

JENP_bcb_t *&binding_of(void *area) { return *static_cast<JENP_bcb_t **>(area); }

uint32_t delete_endpoint(JEN1_th_t *th);
uint32_t new_endpoint(JEN1_th_t *th, JEN1_caddr_t *address, JEN0_epool_t **pool);
uint32_t pipe_send(JEN1_th_t *th, JEN1_cth_t *cth, const void *data, uint32_t *count, JEN1_caddr_t *dest);
uint32_t pipe_receive(JEN1_th_t *th, JEN1_cth_t *cth, void *buffer, uint32_t *count, JEN1_caddr_t *source);

// --- wait vector ---------------------------------------------------------------
uint32_t current_generation(JEN1_wwa_t *wwa)
{
    pthread_mutex_lock(&wwa->mutex);
    uint32_t g = wwa->generation;
    pthread_mutex_unlock(&wwa->mutex);
    return g;
}

uint32_t wait(uint32_t count, JEN1_witem *items, uint32_t, JEN1_wwa_t *wwa, void *)
{
    uint32_t gen = current_generation(wwa);
    for (uint32_t i = 0; i < count; ++i) {
        JEN1_witem_t &it = items[i];
        JENP_bcb_t *b = binding_of(it.wait_area);
        if (!b)
            continue;
        pthread_mutex_lock(&b->mutex);
        uint32_t bits = b->ready & it.mask;
        if (bits) {
            JEN1I_WaitPost(wwa, gen, it.bcb, bits);
        } else {
            b->wait_key = it.bcb;
            b->wait_gen = gen;
            b->waiter = wwa;
        }
        pthread_mutex_unlock(&b->mutex);
    }
    return 0;
}

uint32_t use(void *wait_area, void *endpoint_area)
{
    binding_of(wait_area) = binding_of(endpoint_area);
    return 0;
}

uint32_t wait_drop(void *) { return 0; }

uint32_t wait_reset(void *wait_area, uint32_t mask)
{
    JENP_bcb_t *b = binding_of(wait_area);
    if (!b)
        return 0;
    pthread_mutex_lock(&b->mutex);
    b->ready &= ~mask;
    if (b->queued)
        b->ready |= 1;
    pthread_mutex_unlock(&b->mutex);
    return 0;
}

const JEN1_wvt_t wait_vector = {sizeof(void *), 0, 0, wait, use, wait_drop, wait_reset, nullptr};

const JEN1_tvt_t transport_vector = {0,           1,           sizeof(void *), 1,       0,
                                     new_endpoint, delete_endpoint, pipe_send,  pipe_receive, nullptr,
                                     nullptr,     nullptr,     JENP_Correlate, JENP_Localize, nullptr};

const JEN1_pvt_t provider_vector = {JENP_Open};

// --- endpoints ---------------------------------------------------------------------
uint32_t new_endpoint(JEN1_th_t *th, JEN1_caddr_t *address, JEN0_epool_t **pool)
{
    RAS1_ENTRY_NAMED("JENP_NewEndpoint");
    JENP_ptb_t *ptb = static_cast<JENP_ptb_t *>(th->context);
    JENP_process_t *p = proc();
    if (ptb->if_count == 0)
        RAS1_RETURN(JEN0_CODE(JEN1_STC_INVALIDFAMILY));
    pthread_mutex_lock(&ptb->mutex);
    struct unlock {
        pthread_mutex_t *m;
        ~unlock() { pthread_mutex_unlock(m); }
    } u{&ptb->mutex};
    RAS1_DUMP(RAS1_STATE, address->address, address->length, "pipe ep addr");
    if (ptb->pvt->bind) {
        uint32_t st = ptb->pvt->bind(&ptb->ctx, address, ptb->interfaces, ptb->if_count);
        if (st == JEN1_STC_ORIGONLYEPHMODE)
            ptb->flags |= 1;
        else if (st)
            RAS1_RETURN(st);
    }
    if (!(ptb->flags & 1)) {
        for (uint32_t i = 0; i < ptb->if_count; ++i) {
            JENP_pcb_t *pcb = JENP_NewPCB(ptb, &ptb->interfaces[i], JENP_EV_LOOPBACK);
            if (!pcb) {
                JEN0_CODE(JEN1_STC_INTERNALERROR);
                continue;
            }
            pcb->send = JENP_LoopBack;
            pcb->state = JENP_ST_LOOPBACK;
            RAS1_PRINTF(RAS1_STATE, "%.*s: loopback pipe available\n", (int)pcb->namelen, pcb->name);
            // The index does not hold a use: a torn-down loopback partner goes.
            RES1_Drop(pcb->handle);
        }
        ptb->flags |= 1;
    }
    uint32_t port = 0;
    uint32_t st = ptb->avt->inq_endpoint(address, &port);
    if (st)
        RAS1_RETURN(st);
    if (port == 0)
        port = ptb->next_port;
    RES1_handle_t h;
    if (ptb->binding_lookup(&ptb->ctx, port, ptb->bindings, ptb->binding_count, &h) == 0)
        RAS1_RETURN(JEN0_CODE_IF(RAS1_STATE, JEN1_STC_ENDPOINTINUSE));
    if (ptb->binding_count == ptb->binding_cap) {
        uint32_t cap = ptb->binding_cap + 1024;
        size_t bytes = (size_t)cap * sizeof(JENP_bcb_t *);
        JENP_bcb_t **grown = static_cast<JENP_bcb_t **>(malloc(bytes));
        if (!grown) {
            RAS1_PRINTF(RAS1_ERROR, "unable to expand binding index: %lu, %lu\n", (unsigned long)ptb->binding_cap,
                        (unsigned long)bytes);
            RAS1_RETURN(JEN0_CODE(JEN1_STC_NOMEMORY));
        }
        if (ptb->binding_count)
            memcpy(grown, ptb->bindings, ptb->binding_count * sizeof(JENP_bcb_t *));
        free(ptb->bindings);
        ptb->bindings = grown;
        ptb->binding_cap = cap;
    }
    JENP_bcb_t *b = static_cast<JENP_bcb_t *>(calloc(1, sizeof(JENP_bcb_t)));
    if (!b)
        RAS1_RETURN(JEN0_CODE(JEN1_STC_NOMEMORY));
    b->ptb = ptb;
    b->pool = pool;
    JEN0_MutexInit(&b->mutex);
    b->queue.next = b->queue.prev = &b->queue;
    if (RES1_Create(&b->handle, p->bcb_class, 0, b) != 0) {
        pthread_mutex_destroy(&b->mutex);
        free(b);
        RAS1_RETURN(JEN0_CODE(JEN1_STC_INTERNALERROR));
    }
    binding_of(th->endpoint_area) = b;
    b->port = port;
    ptb->bindings[ptb->binding_count++] = b;
    b->index = ptb->binding_count;
    if (RAS1_ON(RAS1_STATE) && RAS1_ON(RAS1_DETAIL))
        RAS1_Printf(RAS1__scope.epb(), __LINE__, "allocating binding index %lu, bcb=%p\n", (unsigned long)b->index,
                    (void *)b);
    st = ptb->avt->set_endpoint(address, port);
    if (port == ptb->next_port)
        ++ptb->next_port;
    RAS1_RETURN(st);
}

uint32_t delete_endpoint(JEN1_th_t *th)
{
    RAS1_ENTRY_NAMED("JENP_DeleteEndpoint");
    JENP_bcb_t *b = binding_of(th->endpoint_area);
    if (b) {
        binding_of(th->endpoint_area) = nullptr;
        RES1_handle_t h = b->handle;
        RES1_Destroy(h);
        RES1_Drop(h);
    }
    RAS1_RETURN(0u);
}

// --- send and receive ------------------------------------------------------------------
uint32_t pipe_send(JEN1_th_t *th, JEN1_cth_t *cth, const void *data, uint32_t *count, JEN1_caddr_t *dest)
{
    RAS1_ENTRY_NAMED("JENP_Send");
    if (RAS1_ON(RAS1_OUTPUT) && RAS1_ON(RAS1_DETAIL))
        RAS1_Dump(RAS1__scope.epb(), __LINE__, dest->address, dest->length, "to pipe\n");
    if ((uintptr_t)cth->word[0] != 1)
        RAS1_RETURN(JEN0_CODE(JEN1_STC_NEEDTRANSPORTCORRELATOR));
    JENP_ptb_t *ptb = static_cast<JENP_ptb_t *>(th->context);
    uint32_t port = 0;
    uint32_t st = ptb->avt->inq_endpoint(dest, &port);
    if (st)
        RAS1_RETURN(st);
    RES1_handle_t h = (RES1_handle_t)(uintptr_t)cth->word[1];
    JENP_pcb_t *pcb = JENP_UsePipe(h);
    if (!pcb)
        RAS1_RETURN(JEN0_CODE(JEN1_STC_INVALIDTRANSPORTCORRELATOR));
    uint32_t length = *count;
    uint32_t prefix = ptb->pvt->send_prefix;
    uint32_t hl = pcb->header_len;
    JENP_sender_t sender = pcb->send;
    uint8_t *buf = static_cast<uint8_t *>(malloc((size_t)prefix + hl + length + 1));
    if (!buf) {
        RES1_Drop(h);
        RAS1_RETURN(JEN0_CODE(JEN1_STC_NOMEMORY));
    }
    memcpy(buf + prefix + hl, data, length);
    if (RAS1_ON(RAS1_OUTPUT) && RAS1_ON(RAS1_DETAIL))
        RAS1_Dump(RAS1__scope.epb(), __LINE__, buf + prefix, hl + length, "outbound pipe buffer");
    JENP_bcb_t *b = th->endpoint_area ? binding_of(th->endpoint_area) : nullptr;
    st = sender ? sender(pcb, b, port, buf + prefix, length) : JEN1_STC_ENDPOINTUNAVAILABLE;
    free(buf);
    if (st && st != JEN1_STC_NOTREADY)
        JENP1_PipeEvent(h, 0);
    RES1_Drop(h);
    RAS1_RETURN(st ? JEN0_CODE_IF(RAS1_STATE, st) : 0u);
}

uint32_t pipe_receive(JEN1_th_t *th, JEN1_cth_t *cth, void *buffer, uint32_t *count, JEN1_caddr_t *source)
{
    RAS1_ENTRY_NAMED("JENP_Receive");
    JENP_bcb_t *b = binding_of(th->endpoint_area);
    uint32_t cap = *count;
    *count = 0;
    if (!b)
        RAS1_RETURN(JEN0_CODE(JEN1_STC_ENDPOINTNOTBOUND));
    JENP_dgram_t *d;
    {
        pthread_mutex_lock(&b->mutex);
        d = b->queue.next;
        if (d == &b->queue) {
            b->ready &= ~1u;
            pthread_mutex_unlock(&b->mutex);
            RAS1_RETURN(JEN0_CODE_IF(RAS1_DETAIL, JEN1_STC_NOTREADY));
        }
        d->prev->next = d->next;
        d->next->prev = d->prev;
        --b->queued;
        if (b->queued == 0)
            b->ready &= ~1u;
        pthread_mutex_unlock(&b->mutex);
    }
    JENP_ptb_t *ptb = b->ptb;
    memcpy(source->address, d->address.address, d->address.length);
    source->length = d->address.length;
    ptb->avt->set_endpoint(source, d->source);
    if (RAS1_ON(RAS1_INPUT) && RAS1_ON(RAS1_DETAIL))
        RAS1_Dump(RAS1__scope.epb(), __LINE__, source->address, source->length, "from pipe\n");
    uint32_t st = 0;
    if (cap < d->length) {
        st = JEN0_CODE_IF(RAS1_STATE, JEN1_STC_BUFTOOSMALL);
    } else {
        memcpy(buffer, d->payload, d->length);
        *count = d->length;
        cth->word[0] = reinterpret_cast<void *>((uintptr_t)1);
        cth->word[1] = reinterpret_cast<void *>((uintptr_t)d->partner);
    }
    free(d);
    RAS1_RETURN(st);
}

} // namespace

const JEN1_tvt_t *JENP_Transport(void) { return &transport_vector; }
const JEN1_wvt_t *JENP_Wait(void) { return &wait_vector; }
const JEN1_pvt_t *JENP_Provider(void) { return &provider_vector; }

JENP_ccb_t *JENP_NewChannel(JENP_ptb_t *ptb)
{
    const JENP_pvt_t *pvt = ptb->pvt;
    size_t fixed = (sizeof(JENP_ccb_t) + 15) & ~(size_t)15;
    size_t area = ((size_t)pvt->channel_area + 15) & ~(size_t)15;
    JENP_ccb_t *ccb = static_cast<JENP_ccb_t *>(malloc(fixed + area + pvt->send_prefix + JENP_BUFSIZE));
    if (!ccb)
        return nullptr;
    memset(ccb, 0, fixed);
    uint8_t *tail = reinterpret_cast<uint8_t *>(ccb) + fixed;
    if (area)
        memset(tail, 0, area);
    ccb->ptb = ptb;
    ccb->ctx = ptb->ctx;
    if (pvt->channel_area)
        ccb->ctx.channel_area = tail;
    ccb->buffer = tail + area + pvt->send_prefix;
    ccb->size = JENP_BUFSIZE;
    JEN0_MutexInit(&ccb->send_mutex);
    return ccb;
}

void JENP_DeleteChannel(JENP_ccb_t *ccb)
{
    if (ccb->ptb->pvt->delete_channel)
        ccb->ptb->pvt->delete_channel(&ccb->ctx);
    for (JENP_txq_t *q = ccb->txq_head; q;) {
        JENP_txq_t *n = q->next;
        free(q);
        q = n;
    }
    pthread_mutex_destroy(&ccb->send_mutex);
    free(ccb);
}

JENP_ccb_t *JENP_StartChannel(JENP_csr_t *csr)
{
    RAS1_ENTRY();
    JENP_pcb_t *pcb = csr->pcb;
    JENP_ptb_t *ptb = pcb->ptb;
    JENP_ccb_t *ccb = JENP_NewChannel(ptb);
    if (!ccb) {
        RAS1_PRINTF(RAS1_ERROR, "%.*s: unable to create channel\n", (int)pcb->namelen, pcb->name);
        RAS1_RETURN((JENP_ccb_t *)nullptr);
    }
    if (ptb->avt->options &&
        (ptb->avt->options(&csr->partner, JEN1_AOPT_EPHEMERALTEST, nullptr) ||
         ptb->avt->options(&csr->partner, JEN1_AOPT_WILDCARDTEST, nullptr))) {
        JEN0_CODE(JEN1_STC_EPHEMERALENDPOINT);
        JENP_DeleteChannel(ccb);
        RAS1_RETURN((JENP_ccb_t *)nullptr);
    }
    ccb->owner = pcb;
    csr->channel = ccb;
    csr->ctx = ccb->ctx;
    RAS1_PRINTF(RAS1_STATE, "%.*s: allocating channel\n", (int)pcb->namelen, pcb->name);
    uint32_t st = ptb->pvt->new_channel(&ccb->ctx, &csr->partner, csr->pool);
    if (!st) {
        st = JENP_SendXID(csr);
        if (st)
            RAS1_PRINTF(RAS1_ERROR, "%.*s: JENP_SendXID(%d)\n", (int)pcb->namelen, pcb->name, (int)st);
    }
    if (!st) {
        st = JENP_ReceiveXID(csr);
        if (st && RAS1_ON(RAS1_ERROR) && RAS1_ON(RAS1_DETAIL))
            RAS1_Printf(RAS1__scope.epb(), __LINE__, "%.*s: JENP_ReceiveXID(%d)\n", (int)pcb->namelen, pcb->name,
                        (int)st);
    }
    if (st) {
        ccb->owner = nullptr;
        csr->channel = nullptr;
        JENP_DeleteChannel(ccb);
        RAS1_RETURN((JENP_ccb_t *)nullptr);
    }
    RAS1_RETURN(ccb);
}

void JENP_DestroyBCB(void *data)
{
    RAS1_ENTRY();
    JENP_bcb_t *b = static_cast<JENP_bcb_t *>(data);
    JENP_ptb_t *ptb = b->ptb;
    {
        pthread_mutex_lock(&ptb->mutex);
        if (RAS1_ON(RAS1_STATE) && RAS1_ON(RAS1_DETAIL))
            RAS1_Printf(RAS1__scope.epb(), __LINE__, "releasing binding index %lu, bcb=%p\n",
                        (unsigned long)b->index, (void *)b);
        uint32_t i = b->index;
        if (i) {
            --ptb->binding_count;
            if (i - 1 != ptb->binding_count) {
                JENP_bcb_t *last = ptb->bindings[ptb->binding_count];
                ptb->bindings[i - 1] = last;
                last->index = i;
            }
        }
        pthread_mutex_unlock(&ptb->mutex);
    }
    if (ptb->pvt->unbind)
        ptb->pvt->unbind(&ptb->ctx, b->port);
    for (JENP_dgram_t *d = b->queue.next; d != &b->queue;) {
        JENP_dgram_t *n = d->next;
        free(d);
        d = n;
    }
    pthread_mutex_destroy(&b->mutex);
    free(b);
}

uint32_t JENP_ViaPipe(JENP_pcb_t *pcb, JENP_bcb_t *bcb, uint32_t port, uint8_t *packet, uint32_t length)
{
    uint32_t src = bcb ? bcb->port : 0;
    packet[0] = 6;
    packet[1] = 0;
    packet[2] = (uint8_t)(src >> 8);
    packet[3] = (uint8_t)src;
    packet[4] = (uint8_t)(port >> 8);
    packet[5] = (uint8_t)port;
    // Non-last RPC fragments that ask for no acknowledgement (flags byte
    // masked with 0x0E equal to 0x0C) may wait to be coalesced with the next:
    // the last fragment always follows and pushes them. The RPC version byte
    // (4) must be there too, so that another datagram that merely looks like
    // such a fragment ("hello") is never left waiting for a send that does
    // not come.
    const uint8_t *payload = packet + 6;
    bool hold = length >= 3 && payload[0] == 4 && (payload[2] & 0x0E) == 0x0C;
    uint32_t flags = hold ? 0u : (uint32_t)JENP_SEND_PUSH;
    JENP_ccb_t *ccb = pcb->send_channel;
    if (!ccb)
        return JEN1_STC_DISCONNECTED;
    // One sender owns the stream at a time and may wait for the peer to
    // read (the provider bounds that wait); the others must not wait
    // behind it: their datagrams queue for it, up to a bound, beyond which
    // the pipe is not ready.
    const JENP_pvt_t *pvt = pcb->ptb->pvt;
    pthread_mutex_lock(&ccb->send_mutex);
    if (ccb->sending) {
        uint32_t total = length + 6;
        JENP_txq_t *q = nullptr;
        if (ccb->txq_packets < JENP_TXQ_PACKETS && ccb->txq_bytes + total <= JENP_TXQ_BYTES)
            q = static_cast<JENP_txq_t *>(malloc(sizeof(JENP_txq_t) + pvt->send_prefix + total));
        if (!q) {
            pthread_mutex_unlock(&ccb->send_mutex);
            return JEN1_STC_NOTREADY;
        }
        q->next = nullptr;
        q->length = total;
        q->flags = flags;
        memcpy(q->data + pvt->send_prefix, packet, total);
        if (ccb->txq_tail)
            ccb->txq_tail->next = q;
        else
            ccb->txq_head = q;
        ccb->txq_tail = q;
        ++ccb->txq_packets;
        ccb->txq_bytes += total;
        pthread_mutex_unlock(&ccb->send_mutex);
        return 0;
    }
    ccb->sending = true;
    pthread_mutex_unlock(&ccb->send_mutex);
    uint32_t st = pvt->send(&ccb->ctx, packet, length + 6, flags);
    // The owner sends what queued behind it before it lets go; after a
    // failure the pipe goes down and the queue with it.
    for (;;) {
        pthread_mutex_lock(&ccb->send_mutex);
        JENP_txq_t *q = ccb->txq_head;
        if (!q || st) {
            while (q) {
                JENP_txq_t *n = q->next;
                free(q);
                q = n;
            }
            ccb->txq_head = ccb->txq_tail = nullptr;
            ccb->txq_packets = ccb->txq_bytes = 0;
            ccb->sending = false;
            pthread_mutex_unlock(&ccb->send_mutex);
            return st;
        }
        ccb->txq_head = q->next;
        if (!ccb->txq_head)
            ccb->txq_tail = nullptr;
        --ccb->txq_packets;
        ccb->txq_bytes -= q->length;
        pthread_mutex_unlock(&ccb->send_mutex);
        st = pvt->send(&ccb->ctx, q->data + pvt->send_prefix, q->length, q->flags);
        free(q);
    }
}

uint32_t JENP_ReceiveBuffer(JENP_ccb_t *ccb, uint32_t mode, bool *partial)
{
    RAS1_ENTRY();
    uint32_t len = 0;
    uint32_t st = ccb->ptb->pvt->receive(&ccb->ctx, ccb->buffer, ccb->size, &len, mode);
    // An empty packet from any provider is a protocol error: taken as data
    // it would end the receive loop with the pipe neither re-armed nor gone.
    if (st == 0 && len == 0)
        st = JEN0_CODE(JEN1_STC_PACKETSYNCLOST);
    if (st) {
        if (partial)
            *partial = st == JEN1_STC_NOTREADY && mode == JENP_RX_WHOLE && len != 0;
        if (st != JEN1_STC_NOTREADY && ccb->owner && mode)
            JENP1_PipeEvent(ccb->owner->handle, 0);
        RAS1_RETURN(0u);
    }
    if (RAS1_ON(RAS1_INPUT) && RAS1_ON(RAS1_DETAIL))
        RAS1_Dump(RAS1__scope.epb(), __LINE__, ccb->buffer, len, "inbound pipe packet");
    RAS1_RETURN(len);
}

namespace {

// Cuts packets from the receive channel and queues them; true when it
// stopped at a packet that is not yet whole (JENP_RX_WHOLE only).
bool receive_loop(JENP_pcb_t *pcb, uint32_t mode)
{
    RAS1_ENTRY_NAMED("JENP_Listen");
    JENP_ccb_t *ccb = pcb->recv_channel;
    if (!ccb)
        return false;
    for (;;) {
        bool partial = false;
        uint32_t n = JENP_ReceiveBuffer(ccb, mode, &partial);
        if (n == 0)
            return partial;
        const uint8_t *p = ccb->buffer;
        if (n >= 7 && p[0] >= 6 && p[0] < n) {
            JENP_Enqueue(pcb, (uint32_t)(p[2] << 8 | p[3]), (uint32_t)(p[4] << 8 | p[5]), p + p[0], n - p[0]);
            continue;
        }
        if (RAS1_ON(RAS1_ERROR))
            RAS1_Dump(RAS1__scope.epb(), __LINE__, p, n, "Invalid pipe packet: %.*s", (int)pcb->namelen, pcb->name);
        JENP1_PipeEvent(pcb->handle, 0);
        return false;
    }
}

} // namespace

void JENP_Listen(JENP_pcb_t *pcb)
{
    receive_loop(pcb, (pcb->ptb->provider_flags & JENP_PF_MONITOR) ? JENP_RX_NOWAIT : JENP_RX_WAIT);
}

JENP_pcb_t *JENP_UsePipe(RES1_handle_t handle)
{
    void *data = nullptr;
    return RES1_Use(handle, proc()->pcb_class, &data) == 0 ? static_cast<JENP_pcb_t *>(data) : nullptr;
}

uint32_t JENP_PipeReadable(RES1_handle_t handle)
{
    RAS1_ENTRY();
    JENP_pcb_t *pcb = JENP_UsePipe(handle);
    if (!pcb)
        RAS1_RETURN(JEN0_CODE_IF(RAS1_DETAIL, JEN1_STC_BADPIPEHANDLE));
    // Whole packets are taken here, on the thread that found the pipe
    // readable: handing each one to "pipeq" cost a thread wake-up, and the
    // monitor's re-arm from that thread a token on the attention socket.
    // Only a receive loop that must wait for the rest of a packet goes on
    // in "pipeq", so that a slow partner never holds this thread.
    bool rest = receive_loop(pcb, JENP_RX_WHOLE);
    uint32_t st = rest ? JENP1_PipeEvent(handle, 1) : 0;
    RES1_Drop(handle);
    RAS1_RETURN(st);
}

uint32_t JENP_Enqueue(JENP_pcb_t *pcb, uint32_t source, uint32_t dest, const uint8_t *payload, uint32_t length)
{
    RAS1_ENTRY();
    JENP_ptb_t *ptb = pcb->ptb;
    JENP_process_t *p = proc();
    JENP_bcb_t *b = nullptr;
    {
        pthread_mutex_lock(&ptb->mutex);
        RES1_handle_t h;
        if (ptb->binding_lookup(&ptb->ctx, dest, ptb->bindings, ptb->binding_count, &h) == 0) {
            void *data = nullptr;
            if (RES1_Use(h, p->bcb_class, &data) == 0)
                b = static_cast<JENP_bcb_t *>(data);
        }
        pthread_mutex_unlock(&ptb->mutex);
    }
    if (!b) {
        if (RAS1_ON(RAS1_ERROR) && RAS1_ON(RAS1_DETAIL))
            RAS1_Printf(RAS1__scope.epb(), __LINE__, "(%u) port %u not bound: %.*s\n", source, dest,
                        (int)pcb->namelen, pcb->name);
        RAS1_RETURN(JEN0_CODE_IF(RAS1_STATE, JEN1_STC_ENDPOINTNOTBOUND));
    }
    res1::use hold(b->handle);
    uint32_t limit = p->rxlimit;
    pthread_mutex_lock(&b->mutex);
    bool full = b->queued > limit;
    pthread_mutex_unlock(&b->mutex);
    if (full)
        RAS1_RETURN(JEN0_CODE_IF(RAS1_STATE, JEN1_STC_RECEIVELIMITEXCEEDED));
    size_t bytes = sizeof(JENP_dgram_t) + length + pcb->address.length;
    JENP_dgram_t *d = static_cast<JENP_dgram_t *>(malloc(bytes));
    if (!d) {
        RAS1_PRINTF(RAS1_ERROR, "(%u) can't allocate %lu bytes: %.*s\n", dest, (unsigned long)bytes,
                    (int)pcb->namelen, pcb->name);
        RAS1_RETURN(JEN0_CODE(JEN1_STC_NOMEMORY));
    }
    d->payload = reinterpret_cast<uint8_t *>(d + 1);
    memcpy(d->payload, payload, length);
    d->length = length;
    d->address.address = d->payload + length;
    d->address.length = pcb->address.length;
    memcpy(d->address.address, pcb->address.address, pcb->address.length);
    d->kind = 1;
    d->partner = pcb->handle;
    d->source = (uint16_t)source;
    pthread_mutex_lock(&b->mutex);
    ++b->queued;
    if (b->queued == limit) {
        ++b->limit_count;
        if (b->limit_count % 128 == 1)
            RAS1_PRINTF(RAS1_ERROR, "(%u) receive limit (%lu) reached: %.*s\n", dest, (unsigned long)limit,
                        (int)pcb->namelen, pcb->name);
    }
    d->next = &b->queue;
    d->prev = b->queue.prev;
    b->queue.prev->next = d;
    b->queue.prev = d;
    b->ready |= 1;
    JEN1_wwa_t *waiter = b->waiter;
    uint32_t gen = b->wait_gen;
    JEN1_bcb_t *key = b->wait_key;
    if (waiter) {
        // Told once per arming, however many datagrams follow.
        b->wait_gen = ~b->wait_gen;
    }
    pthread_mutex_unlock(&b->mutex);
    // Posted after the binding's mutex is left: the woken thread's first
    // step is a receive that takes it. A wait that ended meanwhile has moved
    // to another generation and drops the post.
    if (waiter)
        JEN1I_WaitPost(waiter, gen, key, 1);
    RAS1_RETURN(0u);
}

uint32_t JENP_DefaultBindingLookup(JENP_vctx_t *, uint32_t port, JENP_bcb_t **index, uint32_t count,
                                   RES1_handle_t *handle)
{
    for (uint32_t i = 0; i < count; ++i)
        if (index[i]->port == port) {
            *handle = index[i]->handle;
            return 0;
        }
    return JEN1_STC_NOTEQUAL;
}

uint32_t JENP_DefaultPipeLookup(JENP_vctx_t *ctx, JEN1_caddr_t *address, JENP_pcb_t **index, uint32_t count,
                                RES1_handle_t *handle)
{
    RAS1_ENTRY_NAMED("pipe_handle");
    for (uint32_t i = 0; i < count; ++i)
        if (ctx->avt->compare(address, &index[i]->address, JEN1_MASK_ADDRESS) == 0) {
            *handle = index[i]->handle;
            RAS1_RETURN(0u);
        }
    RAS1_RETURN(JEN0_CODE_IF(RAS1_DETAIL, JEN1_STC_NOTEQUAL));
}
