// Table evaluation against SQLite: 1,000,000 deterministic process rows
// pulled from the CSV test probe through a table object, its locator,
// emitter and tree filter into a collector ("ours"), against
// SELECT count(*) ... WHERE over the same rows in an in-memory SQLite table
// ("peer"). Each case runs with the probe statistics timing on and off.
#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <string>
#include <vector>

#include "bss1.h"
#include "jmbctx.h"
#include "ras1.h"
#include "vst1.h"

#include "bench_peer.h"

using namespace vst1;

namespace {

constexpr int N = 1000000;

sqlite3 *peer_db() { return process_rows_db(N); }

struct Case {
    const char *name;
    const char *where;   // SQLite's form
};
const std::vector<Case> &cases()
{
    static const std::vector<Case> c = {
        {"int_1pct", "IDPROCESS < 10"},
        {"int_50pct", "IDPROCESS < 500"},
        {"char_eq", "INSTCNAME = 'lsass'"},
        {"like_prefix", "INSTCNAME GLOB 'sv*'"},
        {"and_or", "(IDPROCESS < 500 AND THREADCNT > 3) OR INSTCNAME = 'lsass'"},
    };
    return c;
}

Operand *lit_int(int32_t v) { return NewLiteralOperand(496, 0, &v, 4); }
Operand *lit_text(const char *s) { return NewLiteralOperand(452, 0, s, (uint32_t)strlen(s)); }

Node *tree(size_t k, vrs1::Column *inst, vrs1::Column *id, vrs1::Column *threads)
{
    auto rel = [](uint32_t op, Operand *l, Operand *r) { return NewNode(op, nullptr, nullptr, l, r); };
    switch (k) {
    case 0: return rel(6, NewColumnOperand(id), lit_int(10));
    case 1: return rel(6, NewColumnOperand(id), lit_int(500));
    case 2: return rel(4, NewColumnOperand(inst), lit_text("lsass"));
    case 3: return rel(59, NewColumnOperand(inst), lit_text("sv*"));
    default:
        return NewNode(2,
                       NewNode(3, rel(6, NewColumnOperand(id), lit_int(500)),
                               rel(7, NewColumnOperand(threads), lit_int(3)), nullptr, nullptr),
                       rel(4, NewColumnOperand(inst), lit_text("lsass")), nullptr, nullptr);
    }
}

void set(const char *name, const char *value)
{
    BSS1_SetEnv(name, (int32_t)strlen(name), value, (int32_t)strlen(value));
}

void ours(benchmark::State &state, size_t k, bool timing)
{
    static bool ready = [] {
        static char area[16] = {};
        jmbcxini(area);
        set("DEFPROBEDLL", "csvprobe");
        set("CSVPROBE_ROWS", "1000000");
        vrs1::Initialize();
        VST1_Initialize();
        return true;
    }();
    (void)ready;
    vrs1::Collector *c = nullptr;
    vrs1::CreateCollector(0, nullptr, &c, 2);
    vrs1::Column *inst = nullptr, *id = nullptr, *threads = nullptr;
    vrs1::CreateColumn(c->check, c, "INSTCNAME", 9, nullptr, 0, nullptr, 0, nullptr, 0, 452, 64, 0, 0, 0, 1,
                       vrs1::A_OUTPUT | vrs1::A_FILTER, 0, &inst);
    vrs1::CreateColumn(c->check, c, "IDPROCESS", 9, nullptr, 0, nullptr, 0, nullptr, 0, 496, 4, 0, 0, 0, 2,
                       vrs1::A_OUTPUT | vrs1::A_FILTER, 0, &id);
    vrs1::CreateColumn(c->check, c, "THREADCNT", 9, nullptr, 0, nullptr, 0, nullptr, 0, 496, 4, 0, 0, 0, 0,
                       vrs1::A_FILTER, 0, &threads);
    vrs1::EndColumnBuild(c->check, c);
    JMB_Handle ch{JMB_CheckWord(c->check, 0), c}, table{};
    JMB_Handle cols[3] = {{JMB_CheckWord(inst->check, 0), inst}, {JMB_CheckWord(id->check, 0), id},
                          {JMB_CheckWord(threads->check, 0), threads}};
    VST1_CreateTable(&ch, nullptr, nullptr, nullptr, nullptr, "WTPROCESS", 9, "JWM", 3, "WTPROCESS", 9, nullptr, 0,
                     nullptr, 0, cols, 3, nullptr, 0, K_SELECT, 1, &table);
    auto *t = static_cast<Table *>(table.object);
    JMB_Handle access[3];
    CreateLocator("CSVLOC", 6, table.check, t, &access[0]);
    CreateEmitter("VSE1EMT1", 8, cols, 3, table.check, t, &access[1]);
    CreateFilter(tree(k, inst, id, threads), &access[2]);
    if (!timing)
        for (int a = 0; a < 2; ++a)
            static_cast<Access *>(access[a].object)->probe_context.stats = nullptr;
    ConfigureTable(table.check, t, access, 3, &access[2], 0, 0, 0);
    SetRootTable(table.check, t);
    SetupView(table.check, t);
    SetupRequest(table.check, t);
    uint32_t rows = 0;
    for (auto _ : state) {
        SetupSample(table.check, t);
        vrs1::BeginSample(c->check, c, 0);
        ProcessTable(table.check, t);
        rows = t->block.row_count;
        vrs1::Header *h = nullptr;
        vrs1::EndSample(c->check, c, &h);
        TeardownSample(table.check, t);
    }
    state.counters["hits"] = rows;
    state.SetItemsProcessed(state.iterations() * N);
    TeardownRequest(table.check, t);
    TeardownView(table.check, t);
    DestroyTable(table.check, t);
    vrs1::DestroyCollector(c->check, c);
}

void peer(benchmark::State &state, size_t k)
{
    count_rows(state, peer_db(), cases()[k].where, N);
}

int registered = [] {
    for (size_t k = 0; k < cases().size(); ++k) {
        std::string n = std::string("table_") + cases()[k].name;
        for (bool timing : {true, false}) {
            std::string m = n + (timing ? "_timed" : "_untimed");
            benchmark::RegisterBenchmark((m + "/ours").c_str(), ours, k, timing)
                ->Unit(benchmark::kMillisecond)
                ->Iterations(3);
            benchmark::RegisterBenchmark((m + "/peer").c_str(), peer, k)
                ->Unit(benchmark::kMillisecond)
                ->Iterations(3);
        }
    }
    return 0;
}();

} // namespace
