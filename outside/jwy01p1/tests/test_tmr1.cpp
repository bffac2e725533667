// Timers: one-shot, repeating in milliseconds and in seconds, aligned first
// expiries under a controlled wall clock, cancel that waits for a running
// callback, and cancel from inside the callback.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "tmr1.h"

namespace {

using steady = std::chrono::steady_clock;

struct latch {
    std::mutex mu;
    std::condition_variable cv;
    int count = 0;
    void hit()
    {
        std::lock_guard<std::mutex> lk(mu);
        count++;
        cv.notify_all();
    }
    void wait_for(int n)
    {
        std::unique_lock<std::mutex> lk(mu);
        cv.wait(lk, [&] { return count >= n; });
    }
    int value()
    {
        std::lock_guard<std::mutex> lk(mu);
        return count;
    }
};

struct fired {
    latch l;
    steady::time_point first{};
    void exit()
    {
        {
            std::lock_guard<std::mutex> lk(l.mu);
            if (l.count == 0)
                first = steady::now();
        }
        l.hit();
    }
    static void cb(void *p) { static_cast<fired *>(p)->exit(); }
};

class Jwy01p1Timer : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_EQ(jwytmini(), TMR1_OK); }
    void TearDown() override { ASSERT_EQ(jwytmtrm(), TMR1_OK); }
};

TEST_F(Jwy01p1Timer, OneShotFiresOnceNotBeforeItsTimeAndItsHandleEnds)
{
    fired f;
    TMR1_handle_t h{};
    uint32_t word = 26;
    auto start = steady::now();
    ASSERT_EQ(jwytmst(30, 1000, fired::cb, &f, &h, &word), TMR1_OK);
    EXPECT_EQ(word, 0u);
    ASSERT_NE(h.object, nullptr);
    f.l.wait_for(1);
    EXPECT_GE(f.first - start, std::chrono::milliseconds(30));
    // Once it has run the handle ends (a cancel that meets the callback's
    // last moments waits for it and says it ran).
    uint32_t state = 0;
    uint32_t rc = TMR1_CancelTimer(h, 0, &state);
    EXPECT_TRUE(rc == TMR1_BadHandle || (rc == TMR1_OK && state == TMR1_StateExpired)) << rc << " " << state;
    EXPECT_EQ(TMR1_CancelTimer(h, 0, &state), TMR1_BadHandle);
    EXPECT_EQ(f.l.value(), 1);

    // Cancelled before it runs: it never runs.
    fired g;
    ASSERT_EQ(jwytmst(1, 1000000, fired::cb, &g, &h, nullptr), TMR1_OK);
    ASSERT_EQ(h.object->vector->cancel(h, 1000000, &state), TMR1_OK);
    EXPECT_EQ(state, TMR1_StateCancelled);
    EXPECT_EQ(jwytmst(1, 0, fired::cb, &g, &h, &word), TMR1_BadParm);
    EXPECT_EQ(word, TMR1_BadParm);
}

TEST_F(Jwy01p1Timer, RepeatingInMillisecondsAndInSeconds)
{
    fired ms, sec;
    TMR1_handle_t a{}, b{};
    auto start = steady::now();
    ASSERT_EQ(jwytmcap(20, 1000, fired::cb, &ms, &a, nullptr), TMR1_OK);
    ASSERT_EQ(jwytmcap(1, 1000000, fired::cb, &sec, &b, nullptr), TMR1_OK);
    ms.l.wait_for(5);
    sec.l.wait_for(2);
    auto elapsed = steady::now() - start;
    EXPECT_GE(elapsed, std::chrono::seconds(2));
    EXPECT_GE(sec.first - start, std::chrono::seconds(1));
    ASSERT_EQ(a.object->vector->destroy(a), TMR1_OK);
    int after = ms.l.value();
    ASSERT_EQ(b.object->vector->destroy(b), TMR1_OK);
    // Destroy waited for a running exit: no exit runs after it returned.
    std::this_thread::sleep_for(std::chrono::milliseconds(60));
    EXPECT_EQ(ms.l.value(), after);
}

int64_t g_wall_sec = 0, g_wall_nsec = 0;
void fake_wall(int64_t *s, int64_t *ns)
{
    *s = g_wall_sec;
    *ns = g_wall_nsec;
}

TEST_F(Jwy01p1Timer, AlignedFirstExpiryFollowsTheWallClock)
{
    // The wall clock says 0.7 s to the next whole second; a first expiry at
    // that second, or one already 10 s past (moved on by whole periods),
    // fires 0.7 s from now on the steady clock, not earlier.
    TMR1_SetWallClock(fake_wall);
    g_wall_sec = 1700000000;
    g_wall_nsec = 300000000;
    for (int64_t first : {int64_t(1700000001), int64_t(1699999991)}) {
        fired f;
        TMR1_handle_t h{};
        auto start = steady::now();
        ASSERT_EQ(jwytmcpa(1000, 1000, fired::cb, &f, first, &h, nullptr), TMR1_OK);
        f.l.wait_for(1);
        EXPECT_GE(f.first - start, std::chrono::milliseconds(700)) << first;
        ASSERT_EQ(h.object->vector->destroy(h), TMR1_OK);
    }
    TMR1_SetWallClock(nullptr);
}

struct slow {
    latch entered;
    std::atomic<bool> release{false};
    std::atomic<bool> finished{false};
    static void cb(void *p)
    {
        auto *s = static_cast<slow *>(p);
        s->entered.hit();
        while (!s->release.load())
            std::this_thread::yield();
        s->finished = true;
    }
};

TEST_F(Jwy01p1Timer, CancelWaitsForARunningCallback)
{
    slow s;
    TMR1_handle_t h{};
    ASSERT_EQ(jwytmst(0, 1000, slow::cb, &s, &h, nullptr), TMR1_OK);
    s.entered.wait_for(1);
    // With a bounded wait that runs out, the state says it may still run.
    uint32_t state = 9;
    std::thread releaser;
    ASSERT_EQ(TMR1_CancelTimer(h, 1000, &state), TMR1_OK);
    EXPECT_EQ(state, TMR1_StateRunning);
    EXPECT_FALSE(s.finished.load());

    slow t;
    ASSERT_EQ(jwytmcap(1, 1000, slow::cb, &t, &h, nullptr), TMR1_OK);
    t.entered.wait_for(1);
    releaser = std::thread([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        t.release = true;
    });
    ASSERT_EQ(TMR1_CancelTimer(h, 0, &state), TMR1_OK);
    EXPECT_TRUE(t.finished.load());   // cancel returned only after the callback ended
    EXPECT_GE(state, 2u);
    releaser.join();
    s.release = true;
    while (!s.finished.load())   // the first callback still runs on s
        std::this_thread::yield();
}

TEST_F(Jwy01p1Timer, ASlowExitDelaysNoOtherTimer)
{
    slow s;
    fired f;
    TMR1_handle_t a{}, b{};
    ASSERT_EQ(jwytmst(0, 1000, slow::cb, &s, &a, nullptr), TMR1_OK);
    s.entered.wait_for(1);
    // The first exit holds its thread until released; the second timer
    // fires all the same.
    ASSERT_EQ(jwytmst(10, 1000, fired::cb, &f, &b, nullptr), TMR1_OK);
    f.l.wait_for(1);
    EXPECT_FALSE(s.finished.load());
    s.release = true;
    while (!s.finished.load())
        std::this_thread::yield();
}

struct self_cancel {
    TMR1_handle_t h{};
    std::atomic<int> runs{0};
    uint32_t state = 0, status = 99;
    latch done;
    static void cb(void *p)
    {
        auto *c = static_cast<self_cancel *>(p);
        c->runs++;
        c->status = TMR1_CancelTimer(c->h, 0, &c->state);
        c->done.hit();
    }
};

TEST_F(Jwy01p1Timer, CancelFromInsideTheCallbackDoesNotWaitForItself)
{
    self_cancel c;
    ASSERT_EQ(jwytmcap(5, 1000, self_cancel::cb, &c, &c.h, nullptr), TMR1_OK);
    c.done.wait_for(1);
    EXPECT_EQ(c.status, TMR1_OK);
    EXPECT_EQ(c.state, TMR1_StateRunning);
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(c.runs.load(), 1);   // the repeating timer ended with its callback
}

} // namespace
