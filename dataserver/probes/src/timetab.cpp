// LOCALTIME and UTCTIME: one row (or LCLROWS/UTCROWS rows) of the time at
// which the sample was set up, and the EVENT deferral of a sample by an
// interval or until the time of a SYSTIME predicate.
//
// Design notes:
// - The timer's exit and the request's tear-down are serialised by the work
//   area's lock, and the tear-down cancels the timer with a wait for an exit
//   that is already running, so no exit ever runs on a work area the view
//   has freed. The exit copies what it needs under the lock and notifies
//   the data server after releasing it.
// - Seconds are 64-bit inside; only the row shows the time as text.
// - The SYSTIME value is kept in its 17 characters; a longer value turns the
//   event off for the sample, as an unusable predicate does.
#include "timetab.h"

#include <atomic>
#include <pthread.h>
#include <stdlib.h>
#include <algorithm>
#include <string.h>
#include <time.h>

RAS1_UNIT("JMBPRTM", "1.4");

namespace jmbprb {

namespace {

std::atomic<int64_t (*)()> clock_source{nullptr};

int64_t now_seconds()
{
    int64_t (*f)() = clock_source.load();
    return f ? f() : (int64_t)time(nullptr);
}

const char *const day_names[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
const char *const month_names[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                   "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

void put(char *field, size_t width, const char *text)
{
    memset(field, ' ', width);
    memcpy(field, text, strnlen(text, width));
}

void put_number(char *field, size_t width, int value)
{
    char text[16];
    snprintf(text, sizeof text, "%0*d", (int)width, value);
    put(field, width, text);
}

void systime_text(const struct tm &t, char out[17])
{
    char text[64];
    snprintf(text, sizeof text, "%1d%02d%02d%02d%02d%02d%02d000", t.tm_year / 100 % 10, t.tm_year % 100, t.tm_mon + 1,
             t.tm_mday, t.tm_hour, t.tm_min, t.tm_sec);
    memcpy(out, text, 16);
    out[16] = 0;
}

void build_row(TimeWork *w)
{
    const struct tm &t = w->captured;
    TimeRow &r = w->row;
    memset(&r, ' ', sizeof r);
    put_number(r.seconds, 2, t.tm_sec);
    put_number(r.minutes, 2, t.tm_min);
    put_number(r.hours, 2, t.tm_hour);
    put_number(r.dayofmonth, 2, t.tm_mday);
    put_number(r.monthnum, 2, t.tm_mon + 1);
    put_number(r.year, 2, t.tm_year % 100);
    put_number(r.dayofweek, 2, t.tm_wday + 1);
    put_number(r.dayofyear, 3, t.tm_yday);
    put(r.isdst, 1, t.tm_isdst > 0 ? "1" : "0");
    put(r.day, 3, day_names[(unsigned)t.tm_wday % 7]);
    put(r.month, 3, month_names[(unsigned)t.tm_mon % 12]);
    char text[64];
    asctime_r(&t, text);
    text[strcspn(text, "\n")] = 0;
    put(r.today, 24, text);
    memset(r.killdelay, 0, sizeof r.killdelay);
    char stamp[17];
    systime_text(t, stamp);
    memcpy(r.systime, stamp, 16);
}

void breakdown(const TimeWork *w, int64_t seconds, struct tm *out)
{
    time_t s = (time_t)seconds;
    if (w->flags & TF_LOCAL)
        localtime_r(&s, out);
    else
        gmtime_r(&s, out);
}

void ctime_text(int64_t seconds, char out[32])
{
    time_t s = (time_t)seconds;
    char text[64];
    if (!ctime_r(&s, text))
        snprintf(text, sizeof text, "%lld", (long long)seconds);
    text[strcspn(text, "\n")] = 0;
    snprintf(out, 32, "%.31s", text);
}

// PRTimeSetTimer: the wait until the event and the timer that ends it.
uint32_t set_timer(TimeWork *w, RAS1_epb_t *epb)
{
    uint32_t ms = 0;
    if (w->flags & TF_YES) {
        int c = 0, y = 0, mo = 0, d = 0, h = 0, mi = 0, s = 0, msec = 0;
        if (strlen(w->value) < 16 || sscanf(w->value, "%1d%2d%2d%2d%2d%2d%2d%3d", &c, &y, &mo, &d, &h, &mi, &s, &msec) != 8)
            return ST_FAIL;
        struct tm t {};
        t.tm_year = c * 100 + y;
        t.tm_mon = mo - 1;
        t.tm_mday = d;
        t.tm_hour = h;
        t.tm_min = mi;
        t.tm_sec = s + (w->op == 6 ? 1 : 0);
        t.tm_isdst = w->captured.tm_isdst;
        int64_t target = (w->flags & TF_LOCAL) ? (int64_t)mktime(&t) : (int64_t)timegm(&t);
        w->target = t;
        w->target_seconds = target;
        ms = (uint32_t)msec;
        if (w->seconds < target || (w->seconds == target && msec != 0)) {
            int64_t wait = (target - w->seconds) * 1000 + msec;
            ms = wait > UINT32_MAX ? UINT32_MAX : (uint32_t)wait;
        }
    } else {
        w->target_seconds = w->seconds + w->wait_ms / 1000;
        breakdown(w, w->target_seconds, &w->target);
        char stamp[17];
        systime_text(w->target, stamp);
        memcpy(w->value, stamp, 17);
        ms = w->wait_ms;
    }
    w->wait_ms = ms;
    if (ms == 0) {
        pthread_mutex_lock(&w->lock);
        w->flags &= (uint16_t)~TF_ARMED;
        w->flags |= TF_OCCURRED;
        w->timer = TMR1_handle_t{0, nullptr};
        pthread_mutex_unlock(&w->lock);
        RAS1_Printf(epb, __LINE__, "Event Occurred: SYSTIME %s", w->value);
        return ST_OK;
    }
    pthread_mutex_lock(&w->lock);
    TMR1_handle_t h{0, nullptr};
    uint32_t rc = jwytmst(ms, 1000, TimerExit, w, &h, nullptr);
    if (rc == 0) {
        w->timer = h;
        w->last_timer = h;
        w->flags |= TF_ARMED;
    }
    pthread_mutex_unlock(&w->lock);
    if (rc != 0) {
        char target[32], now[32];
        ctime_text(w->target_seconds, target);
        ctime_text(w->seconds, now);
        jwytrerr(epb, __LINE__, "Time probe Set Event Timer failed, status: %d\n", (int)rc);
        jwytrerr(epb, __LINE__, "Event Timer : %d seconds  SYSTIME: %s", (int)(ms / 1000), w->value);
        jwytrerr(epb, __LINE__, "Event Target: %s", target);
        jwytrerr(epb, __LINE__, "Current time: %s", now);
        return ST_FAIL;
    }
    return ST_OK;
}

// PRTimeCancelTimer; with `wait` the cancel also waits for an exit that is
// running now.
uint32_t cancel_timer(TimeWork *w, bool wait, RAS1_epb_t *epb)
{
    if (!w || !w->lock_ready)
        return ST_OK;
    pthread_mutex_lock(&w->lock);
    TMR1_handle_t h = w->timer;
    bool armed = (w->flags & TF_ARMED) && h.object;
    w->flags &= (uint16_t)~TF_ARMED;
    w->timer = TMR1_handle_t{0, nullptr};
    if (wait) {
        h = w->last_timer;
        w->last_timer = TMR1_handle_t{0, nullptr};
    }
    pthread_mutex_unlock(&w->lock);
    if (!h.object)
        return ST_OK;
    uint32_t state = 0;
    uint32_t rc = TMR1_CancelTimer(h, 0, &state);
    if (rc != 0 && armed) {
        jwytrerr(epb, __LINE__, "TMR1_CancelTimer error. Status: %d\n", (int)rc);
        return ST_FAIL;
    }
    return ST_OK;
}

} // namespace

// PRTimeTMRExit.
void TimerExit(void *parameter)
{
    RAS1_ENTRY_NAMED("PRTimeTMRExit");
    jwyercm();
    auto *w = static_cast<TimeWork *>(parameter);
    pthread_mutex_lock(&w->lock);
    if (!(w->flags & TF_ARMED) || !w->timer.object) {
        pthread_mutex_unlock(&w->lock);
        jwytrerr(&RAS1__epb, __LINE__, "Invalid parameter received. parm: %p\n", parameter);
        jwyerdm();
        return;
    }
    w->flags &= (uint16_t)~TF_ARMED;
    w->flags |= TF_OCCURRED;
    w->timer = TMR1_handle_t{0, nullptr};
    uint32_t id = w->probe_id, token = w->token;
    void *handle = w->probe_handle;
    pthread_mutex_unlock(&w->lock);
    uint32_t rc = PRB1_NotifyServer(id, handle, &token, PRB1_NOTIFY_REDRIVE, 0);
    if (rc != 0)
        jwytrerr(&RAS1__epb, __LINE__, "PRB1_NotifyServer error. Status: %d\n", (int)rc);
    jwyerdm();
}

namespace {

TimeWork *work_of(uint32_t check, void *object)
{
    void *w = nullptr;
    return GetParm(check, object, PRB1_WORKA, &w) == 0 ? static_cast<TimeWork *>(w) : nullptr;
}

uint32_t setup_request(uint32_t check, void *object, uint16_t flag)
{
    return framed(ST_FAIL, [&]() -> uint32_t {
        if (!GetParmList(check, object))
            return ST_STOP;
        void *block = nullptr;
        bool own = false;
        uint32_t rc = GetViewStorage(check, object, sizeof(TimeWork), &block, &own);
        if (rc || !block)
            return rc ? rc : ST_FAIL;
        memset(block, 0, sizeof(TimeWork));
        auto *w = static_cast<TimeWork *>(block);
        w->flags = flag;
        w->own_storage = own;
        w->lock_ready = pthread_mutex_init(&w->lock, nullptr) == 0;
        if (!w->lock_ready)
            return ST_FAIL;
        PutParm(check, object, PRB1_WORKA, w);
        return ST_OK;
    });
}

uint32_t teardown_request(uint32_t check, void *object, RAS1_epb_t *epb)
{
    return framed(ST_FAIL, [&]() -> uint32_t {
        TimeWork *w = work_of(check, object);
        if (!w)
            return ST_OK;
        uint32_t rc = cancel_timer(w, true, epb);
        if (w->lock_ready) {
            pthread_mutex_destroy(&w->lock);
            w->lock_ready = false;
        }
        if (w->own_storage) {
            PutParm(check, object, PRB1_WORKA, nullptr);
            ReleaseOwnStorage(w);
        }
        return rc;
    });
}

// The request's index predicates: the first one kept when it is a usable
// SYSTIME predicate. 0 and the count, or the walk's failing status.
uint32_t walk_predicates(uint32_t check, void *object, TimeWork *w, ParmList *list, int *count)
{
    *count = 0;
    for (;;) {
        vst1::IndexFilterOut f{};
        uint32_t rc = GetParm(check, object, PRB1_INDEXFILTER, &f);
        if (rc == ST_NOINDEX)
            return ST_OK;
        if (rc != 0)
            return rc;
        if (++*count > 1 || !f.record)
            continue;
        char column[12] = {};
        const char *name = f.column ? f.column : f.record->column;
        size_t n = strnlen(name, 10);
        while (n > 0 && name[n - 1] == ' ')
            --n;
        memcpy(column, name, n);
        if (strcmp(column, "SYSTIME") != 0)
            continue;
        w->probe_id = check;
        w->probe_handle = object;
        w->token = list->handle_alias;
        const uint8_t *value = f.value ? f.value : f.record->value;
        int16_t length = f.record->value_length;
        if ((f.record->op == vst1::IX_GE || f.record->op == vst1::IX_GT) && value && length > 0 && length <= 17) {
            w->op = f.record->op;
            memset(w->value, 0, sizeof w->value);
            memcpy(w->value, value, (size_t)length);
            w->flags |= TF_PREDICATE;
        }
    }
}

} // namespace

void SetTimeSource(int64_t (*source)()) { clock_source.store(source); }

uint32_t LocalTmSetupRequest(uint32_t check, void *object)
{
    RAS1_ENTRY();
    RAS1_RETURN(setup_request(check, object, TF_LOCAL));
}

uint32_t UTCTmSetupRequest(uint32_t check, void *object)
{
    RAS1_ENTRY();
    RAS1_RETURN(setup_request(check, object, TF_UTC));
}

uint32_t TimeTeardownReq(uint32_t check, void *object)
{
    RAS1_ENTRY();
    RAS1_RETURN(teardown_request(check, object, &RAS1__epb));
}

uint32_t TimeSetupSample(uint32_t check, void *object)
{
    RAS1_ENTRY();
    uint32_t st = framed(ST_FAIL, [&]() -> uint32_t {
        ParmList *list = GetParmList(check, object);
        TimeWork *w = list ? work_of(check, object) : nullptr;
        if (!list || !w)
            return list ? ST_FAIL : ST_STOP;
        bool local = w->flags & TF_LOCAL;
        const char *table = local ? "LOCALTIME" : "UTCTIME";
        w->flags &= (uint16_t)~TF_HANDED;
        w->handed = 0;
        const char *text = nullptr;
        w->requested = GetParmA(check, object, local ? "LCLROWS" : "UTCROWS", &text) == 0 && text ? atoi(text) : 1;
        if (!(w->flags & TF_OCCURRED) && GetParmA(check, object, "EVENT", &text) == 0 && text) {
            w->flags &= (uint16_t)~(TF_CAPTURED | TF_HANDED);
            size_t n = strlen(text);
            if (n <= 3 && (strncmp(text, "YES", n) == 0 || strncmp(text, "yes", n) == 0)) {
                w->flags |= TF_GIVEN | TF_YES;
            } else {
                w->flags |= TF_GIVEN | TF_INTERVAL;
                long seconds = atol(text);
                w->wait_ms = seconds <= 0 ? 0u : (uint32_t)std::min<long>(seconds, UINT32_MAX / 1000) * 1000u;
            }
        }
        w->seconds = now_seconds();
        if (!(w->flags & (TF_LOCAL | TF_UTC)))
            return ST_FAIL;
        breakdown(w, w->seconds, &w->captured);
        w->rowp = &w->row;
        w->flags |= TF_CAPTURED;
        uint32_t rc = 0;
        auto armed = [&](uint32_t set) -> uint32_t {
            if (set == 0 && !(w->flags & TF_OCCURRED)) {
                w->flags &= (uint16_t)~TF_CAPTURED;
                return ST_DEFER;
            }
            return set;
        };
        if (!(w->flags & (TF_OCCURRED | TF_PREDICATE)) && (w->flags & TF_GIVEN)) {
            if (w->flags & TF_YES) {
                int count = 0;
                if ((rc = walk_predicates(check, object, w, list, &count)))
                    return rc;
                if (!(w->flags & TF_PREDICATE)) {
                    RAS1_PRINTF(RAS1_STATE, "%s SYSTIME predicate for Event processing Not Found.\n", table);
                    return ST_OK;
                }
                if (count > 1) {
                    w->flags &= (uint16_t)~TF_PREDICATE;
                    RAS1_PRINTF(RAS1_STATE, "(%d) Predicates not supported for Event processing.\n", count);
                    return ST_OK;
                }
            } else {
                w->probe_id = check;
                w->probe_handle = object;
                w->token = list->handle_alias;
            }
            return armed(set_timer(w, &RAS1__epb));
        }
        if (w->flags & TF_OCCURRED) {
            if (w->seconds < w->target_seconds) {
                if (w->rearm < 3) {
                    ++w->rearm;
                    w->flags &= (uint16_t)~(TF_ARMED | TF_OCCURRED);
                    cancel_timer(w, false, &RAS1__epb);
                    return armed(set_timer(w, &RAS1__epb));
                }
                w->flags &= (uint16_t)~TF_PREDICATE;
                char target[32], now[32];
                ctime_text(w->target_seconds, target);
                ctime_text(w->seconds, now);
                jwytrerr(&RAS1__epb, __LINE__, "Event Timer errors target: %s actual: %s", target, now);
                return ST_FAIL;
            }
            w->rearm = 0;
        }
        return ST_OK;
    });
    RAS1_RETURN(st);
}

uint32_t TimeProcess(uint32_t check, void *object)
{
    RAS1_ENTRY();
    RAS1_RETURN(framed(ST_FAIL, [&]() -> uint32_t {
        ParmList *list = GetParmList(check, object);
        if (!list)
            return ST_STOP;
        TimeWork *w = work_of(check, object);
        if (!w)
            return ST_FAIL;
        if (list->previous_status == ST_END)
            w->handed = 0;
        if ((w->flags & TF_CAPTURED) && !(w->flags & TF_HANDED) && w->requested > w->handed) {
            ++w->handed;
            w->flags |= TF_HANDED;
            build_row(w);
            PRB1_row_t row{&w->row, (uint32_t)sizeof w->row};
            return PutParm(check, object, PRB1_JVAL, &row);
        }
        if ((w->flags & (TF_CAPTURED | TF_HANDED)) && w->requested > w->handed) {
            ++w->handed;
            PRB1_row_t row{&w->row, (uint32_t)sizeof w->row};
            return PutParm(check, object, PRB1_JVAL, &row);
        }
        w->handed = 0;
        if (w->flags & TF_PREDICATE)
            w->flags &= (uint16_t)~TF_OCCURRED;
        return ST_END;
    }));
}

} // namespace jmbprb
