// Binding the requester to the SQL1 client of the base library and its
// start and end in a process: the package table (the base library's local
// path package, then the requester's network path anchor), the notify
// thread of processes that want asynchronous notification, or the sockets
// of the RPC server already running in the process.
#include "ncsrq.h"
#include "ncsnfy.h"
#include "pfm1.h"
#include "ras1.h"
#include <string.h>

RAS1_UNIT("JMBNRIN", "1.1");

namespace ncsrq {

namespace {

const Package package_table[] = {
    {vpi11int, vpi11trm, "PKG##1"},
    {vpa11int, vpa11trm, "PKG##1"},
};

// Waits for the notify thread's start: its status.
uint32_t wait_started(SQL1_WaitBlock *w)
{
    pthread_mutex_lock(&w->mutex);
    int rc = 0;
    while (!w->posted) {
        rc = pthread_cond_wait(&w->cond, &w->mutex);
        if (rc && rc != EINTR)
            break;
    }
    uint32_t status = w->posted ? w->status : (rc ? (uint32_t)rc : 22u);
    w->posted = 0;
    w->status = 0;
    pthread_mutex_unlock(&w->mutex);
    return status;
}

} // namespace

const Package *Packages(size_t *count)
{
    *count = sizeof package_table / sizeof package_table[0];
    return package_table;
}

uint32_t InitPackages(const Package *packages, size_t count)
{
    RAS1_ENTRY();
    size_t run = 0;
    uint32_t status = pfm1::region(
        [&]() -> uint32_t {
            uint32_t st = 0;
            for (size_t i = 0; i < count && st == 0; ++i) {
                st = packages[i].init();
                run = i + 1;
                if (st)
                    RAS1_PRINTF(RAS1_ERROR, "%s init routine status = %d", packages[i].name, st);
            }
            return st;
        },
        [&](uint32_t) -> uint32_t {
            // The package that raised does not count as run.
            RAS1_PRINTF(RAS1_ERROR, "%s init routine abend", packages[run].name);
            return (uint32_t)NCS_Abend8;
        });
    if (status)
        pfm1::region(
            [&] {
                for (size_t i = run; i-- > 0;)
                    packages[i].term();
            },
            [](uint32_t) {});
    RAS1_RETURN(status);
}

uint32_t InitRequester(SQL1_Global *g, uint32_t (*start_notify)(SQL1_NotifyArea *))
{
    RAS1_ENTRY_NAMED("SQLR_InitRequester");
    if (!g) {
        RAS1_PRINTF(RAS1_ERROR, "Unable to locate SQL1 global area. status = %d", 0);
        RAS1_RETURN(NCS_NoGlobalArea);
    }
    size_t count = 0;
    const Package *packages = Packages(&count);
    uint32_t status = InitPackages(packages, count);
    if (status)
        RAS1_RETURN(status);
    QZDS_SetRowsetResolver(ResolveReader);
    SQL1_NotifyArea *n = g->notify ? g->notify : &g->notify_area;
    if (g->options & 0x80) {
        SQL1_WaitBlock *w = &n->started;
        w->status = 0;
        w->posted = 0;
        if (pthread_cond_init(&w->cond, nullptr) || pthread_mutex_init(&w->mutex, nullptr))
            RAS1_RETURN(NCS_NoThread);
        uint32_t st = start_notify(n);
        if (st)
            RAS1_RETURN(NCS_NoThread);
        wait_started(w);
        pthread_cond_destroy(&w->cond);
        pthread_mutex_destroy(&w->mutex);
        RAS1_PRINTF(RAS1_STATE, "Asynchronous Notify Server Task Started");
        RAS1_RETURN(0);
    }
    JMB_Context *ctx = *_ctx1ab;
    const SQL1_ServerSockets *anchor = ctx ? static_cast<const SQL1_ServerSockets *>(ctx->sockets_anchor) : nullptr;
    if (!anchor) {
        RAS1_PRINTF(RAS1_STATE, "SQL1_Initialize - No Sockets Anchor.");
        RAS1_RETURN(0);
    }
    if (n->sockets) {
        RAS1_PRINTF(RAS1_DETAIL, "# Available Sockets = %d. SQL1 sockets area at %p", n->count, (void *)n->sockets);
        RAS1_RETURN(0);
    }
    RAS1_RETURN(CopyServerSockets(n, anchor));
}

uint32_t TermRequester(SQL1_Global *g)
{
    RAS1_ENTRY_NAMED("SQLR_TermRequester");
    uint32_t status = DestroyServer(g ? g->notify : nullptr);
    const char *name = "";
    size_t count = 0;
    const Package *packages = Packages(&count);
    uint32_t st = pfm1::region(
        [&]() -> uint32_t {
            uint32_t s = 0;
            for (size_t i = count; i-- > 0 && s == 0;) {
                name = packages[i].name;
                s = packages[i].term();
            }
            return s;
        },
        [&](uint32_t) -> uint32_t {
            RAS1_PRINTF(RAS1_ERROR, "Package termination abend for %s", name);
            return (uint32_t)NCS_Abend8;
        });
    RAS1_RETURN(status ? status : st);
}

} // namespace ncsrq

using namespace ncsrq;

extern "C" {

static uint32_t SQLR_InitRequester(void) { return InitRequester(SQL1_GlobalArea(), StartNotifyThread); }
static uint32_t SQLR_TermRequester(void) { return TermRequester(SQL1_GlobalArea()); }

__attribute__((visibility("default"))) uint32_t sql1init(uint32_t options)
{
    return jmbsqini(options, SQLR_InitRequester, SQLR_TermRequester);
}

__attribute__((visibility("default"))) uint32_t sql1cpth(const char *spec, uint32_t info, SQL1_Handle *path)
{
    return jmbsqcrp(spec, info, path, 128, SQLR_InitRequester, SQLR_TermRequester);
}

} // extern "C"
