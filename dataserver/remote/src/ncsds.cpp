// The managers' view of the data server this module runs in: the server
// objects through their class record, the operator interface for logons,
// commands and the information blocks.
#include "ncsint.h"
#include "jmbctx.h"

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

// Until a path manager is bound, the server environment query is answered
// from the information blocks; opening a path is not available.
uint32_t create_path(const PathCreate &a, DataServerEnv *env, JMB_Handle *)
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
    find_server, create_path, nullptr, logon, logon_failed, logoff, set_path_handle,
    nullptr,     nullptr,     nullptr, nullptr, command,    nullptr, nullptr,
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
