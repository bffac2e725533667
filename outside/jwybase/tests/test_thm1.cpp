// Thread classes: completion events, growth up to the maximum without
// blocking the dispatcher, the figures of THM1_QueryInfo.
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <thread>
#include <vector>

#include "thm1.h"

namespace {

struct event : THM1_event_t {
    event()
    {
        pthread_cond_init(&cond, nullptr);
        pthread_mutex_init(&mutex, nullptr);
        value = 0;
        posted = 0;
    }
    ~event()
    {
        pthread_cond_destroy(&cond);
        pthread_mutex_destroy(&mutex);
    }
    uint32_t wait()
    {
        pthread_mutex_lock(&mutex);
        while (!posted)
            pthread_cond_wait(&cond, &mutex);
        uint32_t v = value;
        pthread_mutex_unlock(&mutex);
        return v;
    }
};

std::atomic<int> g_ran{0};

uint32_t square(void *arg)
{
    g_ran++;
    auto n = uint32_t(reinterpret_cast<uintptr_t>(arg));
    return n * n;
}

// A routine that stays until the gate opens.
std::mutex g_gate_mu;
std::condition_variable g_gate_cv;
bool g_open = false;
std::atomic<int> g_inside{0};

uint32_t held(void *)
{
    g_inside++;
    std::unique_lock<std::mutex> lk(g_gate_mu);
    g_gate_cv.wait(lk, [] { return g_open; });
    return 7;
}

THM1_info_t info_of(const char *name)
{
    uint32_t n = 0;
    THM1_info_t *a = nullptr;
    EXPECT_EQ(THM1_QueryInfo(&n, &a), THM1_OK);
    THM1_info_t out{};
    for (uint32_t i = 0; i < n; i++)
        if (strcmp(a[i].name, name) == 0)
            out = a[i];
    free(a);
    return out;
}

TEST(Jwybase, TenDispatchesOnTwoThreadsPostTenCompletionEvents)
{
    ASSERT_EQ(THM1_DefineClass("SQUARES", 2, 2, square), THM1_OK);
    EXPECT_EQ(THM1_DefineClass("SQUARES", 2, 2, square), THM1_Exists);
    std::vector<event> events(10);
    for (uintptr_t i = 0; i < 10; i++)
        ASSERT_EQ(THM1_Dispatch("SQUARES", reinterpret_cast<void *>(i), &events[i], 0), THM1_OK);
    for (uint32_t i = 0; i < 10; i++)
        EXPECT_EQ(events[i].wait(), i * i);
    EXPECT_EQ(g_ran.load(), 10);
    THM1_info_t i = info_of("SQUARES");
    EXPECT_EQ(i.current, 2);
    EXPECT_EQ(i.initial, 2);
    EXPECT_EQ(i.high, 2);
    EXPECT_EQ(i.max, 2);
    EXPECT_EQ(THM1_RemoveClass("SQUARES"), THM1_OK);
    EXPECT_EQ(THM1_Dispatch("SQUARES", nullptr, nullptr, 0), THM1_NotFound);
    uint32_t n = 9;
    THM1_info_t *a = nullptr;
    ASSERT_EQ(THM1_QueryInfo(&n, &a), THM1_OK);
    EXPECT_EQ(n, 0u);
}

TEST(Jwybase, BusyClassGrowsToItsMaximumAndThenQueuesWithoutBlocking)
{
    ASSERT_EQ(THM1_DefineClass("GROWING", 1, 3, held), THM1_OK);
    std::vector<event> events(5);
    // Two dispatchers race: neither may block, whatever the interleaving.
    std::thread a([&] {
        for (int i = 0; i < 5; i += 2)
            EXPECT_EQ(THM1_Dispatch("GROWING", nullptr, &events[size_t(i)], 0), THM1_OK);
    });
    std::thread b([&] {
        for (int i = 1; i < 5; i += 2)
            EXPECT_EQ(THM1_Dispatch("GROWING", nullptr, &events[size_t(i)], 0), THM1_OK);
    });
    a.join();
    b.join();
    while (g_inside.load() < 3)
        std::this_thread::yield();
    THM1_info_t i = info_of("GROWING");
    EXPECT_EQ(i.current, 3);
    EXPECT_EQ(i.idle, 0);
    EXPECT_EQ(i.high, 3);
    EXPECT_EQ(g_inside.load(), 3);   // the two beyond the maximum wait in the queue
    {
        std::lock_guard<std::mutex> lk(g_gate_mu);
        g_open = true;
    }
    g_gate_cv.notify_all();
    for (auto &e : events)
        EXPECT_EQ(e.wait(), 7u);
    EXPECT_EQ(g_inside.load(), 5);
    EXPECT_EQ(THM1_Terminate(), THM1_OK);
}

TEST(Jwybase, ThreadClassWithoutMaximumGrowsAsNeeded)
{
    ASSERT_EQ(THM1_DefineClass("UNBOUND", 0, -1, held), THM1_OK);
    EXPECT_EQ(info_of("UNBOUND").max, -1);
    std::vector<event> events(4);
    for (auto &e : events)
        ASSERT_EQ(THM1_Dispatch("UNBOUND", nullptr, &e, 0), THM1_OK);
    while (g_inside.load() < 4)
        std::this_thread::yield();
    EXPECT_EQ(info_of("UNBOUND").current, 4);
    {
        std::lock_guard<std::mutex> lk(g_gate_mu);
        g_open = true;
    }
    g_gate_cv.notify_all();
    for (auto &e : events)
        e.wait();
    EXPECT_EQ(THM1_RemoveClass("UNBOUND"), THM1_OK);
    EXPECT_EQ(THM1_DefineClass("", 1, 1, held), THM1_BadName);
    EXPECT_EQ(THM1_DefineClass("A-NAME-LONGER-THAN-THIRTY-TWO-CHARS", 1, 1, held), THM1_BadName);
}

} // namespace
