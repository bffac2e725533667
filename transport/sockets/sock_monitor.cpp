// Socket monitors: one thread waits for readiness on many sockets with
// poll() while other threads attach, detach, signal and close. A socket may
// be watched by up to three monitors at once; only one polls it, the others
// wait by proxy and are signalled when it reports. A waiter blocked in poll
// is woken through its attention socket: one end of a loopback TCP
// connection that serves two monitors crosswise (each reads one end and
// writes tokens into the other). Events are latched: a monitor reports an
// event once and again only after a re-arm or after an operation found the
// socket not ready (JENB_SocketReset). Also here: the wait vector of the
// socket transports (JENB_SelectWait) and its "waitq" service.
//
// State of a monitor:  free --open--> open --close--> closing --last use--> free
// State word of an open monitor: idle -> in poll (0x1) -> token written (0x4)
//   -> drained by the next pass; posted (0x2) is consumed by the next pass.
// Socket block: free -> active in the ring -> free, or detach-waiting (bit
//   0x01) while its socket is inside a poll call, then free after that call.
//
// Design notes
// - Lock order: the monitor's mutex, then one descriptor lock or the monitor
//   lock (the attention read end's pool lock); never two pool locks.
// - The waiter holds the mutex while it commits, scans and reaps, and drops
//   it (and the monitor lock) around poll.
// - No set is capped: poll has no descriptor limit, and a socket left out
//   of a pass would never be reported (a server with many idle connections
//   went deaf to every later client). The socket blocks' 16-bit indexes
//   bound a monitor at 32,767 sockets; attaching more fails.
// - Mend: the attention accept gives up after 30 seconds when the connecting
//   service cannot connect; the open then fails with CONNECTIONFAILURE.
#include "jen0.h"
#include "jenb.h"
#include "ep_internal.h"
#include <errno.h>
#include <netinet/in.h>
#include <poll.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>
#include <initializer_list>
#include <vector>

RAS1_UNIT("JENB", "1.1");

#define CODE(st, err) JEN0_Code(RAS1__scope.epb(), __LINE__, (st), (err))

namespace {

constexpr uint16_t MCB_OPEN = 0x1, MCB_CLOSING = 0x2;
constexpr uint16_t ST_INPOLL = 0x1, ST_POSTED = 0x2, ST_TOKEN = 0x4;

struct sockblk {
    uint32_t mask;        // requested
    uint32_t latch;
    int16_t index, prev, next;
    int16_t link;         // ready / select / proxy list of one wait
    uint8_t bit;          // request block bit; 0x01 added while a detach waits
    JENB_report_t report;
    int32_t pidx;         // poll slot of this pass
};

} // namespace

struct JENB_mcb {
    pthread_mutex_t mutex;
    pthread_cond_t cond;
    JENB_asd_t *attnread = nullptr, *attnwrite = nullptr;
    std::vector<pollfd> fds;
    uint32_t nread = 0, nwrite = 0, nexcept = 0;
    BSS1_lock_t *mlock = nullptr;
    JENB_mcb_t *nextfree = nullptr;
    sockblk *blocks = nullptr;
    JENB_report_t **output = nullptr;
    JENB_mrb_t *pending = nullptr;
    uint32_t handle = 0;
    int32_t capacity = 0;
    uint32_t detaches = 0, snapshot = 0;
    uint32_t extra = 0;
    uint32_t post = 0;
    uint16_t state = 0;
    int16_t freehead = -1, ring = -1;
    uint16_t flags = 0;
    uint16_t npending = 0, nattach = 0;
    // attention set-up hand-over from "attnq"
    JENB_asd_t *connecting = nullptr;
    uint8_t connaddr[28] = {};
    uint32_t connlen = 0;
    bool conn_done = false, abandoned = false;
};

namespace {

JENB_process_t *process()
{
    JENB_process_t *pb = nullptr;
    JENB_ProcessConstructor(&pb);
    return pb;
}

int bit_index(uint8_t bit) { return (bit & 0x02) ? 0 : (bit & 0x04) ? 1 : 2; }

// A descriptor lock taken only for ordinary sockets: the fields of a
// monitor's attention read end are touched by that monitor's waiter alone.
class asd_guard {
public:
    explicit asd_guard(JENB_asd_t *asd) : l_((asd->flags & JENB_ASD_ORDINARY) ? asd->lock : nullptr)
    {
        if (l_)
            BSS1_GetLock(l_);
    }
    ~asd_guard()
    {
        if (l_)
            BSS1_ReleaseLock(l_);
    }
    asd_guard(const asd_guard &) = delete;
    asd_guard &operator=(const asd_guard &) = delete;
private:
    BSS1_lock_t *l_;
};

JENB_asd_t *asd_of(JENB_mrb_t *mrb)
{
    int i = bit_index(mrb->bit);
    return reinterpret_cast<JENB_asd_t *>(reinterpret_cast<char *>(mrb - i) - offsetof(JENB_asd_t, mrb));
}

JENB_mcb_t *take(uint32_t handle, res1::use &u)
{
    JENB_mcb_t *m = nullptr;
    if (!handle || u.take(handle, process()->mcbtype, &m) != 0)
        return nullptr;
    return m;
}

uint32_t notify(JENB_mcb_t *m, uint32_t post)
{
    RAS1_ENTRY_NAMED("JENB_MonitorNotify");
    uint32_t old = 0;
    bool token_due = false;
    {
        bss1::guard g(*m->mlock);
        if (post) {
            old = m->post;
            m->post = post;
            m->state |= ST_POSTED;
        }
        if (!(m->state & ST_INPOLL)) {
            m->state |= ST_POSTED;
        } else if (!(m->state & ST_TOKEN)) {
            m->state |= ST_TOKEN;
            token_due = true;
        }
    }
    // The token is written after the monitor lock is left: the waiter it
    // wakes takes that lock first thing, and would otherwise wake only to
    // block on it. A waiter that left its poll meanwhile finds the token in
    // a later pass and drains it.
    uint32_t st = 0;
    if (token_due) {
        uint32_t token = 0;
        if (send(m->attnwrite->fd, &token, sizeof token, MSG_NOSIGNAL | MSG_DONTWAIT) != (ssize_t)sizeof token) {
            st = jenb::status_of(errno, JEN1_STC_IOERROR);
            bss1::guard g(*m->mlock);
            m->state &= (uint16_t)~ST_TOKEN;
        }
    }
    if (RAS1_ON(RAS1_STATE) && RAS1_ON(RAS1_DETAIL)) {
        uint16_t state;
        uint32_t posted;
        {
            // The waiter changes both under the monitor lock meanwhile.
            bss1::guard g(*m->mlock);
            state = m->state;
            posted = m->post;
        }
        RAS1_Printf(RAS1__scope.epb(), __LINE__, "MCB=%p: notify, mcbState=%04X, postStatus=%08lX\n, stCode=%08lX",
                    (void *)m, state, (unsigned long)posted, (unsigned long)st);
    }
    return old;
}

uint32_t attach_one(JENB_mcb_t *m, JENB_asd_t *asd, uintptr_t user, uint32_t mask)
{
    bss1::guard g(*asd->lock);
    if (asd->use & 0x01)
        return JEN1_STC_TOOMANYWAITS;
    int i = 0;
    while (i < 3 && (asd->use & (0x02 << i)))
        ++i;
    if (i == 3)
        return JEN1_STC_TOOMANYWAITS;
    JENB_mrb_t *mrb = &asd->mrb[i];
    asd->use |= (uint8_t)(0x02 << i);
    mrb->monitor = m->handle;
    mrb->bit = (uint8_t)(0x02 << i);
    mrb->index = -1;
    mrb->mask = mask;
    mrb->user = user;
    mrb->rearm = 0;
    mrb->block = 0;
    mrb->next = m->pending;
    m->pending = mrb;
    m->npending++;
    m->nattach++;
    return 0;
}

uint32_t commit(JENB_mcb_t *m)
{
    while (m->pending) {
        if (m->freehead < 0) {
            int32_t cap = ((m->capacity + m->npending + 1 + 63) / 64) * 64;
            if (cap >= 32767)
                return JEN1_STC_TOOMANY;
            size_t bytes = cap * sizeof(sockblk) + cap * sizeof(JENB_report_t *);
            sockblk *nb = static_cast<sockblk *>(calloc(1, bytes));
            if (!nb)
                return JEN1_STC_NOMEMORY;
            if (m->blocks)
                memcpy(nb, m->blocks, m->capacity * sizeof(sockblk));
            free(m->blocks);
            m->blocks = nb;
            m->output = reinterpret_cast<JENB_report_t **>(nb + cap);
            for (int32_t k = m->capacity; k < cap; ++k) {
                nb[k].index = (int16_t)k;
                nb[k].next = m->freehead;
                m->freehead = (int16_t)k;
            }
            m->capacity = cap;
        }
        JENB_mrb_t *mrb = m->pending;
        JENB_asd_t *asd = asd_of(mrb);
        sockblk *b = &m->blocks[m->freehead];
        m->freehead = b->next;
        bss1::guard g(*asd->lock);
        m->pending = mrb->next;
        mrb->next = nullptr;
        m->npending--;
        b->bit = mrb->bit;
        b->report.user = mrb->user;
        b->report.asd = asd;
        b->report.events = 0;
        b->mask = mrb->mask;
        b->latch = ~0u;
        mrb->index = b->index;
        mrb->rearm = ~0u;
        mrb->block = ~0u;
        if (m->ring < 0) {
            b->next = b->prev = b->index;
            m->ring = b->index;
        } else {
            sockblk *head = &m->blocks[m->ring];
            sockblk *tail = &m->blocks[head->prev];
            b->prev = tail->index;
            b->next = head->index;
            tail->next = b->index;
            head->prev = b->index;
        }
    }
    return 0;
}

void free_block(JENB_mcb_t *m, sockblk *b)
{
    b->bit = 0;
    b->report.asd = nullptr;
    b->next = m->freehead;
    m->freehead = b->index;
}

void unlink_ring(JENB_mcb_t *m, sockblk *b)
{
    if (b->next == b->index) {
        m->ring = -1;
    } else {
        m->blocks[b->prev].next = b->next;
        m->blocks[b->next].prev = b->prev;
        if (m->ring == b->index)
            m->ring = b->next;
    }
    b->next = b->prev = b->index;
}

// Finishes a detach that waited for a poll call to end (mutex held).
void finish_detach(JENB_process_t *pb, JENB_mcb_t *m, sockblk *b)
{
    JENB_asd_t *asd = b->report.asd;
    uint8_t bit = b->bit & 0x0E;
    bool ordinary = asd->flags & JENB_ASD_ORDINARY;
    free_block(m, b);
    JENB_SocketDropASD(pb, asd, bit);
    if (ordinary)
        RES1_Drop(m->handle);
}

uint32_t detach_one(JENB_process_t *pb, JENB_mcb_t *m, JENB_asd_t *asd, bool signal)
{
    RAS1_ENTRY_NAMED("JENB_MonitorDetach");
    uint8_t released = 0;
    uint32_t drops = 0, st = 0;
    bool wake = false;
    bool ordinary = asd->flags & JENB_ASD_ORDINARY;
    {
        bss1::guard g(*asd->lock);
        for (int i = 0; i < 3; ++i) {
            JENB_mrb_t *mrb = &asd->mrb[i];
            uint8_t bit = (uint8_t)(0x02 << i);
            if (!(asd->use & bit) || mrb->monitor != m->handle || !m->handle)
                continue;
            if (mrb->index < 0) {
                JENB_mrb_t **pp = &m->pending;
                while (*pp && *pp != mrb)
                    pp = &(*pp)->next;
                if (!*pp) {
                    st = JEN1_STC_MONITORDETACHERROR;
                    continue;
                }
                *pp = mrb->next;
                m->npending--;
                if (ordinary)
                    ++drops;
                released |= bit;
            } else {
                sockblk *b = &m->blocks[mrb->index];
                RAS1_PRINTF(RAS1_STATE,
                            "MCB=%p ASD=%p MRB=%p MSB=%p: detaching bitMask=%02X, asdAlloc=%02X, msbMaskMRB=%02X\n",
                            (void *)m, (void *)asd, (void *)mrb, (void *)b, bit, asd->use, b->mask);
                unlink_ring(m, b);
                if ((asd->wait | asd->proxy) & bit) {
                    b->bit |= 0x01;
                    wake = signal;
                } else {
                    free_block(m, b);
                    if (ordinary)
                        ++drops;
                    released |= bit;
                }
            }
            m->nattach--;
            m->detaches++;
            mrb->monitor = 0;
            mrb->index = -1;
        }
    }
    if (wake)
        notify(m, 0);
    for (uint32_t k = 0; k < drops; ++k)
        RES1_Drop(m->handle);
    if (st)
        return st;
    if (!released)
        return JEN1_STC_NOTREADY;
    return JENB_SocketDropASD(pb, asd, released);
}

// --- attention pairs --------------------------------------------------------------------

uint32_t bind_loopback(JENB_process_t *pb, JENB_interface_t *entry, uint32_t type, JENB_asd_t **out, uint8_t *addr,
                       uint32_t *len)
{
    JENB_asd_t *asd = nullptr;
    uint32_t st = JENB_SocketNewASD(pb, &asd, entry->owner, type);
    if (st)
        return st;
    uint8_t local[28];
    memcpy(local, entry->addr, entry->owner->addrlen);
    reinterpret_cast<sockaddr_in *>(local)->sin_port = 0;
    st = asd->methods->Bind(asd, local, entry->owner->addrlen);
    if (!st)
        st = asd->methods->GetLocal(asd, addr, 28, len);
    uint32_t one = 1;
    if (!st)
        st = asd->methods->Alter(asd, &one, JENB_OPT_LOOPBACK);
    if (st) {
        JENB_SocketDestroy(asd);
        return st;
    }
    asd->flags &= (uint16_t)~JENB_ASD_ORDINARY;
    *out = asd;
    return 0;
}

uint32_t bind_stream(JENB_process_t *pb, JENB_interface_t *entry, JENB_asd_t **out, uint8_t *addr, uint32_t *len)
{
    uint32_t st = bind_loopback(pb, entry, JENB_STREAM, out, addr, len);
    if (st)
        return st;
    uint32_t size = 256;
    (*out)->methods->Alter(*out, &size, JENB_OPT_RCVBUF);
    (*out)->methods->Alter(*out, &size, JENB_OPT_SNDBUF);
    return 0;
}

uint32_t connection_service(void *context, void *data)
{
    RAS1_ENTRY();
    JENB_process_t *pb = static_cast<JENB_process_t *>(context);
    JENB_mcb_t *m = *static_cast<JENB_mcb_t **>(data);
    JENB_asd_t *c = nullptr;
    uint8_t addr[28];
    uint32_t len = 0;
    uint32_t st = bind_stream(pb, pb->interfaces, &c, addr, &len);
    if (!st) {
        {
            pthread_mutex_lock(&m->mutex);
            memcpy(m->connaddr, addr, len);
            m->connlen = len;
            pthread_mutex_unlock(&m->mutex);
        }
        st = c->methods->Connect(c, pb->listenaddr, pb->listenlen);
        if (st) {
            JENB_SocketDestroy(c);
            c = nullptr;
        }
    }
    pthread_mutex_lock(&m->mutex);
    if (m->abandoned && c) {
        JENB_SocketDestroy(c);
        c = nullptr;
    }
    m->connecting = c;
    m->conn_done = true;
    pthread_cond_broadcast(&m->cond);
    pthread_mutex_unlock(&m->mutex);
    return 0;
}

bool same_endpoint(const uint8_t *a, uint32_t alen, const uint8_t *b, uint32_t blen)
{
    if (alen != blen || alen < sizeof(sockaddr_in))
        return false;
    const sockaddr *sa = reinterpret_cast<const sockaddr *>(a);
    if (sa->sa_family == AF_INET) {
        const sockaddr_in *x = reinterpret_cast<const sockaddr_in *>(a), *y = reinterpret_cast<const sockaddr_in *>(b);
        return x->sin_port == y->sin_port && x->sin_addr.s_addr == y->sin_addr.s_addr;
    }
    const sockaddr_in6 *x = reinterpret_cast<const sockaddr_in6 *>(a), *y = reinterpret_cast<const sockaddr_in6 *>(b);
    return x->sin6_port == y->sin6_port && memcmp(&x->sin6_addr, &y->sin6_addr, 16) == 0;
}

uint32_t attention_socket(JENB_process_t *pb, JENB_mcb_t *m)
{
    RAS1_ENTRY_NAMED("attention_socket");
    bss1::guard g(pb->attnlock);
    if (!pb->attn_made) {
        JENB_asd_t *l = nullptr;
        uint32_t st = bind_stream(pb, pb->interfaces, &l, pb->listenaddr, &pb->listenlen);
        if (!st)
            st = l->methods->Listen(l, 1);
        if (!st)
            st = JEN0_NewServiceQueue(reinterpret_cast<JEN0_sqa_t **>(&pb->attnq), connection_service, pb, 1, "attnq",
                                      sizeof(JENB_mcb_t *));
        if (st) {
            if (l)
                JENB_SocketDestroy(l);
            return st;
        }
        pb->attnlistener = l;
        pb->attn_made = 1;
    }
    if (pb->pair_held) {
        m->attnread = pb->heldaccept;
        m->attnwrite = pb->heldconnect;
        pb->heldaccept = pb->heldconnect = nullptr;
        pb->pair_held = 0;
        return 0;
    }
    m->connecting = nullptr;
    m->conn_done = false;
    m->abandoned = false;
    JENB_mcb_t *req = m;
    uint32_t st = JEN0_ServiceRequest(static_cast<JEN0_sqa_t *>(pb->attnq), &req);
    if (st)
        return st;
    JENB_asd_t *accepted = nullptr;
    uint32_t waited_ms = 0;
    while (!accepted) {
        if (waited_ms >= 30000) {
            pthread_mutex_lock(&m->mutex);
            m->abandoned = true;
            pthread_mutex_unlock(&m->mutex);
            return CODE(JEN1_STC_CONNECTIONFAILURE, 0);
        }
        pollfd p = {pb->attnlistener->fd, POLLIN, 0};
        int n = poll(&p, 1, 100);
        if (n <= 0) {
            waited_ms += 100;
            pthread_mutex_lock(&m->mutex);
            bool failed = m->conn_done && !m->connecting;
            pthread_mutex_unlock(&m->mutex);
            if (failed)
                return CODE(JEN1_STC_CONNECTIONFAILURE, 0);
            continue;
        }
        uint8_t peer[28];
        uint32_t plen = 0;
        JENB_asd_t *a = nullptr;
        if (pb->attnlistener->methods->Accept(&a, pb->attnlistener, peer, sizeof peer, &plen) != 0)
            continue;
        // The connector's address is known before it connects; wait for the
        // hand-over to compare with it.
        pthread_mutex_lock(&m->mutex);
        while (!m->conn_done && m->connlen == 0)
            pthread_cond_wait(&m->cond, &m->mutex);
        bool ours = same_endpoint(peer, plen, m->connaddr, m->connlen);
        pthread_mutex_unlock(&m->mutex);
        if (RAS1_ON(RAS1_STATE) && RAS1_ON(RAS1_DETAIL)) {
            RAS1_Dump(RAS1__scope.epb(), __LINE__, m->connaddr, m->connlen, "Attention socket address: connect\n");
            RAS1_Dump(RAS1__scope.epb(), __LINE__, peer, plen, "Attention socket address: accept\n");
        }
        if (!ours) {
            JENB_SocketDestroy(a);
            continue;
        }
        a->flags &= (uint16_t)~JENB_ASD_ORDINARY;
        accepted = a;
    }
    pthread_mutex_lock(&m->mutex);
    while (!m->conn_done)
        pthread_cond_wait(&m->cond, &m->mutex);
    JENB_asd_t *c = m->connecting;
    m->connlen = 0;
    pthread_mutex_unlock(&m->mutex);
    if (!c) {
        JENB_SocketDestroy(accepted);
        return CODE(JEN1_STC_CONNECTIONFAILURE, 0);
    }
    uint32_t one = 1;
    for (JENB_asd_t *a : {c, accepted}) {
        a->interest = JENB_EV_READ;
        a->methods->Alter(a, &one, JENB_OPT_NONBLOCK);
        a->methods->Alter(a, &one, JENB_OPT_NODELAY);
    }
    m->attnread = c;
    m->attnwrite = accepted;
    pb->heldconnect = c;
    pb->heldaccept = accepted;
    pb->pair_held = 1;
    return 0;
}

// --- the wait ---------------------------------------------------------------------------

uint32_t found_events(const pollfd &p, uint32_t asked)
{
    uint32_t f = 0;
    if ((asked & JENB_EV_READ) && (p.revents & (POLLIN | POLLHUP | POLLERR | POLLNVAL)))
        f |= JENB_EV_READ;
    if ((asked & JENB_EV_WRITE) && (p.revents & (POLLOUT | POLLHUP | POLLERR | POLLNVAL)))
        f |= JENB_EV_WRITE;
    if ((asked & JENB_EV_EXCEPT) && (p.revents & POLLPRI))
        f |= JENB_EV_EXCEPT;
    return f;
}

void drain(JENB_asd_t *a)
{
    uint8_t buf[64];
    while (recv(a->fd, buf, sizeof buf, MSG_DONTWAIT) > 0) {
    }
}

uint32_t monitor_wait(JENB_process_t *pb, JENB_mcb_t *m, int32_t timeout, JENB_report_t ***reports, uint32_t *count)
{
    RAS1_ENTRY_NAMED("JENB_SocketMonitorWait");
    int32_t base = timeout;
    if (timeout == -1)
        base = pb->waitlimit == 0xFFFFFFFFu ? -1 : (int32_t)pb->waitlimit;
    if (RAS1_ON(RAS1_STATE) && RAS1_ON(RAS1_DETAIL))
        RAS1_Printf(RAS1__scope.epb(), __LINE__, "MCB:%p/%08lX: waiting\n", (void *)m, (unsigned long)m->handle);
    uint32_t status = 0;
    int16_t ready = -1;
    bool more;
    do {
        more = false;
        int32_t pass = base;
        status = commit(m);
        if (status)
            break;
        if (m->flags & MCB_CLOSING) {
            status = JEN1_STC_MONITORCLOSING;
            break;
        }
        if (m->ring < 0)
            break;
        {
            // A rescan asked for before this scan began is this scan.
            bss1::guard g(*m->mlock);
            if ((m->state & ST_POSTED) && !m->post)
                m->state &= (uint16_t)~ST_POSTED;
        }
        int16_t selected = -1, proxied = -1;
        m->fds.clear();
        m->nread = m->nwrite = m->nexcept = 0;
        int16_t start = m->ring, idx = start, newring = start;
        do {
            sockblk *b = &m->blocks[idx];
            int16_t next = b->next;
            JENB_asd_t *asd = b->report.asd;
            JENB_mrb_t *mrb = &asd->mrb[bit_index(b->bit)];
            b->pidx = -1;
            asd_guard g(asd);
            if (timeout == 0)
                mrb->rearm |= b->mask;
            b->latch |= mrb->rearm;
            mrb->rearm = 0;
            uint32_t r = b->mask & b->latch & mrb->block & asd->ready;
            if (RAS1_ON(RAS1_STATE) && RAS1_ON(RAS1_DETAIL))
                RAS1_Printf(RAS1__scope.epb(), __LINE__,
                            "MCB=%p.%04X ASD=%p-%02x-%02x-%02x, msbMaskMRB=%02X, asdReady=%02x, msbLatch=%02X, "
                            "mrbBlock=%02X\n",
                            (void *)m, b->index, (void *)asd, asd->use, asd->wait, asd->proxy, b->mask, asd->ready,
                            b->latch, mrb->block);
            if (r) {
                b->report.events = r;
                b->link = ready;
                ready = b->index;
                newring = next;
                pass = 0;
            } else {
                uint32_t wanted = asd->interest & ~asd->ready;
                if (wanted) {
                    b->report.events = wanted;
                    uint8_t bit = b->bit & 0x0E;
                    if (asd->wait & ~bit) {
                        if (pass != 0) {
                            asd->proxy |= bit;
                            b->link = proxied;
                            proxied = b->index;
                            RAS1_PRINTF(RAS1_STATE, "MCB=%p ASD=%p: proxy wait, msbMaskMRB=%02X asdWait=%02X asdProxy=%02X\n",
                                        (void *)m, (void *)asd, b->mask, asd->wait, asd->proxy);
                        }
                    } else {
                        short ev = 0;
                        if (wanted & JENB_EV_READ)
                            ev |= POLLIN, m->nread++;
                        if (wanted & JENB_EV_WRITE)
                            ev |= POLLOUT, m->nwrite++;
                        if (wanted & JENB_EV_EXCEPT)
                            ev |= POLLPRI, m->nexcept++;
                        if (ev) {
                            b->pidx = (int32_t)m->fds.size();
                            m->fds.push_back(pollfd{asd->fd, ev, 0});
                            b->link = selected;
                            selected = b->index;
                            asd->wait |= bit;
                            if (RAS1_ON(RAS1_STATE) && RAS1_ON(RAS1_DETAIL))
                                RAS1_Printf(RAS1__scope.epb(), __LINE__,
                                            "MCB=%p ASD=%p MSB=%p-%02X: waiting, msbEvent=%04X asdWait=%02X asdProxy=%02X\n",
                                            (void *)m, (void *)asd, (void *)b, b->bit, wanted, asd->wait, asd->proxy);
                        }
                    }
                }
            }
            idx = next;
        } while (idx != start);
        m->ring = newring;

        bool skip = false;
        {
            bss1::guard g(*m->mlock);
            m->state &= (uint16_t)~ST_TOKEN;
            if (m->state & ST_POSTED) {
                m->state &= (uint16_t)~ST_POSTED;
                if (m->post) {
                    status = m->post;
                    m->post = 0;
                    skip = true;
                } else {
                    pass = 0;
                    more = true;
                }
            }
            if (!skip && m->nattach == 0 && m->detaches != m->snapshot)
                skip = true;
            if (!skip)
                m->state |= ST_INPOLL;
        }
        int n = 0;
        if (!skip) {
            pthread_mutex_unlock(&m->mutex);
            n = poll(m->fds.data(), m->fds.size(), pass < 0 ? -1 : pass * 1000);
            int err = errno;
            pthread_mutex_lock(&m->mutex);
            {
                bss1::guard g(*m->mlock);
                m->state &= (uint16_t)~ST_INPOLL;
            }
            if (n > 0) {
                more = true;
            } else if (n < 0) {
                if (jenb::would_block(err))
                    more = true;
                else
                    status = CODE(JEN1_STC_IOERROR, err);
            } else if (timeout == -1) {
                more = true;
            } else if (pass != 0) {
                status = JEN1_STC_NOTREADY;
            }
        }
        // Proxies: this monitor no longer waits for those sockets.
        for (int16_t k = proxied; k >= 0;) {
            sockblk *b = &m->blocks[k];
            int16_t nk = b->link;
            RAS1_PRINTF(RAS1_STATE, "MCB=%p ASD=%p MSB=%p: proxied, proxy=%hd\n", (void *)m, (void *)b->report.asd,
                        (void *)b, k);
            bool waiting;
            {
                bss1::guard g(*b->report.asd->lock);
                b->report.asd->proxy &= (uint8_t)~(b->bit & 0x0E);
                waiting = b->bit & 0x01;
            }
            if (waiting)
                finish_detach(pb, m, b);
            k = nk;
        }
        // Reap.
        for (int16_t k = selected; k >= 0;) {
            sockblk *b = &m->blocks[k];
            int16_t nk = b->link;
            JENB_asd_t *asd = b->report.asd;
            uint32_t found = (n > 0 && b->pidx >= 0) ? found_events(m->fds[b->pidx], b->report.events) : 0;
            RAS1_PRINTF(RAS1_STATE, "MCB=%p ASD=%p: reaping, iWait=%hd, pMask=%04X\n", (void *)m, (void *)asd, k,
                        found);
            uint8_t bit = b->bit & 0x0E;
            uint32_t r = 0, proxies[3];
            int np = 0;
            bool attention = !(asd->flags & JENB_ASD_ORDINARY);
            {
                asd_guard g(asd);
                asd->wait &= (uint8_t)~bit;
                if (!attention) {
                    // Single-socket waits read it without the lock.
                    __atomic_fetch_or(&asd->ready, found, __ATOMIC_ACQ_REL);
                    __atomic_fetch_and(&asd->attempt, ~found, __ATOMIC_ACQ_REL);
                    for (auto &x : asd->mrb)
                        x.rearm |= found;
                    b->latch |= found;
                    for (int i = 0; i < 3; ++i)
                        if ((asd->proxy & (0x02 << i)) && asd->mrb[i].monitor)
                            proxies[np++] = asd->mrb[i].monitor;
                    r = asd->ready & b->mask & b->latch & asd->mrb[bit_index(bit)].block;
                    if (RAS1_ON(RAS1_STATE) && RAS1_ON(RAS1_DETAIL))
                        RAS1_Printf(RAS1__scope.epb(), __LINE__,
                                    "MCB=%p ASD=%p: post, asdWait=%02X asdProxy=%02X asdReady=%04X msbLatch=%04X "
                                    "pMask=%04X\n",
                                    (void *)m, (void *)asd, asd->wait, asd->proxy, asd->ready, b->latch, found);
                }
            }
            if (attention) {
                if (found & JENB_EV_READ) {
                    drain(asd);
                    if (RAS1_ON(RAS1_STATE) && RAS1_ON(RAS1_DETAIL))
                        RAS1_Printf(RAS1__scope.epb(), __LINE__, "MCB=%p ASD=%p: drain, drainStat=%08lX\n", (void *)m,
                                    (void *)asd, (unsigned long)JEN1_STC_NOTREADY);
                }
            } else {
                for (int i = 0; i < np; ++i) {
                    if (proxies[i] == m->handle)
                        continue;
                    RAS1_PRINTF(RAS1_STATE, "MCB=%p ASD=%p: proxy signal, ProxyMCB=%08lX\n", (void *)m, (void *)asd,
                                (unsigned long)proxies[i]);
                    JENB_SocketMonitorSignal(proxies[i], 0);
                }
                if (b->bit & 0x01) {
                    finish_detach(pb, m, b);
                } else if (r) {
                    b->report.events = r;
                    b->link = ready;
                    ready = b->index;
                    if (status == JEN1_STC_NOTREADY)
                        status = 0;
                }
            }
            k = nk;
        }
    } while (!status && more && ready < 0);

    uint32_t n = 0;
    if (status || ready < 0) {
        if (!status)
            status = JEN1_STC_NOTREADY;
    } else {
        for (int16_t k = ready; k >= 0; k = m->blocks[k].link) {
            sockblk *b = &m->blocks[k];
            m->output[n++] = &b->report;
            b->latch &= ~b->report.events;
        }
    }
    *reports = m->output;
    *count = n;
    m->snapshot = m->detaches;
    return status;
}

// --- the wait vector of the socket transports ------------------------------------------------

struct waitreq {
    JEN1_wwa_t *wwa;
    uint32_t handle;
    uint32_t generation;
};

void reap_events(JEN1_wwa_t *wwa, uint32_t handle, uint32_t generation)
{
    JENB_report_t **reports = nullptr;
    uint32_t count = 0;
    int32_t to = wwa->timeout ? (int32_t)wwa->timeout : -1;
    if (JENB_SocketMonitorWait(handle, to, &reports, &count) != 0)
        return;
    for (uint32_t i = 0; i < count; ++i)
        JEN1I_WaitPost(wwa, generation, reinterpret_cast<JEN1_bcb_t *>(reports[i]->user), reports[i]->events);
}

void interrupt_monitor(uintptr_t handle)
{
    JENB_SocketMonitorSignal((uint32_t)handle, JEN1_STC_NOTREADY);
}

uint32_t scheduled_wait(void *, void *data)
{
    waitreq *r = static_cast<waitreq *>(data);
    reap_events(r->wwa, r->handle, r->generation);
    JENB_SocketMonitorClose(r->handle, 1);
    return 0;
}

uint32_t sw_use(void *wait_area, void *endpoint_area)
{
    RAS1_ENTRY_NAMED("Use");
    *static_cast<JENB_asd_t **>(wait_area) = *static_cast<JENB_asd_t **>(endpoint_area);
    JENB_process_t *pb = process();
    bss1::guard g(pb->lock);
    if (!pb->waitq_made) {
        // Every wait that spans several wait vectors holds one of these
        // threads while its caller blocks too: a small pool made the ninth
        // such wait sit in the queue for the whole wait limit. Threads start
        // on demand, so the bound is only a guard against a runaway.
        uint32_t st = JEN0_NewServiceQueue(reinterpret_cast<JEN0_sqa_t **>(&pb->waitq), scheduled_wait, pb, 4096,
                                           "waitq", sizeof(waitreq));
        if (st)
            return st;
        pb->waitq_made = 1;
    }
    return 0;
}

struct work_area {
    uintptr_t handle;
    JENB_attach_t el[1];
};

// A monitor that blocking waits of this thread reuse: between waits it is
// open with nothing attached but its attention socket, so a wait costs an
// attach and a detach rather than an open and a close (a resource handle,
// the free list and a close hand-shake). Closed when the thread ends.
struct kept_monitor {
    uint32_t handle = 0;
    ~kept_monitor()
    {
        if (handle)
            JENB_SocketMonitorClose(handle, 0);
    }
};
thread_local kept_monitor kept;

// Makes the kept monitor ready for the next wait, or false when it is gone
// or closing. A status posted by the last wait's interrupt is dropped: no
// interrupt of that wait can come any more (the waiter unregistered it
// before the monitor was put back), and a later one is registered only
// after this.
// Detaches every socket but the attention socket, as a close would, and
// leaves the monitor open; false when that could not be done cleanly. Walks
// the monitor's own lists: a socket destroyed during the wait has already
// left them.
bool release_all(uint32_t handle)
{
    res1::use u;
    JENB_mcb_t *m = take(handle, u);
    if (!m)
        return false;
    JENB_process_t *pb = process();
    pthread_mutex_lock(&m->mutex);
    bool ok = (m->flags & MCB_OPEN) && !(m->flags & MCB_CLOSING);
    while (ok && m->pending) {
        JENB_mrb_t *mrb = m->pending;
        detach_one(pb, m, asd_of(mrb), false);
        ok = m->pending != mrb;
    }
    uint32_t steps = 0;
    while (ok && m->ring >= 0 && m->nattach != 0) {
        sockblk *b = &m->blocks[m->ring];
        if (!(b->report.asd->flags & JENB_ASD_ORDINARY)) {
            if (b->next == b->index || ++steps > m->nattach) {
                ok = false;
                break;
            }
            m->ring = b->next;
            continue;
        }
        int16_t before = m->ring;
        detach_one(pb, m, b->report.asd, false);
        // A socket still inside a poll call would be freed only by a later
        // pass (its block keeps the detach-waiting bit): such a monitor is
        // not reused.
        ok = m->ring != before && !(b->bit & 0x01);
    }
    ok = ok && m->nattach == 0 && !m->pending;
    pthread_mutex_unlock(&m->mutex);
    return ok;
}

bool reuse_monitor(uint32_t handle)
{
    res1::use u;
    JENB_mcb_t *m = take(handle, u);
    if (!m)
        return false;
    pthread_mutex_lock(&m->mutex);
    bool ok = (m->flags & MCB_OPEN) && !(m->flags & MCB_CLOSING) && !m->pending && m->nattach == 0;
    if (ok) {
        m->snapshot = m->detaches;
        bss1::guard g(*m->mlock);
        m->post = 0;
        m->state &= (uint16_t)~ST_POSTED;
    }
    pthread_mutex_unlock(&m->mutex);
    return ok;
}

uint32_t sw_wait(uint32_t count, JEN1_witem *items, uint32_t, JEN1_wwa_t *wwa, void *work)
{
    RAS1_ENTRY_NAMED("Wait");
    if (count == 0)
        return 0;
    work_area *w = static_cast<work_area *>(work);
    bool async = wwa->flags & JEN1_WWA_ASYNC;
    uint32_t handle = 0;
    uint32_t st = 0;
    if (!async && kept.handle) {
        handle = kept.handle;
        kept.handle = 0;
        if (!reuse_monitor(handle)) {
            JENB_SocketMonitorClose(handle, 0);
            handle = 0;
        }
    }
    if (!handle)
        st = JENB_SocketMonitorOpen(&handle, nullptr, async ? 1 : 0);
    if (st)
        return st;
    for (uint32_t i = 0; i < count; ++i) {
        w->el[i].asd = *static_cast<JENB_asd_t **>(items[i].wait_area);
        w->el[i].user = reinterpret_cast<uintptr_t>(items[i].bcb);
        w->el[i].mask = items[i].mask;
    }
    st = JENB_SocketMonitorAttach(handle, w->el, count);
    if (st) {
        JENB_SocketMonitorClose(handle, 0);
        if (async)
            JENB_SocketMonitorClose(handle, 0);
        return st;
    }
    if (async) {
        w->handle = handle;
        RAS1_PRINTF(RAS1_STATE, "scheduling monitor=%08lX for wait, context=%p\n", (unsigned long)handle, (void *)wwa);
        waitreq r = {wwa, handle, wwa->generation};
        JENB_process_t *pb = process();
        st = JEN0_ServiceRequest(static_cast<JEN0_sqa_t *>(pb->waitq), &r);
        if (st) {
            w->handle = 0;
            JENB_SocketMonitorClose(handle, 1);
            JENB_SocketMonitorClose(handle, 0);
        }
        return st;
    }
    // Blocking on the caller's thread: a wake-up of the waiter signals the
    // monitor, which ends its wait.
    if (JEN1I_WaitBlocking(wwa, interrupt_monitor, handle)) {
        reap_events(wwa, handle, wwa->generation);
        JEN1I_WaitUnblocked(wwa);
    }
    // Keep the monitor for this thread's next wait when every socket came
    // off it cleanly; otherwise close it as before.
    if (!kept.handle && release_all(handle))
        kept.handle = handle;
    else
        JENB_SocketMonitorClose(handle, 0);
    return 0;
}

uint32_t sw_endwait(JEN1_wwa_t *wwa, void *work, uint32_t)
{
    RAS1_ENTRY_NAMED("end_wait");
    work_area *w = static_cast<work_area *>(work);
    RAS1_PRINTF(RAS1_STATE, "cancelling monitor=%08lX for wait, context=%p\n", (unsigned long)w->handle, (void *)wwa);
    if (w->handle) {
        uint32_t h = (uint32_t)w->handle;
        w->handle = 0;
        JENB_SocketMonitorClose(h, 0);
    }
    return 0;
}

const JEN1_wvt_t select_wait = {
    sizeof(JENB_asd_t *), sizeof(uintptr_t), sizeof(JENB_attach_t), sw_wait, sw_use, nullptr, nullptr, sw_endwait,
};
static_assert(offsetof(work_area, el) == sizeof(uintptr_t), "work area: handle word, then the attach elements");

} // namespace

// Destructor of the resource type "JENB_mcb_t": the monitor goes back to the pool.
void JENB_MonitorClose(void *data)
{
    RAS1_ENTRY_NAMED("JENB_MonitorClose");
    JENB_mcb_t *m = static_cast<JENB_mcb_t *>(data);
    RAS1_PRINTF(RAS1_STATE, "MCB:%p/%08lX: closing\n", (void *)m, (unsigned long)m->handle);
    pthread_mutex_lock(&m->mutex);
    m->flags &= (uint16_t)~MCB_OPEN;
    m->state = 0;
    m->npending = 0;
    m->pending = nullptr;
    m->handle = 0;
    pthread_cond_broadcast(&m->cond);
    pthread_mutex_unlock(&m->mutex);
    JENB_process_t *pb = process();
    bss1::guard g(pb->lock);
    m->nextfree = pb->freemcb;
    pb->freemcb = m;
}

JVO_API uint32_t JENB_SocketMonitorOpen(uint32_t *handle, void *, uint32_t extra)
{
    RAS1_ENTRY();
    *handle = 0;
    JENB_process_t *pb = process();
    JENB_mcb_t *m;
    {
        bss1::guard g(pb->lock);
        m = pb->freemcb;
        if (m)
            pb->freemcb = m->nextfree;
    }
    if (!m) {
        if (!pb->interfaces)
            return CODE(JEN1_STC_NOINTERFACESREGISTERED, 0);
        m = new (std::nothrow) JENB_mcb_t();
        if (!m)
            return CODE(JEN1_STC_NOMEMORY, 0);
        int rc = JEN0_MutexInit(&m->mutex);
        if (rc) {
            RAS1_PRINTF(RAS1_ERROR, "Unable to initialize MCB mutex: %d\n", rc);
            delete m;
            return JEN1_STC_MUTEXERROR;
        }
        rc = JEN0_CondInit(&m->cond);
        if (rc) {
            RAS1_PRINTF(RAS1_ERROR, "Unable to initialize MCB condition variable: %d\n", rc);
            pthread_mutex_destroy(&m->mutex);
            delete m;
            return JEN1_STC_CONDITIONERROR;
        }
        uint32_t st = attention_socket(pb, m);
        if (st)
            return st;   // the attention service may still refer to the block: it stays allocated
        m->mlock = m->attnread->lock;
        pthread_mutex_lock(&m->mutex);
        st = attach_one(m, m->attnread, 0, 0);
        if (!st)
            st = commit(m);
        m->nattach = 0;
        pthread_mutex_unlock(&m->mutex);
        if (st)
            return st;
    }
    RES1_handle_t h = 0;
    if (RES1_Create(&h, pb->mcbtype, 0, m) != 0) {
        JENB_MonitorClose(m);
        return CODE(JEN1_STC_NOMEMORY, 0);
    }
    pthread_mutex_lock(&m->mutex);
    m->handle = h;
    m->extra = extra;
    m->snapshot = m->detaches;
    m->flags = MCB_OPEN;
    m->post = 0;
    {
        bss1::guard g(*m->mlock);
        m->state = 0;
    }
    for (auto &x : m->attnread->mrb)
        if (x.index >= 0)
            x.monitor = h;
    pthread_mutex_unlock(&m->mutex);
    *handle = h;
    RAS1_PRINTF(RAS1_STATE, "MCB:%p/%08lX: open\n", (void *)m, (unsigned long)h);
    return 0;
}

JVO_API uint32_t JENB_SocketMonitorAttach(uint32_t handle, const JENB_attach_t *el, uint32_t count)
{
    RAS1_ENTRY();
    res1::use u;
    JENB_mcb_t *m = take(handle, u);
    if (!m)
        return CODE(JEN1_STC_MONITORHANDLEINVALID, 0);
    uint32_t st = 0;
    pthread_mutex_lock(&m->mutex);
    if (m->flags & MCB_CLOSING) {
        st = JEN1_STC_MONITORCLOSING;
    } else {
        for (uint32_t i = 0; i < count && !st; ++i) {
            st = attach_one(m, el[i].asd, el[i].user, el[i].mask);
            if (!st) {
                void *d;
                RES1_Use(handle, process()->mcbtype, &d);
            }
        }
    }
    pthread_mutex_unlock(&m->mutex);
    notify(m, 0);
    return st;
}

JVO_API uint32_t JENB_SocketMonitorDetach(uint32_t handle, const JENB_attach_t *el, uint32_t count)
{
    RAS1_ENTRY();
    res1::use u;
    JENB_mcb_t *m = take(handle, u);
    if (!m)
        return CODE(JEN1_STC_MONITORHANDLEINVALID, 0);
    JENB_process_t *pb = process();
    uint32_t st = 0;
    pthread_mutex_lock(&m->mutex);
    for (uint32_t i = 0; i < count && !st; ++i)
        st = detach_one(pb, m, el[i].asd, true);
    pthread_mutex_unlock(&m->mutex);
    notify(m, 0);
    return st;
}

JVO_API uint32_t JENB_SocketMonitorWait(uint32_t handle, int32_t timeout, JENB_report_t ***reports, uint32_t *count)
{
    RAS1_ENTRY();
    *count = 0;
    res1::use u;
    JENB_mcb_t *m = take(handle, u);
    if (!m)
        return CODE(JEN1_STC_MONITORHANDLEINVALID, 0);
    pthread_mutex_lock(&m->mutex);
    uint32_t st = monitor_wait(process(), m, timeout, reports, count);
    pthread_mutex_unlock(&m->mutex);
    return st;
}

JVO_API uint32_t JENB_SocketMonitorClose(uint32_t handle, uint32_t nowait)
{
    RAS1_ENTRY();
    res1::use u;
    JENB_mcb_t *m = take(handle, u);
    if (!m)
        return CODE(JEN1_STC_MONITORHANDLEINVALID, 0);
    JENB_process_t *pb = process();
    pthread_mutex_lock(&m->mutex);
    m->flags |= MCB_CLOSING;
    if (m->extra > 0) {
        m->extra--;
    } else if (m->flags & MCB_OPEN) {
        m->flags &= (uint16_t)~MCB_OPEN;
        while (m->pending) {
            JENB_mrb_t *mrb = m->pending;
            uint32_t st = detach_one(pb, m, asd_of(mrb), false);
            if (m->pending == mrb && st != JEN1_STC_NOTREADY && st != 0)
                break;
        }
        uint32_t steps = 0;
        while (m->ring >= 0 && m->nattach != 0) {
            sockblk *b = &m->blocks[m->ring];
            if (!(b->report.asd->flags & JENB_ASD_ORDINARY)) {
                if (b->next == b->index || ++steps > m->nattach)
                    break;
                m->ring = b->next;
                continue;
            }
            int16_t before = m->ring;
            detach_one(pb, m, b->report.asd, false);
            if (m->ring == before) {
                RAS1_Printf(RAS1__scope.epb(), __LINE__, "MSB ring integrity lost: MCB=%p\n", (void *)m);
                break;
            }
        }
        RES1_Destroy(handle);
        RES1_Drop(handle);
    }
    pthread_mutex_unlock(&m->mutex);
    notify(m, JEN1_STC_MONITORCLOSING);
    u.reset();
    if (!nowait) {
        pthread_mutex_lock(&m->mutex);
        while (m->handle == handle)
            pthread_cond_wait(&m->cond, &m->mutex);
        pthread_mutex_unlock(&m->mutex);
    }
    return 0;
}

JVO_API uint32_t JENB_SocketMonitorReset(uint32_t handle, JENB_asd_t *asd, uint32_t mode, uint32_t add, uint32_t toggle)
{
    RAS1_ENTRY();
    // A pipe torn down on another thread leaves its channel without a
    // socket: there is no entry left to reset.
    if (!asd)
        return CODE(JEN1_STC_DISCONNECTED, 0);
    res1::use u;
    JENB_mcb_t *m = take(handle, u);
    if (!m)
        return CODE(JEN1_STC_MONITORHANDLEINVALID, 0);
    bool signal = false;
    {
        bss1::guard g(*asd->lock);
        for (auto &mrb : asd->mrb) {
            if (mrb.monitor != handle)
                continue;
            if (mode == 0) {
                mrb.rearm = (mrb.rearm | add) ^ toggle;
            } else {
                uint32_t old = mrb.block;
                mrb.block = (mrb.block | add) ^ toggle;
                signal = signal || (mrb.block & ~old);
            }
        }
    }
    if (signal)
        notify(m, 0);
    return 0;
}

JVO_API uint32_t JENB_SocketMonitorSignal(uint32_t handle, uint32_t status)
{
    res1::use u;
    JENB_mcb_t *m = take(handle, u);
    if (!m)
        return JEN1_STC_MONITORHANDLEINVALID;
    notify(m, status);
    return 0;
}

JVO_API const JEN1_wvt_t *JENB_SelectWait(void) { return &select_wait; }
