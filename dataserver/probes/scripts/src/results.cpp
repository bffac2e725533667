// Saved results and comparison of the test runner. Everything a test case
// produces becomes a result record (a 20-byte header of 16-bit
// little-endian numbers and at most 1,000 data bytes); the save modes pack
// the records into blocks of at most 1,024 bytes keyed by the 18 header
// bytes of their first record in "SAVE" or "RESULTS"; the verify mode reads
// the blocks of the same test case back from "RESULTS" and compares record
// by record, printing every discrepancy.
#include <algorithm>
#include <cstdarg>
#include <cstring>

#include "script_int.h"

namespace jmbscr {

namespace {

// Header offsets.
enum : uint32_t { H_LEN = 0, H_NAME = 2, H_CASE = 12, H_SAMPLE = 14, H_PLAN = 16, H_ROW = 18 };

void end_browse(RunContext *ctx)
{
    if (!ctx->browse_active)
        return;
    uint32_t reason = 0;
    uint32_t st = KEY1_EndBrowse(ctx->browse.token, ctx->browse.object, &reason);
    if (st)
        say(ctx, "Test Case \"%s(%d)\": KEY1_EndBrowse status = %d", ctx->member_name2.c_str(),
            ctx->case_number + 1, (int)st);
    ctx->browse_active = false;
    ctx->browse = KEY1_handle_t{};
}

// The stored record to compare with next, reading the next block when the
// current one is used up; null when none is left.
const unsigned char *stored_record(RunContext *ctx)
{
    if (ctx->browse_active && ctx->ref_compared >= ctx->ref_count) {
        uint32_t len = 0;
        ctx->ref_count = ctx->ref_compared = 0;
        uint32_t st = KEY1_ReadNext(ctx->browse.token, ctx->browse.object, 0, ctx->reference, REFERENCE_SIZE, &len);
        if (st) {
            if (st != KEY1_NotThere)
                say(ctx, "Test Cases in \"%s\": KEY1_ReadNext status = %d", ctx->member_name2.c_str(), (int)st);
            end_browse(ctx);
            ctx->browse_ended = true;
        } else if (len >= 4 && len <= REFERENCE_SIZE) {
            ctx->ref_count = get16(ctx->reference);
            ctx->ref_pos = 4;
        }
    }
    if (ctx->ref_compared >= ctx->ref_count)
        return nullptr;
    const unsigned char *s = ctx->reference + ctx->ref_pos;
    uint16_t l = get16(s);
    if (l < RECORD_HEADER || ctx->ref_pos + l > REFERENCE_SIZE) {
        ctx->ref_compared = ctx->ref_count;   // a damaged block ends the reference
        return nullptr;
    }
    return s;
}

void step_stored(RunContext *ctx)
{
    const unsigned char *s = ctx->reference + ctx->ref_pos;
    ctx->ref_pos += get16(s);
    ctx->ref_compared++;
}

std::string data_text(const unsigned char *rec)
{
    uint16_t l = get16(rec);
    std::string s(reinterpret_cast<const char *>(rec + RECORD_HEADER), l > RECORD_HEADER ? l - RECORD_HEADER : 0);
    for (char &c : s)
        if ((unsigned char)c < 0x20)
            c = '.';
    return s;
}

void print_record_lines(RunContext *ctx, const char *which, const unsigned char *rec)
{
    say(ctx, "     %s results: length: %d", which, (int)get16(rec));
    say(ctx, "                      key:    %-8.8s %02.2d %02.2d %02.2d %02.2d", (const char *)rec + H_NAME,
        (int)get16(rec + H_CASE), (int)get16(rec + H_SAMPLE), (int)get16(rec + H_PLAN), (int)get16(rec + H_ROW));
    say(ctx, "                      data:  \"%s\" ", data_text(rec).c_str());
}

} // namespace

void reset_block(RunContext *ctx)
{
    ctx->block_count = 0;
    ctx->block_used = 4;
    memset(ctx->block, ' ', sizeof ctx->block);
    put16(ctx->block, 0);
    put16(ctx->block + 2, 4);
}

void stamp_record(Record *r, RunContext *ctx, uint16_t plan)
{
    unsigned char *h = r->bytes;
    memset(h + H_NAME, ' ', 10);
    memcpy(h + H_NAME, ctx->member_name.data(), std::min<size_t>(10, ctx->member_name.size()));
    put16(h + H_CASE, ctx->case_number);
    put16(h + H_SAMPLE, ctx->sample_number);
    put16(h + H_PLAN, plan);
    put16(h + H_ROW, ctx->row_number);
    put16(h + H_LEN, (uint16_t)r->end);
}

bool record_put(Record *r, const void *data, size_t n)
{
    size_t room = RECORD_HEADER + RECORD_DATA - r->end;
    size_t k = std::min(room, n);
    if (k)
        memcpy(r->bytes + r->end, data, k);
    r->end += (uint32_t)k;
    return k == n;
}

bool RecordSqlda(const sqlda *da, Record *r)
{
    unsigned char head[16];
    memcpy(head, da->sqldaid, 8);
    uint32_t bc = (uint32_t)da->sqldabc;
    for (int i = 0; i < 4; i++)
        head[8 + i] = (unsigned char)(bc >> (8 * i));
    put16(head + 12, (uint16_t)da->sqln);
    put16(head + 14, (uint16_t)da->sqld);
    bool ok = record_put(r, head, 16);
    for (int c = 0; c < da->sqld && ok; c++) {
        const sqlvar &v = da->sqlvar[c];
        unsigned char col[6];
        int nl = std::clamp<int>(v.sqlnamel, 0, 30);
        put16(col, (uint16_t)v.sqltype);
        put16(col + 2, (uint16_t)v.sqlmlen);
        put16(col + 4, (uint16_t)nl);
        ok = record_put(r, col, 6) && record_put(r, v.sqlname, (size_t)nl);
    }
    return ok;
}

uint32_t WriteResultsBlock(RunContext *ctx, KEY1_handle_t file)
{
    if (ctx->block_count == 0)
        return 0;
    put16(ctx->block, ctx->block_count);
    put16(ctx->block + 2, ctx->block_used);
    uint32_t st = KEY1_AddRecord(file.token, file.object, ctx->block + 4 + H_NAME, RECORD_KEY, ctx->block,
                                 ctx->block_used);
    reset_block(ctx);
    return st;
}

uint32_t SaveResultRecord(Record *r, RunContext *ctx, KEY1_handle_t file)
{
    uint32_t st = 0;
    put16(r->bytes + H_LEN, (uint16_t)r->end);
    if (ctx->block_used + r->end > BLOCK_SIZE)
        st = WriteResultsBlock(ctx, file);
    memcpy(ctx->block + ctx->block_used, r->bytes, r->end);
    ctx->block_used = (uint16_t)(ctx->block_used + r->end);
    ctx->block_count++;
    put16(ctx->block, ctx->block_count);
    put16(ctx->block + 2, ctx->block_used);
    r->end = RECORD_HEADER;
    ctx->row_number++;
    return st;
}

void PrintRecordDifferences(const unsigned char *stored, const unsigned char *current, RunContext *ctx)
{
    static const struct {
        uint32_t off;
        const char *name;
    } fields[] = {{H_CASE, "testcase number"}, {H_SAMPLE, "sample number"}, {H_PLAN, "plan number"},
                  {H_ROW, "row number"}};
    if (memcmp(stored + H_NAME, current + H_NAME, 10) != 0) {
        say(ctx, "Stored  testcase name: %*.*s", 10, 10, (const char *)stored + H_NAME);
        say(ctx, "Current testcase name: %*.*s", 10, 10, (const char *)current + H_NAME);
        say(ctx, " ");
    }
    for (const auto &f : fields)
        if (get16(stored + f.off) != get16(current + f.off)) {
            say(ctx, "Stored  %s: %d", f.name, (int)get16(stored + f.off));
            say(ctx, "Current %s: %d", f.name, (int)get16(current + f.off));
            say(ctx, " ");
        }
    const sqlda *da = ctx->last_output;
    if (!da)
        return;
    uint32_t sp = RECORD_HEADER, cp = RECORD_HEADER;
    uint32_t send = get16(stored), cend = get16(current);
    auto value = [&](const unsigned char *rec, uint32_t at, uint32_t end, const sqlvar &col, uint16_t *ind,
                     uint16_t *len) -> bool {
        if (at + 4 > end)
            return false;
        *ind = get16(rec + at);
        *len = get16(rec + at + 2);
        if (at + 4 + *len > end)
            *len = (uint16_t)(end - at - 4);
        (void)col;
        return true;
    };
    auto show = [&](const sqlvar &col, const unsigned char *data, uint16_t len) {
        sqlvar v = col;
        v.sqllen = (int16_t)len;
        v.sqldata = const_cast<unsigned char *>(data);
        int saved = ctx->singlecol;
        ctx->singlecol = 1;
        PrintColumnValue(&v, ctx, true);
        ctx->singlecol = saved;
        flush_line(ctx);
    };
    for (int c = 0; c < da->sqld; c++) {
        const sqlvar &col = da->sqlvar[c];
        int nl = std::clamp<int>(col.sqlnamel, 0, 30);
        uint16_t si = 0, sl = 0, ci = 0, cl = 0;
        bool has_s = value(stored, sp, send, col, &si, &sl);
        bool has_c = value(current, cp, cend, col, &ci, &cl);
        if (!has_s && !has_c)
            break;
        if (!has_s) {
            emitf(ctx, "%*.*s unmatched current value: ", nl, nl, col.sqlname);
            show(col, current + cp + 4, cl);
            emit(ctx, "  \n", 3);
        } else if (!has_c) {
            emitf(ctx, "%*.*s unmatched stored value: ", nl, nl, col.sqlname);
            show(col, stored + sp + 4, sl);
            emit(ctx, "  \n", 3);
        } else {
            if (si != ci) {
                say(ctx, "%*.*s stored  null indicator: %d", nl, nl, col.sqlname, (int)(int16_t)si);
                say(ctx, "%*.*s current null indicator: %d", nl, nl, col.sqlname, (int)(int16_t)ci);
            }
            if (sl != cl) {
                say(ctx, "%*.*s stored  value length: %d", nl, nl, col.sqlname, (int)sl);
                say(ctx, "%*.*s current value length: %d", nl, nl, col.sqlname, (int)cl);
            }
            if (sl != cl || memcmp(stored + sp + 4, current + cp + 4, sl) != 0) {
                emitf(ctx, "%*.*s stored  value: ", nl, nl, col.sqlname);
                show(col, stored + sp + 4, sl);
                emit(ctx, "  \n", 3);
                emitf(ctx, "%*.*s current value: ", nl, nl, col.sqlname);
                show(col, current + cp + 4, cl);
                emit(ctx, "  \n", 3);
            }
        }
        if (has_s)
            sp += 4 + sl;
        if (has_c)
            cp += 4 + cl;
    }
}

int CompareResultRecord(Record *r, RunContext *ctx, int32_t row_arg)
{
    ctx->noprint = false;
    put16(r->bytes + H_LEN, (uint16_t)r->end);
    const char *name = ctx->member_name2.c_str();
    int number = ctx->case_number + 1;
    int found = 0;
    if (!ctx->case_started) {
        // the first record of the test case starts its browse
        ctx->case_started = true;
        end_browse(ctx);
        ctx->ref_count = ctx->ref_compared = 0;
        ctx->browse_ended = ctx->more_rows_reported = false;
        uint32_t st = KEY1_StartBrowse(ctx->results_file.token, ctx->results_file.object, r->bytes + H_NAME,
                                       ctx->key_length, &ctx->browse);
        if (st) {
            found = 1;
            ctx->browse_ended = true;
            ctx->more_rows_reported = true;
            if (st == KEY1_NotThere)
                say(ctx, "Test Cases in \"%s\": no saved results", name);
            else
                say(ctx, "Test Cases in \"%s\": KEY1_StartBrowse status = %d", name, (int)st);
        } else {
            ctx->browse_active = true;
        }
    }
    const unsigned char *s = stored_record(ctx);
    if (row_arg == -1) {
        if (s && memcmp(s + H_NAME, r->bytes + H_NAME, 16) == 0) {
            found = 1;
            say(ctx, "Test Case \"%s(%d)\": current results have fewer rows", name, number);
            // the rest of this rowset's stored rows is not compared with the next rowset
            while (s && memcmp(s + H_NAME, r->bytes + H_NAME, 16) == 0) {
                step_stored(ctx);
                s = stored_record(ctx);
            }
        } else if (ctx->browse_active && s && memcmp(s + H_NAME, r->bytes + H_NAME, 10) != 0) {
            end_browse(ctx);
        }
    } else if (s && memcmp(s + H_NAME, r->bytes + H_NAME, 10 + 2) == 0) {
        uint16_t sl = get16(s), cl = (uint16_t)r->end;
        bool length_differs = sl != cl;
        bool differs = length_differs || memcmp(s + 2, r->bytes + 2, cl - 2) != 0;
        if (differs) {
            found = 1;
            uint16_t plan = get16(r->bytes + H_PLAN);
            bool select = plan < MAX_PLANS && ctx->plans && ctx->plans->kind[plan] == SK_SELECT;
            if (row_arg > ctx->row_base) {
                int row = row_arg - ctx->row_base;
                if (length_differs) {
                    say(ctx, "Test case \"%s(%d)\": length discrepancy in row %d:", name, number, row);
                    say(ctx, "                         stored  row length: %d", (int)sl);
                    say(ctx, "                         current row length: %d", (int)cl);
                } else {
                    say(ctx, "Test case \"%s(%d)\": discrepancy in row %d", name, number, row);
                }
                PrintRecordDifferences(s, r->bytes, ctx);
            } else {
                const char *what = row_arg < ctx->row_base ? (length_differs ? "Asynchronous notify length discrepancy"
                                                                             : "Asynchronous notify discrepancy")
                                   : select ? (length_differs ? "SQLDA length discrepancy" : "SQLDA discrepancy")
                                            : (length_differs ? "Update SQL status record length discrepancy"
                                                              : "Update SQL status discrepancy");
                say(ctx, "Test case \"%s(%d)\": %s", name, number, what);
                if (length_differs) {
                    print_record_lines(ctx, "current", r->bytes);
                    print_record_lines(ctx, "stored ", s);
                }
            }
        }
        step_stored(ctx);
    } else if (!ctx->more_rows_reported) {
        ctx->more_rows_reported = true;
        found = 1;
        if (row_arg == 0)
            say(ctx, "Test Case \"%s(%d)\": no saved results", name, number);
        else
            say(ctx, "Test Case \"%s(%d)\": current results have more rows", name, number);
    }
    r->end = RECORD_HEADER;
    ctx->row_number++;
    ctx->noprint = true;
    return found;
}

void record_point(RunContext *ctx, Record *r, uint16_t plan, int32_t row_arg)
{
    uint32_t end = r->end;
    stamp_record(r, ctx, plan);
    r->end = end;
    if (ctx->verifying()) {
        if (CompareResultRecord(r, ctx, row_arg))
            ctx->group_discrepancy = true;
    } else if (ctx->saving()) {
        SaveResultRecord(r, ctx, ctx->save_file);
    }
}

void record_text(RunContext *ctx, uint16_t plan, int32_t row_arg, const char *fmt, ...)
{
    char buf[RECORD_DATA + 1];
    va_list ap;
    va_start(ap, fmt);
    int n = vsnprintf(buf, sizeof buf, fmt, ap);
    va_end(ap);
    Record r;
    record_put(&r, buf, (size_t)std::clamp(n, 0, (int)RECORD_DATA));
    record_point(ctx, &r, plan, row_arg);
}

void end_group_results(RunContext *ctx)
{
    if (ctx->saving()) {
        WriteResultsBlock(ctx, ctx->save_file);
        msg(ctx, "Testcase \"%s(%d)\" results written to the SAVE file", ctx->member_name2.c_str(),
            ctx->case_number + 1);
        if (ctx->library_kind == 3)
            separator(ctx);
    } else if (ctx->verifying()) {
        end_browse(ctx);
        if (ctx->group_discrepancy) {
            ctx->cases_discrepant++;
            for (const std::string &l : ctx->line_log)
                say(ctx, "%s", l.c_str());
            say(ctx, " ");
        } else {
            ctx->cases_matched++;
        }
    }
    ctx->group_discrepancy = false;
    ctx->case_started = false;
}

} // namespace jmbscr
