// Test programs for START, RUN, STOP and INIT. Each notes what happened in
// the server's own environment (through the operator interface), so that a
// test sees it with GetEnv:
//   WAITSTOP  runs until its STOP call;
//   SELFSTOP  tries to stop itself, notes the status, then waits for STOP;
//   INITPRG   notes its parameters and returns.
#include "cnt1.h"
#include "jmbctx.h"
#include "jmbmain.h"

#include <condition_variable>
#include <mutex>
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

struct Waiter {
    std::mutex m;
    std::condition_variable cv;
    int stops = 0;
    void wait_for_stop(int seen)
    {
        std::unique_lock<std::mutex> lk(m);
        cv.wait(lk, [&] { return stops > seen; });
    }
    int current()
    {
        std::lock_guard<std::mutex> lk(m);
        return stops;
    }
    void stop()
    {
        std::lock_guard<std::mutex> lk(m);
        ++stops;
        cv.notify_all();
    }
};
Waiter waiter;

uint32_t waitstop(CmdBuffer *b)
{
    if (is_stop(b)) {
        waiter.stop();
        return 0;
    }
    int seen = waiter.current();
    note("WAITSTOP_PARM=" + std::string(b->text, b->length));
    waiter.wait_for_stop(seen);
    return 0;
}

uint32_t selfstop(CmdBuffer *b)
{
    if (is_stop(b)) {
        waiter.stop();
        return 0;
    }
    int seen = waiter.current();
    char text[] = "STOP SELFSTOP";
    CText t{text, 80, (uint32_t)strlen(text)};
    uint32_t reason;
    uint32_t rc = oper()->ProcessCommand(oper()->QueryPhase(), &t, 0, &reason);
    note("SELFSTOP_RC=" + std::to_string(rc));
    waiter.wait_for_stop(seen);
    return 0;
}

uint32_t initprg(CmdBuffer *b)
{
    note("INITPRG_PARM=" + std::string(b->text, b->length));
    return 0;
}

const CNT1_entry_t entries[] = {
    {"WAITSTOP", 0, (void *)waitstop},
    {"SELFSTOP", 0, (void *)selfstop},
    {"INITPRG", 0, (void *)initprg},
};
const CNT1_module_record_t record = {"jmbtprog", entries, 3, jwycnt1h};

} // namespace

CNT1_MODULE_ENTRY { return jwycnmnt(&record, nullptr); }
