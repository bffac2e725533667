// Locks created on first use, once-blocks under concurrent first use and
// re-entry, epilogs, process storage, plain storage and the clock.
#include "bss1.h"
#include "jvoss.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <pthread.h>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

BSS1_lock_t zero_lock;

TEST(Lock, ZeroFilledStaticIsUsableAndCreatedOnceUnderRace)
{
    std::atomic<int> go{0};
    std::vector<std::thread> ts;
    int counter = 0;
    for (int i = 0; i < 8; i++)
        ts.emplace_back([&] {
            while (!go.load()) {
            }
            for (int k = 0; k < 20000; k++) {
                BSS1_GetLock(&zero_lock);
                counter++;
                BSS1_ReleaseLock(&zero_lock);
            }
        });
    go = 1;
    for (auto &t : ts)
        t.join();
    EXPECT_EQ(counter, 160000);   // contended: the futex path is exercised
    EXPECT_EQ(zero_lock.created, 1u);
    EXPECT_NE(zero_lock.lock, nullptr);
}

TEST(Lock, OwnerTakesItTwiceAndMustReleaseTwice)
{
    BSS1_lock_t l{};
    auto held = [&] { return __atomic_load_n(&static_cast<jvoss::rlock *>(l.lock)->state, __ATOMIC_ACQUIRE) != 0; };
    BSS1_GetLock(&l);
    BSS1_GetLock(&l);
    std::atomic<bool> other_has_it{false};
    std::thread t([&] {
        BSS1_GetLock(&l);
        other_has_it = true;
        BSS1_ReleaseLock(&l);
    });
    BSS1_ReleaseLock(&l);
    EXPECT_TRUE(held());
    EXPECT_FALSE(other_has_it.load());
    BSS1_ReleaseLock(&l);   // now the other thread gets it
    t.join();
    EXPECT_TRUE(other_has_it.load());
    EXPECT_FALSE(held());
    BSS1_ReleaseLock(&l);   // a release by a thread that does not hold it changes nothing
    EXPECT_FALSE(held());
    BSS1_DestroyLock(&l);
    EXPECT_EQ(l.lock, nullptr);
    EXPECT_EQ(l.created, 0u);
    BSS1_GetLock(&l);   // usable again after destruction
    BSS1_ReleaseLock(&l);
    BSS1_DestroyLock(&l);
}

// --- once-blocks ---------------------------------------------------------------

std::atomic<int> runs{0};
std::atomic<bool> finished{false};
std::atomic<int> epilogs_run{0};

void slow_ctor(void *)
{
    runs++;
    BSS1_InitializeEpilog([](void *) { epilogs_run++; }, nullptr);
    EXPECT_EQ(epilogs_run.load(), 0);   // deferred while the constructor runs
    timespec ts{0, 50 * 1000 * 1000};
    nanosleep(&ts, nullptr);
    finished = true;
}

TEST(Once, ConcurrentFirstUseRunsTheConstructorOnceAndEveryoneWaitsForIt)
{
    static BSS1_once_t once;
    std::atomic<int> go{0};
    std::atomic<int> early{0};
    std::vector<std::thread> ts;
    for (int i = 0; i < 8; i++)
        ts.emplace_back([&] {
            while (!go.load()) {
            }
            int x = 0;
            void *r = BSS1_INITIALIZE_ONCE(&once, slow_ctor, &x);
            EXPECT_EQ(r, &x);
            if (!finished.load())
                early++;
            EXPECT_LT(__atomic_load_n(&once, __ATOMIC_ACQUIRE), 0);
        });
    go = 1;
    for (auto &t : ts)
        t.join();
    EXPECT_EQ(runs.load(), 1);
    EXPECT_EQ(early.load(), 0);
    EXPECT_EQ(epilogs_run.load(), 1);
}

BSS1_once_t chain[70];
void chain_ctor(void *p)
{
    auto i = reinterpret_cast<uintptr_t>(p);
    if (i + 1 < 70)
        BSS1_INITIALIZE_ONCE(&chain[i + 1], chain_ctor, reinterpret_cast<void *>(i + 1));
}

TEST(OnceDeathTest, MoreThanSixtyThreeConstructorsInProgressExhaustThePool)
{
    EXPECT_DEATH(
        {
            dup2(2, 1);
            BSS1_INITIALIZE_ONCE(&chain[0], chain_ctor, nullptr);
        },
        "test_bss1_lock.cpp\\([0-9]+\\)-[0-9A-F]{8}: lock pool exhausted");
}

BSS1_once_t self_once;
void self_ctor(void *) { BSS1_INITIALIZE_ONCE(&self_once, self_ctor, nullptr); }

TEST(OnceDeathTest, ConstructorReenteringItsOwnOnceBlockAborts)
{
    // The message goes to standard output; the death test reads standard error.
    EXPECT_DEATH(
        {
            dup2(2, 1);
            BSS1_INITIALIZE_ONCE(&self_once, self_ctor, nullptr);
        },
        "test_bss1_lock.cpp\\([0-9]+\\)-[0-9A-F]{8}-.*test_bss1_lock.cpp\\([0-9]+\\): constructor recursion");
}

std::vector<std::string> order;
BSS1_once_t outer_once, inner_once;

void inner_ctor(void *)
{
    BSS1_InitializeEpilog([](void *) { order.push_back("epilog-inner"); }, nullptr);
    order.push_back("inner");
}

void outer_ctor(void *)
{
    order.push_back("outer-begin");
    BSS1_INITIALIZE_ONCE(&inner_once, inner_ctor, nullptr);
    BSS1_InitializeEpilog([](void *) { order.push_back("epilog-outer"); }, nullptr);
    order.push_back("outer-end");
}

TEST(Once, NestedConstructorsCompleteAndEpilogsRunAfterwardsNewestFirst)
{
    BSS1_INITIALIZE_ONCE(&outer_once, outer_ctor, nullptr);
    std::vector<std::string> want = {"outer-begin", "inner", "outer-end", "epilog-outer", "epilog-inner"};
    EXPECT_EQ(order, want);
    EXPECT_LT(inner_once, 0);
    EXPECT_LT(outer_once, 0);
    // Outside any construction an epilog runs before the call returns.
    bool ran = false;
    BSS1_InitializeEpilog([](void *p) { *static_cast<bool *>(p) = true; }, &ran);
    EXPECT_TRUE(ran);
}

TEST(Once, PoolEntriesAreReusedAcrossManyOnceBlocks)
{
    // Far more once-blocks than pool entries: entries go back to the pool.
    static BSS1_once_t many[500];
    int count = 0;
    for (auto &o : many)
        BSS1_INITIALIZE_ONCE(&o, [](void *p) { ++*static_cast<int *>(p); }, &count);
    EXPECT_EQ(count, 500);
}

struct failure {};
BSS1_once_t raising_once;
int raising_runs;
void raising_ctor(void *)
{
    if (++raising_runs == 1)
        throw failure{};
}

TEST(Once, ConstructorThatRaisesLeavesTheBlockToBeTriedAgain)
{
    EXPECT_THROW(BSS1_INITIALIZE_ONCE(&raising_once, raising_ctor, nullptr), failure);
    EXPECT_EQ(raising_once, 0);
    BSS1_INITIALIZE_ONCE(&raising_once, raising_ctor, nullptr);
    EXPECT_EQ(raising_runs, 2);
    EXPECT_LT(raising_once, 0);
}

// --- storage ---------------------------------------------------------------------

TEST(ProcessStg, AlignedFromTheFrontTextFromTheBack)
{
    auto *a = static_cast<char *>(BSS1_ProcessStg(13, 0));
    auto *b = static_cast<char *>(BSS1_ProcessStg(8, 0));
    ASSERT_TRUE(a && b);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(a) % 8, 0u);
    EXPECT_EQ(b - a, 16);   // 13 bytes take 16
    auto *t1 = static_cast<char *>(BSS1_ProcessStg(13, 1));
    auto *t2 = static_cast<char *>(BSS1_ProcessStg(5, 1));
    EXPECT_EQ(t1 - t2, 5);  // text is taken from the top, unrounded
    for (int i = 0; i < 13; i++)
        EXPECT_EQ(a[i], 0);
    EXPECT_EQ(BSS1_ProcessStg(0, 0), nullptr);
}

TEST(ProcessStg, LargeRequestsAreSeparateAndPagesFillUp)
{
    auto *big = static_cast<unsigned char *>(BSS1_ProcessStg(8193, 0));
    ASSERT_NE(big, nullptr);
    for (int i = 0; i < 8193; i += 512)
        EXPECT_EQ(big[i], 0);
    // 8192 bytes come from a page: two of them do not fit into one 16 KB page
    // together with a header, so a second page appears.
    auto *p1 = static_cast<char *>(BSS1_ProcessStg(8192, 0));
    auto *p2 = static_cast<char *>(BSS1_ProcessStg(8192, 0));
    ASSERT_TRUE(p1 && p2);
    EXPECT_NE(p1, p2);
    EXPECT_GE(std::abs(p1 - p2), 8192);
    // A size whose header would wrap is refused, not served from a tiny block.
    EXPECT_EQ(BSS1_ProcessStg(SIZE_MAX, 0), nullptr);
    EXPECT_EQ(BSS1_ProcessStg(SIZE_MAX - 8, 0), nullptr);
}

TEST(Memory, GetMemFreeMemQueryMemStatuses)
{
    void *p = nullptr;
    uint32_t reason = 0;
    EXPECT_EQ(BSS1_GetMem(100, &p, &reason), 0u);
    EXPECT_EQ(reason, (uint32_t)RSN1_NoReason);
    ASSERT_NE(p, nullptr);
    memset(p, 1, 100);
    EXPECT_EQ(BSS1_FreeMem(100, p, &reason), 0u);
    EXPECT_EQ(reason, (uint32_t)RSN1_NoReason);
    size_t avail = 0;
    EXPECT_EQ(BSS1_QueryMem(&avail, &reason), 0u);
    EXPECT_EQ(avail, ~(size_t)0);
}

// --- clock --------------------------------------------------------------------------

TEST(Clock, FollowsTheWallClockAtStartAndNeverGoesBack)
{
    uint32_t t[2] = {};
    uint32_t s = BSS1_GetTime(t);
    EXPECT_EQ(s, t[0]);
    EXPECT_LE((long)labs((long)s - (long)time(nullptr)), 1);
    EXPECT_LT(t[1], 1000000000u);
    EXPECT_EQ(t[1] % 1000000u, 0u);   // millisecond resolution
    uint64_t prev = (uint64_t)t[0] * 1000000000u + t[1];
    for (int i = 0; i < 50; i++) {
        BSS1_MilliSleep(2);
        BSS1_GetTime(t);
        uint64_t now = (uint64_t)t[0] * 1000000000u + t[1];
        EXPECT_GE(now, prev);
        prev = now;
    }
    EXPECT_NE(BSS1_ThreadID(), 0u);
    uint32_t other = 0;
    std::thread([&] { other = BSS1_ThreadID(); }).join();
    EXPECT_NE(other, BSS1_ThreadID());
}

} // namespace
