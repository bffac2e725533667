// Buffer pools: sizes and oversize buffers, the reserve that a listen loop
// receives into, and the use-count markers that guard against freeing a
// reserved or already free buffer.
#include "jen1.h"

#include <gtest/gtest.h>

#include <set>
#include <vector>

namespace {

struct pool_guard {
    JEN1_pool_t *pool = nullptr;
    ~pool_guard()
    {
        if (pool)
            JEN1_DeletePool(pool);
    }
};

std::vector<JEN1_buffer_t *> reserve(JEN1_pool_t *pool, uint32_t *status = nullptr)
{
    JEN1_buffer_t **first = nullptr;
    uint32_t count = 0;
    uint32_t st = JEN1_ReserveBuffers(&first, &count, pool);
    if (status)
        *status = st;
    return first ? std::vector<JEN1_buffer_t *>(first, first + count) : std::vector<JEN1_buffer_t *>();
}

TEST(BufferPool, SizesRoundUpAndLargeRequestsGetOversizeBuffers)
{
    pool_guard g;
    ASSERT_EQ(0u, JEN1_NewPool(&g.pool, 1, 0, 0));
    JEN1_buffer_t *small = nullptr, *big = nullptr;
    ASSERT_EQ(0u, JEN1_GetBuffer(&small, g.pool, 5));
    EXPECT_EQ(8u, small->capacity);
    EXPECT_EQ(1, small->marker);
    EXPECT_EQ(0u, small->length);
    EXPECT_EQ(reinterpret_cast<uint8_t *>(small + 1), small->data);
    ASSERT_EQ(0u, JEN1_GetBuffer(&big, g.pool, 9));
    EXPECT_EQ(9u, big->capacity);
    EXPECT_EQ(JEN1_BUF_OVERSIZE, big->flags & JEN1_BUF_OVERSIZE);
    big->data[8] = 1;   // the whole capacity is usable
    EXPECT_EQ(0u, JEN1_FreeBuffer(big));
    EXPECT_EQ(0u, JEN1_FreeBuffer(small));
    // The freed pool buffer is the next one handed out.
    JEN1_buffer_t *again = nullptr;
    ASSERT_EQ(0u, JEN1_GetBuffer(&again, g.pool, 8));
    EXPECT_EQ(small, again);
    EXPECT_EQ(0u, JEN1_FreeBuffer(again));
}

TEST(BufferPool, ReserveTargetMayNotExceedCapacity)
{
    JEN1_pool_t *pool = nullptr;
    EXPECT_EQ(JEN1_STC_ARGUMENTINCONSISTENCY, JEN1_NewPool(&pool, 64, 5, 4));
    EXPECT_EQ(nullptr, pool);
    ASSERT_EQ(0u, JEN1_NewPool(&pool, 64, 5, 0));
    uint32_t st = 0;
    EXPECT_TRUE(reserve(pool, &st).empty());
    EXPECT_EQ(JEN1_STC_FUNCTIONUNAVAILABLE, st);
    JEN1_DeletePool(pool);
}

TEST(BufferPool, ReserveTopsUpToOneMoreThanTheTarget)
{
    pool_guard g;
    ASSERT_EQ(0u, JEN1_NewPool(&g.pool, 64, 3, 16));
    std::vector<JEN1_buffer_t *> r = reserve(g.pool);
    ASSERT_EQ(4u, r.size());
    // Entries run from the newest reserved buffer (slot 4) to the oldest.
    for (size_t i = 0; i < r.size(); ++i)
        EXPECT_EQ(-(int)(4 - i), r[i]->marker);
    // Nothing free and already above the target: nothing is added.
    EXPECT_EQ(r, reserve(g.pool));

    JEN1_buffer_t *taken = r[1];
    EXPECT_EQ(0u, JEN1_UseBuffer(taken));
    EXPECT_EQ(1, taken->marker);
    EXPECT_EQ(0u, JEN1_FreeBuffer(taken));
    std::vector<JEN1_buffer_t *> next = reserve(g.pool);
    ASSERT_EQ(4u, next.size());
    EXPECT_EQ(taken, next[0]);   // the freed buffer is reserved again, newest
}

TEST(BufferPool, UsingTheOldestReservedBufferMovesTheNewestIntoItsSlot)
{
    pool_guard g;
    ASSERT_EQ(0u, JEN1_NewPool(&g.pool, 64, 3, 16));
    std::vector<JEN1_buffer_t *> r = reserve(g.pool);
    ASSERT_EQ(4u, r.size());
    JEN1_buffer_t *newest = r[0], *oldest = r[3];
    ASSERT_EQ(0u, JEN1_UseBuffer(oldest));
    EXPECT_EQ(-1, newest->marker);
    JEN1_buffer_t **first = nullptr;
    uint32_t count = 0;
    ASSERT_EQ(0u, JEN1_ReserveBuffers(&first, &count, g.pool));
    // Three kept (no free buffer, and three is not above the target) plus one new.
    ASSERT_EQ(4u, count);
    std::set<JEN1_buffer_t *> seen(first, first + count);
    EXPECT_EQ(4u, seen.size());
    EXPECT_EQ(0u, seen.count(oldest));
    EXPECT_EQ(newest, first[count - 1]);   // now in slot 1
    for (uint32_t i = 0; i < count; ++i)
        EXPECT_EQ(-(int)(count - i), first[i]->marker);
    EXPECT_EQ(0u, JEN1_FreeBuffer(oldest));
}

TEST(BufferPool, FreeRefusesReservedAndFreeBuffers)
{
    pool_guard g;
    ASSERT_EQ(0u, JEN1_NewPool(&g.pool, 64, 0, 2));
    std::vector<JEN1_buffer_t *> r = reserve(g.pool);
    ASSERT_EQ(1u, r.size());
    EXPECT_EQ(JEN1_STC_RESERVEDBUFFER, JEN1_FreeBuffer(r[0]));
    EXPECT_EQ(-1, r[0]->marker);

    JEN1_buffer_t *b = nullptr;
    ASSERT_EQ(0u, JEN1_GetBuffer(&b, g.pool, 10));
    EXPECT_EQ(0u, JEN1_UseBuffer(b));
    EXPECT_EQ(2, b->marker);
    EXPECT_EQ(0u, JEN1_FreeBuffer(b));
    EXPECT_EQ(0u, JEN1_FreeBuffer(b));
    EXPECT_EQ(JEN1_STC_INVALIDBUFFER, JEN1_FreeBuffer(b));
    EXPECT_EQ(0, b->marker);
}

TEST(BufferPool, SteadyTrafficReusesBuffers)
{
    pool_guard g;
    ASSERT_EQ(0u, JEN1_NewPool(&g.pool, 256, 0, 0));
    std::set<JEN1_buffer_t *> distinct;
    for (int round = 0; round < 100; ++round) {
        JEN1_buffer_t *a, *b;
        ASSERT_EQ(0u, JEN1_GetBuffer(&a, g.pool, 200));
        ASSERT_EQ(0u, JEN1_GetBuffer(&b, g.pool, 200));
        distinct.insert(a);
        distinct.insert(b);
        JEN1_FreeBuffer(b);
        JEN1_FreeBuffer(a);
    }
    EXPECT_EQ(2u, distinct.size());
}

} // namespace
