// The operator task in the data server program: jmbmain started in a
// directory of its own runs JMBOPTSK from its RUN list; commands sent to
// "DSPIPE" (its socket run/DSPIPE) with socat run, and SHUTDOWN ends the server with exit status 0.
#include <gtest/gtest.h>

#include "testenv.h"

#include <chrono>
#include <fstream>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace {

using testenv::cwd;

void copy_file(const std::string &from, const std::string &to)
{
    std::ofstream(to, std::ios::binary) << testenv::slurp(from);
}

// Sends a text to the pipe as a shell user would: printf TEXT | socat - UNIX-SENDTO:PIPE.
bool send(const std::string &pipe, const std::string &text)
{
    testenv::process socat;
    if (!socat.start({"socat", "-", "UNIX-SENDTO:" + pipe}))
        return false;
    socat.input(text);
    socat.close_input();
    return socat.wait(std::chrono::seconds(10)) == 0;
}

// Waits (bounded) until `what` holds; for files another process writes.
template <class F> bool eventually(F what, std::chrono::seconds limit = std::chrono::seconds(30))
{
    auto end = std::chrono::steady_clock::now() + limit;
    while (!what()) {
        if (std::chrono::steady_clock::now() > end)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
}

} // namespace

TEST(ProbesProcess, OperatorTaskTakesCommandsFromDspipeUntilShutdown)
{
    std::string dir = cwd();
    mkdir((dir + "/etc").c_str(), 0755);
    std::string etc = std::string(JMBPRB_BIN_DIR) + "/../etc/";
    copy_file(etc + "JKWMSENU", dir + "/etc/JKWMSENU");
    copy_file(etc + "keyfiles.def", dir + "/etc/keyfiles.def");
    std::ofstream(dir + "/JMBCNFG") << "SET HUB *LOCAL\nSET ENV NCS=NO\nSET SERVER SRVR01\n";
    std::vector<std::string> env = {
        "DRX_HOME=" + dir,           "JWY_DATA_DIR=" + dir,
        "JMB_INIT=NO",               "JMB_RUN=JMBOPTSK",
        "JVO_RAS1_LOG=" + dir + "/trace.log", "ASAN_OPTIONS=detect_leaks=0",
    };
    testenv::process server;
    ASSERT_TRUE(server.start({std::string(JMBPRB_BIN_DIR) + "/jmbmain"}, env, dir));
    ASSERT_TRUE(server.wait_for("JMBMA001")) << server.output();
    std::string pipe = dir + "/run/DSPIPE";   // the control pipe's socket
    struct stat st;
    ASSERT_TRUE(eventually([&] { return stat(pipe.c_str(), &st) == 0; })) << server.output();
    EXPECT_TRUE((st.st_mode & S_IFMT) == S_IFSOCK);
    struct stat run;
    ASSERT_EQ(0, stat((dir + "/run").c_str(), &run));
    EXPECT_EQ(0700u, run.st_mode & 0777);

    ASSERT_TRUE(send(pipe, "VALIDATE"));
    ASSERT_TRUE(send(pipe, "DISPLAY APPLS\n"));
    EXPECT_TRUE(eventually([&] {
        return testenv::slurp(dir + "/trace.log").find("is executing JMBOPTSK") != std::string::npos;
    })) << testenv::slurp(dir + "/trace.log");
    ASSERT_TRUE(send(pipe, "SHUTDOWN"));
    int status = server.wait(std::chrono::seconds(60));
    ASSERT_TRUE(WIFEXITED(status)) << server.output();
    EXPECT_EQ(0, WEXITSTATUS(status)) << server.output();
}
