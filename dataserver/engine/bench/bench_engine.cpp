// Record filter throughput against SQLite on the same rows: 1,000,000 rows
// of the 64-byte test layout, counted through a filter plan ("ours") and
// through SELECT count(*) ... WHERE over an in-memory table ("peer").
// Also the rate cache against std::unordered_map and the pattern matcher
// against fnmatch.
#include <benchmark/benchmark.h>
#include <fnmatch.h>
#include <sqlite3.h>

#include <functional>
#include <random>
#include <string>
#include <unordered_map>

#include "../tests/plan_fixture.h"
#include "bench_rates.h"

using namespace fixture;

#include "bench_peer.h"

namespace {

constexpr int N = 1000000;

struct Data {
    std::vector<Row> rows;
    sqlite3 *db = nullptr;
    Data()
    {
        std::mt19937 g(1);
        rows.resize(N);
        sqlite3_open(":memory:", &db);
        sqlite3_exec(db, "CREATE TABLE t(c TEXT, v TEXT, i INTEGER, s INTEGER, d REAL)", nullptr, nullptr, nullptr);
        sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr);
        sqlite3_stmt *ins = nullptr;
        sqlite3_prepare_v2(db, "INSERT INTO t VALUES(?,?,?,?,?)", -1, &ins, nullptr);
        char c[17], v[21];
        for (int k = 0; k < N; ++k) {
            snprintf(c, sizeof c, "HOST%04u", (unsigned)(g() % 10000));
            snprintf(v, sizeof v, "name%u", (unsigned)(g() % 100));
            int32_t i = (int32_t)(g() % 1000000);
            int16_t s = (int16_t)(g() % 1000);
            double d = (g() % 10000) / 100.0;
            rows[(size_t)k].chr(c).var(v).i32(i).i16(s).dbl(d);
            std::string padded = std::string(c) + std::string(16 - strlen(c), ' ');
            sqlite3_bind_text(ins, 1, padded.c_str(), -1, SQLITE_TRANSIENT);
            sqlite3_bind_text(ins, 2, v, -1, SQLITE_TRANSIENT);
            sqlite3_bind_int(ins, 3, i);
            sqlite3_bind_int(ins, 4, s);
            sqlite3_bind_double(ins, 5, d);
            sqlite3_step(ins);
            sqlite3_reset(ins);
        }
        sqlite3_finalize(ins);
        sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
    }
};

Data &data()
{
    static Data d;
    return d;
}

std::string pad16(const std::string &s) { return s + std::string(16 - s.size(), ' '); }

struct Case {
    const char *name;
    std::function<void(Plan &)> plan;
    const char *where;
};

std::vector<Case> &cases()
{
    static std::vector<Case> c = {
        {"a_int_and_char_1pct", [](Plan &p) { p.cmp_int(1, VSF3_GT, 500000, 2, VSF3_END_ID); p.cmp_char(2, VSF3_EQ, pad16("HOST0042"), VSF3_END_ID, VSF3_END_ID); },
         "i > 500000 AND c = 'HOST0042        '"},
        {"a_int_and_char_50pct", [](Plan &p) { p.cmp_int(1, VSF3_GT, 500000, 2, VSF3_END_ID); p.cmp_char(2, VSF3_GE, pad16("HOST"), VSF3_END_ID, VSF3_END_ID); },
         "i > 500000 AND c >= 'HOST            '"},
        {"b_like_1pct", [](Plan &p) { p.cmp_char(1, VSF3_LIKE, "HOST00*", VSF3_END_ID, VSF3_END_ID); }, "c GLOB 'HOST00*'"},
        {"b_like_100pct", [](Plan &p) { p.cmp_char(1, VSF3_LIKE, "HOST*", VSF3_END_ID, VSF3_END_ID); }, "c GLOB 'HOST*'"},
        {"c_varchar_blanks_1pct", [](Plan &p) { p.cmp_var(1, VSF3_EQ, "name42  ", VSF3_END_ID, VSF3_END_ID); }, "v = 'name42'"},
        {"c_varchar_blanks_50pct", [](Plan &p) { p.cmp_var(1, VSF3_GE, "name5   ", VSF3_END_ID, VSF3_END_ID); }, "v >= 'name5'"},
        {"d_16_terms", [](Plan &p) {
             // (i > 900000 AND s < 500 AND d > 10) OR ... four groups of four.
             uint16_t id = 1;
             for (int g = 0; g < 4; ++g) {
                 uint16_t next = g == 3 ? VSF3_END_ID : (uint16_t)(id + 4);
                 p.cmp_int(id, VSF3_GT, 900000 - g * 10000, (uint16_t)(id + 1), next); ++id;
                 p.cmp_small(id, VSF3_LT, (int16_t)(500 + g), (uint16_t)(id + 1), next); ++id;
                 p.cmp_dbl(id, VSF3_GT, 10.0 + g, (uint16_t)(id + 1), next); ++id;
                 p.cmp_char(id, VSF3_NE, pad16("HOST0001"), VSF3_END_ID, next); ++id;
             }
         },
         "(i > 900000 AND s < 500 AND d > 10.0 AND c <> 'HOST0001        ') OR (i > 890000 AND s < 501 AND d > 11.0 AND c <> 'HOST0001        ') OR "
         "(i > 880000 AND s < 502 AND d > 12.0 AND c <> 'HOST0001        ') OR (i > 870000 AND s < 503 AND d > 13.0 AND c <> 'HOST0001        ')"},
    };
    return c;
}

void ours(benchmark::State &state, size_t k)
{
    Data &d = data();
    Plan p;
    cases()[k].plan(p);
    uint32_t st = 0;
    VSF3_filter *f = p.build(&st);
    if (st) {
        state.SkipWithError("plan refused");
        return;
    }
    int64_t hits = 0;
    bench_rates::Timer timer;
    for (auto _ : state) {
        hits = 0;
        for (const Row &r : d.rows)
            hits += VSF3_Evaluate(f, r.b) == 0;
        benchmark::DoNotOptimize(hits);
    }
    timer.done(state, cases()[k].name, true, N);
    state.counters["hits"] = (double)hits;
    state.SetItemsProcessed(state.iterations() * N);
    VSF3_DestroyFilter(f);
}

void peer(benchmark::State &state, size_t k)
{
    bench_rates::Timer timer;
    count_rows(state, data().db, cases()[k].where, N);
    timer.done(state, cases()[k].name, false, N);
}

// The rate cache: 100,000 keys of 24 bytes, 1,000,000 updates and then
// lookups through VXO2_ChangeValue, against an unordered_map doing the same.
constexpr int KEYS = 100000, UPDATES = 1000000, LOOKUPS = 10000000;

void rate_ours(benchmark::State &state)
{
    setenv("JMB_RATE_CACHE_SIZE", "0", 1);
    bench_rates::Timer timer;
    for (auto _ : state) {
        Plan p;
        std::vector<uint8_t> desc(sizeof(VSF3_changedesc) + sizeof(VSF3_keycolumn), 0);
        VSF3_changedesc cd{};
        cd.flags = VSF3_CHG_DIFF;
        cd.keyColumnCount = 1;
        cd.keyColumnStride = sizeof(VSF3_keycolumn);
        cd.keyLength = 24;
        cd.valueLength = 24;
        cd.recordSize = 48;
        memcpy(desc.data(), &cd, sizeof cd);
        VSF3_keycolumn kc{0, 24};
        memcpy(desc.data() + sizeof cd, &kc, sizeof kc);
        int16_t l = p.lit(desc.data(), (int16_t)desc.size(), (int16_t)desc.size(), 0, VSF3_LIT_CHANGE);
        auto &c = p.term(1, VSF3_FUNC, 2, 2);
        c.functionType = VSF3_FN_CHANGE_RATE;
        Plan::column(c, 496, C_INT, 4);
        c.rightLiteralID = l;
        c.parentID = 2;
        int16_t lit = p.i32(0);
        auto &parent = p.term(2, VSF3_GT, VSF3_END_ID, VSF3_END_ID);
        Plan::column(parent, 496, C_INT, 4, VSF3_L_RESLIT);
        parent.rightLiteralID = lit;
        VSF3_filter *f = p.build();
        Row r;
        int64_t positive = 0;
        for (int k = 0; k < UPDATES + LOOKUPS; ++k) {
            snprintf(reinterpret_cast<char *>(r.b), 25, "key-%019d", k % KEYS);
            r.i32(k);
            positive += VSF3_Evaluate(f, r.b) == 0;
        }
        benchmark::DoNotOptimize(positive);
        VSF3_DestroyFilter(f);
    }
    timer.done(state, "rate_cache", true, UPDATES + LOOKUPS, "updates", "unordered_map");
    state.SetItemsProcessed(state.iterations() * (UPDATES + LOOKUPS));
}

void rate_peer(benchmark::State &state)
{
    struct record { int32_t current, previous; uint32_t time, previousTime; };
    bench_rates::Timer timer;
    for (auto _ : state) {
        std::unordered_map<std::string, record> map;
        char key[25];
        int64_t positive = 0;
        for (int k = 0; k < UPDATES + LOOKUPS; ++k) {
            snprintf(key, sizeof key, "key-%019d", k % KEYS);
            auto [it, inserted] = map.try_emplace(std::string(key, 24), record{k, 0, 0, 0});
            if (!inserted) {
                it->second.previous = it->second.current;
                it->second.current = k;
                positive += it->second.current - it->second.previous > 0;
            }
        }
        benchmark::DoNotOptimize(positive);
    }
    timer.done(state, "rate_cache", false, UPDATES + LOOKUPS, "updates", "unordered_map");
    state.SetItemsProcessed(state.iterations() * (UPDATES + LOOKUPS));
}

void pattern_ours(benchmark::State &state)
{
    Data &d = data();
    int64_t hits = 0;
    bench_rates::Timer timer;
    for (auto _ : state) {
        hits = 0;
        for (const Row &r : d.rows)
            hits += ComparePattern(r.b, 8, reinterpret_cast<const uint8_t *>("HOST*4?"), 7, 0) == 0;
        benchmark::DoNotOptimize(hits);
    }
    timer.done(state, "pattern", true, N, "values", "fnmatch");
    state.counters["hits"] = (double)hits;
    state.SetItemsProcessed(state.iterations() * N);
}

void pattern_peer(benchmark::State &state)
{
    Data &d = data();
    int64_t hits = 0;
    char buf[17];
    bench_rates::Timer timer;
    for (auto _ : state) {
        hits = 0;
        for (const Row &r : d.rows) {
            memcpy(buf, r.b, 8);
            buf[8] = 0;
            hits += fnmatch("HOST*4?*", buf, 0) == 0;
        }
        benchmark::DoNotOptimize(hits);
    }
    timer.done(state, "pattern", false, N, "values", "fnmatch");
    state.counters["hits"] = (double)hits;
    state.SetItemsProcessed(state.iterations() * N);
}

int registered = [] {
    for (size_t k = 0; k < cases().size(); ++k) {
        std::string n = cases()[k].name;
        benchmark::RegisterBenchmark((n + "/ours").c_str(), ours, k)->Unit(benchmark::kMillisecond);
        benchmark::RegisterBenchmark((n + "/peer").c_str(), peer, k)->Unit(benchmark::kMillisecond);
    }
    benchmark::RegisterBenchmark("rate_cache/ours", rate_ours)->Unit(benchmark::kMillisecond)->Iterations(1);
    benchmark::RegisterBenchmark("rate_cache/peer", rate_peer)->Unit(benchmark::kMillisecond)->Iterations(1);
    benchmark::RegisterBenchmark("pattern/ours", pattern_ours)->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("pattern/peer", pattern_peer)->Unit(benchmark::kMillisecond);
    return 0;
}();

} // namespace
