// The SQLite side of the evaluation benchmarks: the process rows the test
// probe generates for CSVPROBE_ROWS, and SELECT count(*) over them.
#pragma once
#include <benchmark/benchmark.h>
#include <sqlite3.h>
#include <string>

// An in-memory table t(INSTCNAME, IDPROCESS, THREADCNT) of the first `rows`
// generated process rows (built once).
inline sqlite3 *process_rows_db(int rows)
{
    static sqlite3 *db = [rows] {
        static const char *names[] = {"svchost", "explorer", "sqlservr", "svcmon",
                                      "winlogon", "services", "lsass", "spoolsv"};
        sqlite3 *d = nullptr;
        sqlite3_open(":memory:", &d);
        sqlite3_exec(d, "CREATE TABLE t(INSTCNAME TEXT, IDPROCESS INTEGER, THREADCNT INTEGER)", nullptr, nullptr,
                     nullptr);
        sqlite3_exec(d, "BEGIN", nullptr, nullptr, nullptr);
        sqlite3_stmt *ins = nullptr;
        sqlite3_prepare_v2(d, "INSERT INTO t VALUES(?,?,?)", -1, &ins, nullptr);
        for (int k = 0; k < rows; ++k) {
            sqlite3_bind_text(ins, 1, names[k % 8], -1, SQLITE_STATIC);
            sqlite3_bind_int(ins, 2, (k * 37) % 1000);
            sqlite3_bind_int(ins, 3, k % 13);
            sqlite3_step(ins);
            sqlite3_reset(ins);
        }
        sqlite3_finalize(ins);
        sqlite3_exec(d, "COMMIT", nullptr, nullptr, nullptr);
        return d;
    }();
    return db;
}

// SELECT count(*) FROM t WHERE <where>, once per iteration; `rows` items each.
inline void count_rows(benchmark::State &state, sqlite3 *db, const std::string &where, int rows)
{
    std::string sql = "SELECT count(*) FROM t WHERE " + where;
    sqlite3_stmt *q = nullptr;
    sqlite3_prepare_v2(db, sql.c_str(), -1, &q, nullptr);
    int64_t hits = 0;
    for (auto _ : state) {
        sqlite3_step(q);
        hits = sqlite3_column_int64(q, 0);
        sqlite3_reset(q);
    }
    sqlite3_finalize(q);
    state.counters["hits"] = (double)hits;
    state.SetItemsProcessed(state.iterations() * rows);
}
