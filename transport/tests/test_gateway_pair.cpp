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
        p_proxy = free_port();
        p_nosuch = free_port();
        p_dead = free_port();
        uint16_t dead_service = free_port();
        std::string a, b;
        pair_documents({{"echo", p_echo, p_proxy}, {"nosuch", 0, p_nosuch}, {"dead", dead_service, p_dead}}, p_link,
                       p_from, &a, &b, b_maxconn);
        gwb = open_gateway("b.xml", b);
        ASSERT_NE(nullptr, gwb);
        gwa = open_gateway("a.xml", a);
        ASSERT_NE(nullptr, gwa);
        JENBG_idb_t *up = gwa->zones->interfaces;
        ASSERT_TRUE(eventually([&] { return __atomic_load_n(&up->link, __ATOMIC_ACQUIRE) != 0; }, 10000)) << "relay link not made";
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

} // namespace
