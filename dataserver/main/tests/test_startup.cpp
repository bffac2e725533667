// Start-up: reading the configuration file (comments, long lines, card
// images, commands deferred to a later phase, a failing line), the commands
// built from the environment, the start lists and the library names.
#include "frame_fixture.h"

#include "bss1.h"

#include <fstream>
#include <vector>

using namespace jmbds;

namespace {

class DsStart : public jmbtest::DsFrame {
protected:
    std::vector<std::string> deferred()
    {
        std::vector<std::string> v;
        for (Deferred *d = b_.deferred.head; d; d = d->next)
            v.push_back(d->text);
        return v;
    }
    uint32_t read(const std::string &content)
    {
        std::ofstream("JMBCNFG") << content;
        return Configure(&b_, &failure_, &validate_);
    }
    void TearDown() override
    {
        FreeDeferred(&b_);
        DsFrame::TearDown();
    }
    FailureRecord failure_{};
    uint32_t validate_ = 0;
};

std::string card(const std::string &command, const char *sequence)
{
    std::string l = command;
    l.resize(72, ' ');
    return l + sequence + "\n";
}

TEST_F(DsStart, ConfigurationFileLines)
{
    std::string eighty = "SET STKSIZE 300";
    eighty.resize(80, ' ');
    struct Case {
        std::string name, content;
        uint32_t status;
        const char *failure;   // "" none
        uint32_t stack;
        std::vector<std::string> deferred;
    } cases[] = {
        {"comments and blanks", "* SET STKSIZE 1\n\n    \nSET STKSIZE 4096   \n*\n", 0, "", 4096, {}},
        {"a line of 80 characters with trailing blanks", eighty + "\n", 0, "", 300, {}},
        {"card images drop their sequence columns",
         card("SET STKSIZE 2048", "00000010") + card("SET OPERCMD AB", "00000020") + "SET SERVER X12345678\n", 0, "",
         2048, {"SET SERVER X"}},
        {"commands of a later phase are deferred", "SET SERVER SRVR02\nRUN jmbcmdrun.CMDRUN x\nSET STKSIZE 5\n", 0, "", 5,
         {"SET SERVER SRVR02", "RUN jmbcmdrun.CMDRUN x"}},
        {"an unknown command: the rest is only validated",
         "SET STKSIZE 1000\nBOGUS CMD\nSET STKSIZE 2000\nSET SERVER S\n", 5, "CMD(BOGUS CMD)", 1000, {}},
        {"a line above 80 characters is refused whole",
         "SET ENV A=" + std::string(75, 'x') + "\nSET STKSIZE 7\n", 1, "CMD(SET ENV A=", 8192, {}},
    };
    for (Case &c : cases) {
        FreeDeferred(&b_);
        b_.stack_size = 8192;
        failure_ = FailureRecord{};
        validate_ = 0;
        EXPECT_EQ(c.status, read(c.content)) << c.name;
        std::string f = failure_.text ? failure_.text : "";
        EXPECT_EQ(0u, f.rfind(c.failure, 0)) << c.name << ": " << f;
        EXPECT_EQ(c.status != 0, validate_ != 0) << c.name;
        EXPECT_EQ(c.stack, b_.stack_size) << c.name;
        EXPECT_EQ(c.deferred, deferred()) << c.name;
    }
}

TEST_F(DsStart, UseConfigOtherThanYesReadsTheEnvironment)
{
    BSS1_SetEnv("JMB_USECONFIG", -1, "yes", -1);
    EXPECT_EQ(0u, read("SET STKSIZE 1\n"));
    EXPECT_EQ(8192u, b_.stack_size) << "the file is not read";
    EXPECT_EQ(std::vector<std::string>{"SET SERVER SRVR01"}, deferred());
    EXPECT_EQ(1u, TaskBlock()->hub);
    EXPECT_EQ(1u, TaskBlock()->eib);
    EXPECT_EQ(1u, TaskBlock()->tcpip);
    EXPECT_EQ(1u, TaskBlock()->sna);
}

TEST_F(DsStart, AConfigurationNameAbove79CharactersIsRefusedNotCut)
{
    std::string name(80, 'C');
    std::ofstream(name.substr(0, 79)) << "SET STKSIZE 1\n";
    ASSERT_EQ(0u, SetName(5, name.c_str()));
    EXPECT_EQ(1u, Configure(&b_, &failure_, &validate_));
    EXPECT_STREQ("fopen(QZDSCNFG)", failure_.text);
    EXPECT_EQ(1u, validate_);
    EXPECT_EQ(8192u, b_.stack_size) << "no file of a cut name was read";
    EXPECT_TRUE(deferred().empty()) << "nor the environment commands run";
    SetName(5, "JMBCNFG");
}

TEST_F(DsStart, EnvironmentCommands)
{
    struct Case {
        std::vector<std::pair<const char *, const char *>> env;
        uint32_t status;
        std::string server;   // the deferred SET SERVER
        uint32_t hub, eib, tcpip;
        const char *line;
    } cases[] = {
        // Settings accumulate from case to case (the environment table has
        // no removal): each case adds what it shows.
        {{}, 0, "SET SERVER SRVR01", 1, 1, 1, ""},
        {{{"JMB_TCPIP", "*NONE"}}, 0, "SET SERVER SRVR01", 1, 1, 0, ""},
        {{{"RVJ_TCPIP", "*YES"}}, 0, "SET SERVER SRVR01", 1, 1, 1, ""},
        {{{"JMB_SERVER", "S9"}, {"JMB_HUB", "*NONE"}}, 0, "SET SERVER S9", 0, 0, 1, ""},
        {{{"JMB_EIB", "*LOCAL"}}, 0, "SET SERVER S9", 0, 1, 1, ""},
        {{{"JMB_GORKID", "NINECHARS"}}, 1, "", 0, 0, 0, "Invalid value for JMB_GORKID encountered: NINECHARS"},
    };
    for (Case &c : cases) {
        for (auto &[k, v] : c.env)
            BSS1_SetEnv(k, -1, v, -1);
        TaskBlock()->hub = TaskBlock()->eib = TaskBlock()->tcpip = 0;
        FreeDeferred(&b_);
        trace_.take();
        validate_ = 0;
        EXPECT_EQ(c.status, EnvironmentCommands(&b_, &failure_, &validate_));
        if (c.status == 0) {
            EXPECT_EQ(std::vector<std::string>{c.server}, deferred());
            EXPECT_EQ(c.hub, TaskBlock()->hub);
            EXPECT_EQ(c.eib, TaskBlock()->eib);
            EXPECT_EQ(c.tcpip, TaskBlock()->tcpip);
        } else {
            EXPECT_TRUE(trace_.has(c.line)) << trace_.take();
        }
    }
    BSS1_SetEnv("JMB_GORKID", -1, "GOOD", -1);
    BSS1_SetEnv("JMB_SERVER", -1, std::string(80, 'S').c_str(), -1);
    FreeDeferred(&b_);
    validate_ = 0;
    EXPECT_EQ(1u, EnvironmentCommands(&b_, &failure_, &validate_)) << "a composed command above 80 characters";
    EXPECT_EQ(1u, validate_);
    EXPECT_TRUE(deferred().empty()) << "nothing cut and queued";
}

TEST_F(DsStart, StartListsAreSplitAtSemicolons)
{
    struct Case {
        const char *init, *open, *start, *run;
        std::vector<std::string> queued;
    } cases[] = {
        {nullptr, nullptr, nullptr, nullptr, {"INIT JSWPRB.JSWINIT"}},
        {"NO", nullptr, nullptr, nullptr, {}},
        {"no", nullptr, nullptr, nullptr, {}},
        {"A.B;C", nullptr, nullptr, nullptr, {"INIT JSWPRB.JSWINIT", "INIT A.B", "INIT C"}},
        {"NO", "NCS", "P1;;P2;", "R1;R2",
         {"OPEN NCS", "START P1", "START ", "START P2", "RUN R1", "RUN R2"}},
    };
    for (Case &c : cases) {
        const char *keys[] = {"JMB_INIT", "JMB_OPEN", "JMB_START", "JMB_RUN"};
        const char *values[] = {c.init, c.open, c.start, c.run};
        for (int i = 0; i < 4; ++i)
            BSS1_SetEnv(keys[i], -1, values[i], values[i] ? -1 : 0);
        FreeDeferred(&b_);
        EXPECT_EQ(0u, QueueStartLists(&b_, &failure_, &validate_));
        EXPECT_EQ(c.queued, deferred()) << (c.init ? c.init : "(unset)");
    }
    BSS1_SetEnv("JMB_RUN", -1, ("X;" + std::string(78, 'R')).c_str(), -1);
    FreeDeferred(&b_);
    EXPECT_EQ(1u, QueueStartLists(&b_, &failure_, &validate_)) << "an entry too long for a command";
    EXPECT_EQ(1u, validate_);
}

TEST_F(DsStart, RunTimeCatalogNameComesFromRuncatOverCatlglib)
{
    BSS1_SetEnv("JMB_CATLGLIB", -1, "CATA", -1);
    BSS1_SetEnv("RVJ_RUNCAT", -1, "CATB", -1);
    ASSERT_EQ(0u, SetOwnEnv("RULELIB=RULES"));
    ReadLibraryNames();
    EXPECT_STREQ("CATB", QueryName(3));
    EXPECT_STREQ("RULES", QueryName(4));
    EXPECT_STREQ("RJMBCATL", QueryName(9));
}

TEST_F(DsStart, DeferredCommandsRunInTheirPhase)
{
    ASSERT_EQ(0u, QueuePhaseLine(&b_, "SET ENV X=1", 11));
    ASSERT_EQ(0u, QueuePhaseLine(&b_, "DISPLAY STKSIZE", 15));
    ASSERT_EQ(0u, QueuePhaseLine(&b_, "BOGUS", 5));
    b_.phase = PHASE_INIT;
    ConfigCmds(&b_);
    EXPECT_EQ("1", env("X"));
    EXPECT_EQ(std::vector<std::string>{"DISPLAY STKSIZE"}, deferred()) << "kept for the active phase";
    EXPECT_TRUE(trace_.has("Command BOGUS failed. Status = 5, Reason = 26"));
    trace_.take();
    b_.phase = PHASE_ACTIVE;
    ConfigCmds(&b_);
    EXPECT_TRUE(deferred().empty());
    EXPECT_TRUE(trace_.has("STKSIZE is set to 8192"));
}

} // namespace
