// The compare primitives, mixed and scaled comparisons, code-page
// patterns, MKTIME, change detection with its rate cache, SEARCH with its
// found bits and emission, the alternate filter and the traced routines.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <tuple>

#include "plan_fixture.h"
#include "ras1.h"

using namespace fixture;

namespace {
const uint8_t *u(const char *s) { return reinterpret_cast<const uint8_t *>(s); }
int sign(int v) { return v < 0 ? -1 : v > 0; }
} // namespace

TEST(Primitives, PaddedCompareIgnoresTrailingBlanksOnly)
{
    struct { const char *a; int m; const char *b; int n; int want; } cases[] = {
        {"AB", 2, "AB   ", 5, 0}, {"AB", 2, "AB C", 4, -1}, {"ABC", 3, "AB", 2, 1},
        {"AB\xE9", 3, "AB", 2, -1}, {"AB \xE9", 4, "AB", 2, 1}, {"AB", 2, "AB\xE9", 3, 1}, {"AB", 2, "AC", 2, -1},
    };
    for (auto &c : cases)
        EXPECT_EQ(c.want, sign(ComparePadded(u(c.a), u(c.b), (int16_t)c.m, (int16_t)c.n, ' '))) << c.a << "|" << c.b;
}

TEST(Primitives, PatternMatcherAndFinders)
{
    struct { const char *v; const char *p; int pad; uint32_t want; } cases[] = {
        {"abc", "ab", 0, 0}, {"abbbc", "a*c", 0, 0}, {"ac", "a?c", 0, 207}, {"", "*?", 0, 207}, {"", "", 0, 0},
        {"abc", "x*", 0, 207}, {"abcabd", "*abd", 0, 0}, {"ab", "ab ", 5, 0}, {"ab", "abc", 5, 207},
        {"a", "aaaa", 0, 207}, {"HOST0042", "HOST00*", 0, 0}, {"HOST0142", "HOST00*", 0, 207},
    };
    for (auto &c : cases)
        EXPECT_EQ(c.want, ComparePattern(u(c.v), (int32_t)strlen(c.v), u(c.p), (int32_t)strlen(c.p), c.pad)) << c.v << " ~ " << c.p;
    EXPECT_EQ(1, FindPadded(u("AB"), 2, u("  "), 2, 10, ' '));
    EXPECT_EQ(0, FindPadded(u("AB"), 2, u("  "), 2, 3, ' '));
    EXPECT_EQ(1, FindString(u("HOSTNAME"), 8, u("NAME"), 4));
    EXPECT_EQ(0, FindString(u("HOST"), 4, u("HOSTS"), 5));
}

TEST(Primitives, CodePagePatternsWithARealLocale)
{
    int32_t st = 0;
    NLS2_Locale *loc = NLS2_GetLocale(NLS2_LANG_EN_US, NLS2_CP_UTF8, 0, &st);
    ASSERT_NE(nullptr, loc) << st;
    struct { const char *v; const char *p; uint32_t want; } cases[] = {
        {"", "abc", 0}, {"abc", "", 0}, {"h\xC3\xA9llo", "h?llo", 0}, {"h\xC3\xA9llo", "h*o", 0},
        {"h\xC3\xA9llo", "hex*", 207}, {"abc", "ab", 0},
    };
    for (auto &c : cases)
        EXPECT_EQ(c.want, CompareNLSPattern(u(c.v), (int32_t)strlen(c.v), u(c.p), (int32_t)strlen(c.p), 0, ' ', loc))
            << c.v << " ~ " << c.p;
    NLS2_ReleaseLocale(loc);
}

// Column against column through the three-way primitives.
TEST(Mixed, ColumnToColumnAndScaledComparisons)
{
    struct Case {
        const char *what;
        uint16_t lf, rf;
        std::function<void(Row &)> fill;
        int want;
        uint32_t status;
    };
    std::vector<Case> cases = {
        {"signed 32 -1 against unsigned 32 0", 0x0304, 0x0084, [](Row &r) { r.i32(-1); memset(r.b + 48, 0, 4); }, 1, 0},
        {"signed 16 -1 against unsigned 16 0", 0x0302, 0x0082, [](Row &r) { r.i16(-1); memset(r.b + 48, 0, 2); }, -1, 0},
        {"32-bit against an equal double", 0x0304, 0x0008, [](Row &r) { r.i32(7); double d = 7; memcpy(r.b + 48, &d, 8); }, 0, 0},
        {"unsigned double second operand", 0x0304, 0x0088, [](Row &r) { r.i32(7); }, 0, VSF3_Incompatible},
        {"text first operand unscaled", 0x0320, 0x0004, [](Row &r) { r.i32(7); }, 0, VSF3_Incompatible},
    };
    for (auto &c : cases) {
        VSF3_term t{};
        VSF3_side s{};
        t.columnOffset = (c.lf & 0x02) ? C_SMALL : C_INT;
        t.secondOffset = 48;
        t.leftFlags = c.lf;
        t.rightFlags = c.rf;
        Row r;
        c.fill(r);
        EXPECT_EQ(c.status, CompareMixed(&t, &s, r.b)) << c.what;
        if (c.status == 0)
            EXPECT_EQ(c.want, t.compareResult) << c.what;
    }
    // Scaled: 12345 at scale 100 (123.45) against the text 123.449, rounded
    // to the first operand's precision, is equal; "abc" is not a number.
    for (auto [text, status, want] : {std::tuple{"123.449", 0u, 0}, {"abc", VSF3_NotNumeric, 0}, {"123.46", 0u, -1}}) {
        VSF3_term t{};
        VSF3_side s{};
        double b1[2] = {0, 100}, b2[2] = {0, 1};
        s.leftValue = b1;
        s.rightValue = b2;
        t.leftFlags = 0x0704;
        t.rightFlags = 0x0020;
        t.actualLength = 2;
        t.columnOffset = C_INT;
        t.secondOffset = C_CHAR;
        t.secondLength = (uint16_t)strlen(text);
        Row r;
        r.i32(12345);
        memcpy(r.b + C_CHAR, text, strlen(text));
        EXPECT_EQ(status, CompareMixed(&t, &s, r.b)) << text;
        if (!status)
            EXPECT_EQ(want, t.compareResult) << text;
    }
    // CHAR AB against a VARCHAR holding AB and two blanks.
    VSF3_term t{};
    VSF3_side s{};
    t.columnOffset = C_CHAR;
    t.columnDataLength = 2;
    t.secondOffset = C_VAR;
    t.secondLength = 22;
    t.rightFlags = 0x0160;
    Row r;
    r.chr("AB").var("AB  ");
    EXPECT_EQ(0u, CompareFixCol(&t, &s, r.b));
    EXPECT_EQ(0, t.compareResult);
    r.var("AB", 30);
    EXPECT_EQ(VSF3_TooLong, CompareFixCol(&t, &s, r.b)) << "prefix above its maximum";
}

TEST(MakeTime, MovesNormaliseThroughTheCalendar)
{
    setenv("TZ", "UTC", 1);
    tzset();
    struct { const char *ts; const char *inc; const char *sign; uint32_t status; const char *want; } cases[] = {
        {"1070101000000000", "1D", "+", 0, "1070102000000000"},
        {"1070101000000000", "1S", "-", 0, "1061231235959000"},
        {"1070131120000000", "1D", "+", 0, "1070201120000000"},
        {"1070101000000500", "500T", "+", 0, "1070101000001000"},
        {"1070101000000999", "2500T", "+", 0, "1070101000003499"},
        {"1070101000000100", "200T", "-", 0, "1061231235959900"},
        {"107010100000010", "1D", "+", VSF3_TooLong, nullptr},
        {"10701010000001xx", "1D", "+", VSF3_NotNumeric, nullptr},
        {"1070101000000100", "1W", "+", VSF3_BadIncrement, nullptr},
    };
    for (auto &c : cases) {
        char out[16] = {0};
        int16_t len = 0;
        EXPECT_EQ(c.status, VXO2_MakeTime(c.ts, (int32_t)strlen(c.ts), c.inc, (int32_t)strlen(c.inc), c.sign, out, &len))
            << c.ts << c.sign << c.inc;
        if (c.want) {
            EXPECT_EQ(std::string(c.want), std::string(out, 16)) << c.ts << c.sign << c.inc;
            EXPECT_EQ(16, len);
        }
    }
    uint8_t text[4] = {'a', 'b', 'c', 'd'};
    EXPECT_EQ(VSF3_NotAvailable, VXO2_RegExp(nullptr, text, 4));
    EXPECT_EQ(VSF3_NotAvailable, VXO2_RegExpSub(nullptr, text, text, 4, 4, 0));
}

TEST(RateCache, GrowthCostAndHeapLimit)
{
    VXO2_hash *h = VXO2_HashInit(200, 0.75f, 0);
    ASSERT_NE(nullptr, h);
    EXPECT_EQ(150, h->threshold);
    EXPECT_EQ(200u * 4 + 24, h->currentHeap);
    std::vector<VSF3_changerec *> recs;
    for (int i = 0; i < 151; ++i) {
        auto *r = static_cast<VSF3_changerec *>(calloc(1, sizeof(VSF3_changerec) + 17));
        snprintf(reinterpret_cast<char *>(r + 1), 17, "key%013d", i);
        ASSERT_EQ(0u, VXO2_HashPut(h, reinterpret_cast<uint8_t *>(r + 1), i % 2 ? 16 : 17, r)) << i;
        EXPECT_EQ(i < 150 ? 200 : 401, h->capacity) << "the 151st key grows the table: " << i;
    }
    EXPECT_EQ(300, h->threshold);
    // Keys of 16 bytes cost 48, of 17 bytes 64; plus the grown buckets.
    EXPECT_EQ(200u * 4 + 24 + 75 * 48 + 76 * 64 + 201 * 4, h->currentHeap);
    VSF3_changerec *got = nullptr;
    uint8_t key[17];
    snprintf(reinterpret_cast<char *>(key), 17, "key%013d", 8);
    EXPECT_EQ(0u, VXO2_HashGet(h, key, 17, &got));
    EXPECT_EQ(VSF3_Duplicate, VXO2_HashPut(h, key, 17, got));
    EXPECT_EQ(VSF3_NoMatch, VXO2_HashGet(h, key, 16, &got));
    VXO2_HashFree(h);

    EXPECT_EQ(nullptr, VXO2_HashInit(200, 0.75f, 200 * 4 + 23)) << "below the initial heap";
    // A limit that holds the table but not its growth: the 151st key is refused.
    h = VXO2_HashInit(200, 0.75f, 200 * 4 + 24 + 150 * 48);
    for (int i = 0; i < 151; ++i) {
        auto *r = static_cast<VSF3_changerec *>(calloc(1, sizeof(VSF3_changerec) + 16));
        snprintf(reinterpret_cast<char *>(r + 1), 17, "key%012d", i);
        uint32_t st = VXO2_HashPut(h, reinterpret_cast<uint8_t *>(r + 1), 16, r);
        EXPECT_EQ(i < 150 ? 0u : VSF3_NoStorage, st) << i;
        EXPECT_LE(h->currentHeap, h->heapLimit);
        if (st)
            free(r);
    }
    VXO2_HashFree(h);
    EXPECT_EQ(0xFFFFFFFFu, VXO2_HashKey(nullptr, 0)) << "an empty key's hash is never 0";
}

namespace {
// CHANGE(column) RATE or PCT compared by its parent (result to literal).
Plan change_plan(int16_t type, int32_t column, int16_t length, uint32_t flags, int32_t fn, int32_t op, int32_t literal)
{
    Plan p;
    std::vector<uint8_t> desc(sizeof(VSF3_changedesc) + sizeof(VSF3_keycolumn), 0);
    VSF3_changedesc d{};
    d.flags = flags;
    d.keyColumnCount = 1;
    d.keyColumnStride = sizeof(VSF3_keycolumn);
    d.keyLength = 8;
    d.valueLength = 24;
    d.recordSize = 24 + 8;
    memcpy(desc.data(), &d, sizeof d);
    VSF3_keycolumn kc{C_CHAR, 8};
    memcpy(desc.data() + sizeof d, &kc, sizeof kc);
    int16_t dl = p.lit(desc.data(), (int16_t)desc.size(), (int16_t)desc.size(), 0, VSF3_LIT_CHANGE);
    auto &c = p.term(1, VSF3_FUNC, 2, 2);
    c.functionType = fn;
    Plan::column(c, type, column, length);
    c.rightLiteralID = dl;
    c.parentID = 2;
    int16_t lit = p.i32(literal);
    auto &parent = p.term(2, op, VSF3_END_ID, VSF3_END_ID);
    Plan::column(parent, 496, C_INT, 4, VSF3_L_RESLIT);
    parent.rightLiteralID = lit;
    return p;
}
} // namespace

TEST(Change, FirstRowPreviousValueAndSixteenBitWrap)
{
    // Difference mode: the first row of a key has no previous value.
    Plan p = change_plan(496, C_INT, 4, VSF3_CHG_DIFF, VSF3_FN_CHANGE_RATE, VSF3_GT, 5);
    uint32_t st;
    VSF3_filter *f = p.build(&st);
    ASSERT_EQ(0u, st);
    EXPECT_EQ(141, VSF3_Pool(f)->version);
    EXPECT_EQ(VSF3_NoMatch, VSF3_Evaluate(f, Row().chr("K1").i32(10).b));
    EXPECT_EQ(0u, VSF3_Evaluate(f, Row().chr("K1").i32(20).b)) << "change 10 > 5";
    EXPECT_NE(0u, VSF3_Evaluate(f, Row().chr("K1").i32(20).b)) << "change 0";
    EXPECT_NE(0u, VSF3_Evaluate(f, Row().chr("K2").i32(99).b)) << "another key starts afresh";
    VSF3_DestroyFilter(f);

    // 0x400: the first row counts with its own value.
    p = change_plan(496, C_INT, 4, VSF3_CHG_DIFF | VSF3_CHG_FIRST, VSF3_FN_CHANGE_RATE, VSF3_EQ, 10);
    f = p.build(&st);
    ASSERT_EQ(0u, st);
    EXPECT_EQ(0u, VSF3_Evaluate(f, Row().chr("K1").i32(10).b));
    VSF3_DestroyFilter(f);

    // Percentage of a previous 0 is 0, not a division failure.
    p = change_plan(496, C_INT, 4, VSF3_CHG_PCT, VSF3_FN_CHANGE_PCT, VSF3_EQ, 0);
    f = p.build(&st);
    ASSERT_EQ(0u, st);
    VSF3_Evaluate(f, Row().chr("K1").i32(0).b);
    EXPECT_EQ(0u, VSF3_Evaluate(f, Row().chr("K1").i32(50).b));
    EXPECT_NE(0u, VSF3_Evaluate(f, Row().chr("K1").i32(100).b)) << "50 to 100 is 100%";
    VSF3_DestroyFilter(f);

    // 16 bits: 32767 to -32768 wraps to 1, written widened to the parent's result.
    p = change_plan(500, C_SMALL, 2, VSF3_CHG_DIFF, VSF3_FN_CHANGE_RATE, VSF3_EQ, 1);
    f = p.build(&st);
    ASSERT_EQ(0u, st);
    VSF3_Evaluate(f, Row().chr("K1").i16(32767).b);
    EXPECT_EQ(0u, VSF3_Evaluate(f, Row().chr("K1").i16(-32768).b));
    EXPECT_EQ(1u, f->first[1].resultValue.w[0]);
    VSF3_DestroyFilter(f);
}

TEST(Search, FoundBitsPerSampleAndEmissionOfTheMissing)
{
    // SEARCH over CHAR(16): five exact values, two of which are seen.
    Plan p;
    std::vector<uint8_t> list(sizeof(VSF3_searchlist), 0);
    VSF3_searchlist h{};
    h.form = 1;
    h.count = 5;
    h.flags = 0;
    h.columnOffset = C_CHAR;
    memcpy(list.data(), &h, sizeof h);
    for (const char *v : {"ALPHA", "BETA", "GAMMA", "DELTA", "EPSILON"}) {
        VSF3_searchitem it{};
        it.length = (int16_t)(sizeof it + 16);
        it.kind = VSF3_SI_EXACT;
        it.compareLength = 16;
        it.valueLength = 16;
        size_t at = list.size();
        list.resize(at + (size_t)it.length, ' ');
        memcpy(list.data() + at, &it, sizeof it);
        memcpy(list.data() + at + sizeof it, v, strlen(v));
    }
    int16_t l = p.lit(list.data(), (int16_t)list.size(), (int16_t)list.size(), 452, VSF3_LIT_SEARCH);
    auto &t = p.term(1, VSF3_FUNC, VSF3_END_ID, VSF3_END_ID);
    t.functionType = VSF3_FN_SEARCH;
    Plan::column(t, 452, C_CHAR, 16);
    t.rightLiteralID = l;
    uint32_t st;
    VSF3_filter *f = p.build(&st);
    ASSERT_EQ(0u, st);
    EXPECT_EQ(131, VSF3_Pool(f)->version);
    EXPECT_TRUE(VSF3_Plan(f)->flags & VSF3_PLAN_SEARCH);
    struct Sink : VSF3_sink { std::vector<std::string> rows; } sink;
    sink.check = 9;
    sink.emitRecord = [](VSF3_sink *s, const uint8_t *row, int32_t len) -> uint32_t {
        static_cast<Sink *>(s)->rows.emplace_back(reinterpret_cast<const char *>(row), (size_t)len);
        return 0;
    };
    sink.acceptRow = [](VSF3_sink *, void *) -> uint32_t { return 0; };
    VSF3_SetupSample(f, 1);
    EXPECT_EQ(1u, VSF3_Evaluate(f, Row().chr("BETA").b)) << "SEARCH itself never holds";
    VSF3_Evaluate(f, Row().chr("DELTA").b);
    int32_t rows = 0;
    EXPECT_EQ(0u, VSF3_EmitSearchData(f->check, f, 9, &sink, nullptr, &rows));
    EXPECT_EQ(3, rows);
    ASSERT_EQ(3u, sink.rows.size());
    EXPECT_EQ(std::string("ALPHA"), sink.rows[0].substr(0, 5));
    EXPECT_EQ(std::string(ROW - 16, '\0'), sink.rows[0].substr(16)) << "zero except the search column";
    // The next sample sees only GAMMA: the others are missing again.
    sink.rows.clear();
    rows = 0;
    VSF3_SetupSample(f, 2);
    VSF3_Evaluate(f, Row().chr("GAMMA").b);
    EXPECT_EQ(0u, VSF3_EmitSearchData(f->check, f, 9, &sink, nullptr, &rows));
    EXPECT_EQ(4, rows);
    EXPECT_EQ(VSF3_Stale, VSF3_EmitSearchData(f->check, f, 8, &sink, nullptr, &rows));
    VSF3_DestroyFilter(f);
}

TEST(Search, CodePageItemsCollateInTheFiltersLocale)
{
    // One list tested item by item (flag 0x8) against one row; the items
    // left missing are the ones emitted.
    int32_t st = 0;
    NLS2_Locale *loc = NLS2_GetLocale(NLS2_LANG_EN_US, NLS2_CP_UTF8, 0, &st);
    ASSERT_NE(nullptr, loc) << st;
    struct Item {
        uint8_t kind;
        const char *value;
        int16_t offset, length;
    };
    struct Case {
        const char *what;
        bool varying;
        Row row;
        std::vector<Item> items;
        std::vector<std::string> missing;
    };
    const std::vector<Item> fixed = {
        {VSF3_SI_EXACT, "caf\xC3\xA9", 0, 16}, {VSF3_SI_EXACT, "tea", 0, 16},
        {VSF3_SI_BEGINS, "caf*", 0, 3},         {VSF3_SI_BEGINS, "cab*", 0, 3},
        {VSF3_SI_CONTAINS, "*f\xC3\xA9*", 1, 3}, {VSF3_SI_CONTAINS, "*xyz*", 1, 3},
        {VSF3_SI_ENDS, "*\xC3\xA9", 1, 2},       {VSF3_SI_PATTERN, "c?f*", 0, 4},
        {VSF3_SI_PATTERN, "d*", 0, 2},
    };
    const std::vector<Item> varying = {
        {VSF3_SI_EXACT, "\xC3\xA9t\xC3\xA9", 0, 5}, {VSF3_SI_EXACT, "\xC3\xA9t", 0, 3},
        {VSF3_SI_BEGINS, "\xC3\xA9t*", 0, 3},      {VSF3_SI_BEGINS, "\xC3\xA9t\xC3\xA9x*", 0, 6},
        {VSF3_SI_CONTAINS, "*t*", 1, 1},           {VSF3_SI_PATTERN, "?t?", 0, 3},
    };
    std::vector<Case> cases = {
        {"CHAR(16)", false, Row().chr("caf\xC3\xA9"), fixed, {"tea", "cab*", "*xyz*", "d*"}},
        // The column composes the slot of a varying column; the search
        // routine is still the one chosen.
        {"VARCHAR(20): a begins-with longer than the value is missing", true, Row().var("\xC3\xA9t\xC3\xA9"),
         varying, {"\xC3\xA9t", "\xC3\xA9t\xC3\xA9x*"}},
    };
    for (auto &c : cases) {
        Plan p;
        std::vector<uint8_t> list(sizeof(VSF3_searchlist), 0);
        VSF3_searchlist h{};
        h.form = 1;
        h.count = (int16_t)c.items.size();
        h.flags = 0x8;
        h.columnOffset = c.varying ? C_VAR : C_CHAR;
        memcpy(list.data(), &h, sizeof h);
        for (const Item &i : c.items) {
            VSF3_searchitem it{};
            it.length = (int16_t)(sizeof it + 16);
            it.kind = (uint8_t)(i.kind | VSF3_SI_NLS | (c.varying ? VSF3_SI_VARYING : 0));
            it.compareOffset = i.offset;
            it.compareLength = i.length;
            it.valueLength = (int16_t)strlen(i.value);
            size_t at = list.size();
            list.resize(at + (size_t)it.length, ' ');
            memcpy(list.data() + at, &it, sizeof it);
            memcpy(list.data() + at + sizeof it, i.value, strlen(i.value));
        }
        int16_t type = c.varying ? 1018 : 1022;
        int16_t l = p.lit(list.data(), (int16_t)list.size(), (int16_t)list.size(), type, VSF3_LIT_SEARCH);
        auto &t = p.term(1, VSF3_FUNC, VSF3_END_ID, VSF3_END_ID);
        t.functionType = VSF3_FN_SEARCH;
        Plan::column(t, type, c.varying ? C_VAR : C_CHAR, c.varying ? 22 : 16);
        t.rightLiteralID = l;
        uint32_t rc;
        VSF3_filter *f = p.build(&rc);
        ASSERT_EQ(0u, rc) << c.what;
        f->locale = loc;
        struct Sink : VSF3_sink { std::vector<std::string> rows; } sink;
        sink.check = 9;
        sink.emitRecord = [](VSF3_sink *s, const uint8_t *row, int32_t len) -> uint32_t {
            static_cast<Sink *>(s)->rows.emplace_back(reinterpret_cast<const char *>(row), (size_t)len);
            return 0;
        };
        sink.acceptRow = [](VSF3_sink *, void *) -> uint32_t { return 0; };
        VSF3_SetupSample(f, 1);
        VSF3_Evaluate(f, c.row.b);
        int32_t rows = 0;
        EXPECT_EQ(0u, VSF3_EmitSearchData(f->check, f, 9, &sink, nullptr, &rows)) << c.what;
        std::vector<std::string> missing;
        for (const std::string &r : sink.rows) {
            // The emitted column: a varying one with its length prefix.
            if (c.varying) {
                uint16_t n;
                memcpy(&n, r.data() + C_VAR, 2);
                missing.push_back(r.substr(C_VAR + 2, n));
            } else {
                std::string v = r.substr(C_CHAR, 16);
                missing.push_back(v.substr(0, v.find_first_of(std::string(" \0", 2))));
            }
        }
        EXPECT_EQ(c.missing, missing) << c.what;
        VSF3_DestroyFilter(f);
    }
    NLS2_ReleaseLocale(loc);
}

TEST(AltFilter, VersionCheckAndCodePageLiteralTranslation)
{
    Plan p;
    for (const char *pattern : {"ab*", "a*b"}) {
        int16_t l = p.text(pattern, 8, 1022);
        auto &t = p.term((uint16_t)(p.terms.size() + 1), VSF3_LIKE, VSF3_END_ID, p.terms.empty() ? 2 : VSF3_END_ID);
        Plan::column(t, 1022, C_CHAR, 16);
        t.rightLiteralID = l;
        t.secondLength = (uint16_t)strlen(pattern);
        t.rightCompareLength = 8;
    }
    uint32_t st;
    VSF3_filter *f = p.build(&st);
    ASSERT_EQ(0u, st);
    EXPECT_EQ(351, VSF3_Pool(f)->version);
    uint8_t *plan, *pool;
    int32_t pl, ql;
    EXPECT_EQ(VSF3_Incompatible, VSF3_CreateAltFilter(f->check, f, &plan, &pl, &pool, &ql, 132));
    ASSERT_EQ(0u, VSF3_CreateAltFilter(f->check, f, &plan, &pl, &pool, &ql, 131));
    EXPECT_EQ(f->plan, plan) << "the plan is shared";
    EXPECT_NE(f->pool, pool);
    EXPECT_EQ(130, reinterpret_cast<VSF3_poolhdr *>(pool)->version);
    auto *lit = reinterpret_cast<VSF3_literal *>(pool + 16);
    EXPECT_EQ(452, lit->dataType);
    EXPECT_EQ(2, f->first[0].rightCompareLength) << "ab* compares its first two letters";
    EXPECT_EQ(0, f->first[1].rightCompareLength) << "a star inside the text";
    VSF3_DestroyFilter(f);
}

TEST(Trace, TracedRoutineWritesOneLineWithItsOutcome)
{
    setenv("JMB_TRACEFILTER", "ALL", 1);
    ASSERT_EQ(0u, RAS1_InterpretString("ERROR (UNIT:jmbxoc2 ALL)", -1));
    std::string trace;
    RAS1_RegisterStore("CAPT", 4, &trace,
                       [](void *user, const char *t, uint32_t n, RAS1_epb_t *, uint32_t) -> uint32_t {
                           static_cast<std::string *>(user)->append(t, n).append("\n");
                           return 0;
                       },
                       RAS1_ERROR | RAS1_DETAIL | RAS1_FLOW);
    Plan p;
    p.cmp_char(1, VSF3_EQ, "HOST", VSF3_END_ID, VSF3_END_ID);
    p.cmp_dbl(2, VSF3_EQ, 1.0, VSF3_END_ID, VSF3_END_ID).routineIndex = 24;
    p.terms[0].failID = 2;
    uint32_t st;
    VSF3_filter *f = p.build(&st);
    ASSERT_EQ(0u, st);
    EXPECT_NE(VXO2_PlainOf(f->side[0].routine), f->side[0].routine) << "the traced set was installed";
    trace.clear();
    EXPECT_EQ(0u, VSF3_Evaluate(f, Row().chr("HOST").b));
    EXPECT_NE(std::string::npos, trace.find("ColEQLit True  id= 1->ffff st=0")) << trace;
    trace.clear();
    EXPECT_EQ(1u, VSF3_Evaluate(f, Row().chr("HOSX").b));
    EXPECT_NE(std::string::npos, trace.find("ColEQLit False id= 1->   2 st=1")) << trace;
    EXPECT_NE(std::string::npos, trace.find("Operation is not defined and returns false.")) << trace;
    VSF3_DestroyFilter(f);
}

TEST(CodePage, ColumnRoutinesCollateInTheFiltersLocale)
{
    int32_t st = 0;
    NLS2_Locale *loc = NLS2_GetLocale(NLS2_LANG_EN_US, NLS2_CP_UTF8, 0, &st);
    ASSERT_NE(nullptr, loc) << st;
    struct Case {
        const char *what;
        int16_t type;
        int32_t op;
        std::string literal;
        Row row;
        bool pass;
    };
    std::vector<Case> cases = {
        {"CHAR EQ ignores trailing blanks", 1022, VSF3_EQ, "caf\xC3\xA9", Row().chr("caf\xC3\xA9"), true},
        {"CHAR LT collates", 1022, VSF3_LT, "b", Row().chr("a\xC3\xA9"), true},
        {"CHAR LIKE", 1022, VSF3_LIKE, "caf?", Row().chr("caf\xC3\xA9"), true},
        {"VARCHAR EQ", 1018, VSF3_EQ, "\xC3\xA9t\xC3\xA9", Row().var("\xC3\xA9t\xC3\xA9"), true},
        {"VARCHAR prefix beyond its maximum never holds", 1018, VSF3_EQ, "x", Row().var("x", 40), false},
        {"VARCHAR NE with a bad prefix does not hold either", 1018, VSF3_NE, "x", Row().var("x", 40), false},
    };
    for (auto &c : cases) {
        Plan p;
        int16_t l = p.text(c.literal, 16, c.type);
        auto &t = p.term(1, c.op, VSF3_END_ID, VSF3_END_ID);
        Plan::column(t, c.type, c.type == 1018 ? C_VAR : C_CHAR, c.type == 1018 ? 22 : 16);
        t.rightLiteralID = l;
        t.secondLength = (uint16_t)c.literal.size();
        t.rightCompareLength = (int16_t)c.literal.size();
        uint32_t rc;
        VSF3_filter *f = p.build(&rc);
        ASSERT_EQ(0u, rc) << c.what;
        EXPECT_TRUE(VSF3_Plan(f)->flags & VSF3_PLAN_NLS) << c.what;
        EXPECT_EQ(351, VSF3_Pool(f)->version) << c.what;
        f->locale = loc;
        EXPECT_EQ(c.pass, passes(f, c.row)) << c.what;
        VSF3_DestroyFilter(f);
    }
    NLS2_ReleaseLocale(loc);
}
