// Interval triggers over the periodic timers of the outside runtime.
#include "vit1.h"
#include "tmr1.h"
#include <assert.h>
#include <atomic>
#include <mutex>
#include <new>
#include <unordered_set>

namespace vit1 {
namespace {

const uint32_t bounds[CLASSES] = {1500, 2500, 7500, 12500, 22500, 37500, 60000, 2147483647u};

struct Trigger {
    uint16_t id = 0, reserved = 0;
    Trigger *self = nullptr;
    Trigger *next = nullptr;
    Callback callback = nullptr;
    void *argument = nullptr;
    uint32_t interval = 0;
    int cls = 0;
    TMR1_handle_t timer{};
};

struct Class {
    Trigger *first = nullptr;
    uint32_t count = 0;
    uint32_t bound = 0;
    TMR1_handle_t timer{};
    std::mutex lock;
};

Class classes[CLASSES];
// Live triggers: a handle is looked up here before its trigger is touched,
// so a stale handle never reads freed storage.
std::mutex live_lock;
std::unordered_set<Trigger *> live;
std::atomic<uint32_t> timers{0};
// The class whose round runs on this thread (debug check against
// re-entering the class lock from a group callback).
thread_local int in_round = -1;

bool own_timer(int cls) { return cls == 0 || cls == CLASSES - 1; }

void SingleExit(void *p)
{
    auto *t = static_cast<Trigger *>(p);
    t->callback(t->argument);
}

void GroupExit(void *p)
{
    auto *c = static_cast<Class *>(p);
    std::lock_guard<std::mutex> g(c->lock);
    in_round = int(c - classes);
    for (Trigger *t = c->first; t; t = t->next)
        t->callback(t->argument);
    in_round = -1;
}

void end_timer(TMR1_handle_t &h)
{
    if (!h.object)
        return;
    h.object->vector->destroy(h);
    h = TMR1_handle_t{};
    timers.fetch_sub(1);
}

} // namespace

int ClassOf(uint32_t interval_ms)
{
    if (interval_ms == 0 || interval_ms > MAX_INTERVAL)
        return -1;
    for (int c = 0; c < (int)CLASSES; ++c)
        if (interval_ms < bounds[c])
            return c;
    return -1;
}

uint32_t Initialize()
{
    for (int c = 0; c < (int)CLASSES; ++c) {
        std::lock_guard<std::mutex> g(classes[c].lock);
        classes[c].first = nullptr;
        classes[c].count = 0;
        classes[c].bound = bounds[c];
        classes[c].timer = TMR1_handle_t{};
    }
    return 0;
}

uint32_t Terminate()
{
    for (int c = 0; c < (int)CLASSES; ++c) {
        for (;;) {
            Trigger *t;
            {
                std::lock_guard<std::mutex> g(classes[c].lock);
                t = classes[c].first;
            }
            if (!t)
                break;
            RemoveTrigger(0, t);
        }
    }
    return 0;
}

uint32_t ScheduleTrigger(JMB_Handle *handle, Callback callback, void *argument, uint32_t interval_ms)
{
    int cls = ClassOf(interval_ms);
    if (cls < 0 || !callback)
        return BAD_INTERVAL;
    assert(in_round != cls && "a group callback scheduled a trigger of its own class");
    auto *t = new (std::nothrow) Trigger;
    if (!t)
        return NO_STORAGE;
    t->self = t;
    t->callback = callback;
    t->argument = argument;
    t->interval = interval_ms;
    t->cls = cls;
    {
        std::lock_guard<std::mutex> g(live_lock);
        live.insert(t);
    }
    Class &c = classes[cls];
    std::lock_guard<std::mutex> g(c.lock);
    t->next = c.first;
    c.first = t;
    bool was_empty = c.count++ == 0;
    if (own_timer(cls)) {
        if (jwytmcap(interval_ms, 1000, SingleExit, t, &t->timer, nullptr) == 0)
            timers.fetch_add(1);
    } else if (was_empty) {
        if (jwytmcap(interval_ms, 1000, GroupExit, &c, &c.timer, nullptr) == 0)
            timers.fetch_add(1);
    }
    handle->check = 0;
    handle->object = t;
    return 0;
}

uint32_t RemoveTrigger(uint32_t check, void *trigger)
{
    auto *t = static_cast<Trigger *>(trigger);
    {
        std::lock_guard<std::mutex> g(live_lock);
        if (!t || !live.count(t) || t->id != JMB_CheckNumber(check) || t->self != t)
            return 0;
    }
    Class &c = classes[t->cls];
    assert(in_round != t->cls && "a group callback removed a trigger of its own class");
    TMR1_handle_t ending{};
    {
        std::lock_guard<std::mutex> g(c.lock);
        Trigger **p = &c.first;
        while (*p && *p != t)
            p = &(*p)->next;
        if (!*p)
            return NOT_FOUND;
        *p = t->next;
        --c.count;
        if (own_timer(t->cls)) {
            ending = t->timer;
        } else if (c.count == 0) {
            // Ended outside the lock: the round it may be running needs it.
            ending = c.timer;
            c.timer = TMR1_handle_t{};
        }
        std::lock_guard<std::mutex> lg(live_lock);
        live.erase(t);
    }
    // Waits for a running exit (not from inside it), so the trigger is not
    // freed under its own callback.
    end_timer(ending);
    delete t;
    return 0;
}

uint32_t ClassCount(int cls)
{
    std::lock_guard<std::mutex> g(classes[cls].lock);
    return classes[cls].count;
}

bool ClassTimerRunning(int cls)
{
    std::lock_guard<std::mutex> g(classes[cls].lock);
    return classes[cls].timer.object != nullptr;
}

uint32_t TimerCount() { return timers.load(); }

} // namespace vit1
