// The lowest layer of the base services: locks that may be zero-filled
// statics and are created on first use, once-blocks that run a constructor
// exactly once per process (with the lock pool that serialises them, the
// detection of a thread re-entering its own constructor, and the epilogs
// that run when no constructor is in progress any more), the clock, sleeping,
// the thread id, plain storage with statuses, and process storage that is
// never freed. Nothing here traces: the trace is built on top of it.
//
// Design notes
// - The library-wide guard is a statically initialised mutex, so locks work
//   even before the library's attach steps have run (another library's
//   static constructor may take one).
// - Lock order inside a once-block: the master lock (entry 0) may be held
//   while an entry's lock is taken, never the reverse. The thread that moves
//   a once word from 0 to an entry number takes that entry's lock before it
//   lets go of the master lock, so no other thread can take the entry first
//   and run the constructor a second time.
// - A constructor runs holding its entry's lock only; the master lock is held
//   for bookkeeping only, so constructors may nest.
// - Epilogs run after every lock has been released.
// - A lock object is a re-entrant lock on a futex word (see jvoss.h). Taking
//   a free lock is one compare-and-swap, taking it again one comparison of
//   the owner with the caller's cached thread id; only contention enters the
//   kernel. While the process has a single thread (the C library's flag,
//   which turns false before a second thread starts and stays false) plain
//   loads and stores do instead, as the C library's own locks do. It
//   replaces a recursive pthread mutex, whose extra call layer
//   cost a third more per acquisition.
#include "jvoss.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <unistd.h>
#include <linux/futex.h>
#include <sys/single_threaded.h>
#include <sys/syscall.h>

namespace jvoss {

namespace {
pthread_mutex_t guard = PTHREAD_MUTEX_INITIALIZER;
lsb statics;

inline int32_t load(const BSS1_once_t *w) { return __atomic_load_n(w, __ATOMIC_ACQUIRE); }
inline void store(BSS1_once_t *w, int32_t v) { __atomic_store_n(w, v, __ATOMIC_RELEASE); }

void create_locked(BSS1_lock_t *lock)
{
    auto *l = static_cast<rlock *>(calloc(1, sizeof(rlock)));
    if (!l) {
        fputs("BSS1: no storage for a lock object\n", stdout);
        fflush(stdout);
        abort();
    }
    lock->lock = l;
    __atomic_store_n(&lock->created, 1u, __ATOMIC_RELEASE);
}

long futex(uint32_t *word, int op, uint32_t value)
{
    return syscall(SYS_futex, word, op, value, nullptr, nullptr, 0);
}

// Contended acquisition: mark the word "held with waiters" and sleep on it
// until a release finds it free.
__attribute__((noinline)) void acquire_slow(rlock *l)
{
    uint32_t c = __atomic_exchange_n(&l->state, 2u, __ATOMIC_ACQUIRE);
    while (c != 0) {
        futex(&l->state, FUTEX_WAIT_PRIVATE, 2);
        c = __atomic_exchange_n(&l->state, 2u, __ATOMIC_ACQUIRE);
    }
}

thread_local uint32_t tid_cache __attribute__((tls_model("initial-exec")));
} // namespace

lsb &static_block() { return statics; }

uint32_t tid()
{
    if (__builtin_expect(tid_cache == 0, 0))
        tid_cache = (uint32_t)syscall(SYS_gettid);
    return tid_cache;
}

void forget_tid() { tid_cache = 0; }

} // namespace jvoss

using namespace jvoss;

// --- locks --------------------------------------------------------------------

void BSS1_InitializeLock(BSS1_lock_t *lock)
{
    create_locked(lock);
}

namespace {
// Kept out of line so that taking an existing lock costs a test and a jump.
__attribute__((noinline, cold)) void create_guarded(BSS1_lock_t *lock)
{
    pthread_mutex_lock(&guard);
    if (!__atomic_load_n(&lock->created, __ATOMIC_ACQUIRE))
        create_locked(lock);
    pthread_mutex_unlock(&guard);
}
} // namespace

void BSS1_GetLock(BSS1_lock_t *lock)
{
    if (__builtin_expect(!__atomic_load_n(&lock->created, __ATOMIC_ACQUIRE), 0))
        create_guarded(lock);
    auto *l = static_cast<rlock *>(lock->lock);
    uint32_t me = tid();
    // Only the owner itself can have stored its own id here.
    if (__atomic_load_n(&l->owner, __ATOMIC_RELAXED) == me) {
        l->count++;
        return;
    }
    uint32_t c = 0;
    if (__libc_single_threaded && l->state == 0)
        l->state = 1;   // no other thread exists: no locked instruction needed
    else if (__builtin_expect(!__atomic_compare_exchange_n(&l->state, &c, 1u, false, __ATOMIC_ACQUIRE,
                                                           __ATOMIC_RELAXED), 0))
        acquire_slow(l);
    __atomic_store_n(&l->owner, me, __ATOMIC_RELAXED);
    l->count = 1;
}

void BSS1_ReleaseLock(BSS1_lock_t *lock)
{
    if (!__atomic_load_n(&lock->created, __ATOMIC_ACQUIRE))
        return;
    auto *l = static_cast<rlock *>(lock->lock);
    if (__atomic_load_n(&l->owner, __ATOMIC_RELAXED) != tid() || l->count == 0)
        return;   // not held by the caller: nothing to release
    if (--l->count)
        return;
    __atomic_store_n(&l->owner, 0u, __ATOMIC_RELAXED);
    if (__libc_single_threaded)
        l->state = 0;
    else if (__atomic_exchange_n(&l->state, 0u, __ATOMIC_RELEASE) == 2)
        futex(&l->state, FUTEX_WAKE_PRIVATE, 1);
}

void BSS1_DestroyLock(BSS1_lock_t *lock)
{
    pthread_mutex_lock(&guard);
    if (lock->created && lock->lock)
        free(lock->lock);
    lock->lock = nullptr;
    __atomic_store_n(&lock->created, 0u, __ATOMIC_RELEASE);
    pthread_mutex_unlock(&guard);
}

// --- once-blocks and epilogs ------------------------------------------------------

void *BSS1_InitializeOnce(BSS1_once_t *once, BSS1_routine_t ctor, void *arg, const char *file, int line)
{
    int32_t w = load(once);
    if (w < 0)
        return arg;
    lsb &s = statics;
    uint32_t me = tid();
    int32_t held;
    for (;;) {
        if (w > 0 && w < POOL_ENTRIES && __atomic_load_n(&s.pool[w].owner, __ATOMIC_RELAXED) == me) {
            pool_entry &e = s.pool[w];
            printf("%s(%d)-%08lX-%s(%d): constructor recursion\n", file ? file : "", line, (unsigned long)me,
                   e.file ? e.file : "", e.line);
            fflush(stdout);
            abort();
        }
        held = w;
        BSS1_GetLock(&s.pool[held].lock);
        w = load(once);
        if (w < 0) {
            BSS1_ReleaseLock(&s.pool[held].lock);
            return arg;
        }
        if (w == 0 && held != 0) {
            // The constructor we waited for failed and gave its word back.
            BSS1_ReleaseLock(&s.pool[held].lock);
            continue;
        }
        if (w == 0) {
            if (s.freelist == 0 && s.handed >= POOL_ENTRIES - 1) {
                BSS1_ReleaseLock(&s.pool[0].lock);
                printf("%s(%d)-%08lX: lock pool exhausted\n", file ? file : "", line, (unsigned long)me);
                fflush(stdout);
                abort();
            }
            s.inprogress++;
            uint32_t n;
            if (s.freelist) {
                n = s.freelist;
                s.freelist = s.pool[n].next;
            } else {
                n = ++s.handed;
            }
            // Take the entry before the master lock goes (see the design notes).
            BSS1_GetLock(&s.pool[n].lock);
            store(once, (int32_t)n);
            BSS1_ReleaseLock(&s.pool[0].lock);
            held = (int32_t)n;
            break;
        }
        if (w != held) {
            BSS1_ReleaseLock(&s.pool[held].lock);
            continue;   // wait on the entry the word names now
        }
        // w == held: we hold the lent entry and the constructor has neither
        // completed nor given up; cannot happen, since its runner holds the
        // entry until one of the two. Wait again.
        BSS1_ReleaseLock(&s.pool[held].lock);
    }

    pool_entry &e = s.pool[held];
    e.file = file;
    e.line = line;
    __atomic_store_n(&e.owner, me, __ATOMIC_RELAXED);
    // Completion, also when the constructor raises: then the word goes back
    // to 0 so that a later call runs the constructor again.
    struct finish {
        lsb &s;
        BSS1_once_t *once;
        int32_t n;
        bool done = false;
        ~finish()
        {
            pool_entry &e = s.pool[n];
            __atomic_store_n(&e.owner, 0u, __ATOMIC_RELAXED);
            store(once, done ? -(n + 1) : 0);
            BSS1_ReleaseLock(&e.lock);
            BSS1_GetLock(&s.pool[0].lock);
            epilog *list = nullptr;
            if (--s.inprogress == 0 && done) {
                list = s.epilogs;
                s.epilogs = nullptr;
            }
            e.next = s.freelist;
            s.freelist = (uint32_t)n;
            BSS1_ReleaseLock(&s.pool[0].lock);
            while (list) {
                epilog *next = list->next;
                BSS1_routine_t r = list->routine;
                void *a = list->arg;
                free(list);
                r(a);
                list = next;
            }
        }
    } fin{s, once, held};
    if (ctor)
        ctor(arg);
    fin.done = true;
    return arg;
}

int BSS1_InitializeEpilog(BSS1_routine_t routine, void *arg)
{
    lsb &s = statics;
    BSS1_GetLock(&s.pool[0].lock);
    if (s.inprogress == 0) {
        BSS1_ReleaseLock(&s.pool[0].lock);
        routine(arg);
        return 0;
    }
    auto *e = static_cast<epilog *>(malloc(sizeof(epilog)));
    if (e) {
        e->routine = routine;
        e->arg = arg;
        e->next = s.epilogs;
        s.epilogs = e;
    }
    BSS1_ReleaseLock(&s.pool[0].lock);
    return 0;
}

// --- clock ----------------------------------------------------------------------
//
// The base (seconds since 1970 and the millisecond-counter value that matches
// them) is one 64-bit word, seconds in the high half. A reader takes the word,
// reads the counter and converts; the conversion gives the same result from
// any base taken at or before the counter was read, because the base only
// ever moves by whole seconds together with their milliseconds. So no lock is
// needed: the base is moved forward (by compare-and-swap, once a second by
// whichever caller sees it first) only so that the 32-bit counter never runs
// a full wrap past it. A reader that loses the swap keeps its own result.

namespace {
BSS1_once_t clockonce;
uint64_t clockbase;   // baseseconds << 32 | basecounter

// The platform's millisecond counter: 32 bits, wrapping like the original's.
// The coarse clock is the cheap tick counter the clock is meant to read: it
// costs a quarter of the precise one (it is read for every trace record) and
// still advances every few milliseconds, finer than the original's tick.
uint32_t ticks()
{
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC_COARSE, &ts);
    return (uint32_t)((uint64_t)ts.tv_sec * 1000u + (uint64_t)ts.tv_nsec / 1000000u);
}

void clock_setup(void *)
{
    uint64_t seconds = (uint32_t)time(nullptr);
    __atomic_store_n(&clockbase, seconds << 32 | ticks(), __ATOMIC_RELEASE);
}
} // namespace

uint32_t BSS1_GetTime(uint32_t out[2])
{
    if (__builtin_expect(load(&clockonce) >= 0, 0))
        BSS1_InitializeOnce(&clockonce, clock_setup, nullptr, __FILE__, __LINE__);
    uint64_t base = __atomic_load_n(&clockbase, __ATOMIC_ACQUIRE);
    uint32_t baseseconds = (uint32_t)(base >> 32);
    uint32_t basecounter = (uint32_t)base;
    uint32_t elapsed = ticks() - basecounter;   // unsigned: one wrap is harmless
    uint32_t whole = elapsed / 1000u;
    uint32_t secs = baseseconds + whole;
    if (whole) {
        uint64_t moved = (uint64_t)secs << 32 | (uint32_t)(basecounter + whole * 1000u);
        __atomic_compare_exchange_n(&clockbase, &base, moved, false, __ATOMIC_RELEASE, __ATOMIC_RELAXED);
    }
    if (out) {
        out[0] = secs;
        out[1] = (elapsed % 1000u) * 1000000u;
    }
    return secs;
}

void BSS1_MilliSleep(uint32_t milliseconds)
{
    timespec ts{(time_t)(milliseconds / 1000u), (long)(milliseconds % 1000u) * 1000000L};
    while (nanosleep(&ts, &ts) != 0 && errno == EINTR) {
    }
}

void BSS1_Sleep(uint32_t seconds)
{
    while (seconds--)
        BSS1_MilliSleep(1000);
}

uint32_t BSS1_ThreadID(void)
{
    return tid();
}

// --- storage -------------------------------------------------------------------

uint32_t BSS1_GetMem(size_t size, void **out, uint32_t *reason)
{
    void *p = malloc(size ? size : 1);
    if (out)
        *out = p;
    if (reason)
        *reason = p ? RSN1_NoReason : RSN1_Storage;
    return p ? STC1_Success : STC1_Shortage;
}

uint32_t BSS1_FreeMem(size_t, void *address, uint32_t *reason)
{
    free(address);
    if (reason)
        *reason = RSN1_NoReason;
    return STC1_Success;
}

uint32_t BSS1_QueryMem(size_t *available, uint32_t *reason)
{
    if (available)
        *available = ~(size_t)0;
    if (reason)
        *reason = RSN1_NoReason;
    return STC1_Success;
}

void *BSS1_ProcessStg(size_t size, uint32_t flags)
{
    enum : size_t { PAGE = 16384, LARGE = 8192 };
    lsb &s = statics;
    if (size > LARGE) {
        if (size > SIZE_MAX - sizeof(bigstg))
            return nullptr;
        // On its own, but kept on a list: it lives as long as the process.
        auto *big = static_cast<bigstg *>(calloc(1, sizeof(bigstg) + size));
        if (!big)
            return nullptr;
        bss1::guard g(s.stglock);
        big->next = s.large;
        s.large = big;
        return big + 1;
    }
    if (!(flags & 1))
        size = (size + 7) & ~(size_t)7;
    if (size == 0)
        return nullptr;
    bss1::guard g(s.stglock);
    page *best = nullptr;
    for (page *p = s.pages; p; p = p->next)
        if (p->free >= size && (!best || p->free <= best->free))
            best = p;   // "<=": among equals the one found last (the oldest) wins
    if (!best) {
        size_t hdr = (sizeof(page) + 7) & ~(size_t)7;
        size_t bytes = (size + hdr + 4095 + PAGE - 1) / PAGE * PAGE;
        best = static_cast<page *>(calloc(1, bytes));
        if (!best)
            return nullptr;
        best->size = bytes;
        best->free = bytes - hdr;
        best->area = reinterpret_cast<char *>(best) + hdr;
        best->next = s.pages;
        s.pages = best;
    }
    best->free -= size;
    if (flags & 1)
        return best->area + best->free;   // text from the back
    char *r = best->area;                 // aligned storage from the front
    best->area += size;
    return r;
}

namespace jvoss {
char *stgdup(const char *text, size_t length)
{
    char *p = static_cast<char *>(BSS1_ProcessStg(length + 1, 1));
    if (p) {
        if (length)
            memcpy(p, text, length);
        p[length] = 0;
    }
    return p;
}
} // namespace jvoss
