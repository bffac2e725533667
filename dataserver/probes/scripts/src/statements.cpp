// Running statements: an SQL statement is collected from the token stream;
// a statement group of up to 16 statements becomes one access plan per
// statement and one request for the group, opened once per sample with the
// group's parameter sets, waited for through the notify exit when the group
// is asynchronous, and its rowsets fetched and printed. Requests made under
// $SETUP are kept until $TEARDOWN or the end of the run.
//
// Every wait has a deadline: a group without $SUPPRESS or a wait limit waits
// at most the default wait limit (JMB_SCRIPT_WAITLIMIT), because a request
// cancelled with 1008/1009 posts nothing and would otherwise hold the
// runner for ever.
#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "bss1.h"
#include "script_int.h"
#include "tmr1.h"

namespace jmbscr {

namespace {

int16_t null_value = -1;
int16_t present_value = 0;

const uint32_t path_failures[] = {150, 151, 152, 155, 157, 158, 159, 162, 163, 164, 165,
                                  166, 167, 175, 176, 177, 181, 182, 183, 184, 185};

bool is_int_type(int t)
{
    return t == 2 || t == 496 || t == 497 || t == 500 || t == 501;
}

// A string constant goes into the statement with its quotes doubled again,
// so the data server reads the constant the script wrote.
std::string sql_text_of(const TokenStream *ts)
{
    std::string t(ts->token, ts->token_length);
    if (ts->token_kind != TK_STRING)
        return t;
    size_t q = t[0] == 'N' ? 1 : 0;
    char quote = t[q];
    if (t.size() < q + 2 || t.back() != quote)
        return t;
    std::string r = t.substr(0, q + 1);
    for (size_t i = q + 1; i + 1 < t.size(); i++) {
        r += t[i];
        if (t[i] == quote)
            r += quote;
    }
    r += quote;
    return r;
}

std::string calendar(std::chrono::system_clock::time_point tp)
{
    time_t t = std::chrono::system_clock::to_time_t(tp);
    char buf[64];
    struct tm tmv;
    localtime_r(&t, &tmv);
    strftime(buf, sizeof buf, "%a %b %e %H:%M:%S %Y\n", &tmv);
    return buf;
}

// A line of the exit routine: it runs on the SQL client's thread and
// writes whole lines, never the runner's line being built.
void exit_line(RunContext *ctx, const char *fmt, ...) __attribute__((format(printf, 2, 3)));
void exit_line(RunContext *ctx, const char *fmt, ...)
{
    char buf[512];
    va_list ap;
    va_start(ap, fmt);
    int n = vsnprintf(buf, sizeof buf - 4, fmt, ap);
    va_end(ap);
    if (n < 0)
        return;
    n = std::min<int>(n, (int)sizeof buf - 4);
    memcpy(buf + n, " \n", 2);
    Output out = ctx ? ctx->out : Output{};
    write_line(out, buf, (size_t)n + 2);
    write_line(out, " \n", 2);
}

void drop_unused_plans(RunContext *ctx, uint16_t upto)
{
    for (uint16_t i = 0; i <= upto && i < MAX_PLANS; i++) {
        Handle &h = ctx->plans->access_plan[i];
        if (h.object && ctx->plans->plan_status[i] == 0)
            ctx->ops->drop(h);
        h = Handle{};
    }
}

} // namespace

int IsPathFailure(uint32_t status)
{
    for (uint32_t s : path_failures)
        if (s == status)
            return 1;
    return 0;
}

int32_t default_wait_limit()
{
    const char *v = BSS1_GetEnv("JMB_SCRIPT_WAITLIMIT", nullptr);
    if (!v || !*v)
        return 300;
    char *end = nullptr;
    long x = strtol(v, &end, 10);
    if (!end || *end || x < 0 || x > INT32_MAX)
        return 300;
    return (int32_t)x;
}

uint32_t ParseSqlStatement(TokenStream *ts, RunContext *ctx)
{
    const char *k = ts->token;
    ctx->statement_kind = !strcmp(k, "SELECT") ? SK_SELECT
                          : !strcmp(k, "INSERT") ? SK_INSERT
                          : !strcmp(k, "UPDATE") ? SK_UPDATE
                          : !strcmp(k, "DELETE") ? SK_DELETE : SK_NONE;
    std::string text = sql_text_of(ts);
    bool too_long = false;
    auto overflow = [&]() {
        too_long = true;
        ctx->errors++;
        if (!ctx->test())
            say(ctx, "\nMaximum SQL length exceeded.\n");
        else
            msg(ctx, "Maximum SQL statement length of %d exceeded", (int)MAX_STATEMENT);
    };
    if (text.size() > MAX_STATEMENT)
        overflow();
    for (;;) {
        if (GetToken(ts, ctx) != 0) {
            msg(ctx, "';' is missing at the end of the SQL statement");
            ctx->errors++;
            return SCR_Syntax;
        }
        if (token_is(ts, ";")) {
            if (too_long)
                overflow();
            break;
        }
        std::string t = sql_text_of(ts);
        if (!too_long && text.size() + 1 + t.size() <= MAX_STATEMENT)
            text += " " + t;
        else
            overflow();
    }
    if (too_long)
        return SCR_WrongValue;
    memset(ctx->statement, ' ', sizeof ctx->statement);
    memcpy(ctx->statement, text.data(), text.size());
    ctx->statement[text.size()] = 0;
    ctx->statement_length = (uint32_t)text.size();
    return SCR_OK;
}

uint32_t ConvertParameterValue(const char *text, unsigned char out[8], int type, int max_length)
{
    memset(out, 0, 8);
    bool hex = text[0] && (text[1] == 'x' || text[1] == 'X');
    auto store_int = [&](long long v) -> uint32_t {
        switch (type) {
        case 2:
            if (v < 0 || v > 65535)
                return SCR_WrongValue;
            put16(out, (uint16_t)v);
            return SCR_OK;
        case 3:
            if (v < -128 || v > 255)
                return SCR_WrongValue;
            out[0] = (unsigned char)v;
            return SCR_OK;
        case 4: case 6:
            if (v < INT32_MIN || v > (long long)UINT32_MAX)
                return SCR_WrongValue;
            break;
        case 496: case 497:
            if (v < INT32_MIN || v > INT32_MAX)
                return SCR_WrongValue;
            break;
        case 500: case 501:
            if (v < -32768 || v > 32767)
                return SCR_WrongValue;
            put16(out, (uint16_t)(int16_t)v);
            return SCR_OK;
        case 1004: {
            if (v != 0 && v != 1)
                return SCR_WrongValue;
            unsigned char four[4] = {0, 0, 0, (unsigned char)v};
            int n = std::clamp(max_length, 0, 4);
            memcpy(out, four + 4 - n, (size_t)n);
            return SCR_OK;
        }
        default:
            return SCR_WrongValue;
        }
        uint32_t u = (uint32_t)(int64_t)v;
        for (int i = 0; i < 4; i++)
            out[i] = (unsigned char)(u >> (8 * i));
        return SCR_OK;
    };
    if (!hex) {
        errno = 0;
        char *end = nullptr;
        long long v = strtoll(text, &end, 10);
        if (errno || !end || *end)
            return SCR_WrongValue;
        if (v > INT32_MAX) {
            // beyond the signed range: an unsigned 32-bit number of 10 digits
            if (!(strlen(text) == 10 && strcmp(text, "4294967296") < 0))
                return SCR_WrongValue;
        } else if (v < INT32_MIN) {
            return SCR_WrongValue;
        }
        return store_int(v);
    }
    const char *d = text + 2;
    size_t digits = strspn(d, "0123456789abcdefABCDEF");
    size_t nbytes = (digits + 1) / 2;
    bool too_large = nbytes > 8 || (int)nbytes > max_length;
    unsigned char bytes[8];
    memset(bytes, is_char_type(type) ? ' ' : 0, sizeof bytes);
    auto hexval = [](char c) { return c <= '9' ? c - '0' : (c | 0x20) - 'a' + 10; };
    size_t take = std::min<size_t>(nbytes, 8);
    for (size_t i = 0; i < take; i++) {
        int hi = hexval(d[2 * i]);
        int lo = 2 * i + 1 < digits ? hexval(d[2 * i + 1]) : 0;
        bytes[i] = (unsigned char)(hi << 4 | lo);
    }
    if (is_int_type(type) && !too_large) {
        long long v = 0;
        if (digits == 1)
            v = hexval(d[0]);
        else
            for (size_t i = 0; i < take; i++)
                v = v << 8 | bytes[i];
        return store_int(v);
    }
    int n = std::clamp(max_length, 0, 8);
    if (type == 1004) {
        int from = (int)take - n;
        if (from < 0)
            from = 0;
        long long v = 0;
        for (int i = from; i < (int)take; i++)
            v = v << 8 | bytes[i];
        if (v != 0 && v != 1)
            return SCR_WrongValue;
        memcpy(out, bytes + from, (size_t)std::min<int>(n, (int)take - from));
    } else {
        memcpy(out, bytes, (size_t)n);
    }
    return too_large ? SCR_Truncated : SCR_OK;
}

uint32_t ApplyParameterSet(sqlda *in, RunContext *ctx)
{
    if (ctx->parm_sets.empty())
        return SCR_Syntax;
    if (!ctx->has_current_set) {
        ctx->current_set = ctx->parm_sets.begin();
        ctx->has_current_set = true;
    } else if (++ctx->current_set == ctx->parm_sets.end()) {
        msg(ctx, "Parameter set(s) are being reused ... ");
        ctx->current_set = ctx->parm_sets.begin();
    }
    ParmSet &set = *ctx->current_set;
    uint32_t status = 0;
    size_t next = 0;
    bool test = ctx->test();
    for (int c = 0; in && c < in->sqld; c++) {
        sqlvar &v = in->sqlvar[c];
        int type = v.sqltype;
        if (next >= set.values.size()) {
            bool nullable = test ? (type == 449 || type == 453 || type == 497 || type == 501)
                                 : (type == 449 || type == 453 || type == 497 || type == 501 || type == 1011 ||
                                    type == 1015 || type == 1019 || type == 1023);
            if (nullable) {
                v.sqlind = &null_value;
            } else {
                msg(ctx, "Suppled $PARMS values fewer than parm markers");
                status = SCR_Syntax;
            }
            continue;
        }
        ParmValue &pv = set.values[next++];
        bool unknown = test && type >= 1008 && type <= 1023;
        if (pv.converted == 'N') {
            pv.converted = 'Y';
            if ((pv.kind == TK_INTEGER || pv.kind == TK_HEX) && !unknown) {
                uint32_t st = ConvertParameterValue(pv.text.c_str(), pv.binary, type, v.sqlmlen);
                if (st == SCR_Truncated) {
                    int shown = pv.kind == TK_HEX && v.sqlmlen >= 8 ? 8 : v.sqlmlen;
                    msg(ctx, "Parameter value \"%s\" is being truncated to %d bytes", pv.text.c_str(), shown);
                } else if (st) {
                    msg(ctx, "Parameter value \"%s\" is wrong for target data type %d", pv.text.c_str(), type);
                    return st;
                }
            }
        }
        if (v.sqlind && (type & 1))
            v.sqlind = &present_value;
        if (unknown) {
            msg(ctx, "SQL data type %d not supported or can take only a hex value", type);
            status = SCR_Syntax;
            continue;
        }
        if (pv.kind == TK_HEX) {
            int lit = (int)std::min<size_t>((pv.text.size() - 2 + 1) / 2, 8);
            if (type == 448 || type == 449 || type == 1010 || type == 1011 || type == 1018 || type == 1019) {
                v.sqldata = pv.binary;
                v.sqllen = (int16_t)std::min<int>(lit, v.sqlmlen);
            } else if (type == 1008) {
                if (!v.sqldata || v.sqlmlen <= 0) {
                    status = SCR_Syntax;
                    continue;
                }
                memset(v.sqldata, 0, (size_t)v.sqlmlen);
                int n = std::min<int>(lit, v.sqlmlen);
                memcpy(v.sqldata, pv.binary, (size_t)n);
                v.sqllen = (int16_t)n;
            } else {
                v.sqldata = pv.binary;
                v.sqllen = (int16_t)std::min<int>(v.sqlmlen, 8);
            }
            continue;
        }
        switch (type) {
        case 448: case 449: case 452: case 453: case 1010: case 1011:
        case 1014: case 1015: case 1018: case 1019: case 1022: case 1023:
            if (pv.kind != TK_STRING) {
                msg(ctx, "Parameter value \"%s\" for SQL type %d must be character or hex", pv.text.c_str(), type);
                return SCR_WrongValue;
            }
            v.sqldata = pv.text.data();
            v.sqllen = (int16_t)pv.length;
            break;
        case 1008: {
            if (pv.kind != TK_STRING) {
                msg(ctx, "Parameter value \"%s\" for SQL type %d must be string or hex", pv.text.c_str(), type);
                return SCR_WrongValue;
            }
            if (!v.sqldata || v.sqlmlen <= 0) {
                status = SCR_Syntax;
                break;
            }
            memset(v.sqldata, 0, (size_t)v.sqlmlen);
            int n = std::min<int>(pv.length, v.sqlmlen);
            memcpy(v.sqldata, pv.text.data(), (size_t)n);
            v.sqllen = (int16_t)n;
            break;
        }
        case 2: case 3: case 4: case 6: case 496: case 497: case 500: case 501: case 1004:
            if (pv.kind != TK_INTEGER) {
                msg(ctx, "Parameter value \"%s\" for SQL type %d must be integer or hex", pv.text.c_str(), type);
                return SCR_WrongValue;
            }
            v.sqldata = pv.binary;
            v.sqllen = (int16_t)std::min<int>(v.sqlmlen, 8);
            break;
        default:
            msg(ctx, "SQL data type %d not supported or can take only a hex value", type);
            status = SCR_Syntax;
        }
    }
    return status;
}

void SampleReadyExit(uint32_t status, void *parm)
{
    if (!parm) {
        exit_line(nullptr, "Sample-ready exit error: driven with NULL parameter");
        return;
    }
    auto *nb = static_cast<NotifyBlock *>(parm);
    RunContext *ctx = nb->ctx;
    bool quiet = ctx && ctx->noprint;
    {
        std::lock_guard<std::mutex> g(nb->mutex);
        nb->status = status;
    }
    if (!quiet)
        exit_line(ctx, "Sample-ready exit being driven: status = %d parm = %p", (int)status, parm);
    if (status == SCR_Cancelled1 || status == SCR_Cancelled2) {
        if (!quiet)
            exit_line(ctx, "Sample-ready exit cancellation complete");
        return;
    }
    {
        std::lock_guard<std::mutex> g(nb->mutex);
        nb->posted_status = status;
        nb->posted = true;
        nb->cond.notify_all();
    }
    if (!quiet)
        exit_line(ctx, "Sample-ready exit execution complete");
}

uint32_t WaitForNotify(NotifyBlock *nb)
{
    RunContext *ctx = nb->ctx;
    nb->error = 0;
    int32_t t = ctx->suppress_timeout;
    bool by_default = false;
    if (t <= 0 && ctx->default_wait > 0) {
        t = ctx->default_wait;
        by_default = true;
    }
    if (t <= 0) {
        std::unique_lock<std::mutex> g(nb->mutex);
        nb->cond.wait(g, [&] { return nb->posted; });
        nb->status = nb->posted_status;
        nb->posted = false;
        nb->posted_status = 0;
        return nb->status;
    }
    auto now = std::chrono::system_clock::now();
    auto wall_deadline = now + std::chrono::seconds(t);
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(t);
    if (!ctx->noprint && !by_default) {
        if (ctx->test()) {
            bool limit = ctx->wait_limit > 0;
            emitf(ctx, "%s%s", limit ? "JMBART wait limit for asynch notify set at " : "JMBART suppress asynch notify timeout set at ",
                  calendar(now).c_str());
            emitf(ctx, "%s%s", limit ? "                                       for " : "                                         for ",
                  calendar(wall_deadline).c_str());
        } else {
            emitf(ctx, "JMBQURM Suppress Timeout set at %s", calendar(now).c_str());
            emitf(ctx, "                            for %s", calendar(wall_deadline).c_str());
        }
    }
    bool posted;
    {
        std::unique_lock<std::mutex> g(nb->mutex);
        posted = nb->cond.wait_until(g, deadline, [&] { return nb->posted; });
        nb->error = posted ? 0 : ETIMEDOUT;
        nb->status = nb->posted_status;
        nb->posted = false;
        nb->posted_status = 0;
    }
    // A timed wait on which nothing was posted answers 1013 (the test
    // runner's rule, and the answer of the default limit in both runners).
    if (!posted && (ctx->test() || by_default))
        nb->status = SCR_WaitTimedOut;
    if (!ctx->noprint && !by_default) {
        auto woke = std::chrono::system_clock::now();
        if (ctx->test()) {
            emitf(ctx, "JMBART timed wait wakeup at %s", calendar(woke).c_str());
            emitf(ctx, "                        for %s", calendar(wall_deadline).c_str());
            msg(ctx, "Status: %d errno: %d", (int)nb->status, nb->error);
        } else {
            emitf(ctx, "JMBQURM Timed wait wakeup at %s", calendar(woke).c_str());
            emitf(ctx, "                         for %s", calendar(wall_deadline).c_str());
            msg(ctx, "status: %d errno: %d", (int)nb->status, nb->error);
        }
    }
    return nb->status;
}

uint32_t AddPersistentRequest(Handle request, RunContext *ctx)
{
    try {
        PersistentRequest pr;
        pr.plan_count = ctx->plan_count;
        pr.request = request;
        pr.plans.assign(ctx->plans->access_plan, ctx->plans->access_plan + ctx->plan_count);
        pr.id = ctx->request_id;
        ctx->persistent.push_back(std::move(pr));
    } catch (const std::bad_alloc &) {
        msg(ctx, "No storage for persistent request list element");
        return SCR_NoStorage;
    }
    ctx->persistent_count++;
    return SCR_OK;
}

void DropPersistentRequests(RunContext *ctx)
{
    if (ctx->last_status != SCR_Quit) {
        while (!ctx->persistent.empty()) {
            PersistentRequest &pr = ctx->persistent.front();
            uint32_t st = ctx->ops->drop(pr.request);
            bool quit = st == SCR_Quit;
            if (st)
                msg(ctx, "SQL1_Drop (request) status = %d", (int)st);
            for (const Handle &h : pr.plans) {
                if (quit)
                    break;
                if ((st = ctx->ops->drop(h)) != 0) {
                    msg(ctx, "SQL1_Drop (plan) status = %d", (int)st);
                    quit = st == SCR_Quit;
                }
            }
            ctx->persistent.pop_front();
            if (quit)
                break;
        }
    }
    ctx->persistent.clear();
    ctx->persistent_count = 0;
}

void FreeParameterSets(RunContext *ctx)
{
    ctx->parm_sets.clear();
    ctx->has_current_set = false;
    ctx->parm_markers = 0;
    ctx->parm_set_count = 0;
}

uint32_t PauseMilliseconds(uint32_t ms, RunContext *ctx)
{
    uint32_t reason = 0;
    uint32_t st = TMR1_Pause(ms, 1000, &reason);
    if (st)
        msg(ctx, "TMR1_Pause failed, status: %d, reason: %d", (int)st, (int)reason);
    return st;
}

namespace {

bool recording(const RunContext *ctx)
{
    return ctx->test() && ctx->library_kind != 0 && ctx->suppress_timeout >= 0 && !ctx->setup;
}

// The rowset of plan i: fetched, printed and recorded. The status that
// stopped it: 514 at the end of the rows, else the failure.
uint32_t fetch_rowset(RunContext *ctx, uint16_t i, uint32_t sample_status)
{
    PlanTable *pl = ctx->plans;
    ctx->plan_index = i;
    ctx->row_base = (i == 0 && ctx->asynch) ? 1 : 0;
    ctx->row_number = ctx->row_base;
    bool rec = recording(ctx);
    if (pl->kind[i] != SK_SELECT) {
        if (ctx->test()) {
            msg(ctx, "Update SQL executed with status %d", (int)sample_status);
            if (rec) {
                Record r;
                record_put(&r, "Success", 7);
                record_point(ctx, &r, i, ctx->row_base);
            }
        }
        return SCR_EndOfRows;
    }
    int32_t rows = 0;
    if (ctx->plan_count > 1)
        msg(ctx, "Rowset %d:", i + 1);
    sqlda *out = nullptr;
    uint32_t st = ctx->ops->get_output_sqlda(pl->request_plan[i], &out);
    if (st || !out) {
        msg(ctx, "SQL1_GetOutputSQLDA status = %d", (int)st);
        return st ? st : SCR_BadHandle;
    }
    ctx->last_output = out;
    if (rec && ctx->sample_number == 0) {
        Record r;
        RecordSqlda(out, &r);
        if (ctx->library_kind == 3)
            PrintSqlda(out, ctx);
        record_point(ctx, &r, i, ctx->row_base);
    }
    for (;;) {
        st = ctx->ops->fetch(pl->request_plan[i], out);
        if (st)
            break;
        bool fits = true;
        Record r;
        for (int c = 0; c < out->sqld; c++) {
            sqlvar &v = out->sqlvar[c];
            if (v.sqllen > v.sqlmlen)
                v.sqllen = v.sqlmlen;
            if (v.sqllen < 0)
                v.sqllen = 0;
            PrintColumnValue(&v, ctx);
            if (rec && fits) {
                unsigned char head[4];
                put16(head, (uint16_t)(v.sqlind ? *v.sqlind : 0));
                put16(head + 2, (uint16_t)v.sqllen);
                bool nodata = !v.sqldata || (uintptr_t)v.sqldata == 0xFBFBFBFBu;
                fits = record_put(&r, head, 4) &&
                       (nodata ? record_put(&r, std::string((size_t)v.sqllen, '\0').data(), (size_t)v.sqllen)
                               : record_put(&r, v.sqldata, (size_t)v.sqllen));
            }
        }
        rows++;
        separator(ctx);
        if (rec) {
            if (!fits)
                say(ctx, "The results buffer is too small ...");
            record_point(ctx, &r, i, ctx->row_number);
            if (!fits) {
                st = SCR_TooLong;
                break;
            }
        }
    }
    if (st == SCR_EndOfRows) {
        if (ctx->samples <= 1 && ctx->plan_count <= 1)
            msg(ctx, "Row Count: %d", rows);
        else if (ctx->samples <= 1)
            msg(ctx, "Rowset %d Row Count: %d", i + 1, rows);
        else if (ctx->plan_count <= 1)
            msg(ctx, "SAMPLE %d Row Count: %d", ctx->sample_number + 1, rows);
        else
            msg(ctx, "SAMPLE %d Plan %d Row Count: %d", ctx->sample_number + 1, i + 1, rows);
        if (rec && ctx->verifying()) {
            Record r;
            record_point(ctx, &r, i, -1);
        }
    } else if (st != SCR_TooLong) {
        if (!ctx->noprint)
            emitf(ctx, "SQL1_Fetch status = %d\n", (int)st);
    }
    return st;
}

// A failing sample counts one error; in the test runner a suppressed one
// does not, and clears the flag instead.
void count_failed_sample(RunContext *ctx)
{
    if (ctx->test() && ctx->suppress_yes)
        ctx->suppress_yes = false;
    else
        ctx->errors++;
}

} // namespace

uint32_t ExecuteSql(RunContext *ctx, const char *text, uint32_t length)
{
    PlanTable *pl = ctx->plans;
    ctx->has_current_set = false;
    NotifyBlock nb;
    NotifySpec spec{};
    std::string stmt(text, length);
    separator(ctx);
    uint16_t p = ctx->plan_index;
    if (p >= MAX_PLANS)
        p = MAX_PLANS - 1;
    bool last = p + 1 >= ctx->plan_count;
    bool test = ctx->test();
    uint32_t status = 0;
    bool request_made = false;
    Handle req{};
    if (ctx->parm_markers > 0 && ctx->samples < ctx->parm_set_count) {
        ctx->samples = (uint16_t)ctx->parm_set_count;
        msg(ctx, "Sample count increased to %d to equal parm marker sets", ctx->parm_set_count);
    }
    if (!ctx->fewer) {
        pl->access_plan[p] = Handle{};
        // The data server's compiler reads a statement up to its ";".
        std::string sql = stmt + ";";
        uint32_t st = ctx->ops->create_access_plan(ctx->path, sql.c_str(), &pl->access_plan[p]);
        pl->plan_status[p] = st;
        pl->request_plan_ptr[p] = &pl->request_plan[p];
        pl->kind[p] = ctx->statement_kind;
        if (st) {
            ctx->plan_failure = st;
            msg(ctx, "SQL1_CreateAccessPlan status = %d", (int)st);
            status = st;
            goto done;
        }
    } else {
        msg(ctx, "Fewer SQL statements were supplied than expected");
    }
    if (!last)
        goto done;
    if (ctx->plan_failure) {
        status = ctx->plan_failure;
        goto done;
    }
    if (ctx->asynch) {
        spec.kind = ctx->notify_kind;
        spec.exit = SampleReadyExit;
        spec.parm = &nb;
        nb.ctx = ctx;
        if (test)
            msg(ctx, "JMBART asynch notify exit set at %p parm at %p", (void *)SampleReadyExit, (void *)&nb);
        else
            msg(ctx, "JMBQURM NOTIFYEXIT set at %p parm at %p", (void *)SampleReadyExit, (void *)&nb);
    }
    {
        uint32_t st = ctx->ops->create_request(ctx->path, &req, ctx->interval, ctx->asynch ? &spec : nullptr,
                                               ctx->plan_count, pl->access_plan, pl->request_plan_ptr,
                                               ctx->attrs.count ? &ctx->attrs : nullptr);
        if (st) {
            msg(ctx, "SQL1_CreateRequest status = %d", (int)st);
            status = st;
            goto done;
        }
    }
    request_made = true;
    msg1(ctx, "/*********************************************/");
    msg1(ctx, "/********** Create Request Was Done **********/");
    msg(ctx, "/*********************************************/");
    if (ctx->setup) {
        status = AddPersistentRequest(req, ctx);
        if (status == 0)
            msg(ctx, "Only request setup processing performed for this SQL");
        goto done;
    }
    {
        sqlda *in = nullptr;
        bool abandoned = false;
        uint32_t st = ctx->ops->get_input_sqlda(req, &in);
        if (st) {
            msg(ctx, "SQL1_GetInputSQLDA status = %d", (int)st);
            status = st;
        } else {
            for (uint16_t s = 0; s < ctx->samples; s++) {
                if (status) {
                    if (IsPathFailure(status))
                        break;
                    count_failed_sample(ctx);
                    status = 0;
                }
                ctx->sample_number = s;
                if (ctx->samples > 1)
                    msg(ctx, "SAMPLE %d:", s + 1);
                if (ctx->parm_markers > 0) {
                    if ((st = ApplyParameterSet(in, ctx)) != 0) {
                        status = st;
                        continue;
                    }
                }
                st = ctx->ops->open_request(req, in);
                if (st && st != SCR_OpenWarning) {
                    msg(ctx, "SQL1_OpenRequest status = %d", (int)st);
                    status = st;
                    continue;
                }
                status = st;
                bool trigger_failed = false;
                if (test && ctx->asynch > 1 && !abandoned && ((s == 0 && ctx->samples == 1) || s > 0)) {
                    if (RunTriggerSql(ctx) != 0)
                        trigger_failed = abandoned = true;
                }
                nb.error = 0;
                if (ctx->asynch) {
                    if (abandoned) {
                        status = SCR_TriggerFailed;
                    } else {
                        if (test && ctx->wait_limit >= 1) {
                            ctx->suppress_timeout = ctx->wait_limit;
                            ctx->suppress_yes = true;
                        }
                        status = WaitForNotify(&nb);
                        if (test) {
                            ctx->wait_limit = 0;
                            ctx->suppress_timeout = 0;
                        }
                    }
                    if (recording(ctx)) {
                        ctx->row_number = 0;
                        record_text(ctx, 0, 0, "Wait for asynch notify ended: status = %04.4ld", (long)status);
                    }
                }
                bool timed_out = nb.error == ETIMEDOUT;
                if ((status == 0 || status == SCR_OpenWarning) && !timed_out) {
                    uint32_t rowset = 0;
                    for (uint16_t i = 0; i < ctx->plan_count; i++) {
                        uint32_t r = fetch_rowset(ctx, i, status);
                        if (r != SCR_EndOfRows && rowset == 0)
                            rowset = r;
                    }
                    ctx->plan_index = p;
                    st = ctx->ops->close_request(req);
                    if (st)
                        msg(ctx, "SQL1_CloseRequest status = %d", (int)st);
                    // a rowset that failed is a failed sample, not a success
                    status = st ? st : rowset;
                } else if (test) {
                    if (status == SCR_WaitTimedOut) {
                        msg(ctx, "Asynch notify timed out ...");
                        status = 0;
                    } else if (timed_out) {
                        msg(ctx, "Asynch notify timed out ...");
                    } else if (trigger_failed || status == SCR_TriggerFailed) {
                        msg(ctx, "Asynch sample abandoned due to trigger failure");
                    } else {
                        msg(ctx, "Asynch notify open error, status: %d", (int)status);
                    }
                } else if (timed_out) {
                    if (status == SCR_WaitTimedOut)
                        msg(ctx, "Asynch notify timed out ...");
                    else
                        msg(ctx, "Asynch. notify Time Out");
                } else {
                    msg(ctx, "Asynch. notify Open Error = %d", (int)status);
                }
            }
        }
        uint32_t drop_status = 0;
        if ((st = ctx->ops->drop(req)) != 0) {
            msg(ctx, "SQL1_Drop (request) status = %d", (int)st);
            drop_status = st;
        }
        for (uint16_t i = 0; i < ctx->plan_count; i++) {
            if ((st = ctx->ops->drop(pl->access_plan[i])) != 0) {
                msg(ctx, "SQL1_Drop (plan) status = %d", (int)st);
                drop_status = st;
            }
            pl->access_plan[i] = Handle{};
        }
        if (status == 0)
            status = drop_status;
        if (status && !test) {
            ctx->errors++;
            status = 0;
        }
    }
done:
    if (!request_made && status && (last || !test))
        drop_unused_plans(ctx, p);
    if (last && recording(ctx)) {
        if (ctx->plan_failure && ctx->plan_count > 1) {
            for (uint16_t i = 0; i < ctx->plan_count; i++) {
                ctx->row_number = 0;
                record_text(ctx, i, 0, "Error: status = %04.4ld", (long)pl->plan_status[i]);
            }
        } else if (status) {
            ctx->row_number = 0;
            record_text(ctx, p, 0, "Error: status = %04.4ld", (long)status);
        }
        end_group_results(ctx);
    }
    ctx->last_status = status;
    return status;
}

} // namespace jmbscr
