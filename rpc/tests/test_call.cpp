// Calls inside one process: client handles, registration, the remote
// management interface, fault replies, the call executors' limit, and a
// hand-built peer that sends what a hostile or foreign client sends
// (unknown interfaces and operations, a stale boot time, bad hints,
// truncated packets, requests above the reassembly bound, stale sequences,
// a big-endian header, a retransmission during execution).
#include "rpc_fixture.h"
#include "jqtstub.h"

namespace {

using rpctest::RawPeer;
using rpctest::Server;
using rpctest::guarded;

TEST(RpcHandles, UseCountsTimeoutsAndUnboundHandles)
{
    rpctest::families();
    uint32_t st = 0;
    JQTC_handle_t *h = rpc__alloc_handle(nullptr, JEN1_PROTSEQ_IPUDP, &st);
    ASSERT_EQ(0u, st);
    socket__addr_t a;
    uint32_t len = sizeof a;
    rpc__inq_binding(h, &a, &len, &st);
    EXPECT_EQ(JQT1_STC_UNBOUND_HANDLE, st);
    EXPECT_EQ(0, rpc__set_short_timeout(h, 1, &st));
    EXPECT_EQ(JQT1_STC_UNBOUND_HANDLE, st);

    // A port of 0 binds the host only.
    socket__from_name(JEN1_PROTSEQ_IPUDP, "127.0.0.1", 9, 0, &a, &len, &st);
    rpc__set_binding(h, &a, len, &st);
    ASSERT_EQ(0u, st);
    EXPECT_EQ(JQTC_BOUND | JQTC_FAMILY, h->flags);

    // Short, long and normal contact time-outs with the family's defaults.
    struct {
        int32_t mode;
        int32_t previous;
        uint32_t contact;
    } steps[] = {{1, 30, 10}, {-1, 10, 60}, {0, -1, 30}};
    for (auto &s : steps) {
        EXPECT_EQ(s.previous, rpc__set_short_timeout(h, s.mode, &st)) << s.mode;
        EXPECT_EQ(s.contact, h->contact) << s.mode;
    }

    rpc__dup_handle(h, &st);
    rpc__dup_handle(h, &st);
    rpc__free_handle(h, &st);
    rpc__free_handle(h, &st);
    EXPECT_EQ(0u, st);
    EXPECT_EQ(1u, h->use);
    EXPECT_EQ(JQTC_MAGIC, h->magic);
    rpc__free_handle(h, &st);
    EXPECT_EQ(0u, st);

    rpc__get_handle(JQTR0_GetActivity(), &st);
    EXPECT_EQ(JQT1_STC_NOT_IN_CALL, st);
    uint32_t bad[8] = {80, 0x12345678};
    rpc__free_handle(reinterpret_cast<JQTC_handle_t *>(bad), &st);
    EXPECT_EQ(JQT1_STC_INVALID_HANDLE, st);
}

TEST(RpcRegistration, CountsConflictsAndTableLimit)
{
    rpctest::families();
    uint32_t st = 0;
    rpc__if_spec_t spec = echo::ifspec;
    spec.id.time_low = 0x7777;
    rpc__server_stub_t stubs[1] = {nullptr};
    rpc__register(&spec, stubs, &st);
    rpc__register(&spec, stubs, &st);
    EXPECT_EQ(0u, st);
    rpc__unregister(&spec, &st);
    EXPECT_EQ(0u, st);
    rpc__unregister(&spec, &st);
    EXPECT_EQ(0u, st);
    rpc__unregister(&spec, &st);
    EXPECT_EQ(JQT1_STC_UNK_IF, st);

    rpc__if_spec_t m = spec;
    m.id.time_low = 0x7778;
    rpc__register_mgr(&uuid__nil, &m, stubs, nullptr, &st);
    EXPECT_EQ(0u, st);
    rpc__register(&m, stubs, &st);
    EXPECT_EQ(JQT1_STC_ILLEGAL_REGISTER, st);
    rpc__server_stub_t other[1] = {nullptr};
    rpc__register_mgr(&uuid__nil, &m, other, nullptr, &st);
    EXPECT_EQ(JQT1_STC_ILLEGAL_REGISTER, st);

    // The table holds 256 entries; freed entries are not reused.
    uint32_t last = 0;
    for (uint32_t i = 0; i < 300 && last == 0; ++i) {
        rpc__if_spec_t x = spec;
        x.id.time_high = 0x10000 + i;
        rpc__register(&x, stubs, &last);
    }
    EXPECT_EQ(JQT1_STC_TOO_MANY_IFS, last);
}

TEST(RpcCalls, EchoSumBlobAndManagement)
{
    rpctest::families();
    Server s;
    s.start();
    JQTC_handle_t *h = s.bind();
    char out[echo::TEXT_SIZE] = {};
    uint32_t st = 1;
    ASSERT_EQ(0u, guarded([&] { echo::echo(h, "hello", out, &st); }));
    EXPECT_STREQ("hello", out);
    EXPECT_EQ(0u, st);
    // The first reply taught the handle the endpoint and doubled its contact time.
    EXPECT_EQ(JQTC_BOUND | JQTC_ENDPOINT | JQTC_FAMILY | JQTC_LONG, h->flags);
    EXPECT_EQ(60u, h->contact);
    EXPECT_EQ(JQTS0_BootTime(), h->server_boot);

    std::vector<int32_t> v(5000);
    for (int i = 0; i < 5000; ++i)
        v[i] = i + 1;
    int64_t total = 0;
    ASSERT_EQ(0u, guarded([&] { echo::sum(h, 5000, v.data(), &total, &st); }));
    EXPECT_EQ(12502500, total);

    std::vector<uint8_t> b(65536);
    uint32_t got = 0;
    ASSERT_EQ(0u, guarded([&] { echo::blob(h, 65536, b.data(), &got, &st); }));
    ASSERT_EQ(65536u, got);
    for (uint32_t i = 0; i < got; ++i)
        ASSERT_EQ((uint8_t)(i * 7 + 3), b[i]) << i;

    struct {
        int32_t max;
        int32_t last;
    } stats[] = {{6, 5}, {3, 2}, {0, -1}, {100, 5}};
    for (auto &c : stats) {
        uint32_t v6[RRPC_STATS + 1] = {};
        int32_t last = 99;
        ASSERT_EQ(0u, guarded([&] { rrpc__inq_stats(h, c.max, v6, &last, &st); })) << c.max;
        EXPECT_EQ(c.last, last) << c.max;
        if (c.last >= 0)
            EXPECT_GE(v6[0], 3u);
    }
    rpc__if_spec_t ifs[8];
    int32_t last = 99;
    ASSERT_EQ(0u, guarded([&] { rrpc__inq_interfaces(h, 1, ifs, &last, &st); }));
    EXPECT_EQ(0, last);
    ASSERT_EQ(0u, guarded([&] { rrpc__inq_interfaces(h, 8, ifs, &last, &st); }));
    EXPECT_EQ(2, last);   // echo, the conversation and the management interface

    ASSERT_EQ(0u, guarded([&] { rrpc__are_you_there(h, &st); }));
    EXPECT_EQ(0u, st);
    ASSERT_EQ(0u, guarded([&] { rrpc__shutdown(h, &st); }));
    EXPECT_EQ(JQT1_STC_SHUTDOWN_NOT_ALLOWED, st);
    rpc__allow_remote_shutdown(1, [](void *, uint32_t *) -> uint8_t { return 0; }, &st);
    ASSERT_EQ(0u, guarded([&] { rrpc__shutdown(h, &st); }));
    EXPECT_EQ(JQT1_STC_SHUTDOWN_NOT_ALLOWED, st);
    rpc__allow_remote_shutdown(1, nullptr, &st);
    ASSERT_EQ(0u, guarded([&] { rrpc__shutdown(h, &st); }));
    EXPECT_EQ(0u, st);
    s.thread.join();
    EXPECT_TRUE(s.done);
    rpc__free_handle(h, &st);
}

TEST(RpcCalls, FaultsAndFaultMode)
{
    rpctest::families();
    Server s;
    s.start();
    JQTC_handle_t *h = s.bind();
    uint32_t st = 0;
    EXPECT_EQ(JQT1_STC_INVALID_BOUND, guarded([&] { echo::fail(h, JQT1_STC_INVALID_BOUND, &st); }));
    rpc__set_fault_mode(1);
    EXPECT_EQ(JQT1_STC_COMM_FAILURE, guarded([&] { echo::fail(h, JQT1_STC_INVALID_BOUND, &st); }));
    rpc__set_fault_mode(0);
    // An over-long string is refused before anything is sent.
    std::string longer(echo::TEXT_SIZE, 'x');
    char out[echo::TEXT_SIZE];
    EXPECT_EQ(JQT1_STC_STRING_TOO_LONG, guarded([&] { echo::echo(h, longer.c_str(), out, &st); }));
    rpc__free_handle(h, &st);
    // Nobody listens on this port: the call fails after its contact time.
    uint16_t quiet = 0;
    int fd = jentest::bound_socket(SOCK_DGRAM, &quiet);
    JQTC_handle_t *d = s.bind(quiet);
    rpc__set_short_timeout(d, 1, &st);
    d->contact = 2;
    EXPECT_EQ(JQT1_STC_COMM_FAILURE, guarded([&] { rrpc__are_you_there(d, &st); }));
    close(fd);
    rpc__free_handle(d, &st);
}

TEST(RpcCalls, AtMostMaxCallsExecuteAtOnce)
{
    rpctest::families();
    Server s;
    s.start(4);
    std::vector<std::thread> t;
    std::atomic<int> ok{0};
    for (int i = 0; i < 6; ++i)
        t.emplace_back([&] {
            JQTC_handle_t *h = s.bind();
            uint32_t st = 0;
            if (guarded([&] { echo::pause(h, 1500, &st); }) == 0)
                ok++;
            rpc__free_handle(h, &st);
        });
    for (auto &x : t)
        x.join();
    EXPECT_EQ(6, ok.load());
    EXPECT_EQ(4u, echo::most_executing());
}

// --- a hand-built peer --------------------------------------------------------------------------

TEST(RpcDispatch, RefusalsFromTheServer)
{
    rpctest::families();
    Server s;
    s.start();
    RawPeer p;
    rpc__if_spec_t unknown = echo::ifspec;
    unknown.id.time_low = 0x4242;
    uint32_t body = 0;
    struct {
        const char *what;
        rpc__pkt_hdr_t h;
        uint32_t reject;   // 0: no answer at all
    } cases[] = {
        {"unknown interface", RawPeer::header(0, p.act, unknown, 0, 1, JQTR_PF_IDEMPOTENT, 4), JQT1_STC_UNK_IF},
        {"unknown interface, broadcast", RawPeer::header(0, p.act, unknown, 0, 2, 0x60, 4), 0},
        {"operation out of range", RawPeer::header(0, p.act, echo::ifspec, 6, 3, JQTR_PF_IDEMPOTENT, 4),
         JQT1_STC_OP_RNG_ERROR},
        {"operation out of range, broadcast", RawPeer::header(0, p.act, echo::ifspec, 9, 4, 0x60, 4), 0},
        {"wrong boot time", RawPeer::header(0, p.act, echo::ifspec, 4, 5, JQTR_PF_IDEMPOTENT, 4),
         JQT1_STC_WRONG_BOOT_TIME},
        {"bad interface hint", RawPeer::header(0, p.act, echo::ifspec, 4, 6, JQTR_PF_IDEMPOTENT, 4), 0},
        {"unknown packet type", RawPeer::header(10, p.act, echo::ifspec, 4, 7, 0, 0), 0},
    };
    cases[4].h.server_boot = JQTS0_BootTime() - 7;
    cases[5].h.ihint = 0x1234;
    for (auto &c : cases) {
        p.send(s.port, c.h, &body, c.h.len);
        p.sync(s.port);
        std::vector<uint8_t> r = p.receive();
        ASSERT_GE(r.size(), 80u) << c.what;
        if (c.reject) {
            EXPECT_EQ(JQTR_PT_REJECT, RawPeer::hdr(r).ptype) << c.what;
            EXPECT_EQ(c.reject, RawPeer::status_of(r)) << c.what;
            r = p.receive();
        }
        EXPECT_EQ(JQTR_PT_NOCALL, RawPeer::hdr(r).ptype) << c.what;
    }
    // Packets that lie about their length or are not packets at all.
    rpc__pkt_hdr_t h = RawPeer::header(0, p.act, echo::ifspec, 4, 8, JQTR_PF_IDEMPOTENT, 900);
    p.send(s.port, h, &body, 4);
    h.rpc_vers = 3;
    p.send(s.port, h, &body, 4);
    p.send(s.port, "short", 5);
    p.sync(s.port);
    EXPECT_EQ(JQTR_PT_NOCALL, RawPeer::hdr(p.receive()).ptype);
}

TEST(RpcDispatch, SequencesRetransmissionsAndAForeignByteOrder)
{
    rpctest::families();
    Server s;
    s.start();
    RawPeer p;
    // A big-endian client: header integers most significant byte first.
    uint32_t ms = __builtin_bswap32(300);
    rpc__pkt_hdr_t h = RawPeer::header(0, p.act, echo::ifspec, 4, 5, JQTR_PF_IDEMPOTENT, 4);
    rpc__pkt_hdr_t be = h;
    be.drep[0] = 0x00;
    JQTR0_ConvertHeader(&be);
    p.send(s.port, be, &ms, 4);
    // Its retransmission while the call executes is answered with working.
    p.send(s.port, be, &ms, 4);
    std::vector<uint8_t> r = p.receive();
    ASSERT_GE(r.size(), 80u);
    EXPECT_EQ(JQTR_PT_WORKING, RawPeer::hdr(r).ptype);
    r = p.receive();
    ASSERT_EQ(84u, r.size());
    const rpc__pkt_hdr_t &reply = RawPeer::hdr(r);
    EXPECT_EQ(JQTR_PT_RESPONSE, reply.ptype);
    EXPECT_EQ(5u, reply.seq);
    EXPECT_EQ(0xFFFEu, reply.ahint);      // the first slot of the table
    EXPECT_EQ(0u, reply.ihint);           // echo was registered first
    EXPECT_EQ(JQTS0_BootTime(), reply.server_boot);
    EXPECT_EQ(0x10, reply.drep[0]);

    // A lower sequence is ignored; a ping above the activity's gets nocall.
    h.seq = 4;
    p.send(s.port, h, &ms, 4);
    rpc__pkt_hdr_t ping = RawPeer::header(JQTR_PT_PING, p.act, echo::ifspec, 4, 9, 0, 0);
    p.send(s.port, ping);
    r = p.receive();
    EXPECT_EQ(JQTR_PT_NOCALL, RawPeer::hdr(r).ptype);
    EXPECT_EQ(9u, RawPeer::hdr(r).seq);
    // A quit of a call that is no longer there is acknowledged.
    rpc__pkt_hdr_t quit = RawPeer::header(JQTR_PT_QUIT, p.act, echo::ifspec, 4, 5, 0, 0);
    p.send(s.port, quit);
    EXPECT_EQ(JQTR_PT_QUACK, RawPeer::hdr(p.receive()).ptype);
}

TEST(RpcDispatch, RequestsAboveTheReassemblyBoundAreRefused)
{
    rpctest::families();
    setenv("JQT_MAXREQUEST", "4000", 1);
    Server s;
    s.start();
    RawPeer p;
    std::vector<uint8_t> body(944, 0);
    for (uint16_t f = 0; f < 5; ++f) {
        rpc__pkt_hdr_t h = RawPeer::header(0, p.act, echo::ifspec, 1, 1,
                                           JQTR_PF_IDEMPOTENT | JQTR_PF_FRAG | JQTR_PF_NOFACK, 944);
        h.fragnum = f;
        p.send(s.port, h, body.data(), body.size());
    }
    std::vector<uint8_t> r = p.receive();
    ASSERT_GE(r.size(), 84u);
    EXPECT_EQ(JQTR_PT_REJECT, RawPeer::hdr(r).ptype);
    EXPECT_EQ(JQT1_STC_IN_ARGS_TOO_BIG, RawPeer::status_of(r));
    // The fragments were let go: a ping finds no call.
    rpc__pkt_hdr_t ping = RawPeer::header(JQTR_PT_PING, p.act, echo::ifspec, 1, 1, 0, 0);
    p.send(s.port, ping);
    EXPECT_EQ(JQTR_PT_NOCALL, RawPeer::hdr(p.receive()).ptype);
}

// --- the marshalling kit ----------------------------------------------------------------------------

TEST(RpcStubKit, AlignmentBoundsAndForeignIntegers)
{
    rpctest::families();
    JQT0_Defaults();
    uint8_t body[64] = {};
    jqt::writer w(body, sizeof body);
    w.u8(1);
    w.u32(0x11223344);   // aligned to 4
    w.u16(0x5566);       // after a wider field: not re-aligned
    w.u8(7);
    w.u16(0x7788);       // after a byte: aligned to 2
    w.string("ab", 8);
    EXPECT_EQ(4u + 4 + 2 + 1 + 1 + 2 + 2 + 3 + 1, w.length());
    uint32_t v;
    memcpy(&v, body + 4, 4);
    EXPECT_EQ(0x11223344u, v);

    jqt::reader r(body, w.length(), JQTR_DREP_LOCAL);
    EXPECT_EQ(1u, r.u8());
    EXPECT_EQ(0x11223344u, r.u32());
    EXPECT_EQ(0x5566u, r.u16());
    EXPECT_EQ(7u, r.u8());
    EXPECT_EQ(0x7788u, r.u16());
    char s[8];
    r.string(s, sizeof s);
    EXPECT_STREQ("ab", s);
    r.end();

    // The other byte order gives the same values.
    uint8_t be[8] = {0x11, 0x22, 0x33, 0x44, 0x00, 0x05, 0x00, 0x02};
    jqt::reader f(be, sizeof be, 0x00);
    EXPECT_EQ(0x11223344u, f.u32());
    EXPECT_EQ(2u, f.count(2));
    auto raised = [](auto &&fn) { return rpctest::guarded(fn); };
    struct {
        const char *what;
        std::function<void()> fn;
        uint32_t status;
    } faults[] = {
        {"truncated", [&] { jqt::reader t(body, 3, 1); t.u32(); }, JQT1_STC_BAD_PKT},
        {"bytes left over", [&] { jqt::reader t(body, 9, 1); t.u8(); t.u32(); t.end(); }, JQT1_STC_BAD_PKT},
        {"count above its bound", [&] { jqt::reader t(be + 4, 4, 0); t.count(1); }, JQT1_STC_INVALID_BOUND},
        {"string longer than its destination", [&] { jqt::reader t(body + 12, 8, 1); t.string(s, 2); },
         JQT1_STC_STRING_TOO_LONG},
        {"string beyond the body", [&] { uint8_t x[3] = {3, 0, 'a'}; jqt::reader t(x, 3, 1); t.string(s, 8); },
         JQT1_STC_BAD_PKT},
        {"string too long to send", [&] { jqt::writer t(body, 64); t.string("abcdefgh", 8); },
         JQT1_STC_STRING_TOO_LONG},
    };
    for (auto &c : faults)
        EXPECT_EQ(c.status, raised(c.fn)) << c.what;
}

} // namespace
