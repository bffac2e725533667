// The test-script runner over the SQL1 test double: results saved into and
// verified against the keyed files, discrepancies, asynchronous and
// deferred groups, path failures; and the programs VOVEDA and ARTDL.
#include <cstring>

#include "script_fixture.h"
#include "script_int.h"

using namespace jmbscr;
using fake::Column;

namespace {

struct TestRun : ScriptFixture {
    void table(const std::string &stmt, std::vector<Column> cols, std::vector<std::vector<std::string>> rows)
    {
        fake::server().tables[stmt] = fake::Table{std::move(cols), std::move(rows)};
    }
    uint32_t artdl(const char *word)
    {
        uint32_t n = word ? (uint32_t)strlen(word) : 0;
        ProgramParm p{const_cast<char *>(word), n, n};
        cap.text.clear();
        uint32_t files = 0;
        uint32_t st = RunTestScripts(word ? &p : nullptr, fake::ops(), Handle{1, this}, cap.output(), nullptr, &files);
        EXPECT_EQ(0u, files);
        return st;
    }
    // The blocks of a results file in key order.
    std::vector<std::string> blocks(const char *file)
    {
        KEY1_handle_t fh{}, br{};
        uint32_t reason = 0;
        std::vector<std::string> out;
        if (KEY1_OpenFile(file, (uint32_t)strlen(file), 0, &fh, &reason) != 0)
            return out;
        if (KEY1_StartBrowse(fh.token, fh.object, "", 0, &br) == 0) {
            char buf[2048];
            uint32_t len = 0;
            while (KEY1_ReadNext(br.token, br.object, 0, buf, sizeof buf, &len) == 0)
                out.emplace_back(buf, len);
            KEY1_EndBrowse(br.token, br.object, &reason);
        }
        KEY1_CloseFile(fh.token, fh.object, &reason);
        return out;
    }
    // (sample, plan, row) of every record of every block.
    std::vector<std::string> record_keys(const char *file)
    {
        std::vector<std::string> keys;
        for (const std::string &b : blocks(file)) {
            auto *p = reinterpret_cast<const unsigned char *>(b.data());
            uint32_t at = 4;
            for (int i = 0; i < get16(p); i++) {
                keys.push_back(std::to_string(get16(p + at + 12)) + "/" + std::to_string(get16(p + at + 14)) + "/" +
                               std::to_string(get16(p + at + 16)) + "/" + std::to_string(get16(p + at + 18)));
                at += get16(p + at);
            }
        }
        return keys;
    }
    void both(const std::string &name, const std::string &text)
    {
        member("NEWCASE", name, text);
        member("TESTCASE", name, text);
    }
    void three_rows()
    {
        table("SELECT A , B FROM T", {{496, 4, "A"}, {452, 4, "B"}},
              {{fake::bytes_le32(1), "one "}, {fake::bytes_le32(2), "two "}, {fake::bytes_le32(3), "thre"}});
    }
};

TEST_F(TestRun, SavedResultsVerifyAndChangesShowAsDiscrepancies)
{
    three_rows();
    both("CASE1", "SELECT A, B FROM T;\nINSERT INTO T VALUES(4, 'four');\n");
    EXPECT_EQ(0u, artdl("MERGE"));
    EXPECT_TRUE(has("* Total Test Case Results Saved ........ 2")) << cap.text;
    EXPECT_EQ((std::vector<std::string>{"0/0/0/0", "0/0/0/1", "0/0/0/2", "0/0/0/3", "1/0/0/0"}),
              record_keys("RESULTS"));
    EXPECT_EQ(0u, artdl("VERIFY"));
    EXPECT_TRUE(has("* Total Test Cases that Matched ......... 2")) << cap.text;
    EXPECT_TRUE(has("* Total Test Cases with Discrepancies ... 0"));

    struct Change {
        const char *what;
        std::vector<std::vector<std::string>> rows;
        const char *message;
    } changes[] = {
        {"one row more",
         {{fake::bytes_le32(1), "one "}, {fake::bytes_le32(2), "two "}, {fake::bytes_le32(3), "thre"},
          {fake::bytes_le32(4), "four"}},
         "Test Case \"CASE1(1)\": current results have more rows"},
        {"one row fewer", {{fake::bytes_le32(1), "one "}, {fake::bytes_le32(2), "two "}},
         "Test Case \"CASE1(1)\": current results have fewer rows"},
        {"second column changed",
         {{fake::bytes_le32(1), "one "}, {fake::bytes_le32(2), "TWO "}, {fake::bytes_le32(3), "thre"}},
         "Test case \"CASE1(1)\": discrepancy in row 2\n"},
    };
    for (const Change &c : changes) {
        SCOPED_TRACE(c.what);
        fake::server().tables["SELECT A , B FROM T"].rows = c.rows;
        EXPECT_EQ(0u, artdl("VERIFY"));
        EXPECT_EQ(1u, count(c.message)) << cap.text;
        EXPECT_TRUE(has("* Total Test Cases that Matched ......... 1"));
        EXPECT_TRUE(has("* Total Test Cases with Discrepancies ... 1"));
        EXPECT_TRUE(has("SELECT A, B FROM T;"));   // the case's lines are listed
    }
    EXPECT_TRUE(has("B stored  value: two  \n")) << cap.text;
    EXPECT_TRUE(has("B current value: TWO  \n"));
}

TEST_F(TestRun, NeverSavedCaseIsADiscrepancy)
{
    member("TESTCASE", "NEW", "INSERT INTO T VALUES(1);\n");
    KEY1_handle_t fh{};
    uint32_t reason = 0;
    ASSERT_EQ(0u, KEY1_OpenFile("RESULTS", 7, 1, &fh, &reason));
    KEY1_CloseFile(fh.token, fh.object, &reason);
    EXPECT_EQ(0u, artdl(nullptr));
    EXPECT_TRUE(has("Test Cases in \"NEW\": no saved results"));
    EXPECT_TRUE(has("* Total Test Cases with Discrepancies ... 1"));
}

TEST_F(TestRun, AsynchronousGroupRecordsNumberRowsFromTheNotification)
{
    three_rows();
    member("NEWCASE", "ASY", "$ASYNCH(YES);\nSELECT A, B FROM T;\n");
    EXPECT_EQ(0u, artdl("SAVE"));
    EXPECT_EQ((std::vector<std::string>{"0/0/0/0", "0/0/0/1", "0/0/0/2", "0/0/0/3", "0/0/0/4"}),
              record_keys("SAVE"));
    auto b = blocks("SAVE");
    ASSERT_EQ(1u, b.size());
    EXPECT_NE(std::string::npos, b[0].find("Wait for asynch notify ended: status = 0000"));
}

TEST_F(TestRun, BlockIsWrittenBeforeTheRecordThatDoesNotFit)
{
    std::vector<std::vector<std::string>> rows;
    for (int i = 0; i < 5; i++)
        rows.push_back({std::string(320, (char)('a' + i))});
    table("SELECT C FROM BIG", {{452, 320, "C"}}, rows);
    member("NEWCASE", "BIG", "SELECT C FROM BIG;\n");
    EXPECT_EQ(0u, artdl("SAVE"));
    auto b = blocks("SAVE");
    ASSERT_EQ(3u, b.size());
    for (const std::string &x : b) {
        auto *p = reinterpret_cast<const unsigned char *>(x.data());
        EXPECT_LE(x.size(), 1024u);
        EXPECT_EQ(x.size(), get16(p + 2));
    }
    // the description and rows of 344 bytes: {description, 1, 2}, {3, 4}, {5}
    EXPECT_EQ((std::vector<std::string>{"0/0/0/0", "0/0/0/1", "0/0/0/2", "0/0/0/3", "0/0/0/4", "0/0/0/5"}),
              record_keys("SAVE"));
}

TEST_F(TestRun, RowBeyondTheRecordStopsTheRowset)
{
    table("SELECT C FROM HUGE", {{452, 1200, "C"}}, {{std::string(1200, 'x')}, {std::string(10, 'y')}});
    member("NEWCASE", "HUGE", "SELECT C FROM HUGE;\n");
    EXPECT_EQ(0u, artdl("SAVE"));
    EXPECT_TRUE(has("The results buffer is too small ..."));
    EXPECT_TRUE(has("* Total QZ/DS Errors Encountered ....... 1"));
    EXPECT_EQ(1, std::count(fake::server().log.begin(), fake::server().log.end(), "fetch"));
}

TEST_F(TestRun, DeferredGroupRunsTwoInsertTriggersBeforeItsWait)
{
    three_rows();
    member("NEWCASE", "DEF", "$ASYNCH(DEFER, 2);\nSELECT A, B FROM T;\nINSERT INTO T VALUES(5);\n"
                             "INSERT INTO T VALUES(6);\nDELETE FROM T;\n");
    EXPECT_EQ(0u, artdl("SAVE"));
    auto &log = fake::server().log;
    auto open = std::find(log.begin(), log.end(), "open");
    auto ins5 = std::find(log.begin(), log.end(), "exec INSERT INTO T VALUES ( 5 )");
    auto ins6 = std::find(log.begin(), log.end(), "exec INSERT INTO T VALUES ( 6 )");
    auto fetch = std::find(log.begin(), log.end(), "fetch");
    auto del = std::find(log.begin(), log.end(), "exec DELETE FROM T");
    ASSERT_NE(log.end(), del);
    EXPECT_TRUE(open < ins5 && ins5 < ins6 && ins6 < fetch && fetch < del);
    // four test cases: the deferred SELECT (0), its triggers (1, 2), the DELETE (3)
    EXPECT_TRUE(has("* Total Test Case Results Saved ........ 4")) << cap.text;
    auto keys = record_keys("SAVE");
    EXPECT_EQ("3/0/0/0", keys.back());
    cap.text.clear();
    member("SQLLIB", "DEF2", "$ASYNCH(DEFER 2);\nSELECT A FROM T;\n");
    EXPECT_EQ(5u, artdl("DEF2"));   // a refused directive ends the pattern with its status
    EXPECT_TRUE(has("DEFER must be followed by ',' and an SQL count")) << cap.text;
}

TEST_F(TestRun, ThirdPathFailureEndsThePatternWith101)
{
    for (const char *s : {"SELECT A FROM T1", "SELECT A FROM T2", "SELECT A FROM T3"})
        fake::server().plan_fail[s] = 157;
    KEY1_handle_t fh{};
    uint32_t reason = 0;
    ASSERT_EQ(0u, KEY1_OpenFile("RESULTS", 7, 1, &fh, &reason));
    KEY1_CloseFile(fh.token, fh.object, &reason);
    both("PATH", "SELECT A FROM T0;\nSELECT A FROM T1;\nSELECT A FROM T2;\nSELECT A FROM T3;\nSELECT A FROM T4;\n");
    EXPECT_EQ(101u, artdl("VERIFY"));
    auto &log = fake::server().log;
    EXPECT_EQ(log.end(), std::find(log.begin(), log.end(), "plan SELECT A FROM T4"));
    EXPECT_FALSE(has("* Total Test"));   // the pattern did not end: no totals
}

TEST_F(TestRun, SuppressYesNeitherRecordsNorCounts)
{
    three_rows();
    member("NEWCASE", "SUPY", "$SUPPRESS(YES);\nSELECT A, B FROM T;\nINSERT INTO T VALUES(1);\n");
    EXPECT_EQ(0u, artdl("SAVE"));
    EXPECT_EQ((std::vector<std::string>{"0/0/0/0"}), record_keys("SAVE"));   // only the INSERT
    EXPECT_TRUE(has("* Total Test Case Results Saved ........ 1"));
}

TEST_F(TestRun, WaitLimitServesOneWait)
{
    fake::server().notify = fake::POST_NOTHING;
    member("SQLLIB", "WL", "$WAITLIMIT(1);\n$ASYNCH(YES);\nSELECT A FROM T;\n");
    EXPECT_EQ(0u, artdl("WL"));
    EXPECT_TRUE(has("JMBART wait limit for asynch notify set at ")) << cap.text;
    EXPECT_TRUE(has("Asynch notify timed out ..."));
    auto b = blocks("SAVE");
    ASSERT_EQ(1u, b.size());
    EXPECT_NE(std::string::npos, b[0].find("Wait for asynch notify ended: status = 1013"));
    EXPECT_TRUE(has("* Total QZ/DS Errors Encountered ....... 0"));
}

TEST_F(TestRun, ArtdlModes)
{
    member("SQLLIB", "Verify", "INSERT INTO T VALUES(1);\n");
    member("NEWCASE", "N", "INSERT INTO T VALUES(2);\n");
    EXPECT_EQ(0u, artdl("Verify"));   // not a mode: a member, saved into SAVE
    EXPECT_TRUE(has("Testcase \"Verify(1)\" results written to the SAVE file"));
    EXPECT_EQ(0u, artdl("save"));
    EXPECT_EQ(2u, blocks("SAVE").size());
    EXPECT_TRUE(blocks("RESULTS").empty());
    EXPECT_EQ(0u, artdl("merge"));
    EXPECT_EQ(1u, blocks("RESULTS").size());
    member("TESTCASE", "N", "INSERT INTO T VALUES(2);\n");
    EXPECT_EQ(0u, artdl(""));   // no text: verify
    EXPECT_TRUE(has("* Total Test Cases that Matched ......... 1"));
}

TEST_F(TestRun, ResultsAsTextRebuildAFileThatVerifiesTheSame)
{
    three_rows();
    both("CASE1", "SELECT A, B FROM T;\nINSERT INTO T VALUES(4, 'four');\n");
    ASSERT_EQ(0u, artdl("MERGE"));
    KEY1_handle_t fh{};
    uint32_t reason = 0;
    ASSERT_EQ(0u, KEY1_OpenFile("RESULTS", 7, 0, &fh, &reason));
    char *buf = nullptr;
    size_t size = 0;
    FILE *text = open_memstream(&buf, &size);
    ASSERT_EQ(0u, ExportResults(fh, text));
    fclose(text);
    std::string exported(buf, size);
    free(buf);
    KEY1_CloseFile(fh.token, fh.object, &reason);
    EXPECT_NE(std::string::npos, exported.find("# result set: A(496,4) B(452,4)\n"));
    EXPECT_NE(std::string::npos, exported.find("# 2           two\nREC \"CASE1     \" 0 0 0 2 "
                                               "\"\\x00\\x00\\x04\\x00\\x02\\x00\\x00\\x00\\x00\\x00\\x04\\x00two \"\n"))
        << exported;
    EXPECT_NE(std::string::npos, exported.find("REC \"CASE1     \" 1 0 0 0 \"Success\"\n"));

    auto import = [&](const std::string &t) {
        std::remove((data + "/RESULTS.db").c_str());
        KEY1_handle_t f{};
        EXPECT_EQ(0u, KEY1_OpenFile("RESULTS", 7, 1, &f, &reason));
        FILE *in = fmemopen(const_cast<char *>(t.data()), t.size(), "r");
        uint32_t line = 0;
        EXPECT_EQ(0u, ImportResults(in, f, &line)) << line;
        fclose(in);
        KEY1_CloseFile(f.token, f.object, &reason);
    };
    import(exported);
    EXPECT_EQ(0u, artdl("VERIFY"));
    int passed = 0, failed = 0;
    ASSERT_TRUE(VerificationSummary(cap.text, &passed, &failed));
    EXPECT_EQ(2, passed);
    EXPECT_EQ(0, failed);
    std::string changed = exported;
    changed.replace(changed.find("two \"\n"), 4, "TWO ");
    import(changed);
    EXPECT_EQ(0u, artdl("VERIFY"));
    ASSERT_TRUE(VerificationSummary(cap.text, &passed, &failed));
    EXPECT_EQ(1, passed);
    EXPECT_EQ(1, failed);
    EXPECT_FALSE(VerificationSummary("no totals", &passed, &failed));
    FILE *bad = fmemopen(const_cast<char *>("REC \"short\" 0 0 0 0 \"x\"\n"), 27, "r");
    uint32_t line = 0;
    EXPECT_EQ(1u, ImportResults(bad, fh, &line));
    EXPECT_EQ(1u, line);
    fclose(bad);
}

// --- the programs ---

struct Programs : TestRun {
    static inline int paths = 0;
    static inline bool servers = true;
    ProgramServices sv{};
    void SetUp() override
    {
        TestRun::SetUp();
        paths = 0;
        servers = true;
        sv.query_server = [](char *id, uint32_t size) -> uint32_t {
            if (!servers)
                return 5;
            snprintf(id, size, "HUB_X");
            return 0;
        };
        sv.create_path = [](const char *, Handle *p) -> uint32_t {
            paths++;
            *p = Handle{1, &paths};
            return 0;
        };
        sv.ops = &ops;
        sv.out = cap.output();
        SetProgramServices(&sv);
    }
    void TearDown() override
    {
        SetProgramServices(nullptr);
        TestRun::TearDown();
    }
    // the fake's operations, with a path drop that is counted
    static uint32_t drop(Handle h)
    {
        if (h.object == &paths) {
            paths--;
            return 0;
        }
        return fake::ops()->drop(h);
    }
    Sql1Ops ops = [] {
        Sql1Ops o = *fake::ops();
        o.drop = drop;
        return o;
    }();
    uint32_t voveda(const char *text)
    {
        cap.text.clear();
        if (!text)
            return Voveda(nullptr);
        ProgramParm p{const_cast<char *>(text), (uint32_t)strlen(text), (uint32_t)strlen(text)};
        return Voveda(&p);
    }
};

TEST_F(Programs, VovedaRunsTwoSelectsOverOnePath)
{
    member("SQLLIB", "TWO", "SELECT A FROM T;\nSELECT B FROM T;\n");
    EXPECT_EQ(0u, voveda("TWO"));
    EXPECT_TRUE(has("  Local Path is .... QZ/DS:{SERVER=HUB_X USERID=DSTSLC} \n"));
    EXPECT_TRUE(has("Total SQLs      Processed: 2"));
    EXPECT_EQ(0, paths);   // created once, dropped at the end
}

TEST_F(Programs, VovedaCases)
{
    servers = false;
    EXPECT_EQ(0u, voveda(""));
    EXPECT_TRUE(has("  VDS1_QueryServers failed, status 5  Local Server ID defaults to SRVR01.\n"));
    EXPECT_TRUE(has("  Local Path is .... QZ/DS:{SERVER=SRVR01 USERID=DSTSLC} \n"));
    EXPECT_FALSE(has("Total"));   // an empty text runs nothing
    EXPECT_EQ(107u, voveda("/SHUTDOWN"));
    EXPECT_EQ(0, paths);
    EXPECT_EQ(0u, voveda(nullptr));   // no parameter block: no path
    EXPECT_EQ(0, paths);
}

TEST(ScriptCommands, EmptyCommandIsNotAShutdown)
{
    EXPECT_EQ(0u, ExecuteScriptCommand("", 0));
    EXPECT_EQ(101u, ExecuteScriptCommand("SHUT", 4));
    EXPECT_EQ(101u, ExecuteScriptCommand("SHUTDOWN", 8));
    EXPECT_NE(101u, ExecuteScriptCommand("SHUTDOWNX", 9));
    EXPECT_EQ(107u, ExecuteCommand("SHUTDOWN", 8));
}

} // namespace
