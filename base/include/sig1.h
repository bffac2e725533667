// Portable signals: one numbering of signals on every platform, a
// process-wide action table, a per-thread signal mask, and delivery of a
// native signal as a portable one through the action table. On Linux the
// asynchronous signals are blocked in every thread and taken by one signal
// thread, so their handlers run in normal thread context.
#pragma once
#include "jvoapi.h"

// Statuses, from sig1_codes.def.
enum : int {
#define SIG1_CODE(code, name) SIG1_##name = code,
#include "sig1_codes.def"
#undef SIG1_CODE
};

enum {
    SIG1_SIGABRT = 1, SIG1_SIGALL, SIG1_SIGALRM, SIG1_SIGBREAK, SIG1_SIGBUS, SIG1_SIGCHLD,
    SIG1_SIGCONT, SIG1_SIGDANGER, SIG1_SIGDIL, SIG1_SIGEMT, SIG1_SIGFPE, SIG1_SIGGRANT,
    SIG1_SIGHUP, SIG1_SIGILL, SIG1_SIGINFO, SIG1_SIGINT, SIG1_SIGIO, SIG1_SIGKILL,
    SIG1_SIGLOST, SIG1_SIGMIGRATE, SIG1_SIGOTHER, SIG1_SIGPIPE, SIG1_SIGPRE, SIG1_SIGPROF,
    SIG1_SIGPWR, SIG1_SIGQUIT, SIG1_SIGRETRACT, SIG1_SIGSAK, SIG1_SIGSEGV, SIG1_SIGSOUND,
    SIG1_SIGSTOP, SIG1_SIGSYS, SIG1_SIGTERM, SIG1_SIGTRAP, SIG1_SIGTSTP, SIG1_SIGTTIN,
    SIG1_SIGTTOU, SIG1_SIGURG, SIG1_SIGUSR1, SIG1_SIGUSR2, SIG1_SIGUSR3, SIG1_SIGUSR4,
    SIG1_SIGVIRT, SIG1_SIGVTALRM, SIG1_SIGWINCH, SIG1_SIGXCPU, SIG1_SIGXFSZ,
    SIG1_MAXSIG = 47
};

// A signal set: bit n-1 for signal n, in two 32-bit words.
typedef struct SIG1_set {
    uint32_t word[2];
} SIG1_set_t;

// Handler of a portable signal; 0 means default, 1 means ignore.
typedef void (*SIG1_handler_t)(int signal);
#define SIG1_DFL ((SIG1_handler_t)0)
#define SIG1_IGN ((SIG1_handler_t)1)
#define SIG1_ERR ((SIG1_handler_t)-1)

typedef struct SIG1_action {
    SIG1_handler_t handler;
    SIG1_set_t mask;   // stored, not applied
    uint32_t flags;    // stored, not interpreted
} SIG1_action_t;

// What SIG1_Query fills, as far as the caller's length reaches.
typedef struct SIG1_query {
    int32_t first;        // first available number (length >= 4)
    int32_t last;         // last available number (>= 8)
    SIG1_set_t available; // (>= 16)
    int32_t async_count;  // (>= 20)
    SIG1_set_t async;     // (>= 28)
} SIG1_query_t;

enum { SIG1_BLOCK = 0, SIG1_UNBLOCK = 1, SIG1_SETMASK = 2 };

JVO_API int SIG1_Action(int signal, const SIG1_action_t *action, SIG1_action_t *old);
JVO_API SIG1_handler_t SIG1_Signal(int signal, SIG1_handler_t handler);
JVO_API int SIG1_Raise(int signal);
JVO_API int SIG1_ProcMask(int how, const SIG1_set_t *set, SIG1_set_t *old);
JVO_API int SIG1_Query(SIG1_query_t *record, uint32_t length);
JVO_API const char *SIG1_SignalName(int signal);
// Not available on this platform: 8 (SystemError).
JVO_API int SIG1_Pending(void);
JVO_API int SIG1_Suspend(void);
JVO_API int SIG1_Wait(void);

static inline void SIG1_AddSet(SIG1_set_t *s, int n) { s->word[(n - 1) / 32] |= 1u << ((n - 1) % 32); }
static inline int SIG1_InSet(const SIG1_set_t *s, int n)
{
    return n >= 1 && n <= 64 && (s->word[(n - 1) / 32] >> ((n - 1) % 32)) & 1u;
}
