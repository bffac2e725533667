// The runners' SQL1 operations bound to the SQL1 client of the data server
// base: the same calls serve a local path (VOVEDA, ARTDL in the data
// server) and a network path (dsclient --script/--test).
#include <cstring>

#include "script_int.h"
#include "sql1.h"

namespace jmbscr {

namespace {

static_assert(sizeof(Handle) == sizeof(SQL1_Handle));
static_assert(offsetof(Handle, token) == offsetof(SQL1_Handle, check));
static_assert(offsetof(Handle, object) == offsetof(SQL1_Handle, object));

SQL1_Handle *as_sql1(Handle *h)
{
    return reinterpret_cast<SQL1_Handle *>(h);
}

uint32_t create_access_plan(Handle path, const char *text, Handle *plan)
{
    return SQL1_CreateAccessPlan(path.token, path.object, text, as_sql1(plan));
}

uint32_t create_request(Handle path, Handle *request, int32_t interval, const NotifySpec *notify,
                        uint16_t plan_count, const Handle *plans, Handle *const *request_plans,
                        const AttrList *attributes)
{
    SQL1_NotifySpec spec;
    if (notify)
        SQL1_NotifyExit(&spec, notify->kind, notify->exit, notify->parm);
    uint32_t list[1 + 2 * 5];
    if (attributes) {
        list[0] = attributes->count;
        for (uint32_t i = 0; i < attributes->count && i < 5; i++) {
            list[1 + 2 * i] = attributes->attr[i].kind;
            list[2 + 2 * i] = (uint32_t)attributes->attr[i].value;
        }
    }
    return SQL1_CreateRequest(path.token, path.object, as_sql1(request), 0, (uint32_t)(interval < 0 ? 0 : interval),
                              notify ? &spec : nullptr, 0, plan_count, reinterpret_cast<const SQL1_Handle *>(plans),
                              reinterpret_cast<SQL1_Handle *const *>(request_plans), attributes ? list : nullptr);
}

uint32_t get_input_sqlda(Handle request, struct sqlda **da)
{
    return SQL1_GetInputSQLDA(request.token, request.object, da);
}

uint32_t open_request(Handle request, struct sqlda *input)
{
    return SQL1_OpenRequest(request.token, request.object, input);
}

uint32_t get_output_sqlda(Handle request_plan, struct sqlda **da)
{
    return SQL1_GetOutputSQLDA(request_plan.token, request_plan.object, da);
}

uint32_t fetch(Handle request_plan, struct sqlda *output)
{
    return SQL1_Fetch(request_plan.token, request_plan.object, output);
}

uint32_t close_request(Handle request)
{
    return SQL1_CloseRequest(request.token, request.object);
}

uint32_t drop(Handle object)
{
    return SQL1_Drop(object.token, object.object);
}

const Sql1Ops real_ops = {create_access_plan, create_request, get_input_sqlda, open_request,
                          get_output_sqlda,   fetch,          close_request,   drop};

} // namespace

const Sql1Ops *RealSql1Ops()
{
    return &real_ops;
}

} // namespace jmbscr
