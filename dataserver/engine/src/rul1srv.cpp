// The services a rule tree uses inside the data server: the SQL1 client of
// jmbbase for its leaves' paths, plans and requests, and the request
// objects (VRQ1) and server views (VVW1) for the request that owns the
// tree. The main program adds the server's own routines (GetEnv, the local
// server identity, the hub check) with rul1::SetHost.
#include "rul1int.h"
#include "sit1.h"
#include "sql1.h"
#include <stdio.h>
#include "vrq1.h"
#include "vst1.h"
#include "vvw1.h"
#include <string.h>
#include <string>

namespace rul1 {
namespace {

uint32_t create_path(const char *spec, JMB_Handle *path) { return SQL1_CreatePath(spec, path); }

uint32_t create_plan(const JMB_Handle &path, const char *statement, uint32_t length, JMB_Handle *plan)
{
    std::string text(statement, length);
    return SQL1_CreateAccessPlan(path.check, path.object, text.c_str(), plan);
}

uint32_t create_request(const JMB_Handle &path, uint32_t kind, completion_t routine, void *argument,
                        const JMB_Handle &plan, const uint32_t *attributes, JMB_Handle *request, JMB_Handle *object)
{
    SQL1_NotifySpec spec;
    const SQL1_NotifySpec *notify = nullptr;
    if (kind == COMPLETE_LOCAL || kind == COMPLETE_REMOTE) {
        SQL1_NotifyExit(&spec, kind == COMPLETE_LOCAL ? SQL1_NOTIFY_RAW_EXIT : SQL1_NOTIFY_DIST, routine, argument);
        notify = &spec;
    }
    SQL1_Handle *outs[1] = {object};
    return SQL1_CreateRequest(path.check, path.object, request, 0, 0, notify, 0, 1, &plan, outs, attributes);
}

uint32_t path_attributes(const JMB_Handle &path, uint32_t *list)
{
    return SQL1_GetPathAttributes(path.check, path.object, list, nullptr, 0);
}

uint32_t input_sqlda(const JMB_Handle &request, sqlda **out)
{
    return SQL1_GetInputSQLDA(request.check, request.object, out);
}

uint32_t open(const JMB_Handle &request, sqlda *input) { return SQL1_Open(request.check, request.object, input); }
uint32_t close(const JMB_Handle &request) { return SQL1_Close(request.check, request.object); }
uint32_t destroy_request(const JMB_Handle &request) { return SQL1_DestroyRequest(request.check, request.object); }
uint32_t drop_plan(const JMB_Handle &plan) { return SQL1_DropPlan(plan.check, plan.object); }
uint32_t drop_path(const JMB_Handle &path) { return SQL1_DropPath(path.check, path.object); }

uint32_t read_result(const JMB_Handle &object, uint32_t *result)
{
    return SQL1_ReadResult(object.check, object.object, result);
}

uint32_t row_count(const JMB_Handle &object, uint32_t *rows)
{
    uint32_t list[3] = {1, 4, 0};
    uint32_t st = SQL1_GetAttributes(object.check, object.object, list);
    *rows = list[2];
    return st;
}

uint32_t object_state(const JMB_Handle &object, uint32_t *state)
{
    SQL1_AttributeBlock b{};
    uint32_t st = SQL1_GetAttributeBlock(object.check, object.object, &b);
    *state = b.state;
    return st;
}

uint32_t server_request(const JMB_Handle &request, JMB_Handle *out)
{
    return SQL1_GetServerRequest(request.check, request.object, out);
}

// --- the owning request and its view ---------------------------------------------------------

uint32_t get_attributes(const JMB_Handle &r, uint32_t *list) { return vrq1::GetAttributes(r.check, r.object, list); }
uint32_t set_attributes(const JMB_Handle &r, const uint32_t *list, int32_t mode)
{
    return vrq1::SetAttributes(r.check, r.object, list, mode);
}
uint32_t get_parm(const JMB_Handle &r, const char *name, const char **value)
{
    return vrq1::GetParmA(r.check, r.object, name, value);
}
uint32_t get_parm_ext(const JMB_Handle &r, const char *name, Parm *out)
{
    const vrq1::ParmA *p = nullptr;
    uint32_t st = vrq1::GetParmAExt(r.check, r.object, name, &p);
    if (st || !p)
        return st ? st : 60u;
    *out = Parm{p->name, p->name_len, p->name_type, p->value, p->value_len, p->value_type};
    return 0;
}
uint32_t put_parm(const JMB_Handle &r, const char *name, uint16_t nl, const char *value, uint16_t vl)
{
    return vrq1::PutParmA(r.check, r.object, name, nl, value, vl);
}
uint32_t put_parm_ext(const JMB_Handle &r, const Parm &p)
{
    return vrq1::PutParmAExt(r.check, r.object, p.name, p.name_type, p.name_length, p.name_length, p.value,
                             p.value_type, p.value_length, p.value_length, 0);
}
// The request samples all its views again; its flags are its own affair.
uint32_t take_sample(const JMB_Handle &r, uint32_t) { return vrq1::TakeSample(r.check, r.object); }
// A request of this data server holds no accessed-sample mark for a rule
// tree to release: a requester waiting on it is released by the sample's
// own end.
uint32_t release_access_sample(const JMB_Handle &) { return 0; }
uint32_t redrive_sample(const JMB_Handle &v, uint32_t code) { return vvw1::RedriveSample(v.check, v.object, code); }
// The table whose situation is being created on this thread: the view is
// being built then, so it is not asked (its lock may be held).
thread_local const JMB_Handle *creating_table = nullptr;
thread_local const char *creating_name = nullptr;

uint32_t view_table(const JMB_Handle &v, JMB_Handle *table, char name[11])
{
    if (creating_table) {
        *table = *creating_table;
        snprintf(name, 11, "%.10s", creating_name ? creating_name : "");
        return 0;
    }
    vvw1::ViewState s{};
    uint32_t st = vvw1::QueryView(v.check, v.object, &s);
    if (st)
        return st;
    *table = s.table;
    name[0] = 0;
    if (auto *t = static_cast<const vst1::Table *>(s.table.object)) {
        memcpy(name, t->name, 10);
        name[10] = 0;
    }
    return 0;
}

} // namespace

uint32_t CreateTableSituation(const JMB_Handle &table, const char *table_name, const JMB_Handle &leaf_context,
                              const JMB_Handle &request, const JMB_Handle &view, const char *event,
                              uint16_t event_length, const char *rule, uint16_t rule_length, const uintptr_t *lists,
                              JMB_Handle *slot)
{
    creating_table = &table;
    creating_name = table_name;
    // A table of this data server knows its view; the request is the view's.
    JMB_Handle owner = request;
    if (!owner.object && view.object && table.object) {
        // Asked through the table: the view is not yet live while it builds it.
        vvw1::RequestLink link;
        if (vvw1::RequestOfHandle(table.check, table.object, &link) == 0)
            owner = JMB_Handle{link.check, link.request};
    }
    uint32_t st = sit1::CreateSituation(leaf_context, owner, view, event, event_length, rule, rule_length, lists,
                                        slot);
    creating_table = nullptr;
    creating_name = nullptr;
    return st;
}

SqlClient DefaultSqlClient()
{
    return SqlClient{create_path, create_plan, create_request, path_attributes, input_sqlda, open, close,
                     destroy_request, drop_plan, drop_path, read_result, row_count, object_state, server_request};
}

Host DefaultHost()
{
    Host h{};
    h.get_attributes = get_attributes;
    h.set_attributes = set_attributes;
    h.get_parm = get_parm;
    h.get_parm_ext = get_parm_ext;
    h.put_parm = put_parm;
    h.put_parm_ext = put_parm_ext;
    h.take_sample = take_sample;
    h.release_access_sample = release_access_sample;
    h.redrive_sample = redrive_sample;
    h.view_table = view_table;
    return h;
}

} // namespace rul1
