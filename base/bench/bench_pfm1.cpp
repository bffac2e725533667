// Recovery regions and aliases: the cost of entering and leaving a region
// that nothing raises (against a plain call), of a raise caught one frame up,
// and of converting an alias (against the logical-resource use and drop it
// is made of).
#include <benchmark/benchmark.h>

#include "anc1.h"
#include "pfm1.h"
#include "res1.h"

namespace {

__attribute__((noinline)) int plain(int v)
{
    benchmark::DoNotOptimize(v);
    return v + 1;
}

void region_ours(benchmark::State &state)
{
    int v = 0;
    PFM1_Thread();
    for (auto _ : state) {
        v = pfm1::region([&] { return plain(v); }, [](uint32_t) { return 0; });
        benchmark::DoNotOptimize(v);
    }
}
BENCHMARK(region_ours)->Name("region/ours");

void region_peer(benchmark::State &state)
{
    int v = 0;
    for (auto _ : state) {
        v = plain(v);
        benchmark::DoNotOptimize(v);
    }
}
BENCHMARK(region_peer)->Name("region/peer");

__attribute__((noinline)) int raises(int v)
{
    benchmark::DoNotOptimize(v);
    PFM1__Raise(nullptr, 0x1234);
}

void raise_caught(benchmark::State &state)
{
    int v = 0;
    PFM1_Thread();
    for (auto _ : state) {
        v = pfm1::region([&] { return raises(v); }, [](uint32_t s) { return int(s); });
        benchmark::DoNotOptimize(v);
    }
}
BENCHMARK(raise_caught)->Name("raise caught one frame up");

void alias_ours(benchmark::State &state)
{
    static int target;
    uint32_t alias = 0;
    ANC1_ReserveAlias(&alias, &target);
    void *p = nullptr;
    for (auto _ : state) {
        ANC1_ConvertAlias(alias, &p);
        benchmark::DoNotOptimize(p);
    }
    ANC1_ReleaseAlias(alias);
}
BENCHMARK(alias_ours)->Name("alias/ours");

void alias_peer(benchmark::State &state)
{
    static int target;
    RES1_handle_t type = 0, h = 0;
    RES1_Register(&type, nullptr, "bench_alias", 11);
    RES1_Create(&h, type, 0, &target);
    void *p = nullptr;
    for (auto _ : state) {
        RES1_Use(h, type, &p);
        RES1_Drop(h);
        benchmark::DoNotOptimize(p);
    }
    RES1_Destroy(h);
    RES1_Drop(h);
}
BENCHMARK(alias_peer)->Name("alias/peer");

} // namespace
