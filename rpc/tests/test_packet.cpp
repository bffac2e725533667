// The datagram packet layer: checks of received packets (never reading
// beyond the received length), conversion of a big-endian header, the
// status body, fragment insertion in every order with duplicates and
// reassembly, cutting a body into fragments, the FACK judgement with blast
// halving, sending on a real loopback circuit with its counters, the
// header dump and the per-thread trace texts.
#include "jqt0.h"
#include "testenv.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

// A packet of exactly `size` bytes on the heap, so that any read beyond it
// is a sanitizer report.
struct packet {
    explicit packet(size_t size) : bytes(new uint8_t[size]()), size(size) {}
    rpc__pkt_hdr_t *hdr() { return reinterpret_cast<rpc__pkt_hdr_t *>(bytes.get()); }
    std::unique_ptr<uint8_t[]> bytes;
    size_t size;
};

void local_header(rpc__pkt_hdr_t *h, uint8_t type, uint16_t len)
{
    h->rpc_vers = 4;
    h->ptype = type;
    h->drep[0] = 0x10;
    h->len = len;
    h->ihint = h->ahint = 0xFFFF;
}

TEST(RpcInbound, ChecksInOrderAndTheLengthBound)
{
    const struct {
        const char *what;
        uint8_t version, type;
        uint16_t len;
        size_t received;
        uint32_t status;
    } rows[] = {
        {"exact length", 4, 0, 20, 100, 0},
        {"one byte short", 4, 0, 20, 99, JQT1_STC_BADPACKETLENGTH},
        {"header only", 4, 7, 0, 80, 0},
        {"shorter than a header", 4, 0, 0, 79, JQT1_STC_BADPACKETLENGTH},
        {"version 3", 3, 0, 0, 80, JQT1_STC_BADPACKETVERSION},
        {"version before type", 5, 11, 0, 80, JQT1_STC_BADPACKETVERSION},
        {"type 10", 4, 10, 0, 80, 0},
        {"type 11", 4, 11, 0, 80, JQT1_STC_BADPACKETTYPE},
        {"longest body", 4, 2, 0xFFFF, 0xFFFF + 80, 0},
    };
    JQTR_counters_t before, after;
    for (const auto &r : rows) {
        packet p(r.received < 80 ? 80 : r.received);
        local_header(p.hdr(), r.type, r.len);
        p.hdr()->rpc_vers = r.version;
        JQTR0_Counters(&before);
        void *auth = &p;
        EXPECT_EQ(r.status, JQTR0_InboundPacket(nullptr, p.hdr(), (uint32_t)r.received, &auth)) << r.what;
        EXPECT_EQ(nullptr, auth) << r.what;
        JQTR0_Counters(&after);
        EXPECT_EQ(before.received + (r.status == 0 ? 1 : 0), after.received) << r.what;
    }
}

TEST(RpcInbound, BigEndianHeaderReadsCorrectlyAndKeepsUuidTailsAndBody)
{
    const uint8_t wire[] = {
        4, 0, 0x80, 0, 0x00, 0x00, 0, 0,                                   // int rep 0: big-endian
        0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0, 0, 1, 2, 3, 4, 5, 6, 7, 8,  // object
        0xA1, 0xA2, 0xA3, 0xA4, 0xB1, 0xB2, 0, 0, 9, 9, 9, 9, 9, 9, 9, 9,  // interface
        0xC1, 0xC2, 0xC3, 0xC4, 0xD1, 0xD2, 0, 0, 7, 6, 5, 4, 3, 2, 1, 0,  // activity
        0x12, 0x34, 0x56, 0x78,                                            // boot time
        0x00, 0x00, 0x00, 0x03,                                            // interface version
        0x00, 0x01, 0x02, 0x03,                                            // sequence
        0x00, 0x05, 0xFF, 0xFF, 0xFF, 0xFE, 0x00, 0x04, 0x00, 0x02,        // op, ihint, ahint, len, frag
        0, 0,
        0xDE, 0xAD, 0xBE, 0xEF,                                            // body
    };
    static_assert(sizeof wire == 84);
    packet p(sizeof wire);
    memcpy(p.bytes.get(), wire, sizeof wire);
    ASSERT_EQ(0u, JQTR0_InboundPacket(nullptr, p.hdr(), sizeof wire, nullptr));
    const rpc__pkt_hdr_t *h = p.hdr();
    EXPECT_EQ(0x12345678u, h->server_boot);
    EXPECT_EQ(3u, h->if_vers);
    EXPECT_EQ(0x00010203u, h->seq);
    EXPECT_EQ(5, h->opnum);
    EXPECT_EQ(0xFFFF, h->ihint);
    EXPECT_EQ(0xFFFE, h->ahint);
    EXPECT_EQ(4, h->len);
    EXPECT_EQ(2, h->fragnum);
    EXPECT_EQ(0x11223344u, h->object.time_high);
    EXPECT_EQ(0x5566, h->object.time_low);
    EXPECT_EQ(0xC1C2C3C4u, h->actuid.time_high);
    EXPECT_EQ(0xB1B2, h->if_id.time_low);
    for (size_t off : {8u, 24u, 40u})
        EXPECT_EQ(0, memcmp(p.bytes.get() + off + 6, wire + off + 6, 10)) << off;
    EXPECT_EQ(0, memcmp(p.bytes.get(), wire, 8));              // representation still the sender's
    EXPECT_EQ(0, memcmp(p.bytes.get() + 78, wire + 78, 6));    // trailer bytes and body untouched

    uint32_t status = 0;
    memcpy(p.bytes.get() + 80, "\x1c\x01\x00\x01", 4);
    JQTR0_GetPacketStatus(h, &status);
    EXPECT_EQ(JQT1_STC_COMM_FAILURE, status);
    // A big-endian length too long for what arrived.
    packet q(sizeof wire);
    memcpy(q.bytes.get(), wire, sizeof wire);
    q.bytes[75] = 5;
    EXPECT_EQ(JQT1_STC_BADPACKETLENGTH, JQTR0_InboundPacket(nullptr, q.hdr(), sizeof wire, nullptr));
}

TEST(RpcInbound, CounterLosesNoIncrementUnderConcurrentReceivers)
{
    JQTR_counters_t before, after;
    JQTR0_Counters(&before);
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([] {
            packet p(80);
            for (int i = 0; i < 5000; ++i) {
                local_header(p.hdr(), JQTR_PT_PING, 0);
                JQTR0_InboundPacket(nullptr, p.hdr(), 80, nullptr);
            }
        });
    for (auto &t : threads)
        t.join();
    JQTR0_Counters(&after);
    EXPECT_EQ(before.received + 20000, after.received);
}

TEST(RpcPacket, StatusBodyAndNames)
{
    packet p(84);
    local_header(p.hdr(), JQTR_PT_REJECT, 4);
    JQTR0_SetPacketStatus(p.hdr(), JQT1_STC_UNK_IF);
    EXPECT_EQ(0, memcmp(p.bytes.get() + 80, "\x03\x00\x01\x1c", 4));
    uint32_t st = 0;
    JQTR0_GetPacketStatus(p.hdr(), &st);
    EXPECT_EQ(JQT1_STC_UNK_IF, st);
    const char *names[] = {"request", "ping", "response", "fault", "working", "nocall",
                           "reject",  "ack",  "quit",     "fack",  "quack",  "unknown"};
    for (uint32_t t = 0; t < 12; ++t)
        EXPECT_STREQ(names[t], JQTR0_PacketName(t));
    EXPECT_STREQ("unknown", JQTR0_PacketName(255));
}

// --- fragments -------------------------------------------------------------------------------------------

class RpcFragments : public testing::Test {
protected:
    void SetUp() override { ASSERT_EQ(0u, JEN1_NewPool(&pool_, 1024, 0, 0)); }
    void TearDown() override
    {
        for (JEN1_buffer_t *b : held_)
            JEN1_FreeBuffer(b);
        JEN1_DeletePool(pool_);
    }
    // A received fragment: body bytes are the fragment number repeated.
    JEN1_buffer_t *fragment(uint16_t number, uint16_t len, bool last)
    {
        JEN1_buffer_t *b = nullptr;
        EXPECT_EQ(0u, JEN1_GetBuffer(&b, pool_, 80u + len));
        rpc__pkt_hdr_t *h = reinterpret_cast<rpc__pkt_hdr_t *>(b->data);
        memset(h, 0, 80);
        local_header(h, JQTR_PT_REQUEST, len);
        h->fragnum = number;
        h->flags = JQTR_PF_FRAG | (last ? JQTR_PF_LASTFRAG : 0);
        h->seq = 77;
        memset(b->data + 80, 'a' + number, len);
        held_.push_back(b);
        return b;
    }
    JEN1_pool_t *pool_ = nullptr;
    std::vector<JEN1_buffer_t *> held_;
};

TEST_F(RpcFragments, EveryArrivalOrderCompletesOnlyWithTheLastGapAndReassemblesInOrder)
{
    struct arrival {
        uint16_t number;
        bool complete, duplicate;
    };
    const struct {
        const char *what;
        std::vector<arrival> steps;
    } orders[] = {
        {"2 0 1", {{2, false, false}, {0, false, false}, {1, true, false}}},
        {"0 1 2", {{0, false, false}, {1, false, false}, {2, true, false}}},
        {"2 1 0", {{2, false, false}, {1, false, false}, {0, true, false}}},
        {"1 2 0", {{1, false, false}, {2, false, false}, {0, true, false}}},
        {"0 0 2 2 1", {{0, false, false}, {0, false, true}, {2, false, false}, {2, false, true}, {1, true, false}}},
        {"1 0 1 2", {{1, false, false}, {0, false, false}, {1, false, true}, {2, true, false}}},
    };
    const uint16_t lens[3] = {100, 100, 37};
    for (const auto &o : orders) {
        JQTR_fraglist_t list = JQTR_FRAGLIST_INIT;
        JQTR_counters_t before, after;
        JQTR0_Counters(&before);
        uint32_t duplicates = 0;
        for (const arrival &a : o.steps) {
            int complete = -1, duplicate = -1;
            JQTR0_InsertFrag(&list, fragment(a.number, lens[a.number], a.number == 2), &complete, &duplicate);
            EXPECT_EQ(a.complete, complete != 0) << o.what << " at " << a.number;
            EXPECT_EQ(a.duplicate, duplicate != 0) << o.what << " at " << a.number;
            duplicates += a.duplicate;
        }
        JQTR0_Counters(&after);
        EXPECT_EQ(before.duplicates + duplicates, after.duplicates) << o.what;
        EXPECT_EQ(237u, list.total) << o.what;
        EXPECT_EQ(2, list.contiguous) << o.what;
        EXPECT_EQ(2, list.final) << o.what;
        packet whole(80 + list.total);
        JQTR0_ReassembleFragList(&list, whole.hdr());
        EXPECT_EQ(nullptr, list.first);
        EXPECT_EQ(0, whole.hdr()->len);
        EXPECT_EQ(77u, whole.hdr()->seq);
        std::string body(reinterpret_cast<char *>(whole.bytes.get()) + 80, 237);
        EXPECT_EQ(std::string(100, 'a') + std::string(100, 'b') + std::string(37, 'c'), body) << o.what;
    }
}

TEST_F(RpcFragments, SingleLastFragmentZeroCompletesAtOnceAndAGapKeepsContiguous)
{
    JQTR_fraglist_t list = JQTR_FRAGLIST_INIT;
    int complete = 0, duplicate = 0;
    JQTR0_InsertFrag(&list, fragment(0, 10, true), &complete, &duplicate);
    EXPECT_TRUE(complete);
    JQTR0_FreeFragList(&list);
    EXPECT_EQ(nullptr, list.first);

    JQTR_fraglist_t gap = JQTR_FRAGLIST_INIT;
    for (uint16_t n : {0, 1, 3, 4})
        JQTR0_InsertFrag(&gap, fragment(n, 10, n == 4), &complete, &duplicate);
    EXPECT_FALSE(complete);
    EXPECT_EQ(1, gap.contiguous);
    JQTR0_InsertFrag(&gap, fragment(2, 10, false), &complete, &duplicate);
    EXPECT_TRUE(complete);
    EXPECT_EQ(4, gap.contiguous);
    JQTR0_FreeFragList(&gap);
}

TEST(RpcFillFrag, Boundaries)
{
    const uint32_t size = 944;
    const struct {
        uint32_t whole, number;
        bool last;
        uint16_t len;
    } rows[] = {
        {3 * size, 0, false, 944}, {3 * size, 1, false, 944}, {3 * size, 2, true, 944},
        {3 * size + 1, 2, false, 944}, {3 * size + 1, 3, true, 1}, {10, 0, true, 10}, {0, 0, true, 0},
    };
    for (const auto &r : rows) {
        packet whole(80 + r.whole);
        local_header(whole.hdr(), JQTR_PT_RESPONSE, 0);
        whole.hdr()->flags = JQTR_PF_IDEMPOTENT;
        for (uint32_t i = 0; i < r.whole; ++i)
            whole.bytes[80 + i] = (uint8_t)(i / size);
        packet frag(80 + size);
        int last = JQTR0_FillFrag(whole.hdr(), r.whole, r.number, size, frag.hdr());
        EXPECT_EQ(r.last, last != 0) << r.whole << "/" << r.number;
        EXPECT_EQ(r.len, frag.hdr()->len) << r.whole << "/" << r.number;
        EXPECT_EQ(r.number, frag.hdr()->fragnum);
        EXPECT_EQ(JQTR_PF_IDEMPOTENT | JQTR_PF_FRAG | (r.last ? JQTR_PF_LASTFRAG : 0), frag.hdr()->flags);
        if (r.len) {
            EXPECT_EQ(r.number, frag.bytes[80]) << r.whole << "/" << r.number;
        }
    }
}

TEST(RpcFack, JudgementAndBlastHalving)
{
    // Each step: acknowledged, current -> ignored, packets per blast afterwards.
    const struct {
        uint32_t ack, current;
        bool ignored;
        uint16_t per_blast;
    } steps[] = {
        {0xFFFF, 0, false, 8},    // nothing received at all: bad, counted
        {0xFFFF, 4, true, 8},     // an old FACK for nothing
        {1, 4, true, 8},          // older than what is known
        {11, 4, false, 8},        // the whole blast 4..11 arrived: good
        {5, 4, false, 4},         // second bad verdict within 16: halved
    };
    JQTR_blast_t blast = {8, 0, 0};
    for (size_t i = 0; i < 5; ++i) {
        const auto &s = steps[i];
        EXPECT_EQ(s.ignored, JQTR0_ProcessFACK(&blast, s.ack, s.current) != 0) << i;
        EXPECT_EQ(s.per_blast, blast.per_blast) << i;
    }
    EXPECT_EQ(0, blast.bad);
    EXPECT_EQ(0, blast.history);

    // Bad verdicts 16 FACKs apart never add up to two.
    JQTR_blast_t spaced = {8, 0, 0};
    JQTR0_ProcessFACK(&spaced, 0xFFFF, 0);
    for (int i = 0; i < 15; ++i)
        JQTR0_ProcessFACK(&spaced, 7, 0);
    EXPECT_EQ(1, spaced.bad);
    JQTR0_ProcessFACK(&spaced, 7, 0);   // the old bad verdict leaves the history
    EXPECT_EQ(0, spaced.bad);
    JQTR0_ProcessFACK(&spaced, 0xFFFF, 0);
    EXPECT_EQ(8, spaced.per_blast);

    JQTR_blast_t one = {1, 0, 0};
    JQTR0_ProcessFACK(&one, 0xFFFF, 0);
    JQTR0_ProcessFACK(&one, 0xFFFF, 0);
    EXPECT_EQ(1, one.per_blast);
}

// --- sending ---------------------------------------------------------------------------------------

TEST(RpcSend, LocalRepresentationLengthAndCounter)
{
    setenv("JVO_RAS1_LOG", "./send.log", 1);
    setenv("JQT_DEBUG", "yes", 1);   // OUTPUT without DETAIL: one line per packet
    int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(fd, 0);
    sockaddr_in a = {};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(0, bind(fd, reinterpret_cast<sockaddr *>(&a), sizeof a));
    socklen_t al = sizeof a;
    getsockname(fd, reinterpret_cast<sockaddr *>(&a), &al);
    timeval tv = {10, 0};
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);

    socket__addr_t peer;
    uint32_t plen = sizeof peer, st = 1;
    socket__from_name(2, "127.0.0.1", 9, ntohs(a.sin_port), &peer, &plen, &st);
    ASSERT_EQ(0u, st);
    JEN1_ccb_t *ccb = nullptr;
    ASSERT_EQ(0u, JEN1_Call(&ccb, &peer, plen, JQT0_SDB()->config));

    const struct {
        uint8_t flags;
        uint16_t len;
        size_t expected;
    } rows[] = {{0, 10, 90}, {JQTR_PF_FORWARDED, 10, 202}, {JQTR_PF_LASTFRAG, 0, 80}};
    for (const auto &r : rows) {
        packet p(80 + 112 + r.len);
        local_header(p.hdr(), JQTR_PT_REQUEST, r.len);
        p.hdr()->flags = r.flags;
        memset(p.hdr()->drep, 0xEE, 4);   // whatever was there: the send writes the local form
        JQTR_counters_t before, after;
        JQTR0_Counters(&before);
        ASSERT_EQ(0, JQTR0_Send(ccb, p.hdr()));
        JQTR0_Counters(&after);
        EXPECT_EQ(before.sent + 1, after.sent);
        uint8_t got[512];
        ssize_t n = recv(fd, got, sizeof got, 0);
        EXPECT_EQ((ssize_t)r.expected, n);
        EXPECT_EQ(0, memcmp(got + 4, "\x10\x00\x00\x00", 4));
    }
    JEN1_Drop(ccb);
    close(fd);
    std::string log = testenv::slurp("./send.log");
    std::string line = "request FFFF/0.0 (90): ";
    size_t at = log.find(line);
    ASSERT_NE(std::string::npos, at) << log;
    std::string shown = log.substr(at + line.size(), log.find('\n', at) - at - line.size());
    EXPECT_NE(std::string::npos, shown.find("127.0.0.1")) << shown;
    EXPECT_NE(std::string::npos, shown.find("[" + std::to_string(ntohs(a.sin_port)) + "]")) << shown;
}

// --- trace -----------------------------------------------------------------------------------------------

TEST(RpcTrace, HeaderDumpLines)
{
    setenv("JVO_RAS1_LOG", "./dump.log", 1);
    setenv("JQT_DEBUG", "detail", 1);
    JQT0_Defaults();
    packet p(80);
    local_header(p.hdr(), JQTR_PT_FACK, 0);
    p.hdr()->flags = 0x82;
    p.hdr()->seq = 12;
    p.hdr()->fragnum = 3;
    p.hdr()->opnum = 2;
    p.hdr()->server_boot = 0xABCDEF01;
    JQTR0_InboundPacket(nullptr, p.hdr(), 80, nullptr);   // INPUT and DETAIL: the dump
    std::string log = testenv::slurp("./dump.log");
    for (const char *want : {"n/a[0]", "  pkt type: 09-fack     ", "     flags: 82", "  rpc vers: 4",
                             "   int rep: 1", "  svr btim: ABCDEF01", "    op num: 2", "   seq num: 12",
                             "  frag num: 3", "  act UUID: 000000000000.00.00.00.00.00.00.00.00", "  act hint: FFFF",
                             "   circuit: "})
        EXPECT_NE(std::string::npos, log.find(want)) << want << "\n" << log;
}

TEST(RpcTrace, TextsArePerThread)
{
    uuid__t a = {1, 0, 0, 0, {}}, b = {2, 0, 0, 0, {}};
    const char *mine = JQTR0_UUID2String(&a);
    std::string theirs;
    std::thread t([&] {
        const char *s = JQTR0_UUID2String(&b);
        theirs = s;
    });
    t.join();
    EXPECT_STREQ("000000010000.00.00.00.00.00.00.00.00", mine);
    EXPECT_EQ("000000020000.00.00.00.00.00.00.00.00", theirs);
    packet p(80);
    local_header(p.hdr(), 0, 0);
    p.hdr()->seq = 5;
    p.hdr()->fragnum = 1;
    EXPECT_STREQ("000000000000.00.00.00.00.00.00.00.00, 5.1", JQTR0_ActSeqString(p.hdr()));
}

TEST(RpcPacket, LinkedPacketCopiesHeaderAndBodyFromThePool)
{
    packet src(80 + 20);
    local_header(src.hdr(), JQTR_PT_RESPONSE, 20);
    memset(src.bytes.get() + 80, 'z', 20);
    JEN1_buffer_t *b = JQTR0_AllocLinkedPacket(src.hdr(), 20);
    ASSERT_NE(nullptr, b);
    EXPECT_EQ(0, memcmp(b->data, src.bytes.get(), 100));
    JEN1_FreeBuffer(b);
}

} // namespace
