// A one-row transaction through a local path against SQLite:
//   transaction/ours  VPA1_ExecuteTransaction of a one-row SELECT over the
//                     CSV test probe (compile, views and table, one sample
//                     on a view thread, release, destroy)
//   transaction/peer  sqlite3_prepare_v2, step and finalize of the same
//                     SELECT over the same rows in an in-memory table
// Items are transactions.
//   notify/delay      1,000 asynchronous requests at 1-second intervals with
//                     local notification (method 3, a wait block per
//                     request and a thread waiting on each) for 30 s
//                     (BENCH_NOTIFY_SECONDS): the lateness of each
//                     notification against its request's schedule (first
//                     notification + k seconds), as percentiles in
//                     milliseconds. No peer: the figures are the result.
#include "bench_home.h"
#include "wtprocess_rows.h"
#include <benchmark/benchmark.h>

#include "bss1.h"
#include "jmbctx.h"
#include "jmbmain.h"
#include "jmbsqsvc.h"
#include "source_catalog.h"
#include "sql1.h"
#include "vpa1.h"
#include "vpm1.h"
#include "vpm1check.h"
#include "vrs1.h"
#include "vst1.h"
#include <algorithm>
#include <chrono>
#include <mutex>
#include <sqlite3.h>
#include <string.h>
#include <string>
#include <thread>
#include <vector>

namespace {

constexpr int N = 100;
const char *ours_sql = "SELECT ORIGINNODE, INSTCNAME FROM JWM.WTPROCESS WHERE IDPROCESS = 37;";
const char *peer_sql = "SELECT ORIGINNODE, INSTCNAME FROM WTPROCESS WHERE IDPROCESS = 37";

struct Setup {
    sqlite3 *db = nullptr;
    jmbds::BSCS block{};
    SQL1_Handle path{};
    bool ok = false;
    Setup()
    {
        bench_home("bench_paths");
        static char area[16];
        jmbcxini(area);
        BSS1_SetEnv("DEFPROBEDLL", 11, "csvprobe", 8);
        std::string rows = std::to_string(N);
        BSS1_SetEnv("CSVPROBE_ROWS", 13, rows.c_str(), (int32_t)rows.size());
        uint32_t reason = 0;
        memset(static_cast<void *>(&block), 0, sizeof block);
        if (jmbds::SetUpBlock(&block, &reason))
            return;
        VPM11INT();
        VPM1_InstallViewCompiler();
        vrs1::Initialize();
        vst1::VST1_Initialize();
        jmbtool::use_source_catalog(JMB_TEST_CATALOG);
        const char *failure = nullptr;
        if (jmbds::InitializeServer(&failure, &reason) ||
            jmbds::RunCommand(jmbds::PHASE_INIT, "SET SERVER SRVR01", 0, &reason))
            return;
        jmbds::SetPhase(jmbds::PHASE_ACTIVE);
        SQL1_RequesterEnv env{};
        env.flags = 0x80000000u;
        char user[8] = "BENCH", password[1] = {};
        SQL1_ServerEnv se{};
        if (vpa1::PathVector()->create_path(0, nullptr, 1, 0, user, password, "", "", "", nullptr, &env, "SRVR01",
                                            &se, &path))
            return;

        db = wtprocess_db(N);
        ok = true;
    }
};

Setup &setup()
{
    static Setup s;
    return s;
}

void transaction_ours(benchmark::State &state)
{
    Setup &s = setup();
    if (!s.ok) {
        state.SkipWithError("no data server");
        return;
    }
    SQL1_TransactionArgs args{};
    args.text = ours_sql;
    args.text_length = (uint32_t)strlen(ours_sql) + 1;
    uint32_t detail = 0;
    args.detail = &detail;
    for (auto _ : state) {
        if (uint32_t st = vpa1::PathVector()->execute_transaction(s.path.check, s.path.object, &args)) {
            state.SkipWithError(("transaction failed: " + std::to_string(st) + "/" + std::to_string(detail)).c_str());
            break;
        }
    }
    state.SetItemsProcessed(state.iterations());
}

void transaction_peer(benchmark::State &state)
{
    sqlite3 *db = setup().db;
    for (auto _ : state) {
        sqlite3_stmt *st = nullptr;
        sqlite3_prepare_v2(db, peer_sql, -1, &st, nullptr);
        while (sqlite3_step(st) == SQLITE_ROW) {
            benchmark::DoNotOptimize(sqlite3_column_text(st, 0));
            benchmark::DoNotOptimize(sqlite3_column_text(st, 1));
        }
        sqlite3_finalize(st);
    }
    state.SetItemsProcessed(state.iterations());
}

// One request's waiter: wakes per sample, notes its lateness, reads and
// closes the sample so that the next can come.
struct Waiter {
    SQL1_Handle request{}, rows{};
    SQL1_WaitBlock block{PTHREAD_COND_INITIALIZER, PTHREAD_MUTEX_INITIALIZER, 0, 0};
    std::vector<double> late;
};

void notify_delay(benchmark::State &state)
{
    Setup &s = setup();
    if (!s.ok) {
        state.SkipWithError("no data server");
        return;
    }
    const char *env = getenv("BENCH_NOTIFY_SECONDS");
    int seconds = env ? atoi(env) : 30;
    constexpr int REQUESTS = 1000, INTERVAL_MS = 1000;
    SQL1_Handle path{}, plan{};
    if (SQL1_CreatePath("QZ/DS:{SERVER=SRVR01 USERID=BENCH}", &path) ||
        SQL1_CreateAccessPlan(path.check, path.object, ours_sql, &plan)) {
        state.SkipWithError("no path");
        return;
    }
    for (auto _ : state) {
        std::vector<Waiter> waiters(REQUESTS);
        for (Waiter &w : waiters) {
            SQL1_NotifySpec spec;
            SQL1_NotifyEvent(&spec, &w.block);
            SQL1_Handle *outs[1] = {&w.rows};
            if (SQL1_CreateRequest(path.check, path.object, &w.request, 0, INTERVAL_MS, &spec, 0, 1, &plan, outs,
                                   nullptr)) {
                state.SkipWithError("request failed");
                return;
            }
        }
        auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
        std::vector<std::thread> threads;
        for (Waiter &w : waiters)
            threads.emplace_back([&w, end] {
                SQL1_OpenRequest(w.request.check, w.request.object, nullptr);
                std::chrono::steady_clock::time_point first{};
                for (int k = 0;; ++k) {
                    pthread_mutex_lock(&w.block.mutex);
                    bool timed_out = false;
                    while (!w.block.posted && !timed_out) {
                        struct timespec ts;
                        clock_gettime(CLOCK_REALTIME, &ts);
                        ts.tv_sec += 2;
                        timed_out = pthread_cond_timedwait(&w.block.cond, &w.block.mutex, &ts) != 0;
                    }
                    w.block.posted = 0;
                    pthread_mutex_unlock(&w.block.mutex);
                    auto now = std::chrono::steady_clock::now();
                    if (timed_out || now >= end)
                        break;
                    if (k == 0)
                        first = now;
                    else
                        w.late.push_back(
                            std::chrono::duration<double, std::milli>(now - first).count() - k * INTERVAL_MS);
                    sqlda *out = nullptr;
                    if (SQL1_GetOutputSQLDA(w.rows.check, w.rows.object, &out) == 0)
                        while (SQL1_Fetch(w.rows.check, w.rows.object, out) == 0) {
                        }
                    SQL1_CloseRequest(w.request.check, w.request.object);
                }
            });
        for (auto &t : threads)
            t.join();
        std::vector<double> all;
        for (Waiter &w : waiters) {
            all.insert(all.end(), w.late.begin(), w.late.end());
            SQL1_Drop(w.request.check, w.request.object);
        }
        std::sort(all.begin(), all.end());
        auto pct = [&](double q) { return all.empty() ? 0.0 : all[std::min(all.size() - 1, (size_t)(q * all.size()))]; };
        state.counters["notifications"] = (double)all.size();
        state.counters["p50_ms"] = pct(0.50);
        state.counters["p90_ms"] = pct(0.90);
        state.counters["p99_ms"] = pct(0.99);
        state.counters["max_ms"] = all.empty() ? 0.0 : all.back();
    }
    SQL1_Drop(plan.check, plan.object);
    SQL1_Drop(path.check, path.object);
}

BENCHMARK(notify_delay)->Name("notify/delay")->Iterations(1)->Unit(benchmark::kSecond);
BENCHMARK(transaction_ours)->Name("transaction/ours")->Iterations(10000)->Unit(benchmark::kMicrosecond);
BENCHMARK(transaction_peer)->Name("transaction/peer")->Iterations(10000)->Unit(benchmark::kMicrosecond);

} // namespace
