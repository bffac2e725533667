// Network paths: the settings and options that shape them, creation with
// the server query and the credential ciphers, invalidation by scope, and
// reconnection to a server that may or may not be the same incarnation.
#include "fake_server.h"
#include "bss1.h"
#include <stdlib.h>

using namespace ncsrq;
using fake::server;
using fake::trace;

TEST(RequesterSettings, InvalidatePathValuesGiveModeAndLimit)
{
    struct Case {
        const char *value;
        uint16_t mode, limit;
    } cases[] = {
        {nullptr, 0, 0},      {"5", MODE_BOTH, 5}, {"", MODE_BOTH, 0},    {"uo", MODE_BOTH, 1},
        {"Yes", MODE_BOTH, 1}, {"Ux", MODE_USER, 1}, {"owner", MODE_OWNER, 1}, {"all", MODE_ALL, 1},
        {"X", 0, 1},
    };
    for (const Case &c : cases) {
        uint16_t mode = 9, limit = 9;
        ParseInvalidate(c.value, &mode, &limit);
        EXPECT_EQ(c.mode, mode) << (c.value ? c.value : "(unset)");
        EXPECT_EQ(c.limit, limit) << (c.value ? c.value : "(unset)");
    }
}

TEST(RequesterSettings, TermpathAndPathtimeoutValuesGiveOptionsAndFlags)
{
    struct Case {
        const char *term, *timeout;
        uint32_t options, flags;
        bool plus_one;
    } cases[] = {
        {"YES", "", 0x00800000, 0x83000000, false},      {"OWNER", "", 0x00A00000, 0x81000000, false},
        {"INVOWNER", "", 0x0AA00000, 0x81000000, false}, {"INVUSER", "", 0x09900000, 0x82000000, false},
        {"INVALL", "", 0x0CC00000, 0x80800000, false},   {"INVXYZ", "", 0x0BB00000, 0x83000000, false},
        {"USERPATH", "", 0x00900000, 0x04000000, false}, {"ALL", "", 0x00C00000, 0x88000000, true},
        {"NO", "NO", 0x00080000, 0x20000000, false},     {"", "", 0, 0, false},
    };
    for (const Case &c : cases) {
        uint32_t options = 0, flags = 0;
        bool plus = false;
        ApplyTermOptions(c.term, c.timeout, &options, &flags, &plus);
        EXPECT_EQ(c.options, options) << c.term;
        EXPECT_EQ(c.flags, flags) << c.term;
        EXPECT_EQ(c.plus_one, plus) << c.term;
    }
    EXPECT_EQ(9, HostLength("ip:#1.2.3[1918]"));
    EXPECT_EQ(7, HostLength("ip:host"));
}

using PathCreation = fake::Fixture;

TEST_F(PathCreation, QueriesTheServerThenCreatesWithItsLevel)
{
    SQL1_Handle h{};
    ASSERT_EQ(0u, open("NCS:{SOCKET=ip:#127.0.0.1[1918]} QZ/DS:{SERVER=SRVR01 USER=ALICE TERMPATH=ALL}", &h));
    ASSERT_EQ(2u, server().creates.size());
    const fake::CreateCall &query = server().creates[0], &create = server().creates[1];
    EXPECT_EQ((int32_t)CP_QUERY, query.flags);
    EXPECT_EQ("JMBQYSRV", query.user);
    EXPECT_EQ(501, query.option) << "TERMPATH ALL sends the start stamp plus one";
    EXPECT_EQ(501, create.option);
    EXPECT_EQ((int32_t)0x88000000, create.flags);
    EXPECT_EQ(3, create.product & 0xFF) << "version 400 build 6000: CRY";
    EXPECT_TRUE(create.product & PRODUCT_CIPHER);
    EXPECT_NE("ALICE", create.user);
    EXPECT_NE("secret", create.password);
    EXPECT_EQ(std::string::npos, trace().find("secret")) << "passwords never reach the trace";
    Path *p = path(h);
    EXPECT_EQ(0x00C00000u, p->options & 0x00F00000);
    EXPECT_EQ(100u + 1, p->server_path);
    EXPECT_STREQ("SRVR01", p->server.system_id);
    EXPECT_EQ(0x4400u | 0x4, p->caps);
    EXPECT_TRUE(server().destroyed.empty()) << "version 400 keeps no path for the query";
}

TEST_F(PathCreation, BackLevelServerHasItsQueryPathDestroyed)
{
    BSS1_SetEnv("JWY_ALLOW_EGG1", -1, "YES", -1);
    for (int32_t version : {141, 142}) {
        server().reset();
        server().version = version;
        SQL1_Handle h{};
        ASSERT_EQ(0u, open("NCS:{SOCKET=ip:#127.0.0.1[1918]} QZ/DS:{SERVER=SRVR01}", &h)) << version;
        EXPECT_EQ(version < 142 ? 1u : 0u, server().destroyed.size()) << version;
        if (version < 142) {
            EXPECT_EQ(100, server().destroyed[0]);
        }
        EXPECT_EQ(1, server().creates[1].product & 0xFF) << "EGG1 below version 400";
    }
}

TEST_F(PathCreation, CipherFollowsVersionBuildAndSetting)
{
    BSS1_SetEnv("JWY_ALLOW_EGG1", -1, "YES", -1);
    struct Case {
        int32_t version, build;
        const char *egg1_flag;
        int cipher;
    } cases[] = {{400, 5059, nullptr, 3}, {400, 5058, nullptr, 1}, {399, 9999, nullptr, 1}, {400, 5059, "anything", 1}};
    for (const Case &c : cases) {
        if (c.egg1_flag)
            BSS1_SetEnv("USE_EGG1_FLAG", -1, c.egg1_flag, -1);
        server().reset();
        server().version = c.version;
        server().build = c.build;
        SQL1_Handle h{};
        ASSERT_EQ(0u, open("NCS:{SOCKET=ip:#127.0.0.1[1918]} QZ/DS:{SERVER=SRVR01 USER=BOB}", &h));
        EXPECT_EQ(c.cipher, server().creates.back().product & 0xFF) << c.version << "/" << c.build;
    }
}

TEST_F(PathCreation, KeylessScrambleIsRefusedUnlessAllowed)
{
    BSS1_SetEnv("JWY_ALLOW_EGG1", -1, "NO", -1);
    server().version = 300;
    SQL1_Handle h{};
    EXPECT_EQ(8u, open("NCS:{SOCKET=ip:#127.0.0.1[1918]} QZ/DS:{SERVER=SRVR01 USER=BOB}", &h));
    EXPECT_EQ(1u, server().creates.size()) << "no create after a failed enciphering";
    EXPECT_EQ(server().binds, server().frees) << "the binding is released";
}

TEST_F(PathCreation, NoQueryWhenTheCallerSaysSoAndEmptyCredentialsPassUnchanged)
{
    SQL1_Handle h{};
    ASSERT_EQ(0u, open("NCS:{SOCKET=ip:#127.0.0.1[1918]} QZ/DS:{SERVER=SRVR01}", &h, PRODUCT_NOQUERY, "", ""));
    ASSERT_EQ(1u, server().creates.size());
    EXPECT_EQ((int32_t)PRODUCT_NOQUERY, server().creates[0].product);

    server().reset();
    ASSERT_EQ(0u, open("NCS:{SOCKET=ip:#127.0.0.1[1918]} QZ/DS:{SERVER=SRVR01}", &h, 0, "", ""));
    ASSERT_EQ(2u, server().creates.size());
    EXPECT_EQ(0, server().creates[1].product) << "nothing enciphered: productID unchanged";
    EXPECT_NE(std::string::npos, trace().find("User ID is empty"));
    EXPECT_NE(std::string::npos, trace().find("Password is empty"));
}

TEST_F(PathCreation, FailedCreateLeavesNothingBehind)
{
    server().create_status = 160;
    SQL1_Handle h{};
    EXPECT_EQ(160u, open("NCS:{SOCKET=ip:#127.0.0.1[1918]} QZ/DS:{SERVER=SRVR01}", &h, PRODUCT_NOQUERY));
    EXPECT_EQ(server().binds, server().frees);
    EXPECT_TRUE(anchor()->active.empty());
}

using Invalidation = fake::Fixture;

TEST_F(Invalidation, ScopeDecidesWhichPeersFallWithAFailedPath)
{
    struct Case {
        const char *term;
        bool second_falls;
    } cases[] = {{"INVOWNER", true}, {"INVUSER", false}};
    for (const Case &c : cases) {
        std::string spec = std::string("NCS:{SOCKET=ip:#127.0.0.1[1918]} QZ/DS:{SERVER=SRVR01 TERMPATH=") + c.term + "}";
        SQL1_Handle a{}, b{};
        ASSERT_EQ(0u, open(spec.c_str(), &a, PRODUCT_NOQUERY, "ALICE"));
        ASSERT_EQ(0u, open(spec.c_str(), &b, PRODUCT_NOQUERY, "BOB"));
        server().ping_status = 160;
        EXPECT_EQ(160u, vdm1npng(a.check, a.object)) << c.term;
        EXPECT_TRUE(path(a)->options & OPT_INVALIDATED) << c.term;
        EXPECT_EQ(c.second_falls, (path(b)->options & OPT_INVALIDATED) != 0) << c.term;
        // An invalidated path answers locally.
        int pings = server().pings;
        EXPECT_EQ(155u, vdm1npng(a.check, a.object));
        EXPECT_EQ(pings, server().pings);
        EXPECT_NE(std::string::npos, trace().find("Generated status 155"));
        server().ping_status = 0;
        vdm1ndp(JMB_CheckNumber(a.check), a.object);
        vdm1ndp(JMB_CheckNumber(b.check), b.object);
        vpa11trm();
        ASSERT_EQ(0u, vpa11int());
    }
}

TEST_F(Invalidation, SuccessfulCallRevalidatesAPath)
{
    SQL1_Handle a{};
    ASSERT_EQ(0u, open("NCS:{SOCKET=ip:#127.0.0.1[1918]} QZ/DS:{SERVER=SRVR01 TERMPATH=INVALL}", &a, PRODUCT_NOQUERY));
    Validate_ClientPath(path(a), 170);
    ASSERT_TRUE(path(a)->options & OPT_INVALIDATED);
    Validate_ClientPath(path(a), 0);
    EXPECT_FALSE(path(a)->options & OPT_INVALIDATED);
    EXPECT_NE(std::string::npos, trace().find("Re-validated"));
}

using Reconnection = fake::Fixture;

TEST_F(Reconnection, ParkedPathIsDestroyedOnTheServerOnlyWhenItIsTheSameIncarnation)
{
    BSS1_SetEnv("JWY_ALLOW_EGG1", -1, "YES", -1);   // servers below version 400
    struct Case {
        int32_t version, build, start;
        const char *address;
        bool destroyed_remotely;
    } cases[] = {
        {350, 1112, 1000, "ip:#127.0.0.1[1918]", false}, {350, 1113, 1000, "ip:#127.0.0.1[1918]", true},
        {350, 1113, 2000, "ip:#127.0.0.1[1918]", false}, {400, 6000, 1000, "ip:#127.0.0.1[1920]", false},
    };
    for (const Case &c : cases) {
        server().reset();
        SQL1_Handle old{};
        ASSERT_EQ(0u, open("NCS:{SOCKET=ip:#127.0.0.1[1918]} QZ/DS:{SERVER=SRVR01 TERMPATH=INVALL}", &old));
        int32_t old_server_path = (int32_t)path(old)->server_path;
        server().ping_status = 155;
        EXPECT_EQ(155u, vdm1npng(old.check, old.object));
        ASSERT_TRUE(path(old)->options & OPT_INVALIDATED);
        EXPECT_EQ(0u, vdm1ndp(JMB_CheckNumber(old.check), old.object));
        ASSERT_EQ(1, anchor()->parked_count) << "an invalidated path waits for a reconnect";
        EXPECT_NE(std::string::npos, trace().find("Deactivated[1] Invalidated path"));

        server().ping_status = 0;
        server().version = c.version;
        server().build = c.build;
        server().start = c.start;
        server().destroyed.clear();
        trace().clear();
        SQL1_Handle fresh{};
        std::string spec = std::string("NCS:{SOCKET=") + c.address + "} QZ/DS:{SERVER=SRVR01 TERMPATH=INVALL}";
        ASSERT_EQ(0u, open(spec.c_str(), &fresh));
        EXPECT_NE(std::string::npos, trace().find("Reconnect: Attempt detected to invalidated path")) << trace();
        EXPECT_EQ(0, anchor()->parked_count);
        EXPECT_EQ(c.destroyed_remotely, !server().destroyed.empty()) << c.version << "/" << c.build << "/" << c.start;
        if (c.destroyed_remotely) {
            EXPECT_EQ(old_server_path, server().destroyed[0]);
        } else {
            EXPECT_NE(std::string::npos, trace().find("New Connect: Removed Invalidated path"));
        }
        EXPECT_FALSE(path(fresh)->options & OPT_RECONNECT);
        vdm1ndp(JMB_CheckNumber(fresh.check), fresh.object);
    }
}

TEST_F(Reconnection, FailedQueryLeavesParkedPathsForTheNextAttempt)
{
    SQL1_Handle old{};
    ASSERT_EQ(0u, open("NCS:{SOCKET=ip:#127.0.0.1[1918]} QZ/DS:{SERVER=SRVR01 TERMPATH=INVALL}", &old));
    Validate_ClientPath(path(old), 155);
    vdm1ndp(JMB_CheckNumber(old.check), old.object);
    ASSERT_EQ(1, anchor()->parked_count);
    server().query_status = 155;
    SQL1_Handle fresh{};
    EXPECT_EQ(155u, open("NCS:{SOCKET=ip:#127.0.0.1[1918]} QZ/DS:{SERVER=SRVR01 TERMPATH=INVALL}", &fresh));
    EXPECT_EQ(1, anchor()->parked_count);
    EXPECT_NE(std::string::npos, trace().find("Reconnect:   Attempt failed"));
}

TEST(RequesterLookups, QualifiedServerNamesMatchWholeDotSeparatedParts)
{
    struct Case {
        const char *annotation, *server;
        bool qualified, matches;
    } cases[] = {
        {"HUB01", "HUB01", false, true},         {"HUB01.site", "HUB01", false, false},
        {"HUB01.site", "HUB01", true, true},     {"site.HUB01", "HUB01", true, true},
        {"a.HUB01.b", "HUB01", true, true},      {"a.HUB012.b", "HUB01", true, false},
        {"XHUB01", "HUB01", true, false},        {"anything", nullptr, false, true},
    };
    for (const Case &c : cases)
        EXPECT_EQ(c.matches, AnnotationMatches(c.annotation, c.server, c.qualified))
            << c.annotation << " / " << (c.server ? c.server : "(any)") << " / " << c.qualified;
}
