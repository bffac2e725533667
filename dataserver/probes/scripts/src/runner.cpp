// The run loop and the statement loop of the script runners: member names
// are taken from the caller, the input stream or the library itself; each
// name or pattern opens a token stream whose members are run statement
// group by statement group; the totals close every pattern. The test
// runner's differences (run mode 4) are switched here and in the
// statements: recording, statement budgets and trigger runs, path-failure
// counting, the verification totals.
#include <cxxabi.h>
#include <cstring>
#include <new>

#include "script_int.h"

namespace jmbscr {

namespace {

thread_local RunTotals last_totals{};

// An error raised inside the run (the recovery frame of the runner).
struct Raised {
    uint32_t status;
};

bool is_statement_keyword(const char *t, const RunContext *ctx)
{
    return !strcmp(t, "SELECT") || !strcmp(t, "UPDATE") || !strcmp(t, "INSERT") || !strcmp(t, "DELETE") ||
           is_directive(t, ctx);
}

void print_totals(TokenStream *ts, RunContext *ctx)
{
    flush_line(ctx);
    last_totals = RunTotals{ts->libraries, ts->members, ctx->statements, ctx->errors,
                            ctx->cases,    ctx->cases_matched, ctx->cases_discrepant};
    if (ctx->library_kind == 0) {
        say(ctx, "Total Libraries Processed: %d", ts->libraries);
        say(ctx, "Total Members   Processed: %d", ts->members);
        say(ctx, "Total SQLs      Processed: %d", ctx->statements);
        say(ctx, "Total Errors  Encountered: %d", ctx->errors);
        say(ctx, "  ");
    } else if (ctx->library_kind == 1) {
        std::string stars(51, '*');
        say(ctx, "  ");
        say(ctx, "%s", stars.c_str());
        say(ctx, "* Total Test Libraries Processed ........ %d", ts->libraries);
        say(ctx, "* Total Test Members   Processed ........ %d", ts->members);
        say(ctx, "* Total Test Cases     Processed ........ %d", ctx->cases);
        say(ctx, "* Total Test Cases that Matched ......... %d", ctx->cases_matched);
        say(ctx, "* Total Test Cases with Discrepancies ... %d", ctx->cases_discrepant);
        say(ctx, "* Total Test SQL Statements Executed .... %d", ctx->statements);
        say(ctx, "* Total QZ/DS Errors Encountered ........ %d", ctx->errors);
        say(ctx, "%s", stars.c_str());
        say(ctx, "  ");
    } else {
        std::string stars(46, '*');
        say(ctx, "  ");
        say(ctx, "%s", stars.c_str());
        say(ctx, "* Total Test Libraries Processed ....... %d", ts->libraries);
        say(ctx, "* Total Test Members Processed ......... %d", ts->members);
        say(ctx, "* Total Test Case Results Saved ........ %d", ctx->cases);
        say(ctx, "* Total Test SQL Statements Executed ... %d", ctx->statements);
        say(ctx, "* Total QZ/DS Errors Encountered ....... %d", ctx->errors);
        say(ctx, "%s", stars.c_str());
        say(ctx, "  ");
    }
}

// A new member: its counters of the group state start again.
void new_member(RunContext *ctx)
{
    reset_group(ctx);
    ctx->case_number = 0;
    ctx->last_status = 0;
    ctx->path_failures = 0;
}

} // namespace

void reset_group(RunContext *ctx)
{
    ctx->asynch = 0;
    ctx->interval = 0;
    ctx->suppress_timeout = 0;
    ctx->attrs.count = 0;
    if (ctx->parm_markers || ctx->parm_set_count)
        FreeParameterSets(ctx);
    ctx->plan_count = 1;
    ctx->samples = 1;
    ctx->plan_index = 0;
    ctx->sample_number = 0;
    ctx->fewer = false;
    ctx->setup = false;
    ctx->line_log.clear();
    ctx->plan_failure = 0;
    memset(ctx->plan_header, 0, sizeof ctx->plan_header);
    ctx->trigger_ran = false;
    ctx->group_discrepancy = false;
    ctx->case_started = false;
}

uint32_t RunTriggerSql(RunContext *ctx)
{
    if (!ctx->trigger) {
        ctx->trigger = new (std::nothrow) RunContext;
        if (!ctx->trigger) {
            msg(ctx, "Unable to allocate the trigger SQL TRV1GVCS structure");
            return SCR_NoStorage;
        }
        ctx->trigger_plans = new (std::nothrow) PlanTable{};
        if (!ctx->trigger_plans) {
            msg(ctx, "Unable to allocate the trigger SQL TRV1PLANS structure");
            return SCR_NoStorage;
        }
    }
    RunContext *t = ctx->trigger;
    uint16_t previous_end = t->case_number;
    *t = *ctx;
    t->plans = ctx->trigger_plans;
    *t->plans = PlanTable{};
    t->trigger = nullptr;
    t->trigger_plans = nullptr;
    t->is_trigger = true;
    t->parm_sets.clear();
    t->has_current_set = false;
    t->parm_markers = t->parm_set_count = 0;
    reset_block(t);
    t->browse_active = false;
    t->browse = KEY1_handle_t{};
    t->ref_count = t->ref_compared = 0;
    t->pending.clear();
    t->budget = ctx->asynch - 1;
    t->case_number = ctx->sample_number <= 1 ? (uint16_t)(ctx->case_number + 1) : previous_end;
    flush_line(ctx);
    uint32_t st = ProcessStatements(ctx->stream, t);
    flush_line(t);
    ctx->line_pos = t->line_pos;
    ctx->wait_limit = t->wait_limit;
    ctx->statements = t->statements;
    ctx->errors = t->errors;
    ctx->cases = t->cases;
    ctx->cases_matched = t->cases_matched;
    ctx->cases_discrepant = t->cases_discrepant;
    ctx->last_status = t->last_status;
    ctx->trigger_ran = true;
    ctx->trigger_case = t->case_number;
    t->budget = 1;
    return st;
}

uint32_t ProcessStatements(TokenStream *ts, RunContext *ctx)
{
    bool test = ctx->test();
    uint16_t keep_case = ctx->case_number;
    reset_group(ctx);
    ctx->last_status = 0;
    ctx->case_number = ctx->is_trigger ? keep_case : 0;
    uint32_t status = 0;
    while (status == 0 && !token_is(ts, "EOP") && (!test || ctx->budget > 0)) {
        if (!is_statement_keyword(ts->token, ctx)) {
            uint32_t st = 0;
            while ((st = GetToken(ts, ctx)) == 0 && !is_statement_keyword(ts->token, ctx)) {
            }
            if (st) {
                status = st;
                if (ctx->plan_index > 0) {
                    ctx->plan_count = ctx->plan_index;
                    ctx->plan_index--;
                    ctx->fewer = true;
                }
            }
        }
        if (status == 0 || ctx->fewer) {
            if (!ctx->fewer && is_directive(ts->token, ctx)) {
                uint32_t st = RunDirective(ts, ctx);
                if (st) {
                    ctx->errors++;
                    status = st;
                }
            } else {
                if (test)
                    ctx->budget--;
                uint32_t st = ctx->fewer ? 0 : ParseSqlStatement(ts, ctx);
                if (st)
                    status = st;
                if (st == 0) {
                    st = ExecuteSql(ctx, ctx->statement, ctx->statement_length);
                    if (st) {
                        if (test && ctx->suppress_yes)
                            ctx->suppress_yes = false;
                        else
                            ctx->errors++;
                        status = st;
                        if (test && ctx->input_mode == 1) {
                            if (IsPathFailure(st) && ++ctx->path_failures >= 3)
                                status = ctx->last_status = SCR_Quit;
                            else
                                status = 0;
                        }
                    }
                    ctx->statements++;
                    ctx->plan_index++;
                    if (ctx->plan_index >= ctx->plan_count) {
                        if (ctx->trigger_ran && ctx->trigger_case > 0)
                            ctx->case_number = std::max<uint16_t>(ctx->case_number, ctx->trigger_case - 1);
                        if (!ctx->setup && !(test && ctx->suppress_timeout < 0)) {
                            ctx->cases++;
                            ctx->case_number++;
                        }
                        reset_group(ctx);
                    }
                }
            }
        }
        if (ctx->last_status != SCR_Quit && token_is(ts, "EOF") && !ctx->is_trigger &&
            (!test || ctx->budget > 0)) {
            if (ProcessNextMember(ts) == 0) {
                status = 0;
                new_member(ctx);
            }
        }
    }
    if (!test || token_is(ts, "EOP"))
        print_totals(ts, ctx);
    return token_is(ts, "EOP") ? 0 : status;
}

int ReadMemberName(char *line, char **start)
{
    if (!line)
        return -1;
    line[strcspn(line, "\r\n")] = 0;
    size_t lead = strspn(line, " ");
    if (lead >= MAX_MEMBER_NAME)
        return 0;
    char *s = line + lead;
    size_t n = strlen(s);
    if (n > MAX_MEMBER_NAME - lead)
        n = MAX_MEMBER_NAME - lead;
    s[n] = 0;
    while (n > 0 && s[n - 1] == ' ')
        s[--n] = 0;
    *start = s;
    if (!strcmp(s, "end") || !strcmp(s, "END"))
        return -1;
    return (int)n;
}

RunTotals LastRunTotals()
{
    return last_totals;
}

int32_t DefaultWaitLimit()
{
    return default_wait_limit();
}

uint32_t ExecuteCommand(const char *, uint32_t)
{
    return SCR_CommandRefused;
}

namespace {

// One member name or pattern of the run.
uint32_t run_name(RunContext *ctx, const char *library, const std::string *pattern)
{
    TokenStream *ts = nullptr;
    uint32_t st = OpenTokenStream(library, &ts);
    if (st) {
        msg(ctx, "OpenTokenStream failed, status = %d", (int)st);
        return SCR_QueryFailed;
    }
    ts->ctx = ctx;
    ctx->stream = ts;
    if (pattern) {
        ts->pattern = *pattern;
        ts->has_pattern = true;
    }
    new_member(ctx);
    st = ProcessNextMember(ts);
    if (st == 0)
        st = ProcessStatements(ts, ctx);
    else
        msg(ctx, "ProcessNextMember failed, status = %d", (int)st);
    flush_line(ctx);
    ctx->stream = nullptr;
    CloseTokenStream(ts);
    return st;
}

void prompt(RunContext *ctx)
{
    static const char text[] = "Enter SQL member name (or \"end\" to quit) ... ";
    flush_line(ctx);
    if (ctx->out.write)
        ctx->out.write(ctx->out.self, text, sizeof text - 1);
    else if (fwrite(text, 1, sizeof text - 1, stdout))
        fflush(stdout);
}

uint32_t run_loop(RunContext *ctx)
{
    ctx->plans = new (std::nothrow) PlanTable{};
    if (!ctx->plans) {
        msg(ctx, "Unable to allocate the TRV1PLANS structure");
        throw Raised{SCR_NoStorage};
    }
    if (ctx->singlecol == 0)
        ctx->singlecol = 1;
    const char *library = ctx->library_kind == 1 ? "TESTCASE" : ctx->library_kind == 2 ? "NEWCASE " : "SQLLIB  ";
    ctx->noprint = ctx->library_kind == 1 || ctx->library_kind == 2;
    reset_block(ctx);
    uint32_t run_status = 0;
    // input mode 1 takes the whole library as one pattern: one name, then the run ends
    bool once = ctx->input_mode == 2 || ctx->input_mode == 1;
    for (bool stop = false; !stop;) {
        ctx->statements = ctx->errors = ctx->cases_matched = ctx->cases_discrepant = ctx->cases = 0;
        ctx->last_status = 0;
        memset(ctx->statement, ' ', sizeof ctx->statement);
        ctx->member_name.clear();
        ctx->member_name2.clear();
        ctx->attrs.count = 0;
        FreeParameterSets(ctx);
        if (ctx->input_mode == 0)
            prompt(ctx);
        std::string name;
        bool have_pattern = false;
        if ((ctx->input_mode == 0 || ctx->input_mode == 1) && (ctx->library_kind == 1 || ctx->library_kind == 2)) {
            name = "A";
        } else if (ctx->input_mode == 0 || ctx->input_mode == 1) {
            char line[MAX_MEMBER_NAME + 2];
            FILE *in = ctx->input ? ctx->input : stdin;
            char *got = fgets(line, sizeof line, in);
            if (got && !strchr(line, '\n') && !feof(in)) {
                // the rest of an overlong line is not another name
                int c;
                while ((c = fgetc(in)) != EOF && c != '\n') {
                }
            }
            char *start = nullptr;
            int n = ReadMemberName(got, &start);
            if (n < 0)
                break;
            if (n == 0)
                continue;
            name.assign(start, (size_t)n);
            have_pattern = true;
            if (name[0] != '/')
                name = ConvertCase(name, 1, ctx);
        } else {
            stop = true;
            const MemberDesc *d = ctx->member_desc;
            if (!d || !d->text)
                break;
            uint32_t len = d->length;
            if (d->max_length && len > d->max_length)
                len = d->max_length;
            name.assign(d->text, strnlen(d->text, len));
            while (!name.empty() && name.back() == ' ')
                name.pop_back();
            size_t lead = name.find_first_not_of(' ');
            name = lead == std::string::npos ? std::string() : name.substr(lead);
            // An empty name runs nothing: it would otherwise match every member.
            if (name.empty())
                break;
            if (name.size() > MAX_MEMBER_NAME) {
                msg(ctx, "Member name is longer than %d characters", (int)MAX_MEMBER_NAME);
                ctx->errors++;
                if (run_status == 0)
                    run_status = SCR_WrongValue;
                break;
            }
            have_pattern = true;
            if (ctx->library_kind == 3)
                ctx->input_mode = 1;
        }
        if (name[0] == '/') {
            if (ctx->run_mode == 0 || ctx->run_mode == 1) {
                std::string cmd = ConvertCase(name.substr(1), 3, ctx);
                uint32_t r = ctx->command ? ctx->command(cmd.c_str(), (uint32_t)cmd.size()) : SCR_CommandRefused;
                run_status = r;
                if (r == SCR_Quit) {
                    ctx->last_status = SCR_Quit;
                    break;
                }
            } else if (run_status == 0) {
                run_status = SCR_WrongValue;
            }
            continue;
        }
        uint32_t st = run_name(ctx, library, have_pattern ? &name : nullptr);
        if (run_status == 0)
            run_status = st;
        if (once)
            stop = true;
    }
    if (!ctx->persistent.empty())
        DropPersistentRequests(ctx);
    return run_status;
}

void free_run(RunContext *ctx)
{
    flush_line(ctx);
    delete ctx->plans;
    ctx->plans = nullptr;
    if (ctx->trigger) {
        ctx->trigger->plans = nullptr;
        delete ctx->trigger;
    }
    delete ctx->trigger_plans;
}

} // namespace

uint32_t RunScriptLibrary(const RunSetup &setup)
{
    std::unique_ptr<RunContext> holder(new (std::nothrow) RunContext);
    if (!holder)
        return SCR_Raised;
    RunContext *ctx = holder.get();
    ctx->ops = setup.ops;
    ctx->path = setup.path;
    ctx->input_mode = setup.input_mode;
    ctx->library_kind = setup.library_kind;
    ctx->run_mode = setup.run_mode;
    ctx->member_desc = setup.member;
    ctx->input = setup.input;
    ctx->command = setup.command;
    ctx->out = setup.out;
    ctx->results_file = setup.results;
    ctx->save_file = setup.save;
    ctx->key_length = setup.key_length ? setup.key_length : 12;
    ctx->default_wait = setup.default_wait_limit < 0 ? 0
                        : setup.default_wait_limit > 0 ? setup.default_wait_limit : default_wait_limit();
    ctx->case_mode = 5;
    ctx->multi_thread = 1;
    ctx->notify_kind = 2;
    uint32_t status = 0;
    if (!ctx->ops)
        return SCR_BadHandle;
    try {
        status = run_loop(ctx);
    } catch (abi::__forced_unwind &) {
        free_run(ctx);
        throw;
    } catch (...) {
        if (!ctx->persistent.empty())
            DropPersistentRequests(ctx);
        status = SCR_Raised;
    }
    free_run(ctx);
    return status;
}

} // namespace jmbscr
