// Two gateway processes (jenecho drivers with JEN_GATEWAY set) configured as
// a pair: clients connect to gateway A's proxy ports, A relays over one link
// from its fixed local port to gateway B's listen port, and B connects to the
// services. The services run in the test process (an echo service) or as a
// program of their own. Every process is ended by its pid.
#pragma once
#include "../gateway_fixture.h"

namespace gwproc {

using namespace gwtest;

class GatewayProcesses : public ::testing::Test {
protected:
    void SetUp() override
    {
        p_proxy = quiet_port();
        p_nosuch = quiet_port();
        p_http = quiet_port();
        p_link = quiet_port();
        p_from = quiet_port();
        p_service = quiet_port();
        write_documents();
        start_b();
        start_a();
    }

    void write_documents()
    {
        std::string a, b;
        pair_documents({{"echo", echo.port(), p_proxy}, {"nosuch", 0, p_nosuch}, {"http", p_service, p_http}}, p_link,
                       p_from, &a, &b);
        ASSERT_TRUE(write_file("a.xml", a));
        ASSERT_TRUE(write_file("b.xml", b));
    }

    // JVO_RAS1=ERROR sets a trace filter, which turns the ANY class on: the
    // start-up and link lines the test waits for are traced under ANY.
    // GWTRACE (when set) replaces the trace setting, to look into a failure.
    static std::string trace()
    {
        const char *t = getenv("GWTRACE");
        return std::string("JVO_RAS1=") + (t ? t : "ERROR");
    }

    void start_b()
    {
        ASSERT_TRUE(b.start({jentest::jenecho(), "serve", "ip.tcp", "0"}, {"JEN_GATEWAY=b.xml", trace()}));
        ASSERT_TRUE(b.wait_for("Gateway gwb startup complete", std::chrono::seconds(15))) << b.output();
    }

    void start_a()
    {
        ASSERT_TRUE(a.start({jentest::jenecho(), "serve", "ip.tcp", "0"}, {"JEN_GATEWAY=a.xml", trace()}));
        ASSERT_TRUE(a.wait_for("Gateway gwa startup complete", std::chrono::seconds(15))) << a.output();
        // The first attempt normally makes the link; a port clash with another
        // test's socket is cured by the 30-second retry.
        ASSERT_TRUE(a.wait_for("Interface up.za.gwa connection active", std::chrono::seconds(40))) << a.output();
    }

    // Drains both gateways' output while waiting for a condition.
    template <typename F> bool eventually_pumped(F f, int ms = 10000)
    {
        return eventually([&] {
            a.wait_for("\x01", std::chrono::milliseconds(20));
            b.wait_for("\x01", std::chrono::milliseconds(20));
            return f();
        }, ms);
    }

    echo_server echo;
    uint16_t p_proxy = 0, p_nosuch = 0, p_http = 0, p_link = 0, p_from = 0, p_service = 0;
    testenv::process a, b;
};

} // namespace gwproc
