// Ageing of activities with the runtime's clock moved on by the test: a
// client that stopped in the middle of its fragments no longer stops the
// ageing of those behind it (its fragments are let go after 120 s), a
// retained reply is dropped after 60 s, and a call queued for 300 s behind
// a call that still executes is refused with a communications failure.
#include "rpc_fixture.h"

namespace {

using rpctest::RawPeer;
using rpctest::Server;

void advance(uint32_t seconds) { rpctest::clock_offset() += seconds; }

rpc__pkt_hdr_t pause_request(const RawPeer &p, uint32_t seq) { return RawPeer::header(0, p.act, echo::ifspec, 4, seq, JQTR_PF_IDEMPOTENT, 4); }

TEST(RpcAgeing, AStalledFragmentCollectionDoesNotStopTheAgeing)
{
    rpctest::families();
    JQT0_SetClock(rpctest::test_clock);
    Server s;
    s.start();
    RawPeer a, b, c;
    // a: the first of several fragments, then nothing.
    std::vector<uint8_t> part(944, 0);
    rpc__pkt_hdr_t f = RawPeer::header(0, a.act, echo::ifspec, 1, 1, JQTR_PF_FRAG | JQTR_PF_NOFACK, 944);
    a.send(s.port, f, part.data(), part.size());
    // b: a reply of three fragments, retained until acknowledged.
    uint32_t size = 2000;
    rpc__pkt_hdr_t q = RawPeer::header(0, b.act, echo::ifspec, 2, 1, JQTR_PF_IDEMPOTENT | JQTR_PF_BLAST, 4);
    b.send(s.port, q, &size, 4);
    for (int i = 0; i < 3; ++i)
        ASSERT_EQ(JQTR_PT_RESPONSE, RawPeer::hdr(b.receive()).ptype);

    advance(200);
    // c's call runs an ageing pass on the listener.
    uint32_t ms = 0;
    c.send(s.port, pause_request(c, 1), &ms, 4);
    ASSERT_EQ(JQTR_PT_RESPONSE, RawPeer::hdr(c.receive()).ptype);

    // b's reply is gone (a ping finds no call), and so are a's fragments.
    rpc__pkt_hdr_t ping = RawPeer::header(JQTR_PT_PING, b.act, echo::ifspec, 2, 1, 0, 0);
    b.send(s.port, ping);
    EXPECT_EQ(JQTR_PT_NOCALL, RawPeer::hdr(b.receive()).ptype);
    ping = RawPeer::header(JQTR_PT_PING, a.act, echo::ifspec, 1, 1, 0, 0);
    a.send(s.port, ping);
    EXPECT_EQ(JQTR_PT_NOCALL, RawPeer::hdr(a.receive()).ptype);
    s.stop();
    JQT0_SetClock(nullptr);
}

TEST(RpcAgeing, AQueuedCallIsRefusedAfterFiveMinutes)
{
    rpctest::families();
    JQT0_SetClock(rpctest::test_clock);
    Server s;
    s.start(1);   // the listening thread is the only call executor
    RawPeer d, e, f;
    uint32_t long_ms = 3000, none = 0;
    d.send(s.port, pause_request(d, 1), &long_ms, 4);
    // d executes (a ping says working), e waits in the queue.
    rpc__pkt_hdr_t ping = RawPeer::header(JQTR_PT_PING, d.act, echo::ifspec, 4, 1, 0, 0);
    std::vector<uint8_t> r;
    d.send(s.port, ping);
    ASSERT_EQ(JQTR_PT_WORKING, RawPeer::hdr(d.receive()).ptype);
    e.send(s.port, pause_request(e, 1), &none, 4);
    ping = RawPeer::header(JQTR_PT_PING, e.act, echo::ifspec, 4, 1, 0, 0);
    e.send(s.port, ping);
    ASSERT_EQ(JQTR_PT_WORKING, RawPeer::hdr(e.receive()).ptype);

    advance(400);
    f.send(s.port, pause_request(f, 1), &none, 4);
    r = e.receive();
    ASSERT_GE(r.size(), 84u);
    EXPECT_EQ(JQTR_PT_REJECT, RawPeer::hdr(r).ptype);
    EXPECT_EQ(JQT1_STC_COMM_FAILURE, RawPeer::status_of(r));
    // d and f still get their replies.
    EXPECT_EQ(JQTR_PT_RESPONSE, RawPeer::hdr(d.receive()).ptype);
    EXPECT_EQ(JQTR_PT_RESPONSE, RawPeer::hdr(f.receive()).ptype);
    s.stop();
    JQT0_SetClock(nullptr);
}

} // namespace
