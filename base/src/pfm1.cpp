// Recovery frames and first-failure data capture, on C++ exceptions.
//
// A region (pfm1::region in pfm1.h, or the same steps written out) pushes a
// frame on its thread's chain; PFM1__Raise pops the innermost frame and
// throws a pfm1::fault that names the frame then on top. That frame holds the
// resume point of exactly one live region: the innermost region whose
// enclosing frame it is. That region's catch claims the fault (PFM1_Claim);
// the others let it pass. So the observable behaviour of resume points is
// kept, and every destructor between the raise and the region runs.
//
// Design notes:
// - Frames and chains belong to one thread and are never locked.
// - The process anchor's thread list and signal set, and what other threads
//   read of a thread anchor (its signal set, handlers and inhibit count),
//   change under the anchor's lock; the search for the handler of an
//   asynchronous signal walks the list under it too, because it runs on the
//   signal thread while threads come and go. The handler found is called
//   after the lock is given back.
// - A raise that reaches a thread's base frame ends the process: exit code 0
//   for a raise of 0, else -1.
// - Signals arrive here through the portable signals (sig1.cpp): the
//   asynchronous ones on the signal thread, so a raise never leaves a native
//   signal handler of an arbitrary thread.
#include "pfm1_int.h"
#include "bss1.h"
#include "ras1.h"

#include <cstdlib>
#include <initializer_list>
#include <cstring>

RAS1_UNIT("PFM1", "1.1");

namespace pfm1 {
namespace {

struct pab {
    int32_t inhibit;
    uint32_t sigset[2];
    PFM1_tab_t list;            // sentinel of the circular thread list
    BSS1_lock_t lock;
};

SIG1_set_t default_set, ignore_set, async_set;

bool in(const uint32_t set[2], int n) { return (set[(n - 1) / 32] >> ((n - 1) % 32)) & 1u; }
void add(uint32_t set[2], int n) { set[(n - 1) / 32] |= 1u << ((n - 1) % 32); }

void signal_handler(int s);
void generic_handler(int s);

// Installs the PFM1 signal handler for s with the portable signals.
uint32_t register_signal(pab &p, int s)
{
    if (s < 1 || s > SIG1_MAXSIG)
        return PFM1_BADSIGNAL;
    bss1::guard g(p.lock);
    if (!in(p.sigset, s)) {
        SIG1_action_t a{signal_handler, {{0, 0}}, 0};
        SIG1_Action(s, &a, nullptr);
        add(p.sigset, s);
    }
    return 0;
}

void new_pab(void *block)
{
    RAS1_ENTRY_NAMED("PFM1C_NewPAB");
    pab &p = *static_cast<pab *>(block);
    for (int s : {SIG1_SIGABRT, SIG1_SIGFPE, SIG1_SIGHUP, SIG1_SIGILL, SIG1_SIGINT, SIG1_SIGKILL,
                  SIG1_SIGPIPE, SIG1_SIGQUIT, SIG1_SIGSEGV, SIG1_SIGTERM, SIG1_SIGUSR1, SIG1_SIGUSR2,
                  SIG1_SIGOTHER})
        SIG1_AddSet(&default_set, s);
    for (int s : {SIG1_SIGCONT, SIG1_SIGTSTP, SIG1_SIGTTIN, SIG1_SIGTTOU, SIG1_SIGCHLD})
        SIG1_AddSet(&ignore_set, s);
    SIG1_query_t q{};
    SIG1_Query(&q, sizeof q);
    async_set = q.async;
    p.list.next = p.list.prev = &p.list;
    p.inhibit = 0;
    for (int s = 1; s <= 46; ++s)
        if (SIG1_InSet(&default_set, s))
            register_signal(p, s);
    RAS1_PRINTF(RAS1_STATE, "New PAB @ %p)\n", (void *)&p);
}

BSS1_procdesc_t pab_desc = {sizeof(pab), new_pab, nullptr, 0, nullptr};
pab &the_pab() { return *static_cast<pab *>(BSS1_RESOLVE_PROCESS(&pab_desc)); }

__attribute__((tls_model("initial-exec"))) thread_local PFM1_tab_t *cached;

void new_tab(void *block)
{
    RAS1_ENTRY_NAMED("PFM1C_NewTAB");
    PFM1_tab_t &t = *static_cast<PFM1_tab_t *>(block);
    sig1::self();
    pab &p = the_pab();
    t.pab = &p;
    t.sigset[0] = default_set.word[0];
    t.sigset[1] = default_set.word[1];
    for (int s = 1; s <= 46; ++s)
        if (SIG1_InSet(&default_set, s))
            t.handler[s - 1] = generic_handler;
    t.inhibit = 0;
    t.last_status = t.last_signal = 0;
    memset(&t.base, 0, sizeof t.base);
    t.base.owner = &t;
    t.top = &t.base;
    {
        bss1::guard g(p.lock);
        t.prev = p.list.prev;
        t.next = &p.list;
        p.list.prev->next = &t;
        p.list.prev = &t;
    }
    cached = &t;
    RAS1_PRINTF(RAS1_STATE, "New TAB @ %p: PAB(%p)\n", (void *)&t, (void *)&p);
}

void delete_tab(void *block)
{
    RAS1_ENTRY_NAMED("PFM1C_DeleteTAB");
    PFM1_tab_t &t = *static_cast<PFM1_tab_t *>(block);
    pab &p = *static_cast<pab *>(t.pab);
    {
        bss1::guard g(p.lock);
        t.prev->next = t.next;
        t.next->prev = t.prev;
        t.next = t.prev = nullptr;
    }
    if (cached == &t)
        cached = nullptr;
    RAS1_PRINTF(RAS1_STATE, "Deleted TAB @ %p: PAB(%p)\n", (void *)&t, (void *)&p);
}

BSS1_threaddesc_t tab_desc = {sizeof(PFM1_tab_t), new_tab, delete_tab, 0, 0};

uint32_t fault_code(int s)
{
    RAS1_ENTRY_NAMED("PFM1C_FaultCode");
    uint32_t code;
    switch (s) {
    case SIG1_SIGINT: case SIG1_SIGTERM: case SIG1_SIGHUP: code = 0x0012001F; break;
    case SIG1_SIGILL: code = 0x00120002; break;
    case SIG1_SIGFPE: code = 0x00120041; break;
    case SIG1_SIGQUIT: code = 0x00120010; break;
    case SIG1_SIGSEGV: code = 0x00120001; break;
    default: code = 0x00120005; break;
    }
    RAS1_PRINTF(RAS1_STATE, "Signal %lu translated to fault code %lx\n", (unsigned long)s, (unsigned long)code);
    return code;
}

// The handler every thread anchor starts with for the default set: capture,
// then raise the signal's fault code in the calling thread.
void generic_handler(int s)
{
    PFM1_tab_t *t = PFM1_Thread();
    if (!t)
        abort();
    t->last_signal = uint32_t(s);
    PFM1__CallFFDC(t);
    PFM1__Raise(t, fault_code(s));
}

// The handler of the first thread that takes s (lock held); marks the
// signal in that thread's anchor.
bool find_thread(pab &p, int s, PFM1_handler_t &handler)
{
    for (PFM1_tab_t *t = p.list.next; t && t != &p.list; t = t->next)
        if (t->inhibit == 0 && in(t->sigset, s)) {
            t->last_signal = uint32_t(s);
            handler = t->handler[s - 1];
            return true;
        }
    return false;
}

// The PFM1 signal handler, installed in the portable action table.
void signal_handler(int s)
{
    pab &p = the_pab();
    if (SIG1_InSet(&async_set, s)) {
        PFM1_handler_t handler = nullptr;
        bool found;
        {
            bss1::guard g(p.lock);
            found = find_thread(p, s, handler);
        }
        if (found) {
            if (handler)
                handler(s);
            return;
        }
        if (SIG1_InSet(&ignore_set, s))
            return;
        PFM1_tab_t *t = PFM1_Thread();
        if (!t)
            abort();
        t->last_signal = uint32_t(s);
        PFM1__Raise(t, PFM1_NOHANDLER);
    }
    PFM1_tab_t *t = PFM1_Thread();
    if (!t)
        abort();
    t->last_signal = uint32_t(s);
    if (in(t->sigset, s) && t->handler[s - 1]) {
        t->handler[s - 1](s);
        return;
    }
    if (SIG1_InSet(&ignore_set, s))
        return;
    PFM1__Raise(t, PFM1_NOHANDLER);
}

} // namespace
} // namespace pfm1

using namespace pfm1;

PFM1_tab_t *PFM1_Thread(void)
{
    if (__builtin_expect(cached != nullptr, 1))
        return cached;
    return static_cast<PFM1_tab_t *>(BSS1_RESOLVE_THREAD(&tab_desc));
}

void PFM1__UseFrame(PFM1_tab_t *tab, PFM1_frame_t *frame) { pfm1::enter(tab, frame); }

int PFM1__DropFrame(PFM1_tab_t *tab, PFM1_frame_t *frame, const char *file, int line)
{
    RAS1_ENTRY();
    if (tab->top == frame) {
        tab->top = frame->previous;
        RAS1_RETURN(0);
    }
    RAS1_PRINTF(0xFF, "Bad release order: File(%s) Line(%d)\n", file ? file : "", line);
    PFM1__Raise(tab, PFM1_BADORDER);
}

void PFM1__Raise(PFM1_tab_t *tab, uint32_t status)
{
    RAS1_ENTRY();
    RAS1_PRINTF(RAS1_STATE, "Raising PFM1 signal: Status(%08lX)\n", (unsigned long)status);
    if (!tab)
        tab = PFM1_Thread();
    if (!tab || !tab->top) {
        RAS1_PRINTF(0xFF, "Bad release order: Status(%08lX)\n", (unsigned long)status);
        exit(-1);
    }
    PFM1_frame_t *f = tab->top;
    if (!f->previous) {
        if (status == 0)
            exit(0);
        RAS1_PRINTF(0xFF, "Unhandled exception: Status(%08lX)\n", (unsigned long)status);
        exit(-1);
    }
    PFM1_tab_t *owner = f->owner ? f->owner : tab;
    if (owner->top != f)
        PFM1__DropFrame(owner, f, __FILE__, __LINE__);
    owner->top = f->previous;
    tab->last_status = status;
    throw pfm1::fault{status ? status : PFM1_ZERO, owner->top};
}

bool pfm1::PFM1_Claim(PFM1_tab_t *tab, PFM1_frame_t *enclosing, const pfm1::fault &f)
{
    if (f.resume != enclosing) {
        // A fault for a region further out passes on; one that names a frame
        // above ours (left behind by frames pushed without a region) is ours.
        for (PFM1_frame_t *p = enclosing->previous; p; p = p->previous)
            if (p == f.resume)
                return false;
    }
    tab->top = enclosing;
    enclosing->status = f.status;
    return true;
}

void PFM1__EnableFFDC(PFM1_tab_t *tab, PFM1_ffdc_t routine, void *arg)
{
    if (!tab)
        tab = PFM1_Thread();
    if (tab && tab->top && tab->top->previous) {
        tab->top->previous->ffdc = routine;
        tab->top->previous->ffdc_arg = arg;
    }
}

void PFM1__CallFFDC(PFM1_tab_t *tab)
{
    RAS1_ENTRY();
    if (!tab)
        tab = PFM1_Thread();
    if (!tab || !tab->top || !tab->top->previous || !tab->top->previous->ffdc)
        return;
    PFM1_ffdc_t routine = tab->top->previous->ffdc;
    void *arg = tab->top->previous->ffdc_arg;
    pfm1::region(
        [&] {
            RAS1_PRINTF(RAS1_STATE, "ffdc=%p, arg=%p\n", (void *)routine, arg);
            // The new region's data is in the frame below its own: a failure
            // during capture must not capture again.
            tab->top->previous->ffdc = nullptr;
            routine(arg);
        },
        [](uint32_t) {});
}

uint32_t PFM1_Signal(int signal, PFM1_handler_t handler)
{
    RAS1_ENTRY_NAMED("PFM1C_Signal");
    PFM1_tab_t *t = PFM1_Thread();
    if (!t)
        RAS1_RETURN(uint32_t(8));
    uint32_t rc = register_signal(*static_cast<pab *>(t->pab), signal);
    if (rc)
        RAS1_RETURN(rc);
    bss1::guard g(static_cast<pab *>(t->pab)->lock);
    add(t->sigset, signal);
    t->handler[signal - 1] = handler;
    RAS1_RETURN(uint32_t(0));
}

void PFM1_Inhibit(void)
{
    PFM1_tab_t *t = PFM1_Thread();
    if (!t)
        return;
    pab &p = *static_cast<pab *>(t->pab);
    bss1::guard g(p.lock);
    if (t->inhibit++ == 0) {
        if (p.inhibit++ == 0)
            SIG1_ProcMask(SIG1_BLOCK, &async_set, nullptr);
    }
}

void PFM1_Allow(void)
{
    PFM1_tab_t *t = PFM1_Thread();
    if (!t)
        return;
    pab &p = *static_cast<pab *>(t->pab);
    bss1::guard g(p.lock);
    if (t->inhibit <= 0)
        return;
    if (--t->inhibit == 0) {
        if (p.inhibit > 0 && --p.inhibit <= 0) {
            p.inhibit = 0;
            SIG1_ProcMask(SIG1_UNBLOCK, &async_set, nullptr);
        }
    }
}
