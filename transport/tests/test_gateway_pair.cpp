// Two gateways in one process, configured as a pair across one relay link:
// a client connects to gateway A's proxy port and talks to an echo service
// behind gateway B. B accepts the link only from A's fixed local port.
#include "gateway_fixture.h"

using namespace gwtest;

namespace {

class GatewayPair : public ::testing::Test {
protected:
    void SetUp() override
    {
        JENBG_InitializeGateway(nullptr);
        p_echo = echo.port();
        p_link = quiet_port();
        p_from = quiet_port();
        // Ports the gateways bind later lie below the ephemeral range; the
        // dead service's port refuses for the whole test.
        p_proxy = quiet_port();
        p_nosuch = quiet_port();
        p_dead = quiet_port();
        uint16_t dead_service = dead.port();
        std::string a, b;
        pair_documents({{"echo", p_echo, p_proxy}, {"nosuch", 0, p_nosuch}, {"dead", dead_service, p_dead}}, p_link,
                       p_from, &a, &b, b_maxconn);
        gwb = open_gateway("b.xml", b);
        ASSERT_NE(nullptr, gwb);
        gwa = open_gateway("a.xml", a);
        ASSERT_NE(nullptr, gwa);
        JENBG_idb_t *up = gwa->zones->interfaces;
        // Bounded by one reconnect interval (30 s): a first connect that
        // fails on a loaded machine is tried again.
        ASSERT_TRUE(eventually([&] { return __atomic_load_n(&up->link, __ATOMIC_ACQUIRE) != 0; }, 40000))
            << "relay link not made";
    }

    // Lost echoes under churn: a client that waits for each echo and closes
    // each connection before it opens the next.
    int churn(int threads, int rounds)
    {
        std::atomic<int> lost{0};
        std::vector<std::thread> clients;
        for (int t = 0; t < threads; ++t) {
            clients.emplace_back([&] {
                for (int i = 0; i < rounds && lost == 0; ++i) {
                    int c = connect_to(p_proxy);
                    char ch = 'x';
                    if (c < 0 || send(c, &ch, 1, MSG_NOSIGNAL) != 1 || !read_exact(c, &ch, 1, 3000))
                        ++lost;
                    if (c >= 0)
                        close(c);
                }
            });
        }
        for (std::thread &t : clients)
            t.join();
        return lost.load();
    }

    unsigned b_maxconn = 8;
    jentest::refusing_port dead;
    echo_server echo;
    uint16_t p_echo = 0, p_link = 0, p_from = 0, p_proxy = 0, p_nosuch = 0, p_dead = 0;
    JENBG_gateway_t *gwa = nullptr, *gwb = nullptr;
};

TEST_F(GatewayPair, ClientTalksToTheServiceBehindTheFarGateway)
{
    int c = connect_to(p_proxy);
    ASSERT_GE(c, 0);
    send_all(c, "hello", 5);
    char buf[5];
    ASSERT_TRUE(read_exact(c, buf, 5));
    EXPECT_EQ("hello", std::string(buf, 5));

    std::string status = console("gateway status");
    EXPECT_NE(std::string::npos, status.find("Gateway gwa\n")) << status;
    EXPECT_NE(std::string::npos, status.find("Zone za.gwa: 1 of 256 connections")) << status;
    EXPECT_NE(std::string::npos, status.find("Zone zb.gwb: 1 of 8 connections")) << status;

    // 200 KB both ways, larger than any record and any socket buffer.
    std::string big(200000, '\0');
    for (size_t i = 0; i < big.size(); ++i)
        big[i] = (char)(i * 31 + 7);
    std::thread writer([&] { send_all(c, big.data(), big.size()); });
    std::string back(big.size(), '\0');
    bool ok = read_exact(c, &back[0], back.size(), 10000);
    writer.join();
    ASSERT_TRUE(ok);
    EXPECT_TRUE(back == big);

    // Closing the client closes the service side and frees both slots.
    close(c);
    EXPECT_TRUE(eventually([&] { return echo.ended() == 1; }));
    EXPECT_TRUE(eventually([&] {
        std::string s = console("gateway status");
        return s.find("Zone za.gwa: 0 of 256") != std::string::npos && s.find("Zone zb.gwb: 0 of 8") != std::string::npos;
    }));
}

TEST_F(GatewayPair, FailuresOnTheFarSideCloseTheClient)
{
    // No binding for the service at B, and a service nobody listens on.
    for (uint16_t port : {p_nosuch, p_dead}) {
        int c = connect_to(port);
        ASSERT_GE(c, 0);
        EXPECT_TRUE(closed_by_peer(c, 15000)) << port;
        close(c);
    }
    EXPECT_EQ(0, echo.accepted());

    // B holds 8 slots: the ninth client is closed, the eight others still work.
    std::vector<int> clients;
    for (int i = 0; i < 8; ++i) {
        int c = connect_to(p_proxy);
        ASSERT_GE(c, 0);
        send_all(c, "x", 1);
        char ch;
        ASSERT_TRUE(read_exact(c, &ch, 1)) << i;
        clients.push_back(c);
    }
    int ninth = connect_to(p_proxy);
    EXPECT_TRUE(closed_by_peer(ninth));
    close(ninth);
    send_all(clients[0], "y", 1);
    char ch;
    EXPECT_TRUE(read_exact(clients[0], &ch, 1));
    for (int c : clients)
        close(c);
}

// Connections opened and closed back to back: the open record of a new
// client (sent by the accepting thread) crosses the close record of the one
// before (sent by the traffic thread) on the same relay link, and neither may
// be left behind in the link's send queue.
TEST_F(GatewayPair, ChurnedConnectionsAllGetTheirEcho)
{
    EXPECT_EQ(0, churn(1, 1500));
}

// Several clients churning at once. The open of a client's next connection
// may overtake the close of its last one on the link (different threads of
// A send them), so B needs a few slots more than there are clients.
class RoomyGatewayPair : public GatewayPair {
protected:
    RoomyGatewayPair() { b_maxconn = 64; }
};

TEST_F(RoomyGatewayPair, ConcurrentChurnLosesNoEcho)
{
    EXPECT_EQ(0, churn(6, 300));
    EXPECT_TRUE(eventually([&] { return echo.ended() == echo.accepted(); }));
}

TEST_F(GatewayPair, RelayLinkFromAnUnlistedSourceIsRefused)
{
    int intruder = connect_to(p_link);
    ASSERT_GE(intruder, 0);
    EXPECT_TRUE(closed_by_peer(intruder));
    close(intruder);
    // The real link is untouched.
    int c = connect_to(p_proxy);
    send_all(c, "ok", 2);
    char buf[2];
    EXPECT_TRUE(read_exact(c, buf, 2));
    close(c);
}

// A client may connect as soon as the link is reported active: by then the
// link must be the interface's, or the client's open finds no link and the
// client is closed at once.
TEST(GatewayLink, IsPublishedBeforeItIsReportedActive)
{
    static std::atomic<int> reported{0}, unpublished{0};
    static bool once = [] {
        RAS1_RegisterStore("GWLINK", 6, nullptr,
                           [](void *, const char *t, uint32_t n, RAS1_epb_t *, uint32_t) -> uint32_t {
                               if (std::string(t, n).find("Interface up.za.gwa connection active") == std::string::npos)
                                   return 0;
                               JENBG_cvt_t *c = nullptr;
                               JENBG_LocateCVT(&c);
                               bss1::guard g(c->lock);
                               for (JENBG_gateway_t *gw = c->gateways; gw; gw = gw->next)
                                   if (strcmp(gw->name, "gwa") == 0 &&
                                       __atomic_load_n(&gw->zones->interfaces->link, __ATOMIC_ACQUIRE) == 0)
                                       ++unpublished;
                               ++reported;
                               return 0;
                           },
                           RAS1_ANY);
        return true;
    }();
    (void)once;
    RAS1_InterpretString("ERROR", -1);
    JENBG_InitializeGateway(nullptr);
    echo_server echo;
    uint16_t p_link = quiet_port(), p_from = quiet_port(), p_proxy = quiet_port();
    std::string a, b;
    pair_documents({{"echo", echo.port(), p_proxy}}, p_link, p_from, &a, &b);
    ASSERT_NE(nullptr, open_gateway("b.xml", b));
    ASSERT_NE(nullptr, open_gateway("a.xml", a));
    ASSERT_TRUE(eventually([&] { return reported.load() > 0; }, 40000)) << "relay link not made";
    EXPECT_EQ(0, unpublished.load());
}

// A service that writes as fast as it can to a client that does not read:
// the gateways hold back (each stops reading the side that feeds a full
// queue) instead of taking everything into memory, and every byte arrives,
// in order, once the client reads.
TEST(GatewayBackPressure, AFloodToAClientThatDoesNotReadIsHeldBackAndArrivesWhole)
{
    JENBG_InitializeGateway(nullptr);
    constexpr size_t total = 256u << 20;
    auto pattern = [](size_t i) { return (char)(i * 13 + (i >> 16)); };
    uint16_t p_flood = free_port();
    int lfd = listen_on(p_flood);
    ASSERT_GE(lfd, 0);
    std::atomic<size_t> sent{0};
    std::thread flood([&] {
        int c = accept4(lfd, nullptr, nullptr, SOCK_CLOEXEC);
        if (c < 0)
            return;
        std::vector<char> chunk(65536);
        while (sent < total) {
            size_t at = sent, n = std::min(chunk.size(), total - at);
            for (size_t i = 0; i < n; ++i)
                chunk[i] = pattern(at + i);
            ssize_t w = send(c, chunk.data(), n, MSG_NOSIGNAL);
            if (w <= 0)
                break;
            sent += (size_t)w;
        }
        close(c);
    });
    uint16_t p_link = quiet_port(), p_from = quiet_port(), p_proxy = quiet_port();
    std::string a, b;
    pair_documents({{"flood", p_flood, p_proxy}}, p_link, p_from, &a, &b);
    JENBG_gateway_t *gwb = open_gateway("b.xml", b);
    ASSERT_NE(nullptr, gwb);
    JENBG_gateway_t *gwa = open_gateway("a.xml", a);
    ASSERT_NE(nullptr, gwa);
    JENBG_idb_t *up = gwa->zones->interfaces;
    ASSERT_TRUE(eventually([&] { return __atomic_load_n(&up->link, __ATOMIC_ACQUIRE) != 0; }, 40000));

    auto resident = [] {
        long pages = 0, rss = 0;
        FILE *f = fopen("/proc/self/statm", "r");
        if (f && fscanf(f, "%ld %ld", &pages, &rss) != 2)
            rss = 0;
        if (f)
            fclose(f);
        return (size_t)rss * (size_t)sysconf(_SC_PAGESIZE);
    };
    size_t before = resident();
    int client = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    int small = 65536;
    setsockopt(client, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
    sockaddr_in to = loopback(p_proxy);
    ASSERT_EQ(0, connect(client, reinterpret_cast<sockaddr *>(&to), sizeof to));
    // Until the flood stands still (the gateways stopped taking it) or all
    // of it was taken.
    size_t last = 0, peak = 0;
    for (int still = 0, i = 0; still < 10 && sent < total && i < 600; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        size_t now = sent;
        still = now == last ? still + 1 : 0;
        last = now;
        peak = std::max(peak, resident());
    }
    EXPECT_LT(sent.load(), total) << "the gateways took the whole flood in";
    EXPECT_LT(peak - std::min(peak, before), (size_t)64 << 20) << "resident size grew by " << (peak - before);

    size_t got = 0, wrong = 0;
    std::vector<char> buf(65536);
    while (got < total) {
        pollfd pf = {client, POLLIN, 0};
        if (poll(&pf, 1, 10000) <= 0)
            break;
        ssize_t n = recv(client, buf.data(), buf.size(), 0);
        if (n <= 0)
            break;
        for (ssize_t i = 0; i < n; ++i)
            wrong += buf[(size_t)i] != pattern(got + (size_t)i);
        got += (size_t)n;
    }
    EXPECT_EQ(total, got);
    EXPECT_EQ(0u, wrong);
    close(client);
    flood.join();
    close(lfd);
}

} // namespace
