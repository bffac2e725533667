// The path manager VPA1: the anchor with its ring of paths, path creation
// (specification, credentials, reconnect termination, notify binding),
// the requests and transactions over a path, path attributes, the
// notification of requesters, path termination and the operator display.
// Local requests are served to the SQL1 client through the request and
// rowset vectors below, over the request component (vrq1) and the rowset
// distributors (vrs1).
//
// Design notes:
// - Lock order: the anchor lock, the registry lock, a path's lock (each
//   optional). Destruction unlinks
//   a path from the ring under the anchor lock alone, and only then takes
//   its path lock; termination takes path locks while it holds the anchor
//   lock. Neither waits for the other.
// - Paths and local requests are found through the registry of live
//   objects before they are touched; whoever takes a request out of the
//   registry destroys it, so a destroy racing a path's end runs once. A
//   request leaves its path's list in that same step; a path waits for
//   the request destroys others have begun before its object goes.
// - No path-manager lock is held while a request is destroyed, a
//   notification is sent or an exit runs.
// - The path's requests are destroyed before the path object is freed;
//   the request component calls no notify routine once its destroy has
//   returned, so a local request's notify method block outlives every
//   notification.
//
// Path states: live (linked in the ring) -> ending 0x8 (a notify failure
// names it) -> selected 0xc (unlinked by VPA11_TermPath) -> destroyed
// 0x2 "VPAX" (VPA1_DestroyPath) -> freed.
#include "vpa1.h"

#include "anc1.h"
#include "bss1.h"
#include "cnt1.h"
#include "cry1.h"
#include "jmbbase.h"
#include "jmbctx.h"
#include "jmbmain.h"
#include "jmbsqlda.h"
#include "jwyerr.h"
#include "ras1.h"
#include "thm1.h"
#include "vrq1.h"
#include "vrs1.h"
#include "vvw1.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string.h>
#include <thread>
#include <time.h>
#include <unordered_map>
#include <unordered_set>

RAS1_UNIT("JMBPAC1", "1.1");

namespace vpa1 {
namespace {

RAS1_epb_t epb = {&RAS1__unit, "VPA1", 4, __LINE__, &RAS1__unit_sync, RAS1_PUBLIC, 0, 0};
// Trace lines of the path manager (the block's classes choose the store):
// failures, notices and the paths' own lines always; the routine flow only
// with the state class on.
#define TRACE(...) (RAS1_Sync(&epb), RAS1_Printf(&epb, __LINE__, __VA_ARGS__))
#define TRACE_STATE(...)                                                                                   \
    do {                                                                                                   \
        if (RAS1_Sync(&epb) & RAS1_STATE)                                                                  \
            RAS1_Printf(&epb, __LINE__, __VA_ARGS__);                                                      \
    } while (0)

constexpr const char *TERM_CLASS = "VPA1_TermPath";
constexpr uint32_t DETACHED = 0x20000;
constexpr uint32_t SERVER_VERSION = 400;
constexpr uint32_t MAX_NOTIFY_DATA = 32767;

struct Link {
    Link *next = this, *prev = this;
    bool linked() const { return next != this; }
    void unlink()
    {
        prev->next = next;
        next->prev = prev;
        next = prev = this;
    }
    void push_front(Link *l)
    {
        l->next = next;
        l->prev = this;
        next->prev = l;
        next = l;
    }
};

template <class T, Link T::*M> T *owner(Link *l)
{
    return reinterpret_cast<T *>(reinterpret_cast<char *>(l) - reinterpret_cast<size_t>(&(static_cast<T *>(nullptr)->*M)));
}

struct Path;
struct LocalRequest;

struct Rowset {
    SQL1_Object head{{'V', 'P', 'R', 'S'}, 0, SQL1_KIND, nullptr, nullptr};
    LocalRequest *request = nullptr;
    uint32_t index = 0;
    std::vector<uint8_t> out;   // the output descriptor
};

struct LocalRequest {
    SQL1_Object head{{'V', 'P', 'R', 'Q'}, 0, SQL1_KIND, nullptr, nullptr};
    Link link;                  // in the path's request list
    Path *path = nullptr;
    JMB_Handle vrq{};
    SQL1_NotifySpec method{};
    uint32_t count = 0;
    Rowset rows[16];
    std::vector<uint8_t> input;
    std::atomic<uint32_t> state{0};   // DETACHED
};

struct Path {
    SQL1_Object head{{'V', 'P', 'A', '1'}, 0, SQL1_KIND, nullptr, nullptr};
    void *self = this;
    Link ring;
    SQL1_Handle creator{};
    std::mutex lock;
    Link requests;
    uint32_t ending = 0;               // requests being destroyed by others (end_request)
    std::condition_variable ended;
    JMB_Handle server{};
    uint16_t spec_length = 0;
    char spec[30] = {};
    void *binding = nullptr;
    char address[256] = {};
    uint32_t alias = 0;
    std::atomic<uint32_t> state{0};   // written under the path lock, read by the checks
    uint32_t start_time = 0;
    SQL1_RequesterEnv env{};
    char user[16] = {};
    uint32_t options = 0;
    uint32_t codepage = 0, language = 0;
    uint32_t flags = 0;
    char owner[32] = {};
    bool remote = false;        // created through the remote service
};

struct Anchor {
    const SQL1_PathVector *vector;
    Link ring;
    std::mutex lock;
    uint32_t counter = 0;
    RequesterEntries *requester = nullptr;
    bool module_loaded = false;
    std::atomic<uint16_t> flags{0};   // written under the anchor lock, read by the checks
    uint16_t retry_limit = 20;
    uint16_t invalidation_count = 0;
    bool validate = false;
    jmbds::CommonInfo *common = nullptr;
    jmbds::ServerInfo *server = nullptr;
};

std::atomic<Anchor *> the_anchor{nullptr};
std::atomic<const NotifyClient *> notify_client{nullptr};

std::mutex registry_lock;
std::unordered_set<const void *> live_paths, live_requests;
std::unordered_map<const void *, LocalRequest *> live_rowsets;   // a live request's rowsets

void enroll_request(LocalRequest *r)
{
    live_requests.insert(r);
    for (uint32_t i = 0; i < r->count; ++i)
        live_rowsets[&r->rows[i]] = r;
}
bool withdraw_request(LocalRequest *r)
{
    if (live_requests.erase(r) != 1)
        return false;
    for (uint32_t i = 0; i < r->count; ++i)
        live_rowsets.erase(&r->rows[i]);
    return true;
}
uint32_t request_counter = 0;

// Asynchronous terminations in flight (so that shutdown and tests can wait).
std::mutex term_lock;
std::condition_variable term_idle;
uint32_t terms_running = 0;

void (*created_hook)(void *path) = nullptr;

uint32_t level(uint32_t, void *) { return LevelOnly; }

extern const SQL1_PathVector first_vector;
extern const PathVector2 second_vector;
extern const SQL1_RequestVector request_vector;
extern const SQL1_RowsetVector rowset_vector;
const SQL1_Class path_class_full = {2, &first_vector, &second_vector};
const SQL1_Class request_class = {1, &request_vector, nullptr};
const SQL1_Class rowset_class = {1, &rowset_vector, nullptr};

Anchor *anchor() { return the_anchor.load(std::memory_order_acquire); }

bool available(Anchor *a) { return a && !(a->flags & FLAG_ENDING); }

// The path behind a handle, when it is live (registered, same check
// number, "VPA1", not destroyed).
Path *live_path(uint32_t word, void *object)
{
    std::lock_guard<std::mutex> g(registry_lock);
    if (!object || !live_paths.count(object))
        return nullptr;
    auto *p = static_cast<Path *>(object);
    if (p->head.id != JMB_CheckNumber(word) || memcmp(p->head.eye, "VPA1", 4) != 0 || (p->state & STATE_DESTROYED))
        return nullptr;
    return p;
}

bool path_live(Path *p)
{
    std::lock_guard<std::mutex> g(registry_lock);
    return live_paths.count(p) && memcmp(p->head.eye, "VPA1", 4) == 0 && !(p->state & (STATE_DESTROYED | STATE_ENDING));
}

LocalRequest *live_request(uint32_t word, void *object)
{
    std::lock_guard<std::mutex> g(registry_lock);
    if (!object || !live_requests.count(object))
        return nullptr;
    auto *r = static_cast<LocalRequest *>(object);
    return r->head.id == JMB_CheckNumber(word) ? r : nullptr;
}

// --- local requests ---------------------------------------------------------------

void free_request(LocalRequest *r)
{
    uint32_t st = vrq1::DestroyRequest(r->vrq.check, r->vrq.object);
    if (st)
        TRACE("Destroy request %p failed with status %u\n", (void *)r, st);
    delete r;
}

// Destroys a local request, unless another destroy (its path's end) has
// taken it: 2 then. The request leaves its path's list in the same step
// that takes it out of the registry, and its path waits for the destroy
// to finish before the path object goes (a notification still running
// for the request reads the path).
uint32_t end_request(LocalRequest *r)
{
    Path *p = r->path;
    bool counted = false;
    {
        std::lock_guard<std::mutex> g(registry_lock);
        if (!withdraw_request(r))
            return Stale;
        if (live_paths.count(p)) {
            std::lock_guard<std::mutex> pl(p->lock);
            if (r->link.linked())
                r->link.unlink();
            ++p->ending;
            counted = true;
        }
        r->state |= DETACHED;
    }
    free_request(r);
    if (counted) {
        std::lock_guard<std::mutex> pl(p->lock);
        if (--p->ending == 0)
            p->ended.notify_all();
    }
    return 0;
}

void vrq_notify(void *parm, uint32_t, void *, uint32_t status);

// Builds a local request over the request component and links it (unless
// the path went away meanwhile: then 2 and nothing is left).
uint32_t make_request(Path *p, uint32_t word, uint32_t count, const char *const *statements, uint32_t interval,
                      const SQL1_NotifySpec *notify, const uint32_t *attributes, LocalRequest **out)
{
    auto *r = new LocalRequest;
    r->path = p;
    r->count = count;
    r->head.cls = &request_class;
    r->head.parent = p;
    r->head.id = JMB_NextCheck(&request_counter);
    vrq1::NotifyMethod m;
    if (notify && notify->method != SQL1_NOTIFY_NONE) {
        r->method = *notify;
        m.type = notify->method;
        m.path = r;
        m.notify = vrq_notify;
        m.requester_version = p->remote ? p->env.version : 0;
        m.remote = p->remote;
    }
    for (uint32_t i = 0; i < count; ++i) {
        r->rows[i].head.cls = &rowset_class;
        r->rows[i].head.id = (uint16_t)(i + 1);
        r->rows[i].head.parent = r;
        r->rows[i].request = r;
        r->rows[i].index = i;
    }
    uint32_t st = vrq1::CreateRequest(m, count, statements, interval, &r->vrq, attributes);
    if (st) {
        TRACE("Create request failed with return code %d\n", (int)st);
        delete r;
        return st;
    }
    if (created_hook)
        created_hook(p);
    bool linked = false;
    {
        std::lock_guard<std::mutex> g(registry_lock);
        if (live_paths.count(p) && p->head.id == JMB_CheckNumber(word) && !(p->state & STATE_DESTROYED)) {
            std::lock_guard<std::mutex> pl(p->lock);
            if (!(p->state & STATE_DESTROYED)) {
                p->requests.push_front(&r->link);
                enroll_request(r);
                linked = true;
            }
        }
    }
    if (!linked) {
        r->state |= DETACHED;
        TRACE("Parent Path %p object error. Request %p destroyed. Status %d\n", (void *)p, (void *)r, (int)Stale);
        free_request(r);
        return Stale;
    }
    *out = r;
    return 0;
}

// The statements of a buffer: each ended by NUL, none read past length.
uint32_t split(const char *texts, uint32_t length, uint32_t count, std::vector<const char *> *out)
{
    if (!texts || count == 0)
        return BadArgument;
    if (count > vrq1::MAX_STATEMENTS)
        return TooMany;
    uint32_t at = 0;
    for (uint32_t i = 0; i < count; ++i) {
        const void *nul = at < length ? memchr(texts + at, 0, length - at) : nullptr;
        if (!nul)
            return BadArgument;
        out->push_back(texts + at);
        at = (uint32_t)(static_cast<const char *>(nul) - texts) + 1;
    }
    return 0;
}

// --- the request and rowset vectors of local requests --------------------------------

uint32_t rq_destroy(uint32_t word, void *object)
{
    LocalRequest *r = live_request(word, object);
    return r ? end_request(r) : Stale;
}
uint32_t rq_access(uint32_t word, void *object)
{
    LocalRequest *r = live_request(word, object);
    return r ? vrq1::AccessRowsets(r->vrq.check, r->vrq.object) : Stale;
}
uint32_t rq_release(uint32_t word, void *object)
{
    LocalRequest *r = live_request(word, object);
    return r ? vrq1::ReleaseRowsets(r->vrq.check, r->vrq.object) : Stale;
}
uint32_t rq_sample(uint32_t word, void *object, uint32_t, uint32_t, sqlda *, uint32_t)
{
    LocalRequest *r = live_request(word, object);
    return r ? vrq1::TakeSample(r->vrq.check, r->vrq.object) : Stale;
}
uint32_t rq_get(uint32_t word, void *object, uint32_t *list, uint32_t *, void *)
{
    LocalRequest *r = live_request(word, object);
    return r ? vrq1::GetAttributes(r->vrq.check, r->vrq.object, list) : Stale;
}
uint32_t rq_set(uint32_t word, void *object, uint32_t *list, uint32_t, void *)
{
    LocalRequest *r = live_request(word, object);
    return r ? vrq1::SetAttributes(r->vrq.check, r->vrq.object, list, 0) : Stale;
}
uint32_t rq_input(uint32_t word, void *object, sqlda **out)
{
    LocalRequest *r = live_request(word, object);
    if (!r)
        return Stale;
    if (r->input.empty()) {
        r->input.assign(JMB_SqldaSize(1), 0);
        JMB_SqldaInit(reinterpret_cast<sqlda *>(r->input.data()), 0);
    }
    *out = reinterpret_cast<sqlda *>(r->input.data());
    return 0;
}
uint32_t rq_server(uint32_t word, void *object, SQL1_Handle *out)
{
    LocalRequest *r = live_request(word, object);
    if (!r)
        return Stale;
    *out = r->vrq;
    return 0;
}

// The rowset behind a handle: its request must be live.
Rowset *live_rowset(uint32_t word, void *object, vrs1::Distributor **d)
{
    auto *s = static_cast<Rowset *>(object);
    std::lock_guard<std::mutex> g(registry_lock);
    if (!s)
        return nullptr;
    auto it = live_rowsets.find(object);
    if (it == live_rowsets.end() || s->head.id != JMB_CheckNumber(word))
        return nullptr;
    LocalRequest *r = it->second;
    if (vrq1::GetDistributor(r->vrq.check, r->vrq.object, s->index, d) != 0 || !*d)
        return nullptr;
    return s;
}

uint32_t rs_begin(uint32_t word, void *object, uint32_t block[5], uint32_t *word2)
{
    vrs1::Distributor *d;
    if (!live_rowset(word, object, &d))
        return Stale;
    uint32_t st = vrs1::BeginRetrieval(d->check, d);
    if (!st)
        st = vrs1::QueryServerRowset(d->check, d, block);
    if (word2)
        *word2 = 0;
    return st;
}
uint32_t rs_count(uint32_t word, void *object, uint32_t *count)
{
    vrs1::Distributor *d;
    return live_rowset(word, object, &d) ? vrs1::GetColumnCount(d->check, d, count) : Stale;
}
uint32_t rs_send(uint32_t word, void *object, void *buffer, uint32_t size, uint32_t *length)
{
    vrs1::Distributor *d;
    if (!live_rowset(word, object, &d))
        return Stale;
    *length = size;
    return vrs1::SendBuffer(d->check, d, static_cast<uint8_t *>(buffer), length);
}
// The output columns a view defined when it was created, in output order:
// a request is described to its requester before its first sample.
uint32_t defined_columns(LocalRequest *r, uint32_t index, std::vector<vrs1::Column> *cols)
{
    JMB_Handle view{};
    vvw1::ViewState state{};
    if (uint32_t st = vrq1::GetViewHandle(r->vrq.check, r->vrq.object, index, &view))
        return st;
    if (uint32_t st = vvw1::QueryView(view.check, view.object, &state))
        return st;
    if (!state.collector || !state.collector->working)
        return NoSample;
    for (const vrs1::Column *c = state.collector->working->columns; c; c = c->nextOutput) {
        if (c->kind != vrs1::K_OUTPUT && c->kind != vrs1::K_OUTPUT_FILTER)
            continue;
        cols->push_back(*c);
        // Only a requester with national-language support sees the flag.
        cols->back().flags &= ~vrs1::F_NLS;
    }
    return 0;
}

uint32_t rs_output(uint32_t word, void *object, sqlda **out)
{
    vrs1::Distributor *d;
    Rowset *s = live_rowset(word, object, &d);
    if (!s)
        return Stale;
    uint32_t n = 0;
    std::vector<vrs1::Column> cols;
    uint32_t st = vrs1::GetColumnCount(d->check, d, &n);
    if (st == NoSample) {
        if ((st = defined_columns(s->request, s->index, &cols)) != 0)
            return st;
        n = (uint32_t)cols.size();
    } else if (st) {
        return st;
    } else {
        cols.resize(n + 1);
        if (n)
            if ((st = vrs1::GetColumnList(d->check, d, cols.data())) != 0)
                return st;
    }
    s->out.assign(JMB_SqldaSize((int16_t)(n ? n : 1)), 0);
    auto *da = reinterpret_cast<sqlda *>(s->out.data());
    JMB_SqldaInit(da, (int16_t)(n ? n : 1));
    da->sqld = (int16_t)n;
    for (uint32_t i = 0; i < n; ++i) {
        sqlvar &v = da->sqlvar[i];
        v.sqltype = cols[i].type;
        v.sqlmlen = (int16_t)cols[i].length;
        size_t l = strnlen(cols[i].name, sizeof v.sqlname);
        memcpy(v.sqlname, cols[i].name, l);
        v.sqlnamel = (int16_t)l;
    }
    *out = da;
    return 0;
}
uint32_t rs_fetch(uint32_t word, void *object, sqlda *out)
{
    vrs1::Distributor *d;
    return live_rowset(word, object, &d) ? vrs1::GetServerRow(d->check, d, nullptr, out) : Stale;
}
uint32_t rs_result(uint32_t word, void *object, uint32_t *status, uint32_t *rows)
{
    vrs1::Distributor *d;
    if (!live_rowset(word, object, &d))
        return Stale;
    uint32_t info[5] = {};
    uint32_t st = vrs1::QueryServerRowset(d->check, d, info);
    if (st == 0)
        *rows = info[1];
    (void)status;
    return st;
}

// --- notification helpers -------------------------------------------------------------

bool request_live(LocalRequest *r)
{
    std::lock_guard<std::mutex> g(registry_lock);
    return live_requests.count(r) && !(r->state & DETACHED);
}

uint32_t text_length(const SQL1_NotifySpec *m, char *text)
{
    const void *nul = memchr(m->key, 0, 33);
    uint32_t n = nul ? (uint32_t)(static_cast<const char *>(nul) - m->key) : 32;
    memcpy(text, m->key, n);
    text[n] = 0;
    return n;
}

void fill_fields(const SQL1_NotifySpec *m, uint8_t field[4][16], bool remote)
{
    memcpy(field[0], m->target, 16);
    memcpy(field[1], m->parm, 16);
    memset(field[2], ' ', 16);
    memcpy(field[3], m->filler, 16);
    if (remote) {
        // A remote requester's fields travel as their first 4 bytes; never an address of ours.
        for (int i : {0, 1, 3})
            memset(field[i] + 4, 0, 12);
    }
}

bool may_send(Path *p, LocalRequest *r, bool phase_check)
{
    if (phase_check && jmbds::QueryPhase() != jmbds::PHASE_ACTIVE)
        return false;
    return available(anchor()) && request_live(r) && path_live(p);
}

// Builds the rows that travel with a version 130 notification; false
// when they cannot (the notification then goes without data).
bool build_data(Path *p, vrs1::Distributor *d, std::vector<uint8_t> *area, RowsetInfo *info, uint32_t *data_flag)
{
    uint32_t m = 0, bytes = 0, n = 0;
    uint16_t flags = 0;
    if (vrs1::QueryBuffer(d->check, d, &m, &bytes, &flags) != 0 || vrs1::GetColumnCount(d->check, d, &n) != 0 ||
        !(flags & 0x8000))
        return false;
    bool rows = false;
    uint32_t size = NotifyDataSize(n, m, bytes, &rows);
    if (!rows)
        m = 0;
    area->assign(size, 0);
    std::vector<vrs1::Column> cols(n + 1);
    if (n && vrs1::GetColumnList(d->check, d, cols.data()) != 0) {
        TRACE("GetColumnList failed - Status = %d\n", 1);
        return false;
    }
    uint8_t *w = area->data();
    auto put32 = [&](uint32_t v) { memcpy(w, &v, 4); w += 4; };
    auto put16 = [&](uint16_t v) { memcpy(w, &v, 2); w += 2; };
    put32(n);
    bool whole = (p->flags & 0x20000) || p->env.version >= 351;
    for (uint32_t i = 0; i < n; ++i) {
        put32((uint32_t)(int32_t)(int16_t)cols[i].length);
        put32(whole ? cols[i].flags : ((cols[i].flags & 0x10000000) ? 1u : 0u));
        put16((uint16_t)cols[i].type);
        put16(cols[i].recordOffset);
        put16(cols[i].catWord2);
        put16(cols[i].check);
    }
    put32(m);
    uint8_t *lengths = w;
    w += 4 * m;
    if (vrs1::BeginRetrieval(d->check, d) != 0) {
        TRACE("BeginRetrieval Failed - Status = %d\n", 1);
        return false;
    }
    vrs1::QueryServerRowset(d->check, d, info->word);
    info->further = 0;
    uint8_t work[8192];
    for (uint32_t i = 0; i < m; ++i) {
        uint32_t len = sizeof work;
        uint32_t st = vrs1::SendBuffer(d->check, d, work, &len);
        bool last = i + 1 == m;
        if ((st == 510) != last || (st != 0 && st != 510)) {
            TRACE("SendBuffer buffer_count = %d, QueryBuffer number_buffers = %d - must match\n", (int)(i + 1),
                  (int)m);
            return false;
        }
        if (w + len > area->data() + area->size())
            return false;
        memcpy(lengths + 4 * i, &len, 4);
        memcpy(w, work, len);
        w += len;
    }
    *data_flag = rows ? 1 : 0;
    return true;
}

uint32_t terminate_for_failure(Path *p, LocalRequest *r, uint32_t method)
{
    auto *spec = new TermSpec{};
    spec->path = JMB_Handle{JMB_CheckWord(p->head.id, JMB_TYPE_PATH), p};
    spec->options = method == SQL1_NOTIFY_DIST ? TERM_SELF_ONLY : TERM_SELF_PRIOR_BY_PORT;
    snprintf(spec->address, sizeof spec->address, "%s", p->address);
    const char *bracket = strchr(spec->address, '[');
    spec->host_length = bracket ? (uint16_t)(bracket - spec->address) : 0;
    spec->start_time = p->start_time;
    memcpy(spec->user, p->user, 15);
    TRACE("Terminating path for RPC failure. %p req %p\n", (void *)p, (void *)r);
    TRACE("%s %.16s init %u\n", p->address, p->user, p->start_time);
    uint32_t st = VPA1_TerminatePath(spec);
    delete spec;
    return st == AlreadyEnded ? 0 : st;
}

// The request component's report of a finished sample of an asynchronous
// local request.
void vrq_notify(void *parm, uint32_t, void *, uint32_t status)
{
    auto *r = static_cast<LocalRequest *>(parm);
    Path *p = r->path;
    uint32_t views = 0;
    vrs1::Distributor *d = nullptr;
    vrq1::ViewCount(r->vrq.check, r->vrq.object, &views);
    vrq1::GetDistributor(r->vrq.check, r->vrq.object, 0, &d);
    uint32_t flag = 0;
    VPA1_NotifyRequestor(JMB_CheckWord(p->head.id, JMB_TYPE_PATH), p, d ? d->check : 0, d, views, &flag, &r->method,
                         status);
}

LocalRequest *request_of_distributor(Path *p, void *distributor)
{
    std::lock_guard<std::mutex> g(p->lock);
    for (Link *l = p->requests.next; l != &p->requests; l = l->next) {
        LocalRequest *r = owner<LocalRequest, &LocalRequest::link>(l);
        for (uint32_t i = 0; i < r->count; ++i) {
            vrs1::Distributor *d = nullptr;
            if (vrq1::GetDistributor(r->vrq.check, r->vrq.object, i, &d) == 0 && d == distributor)
                return r;
        }
    }
    return nullptr;
}

// --- termination ------------------------------------------------------------------------

bool address_matches(const Path *p, const TermSpec *s)
{
    if (s->options & TERM_MATCH_ADDRESS)
        return strncmp(p->address, s->address, 255) == 0;
    if (s->options & TERM_MATCH_HOST) {
        size_t n = s->host_length ? s->host_length : strnlen(s->address, 255);
        return strncmp(p->address, s->address, n) == 0;
    }
    return (s->options & TERM_ANY_ADDRESS) != 0;
}

bool selected(const Path *p, const TermSpec *s)
{
    if (!address_matches(p, s))
        return false;
    if ((s->options & TERM_MATCH_USER) && strncmp(p->user, s->user, 16) != 0)
        return false;
    if ((s->options & TERM_MATCH_OWNER) && memcmp(p->owner, s->owner, 32) != 0)
        return false;
    if (s->options & TERM_BY_TIME) {
        if (s->options & 0x80)
            return p->start_time <= s->start_time;
        if (s->options & 0x40)
            return p->start_time < s->start_time;
        if (s->options & 0x8)
            return p->start_time == s->start_time;
        return false;
    }
    return (s->options & TERM_SELECT_ALL) != 0;
}

uint32_t term_thread(void *argument)
{
    auto *spec = static_cast<TermSpec *>(argument);
    VPA11_TermPath(spec);
    delete spec;
    std::lock_guard<std::mutex> g(term_lock);
    if (--terms_running == 0)
        term_idle.notify_all();
    return 0;
}

// --- settings ------------------------------------------------------------------------

void read_settings(Anchor *a)
{
    if (jmbds::CheckEnv("NOTIFYDATA", "OFF") != 0)
        a->flags |= FLAG_DATA;
    const char *v = nullptr;
    if (jmbds::GetEnv("VALIDATE", &v) == 0 && v) {
        if (strcmp(v, "YES") == 0)
            a->validate = true;
        else if (strcmp(v, "NO") == 0)
            a->validate = false;
    }
    if (a->validate)
        a->flags |= FLAG_VALIDATE;
    if (jmbds::GetEnv("MAX_NOTIFY_RETRY", &v) == 0 && v)
        a->retry_limit = (uint16_t)atoi(v);
    if (jmbds::GetEnv("JMB_INVALIDATE_PATH", &v) == 0 && v) {
        bool digits = true;
        for (const char *c = v; *c; ++c)
            digits = digits && *c >= '0' && *c <= '9';
        if (digits) {
            a->invalidation_count = (uint16_t)atoi(v);
            a->flags |= 0x83;
        } else {
            a->invalidation_count = 1;
            char c = (char)toupper((unsigned char)v[0]);
            if (c == 'Y')
                a->flags |= 0x83;
            else if (c == 'U')
                a->flags |= (toupper((unsigned char)v[1]) == 'O') ? 0x83 : 0x81;
            else if (c == 'O')
                a->flags |= 0x82;
            else if (c == 'A')
                a->flags |= 0x84;
        }
    }
}

// The operator message of a refused creation.
void creation_message(uint32_t status, const char *user, const char *address)
{
    std::string shown;
    if (address && *address && jmbnccla(address)) {
        shown = address;
        std::replace(shown.begin(), shown.end(), '[', '(');
        std::replace(shown.begin(), shown.end(), ']', ')');
    }
    const char *id = status == EmptyUser                                   ? "JMBPA001"
                     : (status == 1006 || status == 1010 || status == 1011) ? "JMBPA002"
                     : status == 1021                                       ? "JMBPA004"
                                                                            : "JMBPA003";
    jwymswm(id, 2, user ? user : "", shown.c_str());
}

// Undoes one credential's scrambling in place.
uint32_t decode(char *text, uint32_t method)
{
    uint32_t len = (uint32_t)strlen(text);
    if (method == 3) {
        char *out = nullptr;
        uint32_t outlen = 0;
        uint32_t st = CRY_Decrypt(text, len, nullptr, nullptr, &out, &outlen);
        if (st)
            return st;
        memset(text, 0, len);
        memcpy(text, out, std::min(outlen, len));
        CRY_Free(out);
        return 0;
    }
    return EGG1_UnScramble(text, len, method);
}

} // namespace

// ============================================================================================
// The vectors.

namespace {
const SQL1_PathVector first_vector = {11,
                                      level,
                                      VPA1_DestroyPath,
                                      level,
                                      level,
                                      VPA1_CreateRequest,
                                      VPA1_DestroyRequest,
                                      VPA1_CreatePath,
                                      level,
                                      VPA1_GetAttributes,
                                      VPA1_SetAttributes,
                                      VPA1_ExecuteTransaction};
const PathVector2 second_vector = {5, level, VPA1_LocateCatalog, VPA1_NotifyRequestor, VPA1_TerminatePath,
                                   VPA1_QueryRequestor};
const SQL1_RequestVector request_vector = {18,       level,   rq_destroy, rq_access, rq_release, rq_sample,
                                           level,    level,   level,      level,     level,      rq_get,
                                           rq_set,   level,   level,      rq_input,  rq_server,  level,
                                           level};
const SQL1_RowsetVector rowset_vector = {21,    level, level,    level,     level,     level,     rs_begin, rs_count,
                                         nullptr, level, level,  level,     level,     level,     level,    level,
                                         rs_send, nullptr, nullptr, rs_output, rs_fetch, rs_result};
} // namespace

const SQL1_PathVector *PathVector() { return &first_vector; }
const PathVector2 *SecondVector() { return &second_vector; }

uint32_t NotifyDataSize(uint32_t columns, uint32_t buffers, uint64_t bytes, bool *rows)
{
    uint64_t size = 16ull * columns + 20ull * buffers + bytes + 8;
    *rows = size <= MAX_NOTIFY_DATA;
    return (uint32_t)(*rows ? size : 16ull * columns + 8);
}

void SetNotifyClient(const NotifyClient *client) { notify_client.store(client); }

const char *TermName(uint32_t o)
{
    struct Name {
        uint32_t bits;
        const char *name;
    } static const names[] = {
        {TERM_SELF_PRIOR_BY_PORT, "Self/Prior by port"}, {TERM_PRIOR_BY_USER_OWNER, "Prior by User/Owner"},
        {TERM_CURR_BY_USER_OWNER, "Curr  by User/Owner"}, {TERM_PRIOR_BY_OWNER, "Prior by Owner"},
        {TERM_ALL_FOR_HOST, "All for Host"},              {TERM_SELF_ONLY, "Self Only"},
        {TERM_ALL, "Terminate All"},
    };
    for (const Name &n : names)
        if ((o & n.bits) == n.bits)
            return n.name;
    return "TerminatePath";
}

// ============================================================================================
// The component.

uint32_t Initialize()
{
    if (anchor())
        return Duplicate;
    auto *a = new Anchor;
    a->vector = &first_vector;
    THM1_DefineClass(TERM_CLASS, 0, -1, term_thread);
    void *entries = nullptr;
    uint32_t out = 0;
    if (CNT1_Load("jmbncsdl", "jmbncsrq", &entries, &out) == 0 && entries) {
        a->requester = static_cast<RequesterEntries *>(entries);
        a->module_loaded = true;
    }
    read_settings(a);
    jmbds::RequesterInfo *requester = nullptr;
    if (uint32_t st = jmbds::QueryInfo(&a->common, &a->server, &requester)) {
        TRACE("OPER_QueryInfo abnormal return: status = %d\n", (int)st);
        a->common = nullptr;
        a->server = nullptr;
    }
    the_anchor.store(a, std::memory_order_release);
    if (JMB_Context *ctx = *_ctx1ab)
        ctx->path_anchor = a;
    return 0;
}

uint32_t Terminate()
{
    Anchor *a = anchor();
    if (!a)
        return 0;
    {
        std::lock_guard<std::mutex> g(a->lock);
        a->flags |= FLAG_ENDING;
    }
    {
        std::unique_lock<std::mutex> g(term_lock);
        term_idle.wait(g, [] { return terms_running == 0; });
    }
    THM1_RemoveClass(TERM_CLASS);
    if (a->module_loaded) {
        uint32_t out;
        CNT1_Delete("jmbncsdl", "jmbncsrq", &out);
    }
    // Paths still open end with the path manager.
    std::vector<JMB_Handle> left;
    {
        std::lock_guard<std::mutex> g(a->lock);
        for (Link *l = a->ring.next; l != &a->ring; l = l->next) {
            Path *p = owner<Path, &Path::ring>(l);
            left.push_back(JMB_Handle{JMB_CheckWord(p->head.id, JMB_TYPE_PATH), p});
        }
    }
    for (const JMB_Handle &h : left)
        VPA1_DestroyPath(h.check, h.object);
    if (JMB_Context *ctx = *_ctx1ab)
        if (ctx->path_anchor == a)
            ctx->path_anchor = nullptr;
    the_anchor.store(nullptr, std::memory_order_release);
    delete a;
    return 0;
}

uint32_t QuerySettings(Settings *out)
{
    Anchor *a = anchor();
    if (!a || !out)
        return BadArgument;
    *out = Settings{a->flags, a->retry_limit, a->invalidation_count, a->validate};
    return 0;
}

// ============================================================================================
// Paths.

uint32_t VPA1_DestroyPath(uint32_t word, void *object)
{
    Path *p = live_path(word, object);
    if (!p)
        return 0;
    Anchor *a = anchor();
    // Off the ring first, under the anchor lock alone (lock order).
    if (a) {
        std::lock_guard<std::mutex> g(a->lock);
        if (!(p->state & STATE_UNLINKED) && p->ring.linked()) {
            p->ring.unlink();
            p->state |= STATE_UNLINKED;
        }
    }
    {
        std::lock_guard<std::mutex> r(registry_lock);
        if (!live_paths.count(p) || (p->state & STATE_DESTROYED))
            return 0;
        std::lock_guard<std::mutex> g(p->lock);
        p->head.id = JMB_CHECK_DESTROYED;
        memcpy(p->head.eye, "VPAX", 4);
        p->state |= STATE_DESTROYED;
    }
    if (p->alias) {
        uint32_t st = ANC1_ReleaseAlias(p->alias);
        if (st)
            TRACE("JMBPADP ANC1_ReleaseAlias error. Alias = %d Status = %d\n", (int)p->alias, (int)st);
        else
            p->alias = 0;
    }
    // The requests, each taken off the list and out of the registry in one
    // step (as end_request does) and destroyed outside the locks.
    for (;;) {
        LocalRequest *r = nullptr;
        {
            std::lock_guard<std::mutex> reg(registry_lock);
            std::lock_guard<std::mutex> g(p->lock);
            if (!p->requests.linked())
                break;
            r = owner<LocalRequest, &LocalRequest::link>(p->requests.next);
            r->link.unlink();
            r->state |= DETACHED;
            withdraw_request(r);
        }
        free_request(r);
    }
    if (p->binding)
        if (const NotifyClient *c = notify_client.load())
            if (c->free)
                c->free(p->binding);
    {
        std::lock_guard<std::mutex> r(registry_lock);
        live_paths.erase(p);
    }
    {
        std::unique_lock<std::mutex> g(p->lock);
        p->ended.wait(g, [p] { return p->ending == 0; });
    }
    delete p;
    return 0;
}

uint32_t VPA1_CreatePath(uint32_t word, void *creator, uint32_t start_time, uint32_t options, char *user,
                         char *password, const char *, const char *resource, const char *transport,
                         const char *notify_address, const SQL1_RequesterEnv *env_in, const char *spec,
                         SQL1_ServerEnv *server_env, SQL1_Handle *handle)
{
    Anchor *a = anchor();
    if (handle)
        *handle = SQL1_Handle{};
    if (!available(a)) {
        TRACE("Server is not available. Create Path bypassed. %d\n", (int)NotAvailable);
        return NotAvailable;
    }
    {
        std::lock_guard<std::mutex> g(a->lock);
        if (a->flags & FLAG_ENDING) {
            TRACE("Server is not available. Create Path bypassed. %d\n", (int)NotAvailable);
            return NotAvailable;
        }
    }
    bool remote = transport && strcmp(transport, "*NCS*") == 0;
    size_t spec_len = spec ? strnlen(spec, JMB_PATHSPEC_MAX + 1) : 0;
    TRACE_STATE("Pathspec = %.*s\n", (int)spec_len, spec ? spec : "");
    uint32_t count = 0;
    JMB_Text keys[JMB_PATHSPEC_PAIRS], values[JMB_PATHSPEC_PAIRS];
    if (spec && strstr(spec, "NCS:") &&
        jmbpapar(spec, (uint32_t)spec_len, JMB_PAPAR_NCS, "NCS", 3, &count, keys, values) == 0) {
        // A remote data server: the requester library serves it.
        if (!a->requester || !a->requester->create_path)
            return NoServer;
        return a->requester->create_path(word, creator, start_time, options, user, password, "", resource, transport,
                                         notify_address, env_in, spec, server_env, handle);
    }
    std::string server_name, spec_user;
    std::string whole(spec ? spec : "", spec_len);
    if (!whole.empty() && whole.find_first_of(" :{}=") == std::string::npos) {
        // A bare server name (as the remote service passes it).
        server_name = whole;
    } else if (spec) {
        uint32_t st = jmbpapar(spec, (uint32_t)spec_len, JMB_PAPAR_QZDS, "QZ/DS", 5, &count, keys, values);
        if (st) {
            TRACE("VPA1_CreatePath failure detected %d.\n", (int)st);
            return st;
        }
        for (uint32_t i = 0; i < count; ++i) {
            std::string k(keys[i].text, keys[i].length), v(values[i].text, values[i].length);
            if (k == "SERVER")
                server_name = v;
            else if (k.size() >= 4 && k.size() <= 6 && std::string("USERID").compare(0, k.size(), k) == 0)
                spec_user = v.substr(0, 16);
        }
    }
    if (server_name.empty()) {
        TRACE("Could not locate server %.*s\n", (int)spec_len, spec ? spec : "");
        return NoServer;
    }
    // Credentials. Only an in-process creator may ask for no decoding and
    // no validation; a client of the remote service always gets both.
    SQL1_RequesterEnv env{};
    if (env_in)
        env = *env_in;
    uint32_t status = 0;
    // A remote client that sends no environment is checked all the same.
    bool trusted = env_in && (env.flags & 0x80000000u) && !remote;
    if ((env_in || remote) && !trusted) {
        uint32_t method = (env.flags & 0x80000) ? (env.flags & 0xFF) : 0;
        if (method) {
            TRACE("User ID is encrypted\n");
            TRACE("Password is encrypted\n");
            if (!user || !*user) {
                TRACE("User ID is empty\n");
                status = EmptyUser;
            } else if (uint32_t st = decode(user, method)) {
                TRACE("Decode of userid failed. status = %d\n", (int)st);
                status = DecodeFailed;
            } else if (password && *password) {
                if (uint32_t pst = decode(password, method)) {
                    TRACE("Decode of password failed. status = %d\n", (int)pst);
                    status = DecodeFailed;
                }
            }
            if (!status)
                method = 0;
        }
        if (!status && a->validate) {
            const char *who = user && *user ? user : spec_user.c_str();
            char empty[1] = {0};
            status = jmbds::LogonValidate(who, password ? password : empty, resource, method);
        }
        if (status) {
            creation_message(status, user && *user ? user : spec_user.c_str(), notify_address);
            TRACE("VPA1_CreatePath failure detected %d.\n", (int)status);
            return status;
        }
    }
    // The path keeps the environment without the bit (the caller's copy
    // is read-only to us).
    env.flags &= ~0x80000000u;

    auto fill_server_env = [&](SQL1_ServerEnv *se) {
        if (!se)
            return;
        *se = SQL1_ServerEnv{};
        se->version = a->server ? a->server->version : SERVER_VERSION;
        se->system_type = 6;
        se->system_level = 1;
        se->flags = 0x110 | (a->validate ? 0x11000000u : 0x1000000u);
        se->start_time = a->common ? a->common->start_time[0] : 0;
        se->build = a->server ? a->server->build_number : 0;
        if (a->server)
            memcpy(se->system_id, a->server->node_id, std::min<size_t>(32, sizeof a->server->node_id));
    };

    if (options & (OPT_NO_PATH | OPT_END_HOST)) {
        fill_server_env(server_env);
        if (options & OPT_END_HOST) {
            TermSpec s{};
            s.options = TERM_ALL_FOR_HOST;
            snprintf(s.address, sizeof s.address, "%s", notify_address ? notify_address : "");
            const char *b = strchr(s.address, '[');
            s.host_length = b ? (uint16_t)(b - s.address) : 0;
            TRACE_STATE("TerminatePath (option = ALL) issued for requestor :  socket=%s\n", s.address);
            return VPA1_TerminatePath(&s);
        }
        return 0;
    }

    jmbds::TextDesc name{const_cast<char *>(server_name.c_str()), (uint16_t)server_name.size(),
                         (uint16_t)server_name.size()};
    JMB_Handle server{};
    uint32_t reason = 0;
    if (jmbds::LocateServer(&name, &server, &reason) != 0) {
        TRACE("Could not locate server %.*s\n", (int)server_name.size(), server_name.c_str());
        return NoServer;
    }

    auto *p = new Path;
    p->head.cls = &path_class_full;
    {
        std::lock_guard<std::mutex> g(a->lock);
        p->head.id = (uint16_t)++a->counter;
    }
    p->spec_length = (uint16_t)std::min<size_t>(spec_len, sizeof p->spec);
    memcpy(p->spec, spec, p->spec_length);
    p->creator = SQL1_Handle{word, creator};
    p->start_time = start_time;
    const char *who = user && *user ? user : spec_user.c_str();
    memcpy(p->user, who, std::min<size_t>(15, strlen(who)));
    p->options = options;
    p->server = server;
    p->remote = remote;
    if (env_in) {
        p->env = env;
        memcpy(p->owner, env.system_id, std::min<size_t>(32, strnlen(env.system_id, sizeof env.system_id)));
    }
    if (notify_address && *notify_address) {
        const char *v = nullptr;
        std::string reconnect = jmbds::GetEnv("RECONNECTTERM", &v) == 0 && v ? v : "";
        bool user_given = user && *user;
        if (reconnect != "SKIP" &&
            ((options & (OPT_RECONNECT | OPT_RECONNECT_SAME_SECOND)) || reconnect == "ALL") &&
            (user_given || (options & 0x3000000) == 0x1000000 || (options & 0x2800000) == 0x800000)) {
            TermSpec s{};
            if (options & OPT_RECONNECT_SAME_SECOND)
                s.options = TERM_CURR_BY_USER_OWNER;
            else if (options & (0x1000000 | 0x800000))
                s.options = (options & 0x2000000) ? TERM_PRIOR_BY_USER_OWNER : TERM_PRIOR_BY_OWNER;
            else
                s.options = TERM_PRIOR_BY_USER_OWNER;
            memcpy(s.user, user_given ? user : "", user_given ? std::min<size_t>(16, strlen(user)) : 0);
            memcpy(s.owner, p->owner, 32);
            s.path = JMB_Handle{JMB_CheckWord(p->head.id, JMB_TYPE_PATH), p};
            s.start_time = start_time;
            snprintf(s.address, sizeof s.address, "%.255s", notify_address);
            const char *b = strchr(s.address, '[');
            s.host_length = b ? (uint16_t)(b - s.address) : 0;
            TRACE_STATE("TerminatePath requested for requestor reconnect:  socket=%.255s, userid=%.16s, system=%.32s\n",
                  s.address, s.user, s.owner);
            VPA1_TerminatePath(&s);
        }
        const char *close = strchr(notify_address, ']');
        size_t n = close ? (size_t)(close - notify_address) + 1 : strlen(notify_address);
        n = std::min(n, sizeof p->address - 1);
        memcpy(p->address, notify_address, n);
        TRACE_STATE("Notify Socket = %s\n", p->address);
        const NotifyClient *c = notify_client.load();
        std::vector<uint8_t> record(4 + n);
        uint32_t len = (uint32_t)n;
        memcpy(record.data(), &len, 4);
        memcpy(record.data() + 4, p->address, n);
        if (!c || !c->bind || c->bind(record.data(), &p->binding) != 0) {
            p->binding = nullptr;
            TRACE("VPA1_CreatePath failure detected %d.\n", (int)BindFailed);
            delete p;
            return BindFailed;
        }
    } else {
        TRACE_STATE("No Notify Socket\n");
    }
    static const char *const types[] = {"", "MVS", "VM", "VSE", "OS/2", "Windows", "UNIX", "OS/400"};
    bool nls = (p->env.features & 0x110) == 0x110;
    TRACE("\n  Requester Path  UserID: '%.16s'  OwnerID: '%.32s' Net: '%.255s'\n      0x%.08x  Version: %d  "
          "Build: %.5d  Host Type: %d '%s'  Host Level: %d  Init: %d\n                  Features: 0x%.08x "
          "NLS=%.1s\n",
          p->user, p->owner, p->address, (unsigned)(uintptr_t)p, (int)p->env.version, (int)p->env.build,
          (int)p->env.system_type, p->env.system_type < 8 ? types[p->env.system_type] : "",
          (int)p->env.system_level, (int)start_time, p->env.features, nls ? "Y" : "N");
    fill_server_env(server_env);
    // This server: national language support in full, an ASCII system.
    p->flags = 0x4400 | 0x2 | 0x1 | 0x4;
    if (p->env.version >= 351)
        p->flags |= 0x20000;
    if (nls)
        p->flags |= 0x10000;
    p->flags |= (p->env.system_type == 1 || p->env.system_type == 3) ? 0x80000 : 0x40000;
    p->flags |= p->env.flags & 0x70c00000u;
    {
        std::lock_guard<std::mutex> r(registry_lock);
        live_paths.insert(p);
    }
    {
        std::lock_guard<std::mutex> g(a->lock);
        if (a->flags & FLAG_ENDING) {
            std::lock_guard<std::mutex> r(registry_lock);
            live_paths.erase(p);
        } else {
            a->ring.push_front(&p->ring);
            if (handle)
                *handle = SQL1_Handle{JMB_CheckWord(p->head.id, JMB_TYPE_PATH), p};
            return 0;
        }
    }
    if (p->binding)
        if (const NotifyClient *c = notify_client.load())
            if (c->free)
                c->free(p->binding);
    delete p;
    return NotAvailable;
}

uint32_t VPA1_CreateRequest(uint32_t word, void *object, const SQL1_RequestArgs *args)
{
    if (args && args->request)
        *args->request = SQL1_Handle{};
    Path *p = live_path(word, object);
    if (!p)
        return Stale;
    if (!args || !args->request)
        return BadArgument;
    std::vector<const char *> statements;
    if (uint32_t st = split(args->texts, args->texts_length, args->count, &statements)) {
        TRACE("SQL parse failed with return code %d\n", (int)st);
        return st;
    }
    // Methods that name an address in the fields are for in-process
    // requesters only: a remote client's fields are its own bytes.
    if (args->notify && p->remote &&
        (args->notify->method == SQL1_NOTIFY_EXIT || args->notify->method == SQL1_NOTIFY_EVENT ||
         args->notify->method == SQL1_NOTIFY_RAW_EXIT) &&
        !p->address[0])
        return BadArgument;
    LocalRequest *r = nullptr;
    uint32_t st = make_request(p, word, args->count, statements.data(), args->interval, args->notify,
                               args->attributes, &r);
    if (st)
        return st;
    *args->request = SQL1_Handle{JMB_CheckWord(r->head.id, JMB_TYPE_REQUEST), r};
    if (args->rowsets)
        for (uint32_t i = 0; i < r->count; ++i)
            args->rowsets[i] = SQL1_Handle{JMB_CheckWord(r->rows[i].head.id, JMB_TYPE_REQUEST), &r->rows[i]};
    return 0;
}

uint32_t VPA1_DestroyRequest(uint32_t word, void *object, void *request)
{
    Path *p = live_path(word, object);
    if (!p)
        return Stale;
    std::lock_guard<std::mutex> r(registry_lock);
    if (!live_requests.count(request))
        return Stale;
    // The request leaves the path's list when it is destroyed (slot 2 of
    // its vector), in the same step that ends it: a request is never off
    // its path's list while it can still be notified.
    auto *lr = static_cast<LocalRequest *>(request);
    std::lock_guard<std::mutex> g(p->lock);
    if (lr->path != p || (p->state & STATE_DESTROYED))
        return Stale;
    return 0;
}

uint32_t VPA1_ExecuteTransaction(uint32_t word, void *object, const SQL1_TransactionArgs *args)
{
    if (!args)
        return BadArgument;
    uint32_t local_detail = 0;
    uint32_t *detail = args->detail ? args->detail : &local_detail;
    *detail = 0;
    if (args->result_word)
        *args->result_word = 0;
    Path *p = live_path(word, object);
    if (!p)
        return Stale;
    std::vector<const char *> statements;
    if (uint32_t st = split(args->text, args->text_length, 1, &statements)) {
        *detail = st;
        return st;
    }
    LocalRequest *r = nullptr;
    if (uint32_t st = make_request(p, word, 1, statements.data(), 0, nullptr, args->attributes, &r)) {
        *detail = st;
        return TxCreate;
    }
    struct Step {
        uint32_t (*fn)(uint32_t, void *);
        uint32_t fail;
    } const steps[] = {
        {vrq1::TakeSample, TxSample},
        {vrq1::AccessRowsets, TxAccess},
        {vrq1::ReleaseRowsets, TxRelease},
    };
    for (const Step &s : steps)
        if (uint32_t st = s.fn(r->vrq.check, r->vrq.object)) {
            // The request stays on the path and ends with it.
            *detail = st;
            return s.fail;
        }
    if (uint32_t st = end_request(r)) {
        *detail = st;
        return TxDestroy;
    }
    return 0;
}

uint32_t VPA1_GetAttributes(uint32_t word, void *object, uint32_t *list, uint32_t *, void *)
{
    Path *p = live_path(word, object);
    if (!p)
        return Stale;
    if (!list)
        return 0;
    int32_t n = (int32_t)list[0];
    if (n < 0) {
        TRACE("Invalid Attribute Count: %d\n", n);
        return BadCount;
    }
    Anchor *a = anchor();
    bool server_nls = a != nullptr;
    bool requester_nls = (p->env.features & 0x110) == 0x110;
    uint32_t result = 0;
    for (int32_t i = 0; i < n; ++i) {
        uint32_t code = list[1 + 2 * i];
        uint32_t *value = &list[2 + 2 * i];
        switch (code) {
        case 9:
        case 10:
            if (server_nls && requester_nls)
                *value = code == 9 ? p->codepage : p->language;
            else {
                TRACE(code == 9 ? "NLS is not enabled, Invalid CodePage Attribute - %d\n"
                                : "NLS is not enabled, Invalid LanguageId Attribute - %d\n",
                      (int)code);
                result = BadAttribute;
            }
            break;
        case 11: *value = server_nls ? 1 : 0; break;
        case 12: *value = requester_nls ? 1 : 0; break;
        case 90: *value = p->flags; break;
        case 100: *value = a && a->server ? a->server->version : SERVER_VERSION; break;
        case 101: *value = 6; break;
        case 102: *value = 1; break;
        case 103: *value = p->env.version; break;
        case 104: *value = p->env.system_type; break;
        case 105: *value = p->env.system_level; break;
        case 106: *value = (p->options & OPT_RETRY_NOTIFY) ? 1 : 0; break;
        case 107: *value = (p->state & STATE_ENDING) ? 1 : 0; break;
        case 108: *value = 0; break;
        case 109: *value = a && a->common ? a->common->start_time[0] : 0; break;
        case 110: *value = a && a->server ? a->server->build_number : 0; break;
        case 111: *value = p->env.build; break;
        case 112: *value = a && a->validate ? 1 : 0; break;
        case 113: {
            const char *v = BSS1_GetEnv("JKW_DISABLE_ZUN_EMITTER", "NO");
            *value = v && strcmp(v, "YES") == 0 ? 1 : 0;
            break;
        }
        default:
            TRACE("Invalid Path Attribute - %d\n", (int)code);
            result = BadAttribute;
        }
    }
    return result;
}

uint32_t VPA1_SetAttributes(uint32_t word, void *object, uint32_t *list, uint32_t, void *)
{
    Path *p = live_path(word, object);
    if (!p)
        return Stale;
    if (!list)
        return 0;
    int32_t n = (int32_t)list[0];
    if (n < 0) {
        TRACE("Invalid Set Attribute Count: %d\n", n);
        return BadCount;
    }
    for (int32_t i = 0; i < n; ++i) {
        uint32_t code = list[1 + 2 * i], value = list[2 + 2 * i];
        if (code != 9 && code != 10) {
            TRACE("Invalid Set Path Attribute - %d\n", (int)code);
            return BadAttribute;
        }
        if ((p->env.features & 0x110) != 0x110) {
            TRACE("DS Requester National Language Support is not Enabled. %d NLS Attribute is invalid.\n", (int)code);
            return BadAttribute;
        }
        if (!anchor()) {
            TRACE("DS Server National Language Support is not Enabled. %d NLS Attribute is invalid.\n", (int)code);
            return BadAttribute;
        }
        if (code == 9) {
            p->codepage = value;
            p->flags = (p->flags & ~0xe000u) | 0x8000;
        } else {
            p->language = value;
            p->flags = (p->flags & ~0xe00u) | 0x800;
        }
    }
    return 0;
}

uint32_t VPA1_LocateCatalog(uint32_t word, void *object, JMB_Handle *catalog, uint32_t *reason)
{
    Path *p = live_path(word, object);
    if (!p)
        return Stale;
    return jmbds::LocateServerCatalog(&p->server, catalog, reason);
}

uint32_t VPA1_QueryRequestor(uint32_t word, void *object, const SQL1_RequesterEnv **env)
{
    Path *p = live_path(word, object);
    if (!p)
        return Stale;
    if (env)
        *env = &p->env;
    return 0;
}

// ============================================================================================
// Notification.

uint32_t VPA1_NotifyRequestor(uint32_t, void *object, uint32_t, void *distributor, uint32_t views, uint32_t *data_flag,
                              const SQL1_NotifySpec *m, uint32_t status)
{
    if (data_flag)
        *data_flag = 0;
    auto *p = static_cast<Path *>(object);
    if (!m || !p)
        return BadArgument;
    bool has_address = p->address[0] != 0;
    char text[33];
    uint32_t tl = text_length(m, text);
    uint32_t method = m->method;
    auto local_exit = [&](bool protect) -> uint32_t {
        SQL1_ExitFn fn = SQL1_SpecExit(m);
        void *parm = SQL1_SpecAddress(m->parm);
        if (tl)
            TRACE_STATE("Notify sql %.8s exit %p parm %p ntype %d status %d\n", text, (void *)fn, parm, (int)method,
                  (int)status);
        if (!fn)
            return ExitFailed;
        if (!protect) {
            fn(status, parm);
            return 0;
        }
        try {
            fn(status, parm);
        } catch (...) {
            TRACE("ABEND Calling User Asynch Notify Exit at %p\n", (void *)fn);
            return ExitFailed;
        }
        return 0;
    };
    // Addresses in the fields are honoured only for in-process requesters.
    if ((method == SQL1_NOTIFY_EXIT || method == SQL1_NOTIFY_EVENT || method == SQL1_NOTIFY_RAW_EXIT) && p->remote &&
        !has_address) {
        TRACE("Invalid Notify Method - %d\n", (int)method);
        return BadArgument;
    }
    if (method == SQL1_NOTIFY_EXIT && !has_address)
        return local_exit(true);
    if (method == SQL1_NOTIFY_RAW_EXIT) {
        if (p->remote)
            return BadArgument;
        return local_exit(false);
    }
    if (method == SQL1_NOTIFY_EVENT && !has_address)
        return sql1lnr(m, status) ? uint32_t(ExitFailed) : 0u;   // posts the wait block, if there is one
    bool remote_method = method == SQL1_NOTIFY_EXIT || method == SQL1_NOTIFY_EVENT || method == 4 || method == 7 ||
                         method == 8 || method == SQL1_NOTIFY_DIST;
    if (!remote_method) {
        TRACE("Invalid Notify Method - %d\n", (int)method);
        return BadArgument;
    }
    LocalRequest *r = distributor ? request_of_distributor(p, distributor) : nullptr;
    const NotifyClient *c = notify_client.load();
    Anchor *a = anchor();
    uint32_t result = 0;
    if (p->env.version <= 120 || method == SQL1_NOTIFY_DIST) {
        NotifyRecord90 rec{};
        rec.method = method;
        fill_fields(m, rec.field, true);
        rec.length = tl;
        rec.text = text;
        TRACE_STATE("Sending Asynch. Notify - method = %ld, network address = %s, notify status = %d \n", (long)method,
              p->address, (int)status);
        uint32_t answer;
        try {
            if (method == SQL1_NOTIFY_DIST) {
                NotifyRecordFlat flat{};
                flat.method = (int32_t)method;
                memcpy(flat.field, rec.field, sizeof flat.field);
                flat.length = (int32_t)tl;
                memcpy(flat.text, text, tl + 1);
                answer = a && a->requester && a->requester->notify
                             ? (uint32_t)a->requester->notify(p->binding, &flat, (int32_t)status)
                             : (uint32_t)JMB_RemoteFailed;
            } else
                answer = c && c->v90 ? c->v90(p->binding, &rec, status) : (uint32_t)JMB_RemoteFailed;
        } catch (...) {
            answer = JMB_RemoteFailed;
        }
        if (answer)
            TRACE("SQL1 V90 Notify RPC error %8x. %.16s at %.256s\n", answer, p->user, p->address);
        result = jmbnccns(answer);
        TRACE_STATE("Sent Asynch. Notify: Status = %8x\n", result);
    } else {
        NotifyRecord121 rec{};
        rec.alias = m->unused;
        rec.check = m->id;
        memcpy(rec.eye, m->eye, 4);
        rec.method = method;
        fill_fields(m, rec.field, true);
        rec.length = tl;
        rec.text = text;
        std::vector<uint8_t> area;
        RowsetInfo info{};
        bool with_data = false;
        auto *d = static_cast<vrs1::Distributor *>(distributor);
        if (views == 1 && a && (a->flags & FLAG_DATA) && p->env.version >= 141 && (status == 0 || status == 517) && d) {
            uint32_t flag = 0;
            with_data = build_data(p, d, &area, &info, &flag);
            if (with_data && data_flag)
                *data_flag = flag;
            if (!with_data)
                TRACE("Bad status attempting to build Notify w/ Data. Sending Async Notify w/o data - method = %ld, "
                      "network address = %s, build status = %d notify status %d \n",
                      (long)method, p->address, 1, (int)status);
        }
        uint32_t version = with_data ? 130 : 121;
        NotifyData nd{rec.alias, area.empty() ? 0 : (uint32_t)area.size() - 1,
                      area.empty() ? 0 : (uint32_t)area.size() - 1, area.data()};
        for (uint32_t attempt = 0;; ++attempt) {
            if (!(r ? may_send(p, r, true) : (jmbds::QueryPhase() == jmbds::PHASE_ACTIVE && available(anchor()) &&
                                                path_live(p))))
                break;
            if (attempt > 0) {
                if (!(p->options & OPT_RETRY_NOTIFY) || result != JMB_Invalidated || attempt > a->retry_limit)
                    break;
                // A short, growing pause: a dead requester must not hold
                // a sampling thread in a tight loop.
                std::this_thread::sleep_for(std::chrono::milliseconds(std::min<uint32_t>(5u * attempt, 100u)));
                TRACE_STATE("Retry %d V%.03d Asynch Notify  - method = %ld, network address = %s, notify status = %d\n",
                      (int)attempt, (int)version, (long)method, p->address, (int)status);
            } else {
                TRACE_STATE("Sending V%.03d Asynch Notify  - method = %ld, network address = %s, notify status = %d\n",
                      (int)version, (long)method, p->address, (int)status);
            }
            uint32_t answer;
            try {
                if (!c)
                    answer = JMB_RemoteFailed;
                else if (with_data)
                    answer = c->v130 ? c->v130(p->binding, &rec, status, &info, &nd) : (uint32_t)JMB_RemoteFailed;
                else
                    answer = c->v121 ? c->v121(p->binding, &rec, status) : (uint32_t)JMB_RemoteFailed;
            } catch (...) {
                answer = JMB_RemoteFailed;
            }
            if (answer)
                TRACE("SQL1 V%.03d Notify RPC error %8x. %.16s at %.256s\n", (int)version, answer, p->user, p->address);
            result = jmbnccns(answer);
            TRACE_STATE("Sent V%.03d Asynch. Notify: Status = %8x\n", (int)version, result);
            if (result == 0)
                break;
        }
    }
    if (result >= JMB_RemoteFirst && result <= JMB_RemoteLast && method != SQL1_NOTIFY_RAW_EXIT && has_address &&
        !(p->options & OPT_RETRY_NOTIFY) && jmbds::QueryPhase() == jmbds::PHASE_ACTIVE && available(anchor()) &&
        path_live(p) && (!r || request_live(r))) {
        uint32_t st = terminate_for_failure(p, r, method);
        if (st != 0)
            result = st;
    }
    return result;
}

// ============================================================================================
// Termination.

uint32_t VPA1_TerminatePath(TermSpec *spec)
{
    if (!spec)
        return BadArgument;
    TermSpec s = *spec;
    if (s.remote) {
        // Terminate-all is the supervisor's alone: a client's specification
        // selects only the client's own paths.
        if ((s.options & TERM_ALL) == TERM_ALL)
            s.options = (s.options & ~TERM_ALL) | TERM_SELECT_ALL;
        s.options &= ~(TERM_CALLERS_SPEC | TERM_ANY_ADDRESS);
        if (!(s.options & (TERM_MATCH_ADDRESS | TERM_MATCH_HOST)))
            s.options |= s.address[0] ? TERM_MATCH_ADDRESS : TERM_MATCH_OWNER;
    }
    Anchor *a = anchor();
    bool all = (s.options & TERM_ALL) == TERM_ALL;
    if ((!all && jmbds::QueryPhase() != jmbds::PHASE_ACTIVE) || !available(a)) {
        TRACE("Server is not available. Terminate Path bypassed. %p\n", (void *)spec);
        return 0;
    }
    if (s.path.object && ((s.options & TERM_SELF_PRIOR_BY_PORT) == TERM_SELF_PRIOR_BY_PORT ||
                          (s.options & TERM_SELF_ONLY) == TERM_SELF_ONLY)) {
        std::lock_guard<std::mutex> r(registry_lock);
        auto *p = static_cast<Path *>(s.path.object);
        if (!live_paths.count(p) || memcmp(p->head.eye, "VPA1", 4) != 0 ||
            (p->state & (STATE_DESTROYED | STATE_ENDING))) {
            TRACE("Path already Term/Destroyed: %p\n", (void *)p);
            return AlreadyEnded;
        }
        std::lock_guard<std::mutex> g(p->lock);
        p->state |= STATE_ENDING;
    }
    if (s.options & TERM_ASYNC) {
        TRACE_STATE("Dispatching TermPath (async) specaddr %p options %08X path %p\n", (void *)spec, s.options,
              s.path.object);
        auto *copy = new TermSpec(s);
        {
            std::lock_guard<std::mutex> g(term_lock);
            ++terms_running;
        }
        uint32_t st = THM1_Dispatch(TERM_CLASS, copy, nullptr, 0);
        if (st) {
            delete copy;
            std::lock_guard<std::mutex> g(term_lock);
            if (--terms_running == 0)
                term_idle.notify_all();
        }
        return st;
    }
    TRACE_STATE("Calling TermPath (synch) specaddr %p options %08X path %p\n", (void *)spec, s.options, s.path.object);
    return VPA11_TermPath(&s);
}

uint32_t VPA11_TermPath(TermSpec *s)
{
    TRACE_STATE("Spec %p opts %08X path %p basis %08X\n", (void *)s, s->options, s->path.object, s->start_time);
    Anchor *a = anchor();
    bool all = (s->options & TERM_ALL) == TERM_ALL;
    if ((!all && jmbds::QueryPhase() != jmbds::PHASE_ACTIVE) || !available(a)) {
        TRACE("Server is not available. Terminate Path bypassed. %p\n", (void *)s);
        return 0;
    }
    // Each chosen path with its check word: ending one path can end others
    // of the list (a situation drops its leaves' paths), so every path is
    // found live again before it is touched.
    std::vector<std::pair<Path *, uint32_t>> chosen;
    {
        std::lock_guard<std::mutex> g(a->lock);
        if (a->flags & FLAG_ENDING) {
            TRACE("Server is not available. Terminate Path bypassed. %p\n", (void *)s);
            return 0;
        }
        if (all)
            a->flags |= FLAG_ENDING;
        if (!(s->options & TERM_ANY_ADDRESS) && (!s->address[0] || s->address[0] == ' ')) {
            TRACE("Network Address was not specified. Unable to process %p\n", (void *)s);
            return 0;
        }
        for (Link *l = a->ring.next; l != &a->ring;) {
            Path *p = owner<Path, &Path::ring>(l);
            Link *next = l->next;
            bool self = p == s->path.object;
            if ((s->options & TERM_EXCLUDE_SELF) && self) {
                l = next;
                continue;
            }
            if ((s->options & TERM_ONLY_SELF) && !self) {
                l = next;
                continue;
            }
            {
                std::lock_guard<std::mutex> pl(p->lock);
                if (!(p->state & (STATE_DESTROYED | STATE_UNLINKED)) && selected(p, s)) {
                    if (p->alias) {
                        ANC1_ReleaseAlias(p->alias);
                        p->alias = 0;
                    }
                    p->ring.unlink();
                    p->state |= STATE_ENDING | STATE_UNLINKED;
                    chosen.emplace_back(p, JMB_CheckWord(p->head.id, JMB_TYPE_PATH));
                }
            }
            if ((s->options & TERM_ONLY_SELF) && self)
                break;
            l = next;
        }
    }
    const char *name = TermName(s->options);
    uint32_t last = 0;
    // The last selected (the oldest) ends first.
    for (auto it = chosen.rbegin(); it != chosen.rend(); ++it) {
        Path *p = it->first;
        uint32_t word = it->second;
        {
            std::lock_guard<std::mutex> r(registry_lock);
            if (!live_paths.count(p) || p->head.id != JMB_CheckNumber(word) || (p->state & STATE_DESTROYED))
                continue;
            TRACE("%-20.20s: %p %.4s %08X %.16s %.32s\n", name, (void *)p, p->head.eye, p->start_time, p->user,
                  (s->options & TERM_MATCH_OWNER) ? p->owner : "");
            TRACE("%-20.20s: %.255s\n", name, p->address);
        }
        // The frame ends the session that uses the path; the path itself
        // is ended here in either case.
        jmbds::SessionFail(p);
        uint32_t st = VPA1_DestroyPath(word, p);
        if (st) {
            TRACE("Destroy Failed Status %d. %p %.16s %.32s %.255s\n", (int)st, (void *)p, s->user, s->owner,
                  s->address);
            last = st;
        } else {
            TRACE("Terminated Path for %.16s %.32s %.255s\n", s->user, s->owner, s->address);
        }
    }
    TRACE_STATE("Processing complete. last status = %d specaddr %p options %08X path %p\n", (int)last, (void *)s,
          s->options, s->path.object);
    return last;
}

uint32_t TerminateAll()
{
    TermSpec s{};
    s.options = TERM_ALL;
    return VPA1_TerminatePath(&s);
}

// Waits until the asynchronous terminations dispatched so far have ended.
void WaitTerminations()
{
    std::unique_lock<std::mutex> g(term_lock);
    term_idle.wait(g, [] { return terms_running == 0; });
}

void SetRequestCreatedHook(void (*fn)(void *path)) { created_hook = fn; }

// ============================================================================================
// Display and queries.

uint32_t VPA1_DisplayRequests(uint32_t arg, std::vector<std::string> *lines)
{
    Anchor *a = anchor();
    if (!a)
        return 0;
    uint32_t last = 0;
    auto line = [&](const char *fmt, auto... v) {
        char buf[512];
        snprintf(buf, sizeof buf, fmt, v...);
        jwytrerr(&epb, __LINE__, "%s", buf);
        if (lines)
            lines->push_back(buf);
    };
    // Paths cannot leave the ring while the anchor lock is held, nor their
    // requests leave their lists while the path lock is held.
    std::lock_guard<std::mutex> g(a->lock);
    for (Link *l = a->ring.next; l != &a->ring; l = l->next) {
        Path *p = owner<Path, &Path::ring>(l);
        if (memcmp(p->head.eye, "VPA1", 4) != 0)
            continue;
        line("Requests for Path: Addr=%p, counter=%d", (void *)p, (int)p->head.id);
        line("Userid='%.16s', Ownerid='%.32s', reqInitSec=%lu, options=%.08X", p->user, p->owner,
             (unsigned long)p->start_time, p->options);
        line("Requester Info: DSVersion=%d, Build=%.5d, ProductID=%d, SystemType=%d, SystemLevel=%d, SystemID='%.*s'",
             (int)p->env.version, (int)p->env.build, (int)p->env.flags, (int)p->env.system_type,
             (int)p->env.system_level, 32, p->env.system_id);
        std::lock_guard<std::mutex> pl(p->lock);
        for (Link *q = p->requests.next; q != &p->requests; q = q->next) {
            LocalRequest *r = owner<LocalRequest, &LocalRequest::link>(q);
            last = vrq1::VRQ1_DisplayRequest(r->vrq.check, r->vrq.object, lines);
        }
    }
    (void)arg;
    return last;
}

uint32_t QueryPath(uint32_t word, void *object, PathInfo *out)
{
    std::lock_guard<std::mutex> r(registry_lock);
    if (!object || !live_paths.count(object))
        return Stale;
    auto *p = static_cast<Path *>(object);
    if (p->head.id != JMB_CheckNumber(word))
        return Stale;
    std::lock_guard<std::mutex> g(p->lock);
    *out = PathInfo{};
    out->state = p->state;
    out->options = p->options;
    out->flags = p->flags;
    out->start_time = p->start_time;
    for (Link *l = p->requests.next; l != &p->requests; l = l->next)
        ++out->requests;
    memcpy(out->user, p->user, 16);
    memcpy(out->owner, p->owner, 32);
    memcpy(out->address, p->address, 255);
    return 0;
}

std::vector<JMB_Handle> ListPaths()
{
    std::vector<JMB_Handle> v;
    Anchor *a = anchor();
    if (!a)
        return v;
    std::lock_guard<std::mutex> g(a->lock);
    for (Link *l = a->ring.next; l != &a->ring; l = l->next) {
        Path *p = owner<Path, &Path::ring>(l);
        v.push_back(JMB_Handle{JMB_CheckWord(p->head.id, JMB_TYPE_PATH), p});
    }
    return v;
}

} // namespace vpa1
