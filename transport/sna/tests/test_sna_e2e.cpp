// The SNA transport between two processes: jenecho peers that load the
// APPC emulation through JEN_WAPPC32, each with its own LU of one map file,
// exchange datagrams over "sna.pipe" (a pipe of two conversations, one per
// direction). And without JEN_WAPPC32 naming the emulation, a process has
// no SNA transport and says nothing about it.
#include <gtest/gtest.h>
#include "jen1.h"
#include "jentest.h"

#include <dlfcn.h>
#include <stdio.h>
#include <stdlib.h>
#include <string>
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
    std::string map = write_map(jentest::free_port(), jentest::free_port());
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
