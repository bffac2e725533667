// The operator task: commands from "DSPIPE", control words, the STOP entry.
#include "jmbctx.h"
#include "jmbmain.h"
#include "prbint.h"
#include "rvjmsg.h"

#include <gtest/gtest.h>
#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

std::mutex mu;
std::condition_variable cv;
std::vector<std::string> commands;
std::vector<uint32_t> kinds;

uint32_t process(uint32_t, jmbds::CText *text, uint32_t, uint32_t *, void *, const jmbds::CmdCaller *caller)
{
    std::lock_guard<std::mutex> g(mu);
    commands.emplace_back(text->text, text->length);
    kinds.push_back(caller ? caller->kind : 99);
    cv.notify_all();
    return 0;
}
uint32_t phase() { return jmbds::PHASE_ACTIVE; }

class OperatorTask : public ::testing::Test {
protected:
    void SetUp() override
    {
        char cwd[1024];
        ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
        setenv("DRX_HOME", cwd, 1);
        v1.ProcessCmdWithRsp = process;
        v1.QueryPhase = phase;
        oper = jmbds::OperInterface{2, 400, &v1, nullptr};
        (*_ctx1ab)->operator_interface = &oper;
    }
    void TearDown() override { (*_ctx1ab)->operator_interface = nullptr; }

    // Starts the task with a parameter text and waits until its pipe takes messages.
    std::thread start(const std::string &parm)
    {
        text = parm;
        buffer = jmbds::CmdBuffer{text.data(), (uint32_t)text.size() + 1, (uint32_t)text.size()};
        std::thread t([this] { JMBOPTSK(&buffer); });
        for (int k = 0; k < 1000 && RVJMSG_Send("DSPIPE", 256, "VALIDATE") != 0; ++k)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        return t;
    }
    static bool wait_for(size_t n)
    {
        std::unique_lock<std::mutex> g(mu);
        return cv.wait_for(g, std::chrono::seconds(20), [n] { return commands.size() >= n; });
    }
    void stop(std::thread &t)
    {
        std::string s = "STOP";
        jmbds::CmdBuffer b{s.data(), 5, 4};
        EXPECT_EQ(0u, JMBOPTSK(&b));
        t.join();
    }

    jmbds::OperVector1 v1{};
    jmbds::OperInterface oper{};
    std::string text;
    jmbds::CmdBuffer buffer{};
};

} // namespace

TEST_F(OperatorTask, PipeMessagesRunAsCommandsAndControlWordsDoNot)
{
    std::thread t = start("");
    ASSERT_EQ(0u, RVJMSG_Send("DSPIPE", 256, "VALIDATE"));
    ASSERT_EQ(0u, RVJMSG_Send("DSPIPE", 256, "SHUTDOWN"));
    std::string hundred = "DISPLAY " + std::string(92, 'A');
    ASSERT_EQ(0u, RVJMSG_Send("DSPIPE", 256, hundred.c_str()));
    ASSERT_EQ(0u, RVJMSG_Send("DSPIPE", 256, "DISPLAY APPLS   "));
    ASSERT_EQ(0u, RVJMSG_Send("DSPIPE", 256, "DISPLAY SERVER\n"));
    ASSERT_TRUE(wait_for(4));
    stop(t);
    std::vector<std::string> got = commands;
    std::sort(got.begin(), got.end());
    std::vector<std::string> want = {"DISPLAY APPLS", "DISPLAY SERVER", hundred.substr(0, 80), "SHUTDOWN"};
    std::sort(want.begin(), want.end());
    EXPECT_EQ(want, got);
    for (uint32_t k : kinds)
        EXPECT_EQ(jmbds::CALLER_PIPE, k);
    // The pipe went with the task.
    EXPECT_NE(0u, RVJMSG_Send("DSPIPE", 256, "SHUTDOWN"));
}

TEST_F(OperatorTask, OnlyTheExactWordStopIsAStopRequest)
{
    for (const char *parm : {"stop", "STOP NOW", "STOPX"}) {
        commands.clear();
        std::thread t = start(parm);
        ASSERT_EQ(0u, RVJMSG_Send("DSPIPE", 256, "DISPLAY APPLS")) << parm;
        ASSERT_TRUE(wait_for(1)) << parm;
        stop(t);
    }
}
