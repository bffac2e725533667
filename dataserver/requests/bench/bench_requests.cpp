// A one-shot request against SQLite over 100,000 process rows of the test
// probe:
//   oneshot/ours  CreateRequest for a SELECT with a 10% selective predicate,
//                 one sample on a view thread, every row read with
//                 GetServerRow, DestroyRequest
//   oneshot/peer  sqlite3_prepare_v2, stepping the same SELECT over the same
//                 rows in an in-memory table, sqlite3_finalize
// Items are rows delivered.
#include "bench_home.h"
#include <benchmark/benchmark.h>

#include "bss1.h"
#include "jmbctx.h"
#include "jmbsqlda.h"
#include "key1.h"
#include "source_catalog.h"
#include "thm1.h"
#include "tmr1.h"
#include "vdc1.h"
#include "vit1.h"
#include "vpm1check.h"
#include "vrq1.h"
#include "vrs1.h"
#include "vst1.h"
#include "vvw1.h"
#include <filesystem>
#include <limits.h>
#include <sqlite3.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>
#include <vector>

namespace {

constexpr int N = 100000;
const char *ours_sql = "SELECT ORIGINNODE, INSTCNAME FROM JWM.WTPROCESS WHERE IDPROCESS < 100;";
const char *peer_sql = "SELECT ORIGINNODE, INSTCNAME FROM WTPROCESS WHERE IDPROCESS < 100";

struct Setup {
    sqlite3 *db = nullptr;
    Setup()
    {
        std::string home = bench_home("bench_requests");
        static char area[16];
        jmbcxini(area);
        BSS1_SetEnv("DEFPROBEDLL", 11, "csvprobe", 8);
        std::string rows = std::to_string(N);
        BSS1_SetEnv("CSVPROBE_ROWS", 13, rows.c_str(), (int32_t)rows.size());
        jwykyini();
        VPM11INT();
        VPM1_InstallViewCompiler();
        jmbtool::use_source_catalog(JMB_TEST_CATALOG);
        vdcinit();
        vrs1::Initialize();
        vst1::VST1_Initialize();
        jwytmini();
        THM1_Initialize();
        vit1::Initialize();
        vvw1::Initialize();
        vrq1::Initialize();

        static const char *names[] = {"svchost", "explorer", "sqlservr", "svcmon", "winlogon", "services", "lsass",
                                      "spoolsv"};
        sqlite3_open(":memory:", &db);
        sqlite3_exec(db,
                     "CREATE TABLE WTPROCESS(ORIGINNODE TEXT, SAMPLENO INTEGER, INSTCNAME TEXT, IDPROCESS INTEGER, "
                     "PCTPRCSTME INTEGER, THREADCNT INTEGER)",
                     nullptr, nullptr, nullptr);
        sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr);
        sqlite3_stmt *ins = nullptr;
        sqlite3_prepare_v2(db, "INSERT INTO WTPROCESS VALUES(?,?,?,?,?,?)", -1, &ins, nullptr);
        for (int k = 0; k < N; ++k) {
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
    }
};

Setup &setup()
{
    static Setup s;
    return s;
}

void oneshot_ours(benchmark::State &state)
{
    setup();
    int64_t rows = 0;
    for (auto _ : state) {
        vrq1::NotifyMethod sync;
        JMB_Handle rq{};
        if (vrq1::CreateRequest(sync, 1, &ours_sql, 0, &rq) || vrq1::TakeSample(rq.check, rq.object) ||
            vrq1::AccessRowsets(rq.check, rq.object)) {
            state.SkipWithError("request failed");
            break;
        }
        vrs1::Distributor *d = nullptr;
        vrq1::GetDistributor(rq.check, rq.object, 0, &d);
        uint32_t n = 0;
        vrs1::GetColumnCount(d->check, d, &n);
        std::vector<uint8_t> room(JMB_SqldaSize((int16_t)n));
        auto *da = reinterpret_cast<sqlda *>(room.data());
        JMB_SqldaInit(da, (int16_t)n);
        da->sqld = (int16_t)n;
        while (vrs1::GetServerRow(d->check, d, nullptr, da) == 0)
            ++rows;
        vrq1::DestroyRequest(rq.check, rq.object);
    }
    state.counters["rows"] = (double)rows / (double)(state.iterations() ? state.iterations() : 1);
    state.SetItemsProcessed(rows);
}

void oneshot_peer(benchmark::State &state)
{
    sqlite3 *db = setup().db;
    int64_t rows = 0;
    for (auto _ : state) {
        sqlite3_stmt *st = nullptr;
        sqlite3_prepare_v2(db, peer_sql, -1, &st, nullptr);
        while (sqlite3_step(st) == SQLITE_ROW) {
            benchmark::DoNotOptimize(sqlite3_column_text(st, 0));
            benchmark::DoNotOptimize(sqlite3_column_text(st, 1));
            ++rows;
        }
        sqlite3_finalize(st);
    }
    state.counters["rows"] = (double)rows / (double)(state.iterations() ? state.iterations() : 1);
    state.SetItemsProcessed(rows);
}

BENCHMARK(oneshot_ours)->Name("oneshot/ours")->Unit(benchmark::kMillisecond);
BENCHMARK(oneshot_peer)->Name("oneshot/peer")->Unit(benchmark::kMillisecond);

} // namespace
