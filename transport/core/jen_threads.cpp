// Threads, mutexes and conditions as the transport library makes them (the
// CCI block of creation attributes, built once per process), and the
// service queues: named FIFO queues of requests served by worker threads
// that a queue starts on demand up to its limit and keeps for the life of
// the process. A handler may ask for its request to run again after N
// seconds; such requests wait in a list ordered by due time.
//
// Design notes
// - Conditions use CLOCK_MONOTONIC, so deadlines come from JEN0_Deadline and
//   delayed requests from JEN0_Now, never from the wall clock. Delayed
//   requests keep their order by due second, but each waits for its exact
//   due time: a request never runs before the delay its handler asked for.
// - Everything in a queue record is guarded by its mutex; handlers run
//   without it. The list of all queues is guarded by the CCI's lock.
// - Threads are never joined: every one is detached at creation and ends by
//   returning from its routine.
#include "jen0.h"
#include <errno.h>
#include <stdlib.h>
#include <string.h>

RAS1_UNIT("JEN1", "1.1");

namespace {

void cci_ctor(void *block)
{
    RAS1_ENTRY_NAMED("JEN0_CCIConstructor");
    JEN0_cci_t *cci = static_cast<JEN0_cci_t *>(block);
    BSS1_InitializeLock(&cci->lock);
    uint32_t kb = 128;
    if (const char *text = BSS1_GetEnv("JEN_THREADSTACKSIZE", nullptr)) {
        char *end = nullptr;
        unsigned long v = strtoul(text, &end, 10);
        if (end != text && *end == 0 && v > 128 && v < 0x100000)
            kb = (uint32_t)((v + 63) / 64 * 64);
    }
    cci->stack_kb = kb;
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    // Sanitizer builds need several times the stack of a plain build.
    kb *= 8;
#endif
    int rc;
    if ((rc = pthread_attr_init(&cci->thread)) != 0) {
        RAS1_PRINTF(RAS1_ERROR, "Unable to initialize thread attribute: %d\n", rc);
        return;
    }
    // A stack below the platform minimum is refused; the library's size
    // stays the requirement wherever the platform allows it.
    pthread_attr_setstacksize(&cci->thread, (size_t)kb * 1024);
    pthread_attr_setdetachstate(&cci->thread, PTHREAD_CREATE_DETACHED);
    if ((rc = pthread_mutexattr_init(&cci->mutex)) != 0) {
        RAS1_PRINTF(RAS1_ERROR, "Unable to initialize mutex attribute: %d\n", rc);
        return;
    }
    if ((rc = pthread_condattr_init(&cci->cond)) != 0 ||
        (rc = pthread_condattr_setclock(&cci->cond, CLOCK_MONOTONIC)) != 0) {
        RAS1_PRINTF(RAS1_ERROR, "Unable to initialize condition attribute: %d\n", rc);
        return;
    }
    cci->flags |= 1;
}

BSS1_procdesc_t cci_desc = {sizeof(JEN0_cci_t), cci_ctor, nullptr, 0, nullptr};

JEN0_cci_t *cci() { return static_cast<JEN0_cci_t *>(BSS1_RESOLVE_PROCESS(&cci_desc)); }

} // namespace

JVO_API void JEN0_LocateCCI(JEN0_cci_t **out) { *out = cci(); }

int JEN0_MutexInit(pthread_mutex_t *mutex)
{
    JEN0_cci_t *c = cci();
    int rc = pthread_mutex_init(mutex, (c->flags & 1) ? &c->mutex : nullptr);
    return rc == -1 ? errno : rc;
}

int JEN0_CondInit(pthread_cond_t *cond)
{
    JEN0_cci_t *c = cci();
    if (c->flags & 1)
        return pthread_cond_init(cond, &c->cond);
    // Without the CCI's attributes the condition must still run on the
    // monotonic clock that every deadline of the library uses.
    pthread_condattr_t attr;
    pthread_condattr_init(&attr);
    pthread_condattr_setclock(&attr, CLOCK_MONOTONIC);
    int rc = pthread_cond_init(cond, &attr);
    pthread_condattr_destroy(&attr);
    return rc;
}

int JEN0_StartThread(void *(*routine)(void *), void *arg)
{
    JEN0_cci_t *c = cci();
    pthread_t t;
    int rc = pthread_create(&t, (c->flags & 1) ? &c->thread : nullptr, routine, arg);
    if (rc == 0 && !(c->flags & 1))
        pthread_detach(t);
    return rc;
}

void JEN0_Deadline(struct timespec *ts, uint32_t seconds, uint32_t millis)
{
    clock_gettime(CLOCK_MONOTONIC, ts);
    ts->tv_sec += seconds + millis / 1000;
    ts->tv_nsec += (long)(millis % 1000) * 1000000L;
    if (ts->tv_nsec >= 1000000000L) {
        ts->tv_nsec -= 1000000000L;
        ++ts->tv_sec;
    }
}

uint64_t JEN0_Now(void)
{
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return (uint64_t)ts.tv_sec * 1000000000u + (uint64_t)ts.tv_nsec;
}

// --- service queues ----------------------------------------------------------------------

namespace {

constexpr size_t page = 4096;
constexpr uint64_t nano = 1000000000u;

// Queues an element (mutex held); true when an idle worker is to be
// signalled, which the caller may do after leaving the mutex.
bool enqueue_sqe(JEN0_sqa_t *q, JEN0_sqe_t *e);

void *service_thread(void *arg)
{
    JEN0_sqa_t *q = static_cast<JEN0_sqa_t *>(arg);
    JEN0_sqe_t *previous = nullptr;
    bool again = false;
    pthread_mutex_lock(&q->mutex);
    for (;;) {
        if (previous) {
            if (again) {
                // Behind every element due in the same second or earlier.
                JEN0_sqe_t **link = &q->delayed;
                while (*link && (*link)->due / nano <= previous->due / nano)
                    link = &(*link)->next;
                previous->next = *link;
                *link = previous;
            } else {
                previous->next = q->free;
                q->free = previous;
            }
            previous = nullptr;
            again = false;
        }
        JEN0_sqe_t *e = q->first;
        if (!e) {
            if (q->threads > q->limit) {
                --q->threads;
                break;
            }
            ++q->idle;
            if (q->delayed) {
                struct timespec ts = {(time_t)(q->delayed->due / nano), (long)(q->delayed->due % nano)};
                pthread_cond_timedwait(&q->cond, &q->mutex, &ts);
                uint64_t now = JEN0_Now();
                while (q->delayed && q->delayed->due <= now) {
                    JEN0_sqe_t *d = q->delayed;
                    q->delayed = d->next;
                    if (enqueue_sqe(q, d))
                        pthread_cond_signal(&q->cond);
                }
            } else {
                pthread_cond_wait(&q->cond, &q->mutex);
            }
            --q->idle;
            continue;
        }
        q->first = e->next;
        if (!q->first)
            q->last = nullptr;
        e->next = nullptr;
        --q->pending;
        pthread_mutex_unlock(&q->mutex);
        uint32_t n = q->handler(q->context, e->data);
        pthread_mutex_lock(&q->mutex);
        previous = e;
        if (n) {
            e->due = JEN0_Now() + (uint64_t)n * nano;
            again = true;
        }
    }
    pthread_mutex_unlock(&q->mutex);
    return nullptr;
}

bool enqueue_sqe(JEN0_sqa_t *q, JEN0_sqe_t *e)
{
    e->next = nullptr;
    if (q->last)
        q->last->next = e;
    else
        q->first = e;
    q->last = e;
    if (++q->pending > q->high_water)
        q->high_water = q->pending;
    if (q->pending <= q->idle)
        return true;
    if (q->threads < q->limit && JEN0_StartThread(service_thread, q) == 0)
        ++q->threads;
    return false;
}

} // namespace

JVO_API uint32_t JEN0_NewServiceQueue(JEN0_sqa_t **out, JEN0_service_t handler, void *context, uint32_t limit,
                                      const char *name, uint32_t size)
{
    RAS1_ENTRY();
    *out = nullptr;
    if (!name)
        name = "";
    size_t namelen = strlen(name);
    uint32_t element = JEN0_Round8(size) + (uint32_t)sizeof(JEN0_sqe_t);
    size_t record = (sizeof(JEN0_sqa_t) + 7) & ~(size_t)7;
    size_t bytes = (record + 2 * (size_t)element + namelen + 1 + page - 1) / page * page;
    uint8_t *mem = static_cast<uint8_t *>(aligned_alloc(page, bytes));
    if (!mem) {
        RAS1_PRINTF(RAS1_ERROR, "unable to allocate JEN0_sqa_t\n");
        RAS1_RETURN(JEN0_CODE(JEN1_STC_NOMEMORY));
    }
    memset(mem, 0, bytes);
    JEN0_sqa_t *q = reinterpret_cast<JEN0_sqa_t *>(mem);
    char *text = reinterpret_cast<char *>(mem + bytes - namelen - 1);
    memcpy(text, name, namelen + 1);
    q->data_size = size;
    q->element_size = element;
    q->name = text;
    q->cci = cci();
    q->context = context;
    q->handler = handler;
    q->limit = limit;
    int rc = JEN0_MutexInit(&q->mutex);
    if (rc) {
        RAS1_PRINTF(RAS1_ERROR, "Unable to initialize sqa mutex: %d\n", rc);
        free(mem);
        RAS1_RETURN(JEN0_CODE(JEN1_STC_MUTEXERROR));
    }
    if ((rc = JEN0_CondInit(&q->cond)) != 0) {
        RAS1_PRINTF(RAS1_ERROR, "Unable to initialize sqa condition variable: %d\n", rc);
        pthread_mutex_destroy(&q->mutex);
        free(mem);
        RAS1_RETURN(JEN0_CODE(JEN1_STC_CONDITIONERROR));
    }
    for (uint8_t *p = mem + record; p + element <= reinterpret_cast<uint8_t *>(text); p += element) {
        JEN0_sqe_t *e = reinterpret_cast<JEN0_sqe_t *>(p);
        e->next = q->free;
        q->free = e;
        ++q->elements;
    }
    {
        bss1::guard g(q->cci->lock);
        q->next = q->cci->queues;
        q->cci->queues = q;
    }
    *out = q;
    RAS1_RETURN(0u);
}

JVO_API uint32_t JEN0_ServiceRequest(JEN0_sqa_t *q, void *request)
{
    RAS1_ENTRY();
    pthread_mutex_lock(&q->mutex);
    JEN0_sqe_t *e = q->free;
    if (e) {
        q->free = e->next;
    } else {
        e = static_cast<JEN0_sqe_t *>(malloc(q->element_size));
        if (!e) {
            pthread_mutex_unlock(&q->mutex);
            RAS1_RETURN(JEN0_CODE(JEN1_STC_NOMEMORY));
        }
        ++q->elements;
    }
    if (q->data_size) {
        e->data = e + 1;
        memcpy(e->data, request, q->data_size);
    } else {
        e->data = request;
    }
    bool wake = enqueue_sqe(q, e);
    pthread_mutex_unlock(&q->mutex);
    // Signalled after the mutex is left, so that the worker does not wake
    // only to block on it again (the queue lives as long as the process).
    if (wake)
        pthread_cond_signal(&q->cond);
    RAS1_RETURN(0u);
}
