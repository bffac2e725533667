// Storage areas: cells from many threads at once, owners and heaps freed
// with their space, the figures of the storage display, refused frees.
#include <gtest/gtest.h>

#include <cstring>
#include <set>
#include <thread>
#include <vector>

#include "gmm1.h"

namespace {

GMM1_handle_t storage()
{
    GMM1_handle_t s{};
    uint32_t reason = 9;
    EXPECT_EQ(GMM1_GetStorageHandle(&s, &reason), GMM1_OK);
    EXPECT_EQ(reason, 0u);
    return s;
}

TEST(Jwy01p1Storage, ThreadsAllocateFromOneAreaAndDestroyFreesAll)
{
    GMM1_handle_t area{};
    ASSERT_EQ(GMM1_CreateArea(storage(), "VIEW", 0, 400, 400, &area), GMM1_OK);
    constexpr int threads = 8, each = 2000;
    std::vector<std::vector<char *>> got(threads);
    std::vector<std::thread> ts;
    for (int t = 0; t < threads; t++)
        ts.emplace_back([&, t] {
            for (int i = 0; i < each; i++) {
                void *p = nullptr;
                ASSERT_EQ(GMM1_AllocateStorage(area, 400, &p), GMM1_OK);
                auto *c = static_cast<char *>(p);
                ASSERT_EQ(c[0], 0);
                ASSERT_EQ(c[399], 0);   // zero-filled, also when the cell was used before
                memset(c, t + 1, 400);
                got[size_t(t)].push_back(c);
                if (i % 3 == 0) {   // free some as we go, so cells are reused across threads
                    ASSERT_EQ(GMM1_FreeStorage(area, got[size_t(t)].back()), GMM1_OK);
                    got[size_t(t)].pop_back();
                }
            }
        });
    for (auto &t : ts)
        t.join();
    std::set<char *> distinct;
    size_t live = 0;
    for (int t = 0; t < threads; t++)
        for (char *c : got[size_t(t)]) {
            distinct.insert(c);
            live++;
            EXPECT_EQ(c[200], char(t + 1)) << "a cell was handed out twice";
        }
    EXPECT_EQ(distinct.size(), live);
    uint32_t allocated = 0, free_bytes = 0;
    ASSERT_EQ(GMM1_QueryAllocated(area, &allocated), GMM1_OK);
    EXPECT_EQ(allocated, live * 400);
    ASSERT_EQ(GMM1_QueryFree(area, &free_bytes), GMM1_OK);
    EXPECT_GE(free_bytes, 0u);

    // A request above the cell size gets a block of its own, freed with the area.
    void *big = nullptr;
    ASSERT_EQ(GMM1_AllocateStorage(area, 10000, &big), GMM1_OK);
    ASSERT_EQ(GMM1_QueryAllocated(area, &allocated), GMM1_OK);
    EXPECT_EQ(allocated, live * 400 + 10000);
    // Everything goes at once (the leak checker would name what stayed).
    ASSERT_EQ(GMM1_DestroySpace(area), GMM1_OK);
    void *p = nullptr;
    EXPECT_EQ(GMM1_AllocateStorage(area, 10, &p), GMM1_BadHandle);
    EXPECT_EQ(GMM1_DestroySpace(area), GMM1_BadHandle);
}

TEST(Jwy01p1Storage, OwnersHeapsFiguresAndRefusedFrees)
{
    GMM1_handle_t area{}, other{}, owner{}, heap{};
    ASSERT_EQ(GMM1_CreateArea(storage(), "SAMPLE", 0, 64, 64, &area), GMM1_OK);
    ASSERT_EQ(GMM1_CreateArea(storage(), "OTHER", 0, 64, 64, &other), GMM1_OK);
    ASSERT_EQ(GMM1_CreateOwner(area, "SAMPSTOR", 0, &owner), GMM1_OK);
    ASSERT_EQ(GMM1_CreateHeap(storage(), "VPMHEAP", 0, 32768, &heap), GMM1_OK);
    GMM1_handle_t refused{};
    EXPECT_EQ(GMM1_CreateArea(storage(), "NINECHARS", 0, 64, 64, &refused), GMM1_BadName);

    void *cells[3], *o1, *o2, *h1;
    for (auto &c : cells)
        ASSERT_EQ(GMM1_AllocateStorage(area, 50, &c), GMM1_OK);
    ASSERT_EQ(GMM1_AllocateStorage(owner, 5000, &o1), GMM1_OK);
    ASSERT_EQ(GMM1_AllocateStorage(owner, 7, &o2), GMM1_OK);
    ASSERT_EQ(GMM1_AllocateStorage(heap, 300, &h1), GMM1_OK);

    // The figures of DISPLAY GMM: bytes in use (whole cells), the name.
    struct {
        GMM1_handle_t h;
        uint32_t allocated;
        const char *name;
    } cases[] = {{area, 3 * 64, "SAMPLE"}, {owner, 5007, "SAMPSTOR"}, {heap, 300, "VPMHEAP"}};
    for (auto &c : cases) {
        uint32_t n = 0, len = 0;
        char name[9] = {};
        ASSERT_EQ(GMM1_QueryAllocated(c.h, &n), GMM1_OK);
        EXPECT_EQ(n, c.allocated) << c.name;
        ASSERT_EQ(GMM1_QuerySpaceName(c.h, name, 9, &len), GMM1_OK);
        EXPECT_EQ(std::string(name, len), c.name);
    }
    uint32_t free_bytes = 0, largest = 0;
    ASSERT_EQ(GMM1_QueryFree(area, &free_bytes), GMM1_OK);
    ASSERT_EQ(GMM1_QueryLargest(area, &largest), GMM1_OK);
    EXPECT_GT(free_bytes, 0u);
    EXPECT_EQ(largest, 64u);

    // Frees into the wrong space, twice, or of a foreign address are refused.
    EXPECT_EQ(GMM1_FreeStorage(other, cells[0]), GMM1_NotInArea);
    EXPECT_EQ(GMM1_FreeStorage(area, o1), GMM1_NotInArea);
    ASSERT_EQ(GMM1_FreeStorage(area, cells[0]), GMM1_OK);
    EXPECT_EQ(GMM1_FreeStorage(area, cells[0]), GMM1_NotInArea);
    alignas(16) static char foreign[64];
    EXPECT_EQ(GMM1_FreeStorage(area, foreign + 32), GMM1_NotInArea);
    ASSERT_EQ(GMM1_FreeStorage(owner, o2), GMM1_OK);

    // Destroying the area takes its owner with it.
    ASSERT_EQ(GMM1_DestroySpace(area), GMM1_OK);
    void *p;
    EXPECT_EQ(GMM1_AllocateStorage(owner, 10, &p), GMM1_BadHandle);
    ASSERT_EQ(GMM1_DestroySpace(heap), GMM1_OK);
    ASSERT_EQ(GMM1_DestroySpace(other), GMM1_OK);
    // A new area may reuse the record; the old handle stays stale.
    GMM1_handle_t again{};
    ASSERT_EQ(GMM1_CreateArea(storage(), "AGAIN", 0, 16, 16, &again), GMM1_OK);
    EXPECT_EQ(GMM1_AllocateStorage(area, 10, &p), GMM1_BadHandle);
    ASSERT_EQ(GMM1_DestroySpace(again), GMM1_OK);
}

} // namespace
