// Two gateway processes (jenecho drivers with JEN_GATEWAY set) configured as
// a pair: clients connect to gateway A's proxy ports, A relays over one link
// from its fixed local port to gateway B's listen port, and B connects to the
// services. The services run in the test process (an echo service) or as a
// program of their own. Every process is ended by its pid.
#pragma once
#include "../gateway_fixture.h"
#include "testenv.h"

namespace gwproc {

using namespace gwtest;

class GatewayProcesses : public ::testing::Test {
protected:
    void SetUp() override
    {
        p_proxy = free_port();
        p_nosuch = free_port();
        p_http = free_port();
        p_link = free_port();
        p_from = quiet_port();
        p_service = free_port();
        write_documents();
        start_b();
        start_a();
    }

    void write_documents()
    {
        const std::string ns = JENBG_NAMESPACE;
        char b[4096], a[4096];
        snprintf(b, sizeof b, R"(<gateway xmlns="%s" name="gwb" maxconn="8"><zone name="zb">
<interface name="svc" role="proxy">
  <bind service="echo"><connection remoteport="%u">127.0.0.1</connection></bind>
  <bind service="http"><connection remoteport="%u">127.0.0.1</connection></bind>
  <interface name="link" role="listen">
    <bind localport="%u">127.0.0.1<connection remoteport="%u">127.0.0.1</connection></bind>
  </interface>
</interface></zone></gateway>
)",
                 ns.c_str(), echo.port(), p_service, p_link, p_from);
        snprintf(a, sizeof a, R"(<gateway xmlns="%s" name="gwa"><zone name="za">
<interface name="up" role="connect">
  <bind localport="%u">127.0.0.1<connection remoteport="%u">127.0.0.1</connection></bind>
  <interface name="px" role="proxy">
    <bind service="echo" localport="%u">127.0.0.1</bind>
    <bind service="nosuch" localport="%u">127.0.0.1</bind>
    <bind service="http" localport="%u">127.0.0.1</bind>
  </interface>
</interface></zone></gateway>
)",
                 ns.c_str(), p_from, p_link, p_proxy, p_nosuch, p_http);
        for (auto [name, text] : {std::pair<const char *, const char *>{"a.xml", a}, {"b.xml", b}}) {
            FILE *f = fopen(name, "w");
            ASSERT_NE(nullptr, f);
            fputs(text, f);
            fclose(f);
        }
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
        ASSERT_TRUE(b.start({testenv::bin_dir() + "/jenecho", "serve", "ip.tcp", "0"}, {"JEN_GATEWAY=b.xml", trace()}));
        ASSERT_TRUE(b.wait_for("Gateway gwb startup complete", std::chrono::seconds(15))) << b.output();
    }

    void start_a()
    {
        ASSERT_TRUE(a.start({testenv::bin_dir() + "/jenecho", "serve", "ip.tcp", "0"}, {"JEN_GATEWAY=a.xml", trace()}));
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
