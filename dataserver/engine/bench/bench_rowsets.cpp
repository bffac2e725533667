// The rowset service against SQLite on the same rows: 100,000 rows emitted
// into a collector, grouped by a key of 1,000 values with SUM and COUNT,
// and sent with SendBuffer in 8 KB areas ("ours"), against inserting the
// rows into an in-memory table with one prepared statement in one
// transaction and stepping SELECT k, SUM(i), COUNT(*) ... GROUP BY k
// ORDER BY k ("peer"). Also 1,000,000 rows emitted and sent ungrouped
// against a memcpy of the same VRS11 bytes.
#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "bench_rates.h"
#include "vrs1.h"

using namespace vrs1;

namespace {

struct Input {
    char key[16];
    int32_t i;
    int16_t s;
    char v[32];
    uint16_t vlen;
    char c[8];
};

std::vector<Input> make(size_t n)
{
    std::mt19937 g(3);
    std::vector<Input> rows(n);
    for (auto &r : rows) {
        memset(&r, ' ', sizeof r);
        char k[17];
        snprintf(k, sizeof k, "KEY%013u", (unsigned)(g() % 1000));
        memcpy(r.key, k, 16);
        r.i = (int32_t)(g() % 100000);
        r.s = (int16_t)(g() % 1000);
        r.vlen = (uint16_t)(1 + g() % 30);
        for (int k2 = 0; k2 < r.vlen; ++k2)
            r.v[k2] = (char)('a' + g() % 26);
        memcpy(r.c, "CCCCCCCC", 8);
    }
    return rows;
}

Column *col(Collector *c, const char *name, int16_t type, uint16_t len, uint16_t seq, uint16_t fn = 0)
{
    Column *out = nullptr;
    CreateColumn(c->check, c, name, (uint16_t)strlen(name), nullptr, 0, nullptr, 0, nullptr, 0, type, len, 0, 0, 0,
                 seq, A_OUTPUT | A_MARKED, fn, &out);
    return out;
}

// Emits the rows, ends the sample and sends it; returns the bytes sent.
uint64_t run(const std::vector<Input> &rows, bool group, std::vector<uint8_t> *sent)
{
    Collector *c = nullptr;
    CreateCollector(0, nullptr, &c, 2);
    std::vector<Column *> cols;
    if (group) {
        cols = {col(c, "K", 452, 16, 1), col(c, "SUMI", 496, 4, 2, FN_SUM), col(c, "CNT", 496, 4, 3, FN_COUNT)};
        ConfigureSort(cols[0]->check, cols[0], 1, 0);
    } else {
        cols = {col(c, "K", 452, 16, 1), col(c, "I", 496, 4, 2), col(c, "S", 500, 2, 3), col(c, "V", 448, 34, 4),
                col(c, "C", 452, 8, 5)};
    }
    EndColumnBuild(c->check, c);
    BeginSample(c->check, c, 0);
    StartSubview(c->check, c);
    for (const Input &r : rows) {
        StartRow(c->check, c);
        EmitData(cols[0]->check, cols[0], r.key, 16);
        EmitData(cols[1]->check, cols[1], &r.i, 4);
        if (group) {
            EmitData(cols[2]->check, cols[2], &r.i, 4);
        } else {
            EmitData(cols[2]->check, cols[2], &r.s, 2);
            EmitData(cols[3]->check, cols[3], r.v, r.vlen);
            EmitData(cols[4]->check, cols[4], r.c, 8);
        }
        AcceptRow(c->check, c, 1);
    }
    AcceptSubview(c->check, c);
    Header *s = nullptr;
    EndSample(c->check, c, &s);
    Distributor *d = nullptr;
    CreateDistributor(0, nullptr, 0, nullptr, &d);
    ConfigureDistributor(d->check, d, c->check, c);
    UseBuffer(d->check, d, s->check, s);
    uint8_t area[8192];
    uint64_t total = 0;
    for (;;) {
        uint32_t length = sizeof area;
        uint32_t st = SendBuffer(d->check, d, area, &length);
        total += length;
        if (sent)
            sent->insert(sent->end(), area, area + length);
        if (st)
            break;
    }
    DestroyDistibutor(d->check, d);
    DestroyCollector(c->check, c);
    return total;
}

const std::vector<Input> &input(size_t n)
{
    static std::vector<Input> small = make(100000), large = make(1000000);
    return n == 100000 ? small : large;
}

void group_ours(benchmark::State &state)
{
    const std::vector<Input> &rows = input((size_t)state.range(0));
    Initialize();
    bench_rates::Timer timer;
    for (auto _ : state)
        benchmark::DoNotOptimize(run(rows, true, nullptr));
    timer.done(state, state.range(0) == 100000 ? "group_100k" : "group_1m", true, (double)state.range(0));
    Terminate();
    state.SetItemsProcessed(state.iterations() * state.range(0));
}

void group_peer(benchmark::State &state)
{
    const std::vector<Input> &rows = input((size_t)state.range(0));
    bench_rates::Timer timer;
    for (auto _ : state) {
        sqlite3 *db;
        sqlite3_open(":memory:", &db);
        sqlite3_exec(db, "CREATE TABLE t(k TEXT, i INTEGER, s INTEGER, v TEXT, c TEXT)", nullptr, nullptr, nullptr);
        sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr);
        sqlite3_stmt *ins;
        sqlite3_prepare_v2(db, "INSERT INTO t VALUES(?,?,?,?,?)", -1, &ins, nullptr);
        for (const Input &r : rows) {
            sqlite3_bind_text(ins, 1, r.key, 16, SQLITE_STATIC);
            sqlite3_bind_int(ins, 2, r.i);
            sqlite3_bind_int(ins, 3, r.s);
            sqlite3_bind_text(ins, 4, r.v, r.vlen, SQLITE_STATIC);
            sqlite3_bind_text(ins, 5, r.c, 8, SQLITE_STATIC);
            sqlite3_step(ins);
            sqlite3_reset(ins);
        }
        sqlite3_finalize(ins);
        sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
        sqlite3_stmt *q;
        sqlite3_prepare_v2(db, "SELECT k, SUM(i), COUNT(*) FROM t GROUP BY k ORDER BY k", -1, &q, nullptr);
        int64_t n = 0;
        while (sqlite3_step(q) == SQLITE_ROW)
            n += sqlite3_column_int64(q, 2);
        sqlite3_finalize(q);
        sqlite3_close(db);
        benchmark::DoNotOptimize(n);
    }
    timer.done(state, state.range(0) == 100000 ? "group_100k" : "group_1m", false, (double)state.range(0));
    state.SetItemsProcessed(state.iterations() * state.range(0));
}

void stream_ours(benchmark::State &state)
{
    const std::vector<Input> &rows = input(1000000);
    Initialize();
    uint64_t bytes = 0;
    bench_rates::Timer timer;
    for (auto _ : state)
        bytes = run(rows, false, nullptr);
    timer.done(state, "stream_1m", true, (double)bytes, "bytes", "memcpy");
    Terminate();
    state.SetBytesProcessed((int64_t)(state.iterations() * bytes));
}

void stream_peer(benchmark::State &state)
{
    const std::vector<Input> &rows = input(1000000);
    static std::vector<uint8_t> bytes;
    if (bytes.empty()) {
        Initialize();
        run(rows, false, &bytes);
        Terminate();
    }
    std::vector<uint8_t> copy(bytes.size());
    bench_rates::Timer timer;
    for (auto _ : state) {
        memcpy(copy.data(), bytes.data(), bytes.size());
        benchmark::DoNotOptimize(copy.data());
    }
    timer.done(state, "stream_1m", false, (double)bytes.size(), "bytes", "memcpy");
    state.SetBytesProcessed((int64_t)(state.iterations() * bytes.size()));
}

BENCHMARK(group_ours)->Name("group_100k/ours")->Arg(100000)->Unit(benchmark::kMillisecond);
BENCHMARK(group_peer)->Name("group_100k/peer")->Arg(100000)->Unit(benchmark::kMillisecond);
BENCHMARK(group_ours)->Name("group_1m/ours")->Arg(1000000)->Unit(benchmark::kMillisecond)->Iterations(2);
BENCHMARK(group_peer)->Name("group_1m/peer")->Arg(1000000)->Unit(benchmark::kMillisecond)->Iterations(2);
BENCHMARK(stream_ours)->Name("stream_1m/ours")->Unit(benchmark::kMillisecond);
BENCHMARK(stream_peer)->Name("stream_1m/peer")->Unit(benchmark::kMillisecond);

} // namespace
