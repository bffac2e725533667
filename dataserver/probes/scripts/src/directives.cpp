// Script directives: words beginning with "$" that set how the next
// statement group runs (samples, plans, asynchronous notification, request
// attributes, parameter sets), keep or destroy requests across groups, pause
// the run or switch printing. Each parser reads the rest of its directive
// through GetToken and answers 0 or the status of its refusal; the run loop
// counts a refusal as one error and ends the member pattern.
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>

#include "script_int.h"

namespace jmbscr {

namespace {

const char *const keywords[] = {"SELECT",  "UPDATE",    "INSERT", "DELETE",    "$ASYNCH",   "$REPEAT",
                                "$OFFSET", "$BOUNDARY", "$SUPPRESS", "$INTERVAL", "$CODEPAGE", "$LANGUAGEID",
                                "$PARM",   "$PARMS",    "$PLANS", "$SETUP",    "$TEARDOWN", "$NOPRINT",
                                "$PAUSE",  "$SINGLECOL"};

struct Named {
    const char *name;
    int32_t value;
};
const Named code_pages[] = {{"ASCII", 367}, {"LATIN1", 819},   {"UTF_8", 1208}, {"CP037", 37},   {"EBCDIC", 37},
                            {"JAPAN_EUC", 954}, {"EUC_JP", 954}, {"CP932", 932}, {"CP939", 939}, {"CP930", 930}};
const Named languages[] = {{"ENGLISH_US", 55050241},    {"CHINESE_CHINA", 10223630}, {"CHINESE_TAIWAN", 10354701},
                           {"FRENCH", 16384003},        {"ITALIAN", 24903685},       {"GERMAN", 18087938},
                           {"JAPANESE", 25690123},      {"KOREAN", 26869788},        {"RUSSIAN", 42139681},
                           {"SPANISH", 47448068},       {"SPANISH_MEXICO", 31719428}};

struct Parser {
    TokenStream *ts;
    RunContext *ctx;
    uint32_t next() { return GetToken(ts, ctx); }
    bool is(const char *t) const { return token_is(ts, t); }
    int kind() const { return ts->token_kind; }
    const char *tok() const { return ts->token; }
};

// An integer token as a 32-bit signed number; false when out of range.
bool int32_of(const char *t, int32_t *v)
{
    errno = 0;
    char *end = nullptr;
    long long x = strtoll(t, &end, 10);
    if (errno || !end || *end || x < INT32_MIN || x > INT32_MAX)
        return false;
    *v = (int32_t)x;
    return true;
}

int max_attributes(const RunContext *ctx)
{
    return ctx->test() ? 3 : 5;
}

// keyword ( ... : reads up to the first token inside the parenthesis. A
// missing "(" is reported when `report`; a missing token is a syntax error.
uint32_t open_paren(Parser &p, const char *name, bool report = true)
{
    uint32_t st = p.next();
    if (st)
        return st;
    if (!p.is("(")) {
        if (report)
            msg(p.ctx, "'(' is missing in the %s statement", name);
        return SCR_Syntax;
    }
    return p.next() ? SCR_Syntax : SCR_OK;
}

// The same for the directives that report every early end; `what` names
// the argument a directive without one lacks.
uint32_t open_paren_reported(Parser &p, const char *name, const char *what)
{
    if (p.next()) {
        msg(p.ctx, "The %s statement has no %s", name, what);
        return SCR_Syntax;
    }
    if (!p.is("(")) {
        msg(p.ctx, "'(' is missing in the %s statement", name);
        return SCR_Syntax;
    }
    if (p.next()) {
        msg(p.ctx, "The %s statement ends incorrectly or prematurely", name);
        return SCR_Syntax;
    }
    return SCR_OK;
}

// ) ; after the argument, every early end reported.
uint32_t close_at_end(Parser &p, const char *name)
{
    if (!p.is(")")) {
        msg(p.ctx, "')' is missing at the end of the %s statement", name);
        return SCR_Syntax;
    }
    if (p.next()) {
        msg(p.ctx, "The %s statement ends incorrectly or prematurely", name);
        return SCR_Syntax;
    }
    if (!p.is(";")) {
        msg(p.ctx, "';' is missing at the end of the %s statement", name);
        return SCR_Syntax;
    }
    return SCR_OK;
}

uint32_t close_paren_semicolon(Parser &p, const char *name)
{
    uint32_t st = p.next();
    if (st)
        return st;
    if (!p.is(")")) {
        msg(p.ctx, "')' is missing in the %s statement", name);
        return SCR_Syntax;
    }
    st = p.next();
    if (st)
        return st;
    if (!p.is(";")) {
        msg(p.ctx, "';' is missing at the end of the %s statement", name);
        return SCR_Syntax;
    }
    return SCR_OK;
}

// $INTERVAL, $REPEAT, $BOUNDARY, $OFFSET, $SUPPRESS: keyword ( integer ) ;
uint32_t integer_directive(Parser &p, const char *name, const char *what, uint32_t attr_kind, const char *exceeded)
{
    RunContext *ctx = p.ctx;
    uint32_t st = open_paren(p, name);
    if (st)
        return st;
    int32_t v = 0;
    bool suppress = attr_kind == ATTR_SUPPRESS;
    if (suppress && ctx->test() && p.kind() == TK_WORD && p.ts->token_length <= 3 &&
        strncmp("YES", p.tok(), p.ts->token_length) == 0) {
        // $SUPPRESS(YES): no recording, no test case, no time limit; the
        // rest of the directive is free text.
        ctx->suppress_timeout = -1;
        ctx->suppress_yes = true;
        return SCR_OK;
    }
    bool ok = p.kind() == TK_INTEGER && int32_of(p.tok(), &v);
    if (ok && !strcmp(name, "REPEAT") && (v < 0 || v > 65535))
        ok = false;
    if (!ok) {
        msg(ctx, "%s %s must be an integer", name, what);
        return SCR_Syntax;
    }
    if (suppress)
        ctx->suppress_timeout = v;
    bool attribute = attr_kind != 0 && !(ctx->test() && attr_kind == ATTR_OFFSET);
    if (attribute && (int)ctx->attrs.count >= max_attributes(ctx)) {
        msg(ctx, "%s", exceeded);
        return SCR_TooManyAttributes;
    }
    if ((st = close_paren_semicolon(p, name)) != 0)
        return st;
    if (attribute) {
        auto &a = ctx->attrs.attr[ctx->attrs.count++];
        a.kind = attr_kind;
        a.value = suppress ? (v >= 1 ? 1 : 0) : v;
    } else if (!strcmp(name, "INTERVAL")) {
        ctx->interval = v;
    } else if (!strcmp(name, "REPEAT")) {
        ctx->samples = (uint16_t)v;
    }
    return SCR_OK;
}

// $CODEPAGE and $LANGUAGEID: keyword ( name-or-integer ) ;
uint32_t named_directive(Parser &p, const char *name, const Named *table, size_t n, uint32_t attr_kind,
                         const char *exceeded)
{
    RunContext *ctx = p.ctx;
    uint32_t st = open_paren(p, name, attr_kind == ATTR_CODEPAGE);
    if (st)
        return st;
    int32_t v = 0;
    if (p.kind() == TK_INTEGER) {
        if (!int32_of(p.tok(), &v))
            v = 0;
    } else if (p.kind() == TK_WORD) {
        for (size_t i = 0; i < n; i++)
            if (!strcmp(table[i].name, p.tok()))
                v = table[i].value;
    }
    if (v == 0) {
        msg(ctx, "%s Value not recognized. Must be an integer or recognize NLS name.", name);
        return SCR_Syntax;
    }
    if ((int)ctx->attrs.count >= max_attributes(ctx)) {
        msg(ctx, "%s", exceeded);
        return SCR_TooManyAttributes;
    }
    if ((st = p.next()) != 0)
        return st;
    if (!p.is(")")) {
        msg(ctx, "')' is missing in the %s statement", name);
        return SCR_Syntax;
    }
    if (p.next() || !p.is(";"))
        return SCR_Syntax;
    auto &a = ctx->attrs.attr[ctx->attrs.count++];
    a.kind = attr_kind;
    a.value = v;
    return SCR_OK;
}

// $ASYNCH and $SINGLECOL: keyword ( identifier ) ;
uint32_t yes_no_directive(Parser &p, const char *name)
{
    RunContext *ctx = p.ctx;
    bool asynch = !strcmp(name, "ASYNCH");
    uint32_t st = open_paren(p, name);
    if (st)
        return st;
    if (p.kind() != TK_WORD) {
        if (asynch && ctx->test())
            msg(ctx, "ASYNCH parameter must be YES, DEFER or NO");
        else
            msg(ctx, "%s parameter must be YES or NO", name);
        return SCR_Syntax;
    }
    int32_t value = p.tok()[0] == 'Y' ? 1 : 0;
    if (asynch && ctx->test() && p.is("DEFER")) {
        if (p.next() || !p.is(",")) {
            msg(ctx, "DEFER must be followed by ',' and an SQL count");
            return SCR_Syntax;
        }
        int32_t n = 0;
        if (p.next() || p.kind() != TK_INTEGER || !int32_of(p.tok(), &n) || n < 1 || n == INT32_MAX) {
            msg(ctx, "Argument after DEFER must be an SQL statement count");
            return SCR_WrongValue;
        }
        value = n + 1;
    }
    if ((st = close_paren_semicolon(p, name)) != 0)
        return st;
    if (asynch)
        ctx->asynch = value;
    else
        ctx->singlecol = value ? -1 : 1;
    return SCR_OK;
}

uint32_t noprint_directive(Parser &p)
{
    RunContext *ctx = p.ctx;
    uint32_t st = p.next();
    if (st)
        return st;
    if (p.is(";")) {
        ctx->noprint = true;
        return SCR_OK;
    }
    if (!p.is("(")) {
        msg(ctx, "'(' is missing in the NOPRINT statement");
        return SCR_Syntax;
    }
    if (p.next())
        return SCR_Syntax;
    bool value = p.kind() == TK_WORD ? p.tok()[0] == 'Y' : true;
    if ((st = p.next()) != 0)
        return st;
    if (!p.is(")")) {
        msg(ctx, "')' is missing at the end of the NOPRINT statement");
        return SCR_Syntax;
    }
    if ((st = p.next()) != 0)
        return st;
    if (!p.is(";")) {
        msg(ctx, "';' is missing at the end of the NOPRINT statement");
        return SCR_Syntax;
    }
    ctx->noprint = value;
    return SCR_OK;
}

uint32_t plans_directive(Parser &p)
{
    RunContext *ctx = p.ctx;
    if (uint32_t st = open_paren_reported(p, "PLANS", "plan count"))
        return st;
    int32_t v = 0;
    if (p.kind() != TK_INTEGER || p.tok()[0] == '-' || !int32_of(p.tok(), &v) || v == 0) {
        // a number beyond 32 bits is still a positive integer, and too many plans
        if (p.kind() == TK_INTEGER && p.tok()[0] != '-' && strspn(p.tok() + (p.tok()[0] == '+'), "0") !=
                                                                 strlen(p.tok() + (p.tok()[0] == '+'))) {
            msg(ctx, "PLANS value exceeds maximum plans/request limit of %d", (int)MAX_PLANS);
            return SCR_WrongValue;
        }
        msg(ctx, "PLANS value must be a positive integer");
        return SCR_WrongValue;
    }
    if (v > MAX_PLANS) {
        msg(ctx, "PLANS value exceeds maximum plans/request limit of %d", (int)MAX_PLANS);
        return SCR_WrongValue;
    }
    if (p.next()) {
        msg(ctx, "PLANS statement doesn't end with ');'");
        return SCR_WrongValue;
    }
    if (uint32_t st = close_at_end(p, "PLANS"))
        return st;
    ctx->plan_count = (uint16_t)v;
    return SCR_OK;
}

uint32_t pause_directive(Parser &p)
{
    RunContext *ctx = p.ctx;
    if (p.next()) {
        msg(ctx, "PAUSE syntax:  $PAUSE(n);  (n = milliseconds).");
        return SCR_Syntax;
    }
    if (!p.is("(")) {
        msg(ctx, "'(' is missing in the PAUSE statement.");
        return SCR_Syntax;
    }
    if (p.next())
        return SCR_Syntax;
    int32_t ms = 0;
    if (p.kind() != TK_INTEGER || !int32_of(p.tok(), &ms) || ms < 0) {
        msg(ctx, "PAUSE value must be an integer (milliseconds).");
        return SCR_WrongValue;
    }
    uint32_t st = p.next();
    if (st)
        return st;
    if (!p.is(")")) {
        msg(ctx, "')' is missing in the PAUSE statement.");
        return SCR_Syntax;
    }
    if ((st = p.next()) != 0)
        return st;
    if (!p.is(";")) {
        msg(ctx, "';' is missing at the end of the PAUSE statement.");
        return SCR_Syntax;
    }
    st = PauseMilliseconds((uint32_t)ms, ctx);
    msg(ctx, "Execution delayed for %d milliseconds by PAUSE statement.", ms);
    return st;
}

uint32_t parm_directive(Parser &p)
{
    RunContext *ctx = p.ctx;
    if (p.next()) {
        msg(ctx, "The PARM/PARMS statement has no parameter list");
        return SCR_Syntax;
    }
    if (!p.is("(")) {
        msg(ctx, "'(' is missing in the PARM/PARMS statement");
        return SCR_Syntax;
    }
    auto premature = [&]() {
        msg(ctx, "The PARM/PARMS statement ends incorrectly or prematurely");
        return SCR_Syntax;
    };
    ParmSet *set = nullptr;
    for (;;) {
        if (p.next())
            return premature();
        if (ctx->parm_set_count == 0)
            ctx->parm_sets.clear(), ctx->has_current_set = false;
        if (!set) {
            ctx->parm_sets.emplace_back();
            set = &ctx->parm_sets.back();
            ctx->parm_set_count++;
        }
        int k = p.kind();
        if (k != TK_INTEGER && k != TK_STRING && k != TK_HEX) {
            msg(ctx, "PARM/PARMS value must be a constant: integer, string or hex");
            return premature();
        }
        ParmValue v;
        v.kind = k;
        std::string t(p.tok(), p.ts->token_length);
        if (k == TK_STRING) {
            if (t[0] == 'N')
                t.erase(0, 1);
            t = t.size() >= 2 ? t.substr(1, t.size() - 2) : std::string();
        }
        v.length = (uint16_t)t.size();
        v.text = t;
        set->values.push_back(std::move(v));
        if (p.next())
            return premature();
        if (p.is(","))
            continue;
        if (p.is(")")) {
            if (p.next() || !p.is(";")) {
                msg(ctx, "PARM/PARMS statement does not end with ';'");
                return premature();
            }
            return SCR_OK;
        }
        msg(ctx, "No terminating ')' in PARM/PARMS parameter list");
        return premature();
    }
}

// $SETUP(id); and $TEARDOWN(id);
uint32_t request_id_directive(Parser &p, bool setup)
{
    RunContext *ctx = p.ctx;
    const char *name = setup ? "SETUP" : "TEARDOWN";
    if (uint32_t st = open_paren_reported(p, name, "request identifier"))
        return st;
    if (p.kind() != TK_STRING && p.kind() != TK_WORD) {
        msg(ctx, "%s value must be a string constant or an identifier", name);
        return SCR_WrongValue;
    }
    std::string id(p.tok(), p.ts->token_length);
    if (setup) {
        if (id.size() > MAX_REQUEST_ID) {
            msg(ctx, "Persistent request ID must be <= 32 characters MAC1_i32_t");
            return SCR_WrongValue;
        }
        ctx->request_id = id;
        ctx->setup = true;
    }
    if (p.next()) {
        msg(ctx, "');' missing from the end of the %s statement", name);
        return SCR_WrongValue;
    }
    if (uint32_t st = close_at_end(p, name))
        return st;
    if (setup)
        return SCR_OK;
    if (ctx->persistent.empty()) {
        msg(ctx, "There are no (more) persistent requests to destroy");
        return SCR_NothingToDrop;
    }
    for (auto it = ctx->persistent.begin(); it != ctx->persistent.end(); ++it) {
        if (it->id != id)
            continue;
        ctx->persistent_count--;
        uint32_t st = ctx->ops->drop(it->request);
        uint32_t result = 0;
        if (st) {
            msg(ctx, "SQL1_Drop (request) status = %d", (int)st);
            result = st;
        }
        for (const Handle &h : it->plans)
            if ((st = ctx->ops->drop(h)) != 0) {
                msg(ctx, "SQL1_Drop (plan) status = %d", (int)st);
                result = st;
            }
        ctx->persistent.erase(it);
        return result;
    }
    msg(ctx, "There is no persistent request with the ID %s", id.c_str());
    return SCR_WrongValue;
}

uint32_t waitlimit_directive(Parser &p)
{
    RunContext *ctx = p.ctx;
    uint32_t st = open_paren(p, "WAITLIMIT");
    if (st)
        return st;
    int32_t v = 0;
    if (p.kind() != TK_INTEGER || !int32_of(p.tok(), &v))
        return SCR_OK;   // ignored; the rest is free text
    if ((st = close_paren_semicolon(p, "WAITLIMIT")) != 0)
        return st;
    ctx->wait_limit = v;
    return SCR_OK;
}

} // namespace

bool is_keyword(const char *t)
{
    for (const char *k : keywords)
        if (!strcmp(k, t))
            return true;
    return false;
}

bool is_directive(const char *t, const RunContext *ctx)
{
    if (t[0] != '$')
        return false;
    if (ctx->test()) {
        if (!strcmp(t, "$CODEPAGE") || !strcmp(t, "$LANGUAGEID"))
            return false;
        if (!strcmp(t, "$WAITLIMIT"))
            return true;
    }
    return is_keyword(t);
}

uint32_t RunDirective(TokenStream *ts, RunContext *ctx)
{
    Parser p{ts, ctx};
    std::string k = ts->token;
    if (k == "$INTERVAL")
        return integer_directive(p, "INTERVAL", "number", 0, "");
    if (k == "$REPEAT")
        return integer_directive(p, "REPEAT", "number", 0, "");
    if (k == "$BOUNDARY")
        return integer_directive(p, "BOUNDARY", "number", ATTR_BOUNDARY, "Attribute Count exceeded. Processing Boundary.");
    if (k == "$OFFSET")
        return integer_directive(p, "OFFSET", "number", ATTR_OFFSET, "Attribute Count exceeded. Processing Offset.");
    if (k == "$SUPPRESS")
        return integer_directive(p, "SUPPRESS", "timeout", ATTR_SUPPRESS, "Attribute Count exceeded; processing Suppress");
    if (k == "$CODEPAGE")
        return named_directive(p, "CODEPAGE", code_pages, std::size(code_pages), ATTR_CODEPAGE,
                               "Attribute Count exceeded. Processing CODEPAGE.");
    if (k == "$LANGUAGEID")
        return named_directive(p, "LANGUAGEID", languages, std::size(languages), ATTR_LANGUAGEID,
                               "Attribute Count exceeded. Processing LANGUAGEID.");
    if (k == "$ASYNCH")
        return yes_no_directive(p, "ASYNCH");
    if (k == "$SINGLECOL")
        return yes_no_directive(p, "SINGLECOL");
    if (k == "$NOPRINT")
        return noprint_directive(p);
    if (k == "$PLANS")
        return plans_directive(p);
    if (k == "$PAUSE")
        return pause_directive(p);
    if (k == "$PARM" || k == "$PARMS")
        return parm_directive(p);
    if (k == "$SETUP")
        return request_id_directive(p, true);
    if (k == "$TEARDOWN")
        return request_id_directive(p, false);
    if (k == "$WAITLIMIT")
        return waitlimit_directive(p);
    return SCR_Syntax;
}

} // namespace jmbscr
