// Test programs for START, RUN, STOP and INIT. Each notes what happened in
// the server's own environment (through the operator interface), so that a
// test sees it with GetEnv:
//   WAITSTOP  runs until its STOP call;
//   SELFSTOP  tries to stop itself, notes the status, then waits for STOP;
//   INITPRG   notes its parameters and returns;
//   STARTED   (for the test itself) waits until n programs have begun.
// The STOP call comes on the stopping thread; the program it is meant for
// is the task that the frame has marked stopped.
#include "cnt1.h"
#include "jmbctx.h"
#include "jmbmain.h"

#include <condition_variable>
#include <mutex>
#include <set>
#include <string.h>
#include <string>

using namespace jmbds;

namespace {

const OperVector1 *oper()
{
    return static_cast<OperInterface *>((*_ctx1ab)->operator_interface)->v1;
}

void note(const std::string &text) { oper()->setenv(text.c_str()); }

bool is_stop(const CmdBuffer *b) { return b->length == 4 && memcmp(b->text, "STOP", 4) == 0; }

std::mutex m;
std::condition_variable cv;
std::set<pthread_t> stop_for;
int started_count;

void begun()
{
    std::lock_guard<std::mutex> lk(m);
    ++started_count;
    cv.notify_all();
}

void wait_for_stop()
{
    std::unique_lock<std::mutex> lk(m);
    cv.wait(lk, [] { return stop_for.count(pthread_self()) > 0; });
    stop_for.erase(pthread_self());
}

// Called with the task list locked by the frame's StopTask.
void stop_marked()
{
    auto *b = static_cast<BSCS *>((*_ctx1ab)->server_control);
    std::lock_guard<std::mutex> lk(m);
    for (Task *t = b->tasks.head; t; t = t->next)
        if (t->stopped)
            stop_for.insert(t->thread);
    cv.notify_all();
}

uint32_t waitstop(CmdBuffer *b)
{
    if (is_stop(b)) {
        stop_marked();
        return 0;
    }
    note("WAITSTOP_PARM=" + std::string(b->text, b->length));
    begun();
    wait_for_stop();
    return 0;
}

uint32_t selfstop(CmdBuffer *b)
{
    if (is_stop(b)) {
        stop_marked();
        return 0;
    }
    char text[] = "STOP SELFSTOP";
    CText t{text, 80, (uint32_t)strlen(text)};
    uint32_t reason;
    uint32_t rc = oper()->ProcessCommand(oper()->QueryPhase(), &t, 0, &reason);
    note("SELFSTOP_RC=" + std::to_string(rc));
    begun();
    wait_for_stop();
    return 0;
}

uint32_t initprg(CmdBuffer *b)
{
    note("INITPRG_PARM=" + std::string(b->text, b->length));
    return 0;
}

uint32_t started(uint32_t n)
{
    std::unique_lock<std::mutex> lk(m);
    cv.wait(lk, [&] { return started_count >= (int)n; });
    return 0;
}

const CNT1_entry_t entries[] = {
    {"STARTED", 0, (void *)started},
    {"WAITSTOP", 0, (void *)waitstop},
    {"SELFSTOP", 0, (void *)selfstop},
    {"INITPRG", 0, (void *)initprg},
};
const CNT1_module_record_t record = {"jmbtprog", entries, 4, jwycnt1h};

} // namespace

CNT1_MODULE_ENTRY { return jwycnmnt(&record, nullptr); }
