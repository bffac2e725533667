// Timers: a heap of deadlines on the steady clock served by a small pool of
// threads (one of them waits for the earliest deadline at a time), which
// grows while every pool thread is busy, so that a slow callback delays no
// other timer. Cancel and destroy wait for a running callback, unless they
// are called from inside it.
#include "tmr1.h"

#include <cxxabi.h>
#include <sys/prctl.h>

#include <algorithm>
#include <atomic>
#include <climits>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <queue>
#include <thread>
#include <vector>

#include "jwyerr.h"
#include "ras1.h"

RAS1_UNIT("TMR1", "1.1");

namespace tmr1 {

namespace {

using steady = std::chrono::steady_clock;
constexpr size_t max_pool = 64;

struct timer : TMR1_timer {
    uint32_t id = 0;
    bool repeating = false;
    std::chrono::nanoseconds period{0};
    steady::time_point due;
    TMR1_exit_t exit = nullptr;
    void *parameter = nullptr;
    uint64_t seq = 0;                   // the heap entry that is current
    bool running = false;
    bool removed = false;               // cancelled or destroyed
    bool ran = false;
    std::thread::id runner;
};

struct entry {
    steady::time_point due;
    uint64_t seq;
    std::shared_ptr<timer> t;
    bool operator>(const entry &o) const { return due > o.due; }
};

// Pool threads still waiting at exit (nobody ended the service) hold these:
// they are never destroyed, or the exit would wait on a condition forever.
std::mutex &g_mu = *new std::mutex;
std::condition_variable &g_cv = *new std::condition_variable;        // the leader
std::condition_variable &g_run_cv = *new std::condition_variable;    // the followers
std::condition_variable &g_done_cv = *new std::condition_variable;   // cancellers waiting for a callback
std::priority_queue<entry, std::vector<entry>, std::greater<entry>> &g_heap =
    *new std::priority_queue<entry, std::vector<entry>, std::greater<entry>>;
std::map<const void *, std::shared_ptr<timer>> &g_timers = *new std::map<const void *, std::shared_ptr<timer>>;
std::deque<std::shared_ptr<timer>> &g_ready = *new std::deque<std::shared_ptr<timer>>;
// Threads left running at exit must not be destroyed joinable: the pool is
// never destroyed.
std::vector<std::thread> &g_pool = *new std::vector<std::thread>;
std::thread::id g_leader;               // none: the next free thread leads
bool g_leader_busy = false;             // the leader is inside an exit
steady::time_point g_leader_since;      // since when
std::thread::id g_standby;              // the follower that watches a busy leader
size_t g_starting = 0;                  // pool threads being started
// What the standby watches without taking g_mu (steady-clock nanoseconds):
// since when the leader is inside an exit (0: it is not), the earliest
// deadline, whether there is a leader, whether the pool stops.
std::atomic<int64_t> g_busy_since{0};
std::atomic<int64_t> g_next_due{INT64_MAX};
std::atomic<bool> g_has_leader{false};
std::atomic<bool> g_halt{false};
std::mutex &g_standby_mu = *new std::mutex;
std::condition_variable &g_standby_cv = *new std::condition_variable;
// The standby sleeps without a time-out while the leader is idle (so an idle
// pool makes no wake-ups); whoever changes what it watches wakes it under
// g_standby_mu, so that no wake-up falls between its check and its wait.
std::atomic<bool> g_standby_asleep{false};

void wake_standby()
{
    std::lock_guard<std::mutex> sl(g_standby_mu);
    g_standby_cv.notify_all();
}

int64_t ns(steady::time_point t)
{
    return std::chrono::duration_cast<std::chrono::nanoseconds>(t.time_since_epoch()).count();
}

// The leader is inside an exit since `t` (0: not): a standby asleep on an
// idle leader starts looking. The store and the load are sequentially
// consistent, as are the standby's: one of the two sees the other.
void mark_busy(int64_t t)
{
    g_busy_since.store(t);
    if (t && g_standby_asleep.load())
        wake_standby();
}

// Publishes the earliest deadline for the standby. Under g_mu.
void note_top()
{
    g_next_due.store(g_heap.empty() ? INT64_MAX : ns(g_heap.top().due), std::memory_order_release);
}
size_t g_idle = 0;
bool g_started = false, g_stopping = false;
uint64_t g_seq = 0;
uint32_t g_ids = 0;
TMR1_clock_t g_wall = nullptr;

extern const TMR1_vector_t g_vector;

// Runs one due timer's exit and settles the timer afterwards. Under g_mu
// (released around the exit).
void run_pool();

void run_item(std::unique_lock<std::mutex> &lk, std::shared_ptr<timer> t, RAS1_epb_t *epb)
{
    if (t->removed) {
        t->running = false;
        g_done_cv.notify_all();
        return;
    }
    t->runner = std::this_thread::get_id();
    lk.unlock();
    try {
        t->exit(t->parameter);
    } catch (abi::__forced_unwind &) {
        lk.lock();
        t->running = false;
        g_done_cv.notify_all();
        lk.unlock();
        throw;
    } catch (...) {
        jwytrerr(epb, __LINE__, "Timer exit %p raised a failure", reinterpret_cast<void *>(t->exit));
    }
    lk.lock();
    t->running = false;
    t->ran = true;
    t->runner = std::thread::id();
    if (!t->removed) {
        if (t->repeating) {
            // Fixed rate: the next expiry follows the last one; missed
            // expiries are skipped, not run in a burst.
            auto now = steady::now();
            t->due += t->period;
            if (t->due <= now)
                t->due += ((now - t->due) / t->period + 1) * t->period;
            t->seq = ++g_seq;
            bool earlier = g_heap.empty() || t->due < g_heap.top().due;
            g_heap.push(entry{t->due, t->seq, t});
            if (earlier) {
                note_top();
                g_cv.notify_all();
            }
        } else {
            t->removed = true;
            g_timers.erase(t.get());
        }
    }
    g_done_cv.notify_all();
}

// Pops every due timer. Under g_mu.
void take_due(std::vector<std::shared_ptr<timer>> *due)
{
    auto now = steady::now();
    while (!g_heap.empty()) {
        const entry &top = g_heap.top();
        if (top.t->removed || top.seq != top.t->seq) {
            g_heap.pop();
            continue;
        }
        if (top.due > now)
            break;
        top.t->running = true;
        due->push_back(top.t);
        g_heap.pop();
    }
}

// The pool: one thread at a time is the leader; it sleeps until the
// earliest deadline and runs the due timer's exit itself, so the exit needs
// no second wake-up. Further timers due at the same time are queued for the
// followers, or run by the leader when no follower is free. While the
// leader is inside an exit and another deadline comes, the standby (which
// looks every millisecond) takes the lead, so a slow exit delays other
// timers by a millisecond at most; a new thread then becomes the standby.
constexpr auto standby_look = std::chrono::milliseconds(1);

// Whether the lead should pass: no leader, or one that has been inside an
// exit for a millisecond while a deadline has come. Under g_mu.
bool lead_free(steady::time_point now)
{
    if (g_leader == std::thread::id())
        return true;
    return g_leader_busy && now - g_leader_since >= standby_look && !g_heap.empty() && g_heap.top().due <= now;
}

void lead(std::unique_lock<std::mutex> &lk, RAS1_epb_t *epb)
{
    auto me = std::this_thread::get_id();
    std::vector<std::shared_ptr<timer>> due;
    g_leader = me;
    g_leader_busy = false;
    g_has_leader.store(true);
    while (!g_stopping && g_leader == me) {
        due.clear();
        take_due(&due);
        note_top();
        if (due.empty()) {
            if (g_heap.empty())
                g_cv.wait(lk);
            else {
                steady::time_point until = g_heap.top().due;   // the heap may move while we wait
                g_cv.wait_until(lk, until);
            }
            continue;
        }
        // Timers due at the same time: idle followers take them, else the
        // leader runs them after the first.
        for (size_t i = 1; i < due.size(); i++) {
            g_ready.push_back(due[i]);
            if (g_idle >= i)
                g_run_cv.notify_one();
        }
        g_leader_busy = true;
        g_leader_since = steady::now();
        mark_busy(ns(g_leader_since));
        run_item(lk, std::move(due[0]), epb);
        // Queued timers that no follower is free to take: the leader takes
        // them itself (the standby takes the lead if a deadline comes).
        while (g_leader == me && !g_ready.empty() && g_idle == 0) {
            std::shared_ptr<timer> t = std::move(g_ready.front());
            g_ready.pop_front();
            g_leader_since = steady::now();
            mark_busy(ns(g_leader_since));
            run_item(lk, std::move(t), epb);
        }
        if (g_leader == me) {
            g_leader_busy = false;
            g_busy_since.store(0, std::memory_order_release);
        }
    }
    if (g_leader == me) {
        g_leader = std::thread::id();
        g_leader_busy = false;
        g_busy_since.store(0);
        g_has_leader.store(false);
        g_run_cv.notify_all();
        wake_standby();
    }
}

void run_pool()
{
    RAS1_ENTRY();
    jwyercm();
    // Deadlines are met to the microsecond the kernel can, not within the
    // default slack of 50 microseconds.
    prctl(PR_SET_TIMERSLACK, 1UL, 0, 0, 0);
    std::unique_lock<std::mutex> lk(g_mu);
    auto me = std::this_thread::get_id();
    for (;;) {
        if (!g_ready.empty()) {
            std::shared_ptr<timer> t = std::move(g_ready.front());
            g_ready.pop_front();
            run_item(lk, std::move(t), RAS1__scope.epb());
            continue;
        }
        if (g_stopping)
            break;
        if (lead_free(steady::now())) {
            if (g_standby == me)
                g_standby = std::thread::id();
            g_busy_since.store(0);
            if (g_leader != std::thread::id()) {
                // Taken from a leader stuck in an exit: a new thread becomes
                // the standby (started without the lock; it takes longer
                // than serving a timer).
                g_cv.notify_all();   // the old leader follows once its exit returns
                if (!g_stopping && g_pool.size() + g_starting < max_pool) {
                    g_starting++;
                    lk.unlock();
                    std::thread t;
                    try {
                        t = std::thread(run_pool);
                    } catch (...) {
                    }
                    lk.lock();
                    g_starting--;
                    if (t.joinable())
                        g_pool.push_back(std::move(t));
                }
            }
            if (!lead_free(steady::now()))
                continue;   // the old leader came back (or another took the lead) while the lock was out
            lead(lk, RAS1__scope.epb());
            continue;
        }
        if (g_standby == std::thread::id() || g_standby == me) {
            // The standby looks every millisecond, without the lock, whether
            // the lead should pass; only then does it take the lock again.
            g_standby = me;
            lk.unlock();
            for (;;) {
                {
                    std::unique_lock<std::mutex> sl(g_standby_mu);
                    g_standby_asleep.store(true);
                    if (g_busy_since.load() == 0 && g_has_leader.load() && !g_halt.load())
                        g_standby_cv.wait(sl);
                    else
                        g_standby_cv.wait_for(sl, standby_look);
                    g_standby_asleep.store(false);
                }
                int64_t now = ns(steady::now());
                int64_t busy = g_busy_since.load(std::memory_order_acquire);
                if (g_halt.load() || !g_has_leader.load() ||
                    (busy && now - busy >= std::chrono::nanoseconds(standby_look).count() &&
                     g_next_due.load(std::memory_order_acquire) <= now))
                    break;
            }
            lk.lock();
            continue;
        }
        g_idle++;
        g_run_cv.wait(lk);
        g_idle--;
    }
    if (g_standby == me)
        g_standby = std::thread::id();
    lk.unlock();
    jwyerdm();
}

// Under g_mu.
void start_locked()
{
    if (g_started)
        return;
    g_stopping = false;
    g_started = true;
    g_leader = g_standby = std::thread::id();
    g_leader_busy = false;
    g_busy_since.store(0);
    g_next_due.store(INT64_MAX);
    g_has_leader.store(false);
    g_halt.store(false);
    // A leader and a standby; the pool grows when the standby takes the
    // lead from a stuck exit.
    for (int i = 0; i < 2; i++)
        g_pool.emplace_back(run_pool);
}

std::shared_ptr<timer> find(TMR1_handle_t h)
{
    auto it = g_timers.find(h.object);
    if (it == g_timers.end() || it->second->id != (h.id & 0xFFFF))
        return nullptr;
    return it->second;
}

uint32_t create(uint64_t count, uint32_t unit, TMR1_exit_t exit, void *parameter, bool repeating,
                const int64_t *first, TMR1_handle_t *handle, uint32_t *word)
{
    RAS1_ENTRY();
    if (handle)
        *handle = TMR1_handle_t{0, nullptr};
    uint32_t rc = TMR1_OK;
    if (!exit || !handle || unit == 0 || (repeating && count == 0))
        rc = TMR1_BadParm;
    if (rc) {
        if (word)
            *word = rc;
        RAS1_RETURN(rc);
    }
    auto t = std::make_shared<timer>();
    t->vector = &g_vector;
    t->repeating = repeating;
    t->exit = exit;
    t->parameter = parameter;
    auto span = std::chrono::microseconds(int64_t(count) * int64_t(unit));
    t->period = span;
    auto now = steady::now();
    if (first) {
        // An aligned first expiry: from the wall clock to the steady clock;
        // one already past moves on by whole periods.
        int64_t sec = 0, nsec = 0;
        TMR1_clock_t wall;
        {
            std::lock_guard<std::mutex> lk(g_mu);
            wall = g_wall;
        }
        if (wall)
            wall(&sec, &nsec);
        else {
            auto wall = std::chrono::system_clock::now().time_since_epoch();
            sec = std::chrono::duration_cast<std::chrono::seconds>(wall).count();
            nsec = std::chrono::duration_cast<std::chrono::nanoseconds>(wall).count() % 1000000000;
        }
        auto wall_now = std::chrono::seconds(sec) + std::chrono::nanoseconds(nsec);
        auto delta = std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::seconds(*first) - wall_now);
        if (delta < std::chrono::nanoseconds(0))
            delta += ((-delta) / t->period + 1) * t->period;
        t->due = now + delta;
    } else
        t->due = now + span;
    std::lock_guard<std::mutex> lk(g_mu);
    start_locked();
    g_ids = (g_ids + 1) & 0xFFFF;
    if (g_ids == 0)
        g_ids = 1;
    t->id = g_ids;
    t->seq = ++g_seq;
    g_timers[t.get()] = t;
    // The leader sleeps until the earliest deadline: wake it only for an
    // earlier one.
    bool earlier = g_heap.empty() || t->due < g_heap.top().due;
    g_heap.push(entry{t->due, t->seq, t});
    if (earlier) {
        note_top();
        g_cv.notify_one();
    }
    *handle = TMR1_handle_t{t->id, t.get()};
    if (word)
        *word = TMR1_OK;
    RAS1_RETURN(TMR1_OK);
}

// Ends a timer; waits up to `wait` (0: no limit) for a running callback
// unless called from inside it.
uint32_t end_timer(TMR1_handle_t h, std::chrono::microseconds wait, uint32_t *state)
{
    std::unique_lock<std::mutex> lk(g_mu);
    std::shared_ptr<timer> t = find(h);
    if (!t)
        return TMR1_BadHandle;
    t->removed = true;
    g_timers.erase(t.get());
    uint32_t st = TMR1_StateCancelled;
    if (t->running) {
        if (t->runner == std::this_thread::get_id())
            st = TMR1_StateRunning;
        else {
            auto done = [&] { return !t->running; };
            if (wait.count() == 0)
                g_done_cv.wait(lk, done);
            else
                g_done_cv.wait_for(lk, wait, done);
            st = t->running ? TMR1_StateRunning : TMR1_StateExpired;
        }
    } else if (t->ran && !t->repeating)
        st = TMR1_StateExpired;
    if (state)
        *state = st;
    return TMR1_OK;
}

uint32_t v_destroy(TMR1_handle_t h)
{
    return end_timer(h, std::chrono::microseconds(0), nullptr);
}

uint32_t v_cancel(TMR1_handle_t h, uint32_t, uint32_t *state)
{
    return end_timer(h, std::chrono::microseconds(0), state);
}

const TMR1_vector_t g_vector = {v_destroy, v_cancel};

} // namespace
} // namespace tmr1

using namespace tmr1;

JWY_API uint32_t jwytmini(void)
{
    std::lock_guard<std::mutex> lk(g_mu);
    start_locked();
    return TMR1_OK;
}

JWY_API uint32_t jwytmtrm(void)
{
    std::vector<TMR1_handle_t> all;
    {
        std::lock_guard<std::mutex> lk(g_mu);
        for (auto &[p, t] : g_timers)
            all.push_back(TMR1_handle_t{t->id, t.get()});
    }
    for (TMR1_handle_t h : all)
        end_timer(h, std::chrono::microseconds(0), nullptr);
    std::vector<std::thread> pool;
    {
        std::unique_lock<std::mutex> lk(g_mu);
        if (!g_started)
            return TMR1_OK;
        g_stopping = true;
        g_started = false;
        // A pool thread being started joins the pool before it is taken.
        while (g_starting) {
            lk.unlock();
            std::this_thread::yield();
            lk.lock();
        }
        pool.swap(g_pool);
        while (!g_heap.empty())
            g_heap.pop();
        g_ready.clear();
    }
    g_halt.store(true);
    g_cv.notify_all();
    g_run_cv.notify_all();
    wake_standby();
    for (std::thread &t : pool) {
        if (t.get_id() == std::this_thread::get_id())
            t.detach();
        else
            t.join();
    }
    return TMR1_OK;
}

JWY_API uint32_t jwytmst(uint32_t count, uint32_t unit, TMR1_exit_t exit, void *parameter, TMR1_handle_t *handle,
                         uint32_t *word)
{
    return create(count, unit, exit, parameter, false, nullptr, handle, word);
}

JWY_API uint32_t jwytmcap(uint32_t period, uint32_t unit, TMR1_exit_t exit, void *parameter, TMR1_handle_t *handle,
                          uint32_t *word)
{
    return create(period, unit, exit, parameter, true, nullptr, handle, word);
}

JWY_API uint32_t jwytmcpa(uint32_t period, uint32_t unit, TMR1_exit_t exit, void *parameter, int64_t first_expiry,
                          TMR1_handle_t *handle, uint32_t *word)
{
    return create(period, unit, exit, parameter, true, &first_expiry, handle, word);
}

JWY_API uint32_t TMR1_CancelTimer(TMR1_handle_t handle, uint32_t wait, uint32_t *state)
{
    return end_timer(handle, std::chrono::microseconds(wait), state);
}

JWY_API uint32_t TMR1_Pause(uint32_t count, uint32_t unit, uint32_t *reason)
{
    if (reason)
        *reason = 0;
    if (unit == 0)
        return TMR1_BadParm;
    std::this_thread::sleep_for(std::chrono::microseconds(int64_t(count) * int64_t(unit)));
    return TMR1_OK;
}

JWY_API uint32_t jwytmp(uint32_t count, uint32_t unit, uint32_t *reason)
{
    return TMR1_Pause(count, unit, reason);
}

JWY_API void TMR1_SetWallClock(TMR1_clock_t clock)
{
    std::lock_guard<std::mutex> lk(g_mu);
    g_wall = clock;
}
