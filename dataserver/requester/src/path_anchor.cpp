// The requester's path anchor and the rules that take failed paths out of
// use and clear them away when a new path reaches the same place.
//
// A path that takes part in invalidation moves through these states
// (marks live in the path's option word, under the anchor lock):
//
//   active --Validate_ClientPath(150..199) / Invalidate_PathObject--> invalidated
//   invalidated --Validate_ClientPath(other status)--> active
//   invalidated --vdm1ndp--> parked (id 0xFFFF, on the parked list)
//   parked --Remove_Invalidated_Paths (a new path's query)--> freed
//   parked --vpa11trm--> freed
//
// A new path meets parked ones in Invalidated_Paths (reconnect pending) and
// leaves that mark in Remove_Invalidated_Paths whatever the query answered.
#include "ncsrq.h"
#include "ncswrap.h"
#include "jmbmain.h"
#include "pfm1.h"
#include "ras1.h"
#include "bss1.h"
#include <ctype.h>
#include <stdlib.h>
#include <string.h>
#include <new>

RAS1_UNIT("JMBNRPA", "1.1");

namespace ncsrq {

const char *StatusName(uint32_t status)
{
    switch (status) {
#define X(name, value, text) \
    case value:              \
        return #name;
#include "ncsrq_codes.def"
#undef X
    }
    return "?";
}

Path *Path::of(Link *l) { return reinterpret_cast<Path *>(reinterpret_cast<char *>(l) - offsetof(Path, link)); }

namespace {

const Calls *table = &WrapperCalls;

JMB_Context *context() { return _ctx1ab ? *_ctx1ab : nullptr; }

const jmbds::OperInterface *oper()
{
    JMB_Context *ctx = context();
    return ctx ? static_cast<const jmbds::OperInterface *>(ctx->operator_interface) : nullptr;
}

// The setting through the hosting data server when there is one.
const char *invalidate_setting()
{
    const jmbds::OperInterface *o = oper();
    if (o && o->v1 && o->v1->GetEnv) {
        const char *value = nullptr;
        return o->v1->GetEnv("JMB_INVALIDATE_PATH", &value) == 0 ? value : nullptr;
    }
    return BSS1_GetEnv("JMB_INVALIDATE_PATH", nullptr);
}

const char *scope_name(uint32_t options)
{
    if ((options & 0x0C000000) == 0x0C000000)
        return "ALL";
    if ((options & 0x0B000000) == 0x0B000000)
        return "user and owner";
    if ((options & 0x0A000000) == 0x0A000000)
        return "owner";
    if ((options & 0x09000000) == 0x09000000)
        return "user";
    return nullptr;
}

// Whether peer p falls in the scope of the option word against the path.
bool in_scope(uint32_t options, const Path *p, const Path *given)
{
    bool same_owner = memcmp(p->owner, given->owner, sizeof p->owner) == 0;
    bool same_user = memcmp(p->user, given->user, sizeof p->user) == 0;
    if ((options & 0x0C000000) == 0x0C000000)
        return true;
    if ((options & 0x0B000000) == 0x0B000000)
        return same_owner && same_user;
    if ((options & 0x0A000000) == 0x0A000000)
        return same_owner;
    if ((options & 0x09000000) == 0x09000000)
        return same_user;
    return false;
}

// Servers that still hold a path of an earlier connection when they are the
// same incarnation.
bool keeps_old_paths(const SQL1_ServerEnv &s)
{
    return s.version >= 351 || (s.version == 350 && s.build >= 1113) || (s.version == 300 && s.build >= 1107);
}

} // namespace

const Calls &calls() { return *table; }
void set_calls(const Calls *t) { table = t ? t : &WrapperCalls; }

Anchor *anchor()
{
    JMB_Context *ctx = context();
    return ctx ? static_cast<Anchor *>(ctx->requester_path_anchor) : nullptr;
}

bool ServerNotRunning()
{
    const jmbds::OperInterface *o = oper();
    return o && o->v1 && o->v1->QueryPhase && o->v1->QueryPhase() != jmbds::PHASE_ACTIVE;
}

void ParseInvalidate(const char *v, uint16_t *mode, uint16_t *limit)
{
    *mode = 0;
    *limit = 0;
    if (!v)
        return;
    bool digits = true;
    for (const char *c = v; *c; ++c)
        digits = digits && isdigit((unsigned char)*c);
    if (digits) {
        *mode = MODE_BOTH;
        unsigned long n = strtoul(v, nullptr, 10);
        *limit = n > 0xFFFF ? 0xFFFF : (uint16_t)n;
        return;
    }
    *limit = 1;
    char c0 = (char)toupper((unsigned char)v[0]), c1 = (char)toupper((unsigned char)v[1]);
    if (c0 == 'Y' || (c0 == 'U' && c1 == 'O'))
        *mode = MODE_BOTH;
    else if (c0 == 'U')
        *mode = MODE_USER;
    else if (c0 == 'O')
        *mode = MODE_OWNER;
    else if (c0 == 'A')
        *mode = MODE_ALL;
}

void ApplyTermOptions(const char *term, const char *timeout, uint32_t *options, uint32_t *flags, bool *plus_one)
{
    struct Row {
        const char *value;
        size_t length;
        uint32_t options, flags;
    };
    // Most specific values first: "INVOWNER" must not be taken for the
    // general "INV" row.
    static const Row rows[] = {
        {"YES", 3, 0x00800000, 0x83000000},      {"OWNER", 5, 0x00A00000, 0x81000000},
        {"INVOWNER", 8, 0x0AA00000, 0x81000000}, {"INVUSER", 7, 0x09900000, 0x82000000},
        {"INVALL", 6, 0x0CC00000, 0x80800000},   {"USERPATH", 8, 0x00900000, 0x04000000},
        {"ALL", 3, 0x00C00000, 0x88000000},
    };
    *plus_one = false;
    if (term && *term) {
        const Row *hit = nullptr;
        for (const Row &r : rows)
            if (strncmp(term, r.value, r.length) == 0) {
                hit = &r;
                break;
            }
        if (hit) {
            *options |= hit->options;
            *flags |= hit->flags;
            *plus_one = strncmp(term, "ALL", 3) == 0;
        } else if (strncmp(term, "INV", 3) == 0) {
            *options |= 0x00B00000 | 0x0B000000;
            *flags |= 0x83000000;
        }
    }
    if (timeout && strncmp(timeout, "NO", 2) == 0) {
        *options |= OPT_NOTIMEOUT;
        *flags |= CP_NOTIMEOUT;
    }
}

int16_t HostLength(const char *address)
{
    const char *b = strchr(address, '[');
    return (int16_t)(b ? b - address : strlen(address));
}

bool SamePlace(const Path *a, const Path *b)
{
    if (strcmp(a->address, b->address) == 0)
        return true;
    return b->host_len != 0 && a->host_len == b->host_len && memcmp(a->address, b->address, (size_t)a->host_len) == 0;
}

void FreePath(Path *path)
{
    if (!path)
        return;
    memset(&path->head, 0, sizeof path->head);
    path->self = nullptr;
    delete path;
}

void Invalidate_PathObject(const char *address, const Path *given, uint32_t options)
{
    RAS1_ENTRY();
    Anchor *a = anchor();
    if (!a || !address)
        return;
    std::lock_guard<std::mutex> g(a->lock);
    for (Link *l = a->active.next; l != &a->active; l = l->next) {
        Path *p = Path::of(l);
        if (!p->is_ncsp() || strcmp(p->address, address) != 0)
            continue;
        if (!(options & OPT_INVALIDATION)) {
            if (options & OPT_SCOPE_ALL)
                p->options |= OPT_INVALIDATED;
        } else if (p->takes_part() && given && in_scope(options, p, given)) {
            p->options |= OPT_INVALIDATED;
        }
        if (p->options & OPT_INVALIDATED)
            RAS1_PRINTF(RAS1_STATE, "Invalidated path %p. user %.16s owner %.*s To net addr = %s server %.*s\n",
                        (void *)p, p->user, 32, p->owner, address, 32, p->server.system_id);
    }
}

void Validate_ClientPath(Path *path, uint32_t status)
{
    RAS1_ENTRY();
    Anchor *a = anchor();
    if (!a || !path)
        return;
    uint32_t options;
    {
        std::lock_guard<std::mutex> g(a->lock);
        if (!PathFailure(status)) {
            if (path->takes_part() && ((path->options & OPT_INVALIDATED) || path->inv_count)) {
                RAS1_PRINTF(RAS1_STATE,
                            "Re-validated [%d/%d] path %p status = %d user %.16s owner %.*s To net addr = %s server "
                            "%.*s\n",
                            path->inv_count, path->inv_limit, (void *)path, status, path->user, 32, path->owner,
                            path->address, 32, path->server.system_id);
                path->inv_count = 0;
                path->options &= ~OPT_INVALIDATED;
            }
            return;
        }
        const char *scope = scope_name(path->options);
        if (!scope || !path->takes_part())
            return;
        path->options |= OPT_INVALIDATED;
        options = path->options;
        char what[64];
        if (strcmp(scope, "ALL") == 0)
            snprintf(what, sizeof what, "ALL");
        else if (strcmp(scope, "user and owner") == 0)
            snprintf(what, sizeof what, "user %.16s owner %.32s", path->user, path->owner);
        else if (strcmp(scope, "owner") == 0)
            snprintf(what, sizeof what, "owner %.32s", path->owner);
        else
            snprintf(what, sizeof what, "user %.16s", path->user);
        RAS1_PRINTF(RAS1_STATE, "Invalidating %s paths. status = %d opts 0x%.08x To net addr = %s server %.32s\n", what,
                    status, options, path->address, path->server.system_id);
    }
    Invalidate_PathObject(path->address, path, options);
}

uint32_t Invalidated_Paths(Path *path)
{
    RAS1_ENTRY();
    Anchor *a = anchor();
    if (!a)
        return 0;
    std::lock_guard<std::mutex> g(a->lock);
    for (Link *l = a->parked.next; l != &a->parked; l = l->next) {
        Path *p = Path::of(l);
        if (!p->is_ncsp())
            continue;
        if (strcmp(p->address, path->address) == 0) {
            RAS1_PRINTF(RAS1_STATE,
                        "Reconnect: Attempt detected to invalidated path %p user %.16s owner %.*s net addr %s server "
                        "%.*s\n",
                        (void *)p, p->user, 32, p->owner, p->address, 32, p->server.system_id);
            path->options |= OPT_RECONNECT;
        } else if (SamePlace(p, path)) {
            RAS1_PRINTF(RAS1_STATE,
                        "Reconnect: Attempt detected to invalidated path %p user %.16s owner %.*s host addr %.*s server "
                        "%.*s\n",
                        (void *)p, p->user, 32, p->owner, (int)path->host_len, p->address, 32, p->server.system_id);
            path->options |= OPT_RECONNECT;
        }
    }
    return 0;
}

uint32_t Remove_Invalidated_Paths(Path *path, uint32_t status)
{
    RAS1_ENTRY();
    Anchor *a = anchor();
    if (!a)
        return 0;
    if (PathFailure(status)) {
        RAS1_PRINTF(RAS1_STATE,
                    "Reconnect:   Attempt failed path %p user %.16s owner %.*s rc=%d to net addr %s server %.*s\n",
                    (void *)path, path->user, 32, path->owner, status, path->address, 32, path->server.system_id);
        std::lock_guard<std::mutex> g(a->lock);
        path->options &= ~OPT_RECONNECT;
        return 0;
    }
    Link chain;
    chain.init();
    {
        std::lock_guard<std::mutex> g(a->lock);
        for (Link *l = a->parked.next; l != &a->parked;) {
            Path *p = Path::of(l);
            if (p->is_ncsp() && SamePlace(p, path) &&
                memcmp(p->server.system_id, path->server.system_id, sizeof p->server.system_id) == 0) {
                l->unlink();
                a->parked_count--;
                chain.insert_head(l);   // the last moved comes first
                l = a->parked.next;
                continue;
            }
            l = l->next;
        }
    }
    while (!chain.empty()) {
        Link *l = chain.next;
        l->unlink();
        Path *old = Path::of(l);
        if (keeps_old_paths(path->server) && old->server.start_time == path->server.start_time &&
            strcmp(old->address, path->address) == 0) {
            uint32_t rc = 0;
            if (old->binding) {
                rc = QZDSIP_DestroyPath(old->binding, (int32_t)old->server_path);
                old->binding = nullptr;   // the destroy released it
            }
            RAS1_PRINTF(RAS1_STATE,
                        "Reconnect:   Destroy Invalidated path %p user %.16s owner %.*s rc=%d to %.*s \n server init %d "
                        "version: %d build: %d socket: %s",
                        (void *)old, old->user, 32, old->owner, rc, 32, old->server.system_id, old->server.start_time,
                        old->server.version, old->server.build, old->address);
        } else {
            RAS1_PRINTF(RAS1_STATE,
                        "New Connect: Removed Invalidated path %p user %.16s owner %.*s to %.*s\n server init %d "
                        "version: %d build: %d socket: %s",
                        (void *)old, old->user, 32, old->owner, 32, old->server.system_id, old->server.start_time,
                        old->server.version, old->server.build, old->address);
            RAS1_PRINTF(RAS1_STATE,
                        "             New path            path %p user %.16s owner %.*s to %.*s\n server init %d "
                        "version: %d build: %d socket: %s",
                        (void *)path, path->user, 32, path->owner, 32, path->server.system_id, path->server.start_time,
                        path->server.version, path->server.build, path->address);
        }
        if (old->binding) {
            calls().free_binding(old->binding);
            old->binding = nullptr;
        }
        FreePath(old);
    }
    std::lock_guard<std::mutex> g(a->lock);
    path->options &= ~OPT_RECONNECT;
    return 0;
}

void AfterCall(Path *path, uint32_t status)
{
    if (status == NCS_NoResponse && ServerNotRunning())
        Invalidate_PathObject(path->address, path, OPT_SCOPE_ALL);
    else if (path->takes_part() && path->is_ncsp())
        Validate_ClientPath(path, status);
}

} // namespace ncsrq

using namespace ncsrq;

extern "C" {

__attribute__((visibility("default"))) uint32_t vpa11int(void)
{
    RAS1_ENTRY();
    JMB_Context *ctx = _ctx1ab ? *_ctx1ab : nullptr;
    if (!ctx)
        RAS1_RETURN(NCS_NoGlobalArea);
    if (ctx->requester_path_anchor)
        RAS1_RETURN(NCS_Present);
    Anchor *a = new (std::nothrow) Anchor;
    if (!a)
        RAS1_RETURN(NCS_NoStorage);
    try {
        a->vector = &PathVector;
        a->active.init();
        a->parked.init();
        ParseInvalidate(invalidate_setting(), &a->mode, &a->limit);
    } catch (const abi::__forced_unwind &) {
        throw;
    } catch (...) {
        delete a;
        RAS1_RETURN(NCS_NoStorage7);
    }
    ctx->requester_path_anchor = a;
    RAS1_RETURN(0);
}

__attribute__((visibility("default"))) uint32_t vpa11trm(void)
{
    RAS1_ENTRY();
    JMB_Context *ctx = _ctx1ab ? *_ctx1ab : nullptr;
    Anchor *a = ctx ? static_cast<Anchor *>(ctx->requester_path_anchor) : nullptr;
    if (!a)
        RAS1_RETURN(0);
    // A destroy that keeps its path listed (the remote destroy failed while
    // the hosting server runs) is tried once; the path is then dropped from
    // the list and freed, so the walk always ends.
    for (;;) {
        Path *p = nullptr;
        {
            std::lock_guard<std::mutex> g(a->lock);
            if (a->active.empty())
                break;
            p = Path::of(a->active.next);
        }
        vdm1ndp(p->head.check, p);
        std::lock_guard<std::mutex> g(a->lock);
        if (a->active.next == &p->link) {
            p->link.unlink();
            if (p->binding)
                calls().free_binding(p->binding);
            FreePath(p);
        }
    }
    {
        std::lock_guard<std::mutex> g(a->lock);
        while (!a->parked.empty()) {
            Path *p = Path::of(a->parked.next);
            p->link.unlink();
            a->parked_count--;
            if (p->binding)
                calls().free_binding(p->binding);
            FreePath(p);
        }
    }
    ctx->requester_path_anchor = nullptr;
    delete a;
    RAS1_RETURN(0);
}

} // extern "C"
