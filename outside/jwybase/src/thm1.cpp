// Thread classes: one pool of std::thread per class name. A dispatch queues
// the work and wakes an idle thread, or starts a new one while the class is
// below its maximum; it never waits for a thread to become free. After the
// routine returns, its result is posted to the dispatch's completion event.
#include "thm1.h"

#include <cxxabi.h>

#include <algorithm>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "jwyerr.h"
#include "ras1.h"

RAS1_UNIT("THM1", "1.1");

namespace {

struct work {
    void *argument;
    THM1_event_t *event;
};

struct thread_class {
    std::string name;
    THM1_routine_t routine = nullptr;
    int32_t initial = 0, max = -1;
    std::mutex mu;
    std::condition_variable cv;
    std::deque<work> queue;
    std::vector<std::thread> threads;
    int32_t current = 0, idle = 0, high = 0;
    bool stopping = false;
};

std::mutex g_mu;
// Never destroyed: classes left defined at exit keep their threads joinable.
std::map<std::string, std::shared_ptr<thread_class>> &g_classes = *new std::map<std::string, std::shared_ptr<thread_class>>;

void post(THM1_event_t *e, uint32_t value)
{
    if (!e)
        return;
    pthread_mutex_lock(&e->mutex);
    e->value = value;
    e->posted = 1;
    pthread_cond_broadcast(&e->cond);
    pthread_mutex_unlock(&e->mutex);
}

void worker(std::shared_ptr<thread_class> c)
{
    RAS1_ENTRY();
    jwyercm();
    std::unique_lock<std::mutex> lk(c->mu);
    for (;;) {
        c->idle++;
        c->cv.wait(lk, [&] { return !c->queue.empty() || c->stopping; });
        c->idle--;
        if (c->queue.empty())
            break;   // stopping with nothing left to do
        work w = c->queue.front();
        c->queue.pop_front();
        lk.unlock();
        uint32_t rc = 0;
        try {
            rc = c->routine(w.argument);
        } catch (abi::__forced_unwind &) {
            post(w.event, 1);
            lk.lock();
            c->current--;
            jwyerdm();
            throw;
        } catch (...) {
            jwytrerr(RAS1__scope.epb(), __LINE__, "Thread class %s: the routine raised a failure", c->name.c_str());
            rc = 1;
        }
        post(w.event, rc);
        lk.lock();
    }
    c->current--;
    jwyerdm();
}

// Starts one more thread of the class. Under c->mu.
bool grow(const std::shared_ptr<thread_class> &c)
{
    try {
        c->threads.emplace_back(worker, c);
    } catch (...) {
        return false;
    }
    c->current++;
    c->high = std::max(c->high, c->current);
    return true;
}

bool valid_name(const char *name)
{
    return name && *name && strnlen(name, 33) <= 32;
}

std::shared_ptr<thread_class> find(const char *name)
{
    std::lock_guard<std::mutex> lk(g_mu);
    auto it = g_classes.find(name);
    return it == g_classes.end() ? nullptr : it->second;
}

uint32_t remove(std::shared_ptr<thread_class> c)
{
    std::vector<std::thread> threads;
    {
        std::lock_guard<std::mutex> lk(c->mu);
        c->stopping = true;
        threads.swap(c->threads);
    }
    c->cv.notify_all();
    for (std::thread &t : threads) {
        if (t.get_id() == std::this_thread::get_id())
            t.detach();   // removed from its own routine: the thread ends after it
        else
            t.join();
    }
    return THM1_OK;
}

} // namespace

JWY_API uint32_t THM1_Initialize(void)
{
    return THM1_OK;
}

JWY_API uint32_t THM1_Terminate(void)
{
    std::map<std::string, std::shared_ptr<thread_class>> all;
    {
        std::lock_guard<std::mutex> lk(g_mu);
        all.swap(g_classes);
    }
    for (auto &[n, c] : all)
        remove(c);
    return THM1_OK;
}

JWY_API uint32_t THM1_DefineClass(const char *name, int32_t threads, int32_t max, THM1_routine_t routine)
{
    RAS1_ENTRY();
    if (!valid_name(name) || !routine)
        RAS1_RETURN(THM1_BadName);
    auto c = std::make_shared<thread_class>();
    c->name = name;
    c->routine = routine;
    c->initial = std::max(threads, 0);
    c->max = (max < 0) ? -1 : std::max(max, c->initial);
    {
        std::lock_guard<std::mutex> lk(g_mu);
        if (g_classes.count(c->name))
            RAS1_RETURN(THM1_Exists);
        g_classes[c->name] = c;
    }
    std::lock_guard<std::mutex> lk(c->mu);
    for (int32_t i = 0; i < c->initial; i++)
        if (!grow(c))
            break;
    RAS1_PRINTF(RAS1_STATE, "Thread class %s: %d threads, maximum %d\n", name, c->current, c->max);
    RAS1_RETURN(THM1_OK);
}

JWY_API uint32_t THM1_RemoveClass(const char *name)
{
    if (!valid_name(name))
        return THM1_BadName;
    std::shared_ptr<thread_class> c;
    {
        std::lock_guard<std::mutex> lk(g_mu);
        auto it = g_classes.find(name);
        if (it == g_classes.end())
            return THM1_NotFound;
        c = it->second;
        g_classes.erase(it);
    }
    return remove(c);
}

JWY_API uint32_t THM1_Dispatch(const char *name, void *argument, THM1_event_t *event, uint32_t)
{
    if (!valid_name(name))
        return THM1_BadName;
    std::shared_ptr<thread_class> c = find(name);
    if (!c)
        return THM1_NotFound;
    std::unique_lock<std::mutex> lk(c->mu);
    if (c->stopping)
        return THM1_Removing;
    c->queue.push_back(work{argument, event});
    // Idle threads not yet claimed by queued work take it; otherwise the
    // class grows while below its maximum; otherwise the work waits its turn.
    // The wake-up goes after the unlock, so the woken thread does not block
    // at once on the lock still held here (`c` keeps the class alive).
    bool wake = true;
    if (c->idle < int32_t(c->queue.size()) && (c->max < 0 || c->current < c->max)) {
        if (!grow(c) && c->current == 0) {
            c->queue.pop_back();
            return THM1_NoThread;
        }
        wake = false;
    }
    lk.unlock();
    if (wake)
        c->cv.notify_one();
    return THM1_OK;
}

JWY_API uint32_t THM1_QueryInfo(uint32_t *count, THM1_info_t **array)
{
    if (!count || !array)
        return THM1_BadName;
    *count = 0;
    *array = nullptr;
    std::vector<std::shared_ptr<thread_class>> all;
    {
        std::lock_guard<std::mutex> lk(g_mu);
        for (auto &[n, c] : g_classes)
            all.push_back(c);
    }
    if (all.empty())
        return THM1_OK;
    auto *out = static_cast<THM1_info_t *>(calloc(all.size(), sizeof(THM1_info_t)));
    if (!out)
        return THM1_NoThread;
    for (size_t i = 0; i < all.size(); i++) {
        thread_class &c = *all[i];
        std::lock_guard<std::mutex> lk(c.mu);
        snprintf(out[i].name, sizeof out[i].name, "%s", c.name.c_str());
        out[i].current = c.current;
        out[i].idle = c.idle;
        out[i].initial = c.initial;
        out[i].high = c.high;
        out[i].max = c.max;
    }
    *count = uint32_t(all.size());
    *array = out;
    return THM1_OK;
}
