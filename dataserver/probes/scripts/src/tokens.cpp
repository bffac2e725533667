// The script library reader and tokenizer: a token stream walks the
// members of one library that match a member pattern, reads each member
// line by line (72 usable columns, at most 250 lines per statement group)
// and cuts the lines into tokens for the run loop, the directive parsers and
// the statement collector.
#include <cctype>
#include <cstring>
#include <new>

#include "script_int.h"

namespace jmbscr {

void set_token(TokenStream *ts, const char *text)
{
    snprintf(ts->token, sizeof ts->token, "%s", text);
    ts->token_length = (uint32_t)strlen(ts->token);
    ts->token_kind = TK_WORD;
}

bool token_is(const TokenStream *ts, const char *text)
{
    return strcmp(ts->token, text) == 0;
}

uint32_t OpenTokenStream(const char *library, TokenStream **out)
{
    *out = nullptr;
    auto *ts = new (std::nothrow) TokenStream{};
    if (!ts)
        return SCR_TooLong;
    ts->line[0] = '\n';
    ts->line[1] = 0;
    if (jwyqpopd(library, 82, &ts->lib) != 0) {
        delete ts;
        return SCR_Syntax;
    }
    *out = ts;
    return SCR_OK;
}

void CloseTokenStream(TokenStream *ts)
{
    if (!ts)
        return;
    if (ts->member)
        jwyqpclf(ts->member);
    if (ts->lib)
        jwyqpcld(ts->lib);
    if (ts->ctx && ts->ctx->line_pos && ts->ctx->line_pos >= ts->line && ts->ctx->line_pos < ts->line + sizeof ts->line)
        ts->ctx->line_pos = nullptr;
    delete ts;
}

std::string ConvertCase(const std::string &s, int use, const RunContext *ctx)
{
    int mode = ctx ? ctx->case_mode : 5;
    bool upper = (use == 0 && mode == 0) || (use == 1 && (mode == 0 || mode == 1)) ||
                 (use == 2 && (mode == 4 || mode == 5)) || use == 3;
    std::string r = s;
    if (upper)
        for (char &c : r)
            c = (char)toupper((unsigned char)c);
    return r;
}

// Pattern matching with "?" (one character) and "*" (any run); a pattern
// consumed before the name still matches, so a plain pattern selects names
// that begin with it.
int MatchMemberName(const std::string &name, const std::string &pattern)
{
    size_t n = 0, p = 0;
    size_t star_p = std::string::npos, star_n = 0;
    while (p < pattern.size()) {
        char c = pattern[p];
        if (c == '*') {
            star_p = ++p;
            star_n = n;
            continue;
        }
        if (n < name.size() && (c == '?' || c == name[n])) {
            n++;
            p++;
            continue;
        }
        if (star_p != std::string::npos && star_n < name.size()) {
            // restart one name character further from the star's position
            n = ++star_n;
            p = star_p;
            continue;
        }
        return 0;
    }
    return 1;
}

uint32_t ProcessNextMember(TokenStream *ts)
{
    RunContext *ctx = ts->ctx;
    if (ctx)
        ctx->line_pos = nullptr;
    ts->line[0] = '\n';
    ts->line[1] = 0;
    set_token(ts, "");
    std::string before(ts->library, strnlen(ts->library, sizeof ts->library));
    while (!before.empty() && before.back() == ' ')
        before.pop_back();
    auto fail = [&](uint32_t st) {
        set_token(ts, "EOP");
        return st;
    };
    if (ts->single)
        return fail(SCR_Syntax);
    for (;;) {
        JWYQP_handle_t entry = nullptr;
        if (jwyqprdd(ts->lib, &entry) != 0)
            return fail(SCR_Syntax);
        ts->entry = entry;
        if (jwyqpqdr(entry, ts->library, ts->member_name, &ts->attributes) != 0)
            return fail(SCR_QueryFailed);
        if (!ts->has_pattern)
            break;
        if (ts->pattern.find_first_of("?*") == std::string::npos)
            ts->single = true;
        std::string name = ConvertCase(ts->member_name, 2, ctx);
        while (!name.empty() && name.back() == ' ')
            name.pop_back();
        if (MatchMemberName(name, ConvertCase(ts->pattern, 2, ctx)))
            break;
    }
    std::string lib(ts->library);
    lib = lib.substr(0, lib.find(' '));
    std::string mem(ts->member_name);
    if (ctx) {
        ctx->library_name = lib;
        ctx->member_name = mem;
        ctx->member_name2 = mem.substr(0, mem.find(' '));
        separator(ctx);
        msg1(ctx, "Library Name: %s", lib.c_str());
        msg(ctx, "Member Name:  %s", ctx->test() ? ctx->member_name2.c_str() : mem.c_str());
        // a new member starts a new segment of lines
        ctx->line_log.clear();
    }
    ts->members++;
    if (ts->members == 1 || lib != before)
        ts->libraries++;
    if (ts->member) {
        jwyqpclf(ts->member);
        ts->member = nullptr;
    }
    if (jwyqpopf(ts->entry, &ts->member) != 0)
        return fail(SCR_QueryFailed);
    return SCR_OK;
}

uint32_t ReadScriptLine(TokenStream *ts, RunContext *ctx)
{
    memset(ts->line, 0, sizeof ts->line);
    JWYQP_buffer_t d{ts->line, LINE_BUFFER, 0};
    if (!ts->member || jwyqprdf(ts->member, &d) != 0) {
        ts->line[0] = '\n';
        ts->line[1] = 0;
        ctx->line_pos = ts->line;
        return SCR_Syntax;
    }
    // columns beyond 72 are ignored
    uint32_t n = d.length < LINE_COLUMNS ? d.length : LINE_COLUMNS;
    for (uint32_t i = n; i < LINE_COLUMNS; i++)
        ts->line[i] = ' ';
    ts->line[LINE_COLUMNS] = '\n';
    ts->line[LINE_COLUMNS + 1] = 0;
    if (ctx->line_log.size() >= MAX_GROUP_LINES) {
        msg(ctx, "SQL file (segment) exceeds the %d-line maximum", (int)MAX_GROUP_LINES);
        ts->line[0] = '\n';
        ts->line[1] = 0;
        ctx->line_pos = ts->line;
        return SCR_TooLong;
    }
    ctx->line_log.emplace_back(ts->line, LINE_COLUMNS);
    if (!ctx->noprint) {
        bool content = false;
        for (uint32_t i = 0; i < LINE_COLUMNS; i++)
            if (ts->line[i] != ' ')
                content = true;
        if (ctx->plan_count > 1 && ts->line[0] != '$' && ctx->plan_index < MAX_PLANS &&
            !ctx->plan_header[ctx->plan_index] && content) {
            emitf(ctx, "PLAN %d SQL:\n", ctx->plan_index + 1);
            ctx->plan_header[ctx->plan_index] = true;
        }
        emitf(ctx, "%s", ts->line);
    }
    ctx->line_pos = ts->line;
    return SCR_OK;
}

int classify_token(const char *t, uint32_t n)
{
    if (n == 0)
        return TK_WORD;
    if (t[0] == '\'' || t[0] == '"' || (t[0] == 'N' && n > 1 && (t[1] == '\'' || t[1] == '"')))
        return TK_STRING;
    if (n == 1 && (t[0] == '(' || t[0] == ')' || t[0] == ',' || t[0] == ';'))
        return TK_DELIM;
    if (n == 1 && t[0] == '?')
        return TK_MARKER;
    if (n > 2 && t[0] == '0' && (t[1] == 'x' || t[1] == 'X') && isxdigit((unsigned char)t[2]))
        return TK_HEX;
    uint32_t i = 0;
    if ((t[0] == '+' || t[0] == '-') && n > 1)
        i = 1;
    bool digits = true;
    for (uint32_t k = i; k < n; k++)
        if (!isdigit((unsigned char)t[k]))
            digits = false;
    if (digits)
        return TK_INTEGER;
    if (isdigit((unsigned char)t[0])) {
        int dots = 0;
        bool ok = true;
        for (uint32_t k = 0; k < n; k++) {
            if (t[k] == '.')
                dots++;
            else if (!isdigit((unsigned char)t[k]))
                ok = false;
        }
        if (ok && dots == 1)
            return TK_DECIMAL;
    }
    return TK_WORD;
}

uint32_t GetToken(TokenStream *ts, RunContext *ctx)
{
    char tok[MAX_TOKEN + 1];
    uint32_t n = 0;
    char quote = 0;           // inside a string constant of this quote
    bool comment = false;
    bool national = !ctx->test();
    auto end_of_member = [&](uint32_t st) {
        set_token(ts, "EOF");
        return st;
    };
    if (!ctx->line_pos)
        ctx->line_pos = ts->line;
    char *p = ctx->line_pos;
    for (;;) {
        if (*p == '\n' || *p == 0) {
            uint32_t st = ReadScriptLine(ts, ctx);
            if (st != 0)
                return end_of_member(st);
            p = ctx->line_pos;
            continue;
        }
        char c = *p;
        if (comment) {
            if (c == '*' && p[1] == '/') {
                comment = false;
                p += 2;
            } else {
                p++;
            }
            continue;
        }
        if (quote) {
            if (c == quote) {
                if (p[1] == quote) {
                    c = quote;
                    p += 2;
                } else {
                    p++;
                    quote = 0;
                    if (n >= MAX_TOKEN)
                        goto too_long;
                    tok[n++] = c;
                    break;
                }
            } else {
                p++;
            }
            if (n >= MAX_TOKEN)
                goto too_long;
            tok[n++] = c;
            continue;
        }
        if (c == '/' && p[1] == '*') {
            if (n > 0)
                break;
            comment = true;
            p += 2;
            continue;
        }
        if (c == ' ') {
            p++;
            if (n > 0)
                break;
            continue;
        }
        if (c == '\'' || c == '"') {
            bool prefix = national && n == 1 && tok[0] == 'N';
            if (n > 0 && !prefix)
                break;
            quote = c;
            tok[n++] = c;
            p++;
            continue;
        }
        if (c == '(' || c == ')' || c == ',' || c == ';') {
            if (n == 0) {
                tok[n++] = c;
                p++;
            }
            break;
        }
        if (national && c == 'N' && (p[1] == '\'' || p[1] == '"') && n > 0)
            break;
        if (n >= MAX_TOKEN)
            goto too_long;
        tok[n++] = c;
        p++;
    }
    tok[n] = 0;
    ctx->line_pos = p;
    memcpy(ts->token, tok, n + 1);
    ts->token_length = n;
    ts->token_kind = classify_token(tok, n);
    if (ts->token_kind == TK_MARKER)
        ctx->parm_markers++;
    return SCR_OK;
too_long:
    tok[n] = 0;
    ctx->line_pos = p;
    msg(ctx, "Token too long: maximum length = %d token = %s", (int)MAX_TOKEN, tok);
    return end_of_member(SCR_TooLong);
}

} // namespace jmbscr
