// Timers: one dispatcher thread over the steady clock and a heap of
// deadlines; callbacks run on a small pool so that a slow one delays no
// other. The unit argument is microseconds per unit (1,000: milliseconds;
// 1,000,000: seconds). A timer handle is {identifier, object}; the object
// begins with the vector of its own routines.
#pragma once
#include "jwyapi.h"

typedef void (*TMR1_exit_t)(void *parameter);

struct TMR1_timer;
typedef struct TMR1_handle {
    uint32_t id;                    // 16-bit identifier in a 32-bit word
    struct TMR1_timer *object;      // NULL: no timer
} TMR1_handle_t;

typedef struct TMR1_vector {
    // Ends the timer (one-shot or repeating); waits for a running callback
    // unless called from inside it.
    uint32_t (*destroy)(TMR1_handle_t handle);
    // Cancels a one-shot timer: unit as for jwytmst; *state as TMR1_CancelTimer.
    uint32_t (*cancel)(TMR1_handle_t handle, uint32_t unit, uint32_t *state);
} TMR1_vector_t;

// Opaque to callers beyond its vector.
struct TMR1_timer {
    const TMR1_vector_t *vector;
};

enum : uint32_t {
    TMR1_OK = 0,
    TMR1_BadHandle = 2,      // stale handle (identifier does not match) or none
    TMR1_BadParm = 3,        // zero unit, zero period, no exit
    TMR1_NotInitialized = 4,
    TMR1_NoStorage = 5,
};

// Cancel states: below 2 the callback may still run (it is running now).
enum : uint32_t {
    TMR1_StateRunning = 1,   // running (cancel from inside it, or the wait ran out)
    TMR1_StateCancelled = 2, // cancelled before it ran
    TMR1_StateExpired = 3,   // it had already run to its end
};

JWY_API uint32_t jwytmini(void);
// Ends every timer (waiting for running callbacks) and the dispatcher.
JWY_API uint32_t jwytmtrm(void);
// A one-shot timer after count units. word: the caller's status word (may be NULL).
JWY_API uint32_t jwytmst(uint32_t count, uint32_t unit, TMR1_exit_t exit, void *parameter, TMR1_handle_t *handle,
                         uint32_t *word);
// A repeating timer every period units.
JWY_API uint32_t jwytmcap(uint32_t period, uint32_t unit, TMR1_exit_t exit, void *parameter, TMR1_handle_t *handle,
                          uint32_t *word);
// A repeating timer whose first expiry is at first_expiry seconds since
// the epoch (one in the past is moved on by whole periods).
JWY_API uint32_t jwytmcpa(uint32_t period, uint32_t unit, TMR1_exit_t exit, void *parameter, int64_t first_expiry,
                          TMR1_handle_t *handle, uint32_t *word);
// Cancels a timer; wait: microseconds to wait for a running callback (0: as
// long as it runs). state may be NULL.
JWY_API uint32_t TMR1_CancelTimer(TMR1_handle_t handle, uint32_t wait, uint32_t *state);
// Sleeps count units; *reason 0 (may be NULL).
JWY_API uint32_t TMR1_Pause(uint32_t count, uint32_t unit, uint32_t *reason);
JWY_API uint32_t jwytmp(uint32_t count, uint32_t unit, uint32_t *reason);

// Test hook: the wall clock that aligned first expiries are converted from
// (seconds and nanoseconds since the epoch); NULL restores the system clock.
typedef void (*TMR1_clock_t)(int64_t *seconds, int64_t *nanoseconds);
JWY_API void TMR1_SetWallClock(TMR1_clock_t clock);
