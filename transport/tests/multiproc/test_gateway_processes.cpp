// A pair of gateway processes: an HTTP service reached with curl through
// both gateways, the "gateway status" console line of a running gateway,
// data both ways with close propagation, an unknown service, the far
// gateway's connection limit and a relay link from an unlisted source port.
#include "gateway_processes.h"

using namespace gwproc;

namespace {

TEST_F(GatewayProcesses, CurlGetsTheDirectoryListingServedBehindGatewayB)
{
    FILE *f = fopen("marker-file.txt", "w");
    ASSERT_NE(nullptr, f);
    fclose(f);
    testenv::process http;
    ASSERT_TRUE(http.start({"python3", "-m", "http.server", std::to_string(p_service), "--bind", "127.0.0.1"}));
    int probe = connect_to(p_service, 15);
    ASSERT_GE(probe, 0) << http.output();
    close(probe);

    testenv::process curl;
    ASSERT_TRUE(curl.start({"curl", "-s", "--max-time", "20", "http://127.0.0.1:" + std::to_string(p_http) + "/"}));
    EXPECT_TRUE(curl.wait_for("marker-file.txt", std::chrono::seconds(20))) << curl.output();
    EXPECT_EQ(0, curl.wait());
    EXPECT_NE(std::string::npos, curl.output().find("Directory listing")) << curl.output();
    http.stop();
}

TEST_F(GatewayProcesses, StatusLineCountsTheOpenConnection)
{
    int c = connect_to(p_proxy);
    ASSERT_GE(c, 0);
    send_all(c, "ping", 4);
    char buf[4];
    ASSERT_TRUE(read_exact(c, buf, 4));
    a.input("gateway status\n");
    EXPECT_TRUE(a.wait_for("Zone za.gwa: 1 of 256 connections")) << a.output();
    EXPECT_NE(std::string::npos, a.output().find("Gateway gwa\n"));
    b.input("gateway status\n");
    EXPECT_TRUE(b.wait_for("Zone zb.gwb: 1 of 8 connections")) << b.output();
    close(c);
}

TEST_F(GatewayProcesses, DataBothWaysAndClosePropagation)
{
    int c = connect_to(p_proxy);
    ASSERT_GE(c, 0);
    std::string big(100000, '\0');
    for (size_t i = 0; i < big.size(); ++i)
        big[i] = (char)(i % 251);
    std::thread writer([&] { send_all(c, big.data(), big.size()); });
    std::string back(big.size(), '\0');
    bool ok = read_exact(c, &back[0], back.size(), 15000);
    writer.join();
    ASSERT_TRUE(ok);
    EXPECT_TRUE(back == big);
    close(c);
    EXPECT_TRUE(eventually_pumped([&] { return echo.ended() == 1; }));
}

TEST_F(GatewayProcesses, UnknownServiceAndConnectionLimitCloseTheClient)
{
    int c = connect_to(p_nosuch);
    ASSERT_GE(c, 0);
    EXPECT_TRUE(closed_by_peer(c, 10000));
    close(c);

    std::vector<int> clients;
    for (int i = 0; i < 8; ++i) {
        int k = connect_to(p_proxy);
        ASSERT_GE(k, 0);
        send_all(k, "x", 1);
        char ch;
        ASSERT_TRUE(read_exact(k, &ch, 1)) << i;
        clients.push_back(k);
    }
    int ninth = connect_to(p_proxy);
    EXPECT_TRUE(closed_by_peer(ninth, 10000));
    close(ninth);
    for (int k : clients)
        close(k);
}

TEST_F(GatewayProcesses, RelayLinkFromAnUnlistedSourcePortIsRefused)
{
    int intruder = connect_to(p_link);
    ASSERT_GE(intruder, 0);
    EXPECT_TRUE(closed_by_peer(intruder));
    close(intruder);
}

} // namespace

namespace {

TEST(GatewayStartup, FailedLoadIsTracedAndOpensNothing)
{
    // Below the ephemeral range, so that no other test's socket takes the
    // port before the check that nothing listens on it.
    uint16_t port = quiet_port();
    FILE *f = fopen("bad.xml", "w");
    ASSERT_NE(nullptr, f);
    fprintf(f, "<gateway xmlns=\"%s\" name=\"gw\"><zone name=\"z\" maxconn=\"10x\"><interface name=\"i\" role=\"listen\">"
               "<bind localport=\"%u\">127.0.0.1</bind></interface></zone></gateway>\n",
            JENBG_NAMESPACE, port);
    fclose(f);
    testenv::process p;
    ASSERT_TRUE(p.start({jentest::jenecho(), "serve", "ip.tcp", "0"},
                        {"JEN_GATEWAY=bad.xml", "JVO_RAS1=ERROR"}));
    ASSERT_TRUE(p.wait_for("ready ")) << p.output();
    EXPECT_NE(std::string::npos, p.output().find("Loading gateway configuration: \"bad.xml\"")) << p.output();
    EXPECT_NE(std::string::npos, p.output().find("Attribute 'maxconn' value must be numeric: 10x")) << p.output();
    EXPECT_NE(std::string::npos, p.output().find("Gateway configuration status: 1DE0005B")) << p.output();
    EXPECT_EQ(std::string::npos, p.output().find("startup complete"));
    // The console set is there all the same, with no gateway to show.
    p.input("gateway status\njen1 status\n");
    EXPECT_TRUE(p.wait_for("Implementation Info")) << p.output();
    EXPECT_EQ(std::string::npos, p.output().find("Gateway gw"));
    EXPECT_LT(connect_to(port, 1), 0);
}

} // namespace
