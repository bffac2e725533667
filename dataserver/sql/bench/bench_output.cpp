// The full compile of a statement into its table against SQLite's
// statement preparation, on the test catalogue's process table:
//   compile/ours  parse, CreateViewPlan, CreateTable (optimisation, compiler
//                 output: collector columns, table, locator, emitter, filter),
//                 then the table's and the plan's destruction
//   compile/peer  sqlite3_prepare_v2 + sqlite3_finalize of the same statement
// and one sample of a compiled statement over 1,000,000 generated process
// rows in record mode (a collector of whole records: records judged by the
// filter plan) and with the tree filter, against SELECT count(*) ... WHERE
// over the same rows in SQLite:
//   <case>_record/ours, <case>_tree/ours, and their <case>_*/peer
#include "bench_home.h"
#include <benchmark/benchmark.h>

#include "bss1.h"
#include "jmbctx.h"
#include "key1.h"
#include "pm1.h"
#include "source_catalog.h"
#include "vdc1.h"
#include "vpm1check.h"
#include "../../engine/bench/bench_peer.h"
#include <filesystem>
#include <limits.h>
#include <sqlite3.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

namespace {

const char *statements[] = {
    "SELECT ORIGINNODE, INSTCNAME, IDPROCESS FROM JWM.WTPROCESS WHERE IDPROCESS > 100 AND INSTCNAME LIKE 'sv*';",
    "SELECT ORIGINNODE, IDPROCESS, THREADCNT FROM JWM.WTPROCESS WHERE IDPROCESS < 10 OR THREADCNT = 12;",
    "SELECT INSTCNAME FROM JWM.WTPROCESS;",
};
const char *translated[] = {
    "SELECT ORIGINNODE, INSTCNAME, IDPROCESS FROM WTPROCESS WHERE IDPROCESS > 100 AND INSTCNAME GLOB 'sv*'",
    "SELECT ORIGINNODE, IDPROCESS, THREADCNT FROM WTPROCESS WHERE IDPROCESS < 10 OR THREADCNT = 12",
    "SELECT INSTCNAME FROM WTPROCESS",
};

struct Setup {
    sqlite3 *db = nullptr;
    Setup()
    {
        std::string home = bench_home("bench_output");
        static char area[16];
        jmbcxini(area);
        BSS1_SetEnv("DEFPROBEDLL", 11, "csvprobe", 8);
        jwykyini();
        VPM11INT();
        VPM1_InstallViewCompiler();
        jmbtool::use_source_catalog(JMB_TEST_CATALOG);
        vdcinit();
        vrs1::Initialize();
        vst1::VST1_Initialize();
        sqlite3_open(":memory:", &db);
        sqlite3_exec(db,
                     "CREATE TABLE WTPROCESS(ORIGINNODE TEXT, SAMPLENO INTEGER, INSTCNAME TEXT, IDPROCESS INTEGER, "
                     "PCTPRCSTME INTEGER, THREADCNT INTEGER)",
                     nullptr, nullptr, nullptr);
    }
};

Setup &setup()
{
    static Setup s;
    return s;
}

void compile_ours(benchmark::State &state)
{
    setup();
    for (auto _ : state) {
        for (const char *sql : statements) {
            PRS_StatementRecord rec{sql};
            PRS_StatementEntry ent{0, 0, &rec};
            PRS_sqlca ca;
            PRS_ListDescriptor d{};
            if (PRS_ParseSqlList(0, nullptr, 1, &ent, &ca, &d))
                continue;
            JMB_Handle plan{}, root{};
            if (CreateViewPlan(&d, 0, 0, &plan) == 0) {
                auto *p = static_cast<VPM1_Plan *>(plan.object);
                vrs1::Collector *c = nullptr;
                vrs1::CreateCollector(0, nullptr, &c, 2);
                JMB_Handle ch{JMB_CheckWord(c->check, 0), c};
                if (CreateTable(plan.check, p, nullptr, &ch, &root) == 0)
                    vst1::DestroyTable(root.check, static_cast<vst1::Table *>(root.object));
                else
                    state.SkipWithError("no table");
                vrs1::DestroyCollector(c->check, c);
                DestroyViewPlan(plan.check, p);
            } else {
                state.SkipWithError("no plan");
            }
            free(d.array[PRS_IMAGE].address);
        }
    }
    state.SetItemsProcessed(state.iterations() * 3);
}

void compile_peer(benchmark::State &state)
{
    Setup &s = setup();
    for (auto _ : state) {
        for (const char *sql : translated) {
            sqlite3_stmt *st = nullptr;
            sqlite3_prepare_v2(s.db, sql, -1, &st, nullptr);
            sqlite3_finalize(st);
        }
    }
    state.SetItemsProcessed(state.iterations() * 3);
}

constexpr int ROWS = 1000000;

struct Case {
    const char *name, *ours, *peer;
};
const Case cases[] = {
    {"int_1pct", "IDPROCESS < 10", "IDPROCESS < 10"},
    {"int_50pct", "IDPROCESS < 500", "IDPROCESS < 500"},
    {"char_eq", "INSTCNAME = 'lsass'", "INSTCNAME = 'lsass'"},
    {"like_prefix", "INSTCNAME LIKE 'sv*'", "INSTCNAME GLOB 'sv*'"},
    {"and_or", "(IDPROCESS < 500 AND THREADCNT > 3) OR INSTCNAME = 'lsass'",
     "(IDPROCESS < 500 AND THREADCNT > 3) OR INSTCNAME = 'lsass'"},
};

void sample_ours(benchmark::State &state, size_t k, bool record)
{
    setup();
    BSS1_SetEnv("CSVPROBE_ROWS", 13, "1000000", 7);
    std::string sql = std::string("SELECT INSTCNAME, IDPROCESS FROM JWM.WTPROCESS WHERE ") + cases[k].ours + ";";
    PRS_StatementRecord rec{sql.c_str()};
    PRS_StatementEntry ent{0, 0, &rec};
    PRS_sqlca ca;
    PRS_ListDescriptor d{};
    JMB_Handle plan{}, root{};
    if (PRS_ParseSqlList(0, nullptr, 1, &ent, &ca, &d) || CreateViewPlan(&d, 0, 0, &plan)) {
        state.SkipWithError("no plan");
        return;
    }
    auto *p = static_cast<VPM1_Plan *>(plan.object);
    vrs1::Collector *c = nullptr;
    vrs1::CreateCollector(0, nullptr, &c, 2);
    if (record)
        vrs1::ConfigureScope(c->check, c, 0, 0, 0, 0, 0, 1, (uint16_t)p->record_length);
    JMB_Handle ch{JMB_CheckWord(c->check, 0), c};
    if (CreateTable(plan.check, p, nullptr, &ch, &root)) {
        state.SkipWithError("no table");
        return;
    }
    auto *t = static_cast<vst1::Table *>(root.object);
    vst1::SetupView(root.check, t);
    vst1::SetupRequest(root.check, t);
    uint32_t rows = 0;
    for (auto _ : state) {
        vst1::SetupSample(root.check, t);
        vrs1::BeginSample(c->check, c, 0);
        vst1::ProcessTable(root.check, t);
        rows = t->block.row_count;
        vrs1::Header *h = nullptr;
        vrs1::EndSample(c->check, c, &h);
        vst1::TeardownSample(root.check, t);
    }
    state.counters["hits"] = rows;
    state.SetItemsProcessed(state.iterations() * ROWS);
    vst1::TeardownRequest(root.check, t);
    vst1::TeardownView(root.check, t);
    vst1::DestroyTable(root.check, t);
    vrs1::DestroyCollector(c->check, c);
    DestroyViewPlan(plan.check, p);
    free(d.array[PRS_IMAGE].address);
    BSS1_SetEnv("CSVPROBE_ROWS", 13, "", 0);
}

void sample_peer(benchmark::State &state, size_t k)
{
    count_rows(state, process_rows_db(ROWS), cases[k].peer, ROWS);
}

int registered = [] {
    for (size_t k = 0; k < std::size(cases); ++k)
        for (bool record : {true, false}) {
            std::string n = std::string(cases[k].name) + (record ? "_record" : "_tree");
            benchmark::RegisterBenchmark((n + "/ours").c_str(), sample_ours, k, record)
                ->Unit(benchmark::kMillisecond)
                ->Iterations(3);
            benchmark::RegisterBenchmark((n + "/peer").c_str(), sample_peer, k)
                ->Unit(benchmark::kMillisecond)
                ->Iterations(3);
        }
    return 0;
}();

BENCHMARK(compile_ours)->Name("compile/ours")->Unit(benchmark::kMicrosecond);
BENCHMARK(compile_peer)->Name("compile/peer")->Unit(benchmark::kMicrosecond);

} // namespace
