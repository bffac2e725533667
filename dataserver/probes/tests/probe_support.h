// What the probe tests and the probe benchmark both do: lay out catalogue
// lines, run one SQL statement on a path, count a keyed file's records.
#pragma once
#include "sql1.h"

#include <functional>
#include <initializer_list>
#include <sqlite3.h>
#include <string>
#include <utility>

namespace probesupport {

// A CAT line: each field at its 1-based column.
inline std::string cat_line(std::initializer_list<std::pair<size_t, std::string>> fields)
{
    std::string s;
    for (auto &f : fields) {
        if (s.size() < f.first - 1)
            s.resize(f.first - 1, ' ');
        s.replace(f.first - 1, f.second.size(), f.second);
    }
    return s + "\n";
}

// Runs one statement on the path; with on_row (called with the output SQLDA),
// fetches every row of the query. The status of the first step that fails;
// the end of the rows is not a failure.
inline uint32_t run_statement(const SQL1_Handle &path, const std::string &sql,
                              const std::function<void(const sqlda &)> &on_row = {})
{
    SQL1_Handle plan{}, request{}, out{};
    uint32_t st = SQL1_CreateAccessPlan(path.check, path.object, sql.c_str(), &plan);
    if (st)
        return st;
    SQL1_Handle *outs[1] = {&out};
    st = SQL1_CreateRequest(path.check, path.object, &request, 0, 0, nullptr, 0, 1, &plan, outs, nullptr);
    if (st == 0)
        st = SQL1_OpenRequest(request.check, request.object, nullptr);
    if (st == 0 && on_row) {
        sqlda *da = nullptr;
        st = SQL1_GetOutputSQLDA(out.check, out.object, &da);
        while (st == 0 && (st = SQL1_Fetch(out.check, out.object, da)) == 0)
            on_row(*da);
        if (st == 514)
            st = 0;
    }
    if (request.object) {
        SQL1_CloseRequest(request.check, request.object);
        SQL1_Drop(request.check, request.object);
    }
    SQL1_Drop(plan.check, plan.object);
    return st;
}

// The records of the keyed file stored in this SQLite database; -1 when it
// cannot be read.
inline int keyed_file_records(const std::string &db_path)
{
    sqlite3 *db = nullptr;
    if (sqlite3_open(db_path.c_str(), &db) != SQLITE_OK)
        return -1;
    sqlite3_stmt *s = nullptr;
    int n = -1;
    if (sqlite3_prepare_v2(db, "select count(*) from records", -1, &s, nullptr) == SQLITE_OK &&
        sqlite3_step(s) == SQLITE_ROW)
        n = sqlite3_column_int(s, 0);
    sqlite3_finalize(s);
    sqlite3_close(db);
    return n;
}

} // namespace probesupport
