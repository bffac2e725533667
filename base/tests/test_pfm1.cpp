// Recovery frames: where a raise lands, what it delivers, release-order
// errors, capture routines and the holding-off of asynchronous signals.
#include <gtest/gtest.h>

#include "bss1.h"
#include "pfm1.h"
#include "sig1.h"

#include <atomic>
#include <csignal>
#include <string>
#include <unistd.h>
#include <thread>
#include <vector>

namespace {

uint32_t fails_with(uint32_t status)
{
    return pfm1::region([&]() -> uint32_t { PFM1__Raise(nullptr, status); }, [](uint32_t s) { return s; });
}

TEST(Pfm1, RaiseInRegionNestedTwoDeepResumesTheInnerOne)
{
    std::vector<std::string> seen;
    PFM1_tab_t *tab = PFM1_Thread();
    ASSERT_NE(tab, nullptr);
    uint32_t outer = pfm1::region(
        [&]() -> uint32_t {
            uint32_t inner = pfm1::region([&]() -> uint32_t { PFM1__Raise(tab, 0x12345678); },
                                          [&](uint32_t s) { seen.push_back("inner"); return s; });
            seen.push_back("outer continues");
            return inner;
        },
        [&](uint32_t) -> uint32_t { seen.push_back("outer failed"); return 0; });
    EXPECT_EQ(outer, 0x12345678u);
    EXPECT_EQ(seen, (std::vector<std::string>{"inner", "outer continues"}));
    EXPECT_EQ(tab->top, &tab->base);
    EXPECT_EQ(tab->last_status, 0x12345678u);
}

TEST(Pfm1, DestructorsBetweenRaiseAndRegionRun)
{
    int destroyed = 0;
    struct counter {
        int &n;
        ~counter() { ++n; }
    };
    uint32_t s = pfm1::region(
        [&]() -> uint32_t {
            counter c{destroyed};
            [&] { counter d{destroyed}; PFM1__Raise(nullptr, 7); }();
            return 0;
        },
        [](uint32_t st) { return st; });
    EXPECT_EQ(s, 7u);
    EXPECT_EQ(destroyed, 2);
}

TEST(Pfm1, RaiseOfZeroArrivesAsItsStandIn)
{
    EXPECT_EQ(fails_with(0), PFM1_ZERO);
}

TEST(Pfm1, RaiseWithoutRegionEndsTheProcess)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(PFM1__Raise(nullptr, 0), testing::ExitedWithCode(0), "");
    EXPECT_EXIT(PFM1__Raise(nullptr, 0x1234), testing::ExitedWithCode(255), "");
}

TEST(Pfm1, WrongReleaseOrderRaisesIntoTheEnclosingRegion)
{
    PFM1_tab_t *tab = PFM1_Thread();
    // Frames pushed by hand and dropped in the wrong order: the region that
    // encloses both receives the status.
    uint32_t s = pfm1::region(
        [&]() -> uint32_t {
            PFM1_frame_t a, b;
            PFM1__UseFrame(tab, &a);
            PFM1__UseFrame(tab, &b);
            PFM1__DropFrame(tab, &a, __FILE__, __LINE__);
            return 0;
        },
        [](uint32_t st) { return st; });
    EXPECT_EQ(s, PFM1_BADORDER);
    EXPECT_EQ(tab->top, &tab->base);

    // Two regions: the inner one drops the outer one's frame; the raise pops
    // the inner frame and resumes the inner region; the outer one can still
    // be left normally.
    uint32_t inner = 0;
    uint32_t outer = pfm1::region(
        [&](PFM1_frame_t &fa) -> uint32_t {
            inner = pfm1::region([&]() -> uint32_t { return uint32_t(PFM1__DropFrame(tab, &fa, __FILE__, __LINE__)); },
                                 [](uint32_t st) { return st; });
            return 1;
        },
        [](uint32_t st) { return st; });
    EXPECT_EQ(inner, PFM1_BADORDER);
    EXPECT_EQ(outer, 1u);
    EXPECT_EQ(tab->top, &tab->base);
}

int captures;
void capture(void *arg) { ++*static_cast<int *>(arg); }
void capture_and_fail(void *arg)
{
    ++*static_cast<int *>(arg);
    PFM1__Raise(nullptr, 99);
}

TEST(Pfm1, CaptureRoutineIsInheritedAndRunsOnceForASignal)
{
    for (PFM1_ffdc_t routine : {capture, capture_and_fail}) {
        captures = 0;
        uint32_t s = pfm1::region(
            [&]() -> uint32_t {
                PFM1__EnableFFDC(PFM1_Thread(), routine, &captures);
                return pfm1::region([]() -> uint32_t { SIG1_Raise(SIG1_SIGUSR1); return 0; },
                                    [](uint32_t st) { return st; });
            },
            [](uint32_t) -> uint32_t { return 1; });
        EXPECT_EQ(s, 0x00120005u);
        EXPECT_EQ(captures, 1);
        EXPECT_EQ(PFM1_Thread()->last_signal, uint32_t(SIG1_SIGUSR1));
    }
}

TEST(Pfm1, InhibitNestsAndAllowUnblocks)
{
    auto blocked = [] {
        SIG1_set_t m{};
        SIG1_ProcMask(SIG1_BLOCK, nullptr, &m);
        return SIG1_InSet(&m, SIG1_SIGINT) && SIG1_InSet(&m, SIG1_SIGTERM);
    };
    EXPECT_FALSE(blocked());
    PFM1_Inhibit();
    PFM1_Inhibit();
    PFM1_Allow();
    EXPECT_TRUE(blocked());
    EXPECT_EQ(PFM1_Thread()->inhibit, 1);
    PFM1_Allow();
    EXPECT_FALSE(blocked());
    PFM1_Allow();   // one Allow too many changes nothing
    EXPECT_EQ(PFM1_Thread()->inhibit, 0);
}

// The signal thread searches the thread anchors for a handler while their
// threads change them (inhibit, handlers) and other threads come and go: it
// reads them under the anchor's lock (ThreadSanitizer build).
std::atomic<int> delivered;
void took(int) { delivered.fetch_add(1); }

void signals_while_threads_change()
{
    PFM1_Thread();   // first in the list: the search passes it while inhibited
    PFM1_Signal(SIG1_SIGUSR2, took);
    std::atomic<bool> registered{false}, stop{false};
    std::thread taker([&] {
        PFM1_Signal(SIG1_SIGUSR2, took);
        registered.store(true);
        while (!stop.load())
            std::this_thread::yield();
    });
    while (!registered.load())
        std::this_thread::yield();
    PFM1_Inhibit();   // from here on the taker is the one found
    std::thread churn([&] {
        while (!stop.load())
            std::thread([] {
                PFM1_Thread();
                PFM1_Inhibit();
            }).join();
    });
    for (int i = 0; i < 200 || delivered.load() == 0; ++i) {
        PFM1_Allow();
        PFM1_Inhibit();
        if (i % 10 == 0)
            kill(getpid(), SIGUSR2);
        std::this_thread::yield();
    }
    PFM1_Allow();   // a signal still pending when the taker ends comes here
    stop.store(true);
    churn.join();
    taker.join();
    _exit(delivered.load() > 0 ? 0 : 1);
}

TEST(Pfm1, AsynchronousSignalsWhileThreadAnchorsChange)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(signals_while_threads_change(), testing::ExitedWithCode(0), "");
}

TEST(Pfm1, SignalNumbersOutsideTheTableAreRefused)
{
    EXPECT_EQ(PFM1_Signal(48, nullptr), PFM1_BADSIGNAL);
    EXPECT_EQ(PFM1_Signal(0, nullptr), PFM1_BADSIGNAL);
    EXPECT_EQ(PFM1_Signal(SIG1_SIGUSR2, [](int) {}), 0u);
}

TEST(Pfm1, RegionInAnotherThreadIsIndependent)
{
    uint32_t got = 0;
    std::thread t([&] { got = fails_with(42); });
    t.join();
    EXPECT_EQ(got, 42u);
    EXPECT_EQ(PFM1_Thread()->top, &PFM1_Thread()->base);
}

} // namespace

namespace {

// Even with "-dumpon" a synchronous signal is never turned into a raise: an
// abort inside a region still ends the process by the signal.
TEST(Pfm1, AbortInARegionIsNotARaiseEvenWithDumpOn)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            BSS1_SetEnv("JVO_SIG1", -1, "-dumpon", -1);
            pfm1::region([] { abort(); }, [](uint32_t) { _exit(5); });
        },
        testing::KilledBySignal(SIGABRT), "");
}

} // namespace
