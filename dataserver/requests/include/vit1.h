// Interval triggers: call a routine at a fixed interval until the trigger
// is removed. Triggers between 1.5 and 60 seconds share one periodic timer
// per interval class; shorter and longer intervals get a timer each.
#pragma once
#include "jmbhandle.h"
#include <stdint.h>

namespace vit1 {

typedef void (*Callback)(void *argument);

enum : uint32_t {
    CLASSES = 8,
    MAX_INTERVAL = 2147483646,   // the longest interval a class holds
    BAD_INTERVAL = 3,            // 0 or above MAX_INTERVAL: fits no class
    NOT_FOUND = 4,               // a live trigger that is not in its class's list
    NO_STORAGE = 1000,
};

uint32_t Initialize();
// Removes every trigger left, cancelling its timer.
uint32_t Terminate();
// *handle receives {0, trigger}. The callback runs with its argument at
// every expiry: on a timer thread of its own (classes 0 and 7) or in its
// class's round (classes 1 to 6, at the interval of the trigger that
// started the class's timer). A group callback runs with its class locked
// and must not schedule or remove triggers of its class.
uint32_t ScheduleTrigger(JMB_Handle *handle, Callback callback, void *argument, uint32_t interval_ms);
// An unknown handle is ignored (0). Removing a trigger with its own timer
// waits for a running callback unless called from inside it.
uint32_t RemoveTrigger(uint32_t check, void *trigger);

// The class an interval falls into, -1 for none.
int ClassOf(uint32_t interval_ms);
// For tests and displays: triggers in a class, and whether its group timer runs.
uint32_t ClassCount(int cls);
bool ClassTimerRunning(int cls);
// Timers that currently exist (own and group).
uint32_t TimerCount();

} // namespace vit1
