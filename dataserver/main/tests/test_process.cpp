// The program end to end: jmbmain starts in a directory of its own from a
// small configuration, reports "JMBMA001" to the control pipe that this
// test owns, runs a program that issues operator commands, and ends on
// SHUTDOWN or on SIGTERM with "JMBMA003" and exit status 0; a failing
// configuration line ends it in the shutdown form.
#include <gtest/gtest.h>

#include "bss1.h"
#include "testenv.h"

#include <csignal>
#include <fstream>
#include <sstream>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

std::string cwd()
{
    char buf[PATH_MAX];
    return getcwd(buf, sizeof buf) ? buf : ".";
}

void copy_file(const std::string &from, const std::string &to)
{
    std::ofstream(to, std::ios::binary) << testenv::slurp(from);
}

struct ServerRun {
    int status;
    std::vector<std::string> pipe;
    std::string trace;
    std::string out;
};

// Starts jmbmain with the configuration and command file; stop_by_signal
// sends SIGTERM once the server is active instead of a SHUTDOWN command.
ServerRun run_server(const std::string &config, const std::string &commands, bool stop_by_signal)
{
    std::string dir = cwd();
    mkdir((dir + "/etc").c_str(), 0755);
    std::string etc = std::string(JMBFRAME_BIN_DIR) + "/../etc/";
    copy_file(etc + "JKWMSENU", dir + "/etc/JKWMSENU");
    copy_file(etc + "keyfiles.def", dir + "/etc/keyfiles.def");
    std::ofstream(dir + "/JMBCNFG") << config;
    std::ofstream(dir + "/cmds.txt") << commands;

    // The receiver owns the pipe of this home: a program of its own, since
    // this test program's home is fixed when it starts.
    testenv::process receiver;
    if (!receiver.start({std::string(JMBFRAME_TOOLS_DIR) + "/jmbpiperecv"}, {"DRX_HOME=" + dir}, dir) ||
        !receiver.wait_for("READY\n")) {
        ADD_FAILURE() << "no receiver on the pipe: " << receiver.output();
        return {};
    }
    std::vector<std::string> env = {
        "DRX_HOME=" + dir,
        "CSV1_PATH=" JMBFRAME_MODULE_DIR,
        "JWY_DATA_DIR=" + dir,
        "JMB_INIT=NO",
        "JMB_RUN=jmbcmdrun.CMDRUN cmds.txt",
        "JVO_RAS1_LOG=" + dir + "/trace.log",
        "ASAN_OPTIONS=detect_leaks=0",
    };
    testenv::process p;
    ServerRun r{};
    if (!p.start({std::string(JMBFRAME_BIN_DIR) + "/jmbmain"}, env, dir)) {
        ADD_FAILURE() << "jmbmain not started";
        return r;
    }
    if (stop_by_signal) {
        EXPECT_TRUE(p.wait_for("JMBMA001")) << p.output();
        kill(p.pid(), SIGTERM);
    }
    r.status = p.wait(std::chrono::seconds(30));
    r.out = p.output();
    // The receiver ends after the final message; without one it is stopped.
    if (receiver.wait(std::chrono::seconds(10)) < 0)
        ADD_FAILURE() << "no final message on the pipe: " << receiver.output();
    std::istringstream lines(receiver.output());
    std::string line;
    while (std::getline(lines, line))
        if (line.rfind("MSG ", 0) == 0)
            r.pipe.push_back(line.substr(4));
    r.trace = testenv::slurp(dir + "/trace.log");
    return r;
}

const char CONFIG[] = "* a small data server\nSET HUB *LOCAL\nSET ENV NCS=NO\nSET SERVER SRVR01\n";
const char DISPLAYS[] = "DISPLAY SERVERS\nDISPLAY ENVIRONMENT *\nDISPLAY APPLS\n";

TEST(DsProcess, StartsRunsCommandsAndShutsDown)
{
    ServerRun r = run_server(CONFIG, std::string(DISPLAYS) + "SHUTDOWN\n", false);
    ASSERT_TRUE(WIFEXITED(r.status)) << r.out;
    EXPECT_EQ(0, WEXITSTATUS(r.status)) << r.out;
    EXPECT_EQ((std::vector<std::string>{"JMBMA001", "JMBMA003"}), r.pipe);
    for (const char *line : {"Server SRVR01", "Environment variable NCS is set to NO", "Task 3 is executing CMDRUN"})
        EXPECT_NE(std::string::npos, r.trace.find(line)) << line;
    EXPECT_NE(std::string::npos, r.out.find("JMBMA001")) << "the message also reaches the console";
}

TEST(DsProcess, TheRemoteServiceBringsTheServerUpAndDown)
{
    // Without NCS=NO the supervisor opens the remote service (the test
    // module stands in for it): Active and Deactive run on its task.
    ServerRun r = run_server("SET HUB *LOCAL\nSET SERVER SRVR01\n", "DISPLAY APPLS\nSHUTDOWN\n", false);
    ASSERT_TRUE(WIFEXITED(r.status)) << r.out;
    EXPECT_EQ(0, WEXITSTATUS(r.status)) << r.out;
    EXPECT_EQ((std::vector<std::string>{"JMBMA001", "JMBMA003"}), r.pipe);
    EXPECT_NE(std::string::npos, r.trace.find("Task 3 is executing CMDRUN"));
    EXPECT_NE(std::string::npos, r.trace.find("remote logons are not validated")) << "VALIDATE is not set";
    EXPECT_EQ(std::string::npos, r.trace.find("The NCS RPC Server task is not active"));
}

TEST(DsProcess, SigtermEndsItLikeShutdown)
{
    ServerRun r = run_server(CONFIG, DISPLAYS, true);
    ASSERT_TRUE(WIFEXITED(r.status)) << r.out;
    EXPECT_EQ(0, WEXITSTATUS(r.status)) << r.out;
    EXPECT_EQ((std::vector<std::string>{"JMBMA001", "JMBMA003"}), r.pipe);
}

TEST(DsProcess, AFailingConfigurationLineEndsInTheShutdownForm)
{
    ServerRun r = run_server("SET HUB *LOCAL\nBOGUS COMMAND\nSET ENV NCS=NO\n", "", false);
    ASSERT_TRUE(WIFEXITED(r.status)) << r.out;
    EXPECT_EQ(5, WEXITSTATUS(r.status)) << r.out;
    EXPECT_EQ(std::vector<std::string>{"JA7SRV021"}, r.pipe);
    EXPECT_NE(std::string::npos, r.out.find("JMBMA004")) << r.out;
    EXPECT_NE(std::string::npos, r.trace.find("Failure during shutdown performing CMD(BOGUS COMMAND). Status: 5"))
        << r.trace;
}

} // namespace
