// Portable signals: names, the action table, the query record, masks, and
// delivery of real signals through the signal thread (in child processes).
#include <gtest/gtest.h>

#include "bss1.h"
#include "pfm1.h"
#include "sig1.h"

#include <atomic>
#include <csignal>
#include <cstdio>
#include <pthread.h>
#include <thread>
#include <sys/wait.h>
#include <unistd.h>

namespace {

TEST(Sig1, Names)
{
    const struct { int n; const char *name; } cases[] = {
        {0, "<bad signal>"}, {48, "<bad signal>"}, {-1, "<bad signal>"}, {1, "SIG1_SIGABRT"},
        {16, "SIG1_SIGINT"}, {29, "SIG1_SIGSEGV"}, {47, "SIG1_SIGXFSZ"},
    };
    for (const auto &c : cases)
        EXPECT_STREQ(SIG1_SignalName(c.n), c.name) << c.n;
}

void h1(int) {}
void h2(int) {}

TEST(Sig1, SignalReturnsThePreviousHandlerAndRejectsBadNumbers)
{
    EXPECT_EQ(SIG1_Signal(SIG1_SIGUSR1, h1), SIG1_DFL);   // nothing of this test built frames
    EXPECT_EQ(SIG1_Signal(SIG1_SIGUSR1, h2), h1);
    SIG1_action_t old{};
    EXPECT_EQ(SIG1_Action(SIG1_SIGUSR1, nullptr, &old), 0);
    EXPECT_EQ(old.handler, h2);
    EXPECT_EQ(old.flags, 4u);
    EXPECT_EQ(SIG1_Signal(48, h1), SIG1_ERR);
    EXPECT_EQ(SIG1_Action(0, nullptr, nullptr), 1);
    EXPECT_EQ(SIG1_Raise(48), 1);
}

int raised;
void count(int s) { raised = s; }

TEST(Sig1, RaiseCallsTheActionUnlessDefaultOrIgnore)
{
    SIG1_Signal(SIG1_SIGHUP, count);
    EXPECT_EQ(SIG1_Raise(SIG1_SIGHUP), 0);
    EXPECT_EQ(raised, SIG1_SIGHUP);
    raised = 0;
    SIG1_Signal(SIG1_SIGHUP, SIG1_IGN);
    EXPECT_EQ(SIG1_Raise(SIG1_SIGHUP), 0);
    EXPECT_EQ(raised, 0);
}

// The action table is shared: one thread changing actions while another
// raises must neither lose a raise nor race (ThreadSanitizer build).
std::atomic<int> raises;
void count_a(int) { raises.fetch_add(1); }
void count_b(int) { raises.fetch_add(1); }

TEST(Sig1, ActionsChangeWhileAnotherThreadRaises)
{
    SIG1_Signal(SIG1_SIGUSR1, count_a);
    std::atomic<bool> stop{false};
    std::thread changer([&] {
        for (int i = 0; !stop.load(); ++i) {
            SIG1_action_t a{i % 2 ? count_a : count_b, {{0, 0}}, 0};
            SIG1_Action(SIG1_SIGUSR1, &a, nullptr);
            SIG1_Signal(SIG1_SIGUSR1, i % 2 ? count_b : count_a);
        }
    });
    for (int i = 0; i < 5000; ++i)
        SIG1_Raise(SIG1_SIGUSR1);
    stop.store(true);
    changer.join();
    EXPECT_EQ(raises.load(), 5000);
}

TEST(Sig1, QueryFillsOnlyWhatTheLengthAllows)
{
    SIG1_query_t q;
    memset(&q, 0x5A, sizeof q);
    ASSERT_EQ(SIG1_Query(&q, 16), 0);
    EXPECT_EQ(q.first, SIG1_SIGABRT);
    EXPECT_EQ(q.last, SIG1_SIGUSR2);
    EXPECT_TRUE(SIG1_InSet(&q.available, SIG1_SIGINT));
    EXPECT_FALSE(SIG1_InSet(&q.available, SIG1_SIGPIPE));
    EXPECT_FALSE(SIG1_InSet(&q.available, SIG1_SIGBREAK));
    EXPECT_EQ(q.async_count, 0x5A5A5A5A);
    ASSERT_EQ(SIG1_Query(&q, sizeof q), 0);
    EXPECT_EQ(q.async_count, 6);   // HUP, INT, QUIT, TERM, USR1, USR2
    EXPECT_TRUE(SIG1_InSet(&q.async, SIG1_SIGQUIT));
    EXPECT_FALSE(SIG1_InSet(&q.async, SIG1_SIGSEGV));
    EXPECT_EQ(SIG1_Query(nullptr, 16), 1);
    EXPECT_EQ(SIG1_Query(&q, 0), 1);
}

TEST(Sig1, ProcMaskAndTheUnavailableOperations)
{
    SIG1_set_t s{}, old{};
    SIG1_AddSet(&s, SIG1_SIGUSR1);
    EXPECT_EQ(SIG1_ProcMask(SIG1_BLOCK, &s, &old), 0);
    EXPECT_FALSE(SIG1_InSet(&old, SIG1_SIGUSR1));
    EXPECT_EQ(SIG1_ProcMask(SIG1_UNBLOCK, nullptr, &old), 0);
    EXPECT_TRUE(SIG1_InSet(&old, SIG1_SIGUSR1));
    EXPECT_EQ(SIG1_ProcMask(SIG1_SETMASK, &s, nullptr), 0);
    EXPECT_EQ(SIG1_ProcMask(3, &s, nullptr), 1);
    EXPECT_EQ(SIG1_Pending(), 8);
    EXPECT_EQ(SIG1_Suspend(), 8);
    EXPECT_EQ(SIG1_Wait(), 8);
}

// Waits (bounded) for a signal to be handled; the handler ends the process.
void wait_for_end()
{
    for (int i = 0; i < 1000; ++i)
        usleep(10000);
    _exit(99);
}

TEST(Sig1, InterruptEndsAProcessWithFramesThroughTheSignalThread)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            PFM1_Thread();
            kill(getpid(), SIGINT);
            wait_for_end();
        },
        testing::ExitedWithCode(255), "");
}

pthread_t main_thread;
void interrupted(int s)
{
    // Normal thread context: stdio and exit are fine here.
    std::printf("handler for %d\n", s);
    std::exit(pthread_equal(pthread_self(), main_thread) ? 4 : 3);
}

TEST(Sig1, HandlerOfSig1SignalRunsInNormalThreadContext)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            main_thread = pthread_self();
            PFM1_Thread();
            SIG1_Signal(SIG1_SIGINT, interrupted);
            kill(getpid(), SIGINT);
            wait_for_end();
        },
        testing::ExitedWithCode(3), "");
}

TEST(Sig1, TraceOptionWritesTheSignalLineBeforeTheHandler)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            dup2(2, 1);   // the line goes to standard output; let the matcher see it
            BSS1_SetEnv("JVO_SIG1", -1, "-TRACE bogus", -1);
            main_thread = pthread_self();
            SIG1_Signal(SIG1_SIGINT, interrupted);
            kill(getpid(), SIGINT);
            wait_for_end();
        },
        testing::ExitedWithCode(3), "signal 2\\(SIG1_SIGINT=16\\) \nhandler for 16");
}

TEST(Sig1, QuitJoinsTheSignalThreadOnlyWithDumpOn)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            BSS1_SetEnv("JVO_SIG1", -1, "-dumpon", -1);
            PFM1_Thread();
            kill(getpid(), SIGQUIT);
            wait_for_end();
        },
        testing::ExitedWithCode(255), "");
    EXPECT_EXIT(
        {
            PFM1_Thread();
            kill(getpid(), SIGQUIT);
            wait_for_end();
        },
        testing::KilledBySignal(SIGQUIT), "");
}

TEST(Sig1, AsyncOffKeepsThePlatformDefault)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            BSS1_SetEnv("JVO_SIG1", -1, "-asyncoff", -1);
            PFM1_Thread();
            kill(getpid(), SIGINT);
            wait_for_end();
        },
        testing::KilledBySignal(SIGINT), "");
}

TEST(Sig1, ForkedChildCanBeTerminated)
{
    PFM1_Thread();
    sigset_t now;
    pthread_sigmask(SIG_BLOCK, nullptr, &now);
    EXPECT_TRUE(sigismember(&now, SIGTERM));   // taken by the signal thread here
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        pthread_sigmask(SIG_BLOCK, nullptr, &now);
        if (sigismember(&now, SIGTERM))
            _exit(1);
        for (int i = 0; i < 1000; ++i)
            usleep(10000);
        _exit(2);
    }
    kill(pid, SIGTERM);   // pending until the child's own fork handler unblocks it
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFSIGNALED(status)) << status;
    EXPECT_EQ(WTERMSIG(status), SIGTERM);
}

TEST(Sig1, BrokenPipeNeitherKillsNorRaises)
{
    PFM1_Thread();
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    close(fds[0]);
    EXPECT_EQ(write(fds[1], "x", 1), -1);
    EXPECT_EQ(errno, EPIPE);
    close(fds[1]);
}

} // namespace
