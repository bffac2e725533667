// Control pipes between processes: messages in order, one owner per name,
// oversize messages refused, messages of another user dropped, and sends
// that find no receiver failing at once.
#include <gtest/gtest.h>

#include <grp.h>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

#include "rvjmsg.h"

namespace {

class Jwy01p1Pipe : public ::testing::Test {
protected:
    void SetUp() override
    {
        char cwd[1024];
        ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
        home = cwd;
        setenv("DRX_HOME", cwd, 1);
    }
    // Runs fn in a child process; its exit status.
    template <typename F> int in_child(F fn)
    {
        pid_t pid = fork();
        if (pid == 0)
            _exit(fn());
        int st = 0;
        waitpid(pid, &st, 0);
        return WIFEXITED(st) ? WEXITSTATUS(st) : 100 + WTERMSIG(st);
    }
    std::string receive()
    {
        char buf[300];
        uint32_t len = 0;
        uint32_t rc = RVJMSG_Receive("DSPIPE", sizeof buf, buf, &len);
        return rc == RVJMSG_OK ? std::string(buf, len) : "status " + std::to_string(rc);
    }
    std::string home;
};

TEST_F(Jwy01p1Pipe, MessagesFromAnotherProcessArriveInOrderAndTheNameHasOneOwner)
{
    ASSERT_EQ(RVJMSG_CreatePipe("DSPIPE", 256), RVJMSG_OK);
    struct stat sb{};
    ASSERT_EQ(stat((home + "/run").c_str(), &sb), 0);
    EXPECT_EQ(sb.st_mode & 0777, 0700u);
    EXPECT_EQ(RVJMSG_CreatePipe("DSPIPE", 256), RVJMSG_InUse);
    int rc = in_child([] {
        if (RVJMSG_CreatePipe("DSPIPE", 256) != RVJMSG_InUse)
            return 1;
        if (RVJMSG_Send("DSPIPE", 256, "VALIDATE") != RVJMSG_OK)
            return 2;
        return RVJMSG_Send("DSPIPE", 256, "SHUTDOWN") == RVJMSG_OK ? 0 : 3;
    });
    ASSERT_EQ(rc, 0);
    EXPECT_EQ(receive(), "VALIDATE");
    EXPECT_EQ(receive(), "SHUTDOWN");

    // Oversize: above the pipe's size, or above the sender's own size.
    std::string big(256, 'x');
    EXPECT_EQ(RVJMSG_Send("DSPIPE", 300, big.c_str()), RVJMSG_TooLong);
    EXPECT_EQ(RVJMSG_Send("DSPIPE", 10, "JMBMA001xx"), RVJMSG_TooLong);
    EXPECT_EQ(RVJMSG_Send("DSPIPE", 10, "JMBMA001"), RVJMSG_OK);
    EXPECT_EQ(receive(), "JMBMA001");

    // A removal ends a receive that waits (or finds the pipe gone).
    std::thread r([&] {
        std::string got = receive();
        EXPECT_TRUE(got == "status " + std::to_string(RVJMSG_Removed) ||
                    got == "status " + std::to_string(RVJMSG_NoPipe))
            << got;
    });
    ASSERT_EQ(RVJMSG_RemovePipe("DSPIPE"), RVJMSG_OK);
    r.join();
    EXPECT_EQ(RVJMSG_Send("DSPIPE", 256, "late"), RVJMSG_NoPipe);
}

TEST_F(Jwy01p1Pipe, SendsWithoutAReceiverFailAtOnce)
{
    EXPECT_EQ(RVJMSG_Send("NOBODY", 256, "VALIDATE"), RVJMSG_NoPipe);
    // An owner that died leaves its socket file; sends fail, and the name is
    // free for a new owner.
    ASSERT_EQ(in_child([] { return RVJMSG_CreatePipe("DSPIPE", 256) == RVJMSG_OK ? 0 : 1; }), 0);
    EXPECT_EQ(access((home + "/run/DSPIPE").c_str(), F_OK), 0);
    EXPECT_EQ(RVJMSG_Send("DSPIPE", 256, "VALIDATE"), RVJMSG_NoPipe);
    ASSERT_EQ(RVJMSG_CreatePipe("DSPIPE", 256), RVJMSG_OK);
    EXPECT_EQ(RVJMSG_Send("DSPIPE", 256, "VALIDATE"), RVJMSG_OK);
    EXPECT_EQ(receive(), "VALIDATE");
    for (const char *bad : {"", "../x", "a/b", "NAME-OF-MORE-THAN-THIRTY-TWO-CHARS"})
        EXPECT_EQ(RVJMSG_CreatePipe(bad, 256), RVJMSG_BadName) << bad;
    ASSERT_EQ(RVJMSG_RemovePipe("DSPIPE"), RVJMSG_OK);
}

TEST_F(Jwy01p1Pipe, AMessageFromAnotherUserIsDropped)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root to send as another user";
    ASSERT_EQ(RVJMSG_CreatePipe("DSPIPE", 256), RVJMSG_OK);
    // Let the other user reach the socket at all, so that only the
    // receiver's check stands between its message and the pipe.
    ASSERT_EQ(chmod(home.c_str(), 0755), 0);
    ASSERT_EQ(chmod((home + "/run").c_str(), 0755), 0);
    ASSERT_EQ(chmod((home + "/run/DSPIPE").c_str(), 0777), 0);
    ASSERT_EQ(chmod((home + "/run/DSPIPE.lock").c_str(), 0644), 0);
    int rc = in_child([] {
        if (setgroups(0, nullptr) != 0 || setgid(65534) != 0 || setuid(65534) != 0)
            return 1;
        return RVJMSG_Send("DSPIPE", 256, "SHUTDOWN") == RVJMSG_OK ? 0 : 2;
    });
    ASSERT_EQ(rc, 0);
    ASSERT_EQ(RVJMSG_Send("DSPIPE", 256, "VALIDATE"), RVJMSG_OK);
    EXPECT_EQ(receive(), "VALIDATE");
    ASSERT_EQ(RVJMSG_RemovePipe("DSPIPE"), RVJMSG_OK);
}

} // namespace
