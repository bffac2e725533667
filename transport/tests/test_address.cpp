// Transport addresses and the address families: the numeric text
// converters of IPv4 and IPv6, the families' vectors (network masks,
// ephemeral addresses, SNA names), address texts in and out through the
// registered socket transports, comparison, normalising, the address query,
// interface lists and host names.
#include "jen0.h"
#include "jenb.h"
#include "crf1.h"
#include "jentest.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <cstdlib>
#include <iostream>
#include <cstring>
#include <string>
#include <vector>

namespace {

std::vector<uint8_t> bytes(std::initializer_list<int> b)
{
    std::vector<uint8_t> v;
    for (int x : b)
        v.push_back((uint8_t)x);
    return v;
}

// --- IPv4 and IPv6 numeric texts ----------------------------------------------------------------

TEST(NumericText, Ipv4TextsFollowTheNumbersAndDotsNotation)
{
    struct row {
        const char *text;
        int result;
        uint32_t address;   // host order, when result is 0
    } rows[] = {
        {"10.1.2.3", 0, 0x0A010203},  {"10.66051", 0, 0x0A010203}, {"0x0A.1.2.3", 0, 0x0A010203},
        {"012.1.2.3", 0, 0x0A010203}, {"09", 0, 9},                {"*", 0, 0},
        {"", 0, 0},                   {"1.2.3.4 trailing", 0, 0x01020304},
        {"256.1.2.3", 1, 0},          {"1.2.3.4.5", 1, 0},         {"1.2.3.4x", 2, 0},
        {"1.16777216", 3, 0},         {"1.2.65536", 4, 0},         {"1.2.3.256", 5, 0},
        {"1.16777215", 0, 0x01FFFFFF},
    };
    for (const row &r : rows) {
        uint8_t a[4] = {0xEE, 0xEE, 0xEE, 0xEE};
        EXPECT_EQ(r.result, JENI0_String2IP(r.text, a)) << r.text;
        if (r.result == 0) {
            EXPECT_EQ(r.address, (uint32_t)a[0] << 24 | a[1] << 16 | a[2] << 8 | a[3]) << r.text;
        }
    }
    EXPECT_EQ(0, JENI0_String2IP("1.2.3.4", nullptr));
}

TEST(NumericText, Ipv4AddressesAreWrittenOnlyWhenTheyFit)
{
    char buf[32];
    const uint8_t any[4] = {0, 0, 0, 0}, host[4] = {192, 168, 1, 20};
    EXPECT_EQ(0, JENI0_IP2String(any, buf, sizeof buf));
    EXPECT_STREQ("*", buf);
    EXPECT_EQ(1, JENI0_IP2String(any, buf, 1));
    strcpy(buf, "unchanged");
    EXPECT_EQ(1, JENI0_IP2String(host, buf, 12));
    EXPECT_STREQ("unchanged", buf);
    EXPECT_EQ(0, JENI0_IP2String(host, buf, 13));
    EXPECT_STREQ("192.168.1.20", buf);
}

TEST(NumericText, Ipv6TextsInAndOut)
{
    struct in_row {
        const char *text;
        int result;
        const char *canonical;   // inet_pton form of the expected address
    } in_rows[] = {
        {"::", 0, "::"},           {"::1", 0, "::1"},          {"1::", 0, "1::"},
        {"1:2", 0, "1:2::"},       {"00001::", 0, "1::"},      {"fe80::1:2", 0, "fe80::1:2"},
        {"1:2:3:4:5:6:7:8", 0, "1:2:3:4:5:6:7:8"},             {"2001:db8::ff00:42:8329", 0, "2001:db8::ff00:42:8329"},
        {"1:2:3:4:5:6:7:8:9", 1, nullptr}, {"1::2::3", 1, nullptr}, {"12345::", 1, nullptr},
        {"::ffff:1.2.3.4", 1, nullptr},    {"fe80::1%4", 1, nullptr}, {"1:2 ", 1, nullptr},
    };
    for (const in_row &r : in_rows) {
        uint8_t a[16];
        memset(a, 0xEE, sizeof a);
        EXPECT_EQ(r.result, JEN60_String2IP(r.text, a)) << r.text;
        if (r.canonical) {
            uint8_t want[16];
            ASSERT_EQ(1, inet_pton(AF_INET6, r.canonical, want));
            EXPECT_EQ(0, memcmp(want, a, 16)) << r.text;
        } else {
            EXPECT_EQ(0xEE, a[0]) << r.text;
        }
    }
    struct out_row {
        const char *address;
        const char *text;
    } out_rows[] = {
        {"::", "::0"},           {"::1", "::1"},          {"1::1", "1::1"},
        {"1:0:2::3", "1:0:2::3"}, {"2001:db8:0:1::1", "2001:DB8:0:1::1"},
        {"0:1:2:3:4:5:6:7", "0:1:2:3:4:5:6:7"}, {"1:2:3:4:5:6::", "1:2:3:4:5:6::0"},
        {"1:2:3:4:5:6:7:0", "1:2:3:4:5:6:7:0"}, {"1::2:0:0:3", "1::2:0:0:3"},
    };
    for (const out_row &r : out_rows) {
        uint8_t a[16];
        ASSERT_EQ(1, inet_pton(AF_INET6, r.address, a)) << r.address;
        char buf[64];
        EXPECT_EQ(0, JEN60_IP2String(a, buf, sizeof buf)) << r.address;
        EXPECT_STREQ(r.text, buf) << r.address;
        EXPECT_EQ(1, JEN60_IP2String(a, buf, (uint32_t)strlen(r.text))) << r.address;
    }
}

// --- the families' vectors ----------------------------------------------------------------------------

JEN1_ip4addr_t ip4(uint8_t a, uint8_t b, uint8_t c, uint8_t d, uint16_t port = 0)
{
    JEN1_ip4addr_t x{};
    x.family = 2;
    x.port[0] = (uint8_t)(port >> 8);
    x.port[1] = (uint8_t)port;
    x.addr[0] = a;
    x.addr[1] = b;
    x.addr[2] = c;
    x.addr[3] = d;
    return x;
}

TEST(Families, Ipv4NetworkMaskFollowsTheFirstTwoBits)
{
    const JEN1_avt_t *v = JENI0_AddressFamily();
    struct row {
        JEN1_ip4addr_t a, b;
        uint32_t mask;
        bool equal;
    } rows[] = {
        {ip4(10, 1, 2, 3), ip4(10, 9, 9, 9), JEN1_MASK_NETWORK, true},
        {ip4(10, 1, 2, 3), ip4(11, 1, 2, 3), JEN1_MASK_NETWORK, false},
        {ip4(100, 5, 1, 1), ip4(100, 5, 7, 7), JEN1_MASK_NETWORK, true},
        {ip4(100, 5, 1, 1), ip4(100, 6, 1, 1), JEN1_MASK_NETWORK, false},
        {ip4(130, 5, 1, 1), ip4(130, 5, 2, 1), JEN1_MASK_NETWORK, false},
        {ip4(130, 5, 1, 1), ip4(130, 5, 1, 9), JEN1_MASK_NETWORK, true},
        {ip4(200, 1, 1, 1), ip4(200, 1, 1, 2), JEN1_MASK_NETWORK, false},
        {ip4(1, 2, 3, 4, 80), ip4(1, 2, 3, 4, 81), JEN1_MASK_ADDRESS, true},
        {ip4(1, 2, 3, 4, 80), ip4(1, 2, 3, 4, 81), JEN1_MASK_ENDPOINT, false},
        {ip4(1, 2, 3, 4, 80), ip4(1, 2, 3, 5, 80), JEN1_MASK_ENDPOINT, true},
    };
    for (row &r : rows) {
        JEN1_caddr_t a = {16, reinterpret_cast<uint8_t *>(&r.a)}, b = {16, reinterpret_cast<uint8_t *>(&r.b)};
        EXPECT_EQ(r.equal ? 0u : JEN1_STC_NOTEQUAL, v->compare(&a, &b, r.mask))
            << (int)r.a.addr[0] << " mask " << r.mask;
    }
}

TEST(Families, EphemeralCounterWrapsAfter24Bits)
{
    const JEN1_avt_t *v = JENI0_AddressFamily();
    JEN1_ip4addr_t x = ip4(9, 9, 9, 9, 99);
    JEN1_caddr_t a = {16, reinterpret_cast<uint8_t *>(&x)};
    ASSERT_EQ(0u, v->options(&a, JEN1_AOPT_MAKEEPHEMERAL, nullptr));
    EXPECT_EQ(0, memcmp(x.addr, "\0\0\0\1", 4));
    EXPECT_EQ(0, x.port[0] | x.port[1]);
    EXPECT_EQ(1u, v->options(&a, JEN1_AOPT_EPHEMERALTEST, nullptr));
    EXPECT_EQ(0u, v->options(&a, JEN1_AOPT_WILDCARDTEST, nullptr));
    for (uint32_t i = 1; i < 0xFFFFFF; ++i)
        v->options(&a, JEN1_AOPT_MAKEEPHEMERAL, nullptr);
    EXPECT_EQ(0, memcmp(x.addr, "\0\xff\xff\xff", 4));
    v->options(&a, JEN1_AOPT_MAKEEPHEMERAL, nullptr);
    EXPECT_EQ(0, memcmp(x.addr, "\0\0\0\0", 4));
    EXPECT_EQ(1u, v->options(&a, JEN1_AOPT_EPHEMERALTEST, nullptr));
    EXPECT_EQ(1u, v->options(&a, JEN1_AOPT_WILDCARDTEST, nullptr));
}

TEST(Families, Ipv6CommonFormCarriesNoFamilyCode)
{
    const JEN1_avt_t *v = JEN60_AddressFamily();
    uint8_t native[28], common[20];
    JEN1_caddr_t n = {28, native}, c = {20, common};
    ASSERT_EQ(0u, v->from_name(v, "1::2", 4, &n));
    EXPECT_EQ(28u, n.length);
    sockaddr_in6 sa;
    memcpy(&sa, native, sizeof sa);
    EXPECT_EQ(AF_INET6, sa.sin6_family);
    v->set_endpoint(&n, 1918);
    ASSERT_EQ(0u, v->to_common(&c, &n));
    EXPECT_EQ(20u, c.length);
    EXPECT_EQ(bytes({0x07, 0x7E, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 2, 0, 0}),
              std::vector<uint8_t>(common, common + 20));
    memset(native, 0xEE, sizeof native);
    ASSERT_EQ(0u, v->to_native(&n, &c));
    memcpy(&sa, native, sizeof sa);
    EXPECT_EQ(AF_INET6, sa.sin6_family);
    EXPECT_EQ(1918, ntohs(sa.sin6_port));
    EXPECT_EQ(0u, sa.sin6_scope_id);
    EXPECT_EQ(JEN1_STC_BADRAWNAME, v->from_name(v, "1.2.3.4", 7, &n));
    std::string longname(255, 'a');
    EXPECT_EQ(JEN1_STC_BUFTOOLARGE, v->from_name(v, longname.c_str(), 255, &n));
}

TEST(Families, SnaNamesNeedFourFieldsOfTheirOwnCharacters)
{
    const JEN1_avt_t *v = JENS0_AddressFamily();
    struct row {
        const char *text;
        uint32_t status;
    } rows[] = {
        {"NETA.LUA.MODE1.TP/X Y", 0},          {"neta.lu$@#_.M.t.p", 0},
        {"NETA.LUA.MODE1", JEN1_STC_INVALIDNAMEFORMAT}, {"NETWORKID.LU.M.TP", JEN1_STC_INVALIDNAMEFORMAT},
        {"A.B.C.", JEN1_STC_INVALIDNAMEFORMAT},  {"A..C.D", JEN1_STC_INVALIDNAMEFORMAT},
        {"A.B.C.D*", JEN1_STC_INVALIDNAMEFORMAT},
    };
    for (const row &r : rows) {
        JENS1_epaddr_t sna;
        JEN1_caddr_t a = {90, reinterpret_cast<uint8_t *>(&sna)};
        EXPECT_EQ(r.status, v->from_name(v, r.text, (uint32_t)strlen(r.text), &a)) << r.text;
    }
    std::string tp64(64, 'T'), tp65(65, 'T');
    JENS1_epaddr_t sna;
    JEN1_caddr_t a = {90, reinterpret_cast<uint8_t *>(&sna)};
    EXPECT_EQ(0u, v->from_name(v, ("N.L.M." + tp64).c_str(), (uint32_t)(6 + 64), &a));
    EXPECT_EQ(JEN1_STC_INVALIDNAMEFORMAT, v->from_name(v, ("N.L.M." + tp65).c_str(), (uint32_t)(6 + 65), &a));

    ASSERT_EQ(0u, v->from_name(v, "neta.LUA.MODE1.TP/X Y", 21, &a));
    EXPECT_EQ(90u, a.length);
    char text[32];
    uint32_t len = 21;   // exactly the four names and three dots: no room for a NUL needed
    ASSERT_EQ(0u, v->to_name(&a, text, &len));
    EXPECT_EQ("neta.LUA.MODE1.TP/X Y", std::string(text, len));
    len = 20;
    EXPECT_EQ(JEN1_STC_BUFTOOSMALL, v->to_name(&a, text, &len));
    JENS1_epaddr_t empty;
    memset(&empty, 0, sizeof empty);
    JEN1_caddr_t e = {90, reinterpret_cast<uint8_t *>(&empty)};
    len = sizeof text;
    EXPECT_EQ(JEN1_STC_NAMENOTFOUND, v->to_name(&e, text, &len));
}

// --- address texts (socket transports) --------------------------------------------------------------

struct parsed {
    uint32_t status;
    std::vector<uint8_t> address;
};

parsed parse(const char *text, uint32_t dflt = 0, uint16_t protseq = 0)
{
    uint8_t buf[128];
    uint32_t len = sizeof buf;
    parsed p;
    p.status = JEN1_StringToAddress(protseq, text, (uint32_t)strlen(text), dflt, buf, &len);
    if (p.status == 0)
        p.address.assign(buf, buf + len);
    return p;
}

std::string to_text(const std::vector<uint8_t> &a, uint32_t *endpoint = nullptr, bool name = false)
{
    char text[256];
    uint32_t len = sizeof text;
    uint32_t ep = 0;
    uint32_t st = name ? JEN1_AddressToName(a.data(), (uint32_t)a.size(), text, &len, &ep)
                       : JEN1_AddressToString(a.data(), (uint32_t)a.size(), text, &len, &ep);
    if (endpoint)
        *endpoint = ep;
    if (st)
        return "status " + std::string(JEN0_StatusName(st));
    EXPECT_EQ(strlen(text), len);
    return std::string(text, len);
}

TEST(AddressText, TcpAddressHasTheDocumentedEighteenBytes)
{
    parsed p = parse("ip.tcp:#10.1.2.3[1918]");
    ASSERT_EQ(0u, p.status);
    EXPECT_EQ(bytes({0x12, 0x00, 0x02, 0x00, 0x07, 0x7E, 0x0A, 0x01, 0x02, 0x03, 0, 0, 0, 0, 0, 0, 0, 0}), p.address);
    uint32_t endpoint = 0;
    EXPECT_EQ("ip.tcp:#10.1.2.3", to_text(p.address, &endpoint));
    EXPECT_EQ(1918u, endpoint);
}

TEST(AddressText, UdpAddressIsAPlainIpv4SocketAddress)
{
    parsed p = parse("ip.udp:#10.1.2.3", 1918);
    ASSERT_EQ(0u, p.status);
    EXPECT_EQ(bytes({0x02, 0x00, 0x07, 0x7E, 0x0A, 0x01, 0x02, 0x03, 0, 0, 0, 0, 0, 0, 0, 0}), p.address);
    uint32_t endpoint = 0;
    EXPECT_EQ("ip.udp:#10.1.2.3", to_text(p.address, &endpoint));
    EXPECT_EQ(1918u, endpoint);
}

TEST(AddressText, TextsInAndOut)
{
    struct row {
        const char *in;
        uint32_t dflt;
        uint32_t status;
        uint32_t length;
        const char *out;
        uint32_t endpoint;
    } rows[] = {
        {"ip.tcp:#*[5]", 0, 0, 18, "ip.tcp:#*", 5},
        {"ip.tcp:(10.1.2.3)[80]", 0, 0, 18, "ip.tcp:#10.1.2.3", 80},
        {"IP.TCP:#10.1.2.3", 7, 0, 18, "ip.tcp:#10.1.2.3", 7},
        {"ip.tcp:#10.1.2.3[abc]", 7, 0, 18, "ip.tcp:#10.1.2.3", 0},
        {"ip.tcp:#10.1.2.3[4294967295]", 0, 0, 18, "ip.tcp:#10.1.2.3", 65535},
        {"ip.tcp:", 9, 0, 18, "ip.tcp:#*", 0},
        {"ip.tcp:#1", 0, 0, 18, "ip.tcp:#0.0.0.1", 0},
        {"ip6.tcp:(::1)[1918]", 0, 0, 22, "ip6.tcp:(::1)", 1918},
        {"ip6.tcp:(::1)", 1918, 0, 22, "ip6.tcp:(::1)", 0},
        {"ip6.udp:#2001:db8::1[53]", 0, 0, 22, "ip6.udp:(2001:DB8::1)", 53},
        {"ip.tcp:#", 0, JEN1_STC_BUFTOOSMALL, 0, nullptr, 0},
        {"ip.tcp:(x", 0, JEN1_STC_BUFTOOSMALL, 0, nullptr, 0},
        {"ip.tcp:(abc", 0, JEN1_STC_INVALIDNAMEFORMAT, 0, nullptr, 0},
        {"ip.tcp:host[]", 0, JEN1_STC_INVALIDNAMEFORMAT, 0, nullptr, 0},
        {"ip.tcp:host[12345678901]", 0, JEN1_STC_INVALIDNAMEFORMAT, 0, nullptr, 0},
        {"ip.tcp:host[12", 0, JEN1_STC_INVALIDNAMEFORMAT, 0, nullptr, 0},
        {":host", 0, JEN1_STC_INVALIDNAMEFORMAT, 0, nullptr, 0},
        {"ip.bogus:#1.2.3.4", 0, JEN1_STC_INVALIDFAMILY, 0, nullptr, 0},
        {"ip.tcp:#1.2.3.256", 0, JEN1_STC_BADRAWNAME, 0, nullptr, 0},
        {"ip6.tcp:#1.2.3.4", 0, JEN1_STC_BADRAWNAME, 0, nullptr, 0},
    };
    for (const row &r : rows) {
        parsed p = parse(r.in, r.dflt);
        EXPECT_EQ(r.status, p.status) << r.in << " " << JEN0_StatusName(p.status);
        if (r.status || p.status)
            continue;
        EXPECT_EQ(r.length, p.address.size()) << r.in;
        uint32_t endpoint = 0xFFFF;
        EXPECT_EQ(r.out, to_text(p.address, &endpoint)) << r.in;
        EXPECT_EQ(r.endpoint, endpoint) << r.in;
    }
}

TEST(AddressText, TextWithoutProtocolUsesTheFirstPreferredTransport)
{
    setenv("JEN_TRANSPORT", "ip.udp ip.tcp", 1);
    parsed p = parse("#10.1.2.3[9]");
    ASSERT_EQ(0u, p.status);
    EXPECT_EQ(16u, p.address.size());
    EXPECT_EQ("ip.udp:#10.1.2.3", to_text(p.address));
    // An IPv6 text has colons, so it always needs its protocol sequence.
    EXPECT_EQ(JEN1_STC_INVALIDFAMILY, parse("(::2)[9]").status);
    p = parse("#10.1.2.3", 0, JEN1_PROTSEQ_IPTCP | 0x0080);
    ASSERT_EQ(0u, p.status);
    EXPECT_EQ(18u, p.address.size());
}

TEST(AddressText, NewRawIpv4FormWritesParentheses)
{
    setenv("JEN_NEWRAWIP4", "YE", 1);
    parsed p = parse("ip.tcp:#10.1.2.3");
    ASSERT_EQ(0u, p.status);
    EXPECT_EQ("ip.tcp:(10.1.2.3)", to_text(p.address));
}

TEST(AddressText, OutputNeedsRoomForTheWholeText)
{
    parsed p = parse("ip.tcp:#10.1.2.3");
    ASSERT_EQ(0u, p.status);
    char text[32];
    for (uint32_t cap : {17u, 16u, 9u, 3u}) {
        uint32_t len = cap, ep;
        uint32_t st = JEN1_AddressToString(p.address.data(), (uint32_t)p.address.size(), text, &len, &ep);
        if (cap == 17u) {
            EXPECT_EQ(0u, st);
            EXPECT_EQ(16u, len);
        } else {
            EXPECT_EQ(JEN1_STC_BUFTOOSMALL, st) << cap;
        }
    }
}

TEST(AddressText, NameFallsBackToNumericWhenTheReverseLookupFails)
{
    parsed p = parse("ip.tcp:#192.0.2.1[7]");
    ASSERT_EQ(0u, p.status);
    uint32_t endpoint = 0;
    EXPECT_EQ("ip.tcp:#192.0.2.1", to_text(p.address, &endpoint, true));
    EXPECT_EQ(7u, endpoint);
}

TEST(AddressText, HostNamesResolveThroughTheSocketTransports)
{
    parsed p = parse("ip.tcp:localhost[80]");
    ASSERT_EQ(0u, p.status) << JEN0_StatusName(p.status);
    EXPECT_EQ("ip.tcp:#127.0.0.1", to_text(p.address));
    // The name routine fails, then the family's numeric parser, whose status is returned.
    EXPECT_EQ(JEN1_STC_BADRAWNAME, parse("ip.tcp:no-such-host.invalid").status);
}

// --- editing, comparing, normalising ------------------------------------------------------------------

TEST(AddressEditing, CompareMasksAndProtocols)
{
    parsed a = parse("ip.tcp:#10.1.2.3[1]"), b = parse("ip.tcp:#10.9.9.9[1]"), c = parse("ip.udp:#10.1.2.3[1]");
    ASSERT_EQ(0u, a.status);
    ASSERT_EQ(0u, b.status);
    ASSERT_EQ(0u, c.status);
    auto cmp = [](const parsed &x, const parsed &y, uint32_t mask) {
        return JEN1_AddressCompare(x.address.data(), (uint32_t)x.address.size(), y.address.data(),
                                   (uint32_t)y.address.size(), mask);
    };
    EXPECT_EQ(0u, cmp(a, b, JEN1_MASK_NETWORK | JEN1_MASK_ENDPOINT));
    EXPECT_EQ(JEN1_STC_NOTEQUAL, cmp(a, b, JEN1_MASK_ADDRESS));
    EXPECT_EQ(JEN1_STC_NOTEQUAL, cmp(a, c, JEN1_MASK_ENDPOINT));
}

TEST(AddressEditing, EndpointsAndInterfacesMoveBetweenAddresses)
{
    parsed a = parse("ip.tcp:#10.1.2.3[1918]");
    ASSERT_EQ(0u, a.status);
    uint32_t ep = 0;
    EXPECT_EQ(0u, JEN1_ExtractEndpoint(a.address.data(), 18, &ep));
    EXPECT_EQ(1918u, ep);
    uint32_t len = 18;
    EXPECT_EQ(0u, JEN1_SetEndpoint(a.address.data(), &len, 80));
    EXPECT_EQ(18u, len);
    EXPECT_EQ(0u, JEN1_ExtractEndpoint(a.address.data(), 18, &ep));
    EXPECT_EQ(80u, ep);

    uint8_t iface[128] = {};
    uint32_t ilen = sizeof iface;
    ASSERT_EQ(0u, JEN1_ExtractInterface(a.address.data(), 18, iface, &ilen));
    EXPECT_EQ(18u, ilen);
    EXPECT_EQ("ip.tcp:#10.1.2.3", to_text(std::vector<uint8_t>(iface, iface + ilen), &ep));
    EXPECT_EQ(0u, ep);

    parsed other = parse("ip.tcp:#172.16.0.9[5]");
    ASSERT_EQ(0u, other.status);
    len = 18;
    ASSERT_EQ(0u, JEN1_SetInterface(a.address.data(), &len, other.address.data(), 18));
    EXPECT_EQ("ip.tcp:#172.16.0.9", to_text(a.address, &ep));
    EXPECT_EQ(80u, ep);
}

TEST(AddressEditing, NormalizeKeepsOnlyFamilyAndProtocolBits)
{
    parsed a = parse("ip.tcp:#10.1.2.3[1918]");
    ASSERT_EQ(0u, a.status);
    uint16_t full = 0x0212 | 0x0080;
    memcpy(a.address.data(), &full, 2);
    ASSERT_EQ(0u, JEN1_Normalize(a.address.data(), 18));
    EXPECT_EQ(bytes({0x12, 0x00, 0x02, 0x00, 0x07, 0x7E, 0x0A, 0x01, 0x02, 0x03, 0, 0, 0, 0, 0, 0, 0, 0}), a.address);
}

TEST(AddressEditing, InternalizeChecksLengths)
{
    parsed a = parse("ip.tcp:#10.1.2.3");
    ASSERT_EQ(0u, a.status);
    uint32_t ep;
    EXPECT_EQ(JEN1_STC_INVALIDLENGTH, JEN1_ExtractEndpoint(a.address.data(), 1, &ep));
    EXPECT_EQ(JEN1_STC_BUFTOOSMALL, JEN1_ExtractEndpoint(a.address.data(), 17, &ep));
    std::vector<uint8_t> big = a.address;
    big.resize(19);
    EXPECT_EQ(JEN1_STC_BUFTOOLARGE, JEN1_ExtractEndpoint(big.data(), 19, &ep));
}

// --- query and interfaces ------------------------------------------------------------------------------

TEST(AddressQuery, FillsExteriorAndInteriorByLength)
{
    parsed a = parse("ip.tcp:#10.1.2.3[1918]");
    ASSERT_EQ(0u, a.status);
    JEN1_queryaddr_t q;
    EXPECT_EQ(JEN1_STC_ARGUMENTINCONSISTENCY, JEN1_QueryAddress(a.address.data(), 18, &q, 0));
    EXPECT_EQ(JEN1_STC_BUFTOOSMALL, JEN1_QueryAddress(a.address.data(), 18, &q, 3));
    memset(&q, 0xEE, sizeof q);
    ASSERT_EQ(0u, JEN1_QueryAddress(a.address.data(), 18, &q, 136));
    EXPECT_EQ(268u, q.size);
    EXPECT_EQ(a.address, std::vector<uint8_t>(q.exterior, q.exterior + 18));
    EXPECT_EQ(0xEE, q.interior[0]);
    ASSERT_EQ(0u, JEN1_QueryAddress(a.address.data(), 18, &q, sizeof q));
    EXPECT_EQ(18u, q.exterior_length);
    EXPECT_EQ(18u, q.interior_length);
    EXPECT_EQ(a.address, std::vector<uint8_t>(q.interior, q.interior + 18));
}

TEST(Interfaces, EnumerationFillsTheCapacityInNumberOrder)
{
    uint16_t numbers[128];
    uint32_t count = 0;
    EXPECT_EQ(JEN1_STC_ARGUMENTINCONSISTENCY, JEN1_EnumInterfaces(&count, numbers));
    count = 128;
    ASSERT_EQ(0u, JEN1_EnumInterfaces(&count, numbers));
    ASSERT_GE(count, 2u);   // at least loopback for ip.udp and ip.tcp
    for (uint32_t i = 0; i < count; ++i)
        EXPECT_EQ(i + 1, (uint32_t)(numbers[i] >> 9));
    uint32_t small = 1;
    EXPECT_EQ(JEN1_STC_BUFTOOSMALL, JEN1_EnumInterfaces(&small, numbers));
    EXPECT_EQ(1u, small);
}

// The console's scanner splits unquoted text at operators, so address texts
// are given quoted.
TEST(Console, ResolveDumpsTheAddressAndItsTexts)
{
    JEN1_querynet_t net;
    ASSERT_EQ(0u, JEN1_QueryNetwork(sizeof net, &net));   // binds the setup, registers "jen1"
    uint32_t st = 1;
    std::string out = jentest::console("jen1 resolve \"ip.tcp:#10.1.2.3[1918]\" 'ip.tcp:host[]'", &st);
    EXPECT_EQ(0u, st);
    EXPECT_NE(std::string::npos, out.find("String: 'ip.tcp:#10.1.2.3':1918")) << out;
    EXPECT_NE(std::string::npos, out.find("'ip.tcp:host[]': JEN1_StringToAddress(0x1DE0000C)")) << out;
}

// --- host names ------------------------------------------------------------------------------------------

TEST(HostNames, NumericAndWildcardTextsNeverReachTheResolver)
{
    uint8_t slots[3][28];
    memset(slots, 0xEE, sizeof slots);
    EXPECT_EQ(0u, JENB_HostByName("*", 0, slots, AF_INET));
    EXPECT_EQ(0xEE, slots[0][0]);
    ASSERT_EQ(1u, JENB_HostByName("*", 3, slots, AF_INET));
    sockaddr_in in4;
    memcpy(&in4, slots[0], sizeof in4);
    EXPECT_EQ(AF_INET, in4.sin_family);
    EXPECT_EQ(0u, in4.sin_addr.s_addr);
    ASSERT_EQ(1u, JENB_HostByName("*", 3, slots, AF_INET6));
    sockaddr_in6 in6;
    memcpy(&in6, slots[0], sizeof in6);
    EXPECT_EQ(AF_INET6, in6.sin6_family);
    ASSERT_EQ(1u, JENB_HostByName("10.1.2.3", 3, slots, AF_INET));
    memcpy(&in4, slots[0], sizeof in4);
    EXPECT_EQ(htonl(0x0A010203), in4.sin_addr.s_addr);
    EXPECT_EQ(0u, JENB_HostByName("10.0.0.1", 3, slots, AF_INET6));
}

TEST(HostNames, FromNameAndAddressText)
{
    uint8_t addr[28];
    JEN1_caddr_t a = {0, addr};
    std::string longname(300, 'h');
    EXPECT_EQ(JEN1_STC_BUFTOOLARGE, JENB_FromName(nullptr, longname.c_str(), 300, &a));
    ASSERT_EQ(0u, JENB_FromName(nullptr, "127.0.0.1", 9, &a));
    EXPECT_EQ(16u, a.length);

    sockaddr_in in4{};
    in4.sin_family = AF_INET;
    in4.sin_addr.s_addr = htonl(0x0A010203);
    char text[64];
    JENB_AddrToString(&in4, text, sizeof text);
    EXPECT_STREQ("10.1.2.3", text);
    in4.sin_port = htons(1918);
    JENB_AddrToString(&in4, text, sizeof text);
    EXPECT_STREQ("10.1.2.3:1918", text);
    JENB_AddrToString(&in4, text, 12);
    EXPECT_STREQ("10.1.2.3", text);
    sockaddr_in6 in6{};
    in6.sin6_family = AF_INET6;
    in6.sin6_addr.s6_addr[15] = 1;
    in6.sin6_port = htons(80);
    JENB_AddrToString(&in6, text, sizeof text);
    EXPECT_STREQ("::1:80", text);
    char host[256];
    in4.sin_addr.s_addr = htonl(0xC0000201);   // 192.0.2.1, documentation range: no name
    EXPECT_EQ(JEN1_STC_NAMEUNAVAILABLE, JENB_HostByAddr(host, sizeof host, &in4, sizeof in4));
}

} // namespace

namespace {

TEST(Console, StatusShowsCountsAndOneLinePerInterface)
{
    setenv("JEN_TRANSPORT", "ip.tcp pool:7000-7001", 1);
    JEN1_querynet_t net;
    ASSERT_EQ(0u, JEN1_QueryNetwork(sizeof net, &net));
    EXPECT_EQ(24u, net.size);
    EXPECT_EQ(3u, net.families);
    EXPECT_EQ(104u, net.address_size);   // SNA's 90-byte common form rounded to 96, plus 8
    uint32_t st = 1;
    std::string out = jentest::console("jen1 status", &st);
    EXPECT_EQ(0u, st);
    for (const char *want : {"Implementation Info:\n", "Network Info:\n", "                        Families: 3\n",
                             "Interface Info:\n", ": ip.udp:#", ": ip.tcp:#", "Transport Parameters:\n",
                             "pool: '7000-7001', bound to ip.tcp\n"})
        EXPECT_NE(std::string::npos, out.find(want)) << want << "\n" << out;
}

} // namespace

namespace {

RAS1_UNIT("JEN1TEST", "1.1");

TEST(CircuitTrace, DebugRecordNamesBothEnds)
{
    setenv("JVO_RAS1", "ERROR", 1);
    parsed peer = parse("ip.udp:#127.0.0.1[9]");
    ASSERT_EQ(0u, peer.status);
    JEN1_ccb_t *ccb = nullptr;
    ASSERT_EQ(0u, JEN1_Call(&ccb, peer.address.data(), (uint32_t)peer.address.size(), 0));
    static RAS1_epb_t epb = {&RAS1__unit, "test", 4, __LINE__, &RAS1__unit_sync, RAS1_PUBLIC, 0, 0};
    testing::internal::CaptureStdout();
    JEN1_Debug(&epb, __LINE__, ccb, "circuit %d ready", 7);
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(std::string::npos, out.find("circuit 7 ready")) << out;
    EXPECT_NE(std::string::npos, out.find("Peer: ip.udp:#127.0.0.1[9]")) << out;
    EXPECT_NE(std::string::npos, out.find("Self: ip.udp:#")) << out;
    // Transports without a localize routine leave the address alone.
    std::vector<uint8_t> a = peer.address;
    EXPECT_EQ(0u, JEN1_Localize(ccb, a.data(), (uint32_t)a.size(), 3));
    EXPECT_EQ(peer.address, a);
    JEN1_Drop(ccb);
}

} // namespace
