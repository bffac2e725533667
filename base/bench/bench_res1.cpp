// Cost of taking and dropping one use of a logical resource, against the
// two lock/unlock pairs of a plain mutex that the same work needs at least.
// Every process of the system runs more than one thread (the signal thread
// at least), so the C library's single-thread shortcut for mutexes never
// applies there; both sides are measured in a process that has started a
// thread, as the system's processes have.
#include <benchmark/benchmark.h>

#include <pthread.h>

#include "res1.h"

namespace {

void become_multithreaded()
{
    static bool done = [] {
        pthread_t t;
        if (pthread_create(&t, nullptr, [](void *) -> void * { return nullptr; }, nullptr) == 0)
            pthread_join(t, nullptr);
        return true;
    }();
    (void)done;
}

void res1_use_drop(benchmark::State &state)
{
    become_multithreaded();
    RES1_handle_t type = 0, r = 0;
    RES1_Register(&type, nullptr, "bench_res1", 0);
    RES1_Create(&r, type, 0, &type);
    for (auto _ : state) {
        void *data = nullptr;
        RES1_Use(r, type, &data);
        benchmark::DoNotOptimize(data);
        RES1_Drop(r);
    }
    RES1_Destroy(r);
    RES1_Drop(r);
}

void mutex_two_pairs(benchmark::State &state)
{
    become_multithreaded();
    static pthread_mutex_t mutex = PTHREAD_MUTEX_INITIALIZER;
    static int count;
    for (auto _ : state) {
        pthread_mutex_lock(&mutex);
        ++count;
        pthread_mutex_unlock(&mutex);
        pthread_mutex_lock(&mutex);
        --count;
        pthread_mutex_unlock(&mutex);
        benchmark::DoNotOptimize(count);
    }
}

} // namespace

BENCHMARK(res1_use_drop)->Name("res1_use_drop/ours");
BENCHMARK(mutex_two_pairs)->Name("res1_use_drop/peer");
