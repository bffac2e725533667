// The broker programs with the echo programs, all as processes on a free
// port: a server registers with the brokers, a client that knows no
// address finds it by interface and echoes, the server stops and takes its
// registration with it, and the next lookup finds nothing.
#include "lb_fixture.h"

namespace {

std::string bin(const char *name) { return testenv::bin_dir() + "/" + name; }

std::vector<std::string> env(uint16_t port, const char *log)
{
    return {"JQT_FAMILIES=" + lbtest::families(port), "JENB_INTERFACELIST=!127.0.0.1",
            std::string("JVO_RAS1_LOG=./") + log};
}

testenv::result lookup(uint16_t port, const char *text)
{
    testenv::options o;
    o.env = env(port, "lb_e2e_client.log");
    o.split_error = true;
    return testenv::run({bin("rpc_echo_client"), "--lookup", text}, o);
}

TEST(BrokerPrograms, VersionOptionPrintsTheVersionAndExits)
{
    for (const char *program : {"jqtllbd", "jqtglbd"}) {
        testenv::options o;
        o.split_error = true;
        testenv::result r = testenv::run({bin(program), "-v"}, o);
        EXPECT_EQ(0, testenv::exit_code(r.status)) << program << r.err;
        EXPECT_EQ(std::string(program) + " ", r.out.substr(0, strlen(program) + 1)) << r.out;
        EXPECT_EQ(std::string::npos, r.out.find("service is active")) << "-v serves nothing";
    }
}

TEST(BrokerPrograms, ServerRegistersClientLooksItUpAndEchoesUntilTheServerStops)
{
    uint16_t port = jentest::free_port(SOCK_DGRAM);
    ASSERT_NE(0, port);
    lbtest::settings(port);
    // lb__lookup_interface asks the global broker, which jqtglbd serves and
    // announces at the local broker.
    lbtest::Broker llb, glb;
    ASSERT_TRUE(llb.start("jqtllbd", port)) << llb.p.output();
    EXPECT_NE(std::string::npos, llb.p.output().find("JQT00002 LLB service is active"));
    ASSERT_TRUE(glb.start("jqtglbd", port)) << glb.p.output();

    testenv::process server;
    ASSERT_TRUE(server.start({bin("rpc_echo_server"), "--register", "--stdin"}, env(port, "lb_e2e_server.log"), "",
                             true));
    ASSERT_TRUE(server.wait_for("ready ", std::chrono::seconds(20))) << server.error();
    ASSERT_TRUE(server.wait_for("\n", std::chrono::seconds(20)));

    testenv::result r = lookup(port, "hello");
    EXPECT_EQ(0, testenv::exit_code(r.status)) << r.err;
    EXPECT_EQ("hello\n", r.out);

    server.close_input();
    EXPECT_EQ(0, testenv::exit_code(server.wait(std::chrono::seconds(30))));
    EXPECT_NE(std::string::npos, server.output().find("stopped"));
    EXPECT_EQ("", server.error()) << "registered and unregistered without a complaint";

    r = lookup(port, "hello");
    EXPECT_EQ(1, testenv::exit_code(r.status)) << r.err;
    EXPECT_EQ("server not registered\n", r.out);
}

} // namespace
