// The crash report. Handlers for the fault signals are installed when the
// library is attached; an unhandled fault appends a readable report to
// "<JVOWNT_RASPATH><JVOWNT_RASNAME>.ras": the exception and where it
// happened, the system and the times, the call stack with symbols (and
// source lines when libdw can be loaded), the loaded modules, the registers
// and the build records of the registered components. Then the previous
// action is put back and the signal re-raised, so that the default action
// (core dump, exit status) follows.
//
// Design notes:
// - The handler runs while the process is in an undefined state: it takes
//   no lock of the base services, never allocates through the trace, and
//   writes with write(2) from stack buffers. Settings and the build records
//   are copied into static storage beforehand, in normal thread context
//   (crash::refresh); the handler only reads those copies.
// - Symbols come from dladdr and, for functions the dynamic symbol table
//   does not hold, from the file's own symbol table, read with open/mmap.
//   libdw is loaded by name only for source lines; everything else works
//   without it.
// - Only one report is written at a time; a second thread that faults while
//   a report is being written hands its signal on without a report.
#include "pfm1_int.h"
#include "bss1.h"
#include "bss1_hooks.h"
#include "ras1.h"
#include "lex1.h"

#include <atomic>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <dlfcn.h>
#include <elf.h>
#include <execinfo.h>
#include <fcntl.h>
#include <link.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/utsname.h>
#include <ucontext.h>
#include <unistd.h>

RAS1_UNIT("CRSH", "1.1");

namespace crash {
namespace {

const int handled[] = {SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT, SIGSYS, SIGTRAP};

struct settings {
    char dbghelp[256];
    char symbolpath[512];
    char raspath[256];
    char rasname[256];
    long gmtoff;                       // local time offset, taken outside the handler
};

settings cfg;
uint32_t start_time;
struct sigaction previous[NSIG];
bool installed[NSIG];
std::atomic<int> writing{0};

enum { MAXBUILDS = 256 };
RAS1_build_t *builds[MAXBUILDS];
std::atomic<uint32_t> nbuilds{0};

void copy(char *dst, size_t size, const char *src)
{
    size_t n = src ? strnlen(src, size - 1) : 0;
    memcpy(dst, src ? src : "", n);
    dst[n] = 0;
}

// --- output: formatted pieces of at most 511 characters, write(2) ------------
struct out {
    int fd;
    void put(const char *fmt, ...) JVO_PRINTF(2, 3)
    {
        char buf[512];
        va_list ap;
        va_start(ap, fmt);
        int n = vsnprintf(buf, sizeof buf, fmt, ap);
        va_end(ap);
        if (n < 0)
            return;
        size_t len = size_t(n) < sizeof buf ? size_t(n) : sizeof buf - 1;
        for (size_t done = 0; done < len;) {
            ssize_t w = write(fd, buf + done, len - done);
            if (w <= 0) {
                if (w < 0 && errno == EINTR)
                    continue;
                return;
            }
            done += size_t(w);
        }
    }
};

const struct { uint32_t code; const char *name; } exception_names[] = {
    {0x80000001, "GUARD_PAGE"}, {0x80000002, "DATATYPE_MISALIGNMENT"}, {0x80000003, "BREAKPOINT"},
    {0x80000004, "SINGLE_STEP"}, {0xC0000005, "ACCESS_VIOLATION"}, {0xC0000006, "IN_PAGE_ERROR"},
    {0xC0000008, "INVALID_HANDLE"}, {0xC000001D, "ILLEGAL_INSTRUCTION"},
    {0xC0000025, "NONCONTINUABLE_EXCEPTION"}, {0xC0000026, "INVALID_DISPOSITION"},
    {0xC000008C, "ARRAY_BOUNDS_EXCEEDED"}, {0xC000008D, "FLT_DENORMAL_OPERAND"},
    {0xC000008E, "FLT_DIVIDE_BY_ZERO"}, {0xC000008F, "FLT_INEXACT_RESULT"},
    {0xC0000090, "FLT_INVALID_OPERATION"}, {0xC0000091, "FLT_OVERFLOW"}, {0xC0000092, "FLT_STACK_CHECK"},
    {0xC0000093, "FLT_UNDERFLOW"}, {0xC0000094, "INT_DIVIDE_BY_ZERO"}, {0xC0000095, "INT_OVERFLOW"},
    {0xC0000096, "PRIV_INSTRUCTION"}, {0xC00000FD, "STACK_OVERFLOW"},
};

// The exception code of a signal, in the numbering the report has always used.
uint32_t exception_code(int sig, const siginfo_t *info, const ucontext_t *uc)
{
    switch (sig) {
    case SIGSEGV: {
        // A fault next to the stack pointer is the stack's guard area.
        uintptr_t addr = uintptr_t(info->si_addr);
        uintptr_t sp = uc ? uintptr_t(uc->uc_mcontext.gregs[REG_RSP]) : 0;
        if (sp && addr + 65536 > sp && addr < sp + 65536)
            return 0xC00000FD;
        return 0xC0000005;
    }
    case SIGILL: return 0xC000001D;
    case SIGBUS: return 0xC0000006;
    case SIGTRAP: return 0x80000003;
    case SIGFPE:
        switch (info->si_code) {
        case FPE_INTDIV: return 0xC0000094;
        case FPE_INTOVF: return 0xC0000095;
        case FPE_FLTDIV: return 0xC000008E;
        case FPE_FLTOVF: return 0xC0000091;
        case FPE_FLTUND: return 0xC0000093;
        case FPE_FLTRES: return 0xC000008F;
        case FPE_FLTINV: return 0xC0000090;
        case FPE_FLTSUB: return 0xC000008C;
        default: return 0xC0000090;
        }
    default: return uint32_t(sig);
    }
}

const char *exception_name(uint32_t code, int sig)
{
    for (const auto &e : exception_names)
        if (e.code == code)
            return e.name;
    const char *d = sigdescr_np(sig);
    return d ? d : "Unknown signal";
}

void format_time(char *buf, size_t size, time_t t)
{
    struct tm tm;
    time_t local = t + cfg.gmtoff;
    gmtime_r(&local, &tm);   // no time-zone lock in the handler
    snprintf(buf, size, "%04d/%02d/%02d, %02d:%02d:%02d", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday,
             tm.tm_hour, tm.tm_min, tm.tm_sec);
}

// --- symbols from an object file's own symbol table ---------------------------
struct elf_hit {
    char name[256];
    uintptr_t offset;       // displacement from the symbol
    int section;            // 1-based, 0 when none
    uintptr_t section_offset;
    bool found;
};

void elf_lookup(const char *file, uintptr_t base, uintptr_t addr, elf_hit &hit)
{
    hit.found = false;
    hit.section = 0;
    int fd = open(file, O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return;
    struct stat st;
    if (fstat(fd, &st) != 0 || st.st_size < (off_t)sizeof(Elf64_Ehdr)) {
        close(fd);
        return;
    }
    size_t size = size_t(st.st_size);
    void *map = mmap(nullptr, size, PROT_READ, MAP_PRIVATE, fd, 0);
    close(fd);
    if (map == MAP_FAILED)
        return;
    const char *img = static_cast<const char *>(map);
    const Elf64_Ehdr *eh = reinterpret_cast<const Elf64_Ehdr *>(img);
    if (memcmp(eh->e_ident, ELFMAG, SELFMAG) != 0 || eh->e_ident[EI_CLASS] != ELFCLASS64 ||
        eh->e_shoff == 0 || eh->e_shoff + size_t(eh->e_shnum) * sizeof(Elf64_Shdr) > size) {
        munmap(map, size);
        return;
    }
    uintptr_t rel = eh->e_type == ET_DYN ? addr - base : addr;
    const Elf64_Shdr *sh = reinterpret_cast<const Elf64_Shdr *>(img + eh->e_shoff);
    for (int pass = 0; pass < 2 && !hit.found; ++pass) {
        uint32_t want = pass == 0 ? SHT_SYMTAB : SHT_DYNSYM;
        for (unsigned i = 0; i < eh->e_shnum && !hit.found; ++i) {
            if (sh[i].sh_type != want || sh[i].sh_link >= eh->e_shnum)
                continue;
            const Elf64_Shdr &strs = sh[sh[i].sh_link];
            if (sh[i].sh_offset + sh[i].sh_size > size || strs.sh_offset + strs.sh_size > size)
                continue;
            const Elf64_Sym *sym = reinterpret_cast<const Elf64_Sym *>(img + sh[i].sh_offset);
            size_t n = sh[i].sh_size / sizeof(Elf64_Sym);
            for (size_t k = 0; k < n; ++k) {
                if (ELF64_ST_TYPE(sym[k].st_info) != STT_FUNC || sym[k].st_value == 0)
                    continue;
                if (rel >= sym[k].st_value && rel < sym[k].st_value + (sym[k].st_size ? sym[k].st_size : 1) &&
                    sym[k].st_name < strs.sh_size) {
                    copy(hit.name, sizeof hit.name, img + strs.sh_offset + sym[k].st_name);
                    hit.offset = rel - sym[k].st_value;
                    hit.found = true;
                    break;
                }
            }
        }
    }
    for (unsigned i = 1; i < eh->e_shnum; ++i) {
        if ((sh[i].sh_flags & SHF_ALLOC) && rel >= sh[i].sh_addr && rel < sh[i].sh_addr + sh[i].sh_size) {
            hit.section = int(i);
            hit.section_offset = rel - sh[i].sh_addr;
            break;
        }
    }
    munmap(map, size);
}

// --- libdw, looked up by name; missing functions fail ---------------------------
struct Dwfl;
struct Dwfl_Module;
struct Dwfl_Line;
struct dwfl_callbacks {
    void *find_elf;
    void *find_debuginfo;
    void *section_address;
    char **debuginfo_path;
};

struct dw {
    void *lib = nullptr;
    Dwfl *(*begin)(const dwfl_callbacks *) = nullptr;
    void (*end)(Dwfl *) = nullptr;
    void (*report_begin)(Dwfl *) = nullptr;
    int (*proc_report)(Dwfl *, pid_t) = nullptr;
    int (*report_end)(Dwfl *, void *, void *) = nullptr;
    Dwfl_Module *(*addrmodule)(Dwfl *, uintptr_t) = nullptr;
    const char *(*addrname)(Dwfl_Module *, uintptr_t) = nullptr;
    Dwfl_Line *(*getsrc)(Dwfl_Module *, uintptr_t) = nullptr;
    const char *(*lineinfo)(Dwfl_Line *, uintptr_t *, int *, int *, uint64_t *, uint64_t *) = nullptr;
    Dwfl *session = nullptr;
    char *path = nullptr;
    dwfl_callbacks cb{};
};

template <class F> void lookup(void *lib, F &f, const char *name) { f = reinterpret_cast<F>(dlsym(lib, name)); }

bool dw_open(dw &d, out &o)
{
    d.lib = dlopen(cfg.dbghelp, RTLD_NOW | RTLD_LOCAL);
    if (!d.lib) {
        o.put("\n*** Unable to load %s, rc=%lu\n", cfg.dbghelp, (unsigned long)errno);
        return false;
    }
    lookup(d.lib, d.begin, "dwfl_begin");
    lookup(d.lib, d.end, "dwfl_end");
    lookup(d.lib, d.report_begin, "dwfl_report_begin");
    lookup(d.lib, d.proc_report, "dwfl_linux_proc_report");
    lookup(d.lib, d.report_end, "dwfl_report_end");
    lookup(d.lib, d.addrmodule, "dwfl_addrmodule");
    lookup(d.lib, d.addrname, "dwfl_module_addrname");
    lookup(d.lib, d.getsrc, "dwfl_module_getsrc");
    lookup(d.lib, d.lineinfo, "dwfl_lineinfo");
    d.cb.find_elf = dlsym(d.lib, "dwfl_linux_proc_find_elf");
    d.cb.find_debuginfo = dlsym(d.lib, "dwfl_standard_find_debuginfo");
    d.path = cfg.symbolpath[0] ? cfg.symbolpath : nullptr;
    d.cb.debuginfo_path = &d.path;
    if (!d.begin || !d.end || !d.proc_report || !d.report_end || !d.cb.find_elf || !d.cb.find_debuginfo) {
        o.put("symInitialize() failed\n");
        return true;
    }
    d.session = d.begin(&d.cb);
    if (d.session) {
        if (d.report_begin)
            d.report_begin(d.session);
        if (d.proc_report(d.session, getpid()) != 0 || d.report_end(d.session, nullptr, nullptr) != 0) {
            d.end(d.session);
            d.session = nullptr;
        }
    }
    if (!d.session)
        o.put("symInitialize() failed\n");
    return true;
}

void dw_close(dw &d)
{
    if (d.session)
        d.end(d.session);
    if (d.lib)
        dlclose(d.lib);
}

// One code address: "<module><>symbol+0x..<>file(line)", or the section and
// offset when no symbol is known.
void address_form(out &o, dw &d, uintptr_t addr, bool return_address)
{
    Dl_info di;
    if (!dladdr(reinterpret_cast<void *>(addr), &di) || !di.dli_fname) {
        o.put("<0x%016lX>", (unsigned long)addr);
        return;
    }
    const char *file = di.dli_fname;
    char exe[512];
    if (!*file) {
        ssize_t n = readlink("/proc/self/exe", exe, sizeof exe - 1);
        exe[n > 0 ? n : 0] = 0;
        file = exe;
    }
    const char *slash = strrchr(file, '/');
    o.put("%s<>", slash ? slash + 1 : file);
    elf_hit hit;
    elf_lookup(file, uintptr_t(di.dli_fbase), addr, hit);
    const char *name = hit.found ? hit.name : di.dli_sname;
    uintptr_t disp = hit.found ? hit.offset : addr - uintptr_t(di.dli_saddr);
    Dwfl_Module *m = d.session && d.addrmodule ? d.addrmodule(d.session, addr) : nullptr;
    if (!name && m && d.addrname) {
        name = d.addrname(m, addr);
        disp = 0;
    }
    if (name) {
        o.put("%s+0x%lX", name, (unsigned long)disp);
        // A return address points behind the call: look up the call's line.
        Dwfl_Line *line = m && d.getsrc ? d.getsrc(m, return_address ? addr - 1 : addr) : nullptr;
        uintptr_t a = 0;
        int lineno = 0;
        const char *src = line && d.lineinfo ? d.lineinfo(line, &a, &lineno, nullptr, nullptr, nullptr) : nullptr;
        if (src)
            o.put("<>%s(%u)", src, unsigned(lineno));
    } else if (hit.section) {
        o.put("0x%04X:0x%08lX", unsigned(hit.section), (unsigned long)hit.section_offset);
    } else {
        o.put("<0x%016lX>", (unsigned long)addr);
    }
}

int module_line(struct dl_phdr_info *info, size_t, void *arg)
{
    out &o = *static_cast<out *>(arg);
    uintptr_t lo = UINTPTR_MAX, hi = 0;
    for (int i = 0; i < info->dlpi_phnum; ++i) {
        const ElfW(Phdr) &ph = info->dlpi_phdr[i];
        if (ph.p_type != PT_LOAD)
            continue;
        uintptr_t b = info->dlpi_addr + ph.p_vaddr, e = b + ph.p_memsz;
        if (b < lo)
            lo = b;
        if (e > hi)
            hi = e;
    }
    if (hi == 0)
        return 0;
    const char *name = info->dlpi_name && *info->dlpi_name ? info->dlpi_name : "<program>";
    o.put("%3s%016lX-%016lX; %-32s\n", "", (unsigned long)lo, (unsigned long)(hi - 1), name);
    return 0;
}

void write_report(int sig, siginfo_t *info, ucontext_t *uc)
{
    char path[600];
    snprintf(path, sizeof path, "%s%s.ras", cfg.raspath, cfg.rasname);
    int fd = open(path, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC | O_SYNC, 0640);
    if (fd < 0)
        return;
    out o{fd};
    char line[81];
    memset(line, '=', 80);
    line[80] = 0;
    uint32_t code = exception_code(sig, info, uc);
    struct utsname un;
    bool have_un = uname(&un) == 0;
    o.put("%s\nException 0x%08X (%s)\n\n%15s: %-25s  Linux: ", line, code, exception_name(code, sig), "Computer",
          have_un ? un.nodename : "** Unknown **");
    o.put("%s", have_un ? un.release : "");

    time_t now = time(nullptr);
    char tnow[64], tstart[64];
    format_time(tnow, sizeof tnow, now);
    format_time(tstart, sizeof tstart, time_t(start_time));
    o.put("\n%15s: %s%14s: %s\n%15s: 0x%08lX%24s: 0x%08lX\n%15s: 0x%08lX%24s: 0x%08lX\n", "Current Time", tnow,
          "Start Time", tstart, "Current Clock", (unsigned long)now, "Start Clock", (unsigned long)start_time,
          "Process ID", (unsigned long)getpid(), "Thread ID", (unsigned long)syscall(SYS_gettid));
    char exe[512];
    ssize_t n = readlink("/proc/self/exe", exe, sizeof exe - 1);
    o.put("%15s: %.*s\n", "Program", int(n > 0 ? n : 0), exe);

    dw d;
    bool loaded = dw_open(d, o);
    uintptr_t ip = uc ? uintptr_t(uc->uc_mcontext.gregs[REG_RIP]) : uintptr_t(info->si_addr);
    o.put("%15s: ", "Origin");
    address_form(o, d, ip, false);
    o.put("\n\nCall Stack\n\n");
    void *frames[64];
    int count = backtrace(frames, 64);
    // Skip the handler's own frames: the stack of interest starts at the
    // faulting instruction.
    int first = 0;
    for (int i = 0; i < count; ++i)
        if (uintptr_t(frames[i]) == ip) {
            first = i;
            break;
        }
    if (first == 0 && uc) {
        o.put("%5s:%016lX%4s:%016lX  ", "IP", (unsigned long)ip, "BP",
              (unsigned long)uc->uc_mcontext.gregs[REG_RBP]);
        address_form(o, d, ip, false);
        o.put("\n");
    }
    for (int i = first; i < count; ++i) {
        uintptr_t a = uintptr_t(frames[i]);
        o.put("%5s:%016lX%4s:%016lX  ", "IP", (unsigned long)a, "BP",
              (unsigned long)(i == first && uc ? uc->uc_mcontext.gregs[REG_RBP] : 0));
        address_form(o, d, a, i != first);
        o.put("\n");
    }
    o.put("\nModule List\n\n");
    dl_iterate_phdr(module_line, &o);
    if (loaded)
        dw_close(d);

    if (uc) {
        const greg_t *g = uc->uc_mcontext.gregs;
        auto u = [](greg_t v) { return (unsigned long long)v; };
        o.put("\nMain Registers\n\n%6s:%016llX%6s:%016llX%6s:%016llX%6s:%016llX\n", "RAX", u(g[REG_RAX]), "RBX",
              u(g[REG_RBX]), "RCX", u(g[REG_RCX]), "RDX", u(g[REG_RDX]));
        o.put("%6s:%016llX%6s:%016llX%6s:%016llX%6s:%016llX\n", "RSI", u(g[REG_RSI]), "RDI", u(g[REG_RDI]), "RBP",
              u(g[REG_RBP]), "RSP", u(g[REG_RSP]));
        o.put("%6s:%016llX%6s:%016llX%6s:%016llX%6s:%016llX\n", "R8", u(g[REG_R8]), "R9", u(g[REG_R9]), "R10",
              u(g[REG_R10]), "R11", u(g[REG_R11]));
        o.put("%6s:%016llX%6s:%016llX%6s:%016llX%6s:%016llX\n", "R12", u(g[REG_R12]), "R13", u(g[REG_R13]), "R14",
              u(g[REG_R14]), "R15", u(g[REG_R15]));
        o.put("%6s:%016llX%6s:%016llX\n", "EFL", u(g[REG_EFL]), "RIP", u(g[REG_RIP]));
        unsigned long long csgsfs = u(g[REG_CSGSFS]);
        o.put("\nSegment Registers\n\n%5s:%04llX%7s:%04llX%7s:%04llX\n", "CS", csgsfs & 0xFFFF, "GS",
              (csgsfs >> 16) & 0xFFFF, "FS", (csgsfs >> 32) & 0xFFFF);
    }

    o.put("\nComponent Info\n\n");
    uint32_t nb = nbuilds.load(std::memory_order_acquire);
    for (uint32_t i = 0; i < nb; ++i) {
        const RAS1_build_t *b = builds[i];
        if (!b || b->values < 18 || !b->value)
            continue;
        auto v = [b](int k) { return b->value[k] ? b->value[k] : ""; };
        o.put("%9s: %-9s%8s: %-9s%8s: %s, %s\n%9s: %s/%s.%s\n", "Name", v(15), "Target", v(13), "Built", v(0), v(1),
              "Driver", v(17), v(14), v(16));
    }
    o.put("\n\n");
    close(fd);
}

void on_fault(int sig, siginfo_t *info, void *context) { report(sig, info, context); }

} // namespace

void report(int sig, siginfo_t *info, void *context)
{
    int saved = errno;
    if (writing.exchange(1) == 0) {
        write_report(sig, info, static_cast<ucontext_t *>(context));
        writing.store(0);
    }
    // Hand the signal on: put the previous action back; a fault re-executes
    // the instruction on return, a sent signal is sent again (it stays
    // pending until this handler returns).
    if (sig > 0 && sig < NSIG) {
        if (installed[sig])
            sigaction(sig, &previous[sig], nullptr);
        else
            signal(sig, SIG_DFL);
    }
    if (!info || info->si_code <= 0)
        raise(sig);
    errno = saved;
}

void refresh()
{
    RAS1_ENTRY_NAMED("JVOWNT_Settings");
    settings s = cfg;
    copy(s.dbghelp, sizeof s.dbghelp, BSS1_GetEnv("JVOWNT_DBGHELP", cfg.dbghelp));
    copy(s.symbolpath, sizeof s.symbolpath, BSS1_GetEnv("JVOWNT_SYMBOLPATH", cfg.symbolpath));
    copy(s.raspath, sizeof s.raspath, BSS1_GetEnv("JVOWNT_RASPATH", cfg.raspath));
    copy(s.rasname, sizeof s.rasname, BSS1_GetEnv("JVOWNT_RASNAME", cfg.rasname));
    time_t now = time(nullptr);
    struct tm tm;
    if (localtime_r(&now, &tm))
        s.gmtoff = tm.tm_gmtoff;
    cfg = s;
    // Snapshot of the build records: the handler must not take the trace lock.
    uint32_t cursor = 0, total = 0;
    for (;;) {
        void *batch[128];
        uint32_t cnt = 128;
        if (RAS1_EnumInfo(2, batch, &cursor, &cnt) != 0 || cnt == 0)
            break;
        for (uint32_t i = 0; i < cnt && total < MAXBUILDS; ++i)
            builds[total++] = static_cast<RAS1_build_t *>(batch[i]);
    }
    nbuilds.store(total, std::memory_order_release);
}

// Per-thread alternate stacks, so that a stack overflow can still be
// reported. Kept in a thread-local word and given back at thread end.
namespace {
__attribute__((tls_model("initial-exec"))) thread_local void *alt_area;
// Large enough for libdw, which decompresses debug sections on this stack;
// only the pages the handler touches are ever committed.
const size_t ALTSIZE = 1024 * 1024;
} // namespace

void altstack()
{
    stack_t cur;
    if (sigaltstack(nullptr, &cur) == 0 && !(cur.ss_flags & SS_DISABLE))
        return;
    void *area = mmap(nullptr, ALTSIZE, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE | MAP_STACK, -1, 0);
    if (area == MAP_FAILED)
        return;
    stack_t ss{};
    ss.ss_sp = area;
    ss.ss_size = ALTSIZE;
    if (sigaltstack(&ss, nullptr) != 0) {
        munmap(area, ALTSIZE);
        return;
    }
    alt_area = area;
}

void altstack_release()
{
    if (!alt_area)
        return;
    stack_t ss{};
    ss.ss_flags = SS_DISABLE;
    sigaltstack(&ss, nullptr);
    munmap(alt_area, ALTSIZE);
    alt_area = nullptr;
}

} // namespace crash

void jvo_crash_attach(const char *basename)
{
    using namespace crash;
    copy(cfg.dbghelp, sizeof cfg.dbghelp, "libdw.so.1");
    copy(cfg.rasname, sizeof cfg.rasname, basename && *basename ? basename : "jvo");
    cfg.raspath[0] = 0;
    cfg.symbolpath[0] = 0;
    time_t now = time(nullptr);
    start_time = uint32_t(now);
    struct tm tm;
    if (localtime_r(&now, &tm))
        cfg.gmtoff = tm.tm_gmtoff;
    // Loads the unwinder now, not in the handler.
    void *warm[2];
    backtrace(warm, 2);
    altstack();
    for (int sig : handled) {
        struct sigaction sa {};
        sa.sa_sigaction = on_fault;
        sa.sa_flags = SA_SIGINFO | SA_ONSTACK;
        sigemptyset(&sa.sa_mask);
        installed[sig] = sigaction(sig, &sa, &previous[sig]) == 0;
    }
    // A peer that goes away must never end or interrupt the process.
    signal(SIGPIPE, SIG_IGN);
}

// Reads the report's settings once the environment is loaded; the basic
// services' epilog calls it.
void jvo_crash_settings(void) { crash::refresh(); }

void jvo_crash_detach(void)
{
    using namespace crash;
    for (int sig : handled) {
        if (!installed[sig])
            continue;
        struct sigaction cur {};
        // Only put the old action back while ours is still in place.
        if (sigaction(sig, nullptr, &cur) == 0 && (cur.sa_flags & SA_SIGINFO) && cur.sa_sigaction == on_fault)
            sigaction(sig, &previous[sig], nullptr);
        installed[sig] = false;
    }
}

// "bss1 abend <service point>": ends the process by a fault that the crash
// report records, for the one who can name the process's service point.
namespace {
// Read through a volatile pointer so that the compiler cannot see that the
// store goes to address 0 and drop it.
int *volatile abend_target = nullptr;

__attribute__((noinline, no_sanitize("undefined", "address"))) void abend_now()
{
    *abend_target = 0;
}
} // namespace

uint32_t jvo_bss1_abend(LEX1_list_t *args, BSS1_format_t *out, CRF1_call_t *)
{
    RAS1_ENTRY();
    LEX1_element_t *pos[1] = {nullptr};
    uint32_t found = 1;
    uint32_t rc = LEX1_Parse(out, args, LEX1_ALL, 1, &found, pos, 0, nullptr, nullptr, nullptr);
    if (rc != 0)
        RAS1_RETURN(rc);
    char sp[1024];
    uint32_t len = BSS1_Info(25, sp, sizeof sp);
    if (len == 0 || len >= sizeof sp || pos[0]->kind != LEX1_VALUE || pos[0]->length != len ||
        memcmp(pos[0]->text, sp, len) != 0) {
        BSS1_PrintFormat(out, "Authorization failed\n");
        RAS1_RETURN(uint32_t(0));
    }
    crash::refresh();
    BSS1_FlushFormat(out);
    abend_now();
    RAS1_RETURN(uint32_t(0));
}
