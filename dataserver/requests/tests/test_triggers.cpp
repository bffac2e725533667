// Interval triggers: class selection, the class timer's life with its
// triggers, own timers, removal waiting for a running callback, and
// Terminate removing what is left.
#include "vit1.h"
#include "tmr1.h"
#include <gtest/gtest.h>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

namespace {

class Triggers : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_EQ(0u, jwytmini());
        ASSERT_EQ(0u, vit1::Initialize());
    }
    void TearDown() override
    {
        vit1::Terminate();
        jwytmtrm();
    }
};

void nothing(void *) {}

TEST(TriggerClasses, IntervalsFallIntoTheirClass)
{
    struct Case {
        uint32_t ms;
        int cls;
    } cases[] = {
        {1, 0},      {1499, 0},  {1500, 1},  {2499, 1},  {2500, 2},       {7500, 3},         {12500, 4},
        {22500, 5},  {37499, 5}, {37500, 6}, {59999, 6}, {60000, 7},      {2147483646u, 7}, {2147483647u, -1},
        {0xFFFFFFFFu, -1}, {0, -1},
    };
    for (auto &c : cases)
        EXPECT_EQ(c.cls, vit1::ClassOf(c.ms)) << c.ms;
}

TEST_F(Triggers, ClassTimerLivesFromTheFirstTriggerToTheLast)
{
    JMB_Handle a{}, b{};
    EXPECT_FALSE(vit1::ClassTimerRunning(3));
    ASSERT_EQ(0u, vit1::ScheduleTrigger(&a, nothing, nullptr, 10000));
    EXPECT_TRUE(vit1::ClassTimerRunning(3));
    ASSERT_EQ(0u, vit1::ScheduleTrigger(&b, nothing, nullptr, 12000));
    EXPECT_EQ(2u, vit1::ClassCount(3));
    EXPECT_EQ(1u, vit1::TimerCount()) << "the second trigger of a class shares its timer";
    EXPECT_EQ(0u, vit1::RemoveTrigger(a.check, a.object));
    EXPECT_TRUE(vit1::ClassTimerRunning(3));
    EXPECT_EQ(0u, vit1::RemoveTrigger(b.check, b.object));
    EXPECT_FALSE(vit1::ClassTimerRunning(3));
    EXPECT_EQ(0u, vit1::TimerCount());
    // Refilled: a new class timer.
    ASSERT_EQ(0u, vit1::ScheduleTrigger(&a, nothing, nullptr, 10000));
    EXPECT_TRUE(vit1::ClassTimerRunning(3));
    EXPECT_EQ(0u, vit1::RemoveTrigger(a.check, a.object));
}

TEST_F(Triggers, ShortAndLongIntervalsGetTimersOfTheirOwn)
{
    JMB_Handle a{}, b{}, c{};
    ASSERT_EQ(0u, vit1::ScheduleTrigger(&a, nothing, nullptr, 1000));
    ASSERT_EQ(0u, vit1::ScheduleTrigger(&b, nothing, nullptr, 1000));
    ASSERT_EQ(0u, vit1::ScheduleTrigger(&c, nothing, nullptr, 60000));
    EXPECT_EQ(3u, vit1::TimerCount());
    EXPECT_FALSE(vit1::ClassTimerRunning(0));
    EXPECT_FALSE(vit1::ClassTimerRunning(7));
    EXPECT_EQ(0u, vit1::RemoveTrigger(b.check, b.object));
    EXPECT_EQ(2u, vit1::TimerCount());
    // Terminate (TearDown) removes the rest; checked here by hand.
    EXPECT_EQ(0u, vit1::Terminate());
    EXPECT_EQ(0u, vit1::TimerCount());
    EXPECT_EQ(0u, vit1::ClassCount(0));
    EXPECT_EQ(0u, vit1::ClassCount(7));
    // The handles are stale now and ignored.
    EXPECT_EQ(0u, vit1::RemoveTrigger(a.check, a.object));
}

TEST_F(Triggers, BadIntervalsAndHandles)
{
    JMB_Handle h{};
    EXPECT_EQ(vit1::BAD_INTERVAL, vit1::ScheduleTrigger(&h, nothing, nullptr, 2147483647u));
    EXPECT_EQ(vit1::BAD_INTERVAL, vit1::ScheduleTrigger(&h, nothing, nullptr, 0));
    EXPECT_EQ(vit1::BAD_INTERVAL, vit1::ScheduleTrigger(&h, nullptr, nullptr, 1000));
    int not_a_trigger = 0;
    EXPECT_EQ(0u, vit1::RemoveTrigger(0, &not_a_trigger));
    EXPECT_EQ(0u, vit1::RemoveTrigger(0, nullptr));
    ASSERT_EQ(0u, vit1::ScheduleTrigger(&h, nothing, nullptr, 3000));
    EXPECT_EQ(0u, vit1::RemoveTrigger(h.check + 1, h.object)) << "a handle with another id is ignored";
    EXPECT_EQ(1u, vit1::ClassCount(2));
}

// The callbacks run until the trigger is removed, in both kinds of timer.
TEST_F(Triggers, CallbacksRunAtTheirInterval)
{
    struct Counter {
        std::mutex m;
        std::condition_variable cv;
        int n = 0;
    };
    auto tick = [](void *p) {
        auto *c = static_cast<Counter *>(p);
        std::lock_guard<std::mutex> g(c->m);
        ++c->n;
        c->cv.notify_all();
    };
    for (uint32_t ms : {50u, 1500u}) {
        Counter c;
        JMB_Handle h{};
        ASSERT_EQ(0u, vit1::ScheduleTrigger(&h, tick, &c, ms));
        {
            std::unique_lock<std::mutex> g(c.m);
            c.cv.wait(g, [&] { return c.n >= (ms == 50 ? 2 : 1); });
        }
        EXPECT_EQ(0u, vit1::RemoveTrigger(h.check, h.object));
        int after;
        {
            std::lock_guard<std::mutex> g(c.m);
            after = c.n;
        }
        // Removed: the counter no longer moves (the next expiry would be past).
        std::this_thread::sleep_for(std::chrono::milliseconds(ms == 50 ? 120 : 0));
        std::lock_guard<std::mutex> g(c.m);
        EXPECT_EQ(after, c.n);
    }
}

// Removing a trigger with its own timer waits for its running callback, so
// the caller may free what the callback uses as soon as it returns.
TEST_F(Triggers, RemoveWaitsForARunningCallback)
{
    struct Gate {
        std::mutex m;
        std::condition_variable cv;
        bool inside = false, open = false;
        std::atomic<bool> finished{false};
    } gate;
    auto slow = [](void *p) {
        auto *g = static_cast<Gate *>(p);
        std::unique_lock<std::mutex> l(g->m);
        if (g->inside)
            return;
        g->inside = true;
        g->cv.notify_all();
        g->cv.wait(l, [&] { return g->open; });
        l.unlock();
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        g->finished = true;
    };
    JMB_Handle h{};
    ASSERT_EQ(0u, vit1::ScheduleTrigger(&h, slow, &gate, 20));
    {
        std::unique_lock<std::mutex> l(gate.m);
        gate.cv.wait(l, [&] { return gate.inside; });
    }
    std::thread opener([&] {
        std::lock_guard<std::mutex> l(gate.m);
        gate.open = true;
        gate.cv.notify_all();
    });
    EXPECT_EQ(0u, vit1::RemoveTrigger(h.check, h.object));
    EXPECT_TRUE(gate.finished.load());
    opener.join();
}

} // namespace
