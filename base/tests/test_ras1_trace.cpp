// Tests of the trace core and its filters: the record prefix with sequence
// numbers, the banner in front of the first record, '+' continuation lines,
// long lines under one prefix, filter precedence, completion of class sets,
// class-name recognition and the JVO_RAS1 grammar.
#include "ras1.h"
#include "bss1.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <functional>
#include <regex>
#include <set>
#include <thread>
#include <sstream>
#include <stdlib.h>
#include <string>
#include <vector>

RAS1_UNIT("TEST", "1.1");

namespace {

std::vector<std::string> read_lines(const char *path)
{
    std::ifstream in(path);
    std::vector<std::string> lines;
    for (std::string l; std::getline(in, l);)
        lines.push_back(l);
    return lines;
}

RAS1_epb_t make_epb(RAS1_unit_t *u, const char *name, uint32_t line)
{
    return RAS1_epb_t{u, name, (uint32_t)strlen(name), line, &RAS1__unit_sync, RAS1_PUBLIC, 0, 0};
}

RAS1_unit_t make_unit(const char *file, const char *comp)
{
    return RAS1_unit_t{400, 0, file, (uint32_t)strlen(file), "Jan  1 2026", 11, "00:00:00", 8, "1.1", 3,
                       comp, (uint32_t)strlen(comp), 0, 0, nullptr};
}

uint32_t completed(uint32_t c) { return c | (c & 0xFFFFE000u ? 0 : 0xFFFFE000u) | (c & 0x1E00 ? 0 : 0x1E00) | (c & 0xFF ? 0 : 0xFF); }

} // namespace

TEST(Ras1Record, BannerPrefixSequenceAndContinuationLines)
{
    setenv("JVO_RAS1_LOG", "./r.log", 1);
    static RAS1_epb_t epb = make_epb(&RAS1__unit, "writer", 10);
    RAS1_Sync(&epb);  // registers the unit: its name becomes the base name
    for (int i = 0; i < 40; ++i)
        ASSERT_EQ(0u, RAS1_Printf(&epb, 11, "line %d\n", i));
    RAS1_Printf(&epb, 20, "one\ntwo\nthree\n");
    std::string x300(300, 'x');
    RAS1_Printf(&epb, 30, "%s\n", x300.c_str());

    auto lines = read_lines("r.log");
    ASSERT_GT(lines.size(), 45u);

    // Banner: '!' in place of '(' and '-', then '+' lines with the same digits.
    std::smatch m;
    ASSERT_TRUE(std::regex_match(lines[0], m,
                                 std::regex(R"(!([0-9A-F]{8})\.([0-9A-F]{4})!=+>  Norvex Vessin RAS1 Service Log  <=+)")))
        << lines[0];
    const std::string digits = m[1].str() + "." + m[2].str();
    size_t i = 1;
    for (; i < lines.size() && lines[i] != "+" + digits + " " + std::string(80, '='); ++i)
        ASSERT_EQ(0u, lines[i].rfind("+" + digits + " ", 0)) << lines[i];
    ASSERT_LT(i, lines.size()) << "banner not closed by 80 '='";
    ++i;

    // Records: "(seconds.sequence-thread:file,line,"function") text".
    std::regex rec(R"(\(([0-9A-F]{8})\.([0-9A-F]{4})-[0-9A-F]+:test_ras1_trace\.cpp,(\d+),"writer"\) (.*))");
    ASSERT_TRUE(std::regex_match(lines[i], m, rec)) << lines[i];
    EXPECT_EQ(digits, m[1].str() + "." + m[2].str()) << "the first record shares the banner's prefix";
    unsigned long sec = std::stoul(m[1], nullptr, 16), seq = std::stoul(m[2], nullptr, 16);
    EXPECT_EQ("line 0", m[4].str());
    for (int n = 1; n < 40; ++n) {
        ASSERT_TRUE(std::regex_match(lines[i + n], m, rec)) << lines[i + n];
        EXPECT_EQ("line " + std::to_string(n), m[4].str());
        unsigned long s2 = std::stoul(m[1], nullptr, 16), q2 = std::stoul(m[2], nullptr, 16);
        if (s2 == sec)
            EXPECT_EQ(seq + 1, q2) << "sequence numbers count up within a second";
        else
            EXPECT_EQ(0u, q2) << "and restart in the next";
        sec = s2;
        seq = q2;
    }
    i += 40;

    // Three lines: one prefix with the location, two '+' lines.
    ASSERT_TRUE(std::regex_match(lines[i], m, rec)) << lines[i];
    EXPECT_EQ("20", m[3].str());
    EXPECT_EQ("one", m[4].str());
    std::string plus = "+" + m[1].str() + "." + m[2].str() + " ";
    EXPECT_EQ(plus + "two", lines[i + 1]);
    EXPECT_EQ(plus + "three", lines[i + 2]);

    // 300 characters: one physical line under a single prefix.
    ASSERT_TRUE(std::regex_match(lines[i + 3], m, rec)) << lines[i + 3];
    EXPECT_EQ(x300, m[4].str());
    EXPECT_EQ(i + 4, lines.size());
}

TEST(Ras1Record, TracedFunctionWritesEntryAndExitUnderFlow)
{
    setenv("JVO_RAS1_LOG", "./f.log", 1);
    setenv("JVO_RAS1", "ERROR (UNIT:test_ras1 FLOW)", 1);
    auto traced = [](int v) -> int {
        RAS1_ENTRY_NAMED("traced");
        RAS1_RETURN(v + 1);
    };
    EXPECT_EQ(3, traced(2));
    auto lines = read_lines("f.log");
    std::string all;
    for (auto &l : lines)
        all += l + "\n";
    EXPECT_NE(std::string::npos, all.find(",\"traced\") Entry\n")) << all;
    EXPECT_NE(std::string::npos, all.find(",\"traced\") Exit: 0x3\n")) << all;
}

TEST(Ras1Filter, PrecedenceBySpecificityPlacementAndSuspension)
{
    RAS1_SetClass(nullptr, 0);
    RAS1_unit_t unit = make_unit("/src/Alpha_Module.cpp  ", "COMP");
    RAS1_epb_t fn = make_epb(&unit, "fn_one", 100);
    RAS1_epb_t other = make_epb(&unit, "zz", 100);
    EXPECT_EQ(0u, RAS1_Classes(&fn)) << "no global class and no filter: nothing";
    EXPECT_STREQ("alpha_module.cpp", std::string(unit.file, unit.file_len).c_str())
        << "a unit's name is reduced to its lower-case base name";

    // A unit pattern given as a path with upper case and blanks is reduced too.
    RAS1_spec_t by_unit[] = {{"/X/ALPHA_MODU  ", 15, RAS1_SPEC_UNIT}};  // "alpha_modu": specificity 11
    RAS1_spec_t by_entry2[] = {{"fn", 2, RAS1_SPEC_ENTRY}};              // 11
    RAS1_spec_t by_entry3[] = {{"fn_", 3, RAS1_SPEC_ENTRY}};             // 16
    uint32_t id_unit = 0, id_e2 = 0, id_e3 = 0, id_again = 0;

    struct step {
        const char *what;
        std::function<void()> act;
        uint32_t fn_classes, other_classes;
    };
    std::vector<step> steps = {
        {"unit filter", [&] { EXPECT_EQ(10u, RAS1_NewFilter(&id_unit, RAS1_ERROR, by_unit, 1, 0, 0)); },
         completed(RAS1_ERROR), completed(RAS1_ERROR)},
        {"equal specificity placed later wins", [&] { RAS1_NewFilter(&id_e2, RAS1_STATE, by_entry2, 1, 0, 0); },
         completed(RAS1_STATE), completed(RAS1_ERROR)},
        {"higher specificity wins", [&] { RAS1_NewFilter(&id_e3, RAS1_FLOW, by_entry3, 1, 0, 0); },
         completed(RAS1_FLOW), completed(RAS1_ERROR)},
        {"suspended filter is skipped", [&] { EXPECT_EQ(0u, RAS1_SuspendFilter(id_e3)); },
         completed(RAS1_STATE), completed(RAS1_ERROR)},
        {"suspending twice warns", [&] { EXPECT_EQ(10u, RAS1_SuspendFilter(id_e3)); }, completed(RAS1_STATE),
         completed(RAS1_ERROR)},
        {"resumed filter takes its place again", [&] { EXPECT_EQ(0u, RAS1_ResumeFilter(id_e3)); },
         completed(RAS1_FLOW), completed(RAS1_ERROR)},
        {"same patterns update the filter",
         [&] {
             RAS1_NewFilter(&id_again, RAS1_DETAIL, by_entry3, 1, 0, 0);
             EXPECT_EQ(id_e3, id_again);
         },
         completed(RAS1_DETAIL), completed(RAS1_ERROR)},
        {"class set 0 switches tracing off", [&] { RAS1_NewFilter(nullptr, 0, by_entry3, 1, 0, 0); }, 0,
         completed(RAS1_ERROR)},
        {"ANY alone removes the filter",
         [&] {
             EXPECT_EQ(0u, RAS1_NewFilter(nullptr, RAS1_ANY, by_entry3, 1, 0, 0));
             uint32_t c;
             EXPECT_EQ(5u, RAS1_QueryFilter(id_e3, &c));
         },
         completed(RAS1_STATE), completed(RAS1_ERROR)},
        {"line range outside the function", [&] { RAS1_NewFilter(nullptr, RAS1_METRICS, by_entry3, 1, 200, 300); },
         completed(RAS1_STATE), completed(RAS1_ERROR)},
        {"destroyed filter", [&] { EXPECT_EQ(0u, RAS1_DestroyFilter(id_unit)); }, completed(RAS1_STATE), 0},
    };
    for (auto &s : steps) {
        s.act();
        EXPECT_EQ(s.fn_classes, RAS1_Classes(&fn) & ~RAS1_ANY) << s.what;
        EXPECT_EQ(s.other_classes, RAS1_Classes(&other) & ~RAS1_ANY) << s.what;
    }
    EXPECT_EQ(1u, id_unit);
    EXPECT_EQ(3u, id_e2) << "ids are odd and grow by 2";
    EXPECT_EQ(5u, RAS1_DestroyFilter(id_unit));
}

TEST(Ras1Filter, EntryMustHaveEveryBitUnlessAnyIsInvolved)
{
    RAS1_unit_t unit = make_unit("u.cpp", "C");
    unit.classes = 0x20000000;  // LIBRARY
    RAS1_epb_t fn = make_epb(&unit, "f", 1);
    struct {
        uint32_t global, expect;
    } cases[] = {
        {RAS1_ERROR | RAS1_PUBLIC | 0x20000000, RAS1_ERROR | RAS1_PUBLIC | 0x20000000 | RAS1_ANY},
        {RAS1_ERROR | RAS1_PUBLIC | 0x40000000, 0},  // the unit's class is missing
        {RAS1_ERROR | RAS1_PRIVATE | 0x20000000, 0},  // the entry level is missing
        {RAS1_ERROR | RAS1_PRIVATE | 0x20000000 | RAS1_ANY, RAS1_ERROR | RAS1_PRIVATE | 0x20000000 | RAS1_ANY},
        {RAS1_ERROR | RAS1_PRIVATE | 0x40000000 | RAS1_ANY, 0},  // no common bit
    };
    for (auto &c : cases) {
        RAS1_SetClass(nullptr, c.global);
        EXPECT_EQ(c.expect, RAS1_Classes(&fn)) << std::hex << c.global;
    }
}

TEST(Ras1Class, CompletionAndShortestNames)
{
    struct {
        uint32_t set, stored, rc;
        const char *names;
    } cases[] = {
        {RAS1_ERROR, 0xFFFFFE80u, 10, "EVERYE EVERYU ER"},
        {0xFFFFFFFFu, 0xFFFFFFFFu, 0, "ALL"},
        {0xFFFFFEFFu, 0xFFFFFEFFu, 0, "EVERYT EVERYE EVERYU"},
        {RAS1_FLOW | RAS1_PUBLIC, 0xFFFFE240u, 10, "EVERYU FL PU"},
        {RAS1_STATE | RAS1_OUTPUT | RAS1_MINOR | 0x00008000, 0x00009014u, 0, "ST OUT MI PRO"},
        {0, 0, 0, ""},
    };
    for (auto &c : cases) {
        EXPECT_EQ(c.rc, RAS1_SetClass(nullptr, c.set)) << std::hex << c.set;
        uint32_t q = 1;
        RAS1_QueryClass(&q);
        EXPECT_EQ(c.stored, q) << std::hex << c.set;
        char buf[256];
        uint32_t len = sizeof buf;
        EXPECT_EQ(0u, RAS1_QueryClassName(q, buf, &len));
        EXPECT_STREQ(c.names, buf);
        EXPECT_EQ(strlen(c.names), len);
    }
    // A short buffer: the names that fit, status 7, never beyond the buffer.
    char small[8];
    memset(small, '#', sizeof small);
    uint32_t len = 7;
    EXPECT_EQ(7u, RAS1_QueryClassName(0xFFFFFE80u, small, &len));
    EXPECT_STREQ("EVERYE", small);
    EXPECT_EQ('#', small[7]);
}

TEST(Ras1Class, NameRecognition)
{
    struct {
        const char *text;
        uint32_t rc, set;
    } cases[] = {
        {"ST", 0, RAS1_STATE},          {"STO", 0, 0x00020000},       {"er", 0, RAS1_ERROR},
        {"OUT", 0, RAS1_OUTPUT},        {"OU", 1, 0},                 {"E", 1, 0},
        {"everyt", 0, 0xFF},            {"EVERYU", 0, 0xFFFFE000u},   {"ALLX", 1, 0},
        {"PRI", 0, RAS1_PRIVATE},       {"PRO", 0, 0x00008000},       {"PRE", 0, 0x04000000},
        {"PR", 1, 0},                   {"NONE", 1, 0},               {"ERROR,FLOW detail", 0, 0xC1},
        {"ERROR bogus FLOW", 1, RAS1_ERROR}, {"ABCDEFGHIJKLMNOPQ", 1, 0},
    };
    for (auto &c : cases) {
        uint32_t set = 0xDEAD;
        EXPECT_EQ(c.rc, RAS1_QueryClassValue(&set, c.text, (uint32_t)strlen(c.text))) << c.text;
        EXPECT_EQ(c.set, set) << c.text;
    }
}

TEST(Ras1Spec, GroupsNeedAClassAndAKeyword)
{
    RAS1_unit_t unit = make_unit("abc.cpp", "COMP");
    RAS1_epb_t fn = make_epb(&unit, "xyz", 1);
    RAS1_Sync(&fn);
    EXPECT_EQ(0u, RAS1_InterpretString("(UNIT:abc) (ENTRY:xy ST) (FLOW) NONE", -1));
    uint32_t global = 1;
    RAS1_QueryClass(&global);
    EXPECT_EQ(0u, global) << "NONE counts as a class and clears the global set";
    EXPECT_EQ(completed(RAS1_STATE), RAS1_Classes(&fn) & ~RAS1_ANY)
        << "only the group with a class and a keyword made a filter";
    EXPECT_EQ(0u, RAS1_InterpretString("ERROR (unit=abc co=comp FL)", -1));
    EXPECT_EQ(completed(RAS1_FLOW), RAS1_Classes(&fn) & ~RAS1_ANY) << "abbreviated keywords; more specific filter";
    EXPECT_EQ(1u, RAS1_InterpretString("ERROR (unit=abc", -1)) << "unbalanced parenthesis";

    // A unit pattern is one file name, '-' and '.' included.
    RAS1_unit_t dashed = make_unit("jvo-x.cpp", "C"), plain = make_unit("jvo.cpp", "C");
    RAS1_epb_t in_dashed = make_epb(&dashed, "f", 1), in_plain = make_epb(&plain, "f", 1);
    EXPECT_EQ(0u, RAS1_InterpretString("NONE (UNIT:jvo-x.c DETAIL)", -1));
    EXPECT_EQ(completed(RAS1_DETAIL), RAS1_Classes(&in_dashed) & ~RAS1_ANY);
    EXPECT_EQ(0u, RAS1_Classes(&in_plain));
}

TEST(Ras1Registry, EnumInfoNewestFirstAcrossBatches)
{
    // More than one registry chunk (1021 entries) of entry blocks.
    const int total = 1100;
    std::vector<RAS1_unit_t> units;
    units.reserve(total);
    std::vector<RAS1_epb_t> epbs;
    epbs.reserve(total);
    for (int i = 0; i < total; ++i) {
        units.push_back(make_unit("reg.cpp", "R"));
        epbs.push_back(make_epb(&units.back(), "f", 1));
        RAS1_Sync(&epbs.back());
    }
    std::vector<void *> seen;
    void *batch[128];
    uint32_t cursor = 0, n = 128, rc;
    while ((rc = RAS1_EnumInfo(RAS1_ENUM_ENTRIES, batch, &cursor, &n)) == 0) {
        seen.insert(seen.end(), batch, batch + n);
        n = 128;
    }
    EXPECT_EQ(5u, rc);
    EXPECT_EQ(0u, n);
    ASSERT_GE(seen.size(), (size_t)total);
    for (int i = 0; i < total; ++i)
        ASSERT_EQ(&epbs[total - 1 - i], seen[i]) << "newest first, entry " << i;
    std::sort(seen.begin(), seen.end());
    EXPECT_EQ(seen.end(), std::adjacent_find(seen.begin(), seen.end())) << "each entry exactly once";
    n = 1;
    EXPECT_EQ(1u, RAS1_EnumInfo(3, batch, &cursor, &n));
    EXPECT_EQ(0u, n);
}

TEST(Ras1Event, SuspensionNests)
{
    RAS1_SetClass(nullptr, RAS1_ERROR);
    RAS1_unit_t unit = make_unit("s.cpp", "S");
    RAS1_epb_t fn = make_epb(&unit, "f", 1);
    EXPECT_NE(0u, RAS1_Classes(&fn));
    RAS1_Event(&fn, 1, RAS1_EV_SUSPEND);
    RAS1_Event(&fn, 1, RAS1_EV_SUSPEND);
    EXPECT_EQ(0u, RAS1_Classes(&fn));
    EXPECT_EQ(8u, RAS1_Printf(&fn, 1, "suspended\n"));
    RAS1_Event(&fn, 1, RAS1_EV_RESUME);
    EXPECT_EQ(0u, RAS1_Classes(&fn)) << "one resume undoes one suspend";
    RAS1_Event(&fn, 1, RAS1_EV_RESUME);
    EXPECT_NE(0u, RAS1_Classes(&fn));
    RAS1_Event(&fn, 1, RAS1_EV_RESUME);  // at count 0: nothing changes
    EXPECT_NE(0u, RAS1_Classes(&fn));
}

TEST(Ras1Record, ThreadsWriteWholeLinesWithDistinctPrefixes)
{
    setenv("JVO_RAS1_LOG", "./m.log", 1);
    static RAS1_epb_t epb = make_epb(&RAS1__unit, "worker", 1);
    const std::string pad(200, 'p');  // longer than one stream record
    RAS1_Printf(&epb, 1, "t9 n000 %s\n", pad.c_str());  // the process's first record sets the trace up
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([t, &pad] {
            for (int n = 0; n < 500; ++n)
                RAS1_Printf(&epb, 1, "t%d n%03d %s\n", t, n, pad.c_str());
        });
    for (auto &th : threads)
        th.join();

    std::regex rec(R"(\(([0-9A-F]{8}\.[0-9A-F]{4})-[0-9A-F]+:[^,]+,1,"worker"\) t(\d) n(\d{3}) (p*))");
    std::set<std::string> prefixes;
    int records = 0;
    for (const std::string &l : read_lines("m.log")) {
        if (l.empty() || l[0] != '(')
            continue;  // the banner
        std::smatch m;
        ASSERT_TRUE(std::regex_match(l, m, rec)) << l;
        EXPECT_EQ(pad, m[4].str());
        EXPECT_TRUE(prefixes.insert(m[1]).second) << "prefix used twice: " << m[1];
        ++records;
    }
    EXPECT_EQ(2001, records);
}

namespace {
struct captured {
    std::string text;
    uint32_t flags = 0;
};
uint32_t store_out(void *user, const char *text, uint32_t length, RAS1_epb_t *, uint32_t flags)
{
    auto *c = static_cast<captured *>(user);
    c->text.append(text, length);
    c->flags = flags;
    return 0;
}
} // namespace

TEST(Ras1Store, SelectedByClassDefaultAndNameRules)
{
    setenv("JVO_RAS1_LOG", "./s.log", 1);
    captured errors, fallback;
    EXPECT_EQ(1u, RAS1_RegisterStore("NINECHARS", 9, nullptr, store_out, RAS1_ERROR));
    EXPECT_EQ(10u, RAS1_RegisterStore("errs", 4, &errors, store_out, RAS1_ERROR));
    uint32_t global = 0, c = 0;
    RAS1_QueryClass(&global);
    EXPECT_EQ(completed(RAS1_ERROR), global) << "the first store sets an empty global class set";
    EXPECT_EQ(4u, RAS1_RegisterStore("ERRS", 4, nullptr, store_out, RAS1_FLOW)) << "names are upper-cased";
    EXPECT_EQ(0u, RAS1_RegisterStore("dflt", 4, &fallback, store_out, RAS1_ANY));
    EXPECT_EQ(0u, RAS1_QueryStoreClass("DFLT", 4, &c));
    EXPECT_EQ(0u, c) << "the default store keeps an empty class set";
    EXPECT_EQ(5u, RAS1_QueryStoreClass("nope", 4, &c));

    RAS1_unit_t unit = make_unit("st.cpp", "S");
    RAS1_epb_t in_errors = make_epb(&unit, "e", 1), in_other = make_epb(&unit, "f", 1);
    RAS1_spec_t flow[] = {{"f", 1, RAS1_SPEC_ENTRY}};
    RAS1_NewFilter(nullptr, RAS1_FLOW, flow, 1, 0, 0);
    ASSERT_NE(0u, RAS1_Classes(&in_errors) & RAS1_ERROR);
    ASSERT_NE(0u, RAS1_Classes(&in_other) & RAS1_FLOW);
    // With ANY in the block's classes one common bit selects a store, and
    // completed sets always share the unit and level bits: the lightest store
    // takes both records.
    RAS1_Printf(&in_errors, 7, "to the error store\n");
    RAS1_Printf(&in_other, 8, "also to the error store\n");
    EXPECT_NE(std::string::npos, errors.text.find(",7,\"e\") to the error store\n")) << errors.text;
    EXPECT_NE(std::string::npos, errors.text.find(",8,\"f\") also to the error store\n")) << errors.text;
    EXPECT_EQ(RAS1_REC_FORMAT, errors.flags);
    EXPECT_EQ("", fallback.text);
    // A store without classes fits nothing: the default store is taken.
    EXPECT_EQ(0u, RAS1_SetStoreClass("errs", 4, 0));
    RAS1_Printf(&in_other, 9, "to the default store\n");
    EXPECT_NE(std::string::npos, fallback.text.find(",9,\"f\") to the default store\n")) << fallback.text;
    EXPECT_EQ(std::string::npos, errors.text.find("default"));

    EXPECT_EQ(0u, RAS1_SetStoreClass("dflt", 0, 0)) << "length 0 names the default store";
    EXPECT_EQ(1u, RAS1_SetStoreClass(nullptr, 0, 0)) << "a set of 0 ended its role";
}
