// Storage areas. An area hands out fixed cells carved from chunks, with a
// free list under the area's mutex and a small per-thread cache in front of
// it, so that threads allocating from one area rarely meet. Requests above
// the cell size, heaps and owners get blocks of their own, linked into the
// space that gave them; destroying a space frees its chunks, its blocks and
// its owners at once.
//
// Every piece carries a header naming the space that gave it and whether it
// is in use, so that a free into the wrong space or a second free is refused
// instead of corrupting a list. Space records are never returned to the
// system, only reused with a new check word, so a stale handle is detected
// by its check word without touching freed memory.
#include "gmm1.h"

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>
#include <string>
#include <vector>

#include "ras1.h"

RAS1_UNIT("GMM1", "1.1");

namespace gmm1 {

namespace {

enum class kind : uint32_t { storage, area, heap, owner };

constexpr uint32_t in_use = 0x47414C31;   // "GAL1"
constexpr uint32_t is_free = 0x47465231;  // "GFR1"

struct space;
struct cache_line;

// In front of every cell (16 bytes: cells stay 16-byte aligned).
struct cell_header {
    space *owner;
    uint32_t state;
    uint32_t check;
};
static_assert(sizeof(cell_header) == 16);

// In front of every block of its own.
struct block_header {
    block_header *prev, *next;
    size_t size;
    space *owner;
    uint32_t state;
    uint32_t check;
    uint64_t pad;
};
static_assert(sizeof(block_header) % 16 == 0);

struct space {
    std::atomic<uint32_t> check{0};
    kind k = kind::area;
    char name[9] = {};
    space *parent = nullptr;           // an owner's area or heap
    std::mutex mu;
    // cells (areas)
    size_t cell = 0;                   // cell size
    size_t stride = 0;                 // header + cell, rounded
    std::vector<char *> chunks;
    char *carve = nullptr, *carve_end = nullptr;
    std::vector<char *> free_cells;
    size_t capacity = 0;               // cells carved so far, in bytes of cell
    // blocks (heaps, owners, oversize requests)
    block_header blocks{};             // list head
    std::vector<space *> owners;
    // figures
    std::atomic<int64_t> given{0};     // bytes of blocks in use
    int64_t base = 0;                  // cells in use, less those counted by registered threads (under mu)
    std::vector<cache_line *> lines;   // threads with cells or counts of this area (under mu)
    uint32_t option = 0, size_word = 0;
    space *next_free = nullptr;        // the record pool
};

std::mutex g_pool_mu;
space *g_pool = nullptr;
std::atomic<uint32_t> g_checks{0x1000};
space g_storage;

uint32_t new_check()
{
    uint32_t c;
    do
        c = g_checks.fetch_add(1, std::memory_order_relaxed);
    while (c == 0);
    return c;
}

space *take_record()
{
    std::lock_guard<std::mutex> lk(g_pool_mu);
    if (space *s = g_pool) {
        g_pool = s->next_free;
        s->next_free = nullptr;
        return s;
    }
    return new (std::nothrow) space();
}

void give_record(space *s)
{
    std::lock_guard<std::mutex> lk(g_pool_mu);
    s->next_free = g_pool;
    g_pool = s;
}

space *valid(GMM1_handle_t h, bool storage_ok = false)
{
    auto *s = static_cast<space *>(h.object);
    if (!s || h.check == 0 || s->check.load(std::memory_order_acquire) != h.check)
        return nullptr;
    if (s->k == kind::storage && !storage_ok)
        return nullptr;
    return s;
}

void set_name(space *s, const char *name)
{
    memset(s->name, 0, sizeof s->name);
    if (name)
        memcpy(s->name, name, strnlen(name, 8));
}

// --- the per-thread cell cache --------------------------------------------------
//
// Each thread keeps a few cells of the areas it uses, and its own count of
// cells it gave out less those it took back; an area sums the counts of the
// threads registered with it for its figures, so no counter is shared
// between allocating threads.

constexpr int cache_ways = 4;
constexpr size_t cache_depth = 32;

struct cache_line {
    space *s = nullptr;
    uint32_t check = 0;
    size_t n = 0;
    std::atomic<int64_t> delta{0};     // written by its thread only
    char *cells[cache_depth];
};

// Gives a line's cells and count back to its area and empties it. The area
// must still be the line's (same check); under the area's mutex.
void fold_locked(cache_line &l)
{
    l.s->free_cells.insert(l.s->free_cells.end(), l.cells, l.cells + l.n);
    l.s->base += l.delta.load(std::memory_order_relaxed);
    std::erase(l.s->lines, &l);
}

void release_line(cache_line &l)
{
    if (l.s && l.s->check.load() == l.check) {
        std::lock_guard<std::mutex> lk(l.s->mu);
        if (l.s->check.load() == l.check)
            fold_locked(l);
    }
    l.s = nullptr;
    l.check = 0;
    l.n = 0;
    l.delta.store(0, std::memory_order_relaxed);
}

struct thread_cache {
    cache_line line[cache_ways];
    // Cells and counts of an ending thread go back to their areas.
    ~thread_cache()
    {
        for (cache_line &l : line)
            release_line(l);
    }
};

thread_local thread_cache t_cache;

cache_line *line_of(space *s, uint32_t check)
{
    for (cache_line &l : t_cache.line)
        if (l.s == s && l.check == check)
            return &l;
    // A miss: lines of areas that are gone (or reused) are dropped, and a
    // free line is taken, else the first one is given back.
    cache_line *empty = nullptr;
    for (cache_line &l : t_cache.line) {
        if (l.s && l.s->check.load(std::memory_order_relaxed) != l.check)
            release_line(l);
        if (!l.s && !empty)
            empty = &l;
    }
    if (!empty) {
        release_line(t_cache.line[0]);
        empty = &t_cache.line[0];
    }
    std::lock_guard<std::mutex> lk(s->mu);
    if (s->check.load() != check)
        return nullptr;
    empty->s = s;
    empty->check = check;
    empty->n = 0;
    empty->delta.store(0, std::memory_order_relaxed);
    s->lines.push_back(empty);
    return empty;
}

// --- blocks -----------------------------------------------------------------------------

void *block_alloc(space *s, size_t size)
{
    auto *b = static_cast<block_header *>(calloc(1, sizeof(block_header) + size));
    if (!b)
        return nullptr;
    b->size = size;
    b->owner = s;
    b->state = in_use;
    b->check = s->check.load();
    std::lock_guard<std::mutex> lk(s->mu);
    b->next = s->blocks.next;
    b->prev = &s->blocks;
    if (b->next)
        b->next->prev = b;
    s->blocks.next = b;
    s->given.fetch_add(int64_t(size), std::memory_order_relaxed);
    return b + 1;
}

void free_all(space *s)
{
    std::vector<space *> owners;
    {
        std::lock_guard<std::mutex> lk(s->mu);
        owners.swap(s->owners);
    }
    for (space *o : owners) {
        free_all(o);
        give_record(o);
    }
    std::lock_guard<std::mutex> lk(s->mu);
    s->check.store(0, std::memory_order_release);
    for (block_header *b = s->blocks.next; b;) {
        block_header *n = b->next;
        free(b);
        b = n;
    }
    s->blocks = block_header{};
    for (char *c : s->chunks)
        free(c);
    s->chunks.clear();
    s->free_cells.clear();
    s->free_cells.shrink_to_fit();
    s->carve = s->carve_end = nullptr;
    s->capacity = 0;
    s->given = 0;
    s->base = 0;
    s->lines.clear();
    s->parent = nullptr;
    s->owners.clear();
}

// Carves a new chunk. Under s->mu.
bool grow(space *s)
{
    size_t per = std::max<size_t>(16, (64 * 1024) / s->stride);
    char *c = static_cast<char *>(aligned_alloc(16, (per * s->stride + 15) / 16 * 16));
    if (!c)
        return false;
    s->chunks.push_back(c);
    s->carve = c;
    s->carve_end = c + per * s->stride;
    s->capacity += per * s->cell;
    return true;
}

char *cell_alloc(space *s, uint32_t check)
{
    cache_line *l = line_of(s, check);
    if (!l)
        return nullptr;
    if (l->n == 0) {
        // Refill half the cache from the area.
        std::lock_guard<std::mutex> lk(s->mu);
        if (s->check.load() != check)
            return nullptr;
        while (l->n < cache_depth / 2) {
            if (!s->free_cells.empty()) {
                l->cells[l->n++] = s->free_cells.back();
                s->free_cells.pop_back();
            } else {
                if (s->carve == s->carve_end && !grow(s))
                    break;
                l->cells[l->n++] = s->carve;
                s->carve += s->stride;
            }
        }
        if (l->n == 0)
            return nullptr;
    }
    l->delta.store(l->delta.load(std::memory_order_relaxed) + 1, std::memory_order_relaxed);
    return l->cells[--l->n];
}

bool cell_free(space *s, uint32_t check, char *c)
{
    cache_line *l = line_of(s, check);
    if (!l)
        return false;
    if (l->n == cache_depth) {
        std::lock_guard<std::mutex> lk(s->mu);
        s->free_cells.insert(s->free_cells.end(), l->cells + cache_depth / 2, l->cells + cache_depth);
        l->n = cache_depth / 2;
    }
    l->delta.store(l->delta.load(std::memory_order_relaxed) - 1, std::memory_order_relaxed);
    l->cells[l->n++] = c;
    return true;
}

} // namespace
} // namespace gmm1

using namespace gmm1;

JWY_API uint32_t GMM1_GetStorageHandle(GMM1_handle_t *storage, uint32_t *reason)
{
    if (reason)
        *reason = 0;
    if (!storage)
        return GMM1_BadHandle;
    static std::once_flag once;
    std::call_once(once, [] {
        g_storage.k = kind::storage;
        set_name(&g_storage, "PROCESS");
        g_storage.check = new_check();
    });
    *storage = GMM1_handle_t{g_storage.check.load(), &g_storage};
    return GMM1_OK;
}

JWY_API uint32_t GMM1_ForgetStorageHandle(GMM1_handle_t storage)
{
    return valid(storage, true) ? GMM1_OK : GMM1_BadHandle;
}

JWY_API uint32_t GMM1_CreateArea(GMM1_handle_t storage, const char *name, uint32_t option, uint32_t size_word,
                                 uint32_t cell_size, GMM1_handle_t *area)
{
    RAS1_ENTRY();
    if (area)
        *area = GMM1_handle_t{0, nullptr};
    if (!area || !valid(storage, true))
        RAS1_RETURN(GMM1_BadHandle);
    if (!name || !*name || strnlen(name, 9) > 8)
        RAS1_RETURN(GMM1_BadName);
    size_t cell = std::max(cell_size, size_word);
    if (cell == 0 || cell > (64u << 20))
        RAS1_RETURN(GMM1_BadSize);
    space *s = take_record();
    if (!s)
        RAS1_RETURN(GMM1_NoStorage);
    s->k = kind::area;
    set_name(s, name);
    s->cell = (cell + 15) / 16 * 16;
    s->stride = sizeof(cell_header) + s->cell;
    s->option = option;
    s->size_word = size_word;
    uint32_t c = new_check();
    s->check.store(c, std::memory_order_release);
    *area = GMM1_handle_t{c, s};
    RAS1_PRINTF(RAS1_STATE, "Area %.8s: cells of %zu bytes\n", s->name, s->cell);
    RAS1_RETURN(GMM1_OK);
}

static uint32_t make_block_space(space *parent, kind k, const char *name, uint32_t option, GMM1_handle_t *out)
{
    if (!name || !*name || strnlen(name, 9) > 8)
        return GMM1_BadName;
    space *s = take_record();
    if (!s)
        return GMM1_NoStorage;
    s->k = k;
    set_name(s, name);
    s->option = option;
    s->parent = parent;
    uint32_t c = new_check();
    if (parent) {
        std::lock_guard<std::mutex> lk(parent->mu);
        parent->owners.push_back(s);
    }
    s->check.store(c, std::memory_order_release);
    *out = GMM1_handle_t{c, s};
    return GMM1_OK;
}

JWY_API uint32_t GMM1_CreateHeap(GMM1_handle_t storage, const char *name, uint32_t option, uint32_t,
                                 GMM1_handle_t *heap)
{
    if (heap)
        *heap = GMM1_handle_t{0, nullptr};
    if (!heap || !valid(storage, true))
        return GMM1_BadHandle;
    return make_block_space(nullptr, kind::heap, name, option, heap);
}

JWY_API uint32_t GMM1_CreateOwner(GMM1_handle_t parent, const char *name, uint32_t option, GMM1_handle_t *owner)
{
    if (owner)
        *owner = GMM1_handle_t{0, nullptr};
    space *p = valid(parent);
    if (!owner || !p)
        return GMM1_BadHandle;
    return make_block_space(p, kind::owner, name, option, owner);
}

JWY_API uint32_t GMM1_AllocateStorage(GMM1_handle_t h, uint32_t size, void **address)
{
    if (address)
        *address = nullptr;
    space *s = valid(h);
    if (!s || !address)
        return GMM1_BadHandle;
    if (size == 0)
        return GMM1_BadSize;
    if (s->k == kind::area && size <= s->cell) {
        char *c = cell_alloc(s, h.check);
        if (!c)
            return GMM1_NoStorage;
        auto *hd = reinterpret_cast<cell_header *>(c);
        hd->owner = s;
        hd->state = in_use;
        hd->check = h.check;
        memset(c + sizeof(cell_header), 0, s->cell);
        *address = c + sizeof(cell_header);
        return GMM1_OK;
    }
    void *p = block_alloc(s, size);
    if (!p)
        return GMM1_NoStorage;
    *address = p;
    return GMM1_OK;
}

JWY_API uint32_t GMM1_FreeStorage(GMM1_handle_t h, void *address)
{
    space *s = valid(h);
    if (!s)
        return GMM1_BadHandle;
    if (!address || (uintptr_t(address) & 15))
        return GMM1_NotInArea;
    // A cell of this area?
    auto *hd = reinterpret_cast<cell_header *>(static_cast<char *>(address) - sizeof(cell_header));
    if (s->k == kind::area && hd->owner == s && hd->check == h.check && hd->state == in_use) {
        hd->state = is_free;
        if (!cell_free(s, h.check, reinterpret_cast<char *>(hd)))
            return GMM1_BadHandle;
        return GMM1_OK;
    }
    auto *b = reinterpret_cast<block_header *>(address) - 1;
    if (b->owner != s || b->check != h.check || b->state != in_use)
        return GMM1_NotInArea;
    std::lock_guard<std::mutex> lk(s->mu);
    b->state = is_free;
    b->prev->next = b->next;
    if (b->next)
        b->next->prev = b->prev;
    s->given.fetch_sub(int64_t(b->size), std::memory_order_relaxed);
    free(b);
    return GMM1_OK;
}

JWY_API uint32_t GMM1_DestroySpace(GMM1_handle_t h)
{
    RAS1_ENTRY();
    space *s = valid(h);
    if (!s)
        RAS1_RETURN(GMM1_BadHandle);
    if (space *p = s->parent) {
        std::lock_guard<std::mutex> lk(p->mu);
        std::erase(p->owners, s);
    }
    free_all(s);
    give_record(s);
    RAS1_RETURN(GMM1_OK);
}

// Bytes of cells in use. Under s->mu.
static int64_t cells_in_use(space *s)
{
    int64_t n = s->base;
    for (cache_line *l : s->lines)
        n += l->delta.load(std::memory_order_relaxed);
    return n * int64_t(s->cell);
}

JWY_API uint32_t GMM1_QueryAllocated(GMM1_handle_t h, uint32_t *bytes)
{
    space *s = valid(h);
    if (!s || !bytes)
        return GMM1_BadHandle;
    std::lock_guard<std::mutex> lk(s->mu);
    int64_t n = s->given.load() + (s->k == kind::area ? cells_in_use(s) : 0);
    *bytes = uint32_t(std::clamp<int64_t>(n, 0, UINT32_MAX));
    return GMM1_OK;
}

JWY_API uint32_t GMM1_QueryFree(GMM1_handle_t h, uint32_t *bytes)
{
    space *s = valid(h);
    if (!s || !bytes)
        return GMM1_BadHandle;
    std::lock_guard<std::mutex> lk(s->mu);
    // Cells carved but not in use (including those in thread caches).
    if (s->k == kind::area)
        *bytes = uint32_t(std::clamp<int64_t>(int64_t(s->capacity) - cells_in_use(s), 0, UINT32_MAX));
    else
        *bytes = 0;
    return GMM1_OK;
}

JWY_API uint32_t GMM1_QueryLargest(GMM1_handle_t h, uint32_t *bytes)
{
    uint32_t free_bytes = 0;
    if (uint32_t rc = GMM1_QueryFree(h, &free_bytes))
        return rc;
    space *s = valid(h);
    *bytes = (s && s->k == kind::area && free_bytes >= s->cell) ? uint32_t(s->cell) : 0;
    return GMM1_OK;
}

JWY_API uint32_t GMM1_QuerySpaceName(GMM1_handle_t h, char *buffer, uint32_t size, uint32_t *length)
{
    space *s = valid(h, true);
    if (!s || !buffer)
        return GMM1_BadHandle;
    uint32_t n = uint32_t(std::min<size_t>(strnlen(s->name, 8), size));
    memcpy(buffer, s->name, n);
    if (length)
        *length = n;
    return GMM1_OK;
}
