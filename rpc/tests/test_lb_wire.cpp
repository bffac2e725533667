// Byte layouts of the broker interfaces: the requests the client stubs
// send and the replies they accept (read by a raw server of this process),
// replies of a broker in another representation (a hand-built peer), and the
// server stubs given requests in the opposite integer order.
#include "lb_fixture.h"
#include "rpc_fixture.h"
#include <poll.h>
#include "jqt0.h"
#include "jqtstub.h"
#include <mutex>
#include <string.h>
#include <thread>
#include <vector>

namespace {

using bytes = std::vector<uint8_t>;

// Golden layouts written by offset, in either byte order.
struct layout {
    bytes b;
    bool big;
    explicit layout(size_t n, bool big_endian = false) : b(n, 0), big(big_endian) {}
    void u16(size_t at, uint16_t v)
    {
        b[at + (big ? 1 : 0)] = (uint8_t)v;
        b[at + (big ? 0 : 1)] = (uint8_t)(v >> 8);
    }
    void u32(size_t at, uint32_t v)
    {
        for (int i = 0; i < 4; ++i)
            b[at + (big ? 3 - i : i)] = (uint8_t)(v >> (8 * i));
    }
    void uuid(size_t at, const uuid__t &u)
    {
        u32(at, u.time_high);
        u16(at + 4, u.time_low);
        u16(at + 6, u.reserved);
        memcpy(&b[at + 8], &u.family, 8);
    }
    void text(size_t at, const char *t) { memcpy(&b[at], t, strlen(t)); }
    // An entry at `at`: the sample entry's values.
    void entry(size_t at, const lb__entry_t &e)
    {
        uuid(at, e.object);
        uuid(at + 16, e.type);
        uuid(at + 32, e.interface_);
        u32(at + 48, e.flags);
        memcpy(&b[at + 52], e.annotation, 64);
        u32(at + 116, e.saddr_len);
        uint16_t f;
        memcpy(&f, e.saddr, 2);
        u16(at + 120, f);
        memcpy(&b[at + 122], e.saddr + 2, 102);
    }
};

lb__entry_t sample()
{
    lb__entry_t e{};
    e.object = {0x11223344u, 0x5566, 0, 0x0D, {1, 2, 3, 4, 5, 6, 7}};
    e.type = {0x01020304u, 0x0506, 0, 0x02, {9, 9, 9, 9, 9, 9, 9}};
    e.interface_ = JQTIL5__if_spec.id;
    e.flags = 0x80000011u;
    strcpy(e.annotation, "short");
    e.annotation[40] = 'x';   // bytes after the terminator travel as they stand
    uint32_t len;
    socket__addr_t a = lbtest::loopback(0x1234, &len);
    memcpy(e.saddr, a.bytes, LB_SADDR);
    e.saddr_len = len;
    return e;
}

// A raw server of the local-broker interface: records each request body and
// answers with the reply the test queued.
std::mutex mu;
bytes last_request;
bytes next_reply;

void raw(void *handle, rpc__pkt_hdr_t *request, uint32_t length, rpc__pkt_hdr_t *offered, uint32_t capacity,
         uint32_t, const void *, rpc__pkt_hdr_t **reply, uint32_t *reply_length, uint8_t *must_free, uint32_t *status)
{
    std::lock_guard<std::mutex> g(mu);
    uint16_t off;
    memcpy(&off, handle, 2);
    const uint8_t *body = reinterpret_cast<const uint8_t *>(request) + off;
    last_request.assign(body, body + length);
    jqt::writer w = jqt::server_reply(offered, capacity, (uint32_t)next_reply.size(), reply, must_free);
    w.bytes(next_reply.data(), (uint32_t)next_reply.size());
    *reply_length = w.length();
    *status = 0;
}

struct Wire : ::testing::Test {
    std::thread listener;
    JQTC_handle_t *h = nullptr;
    void SetUp() override
    {
        lbtest::settings(jentest::free_port(SOCK_DGRAM));
        static const rpc__server_stub_t stubs[7] = {raw, raw, raw, raw, raw, raw, raw};
        uint32_t st = 0;
        rpc__register(&JQTIL5__if_spec, stubs, &st);
        ASSERT_EQ(0u, st);
        socket__addr_t a;
        uint32_t len = sizeof a;
        rpc__use_family(JEN1_PROTSEQ_IPUDP, &a, &len, &st);
        ASSERT_EQ(0u, st);
        uint32_t port = socket__inq_port(&a, len, &st);
        listener = std::thread([] {
            uint32_t s;
            rpc__listen(2, &s);
        });
        socket__addr_t to = lbtest::loopback(port, &len);
        h = rpc__bind(&uuid__nil, &to, len, &st);
        ASSERT_NE(nullptr, h);
    }
    void TearDown() override
    {
        uint32_t st;
        if (h)
            rpc__free_handle(h, &st);
        rpc__shutdown(&st);
        if (listener.joinable())
            listener.join();
    }
    void reply_with(const bytes &r)
    {
        std::lock_guard<std::mutex> g(mu);
        next_reply = r;
    }
    bytes request()
    {
        std::lock_guard<std::mutex> g(mu);
        return last_request;
    }
};

TEST_F(Wire, RequestsOfTheClientStubs)
{
    lb__entry_t e = sample();
    layout status(4);
    status.u32(0, 0x1C020003u);
    reply_with(status.b);
    uint32_t st = 0;
    JQTIL5__insert(h, &e, &st);
    EXPECT_EQ(0x1C020003u, st);
    layout insert(224);
    insert.entry(0, e);
    EXPECT_EQ(insert.b, request());

    char pid[LB_PID] = "north";
    JQTIL5__delete_partition(h, pid, &e, &st);
    layout part(256);
    part.text(0, "north");
    part.entry(32, e);
    EXPECT_EQ(part.b, request());

    layout empty(16);
    empty.u32(12, JQT1_STC_NOT_REGISTERED);
    reply_with(empty.b);
    char ann[LB_ANNOTATION] = "find me";
    uint32_t eh = 77, n = 9;
    lb__entry_t untouched[1];
    memset(untouched, 0xAB, sizeof untouched);
    JQTIL5__lookup_partition(h, pid, &e.object, &e.type, &e.interface_, ann, &eh, 6, &n, untouched, &st);
    layout lookup(152);
    lookup.text(0, "north");
    lookup.uuid(32, e.object);
    lookup.uuid(48, e.type);
    lookup.uuid(64, e.interface_);
    lookup.text(80, "find me");
    lookup.u32(144, 77);
    lookup.u32(148, 6);
    EXPECT_EQ(lookup.b, request());
    EXPECT_EQ(JQT1_STC_NOT_REGISTERED, st);
    EXPECT_EQ(0u, n);
    EXPECT_EQ(0u, eh);
    EXPECT_EQ(0xABu, ((uint8_t *)untouched)[0]) << "a count of 0 leaves the results alone";

    layout query(140);
    query.u32(0, 0);
    query.text(4, "drv-1");
    query.u32(132, LB_ENV_CODE);
    query.u32(136, 0);
    reply_with(query.b);
    uint32_t result = 5;
    lb__info_t info{};
    JQTIL5__query(h, pid, &result, &info, &st);
    EXPECT_EQ(0u, result);
    EXPECT_STREQ("drv-1", info.driver);
    EXPECT_EQ(LB_ENV_CODE, info.env);
    layout qreq(32);
    qreq.text(0, "north");
    EXPECT_EQ(qreq.b, request());
}

TEST_F(Wire, LookupRepliesAreCheckedAgainstTheirBounds)
{
    lb__entry_t e = sample();
    auto reply = [&](uint32_t count, size_t cut = 0) {
        layout r(16 + 224 * count);
        r.u32(0, 3);
        r.u32(4, count);
        r.u16(8, (uint16_t)count);
        for (uint32_t k = 0; k < count; ++k)
            r.entry(12 + 224 * k, e);
        r.u32(12 + 224 * count, 0);
        r.b.resize(r.b.size() - cut);
        return r.b;
    };
    char none[LB_ANNOTATION] = {};
    std::vector<lb__entry_t> out(8);
    struct {
        uint32_t count, max;
        size_t cut;
        uint32_t fault;
    } cases[] = {
        {6, 6, 0, 0},
        {6, 100, 0, 0},
        {7, 100, 0, JQT1_STC_INVALID_BOUND},   // a local broker sends at most 6 whatever was asked
        {2, 6, 10, JQT1_STC_BAD_PKT},          // shorter than its layout
    };
    for (auto &c : cases) {
        reply_with(reply(c.count, c.cut));
        uint32_t eh = 0, n = 0, st = 99;
        memset(out.data(), 0, sizeof(lb__entry_t) * out.size());
        uint32_t fault = pfm1::region(
            [&] {
                JQTIL5__lookup(h, &uuid__nil, &uuid__nil, &e.interface_, none, &eh, c.max, &n, out.data(), &st);
                return 0u;
            },
            [](uint32_t f) { return f; });
        EXPECT_EQ(c.fault, fault) << c.count;
        if (!fault) {
            EXPECT_EQ(c.count, n);
            EXPECT_EQ(3u, eh);
            EXPECT_EQ(0, memcmp(&e, &out[c.count - 1], sizeof e));
        } else {
            EXPECT_EQ(99u, st) << "the status is not written";
            EXPECT_EQ(0u, out[0].saddr_len) << "nothing of a refused reply is stored";
        }
    }
}

// Server stubs with a request in big-endian integers and a recording manager.
lb__entry_t got_entry;
char got_pid[LB_PID];
uint32_t got_max;
void rec_insert_partition(void *, const char *p, lb__entry_t *e, uint32_t *st)
{
    got_entry = *e;
    memcpy(got_pid, p, LB_PID);
    *st = 0x1C020007u;
}
void rec_lookup(void *, const uuid__t *, const uuid__t *, const uuid__t *, const char *, uint32_t *eh, uint32_t max,
                uint32_t *num, lb__entry_t *res, uint32_t *st)
{
    got_max = max;
    *num = max < 7 ? max : 7;
    for (uint32_t k = 0; k < *num; ++k)
        res[k] = sample();
    *eh = 0;
    *st = 0;
}

TEST(WireServer, StubsReadTheOtherByteOrderAndBoundTheirResults)
{
    lbtest::settings(jentest::free_port(SOCK_DGRAM));
    JQTL5_mgr_t m{};
    m.insert_partition = rec_insert_partition;
    m.lookup = rec_lookup;
    JQTS_handle_t call{80, 2, JQTS_MAGIC, nullptr};
    lb__entry_t e = sample();
    layout req(80 + 256, true);
    req.text(80, "south");
    req.entry(80 + 32, e);
    alignas(8) uint8_t reply_area[2048];
    rpc__pkt_hdr_t *reply = nullptr;
    uint32_t rlen = 0, st = 1;
    uint8_t must_free = 0;
    const rpc__server_stub_t *stubs = jqtil5s_stubs();
    stubs[4](&call, reinterpret_cast<rpc__pkt_hdr_t *>(req.b.data()), 256, reinterpret_cast<rpc__pkt_hdr_t *>(reply_area),
             sizeof reply_area - 80, 0x00, &m, &reply, &rlen, &must_free, &st);
    EXPECT_EQ(0u, st);
    EXPECT_EQ(0, memcmp(&e, &got_entry, sizeof e)) << "integers turned, bytes kept";
    EXPECT_STREQ("south", got_pid);
    ASSERT_EQ(4u, rlen);
    layout want(4);
    want.u32(0, 0x1C020007u);
    EXPECT_EQ(0, memcmp(want.b.data(), reinterpret_cast<uint8_t *>(reply) + 80, 4));

    // Lookup: 6 entries are sent; a seventh match for a larger maximum is a fault.
    for (uint32_t max : {6u, 50u}) {
        layout lk(80 + 120, true);
        lk.u32(80 + 116, max);
        uint32_t fault = pfm1::region(
            [&] {
                stubs[2](&call, reinterpret_cast<rpc__pkt_hdr_t *>(lk.b.data()), 120,
                         reinterpret_cast<rpc__pkt_hdr_t *>(reply_area), sizeof reply_area - 80, 0x00, &m, &reply,
                         &rlen, &must_free, &st);
                return 0u;
            },
            [](uint32_t f) { return f; });
        if (max == 6) {
            EXPECT_EQ(0u, fault);
            EXPECT_EQ(16u + 6 * 224, rlen);
            if (must_free)
                rpc__free_pkt(reply);
        } else {
            EXPECT_EQ(JQT1_STC_INVALID_BOUND, fault);
            EXPECT_EQ(7u, got_max) << "the database is never asked for more than the buffer holds";
        }
    }
}

// EBCDIC of the characters the foreign replies use (letters, digits, hyphen).
uint8_t ebcdic(char c)
{
    if (c >= 'a' && c <= 'i')
        return (uint8_t)(0x81 + (c - 'a'));
    if (c >= 'j' && c <= 'r')
        return (uint8_t)(0x91 + (c - 'j'));
    if (c >= 's' && c <= 'z')
        return (uint8_t)(0xA2 + (c - 's'));
    if (c >= '0' && c <= '9')
        return (uint8_t)(0xF0 + (c - '0'));
    return c == '-' ? 0x60 : (uint8_t)c;   // NUL stays NUL
}

// A broker of another machine, built by hand on its own UDP socket: it
// answers the next request (acknowledgements and pings pass by) with a body
// in the representation given, its header in that integer order too. It
// touches nothing of the runtime, whose settings the test makes after it.
struct ForeignBroker {
    uint16_t port = 0;
    int fd = jentest::bound_socket(SOCK_DGRAM, &port);
    std::thread t;
    rpc__pkt_hdr_t request_hdr{};
    bytes request;

    void answer(uint8_t drep0, const bytes &body)
    {
        t = std::thread([this, drep0, body] {
            for (;;) {
                pollfd p = {fd, POLLIN, 0};
                if (poll(&p, 1, 10000) != 1)   // a hang guard only
                    return;
                bytes b(65536);
                sockaddr_in from{};
                socklen_t fl = sizeof from;
                ssize_t n = recvfrom(fd, b.data(), b.size(), 0, reinterpret_cast<sockaddr *>(&from), &fl);
                if (n < (ssize_t)sizeof(rpc__pkt_hdr_t))
                    continue;
                memcpy(&request_hdr, b.data(), sizeof request_hdr);
                if (request_hdr.ptype != JQTR_PT_REQUEST)
                    continue;
                request.assign(b.begin() + sizeof request_hdr, b.begin() + n);
                rpc__pkt_hdr_t r = request_hdr;
                r.ptype = JQTR_PT_RESPONSE;
                r.flags = 0;
                r.fragnum = 0;
                r.len = (uint16_t)body.size();
                r.server_boot = 0x5EED;
                r.drep[0] = drep0;
                if ((drep0 >> 4) != 1)
                    JQTR0_ConvertHeader(&r);
                bytes out(sizeof r + body.size());
                memcpy(out.data(), &r, sizeof r);
                if (!body.empty())
                    memcpy(out.data() + sizeof r, body.data(), body.size());
                sendto(fd, out.data(), out.size(), 0, reinterpret_cast<sockaddr *>(&from), fl);
                return;
            }
        });
    }
    void done()
    {
        if (t.joinable())
            t.join();
    }
    ~ForeignBroker()
    {
        done();
        if (fd >= 0)
            close(fd);
    }
};

struct Foreign : ::testing::Test {
    ForeignBroker broker;
    JQTC_handle_t *h = nullptr;
    void SetUp() override
    {
        // The peer's port is also the family's well-known one, where a
        // broadcast call goes.
        lbtest::settings(broker.port);
        uint32_t len, st = 0;
        socket__addr_t to = lbtest::loopback(broker.port, &len);
        h = rpc__bind(&uuid__nil, &to, len, &st);
        ASSERT_NE(nullptr, h);
    }
    void TearDown() override
    {
        broker.done();
        uint32_t st;
        if (h)
            rpc__free_handle(h, &st);
    }
    // Runs the call against the queued answer; the fault it raised, or 0.
    template <class F> uint32_t exchange(uint8_t drep0, const bytes &body, F &&call)
    {
        broker.answer(drep0, body);
        uint32_t fault = rpctest::guarded(call);
        broker.done();
        return fault;
    }
};

// Integers turned, characters translated, address bytes kept: the results
// equal what the sender meant in every representation.
TEST_F(Foreign, RepliesInAnotherRepresentationReadAsTheSenderMeantThem)
{
    const lb__entry_t e = sample();
    struct {
        uint8_t drep0;
        const char *name;
    } reps[] = {
        {0x00, "big-endian ASCII"},
        {0x01, "big-endian EBCDIC"},
        {0x11, "little-endian EBCDIC"},
    };
    for (auto &rep : reps) {
        SCOPED_TRACE(rep.name);
        bool big = (rep.drep0 >> 4) == 0, ebc = (rep.drep0 & 0x0F) != 0;
        auto text = [&](layout &l, size_t at, const char *src, size_t n) {
            for (size_t k = 0; k < n; ++k)
                l.b[at + k] = ebc ? ebcdic(src[k]) : (uint8_t)src[k];
        };

        // Local-broker lookup: two entries.
        layout lk(16 + 2 * 224, big);
        lk.u32(0, 9);
        lk.u32(4, 2);
        lk.u16(8, 2);
        for (size_t k = 0; k < 2; ++k) {
            lk.entry(12 + 224 * k, e);
            text(lk, 12 + 224 * k + 52, e.annotation, LB_ANNOTATION);
        }
        lk.u32(12 + 2 * 224, 0);
        lb__entry_t out[6];
        memset(out, 0, sizeof out);
        uint32_t eh = 0, n = 0, st = 99;
        char none[LB_ANNOTATION] = {};
        EXPECT_EQ(0u, exchange(rep.drep0, lk.b, [&] {
                      JQTIL5__lookup(h, &uuid__nil, &uuid__nil, &e.interface_, none, &eh, 6, &n, out, &st);
                  }));
        EXPECT_EQ(0u, st);
        EXPECT_EQ(9u, eh);
        ASSERT_EQ(2u, n);
        for (auto &got : {out[0], out[1]}) {
            EXPECT_EQ(0, memcmp(&e, &got, sizeof e));
            EXPECT_STREQ("short", got.annotation);
            EXPECT_EQ('x', got.annotation[40]);
            EXPECT_EQ(0, memcmp(e.saddr, got.saddr, LB_SADDR)) << "address bytes are not characters";
        }

        // Global-broker lookup: the maximum field is not read, the count is.
        layout gl(16 + 5 * 224, big);
        gl.u32(0, 0);
        gl.u32(4, 5);
        gl.u16(8, 0);
        gl.u16(10, 5);
        for (size_t k = 0; k < 5; ++k) {
            gl.entry(12 + 224 * k, e);
            text(gl, 12 + 224 * k + 52, e.annotation, LB_ANNOTATION);
        }
        gl.u32(12 + 5 * 224, JQT1_STC_NOT_REGISTERED);
        lb__entry_t gout[5];
        eh = 4;
        EXPECT_EQ(0u, exchange(rep.drep0, gl.b, [&] {
                      JQTIG5__lookup(h, &uuid__nil, &uuid__nil, &e.interface_, none, &eh, 5, &n, gout, &st);
                  }));
        EXPECT_EQ(5u, n);
        EXPECT_EQ(0u, eh);
        EXPECT_EQ(JQT1_STC_NOT_REGISTERED, st);
        EXPECT_EQ(0, memcmp(&e, &gout[4], sizeof e));
        // One entry more than the caller's maximum is refused in any order.
        gl.u32(4, 6);
        gl.u16(10, 6);
        gl.b.insert(gl.b.begin() + 12, gl.b.begin() + 12, gl.b.begin() + 12 + 224);
        EXPECT_EQ(JQT1_STC_INVALID_BOUND, exchange(rep.drep0, gl.b, [&] {
                      JQTIG5__lookup(h, &uuid__nil, &uuid__nil, &e.interface_, none, &eh, 5, &n, gout, &st);
                  }));

        // Query: the driver text is characters, the result word and the
        // environment code integers.
        layout q(140, big);
        q.u32(0, 7);
        text(q, 4, "drv-1", 5);
        q.u32(132, LB_ENV_CODE);
        q.u32(136, 0x1C020004u);
        uint32_t result = 0;
        lb__info_t info{};
        EXPECT_EQ(0u, exchange(rep.drep0, q.b, [&] { JQTIL5__query(h, nullptr, &result, &info, &st); }));
        EXPECT_EQ(7u, result);
        EXPECT_STREQ("drv-1", info.driver);
        EXPECT_EQ(LB_ENV_CODE, info.env);
        EXPECT_EQ(0x1C020004u, st);

        // Insert: the status alone.
        layout ins(4, big);
        ins.u32(0, JQT1_STC_BAD_ENTRY);
        lb__entry_t sent = e;
        EXPECT_EQ(0u, exchange(rep.drep0, ins.b, [&] { JQTIL5__insert(h, &sent, &st); }));
        EXPECT_EQ(JQT1_STC_BAD_ENTRY, st);
    }
}

// Find-server: an empty request sent as a broadcast and idempotent call of
// operation 3, and an empty reply that ends it, in either byte order.
TEST_F(Foreign, FindServerSendsAndAcceptsEmptyBodies)
{
    for (uint8_t drep0 : {0x10, 0x00}) {
        EXPECT_EQ(0u, exchange(drep0, {}, [&] { JQTIG5__find_server(h); })) << (int)drep0;
        const rpc__pkt_hdr_t &q = broker.request_hdr;
        EXPECT_EQ(JQTR_PT_REQUEST, q.ptype);
        EXPECT_EQ(JQTR_PF_BROADCAST | JQTR_PF_IDEMPOTENT, q.flags & (JQTR_PF_BROADCAST | JQTR_PF_IDEMPOTENT));
        EXPECT_EQ(3u, q.opnum);
        EXPECT_TRUE(uuid__equal(&JQTIG5__if_spec.id, &q.if_id));
        EXPECT_EQ(5u, q.if_vers);
        EXPECT_EQ(0u, q.len);
        EXPECT_EQ(bytes{}, broker.request);
    }
}

} // namespace
