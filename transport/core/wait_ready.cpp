// Readiness waits: a thread that waits for endpoints to become readable or
// writable describes them as wait entries, turns them into a wait work area
// grouped by wait vector, starts every group's wait routine and blocks on
// the area's condition while the wait vectors post the ready endpoints. A
// server's wake-up block lets other threads end such a wait early with a
// status. Work areas are cached per process and reused.
//
// Design notes
// - Posters touch an area only under its mutex and only for the generation
//   current when their wait was armed; the generation moves on when a wait
//   ends, so late posts are dropped.
// - Lock order: a server lock (the wake-up block's lock) may be held while
//   taking an area's mutex, never the other way round. The waiter reads the
//   wake-up status under its own mutex, so a wake-up between its check and
//   its block cannot be lost.
// - A single group waits on the caller's thread even for a server's listen
//   loop (rather than handing listen-table waits to a service thread): the
//   waiter registers with the wake-up block before the wait routines run,
//   and a wait routine that blocks leaves an interrupt routine in the area,
//   which a wake-up calls. This saves two thread switches per listen pass.
#include "ep_internal.h"
#include <errno.h>
#include <stdlib.h>
#include <string.h>

RAS1_UNIT("JEN1", "1.1");

namespace {

size_t round8(size_t n) { return (n + 7) & ~(size_t)7; }

// The area of this thread's last wait, kept for its next one; it goes back
// to the shared cache when the thread ends.
struct kept_area {
    JEN1_wwa_t *area = nullptr;
    JEN0_sdb_t *sdb = nullptr;
    ~kept_area()
    {
        if (!area)
            return;
        bss1::guard g(sdb->lock);
        area->cache_next = sdb->wwa_cache;
        sdb->wwa_cache = area;
    }
};
thread_local kept_area kept;

size_t data_size(JEN0_sdb_t *sdb, uint32_t cap)
{
    size_t n = round8(cap * sizeof(JEN1_wentry_t));
    size_t per = round8(cap * sizeof(JEN1_witem_t)) + round8((size_t)sdb->wait_entry_max * cap + sdb->wait_fixed_max);
    return n + sdb->wvt_count * per;
}

} // namespace

void JEN1I_WakeUp(JEN1_wakeup_t *wake, uint32_t status)
{
    __atomic_store_n(&wake->status, status, __ATOMIC_RELEASE);
    if (JEN1_wwa_t *w = wake->waiter) {
        pthread_mutex_lock(&w->mutex);
        pthread_cond_signal(&w->cond);
        if (w->interrupt)
            w->interrupt(w->interrupt_arg);
        pthread_mutex_unlock(&w->mutex);
    }
}

bool JEN1I_WaitBlocking(JEN1_wwa_t *w, void (*interrupt)(uintptr_t), uintptr_t arg)
{
    pthread_mutex_lock(&w->mutex);
    bool block = !(w->wake && __atomic_load_n(&w->wake->status, __ATOMIC_ACQUIRE));
    if (block) {
        w->interrupt = interrupt;
        w->interrupt_arg = arg;
    }
    pthread_mutex_unlock(&w->mutex);
    return block;
}

void JEN1I_WaitUnblocked(JEN1_wwa_t *w)
{
    pthread_mutex_lock(&w->mutex);
    w->interrupt = nullptr;
    w->interrupt_arg = 0;
    pthread_mutex_unlock(&w->mutex);
}

void JEN1I_WaitPost(JEN1_wwa_t *wwa, uint32_t generation, JEN1_bcb_t *bcb, uint32_t mask)
{
    pthread_mutex_lock(&wwa->mutex);
    bool posted = generation == wwa->generation && wwa->ready_count < wwa->capacity;
    if (posted) {
        wwa->ready[wwa->ready_count].bcb = bcb;
        wwa->ready[wwa->ready_count].mask = mask;
        wwa->ready_count++;
    }
    pthread_mutex_unlock(&wwa->mutex);
    // Signalled outside the mutex: the waiter checks the ready count under
    // it, and areas are never freed (a late signal is a spurious wake-up,
    // which a wait tolerates).
    if (posted)
        pthread_cond_signal(&wwa->cond);
}

uint32_t JEN1I_WaitOpen(JEN1_wwa_t **out, const JEN1_wentry_t *entries, uint32_t count)
{
    RAS1_ENTRY();
    *out = nullptr;
    if (count == 0)
        RAS1_RETURN(JEN0_Code(RAS1__scope.epb(), __LINE__, JEN1_STC_INTERNALERROR, 0));
    JEN0_sdb_t *sdb = JEN0_SDB();
    uint32_t cap = (count + 31) / 32 * 32;
    size_t need = data_size(sdb, cap);
    // Each thread keeps the area of its last wait; the shared cache serves
    // the rest.
    JEN1_wwa_t *w = kept.area;
    kept.area = nullptr;
    if (!w) {
        bss1::guard g(sdb->lock);
        w = sdb->wwa_cache;
        if (w)
            sdb->wwa_cache = w->cache_next;
    }
    uint32_t ngroups = sdb->wvt_count;
    if (!w) {
        size_t head = round8(sizeof(JEN1_wwa_t)) + round8(128 * sizeof(JEN1_wgroup_t));
        size_t total = (head + need + 4095) / 4096 * 4096;
        w = static_cast<JEN1_wwa_t *>(calloc(1, total));
        if (!w)
            RAS1_RETURN(JEN0_Code(RAS1__scope.epb(), __LINE__, JEN1_STC_NOMEMORY, 0));
        w->groups = reinterpret_cast<JEN1_wgroup_t *>(reinterpret_cast<uint8_t *>(w) + round8(sizeof(JEN1_wwa_t)));
        w->data = reinterpret_cast<uint8_t *>(w) + head;
        w->data_cap = total - head;
        if (JEN0_MutexInit(&w->mutex) || JEN0_CondInit(&w->cond)) {
            free(w);
            RAS1_RETURN(JEN0_Code(RAS1__scope.epb(), __LINE__, JEN1_STC_MUTEXERROR, 0));
        }
    }
    if (w->data_cap < need) {
        void *d = malloc(need);
        if (!d) {
            bss1::guard g(sdb->lock);
            w->cache_next = sdb->wwa_cache;
            sdb->wwa_cache = w;
            RAS1_RETURN(JEN0_Code(RAS1__scope.epb(), __LINE__, JEN1_STC_NOMEMORY, 0));
        }
        free(w->separate);
        w->separate = d;
        w->data = static_cast<uint8_t *>(d);
        w->data_cap = need;
    }
    // Only what a wait reads before writing is cleared: the groups in use
    // and the first word of each group's work area.
    memset(w->groups, 0, ngroups * sizeof(JEN1_wgroup_t));
    w->ngroups = ngroups;
    w->capacity = cap;
    w->flags = 0;
    w->active = nullptr;
    w->wake = nullptr;
    w->interrupt = nullptr;
    w->ready = reinterpret_cast<JEN1_wentry_t *>(w->data);
    uint8_t *cursor = w->data + round8(cap * sizeof(JEN1_wentry_t));
    for (uint32_t i = 0; i < count; ++i) {
        const JEN1_wentry_t &e = entries[i];
        if (!e.mask)
            continue;
        JEN0_tcb_t *tcb = e.bcb->tcb;
        JEN1_wgroup_t *g = &w->groups[tcb->wvt_index];
        if (g->count == 0) {
            g->wvt = tcb->wvt;
            g->items = reinterpret_cast<JEN1_witem_t *>(cursor);
            cursor += round8(cap * sizeof(JEN1_witem_t));
            g->work = cursor;
            if (sdb->wait_fixed_max)
                memset(g->work, 0, sdb->wait_fixed_max);
            cursor += round8((size_t)sdb->wait_entry_max * cap + sdb->wait_fixed_max);
            if (w->active)
                w->flags |= JEN1_WWA_ASYNC;
            g->next_active = w->active;
            w->active = g;
        }
        g->items[g->count++] = JEN1_witem_t{e.bcb->wait_area, e.bcb, e.mask};
        g->mask |= e.mask;
    }
    *out = w;
    RAS1_RETURN(0u);
}

uint32_t JEN1I_Wait(JEN1_wwa_t *w, JEN1_wentry_t *out, uint32_t *count, uint32_t timeout, JEN1_wakeup_t *wake)
{
    RAS1_ENTRY();
    uint32_t room = *count;
    *count = 0;
    timespec deadline = {};
    if (timeout)
        JEN0_Deadline(&deadline, timeout, 0);
    pthread_mutex_lock(&w->mutex);
    w->ready_count = 0;
    uint32_t generation = w->generation;
    pthread_mutex_unlock(&w->mutex);
    (void)generation;
    uint32_t status = 0;
    bool detail = RAS1_ON(RAS1_DETAIL);
    if (wake) {
        pthread_mutex_lock(&w->mutex);
        w->wake = wake;
        pthread_mutex_unlock(&w->mutex);
        bss1::guard g(*wake->lock);
        wake->waiter = w;
    }
    do {
        JEN1_wgroup_t *ends = nullptr;
        for (JEN1_wgroup_t *g = w->active; g; g = g->next_active) {
            w->timeout = timeout;
            if (detail)
                RAS1_Printf(RAS1__scope.epb(), __LINE__, "wait call: wvt=%p wwa=%p, sockets %u, mask 0x%08lx, timeout %lu\n",
                            (void *)g->wvt, (void *)w, g->count, (unsigned long)g->mask, (unsigned long)w->timeout);
            uint32_t st = g->wvt->wait(g->count, reinterpret_cast<JEN1_witem *>(g->items), g->mask, w, g->work);
            if (g->wvt->endwait) {
                g->next_end = ends;
                ends = g;
            }
            if (detail)
                RAS1_Printf(RAS1__scope.epb(), __LINE__,
                            "wait return: wvt=%p wwa=%p, sockets %u, mask 0x%08lx, timeout %lu\n", (void *)g->wvt,
                            (void *)w, g->count, (unsigned long)g->mask, (unsigned long)w->timeout);
            if (st) {
                status = st;
                break;
            }
        }
        pthread_mutex_lock(&w->mutex);
        if (!status && w->ready_count == 0) {
            uint32_t posted = wake ? __atomic_load_n(&wake->status, __ATOMIC_ACQUIRE) : 0;
            if (posted) {
                status = posted;
            } else {
                int rc = timeout ? pthread_cond_timedwait(&w->cond, &w->mutex, &deadline)
                                 : pthread_cond_wait(&w->cond, &w->mutex);
                if (rc) {
                    if (w->ready_count == 0)
                        status = detail ? JEN0_Code(RAS1__scope.epb(), __LINE__, JEN1_STC_NOTREADY, 0)
                                        : JEN1_STC_NOTREADY;
                } else if (wake) {
                    status = __atomic_load_n(&wake->status, __ATOMIC_ACQUIRE);
                }
            }
        }
        bool ready = w->ready_count != 0;
        pthread_mutex_unlock(&w->mutex);
        for (JEN1_wgroup_t *g = ends; g; g = g->next_end)
            g->wvt->endwait(w, g->work, g->count);
        if (ready)
            break;
    } while (!status);
    if (wake) {
        bss1::guard g(*wake->lock);
        wake->waiter = nullptr;
    }
    pthread_mutex_lock(&w->mutex);
    w->wake = nullptr;
    w->generation++;
    uint32_t n = w->ready_count < room ? w->ready_count : room;
    for (uint32_t i = 0; i < n; ++i)
        out[i] = w->ready[i];
    pthread_mutex_unlock(&w->mutex);
    for (uint32_t i = 0; i < n; ++i) {
        out[i].bcb->readiness |= out[i].mask;
        if (RAS1_ON(RAS1_STATE) && RAS1_ON(RAS1_DETAIL))
            RAS1_Printf(RAS1__scope.epb(), __LINE__, "%s endpoint posted with 0x%02X\n", out[i].bcb->tcb->name,
                        out[i].mask);
    }
    *count = n;
    if (n)
        RAS1_RETURN(0u);
    if (!status)
        status = detail ? JEN0_Code(RAS1__scope.epb(), __LINE__, JEN1_STC_NOTREADY, 0) : JEN1_STC_NOTREADY;
    RAS1_RETURN(status);
}

uint32_t JEN1I_WaitClose(JEN1_wwa_t *w)
{
    JEN0_sdb_t *sdb = JEN0_SDB();
    if (!kept.area) {
        kept.area = w;
        kept.sdb = sdb;
        return 0;
    }
    bss1::guard g(sdb->lock);
    w->cache_next = sdb->wwa_cache;
    sdb->wwa_cache = w;
    return 0;
}

JVO_API uint32_t JEN1_Wait(JEN1_ccb_t *ccb, uint32_t mask, uint32_t timeout)
{
    RAS1_ENTRY();
    JEN1_wentry_t e = {ccb->owner, mask};
    JEN1_wwa_t *w = nullptr;
    uint32_t st = JEN1I_WaitOpen(&w, &e, 1);
    if (st)
        RAS1_RETURN(st);
    JEN1_wentry_t out;
    uint32_t n = 1;
    st = JEN1I_Wait(w, &out, &n, timeout, nullptr);
    JEN1I_WaitClose(w);
    RAS1_RETURN(st);
}
