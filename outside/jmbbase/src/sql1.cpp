// The SQL1 client: a process's paths to data servers and the access plans,
// requests and request plans (SQL objects) made on them. The client holds
// no SQL of its own: every operation goes to the path's kind through the
// kind's routine vectors (sql1.h). Local paths reach the data server of
// this process through the path anchor's create-path slot; network paths
// reach the requester through its anchor in the context block, after the
// requester's init routine has run once.
//
// Design notes:
// - Client objects are found through one registry of live objects: a
//   handle is checked there (address and id) before its object is touched,
//   so a stale handle never reads freed storage.
// - Lock order: the registry lock, then a path's lock, then a request's
//   lock; the paths lock of the global area is taken alone. No kind
//   routine is called with the registry lock held.
// - A request's exit runs through the client's own exit, which counts the
//   exits in flight; destroying a request marks it, waits for that count
//   to reach zero (unless the destroy comes from inside the exit) and only
//   then destroys the kind's request: no exit starts after the destroy
//   has begun, and none runs once it has returned.
#include "sql1.h"
#include "jmbbase.h"
#include "jmbctx.h"
#include "ras1.h"

#include <condition_variable>
#include <mutex>
#include <string>
#include <string.h>
#include <time.h>
#include <unordered_map>
#include <vector>

RAS1_UNIT("JMBSQ1", "1.1");

namespace {

enum : uint32_t { REQUESTER_VERSION = 400, MAX_PLANS = 16 };

struct Request;
struct Path;

struct Plan {
    SQL1_Object head{{'S', 'Q', '1', 'A'}, 0, SQL1_KIND, nullptr, nullptr};
    Path *path;
    std::string text;
};

struct RequestPlan {
    SQL1_Object head{{'S', 'Q', '1', 'O'}, 0, SQL1_KIND, nullptr, nullptr};
    Request *request;
    uint32_t index;
    SQL1_AttributeBlock block{};
};

struct Request {
    SQL1_Object head{{'S', 'Q', '1', 'R'}, 0, SQL1_KIND, nullptr, nullptr};
    Path *path;
    SQL1_Handle kind_request{};
    const SQL1_RequestVector *rv = nullptr;       // read once, while the kind's object is fresh:
    const SQL1_RowsetVector *sv[MAX_PLANS]{};     // the kind may end it beneath us later
    uint32_t count = 0;
    SQL1_Handle kind_rows[MAX_PLANS]{};
    RequestPlan *plans[MAX_PLANS]{};
    SQL1_NotifySpec user{};     // the caller's specification
    bool async = false;
    std::mutex m;
    std::condition_variable idle;
    uint32_t in_flight = 0;
    bool destroying = false;
};

struct Path {
    SQL1_Object head{{'S', 'Q', '1', 'P'}, 0, SQL1_KIND, nullptr, nullptr};
    SQL1_PathEntry entry{};
    std::mutex m;
    std::vector<Plan *> plans;
    std::vector<Request *> requests;
};

SQL1_Global global;
std::once_flag global_once;
std::mutex setup_lock;          // the network kind's routines and its init
bool set_up = false;

std::mutex registry_lock;
std::unordered_map<void *, uint16_t> registry;   // live client objects and their ids
uint32_t id_counter = 0;
thread_local Request *exit_running = nullptr;

SQL1_Global *area()
{
    std::call_once(global_once, [] {
        global.paths.next = global.paths.prev = &global.paths;
        pthread_mutex_init(&global.paths_lock, nullptr);
        global.notify = &global.notify_area;
        if (*_ctx1ab)
            (*_ctx1ab)->sql1_global = &global;
    });
    return &global;
}

template <class T> void enroll(T *o)
{
    std::lock_guard<std::mutex> g(registry_lock);
    o->head.id = JMB_NextCheck(&id_counter);
    registry[o] = o->head.id;
}

void withdraw(void *o)
{
    std::lock_guard<std::mutex> g(registry_lock);
    registry.erase(o);
}

// The object behind a handle when it is live, carries the eye-catcher and
// the handle's id.
template <class T> T *lookup(uint32_t word, void *object, const char *eye)
{
    std::lock_guard<std::mutex> g(registry_lock);
    auto it = object ? registry.find(object) : registry.end();
    if (it == registry.end() || it->second != JMB_CheckNumber(word))
        return nullptr;
    T *o = static_cast<T *>(object);
    return memcmp(o->head.eye, eye, 4) == 0 ? o : nullptr;
}

const char *eye_of(uint32_t word, void *object)
{
    std::lock_guard<std::mutex> g(registry_lock);
    auto it = object ? registry.find(object) : registry.end();
    if (it == registry.end() || it->second != JMB_CheckNumber(word))
        return nullptr;
    return static_cast<SQL1_Object *>(object)->eye;
}

SQL1_Handle handle_of(const SQL1_Object &head, void *object)
{
    return SQL1_Handle{JMB_CheckWord(head.id, SQL1_KIND), object};
}

// The vector of a kind's object from its class record.
template <class V> const V *vector_of(const SQL1_Handle &h)
{
    auto *o = static_cast<const SQL1_Object *>(h.object);
    return o && o->cls ? static_cast<const V *>(o->cls->vector) : nullptr;
}

// Slot n is present when the vector counts it and fills it.
template <class V, class F> bool has(const V *v, uint32_t slot, F fn)
{
    return v && v->count >= slot && fn != nullptr;
}

const SQL1_PathVector *anchor_vector(void *anchor)
{
    return anchor ? *static_cast<const SQL1_PathVector *const *>(anchor) : nullptr;
}

// Runs the network kind's init once; 0 when it is ready.
uint32_t network_ready(SQL1_Global *g)
{
    std::lock_guard<std::mutex> l(setup_lock);
    if (g->network_ready)
        return 0;
    if (!g->init)
        return SQL1_NotAvailable;
    RAS1_ENTRY();
    uint32_t st = g->init();
    if (st == 0)
        g->network_ready = 1;
    else
        RAS1_PRINTF(RAS1_ERROR, "Requester initialisation failed, status %u\n", st);
    RAS1_RETURN(st);
}

uint32_t bind_kind(SQL1_Global *g, uint32_t options, SQL1_KindRoutine init, SQL1_KindRoutine term)
{
    std::lock_guard<std::mutex> l(setup_lock);
    uint32_t st = set_up ? 4u : 0u;
    set_up = true;
    g->options |= options;
    // A process may set the client up before its requester is bound (the
    // data server's component does, with routines that do nothing): the
    // requester's routines then take over, unless a requester already
    // serves network paths.
    JMB_Context *ctx = *_ctx1ab;
    bool serving = g->network_ready && ctx && ctx->requester_path_anchor;
    if (init && init != g->init && !serving) {
        g->init = init;
        g->term = term;
        g->network_ready = 0;
    }
    return st;
}

void read_results(Request *r, uint32_t status);

// The client's own exit: counts itself in flight, then hands the
// notification to the caller as its specification asks.
void client_exit(uint32_t status, void *parm)
{
    auto *r = static_cast<Request *>(parm);
    {
        // A notification that arrives after the request's destroy finds it
        // gone from the registry and is dropped.
        std::lock_guard<std::mutex> reg(registry_lock);
        if (!registry.count(r))
            return;
        std::lock_guard<std::mutex> g(r->m);
        if (r->destroying)
            return;
        ++r->in_flight;
    }
    // Each plan's result and rows, before the caller hears of the sample.
    read_results(r, status);
    Request *outer = exit_running;
    exit_running = r;
    sql1lnr(&r->user, status);
    exit_running = outer;
    std::lock_guard<std::mutex> g(r->m);
    if (--r->in_flight == 0)
        r->idle.notify_all();
}

// The in-process requester environment: in-process creators are trusted
// (no decoding and no validation of their credentials).
SQL1_RequesterEnv local_env()
{
    SQL1_RequesterEnv e{};
    e.version = REQUESTER_VERSION;
    e.flags = 0x80000000u;
    e.system_type = 6;
    e.system_level = 1;
    e.features = 0x110;
    const char *node = nullptr;
    uint32_t len = 0;
    char name[33] = {};
    if (jmbdsdid(name, sizeof name, &len) == 0)
        node = name;
    snprintf(e.system_id, sizeof e.system_id, "%s", node ? node : "");
    return e;
}

bool has_section(const char *spec, const char *section, uint32_t flags)
{
    uint32_t count = 0;
    JMB_Text k[JMB_PATHSPEC_PAIRS], v[JMB_PATHSPEC_PAIRS];
    return jmbpapar(spec, (uint32_t)strlen(spec), flags, section, (uint32_t)strlen(section), &count, k, v) == 0;
}

void list_path(Path *p)
{
    SQL1_Global *g = area();
    pthread_mutex_lock(&g->paths_lock);
    SQL1_Link *l = &p->entry.link;
    l->next = g->paths.next;
    l->prev = &g->paths;
    g->paths.next->prev = l;
    g->paths.next = l;
    ++g->path_count;
    pthread_mutex_unlock(&g->paths_lock);
}

void unlist_path(Path *p)
{
    SQL1_Global *g = area();
    pthread_mutex_lock(&g->paths_lock);
    SQL1_Link *l = &p->entry.link;
    if (l->next) {
        l->prev->next = l->next;
        l->next->prev = l->prev;
        l->next = l->prev = nullptr;
        --g->path_count;
    }
    pthread_mutex_unlock(&g->paths_lock);
}

uint32_t destroy_request(Request *r)
{
    {
        std::unique_lock<std::mutex> g(r->m);
        r->destroying = true;
        if (exit_running != r)
            r->idle.wait(g, [&] { return r->in_flight == 0; });
    }
    withdraw(r);
    for (uint32_t i = 0; i < r->count; ++i)
        if (r->plans[i]) {
            withdraw(r->plans[i]);
            delete r->plans[i];
        }
    uint32_t st = 0;
    Path *p = r->path;
    const SQL1_PathVector *pv = p->entry.vector;
    if (has(pv, 6, pv ? pv->destroy_request : nullptr))
        pv->destroy_request(p->entry.path.check, p->entry.path.object, r->kind_request.object);
    const SQL1_RequestVector *rv = r->rv;
    if (has(rv, 2, rv ? rv->destroy : nullptr))
        st = rv->destroy(r->kind_request.check, r->kind_request.object);
    if (st == SQL1_Stale)
        st = 0;   // the kind ended it with its path: it is gone all the same
    {
        std::lock_guard<std::mutex> g(p->m);
        for (auto it = p->requests.begin(); it != p->requests.end(); ++it)
            if (*it == r) {
                p->requests.erase(it);
                break;
            }
    }
    delete r;
    return st;
}

uint32_t drop_plan(Plan *a)
{
    withdraw(a);
    {
        std::lock_guard<std::mutex> g(a->path->m);
        auto &v = a->path->plans;
        for (auto it = v.begin(); it != v.end(); ++it)
            if (*it == a) {
                v.erase(it);
                break;
            }
    }
    delete a;
    return 0;
}

uint32_t drop_path(Path *p)
{
    withdraw(p);
    std::vector<Request *> requests;
    std::vector<Plan *> plans;
    {
        std::lock_guard<std::mutex> g(p->m);
        requests = p->requests;
        plans = p->plans;
    }
    for (Request *r : requests)
        destroy_request(r);
    for (Plan *a : plans)
        drop_plan(a);
    unlist_path(p);
    uint32_t st = 0;
    const SQL1_PathVector *pv = p->entry.vector;
    // A kind that no longer knows its path (ended beneath us) answers 2.
    uint32_t probe[3] = {1, 100, 0};
    if (has(pv, 9, pv->get_attributes) &&
        pv->get_attributes(p->entry.path.check, p->entry.path.object, probe, nullptr, nullptr) == SQL1_Stale)
        st = SQL1_PathGone;
    else if (has(pv, 2, pv->destroy))
        st = pv->destroy(p->entry.path.check, p->entry.path.object);
    delete p;
    return st;
}

Request *request_of(uint32_t word, void *object) { return lookup<Request>(word, object, "SQ1R"); }
RequestPlan *plan_of(uint32_t word, void *object) { return lookup<RequestPlan>(word, object, "SQ1O"); }

const SQL1_RowsetVector *rows_vector(RequestPlan *rp, SQL1_Handle *h)
{
    *h = rp->request->kind_rows[rp->index];
    return rp->request->sv[rp->index];
}

// Reads each plan's result after a sample (synchronous requests).
void read_results(Request *r, uint32_t status)
{
    for (uint32_t i = 0; i < r->count; ++i) {
        RequestPlan *rp = r->plans[i];
        if (!rp)
            continue;
        rp->block.state = 0;
        rp->block.fetched = 0;
        rp->block.result = status;
        SQL1_Handle h;
        const SQL1_RowsetVector *sv = rows_vector(rp, &h);
        uint32_t st = status, rows = 0;
        if (has(sv, 21, sv ? sv->result : nullptr) && sv->result(h.check, h.object, &st, &rows) == 0) {
            rp->block.result = st;
            rp->block.rows = rows;
        }
    }
}

} // namespace

// --- notification ---------------------------------------------------------------

JMB_API uint32_t sql1lnr(const SQL1_NotifySpec *spec, uint32_t status)
{
    if (!spec)
        return SQL1_BadArgument;
    switch (spec->method) {
    case SQL1_NOTIFY_NONE:
        return 0;
    case SQL1_NOTIFY_EXIT:
    case SQL1_NOTIFY_RAW_EXIT:
    case SQL1_NOTIFY_DIST: {
        SQL1_ExitFn fn = SQL1_SpecExit(spec);
        if (!fn)
            return SQL1_BadArgument;
        fn(status, SQL1_SpecAddress(spec->parm));
        return 0;
    }
    case SQL1_NOTIFY_EVENT: {
        auto *w = static_cast<SQL1_WaitBlock *>(SQL1_SpecAddress(spec->target));
        if (!w)
            return SQL1_BadArgument;
        pthread_mutex_lock(&w->mutex);
        w->status = status;
        w->posted = 1;
        pthread_cond_broadcast(&w->cond);
        pthread_mutex_unlock(&w->mutex);
        return 0;
    }
    default:
        return SQL1_BadArgument;
    }
}

// --- set-up -----------------------------------------------------------------------

JMB_API SQL1_Global *SQL1_GlobalArea(void) { return area(); }

JMB_API uint32_t jmbsqini(uint32_t options, SQL1_KindRoutine init, SQL1_KindRoutine term)
{
    return bind_kind(area(), options, init, term);
}

JMB_API uint32_t jmbsqcrp(const char *spec, uint32_t, SQL1_Handle *path, uint32_t options, SQL1_KindRoutine init,
                          SQL1_KindRoutine term)
{
    if (init)
        bind_kind(area(), options, init, term);
    return SQL1_CreatePath(spec, path);
}

JMB_API uint32_t sql1cpli(const SQL1_Handle *) { return 0; }

JMB_API uint32_t vpi11int(void)
{
    area();
    return 0;
}

JMB_API uint32_t vpi11trm(void)
{
    SQL1_Global *g = area();
    SQL1_KindRoutine term = nullptr;
    {
        std::lock_guard<std::mutex> l(setup_lock);
        if (g->network_ready) {
            term = g->term;
            g->network_ready = 0;
        }
    }
    return term ? term() : 0;
}

namespace {
struct Interface {
    SQL1_Object head{{'S', 'Q', '1', 'I'}, 0, SQL1_KIND, nullptr, nullptr};
    char server[33] = {};
};
} // namespace

JMB_API uint32_t VPI1_CreateInterface(const char *server, uint32_t length, SQL1_Handle *out)
{
    if (!out)
        return SQL1_BadArgument;
    *out = SQL1_Handle{};
    if (!server || length == 0 || length > 32)
        return SQL1_BadArgument;
    auto *i = new Interface;
    memcpy(i->server, server, length);
    enroll(i);
    *out = handle_of(i->head, i);
    return 0;
}

JMB_API uint32_t VPI1_DestroyInterface(const SQL1_Handle *iface)
{
    Interface *i = iface ? lookup<Interface>(iface->check, iface->object, "SQ1I") : nullptr;
    if (!i)
        return SQL1_Stale;
    withdraw(i);
    delete i;
    return 0;
}

JMB_API uint32_t VPI1_CreatePath(const SQL1_Handle *iface, uint32_t start_time, uint32_t options, char *user,
                                 char *password, const char *ident, const char *resource, const char *transport,
                                 const char *notify_address, const SQL1_RequesterEnv *env, const char *spec,
                                 SQL1_ServerEnv *server_env, SQL1_Handle *path)
{
    if (path)
        *path = SQL1_Handle{};
    // The server name is copied while the interface is known to be live:
    // the path manager is called without the registry lock.
    char server[33];
    {
        std::lock_guard<std::mutex> g(registry_lock);
        auto it = iface && iface->object ? registry.find(iface->object) : registry.end();
        auto *i = it == registry.end() ? nullptr : static_cast<Interface *>(iface->object);
        if (!i || it->second != JMB_CheckNumber(iface->check) || memcmp(i->head.eye, "SQ1I", 4) != 0)
            return SQL1_Stale;
        memcpy(server, i->server, sizeof server);
    }
    JMB_Context *ctx = *_ctx1ab;
    const SQL1_PathVector *kind = anchor_vector(ctx ? ctx->path_anchor : nullptr);
    if (!has(kind, 7, kind ? kind->create_path : nullptr))
        return SQL1_BadSpec;
    return kind->create_path(iface->check, iface->object, start_time, options, user, password, ident, resource,
                             transport, notify_address, env, spec && *spec ? spec : server, server_env, path);
}

JMB_API uint32_t SQL1_RegisterLocalKind(const SQL1_RequestVector *, const SQL1_RowsetVector *) { return 0; }

JMB_API uint32_t SQL1_InitServer(void)
{
    SQL1_Global *g = area();
    SQL1_NotifyArea *n = g->notify;
    void *anchor = *_ctx1ab ? (*_ctx1ab)->sockets_anchor : nullptr;
    if (!anchor || n->sockets)
        return 0;
    auto *sockets = static_cast<const SQL1_ServerSockets *>(anchor);
    uint32_t count = sockets->count;
    if (count == 0)
        return 0;
    auto *area = static_cast<SQL1_SocketEntry *>(jmbdsmal(count * sizeof(SQL1_SocketEntry), __FILE__, __LINE__));
    if (!area)
        return SQL1_NoStorage;
    for (uint32_t i = 0; i < count; ++i) {
        const SQL1_ServerSocket &s = sockets->socket[i];
        SQL1_SocketEntry &e = area[i];
        memcpy(e.address, s.address, sizeof e.address);
        e.address_length = s.address_length;
        e.port = s.port;
        size_t len = strnlen(s.name, sizeof s.name);
        const char *bracket = static_cast<const char *>(memchr(s.name, '[', len));
        if (bracket)
            len = (size_t)(bracket - s.name);
        if (len > sizeof e.host - 1)
            len = sizeof e.host - 1;
        memcpy(e.host, s.name, len);
        e.host[len] = 0;
    }
    n->capacity = count;
    n->count = (uint16_t)count;
    n->sockets = area;
    return 0;
}

JMB_API uint32_t SQL1_DestroyCreatorPaths(const void *creator, uint32_t *count)
{
    if (count)
        *count = 0;
    std::vector<Path *> chosen;
    SQL1_Global *g = area();
    {
        std::lock_guard<std::mutex> r(registry_lock);
        pthread_mutex_lock(&g->paths_lock);
        for (SQL1_Link *l = g->paths.next; l != &g->paths; l = l->next) {
            auto *p = reinterpret_cast<Path *>(reinterpret_cast<char *>(l) - offsetof(Path, entry));
            if (p->entry.path.object == creator)
                chosen.push_back(p);
        }
        pthread_mutex_unlock(&g->paths_lock);
    }
    for (Path *p : chosen) {
        if (!lookup<Path>(JMB_CheckWord(p->head.id, SQL1_KIND), p, "SQ1P"))
            continue;
        drop_path(p);
        if (count)
            ++*count;
    }
    return 0;
}

// --- paths and plans ------------------------------------------------------------------

JMB_API uint32_t SQL1_CreatePath(const char *spec, SQL1_Handle *out)
{
    if (!spec || !out)
        return SQL1_BadArgument;
    *out = SQL1_Handle{};
    size_t len = strnlen(spec, JMB_PATHSPEC_MAX + 1);
    if (len == 0 || len > JMB_PATHSPEC_MAX)
        return SQL1_BadSpec;
    SQL1_Global *g = area();
    JMB_Context *ctx = *_ctx1ab;
    bool network = strstr(spec, "NCS:") && has_section(spec, "NCS", JMB_PAPAR_NCS);
    const SQL1_PathVector *kind = nullptr;
    if (network) {
        if (uint32_t st = network_ready(g))
            return st;
        kind = anchor_vector(ctx ? ctx->requester_path_anchor : nullptr);
    } else {
        kind = anchor_vector(ctx ? ctx->path_anchor : nullptr);
    }
    if (!has(kind, 7, kind ? kind->create_path : nullptr))
        return network ? SQL1_NotAvailable : SQL1_BadSpec;

    auto *p = new Path;
    p->entry.vector = kind;
    snprintf(p->entry.name, sizeof p->entry.name, "%.*s", (int)len, spec);
    SQL1_RequesterEnv env = local_env();
    SQL1_ServerEnv server{};
    char user[1] = {0}, password[1] = {0};
    SQL1_Handle kp{};
    uint32_t st = kind->create_path(0, nullptr, (uint32_t)time(nullptr), 0, user, password, "", "", "", nullptr,
                                    &env, p->entry.name, &server, &kp);
    if (st == 0 && !kp.object)
        st = SQL1_BadSpec;
    if (st != 0) {
        delete p;
        return st;
    }
    p->entry.path = kp;
    // The kind's own path object names its vector when it has a class.
    if (const SQL1_PathVector *own = vector_of<SQL1_PathVector>(kp))
        p->entry.vector = own;
    enroll(p);
    list_path(p);
    *out = handle_of(p->head, p);
    return 0;
}

JMB_API uint32_t SQL1_CreateAccessPlan(uint32_t word, void *object, const char *text, SQL1_Handle *out)
{
    if (out)
        *out = SQL1_Handle{};
    Path *p = lookup<Path>(word, object, "SQ1P");
    if (!p)
        return SQL1_Stale;
    if (!text || !*text || !out)
        return SQL1_BadArgument;
    auto *a = new Plan;
    a->path = p;
    a->text = text;
    enroll(a);
    {
        std::lock_guard<std::mutex> g(p->m);
        p->plans.push_back(a);
    }
    *out = handle_of(a->head, a);
    return 0;
}

JMB_API uint32_t SQL1_CreateRequest(uint32_t word, void *object, SQL1_Handle *out, uint32_t max_age,
                                    uint32_t interval, const SQL1_NotifySpec *notify, uint32_t, uint32_t plan_count,
                                    const SQL1_Handle *plans, SQL1_Handle *const *request_plans,
                                    const uint32_t *attributes)
{
    if (out)
        *out = SQL1_Handle{};
    Path *p = lookup<Path>(word, object, "SQ1P");
    if (!p)
        return SQL1_Stale;
    if (!out || !plans || plan_count == 0)
        return SQL1_BadArgument;
    if (plan_count > MAX_PLANS)
        return SQL1_Failed;
    if (notify && notify->method != SQL1_NOTIFY_NONE && notify->method != SQL1_NOTIFY_EXIT &&
        notify->method != SQL1_NOTIFY_EVENT && notify->method != SQL1_NOTIFY_RAW_EXIT &&
        notify->method != SQL1_NOTIFY_DIST)
        return SQL1_BadArgument;
    // The statements one after another, each ended by its NUL.
    std::string texts;
    for (uint32_t i = 0; i < plan_count; ++i) {
        Plan *a = lookup<Plan>(plans[i].check, plans[i].object, "SQ1A");
        if (!a || a->path != p)
            return SQL1_Stale;
        texts.append(a->text);
        texts.push_back('\0');
    }
    const SQL1_PathVector *pv = p->entry.vector;
    if (!has(pv, 5, pv->create_request))
        return SQL1_NotAvailable;

    auto *r = new Request;
    r->path = p;
    r->count = plan_count;
    bool async = notify && notify->method != SQL1_NOTIFY_NONE;
    r->async = async;
    SQL1_NotifySpec kind_spec{};
    if (async) {
        r->user = *notify;
        // The kind calls the client's exit; the client calls the caller's.
        uint32_t method = notify->method == SQL1_NOTIFY_EVENT ? SQL1_NOTIFY_EXIT : notify->method;
        SQL1_NotifyExit(&kind_spec, method, client_exit, r);
        memcpy(kind_spec.key, notify->key, sizeof kind_spec.key);
        kind_spec.key_length = notify->key_length;
    }
    SQL1_RequestArgs args{};
    args.request = &r->kind_request;
    args.count = plan_count;
    args.rowsets = r->kind_rows;
    args.max_age = max_age;
    args.interval = interval;
    args.notify = async ? &kind_spec : nullptr;
    args.texts = texts.data();
    args.texts_length = (uint32_t)texts.size();
    args.attributes = attributes;
    uint32_t reason = 0;
    args.reason = &reason;
    uint32_t st = pv->create_request(p->entry.path.check, p->entry.path.object, &args);
    if (st == 0 && !r->kind_request.object)
        st = SQL1_Failed;
    if (st != 0) {
        delete r;
        return st;
    }
    r->rv = vector_of<SQL1_RequestVector>(r->kind_request);
    for (uint32_t i = 0; i < plan_count; ++i)
        r->sv[i] = vector_of<SQL1_RowsetVector>(r->kind_rows[i]);
    for (uint32_t i = 0; i < plan_count; ++i) {
        auto *rp = new RequestPlan;
        rp->request = r;
        rp->index = i;
        r->plans[i] = rp;
        enroll(rp);
    }
    enroll(r);
    {
        std::lock_guard<std::mutex> g(p->m);
        p->requests.push_back(r);
    }
    *out = handle_of(r->head, r);
    if (request_plans)
        for (uint32_t i = 0; i < plan_count; ++i)
            if (request_plans[i])
                *request_plans[i] = handle_of(r->plans[i]->head, r->plans[i]);
    return 0;
}

// --- requests ----------------------------------------------------------------------------

JMB_API uint32_t SQL1_GetInputSQLDA(uint32_t word, void *object, struct sqlda **out)
{
    if (out)
        *out = nullptr;
    Request *r = request_of(word, object);
    if (!r)
        return SQL1_Stale;
    if (!out)
        return SQL1_BadArgument;
    const SQL1_RequestVector *rv = r->rv;
    if (!has(rv, 15, rv ? rv->input_sqlda : nullptr))
        return SQL1_NotAvailable;
    return rv->input_sqlda(r->kind_request.check, r->kind_request.object, out);
}

JMB_API uint32_t SQL1_GetOutputSQLDA(uint32_t word, void *object, struct sqlda **out)
{
    if (out)
        *out = nullptr;
    RequestPlan *rp = plan_of(word, object);
    if (!rp)
        return SQL1_Stale;
    if (!out)
        return SQL1_BadArgument;
    SQL1_Handle h;
    const SQL1_RowsetVector *sv = rows_vector(rp, &h);
    if (!has(sv, 19, sv ? sv->output_sqlda : nullptr))
        return SQL1_NotAvailable;
    return sv->output_sqlda(h.check, h.object, out);
}

JMB_API uint32_t SQL1_OpenRequest(uint32_t word, void *object, struct sqlda *input)
{
    Request *r = request_of(word, object);
    if (!r)
        return SQL1_Stale;
    const SQL1_RequestVector *rv = r->rv;
    if (!has(rv, 5, rv ? rv->take_sample : nullptr))
        return SQL1_NotAvailable;
    uint32_t size = input ? (uint32_t)JMB_SqldaSize(input->sqln) : 0;
    uint32_t st = rv->take_sample(r->kind_request.check, r->kind_request.object, 0, 0, input, size);
    if (st != 0)
        return st;
    if (r->async)
        return SQL1_UnderWay;
    if (has(rv, 3, rv->access_rowsets))
        st = rv->access_rowsets(r->kind_request.check, r->kind_request.object);
    read_results(r, st);
    return st;
}

JMB_API uint32_t SQL1_Open(uint32_t word, void *object, struct sqlda *input)
{
    return SQL1_OpenRequest(word, object, input);
}

JMB_API uint32_t SQL1_Fetch(uint32_t word, void *object, struct sqlda *out)
{
    RequestPlan *rp = plan_of(word, object);
    if (!rp)
        return SQL1_Stale;
    if (!out)
        return SQL1_BadArgument;
    SQL1_Handle h;
    const SQL1_RowsetVector *sv = rows_vector(rp, &h);
    if (!has(sv, 20, sv ? sv->fetch : nullptr))
        return SQL1_NotAvailable;
    if (rp->block.state == SQL1_EndOfRows)
        return SQL1_EndOfRows;
    uint32_t st = sv->fetch(h.check, h.object, out);
    rp->block.state = st;
    if (st == 0)
        ++rp->block.fetched;
    return st;
}

JMB_API uint32_t SQL1_CloseRequest(uint32_t word, void *object)
{
    Request *r = request_of(word, object);
    if (!r)
        return SQL1_Stale;
    const SQL1_RequestVector *rv = r->rv;
    if (!has(rv, 4, rv ? rv->release_rowsets : nullptr))
        return SQL1_NotAvailable;
    return rv->release_rowsets(r->kind_request.check, r->kind_request.object);
}

JMB_API uint32_t SQL1_Close(uint32_t word, void *object) { return SQL1_CloseRequest(word, object); }

JMB_API uint32_t SQL1_DestroyRequest(uint32_t word, void *object)
{
    Request *r = request_of(word, object);
    return r ? destroy_request(r) : SQL1_Stale;
}

JMB_API uint32_t SQL1_DropPlan(uint32_t word, void *object)
{
    Plan *a = lookup<Plan>(word, object, "SQ1A");
    return a ? drop_plan(a) : SQL1_Stale;
}

JMB_API uint32_t SQL1_DropPath(uint32_t word, void *object)
{
    Path *p = lookup<Path>(word, object, "SQ1P");
    return p ? drop_path(p) : SQL1_Stale;
}

JMB_API uint32_t SQL1_Drop(uint32_t word, void *object)
{
    const char *eye = eye_of(word, object);
    if (!eye)
        return SQL1_Stale;
    if (memcmp(eye, "SQ1P", 4) == 0)
        return SQL1_DropPath(word, object);
    if (memcmp(eye, "SQ1R", 4) == 0)
        return SQL1_DestroyRequest(word, object);
    if (memcmp(eye, "SQ1A", 4) == 0)
        return SQL1_DropPlan(word, object);
    return SQL1_BadArgument;   // a request plan goes with its request
}

// --- attributes, results ----------------------------------------------------------------------

JMB_API uint32_t SQL1_GetPathAttributes(uint32_t word, void *object, uint32_t *list, uint32_t *out_word, uint32_t)
{
    if (out_word)
        *out_word = 0;
    Path *p = lookup<Path>(word, object, "SQ1P");
    if (!p)
        return SQL1_Stale;
    const SQL1_PathVector *pv = p->entry.vector;
    if (!has(pv, 9, pv->get_attributes))
        return SQL1_NotAvailable;
    uint32_t st = pv->get_attributes(p->entry.path.check, p->entry.path.object, list, nullptr, nullptr);
    return st == SQL1_Stale ? SQL1_PathGone : st;
}

JMB_API uint32_t SQL1_SetPathAttributes(uint32_t word, void *object, uint32_t *list)
{
    Path *p = lookup<Path>(word, object, "SQ1P");
    if (!p)
        return SQL1_Stale;
    const SQL1_PathVector *pv = p->entry.vector;
    if (!has(pv, 10, pv->set_attributes))
        return SQL1_NotAvailable;
    uint32_t st = pv->set_attributes(p->entry.path.check, p->entry.path.object, list, 0, nullptr);
    return st == SQL1_Stale ? SQL1_PathGone : st;
}

JMB_API uint32_t SQL1_GetAttributes(uint32_t word, void *object, uint32_t *list)
{
    if (!list)
        return SQL1_BadArgument;
    if (RequestPlan *rp = plan_of(word, object)) {
        // Attribute 4: the rows of the last sample; others from the kind.
        uint32_t st = 0;
        for (uint32_t i = 0; i < list[0]; ++i) {
            uint32_t code = list[1 + 2 * i];
            if (code == 4)
                list[2 + 2 * i] = rp->block.rows;
            else
                st = JMB_BadAttribute;
        }
        return st;
    }
    Request *r = request_of(word, object);
    if (!r)
        return SQL1_Stale;
    const SQL1_RequestVector *rv = r->rv;
    if (!has(rv, 11, rv ? rv->get_attributes : nullptr))
        return SQL1_NotAvailable;
    return rv->get_attributes(r->kind_request.check, r->kind_request.object, list, nullptr, nullptr);
}

JMB_API uint32_t SQL1_ReadResult(uint32_t word, void *object, uint32_t *result)
{
    RequestPlan *rp = plan_of(word, object);
    if (!rp)
        return SQL1_Stale;
    if (!result)
        return SQL1_BadArgument;
    // An asynchronous sample's rows are counted when they are read.
    SQL1_Handle h;
    const SQL1_RowsetVector *sv = rows_vector(rp, &h);
    uint32_t st = rp->block.result, rows = 0;
    if (has(sv, 21, sv ? sv->result : nullptr) && sv->result(h.check, h.object, &st, &rows) == 0)
        rp->block.rows = rows;
    *result = rp->block.result;
    return 0;
}

JMB_API uint32_t SQL1_GetAttributeBlock(uint32_t word, void *object, SQL1_AttributeBlock *out)
{
    RequestPlan *rp = plan_of(word, object);
    if (!rp)
        return SQL1_Stale;
    if (!out)
        return SQL1_BadArgument;
    *out = rp->block;
    return 0;
}

JMB_API uint32_t SQL1_GetServerRequest(uint32_t word, void *object, SQL1_Handle *out)
{
    Request *r = request_of(word, object);
    if (!r)
        return SQL1_Stale;
    if (!out)
        return SQL1_BadArgument;
    const SQL1_RequestVector *rv = r->rv;
    if (!has(rv, 16, rv ? rv->server_request : nullptr))
        return SQL1_NotAvailable;
    return rv->server_request(r->kind_request.check, r->kind_request.object, out);
}

JMB_API uint32_t SQL1_ExecuteTransaction(uint32_t word, void *object, const char *text, uint32_t *attributes,
                                         uint32_t *detail)
{
    if (detail)
        *detail = 0;
    Path *p = lookup<Path>(word, object, "SQ1P");
    if (!p)
        return SQL1_Stale;
    if (!text)
        return SQL1_BadArgument;
    const SQL1_PathVector *pv = p->entry.vector;
    if (!has(pv, 11, pv->execute_transaction))
        return SQL1_NotAvailable;
    uint32_t result_word = 0, d = 0;
    SQL1_TransactionArgs args{};
    args.text = text;
    args.text_length = (uint32_t)strlen(text) + 1;
    args.attributes = attributes;
    args.result_word = &result_word;
    args.detail = &d;
    uint32_t st = pv->execute_transaction(p->entry.path.check, p->entry.path.object, &args);
    if (detail)
        *detail = d;
    return st;
}
