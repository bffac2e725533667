// Access objects: the locator that pulls a table's rows from its probe, the
// probe emitter that hands a row's values to the table's columns, and the
// row emitter that hands a whole current row to the collector. The probe
// routines are found by name in the table's provider modules only.
#include "vst1.h"
#include "ras1.h"
#include <stdlib.h>
#include <string.h>

RAS1_UNIT("JMBSAC1", "1.1");

namespace vst1 {
namespace {

uint32_t destroy_access(uint32_t check, void *object)
{
    if (!JMB_HandleMatches(check, object))
        return STALE;
    auto *a = static_cast<Access *>(object);
    __atomic_store_n(&a->check, JMB_CHECK_DESTROYED, __ATOMIC_RELEASE);
    free(a);
    return 0;
}

uint32_t locator_exception(uint32_t check, void *object)
{
    if (!JMB_HandleMatches(check, object))
        return STALE;
    return static_cast<Access *>(object)->table->last_status;
}

// Allocates and lays out a probe-driven access object: the probe is
// looked up in the table's modules before anything is handed out.
uint32_t make(const char *eye, const char *probe, uint16_t probe_length, uint32_t table_check, Table *t,
              uint32_t handles, Access **out)
{
    *out = nullptr;
    if (!t || !JMB_HandleMatches(table_check, t))
        return STALE;
    char names[3][PRB1_NAME_SIZE] = {};
    uint32_t count = 3;
    if (uint32_t st = QueryDLLNames(table_check, t, names, &count))
        return st;
    PRB1_descriptor_t *d = nullptr;
    PRB1_statistics_t *stats = nullptr;
    uint32_t module = 0;
    if (uint32_t st = PRB1_GetFuncVector(names, count, probe, probe_length, &d, &stats, &module))
        return st;
    size_t size = sizeof(Access) + sizeof(JMB_Handle) * (handles ? handles - 1 : 0);
    auto *a = static_cast<Access *>(calloc(1, size));
    if (!a)
        return NO_STORAGE;
    memcpy(a->eye, eye, 4);
    a->iface = &a->header;
    a->header.descriptor = d;
    a->header.destroy = &a->destroy;
    a->destroy.destroy = destroy_access;
    a->context = &a->probe_context;
    a->table = t;
    a->probe_context.table = t;
    a->probe_context.stats = stats;
    size_t n = strnlen(probe, probe_length);
    memcpy(a->probe, probe, n < 8 ? n : 8);
    a->probe_context.probe_name = a->probe;
    a->counter = t->counter;
    PRB1_SetupServices(&a->header.services);
    *out = a;
    return 0;
}

void hand_out(Access *a, JMB_Handle *out)
{
    a->check = NextId();
    *out = JMB_Handle{JMB_CheckWord(a->check, 0), a};
}

// The row emitter's own descriptor: Process hands the current row on whole.
uint32_t emit_current_row(uint32_t check, void *object);
PRB1_descriptor_t row_emitter_descriptor = {21, 130, nullptr, nullptr, nullptr, nullptr, emit_current_row, nullptr,
                                            nullptr, nullptr, nullptr, nullptr, nullptr, {}};

uint32_t emit_current_row(uint32_t check, void *object)
{
    if (!JMB_HandleMatches(check, object))
        return STALE;
    RequestBlock *list = nullptr;
    if (uint32_t st = PRB1_GetParm(check, object, PRB1_PARMLIST, &list))
        return st;
    Table *t = static_cast<Access *>(object)->table;
    auto *c = static_cast<vrs1::Collector *>(t->collector.object);
    if (!c || !JMB_HandleMatches(t->collector.check, c))
        return STALE;
    return vrs1::EmitRecord(c->check, c, list->current.data, (int32_t)list->current.length);
}

} // namespace

uint32_t CreateLocator(const char *probe, uint16_t probe_length, uint32_t table_check, Table *t, JMB_Handle *out)
{
    RAS1_ENTRY();
    *out = JMB_Handle{0, nullptr};
    Access *a;
    if (uint32_t st = make("VSLO", probe, probe_length, table_check, t, 0, &a))
        RAS1_RETURN(st);
    a->destroy.exception = locator_exception;
    RAS1_PRINTF(RAS1_STATE, "Probe %s loaded at %p\n", a->probe, (void *)a->header.descriptor);
    RAS1_PRINTF(RAS1_STATE, "Statistics address = %p\n", (void *)a->probe_context.stats);
    hand_out(a, out);
    RAS1_RETURN(0u);
}

uint32_t CreateEmitter(const char *probe, uint16_t probe_length, const JMB_Handle *handles, uint32_t count,
                       uint32_t table_check, Table *t, JMB_Handle *out)
{
    *out = JMB_Handle{0, nullptr};
    Access *a;
    if (uint32_t st = make("VSEO", probe, probe_length, table_check, t, count, &a))
        return st;
    a->count = count;
    if (count)
        memcpy(a->handles, handles, sizeof(JMB_Handle) * count);
    a->probe_context.handles = a->handles;
    a->probe_context.count = count;
    hand_out(a, out);
    return 0;
}

uint32_t CreateRowEmitter(uint32_t table_check, Table *t, JMB_Handle *out)
{
    *out = JMB_Handle{0, nullptr};
    if (!t || !JMB_HandleMatches(table_check, t))
        return STALE;
    auto *a = static_cast<Access *>(calloc(1, sizeof(Access)));
    if (!a)
        return NO_STORAGE;
    memcpy(a->eye, "VSEO", 4);
    a->iface = &a->header;
    a->header.count = 2;
    a->header.version = 130;
    a->header.descriptor = &row_emitter_descriptor;
    a->header.destroy = &a->destroy;
    a->destroy.destroy = destroy_access;
    a->table = t;
    a->counter = t->counter;
    PRB1_SetupServices(&a->header.services);
    hand_out(a, out);
    return 0;
}

uint32_t DestroyLocator(uint32_t check, void *object) { return destroy_access(check, object); }
uint32_t DestroyEmitter(uint32_t check, void *object) { return destroy_access(check, object); }

uint32_t LocatorGetParm(uint32_t check, Access *locator, uint32_t code, void *out)
{
    if (!JMB_HandleMatches(check, locator))
        return STALE;
    if (code != PRB1_INDEXFILTER)
        return ABEND;
    Table *t = locator->table;
    return PRB1_GetIndex(t->own.check, t, out);
}

uint32_t DestroyAccess(const JMB_Handle &h)
{
    struct Head {
        char eye[4];
        uint16_t check, type;
        Interface *iface;
    };
    auto *head = static_cast<Head *>(h.object);
    if (!head || !JMB_HandleMatches(h.check, head))
        return STALE;
    if (!head->iface || !head->iface->destroy || !head->iface->destroy->destroy)
        return 0;
    return head->iface->destroy->destroy(h.check, head);
}

} // namespace vst1
