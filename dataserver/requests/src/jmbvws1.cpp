// Server views and their sampling on the view threads.
//
// A view thread holds the view lock for its whole run; TakeSample,
// RedriveSample and DestroyServerView therefore see a running sample only
// through the dispatch state, and release the view lock while they wait
// for a dispatch to end. The storage lock makes the redrive handshake
// atomic: the thread holds it from the end of a pass through its loop
// test, so a redrive either lands as a pending redrive the loop sees or
// finds the thread gone and dispatches anew.
#include "vvw1.h"
#include "anc1.h"
#include "pm1.h"
#include "prb1.h"
#include "bss1.h"
#include "ras1.h"
#include "thm1.h"
#include "vrs1.h"
#include "vst1.h"
#include "vpm1.h"
#include "vrq1.h"
#include <stdlib.h>
#include <string.h>
#include <atomic>
#include <chrono>
#include <mutex>
#include <new>
#include <unordered_set>
#include <vector>

RAS1_UNIT("jmbvws1", "1.1");
static RAS1_epb_t epb = {&RAS1__unit, "VVW1", 4, __LINE__, &RAS1__unit_sync, RAS1_PUBLIC, 0, 0};

namespace vvw1 {
namespace {

const char *const thread_class = "VVW1_View";

enum : uint16_t {
    F_DEFER_SETUP = 0x0800, F_DEFERRED = 0x1000, F_COMPLETE = 0x4000, F_SAMPLING = 0x8000,
};
enum : uint16_t { V_FILTER = 0x100, V_REDRIVE = 0x200, V_HAVING = 0x400 };
enum : uint8_t { D_DISPATCHED = 1, D_RUNNING = 2, D_FINISHED = 4 };

bool deferring(uint32_t st) { return st == 76 || st == 77 || st == 78; }

// A request's own filter over a shared sample's rows, as the rowset
// service calls it: a non-zero answer drops the row (or group).
struct TreeFilter : vrs1::RowFilter {
    JMB_Handle filter{};
    static uint32_t run(vrs1::RowFilter *f)
    {
        auto *t = static_cast<TreeFilter *>(f);
        return vst1::ProcessFilter(t->filter.check, t->filter.object);
    }
};

enum : uint32_t { PRIVATE = 1, SHARED = 2 };

struct View {
    JMB_ObjectHead head{{'V', 'W', 'V', 'W'}, 0, JMB_TYPE_ENGINE};
    uint32_t kind = PRIVATE;
    // shared view: its name, blank padded, and its members; member view:
    // the shared view it reads
    char name[32];
    View *shared = nullptr;
    uint32_t members = 0;
    uint32_t found = 0;                 // 602 when a member joined an existing shared view
    uint32_t alias = 0;                 // private and member views: the handle alias
    int64_t ended = -1;                 // a shared view's latest complete sample, steady seconds
    TreeFilter row_filter, group_filter;
    RequestLink request;
    JMB_Handle plan{};
    vrs1::Collector *collector = nullptr;
    vrs1::Header *sample = nullptr;
    JMB_Handle table{};
    // the sample block
    uint32_t dist_check = 0;
    vrs1::Distributor *dist = nullptr;
    void *entry = nullptr;
    uint32_t ready_status = 0;

    int32_t age = 0;
    uint16_t sample_flags = 0;
    uint16_t view_flags = 0;
    uint32_t sample_status = 0;
    THM1_event_t event;
    bool sample_requested = false;
    std::atomic<bool> destroy{false};
    bool request_setup = false;
    uint32_t redrive_code = 0;
    uint8_t dispatch = 0;
    uint32_t dispatch_count = 0;
    uint32_t samples = 0;
    EventFilter *filter = nullptr;      // view storage; view flag 0x100 says it exists
    std::mutex view_lock;
    std::mutex storage_lock;
    std::vector<void *> view_storage, sample_storage;

    View()
    {
        pthread_mutex_init(&event.mutex, nullptr);
        pthread_cond_init(&event.cond, nullptr);
        event.value = 0;
        event.posted = 1;   // nothing outstanding
    }
    ~View()
    {
        pthread_cond_destroy(&event.cond);
        pthread_mutex_destroy(&event.mutex);
    }
};

std::mutex anchor_lock;
uint32_t id_counter = 0;
bool class_defined = false;
// Views that exist: a handle is looked up here before its view is read, so
// a stale handle never touches freed storage.
std::unordered_set<View *> views;
// Shared views by name; joined and left under the anchor lock, so a shared
// view whose last member leaves cannot be joined in between.
std::vector<View *> shared_views;

int64_t steady_seconds()
{
    return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

View *live(uint32_t check, void *view)
{
    auto *v = static_cast<View *>(view);
    std::lock_guard<std::mutex> g(anchor_lock);
    return views.count(v) && v->head.check == JMB_CheckNumber(check) ? v : nullptr;
}

int32_t setting(const char *name, int32_t fallback)
{
    const char *v = BSS1_GetEnv(name, nullptr);
    if (!v || !*v)
        return fallback;
    char *end = nullptr;
    long n = strtol(v, &end, 10);
    return (*end || n < 1 || n > 10000) ? fallback : (int32_t)n;
}

// Waits until the outstanding dispatch has posted its completion event.
// Called with the view lock held through `g`; releases it while waiting.
void collect(View *v, std::unique_lock<std::mutex> &g)
{
    while (v->dispatch & D_DISPATCHED) {
        g.unlock();
        pthread_mutex_lock(&v->event.mutex);
        while (!v->event.posted)
            pthread_cond_wait(&v->event.cond, &v->event.mutex);
        pthread_mutex_unlock(&v->event.mutex);
        g.lock();
        if (v->dispatch & D_FINISHED)
            v->dispatch = 0;
    }
}

uint32_t dispatch(View *v)
{
    pthread_mutex_lock(&v->event.mutex);
    v->event.posted = 0;
    pthread_mutex_unlock(&v->event.mutex);
    v->dispatch = D_DISPATCHED;
    ++v->dispatch_count;
    uint32_t st = THM1_Dispatch(thread_class, v, &v->event, 0);
    if (st) {
        RAS1_Printf(&epb, __LINE__, "THM1 Dispatch failed %d View %p flags 0x%.08X", (int)st, (void *)v,
                    (unsigned)v->sample_flags);
        v->dispatch = 0;
        --v->dispatch_count;
        pthread_mutex_lock(&v->event.mutex);
        v->event.posted = 1;
        pthread_mutex_unlock(&v->event.mutex);
    }
    return st;
}

void release_sample_storage(View *v)
{
    std::lock_guard<std::mutex> g(v->storage_lock);
    for (void *p : v->sample_storage)
        free(p);
    v->sample_storage.clear();
}

int64_t wall_seconds()
{
    return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
        .count();
}

// Hands the sample buffer to the request's distributor; with `release` the
// distributor lets go of it again at once (rows held back or passed on
// without telling the request).
uint32_t hand_over(View *v, bool release)
{
    if (!v->dist || !v->sample)
        return 0;
    uint32_t cs = vrs1::ConfigureDistributor(v->dist_check, v->dist, v->collector->check, v->collector);
    if (cs)
        RAS1_Printf(&epb, __LINE__, "Bad status from %s, %d", "VRS1_ConfigureDistribution", (int)cs);
    else if ((cs = vrs1::UseBuffer(v->dist_check, v->dist, v->sample->check, v->sample)))
        RAS1_Printf(&epb, __LINE__, "Bad status from %s, %d", "VRS1_UseBuffer", (int)cs);
    else if (release)
        vrs1::ReleaseBuffer(v->dist_check, v->dist);
    return cs;
}

// One pass over the table. Returns the pass's status.
//
// An event filter decides after each complete pass: an empty sample under
// pacing is redriven at once (76 with the redrive flag set, so the loop of
// ManageView runs the next pass without a new dispatch); rows held back
// (403, 405) still complete the sample, but the distributor lets go of
// them before the request is told.
uint32_t sample_pass(View *v)
{
    bool deferred = v->sample_flags & F_DEFERRED;
    uint32_t code = v->redrive_code;
    v->redrive_code = 0;
    EventFilter *f = (v->view_flags & V_FILTER) ? v->filter : nullptr;
    bool having = v->view_flags & V_HAVING;
    bool begin = !deferred || (f && (f->state & 0xC0) == 0xC0);
    v->sample_flags |= F_SAMPLING;
    v->sample_status = 0;
    {
        std::lock_guard<std::mutex> g(v->storage_lock);
        v->view_flags &= ~V_REDRIVE;
    }
    uint32_t st = 0;
    auto *t = static_cast<vst1::Table *>(v->table.object);
    if (begin) {
        st = vrs1::BeginSample(v->collector->check, v->collector, 0);
        if (st)
            RAS1_Printf(&epb, __LINE__, "Bad status from %s, %d", "VRS1_BeginSample", (int)st);
    }
    if (f)
        f->state &= ~0xFFu;
    auto end_sample = [&] {
        vrs1::Header *h = nullptr;
        uint32_t es = vrs1::EndSample(v->collector->check, v->collector, &h);
        if (h)
            v->sample = h;
        if (es) {
            RAS1_Printf(&epb, __LINE__, "Bad status from %s, %d", "VRS1_EndSample", (int)es);
            if (!st)
                st = es;
        } else if (f && having && (st == 0 || st == 74) && h) {
            // The rows that passed the HAVING filter decide.
            if (uint32_t fs = FilterEvents(f, &v->view_flags, &v->sample_flags, having, h->rowTableCount,
                                           wall_seconds()))
                st = fs;
        }
    };
    if (!st && code == 0) {
        if (!deferred || (v->sample_flags & F_DEFER_SETUP)) {
            v->sample_flags &= ~F_DEFER_SETUP;
            st = vst1::SetupSample(v->table.check, t);
            if (st && !deferring(st))
                RAS1_Printf(&epb, __LINE__, "Bad status from %s, %d", "VST1_SetupSample", (int)st);
        }
        v->sample_flags &= ~F_DEFERRED;
        if (!st && !v->destroy.load()) {
            st = vst1::ProcessTable(v->table.check, t);
            if (st && st != 71 && st != 74 && st != 76 && st != 77)
                RAS1_Printf(&epb, __LINE__, "ProcessTable Error status = ( %d ).", (int)st);
            if (st != 76 && st != 77) {
                uint32_t ts = vst1::TeardownSample(v->table.check, t);
                if (ts && !st)
                    st = ts;
            }
        }
        if (deferring(st)) {
            v->sample_flags |= F_DEFERRED;
            if (st != 77)
                v->sample_flags |= F_DEFER_SETUP;
        }
        if (f && (v->sample_flags & F_DEFERRED))
            ++f->deferred;
        else if (f && !having && (st == 0 || st == 74)) {
            if (uint32_t fs = FilterEvents(f, &v->view_flags, &v->sample_flags, having, t->block.row_count,
                                           wall_seconds()))
                st = fs;
        }
        if (!(v->sample_flags & F_DEFERRED) || (f && (v->view_flags & V_REDRIVE) && (f->state & 0xC0) == 0xC0))
            end_sample();
    } else if (code != 0) {
        // A redrive that ends the deferred sample.
        v->sample_flags &= ~(F_DEFERRED | F_DEFER_SETUP);
        uint32_t ts = vst1::TeardownSample(v->table.check, t);
        if (ts)
            RAS1_Printf(&epb, __LINE__, "Bad status from %s, %d", "VST1_TearDownSample", (int)ts);
        else
            end_sample();
    }
    if (!(v->sample_flags & F_DEFERRED) || (f && (v->view_flags & V_REDRIVE))) {
        release_sample_storage(v);
        if (f && (f->state & 0xC0) == 0xC0 && (v->sample_flags & F_DEFERRED)) {
            // Redriven with delivery: the rows go to the distributor, the
            // request is not told.
            hand_over(v, true);
            v->sample = nullptr;
        }
    }
    if (st == 71 || st == 74)
        st = 0;
    else if (code != 0)
        st = code;
    v->sample_status = st;
    return st;
}

void deliver(View *v, uint32_t st)
{
    bool held = (v->view_flags & V_FILTER) && v->filter && (v->filter->state & 0x30) == 0x30;
    if (uint32_t cs = hand_over(v, held))
        if (!st)
            st = cs;
    v->sample = nullptr;
    v->sample_requested = false;
    v->sample_flags = F_COMPLETE;
    if (v->kind == SHARED && !st)
        v->ended = steady_seconds();
    ++v->samples;
    if (v->request.rowset_ready) {
        v->ready_status = v->request.rowset_ready(v->request.check, v->request.request, v->entry, st);
        if (v->ready_status)
            RAS1_Printf(&epb, __LINE__, "Bad status from %s, %d", "Rowset Ready", (int)v->ready_status);
    }
}

uint32_t ManageView(void *arg)
{
    auto *v = static_cast<View *>(arg);
    std::unique_lock<std::mutex> g(v->view_lock);
    std::unique_lock<std::mutex> s(v->storage_lock);
    v->dispatch |= D_RUNNING;
    s.unlock();
    uint32_t st = 0;
    for (;;) {
        if (v->destroy.load())
            break;
        st = sample_pass(v);
        if (!(v->sample_flags & F_DEFERRED) && !v->destroy.load())
            deliver(v, st);
        s.lock();
        if (!((v->view_flags & V_REDRIVE) && deferring(st) && !v->destroy.load()))
            break;
        s.unlock();
    }
    if (!s.owns_lock())
        s.lock();
    --v->dispatch_count;
    v->dispatch = (uint8_t)((v->dispatch & ~D_RUNNING) | D_FINISHED);
    s.unlock();
    return st;
}

uint32_t free_view(View *v);

// A member leaves its shared view; the last member takes the shared view
// with it (off the list first, so no one joins it meanwhile).
void leave_shared(View *v)
{
    View *sv = v->shared;
    if (!sv)
        return;
    v->shared = nullptr;
    bool last;
    {
        std::lock_guard<std::mutex> a(anchor_lock);
        std::lock_guard<std::mutex> g(sv->view_lock);
        last = --sv->members == 0;
        if (last)
            for (auto it = shared_views.begin(); it != shared_views.end(); ++it)
                if (*it == sv) {
                    shared_views.erase(it);
                    break;
                }
    }
    if (!last)
        return;
    sv->destroy.store(true);
    {
        std::unique_lock<std::mutex> g(sv->view_lock);
        collect(sv, g);
    }
    pthread_mutex_lock(&sv->event.mutex);
    while (!sv->event.posted)
        pthread_cond_wait(&sv->event.cond, &sv->event.mutex);
    pthread_mutex_unlock(&sv->event.mutex);
    free_view(sv);
}

uint32_t free_view(View *v)
{
    auto *t = static_cast<vst1::Table *>(v->table.object);
    if (t) {
        if (v->sample_flags & F_DEFERRED)
            vst1::TeardownSample(v->table.check, t);
        if (v->request_setup)
            vst1::TeardownRequest(v->table.check, t);
        vst1::TeardownView(v->table.check, t);
        vst1::DestroyTable(v->table.check, t);
    }
    // A member's filters are built over its own collector's columns and go
    // with its plan, before that collector.
    if (v->kind == PRIVATE && v->shared && v->plan.object) {
        auto *p = static_cast<VPM1_Plan *>(v->plan.object);
        p->table_object = JMB_Handle{};
        DestroyViewPlan(v->plan.check, p);
        v->plan = JMB_Handle{};
    }
    if (v->collector)
        vrs1::DestroyCollector(v->collector->check, v->collector);
    if (v->plan.object)
        DestroyViewPlan(v->plan.check, static_cast<VPM1_Plan *>(v->plan.object));
    for (void *p : v->view_storage)
        free(p);
    for (void *p : v->sample_storage)
        free(p);
    {
        std::lock_guard<std::mutex> g(anchor_lock);
        views.erase(v);
        __atomic_store_n(&v->head.check, (uint16_t)JMB_CHECK_DESTROYED, __ATOMIC_RELEASE);
    }
    if (v->alias) {
        if (uint32_t st = ANC1_ReleaseAlias(v->alias))
            RAS1_Printf(&epb, __LINE__, "ANC1_Release View Alias error. Alias = %d Status = %d\n", (int)v->alias,
                        (int)st);
        else if (RAS1_Sync(&epb) & RAS1_STATE)
            RAS1_Printf(&epb, __LINE__, "View Handle alias released: %d", (int)v->alias);
        v->alias = 0;
    }
    leave_shared(v);
    delete v;
    return 0;
}

View *new_view()
{
    auto *v = new (std::nothrow) View;
    if (!v)
        return nullptr;
    std::lock_guard<std::mutex> g(anchor_lock);
    v->head.check = JMB_NextCheck(&id_counter);
    return v;
}

// The table's view and request set-up of a private or a new shared view.
uint32_t setup_view(View *v)
{
    auto *t = static_cast<vst1::Table *>(v->table.object);
    uint32_t st = vst1::SetupView(v->table.check, t);
    if (!st) {
        st = vst1::SetupRequest(v->table.check, t);
        v->request_setup = st == 0;
    }
    return st;
}

// Joins the shared view of the member's name, or creates it: its own plan
// of the statement (it outlives the member that created it), a collector
// that keeps its newest sample, and the table of the view's definition.
uint32_t locate_create_shared(View *m, const PRS_ListDescriptor *list, uint32_t statement, uint32_t attributes)
{
    std::lock_guard<std::mutex> a(anchor_lock);
    for (View *sv : shared_views)
        if (memcmp(sv->name, m->name, sizeof m->name) == 0) {
            std::lock_guard<std::mutex> g(sv->view_lock);
            ++sv->members;
            m->shared = sv;
            m->found = 602;
            return 0;
        }
    auto *sv = new (std::nothrow) View;
    if (!sv)
        return NO_STORAGE;
    sv->head.check = JMB_NextCheck(&id_counter);
    sv->kind = SHARED;
    memcpy(sv->name, m->name, sizeof sv->name);
    uint32_t st = CreateViewPlan(list, statement, attributes, &sv->plan);
    if (!st)
        st = vrs1::CreateCollector(sv->head.check, sv, &sv->collector, 1);
    if (!st) {
        JMB_Handle self{JMB_CheckWord(sv->head.check, JMB_TYPE_ENGINE), sv};
        JMB_Handle ch{JMB_CheckWord(sv->collector->check, 0), sv->collector};
        st = CreateTable(sv->plan.check, static_cast<VPM1_Plan *>(sv->plan.object), &self, &ch, &sv->table);
    }
    if (!st)
        st = setup_view(sv);
    if (st) {
        RAS1_Printf(&epb, __LINE__, "Bad status from %s, %d", "VVW11_LocateCreateSharedView", (int)st);
        // free_view takes the anchor lock: undo by hand here.
        auto *t = static_cast<vst1::Table *>(sv->table.object);
        if (t) {
            if (sv->request_setup)
                vst1::TeardownRequest(sv->table.check, t);
            vst1::TeardownView(sv->table.check, t);
            vst1::DestroyTable(sv->table.check, t);
        }
        if (sv->collector)
            vrs1::DestroyCollector(sv->collector->check, sv->collector);
        if (sv->plan.object)
            DestroyViewPlan(sv->plan.check, static_cast<VPM1_Plan *>(sv->plan.object));
        delete sv;
        return st;
    }
    sv->members = 1;
    views.insert(sv);
    shared_views.push_back(sv);
    m->shared = sv;
    return 0;
}

// A member reads the shared view's samples through a definition-only
// collector of its own: its columns name the shared view's slots, and the
// rowset service applies the member's WHERE (the shared filter), column
// functions, order and HAVING to the shared rows for this request alone.
uint32_t setup_member(View *m)
{
    auto *p = static_cast<VPM1_Plan *>(m->plan.object);
    View *sv = m->shared;
    uint32_t st = vrs1::CreateCollector(m->head.check, m, &m->collector, 3);
    if (st)
        return st;
    JMB_Handle ch{JMB_CheckWord(m->collector->check, 0), m->collector};
    st = ManageSharedColumns(m->plan.check, p, &sv->table, &ch);
    if (st) {
        RAS1_Printf(&epb, __LINE__, "Bad status from %s, %d", "VPM1_ManageSharedColumns", (int)st);
        return st;
    }
    if ((st = vrs1::EndColumnBuild(m->collector->check, m->collector)))
        return st;
    JMB_Handle f{};
    if (CompileSharedFilters(m->plan.check, p, &sv->table, &ch, &f) == 0 && f.object) {
        m->row_filter.filter = f;
        m->row_filter.evaluate = TreeFilter::run;
        m->view_flags |= 0x8000;
    }
    f = JMB_Handle{};
    if (CompileHavingFilters(m->plan.check, p, &sv->table, &ch, 1, &f) == 0 && f.object) {
        m->group_filter.filter = f;
        m->group_filter.evaluate = TreeFilter::run;
        m->view_flags |= 0x400;
    }
    return 0;
}

// Waits for the shared view's outstanding sample, or starts one and waits
// for it, with the shared view's lock held through `g`.
uint32_t shared_sample(View *sv, std::unique_lock<std::mutex> &g, int32_t age)
{
    if (sv->dispatch & D_DISPATCHED) {
        collect(sv, g);
        return sv->sample_status;
    }
    if (sv->sample_flags & F_DEFERRED) {
        // The probe holds the shared sample open: an event that arrived is
        // the table's; otherwise the member resumes the sample and waits
        // for it as for a new one.
        auto *t = static_cast<vst1::Table *>(sv->table.object);
        if (t && vst1::EventActive(sv->table.check, t) == 1) {
            if (uint32_t ps = vst1::ProcessEvent(sv->table.check, t)) {
                RAS1_Printf(&epb, __LINE__, "Process Event failed. status %d", (int)ps);
                return EVENT_FAILED;
            }
            return EVENT_ACTIVE;
        }
        sv->sample_flags &= ~F_SAMPLING;
        if (uint32_t st = dispatch(sv))
            return st;
        collect(sv, g);
        return (sv->sample_flags & F_DEFERRED) ? EVENT_ACTIVE : sv->sample_status;
    }
    if (sv->ended >= 0 && age >= 0 && steady_seconds() - sv->ended <= age)
        return 0;                  // the newest sample is young enough
    sv->sample_requested = true;
    sv->sample_flags = 0;
    if (uint32_t st = dispatch(sv))
        return st;
    collect(sv, g);
    if (sv->sample_flags & F_DEFERRED)
        return EVENT_ACTIVE;
    return sv->sample_status;
}

// A member's sample: the shared view's newest (after sampling it when it
// has none young enough and none running), handed to the request's
// distributor, the request told at once. 606 says the request was told.
uint32_t member_sample(View *m, std::unique_lock<std::mutex> &mg, uint32_t dist_check, vrs1::Distributor *dist,
                       int32_t age, void *entry)
{
    View *sv = m->shared;
    vrs1::Header *h = nullptr;
    uint32_t st;
    {
        std::unique_lock<std::mutex> g(sv->view_lock);
        st = shared_sample(sv, g, age);
        if (!st && (st = vrs1::FindSample(sv->collector->check, sv->collector, age, &h)))
            RAS1_Printf(&epb, __LINE__, "Bad status from %s, %d", "VRS1_FindSample", (int)st);
        if (!st) {
            m->dist_check = dist_check;
            m->dist = dist;
            dist->rowFilter = (m->view_flags & 0x8000) ? &m->row_filter : nullptr;
            dist->groupFilter = (m->view_flags & 0x400) ? &m->group_filter : nullptr;
            st = vrs1::ConfigureDistributor(dist_check, dist, m->collector->check, m->collector);
            if (st)
                RAS1_Printf(&epb, __LINE__, "Bad status from %s, %d", "VRS1_ConfigureDistribution", (int)st);
            else if ((st = vrs1::UseBuffer(dist_check, dist, h->check, h)))
                RAS1_Printf(&epb, __LINE__, "Bad status from %s, %d", "VRS1_UseBuffer", (int)st);
        }
    }
    if (st)
        return st;
    ++m->samples;
    m->sample_status = 0;
    m->sample_flags = F_COMPLETE;
    mg.unlock();
    if (m->request.rowset_ready) {
        uint32_t rs = m->request.rowset_ready(m->request.check, m->request.request, entry, 0);
        if (rs)
            RAS1_Printf(&epb, __LINE__, "Bad status from %s, %d", "Rowset Ready", (int)rs);
    }
    return TOLD;
}

uint32_t storage(View *v, std::vector<void *> &list, size_t size, void **out);

// The live view a probe handle leads to: a view handle, or the handle of
// a table or of one of its access objects (through the table's view).
// A live table's view lives (the view owns the table), so that path takes
// no lock: a shared view's first probes run while its creator holds the
// anchor lock.
View *view_of_handle(uint32_t check, void *object)
{
    if (!object)
        return nullptr;
    if (View *v = live(check, object))
        return v;
    vst1::Table *t = vst1::TableOf(check, object);
    auto *v = t ? static_cast<View *>(t->view.object) : nullptr;
    if (!v || memcmp(v->head.eye, "VWVW", 4) != 0 || !JMB_HandleMatches(t->view.check, v))
        return nullptr;
    return v;
}

// The view a notification token names. The alias is compared with the
// view's own under the anchor lock, so a view destroyed meanwhile (its
// alias released, its address perhaps reused) is never taken for it.
View *view_of_alias(uint32_t alias)
{
    void *address = nullptr;
    if (ANC1_ConvertAlias(alias, &address))
        return nullptr;
    auto *v = static_cast<View *>(address);
    std::lock_guard<std::mutex> g(anchor_lock);
    return views.count(v) && v->alias == alias ? v : nullptr;
}

uint32_t probe_view_storage(uint32_t check, void *object, uint32_t size, void **out)
{
    if (!out)
        return 1;
    *out = nullptr;
    View *v = view_of_handle(check, object);
    return v ? storage(v, v->view_storage, size, out) : STALE;
}

uint32_t probe_notify(uint32_t check, void *object, const uint32_t *token, uint32_t type, uint32_t code)
{
    if (type != PRB1_NOTIFY_REDRIVE)
        return 1;
    View *v = token && *token ? view_of_alias(*token) : view_of_handle(check, object);
    if (!v)
        return STALE;
    // A member's samples are its shared view's.
    if (v->shared)
        v = v->shared;
    return RedriveSample(JMB_CheckWord(v->head.check, JMB_TYPE_ENGINE), v, code);
}

// The view's event-filter control, made from the request's specification
// on the first sample that asks for it; a time window without a start
// opens now.
uint32_t event_filter(View *v)
{
    if (!v->filter) {
        void *p = nullptr;
        if (uint32_t st = storage(v, v->view_storage, sizeof(EventFilter), &p))
            return st;
        auto *f = new (p) EventFilter;
        if (v->request.event_spec)
            v->request.event_spec(v->request.check, v->request.request, f);
        if ((f->options & 0x1000) && f->base == 0)
            f->base = f->count_threshold;
        v->filter = f;
        v->view_flags |= V_FILTER;
    }
    if ((v->filter->options & 0x4000) && v->filter->start == 0)
        v->filter->start = wall_seconds();
    return 0;
}

} // namespace

uint32_t Initialize()
{
    std::lock_guard<std::mutex> g(anchor_lock);
    if (class_defined)
        return 0;
    int32_t threads = setting("JMB_VIEWTHREADS", 5);
    int32_t max = setting("JMB_MAXVIEWTHREADS", -1);
    if (max != -1 && max < threads)
        max = threads;
    uint32_t st = THM1_DefineClass(thread_class, threads, max, ManageView);
    if (st == THM1_NotInitialized) {
        THM1_Initialize();
        st = THM1_DefineClass(thread_class, threads, max, ManageView);
    }
    if (st && st != THM1_Exists)
        return st;
    class_defined = true;
    PRB1_SetService(PRB1_SVC_GETVIEWSTORAGE, reinterpret_cast<uintptr_t>(&probe_view_storage));
    PRB1_SetService(PRB1_SVC_NOTIFYSERVER, reinterpret_cast<uintptr_t>(&probe_notify));
    return 0;
}

uint32_t Terminate()
{
    std::lock_guard<std::mutex> g(anchor_lock);
    if (class_defined) {
        PRB1_SetService(PRB1_SVC_GETVIEWSTORAGE, 0);
        PRB1_SetService(PRB1_SVC_NOTIFYSERVER, 0);
        THM1_RemoveClass(thread_class);
    }
    class_defined = false;
    return 0;
}

namespace {
// The statement's SYSTEM.PARMA functions become named parameters of the
// request (name and value as given; a value that is a parameter marker is
// left to the requester), so that the probes find them.
uint32_t put_parmas(const RequestLink &link, const VPM1_Plan *p)
{
    if (!p || !link.request)
        return 0;
    for (const VPM1_Function *f = p->parma; f; f = f->next_list) {
        const VPM1_Arg *name = f->args, *value = name ? name->next : nullptr;
        if (!name || !value || value->kind == 20 || !name->data || !value->data)
            continue;
        uint32_t st = vrq1::PutParmAExt(link.check, link.request, static_cast<const char *>(name->data), 452,
                                        name->length, name->length, static_cast<const char *>(value->data),
                                        value->kind == 25 ? 1022u : 452u, value->length, value->length, 0);
        if (st)
            return st;
    }
    return 0;
}
} // namespace

uint32_t CreateServerView(const RequestLink &link, const PRS_ListDescriptor *list, uint32_t statement,
                          uint32_t attributes, JMB_Handle *out)
{
    *out = JMB_Handle{};
    View *v = new_view();
    if (!v)
        return NO_STORAGE;
    v->request = link;
    uint32_t st = ANC1_ReserveAlias(&v->alias, v);
    if (st) {
        RAS1_Printf(&epb, __LINE__, "ANC1_Reserve View Alias error. Status = %d\n", (int)st);
        v->alias = 0;
        free_view(v);
        return st;
    }
    if (RAS1_Sync(&epb) & RAS1_STATE)
        RAS1_Printf(&epb, __LINE__, "View Handle alias created: %d", (int)v->alias);
    st = CreateViewPlan(list, statement, attributes, link.request_flags, &v->plan);
    if (!st)
        st = put_parmas(link, static_cast<const VPM1_Plan *>(v->plan.object));
    uint32_t kind = 0;
    char name[33] = {};
    if (!st)
        st = QueryViewAttribute(v->plan.check, static_cast<VPM1_Plan *>(v->plan.object), name, &kind);
    if (!st && (kind & 1)) {
        memset(v->name, ' ', sizeof v->name);
        memcpy(v->name, name, strnlen(name, sizeof v->name));
        st = locate_create_shared(v, list, statement, attributes);
        if (!st)
            st = setup_member(v);
    } else if (!st) {
        st = vrs1::CreateCollector(v->head.check, v, &v->collector, 2);
        if (!st) {
            JMB_Handle self{JMB_CheckWord(v->head.check, JMB_TYPE_ENGINE), v};
            JMB_Handle ch{JMB_CheckWord(v->collector->check, 0), v->collector};
            st = CreateTable(v->plan.check, static_cast<VPM1_Plan *>(v->plan.object), &self, &ch, &v->table);
        }
        if (!st)
            static_cast<vst1::Table *>(v->table.object)->block.handle_alias = v->alias;
        if (!st)
            st = setup_view(v);
    }
    if (st) {
        RAS1_Printf(&epb, __LINE__, "CreateServerView failed, status %d", (int)st);
        free_view(v);
        return st;
    }
    {
        std::lock_guard<std::mutex> g(anchor_lock);
        views.insert(v);
    }
    *out = JMB_Handle{JMB_CheckWord(v->head.check, JMB_TYPE_ENGINE), v};
    return 0;
}

uint32_t DestroyServerView(uint32_t check, void *view)
{
    View *v = live(check, view);
    if (!v)
        return STALE;
    // One destroy per view: a second caller finds it marked.
    if (v->destroy.exchange(true))
        return STALE;
    {
        std::unique_lock<std::mutex> g(v->view_lock);
        if (v->dispatch & D_DISPATCHED) {
            // The notices only when the sample is still running: a finished
            // one (every transaction's) is collected without a wait.
            pthread_mutex_lock(&v->event.mutex);
            bool running = !v->event.posted;
            pthread_mutex_unlock(&v->event.mutex);
            if (running)
                RAS1_Printf(&epb, __LINE__, "Destroy Wait view %p", (void *)v);
            collect(v, g);
            if (running)
                RAS1_Printf(&epb, __LINE__, "Destroy view resumed %p", (void *)v);
        }
    }
    // The completion event is posted after ManageView returns: wait for it
    // so the thread class no longer touches the view.
    pthread_mutex_lock(&v->event.mutex);
    while (!v->event.posted)
        pthread_cond_wait(&v->event.cond, &v->event.mutex);
    pthread_mutex_unlock(&v->event.mutex);
    // The sample the block's distributor still holds belongs to this view's
    // collector: it goes before the collector does.
    if (v->dist) {
        vrs1::ReleaseBuffer(v->dist_check, v->dist);
        if (v->shared)
            v->dist->rowFilter = v->dist->groupFilter = nullptr;
    }
    return free_view(v);
}

uint32_t TakeSample(uint32_t check, void *view, uint32_t dist_check, vrs1::Distributor *dist, int32_t age,
                    uint32_t options, void *entry)
{
    View *v = live(check, view);
    if (!v)
        return STALE;
    std::unique_lock<std::mutex> g(v->view_lock);
    if (v->destroy.load())
        return STALE;
    if (v->shared) {
        v->entry = entry;
        v->age = age;
        return member_sample(v, g, dist_check, dist, age, entry);
    }
    if (v->dispatch & D_DISPATCHED) {
        RAS1_Printf(&epb, __LINE__, "Take Sample for View %p already In progress. status %d flags 0x%.08X",
                    (void *)v, (int)v->sample_status, (unsigned)v->sample_flags);
        collect(v, g);
        if (v->destroy.load())
            return STALE;
    }
    if ((v->sample_flags & F_SAMPLING) && v->table.object) {
        // An event arrived on the open sample: the table takes it, and the
        // sample stays the one in progress.
        auto *t = static_cast<vst1::Table *>(v->table.object);
        if (vst1::EventActive(v->table.check, t) == 1) {
            if (uint32_t ps = vst1::ProcessEvent(v->table.check, t)) {
                RAS1_Printf(&epb, __LINE__, "Process Event for View %p failed. status %d flags 0x%.08X", (void *)v,
                            (int)ps, (unsigned)v->sample_flags);
                return EVENT_FAILED;
            }
            RAS1_Printf(&epb, __LINE__, "Sample for View %p already In progress. status %d flags 0x%.08X", (void *)v,
                        (int)v->sample_status, (unsigned)v->sample_flags);
            return EVENT_ACTIVE;
        }
    }
    if (v->sample_flags & F_DEFERRED) {
        // The probe holds the sample open: resume it rather than start anew.
        v->sample_flags &= ~F_SAMPLING;
        return dispatch(v);
    }
    if (options & O_EVENT_FILTER) {
        if (uint32_t st = event_filter(v)) {
            RAS1_Printf(&epb, __LINE__, "Event Control allocation Failed %d View %p flags 0x%.08X", (int)st,
                        (void *)v, (unsigned)v->sample_flags);
            return st;
        }
    }
    v->dist_check = dist_check;
    v->dist = dist;
    v->entry = entry;
    v->age = age;
    v->sample_requested = true;
    v->sample_flags = 0;
    return dispatch(v);
}

uint32_t RedriveSample(uint32_t check, void *view, uint32_t code)
{
    View *v = live(check, view);
    if (!v)
        return STALE;
    if (v->destroy.load())
        return 0;
    {
        std::lock_guard<std::mutex> s(v->storage_lock);
        if (v->dispatch & D_RUNNING) {
            v->view_flags |= V_REDRIVE;
            v->redrive_code = code;
            return 0;
        }
    }
    std::unique_lock<std::mutex> g(v->view_lock);
    if (v->destroy.load())
        return 0;
    collect(v, g);
    if (!(v->sample_flags & F_DEFERRED)) {
        RAS1_Printf(&epb, __LINE__, "Abandoned Redrive View %p status %d not Deferred. %.01hX ", (void *)v,
                    (int)v->sample_status, v->sample_flags);
        return 0;
    }
    v->redrive_code = code;
    return dispatch(v);
}

namespace {
uint32_t storage(View *v, std::vector<void *> &list, size_t size, void **out)
{
    *out = nullptr;
    void *p = calloc(1, size ? size : 1);
    if (!p)
        return NO_STORAGE;
    std::lock_guard<std::mutex> g(v->storage_lock);
    try {
        list.push_back(p);
    } catch (const std::bad_alloc &) {
        free(p);
        return NO_STORAGE;
    }
    *out = p;
    return 0;
}
} // namespace

uint32_t GetViewStorage(uint32_t check, void *view, size_t size, void **out)
{
    View *v = live(check, view);
    return v ? storage(v, v->view_storage, size, out) : STALE;
}

uint32_t GetSampleStorage(uint32_t check, void *view, size_t size, void **out)
{
    View *v = live(check, view);
    return v ? storage(v, v->sample_storage, size, out) : STALE;
}

uint32_t GetHandleAlias(uint32_t check, void *view, uint32_t *alias)
{
    View *v = live(check, view);
    if (!v)
        return STALE;
    *alias = v->alias;
    return 0;
}

uint32_t RequestOfHandle(uint32_t check, void *object, RequestLink *out)
{
    View *v = view_of_handle(check, object);
    if (!v || !v->request.request)
        return STALE;
    *out = v->request;
    return 0;
}

uint32_t FilterEvents(EventFilter *f, uint16_t *view_flags, uint16_t *sample_flags, bool having, uint32_t rows,
                      int64_t now)
{
    const uint32_t o = f->options;
    f->state &= ~0xFFu;
    if ((o & 0x4000) && f->start == 0)
        f->start = now;
    ++f->total;
    if (rows == 0)
        ++f->empty;
    else
        ++f->with_rows;
    uint32_t counted = (o & 0x200000) ? f->empty : (o & 0x400000) ? f->with_rows : 0;
    uint32_t st = 0;
    bool reached = false, reset = false;
    if (!(o & 0x100000)) {
        RAS1_Printf(&epb, __LINE__, "Unknown Event Filter Type. View %p options 0x%08.08X", (void *)f, o);
        st = 310;
    } else if (o & 0x1000) {
        uint32_t base = f->base > 0 ? (uint32_t)f->base : (uint32_t)(f->count_threshold > 0 ? f->count_threshold : 0);
        reached = counted >= (uint32_t)f->count_threshold && f->total >= base;
        reset = f->total >= base;
    } else if (o & 0x4000) {
        bool run_out = now - f->start >= f->base;
        if (counted >= (uint32_t)f->count_threshold) {
            if (o & 0x10000)
                reached = !run_out;
            else if (o & 0x20000)
                reached = run_out;
        }
        reset = reached || run_out;
    } else {
        RAS1_Printf(&epb, __LINE__, "Unknown Event Filter Basis Type. View %p options 0x%08.08X", (void *)f, o);
        st = 310;
    }
    if (!st && reached) {
        if (o & 0x10000) {
            st = 403;
            f->state |= 0x30;
        } else if (o & 0x20000) {
            f->state |= 0x10;
        } else
            st = 310;
    } else if (!st) {
        if (((o & 0x200000) && rows > 0) || ((o & 0x400000) && rows == 0)) {
            f->state |= 0x12;
            reset = true;
        }
        if (!(f->state & 0x50)) {
            if (o & 0x10000) {
                f->state |= (rows < 1 && !having) ? 0x40 : 0xC0;
                *view_flags |= 0x200;
                *sample_flags |= 0x1000 | 0x0800;
                st = 76;
            } else if (o & 0x20000) {
                st = 405;
                f->state |= 0x30;
            } else
                st = 310;
        }
        if (st == 310)
            RAS1_Printf(&epb, __LINE__, "Unknown Event Filter Action. View %p options 0x%08.08X", (void *)f, o);
    }
    if (reset && st != 310) {
        f->empty = f->with_rows = f->reserved = f->total = f->deferred = 0;
        if (o & 0x4000)
            f->start = (f->state & 0x10) ? 0 : now;
    }
    f->rows = rows;
    f->status = st;
    return st;
}

uint32_t SharedViewCount()
{
    std::lock_guard<std::mutex> g(anchor_lock);
    return (uint32_t)shared_views.size();
}

uint32_t QueryView(uint32_t check, void *view, ViewState *out)
{
    View *v = live(check, view);
    if (!v)
        return STALE;
    std::lock_guard<std::mutex> g(v->view_lock);
    out->sample_flags = v->sample_flags;
    out->sample_status = v->sample_status;
    out->dispatch_count = v->dispatch_count;
    out->samples = v->samples;
    out->found = v->found;
    out->members = v->shared ? v->shared->members : v->members;
    out->shared_samples = v->shared ? v->shared->samples : 0;
    out->table = v->table;
    out->collector = v->collector;
    return 0;
}

} // namespace vvw1
