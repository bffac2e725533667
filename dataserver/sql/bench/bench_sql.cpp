// The compiler's first half against SQLite's statement preparation, over
// the hub statements of the SQL corpus translated for SQLite (AT clauses
// dropped, LIKE patterns as GLOB, qualified table names quoted as one
// identifier, the data server's PARMA registered as a function), on an
// in-memory schema of the same tables:
//   parse/ours   PRS_ParseSqlList + release        parse/peer  sqlite3_prepare_v2 + finalize
//   plan/ours    parse, input, catalogue, placement plan/peer  the same prepare
//   guard/ours   a WHERE of ten ANDed two-term ORs refused with 201
#include "bench_home.h"
#include <benchmark/benchmark.h>

#include "corpus_catalog.h"
#include "jmbctx.h"
#include "jmbsqprs.h"
#include "key1.h"
#include "source_catalog.h"
#include "vdc1.h"
#include "vpm1.h"
#include "vpm1check.h"
#include <filesystem>
#include <limits.h>
#include <regex>
#include <sqlite3.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

namespace {

struct Setup {
    std::vector<std::string> ours;    // statements both sides accept
    std::vector<std::string> peer;    // their SQLite translations
    sqlite3 *db = nullptr;
    JMB_Handle cat{};
    std::string guard;

    Setup()
    {
        std::string home = bench_home("bench_sql");
        static char area[16];
        jmbcxini(area);
        jwykyini();
        VPM11INT();

        auto all = sqlcorpus::read(JMB_CORPUS);
        sqlcorpus::Tables tables;
        for (auto &s : all) {
            VPM1_Compiled c;
            VPM1_CompileText(nullptr, s.c_str(), 0, &c);   // input records the names; resolution fails
            if (c.plan)
                sqlcorpus::collect(c.plan, tables);
            VPM1_ReleaseCompiled(&c);
        }
        std::filesystem::create_directories(home + "/cat");
        sqlcorpus::write(home + "/cat/CORPUS00", tables, "");
        jmbtool::use_source_catalog(home + "/cat");
        vdcinit();
        vdcopen(&cat);

        sqlite3_open(":memory:", &db);
        sqlite3_create_function(
            db, "PARMA", -1, SQLITE_UTF8 | SQLITE_DETERMINISTIC, nullptr,
            [](sqlite3_context *ctx, int, sqlite3_value **) { sqlite3_result_int(ctx, 1); }, nullptr, nullptr);
        for (auto &[key, cols] : tables) {
            std::string ddl = "CREATE TABLE \"" + key.first + "." + key.second + "\"(";
            bool first = true;
            for (auto &c : cols) {
                ddl += (first ? "\"" : ", \"") + c + "\"";
                first = false;
            }
            ddl += ")";
            sqlite3_exec(db, ddl.c_str(), nullptr, nullptr, nullptr);
        }
        for (auto &s : all) {
            std::string t = translate(s);
            sqlite3_stmt *st = nullptr;
            VPM1_Compiled c;
            VPM1_CompileText(&cat, s.c_str(), 0, &c);
            bool compiled = c.status == 0;
            VPM1_ReleaseCompiled(&c);
            if (compiled && sqlite3_prepare_v2(db, t.c_str(), -1, &st, nullptr) == SQLITE_OK) {
                ours.push_back(s);
                peer.push_back(t);
            }
            sqlite3_finalize(st);
        }
        fprintf(stderr, "%zu of %zu corpus statements compile on both sides\n", ours.size(), all.size());
        guard = "SELECT NODE FROM A7SRV.INODESTS WHERE ";
        for (int i = 0; i < 10; ++i)
            guard += (i ? " AND (NODE = '" : "(NODE = '") + std::to_string(i) + "' OR PRODUCT = '" +
                     std::to_string(i) + "')";
    }

    static std::string translate(const std::string &s)
    {
        std::string t = std::regex_replace(s, std::regex(R"(AT\s*\([^)]*\))"), " ");
        t = std::regex_replace(t, std::regex(R"(SYSTEM\.PARMA)"), "PARMA");
        t = std::regex_replace(t, std::regex(R"(\bLIKE\b)"), "GLOB");
        // FROM APPL.TABLE -> FROM "APPL.TABLE" AS TABLE; INTO/UPDATE APPL.TABLE -> "APPL.TABLE"
        t = std::regex_replace(t, std::regex(R"(\bFROM\s+([A-Z0-9_$]+)\.([A-Z0-9_$]+))"), "FROM \"$1.$2\" AS $2");
        t = std::regex_replace(t, std::regex(R"(\b(INTO|UPDATE)\s+([A-Z0-9_$]+)\.([A-Z0-9_$]+))"), "$1 \"$2.$3\"");
        t = std::regex_replace(t, std::regex(R"(DELETE FROM \"([^\"]+)\" AS [A-Z0-9_$]+)"), "DELETE FROM \"$1\"");
        return t;
    }
};

Setup &setup()
{
    static Setup s;
    return s;
}

void parse_ours(benchmark::State &state)
{
    Setup &s = setup();
    std::vector<PRS_StatementRecord> recs;
    for (auto &q : s.ours)
        recs.push_back(PRS_StatementRecord{q.c_str()});
    for (auto _ : state) {
        for (auto &r : recs) {
            PRS_StatementEntry e{0, 0, &r};
            PRS_sqlca ca;
            PRS_ListDescriptor d{};
            if (PRS_ParseSqlList(0, nullptr, 1, &e, &ca, &d) == 0)
                free(d.array[0].address);
        }
    }
    state.SetItemsProcessed(state.iterations() * (int64_t)recs.size());
}

void prepare_peer(benchmark::State &state)
{
    Setup &s = setup();
    for (auto _ : state) {
        for (auto &q : s.peer) {
            sqlite3_stmt *st = nullptr;
            sqlite3_prepare_v2(s.db, q.c_str(), -1, &st, nullptr);
            sqlite3_finalize(st);
        }
    }
    state.SetItemsProcessed(state.iterations() * (int64_t)s.peer.size());
}

void plan_ours(benchmark::State &state)
{
    Setup &s = setup();
    for (auto _ : state) {
        for (auto &q : s.ours) {
            VPM1_Compiled c;
            VPM1_CompileText(&s.cat, q.c_str(), 0, &c);
            VPM1_ReleaseCompiled(&c);
        }
    }
    state.SetItemsProcessed(state.iterations() * (int64_t)s.ours.size());
}

void guard_ours(benchmark::State &state)
{
    Setup &s = setup();
    for (auto _ : state) {
        VPM1_Compiled c;
        VPM1_CompileText(&s.cat, s.guard.c_str(), 0, &c);
        if (c.status != 201)
            state.SkipWithError("the guard statement was not refused");
        VPM1_ReleaseCompiled(&c);
    }
}

} // namespace

BENCHMARK(parse_ours)->Name("parse/ours");
BENCHMARK(prepare_peer)->Name("parse/peer");
BENCHMARK(plan_ours)->Name("plan/ours");
BENCHMARK(prepare_peer)->Name("plan/peer");
BENCHMARK(guard_ours)->Name("guard/ours")->Unit(benchmark::kMicrosecond);
