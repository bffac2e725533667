// Settings lookup and locks against their plain counterparts: BSS1_GetEnv
// of a set name (tracing off) against getenv, and a BSS1_lock_t taken and
// released against a recursive pthread mutex.
#include "bss1.h"

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <pthread.h>

namespace {

void getenv_ours(benchmark::State &state)
{
    setenv("BENCH_SETTING", "some value", 1);
    BSS1_GetEnv("BENCH_SETTING", nullptr);   // builds the table and the node
    for (auto _ : state)
        benchmark::DoNotOptimize(BSS1_GetEnv("BENCH_SETTING", nullptr));
}
BENCHMARK(getenv_ours)->Name("getenv/ours");

void getenv_peer(benchmark::State &state)
{
    setenv("BENCH_SETTING", "some value", 1);
    for (auto _ : state)
        benchmark::DoNotOptimize(getenv("BENCH_SETTING"));
}
BENCHMARK(getenv_peer)->Name("getenv/peer");

void lock_ours(benchmark::State &state)
{
    static BSS1_lock_t lock;
    for (auto _ : state) {
        BSS1_GetLock(&lock);
        BSS1_ReleaseLock(&lock);
    }
}
BENCHMARK(lock_ours)->Name("lock/ours");

void lock_peer(benchmark::State &state)
{
    pthread_mutex_t m;
    pthread_mutexattr_t a;
    pthread_mutexattr_init(&a);
    pthread_mutexattr_settype(&a, PTHREAD_MUTEX_RECURSIVE);
    pthread_mutex_init(&m, &a);
    for (auto _ : state) {
        pthread_mutex_lock(&m);
        pthread_mutex_unlock(&m);
    }
    pthread_mutex_destroy(&m);
}
BENCHMARK(lock_peer)->Name("lock/peer");

} // namespace
