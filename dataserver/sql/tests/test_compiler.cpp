// The compiler passes over the test catalogue: compiler input and the
// function checks, catalogue resolution and record layout, normalisation
// and placement, distributed requests, and the view-plan storage.
#include "compiler_fixture.h"
#include "jmbpmf.h"
#include <random>

using namespace sqltest;

namespace {

using SqlCompiler = CompilerTest;

// --- storage -------------------------------------------------------------------
TEST_F(SqlCompiler, StorageKindsAndTermination)
{
    void *p = nullptr;
    ASSERT_EQ(0u, VPM1_Allocate(VPM_HEAP, 100, &p));
    uint32_t len;
    memcpy(&len, static_cast<char *>(p) - 4, 4);
    EXPECT_EQ(100u, len);
    for (int k = 0; k < 100; ++k)
        EXPECT_EQ(0, static_cast<char *>(p)[k]);
    EXPECT_EQ(0u, VPM1_Free(VPM_HEAP, p));
    EXPECT_EQ(201u, VPM1_Allocate(3, 8, &p));
    EXPECT_EQ(nullptr, p);
    for (uint32_t kind : {VPM_COLM, VPM_EXPR, VPM_TABL, VPM_OBJ, VPM_JOIN}) {
        ASSERT_EQ(0u, VPM1_Allocate(kind, 8, &p)) << kind;
        EXPECT_EQ(0u, VPM1_Free(kind, p));
    }
    EXPECT_EQ(0u, VPM11TRM());
    EXPECT_EQ(700u, VPM11TRM());
    EXPECT_EQ(201u, VPM1_Allocate(VPM_HEAP, 8, &p));
    ASSERT_EQ(0u, VPM11INT());
}

// --- compiler input ------------------------------------------------------------
TEST_F(SqlCompiler, InputDefaultsAndSharedColumns)
{
    load();
    VPM1_Compiled &c = compile("SELECT A, B FROM T");
    EXPECT_EQ(209u, c.status);   // input passed, T is not in the catalogue
    EXPECT_STREQ("catalog", c.step);
    ASSERT_TRUE(c.plan && c.plan->tables);
    EXPECT_EQ("BXVFT", name(c.plan->tables->application));
    EXPECT_EQ("AUTHID", name(c.plan->tables->owner));
    EXPECT_EQ(1, column(c.plan, "A")->out_seq);
    EXPECT_EQ(2, column(c.plan, "B")->out_seq);

    VPM1_Compiled &s = compile("SELECT KEYA FROM TST.TABA WHERE KEYA = 'x'");
    ASSERT_EQ(0u, s.status) << s.step;
    VPM1_Column *k = column(s.plan, "KEYA");
    ASSERT_TRUE(k);
    EXPECT_EQ(COL_OUTPUT | COL_PREDICATE, k->flags & (COL_OUTPUT | COL_PREDICATE));
    EXPECT_EQ(1, k->pred_refs);
    EXPECT_EQ(k, s.plan->columns);
    EXPECT_EQ(nullptr, k->next);   // one entry (the index walk found it among the predicate columns)

    VPM1_Compiled &g = compile("SELECT SUMMARY(COUNT), COUNT FROM TST.TABA");
    ASSERT_TRUE(g.plan);
    ASSERT_TRUE(g.plan->functions);
    EXPECT_EQ(1, g.plan->functions->aggregate);
    EXPECT_TRUE(column(g.plan, "COUNT", 1));
    EXPECT_TRUE(column(g.plan, "COUNT", 0));
}

TEST_F(SqlCompiler, InputStatuses)
{
    load();
    struct Case {
        const char *sql;
        uint32_t rc;
    } cases[] = {
        {"SELECT KEYA FROM TST.TABA GROUP BY KEYA", 218},
        {"SELECT KEYA, COUNT(NAME) FROM TST.TABA GROUP BY 1", 0},
        {"SELECT KEYA, NAME FROM TST.TABA ORDER BY 2", 0},
        {"SELECT KEYA, NAME FROM TST.TABA ORDER BY 9", 201},
        {"SELECT KEYA FROM TST.TABA WHERE COUNT = SMALL % 2", 201},
        {"SELECT KEYA FROM TST.TABA WHERE COUNT = SMALL + 2", 0},
        {"SELECT SUM(COUNT), REGE(NAME, 'a*') FROM TST.TABA", 213},
        {"SELECT REGE(NAME, 'a*') FROM TST.TABA", 0},
        {"SELECT STRSCAN(NAME) FROM TST.TABA", 201},
        {"SELECT STRSCAN(NAME, 5) FROM TST.TABA", 201},
        {"SELECT SUBSTR(NAME, 1, 4) FROM TST.TABA", 0},
        {"SELECT SUBSTR(NAME, 'x', 4) FROM TST.TABA", 201},
        {"SELECT MKTIME(KEYA, 'x', '45S') FROM TST.TABA", 201},
        {"SELECT MKTIME(KEYA, '+', 45) FROM TST.TABA", 201},
        {"SELECT MKTIME(NAME, '+', '45S') FROM TST.TABA", 201},   // not a 16-character fixed column
        {"SELECT CHANGE(COUNT, 'PCT') FROM TST.TABA", 201},
        {"SELECT CHANGE(COUNT, 'BAD', SMALL) FROM TST.TABA", 201},
        {"SELECT CHANGE(COUNT, 'PCT', SMALL) FROM TST.TABA", 0},
        {"SELECT CHANGE(NAME, 'RATE', SMALL) FROM TST.TABA", 213},
        {"SELECT SUM(COUNT) FROM TST.TABA HISTORY()", 213},
        {"SELECT TARGET(KEYA) FROM TST.TABA", 0},
        {"SELECT ABCDEFGHIJKLMNOPQRSTU(KEYA) FROM TST.TABA", 201},
        {"INSERT INTO TST.TABB (KEYB, VALUE) VALUES ('a')", 201},
        {"INSERT INTO TST.TABB (KEYB) SELECT TABA.KEYA FROM TST.TABA", 0},
        // Unqualified in the subselect: the subselect's own FROM table, not the INSERT's.
        {"INSERT INTO TST.TABB (KEYB) SELECT KEYA FROM TST.TABA", 0},
        {"INSERT INTO TST.TABB (KEYB) SELECT KEYB FROM TST.TABA", 202},   // TABA has no KEYB
        {"UPDATE TST.TABB SET VALUE = 1 WHERE KEYB = 'a'", 0},
        {"DELETE FROM TST.TABB WHERE KEYB = 'a'", 0},
    };
    for (auto &c : cases) {
        VPM1_Compiled &r = compile(c.sql);
        EXPECT_EQ(c.rc, r.status) << c.sql << " (" << r.step << ")";
    }
}

TEST_F(SqlCompiler, UnknownStatementRootIsRefused)
{
    // a request specification naming an entry that is no statement
    PRS_StatementRecord rec{"SELECT A FROM T"};
    PRS_StatementEntry ent{0, 0, &rec};
    PRS_sqlca ca;
    PRS_ListDescriptor d{};
    ASSERT_EQ(0u, PRS_ParseSqlList(0, nullptr, 1, &ent, &ca, &d));
    uint32_t leaf = 1;
    memcpy(d.array[PRS_REQSPEC].address, &leaf, 4);
    VPM1_Plan *p = nullptr;
    ASSERT_EQ(0u, VPM1_CreatePlan(&d, 0, &p));
    ErrorCapture cap;
    EXPECT_EQ(201u, VPM1_Input(p));
    EXPECT_NE(std::string::npos, cap.text.find("Unknown SQL statement type, status = 201"));
    VPM1_DestroyPlan(p);
    free(d.array[0].address);
}

TEST_F(SqlCompiler, MktimeIncrements)
{
    load();
    struct Case {
        const char *inc;
        uint32_t rc;
    } cases[] = {
        {"45S", 0}, {"24H", 0}, {"-10D", 0}, {"45X", 201}, {"4A5S", 201}, {"2147483647S", 0},
        {"2147483648S", 201}, {"-2147483648S", 0}, {"-2147483649S", 201}, {"123456789012S", 201}, {"S", 201},
    };
    for (auto &c : cases) {
        std::string sql = std::string("SELECT MKTIME(KEYA, '+', '") + c.inc + "') FROM TST.TABA";
        EXPECT_EQ(c.rc, compile(sql).status) << c.inc;
    }
    ErrorCapture cap;
    compile("SELECT MKTIME(KEYA, '+', '4A5S') FROM TST.TABA");
    EXPECT_NE(std::string::npos, cap.text.find(" time increment, e.g. '45S' (45 Seconds)"));
}

TEST_F(SqlCompiler, RecordModeIsClearedByShape)
{
    load();
    struct Case {
        const char *sql;
        bool record_mode;
    } cases[] = {
        {"SELECT KEYA FROM TST.TABA WHERE COUNT = 1", true},
        {"SELECT KEYA FROM TST.TABA ORDER BY KEYA", false},
        {"SELECT TABA.KEYA FROM TST.TABA, TST.TABB WHERE TABA.KEYA = TABB.KEYB", false},
        {"SELECT MATCH(KEYA) FROM TST.TABA", false},
        {"SELECT KEYA FROM TST.TABA WHERE COUNT = SMALL + 1", false},
    };
    for (auto &c : cases) {
        VPM1_Compiled &r = compile(c.sql);
        ASSERT_EQ(0u, r.status) << c.sql << " " << r.step;
        EXPECT_EQ(c.record_mode, (r.plan->flags & VPM_F_RECORDMODE) != 0) << c.sql;
    }
}

// --- catalogue resolution -------------------------------------------------------------
TEST_F(SqlCompiler, CatalogStatuses)
{
    load();
    ErrorCapture cap;
    struct Case {
        const char *sql;
        uint32_t rc;
        const char *message;
    } cases[] = {
        {"SELECT A FROM ABCDEFGHI.T", 56, "Appl Name Length 9 exceeds SQL limit 8 status 56"},
        {"SELECT A FROM ABCDEFGH.T", 209, "Table/View name T for  Application ABCDEFGH Not Found."},
        {"SELECT A FROM TST.ABCDEFGHIJK", 56, "Table Name Length 11 exceeds SQL limit 10"},
        {"SELECT A FROM TST.ABCDEFGHIJ", 209, nullptr},
        {"SELECT ABCDEFGHIJK FROM TST.TABA", 56, "Column Name Length 11 exceeds SQL limit 10"},
        {"SELECT ABCDEFGHIJ FROM TST.TABA", 202, "Column ABCDEFGHIJ in Table TABA for Application TST Not Found."},
    };
    for (auto &c : cases) {
        cap.text.clear();
        EXPECT_EQ(c.rc, compile(c.sql).status) << c.sql;
        if (c.message) {
            EXPECT_NE(std::string::npos, cap.text.find(c.message)) << c.sql << "\n" << cap.text;
        }
    }
}

TEST_F(SqlCompiler, HistoryRecordsAtThreeLevels)
{
    // TABA has a table-level record; without the table and application levels the "JKW" one serves; without any: 208
    struct Case {
        std::vector<std::string> drop;
        uint32_t rc;
        const char *trace;
    } cases[] = {
        {{}, 0, "Using Table Level History Record for TST TABA"},
        {{"HTST     TABA"}, 0, "Using Application Level History Record for TST TABA"},
        {{"HTST"}, 0, "Using JKW Level History Record for TST TABA"},
        {{"HTST", "HJKW"}, 208, "History info TABA for Application TST Not Found."},
    };
    for (auto &c : cases) {
        load(changed_catalog(c.drop));
        ErrorCapture cap;
        RAS1_InterpretString("(UNIT:JMBPMCAT STATE)", -1);
        VPM1_Compiled &r = compile("SELECT KEYA, COUNT FROM TST.TABA HISTORY()");
        EXPECT_EQ(c.rc, r.status) << c.trace;
        EXPECT_NE(std::string::npos, cap.text.find(c.trace)) << cap.text;
        for (auto &x : compiled_)
            VPM1_ReleaseCompiled(x.get());
        compiled_.clear();
        VDC_Close(&cat_);
        cat_ = JMB_Handle{};
        vdcterm();
    }
}

TEST_F(SqlCompiler, JoinsAndJoinOrder)
{
    load();
    // The catalogue joins TABA to TABB only; written the other way round, TABA goes first.
    VPM1_Compiled &r = compile("SELECT TABB.VALUE, TABA.NAME FROM TST.TABB, TST.TABA WHERE TABB.KEYB = TABA.KEYA");
    ASSERT_EQ(0u, r.status) << r.step;
    EXPECT_EQ((std::vector<std::string>{"TABA", "TABB"}), table_order(r.plan));
    ASSERT_TRUE(r.plan->joins);
    EXPECT_EQ("JOINAB", name(r.plan->joins->name));
    EXPECT_EQ("TABA", name(r.plan->joins->from->table));
    EXPECT_EQ("KEYA", name(r.plan->joins->from_column->name));

    // No catalogued join: equal domains give a dynamic join, different ones 201
    VPM1_Compiled &d = compile("SELECT TABA.NAME, TABB.VALUE FROM TST.TABA, TST.TABB WHERE TABA.COUNT = TABB.VALUE");
    ASSERT_EQ(0u, d.status) << d.step;
    ASSERT_TRUE(d.plan->joins);
    EXPECT_EQ(nullptr, d.plan->joins->from_column);   // dynamic: tables only
    EXPECT_EQ((std::vector<std::string>{"TABA", "TABB"}), table_order(d.plan));
    EXPECT_EQ(201u, compile("SELECT TABA.NAME FROM TST.TABA, TST.TABB WHERE TABA.NAME = TABB.VALUE").status);
    EXPECT_EQ(201u, compile("SELECT NAME FROM TST.TABA, TST.TABB").status);   // unqualified with two tables
}

TEST_F(SqlCompiler, ColumnsResolveWithTheirLayout)
{
    load();
    VPM1_Compiled &r = compile("SELECT COUNT(NAME) FROM TST.TABA");
    ASSERT_EQ(0u, r.status) << r.step;
    VPM1_Column *n = column(r.plan, "NAME", 5);
    ASSERT_TRUE(n && n->desc);
    EXPECT_EQ(496, n->desc->sqltype);
    EXPECT_EQ(4, n->desc->length);

    VPM1_Compiled &u = compile("SELECT USHORT, UBIN FROM TST.TABA");
    ASSERT_EQ(0u, u.status);
    EXPECT_TRUE(column(u.plan, "USHORT")->flags & COL_COUNTED);
    EXPECT_EQ(50u, column(compile("SELECT UNAME FROM TST.TABA").plan, "UNAME")->record_offset);

    // a HISTORY request lays its columns out one after the other; the same column shares its place
    VPM1_Compiled &h = compile("SELECT KEYA, COUNT FROM TST.TABA HISTORY() WHERE COUNT > 1");
    ASSERT_EQ(0u, h.status) << h.step;
    EXPECT_EQ(0u, column(h.plan, "KEYA")->virtual_offset);
    EXPECT_EQ(16u, column(h.plan, "COUNT")->virtual_offset);
    EXPECT_EQ(20u, h.plan->record_length);

    // a virtual column is placed after the record
    VPM1_Compiled &v = compile("SELECT KEYB, VIRT FROM TST.TABB");
    ASSERT_EQ(0u, v.status) << v.step;
    EXPECT_TRUE(v.plan->flags & VPM_F_RECORDMODE);
    EXPECT_EQ(28u, v.plan->record_length);
    EXPECT_EQ(28u, column(v.plan, "VIRT")->virtual_offset);
    EXPECT_EQ(32u, v.plan->virtual_record_length);
}

TEST_F(SqlCompiler, RecordModeNeedsADescribedRecord)
{
    // A column served by another emitter turns record mode off for the request, which still compiles.
    load(changed_catalog({"CTST     TABA      FLT"}, "CTST     TABA      FLT                                   D_F8      OTHEREMTTSTP9           YN\n"));
    ErrorCapture cap;
    RAS1_InterpretString("(UNIT:JMBPMCAT STATE)", -1);
    VPM1_Compiled &r = compile("SELECT KEYA FROM TST.TABA");
    ASSERT_EQ(0u, r.status) << r.step;
    EXPECT_FALSE(r.plan->flags & VPM_F_RECORDMODE);
    EXPECT_NE(std::string::npos, cap.text.find(" RecordMode disabled - Catalog Issue"));
}

TEST_F(SqlCompiler, RecordModeStaysWithinTheFilterPlanLimits)
{
    load();
    auto terms = [](int n) {
        std::string w;
        for (int i = 0; i < n; ++i)
            w += (i ? " AND COUNT <> " : "COUNT <> ") + std::to_string(i);
        return "SELECT KEYA FROM TST.TABA WHERE " + w;
    };
    VPM1_Compiled &few = compile(terms(85));   // 85 comparisons and 84 ANDs: 169 terms
    ASSERT_EQ(0u, few.status) << few.step;
    EXPECT_TRUE(few.plan->flags & VPM_F_RECORDMODE);
    VPM1_Compiled &many = compile(terms(90));
    ASSERT_EQ(0u, many.status) << many.step;
    EXPECT_FALSE(many.plan->flags & VPM_F_RECORDMODE);
}

TEST_F(SqlCompiler, InsertIntoAKeyedFileCompletesTheRecord)
{
    // TABA as a table of the keyed files: an INSERT supplies the columns it does not name
    load(changed_catalog({"TTST     TABA"},
                         "TTST     TABA                                            TABAFILE                TSTLOC  "
                         "TORV.QA1TABA    YJSWSPINSVSD1VSMDVSU1VSMUJMBTPRB  ROWS=20                         \n"));
    VPM1_Compiled &r = compile("INSERT INTO TST.TABA (KEYA, NAME) VALUES ('k', 'n')");
    ASSERT_EQ(0u, r.status) << r.step;
    std::vector<std::string> defaults;
    for (VPM1_Column *c = r.plan->tables->first_column; c; c = c->next_in_table)
        if (c->flags & COL_DEFAULT)
            defaults.push_back(name(c->name));
    EXPECT_EQ((std::vector<std::string>{"UNAME", "UVAR", "COUNT", "SMALL", "USHORT", "BIN", "FLT", "UBIN", "ID", "X", "Y"}), defaults);
    uint16_t values = 0, defaulted = 0;
    for (VPM1_Value *v = r.plan->values; v; v = v->next) {
        values++;
        defaulted += v->kind == OPND_DEFAULT;
    }
    EXPECT_EQ(13, values);
    EXPECT_EQ(11, defaulted);
    EXPECT_EQ(156u, r.plan->record_length);
}

TEST_F(SqlCompiler, CleanUpReleasesEachEntryOnce)
{
    load();
    VPM1_Compiled &r = compile("SELECT TABA.NAME, SUM(TABB.VALUE) FROM TST.TABA, TST.TABB WHERE TABA.KEYA = TABB.KEYB "
                               "GROUP BY TABA.NAME ORDER BY 1");
    ASSERT_EQ(0u, r.status) << r.step;
    EXPECT_EQ(0u, CleanUp(r.plan));
    EXPECT_EQ(nullptr, r.plan->tables);
    EXPECT_EQ(0u, CleanUp(r.plan));   // nothing is released twice
}

TEST_F(SqlCompiler, ViewsBecomeNestedPlans)
{
    load();
    VPM1_Compiled &r = compile("SELECT KEYA FROM TST.VIEWA");
    ASSERT_EQ(0u, r.status) << r.step;
    ASSERT_TRUE(r.plan->underlying);
    VPM1_Column *k = column(r.plan, "KEYA");
    ASSERT_TRUE(k && k->desc);
    EXPECT_EQ(452, k->desc->sqltype);
    // a column the view does not deliver
    EXPECT_EQ(1012u, compile("SELECT NAME FROM TST.VIEWA").status);
}

// --- normalisation and placement -------------------------------------------------------
std::string formula(VPM1_Plan *p)
{
    char b[2048];
    jmbpmf::format(p->normalised ? p->normalised->tree : nullptr, b, sizeof b);
    return b;
}

TEST_F(SqlCompiler, NormalisationRules)
{
    load();
    struct Case {
        const char *where;
        const char *want;
    } cases[] = {
        {"COUNT = 1", "(TABA.COUNT = 1)"},
        {"(KEYA = 'a' OR NAME = 'b') AND COUNT = 1",
         "(((TABA.COUNT = 1) AND (TABA.KEYA = 'a')) OR ((TABA.COUNT = 1) AND (TABA.NAME = 'b')))"},
        // the same comparison of the same entries is one atom
        {"(COUNT = SMALL OR NAME = 'x') AND COUNT = SMALL", "(TABA.COUNT = TABA.SMALL)"},
        {"COUNT = SMALL OR COUNT = SMALL", "(TABA.COUNT = TABA.SMALL)"},
        {"COUNT = 1 OR COUNT = 1", "((TABA.COUNT = 1) OR (TABA.COUNT = 1))"},   // two literals, two atoms
        {"NOT COUNT = 1 AND SMALL = 2", "(NOT (TABA.COUNT = 1) AND (TABA.SMALL = 2))"},
    };
    for (auto &c : cases) {
        uint32_t st;
        VPM1_Plan *p = prepare(std::string("SELECT KEYA FROM TST.TABA WHERE ") + c.where, &st);
        ASSERT_EQ(0u, st) << c.where;
        ASSERT_EQ(0u, JMBPMF1(p, p->exprs)) << c.where;
        EXPECT_EQ(c.want, formula(p)) << c.where;
        JMBPMF2(p);
    }
    uint32_t st;
    VPM1_Plan *p = prepare("SELECT KEYA FROM TST.TABA WHERE COUNT = 1", &st);
    ASSERT_EQ(0u, JMBPMF1(p, p->exprs));
    EXPECT_EQ(500, p->normalised->tree->number);
    JMBPMF2(p);
}

std::string ors(int n)
{
    std::string s;
    for (int i = 0; i < n; ++i)
        s += (i ? " OR COUNT = " : "COUNT = ") + std::to_string(i);
    return s;
}

TEST_F(SqlCompiler, DisjunctLimitAndGuard)
{
    load();
    EXPECT_EQ(0u, compile("SELECT KEYA FROM TST.TABA WHERE " + ors(200)).status);
    EXPECT_EQ(201u, compile("SELECT KEYA FROM TST.TABA WHERE " + ors(201)).status);
    std::string ten;
    for (int i = 0; i < 10; ++i)
        ten += (i ? " AND (COUNT = " : "(COUNT = ") + std::to_string(i) + " OR SMALL = " + std::to_string(i) + ")";
    VPM1_Compiled &g = compile("SELECT KEYA FROM TST.TABA WHERE " + ten);
    EXPECT_EQ(201u, g.status);
    EXPECT_STREQ("optimize", g.step);
}

TEST_F(SqlCompiler, PlacementOnTablesAndIndexes)
{
    load();
    VPM1_Compiled &a = compile("SELECT NAME FROM TST.TABA WHERE KEYA = 'x' AND COUNT = 1");
    ASSERT_EQ(0u, a.status) << a.step;
    VPM1_Table *t = a.plan->tables;
    EXPECT_EQ("((TABA.KEYA = 'x') AND (TABA.COUNT = 1))", expr(t->predicate));
    EXPECT_EQ("(TABA.KEYA = 'x')", expr(t->index_predicate));

    // a column compared with a function is placed, not dropped, on a one-table request
    VPM1_Compiled &f = compile("SELECT NAME FROM TST.TABA WHERE KEYA = SUBSTR(NAME, 1, 4)");
    ASSERT_EQ(0u, f.status) << f.step;
    EXPECT_EQ("(TABA.KEYA = SUBSTR(NAME, 1, 4))", expr(f.plan->tables->predicate));

    VPM1_Compiled &b = compile("SELECT NAME FROM TST.TABA WHERE KEYA = 'x' OR COUNT = 1");
    ASSERT_EQ(0u, b.status);
    EXPECT_EQ(nullptr, b.plan->tables->index_predicate);
    EXPECT_EQ("((TABA.KEYA = 'x') OR (TABA.COUNT = 1))", expr(b.plan->tables->predicate));

    // two tables: each atom on the table of its level
    VPM1_Compiled &j = compile("SELECT TABA.NAME, TABB.VALUE FROM TST.TABA, TST.TABB "
                               "WHERE TABA.KEYA = TABB.KEYB AND (TABA.COUNT = 1 OR TABA.SMALL = 2)");
    ASSERT_EQ(0u, j.status) << j.step;
    VPM1_Table *ta = j.plan->tables, *tb = ta->next;
    EXPECT_EQ("((TABA.COUNT = 1) OR (TABA.SMALL = 2))", expr(ta->predicate));
    EXPECT_EQ("(TABA.KEYA = TABB.KEYB)", expr(tb->predicate));   // one atom in both disjuncts
}

TEST_F(SqlCompiler, ConnectFiltersPutsTheWholePredicateOnTheLastTable)
{
    ASSERT_EQ(0u, VPM11TRM());
    static VPM1_Services svc = VPM1_GetServices();
    svc.check_env = [](const char *name, const char *value) -> uint32_t {
        return strcmp(name, "CONNECTFILTERS") == 0 && strcmp(value, "ON") == 0 ? 0 : 5;
    };
    VPM1_SetServices(&svc);
    ASSERT_EQ(0u, VPM11INT());
    load();
    VPM1_Compiled &j = compile("SELECT TABA.NAME, TABB.VALUE FROM TST.TABA, TST.TABB "
                               "WHERE TABA.KEYA = TABB.KEYB AND (TABA.COUNT = 1 OR TABB.VALUE = 2)");
    ASSERT_EQ(0u, j.status) << j.step;
    VPM1_Table *tb = j.plan->tables->next;
    std::string s = expr(tb->predicate);
    // its level predicate AND the whole formula
    EXPECT_EQ("(((TABA.KEYA = TABB.KEYB) OR ((TABA.KEYA = TABB.KEYB) AND (TABB.VALUE = 2))) AND "
              "(((TABA.KEYA = TABB.KEYB) AND (TABA.COUNT = 1)) OR ((TABA.KEYA = TABB.KEYB) AND (TABB.VALUE = 2))))",
              s);
}

TEST_F(SqlCompiler, MutatedStatementsNeverCrashThePasses)
{
    load();
    std::mt19937 rng(4711);
    const char *seeds[] = {
        "SELECT TABA.NAME, SUM(TABB.VALUE) FROM TST.TABA, TST.TABB WHERE TABA.KEYA = TABB.KEYB AND (TABA.COUNT = 1 "
        "OR NOT TABA.SMALL = 2) GROUP BY TABA.NAME HAVING SUM(TABB.VALUE) > 3 ORDER BY 1 DESC",
        "SELECT MKTIME(KEYA, '+', '45S'), SUBSTR(NAME, 1, 4), STRSCAN(NAME, ?) FROM TST.TABA HISTORY() WHERE "
        "COUNT = (SELECT VALUE FROM TST.TABB WHERE KEYB = 'x')",
        "INSERT INTO TST.TABB (KEYB, VALUE) VALUES ('a', 0x1F)", "UPDATE TST.TABB SET VALUE = ? WHERE KEYB LIKE 'a*'",
        "DELETE FROM TST.TABB AT ('N1') WHERE VALUE >= -1.5e3", "SELECT KEYA FROM TST.VIEWA WHERE KEYA = 'q'",
    };
    const char *words[] = {"SELECT", "FROM", "WHERE", "AND", "OR", "NOT", "(", ")", ",", "=", "TST.TABA", "KEYA",
                           "SUM(", "?", "'x'", "1", "GROUP BY", "ORDER BY", "HISTORY()", "AT ('N1')", "TABB.VALUE"};
    for (int round = 0; round < 1500; ++round) {
        std::string s = seeds[round % 6];
        int edits = 1 + (int)(rng() % 4);
        for (int k = 0; k < edits; ++k) {
            size_t at = s.empty() ? 0 : rng() % s.size();
            if (rng() % 2)
                s.insert(at, std::string(" ") + words[rng() % 21] + " ");
            else if (!s.empty())
                s.erase(at, 1 + rng() % 6);
        }
        VPM1_Compiled c;
        VPM1_CompileText(&cat_, s.c_str(), 0, &c);
        VPM1_ReleaseCompiled(&c);
    }
}

// --- distributed requests -----------------------------------------------------------------
VPM1_SocketArea hub_area{0, 1, 0, "HUBNODE"};
uint32_t fake_resolve(const char *node, char *socket, char *server, uint32_t *local)
{
    std::string n = node;
    if (n == "N1" || n == "N2" || n == "*EIB") {
        strcpy(socket, "ip.pipe:10.0.0.1[1918]");
        if (!server[0])
            strcpy(server, "SRV1");
        *local = 0;
        return 0;
    }
    if (n == "HUBNODE" || n == "*HUB") {
        *local = 1;
        if (!server[0])
            strcpy(server, "HUBSRV");
        return 0;
    }
    return 5;
}

class SqlDistributed : public CompilerTest {
protected:
    void SetUp() override
    {
        CompilerTest::SetUp();
        svc_ = VPM1_GetServices();
        svc_.socket_area = [] { return (const VPM1_SocketArea *)&hub_area; };
        svc_.resolve_node = fake_resolve;
        VPM1_SetServices(&svc_);
        load();
    }
    VPM1_Services svc_;
};

TEST_F(SqlDistributed, LocalHubRunsHere)
{
    VPM1_Compiled &r = compile("SELECT KEYA FROM TST.TABA AT ('*HUB') WHERE COUNT = 1");
    ASSERT_EQ(0u, r.status) << r.step;
    EXPECT_FALSE(r.plan->flags & VPM_F_DISTRIBUTED);
    EXPECT_EQ(0, r.plan->node_name_count);
    EXPECT_TRUE(r.plan->tables->predicate);

    VPM1_Compiled &n = compile("SELECT $NODENAME(), KEYA FROM TST.TABA AT ('*HUB')");
    ASSERT_EQ(0u, n.status) << n.step;
    EXPECT_TRUE(n.plan->flags & VPM_F_DISTRIBUTED);
    ASSERT_TRUE(n.plan->base_table);
    EXPECT_EQ("DISTLOC", name(n.plan->base_table->locator));
    EXPECT_EQ("$NODENAME", name(n.plan->columns->name));
    EXPECT_EQ("NODEEMT", name(n.plan->columns->emitter));
    EXPECT_EQ(452, n.plan->columns->desc->sqltype);
    EXPECT_EQ(32, n.plan->columns->desc->length);
    EXPECT_EQ("DISTEMT", name(column(n.plan, "KEYA")->emitter));
    std::string sql(n.plan->sql_text, n.plan->sql_length);
    EXPECT_EQ("SELECT " + std::string(12, ' ') + " KEYA FROM TST.TABA  ;", sql);
    EXPECT_EQ(std::string("HUBSRV"), n.plan->socket_list[0]);
}

TEST_F(SqlDistributed, PathSpecificationsPerTarget)
{
    struct Case {
        const char *at;
        uint32_t rc;
        const char *spec;
    } cases[] = {
        {"'N1'", 0, "NCS:{SOCKET=ip.pipe:10.0.0.1[1918]} QZ/DS:{SERVER=SRV1 USER=SRV1}"},
        {"'N1|MYSRV'", 0, "NCS:{SOCKET=ip.pipe:10.0.0.1[1918]} QZ/DS:{SERVER=MYSRV USER=MYSRV}"},
        {"'*EIB|IGNORED'", 0, "NCS:{SOCKET=ip.pipe:10.0.0.1[1918]} QZ/DS:{SERVER=SRV1 USER=SRV1}"},
        {"'UNKNOWN'", 5, nullptr},
        {"'N1|S}X'", 201, nullptr},
        {"'N1|SRV USER=ROOT'", 201, nullptr},
        {"'N1|ABCDEFGHIJABCDEFGHIJABCDEFGHIJABC'", 201, nullptr},
    };
    for (auto &c : cases) {
        ErrorCapture cap;
        VPM1_Compiled &r = compile(std::string("SELECT KEYA FROM TST.TABA AT (") + c.at + ")");
        EXPECT_EQ(c.rc, r.status) << c.at << " " << r.step;
        if (c.spec && r.status == 0) {
            EXPECT_EQ(std::string(c.spec), r.plan->socket_list[0]) << c.at;
        }
        if (c.rc == 5) {
            EXPECT_NE(std::string::npos, cap.text.find("Remote RVJ: node \"UNKNOWN\" not LB-registered"));
        }
    }
}

TEST_F(SqlDistributed, WithoutTheRemoteService)
{
    svc_.socket_area = [] { return (const VPM1_SocketArea *)nullptr; };
    svc_.check_env = [](const char *name, const char *value) -> uint32_t {
        return strcmp(name, "NCS") == 0 && strcmp(value, "NO") == 0 ? 0 : 5;
    };
    EXPECT_FALSE(compile("SELECT KEYA FROM TST.TABA AT ('*EIB')").plan->flags & VPM_F_DISTRIBUTED);
    EXPECT_EQ(60u, compile("SELECT KEYA FROM TST.TABA AT ('N1', 'N2')").status);
}

} // namespace
