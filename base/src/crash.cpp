// The crash report. The fault handlers are installed by the base services'
// start-up; an unhandled fault appends a readable report to
// "<JVOWNT_RASPATH><JVOWNT_RASNAME>.ras": the exception and where it
// happened, the system and the times, the call stack, the loaded modules,
// the registers and the build records of the registered components. Then
// the previous action is put back and the signal re-raised, so that the
// default action (core dump, exit status) follows.
//
// Design notes:
// - The handler runs while the process is in an undefined state (the
//   allocator's or the loader's lock may be held by the faulting thread
//   itself), so it makes only async-signal-safe calls: the unwinder is
//   warmed up at set-up, the module table and the settings are copied into
//   static storage beforehand in normal thread context, times are formatted
//   by the report's own digits code, and text goes out through write(2).
//   No dl* call, no allocation, no lock, no printf family.
// - Names and source lines come from a separate program (JVOWNT_DBGHELP,
//   "jvo-crashsym" beside the library by default), started with
//   clone(CLONE_VM|CLONE_VFORK)+execve, handed the addresses and the modules that hold them
//   through a pipe and waited for a bounded time. Without it the report
//   still holds every address with its module and position.
// - One report at a time: a second thread that faults meanwhile waits for
//   the process to end by the first signal.
#include "pfm1_int.h"
#include "bss1.h"
#include "bss1_hooks.h"
#include "ras1.h"
#include "lex1.h"

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <dlfcn.h>
#include <execinfo.h>
#include <fcntl.h>
#include <link.h>
#include <mutex>
#include <poll.h>
#include <sched.h>
#include <sys/mman.h>
#include <sys/syscall.h>
#include <sys/utsname.h>
#include <sys/wait.h>
#include <ucontext.h>
#include <unistd.h>

RAS1_UNIT("CRSH", "1.1");

namespace crash {
namespace {

const int handled[] = {SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT, SIGSYS, SIGTRAP};

// How long the report waits for the symbolizer.
const int SYMBOLIZER_WAIT_MS = 5000;

struct settings {
    char dbghelp[256];
    char symbolizer[PATH_MAX];         // the program the handler runs
    char symbolpath[512];
    char raspath[256];
    char rasname[256];
    long gmtoff;                       // local time offset, taken outside the handler
};

settings cfg;
char program[PATH_MAX];                // the executable, resolved at start-up
char libdir[PATH_MAX];                 // the directory holding this library
uint32_t start_time;
struct sigaction previous[NSIG];
bool installed[NSIG];
std::atomic<pid_t> writer{0};          // thread writing a report, 0 when none

enum { MAXBUILDS = 256 };
RAS1_build_t *builds[MAXBUILDS];
std::atomic<uint32_t> nbuilds{0};

void copy(char *dst, size_t size, const char *src)
{
    size_t n = src ? strnlen(src, size - 1) : 0;
    if (n)
        memcpy(dst, src, n);
    dst[n] = 0;
}

// --- the module table, built in normal thread context ------------------------
enum { MAXMODULES = 512, MAXSEGMENTS = 8 };
struct module {
    char path[PATH_MAX];
    uintptr_t bias, lo, hi;            // hi: last address
    uint32_t nseg;
    struct { uintptr_t start, end; } seg[MAXSEGMENTS];
};
struct module_table {
    uint32_t count;
    module mod[MAXMODULES];
};
// Two tables: a rebuild fills the one the handler does not read.
module_table tables[2];
std::atomic<int> current_table{0};
std::mutex rebuild_lock;

int add_module(struct dl_phdr_info *info, size_t, void *arg)
{
    module_table &t = *static_cast<module_table *>(arg);
    if (t.count >= MAXMODULES)
        return 1;
    module &m = t.mod[t.count];
    m.bias = info->dlpi_addr;
    m.lo = UINTPTR_MAX;
    m.hi = 0;
    m.nseg = 0;
    for (int i = 0; i < info->dlpi_phnum; ++i) {
        const ElfW(Phdr) &ph = info->dlpi_phdr[i];
        if (ph.p_type != PT_LOAD || ph.p_memsz == 0)
            continue;
        uintptr_t b = info->dlpi_addr + ph.p_vaddr, e = b + ph.p_memsz - 1;
        if (b < m.lo)
            m.lo = b;
        if (e > m.hi)
            m.hi = e;
        if (m.nseg < MAXSEGMENTS)
            m.seg[m.nseg++] = {b, e};
    }
    if (m.hi == 0)
        return 0;
    const char *name = info->dlpi_name;
    char real[PATH_MAX];
    if (!name || !*name)
        copy(m.path, sizeof m.path, program);   // the program itself
    else
        copy(m.path, sizeof m.path, realpath(name, real) ? real : name);
    ++t.count;
    return 0;
}

const module *find_module(const module_table &t, uintptr_t addr)
{
    for (uint32_t i = 0; i < t.count && i < MAXMODULES; ++i)
        if (addr >= t.mod[i].lo && addr <= t.mod[i].hi)
            return &t.mod[i];
    return nullptr;
}

// --- output: write(2) from a stack buffer ---------------------------------------
struct out {
    int fd;
    char buf[512];
    size_t n = 0;

    explicit out(int f) : fd(f) {}
    ~out() { flush(); }
    void flush()
    {
        for (size_t done = 0; done < n;) {
            ssize_t w = write(fd, buf + done, n - done);
            if (w <= 0) {
                if (w < 0 && errno == EINTR)
                    continue;
                break;
            }
            done += size_t(w);
        }
        n = 0;
    }
    out &ch(char c)
    {
        if (n == sizeof buf)
            flush();
        buf[n++] = c;
        return *this;
    }
    out &raw(const char *s, size_t len)
    {
        for (size_t i = 0; i < len; ++i)
            ch(s[i]);
        return *this;
    }
    // Text padded to `width`: on the right with `left`, else on the left.
    out &str(const char *s, int width = 0, bool left = false)
    {
        if (!s)
            s = "";
        size_t len = strlen(s);
        int pad = width > int(len) ? width - int(len) : 0;
        if (!left)
            pad_by(pad);
        raw(s, len);
        if (left)
            pad_by(pad);
        return *this;
    }
    out &pad_by(int k)
    {
        while (k-- > 0)
            ch(' ');
        return *this;
    }
    // Upper-case hexadecimal, at least `digits` digits.
    out &hex(uint64_t v, int digits = 1)
    {
        char d[16];
        int k = 0;
        do {
            d[k++] = "0123456789ABCDEF"[v & 0xF];
            v >>= 4;
        } while (v);
        for (int i = k; i < digits; ++i)
            ch('0');
        while (k)
            ch(d[--k]);
        return *this;
    }
    out &dec(uint64_t v, int digits = 1)
    {
        char d[20];
        int k = 0;
        do {
            d[k++] = char('0' + v % 10);
            v /= 10;
        } while (v);
        for (int i = k; i < digits; ++i)
            ch('0');
        while (k)
            ch(d[--k]);
        return *this;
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

// "%Y/%m/%d, %H:%M:%S" of local time, from the offset taken at set-up (the
// library's time conversions take the time-zone lock).
void put_time(out &o, int64_t t)
{
    t += cfg.gmtoff;
    int64_t days = t >= 0 ? t / 86400 : (t - 86399) / 86400;
    int64_t secs = t - days * 86400;
    // Civil date from days since 1970-01-01 (proleptic Gregorian).
    int64_t z = days + 719468;
    int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    int64_t doe = z - era * 146097;
    int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    int64_t mp = (5 * doy + 2) / 153;
    int64_t d = doy - (153 * mp + 2) / 5 + 1;
    int64_t m = mp < 10 ? mp + 3 : mp - 9;
    int64_t y = yoe + era * 400 + (m <= 2);
    o.dec(uint64_t(y), 4).ch('/').dec(uint64_t(m), 2).ch('/').dec(uint64_t(d), 2).str(", ");
    o.dec(uint64_t(secs / 3600), 2).ch(':').dec(uint64_t(secs / 60 % 60), 2).ch(':').dec(uint64_t(secs % 60), 2);
}

// --- the symbolizer ---------------------------------------------------------------
enum { MAXFRAMES = 64 };

struct names {
    char answer[32768];                // the symbolizer's lines
    const char *line[MAXFRAMES + 1];   // per address; null when none
    uint32_t len[MAXFRAMES + 1];
};

int64_t now_ms()
{
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return int64_t(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

// Appends text to a request buffer; false when it is full.
struct request {
    char buf[65536];
    size_t n = 0;
    bool put(const char *s, size_t len)
    {
        if (n + len > sizeof buf)
            return false;
        memcpy(buf + n, s, len);
        n += len;
        return true;
    }
    bool hex(uint64_t v)
    {
        char d[18];
        int k = 0;
        do {
            d[k++] = "0123456789abcdef"[v & 0xF];
            v >>= 4;
        } while (v);
        char r[18];
        for (int i = 0; i < k; ++i)
            r[i] = d[k - 1 - i];
        return put(r, size_t(k));
    }
};

// Static: one report at a time, and the handler's stack may be small.
request rq;
names nm;
alignas(16) char child_stack[65536];

struct child_args {
    char *argv[4];
    char *envp[3];
    int in, out;
    volatile int error;                // execve's error, seen by the parent
};

// The symbolizer's side of the clone: shares the parent's memory until
// execve, so it makes system calls only.
int start_child(void *arg)
{
    // Raw system calls: a sanitizer's wrappers would act on the parent's
    // thread state, which this child shares.
    child_args &a = *static_cast<child_args *>(arg);
    if (syscall(SYS_dup2, a.in, 0) < 0 || syscall(SYS_dup2, a.out, 1) < 0) {
        a.error = errno;
        syscall(SYS_exit, 126);
    }
    long null = syscall(SYS_openat, AT_FDCWD, "/dev/null", O_WRONLY);
    if (null >= 0)
        syscall(SYS_dup2, null, 2);
    syscall(SYS_execve, a.argv[0], a.argv, a.envp);
    a.error = errno;
    syscall(SYS_exit, 127);
    return 127;
}

// Runs the symbolizer for `addrs` (the first one the faulting instruction,
// the others return addresses). Returns 0, or the error that kept the names
// away; `timed_out` tells a symbolizer that gave no answer in time.
int symbolize(const module_table &t, const uintptr_t *addrs, int count, names &nm, bool &timed_out)
{
    timed_out = false;
    for (int i = 0; i <= MAXFRAMES; ++i)
        nm.line[i] = nullptr;
    if (access(cfg.symbolizer, X_OK) != 0)
        return errno ? errno : ENOENT;
    rq.n = 0;
    // Only the modules that hold one of the addresses.
    for (uint32_t k = 0; k < t.count && k < MAXMODULES; ++k) {
        const module &m = t.mod[k];
        bool used = false;
        for (int i = 0; i < count && !used; ++i)
            used = addrs[i] >= m.lo && addrs[i] <= m.hi;
        if (used && !(rq.put("M ", 2) && rq.hex(m.bias) && rq.put(" ", 1) && rq.put(m.path, strlen(m.path)) &&
                      rq.put("\n", 1)))
            return ENOBUFS;
    }
    for (int i = 0; i < count; ++i)
        if (!(rq.put(i == 0 ? "A " : "R ", 2) && rq.hex(addrs[i]) && rq.put("\n", 1)))
            return ENOBUFS;

    int in[2], outp[2];
    if (pipe2(in, O_CLOEXEC) != 0)
        return errno;
    if (pipe2(outp, O_CLOEXEC) != 0) {
        int e = errno;
        close(in[0]);
        close(in[1]);
        return e;
    }
    static char arg_path[] = "-d";
    static char env0[] = "ASAN_OPTIONS=detect_leaks=0";
    static char env1[] = "LC_ALL=C";
    child_args ca;
    ca.argv[0] = cfg.symbolizer;
    ca.argv[1] = cfg.symbolpath[0] ? arg_path : nullptr;
    ca.argv[2] = cfg.symbolpath;
    ca.argv[3] = nullptr;
    ca.envp[0] = env0;
    ca.envp[1] = env1;
    ca.envp[2] = nullptr;
    ca.in = in[0];
    ca.out = outp[1];
    ca.error = 0;
    // The parent waits until the child has called execve (CLONE_VFORK); the
    // child runs on a stack of its own, so it cannot disturb the handler's.
    pid_t child = clone(start_child, child_stack + sizeof child_stack, CLONE_VM | CLONE_VFORK | SIGCHLD, &ca);
    int e = child < 0 ? errno : ca.error;
    close(in[0]);
    close(outp[1]);
    if (child < 0 || e != 0) {
        close(in[1]);
        close(outp[0]);
        if (child > 0)
            waitpid(child, nullptr, 0);
        return e ? e : ECHILD;
    }
    fcntl(in[1], F_SETFL, O_NONBLOCK);
    int64_t deadline = now_ms() + SYMBOLIZER_WAIT_MS;
    size_t sent = 0, got = 0;
    bool done = false;
    while (!done) {
        int64_t left = deadline - now_ms();
        if (left <= 0) {
            timed_out = true;
            break;
        }
        struct pollfd p[2] = {{outp[0], POLLIN, 0}, {in[1], POLLOUT, 0}};
        int np = in[1] >= 0 ? 2 : 1;
        int r = poll(p, nfds_t(np), int(left));
        if (r < 0 && errno != EINTR)
            break;
        if (r <= 0)
            continue;
        if (np == 2 && (p[1].revents & (POLLOUT | POLLERR | POLLHUP))) {
            ssize_t w = write(in[1], rq.buf + sent, rq.n - sent);
            if (w > 0)
                sent += size_t(w);
            if (w < 0 && errno != EAGAIN && errno != EINTR)
                sent = rq.n;
            if (sent == rq.n) {
                close(in[1]);
                in[1] = -1;
            }
        }
        if (p[0].revents & (POLLIN | POLLHUP | POLLERR)) {
            ssize_t rd = read(outp[0], nm.answer + got, sizeof nm.answer - 1 - got);
            if (rd > 0)
                got += size_t(rd);
            else if (rd == 0 || errno != EINTR)
                done = true;
            if (got == sizeof nm.answer - 1)
                done = true;
        }
    }
    if (in[1] >= 0)
        close(in[1]);
    close(outp[0]);
    int status = 0;
    if (timed_out || waitpid(child, &status, WNOHANG) == 0) {
        // Gone past its time, or still busy after closing its output.
        kill(child, SIGKILL);
        waitpid(child, &status, 0);
        if (!done)
            timed_out = true;
    }
    if (timed_out)
        return ETIMEDOUT;
    nm.answer[got] = 0;
    // One line per address, in the order they were sent.
    const char *p = nm.answer, *end = nm.answer + got;
    for (int i = 0; i < count && p < end; ++i) {
        const char *nl = static_cast<const char *>(memchr(p, '\n', size_t(end - p)));
        if (!nl)
            break;
        if (nl > p) {
            nm.line[i] = p;
            nm.len[i] = uint32_t(nl - p);
        }
        p = nl + 1;
    }
    return 0;
}

// One code address: "<module><>symbol+0x..[<>file(line)]" with a name, else
// "<module><>0x<segment>:0x<offset>" with the module's load segment that
// holds it (counted from 1); "<0x...>" outside every module.
void address_form(out &o, const module_table &t, uintptr_t addr, const char *name, uint32_t len)
{
    const module *m = find_module(t, addr);
    if (!m) {
        o.str("<0x").hex(addr, 16).ch('>');
        return;
    }
    const char *slash = strrchr(m->path, '/');
    o.str(slash ? slash + 1 : m->path).str("<>");
    if (name) {
        o.raw(name, len);
        return;
    }
    for (uint32_t s = 0; s < m->nseg; ++s)
        if (addr >= m->seg[s].start && addr <= m->seg[s].end) {
            o.str("0x").hex(s + 1, 4).str(":0x").hex(addr - m->seg[s].start, 8);
            return;
        }
    o.str("<0x").hex(addr, 16).ch('>');
}

void write_report(int sig, siginfo_t *info, ucontext_t *uc)
{
    char path[600];
    size_t pl = strnlen(cfg.raspath, sizeof cfg.raspath), nl = strnlen(cfg.rasname, sizeof cfg.rasname);
    memcpy(path, cfg.raspath, pl);
    memcpy(path + pl, cfg.rasname, nl);
    memcpy(path + pl + nl, ".ras", 5);
    // A link where the report should be is not followed.
    int fd = open(path, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC | O_SYNC | O_NOFOLLOW, 0640);
    if (fd < 0)
        return;
    {
    out o(fd);
    char line[81];
    memset(line, '=', 80);
    line[80] = 0;
    uint32_t code = exception_code(sig, info, uc);
    struct utsname un;
    bool have_un = uname(&un) == 0;
    o.str(line).str("\nException 0x").hex(code, 8).str(" (").str(exception_name(code, sig)).str(")\n\n");
    o.str("Computer", 15).str(": ").str(have_un ? un.nodename : "** Unknown **", 25, true).str("  Linux: ");
    o.str(have_un ? un.release : "");

    struct timespec ts;
    clock_gettime(CLOCK_REALTIME, &ts);
    int64_t now = ts.tv_sec;
    o.ch('\n').str("Current Time", 15).str(": ");
    put_time(o, now);
    o.str("Start Time", 14).str(": ");
    put_time(o, start_time);
    o.ch('\n').str("Current Clock", 15).str(": 0x").hex(uint64_t(now), 8);
    o.str("Start Clock", 24).str(": 0x").hex(start_time, 8).ch('\n');
    o.str("Process ID", 15).str(": 0x").hex(uint64_t(getpid()), 8);
    o.str("Thread ID", 24).str(": 0x").hex(uint64_t(syscall(SYS_gettid)), 8).ch('\n');
    o.str("Program", 15).str(": ").str(program).ch('\n');

    // The stack: the faulting instruction, then the return addresses.
    uintptr_t ip = uc ? uintptr_t(uc->uc_mcontext.gregs[REG_RIP]) : uintptr_t(info->si_addr);
    void *frames[MAXFRAMES];
    int count = backtrace(frames, MAXFRAMES);
    // Skip the handler's own frames: the stack of interest starts at the
    // faulting instruction.
    int first = -1;
    for (int i = 0; i < count; ++i)
        if (uintptr_t(frames[i]) == ip) {
            first = i;
            break;
        }
    uintptr_t addrs[MAXFRAMES + 1];
    int n = 0;
    addrs[n++] = ip;
    for (int i = first < 0 ? 0 : first + 1; i < count && n <= MAXFRAMES; ++i)
        addrs[n++] = uintptr_t(frames[i]);

    const module_table &t = tables[current_table.load(std::memory_order_acquire)];
    bool timed_out = false;
    int err = symbolize(t, addrs, n, nm, timed_out);
    if (err) {
        o.str("\n*** Unable to load ").str(cfg.dbghelp).str(", rc=").dec(uint64_t(err)).ch('\n');
        if (timed_out)
            o.str("symInitialize() failed: no answer within ").dec(SYMBOLIZER_WAIT_MS / 1000).str(" s\n");
    }
    o.str("Origin", 15).str(": ");
    address_form(o, t, ip, nm.line[0], nm.len[0]);
    o.str("\n\nCall Stack\n\n");
    for (int i = 0; i < n; ++i) {
        o.str("IP", 5).ch(':').hex(addrs[i], 16).str("BP", 4).ch(':');
        o.hex(i == 0 && uc ? uint64_t(uc->uc_mcontext.gregs[REG_RBP]) : 0, 16).str("  ");
        address_form(o, t, addrs[i], nm.line[i], nm.len[i]);
        o.ch('\n');
    }
    o.str("\nModule List\n\n");
    for (uint32_t k = 0; k < t.count && k < MAXMODULES; ++k)
        o.pad_by(3).hex(t.mod[k].lo, 16).ch('-').hex(t.mod[k].hi, 16).str("; ").str(t.mod[k].path, 32, true).ch('\n');

    if (uc) {
        const greg_t *g = uc->uc_mcontext.gregs;
        struct { const char *name; int reg; } regs[] = {
            {"RAX", REG_RAX}, {"RBX", REG_RBX}, {"RCX", REG_RCX}, {"RDX", REG_RDX}, {"RSI", REG_RSI},
            {"RDI", REG_RDI}, {"RBP", REG_RBP}, {"RSP", REG_RSP}, {"R8", REG_R8},   {"R9", REG_R9},
            {"R10", REG_R10}, {"R11", REG_R11}, {"R12", REG_R12}, {"R13", REG_R13}, {"R14", REG_R14},
            {"R15", REG_R15}, {"EFL", REG_EFL}, {"RIP", REG_RIP}};
        o.str("\nMain Registers\n\n");
        int k = 0;
        for (const auto &r : regs) {
            o.str(r.name, 6).ch(':').hex(uint64_t(g[r.reg]), 16);
            if (++k % 4 == 0)
                o.ch('\n');
        }
        if (k % 4)
            o.ch('\n');
        uint64_t csgsfs = uint64_t(g[REG_CSGSFS]);
        o.str("\nSegment Registers\n\n").str("CS", 5).ch(':').hex(csgsfs & 0xFFFF, 4);
        o.str("GS", 7).ch(':').hex((csgsfs >> 16) & 0xFFFF, 4).str("FS", 7).ch(':').hex((csgsfs >> 32) & 0xFFFF, 4);
        o.ch('\n');
    }

    o.str("\nComponent Info\n\n");
    uint32_t nb = nbuilds.load(std::memory_order_acquire);
    for (uint32_t i = 0; i < nb && i < MAXBUILDS; ++i) {
        const RAS1_build_t *b = builds[i];
        if (!b || b->values < 18 || !b->value)
            continue;
        auto v = [b](int k) { return b->value[k] ? b->value[k] : ""; };
        o.str("Name", 9).str(": ").str(v(15), 9, true).str("Target", 8).str(": ").str(v(13), 9, true);
        o.str("Built", 8).str(": ").str(v(0)).str(", ").str(v(1)).ch('\n');
        o.str("Driver", 9).str(": ").str(v(17)).ch('/').str(v(14)).ch('.').str(v(16)).ch('\n');
    }
    o.str("\n\n");
    }
    close(fd);
}

void on_fault(int sig, siginfo_t *info, void *context) { report(sig, info, context); }

} // namespace

void report(int sig, siginfo_t *info, void *context)
{
    int saved = errno;
    pid_t me = pid_t(syscall(SYS_gettid));
    pid_t none = 0;
    if (writer.compare_exchange_strong(none, me)) {
        write_report(sig, info, static_cast<ucontext_t *>(context));
        // The writer mark stays: the process ends by this signal.
    } else if (none != me) {
        // Another thread is writing its report and will end the process.
        for (;;)
            pause();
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

// Resolves the symbolizer's path: a bare name lives beside this library.
void resolve_symbolizer(settings &s)
{
    if (strchr(s.dbghelp, '/') || !libdir[0])
        copy(s.symbolizer, sizeof s.dbghelp, s.dbghelp);   // the shorter of the two
    else {
        size_t a = strnlen(libdir, sizeof libdir), b = strnlen(s.dbghelp, sizeof s.dbghelp);
        if (a + 1 + b + 1 > sizeof s.symbolizer)
            b = sizeof s.symbolizer - a - 2;
        memcpy(s.symbolizer, libdir, a);
        s.symbolizer[a] = '/';
        memcpy(s.symbolizer + a + 1, s.dbghelp, b);
        s.symbolizer[a + 1 + b] = 0;
    }
}

void modules_changed()
{
    std::lock_guard<std::mutex> g(rebuild_lock);
    int next = 1 - current_table.load(std::memory_order_relaxed);
    tables[next].count = 0;
    dl_iterate_phdr(add_module, &tables[next]);
    current_table.store(next, std::memory_order_release);
}

void refresh()
{
    RAS1_ENTRY_NAMED("JVOWNT_Settings");
    settings s = cfg;
    copy(s.dbghelp, sizeof s.dbghelp, BSS1_GetEnv("JVOWNT_DBGHELP", cfg.dbghelp));
    copy(s.symbolpath, sizeof s.symbolpath, BSS1_GetEnv("JVOWNT_SYMBOLPATH", cfg.symbolpath));
    copy(s.raspath, sizeof s.raspath, BSS1_GetEnv("JVOWNT_RASPATH", cfg.raspath));
    copy(s.rasname, sizeof s.rasname, BSS1_GetEnv("JVOWNT_RASNAME", cfg.rasname));
    resolve_symbolizer(s);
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
    modules_changed();
}

// Per-thread alternate stacks, so that a stack overflow can still be
// reported. Kept in a thread-local word and given back at thread end.
namespace {
__attribute__((tls_model("initial-exec"))) thread_local void *alt_area;
// Only the pages the handler touches are ever committed.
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
    copy(cfg.dbghelp, sizeof cfg.dbghelp, "jvo-crashsym");
    copy(cfg.rasname, sizeof cfg.rasname, basename && *basename ? basename : "jvo");
    cfg.raspath[0] = 0;
    cfg.symbolpath[0] = 0;
    // The program's own path now: it may have been started by a relative
    // path and change directory later.
    ssize_t n = readlink("/proc/self/exe", program, sizeof program - 1);
    program[n > 0 ? n : 0] = 0;
    Dl_info di{};
    char real[PATH_MAX];
    if (dladdr(reinterpret_cast<void *>(&jvo_crash_attach), &di) && di.dli_fname &&
        realpath(di.dli_fname, real)) {
        if (char *slash = strrchr(real, '/'))
            *slash = 0;
        copy(libdir, sizeof libdir, real);
    }
    resolve_symbolizer(cfg);
    time_t now = time(nullptr);
    start_time = uint32_t(now);
    struct tm tm;
    if (localtime_r(&now, &tm))
        cfg.gmtoff = tm.tm_gmtoff;
    // Loads the unwinder now, not in the handler.
    void *warm[2];
    backtrace(warm, 2);
    modules_changed();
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

void jvo_crash_modules_changed(void) { crash::modules_changed(); }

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

__attribute__((noinline, no_sanitize("undefined", "address", "thread"))) void abend_now()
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
    uint32_t len = BSS1_Info(BSS1_INFO_ServicePoint, sp, sizeof sp);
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
