// The SQL1 test double (see fake_sql1.h).
#include "fake_sql1.h"

#include <cstring>
#include <memory>
#include <mutex>

namespace fake {

namespace {

Server the_server;
std::mutex capture_lock;

struct Plan {
    std::string text;
    bool select = false;
    Table table;
};

struct Request {
    std::vector<Plan *> plans;
    std::vector<void *> rp_objs;
    jmbscr::NotifySpec notify{};
    bool asynch = false;
    std::vector<char> in_storage;
    std::unique_ptr<sqlda, void (*)(void *)> in{nullptr, free};
};

struct ReqPlan {
    Request *req;
    Plan *plan;
    size_t next = 0;
    std::unique_ptr<sqlda, void (*)(void *)> out{nullptr, free};
    std::vector<std::string> data;
    std::vector<int16_t> ind;
};

enum Kind { K_PLAN, K_REQ, K_REQPLAN };
struct Obj {
    Kind kind;
    void *p;
};

sqlda *make_da(const std::vector<Column> &cols)
{
    size_t n = cols.size();
    auto *da = static_cast<sqlda *>(calloc(1, JMB_SqldaSize((int16_t)(n ? n : 1))));
    JMB_SqldaInit(da, (int16_t)(n ? n : 1));
    da->sqld = (int16_t)n;
    for (size_t i = 0; i < n; i++) {
        sqlvar &v = da->sqlvar[i];
        v.sqltype = cols[i].type;
        v.sqlmlen = cols[i].mlen;
        v.sqlnamel = (int16_t)std::min<size_t>(30, cols[i].name.size());
        memcpy(v.sqlname, cols[i].name.data(), (size_t)v.sqlnamel);
    }
    return da;
}

uint32_t create_access_plan(jmbscr::Handle, const char *sql, jmbscr::Handle *plan)
{
    Server &s = the_server;
    std::string statement = sql;   // the runner ends every statement with ";"
    if (statement.empty() || statement.back() != ';')
        return 5;
    statement.pop_back();
    const char *text = statement.c_str();
    s.log.push_back(std::string("plan ") + text);
    auto f = s.plan_fail.find(text);
    if (f != s.plan_fail.end())
        return f->second;
    auto *p = new Plan;
    p->text = text;
    p->select = strncmp(text, "SELECT", 6) == 0;
    auto t = s.tables.find(text);
    if (t != s.tables.end())
        p->table = t->second;
    *plan = jmbscr::Handle{1, new Obj{K_PLAN, p}};
    s.live++;
    return 0;
}

uint32_t create_request(jmbscr::Handle, jmbscr::Handle *request, int32_t interval, const jmbscr::NotifySpec *notify,
                        uint16_t plan_count, const jmbscr::Handle *plans, jmbscr::Handle *const *request_plans,
                        const jmbscr::AttrList *attributes)
{
    Server &s = the_server;
    s.log.push_back("request " + std::to_string(plan_count));
    s.attrs.push_back(attributes ? *attributes : jmbscr::AttrList{});
    s.intervals.push_back(interval);
    if (s.request_fail)
        return s.request_fail;
    auto *r = new Request;
    if (notify) {
        r->notify = *notify;
        r->asynch = true;
    }
    for (uint16_t i = 0; i < plan_count; i++) {
        Plan *p = static_cast<Plan *>(static_cast<Obj *>(plans[i].object)->p);
        r->plans.push_back(p);
        auto *rp = new ReqPlan{r, p};
        auto *o = new Obj{K_REQPLAN, rp};
        r->rp_objs.push_back(o);
        *request_plans[i] = jmbscr::Handle{1, o};
    }
    r->in.reset(make_da(s.inputs));
    *request = jmbscr::Handle{1, new Obj{K_REQ, r}};
    s.live++;
    return 0;
}

uint32_t get_input_sqlda(jmbscr::Handle request, sqlda **da)
{
    *da = static_cast<Request *>(static_cast<Obj *>(request.object)->p)->in.get();
    return 0;
}

uint32_t open_request(jmbscr::Handle request, sqlda *in)
{
    Server &s = the_server;
    auto *r = static_cast<Request *>(static_cast<Obj *>(request.object)->p);
    s.log.push_back("open");
    std::vector<std::string> values;
    for (int i = 0; in && i < in->sqld; i++) {
        const sqlvar &v = in->sqlvar[i];
        if (v.sqlind && *v.sqlind < 0)
            values.push_back("<null>");
        else
            values.push_back(v.sqldata ? std::string(static_cast<const char *>(v.sqldata), (size_t)v.sqllen) : "");
    }
    s.opened_inputs.push_back(values);
    uint32_t st = s.opens < s.open_status.size() ? s.open_status[s.opens] : 0;
    s.opens++;
    if (st && st != 517)
        return st;
    for (Plan *p : r->plans)
        if (!p->select)
            s.log.push_back("exec " + p->text);
    if (r->asynch) {
        if (s.notify == POST_ON_OPEN)
            r->notify.exit(0, r->notify.parm);
        else if (s.notify == POST_CANCEL_ONLY)
            r->notify.exit(1008, r->notify.parm);
    }
    return st;
}

uint32_t get_output_sqlda(jmbscr::Handle rp_handle, sqlda **da)
{
    auto *rp = static_cast<ReqPlan *>(static_cast<Obj *>(rp_handle.object)->p);
    rp->out.reset(make_da(rp->plan->table.cols));
    rp->next = 0;
    rp->data.assign(rp->plan->table.cols.size(), std::string());
    rp->ind.assign(rp->plan->table.cols.size(), 0);
    *da = rp->out.get();
    return 0;
}

uint32_t fetch(jmbscr::Handle rp_handle, sqlda *out)
{
    auto *rp = static_cast<ReqPlan *>(static_cast<Obj *>(rp_handle.object)->p);
    the_server.log.push_back("fetch");
    if (rp->next >= rp->plan->table.rows.size()) {
        rp->next = 0;
        return 514;
    }
    const auto &row = rp->plan->table.rows[rp->next++];
    for (int i = 0; i < out->sqld && i < (int)row.size(); i++) {
        sqlvar &v = out->sqlvar[i];
        bool null = row[i] == "\x01NULL";
        rp->data[i] = null ? std::string() : row[i];
        rp->ind[i] = null ? -1 : 0;
        v.sqldata = rp->data[i].data();
        v.sqllen = (int16_t)rp->data[i].size();
        v.sqlind = (v.sqltype & 1) ? &rp->ind[i] : nullptr;
    }
    return 0;
}

uint32_t close_request(jmbscr::Handle)
{
    the_server.log.push_back("close");
    return 0;
}

uint32_t drop(jmbscr::Handle h)
{
    the_server.log.push_back("drop");
    auto *o = static_cast<Obj *>(h.object);
    if (!o)
        return 2;
    if (o->kind == K_PLAN) {
        delete static_cast<Plan *>(o->p);
    } else if (o->kind == K_REQ) {
        auto *r = static_cast<Request *>(o->p);
        for (void *x : r->rp_objs) {
            auto *ro = static_cast<Obj *>(x);
            delete static_cast<ReqPlan *>(ro->p);
            delete ro;
        }
        delete r;
    }
    delete o;
    the_server.live--;
    return 0;
}

const jmbscr::Sql1Ops the_ops = {create_access_plan, create_request, get_input_sqlda, open_request,
                                 get_output_sqlda,   fetch,          close_request,   drop};

void capture_write(void *self, const char *line, size_t n)
{
    std::lock_guard<std::mutex> g(capture_lock);
    static_cast<Capture *>(self)->text.append(line, n);
}

} // namespace

Server &server()
{
    return the_server;
}

void reset()
{
    the_server = Server{};
}

const jmbscr::Sql1Ops *ops()
{
    return &the_ops;
}

jmbscr::Output Capture::output()
{
    return jmbscr::Output{capture_write, this};
}

std::string bytes_le32(int32_t v)
{
    std::string s(4, '\0');
    for (int i = 0; i < 4; i++)
        s[i] = (char)((uint32_t)v >> (8 * i));
    return s;
}

std::string bytes_le16(int16_t v)
{
    std::string s(2, '\0');
    s[0] = (char)v;
    s[1] = (char)((uint16_t)v >> 8);
    return s;
}

} // namespace fake
