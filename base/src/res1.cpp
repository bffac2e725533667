// Logical resources: the resource table of the process and the RES1_ handle
// operations. A handle names one control block of the table: its low bits give
// the block's page and slot, bit 20 says the block is in use, and the bits
// above count the block's use cycles, starting at the process id. A handle
// is accepted only while its block still carries exactly that value, so a
// handle kept after its resource went away, or one made up, never reaches
// another resource's data. Destroying a resource marks it and everything it
// owns; each one's destructor runs when its last use is dropped.
//
// Design notes:
// - A block's handle and state word form one 64-bit word that changes only
//   by atomic operations: taking a use, and dropping one that does not end
//   the resource, is one compare-and-swap that checks the handle too, without
//   the table lock. Everything else (the rest of a block, the free list, the
//   children rings, the type counters, and every step that ends a resource)
//   changes under the table lock. Destructors and the debug trace lines they
//   cause run without it.
// - A block's fields other than the word are set before its handle becomes
//   active (a release store); data and type stay unchanged while anyone
//   holds a use, so a use taken without the lock may read them.
// - A resource's owner keeps one use for every resource it owns, so an owner
//   outlives its children.
// - A block whose child link designates itself is detached: its destruction
//   has collected it from its owner's ring and its own children.
// - Control-block pages come from process storage and are never freed; a
//   freed block keeps its advanced handle, so old handles stay invalid.
// - The debug flags are read without the lock.
#include "res1.h"

#include <cstring>
#include <new>
#include <vector>

#include <unistd.h>

#include "bss1.h"
#include "crf1.h"
#include "lex1.h"
#include "ras1.h"

RAS1_UNIT("JVO", "1.1");

namespace jvore {

constexpr uint32_t kPerPage = 32;                 // control blocks per page (handle bits 0-4)
constexpr uint32_t kIndexOffset = 5;              // shift of the page index
constexpr uint32_t kIndexLimit = 32768;           // pages (handle bits 5-19)
constexpr uint32_t kActive = 0x00100000;          // bit 20
constexpr uint32_t kGenerationShift = 21;

// State word bits; the use count counts in units of kUse.
constexpr uint32_t kPending = 1;
constexpr uint32_t kDebug = 2;
constexpr uint32_t kTypeEntry = 4;
constexpr uint32_t kUse = 8;

struct type_desc;

// Control block. Handle and state word form one 64-bit word that changes
// only by atomic operations: a use is taken and dropped without the table
// lock, as one compare-and-swap that checks the handle at the same time.
struct rcb {
    union {
        uint64_t word;
        struct {
            uint32_t handle;    // low half (little-endian)
            uint32_t state;
        } hs;
    };
    void *data;
    type_desc *type;
    rcb *owner;
    rcb *child;          // one of its children; itself once detached
    rcb *next;           // ring of the owner's children; free-list link
    rcb *prev;
};
static_assert(offsetof(rcb, word) == 0 && sizeof(uint64_t) == 8, "handle and state share one word");

// Type descriptor (process storage, never freed).
struct type_desc {
    type_desc *next;
    rcb *block;
    uint32_t handle;
    const char *name;
    uint32_t name_len;
    RES1_destructor_t destructor;
    uint32_t debug;
    uint32_t pending;
    uint32_t active;
    char text[1];
};

// Resource table (RVT).
struct rvt {
    BSS1_lock_t lock;
    rcb *free;
    rcb **pages;
    uint32_t index;          // pages in use
    uint32_t page;           // bytes per page
    uint32_t size;           // bytes per control block
    uint32_t per_page;
    uint32_t index_limit;
    uint32_t index_offset;
    uint32_t active_handle;
    uint32_t init_handle;
    type_desc *types;
};

void construct_rvt(void *block);
BSS1_procdesc_t rvt_desc = {sizeof(rvt), construct_rvt, nullptr, 0, nullptr};
rvt *the_rvt;   // set once the table is built: spares the resolution on every call

inline rvt *table()
{
    rvt *t = __atomic_load_n(&the_rvt, __ATOMIC_ACQUIRE);
    if (__builtin_expect(t != nullptr, 1))
        return t;
    t = static_cast<rvt *>(BSS1_RESOLVE_PROCESS(&rvt_desc));
    __atomic_store_n(&the_rvt, t, __ATOMIC_RELEASE);
    return t;
}

inline uint64_t make_word(uint32_t handle, uint32_t state) { return (uint64_t)state << 32 | handle; }
inline uint32_t handle_of(uint64_t w) { return (uint32_t)w; }
inline uint32_t state_of(uint64_t w) { return (uint32_t)(w >> 32); }
inline uint64_t load(const rcb *b) { return __atomic_load_n(&b->word, __ATOMIC_ACQUIRE); }
inline uint32_t handle_of(const rcb *b) { return handle_of(load(b)); }
inline uint32_t state_of(const rcb *b) { return state_of(load(b)); }
inline bool swap(rcb *b, uint64_t &expected, uint64_t desired)
{
    return __atomic_compare_exchange_n(&b->word, &expected, desired, false, __ATOMIC_ACQ_REL, __ATOMIC_ACQUIRE);
}
// Sets or clears state bits.
inline void state_or(rcb *b, uint32_t bits) { __atomic_fetch_or(&b->word, (uint64_t)bits << 32, __ATOMIC_ACQ_REL); }
inline void state_clear(rcb *b, uint32_t bits)
{
    __atomic_fetch_and(&b->word, ~((uint64_t)bits << 32), __ATOMIC_ACQ_REL);
}

void trace_line(RAS1_epb_t *epb, uint32_t line, const rcb *b, const char *what)
{
    const type_desc *t = b->type;
    uint64_t w = load(b);
    RAS1_Printf(epb, line, "%.*s::0x%08lX::%08X::%p, %s\n", t ? (int)t->name_len : 0, t ? t->name : "",
                (unsigned long)handle_of(w), state_of(w), b->data, what);
}

// The block of a handle's page and slot (whatever handle it carries now);
// NULL when the page does not exist. Needs no lock: pages are published
// before the page count grows, and never go away.
inline rcb *slot(rvt *t, uint32_t handle)
{
    if (!(handle & kActive))
        return nullptr;
    uint32_t page = (handle >> kIndexOffset) & (kIndexLimit - 1);
    if (page >= __atomic_load_n(&t->index, __ATOMIC_ACQUIRE))
        return nullptr;
    return &t->pages[page][handle & (kPerPage - 1)];
}

// The block a handle designates, with n more uses; NULL when not valid.
rcb *find(rvt *t, uint32_t handle, uint32_t n)
{
    rcb *b = slot(t, handle);
    if (!b)
        return nullptr;
    uint64_t w = load(b);
    do {
        if (handle_of(w) != handle)
            return nullptr;
    } while (!swap(b, w, w + ((uint64_t)(n * kUse) << 32)));
    return b;
}

// Releases n uses; true when the block is to be destroyed (its last use
// went while destruction was pending). Caller holds the lock, which
// serialises the type counters and the decision to destroy.
bool enable_locked(rcb *b, uint32_t n)
{
    uint64_t w = load(b);
    for (;;) {
        uint32_t h = handle_of(w), st = state_of(w);
        if (st / kUse < n) {
            // Unreachable from now on rather than corrupted.
            if (!swap(b, w, make_word(h + kActive, st)))
                continue;
            RAS1_ENTRY_NAMED("JVORE_EnableRCB");
            if (RAS1_ON(0xFF | RAS1_ANY) || (st & kDebug))
                trace_line(RAS1__scope.epb(), __LINE__, b, "use count error");
            return false;
        }
        uint32_t ns = st - n * kUse;
        bool last = (ns & ~(kDebug | kTypeEntry)) == kPending;
        if (!swap(b, w, make_word(last ? h + kActive : h, ns)))
            continue;
        if (!last)
            return false;
        if (b->type) {
            b->type->pending--;
            b->type->active--;
        }
        if (ns & kDebug) {
            RAS1_ENTRY_NAMED("JVORE_EnableRCB");
            trace_line(RAS1__scope.epb(), __LINE__, b, "destruction underway");
        }
        return true;
    }
}

// Drops one use without the lock when that cannot end the resource; false
// when the caller must take the locked path.
inline bool drop_fast(rcb *b, uint32_t handle)
{
    uint64_t w = load(b);
    for (;;) {
        uint32_t st = state_of(w);
        if (handle_of(w) != handle || st < kUse)
            return false;
        uint32_t ns = st - kUse;
        if ((ns & ~(kDebug | kTypeEntry)) == kPending)
            return false;
        if (swap(b, w, make_word(handle, ns)))
            return true;
    }
}

// Runs the destructor of a block whose last use went and frees the block;
// returns its owner, whose use it held.
rcb *destroy_block(rvt *t, rcb *b)
{
    RAS1_ENTRY_NAMED("JVORE_Drop");
    type_desc *type = b->type;
    if (type && type->destructor)
        type->destructor(b->data);
    if (state_of(b) & kDebug)
        trace_line(RAS1__scope.epb(), __LINE__, b, "destroyed");
    bss1::guard g(t->lock);
    rcb *owner = b->owner;
    __atomic_store_n(&b->word, make_word(handle_of(b), 0), __ATOMIC_RELEASE);
    b->data = nullptr;
    b->type = nullptr;
    b->owner = b->child = b->prev = nullptr;
    b->next = t->free;
    t->free = b;
    return owner;
}

// Releases n uses of b; destroys it, and releases its owner's use, when the
// last use of a pending resource goes.
void drop_uses(rvt *t, rcb *b, uint32_t n)
{
    while (b) {
        bool destroy;
        {
            bss1::guard g(t->lock);
            destroy = enable_locked(b, n);
        }
        if (!destroy)
            return;
        b = destroy_block(t, b);
        n = 1;
    }
}

// A free control block with one use, not yet active: the caller fills it and
// then activates it. NULL when the table is full or storage ran out. Caller
// holds the lock.
rcb *new_rcb_locked(rvt *t)
{
    rcb *b = t->free;
    if (b) {
        t->free = b->next;
    } else {
        if (t->index >= t->index_limit)
            return nullptr;
        rcb *page = static_cast<rcb *>(BSS1_ProcessStg(sizeof(rcb) * kPerPage, 0));
        if (!page)
            return nullptr;
        uint32_t idx = t->index;
        for (uint32_t i = 0; i < kPerPage; ++i)
            page[i].hs.handle = i | (idx << kIndexOffset) | t->init_handle;
        for (uint32_t i = 0; i + 1 < kPerPage; ++i) {
            page[i].next = t->free;
            t->free = &page[i];
        }
        t->pages[idx] = page;
        __atomic_store_n(&t->index, idx + 1, __ATOMIC_RELEASE);
        b = &page[kPerPage - 1];
    }
    b->data = nullptr;
    b->type = nullptr;
    b->owner = b->child = b->next = b->prev = nullptr;
    __atomic_store_n(&b->word, make_word(handle_of(b), kUse), __ATOMIC_RELEASE);
    return b;
}

// Makes a filled block reachable through its handle; returns the handle.
uint32_t activate(rcb *b, uint32_t state)
{
    uint32_t h = handle_of(b) + kActive;
    __atomic_store_n(&b->word, make_word(h, state), __ATOMIC_RELEASE);
    return h;
}

// Marks b pending unless it is; caller holds the lock.
void kill_locked(rcb *b)
{
    uint64_t w = load(b);
    do {
        if (state_of(w) & kPending)
            return;
    } while (!swap(b, w, w | ((uint64_t)kPending << 32)));
    if (b->type)
        b->type->pending++;
    if (state_of(w) & kDebug) {
        RAS1_ENTRY_NAMED("JVORE_KillRCB");
        trace_line(RAS1__scope.epb(), __LINE__, b, "destruction scheduled");
    }
}

// Takes b out of its owner's children ring. Caller holds the lock.
void unlink_locked(rcb *b)
{
    rcb *o = b->owner;
    if (!o || !b->next)
        return;
    if (o->child == b)
        o->child = (b->next == b) ? nullptr : b->next;
    b->prev->next = b->next;
    b->next->prev = b->prev;
    b->next = b->prev = nullptr;
}

// Detaches b and collects the handles of all its descendants (children
// before grandchildren of each child). Caller holds the lock.
void collect_locked(rcb *b, std::vector<uint32_t> &out)
{
    std::vector<rcb *> pending{b};
    for (size_t i = 0; i < pending.size(); ++i) {
        rcb *r = pending[i];
        rcb *c = r->child;
        if (c && c != r) {
            rcb *start = c;
            do {
                rcb *nx = c->next;
                pending.push_back(c);
                c->next = c->prev = nullptr;
                c = nx;
            } while (c && c != start);
        }
        r->child = r;   // detached
    }
    for (size_t i = 1; i < pending.size(); ++i)
        out.push_back(handle_of(pending[i]));
}

// --- RES1_DEBUG and the "res1" console set --------------------------------

uint32_t set_debug(BSS1_format_t *, const char *, void *, const char *value, int32_t length)
{
    RAS1_ENTRY();
    rvt *t = table();
    uint32_t len = value ? (length < 0 ? (uint32_t)strlen(value) : (uint32_t)length) : 0;
    {
        bss1::guard g(t->lock);
        for (type_desc *d = t->types; d; d = d->next)
            __atomic_store_n(&d->debug, 0, __ATOMIC_RELAXED);
        for (uint32_t p = 0; p < t->index; ++p)
            for (uint32_t i = 0; i < kPerPage; ++i) {
                rcb &b = t->pages[p][i];
                if (handle_of(&b) & kActive)
                    state_clear(&b, kDebug);
            }
        uint32_t pos = 0;
        while (pos < len) {
            while (pos < len && (value[pos] == ' ' || value[pos] == '\t'))
                ++pos;
            uint32_t start = pos;
            while (pos < len && value[pos] != ' ' && value[pos] != '\t')
                ++pos;
            uint32_t wl = pos - start;
            if (!wl)
                continue;
            for (type_desc *d = t->types; d; d = d->next)
                if (d->name_len == wl && BSS1_Match(d->name, value + start, wl) == 0) {
                    __atomic_store_n(&d->debug, 1, __ATOMIC_RELAXED);
                    trace_line(RAS1__scope.epb(), __LINE__, d->block, "debug active");
                }
        }
    }
    if (len && RAS1_ON(0xFF | RAS1_ANY))
        RAS1_Printf(RAS1__scope.epb(), __LINE__, "RES1_DEBUG is now \"%.*s\", RVT=%p\n", (int)len, value,
                    (void *)t);
    RAS1_RETURN(0u);
}

uint32_t show_status(LEX1_list_t *args, BSS1_format_t *out, CRF1_call_t *)
{
    RAS1_ENTRY();
    rvt *t = table();
    BSS1_PrintFormat(out,
                     "%16s: %-12lu%16s: %-12lu%16s: %-12lu\n%16s: %-12lu%16s: %-12lu%16s: %-12lu\n"
                     "%16s: %-12lX%16s: %-12lX\n",
                     "Index", (unsigned long)t->index, "Page", (unsigned long)t->page, "Size",
                     (unsigned long)t->size, "PerPage", (unsigned long)t->per_page, "IndexLimit",
                     (unsigned long)t->index_limit, "IndexOffset", (unsigned long)t->index_offset,
                     "ActiveHandle", (unsigned long)t->active_handle, "InitHandle",
                     (unsigned long)t->init_handle);
    bss1::guard g(t->lock);
    if (!args || args->count == 0) {
        for (type_desc *d = t->types; d; d = d->next)
            BSS1_PrintFormat(out, "%.*s::0x%08lX::%08X::%p, debug=%d, pendingDestroy=%u, activeResources=%u\n",
                             (int)d->name_len, d->name, (unsigned long)d->handle, state_of(d->block),
                             (void *)d, (int)d->debug, d->pending, d->active);
        RAS1_RETURN(0u);
    }
    for (LEX1_element_t *e = args->first; e; e = e->next) {
        if (e->kind != LEX1_VALUE)
            continue;
        type_desc *d = t->types;
        while (d && !(d->name_len == e->length && BSS1_Match(d->name, e->text, e->length) == 0))
            d = d->next;
        if (!d) {
            BSS1_PrintFormat(out, "%.*s not found\n", (int)e->length, e->text);
            continue;
        }
        uint32_t shown = 0;
        for (uint32_t p = 0; p < t->index; ++p)
            for (uint32_t i = 0; i < kPerPage; ++i) {
                rcb &b = t->pages[p][i];
                uint64_t w = load(&b);
                if ((handle_of(w) & kActive) && b.type == d && !(state_of(w) & kTypeEntry)) {
                    BSS1_PrintFormat(out, "%.*s::0x%08lX::%08X::%p\n", (int)d->name_len, d->name,
                                     (unsigned long)handle_of(w), state_of(w), b.data);
                    ++shown;
                }
            }
        if (!shown)
            BSS1_PrintFormat(out, "%.*s has no active resources\n", (int)d->name_len, d->name);
    }
    RAS1_RETURN(0u);
}

void epilog(void *)
{
    RAS1_ENTRY();
    BSS1_ConfigRegister("RES1_DEBUG", nullptr, set_debug, nullptr);
    uint32_t h = 0;
    CRF1_Register(&h, show_status, nullptr, "res1", 0, "Display status of RES1 logical resource manager", 0);
}

void construct_rvt(void *block)
{
    rvt *t = static_cast<rvt *>(block);
    t->pages = static_cast<rcb **>(BSS1_ProcessStg(sizeof(rcb *) * kIndexLimit, 0));
    t->page = kPerPage * sizeof(rcb);
    t->size = sizeof(rcb);
    t->per_page = kPerPage;
    t->index_limit = t->pages ? kIndexLimit : 0;
    t->index_offset = kIndexOffset;
    t->active_handle = kActive;
    t->init_handle = (uint32_t)getpid() << kGenerationShift;
    BSS1_InitializeEpilog(epilog, nullptr);
}

} // namespace jvore

using namespace jvore;

JVO_API uint32_t RES1_Register(RES1_handle_t *type, RES1_destructor_t destructor, const char *name,
                               uint32_t namelen)
{
    RAS1_ENTRY();
    rvt *t = table();
    if (!name)
        name = "";
    if (namelen == 0)
        namelen = (uint32_t)strlen(name);
    auto *d = static_cast<type_desc *>(BSS1_ProcessStg(sizeof(type_desc) + namelen, 0));
    if (!d)
        RAS1_RETURN((uint32_t)STC1_Shortage);
    memcpy(d->text, name, namelen);
    d->name = d->text;
    d->name_len = namelen;
    d->destructor = destructor;
    bss1::guard g(t->lock);
    rcb *b = new_rcb_locked(t);
    if (!b)
        RAS1_RETURN((uint32_t)STC1_Shortage);   // the descriptor stays unused in process storage
    b->type = d;
    b->owner = b;
    b->data = d;
    d->block = b;
    d->handle = activate(b, kTypeEntry);        // its initial use released at once
    d->next = t->types;
    t->types = d;
    if (type)
        *type = d->handle;
    RAS1_RETURN(0u);
}

JVO_API uint32_t RES1_Create(RES1_handle_t *handle, RES1_handle_t type, RES1_handle_t owner, void *data)
{
    RAS1_ENTRY();
    rvt *t = table();
    if (handle)
        *handle = 0;
    rcb *tb = slot(t, type);
    uint64_t tw = tb ? load(tb) : 0;
    if (!tb || handle_of(tw) != type || !(state_of(tw) & kTypeEntry) || !tb->type)
        RAS1_RETURN((uint32_t)STC1_BadObject);
    type_desc *d = tb->type;
    rcb *own = nullptr;
    if (owner && !(own = find(t, owner, 1)))
        RAS1_RETURN((uint32_t)STC1_BadArgument);
    if (own && (state_of(own) & kTypeEntry)) {
        drop_fast(own, owner);   // a type owns nothing
        RAS1_RETURN((uint32_t)STC1_BadArgument);
    }
    rcb *b = nullptr;
    bool orphan = false;
    uint32_t h = 0;
    {
        bss1::guard g(t->lock);
        b = new_rcb_locked(t);
        if (b) {
            b->data = data;
            b->type = d;
            if (own) {
                if (own->child == own) {
                    orphan = true;   // the owner is being destroyed
                } else {
                    b->owner = own;
                    if (rcb *first = own->child) {
                        b->next = first;
                        b->prev = first->prev;
                        first->prev->next = b;
                        first->prev = b;
                    } else {
                        b->next = b->prev = b;
                        own->child = b;
                    }
                }
            }
            d->active++;
            bool debug = __atomic_load_n(&d->debug, __ATOMIC_RELAXED) != 0;
            h = activate(b, debug ? kUse | kDebug : kUse);
            if (debug)
                RAS1_Printf(RAS1__scope.epb(), __LINE__, "%.*s::0x%08lX::%08X::%p, created, owner=%08lX\n",
                            (int)d->name_len, d->name, (unsigned long)h, state_of(b), b->data,
                            (unsigned long)(own ? owner : 0));
        }
    }
    if (!b) {
        if (own)
            drop_uses(t, own, 1);
        RAS1_RETURN((uint32_t)STC1_Shortage);
    }
    if (handle)
        *handle = h;
    if (orphan) {
        // The new resource goes with its owner: it keeps no use of it.
        drop_uses(t, own, 1);
        RES1_Destroy(h);
    }
    RAS1_RETURN(0u);
}

JVO_API uint32_t RES1_Use(RES1_handle_t handle, RES1_handle_t type, void **data)
{
    RAS1_ENTRY();
    rvt *t = table();
    if (data)
        *data = nullptr;
    rcb *b = find(t, handle, 1);
    if (!b)
        RAS1_RETURN((uint32_t)STC1_NotThere);
    // The use taken keeps the block from being reused: its fields are stable.
    uint32_t st = state_of(b);
    if ((st & kTypeEntry) || !b->type || b->type->handle != type) {
        if (!drop_fast(b, handle))
            drop_uses(t, b, 1);
        RAS1_RETURN((st & kTypeEntry) ? (uint32_t)STC1_BadObject : (uint32_t)STC1_Authority);
    }
    if (__builtin_expect(st & kDebug, 0))
        trace_line(RAS1__scope.epb(), __LINE__, b, "use");
    if (data)
        *data = b->data;
    RAS1_RETURN(0u);
}

JVO_API uint32_t RES1_Drop(RES1_handle_t handle)
{
    RAS1_ENTRY();
    rvt *t = table();
    rcb *b = slot(t, handle);
    if (!b)
        RAS1_RETURN((uint32_t)STC1_NotThere);
    uint64_t w = load(b);
    if (handle_of(w) != handle)
        RAS1_RETURN((uint32_t)STC1_NotThere);
    if (state_of(w) & kTypeEntry)
        RAS1_RETURN((uint32_t)STC1_BadObject);
    if (__builtin_expect(state_of(w) & kDebug, 0))
        trace_line(RAS1__scope.epb(), __LINE__, b, "drop");
    if (drop_fast(b, handle))
        RAS1_RETURN(0u);
    bool destroy;
    {
        bss1::guard g(t->lock);
        if (handle_of(b) != handle)
            RAS1_RETURN((uint32_t)STC1_NotThere);
        destroy = enable_locked(b, 1);
    }
    if (destroy)
        drop_uses(t, destroy_block(t, b), 1);
    RAS1_RETURN(0u);
}

JVO_API uint32_t RES1_Destroy(RES1_handle_t handle)
{
    RAS1_ENTRY();
    rvt *t = table();
    rcb *b = find(t, handle, 1);
    if (!b)
        RAS1_RETURN((uint32_t)STC1_NotThere);
    if (state_of(b) & kTypeEntry) {
        drop_fast(b, handle);   // a type is never pending: this cannot end it
        RAS1_RETURN((uint32_t)STC1_BadObject);
    }
    bool already;
    std::vector<uint32_t> descendants;
    {
        bss1::guard g(t->lock);
        already = (state_of(b) & kPending) != 0;
        kill_locked(b);
        if (b->child != b) {
            unlink_locked(b);
            try {
                collect_locked(b, descendants);
            } catch (const std::bad_alloc &) {
                // Without room for the list the descendants stay attached;
                // they go when their own creators destroy them.
                b->child = b;
            }
        }
    }
    for (uint32_t h : descendants) {
        rcb *c = find(t, h, 1);
        if (!c)
            continue;
        {
            bss1::guard g(t->lock);
            kill_locked(c);
        }
        drop_uses(t, c, 1);
    }
    drop_uses(t, b, 1);
    RAS1_RETURN(already ? (uint32_t)STC1_Warning : 0u);
}
