// SYSTEM.DSCMD: the command named by COMMAND runs once per sample for the
// request's caller; its status row and response lines come back as rows.
#include "jmbmain.h"
#include "probe_fixture.h"

#include <map>

using namespace jmbprb;
using namespace probetest;

namespace {

struct Commands {
    std::map<std::string, std::string> parma;
    std::vector<std::string> run;                 // commands that reached the processor
    std::vector<uint32_t> caller_kinds;
    std::vector<const void *> caller_sessions;
    uint32_t status = 0, reason = 26;
    std::vector<std::string> lines;               // response lines of a successful command
    std::vector<std::string> line_store;
    std::vector<char *> table;
    int destroyed = 0;
};
Commands *g;

uint32_t get_parma(uint32_t, void *, const char *name, const char **value)
{
    auto it = g->parma.find(name);
    if (it == g->parma.end())
        return 14;
    *value = it->second.c_str();
    return 0;
}

uint32_t process(uint32_t, jmbds::CText *text, uint32_t, uint32_t *reason, void *response,
                 const jmbds::CmdCaller *caller)
{
    g->run.emplace_back(text->text, text->length);
    g->caller_kinds.push_back(caller ? caller->kind : 99);
    g->caller_sessions.push_back(caller ? caller->session : nullptr);
    *reason = g->reason;
    if (response && g->status == 0 && !g->lines.empty()) {
        g->line_store = g->lines;
        g->table.clear();
        for (auto &l : g->line_store)
            g->table.push_back(l.data());
        void **holder = static_cast<void **>(response);
        holder[1] = g;
        uint32_t count = (uint32_t)g->table.size();
        memcpy(&holder[2], &count, sizeof count);
        holder[3] = g->table.data();
    }
    return g->status;
}

uint32_t destroy(void *response)
{
    ++g->destroyed;
    static_cast<void **>(response)[1] = nullptr;
    return 0;
}

class CommandTable : public ProbeTest {
protected:
    void SetUp() override
    {
        ProbeTest::SetUp();
        g = &c;
        v1.ProcessCmdWithRsp = process;
        v1.DestroyRspBlk = destroy;
        oper = jmbds::OperInterface{2, 400, &v1, nullptr};
        (*_ctx1ab)->operator_interface = &oper;
        PRB1_SetService(PRB1_SVC_GETPARMA, reinterpret_cast<uintptr_t>(&get_parma));
        ASSERT_EQ(0u, CmdSetupRequest(a.check, &a));
    }
    void TearDown() override
    {
        CmdTeardownRequest(a.check, &a);
        (*_ctx1ab)->operator_interface = nullptr;
        ProbeTest::TearDown();
    }
    // One sample: its set-up status and the rows' texts.
    std::vector<std::string> sample(uint32_t *setup)
    {
        std::vector<std::string> rows;
        *setup = CmdSetupSample(a.check, &a);
        if (*setup == 0)
            for (uint32_t st; (st = CmdProcess(a.check, &a)) == 0 && rows.size() < 10;) {
                auto *row = static_cast<const uint8_t *>(w.list.current.data);
                uint16_t n = 0;
                memcpy(&n, row, 2);
                EXPECT_GE(w.list.current.length, 2u + n);
                rows.emplace_back(reinterpret_cast<const char *>(row + 2), n);
            }
        EXPECT_EQ(62u, CmdProcess(a.check, &a));
        EXPECT_EQ(0u, CmdTeardownSample(a.check, &a));
        return rows;
    }

    Commands c;
    jmbds::OperVector1 v1{};
    jmbds::OperInterface oper{};
};

} // namespace

TEST_F(CommandTable, CommandsOfEightyCharactersRunLongerOnesAreRefused)
{
    uint32_t st = 0;
    c.parma["COMMAND"] = "DISPLAY " + std::string(72, 'X');
    EXPECT_EQ(1u, sample(&st).size());
    EXPECT_EQ(0u, st);
    ASSERT_EQ(1u, c.run.size());
    EXPECT_EQ(80u, c.run[0].size());
    c.parma["COMMAND"] += "Y";
    sample(&st);
    EXPECT_EQ(64u, st);
    EXPECT_EQ(1u, c.run.size());
    // Without COMMAND nothing runs and the lookup's status is given.
    c.parma.erase("COMMAND");
    sample(&st);
    EXPECT_EQ(14u, st);
    EXPECT_EQ(1u, c.run.size());
}

TEST_F(CommandTable, ResponseKindsGiveTheirRows)
{
    c.parma["COMMAND"] = "SWITCH HUB HUB=NEWHUB";
    c.lines = {"first line", std::string(300, 'L')};
    struct Case {
        const char *response;   // null: absent
        uint32_t status;
        size_t rows;
    } cases[] = {{"NONE", 0, 0}, {"STATUS", 0, 1}, {nullptr, 0, 1}, {"data", 0, 1}, {"DATAX", 0, 1},
                 {"DATA", 0, 3},  {"DATA", 5, 1}};
    for (const Case &k : cases) {
        if (k.response)
            c.parma["RESPONSE"] = k.response;
        else
            c.parma.erase("RESPONSE");
        c.status = k.status;
        uint32_t st = 0;
        auto rows = sample(&st);
        EXPECT_EQ(0u, st);
        EXPECT_EQ(k.rows, rows.size()) << (k.response ? k.response : "(none)") << " " << k.status;
        if (k.rows == 3) {
            EXPECT_EQ("first line", rows[1]);
            EXPECT_EQ(std::string(254, 'L'), rows[2]);
        }
    }
    // The response object was released after each sample that had one.
    EXPECT_EQ(1, c.destroyed);
}

TEST_F(CommandTable, StatusRowCarriesStatusReasonTimestampAndCommand)
{
    c.parma["COMMAND"] = "START NOSUCH";
    c.status = 5;
    c.reason = 26;
    uint32_t st = 0;
    auto rows = sample(&st);
    ASSERT_EQ(1u, rows.size());
    const std::string &r = rows[0];
    EXPECT_EQ("00000005 00000026 ", r.substr(0, 18));
    ASSERT_GE(r.size(), 35u + 12);
    // CYYMMDDHHMMSSmmm: century digit 1, milliseconds "000".
    EXPECT_EQ('1', r[18]);
    EXPECT_EQ("000", r.substr(31, 3));
    EXPECT_EQ(" START NOSUCH", r.substr(34));
}

TEST_F(CommandTable, TheCallerIsTheRequestsOrigin)
{
    struct Origin {
        static uint32_t &remote()
        {
            static uint32_t r = 0;
            return r;
        }
        static uint32_t attributes(uint32_t, void *, uint32_t type, uint32_t *list, void *, void *)
        {
            EXPECT_EQ(4u, type);
            EXPECT_EQ(91u, list[1]);
            list[2] = remote();
            return 0;
        }
    };
    c.parma["COMMAND"] = "SHUTDOWN";
    int path = 0;
    a.table->path_handle = JMB_Handle{0x5555, &path};
    uint32_t st = 0;
    // Without the request's origin the caller is an SQL client.
    sample(&st);
    PRB1_SetService(PRB1_SVC_GETREQATTRIBUTES, reinterpret_cast<uintptr_t>(&Origin::attributes));
    Origin::remote() = 0;
    sample(&st);
    Origin::remote() = 1;
    sample(&st);
    ASSERT_EQ(3u, c.caller_kinds.size());
    EXPECT_EQ(jmbds::CALLER_SQL, c.caller_kinds[0]);
    EXPECT_EQ(jmbds::CALLER_INPROCESS, c.caller_kinds[1]);
    EXPECT_EQ(jmbds::CALLER_SQL, c.caller_kinds[2]);
    EXPECT_EQ(&path, c.caller_sessions[2]);
}

TEST_F(CommandTable, ProcessBeforeAnySampleHasNoRows)
{
    EXPECT_EQ(62u, CmdProcess(a.check, &a));
    w.list.work_area = nullptr;
    EXPECT_EQ(71u, CmdProcess(a.check, &a));
    EXPECT_EQ(64u, CmdSetupSample(a.check, &a));
}
