// The remote service's settings and the decisions taken from them: broker
// registration by LBREG, external brokers, the standby flag, the families
// kept and offered, the listen count, and the socket names and records.
#include "ncsrv.h"

#include <gtest/gtest.h>

#include <map>
#include <string>

using namespace ncsrv;

namespace {

std::map<std::string, std::string> parms;
uint32_t parm(const char *name, const char **value)
{
    auto it = parms.find(name);
    if (it == parms.end())
        return 5;
    *value = it->second.c_str();
    return 0;
}

TEST(NcsSettings, Table)
{
    struct Case {
        std::map<std::string, std::string> set;
        const char *external;
        bool fto, ipsocket_only, no_registration, register_ip, register_sna, external_brokers;
        uint32_t listen;
    };
    const Case cases[] = {
        {{}, "NO", false, false, false, true, true, false, 10},
        {{{"LBREG", "NO"}}, "NO", false, false, true, true, true, false, 10},
        {{{"LBREG", "SNA"}}, "NO", false, false, false, false, true, false, 10},
        {{{"LBREG", "IP"}}, "NO", false, false, false, true, false, false, 10},
        {{}, "YES", false, false, false, true, true, true, 10},
        {{}, "yes", false, false, false, true, true, false, 10},
        {{{"FTO", "YES"}}, "NO", true, false, false, true, true, false, 10},
        {{{"IPSOCKET", "ONLY"}}, "NO", false, true, false, true, true, false, 10},
        {{{"NCSLISTEN", "0"}}, "NO", false, false, false, true, true, false, 10},
        {{{"NCSLISTEN", "many"}}, "NO", false, false, false, true, true, false, 10},
        {{{"NCSLISTEN", "32"}}, "NO", false, false, false, true, true, false, 32},
    };
    for (const Case &c : cases) {
        parms = c.set;
        SCOPED_TRACE(c.set.empty() ? std::string("none") : c.set.begin()->first + "=" + c.set.begin()->second);
        Settings s = ReadSettings(parm, c.external);
        EXPECT_EQ(c.fto, s.fto);
        EXPECT_EQ(c.ipsocket_only, s.ipsocket_only);
        EXPECT_EQ(c.no_registration, s.no_registration);
        EXPECT_EQ(c.register_ip, s.register_ip);
        EXPECT_EQ(c.register_sna, s.register_sna);
        EXPECT_EQ(c.external_brokers, s.external_brokers);
        EXPECT_EQ(c.listen, s.listen);
    }
}

TEST(NcsSettings, FamiliesKeptAndOffered)
{
    Settings plain;
    Settings lbreg_sna;
    lbreg_sna.register_ip = false;
    Settings ipsocket_only;
    ipsocket_only.ipsocket_only = true;
    Settings no_reg;
    no_reg.no_registration = true;
    Requested both{true, true}, sna_off{true, false}, tcp_off{false, true};

    Keep k = DecideFamily(KindOf("ip.udp"), both, plain);
    EXPECT_TRUE(k.keep && k.mark);
    k = DecideFamily(KindOf("ip.pipe"), both, lbreg_sna);
    EXPECT_TRUE(k.keep && !k.mark) << "LBREG SNA: IP sockets are not registered";
    k = DecideFamily(KindOf("sna"), sna_off, plain);
    EXPECT_FALSE(k.keep);
    k = DecideFamily(KindOf("sna"), both, ipsocket_only);
    EXPECT_FALSE(k.keep);
    k = DecideFamily(KindOf("ip6.udp"), tcp_off, plain);
    EXPECT_FALSE(k.keep);
    k = DecideFamily(KindOf("ip.udp"), both, no_reg);
    EXPECT_TRUE(k.keep && !k.mark);

    EXPECT_EQ(2u, RequestedFamilies(both, plain));
    EXPECT_EQ(1u, RequestedFamilies(both, ipsocket_only));
    EXPECT_EQ(0u, RequestedFamilies(tcp_off, ipsocket_only));
}

TEST(NcsSettings, NoSocketKept)
{
    const char *text = nullptr;
    EXPECT_EQ(146u, NoSocketStatus(1, 0, &text)) << "IPSOCKET ONLY with TCP/IP off: nothing was requested";
    EXPECT_STREQ("Config file specified no RPC address families.         ", text);
    EXPECT_EQ(183u, NoSocketStatus(1, 1, &text));
    EXPECT_STREQ("Specified address families not available.", text);
    EXPECT_EQ(183u, NoSocketStatus(0, 1, &text));
    EXPECT_STREQ("No usable address family exists on this host.", text);
}

TEST(NcsSettings, SocketNameAndRecord)
{
    EXPECT_EQ("10.1.1.1[0135]", SocketName("10.1.1.1", 135));
    EXPECT_EQ("127.0.0.1[41234]", SocketName("127.0.0.1", 41234));
    uint8_t r[140];
    SocketRecord(2, 135, "10.1.1.1[0135]", r);
    uint16_t family, length;
    uint32_t port;
    memcpy(&family, r, 2);
    memcpy(&port, r + 4, 4);
    memcpy(&length, r + 8, 2);
    EXPECT_EQ(2, family);
    EXPECT_EQ(135u, port);
    EXPECT_EQ(14, length);
    EXPECT_STREQ("10.1.1.1[0135]", reinterpret_cast<const char *>(r + 10));
}

} // namespace
