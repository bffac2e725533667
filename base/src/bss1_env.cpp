// The settings table: every setting of every program is a variable of this
// table, filled at start from the environment files of the search list and
// looked up in the process environment on first use. Names may be alias
// chains ("A=B=C", the first member with a value wins) and carry a ":"
// (force) or "?" (raw) suffix; values may refer to other variables and to
// built-in process information through the one-character JVO_VARPREFIX and
// are expanded on reading. On top sit the configuration variables: named
// settings with a change routine, changeable at run time from the console.
//
// Design notes
// - Variable nodes and values live in process storage and are never freed;
//   a node's expanded value is recomputed only when an assignment has
//   advanced the table generation since it was computed.
// - The list of all variables stays grouped by bucket: a bucket's chain is
//   the run of consecutive list nodes that carry its number, starting at the
//   node the bucket designates.
// - Everything in the table runs under the environment lock (re-entrant, so
//   a file loaded from inside an assignment is fine). Lock order:
//   configuration-variable lock, then environment lock.
// - A value taken from the process environment is protected (environment
//   mark) against assignments from files unless the name carries ":" or
//   JVO_IGNOREHOSTENVIRONMENT was set by the files.
#include "jvoss.h"
#include "ras1.h"

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <sys/stat.h>
#include <unordered_map>
#include <vector>

RAS1_UNIT("BSS1", "1.1");

namespace jvoss {
namespace {

inline cvt &C() { return *g_cvt; }

// Per character: its prime when it is a name character, else 0.
struct char_table {
    uint8_t prime[256] = {};
    char upper[256] = {};
    constexpr char_table()
    {
        const uint8_t letters[26] = {3, 5, 7, 11, 13, 17, 19, 23, 29, 31, 37, 41, 43,
                                     47, 53, 59, 61, 67, 71, 73, 79, 83, 89, 97, 101, 103};
        const uint8_t digits[10] = {107, 109, 113, 127, 131, 137, 139, 149, 151, 157};
        for (int c = 0; c < 256; c++)
            upper[c] = (char)(c >= 'a' && c <= 'z' ? c - 32 : c);
        for (int i = 0; i < 26; i++)
            prime['a' + i] = prime['A' + i] = letters[i];
        for (int i = 0; i < 10; i++)
            prime['0' + i] = digits[i];
        prime[(unsigned char)'_'] = 163;
        prime[(unsigned char)'.'] = 167;
        prime[(unsigned char)'-'] = 173;
    }
};
constexpr char_table chars;

inline bool namechar(char c) { return chars.prime[(unsigned char)c] != 0; }
inline bool blank(char c) { return c == ' ' || c == '\t'; }
inline uint16_t prime(char c) { return chars.prime[(unsigned char)c]; }

struct name_t {
    const char *text = nullptr;
    size_t len = 0;
    char suffix = 0;   // ':' force, '?' raw
    uint16_t hash = 0;
    bool valid = false;
};

name_t parse(const char *s, size_t n)
{
    name_t r;
    if (!s)
        return r;
    if (n == 0)
        n = strlen(s);
    while (n && blank(*s))
        s++, n--;
    while (n && blank(s[n - 1]))
        n--;
    if (n == 0)
        return r;
    uint16_t h = 0;
    size_t len = n;
    for (size_t i = 0; i < n; i++) {
        char c = s[i];
        if (namechar(c)) {
            uint16_t p = prime(c);
            if (h & 0x20) {
                h = (uint16_t)(p + h);
            } else {
                bool out = h & 1;
                h = (uint16_t)(h >> 1);
                if (out)
                    h ^= 0x4000;
                h = (uint16_t)(p + h);
            }
        } else if (c == ':' || c == '?') {
            if (i + 1 < n && namechar(s[i + 1]))
                continue;   // part of the name, adds nothing to the hash
            if (i + 1 != n || i == 0)
                return r;   // a second suffix, or a suffix without a name
            r.suffix = c;
            len = i;
        } else {
            return r;
        }
    }
    r.text = s;
    r.len = len;
    r.hash = h;
    r.valid = true;
    return r;
}

var *lookup(const name_t &nm, bool create);

// Assigns a value (see the design notes for the environment mark).
bool assign(var *v, const char *val, size_t len, bool force, bool append = false)
{
    cvt &c = C();
    if (force)
        v->flags &= (uint8_t)~VAR_ENV;
    if ((v->flags & VAR_ENV) && !c.ignorehost)
        return false;
    char *text;
    if (append && v->raw && v->rawlen) {
        // Grows in place while there is room: a value extended once per
        // file read (JVO_ENVPATH) must not be copied whole every time.
        size_t need = size_t(v->rawlen) + len + 1;
        if (need > UINT32_MAX)
            return false;
        if (v->capacity >= need) {
            text = v->raw;
            memcpy(text + v->rawlen, val, len);
            text[v->rawlen + len] = 0;
            len += v->rawlen;
            v->value = text;
            c.generation++;
            v->rawlen = (uint32_t)len;
            v->flags &= (uint8_t)~VAR_ENV;
            return true;
        }
        size_t cap = need < 128 ? 128 : need * 2;
        if (cap > UINT32_MAX)
            cap = need;
        text = static_cast<char *>(BSS1_ProcessStg(cap, 1));
        if (!text)
            return false;
        memcpy(text, v->raw, v->rawlen);
        memcpy(text + v->rawlen, val, len);
        text[v->rawlen + len] = 0;
        len += v->rawlen;
        v->capacity = (uint32_t)cap;
    } else {
        text = stgdup(val, len);
        if (!text)
            return false;
        v->capacity = 0;
    }
    v->raw = v->value = text;
    v->rawlen = (uint32_t)len;
    v->flags &= (uint8_t)~VAR_ENV;
    c.generation++;
    return true;
}

const char *host_value(const name_t &nm)
{
    std::string n(nm.text, nm.len);
    if (const char *v = getenv(n.c_str()))
        return v;
    for (char &ch : n)
        ch = (char)toupper((unsigned char)ch);
    return getenv(n.c_str());
}

var *lookup(const name_t &nm, bool create)
{
    if (!nm.valid)
        return nullptr;
    cvt &c = C();
    uint16_t b = (uint16_t)(nm.hash % BUCKETS);
    for (var *v = c.buckets[b]; v && v->bucket == b; v = v->next) {
        if (v->namelen != nm.len)
            continue;
        size_t i = 0;
        while (i < nm.len && v->name[i] == chars.upper[(unsigned char)nm.text[i]])
            i++;
        if (i == nm.len) {
            v->count++;
            return v;
        }
    }
    if (!create)
        return nullptr;
    auto *v = static_cast<var *>(BSS1_ProcessStg(sizeof(var) + nm.len + 1, 0));
    if (!v)
        return nullptr;
    for (size_t i = 0; i < nm.len; i++)
        v->text[i] = (char)toupper((unsigned char)nm.text[i]);
    v->name = v->text;
    v->namelen = (uint32_t)nm.len;
    v->bucket = b;
    v->count = 1;
    if (var *first = c.buckets[b]) {
        v->next = first->next;
        first->next = v;
    } else {
        v->next = c.all;
        c.all = v;
        c.buckets[b] = v;
        c.used++;
    }
    c.total++;
    if (!c.ignorehost)
        if (const char *hv = host_value(nm)) {
            assign(v, hv, strlen(hv), false);
            v->flags |= VAR_ENV;
        }
    return v;
}

// --- expressions ------------------------------------------------------------------

const struct { const char *name; uint32_t item; } builtins[] = {
    {"SYSID", BSS1_INFO_SystemName}, {"SYSOS", BSS1_INFO_System}, {"SYSVERS", BSS1_INFO_SystemVersion},
    {"SYSPID", BSS1_INFO_ProcessId}, {"SYSPGM", BSS1_INFO_ProgramName}, {"SYSUSER", BSS1_INFO_UserName},
    {"SYSJOB", BSS1_INFO_JobName}, {"SYSTASK", BSS1_INFO_TaskName}, {"SYSTYPE", BSS1_INFO_SystemType},
    {"SYSARGS", BSS1_INFO_Arguments}, {"SYSSTARTDATE", BSS1_INFO_StartDate},
    {"SYSSTARTTIME", BSS1_INFO_StartTime}, {"SYSSVCPT", BSS1_INFO_ServicePoint},
    {"SYSUTCSTART", BSS1_INFO_UtcStart}, {"SYSEXEC", BSS1_INFO_Executable}, {"SYSDRXHOME", BSS1_INFO_Home},
    {"SYSDRXPROCESS", BSS1_INFO_ProcessCode}
};

bool refchar(char c) { return isalnum((unsigned char)c) || c == '_' || c == '.'; }

// Bounds of one evaluation: references nested deeper count as recursive,
// and a longer result is cut (doubling references grow it exponentially).
constexpr size_t MAX_DEPTH = 64;
constexpr size_t MAX_EXPANDED = 64 * 1024;

struct evaluation {
    char prefix = 0;
    std::string out;
    std::vector<std::string> active;   // names being expanded further out
    // What a name expanded to earlier in this evaluation (upper case).
    std::unordered_map<std::string, std::string> done;
    bool stop = false;

    bool too_long()
    {
        if (out.size() <= MAX_EXPANDED)
            return false;
        out.resize(MAX_EXPANDED);
        out += " <=== Value too long";
        stop = true;
        return true;
    }

    void run(const char *t, size_t n)
    {
        size_t i = 0;
        while (i < n && !stop) {
            if (t[i] != prefix) {
                out += t[i++];
                if (too_long())
                    return;
                continue;
            }
            if (++i == n) {
                out += " <=== Trailing ampersand not allowed";
                stop = true;
                return;
            }
            if (t[i] == prefix) {
                out += prefix;
                i++;
                continue;
            }
            std::string name;
            if (t[i] == '(') {
                size_t j = i + 1;
                while (j < n && refchar(t[j]))
                    j++;
                if (j == n) {
                    out.append(t + i, j - i);
                    out += " <=== Open expression";
                    stop = true;
                    return;
                }
                if (t[j] != ')') {
                    out.append(t + i, j - i);
                    out += " <=== Invalid reference";
                    stop = true;
                    return;
                }
                name.assign(t + i + 1, j - i - 1);
                i = j + 1;
            } else {
                size_t j = i;
                while (j < n && refchar(t[j]))
                    j++;
                name.assign(t + i, j - i);
                i = j;
            }
            if (name.empty())
                continue;
            reference(name);
        }
    }

    void reference(const std::string &name)
    {
        bool again = active.size() >= MAX_DEPTH;
        for (size_t k = 0; k < active.size() && !again; ++k)
            again = strcasecmp(active[k].c_str(), name.c_str()) == 0;
        if (again) {
            out += name;
            out += " <=== Recursive reference";
            stop = true;
            return;
        }
        std::string key = name;
        for (char &ch : key)
            ch = (char)toupper((unsigned char)ch);
        if (auto it = done.find(key); it != done.end()) {
            out += it->second;
            too_long();
            return;
        }
        var *v = lookup(parse(name.c_str(), name.size()), true);
        if (!v)
            return;
        if (v->raw) {
            size_t from = out.size();
            active.push_back(name);
            run(v->raw, v->rawlen);
            active.pop_back();
            // Only a complete expansion is the same wherever it appears.
            if (!stop)
                done.emplace(std::move(key), out.substr(from));
            return;
        }
        for (const auto &b : builtins)
            if (strcasecmp(b.name, name.c_str()) == 0) {
                char buf[1024];
                uint32_t len = BSS1_Info(b.item, buf, sizeof buf);
                if (len > 0 && len < sizeof buf) {
                    out.append(buf, len);
                    assign(v, buf, len, true);
                    v->flags |= VAR_LITERAL;
                }
                return;
            }
    }
};

char prefix_char()
{
    var *p = C().varprefix;
    if (p && p->value && p->value[0] && !p->value[1])
        return p->value[0];
    return 0;
}

char *evaluate_as(const char *text, size_t len, const char *self)
{
    evaluation e;
    e.prefix = prefix_char();
    if (!e.prefix)
        e.out.assign(text, len);
    else {
        if (self)
            e.active.emplace_back(self);
        e.run(text, len);
    }
    if (e.out.empty())
        return nullptr;
    return stgdup(e.out.data(), e.out.size());
}

// --- environment files --------------------------------------------------------------

bool read_file(const char *name, size_t len);

// One logical line of a file, or a PutEnv text. False when it is no assignment.
bool apply_line(const char *line, size_t len)
{
    if (len < 2)
        return false;
    const char *eq = static_cast<const char *>(memchr(line, '=', len));
    if (!eq)
        return false;
    name_t nm = parse(line, (size_t)(eq - line));
    if (!nm.valid || eq == line)
        return false;
    const char *val = eq + 1;
    size_t vlen = len - (size_t)(val - line);
    while (vlen && isspace((unsigned char)*val))
        val++, vlen--;
    if (nm.len == 11 && strncasecmp(nm.text, "JVO_ENVPATH", 11) == 0) {
        read_file(val, vlen);
        return true;
    }
    var *v = lookup(nm, true);
    if (!v)
        return false;
    assign(v, val, vlen, nm.suffix == ':');
    return true;
}

// Longest logical line of an environment file.
constexpr size_t MAX_LINE = 1024 * 1024;

// Refused lines, kept until the trace can take them.
std::vector<std::string> *pending_notes;
bool notes_direct;

void note(std::string text)
{
    if (notes_direct) {
        RAS1_ENTRY_NAMED("read_file");
        if (RAS1_ON(RAS1_ERROR))
            RAS1_Printf(RAS1__scope.epb(), __LINE__, "%s\n", text.c_str());
        return;
    }
    if (!pending_notes)
        pending_notes = new std::vector<std::string>;
    pending_notes->push_back(std::move(text));
}

bool read_file(const char *name, size_t len)
{
    cvt &c = C();
    char *fname = evaluate_as(name, len, nullptr);
    if (!fname)
        return false;
    FILE *f = fopen(fname, "re");
    if (!f)
        return false;
    // A device or a pipe would be read for ever.
    struct stat st;
    if (fstat(fileno(f), &st) != 0 || !S_ISREG(st.st_mode)) {
        fclose(f);
        note(std::string("Environment file ") + fname + " is not a regular file, not read");
        return false;
    }
    if (++c.depth > 128) {
        printf("BSS1: environment files nested deeper than 128 at %s\n", fname);
        fflush(stdout);
        abort();
    }
    var *ep = c.envpath;
    if (ep) {
        std::string add = (ep->raw && ep->rawlen) ? std::string(" ") + fname : std::string(fname);
        assign(ep, add.data(), add.size(), true, true);
    }
    std::string logical;
    std::string phys;
    int ch;
    bool eof = false, too_long = false;
    uint32_t lineno = 0, first = 0;
    while (!eof) {
        phys.clear();
        bool newline = false;
        while ((ch = fgetc(f)) != EOF) {
            if (ch == '\n') {
                newline = true;
                break;
            }
            if (logical.size() + phys.size() < MAX_LINE)
                phys += (char)ch;
            else
                too_long = true;   // the rest of it is read on and dropped
        }
        ++lineno;
        if (logical.empty())
            first = lineno;
        if (ch == EOF)
            eof = true;
        if (!newline && phys.empty() && logical.empty())
            break;
        while (!phys.empty() && isspace((unsigned char)phys.back()))
            phys.pop_back();
        logical += phys;
        if (newline && !too_long) {
            size_t bs = 0;
            while (bs < logical.size() && logical[logical.size() - 1 - bs] == '\\')
                bs++;
            if (bs % 2 == 1 && !eof) {
                logical.pop_back();
                continue;   // the next physical line continues this one
            }
        }
        if (too_long)
            note(std::string("Environment file ") + fname + " line " + std::to_string(first) +
                 " is longer than " + std::to_string(MAX_LINE) + " bytes, ignored");
        else
            apply_line(logical.data(), logical.size());
        logical.clear();
        too_long = false;
    }
    fclose(f);
    c.depth--;
    return true;
}

bool defined(const char *name)
{
    var *v = lookup(parse(name, 0), false);
    return v && v->value;
}

// --- configuration variables -----------------------------------------------------------

cfgvar *config_find(const char *name, size_t len, bool exact)
{
    for (cfgvar *v = C().configs; v; v = v->next)
        if (v->namelen == len &&
            (exact ? strncmp(v->name, name, len) == 0 : strncasecmp(v->name, name, len) == 0))
            return v;
    return nullptr;
}

} // namespace

var *find(const char *name, size_t length, bool create) { return lookup(parse(name, length), create); }

void environment_notes()
{
    std::vector<std::string> notes;
    {
        cvt &c = block();
        bss1::guard g(c.envlock);
        notes_direct = true;
        if (pending_notes)
            notes.swap(*pending_notes);
        delete pending_notes;
        pending_notes = nullptr;
    }
    RAS1_ENTRY_NAMED("read_file");
    if (RAS1_ON(RAS1_ERROR))
        for (const std::string &n : notes)
            RAS1_Printf(RAS1__scope.epb(), __LINE__, "%s\n", n.c_str());
}

char *evaluate(const char *text, size_t length)
{
    if (!text)
        return nullptr;
    cvt &c = block();
    bss1::guard g(c.envlock);
    return evaluate_as(text, length, nullptr);
}

const char *node_value(var *v)
{
    cvt &c = C();
    if (v->raw && v->rawlen && !(v->flags & VAR_LITERAL) && v->generation != c.generation) {
        char *r = evaluate_as(v->raw, v->rawlen, v->name);
        v->value = r ? r : stgdup("", 0);
        v->generation = c.generation;
        if (r && strcmp(r, v->raw) == 0)
            v->flags |= VAR_LITERAL;
    }
    return v->value;
}

bool assign_text(const char *line, size_t length)
{
    cvt &c = block();
    bss1::guard g(c.envlock);
    return apply_line(line, length);
}

bool secret_name(const char *name, size_t length)
{
    if (!name)
        return false;
    if (length == 0)
        length = strlen(name);
    std::string u(name, length);
    for (char &ch : u)
        ch = (char)toupper((unsigned char)ch);
    for (const char *w : {"PASSWORD", "PASSWD", "PWD", "SECRET"})
        if (u.find(w) != std::string::npos)
            return true;
    // Each member of an alias chain, without its suffix.
    size_t start = 0;
    while (start <= u.size()) {
        size_t end = u.find('=', start);
        if (end == std::string::npos)
            end = u.size();
        std::string m = u.substr(start, end - start);
        while (!m.empty() && (blank(m.back()) || m.back() == ':' || m.back() == '?'))
            m.pop_back();
        if (m.size() >= 3 && m.compare(m.size() - 3, 3, "_PW") == 0)
            return true;
        start = end + 1;
    }
    return false;
}

void load_environment(cvt &c)
{
    if (var *vp = find("JVO_VARPREFIX", 0, true)) {
        vp->flags = (uint8_t)((vp->flags & ~VAR_ENV) | VAR_LITERAL);
        c.varprefix = vp;
    }
    if (var *ep = find("JVO_ENVPATH", 0, true)) {
        ep->flags &= (uint8_t)~VAR_ENV;
        c.envpath = ep;
        if (const char *v = node_value(ep); v && *v)
            c.search[0] = stgdup(v, strlen(v));
        assign(ep, "", 0, true);
    }
    c.search[4] = const_cast<char *>("JVOENV");
    c.search[5] = const_cast<char *>("JQTSDEFN");
    for (int i = 0; i < SEARCH_ENTRIES; i++) {
        if (i == 1 || !c.search[i])
            continue;
        if (read_file(c.search[i], strlen(c.search[i])) && !defined("JVO_ENVALL"))
            break;
    }
    if (const char *f = getenv("JVO_ENVFILE"))
        read_file(f, strlen(f));
    RAS1_build_t *b = nullptr;
    if (RAS1__module_build)
        RAS1__module_build(&b);
    for (uint32_t idx : {16u, 3u}) {
        const char *suffix = (b && b->value && idx < b->values && b->value[idx]) ? b->value[idx] : "";
        if (idx == 16 && !*suffix)
            continue;
        std::string n = std::string("JVO_ENVFILE_") + suffix;
        if (const char *f = getenv(n.c_str()))
            read_file(f, strlen(f));
    }
    if (defined("JVO_IGNOREHOSTENVIRONMENT"))
        c.ignorehost = 1;
}

} // namespace jvoss

using namespace jvoss;

// --- settings --------------------------------------------------------------------

const char *BSS1_LocateEnv(const char *name)
{
    if (!name)
        return nullptr;
    cvt &c = block();
    bss1::guard g(c.envlock);
    const char *p = name;
    for (;;) {
        const char *eq = strchr(p, '=');
        size_t n = eq ? (size_t)(eq - p) : strlen(p);
        if (n) {
            name_t nm = parse(p, n);
            if (var *v = lookup(nm, true)) {
                const char *val = nm.suffix == '?' ? v->raw : node_value(v);
                if (val)
                    return val;
            }
        }
        if (!eq)
            return nullptr;
        p = eq + 1;
    }
}

const char *BSS1_GetEnv(const char *name, const char *dflt)
{
    RAS1_ENTRY();
    const char *v = BSS1_LocateEnv(name);
    uint32_t cls = RAS1_ON(~0u);
    if (__builtin_expect(cls != 0, 0)) {
        bool secret = secret_name(name, 0);
        if (v) {
            if (cls & RAS1_ANY)
                RAS1_Printf(RAS1__scope.epb(), __LINE__, "%s=\"%s\"\n", name, secret ? secret_mask : v);
        } else if (dflt) {
            if (cls & RAS1_DETAIL)
                RAS1_Printf(RAS1__scope.epb(), __LINE__, "%s=\"%s\" (default)\n", name,
                            secret ? secret_mask : dflt);
        } else if ((cls & (RAS1_STATE | RAS1_DETAIL)) == (RAS1_STATE | RAS1_DETAIL)) {
            RAS1_Printf(RAS1__scope.epb(), __LINE__, "%s=\"\"\n", name);
        }
    }
    return v ? v : dflt;
}

int BSS1_SetEnv(const char *name, int32_t namelen, const char *value, int32_t valuelen)
{
    if (!name || !value)
        return 0;
    size_t nl = namelen < 0 ? strlen(name) : (size_t)namelen;
    size_t vl = valuelen < 0 ? strlen(value) : (size_t)valuelen;
    if (nl == 0)
        return 0;
    cvt &c = block();
    bss1::guard g(c.envlock);
    name_t nm = parse(name, nl);
    var *v = lookup(nm, true);
    if (!v)
        return 0;
    assign(v, value, vl, nm.suffix == ':');
    std::string n(nm.text, nm.len), val(value, vl);
    return setenv(n.c_str(), val.c_str(), 1) == 0 ? 1 : 0;
}

int BSS1_PutEnv(const char *assignment)
{
    if (!assignment)
        return 1;
    cvt &c = block();
    bss1::guard g(c.envlock);
    size_t len = strlen(assignment);
    if (!apply_line(assignment, len))
        return 1;
    const char *eq = strchr(assignment, '=');
    name_t nm = parse(assignment, (size_t)(eq - assignment));
    std::string n(nm.text, nm.len);
    return setenv(n.c_str(), eq + 1, 1) == 0 ? 0 : 1;
}

// --- configuration variables ----------------------------------------------------------

uint32_t BSS1_ConfigRegister(const char *name, const char *dflt, BSS1_config_routine_t routine, void *user)
{
    if (!name || !*name)
        return STC1_BadArgument;
    cvt &c = block();
    const char *eq = strchr(name, '=');
    size_t nl = eq ? (size_t)(eq - name) : strlen(name);
    std::string initial;
    {
        bss1::guard g(c.cfglock);
        if (config_find(name, nl, false))
            return STC1_Duplicate;
        auto *v = static_cast<cfgvar *>(calloc(1, sizeof(cfgvar) + nl + 1));
        if (!v)
            return STC1_Shortage;
        memcpy(v->text, name, nl);
        v->name = v->text;
        v->namelen = (uint32_t)nl;
        v->routine = routine;
        v->user = user;
        const char *init = BSS1_LocateEnv(name);
        initial = init ? init : dflt ? dflt : "";
        v->next = c.configs;
        c.configs = v;
    }
    std::string n(name, nl);
    return BSS1_ConfigSet(nullptr, n.c_str(), initial.data(), (int32_t)initial.size());
}

uint32_t BSS1_ConfigSet(BSS1_format_t *stream, const char *name, const char *value, int32_t length)
{
    if (!name)
        return STC1_NotThere;
    cvt &c = block();
    size_t len = value ? (length < 0 ? strlen(value) : (size_t)length) : 0;
    bss1::guard g(c.cfglock);
    cfgvar *v = config_find(name, strlen(name), true);
    if (!v)
        return STC1_NotThere;
    if (len >= v->capacity || !v->value) {   // room for the terminating zero too
        uint32_t cap = (uint32_t)((len + 128) / 128 * 128);
        auto *buf = static_cast<char *>(malloc(cap));
        if (!buf) {
            v->last = STC1_Shortage;
            return STC1_Shortage;
        }
        free(v->value);
        v->value = buf;
        v->capacity = cap;
    }
    if (len)
        memcpy(v->value, value, len);
    v->value[len] = 0;
    v->length = (uint32_t)len;
    v->last = v->routine ? v->routine(stream, v->name, v->user, v->value, (int32_t)len) : STC1_Success;
    return v->last;
}

uint32_t BSS1_ConfigQuery(const char *name, const char **value, uint32_t *length, uint32_t *last)
{
    if (!name)
        return STC1_NotThere;
    cvt &c = block();
    bss1::guard g(c.cfglock);
    cfgvar *v = config_find(name, strlen(name), true);
    if (!v)
        return STC1_NotThere;
    if (value)
        *value = v->value;
    if (length)
        *length = v->length;
    if (last)
        *last = v->last;
    return STC1_Success;
}

uint32_t BSS1_ConfigEnum(uint32_t *position, const char **name)
{
    if (!position)
        return STC1_BadArgument;
    cvt &c = block();
    bss1::guard g(c.cfglock);
    uint32_t i = (*position)++;
    cfgvar *v = c.configs;
    while (v && i--)
        v = v->next;
    if (!v)
        return STC1_Warning;
    if (name)
        *name = v->name;
    return STC1_Success;
}
