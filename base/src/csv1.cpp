// Module loader: optional modules (shared libraries) loaded by a short name,
// and the named services they offer. A name becomes a file name as
// directory + prefix + lower-case name + suffix, tried in each directory of
// CSV1_PATH and last through the system's own library search. Right after a
// module loads, its entry routine jvocs99 runs and identifies the module's
// services with CSV1_Identify. Module records are logical resources: a load
// takes a use, an unload drops it, and the last drop unloads the file.
//
// Design notes:
// - The loader lock guards the module list, the records and their service
//   lists. It is released while a module's jvocs99 runs, so that the routine
//   can call CSV1_Identify (possibly from another thread it starts).
// - A record is marked for destruction as soon as its handle exists, so it
//   goes with its last use; a record made by CSV1_Identify alone keeps its
//   creation use and lives as long as the process.
// - The console set "csv1" remembers the uses its own "load" took, by name,
//   and "unload" drops only those: the uses of the program are not the
//   console's to give away.
#include "csv1.h"

#include <cctype>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include <dlfcn.h>

#include "bss1.h"
#include "crf1.h"
#include "lex1.h"
#include "ras1.h"
#include "res1.h"
#include "bss1_hooks.h"
#include "ras1_int.h"

#include <link.h>

RAS1_UNIT("JVO", "1.1");

namespace jvocs {

struct dir_entry {
    dir_entry *next;
    std::string text;        // ends in '/', or empty: the system's own search
};

struct service {
    service *next;
    service *prev;
    std::string name;
    CSV1_function_t function;
};

// A module record (JVOCS_mcb_t).
struct mcb {
    mcb *next;
    mcb *prev;
    service *first_service;
    service *last_service;
    dir_entry *dirs;         // the loader's list, or private_dir
    std::string name;        // without directory, prefix and suffix
    std::string file;        // the file name last tried
    uint32_t handle;
    void *module;            // dlopen handle
    uint32_t loaded;
    dir_entry private_dir;
};

// A use that the console's own "load" took.
struct console_use {
    std::string name;
    uint32_t handle;
    uint32_t count;
};

// The loader block.
struct loader {
    mcb *first;
    mcb *last;
    BSS1_lock_t lock;
    dir_entry *dirs;
    RES1_handle_t mcb_type;
    uint32_t prefix_len;
    uint32_t suffix_len;
    uint32_t longest;
    char prefix[64];
    char suffix[64];
    std::vector<console_use> *console_uses;
};

void construct_loader(void *block);
BSS1_procdesc_t loader_desc = {sizeof(loader), construct_loader, nullptr, 0, nullptr};

loader *block() { return static_cast<loader *>(BSS1_RESOLVE_PROCESS(&loader_desc)); }

void free_services(mcb *m)
{
    for (service *s = m->first_service; s;) {
        service *n = s->next;
        delete s;
        s = n;
    }
    m->first_service = m->last_service = nullptr;
}

void unlink_record(loader *l, mcb *m)
{
    (m->prev ? m->prev->next : l->first) = m->next;
    (m->next ? m->next->prev : l->last) = m->prev;
    m->next = m->prev = nullptr;
}

// The extent of a loaded module's mapping.
bool module_range(void *so, uintptr_t &lo, uintptr_t &hi)
{
    struct link_map *lm = nullptr;
    if (dlinfo(so, RTLD_DI_LINKMAP, &lm) != 0 || !lm)
        return false;
    struct span {
        uintptr_t base, lo, hi;
    } s = {lm->l_addr, UINTPTR_MAX, 0};
    dl_iterate_phdr(
        [](struct dl_phdr_info *info, size_t, void *arg) {
            span &s = *static_cast<span *>(arg);
            if (info->dlpi_addr != s.base)
                return 0;
            for (int i = 0; i < info->dlpi_phnum; ++i) {
                const ElfW(Phdr) &ph = info->dlpi_phdr[i];
                if (ph.p_type != PT_LOAD || ph.p_memsz == 0)
                    continue;
                uintptr_t b = info->dlpi_addr + ph.p_vaddr, e = b + ph.p_memsz - 1;
                s.lo = b < s.lo ? b : s.lo;
                s.hi = e > s.hi ? e : s.hi;
            }
            return 1;
        },
        &s);
    lo = s.lo;
    hi = s.hi;
    return hi != 0;
}

// The trace registry and the crash report keep pointers into a module: they
// let go of it before its memory goes away.
void unload(void *so)
{
    uintptr_t lo, hi;
    if (module_range(so, lo, hi))
        jvora::forget_range(lo, hi);
    dlclose(so);
    if (jvo_crash_settings)
        jvo_crash_settings();
}

void module_destructor(void *data)
{
    RAS1_ENTRY();
    loader *l = block();
    mcb *m = static_cast<mcb *>(data);
    bss1::guard g(l->lock);
    unlink_record(l, m);
    free_services(m);
    if (m->loaded && m->module)
        unload(m->module);
    delete m;
}

bool ends_with_ci(const std::string &s, const char *tail, uint32_t n)
{
    return s.size() > n && BSS1_Match(s.data() + s.size() - n, tail, n) == 0;
}

// Makes a module record under the loader lock; the caller keeps the
// creation use of its handle.
uint32_t make_record(loader *l, const char *name, mcb **out)
{
    RAS1_ENTRY();
    std::string base(name);
    std::string dir;
    size_t slash = base.rfind('/');
    if (slash != std::string::npos) {
        if (slash + 1 == base.size())
            RAS1_RETURN((uint32_t)CSV1_DirectoryOnly);
        dir = base.substr(0, slash + 1);
        base.erase(0, slash + 1);
    }
    RAS1_PRINTF(RAS1_INPUT, "raw pName(%u)='%.*s'\n", (unsigned)base.size(), (int)base.size(), base.data());
    if (l->prefix_len && base.size() > l->prefix_len && BSS1_Match(base.data(), l->prefix, l->prefix_len) == 0)
        base.erase(0, l->prefix_len);
    if (l->suffix_len && ends_with_ci(base, l->suffix, l->suffix_len))
        base.erase(base.size() - l->suffix_len);
    RAS1_PRINTF(RAS1_INPUT, "pName(%u)='%.*s'\n", (unsigned)base.size(), (int)base.size(), base.data());

    mcb *m = new mcb{};
    m->name = std::move(base);
    if (!dir.empty()) {
        m->private_dir.text = std::move(dir);
        m->dirs = &m->private_dir;
    } else {
        m->dirs = l->dirs;
    }
    m->next = l->first;
    (l->first ? l->first->prev : l->last) = m;
    l->first = m;
    uint32_t h = 0;
    if (RES1_Create(&h, l->mcb_type, 0, m) != 0) {
        unlink_record(l, m);
        delete m;
        RAS1_RETURN((uint32_t)CSV1_NoHandle);
    }
    m->handle = h;
    RES1_Destroy(h);   // goes with its last use; the creation use stays with the caller
    *out = m;
    RAS1_RETURN(0u);
}

mcb *find_record(loader *l, const char *name)
{
    for (mcb *m = l->first; m; m = m->next)
        if (m->name == name)
            return m;
    return nullptr;
}

// A service of the module: identified ones first, then (raw) its exports.
uint32_t entry(uint32_t handle, const char *name, CSV1_function_t *function, bool raw)
{
    loader *l = block();
    if (function)
        *function = nullptr;
    if (!name)
        name = "";
    mcb *m = nullptr;
    res1::use u;
    if (!l->mcb_type || u.take(handle, l->mcb_type, &m) != 0)
        return CSV1_InvalidHandle;
    CSV1_function_t fn = nullptr;
    {
        bss1::guard g(l->lock);
        for (service *s = m->first_service; s && !fn; s = s->next)
            if (s->name == name)
                fn = s->function;
        if (!fn && raw && m->module && *name)
            fn = reinterpret_cast<CSV1_function_t>(dlsym(m->module, name));
    }
    if (!fn)
        return CSV1_NoService;
    if (function)
        *function = fn;
    return 0;
}

// --- the "csv1" console set ------------------------------------------------

// One positional argument, the module name (and optionally a second).
uint32_t positional(BSS1_format_t *out, LEX1_list_t *args, uint32_t count, LEX1_element_t **el)
{
    uint32_t found = count;
    return LEX1_Parse(out, args, LEX1_ALL, count, &found, el, 0, nullptr, nullptr, nullptr);
}

// Console input never chooses a file outside the configured directories.
bool refuse_directory(BSS1_format_t *out, const char *what, const char *name)
{
    if (!strchr(name, '/'))
        return false;
    BSS1_PrintFormat(out, "%s %s refused, the name carries a directory\n", what, name);
    return true;
}

// Loads a module that a console line names; the refusal or failure is
// reported in the output. The status of the load.
uint32_t console_load(BSS1_format_t *out, const char *name, uint32_t *h)
{
    if (refuse_directory(out, "Load", name))
        return CSV1_DirectoryOnly;
    uint32_t rc = CSV1_Load(h, name);
    if (rc)
        BSS1_PrintFormat(out, "Load %s failed, status 0x%08lX\n", name, (unsigned long)rc);
    return rc;
}

uint32_t cmd_dumpcvt(LEX1_list_t *, BSS1_format_t *out, CRF1_call_t *)
{
    RAS1_ENTRY();
    BSS1_Dump(out, block(), sizeof(loader));
    RAS1_RETURN(0u);
}

uint32_t cmd_load(LEX1_list_t *args, BSS1_format_t *out, CRF1_call_t *)
{
    RAS1_ENTRY();
    LEX1_element_t *el[1] = {};
    uint32_t rc = positional(out, args, 1, el);
    if (rc)
        RAS1_RETURN(rc);
    const char *name = el[0]->text;
    uint32_t h = 0;
    if ((rc = console_load(out, name, &h)) != 0)
        RAS1_RETURN(rc);
    loader *l = block();
    {
        bss1::guard g(l->lock);
        try {
            console_use *hit = nullptr;
            for (auto &u : *l->console_uses)
                if (u.name == name && u.handle == h)
                    hit = &u;
            if (hit)
                hit->count++;
            else
                l->console_uses->push_back({name, h, 1});
        } catch (const std::bad_alloc &) {
            CSV1_Unload(h);   // a use the console cannot account for is not kept
            BSS1_PrintFormat(out, "Load %s failed, status 0x%08lX\n", name, (unsigned long)CSV1_NoStorage);
            RAS1_RETURN((uint32_t)CSV1_NoStorage);
        }
    }
    BSS1_PrintFormat(out, "Load %s successful, module handle is 0x%08lX\n", name, (unsigned long)h);
    RAS1_RETURN(0u);
}

uint32_t cmd_unload(LEX1_list_t *args, BSS1_format_t *out, CRF1_call_t *)
{
    RAS1_ENTRY();
    LEX1_element_t *el[1] = {};
    uint32_t rc = positional(out, args, 1, el);
    if (rc)
        RAS1_RETURN(rc);
    const char *name = el[0]->text;
    loader *l = block();
    {
        bss1::guard g(l->lock);
        bool ours = false;
        for (auto &u : *l->console_uses)
            if (u.name == name && u.count)
                ours = true;
        if (!ours) {
            bool known = find_record(l, name) != nullptr;
            BSS1_PrintFormat(out, known ? "Unload %s failed, in use\n" : "Unload %s failed, not loaded\n", name);
            RAS1_RETURN(known ? (uint32_t)STC1_BusyObject : (uint32_t)CSV1_InvalidHandle);
        }
    }
    uint32_t h = 0;
    if ((rc = CSV1_Load(&h, name)) != 0) {
        BSS1_PrintFormat(out, "Unload(load) %s failed, status 0x%08lX\n", name, (unsigned long)rc);
        RAS1_RETURN(rc);
    }
    if ((rc = CSV1_Unload(h)) != 0) {
        BSS1_PrintFormat(out, "Unload(1) %s failed, status 0x%08lX\n", name, (unsigned long)rc);
        RAS1_RETURN(rc);
    }
    {
        bss1::guard g(l->lock);
        auto &v = *l->console_uses;
        for (size_t i = 0; i < v.size(); ++i)
            if (v[i].name == name && v[i].handle == h && v[i].count) {
                if (--v[i].count == 0)
                    v.erase(v.begin() + (ptrdiff_t)i);
                break;
            }
    }
    if ((rc = CSV1_Unload(h)) != 0) {
        BSS1_PrintFormat(out, "Unload(2) %s failed, status 0x%08lX\n", name, (unsigned long)rc);
        RAS1_RETURN(rc);
    }
    BSS1_PrintFormat(out, "Unload %s successful\n", name);
    RAS1_RETURN(0u);
}

uint32_t cmd_link(LEX1_list_t *args, BSS1_format_t *out, CRF1_call_t *)
{
    RAS1_ENTRY();
    LEX1_element_t *el[2] = {};
    uint32_t rc = positional(out, args, 2, el);
    if (rc)
        RAS1_RETURN(rc);
    const char *name = el[0]->text;
    const char *svc = el[1]->text;
    uint32_t h = 0;
    if ((rc = console_load(out, name, &h)) != 0)
        RAS1_RETURN(rc);
    // Only a service the module offers by name; never an arbitrary export.
    CSV1_function_t fn = nullptr;
    rc = entry(h, svc, &fn, false);
    if (rc) {
        BSS1_PrintFormat(out, "Entry %s not found in %s failed, status 0x%08lX\n", svc, name, (unsigned long)rc);
    } else {
        fn();
        BSS1_PrintFormat(out, "Link %s.%s successful, service at %p\n", name, svc,
                         reinterpret_cast<void *>(fn));
    }
    CSV1_Unload(h);
    RAS1_RETURN(rc);
}

uint32_t cmd_status(LEX1_list_t *args, BSS1_format_t *out, CRF1_call_t *)
{
    RAS1_ENTRY();
    if (args && args->count) {
        uint32_t none = 0;
        uint32_t rc = LEX1_Parse(out, args, LEX1_ALL, 0, &none, nullptr, 0, nullptr, nullptr, nullptr);
        if (rc && rc != LEX1_EndOfInput)
            RAS1_RETURN(rc);
    }
    loader *l = block();
    BSS1_PrintFormat(out, "Module prefix is '%s'\n", l->prefix);
    BSS1_PrintFormat(out, "Module suffix is '%s'\n", l->suffix);
    bss1::guard g(l->lock);
    for (mcb *m = l->first; m; m = m->next) {
        BSS1_PrintFormat(out, "Module %s, File %s, Handle 0x%08lX\n", m->name.c_str(), m->file.c_str(),
                         (unsigned long)(uintptr_t)m->module);
        for (service *s = m->first_service; s; s = s->next)
            BSS1_PrintFormat(out, "    Entry %s, Service %p\n", s->name.c_str(),
                             reinterpret_cast<void *>(s->function));
    }
    RAS1_RETURN(0u);
}

void epilog(void *)
{
    RAS1_ENTRY();
    uint32_t set = 0;
    if (CRF1_Register(&set, nullptr, nullptr, "csv1", 0, "Manage CSV1 (Contents Supervision)", 0) != 0)
        return;
    CRF1_Subcommand(set, cmd_dumpcvt, nullptr, "dumpcvt", 0, nullptr, 0);
    CRF1_Subcommand(set, cmd_load, nullptr, "load", 0, "Load module, entrypoint", 0);
    CRF1_Subcommand(set, cmd_unload, nullptr, "unload", 0, "Unload module, entrypoint", 0);
    CRF1_Subcommand(set, cmd_link, nullptr, "link", 0, "Load and call module, entrypoint", 0);
    CRF1_Subcommand(set, cmd_status, nullptr, "status", 0, "Display module list and status", 0);
}

void set_text(char *dst, size_t room, uint32_t *len, const char *value)
{
    size_t n = strlen(value);
    if (n >= room)
        n = room - 1;   // longer affixes than this are no module naming scheme
    memcpy(dst, value, n);
    dst[n] = 0;
    *len = (uint32_t)n;
}

void construct_loader(void *blk)
{
    RAS1_ENTRY();
    loader *l = static_cast<loader *>(blk);
    l->console_uses = new (std::nothrow) std::vector<console_use>();
    dir_entry **tail = &l->dirs;
    uint32_t longest = 0;
    if (const char *path = BSS1_GetEnv("CSV1_PATH", nullptr)) {
        const char *p = path;
        while (*p) {
            const char *end = strchr(p, ';');
            if (!end)
                end = p + strlen(p);
            const char *a = p, *b = end;
            while (a < b && isspace((unsigned char)*a))
                ++a;
            while (b > a && isspace((unsigned char)b[-1]))
                --b;
            if (b > a) {
                auto *d = new (std::nothrow) dir_entry{nullptr, std::string(a, b)};
                if (d) {
                    if (d->text.back() != '/')
                        d->text += '/';
                    if (d->text.size() > longest)
                        longest = (uint32_t)d->text.size();
                    *tail = d;
                    tail = &d->next;
                }
            }
            p = *end ? end + 1 : end;
        }
    }
    // The system's own search on Linux would follow the run path of whoever
    // calls dlopen (an interposing runtime, under a sanitizer); the library
    // directory of the installation is named explicitly instead, ahead of it.
    Dl_info self{};
    if (dladdr(reinterpret_cast<void *>(&construct_loader), &self) && self.dli_fname) {
        char real[PATH_MAX];
        std::string own(realpath(self.dli_fname, real) ? real : self.dli_fname);
        size_t slash = own.rfind('/');
        if (slash != std::string::npos) {
            own.erase(slash + 1);
            if (auto *d = new (std::nothrow) dir_entry{nullptr, own}) {
                if (own.size() > longest)
                    longest = (uint32_t)own.size();
                *tail = d;
                tail = &d->next;
            }
        }
    }
    *tail = new (std::nothrow) dir_entry{nullptr, std::string()};
    set_text(l->prefix, sizeof(l->prefix), &l->prefix_len, BSS1_GetEnv("CSV1_MODULEPREFIX", "lib"));
    set_text(l->suffix, sizeof(l->suffix), &l->suffix_len, BSS1_GetEnv("CSV1_MODULESUFFIX", ".so"));
    l->longest = longest + l->prefix_len + l->suffix_len;
    if (RES1_Register(&l->mcb_type, module_destructor, "JVOCS_mcb_t", 0) != 0)
        l->mcb_type = 0;
    BSS1_InitializeEpilog(epilog, nullptr);
}

} // namespace jvocs

using namespace jvocs;

JVO_API uint32_t CSV1_Load(uint32_t *handle, const char *name)
{
    RAS1_ENTRY();
    loader *l = block();
    if (handle)
        *handle = 0;
    if (!name)
        name = "";
    RAS1_PRINTF(RAS1_INPUT, "CSV1_Load(%s)\n", name);
    if (!l->mcb_type)
        RAS1_RETURN((uint32_t)CSV1_NoHandle);
    BSS1_GetLock(&l->lock);
    mcb *m = find_record(l, name);
    if (m) {
        mcb *again = nullptr;
        if (RES1_Use(m->handle, l->mcb_type, reinterpret_cast<void **>(&again)) == 0) {
            uint32_t h = m->handle;
            BSS1_ReleaseLock(&l->lock);
            if (handle)
                *handle = h;
            RAS1_RETURN(0u);
        }
        // its last use is going right now: load it afresh
    }
    uint32_t rc;
    try {
        rc = make_record(l, name, &m);
    } catch (const std::bad_alloc &) {
        rc = CSV1_NoStorage;
    }
    if (rc) {
        BSS1_ReleaseLock(&l->lock);
        RAS1_RETURN(rc);
    }
    std::string lower = m->name;
    for (char &ch : lower)
        ch = (char)tolower((unsigned char)ch);
    void *so = nullptr;
    for (dir_entry *d = m->dirs; d && !so; d = d->next) {
        m->file = d->text + l->prefix + lower + l->suffix;
        so = dlopen(m->file.c_str(), RTLD_NOW | RTLD_LOCAL);
        if (!so && RAS1_ON(RAS1_ERROR) && RAS1_ON(RAS1_DETAIL)) {
            const char *why = dlerror();
            RAS1_Printf(RAS1__scope.epb(), __LINE__, "dlopen(%s) returned error: %s\n", m->file.c_str(),
                        why ? why : "unknown");
        }
    }
    uint32_t h = m->handle;
    if (!so) {
        RES1_Drop(h);   // destroys the record
        BSS1_ReleaseLock(&l->lock);
        RAS1_RETURN((uint32_t)CSV1_NotLoaded);
    }
    m->module = so;
    m->loaded = 1;
    if (jvo_crash_modules_changed)
        jvo_crash_modules_changed();
    auto init = reinterpret_cast<CSV1_entry_t>(dlsym(so, "jvocs99"));
    BSS1_ReleaseLock(&l->lock);
    if (init)
        init();   // its status is the module's business
    if (handle)
        *handle = h;
    RAS1_RETURN(0u);
}

JVO_API uint32_t CSV1_Unload(uint32_t handle)
{
    RAS1_ENTRY();
    loader *l = block();
    mcb *m = nullptr;
    if (!l->mcb_type || RES1_Use(handle, l->mcb_type, reinterpret_cast<void **>(&m)) != 0)
        RAS1_RETURN((uint32_t)CSV1_InvalidHandle);
    bool loaded;
    {
        bss1::guard g(l->lock);
        loaded = m->loaded != 0;
    }
    if (loaded)
        RES1_Drop(handle);   // the caller's load use
    RAS1_RETURN(RES1_Drop(handle) == 0 ? 0u : (uint32_t)CSV1_InvalidHandle);
}

JVO_API uint32_t CSV1_Entry(uint32_t handle, const char *service, CSV1_function_t *function)
{
    RAS1_ENTRY();
    RAS1_RETURN(entry(handle, service, function, true));
}

JVO_API uint32_t CSV1_Identify(const CSV1_module_t *module)
{
    RAS1_ENTRY();
    loader *l = block();
    if (!module || !module->name)
        RAS1_RETURN((uint32_t)CSV1_NoService);
    if (!l->mcb_type)
        RAS1_RETURN((uint32_t)CSV1_NoHandle);
    bss1::guard g(l->lock);
    try {
        mcb *m = find_record(l, module->name);
        if (!m) {
            uint32_t rc = make_record(l, module->name, &m);
            if (rc)
                RAS1_RETURN(rc);
        }
        for (uint32_t i = 0; i < module->count; ++i) {
            const CSV1_service_t &p = module->services[i];
            auto *s = new service{nullptr, m->last_service, p.name ? p.name : "", p.function};
            (m->last_service ? m->last_service->next : m->first_service) = s;
            m->last_service = s;
        }
    } catch (const std::bad_alloc &) {
        RAS1_RETURN((uint32_t)CSV1_NoStorage);
    }
    RAS1_RETURN(0u);
}
