// The script reader and tokenizer: tokens and their kinds, comments, the
// 72 usable columns, member patterns and the line limit of a group.
#include "script_fixture.h"
#include "script_int.h"

using namespace jmbscr;

namespace {

struct ReaderFixture : ScriptFixture {
    RunContext ctx;
    TokenStream *ts = nullptr;

    // Opens SQLLIB/T holding the text and returns its tokens (kind:text).
    std::vector<std::string> tokens(const std::string &text, int run_mode = 0)
    {
        member("SQLLIB", "T", text);
        ctx.noprint = true;
        ctx.run_mode = run_mode;
        ctx.out = cap.output();
        EXPECT_EQ(0u, OpenTokenStream("SQLLIB  ", &ts));
        ts->ctx = &ctx;
        EXPECT_EQ(0u, ProcessNextMember(ts));
        std::vector<std::string> out;
        while (GetToken(ts, &ctx) == 0)
            out.push_back(std::to_string(ts->token_kind) + ":" + ts->token);
        EXPECT_STREQ("EOF", ts->token);
        CloseTokenStream(ts);
        return out;
    }
};

TEST_F(ReaderFixture, TokensAndKinds)
{
    struct Case {
        const char *text;
        std::vector<std::string> want;
    } cases[] = {
        {"SELECT A,B FROM T;", {"1:SELECT", "1:A", "5:,", "1:B", "1:FROM", "1:T", "5:;"}},
        {"'it''s' \"x\"\"y\"", {"0:'it's'", "0:\"x\"y\""}},
        {"N'abc' xN'd'", {"0:N'abc'", "1:x", "0:N'd'"}},
        {"12 -3 + 0x1F 0xZ 1.5 1.2.3 ?", {"2:12", "2:-3", "1:+", "3:0x1F", "1:0xZ", "4:1.5", "1:1.2.3", "6:?"}},
        {"a/* one\n two */b /*x*/ c", {"1:a", "1:b", "1:c"}},
        {"'a (b), c;'", {"0:'a (b), c;'"}},
        {"abc'def'", {"1:abc", "0:'def'"}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(c.want, tokens(c.text));
    }
}

TEST_F(ReaderFixture, TestRunnerHasNoNationalStrings)
{
    EXPECT_EQ((std::vector<std::string>{"1:N", "0:'abc'"}), tokens("N'abc'", 4));
}

TEST_F(ReaderFixture, Column72EndsTheLineAndATokenRunsOn)
{
    std::string first(71, ' ');
    first += "AB" + std::string(8, 'Z');   // columns 72.. are ignored: "A" stands in column 72
    std::string quoted(66, ' ');
    quoted += "'abcde";                    // a string reaching column 72 continues on the next line
    EXPECT_EQ((std::vector<std::string>{"1:AC", "0:'abcdef gh'"}), tokens(first + "\nC\n" + quoted + "\nf gh'\n"));
}

TEST_F(ReaderFixture, MemberPatterns)
{
    struct Case {
        const char *name, *pattern;
        int match;
    } cases[] = {
        {"ABC", "AB", 1},  {"XAB", "AB", 0},   {"ABC", "AB*", 1}, {"ABC", "A?C", 1}, {"AB", "AB?", 0},
        {"ABXC", "A*C", 1}, {"ABXD", "A*C", 0}, {"ACXC", "A*XC", 1}, {"", "", 1},     {"AB", "*", 1},
    };
    for (const Case &c : cases)
        EXPECT_EQ(c.match, MatchMemberName(c.name, c.pattern)) << c.name << " / " << c.pattern;
}

TEST_F(ScriptFixture, PlainPatternRunsTheFirstMatchingMemberStarPatternRunsAll)
{
    member("SQLLIB", "ABONE", "SELECT 1 FROM T1;\n");
    member("SQLLIB", "abtwo", "SELECT 2 FROM T2;\n");
    member("SQLLIB", "XAB", "SELECT 3 FROM T3;\n");
    EXPECT_EQ(0u, run("AB"));
    EXPECT_EQ(1u, count("Member Name:  ")) << cap.text;
    EXPECT_TRUE(has("Member Name:  ABONE"));
    cap.text.clear();
    EXPECT_EQ(0u, run("AB*"));
    EXPECT_TRUE(has("Member Name:  ABONE"));
    EXPECT_TRUE(has("Member Name:  abtwo"));   // compared in upper case
    EXPECT_FALSE(has("XAB"));
    EXPECT_TRUE(has("Total Members   Processed: 2"));
}

TEST_F(ScriptFixture, GroupOfMoreThan250LinesStopsTheMember)
{
    std::string text = "SELECT A\n";
    for (int i = 0; i < 250; i++)
        text += "  , A\n";
    member("SQLLIB", "LONG", text + "FROM T;\n");
    EXPECT_EQ(0u, run("LONG"));
    EXPECT_TRUE(has("SQL file (segment) exceeds the 250-line maximum"));
    EXPECT_TRUE(has("Total Errors  Encountered: 1"));
}

TEST_F(ScriptFixture, TooLongTokenIsAnErrorNotACrash)
{
    // a string constant runs on over full lines of 72 columns
    std::string text = "SELECT '";
    for (int i = 0; i < 60; i++)
        text += std::string(72, 'x') + "\n";
    member("SQLLIB", "TOK", text + "' FROM T;\n");
    EXPECT_EQ(0u, run("TOK"));
    EXPECT_TRUE(has("Token too long: maximum length = 4002"));
    EXPECT_TRUE(has("Total SQLs      Processed: 0"));
    EXPECT_TRUE(has("Total Errors  Encountered: 1"));
}

TEST_F(ScriptFixture, LibraryAndMemberNamesStayInsideTheDataDirectory)
{
    EXPECT_EQ(0, jwyqp_plain_name("../etc", 6));
    EXPECT_EQ(0, jwyqp_plain_name("a/b", 3));
    EXPECT_EQ(0, jwyqp_plain_name("", 0));
    EXPECT_EQ(1, jwyqp_plain_name("SQLLIB  ", 8));
    JWYQP_handle_t lib = nullptr;
    EXPECT_EQ((uint32_t)JWYQP_BadName, jwyqpopd("..", 82, &lib));
    member("SQLLIB", "M", "x\n");
    std::ofstream(data + "/outside") << "secret\n";
    ASSERT_EQ(0, symlink((data + "/outside").c_str(), (data + "/SQLLIB/N").c_str()));   // not a member
    ASSERT_EQ(0u, jwyqpopd("SQLLIB  ", 82, &lib));
    JWYQP_handle_t e = nullptr, m = nullptr;
    ASSERT_EQ(0u, jwyqprdd(lib, &e));
    ASSERT_EQ(0u, jwyqpopf(e, &m));
    char line[256];
    JWYQP_buffer_t b{line, 255, 0};
    ASSERT_EQ(0u, jwyqprdf(m, &b));
    EXPECT_EQ(72u, b.length);   // blank-padded
    EXPECT_EQ(5u, jwyqprdf(m, &b));
    EXPECT_EQ(0u, jwyqpclf(m));
    EXPECT_EQ(5u, jwyqprdd(lib, &e));
    EXPECT_EQ(0u, jwyqpcld(lib));
}

} // namespace
