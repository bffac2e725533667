// Calls between two processes: rpc_echo_server and rpc_echo_client over ip
// datagrams and over ip.pipe, on ports chosen free for each test. A small
// request and reply, a fragmented request (the sum of 5000 integers, 20,000
// bytes) and a fragmented 64 KB reply, a callback from the manager into its
// client, the management interface (counters, interfaces, refused and
// allowed shutdown). The same calls over ip.spipe, the pipe through the TLS
// module with a key database made for the run.
#include "testenv.h"
#include "kyvtest.h"
#include "loopback_ports.h"
#include "jqtrpc.h"
#include "bss1.h"

#include <gtest/gtest.h>

#include <stdlib.h>
#include <memory>
#include <string>
#include <thread>
#include <time.h>

namespace {

// A pipe base port whose own port group and the next one (the client's) are free.
uint32_t free_base() { return jentest::free_base(2); }

std::string bin(const char *name) { return testenv::bin_dir() + "/" + name; }

struct EchoServer {
    testenv::process p;
    uint32_t port = 0;
    bool start(const std::string &families, const std::vector<std::string> &args,
               const std::vector<std::string> &env = {})
    {
        std::vector<std::string> argv{bin("rpc_echo_server")};
        argv.insert(argv.end(), args.begin(), args.end());
        std::vector<std::string> e{"JQT_FAMILIES=" + families, "JVO_RAS1_LOG=./server.log"};
        e.insert(e.end(), env.begin(), env.end());
        if (!p.start(argv, e, "", true))
            return false;
        // Standard output holds the ready line only: its end is the first newline.
        if (!p.wait_for("ready ", std::chrono::seconds(20)) || !p.wait_for("\n", std::chrono::seconds(20)))
            return false;
        const std::string &out = p.output();
        port = (uint32_t)std::stoul(out.substr(out.find("ready ") + 6));
        return port != 0;
    }
};

testenv::result client(const std::string &families, const std::vector<std::string> &args)
{
    std::vector<std::string> argv{bin("rpc_echo_client")};
    argv.insert(argv.end(), args.begin(), args.end());
    testenv::options o;
    o.env = {"JQT_FAMILIES=" + families, "JVO_RAS1_LOG=./client.log"};
    o.split_error = true;
    return testenv::run(argv, o);
}

void exercise(const std::string &families, const std::string &address)
{
    testenv::result r = client(families, {address, "hello"});
    EXPECT_EQ(0, testenv::exit_code(r.status)) << r.err;
    EXPECT_EQ("hello\n", r.out);

    r = client(families, {"--sum", "5000", address});
    EXPECT_EQ("sum 12502500\n", r.out) << r.err;
    r = client(families, {"--blob", "65536", address});
    EXPECT_EQ("blob 65536 ok\n", r.out) << r.err;
    r = client(families, {"--callback", "20", address});
    EXPECT_EQ("callback 41\n", r.out) << r.err;

    r = client(families, {"--stats", address});
    EXPECT_EQ(0, testenv::exit_code(r.status)) << r.err;
    size_t at = r.out.find("calls executed: ");
    ASSERT_NE(std::string::npos, at) << r.out;
    EXPECT_GE(std::stoul(r.out.substr(at + 16)), 4u) << r.out;
    for (const char *c : {"packets received: ", "packets sent: ", "calls made: ", "fragments resent: ",
                          "duplicate fragments: "})
        EXPECT_NE(std::string::npos, r.out.find(c)) << r.out;

    r = client(families, {"--interfaces", address});
    EXPECT_NE(std::string::npos, r.out.find("5ec0ec400001.0d.00.00.7f.00.00.01.01 1 6\n")) << r.out;
    EXPECT_NE(std::string::npos, r.out.find("36ce399d4000.0d.00.00.c3.66.00.00.00 0 4\n")) << r.out;
    EXPECT_NE(std::string::npos, r.out.find("333a22760000.0d.00.00.80.9c.00.00.00 3 1\n")) << r.out;
}

TEST(RpcTwoProcesses, DatagramCallsAndRemoteManagement)
{
    const std::string fam = "use:n http_server:n ip.udp use:y";
    EchoServer s;
    ASSERT_TRUE(s.start(fam, {"--port", "0"})) << s.p.output();
    std::string address = "ip:#127.0.0.1[" + std::to_string(s.port) + "]";
    exercise(fam, address);
    testenv::result r = client(fam, {"--shutdown", address});
    EXPECT_EQ(1, testenv::exit_code(r.status));
    EXPECT_NE(std::string::npos, r.err.find("remote shutdown not allowed")) << r.err;
    s.p.stop();
}

TEST(RpcTwoProcesses, PipeCallsAndAllowedShutdown)
{
    uint32_t base = free_base();
    ASSERT_NE(0u, base);
    const std::string fam = "use:n http_server:n ip.pipe use:y port:" + std::to_string(base);
    EchoServer s;
    ASSERT_TRUE(s.start(fam, {"--family", "ip.pipe", "--allow-shutdown"})) << s.p.output();
    EXPECT_EQ(base, s.port);
    std::string address = "ip.pipe:#127.0.0.1[" + std::to_string(s.port) + "]";
    exercise(fam, address);
    testenv::result r = client(fam, {"--shutdown", address});
    EXPECT_EQ("shutdown accepted\n", r.out) << r.err;
    EXPECT_TRUE(s.p.wait_for("stopped", std::chrono::seconds(20))) << s.p.output();
    EXPECT_EQ(0, testenv::exit_code(s.p.wait()));
}

TEST(RpcTwoProcesses, SecurePipeCalls)
{
    const char *pw = "spipe pw";
    ASSERT_TRUE(kyvtest::authority("ca"));
    ASSERT_TRUE(kyvtest::certificate("srv", "ca"));
    ASSERT_TRUE(kyvtest::database("jenbe.kdb", "srv", "jenbe", "ca", pw));
    ASSERT_EQ(0, testenv::exit_code(kyvtest::keytool({"stash", "jenbe.sth"}, std::string(pw) + "\n").status));
    uint32_t base = free_base();
    ASSERT_NE(0u, base);
    const std::string fam = "use:n http_server:n ip.spipe use:y port:" + std::to_string(base);
    EchoServer s;
    ASSERT_TRUE(s.start(fam, {"--family", "ip.spipe"}, {"JVO_RAS1=ERROR (COMP:JENBE STATE)"})) << s.p.output();
    EXPECT_EQ(base, s.port);
    exercise(fam, "ip.spipe:#127.0.0.1[" + std::to_string(s.port) + "]");
    s.p.stop();
    // The calls went through TLS sessions, not a plain pipe.
    EXPECT_NE(std::string::npos, testenv::slurp("./server.log").find("session established as server"));
}

} // namespace

namespace {

// A client that learned the server's boot time calls the server started
// again on the same port: the call fails as "Endpoint restarted".
TEST(RpcTwoProcesses, RestartedServerIsReported)
{
    const std::string fam = "use:n http_server:n ip.udp use:y";
    setenv("JQT_FAMILIES", fam.c_str(), 1);
    setenv("JVO_RAS1_LOG", "./restart.log", 1);
    auto first = std::make_unique<EchoServer>();
    ASSERT_TRUE(first->start(fam, {"--port", "0"})) << first->p.output();
    uint32_t port = first->port;
    socket__addr_t addr;
    uint32_t len = sizeof addr, st = 0;
    socket__from_name(JEN1_PROTSEQ_IPUDP, "127.0.0.1", 9, port, &addr, &len, &st);
    JQTC_handle_t *h = rpc__bind(nullptr, &addr, len, &st);
    ASSERT_NE(nullptr, h);
    uint32_t fault = pfm1::region([&]() -> uint32_t { rrpc__are_you_there(h, &st); return 0u; },
                                  [](uint32_t f) { return f; });
    ASSERT_EQ(0u, fault);
    uint32_t boot = h->server_boot;
    ASSERT_NE(0u, boot);
    first->p.stop();
    // Boot times are seconds: the next server must start in a later one.
    while (BSS1_GetTime(nullptr) <= boot)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EchoServer second;
    ASSERT_TRUE(second.start(fam, {"--port", std::to_string(port)})) << second.p.output();
    fault = pfm1::region([&]() -> uint32_t { rrpc__are_you_there(h, &st); return 0u; },
                         [](uint32_t f) { return f; });
    EXPECT_EQ(JQT1_STC_WRONG_BOOT_TIME, fault);
    EXPECT_NE(std::string::npos, testenv::slurp("./restart.log").find("Endpoint restarted: \"ip"));
    rpc__free_handle(h, &st);
}

} // namespace
