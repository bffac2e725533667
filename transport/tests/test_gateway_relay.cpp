// Gateway relays and proxies: the relay record header, slot identifiers,
// port-pool binding, and an opened gateway driven through a raw relay peer
// (the test speaks relay records on a plain socket) and through a client of
// its proxy interface. The services behind the gateway are echo servers on
// loopback ports chosen at run time.
#include "gateway_fixture.h"

using namespace gwtest;

namespace {

const std::string NS = JENBG_NAMESPACE;

std::string doc(const std::string &name, const std::string &attrs, const std::string &body)
{
    return "<gateway xmlns=\"" + NS + "\" name=\"" + name + "\" " + attrs + ">" + body + "</gateway>\n";
}

JENBG_gateway_t *load_only(const std::string &xml)
{
    FILE *f = fopen("gw.xml", "w");
    fputs(xml.c_str(), f);
    fclose(f);
    JENBG_gateway_t *gw = nullptr;
    EXPECT_EQ(0u, JENBG_ConfigurationLoader("gw.xml", nullptr, &gw));
    return gw;
}

TEST(GatewayRecord, HeaderBytesAndChecks)
{
    uint8_t h[8];
    JENBG_PutHeader(h, 0, JENBG_REC_DATA, 0x12345678);
    const uint8_t expect[8] = {0x00, 0x08, (uint8_t)(0x08 ^ 0x03 ^ 0x78 ^ 0x56 ^ 0x34 ^ 0x12), 0x03,
                               0x78, 0x56, 0x34, 0x12};
    EXPECT_EQ(0, memcmp(expect, h, 8));
    JENBG_PutHeader(h, 2040, JENBG_REC_OPEN, 1);
    EXPECT_EQ(0x08, h[0]);   // 2048 big-endian
    EXPECT_EQ(0x00, h[1]);
    uint8_t x = 0;
    for (uint8_t b : h)
        x ^= b;
    EXPECT_EQ(0, x);

    struct {
        uint32_t length;
        bool flip;
        bool ok;
    } cases[] = {{8, false, true}, {16376, false, true}, {7, false, false}, {16377, false, false},
                 {100, true, false}};
    for (auto &c : cases) {
        JENBG_PutHeader(h, c.length - 8, JENBG_REC_CLOSE, 0x1005);
        if (c.length < 8) {
            h[0] = 0, h[1] = (uint8_t)c.length;
            h[2] = 0;
            uint8_t y = 0;
            for (int i = 0; i < 8; ++i)
                y ^= h[i];
            h[2] = y;
        }
        if (c.flip)
            h[2] ^= 0x40;
        uint32_t len, cit;
        uint8_t type;
        EXPECT_EQ(c.ok, JENBG_GetHeader(h, &len, &type, &cit) == 0) << c.length;
        if (c.ok) {
            EXPECT_EQ(c.length, len);
            EXPECT_EQ(JENBG_REC_CLOSE, type);
            EXPECT_EQ(0x1005u, cit);
        }
    }
}

const char *simple_zone = R"(<zone name="z"><interface name="up" role="connect">
  <bind localport="pool">127.0.0.1<connection remoteport="9">127.0.0.1</connection></bind>
  <interface name="px" role="proxy"><bind service="s" localport="%u">127.0.0.1</bind></interface></interface></zone>)";

std::string zone_with(uint16_t port)
{
    char buf[1024];
    snprintf(buf, sizeof buf, simple_zone, port);
    return buf;
}

TEST(GatewaySlots, IdentifiersCarryInUseBitProcessSeedAndChangeOnRelease)
{
    JENBG_gateway_t *gw = load_only(doc("g", "maxconn=\"8\"", "<portpool name=\"pool\">5000</portpool>" +
                                                               zone_with(free_port())));
    ASSERT_NE(nullptr, gw);
    JENBG_zone_t *z = gw->zones;
    JENBG_idb_t *px = z->interfaces->downstream;
    const uint32_t seed = (uint32_t)getpid() << 14;

    uint32_t a = JENBG_TakeSlot(z, px, nullptr);
    uint32_t b = JENBG_TakeSlot(z, px, "peer");
    EXPECT_EQ(seed | 0x1000u | 0u, a);
    EXPECT_EQ(seed | 0x1000u | 1u, b);
    EXPECT_EQ(2u, z->active);
    ASSERT_NE(nullptr, JENBG_FindSlot(z, a));
    EXPECT_EQ(px, JENBG_FindSlot(z, a)->owner);

    EXPECT_EQ(1, JENBG_ReleaseSlot(z, a, nullptr, px->name));
    EXPECT_EQ(a + 0x5000u, z->slots[0].id);
    EXPECT_EQ(nullptr, JENBG_FindSlot(z, a));
    EXPECT_EQ(0, JENBG_ReleaseSlot(z, a, nullptr, px->name));   // once only
    EXPECT_EQ(1u, z->active);

    // The released slot is the next one taken, under a CIT that never matched before.
    uint32_t c = JENBG_TakeSlot(z, px, nullptr);
    EXPECT_EQ(0u, c & 0xFFF);
    EXPECT_NE(a, c);
    EXPECT_EQ(nullptr, JENBG_FindSlot(z, a));
    EXPECT_NE(nullptr, JENBG_FindSlot(z, c));
    // CITs outside the zone or without the in-use bit never match.
    EXPECT_EQ(nullptr, JENBG_FindSlot(z, c & ~0x1000u));
    EXPECT_EQ(nullptr, JENBG_FindSlot(z, (c & ~0xFFFu) | 8u));

    for (int i = 0; i < 6; ++i)
        EXPECT_NE(0u, JENBG_TakeSlot(z, px, nullptr));
    EXPECT_EQ(8u, z->active);
    EXPECT_EQ(0u, JENBG_TakeSlot(z, px, nullptr));   // all in use
    JENBG_FreeGateway(gw);
}

TEST(GatewayPortPool, BusyPoolPortsAreEachTriedOnceThenTheSystemChooses)
{
    // Three consecutive ports held by the test, below the system's range of
    // ephemeral ports, so that no other socket takes one the test gives back.
    int held[3] = {-1, -1, -1};
    uint16_t base = 0;
    for (int attempt = 0; attempt < 200 && base == 0; ++attempt) {
        uint16_t b = (uint16_t)(20000 + ((unsigned)getpid() * 37u + (unsigned)attempt * 101u) % 12000u);
        bool ok = true;
        for (int i = 0; i < 3 && ok; ++i) {
            held[i] = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
            sockaddr_in a = loopback((uint16_t)(b + i));
            ok = bind(held[i], reinterpret_cast<sockaddr *>(&a), sizeof a) == 0;
        }
        if (ok)
            base = b;
        else
            for (int &fd : held)
                if (fd >= 0)
                    close(fd), fd = -1;
    }
    ASSERT_NE(0, base);
    char pool[64];
    snprintf(pool, sizeof pool, "<portpool name=\"pool\">%u-%u</portpool>", base, base + 2);
    JENBG_gateway_t *gw = load_only(doc("g", "", pool + zone_with(free_port())));
    ASSERT_NE(nullptr, gw);
    JENBG_bdb_t *bd = gw->zones->interfaces->bindings;
    ASSERT_EQ(3, bd->pool->count);

    JENB_asd_t *asd = nullptr;
    ASSERT_EQ(0u, JENBG_BindLocal(bd, bd->locals, &asd));
    // The system's port is chosen when the socket connects (so that it can
    // be shared with connections to other destinations).
    sockaddr_in got{};
    socklen_t gl = sizeof got;
    getsockname(asd->fd, reinterpret_cast<sockaddr *>(&got), &gl);
    EXPECT_EQ(0, ntohs(got.sin_port));
    uint16_t lport = 0;
    int lfd = jentest::bound_socket(SOCK_STREAM, &lport);
    ASSERT_EQ(0, listen(lfd, 1));
    sockaddr_in to = loopback(lport);
    int rc = connect(asd->fd, reinterpret_cast<sockaddr *>(&to), sizeof to);
    ASSERT_TRUE(rc == 0 || errno == EINPROGRESS) << errno;
    close(lfd);
    gl = sizeof got;
    getsockname(asd->fd, reinterpret_cast<sockaddr *>(&got), &gl);
    uint16_t port = ntohs(got.sin_port);
    EXPECT_TRUE(port < base || port > base + 2) << port;
    EXPECT_NE(0, port);
    EXPECT_EQ(0, bd->pool->cursor);   // wrapped once
    JENB_SocketDestroy(asd);

    // With the first pool port free again, the next bind starts there.
    close(held[0]);
    ASSERT_EQ(0u, JENBG_BindLocal(bd, bd->locals, &asd));
    gl = sizeof got;
    getsockname(asd->fd, reinterpret_cast<sockaddr *>(&got), &gl);
    EXPECT_EQ(base, ntohs(got.sin_port));
    EXPECT_EQ(1, bd->pool->cursor);
    JENB_SocketDestroy(asd);
    close(held[1]);
    close(held[2]);
    JENBG_FreeGateway(gw);
}

// Gateway B of a pair: a relay link arrives on a downstream listen interface
// and the upstream proxy interface connects to the services named in opens.
class RelayPeerGateway : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (const char *d = getenv("GWDEBUG"))
            RAS1_InterpretString(d, -1);
        JENBG_InitializeGateway(nullptr);
        link_port = quiet_port();
        dead_port = dead.port();
        char body[2048];
        snprintf(body, sizeof body, R"(<zone name="zb"><interface name="svc" role="proxy">
  <bind service="echo"><connection remoteport="%u">127.0.0.1</connection></bind>
  <bind service="dead"><connection remoteport="%u">127.0.0.1</connection></bind>
  <interface name="link" role="listen"><bind localport="%u">127.0.0.1</bind></interface>
</interface></zone>)",
                 echo.port(), dead_port, link_port);
        gw = open_gateway("b.xml", doc("gwb", "maxconn=\"8\"", body));
        ASSERT_NE(nullptr, gw);
        peer.reset(connect_to(link_port));
        ASSERT_GE(peer.fd(), 0);
    }

    // Opens a relayed connection to "echo": the gateway's CIT for it.
    uint32_t open_echo(uint32_t mine)
    {
        peer.send(JENBG_REC_OPEN, mine, "echo");
        record r = peer.next();
        EXPECT_EQ(JENBG_REC_ACCEPT, r.type);
        EXPECT_EQ(mine, r.cit);
        EXPECT_EQ(4u, r.payload.size());
        return le32_of(r.payload);
    }

    jentest::refusing_port dead;
    echo_server echo;
    uint16_t link_port = 0, dead_port = 0;
    JENBG_gateway_t *gw = nullptr;
    relay_peer peer;
};

TEST_F(RelayPeerGateway, OpenDataAndCloseReachTheService)
{
    uint32_t theirs = open_echo(0x11);
    EXPECT_EQ(0x1000u, theirs & 0x1000u);
    EXPECT_TRUE(eventually([&] { return echo.accepted() == 1; }));
    EXPECT_NE(std::string::npos, console("gateway status").find("Zone zb.gwb: 1 of 8 connections"));

    // A header-only data record sends nothing to the service.
    peer.send(JENBG_REC_DATA, theirs, "");
    peer.send(JENBG_REC_DATA, theirs, "hello");
    std::string got;
    ASSERT_NO_FATAL_FAILURE(peer.data(5, &got, 0x11));
    EXPECT_EQ("hello", got);

    // A record in pieces is reassembled.
    std::string rec = make_record(JENBG_REC_DATA, theirs, std::string(3000, 'x'));
    peer.send_raw(rec.substr(0, 3));
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    peer.send_raw(rec.substr(3, 2000));
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    peer.send_raw(rec.substr(2003));
    ASSERT_NO_FATAL_FAILURE(peer.data(3000, &got));
    EXPECT_EQ(std::string(3000, 'x'), got);

    peer.send(JENBG_REC_CLOSE, theirs, le32(JEN1_STC_DISCONNECTED));
    EXPECT_TRUE(eventually([&] { return echo.ended() == 1; }));
    EXPECT_NE(std::string::npos, console("gateway status").find("Zone zb.gwb: 0 of 8 connections"));

    // Data for the closed CIT is dropped without reply; the link stays.
    peer.send(JENBG_REC_DATA, theirs, "late");
    uint32_t again = open_echo(0x12);
    EXPECT_NE(theirs, again);
}

TEST_F(RelayPeerGateway, FailedOpensComeBackAsCloseRecords)
{
    peer.send(JENBG_REC_OPEN, 0x21, "nosuch");
    record r = peer.next();
    EXPECT_EQ(JENBG_REC_CLOSE, r.type);
    EXPECT_EQ(0x21u, r.cit);
    EXPECT_EQ(JEN1_STC_BADSERVICENAME, le32_of(r.payload));

    peer.send(JENBG_REC_OPEN, 0x22, "dead");
    r = peer.next(15000);
    EXPECT_EQ(JENBG_REC_CLOSE, r.type);
    EXPECT_EQ(0x22u, r.cit);
    EXPECT_EQ(JEN1_STC_CONNECTIONFAILURE, le32_of(r.payload));

    // Records for CITs the gateway never gave out are dropped without reply.
    peer.send(JENBG_REC_DATA, 0x12345, "x");
    peer.send(JENBG_REC_ACCEPT, 0x1000, le32(5));
    peer.send(JENBG_REC_CLOSE, 0x1001, le32(0));

    for (uint32_t i = 0; i < 8; ++i)
        open_echo(0x100 + i);
    peer.send(JENBG_REC_OPEN, 0x200, "echo");
    r = peer.next();
    EXPECT_EQ(JENBG_REC_CLOSE, r.type);
    EXPECT_EQ(0x200u, r.cit);
    EXPECT_EQ(JEN1_STC_CONNECTIONLIMITREACHED, le32_of(r.payload));
    EXPECT_NE(std::string::npos, console("gateway status").find("Zone zb.gwb: 8 of 8 connections"));
}

struct bad_header {
    const char *what;
    std::string bytes;
};

TEST_F(RelayPeerGateway, BadHeaderEndsTheLinkAndItsConnections)
{
    uint32_t theirs = open_echo(0x31);
    (void)theirs;
    ASSERT_TRUE(eventually([&] { return echo.accepted() == 1; }));
    std::string bad = make_record(JENBG_REC_DATA, theirs, "abc");
    bad[2] ^= 0x01;   // check byte
    peer.send_raw(bad);
    EXPECT_TRUE(closed_by_peer(peer.fd()));
    EXPECT_TRUE(eventually([&] { return echo.ended() == 1; }));
    EXPECT_NE(std::string::npos, console("gateway status").find("Zone zb.gwb: 0 of 8 connections"));

    // The listener still takes a new link; a length of 16377 ends it too.
    peer.reset(connect_to(link_port));
    open_echo(0x32);
    std::string big(8, '\0');
    JENBG_PutHeader(reinterpret_cast<uint8_t *>(&big[0]), 16377 - 8, JENBG_REC_DATA, 0x1000);
    peer.send_raw(big);
    EXPECT_TRUE(closed_by_peer(peer.fd()));
    EXPECT_TRUE(eventually([&] { return echo.ended() == 2; }));
}

// While the link stands, a second connection to the relay listen port is
// closed at once and takes nothing over: the first link keeps its relayed
// connections and their data.
TEST_F(RelayPeerGateway, SecondConnectionToTheListenPortIsRefusedWhileTheLinkStands)
{
    uint32_t theirs = open_echo(0x41);
    relay_peer intruder(connect_to(link_port));
    ASSERT_GE(intruder.fd(), 0);
    EXPECT_TRUE(closed_by_peer(intruder.fd()));
    peer.send(JENBG_REC_DATA, theirs, "still mine");
    std::string got;
    ASSERT_NO_FATAL_FAILURE(peer.data(10, &got, 0x41));
    EXPECT_EQ("still mine", got);
    EXPECT_NE(std::string::npos, console("gateway status").find("Zone zb.gwb: 1 of 8 connections"));
    // Once the link is lost, the next connection becomes the link.
    peer.reset(-1);
    EXPECT_TRUE(eventually([&] { return echo.ended() == 1; }));
    peer.reset(connect_to(link_port));
    open_echo(0x42);
}

// Records name connections by CIT alone, and CITs are easy to guess: a peer
// on another link of the zone can neither write into nor close them.
TEST(GatewayRelayLinks, RecordsActOnlyOnTheirOwnInterfacesConnections)
{
    JENBG_InitializeGateway(nullptr);
    echo_server echo;
    uint16_t one = quiet_port(), two = quiet_port();
    char body[2048];
    snprintf(body, sizeof body, R"(<zone name="zc"><interface name="svc" role="proxy">
  <bind service="echo"><connection remoteport="%u">127.0.0.1</connection></bind>
  <interface name="one" role="listen"><bind localport="%u">127.0.0.1</bind></interface>
  <interface name="two" role="listen"><bind localport="%u">127.0.0.1</bind></interface>
</interface></zone>)",
             echo.port(), one, two);
    ASSERT_NE(nullptr, open_gateway("c.xml", doc("gwc", "maxconn=\"8\"", body)));
    relay_peer first(connect_to(one)), second(connect_to(two));
    ASSERT_GE(first.fd(), 0);
    ASSERT_GE(second.fd(), 0);
    first.send(JENBG_REC_OPEN, 0x51, "echo");
    record r = first.next();
    ASSERT_EQ(JENBG_REC_ACCEPT, r.type);
    uint32_t cit = le32_of(r.payload);

    second.send(JENBG_REC_DATA, cit, "injected");
    second.send(JENBG_REC_CLOSE, cit, le32(0));
    first.send(JENBG_REC_DATA, cit, "own data");
    std::string got;
    ASSERT_NO_FATAL_FAILURE(first.data(8, &got, 0x51));
    EXPECT_EQ("own data", got);
    EXPECT_EQ(0xFF, second.next(300).type);
    EXPECT_EQ(0, echo.ended());
}

// Gateway A of a pair: clients connect to a downstream proxy, whose upstream
// relay interface connects out to the relay peer that the test plays.
class ProxyGateway : public ::testing::Test {
protected:
    void SetUp() override
    {
        JENBG_InitializeGateway(nullptr);
        if (const char *d = getenv("GWDEBUG"))
            RAS1_InterpretString(d, -1);
        proxy_port = quiet_port();
        peer_port = free_port();
        lfd = listen_on(peer_port);
        ASSERT_GE(lfd, 0);
        char body[2048];
        snprintf(body, sizeof body, R"(<zone name="za"><interface name="up" role="connect">
  <bind><connection remoteport="%u">127.0.0.1</connection></bind>
  <interface name="px" role="proxy"><bind service="echo" localport="%u">127.0.0.1</bind></interface>
</interface></zone>)",
                 peer_port, proxy_port);
        gw = open_gateway("a.xml", doc("gwa", "", body));
        ASSERT_NE(nullptr, gw);
        pollfd pf = {lfd, POLLIN, 0};
        ASSERT_EQ(1, poll(&pf, 1, 10000));
        peer.reset(accept4(lfd, nullptr, nullptr, SOCK_CLOEXEC));
        ASSERT_GE(peer.fd(), 0);
        up = gw->zones->interfaces;
        ASSERT_TRUE(eventually([&] { return __atomic_load_n(&up->link, __ATOMIC_ACQUIRE) != 0; }));
    }
    void TearDown() override { close(lfd); }

    uint16_t proxy_port = 0, peer_port = 0;
    int lfd = -1;
    JENBG_gateway_t *gw = nullptr;
    JENBG_idb_t *up = nullptr;
    relay_peer peer;
};

TEST_F(ProxyGateway, LargeTransmitLeavesAsZoneBufferRecords)
{
    std::string data(5000, '\0');
    for (size_t i = 0; i < data.size(); ++i)
        data[i] = (char)(i * 7);
    ASSERT_EQ(0u, JENBG_RelayTransmit(__atomic_load_n(&up->link, __ATOMIC_ACQUIRE), 0x77, JENBG_REC_DATA, data.data(), 5000));
    std::vector<size_t> sizes;
    std::string got;
    for (int i = 0; i < 3; ++i) {
        record r = peer.next();
        ASSERT_EQ(JENBG_REC_DATA, r.type);
        EXPECT_EQ(0x77u, r.cit);
        sizes.push_back(r.payload.size());
        got += r.payload;
    }
    EXPECT_EQ((std::vector<size_t>{2040, 2040, 920}), sizes);
    EXPECT_EQ(data, got);
    // An empty payload is one header-only record.
    ASSERT_EQ(0u, JENBG_RelayTransmit(__atomic_load_n(&up->link, __ATOMIC_ACQUIRE), 0x78, JENBG_REC_DATA, nullptr, 0));
    record r = peer.next();
    EXPECT_EQ(JENBG_REC_DATA, r.type);
    EXPECT_EQ(0x78u, r.cit);
    EXPECT_EQ("", r.payload);
}

TEST_F(ProxyGateway, ClientIsReadOnlyAfterTheAcceptAndClosesBothWays)
{
    int client = connect_to(proxy_port);
    ASSERT_GE(client, 0);
    record open = peer.next();
    ASSERT_EQ(JENBG_REC_OPEN, open.type);
    EXPECT_EQ("echo", open.payload);
    uint32_t a_cit = open.cit;
    EXPECT_EQ(0x1000u, a_cit & 0x1000u);

    send_all(client, "early", 5);   // held until the accept
    EXPECT_EQ(0xFF, peer.next(300).type);
    peer.send(JENBG_REC_ACCEPT, a_cit, le32(0x99));
    std::string got;
    ASSERT_NO_FATAL_FAILURE(peer.data(5, &got, 0x99));
    EXPECT_EQ("early", got);

    peer.send(JENBG_REC_DATA, a_cit, "pong");
    char buf[4];
    ASSERT_TRUE(read_exact(client, buf, 4));
    EXPECT_EQ("pong", std::string(buf, 4));

    close(client);
    record c = peer.next();
    EXPECT_EQ(JENBG_REC_CLOSE, c.type);
    EXPECT_EQ(0x99u, c.cit);
    EXPECT_EQ(JEN1_STC_DISCONNECTED, le32_of(c.payload));

    // A close from the far side ends the next client.
    client = connect_to(proxy_port);
    open = peer.next();
    ASSERT_EQ(JENBG_REC_OPEN, open.type);
    peer.send(JENBG_REC_ACCEPT, open.cit, le32(0x9A));
    peer.send(JENBG_REC_CLOSE, open.cit, le32(JEN1_STC_DISCONNECTED));
    EXPECT_TRUE(closed_by_peer(client));
    close(client);

    // Losing the link closes the waiting clients.
    client = connect_to(proxy_port);
    open = peer.next();
    ASSERT_EQ(JENBG_REC_OPEN, open.type);
    peer.reset(-1);
    EXPECT_TRUE(closed_by_peer(client));
    close(client);
}

// An accept whose payload is not a CIT ends the client that asked, not
// only the slot; an open that is never answered ends it after the zone's
// open limit.
TEST_F(ProxyGateway, BadOrMissingAcceptsCloseTheClient)
{
    int client = connect_to(proxy_port);
    ASSERT_GE(client, 0);
    record open = peer.next();
    ASSERT_EQ(JENBG_REC_OPEN, open.type);
    peer.send(JENBG_REC_ACCEPT, open.cit, "abc");
    EXPECT_TRUE(closed_by_peer(client));
    close(client);
    EXPECT_EQ(JENBG_REC_CLOSE, peer.next().type);
    EXPECT_TRUE(eventually([&] { return console("gateway status").find("0 of 256") != std::string::npos; }));

    gw->zones->open_limit = 1;
    client = connect_to(proxy_port);
    ASSERT_GE(client, 0);
    open = peer.next();
    ASSERT_EQ(JENBG_REC_OPEN, open.type);
    EXPECT_TRUE(closed_by_peer(client, 10000));
    close(client);
    EXPECT_NE(std::string::npos, console("gateway status").find("0 of 256"));
}

} // namespace
