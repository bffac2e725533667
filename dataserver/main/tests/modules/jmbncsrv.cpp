// A remote service for the tests of OPEN and CLOSE: its task stores its
// thread, marks itself active, calls Active, waits for its shutdown entry,
// calls Deactive and ends.
#include "cnt1.h"
#include "jmbmain.h"

#include <condition_variable>
#include <mutex>

using namespace jmbds;

namespace {

std::mutex m;
std::condition_variable cv;
bool stop_requested;
int actives;   // Active calls returned

uint32_t service(NcsTaskBlock *tb)
{
    *tb->thread_slot = pthread_self();
    {
        std::lock_guard<std::mutex> lk(m);
        stop_requested = false;
    }
    tb->active = 1;
    tb->active_entry();
    {
        std::lock_guard<std::mutex> lk(m);
        ++actives;
        cv.notify_all();
    }
    {
        std::unique_lock<std::mutex> lk(m);
        cv.wait(lk, [] { return stop_requested; });
    }
    tb->deactive_entry();
    tb->active = 0;
    return 0;
}

uint32_t shutdown(pthread_t *)
{
    std::lock_guard<std::mutex> lk(m);
    stop_requested = true;
    cv.notify_all();
    return 0;
}

// For the test itself: waits until the service has been active n times.
uint32_t wait_active(uint32_t n)
{
    std::unique_lock<std::mutex> lk(m);
    cv.wait(lk, [&] { return actives >= (int)n; });
    return 0;
}

const CNT1_entry_t entries[] = {
    {"jmbtwait", 0, (void *)wait_active},
    {"jmbncsrv", 0, (void *)service},
    {"jmbncsht", 0, (void *)shutdown},
};
const CNT1_module_record_t record = {"jmbncsrv", entries, 3, jwycnt1h};

} // namespace

CNT1_MODULE_ENTRY { return jwycnmnt(&record, nullptr); }
