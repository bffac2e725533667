// The format engine against the C library: one trace-like line formatted
// into a stream (records delivered in batches to an output routine that only
// counts them) against snprintf of the same line into a buffer.
#include "bss1.h"

#include <benchmark/benchmark.h>

#include <cstdio>

namespace {

const char *const text = "component";
const int number = 123456;
const unsigned long word = 0xBEEFUL;
void *const pointer = reinterpret_cast<void *>(0x7F12345678ULL);

uint32_t count_records(void *context, const uint8_t *records, uint32_t count)
{
    if (records)
        *static_cast<uint64_t *>(context) += count;
    return 0;
}

void printformat_ours(benchmark::State &state)
{
    uint64_t records = 0;
    BSS1_format_t *f;
    if (BSS1_NewFormat(&f, &records, count_records, 4096, 0) != 0) {
        state.SkipWithError("no stream");
        return;
    }
    for (auto _ : state)
        BSS1_PrintFormat(f, "%s %d %08lX %p\n", text, number, word, pointer);
    BSS1_EndFormat(f);
    benchmark::DoNotOptimize(records);
}

void printformat_peer(benchmark::State &state)
{
    char buffer[128];
    for (auto _ : state) {
        int n = snprintf(buffer, sizeof buffer, "%s %d %08lX %p\n", text, number, word, pointer);
        benchmark::DoNotOptimize(n);
        benchmark::ClobberMemory();
    }
}

} // namespace

BENCHMARK(printformat_ours)->Name("printformat/ours");
BENCHMARK(printformat_peer)->Name("printformat/peer");
