// The runners through the real remote interface: jmbmain serves QZ/DS on a
// port of this test; `dsclient --script` runs a member as VOVEDA would,
// `dsclient --test MERGE` records expected results, `RUN ARTDL SAVE` and
// `RUN ARTDL VERIFY` sent with `dsclient --command` run the server's own
// runner, results-text turns the results into text, and scriptcheck
// verifies against a fresh server: "1 passed, 0 failed", and "0 passed,
// 1 failed" once an expected row is changed.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include "testenv.h"

namespace {

using testenv::free_udp_port;

namespace fs = std::filesystem;

struct Site {
    std::string dir = fs::current_path().string();
    std::string bin = SCRIPTS_BIN_DIR;
    uint32_t port = free_udp_port();

    std::vector<std::string> env() const
    {
        return {"JQT_FAMILIES=use:n http_server:n ip.udp use:y port:" + std::to_string(port),
                "JENB_INTERFACELIST=!127.0.0.1", "ASAN_OPTIONS=detect_leaks=0", "JWY_KEYFILE=" + dir + "/jwy.key",
                "JWY_DATA_DIR=" + dir + "/data", "JVO_RAS1_LOG=" + dir + "/client.log"};
    }
    void prepare()
    {
        fs::create_directories(dir + "/etc");
        fs::create_directories(dir + "/RJMBCATL");
        for (const char *f : {"JKWMSENU", "keyfiles.def"})
            fs::copy_file(std::string(SCRIPTS_ETC_DIR) + "/" + f, dir + "/etc/" + f);
        for (const auto &e : fs::directory_iterator(SCRIPTS_CATALOG))
            fs::copy_file(e.path(), dir + "/RJMBCATL/" + e.path().filename().string());
        for (const char *lib : {"SQLLIB", "NEWCASE", "TESTCASE"})
            fs::create_directories(dir + "/data/" + lib);
        std::ofstream(dir + "/data/SQLLIB/DAYCHECK") << "SELECT DAY, MONTH, YEAR FROM LOCALTIME;\n";
        const char *gen = "SELECT NUMBER, SAYING FROM VERIFY.GEN45;\n$SETUP(G);\nSELECT NUMBER FROM VERIFY.GEN45;\n"
                          "$TEARDOWN(G);\n";
        std::ofstream(dir + "/data/NEWCASE/GEN") << gen;
        std::ofstream(dir + "/data/TESTCASE/GEN") << gen;
    }
    bool start(testenv::process &server)
    {
        std::vector<std::string> e = env();
        e.back() = "JVO_RAS1_LOG=" + dir + "/trace.log";
        e.insert(e.end(), {"DRX_HOME=" + dir, "JMB_INIT=NO", "JVO_RAS1=ERROR (UNIT:ncs STATE ERROR)"});
        return server.start({bin + "/jmbmain"}, e, dir) && server.wait_for("JMBMA001", std::chrono::seconds(60)) &&
               testenv::slurp(dir + "/trace.log").find("QZ/DS SRVR01 registered with NCS") != std::string::npos;
    }
    std::pair<int, std::string> run(const std::string &program, const std::vector<std::string> &args) const
    {
        testenv::process p;
        std::vector<std::string> argv = {bin + "/" + program};
        argv.insert(argv.end(), args.begin(), args.end());
        if (!p.start(argv, env(), dir))
            return {-1, "not started"};
        int st = p.wait(std::chrono::seconds(300));
        return {WIFEXITED(st) ? WEXITSTATUS(st) : -1, p.output()};
    }
};

TEST(ScriptNetwork, ScriptAndTestRunsOverTheRemoteInterface)
{
    Site site;
    site.prepare();
    {
        testenv::process server;
        ASSERT_TRUE(site.start(server)) << server.output();
        auto [rc, out] = site.run("dsclient", {"--script", "DAYCHECK"});
        EXPECT_EQ(0, rc) << out;
        for (const char *want : {"SELECT DAY, MONTH, YEAR FROM LOCALTIME;", "Row Count: 1 \n",
                                 "Total SQLs      Processed: 1\n", "Total Errors  Encountered: 0\n"})
            EXPECT_NE(std::string::npos, out.find(want)) << want << "\n" << out;
        std::tie(rc, out) = site.run("dsclient", {"--test", "MERGE"});
        EXPECT_EQ(0, rc) << out;
        EXPECT_NE(std::string::npos, out.find("* Total Test Case Results Saved ........ 1")) << out;
        // The server's own runner, started by an operator command from this host:
        // it saves the new case, then verifies the merged results on the console.
        std::tie(rc, out) = site.run("dsclient", {"--command", "RUN ARTDL SAVE"});
        EXPECT_EQ(0, rc) << out;
        EXPECT_TRUE(server.wait_for("* Total Test Case Results Saved ........ 1", std::chrono::seconds(60)))
            << server.output();
        EXPECT_TRUE(fs::exists(site.dir + "/data/SAVE.db"));
        std::tie(rc, out) = site.run("dsclient", {"--command", "RUN ARTDL VERIFY"});
        EXPECT_EQ(0, rc) << out;
        EXPECT_TRUE(server.wait_for("* Total Test Cases with Discrepancies ... 0", std::chrono::seconds(60)))
            << server.output();
        kill(server.pid(), SIGTERM);
        server.wait(std::chrono::seconds(30));
    }
    auto [rc, text] = site.run("results-text", {"export", "RESULTS", site.dir + "/expected.txt"});
    ASSERT_EQ(0, rc) << text;
    std::string expected = testenv::slurp(site.dir + "/expected.txt");
    std::tie(rc, text) = site.run("scriptcheck", {"--home", site.dir, "--results", site.dir + "/expected.txt",
                                                  "--bin", site.bin});
    EXPECT_EQ(0, rc) << text;
    EXPECT_NE(std::string::npos, text.find("1 passed, 0 failed\n")) << text;

    // one expected row changed: the case fails
    size_t row = expected.find("REC \"GEN       \" 0 0 0 3 ");
    ASSERT_NE(std::string::npos, row) << expected;
    size_t end = expected.find('\n', row);
    expected[end - 2] = expected[end - 2] == 'X' ? 'Y' : 'X';
    std::ofstream(site.dir + "/changed.txt") << expected;
    std::tie(rc, text) = site.run("scriptcheck", {"--home", site.dir, "--results", site.dir + "/changed.txt",
                                                  "--bin", site.bin});
    EXPECT_EQ(1, rc) << text;
    EXPECT_NE(std::string::npos, text.find("0 passed, 1 failed\n")) << text;
    EXPECT_NE(std::string::npos, text.find("Test case \"GEN(1)\": discrepancy in row 3")) << text;
}

} // namespace
