// Tests of the console command sets: set selection by prefix, subcommands
// and parenthesised groups, the usage text, "?" and fetching output in
// pieces from a session.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "bss1.h"
#include "crf1.h"
#include "lex1.h"
#include "testenv.h"

namespace {

// Executes one line and fetches all of its output, in odd-sized pieces.
std::string run(uint32_t session, const char *line, uint32_t *status = nullptr)
{
    return testenv::console_line(session, line, status, 333);
}

// What the test handlers saw: subcommand name and the remaining arguments.
std::vector<std::string> calls;

std::string rest(LEX1_list_t *args)
{
    std::string s;
    for (LEX1_element_t *e = args ? args->first : nullptr; e; e = e->next)
        s += (s.empty() ? "" : " ") + std::string(e->text ? e->text : "()", e->text ? e->length : 2);
    return s;
}

uint32_t record(LEX1_list_t *args, BSS1_format_t *out, CRF1_call_t *call)
{
    const char *name = static_cast<const char *>(call->sub_user);
    calls.push_back(std::string(name) + ":" + rest(args));
    BSS1_PrintFormat(out, "ran %s\n", name);
    return name[0] == 'c' ? 42 : 0;
}

uint32_t whole_set(LEX1_list_t *args, BSS1_format_t *out, CRF1_call_t *call)
{
    calls.push_back(std::string(static_cast<const char *>(call->set_user)) + ":" + rest(args));
    BSS1_PrintFormat(out, "set %s\n", static_cast<const char *>(call->set_user));
    return 0;
}

// A subcommand set "tst" with a, b (no description) and c, registered in that order.
uint32_t make_tst()
{
    uint32_t set = 0;
    EXPECT_EQ(CRF1_Register(&set, nullptr, nullptr, "tst", 0, "Test set", 0), 0u);
    EXPECT_EQ(CRF1_Subcommand(set, record, (void *)"a", "a", 0, "first one", 0), 0u);
    EXPECT_EQ(CRF1_Subcommand(set, record, (void *)"b", "b", 0, nullptr, 0), 0u);
    EXPECT_EQ(CRF1_Subcommand(set, record, (void *)"c", "c", 0, "third one", 0), 0u);
    return set;
}

uint32_t new_session()
{
    uint32_t s = 0;
    EXPECT_EQ(CRF1_New(&s), 0u);
    EXPECT_NE(s, 0u);
    return s;
}

} // namespace

TEST(Console, SetsAreFoundByPrefixWithoutPreferringAnExactName)
{
    uint32_t h = 0;
    // The trace may have registered its own "ras1" already.
    uint32_t rc = CRF1_Register(&h, whole_set, (void *)"ras1", "ras1", 0, "first", 0);
    ASSERT_TRUE(rc == 0 || rc == CRF1_Exists);
    ASSERT_EQ(CRF1_Register(&h, whole_set, (void *)"ras1x", "RAS1X", 0, "second", 0), 0u);
    EXPECT_EQ(CRF1_Register(nullptr, whole_set, nullptr, "Ras1x", 0, "again", 0), (uint32_t)CRF1_Exists);
    uint32_t s = new_session();

    EXPECT_EQ(run(s, "ras", &rc), "Command ras is ambiguous\n");
    EXPECT_EQ(rc, (uint32_t)CRF1_Ambiguous);
    EXPECT_EQ(run(s, "ras1", &rc), "Command ras1 is ambiguous\n");
    EXPECT_EQ(rc, (uint32_t)CRF1_Ambiguous);
    EXPECT_EQ(run(s, "nosuch", &rc), "Command nosuch not found\n");
    EXPECT_EQ(rc, (uint32_t)CRF1_NotFound);

    calls.clear();
    EXPECT_EQ(run(s, "ras1x one two=2", &rc), "set ras1x\n");
    EXPECT_EQ(rc, 0u);
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0], "ras1x:one two");
    EXPECT_EQ(CRF1_Delete(s), 0u);
}

TEST(Console, SubcommandsAndParenthesisedGroupsRunInTurn)
{
    make_tst();
    uint32_t s = new_session();
    uint32_t rc = 0;

    calls.clear();
    EXPECT_EQ(run(s, "tst A x y", &rc), "ran a\n");
    EXPECT_EQ(rc, 0u);
    EXPECT_EQ(calls, (std::vector<std::string>{"a:x y"}));

    calls.clear();
    EXPECT_EQ(run(s, "tst (a x) (b) (c z)", &rc), "ran a\nran b\nran c\n");
    EXPECT_EQ(rc, 42u) << "the last handler's status is the line's";
    EXPECT_EQ(calls, (std::vector<std::string>{"a:x", "b:", "c:z"}));

    calls.clear();
    std::string out = run(s, "tst (a) (zz 1)", &rc);
    EXPECT_EQ(out, "ran a\nsubcommand zz not recognized\n");
    EXPECT_EQ(calls, (std::vector<std::string>{"a:"}));
    EXPECT_NE(rc, 0u);
    EXPECT_EQ(CRF1_Delete(s), 0u);
}

TEST(Console, UsageListsDescribedSubcommandsNewestFirst)
{
    make_tst();
    uint32_t s = new_session();
    uint32_t rc = 0;
    std::string out = run(s, "tst", &rc);
    const std::string usage =
        "\nusage: tst <subcommand> ...\n   or: tst (<subcommand> ...) (<subcommand> ...) ...\n\n"
        "subcommand list:\n\n"
        "                   c: third one\n"
        "                   a: first one\n";
    ASSERT_GE(out.size(), usage.size()) << out;
    EXPECT_EQ(out.substr(out.size() - usage.size()), usage);
    EXPECT_NE(rc, 0u);
}

TEST(Console, QuestionMarkListsSetsWithADescription)
{
    make_tst();
    ASSERT_EQ(CRF1_Register(nullptr, whole_set, (void *)"quiet", "quiet", 0, nullptr, 0), 0u);
    uint32_t s = new_session();
    uint32_t rc = 1;
    std::string out = run(s, "?", &rc);
    EXPECT_EQ(rc, 0u);
    EXPECT_NE(out.find("             tst: Test set\n"), std::string::npos) << out;
    EXPECT_EQ(out.find("quiet"), std::string::npos) << out;
}

TEST(Console, OutputIsFetchedInPieces)
{
    uint32_t set = 0;
    ASSERT_EQ(CRF1_Register(&set, [](LEX1_list_t *, BSS1_format_t *out, CRF1_call_t *) -> uint32_t {
                  BSS1_PrintFormat(out, "%s\n", "abcdefghijklmnopqrstuv");    // 23 bytes with the newline
                  BSS1_PrintFormat(out, "%s", "x");                           // flushed as a line of its own
                  return 0;
              }, nullptr, "pieces", 0, nullptr, 0), 0u);
    uint32_t s = new_session();
    uint32_t waiting = 0;
    ASSERT_EQ(CRF1_Execute(s, "pieces", -1, &waiting), 0u);
    ASSERT_EQ(waiting, 25u);
    char buf[10];
    uint32_t got = 0;
    std::string all;
    for (uint32_t expect : {10u, 10u, 5u}) {
        ASSERT_EQ(CRF1_Fetch(s, buf, sizeof buf, &got), 0u);
        EXPECT_EQ(got, expect);
        all.append(buf, got);
    }
    EXPECT_EQ(CRF1_Fetch(s, buf, sizeof buf, &got), (uint32_t)CRF1_NoOutput);
    EXPECT_EQ(all, "abcdefghijklmnopqrstuv\nx\n");
}

TEST(Console, LargeOutputSurvivesTheBlockRing)
{
    uint32_t set = 0;
    ASSERT_EQ(CRF1_Register(&set, [](LEX1_list_t *, BSS1_format_t *out, CRF1_call_t *) -> uint32_t {
                  for (int i = 0; i < 3000; ++i)
                      BSS1_PrintFormat(out, "line %05d of the output\n", i);
                  return 0;
              }, nullptr, "big", 0, nullptr, 0), 0u);
    uint32_t s = new_session();
    std::string expect;
    char line[64];
    for (int i = 0; i < 3000; ++i) {
        snprintf(line, sizeof line, "line %05d of the output\n", i);
        expect += line;
    }
    // Fetch half of the first run, run again, then fetch everything.
    uint32_t waiting = 0;
    ASSERT_EQ(CRF1_Execute(s, "big", -1, &waiting), 0u);
    std::string got(expect.size(), '\0');
    uint32_t n = 0;
    ASSERT_EQ(CRF1_Fetch(s, got.data(), (uint32_t)expect.size() / 2 + 7, &n), 0u);
    got.resize(n);
    EXPECT_EQ(run(s, "big").size() + got.size(), 2 * expect.size());
    // A session deleted with output left over frees it (checked by the sanitizer).
    ASSERT_EQ(CRF1_Execute(s, "big", -1, &waiting), 0u);
    EXPECT_EQ(CRF1_Delete(s), 0u);

    uint32_t s2 = new_session();
    EXPECT_EQ(run(s2, "big"), expect);
    EXPECT_EQ(CRF1_Delete(s2), 0u);
}

TEST(Console, RegistrationAndSessionStatuses)
{
    uint32_t whole = 0;
    ASSERT_EQ(CRF1_Register(&whole, whole_set, (void *)"w", "whole", 0, "whole set", 0), 0u);
    EXPECT_EQ(CRF1_Subcommand(whole, record, nullptr, "x", 0, nullptr, 0), (uint32_t)CRF1_SetHandler);

    uint32_t set = make_tst();
    EXPECT_EQ(CRF1_Subcommand(set, record, nullptr, "A", 0, nullptr, 0), (uint32_t)CRF1_Exists);
    EXPECT_EQ(CRF1_Subcommand(0, record, nullptr, "d", 0, nullptr, 0), (uint32_t)CRF1_InvalidSet);

    uint32_t s = new_session();
    uint32_t rc = 0;
    EXPECT_EQ(CRF1_Unregister(set), 0u);
    EXPECT_EQ(run(s, "tst a", &rc), "Command tst not found\n");
    EXPECT_EQ(CRF1_Unregister(set), (uint32_t)CRF1_InvalidSet);
    EXPECT_EQ(CRF1_Subcommand(set, record, nullptr, "d", 0, nullptr, 0), (uint32_t)CRF1_InvalidSet);
    EXPECT_EQ(CRF1_Register(&set, nullptr, nullptr, "tst", 0, "back", 0), 0u) << "the name is free again";

    char buf[8];
    uint32_t got = 0;
    EXPECT_EQ(CRF1_Fetch(s, buf, sizeof buf, &got), (uint32_t)CRF1_NoOutput);
    EXPECT_EQ(CRF1_Delete(s), 0u);
    EXPECT_EQ(CRF1_Delete(s), (uint32_t)CRF1_InvalidSession);
    EXPECT_EQ(CRF1_Execute(s, "tst", -1, nullptr), (uint32_t)CRF1_InvalidSession);
    EXPECT_EQ(CRF1_Fetch(s, buf, sizeof buf, &got), (uint32_t)CRF1_InvalidSession);
    EXPECT_EQ(CRF1_Execute(whole, "whole", -1, nullptr), (uint32_t)CRF1_InvalidSession)
        << "a set handle is not a session";
}

TEST(Console, LinesThatAreNoCommandFail)
{
    uint32_t s = new_session();
    uint32_t rc = 0;
    std::string out = run(s, "123", &rc);
    EXPECT_EQ(out.rfind("LEX1_String status code ", 0), 0u) << out;
    EXPECT_NE(rc, 0u);
    out = run(s, "", &rc);
    EXPECT_EQ(out.rfind("LEX1_Token status code ", 0), 0u) << out;
    EXPECT_NE(rc, 0u);
    make_tst();
    calls.clear();
    EXPECT_EQ(run(s, "tst (a x", &rc), "LEX1_ArgList(7): tst not found\n");
    EXPECT_EQ(rc, 7u);
    EXPECT_TRUE(calls.empty());
}
