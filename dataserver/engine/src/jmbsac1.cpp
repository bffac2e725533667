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

namespace {
void keep_dataset(Access *a, const char *dataset, uint16_t length)
{
    size_t n = dataset ? strnlen(dataset, length) : 0;
    if (n >= 5 && memcmp(dataset, "VSAM.", 5) == 0) {
        dataset += 5;
        n -= 5;
    }
    memcpy(a->dataset, dataset, n < 17 ? n : 17);
}

uint32_t destroy_linker(uint32_t check, void *object)
{
    if (!JMB_HandleMatches(check, object))
        return STALE;
    free(static_cast<Access *>(object)->key);
    return destroy_access(check, object);
}

struct LinkerMethods {
    uintptr_t count, version;
    uint32_t (*get_subtable)(uint32_t, void *, JMB_Handle **);
};
const LinkerMethods linker_methods = {1, 130, VSK1_GetSubtable};
PRB1_descriptor_t join_descriptor = {23, 130, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                                     nullptr, nullptr, nullptr, nullptr, nullptr, {}};
} // namespace

uint32_t CreateInserter(uint32_t table_check, Table *t, const char *probe, uint16_t probe_length, const char *dataset,
                        uint16_t dataset_length, uint32_t column_count, uint32_t value_count, JMB_Handle *out)
{
    *out = JMB_Handle{0, nullptr};
    if (column_count != value_count)
        return ABEND;
    Access *a;
    if (uint32_t st = make("VSAO", probe, probe_length, table_check, t, 0, &a))
        return st;
    keep_dataset(a, dataset, dataset_length);
    hand_out(a, out);
    return 0;
}

uint32_t CreateDeleter(uint32_t table_check, Table *t, const char *probe, uint16_t probe_length, const char *dataset,
                       uint16_t dataset_length, JMB_Handle *out)
{
    *out = JMB_Handle{0, nullptr};
    Access *a;
    if (uint32_t st = make("VSDO", probe, probe_length, table_check, t, 0, &a))
        return st;
    keep_dataset(a, dataset, dataset_length);
    hand_out(a, out);
    return 0;
}

uint32_t CreateUpdater(uint32_t table_check, Table *t, const char *probe, uint16_t probe_length, JMB_Handle *out)
{
    *out = JMB_Handle{0, nullptr};
    Access *a;
    if (uint32_t st = make("VSUO", probe, probe_length, table_check, t, 0, &a))
        return st;
    hand_out(a, out);
    return 0;
}

uint32_t CreateLinker(const void *key, uint16_t key_length, uint32_t word_a, uint32_t word_b, const char *probe,
                      uint16_t probe_length, const JMB_Handle *subtables, uint32_t count, uint32_t table_check,
                      Table *t, JMB_Handle *out)
{
    *out = JMB_Handle{0, nullptr};
    Access *a;
    if (uint32_t st = make("VSKO", probe, probe_length, table_check, t, count, &a))
        return st;
    a->key = static_cast<uint8_t *>(calloc(1, (size_t)key_length + 1));
    if (!a->key) {
        free(a);
        return NO_STORAGE;
    }
    if (key_length)
        memcpy(a->key, key, key_length);
    a->key_length = key_length;
    a->words[0] = word_a;
    a->words[1] = word_b;
    a->count = count;
    if (count)
        memcpy(a->handles, subtables, sizeof(JMB_Handle) * count);
    a->back = &a->count;
    a->header.methods = const_cast<LinkerMethods *>(&linker_methods);
    a->destroy.destroy = destroy_linker;
    hand_out(a, out);
    a->probe_context.own = *out;
    return 0;
}

uint32_t VSK1_GetSubtable(uint32_t check, void *linker, JMB_Handle **out)
{
    if (!JMB_HandleMatches(check, linker))
        return STALE;
    auto *a = static_cast<Access *>(linker);
    if (!a->count)
        return END_OF_DATA;
    *out = &a->handles[a->cursor];
    if (++a->cursor >= a->count)
        a->cursor = 0;
    return 0;
}

uint32_t CreateJoin(const uint32_t words[4], const JMB_Handle *subtable, uint32_t table_check, Table *t,
                    JMB_Handle *out)
{
    *out = JMB_Handle{0, nullptr};
    if (!t || !JMB_HandleMatches(table_check, t))
        return STALE;
    auto *a = static_cast<Access *>(calloc(1, sizeof(Access)));
    if (!a)
        return NO_STORAGE;
    memcpy(a->eye, "VSJO", 4);
    a->iface = &a->header;
    a->header.count = 4;
    a->header.version = 130;
    a->header.descriptor = &join_descriptor;
    a->header.destroy = &a->destroy;
    a->destroy.destroy = destroy_access;
    a->back = a;
    a->table = t;
    a->counter = t->counter;
    if (words)
        memcpy(a->words, words, sizeof a->words);
    if (subtable)
        a->handles[0] = *subtable;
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
