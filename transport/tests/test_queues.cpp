// Service queues: the page-sized allocation and its elements, copies of
// requests, first-in-first-out order under a limit of one, on-demand
// threads up to the limit, and requests that ask to run again later.
#include "jen0.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <thread>
#include <vector>

namespace {

using clock_type = std::chrono::steady_clock;

// A handler context that records what ran and lets a test wait for it.
struct recorder {
    std::mutex m;
    std::condition_variable cv;
    std::vector<uint32_t> values;
    std::vector<clock_type::time_point> times;
    std::atomic<int> running{0};
    std::atomic<int> peak{0};
    bool release = true;

    bool wait_for(size_t n, std::chrono::seconds limit = std::chrono::seconds(10))
    {
        std::unique_lock<std::mutex> l(m);
        return cv.wait_for(l, limit, [&] { return values.size() >= n; });
    }
};

uint32_t record(void *context, void *data)
{
    recorder *r = static_cast<recorder *>(context);
    uint32_t v;
    memcpy(&v, data, sizeof v);
    std::lock_guard<std::mutex> l(r->m);
    r->values.push_back(v);
    r->times.push_back(clock_type::now());
    r->cv.notify_all();
    return 0;
}

TEST(ServiceQueue, AllocationIsPagesWithEveryLeftoverByteAsElements)
{
    recorder r;
    JEN0_sqa_t *q = nullptr;
    ASSERT_EQ(0u, JEN0_NewServiceQueue(&q, record, &r, 1, "testq", 4));
    ASSERT_NE(nullptr, q);
    EXPECT_STREQ("testq", q->name);
    EXPECT_EQ(0u, reinterpret_cast<uintptr_t>(q) % 4096);
    EXPECT_EQ(q->name + strlen("testq") + 1, reinterpret_cast<const char *>(q) + 4096);
    EXPECT_EQ(8u + sizeof(JEN0_sqe_t), q->element_size);
    size_t room = 4096 - ((sizeof(JEN0_sqa_t) + 7) & ~size_t(7)) - strlen("testq") - 1;
    EXPECT_EQ(room / q->element_size, q->elements);

    // A data size near a page still gets two elements, in more pages.
    JEN0_sqa_t *big = nullptr;
    ASSERT_EQ(0u, JEN0_NewServiceQueue(&big, record, &r, 1, "bigq", 3000));
    EXPECT_GE(big->elements, 2u);
}

TEST(ServiceQueue, RequestsAreCopiedOrPassedByPointer)
{
    recorder r;
    JEN0_sqa_t *copying = nullptr, *pointing = nullptr;
    ASSERT_EQ(0u, JEN0_NewServiceQueue(&copying, record, &r, 1, "copy", 12));
    uint32_t request[3] = {41, 0, 0};
    ASSERT_EQ(0u, JEN0_ServiceRequest(copying, request));
    request[0] = 42;   // the queue holds its own copy
    ASSERT_TRUE(r.wait_for(1));
    EXPECT_EQ(41u, r.values[0]);

    static std::atomic<void *> seen{nullptr};
    auto keep = [](void *, void *data) -> uint32_t {
        seen = data;
        return 0;
    };
    std::atomic<bool> done{false};
    ASSERT_EQ(0u, JEN0_NewServiceQueue(&pointing, keep, nullptr, 1, "ptr", 0));
    ASSERT_EQ(0u, JEN0_ServiceRequest(pointing, &done));
    for (int i = 0; i < 1000 && seen == nullptr; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    EXPECT_EQ(static_cast<void *>(&done), seen.load());
}

TEST(ServiceQueue, LimitOfOneRunsRequestsInSubmissionOrder)
{
    recorder r;
    JEN0_sqa_t *q = nullptr;
    ASSERT_EQ(0u, JEN0_NewServiceQueue(&q, record, &r, 1, "fifo", 4));
    for (uint32_t i = 0; i < 200; ++i)
        ASSERT_EQ(0u, JEN0_ServiceRequest(q, &i));
    ASSERT_TRUE(r.wait_for(200));
    for (uint32_t i = 0; i < 200; ++i)
        EXPECT_EQ(i, r.values[i]);
    EXPECT_EQ(1u, q->threads);
}

// Handlers that block until released, so the test sees how many threads run.
struct gate {
    std::mutex m;
    std::condition_variable cv;
    bool open = false;
    std::atomic<int> running{0};
    std::atomic<int> peak{0};
    std::atomic<int> done{0};
};

uint32_t blocked(void *context, void *)
{
    gate *g = static_cast<gate *>(context);
    int now = ++g->running;
    int p = g->peak.load();
    while (now > p && !g->peak.compare_exchange_weak(p, now)) {
    }
    {
        std::unique_lock<std::mutex> l(g->m);
        g->cv.wait(l, [&] { return g->open; });
    }
    --g->running;
    ++g->done;
    return 0;
}

TEST(ServiceQueue, ThreadsStartOnDemandUpToTheLimit)
{
    gate g;
    JEN0_sqa_t *q = nullptr;
    ASSERT_EQ(0u, JEN0_NewServiceQueue(&q, blocked, &g, 8, "limited", 4));
    for (uint32_t i = 0; i < 10; ++i)
        ASSERT_EQ(0u, JEN0_ServiceRequest(q, &i));
    for (int i = 0; i < 2000 && g.running.load() < 8; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    EXPECT_EQ(8, g.running.load());
    pthread_mutex_lock(&q->mutex);
    EXPECT_EQ(8u, q->threads);
    EXPECT_EQ(2u, q->pending);
    pthread_mutex_unlock(&q->mutex);
    {
        std::lock_guard<std::mutex> l(g.m);
        g.open = true;
    }
    g.cv.notify_all();
    for (int i = 0; i < 2000 && g.done.load() < 10; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    EXPECT_EQ(10, g.done.load());
    EXPECT_EQ(8, g.peak.load());
    EXPECT_EQ(8u, q->threads);
}

struct rerun {
    recorder r;
    std::atomic<int> calls{0};
};

uint32_t twice(void *context, void *data)
{
    rerun *x = static_cast<rerun *>(context);
    int n = ++x->calls;
    record(&x->r, data);
    return n == 1 ? 2 : 0;
}

TEST(ServiceQueue, HandlerDelayRunsTheSameRequestAgainLater)
{
    rerun x;
    JEN0_sqa_t *q = nullptr;
    ASSERT_EQ(0u, JEN0_NewServiceQueue(&q, twice, &x, 2, "again", 4));
    uint32_t v = 77;
    ASSERT_EQ(0u, JEN0_ServiceRequest(q, &v));
    ASSERT_TRUE(x.r.wait_for(2));
    EXPECT_EQ(77u, x.r.values[1]);
    auto gap = std::chrono::duration_cast<std::chrono::milliseconds>(x.r.times[1] - x.r.times[0]).count();
    // A delayed request never runs early.
    EXPECT_GE(gap, 1990);
    EXPECT_LE(gap, 3500);
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_EQ(2, x.calls.load());
}

} // namespace
