// Portable signals. Maps the portable numbering onto Linux signals, keeps the
// process-wide action table and a per-thread mask, and delivers a native
// signal as a portable one through the action table.
//
// Design notes:
// - The asynchronous signals (HUP, INT, TERM, USR1, USR2; QUIT with
//   "-dumpon") are blocked in every thread that touches these services and
//   taken by one signal thread with sigwait, which calls SIG1_Raise in normal
//   thread context. A thread that never blocked them (created before the
//   services started) runs a tiny native handler that only forwards the
//   signal to the signal thread (pthread_kill is async-signal-safe). So no
//   portable handler ever runs inside signal delivery of an arbitrary thread.
// - The dump signals keep the crash report unless "-dumpon" is given; then
//   QUIT joins the signal thread. The synchronous ones (SEGV, BUS, ILL, FPE,
//   ABRT, TRAP, SYS) always stay with the crash report: resuming after a
//   wild access can corrupt data, and a raise cannot leave a signal handler
//   through the C library's frames (abort, for one, never unwinds).
// - A program started from a thread of this process inherits its signal
//   mask: spawners pass POSIX_SPAWN_SETSIGMASK with an empty mask (and
//   POSIX_SPAWN_SETSIGDEF); a child made by fork() unblocks them itself.
// - The action table is read and written under its own lock, which is
//   never held while a handler runs (a handler may set actions itself).
#include "pfm1_int.h"
#include "bss1.h"
#include "ras1.h"

#include <cctype>
#include <mutex>
#include <cstdio>
#include <cerrno>
#include <cstring>
#include <pthread.h>
#include <unistd.h>

RAS1_UNIT("SIG1", "1.1");

namespace sig1 {
namespace {

const char *const names[SIG1_MAXSIG + 1] = {
    "<bad signal>", "SIG1_SIGABRT", "SIG1_SIGALL", "SIG1_SIGALRM", "SIG1_SIGBREAK", "SIG1_SIGBUS",
    "SIG1_SIGCHLD", "SIG1_SIGCONT", "SIG1_SIGDANGER", "SIG1_SIGDIL", "SIG1_SIGEMT", "SIG1_SIGFPE",
    "SIG1_SIGGRANT", "SIG1_SIGHUP", "SIG1_SIGILL", "SIG1_SIGINFO", "SIG1_SIGINT", "SIG1_SIGIO",
    "SIG1_SIGKILL", "SIG1_SIGLOST", "SIG1_SIGMIGRATE", "SIG1_SIGOTHER", "SIG1_SIGPIPE", "SIG1_SIGPRE",
    "SIG1_SIGPROF", "SIG1_SIGPWR", "SIG1_SIGQUIT", "SIG1_SIGRETRACT", "SIG1_SIGSAK", "SIG1_SIGSEGV",
    "SIG1_SIGSOUND", "SIG1_SIGSTOP", "SIG1_SIGSYS", "SIG1_SIGTERM", "SIG1_SIGTRAP", "SIG1_SIGTSTP",
    "SIG1_SIGTTIN", "SIG1_SIGTTOU", "SIG1_SIGURG", "SIG1_SIGUSR1", "SIG1_SIGUSR2", "SIG1_SIGUSR3",
    "SIG1_SIGUSR4", "SIG1_SIGVIRT", "SIG1_SIGVTALRM", "SIG1_SIGWINCH", "SIG1_SIGXCPU", "SIG1_SIGXFSZ",
};

// The Linux signals that are "available"; every other portable signal keeps
// the platform default (PIPE, CHLD, CONT, TSTP, TTIN, TTOU, ALRM, WINCH, IO,
// URG, PROF, VTALRM, XCPU, XFSZ, PWR) or has no counterpart (BREAK).
const struct { int portable, native; } mapping[] = {
    {SIG1_SIGABRT, SIGABRT}, {SIG1_SIGBUS, SIGBUS}, {SIG1_SIGFPE, SIGFPE}, {SIG1_SIGHUP, SIGHUP},
    {SIG1_SIGILL, SIGILL}, {SIG1_SIGINT, SIGINT}, {SIG1_SIGQUIT, SIGQUIT}, {SIG1_SIGSEGV, SIGSEGV},
    {SIG1_SIGSYS, SIGSYS}, {SIG1_SIGTERM, SIGTERM}, {SIG1_SIGTRAP, SIGTRAP}, {SIG1_SIGUSR1, SIGUSR1},
    {SIG1_SIGUSR2, SIGUSR2},
};

const int synchronous[] = {SIG1_SIGABRT, SIG1_SIGFPE, SIG1_SIGILL, SIG1_SIGPIPE, SIG1_SIGSEGV,
                           SIG1_SIGBUS, SIG1_SIGSYS, SIG1_SIGEMT, SIG1_SIGTRAP, SIG1_SIGPRE};
const int dumps[] = {SIG1_SIGQUIT, SIG1_SIGILL, SIG1_SIGTRAP, SIG1_SIGABRT, SIG1_SIGEMT,
                     SIG1_SIGFPE, SIG1_SIGBUS, SIG1_SIGSEGV, SIG1_SIGSYS};

template <size_t N> bool listed(const int (&list)[N], int n)
{
    for (int v : list)
        if (v == n)
            return true;
    return false;
}

process *the_process;

// Writes the "-trace" line with write(2): it may run in signal context.
void trace_line(int native, int portable)
{
    char line[96];
    int n = snprintf(line, sizeof line, "signal %d(%s=%d) \n", native, names[portable], portable);
    if (n > 0 && write(1, line, size_t(n)) < 0) {
        // nothing sensible to do about a failed write here
    }
}

// Native handler of the asynchronous signals in a thread that has not
// blocked them: hand the signal to the signal thread.
void forward(int native)
{
    // A handler may run in any thread while the services start: the block
    // and its thread are published with release stores.
    process *p = __atomic_load_n(&the_process, __ATOMIC_ACQUIRE);
    if (p && __atomic_load_n(&p->thread_running, __ATOMIC_ACQUIRE))
        pthread_kill(p->thread, native);
}

void *signal_thread(void *arg)
{
    process *p = static_cast<process *>(arg);
    for (;;) {
        int native = 0;
        if (sigwait(&p->waited, &native) != 0)
            continue;
        int n = p->to_portable[native];
        if (n == 0)
            continue;
        if (p->trace)
            trace_line(native, n);
        SIG1_Raise(n);
    }
    return nullptr;
}

void read_options(process &p)
{
    RAS1_ENTRY_NAMED("SIG1C_ReadOptions");
    const char *v = BSS1_GetEnv("JVO_SIG1", nullptr);
    if (!v)
        return;
    int token = 0;
    for (const char *s = v; *s;) {
        while (*s && isspace((unsigned char)*s))
            ++s;
        if (!*s)
            break;
        const char *t = s;
        while (*s && !isspace((unsigned char)*s))
            ++s;
        int len = int(s - t);
        RAS1_PRINTF(RAS1_DETAIL, "Token %d: \"%.*s\"\n", ++token, len, t);
        auto is = [&](const char *w) { return len == int(strlen(w)) && strncasecmp(t, w, size_t(len)) == 0; };
        if (is("-dumpon"))
            p.dumpoff = false;
        else if (is("-dumpoff"))
            p.dumpoff = true;
        else if (is("-syncoff"))
            p.syncoff = true;
        else if (is("-asyncoff"))
            p.asyncoff = true;
        else if (is("-trace"))
            p.trace = true;
        else
            RAS1_PRINTF(0xFF, "Syntax error in JVO_SIG1: \"%.*s\"\n", len, t);
    }
}

bool disabled(const process &p, int n)
{
    return (SIG1_InSet(&p.async, n) && p.asyncoff) || (SIG1_InSet(&p.sync, n) && p.syncoff) ||
           (SIG1_InSet(&p.dump, n) && p.dumpoff);
}

// Installs the native handlers and starts the signal thread (once).
void register_handlers(process &p)
{
    RAS1_ENTRY_NAMED("SIG1C_RegisterHandler");
    sigemptyset(&p.waited);
    for (int n = p.first; n && n <= p.last; ++n) {
        if (!SIG1_InSet(&p.available, n))
            continue;
        if (disabled(p, n)) {
            RAS1_PRINTF(RAS1_DETAIL, "%s is disabled\n", names[n]);
            continue;
        }
        int native = p.to_native[n];
        struct sigaction sa {};
        sigemptyset(&sa.sa_mask);
        if (SIG1_InSet(&p.async, n)) {
            sigaddset(&p.waited, native);
            sa.sa_handler = forward;
            sa.sa_flags = SA_RESTART;
            sigaction(native, &sa, nullptr);
        }
        // The synchronous signals keep the crash report's handler.
    }
    // Block before the thread starts so that it inherits the mask too.
    pthread_sigmask(SIG_BLOCK, &p.waited, nullptr);
    if (!sigisemptyset(&p.waited)) {
        pthread_attr_t attr;
        pthread_attr_init(&attr);
        pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
        bool running = pthread_create(&p.thread, &attr, signal_thread, &p) == 0;
        __atomic_store_n(&p.thread_running, running, __ATOMIC_RELEASE);
        pthread_attr_destroy(&attr);
    }
}

// A child made by fork() has no signal thread: it gets the platform's
// handling of the asynchronous signals back, unblocked, so that it can be
// interrupted and ended like any program.
void after_fork_child()
{
    process *p = the_process;
    if (!p)
        return;
    __atomic_store_n(&p->thread_running, false, __ATOMIC_RELEASE);
    for (int native = 1; native < NSIG; ++native)
        if (sigismember(&p->waited, native))
            signal(native, SIG_DFL);
    pthread_sigmask(SIG_UNBLOCK, &p->waited, nullptr);
}

void new_process(void *block)
{
    RAS1_ENTRY_NAMED("SIG1C_NewProcess");
    process &p = *static_cast<process *>(block);
    RAS1_PRINTF(RAS1_STATE, "siginfo:%s, sigaction:%s, per-process handlers:%s", "no", "no", "no");
    for (const auto &m : mapping) {
        int n = m.portable;
        if (!p.first || n < p.first)
            p.first = n;
        if (n > p.last)
            p.last = n;
        p.to_native[n] = m.native;
        p.to_portable[m.native] = n;
        SIG1_AddSet(&p.available, n);
        bool dump = listed(dumps, n);
        SIG1_AddSet(dump ? &p.dump : &p.nondump, n);
        bool async = !listed(synchronous, n);
        if (async) {
            SIG1_AddSet(&p.async, n);
            ++p.async_count;
        } else {
            SIG1_AddSet(&p.sync, n);
        }
        RAS1_PRINTF(RAS1_STATE, "Signal %s(%d:%d) available%s%s\n", names[n], n, m.native,
                    async ? ", async" : "", dump ? ", dump" : "");
    }
    p.dumpoff = true;
    read_options(p);
    // QUIT is asynchronous on Linux; it joins the signal thread only when the
    // dump signals are handed to these services.
    __atomic_store_n(&the_process, &p, __ATOMIC_RELEASE);
    register_handlers(p);
    pthread_atfork(nullptr, nullptr, after_fork_child);
    BSS1_InitializeEpilog([](void *) { crash::refresh(); }, nullptr);
}

BSS1_procdesc_t process_desc = {sizeof(process), new_process, nullptr, 0, nullptr};

void new_thread(void *block)
{
    thread &t = *static_cast<thread *>(block);
    t.proc = &proc();
    // Every thread that touches the services blocks the asynchronous set.
    pthread_sigmask(SIG_BLOCK, &t.proc->waited, nullptr);
    crash::altstack();
}

void end_thread(void *) { crash::altstack_release(); }

BSS1_threaddesc_t thread_desc = {sizeof(thread), new_thread, end_thread, 0, 0};

bool bad(int n) { return n < 1 || n > SIG1_MAXSIG; }

} // namespace

process &proc() { return *static_cast<process *>(BSS1_RESOLVE_PROCESS(&process_desc)); }
thread *self() { return static_cast<thread *>(BSS1_RESOLVE_THREAD(&thread_desc)); }

} // namespace sig1

using namespace sig1;

namespace {
std::mutex action_lock;
}

int SIG1_Action(int signal, const SIG1_action_t *action, SIG1_action_t *old)
{
    RAS1_ENTRY();
    if (bad(signal))
        RAS1_RETURN(SIG1_BadArgument);
    process &p = proc();
    std::lock_guard<std::mutex> g(action_lock);
    if (old)
        *old = p.actions[signal];
    if (action)
        p.actions[signal] = *action;
    RAS1_RETURN(SIG1_Success);
}

SIG1_handler_t SIG1_Signal(int signal, SIG1_handler_t handler)
{
    RAS1_ENTRY();
    if (bad(signal))
        return SIG1_ERR;
    process &p = proc();
    std::lock_guard<std::mutex> g(action_lock);
    SIG1_handler_t previous = p.actions[signal].handler;
    p.actions[signal] = SIG1_action_t{handler, {{0, 0}}, 4};
    return previous;
}

int SIG1_Raise(int signal)
{
    RAS1_ENTRY();
    if (bad(signal))
        RAS1_RETURN(SIG1_BadArgument);
    process &p = proc();
    SIG1_handler_t h;
    {
        std::lock_guard<std::mutex> g(action_lock);
        h = p.actions[signal].handler;
    }
    RAS1_PRINTF(RAS1_STATE, "Raising signal %s(%d): Handler(%p)\n", names[signal], signal, (void *)h);
    if (h != SIG1_DFL && h != SIG1_IGN)
        h(signal);
    RAS1_RETURN(SIG1_Success);
}

int SIG1_ProcMask(int how, const SIG1_set_t *set, SIG1_set_t *old)
{
    RAS1_ENTRY();
    if (how < SIG1_BLOCK || how > SIG1_SETMASK)
        RAS1_RETURN(SIG1_BadArgument);
    thread *t = self();
    if (!t)
        RAS1_RETURN(SIG1_NotAvailable);
    if (old)
        *old = t->mask;
    if (!set)
        RAS1_RETURN(SIG1_Success);
    for (int w = 0; w < 2; ++w) {
        if (how == SIG1_BLOCK)
            t->mask.word[w] |= set->word[w];
        else if (how == SIG1_UNBLOCK)
            t->mask.word[w] &= ~set->word[w];
        else
            t->mask.word[w] = set->word[w];
    }
    // The asynchronous signals stay blocked natively whatever the portable
    // mask says; the others follow it.
    process &p = *t->proc;
    sigset_t block, unblock;
    sigemptyset(&block);
    sigemptyset(&unblock);
    for (int n = 1; n <= SIG1_MAXSIG; ++n) {
        int native = p.to_native[n];
        if (!native || sigismember(&p.waited, native))
            continue;
        sigaddset(SIG1_InSet(&t->mask, n) ? &block : &unblock, native);
    }
    pthread_sigmask(SIG_BLOCK, &block, nullptr);
    pthread_sigmask(SIG_UNBLOCK, &unblock, nullptr);
    RAS1_RETURN(SIG1_Success);
}

int SIG1_Query(SIG1_query_t *record, uint32_t length)
{
    RAS1_ENTRY();
    if (!record || length == 0)
        RAS1_RETURN(SIG1_BadArgument);
    process &p = proc();
    SIG1_query_t q{};
    q.first = p.first;
    q.last = p.last;
    q.available = p.available;
    q.async_count = p.async_count;
    q.async = p.async;
    memset(record, 0, length < sizeof q ? length : sizeof q);
    if (length >= 4)
        record->first = q.first;
    if (length >= 8)
        record->last = q.last;
    if (length >= 16)
        record->available = q.available;
    if (length >= 20)
        record->async_count = q.async_count;
    if (length >= 28)
        record->async = q.async;
    RAS1_RETURN(SIG1_Success);
}

const char *SIG1_SignalName(int signal) { return bad(signal) ? names[0] : names[signal]; }

int SIG1_Pending(void) { return SIG1_NotAvailable; }
int SIG1_Suspend(void) { return SIG1_NotAvailable; }
int SIG1_Wait(void) { return SIG1_NotAvailable; }
