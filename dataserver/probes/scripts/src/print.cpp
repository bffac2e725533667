// Output of the script runners: lines assembled in the run context and
// handed whole to the caller's output (standard output by default, one
// write per line), message lines, and the printing of column values and
// SQL descriptors.
#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <unistd.h>

#include "script_int.h"

namespace jmbscr {

namespace {

void write_stdout(void *, const char *line, size_t n)
{
    while (n > 0) {
        ssize_t k = ::write(1, line, n);
        if (k <= 0)
            return;
        line += k;
        n -= (size_t)k;
    }
}

void vemit(RunContext *ctx, const char *fmt, va_list ap)
{
    char buf[4200];
    va_list aq;
    va_copy(aq, ap);
    int n = vsnprintf(buf, sizeof buf, fmt, aq);
    va_end(aq);
    if (n < 0)
        return;
    if ((size_t)n < sizeof buf) {
        emit(ctx, buf, (size_t)n);
        return;
    }
    std::string big((size_t)n + 1, '\0');
    vsnprintf(big.data(), big.size(), fmt, ap);
    emit(ctx, big.data(), (size_t)n);
}

} // namespace

void write_line(const Output &out, const char *line, size_t n)
{
    // the notify exit writes from the SQL client's thread: lines never interleave
    static std::mutex lines;
    std::lock_guard<std::mutex> g(lines);
    if (out.write)
        out.write(out.self, line, n);
    else
        write_stdout(nullptr, line, n);
}

void emit(RunContext *ctx, const char *text, size_t n)
{
    for (size_t i = 0; i < n; i++) {
        ctx->pending.push_back(text[i]);
        if (text[i] == '\n') {
            write_line(ctx->out, ctx->pending.data(), ctx->pending.size());
            ctx->pending.clear();
        }
    }
}

void flush_line(RunContext *ctx)
{
    if (!ctx->pending.empty())
        emit(ctx, "\n", 1);
}

void emitf(RunContext *ctx, const char *fmt, ...)
{
    va_list ap;
    va_start(ap, fmt);
    vemit(ctx, fmt, ap);
    va_end(ap);
}

void msg(RunContext *ctx, const char *fmt, ...)
{
    if (ctx->noprint)
        return;
    va_list ap;
    va_start(ap, fmt);
    vemit(ctx, fmt, ap);
    va_end(ap);
    emit(ctx, " \n \n", 4);
}

void msg1(RunContext *ctx, const char *fmt, ...)
{
    if (ctx->noprint)
        return;
    va_list ap;
    va_start(ap, fmt);
    vemit(ctx, fmt, ap);
    va_end(ap);
    emit(ctx, " \n", 2);
}

void say(RunContext *ctx, const char *fmt, ...)
{
    va_list ap;
    va_start(ap, fmt);
    vemit(ctx, fmt, ap);
    va_end(ap);
    emit(ctx, "\n", 1);
}

void separator(RunContext *ctx)
{
    if (!ctx->noprint)
        emit(ctx, "  \n", 3);
}

void blank_line(RunContext *ctx)
{
    if (!ctx->noprint)
        emit(ctx, " \n", 2);
}

namespace {

bool is_varying(int t)
{
    return t == 448 || t == 449 || t == 1010 || t == 1011 || t == 1018 || t == 1019;
}

bool no_data(const void *p)
{
    return !p || (uintptr_t)p == 0xFBFBFBFBu;
}

void hex_dump(RunContext *ctx, const unsigned char *b, int n)
{
    if (n <= 0)
        return;
    std::string line = "0x";
    size_t pos = 2;
    char g[16];
    for (int i = 0; i < n; i += 4) {
        int k = std::min(4, n - i);
        const unsigned char *p = b + i;
        if (k == 4)
            snprintf(g, sizeof g, "%08.8x ", (unsigned)(p[0] | p[1] << 8 | p[2] << 16 | (unsigned)p[3] << 24));
        else if (k == 3)
            snprintf(g, sizeof g, "%04.4x%02.2x ", (unsigned)(p[0] | p[1] << 8), (unsigned)p[2]);
        else if (k == 2)
            snprintf(g, sizeof g, "%04.4x ", (unsigned)(p[0] | p[1] << 8));
        else
            snprintf(g, sizeof g, "%02.2x ", (unsigned)p[0]);
        line += g;
        pos += 9;
        if (pos > 70) {
            line += "\n";
            emit(ctx, line.data(), line.size());
            line = "  ";
            pos = 2;
        }
    }
    if (ctx->singlecol < 0)
        line += "\n";
    emit(ctx, line.data(), line.size());
}

} // namespace

void PrintColumnValue(const sqlvar *var, RunContext *ctx, bool force)
{
    if (ctx->noprint && !force)
        return;
    int type = var->sqltype;
    // The test runner does not know the types from 1008 on: it dumps them.
    bool chars = is_char_type(type) && !(ctx->test() && type >= 1008);
    int n = std::clamp<int>(var->sqllen, 0, 1024);
    unsigned char buf[1024 + 40];
    int w = n;
    if (chars) {
        memset(buf, ' ', sizeof buf);
        if (is_varying(type) && var->sqlmlen >= 1 && var->sqlmlen <= 34)
            w = std::max(0, var->sqlmlen - 2);
    } else {
        memset(buf, 0, sizeof buf);
    }
    if (!no_data(var->sqldata))
        memcpy(buf, var->sqldata, (size_t)n);
    char out[1100];
    if (chars) {
        buf[w] = 0;
        snprintf(out, sizeof out, "%-*.*s ", w, w, (const char *)buf);
        emit(ctx, out, strlen(out));
    } else if (type == 2) {
        snprintf(out, sizeof out, "%-5u ", (unsigned)get16(buf));
        emit(ctx, out, strlen(out));
    } else if (type == 496 || type == 497) {
        int32_t v = (int32_t)(buf[0] | buf[1] << 8 | buf[2] << 16 | (uint32_t)buf[3] << 24);
        snprintf(out, sizeof out, "%-11d ", v);
        emit(ctx, out, strlen(out));
    } else if (type == 500 || type == 501) {
        snprintf(out, sizeof out, "%-6d ", (int)(int16_t)get16(buf));
        emit(ctx, out, strlen(out));
    } else {
        hex_dump(ctx, buf, n);
        return;
    }
    if (ctx->singlecol < 0)
        emit(ctx, "\n", 1);
}

void PrintSqlda(const sqlda *da, RunContext *ctx)
{
    if (ctx->noprint || !da)
        return;
    msg(ctx, "SQLDA:");
    emitf(ctx, " sqldaid ... \"%-8.8s\" \n", da->sqldaid);
    emitf(ctx, " sqldabc ... %d\n", (int)da->sqldabc);
    emitf(ctx, " sqln ...... %d\n", (int)da->sqln);
    msg(ctx, " sqld ...... %d", (int)da->sqld);
    msg(ctx, " COL TYPE MLEN  NAMELEN     NAME");
    for (int i = 0; i < da->sqld; i++) {
        const sqlvar &v = da->sqlvar[i];
        char name[31];
        int nl = std::clamp<int>(v.sqlnamel, 0, 30);
        memcpy(name, v.sqlname, (size_t)nl);
        name[nl] = 0;
        emitf(ctx, " %-3.3d %-4.4d %-4.4d    %-2.2d    %-30s\n", i, (int)v.sqltype, (int)v.sqlmlen, (int)v.sqlnamel,
              name);
    }
    separator(ctx);
    msg(ctx, "ROWS:");
}

} // namespace jmbscr
