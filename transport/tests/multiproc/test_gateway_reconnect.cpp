// Gateway B goes away: gateway A closes the clients whose connections went
// through the lost link, and makes the link again once B is back (A retries
// every 30 seconds, so this test is slow).
#include "gateway_processes.h"

using namespace gwproc;

namespace {

TEST_F(GatewayProcesses, LinkLossClosesClientsAndTheLinkComesBack)
{
    int c = connect_to(p_proxy);
    ASSERT_GE(c, 0);
    send_all(c, "x", 1);
    char ch;
    ASSERT_TRUE(read_exact(c, &ch, 1));

    b.stop();
    EXPECT_TRUE(closed_by_peer(c, 10000));
    close(c);
    EXPECT_TRUE(a.wait_for("Interface up.za.gwa connection lost")) << a.output();
    size_t seen = a.output().size();

    start_b();
    // The next attempt comes within the 30-second retry.
    ASSERT_TRUE(eventually_pumped([&] {
        return a.output().find("Interface up.za.gwa connection active", seen) != std::string::npos;
    }, 45000)) << a.output();
    c = connect_to(p_proxy);
    ASSERT_GE(c, 0);
    send_all(c, "y", 1);
    EXPECT_TRUE(read_exact(c, &ch, 1));
    EXPECT_EQ('y', ch);
    close(c);
}

} // namespace
