// The full compile of a statement into its table against SQLite's
// statement preparation, on the test catalogue's process table:
//   compile/ours  parse, CreateViewPlan, CreateTable (optimisation, compiler
//                 output: collector columns, table, locator, emitter, filter),
//                 then the table's and the plan's destruction
//   compile/peer  sqlite3_prepare_v2 + sqlite3_finalize of the same statement
#include <benchmark/benchmark.h>

#include "bss1.h"
#include "jmbctx.h"
#include "key1.h"
#include "pm1.h"
#include "source_catalog.h"
#include "vdc1.h"
#include "vpm1check.h"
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
        char tmpl[] = "/tmp/bench_output.XXXXXX";
        std::string home = mkdtemp(tmpl);
        setenv("DRX_HOME", home.c_str(), 1);
        std::filesystem::create_directories(home + "/etc");
        char exe[PATH_MAX] = {};
        ssize_t n = readlink("/proc/self/exe", exe, sizeof exe - 1);
        std::string bin(exe, n > 0 ? (size_t)n : 0);
        std::error_code ec;
        std::filesystem::copy_file(bin.substr(0, bin.rfind('/')) + "/../etc/keyfiles.def", home + "/etc/keyfiles.def",
                                   ec);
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

BENCHMARK(compile_ours)->Name("compile/ours")->Unit(benchmark::kMicrosecond);
BENCHMARK(compile_peer)->Name("compile/peer")->Unit(benchmark::kMicrosecond);

} // namespace
