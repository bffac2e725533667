// The manager routines of the remote service: paths and logon, requests and
// rowsets by their aliases, operator commands, timers and notifications.
// Every alias is checked against the host of the caller that made it.
#include "ncsrv.h"
#include "jqtrpc.h"
#include "qzdsconv.h"
#include "jmbsqlda.h"

#include <cxxabi.h>
#include <exception>
#include <string.h>

#include <algorithm>
#include <vector>

RAS1_UNIT("JMBNCSMG", "1.1");

namespace ncsrv {

namespace {

const DataServer *data_server = nullptr;
PeerLookup peer_lookup = nullptr;

constexpr uint32_t ST_FAULT = 166, ST_NOT_AVAILABLE = 105;
constexpr int32_t QUERY_FLAGS = 0x10000000 | 0x08000000;
// The requester environment's flags word: credentials that need no
// decoding and no validation. Honoured only for in-process creators.
constexpr uint32_t TRUSTED_CREDENTIALS = 0x80000000u;

// The frame common to the managers: a fault inside gives 166 unless a
// status was already set; the status is stored and traced.
template <class F> int32_t managed(const char *name, int32_t *status, F &&work)
{
    RAS1_ENTRY();
    int32_t st = pfm1::region(
        [&]() -> int32_t {
            try {
                return (int32_t)work();
            } catch (const pfm1::fault &) {
                throw;
            } catch (abi::__forced_unwind &) {
                throw;
            } catch (const std::exception &) {
                RAS1_PRINTF(RAS1_ERROR, "%s: abnormal termination", name);
                return (int32_t)ST_FAULT;
            }
        },
        [&](uint32_t fault) -> int32_t {
            RAS1_PRINTF(RAS1_ERROR, "%s: abnormal termination, status %08X", name, (unsigned)fault);
            return (int32_t)ST_FAULT;
        });
    if (status)
        *status = st;
    RAS1_PRINTF(RAS1_DETAIL, "Returning rc = %d (0x%8.8X)", (int)st, (unsigned)st);
    return 0;
}

std::string chars_of(const QZDS_Text *t)
{
    if (!t || t->length < 0)
        return std::string();
    return std::string(t->text, strnlen(t->text, (size_t)t->length));
}

const char *cstr_or_null(const std::string &s, const QZDS_Text *t) { return t && t->length >= 0 ? s.c_str() : nullptr; }

// The notify address rebuilt from the caller's host and the bracketed
// port of what the requester sent: 0, or the status of the failure.
uint32_t notify_address(const std::string &host, const QZDS_Text *sent, std::string *out)
{
    RAS1_ENTRY();
    if (host.empty()) {
        RAS1_PRINTF(RAS1_ERROR, "rpc__inq_binding failed with status = %d", 150);
        return 150;
    }
    std::string text = chars_of(sent);
    size_t open = text.find('[');
    size_t close = open == std::string::npos ? open : text.find(']', open);
    if (close == std::string::npos) {
        RAS1_PRINTF(RAS1_ERROR, "invalid async notify address %.*s", (int)text.size(), text.c_str());
        return 1;
    }
    *out = host + text.substr(open, close - open + 1);
    // The rebuilt address has room for 107 characters.
    if (out->size() > 107) {
        RAS1_PRINTF(RAS1_ERROR, "invalid async notify address %.*s", (int)text.size(), text.c_str());
        return 1;
    }
    RAS1_PRINTF(RAS1_DETAIL, "Updated notifySocketAddr chars ......... %s", out->c_str());
    return 0;
}

int32_t create_path_121(void *h, int32_t option, int32_t flags, QZDS_Text *user, QZDS_Text *password,
                        QZDS_Text *third, QZDS_Text *resource, QZDS_Text *naddr, QZDS_RequesterEnv *renv,
                        QZDS_Text *server, QZDS_Text *, QZDS_ServerEnv *senv, int32_t *pathAlias, int32_t *status)
{
    RAS1_ENTRY();
    JMB_Handle path{};
    bool created = false;
    const DataServer *ds = data_server;
    int32_t rc = managed("QZDS_CreatePath", status, [&]() -> uint32_t {
        std::string sname = chars_of(server);
        RAS1_PRINTF(RAS1_DETAIL, "requesterVersion %d userID %s (%d) resourceID %s serverID %s",
                    renv ? (int)renv->requesterVersion : -1, chars_of(user).c_str(), user ? (int)user->length : -1,
                    chars_of(resource).c_str(), sname.c_str());
        if (!ds || !ds->find_server || ds->find_server(sname.c_str(), (uint32_t)sname.size()) != 0) {
            RAS1_PRINTF(RAS1_DETAIL, "VDS1_Interface returned NULL");
            return 104;
        }
        RequesterEnvRecord record{};
        if (renv) {
            record.w[0] = renv->requesterVersion;
            record.w[1] = renv->productID;
            record.w[2] = renv->systemType;
            record.w[3] = renv->systemLevel;
            for (int i = 0; i < 3; ++i)
                record.w[4 + i] = renv->reserved[i];
            if (renv->systemIDLength > 0)
                memcpy(record.systemID, renv->systemID, std::min<size_t>((size_t)renv->systemIDLength, 32));
        }
        // A creator over the network is never trusted with unvalidated
        // credentials; only the environment query keeps the word as sent.
        if (!(flags & 0x10000000))
            record.w[1] = (int32_t)((uint32_t)record.w[1] & ~TRUSTED_CREDENTIALS);
        std::string host = PeerHost(h);
        std::string notify;
        if (naddr && naddr->length >= 1) {
            uint32_t st = notify_address(host, naddr, &notify);
            if (st)
                return st;
        }
        std::string u = chars_of(user), p = chars_of(password), t3 = chars_of(third), r = chars_of(resource);
        PathCreate a{option, flags, cstr_or_null(u, user), cstr_or_null(p, password), cstr_or_null(t3, third),
                     cstr_or_null(r, resource), "*NCS*", notify.empty() ? nullptr : notify.c_str(), &record,
                     sname.c_str()};
        DataServerEnv env{};
        if (!ds->create_path)
            return ST_NOT_AVAILABLE;
        uint32_t st = ds->create_path(a, &env, &path);
        if (st) {
            RAS1_PRINTF(RAS1_DETAIL, "VDM1_CreatePath status: %d", (int)st);
            return st;
        }
        senv->serverVersion = env.serverVersion;
        senv->systemType = env.systemType;
        senv->systemLevel = env.systemLevel;
        senv->reserved1 = env.reserved[0];
        senv->reserved2 = env.reserved[1];
        senv->reserved3 = env.reserved[2];
        size_t idlen = strnlen(env.systemID, sizeof env.systemID);
        QZDS_FillCountedText(&senv->capacity, idlen ? env.systemID : "", (int32_t)idlen);
        if (flags & QUERY_FLAGS)
            return 0;
        created = true;
        if (ds->logon && (st = ds->logon(path.object, u.c_str(), sname.c_str())) != 0) {
            RAS1_PRINTF(RAS1_DETAIL, "OPER_Logon status: %d", (int)st);
            if (ds->logon_failed)
                ds->logon_failed(path.object);
            ds->destroy_path(&path);
            created = false;
            return st;
        }
        if (ds->set_path_handle && (st = ds->set_path_handle(path.object, &path)) != 0) {
            RAS1_PRINTF(RAS1_DETAIL, "OPER_SetPathHandle status: %d", (int)st);
            ds->destroy_path(&path);
            created = false;
            return st;
        }
        uint32_t alias = 0;
        if ((st = MakeAlias(ALIAS_PATH, path, host, 0, &alias)) != 0) {
            RAS1_PRINTF(RAS1_ERROR, "BuildAlias Failed  status: %d", (int)st);
            ds->destroy_path(&path);
            created = false;
            return st;
        }
        *pathAlias = (int32_t)alias;
        created = false;
        RAS1_PRINTF(RAS1_DETAIL, "Path Handle Alias created: %d", (int)alias);
        return 0;
    });
    // A fault after the path was created destroys it.
    if (created && ds && ds->destroy_path)
        ds->destroy_path(&path);
    return rc;
}

int32_t create_path_bl(void *h, int32_t, QZDS_Text *user, QZDS_Text *password, QZDS_Text *resource,
                       QZDS_Text *naddr, QZDS_BLRequesterEnv *blr, QZDS_Text *server, QZDS_Text *growth,
                       QZDS_BLServerEnv *bls, int32_t *pathAlias, int32_t *status)
{
    RAS1_ENTRY();
    int32_t idlen = blr && blr->systemIDLength >= 0 ? std::min<int32_t>(blr->systemIDLength + 1, 32) : 0;
    QZDS_RequesterEnv *renv = QZDS_NewRequesterEnv(nullptr);
    struct Free {
        void *p;
        ~Free() { free(p); }
    } guard{renv};
    QZDS_RequesterEnv *env = static_cast<QZDS_RequesterEnv *>(realloc(renv, sizeof *renv + 40));
    guard.p = env;
    memset(env, 0, sizeof *env + 40);
    if (blr) {
        env->requesterVersion = 110;
        env->productID = blr->productID;
        env->systemType = blr->systemType;
        env->systemLevel = blr->systemLevel;
        env->systemIDLength = idlen;
        memcpy(env->systemID, blr->systemID, (size_t)idlen);
    } else {
        env->requesterVersion = 100;
    }
    QZDS_Text *none = QZDS_NewText(nullptr);
    struct FreeText {
        QZDS_Text *p;
        ~FreeText() { free(p); }
    } none_guard{none};
    QZDS_ServerEnv *senv = QZDS_NewServerEnv(31);
    struct FreeEnv {
        QZDS_ServerEnv *p;
        ~FreeEnv() { free(p); }
    } senv_guard{senv};
    int32_t rc = create_path_121(h, blr ? blr->systemLevel : 0, 0, user, password, none, resource, naddr, env,
                                 server, growth, senv, pathAlias, status);
    if (blr && *status == 0 && blr->systemType != senv->systemType) {
        RAS1_PRINTF(RAS1_DETAIL, "Incompatible Requester with back-level NIDL interface");
        *status = 107;
    }
    if (bls) {
        bls->serverVersion = senv->systemType;
        bls->systemType = senv->systemLevel;
        int32_t n = senv->systemIDLength > 0 ? std::min(senv->systemIDLength, bls->capacity) : 0;
        if (n > 0)
            memcpy(bls->systemID, senv->systemID, (size_t)n);
        bls->systemIDLength = senv->systemIDLength < 1 ? -1 : std::min(senv->systemIDLength + 1, bls->capacity);
    }
    return rc;
}

int32_t destroy_path(void *h, int32_t alias, int32_t *status)
{
    RAS1_ENTRY();
    return managed("QZDS_DestroyPath", status, [&]() -> uint32_t {
        JMB_Handle path{};
        if (ResolveAlias((uint32_t)alias, ALIAS_PATH, PeerHost(h), &path) != 0) {
            RAS1_PRINTF(RAS1_ERROR, "BuildHandleFromAlias failed status: %d", 2);
            return 2;
        }
        ReleaseAlias((uint32_t)alias);
        ReleasePathAliases((uint32_t)alias);
        RAS1_PRINTF(RAS1_DETAIL, "Path Handle Alias released: %d", (int)alias);
        const DataServer *ds = data_server;
        if (ds->logoff)
            ds->logoff(path.object);
        return ds->destroy_path ? ds->destroy_path(&path) : ST_NOT_AVAILABLE;
    });
}

int32_t create_request(void *h, int32_t pathAlias, QZDS_Text *user, QZDS_Text *, QZDS_Text *resource,
                       int32_t *requestAlias, int32_t *rowsetLast, int32_t *rowsetAliases, int32_t maxAge,
                       int32_t interval, QZDS_NotifyBlock *notify, QZDS_SqlText *sql, QZDS_AttributeList *attrs,
                       int32_t *firstLast, QZDS_ColumnDescriptor *first, int32_t *secondLast,
                       QZDS_ColumnDescriptor *second, int32_t *wordLast, int32_t *words, int32_t *reason,
                       int32_t *status)
{
    RAS1_ENTRY();
    const uint32_t rooms[4] = {(uint32_t)(*rowsetLast + 1), (uint32_t)(*firstLast + 1), (uint32_t)(*secondLast + 1),
                               (uint32_t)(*wordLast + 1)};
    *reason = 0;
    *firstLast = *secondLast = -1;
    (void)first;    // the data server describes no input variables here
    int32_t asked = *rowsetLast;
    *rowsetLast = -1;
    return managed("QZDS_CreateRequest", status, [&]() -> uint32_t {
        std::string host = PeerHost(h);
        JMB_Handle path{};
        if (ResolveAlias((uint32_t)pathAlias, ALIAS_PATH, host, &path) != 0) {
            RAS1_PRINTF(RAS1_ERROR, "CreateRequest Failed. Invalid or Destroyed Path Handle detected. %d",
                        (int)pathAlias);
            return 2;
        }
        // The logon hook: the path's logon already admitted this requester.
        if (user && user->length >= 0)
            RAS1_PRINTF(RAS1_DETAIL, "Logon user ID:     %s", chars_of(user).c_str());
        if (resource && resource->length >= 0)
            RAS1_PRINTF(RAS1_DETAIL, "Logon resource ID: %s", chars_of(resource).c_str());
        const DataServer *ds = data_server;
        if (!ds || !ds->create_request)
            return ST_NOT_AVAILABLE;
        if (asked < 0 || asked > 15)
            return 1;
        std::string text = sql && sql->text ? chars_of(sql->text) : std::string();
        RequestCreate a{(uint32_t)asked + 1, maxAge,  interval, notify, text.c_str(), (uint32_t)text.size() + 1,
                        nullptr};
        std::vector<int32_t> list;
        if (attrs && attrs->count > 0) {
            int32_t n = std::min(attrs->count, attrs->last + 1);
            list.push_back(n);
            for (int32_t i = 0; i < n; ++i) {
                list.push_back(attrs->pairs[i].key);
                list.push_back(attrs->pairs[i].value);
            }
            a.attributes = list.data();
        }
        JMB_Handle request{};
        std::vector<JMB_Handle> rowsets(a.rowsets);
        uint32_t r = 0;
        uint32_t st = ds->create_request(&path, a, &request, rowsets.data(), &r);
        *reason = (int32_t)r;
        RAS1_PRINTF(RAS1_DETAIL, "VDM1_CreateRequest (Server) status: %d", (int)st);
        if (st)
            return st;
        uint32_t alias = 0;
        if ((st = MakeAlias(ALIAS_REQUEST, request, host, (uint32_t)pathAlias, &alias)) != 0) {
            RAS1_PRINTF(RAS1_ERROR, "Destroying Request. Request BuildHandleFromAlias failure: %d", (int)st);
            ds->request_op(&request, REQUEST_DESTROY);
            return st;
        }
        *requestAlias = (int32_t)alias;
        RAS1_PRINTF(RAS1_DETAIL, "Request Handle alias created: %d", (int)alias);
        std::vector<uint32_t> made;
        uint32_t secondCount = 0;
        int32_t wordIndex = 1;
        if (rooms[3] > 0)
            words[0] = -1;
        for (uint32_t i = 0; i < a.rowsets; ++i) {
            uint32_t ra = 0;
            if ((st = MakeAlias(ALIAS_ROWSET, rowsets[i], host, (uint32_t)pathAlias, &ra)) != 0) {
                RAS1_PRINTF(RAS1_ERROR, "Destroying Request. Rowset BuildHandleFromAlias failure: %d", (int)st);
                for (uint32_t m : made)
                    ReleaseAlias(m);
                ReleaseAlias(alias);
                ds->request_op(&request, REQUEST_DESTROY);
                *requestAlias = 0;
                return st;
            }
            made.push_back(ra);
            if (i < rooms[0])
                rowsetAliases[i] = (int32_t)ra;
            RAS1_PRINTF(RAS1_DETAIL, "Rowset handle alias (%d) created %d", (int)i, (int)ra);
            // The rowset's output columns, within the room the requester gave.
            std::vector<ColumnInfo> cols;
            if (ds->columns && ds->columns(&rowsets[i], &cols) == 0) {
                for (const ColumnInfo &c : cols) {
                    if (secondCount >= rooms[2])
                        break;
                    QZDS_ColumnDescriptor &d = second[secondCount++];
                    memset(&d, 0, sizeof d);
                    d.type = c.type;
                    d.length = c.length;
                    d.nameLength = std::min<uint16_t>(c.nameLength, 30);
                    memcpy(d.name, c.name, d.nameLength);
                }
                if ((uint32_t)wordIndex < rooms[3])
                    words[wordIndex] = (int32_t)cols.size() - 1;
            }
            ++wordIndex;
        }
        *rowsetLast = (int32_t)std::min<uint32_t>(a.rowsets, rooms[0]) - 1;
        *secondLast = (int32_t)secondCount - 1;
        RAS1_PRINTF(RAS1_DETAIL, "create request reason: %d", (int)*reason);
        return 0;
    });
}

int32_t execute_transaction(void *h, int32_t pathAlias, int32_t w1, int32_t w2, QZDS_NotifyBlock *notify,
                            QZDS_Text *statement, QZDS_AttributeList *attrs, QZDS_DescriptorArea *da,
                            QZDS_Buffer *result, int32_t *out, int32_t *status)
{
    RAS1_ENTRY();
    uint32_t size = result->data && result->capacity >= 0 ? (uint32_t)result->capacity + 1 : 0;
    int32_t rc = managed("QZDS_V121_ExecuteTransaction", status, [&]() -> uint32_t {
        JMB_Handle path{};
        if (ResolveAlias((uint32_t)pathAlias, ALIAS_PATH, PeerHost(h), &path) != 0) {
            RAS1_PRINTF(RAS1_ERROR, "ExecuteTransaction Failed. Invalid or Released Path Handle Alias detected. %d",
                        (int)pathAlias);
            size = 0;
            return 2;
        }
        const DataServer *ds = data_server;
        if (!ds || !ds->execute_transaction) {
            size = 0;
            return ST_NOT_AVAILABLE;
        }
        std::string text = chars_of(statement);
        std::vector<int32_t> list{0};
        int32_t n = attrs ? std::min(attrs->count, attrs->last + 1) : 0;
        for (int32_t i = 0; i < n; ++i) {
            list.push_back(attrs->pairs[i].key);
            list.push_back(attrs->pairs[i].value);
        }
        list[0] = std::max(n, 0);
        TransactionCall t{w1, w2, notify, text.c_str(), (uint32_t)text.size() + 1, list.data(), da,
                          result->data, &size, out};
        uint32_t st = ds->execute_transaction(&path, t);
        for (int32_t i = 0; i < list[0]; ++i)
            attrs->pairs[i].value = list[2 + 2 * i];
        return st;
    });
    // Never more than the room the requester offered.
    size = std::min(size, result->data && result->capacity >= 0 ? (uint32_t)result->capacity + 1 : 0u);
    result->length = (int32_t)size - 1;
    return rc;
}

// The attribute kinds: 2 path, 4 request, 5 rowset.
bool alias_kind(int32_t kind, AliasKind *out)
{
    switch (kind) {
    case QZDS_KIND_PATH: *out = ALIAS_PATH; return true;
    case QZDS_KIND_REQUEST: *out = ALIAS_REQUEST; return true;
    case QZDS_KIND_ROWSET: *out = ALIAS_ROWSET; return true;
    }
    return false;
}

uint32_t object_of_caller(void *h, int32_t object, int32_t kind, JMB_Handle *out = nullptr)
{
    AliasKind k;
    JMB_Handle o{};
    if (!alias_kind(kind, &k))
        return 1001;
    if (ResolveAlias((uint32_t)object, k, PeerHost(h), &o))
        return 2;
    if (out)
        *out = o;
    return 0;
}

// The list from its count word on: count, then the pairs.
std::vector<int32_t> count_form(const QZDS_AttributeList *attrs)
{
    std::vector<int32_t> list{0};
    int32_t n = attrs ? std::min(attrs->count, attrs->last + 1) : 0;
    for (int32_t i = 0; i < n; ++i) {
        list.push_back(attrs->pairs[i].key);
        list.push_back(attrs->pairs[i].value);
    }
    list[0] = std::max(n, 0);
    return list;
}

int32_t set_attributes(void *h, int32_t object, int32_t kind, QZDS_AttributeList *attrs, QZDS_Buffer *values,
                       int32_t *status)
{
    RAS1_ENTRY();
    int32_t rc = managed("QZDS_V121_SetAttributes", status, [&]() -> uint32_t {
        JMB_Handle o{};
        AliasKind k;
        if (!alias_kind(kind, &k))
            return 1001;
        if (uint32_t st = object_of_caller(h, object, kind, &o)) {
            RAS1_PRINTF(RAS1_ERROR, "SetAttributes Failed. Invalid or Released Obj Handle Alias detected. %d",
                        (int)object);
            return st;
        }
        const DataServer *ds = data_server;
        if (!ds || !ds->attributes)
            return ST_NOT_AVAILABLE;
        std::vector<int32_t> list = count_form(attrs);
        uint32_t size = values->data && values->length >= 0 ? (uint32_t)values->length + 1 : 0;
        return ds->attributes(k, &o, true, list.data(), size, values->data);
    });
    values->length = -1;
    return rc;
}

int32_t get_attributes(void *h, int32_t object, int32_t kind, QZDS_AttributeList *attrs, QZDS_Buffer *values,
                       int32_t *status)
{
    RAS1_ENTRY();
    values->length = -1;
    return managed("QZDS_V121_GetAttributes", status, [&]() -> uint32_t {
        JMB_Handle o{};
        AliasKind k;
        if (!alias_kind(kind, &k))
            return 1001;
        if (uint32_t st = object_of_caller(h, object, kind, &o)) {
            RAS1_PRINTF(RAS1_ERROR, "GetAttributes Failed. Invalid or Released Obj Handle Alias detected. %d",
                        (int)object);
            return st;
        }
        if (k == ALIAS_PATH)
            return 1001;
        const DataServer *ds = data_server;
        if (!ds || !ds->attributes)
            return ST_NOT_AVAILABLE;
        std::vector<int32_t> list = count_form(attrs);
        uint32_t st = ds->attributes(k, &o, false, list.data(), 0, nullptr);
        // The values come back in the pairs, within the pairs that arrived.
        for (int32_t i = 0; i < list[0] && i <= attrs->last; ++i)
            attrs->pairs[i].value = list[2 + 2 * i];
        return st;
    });
}

int32_t take_sample(void *h, int32_t request, int32_t w1, int32_t w2, QZDS_Buffer *image, int32_t *status)
{
    RAS1_ENTRY();
    int32_t rc = managed("QZDS_TakeSample", status, [&]() -> uint32_t {
        JMB_Handle r{};
        if (ResolveAlias((uint32_t)request, ALIAS_REQUEST, PeerHost(h), &r) != 0) {
            RAS1_PRINTF(RAS1_ERROR, "TakeSample Failed. Invalid or Released Request Handle Alias detected. %d",
                        (int)request);
            return 2;
        }
        const DataServer *ds = data_server;
        return ds && ds->take_sample ? ds->take_sample(&r, w1, w2) : ST_NOT_AVAILABLE;
    });
    image->length = -1;
    return rc;
}

int32_t destroy_request(void *h, int32_t request, int32_t last, int32_t *rowsets, int32_t *status)
{
    RAS1_ENTRY();
    return managed("QZDS_DestroyRequest", status, [&]() -> uint32_t {
        std::string host = PeerHost(h);
        JMB_Handle r{};
        if (ResolveAlias((uint32_t)request, ALIAS_REQUEST, host, &r) != 0) {
            RAS1_PRINTF(RAS1_ERROR, "DestroyRequest Failed. Invalid or Released Request Handle Alias detected. %d",
                        (int)request);
            return 2;
        }
        // Only the rowset aliases that arrived, and only this caller's.
        for (int32_t i = 0; i <= last; ++i) {
            JMB_Handle rs{};
            if (ResolveAlias((uint32_t)rowsets[i], ALIAS_ROWSET, host, &rs) == 0)
                ReleaseAlias((uint32_t)rowsets[i]);
        }
        ReleaseAlias((uint32_t)request);
        const DataServer *ds = data_server;
        return ds && ds->request_op ? ds->request_op(&r, REQUEST_DESTROY) : ST_NOT_AVAILABLE;
    });
}

template <uint32_t Op> int32_t request_op(void *h, int32_t request, int32_t *status)
{
    RAS1_ENTRY();
    return managed(Op == REQUEST_ACCESS ? "QZDS_AccessRowsets" : "QZDS_ReleaseRowsets", status, [&]() -> uint32_t {
        JMB_Handle r{};
        if (ResolveAlias((uint32_t)request, ALIAS_REQUEST, PeerHost(h), &r) != 0) {
            RAS1_PRINTF(RAS1_ERROR, "%s Failed. Invalid or Released Request Handle Alias detected. %d",
                        Op == REQUEST_ACCESS ? "AccessRowsets" : "ReleaseRowsets", (int)request);
            return 2;
        }
        const DataServer *ds = data_server;
        return ds && ds->request_op ? ds->request_op(&r, Op) : ST_NOT_AVAILABLE;
    });
}

uint32_t rowset(void *h, int32_t alias, const char *what, JMB_Handle *out)
{
    RAS1_ENTRY();
    if (ResolveAlias((uint32_t)alias, ALIAS_ROWSET, PeerHost(h), out) != 0) {
        RAS1_PRINTF(RAS1_ERROR, "%s Failed. Invalid or Released Rowset Handle Alias detected. %d", what, (int)alias);
        return 2;
    }
    return 0;
}

uint32_t rowset_call(const JMB_Handle &rs, uint32_t op, int32_t arg, int32_t *out, QZDS_RetrievalBlock *rb)
{
    const DataServer *ds = data_server;
    return ds && ds->rowset_op ? ds->rowset_op(&rs, op, arg, out, rb) : ST_NOT_AVAILABLE;
}

int32_t begin_retrieval(void *h, int32_t alias, QZDS_RetrievalBlock *rb, int32_t *out, int32_t *status)
{
    return managed("QZDS_BeginRetrieval", status, [&]() -> uint32_t {
        JMB_Handle rs{};
        return rowset(h, alias, "BeginRetrieval", &rs) ? 2 : rowset_call(rs, ROWSET_BEGIN, 0, out, rb);
    });
}

int32_t get_column_count(void *h, int32_t alias, int32_t *count, int32_t *status)
{
    return managed("QZDS_GetColumnCount", status, [&]() -> uint32_t {
        JMB_Handle rs{};
        return rowset(h, alias, "GetColumnCount", &rs) ? 2 : rowset_call(rs, ROWSET_COUNT, 0, count, nullptr);
    });
}

int32_t reset_cursor(void *h, int32_t alias, int32_t *status)
{
    return managed("QZDS_ResetCursor", status, [&]() -> uint32_t {
        JMB_Handle rs{};
        return rowset(h, alias, "ResetCursor", &rs) ? 2 : rowset_call(rs, ROWSET_RESET, 0, nullptr, nullptr);
    });
}

int32_t skip_rows(void *h, int32_t alias, int32_t rows, int32_t *status)
{
    return managed("QZDS_SkipRows", status, [&]() -> uint32_t {
        JMB_Handle rs{};
        return rowset(h, alias, "SkipRows", &rs) ? 2 : rowset_call(rs, ROWSET_SKIP, rows, nullptr, nullptr);
    });
}

int32_t get_column_list(void *h, int32_t alias, int32_t *last, QZDS_ColumnListEntry *entries, int32_t *status)
{
    RAS1_ENTRY();
    return managed("QZDS_GetColumnList", status, [&]() -> uint32_t {
        JMB_Handle rs{};
        if (rowset(h, alias, "GetColumnList ", &rs))
            return 2;
        int32_t count = *last + 1;
        RAS1_PRINTF(RAS1_DETAIL, "V110GetColumnList count = %d, storeSize = %d", (int)count,
                    (int)(count * (int32_t)sizeof(QZDS_ColumnListEntry)));
        const DataServer *ds = data_server;
        if (!ds || !ds->column_list)
            return ST_NOT_AVAILABLE;
        return count > 0 ? ds->column_list(&rs, count, entries) : 0;
    });
}

int32_t send_buffer(void *h, int32_t alias, QZDS_Buffer *b, int32_t *status)
{
    return managed("QZDS_SendBuffer", status, [&]() -> uint32_t {
        JMB_Handle rs{};
        if (rowset(h, alias, "SendBuffer", &rs))
            return 2;
        const DataServer *ds = data_server;
        if (!ds || !ds->send_buffer)
            return ST_NOT_AVAILABLE;
        if (!b->data)
            return 1000;
        int32_t size = b->capacity + 1;
        uint32_t st = ds->send_buffer(&rs, b->data, &size);
        // Never more than the room offered.
        b->length = std::min(size, b->capacity + 1) - 1;
        return st;
    });
}

int32_t send_buffer_bl(void *h, int32_t alias, int32_t *last, uint8_t *buffer, int32_t *status)
{
    return managed("QZDS_SendBuffer", status, [&]() -> uint32_t {
        JMB_Handle rs{};
        int32_t room = *last + 1;
        *last = -1;
        if (rowset(h, alias, "SendBuffer", &rs))
            return 2;
        const DataServer *ds = data_server;
        if (!ds || !ds->send_buffer)
            return ST_NOT_AVAILABLE;
        int32_t size = room;
        uint32_t st = ds->send_buffer(&rs, buffer, &size);
        // The last index of the bytes written: the reply carries exactly them.
        *last = std::min(size, room) - 1;
        return st;
    });
}

int32_t query_notify_key(void *, QZDS_NotifyKey *key, int32_t *status)
{
    return managed("QZDS_QueryNotifyKey", status, [&]() -> uint32_t {
        uint32_t room = key->size < 0 ? 0 : (uint32_t)key->size + 1;
        size_t arrived = strnlen(key->text, room);
        size_t n = std::min(arrived + 1, sizeof NOTIFY_KEY);
        n = std::min<size_t>(n, room);
        key->length = (int32_t)std::min(arrived, sizeof NOTIFY_KEY - 1);
        memcpy(key->text, NOTIFY_KEY, n);
        return 0;
    });
}

int32_t execute_command(void *h, QZDS_Text *command, int32_t syntax, int32_t *reason, int32_t *status)
{
    RAS1_ENTRY();
    *reason = 0;
    return managed("QZDS_ExecuteCommand", status, [&]() -> uint32_t {
        std::string text = chars_of(command);
        RAS1_PRINTF(RAS1_DETAIL, "command chars:              %s", text.c_str());
        RAS1_PRINTF(RAS1_DETAIL, "syntax-only flag: %d", (int)syntax);
        const DataServer *ds = data_server;
        if (!ds || !ds->command)
            return ST_NOT_AVAILABLE;
        // The operator command limit: 80 characters, the terminator included.
        std::vector<char> buf(81, 0);
        memcpy(buf.data(), text.data(), std::min<size_t>(text.size(), 80));
        uint32_t length = std::min<uint32_t>((uint32_t)text.size() + 1, 80);
        std::string host = PeerHost(h);
        std::string address = "ip:" + host;
        jmbds::CmdCaller caller{jmbds::CALLER_REMOTE, address.c_str(), nullptr};
        uint32_t r = 0;
        uint32_t st = ds->command(buf.data(), 80, length, (uint32_t)syntax, &r, &caller);
        *reason = (int32_t)r;
        if (st == 6 && r == 1)
            RAS1_PRINTF(RAS1_ERROR, "Command from %s refused: %.*s", address.c_str(), (int)std::min<size_t>(text.size(), 80),
                        text.c_str());
        RAS1_PRINTF(RAS1_DETAIL, "command execution - status: %d reason %d", (int)st, (int)r);
        return st;
    });
}

int32_t timer_expired(void *, int32_t *, int32_t *status)
{
    RAS1_ENTRY();
    return managed("QZDS_TimerExpired", status, [&]() -> uint32_t {
        RAS1_PRINTF(RAS1_DETAIL, "QZ/DS notified of timer pop");
        return 0;
    });
}

int32_t redrive_view_sample(void *h, int32_t view, int32_t ns, int32_t *status)
{
    RAS1_ENTRY();
    return managed("QZDS_RedriveViewSample", status, [&]() -> uint32_t {
        RAS1_PRINTF(RAS1_DETAIL, "Redrive View Sample (HandleAlias) %d (NotifyStatus) %d", (int)view, (int)ns);
        JMB_Handle v{};
        if (ResolveAlias((uint32_t)view, ALIAS_VIEW, PeerHost(h), &v) != 0) {
            RAS1_PRINTF(RAS1_ERROR, "NCM102  RedriveViewSample ABORTED. Invalid Handle Alias Status = %d", 2);
            return 600;
        }
        const DataServer *ds = data_server;
        return ds && ds->redrive_view ? ds->redrive_view(&v, ns) : ST_NOT_AVAILABLE;
    });
}

int32_t notify_requestor(void *h, QZDS_NotifyRecord *record, int32_t word)
{
    RAS1_ENTRY();
    if (record->notifyMethod != 10)
        return 0;
    std::string host = PeerHost(h);
    const DataServer *ds = data_server;
    // Only a data server this one opened a path to may redrive its
    // distributed requests.
    if (!ds || !ds->redrive_dist || !ds->path_to_host || host.empty() || !ds->path_to_host(host)) {
        RAS1_PRINTF(RAS1_ERROR, "Distributed request redrive from %s refused", host.c_str());
        return 0;
    }
    int32_t rule;
    memcpy(&rule, record->notifyParm, 4);
    pfm1::region([&] { ds->redrive_dist(word, rule); }, [](uint32_t) {});
    return 0;
}

} // namespace

void SetDataServer(const DataServer *ds) { data_server = ds; }
const DataServer *GetDataServer() { return data_server; }

void SetPeerLookup(PeerLookup lookup) { peer_lookup = lookup; }

std::string PeerHost(void *handle)
{
    if (peer_lookup)
        return peer_lookup(handle);
    socket__addr_t addr;
    uint32_t len = sizeof addr, st = 0;
    rpc__inq_binding(handle, &addr, &len, &st);
    if (st)
        return std::string();
    char name[100];
    uint32_t nlen = sizeof name - 1, port = 0;
    socket__to_numeric_name(&addr, len, name, &nlen, &port, &st);
    if (st)
        return std::string();
    // The bare host: "ip:#10.0.0.5" gives "10.0.0.5".
    std::string host(name, strnlen(name, std::min<uint32_t>(nlen, sizeof name - 1)));
    size_t hash = host.find('#');
    return hash == std::string::npos ? host : host.substr(hash + 1);
}

const QZDS_V121_Managers *Managers121()
{
    static const QZDS_V121_Managers m = {
        create_path_121,     nullptr,          destroy_path,         create_request,
        execute_transaction, set_attributes,   get_attributes,       destroy_request,
        take_sample,         request_op<REQUEST_ACCESS>, request_op<REQUEST_RELEASE>, begin_retrieval,
        get_column_count,    get_column_list,  send_buffer,          reset_cursor,
        skip_rows,           query_notify_key, execute_command,      timer_expired,
        redrive_view_sample, notify_requestor,
    };
    return &m;
}

namespace {
// The data server's descriptor areas of the rowsets laid end to end, in
// their 68-byte wire form, within room bytes; the bytes written.
uint32_t descriptor_image(const DataServer *ds, const std::vector<JMB_Handle> &rowsets, uint8_t *image, uint32_t room)
{
    uint32_t at = 0;
    for (const JMB_Handle &rs : rowsets) {
        std::vector<ColumnInfo> cols;
        if (!ds->columns || ds->columns(&rs, &cols) != 0)
            continue;
        uint32_t need = JMB_SqldaWireSize((int16_t)cols.size());
        if (need > room - at)
            break;
        uint8_t *d = image + at;
        memcpy(d, "SQLDA   ", 8);
        int32_t bc = (int32_t)need;
        int16_t n = (int16_t)cols.size();
        memcpy(d + 8, &bc, 4);
        memcpy(d + 12, &n, 2);
        memcpy(d + 14, &n, 2);
        for (size_t i = 0; i < cols.size(); ++i) {
            uint8_t *e = d + SQLDA_WIRE_HEADER + i * SQLVAR_WIRE_SIZE;
            int16_t type = (int16_t)cols[i].type, len = (int16_t)cols[i].length, off = (int16_t)cols[i].offset;
            int16_t namel = (int16_t)cols[i].nameLength;
            memcpy(e + SQLVAR_WIRE_TYPE, &type, 2);
            memcpy(e + SQLVAR_WIRE_LEN, &len, 2);
            memcpy(e + SQLVAR_WIRE_MLEN, &len, 2);
            memcpy(e + SQLVAR_WIRE_ROWOFFSET, &off, 2);
            memcpy(e + SQLVAR_WIRE_NAMEL, &namel, 2);
            memcpy(e + SQLVAR_WIRE_NAME, cols[i].name, std::min<size_t>(cols[i].nameLength, 30));
        }
        at += need;
    }
    return at;
}

int32_t create_request_bl(void *h, int32_t pathAlias, QZDS_Text *, QZDS_Text *, QZDS_Text *, int32_t *requestAlias,
                          int32_t *rowsetLast, int32_t *rowsetAliases, int32_t maxAge, int32_t interval,
                          QZDS_NotifyRecord *record, QZDS_Text *sql, QZDS_BLAttributeList *attrs, int32_t *imageLast,
                          uint8_t *image, int32_t *reason, int32_t *status)
{
    RAS1_ENTRY();
    int32_t asked = *rowsetLast;
    uint32_t room = *imageLast < 0 ? 0 : (uint32_t)*imageLast + 1;
    *rowsetLast = -1;
    *imageLast = -1;
    *reason = 0;
    return managed("QZDS_V120_CreateRequest", status, [&]() -> uint32_t {
        std::string host = PeerHost(h);
        JMB_Handle path{};
        if (ResolveAlias((uint32_t)pathAlias, ALIAS_PATH, host, &path) != 0) {
            RAS1_PRINTF(RAS1_ERROR, "CreateRequest Failed. Invalid or Destroyed Path Handle detected. %d",
                        (int)pathAlias);
            return 2;
        }
        const DataServer *ds = data_server;
        if (!ds || !ds->create_request)
            return ST_NOT_AVAILABLE;
        if (asked < 0 || asked > 15)
            return 1;
        // The back-level notify record carries no request identity.
        QZDS_NotifyBlock *nb = QZDS_NewNotifyBlock(nullptr);
        struct Free {
            QZDS_NotifyBlock *p;
            ~Free() { free(p); }
        } guard{nb};
        if (record) {
            int32_t keylen = std::min<int32_t>(std::max(record->notifyKeyLength, 0), QZDS_NOTIFYKEY_MAX);
            guard.p = nb = static_cast<QZDS_NotifyBlock *>(realloc(nb, sizeof *nb + (size_t)keylen + 4));
            nb->notifyMethod = record->notifyMethod;
            memcpy(nb->notifyTarget, record->notifyTarget, 16);
            memcpy(nb->notifyParm, record->notifyParm, 16);
            nb->notifyKeyLength = keylen;
            memcpy(nb->notifyKey, record->notifyKey, (size_t)keylen);
            nb->notifyKey[keylen] = 0;
        }
        std::string text = chars_of(sql);
        std::vector<int32_t> list;
        if (attrs && attrs->count > 0) {
            list.push_back(attrs->count);
            for (int32_t i = 0; i < attrs->count; ++i) {
                list.push_back(attrs->pairs[i].key);
                list.push_back(attrs->pairs[i].value);
            }
        }
        RequestCreate a{(uint32_t)asked + 1, maxAge, interval, record ? nb : nullptr, text.c_str(),
                        (uint32_t)text.size() + 1, list.empty() ? nullptr : list.data()};
        JMB_Handle request{};
        std::vector<JMB_Handle> rowsets(a.rowsets);
        uint32_t r = 0;
        uint32_t st = ds->create_request(&path, a, &request, rowsets.data(), &r);
        *reason = (int32_t)r;
        if (st)
            return st;
        uint32_t alias = 0;
        if ((st = MakeAlias(ALIAS_REQUEST, request, host, (uint32_t)pathAlias, &alias)) != 0) {
            ds->request_op(&request, REQUEST_DESTROY);
            return st;
        }
        *requestAlias = (int32_t)alias;
        for (uint32_t i = 0; i < a.rowsets; ++i) {
            uint32_t ra = 0;
            if ((st = MakeAlias(ALIAS_ROWSET, rowsets[i], host, (uint32_t)pathAlias, &ra)) != 0) {
                RAS1_PRINTF(RAS1_ERROR, "Destroying Request. Rowset BuildHandleFromAlias failure: %d", (int)st);
                for (uint32_t j = 0; j < i; ++j)
                    ReleaseAlias((uint32_t)rowsetAliases[j]);
                ReleaseAlias(alias);
                *requestAlias = 0;
                ds->request_op(&request, REQUEST_DESTROY);
                return st;
            }
            rowsetAliases[i] = (int32_t)ra;
            RAS1_PRINTF(RAS1_DETAIL, "Rowset handle alias (%d) created: %d", (int)i, (int)ra);
        }
        *rowsetLast = (int32_t)a.rowsets - 1;
        if (room) {
            memset(image, 0, room);
            *imageLast = (int32_t)descriptor_image(ds, rowsets, image, room) - 1;
        }
        return 0;
    });
}

int32_t take_sample_bl(void *h, int32_t request, int32_t, const uint8_t *image, int32_t length, int32_t *status)
{
    RAS1_ENTRY();
    return managed("QZDS_V110_TakeSample", status, [&]() -> uint32_t {
        JMB_Handle r{};
        if (ResolveAlias((uint32_t)request, ALIAS_REQUEST, PeerHost(h), &r) != 0) {
            RAS1_PRINTF(RAS1_ERROR, "TakeSample Failed. Invalid or Released Request Handle Alias detected. %d",
                        (int)request);
            return 2;
        }
        if (length < 1 || image[0] != 'S') {
            RAS1_PRINTF(RAS1_DETAIL, "Incompatible Requester with back-level NIDL interface");
            return 107;
        }
        const DataServer *ds = data_server;
        return ds && ds->take_sample ? ds->take_sample(&r, 0, 0) : ST_NOT_AVAILABLE;
    });
}
} // namespace

const QZDS_BL_Managers *ManagersBackLevel()
{
    static const QZDS_BL_Managers m = {Managers121(), create_path_bl, create_request_bl, take_sample_bl,
                                       send_buffer_bl};
    return &m;
}

} // namespace ncsrv
