// The SNA transport between two processes: jenecho peers that load the
// APPC emulation through JEN_WAPPC32, each with its own LU of one map file,
// exchange datagrams over "sna.pipe" (a pipe of two conversations, one per
// direction). And without JEN_WAPPC32 naming the emulation, a process has
// no SNA transport and says nothing about it. The RPC echo programs call
// each other over the "sna" family the same way.
#include <gtest/gtest.h>
#include "jen1.h"
#include "jentest.h"

#include <dlfcn.h>
#include <stdio.h>
#include <stdlib.h>
#include <string>
#include <tuple>
#include <unistd.h>
#include <vector>

namespace {

std::string write_map(uint16_t a, uint16_t b)
{
    char dir[4096];
    std::string path = std::string(getcwd(dir, sizeof dir)) + "/appc.map";
    FILE *f = fopen(path.c_str(), "w");
    fprintf(f, "lu LUA NETA.LUA 127.0.0.1:%u\nlu LUB NETA.LUB 127.0.0.1:%u\n", a, b);
    fclose(f);
    return path;
}

std::vector<std::string> sna_env(const std::string &map, const char *alias)
{
    return {"JEN_WAPPC32=" + testenv::lib_dir() + "/libappcemu.so", "APPC_MAP=" + map,
            std::string("JQTFP_ALIAS=") + alias, "JQTFP_TPNAME=ECHOTP", "JQTFP_MODE=MODE1",
            "JVO_RAS1=ERROR (COMP:JENC STATE)", "JENB_INTERFACELIST_IPV6=-", "JENB_HOSTNAME="};
}

TEST(SnaPipeTwoProcesses, DatagramsBothWays)
{
    std::string map = write_map(jentest::quiet_port(), jentest::quiet_port());
    testenv::process server;
    ASSERT_TRUE(server.start({jentest::jenecho(), "serve", "sna.pipe", "2048"}, sna_env(map, "LUB")));
    ASSERT_TRUE(server.wait_for("ready sna.pipe")) << server.output();
    EXPECT_NE(std::string::npos, server.output().find("TP_STARTED on NETA.LUB")) << server.output();

    for (const char *msg : {"hello", "a second caller"}) {
        auto [status, out] = testenv::run({jentest::jenecho(), "call", "sna.pipe:NETA.LUB.MODE1.ECHOTP[2048]", msg},
                                          sna_env(map, "LUA"));
        EXPECT_EQ(0, testenv::exit_code(status)) << out << server.output();
        EXPECT_NE(std::string::npos, out.find(std::string(msg) + "\n")) << out;
        EXPECT_NE(std::string::npos, out.find("TP_STARTED on NETA.LUA")) << out;
    }
}

TEST(SnaPipeTwoProcesses, NoEmulationNoSnaAndNothingSaid)
{
    unsetenv("JEN_WAPPC32");
    unsetenv("APPC_MAP");
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    uint16_t ps = 0;
    uint32_t st = JEN1_StringToProtseq("ip.pipe", 7, &ps);
    std::string out = testing::internal::GetCapturedStdout() + testing::internal::GetCapturedStderr();
    ASSERT_EQ(0u, st);
    // Neither the APPC library nor the SNA module came into the process.
    EXPECT_EQ(nullptr, dlopen((testenv::lib_dir() + "/libjenc.so").c_str(), RTLD_NOW | RTLD_NOLOAD));
    EXPECT_EQ(nullptr, dlopen((testenv::lib_dir() + "/libappcemu.so").c_str(), RTLD_NOW | RTLD_NOLOAD));
    JEN1_queryprotseq_t q = {};
    EXPECT_NE(0u, JEN1_QueryProtseq(JEN1_PROTSEQ_SNAPIPE, &q, sizeof q));
    for (const char *word : {"APPC", "wappc", "LoadLibrary", "jenc", "SNA"})
        EXPECT_EQ(std::string::npos, out.find(word)) << out;

    // A jenecho without the emulation has no "sna.pipe" to serve.
    auto [status, text] = testenv::run({jentest::jenecho(), "serve", "sna.pipe", "2048"}, {"JENB_HOSTNAME="});
    EXPECT_EQ(1, testenv::exit_code(status)) << text;
    EXPECT_EQ(std::string::npos, text.find("APPC")) << text;
}

// The module takes its verbs from the APPC library loaded before it: a
// library without them (the transport's own test provider) keeps it out.
TEST(SnaPipeTwoProcesses, ALibraryWithoutTheVerbsKeepsTheModuleOut)
{
    setenv("JEN_WAPPC32", (testenv::lib_dir() + "/libfakesna.so").c_str(), 1);
    uint16_t ps = 0;
    ASSERT_EQ(0u, JEN1_StringToProtseq("ip.pipe", 7, &ps));
    EXPECT_NE(nullptr, dlopen((testenv::lib_dir() + "/libfakesna.so").c_str(), RTLD_NOW | RTLD_NOLOAD));
    EXPECT_EQ(nullptr, dlopen((testenv::lib_dir() + "/libjenc.so").c_str(), RTLD_NOW | RTLD_NOLOAD));
}

} // namespace

namespace {

// Remote calls over the "sna" family: the RPC echo programs, each with its
// own LU of one map file. Without the emulation the same programs have no
// SNA family, serve and call over the others and say nothing about SNA.
TEST(SnaRpcTwoProcesses, EchoCallsOverSnaAndNoSnaWithoutTheEmulation)
{
    std::string map = write_map(jentest::quiet_port(), jentest::quiet_port());
    const std::string rpc = "JQT_FAMILIES=use:n http_server:n sna.pipe use:y ip.udp use:y";
    auto with = [&](std::vector<std::string> env, const std::string &more) {
        env.push_back(more);
        return env;
    };
    auto client = [&](const std::vector<std::string> &args, const std::vector<std::string> &env) {
        std::vector<std::string> argv{testenv::bin_dir() + "/rpc_echo_client"};
        argv.insert(argv.end(), args.begin(), args.end());
        return testenv::run(argv, env);
    };
    auto ready_port = [](testenv::process &p) -> uint32_t {
        if (!p.wait_for("ready ", std::chrono::seconds(20)))
            return 0;
        std::string out = p.output();
        return (uint32_t)atoi(out.c_str() + out.find("ready ") + 6);
    };

    testenv::process server;
    ASSERT_TRUE(server.start({testenv::bin_dir() + "/rpc_echo_server", "--family", "sna.pipe"},
                             with(sna_env(map, "LUB"), rpc)));
    uint32_t port = ready_port(server);
    ASSERT_NE(0u, port) << server.output();
    EXPECT_NE(std::string::npos, server.output().find("TP_STARTED on NETA.LUB")) << server.output();
    std::string address = "sna.pipe:NETA.LUB.MODE1.ECHOTP[" + std::to_string(port) + "]";
    auto [status, out] = client({address, "hello over sna"}, with(sna_env(map, "LUA"), rpc));
    EXPECT_EQ(0, testenv::exit_code(status)) << out << server.output();
    EXPECT_NE(std::string::npos, out.find("hello over sna\n")) << out;
    EXPECT_NE(std::string::npos, out.find("TP_STARTED on NETA.LUA")) << out;
    // Making the handle for an SNA address reports no error.
    EXPECT_EQ(std::string::npos, out.find("JQT1_STC_")) << out;
    // A request of several fragments and a reply of several records.
    std::tie(status, out) = client({"--sum", "5000", address}, with(sna_env(map, "LUA"), rpc));
    EXPECT_NE(std::string::npos, out.find("sum 12502500\n")) << out;
    std::tie(status, out) = client({"--blob", "65536", address}, with(sna_env(map, "LUA"), rpc));
    EXPECT_NE(std::string::npos, out.find("blob 65536 ok\n")) << out;
    server.stop();

    // The same settings without JEN_WAPPC32.
    std::vector<std::string> plain = {rpc, "APPC_MAP=" + map, "JQTFP_ALIAS=LUA", "JQTFP_TPNAME=ECHOTP",
                                      "JQTFP_MODE=MODE1", "JVO_RAS1=ERROR (COMP:JENC STATE)",
                                      "JENB_INTERFACELIST_IPV6=-", "JENB_HOSTNAME="};
    testenv::process sna_server;
    ASSERT_TRUE(sna_server.start({testenv::bin_dir() + "/rpc_echo_server", "--family", "sna.pipe"}, plain));
    EXPECT_EQ(2, testenv::exit_code(sna_server.wait())) << sna_server.output();
    testenv::process ip_server;
    ASSERT_TRUE(ip_server.start({testenv::bin_dir() + "/rpc_echo_server", "--port", "0"}, plain));
    port = ready_port(ip_server);
    ASSERT_NE(0u, port) << ip_server.output();
    std::tie(status, out) = client({"ip:#127.0.0.1[" + std::to_string(port) + "]", "hello over ip"}, plain);
    EXPECT_EQ(0, testenv::exit_code(status)) << out;
    EXPECT_NE(std::string::npos, out.find("hello over ip\n")) << out;
    ip_server.stop();
    for (const std::string &text : {sna_server.output(), ip_server.output(), out})
        for (const char *word : {"APPC", "wappc", "jenc", "SNA", "TP_STARTED"})
            EXPECT_EQ(std::string::npos, text.find(word)) << text;
}

} // namespace
