// Module loader. A module is a shared library found by plain name in the
// directories of CSV1_PATH and then in the installation's library directory
// (prefix, lower-cased name, suffix, as the base services form module file
// names). Right after loading it the loader calls the module's "cnt1entd",
// which hands its module record to jwycnmnt; entries are then resolved
// through the record's loader routine. Each module and each loaded entry
// keeps a count of uses; the last CNT1_Delete of a module unloads it.
//
// An empty module name looks only in the registry (entries registered with
// CNT1_Register, and module records registered outside a load): function
// names from client SQL reach CNT1_Load that way, so it never looks a name up
// among the process's own symbols.
#include "cnt1.h"

#include <cctype>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <dlfcn.h>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <unistd.h>
#include <vector>

#include "bss1.h"
#include "jwyerr.h"
#include "ras1.h"

RAS1_UNIT("CNT1", "1.1");

namespace {

struct entry_use {
    std::string name;        // as the record spells it
    void *value = nullptr;
    uint32_t uses = 0;
    char type[4] = {' ', ' ', ' ', ' '};
    void *user = nullptr;
};

struct loaded_module {
    std::string name;        // as the caller spelled it
    std::string file;
    void *so = nullptr;
    const CNT1_module_record_t *record = nullptr;
    uint32_t handle = 0;
    uint32_t uses = 0;
    std::map<std::string, entry_use, std::less<>> entries;   // by lower-case name
};

std::mutex g_mu;                        // not held across dlopen, dlclose or cnt1entd
// Bumped whenever a module or a loaded entry goes (under g_mu): what a
// thread remembers of an earlier generation is void.
uint64_t g_generation = 1;

// The entry this thread loaded last, by the names as it spelled them.
struct last_load {
    std::string module, entry;
    loaded_module *m = nullptr;
    entry_use *e = nullptr;
    uint64_t generation = 0;
};
thread_local last_load t_last;

// Libraries to close once g_mu is released (their destructors may call us).
thread_local std::vector<void *> t_close;
std::map<std::string, std::unique_ptr<loaded_module>, std::less<>> g_modules;   // by lower-case name
std::map<std::string, std::pair<std::string, void *>> g_registry;  // lower-case name -> {name, value}
uint32_t g_handles = 0;

// The record a module's cnt1entd registers while the loader waits for it.
thread_local const CNT1_module_record_t **t_capture = nullptr;

std::string lower(const std::string &s)
{
    std::string out = s;
    for (char &c : out)
        c = char(tolower((unsigned char)c));
    return out;
}

std::string field(const char *text, size_t size)
{
    return std::string(text, strnlen(text, size));
}

bool plain_name(const char *name, std::string *out)
{
    if (!name)
        return false;
    std::string n = field(name, 256);
    while (!n.empty() && n.back() == ' ')
        n.pop_back();
    if (n.empty() || n.size() > 255 || n.find('/') != std::string::npos || n.find('\\') != std::string::npos ||
        n.find("..") != std::string::npos)
        return false;
    for (char c : n)
        if ((unsigned char)c < 0x21)
            return false;
    *out = n;
    return true;
}

std::string entry_name(const char *entry)
{
    std::string n = entry ? field(entry, 64) : "";
    while (!n.empty() && n.back() == ' ')
        n.pop_back();
    return n;
}

// The module directories: CSV1_PATH (';'-separated), then the directory of
// this library. The system's own search is not used: a plain name must not
// reach a library outside the installation.
std::vector<std::string> directories()
{
    std::vector<std::string> dirs;
    if (const char *path = BSS1_GetEnv("CSV1_PATH", nullptr)) {
        std::string p = path;
        size_t at = 0;
        while (at <= p.size()) {
            size_t end = p.find(';', at);
            if (end == std::string::npos)
                end = p.size();
            std::string d = p.substr(at, end - at);
            while (!d.empty() && isspace((unsigned char)d.front()))
                d.erase(0, 1);
            while (!d.empty() && isspace((unsigned char)d.back()))
                d.pop_back();
            if (!d.empty())
                dirs.push_back(d.back() == '/' ? d : d + "/");
            at = end + 1;
        }
    }
    Dl_info self{};
    if (dladdr(reinterpret_cast<void *>(&directories), &self) && self.dli_fname) {
        char real[PATH_MAX];
        std::string own(realpath(self.dli_fname, real) ? real : self.dli_fname);
        size_t slash = own.rfind('/');
        if (slash != std::string::npos)
            dirs.push_back(own.substr(0, slash + 1));
    }
    return dirs;
}

std::vector<std::string> candidates(const std::string &name)
{
    std::string prefix = BSS1_GetEnv("CSV1_MODULEPREFIX", "lib");
    std::string suffix = BSS1_GetEnv("CSV1_MODULESUFFIX", ".so");
    std::vector<std::string> files;
    for (const std::string &d : directories())
        files.push_back(d + prefix + lower(name) + suffix);
    return files;
}

// The lower-case form of a name field (trailing blanks dropped) in buf;
// false when it does not fit.
bool lower_into(const char *name, size_t limit, char *buf, size_t size, std::string_view *out)
{
    size_t n = name ? strnlen(name, limit) : 0;
    while (n && name[n - 1] == ' ')
        n--;
    if (n >= size)
        return false;
    for (size_t i = 0; i < n; i++)
        buf[i] = char(tolower((unsigned char)name[i]));
    *out = std::string_view(buf, n);
    return true;
}

uint32_t resolve(const CNT1_module_record_t *record, const std::string &entry, void **value)
{
    CNT1_handler_t h = record->handler ? record->handler : jwycnt1h;
    return h(record, entry.c_str(), value);
}

// Loads a module (no use taken). Under g_mu.
uint32_t load_module(std::unique_lock<std::mutex> &lk, const std::string &name, loaded_module **out, RAS1_epb_t *epb)
{
    std::string key = lower(name);
    if (auto it = g_modules.find(key); it != g_modules.end()) {
        *out = it->second.get();
        return CNT1_OK;
    }
    // The module's constructors and its cnt1entd may call the loader.
    lk.unlock();
    void *so = nullptr;
    std::string file;
    for (const std::string &f : candidates(name)) {
        if (access(f.c_str(), F_OK) != 0)
            continue;
        so = dlopen(f.c_str(), RTLD_NOW | RTLD_LOCAL);
        if (so) {
            file = f;
            break;
        }
        const char *why = dlerror();
        jwytrerr(epb, __LINE__, "dlopen(%s) failed: %s", f.c_str(), why ? why : "unknown");
    }
    if (!so) {
        lk.lock();
        return CNT1_NotLoaded;
    }
    auto entry = reinterpret_cast<CNT1_entryd_t>(dlsym(so, "cnt1entd"));
    if (!entry) {
        jwytrerr(epb, __LINE__, "Module %s has no cnt1entd", file.c_str());
        dlclose(so);
        lk.lock();
        return CNT1_NotLoaded;
    }
    const CNT1_module_record_t *record = nullptr;
    const CNT1_module_record_t **outer = t_capture;
    t_capture = &record;
    uint32_t rc = entry();
    t_capture = outer;
    if (rc != 0 || !record) {
        jwytrerr(epb, __LINE__, "Module %s did not register (cnt1entd status %u)", file.c_str(), rc);
        dlclose(so);
        lk.lock();
        return CNT1_NotLoaded;
    }
    lk.lock();
    // Another thread may have loaded it meanwhile: keep the first.
    if (auto it = g_modules.find(key); it != g_modules.end()) {
        t_close.push_back(so);
        *out = it->second.get();
        return CNT1_OK;
    }
    auto m = std::make_unique<loaded_module>();
    m->name = name;
    m->file = file;
    m->so = so;
    m->record = record;
    m->handle = ++g_handles;
    *out = m.get();
    g_modules[key] = std::move(m);
    return CNT1_OK;
}

void unload(loaded_module *m)
{
    void *so = m->so;
    g_generation++;
    g_modules.erase(lower(m->name));
    if (so)
        t_close.push_back(so);
}

// Closes the libraries left by unload; g_mu released.
void close_left()
{
    std::vector<void *> left;
    left.swap(t_close);
    for (void *so : left)
        dlclose(so);
}

// Drops one use of an entry and of its module.
void drop(loaded_module *m, entry_use *e)
{
    if (e && e->uses > 0 && --e->uses == 0)
        g_generation++, m->entries.erase(lower(e->name));
    if (m->uses > 0 && --m->uses == 0)
        unload(m);
}

} // namespace

JWY_API uint32_t CNT1_Initialize(void)
{
    return CNT1_OK;
}

JWY_API uint32_t CNT1_Terminate(void)
{
    // Loaded modules stay mapped: threads of the process may still run their
    // code. What goes is the bookkeeping.
    std::unique_lock<std::mutex> lk(g_mu);
    for (auto &[k, m] : g_modules)
        m->so = nullptr;
    g_generation++;
    g_modules.clear();
    g_registry.clear();
    return CNT1_OK;
}

static uint32_t load_traced(const char *module_name, const char *entry, void **value, uint32_t *out)
{
    RAS1_ENTRY_NAMED("CNT1_Load");
    uint32_t dummy;
    if (!out)
        out = &dummy;
    *out = 0;
    if (value)
        *value = nullptr;
    char ebuf[65];
    std::string_view ekey;
    if (!value || !lower_into(entry, 64, ebuf, sizeof ebuf, &ekey) || ekey.empty()) {
        *out = CNT1_BadName;
        RAS1_RETURN(CNT1_BadName);
    }
    std::unique_lock<std::mutex> lk(g_mu);
    std::string e = entry_name(entry);
    std::string m = module_name ? field(module_name, 256) : "";
    while (!m.empty() && m.back() == ' ')
        m.pop_back();
    if (m.empty()) {
        auto it = g_registry.find(lower(e));
        if (it == g_registry.end()) {
            *out = CNT1_NotFound;
            RAS1_RETURN(CNT1_NotFound);
        }
        *value = it->second.second;
        RAS1_RETURN(CNT1_OK);
    }
    std::string name;
    if (!plain_name(module_name, &name)) {
        jwytrerr(RAS1__scope.epb(), __LINE__, "Module name \"%.64s\" refused: not a plain name", module_name);
        *out = CNT1_BadName;
        RAS1_RETURN(CNT1_BadName);
    }
    loaded_module *mod = nullptr;
    uint32_t rc = load_module(lk, name, &mod, RAS1__scope.epb());
    if (rc != CNT1_OK) {
        *out = rc;
        RAS1_RETURN(rc);
    }
    void *v = nullptr;
    if (resolve(mod->record, e, &v) != 0) {
        if (mod->uses == 0)
            unload(mod);
        *out = CNT1_NotFound;
        RAS1_RETURN(CNT1_NotFound);
    }
    entry_use &u = mod->entries[lower(e)];
    if (u.uses == 0) {
        u.name = e;
        u.value = v;
    }
    u.uses++;
    mod->uses++;
    *value = v;
    *out = mod->handle;
    RAS1_PRINTF(RAS1_STATE, "Loaded %s entry %s at %p (module uses %u)\n", mod->name.c_str(), e.c_str(), v, mod->uses);
    RAS1_RETURN(CNT1_OK);
}

static uint32_t loadmod_traced(const char *module_name, uint32_t *handle)
{
    RAS1_ENTRY_NAMED("CNT1_LoadMod");
    if (handle)
        *handle = 0;
    std::string name;
    if (!plain_name(module_name, &name))
        RAS1_RETURN(CNT1_BadName);
    std::unique_lock<std::mutex> lk(g_mu);
    loaded_module *mod = nullptr;
    uint32_t rc = load_module(lk, name, &mod, RAS1__scope.epb());
    if (rc != CNT1_OK)
        RAS1_RETURN(rc);
    mod->uses++;
    if (handle)
        *handle = mod->handle;
    RAS1_RETURN(CNT1_OK);
}

static uint32_t delete_traced(const char *module_name, const char *entry, uint32_t *reason)
{
    RAS1_ENTRY_NAMED("CNT1_Delete");
    if (reason)
        *reason = 0;
    std::string e = entry_name(entry);
    std::string m = module_name ? field(module_name, 256) : "";
    while (!m.empty() && m.back() == ' ')
        m.pop_back();
    std::unique_lock<std::mutex> lk(g_mu);
    if (!m.empty()) {
        auto it = g_modules.find(lower(m));
        if (it == g_modules.end())
            RAS1_RETURN(CNT1_NotFound);
        loaded_module *mod = it->second.get();
        entry_use *u = nullptr;
        if (!e.empty()) {
            auto ei = mod->entries.find(lower(e));
            if (ei == mod->entries.end())
                RAS1_RETURN(CNT1_NotFound);
            u = &ei->second;
        }
        drop(mod, u);
        RAS1_RETURN(CNT1_OK);
    }
    if (e.empty())
        RAS1_RETURN(CNT1_BadName);
    // A loaded module of that name, else a loaded entry of that name.
    if (auto it = g_modules.find(lower(e)); it != g_modules.end()) {
        loaded_module *mod = it->second.get();
        entry_use *u = nullptr;
        if (auto ei = mod->entries.find(lower(e)); ei != mod->entries.end())
            u = &ei->second;
        else if (!mod->entries.empty())
            u = &mod->entries.begin()->second;
        drop(mod, u);
        RAS1_RETURN(CNT1_OK);
    }
    for (auto &[k, mod] : g_modules)
        if (auto ei = mod->entries.find(lower(e)); ei != mod->entries.end()) {
            drop(mod.get(), &ei->second);
            RAS1_RETURN(CNT1_OK);
        }
    if (g_registry.count(lower(e)))
        RAS1_RETURN(CNT1_OK);
    RAS1_RETURN(CNT1_NotFound);
}

JWY_API uint32_t CNT1_Load(const char *module_name, const char *entry, void **value, uint32_t *out)
{
    // A further use of an entry already loaded: no strings made, no resolve,
    // no trace.
    if (value && entry && module_name && t_last.generation && strcmp(entry, t_last.entry.c_str()) == 0 &&
        strcmp(module_name, t_last.module.c_str()) == 0) {
        std::lock_guard<std::mutex> lk(g_mu);
        if (g_generation == t_last.generation && t_last.e->uses) {
            t_last.e->uses++;
            t_last.m->uses++;
            *value = t_last.e->value;
            if (out)
                *out = t_last.m->handle;
            return CNT1_OK;
        }
    }
    char mbuf[257], ebuf[65];
    std::string_view mkey, ekey;
    if (value && lower_into(entry, 64, ebuf, sizeof ebuf, &ekey) && !ekey.empty() &&
        lower_into(module_name, 256, mbuf, sizeof mbuf, &mkey) && !mkey.empty()) {
        std::lock_guard<std::mutex> lk(g_mu);
        if (auto it = g_modules.find(mkey); it != g_modules.end())
            if (auto ei = it->second->entries.find(ekey); ei != it->second->entries.end() && ei->second.uses) {
                ei->second.uses++;
                it->second->uses++;
                *value = ei->second.value;
                if (out)
                    *out = it->second->handle;
                t_last = last_load{module_name, entry, it->second.get(), &ei->second, g_generation};
                return CNT1_OK;
            }
    }
    uint32_t rc = load_traced(module_name, entry, value, out);
    close_left();
    return rc;
}

JWY_API uint32_t CNT1_LoadMod(const char *module_name, uint32_t *handle)
{
    uint32_t rc = loadmod_traced(module_name, handle);
    close_left();
    return rc;
}

JWY_API uint32_t CNT1_Delete(const char *module_name, const char *entry, uint32_t *reason)
{
    uint32_t rc = delete_traced(module_name, entry, reason);
    close_left();
    return rc;
}

JWY_API uint32_t CNT1_ListModules(CNT1_list_t **list)
{
    if (!list)
        return CNT1_BadName;
    *list = nullptr;
    std::unique_lock<std::mutex> lk(g_mu);
    size_t n = 0;
    for (auto &[k, m] : g_modules)
        n += m->entries.size();
    auto *l = static_cast<CNT1_list_t *>(calloc(1, sizeof(CNT1_list_t) + n * sizeof(CNT1_list_entry_t)));
    if (!l)
        return CNT1_NoStorage;
    for (auto &[k, m] : g_modules)
        for (auto &[ek, u] : m->entries) {
            CNT1_list_entry_t &o = l->entry[l->count++];
            strncpy(o.name, u.name.c_str(), sizeof o.name - 1);
            o.item = u.value;
            memcpy(o.type, u.type, 4);
            o.user = u.user;
            strncpy(o.module, m->name.c_str(), sizeof o.module - 1);
        }
    *list = l;
    return CNT1_OK;
}

JWY_API uint32_t CNT1_FreeList(CNT1_list_t *list)
{
    free(list);
    return CNT1_OK;
}

JWY_API uint32_t CNT1_SetEntryInfo(const char *module_name, const char *entry, const char type[4], void *user)
{
    std::string e = entry_name(entry);
    std::string m = module_name ? field(module_name, 256) : "";
    std::unique_lock<std::mutex> lk(g_mu);
    for (auto &[k, mod] : g_modules) {
        if (!m.empty() && k != lower(m))
            continue;
        if (auto ei = mod->entries.find(lower(e)); ei != mod->entries.end()) {
            if (type)
                memcpy(ei->second.type, type, 4);
            ei->second.user = user;
            return CNT1_OK;
        }
    }
    return CNT1_NotFound;
}

JWY_API uint32_t CNT1_Register(const char *entry, void *value)
{
    std::string e = entry_name(entry);
    if (e.empty() || e.size() >= sizeof(CNT1_entry_t::name))
        return CNT1_BadName;
    std::unique_lock<std::mutex> lk(g_mu);
    g_registry[lower(e)] = {e, value};
    return CNT1_OK;
}

JWY_API uint32_t CNT1_QueryInstalled(const char *module_name)
{
    std::string name;
    if (!plain_name(module_name, &name))
        return CNT1_BadName;
    for (const std::string &f : candidates(name))
        if (access(f.c_str(), R_OK) == 0)
            return CNT1_OK;
    return CNT1_NotFound;
}

JWY_API uint32_t jwycnmnt(const CNT1_module_record_t *record, void *)
{
    if (!record || !record->name[0] || (record->count && !record->entries))
        return CNT1_BadRecord;
    if (t_capture) {
        *t_capture = record;
        return CNT1_OK;
    }
    // Registered outside a load (a module linked into the program): its
    // entries join the registry.
    std::unique_lock<std::mutex> lk(g_mu);
    for (uint32_t i = 0; i < record->count; i++) {
        std::string e = field(record->entries[i].name, sizeof record->entries[i].name);
        if (!e.empty())
            g_registry[lower(e)] = {e, record->entries[i].value};
    }
    return CNT1_OK;
}

JWY_API uint32_t jwycnt1h(const CNT1_module_record_t *record, const char *entry, void **value)
{
    if (!record || !entry || !value)
        return CNT1_NotFound;
    std::string want = lower(entry_name(entry));
    for (uint32_t i = 0; i < record->count; i++)
        if (lower(field(record->entries[i].name, sizeof record->entries[i].name)) == want) {
            *value = record->entries[i].value;
            return CNT1_OK;
        }
    return CNT1_NotFound;
}
