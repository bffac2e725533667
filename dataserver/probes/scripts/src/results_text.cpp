// The test runner's results as text: every record of a "RESULTS" (or
// "SAVE") file as one line that reads back into the same records, so that
// expected results live in the repository as text and a fresh results file
// is built from them. Rows carry a comment line with the runner's printing
// of their values, read through the result-set description before them.
#include <cctype>
#include <cstring>
#include <string>
#include <vector>

#include "script_int.h"

namespace jmbscr {

namespace {

std::string quoted(const unsigned char *p, size_t n)
{
    std::string s = "\"";
    char hex[8];
    for (size_t i = 0; i < n; i++) {
        unsigned char c = p[i];
        if (c >= 0x20 && c < 0x7F && c != '"' && c != '\\') {
            s += (char)c;
        } else {
            snprintf(hex, sizeof hex, "\\x%02X", c);
            s += hex;
        }
    }
    return s + "\"";
}

bool unquote(const char *&p, std::string *out)
{
    while (*p == ' ')
        p++;
    if (*p != '"')
        return false;
    p++;
    out->clear();
    while (*p && *p != '"') {
        if (*p == '\\') {
            if (p[1] != 'x' || !isxdigit((unsigned char)p[2]) || !isxdigit((unsigned char)p[3]))
                return false;
            char h[3] = {p[2], p[3], 0};
            out->push_back((char)strtoul(h, nullptr, 16));
            p += 4;
        } else {
            out->push_back(*p++);
        }
    }
    if (*p != '"')
        return false;
    p++;
    return true;
}

bool number(const char *&p, uint16_t *v)
{
    while (*p == ' ')
        p++;
    char *end = nullptr;
    unsigned long x = strtoul(p, &end, 10);
    if (end == p || x > 65535)
        return false;
    *v = (uint16_t)x;
    p = end;
    return true;
}

// A result-set description record read back into a descriptor (types,
// lengths and names), for printing the rows that follow it.
struct Description {
    std::vector<sqlvar> vars;
    bool read(const unsigned char *d, size_t n)
    {
        if (n < 16 || memcmp(d, "SQLDA", 5) != 0)
            return false;
        vars.clear();
        uint16_t cols = get16(d + 14);
        size_t at = 16;
        for (uint16_t c = 0; c < cols; c++) {
            if (at + 6 > n)
                return false;
            sqlvar v{};
            v.sqltype = (int16_t)get16(d + at);
            v.sqlmlen = (int16_t)get16(d + at + 2);
            v.sqlnamel = (int16_t)std::min<uint16_t>(get16(d + at + 4), 30);
            if (at + 6 + (size_t)v.sqlnamel > n)
                return false;
            memcpy(v.sqlname, d + at + 6, (size_t)v.sqlnamel);
            at += 6 + (size_t)get16(d + at + 4);
            vars.push_back(v);
        }
        return true;
    }
};

void write_text(void *self, const char *line, size_t n)
{
    static_cast<std::string *>(self)->append(line, n);
}

std::string row_printing(const Description &desc, const unsigned char *d, size_t n)
{
    std::string text;
    RunContext ctx;
    ctx.out = Output{write_text, &text};
    ctx.singlecol = 1;
    ctx.run_mode = 4;
    size_t at = 0;
    for (const sqlvar &col : desc.vars) {
        if (at + 4 > n)
            break;
        uint16_t len = get16(d + at + 2);
        if (at + 4 + len > n)
            break;
        sqlvar v = col;
        v.sqllen = (int16_t)len;
        v.sqldata = const_cast<unsigned char *>(d + at + 4);
        PrintColumnValue(&v, &ctx, true);
        at += 4 + len;
    }
    flush_line(&ctx);
    // one line: the dump's own line ends become blanks
    for (char &c : text)
        if (c == '\n')
            c = ' ';
    while (!text.empty() && text.back() == ' ')
        text.pop_back();
    return text;
}

} // namespace

uint32_t ExportResults(KEY1_handle_t file, FILE *out)
{
    KEY1_handle_t browse{};
    uint32_t st = KEY1_StartBrowse(file.token, file.object, "", 0, &browse);
    if (st == KEY1_NotThere)
        return 0;
    if (st)
        return st;
    fprintf(out, "# Results of the test-script runner: one record a line,\n"
                 "# REC \"<test case>\" <number> <sample> <plan> <row> \"<data>\"\n");
    unsigned char block[REFERENCE_SIZE];
    uint32_t len = 0;
    Description desc;
    while ((st = KEY1_ReadNext(browse.token, browse.object, 0, block, sizeof block, &len)) == 0) {
        uint32_t at = 4;
        uint16_t count = len >= 4 ? get16(block) : 0;
        for (uint16_t i = 0; i < count && at + RECORD_HEADER <= len; i++) {
            const unsigned char *r = block + at;
            uint16_t rl = get16(r);
            if (rl < RECORD_HEADER || at + rl > len)
                break;
            const unsigned char *d = r + RECORD_HEADER;
            size_t dn = rl - RECORD_HEADER;
            if (desc.read(d, dn)) {
                fprintf(out, "# result set:");
                for (const sqlvar &v : desc.vars)
                    fprintf(out, " %.*s(%d,%d)", v.sqlnamel, v.sqlname, v.sqltype, v.sqlmlen);
                fprintf(out, "\n");
            } else if (!desc.vars.empty() && dn >= 4 && memcmp(d, "Success", 7) != 0 && memcmp(d, "Error: ", 7) != 0 &&
                       memcmp(d, "Wait for", 8) != 0) {
                fprintf(out, "# %s\n", row_printing(desc, d, dn).c_str());
            }
            fprintf(out, "REC %s %u %u %u %u %s\n", quoted(r + 2, 10).c_str(), get16(r + 12), get16(r + 14),
                    get16(r + 16), get16(r + 18), quoted(d, dn).c_str());
            at += rl;
        }
    }
    uint32_t reason = 0;
    KEY1_EndBrowse(browse.token, browse.object, &reason);
    return st == KEY1_NotThere ? 0 : st;
}

uint32_t ImportResults(FILE *in, KEY1_handle_t file, uint32_t *line_number)
{
    RunContext ctx;
    ctx.library_kind = 2;
    reset_block(&ctx);
    char line[8192];
    uint32_t n = 0;
    std::string last_case;
    uint32_t st = 0;
    if (line_number)
        *line_number = 0;
    while (fgets(line, sizeof line, in)) {
        n++;
        const char *p = line;
        while (*p == ' ')
            p++;
        if (*p == '#' || *p == '\n' || *p == '\r' || *p == 0)
            continue;
        std::string name, data;
        uint16_t number_, sample, plan, row;
        bool ok = strncmp(p, "REC ", 4) == 0;
        if (ok) {
            p += 4;
            ok = unquote(p, &name) && name.size() == 10 && number(p, &number_) && number(p, &sample) &&
                 number(p, &plan) && number(p, &row) && unquote(p, &data) && data.size() <= RECORD_DATA;
        }
        if (!ok) {
            if (line_number)
                *line_number = n;
            return SCR_WrongValue;
        }
        std::string key = name + std::to_string(number_);
        if (key != last_case && (st = WriteResultsBlock(&ctx, file)) != 0)
            return st;
        last_case = key;
        Record r;
        memcpy(r.bytes + 2, name.data(), 10);
        put16(r.bytes + 12, number_);
        put16(r.bytes + 14, sample);
        put16(r.bytes + 16, plan);
        put16(r.bytes + 18, row);
        record_put(&r, data.data(), data.size());
        if ((st = SaveResultRecord(&r, &ctx, file)) != 0)
            return st;
    }
    return WriteResultsBlock(&ctx, file);
}

bool VerificationSummary(const std::string &output, int *passed, int *failed)
{
    auto value = [&](const char *label, int *v) {
        size_t at = output.rfind(label);
        if (at == std::string::npos)
            return false;
        *v = atoi(output.c_str() + at + strlen(label));
        return true;
    };
    int matched = 0, discrepancies = 0, errors = 0;
    if (!value("* Total Test Cases that Matched ......... ", &matched) ||
        !value("* Total Test Cases with Discrepancies ... ", &discrepancies) ||
        !value("* Total QZ/DS Errors Encountered ........ ", &errors))
        return false;
    *passed = matched;
    *failed = discrepancies + errors;
    return true;
}

} // namespace jmbscr
