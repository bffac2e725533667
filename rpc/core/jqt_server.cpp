// The server side of remote calls: the server block with its endpoints,
// interfaces and objects; the "RPC listener" thread; activities and the
// dispatch of received packets; call execution on the call executors with
// retained replies; ageing; the call handle's operations.
//
// Design notes
// - Locks nest: the server lock (registration, endpoints, start and end of
//   a listen), then the server mutex (activity table, both activity lists,
//   the pending queue and the thread counts), then one of 16 activity locks.
//   Nothing waits for the network under the server mutex; the who-are-you
//   callback and the manager run without any lock.
// - Every packet the listener hands over is copied into a buffer of the
//   runtime's packet pool before it is kept (queued request, fragment), so
//   the transport's receive buffers are never held by a peer.
// - Bounds a peer can reach: activities (65,472 slots), one pending call per
//   activity, a reassembled request (JQT_MAXREQUEST) and all reassembly
//   held at once (JQT_MAXREASSEMBLY).
// - Ageing never stalls: a fragment collection unused for 120 s is dropped,
//   and a head of the active list in a state without a rule (executing) is
//   moved to the tail, so one walk reaches the activities behind it.
#include "jqt_call.h"
#include <pthread.h>
#include <stdlib.h>
#include <string.h>
#include <chrono>
#include <condition_variable>

RAS1_UNIT("NCS", "1.1");

enum : uint32_t {
    ST_FREE, ST_PASSIVE, ST_IDLE, ST_FRAG, ST_QUEUED, ST_WHO, ST_WORKING, ST_IN_REPLY, ST_REPLIED,
};

struct JQTS_rcb;
struct JFQS_acb {
    JFQS_acb *next, *prev;
    std::mutex *lock;
    uuid__t act;
    JQTS_rcb *rcb;
    int32_t seq;
    uint32_t last_use;
    uint32_t state;
    uint16_t hint;
    uint8_t busy;
};

struct JQTS_rcb {
    JQTS_rcb *qnext, *qprev;
    JFQS_acb *acb;
    JEN1_buffer_t *req;
    JEN1_ccb_t *ccb;
    int32_t way_seq;
    uint32_t call_seq;
    uint32_t req_len;
    uint16_t frag_size;
    rpc__pkt_hdr_t *reply;
    uint32_t reply_len;
    uint16_t next_reply_frag;
    JQTR_fraglist_t frags;
    uint8_t quitable;
    JQTR_blast_t blast;
    uint16_t last_fack, acked_dups, unacked_dups;
    uint32_t last_reply_time;
    alignas(8) uint8_t retained[1024];   // a small retained reply lives here
};

namespace {

const char *const state_names[] = {"free",    "passive", "idle",     "frag",   "queued",
                                   "who_are_you", "working", "in_reply", "replied"};
inline const char *state_name(uint32_t s) { return s <= ST_REPLIED ? state_names[s] : "?"; }

enum : uint32_t { CHUNK = 341, MAX_CHUNKS = 192, MAX_IFS = 256, MAX_OBJS = 256, MAX_EPS = 64 };

struct type_entry {
    uuid__t type;
    const void *epv;
    type_entry *next;
};

struct iface_entry {
    rpc__if_spec_t spec;
    uint8_t mgr_mode;
    uint8_t in_use;
    const rpc__server_stub_t *stubs;
    uint16_t regcount;
    type_entry *types;
};

struct endpoint {
    uint32_t port;
    uint16_t family;
    uint32_t addr_len;
    uint8_t addr[SOCKET_ADDR_MAX];
};

struct server {
    JEN1_server_t *srv = nullptr;
    uint32_t config = 0;
    iface_entry ifs[MAX_IFS];
    struct {
        uuid__t object, type;
    } objs[MAX_OBJS];
    std::atomic<uint32_t> objcount{0};
    rpc__auth_log_t logger = nullptr;
    JFQS_acb *chunks[MAX_CHUNKS] = {};
    uint32_t limit = 0, used = 0, nchunks = 0;
    JFQS_acb active, idle;        // sentinels
    uint32_t active_count = 0;
    uint32_t ifcount = 0;
    uint32_t boot = 0;
    std::atomic<uint8_t> fault_mode{0};
    endpoint eps[MAX_EPS];
    int32_t ep_count = 0;
    bool listening = false, mgmt = false;
    std::atomic<bool> stop{false};
    std::atomic<uint8_t> remote_allowed{0};
    std::atomic<rpc__shut_check_t> check{nullptr};
    std::mutex mutex;             // the server mutex
    std::condition_variable cond;
    JQTS_rcb queue;               // sentinel of the pending queue
    uint32_t pending = 0, threads = 0, max_calls = 0, executing = 0;
    std::mutex act_locks[16];
    std::atomic<uint32_t> executed{0};
    std::atomic<uint64_t> reassembly{0};
    uint32_t max_request = 16u << 20;
    uint64_t max_reassembly = 64u << 20;
};

server *the_server = nullptr;
std::once_flag server_once;

uint32_t limit_setting(const char *name, uint32_t dflt)
{
    const char *v = BSS1_GetEnv(name, nullptr);
    if (!v || !*v)
        return dflt;
    char *end = nullptr;
    unsigned long n = strtoul(v, &end, 10);
    return (*end || n < 1024 || n > 0xFFFFFFFFul) ? dflt : (uint32_t)n;
}

uint32_t new_transport_server(server *s)
{
    // Receive buffers hold the largest packet of any family (mtu 4096).
    return JEN1_ServerNew(&s->srv, 8192, 16, 32, s->config);
}

void new_server()
{
    RAS1_ENTRY_NAMED("JQTS_NewPAB");
    auto *s = new server();
    s->config = JQT0_SDB()->config;
    s->active.next = s->active.prev = &s->active;
    s->idle.next = s->idle.prev = &s->idle;
    s->queue.qnext = s->queue.qprev = &s->queue;
    s->boot = JQT0_Now();
    s->max_request = limit_setting("JQT_MAXREQUEST", 16u << 20);
    s->max_reassembly = limit_setting("JQT_MAXREASSEMBLY", 64u << 20);
    uint32_t st = new_transport_server(s);
    if (st)
        RAS1_PRINTF(RAS1_ERROR, "JEN1_ServerNew(0x%lX)\n", (unsigned long)st);
    RAS1_Printf(RAS1__scope.epb(), __LINE__, "Server boot time: %08lX\n", (unsigned long)s->boot);
    the_server = s;
}

server *S()
{
    std::call_once(server_once, new_server);
    return the_server;
}

struct slock {
    pthread_mutex_t *m;
    slock() : m(&JQTR_Anchor()->server_lock) { pthread_mutex_lock(m); }
    ~slock() { pthread_mutex_unlock(m); }
};

// --- lists ---------------------------------------------------------------------------------------
inline void unlink(JFQS_acb *a)
{
    a->prev->next = a->next;
    a->next->prev = a->prev;
    a->next = a->prev = a;
}
inline void append(JFQS_acb *head, JFQS_acb *a)
{
    a->prev = head->prev;
    a->next = head;
    head->prev->next = a;
    head->prev = a;
}
inline bool linked(JFQS_acb *a) { return a->next && a->next != a; }

void track_unlink(server *s, JFQS_acb *a)
{
    if (!linked(a))
        return;
    if (a->state != ST_PASSIVE)
        s->active_count--;
    unlink(a);
}

inline void q_remove(JQTS_rcb *r)
{
    r->qprev->qnext = r->qnext;
    r->qnext->qprev = r->qprev;
    r->qnext = r->qprev = nullptr;
}

uint32_t find_interface(server *s, const uuid__t &id, uint32_t vers)
{
    for (uint32_t i = 0; i < s->ifcount; ++i)
        if (s->ifs[i].in_use && s->ifs[i].spec.vers == vers && uuid__equal(&s->ifs[i].spec.id, &id))
            return i;
    return 0xFFFF;
}

JQT0_familycfg_t *cfg_of(JEN1_ccb_t *ccb)
{
    auto *c = static_cast<JQT0_familycfg_t *>(ccb && ccb->owner ? ccb->owner->config : nullptr);
    if (!c && ccb && ccb->sockaddr && ccb->sockaddr_len >= 2) {
        uint16_t fam;
        memcpy(&fam, ccb->sockaddr, 2);
        c = JQT0_FamilyConfig(fam);
    }
    return c;
}

void answer(JEN1_ccb_t *ccb, const rpc__pkt_hdr_t *p, uint8_t type)
{
    rpc__pkt_hdr_t a;
    memcpy(&a, p, JQTR_HDR_SIZE);
    a.ptype = type;
    a.len = 0;
    JQTR0_Send(ccb, &a);
}

void free_reply(JQTS_rcb *r)
{
    if (r->reply && reinterpret_cast<uint8_t *>(r->reply) != r->retained)
        rpc__free_pkt(r->reply);
    r->reply = nullptr;
    r->reply_len = 0;
}

void free_frags(server *s, JQTS_rcb *r)
{
    if (r->frags.first) {
        s->reassembly.fetch_sub(r->frags.total, std::memory_order_relaxed);
        JQTR0_FreeFragList(&r->frags);
    }
    r->frags = JQTR_FRAGLIST_INIT;
}

void become_idle(JFQS_acb *a)
{
    a->state = ST_IDLE;
    a->last_use = JQT0_Now();
    if (a->rcb && a->rcb->ccb) {
        JEN1_Drop(a->rcb->ccb);
        a->rcb->ccb = nullptr;
    }
}

void drop_request(JQTS_rcb *r)
{
    if (r->req) {
        JEN1_FreeBuffer(r->req);
        r->req = nullptr;
    }
}

thread_local uint8_t frag_area[8192 + JQTR_HDR_SIZE];
alignas(8) thread_local uint8_t reply_area[1024];

} // namespace

JVO_API void JQTS0_SendRejection(JEN1_ccb_t *ccb, uint32_t status, const rpc__pkt_hdr_t *p)
{
    uint8_t b[JQTR_HDR_SIZE + 4];
    auto *r = reinterpret_cast<rpc__pkt_hdr_t *>(b);
    memcpy(r, p, JQTR_HDR_SIZE);
    r->ptype = JQTR_PT_REJECT;
    r->len = 4;
    r->flags &= (uint8_t)~(JQTR_PF_FRAG | JQTR_PF_LASTFRAG | JQTR_PF_NOFACK);
    r->fragnum = 0;
    JQTR0_SetPacketStatus(r, status);
    JQTR0_Send(ccb, r);
}

namespace {

void send_reply(server *s, JEN1_ccb_t *ccb, JFQS_acb *a)
{
    JQTS_rcb *r = a->rcb;
    r->last_reply_time = JQT0_Now();
    if (!r->reply)
        return;
    if (r->reply_len <= r->frag_size) {
        a->state = ST_REPLIED;
        r->reply->len = (uint16_t)r->reply_len;
        JQTR0_Send(ccb, r->reply);
        return;
    }
    a->state = ST_IN_REPLY;
    JQT0_familycfg_t *cfg = cfg_of(ccb);
    bool reliable = cfg && (cfg->flags & JQT0_CFG_RELIABLE);
    auto *f = reinterpret_cast<rpc__pkt_hdr_t *>(frag_area);
    uint32_t per = r->blast.per_blast ? r->blast.per_blast : 1;
    for (uint32_t n = r->next_reply_frag, in = 1;; ++n, ++in) {
        int last = JQTR0_FillFrag(r->reply, r->reply_len, n, r->frag_size, f);
        bool ends = last || (!reliable && in >= per);
        if (!ends)
            f->flags |= JQTR_PF_NOFACK;
        JQTR0_Send(ccb, f);
        if (last)
            a->state = ST_REPLIED;
        if (ends)
            break;
    }
    (void)s;
}

void ping_reply(server *s, JEN1_ccb_t *ccb, JFQS_acb *a, const rpc__pkt_hdr_t *p)
{
    RAS1_ENTRY_NAMED("JQTS_Ping");
    switch (a->state) {
    case ST_PASSIVE:
    case ST_IDLE:
    case ST_FRAG:
        RAS1_PRINTF(RAS1_OUTPUT, "client-%04X: no call, state=%s, ptype=%s\n", (unsigned)a->hint,
                    state_name(a->state), JQTR0_PacketName(p->ptype));
        answer(ccb, p, JQTR_PT_NOCALL);
        break;
    case ST_QUEUED:
    case ST_WHO:
    case ST_WORKING:
        RAS1_PRINTF(RAS1_OUTPUT, "client-%04X: ping=working, ptype=%s\n", (unsigned)a->hint,
                    JQTR0_PacketName(p->ptype));
        answer(ccb, p, JQTR_PT_WORKING);
        break;
    case ST_IN_REPLY:
    case ST_REPLIED: {
        JQTS_rcb *r = a->rcb;
        RAS1_PRINTF(RAS1_OUTPUT, "client-%04X: replying, state=%s, ptype=%s, frag=%u\n", (unsigned)a->hint,
                    state_name(a->state), JQTR0_PacketName(p->ptype), (unsigned)r->next_reply_frag);
        if (r->next_reply_frag == 0 && r->reply_len > r->frag_size) {
            r->blast.per_blast = (uint16_t)(r->blast.per_blast > 1 ? r->blast.per_blast / 2 : 1);
            RAS1_PRINTF(RAS1_STATE, "client-%04X: reduced blast size to %u, frag=%u\n", (unsigned)a->hint,
                        (unsigned)r->blast.per_blast, (unsigned)r->next_reply_frag);
        }
        send_reply(s, ccb, a);
        break;
    }
    default:
        RAS1_PRINTF(RAS1_ERROR, "client-%04X: invalid activity state, state=%s, ptype=%s\n", (unsigned)a->hint,
                    state_name(a->state), JQTR0_PacketName(p->ptype));
    }
}

// Abandons what the activity does; called with its lock held.
void quit_activity(server *s, JFQS_acb *a)
{
    RAS1_ENTRY_NAMED("JQTS_QuitActivity");
    uint32_t old = a->state;
    switch (a->state) {
    case ST_FRAG:
        free_frags(s, a->rcb);
        become_idle(a);
        break;
    case ST_QUEUED: {
        a->lock->unlock();
        {
            std::lock_guard<std::mutex> g(s->mutex);
            a->lock->lock();
            if (a->state == ST_QUEUED) {
                q_remove(a->rcb);
                s->pending--;
                drop_request(a->rcb);
                become_idle(a);
            }
        }
        break;
    }
    case ST_IN_REPLY:
    case ST_REPLIED:
        free_reply(a->rcb);
        become_idle(a);
        break;
    default:
        break;
    }
    if ((old != a->state && RAS1_ON(RAS1_STATE)) || RAS1_ON(RAS1_DETAIL))
        RAS1_Printf(RAS1__scope.epb(), __LINE__, "client-%04X: quit, state=%s\n", (unsigned)a->hint, state_name(old));
}

void setup_call(server *s, JFQS_acb *a, bool in_line);

// A fragment of a request; the whole request when it completes, else null
// (*length not 0: no room, the status to reject with in *reject).
JEN1_buffer_t *request_frag(server *s, JFQS_acb *a, JEN1_ccb_t *ccb, rpc__pkt_hdr_t *p, uint32_t *length,
                            uint32_t *reject)
{
    RAS1_ENTRY_NAMED("handle_request_frag");
    JQTS_rcb *r = a->rcb;
    *length = 0;
    bool due = !(p->flags & JQTR_PF_NOFACK) || (p->flags & JQTR_PF_LASTFRAG);
    if (a->state == ST_IDLE && r->frags.first)
        free_frags(s, r);
    a->state = ST_FRAG;
    a->seq = (int32_t)p->seq;
    if (!r->frags.first)
        r->last_fack = r->acked_dups = r->unacked_dups = 0;
    if ((uint64_t)r->frags.total + p->len > s->max_request) {
        *length = r->frags.total + p->len;
        *reject = JQT1_STC_IN_ARGS_TOO_BIG;
        RAS1_PRINTF(RAS1_ERROR, "client-%04X: request above %lu bytes\n", (unsigned)a->hint,
                    (unsigned long)s->max_request);
        return nullptr;
    }
    if (s->reassembly.load(std::memory_order_relaxed) + p->len > s->max_reassembly) {
        *length = r->frags.total + p->len;
        *reject = JQT1_STC_CANT_MALLOC;
        return nullptr;
    }
    JEN1_buffer_t *copy = JQTR0_AllocLinkedPacket(p, p->len);
    if (!copy) {
        *length = r->frags.total + p->len;
        *reject = JQT1_STC_CANT_MALLOC;
        return nullptr;
    }
    int complete = 0, dup = 0;
    uint32_t before = r->frags.total;
    JQTR0_InsertFrag(&r->frags, copy, &complete, &dup);
    JEN1_FreeBuffer(copy);
    s->reassembly.fetch_add(r->frags.total - before, std::memory_order_relaxed);
    if (!complete) {
        if (!due && dup && r->last_fack != 0) {
            if (r->last_fack < p->fragnum)
                due = ++r->unacked_dups > 1;
            else
                due = ++r->acked_dups > 9;
            RAS1_PRINTF(RAS1_OUTPUT, "Sending premature FACK, frag=%u unacked_dups=%u acked_dups=%u\n",
                        (unsigned)p->fragnum, (unsigned)r->unacked_dups, (unsigned)r->acked_dups);
        }
        if (due) {
            rpc__pkt_hdr_t f;
            memcpy(&f, p, JQTR_HDR_SIZE);
            f.ptype = JQTR_PT_FACK;
            f.len = 0;
            f.ahint = a->hint;
            f.fragnum = (uint16_t)r->frags.contiguous;
            f.flags &= (uint8_t)~(JQTR_PF_FRAG | JQTR_PF_LASTFRAG | JQTR_PF_NOFACK);
            JQTR0_Send(ccb, &f);
            r->last_fack = f.fragnum;
            r->acked_dups = r->unacked_dups = 0;
        }
        return nullptr;
    }
    uint32_t total = r->frags.total;
    JEN1_buffer_t *whole = JQTR0_AllocLinkedPacket(nullptr, total);
    if (!whole) {
        *length = total;
        *reject = JQT1_STC_CANT_MALLOC;
        return nullptr;
    }
    JQTR0_ReassembleFragList(&r->frags, reinterpret_cast<rpc__pkt_hdr_t *>(whole->data));
    s->reassembly.fetch_sub(total, std::memory_order_relaxed);
    r->frags = JQTR_FRAGLIST_INIT;
    *length = total;
    return whole;
}

JFQS_acb *slot(server *s, uint32_t index) { return &s->chunks[index / CHUNK][index % CHUNK]; }

// The activity of a header (server mutex held); null when none.
JFQS_acb *find_activity(server *s, rpc__pkt_hdr_t *p)
{
    RAS1_ENTRY_NAMED("JQTS_DispatchRequest");
    if (p->ahint != 0xFFFF) {
        uint32_t index = (uint16_t)~p->ahint;
        if (index < s->used && index > 0) {
            JFQS_acb *a = slot(s, index);
            if (uuid__equal(&a->act, &p->actuid))
                return a;
            RAS1_PRINTF(RAS1_STATE, "Bad ahint: %04X\n", (unsigned)index);
        }
    }
    for (JFQS_acb *a = s->active.prev; a != &s->active; a = a->prev)
        if (uuid__equal(&a->act, &p->actuid))
            return a;
    for (JFQS_acb *a = s->idle.prev; a != &s->idle; a = a->prev)
        if (uuid__equal(&a->act, &p->actuid))
            return a;
    return nullptr;
}

// Returns the activity with its lock held and busy set, or null.
void do_request(server *s, JFQS_acb *a, JEN1_ccb_t *ccb, rpc__pkt_hdr_t *p, bool in_line)
{
    RAS1_ENTRY_NAMED("do_request");
    uint32_t index = p->ihint != 0xFFFF ? p->ihint : find_interface(s, p->if_id, p->if_vers);
    uint32_t now = JQT0_Now();
    bool broadcast = p->flags & JQTR_PF_BROADCAST;
    if (index == 0xFFFF || index >= s->ifcount || !s->ifs[index].in_use || s->ifs[index].spec.vers != p->if_vers ||
        !uuid__equal(&s->ifs[index].spec.id, &p->if_id)) {
        RAS1_PRINTF(RAS1_ERROR, "Interface unknown %s, activity %s\n", JQTR0_UUID2String(&p->if_id),
                    JQTR0_ActSeqString(p));
        if (!broadcast)
            JQTS0_SendRejection(ccb, JQT1_STC_UNK_IF, p);
        return;
    }
    if (p->opnum >= s->ifs[index].spec.opcnt) {
        RAS1_PRINTF(RAS1_ERROR, "Opnum out of range [%s]\n", JQTR0_ActSeqString(p));
        if (!broadcast)
            JQTS0_SendRejection(ccb, JQT1_STC_OP_RNG_ERROR, p);
        return;
    }
    p->ihint = (uint16_t)index;
    {
        std::unique_lock<std::mutex> g(s->mutex);
        if (a) {
            track_unlink(s, a);
        } else {
            if (s->used == s->limit) {
                uint32_t newlimit = s->used + CHUNK;
                JFQS_acb *head = s->idle.next;
                if (head != &s->idle && now - head->last_use >= 900 && now >= head->last_use) {
                    unlink(head);
                    a = head;
                } else if (s->nchunks < MAX_CHUNKS && newlimit <= 0xFFFF) {
                    auto *chunk = static_cast<JFQS_acb *>(calloc(CHUNK, sizeof(JFQS_acb)));
                    if (chunk) {
                        s->chunks[s->nchunks++] = chunk;
                        s->limit = newlimit;
                        if (s->used == 0)
                            s->used = 1;
                    }
                }
            }
            if (!a && s->used < s->limit) {
                uint32_t i = s->used++;
                a = slot(s, i);
                memset(a, 0, sizeof *a);
                a->next = a->prev = a;
                a->hint = (uint16_t)~i;
                a->lock = &s->act_locks[i % 16];
                RAS1_PRINTF(RAS1_STATE, "client-%04X: allocated, JFQS_acb_t=%p\n", (unsigned)a->hint, (void *)a);
            }
            if (!a) {
                RAS1_PRINTF(RAS1_ERROR, "unable to allocate activity: aHint=%04X, Last=%04X, Limit=%04X\n",
                            (unsigned)p->ahint, (unsigned)s->used, (unsigned)s->limit);
                return;
            }
            a->act = p->actuid;
            a->seq = -1;
            if (a->state == ST_PASSIVE)
                a->state = ST_FREE;
            RAS1_PRINTF(RAS1_STATE, "client-%04X: assigned to %s\n", (unsigned)a->hint, JQTR0_UUID2String(&a->act));
        }
        a->lock->lock();
        a->busy = 1;
        a->last_use = now;
        append(&s->active, a);
        s->active_count++;
    }
    std::unique_lock<std::mutex> al(*a->lock, std::adopt_lock);
    struct unbusy {
        JFQS_acb *a;
        ~unbusy() { a->busy = 0; }
    } ub{a};
    p->ahint = a->hint;
    if ((int32_t)p->seq < a->seq) {
        if (RAS1_ON(RAS1_INPUT) && RAS1_ON(RAS1_DETAIL))
            RAS1_Printf(RAS1__scope.epb(), __LINE__, "client-%04X: old sequence, previous=%ld\n", (unsigned)a->hint,
                        (long)a->seq);
        return;
    }
    JQT0_familycfg_t *cfg = cfg_of(ccb);
    if (!a->rcb) {
        auto *r = static_cast<JQTS_rcb *>(calloc(1, sizeof(JQTS_rcb)));
        if (!r)
            return;
        r->acb = a;
        r->frags = JQTR_FRAGLIST_INIT;
        r->blast.per_blast = (uint16_t)((p->flags & JQTR_PF_BLAST) && cfg && cfg->blast ? cfg->blast : 1);
        r->way_seq = -1;
        a->rcb = r;
        RAS1_PRINTF(RAS1_STATE, "client-%04X: active, rcb=%p\n", (unsigned)a->hint, (void *)r);
        a->state = ST_IDLE;
    } else if (a->state == ST_QUEUED || a->state == ST_WHO || a->state == ST_WORKING || a->state == ST_IN_REPLY) {
        if ((int32_t)p->seq == a->seq)
            ping_reply(s, ccb, a, p);
        else
            quit_activity(s, a);
        return;
    }
    if (a->state != ST_IDLE && a->state != ST_REPLIED && a->state != ST_FRAG) {
        RAS1_PRINTF(RAS1_STATE, "client-%04X: invalid state, state=%x\n", (unsigned)a->hint, (unsigned)a->state);
        return;
    }
    JQTS_rcb *r = a->rcb;
    r->frag_size = (uint16_t)((cfg ? cfg->mtu : 1024) - JQTR_HDR_SIZE);
    if ((int32_t)p->seq == a->seq && a->state != ST_FRAG) {
        if (a->state == ST_REPLIED) {
            ping_reply(s, ccb, a, p);
            return;
        }
        if (!(p->flags & JQTR_PF_IDEMPOTENT)) {
            JQTS0_SendRejection(ccb, JQT1_STC_PROTO_ERROR, p);
            return;
        }
    }
    if (a->state == ST_FRAG && (int32_t)p->seq != a->seq) {
        free_frags(s, r);
        a->state = ST_IDLE;
    }
    r->call_seq = p->seq;
    JEN1_buffer_t *whole = nullptr;
    uint32_t length = 0;
    if (!(p->flags & JQTR_PF_FRAG)) {
        length = p->len;
        whole = JQTR0_AllocLinkedPacket(p, p->len);
        if (!whole) {
            JQTS0_SendRejection(ccb, JQT1_STC_CANT_MALLOC, p);
            return;
        }
    } else {
        uint32_t reject = 0;
        whole = request_frag(s, a, ccb, p, &length, &reject);
        if (!whole) {
            if (length) {
                JQTS0_SendRejection(ccb, reject, p);
                free_frags(s, r);
                become_idle(a);
            }
            return;
        }
    }
    free_reply(r);
    JEN1_Use(ccb);
    if (r->ccb)
        JEN1_Drop(r->ccb);
    r->ccb = ccb;
    a->state = ST_WORKING;
    a->seq = (int32_t)p->seq;
    drop_request(r);
    r->req = whole;
    r->req_len = length;
    ub.a->busy = 0;
    al.unlock();
    setup_call(s, a, in_line);
}

void do_ping(server *s, JFQS_acb *a, JEN1_ccb_t *ccb, rpc__pkt_hdr_t *p)
{
    RAS1_ENTRY_NAMED("do_ping");
    if (!a) {
        RAS1_PRINTF(RAS1_INPUT, "No call (no activity for this call) [%s]\n", JQTR0_ActSeqString(p));
        answer(ccb, p, JQTR_PT_NOCALL);
        return;
    }
    a->last_use = JQT0_Now();
    if ((int32_t)p->seq > a->seq) {
        RAS1_PRINTF(RAS1_OUTPUT, "client-%04X: no call (higher numbered ping), previous=%ld\n", (unsigned)a->hint,
                    (long)a->seq);
        answer(ccb, p, JQTR_PT_NOCALL);
    } else if ((int32_t)p->seq == a->seq) {
        if (!a->rcb)
            answer(ccb, p, JQTR_PT_NOCALL);
        else
            ping_reply(s, ccb, a, p);
    } else {
        RAS1_PRINTF(RAS1_OUTPUT, "client-%04X: drop ping\n", (unsigned)a->hint);
    }
}

void do_ack(server *, JFQS_acb *a, JEN1_ccb_t *, rpc__pkt_hdr_t *p)
{
    if (!a || a->hint != p->ahint)
        return;
    a->last_use = JQT0_Now();
    if (a->state == ST_REPLIED && a->seq <= (int32_t)p->seq) {
        free_reply(a->rcb);
        become_idle(a);
    }
}

void do_fack(server *s, JFQS_acb *a, JEN1_ccb_t *ccb, rpc__pkt_hdr_t *p)
{
    RAS1_ENTRY_NAMED("do_fack");
    if (!a || a->hint != p->ahint)
        return;
    a->last_use = JQT0_Now();
    if ((a->state == ST_REPLIED || a->state == ST_IN_REPLY) && (int32_t)p->seq == a->seq && a->rcb) {
        JQTS_rcb *r = a->rcb;
        if (!JQTR0_ProcessFACK(&r->blast, p->fragnum, r->next_reply_frag)) {
            uint32_t last = (r->reply_len + r->frag_size - 1) / r->frag_size - 1;
            uint32_t next = p->fragnum == 0xFFFF ? 0 : (uint32_t)p->fragnum + 1;
            if (next > last) {
                a->state = ST_REPLIED;
                return;
            }
            r->next_reply_frag = (uint16_t)next;
            send_reply(s, ccb, a);
        }
        return;
    }
    RAS1_PRINTF(RAS1_INPUT, "client-%04X: anomalous fack, state=%s, PrevSeq=%lu\n", (unsigned)a->hint,
                state_name(a->state), (unsigned long)a->seq);
}

void do_quit(server *s, JFQS_acb *a, JEN1_ccb_t *ccb, rpc__pkt_hdr_t *p)
{
    RAS1_ENTRY_NAMED("do_quit");
    if (!a) {
        RAS1_PRINTF(RAS1_INPUT, "No call (no activity for this call) [%s]\n", JQTR0_ActSeqString(p));
        answer(ccb, p, JQTR_PT_NOCALL);
        return;
    }
    a->last_use = JQT0_Now();
    if (a->rcb)
        quit_activity(s, a);
    answer(ccb, p, JQTR_PT_QUACK);
}

uint32_t dispatch(JEN1_ccb_t *ccb, rpc__pkt_hdr_t *p, bool in_line)
{
    RAS1_ENTRY_NAMED("JQTS_DispatchRequest");
    server *s = S();
    if (p->ihint > 0xFF && p->ihint != 0xFFFF) {
        RAS1_PRINTF(RAS1_STATE, "Bad ihint: %04X\n", (unsigned)p->ihint);
        return JQT1_STC_BAD_PKT;
    }
    if (p->server_boot != 0 && p->server_boot != s->boot) {
        RAS1_PRINTF(RAS1_INPUT, "Server boot time mismatch\n");
        if (p->ptype == JQTR_PT_REQUEST || p->ptype == JQTR_PT_PING)
            JQTS0_SendRejection(ccb, JQT1_STC_WRONG_BOOT_TIME, p);
        return 0;
    }
    p->server_boot = s->boot;
    JFQS_acb *a;
    {
        std::lock_guard<std::mutex> g(s->mutex);
        a = find_activity(s, p);
    }
    return pfm1::region(
        [&]() -> uint32_t {
            if (p->ptype == JQTR_PT_REQUEST) {
                do_request(s, a, ccb, p, in_line);
                return 0u;
            }
            std::unique_lock<std::mutex> al;
            if (a) {
                al = std::unique_lock<std::mutex>(*a->lock);
                a->busy = 1;
            }
            struct unbusy {
                JFQS_acb *a;
                ~unbusy()
                {
                    if (a)
                        a->busy = 0;
                }
            } ub{a};
            switch (p->ptype) {
            case JQTR_PT_PING:
                do_ping(s, a, ccb, p);
                break;
            case JQTR_PT_ACK:
                do_ack(s, a, ccb, p);
                break;
            case JQTR_PT_QUIT:
                do_quit(s, a, ccb, p);
                break;
            case JQTR_PT_FACK:
                do_fack(s, a, ccb, p);
                break;
            default:
                RAS1_PRINTF(RAS1_ERROR, "Bad pPkt, ptype=%s [%s]\n", JQTR0_PacketName(p->ptype),
                            JQTR0_ActSeqString(p));
                break;
            }
            return 0u;
        },
        [&](uint32_t st) -> uint32_t {
            RAS1_Printf(RAS1__scope.epb(), __LINE__, "exception caught: %08lX\n", (unsigned long)st);
            return st;
        });
}

// --- call execution ------------------------------------------------------------------------------

const void *find_mgr(const iface_entry &e, const uuid__t &type)
{
    const void *found = nullptr;
    for (type_entry *t = e.types; t; t = t->next)
        if (uuid__equal(&t->type, &type))
            found = t->epv;
    return found;
}

uuid__t object_type(server *s, const uuid__t &object)
{
    uuid__t type = uuid__nil;
    if (uuid__equal(&object, &uuid__nil))
        return type;
    uint32_t n = s->objcount.load(std::memory_order_acquire);
    for (uint32_t i = 0; i < n; ++i)
        if (uuid__equal(&s->objs[i].object, &object))
            type = s->objs[i].type;
    return type;
}

void execute(server *s, JFQS_acb *a)
{
    RAS1_ENTRY_NAMED("JQTS_Execute");
    JQTS_rcb *r = a->rcb;
    auto *req = reinterpret_cast<rpc__pkt_hdr_t *>(r->req->data);
    bool maybe = req->flags & JQTR_PF_MAYBE, idem = req->flags & JQTR_PF_IDEMPOTENT;
    uint32_t drep = JQTR_DrepWord(req->drep);
    iface_entry &e = s->ifs[req->ihint];
    JQTS_handle_t sh;
    sh.hdr_size = JQTR_HDR_SIZE;
    sh.family = 0;
    if (r->ccb && r->ccb->sockaddr && r->ccb->sockaddr_len >= 2)
        memcpy(&sh.family, r->ccb->sockaddr, 2);
    sh.magic = JQTS_MAGIC;
    sh.acb = a;
    bool ended = false;
    if (!idem && r->way_seq == -1) {
        uint32_t st = 0, wseq = 0;
        if (uuid__equal(&a->act, JQTR0_GetActivity())) {
            // A callback into the thread's own call, executed in line: its
            // sequence is the call's raised by the callbacks made so far.
            conv__who_are_you(nullptr, &a->act, 0, &wseq, &st);
            if (!st && (int32_t)wseq <= a->seq)
                wseq = (uint32_t)a->seq;
        } else if (req->auth_proto != 0) {
            st = JQT1_STC_INVALID_AUTH_TYPE;
        } else {
            if (RAS1_ON(RAS1_STATE) && RAS1_ON(RAS1_DETAIL))
                RAS1_Printf(RAS1__scope.epb(), __LINE__,
                            "client-%04X; authenticating activity, seq=%lu, int=%s, op=%lu\n", (unsigned)a->hint,
                            (unsigned long)a->seq, JQTR0_UUID2String(&req->if_id), (unsigned long)req->opnum);
            JQTC_handle_t *h = nullptr;
            r->quitable = 1;
            st = pfm1::region(
                [&]() -> uint32_t {
                    uint32_t bst = 0;
                    socket__addr_t addr;
                    uint32_t alen = r->ccb->sockaddr_len;
                    memcpy(addr.bytes, r->ccb->sockaddr, alen);
                    h = rpc__bind(&uuid__nil, &addr, alen, &bst);
                    if (!h)
                        return bst;
                    rpc__set_short_timeout(h, -1, &bst);
                    uint32_t cst = 0;
                    JQT_conv_client(h, &a->act, s->boot, &wseq, &cst);
                    return cst;
                },
                [](uint32_t f) { return f; });
            r->quitable = 0;
            if (h) {
                uint32_t ignored;
                rpc__free_handle(h, &ignored);
            }
        }
        if (st) {
            RAS1_PRINTF(RAS1_OUTPUT, "client-%04X: authentication error %08lX, seq=%lu, int=%s, op=%lu\n",
                        (unsigned)a->hint, (unsigned long)st, (unsigned long)a->seq, JQTR0_UUID2String(&req->if_id),
                        (unsigned long)req->opnum);
            JQTS0_SendRejection(r->ccb, st, req);
            ended = true;
        } else {
            r->way_seq = (int32_t)wseq;
            if ((int32_t)wseq != a->seq) {
                RAS1_PRINTF(RAS1_ERROR, "client-%04X: bad seqno,%lu!=%lu, int=%s, op=%lu\n", (unsigned)a->hint,
                            (unsigned long)a->seq, (unsigned long)wseq, JQTR0_UUID2String(&req->if_id),
                            (unsigned long)req->opnum);
                ended = true;
            }
        }
    }
    rpc__pkt_hdr_t *reply = reinterpret_cast<rpc__pkt_hdr_t *>(reply_area);
    uint32_t reply_len = 0;
    uint8_t must_free = 0, ptype = JQTR_PT_RESPONSE;
    uint32_t fault = 0;
    if (!ended) {
        pfm1::region(
            [&] {
                RAS1_PRINTF(RAS1_INPUT, "client-%04X: server entry, seq=%lu, int=%s, op=%lu\n", (unsigned)a->hint,
                            (unsigned long)a->seq, JQTR0_UUID2String(&req->if_id), (unsigned long)req->opnum);
                s->executed.fetch_add(1, std::memory_order_relaxed);
                r->quitable = 1;
                const void *mgr = nullptr;
                if (e.mgr_mode) {
                    uuid__t type = object_type(s, req->object);
                    {
                        slock g;
                        mgr = find_mgr(e, type);
                    }
                    if (!mgr) {
                        RAS1_PRINTF(RAS1_FLOW, "pfm_signal by %s\n", "JQTS_Execute");
                        PFM1_Raise(JQT1_STC_UNSUPPORTED_TYPE);
                    }
                }
                uint32_t stub_status = 0;
                rpc__pkt_hdr_t *out = reply;
                e.stubs[req->opnum](&sh, req, r->req_len, reply, (uint32_t)sizeof reply_area - JQTR_HDR_SIZE, drep,
                                    mgr, &out, &reply_len, &must_free, &stub_status);
                reply = out;
                r->quitable = 0;
            },
            [&](uint32_t st) {
                r->quitable = 0;
                fault = st;
                RAS1_PRINTF(RAS1_ERROR, "client-%04X: server fault, st=%08lx\n", (unsigned)a->hint,
                            (unsigned long)st);
                if (must_free && reply != reinterpret_cast<rpc__pkt_hdr_t *>(reply_area))
                    rpc__free_pkt(reply);
                must_free = 0;
                reply = reinterpret_cast<rpc__pkt_hdr_t *>(reply_area);
                reply_len = 4;
                ptype = JQTR_PT_FAULT;
                uint32_t code = (s->fault_mode.load(std::memory_order_relaxed) || st == 0x1C01FFFDu ||
                                 JQTR0_TerminationFault(st))
                                    ? JQT1_STC_COMM_FAILURE
                                    : st;
                JQTR0_SetPacketStatus(reply, code);
            });
        RAS1_PRINTF(RAS1_OUTPUT, "client-%04X: server exit, seq=%lu, int=%s, op=%lu\n", (unsigned)a->hint,
                    (unsigned long)a->seq, JQTR0_UUID2String(&req->if_id), (unsigned long)req->opnum);
    }
    {
        std::lock_guard<std::mutex> al(*a->lock);
        a->busy = 1;
        if (!maybe && !ended) {
            memcpy(reply, req, JQTR_HDR_SIZE);
            reply->ahint = a->hint;
            reply->fragnum = 0;
            reply->flags = 0;
            reply->seq = r->call_seq;
            reply->ptype = ptype;
            if (!idem || reply_len > r->frag_size) {
                free_reply(r);
                if (reply_len + JQTR_HDR_SIZE <= sizeof r->retained)
                    r->reply = reinterpret_cast<rpc__pkt_hdr_t *>(r->retained);
                else
                    r->reply = static_cast<rpc__pkt_hdr_t *>(rpc__alloc_pkt(reply_len));
                memcpy(r->reply, reply, (size_t)reply_len + JQTR_HDR_SIZE);
                r->reply_len = reply_len;
                r->next_reply_frag = 0;
                send_reply(s, r->ccb, a);
            } else {
                reply->len = (uint16_t)reply_len;
                JQTR0_Send(r->ccb, reply);
                become_idle(a);
            }
        } else {
            become_idle(a);
        }
        a->last_use = JQT0_Now();
        if (must_free)
            rpc__free_pkt(reply);
        drop_request(r);
        a->busy = 0;
    }
    (void)fault;
}

uint32_t age(server *s, uint32_t now)
{
    RAS1_ENTRY_NAMED("JQTS_AgeActivities");
    // Another holder of the server mutex: this pass is skipped, never waited for.
    std::unique_lock<std::mutex> g(s->mutex, std::try_to_lock);
    if (!g.owns_lock())
        return 0;
    uint32_t count = 0;
    // At most one walk: every head is acted on, moved on, or ends the pass.
    uint32_t budget = 2 * s->active_count + 2;
    while (s->active.next != &s->active && budget--) {
        JFQS_acb *a = s->active.next;
        if (a->busy)
            break;
        std::lock_guard<std::mutex> al(*a->lock);
        uint32_t elapsed = now > a->last_use ? now - a->last_use : 0;
        if (elapsed >= 60 && (a->state == ST_IN_REPLY || a->state == ST_REPLIED)) {
            RAS1_PRINTF(RAS1_STATE, "client-%04X: dropping reply\n", (unsigned)a->hint);
            free_reply(a->rcb);
            become_idle(a);
            unlink(a);
            append(&s->active, a);
        } else if (elapsed >= 120 && a->state == ST_IDLE && a->rcb) {
            RAS1_PRINTF(RAS1_STATE, "client-%04X: passive\n", (unsigned)a->hint);
            JQTS_rcb *r = a->rcb;
            free_frags(s, r);
            free_reply(r);
            drop_request(r);
            if (r->ccb)
                JEN1_Drop(r->ccb);
            free(r);
            a->rcb = nullptr;
            unlink(a);
            s->active_count--;
            a->state = ST_PASSIVE;
            append(&s->idle, a);
        } else if (elapsed >= 300 && a->state == ST_QUEUED) {
            q_remove(a->rcb);
            s->pending--;
            JQTS0_SendRejection(a->rcb->ccb, JQT1_STC_COMM_FAILURE,
                                reinterpret_cast<rpc__pkt_hdr_t *>(a->rcb->req->data));
            drop_request(a->rcb);
            become_idle(a);
            RAS1_PRINTF(RAS1_STATE, "client-%04X: timeout\n", (unsigned)a->hint);
        } else if (elapsed >= 120 && a->state == ST_FRAG) {
            // A client that stopped sending its fragments.
            RAS1_PRINTF(RAS1_STATE, "client-%04X: dropping fragments\n", (unsigned)a->hint);
            free_frags(s, a->rcb);
            become_idle(a);
            unlink(a);
            append(&s->active, a);
        } else if (a->state == ST_WORKING || a->state == ST_WHO || a->state == ST_FREE) {
            // No rule for a call in progress: look behind it.
            unlink(a);
            append(&s->active, a);
            continue;
        } else {
            break;
        }
        count++;
    }
    return count;
}

struct task_arg {
    void (*entry)(void *);
    void *arg;
};

void *task_body(void *v)
{
    task_arg t = *static_cast<task_arg *>(v);
    delete static_cast<task_arg *>(v);
    pfm1::region([&] { t.entry(t.arg); }, [](uint32_t) {});
    return nullptr;
}

void create_task(void (*entry)(void *), void *arg, const char *name)
{
    RAS1_ENTRY_NAMED("JQTR0_CreateTask");
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    pthread_attr_setstacksize(&attr, JQTR_Anchor()->tasks->stack_size);
    pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
    pthread_t th;
    auto *t = new task_arg{entry, arg};
    int rc = pthread_create(&th, &attr, task_body, t);
    pthread_attr_destroy(&attr);
    if (rc) {
        delete t;
        RAS1_PRINTF(RAS1_STATE, "pthread_create failed: status=%d, errno=%d\n", rc, rc);
        PFM1_Raise(0x030A000Du);
    }
    char n[16];
    snprintf(n, sizeof n, "%s", name);
    pthread_setname_np(th, n);
}

void call_manager(server *s)
{
    std::unique_lock<std::mutex> g(s->mutex);
    for (;;) {
        while (s->queue.qnext == &s->queue) {
            if (s->stop.load(std::memory_order_relaxed))
                return;
            s->cond.wait_for(g, std::chrono::seconds(5));
        }
        JQTS_rcb *r = s->queue.qnext;
        q_remove(r);
        s->pending--;
        r->acb->state = ST_WORKING;
        s->executing++;
        g.unlock();
        pfm1::region([&] { execute(s, r->acb); }, [](uint32_t) {});
        g.lock();
        s->executing--;
    }
}

void call_task(void *v)
{
    server *s = static_cast<server *>(v);
    call_manager(s);
    std::lock_guard<std::mutex> g(s->mutex);
    if (--s->threads == 0)
        s->cond.notify_all();
}

void setup_call(server *s, JFQS_acb *a, bool in_line)
{
    RAS1_ENTRY_NAMED("JQTS_SetupCall");
    a->last_use = JQT0_Now();
    if (!in_line) {
        std::lock_guard<std::mutex> g(s->mutex);
        JQTS_rcb *r = a->rcb;
        r->qprev = s->queue.qprev;
        r->qnext = &s->queue;
        s->queue.qprev->qnext = r;
        s->queue.qprev = r;
        a->state = ST_QUEUED;
        s->pending++;
        if (s->threads < s->pending + s->executing && s->threads < s->max_calls) {
            s->threads++;
            RAS1_PRINTF(RAS1_STATE, "Adding call task %u of %u\n", (unsigned)s->threads, (unsigned)s->max_calls);
            uint32_t failed = pfm1::region(
                [&]() -> uint32_t {
                    create_task(call_task, s, "call task");
                    return 0u;
                },
                [](uint32_t st) { return st; });
            if (failed)
                s->threads--;
        }
        s->cond.notify_one();
        if (RAS1_ON(RAS1_INPUT) && RAS1_ON(RAS1_DETAIL))
            RAS1_Printf(RAS1__scope.epb(), __LINE__, "Queued %04X: Active=%lu, Pending=%lu, Tasks=%lu, MaxCalls=%lu\n",
                        (unsigned)a->hint, (unsigned long)s->executing, (unsigned long)s->pending,
                        (unsigned long)s->threads, (unsigned long)s->max_calls);
    } else {
        execute(s, a);
    }
    age(s, JQT0_Now());
}

void listener(void *v)
{
    RAS1_ENTRY_NAMED("Listen");
    server *s = static_cast<server *>(v);
    uint32_t fault = pfm1::region(
        [&]() -> uint32_t {
            while (!s->stop.load(std::memory_order_relaxed)) {
                uint32_t n = 0;
                JEN1_event_t *ev = nullptr;
                uint32_t st = JEN1_ServerListen(s->srv, JEN1_EV_BIND | JEN1_EV_WRITABLE, &n, &ev, 0);
                for (uint32_t i = 0; i < n; ++i) {
                    if (ev[i].code != JEN1_EV_DATA || !ev[i].data)
                        continue;
                    auto *b = static_cast<JEN1_buffer_t *>(ev[i].data);
                    auto *p = reinterpret_cast<rpc__pkt_hdr_t *>(b->data);
                    if (JQTR0_InboundPacket(ev[i].ccb, p, b->length, nullptr) == 0)
                        dispatch(ev[i].ccb, p, false);
                }
                if (!n && st && st != JEN1_STC_NOTREADY) {
                    if (!s->stop.load(std::memory_order_relaxed) && st != JEN1_STC_OPERATIONCANCELLED)
                        RAS1_PRINTF(RAS1_ERROR, "JEN1_ServerListen(0x%lX)\n", (unsigned long)st);
                    s->stop.store(true);
                    break;
                }
            }
            return 0u;
        },
        [&](uint32_t st) {
            RAS1_Printf(RAS1__scope.epb(), __LINE__, "Exiting, caught %08lX\n", (unsigned long)st);
            return st;
        });
    (void)fault;
    s->stop.store(true);
    std::lock_guard<std::mutex> g(s->mutex);
    s->cond.notify_all();
    if (--s->threads == 0)
        s->cond.notify_all();
}

void quiesce(server *s)
{
    bool stopping;
    {
        slock g;
        stopping = s->stop.load() && s->listening;
    }
    if (stopping) {
        std::unique_lock<std::mutex> g(s->mutex);
        s->cond.notify_all();
        while (s->threads)
            s->cond.wait_for(g, std::chrono::seconds(1));
    }
}

} // namespace

// --- exported ---------------------------------------------------------------------------------------

JVO_API uint32_t JQTS0_BootTime(void) { return S()->boot; }

JVO_API void JQTS0_Limits(uint32_t *max_request, uint32_t *max_reassembly)
{
    server *s = S();
    if (max_request)
        *max_request = s->max_request;
    if (max_reassembly)
        *max_reassembly = (uint32_t)(s->max_reassembly > 0xFFFFFFFFu ? 0xFFFFFFFFu : s->max_reassembly);
}

void JQTS0_Dispatch(JEN1_ccb_t *ccb, rpc__pkt_hdr_t *packet, void *, uint32_t *status)
{
    RAS1_ENTRY();
    *status = dispatch(ccb, packet, true);
}

uint32_t JQTS_CallsExecuted(void) { return S()->executed.load(std::memory_order_relaxed); }

uint32_t JQTS_InterfaceCount(void)
{
    server *s = S();
    slock g;
    uint32_t n = 0;
    for (uint32_t i = 0; i < s->ifcount; ++i)
        n += s->ifs[i].in_use ? 1 : 0;
    return n;
}

uint32_t JQTS_Interfaces(rpc__if_spec_t *out, uint32_t max)
{
    server *s = S();
    slock g;
    uint32_t n = 0;
    for (uint32_t i = 0; i < s->ifcount && n < max; ++i)
        if (s->ifs[i].in_use)
            out[n++] = s->ifs[i].spec;
    return n;
}

uint32_t JQTS_RemoteShutdown(void *handle)
{
    server *s = S();
    uint32_t st = 0;
    rpc__shut_check_t check = s->check.load();
    if (s->remote_allowed.load() && (!check || check(handle, &st))) {
        rpc__shutdown(&st);
        return st;
    }
    RAS1_ENTRY_NAMED("server_shutdown");
    return JQT0_CODE(JQT1_STC_SHUTDOWN_NOT_ALLOWED);
}

namespace {
void use_family(uint16_t family, uint32_t port, socket__addr_t *addr, uint32_t *addrlen, uint32_t *status)
{
    RAS1_ENTRY_NAMED("JQTS_UseFamily");
    server *s = S();
    quiesce(s);
    endpoint *e = nullptr;
    {
        slock g;
        for (int32_t i = 0; i < s->ep_count; ++i)
            if (s->eps[i].family == family && (s->eps[i].port == port || port == 0))
                e = &s->eps[i];
        if (e) {
            *status = 0;
        } else if (s->ep_count < (int32_t)MAX_EPS) {
            endpoint &n = s->eps[s->ep_count];
            n.addr_len = SOCKET_ADDR_MAX;
            uint32_t st = JEN1_ServerBind(s->srv, family, port, 0, n.addr, &n.addr_len);
            *status = st ? JQT0_STATUSJEN(st) : 0;
            if (!st) {
                n.port = port;
                n.family = family;
                s->ep_count++;
                e = &n;
                char text[256];
                uint32_t tl = sizeof text - 1, bound = 0;
                if (RAS1_ON(RAS1_STATE) && JEN1_AddressToString(n.addr, n.addr_len, text, &tl, &bound) == 0)
                    RAS1_Printf(RAS1__scope.epb(), __LINE__, "rpc endpoint bound, %.*s:%lu\n", (int)tl, text,
                                (unsigned long)bound);
            }
        } else {
            *status = JQT0_CODE(JQT1_STC_TOO_MANY_SOCKETS);
        }
    }
    if (e && addr && addrlen && *addrlen && *addrlen >= e->addr_len) {
        memcpy(addr->bytes, e->addr, e->addr_len);
        *addrlen = e->addr_len;
    }
}
} // namespace

JVO_API void rpc__use_family(uint16_t family, socket__addr_t *addr, uint32_t *addrlen, uint32_t *status)
{
    *addrlen = SOCKET_ADDR_MAX;
    use_family(family, 0, addr, addrlen, status);
}

JVO_API void rpc__use_family_wk(uint16_t family, const rpc__if_spec_t *ifspec, socket__addr_t *addr,
                                uint32_t *addrlen, uint32_t *status)
{
    uint32_t port = 0;
    if (ifspec) {
        *addrlen = SOCKET_ADDR_MAX;
        uint16_t f = (uint16_t)(family & 0x7F);
        port = f < 32 ? ifspec->port[f] : 0;
    } else {
        uint32_t st = 0;
        port = socket__inq_port(addr, *addrlen, &st);
    }
    use_family(family, port, addr, addrlen, status);
}

namespace {
iface_entry *find_slot(server *s, const rpc__if_spec_t *spec, uint32_t *status)
{
    *status = 0;
    for (uint32_t i = 0; i < s->ifcount; ++i)
        if (s->ifs[i].in_use && s->ifs[i].spec.vers == spec->vers && uuid__equal(&s->ifs[i].spec.id, &spec->id))
            return &s->ifs[i];
    if (s->ifcount < MAX_IFS) {
        iface_entry *e = &s->ifs[s->ifcount++];
        memset(e, 0, sizeof *e);
        return e;
    }
    *status = JQT1_STC_TOO_MANY_IFS;
    return nullptr;
}
} // namespace

JVO_API void rpc__register(const rpc__if_spec_t *ifspec, const rpc__server_stub_t *stubs, uint32_t *status)
{
    RAS1_ENTRY();
    server *s = S();
    slock g;
    iface_entry *e = find_slot(s, ifspec, status);
    if (!e)
        return;
    if (!e->in_use) {
        e->in_use = 1;
        e->mgr_mode = 0;
        e->spec = *ifspec;
        e->stubs = stubs;
        e->regcount = 1;
    } else if (!e->mgr_mode && e->stubs == stubs) {
        e->regcount++;
    } else {
        *status = JQT0_CODE(JQT1_STC_ILLEGAL_REGISTER);
    }
}

JVO_API void rpc__register_mgr(const uuid__t *type, const rpc__if_spec_t *ifspec, const rpc__server_stub_t *stubs,
                               const void *manager, uint32_t *status)
{
    RAS1_ENTRY();
    server *s = S();
    {
        slock g;
        iface_entry *e = find_slot(s, ifspec, status);
        if (!e)
            return;
        if (e->in_use && (!e->mgr_mode || e->stubs != stubs)) {
            *status = JQT0_CODE(JQT1_STC_ILLEGAL_REGISTER);
            return;
        }
        if (!e->in_use) {
            e->in_use = 1;
            e->mgr_mode = 0xFF;
            e->spec = *ifspec;
            e->stubs = stubs;
            e->types = nullptr;
        }
        auto *t = static_cast<type_entry *>(rpc__malloc(sizeof(type_entry)));
        t->type = *type;
        t->epv = manager;
        t->next = e->types;
        e->types = t;
    }
    if (RAS1_ON(RAS1_STATE)) {
        char a[40], b[40];
        uuid__encode(&ifspec->id, a);
        uuid__encode(type, b);
        RAS1_Printf(RAS1__scope.epb(), __LINE__, "Interface registered\n%12s%-36s%12s%lu\n%12s%-36s%12s%lu\n",
                    "intf UUID: ", a, "version: ", (unsigned long)ifspec->vers, "type UUID: ", b, "opcount: ",
                    (unsigned long)ifspec->opcnt);
    }
}

JVO_API void rpc__register_object(const uuid__t *object, const uuid__t *type, uint32_t *status)
{
    RAS1_ENTRY();
    server *s = S();
    uint32_t n = s->objcount.load();
    if (n >= MAX_OBJS) {
        *status = JQT0_CODE(JQT1_STC_TOO_MANY_OBJECTS);
        return;
    }
    s->objs[n].object = *object;
    s->objs[n].type = *type;
    s->objcount.store(n + 1, std::memory_order_release);
    *status = 0;
}

JVO_API void rpc__unregister(const rpc__if_spec_t *ifspec, uint32_t *status)
{
    RAS1_ENTRY();
    server *s = S();
    slock g;
    uint32_t i = find_interface(s, ifspec->id, ifspec->vers);
    if (i == 0xFFFF) {
        *status = JQT0_CODE(JQT1_STC_UNK_IF);
        return;
    }
    *status = 0;
    iface_entry &e = s->ifs[i];
    if (!e.mgr_mode && --e.regcount == 0)
        e.in_use = 0;
}

JVO_API void rpc__listen(uint32_t max_calls, uint32_t *status)
{
    RAS1_ENTRY();
    server *s = S();
    JQTC_Init();
    *status = 0;
    quiesce(s);
    bool register_mgmt = false;
    {
        slock g;
        if (s->listening) {
            *status = JQT0_CODE(JQT1_STC_PROTO_ERROR);
            return;
        }
        s->listening = true;
        register_mgmt = !s->mgmt;
        s->mgmt = true;
    }
    if (register_mgmt)
        JQTS0_RegisterRRPC();
    {
        std::lock_guard<std::mutex> g(s->mutex);
        s->max_calls = max_calls >= 256 ? 256 : max_calls;
        s->threads++;
    }
    create_task(listener, s, "RPC listener");
    call_manager(s);
    s->stop.store(true);
    {
        std::unique_lock<std::mutex> g(s->mutex);
        s->cond.notify_all();
        while (s->threads) {
            JEN1_ServerCancel(s->srv);
            s->cond.wait_for(g, std::chrono::milliseconds(200));
        }
    }
    {
        slock g;
        while (s->active.next != &s->active && age(s, 0xFFFFFFFFu) != 0) {
        }
        JEN1_ServerDelete(s->srv);
        s->srv = nullptr;
        new_transport_server(s);
        s->listening = false;
        s->stop.store(false);
        s->ep_count = 0;
    }
}

JVO_API void rpc__shutdown(uint32_t *status)
{
    server *s = S();
    s->stop.store(true);
    s->cond.notify_all();
    *status = 0;
}

JVO_API void rpc__allow_remote_shutdown(uint8_t allow, rpc__shut_check_t check, uint32_t *status)
{
    server *s = S();
    s->remote_allowed.store(allow);
    s->check.store(check);
    *status = 0;
}

JVO_API uint8_t rpc__set_fault_mode(uint8_t mode) { return S()->fault_mode.exchange(mode); }

JVO_API void rpc__set_auth_logger(rpc__auth_log_t logger) { S()->logger = logger; }

JVO_API uint8_t JQTR0_TerminationFault(uint32_t status)
{
    return status == JQT1_STC_INTERRUPT || status == JQT1_STC_QUIT || status == JQT1_STC_STOP;
}

// --- the call handle --------------------------------------------------------------------------------

namespace {
JFQS_acb *acb_of(void *handle)
{
    uint32_t magic;
    memcpy(&magic, static_cast<uint8_t *>(handle) + 4, 4);
    return magic == JQTS_MAGIC ? static_cast<JQTS_handle_t *>(handle)->acb : nullptr;
}
} // namespace

JVO_API void rpc__inq_object(void *handle, uuid__t *object, uint32_t *status)
{
    RAS1_ENTRY();
    uint32_t magic;
    memcpy(&magic, static_cast<uint8_t *>(handle) + 4, 4);
    if (magic == JQTC_MAGIC) {
        *object = static_cast<JQTC_handle_t *>(handle)->object;
        *status = 0;
        return;
    }
    JFQS_acb *a = acb_of(handle);
    if (a && a->state == ST_WORKING && a->rcb && a->rcb->req) {
        *object = reinterpret_cast<rpc__pkt_hdr_t *>(a->rcb->req->data)->object;
        *status = 0;
        return;
    }
    *status = JQT0_CODE(JQT1_STC_NOT_IN_CALL);
}

JVO_API void JQTS0_GetCallersAddr(void *handle, socket__addr_t *addr, uint32_t *addrlen)
{
    JFQS_acb *a = acb_of(handle);
    if (a && a->state > ST_PASSIVE && a->rcb && a->rcb->ccb && a->rcb->ccb->sockaddr) {
        uint32_t n = a->rcb->ccb->sockaddr_len;
        memcpy(addr->bytes, a->rcb->ccb->sockaddr, n);
        *addrlen = n;
        return;
    }
    *addrlen = 0;
}

JVO_API JQTC_handle_t *JQTS0_ToClientHandle(void *handle, uuid__t *activity, uint32_t *seq, uint32_t *status)
{
    RAS1_ENTRY();
    JFQS_acb *a = acb_of(handle);
    if (!a || (a->state != ST_WORKING && a->state != ST_WHO) || !a->rcb || !a->rcb->ccb) {
        *status = JQT0_CODE(JQT1_STC_NOT_IN_CALL);
        return nullptr;
    }
    JQTS_rcb *r = a->rcb;
    *activity = a->act;
    *seq = ++r->call_seq;
    socket__addr_t addr;
    uint32_t alen = r->ccb->sockaddr_len;
    memcpy(addr.bytes, r->ccb->sockaddr, alen);
    const uuid__t *object = &uuid__nil;
    if (a->state == ST_WORKING && r->req)
        object = &reinterpret_cast<rpc__pkt_hdr_t *>(r->req->data)->object;
    return rpc__bind(object, &addr, alen, status);
}

JVO_API void JQTS0_SetProxySeq(void *handle, uint32_t seq)
{
    JFQS_acb *a = acb_of(handle);
    if (a && a->state == ST_WORKING && a->rcb && a->rcb->call_seq + 1 < seq)
        a->rcb->call_seq = seq;
}

JVO_API uint32_t JQTS0_LocalizeAddress(void *handle, socket__addr_t *addr, uint32_t addrlen, uint32_t option)
{
    RAS1_ENTRY();
    if (!handle)
        return 0;
    JFQS_acb *a = acb_of(handle);
    if (!a)
        return JQT0_CODE(JQT1_STC_INVALID_HANDLE);
    if (a->state != ST_WORKING || !a->rcb || !a->rcb->ccb)
        return JQT0_CODE(JQT1_STC_UNBOUND_HANDLE);
    uint32_t st = JEN1_Localize(a->rcb->ccb, addr->bytes, addrlen, option);
    return st ? JQT0_STATUSJEN(st) : 0;
}

JVO_API const uuid__t *JQTR0_GetActivity(void)
{
    thread_local uuid__t activity;
    thread_local bool made = false;
    if (!made) {
        uuid__gen(&activity);
        made = true;
        RAS1_ENTRY_NAMED("MakeUUID");
        RAS1_PRINTF(RAS1_STATE, "New activity: %s\n", JQTR0_UUID2String(&activity));
    }
    return &activity;
}
