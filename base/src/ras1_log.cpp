// Trace log files and the "ras1" console commands. The configuration
// variable JVO_RAS1_LOG names the log files (one name, a list of up to 16, or
// one pattern expanded by COUNT), their size LIMIT, the files PRESERVE keeps
// from the first cycle, and an inventory file that remembers the log files of
// successive runs (MAXFILES of them) and deletes the older ones. Without the
// variable a default is derived from the home directory and the process name
// ("<logs>/<process>_<start>-NN.log", five files of 8 MB). Records reach the
// current file through the output routine of ras1_core.cpp, which calls
// roll() when the next record would not fit.
//
// Rolling, with n files and PRESERVE k (all under the log lock):
//   configured --roll()--> file 0 --full--> file 1 --> ... --> file n-1
//   file n-1 --full--> file k (files 0..k-1 keep the start of the process)
// A file that cannot be opened leaves the current one in use; the next
// switch tries the file after it.
//
// Safety: the inventory is outside input (another run, another user may have
// written it), so it only ever deletes files that sit in the directory of the
// configured log files and whose names end in ".log"; log and inventory files
// are created with mode 0640.
#include "ras1_int.h"
#include "crf1.h"
#include "lex1.h"

#include <errno.h>
#include <fcntl.h>
#include <initializer_list>
#include <stdlib.h>
#include <string.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

RAS1_UNIT("RAS1", "1.1");

namespace jvora {
namespace {

constexpr uint32_t name_room = 512;

// --- name merging ---------------------------------------------------------------
// A file name in five parts: drive ("x:"), directory (through the last '/'),
// stem (through the last '-' of the name proper), middle, extension (from the
// last '.' when no '-' follows it).
struct parts {
    std::string drive, dir, stem, middle, ext;
};

parts split(const std::string &f)
{
    parts p;
    size_t i = 0;
    if (f.size() >= 2 && f[1] == ':') {
        p.drive = f.substr(0, 2);
        i = 2;
    }
    size_t slash = f.find_last_of("/\\");
    if (slash != std::string::npos && slash >= i) {
        p.dir = f.substr(i, slash + 1 - i);
        i = slash + 1;
    }
    std::string name = f.substr(i);
    size_t dot = name.rfind('.');
    if (dot != std::string::npos && name.find('-', dot) == std::string::npos) {
        p.ext = name.substr(dot);
        name.resize(dot);
    }
    size_t dash = name.rfind('-');
    if (dash != std::string::npos) {
        p.stem = name.substr(0, dash + 1);
        p.middle = name.substr(dash + 1);
    } else {
        p.middle = name;
    }
    return p;
}

bool merge(const std::string &pattern, const std::string &override_, std::string &out)
{
    parts a = split(pattern), b = split(override_);
    out = (b.drive.empty() ? a.drive : b.drive) + (b.dir.empty() ? a.dir : b.dir) +
          (b.stem.empty() ? a.stem : b.stem) + (b.middle.empty() ? a.middle : b.middle) +
          (b.ext.empty() ? a.ext : b.ext);
    return out.size() + 1 <= name_room;
}

std::string dir_of(const char *name)
{
    const char *s = strrchr(name, '/');
    return s ? std::string(name, s + 1 - name) : std::string("./");
}

bool ends_with_log(const std::string &s)
{
    return s.size() > 4 && s.compare(s.size() - 4, 4, ".log") == 0;
}

// A symbolic link where a log file should be is not followed (its target
// would be truncated): the open fails and the file is not used.
int open_0640(const char *name)
{
    return open(name, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0640);
}

// The inventory: the new name first, then the names read while fewer than
// MAXFILES are written; the older ones are deleted.
void update_inventory(pab *p, const char *fresh)
{
    if (!p->inventory || !p->maxfiles)
        return;
    std::vector<std::string> names;
    if (FILE *f = fopen(p->inventory, "re")) {
        char line[1024];
        while (names.size() < p->maxfiles && fgets(line, sizeof line, f)) {
            size_t n = strlen(line);
            if (n == 0 || line[n - 1] != '\n')
                break;  // a line of 1023 characters or more ends the reading
            line[--n] = 0;
            if (n)
                names.emplace_back(line);
        }
        fclose(f);
    }
    // Rewritten beside itself and renamed over: a reader never sees half an
    // inventory, and the file always has the mode of a fresh one.
    std::string temp = std::string(p->inventory) + ".new";
    int fd = open_0640(temp.c_str());
    FILE *f = fd >= 0 ? fdopen(fd, "w") : nullptr;
    if (!f) {
        if (fd >= 0)
            close(fd);
        return;
    }
    uint32_t written = 1;
    fprintf(f, "%s\n", fresh);
    for (const std::string &n : names) {
        if (n == fresh)
            continue;
        if (written < p->maxfiles) {
            fprintf(f, "%s\n", n.c_str());
            ++written;
            continue;
        }
        bool ours = false, here = false;
        for (uint32_t i = 0; i < p->file_count; ++i) {
            if (n == p->logs[i])
                ours = true;
            if (dir_of(n.c_str()) == dir_of(p->logs[i]))
                here = true;
        }
        if (here && !ours && ends_with_log(n) && n.find("/../") == std::string::npos)
            unlink(n.c_str());
    }
    if (fclose(f) == 0)
        rename(temp.c_str(), p->inventory);
    else
        unlink(temp.c_str());
}

// --- configuration ----------------------------------------------------------------
const char *const k_log_keys[] = {"inventory", "limit", "maxfiles", "count", "preserve"};

bool is_number(const LEX1_element_t *e)
{
    if (!e || e->kind != LEX1_VALUE || !e->length)
        return false;
    for (uint32_t i = 0; i < e->length; ++i)
        if (e->text[i] < '0' || e->text[i] > '9')
            return false;
    return true;
}

#define LOGMSG(out, ...) BSS1_PrintFormat((out), __VA_ARGS__)

// A number of the value's keyword: digits only, and no more than 32 bits
// hold (the megabytes of LIMIT then fit in 64 bits).
bool number(const LEX1_element_t *e, uint32_t &v)
{
    if (!is_number(e))
        return false;
    errno = 0;
    unsigned long long n = strtoull(e->text, nullptr, 10);
    if (errno == ERANGE || n > UINT32_MAX)
        return false;
    v = uint32_t(n);
    return true;
}

uint32_t log_config(BSS1_format_t *out, const char *, void *user, const char *value, int32_t length)
{
    RAS1_ENTRY();
    pab *p = static_cast<pab *>(user);
    if (!value || length == 0 || (length < 0 && !*value))
        RAS1_RETURN(0u);

    LEX1_handle_t h;
    uint32_t rc = LEX1_New(&h, 2, nullptr, nullptr);
    if (rc) {
        LOGMSG(out, "JVO_RAS1_LOG; %s(%d): LEX1_New(%u)\n", "ras1_log.cpp", __LINE__, rc);
        RAS1_RETURN(STC1_Shortage);
    }
    static const uint16_t word = LEX1_WORDCHAR;
    for (char c : {':', '.', '\\', '/', '$', '-', '#', '~'})
        LEX1_Character(h, (unsigned char)c, &word, nullptr);
    LEX1_list_t *list = nullptr;
    rc = LEX1_String(h, value, length);
    if (rc) {
        LOGMSG(out, "JVO_RAS1_LOG; %s(%d): LEX1_String(%u)\n", "ras1_log.cpp", __LINE__, rc);
        LEX1_Delete(&h);
        RAS1_RETURN(STC1_BadArgument);
    }
    rc = LEX1_ArgList(h, &list);
    LEX1_Delete(&h);
    if (rc) {
        LOGMSG(out, "JVO_RAS1_LOG; %s(%d): LEX1_ArgList(%u)\n", "ras1_log.cpp", __LINE__, rc);
        RAS1_RETURN(STC1_BadArgument);
    }
    struct freer {
        LEX1_list_t *l;
        ~freer() { LEX1_FreeArgList(l); }
    } hold{list};

    LEX1_element_t *pos[1] = {}, *kw[5] = {};
    uint32_t posfound = 1, kwfound = 5;
    rc = LEX1_Parse(out, list, LEX1_ALL | LEX1_LISTS, 1, &posfound, pos, 0, &kwfound, kw, k_log_keys);
    if (rc) {
        LOGMSG(out, "JVO_RAS1_LOG; %s(%d): LEX1_Parse(%u)\n", "ras1_log.cpp", __LINE__, rc);
        RAS1_RETURN(STC1_BadArgument);
    }

    std::vector<std::string> names;
    if (pos[0]->kind == LEX1_NESTED) {
        LEX1_list_t *l = pos[0]->list;
        if (l->count < 1 || l->count > max_logs) {
            LOGMSG(out, "JVO_RAS1_LOG;  Filename count out of range: 0 < %u < %u\n", l->count, max_logs + 1);
            RAS1_RETURN(STC1_BadArgument);
        }
        for (LEX1_element_t *e = l->first; e; e = e->next) {
            if (e->kind != LEX1_VALUE || !e->length) {
                LOGMSG(out, "JVO_RAS1_LOG; Syntax error in filename list\n");
                RAS1_RETURN(STC1_BadArgument);
            }
            names.emplace_back(e->text, e->length);
        }
    } else {
        names.emplace_back(pos[0]->text, pos[0]->length);
    }
    uint32_t longest = 0;
    for (auto &n : names)
        longest = n.size() > longest ? (uint32_t)n.size() : longest;

    std::string inventory;
    if (kw[0] && kw[0]->kind == LEX1_VALUE && kw[0]->length)
        inventory.assign(kw[0]->text, kw[0]->length);
    uint64_t limit = 0;
    bool have_limit = false, have_maxfiles = false;
    uint32_t maxfiles = 0, count = 0, width = 0, preserve = 0;
    if (kw[1]) {
        uint32_t mb = 0;
        if (!number(kw[1], mb)) {
            LOGMSG(out, "JVO_RAS1_LOG; LIMIT is  non-numeric: %s\n", kw[1]->text);
            RAS1_RETURN(STC1_BadArgument);
        }
        limit = uint64_t(mb) * 1048576ull;
        have_limit = true;
    }
    if (kw[2]) {
        if (!number(kw[2], maxfiles)) {
            LOGMSG(out, "JVO_RAS1_LOG; MAXFILES is non-numeric: %s\n", kw[2]->text);
            RAS1_RETURN(STC1_BadArgument);
        }
        have_maxfiles = true;
    }
    if (kw[3]) {
        if (!number(kw[3], count)) {
            LOGMSG(out, "JVO_RAS1_LOG; COUNT is non-numeric: %s\n", kw[3]->text);
            RAS1_RETURN(STC1_BadArgument);
        }
        width = kw[3]->length;
        if (count > max_logs) {
            count = max_logs;
            LOGMSG(out, "JVO_RAS1_LOG; COUNT limited to maximum value: %u\n", count);
        }
    }
    if (kw[4]) {
        if (!number(kw[4], preserve)) {
            LOGMSG(out, "JVO_RAS1_LOG; PRESERVE is non-numeric: %s\n", kw[4]->text);
            RAS1_RETURN(STC1_BadArgument);
        }
    }

    {
        bss1::guard g(p->log_lock);
        char *inv = nullptr;
        if (!inventory.empty()) {
            inv = strdup(inventory.c_str());
            if (!inv) {
                LOGMSG(out, "JVO_RAS1_LOG; No storage for string \"%s\"\n", inventory.c_str());
                RAS1_RETURN(STC1_Shortage);
            }
        }
        free(p->inventory);
        p->inventory = inv;

        if (count && names.size() == 1) {
            std::string pattern = names[0];
            names.clear();
            for (uint32_t i = 1; i <= count; ++i) {
                char num[32];
                snprintf(num, sizeof num, "%0*u", (int)width, i);
                std::string merged;
                if (!merge(pattern, num, merged))
                    merged = pattern + num;
                names.push_back(merged);
            }
            longest += width;
        } else if (count) {
            LOGMSG(out, "JVO_RAS1_LOG; COUNT ignored, exactly 1 pattern filename not supplied\n");
        }
        uint32_t files = (uint32_t)names.size();
        if (preserve && preserve >= files) {
            preserve = files - 1;
            LOGMSG(out, "JVO_RAS1_LOG; Set PRESERVE to %u\n", preserve);
        }
        if (longest > p->longest)
            p->longest = longest;
        if (files == 1)
            p->limit = have_limit ? limit : 0;
        else
            p->limit = have_limit ? limit : 4194304u;
        if (p->limit)
            p->fresh = p->limit > 40u + p->longest ? p->limit - 40 - p->longest : 0;
        if (have_maxfiles)
            p->maxfiles = maxfiles;
        if (p->inventory && p->maxfiles < files) {
            p->maxfiles = files;
            LOGMSG(out, "JVO_RAS1_LOG; Set MAXFILES to %u\n", files);
        } else if (p->maxfiles && !p->inventory) {
            p->maxfiles = 0;
            LOGMSG(out, "JVO_RAS1_LOG; No inventory file, MAXFILES ignored\n");
        }

        bool before = p->file_count != 0;
        for (uint32_t i = 0; i < p->file_count; ++i) {
            free(p->logs[i]);
            p->logs[i] = nullptr;
        }
        for (uint32_t i = 0; i < files; ++i)
            p->logs[i] = strdup(names[i].c_str());
        p->file_count = files;
        p->file_index = files - 1;
        p->preserve = preserve;
        p->switched = before;
        FILE *was = p->current;
        roll(p);
        if (p->current == was && p->file_count)
            LOGMSG(out, "RAS1 trace file %s not available\n",
                   p->logs[p->file_index] ? p->logs[p->file_index] : "");
    }
    BSS1_FlushFormat(nullptr);
    RAS1_RETURN(0u);
}

// The default configuration: from the home directory and process name, or
// from a log file named in JVO_RAS1 after '>'.
std::string default_config(const std::string &gt_file)
{
    char home[1024] = "", proc[1024] = "", start[128] = "";
    BSS1_Info(BSS1_INFO_Home, home, sizeof home);
    BSS1_Info(BSS1_INFO_ProcessCode, proc, sizeof proc);
    BSS1_Info(BSS1_INFO_UtcStart, start, sizeof start);
    std::string dir, process;
    if (home[0] && proc[0]) {
        process = proc;
        const char *logs = BSS1_LocateEnv("DRX_LOGS=LOGSHOME");
        if (logs && *logs) {
            dir = std::string(logs) + "/";
        } else {
            dir = std::string(home) + "/logs";
            mkdir(dir.c_str(), 0750);
            dir += "/";
        }
    } else if (!gt_file.empty()) {
        std::string first, second;
        if (!merge(gt_file, "/", first) || !merge(gt_file, "filename.log", second) || first[0] != '/' ||
            second.size() < 12 || second.compare(second.size() - 12, 12, "filename.log") != 0)
            return gt_file;
        process = first.substr(1);
        dir = second.substr(0, second.size() - 12);
        size_t u1 = process.find('_'), u2 = process.rfind('_');
        size_t dots = 0;
        for (char c : process)
            dots += c == '.';
        if (u1 != std::string::npos && u2 - u1 == 3) {
            process.resize(u2);
        } else if (dots == 1) {
            size_t d = process.find('.');
            if (strcasecmp(process.c_str() + d, ".log") != 0)
                return gt_file;
            process.resize(d);
        }
    } else {
        return std::string();
    }
    char buf[4096];
    snprintf(buf, sizeof buf, "\"%s%s_%s-.log\" count=05 inven=\"%s%s.inv\" limit=8 preserve=1 maxfiles=32",
             dir.c_str(), process.c_str(), start, dir.c_str(), process.c_str());
    return buf;
}

// --- console commands ---------------------------------------------------------------
void ending(BSS1_format_t *out)
{
    uint32_t global = 0;
    RAS1_QueryClass(&global);
    char names[512];
    uint32_t n = sizeof names;
    class_names(global, names, &n, '+');
    BSS1_PrintFormat(out, "\nDefault trace class(es): %s\n", names);
}

// True when the subcommand was given no arguments (else the scanner's message is written).
bool no_arguments(LEX1_list_t *args, BSS1_format_t *out)
{
    if (!args || !args->first)
        return true;
    uint32_t pos = 0, kw = 0;
    LEX1_Parse(out, args, LEX1_ALL, 0, &pos, nullptr, 0, &kw, nullptr, nullptr);
    return false;
}

uint32_t cmd_list(LEX1_list_t *args, BSS1_format_t *out, CRF1_call_t *call)
{
    pab *p = static_cast<pab *>(call->set_user);
    if (no_arguments(args, out)) {
        struct row {
            uint32_t id, classes;
            pattern *pats[4];
        };
        std::vector<row> rows;
        {
            bss1::guard g(p->trace_lock);
            spe *last = p->filters;
            while (last && last->next)
                last = last->next;
            for (spe *f = last; f; f = f->prev)
                rows.push_back({f->id, f->classes, {f->unit, f->entry, f->level, f->comp}});
        }
        static const char *const labels[] = {", Unit=\"%.*s\"", ", Entry=\"%.*s\"", ", Level=\"%.*s\"",
                                             ", Comp=\"%.*s\""};
        for (const row &r : rows) {
            BSS1_PrintFormat(out, "%08lX", (unsigned long)r.id);
            for (int k = 0; k < 4; ++k)
                if (r.pats[k])
                    BSS1_PrintFormat(out, labels[k], (int)r.pats[k]->length, r.pats[k]->text);
            char names[512];
            uint32_t n = sizeof names;
            class_names(r.classes, names, &n, '+');
            BSS1_PrintFormat(out, ", Class=%s\n", names);
        }
    }
    ending(out);
    return 0;
}

uint32_t cmd_log(LEX1_list_t *args, BSS1_format_t *out, CRF1_call_t *call)
{
    pab *p = static_cast<pab *>(call->set_user);
    if (no_arguments(args, out) && p->ring) {
        {
            bss1::guard g(p->trace_lock);
            p->ring_hold++;
        }
        ring_node *cursor;
        {
            bss1::guard g(p->log_lock);  // waits for a record being kept right now
            cursor = p->ring;
        }
        for (ring_node *n = cursor->next; n != cursor; n = n->next)
            if (n->length)
                BSS1_PrintFormat(out, "%.*s\n", (int)n->length, n->text);
        bss1::guard g(p->trace_lock);
        p->ring_hold--;
    }
    ending(out);
    return 0;
}

uint32_t cmd_set(LEX1_list_t *args, BSS1_format_t *out, CRF1_call_t *)
{
    uint32_t rc = interpret_list(args, out);
    if (rc == 0)
        BSS1_PrintFormat(out, "OK\n");
    ending(out);
    return rc;
}

template <typename F> void each_entry(uint32_t kind, F fn)
{
    void *batch[128];
    uint32_t cursor = 0;
    for (;;) {
        uint32_t n = 128;
        if (RAS1_EnumInfo(kind, batch, &cursor, &n) != 0)
            break;
        for (uint32_t i = 0; i < n; ++i)
            fn(batch[i]);
    }
}

uint32_t cmd_units(LEX1_list_t *args, BSS1_format_t *out, CRF1_call_t *)
{
    if (no_arguments(args, out))
        each_entry(RAS1_ENUM_UNITS, [&](void *v) {
            auto *u = static_cast<RAS1_unit_t *>(v);
            BSS1_PrintFormat(out, "%.*s, %u, %.*s, %.*s, %.*s, %.*s\n", (int)u->file_len, u->file, u->format,
                             (int)u->date_len, u->date, (int)u->time_len, u->time, (int)u->level_len, u->level,
                             (int)u->comp_len, u->comp);
        });
    ending(out);
    return 0;
}

const char *const k_build_labels[] = {
    "build date",          "build time",           "generated filename",    "environment filename",
    "target directory qualifier", "host directory qualifier", "user name", "host release",
    "host version",        "host type",            "machine name",          "host machine",
    "host environment code", "target environment code", "build sequence number", "component code",
    "build serial number", "driver name",
};

uint32_t cmd_ctbld(LEX1_list_t *args, BSS1_format_t *out, CRF1_call_t *)
{
    if (no_arguments(args, out))
        each_entry(RAS1_ENUM_BUILDS, [&](void *v) {
            auto *b = static_cast<RAS1_build_t *>(v);
            auto value = [&](uint32_t i) { return i < b->values && b->value[i] ? b->value[i] : ""; };
            BSS1_PrintFormat(out, "\nComponent code: %s\n%16s\n", value(15), "Values ...");
            for (uint32_t i = 0; i < b->values && i < 18; ++i)
                if (i != 15 && *value(i))
                    BSS1_PrintFormat(out, "%32s: %s\n", k_build_labels[i], value(i));
            if (b->comments) {
                BSS1_PrintFormat(out, "\n%16s\n", "Comments ...");
                for (uint32_t i = 0; i < b->comments; ++i)
                    BSS1_PrintFormat(out, "%32d: %s\n", (int)(i + 1), b->comment[i] ? b->comment[i] : "");
            }
        });
    ending(out);
    return 0;
}

uint32_t cmd_dumpcvt(LEX1_list_t *args, BSS1_format_t *out, CRF1_call_t *call)
{
    if (no_arguments(args, out))
        BSS1_Dump(out, call->set_user, sizeof(pab));
    ending(out);
    return 0;
}

void register_console(void *arg)
{
    uint32_t set = 0;
    if (CRF1_Register(&set, nullptr, arg, "ras1", 0, "Manage RAS1 (Reliability, Availablity, Servicability)", 0))
        return;
    struct sub {
        const char *name, *desc;
        CRF1_handler_t fn;
    };
    // Listed newest first: registered in reverse so that "list" leads.
    static const sub subs[] = {
        {"units", "List registered compilation units", cmd_units},
        {"ctbld", "Show link unit build information", cmd_ctbld},
        {"set", "Control traces and filters", cmd_set},
        {"log", "Display log capture buffer", cmd_log},
        {"list", "List active filters", cmd_list},
        {"dumpcvt", nullptr, cmd_dumpcvt},
    };
    for (const sub &s : subs)
        CRF1_Subcommand(set, s.fn, arg, s.name, 0, s.desc ? s.desc : "", 0);
}

} // namespace

void logs_init(pab *p)
{
    p->current = stdout;
    p->file_count = 0;
}

void roll(pab *p)
{
    if (!p->file_count)
        return;
    uint32_t next = (p->file_index + 1) % p->file_count;
    if (p->switched && p->preserve && next == 0)
        next = p->preserve;
    p->remaining = p->fresh;
    const char *name = p->logs[next];
    int fd = name ? open_0640(name) : -1;
    FILE *f = fd >= 0 ? fdopen(fd, "w") : nullptr;
    if (!f && fd >= 0)
        close(fd);
    bool same = name && p->current_name && strcmp(name, p->current_name) == 0;
    if (f && !same && p->banner && p->current) {
        fprintf(p->current, p->switch_text, name);
        fflush(p->current);
    }
    if (f) {
        if (p->current && p->current != stdout)
            fclose(p->current);
        p->current = f;
        free(p->current_name);
        p->current_name = strdup(name);
    }
    update_inventory(p, name ? name : "");
    p->file_index = next;
    p->switched = 1;
}

void configure(pab *p)
{
    std::string spec, gt_file;
    if (const char *v = BSS1_LocateEnv("JVO_RAS1")) {
        spec = v;
        size_t gt = spec.rfind('>');
        if (gt != std::string::npos) {
            std::string rest = spec.substr(gt + 1);
            spec.resize(gt);
            size_t b = rest.find_first_not_of(" \t");
            if (b != std::string::npos) {
                size_t e = rest.find_first_of(" \t", b);
                gt_file = rest.substr(b, e == std::string::npos ? std::string::npos : e - b);
            }
        }
    }
    std::string dflt = default_config(gt_file);
    char *kept = nullptr;
    if (!dflt.empty()) {
        kept = static_cast<char *>(BSS1_ProcessStg(dflt.size() + 1, 1));
        if (kept)
            memcpy(kept, dflt.c_str(), dflt.size() + 1);
    }
    BSS1_ConfigRegister("JVO_RAS1_LOG", kept, log_config, p);
    if (spec.find_first_not_of(" \t") != std::string::npos)
        interpret(spec.c_str(), (int32_t)spec.size(), nullptr);
    {
        bss1::guard g(p->trace_lock);
        __atomic_store_n(&p->configured, 1, __ATOMIC_RELEASE);
        advance();
    }
    BSS1_InitializeEpilog(register_console, p);
}

} // namespace jvora
