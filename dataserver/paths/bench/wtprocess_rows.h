// The SQLite peer's table of the transaction and request benchmarks: the
// process rows of the test probe as WTPROCESS(ORIGINNODE, SAMPLENO,
// INSTCNAME, IDPROCESS, PCTPRCSTME, THREADCNT) in an in-memory database.
#pragma once
#include <sqlite3.h>
#include <string>

// An in-memory database holding the first `rows` process rows.
inline sqlite3 *wtprocess_db(int rows)
{
    static const char *names[] = {"svchost", "explorer", "sqlservr", "svcmon", "winlogon", "services", "lsass",
                                  "spoolsv"};
    sqlite3 *db = nullptr;
    sqlite3_open(":memory:", &db);
    sqlite3_exec(db,
                 "CREATE TABLE WTPROCESS(ORIGINNODE TEXT, SAMPLENO INTEGER, INSTCNAME TEXT, IDPROCESS INTEGER, "
                 "PCTPRCSTME INTEGER, THREADCNT INTEGER)",
                 nullptr, nullptr, nullptr);
    sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr);
    sqlite3_stmt *ins = nullptr;
    sqlite3_prepare_v2(db, "INSERT INTO WTPROCESS VALUES(?,?,?,?,?,?)", -1, &ins, nullptr);
    for (int k = 0; k < rows; ++k) {
        std::string node = "node" + std::to_string(k % 7);
        sqlite3_bind_text(ins, 1, node.c_str(), -1, SQLITE_TRANSIENT);
        sqlite3_bind_int(ins, 2, k / 100);
        sqlite3_bind_text(ins, 3, names[k % 8], -1, SQLITE_STATIC);
        sqlite3_bind_int(ins, 4, (k * 37) % 1000);
        sqlite3_bind_int(ins, 5, k % 100);
        sqlite3_bind_int(ins, 6, k % 13);
        sqlite3_step(ins);
        sqlite3_reset(ins);
    }
    sqlite3_finalize(ins);
    sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
    return db;
}
