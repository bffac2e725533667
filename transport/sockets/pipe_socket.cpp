// Pipes over sockets: the pipe provider for TCP. Each pipe channel is one
// TCP connection; every pipe packet is framed on the stream by a 2-byte
// big-endian length that counts itself, and small packets are coalesced in a
// transmit buffer until one asks to be pushed. Per IP family the provider
// registers "pipe" (well-known port 1918) and, when the TLS module is bound,
// "spipe" (3660). A family binds one listening port, chosen among the
// candidates base + k * 4096, and hands out virtual endpoints that share its
// top four bits; a listener thread accepts connections and reports readable
// pipes to the pipe layer. The socket XID vectors (254, 253, 250, 249, 252,
// 251) let both ends compare the addresses and ports each one sees and so
// detect a partner behind address translation ("ephemeral").
//
// Design notes
// - The family area's lock guards the bound port, the last virtual
//   endpoint and the endpoint map; binds serialise on it.
// - A channel's transmit buffer belongs to the one sender that owns the
//   channel's stream (the pipe layer queues the others' datagrams behind
//   it); its receive buffer to the one thread that reads the channel at a
//   time.
// - The listener thread is the only waiter on the family's monitor. It
//   blocks a pipe's readable event when it reports it and receives the
//   frames that have wholly arrived itself; a frame still arriving is left
//   in the receive buffer for a "pipeq" receive loop, which may wait for
//   the rest. receive_pipe re-arms the event when it has drained the socket.
// - Peer-declared addresses (vectors 249, 250, 253) are only compared and
//   kept for address localisation; no connection is made to them.
#include "jenb.h"
#include "../pipes/jenp.h"
#include <arpa/inet.h>
#include <errno.h>
#include <poll.h>
#include <stdio.h>
#include <strings.h>
#include <stdlib.h>
#include <string.h>

RAS1_UNIT("JENB", "1.1");

namespace {

struct registration {
    uint16_t port;                      // 1918 or 3660
    JENB_iflist_t *family;
};

struct channel;
struct area;
typedef uint32_t (*initializer_t)(JENP_vctx_t *ctx, area *a, channel *c);

struct area {
    uint16_t protseq;
    JENP_handle_t family;
    JENB_asd_t *listener;
    uint16_t bound_port;
    uint16_t last_index;
    uint32_t map[128];
    BSS1_lock_t lock;
    uint32_t origonly;
    initializer_t init;
    registration *reg;
    JEN1_caddr_t test_self, test_peer;
    uint8_t self_buf[28], peer_buf[28];
    uint16_t test_port;                 // network order
    uint32_t eflags;                    // 0x1 relaxed, 0x2 inbound
    uint32_t monitor;
    uint32_t rxbuf, txbuf, window;
};

enum { PHYS_SELF, PHYS_PEER, VIRT_SELF, VIRT_PEER, FIXUP, PIPE, NADDR };
const char *const labels[NADDR] = {"ccbPhysSelf", "ccbPhysPeer", "ccbVirtSelf", "ccbVirtPeer", "ccbFixup",
                                   "pipe address"};

struct channel {
    uint8_t *rxbuf, *txbuf;
    uint32_t rxcur;
    JEN1_caddr_t addr[NADDR];
    uint8_t storage[NADDR][28];
    JENB_asd_t *asd;
    uint32_t ephemeral;
    uint32_t rxsize, txsize, txfill, rxleft;
    uint16_t partner_ep;
    uint32_t vflags;                    // 0x01 sent, 0x02 received, 0x04 fixup received
    uint32_t txsent;                    // bytes of the transmit buffer already written
};

area *area_of(JENP_vctx_t *ctx) { return static_cast<area *>(ctx->transport_area); }
channel *chan_of(JENP_vctx_t *ctx) { return static_cast<channel *>(ctx->channel_area); }
registration *reg_of(JENP_vctx_t *ctx) { return static_cast<registration *>(ctx->user); }
bool secure(const area *a) { return (a->protseq & 0x70) == 0x40; }

uint32_t port_of(JENP_vctx_t *ctx, JEN1_caddr_t *addr)
{
    uint32_t p = 0;
    ctx->avt->inq_endpoint(addr, &p);
    return p;
}

bool same_address(JENP_vctx_t *ctx, JEN1_caddr_t *a, JEN1_caddr_t *b)
{
    return a->length && b->length && ctx->avt->compare(a, b, JEN1_MASK_ADDRESS) == 0;
}

void copy_addr(JEN1_caddr_t *dst, const JEN1_caddr_t *src)
{
    uint32_t n = src->length > 28 ? 28 : src->length;
    memcpy(dst->address, src->address, n);
    dst->length = n;
}

bool keyword_number(uint16_t protseq, const char *kw, uint32_t *out)
{
    JEN1_keyvalue_t v{};
    if (JEN1_ConfigTransport(protseq, kw, &v) != 0 || v.type != JEN1_KV_NUMBER)
        return false;
    *out = v.first;
    return true;
}

// --- open, bind and the listener ---------------------------------------------------------
uint32_t initialize_channel(JENP_vctx_t *ctx, area *a, channel *c);

// The host part of an accepted connection's peer address, by which the pipe
// layer bounds the set-ups one source may keep pending.
void source_address(const uint8_t *peer, uint32_t plen, JENP_csr_t *csr)
{
    sockaddr_storage ss{};
    memcpy(&ss, peer, plen < sizeof ss ? plen : sizeof ss);
    if (ss.ss_family == AF_INET && plen >= sizeof(sockaddr_in)) {
        memcpy(csr->source, &reinterpret_cast<sockaddr_in *>(&ss)->sin_addr, 4);
        csr->source_len = 4;
    } else if (ss.ss_family == AF_INET6 && plen >= sizeof(sockaddr_in6)) {
        memcpy(csr->source, &reinterpret_cast<sockaddr_in6 *>(&ss)->sin6_addr, 16);
        csr->source_len = 16;
    }
}

void *listen_service(void *arg)
{
    RAS1_ENTRY();
    area *a = static_cast<area *>(arg);
    uint32_t failures = 0;
    for (;;) {
        JENB_report_t **reports = nullptr;
        uint32_t count = 0;
        uint32_t st = JENB_SocketMonitorWait(a->monitor, -1, &reports, &count);
        if (st) {
            if (++failures > 120) {
                RAS1_Printf(RAS1__scope.epb(), __LINE__, "Permanent error in listen thread: %08lX\n",
                            (unsigned long)st);
                return nullptr;
            }
            BSS1_Sleep(5);
            continue;
        }
        failures = 0;
        for (uint32_t i = 0; i < count; ++i) {
            JENB_report_t *r = reports[i];
            if (r->user) {
                // The pipe's use first: it keeps the pipe's channels, and so
                // the reported socket, alive while the entry is reset (a
                // failed send on another thread may tear the pipe down).
                RES1_handle_t h = (RES1_handle_t)r->user;
                if (!JENP_UsePipe(h))
                    continue;
                JENB_SocketMonitorReset(a->monitor, r->asd, 1, 1, 1);
                JENP_PipeReadable(h);
                RES1_Drop(h);
                continue;
            }
            for (;;) {
                JENB_asd_t *s = nullptr;
                uint8_t peer[28];
                uint32_t plen = 0;
                if (JENB_SocketAccept(&s, r->asd, peer, sizeof peer, &plen) != 0 || !s)
                    break;
                if (secure(a)) {
                    uint32_t one = 1;
                    if (s->methods->Alter(s, &one, JENB_OPT_SECURE) != 0) {
                        JENB_SocketDestroy(s);
                        continue;
                    }
                }
                JENP_csr_t *csr = nullptr;
                if (JENP1_NewChannel(a->family, &csr) != 0) {
                    JENB_SocketDestroy(s);
                    continue;
                }
                channel *c = chan_of(&csr->ctx);
                c->asd = s;
                a->init(&csr->ctx, a, c);
                source_address(peer, plen, csr);
                JENP1_AttachChannel(a->family, csr, 0);
            }
        }
    }
}

uint32_t initialize_channel(JENP_vctx_t *, area *a, channel *c)
{
    RAS1_ENTRY();
    uint32_t alen = a->reg->family->addrlen;
    for (int i = 0; i < NADDR; ++i) {
        c->addr[i].length = alen;
        c->addr[i].address = c->storage[i];
    }
    JENB_asd_t *s = c->asd;
    uint32_t one = 1;
    uint32_t st = s->methods->Alter(s, &one, JENB_OPT_KEEPALIVE);
    if (!st)
        st = s->methods->Alter(s, &one, JENB_OPT_NODELAY);
    if (!st)
        st = s->methods->Alter(s, &one, JENB_OPT_NONBLOCK);
    if (st)
        RAS1_RETURN(st);
    uint32_t window = a->window ? a->window : 1;
    uint32_t v = 0;
    uint32_t rx = (s->methods->Query(s, &v, JENB_OPT_RCVBUF) == 0 && v / window) ? v / window
                  : a->rxbuf                                                  ? a->rxbuf
                                                                              : 4096;
    v = 0;
    uint32_t tx = (s->methods->Query(s, &v, JENB_OPT_SNDBUF) == 0 && v / window) ? v / window
                  : a->txbuf                                                  ? a->txbuf
                                                                              : 4096;
    RAS1_PRINTF(RAS1_STATE, "socket rx/tx buffer sizes are %lu/%lu\n", (unsigned long)rx, (unsigned long)tx);
    uint8_t *block = static_cast<uint8_t *>(malloc((size_t)rx + tx));
    if (!block)
        RAS1_RETURN(JEN0_CODE(JEN1_STC_NOMEMORY));
    c->rxbuf = block;
    c->txbuf = block + rx;
    c->rxsize = rx;
    c->txsize = tx;
    c->rxcur = c->rxleft = c->txfill = c->txsent = 0;
    uint32_t len = 0;
    if (s->methods->GetLocal(s, c->addr[PHYS_SELF].address, 28, &len) == 0)
        c->addr[PHYS_SELF].length = len;
    len = 0;
    if (s->methods->GetRemote(s, c->addr[PHYS_PEER].address, 28, &len) == 0)
        c->addr[PHYS_PEER].length = len;
    copy_addr(&c->addr[VIRT_SELF], &c->addr[PHYS_SELF]);
    copy_addr(&c->addr[FIXUP], &c->addr[PHYS_SELF]);
    copy_addr(&c->addr[VIRT_PEER], &c->addr[PHYS_PEER]);
    RAS1_RETURN(0u);
}

uint32_t test_address(const char *key, JEN1_caddr_t *out, uint8_t *buf, JENB_iflist_t *family)
{
    out->address = buf;
    out->length = 0;
    const char *text = BSS1_GetEnv(key, nullptr);
    if (!text || !*text)
        return 1;
    JEN1_avt_t names{};
    names.name_context = family;
    JEN1_caddr_t tmp = {28, buf};
    if (JENB_FromName(&names, text, (uint32_t)strlen(text), &tmp) != 0 || tmp.length == 0 || tmp.length > 28)
        return 1;
    out->length = tmp.length;
    return 0;
}

} // namespace

JVO_API uint32_t JENBP_Candidate(uint32_t base, uint32_t multiple)
{
    uint32_t port = ((base / 4096 + multiple) % 16) * 4096 + base % 4096;
    return port == 0 ? 4096 : port;
}

JVO_API void JENBP_Range(uint32_t base, uint32_t asked, int32_t skip, int32_t count, uint32_t *first, uint32_t *limit)
{
    uint32_t m0, lim;
    if (asked == base) {
        m0 = 0;
        lim = 1;
    } else {
        m0 = (skip >= 1 && skip <= 15) ? (uint32_t)skip : 1;
        lim = 0;
        if (count >= 0 && m0 + (uint32_t)count <= 16)
            lim = (m0 + (uint32_t)count) % 16;
    }
    *first = JENBP_Candidate(base, m0);
    *limit = JENBP_Candidate(base, lim);
}

namespace {

uint32_t JENBP_Open(JENP_vctx_t *ctx, uint32_t protocol, uint32_t count, JEN1_caddr_t **cursor)
{
    RAS1_ENTRY_NAMED("JENBP_Open");
    area *a = area_of(ctx);
    a->reg = reg_of(ctx);
    uint32_t st = JENB_OpenIP(a->reg->family, count, cursor);
    if (st)
        RAS1_RETURN(st);
    st = JENB_SocketMonitorOpen(&a->monitor, nullptr, 0);
    if (st)
        RAS1_RETURN(st);
    uint32_t result = 0;
    if (JEN0_StartThread(listen_service, a) != 0)
        result = JEN1_STC_INVALIDNAMEFORMAT;
    uint16_t ps = (uint16_t)protocol;
    a->test_self.length = a->test_peer.length = 0;
    a->rxbuf = a->txbuf = 4096;
    a->window = 8;
    uint32_t n;
    if (keyword_number(ps, "window", &n))
        a->window = n;
    if (keyword_number(ps, "rxbuf", &n))
        a->rxbuf = n;
    if (keyword_number(ps, "txbuf", &n))
        a->txbuf = n;
    RAS1_PRINTF(RAS1_ANY, "%s rx/tx/win buffers set to %lu/%lu/%lu", ctx->protseq, (unsigned long)a->rxbuf,
                (unsigned long)a->txbuf, (unsigned long)a->window);
    JEN1_keyvalue_t v{};
    if (JEN1_ConfigTransport(ps, "ephemeral", &v) == 0) {
        auto is = [&](const char *w) {
            size_t l = strlen(w);
            return v.type == JEN1_KV_TEXT && v.length == l && strncasecmp(v.text, w, l) == 0;
        };
        if (v.type == JEN1_KV_YES || (v.type == JEN1_KV_TEXT && v.length == 0)) {
            a->origonly = 1;
            RAS1_PRINTF(RAS1_ANY, "ephemeral:outbound accepted\n");
        } else if (is("all")) {
            a->origonly = 1;
            a->eflags |= 0x2;
            RAS1_PRINTF(RAS1_ANY, "ephemeral:all accepted\n");
        } else if (is("relaxed")) {
            a->eflags |= 0x1;
            RAS1_PRINTF(RAS1_ANY, "ephemeral:relaxed accepted\n");
        } else if (is("inbound")) {
            a->eflags |= 0x2;
            RAS1_PRINTF(RAS1_ANY, "ephemeral:inbound accepted\n");
        } else if (is("outbound")) {
            a->origonly = 1;
            RAS1_PRINTF(RAS1_ANY, "ephemeral:outbound accepted\n");
        } else {
            RAS1_PRINTF(RAS1_ANY, "IP.PIPE ephemeral:%.*s unrecognized\n", (int)v.length, v.text ? v.text : "");
        }
    }
    a->protseq = ps;
    a->init = initialize_channel;
    char text[64];
    if (test_address("JENBP_TESTSELF", &a->test_self, a->self_buf, a->reg->family) == 0) {
        JENB_AddrToString(a->self_buf, text, sizeof text);
        RAS1_PRINTF(RAS1_ANY, "test self address: %s\n", text);
    }
    if (test_address("JENBP_TESTPEER", &a->test_peer, a->peer_buf, a->reg->family) == 0) {
        JENB_AddrToString(a->peer_buf, text, sizeof text);
        RAS1_PRINTF(RAS1_ANY, "test peer address: %s\n", text);
    }
    if (const char *tp = BSS1_GetEnv("JENBP_TESTPORT", nullptr)) {
        unsigned u;
        if (sscanf(tp, "%u", &u) == 1) {
            a->test_port = htons((uint16_t)u);
            RAS1_PRINTF(RAS1_ANY, "test port number: %u\n", u);
        }
    }
    RAS1_RETURN(result);
}

uint32_t JENBP_Bind(JENP_vctx_t *ctx, JEN1_caddr_t *address, JEN1_caddr_t *interfaces, uint32_t count)
{
    RAS1_ENTRY_NAMED("JENBP_Bind");
    area *a = area_of(ctx);
    uint32_t asked = port_of(ctx, address);
    uint32_t status = 0, orig = 0;
    bss1::guard g(a->lock);
    if (a->bound_port == 0) {
        uint32_t base = a->reg->port, n;
        if (keyword_number(a->protseq, "port", &n) && n >= 1 && n <= 65535)
            base = n;
        int32_t skip = -1, cnt = -1;
        if (keyword_number(a->protseq, "skip", &n))
            skip = (int32_t)n;
        if (keyword_number(a->protseq, "count", &n))
            cnt = (int32_t)n;
        uint32_t cand, limit;
        JENBP_Range(base, asked, skip, cnt, &cand, &limit);
        bool bind = asked == base || !a->origonly;
        JENB_iflist_t *fam = a->reg->family;
        // Set before the listener is attached: the listen service accepts
        // its first partner as soon as it is, and opens channels in this
        // family.
        a->family = ctx->handle;
        while (bind) {
            uint8_t buf[28] = {};
            JEN1_caddr_t la = {fam->addrlen, buf};
            ctx->avt->set_endpoint(&la, cand);
            la.length = fam->addrlen;
            JENB_asd_t *s = nullptr;
            uint32_t st = JENB_NewSocket(&s, fam, &la, nullptr, JENB_STREAM);
            if (st) {
                uint32_t next = (cand + 4096) & 0xFFFF;
                if (next == 0)
                    next = 4096;
                if (st == JEN1_STC_ENDPOINTINUSE && next != limit && asked == 0) {
                    cand = next;
                    continue;
                }
                status = st;
                break;
            }
            uint32_t v;
            if (a->rxbuf && (v = a->window * a->rxbuf) != 0)
                s->methods->Alter(s, &v, JENB_OPT_RCVBUF);
            if (a->txbuf && (v = a->window * a->txbuf) != 0)
                s->methods->Alter(s, &v, JENB_OPT_SNDBUF);
            st = s->methods->Listen(s, 0x7FFFFFFF);
            if (!st) {
                JENB_attach_t el = {s, 0, JENB_EV_READ};
                st = JENB_SocketMonitorAttach(a->monitor, &el, 1);
            }
            if (st) {
                JENB_SocketDestroy(s);
                status = st;
                break;
            }
            a->listener = s;
            break;
        }
        if (status)
            RAS1_RETURN(status);
        if (!bind) {
            a->origonly = 1;
            a->eflags |= 0x2;
            RAS1_PRINTF(RAS1_ANY, "%s:%u in originate-only ephemeral mode\n", ctx->protseq, cand);
            orig = JEN1_STC_ORIGONLYEPHMODE;
        }
        RAS1_PRINTF(RAS1_STATE, "epBase=%u(0x%04X), epVal=%u(0x%04X), epLimit=%u(0x%04X)\n", base, base, cand, cand,
                    limit, limit);
        for (uint32_t i = 0; i < count; ++i)
            ctx->avt->set_endpoint(&interfaces[i], cand);
        RAS1_PRINTF(RAS1_STATE, "%s: bound to port %u/%u\n", ctx->protseq, cand, cand);
        a->bound_port = (uint16_t)cand;
        a->last_index = (uint16_t)(cand & 0xFFF);
    } else if (a->origonly) {
        orig = JEN1_STC_ORIGONLYEPHMODE;
    }
    uint32_t top = a->bound_port & 0xF000u;
    if (asked) {
        if ((asked & 0xF000u) != top)
            RAS1_RETURN(JEN0_CODE(JEN1_STC_INVALIDENDPOINT));
        uint32_t idx = asked & 0xFFF;
        if (a->map[idx >> 5] & (1u << (idx & 31)))
            RAS1_RETURN(JEN0_CODE_IF(RAS1_STATE, JEN1_STC_ENDPOINTINUSE));
        a->map[idx >> 5] |= 1u << (idx & 31);
    } else {
        uint32_t idx = a->last_index;
        bool found = false;
        for (uint32_t k = 0; k < 4096; ++k) {
            idx = (idx + 1) & 0xFFF;
            uint32_t ep = top | idx;
            if (ep == 0)
                continue;
            if (!(a->map[idx >> 5] & (1u << (idx & 31)))) {
                a->map[idx >> 5] |= 1u << (idx & 31);
                a->last_index = (uint16_t)idx;
                RAS1_PRINTF(RAS1_STATE, "allocated virtual endpoint %u\n", ep);
                ctx->avt->set_endpoint(address, ep);
                found = true;
                break;
            }
        }
        if (!found)
            RAS1_RETURN(JEN0_CODE(JEN1_STC_ENDPOINTUNAVAILABLE));
    }
    RAS1_RETURN(orig);
}

// --- provider operations -------------------------------------------------------------------
uint32_t new_channel(JENP_vctx_t *ctx, JEN1_caddr_t *partner, JEN0_epool_t **pool)
{
    RAS1_ENTRY();
    area *a = area_of(ctx);
    channel *c = chan_of(ctx);
    JENB_iflist_t *fam = a->reg->family;
    uint8_t lbuf[28] = {};
    JEN1_caddr_t local = {fam->addrlen, lbuf};
    ctx->avt->set_endpoint(&local, 0);
    local.length = fam->addrlen;
    JENB_asd_t *s = nullptr;
    uint32_t st = JENB_NewSocket(&s, fam, &local, pool, JENB_STREAM);
    if (st)
        RAS1_RETURN(st);
    uint32_t v;
    if (a->rxbuf && (v = a->window * a->rxbuf) != 0)
        s->methods->Alter(s, &v, JENB_OPT_RCVBUF);
    if (a->txbuf && (v = a->window * a->txbuf) != 0)
        s->methods->Alter(s, &v, JENB_OPT_SNDBUF);
    uint8_t dbuf[28] = {};
    JEN1_caddr_t dest = {0, dbuf};
    copy_addr(&dest, partner);
    uint32_t port = (port_of(ctx, partner) & 0xF000u) | (a->bound_port & 0x0FFFu);
    ctx->avt->set_endpoint(&dest, port);
    st = s->methods->Connect(s, dest.address, dest.length);
    if (!st && secure(a)) {
        uint32_t one = 1;
        st = s->methods->Alter(s, &one, JENB_OPT_SECURE);
    }
    if (st) {
        JENB_SocketDestroy(s);
        RAS1_RETURN(st);
    }
    c->asd = s;
    RAS1_RETURN(a->init(ctx, a, c));
}

// One wait of up to 'seconds' for the socket: 0 ready, NOTREADY on time-out.
// A plain poll of the one descriptor: a monitor per waiting thread (set-ups
// wait on threads of their own) left one pooled monitor, with its attention
// descriptor, behind for every thread of a burst.
uint32_t wait_for(JENB_asd_t *s, int32_t seconds, uint32_t mask)
{
    if (__atomic_load_n(&s->ready, __ATOMIC_ACQUIRE) & mask)
        return 0;
    pollfd p = {s->fd, (short)(((mask & JENB_EV_READ) ? POLLIN : 0) | ((mask & JENB_EV_WRITE) ? POLLOUT : 0)), 0};
    int n;
    do
        n = poll(&p, 1, seconds < 0 ? -1 : seconds * 1000);
    while (n < 0 && errno == EINTR);
    if (n == 0)
        return JEN1_STC_NOTREADY;
    if (n < 0 || (p.revents & POLLNVAL))
        return JEN1_STC_DISCONNECTED;
    return 0;
}

uint32_t send_pipe(JENP_vctx_t *ctx, uint8_t *packet, uint32_t length, uint32_t flags)
{
    RAS1_ENTRY();
    channel *c = chan_of(ctx);
    if (!c->asd)
        RAS1_RETURN(JEN0_CODE_IF(RAS1_DETAIL, JEN1_STC_DISCONNECTED));
    uint32_t total = length + 2;
    uint8_t *frame = packet - 2;
    frame[0] = (uint8_t)(total >> 8);
    frame[1] = (uint8_t)total;
    uint32_t remain = total;
    bool push = flags & JENP_SEND_PUSH;
    uint32_t retries = 0;
    while (remain || c->txfill > c->txsent) {
        if (remain && c->txsent == 0) {
            uint32_t n = c->txsize - c->txfill;
            if (n > remain)
                n = remain;
            memcpy(c->txbuf + c->txfill, frame, n);
            c->txfill += n;
            frame += n;
            remain -= n;
            if (c->txfill == c->txsize)
                push = true;
            if (!push)
                RAS1_RETURN(0u);
        }
        uint32_t sent = 0;
        uint32_t st = JENB_SocketTransmit(c->asd, c->txbuf + c->txsent, c->txfill - c->txsent, &sent);
        if (st == JEN1_STC_NOTREADY) {
            uint32_t w = wait_for(c->asd, 10, JENB_EV_WRITE);
            if (w == JEN1_STC_NOTREADY) {
                if (++retries >= 7)
                    RAS1_RETURN(JEN0_CODE_IF(RAS1_DETAIL, JEN1_STC_RETRYLIMITEXCEEDED));
            } else if (w) {
                RAS1_RETURN(JEN0_CODE_IF(RAS1_DETAIL, JEN1_STC_DISCONNECTED));
            }
            uint8_t peer[28];
            uint32_t plen = 0;
            if (c->asd->methods->GetRemote(c->asd, peer, sizeof peer, &plen) != 0)
                RAS1_RETURN(JEN0_CODE_IF(RAS1_DETAIL, JEN1_STC_DISCONNECTED));
            continue;
        }
        if (st)
            RAS1_RETURN(JEN0_CODE_IF(RAS1_DETAIL, st));
        if (sent == 0)
            RAS1_RETURN(JEN0_CODE_IF(RAS1_STATE, JEN1_STC_DISCONNECTED));
        push = true;
        retries = 0;
        c->txsent += sent;
        if (c->txsent == c->txfill)
            c->txsent = c->txfill = 0;
    }
    RAS1_RETURN(0u);
}

// True when the frame that starts the receive buffer (if any) can wholly
// arrive in it.
bool fits_buffer(const channel *c)
{
    if (c->rxleft < 2)
        return true;
    const uint8_t *p = c->rxbuf + c->rxcur;
    return (uint32_t)(p[0] << 8 | p[1]) <= c->rxsize;
}

// True when the receive buffer starts with a whole frame, or with a length
// that the frame loop rejects at once.
bool whole_frame(const channel *c, uint32_t want)
{
    if (c->rxleft < 2)
        return false;
    const uint8_t *p = c->rxbuf + c->rxcur;
    uint32_t frame = (uint32_t)(p[0] << 8 | p[1]);
    return frame < 2 || frame > want || c->rxleft >= frame;
}

uint32_t receive_pipe(JENP_vctx_t *ctx, uint8_t *buffer, uint32_t size, uint32_t *length, uint32_t mode)
{
    RAS1_ENTRY();
    area *a = area_of(ctx);
    channel *c = chan_of(ctx);
    *length = 0;
    if (!c->asd)
        RAS1_RETURN(JEN0_CODE_IF(RAS1_DETAIL, JEN1_STC_DISCONNECTED));
    uint8_t *dst = buffer - 2;
    uint32_t want = size + 2, got = 0, frame = 0;
    uint32_t nowait = mode != JENP_RX_WAIT;
    if (mode == JENP_RX_WHOLE && !whole_frame(c, want)) {
        // Only what has come already: the start of a frame moves to the
        // front of the buffer and one receive fills the rest.
        if (c->rxcur && c->rxleft)
            memmove(c->rxbuf, c->rxbuf + c->rxcur, c->rxleft);
        c->rxcur = 0;
        uint32_t room = c->rxsize - c->rxleft, n = 0;
        uint32_t st = room ? JENB_SocketReceive(c->asd, c->rxbuf + c->rxleft, room, &n) : JEN1_STC_NOTREADY;
        if (st && st != JEN1_STC_NOTREADY)
            RAS1_RETURN(JEN0_CODE_IF(RAS1_DETAIL, st));
        if (st == 0 && n == 0)
            RAS1_RETURN(JEN0_CODE_IF(RAS1_DETAIL, JEN1_STC_DISCONNECTED));
        if (n > room)
            RAS1_RETURN(JEN0_CODE(JEN1_STC_DATASTREAMINTEGRITYLOST));
        c->rxleft += n;
        if (!whole_frame(c, want)) {
            // Drained: the monitor reports the pipe again. A frame that
            // fits the receive buffer waits there for its rest, holding no
            // thread (a peer that sends the start of frames and stops must
            // not occupy the receive threads); only a longer one is for a
            // receive that may wait for it.
            *length = fits_buffer(c) ? 0 : c->rxleft;
            if (*length == 0)
                JENB_SocketMonitorReset(a->monitor, c->asd, 1, 1, 0);
            RAS1_RETURN(JEN0_CODE_IF(RAS1_DETAIL, JEN1_STC_NOTREADY));
        }
    }
    // A waiting receive (the XID exchange) is bounded by the pipe setup
    // time-out, so a peer that connects and stays silent cannot hold the
    // setup's thread for ever.
    uint32_t limit = JENP_ReceiveLimit(), waited = 0;
    // Once a frame has begun, its rest is due far sooner than a set-up.
    constexpr uint32_t frame_limit = 15;
    while (got < 2 || got < frame) {
        if (c->rxleft == 0) {
            if (got)
                nowait = 0;
            uint32_t n = 0;
            uint32_t st = JENB_SocketReceive(c->asd, c->rxbuf, c->rxsize, &n);
            if (st == JEN1_STC_NOTREADY) {
                if (nowait) {
                    JENB_SocketMonitorReset(a->monitor, c->asd, 1, 1, 0);
                    RAS1_RETURN(JEN0_CODE_IF(RAS1_DETAIL, JEN1_STC_NOTREADY));
                }
                if (waited >= (got && mode != JENP_RX_WAIT && limit > frame_limit ? frame_limit : limit))
                    RAS1_RETURN(JEN0_CODE(JEN1_STC_CONNECTIONFAILURE));
                uint32_t w = wait_for(c->asd, 5, JENB_EV_READ);
                if (w == JEN1_STC_NOTREADY)
                    waited += 5;
                else if (w)
                    RAS1_RETURN(JEN0_CODE_IF(RAS1_DETAIL, JEN1_STC_DISCONNECTED));
                continue;
            }
            if (st)
                RAS1_RETURN(JEN0_CODE_IF(RAS1_DETAIL, st));
            if (n == 0)
                RAS1_RETURN(JEN0_CODE_IF(RAS1_DETAIL, JEN1_STC_DISCONNECTED));
            if (n > c->rxsize)
                RAS1_RETURN(JEN0_CODE(JEN1_STC_DATASTREAMINTEGRITYLOST));
            c->rxcur = 0;
            c->rxleft = n;
            continue;
        }
        uint32_t need = got < 2 ? 2 - got : frame - got;
        uint32_t take = c->rxleft < need ? c->rxleft : need;
        uint32_t before = got;
        memcpy(dst + got, c->rxbuf + c->rxcur, take);
        c->rxcur += take;
        c->rxleft -= take;
        got += take;
        if (got == 2 && frame == 0) {
            frame = (uint32_t)(dst[0] << 8 | dst[1]);
            if (frame < before + 1 || frame > want) {
                c->rxleft = 0;
                RAS1_RETURN(JEN0_CODE(JEN1_STC_DATASTREAMINTEGRITYLOST));
            }
            // A frame without a packet is as bad as a short one: the
            // pipe would otherwise report nothing and stay unarmed.
            if (frame <= 2)
                RAS1_RETURN(JEN0_CODE(JEN1_STC_PACKETSYNCLOST));
        }
    }
    *length = frame - 2;
    RAS1_RETURN(0u);
}

uint32_t delete_channel(JENP_vctx_t *ctx)
{
    channel *c = chan_of(ctx);
    free(c->rxbuf);
    c->rxbuf = c->txbuf = nullptr;
    if (c->asd)
        JENB_SocketDestroy(c->asd);
    c->asd = nullptr;
    return 0;
}

uint32_t unbind_endpoint(JENP_vctx_t *ctx, uint32_t port)
{
    RAS1_ENTRY();
    area *a = area_of(ctx);
    RAS1_PRINTF(RAS1_STATE, "releasing virtual endpoint %u/%u\n", port, (unsigned)a->bound_port);
    if ((port & 0xF000u) != (a->bound_port & 0xF000u))
        RAS1_RETURN(JEN0_CODE(JEN1_STC_INVALIDENDPOINT));
    bss1::guard g(a->lock);
    uint32_t idx = port & 0xFFF;
    uint32_t bit = 1u << (idx & 31);
    if (!(a->map[idx >> 5] & bit))
        RAS1_RETURN(JEN0_CODE(JEN1_STC_ENDPOINTNOTBOUND));
    a->map[idx >> 5] &= ~bit;
    RAS1_RETURN(0u);
}

uint32_t pipe_handle(JENP_vctx_t *ctx, JEN1_caddr_t *address, JENP_pcb_t **index, uint32_t count,
                     RES1_handle_t *handle)
{
    bool check = !(ctx->avt->options && ctx->avt->options(address, JEN1_AOPT_EPHEMERALTEST, nullptr));
    uint32_t want = port_of(ctx, address) & 0xF000u;
    for (uint32_t i = 0; i < count; ++i) {
        JENP_pcb_t *p = index[i];
        if (ctx->avt->compare(address, &p->address, JEN1_MASK_ADDRESS) != 0)
            continue;
        if (check && (port_of(ctx, &p->address) & 0xF000u) != want)
            continue;
        *handle = p->handle;
        return 0;
    }
    return JEN1_STC_NOTEQUAL;
}

uint32_t pipe_status(JENP_vctx_t *ctx, JENP_pcb_t *pcb, uint32_t event)
{
    if (event != JENP_EV_ATTACH && event != JENP_EV_DETACH)
        return 0;
    channel *c = chan_of(ctx);
    if (!c || !c->asd)
        return 0;
    JENB_attach_t el = {c->asd, (uintptr_t)pcb->handle, JENB_EV_READ};
    if (event == JENP_EV_ATTACH)
        JENB_SocketMonitorAttach(area_of(ctx)->monitor, &el, 1);
    else
        JENB_SocketMonitorDetach(area_of(ctx)->monitor, &el, 1);
    return 0;
}

uint32_t localize_address(JENP_vctx_t *ctx, JEN1_caddr_t *address, uint32_t mode, uint32_t mismatch)
{
    RAS1_ENTRY();
    channel *c = chan_of(ctx);
    if (!c || c->ephemeral == 0)
        RAS1_RETURN(0u);
    switch (mode) {
    case 0:
        copy_addr(address, &c->addr[PIPE]);
        break;
    case 1: {
        JENP_ptb_t *ptb = JENP_Block(ctx->handle);
        bool found = false;
        for (uint32_t i = 0; i < ptb->if_count && !found; ++i)
            found = ctx->avt->compare(address, &ptb->interfaces[i], JEN1_MASK_ADDRESS) == 0;
        if (RAS1_ON(RAS1_STATE) && RAS1_ON(RAS1_DETAIL)) {
            RAS1_Printf(RAS1__scope.epb(), __LINE__, "lMode=%d, iMismatched=%d\n", (int)mode, (int)mismatch);
            RAS1_Dump(RAS1__scope.epb(), __LINE__, address->address, address->length, "pDeref\n");
        }
        if (!found)
            RAS1_RETURN(JEN0_CODE(JEN1_STC_ADDRESSINACCESSIBLE));
    }
        [[fallthrough]];
    case 2: {
        if (mismatch)
            RAS1_RETURN(JEN0_CODE(JEN1_STC_ADDRESSINACCESSIBLE));
        uint32_t port = port_of(ctx, address);
        copy_addr(address, &c->addr[FIXUP]);
        ctx->avt->set_endpoint(address, port);
        break;
    }
    case 3:
        copy_addr(address, &c->addr[VIRT_PEER]);
        break;
    case 4:
        copy_addr(address, &c->addr[PHYS_PEER]);
        break;
    default:
        break;
    }
    RAS1_RETURN(0u);
}

// --- socket XID vectors ------------------------------------------------------------------------
const JENP_vdesc_t socket_vectors[] = {
    {254, 1, 2, JENP_VK_SCALAR},  {253, 16, 28, JENP_VK_BINARY}, {250, 16, 28, JENP_VK_BINARY},
    {249, 16, 28, JENP_VK_BINARY}, {252, 1, 2, JENP_VK_SCALAR},  {251, 1, 1, JENP_VK_SCALAR},
};

uint32_t put_common(JENP_vctx_t *ctx, JEN1_caddr_t *native, void *value, uint32_t *length)
{
    if (native->length == 0)
        return 1;
    uint8_t tmp[28] = {};
    JEN1_caddr_t n = {native->length, tmp};
    memcpy(tmp, native->address, native->length > 28 ? 28 : native->length);
    uint8_t out[32];
    JEN1_caddr_t common = {sizeof out, out};
    if (ctx->avt->to_common(&common, &n) != 0 || common.length > *length)
        return 1;
    memcpy(value, out, common.length);
    *length = common.length;
    return 0;
}

uint32_t get_common(JENP_vctx_t *ctx, const uint8_t *data, uint32_t length, JEN1_caddr_t *native)
{
    uint8_t in[32] = {};
    memcpy(in, data, length > 28 ? 28 : length);
    JEN1_caddr_t common = {length, in};
    native->length = 28;
    return ctx->avt->to_native(native, &common);
}

uint32_t send_vectors(JENP_vctx_t *ctx, JENP_vrec_t *rec, uint32_t type, void *value, uint32_t *length)
{
    area *a = area_of(ctx);
    channel *c = chan_of(ctx);
    c->vflags |= 0x01;
    switch (type) {
    case 254:
        *static_cast<uint32_t *>(value) = a->bound_port;
        return 0;
    case 253:
        return put_common(ctx, a->test_self.length ? &a->test_self : &c->addr[PHYS_SELF], value, length);
    case 250: {
        if (!a->test_peer.length)
            return put_common(ctx, &c->addr[PHYS_PEER], value, length);
        uint8_t tmp[28];
        JEN1_caddr_t t = {0, tmp};
        copy_addr(&t, &a->test_peer);
        ctx->avt->set_endpoint(&t, port_of(ctx, &c->addr[PHYS_PEER]));
        return put_common(ctx, &t, value, length);
    }
    case 249:
        return put_common(ctx, rec->partner, value, length);
    case 252:
        *static_cast<uint32_t *>(value) = port_of(ctx, &c->addr[PHYS_SELF]);
        return 0;
    case 251:
        *static_cast<uint32_t *>(value) = a->origonly ? 1 : 0;
        return 0;
    default:
        return 0;
    }
}

void trace_parameters(JENP_vctx_t *ctx, channel *c);

uint32_t receive_vectors(JENP_vctx_t *ctx, JENP_vrec_t *rec, uint32_t type, const uint8_t *data, uint32_t length,
                         uint32_t scalar)
{
    area *a = area_of(ctx);
    channel *c = chan_of(ctx);
    bool sent = c->vflags & 0x01;
    c->vflags |= 0x02;
    switch (type) {
    case 254:
        c->partner_ep = (uint16_t)scalar;
        if ((scalar & 0xFFF) != (a->bound_port & 0xFFFu))
            c->ephemeral |= 0x08;
        break;
    case 253:
        if (get_common(ctx, data, length, &c->addr[VIRT_PEER]) == 0 &&
            !same_address(ctx, &c->addr[VIRT_PEER], &c->addr[PHYS_PEER]))
            c->ephemeral |= 0x02;
        break;
    case 250:
        if (get_common(ctx, data, length, &c->addr[VIRT_SELF]) == 0 &&
            !same_address(ctx, &c->addr[VIRT_SELF], &c->addr[PHYS_SELF]))
            c->ephemeral |= 0x01;
        break;
    case 249:
        if (get_common(ctx, data, length, &c->addr[FIXUP]) == 0)
            c->vflags |= 0x04;
        break;
    case 252:
        if (scalar != port_of(ctx, &c->addr[PHYS_PEER]))
            c->ephemeral |= 0x04;
        break;
    case 251:
        if (scalar)
            c->ephemeral |= 0x10;
        break;
    case JENP_VT_END: {
        if (!(c->vflags & 0x04))
            copy_addr(&c->addr[FIXUP], &c->addr[VIRT_SELF]);
        JEN1_caddr_t *partner = rec->partner;
        uint32_t mask = (a->eflags & 0x1) ? 0x1C : 0x1D;
        partner->address = partner->address;
        copy_addr(partner, &c->addr[PHYS_PEER]);
        if (!sent && ((c->ephemeral & mask) || (a->eflags & 0x2))) {
            if (ctx->avt->options)
                ctx->avt->options(partner, JEN1_AOPT_MAKEEPHEMERAL, nullptr);
            c->ephemeral |= 0x10;
        }
        ctx->avt->set_endpoint(partner, c->partner_ep);
        copy_addr(&c->addr[PIPE], partner);
        trace_parameters(ctx, c);
        break;
    }
    default:
        break;
    }
    return 0;
}

void trace_parameters(JENP_vctx_t *ctx, channel *c)
{
    RAS1_ENTRY_NAMED("receive_vectors");
    if (c->ephemeral & 0x01)
        RAS1_PRINTF(RAS1_STATE, "ephemeral %s: self address translated\n", ctx->protseq);
    if (c->ephemeral & 0x02)
        RAS1_PRINTF(RAS1_STATE, "ephemeral %s: peer address translated\n", ctx->protseq);
    if (c->ephemeral & 0x04)
        RAS1_PRINTF(RAS1_STATE, "ephemeral %s: endpoint mismatch\n", ctx->protseq);
    if (c->ephemeral & 0x08)
        RAS1_PRINTF(RAS1_STATE, "ephemeral %s: endpoint range mismatch\n", ctx->protseq);
    if (!RAS1_ON(RAS1_STATE))
        return;
    char text[1024];
    char a[64];
    int n = snprintf(text, sizeof text, "%s connection parameters ...\n%16s: ", ctx->protseq, labels[PIPE]);
    JENB_AddrToString(c->addr[PIPE].address, a, sizeof a);
    n += snprintf(text + n, sizeof text - n, "%s", a);
    const int order[] = {FIXUP, PHYS_SELF, PHYS_PEER, VIRT_SELF, VIRT_PEER};
    for (int k : order) {
        JENB_AddrToString(c->addr[k].address, a, sizeof a);
        n += snprintf(text + n, sizeof text - n, "\n%16s: %s", labels[k], a);
    }
    snprintf(text + n, sizeof text - n, "\n%16s: 0x%08X\n", "ccbEphemeral", c->ephemeral);
    RAS1_Printf(RAS1__scope.epb(), __LINE__, "%s", text);
}

const JENP_pvt_t socket_pipes = {
    JENP_PF_MONITOR, sizeof(area),    0,
    sizeof(channel), 2,               JENBP_Open,
    pipe_status,     new_channel,     send_pipe,
    receive_pipe,    delete_channel,  JENBP_Bind,
    unbind_endpoint, pipe_handle,     nullptr,
    localize_address,
};

} // namespace

void JENBP0_Register(JENB_iflist_t *family, uint32_t cls, const char *name)
{
    RAS1_ENTRY();
    // One registration record and name vector per family and class; they
    // live as long as the process.
    static registration regs[2][2];
    static JEN1_avt_t names[2][2];
    int fi = family->family == 4 ? 1 : 0, ci = cls == 0x40 ? 1 : 0;
    registration *reg = &regs[fi][ci];
    JEN1_avt_t *own = &names[fi][ci];
    reg->port = cls == 0x40 ? 3660 : 1918;
    reg->family = family;
    own->from_name = JENB_FromName;
    own->to_name = JENB_ToName;
    own->name_context = family;
    JENP_handle_t h = nullptr;
    if (JENP1_TransportFamily((uint16_t)(cls | family->family), &h, &socket_pipes, "socket", reg, JENP_OPT_DUPLEX,
                              own, name) == 0)
        JENP1_RegisterVectors(h, nullptr, send_vectors, receive_vectors, 6, socket_vectors);
}
