// UUIDs and socket addresses: the in-process rule of the time pair (same
// millisecond, a clock step back, the wrap of the low part), text form,
// decoding failures, comparison in memory order, the hash, the name
// conversions; uniqueness between processes generating at the same time;
// the socket__ wrappers over the transport's addresses with their status
// mapping, name normalisation, the well-known port and address comparison.
#include "jqt0.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <thread>
#include <vector>

namespace {

// --- generation ------------------------------------------------------------------------------------

TEST(RpcUuidGen, TimePairAlwaysGrowsWithinTheProcess)
{
    const struct {
        uint32_t high;
        uint16_t low;
        uint32_t want_high;
        uint16_t want_low;
    } steps[] = {
        {0x1000, 0x0010, 0x1000, 0x0010},   // first reading taken as it is
        {0x1000, 0x0010, 0x1000, 0x0011},   // same unit: low one higher
        {0x1000, 0x0011, 0x1000, 0x0012},   // same unit again
        {0x0FFF, 0x9000, 0x1000, 0x0013},   // clock stepped back
        {0x1000, 0xFFFF, 0x1000, 0xFFFF},   // clock moved on
        {0x1000, 0xFFFF, 0x1001, 0x0000},   // low wraps: high one higher
        {0x1000, 0x0001, 0x1001, 0x0001},   // still behind after the wrap
        {0x2000, 0x0000, 0x2000, 0x0000},
    };
    for (const auto &s : steps) {
        uint32_t high = s.high;
        uint16_t low = s.low;
        JQTU_CheckUUID(&high, &low);
        EXPECT_EQ(s.want_high, high) << std::hex << s.high << "/" << s.low;
        EXPECT_EQ(s.want_low, low) << std::hex << s.high << "/" << s.low;
    }
}

TEST(RpcUuidGen, ConsecutiveAndConcurrentUuidsDiffer)
{
    uuid__t a = {}, b = {};
    uuid__gen(&a);
    uuid__gen(&b);
    EXPECT_FALSE(uuid__equal(&a, &b));
    EXPECT_TRUE(b.time_high > a.time_high || (b.time_high == a.time_high && b.time_low > a.time_low));
    EXPECT_EQ(0, memcmp(&a.family, &b.family, 8));   // one node per process
    EXPECT_EQ(0, a.reserved);

    std::vector<std::string> texts(4 * 500);
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&texts, t] {
            for (int i = 0; i < 500; ++i) {
                uuid__t u = {};
                char text[37];
                uuid__gen(&u);
                uuid__encode(&u, text);
                texts[(size_t)t * 500 + (size_t)i] = text;
            }
        });
    for (auto &th : threads)
        th.join();
    EXPECT_EQ(texts.size(), std::set<std::string>(texts.begin(), texts.end()).size());
}

// --- text form, comparison, hash -----------------------------------------------------------------------

TEST(RpcUuidText, RoundTripsAndRefusals)
{
    char text[37];
    uuid__encode(&uuid__nil, text);
    EXPECT_STREQ("000000000000.00.00.00.00.00.00.00.00", text);
    uuid__t u;
    memset(&u, 0x55, sizeof u);
    uint32_t st = 1;
    uuid__decode(text, &u, &st);
    EXPECT_EQ(0u, st);
    EXPECT_TRUE(uuid__equal(&u, &uuid__nil));

    uuid__t src = {0x0123abcd, 0x4567, 0x9999, 0x02, {0x7f, 0, 0, 1, 0xfe, 0xdc, 0xba}};
    uuid__encode(&src, text);
    EXPECT_STREQ("0123abcd4567.02.7f.00.00.01.fe.dc.ba", text);
    uuid__decode(text, &u, &st);
    EXPECT_EQ(0u, st);
    EXPECT_EQ(0, u.reserved);
    EXPECT_FALSE(uuid__equal(&u, &src));   // the reserved field has no place in the text
    src.reserved = 0;
    EXPECT_TRUE(uuid__equal(&u, &src));

    const char *bad[] = {
        "0123abcd4567.02.7f.00.00.01.fe.dc",   // nine groups
        "zz23abcd4567.02.7f.00.00.01.fe.dc.ba",
        "",
    };
    for (const char *b : bad) {
        uuid__t keep = src;
        st = 0;
        uuid__decode(b, &keep, &st);
        EXPECT_EQ(0xFFFFFFFFu, st) << b;
        EXPECT_TRUE(uuid__equal(&keep, &src)) << b;
        EXPECT_EQ(0xFFFFFFFFu, JQTU0_FromName(b, &keep, &st)) << b;
    }
    // Short fields and white space are accepted.
    uuid__decode(" 1 2.3.4.5.6.7.8.9.a", &u, &st);
    EXPECT_EQ(0u, st);
    EXPECT_EQ(1u, u.time_high);
    EXPECT_EQ(0x0a, u.host[6]);
}

TEST(RpcUuidText, ToNameCutsToTheBuffer)
{
    uuid__t src = {0x0123abcd, 0x4567, 0, 0x02, {0x7f, 0, 0, 1, 0xfe, 0xdc, 0xba}};
    const struct {
        uint32_t size;
        const char *text;
    } rows[] = {{37, "0123abcd4567.02.7f.00.00.01.fe.dc.ba"},
                {64, "0123abcd4567.02.7f.00.00.01.fe.dc.ba"},
                {10, "0123abcd4"},
                {1, ""}};
    for (const auto &r : rows) {
        std::vector<char> buf(r.size + 1, '#');
        JQTU0_ToName(&src, buf.data(), r.size);
        EXPECT_STREQ(r.text, buf.data()) << r.size;
        EXPECT_EQ('#', buf[r.size]) << r.size;
    }
}

TEST(RpcUuidCompare, MemoryOrderAndHash)
{
    uuid__t a = {}, b = {};
    a.time_high = 0x100;   // bytes 00 01 00 00
    b.time_high = 0x001;   // bytes 01 00 00 00
    EXPECT_LT(uuid__cmp(&a, &b), 0);
    EXPECT_GT(uuid__cmp(&b, &a), 0);
    EXPECT_EQ(-1, uuid__cmp(&a, &b));
    EXPECT_EQ(0, uuid__cmp(&a, &a));

    uuid__t h;
    for (int i = 0; i < 16; ++i)
        reinterpret_cast<uint8_t *>(&h)[i] = (uint8_t)(i + 1);
    // Words 04030201 ^ 08070605 ^ 0C0B0A09 ^ 100F0E0D = 10000000; folded: 1000.
    EXPECT_EQ(0x1000u, uuid__hash(&h, 0x10000));
    EXPECT_EQ(96u, uuid__hash(&h, 1000));
    EXPECT_EQ(0u, uuid__hash(&h, 1));
}

// --- socket addresses ----------------------------------------------------------------------------------------

socket__addr_t ip4(const char *host, uint32_t port, uint32_t *len)
{
    socket__addr_t a;
    *len = sizeof a;
    uint32_t st = 1;
    socket__from_name(2, host, (uint32_t)strlen(host), port, &a, len, &st);
    EXPECT_EQ(0u, st) << host;
    return a;
}

TEST(RpcSocketAddr, NamesPortsAndNormalisedTexts)
{
    uint32_t len;
    socket__addr_t a = ip4("127.0.0.1", 1234, &len);
    uint32_t st = 1;
    EXPECT_EQ(1234u, socket__inq_port(&a, len, &st));
    EXPECT_EQ(0u, st);
    char name[256];
    uint32_t namelen = sizeof name - 1, port = 0;
    socket__to_numeric_name(&a, len, name, &namelen, &port, &st);
    ASSERT_EQ(0u, st);
    EXPECT_EQ(1234u, port);
    EXPECT_EQ("ip:#127.0.0.1", std::string(name, namelen));

    socket__set_port(&a, &len, 4321, &st);
    EXPECT_EQ(0u, st);
    EXPECT_EQ(4321u, socket__inq_port(&a, len, &st));

    namelen = sizeof name;
    socket__family_to_name(2, name, &namelen, &st);
    EXPECT_EQ(0u, st);
    EXPECT_EQ("ip", std::string(name, namelen));
    EXPECT_EQ(2u, socket__family_from_name("ip.udp", 6, &st));
    EXPECT_EQ(0u, st);
    EXPECT_EQ(0u, socket__family_from_name("nonsense", 8, &st));
    EXPECT_EQ(JQT1_STC_FAMILY_NOT_VALID, st);

    // A transport failure comes back as an RPC status.
    EXPECT_EQ(0u, socket__inq_port(&a, 0, &st));
    EXPECT_NE(0u, st);
    EXPECT_TRUE((st >> 16) == 0x1002 || (st >> 16) == 0x1DC0) << std::hex << st;
    EXPECT_EQ(1024u, socket__max_pkt_size());
}

TEST(RpcSocketAddr, NormaliseDropsOnlyADatagramProtocol)
{
    const struct {
        const char *in, *out;
    } rows[] = {
        {"ip.udp:#10.1.2.3[1918]", "ip:#10.1.2.3[1918]"},
        {"ip.pipe:#10.1.2.3[1918]", "ip.pipe:#10.1.2.3[1918]"},
        {"ip:#10.1.2.3[1918]", "ip:#10.1.2.3[1918]"},
        {"ip.udp", "ip"},
        {"ip6.udp:(::1)", "ip6:(::1)"},
        {"nonsense.x:#1", "nonsense.x:#1"},
    };
    for (const auto &r : rows) {
        char text[64];
        snprintf(text, sizeof text, "%s", r.in);
        uint32_t len = (uint32_t)strlen(text);
        JQTK_NormalizeFamilyName(text, &len);
        EXPECT_EQ(std::string(r.out), std::string(text, len)) << r.in;
        EXPECT_EQ(strlen(text), len) << r.in;
    }
}

TEST(RpcSocketAddr, EqualByTheSelectedParts)
{
    uint32_t l1, l2, l3;
    socket__addr_t a = ip4("127.0.0.1", 1000, &l1), b = ip4("127.0.0.2", 2000, &l2), c = ip4("127.0.0.1", 2000, &l3);
    const struct {
        const socket__addr_t *x;
        uint32_t xl;
        const socket__addr_t *y;
        uint32_t yl;
        uint32_t flags;
        uint8_t equal;
    } rows[] = {
        {&a, l1, &b, l2, 0x01, 0xFF},   // nothing selected
        {&a, l1, &b, l2, 0x02, 0},
        {&a, l1, &b, l2, 0x04, 0},
        {&a, l1, &c, l3, 0x02, 0xFF},
        {&a, l1, &c, l3, 0x04, 0},
        {&b, l2, &c, l3, 0x04, 0xFF},
        {&a, l1, &a, l1, 0x06, 0xFF},
    };
    for (const auto &r : rows)
        EXPECT_EQ(r.equal, socket__equal(r.x, r.xl, r.y, r.yl, r.flags)) << r.flags;
}

TEST(RpcSocketAddr, WellKnownPortComesFromTheFamilyRecord)
{
    setenv("JQT_FAMILIES", "ip.udp port:23456", 1);
    uint32_t len, st = 1;
    socket__addr_t a = ip4("127.0.0.1", 7, &len);
    socket__set_wk_port(&a, &len, 99, &st);
    EXPECT_EQ(0u, st);
    EXPECT_EQ(23456u, socket__inq_port(&a, len, &st));
    // Each family has its own record: ip.pipe keeps 1918.
    socket__addr_t p;
    uint32_t plen = sizeof p;
    socket__from_name(0x22, "127.0.0.1", 9, 7, &p, &plen, &st);
    ASSERT_EQ(0u, st);
    socket__set_wk_port(&p, &plen, 99, &st);
    EXPECT_EQ(0u, st);
    EXPECT_EQ(1918u, socket__inq_port(&p, plen, &st));
}

TEST(RpcSocketAddr, FamiliesAndTheLocalAddress)
{
    setenv("JQT_FAMILIES", "use:n ip.udp use:y", 1);
    uint16_t families[4] = {};
    uint32_t count = 4, st = 1;
    socket__valid_families(&count, families, &st);
    EXPECT_EQ(0u, st);
    ASSERT_EQ(1u, count);
    EXPECT_EQ(2u, families[0]);
    count = 0;
    socket__valid_families(&count, families, &st);
    EXPECT_EQ(0u, count);
    EXPECT_EQ(JQT1_STC_BUFF_TOO_SMALL, st);
    EXPECT_EQ(0xFF, socket__valid_family(2));
    EXPECT_EQ(0xFF, socket__valid_family(0x82));   // by family number AND 0x7F
    EXPECT_EQ(0, socket__valid_family(0x22));

    socket__addr_t a;
    uint32_t len = sizeof a;
    socket__inq_my_netaddr(0x22, &a, &len, &st);
    EXPECT_EQ(JQT1_STC_FAMILY_NOT_VALID, st);
    len = sizeof a;
    socket__inq_my_netaddr(2, &a, &len, &st);
    ASSERT_EQ(0u, st);
    uint16_t family;
    memcpy(&family, a.bytes, 2);
    EXPECT_EQ(2u, family & 0x7F);
    uint32_t small = len - 1;
    socket__inq_my_netaddr(2, &a, &small, &st);
    EXPECT_EQ(JQT1_STC_BUFF_TOO_SMALL, st);
}

} // namespace
