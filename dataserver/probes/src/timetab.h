// The time tables' work area and row, shared with their tests.
#pragma once
#include "prbint.h"
#include "tmr1.h"

#include <pthread.h>
#include <time.h>

namespace jmbprb {

// The row of both tables (68 bytes).
struct TimeRow {
    char seconds[2], minutes[2], hours[2], dayofmonth[2], monthnum[2], year[2], dayofweek[2], dayofyear[3];
    char isdst[1], day[3], month[3], today[24];
    uint8_t killdelay[4];
    char systime[16];
};
static_assert(sizeof(TimeRow) == 68);
static_assert(offsetof(TimeRow, dayofyear) == 14 && offsetof(TimeRow, isdst) == 17 && offsetof(TimeRow, day) == 18);
static_assert(offsetof(TimeRow, today) == 24 && offsetof(TimeRow, killdelay) == 48 && offsetof(TimeRow, systime) == 52);

enum : uint16_t {
    TF_LOCAL = 0x0001, TF_UTC = 0x0002, TF_GIVEN = 0x0004, TF_YES = 0x0008, TF_INTERVAL = 0x0010,
    TF_PREDICATE = 0x0020, TF_ARMED = 0x0040, TF_OCCURRED = 0x0080, TF_CAPTURED = 0x0100, TF_HANDED = 0x0200,
};

struct TimeWork {
    struct tm captured;
    int64_t seconds;
    TimeRow *rowp;
    uint16_t flags;
    int32_t requested;
    int32_t handed;
    int32_t rearm;
    TimeRow row;
    TMR1_handle_t timer;
    uint32_t probe_id;
    void *probe_handle;
    uint32_t token;
    struct tm target;
    int64_t target_seconds;
    uint32_t wait_ms;
    int16_t op;
    char value[18];
    // serialises the timer's exit with the cancel and the tear-down
    pthread_mutex_t lock;
    TMR1_handle_t last_timer;   // the last timer started, cancelled (with a wait) at tear-down
    bool lock_ready;
    bool own_storage;
};


// The clock the tables read (null: the system's).
void SetTimeSource(int64_t (*source)());
// The timer's exit (PRTimeTMRExit).
void TimerExit(void *parameter);

} // namespace jmbprb
