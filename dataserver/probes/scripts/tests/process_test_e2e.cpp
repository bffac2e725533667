// The programs end to end: jmbmain starts in a directory of its own with
// the probe library's catalogue and runs VOVEDA or ARTDL from JMB_RUN over a
// local path to itself; what they print reaches its console.
#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <fstream>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>

#include "testenv.h"

namespace {

namespace fs = std::filesystem;

struct Home {
    std::string dir = fs::current_path().string();

    Home()
    {
        fs::create_directories(dir + "/etc");
        fs::create_directories(dir + "/RJMBCATL");
        fs::create_directories(dir + "/data/SQLLIB");
        for (const char *f : {"JKWMSENU", "keyfiles.def"})
            fs::copy_file(std::string(SCRIPTS_ETC_DIR) + "/" + f, dir + "/etc/" + f);
        for (const auto &e : fs::directory_iterator(SCRIPTS_CATALOG))
            fs::copy_file(e.path(), dir + "/RJMBCATL/" + e.path().filename().string());
        std::ofstream(dir + "/JMBCNFG") << "SET HUB *LOCAL\nSET ENV NCS=NO\nSET SERVER SRVR01\n";
    }
    void member(const std::string &library, const std::string &name, const std::string &text)
    {
        fs::create_directories(dir + "/data/" + library);
        std::ofstream(dir + "/data/" + library + "/" + name) << text;
    }
    // Runs jmbmain with the JMB_RUN entry until its console shows the text,
    // then stops it; the console.
    std::string run(const std::string &program, const std::string &until)
    {
        testenv::process receiver;
        if (!receiver.start({std::string(SCRIPTS_TOOLS_DIR) + "/jmbpiperecv"}, {"DRX_HOME=" + dir}, dir) ||
            !receiver.wait_for("READY\n")) {
            ADD_FAILURE() << "no receiver on the pipe: " << receiver.output();
            return "";
        }
        testenv::process p;
        if (!p.start({std::string(SCRIPTS_BIN_DIR) + "/jmbmain"},
                     {"DRX_HOME=" + dir, "JWY_DATA_DIR=" + dir + "/data", "JMB_INIT=NO", "JMB_RUN=" + program,
                      "JVO_RAS1_LOG=" + dir + "/trace.log", "ASAN_OPTIONS=detect_leaks=0"},
                     dir)) {
            ADD_FAILURE() << "jmbmain not started";
            return "";
        }
        bool done = p.wait_for(until, std::chrono::seconds(60));
        kill(p.pid(), SIGTERM);
        int status = p.wait(std::chrono::seconds(30));
        receiver.wait(std::chrono::seconds(10));
        EXPECT_TRUE(done) << p.output() << testenv::slurp(dir + "/trace.log");
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << p.output();
        return p.output();
    }
};

TEST(ScriptProcess, VovedaRunsTheMemberOverTheLocalPath)
{
    Home home;
    home.member("SQLLIB", "DAYCHECK", "SELECT DAY, MONTH, YEAR FROM LOCALTIME;\n");
    std::string out = home.run("VOVEDA DAYCHECK", "Total Errors  Encountered");
    for (const char *want : {"  Local Path is .... QZ/DS:{SERVER=SRVR01 USERID=DSTSLC} \n",
                             "SELECT DAY, MONTH, YEAR FROM LOCALTIME;", "Row Count: 1 \n",
                             "Total Errors  Encountered: 0\n"})
        EXPECT_NE(std::string::npos, out.find(want)) << want << "\n" << out;
}

TEST(ScriptProcess, ArtdlSavesMergesAndVerifiesATestCase)
{
    Home home;
    const char *test = "$SETUP(G);\nSELECT NUMBER FROM VERIFY.GEN45;\n"
                       "SELECT NUMBER, SAYING FROM VERIFY.GEN45;\n"
                       "INSERT INTO VERIFY.KEYTEST (KEYCOL, DATA) VALUES ('K9', 'data of K9');\n"
                       "UPDATE VERIFY.KEYTEST SET DATA = 'changed' WHERE KEYCOL = 'K9';\n"
                       "SELECT KEYCOL, DATA FROM VERIFY.KEYTEST;\n"
                       "DELETE FROM VERIFY.KEYTEST WHERE KEYCOL = 'K9';\n$TEARDOWN(G);\n";
    home.member("NEWCASE", "GEN", test);
    std::string out = home.run("ARTDL SAVE", "* Total QZ/DS Errors Encountered");
    EXPECT_NE(std::string::npos, out.find("* Total Test Case Results Saved ........ 5")) << out;
    EXPECT_NE(std::string::npos, out.find("* Total QZ/DS Errors Encountered ....... 0")) << out;
    EXPECT_TRUE(fs::exists(home.dir + "/data/SAVE.db"));
    home.member("TESTCASE", "GEN", test);
    out = home.run("ARTDL MERGE", "* Total QZ/DS Errors Encountered");
    EXPECT_NE(std::string::npos, out.find("* Total QZ/DS Errors Encountered ....... 0")) << out;
    out = home.run("ARTDL VERIFY", "* Total QZ/DS Errors Encountered");
    EXPECT_NE(std::string::npos, out.find("* Total Test Cases that Matched ......... 5")) << out;
    EXPECT_NE(std::string::npos, out.find("* Total Test Cases with Discrepancies ... 0")) << out;
}

TEST(ScriptProcess, RunVovedaSentToDspipePrintsOnTheConsole)
{
    Home home;
    home.member("SQLLIB", "DAYCHECK", "SELECT DAY, MONTH, YEAR FROM LOCALTIME;\n");
    testenv::process server;
    ASSERT_TRUE(server.start({std::string(SCRIPTS_BIN_DIR) + "/jmbmain"},
                             {"DRX_HOME=" + home.dir, "JWY_DATA_DIR=" + home.dir + "/data", "JMB_INIT=NO",
                              "JMB_RUN=JMBOPTSK", "JVO_RAS1_LOG=" + home.dir + "/trace.log",
                              "ASAN_OPTIONS=detect_leaks=0"},
                             home.dir));
    ASSERT_TRUE(server.wait_for("JMBMA001")) << server.output();
    // the operator task makes the pipe's socket once it runs
    std::string pipe = home.dir + "/run/DSPIPE";
    auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    struct stat st;
    while (stat(pipe.c_str(), &st) != 0 && std::chrono::steady_clock::now() < end)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    auto send = [&](const std::string &text) {
        testenv::process socat;
        if (!socat.start({"socat", "-", "UNIX-SENDTO:" + pipe}))
            return false;
        socat.input(text);
        socat.close_input();
        return socat.wait(std::chrono::seconds(10)) == 0;
    };
    ASSERT_TRUE(send("RUN VOVEDA DAYCHECK"));
    EXPECT_TRUE(server.wait_for("Total Errors  Encountered", std::chrono::seconds(60))) << server.output();
    ASSERT_TRUE(send("SHUTDOWN"));
    int status = server.wait(std::chrono::seconds(60));
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << server.output();
    for (const char *want : {"Row Count: 1 \n", "Total Errors  Encountered: 0\n"})
        EXPECT_NE(std::string::npos, server.output().find(want)) << want << "\n" << server.output();
}

} // namespace
