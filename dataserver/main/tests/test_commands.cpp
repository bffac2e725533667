// The operator command processor: the command tree (abbreviations, case,
// phases, duplicates, syntax errors, dropped commands), the response block,
// the SET and DISPLAY commands, SHUTDOWN, REFRESHCAT, SWITCH HUB, the own
// environment, the information blocks, and who may run which command.
#include "frame_fixture.h"

#include "bss1.h"
#include "jmbbase.h"
#include "thm1.h"

using namespace jmbds;
using jmbtest::DsFrame;

namespace {

TEST_F(DsFrame, CommandWordsPhasesAndAbbreviations)
{
    struct Case {
        uint32_t phase;
        const char *text;
        uint32_t status;
        uint32_t reason;
        const char *line;   // a trace line the command writes ("" none expected)
    } cases[] = {
        {PHASE_ACTIVE, "DISPLAY STKSIZE", 0, 26, "STKSIZE is set to 8192"},
        {PHASE_ACTIVE, "DISP STK", 0, 26, "STKSIZE is set to 8192"},
        {PHASE_ACTIVE, "DISPLAY,STKSIZE", 0, 26, "STKSIZE is set to 8192"},
        {PHASE_ACTIVE, "DISPLAY APPL", 0, 26, "No applications are started"},
        {PHASE_ACTIVE, "DISPLAY APPLS", 0, 26, "No applications are started"},
        {PHASE_ACTIVE, "DISPLAY APPLICATIONSX", 5, 26, "Invalid command - DISPLAY APPLICATIONSX"},
        {PHASE_ACTIVE, "ST", 5, 26, "Invalid command - ST"},
        {PHASE_ACTIVE, "display stksize", 5, 26, "Invalid command - display stksize"},
        {PHASE_CONFIG, "set hub", 5, 26, "Invalid command - set hub"},
        {PHASE_ACTIVE, "SET GMM", 5, 26, "Invalid command - SET GMM"},
        {PHASE_INIT, "RUN jmbtprog.WAITSTOP", 10, 48, ""},
        {PHASE_CONFIG, "SET SERVER SRVR02", 10, 48, ""},
        {PHASE_CONFIG, "DISPLAY STKSIZE", 10, 48, ""},
        {PHASE_INIT, "SHUTDOWN", 10, 48, ""},
        {PHASE_SHUTDOWN, "DISPLAY STKSIZE", 5, 26, "Invalid command - DISPLAY STKSIZE"},
        {PHASE_ACTIVE, "STOP NOSUCH", 0, 26, "No program with name id NOSUCH could be found"},
    };
    for (const Case &c : cases) {
        trace_.take();
        EXPECT_EQ(c.status, run(c.phase, c.text)) << c.text << " in phase " << c.phase;
        EXPECT_EQ(c.reason, reason_) << c.text;
        std::string t = trace_.take();
        if (*c.line)
            EXPECT_NE(std::string::npos, t.find(c.line)) << c.text << ":\n" << t;
        else
            EXPECT_EQ(std::string::npos, t.find("Invalid command")) << c.text << ":\n" << t;
    }
}

TEST_F(DsFrame, DefiningDuplicatesSyntaxErrorsAndDroppedCommands)
{
    auto define = [&](std::string words, uint32_t type = 0) {
        CText t{words.data(), 80, (uint32_t)words.size()};
        return DefineCmdWithRsp(&t, 2, (void *)+[](uint32_t, CText *, uint32_t, uint32_t *) { return 77u; },
                                &reason_, type);
    };
    struct Case {
        const char *words;
        uint32_t type;
        uint32_t status;
        uint32_t reason;
        const char *line;
    } cases[] = {
        {"STOP", 0, 4, 34, "Duplicate command"},
        {"DISPLAY", 0, 4, 34, "Duplicate command"},
        {"XY", 0, 1, 1, "Syntax error defining command"},
        {"ABCDEFGHIJKLMNOPQRSTU", 0, 1, 1, "Syntax error defining command"},
        {"DISPLAY XY", 0, 1, 1, "Syntax error defining command"},
        {"NEWCMD", 2, 1, 26, "Invalid interface type = 2"},
        {"NEWCMD", 0, 0, 26, ""},
    };
    for (const Case &c : cases) {
        trace_.take();
        EXPECT_EQ(c.status, define(c.words, c.type)) << c.words;
        EXPECT_EQ(c.reason, reason_) << c.words;
        if (*c.line) {
            EXPECT_TRUE(trace_.has(c.line)) << c.words;
        }
    }
    EXPECT_EQ(77u, run(PHASE_ACTIVE, "NEWC")) << "a new word takes at least 3 characters";
    EXPECT_EQ(0u, run(PHASE_ACTIVE, "STOP NOSUCH")) << "the first STOP stays";

    std::string words = "DISPLAY STKSIZE";
    CText t{words.data(), 80, (uint32_t)words.size()};
    ASSERT_EQ(0u, DropCommand(&t, &reason_));
    trace_.take();
    EXPECT_EQ(8u, run(PHASE_ACTIVE, "DISPLAY STKSIZE"));
    EXPECT_TRUE(trace_.has("LocateCommand returned null function pointer."));
    EXPECT_EQ(1u, define("DISPLAY STKSIZE")) << "a dropped command is not defined again";
    std::string none = "DISPLAY NOSUCH";
    CText n{none.data(), 80, (uint32_t)none.size()};
    EXPECT_EQ(1u, DropCommand(&n, &reason_));
}

TEST_F(DsFrame, ComponentsRunCommandsThroughTheBaseLibrarysEntry)
{
    JMB_Context *ctx = *_ctx1ab;
    ASSERT_NE(nullptr, ctx->services->command);
    b_.phase = PHASE_ACTIVE;
    trace_.take();
    EXPECT_EQ(0u, ctx->services->command("DISPLAY STKSIZE", 15, 2));
    EXPECT_TRUE(trace_.has("STKSIZE is set to 8192"));
}

TEST_F(DsFrame, ResponseBlocksAreFreedOnlyWithTheirEyeCatcher)
{
    void *holder[4] = {};
    EXPECT_EQ(0u, DestroyRspBlk(nullptr));
    EXPECT_EQ(0u, DestroyRspBlk(holder));
    auto *block = static_cast<RspBlock *>(jmbdsmal(sizeof(RspBlock), "test", 1));
    memcpy(block->eye, "XXXX", 4);
    holder[1] = block;
    uint32_t before = jmbdslst(nullptr, nullptr);
    EXPECT_EQ(1u, DestroyRspBlk(holder));
    EXPECT_EQ(before, jmbdslst(nullptr, nullptr)) << "nothing freed";
    memcpy(block->eye, "OPRR", 4);
    auto *entry = static_cast<RspEntry *>(jmbdsmal(sizeof(RspEntry) + 8, "test", 2));
    block->entries.push_back(entry);
    EXPECT_EQ(0u, DestroyRspBlk(holder));
    EXPECT_EQ(before - 1, jmbdslst(nullptr, nullptr)) << "the block and its entry";
}

TEST_F(DsFrame, SetStackSizeOperands)
{
    struct Case {
        const char *text;
        uint32_t status;
        uint32_t size;
    } cases[] = {
        {"SET STKSIZE 16384", 0, 16384}, {"SET STKSIZE 100000", 1, 16384}, {"SET STKSIZE 12A", 1, 16384},
        {"SET STKSIZE ,99999 ", 0, 99999}, {"SET STKSIZE", 0, 0},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(c.status, run(PHASE_CONFIG, c.text)) << c.text;
        EXPECT_EQ(c.size, b_.stack_size) << c.text;
    }
    EXPECT_EQ(0u, run(PHASE_CONFIG, "SET STKSIZE 4096", 1));
    EXPECT_EQ(0u, b_.stack_size) << "validate-only changes nothing";
}

TEST_F(DsFrame, SetPrefixHubEnvironment)
{
    EXPECT_EQ(0u, run(PHASE_CONFIG, "SET OPERCMD AB"));
    EXPECT_EQ(std::string("ABDS"), std::string(b_.prefix, 4));
    EXPECT_EQ(2u, b_.prefix_length);
    EXPECT_EQ(1u, run(PHASE_CONFIG, "SET OPERCMD ABCDEFGHI"));
    EXPECT_EQ(0u, run(PHASE_CONFIG, "SET GORKID ABC"));
    EXPECT_EQ(std::string("ABC     "), std::string(b_.gork, 8));

    ServerInfo *si = nullptr;
    ASSERT_EQ(0u, QueryInfo(nullptr, &si, nullptr));
    EXPECT_EQ(0u, run(PHASE_CONFIG, "SET HUB *local"));
    EXPECT_TRUE(trace_.has("Undefined parm \"*local\" in SETHUB command"));
    EXPECT_EQ(0u, TaskBlock()->hub);
    EXPECT_EQ(0u, si->flags & INFO_HUB);
    EXPECT_EQ(0u, run(PHASE_CONFIG, "SET HUB"));
    EXPECT_EQ(1u, TaskBlock()->hub);
    EXPECT_NE(0u, si->flags & INFO_HUB);
    EXPECT_EQ("YES", env("HUB"));
    EXPECT_EQ(0u, run(PHASE_CONFIG, "SET TCPIP *NONE"));
    EXPECT_EQ(0u, TaskBlock()->tcpip);
    EXPECT_EQ(0u, run(PHASE_CONFIG, "SET SNA"));
    EXPECT_EQ(1u, TaskBlock()->sna);

    EXPECT_EQ(0u, run(PHASE_ACTIVE, "SET ENV A = one two"));
    EXPECT_EQ("one", env("A")) << "the value is one word";
    EXPECT_EQ(1u, run(PHASE_ACTIVE, "SET ENV NOEQUALS"));
    EXPECT_TRUE(trace_.has("NOEQUALS\""));
    trace_.take();
    EXPECT_EQ(0u, run(PHASE_ACTIVE, "DISPLAY ENVIRONMENT *ANY"));
    std::string t = trace_.take();
    EXPECT_NE(std::string::npos, t.find("Environment variable HUB is set to YES"));
    EXPECT_NE(std::string::npos, t.find("Environment variable A is set to one"));
    EXPECT_EQ(5u, run(PHASE_ACTIVE, "DISPLAY ENVIRONMENT NOSUCH"));
    EXPECT_TRUE(trace_.has("Environment variable NOSUCH not found"));
}

TEST_F(DsFrame, OwnEnvironmentComesFirstThenJmbThenRvj)
{
    BSS1_SetEnv("RVJ_FTO", -1, "r", -1);
    EXPECT_EQ("r", env("FTO"));
    BSS1_SetEnv("JMB_FTO", -1, "j", -1);
    EXPECT_EQ("j", env("FTO"));
    ASSERT_EQ(0u, SetOwnEnv("FTO=own"));
    EXPECT_EQ("own", env("FTO"));
    ASSERT_EQ(0u, SetOwnEnv("FTO="));
    EXPECT_EQ("<unset>", env("FTO")) << "an empty own value counts as unset, the process environment is not read";
    BSS1_SetEnv("JMB_NCS", -1, "no", -1);
    EXPECT_NE(0u, CheckEnv("NCS", "NO")) << "compared exactly";
    EXPECT_EQ(0u, CheckEnv("NCS", "no"));
    BSS1_SetEnv("JMB_X", -1, "prefixed", -1);
    EXPECT_EQ("prefixed", env("JMB_X")) << "a prefixed name is looked up as it stands";
}

TEST_F(DsFrame, InformationBlocksAndNames)
{
    uint8_t entry[20] = {};
    ServerInfo *si = nullptr;
    ASSERT_EQ(0u, QueryInfo(nullptr, &si, nullptr));
    for (uint16_t i = 1; i <= 10; ++i) {
        memcpy(entry, &i, 2);
        ASSERT_EQ(0u, RegisterInfo(2, 2, entry, sizeof entry)) << i;
    }
    uint16_t eleventh = 11;
    memcpy(entry, &eleventh, 2);
    EXPECT_EQ(7u, RegisterInfo(2, 2, entry, sizeof entry));
    EXPECT_EQ(11u, si->valid) << "the count stays raised";
    EXPECT_EQ(1u, RegisterInfo(2, 2, entry, 141));
    EXPECT_EQ(1u, RegisterInfo(2, 1, "x", 64));
    EXPECT_EQ(0u, RegisterInfo(2, 7, "SRVR01", 6));
    EXPECT_STREQ("SRVR01", si->server_id);
    EXPECT_EQ(1u, RegisterInfo(2, 5, "x", 1));
    EXPECT_EQ(nullptr, QueryName(0));
    EXPECT_EQ(nullptr, QueryName(10));
    EXPECT_STREQ("JMBCNFG", QueryName(5));
    trace_.take();
    EXPECT_EQ(0u, run(PHASE_ACTIVE, "DISPLAY INFO"));
    std::string t = trace_.take();
    for (const char *line : {"DS Info Block - Common:", "   OS:                    6", "DS Info Block - Server:",
                             "   version:             400", "   serverID:     'SRVR01'", "   validSockets:         11",
                             "   Server registered socket:  10, '' (0)", "DS Info Block - Requester:"})
        EXPECT_NE(std::string::npos, t.find(line)) << line << "\n" << t;

    struct Build {
        const char *date, *driver;
        uint32_t number, version;
    } builds[] = {
        {"Dec 20 2026", "", 26348, 400},          // a Sunday goes back to Monday 14 December
        {"Dec 14 2026", "", 26348, 400},
        {"Jan  1 2027", "", 26362, 400},          // Friday: Monday 28 December 2026
        {"Dec 20 2026", "v401_jmb0123x", 123, 401},
        {"Dec 20 2026", "v401_abc0123x", 26348, 400},
        {"Dec 20 2026", "v300_jmb0123x", 26348, 400},
    };
    for (const Build &c : builds) {
        uint32_t version = 400;
        char text[128];
        EXPECT_EQ(c.number, BuildNumber(c.date, c.driver, "jmb", &version, text, sizeof text)) << c.date << c.driver;
        EXPECT_EQ(c.version, version) << c.driver;
    }
}

TEST_F(DsFrame, ShutdownKindsAndPhases)
{
    struct Case {
        uint32_t phase;
        const char *text;
        uint32_t validate;
        uint32_t status;
        uint32_t phase_after;
        uint32_t posted;
        uint32_t kind;
    } cases[] = {
        {PHASE_ACTIVE, "SHUTDOWN W", 0, 0, PHASE_SHUTDOWN, 1, 0},
        {PHASE_ACTIVE, "SHUTDOWN", 0, 0, PHASE_SHUTDOWN, 1, 0},
        {PHASE_ACTIVE, "SHUTDOWN AB", 0, 0, PHASE_ABORT, 1, 2},
        {PHASE_ACTIVE, "SHUTDOWN WARMER", 0, 1, PHASE_ACTIVE, 0, 0},
        {PHASE_ACTIVE, "SHUTDOWN WARM", 1, 0, PHASE_ACTIVE, 0, 0},
        {PHASE_SHUTDOWN, "SHUTDOWN WARM", 0, 6, PHASE_SHUTDOWN, 0, 0},
        {PHASE_SHUTDOWN, "SHUTDOWN", 0, 6, PHASE_SHUTDOWN, 0, 0},
        {PHASE_SHUTDOWN, "SHUTDOWN ABORT", 0, 0, PHASE_ABORT, 1, 2},
    };
    for (const Case &c : cases) {
        b_.phase = c.phase;
        b_.shutdown.posted = b_.shutdown.kind = 0;
        EXPECT_EQ(c.status, run(c.phase, c.text, c.validate)) << c.text << " in " << c.phase;
        EXPECT_EQ(c.phase_after, b_.phase) << c.text;
        EXPECT_EQ(c.posted, b_.shutdown.posted) << c.text;
        EXPECT_EQ(c.kind, b_.shutdown.kind) << c.text;
    }
    b_.shutdown.posted = 1;
    b_.shutdown.kind = 2;
    uint32_t kind = 9;
    EXPECT_EQ(0u, WaitForShutdown(&b_.shutdown, &kind));
    EXPECT_EQ(2u, kind);
    EXPECT_EQ(0u, b_.shutdown.posted) << "the signal is taken";
}

TEST_F(DsFrame, RefreshCatalogOperands)
{
    struct Case {
        const char *text;
        uint32_t status;
        const char *line;
    } cases[] = {
        {"REFRESHCAT", 5, "REFRESHCAT command must have the argument"},
        {"REFRESHCAT LOCKS", 1, "Invalid REFRESHCAT command argument: \"LOCKS\""},
        {"REFRESHCAT U", 0, "Refresh Handle is NULL."},
        {"REFRESHCAT UN", 0, "Refresh Handle is NULL."},
    };
    for (const Case &c : cases) {
        trace_.take();
        EXPECT_EQ(c.status, run(PHASE_ACTIVE, c.text)) << c.text;
        EXPECT_TRUE(trace_.has(c.line)) << c.text;
    }
}

TEST_F(DsFrame, SwitchHubNeedsTheFtoFlagAndItsItemsInOrder)
{
    void *holder[4];
    EXPECT_EQ(5u, run(PHASE_ACTIVE, "SWITCH HUB HUB=NODE1", 0, nullptr, holder));
    EXPECT_TRUE(trace_.has("Switch HUB command not available."));
    char zeros[16];
    memset(zeros, '0', sizeof zeros);
    EXPECT_EQ(0, memcmp(holder, zeros, 16)) << "the holder is filled with \"0\"";
    ServerInfo *si = nullptr;
    QueryInfo(nullptr, &si, nullptr);
    si->flags |= INFO_FTO;
    EXPECT_EQ(1u, run(PHASE_ACTIVE, "SWITCH HUB SERVER=S1 HUB=NODE1", 0, nullptr, holder))
        << "a HUB= item after SERVER= is left over";
}

TEST_F(DsFrame, DisplayThreadsListsTheClasses)
{
    ASSERT_EQ(0u, THM1_Initialize());
    trace_.take();
    EXPECT_EQ(0u, run(PHASE_ACTIVE, "DISPLAY THREADS"));
    std::string t = trace_.take();
    EXPECT_NE(std::string::npos, t.find("No defined thread classes")) << t;
    ASSERT_EQ(0u, THM1_DefineClass("TESTCLASS", 2, -1, [](void *) -> uint32_t { return 0; }));
    EXPECT_EQ(0u, run(PHASE_ACTIVE, "DISPLAY THREADS"));
    t = trace_.take();
    EXPECT_NE(std::string::npos, t.find("Class name Current  Idle  Initial  High   Max")) << t;
    size_t at = t.find("                       TESTCLASS   ");
    ASSERT_NE(std::string::npos, at) << t;
    std::string line = t.substr(at, t.find('\n', at) - at);
    EXPECT_NE(std::string::npos, line.find("       2 ")) << "initial count: " << line;
    EXPECT_EQ(line.size() - 5, line.find("NOMAX")) << line;
    THM1_Terminate();
}

TEST_F(DsFrame, RemoteAndSqlCallersRunOnlyDisplayUnlessOperators)
{
    CmdCaller remote{CALLER_REMOTE, "ip:10.1.2.3[1918]", nullptr};
    trace_.take();
    EXPECT_EQ(6u, run(PHASE_ACTIVE, "STOP NOSUCH", 0, &remote));
    EXPECT_TRUE(trace_.has("Command refused for a remote caller: STOP NOSUCH"));
    EXPECT_EQ(6u, run(PHASE_ACTIVE, "SHUTDOWN", 0, &remote));
    EXPECT_EQ(PHASE_CONFIG, b_.phase) << "nothing posted";
    EXPECT_EQ(0u, run(PHASE_ACTIVE, "DISPLAY STKSIZE", 0, &remote));
    CmdCaller local{CALLER_REMOTE, "ip:127.0.0.1[1918]", nullptr};
    EXPECT_EQ(0u, run(PHASE_ACTIVE, "STOP NOSUCH", 0, &local)) << "from this host";

    // An SQL client on a validated session of a listed operator.
    ASSERT_EQ(0u, GMM1_CreateArea(b_.storage, "DMQZPIB", 0, sizeof(Session), sizeof(Session), &b_.pib));
    int path = 0;
    ASSERT_EQ(0u, Logon(&path, "alice", "SRVR01"));
    CmdCaller sql{CALLER_SQL, nullptr, &path};
    EXPECT_EQ(6u, run(PHASE_ACTIVE, "STOP NOSUCH", 0, &sql));
    ASSERT_EQ(0u, SetOwnEnv("JMB_OPERATORS=bob,alice"));
    EXPECT_EQ(6u, run(PHASE_ACTIVE, "STOP NOSUCH", 0, &sql)) << "logons are not validated";
    ASSERT_EQ(0u, SetOwnEnv("VALIDATE=YES"));
    EXPECT_EQ(0u, run(PHASE_ACTIVE, "STOP NOSUCH", 0, &sql));
    ASSERT_EQ(0u, Logoff(&path));
    EXPECT_EQ(6u, run(PHASE_ACTIVE, "STOP NOSUCH", 0, &sql)) << "the session ended";

    BSS1_SetEnv("JMB_OPEN_COMMANDS", -1, "YES", -1);
    EXPECT_EQ(0u, run(PHASE_ACTIVE, "STOP NOSUCH", 0, &remote)) << "the former behaviour on request";
    GMM1_DestroySpace(b_.pib);
}

} // namespace
