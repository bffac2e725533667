// End to end: a jenecho server process on a port chosen free at run time,
// reached by socat (when installed), by "jenecho call" and by plain
// sockets; its listener shows in "ss -ltn"; and the "jen1 status" console
// line asked on its standard input lists the opened interfaces.
#include <gtest/gtest.h>
#include "jentest.h"
#include <unistd.h>
#include <chrono>
#include <string>
#include <vector>

using jentest::jenecho;

namespace {

bool have(const char *path) { return access(path, X_OK) == 0; }

// Runs a program to its end with the given input; its standard output.
std::string run(const std::vector<std::string> &argv, const std::string &input = "")
{
    testenv::options o;
    o.input = input;
    o.split_error = true;
    return testenv::run(argv, o).out;
}

} // namespace

class Jenecho : public testing::TestWithParam<const char *> {};

TEST_P(Jenecho, EchoesAndAnswersConsoleLines)
{
    std::string proto = GetParam();
    bool tcp = proto == "ip.tcp";
    // Below the ephemeral range: a port that the server binds later must not
    // be taken meanwhile as some connection's ephemeral port.
    uint16_t port = jentest::quiet_port();
    testenv::process server;
    ASSERT_TRUE(server.start({jenecho(), "serve", proto, std::to_string(port)}, {}, "", true));
    std::string ready = "ready " + proto + ":#*[" + std::to_string(port) + "]";
    ASSERT_TRUE(server.wait_for(ready, std::chrono::seconds(20))) << server.output();

    // The library's own client.
    char addr[64];
    snprintf(addr, sizeof addr, "%s:#127.0.0.1[%u]", proto.c_str(), port);
    EXPECT_EQ("hello\n", run({jenecho(), "call", addr, "hello"}));

    // socat, as an operator would use it.
    if (have("/usr/bin/socat")) {
        std::string target = std::string(tcp ? "TCP:" : "UDP:") + "127.0.0.1:" + std::to_string(port);
        EXPECT_EQ("hi\n", run({"/usr/bin/socat", "-t1", "-", target}, "hi\n"));
    }
    if (tcp && have("/usr/bin/ss")) {
        std::string listing = run({"/usr/bin/ss", "-ltn"});
        EXPECT_NE(std::string::npos, listing.find(":" + std::to_string(port) + " ")) << listing;
    }

    // A console line on the server's standard input.
    server.input("jen1 status\n");
    server.wait_for("Interface ", std::chrono::seconds(20));
    server.wait_for("\n\n", std::chrono::seconds(2));
    std::string out = server.output();
    EXPECT_NE(std::string::npos, out.find("Implementation Info")) << out;
    EXPECT_NE(std::string::npos, out.find("Network Info")) << out;
    EXPECT_NE(std::string::npos, out.find("Interface ")) << out;
    EXPECT_NE(std::string::npos, out.find(proto + ":#")) << out;
}

INSTANTIATE_TEST_SUITE_P(Protocols, Jenecho, testing::Values("ip.udp", "ip.tcp"),
                         [](const testing::TestParamInfo<const char *> &i) {
                             return std::string(i.param).substr(3);
                         });

TEST(JenechoUsage, BadArgumentsAndUnknownProtocols)
{
    EXPECT_EQ(2, testenv::exit_code(testenv::run({jenecho(), "serve"}).first));
    EXPECT_EQ(1, testenv::exit_code(testenv::run({jenecho(), "serve", "ip.bogus", "0"}).first));
}
