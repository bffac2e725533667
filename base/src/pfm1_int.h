// Internals shared by the recovery frames, the portable signals and the
// crash report. Only these source files include this header.
#pragma once
#include "sig1.h"
#include "pfm1.h"

#include <signal.h>

namespace sig1 {

// The signal information and the action table of the process.
struct process {
    SIG1_action_t actions[SIG1_MAXSIG + 1];   // index: portable number
    int to_native[SIG1_MAXSIG + 2];
    int to_portable[NSIG];
    int first, last;
    SIG1_set_t available, async, sync, dump, nondump;
    int async_count;
    bool syncoff, asyncoff, dumpoff, trace;
    sigset_t waited;                          // native signals the signal thread takes
    pthread_t thread;
    bool thread_running;
};

struct thread {
    SIG1_set_t mask;
    process *proc;
};

process &proc();
thread *self();

} // namespace sig1

namespace crash {

// Reads the crash-report settings and takes a snapshot of the registered
// build records; called in normal thread context (never from the handler).
void refresh();
// Rebuilds the table of loaded modules that the report lists; called in
// normal thread context whenever a module is loaded or unloaded.
void modules_changed();
// Writes one report for a fault and hands the signal on (does not return
// for a fault that re-raises).
void report(int sig, siginfo_t *info, void *context);
// Gives the calling thread an alternate signal stack when it has none.
void altstack();
void altstack_release();

} // namespace crash
