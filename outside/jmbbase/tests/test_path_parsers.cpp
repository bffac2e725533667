// Path specifications: the texts the system builds, the bare server id,
// the pair and length limits, malformed texts; the fixed outputs of
// jmbpappd; the mappings of statuses, client addresses and node names.
#include "jmbbase.h"
#include <gtest/gtest.h>
#include <string.h>
#include <string>
#include <vector>

namespace {
using pairs = std::vector<std::pair<std::string, std::string>>;

uint32_t section(const std::string &spec, const char *name, uint32_t flags, pairs *out)
{
    uint32_t count = 99;
    JMB_Text kw[JMB_PATHSPEC_PAIRS], val[JMB_PATHSPEC_PAIRS];
    uint32_t rc = jmbpapar(spec.data(), (uint32_t)spec.size(), flags, name, (uint32_t)strlen(name), &count, kw, val);
    out->clear();
    for (uint32_t i = 0; rc == 0 && i < count; ++i)
        out->emplace_back(std::string(kw[i].text, kw[i].length), std::string(val[i].text, val[i].length));
    return rc;
}
} // namespace

TEST(JmbPathSpec, SectionsOfTheSpecificationsTheSystemBuilds)
{
    struct { std::string spec; pairs ncs; pairs qzds; uint32_t ncs_rc; } cases[] = {
        {"NCS:{SOCKET=ip.pipe:#10.1.2.3[1918]} QZ/DS:{SERVER=HUB01 USER=SRVR01}",
         {{"SOCKET", "ip.pipe:#10.1.2.3[1918]"}}, {{"SERVER", "HUB01"}, {"USER", "SRVR01"}}, 0},
        {"NCS:{SOCKET=ip:#10.1.2.3[0080]} QZ/DS:{SERVER=S1 TERMPATH=USERPATH USER=SRVR01}",
         {{"SOCKET", "ip:#10.1.2.3[0080]"}}, {{"SERVER", "S1"}, {"TERMPATH", "USERPATH"}, {"USER", "SRVR01"}}, 0},
        {"NCS:{SOCKET=ip:h[1918]} QZ/DS:{SERVER=S PATHTIMEOUT=NO TERMPATH=YES USERID=sysadmin}",
         {{"SOCKET", "ip:h[1918]"}}, {{"SERVER", "S"}, {"PATHTIMEOUT", "NO"}, {"TERMPATH", "YES"}, {"USERID", "sysadmin"}},
         0},
        {"QZ/DS:{SERVER=SRVR01 USER=JDA}", {}, {{"SERVER", "SRVR01"}, {"USER", "JDA"}}, 5},
        {"QZ/DS:{SRVR01}", {}, {{"SERVER", "SRVR01"}}, 5},
        {"NCS:{NODE=host:KXX} QZ/DS:{SRVR01}", {{"NODE", "host:KXX"}}, {{"SERVER", "SRVR01"}}, 0},
        {"QZ/DS:{}", {}, {}, 5},
    };
    for (auto &c : cases) {
        pairs got;
        EXPECT_EQ(c.ncs_rc, section(c.spec, "NCS", JMB_PAPAR_NCS, &got)) << c.spec;
        if (c.ncs_rc == 0) {
            EXPECT_EQ(c.ncs, got) << c.spec;
        }
        ASSERT_EQ(0u, section(c.spec, "QZ/DS", JMB_PAPAR_QZDS, &got)) << c.spec;
        EXPECT_EQ(c.qzds, got) << c.spec;
    }
}

TEST(JmbPathSpec, LimitsAndMalformedTextsAreRefused)
{
    std::string items;
    for (int i = 0; i < 32; ++i)
        items += (i ? " " : "") + std::string("K") + std::to_string(i % 10) + "=" + std::to_string(i % 10);
    const std::string spec32 = "QZ/DS:{" + items + "}";
    ASSERT_LE(spec32.size(), 255u);
    pairs got;
    EXPECT_EQ(0u, section(spec32, "QZ/DS", JMB_PAPAR_QZDS, &got));
    EXPECT_EQ(32u, got.size());
    struct { std::string spec; uint32_t rc; } cases[] = {
        {"QZ/DS:{" + items + " K=1}", 15},                                  // 33 pairs
        {"QZ/DS:{SERVER=" + std::string(250, 'S') + "}", 1},                // above 255 characters
        {"QZ/DS:{SERVER=S", 14},                                           // no closing brace
        {"QZ/DS{SERVER=S}", 14},                                           // no colon
        {"QZ/DS:{=S}", 14},                                                // empty keyword
        {"QZ/DS:{S1 S2}", 14},                                             // two bare items
        {"NCS:{ip:h[1]} QZ/DS:{S}", 14},                                   // a bare item in the transport
        {"QZ/DS:{S}X", 14},                                                // text after a section
        {"", 14},
    };
    for (auto &c : cases)
        EXPECT_EQ(c.rc, section(c.spec, "QZ/DS", JMB_PAPAR_QZDS, &got)) << c.spec;
    // The parser stops at the given length: the closing brace lies beyond it.
    std::string cut = "QZ/DS:{SERVER=S}";
    uint32_t count;
    JMB_Text kw[JMB_PATHSPEC_PAIRS], val[JMB_PATHSPEC_PAIRS];
    EXPECT_EQ(14u, jmbpapar(cut.data(), (uint32_t)cut.size() - 1, JMB_PAPAR_QZDS, "QZ/DS", 5, &count, kw, val));
}

TEST(JmbPathSpec, FixedOutputsOfAParse)
{
    JMB_PathSpec ps;
    std::string spec = "NCS:{SOCKET=ip.pipe:#10.1.2.3[1918]} QZ/DS:{SERVER=LONGSERVERID USER=" + std::string(70, 'u') +
                       " TERMPATH=INVOWNER PATHTIMEOUT=NO OWNER=JDA}";
    ASSERT_EQ(0u, jmbpappd(spec.data(), (uint32_t)spec.size(), &ps));
    EXPECT_STREQ("ip.pipe:#10.1.2.3[1918]", ps.address);
    EXPECT_STREQ("LONGSERV", ps.server) << "the server id keeps 8 characters";
    EXPECT_EQ(std::string(64, 'u'), ps.user) << "the user keeps 64";
    EXPECT_STREQ("INVOWNER", ps.termpath);
    EXPECT_STREQ("NO", ps.pathtimeout);
    spec = "QZ/DS:{SRVR01}";
    ASSERT_EQ(0u, jmbpappd(spec.data(), (uint32_t)spec.size(), &ps));
    EXPECT_STREQ("", ps.address) << "a local path";
    EXPECT_STREQ("SRVR01", ps.server);
    spec = "NCS:{SOCKET=ip:#" + std::string(100, '1') + "[1]} QZ/DS:{S}";
    EXPECT_EQ(56u, jmbpappd(spec.data(), (uint32_t)spec.size(), &ps)) << "a cut address would name another host";
    spec = "QZ/DS:{S TERMPATH=INVOWNERS}";
    EXPECT_EQ(56u, jmbpappd(spec.data(), (uint32_t)spec.size(), &ps));
    spec = "NCS:{SOCKET=a[1]}";
    EXPECT_EQ(5u, jmbpappd(spec.data(), (uint32_t)spec.size(), &ps)) << "no server section";
}

TEST(JmbMappings, ClientAddressesStatusesAndNodeNames)
{
    struct { const char *text; uint32_t shown; } addresses[] = {
        {"ip.pipe:#10.1.2.3[1918]", 1}, {"ip:host.example.com[0080]", 1}, {"ip6:#[::1][1918]", 0},
        {"ip:#10.1.2.3", 0}, {"ip:#10.1.2.3[]", 0}, {":host[1]", 0}, {"ip: host[1]", 0}, {"", 0},
        {"ip:#10.1.2.3[19x8]", 0},
    };
    for (auto &a : addresses)
        EXPECT_EQ(a.shown, jmbnccla(a.text)) << a.text;
    EXPECT_EQ(0u, jmbnccla(nullptr));
    EXPECT_EQ(0u, jmbnccns(0));
    EXPECT_EQ(155u, jmbnccns(155));
    EXPECT_EQ(1000u, jmbnccns(1000));
    EXPECT_EQ(150u, jmbnccns(0x1C010003u)) << "a runtime fault is a failed remote call";
    EXPECT_EQ(150u, vdm1nem("DSR009 - QZDS_DestroyRequest abnormal RPC", 0x1C010003u));
    EXPECT_EQ(7u, vdm1em("DSR038 - socket__from name abnormal return", 7));

    char buffer[16];
    uint32_t length = 0;
    EXPECT_EQ(0u, jmbdsrnn("  hub:KDS  ", 11, buffer, sizeof buffer, &length));
    EXPECT_STREQ("hub:KDS", buffer);
    EXPECT_EQ(7u, length);
    EXPECT_EQ(12u, jmbdsrnn("averyveryverylongnode", 21, buffer, sizeof buffer, &length)) << "never cut";
    EXPECT_EQ(1u, jmbdsrnn("   ", 3, buffer, sizeof buffer, &length));
    setenv("JMB_NODEID", "primary:hub", 1);
    EXPECT_EQ(0u, jmbdsdid(buffer, sizeof buffer, &length));
    EXPECT_STREQ("primary:hub", buffer);
    unsetenv("JMB_NODEID");
    EXPECT_EQ(0u, jmbdsdid(buffer, sizeof buffer, &length));
    EXPECT_GT(length, 0u) << "the host name";
    EXPECT_EQ(nullptr, strchr(buffer, '.'));
}
