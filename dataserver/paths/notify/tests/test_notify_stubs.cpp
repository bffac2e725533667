// The notify client stubs against a test notify server registered on the
// RPC runtime in this process: the request bodies byte by byte, the bound
// error of version 130 data, and a reply from a big-endian requester built
// by hand.
#include "jmbpanfy.h"
#include "jmbqzdsip.h"
#include "jqtstub.h"
#include "rpc_fixture.h"

#include <array>
#include <condition_variable>

using namespace jmbnotify;

namespace {

// What the test notify server received, and the status it answers.
struct Received {
    std::mutex m;
    std::condition_variable cv;
    std::vector<std::vector<uint8_t>> bodies;
    std::vector<uint32_t> versions;
    std::atomic<uint32_t> answer{0};
};
Received received;

template <uint32_t Version>
void s_notify(void *handle, rpc__pkt_hdr_t *request, uint32_t length, rpc__pkt_hdr_t *offered, uint32_t capacity,
              uint32_t, const void *, rpc__pkt_hdr_t **reply, uint32_t *reply_length, uint8_t *must_free,
              uint32_t *status)
{
    uint16_t offset;
    memcpy(&offset, handle, 2);
    const uint8_t *body = reinterpret_cast<uint8_t *>(request) + offset;
    {
        std::lock_guard<std::mutex> g(received.m);
        received.bodies.emplace_back(body, body + length);
        received.versions.push_back(Version);
    }
    received.cv.notify_all();
    jqt::writer w = jqt::server_reply(offered, capacity, 4, reply, must_free);
    w.u32(received.answer);
    *reply_length = w.length();
    *status = 0;
}
const rpc__server_stub_t stubs90[] = {s_notify<90>};
const rpc__server_stub_t stubs121[] = {s_notify<121>};
const rpc__server_stub_t stubs130[] = {s_notify<130>};

uint32_t u32_at(const std::vector<uint8_t> &b, size_t at)
{
    uint32_t v;
    memcpy(&v, b.data() + at, 4);
    return v;
}
uint16_t u16_at(const std::vector<uint8_t> &b, size_t at)
{
    uint16_t v;
    memcpy(&v, b.data() + at, 2);
    return v;
}
size_t align4(size_t n) { return (n + 3) & ~size_t(3); }

void fill_fields(uint8_t (&field)[4][16])
{
    for (int f = 0; f < 4; ++f)
        for (int i = 0; i < 16; ++i)
            field[f][i] = (uint8_t)(f * 16 + i + 1);
}

class NotifyStubs : public ::testing::Test {
protected:
    uint32_t port = 0;
    std::thread listener;
    JQTC_handle_t *h = nullptr;

    void SetUp() override
    {
        rpctest::families();
        uint32_t st = 0;
        rpc__register(&NotifyV90_ifspec, stubs90, &st);
        ASSERT_EQ(0u, st);
        rpc__register(&NotifyV121_ifspec, stubs121, &st);
        ASSERT_EQ(0u, st);
        rpc__register(&NotifyV130_ifspec, stubs130, &st);
        ASSERT_EQ(0u, st);
        socket__addr_t addr;
        uint32_t len = sizeof addr;
        rpc__use_family(JEN1_PROTSEQ_IPUDP, &addr, &len, &st);
        ASSERT_EQ(0u, st);
        port = socket__inq_port(&addr, len, &st);
        listener = std::thread([] {
            uint32_t s = 0;
            rpc__listen(4, &s);
        });
        h = bind_to(port);
    }
    void TearDown() override
    {
        uint32_t st;
        if (h)
            rpc__free_handle(h, &st);
        if (listener.joinable()) {
            rpc__shutdown(&st);
            listener.join();
        }
    }
    static JQTC_handle_t *bind_to(uint32_t to)
    {
        uint32_t st = 0;
        socket__addr_t a;
        uint32_t len = sizeof a;
        socket__from_name(JEN1_PROTSEQ_IPUDP, "127.0.0.1", 9, to, &a, &len, &st);
        EXPECT_EQ(0u, st);
        JQTC_handle_t *b = rpc__bind(nullptr, &a, len, &st);
        EXPECT_EQ(0u, st);
        return b;
    }
    std::vector<uint8_t> last_body(uint32_t *version = nullptr)
    {
        std::lock_guard<std::mutex> g(received.m);
        if (received.bodies.empty())
            return {};
        if (version)
            *version = received.versions.back();
        return received.bodies.back();
    }
};

TEST_F(NotifyStubs, Version121WithA32CharacterTextPutsTheStatusAtOffset124)
{
    NotifyRecord121 r{};
    r.alias = 0x01020304;
    r.check = 0x0506;
    memcpy(r.eye, "VRQ1", 4);
    r.method = 3;
    fill_fields(r.field);
    std::string text(32, 'x');
    r.length = 32;
    r.text = text.c_str();
    received.answer = 7;
    uint32_t rc = rpctest::guarded([&] { EXPECT_EQ(7u, NotifyRequestorV121(h, &r, 0xA1B2C3D4u)); });
    ASSERT_EQ(0u, rc);
    uint32_t version = 0;
    std::vector<uint8_t> b = last_body(&version);
    EXPECT_EQ(121u, version);
    ASSERT_EQ(128u, b.size());
    EXPECT_EQ(33u, u16_at(b, 0));
    EXPECT_EQ(0x01020304u, u32_at(b, 4));
    EXPECT_EQ(0x0506u, u16_at(b, 8));
    EXPECT_EQ(0, memcmp(b.data() + 10, "VRQ1", 4));
    EXPECT_EQ(3u, u32_at(b, 16));
    for (int f = 0; f < 4; ++f)
        EXPECT_EQ(0, memcmp(b.data() + 20 + 16 * f, r.field[f], 16)) << f;
    EXPECT_EQ(32u, u32_at(b, 84));
    EXPECT_EQ(33u, u16_at(b, 88));
    EXPECT_EQ(text, std::string(reinterpret_cast<char *>(b.data()) + 90, 32));
    EXPECT_EQ(0, b[122]);
    EXPECT_EQ(0xA1B2C3D4u, u32_at(b, 124));
}

TEST_F(NotifyStubs, Version90BodiesByTextLength)
{
    // 0 characters: L = 0 and counts of 1 with the single NUL; 900
    // characters need a packet of the runtime (80 + 989 > 1,024).
    for (uint32_t length : {0u, 1u, 2u, 5u, 900u}) {
        SCOPED_TRACE(length);
        NotifyRecord90 r{};
        r.method = 10;
        fill_fields(r.field);
        std::string text(length, 'a');
        r.length = length;
        r.text = text.c_str();
        received.answer = length;
        ASSERT_EQ(0u, rpctest::guarded([&] { EXPECT_EQ(length, NotifyRequestorV90(h, &r, 0x55u)); }));
        std::vector<uint8_t> b = last_body();
        size_t status_at = align4(78 + length + 1);
        ASSERT_EQ(status_at + 4, b.size());
        EXPECT_EQ(length + 1, u16_at(b, 0));
        EXPECT_EQ(10u, u32_at(b, 4));
        EXPECT_EQ(0, memcmp(b.data() + 8, r.field, 64));
        EXPECT_EQ(length, u32_at(b, 72));
        EXPECT_EQ(length + 1, u16_at(b, 76));
        EXPECT_EQ(text, std::string(reinterpret_cast<char *>(b.data()) + 78, length));
        EXPECT_EQ(0, b[78 + length]);
        EXPECT_EQ(0x55u, u32_at(b, status_at));
    }
}

TEST_F(NotifyStubs, Version130CarriesRowsetWordsAndTheNotifyData)
{
    NotifyRecord121 r{};
    r.alias = 9;
    r.check = 2;
    memcpy(r.eye, "VRQ1", 4);
    r.method = 4;
    r.length = 3;
    r.text = "abc";
    RowsetInfo rs{{11, 12, 13, 14, 15}, 16};
    const char data[] = {'r', 'o', 'w', 's', '!'};
    NotifyDataBlock d{9, 5, 40, data};
    ASSERT_EQ(0u, rpctest::guarded([&] { NotifyRequestorV130(h, &r, 0, &rs, &d); }));
    uint32_t version = 0;
    std::vector<uint8_t> b = last_body(&version);
    EXPECT_EQ(130u, version);
    size_t status_at = align4(90 + 4);
    EXPECT_EQ(0u, u32_at(b, status_at));
    for (uint32_t i = 0; i < 6; ++i)
        EXPECT_EQ(11 + i, u32_at(b, status_at + 4 + 4 * i)) << i;
    size_t m_at = status_at + 28;
    EXPECT_EQ(41u, u16_at(b, m_at));
    size_t word_at = align4(m_at + 2);
    EXPECT_EQ(9u, u32_at(b, word_at));
    EXPECT_EQ(5u, u32_at(b, word_at + 4));
    EXPECT_EQ(40u, u32_at(b, word_at + 8));
    EXPECT_EQ(6u, u16_at(b, word_at + 12));
    EXPECT_EQ(0, memcmp(b.data() + word_at + 14, data, 5));
    EXPECT_EQ(0, b[word_at + 19]);
    EXPECT_EQ(word_at + 20, b.size());   // nothing follows
}

TEST_F(NotifyStubs, Version130DataLongerThanItsMaximumRaisesTheBoundErrorAndSendsNothing)
{
    NotifyRecord121 r{};
    r.length = 0;
    r.text = "";
    RowsetInfo rs{};
    const char data[8] = {};
    NotifyDataBlock d{0, 8, 7, data};
    size_t before = 0;
    {
        std::lock_guard<std::mutex> g(received.m);
        before = received.bodies.size();
    }
    EXPECT_EQ(uint32_t(JQT1_STC_INVALID_BOUND), rpctest::guarded([&] { NotifyRequestorV130(h, &r, 0, &rs, &d); }));
    std::lock_guard<std::mutex> g(received.m);
    EXPECT_EQ(before, received.bodies.size());
}

// A requester whose integers are big-endian answers 0x00000102: the stub
// reads 258 whatever this host's order.
TEST_F(NotifyStubs, ABigEndianReplyIsReadInTheRequestersByteOrder)
{
    rpctest::RawPeer peer;
    JQTC_handle_t *to_peer = bind_to(peer.port);
    NotifyRecord121 r{};
    r.length = 0;
    r.text = "";
    std::atomic<uint32_t> got{0}, raised{1};
    std::thread caller([&] { raised = rpctest::guarded([&] { got = NotifyRequestorV121(to_peer, &r, 0); }); });
    uint32_t from = 0;
    std::vector<uint8_t> req = peer.receive_from(&from);
    ASSERT_GE(req.size(), 80u);
    rpc__pkt_hdr_t h;
    memcpy(&h, req.data(), sizeof h);
    auto be_uuid = [](uuid__t &u) {
        u.time_high = htonl(u.time_high);
        u.time_low = htons(u.time_low);
        u.reserved = htons(u.reserved);
    };
    h.ptype = JQTR_PT_RESPONSE;
    h.flags = 0;
    h.drep[0] = 0x00;   // big-endian integers, ASCII
    be_uuid(h.object);
    be_uuid(h.if_id);
    be_uuid(h.actuid);
    h.server_boot = htonl(1);
    h.if_vers = htonl(h.if_vers);
    h.seq = htonl(h.seq);
    h.opnum = htons(h.opnum);
    h.ihint = 0xFFFF;
    h.ahint = 0xFFFF;
    h.len = htons(4);
    h.fragnum = 0;
    const uint8_t body[4] = {0x00, 0x00, 0x01, 0x02};
    peer.send(from, h, body, sizeof body);
    caller.join();
    uint32_t st;
    rpc__free_handle(to_peer, &st);
    EXPECT_EQ(0u, raised.load());
    EXPECT_EQ(258u, got.load());
}

TEST_F(NotifyStubs, ThePathManagerBindsToANotifyAddressPingsAndNotifiesThroughTheStubs)
{
    const vpa1::NotifyClient *c = PathManagerClient();
    std::string text = "ip:#127.0.0.1[" + std::to_string(port) + "]";
    JMB_AddressRecord rec{(uint32_t)text.size(), {}};
    memcpy(rec.text, text.data(), text.size());
    void *binding = nullptr;
    ASSERT_EQ(0u, c->bind(&rec, &binding));
    EXPECT_EQ(0u, QZDSIP_Ping(binding));
    vpa1::NotifyRecord121 r{};
    r.alias = 77;
    r.method = 3;
    r.length = 2;
    r.text = "ok";
    received.answer = 0x102;
    ASSERT_EQ(0u, rpctest::guarded([&] { EXPECT_EQ(0x102u, c->v121(binding, &r, 1)); }));
    EXPECT_EQ(77u, u32_at(last_body(), 4));
    c->free(binding);

    // Addresses that name no endpoint bind nothing.
    for (const char *bad : {"127.0.0.1", "ip:#127.0.0.1[]", "ip:#127.0.0.1[70000]", "ip:#127.0.0.1[12a]",
                            "ip:#127.0.0.1]1[", "nofamily:#1.2.3.4[1918]"}) {
        JMB_AddressRecord b{(uint32_t)strlen(bad), {}};
        memcpy(b.text, bad, strlen(bad));
        void *none = nullptr;
        EXPECT_EQ(1u, QZDSIP_BindServer(&b, &none)) << bad;
        EXPECT_EQ(nullptr, none) << bad;
    }
}

} // namespace
