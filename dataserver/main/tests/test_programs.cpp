// Started programs with the test modules: task ids, STOP by name (newest
// first) and by task id, STOP from the program's own thread, START during
// shutdown, INIT only while coming up, the search in "JMBPRB", module
// names that are not plain, and the programs that Deactive stops.
#include "frame_fixture.h"

#include "bss1.h"
#include "cnt1.h"

using namespace jmbds;

namespace {

class DsPrograms : public jmbtest::DsFrame {
protected:
    void SetUp() override
    {
        BSS1_SetEnv("CSV1_PATH", -1, JMBFRAME_MODULE_DIR, -1);
        DsFrame::SetUp();
        ASSERT_EQ(0u, CNT1_Initialize());
        void *entry = nullptr;
        uint32_t out;
        ASSERT_EQ(0u, CNT1_Load("jmbtprog", "STARTED", &entry, &out));
        started_ = reinterpret_cast<uint32_t (*)(uint32_t)>(entry);
    }
    void TearDown() override
    {
        {
            pthread_mutex_lock(&b_.task_mutex);
            while (Task *t = b_.tasks.head) {
                uint32_t r;
                StopTask(t, &r);
            }
            pthread_mutex_unlock(&b_.task_mutex);
        }
        uint32_t out;
        CNT1_Delete("jmbtprog", "STARTED", &out);
        CNT1_Terminate();
        DsFrame::TearDown();
    }
    std::string applications()
    {
        trace_.take();
        run(PHASE_ACTIVE, "DISPLAY APPLS");
        return trace_.take();
    }
    uint32_t (*started_)(uint32_t) = nullptr;
};

TEST_F(DsPrograms, TaskIdsAndStopByNameNewestFirstAndById)
{
    // Each program takes its task id on its own thread: one after the other.
    ASSERT_EQ(0u, run(PHASE_INIT, "START jmbtprog.WAITSTOP first"));
    started_(1);
    ASSERT_EQ(0u, run(PHASE_ACTIVE, "START jmbtprog.WAITSTOP LOCAL, second"));
    started_(2);
    EXPECT_EQ("second", env("WAITSTOP_PARM")) << "LOCAL and the separators after it are taken off";
    std::string a = applications();
    EXPECT_NE(std::string::npos, a.find("Task 3 is executing WAITSTOP")) << a;
    EXPECT_NE(std::string::npos, a.find("Task 4 is executing WAITSTOP")) << a;

    EXPECT_EQ(0u, run(PHASE_ACTIVE, "STOP WAITSTOP"));
    EXPECT_TRUE(trace_.has("JMBMASTP Program WAITSTOP with task id 4 stopped")) << "the newer one";
    a = applications();
    EXPECT_NE(std::string::npos, a.find("Task 3 is executing WAITSTOP")) << a;
    EXPECT_EQ(std::string::npos, a.find("Task 4 ")) << a;

    b_.last_task_id = 25;
    ASSERT_EQ(0u, run(PHASE_ACTIVE, "START jmbtprog.WAITSTOP GLOBAL third"));
    started_(3);
    EXPECT_EQ(0u, run(PHASE_ACTIVE, "STOP TASKID=1A"));
    EXPECT_TRUE(trace_.has("JMBMASTP Program WAITSTOP with task id 26 stopped"));
    EXPECT_EQ(0u, run(PHASE_ACTIVE, "STOP jmbtprog.WAITSTOP"));
    EXPECT_NE(std::string::npos, applications().find("No applications are started"));
}

TEST_F(DsPrograms, StopOperandsAndPhases)
{
    struct Case {
        uint32_t phase;
        const char *text;
        uint32_t status;
        const char *line;
    } cases[] = {
        {PHASE_ACTIVE, "STOP ABCDEFGHIJKLMNOPQ", 1, "Invalid program name ABCDEFGHIJKLMNOPQ specified for STOP command"},
        {PHASE_ACTIVE, "STOP X TASKID=3", 1, "program name and TASKID cannot both be specified"},
        {PHASE_ACTIVE, "STOP TASKID=3", 0, "No program with task id 3 could be found"},
        {PHASE_SHUTDOWN, "START jmbtprog.WAITSTOP", 5, "Invalid command"},
        {PHASE_ACTIVE, "INIT jmbtprog.INITPRG", 5, "Invalid command"},
        {PHASE_ACTIVE, "START ../x.WAITSTOP", 8, "not found"},
        {PHASE_ACTIVE, "START x/y.WAITSTOP", 8, "Program WAITSTOP in x/y not found"},
        {PHASE_ACTIVE, "START NOSUCHPROGRAM", 8, "Program NOSUCHPROGRAM not found"},
        {PHASE_ACTIVE, "DELETE ../jmbtprog", 1, "Module ../jmbtp not found"},
        {PHASE_ACTIVE, "START jmbtprog.WAITSTOP", 0, ""},   // validate-only: nothing started
    };
    for (const Case &c : cases) {
        trace_.take();
        uint32_t validate = *c.line ? 0 : 1;
        EXPECT_EQ(c.status, run(c.phase, c.text, validate)) << c.text;
        if (*c.line) {
            EXPECT_TRUE(trace_.has(c.line)) << c.text << "\n" << trace_.take();
        }
    }
    EXPECT_NE(std::string::npos, applications().find("No applications are started"));
    // The handlers refuse by phase as well when called past the command tree.
    char op[] = " jmbtprog.WAITSTOP";
    CText t{op, sizeof op - 1, sizeof op - 1};
    EXPECT_EQ(6u, StartCommand(PHASE_SHUTDOWN, &t, 0, &reason_));
    EXPECT_EQ(6u, InitCommand(PHASE_ACTIVE, &t, 0, &reason_));
    EXPECT_TRUE(trace_.has("The INIT command is only allowed coming up"));
}

TEST_F(DsPrograms, StopFromTheProgramsOwnThreadIsRefused)
{
    b_.phase = PHASE_ACTIVE;
    ASSERT_EQ(0u, run(PHASE_ACTIVE, "START jmbtprog.SELFSTOP"));
    started_(1);
    EXPECT_EQ("6", env("SELFSTOP_RC"));
    EXPECT_TRUE(trace_.has("Cannot STOP task executing STOP command"));
    EXPECT_EQ(0u, run(PHASE_ACTIVE, "STOP SELFSTOP"));
}

TEST_F(DsPrograms, InitRunsToCompletionAndTheSearchFallsBackToJmbprb)
{
    EXPECT_EQ(0u, run(PHASE_INIT, "INIT jmbtprog.INITPRG , abc"));
    EXPECT_EQ("abc", env("INITPRG_PARM")) << "the separators before the parameters are skipped";
    EXPECT_EQ(0u, run(PHASE_INIT, "INIT PRBPROG x"));
    EXPECT_EQ("x", env("PRBPROG_PARM")) << "found in JMBPRB";
}

TEST_F(DsPrograms, DeactiveStopsOnlyTheProgramsOfTheActivePhase)
{
    ASSERT_EQ(0u, run(PHASE_INIT, "START jmbtprog.WAITSTOP"));
    started_(1);
    b_.phase = PHASE_ACTIVE;
    ASSERT_EQ(0u, run(PHASE_ACTIVE, "RUN jmbtprog.WAITSTOP"));
    started_(2);
    ASSERT_EQ(0u, run(PHASE_ACTIVE, "START jmbtprog.WAITSTOP"));
    started_(3);
    Deactive();
    std::string a = applications();
    EXPECT_NE(std::string::npos, a.find("Task 3 is executing WAITSTOP")) << a;
    EXPECT_EQ(std::string::npos, a.find("Task 4 ")) << a;
    EXPECT_EQ(std::string::npos, a.find("Task 5 ")) << a;
}

TEST_F(DsPrograms, RemoteCallersStartProgramsOnlyAsListedOperators)
{
    b_.phase = PHASE_ACTIVE;
    ASSERT_EQ(0u, GMM1_CreateArea(b_.storage, "DMQZPIB", 0, sizeof(Session), sizeof(Session), &b_.pib));
    int path = 0;
    ASSERT_EQ(0u, Logon(&path, "alice", "SRVR01"));
    CmdCaller remote{CALLER_REMOTE, "ip:192.0.2.7[1918]", &path};
    EXPECT_EQ(6u, run(PHASE_ACTIVE, "START jmbtprog.WAITSTOP", 0, &remote));
    EXPECT_EQ(0u, run(PHASE_ACTIVE, "DISPLAY APPLS", 0, &remote));
    EXPECT_NE(std::string::npos, applications().find("No applications are started"));
    ASSERT_EQ(0u, SetOwnEnv("VALIDATE=YES"));
    ASSERT_EQ(0u, SetOwnEnv("JMB_OPERATORS=alice"));
    EXPECT_EQ(0u, run(PHASE_ACTIVE, "START jmbtprog.WAITSTOP", 0, &remote));
    started_(1);
    EXPECT_NE(std::string::npos, applications().find("Task 3 is executing WAITSTOP"));
    EXPECT_EQ(0u, run(PHASE_ACTIVE, "STOP WAITSTOP", 0, &remote));
    Logoff(&path);
    GMM1_DestroySpace(b_.pib);
}

TEST_F(DsPrograms, OpenAndCloseTheRemoteService)
{
    void *entry = nullptr;
    uint32_t out;
    ASSERT_EQ(0u, CNT1_Load("jmbncsrv", "jmbtwait", &entry, &out));
    auto wait_active = reinterpret_cast<uint32_t (*)(uint32_t)>(entry);
    struct Case {
        const char *text;
        uint32_t status;
        const char *line;
    } before[] = {
        {"OPEN NCSX", 1, "Invalid OPEN type requested:  NCSX"},
        {"CLOSE N", 0, "The NCS RPC Server task is not active"},
        {"CLOSE X", 1, "Invalid Close Type specified"},
    };
    for (const Case &c : before) {
        trace_.take();
        EXPECT_EQ(c.status, run(PHASE_ACTIVE, c.text)) << c.text;
        EXPECT_TRUE(trace_.has(c.line)) << c.text << "\n" << trace_.take();
    }
    ASSERT_EQ(0u, run(PHASE_INIT, "OPEN N"));
    wait_active(1);
    EXPECT_EQ(PHASE_ACTIVE, b_.phase) << "the service called Active";
    EXPECT_EQ(1u, TaskBlock()->active);
    trace_.take();
    EXPECT_EQ(0u, run(PHASE_ACTIVE, "OPEN NC"));
    EXPECT_TRUE(trace_.has("NCS/RPC Server task is already active"));
    EXPECT_EQ(0u, run(PHASE_ACTIVE, "CLOSE NCS"));
    EXPECT_EQ(0u, TaskBlock()->active) << "the task ended before CLOSE returned";
    EXPECT_EQ(0u, run(PHASE_ACTIVE, "OPEN NCS"));
    wait_active(2);
    EXPECT_EQ(0u, run(PHASE_SHUTDOWN, "CLOSE NCS"));
    EXPECT_EQ(0u, TaskBlock()->active);
    CNT1_Delete("jmbncsrv", "jmbtwait", &out);
}

} // namespace
