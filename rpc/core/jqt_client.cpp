// Client side of remote calls: client handles and bindings, the client
// anchor with its thread blocks, and the call engine rpc__sar.
//
// Design notes
// - A call runs entirely on the calling thread: it sends, waits on its
//   circuit (JEN1_Wait with the family's seconds) and receives every
//   datagram of its endpoint itself, so a callback of the server called
//   (a request carrying this call's activity, or a who-are-you) is
//   executed in line through the server dispatch.
// - Every packet is received into the thread block's receive area; a
//   single-packet reply is copied into the caller's reply buffer (or into a
//   packet of its own when it does not fit), so a small call allocates
//   nothing.
// - A reply in fragments is bounded by the same limit as a request at a
//   server (JQT_MAXREQUEST): a peer cannot make the caller hold more.
// - Faults are C++ exceptions (pfm1::fault); rpc__sar runs its call in a
//   region of its own so that it can drop the circuit, report and send the
//   quit before it raises the status again to its caller.
#include "jqt_call.h"
#include <stdlib.h>
#include <string.h>
#include <new>
#include <string>

RAS1_UNIT("NCS", "1.1");

namespace {

std::atomic<JQT0_clock_t> clock_hook{nullptr};

const char *const state_names[] = {"REQUEST", "WAIT", "RESPONSE", "TIMEOUT", "ERROR", "DONE", "RETRY"};
enum { S_REQUEST, S_WAIT, S_RESPONSE, S_TIMEOUT, S_ERROR, S_DONE, S_RETRY };

JQTC_anchor *the_anchor = nullptr;
std::once_flag anchor_once;

void new_anchor()
{
    JQT0_Defaults();
    static JQTC_anchor a;
    a.head.next = a.head.prev = &a.head;
    the_anchor = &a;
    uint32_t st = 0;
    rpc__register_mgr(&uuid__nil, &JQT_conv_ifspec, JQT_conv_server_stubs, &JQT_conv_manager, &st);
}

thread_local JQTC_tab *tab_of_thread = nullptr;
struct tab_holder {
    JQTC_tab *tab = nullptr;
    ~tab_holder() { delete tab; }
};
thread_local tab_holder tab_store;

inline bool valid(const void *h)
{
    uint32_t magic;
    memcpy(&magic, static_cast<const uint8_t *>(h) + 4, 4);
    return magic == JQTC_MAGIC;
}

inline JQT0_familycfg_t *cfg_of(JQTC_handle_t *h) { return h->cfg; }

} // namespace

JVO_API void JQT0_SetClock(JQT0_clock_t clock) { clock_hook.store(clock, std::memory_order_relaxed); }
JVO_API uint32_t JQT0_Now(void)
{
    JQT0_clock_t c = clock_hook.load(std::memory_order_relaxed);
    return c ? c() : BSS1_GetTime(nullptr);
}

JQTC_anchor *JQTC_Init(void)
{
    std::call_once(anchor_once, new_anchor);
    return the_anchor;
}

JQTC_tab::JQTC_tab()
{
    memset(&hdr, 0, sizeof hdr);
    hdr.rpc_vers = JQTR_RPC_VERSION;
    hdr.drep[0] = 0x10;
    hdr.ihint = hdr.ahint = 0xFFFF;
    hdr.actuid = *JQTR0_GetActivity();
    memset(&last_if, 0, sizeof last_if);
    recv = static_cast<uint8_t *>(malloc(JQTC_RECV_SIZE));
    frag = static_cast<uint8_t *>(malloc(JQTC_RECV_SIZE));
    if (!recv || !frag)
        throw std::bad_alloc();
}

JQTC_tab::~JQTC_tab()
{
    if (next) {
        std::lock_guard<std::mutex> g(the_anchor->handle_lock);
        prev->next = next;
        next->prev = prev;
    }
    free(recv);
    free(frag);
}

JQTC_tab *JQTC_Tab(void)
{
    if (tab_of_thread)
        return tab_of_thread;
    JQTC_anchor *a = JQTC_Init();
    JQTC_tab *t = new JQTC_tab();
    {
        std::lock_guard<std::mutex> g(a->handle_lock);
        t->prev = a->head.prev;
        t->next = &a->head;
        a->head.prev->next = t;
        a->head.prev = t;
    }
    tab_store.tab = t;
    tab_of_thread = t;
    return t;
}

JVO_API void JQTC0_Counters(uint32_t *calls_made, uint32_t *frags_resent, uint32_t *calls_executed)
{
    JQTC_anchor *a = JQTC_Init();
    if (calls_made)
        *calls_made = a->calls_made.load(std::memory_order_relaxed);
    if (frags_resent)
        *frags_resent = a->frags_resent.load(std::memory_order_relaxed);
    if (calls_executed)
        *calls_executed = JQTS_CallsExecuted();
}

// --- handles --------------------------------------------------------------------------------

JVO_API JQTC_handle_t *rpc__alloc_handle(const uuid__t *object, uint16_t family, uint32_t *status)
{
    RAS1_ENTRY();
    JQTC_Init();
    auto *h = static_cast<JQTC_handle_t *>(rpc__malloc(sizeof(JQTC_handle_t)));
    memset(h, 0, sizeof *h);
    h->hdr_size = JQTR_HDR_SIZE;
    h->family = family;
    memcpy(h->addr.bytes, &family, 2);
    h->magic = JQTC_MAGIC;
    // Clearing sets the endpoint in place: the whole address area is its room.
    h->addr_len = sizeof(socket__addr_t);
    rpc__clear_binding(h, status);
    h->use = 1;
    h->addr_len = sizeof(socket__addr_t);
    if (family)
        h->flags |= JQTC_FAMILY;
    h->object = object ? *object : uuid__nil;
    return h;
}

JVO_API JQTC_handle_t *rpc__bind(const uuid__t *object, const socket__addr_t *addr, uint32_t addrlen,
                                 uint32_t *status)
{
    uint16_t family;
    memcpy(&family, addr->bytes, 2);
    JQTC_handle_t *h = rpc__alloc_handle(object, family, status);
    if (*status == 0)
        rpc__set_binding(h, addr, addrlen, status);
    if (*status != 0) {
        uint32_t ignored;
        rpc__free_handle(h, &ignored);
        return nullptr;
    }
    return h;
}

JVO_API void rpc__set_binding(JQTC_handle_t *h, const socket__addr_t *addr, uint32_t addrlen, uint32_t *status)
{
    RAS1_ENTRY();
    if (!valid(h)) {
        *status = JQT0_CODE(JQT1_STC_INVALID_HANDLE);
        return;
    }
    rpc__clear_binding(h, status);
    if (addrlen < 2 || addrlen > sizeof(socket__addr_t)) {
        *status = JQT0_CODE(JQT1_STC_INVALID_NAME_FORMAT);
        return;
    }
    uint16_t family;
    memcpy(&family, addr->bytes, 2);
    void *area = nullptr;
    uint32_t st = JEN1_ConfigQuery(JQT0_SDB()->config, family, &area);
    if (st) {
        *status = JQT0_STATUSJEN(st);
        return;
    }
    uint32_t pst = 0;
    uint32_t port = socket__inq_port(addr, addrlen, &pst);
    if (port != 0 && pst != 0) {
        *status = pst;
        return;
    }
    if (port != 0)
        h->flags |= JQTC_ENDPOINT;
    h->family = family;
    h->cfg = static_cast<JQT0_familycfg_t *>(area);
    h->flags |= JQTC_BOUND | JQTC_FAMILY;
    h->contact = h->cfg->contact;
    h->addr_len = addrlen;
    memcpy(h->addr.bytes, addr->bytes, addrlen);
    *status = 0;
}

JVO_API void rpc__clear_binding(JQTC_handle_t *h, uint32_t *status)
{
    rpc__clear_server_binding(h, status);
    if (*status == 0)
        h->flags &= (uint16_t)~JQTC_BOUND;
}

JVO_API void rpc__clear_server_binding(JQTC_handle_t *h, uint32_t *status)
{
    RAS1_ENTRY();
    if (!valid(h)) {
        *status = JQT0_CODE(JQT1_STC_INVALID_HANDLE);
        return;
    }
    if (h->family) {
        uint32_t st;
        socket__set_port(&h->addr, &h->addr_len, 0, &st);
    }
    h->flags &= (uint16_t)~(JQTC_ENDPOINT | JQTC_LONG);
    h->last_status = 0;
    if (h->cfg)
        h->contact = h->cfg->contact;
    h->server_boot = 0;
    h->per_blast = 0;
    JQTC_anchor *a = JQTC_Init();
    {
        std::lock_guard<std::mutex> g(a->binding_lock);
        h->generation = a->generation.fetch_add(1, std::memory_order_relaxed) + 1;
    }
    *status = 0;
}

JVO_API JQTC_handle_t *rpc__dup_handle(JQTC_handle_t *h, uint32_t *status)
{
    JQTC_anchor *a = JQTC_Init();
    std::lock_guard<std::mutex> g(a->handle_lock);
    h->use++;
    *status = 0;
    return h;
}

JVO_API void rpc__free_handle(JQTC_handle_t *h, uint32_t *status)
{
    RAS1_ENTRY();
    if (!h || !valid(h)) {
        *status = JQT0_CODE(JQT1_STC_INVALID_HANDLE);
        return;
    }
    JQTC_anchor *a = JQTC_Init();
    bool release = false;
    {
        std::lock_guard<std::mutex> g(a->handle_lock);
        if (h->use == 0) {
            *status = JQT0_CODE(JQT1_STC_INVALID_HANDLE);
            return;
        }
        release = --h->use == 0;
    }
    if (release) {
        memset(h, 0, sizeof *h);
        rpc__free(h);
    }
    *status = 0;
}

JVO_API void rpc__inq_binding(void *hv, socket__addr_t *addr, uint32_t *addrlen, uint32_t *status)
{
    RAS1_ENTRY();
    if (!valid(hv)) {
        JQTS0_GetCallersAddr(hv, addr, addrlen);
        *status = 0;
        return;
    }
    auto *h = static_cast<JQTC_handle_t *>(hv);
    if (!(h->flags & JQTC_BOUND)) {
        *status = JQT0_CODE(JQT1_STC_UNBOUND_HANDLE);
        return;
    }
    memcpy(addr->bytes, h->addr.bytes, h->addr_len);
    *addrlen = h->addr_len;
    *status = 0;
}

JVO_API JQTC_handle_t *rpc__get_handle(const uuid__t *activity, uint32_t *status)
{
    RAS1_ENTRY();
    JQTC_anchor *a = JQTC_Init();
    std::lock_guard<std::mutex> g(a->handle_lock);
    for (JQTC_tab *t = a->head.next; t != &a->head; t = t->next) {
        if (uuid__equal(&t->hdr.actuid, activity) && t->current) {
            *status = 0;
            return t->current;
        }
    }
    *status = JQT0_CODE(JQT1_STC_NOT_IN_CALL);
    return nullptr;
}

JVO_API int32_t rpc__set_short_timeout(JQTC_handle_t *h, int32_t mode, uint32_t *status)
{
    RAS1_ENTRY();
    if (!valid(h)) {
        *status = JQT0_CODE(JQT1_STC_INVALID_HANDLE);
        return 0;
    }
    JQT0_familycfg_t *c = cfg_of(h);
    if (!c) {
        *status = JQT0_CODE(JQT1_STC_UNBOUND_HANDLE);
        return 0;
    }
    int32_t previous = (h->flags & JQTC_LONG) ? -1
                       : h->contact > c->shortcontact ? (int32_t)c->contact
                                                       : (int32_t)c->shortcontact;
    h->last_status = 0;
    if (mode == -1) {
        h->flags |= JQTC_LONG;
        h->contact = 2 * c->contact;
    } else {
        h->flags &= (uint16_t)~JQTC_LONG;
        h->contact = mode ? c->shortcontact : c->contact;
    }
    *status = 0;
    return previous;
}

JVO_API void rpc__set_async_ack(void) {}

JVO_API void rpc__name_to_sockaddr(const char *name, uint32_t namelen, uint32_t port, uint16_t family,
                                   socket__addr_t *addr, uint32_t *addrlen, uint32_t *status)
{
    *addrlen = sizeof(socket__addr_t);
    socket__from_name(family, name, namelen, port, addr, addrlen, status);
}

JVO_API void rpc__sockaddr_to_name(const socket__addr_t *addr, uint32_t addrlen, char *name, uint32_t *namelen,
                                   uint32_t *port, uint32_t *status)
{
    *namelen = 256;
    socket__to_name(addr, addrlen, name, namelen, port, status);
}

// --- the call engine ---------------------------------------------------------------------------

namespace {

struct call_state {
    JQTC_tab *tab;
    JQTC_handle_t *h;
    void *given;                      // the caller's handle
    bool callback = false;            // made for a server's call handle
    JEN1_ccb_t *ccb = nullptr;
    JQT0_familycfg_t *cfg = nullptr;
    socket__addr_t dest;
    uint32_t dest_len = 0;
    rpc__pkt_hdr_t *rq = nullptr;
    uint32_t rqlen = 0;
    uuid__t act;
    uint32_t seq = 0;
    bool large = false, broadcast = false, idem = false, maybe = false;
    uint32_t max_body = 0;
    uint32_t next_frag = 0, first_unacked = 0, frag_count = 0;
    bool sending_frags = false, all_sent = false, receiving = false, sent = false;
    JQTR_fraglist_t list = JQTR_FRAGLIST_INIT;
    uint32_t start = 0, deadline = 0, limit = 0, credit = 0, interval = 0;
    uint32_t pkts_in = 0, retries = 0, pings = 0, nocalls = 0, working = 0, facks = 0, timeouts = 0;
    int state = S_REQUEST;
    uint32_t max_reply = 0;
};

void set_state(RAS1_epb_t *epb, call_state &c, int next)
{
    if ((RAS1_Classes(epb) & (RAS1_STATE | RAS1_DETAIL)) == (RAS1_STATE | RAS1_DETAIL))
        RAS1_Printf(epb, __LINE__, "Client state: %s to %s\n", state_names[c.state], state_names[next]);
    c.state = next;
}

rpc__pkt_hdr_t *control_packet(call_state &c, uint8_t type, rpc__pkt_hdr_t *area)
{
    memcpy(area, c.rq, JQTR_HDR_SIZE);
    area->ptype = type;
    area->len = 0;
    area->fragnum = 0;
    area->flags &= (uint8_t)~(JQTR_PF_FRAG | JQTR_PF_LASTFRAG | JQTR_PF_NOFACK);
    return area;
}

bool same_host(JEN1_ccb_t *from, const call_state &c)
{
    if (!from || !from->sockaddr)
        return false;
    return JEN1_AddressCompare(from->sockaddr, from->sockaddr_len, c.dest.bytes, c.dest_len, JEN1_MASK_ADDRESS) ==
           0;
}

// One receive on the call's endpoint; true when a packet of this call is
// in the receive area (*from: the circuit it came on).
bool receive_packet(call_state &c, JEN1_ccb_t **from, bool *nothing = nullptr)
{
    RAS1_ENTRY_NAMED("ReceivePacket");
    auto *p = reinterpret_cast<rpc__pkt_hdr_t *>(c.tab->recv);
    uint32_t n = JQTC_RECV_SIZE;
    *from = nullptr;
    uint32_t rc = JEN1_Receive(c.ccb->owner, from, p, &n);
    if (nothing)
        *nothing = rc == JEN1_STC_NOTREADY;
    if (rc != 0 || !*from)
        return false;
    if (JQTR0_InboundPacket(*from, p, n, nullptr) != 0)
        return false;
    if ((p->ptype == JQTR_PT_REQUEST || p->ptype == JQTR_PT_PING) &&
        (uuid__equal(&p->actuid, &c.act) || uuid__equal(&p->if_id, &JQT_conv_ifspec.id))) {
        // Only the host of the server called may call back into this call.
        if (!same_host(*from, c)) {
            if ((RAS1_ON(RAS1_INPUT) && RAS1_ON(RAS1_DETAIL)))
                RAS1_Printf(RAS1__scope.epb(), __LINE__, "Bad activity: %s\n", JQTR0_ActSeqString(p));
            return false;
        }
        if (RAS1_ON(RAS1_INPUT) && RAS1_ON(RAS1_DETAIL))
            RAS1_Printf(RAS1__scope.epb(), __LINE__, "Rcvd callback (ptype=%s)\n", JQTR0_PacketName(p->ptype));
        uint32_t st = 0;
        JQTS0_Dispatch(*from, p, nullptr, &st);
        return false;
    }
    if (!uuid__equal(&p->actuid, &c.act)) {
        if (RAS1_ON(RAS1_INPUT) && RAS1_ON(RAS1_DETAIL))
            RAS1_Printf(RAS1__scope.epb(), __LINE__, "Bad activity: %s\n", JQTR0_ActSeqString(p));
        return false;
    }
    if (p->seq < c.seq)
        return false;
    if (c.rq->server_boot != 0 && p->server_boot != c.rq->server_boot)
        PFM1_Raise(JQT0_CODE(JQT1_STC_WRONG_BOOT_TIME));
    return true;
}

void send_blast(call_state &c, RAS1_epb_t *epb)
{
    JQTC_anchor *a = the_anchor;
    uint32_t budget = c.state == S_REQUEST ? (uint32_t)(c.h->per_blast ? c.h->per_blast - 1 : 0) : 0;
    uint32_t d = c.next_frag - c.first_unacked;
    if (d) {
        a->frags_resent.fetch_add(d, std::memory_order_relaxed);
        c.next_frag = c.first_unacked;
        if (budget > d)
            budget -= d;
    }
    bool reliable = c.cfg->flags & JQT0_CFG_RELIABLE;
    auto *f = reinterpret_cast<rpc__pkt_hdr_t *>(c.tab->frag);
    for (uint32_t in_blast = 0;; ++in_blast) {
        int last = JQTR0_FillFrag(c.rq, c.rqlen, c.next_frag, c.max_body, f);
        bool ends = last || (!reliable && in_blast == budget);
        if (!ends)
            f->flags |= JQTR_PF_NOFACK;
        int r = JQTR0_Send(c.ccb, f);
        if (r != 0)
            RAS1_Printf(epb, __LINE__, "Send_pkt failed on frag %d\n", (int)c.next_frag);
        if (r < 0)
            PFM1_Raise(JQT1_STC_COMM_FAILURE);
        if (r == 0)
            c.sent = true;
        c.next_frag++;
        if (ends) {
            c.sending_frags = !last;
            if (last)
                c.all_sent = true;
            break;
        }
    }
}

// A response: true when the reply is complete.
bool take_response(call_state &c, JEN1_ccb_t *from, rpc__pkt_hdr_t *p, void *reply_buffer, uint32_t reply_size,
                   void **reply, uint32_t *reply_length, uint8_t *must_free, RAS1_epb_t *epb)
{
    RAS1_ENTRY_NAMED("rpc__sar");
    JQTC_handle_t *h = c.h;
    if (p->flags & JQTR_PF_FRAG) {
        if (!c.receiving) {
            c.receiving = true;
            h->last_fack = 0;
            h->acked_dups = h->unacked_dups = 0;
        }
        if ((uint64_t)c.list.total + p->len > c.max_reply)
            PFM1_Raise(JQT0_CODE(JQT1_STC_OUT_ARGS_TOO_BIG));
        JEN1_buffer_t *b = JQTR0_AllocLinkedPacket(p, p->len);
        if (!b)
            PFM1_Raise(JQT0_CODE(JQT1_STC_CANT_MALLOC));
        int complete = 0, dup = 0;
        JQTR0_InsertFrag(&c.list, b, &complete, &dup);
        JEN1_FreeBuffer(b);
        if (!complete) {
            bool due = !(p->flags & JQTR_PF_NOFACK);
            if (!due && dup && h->last_fack > 0) {
                if (p->fragnum > h->last_fack)
                    due = ++h->unacked_dups >= 2;
                else
                    due = ++h->acked_dups >= 10;
                if (due && (RAS1_Classes(epb) & RAS1_OUTPUT))
                    RAS1_Printf(epb, __LINE__, "Sending premature FACK, frag=%u unacked_dups=%u acked_dups=%u\n",
                                (unsigned)p->fragnum, (unsigned)h->unacked_dups, (unsigned)h->acked_dups);
            }
            if (due) {
                rpc__pkt_hdr_t fack;
                control_packet(c, JQTR_PT_FACK, &fack);
                fack.ahint = p->ahint;
                fack.fragnum = (uint16_t)c.list.contiguous;
                JQTR0_Send(from, &fack);
                h->last_fack = fack.fragnum;
                h->acked_dups = h->unacked_dups = 0;
                c.credit += c.cfg->frag;
            }
            return false;
        }
        uint32_t total = c.list.total;
        auto *whole = static_cast<rpc__pkt_hdr_t *>(rpc__alloc_pkt(total));
        JQTR0_ReassembleFragList(&c.list, whole);
        *reply = whole;
        *must_free = 0xFF;
        *reply_length = total;
        return true;
    }
    if (c.receiving)
        PFM1_Raise(JQT0_CODE(JQT1_STC_PROTO_ERROR));
    uint32_t n = JQTR_HDR_SIZE + p->len;
    void *into = reply_buffer;
    if (n > reply_size) {
        into = rpc__alloc_pkt(p->len);
        *must_free = 0xFF;
    }
    memcpy(into, p, n);
    *reply = into;
    *reply_length = p->len;
    return true;
}

void report_failure(call_state &c, uint32_t status, RAS1_epb_t *epb)
{
    uint32_t classes = RAS1_Classes(epb);
    const char *text = nullptr;
    switch (status) {
    case JQT1_STC_COMM_FAILURE:
    case 0x1DE00006u:
        text = "Endpoint unavailable";
        break;
    case JQT1_STC_WRONG_BOOT_TIME:
        text = "Endpoint restarted";
        break;
    case JQT1_STC_YOU_CRASHED:
        text = "Conversation unavailable";
        break;
    case JQT1_STC_NOT_IN_CALL:
        text = "Conversation timeout";
        break;
    default:
        break;
    }
    bool detailed = classes & (RAS1_STATE | RAS1_INPUT | RAS1_OUTPUT | RAS1_DETAIL);
    if (!detailed && !(status == JQT1_STC_COMM_FAILURE && c.pkts_in) && text) {
        if (status == c.h->last_status)
            return;
        c.h->last_status = status;
        char host[256] = "n/a";
        uint32_t hl = sizeof host - 1, port = 0;
        if (c.h->addr_len >= 2 && JEN1_AddressToString(c.h->addr.bytes, c.h->addr_len, host, &hl, &port) == 0)
            host[hl < sizeof host ? hl : sizeof host - 1] = 0;
        RAS1_build_t *b = JQT0_BuildRecord();
        (void)b;
        RAS1_Printf(epb, __LINE__, "%s: \"%s[%lu]\", %08lX, %u, %lu(%lu), %04X/%lu, %.*s, %s\n", text, host,
                    (unsigned long)port, (unsigned long)status, (unsigned)(c.deadline - c.start),
                    (unsigned long)(c.rq ? c.rq->if_vers : 0), (unsigned long)(c.rq ? c.rq->opnum : 0),
                    (unsigned)(c.rq ? c.rq->ahint : 0xFFFF), (unsigned long)c.seq, 7, "1.1.1.2", "jqt");
        return;
    }
    // One trace entry, built line by line.
    std::string t;
    char line[320];
    auto add = [&](const char *label, const char *value) {
        snprintf(line, sizeof line, "%12s%s\n", label, value);
        t += line;
    };
    auto num = [&](const char *label, unsigned long value) {
        char v[24];
        snprintf(v, sizeof v, "%lu", value);
        add(label, v);
    };
    auto flag = [&](const char *label, bool value) { add(label, value ? "true" : "false"); };
    snprintf(line, sizeof line, "Remote call failure: %08lX\n", (unsigned long)status);
    t += line;
    const rpc__pkt_hdr_t *q = c.rq;
    add("activity: ", JQTR0_UUID2String(&c.act));
    num("started: ", c.start);
    add("interface: ", q ? JQTR0_UUID2String(&q->if_id) : "n/a");
    num("version: ", q ? q->if_vers : 0);
    add("object: ", JQTR0_UUID2String(&c.h->object));
    num("opnum: ", q ? q->opnum : 0);
    num("srvr-boot: ", q ? q->server_boot : 0);
    num("length: ", c.rqlen);
    snprintf(line, sizeof line, "%04X/%04X", q ? q->ihint : 0xFFFF, q ? q->ahint : 0xFFFF);
    add("a/i-hints: ", std::string(line).c_str());
    num("interval: ", c.interval);
    num("pkts-in: ", c.pkts_in);
    num("retries: ", c.retries);
    num("pings: ", c.pings);
    num("no-calls: ", c.nocalls);
    num("working: ", c.working);
    num("facks: ", c.facks);
    num("mtu: ", c.cfg ? c.cfg->mtu : 0);
    num("sequence: ", c.seq);
    num("b-size: ", c.h->per_blast);
    num("b-fail: ", c.h->blast_bad);
    num("b-hist: ", c.h->blast_history);
    num("nextfrag: ", c.next_frag);
    num("fragnum: ", c.first_unacked);
    num("timeouts: ", c.timeouts);
    flag("idem: ", c.idem);
    flag("maybe: ", c.maybe);
    flag("large: ", c.large);
    flag("callback: ", c.callback);
    flag("snd-frags: ", c.sending_frags);
    flag("rcv-frags: ", c.receiving);
    num("extend: ", c.credit);
    num("duration: ", JQT0_Now() - c.start);
    add("state: ", state_names[c.state]);
    add("revision: ", "1.1.1.2");
    if (c.cfg) {
        num("short: ", c.cfg->shortcontact);
        num("contact: ", c.cfg->contact);
        num("reply: ", c.cfg->reply);
        num("req-int: ", c.cfg->request);
        num("frag-int: ", c.cfg->frag);
        num("ping-int: ", c.cfg->ping);
        num("limit: ", c.cfg->limit);
        num("work-allow: ", c.cfg->work);
    }
    if (c.ccb) {
        for (int i = 0; i < 2; ++i) {
            const uint8_t *a = i ? c.ccb->sockaddr : c.ccb->owner->sockaddr;
            uint32_t al = i ? c.ccb->sockaddr_len : c.ccb->owner->sockaddr_len;
            char host[256] = "n/a";
            uint32_t hl = sizeof host - 1, port = 0;
            if (a && JEN1_AddressToString(a, al, host, &hl, &port) == 0)
                host[hl < sizeof host ? hl : sizeof host - 1] = 0;
            snprintf(line, sizeof line, "%12s%s[%lu]\n", i ? "rmt-endpt: " : "loc-endpt: ", host, (unsigned long)port);
            t += line;
        }
    }
    RAS1_Printf(epb, __LINE__, "%s", t.c_str());
}

void quit_exchange(call_state &c)
{
    pfm1::region(
        [&] {
            rpc__pkt_hdr_t q;
            control_packet(c, JQTR_PT_QUIT, &q);
            for (int i = 0; i < 3; ++i) {
                if (JQTR0_Send(c.ccb, &q) < 0)
                    return;
                if (JEN1_Wait(c.ccb, 1, 1) != 0)
                    continue;
                JEN1_ccb_t *from = nullptr;
                if (receive_packet(c, &from)) {
                    uint8_t t = reinterpret_cast<rpc__pkt_hdr_t *>(c.tab->recv)->ptype;
                    if (t == JQTR_PT_QUACK || t == JQTR_PT_RESPONSE || t == JQTR_PT_NOCALL)
                        return;
                }
            }
        },
        [](uint32_t) {});
}

} // namespace

JVO_API void rpc__sar(void *hv, uint32_t options, const rpc__if_spec_t *ifs, uint32_t opnum, void *request,
                      uint32_t request_length, void *reply_buffer, uint32_t reply_size, void **reply,
                      uint32_t *reply_length, uint32_t *drep, uint8_t *must_free, uint32_t *status)
{
    RAS1_ENTRY();
    RAS1_epb_t *epb = RAS1__scope.epb();
    JQTC_tab *tab = JQTC_Tab();
    JQTC_anchor *a = the_anchor;
    call_state c;
    c.tab = tab;
    c.given = hv;
    uint32_t magic;
    memcpy(&magic, static_cast<uint8_t *>(hv) + 4, 4);
    if (magic == JQTS_MAGIC) {
        uint32_t st = 0;
        c.h = JQTS0_ToClientHandle(hv, &c.act, &c.seq, &st);
        if (!c.h)
            PFM1_Raise(st ? st : JQT1_STC_NOT_IN_CALL);
        c.callback = true;
    } else if (magic != JQTC_MAGIC) {
        PFM1_Raise(JQT0_CODE(JQT1_STC_INVALID_HANDLE));
    } else {
        c.h = static_cast<JQTC_handle_t *>(hv);
        c.act = tab->hdr.actuid;
        c.seq = tab->next_seq++;
    }
    uint32_t failure = 0;
    JQTC_handle_t *saved = nullptr;
    uint32_t saved_seq = tab->hdr.seq;
    pfm1::region(
        [&] {
            JQTC_handle_t *h = c.h;
            a->calls_made.fetch_add(1, std::memory_order_relaxed);
            if (!(h->flags & JQTC_FAMILY))
                PFM1_Raise(JQT0_CODE(JQT1_STC_COMM_FAILURE));
            *reply = reply_buffer;
            *must_free = 0;
            *reply_length = 0;
            *status = 0;
            uint32_t st = 0;
            if (options & RPC_BROADCAST)
                rpc__clear_binding(h, &st);
            c.dest = h->addr;
            c.dest_len = h->addr_len;
            if (!(h->flags & JQTC_ENDPOINT)) {
                uint16_t fam = (uint16_t)(h->family & 0x7F);
                if (fam < 32 && ifs->port[fam])
                    socket__set_port(&c.dest, &c.dest_len, ifs->port[fam], &st);
                else
                    socket__set_wk_port(&c.dest, &c.dest_len, 0, &st);
            }
            rpc__pkt_hdr_t &t = tab->hdr;
            if (!tab->have_if || memcmp(&tab->last_if, ifs, sizeof *ifs) != 0) {
                t.if_id = ifs->id;
                t.if_vers = ifs->vers;
                tab->last_if = *ifs;
                tab->have_if = true;
                t.ihint = 0xFFFF;
            }
            if (tab->gen_seen != h->generation) {
                t.server_boot = h->server_boot;
                tab->gen_seen = h->generation;
                t.ihint = t.ahint = 0xFFFF;
            }
            c.rq = static_cast<rpc__pkt_hdr_t *>(request);
            c.rqlen = request_length;
            memcpy(c.rq, &t, JQTR_HDR_SIZE);
            c.rq->object = h->object;
            c.rq->ptype = JQTR_PT_REQUEST;
            c.rq->opnum = (uint16_t)opnum;
            c.rq->len = (uint16_t)(request_length > 0xFFFF ? 0 : request_length);
            c.rq->flags = JQTR_PF_BLAST;
            c.rq->actuid = c.act;
            c.rq->seq = c.seq;
            c.rq->fragnum = 0;
            if (c.callback)
                c.rq->ahint = 0xFFFF;
            if (!(h->flags & JQTC_BOUND)) {
                c.rq->flags |= JQTR_PF_BROADCAST | JQTR_PF_IDEMPOTENT;
                c.broadcast = c.idem = true;
            }
            if (options & RPC_MAYBE) {
                c.rq->flags |= JQTR_PF_MAYBE | JQTR_PF_IDEMPOTENT;
                c.maybe = true;
            }
            if (options & RPC_IDEMPOTENT) {
                c.rq->flags |= JQTR_PF_IDEMPOTENT;
                c.idem = true;
            }
            st = JEN1_Call(&c.ccb, c.dest.bytes, c.dest_len, JQT0_SDB()->config);
            if (st) {
                c.ccb = nullptr;
                PFM1_Raise(st);
            }
            c.cfg = static_cast<JQT0_familycfg_t *>(c.ccb->owner->config);
            if (!c.cfg)
                c.cfg = JQT0_FamilyConfig(h->family);
            if (!c.cfg)
                PFM1_Raise(JQT0_CODE(JQT1_STC_COMM_FAILURE));
            if (!h->cfg)
                h->cfg = c.cfg;
            if (!h->per_blast)
                h->per_blast = (uint16_t)(c.cfg->blast ? c.cfg->blast : 1);
            c.max_body = c.cfg->mtu - JQTR_HDR_SIZE;
            c.large = request_length > c.max_body;
            uint32_t max_request = 0;
            JQTS0_Limits(&max_request, nullptr);
            c.max_reply = max_request;
            if (c.large) {
                c.frag_count = (request_length + c.max_body - 1) / c.max_body;
                if (c.broadcast || c.frag_count > 0x10000)
                    PFM1_Raise(JQT0_CODE(JQT1_STC_IN_ARGS_TOO_BIG));
            }
            {
                std::lock_guard<std::mutex> g(a->handle_lock);
                saved = tab->current;
                saved_seq = t.seq;
                tab->current = h;
                if (!c.callback)
                    t.seq = c.seq;
            }
            c.start = JQT0_Now();
            c.deadline = c.start + h->contact;
            c.limit = c.start + c.cfg->limit;
            c.credit = 0;
            c.state = S_REQUEST;
            bool pending = false;   // the last receive found a packet: look again before waiting
            for (;;) {
                if (c.state == S_REQUEST || c.state == S_RETRY) {
                    if (c.state == S_RETRY)
                        c.retries++;
                    if (!c.large) {
                        int r = JQTR0_Send(c.ccb, c.rq);
                        if (r < 0)
                            PFM1_Raise(JQT1_STC_COMM_FAILURE);
                        if (r == 0)
                            c.sent = true;
                        if (c.maybe) {
                            set_state(epb, c, S_DONE);
                            return;
                        }
                    } else {
                        send_blast(c, epb);
                    }
                    c.interval = (c.retries && !c.pkts_in) ? c.cfg->ping
                                 : c.sending_frags        ? c.cfg->frag
                                                          : c.cfg->request;
                    if (!c.retries && !c.pkts_in)
                        c.credit = JQT0_Now() - c.start;
                    set_state(epb, c, S_WAIT);
                    continue;
                }
                if (c.state == S_RESPONSE) {
                    auto *r = static_cast<rpc__pkt_hdr_t *>(*reply);
                    if (!c.callback) {
                        t.ihint = r->ihint;
                        t.ahint = r->ahint;
                        t.server_boot = r->server_boot;
                    }
                    if (!h->server_boot || (h->flags & (JQTC_BOUND | JQTC_ENDPOINT)) != (JQTC_BOUND | JQTC_ENDPOINT)) {
                        std::lock_guard<std::mutex> g(a->binding_lock);
                        if (tab->gen_seen == h->generation) {
                            h->flags |= JQTC_BOUND | JQTC_ENDPOINT;
                            if (!h->server_boot)
                                h->server_boot = r->server_boot;
                        }
                    }
                    *drep = JQTR_DrepWord(r->drep);
                    if (r->seq > c.seq) {
                        if (c.callback)
                            JQTS0_SetProxySeq(c.given, r->seq + 1);
                        else if (tab->next_seq < r->seq + 1)
                            tab->next_seq = r->seq + 1;
                    }
                    set_state(epb, c, S_DONE);
                    return;
                }
                // WAIT
                if (c.credit && c.deadline < c.limit) {
                    c.deadline += c.credit;
                    c.credit = 0;
                }
                if (JQT0_Now() >= c.deadline)
                    PFM1_Raise(JQT1_STC_COMM_FAILURE);
                // Packets that arrived together (fragments, a blast) are taken
                // without a wait between them.
                JEN1_ccb_t *from = nullptr;
                bool nothing = false;
                if (pending) {
                    bool mine = receive_packet(c, &from, &nothing);
                    pending = !nothing;
                    if (!mine)
                        continue;
                    goto packet;
                }
                {
                uint32_t w = JEN1_Wait(c.ccb, 1, c.interval ? c.interval : 1);
                if (w == JEN1_STC_NOTREADY) {
                    c.timeouts++;
                    if (c.broadcast)
                        PFM1_Raise(JQT1_STC_COMM_FAILURE);
                    if (c.sending_frags) {
                        RAS1_PRINTF(RAS1_STATE, "Resending (wait/timeout); seq=%lu, frag=%u\n", (unsigned long)c.seq,
                                    (unsigned)c.first_unacked);
                        set_state(epb, c, S_RETRY);
                        continue;
                    }
                    c.pings++;
                    RAS1_PRINTF(RAS1_STATE, "Ping attempt #%d: seq=%lu\n", (int)c.pings, (unsigned long)c.seq);
                    rpc__pkt_hdr_t ping;
                    control_packet(c, JQTR_PT_PING, &ping);
                    int r = JQTR0_Send(c.ccb, &ping);
                    if (r != 0)
                        RAS1_PRINTF(RAS1_ERROR, "PING failed\n");
                    if (r < 0)
                        PFM1_Raise(JQT1_STC_COMM_FAILURE);
                    c.interval = c.cfg->ping;
                    continue;
                }
                if (w != 0)
                    PFM1_Raise(JQT1_STC_COMM_FAILURE);
                bool mine = receive_packet(c, &from, &nothing);
                pending = !nothing;
                if (!mine)
                    continue;
                }
            packet:
                auto *p = reinterpret_cast<rpc__pkt_hdr_t *>(tab->recv);
                if (c.pkts_in++ == 0) {
                    c.credit += c.cfg->reply;
                    h->last_status = 0;
                    h->flags |= JQTC_LONG;
                    h->contact = 2 * c.cfg->contact;
                }
                switch (p->ptype) {
                case JQTR_PT_RESPONSE:
                    if (take_response(c, from, p, reply_buffer, reply_size, reply, reply_length, must_free, epb)) {
                        if (from->sockaddr_len <= sizeof h->addr) {
                            memcpy(h->addr.bytes, from->sockaddr, from->sockaddr_len);
                            h->addr_len = from->sockaddr_len;
                        }
                        set_state(epb, c, S_RESPONSE);
                    }
                    break;
                case JQTR_PT_FAULT:
                case JQTR_PT_REJECT: {
                    uint32_t s = JQT1_STC_PROTO_ERROR;
                    if (p->len >= 4)
                        JQTR0_GetPacketStatus(p, &s);
                    if (p->ptype == JQTR_PT_REJECT)
                        c.sent = false;
                    PFM1_Raise(s ? s : JQT1_STC_PROTO_ERROR);
                }
                case JQTR_PT_WORKING:
                    c.working++;
                    if ((c.sending_frags && !c.all_sent && c.pings == 0) || p->seq != c.seq) {
                        RAS1_PRINTF(RAS1_ERROR, "Rcvd \"working\" during frag send!\n");
                        PFM1_Raise(JQT0_CODE(JQT1_STC_PROTO_ERROR));
                    }
                    c.sending_frags = false;
                    if (!c.callback) {
                        t.ihint = p->ihint;
                        t.ahint = p->ahint;
                    }
                    c.rq->ihint = p->ihint;
                    c.rq->ahint = p->ahint;
                    if (c.cfg->work) {
                        c.interval = c.cfg->work;
                        c.credit += c.cfg->work + 1;
                    } else {
                        c.interval = (c.pkts_in % (c.cfg->request ? c.cfg->request : 1)) + c.cfg->request;
                    }
                    RAS1_PRINTF(RAS1_STATE, "Rcvd \"working\" pkt; seq=%lu\n", (unsigned long)c.seq);
                    break;
                case JQTR_PT_NOCALL:
                    c.nocalls++;
                    if (c.large && c.first_unacked == 0) {
                        h->per_blast = (uint16_t)(h->per_blast > 1 ? h->per_blast / 2 : 1);
                        RAS1_PRINTF(RAS1_STATE, "Reduced blast size to %u (ping/nocall), frag=%u\n",
                                    (unsigned)h->per_blast, (unsigned)c.first_unacked);
                    } else {
                        RAS1_PRINTF(RAS1_STATE, "Resending (ping/nocall); seq=%lu, frag=%u\n", (unsigned long)c.seq,
                                    (unsigned)c.first_unacked);
                    }
                    set_state(epb, c, S_RETRY);
                    break;
                case JQTR_PT_FACK: {
                    c.facks++;
                    if (!c.large) {
                        RAS1_PRINTF(RAS1_ERROR, "Got \"fack\" for non-large request!\n");
                        PFM1_Raise(JQT0_CODE(JQT1_STC_PROTO_ERROR));
                    }
                    JQTR_blast_t b = {h->per_blast, h->blast_history, h->blast_bad};
                    int ignore = JQTR0_ProcessFACK(&b, p->fragnum, c.first_unacked);
                    h->per_blast = b.per_blast;
                    h->blast_history = b.history;
                    h->blast_bad = b.bad;
                    if (ignore)
                        break;
                    uint32_t next = p->fragnum == 0xFFFF ? 0 : (uint32_t)p->fragnum + 1;
                    if (next >= c.frag_count)
                        next = c.frag_count - 1;
                    if (next > c.first_unacked)
                        c.first_unacked = next;
                    c.credit += c.cfg->frag;
                    set_state(epb, c, S_REQUEST);
                    break;
                }
                default:
                    RAS1_PRINTF(RAS1_ERROR, "Anomalous response to request (ptype=%s)\n",
                                JQTR0_PacketName(p->ptype));
                    set_state(epb, c, S_RETRY);
                    break;
                }
            }
        },
        [&](uint32_t st) { failure = st ? st : JQT1_STC_COMM_FAILURE; });
    if (failure) {
        pfm1::region(
            [&] {
                if (c.h->cfg)
                    c.h->contact = c.h->cfg->contact;
                report_failure(c, failure, epb);
                if (c.ccb && c.sent && !c.broadcast)
                    quit_exchange(c);
            },
            [](uint32_t) {});
        if (*must_free && *reply && *reply != reply_buffer) {
            rpc__free_pkt(*reply);
            *reply = reply_buffer;
            *must_free = 0;
        }
    }
    JQTR0_FreeFragList(&c.list);
    if (c.ccb)
        JEN1_Drop(c.ccb);
    {
        std::lock_guard<std::mutex> g(a->handle_lock);
        tab->current = saved;
        if (saved)
            tab->hdr.seq = saved_seq;
    }
    if (c.callback) {
        uint32_t ignored;
        rpc__free_handle(c.h, &ignored);
    }
    if (failure)
        PFM1_Raise(failure);
}
