// Differential test: random relational predicates over random rows,
// evaluated through hand-built filter plans and through SQLite in memory,
// must count the same rows. LIKE is left out: a pattern here matches any
// value that begins with its match, which GLOB does not.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <random>
#include <string>

#include "plan_fixture.h"

using namespace fixture;

namespace {

struct Value {
    std::string c;     // CHAR(16), blank-padded
    std::string v;     // VARCHAR(20)
    int32_t i;
    int16_t s;
    double d;
};

const char *sql_op(int32_t op)
{
    switch (op) {
    case VSF3_EQ: return "=";
    case VSF3_NE: return "<>";
    case VSF3_LT: return "<";
    case VSF3_GT: return ">";
    case VSF3_LE: return "<=";
    default: return ">=";
    }
}

// One comparison: the plan term and its SQL text.
std::string add_comparison(Plan &p, std::mt19937 &g, uint16_t id, uint16_t success, uint16_t fail)
{
    static const int32_t ops[] = {VSF3_EQ, VSF3_NE, VSF3_LT, VSF3_GT, VSF3_LE, VSF3_GE};
    int32_t op = ops[g() % 6];
    switch (g() % 5) {
    case 0: {
        int32_t v = (int32_t)(g() % 200) - 100;
        p.cmp_int(id, op, v, success, fail);
        return "i " + std::string(sql_op(op)) + " " + std::to_string(v);
    }
    case 1: {
        int16_t v = (int16_t)((int)(g() % 200) - 100);
        p.cmp_small(id, op, v, success, fail);
        return "s " + std::string(sql_op(op)) + " " + std::to_string(v);
    }
    case 2: {
        double v = (double)(g() % 100) / 4.0;
        p.cmp_dbl(id, op, v, success, fail);
        return "d " + std::string(sql_op(op)) + " " + std::to_string(v);
    }
    case 3: {
        std::string v = "K" + std::to_string(g() % 20);
        std::string padded = v + std::string(16 - v.size(), ' ');
        p.cmp_char(id, op, padded, success, fail);
        return "c " + std::string(sql_op(op)) + " '" + padded + "'";
    }
    default: {
        std::string v = "v" + std::to_string(g() % 20);
        p.cmp_var(id, op, v, success, fail);
        return "v " + std::string(sql_op(op)) + " '" + v + "'";
    }
    }
}

} // namespace

TEST(Differential, RelationalPredicatesCountLikeSqlite)
{
    std::mt19937 g(20261218);
    std::vector<Value> values;
    std::vector<Row> rows;
    for (int k = 0; k < 3000; ++k) {
        Value v;
        std::string c = "K" + std::to_string(g() % 20);
        v.c = c + std::string(16 - c.size(), ' ');
        v.v = "v" + std::to_string(g() % 20);
        v.i = (int32_t)(g() % 200) - 100;
        v.s = (int16_t)((int)(g() % 200) - 100);
        v.d = (double)(g() % 100) / 4.0;
        values.push_back(v);
        Row r;
        r.chr(v.c).var(v.v).i32(v.i).i16(v.s).dbl(v.d);
        rows.push_back(r);
    }
    sqlite3 *db = nullptr;
    ASSERT_EQ(SQLITE_OK, sqlite3_open(":memory:", &db));
    ASSERT_EQ(SQLITE_OK, sqlite3_exec(db, "CREATE TABLE t(c TEXT, v TEXT, i INTEGER, s INTEGER, d REAL)", nullptr, nullptr, nullptr));
    sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr);
    sqlite3_stmt *ins = nullptr;
    sqlite3_prepare_v2(db, "INSERT INTO t VALUES(?,?,?,?,?)", -1, &ins, nullptr);
    for (auto &v : values) {
        sqlite3_bind_text(ins, 1, v.c.c_str(), -1, SQLITE_TRANSIENT);
        sqlite3_bind_text(ins, 2, v.v.c_str(), -1, SQLITE_TRANSIENT);
        sqlite3_bind_int(ins, 3, v.i);
        sqlite3_bind_int(ins, 4, v.s);
        sqlite3_bind_double(ins, 5, v.d);
        sqlite3_step(ins);
        sqlite3_reset(ins);
    }
    sqlite3_finalize(ins);
    sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);

    for (int round = 0; round < 200; ++round) {
        // A disjunction of conjunctions: (a AND b ...) OR (c AND d ...) ...
        Plan p;
        int groups = 1 + (int)(g() % 3);
        std::vector<int> sizes;
        int total = 0;
        for (int k = 0; k < groups; ++k) {
            sizes.push_back(1 + (int)(g() % 3));
            total += sizes.back();
        }
        std::string where;
        uint16_t id = 1;
        for (int k = 0; k < groups; ++k) {
            uint16_t nextGroup = (uint16_t)(id + sizes[(size_t)k]);
            bool last = k == groups - 1;
            where += (k ? " OR (" : "(");
            for (int j = 0; j < sizes[(size_t)k]; ++j, ++id) {
                bool lastInGroup = j == sizes[(size_t)k] - 1;
                uint16_t success = lastInGroup ? VSF3_END_ID : (uint16_t)(id + 1);
                uint16_t fail = last ? VSF3_END_ID : nextGroup;
                where += (j ? " AND " : "") + add_comparison(p, g, id, success, fail);
            }
            where += ")";
        }
        uint32_t st = 0;
        VSF3_filter *f = p.build(&st);
        ASSERT_EQ(0u, st) << where;
        int ours = 0;
        for (auto &r : rows)
            ours += passes(f, r);
        VSF3_DestroyFilter(f);
        sqlite3_stmt *q = nullptr;
        std::string sql = "SELECT count(*) FROM t WHERE " + where;
        ASSERT_EQ(SQLITE_OK, sqlite3_prepare_v2(db, sql.c_str(), -1, &q, nullptr)) << sql;
        ASSERT_EQ(SQLITE_ROW, sqlite3_step(q));
        int theirs = sqlite3_column_int(q, 0);
        sqlite3_finalize(q);
        ASSERT_EQ(theirs, ours) << sql << " (" << total << " terms)";
    }
    sqlite3_close(db);
}
