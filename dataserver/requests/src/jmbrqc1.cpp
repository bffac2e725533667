// Request objects: creation from compiled statements, sampling through the
// server views, rowset access and notification, interval sampling and
// destruction in order.
//
// Lock order: the anchor lock before a request's lock. A request's use
// count keeps it alive while a routine works on it; its destruction waits
// for the count to reach 0. No request lock is held while views sample or
// while the path's notify routine runs.
#include "vrq1.h"
#include "jmbctx.h"
#include "jmbsqlda.h"
#include "prb1.h"
#include "vit1.h"
#include "vvw1.h"
#include "jmbsqprs.h"
#include "ras1.h"
#include "vrs1.h"
#include "tmr1.h"
#include <time.h>
#include <stdlib.h>
#include <string.h>
#include "bss1.h"
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <new>
#include <unordered_set>
#include <vector>

RAS1_UNIT("jmbrqc1", "1.1");
static RAS1_epb_t epb = {&RAS1__unit, "VRQ1", 4, __LINE__, &RAS1__unit_sync, RAS1_PUBLIC, 0, 0};

namespace vrq1 {
namespace {

struct Request;

// One entry of a request's trace ring: the fixed fields keep their order;
// the data words hold native addresses, so an entry is sizeof(RingEntry).
struct RingEntry {
    uint8_t kind;
    uint8_t code;
    uint16_t unit;
    uint16_t line;
    uint16_t zero;
    uint32_t seconds;
    uint32_t nanoseconds;
    uint64_t data[3];
    uint16_t state;
    uint16_t flags;
    uint16_t options;
    uint8_t notify;
    uint8_t open;
    uint8_t in_progress;
    uint8_t spare[3];
};

struct Ring {
    std::mutex lock;
    uint16_t highest = 0;
    uint16_t next = 0;
    uint16_t size = (uint16_t)sizeof(RingEntry);
    std::vector<RingEntry> entries;
};

const char *const event_names[] = {
    "",
    "Create Request",
    "Take Sample   >External",
    "Take Sample   >Internal",
    "Access Rowset--Wait",
    "Access Rowset--NOWait",
    "Access Rowset <Return",
    "Manage Request>View Take Sample",
    "Rowset Ready  <Post",
    "Sample Notify <Asynch",
    "Rowset Ready  <Return",
    "Release Rowset-Close",
    "Destroy Req   >Wait",
    "Destroy Req   >Cont",
    "Unknown",
};
const uint32_t event_count = sizeof event_names / sizeof event_names[0];

struct Entry {
    Request *request = nullptr;
    JMB_Handle view{};
    vrs1::Distributor *dist = nullptr;
    uint32_t status = 0;
    bool ready = false;
};

extern const RequestClass request_class;

struct Request {
    JMB_ObjectHead head{{'V', 'R', 'Q', 'R'}, 0, JMB_TYPE_REQUEST};
    const RequestClass *cls = &request_class;
    NotifyMethod method;
    void *image = nullptr;               // the compiled-statement buffer the plans were made from
    std::vector<std::unique_ptr<Entry>> entries;
    uint32_t interval = 0;
    JMB_Handle trigger{};
    bool has_trigger = false;
    TMR1_handle_t timer{};            // the aligned pulsar
    int64_t target = 0;               // its first expiry, seconds since the epoch
    bool first_expiry = false;
    // Pacing: a one-shot timer after a view held its rows back (403, 405),
    // or a pulsar when that sample was itself timer-driven (its first
    // expiry is skipped). Cancelled by the next sample without error.
    TMR1_handle_t pacing{};
    bool pacing_timer = false, pacing_pulsar = false, pulsar_first = false;
    uint32_t take_flags = 0;          // of the latest sample: 0x2080 when a timer started it
    uint32_t take_options = 0;        // of the latest external TakeSample, passed on to timer-driven ones
    uint32_t take_parms = 0;          // the flags of the latest TakeSample call

    std::mutex lock;
    std::condition_variable changed;
    uint32_t use = 0;
    bool destroying = false;
    bool invalidated = false;            // the hub changed under an optimized request
    bool in_progress = false;
    bool rowsets_ready = false;
    bool sample_error = false;           // a view of the current sample failed
    uint32_t ready_count = 0;
    uint32_t samples = 0;

    // Attributes (codes in vrq1.h).
    bool first_sample_pending = true;
    uint32_t attr_word = 0;     // 0x8000000 suppress notify, 0x800000 limit row size, 0x2000000 distributed
    int32_t boundary = 0, offset = 0, max_age = 0, row_limit = 0;
    uint32_t event_type = 0, rule_interval = 0, event_parms = 0;
    uint32_t pacing_options = 0, pacing_count = 0, pacing_word = 0, pacing_seconds = 0;
    uint32_t nls_word = 0;
    // State bit 0x1000: the server and the statements use national-language
    // support and the requester does not, so sends translate code-page
    // values to 367. Each distributor reads it at every send.
    uint32_t state_word = 0;

    std::unique_ptr<Ring> ring;
    uint32_t sync_timeout = 600;     // seconds a synchronous distributed request waits
    bool sync_timed_out = false;

    // Input descriptors (CreateVarSqlda) and named parameters (PARMA), in
    // order of creation and of first insertion.
    std::vector<InputSqlda *> inputs;
    InputSqlda *inputs_first = nullptr;   // the head of the list, as GetAttribute hands it out
    uint32_t vars = 0;
    ParmA *parms_first = nullptr, *parms_last = nullptr;
};

uint16_t ring_entries()
{
    const char *v = BSS1_GetEnv("JMB_ITRACE_ENTRIES", nullptr);
    if (!v || !*v || strspn(v, "0123456789") != strlen(v))
        return 24;
    unsigned long n = strtoul(v, nullptr, 10) & 0xFFFF;
    return n ? (uint16_t)n : 24;
}

bool ring_wanted()
{
    const char *v = BSS1_GetEnv("JMB_ITRACE", nullptr);
    return v && (!strcmp(v, "REQ") || !strcmp(v, "req"));
}

// Appends an event entry; the caller may hold the request lock (lock order:
// request, then ring).
void trace_event(Request *r, uint8_t code, uint16_t line, uint64_t d1, uint64_t d2, uint64_t d3)
{
    Ring *g = r->ring.get();
    if (!g)
        return;
    std::lock_guard<std::mutex> l(g->lock);
    RingEntry &e = g->entries[g->next];
    g->next = g->next >= g->highest ? 0 : (uint16_t)(g->next + 1);
    memset(&e, 0, sizeof e);
    timespec ts;
    clock_gettime(CLOCK_REALTIME, &ts);
    e.kind = 2;
    e.code = code;
    e.unit = 1;
    e.line = line;
    e.seconds = (uint32_t)ts.tv_sec;
    e.nanoseconds = (uint32_t)ts.tv_nsec;
    e.data[0] = d1;
    e.data[1] = d2;
    e.data[2] = d3;
    e.notify = (uint8_t)r->method.type;
    e.in_progress = r->in_progress ? 1 : 0;
    e.open = r->rowsets_ready ? 1 : 0;
}
#define TRACE_EVENT(r, code, d1, d2, d3) trace_event(r, code, __LINE__, (uint64_t)(d1), (uint64_t)(d2), (uint64_t)(d3))

std::mutex anchor_lock;
std::unordered_set<Request *> requests;
// Requests whose views are being built: their probes reach them through the
// probe services before the requester has the handle.
std::unordered_set<Request *> building;
uint32_t check_counter = 0;

// Raises the use count of a live, not-destroying request (with `probe`,
// also of one whose views are being built).
Request *use(uint32_t check, void *object, uint32_t *status, bool probe = false)
{
    auto *r = static_cast<Request *>(object);
    std::lock_guard<std::mutex> a(anchor_lock);
    if (!r || !(requests.count(r) || (probe && building.count(r))) || r->head.check != JMB_CheckNumber(check)) {
        *status = STALE;
        return nullptr;
    }
    std::lock_guard<std::mutex> g(r->lock);
    if (r->destroying) {
        *status = DESTROYED;
        return nullptr;
    }
    ++r->use;
    *status = 0;
    return r;
}

void unuse(Request *r)
{
    std::lock_guard<std::mutex> g(r->lock);
    if (--r->use == 0)
        r->changed.notify_all();
}

uint32_t check_word(const Request *r) { return JMB_CheckWord(r->head.check, JMB_TYPE_REQUEST); }

void wait_unused(Request *r)
{
    std::unique_lock<std::mutex> g(r->lock);
    r->changed.wait(g, [&] { return r->use == 0; });
}

void release_rowsets(Request *r)
{
    for (auto &e : r->entries)
        if (e->dist)
            vrs1::ReleaseBuffer(e->dist->check, e->dist);
    r->rowsets_ready = false;
}

void teardown(Request *r)
{
    for (auto &e : r->entries) {
        if (e->view.object)
            vvw1::DestroyServerView(e->view.check, e->view.object);
        if (e->dist)
            vrs1::DestroyDistibutor(e->dist->check, e->dist);
    }
    r->entries.clear();
    free(r->image);
    r->image = nullptr;
    for (InputSqlda *b : r->inputs)
        free(b);
    r->inputs.clear();
    r->inputs_first = nullptr;
    for (ParmA *p = r->parms_first; p;) {
        ParmA *n = p->next;
        free(p);
        p = n;
    }
    r->parms_first = r->parms_last = nullptr;
}

uint32_t initialize_timers(Request *r);

uint32_t start_sample(Request *r, bool internal)
{
    std::vector<JMB_Handle> waiting;
    {
        std::lock_guard<std::mutex> g(r->lock);
        if ((r->attr_word & 0x2000000) && r->method.type == 1 && r->sync_timed_out) {
            RAS1_Printf(&epb, __LINE__,
                        "Synch Take Sample Abandoned. %p Previous Synch. Timeout  Status ( %d ) ntype %.01d interval "
                        "%.01d state 0x%.02x parms 0x%.02x options 0x%.02x",
                        (void *)r, (int)NO_RESPONSE, (int)r->method.type, (int)r->interval,
                        (unsigned)(__atomic_load_n(&r->state_word, __ATOMIC_ACQUIRE) | 0x200000),
                        (unsigned)r->take_parms, (unsigned)r->take_options);
            return NO_RESPONSE;
        }
        TRACE_EVENT(r, internal ? 3 : 2, r, 0, r->interval);
        if (r->first_sample_pending) {
            if (uint32_t st = initialize_timers(r))
                return st;
        }
        if (r->in_progress) {
            // A view whose sample was deferred (its probe, or its table's
            // situation, answered 76-78) takes that sample up again instead
            // (below, without the request lock: a view thread calls the
            // request with its view lock held).
            for (auto &e : r->entries)
                if (!e->ready)
                    waiting.push_back(e->view);
        }
    }
    if (!waiting.empty()) {
        for (const JMB_Handle &v : waiting)
            vvw1::RedriveSample(v.check, v.object, 0);
        return IN_PROGRESS;
    }
    {
        std::lock_guard<std::mutex> g(r->lock);
        if (r->in_progress)
            return IN_PROGRESS;
        // The next sample releases rowsets that are still held.
        if (r->rowsets_ready)
            release_rowsets(r);
        r->in_progress = true;
        r->take_flags = internal ? 0x2080 : 0;
        r->first_sample_pending = false;
        r->ready_count = 0;
        for (auto &e : r->entries) {
            e->ready = false;
            e->status = 0;
        }
    }
    uint32_t first = 0;
    uint32_t options = r->pacing_options ? 0x800 : 0;
    for (auto &e : r->entries) {
        uint32_t st = vvw1::TakeSample(e->view.check, e->view.object, e->dist->check, e->dist, r->max_age, options,
                                       e.get());
        if (st == vvw1::TOLD)
            continue;          // a member's rows came from its shared view's sample: already reported
        if (st) {
            RAS1_Printf(&epb, __LINE__, "Bad status from %s, %d", "VVW1_TakeSample", (int)st);
            // The view will not report: count it as reported with its status.
            RowsetReady(check_word(r), r, e.get(), st);
            if (!first)
                first = st;
        }
    }
    return first;
}

uint32_t set_attributes(Request *r, const uint32_t *list, int32_t mode);

void update_state(Request *r)
{
    bool translate = (r->nls_word & 0x1) && (r->nls_word & 0x80) && !(r->nls_word & 0x10000);
    uint32_t s = __atomic_load_n(&r->state_word, __ATOMIC_ACQUIRE);
    __atomic_store_n(&r->state_word, translate ? s | 0x1000 : s & ~0x1000u, __ATOMIC_RELEASE);
}
ParmA *find_exact(Request *r, const char *name, size_t len)
{
    for (ParmA *p = r->parms_first; p; p = p->next)
        if (p->name_len == len && memcmp(p->name, name, len) == 0)
            return p;
    return nullptr;
}

void unlink_parm(Request *r, ParmA *p)
{
    (p->prev ? p->prev->next : r->parms_first) = p->next;
    (p->next ? p->next->prev : r->parms_last) = p->prev;
}

uint32_t put_parm(Request *r, const char *name, uint32_t name_type, uint16_t name_len, uint16_t name_max,
                  const char *value, uint32_t value_type, uint16_t value_len, uint16_t value_max, uint32_t options);

// The first sample sets up the request's timer: an interval trigger, or an
// aligned pulsar when the request has a boundary.
uint32_t initialize_timers(Request *r)
{
    if (r->interval < 1 || r->has_trigger || r->timer.object)
        return 0;
    r->first_expiry = true;
    if (r->boundary < 1) {
        if (uint32_t st = vit1::ScheduleTrigger(&r->trigger, IntervalTimerExit, r, r->interval)) {
            RAS1_Printf(&epb, __LINE__, "Trigger creation failed with status %d", (int)st);
            return BAD_PARM;
        }
        r->has_trigger = true;
        return 0;
    }
    int64_t ms = 0;
    if (uint32_t st = CalculateStartTime(r->interval, r->boundary, r->offset, &r->target, &ms)) {
        RAS1_Printf(&epb, __LINE__, "Error Calculating boundary alignment. Status: %d\n", (int)st);
        return BAD_PARM;
    }
    uint32_t word = 26;
    if (uint32_t st = jwytmcpa(r->interval, 1000, IntervalTimerExit, r, r->target, &r->timer, &word)) {
        RAS1_Printf(&epb, __LINE__, "CreateAlignedPulsar failed. Status: %d\n", (int)st);
        r->timer = TMR1_handle_t{};
        return BAD_PARM;
    }
    return 0;
}

} // namespace

void IntervalTimerExit(void *arg)
{
    auto *r = static_cast<Request *>(arg);
    uint32_t st = 0;
    // The trigger is removed before the request is freed, so the address is
    // good; use() still refuses a request being destroyed.
    if (!use(check_word(r), r, &st))
        return;
    bool idle;
    {
        std::lock_guard<std::mutex> g(r->lock);
        // A requester still holding its rowsets has not asked for more yet,
        // and may be reading them: the next sample would release them.
        idle = !r->in_progress && !r->rowsets_ready;
        r->first_expiry = false;
    }
    if (idle)
        start_sample(r, true);
    unuse(r);
}

namespace {

// The use of a request known only by its address (a timer's parameter):
// looked up among the live requests before it is read.
Request *use_live(void *object)
{
    uint32_t check;
    {
        std::lock_guard<std::mutex> a(anchor_lock);
        auto *r = static_cast<Request *>(object);
        if (!requests.count(r))
            return nullptr;
        check = check_word(r);
    }
    uint32_t st;
    return use(check, object, &st);
}

} // namespace

// A pacing expiry: the one-shot timer has expired and samples; a pulsar
// skips its first expiry, samples an idle request, and ends itself when it
// finds a sample still in progress.
void PacingTimerExit(void *arg)
{
    Request *r = use_live(arg);
    if (!r)
        return;
    bool sample = false;
    TMR1_handle_t stop{};
    {
        std::lock_guard<std::mutex> g(r->lock);
        bool idle = !r->in_progress && !r->rowsets_ready;
        if (r->pacing_timer) {
            r->pacing_timer = false;
            r->pacing = TMR1_handle_t{};
            sample = idle;
        } else if (r->pacing_pulsar) {
            if (r->in_progress) {
                stop = r->pacing;
                r->pacing = TMR1_handle_t{};
                r->pacing_pulsar = false;
                RAS1_Printf(&epb, __LINE__, "Event Pulsar Reset  Previous Sample %p in progress", (void *)r);
            } else if (r->pulsar_first) {
                r->pulsar_first = false;
            } else {
                sample = idle;
            }
        }
    }
    if (stop.object)
        stop.object->vector->destroy(stop);   // from inside its own callback: no wait
    if (sample)
        start_sample(r, true);
    unuse(r);
}

namespace {

// A view held its rows back: pace the next sample (called with the
// request lock held). A pulsar when the held sample was timer-driven,
// else a one-shot timer, each of the pacing seconds.
uint32_t start_pacing(Request *r)
{
    if (r->pacing_seconds < 1 || r->pacing.object || r->pacing_pulsar || r->destroying)
        return 0;
    uint32_t word = 0, st;
    if ((r->take_flags & 0x2080) == 0x2080) {
        st = jwytmcap(r->pacing_seconds, 1000000, PacingTimerExit, r, &r->pacing, &word);
        if (!st) {
            r->pacing_pulsar = r->pulsar_first = true;
            r->pacing_timer = false;
        }
    } else {
        st = jwytmst(r->pacing_seconds, 1000000, PacingTimerExit, r, &r->pacing, &word);
        r->pacing_timer = st == 0;
    }
    if (st) {
        RAS1_Printf(&epb, __LINE__, "SetTimer failed. Status: %d\n", (int)st);
        r->pacing = TMR1_handle_t{};
        return st;
    }
    RAS1_Printf(&epb, __LINE__, "Event Pacing Timer for request %p created for %d seconds. reqFlags=0x%08.08X",
                (void *)r, (int)r->pacing_seconds, (unsigned)r->take_flags);
    return 0;
}

// The request's event-filter specification for a view's filter control.
uint32_t event_spec(uint32_t, void *request, vvw1::EventFilter *f)
{
    auto *r = static_cast<Request *>(request);
    std::lock_guard<std::mutex> g(r->lock);
    f->count_threshold = (int32_t)r->pacing_count;
    f->base = (int32_t)r->pacing_word;
    f->interval = (int32_t)r->rule_interval;
    f->options = r->pacing_options;
    return 0;
}

} // namespace

uint32_t CalculateStartTime(int64_t now, int64_t nanoseconds, int32_t minutes, int32_t seconds, uint32_t interval,
                            int32_t boundary, int32_t offset, int64_t *target, int64_t *ms_to_first)
{
    int64_t start = now - ((int64_t)minutes * 60 + seconds) + boundary + offset;
    if (start < now) {
        if (interval < 1) {
            RAS1_Printf(&epb, __LINE__, "Invalid Zero Interval Specification\n");
            return BAD_PARM;
        }
        int64_t elapsed = (now - start) * 1000;
        int64_t n = elapsed / interval + 1;
        start += n * (int64_t)interval / 1000;
    }
    *ms_to_first = start - now <= 0 ? start - now : (start - now) * 1000 - nanoseconds / 1000000;
    *target = start;
    return 0;
}

namespace {
TMR1_clock_t wall_clock = nullptr;
}

void SetWallClock(TMR1_clock_t clock)
{
    wall_clock = clock;
    TMR1_SetWallClock(clock);
}

uint32_t CalculateStartTime(uint32_t interval, int32_t boundary, int32_t offset, int64_t *target, int64_t *ms_to_first)
{
    int64_t sec = 0, nsec = 0;
    if (wall_clock) {
        wall_clock(&sec, &nsec);
    } else {
        timespec ts;
        clock_gettime(CLOCK_REALTIME, &ts);
        sec = ts.tv_sec;
        nsec = ts.tv_nsec;
    }
    time_t t = (time_t)sec;
    struct tm local;
    if (!localtime_r(&t, &local)) {
        RAS1_Printf(&epb, __LINE__, "LocalTime Failed.");
        return BAD_PARM;
    }
    return CalculateStartTime(sec, nsec, local.tm_min, local.tm_sec, interval, boundary, offset, target, ms_to_first);
}

namespace {
uint32_t probe_attributes(uint32_t, void *, uint32_t, uint32_t *, void *, void *);
uint32_t probe_parm_a(uint32_t, void *, const char *, const char **);
} // namespace

namespace {
uint32_t level() { return 105; }
const RequestVector request_vector = {14,
                                      level,
                                      DestroyRequest,
                                      AccessRowsets,
                                      ReleaseRowsets,
                                      TakeSample,
                                      CreateRequest,
                                      RowsetReady,
                                      PutParmA,
                                      GetParmA,
                                      GetAttribute,
                                      GetAttributes,
                                      SetAttributes,
                                      PutParmAExt,
                                      GetParmAExt};
RequestAnchor request_anchor{&request_vector};
const RequestClass request_class{1, &request_vector};
} // namespace

const RequestVector *VectorOf(uint32_t check, void *request)
{
    uint32_t st;
    Request *r = use(check, request, &st);
    if (!r)
        return nullptr;
    const RequestVector *v = r->cls->vector;
    unuse(r);
    return v;
}

uint32_t Initialize()
{
    PRB1_SetService(PRB1_SVC_GETREQATTRIBUTES, reinterpret_cast<uintptr_t>(&probe_attributes));
    PRB1_SetService(PRB1_SVC_GETPARMA, reinterpret_cast<uintptr_t>(&probe_parm_a));
    if (_ctx1ab && *_ctx1ab)
        (*_ctx1ab)->request_anchor = &request_anchor;
    return 0;
}

uint32_t Terminate()
{
    for (;;) {
        Request *r = nullptr;
        {
            std::lock_guard<std::mutex> a(anchor_lock);
            for (Request *x : requests) {
                std::lock_guard<std::mutex> g(x->lock);
                if (!x->destroying) {
                    r = x;
                    break;
                }
            }
        }
        if (!r) {
            if (_ctx1ab && *_ctx1ab && (*_ctx1ab)->request_anchor == &request_anchor)
                (*_ctx1ab)->request_anchor = nullptr;
            PRB1_SetService(PRB1_SVC_GETREQATTRIBUTES, 0);
            PRB1_SetService(PRB1_SVC_GETPARMA, 0);
            return 0;
        }
        // A destroy that fails leaves the request marked; it is not retried.
        DestroyRequest(check_word(r), r);
    }
}

uint32_t CreateRequest(const NotifyMethod &method, uint32_t count, const char *const *statements,
                       uint32_t interval_ms, JMB_Handle *out, const uint32_t *attributes)
{
    *out = JMB_Handle{};
    if (count < 1 || count > MAX_STATEMENTS || !statements)
        return BAD_PARM;
    if (method.type < 1 || method.type > 10 || (method.type > 1 && !method.notify))
        return BAD_NOTIFY;
    if (interval_ms && vit1::ClassOf(interval_ms) < 0)
        return BAD_PARM;
    auto *r = new (std::nothrow) Request;
    if (!r)
        return 1000;
    {
        std::lock_guard<std::mutex> a(anchor_lock);
        r->head.check = JMB_NextCheck(&check_counter);
    }
    r->method = method;
    r->interval = interval_ms;
    if (const char *t = BSS1_GetEnv("JMB_SYNDRQ_TIMEOUT", nullptr))
        r->sync_timeout = strspn(t, "0123456789") == strlen(t) ? (uint32_t)strtoul(t, nullptr, 10) : 600;
    if (ring_wanted()) {
        r->ring = std::make_unique<Ring>();
        uint16_t n = ring_entries();
        r->ring->entries.resize(n);
        r->ring->highest = (uint16_t)(n - 1);
    }
    if (attributes) {
        if (uint32_t st = set_attributes(r, attributes, 0)) {
            delete r;
            return st;
        }
    }
    std::vector<PRS_StatementRecord> recs(count);
    std::vector<PRS_StatementEntry> ents(count);
    for (uint32_t i = 0; i < count; ++i) {
        recs[i].sql = statements[i];
        ents[i] = PRS_StatementEntry{0, 0, &recs[i]};
    }
    PRS_sqlca ca;
    PRS_ListDescriptor d{};
    uint32_t st = PRS_ParseSqlList(0, nullptr, count, ents.data(), &ca, &d);
    if (st) {
        delete r;
        return st;
    }
    r->image = d.array[PRS_IMAGE].address;
    {
        std::lock_guard<std::mutex> a(anchor_lock);
        building.insert(r);
    }
    vvw1::RequestLink link{check_word(r), r, RowsetReady, event_spec, &r->attr_word};
    for (uint32_t i = 0; i < count && !st; ++i) {
        auto e = std::make_unique<Entry>();
        e->request = r;
        st = vrs1::CreateDistributor(check_word(r), r, 0, nullptr, &e->dist);
        if (!st)
            e->dist->requestState = &r->state_word;
        if (!st)
            st = vvw1::CreateServerView(link, &d, i, 0, &e->view);
        r->entries.push_back(std::move(e));
    }
    if (st) {
        teardown(r);
        {
            std::lock_guard<std::mutex> a(anchor_lock);
            building.erase(r);
        }
        wait_unused(r);
        delete r;
        return st;
    }
    update_state(r);
    {
        std::lock_guard<std::mutex> a(anchor_lock);
        building.erase(r);
        requests.insert(r);
    }
    *out = JMB_Handle{check_word(r), r};
    return 0;
}

uint32_t DestroyRequest(uint32_t check, void *request)
{
    auto *r = static_cast<Request *>(request);
    {
        std::lock_guard<std::mutex> a(anchor_lock);
        if (!r || !requests.count(r) || r->head.check != JMB_CheckNumber(check))
            return STALE;
        std::lock_guard<std::mutex> g(r->lock);
        // Marked under the request lock: a second destroy is refused here.
        if (r->destroying)
            return DESTROYED;
        r->destroying = true;
        r->changed.notify_all();
    }
    // The timers go first: their exits may still reach the request.
    if (r->has_trigger)
        vit1::RemoveTrigger(r->trigger.check, r->trigger.object);
    if (r->timer.object)
        r->timer.object->vector->destroy(r->timer);
    TMR1_handle_t pacing;
    {
        // No pacing timer is made once the request is marked.
        std::lock_guard<std::mutex> g(r->lock);
        pacing = r->pacing;
        r->pacing = TMR1_handle_t{};
        r->pacing_timer = r->pacing_pulsar = false;
    }
    if (pacing.object)
        pacing.object->vector->destroy(pacing);
    {
        std::unique_lock<std::mutex> g(r->lock);
        TRACE_EVENT(r, 12, r, r->use, r->interval);
        r->changed.wait(g, [&] { return r->use == 0; });
        TRACE_EVENT(r, 13, r, r->use, r->interval);
    }
    // Views wait for their running samples; their RowsetReady calls find
    // the request destroying and answer 1008.
    for (auto &e : r->entries) {
        if (e->view.object)
            vvw1::DestroyServerView(e->view.check, e->view.object);
        e->view = JMB_Handle{};
    }
    {
        std::lock_guard<std::mutex> g(r->lock);
        release_rowsets(r);
    }
    teardown(r);
    {
        std::lock_guard<std::mutex> a(anchor_lock);
        requests.erase(r);
        __atomic_store_n(&r->head.check, (uint16_t)JMB_CHECK_DESTROYED, __ATOMIC_RELEASE);
    }
    delete r;
    return 0;
}

uint32_t TakeSample(uint32_t check, void *request)
{
    return TakeSample(check, request, 0, 0, nullptr, 0);
}

uint32_t TakeSample(uint32_t check, void *request, uint32_t flags, uint32_t options, const void *block,
                    size_t block_size)
{
    uint32_t st;
    Request *r = use(check, request, &st);
    if (!r)
        return st;
    bool internal = flags & 0x80;
    if (block)
        st = ProcessParmMarkers(check, request, block, block_size);
    if (!st && !internal) {
        std::lock_guard<std::mutex> g(r->lock);
        if (r->invalidated) {
            RAS1_Printf(&epb, __LINE__, "Request Invalidated %p. Returning Noresponse for TakeSample", (void *)r);
            st = NO_RESPONSE;
        }
    }
    if (!st) {
        {
            std::lock_guard<std::mutex> g(r->lock);
            r->take_options = options;
            r->take_parms = flags;
        }
        st = start_sample(r, internal);
    }
    if (!st && (flags & 0x20) && r->method.type == 1)
        st = AccessRowsets(check, request);
    unuse(r);
    return st;
}

uint32_t InvalidateOptimizedReq()
{
    std::lock_guard<std::mutex> a(anchor_lock);
    for (Request *r : requests) {
        std::lock_guard<std::mutex> g(r->lock);
        if (r->destroying || !(r->attr_word & 0x80000000u))
            continue;
        r->invalidated = true;
        for (auto &e : r->entries)
            if (e->dist)
                vrs1::InvalidateDistributor(e->dist->check, e->dist);
        RAS1_Printf(&epb, __LINE__, "Request Invalidated %p", (void *)r);
    }
    return 0;
}

uint32_t RowsetReady(uint32_t, void *request, void *entry, uint32_t status)
{
    auto *r = static_cast<Request *>(request);
    auto *e = static_cast<Entry *>(entry);
    bool all = false;
    uint32_t answer = 0;
    TMR1_handle_t stop{};
    {
        std::lock_guard<std::mutex> g(r->lock);
        if (r->destroying)
            answer = DESTROYED;
        if (r->invalidated && r->method.type == 1)
            status = NO_RESPONSE;
        if (!e->ready) {
            e->ready = true;
            e->status = status;
            ++r->ready_count;
            uint32_t v = r->method.requester_version;
            if (status && !(status == 517 && (v == 0 || v >= 144)))
                r->sample_error = true;
        }
        if (r->ready_count == r->entries.size() && r->in_progress && r->sample_error &&
            (status == 403 || status == 405)) {
            // A view held its rows back: the sample is paced, not reported.
            r->in_progress = false;
            r->sample_error = false;
            ++r->samples;
            if (status == 403 || r->interval == 0)
                start_pacing(r);
            RAS1_Printf(&epb, __LINE__, "Event Timer Request. 0x%08.08X %d/%d/%d Pacing Timer Set. for request %p",
                        (unsigned)r->pacing_options, (int)r->pacing_count, (int)r->pacing_word,
                        (int)r->pacing_seconds, (void *)r);
            r->changed.notify_all();
            return answer;
        }
        if (r->ready_count == r->entries.size() && r->in_progress) {
            all = true;
            // A failed sample's rows go before anyone is told of it.
            if (r->sample_error) {
                release_rowsets(r);
                r->sample_error = false;
            } else if (r->pacing.object) {
                // A sample without error ends the pacing.
                stop = r->pacing;
                r->pacing = TMR1_handle_t{};
                r->pacing_timer = r->pacing_pulsar = false;
            }
            if (r->method.type == 1 && r->sync_timed_out) {
                RAS1_Printf(&epb, __LINE__,
                            "Synch Notification Abandoned. (%d) Previoust notify timeout. request %p",
                            (int)NO_RESPONSE, (void *)r);
            } else if (r->method.type == 1) {
                TRACE_EVENT(r, 8, status, r, e->view.object);
                TRACE_EVENT(r, 10, answer, r, e->view.object);
            }
            r->in_progress = false;
            r->rowsets_ready = true;
            ++r->samples;
            r->changed.notify_all();
        }
    }
    // Without waiting: its exit may be starting the next sample of a view
    // whose thread is this one.
    if (stop.object)
        TMR1_CancelTimer(stop, 1, nullptr);
    if (all && !answer && r->method.type > 1) {
        uint32_t first = 0;
        for (auto &x : r->entries)
            if (x->status && !first)
                first = x->status;
        {
            std::lock_guard<std::mutex> g(r->lock);
            TRACE_EVENT(r, 9, first, r, r->method.path);
        }
        r->method.notify(r->method.path, check_word(r), r, first);
    }
    if (all && !answer && r->method.type > 1) {
        std::lock_guard<std::mutex> g(r->lock);
        TRACE_EVENT(r, 10, answer, r, e->view.object);
    }
    return answer;
}

uint32_t AccessRowsets(uint32_t check, void *request)
{
    uint32_t st;
    Request *r = use(check, request, &st);
    if (!r)
        return st;
    {
        std::unique_lock<std::mutex> g(r->lock);
        bool distributed = r->attr_word & 0x2000000;
        if (!r->rowsets_ready && !r->destroying)
            TRACE_EVENT(r, 4, r, 0, distributed ? r->sync_timeout : r->entries.size());
        auto ready = [&] { return r->rowsets_ready || r->destroying; };
        bool timed_out = false;
        if (distributed && r->method.type == 1)
            timed_out = !r->changed.wait_for(g, std::chrono::seconds(r->sync_timeout), ready);
        else
            r->changed.wait(g, ready);
        if (timed_out) {
            r->sync_timed_out = true;
            st = NO_RESPONSE;
            RAS1_Printf(&epb, __LINE__, "Sync. Dist. request %p Timeout  Status ( %d ) ntype %.01d interval %.01d",
                        (void *)r, (int)st, (int)r->method.type, (int)r->interval);
        } else if (r->destroying)
            st = DESTROYED;
        else
            for (auto &e : r->entries)
                if (e->status && !st)
                    st = e->status;
        TRACE_EVENT(r, 6, st, r, 0);
    }
    unuse(r);
    return st;
}

uint32_t ReleaseRowsets(uint32_t check, void *request)
{
    uint32_t st;
    Request *r = use(check, request, &st);
    if (!r)
        return st;
    {
        std::lock_guard<std::mutex> g(r->lock);
        if (r->in_progress)
            st = IN_PROGRESS;
        else
            release_rowsets(r);
        TRACE_EVENT(r, 11, st, r, r->entries.size() + 1);
    }
    unuse(r);
    return st;
}

uint32_t ViewCount(uint32_t check, void *request, uint32_t *count)
{
    uint32_t st;
    Request *r = use(check, request, &st);
    if (!r)
        return st;
    *count = (uint32_t)r->entries.size();
    unuse(r);
    return 0;
}

uint32_t GetDistributor(uint32_t check, void *request, uint32_t i, vrs1::Distributor **out)
{
    uint32_t st;
    Request *r = use(check, request, &st);
    if (!r)
        return st;
    st = i < r->entries.size() ? 0 : 5;
    if (!st)
        *out = r->entries[i]->dist;
    unuse(r);
    return st;
}

uint32_t GetViewHandle(uint32_t check, void *request, uint32_t i, JMB_Handle *out)
{
    uint32_t st;
    Request *r = use(check, request, &st);
    if (!r)
        return st;
    st = i < r->entries.size() ? 0 : 5;
    if (!st)
        *out = r->entries[i]->view;
    unuse(r);
    return st;
}

uint32_t SampleCount(uint32_t check, void *request, uint32_t *count)
{
    uint32_t st;
    Request *r = use(check, request, &st);
    if (!r)
        return st;
    {
        std::lock_guard<std::mutex> g(r->lock);
        *count = r->samples;
    }
    unuse(r);
    return 0;
}

namespace {

uint32_t set_attributes(Request *r, const uint32_t *list, int32_t mode)
{
    if (!list) {
        RAS1_Printf(&epb, __LINE__, "No Request Attribute List specified: %p ", (const void *)list);
        return 1;
    }
    int32_t count = (int32_t)list[0];
    if (count > (int32_t)MAX_ATTRIBUTES) {
        RAS1_Printf(&epb, __LINE__, "Invalid Request Attribute Count: %d Exceeds Maximum of %d\n", count,
                    (int)MAX_ATTRIBUTES);
        return 308;
    }
    if (count < 1) {
        RAS1_Printf(&epb, __LINE__, "Invalid Request Attribute Count: %d No request attributes.", count);
        return 1;
    }
    int32_t boundary = 0, offset = 0;
    uint32_t pacing = 0, pcount = 0, pword = 0, psecs = 0;
    uint32_t st = 0;
    for (int32_t i = 0; i < count && !st; ++i) {
        uint32_t code = list[1 + 2 * i], value = list[2 + 2 * i];
        switch (code) {
        case 1: boundary = (int32_t)value; break;
        case 2: offset = (int32_t)value; break;
        case 5: case 6: break;
        case 8:
            if (value > 1) {
                st = 307;
                RAS1_Printf(&epb, __LINE__, "Invalid Suppress Notify attribute value %d type %d status %d",
                            (int)value, (int)code, (int)st);
            } else
                r->attr_word = value ? (r->attr_word | 0x8000000) : (r->attr_word & ~0x8000000u);
            break;
        case 9: case 10:
            if (!(r->nls_word & 0x10000)) {
                st = 304;
                RAS1_Printf(&epb, __LINE__,
                            "DS Requester National Language Support is not Enabled. %d NLS Attribute is invalid.",
                            (int)code);
            } else if (!(r->nls_word & 0x1)) {
                st = 304;
                RAS1_Printf(&epb, __LINE__,
                            "DS Server National Language Support is not Enabled. %d NLS Attribute is invalid.",
                            (int)code);
            } else if (code == 9)
                r->nls_word = (r->nls_word | 0x8000) & ~0x6000u;
            else
                r->nls_word = (r->nls_word | 0x800) & ~0x600u;
            break;
        case 13:
            if (value > 1) {
                st = 309;
                RAS1_Printf(&epb, __LINE__, "Invalid Limit Row Size attribute value %d type %d status %d",
                            (int)value, (int)code, (int)st);
            } else
                r->attr_word = value ? (r->attr_word | 0x800000) : (r->attr_word & ~0x800000u);
            break;
        case 14: r->row_limit = (int32_t)value; break;
        case 80:
            if (mode != -1)
                break;
            if (value > 1) {
                st = 309;
                RAS1_Printf(&epb, __LINE__, "Invalid Dist Request attribute value %d type %d status %d",
                            (int)value, (int)code, (int)st);
            } else
                r->attr_word = value ? (r->attr_word | 0x2000000) : (r->attr_word & ~0x2000000u);
            break;
        case 81: r->event_type = value; break;
        case 82: {
            r->rule_interval = value;
            char text[16];
            int n = snprintf(text, sizeof text, "%u", value);
            st = put_parm(r, "RULEINTV", 452, 8, 8, text, 452, (uint16_t)n, (uint16_t)n, 0);
            break;
        }
        case 83: r->event_parms = value; break;
        case 84: pacing = value; break;
        case 85: pcount = value; break;
        case 86: pword = value; break;
        case 87: psecs = value; break;
        case 90:
            if (mode == -1) {
                r->nls_word = value;
                update_state(r);
            }
            break;
        default:
            st = 304;
            RAS1_Printf(&epb, __LINE__, "Invalid Request Attribute - %d", (int)code);
        }
    }
    if (st)
        return st;
    if (offset >= 1 || boundary >= 1) {
        if (offset >= 1 && boundary < 1) {
            RAS1_Printf(&epb, __LINE__, "SetAttributes Invalid Boundary Specified with Offset. Boundary %d Offset %d\n",
                        boundary, offset);
            return 306;
        }
        if (r->interval < 1) {
            RAS1_Printf(&epb, __LINE__, "SetAttributes No Interval specified with Boundary %d Offset %d\n", boundary,
                        offset);
            return 305;
        }
        if (r->interval < 60000) {
            RAS1_Printf(&epb, __LINE__,
                        "SetAttributes Interval Invalid. < 1 minute specified with Boundary: %d Offset %d\n", boundary,
                        offset);
            return 305;
        }
        if (!r->first_sample_pending) {
            RAS1_Printf(&epb, __LINE__, "Boundary/Offset only supportedin Create Request. Boundary %d Offset %d\n",
                        boundary, offset);
            return 306;
        }
        r->boundary = boundary;
        if (offset >= 1)
            r->offset = offset;
    }
    if (pacing) {
        r->pacing_options = pacing;
        if (pcount)
            r->pacing_count = pcount;
        else if (!r->pacing_count)
            r->pacing_count = 5;
        if (pword)
            r->pacing_word = pword;
        if (psecs)
            r->pacing_seconds = psecs;
        else if (!r->pacing_seconds)
            r->pacing_seconds = 120;
    }
    return 0;
}

} // namespace

uint32_t VRQ1_DisplayRequest(uint32_t check, void *request, std::vector<std::string> *lines)
{
    char buf[512];
    auto line = [&](const char *text) {
        RAS1_Printf(&epb, __LINE__, "%s", text);
        if (lines)
            lines->push_back(text);
    };
    auto *r = static_cast<Request *>(request);
    bool ok;
    {
        std::lock_guard<std::mutex> a(anchor_lock);
        ok = r && requests.count(r) && r->head.check == JMB_CheckNumber(check);
        if (ok)
            r->lock.lock();
    }
    if (!ok) {
        snprintf(buf, sizeof buf, "Invalid Request Handle = (%p %d %d) status %d", request, (int)JMB_CheckNumber(check),
                 (int)JMB_ObjectType(check), 1001);
        line(buf);
        return 1001;
    }
    std::unique_lock<std::mutex> g(r->lock, std::adopt_lock);
    snprintf(buf, sizeof buf,
             "Request: %01lX ViewsReady %d/%d Vars %d Attr 0x%08X Notify %d Interval %d Boundary %d Offset %d MaxAge "
             "%d RowLimit %d",
             (unsigned long)(uintptr_t)r, (int)r->ready_count, (int)r->entries.size(), 0, r->attr_word,
             (int)r->method.type, (int)r->interval, r->boundary, r->offset, r->max_age, r->row_limit);
    line(buf);
    snprintf(buf, sizeof buf, "  Flags: request 0x%04X options 0x%04X state 0x%04x/%d/%d", 0u,
             r->pacing_options ? 0x800u : 0u, 0u, r->rowsets_ready ? 1 : 0, r->in_progress ? 1 : 0);
    line(buf);
    line(r->method.path ? "  Owner: (test path)" : "  Owner: Not Found");
    if (Ring *ring = r->ring.get()) {
        std::lock_guard<std::mutex> l(ring->lock);
        uint32_t n = (uint32_t)ring->highest + 1;
        int32_t k = ring->next;
        for (uint32_t visited = 0; visited < n; ++visited) {
            k = k - 1 < 0 ? (int32_t)ring->highest : k - 1;
            const RingEntry &e = ring->entries[(size_t)k];
            if (!e.unit)
                continue;
            const char *name = e.code >= 1 && e.code < event_count - 1 ? event_names[e.code] : "jmbrqc1.cpp";
            snprintf(buf, sizeof buf, "%.02d:%.08X.%.08X:%.12s,%d: %.256s", (int)k, e.seconds, e.nanoseconds,
                     "jmbrqc1.cpp", (int)e.line, name);
            line(buf);
            snprintf(buf, sizeof buf, "   %.016llX %.016llX %.016llX %.02X%.02X%.02X%.02X %.04X%.04X %04X%.02x%.02X",
                     (unsigned long long)e.data[0], (unsigned long long)e.data[1], (unsigned long long)e.data[2],
                     e.notify, e.open, e.in_progress, e.spare[0], e.state, e.flags, e.options, e.spare[1],
                     e.spare[2]);
            line(buf);
        }
    }
    return 0;
}

uint32_t SetAttributes(uint32_t check, void *request, const uint32_t *list, int32_t mode)
{
    uint32_t st;
    Request *r = use(check, request, &st);
    if (!r)
        return st;
    {
        std::lock_guard<std::mutex> g(r->lock);
        if (r->invalidated) {
            RAS1_Printf(&epb, __LINE__, "Request Invalidated %p. Returning Noresponse for SetAttribute List",
                        (void *)r);
            st = NO_RESPONSE;
        } else
            st = set_attributes(r, list, mode);
    }
    unuse(r);
    return st;
}

namespace {

uint32_t get_attributes(Request *r, uint32_t *list)
{
    std::lock_guard<std::mutex> g(r->lock);
    if (r->invalidated) {
        RAS1_Printf(&epb, __LINE__, "Request Invalidated %p. Returning Noresponse for GetAttribute List", (void *)r);
        return NO_RESPONSE;
    }
    if (!list || (int32_t)list[0] < 1)
        return 1;
    uint32_t st = 0;
    bool nls = (r->nls_word & 0x1) && (r->nls_word & 0x10000);
    for (uint32_t i = 0; i < list[0]; ++i) {
        uint32_t code = list[1 + 2 * i];
        uint32_t &value = list[2 + 2 * i];
        switch (code) {
        case 1: value = (uint32_t)r->boundary; break;
        case 2: value = (uint32_t)r->offset; break;
        case 5: case 6: value = 0; break;
        case 7: value = (uint32_t)r->max_age; break;
        case 8: value = (r->attr_word & 0x8000000) ? 1 : 0; break;
        case 9: case 10:
            if (!nls) {
                st = 304;
                RAS1_Printf(&epb, __LINE__, code == 9 ? "NLS is not enabled, Invalid CodePage Attribute - %d"
                                                      : "NLS is not enabled, Invalid LanguageId Attribute - %d",
                            (int)code);
            } else
                value = 0;
            break;
        case 11: value = r->nls_word & 0x1; break;
        case 12: value = (r->nls_word & 0x10000) ? 1 : 0; break;
        case 13: value = (r->attr_word & 0x800000) ? 1 : 0; break;
        case 14: value = (uint32_t)r->row_limit; break;
        case 15: value = r->interval; break;
        case 16: value = r->method.type; break;
        case 80: value = (r->attr_word & 0x2000000) ? 1 : 0; break;
        case 81: value = r->event_type; break;
        case 82: value = r->rule_interval; break;
        case 83: value = r->event_parms; break;
        case 84: value = r->pacing_options; break;
        case 85: value = r->pacing_count; break;
        case 86: value = r->pacing_word; break;
        case 87: value = r->pacing_seconds; break;
        case 90: value = r->nls_word; break;
        // Read only: 1 when the request came over a remote path, 0 for a
        // request of this process (the command table runs commands for it).
        case 91: value = r->method.remote ? 1 : 0; break;
        default:
            st = 304;
            RAS1_Printf(&epb, __LINE__, "Invalid Request Attribute - %d", (int)code);
        }
    }
    return st;
}

} // namespace

uint32_t GetAttributes(uint32_t check, void *request, uint32_t *list)
{
    uint32_t st;
    Request *r = use(check, request, &st);
    if (!r)
        return st;
    st = get_attributes(r, list);
    unuse(r);
    return st;
}

uint32_t GetAttribute(uint32_t check, void *request, const char *name, void **address)
{
    *address = nullptr;
    uint32_t st;
    Request *r = use(check, request, &st);
    if (!r)
        return st;
    // Only the keyword's own length is compared: a longer name that begins
    // with a keyword names its field.
    static const char *const keywords[] = {"AsynchType", "InputSQLDA", "Interval", "MaxAge", "Boundary",
                                           "OffsetBoundary"};
    void *fields[] = {&r->method, &r->inputs_first, &r->interval, &r->max_age, &r->boundary, &r->offset};
    bool invalidated;
    {
        std::lock_guard<std::mutex> g(r->lock);
        invalidated = r->invalidated;
    }
    if (invalidated) {
        RAS1_Printf(&epb, __LINE__, "Request Invalidated %p. Returning Noresponse for GetAttribute", (void *)r);
        unuse(r);
        return NO_RESPONSE;
    }
    st = 5;
    for (size_t k = 0; name && k < sizeof keywords / sizeof keywords[0]; ++k)
        if (strncmp(name, keywords[k], strlen(keywords[k])) == 0) {
            *address = fields[k];
            st = 0;
            break;
        }
    unuse(r);
    return st;
}

namespace {

template <typename T> T read_at(const uint8_t *p)
{
    T v;
    memcpy(&v, p, sizeof v);
    return v;
}

} // namespace

uint32_t CreateVarSqlda(uint32_t check, void *request, uint16_t count, sqlda **out)
{
    *out = nullptr;
    uint32_t st;
    Request *r = use(check, request, &st);
    if (!r)
        return st;
    auto *b = static_cast<InputSqlda *>(calloc(1, sizeof(InputSqlda) + JMB_SqldaSize((int16_t)count)));
    if (!b) {
        RAS1_Printf(&epb, __LINE__, "Could not obtain storage for SQLDA");
        unuse(r);
        return BAD_PARM;
    }
    b->da = reinterpret_cast<sqlda *>(b + 1);
    JMB_SqldaInit(b->da, (int16_t)count);
    b->da->sqld = (int16_t)count;
    {
        std::lock_guard<std::mutex> g(r->lock);
        b->prev = r->inputs.empty() ? nullptr : r->inputs.back();
        if (b->prev)
            b->prev->next = b;
        else
            r->inputs_first = b;
        r->inputs.push_back(b);
        r->vars += count;
    }
    *out = b->da;
    unuse(r);
    return 0;
}

uint32_t ProcessParmMarkers(uint32_t check, void *request, const void *block, size_t block_size)
{
    if (!block)
        return 0;
    uint32_t st;
    Request *r = use(check, request, &st);
    if (!r)
        return st;
    const auto *b = static_cast<const uint8_t *>(block);
    // The block comes from a remote requester: its header, its descriptors
    // and every value must lie inside it before anything is copied.
    const char *refused = nullptr;
    int32_t area = 0;
    uint16_t values = 0;
    if (block_size < 16) {
        refused = "shorter than its header";
    } else {
        area = read_at<int32_t>(b + 8);
        values = read_at<uint16_t>(b + 14);
        if ((size_t)16 + (size_t)values * 40 > block_size)
            refused = "descriptors beyond the block";
        else if (area < 0 || (size_t)area > block_size)
            refused = "value area outside the block";
        for (uint16_t k = 0; !refused && k < values; ++k) {
            const uint8_t *d = b + 16 + (size_t)k * 40;
            int32_t off = read_at<int32_t>(d + 4);
            if (off < 0 || (size_t)area + (size_t)off + read_at<uint16_t>(d + 2) > block_size)
                refused = "value outside the block";
        }
    }
    if (refused) {
        RAS1_Printf(&epb, __LINE__, "Parameter block refused: %s", refused);
        unuse(r);
        return BAD_PARM;
    }
    std::unique_lock<std::mutex> g(r->lock);
    if (r->vars != values) {
        RAS1_Printf(&epb, __LINE__, "SQLDA variable count mismatch, %d in SQLDA, %d in request", (int)values,
                    (int)r->vars);
        st = BAD_PARM;
    }
    const bool convert = (r->nls_word & 0x1) && (r->nls_word & 0x80) && (r->nls_word & 0x8) &&
                         (__atomic_load_n(&r->state_word, __ATOMIC_ACQUIRE) & 0x1000);
    uint32_t k = 0;
    for (size_t s = 0; !st && s < r->inputs.size(); ++s) {
        sqlda *da = r->inputs[s]->da;
        for (int16_t i = 0; !st && i < da->sqld && k < values; ++i, ++k) {
            sqlvar &v = da->sqlvar[i];
            const uint8_t *d = b + 16 + (size_t)k * 40;
            int16_t vtype = read_at<int16_t>(d);
            uint16_t len = read_at<uint16_t>(d + 2);
            const uint8_t *value = b + area + read_at<int32_t>(d + 4);
            int room = v.sqllen > v.sqlmlen ? v.sqllen : v.sqlmlen;
            if (!v.sqldata) {
                RAS1_Printf(&epb, __LINE__, "SQLVAR data area missing for variable %d", (int)i + 1);
                st = BAD_PARM;
            } else if (room < (int)len) {
                RAS1_Printf(&epb, __LINE__,
                            "Parmmarker[%d] data length > column data length status = %d\nTable name:  %.*s   Column "
                            "data length:  %d   Value data length:  %d    Type: %d/%d",
                            (int)k, 216, v.sqlnamel >= 1 && v.sqlnamel <= 29 ? (int)v.sqlnamel : 0, v.sqlname,
                            (int)v.sqllen, (int)len, (int)vtype, (int)v.sqltype);
                st = 216;
            } else {
                auto *dst = static_cast<uint8_t *>(v.sqldata);
                int t = v.sqltype & ~1;
                if (convert && (t == 1018 || t == 1022)) {
                    for (uint16_t j = 0; j < len; ++j)
                        dst[j] = jmbsql::e2a[value[j]];
                    if (v.sqlmlen > (int16_t)len)
                        memset(dst + len, ' ', (size_t)(v.sqlmlen - len));
                } else {
                    memset(dst, ' ', (size_t)room);
                    memcpy(dst, value, len);
                }
                v.sqllen = (int16_t)len;
            }
        }
    }
    g.unlock();
    unuse(r);
    return st;
}

namespace {

// Stores or replaces a named parameter; the caller holds the request lock.
uint32_t put_parm(Request *r, const char *name, uint32_t name_type, uint16_t name_len, uint16_t name_max,
                  const char *value, uint32_t value_type, uint16_t value_len, uint16_t value_max, uint32_t options)
{
    if ((int16_t)name_max < (int16_t)name_len)
        name_max = name_len;
    if ((int16_t)value_max < (int16_t)value_len)
        value_max = value_len;
    const bool reg = options & PARMA_REGISTERED;
    if (ParmA *p = find_exact(r, name, name_len)) {
        if (reg) {
            p->value_len = value_len;
            p->value_max = value_max;
            p->value = const_cast<char *>(value);
            p->flags |= PARMA_REGISTERED;
            return 0;
        }
        // Reused in place only when the new value fits strictly inside.
        if (value_len < p->value_max && value_max < p->value_max) {
            memcpy(p->value, value, value_len);
            p->value[value_len] = 0;
            p->value_type = value_type;
            p->value_len = value_len;
            p->flags &= ~PARMA_REGISTERED;
            return 0;
        }
        unlink_parm(r, p);
        free(p);
    }
    size_t size = reg ? sizeof(ParmA) : sizeof(ParmA) + (size_t)name_max + 1 + (size_t)value_max + 1;
    auto *p = static_cast<ParmA *>(calloc(1, size));
    if (!p) {
        RAS1_Printf(&epb, __LINE__, "Could not obtain storage for PARMA");
        return BAD_PARM;
    }
    p->size56 = 56;
    p->name_type = name_type;
    p->name_max = name_max;
    p->name_len = name_len;
    p->value_type = value_type;
    p->value_max = value_max;
    p->value_len = value_len;
    if (reg) {
        p->name = const_cast<char *>(name);
        p->value = const_cast<char *>(value);
        p->flags = PARMA_REGISTERED;
    } else {
        p->name = reinterpret_cast<char *>(p + 1);
        p->value = p->name + name_max + 1;
        memcpy(p->name, name, name_len);
        memcpy(p->value, value, value_len);
    }
    p->prev = r->parms_last;
    (r->parms_last ? r->parms_last->next : r->parms_first) = p;
    r->parms_last = p;
    return 0;
}

} // namespace

uint32_t PutParmAExt(uint32_t check, void *request, const char *name, uint32_t name_type, uint16_t name_len,
                     uint16_t name_max, const char *value, uint32_t value_type, uint16_t value_len,
                     uint16_t value_max, uint32_t options)
{
    uint32_t st;
    // A request being built takes the named parameters of its statements.
    Request *r = use(check, request, &st, true);
    if (!r)
        return st;
    {
        std::lock_guard<std::mutex> g(r->lock);
        st = put_parm(r, name, name_type, name_len, name_max, value, value_type, value_len, value_max, options);
    }
    unuse(r);
    return st;
}

uint32_t PutParmA(uint32_t check, void *request, const char *name, uint16_t name_len, const char *value,
                  uint16_t value_len)
{
    return PutParmAExt(check, request, name, 452, name_len, name_len, value, 452, value_len, value_len, 0);
}

namespace {

uint32_t get_parm_a(Request *r, const char *name, const char **value)
{
    uint32_t st = 14;
    {
        std::lock_guard<std::mutex> g(r->lock);
        size_t given = strlen(name);
        // A stored name that is a leading part of the given one matches.
        for (ParmA *p = r->parms_first; p; p = p->next)
            if (p->name_len <= given && memcmp(p->name, name, p->name_len) == 0) {
                *value = p->value;
                st = 0;
                break;
            }
    }
    if (st)
        RAS1_Printf(&epb, __LINE__, "Not Found rc=14. Name = %s", name);
    return st;
}

// The probe services that reach the request owning a probe's view: the
// request in use, or none with the status.
Request *probe_request(uint32_t check, void *object, uint32_t *status)
{
    vvw1::RequestLink l;
    if (vvw1::RequestOfHandle(check, object, &l)) {
        *status = STALE;
        return nullptr;
    }
    return use(l.check, l.request, status, true);
}

uint32_t probe_attributes(uint32_t check, void *object, uint32_t type, uint32_t *list, void *, void *)
{
    if (type != PRB1_OBJECT_REQUEST)
        return 1;
    uint32_t st;
    Request *r = probe_request(check, object, &st);
    if (!r)
        return st;
    st = get_attributes(r, list);
    unuse(r);
    return st;
}

uint32_t probe_parm_a(uint32_t check, void *object, const char *name, const char **value)
{
    if (!value || !name)
        return 1;
    *value = nullptr;
    uint32_t st;
    Request *r = probe_request(check, object, &st);
    if (!r)
        return st;
    st = get_parm_a(r, name, value);
    unuse(r);
    return st;
}

} // namespace

uint32_t GetParmA(uint32_t check, void *request, const char *name, const char **value)
{
    *value = nullptr;
    uint32_t st;
    Request *r = use(check, request, &st);
    if (!r)
        return st;
    st = get_parm_a(r, name, value);
    unuse(r);
    return st;
}

uint32_t GetParmAExt(uint32_t check, void *request, const char *name, const ParmA **entry)
{
    *entry = nullptr;
    uint32_t st;
    Request *r = use(check, request, &st);
    if (!r)
        return st;
    {
        std::lock_guard<std::mutex> g(r->lock);
        *entry = find_exact(r, name, strlen(name));
    }
    st = *entry ? 0 : 60;
    if (st)
        RAS1_Printf(&epb, __LINE__, "Not Available rc=%d. Name = %s", (int)st, name);
    unuse(r);
    return st;
}

} // namespace vrq1
