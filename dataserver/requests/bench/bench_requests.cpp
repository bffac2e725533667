// A one-shot request against SQLite over 100,000 process rows of the test
// probe:
//   oneshot/ours  CreateRequest for a SELECT with a 10% selective predicate,
//                 one sample on a view thread, every row read with
//                 GetServerRow, DestroyRequest
//   oneshot/peer  sqlite3_prepare_v2, stepping the same SELECT over the same
//                 rows in an in-memory table, sqlite3_finalize
// Items are rows delivered.
//   sampling/ours 10,000 requests of one private view each over 10 rows,
//                 their intervals spread over the eight trigger classes,
//                 sampling on 5 view threads for BENCH_SAMPLING_SECONDS
//                 (default 15); the time is the process's CPU time per
//                 sample, and the counters report samples per second, the
//                 median and 99th-percentile lateness (ms) of the
//                 timer-driven samples against their schedule, samples
//                 lost (expiries that found the previous sample still
//                 running) and the view threads' high-water mark
//   sampling/peer the same statement over the same 10 rows prepared,
//                 stepped and finalized by SQLite, per sample
#include "bench_home.h"
#include "../../paths/bench/wtprocess_rows.h"
#include <benchmark/benchmark.h>

#include "bss1.h"
#include "jmbctx.h"
#include "jmbsqlda.h"
#include "key1.h"
#include "source_catalog.h"
#include "thm1.h"
#include "tmr1.h"
#include "vdc1.h"
#include "vit1.h"
#include "vpm1check.h"
#include "vrq1.h"
#include "vrs1.h"
#include "vst1.h"
#include "vvw1.h"
#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <mutex>
#include <sys/resource.h>
#include <limits.h>
#include <sqlite3.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>
#include <thread>
#include <vector>

namespace {

constexpr int N = 100000;
const char *ours_sql = "SELECT ORIGINNODE, INSTCNAME FROM JWM.WTPROCESS WHERE IDPROCESS < 100;";
const char *peer_sql = "SELECT ORIGINNODE, INSTCNAME FROM WTPROCESS WHERE IDPROCESS < 100";

struct Setup {
    sqlite3 *db = nullptr;
    Setup()
    {
        std::string home = bench_home("bench_requests");
        BSS1_SetEnv("JMB_VIEWTHREADS", 15, "5", 1);
        BSS1_SetEnv("JMB_MAXVIEWTHREADS", 18, "8", 1);
        static char area[16];
        jmbcxini(area);
        BSS1_SetEnv("DEFPROBEDLL", 11, "csvprobe", 8);
        std::string rows = std::to_string(N);
        BSS1_SetEnv("CSVPROBE_ROWS", 13, rows.c_str(), (int32_t)rows.size());
        jwykyini();
        VPM11INT();
        VPM1_InstallViewCompiler();
        jmbtool::use_source_catalog(JMB_TEST_CATALOG);
        vdcinit();
        vrs1::Initialize();
        vst1::VST1_Initialize();
        jwytmini();
        THM1_Initialize();
        vit1::Initialize();
        vvw1::Initialize();
        vrq1::Initialize();

        db = wtprocess_db(N);
    }
};

Setup &setup()
{
    static Setup s;
    return s;
}

void oneshot_ours(benchmark::State &state)
{
    setup();
    int64_t rows = 0;
    for (auto _ : state) {
        vrq1::NotifyMethod sync;
        JMB_Handle rq{};
        if (vrq1::CreateRequest(sync, 1, &ours_sql, 0, &rq) || vrq1::TakeSample(rq.check, rq.object) ||
            vrq1::AccessRowsets(rq.check, rq.object)) {
            state.SkipWithError("request failed");
            break;
        }
        vrs1::Distributor *d = nullptr;
        vrq1::GetDistributor(rq.check, rq.object, 0, &d);
        uint32_t n = 0;
        vrs1::GetColumnCount(d->check, d, &n);
        std::vector<uint8_t> room(JMB_SqldaSize((int16_t)n));
        auto *da = reinterpret_cast<sqlda *>(room.data());
        JMB_SqldaInit(da, (int16_t)n);
        da->sqld = (int16_t)n;
        while (vrs1::GetServerRow(d->check, d, nullptr, da) == 0)
            ++rows;
        vrq1::DestroyRequest(rq.check, rq.object);
    }
    state.counters["rows"] = (double)rows / (double)(state.iterations() ? state.iterations() : 1);
    state.SetItemsProcessed(rows);
}

void oneshot_peer(benchmark::State &state)
{
    sqlite3 *db = setup().db;
    int64_t rows = 0;
    for (auto _ : state) {
        sqlite3_stmt *st = nullptr;
        sqlite3_prepare_v2(db, peer_sql, -1, &st, nullptr);
        while (sqlite3_step(st) == SQLITE_ROW) {
            benchmark::DoNotOptimize(sqlite3_column_text(st, 0));
            benchmark::DoNotOptimize(sqlite3_column_text(st, 1));
            ++rows;
        }
        sqlite3_finalize(st);
    }
    state.counters["rows"] = (double)rows / (double)(state.iterations() ? state.iterations() : 1);
    state.SetItemsProcessed(rows);
}

// --- sampling --------------------------------------------------------------------------
constexpr int VIEWS = 10000;
constexpr int SMALL = 10;
const char *sampling_sql = "SELECT ORIGINNODE, INSTCNAME FROM JWM.WTPROCESS WHERE IDPROCESS > 100;";
// One interval per trigger class (the lower end of each, so that most
// classes sample within the run).
const uint32_t intervals[8] = {1000, 1500, 2500, 7500, 12500, 22500, 37500, 60000};

using clock_type = std::chrono::steady_clock;

struct Sampled {
    std::mutex m;
    std::vector<clock_type::time_point> times;   // completions, in order
};

double cpu_seconds()
{
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return (double)u.ru_utime.tv_sec + u.ru_utime.tv_usec / 1e6 + (double)u.ru_stime.tv_sec +
           u.ru_stime.tv_usec / 1e6;
}

struct Path {
    Sampled *sampled;
    JMB_Handle rq{};
    static void notify(void *p, uint32_t check, void *request, uint32_t)
    {
        auto *path = static_cast<Path *>(p);
        {
            std::lock_guard<std::mutex> g(path->sampled->m);
            path->sampled->times.push_back(clock_type::now());
        }
        // The next expiry samples only a request whose rows were taken.
        vrq1::ReleaseRowsets(check, request);
    }
};

double percentile(std::vector<double> v, double q)
{
    if (v.empty())
        return 0;
    std::sort(v.begin(), v.end());
    return v[(size_t)std::min<double>((double)v.size() - 1, q * (double)(v.size() - 1))];
}

void sampling_ours(benchmark::State &state)
{
    setup();
    double seconds = 15;
    if (const char *v = getenv("BENCH_SAMPLING_SECONDS"))
        seconds = std::max(2.0, atof(v));
    std::string small = std::to_string(SMALL);
    BSS1_SetEnv("CSVPROBE_ROWS", 13, small.c_str(), (int32_t)small.size());
    for (auto _ : state) {
        std::vector<Sampled> sampled(VIEWS);
        std::vector<Path> paths(VIEWS);
        for (int k = 0; k < VIEWS; ++k) {
            paths[k].sampled = &sampled[k];
            vrq1::NotifyMethod m;
            m.type = 2;
            m.path = &paths[k];
            m.notify = Path::notify;
            if (vrq1::CreateRequest(m, 1, &sampling_sql, intervals[k % 8], &paths[k].rq)) {
                state.SkipWithError("request failed");
                return;
            }
        }
        double cpu0 = cpu_seconds();
        auto start = clock_type::now();
        for (auto &p : paths)
            vrq1::TakeSample(p.rq.check, p.rq.object);   // the first sample; the timers take the rest
        auto end = start + std::chrono::duration_cast<clock_type::duration>(std::chrono::duration<double>(seconds));
        std::this_thread::sleep_until(end);
        double cpu = cpu_seconds() - cpu0;
        uint64_t samples = 0, lost = 0;
        std::vector<double> late;
        for (int k = 0; k < VIEWS; ++k) {
            std::lock_guard<std::mutex> g(sampled[k].m);
            auto &t = sampled[k].times;
            samples += t.size();
            auto interval = std::chrono::milliseconds(intervals[k % 8]);
            // The timer-driven samples against the schedule of the first of them.
            for (size_t i = 2; i < t.size(); ++i)
                late.push_back(std::chrono::duration<double, std::milli>(t[i] - (t[1] + (long)(i - 1) * interval))
                                   .count());
            if (t.size() >= 2) {
                auto due = (end - t[1]) / interval;   // expiries after the first timer-driven sample
                if ((int64_t)t.size() - 2 < (int64_t)due - 1)
                    lost += (uint64_t)((int64_t)due - 1 - ((int64_t)t.size() - 2));
            }
        }
        uint32_t count = 0;
        THM1_info_t *info = nullptr;
        int32_t high = 0;
        if (THM1_QueryInfo(&count, &info) == 0) {
            for (uint32_t i = 0; i < count; ++i)
                if (!strcmp(info[i].name, "VVW1_View"))
                    high = info[i].high;
            free(info);
        }
        for (auto &p : paths)
            vrq1::DestroyRequest(p.rq.check, p.rq.object);
        state.SetIterationTime(samples ? cpu / (double)samples : 0);
        state.counters["samples"] = (double)samples;
        state.counters["samples_per_s"] = (double)samples / seconds;
        state.counters["late_p50_ms"] = percentile(late, 0.5);
        state.counters["late_p99_ms"] = percentile(late, 0.99);
        state.counters["lost"] = (double)lost;
        state.counters["threads_high"] = high;
    }
    std::string rows = std::to_string(N);
    BSS1_SetEnv("CSVPROBE_ROWS", 13, rows.c_str(), (int32_t)rows.size());
}

void sampling_peer(benchmark::State &state)
{
    sqlite3 *db = nullptr;
    sqlite3_open(":memory:", &db);
    sqlite3_exec(db, "CREATE TABLE WTPROCESS(ORIGINNODE TEXT, INSTCNAME TEXT, IDPROCESS INTEGER)", nullptr, nullptr,
                 nullptr);
    static const char *names[] = {"svchost", "explorer", "sqlservr", "svcmon", "winlogon", "services", "lsass",
                                  "spoolsv"};
    for (int k = 0; k < SMALL; ++k) {
        std::string ins = "INSERT INTO WTPROCESS VALUES('node" + std::to_string(k % 7) + "','" + names[k % 8] +
                          "'," + std::to_string((k * 37) % 1000) + ")";
        sqlite3_exec(db, ins.c_str(), nullptr, nullptr, nullptr);
    }
    constexpr int samples = 100000;
    for (auto _ : state) {
        double cpu0 = cpu_seconds();
        for (int k = 0; k < samples; ++k) {
            sqlite3_stmt *st = nullptr;
            sqlite3_prepare_v2(db, "SELECT ORIGINNODE, INSTCNAME FROM WTPROCESS WHERE IDPROCESS > 100", -1, &st,
                               nullptr);
            while (sqlite3_step(st) == SQLITE_ROW) {
                benchmark::DoNotOptimize(sqlite3_column_text(st, 0));
                benchmark::DoNotOptimize(sqlite3_column_text(st, 1));
            }
            sqlite3_finalize(st);
        }
        state.SetIterationTime((cpu_seconds() - cpu0) / samples);
        state.counters["samples"] = samples;
    }
    sqlite3_close(db);
}

BENCHMARK(sampling_ours)->Name("sampling/ours")->Iterations(1)->UseManualTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(sampling_peer)->Name("sampling/peer")->Iterations(1)->UseManualTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(oneshot_ours)->Name("oneshot/ours")->Unit(benchmark::kMillisecond);
BENCHMARK(oneshot_peer)->Name("oneshot/peer")->Unit(benchmark::kMillisecond);

} // namespace
