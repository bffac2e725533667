// The hub support against real location brokers: jqtllbd (and jqtglbd
// where the hub is looked up by type) started as child processes on a free
// port. Lookups in chunks of five, partial node matching, the bracketed
// port; hub resolution from the broker and from the cache, SWITCH HUB and
// its test paths, re-registration when the hub restarts, and the marking of
// requester paths. Brokers that stop answering are in test_hub_slow.cpp.
#include "hub_fixture.h"

using namespace jmbds;
using namespace hubtest;

namespace {

TEST_F(Hub, LookupsCutChunksOfFiveAndLoseNoEntry)
{
    // Around and past the chunk size: every entry comes back, from one
    // collection at the broker.
    start_brokers(false);
    uuid__t type = lbtest::make_uuid(77);
    uint32_t have = 0;
    for (uint32_t registered : {3u, 5u, 6u, 7u, 10u, 11u}) {
        for (; have < registered; ++have)
            register_local(lbtest::make_uuid(100 + have), type, "N", 42000 + have);
        std::vector<std::string> found;
        ASSERT_EQ(0u, lookup(0, nullptr, uuid_text(type), &found)) << registered;
        EXPECT_EQ(registered, found.size());
        std::sort(found.begin(), found.end());
        EXPECT_EQ(found.end(), std::adjacent_find(found.begin(), found.end())) << "no entry twice";
        EXPECT_EQ(1u, range_calls.load()) << registered;
    }
    std::vector<std::string> found;
    EXPECT_EQ(5u, lookup(0, nullptr, uuid_text(lbtest::make_uuid(78)), &found)) << "no entry of that type";
    EXPECT_EQ(1u, lookup(LB_OPT_HUB | LB_OPT_EIB, nullptr, uuid_text(type), &found));
}

TEST_F(Hub, NodeFiltersMatchWholeDotSeparatedParts)
{
    start_brokers(false);
    uuid__t type = lbtest::make_uuid(55);
    struct Case {
        const char *annotation;
        bool exact, partial;
    } cases[] = {
        {"NODE", true, true},          {"NODE.east", false, true},   {"hub.NODE", false, true},
        {"hub.NODE.east", false, true}, {"NODEX", false, false},      {"NODEX.NODE", false, false},
        {"xNODE", false, false},       {"hub.NODEX.a", false, false},
    };
    uint32_t n = 0;
    for (const Case &c : cases) {
        register_local(lbtest::make_uuid(200 + n), type, c.annotation, 43000 + n);
        ++n;
    }
    for (bool partial : {false, true}) {
        std::vector<std::string> found;
        ASSERT_EQ(0u, lookup(partial ? uint32_t(LB_OPT_PARTIAL) : 0u, "NODE", uuid_text(type), &found));
        for (const Case &c : cases) {
            bool want = partial ? c.partial : c.exact;
            bool got = false;
            for (const std::string &f : found)
                got |= f.rfind(std::string(c.annotation) + "@", 0) == 0;
            EXPECT_EQ(want, got) << c.annotation << (partial ? " partial" : " exact");
        }
    }
}

TEST_F(Hub, APortBelowOneThousandIsWrittenWithFourDigits)
{
    start_brokers(false);
    uuid__t type = lbtest::make_uuid(56);
    register_local(lbtest::make_uuid(300), type, "WEB", 80);
    register_local(lbtest::make_uuid(301), type, "HIGH", 54321);
    std::vector<std::string> found;
    ASSERT_EQ(0u, lookup(0, nullptr, uuid_text(type), &found));
    ASSERT_EQ(2u, found.size());
    std::sort(found.begin(), found.end());
    EXPECT_EQ("HIGH@ip:#127.0.0.1[54321]", found[0]);
    EXPECT_EQ("WEB@ip:#127.0.0.1[0080]", found[1]);
}

TEST_F(Hub, AStarredNodeOtherThanHubOrEibIsRefused)
{
    for (const char *node : {"*FOO", "**FOO", "*", "*HUBX", "***HUB"}) {
        char socket[256] = "untouched", server[HUB1_SERVERID] = "";
        uint32_t local = 7;
        EXPECT_EQ(uint32_t(HUB1_Invalid), ResolveNodeAddr(node, socket, nullptr, server, &local)) << node;
        EXPECT_STREQ("untouched", socket) << node;
        EXPECT_EQ(0u, HUB1_QueryInfo().state) << node;
    }
}

TEST_F(Hub, TheCompilerReachesNodeResolutionAndTheSocketAreaThroughTheHubSupport)
{
    const VPM1_Services &svc = VPM1_GetServices();
    ASSERT_NE(nullptr, svc.resolve_node);
    char socket[256] = {}, server[33] = {};
    uint32_t local = 0;
    EXPECT_EQ(uint32_t(HUB1_Invalid), svc.resolve_node("*FOO", socket, server, &local));
    EXPECT_EQ(nullptr, svc.socket_area()) << "the remote service is not open";
    JMB_SocketNameArea *area = open_socket_area(46003);
    area->standby = 0x80000000u;
    area->hub_local = 1;
    const VPM1_SocketArea *seen = svc.socket_area();
    ASSERT_NE(nullptr, seen);
    EXPECT_EQ(0x80000000u, seen->flags);
    EXPECT_EQ(1u, seen->registered_hub);
    EXPECT_EQ(0u, seen->registered_eib);
    EXPECT_STREQ("SELFNODE", seen->node);
}

TEST_F(Hub, TheHubIsFoundAtTheBrokerAndThenAnsweredFromTheCache)
{
    start_brokers(true);
    open_socket_area(46000);
    lb__entry_t record = register_hub("SRVR01", "HUBNODE", 45000);
    char socket[256] = {}, node[HUB1_NODE] = {}, server[HUB1_SERVERID] = {};
    uint32_t local = 9;
    ASSERT_EQ(0u, ResolveNodeAddr("*HUB", socket, node, server, &local));
    EXPECT_EQ(addr(45000), socket);
    EXPECT_STREQ("HUBNODE", node);
    EXPECT_STREQ("SRVR01", server);
    EXPECT_EQ(0u, local);
    EXPECT_EQ(addr(45000), HUB1_QueryInfo().socket);

    // Gone from the broker: the cache still answers, without a lookup, and a
    // caller's own server id is left as it is.
    ASSERT_EQ(0u, QZDSIP_UnregisterQZDSwithLB(&record));
    char other[HUB1_SERVERID] = "OTHER";
    memset(socket, 0, sizeof socket);
    ASSERT_EQ(0u, ResolveNodeAddr("*HUB", socket, nullptr, other, &local));
    EXPECT_EQ(addr(45000), socket);
    EXPECT_STREQ("OTHER", other);

    // Without the remote service's socket-name area nothing can be
    // re-registered: a refresh fails and leaves the cache empty.
    free((*_ctx1ab)->socket_names);
    (*_ctx1ab)->socket_names = nullptr;
    EXPECT_EQ(uint32_t(HUB1_NotFound), ResolveNodeAddr("**HUB", socket, nullptr, server, &local));
    EXPECT_STREQ("", HUB1_QueryInfo().socket);
}

TEST_F(Hub, ARefreshReRegistersTheSocketsAndLooksTheHubUpAgain)
{
    start_brokers(true);
    JMB_SocketNameArea *area = open_socket_area(46001);

    register_hub("SRVR01", "HUBNODE", 45001);
    char socket[256] = {}, server[HUB1_SERVERID] = {};
    uint32_t local = 0;
    ASSERT_EQ(0u, ResolveNodeAddr("*HUB", socket, nullptr, server, &local));
    EXPECT_EQ(addr(45001), socket);
    register_hub("SRVR01", "HUBNODE", 45002);   // the hub moved
    ASSERT_EQ(0u, ResolveNodeAddr("*HUB", socket, nullptr, server, &local));
    EXPECT_EQ(addr(45001), socket) << "cached";
    ASSERT_EQ(0u, ResolveNodeAddr("**HUB", socket, nullptr, server, &local));
    EXPECT_EQ(addr(45002), socket) << "looked up again";
    EXPECT_EQ(1u, area->registration_count);
    EXPECT_EQ(0, memcmp(&area->records[0].object, &area->server, sizeof area->server));
    EXPECT_STREQ("SELFNODE", area->records[0].annotation);

    // This data server is now registered under its node name.
    char found[JMB_SOCKETADDR_TEXT], port[JMB_PORT_TEXT], ids[JMB_SERVERADDR_IDSIZE] = {};
    ASSERT_EQ(0u, QZDSIP_LookupServerAddress("SELFNODE", nullptr, found, port, ids));
    EXPECT_STREQ("ip:#127.0.0.1", found);
    EXPECT_STREQ("46001", port);
    EXPECT_STREQ("SRVR02", ids);
    EXPECT_STREQ("SELFNODE", ids + strlen(ids) + 1);

    // A hub start time seen again does not re-register; a new one does.
    area->registration_count = 99;
    CheckHubInitTime(1000);
    CheckHubInitTime(1000);
    EXPECT_EQ(99u, area->registration_count);
    CheckHubInitTime(2000);
    EXPECT_EQ(1u, area->registration_count);
    EXPECT_EQ(2000u, HUB1_QueryInfo().start_time);
}

TEST_F(Hub, SwitchHubKeepsTheOldHubWhenNoTestPathReachesTheNewOne)
{
    start_brokers(true);
    open_socket_area(46002);
    register_hub("SRVR01", "OLDHUB", 47001);
    char socket[256] = {}, server[HUB1_SERVERID] = {};
    uint32_t local = 0;
    ASSERT_EQ(0u, ResolveNodeAddr("*HUB", socket, nullptr, server, &local));
    ASSERT_EQ(addr(47001), socket);
    register_hub("SRVR01", "NEWHUB", 47002);

    // A requester path to the old hub, one to another partner, one to the
    // old hub that is not distributed.
    NCSP_AnchorHead anchor{PTHREAD_MUTEX_INITIALIZER, nullptr};
    NCSP_PathHead p[3] = {};
    const char *where[3] = {"ip:#127.0.0.1[47001]", "ip:#127.0.0.1[49999]", "ip:#127.0.0.1[47001]"};
    for (int i = 0; i < 3; ++i) {
        memcpy(p[i].eye, "NCSP", 4);
        snprintf(p[i].address, sizeof p[i].address, "%s", where[i]);
        p[i].next = i < 2 ? &p[i + 1] : nullptr;
    }
    anchor.first = &p[0];
    (*_ctx1ab)->requester_path_anchor = &anchor;
    EXPECT_EQ(0u, MarkDistPath(0, &p[0]));
    EXPECT_EQ(0u, MarkDistPath(0, &p[1]));
    char not_a_path[64] = "VPA1";
    EXPECT_EQ(uint32_t(HUB1_Invalid), MarkDistPath(0, not_a_path));

    char node[64] = "";
    EXPECT_EQ(uint32_t(HUB1_NotFound), SwitchHub("NEWHUB", nullptr, node, sizeof node, 1));
    EXPECT_EQ(addr(47001), HUB1_QueryInfo().socket) << "the old hub stays current";
    EXPECT_STREQ("OLDHUB", HUB1_QueryInfo().node);
    EXPECT_EQ(0u, p[0].flags & NCSP_INVALID);
    {
        std::lock_guard<std::mutex> g(paths_lock);
        ASSERT_FALSE(asked.empty());
        EXPECT_EQ("NCS:{SOCKET=" + addr(47002) + "} QZ/DS:{SERVER=SRVR01 USER=SRVR01}", asked.back());
        asked.clear();
        reachable.push_back(addr(47002));
    }
    EXPECT_EQ(0u, SwitchHub("NEWHUB", nullptr, node, sizeof node, 1));
    EXPECT_STREQ("NEWHUB", node);
    EXPECT_EQ(addr(47002), HUB1_QueryInfo().socket);
    {
        std::lock_guard<std::mutex> g(paths_lock);
        ASSERT_EQ(2u, asked.size());
        EXPECT_EQ("NCS:{SOCKET=" + addr(47001) + "} QZ/DS:{SERVER=SRVR01 TERMPATH=USERPATH USER=SRVR01}",
                  asked.back())
            << "the clean-up path goes to the old hub";
    }
    EXPECT_EQ(NCSP_INVALID | NCSP_DISTRIBUTED, p[0].flags);
    EXPECT_EQ(NCSP_DISTRIBUTED, p[1].flags);
    EXPECT_EQ(0u, p[2].flags);
    EXPECT_EQ(0u, Invalidate_PathObject("*ALL"));
    EXPECT_EQ(NCSP_INVALID, p[2].flags & NCSP_INVALID);
    EXPECT_EQ(NCSP_INVALID, p[1].flags & NCSP_INVALID);

    // The operator's SWITCH HUB (with the hot-standby flag) does the same.
    register_hub("SRVR01", "THIRDHUB", 47003);
    {
        std::lock_guard<std::mutex> g(paths_lock);
        reachable.push_back(addr(47003));
    }
    ServerInfo *si = nullptr;
    QueryInfo(nullptr, &si, nullptr);
    si->flags |= INFO_FTO;
    void *holder[4] = {};
    EXPECT_EQ(0u, run(PHASE_ACTIVE, "SWITCH HUB HUB=THIRDHUB", 0, nullptr, holder));
    EXPECT_STREQ("THIRDHUB", HUB1_QueryInfo().node);
    ASSERT_NE(nullptr, holder[3]);
    EXPECT_STREQ("THIRDHUB", static_cast<char **>(holder[3])[0]) << "the response names the new hub";
    EXPECT_EQ(0u, DestroyRspBlk(holder));
}

TEST_F(Hub, AHotStandbyHubKeepsItsNodeAcrossARefresh)
{
    start_brokers(true);
    open_socket_area(46004);
    ServerInfo *si = nullptr;
    QueryInfo(nullptr, &si, nullptr);
    si->flags |= INFO_FTO;
    register_hub("SRVR01", "OLDHUB", 47101);
    char socket[256] = {}, node[HUB1_NODE] = {}, server[HUB1_SERVERID] = {};
    uint32_t local = 0;
    ASSERT_EQ(0u, ResolveNodeAddr("*HUB", socket, node, server, &local));
    EXPECT_STREQ("OLDHUB", node);
    register_hub("SRVR01", "NEWHUB", 47102);
    for (int i = 0; i < 3; ++i) {
        memset(node, 0, sizeof node);
        ASSERT_EQ(0u, ResolveNodeAddr("**HUB", socket, node, server, &local));
        EXPECT_EQ(addr(47101), socket) << "only entries of the kept node";
        EXPECT_STREQ("OLDHUB", node);
    }
}

TEST_F(Hub, WithoutTheDefaultServerTheLastEntryThatPassesItsTestPathWins)
{
    start_brokers(true);
    register_hub("SRVR07", "PAIR", 47201);
    register_hub("SRVR08", "PAIR", 47202);
    LbText *nodes = nullptr, *addresses = nullptr;
    uuid__t *uuids = nullptr;
    uint32_t count = 0;
    LbLookupHandle h{};
    ASSERT_EQ(0u, QZDS_LbLookup(LB_OPT_HUB, nullptr, "PAIR", nullptr, nullptr, nullptr, &nodes, &addresses, &uuids,
                                &count, &h));
    ASSERT_EQ(2u, count);
    std::string first = addresses[0], last = addresses[1];
    QZDS_DestroyLbLookup(h.check, h.object);
    {
        std::lock_guard<std::mutex> g(paths_lock);
        reachable = {first, last};
    }
    char socket[HUB1_ADDRESS] = {}, node[HUB1_NODE] = {}, server[HUB1_SERVERID] = {};
    ASSERT_EQ(0u, LbLookupHub("PAIR", socket, node, server, nullptr, 0, 1));
    EXPECT_EQ(last, socket);
    {
        std::lock_guard<std::mutex> g(paths_lock);
        reachable = {first};
    }
    server[0] = 0;
    ASSERT_EQ(0u, LbLookupHub("PAIR", socket, node, server, nullptr, 0, 1));
    EXPECT_EQ(first, socket) << "the last one fails its test path";
    EXPECT_STREQ(first == addr(47201) ? "SRVR07" : "SRVR08", server);
    char wanted[HUB1_SERVERID] = "SRVR09";
    EXPECT_EQ(uint32_t(HUB1_NotFound), LbLookupHub("PAIR", socket, node, wanted, nullptr, 0, 1))
        << "a named server that no entry carries";
}

TEST_F(Hub, HubAddressesAreListedByTheHubTypeUpToTheCapacity)
{
    start_brokers(true);
    LbText out[4];
    uint32_t n = 4;
    EXPECT_EQ(uint32_t(HUB1_NotFound), QZDS_LbLookupHub(&n, out)) << "no hub registered";
    EXPECT_EQ(0u, n);
    register_hub("SRVR01", "HUB1", 48001);
    register_hub("SRVR03", "HUB2", 48002);
    struct Case {
        uint32_t capacity, written;
    } cases[] = {{0, 0}, {1, 1}, {4, 2}};
    for (const Case &c : cases) {
        n = c.capacity;
        ASSERT_EQ(0u, QZDS_LbLookupHub(&n, out)) << c.capacity;
        EXPECT_EQ(c.written, n) << c.capacity;
    }
    std::vector<std::string> got(out, out + 2);
    std::sort(got.begin(), got.end());
    EXPECT_EQ(addr(48001), got[0]);
    EXPECT_EQ(addr(48002), got[1]);
}

TEST(HubServerIds, ServerIdsTravelInTheirObjectUuids)
{
    struct Case {
        const char *id;
        uint32_t status;
    } cases[] = {{"SRVR01", 0}, {"A", 0}, {"TENCHARSXY", 0}, {"A_LONGER_SERVER_NAME", 0}, {"", 1},
                 {"X23456789012345678901234567890123", 1}, {"S TERMPATH", 1}, {"S}", 1}, {"S=A", 1}};
    for (const Case &c : cases) {
        uuid__t u{};
        ASSERT_EQ(c.status, QZDSIP_LookupServerUUID(c.id, (uint32_t)strlen(c.id), &u)) << c.id;
        if (c.status)
            continue;
        char back[JMB_SERVERID_TEXT];
        ASSERT_EQ(0u, QZDSIP_LookupServerID(back, &u)) << c.id;
        EXPECT_STREQ(c.id, back);
    }
    uuid__t a, b;
    QZDSIP_LookupServerUUID("SRVR01", 6, &a);
    QZDSIP_LookupServerUUID("SRVR02", 6, &b);
    EXPECT_FALSE(uuid__equal(&a, &b));
    char back[JMB_SERVERID_TEXT];
    EXPECT_EQ(5u, QZDSIP_LookupServerID(back, &uuid__nil));
    // A broker entry whose object would decode to text that could close the
    // path specification's section names no server.
    uuid__t hostile = a;
    hostile.host[0] = '}';
    EXPECT_EQ(5u, QZDSIP_LookupServerID(back, &hostile));
    EXPECT_STREQ("", back);
}

} // namespace
