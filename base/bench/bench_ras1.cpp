// Benchmarks of the trace: what the trace idiom costs a function while
// tracing is off (against the same function without it), and what one
// RAS1_Printf of an 80-character line to a log file costs (against fprintf
// and fflush of the same text to a file).
#include "ras1.h"
#include "bss1.h"

#include <benchmark/benchmark.h>

#include <stdio.h>
#include <stdlib.h>
#include <string>
#include <unistd.h>

RAS1_UNIT("BENCH", "1.1");

namespace {

__attribute__((noinline)) int traced_empty(int v)
{
    RAS1_ENTRY();
    RAS1_RETURN(v + 1);
}

__attribute__((noinline)) int untraced_empty(int v)
{
    benchmark::ClobberMemory();
    return v + 1;
}

void traced_call_ours(benchmark::State &state)
{
    RAS1_SetClass(nullptr, 0);
    int v = 0;
    for (auto _ : state)
        benchmark::DoNotOptimize(v = traced_empty(v));
}
BENCHMARK(traced_call_ours)->Name("traced_call/ours");

void traced_call_peer(benchmark::State &state)
{
    int v = 0;
    for (auto _ : state)
        benchmark::DoNotOptimize(v = untraced_empty(v));
}
BENCHMARK(traced_call_peer)->Name("traced_call/peer");

const std::string &scratch_dir()
{
    static std::string dir = [] {
        char tmpl[] = "/tmp/bench_ras1.XXXXXX";
        const char *d = mkdtemp(tmpl);
        return std::string(d ? d : "/tmp");
    }();
    return dir;
}

const char k_line[] = "0123456789abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789abcdefg";
static_assert(sizeof k_line - 1 == 79, "79 characters and the newline make 80");

void printf_log_ours(benchmark::State &state)
{
    // One file without limit, as the peer's: both only append.
    std::string path = scratch_dir() + "/ours.log";
    BSS1_ConfigSet(nullptr, "JVO_RAS1_LOG", path.c_str(), -1);
    static RAS1_epb_t epb = {&RAS1__unit, "printf_log", 10, __LINE__, &RAS1__unit_sync, RAS1_PUBLIC, 0, 0};
    for (auto _ : state)
        RAS1_Printf(&epb, __LINE__, "%s\n", k_line);
    unlink(path.c_str());  // its space goes when the trace lets go of it
}
BENCHMARK(printf_log_ours)->Name("printf_log/ours");

void printf_log_peer(benchmark::State &state)
{
    std::string path = scratch_dir() + "/peer.log";
    FILE *f = fopen(path.c_str(), "w");
    if (!f) {
        state.SkipWithError("cannot open the peer's file");
        return;
    }
    for (auto _ : state) {
        fprintf(f, "%s\n", k_line);
        fflush(f);
    }
    fclose(f);
    unlink(path.c_str());
}
BENCHMARK(printf_log_peer)->Name("printf_log/peer");

} // namespace
