// The path monitor: one thread per process that wakes at a fixed interval,
// pings one path (or every path of the process) through the path's own
// ping routine and tells the client through its notification
// specification when a path has failed (155) and when the monitor ends
// (1008).
//
// Design notes:
// - The paths lock of the SQL1 global area guards the anchor's lists and
//   counts and the path list; the snapshot of all paths is taken under it
//   and the pings run after it is released.
// - An entry's mutex guards its terminate flag and its timed wait only.
//   A termination signalled while the thread is checking is remembered
//   (the flag), so it ends the thread at its next wait instead of being
//   lost.
#include "ncsmon.h"
#include "bss1.h"
#include "pfm1.h"
#include "ras1.h"
#include <errno.h>
#include <string.h>
#include <time.h>
#include <new>
#include <string>
#include <vector>

RAS1_UNIT("JMBNRMO", "1.1");

namespace ncsrq {

namespace {

struct MonitorAnchor {
    pthread_t thread{};
    uint16_t all = 0, specific = 0;
    std::vector<MonitorEntry *> all_list, specific_list;
};

struct Snapshot {
    uint16_t id, kind;
    SQL1_Handle path;
    const SQL1_PathVector *vector;
    std::string name;
};

uint32_t ping(const SQL1_PathVector *v, const SQL1_Handle &h)
{
    if (!v || !v->ping)
        return NCS_NotServed;
    return v->ping(h.check, h.object);
}

void tell(MonitorEntry *e, const char *name, uint32_t status)
{
    // The caller's buffer (the parm's first word) receives the failed
    // path's name.
    void *buffer = SQL1_SpecAddress(e->spec.parm);
    if (buffer && name)
        memcpy(buffer, name, strnlen(name, 255) + 1);
    NotifyClient(&e->spec, status);
}

} // namespace

void *MonitorTask(void *arg)
{
    RAS1_ENTRY_NAMED("SQL1_MonitorPathTask");
    MonitorEntry *e = static_cast<MonitorEntry *>(arg);
    SQL1_Global *g = e->global;
    bool specific = e->path.object != nullptr;
    for (;;) {
        e->wake.tv_sec += e->interval;
        RAS1_PRINTF(RAS1_STATE, "Monitor Timer - %d secs.", (int)e->wake.tv_sec);
        int rc = 0;
        {
            pthread_mutex_lock(&e->mutex);
            while (!e->terminate && rc != ETIMEDOUT)
                rc = pthread_cond_timedwait(&e->cond, &e->mutex, &e->wake);
            bool end = e->terminate;
            pthread_mutex_unlock(&e->mutex);
            if (end)
                break;
        }
        RAS1_PRINTF(RAS1_STATE, "Monitor Wakeup - %d/%d", rc, errno);
        if (!g)
            continue;
        if (!specific) {
            std::vector<Snapshot> snap;
            pthread_mutex_lock(&g->paths_lock);
            for (SQL1_Link *l = g->paths.next; l && l != &g->paths; l = l->next) {
                SQL1_PathEntry *pe = reinterpret_cast<SQL1_PathEntry *>(l);
                bool duplicate = false;
                for (const Snapshot &s : snap)
                    duplicate = duplicate || s.name == pe->name;
                if (duplicate) {
                    RAS1_PRINTF(RAS1_ERROR, "Monitor Path Duplicate - %s", pe->name);
                    continue;
                }
                snap.push_back({JMB_CheckNumber(pe->path.check), JMB_ObjectType(pe->path.check), pe->path,
                                pe->vector, pe->name});
            }
            pthread_mutex_unlock(&g->paths_lock);
            for (const Snapshot &s : snap) {
                uint32_t st = JMB_HandleMatches(s.path.check, s.path.object) ? ping(s.vector, s.path) : 2u;
                if (st == 0) {
                    RAS1_PRINTF(RAS1_STATE, "Monitor Path Successful for %s", s.name.c_str());
                    continue;
                }
                RAS1_PRINTF(RAS1_ERROR, "Monitor Path Failure, %d, for %s", st, s.name.c_str());
                if (st != 2) {
                    tell(e, s.name.c_str(), NCS_NoResponse);
                    break;
                }
            }
        } else {
            uint32_t st = JMB_HandleMatches(e->path.check, e->path.object) ? ping(e->vector, e->path) : 2u;
            if (st != 0 && st != 2) {
                // Reported once; checked again in ten days (set before the
                // client is told, so that what it is told about holds).
                e->interval = 864000;
                if (st != 1001) {
                    RAS1_PRINTF(RAS1_ERROR, "Monitor Path Failure for %s", e->name);
                    tell(e, e->name, NCS_NoResponse);
                }
            } else if (st == 2) {
                continue;
            }
        }
    }
    RAS1_PRINTF(RAS1_STATE, "Monitor Terminating");
    NotifyClient(&e->spec, NCS_MonitorEnds);
    return nullptr;
}

uint32_t MonitorPath(SQL1_Global *g, const SQL1_Handle *path, uint32_t interval, const SQL1_NotifySpec *spec,
                     uint32_t word, MonitorEntry **out)
{
    RAS1_ENTRY();
    if (!g || !spec || !out)
        RAS1_RETURN(NCS_BadArgument);
    MonitorEntry *e = new (std::nothrow) MonitorEntry;
    if (!e)
        RAS1_RETURN(NCS_NoStorage);
    e->global = g;
    e->interval = interval;
    e->spec = *spec;
    e->word = word;
    pthread_mutex_init(&e->mutex, nullptr);
    // Wake-up times are on the monotonic clock: a change of the wall clock
    // neither hurries nor delays a check.
    pthread_condattr_t ca;
    pthread_condattr_init(&ca);
    pthread_condattr_setclock(&ca, CLOCK_MONOTONIC);
    pthread_cond_init(&e->cond, &ca);
    pthread_condattr_destroy(&ca);
    *out = e;
    pthread_mutex_lock(&g->paths_lock);
    if (!g->monitor_anchor)
        g->monitor_anchor = new (std::nothrow) MonitorAnchor;
    MonitorAnchor *a = static_cast<MonitorAnchor *>(g->monitor_anchor);
    if (!a) {
        pthread_mutex_unlock(&g->paths_lock);
        RAS1_RETURN(NCS_NoStorage);
    }
    if (!path) {
        RAS1_PRINTF(RAS1_STATE, "Monitor All");
        a->all_list.push_back(e);
        a->all++;
    } else {
        RAS1_PRINTF(RAS1_STATE, "Monitor Specific");
        e->path = *path;
        // The path's name and vector as the client lists it.
        for (SQL1_Link *l = g->paths.next; l && l != &g->paths; l = l->next) {
            SQL1_PathEntry *pe = reinterpret_cast<SQL1_PathEntry *>(l);
            if (pe->path.object == path->object) {
                e->vector = pe->vector;
                snprintf(e->name, sizeof e->name, "%s", pe->name);
            }
        }
        if (!e->vector) {
            // A path of this requester not listed by the client.
            const SQL1_Object *o = static_cast<const SQL1_Object *>(path->object);
            if (o && o->cls)
                e->vector = static_cast<const SQL1_PathVector *>(o->cls->vector);
        }
        a->specific_list.push_back(e);
        a->specific++;
    }
    bool first = a->all + a->specific == 1;
    pthread_mutex_unlock(&g->paths_lock);
    if (!first)
        RAS1_RETURN(0);
    clock_gettime(CLOCK_MONOTONIC, &e->wake);
    JMB_Context *ctx = *_ctx1ab;
    pthread_attr_t *attr = ctx ? static_cast<pthread_attr_t *>(ctx->thread_attr_local) : nullptr;
    int rc = pthread_create(&a->thread, attr, MonitorTask, e);
    if (rc) {
        RAS1_PRINTF(RAS1_ERROR, "Monitor Thread create failed - %d", rc);
        RAS1_RETURN(NCS_NoThread);
    }
    e->started = true;
    RAS1_PRINTF(RAS1_STATE, "Monitor Thread Created");
    RAS1_RETURN(0);
}

uint32_t TerminateMonitor(MonitorEntry *e)
{
    if (!e)
        return 0;
    pthread_mutex_lock(&e->mutex);
    e->terminate = true;
    pthread_cond_signal(&e->cond);
    pthread_mutex_unlock(&e->mutex);
    return 0;
}

void JoinMonitor(SQL1_Global *g)
{
    MonitorAnchor *a = g ? static_cast<MonitorAnchor *>(g->monitor_anchor) : nullptr;
    if (!a)
        return;
    if (a->thread)
        pthread_join(a->thread, nullptr);
    pthread_mutex_lock(&g->paths_lock);
    g->monitor_anchor = nullptr;
    pthread_mutex_unlock(&g->paths_lock);
    for (auto *list : {&a->all_list, &a->specific_list})
        for (MonitorEntry *e : *list) {
            pthread_cond_destroy(&e->cond);
            pthread_mutex_destroy(&e->mutex);
            delete e;
        }
    delete a;
}

} // namespace ncsrq

using namespace ncsrq;

extern "C" {

__attribute__((visibility("default"))) uint32_t SQL1_MonitorPath(const SQL1_Handle *path, uint32_t interval,
                                                                 const SQL1_NotifySpec *spec, uint32_t word,
                                                                 SQL1_Handle *handle)
{
    uint32_t st = sql1init(128);
    SQL1_Global *g = SQL1_GlobalArea();
    if ((st != 0 && st != 4) || !g)
        return st ? st : (uint32_t)NCS_NoGlobalArea;
    MonitorEntry *e = nullptr;
    st = pfm1::region([&]() -> uint32_t { return MonitorPath(g, path, interval, spec, word, &e); },
                      [](uint32_t) -> uint32_t { return NCS_Abend; });
    if (handle) {
        handle->check = 0;
        handle->object = e;
    }
    return st;
}

__attribute__((visibility("default"))) uint32_t SQL1_TerminateMonitor(uint32_t, void *entry)
{
    return TerminateMonitor(static_cast<MonitorEntry *>(entry));
}

} // extern "C"
