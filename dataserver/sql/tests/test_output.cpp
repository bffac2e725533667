// Compiled statements evaluated over the CSV test probe: the plan
// operations, the compiler output's table with its access objects, literal
// resolution, rows compared with SQLite's on the same data, and the sqlrun
// tool end to end.
#include "compiler_fixture.h"
#include "pm1.h"
#include "vpm1run.h"
#include <algorithm>
#include <fcntl.h>
#include <fstream>
#include <spawn.h>
#include <sqlite3.h>
#include <sys/wait.h>

extern char **environ;

namespace {

using sqltest::CompilerTest;

void set(const char *name, const std::string &value)
{
    BSS1_SetEnv(name, (int32_t)strlen(name), value.c_str(), (int32_t)value.size());
}

// The rows of a run, each as "a|b", sorted.
std::vector<std::string> joined_rows(const VPM1_RunResult &r)
{
    std::vector<std::string> v;
    for (auto &row : r.rows) {
        std::string s;
        for (size_t k = 0; k < row.size(); ++k)
            s += (k ? "|" : "") + row[k];
        v.push_back(s);
    }
    std::sort(v.begin(), v.end());
    return v;
}

class Output : public CompilerTest {
protected:
    void SetUp() override
    {
        CompilerTest::SetUp();
        set("DEFPROBEDLL", "csvprobe");
        set("CSVPROBE_FILE", std::string(JMB_TEST_DATA) + "/wtprocess.csv");
        // A second table over the same probe rows, for joins and INSERT ... SELECT.
        // The test application's tables (and its catalogued join) read the
        // test probe module too.
        std::string tst;
        {
            std::ifstream in(std::string(JMB_TEST_DATA) + "/catalog/TSTCAT00");
            for (std::string line; std::getline(in, line);)
                if (line.rfind("ATST", 0) == 0 || line.rfind("TTST", 0) == 0) {
                    size_t at = line.find("JMBTPRB ");
                    if (at != std::string::npos)
                        line.replace(at, 8, "csvprobe");
                    tst += line + "\n";
                }
        }
        load(changed_catalog({"ATST", "TTST"}, tst + "TJWM     WTTHREAD                                                                "
                                 "JIFCXLOC                YJSWSPINSVSD1VSMDVSU1VSMU        \n"
                                 "CJWM     WTTHREAD  ORIGINNODE                            D_S64     VSE1EMT1JGT1"
                                 "            YN\n"
                                 "CJWM     WTTHREAD  INSTCNAME                             D_S64     VSE1EMT1JGT7"
                                 "            YN\n"
                                 "CJWM     WTTHREAD  IDPROCESS                             D_I4      VSE1EMT1JGT12"
                                 "           YN\n"
                                 "CJWM     WTTHREAD  THREADCNT                             D_I4      VSE1EMT1JGT20"
                                 "           YN\n"
                                 "TJWM     WTSTACK                                                                 "
                                 "JIFCXLOC                YJSWSPINSVSD1VSMDVSU1VSMU        \n"
                                 "CJWM     WTSTACK   ORIGINNODE                            D_S64     VSE1EMT1JGT1"
                                 "            YN\n"
                                 "CJWM     WTSTACK   THREADCNT                             D_I4      VSE1EMT1JGT20"
                                 "           YN\n"));
        ASSERT_EQ(0u, vrs1::Initialize());
        ASSERT_EQ(0u, vst1::VST1_Initialize());
    }
    void TearDown() override
    {
        vst1::VST1_Terminate();
        vrs1::Terminate();
        CompilerTest::TearDown();
    }
    static std::vector<std::string> lines(const VPM1_RunResult &r) { return joined_rows(r); }
};

bool is_text(const std::string &name)
{
    return name == "ORIGINNODE" || name == "INSTCNAME" || name == "KEYA" || name == "KEYB" || name == "TIMESTAMP";
}

// Rows of a statement run by SQLite over the same CSV file, sorted.
std::vector<std::string> sqlite_rows(const std::string &csv, const std::string &sql)
{
    sqlite3 *db = nullptr;
    sqlite3_open(":memory:", &db);
    std::ifstream in(csv);
    std::string line;
    std::getline(in, line);
    std::vector<std::string> names;
    {
        std::string cur;
        for (char ch : line + ",")
            if (ch == ',') {
                names.push_back(cur);
                cur.clear();
            } else {
                cur += ch;
            }
    }
    std::string create = "CREATE TABLE WTPROCESS(";
    for (size_t k = 0; k < names.size(); ++k) {
        bool text = is_text(names[k]);
        create += (k ? "," : "") + names[k] + (text ? " TEXT" : " INTEGER");
    }
    sqlite3_exec(db, (create + ")").c_str(), nullptr, nullptr, nullptr);
    std::string insert = "INSERT INTO WTPROCESS VALUES(" + std::string(names.size() * 2 - 1, '?') + ")";
    for (size_t k = 1; k < insert.size(); ++k)
        if (insert[k] == '?' && insert[k - 1] == '?')
            insert[k] = ',';
    while (std::getline(in, line)) {
        std::vector<std::string> f;
        std::string cur;
        bool quoted = false;
        for (char ch : line) {
            if (ch == '"')
                quoted = !quoted;
            else if (ch == ',' && !quoted) {
                f.push_back(cur);
                cur.clear();
            } else
                cur += ch;
        }
        f.push_back(cur);
        sqlite3_stmt *st;
        sqlite3_prepare_v2(db, insert.c_str(), -1, &st, nullptr);
        for (size_t k = 0; k < names.size(); ++k) {
            bool text = is_text(names[k]);
            if (k >= f.size() || f[k].empty())
                sqlite3_bind_null(st, (int)k + 1);
            else if (text)
                sqlite3_bind_text(st, (int)k + 1, f[k].c_str(), -1, SQLITE_TRANSIENT);
            else
                sqlite3_bind_int64(st, (int)k + 1, atoll(f[k].c_str()));
        }
        sqlite3_step(st);
        sqlite3_finalize(st);
    }
    // The catalogue's second process table reads the same rows.
    sqlite3_exec(db, "CREATE TABLE WTTHREAD AS SELECT * FROM WTPROCESS", nullptr, nullptr, nullptr);
    sqlite3_exec(db, "CREATE TABLE WTSTACK AS SELECT * FROM WTPROCESS", nullptr, nullptr, nullptr);
    // So do the test application's two tables.
    sqlite3_exec(db, "CREATE TABLE TABA AS SELECT * FROM WTPROCESS", nullptr, nullptr, nullptr);
    sqlite3_exec(db, "CREATE TABLE TABB AS SELECT * FROM WTPROCESS", nullptr, nullptr, nullptr);
    std::vector<std::string> out;
    sqlite3_stmt *st;
    EXPECT_EQ(SQLITE_OK, sqlite3_prepare_v2(db, sql.c_str(), -1, &st, nullptr)) << sqlite3_errmsg(db);
    while (sqlite3_step(st) == SQLITE_ROW) {
        std::string s;
        for (int k = 0; k < sqlite3_column_count(st); ++k) {
            const unsigned char *t = sqlite3_column_text(st, k);
            s += (k ? "|" : "") + std::string(t ? reinterpret_cast<const char *>(t) : "");
        }
        out.push_back(s);
    }
    sqlite3_finalize(st);
    sqlite3_close(db);
    std::sort(out.begin(), out.end());
    return out;
}

// The same predicate in this system's SQL (LIKE with '*') and in SQLite's (GLOB).
std::string glob(std::string sql)
{
    size_t at;
    while ((at = sql.find(" LIKE ")) != std::string::npos)
        sql.replace(at, 6, " GLOB ");
    return sql;
}

} // namespace

TEST_F(Output, StatementsOverTheTestProbeMatchSqlite)
{
    // Generated rows: no nulls, so NOT has the same meaning on both sides.
    std::string csv = cwd_ + "/generated.csv";
    {
        std::ofstream f(csv);
        f << "ORIGINNODE,INSTCNAME,IDPROCESS,PCTPRCSTME,THREADCNT\n";
        static const char *names[] = {"svchost", "explorer", "sqlservr", "svcmon", "sv", "services", "lsass", "s"};
        for (int k = 0; k < 400; ++k)
            f << "node" << k % 7 << "," << names[(k * 5) % 8] << "," << (k * 37) % 1000 - 200 << "," << k % 100
              << "," << k % 13 << "\n";
    }
    set("CSVPROBE_FILE", csv);
    const char *where[] = {
        "IDPROCESS > 100",
        "IDPROCESS >= 100 AND IDPROCESS <= 300",
        "IDPROCESS < 0 OR THREADCNT = 12",
        "INSTCNAME = 'svchost'",
        "INSTCNAME <> 'svchost'",
        "NOT IDPROCESS > 500",
        "INSTCNAME LIKE 'sv*'",
        "INSTCNAME LIKE '*s' OR ORIGINNODE = 'node3'",
        "(INSTCNAME LIKE 'sv*' OR PCTPRCSTME < 5) AND THREADCNT > 6",
        "INSTCNAME > 'sqlservr'",
        "IDPROCESS = -200",
    };
    for (const char *w : where) {
        SCOPED_TRACE(w);
        std::string sql = std::string("SELECT ORIGINNODE, INSTCNAME, IDPROCESS FROM JWM.WTPROCESS WHERE ") + w;
        VPM1_RunResult r;
        ASSERT_EQ(0u, VPM1_RunText((sql + ";").c_str(), &r)) << r.step;
        auto want = sqlite_rows(csv, glob("SELECT ORIGINNODE, INSTCNAME, IDPROCESS FROM WTPROCESS WHERE " +
                                          std::string(w)));
        EXPECT_EQ(want, lines(r));
        EXPECT_EQ(want.size(), r.row_count);
    }
}

// A statement run by the engine and, over the same rows, by SQLite (LIKE as
// GLOB, without the application prefix): the engine's status is 0 and the
// rows are SQLite's, which are returned.
std::vector<std::string> run_both(const std::string &csv, const char *sql, VPM1_RunResult *r)
{
    uint32_t st = VPM1_RunText((std::string(sql) + ";").c_str(), r);
    std::string lite = glob(sql);
    for (size_t at; (at = lite.find("JWM.")) != std::string::npos;)
        lite.erase(at, 4);
    auto want = sqlite_rows(csv, lite);
    EXPECT_EQ(0u, st) << r->step;
    EXPECT_EQ(want, joined_rows(*r));
    return want;
}

// Two tables joined on a column of equal domain: every row of the first
// table meets the rows of the second that its predicate accepts.
TEST_F(Output, JoinedTablesMatchSqlite)
{
    std::string csv = cwd_ + "/joined.csv";
    {
        std::ofstream f(csv);
        f << "ORIGINNODE,INSTCNAME,IDPROCESS,THREADCNT\n";
        static const char *names[] = {"svchost", "explorer", "sqlservr", "svcmon", "sv"};
        for (int k = 0; k < 40; ++k)
            f << "node" << k % 7 << "," << names[(k * 3) % 5] << "," << (k * 37) % 300 << "," << k % 9 << "\n";
        f << "lonely,sv,5,99\n";   // a node no other row has: joined only to itself
    }
    set("CSVPROBE_FILE", csv);
    const char *statements[] = {
        "SELECT WTPROCESS.INSTCNAME, WTTHREAD.IDPROCESS FROM JWM.WTPROCESS, JWM.WTTHREAD "
        "WHERE WTPROCESS.ORIGINNODE = WTTHREAD.ORIGINNODE",
        "SELECT WTPROCESS.INSTCNAME, WTTHREAD.INSTCNAME, WTTHREAD.IDPROCESS FROM JWM.WTPROCESS, JWM.WTTHREAD "
        "WHERE WTPROCESS.THREADCNT = WTTHREAD.THREADCNT AND WTPROCESS.IDPROCESS > 150",
        "SELECT WTPROCESS.IDPROCESS, WTTHREAD.ORIGINNODE FROM JWM.WTPROCESS, JWM.WTTHREAD "
        "WHERE WTPROCESS.ORIGINNODE = WTTHREAD.ORIGINNODE AND WTTHREAD.THREADCNT > 6 AND WTTHREAD.INSTCNAME LIKE 'sv*'",
        // No row of the second table qualifies: no row at all.
        "SELECT WTPROCESS.INSTCNAME, WTTHREAD.IDPROCESS FROM JWM.WTPROCESS, JWM.WTTHREAD "
        "WHERE WTPROCESS.ORIGINNODE = WTTHREAD.ORIGINNODE AND WTTHREAD.IDPROCESS > 100000",
        // The first table's join column selected as well.
        "SELECT WTPROCESS.ORIGINNODE, WTTHREAD.IDPROCESS FROM JWM.WTPROCESS, JWM.WTTHREAD "
        "WHERE WTPROCESS.ORIGINNODE = WTTHREAD.ORIGINNODE",
        "SELECT WTPROCESS.ORIGINNODE, WTPROCESS.IDPROCESS, WTTHREAD.INSTCNAME FROM JWM.WTPROCESS, JWM.WTTHREAD "
        "WHERE WTPROCESS.ORIGINNODE = WTTHREAD.ORIGINNODE AND WTPROCESS.IDPROCESS > 150",
        // Three tables in a chain: each table's values reach every row built inside its own.
        "SELECT WTPROCESS.INSTCNAME, WTTHREAD.INSTCNAME, WTSTACK.THREADCNT FROM JWM.WTPROCESS, JWM.WTTHREAD, "
        "JWM.WTSTACK WHERE WTPROCESS.ORIGINNODE = WTTHREAD.ORIGINNODE AND WTTHREAD.THREADCNT = WTSTACK.THREADCNT",
        "SELECT WTPROCESS.ORIGINNODE, WTTHREAD.IDPROCESS, WTSTACK.ORIGINNODE FROM JWM.WTPROCESS, JWM.WTTHREAD, "
        "JWM.WTSTACK WHERE WTPROCESS.ORIGINNODE = WTTHREAD.ORIGINNODE AND WTTHREAD.THREADCNT = WTSTACK.THREADCNT "
        "AND WTPROCESS.IDPROCESS > 200",
        "SELECT WTPROCESS.INSTCNAME, WTTHREAD.IDPROCESS, WTSTACK.ORIGINNODE FROM JWM.WTPROCESS, JWM.WTTHREAD, "
        "JWM.WTSTACK WHERE WTPROCESS.ORIGINNODE = WTTHREAD.ORIGINNODE AND WTPROCESS.THREADCNT = WTSTACK.THREADCNT",
    };
    for (const char *sql : statements) {
        SCOPED_TRACE(sql);
        VPM1_RunResult r;
        auto want = run_both(csv, sql, &r);
        EXPECT_EQ(want.empty() ? 74u : 0u, r.table_status);
    }
}

// The catalogue's join of TST.TABA to TST.TABB: the outer table's list gets
// the linker of the join's probe before the joiner, the linker hands the
// subtable over at every outer row, and the rows are SQLite's.
TEST_F(Output, CataloguedJoinMatchesSqlite)
{
    std::string csv = cwd_ + "/catalogued.csv";
    {
        std::ofstream f(csv);
        f << "KEYA,KEYB,COUNT,VALUE\n";
        for (int k = 0; k < 30; ++k)
            f << "k" << k % 6 << ",k" << (k * 5) % 8 << "," << k * 3 << "," << 1000 - k << "\n";
    }
    set("CSVPROBE_FILE", csv);
    const char *statements[] = {
        "SELECT TABA.KEYA, TABA.COUNT, TABB.VALUE FROM TST.TABA, TST.TABB WHERE TABA.KEYA = TABB.KEYB",
        "SELECT TABA.COUNT, TABB.KEYB, TABB.VALUE FROM TST.TABA, TST.TABB WHERE TABA.KEYA = TABB.KEYB AND "
        "TABA.COUNT > 40 AND TABB.VALUE < 990",
        // The outer rows of k6 and k7 have no partner; nothing qualifies here.
        "SELECT TABA.KEYA, TABB.VALUE FROM TST.TABA, TST.TABB WHERE TABA.KEYA = TABB.KEYB AND TABB.VALUE > 5000",
    };
    for (const char *sql : statements) {
        SCOPED_TRACE(sql);
        VPM1_Compiled &c = compile(sql);
        ASSERT_EQ(0u, c.status);
        ASSERT_NE(nullptr, c.plan->joins);
        EXPECT_EQ("JOINAB", std::string(c.plan->joins->name.text, c.plan->joins->name.length));
        VPM1_RunResult r;
        EXPECT_EQ(0u, VPM1_RunText((std::string(sql) + ";").c_str(), &r)) << r.step;
        std::string lite = sql;
        for (size_t at; (at = lite.find("TST.")) != std::string::npos;)
            lite.erase(at, 4);
        auto want = sqlite_rows(csv, lite);
        EXPECT_EQ(want, joined_rows(r));
        EXPECT_EQ(want.empty() ? 74u : 0u, r.table_status);
    }
}

// A subquery in a predicate: its table runs once, and its first row's
// value is compared with every row of the statement's table.
TEST_F(Output, SubqueryValuesMatchSqlite)
{
    std::string csv = std::string(JMB_TEST_DATA) + "/wtprocess.csv";
    const char *statements[] = {
        "SELECT WTPROCESS.INSTCNAME, WTPROCESS.IDPROCESS FROM JWM.WTPROCESS WHERE WTPROCESS.IDPROCESS = "
        "(SELECT WTTHREAD.IDPROCESS FROM JWM.WTTHREAD WHERE WTTHREAD.INSTCNAME = 'explorer')",
        "SELECT WTPROCESS.INSTCNAME FROM JWM.WTPROCESS WHERE WTPROCESS.IDPROCESS < (SELECT WTTHREAD.IDPROCESS FROM "
        "JWM.WTTHREAD WHERE WTTHREAD.INSTCNAME = 'sqlservr') AND WTPROCESS.INSTCNAME LIKE 'sv*'",
        "SELECT WTPROCESS.ORIGINNODE FROM JWM.WTPROCESS WHERE WTPROCESS.INSTCNAME = (SELECT WTTHREAD.INSTCNAME FROM "
        "JWM.WTTHREAD WHERE WTTHREAD.IDPROCESS = 960)",
    };
    for (const char *sql : statements) {
        SCOPED_TRACE(sql);
        VPM1_RunResult r;
        EXPECT_FALSE(run_both(csv, sql, &r).empty());
    }
    // A subquery without a row: the comparison fails for the table (74 rows none).
    VPM1_RunResult r;
    EXPECT_EQ(0u, VPM1_RunText("SELECT WTPROCESS.INSTCNAME FROM JWM.WTPROCESS WHERE WTPROCESS.IDPROCESS = (SELECT "
                               "WTTHREAD.IDPROCESS FROM JWM.WTTHREAD WHERE WTTHREAD.INSTCNAME = 'nothing');",
                               &r))
        << r.step;
    EXPECT_TRUE(r.rows.empty());
    // A correlated subquery (it reads the statement's row) is refused.
    VPM1_RunResult c;
    EXPECT_EQ(201u, VPM1_RunText("SELECT WTPROCESS.INSTCNAME FROM JWM.WTPROCESS WHERE WTPROCESS.IDPROCESS = (SELECT "
                                 "WTTHREAD.IDPROCESS FROM JWM.WTTHREAD WHERE WTTHREAD.INSTCNAME = "
                                 "WTPROCESS.INSTCNAME);",
                                 &c));
}

TEST_F(Output, OrderByMatchesSqliteInOrder)
{
    const char *order[] = {
        "IDPROCESS",
        "IDPROCESS DESC",
        "INSTCNAME, IDPROCESS DESC",
    };
    std::string csv = std::string(JMB_TEST_DATA) + "/wtprocess.csv";
    for (const char *o : order) {
        SCOPED_TRACE(o);
        VPM1_RunResult r;
        std::string sql = std::string("SELECT INSTCNAME, IDPROCESS FROM JWM.WTPROCESS WHERE IDPROCESS > 50 ORDER BY ") + o;
        ASSERT_EQ(0u, VPM1_RunText((sql + ";").c_str(), &r)) << r.step;
        std::vector<std::string> got;
        for (auto &row : r.rows)
            got.push_back(row[0] + "|" + row[1]);
        // SQLite's rows in its order: the helper sorts, so number them first.
        auto want = sqlite_rows(csv, "SELECT printf('%03d', row_number() OVER (ORDER BY " + std::string(o) +
                                         ")) || '|' || INSTCNAME || '|' || IDPROCESS FROM WTPROCESS WHERE "
                                         "IDPROCESS > 50");
        for (auto &w : want)
            w = w.substr(4);
        EXPECT_EQ(want, got);
    }
}

TEST_F(Output, ResultsOfOneSample)
{
    struct Case {
        const char *sql;
        uint32_t status, table_status, rows;
    } cases[] = {
        {"SELECT INSTCNAME FROM JWM.WTPROCESS;", 0, 0, 8},
        {"SELECT INSTCNAME FROM JWM.WTPROCESS WHERE IDPROCESS > 100000;", 0, 74, 0},
        {"SELECT INSTCNAME, PCTPRCSTME FROM JWM.WTPROCESS WHERE PCTPRCSTME >= 0;", 0, 0, 7},   // the null row is out
        {"SELECT INSTCNAME FROM JWM.WTPROCESS WHERE STRSCAN(INSTCNAME, 'host') = 1;", 0, 0, 2},
        {"SELECT INSTCNAME FROM JWM.WTPROCESS WHERE SUBSTR(INSTCNAME, 0, 3) = 'svc';", 0, 0, 4},
        {"SELECT INSTCNAME FROM JWM.WTPROCESS WHERE MATCH(INSTCNAME, 'LIKE', 'sv*');", 0, 0, 5},
    };
    for (auto &k : cases) {
        SCOPED_TRACE(k.sql);
        VPM1_RunResult r;
        EXPECT_EQ(k.status, VPM1_RunText(k.sql, &r)) << r.step;
        EXPECT_EQ(k.table_status, r.table_status);
        EXPECT_EQ(k.rows, r.row_count);
    }
    // The fixture's rows with a null value: it comes back as null, not as 0.
    VPM1_RunResult r;
    ASSERT_EQ(0u, VPM1_RunText("SELECT INSTCNAME, PCTPRCSTME FROM JWM.WTPROCESS WHERE IDPROCESS = 101;", &r));
    ASSERT_EQ(1u, r.rows.size());
    EXPECT_TRUE(r.nulls[0][1]);
}

TEST_F(Output, TheTableAndItsAccessObjects)
{
    PRS_StatementRecord rec{"SELECT ORIGINNODE, IDPROCESS FROM JWM.WTPROCESS WHERE IDPROCESS > 5;"};
    PRS_StatementEntry ent{0, 0, &rec};
    PRS_sqlca ca;
    PRS_ListDescriptor d{};
    ASSERT_EQ(0u, PRS_ParseSqlList(0, nullptr, 1, &ent, &ca, &d));
    JMB_Handle plan{};
    ASSERT_EQ(0u, CreateViewPlan(&d, 0, 0, &plan));
    auto *p = static_cast<VPM1_Plan *>(plan.object);
    char name[40] = {};
    uint32_t attribute = 99;
    ASSERT_EQ(0u, QueryViewAttribute(plan.check, p, name, &attribute));
    EXPECT_EQ(0u, attribute & 0x1) << "no underlying view";
    vrs1::Collector *c = nullptr;
    ASSERT_EQ(0u, vrs1::CreateCollector(0, nullptr, &c, 2));
    JMB_Handle ch{JMB_CheckWord(c->check, 0), c}, root{};
    ASSERT_EQ(0u, CreateTable(plan.check, p, nullptr, &ch, &root));
    auto *t = static_cast<vst1::Table *>(root.object);
    EXPECT_STREQ("WTPROCESS", t->name);
    EXPECT_NE(0u, t->flags & vst1::T_ROOT);
    EXPECT_EQ(vst1::K_SELECT, t->kind);
    std::vector<std::string> eyes;
    for (uint32_t k = 0; k < t->access_count; ++k)
        eyes.emplace_back(static_cast<const char *>(t->access[k].object), 4);
    EXPECT_EQ((std::vector<std::string>{"VSLO", "VSEO", "VSFO"}), eyes) << "locator, one emitter, the filter";
    EXPECT_EQ(t->access[2].object, t->table_filter.object);
    auto *loc = static_cast<vst1::Access *>(t->access[0].object);
    EXPECT_STREQ("JIFCXLOC", loc->probe);
    EXPECT_EQ(0u, vst1::DestroyTable(root.check, t));
    vrs1::DestroyCollector(c->check, c);
    EXPECT_EQ(0u, DestroyViewPlan(plan.check, p));
    free(d.array[PRS_IMAGE].address);
}

TEST_F(Output, StatementsTheOutputRefuses)
{
    const char *refused[] = {
        "SELECT INSTCNAME FROM JWM.WTPROCESS WHERE SYSTEM(INSTCNAME) = 1;",   // no such function: no code chosen
    };
    for (const char *sql : refused) {
        VPM1_RunResult r;
        EXPECT_EQ(201u, VPM1_RunText(sql, &r)) << sql << " at " << r.step;
    }
    // A probe that no provider module has: the table is not made.
    set("DEFPROBEDLL", "jmbtprb");
    vst1::VST1_Terminate();
    ASSERT_EQ(0u, vst1::VST1_Initialize());
    VPM1_RunResult r;
    EXPECT_EQ(5u, VPM1_RunText("SELECT INSTCNAME FROM JWM.WTPROCESS;", &r));
    EXPECT_EQ("table", r.step);
}

TEST(ResolveLiteral, IntoColumnTypes)
{
    struct Case {
        uint32_t lattr;
        double value;
        int16_t type, scale;
        uint32_t status;
        int64_t want;
    } cases[] = {
        {ATTR_INTEGER, 70000, 500, 0, 216, 0}, {ATTR_INTEGER, 32767, 500, 0, 0, 32767},
        {ATTR_INTEGER, -5, 496, 0, 0, -5},     {ATTR_DECIMAL, 2.125, 496, 2, 213, 0},
        {ATTR_DECIMAL, 2.25, 496, 2, 0, 225},  {ATTR_DECIMAL, 12.34, 496, 2, 0, 1234},
    };
    for (auto &k : cases) {
        VPM1_Literal l{};
        int32_t i = (int32_t)k.value;
        double dv = k.value;
        l.lattr = k.lattr;
        l.length = k.lattr == ATTR_INTEGER ? 4 : 8;
        l.data = k.lattr == ATTR_INTEGER ? static_cast<const void *>(&i) : static_cast<const void *>(&dv);
        uint8_t out[8];
        uint32_t n = 0;
        EXPECT_EQ(k.status, PM1_ResolveLiteral(&l, k.type, k.scale, out, &n)) << k.value;
        if (!k.status) {
            int64_t got = n == 2 ? *reinterpret_cast<int16_t *>(out) : *reinterpret_cast<int32_t *>(out);
            EXPECT_EQ(k.want, got);
        }
    }
}

// The developer tool prints the same rows as SQLite over the same CSV.
TEST_F(Output, SqlrunPrintsTheQualifyingRows)
{
    std::string csv = std::string(JMB_TEST_DATA) + "/wtprocess.csv";
    std::string rows = "JWM.WTPROCESS=" + csv;
    std::string catalog = std::string(JMB_TEST_DATA) + "/catalog";
    const char *sql = "SELECT ORIGINNODE, INSTCNAME, IDPROCESS FROM JWM.WTPROCESS WHERE IDPROCESS > 100 AND "
                      "INSTCNAME LIKE 'sv*';";
    std::string tool = std::string(JMB_TEST_BIN_DIR) + "/sqlrun";
    const char *argv[] = {tool.c_str(), "--catalog", catalog.c_str(), "--rows", rows.c_str(), sql, nullptr};
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    std::string outfile = cwd_ + "/sqlrun.out";
    posix_spawn_file_actions_addopen(&fa, 1, outfile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
    pid_t pid;
    ASSERT_EQ(0, posix_spawn(&pid, tool.c_str(), &fa, nullptr, const_cast<char **>(argv), environ));
    posix_spawn_file_actions_destroy(&fa);
    int status = 0;
    waitpid(pid, &status, 0);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(0, WEXITSTATUS(status));
    std::ifstream in(outfile);
    std::vector<std::string> got;
    std::string line, last;
    while (std::getline(in, line)) {
        if (line.rfind("Table Status", 0) == 0)
            last = line;
        else
            got.push_back(line);
    }
    std::vector<std::string> want = {"Primary:HUB1:NT,svchost,104", "Primary:HUB2:NT,svchost,960",
                                     "Primary:HUB3:NT,sv,101", "Primary:HUB3:NT,\"svc,quoted\",300"};
    EXPECT_EQ(want, got);
    EXPECT_EQ("Table Status = 0, Rowcount = 4", last);
    auto lite = sqlite_rows(csv, "SELECT ORIGINNODE || ',' || INSTCNAME || ',' || IDPROCESS FROM WTPROCESS WHERE "
                                 "IDPROCESS > 100 AND INSTCNAME GLOB 'sv*'");
    EXPECT_EQ(4u, lite.size());
}

// The access-object lists by statement kind, and one sample of each.
TEST_F(Output, AccessObjectListsByStatementKind)
{
    struct Case {
        const char *sql;
        uint32_t kind;
        std::vector<std::string> eyes;
        uint32_t table_status, rows;
    } cases[] = {
        {"SELECT INSTCNAME FROM JWM.WTPROCESS WHERE IDPROCESS > 100;", vst1::K_SELECT, {"VSLO", "VSEO", "VSFO"}, 0, 6},
        {"UPDATE JWM.WTPROCESS SET INSTCNAME = 'x' WHERE IDPROCESS > 100;", vst1::K_UPDATE,
         {"VSLO", "VSEO", "VSFO", "VSUO"}, 74, 6},
        {"DELETE FROM JWM.WTPROCESS WHERE IDPROCESS > 100;", vst1::K_DELETE, {"VSLO", "VSEO", "VSFO", "VSDO"}, 74, 6},
        {"DELETE FROM JWM.WTPROCESS WHERE IDPROCESS > 100000;", vst1::K_DELETE, {"VSLO", "VSEO", "VSFO", "VSDO"}, 79,
         0},
        {"INSERT INTO JWM.WTPROCESS (INSTCNAME, IDPROCESS) VALUES ('a', 1);", vst1::K_INSERTVALUES, {"VSAO"}, 74, 0},
        // INSERT ... SELECT: the subselect's unqualified columns are its FROM
        // table's; its rows end in the target's inserter.
        {"INSERT INTO JWM.WTTHREAD (INSTCNAME, IDPROCESS) SELECT INSTCNAME, IDPROCESS FROM JWM.WTPROCESS "
         "WHERE IDPROCESS > 100;",
         vst1::K_INSERT, {"VSLO", "VSEO", "VSFO", "VSAO"}, 74, 6},
        // A join: the first table's predicate columns early, the joiner and the
        // joined table, its selected columns late; its rows are those joined.
        {"SELECT WTPROCESS.INSTCNAME, WTTHREAD.IDPROCESS FROM JWM.WTPROCESS, JWM.WTTHREAD "
         "WHERE WTPROCESS.ORIGINNODE = WTTHREAD.ORIGINNODE;",
         vst1::K_SELECT, {"VSLO", "VSEO", "VSJO", "VSTO", "VSEO"}, 0, 8},
    };
    for (auto &k : cases) {
        SCOPED_TRACE(k.sql);
        PRS_StatementRecord rec{k.sql};
        PRS_StatementEntry ent{0, 0, &rec};
        PRS_sqlca ca;
        PRS_ListDescriptor d{};
        ASSERT_EQ(0u, PRS_ParseSqlList(0, nullptr, 1, &ent, &ca, &d));
        JMB_Handle plan{}, root{};
        ASSERT_EQ(0u, CreateViewPlan(&d, 0, 0, &plan));
        auto *p = static_cast<VPM1_Plan *>(plan.object);
        vrs1::Collector *c = nullptr;
        ASSERT_EQ(0u, vrs1::CreateCollector(0, nullptr, &c, 2));
        JMB_Handle ch{JMB_CheckWord(c->check, 0), c};
        ASSERT_EQ(0u, CreateTable(plan.check, p, nullptr, &ch, &root));
        auto *t = static_cast<vst1::Table *>(root.object);
        EXPECT_EQ(k.kind, t->kind);
        std::vector<std::string> eyes;
        for (uint32_t i = 0; i < t->access_count; ++i)
            eyes.emplace_back(static_cast<const char *>(t->access[i].object), 4);
        EXPECT_EQ(k.eyes, eyes);
        ASSERT_EQ(0u, vst1::SetupView(root.check, t));
        ASSERT_EQ(0u, vst1::SetupRequest(root.check, t));
        ASSERT_EQ(0u, vst1::SetupSample(root.check, t));
        vrs1::BeginSample(c->check, c, 0);
        EXPECT_EQ(k.table_status, vst1::ProcessTable(root.check, t));
        EXPECT_EQ(k.rows, t->block.row_count);
        vst1::TeardownSample(root.check, t);
        vst1::TeardownRequest(root.check, t);
        vst1::TeardownView(root.check, t);
        EXPECT_EQ(0u, vst1::DestroyTable(root.check, t));
        vrs1::DestroyCollector(c->check, c);
        EXPECT_EQ(0u, DestroyViewPlan(plan.check, p));
        free(d.array[PRS_IMAGE].address);
    }
}

// Parameter markers read the requester's values at every sample.
TEST_F(Output, ParameterMarkersBindTheInputDescriptor)
{
    PRS_StatementRecord rec{"SELECT INSTCNAME FROM JWM.WTPROCESS WHERE IDPROCESS > ? AND INSTCNAME LIKE ?;"};
    PRS_StatementEntry ent{0, 0, &rec};
    PRS_sqlca ca;
    PRS_ListDescriptor d{};
    ASSERT_EQ(0u, PRS_ParseSqlList(0, nullptr, 1, &ent, &ca, &d));
    for (bool beyond : {true, false}) {
        SCOPED_TRACE(beyond ? "a descriptor too short" : "values bound");
        JMB_Handle plan{}, root{};
        ASSERT_EQ(0u, CreateViewPlan(&d, 0, 0, &plan));
        auto *p = static_cast<VPM1_Plan *>(plan.object);
        auto *da = reinterpret_cast<sqlda *>(const_cast<uint8_t *>(static_cast<const uint8_t *>(p->sqlda)) + 16);
        ASSERT_EQ(2, da->sqln);
        vrs1::Collector *c = nullptr;
        ASSERT_EQ(0u, vrs1::CreateCollector(0, nullptr, &c, 2));
        JMB_Handle ch{JMB_CheckWord(c->check, 0), c};
        if (beyond) {
            da->sqln = 1;
            EXPECT_EQ(201u, CreateTable(plan.check, p, nullptr, &ch, &root)) << "marker 2 has no entry";
            da->sqln = 2;
        } else {
            ASSERT_EQ(0u, CreateTable(plan.check, p, nullptr, &ch, &root));
            EXPECT_EQ(2, da->sqld);
            EXPECT_EQ(496, da->sqlvar[0].sqltype & ~1);
            auto *t = static_cast<vst1::Table *>(root.object);
            ASSERT_EQ(0u, vst1::SetupView(root.check, t));
            ASSERT_EQ(0u, vst1::SetupRequest(root.check, t));
            int32_t id = 100;
            int16_t present = 0;
            char pattern[8] = "sv*";
            da->sqlvar[0].sqldata = &id;
            da->sqlvar[0].sqllen = 4;
            da->sqlvar[0].sqlind = &present;
            da->sqlvar[1].sqldata = pattern;
            da->sqlvar[1].sqllen = 3;
            da->sqlvar[1].sqlind = &present;
            struct {
                int32_t id;
                int16_t length;
                uint32_t status, rows;
            } samples[] = {{100, 3, 0, 4}, {1000, 3, 74, 0}, {0, 3, 0, 5}, {0, 200, 64, 0}};
            for (auto &s : samples) {
                id = s.id;
                da->sqlvar[1].sqllen = s.length;
                ASSERT_EQ(0u, vst1::SetupSample(root.check, t));
                vrs1::BeginSample(c->check, c, 0);
                EXPECT_EQ(s.status, vst1::ProcessTable(root.check, t)) << s.id << "/" << s.length;
                EXPECT_EQ(s.rows, t->block.row_count);
                vst1::TeardownSample(root.check, t);
            }
            vst1::TeardownRequest(root.check, t);
            vst1::TeardownView(root.check, t);
            EXPECT_EQ(0u, vst1::DestroyTable(root.check, t));
        }
        vrs1::DestroyCollector(c->check, c);
        EXPECT_EQ(0u, DestroyViewPlan(plan.check, p));
    }
    free(d.array[PRS_IMAGE].address);
}

TEST_F(Output, ViewAttributeNamesTheUnderlyingTable)
{
    struct Case {
        const char *sql;
        uint32_t bit;
        const char *name;
    } cases[] = {{"SELECT KEYA FROM TST.VIEWA;", 0x1, "VIEWA"}, {"SELECT KEYA FROM TST.TABA;", 0, ""}};
    for (auto &k : cases) {
        PRS_StatementRecord rec{k.sql};
        PRS_StatementEntry ent{0, 0, &rec};
        PRS_sqlca ca;
        PRS_ListDescriptor d{};
        ASSERT_EQ(0u, PRS_ParseSqlList(0, nullptr, 1, &ent, &ca, &d));
        JMB_Handle plan{};
        ASSERT_EQ(0u, CreateViewPlan(&d, 0, 0, &plan)) << k.sql;
        auto *p = static_cast<VPM1_Plan *>(plan.object);
        char name[40] = {};
        uint32_t attribute = 0;
        ASSERT_EQ(0u, QueryViewAttribute(plan.check, p, name, &attribute));
        EXPECT_EQ(k.bit, attribute & 0x1) << k.sql;
        EXPECT_STREQ(k.name, name) << k.sql;
        EXPECT_EQ(0u, DestroyViewPlan(plan.check, p));
        free(d.array[PRS_IMAGE].address);
    }
}

// A record-mode statement's table over a collector that keeps whole
// records of the plan's record length; everything goes with it.
struct RecordTable {
    PRS_StatementRecord rec{nullptr};
    PRS_ListDescriptor d{};
    JMB_Handle plan{}, root{};
    VPM1_Plan *p = nullptr;
    vrs1::Collector *c = nullptr;
    vst1::Table *t = nullptr;
    uint16_t length = 0;
    // 0, or the first failing step's status.
    uint32_t build(const char *sql)
    {
        rec.sql = sql;
        PRS_StatementEntry ent{0, 0, &rec};
        PRS_sqlca ca;
        uint32_t st = PRS_ParseSqlList(0, nullptr, 1, &ent, &ca, &d);
        if (!st)
            st = CreateViewPlan(&d, 0, 0, &plan);
        if (st)
            return st;
        p = static_cast<VPM1_Plan *>(plan.object);
        if (!(p->flags & VPM_F_RECORDMODE))
            return 1;
        if ((st = vrs1::CreateCollector(0, nullptr, &c, 2)))
            return st;
        length = (uint16_t)p->record_length;
        if ((st = vrs1::ConfigureScope(c->check, c, 0, 0, 0, 0, 0, 1, length)))
            return st;
        JMB_Handle ch{JMB_CheckWord(c->check, 0), c};
        st = CreateTable(plan.check, p, nullptr, &ch, &root);
        t = static_cast<vst1::Table *>(root.object);
        return st;
    }
    // The records of a sample, in order.
    std::vector<const uint8_t *> records(vrs1::Header *sample) const
    {
        std::vector<const uint8_t *> out;
        vrs1::Buffer *b = sample ? sample->buffer : nullptr;
        while (b && b->prev)
            b = b->prev;
        for (; b; b = b->next)
            for (uint16_t r = 0; r < b->rows; ++r)
                out.push_back(b->data() + (size_t)r * length);
        return out;
    }
    ~RecordTable()
    {
        if (t)
            vst1::DestroyTable(root.check, t);
        if (c)
            vrs1::DestroyCollector(c->check, c);
        if (p)
            DestroyViewPlan(plan.check, p);
        free(d.array[PRS_IMAGE].address);
    }
};

// SEARCH in record mode: no row passes it, and at the end of the data
// the search keys that no row matched reach the collector as rows of their
// own, with the key in the searched column.
TEST_F(Output, SearchKeysNoRowMatchedBecomeRows)
{
    RecordTable rt;
    ASSERT_EQ(0u, rt.build("SELECT INSTCNAME FROM JWM.WTPROCESS WHERE SEARCH(INSTCNAME, 'MISSING', 'explorer', "
                           "'nothere', 'svchost', 'absent');"));
    vst1::Table *t = rt.t;
    ASSERT_EQ(0u, vst1::SetupView(rt.root.check, t));
    ASSERT_EQ(0u, vst1::SetupRequest(rt.root.check, t));
    std::vector<std::string> got[2];
    for (auto &g : got) {   // twice: each sample searches afresh
        ASSERT_EQ(0u, vst1::SetupSample(rt.root.check, t));
        vrs1::BeginSample(rt.c->check, rt.c, 0);
        EXPECT_EQ(0u, vst1::ProcessTable(rt.root.check, t));
        EXPECT_EQ(2u, t->block.row_count);
        vrs1::Header *sample = nullptr;
        vrs1::EndSample(rt.c->check, rt.c, &sample);
        vst1::TeardownSample(rt.root.check, t);
        for (const uint8_t *r : rt.records(sample)) {
            std::string name(reinterpret_cast<const char *>(r + rt.p->columns->record_offset), 64);
            name.erase(name.find_last_not_of(std::string(" \0", 2)) + 1);
            g.push_back(name);
        }
        std::sort(g.begin(), g.end());
    }
    EXPECT_EQ((std::vector<std::string>{"absent", "nothere"}), got[0]);
    EXPECT_EQ(got[0], got[1]);
    vst1::TeardownRequest(rt.root.check, t);
    vst1::TeardownView(rt.root.check, t);
}

// Record mode end to end: with a collector whose rows are whole records the
// table reads records from the probe, judges them with the filter plan and
// emits the accepted records; the records equal SQLite's rows.
TEST_F(Output, RecordModeTablesMatchSqlite)
{
    std::string csv = cwd_ + "/generated.csv";
    {
        std::ofstream f(csv);
        f << "ORIGINNODE,INSTCNAME,IDPROCESS,PCTPRCSTME,THREADCNT,TIMESTAMP\n";
        static const char *names[] = {"svchost", "explorer", "sqlservr", "svcmon", "sv", "services", "lsass", "s"};
        for (int k = 0; k < 300; ++k) {
            char stamp[20];
            snprintf(stamp, sizeof stamp, "1261218%02d%02d00000", k % 24, (k * 7) % 60);
            f << "node" << k % 7 << "," << names[(k * 5) % 8] << "," << (k * 37) % 1000 - 200 << "," << k % 100
              << "," << k % 13 << "," << stamp << "\n";
        }
    }
    set("CSVPROBE_FILE", csv);
    struct Case {
        const char *where;
        bool record;   // NOT has no element form: the tree filter serves it
        const char *lite = nullptr;   // SQLite's form, where it differs
        int16_t elements = 0;         // the function's element in front of its comparison
    } cases[] = {
        {"IDPROCESS > 100", true},
        {"IDPROCESS >= 100 AND IDPROCESS <= 300", true},
        {"IDPROCESS < 0 OR THREADCNT = 12", true},
        {"INSTCNAME = 'svchost'", true},
        {"INSTCNAME LIKE 'sv*'", true},
        {"INSTCNAME LIKE 'sv*' OR ORIGINNODE = 'node3'", true},
        {"INSTCNAME LIKE 's?c*' OR ORIGINNODE = 'node3'", true},
        {"(INSTCNAME LIKE 'sv*' OR PCTPRCSTME < 5) AND THREADCNT > 6", true},
        {"IDPROCESS > 100 AND INSTCNAME LIKE 'sv*'", true},
        {"INSTCNAME > 'sqlservr'", true},
        {"NOT IDPROCESS > 500", false},
        // A function's element hands its value to the comparison after it.
        {"STRSCAN(INSTCNAME, 'vc') = 1", true, "instr(INSTCNAME, 'vc') > 0", 2},
        {"STRSCAN(INSTCNAME, 'er') = 0 AND IDPROCESS > 0", true, "instr(INSTCNAME, 'er') = 0 AND IDPROCESS > 0", 3},
        {"IDPROCESS > 500 OR STRSCAN(INSTCNAME, 'ss') = 1", true, "IDPROCESS > 500 OR instr(INSTCNAME, 'ss') > 0", 3},
        {"MKTIME(TIMESTAMP, '+', '2H') > '1261218200000000'", true, "TIMESTAMP > '1261218180000000'", 2},
        {"THREADCNT < 4 AND MKTIME(TIMESTAMP, '-', '30M') <= '1261218043000000'", true,
         "THREADCNT < 4 AND TIMESTAMP <= '1261218050000000'", 3},
        // Without a regular-expression engine a REGE never holds.
        {"REGE(INSTCNAME, 'sv.*') = 1", true, "0", 2},
        {"NOT IDPROCESS > 500 AND STRSCAN(INSTCNAME, 'vc') = 1", false},
        // CHANGE: the change since the previous row of the key that reached
        // it; the first row of a key has none.
        {"CHANGE(IDPROCESS, 'RATE', INSTCNAME) > 100", true,
         "rowid IN (SELECT r FROM (SELECT rowid AS r, IDPROCESS - LAG(IDPROCESS) OVER (PARTITION BY INSTCNAME "
         "ORDER BY rowid) AS d FROM WTPROCESS) WHERE d > 100)",
         2},
        {"THREADCNT > 3 AND CHANGE(IDPROCESS, 'RATE', ORIGINNODE, INSTCNAME) < 0", true,
         "rowid IN (SELECT r FROM (SELECT rowid AS r, IDPROCESS - LAG(IDPROCESS) OVER (PARTITION BY ORIGINNODE, "
         "INSTCNAME ORDER BY rowid) AS d FROM WTPROCESS WHERE THREADCNT > 3) WHERE d < 0)",
         3},
        {"CHANGE(PCTPRCSTME, 'PCT', ORIGINNODE) >= 50", true,
         "rowid IN (SELECT r FROM (SELECT rowid AS r, PCTPRCSTME AS v, LAG(PCTPRCSTME) OVER (PARTITION BY ORIGINNODE "
         "ORDER BY rowid) AS p FROM WTPROCESS) WHERE p IS NOT NULL AND CASE WHEN p = 0 THEN 0 ELSE (v - p) * 100 / p "
         "END >= 50)",
         2},
    };
    for (auto &k : cases) {
        SCOPED_TRACE(k.where);
        std::string sql = std::string("SELECT INSTCNAME, IDPROCESS FROM JWM.WTPROCESS WHERE ") + k.where + ";";
        RecordTable rt;
        ASSERT_EQ(0u, rt.build(sql.c_str()));
        vst1::Table *t = rt.t;
        vrs1::Collector *c = rt.c;
        VPM1_Plan *p = rt.p;
        JMB_Handle root = rt.root;
        std::string eyes;
        for (uint32_t n = 0; n < t->access_count; ++n)
            eyes += std::string(static_cast<const char *>(t->access[n].object), 4) + " ";
        EXPECT_EQ(k.record ? "VSLO VSFO VSEO " : "VSLO VSEO VSFO ", eyes);
        if (k.elements) {
            auto *rf = static_cast<vst1::Filter *>(t->access[1].object);
            ASSERT_NE(nullptr, rf->record);
            EXPECT_EQ(k.elements, rf->record->termCount);
        }
        if (k.record) {
            ASSERT_EQ(0u, vst1::SetupView(root.check, t));
            ASSERT_EQ(0u, vst1::SetupRequest(root.check, t));
            ASSERT_EQ(0u, vst1::SetupSample(root.check, t));
            vrs1::BeginSample(c->check, c, 0);
            uint32_t st = vst1::ProcessTable(root.check, t);
            vrs1::Header *sample = nullptr;
            vrs1::EndSample(c->check, c, &sample);
            vst1::TeardownSample(root.check, t);
            vst1::TeardownRequest(root.check, t);
            vst1::TeardownView(root.check, t);
            auto want = sqlite_rows(csv, glob(std::string("SELECT INSTCNAME, IDPROCESS FROM WTPROCESS WHERE ") +
                                              (k.lite ? k.lite : k.where)));
            EXPECT_EQ(want.empty() ? vst1::NO_ROWS : 0u, st);
            // The accepted records, read at the columns' offsets.
            uint32_t name_at = 0, id_at = 0;
            for (VPM1_Column *col = p->columns; col; col = col->next) {
                if (!strcmp(col->name.text, "INSTCNAME"))
                    name_at = col->record_offset;
                if (!strcmp(col->name.text, "IDPROCESS"))
                    id_at = col->record_offset;
            }
            std::vector<std::string> got;
            for (const uint8_t *rec : rt.records(sample)) {
                std::string name(reinterpret_cast<const char *>(rec + name_at), 64);
                name.erase(name.find_last_not_of(' ') + 1);
                int32_t id;
                memcpy(&id, rec + id_at, 4);
                got.push_back(name + "|" + std::to_string(id));
            }
            std::sort(got.begin(), got.end());
            EXPECT_EQ(want, got);
            EXPECT_EQ(want.size(), t->block.row_count);
        }
    }
}

// The request's variables: one input descriptor per described marker entry
// (never more than 255, whatever the request expects), one output
// descriptor per output column, counted per statement.
TEST_F(Output, VariableDescriptionsOfTheRequest)
{
    PRS_StatementRecord rec{"SELECT ORIGINNODE, IDPROCESS FROM JWM.WTPROCESS WHERE IDPROCESS > ? AND THREADCNT < ?;"};
    PRS_StatementEntry ent{0, 0, &rec};
    PRS_sqlca ca;
    PRS_ListDescriptor d{};
    ASSERT_EQ(0u, PRS_ParseSqlList(0, nullptr, 1, &ent, &ca, &d));
    JMB_Handle plan{}, root{};
    ASSERT_EQ(0u, CreateViewPlan(&d, 0, 0, &plan));
    auto *p = static_cast<VPM1_Plan *>(plan.object);
    vrs1::Collector *c = nullptr;
    ASSERT_EQ(0u, vrs1::CreateCollector(0, nullptr, &c, 2));
    JMB_Handle ch{JMB_CheckWord(c->check, 0), c};
    sqlvar in[3] = {}, out[3] = {};
    uint32_t counts[2] = {};
    VPM1_VarRecord r{0, counts, in, out, 2, 3, counts, 0};
    ASSERT_EQ(0u, CreateTable(plan.check, p, nullptr, &ch, &r, &root));
    EXPECT_EQ(2u, r.input_count);
    EXPECT_EQ(&in[1], r.next_input) << "the expected count reached: the last descriptor stays";
    EXPECT_EQ(496, in[0].sqltype & ~1);
    EXPECT_EQ(4, in[1].sqllen);
    EXPECT_EQ(2u, counts[0]);
    EXPECT_EQ(&counts[1], r.count_cursor);
    EXPECT_EQ(&out[2], r.next_output);
    EXPECT_EQ("WTPROCESS.ORIGINNODE", std::string(out[0].sqlname, (size_t)out[0].sqlnamel));
    EXPECT_EQ(64, out[0].sqllen);
    EXPECT_EQ("WTPROCESS.IDPROCESS", std::string(out[1].sqlname, (size_t)out[1].sqlnamel));
    EXPECT_EQ(0x40u, r.flags & 0x40) << "record mode reported";
    vst1::DestroyTable(root.check, static_cast<vst1::Table *>(root.object));

    // More outputs than expected.
    VPM1_VarRecord few{0, counts, in, out, 2, 1, counts, 0};
    EXPECT_EQ(201u, SetOutputSqlda(p, &few));
    // More inputs than expected.
    VPM1_VarRecord none{0, counts, in, out, 1, 3, counts, 0};
    EXPECT_EQ(201u, SetInputSqlda(p, &none));

    // 255 described entries pass, 256 do not, whatever the request expects.
    const void *own = p->sqlda;
    for (int16_t n : {255, 256}) {
        std::vector<uint8_t> area(16 + JMB_SqldaSize(n));
        auto *da = reinterpret_cast<sqlda *>(area.data() + 16);
        JMB_SqldaInit(da, n);
        da->sqld = n;
        p->sqlda = area.data();
        std::vector<sqlvar> many((size_t)n);
        VPM1_VarRecord big{0, counts, many.data(), out, 1000, 3, counts, 0};
        EXPECT_EQ(n == 255 ? 0u : 201u, SetInputSqlda(p, &big)) << n;
    }
    p->sqlda = own;
    vrs1::DestroyCollector(c->check, c);
    EXPECT_EQ(0u, DestroyViewPlan(plan.check, p));
    free(d.array[PRS_IMAGE].address);
}

// A shared view's plan: its columns declared to the view's collector, its
// WHERE and HAVING clauses compiled into tree filters that the table
// receives when the plan goes.
TEST_F(Output, SharedViewColumnsAndFilters)
{
    struct Case {
        const char *sql;
        uint32_t columns, shared, having0, having1;
    } cases[] = {
        {"SELECT KEYA FROM TST.VIEWA WHERE KEYA = 'x';", 0, 0, 0, 0},
        {"SELECT KEYA, COUNT(KEYA) FROM TST.VIEWA GROUP BY KEYA HAVING COUNT(KEYA) > 1;", 0, 5, 0, 0},
        {"SELECT KEYA FROM TST.TABA WHERE KEYA = 'x';", 5, 5, 0, 5},
    };
    for (auto &k : cases) {
        SCOPED_TRACE(k.sql);
        PRS_StatementRecord rec{k.sql};
        PRS_StatementEntry ent{0, 0, &rec};
        PRS_sqlca ca;
        PRS_ListDescriptor d{};
        ASSERT_EQ(0u, PRS_ParseSqlList(0, nullptr, 1, &ent, &ca, &d));
        JMB_Handle plan{};
        ASSERT_EQ(0u, CreateViewPlan(&d, 0, 0, &plan));
        auto *p = static_cast<VPM1_Plan *>(plan.object);
        vrs1::Collector *c = nullptr;
        ASSERT_EQ(0u, vrs1::CreateCollector(0, nullptr, &c, 2));
        JMB_Handle ch{JMB_CheckWord(c->check, 0), c};
        EXPECT_EQ(k.columns, ManageSharedColumns(plan.check, p, nullptr, &ch));
        if (k.columns == 0)
            for (VPM1_Column *col = p->columns; col; col = col->next)
                EXPECT_NE(nullptr, col->handle.object) << col->name.text;
        JMB_Handle shared{}, having{};
        EXPECT_EQ(k.shared, CompileSharedFilters(plan.check, p, nullptr, &ch, &shared));
        EXPECT_EQ(k.shared == 0, shared.object != nullptr);
        if (shared.object)
            EXPECT_EQ(0, memcmp(shared.object, "VSFO", 4));
        EXPECT_EQ(5u, CompileHavingFilters(plan.check, p, nullptr, &ch, 2, &having));
        EXPECT_EQ(k.having0, CompileHavingFilters(plan.check, p, nullptr, &ch, 0, &having));
        EXPECT_EQ(nullptr, having.object) << "no HAVING clause of its own: nothing built";
        EXPECT_EQ(k.having1, CompileHavingFilters(plan.check, p, nullptr, &ch, 1, &having));
        if (k.having1 == 0 && p->last_having)
            EXPECT_NE(nullptr, having.object);
        EXPECT_EQ(0u, DestroyViewPlan(plan.check, p));
        vrs1::DestroyCollector(c->check, c);
        free(d.array[PRS_IMAGE].address);
    }
}

// A member of a shared view keeps its own column order, and each column
// reads the view's row by the view's slot of that name.
TEST_F(Output, SharedColumnsReadTheViewsSlots)
{
    const char *sql = "SELECT COUNT, KEYA FROM TST.VIEWA;";   // the view selects KEYA, COUNT
    PRS_StatementRecord rec{sql};
    PRS_StatementEntry ent{0, 0, &rec};
    PRS_sqlca ca;
    PRS_ListDescriptor d{};
    ASSERT_EQ(0u, PRS_ParseSqlList(0, nullptr, 1, &ent, &ca, &d));
    JMB_Handle plan{};
    ASSERT_EQ(0u, CreateViewPlan(&d, 0, 0, &plan));
    auto *p = static_cast<VPM1_Plan *>(plan.object);
    vrs1::Collector *c = nullptr;
    ASSERT_EQ(0u, vrs1::CreateCollector(0, nullptr, &c, 3));
    JMB_Handle ch{JMB_CheckWord(c->check, 0), c};
    ASSERT_EQ(0u, ManageSharedColumns(plan.check, p, nullptr, &ch));
    ASSERT_EQ(0u, vrs1::EndColumnBuild(c->check, c));
    std::vector<std::pair<std::string, uint16_t>> seen;
    for (vrs1::Column *col = c->working->columns; col; col = col->nextOutput)
        seen.emplace_back(col->name, col->number);
    EXPECT_EQ((std::vector<std::pair<std::string, uint16_t>>{{"COUNT", 2}, {"KEYA", 1}}), seen);
    EXPECT_EQ(2u, c->highest) << "room for every slot read";
    EXPECT_EQ(0u, DestroyViewPlan(plan.check, p));
    vrs1::DestroyCollector(c->check, c);
    free(d.array[PRS_IMAGE].address);
}

// Column functions over groups equal SQLite's.
TEST_F(Output, GroupedColumnFunctionsMatchSqlite)
{
    std::string csv = cwd_ + "/generated.csv";
    {
        std::ofstream f(csv);
        f << "ORIGINNODE,INSTCNAME,IDPROCESS,PCTPRCSTME,THREADCNT\n";
        static const char *names[] = {"svchost", "explorer", "sqlservr", "svcmon", "lsass"};
        for (int k = 0; k < 120; ++k)
            f << "node" << k % 3 << "," << names[(k * 3) % 5] << "," << (k * 37) % 1000 - 200 << "," << k % 100
              << "," << k % 13 << "\n";
    }
    set("CSVPROBE_FILE", csv);
    const char *statements[] = {
        "SELECT INSTCNAME, COUNT(IDPROCESS) FROM %s GROUP BY INSTCNAME",
        "SELECT INSTCNAME, SUM(IDPROCESS) FROM %s GROUP BY INSTCNAME",
        "SELECT ORIGINNODE, MIN(IDPROCESS), MAX(THREADCNT) FROM %s GROUP BY ORIGINNODE",
        "SELECT INSTCNAME, COUNT(IDPROCESS) FROM %s WHERE IDPROCESS > 100 GROUP BY INSTCNAME",
    };
    for (const char *s : statements) {
        SCOPED_TRACE(s);
        char ours[300], theirs[300];
        snprintf(ours, sizeof ours, s, "JWM.WTPROCESS");
        snprintf(theirs, sizeof theirs, s, "WTPROCESS");
        VPM1_RunResult r;
        ASSERT_EQ(0u, VPM1_RunText((std::string(ours) + ";").c_str(), &r)) << r.step;
        EXPECT_EQ(sqlite_rows(csv, theirs), lines(r));
    }
}

// The index object of a table: one filter per comparison on a key column
// and per AND or OR of the index predicate; the probe's start key.
TEST_F(Output, IndexFiltersFromThePredicate)
{
    struct Case {
        const char *where;
        int32_t filters;
        const char *key;   // none: no key
    } cases[] = {
        {"ORIGINNODE = 'node3'", 1, "node3"},
        {"ORIGINNODE = 'node3' OR ORIGINNODE = 'node1'", 3, "node1"},
        {"ORIGINNODE < 'node3'", 1, nullptr},
        {"ORIGINNODE = ?", 0, nullptr},
    };
    for (auto &k : cases) {
        SCOPED_TRACE(k.where);
        std::string sql = std::string("SELECT ORIGINNODE FROM JWM.WTPROCESS WHERE ") + k.where + ";";
        PRS_StatementRecord rec{sql.c_str()};
        PRS_StatementEntry ent{0, 0, &rec};
        PRS_sqlca ca;
        PRS_ListDescriptor d{};
        ASSERT_EQ(0u, PRS_ParseSqlList(0, nullptr, 1, &ent, &ca, &d));
        JMB_Handle plan{}, root{};
        ASSERT_EQ(0u, CreateViewPlan(&d, 0, 0, &plan));
        auto *p = static_cast<VPM1_Plan *>(plan.object);
        vrs1::Collector *c = nullptr;
        ASSERT_EQ(0u, vrs1::CreateCollector(0, nullptr, &c, 2));
        JMB_Handle ch{JMB_CheckWord(c->check, 0), c};
        ASSERT_EQ(0u, CreateTable(plan.check, p, nullptr, &ch, &root));
        auto *t = static_cast<vst1::Table *>(root.object);
        auto *x = static_cast<vst1::Index *>(t->index.object);
        ASSERT_NE(nullptr, x) << "the table has a key column";
        int32_t n = -1;
        EXPECT_EQ(0u, vst1::GetFilterListCount(t->index.check, x, &n));
        EXPECT_EQ(k.filters, n);
        vst1::IndexKey key{};
        uint32_t st = vst1::GetIndexKey(t->index.check, x, &key);
        if (k.key) {
            ASSERT_EQ(0u, st);
            std::string got(reinterpret_cast<char *>(key.key), (size_t)key.length);
            EXPECT_EQ(64u, got.size()) << "the whole key column";
            got.erase(got.find_last_not_of(' ') + 1);
            EXPECT_EQ(std::string(k.key), got);
        } else {
            EXPECT_EQ(60u, st);
        }
        EXPECT_EQ(0u, vst1::DestroyTable(root.check, t));
        vrs1::DestroyCollector(c->check, c);
        EXPECT_EQ(0u, DestroyViewPlan(plan.check, p));
        free(d.array[PRS_IMAGE].address);
    }
}
