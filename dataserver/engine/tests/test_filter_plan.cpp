// Filter plans: creation, link resolution, validation of plans from bytes,
// the walk, evaluation of every type group and layout, and the round trip
// of a configured plan through its bytes.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <random>

#include "plan_fixture.h"

using namespace fixture;

TEST(FilterPlan, CreatedBlocksCarryTheirHeadersAndTheLengthLimit)
{
    struct { int16_t terms; uint32_t status; int32_t length; } cases[] = {
        {1, 0, 224}, {170, 0, 32672}, {171, VSF3_NoBlocks, 0}, {0, VSF3_NoBlocks, 0},
    };
    for (auto &c : cases) {
        VSF3_filter *f = VSF3_CreateFilter();
        uint8_t *plan = nullptr, *pool = nullptr;
        int32_t pl = 0, ql = 0;
        EXPECT_EQ(c.status, VSF3_CreateFilterTable(f->check, f, c.terms, 2, 20, &plan, &pl, &pool, &ql)) << c.terms;
        if (c.status == 0) {
            EXPECT_EQ(c.length, pl);
            EXPECT_EQ(0, memcmp(plan, "FLTP", 4));
            EXPECT_EQ(c.length, VSF3_Plan(f)->length);
            EXPECT_EQ(192, VSF3_Plan(f)->termSize);
            EXPECT_EQ(18 * 2 + 20 + 36, ql);
            EXPECT_EQ(0, memcmp(pool, "LITP", 4));
            EXPECT_EQ(130, VSF3_Pool(f)->version);
        }
        EXPECT_EQ(VSF3_Stale, VSF3_CreateFilterTable(f->check + 1, f, 1, 0, 0, &plan, &pl, &pool, &ql));
        VSF3_DestroyFilter(f);
    }
}

TEST(FilterPlan, LinksResolveForwardAndTheEndCarriesThePastThePlan)
{
    // A AND B: A's success leads to B, A's failure ends the walk.
    Plan p;
    p.cmp_int(1, VSF3_GT, 10, 2, VSF3_END_ID);
    p.cmp_char(2, VSF3_EQ, "HOST", VSF3_END_ID, VSF3_END_ID);
    uint32_t st = 99;
    VSF3_filter *f = p.build(&st);
    ASSERT_EQ(0u, st);
    EXPECT_EQ(1, f->first[0].successIncr);
    EXPECT_EQ(VSF3_END_INCR, f->first[0].failIncr);
    EXPECT_EQ(VSF3_END_INCR, f->first[1].successIncr);
    EXPECT_TRUE(passes(f, Row().i32(11).chr("HOST")));
    EXPECT_FALSE(passes(f, Row().i32(11).chr("HOSX")));
    EXPECT_EQ(1u, VSF3_Evaluate(f, Row().i32(5).chr("HOST").b)) << "A's own status ends the walk";
    f->row = Row().i32(11).chr("HOST").b;
    Row keep = Row().i32(11).chr("HOST");
    f->row = keep.b;
    EXPECT_EQ(0u, ApplyFilterPlan(f->check, f));
    EXPECT_EQ(VSF3_Stale, ApplyFilterPlan(f->check ^ 0x5555, f));
    VSF3_DestroyFilter(f);
}

TEST(FilterPlan, ConfigurationThroughTheFilterTableAndTermsInUse)
{
    VSF3_filter *f = VSF3_CreateFilter();
    uint8_t *plan, *pool;
    int32_t pl, ql;
    ASSERT_EQ(0u, VSF3_CreateFilterTable(f->check, f, 3, 1, 4, &plan, &pl, &pool, &ql));
    Plan p;
    p.cmp_int(1, VSF3_EQ, 7, VSF3_END_ID, VSF3_END_ID);
    memcpy(plan + 32, p.terms.data(), sizeof(VSF3_term));
    memcpy(pool, p.pool.data(), p.pool.size());
    reinterpret_cast<VSF3_poolhdr *>(pool)->length = (int16_t)ql;
    ASSERT_EQ(0u, VSF3_ConfigureRecordFilter(f->check, f, plan, pool, 0, nullptr, 1, ROW, 0, 0));
    EXPECT_EQ(1, VSF3_Plan(f)->termCount) << "replaced by the terms in use";
    EXPECT_EQ(ROW, VSF3_Plan(f)->rowLength);
    EXPECT_TRUE(f->flags & VSF3_F_CONFIGURED);
    EXPECT_TRUE(passes(f, Row().i32(7)));
    EXPECT_FALSE(passes(f, Row().i32(8)));
    // Pointer slots and the reserved tail stay zero in the bytes.
    for (int i = 96; i < 192; ++i)
        ASSERT_EQ(0, plan[32 + i]) << i;
    VSF3_DestroyFilter(f);
}

// Plans that must never be walked.
TEST(FilterPlan, BadPlansAreRefusedBeforeAnyWalk)
{
    struct Case {
        const char *what;
        std::function<void(Plan &)> spoil;
        int cut;                         // bytes cut off the plan
        uint32_t status;
    };
    std::vector<Case> cases = {
        {"backward failure link", [](Plan &p) { p.terms[1].failID = 1; }, 0, VSF3_Unresolved},
        {"unknown success element", [](Plan &p) { p.terms[0].successID = 9; }, 0, VSF3_Unresolved},
        {"truncated plan", [](Plan &) {}, 10, VSF3_Incompatible},
        {"column past the row", [](Plan &p) { p.terms[0].columnOffset = ROW - 2; }, 0, VSF3_Incompatible},
        {"negative column offset", [](Plan &p) { p.terms[0].columnOffset = -4; }, 0, VSF3_Incompatible},
        {"literal id out of range", [](Plan &p) { p.terms[1].rightLiteralID = 9; }, 0, VSF3_Incompatible},
        {"compare length beyond the literal", [](Plan &p) { p.terms[1].rightCompareLength = 40; }, 0, VSF3_Incompatible},
        {"substring past the row", [](Plan &p) { p.terms[1].substringOffset = 63; }, 0, VSF3_Incompatible},
        {"second column past the row",
         [](Plan &p) { p.terms[0].leftFlags |= VSF3_OP_COLCOL; p.terms[0].columnOperator = VSF3_EQ; p.terms[0].secondOffset = ROW - 1; p.terms[0].rightFlags = VSF3_OP_INT32; },
         0, VSF3_Incompatible},
        {"empty routine slot", [](Plan &p) { p.terms[0].routineIndex = 34; }, 0, VSF3_Incompatible},
        {"unsupported operator", [](Plan &p) { p.terms[0].compareOperator = 77; }, 0, VSF3_Incompatible},
        {"term count above the plan", [](Plan &) {}, -1, VSF3_Incompatible},
        {"pool length beyond the bytes", [](Plan &p) { p.hdr()->length = 4000; }, 0, VSF3_Incompatible},
        {"literal entry beyond the pool", [](Plan &p) { reinterpret_cast<VSF3_literal *>(p.pool.data() + 16)->entryLength = 800; }, 0, VSF3_Incompatible},
    };
    for (auto &c : cases) {
        Plan p;
        p.cmp_int(1, VSF3_GT, 1, 2, VSF3_END_ID);
        p.cmp_char(2, VSF3_EQ, "AB", VSF3_END_ID, VSF3_END_ID);
        c.spoil(p);
        std::vector<uint8_t> bytes = p.planBytes();
        if (c.cut > 0) {
            bytes.resize(bytes.size() - (size_t)c.cut);
        } else if (c.cut < 0) {
            int16_t n = 3;
            memcpy(bytes.data() + 14, &n, 2);
        }
        VSF3_filter *f = reinterpret_cast<VSF3_filter *>(1);
        EXPECT_EQ(c.status, VSF3_BuildFromBytes(bytes.data(), (int32_t)bytes.size(), p.pool.data(), (int32_t)p.pool.size(), &f))
            << c.what;
        EXPECT_EQ(nullptr, f) << c.what;
    }
}

// One case per type group, layout and operator that a fault could hide in.
TEST(FilterPlan, EvaluationOfEveryTypeGroupAndLayout)
{
    struct Case {
        const char *what;
        std::function<void(Plan &)> make;
        Row row;
        bool pass;
    };
    const double nan = std::nan("");
    auto unsig = [](Plan &p) { p.terms.back().leftFlags |= VSF3_OP_UNSIGNED; };
    std::vector<Case> cases = {
        {"CHAR EQ over the compare length only", [](Plan &p) { p.cmp_char(1, VSF3_EQ, "AB", VSF3_END_ID, VSF3_END_ID); }, Row().chr("ABC"), true},
        {"CHAR LT unsigned bytes", [](Plan &p) { p.cmp_char(1, VSF3_LT, "\xE9", VSF3_END_ID, VSF3_END_ID); }, Row().chr("z"), true},
        {"CHAR substring", [](Plan &p) { auto &t = p.cmp_char(1, VSF3_EQ, "ST", VSF3_END_ID, VSF3_END_ID); t.substringOffset = 2; t.functionType = VSF3_FN_SUBSTR; }, Row().chr("HOST"), true},
        {"CHAR LIKE prefix pattern", [](Plan &p) { p.cmp_char(1, VSF3_LIKE, "HO*T", VSF3_END_ID, VSF3_END_ID); }, Row().chr("HOSTNAME"), true},
        {"CHAR LIKE no match", [](Plan &p) { p.cmp_char(1, VSF3_LIKE, "HX*", VSF3_END_ID, VSF3_END_ID); }, Row().chr("HOST"), false},
        {"VARCHAR EQ with trailing blanks", [](Plan &p) { p.cmp_var(1, VSF3_EQ, "abc  ", VSF3_END_ID, VSF3_END_ID); }, Row().var("abc"), true},
        {"VARCHAR NE", [](Plan &p) { p.cmp_var(1, VSF3_NE, "abd", VSF3_END_ID, VSF3_END_ID); }, Row().var("abc"), true},
        {"VARCHAR GT longer value", [](Plan &p) { p.cmp_var(1, VSF3_GT, "ab", VSF3_END_ID, VSF3_END_ID); }, Row().var("abc"), true},
        {"VARCHAR prefix beyond the column read as fixed", [](Plan &p) { p.cmp_var(1, VSF3_LT, "\x1E", VSF3_END_ID, VSF3_END_ID); }, Row().var("", 30), true},
        {"VARCHAR LIKE prefix 300 runs over the whole column", [](Plan &p) { p.cmp_var(1, VSF3_LIKE, "*X", VSF3_END_ID, VSF3_END_ID); }, Row().var("aaX", 300), true},
        {"VARCHAR substring beyond the column is 512", [](Plan &p) { auto &t = p.cmp_var(1, VSF3_EQ, "ab", VSF3_END_ID, VSF3_END_ID); t.substringOffset = 19; t.functionType = VSF3_FN_SUBSTR; }, Row().var("abc"), false},
        {"VARCHAR substring past the value compares a blank", [](Plan &p) { auto &t = p.cmp_var(1, VSF3_EQ, " ", VSF3_END_ID, VSF3_END_ID); t.substringOffset = 10; t.functionType = VSF3_FN_SUBSTR; }, Row().var("abc"), true},
        {"INTEGER -1 LT 0 signed", [](Plan &p) { p.cmp_int(1, VSF3_LT, 0, VSF3_END_ID, VSF3_END_ID); }, Row().i32(-1), true},
        {"INTEGER -1 GT 0 unsigned", [&](Plan &p) { p.cmp_int(1, VSF3_GT, 0, VSF3_END_ID, VSF3_END_ID); unsig(p); }, Row().i32(-1), true},
        {"INTEGER GE equal", [](Plan &p) { p.cmp_int(1, VSF3_GE, 500, VSF3_END_ID, VSF3_END_ID); }, Row().i32(500), true},
        {"SMALLINT 0xFFFF LT 1 signed", [](Plan &p) { p.cmp_small(1, VSF3_LT, 1, VSF3_END_ID, VSF3_END_ID); }, Row().i16(-1), true},
        {"SMALLINT 0xFFFF GT 1 unsigned", [&](Plan &p) { p.cmp_small(1, VSF3_GT, 1, VSF3_END_ID, VSF3_END_ID); unsig(p); }, Row().i16(-1), true},
        {"SMALLINT LE", [](Plan &p) { p.cmp_small(1, VSF3_LE, 7, VSF3_END_ID, VSF3_END_ID); }, Row().i16(8), false},
        {"FLOAT GT", [](Plan &p) { p.cmp_dbl(1, VSF3_GT, 1.5, VSF3_END_ID, VSF3_END_ID); }, Row().dbl(1.75), true},
        {"FLOAT NaN NE holds", [](Plan &p) { p.cmp_dbl(1, VSF3_NE, 1.0, VSF3_END_ID, VSF3_END_ID); }, Row().dbl(nan), true},
        {"FLOAT NaN EQ fails", [](Plan &p) { p.cmp_dbl(1, VSF3_EQ, 1.0, VSF3_END_ID, VSF3_END_ID); }, Row().dbl(nan), false},
        {"FLOAT NaN LE fails", [](Plan &p) { p.cmp_dbl(1, VSF3_LE, 1.0, VSF3_END_ID, VSF3_END_ID); }, Row().dbl(nan), false},
        {"FLOAT result to literal never holds", [](Plan &p) { auto &t = p.cmp_dbl(1, VSF3_EQ, 0.0, VSF3_END_ID, VSF3_END_ID); t.routineIndex = 24; }, Row(), false},
        {"INTEGER result to result is unsigned", [](Plan &p) { auto &t = p.cmp_int(1, VSF3_GT, 0, VSF3_END_ID, VSF3_END_ID); t.routineIndex = 13; t.resultValue.w[0] = 0xFFFFFFFFu; t.resultValue.w[1] = 0; }, Row(), true},
        {"INTEGER column to column", [](Plan &p) { auto &t = p.cmp_int(1, VSF3_EQ, 0, VSF3_END_ID, VSF3_END_ID); t.leftFlags |= VSF3_OP_COLCOL; t.columnOperator = VSF3_GT; t.secondOffset = C_SMALL; t.rightFlags = VSF3_OP_INT16; }, Row().i32(0x00010001).i16(0), true},
        {"CHAR column to column", [](Plan &p) { auto &t = p.cmp_char(1, VSF3_EQ, "", VSF3_END_ID, VSF3_END_ID); t.leftFlags |= VSF3_OP_COLCOL; t.columnOperator = VSF3_EQ; t.secondOffset = C_VAR + 2; t.leftCompareLength = 3; t.secondLength = 3; }, Row().chr("abc").var("abc"), true},
        {"FUNC always true", [](Plan &p) { auto &t = p.term(1, VSF3_FUNC, VSF3_END_ID, VSF3_END_ID); t.functionType = VSF3_FN_TRUE; }, Row(), true},
        {"OR: second branch holds", [](Plan &p) { p.cmp_int(1, VSF3_EQ, 5, VSF3_END_ID, 2); p.cmp_char(2, VSF3_EQ, "B", VSF3_END_ID, VSF3_END_ID); }, Row().i32(4).chr("B"), true},
    };
    for (auto &c : cases) {
        Plan p;
        c.make(p);
        uint32_t st = 99;
        VSF3_filter *f = p.build(&st);
        ASSERT_EQ(0u, st) << c.what;
        EXPECT_EQ(c.pass, passes(f, c.row)) << c.what;
        VSF3_DestroyFilter(f);
    }
}

TEST(FilterPlan, StrscanAndMktimeHandTheirValueToTheParent)
{
    setenv("TZ", "UTC", 1);
    tzset();
    // STRSCAN(CHAR, "ST") = 1 in the parent's result.
    Plan p;
    int16_t one = p.i32(1);
    auto &parent = p.term(1, VSF3_EQ, VSF3_END_ID, VSF3_END_ID);
    Plan::column(parent, 496, C_INT, 4, VSF3_L_RESLIT);
    parent.rightLiteralID = one;
    int16_t s = p.text("ST");
    auto &scan = p.term(2, VSF3_FUNC, 1, 1);
    scan.functionType = VSF3_FN_STRSCAN;
    Plan::column(scan, 452, C_CHAR, 16);
    scan.leftLiteralID = s;
    scan.leftCompareLength = 2;
    // Parent first would be a backward link: the function term comes first.
    std::swap(p.terms[0], p.terms[1]);
    p.terms[0].parentID = 1;
    uint32_t st = 0;
    VSF3_filter *f = p.build(&st);
    ASSERT_EQ(0u, st);
    EXPECT_TRUE(passes(f, Row().chr("HOST")));
    EXPECT_EQ(1u, f->first[1].resultValue.w[0]);
    EXPECT_FALSE(passes(f, Row().chr("HOXT")));
    EXPECT_EQ(0u, f->first[1].resultValue.w[0]);
    VSF3_DestroyFilter(f);

    // MKTIME(column, '+', '1D') = literal, into the parent's value slot.
    Plan m;
    int16_t inc = m.text("1D"), sign = m.text("+"), want = m.text("1070102000000000");
    auto &mk = m.term(1, VSF3_FUNC, 2, 2);
    mk.functionType = VSF3_FN_MKTIME;
    Plan::column(mk, 452, C_CHAR, 16);
    mk.rightLiteralID = inc;
    mk.rightCompareLength = 2;
    mk.leftLiteralID = sign;
    mk.parentID = 2;
    auto &cmp = m.term(2, VSF3_EQ, VSF3_END_ID, VSF3_END_ID);
    Plan::column(cmp, 452, C_CHAR, 16, VSF3_L_FUNCLIT);
    cmp.rightLiteralID = want;
    cmp.rightCompareLength = 16;
    f = m.build(&st);
    ASSERT_EQ(0u, st);
    EXPECT_TRUE(passes(f, Row().chr("1070101000000000")));
    EXPECT_FALSE(passes(f, Row().chr("1070101000000001")));
    EXPECT_FALSE(passes(f, Row().chr("10701010000000xx"))) << "a failed MKTIME takes the parent's fail path";
    VSF3_DestroyFilter(f);
}

// A configured plan written to bytes and built again gives the same
// outcome for every row of a generated table.
TEST(FilterPlan, RoundTripThroughTheBytesKeepsEveryOutcome)
{
    Plan p;
    // (INT > 400 AND CHAR LIKE 'H*1*') OR (SMALLINT <= 3 AND VARCHAR = 'x') OR DOUBLE < 0.25
    p.cmp_int(1, VSF3_GT, 400, 2, 3);
    p.cmp_char(2, VSF3_LIKE, "H*1*", VSF3_END_ID, 3);
    p.cmp_small(3, VSF3_LE, 3, 4, 5);
    p.cmp_var(4, VSF3_EQ, "x", VSF3_END_ID, 5);
    p.cmp_dbl(5, VSF3_LT, 0.25, VSF3_END_ID, VSF3_END_ID);
    uint32_t st = 0;
    VSF3_filter *a = p.build(&st);
    ASSERT_EQ(0u, st);
    std::vector<uint8_t> planBytes(a->plan, a->plan + a->planLength);
    std::vector<uint8_t> poolBytes(a->pool, a->pool + VSF3_Pool(a)->length);
    VSF3_filter *b = nullptr;
    ASSERT_EQ(0u, VSF3_BuildFromBytes(planBytes.data(), (int32_t)planBytes.size(), poolBytes.data(),
                                      (int32_t)poolBytes.size(), &b));
    std::mt19937 gen(7);
    int passed = 0;
    for (int i = 0; i < 2000; ++i) {
        Row r;
        r.i32((int32_t)(gen() % 1000)).i16((int16_t)(gen() % 10)).dbl((gen() % 100) / 100.0);
        r.chr(std::string("H") + std::to_string(gen() % 300));
        r.var(gen() % 3 ? "x" : "y");
        bool x = passes(a, r), y = passes(b, r);
        ASSERT_EQ(x, y) << i;
        passed += x;
    }
    EXPECT_GT(passed, 100);
    EXPECT_LT(passed, 1900);
    VSF3_DestroyFilter(a);
    VSF3_DestroyFilter(b);
}
