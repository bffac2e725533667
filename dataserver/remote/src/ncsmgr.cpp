// The manager routines of the remote service: paths and logon, requests and
// rowsets by their aliases, operator commands, timers and notifications.
// Every alias is checked against the host of the caller that made it.
#include "ncsrv.h"
#include "jqtrpc.h"
#include "qzdsconv.h"

#include <cxxabi.h>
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
    int32_t st = (int32_t)ST_FAULT;
    try {
        st = (int32_t)work();
    } catch (abi::__forced_unwind &) {
        throw;
    } catch (...) {
        RAS1_PRINTF(RAS1_ERROR, "%s: abnormal termination", name);
    }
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

// Request creation and the operations that need the data server's path
// manager: the alias is checked, the operation itself answers 105 until a
// path manager is bound.
uint32_t path_of_caller(void *h, int32_t alias)
{
    JMB_Handle path{};
    return ResolveAlias((uint32_t)alias, ALIAS_PATH, PeerHost(h), &path) ? 2 : 0;
}

int32_t create_request(void *h, int32_t path, QZDS_Text *, QZDS_Text *, QZDS_Text *, int32_t *, int32_t *rowsetLast,
                       int32_t *, int32_t, int32_t, QZDS_NotifyBlock *, QZDS_SqlText *, QZDS_AttributeList *,
                       int32_t *firstLast, QZDS_ColumnDescriptor *, int32_t *secondLast, QZDS_ColumnDescriptor *,
                       int32_t *wordLast, int32_t *, int32_t *reason, int32_t *status)
{
    *rowsetLast = *firstLast = *secondLast = *wordLast = -1;
    *reason = 0;
    return managed("QZDS_CreateRequest", status, [&]() -> uint32_t {
        return path_of_caller(h, path) ? 2 : ST_NOT_AVAILABLE;
    });
}

int32_t execute_transaction(void *h, int32_t path, int32_t, int32_t, QZDS_NotifyBlock *, QZDS_Text *,
                            QZDS_AttributeList *, QZDS_DescriptorArea *, QZDS_Buffer *result, int32_t *, int32_t *status)
{
    result->length = -1;
    return managed("QZDS_V121_ExecuteTransaction", status, [&]() -> uint32_t {
        return path_of_caller(h, path) ? 2 : ST_NOT_AVAILABLE;
    });
}

uint32_t object_of_caller(void *h, int32_t object, int32_t kind)
{
    AliasKind k = kind == QZDS_KIND_PATH ? ALIAS_PATH : kind == QZDS_KIND_REQUEST ? ALIAS_REQUEST : ALIAS_ROWSET;
    JMB_Handle o{};
    return ResolveAlias((uint32_t)object, k, PeerHost(h), &o) ? 2 : 0;
}

int32_t set_attributes(void *h, int32_t object, int32_t kind, QZDS_AttributeList *, QZDS_Buffer *, int32_t *status)
{
    return managed("QZDS_V121_SetAttributes", status,
                   [&]() -> uint32_t { return object_of_caller(h, object, kind) ? 2 : ST_NOT_AVAILABLE; });
}

int32_t get_attributes(void *h, int32_t object, int32_t kind, QZDS_AttributeList *attrs, QZDS_Buffer *values,
                       int32_t *status)
{
    attrs->last = -1;
    values->length = -1;
    return managed("QZDS_V121_GetAttributes", status,
                   [&]() -> uint32_t { return object_of_caller(h, object, kind) ? 2 : ST_NOT_AVAILABLE; });
}

int32_t take_sample(void *h, int32_t request, int32_t, int32_t, QZDS_Buffer *, int32_t *status)
{
    return managed("QZDS_TakeSample", status,
                   [&]() -> uint32_t { return object_of_caller(h, request, QZDS_KIND_REQUEST) ? 2 : ST_NOT_AVAILABLE; });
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
    return managed("QZDS_RedriveViewSample", status, [&]() -> uint32_t {
        JMB_Handle v{};
        if (ResolveAlias((uint32_t)view, ALIAS_VIEW, PeerHost(h), &v) != 0)
            return 2;
        const DataServer *ds = data_server;
        return ds && ds->redrive_view ? ds->redrive_view(&v, ns) : ST_NOT_AVAILABLE;
    });
}

int32_t notify_requestor(void *h, QZDS_NotifyRecord *record, int32_t word)
{
    RAS1_ENTRY();
    if (record->notifyMethod != 10)
        return 0;
    // A redrive comes only from a host that holds a path here.
    std::string host = PeerHost(h);
    JMB_Handle none{};
    (void)none;
    const DataServer *ds = data_server;
    int32_t rule;
    memcpy(&rule, record->notifyParm, 4);
    if (!ds || !ds->redrive_dist || host.empty()) {
        RAS1_PRINTF(RAS1_ERROR, "Redrive from %s refused", host.c_str());
        return 0;
    }
    try {
        ds->redrive_dist(word, rule);
    } catch (abi::__forced_unwind &) {
        throw;
    } catch (...) {
    }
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
    return std::string(name, strnlen(name, std::min<uint32_t>(nlen, sizeof name - 1)));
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
int32_t create_request_bl(void *h, int32_t path, QZDS_Text *, QZDS_Text *, QZDS_Text *, int32_t *, int32_t *rowsetLast,
                          int32_t *, int32_t, int32_t, QZDS_NotifyRecord *, QZDS_Text *, QZDS_BLAttributeList *,
                          int32_t *imageLast, uint8_t *, int32_t *reason, int32_t *status)
{
    *rowsetLast = *imageLast = -1;
    *reason = 0;
    return managed("QZDS_V120_CreateRequest", status,
                   [&]() -> uint32_t { return path_of_caller(h, path) ? 2 : ST_NOT_AVAILABLE; });
}

int32_t take_sample_bl(void *h, int32_t request, int32_t, const uint8_t *image, int32_t length, int32_t *status)
{
    RAS1_ENTRY();
    return managed("QZDS_V110_TakeSample", status, [&]() -> uint32_t {
        if (length < 1 || image[0] != 'S') {
            RAS1_PRINTF(RAS1_DETAIL, "Incompatible Requester with back-level NIDL interface");
            return 107;
        }
        return object_of_caller(h, request, QZDS_KIND_REQUEST) ? 2 : ST_NOT_AVAILABLE;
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
