// The process information block (BSS1_DisplayEnvironment, which also heads
// every trace log) and the "bss1" console command set: process storage and
// block dumps, the settings table, single settings, the information items,
// configuration variables and expressions. "abend" and "dir" live with the
// crash report and the file-system interface and answer "not available" in a
// build that lacks them.
//
// Secrets: values of settings whose names mark them as secret, and the
// command-line arguments that carry a password, are shown as asterisks here;
// lookups are unchanged.
#include "jvoss.h"
#include "bss1_hooks.h"
#include "crf1.h"
#include "lex1.h"
#include "ras1.h"

#include <cstring>
#include <string>
#include <vector>

RAS1_UNIT("BSS1", "1.1");

using namespace jvoss;

namespace {

std::string info(uint32_t i)
{
    char buf[1024];
    uint32_t n = BSS1_Info(i, buf, sizeof buf);
    return std::string(buf, n < sizeof buf ? n : sizeof buf);
}

bool password_flag(const std::string &a)
{
    return a == "-P" || a == "-p" || a == "-password" || a == "--password";
}

} // namespace

namespace jvoss {
// The arguments joined by one blank with every password replaced by "***":
// the whole argument after -P, -p, -password or --password, and the value
// of name=value when the name is a secret one by the rule of the settings.
// Each argument is judged whole: one may hold blanks.
std::string mask_arguments(int count, char *const *args)
{
    std::string out;
    bool next_secret = false;
    for (int i = 0; i < count; i++) {
        std::string w = args[i] ? args[i] : "";
        if (next_secret) {
            w = "***";
            next_secret = false;
        } else if (password_flag(w)) {
            next_secret = true;
        } else if (size_t eq = w.find('='); eq != std::string::npos && eq > 0 && secret_name(w.data(), eq)) {
            w = w.substr(0, eq + 1) + "***";
        }
        if (i)
            out += ' ';
        out += w;
    }
    return out;
}
} // namespace jvoss

void BSS1_DisplayEnvironment(BSS1_format_t *stream)
{
    RAS1_ENTRY();
    if (!stream)
        stream = default_stream();
    std::vector<std::pair<const char *, std::string>> shorts, longs;
    for (uint32_t i = 0; i < INFO_ITEMS; i++) {
        const char *name = info_name(i);
        if (!name)
            continue;
        std::string v = i == BSS1_INFO_Arguments ? shown_arguments() : info(i);
        if (v.empty())
            continue;
        (v.size() <= 20 ? shorts : longs).emplace_back(name, v);
    }
    for (size_t i = 0; i < shorts.size(); i += 2) {
        BSS1_PrintFormat(stream, "%16s: %-20.*s", shorts[i].first, (int)shorts[i].second.size(),
                         shorts[i].second.c_str());
        if (i + 1 < shorts.size())
            BSS1_PrintFormat(stream, "%18s: %.*s\n", shorts[i + 1].first, (int)shorts[i + 1].second.size(),
                             shorts[i + 1].second.c_str());
        else
            BSS1_PrintFormat(stream, "\n");
    }
    for (const auto &l : longs)
        BSS1_PrintFormat(stream, "%16s: %.*s\n", l.first, (int)l.second.size(), l.second.c_str());
    const char *ras1 = BSS1_LocateEnv("JVO_RAS1");
    BSS1_PrintFormat(stream, "%16s: %s\n", "JVO_RAS1", ras1 ? ras1 : "<not specified>");
    if (const char *v = BSS1_LocateEnv("JVO_RAS1_LOG"))
        BSS1_PrintFormat(stream, "%16s: %s\n", "JVO_RAS1_LOG", v);
    if (const char *v = BSS1_LocateEnv("JVO_ENVPATH"))
        BSS1_PrintFormat(stream, "%16s: %s\n", "JVO_ENVPATH", v);
}

// --- the "bss1" console set ---------------------------------------------------------

namespace {

enum { MAXARGS = 64 };

// Positional values and keyword arguments of a subcommand, all of them.
struct args_t {
    LEX1_element_t *pos[MAXARGS] = {};
    LEX1_element_t *kw[MAXARGS] = {};
    uint32_t npos = MAXARGS, nkw = MAXARGS;
};

uint32_t parse_all(BSS1_format_t *out, LEX1_list_t *list, args_t &a, uint32_t poscount, bool keywords)
{
    if (!list || list->count == 0) {
        a.npos = a.nkw = 0;
        return poscount ? LEX1_Parse(out, list, LEX1_ALL, poscount, &a.npos, a.pos, 0, nullptr, nullptr, nullptr)
                        : 0;
    }
    uint32_t rc = LEX1_Parse(out, list, LEX1_ALL, poscount, &a.npos, a.pos, 0, keywords ? &a.nkw : nullptr,
                             keywords ? a.kw : nullptr, nullptr);
    if (!keywords)
        a.nkw = 0;
    return rc == LEX1_EndOfInput && poscount == 0 ? 0 : rc;
}

// The value text of a keyword element: its single value, or empty.
std::string kw_value(LEX1_element_t *k)
{
    if (k && k->list && k->list->first && k->list->first->text)
        return std::string(k->list->first->text, k->list->first->length);
    return "";
}

uint32_t no_arguments(BSS1_format_t *out, LEX1_list_t *list)
{
    args_t a;
    return parse_all(out, list, a, 0, false);
}

uint32_t cmd_pstg(LEX1_list_t *list, BSS1_format_t *out, CRF1_call_t *)
{
    RAS1_ENTRY();
    if (uint32_t rc = no_arguments(out, list))
        RAS1_RETURN(rc);
    lsb &s = static_block();
    bss1::guard g(s.stglock);
    for (page *p = s.pages; p; p = p->next)
        BSS1_PrintFormat(out, "block %p, %u of %u bytes available\n", (void *)p, (unsigned)p->free,
                         (unsigned)p->size);
    RAS1_RETURN(0u);
}

uint32_t cmd_dumpcvt(LEX1_list_t *list, BSS1_format_t *out, CRF1_call_t *)
{
    RAS1_ENTRY();
    if (uint32_t rc = no_arguments(out, list))
        RAS1_RETURN(rc);
    BSS1_Dump(out, &block(), sizeof(cvt));
    RAS1_RETURN(0u);
}

uint32_t cmd_abend(LEX1_list_t *list, BSS1_format_t *out, CRF1_call_t *call)
{
    RAS1_ENTRY();
    if (!jvo_bss1_abend) {
        BSS1_PrintFormat(out, "not available\n");
        RAS1_RETURN(0u);
    }
    RAS1_RETURN(jvo_bss1_abend(list, out, call));
}

uint32_t cmd_dir(LEX1_list_t *list, BSS1_format_t *out, CRF1_call_t *call)
{
    RAS1_ENTRY();
    if (!jvo_bss1_dir) {
        BSS1_PrintFormat(out, "not available\n");
        RAS1_RETURN(0u);
    }
    RAS1_RETURN(jvo_bss1_dir(list, out, call));
}

uint32_t cmd_listenv(LEX1_list_t *list, BSS1_format_t *out, CRF1_call_t *)
{
    RAS1_ENTRY();
    if (uint32_t rc = no_arguments(out, list))
        RAS1_RETURN(rc);
    cvt &c = block();
    bss1::guard g(c.envlock);
    for (var *v = c.all; v; v = v->next) {
        const char *val = node_value(v);
        bool secret = secret_name(v->name, v->namelen);
        BSS1_PrintFormat(out, "%.*s(%u)=\"%s\"", (int)v->namelen, v->name, v->count,
                         val ? (secret ? secret_mask : val) : "");
        if (!(v->flags & VAR_LITERAL) && val && v->raw)
            BSS1_PrintFormat(out, " (\"%.*s\")", secret ? int(sizeof secret_mask - 1) : (int)v->rawlen,
                             secret ? secret_mask : v->raw);
        BSS1_PrintFormat(out, "\n");
    }
    BSS1_PrintFormat(out, "Total Variables: %u. Hash Efficiency: %u%%\n", c.total,
                     c.total ? c.used * 100 / c.total : 0);
    RAS1_RETURN(0u);
}

uint32_t cmd_getenv(LEX1_list_t *list, BSS1_format_t *out, CRF1_call_t *)
{
    RAS1_ENTRY();
    args_t a;
    if (uint32_t rc = parse_all(out, list, a, 1, false))
        RAS1_RETURN(rc);
    for (uint32_t i = 0; i < a.npos; i++) {
        std::string n(a.pos[i]->text ? a.pos[i]->text : "", a.pos[i]->text ? a.pos[i]->length : 0);
        const char *v = BSS1_LocateEnv(n.c_str());
        BSS1_PrintFormat(out, "%.*s=\"%s\"\n", (int)n.size(), n.c_str(),
                         v ? shown(n.c_str(), n.size(), v) : "");
    }
    RAS1_RETURN(0u);
}

uint32_t cmd_setenv(LEX1_list_t *list, BSS1_format_t *out, CRF1_call_t *)
{
    RAS1_ENTRY();
    args_t a;
    if (uint32_t rc = parse_all(out, list, a, 0, true))
        RAS1_RETURN(rc);
    for (uint32_t i = 0; i < a.nkw; i++) {
        std::string n = a.kw[i]->text ? a.kw[i]->text : "";
        std::string v = kw_value(a.kw[i]);
        // The table only: the process environment stays as it is.
        std::string line = n + "=" + v;
        assign_text(line.data(), line.size());
        BSS1_PrintFormat(out, "setenv: %.*s=\"%s\"\n", (int)n.size(), n.c_str(),
                         shown(n.c_str(), n.size(), v.c_str()));
    }
    RAS1_RETURN(0u);
}

void show_config(BSS1_format_t *out, const std::string &name)
{
    const char *value = nullptr;
    uint32_t len = 0, last = 0;
    if (BSS1_ConfigQuery(name.c_str(), &value, &len, &last) != 0) {
        BSS1_PrintFormat(out, "Configuration variable %s not defined\n", name.c_str());
        return;
    }
    if (secret_name(name.c_str(), name.size())) {
        value = secret_mask;
        len = sizeof secret_mask - 1;
    }
    if (last)
        BSS1_PrintFormat(out, "Config variable %s = \"%.*s\" (Invalid)\n", name.c_str(), (int)len,
                         value ? value : "");
    else
        BSS1_PrintFormat(out, "Config variable %s = \"%.*s\"\n", name.c_str(), (int)len, value ? value : "");
}

uint32_t cmd_config(LEX1_list_t *list, BSS1_format_t *out, CRF1_call_t *)
{
    RAS1_ENTRY();
    args_t a;
    if (uint32_t rc = parse_all(out, list, a, 0, true))
        RAS1_RETURN(rc);
    if (a.npos == 0 && a.nkw == 0) {
        BSS1_PrintFormat(out, "Registered configuration variables:\n\n");
        uint32_t pos = 0;
        const char *name = nullptr;
        while (BSS1_ConfigEnum(&pos, &name) == 0)
            show_config(out, name);
        RAS1_RETURN(0u);
    }
    for (uint32_t i = 0; i < a.npos; i++)
        show_config(out, std::string(a.pos[i]->text ? a.pos[i]->text : "", a.pos[i]->text ? a.pos[i]->length : 0));
    for (uint32_t i = 0; i < a.nkw; i++) {
        std::string n = a.kw[i]->text ? a.kw[i]->text : "";
        std::string v = kw_value(a.kw[i]);
        if (BSS1_ConfigSet(out, n.c_str(), v.data(), (int32_t)v.size()) != 0)
            BSS1_PrintFormat(out, "Unable to set %s to %s\n", n.c_str(),
                             shown(n.c_str(), n.size(), v.c_str()));
        else
            show_config(out, n);
    }
    RAS1_RETURN(0u);
}

uint32_t cmd_info(LEX1_list_t *list, BSS1_format_t *out, CRF1_call_t *)
{
    RAS1_ENTRY();
    if (uint32_t rc = no_arguments(out, list))
        RAS1_RETURN(rc);
    BSS1_DisplayEnvironment(out);
    RAS1_RETURN(0u);
}

uint32_t cmd_evaluate(LEX1_list_t *list, BSS1_format_t *out, CRF1_call_t *)
{
    RAS1_ENTRY();
    args_t a;
    a.npos = 1;
    if (uint32_t rc = parse_all(out, list, a, 1, false))
        RAS1_RETURN(rc);
    LEX1_element_t *e = a.pos[0];
    std::string text(e && e->text ? e->text : "", e && e->text ? e->length : 0);
    char *r = evaluate(text.data(), text.size());
    BSS1_PrintFormat(out, "\nArgument: '%.*s'\nResult: '%s'\n", (int)text.size(), text.c_str(), r ? r : "");
    RAS1_RETURN(0u);
}

} // namespace

namespace jvoss {
void register_console()
{
    RAS1_ENTRY();
    uint32_t set = 0;
    if (CRF1_Register(&set, nullptr, nullptr, "bss1", 0, "Manage BSS1 (Basic System Services)", 0) != 0)
        return;
    static const struct {
        const char *name;
        CRF1_handler_t fn;
        const char *desc;
    } subs[] = {
        {"pstg", cmd_pstg, nullptr},
        {"dumpcvt", cmd_dumpcvt, nullptr},
        {"abend", cmd_abend, nullptr},
        {"listenv", cmd_listenv, "Display resident QZ variables"},
        {"getenv", cmd_getenv, "Display environment variable"},
        {"setenv", cmd_setenv, "Assign environment variable"},
        {"info", cmd_info, "Display BSS1_Info data"},
        {"config", cmd_config, "Manage configuration variables"},
        {"evaluate", cmd_evaluate, "Evaluate string expression"},
        {"dir", cmd_dir, "List Files"},
    };
    for (const auto &s : subs)
        CRF1_Subcommand(set, s.fn, nullptr, s.name, 0, s.desc, 0);
}
} // namespace jvoss
