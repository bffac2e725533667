// The path monitor's entry and its operations on an SQL1 global area.
#pragma once
#include "ncsrq.h"
#include <pthread.h>

namespace ncsrq {

struct MonitorEntry {
    SQL1_Global *global = nullptr;
    SQL1_Handle path{};                     // zero: every path
    const SQL1_PathVector *vector = nullptr;
    char name[256] = {};
    SQL1_NotifySpec spec{};
    uint32_t word = 0;
    uint32_t interval = 0;                  // seconds
    struct timespec wake {};
    pthread_mutex_t mutex;
    pthread_cond_t cond;
    bool terminate = false;
    bool started = false;
};


uint32_t MonitorPath(SQL1_Global *g, const SQL1_Handle *path, uint32_t interval, const SQL1_NotifySpec *spec,
                     uint32_t word, MonitorEntry **out);
uint32_t TerminateMonitor(MonitorEntry *e);
// Waits for the monitor thread of the area to end and frees the monitors.
void JoinMonitor(SQL1_Global *g);

} // namespace ncsrq

extern "C" uint32_t sql1init(uint32_t options);
