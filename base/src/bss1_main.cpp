// Library start-up and the data blocks of processes and threads: the attach
// and detach steps of the library, BSS1_Main's record of the program's
// identity, the descriptors through which every component gets its
// per-process block and per-thread blocks exactly once and on first use, the
// basic services' own process block (whose construction loads the settings),
// and the thirty process information items of BSS1_Info.
//
// Design notes
// - Order of construction: the process block is built before anything
//   traces. Its constructor calls nothing that traces (the trace reads its
//   settings through this block), and it queues the registration of the
//   "bss1" console set as an epilog, which runs once no constructor is in
//   progress.
// - Thread blocks are touched only by their own thread; the slot numbers
//   are handed out under the thread-slot lock.
// - Information items are computed once per process, under the environment
//   lock, and kept in process storage.
#include "jvoss.h"
#include "bss1_hooks.h"
#include "registry.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <dlfcn.h>
#include <limits.h>
#include <pwd.h>
#include <unistd.h>
#include <sys/resource.h>
#include <sys/sysinfo.h>
#include <sys/utsname.h>

namespace jvoss {

cvt *g_cvt;   // set at the start of the block's construction

namespace {

// Prints each record of the default stream on standard output.
uint32_t stdout_output(void *, const uint8_t *records, uint32_t count)
{
    const uint8_t *r = records;
    for (uint32_t i = 0; r && i < count; i++) {
        uint32_t len = r[0] & 0x7F;
        fwrite(r + 1, 1, len, stdout);
        if (!(r[0] & 0x80))
            fputc('\n', stdout);
        r += 1 + len;
    }
    fflush(stdout);
    return 0;
}

std::string exe_path()
{
    char buf[1024];
    ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
    if (n > 0)
        return std::string(buf, (size_t)n);
    lsb &s = static_block();
    return s.program ? s.program : "";
}

std::string base_name(std::string p)
{
    size_t k = p.find_last_of('\\');
    if (k != std::string::npos)
        p.erase(0, k + 1);
    k = p.find_last_of('/');
    if (k != std::string::npos)
        p.erase(0, k + 1);
    k = p.find_last_of('.');
    if (k != std::string::npos)
        p.erase(k);
    return p;
}

// Installation root: the parent of the directory holding this library.
std::string install_root()
{
    Dl_info info{};
    if (!dladdr(reinterpret_cast<void *>(&install_root), &info) || !info.dli_fname)
        return "";
    char real[PATH_MAX];
    std::string p = realpath(info.dli_fname, real) ? real : info.dli_fname;
    for (int i = 0; i < 2; i++) {
        size_t k = p.find_last_of('/');
        if (k == std::string::npos)
            return "";
        p.erase(k);
    }
    return p;
}

void bss1_epilog(void *);

void build(void *p)
{
    cvt &c = *static_cast<cvt *>(p);
    g_cvt = &c;
    c.maxline = 127;
    BSS1_NewFormat(&c.stream, nullptr, stdout_output, 255, 0);

    // Program name: names the program's own environment file and its
    // registry value.
    char pgm[1024];
    uint32_t n = BSS1_Info(BSS1_INFO_ProgramName, pgm, sizeof pgm);
    if (n > 0 && n < 256) {
        std::string name = std::string(pgm, n) + ".env";
        c.search[3] = stgdup(name.data(), name.size());
        std::string root;
        if (var *v = find("JVO_REGISTRY_ROOT", 0, true); v && v->value && *v->value)
            root = v->value;
        else if (std::string home = install_root(); !home.empty())
            root = home + "/etc/registry";
        if (!root.empty()) {
            registry::key *k = nullptr;
            if (registry::open_key(root, registry::local_machine, "Software\\Quenta\\JVO_ENVPATH",
                                   registry::read, &k) == 0) {
                char value[256];
                uint32_t type = 0, size = sizeof value;
                if (registry::query_value(k, pgm, &type, value, &size) == 0 &&
                    (type == registry::sz || type == registry::expand_sz) && size > 0)
                    c.search[2] = stgdup(value, strnlen(value, size));
                registry::close_key(k);
            }
        }
    }

    c.start = BSS1_GetTime(nullptr);
    long cpus = sysconf(_SC_NPROCESSORS_ONLN);
    c.ncpu = cpus > 0 ? (uint32_t)cpus : 1;
    long psz = sysconf(_SC_PAGESIZE);
    c.pagesize_k = psz > 0 ? (uint32_t)((psz + 1023) / 1024) : 4;
    struct sysinfo si{};
    if (sysinfo(&si) == 0) {
        uint64_t unit = si.mem_unit ? si.mem_unit : 1;
        const uint64_t mb = 1024 * 1024;
        c.phys_m = ((uint64_t)si.totalram * unit + mb - 1) / mb;
        c.swap_m = ((uint64_t)si.totalswap * unit + mb - 1) / mb;
    }
    c.virt_m = (uint64_t(1) << 47) / (1024 * 1024);   // user address space of x86-64
    // The four locks are created on their first use (the information items
    // above already took the environment lock).
    pthread_key_create(&c.key, [](void *t) { BSS1__DropThread(t); });

    // The crash report's handlers come with the services' start-up.
    if (jvo_crash_attach)
        jvo_crash_attach(base_name(exe_path().substr(0, 255)).c_str());

    load_environment(c);
    BSS1_InitializeEpilog(bss1_epilog, nullptr);
}

void bss1_epilog(void *)
{
    // The crash report takes its settings now, in normal thread context,
    // because the fault handler itself may read no setting.
    if (jvo_crash_settings)
        jvo_crash_settings();
    environment_notes();
    register_console();
}

} // namespace

static BSS1_procdesc_t cvtdesc = {sizeof(cvt), build, nullptr, 0, nullptr};

cvt &block()
{
    if (__builtin_expect(__atomic_load_n(&cvtdesc.once, __ATOMIC_ACQUIRE) < 0, 1))
        return *static_cast<cvt *>(cvtdesc.block);
    // While the constructing thread builds the block, what it calls reaches
    // the block under construction.
    int32_t w = __atomic_load_n(&cvtdesc.once, __ATOMIC_ACQUIRE);
    // Only the constructing thread may look at g_cvt here: it wrote it.
    if (w > 0 && w < POOL_ENTRIES &&
        __atomic_load_n(&static_block().pool[w].owner, __ATOMIC_RELAXED) == tid() && g_cvt)
        return *g_cvt;
    return *static_cast<cvt *>(BSS1_ResolveProcess(&cvtdesc, __FILE__, __LINE__));
}

BSS1_format_t *default_stream() { return block().stream; }

bool settings_ready()
{
    int32_t w = __atomic_load_n(&cvtdesc.once, __ATOMIC_ACQUIRE);
    if (w < 0)
        return true;
    if (w > 0 && w < POOL_ENTRIES && __atomic_load_n(&static_block().pool[w].owner, __ATOMIC_RELAXED) == tid())
        return false;
    block();
    return true;
}

} // namespace jvoss

using namespace jvoss;

// --- attach and detach --------------------------------------------------------

namespace {
__attribute__((constructor)) void attach()
{
    pthread_atfork(nullptr, nullptr, forget_tid);
}

__attribute__((destructor)) void detach()
{
    if (jvo_crash_detach)
        jvo_crash_detach();
}
} // namespace

int BSS1_Main(int *argc, char **argv, const char *task)
{
    lsb &s = static_block();
    if (argc && argv && *argc > 0) {
        if (!s.program && argv[0])
            s.program = stgdup(argv[0], strlen(argv[0]));
        if (!s.args && *argc > 1) {
            std::string joined;
            for (int i = 1; i < *argc; i++) {
                if (i > 1)
                    joined += ' ';
                joined += argv[i] ? argv[i] : "";
            }
            s.args = stgdup(joined.data(), joined.size());
            std::string shown = mask_arguments(*argc - 1, argv + 1);
            s.shown_args = stgdup(shown.data(), shown.size());
        }
    }
    if (!s.task && task)
        s.task = stgdup(task, strlen(task));
    return 0;
}

const char *jvoss::shown_arguments()
{
    lsb &s = static_block();
    return s.shown_args && strlen(s.shown_args) < 1024 ? s.shown_args : "";
}

// --- process and thread blocks --------------------------------------------------

namespace {
void process_ctor(void *p)
{
    auto *d = static_cast<BSS1_procdesc_t *>(p);
    void *blk = nullptr;
    if (d->size) {
        blk = BSS1_ProcessStg(d->size, 0);
        if (!blk) {
            fputs("BSS1: no process storage for a process block\n", stdout);
            fflush(stdout);
            abort();
        }
        if (d->ctor)
            d->ctor(blk);
    } else if (d->ctor) {
        d->ctor(&blk);
    }
    d->block = blk;
}

void slot_ctor(void *p)
{
    auto *d = static_cast<BSS1_threaddesc_t *>(p);
    cvt &c = block();
    bss1::guard g(c.slotlock);
    d->slot = ++c.slots;
}
} // namespace

void *BSS1_ResolveProcess(BSS1_procdesc_t *desc, const char *file, int line)
{
    if (__atomic_load_n(&desc->once, __ATOMIC_ACQUIRE) >= 0)
        BSS1_InitializeOnce(&desc->once, process_ctor, desc, file, line);
    return desc->block;
}

void *BSS1_ResolveThread(BSS1_threaddesc_t *desc, const char *file, int line)
{
    cvt &c = block();
    if (__atomic_load_n(&desc->once, __ATOMIC_ACQUIRE) >= 0)
        BSS1_InitializeOnce(&desc->once, slot_ctor, desc, file, line);
    uint32_t n = desc->slot;
    auto *t = static_cast<tsb *>(pthread_getspecific(c.key));
    if (!t || t->capacity < n) {
        uint32_t cap = (n + 7) / 8 * 8;
        auto *nt = static_cast<tsb *>(calloc(1, sizeof(tsb) + cap * sizeof(tnode *)));
        if (!nt)
            return nullptr;
        nt->capacity = cap;
        if (t) {
            memcpy(nt->slot, t->slot, t->capacity * sizeof(tnode *));
            nt->nodes = t->nodes;
            free(t);
        }
        pthread_setspecific(c.key, nt);
        t = nt;
    }
    tnode *nd = t->slot[n - 1];
    if (nd)
        return nd->data;
    nd = static_cast<tnode *>(calloc(1, sizeof(tnode) + ((desc->size + 15) & ~15u)));
    if (!nd)
        return nullptr;
    nd->desc = desc;
    nd->next = t->nodes;
    t->nodes = nd;
    t->slot[n - 1] = nd;
    if (desc->size) {
        nd->data = nd + 1;
        if (desc->ctor)
            desc->ctor(nd->data);
    } else if (desc->ctor) {
        desc->ctor(&nd->data);
    }
    return nd->data;
}

void BSS1__DropThread(void *block)
{
    cvt &c = jvoss::block();
    auto *t = static_cast<tsb *>(block ? block : pthread_getspecific(c.key));
    if (!t)
        return;
    // Detach the block first: a destructor that resolves a thread block again
    // gets a fresh one instead of the one being dismantled.
    if (pthread_getspecific(c.key) == t)
        pthread_setspecific(c.key, nullptr);
    while (tnode *nd = t->nodes) {
        t->nodes = nd->next;
        uint32_t n = nd->desc->slot;
        if (n >= 1 && n <= t->capacity && t->slot[n - 1] == nd)
            t->slot[n - 1] = nullptr;
        if (nd->desc->dtor)
            nd->desc->dtor(nd->data);
        free(nd);
    }
    free(t);
}

void BSS1_EndThread(void)
{
    BSS1__DropThread(nullptr);
    pthread_exit(nullptr);
}

// --- process information ---------------------------------------------------------

namespace {

const char *item_names[INFO_ITEMS] = {
    "System Name", nullptr, nullptr, "Process ID", "Program Name", "User Name", "Job Name", "Task Name",
    "System Type", "Arguments", "MAC1_ENV Macro", "Start Date", "Start Time", "CPU Count", "Page Size",
    "Phys Memory", "Virt Memory", "Page Space", "AS Limit", "Core Limit", "CPU Limit", "Data Limit",
    "Fsize Limit", "Nofile Limit", "Stack Limit", "Service Point", "UTC Start Time", "Executable Name",
    "DRX Home", "DRX Process"};

std::string item(cvt &c, uint32_t i);

std::string cached(cvt &c, uint32_t i)
{
    char buf[1024];
    uint32_t n = BSS1_Info(i, buf, sizeof buf);
    (void)c;
    return std::string(buf, std::min<uint32_t>(n, sizeof buf));
}

std::string lower(std::string s)
{
    for (char &ch : s)
        ch = (char)tolower((unsigned char)ch);
    return s;
}

std::string locate(const char *name)
{
    const char *v = BSS1_LocateEnv(name);
    return v ? v : "";
}

std::string limit(int resource)
{
    rlimit rl{};
    if (getrlimit(resource, &rl) != 0)
        return "";
    if (rl.rlim_cur == RLIM_INFINITY)
        return "unlimited";
    return std::to_string((unsigned long long)rl.rlim_cur);
}

std::string local_time(cvt &c, const char *fmt)
{
    time_t t = (time_t)c.start;
    tm lt{};
    localtime_r(&t, &lt);
    char buf[64];
    strftime(buf, sizeof buf, fmt, &lt);
    return buf;
}

std::string drx_process()
{
    if (const char *v = BSS1_LocateEnv("DRX_PROCESS"))
        return v;
    std::string code;
    std::string pgm = cached(*g_cvt, 4).substr(0, 511);
    if (!pgm.empty()) {
        static const struct { const char *prefix; const char *code; } rows[] = {
            {"jmbmain", "vq"}, {"jpzservices", "xj"}, {"jwy", nullptr}, {"jmb", nullptr}, {"jpz", nullptr},
            {"jvo", nullptr}, {"jen", nullptr}, {"jqt", nullptr}, {"jfq", nullptr}};
        bool matched = false;
        for (const auto &r : rows) {
            size_t l = strlen(r.prefix);
            if (pgm.size() >= l && strncasecmp(pgm.c_str(), r.prefix, l) == 0) {
                code = r.code ? r.code : pgm;
                matched = true;
                break;
            }
        }
        if (!matched)
            code = (tolower((unsigned char)pgm[0]) == 'j') ? pgm.substr(1, 2) : pgm;
    } else {
        std::string path = locate("PATH");
        std::string home = cached(*g_cvt, 28);
        size_t h = home.empty() ? std::string::npos : path.find(home);
        if (h != std::string::npos) {
            size_t b = path.find("/bin", h + home.size());
            if (b != std::string::npos && b >= 3 && path[b - 3] == '/')
                code = path.substr(b - 2, 2);
        }
    }
    if (code.empty())
        return "";
    std::string node;
    if (const char *v = BSS1_LocateEnv("DRX_NODENAME"))
        node = v;
    else {
        node = cached(*g_cvt, 0);
        size_t dot = node.find('.');
        if (dot != std::string::npos)
            node.erase(dot);
    }
    return lower(node) + "_" + code;
}

std::string service_point(cvt &c)
{
    std::string U = cached(c, BSS1_INFO_UserName), J = cached(c, BSS1_INFO_JobName), T = cached(c, BSS1_INFO_TaskName), P = cached(c, BSS1_INFO_ProcessId), D = cached(c, BSS1_INFO_ProcessCode);
    if (D.size() + std::max(U.size(), J.size()) + std::max(T.size(), P.size()) + 3 >= 1024)
        return "";
    if (U == J && !U.empty())
        U.clear();
    std::string s;
    if (!U.empty())
        s = U + ".";
    else if (!J.empty())
        s = J + ".";
    if (!D.empty())
        s += D + ".";
    else if (!T.empty())
        s += T;
    else
        s += P;
    if (s.size() > 1 && s.back() == '.')
        s.pop_back();
    return lower(s);
}

std::string item(cvt &c, uint32_t i)
{
    lsb &s = static_block();
    char buf[1024];
    switch (i) {
    case BSS1_INFO_SystemName:
        if (gethostname(buf, sizeof buf) != 0)
            return "";
        buf[sizeof buf - 1] = 0;
        return buf;
    case BSS1_INFO_System: {
        utsname u{};
        return uname(&u) == 0 ? u.sysname : "Linux";
    }
    case BSS1_INFO_SystemVersion: {
        utsname u{};
        return uname(&u) == 0 ? u.release : "";
    }
    case BSS1_INFO_ProcessId:
        return std::to_string((long)getpid());
    case BSS1_INFO_ProgramName:
        return base_name(cached(c, BSS1_INFO_Executable));
    case BSS1_INFO_UserName: {
        passwd pw{}, *res = nullptr;
        char pbuf[4096];
        if (getpwuid_r(getuid(), &pw, pbuf, sizeof pbuf, &res) == 0 && res && res->pw_name)
            return std::string(res->pw_name).substr(0, 1023);
        return "";
    }
    case BSS1_INFO_JobName:
        return "";
    case BSS1_INFO_TaskName:
        if (s.task && strlen(s.task) < 1024)
            return s.task;
        return cached(c, BSS1_INFO_ProgramName);
    case BSS1_INFO_SystemType:
        return cached(c, BSS1_INFO_System) + ";" + cached(c, BSS1_INFO_SystemVersion);
    case BSS1_INFO_Arguments:
        return s.args && strlen(s.args) < 1024 ? s.args : "";
    case BSS1_INFO_CodePage:
        snprintf(buf, sizeof buf, "0x%04lX", 49426ul);
        return buf;
    case BSS1_INFO_StartDate:
        return local_time(c, "%Y/%m/%d");
    case BSS1_INFO_StartTime:
        return local_time(c, "%H:%M:%S");
    case BSS1_INFO_Processors:
        return std::to_string(c.ncpu);
    case BSS1_INFO_PageSize:
        return std::to_string(c.pagesize_k) + "K";
    case BSS1_INFO_PhysicalMemory:
        return std::to_string((unsigned long long)c.phys_m) + "M";
    case BSS1_INFO_VirtualMemory:
        return std::to_string((unsigned long long)c.virt_m) + "M";
    case BSS1_INFO_SwapSpace:
        return std::to_string((unsigned long long)c.swap_m) + "M";
    case BSS1_INFO_LimitAddressSpace: return limit(RLIMIT_AS);
    case BSS1_INFO_LimitCore: return limit(RLIMIT_CORE);
    case BSS1_INFO_LimitCpu: return limit(RLIMIT_CPU);
    case BSS1_INFO_LimitData: return limit(RLIMIT_DATA);
    case BSS1_INFO_LimitFileSize: return limit(RLIMIT_FSIZE);
    case BSS1_INFO_LimitOpenFiles: return limit(RLIMIT_NOFILE);
    case BSS1_INFO_LimitStack: return limit(RLIMIT_STACK);
    case BSS1_INFO_ServicePoint:
        return service_point(c);
    case BSS1_INFO_UtcStart:
        snprintf(buf, sizeof buf, "%x", c.start);
        return buf;
    case BSS1_INFO_Executable:
        return exe_path().substr(0, 1023);
    case BSS1_INFO_Home: {
        if (const char *v = BSS1_LocateEnv("DRX_HOME=QUENTA_HOME=QUENTAHOME"))
            return v;
        std::string k = locate("JENBE_KEYRING_FILE");
        size_t p = k.find("/keyfiles/");
        return p == std::string::npos ? "" : k.substr(0, p);
    }
    case BSS1_INFO_ProcessCode:
        return drx_process();
    }
    return "";
}

} // namespace

uint32_t BSS1_Info(uint32_t i, char *buffer, uint32_t length)
{
    if (i >= INFO_ITEMS)
        return 0;
    cvt &c = block();
    bss1::guard g(c.envlock);
    info_entry &e = c.info[i];
    if (!e.computed) {
        std::string v = item(c, i).substr(0, 1023);
        e.text = stgdup(v.data(), v.size());
        e.length = e.text ? (uint32_t)v.size() : 0;
        e.computed = 1;
    }
    if (!buffer || length == 0)
        return e.length;
    if (length <= e.length) {
        // No room for a terminator: never write past the caller's buffer.
        memcpy(buffer, e.text, length);
        return length < e.length ? length : e.length;
    }
    memcpy(buffer, e.text, e.length);
    buffer[e.length] = 0;
    return e.length;
}

namespace jvoss {
const char *info_name(uint32_t i) { return i < INFO_ITEMS ? item_names[i] : nullptr; }
} // namespace jvoss
