// Record mode: predicates compiled into filter plans and literal pools,
// their element links, the placement of values in the pool, and the rows
// the configured plan passes over records laid out by the catalogue.
#include "compiler_fixture.h"
#include "pm1.h"
#include "jmbsqlda.h"
#include "vsf3.h"
#include <map>

using namespace sqltest;

namespace {

class RecordMode : public CompilerTest {
protected:
    void SetUp() override
    {
        CompilerTest::SetUp();
        load();
    }
    void TearDown() override
    {
        for (auto *f : filters_)
            VSF3_DestroyFilter(f);
        CompilerTest::TearDown();
    }
    // The statement compiled and optimised; its first table's record filter.
    uint32_t build(const std::string &sql, VSF3_filter **out, VPM1_Plan **plan = nullptr)
    {
        *out = nullptr;
        VPM1_Compiled &r = compile(sql);
        if (r.status)
            return 1000000 + r.status;
        if (plan)
            *plan = r.plan;
        EXPECT_TRUE(r.plan->flags & VPM_F_RECORDMODE) << sql;
        VPM1_Table *t = r.plan->tables;
        while (t && !t->predicate)
            t = t->next;
        if (!t)
            return 2000000;
        uint32_t st = PM1_BuildRecordFilter(r.plan, t, out);
        if (*out)
            filters_.push_back(*out);
        return st;
    }
    static VSF3_term &term(VSF3_filter *f, int k) { return VSF3_Terms(f->plan)[k]; }
    std::vector<VSF3_filter *> filters_;
};

// A record of table TST.TABA with the named columns set, laid out by the plan.
struct Record {
    VPM1_Plan *plan;
    std::vector<uint8_t> bytes;
    explicit Record(VPM1_Plan *p) : plan(p), bytes(std::max<uint32_t>(p->record_length, 64), 0) {}
    VPM1_Column *col(const char *name)
    {
        for (VPM1_Column *c = plan->columns; c; c = c->next)
            if (c->name.length == strlen(name) && !memcmp(c->name.text, name, c->name.length))
                return c;
        return nullptr;
    }
    Record &text(const char *name, const std::string &v)
    {
        VPM1_Column *c = col(name);
        if (!c)
            return *this;
        memset(&bytes[c->record_offset], ' ', c->record_length);
        memcpy(&bytes[c->record_offset], v.data(), std::min<size_t>(v.size(), c->record_length));
        return *this;
    }
    Record &integer(const char *name, int32_t v)
    {
        VPM1_Column *c = col(name);
        if (!c)
            return *this;
        if (c->record_length == 2) {
            int16_t s = (int16_t)v;
            memcpy(&bytes[c->record_offset], &s, 2);
        } else {
            memcpy(&bytes[c->record_offset], &v, 4);
        }
        return *this;
    }
};

TEST_F(RecordMode, ElementLinksOfAndOrAndMirroredComparisons)
{
    struct Case {
        const char *where;
        // per element: column, operator, logical, element id, success id, fail id, parent id
        std::vector<std::tuple<std::string, int, int, int, int, int, int>> elements;
    } cases[] = {
        {"COUNT = 1 AND SMALL = 2",
         {{"COUNT", 4, 3, 0, 1, 0xFFFF, 0}, {"SMALL", 4, 0, 1, 0xFFFF, 0xFFFF, 0x8000}}},
        {"COUNT = 1 OR SMALL = 2",
         {{"COUNT", 4, 2, 0, 0xFFFF, 1, 0}, {"SMALL", 4, 0, 1, 0xFFFF, 0xFFFF, 0x8000}}},
        // ((A AND B) AND C): C is looked up first, then B
        {"COUNT = 1 AND SMALL = 2 AND KEYA = 'x'",
         {{"COUNT", 4, 3, 0, 2, 0xFFFF, 0}, {"SMALL", 4, 3, 2, 1, 0xFFFF, 0x4000},
          {"KEYA", 4, 0, 1, 0xFFFF, 0xFFFF, 0x8000}}},
        // A function's element comes first and always goes on to its comparison.
        {"STRSCAN(KEYA, 'ab') = 1", {{"KEYA", 4, 4, 1, 0, 0, 0}, {"STRSCAN", 4, 0, 0, 0xFFFF, 0xFFFF, 0}}},
        {"COUNT = 1 AND CHANGE(SMALL, 'RATE', KEYA) > 2",
         {{"COUNT", 4, 3, 0, 2, 0xFFFF, 0}, {"SMALL", 7, 7, 2, 1, 1, 1}, {"CHGRATE", 7, 0, 1, 0xFFFF, 0xFFFF, 0x8000}}},
        {"COUNT = 1 OR MKTIME(KEYA, '+', '1D') > '1261218000000000'",
         {{"COUNT", 4, 2, 0, 0xFFFF, 2, 0}, {"KEYA", 7, 0, 2, 1, 1, 1}, {"KEYA", 7, 0, 1, 0xFFFF, 0xFFFF, 0x8000}}},
    };
    for (auto &c : cases) {
        VSF3_filter *f = nullptr;
        ASSERT_EQ(0u, build(std::string("SELECT KEYA FROM TST.TABA WHERE ") + c.where, &f)) << c.where;
        ASSERT_EQ((int)c.elements.size(), f->termCount) << c.where;
        auto *h = reinterpret_cast<VSF3_planhdr *>(f->plan);
        EXPECT_EQ(0, memcmp(h->eye, "FLTP", 4));
        EXPECT_EQ(0, strncmp(h->tableName, "TABA", 10));
        for (size_t k = 0; k < c.elements.size(); ++k) {
            auto [name, op, logical, id, success, fail, parent] = c.elements[k];
            VSF3_term &t = term(f, (int)k);
            EXPECT_EQ(name, std::string(t.columnName, strnlen(t.columnName, 10))) << c.where << " #" << k;
            EXPECT_EQ(op, t.compareOperator) << c.where << " #" << k;
            EXPECT_EQ(logical, t.logicalOperator) << c.where << " #" << k;
            EXPECT_EQ(id, t.elementID) << c.where << " #" << k;
            EXPECT_EQ(success, t.successID) << c.where << " #" << k;
            EXPECT_EQ(fail, t.failID) << c.where << " #" << k;
            EXPECT_EQ(parent, t.parentID) << c.where << " #" << k;
            EXPECT_EQ((int)k, t.termIndex);
        }
    }
}

// The grammar puts the column first; an entry holding the literal first
// (as a rewritten predicate may) is compiled with the relation mirrored.
TEST_F(RecordMode, ALiteralFirstIsMirrored)
{
    struct Case {
        const char *op;
        int code;
    } cases[] = {{"< ", 7}, {"> ", 6}, {"<=", 9}, {">=", 8}, {"<>", 5}, {"= ", 4}};
    for (auto &c : cases) {
        VPM1_Compiled &r = compile("SELECT KEYA FROM TST.TABA WHERE COUNT = 5");
        ASSERT_EQ(0u, r.status);
        VPM1_Table *t = r.plan->tables;
        VPM1_Expr *e = t->predicate;
        std::swap(e->lkind, e->rkind);
        std::swap(e->lref, e->rref);
        memcpy(e->op_text, c.op, 2);
        VSF3_filter *f = nullptr;
        ASSERT_EQ(0u, PM1_BuildRecordFilter(r.plan, t, &f)) << c.op;
        filters_.push_back(f);
        EXPECT_EQ(c.code, term(f, 0).compareOperator) << "5 " << c.op << " COUNT";
        EXPECT_EQ(std::string("COUNT"), term(f, 0).columnName);
        EXPECT_EQ(OPND_COLUMN, e->lkind);
    }
}

TEST_F(RecordMode, PlansPassTheRowsTheirPredicatesAccept)
{
    struct Row {
        const char *key;
        int32_t count;
        int16_t small;
    } rows[] = {{"svchost", 5, 1}, {"svcmon", 150, 2}, {"explorer", 200, 2}, {"sqlservr", 100, 3}};
    struct Case {
        const char *where;
        std::vector<bool> pass;
    } cases[] = {
        {"COUNT > 100", {false, true, true, false}},
        {"COUNT <= 100", {true, false, false, true}},
        {"KEYA = 'svcmon'", {false, true, false, false}},
        {"KEYA LIKE 'svc*'", {true, true, false, false}},
        {"KEYA LIKE 's?c*'", {true, true, false, false}},
        {"COUNT > 100 AND KEYA LIKE 'svc*'", {false, true, false, false}},
        {"COUNT < 10 OR SMALL = 3", {true, false, false, true}},
        {"(COUNT < 10 OR SMALL = 3) AND KEYA <> 'svchost'", {false, false, false, true}},
        {"COUNT = 1 OR SMALL = 2 OR KEYA = 'svchost'", {true, true, true, false}},
        {"SMALL < COUNT", {true, true, true, true}},
        {"COUNT = SMALL", {false, false, false, false}},
        {"SUBSTR(KEYA, 1, 2) = 'vc'", {true, true, false, false}},
        {"SUBSTR(KEYA, 3, 3) = 'lor' OR SUBSTR(KEYA, 0, 1) = 'q'", {false, false, true, false}},
    };
    for (auto &c : cases) {
        VSF3_filter *f = nullptr;
        VPM1_Plan *plan = nullptr;
        ASSERT_EQ(0u, build(std::string("SELECT KEYA FROM TST.TABA WHERE ") + c.where, &f, &plan)) << c.where;
        for (size_t k = 0; k < std::size(rows); ++k) {
            Record r(plan);
            r.text("KEYA", rows[k].key).integer("COUNT", rows[k].count).integer("SMALL", rows[k].small);
            EXPECT_EQ(c.pass[k], VSF3_Evaluate(f, r.bytes.data()) == 0) << c.where << " row " << rows[k].key;
        }
    }
}

TEST_F(RecordMode, LiteralsInThePool)
{
    VSF3_filter *f = nullptr;
    ASSERT_EQ(0u, build("SELECT KEYA FROM TST.TABA WHERE KEYA = 'abcde' AND COUNT = 7", &f));
    auto *pool = reinterpret_cast<VSF3_poolhdr *>(f->pool);
    EXPECT_EQ(0, memcmp(pool->eye, "LITP", 4));
    EXPECT_EQ(2, pool->count);
    auto *l1 = reinterpret_cast<VSF3_literal *>(f->pool + 16);
    EXPECT_EQ(1, l1->number);
    EXPECT_EQ(5, l1->givenLength);
    EXPECT_EQ(16, l1->capacity) << "the column's width";
    EXPECT_EQ(32, l1->entryLength);
    EXPECT_EQ(std::string("abcde           "), std::string(reinterpret_cast<char *>(l1 + 1), 16));
    auto *l2 = reinterpret_cast<VSF3_literal *>(f->pool + 16 + l1->entryLength);
    EXPECT_EQ(2, l2->number);
    EXPECT_EQ(496, l2->dataType);
    int32_t v;
    memcpy(&v, l2 + 1, 4);
    EXPECT_EQ(7, v);
    EXPECT_EQ(1, term(f, 0).rightLiteralID);
    EXPECT_EQ(0x0800, term(f, 0).rightFlags & 0x0800);
    EXPECT_EQ(2, term(f, 1).rightLiteralID);

    // A pool on its own: 5 bytes with capacity 10, then a change descriptor on a 16-byte boundary.
    alignas(8) uint8_t bytes[256] = {};
    PM1_RecordPool p{bytes, (int32_t)sizeof bytes, 16, nullptr, 0, 200};
    VSF3_term e{};
    ASSERT_EQ(0u, PM1_VPM2_AllocateLiteral(&p, &e, 0, 10, "ABCDE", 5, 452, 0, 0));
    auto *a = reinterpret_cast<VSF3_literal *>(bytes + 16);
    EXPECT_EQ(32, a->entryLength);
    EXPECT_EQ(std::string("ABCDE     "), std::string(reinterpret_cast<char *>(a + 1), 10));
    EXPECT_EQ(5, e.actualLength);
    EXPECT_EQ(0x0800, e.leftFlags);
    ASSERT_EQ(0u, PM1_VPM2_AllocateLiteral(&p, &e, 1, 8, nullptr, 0, 452, 0, 0));
    EXPECT_EQ(72, p.cursor);   // 16 + 32 + 24
    ASSERT_EQ(0u, PM1_VPM2_AllocateLiteral(&p, &e, 1, 64, nullptr, 0, 452, 2, 0));
    EXPECT_EQ(32, reinterpret_cast<VSF3_literal *>(bytes + 48)->entryLength) << "padded to the boundary";
    EXPECT_EQ(3, reinterpret_cast<VSF3_literal *>(bytes + 80)->number);
    ErrorCapture cap;
    EXPECT_EQ(201u, PM1_VPM2_AllocateLiteral(&p, &e, 1, 100, nullptr, 0, 452, 0, 0));
    EXPECT_NE(std::string::npos, cap.text.find("Literal Pool Boundary Violated (4/100/200)"));
}

TEST_F(RecordMode, ParameterMarkersArePlacedOnce)
{
    alignas(8) uint8_t bytes[256] = {};
    PM1_RecordPool p{bytes, (int32_t)sizeof bytes, 16, nullptr, 0, 200};
    std::vector<uint8_t> area(JMB_SqldaSize(2));
    auto *da = reinterpret_cast<sqlda *>(area.data());
    da->sqln = 2;
    VSF3_term a{}, b{};
    ASSERT_EQ(0u, PM1_VPM2_AllocateParmmarker(&p, &a, 1, da, 2, 4, 496, 0));
    EXPECT_EQ(1, da->sqlvar[1].sqltype == 496 ? 1 : 0);
    EXPECT_EQ(bytes + 32, da->sqlvar[1].sqldata) << "values arrive in the pool";
    EXPECT_EQ(0x8800, a.rightFlags);
    ASSERT_EQ(0u, PM1_VPM2_AllocateParmmarker(&p, &b, 0, da, 2, 4, 496, 0));
    EXPECT_EQ(1, b.leftLiteralID);
    EXPECT_EQ(1, p.count) << "the second use binds the same literal";
    EXPECT_EQ(201u, PM1_VPM2_AllocateParmmarker(&p, &b, 0, da, 3, 4, 496, 0)) << "beyond the entries";
}

TEST_F(RecordMode, ColumnToColumnCompares)
{
    VSF3_filter *f = nullptr;
    ASSERT_EQ(0u, build("SELECT KEYA FROM TST.TABA WHERE COUNT > SMALL", &f));
    EXPECT_EQ(0x0100, term(f, 0).leftFlags & 0x0100) << "INTEGER with SMALLINT: an extended compare";
    EXPECT_EQ(7, term(f, 0).columnOperator);
    EXPECT_EQ(4, term(f, 0).compareOperator);
    ASSERT_EQ(0u, build("SELECT KEYA FROM TST.TABA WHERE KEYA = NAME", &f));
    EXPECT_EQ(0x0100, term(f, 0).leftFlags & 0x0100) << "CHAR with VARCHAR: an extended compare";
    ErrorCapture cap;
    EXPECT_EQ(211u, build("SELECT KEYA FROM TST.TABA WHERE KEYA = UNAME", &f));
    EXPECT_NE(std::string::npos, cap.text.find("not compatible. status 211"));
}

TEST_F(RecordMode, RefusedPlans)
{
    struct Case {
        const char *sql;
        uint32_t status;
        const char *message;
    } cases[] = {
        {"SELECT KEYA FROM TST.TABA WHERE SEARCH(KEYA, 'MISSING', 'a*') OR COUNT = 1", 213,
         "OR operator(s) detected with Search Function. status = 213"},
        {"SELECT KEYA FROM TST.TABA WHERE SEARCH(KEYA, 'MISSING', 'a*') AND COUNT = 1", 213,
         "Search Function is not the last predicate. status = 213"},
        {"SELECT KEYA, COUNT, SMALL FROM TST.TABA WHERE SEARCH(KEYA, 'MISSING', 'a*')", 213,
         "exceeds 2 column limit with Missing"},
        {"SELECT KEYA, COUNT FROM TST.TABA WHERE SEARCH(KEYA, 'MISSING', 'a*')", 213,
         "error Column is not Search Column"},
        {"SELECT KEYA FROM TST.TABA WHERE SUBSTR(NAME, 3, 30) = 'x'", 58,
         "SUBSTR offset 3 length 30. Exceeds Column width 32 type 448"},
        {"SELECT KEYA FROM TST.TABA WHERE SUBSTR(KEYA, 10, 7) = 'x'", 58, "Exceeds Column width 16"},
        // A CHANGE predicate is only ever ANDed to the one before it.
        {"SELECT KEYA FROM TST.TABA WHERE COUNT = 1 OR CHANGE(SMALL, 'RATE', KEYA) > 2", 213,
         "Change function logical Operator not AND. Change function only supports AND'd predicates. status = 213"},
    };
    for (auto &c : cases) {
        ErrorCapture cap;
        VSF3_filter *f = nullptr;
        uint32_t st = build(c.sql, &f);
        EXPECT_EQ(c.status, st) << c.sql;
        EXPECT_NE(std::string::npos, cap.text.find(c.message)) << c.sql << "\n" << cap.text;
        EXPECT_EQ(nullptr, f);
    }
    {
        // More elements than the plan counted: the plan is refused, not overrun.
        ErrorCapture cap;
        VPM1_Compiled &r = compile("SELECT KEYA FROM TST.TABA WHERE COUNT = 1 AND SMALL = 2");
        ASSERT_EQ(0u, r.status);
        r.plan->filter_nodes = 1;
        VSF3_filter *f = nullptr;
        EXPECT_EQ(201u, PM1_BuildRecordFilter(r.plan, r.plan->tables, &f));
        EXPECT_EQ(nullptr, f);
        EXPECT_NE(std::string::npos, cap.text.find("Filter Element Boundary Violated (1/1)"));
    }
    VSF3_filter *f = nullptr;
    ASSERT_EQ(0u, build("SELECT KEYA FROM TST.TABA WHERE COUNT = 1 AND SEARCH(KEYA, 'MISSING', 'a*', 'b')", &f));
    EXPECT_EQ(2, f->termCount);
    EXPECT_EQ(12, term(f, 1).functionType);
}

TEST_F(RecordMode, VirtualColumnInformation)
{
    VPM1_Compiled &r = compile("SELECT KEYB, VIRT FROM TST.TABB");
    ASSERT_EQ(0u, r.status) << r.step;
    PM1_VirtualColumn info[2] = {};
    ASSERT_EQ(0u, VPM1_CreateVirtualColumnInfo(r.plan, r.plan->tables, info, 2));
    EXPECT_STREQ("VIRT", info[0].name);
    EXPECT_EQ(496, info[0].sqltype & ~1);
    EXPECT_EQ(4, info[0].length);
    EXPECT_STREQ("", info[1].name) << "one virtual column";
    EXPECT_EQ(201u, VPM1_CreateVirtualColumnInfo(r.plan, r.plan->tables, info, 0)) << "more than the entries";
}

TEST_F(RecordMode, TheFilterObjectRefreshesMarkersEachSample)
{
    VSF3_filter *rf = nullptr;
    VPM1_Plan *plan = nullptr;
    ASSERT_EQ(0u, build("SELECT KEYA FROM TST.TABA WHERE COUNT > ? AND KEYA LIKE ?", &rf, &plan));
    filters_.clear();   // owned by the filter object from here on
    auto *da = reinterpret_cast<sqlda *>(const_cast<uint8_t *>(static_cast<const uint8_t *>(plan->sqlda)) + 16);
    ASSERT_EQ(2, da->sqld);
    JMB_Handle h{};
    ASSERT_EQ(0u, vst1::CreateRecordFilter(nullptr, rf, &h));
    auto *f = static_cast<vst1::Filter *>(h.object);
    // The requester's own buffers, as a client fills them.
    int32_t id = 0;
    char pattern[16] = {};
    da->sqlvar[0].sqldata = &id;
    da->sqlvar[1].sqldata = pattern;
    Record r(plan);
    r.text("KEYA", "svchost").integer("COUNT", 150);
    f->row = r.bytes.data();
    struct Case {
        int32_t id;
        const char *pattern;
        uint32_t setup, process;
    } cases[] = {
        {100, "sv?host", 0, 0}, {100, "svc*", 0, 0}, {200, "svc*", 0, 67}, {100, "exp*", 0, 67}, {100, "svchost", 0, 0},
    };
    for (auto &c : cases) {
        id = c.id;
        memcpy(pattern, c.pattern, strlen(c.pattern));
        da->sqlvar[1].sqllen = (int16_t)strlen(c.pattern);
        EXPECT_EQ(c.setup, vst1::SetupFilter(h.check, f)) << c.id << " " << c.pattern;
        EXPECT_EQ(c.process, vst1::ProcessFilter(h.check, f)) << c.id << " " << c.pattern;
        memset(pattern, 0, sizeof pattern);
    }
    // A value longer than its room is refused, not copied.
    da->sqlvar[1].sqllen = 200;
    EXPECT_EQ(64u, vst1::SetupFilter(h.check, f));

    // The version-131 form: the current plan and pool when they hold no national literals.
    uint8_t *p = nullptr, *q = nullptr;
    int32_t pl = -1, ql = -1;
    EXPECT_EQ(1004u, vst1::ProduceAltFilter(h.check, f, &p, &pl, &q, &ql, 130, 0));
    EXPECT_EQ(215u, vst1::ProduceAltFilter(h.check, f, &p, nullptr, &q, &ql, 131, 0));
    ASSERT_EQ(0u, vst1::ProduceAltFilter(h.check, f, &p, &pl, &q, &ql, 131, 0));
    EXPECT_EQ(rf->plan, p);
    EXPECT_EQ(rf->pool, q);
    EXPECT_EQ(reinterpret_cast<VSF3_planhdr *>(rf->plan)->length, pl);
    EXPECT_EQ(0u, vst1::DestroyFilter(h.check, f));

    // National literals: the version-131 pool is a translated copy, built once.
    ASSERT_EQ(0u, build("SELECT KEYA FROM TST.TABA WHERE UNAME = 'abc'", &rf));
    filters_.clear();
    ASSERT_EQ(0u, vst1::CreateRecordFilter(nullptr, rf, &h));
    f = static_cast<vst1::Filter *>(h.object);
    ASSERT_EQ(0u, vst1::ProduceAltFilter(h.check, f, &p, &pl, &q, &ql, 131, 0));
    EXPECT_EQ(rf->plan, p);
    EXPECT_NE(rf->pool, q);
    ASSERT_NE(nullptr, q);
    uint8_t *again = nullptr;
    ASSERT_EQ(0u, vst1::ProduceAltFilter(h.check, f, &p, &pl, &again, &ql, 131, 0));
    EXPECT_EQ(q, again);
    auto *alt = reinterpret_cast<VSF3_literal *>(q + 16);
    EXPECT_EQ(452, alt->dataType) << "the national literal as plain characters";
    EXPECT_EQ(0u, vst1::DestroyFilter(h.check, f));

    // A tree filter has no plan to hand out.
    ASSERT_EQ(0u, vst1::CreateFilter(nullptr, &h));
    EXPECT_EQ(0u, vst1::ProduceAltFilter(h.check, static_cast<vst1::Filter *>(h.object), &p, &pl, &q, &ql, 131, 0));
    EXPECT_EQ(nullptr, p);
    EXPECT_EQ(0, pl);
    EXPECT_EQ(0u, vst1::DestroyFilter(h.check, h.object));
}

} // namespace
