// The managers' view of the data server this module runs in: the server
// objects through their class record, the operator interface for logons,
// commands and the information blocks.
#include "ncsint.h"
#include "jmbctx.h"
#include "sql1.h"

#include <string.h>

#include <algorithm>
#include <vector>
#include <time.h>

RAS1_UNIT("JMBNCSDS", "1.1");

namespace ncsrv {

namespace {

// The data server's server objects as their class record describes them.
struct ObjectHead {
    char eye[4];
    uint16_t check;
    uint16_t type;
    const void *class_record;
    void *owner;
    void *self;
};
struct ServerVector {
    uint32_t (*TerminateServer)(uint32_t *, const char **, void *, uint32_t *);
    uint32_t (*LocateServerCatalog)(const JMB_Handle *, JMB_Handle *, uint32_t *);
    uint32_t (*SetServerCatalog)(const JMB_Handle *, const JMB_Handle *);
    uint32_t (*QueryServerCatalog)(const JMB_Handle *, jmbds::TextDesc *, uint32_t *);
    uint32_t (*QueryServers)(const JMB_Handle *, JMB_Handle *, jmbds::TextDesc *, jmbds::TextDesc *,
                             jmbds::TextDesc *, uint32_t *);
    void *(*LocateInterface)(const char *, uint32_t);
    uint32_t (*SetAddressFamily)(const JMB_Handle *, const jmbds::TextDesc *, uint32_t *);
    uint32_t (*LocateServer)(const jmbds::TextDesc *, JMB_Handle *, uint32_t *);
};
struct ClassRecord {
    uint32_t version;
    const ServerVector *vector;
};

const ServerVector *servers()
{
    JMB_Context *ctx = _ctx1ab ? *_ctx1ab : nullptr;
    auto *head = static_cast<ObjectHead *>(ctx ? ctx->server_anchor : nullptr);
    if (!head || !head->class_record)
        return nullptr;
    return static_cast<const ClassRecord *>(head->class_record)->vector;
}

jmbds::OperInterface *oper()
{
    JMB_Context *ctx = _ctx1ab ? *_ctx1ab : nullptr;
    return ctx ? static_cast<jmbds::OperInterface *>(ctx->operator_interface) : nullptr;
}

uint32_t find_server(const char *name, uint32_t length)
{
    const ServerVector *v = servers();
    if (!v)
        return 6;
    char buf[33] = {};
    memcpy(buf, name, std::min<uint32_t>(length, 32));
    jmbds::TextDesc t{buf, 32, (uint16_t)std::min<uint32_t>(length, 32)};
    JMB_Handle h{};
    uint32_t reason = 0;
    return v->LocateServer(&t, &h, &reason);
}

template <class V> const V *vector_of(const JMB_Handle *h)
{
    auto *o = h ? static_cast<const SQL1_Object *>(h->object) : nullptr;
    return o && o->cls ? static_cast<const V *>(o->cls->vector) : nullptr;
}

const SQL1_PathVector *path_manager()
{
    JMB_Context *ctx = _ctx1ab ? *_ctx1ab : nullptr;
    void *anchor = ctx ? ctx->path_anchor : nullptr;
    return anchor ? *static_cast<const SQL1_PathVector *const *>(anchor) : nullptr;
}

// The server environment from the information blocks, for a data server
// without a path manager.
uint32_t query_environment(const PathCreate &a, DataServerEnv *env)
{
    if (!(a.flags & (0x10000000 | 0x08000000)))
        return 105;
    jmbds::OperInterface *o = oper();
    jmbds::CommonInfo *common = nullptr;
    jmbds::ServerInfo *server = nullptr;
    jmbds::RequesterInfo *requester = nullptr;
    if (o)
        o->v1->QueryInfo(&common, &server, &requester);
    env->serverVersion = server ? (int32_t)server->version : 400;
    env->systemType = 6;
    env->systemLevel = 1;
    env->reserved[0] = 0x110 | (o && o->v1->CheckEnv("VALIDATE", "YES") == 0 ? 0x11000000 : 0x1000000);
    env->reserved[1] = common ? (int32_t)common->start_time[0] : 0;
    env->reserved[2] = server ? (int32_t)server->build_number : 0;
    const char *id = a.server;
    if (server && server->node_id_length)
        id = server->node_id;
    snprintf(env->systemID, sizeof env->systemID, "%.31s", id ? id : "");
    return 0;
}

uint32_t create_path(const PathCreate &a, DataServerEnv *env, JMB_Handle *path)
{
    const SQL1_PathVector *v = path_manager();
    if (!v || v->count < 7 || !v->create_path)
        return query_environment(a, env);
    // The path manager decodes the credentials in place: copies of its own.
    std::string user = a.user ? a.user : "", password = a.password ? a.password : "";
    user.resize(user.size() + 1);
    password.resize(password.size() + 1);
    SQL1_RequesterEnv renv{};
    renv.version = (uint32_t)a.renv->w[0];
    renv.flags = (uint32_t)a.renv->w[1];
    renv.system_type = (uint32_t)a.renv->w[2];
    renv.system_level = (uint32_t)a.renv->w[3];
    renv.features = (uint32_t)a.renv->w[4];
    renv.reserved = (uint32_t)a.renv->w[5];
    renv.build = (uint32_t)a.renv->w[6];
    memcpy(renv.system_id, a.renv->systemID, 32);
    SQL1_ServerEnv senv{};
    SQL1_Handle out{};
    uint32_t st = v->create_path(0, nullptr, (uint32_t)a.option, (uint32_t)a.flags, user.data(), password.data(),
                                 a.third ? a.third : "", a.resource ? a.resource : "", a.network, a.notify, &renv,
                                 a.server, &senv, &out);
    std::fill(password.begin(), password.end(), 0);
    if (st)
        return st;
    env->serverVersion = (int32_t)senv.version;
    env->systemType = (int32_t)senv.system_type;
    env->systemLevel = (int32_t)senv.system_level;
    env->reserved[0] = (int32_t)senv.flags;
    env->reserved[1] = (int32_t)senv.start_time;
    env->reserved[2] = (int32_t)senv.build;
    memcpy(env->systemID, senv.system_id, sizeof env->systemID);
    *path = out;
    return 0;
}

uint32_t destroy_path(const JMB_Handle *path)
{
    const SQL1_PathVector *v = vector_of<SQL1_PathVector>(path);
    return v && v->destroy ? v->destroy(path->check, path->object) : 105;
}

void notify_spec(const QZDS_NotifyBlock *b, SQL1_NotifySpec *spec)
{
    spec->method = (uint32_t)b->notifyMethod;
    spec->id = b->requestInstance;
    memcpy(spec->eye, b->eyeCatcher, 4);
    memcpy(spec->target, b->notifyTarget, 16);
    memcpy(spec->parm, b->notifyParm, 16);
    memcpy(spec->filler, b->filler, 16);
    memcpy(spec->server, b->serverChars, 16);
    spec->key_length = (uint32_t)std::min<int32_t>(std::max<int32_t>(b->notifyKeyLength, 0), 35);
    memcpy(spec->key, b->notifyKey, spec->key_length);
    // The alias of the requester's request object travels in the unused word.
    spec->unused = (uint32_t)b->notifyAlias;
}

uint32_t execute_transaction(const JMB_Handle *path, const TransactionCall &t)
{
    const SQL1_PathVector *v = vector_of<SQL1_PathVector>(path);
    if (!v || v->count < 11 || !v->execute_transaction)
        return 105;
    SQL1_NotifySpec spec{};
    if (t.notify)
        notify_spec(t.notify, &spec);
    // The descriptor area in the data server's form: types, lengths and names.
    int16_t room = (int16_t)std::min<int32_t>((int32_t)t.da->sqln + 1, 0x7FFF);
    int16_t used = (int16_t)std::min<int32_t>((uint16_t)(t.da->sqld + 1u), room);
    std::vector<uint8_t> storage(JMB_SqldaSize(room ? room : 1), 0);
    auto *da = reinterpret_cast<sqlda *>(storage.data());
    JMB_SqldaInit(da, room ? room : 1);
    da->sqld = used;
    for (int16_t i = 0; i < used; ++i) {
        const QZDS_ColumnDescriptor &c = t.da->entries[i];
        da->sqlvar[i].sqltype = (int16_t)c.type;
        da->sqlvar[i].sqllen = (int16_t)c.length;
        da->sqlvar[i].sqlnamel = (int16_t)std::min<uint16_t>(c.nameLength, 30);
        memcpy(da->sqlvar[i].sqlname, c.name, 30);
    }
    uint32_t result_word = 0, detail = 0;
    SQL1_TransactionArgs args{};
    args.word1 = (uint32_t)t.word1;
    args.word2 = (uint32_t)t.word2;
    args.notify = t.notify ? &spec : nullptr;
    args.text = t.text;
    args.text_length = t.textLength;
    args.attributes = reinterpret_cast<uint32_t *>(t.attributes);
    args.da = da;
    args.buffer_size = t.size;
    args.buffer = t.buffer;
    args.result_word = &result_word;
    args.detail = &detail;
    uint32_t st = v->execute_transaction(path->check, path->object, &args);
    int16_t back = std::min<int16_t>(std::max<int16_t>(da->sqld, 0), room);
    t.da->sqld = (uint16_t)(back - 1);
    for (int16_t i = 0; i < back; ++i) {
        QZDS_ColumnDescriptor &c = t.da->entries[i];
        c.type = (uint16_t)da->sqlvar[i].sqltype;
        c.length = (uint16_t)da->sqlvar[i].sqllen;
        c.nameLength = (uint16_t)std::min<int16_t>(std::max<int16_t>(da->sqlvar[i].sqlnamel, 0), 30);
        memcpy(c.name, da->sqlvar[i].sqlname, 30);
    }
    if (t.out)
        *t.out = (int32_t)result_word;
    return st;
}

uint32_t create_request(const JMB_Handle *path, const RequestCreate &a, JMB_Handle *request, JMB_Handle *rowsets,
                        uint32_t *reason)
{
    const SQL1_PathVector *v = vector_of<SQL1_PathVector>(path);
    if (!v || v->count < 5 || !v->create_request)
        return 105;
    SQL1_NotifySpec spec{};
    if (a.notify)
        notify_spec(a.notify, &spec);
    SQL1_RequestArgs args{};
    args.request = request;
    args.count = a.rowsets;
    args.rowsets = rowsets;
    args.max_age = (uint32_t)a.maxAge;
    args.interval = (uint32_t)a.interval;
    args.notify = a.notify ? &spec : nullptr;
    args.texts = a.text;
    args.texts_length = a.textLength;
    args.attributes = reinterpret_cast<const uint32_t *>(a.attributes);
    args.reason = reason;
    return v->create_request(path->check, path->object, &args);
}

uint32_t request_op(const JMB_Handle *request, uint32_t op)
{
    const SQL1_RequestVector *v = vector_of<SQL1_RequestVector>(request);
    if (!v)
        return 2;
    switch (op) {
    case REQUEST_ACCESS: return v->access_rowsets ? v->access_rowsets(request->check, request->object) : 105;
    case REQUEST_RELEASE: return v->release_rowsets ? v->release_rowsets(request->check, request->object) : 105;
    case REQUEST_DESTROY: return v->destroy ? v->destroy(request->check, request->object) : 105;
    }
    return 105;
}

uint32_t rowset_op(const JMB_Handle *rowset, uint32_t op, int32_t, int32_t *out, QZDS_RetrievalBlock *rb)
{
    const SQL1_RowsetVector *v = vector_of<SQL1_RowsetVector>(rowset);
    if (!v)
        return 2;
    switch (op) {
    case ROWSET_BEGIN: {
        if (!v->begin_retrieval)
            return 105;
        uint32_t block[5] = {}, word2 = 0;
        uint32_t st = v->begin_retrieval(rowset->check, rowset->object, block, &word2);
        for (int i = 0; i < 5; ++i)
            rb->w[i] = (int32_t)block[i];
        *out = (int32_t)word2;
        return st;
    }
    case ROWSET_COUNT: {
        if (!v->column_count)
            return 105;
        uint32_t n = 0;
        uint32_t st = v->column_count(rowset->check, rowset->object, &n);
        *out = (int32_t)n;
        return st;
    }
    default: return 105;    // reset and skip are not served by the rowset
    }
}

uint32_t send_buffer(const JMB_Handle *rowset, uint8_t *buffer, int32_t *size)
{
    const SQL1_RowsetVector *v = vector_of<SQL1_RowsetVector>(rowset);
    if (!v || v->count < 16 || !v->send_buffer)
        return 105;
    uint32_t length = 0;
    uint32_t st = v->send_buffer(rowset->check, rowset->object, buffer, (uint32_t)*size, &length);
    *size = (int32_t)std::min<uint32_t>(length, (uint32_t)*size);
    return st;
}

uint32_t columns(const JMB_Handle *rowset, std::vector<ColumnInfo> *out)
{
    const SQL1_RowsetVector *v = vector_of<SQL1_RowsetVector>(rowset);
    if (!v || v->count < 19 || !v->output_sqlda)
        return 105;
    sqlda *da = nullptr;
    uint32_t st = v->output_sqlda(rowset->check, rowset->object, &da);
    if (st || !da)
        return st ? st : 105;
    uint16_t offset = 0;
    for (int16_t i = 0; i < da->sqld; ++i) {
        const sqlvar &s = da->sqlvar[i];
        ColumnInfo c{};
        c.type = (uint16_t)s.sqltype;
        c.length = (uint16_t)(s.sqlmlen ? s.sqlmlen : s.sqllen);
        c.offset = offset;
        offset = (uint16_t)(offset + c.length);
        c.nameLength = (uint16_t)std::min<int16_t>(std::max<int16_t>(s.sqlnamel, 0), 30);
        memcpy(c.name, s.sqlname, c.nameLength);
        int16_t t = (int16_t)(s.sqltype & ~1);
        if (t == SQL_TYP_VARCHAR || t == SQL_TYP_LONGVAR || t == SQL_TYP_VARUTF8)
            c.flags = 0x10000000;
        out->push_back(c);
    }
    return 0;
}

uint32_t attributes(AliasKind kind, const JMB_Handle *o, bool set, int32_t *list, uint32_t size, uint8_t *values)
{
    auto *l = reinterpret_cast<uint32_t *>(list);
    uint32_t room = size;
    switch (kind) {
    case ALIAS_PATH: {
        const SQL1_PathVector *v = vector_of<SQL1_PathVector>(o);
        if (!set)
            return 1001;
        return v && v->count >= 10 && v->set_attributes ? v->set_attributes(o->check, o->object, l, size, values)
                                                         : 105;
    }
    case ALIAS_REQUEST: {
        const SQL1_RequestVector *v = vector_of<SQL1_RequestVector>(o);
        if (!v || v->count < 12)
            return 105;
        if (set)
            return v->set_attributes ? v->set_attributes(o->check, o->object, l, size, values) : 105;
        return v->get_attributes ? v->get_attributes(o->check, o->object, l, &room, values) : 105;
    }
    case ALIAS_ROWSET: {
        const SQL1_RowsetVector *v = vector_of<SQL1_RowsetVector>(o);
        if (!v || v->count < 18)
            return 105;
        if (set)
            return v->set_attributes ? v->set_attributes(o->check, o->object, l, size, values) : 105;
        return v->get_attributes ? v->get_attributes(o->check, o->object, l, &room, values) : 105;
    }
    default: return 1001;
    }
}

uint32_t take_sample(const JMB_Handle *request, int32_t w1, int32_t w2)
{
    const SQL1_RequestVector *v = vector_of<SQL1_RequestVector>(request);
    if (!v || v->count < 5 || !v->take_sample)
        return 105;
    // The input descriptor image is not carried into the data server.
    return v->take_sample(request->check, request->object, (uint32_t)w1, (uint32_t)w2, nullptr, 0);
}

// The rule-tree service's redrive of a distributed request (the context
// block's rule-tree vector: a count word, a word, then the slots; slot 12
// is the redrive).
uint32_t redrive_dist(int32_t word, int32_t rule)
{
    JMB_Context *ctx = _ctx1ab ? *_ctx1ab : nullptr;
    auto *v = static_cast<void *const *>(ctx ? ctx->rule_tree_vector : nullptr);
    if (!v || reinterpret_cast<uintptr_t>(v[0]) < 12 || !v[12])
        return 105;
    reinterpret_cast<void (*)(uint32_t, uint32_t)>(v[12])((uint32_t)word, (uint32_t)rule);
    return 0;
}

bool path_to_host(const std::string &host)
{
    SQL1_Global *g = SQL1_GlobalArea();
    if (!g || host.empty())
        return false;
    std::string mark = "#" + host + "[";
    bool found = false;
    pthread_mutex_lock(&g->paths_lock);
    for (SQL1_Link *l = g->paths.next; l && l != &g->paths && !found; l = l->next) {
        const auto *e = reinterpret_cast<const SQL1_PathEntry *>(l);
        std::string name(e->name, strnlen(e->name, sizeof e->name));
        found = name.find("NCS:") != std::string::npos && name.find(mark) != std::string::npos;
    }
    pthread_mutex_unlock(&g->paths_lock);
    return found;
}

uint32_t column_list(const JMB_Handle *rowset, int32_t count, QZDS_ColumnListEntry *entries)
{
    std::vector<ColumnInfo> cols;
    if (uint32_t st = columns(rowset, &cols))
        return st;
    for (int32_t i = 0; i < count && (size_t)i < cols.size(); ++i) {
        entries[i].columnId = (uint16_t)(i + 1);
        entries[i].length = (int32_t)cols[i].length;
        entries[i].flags = (cols[i].flags & 0x10000000) ? 1 : 0;
        entries[i].dataType = cols[i].type;
        entries[i].columnWord = cols[i].offset;
    }
    return 0;
}

uint32_t logon(void *path, const char *user, const char *server)
{
    jmbds::OperInterface *o = oper();
    return o ? o->v2->Logon(path, user, server) : 0;
}
uint32_t logon_failed(void *path)
{
    jmbds::OperInterface *o = oper();
    return o ? (uint32_t)o->v2->LogonFailed(path) : 0;
}
uint32_t logoff(void *path)
{
    jmbds::OperInterface *o = oper();
    return o ? (uint32_t)o->v2->Logoff(path) : 0;
}
uint32_t set_path_handle(void *path, const JMB_Handle *h)
{
    jmbds::OperInterface *o = oper();
    return o ? o->v2->SetPathHandle(path, h->check, path) : 0;
}

uint32_t command(const char *text, uint32_t size, uint32_t length, uint32_t validate, uint32_t *reason,
                 const jmbds::CmdCaller *caller)
{
    jmbds::OperInterface *o = oper();
    if (!o)
        return 8;
    std::string copy(text, std::min(size, length));
    copy.resize(size);
    jmbds::CText t{copy.data(), size, length};
    return o->v1->ProcessCmdWithRsp(o->v1->QueryPhase(), &t, validate, reason, nullptr, caller);
}

const DataServer bound = {
    find_server, create_path, destroy_path, logon,   logon_failed,   logoff,  set_path_handle,
    rowset_op,   column_list, send_buffer,  request_op, command,     redrive_dist, nullptr,
    create_request, columns, attributes, take_sample, execute_transaction, path_to_host,
};

} // namespace

void BindDataServer()
{
    if (!GetDataServer())
        SetDataServer(&bound);
}

uint32_t QueryFirstServer(JMB_Handle *server, char *name, char *node, char *family)
{
    const ServerVector *v = servers();
    if (!v)
        return 6;
    jmbds::TextDesc n{name, 32, 0}, d{node, 64, 0}, f{family, 8, 0};
    uint32_t reason = 0;
    uint32_t st = v->QueryServers(nullptr, server, &n, &d, &f, &reason);
    if (st == 0) {
        name[std::min<uint16_t>(n.length, 32)] = 0;
        node[std::min<uint16_t>(d.length, 64)] = 0;
    }
    return st;
}

uint32_t SetFamilyName(const JMB_Handle &server, const char *family)
{
    const ServerVector *v = servers();
    if (!v)
        return 6;
    char buf[9] = {};
    snprintf(buf, sizeof buf, "%.8s", family);
    jmbds::TextDesc t{buf, 8, (uint16_t)strlen(buf)};
    uint32_t reason = 0;
    return v->SetAddressFamily(&server, &t, &reason);
}

} // namespace ncsrv
