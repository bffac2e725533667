// Transport buffers and buffer pools. A buffer is a header followed by its
// data; a pool recycles its buffers through a free list and keeps a reserve
// (an array growing downwards from the end of the pool's allocation) that a
// listen loop receives into without taking the pool lock per datagram.
// Requests larger than the pool's data size get oversize buffers, freed at
// their last use.
//
// Buffer states, by marker: 0 free --GetBuffer--> 1..n in use (UseBuffer +1,
// FreeBuffer -1; 0 returns it to the free list); free --ReserveBuffers--> -k
// reserved in slot k --UseBuffer--> 1 in use.
//
// Design notes
// - Every change of a pool's lists, reserve, markers and counters is made
//   under the pool lock; buffer contents belong to their users.
// - Pool buffers are freed only by JEN1_DeletePool.
#include "jen0.h"
#include <stdlib.h>
#include <string.h>

RAS1_UNIT("JEN1", "1.1");

struct JEN1_pool {
    BSS1_lock_t lock;
    JEN1_buffer_t *all;
    JEN1_buffer_t *free;
    JEN1_buffer_t **reserve_end;        // slot k is reserve_end[-k]
    uint32_t target;
    uint32_t capacity;
    uint32_t reserved;
    uint32_t data_size;
    size_t alloc_size;
    uint32_t count;                     // pool buffers allocated
    uint32_t oversize;                  // oversize buffers in existence
};

namespace {

void hand_out(JEN1_buffer_t *b, JEN1_pool_t *pool, uint32_t capacity, int16_t marker)
{
    b->pool = pool;
    b->marker = marker;
    b->chain = nullptr;
    b->data = reinterpret_cast<uint8_t *>(b + 1);
    b->capacity = capacity;
    b->length = 0;
}

// A buffer from the free list or a new one; called under the pool lock.
JEN1_buffer_t *take_buffer(JEN1_pool_t *pool, bool *grew)
{
    *grew = false;
    if (JEN1_buffer_t *b = pool->free) {
        pool->free = b->next_free;
        b->next_free = nullptr;
        return b;
    }
    JEN1_buffer_t *b = static_cast<JEN1_buffer_t *>(malloc(pool->alloc_size));
    if (!b)
        return nullptr;
    memset(b, 0, sizeof *b);
    b->next_all = pool->all;
    pool->all = b;
    ++pool->count;
    *grew = true;
    return b;
}

} // namespace

JVO_API uint32_t JEN1_NewPool(JEN1_pool_t **out, uint32_t size, uint32_t target, uint32_t capacity)
{
    RAS1_ENTRY();
    *out = nullptr;
    if (capacity != 0 && capacity < target)
        RAS1_RETURN(JEN0_CODE(JEN1_STC_ARGUMENTINCONSISTENCY));
    size_t bytes = sizeof(JEN1_pool_t) + (size_t)capacity * sizeof(JEN1_buffer_t *);
    JEN1_pool_t *pool = static_cast<JEN1_pool_t *>(calloc(1, bytes));
    if (!pool)
        RAS1_RETURN(JEN0_CODE(JEN1_STC_NOMEMORY));
    BSS1_InitializeLock(&pool->lock);
    pool->data_size = JEN0_Round8(size);
    pool->alloc_size = sizeof(JEN1_buffer_t) + pool->data_size;
    if (capacity) {
        pool->capacity = capacity;
        pool->target = target;
        pool->reserve_end = reinterpret_cast<JEN1_buffer_t **>(reinterpret_cast<uint8_t *>(pool) + bytes);
    }
    *out = pool;
    RAS1_RETURN(0u);
}

JVO_API uint32_t JEN1_DeletePool(JEN1_pool_t *pool)
{
    RAS1_ENTRY();
    if (!pool)
        RAS1_RETURN(0u);
    for (JEN1_buffer_t *b = pool->all; b;) {
        JEN1_buffer_t *next = b->next_all;
        free(b);
        b = next;
    }
    BSS1_DestroyLock(&pool->lock);
    free(pool);
    RAS1_RETURN(0u);
}

JVO_API uint32_t JEN1_GetBuffer(JEN1_buffer_t **out, JEN1_pool_t *pool, uint32_t size)
{
    RAS1_ENTRY();
    *out = nullptr;
    JEN1_buffer_t *b;
    uint32_t capacity, count, oversize;
    if (size > pool->data_size) {
        b = static_cast<JEN1_buffer_t *>(malloc(sizeof(JEN1_buffer_t) + size));
        if (!b)
            RAS1_RETURN(JEN0_CODE(JEN1_STC_NOMEMORY));
        memset(b, 0, sizeof *b);
        b->flags = JEN1_BUF_OVERSIZE;
        capacity = size;
        bss1::guard g(pool->lock);
        oversize = ++pool->oversize;
        count = pool->count;
    } else {
        bss1::guard g(pool->lock);
        bool grew;
        b = take_buffer(pool, &grew);
        if (!b)
            RAS1_RETURN(JEN0_CODE(JEN1_STC_NOMEMORY));
        // The figures are read under the pool's lock: other threads change them.
        count = pool->count;
        oversize = pool->oversize;
        if (grew && count % 8 == 0)
            RAS1_PRINTF(RAS1_STATE, "JEN1 buffer pool expansion: %lu, %u, %u, %p\n", (unsigned long)pool->data_size,
                        count, oversize, (void *)pool);
        capacity = pool->data_size;
    }
    hand_out(b, pool, capacity, 1);
    RAS1_PRINTF(RAS1_DETAIL, "JEN1_GetBuffer(%lu,%u,%u,%p,%p)\n", (unsigned long)pool->data_size, count, oversize,
                (void *)pool, (void *)b);
    *out = b;
    RAS1_RETURN(0u);
}

JVO_API uint32_t JEN1_UseBuffer(JEN1_buffer_t *b)
{
    JEN1_pool_t *pool = b->pool;
    bss1::guard g(pool->lock);
    if (b->marker < 0) {
        uint32_t k = (uint32_t)-b->marker;
        if (k != pool->reserved) {
            JEN1_buffer_t *moved = pool->reserve_end[-(ptrdiff_t)pool->reserved];
            pool->reserve_end[-(ptrdiff_t)k] = moved;
            moved->marker = (int16_t)-(int32_t)k;
        }
        pool->reserve_end[-(ptrdiff_t)pool->reserved] = nullptr;
        --pool->reserved;
        b->marker = 1;
    } else {
        ++b->marker;
    }
    return 0;
}

JVO_API uint32_t JEN1_FreeBuffer(JEN1_buffer_t *b)
{
    RAS1_ENTRY();
    JEN1_pool_t *pool = b->pool;
    uint32_t status = 0;
    bool release = false;
    {
        bss1::guard g(pool->lock);
        if (b->marker > 0) {
            if (--b->marker == 0) {
                if (b->flags & JEN1_BUF_OVERSIZE) {
                    --pool->oversize;
                    release = true;
                } else {
                    b->next_free = pool->free;
                    pool->free = b;
                }
            }
        } else if (b->marker < 0) {
            status = JEN1_STC_RESERVEDBUFFER;
        } else {
            status = JEN1_STC_INVALIDBUFFER;
        }
        RAS1_PRINTF(RAS1_DETAIL, "JEN1_FreeBuffer(%lu,%u,%u,%p,%p)\n", (unsigned long)pool->data_size, pool->count,
                    pool->oversize, (void *)pool, (void *)b);
    }
    if (release)
        free(b);
    RAS1_RETURN(status ? JEN0_CODE(status) : 0u);
}

JVO_API uint32_t JEN1_ReserveBuffers(JEN1_buffer_t ***first, uint32_t *count, JEN1_pool_t *pool)
{
    RAS1_ENTRY();
    *first = nullptr;
    *count = 0;
    if (pool->capacity == 0)
        RAS1_RETURN(JEN0_CODE(JEN1_STC_FUNCTIONUNAVAILABLE));
    bss1::guard g(pool->lock);
    if (!(pool->free == nullptr && pool->reserved > pool->target)) {
        while (pool->reserved < pool->capacity) {
            bool grew;
            JEN1_buffer_t *b = take_buffer(pool, &grew);
            if (!b)
                break;
            ++pool->reserved;
            hand_out(b, pool, pool->data_size, (int16_t)-(int32_t)pool->reserved);
            pool->reserve_end[-(ptrdiff_t)pool->reserved] = b;
            if (pool->reserved > pool->target)
                break;
        }
    }
    if (pool->reserved == 0)
        RAS1_RETURN(JEN0_CODE(JEN1_STC_NOMEMORY));
    *count = pool->reserved;
    *first = pool->reserve_end - pool->reserved;
    RAS1_RETURN(0u);
}
