// Lost packets, through a relay that drops chosen packets once: a lost
// reply is sent again from the retained reply when the client pings; a lost
// request fragment is acknowledged up to the gap and sent again; a lost
// reply fragment is asked for again by the client's FACK. Also a peer that
// speaks the protocol by hand: exactly one who-are-you per new activity,
// the acknowledged reply, and a retransmission of a call that is not
// idempotent after its acknowledgement.
#include "rpc_fixture.h"

namespace {

using rpctest::RawPeer;
using rpctest::Relay;
using rpctest::Server;
using rpctest::guarded;

const char *quick = "request:1 ping:1 frag:1";

// Drops the first packet of a direction and type that the test names
// (and, for fragments, the fragment number).
struct drop_once {
    Relay::direction d;
    uint8_t type;
    int frag;   // -1: any
    std::shared_ptr<std::atomic<bool>> done = std::make_shared<std::atomic<bool>>(false);
    bool operator()(Relay::direction dir, const rpc__pkt_hdr_t &h) const
    {
        if (dir != d || h.ptype != type || (frag >= 0 && h.fragnum != frag) || *done)
            return false;
        *done = true;
        return true;
    }
};

TEST(RpcLoss, LostReplyIsSentAgainOnPing)
{
    rpctest::families(quick);
    Server s;
    s.start();
    drop_once rule{Relay::TO_CLIENT, JQTR_PT_RESPONSE, -1};
    Relay r(s.port, rule);
    JQTC_handle_t *h = s.bind(r.port);
    char out[echo::TEXT_SIZE];
    uint32_t st = 0;
    ASSERT_EQ(0u, guarded([&] { echo::echo(h, "again", out, &st); }));
    EXPECT_STREQ("again", out);
    EXPECT_TRUE(*rule.done);
    EXPECT_GE(r.count(Relay::TO_SERVER, JQTR_PT_PING), 1u);
    EXPECT_EQ(2u, r.count(Relay::TO_CLIENT, JQTR_PT_RESPONSE));
    // The server asked who the client is once, through the relay.
    EXPECT_EQ(1u, r.count(Relay::TO_CLIENT, JQTR_PT_REQUEST));
    rpc__free_handle(h, &st);
}

TEST(RpcLoss, LostFragmentsAreSentAgainBothWays)
{
    rpctest::families(quick);
    Server s;
    s.start();
    drop_once request_frag{Relay::TO_SERVER, JQTR_PT_REQUEST, 3};
    drop_once reply_frag{Relay::TO_CLIENT, JQTR_PT_RESPONSE, 5};
    Relay r(s.port, [&](Relay::direction d, const rpc__pkt_hdr_t &h) {
        return request_frag(d, h) || reply_frag(d, h);
    });
    JQTC_handle_t *h = s.bind(r.port);
    uint32_t st = 0;
    std::vector<int32_t> v(5000);
    for (int i = 0; i < 5000; ++i)
        v[i] = i + 1;
    int64_t total = 0;
    uint32_t resent_before = 0;
    JQTC0_Counters(nullptr, &resent_before, nullptr);
    ASSERT_EQ(0u, guarded([&] { echo::sum(h, 5000, v.data(), &total, &st); }));
    EXPECT_EQ(12502500, total);
    EXPECT_TRUE(*request_frag.done);
    uint32_t resent = 0;
    JQTC0_Counters(nullptr, &resent, nullptr);
    EXPECT_GT(resent, resent_before);
    EXPECT_GE(r.count(Relay::TO_CLIENT, JQTR_PT_FACK), 1u);

    std::vector<uint8_t> b(65536);
    uint32_t got = 0;
    ASSERT_EQ(0u, guarded([&] { echo::blob(h, 65536, b.data(), &got, &st); }));
    EXPECT_TRUE(*reply_frag.done);
    ASSERT_EQ(65536u, got);
    for (uint32_t i = 0; i < got; ++i)
        ASSERT_EQ((uint8_t)(i * 7 + 3), b[i]) << i;
    EXPECT_GE(r.count(Relay::TO_SERVER, JQTR_PT_FACK), 1u);
    rpc__free_handle(h, &st);
}

const uuid__t conv_id = {0x333A2276u, 0, 0, 0x0D, {0x00, 0x00, 0x80, 0x9C, 0x00, 0x00, 0x00}};

TEST(RpcLoss, WhoAreYouOncePerActivityAndNoRepeatAfterTheAck)
{
    rpctest::families(quick);
    Server s;
    s.start();
    RawPeer p;
    char body[8] = {0, 0, 0, 0, 0, 0, 0, 0};
    // echo("") : length 0 and the terminator.
    rpc__pkt_hdr_t h = RawPeer::header(0, p.act, echo::ifspec, 0, 1, 0, 4);
    p.send(s.port, h, body, 4);
    int asked = 0;
    uint32_t callback_port = 0;
    std::vector<uint8_t> q = p.receive_from(&callback_port);
    ASSERT_GE(q.size(), 100u);
    rpc__pkt_hdr_t a = RawPeer::hdr(q);
    EXPECT_TRUE(uuid__equal(&a.if_id, &conv_id));
    asked++;
    a.ptype = JQTR_PT_RESPONSE;
    a.len = 8;
    a.flags = 0;
    uint32_t who[2] = {1, 0};
    p.send(callback_port, a, who, sizeof who);
    std::vector<uint8_t> r = p.receive();
    ASSERT_GE(r.size(), 80u);
    EXPECT_EQ(JQTR_PT_RESPONSE, RawPeer::hdr(r).ptype);
    EXPECT_EQ(1u, RawPeer::hdr(r).seq);
    uint16_t ahint = RawPeer::hdr(r).ahint;

    // The next call of the activity is not asked about.
    h.seq = 2;
    h.ahint = ahint;
    p.send(s.port, h, body, 4);
    r = p.receive();
    ASSERT_GE(r.size(), 80u);
    EXPECT_EQ(JQTR_PT_RESPONSE, RawPeer::hdr(r).ptype);
    EXPECT_EQ(2u, RawPeer::hdr(r).seq);
    EXPECT_EQ(1, asked);

    // Acknowledged, the reply is gone; the same call again is a protocol error.
    rpc__pkt_hdr_t ack = RawPeer::header(JQTR_PT_ACK, p.act, echo::ifspec, 0, 2, 0, 0);
    ack.ahint = ahint;
    p.send(s.port, ack);
    p.send(s.port, h, body, 4);
    r = p.receive();
    ASSERT_GE(r.size(), 84u);
    EXPECT_EQ(JQTR_PT_REJECT, RawPeer::hdr(r).ptype);
    EXPECT_EQ(JQT1_STC_PROTO_ERROR, RawPeer::status_of(r));
}

} // namespace

namespace {

// A who-are-you request from another host reaches a waiting client: only
// the host of the server it calls may call back into its call.
TEST(RpcCallbacks, OnlyTheCalledHostMayCallBack)
{
    rpctest::families();
    Server s;
    s.start();
    Relay r(s.port, nullptr);
    // The call stays in progress long enough for both questions to reach
    // the client on a loaded machine; the caller is joined however the
    // test ends.
    std::thread caller([&] {
        JQTC_handle_t *h = s.bind(r.port);
        uint32_t st = 0;
        EXPECT_EQ(0u, guarded([&] { echo::pause(h, 4000, &st); }));
        rpc__free_handle(h, &st);
    });
    struct Joiner {
        std::thread &t;
        ~Joiner() { t.join(); }
    } joiner{caller};
    while (r.count(Relay::TO_SERVER, JQTR_PT_REQUEST) == 0)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    uint16_t client_port;
    {
        std::lock_guard<std::mutex> g(r.m);
        client_port = ntohs(r.client.sin_port);
    }
    // The same question from 127.0.0.2 and from 127.0.0.1 (the server's host).
    RawPeer good;
    RawPeer other;
    close(other.fd);
    other.fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in a = jentest::loopback(0);
    a.sin_addr.s_addr = htonl(0x7F000002);
    ASSERT_EQ(0, bind(other.fd, reinterpret_cast<sockaddr *>(&a), sizeof a));
    uint8_t body[20] = {};
    rpc__if_spec_t conv = echo::ifspec;
    conv.id = conv_id;
    conv.vers = 3;
    rpc__pkt_hdr_t q = RawPeer::header(0, other.act, conv, 0, 1, JQTR_PF_IDEMPOTENT, 20);
    other.send(client_port, q, body, sizeof body);
    q = RawPeer::header(0, good.act, conv, 0, 1, JQTR_PF_IDEMPOTENT, 20);
    good.send(client_port, q, body, sizeof body);
    std::vector<uint8_t> answer = good.receive();
    ASSERT_EQ(88u, answer.size());
    EXPECT_EQ(JQTR_PT_RESPONSE, RawPeer::hdr(answer).ptype);
    uint32_t status;
    memcpy(&status, answer.data() + 84, 4);
    EXPECT_EQ(JQT1_STC_NOT_IN_CALL, status);   // that activity makes no call here
    EXPECT_TRUE(other.receive(0).empty());
}

} // namespace

namespace {

// A server that knows no call answers the end of every blast of a large
// request with nocall (and then refuses it): each nocall before any FACK
// halves the handle's fragments per blast, 9 -> 4 -> 2 -> 1.
TEST(RpcLoss, NocallHalvesTheBlast)
{
    rpctest::families(quick);
    RawPeer server;
    std::vector<int> first_blast;   // fragments up to the first blast end, per call
    std::thread t([&] {
        int answered = 0, in_blast = 0;
        bool first = true;
        for (int calls = 0; calls < 2;) {
            uint32_t port = 0;
            std::vector<uint8_t> b = server.receive_from(&port);
            if (b.size() < 80)
                return;
            rpc__pkt_hdr_t h = RawPeer::hdr(b);
            if (h.ptype != JQTR_PT_REQUEST)
                continue;
            in_blast++;
            if ((h.flags & JQTR_PF_NOFACK) && !(h.flags & JQTR_PF_LASTFRAG))
                continue;
            if (first) {
                first_blast.push_back(in_blast);
                first = false;
            }
            in_blast = 0;
            int limit = calls == 0 ? 2 : 1;
            h.flags = 0;
            h.fragnum = 0;
            if (answered++ < limit) {
                h.ptype = JQTR_PT_NOCALL;
                h.len = 0;
                server.send(port, h);
            } else {
                h.ptype = JQTR_PT_REJECT;
                h.len = 4;
                uint32_t st = JQT1_STC_UNK_IF;
                server.send(port, h, &st, 4);
                answered = 0;
                first = true;
                calls++;
            }
        }
    });
    Server none;
    JQTC_handle_t *h = none.bind(server.port);
    std::vector<int32_t> v(5000, 1);
    int64_t total = 0;
    uint32_t st = 0;
    EXPECT_EQ(JQT1_STC_UNK_IF, guarded([&] { echo::sum(h, 5000, v.data(), &total, &st); }));
    EXPECT_EQ(2u, h->per_blast);
    EXPECT_EQ(JQT1_STC_UNK_IF, guarded([&] { echo::sum(h, 5000, v.data(), &total, &st); }));
    EXPECT_EQ(1u, h->per_blast);
    t.join();
    ASSERT_EQ(2u, first_blast.size());
    EXPECT_EQ(9, first_blast[0]);
    EXPECT_EQ(2, first_blast[1]);
    rpc__free_handle(h, &st);
}

} // namespace
