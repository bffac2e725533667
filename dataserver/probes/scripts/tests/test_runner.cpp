// The SQL script runner over the SQL1 test double: directives, statement
// groups, parameter sets, samples, asynchronous waits, printing and totals.
#include <cstring>

#include "script_fixture.h"
#include "script_int.h"

using namespace jmbscr;
using fake::Column;

namespace {

struct ScriptRun : ScriptFixture {
    void table(const std::string &stmt, std::vector<Column> cols, std::vector<std::vector<std::string>> rows)
    {
        fake::server().tables[stmt] = fake::Table{std::move(cols), std::move(rows)};
    }
    std::string errors_line(int n) { return "Total Errors  Encountered: " + std::to_string(n); }
};

TEST_F(ScriptRun, MemberOfThreeStatementsPrintsRowsAndTotals)
{
    table("SELECT DAY , MONTH FROM LOCALTIME", {{496, 4, "DAY"}, {452, 6, "MONTH"}},
          {{fake::bytes_le32(18), "DEC   "}});
    member("SQLLIB", "THREE", "SELECT DAY, MONTH\n  FROM LOCALTIME;\nINSERT INTO T VALUES(1);\n/* done */ DELETE FROM T;\n");
    EXPECT_EQ(0u, run("THREE"));
    EXPECT_TRUE(has("Library Name: SQLLIB \n"));
    EXPECT_TRUE(has("Member Name:  THREE \n"));
    EXPECT_TRUE(has("SELECT DAY, MONTH"));
    EXPECT_TRUE(has("18          DEC      \n")) << cap.text;
    EXPECT_TRUE(has("Row Count: 1 \n"));
    EXPECT_TRUE(has("Total Libraries Processed: 1\nTotal Members   Processed: 1\nTotal SQLs      Processed: 3\n"
                    "Total Errors  Encountered: 0\n  \n"));
    auto &log = fake::server().log;
    EXPECT_NE(log.end(), std::find(log.begin(), log.end(), "plan INSERT INTO T VALUES ( 1 )"));
}

TEST_F(ScriptRun, StringConstantsReachTheServerAsWritten)
{
    member("SQLLIB", "QUOTE", "INSERT INTO T VALUES('it''s', N'x');\n");
    EXPECT_EQ(0u, run("QUOTE"));
    auto &log = fake::server().log;
    EXPECT_NE(log.end(), std::find(log.begin(), log.end(), "plan INSERT INTO T VALUES ( 'it''s' , N'x' )"));
}

TEST_F(ScriptRun, MissingSemicolonAndFewerStatementsThanPlans)
{
    member("SQLLIB", "NOSEMI", "SELECT A FROM T\n");
    EXPECT_EQ(0u, run("NOSEMI"));
    EXPECT_TRUE(has("';' is missing at the end of the SQL statement"));
    EXPECT_TRUE(has(errors_line(1)));
    cap.text.clear();
    member("SQLLIB", "FEWER", "$PLANS(3);\nSELECT A FROM T;\nSELECT B FROM U;\n");
    EXPECT_EQ(0u, run("FEWER"));
    EXPECT_TRUE(has("Fewer SQL statements were supplied than expected"));
    EXPECT_TRUE(has("PLAN 1 SQL:\n") && has("PLAN 2 SQL:\n"));
    EXPECT_EQ("request 2", fake::server().log[2]);
}

TEST_F(ScriptRun, Directives)
{
    struct Case {
        const char *text;
        const char *message;   // expected in the output ("" none)
        int errors;
    } cases[] = {
        {"$PLANS(16);", "", 0},
        {"$PLANS(17);", "PLANS value exceeds maximum plans/request limit of 16", 1},
        {"$PLANS(0);", "PLANS value must be a positive integer", 1},
        {"$PLANS(-1);", "PLANS value must be a positive integer", 1},
        {"$PLANS(2;", "')' is missing at the end of the PLANS statement", 1},
        {"$BOUNDARY(1); $OFFSET(2); $SUPPRESS(0);\n$CODEPAGE(37); $LANGUAGEID(FRENCH);\n$BOUNDARY(2);",
         "Attribute Count exceeded. Processing Boundary.", 1},
        {"$CODEPAGE(utf_8);", "CODEPAGE Value not recognized. Must be an integer or recognize NLS name.", 1},
        {"$CODEPAGE(0);", "CODEPAGE Value not recognized.", 1},
        {"$NOPRINT();", "')' is missing at the end of the NOPRINT statement", 1},
        {"$NOPRINT YES;", "'(' is missing in the NOPRINT statement", 1},
        {"$PARM();", "PARM/PARMS value must be a constant: integer, string or hex \n \n"
                     "The PARM/PARMS statement ends incorrectly or prematurely", 1},
        {"$PARM(1 2);", "No terminating ')' in PARM/PARMS parameter list", 1},
        {"$PARMS(X);", "PARM/PARMS value must be a constant: integer, string or hex", 1},
        {"$SETUP(ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456);", "Persistent request ID must be <= 32 characters MAC1_i32_t", 1},
        {"$SETUP('ABCDEFGHIJKLMNOPQRSTUVWXYZ01234');", "Persistent request ID must be <= 32 characters", 1},
        {"$SETUP(ABCDEFGHIJKLMNOPQRSTUVWXYZ012345);", "", 0},
        {"$TEARDOWN(NOSUCH);", "There are no (more) persistent requests to destroy", 1},
        {"$REPEAT(x);", "REPEAT number must be an integer", 1},
        {"$REPEAT(70000);", "REPEAT number must be an integer", 1},
        {"$INTERVAL 5;", "'(' is missing in the INTERVAL statement", 1},
        {"$ASYNCH(1);", "ASYNCH parameter must be YES or NO", 1},
        {"$SINGLECOL(YES)", "", 0},   // cut off by the end of the member: the reader's status, no message
        {"$PAUSE;", "'(' is missing in the PAUSE statement.", 1},
        {"$PAUSE(x);", "PAUSE value must be an integer (milliseconds).", 1},
        {"$PAUSE(1);", "Execution delayed for 1 milliseconds by PAUSE statement.", 0},
    };
    int i = 0;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.text);
        std::string name = "D" + std::to_string(i++);
        member("SQLLIB", name, std::string(c.text) + "\n");
        cap.text.clear();
        run(name);
        if (*c.message)
            EXPECT_TRUE(has(c.message)) << cap.text;
        EXPECT_TRUE(has(errors_line(c.errors + (strcmp(c.text, "$SINGLECOL(YES)") == 0)))) << cap.text;
    }
}

TEST_F(ScriptRun, AttributesReachTheRequest)
{
    member("SQLLIB", "ATTR", "$CODEPAGE(UTF_8); $SUPPRESS(0); $LANGUAGEID(ENGLISH_US); $INTERVAL(30);\n"
                             "SELECT A FROM T;\nSELECT B FROM T;\n");
    EXPECT_EQ(0u, run("ATTR"));
    auto &a = fake::server().attrs;
    ASSERT_EQ(2u, a.size());
    ASSERT_EQ(3u, a[0].count);
    EXPECT_EQ(9u, a[0].attr[0].kind);
    EXPECT_EQ(1208, a[0].attr[0].value);
    EXPECT_EQ(8u, a[0].attr[1].kind);
    EXPECT_EQ(0, a[0].attr[1].value);
    EXPECT_EQ(55050241, a[0].attr[2].value);
    EXPECT_EQ(30, fake::server().intervals[0]);
    EXPECT_EQ(0u, a[1].count);   // the next group starts afresh
    EXPECT_EQ(0, fake::server().intervals[1]);
}

TEST_F(ScriptRun, NoprintVariants)
{
    struct Case {
        const char *directive;
        bool echoed;
    } cases[] = {{"$NOPRINT;", false}, {"$NOPRINT(YES);", false}, {"$NOPRINT(NO);", true}, {"$NOPRINT(1);", false}};
    int i = 0;
    for (const Case &c : cases) {
        std::string name = "N" + std::to_string(i++);
        member("SQLLIB", name, std::string(c.directive) + "\nSELECT A FROM QQQ;\n");
        cap.text.clear();
        run(name);
        EXPECT_EQ(c.echoed, has("SELECT A FROM QQQ;")) << c.directive;
        EXPECT_TRUE(has("Total SQLs      Processed: 1"));   // the totals always print
    }
}

TEST_F(ScriptRun, SetupKeepsTheRequestUntilTeardown)
{
    member("SQLLIB", "PERS", "$SETUP(A);\nSELECT A FROM T;\n$TEARDOWN(B);\n");
    EXPECT_EQ(1u, run("PERS"));   // the failed teardown ends the pattern
    EXPECT_TRUE(has("Only request setup processing performed for this SQL"));
    EXPECT_TRUE(has("There is no persistent request with the ID B"));
    EXPECT_EQ(0, std::count(fake::server().log.begin(), fake::server().log.end(), "open"));
    cap.text.clear();
    fake::reset();
    member("SQLLIB", "PERS2", "$SETUP('A');\nSELECT A FROM T;\n$TEARDOWN('A');\nSELECT B FROM T;\n");
    EXPECT_EQ(0u, run("PERS2"));
    EXPECT_TRUE(has(errors_line(0)));
    auto &log = fake::server().log;
    // the kept request and its plan are dropped at the teardown, before the next group
    auto at = std::find(log.begin(), log.end(), "plan SELECT B FROM T");
    EXPECT_EQ(2, std::count(log.begin(), at, "drop"));
}

TEST_F(ScriptRun, ParameterConversion)
{
    struct Case {
        const char *value;
        int type, mlen;
        uint32_t status;
        std::string bytes;
    } cases[] = {
        {"4294967295", 6, 4, 0, std::string("\xFF\xFF\xFF\xFF", 4)},
        {"4294967295", 496, 4, 1, ""},
        {"4294967296", 6, 4, 1, ""},
        {"+4294967295", 6, 4, 1, ""},
        {"2147483647", 496, 4, 0, fake::bytes_le32(2147483647)},
        {"-2147483648", 496, 4, 0, fake::bytes_le32(INT32_MIN)},
        {"0x1234", 496, 4, 0, fake::bytes_le32(0x1234)},
        {"0x7", 500, 2, 0, fake::bytes_le16(7)},
        {"0x123456", 500, 2, 10, std::string("\x12\x34", 2)},
        {"70000", 500, 2, 1, ""},
        {"65535", 2, 2, 0, std::string("\xFF\xFF", 2)},
        {"-1", 2, 2, 1, ""},
        {"255", 3, 1, 0, std::string("\xFF", 1)},
        {"1", 1004, 4, 0, std::string("\0\0\0\1", 4)},
        {"2", 1004, 4, 1, ""},
        {"0x414", 452, 4, 0, std::string("\x41\x40  ", 4)},
        {"12", 452, 4, 1, ""},
    };
    for (const Case &c : cases) {
        unsigned char out[8];
        uint32_t st = ConvertParameterValue(c.value, out, c.type, c.mlen);
        EXPECT_EQ(c.status, st) << c.value << " type " << c.type;
        if (!c.bytes.empty())
            EXPECT_EQ(c.bytes, std::string((const char *)out, c.bytes.size())) << c.value << " type " << c.type;
    }
}

TEST_F(ScriptRun, RepeatWithTwoParameterSetsReusesTheFirst)
{
    fake::server().inputs = {{496, 4, "B"}};
    member("SQLLIB", "REP", "$REPEAT(3);\n$PARM(1);\n$PARM(2);\nSELECT A FROM T WHERE B = ?;\n");
    EXPECT_EQ(0u, run("REP"));
    auto &in = fake::server().opened_inputs;
    ASSERT_EQ(3u, in.size());
    EXPECT_EQ(fake::bytes_le32(1), in[0][0]);
    EXPECT_EQ(fake::bytes_le32(2), in[1][0]);
    EXPECT_EQ(fake::bytes_le32(1), in[2][0]);
    EXPECT_EQ(1u, count("Parameter set(s) are being reused ... "));
    EXPECT_TRUE(has("SAMPLE 3:"));
    EXPECT_TRUE(has("SAMPLE 3 Row Count: 0"));
}

TEST_F(ScriptRun, ParameterSetsShorterThanTheMarkers)
{
    fake::server().inputs = {{496, 4, "A"}, {452, 3, "B"}, {497, 4, "C"}};
    member("SQLLIB", "SHORT", "$PARM(5, 'xyz');\nINSERT INTO T VALUES(?, ?, ?);\n");
    EXPECT_EQ(0u, run("SHORT"));
    ASSERT_EQ(1u, fake::server().opened_inputs.size());
    EXPECT_EQ((std::vector<std::string>{fake::bytes_le32(5), "xyz", "<null>"}), fake::server().opened_inputs[0]);
    cap.text.clear();
    fake::reset();
    fake::server().inputs = {{496, 4, "A"}, {452, 3, "B"}, {496, 4, "C"}};
    member("SQLLIB", "SHORT2", "$PARM(5, 'xyz');\nINSERT INTO T VALUES(?, ?, ?);\n");
    EXPECT_EQ(0u, run("SHORT2"));
    EXPECT_TRUE(has("Suppled $PARMS values fewer than parm markers"));
    EXPECT_TRUE(fake::server().opened_inputs.empty());   // the sample is skipped
    EXPECT_TRUE(has(errors_line(1)));
    cap.text.clear();
    fake::reset();
    fake::server().inputs = {{496, 4, "A"}};
    member("SQLLIB", "WRONG", "$PARM(4294967295);\nSELECT A FROM T WHERE A = ?;\n");
    EXPECT_EQ(0u, run("WRONG"));
    EXPECT_TRUE(has("Parameter value \"4294967295\" is wrong for target data type 496"));
}

TEST_F(ScriptRun, AsynchronousGroupWaitsForTheExit)
{
    table("SELECT A FROM T", {{496, 4, "A"}}, {{fake::bytes_le32(7)}});
    member("SQLLIB", "ASY", "$ASYNCH(YES);\nSELECT A FROM T;\n");
    EXPECT_EQ(0u, run("ASY"));
    EXPECT_TRUE(has("JMBQURM NOTIFYEXIT set at "));
    EXPECT_TRUE(has("Sample-ready exit execution complete"));
    EXPECT_TRUE(has("7             \n"));
    EXPECT_TRUE(has(errors_line(0)));
}

TEST_F(ScriptRun, SuppressTimeoutEndsTheWait)
{
    fake::server().notify = fake::POST_NOTHING;
    member("SQLLIB", "SUP", "$ASYNCH(YES);\n$SUPPRESS(5);\nSELECT A FROM T;\n");
    EXPECT_EQ(0u, run("SUP"));
    EXPECT_TRUE(has("JMBQURM Suppress Timeout set at "));
    EXPECT_TRUE(has("errno: 110"));
    EXPECT_TRUE(has("Asynch. notify Time Out"));
    EXPECT_EQ(0, std::count(fake::server().log.begin(), fake::server().log.end(), "fetch"));
}

TEST_F(ScriptRun, CancelledRequestWithoutLimitEndsAtTheDefaultWaitLimit)
{
    BSS1_SetEnv("JMB_SCRIPT_WAITLIMIT", -1, "1", -1);
    fake::server().notify = fake::POST_CANCEL_ONLY;
    member("SQLLIB", "CAN", "$ASYNCH(YES);\nSELECT A FROM T;\n");
    EXPECT_EQ(0u, run("CAN"));
    EXPECT_TRUE(has("Sample-ready exit cancellation complete"));
    EXPECT_TRUE(has("Asynch notify timed out ..."));
    EXPECT_TRUE(has(errors_line(1)));
}

TEST_F(ScriptRun, PathFailureStopsTheSamples)
{
    fake::server().open_status = {150, 0, 0};
    member("SQLLIB", "PF", "$REPEAT(3);\nSELECT A FROM T;\n");
    EXPECT_EQ(0u, run("PF"));
    EXPECT_EQ(1, std::count(fake::server().log.begin(), fake::server().log.end(), "open"));
    EXPECT_TRUE(has("SQL1_OpenRequest status = 150"));
}

TEST_F(ScriptRun, FailedPlanEndsThePatternAndItsPlansAreDropped)
{
    fake::server().plan_fail["SELECT B FROM T"] = 33;
    member("SQLLIB", "BAD", "$PLANS(2);\nSELECT A FROM T;\nSELECT B FROM T;\nSELECT C FROM T;\n");
    EXPECT_EQ(33u, run("BAD"));
    EXPECT_TRUE(has("SQL1_CreateAccessPlan status = 33"));
    EXPECT_TRUE(has("Total SQLs      Processed: 2"));
    EXPECT_FALSE(has("SELECT C FROM T;"));
    // the teardown checks that the first plan was dropped
}

TEST_F(ScriptRun, CommandsOfMemberNameLines)
{
    static std::string seen;
    auto hook = [](const char *t, uint32_t n) -> uint32_t {
        seen.assign(t, n);
        return 107;
    };
    EXPECT_EQ(107u, run("/display appls", 0, hook));
    EXPECT_EQ("DISPLAY APPLS", seen);
    EXPECT_EQ(107u, run("/x", 1));       // no hook: refused
    EXPECT_EQ(1u, run("/x", 4));         // the test runner runs no command
    EXPECT_EQ(0u, run(""));              // an empty name runs nothing
    EXPECT_TRUE(cap.text.empty());
}

TEST_F(ScriptRun, PromptedNamesEndAtEnd)
{
    member("SQLLIB", "P1", "SELECT A FROM T;\n");
    FILE *in = tmpfile();
    fputs("\n   \nP1\nend\nP1\n", in);
    rewind(in);
    RunSetup s;
    s.ops = fake::ops();
    s.input_mode = 0;
    s.input = in;
    s.out = cap.output();
    EXPECT_EQ(0u, RunScriptLibrary(s));
    fclose(in);
    EXPECT_EQ(4u, count("Enter SQL member name (or \"end\" to quit) ... "));
    EXPECT_EQ(1u, count("Total SQLs      Processed: 1"));
}

// --- printing ---

struct PrintCase {
    int16_t type, len, mlen;
    std::string data;
    int singlecol;
    std::string want;
};

std::string printed(const PrintCase &c, bool test_runner = false)
{
    RunContext ctx;
    fake::Capture cap;
    ctx.out = cap.output();
    ctx.singlecol = c.singlecol;
    ctx.run_mode = test_runner ? 4 : 0;
    sqlvar v{};
    v.sqltype = c.type;
    v.sqllen = c.len;
    v.sqlmlen = c.mlen;
    std::string d = c.data;
    v.sqldata = c.data == "<nodata>" ? (void *)(uintptr_t)0xFBFBFBFBu : d.data();
    PrintColumnValue(&v, &ctx);
    flush_line(&ctx);
    return cap.text;
}

TEST(ScriptPrint, ColumnValues)
{
    std::string b37;
    for (int i = 0; i < 37; i++)
        b37 += (char)i;
    PrintCase cases[] = {
        {452, 10, 10, "abc       ", 1, "abc        \n"},
        {448, 3, 12, "abc", 1, "abc        \n"},                                 // width 10 whatever the data
        {448, 3, 40, "abc", 1, "abc \n"},                                        // width of the data
        {448, 2, 12, "<nodata>", 1, "           \n"},
        {496, 4, 4, fake::bytes_le32(-5), 1, "-5          \n"},
        {500, 2, 2, fake::bytes_le16(300), 1, "300    \n"},
        {2, 2, 2, fake::bytes_le16(-1), 1, "65535 \n"},
        {496, 4, 4, "<nodata>", 1, "0           \n"},
        {1008, 37, 37, b37, 1,
         "0x03020100 07060504 0b0a0908 0f0e0d0c 13121110 17161514 1b1a1918 1f1e1d1c \n  23222120 24 \n"},
        {1008, 3, 3, "\x01\x02\x03", -1, "0x020103 \n"},
        {1008, 0, 8, "", 1, ""},
        {452, 2, 2, "ab", -1, "ab \n"},
    };
    for (const PrintCase &c : cases) {
        std::string got = printed(c);
        EXPECT_EQ(c.want, got) << "type " << c.type;
    }
    // the test runner dumps the types from 1008 on
    EXPECT_EQ("0x6261 \n", printed({1018, 2, 10, "ab", 1, ""}, true));
}

TEST(ScriptPrint, SinglecolPutsEveryValueOnItsOwnLine)
{
    PrintCase c{496, 4, 4, fake::bytes_le32(1), -1, ""};
    EXPECT_EQ("1           \n", printed(c));
}

} // namespace
