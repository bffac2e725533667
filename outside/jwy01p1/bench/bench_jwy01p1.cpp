// Storage areas against glibc malloc/free (400-byte cells from 32 threads),
// and timer lateness: 10,000 armed one-shot timers against a timerfd + epoll
// loop serving the same deadlines (the reported time is the p99 lateness).
#include <benchmark/benchmark.h>

#include <sys/epoll.h>
#include <sys/timerfd.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <random>
#include <vector>

#include "gmm1.h"
#include "tmr1.h"

namespace {

constexpr int burst = 16;

GMM1_handle_t area()
{
    static GMM1_handle_t a = [] {
        GMM1_handle_t s{}, h{};
        uint32_t reason;
        GMM1_GetStorageHandle(&s, &reason);
        GMM1_CreateArea(s, "BENCH", 0, 400, 400, &h);
        return h;
    }();
    return a;
}

void alloc_ours(benchmark::State &state)
{
    GMM1_handle_t a = area();
    void *p[burst];
    for (auto _ : state) {
        for (auto &x : p)
            GMM1_AllocateStorage(a, 400, &x);
        for (auto &x : p)
            GMM1_FreeStorage(a, x);
    }
}
BENCHMARK(alloc_ours)->Name("alloc_free_400x16/ours")->Threads(32)->UseRealTime();

void alloc_peer(benchmark::State &state)
{
    void *p[burst];
    for (auto _ : state) {
        for (auto &x : p) {
            x = malloc(400);
            benchmark::DoNotOptimize(x);
        }
        for (auto &x : p)
            free(x);
    }
}
BENCHMARK(alloc_peer)->Name("alloc_free_400x16/peer")->Threads(32)->UseRealTime();

using steady = std::chrono::steady_clock;
constexpr int timers = 10000;
constexpr auto spread = std::chrono::milliseconds(1000);

// The deadlines: spread over a second from a start a little ahead.
std::vector<std::chrono::microseconds> offsets()
{
    std::mt19937 rng(7);
    std::vector<std::chrono::microseconds> o(timers);
    for (auto &x : o)
        x = std::chrono::microseconds(20000 + rng() % uint32_t(std::chrono::microseconds(spread).count()));
    return o;
}

double p99(std::vector<double> &late)
{
    std::sort(late.begin(), late.end());
    return late[size_t(late.size() * 99 / 100)];
}

struct probe {
    steady::time_point due;
    double *late;
    std::atomic<int> *left;
    std::mutex *mu;
    std::condition_variable *cv;
};

void on_timer(void *p)
{
    auto *t = static_cast<probe *>(p);
    *t->late = std::chrono::duration<double, std::micro>(steady::now() - t->due).count();
    if (t->left->fetch_sub(1) == 1) {
        std::lock_guard<std::mutex> lk(*t->mu);
        t->cv->notify_all();
    }
}

void timers_ours(benchmark::State &state)
{
    jwytmini();
    auto o = offsets();
    for (auto _ : state) {
        std::vector<double> late(timers);
        std::vector<probe> probes(timers);
        std::atomic<int> left{timers};
        std::mutex mu;
        std::condition_variable cv;
        auto start = steady::now();
        for (int i = 0; i < timers; i++) {
            // Microsecond units: the deadline as exactly as the peer's.
            auto us = uint32_t((start + o[size_t(i)] - steady::now()).count() / 1000);
            probes[size_t(i)] = probe{steady::now() + std::chrono::microseconds(us), &late[size_t(i)], &left, &mu, &cv};
            TMR1_handle_t h{};
            jwytmst(us, 1, on_timer, &probes[size_t(i)], &h, nullptr);
        }
        std::unique_lock<std::mutex> lk(mu);
        cv.wait(lk, [&] { return left.load() == 0; });
        double v = p99(late);
        state.SetIterationTime(v / 1e6);
        state.counters["p99_late_us"] = v;
    }
    jwytmtrm();
}
BENCHMARK(timers_ours)->Name("timer_p99_lateness/ours")->UseManualTime()->Iterations(3)->Unit(benchmark::kMicrosecond);

void timers_peer(benchmark::State &state)
{
    auto o = offsets();
    for (auto _ : state) {
        int ep = epoll_create1(EPOLL_CLOEXEC);
        int tfd = timerfd_create(CLOCK_MONOTONIC, TFD_CLOEXEC);
        epoll_event ev{};
        ev.events = EPOLLIN;
        epoll_ctl(ep, EPOLL_CTL_ADD, tfd, &ev);
        auto start = steady::now();
        std::vector<steady::time_point> due(timers);
        for (int i = 0; i < timers; i++)
            due[size_t(i)] = start + o[size_t(i)];
        std::sort(due.begin(), due.end());
        std::vector<double> late;
        late.reserve(timers);
        size_t next = 0;
        while (next < due.size()) {
            auto ns = due[next].time_since_epoch().count();
            itimerspec its{};
            its.it_value.tv_sec = ns / 1000000000;
            its.it_value.tv_nsec = ns % 1000000000;
            timerfd_settime(tfd, TFD_TIMER_ABSTIME, &its, nullptr);
            epoll_event got;
            if (epoll_wait(ep, &got, 1, -1) == 1) {
                uint64_t n;
                (void)!read(tfd, &n, sizeof n);
            }
            auto now = steady::now();
            while (next < due.size() && due[next] <= now)
                late.push_back(std::chrono::duration<double, std::micro>(now - due[next++]).count());
        }
        close(tfd);
        close(ep);
        double v = p99(late);
        state.SetIterationTime(v / 1e6);
        state.counters["p99_late_us"] = v;
    }
}
BENCHMARK(timers_peer)->Name("timer_p99_lateness/peer")->UseManualTime()->Iterations(3)->Unit(benchmark::kMicrosecond);

} // namespace
