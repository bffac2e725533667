// The programs end to end: jmbmain starts in a directory of its own with
// the probe library's catalogue, runs `VOVEDA DAYCHECK` from JMB_RUN over a
// local path to itself and prints the row and the totals on its console.
#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <fstream>
#include <sys/wait.h>

#include "testenv.h"

namespace {

namespace fs = std::filesystem;

TEST(ScriptProcess, VovedaRunsTheMemberOverTheLocalPath)
{
    std::string dir = fs::current_path().string();
    fs::create_directories(dir + "/etc");
    fs::create_directories(dir + "/RJMBCATL");
    fs::create_directories(dir + "/data/SQLLIB");
    for (const char *f : {"JKWMSENU", "keyfiles.def"})
        fs::copy_file(std::string(SCRIPTS_ETC_DIR) + "/" + f, dir + "/etc/" + f);
    ASSERT_TRUE(fs::exists(SCRIPTS_CATALOG)) << "the probe library's catalogue";
    for (const auto &e : fs::directory_iterator(SCRIPTS_CATALOG))
        fs::copy_file(e.path(), dir + "/RJMBCATL/" + e.path().filename().string());
    std::ofstream(dir + "/JMBCNFG") << "SET HUB *LOCAL\nSET ENV NCS=NO\nSET SERVER SRVR01\n";
    std::ofstream(dir + "/data/SQLLIB/DAYCHECK") << "SELECT DAY, MONTH, YEAR FROM LOCALTIME;\n";

    testenv::process receiver;
    ASSERT_TRUE(receiver.start({std::string(SCRIPTS_TOOLS_DIR) + "/jmbpiperecv"}, {"DRX_HOME=" + dir}, dir) &&
                receiver.wait_for("READY\n"))
        << receiver.output();
    testenv::process p;
    ASSERT_TRUE(p.start({std::string(SCRIPTS_BIN_DIR) + "/jmbmain"},
                        {"DRX_HOME=" + dir, "JWY_DATA_DIR=" + dir + "/data", "JMB_INIT=NO", "JMB_RUN=VOVEDA DAYCHECK",
                         "JVO_RAS1_LOG=" + dir + "/trace.log", "ASAN_OPTIONS=detect_leaks=0"},
                        dir));
    bool done = p.wait_for("Total Errors  Encountered", std::chrono::seconds(60));
    kill(p.pid(), SIGTERM);
    int status = p.wait(std::chrono::seconds(30));
    receiver.wait(std::chrono::seconds(10));
    const std::string &out = p.output();
    ASSERT_TRUE(done) << out << testenv::slurp(dir + "/trace.log");
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << out;
    for (const char *want : {"  Local Path is .... QZ/DS:{SERVER=SRVR01 USERID=DSTSLC} \n",
                             "SELECT DAY, MONTH, YEAR FROM LOCALTIME;", "Row Count: 1 \n",
                             "Total Errors  Encountered: 0\n"})
        EXPECT_NE(std::string::npos, out.find(want)) << want << "\n" << out;
}

} // namespace
