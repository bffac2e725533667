// The probe list: nine rows per loaded probe (one per routine kind) with
// its library's version stamp and the engine's call statistics.
//
// Design notes:
// - A row's statistics are copied under the probe's statistics lock, so
//   its six words come from one moment.
#include "prbint.h"

#include <algorithm>
#include <new>
#include <string.h>

RAS1_UNIT("JMBPBLOC", "1.4");

namespace jmbprb {

// The row (124 bytes).
struct ProbeListRow {
    char name[32];
    char version[32];
    char date[11];
    char time[8];
    char routine[16];
    char unset;
    uint8_t stats[24];
};
static_assert(sizeof(ProbeListRow) == 124);
static_assert(offsetof(ProbeListRow, date) == 64 && offsetof(ProbeListRow, time) == 75);
static_assert(offsetof(ProbeListRow, routine) == 83 && offsetof(ProbeListRow, stats) == 100);

namespace {

struct RoutineName {
    uint16_t length;
    char name[16];
};
const RoutineName routine_names[9] = {
    {9, "SetupView"},        {12, "SetupRequest"},    {11, "SetupSample"},
    {12, "SetupSubview"},    {7, "Process"},          {15, "TeardownSubview"},
    {14, "TeardownSample"},  {15, "TeardownRequest"}, {12, "TeardownView"},
};

struct ListWork {
    CNT1_list_t *list;
    CNT1_list_entry_t *entry;
    PRB1_stat_record_t *stats;
    uint32_t module;
    uint32_t routine;
    ProbeListRow row;
};

bool is_probe(const CNT1_list_entry_t &e) { return e.user && memcmp(e.type, "PRBS", 4) == 0; }

// From index `at` on, the next probe entry (the count when none is left).
uint32_t next_probe(ListWork *w, uint32_t at, RAS1_epb_t *epb)
{
    while (at < w->list->count && !is_probe(w->list->entry[at])) {
        const CNT1_list_entry_t &e = w->list->entry[at];
        RAS1_Printf(epb, __LINE__, "Skipping entry %p %.40s type %.4s user %p", (const void *)&e, e.name, e.type, e.user);
        ++at;
    }
    w->module = at;
    if (at < w->list->count) {
        w->entry = &w->list->entry[at];
        w->stats = static_cast<PRB1_statistics_t *>(w->entry->user)->record;
    } else {
        w->entry = nullptr;
        w->stats = nullptr;
    }
    return at;
}

} // namespace

uint32_t PblSetupSample(uint32_t check, void *object)
{
    RAS1_ENTRY_NAMED("SetupSample");
    RAS1_RETURN(framed(ST_FAIL, [&]() -> uint32_t {
        auto *w = new (std::nothrow) ListWork();
        if (!w)
            return 50u;
        if (uint32_t rc = CNT1_ListModules(&w->list)) {
            jwytrerr(&RAS1__epb, __LINE__, "Error Listing probes. Status %d", (int)rc);
            delete w;
            return rc;
        }
        next_probe(w, 0, &RAS1__epb);
        w->routine = 0;
        PutParm(check, object, PRB1_WORKA, w);
        return ST_OK;
    }));
}

uint32_t PblProcess(uint32_t check, void *object)
{
    RAS1_ENTRY_NAMED("Process");
    RAS1_RETURN(framed(ST_FAIL, [&]() -> uint32_t {
        void *area = nullptr;
        if (uint32_t rc = GetParm(check, object, PRB1_WORKA, &area))
            return rc;
        auto *w = static_cast<ListWork *>(area);
        if (!w || !w->list || w->module >= w->list->count || !w->entry)
            return ST_END;
        ProbeListRow &r = w->row;
        if (w->routine == 0) {
            PutText(r.name, 32, w->entry->name, 32);
            PutText(r.version, 32, nullptr, 0);
            PutText(r.date, 11, nullptr, 0);
            PutText(r.time, 8, nullptr, 0);
            auto *d = static_cast<const PRB1_descriptor_t *>(w->entry->item);
            if (d && d->count >= PRB1_SLOT_COUNT && d->VersionStamp) {
                const char *version = nullptr, *date = nullptr, *time = nullptr;
                d->VersionStamp(&version, &date, &time);
                PutText(r.version, 32, version, 32);
                PutText(r.date, 11, date, 11);
                PutText(r.time, 8, time, 8);
            }
        }
        const RoutineName &n = routine_names[w->routine];
        memset(r.routine, ' ', sizeof r.routine);
        memcpy(r.routine, n.name, n.length);
        auto *area_stats = static_cast<PRB1_statistics_t *>(w->entry->user);
        BSS1_GetLock(&area_stats->lock);
        memcpy(r.stats, w->stats, sizeof r.stats);
        BSS1_ReleaseLock(&area_stats->lock);
        PRB1_row_t row{&r, (uint32_t)sizeof r};
        uint32_t st = PutParm(check, object, PRB1_JVAL, &row);
        if (++w->routine < 9) {
            ++w->stats;
        } else {
            w->routine = 0;
            next_probe(w, w->module + 1, &RAS1__epb);
        }
        return st;
    }));
}

uint32_t PblTeardownSample(uint32_t check, void *object)
{
    RAS1_ENTRY_NAMED("TeardownSample");
    RAS1_RETURN(framed(ST_FAIL, [&]() -> uint32_t {
        void *area = nullptr;
        if (uint32_t rc = GetParm(check, object, PRB1_WORKA, &area))
            return rc;
        auto *w = static_cast<ListWork *>(area);
        if (!w)
            return ST_OK;
        if (w->list)
            CNT1_FreeList(w->list);
        delete w;
        PutParm(check, object, PRB1_WORKA, nullptr);
        return ST_OK;
    }));
}

} // namespace jmbprb
