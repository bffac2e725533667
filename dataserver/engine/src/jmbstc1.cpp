// The table object: creation, the phase walk over the access-object list,
// the timed probe call with its statistics, table processing (the row loop
// that pulls rows from the first access object, passes them through the
// others and hands accepted rows to the collector), destruction, the probe
// module names block, and the probe services that reach the table's
// parameter list.
//
// Design notes:
// - Object ids come from the 16-bit counter of the anchor "PGCS", taken in
//   one atomic step so that plans built on several threads never share an id.
// - A raise inside a probe routine (a C++ exception, a PFM1 status) gives 64
//   for that call; a probe that faults ends the process with the crash report.
// - The table, its lists, its names and its probe request block are one
//   allocation, so a phase allocates nothing.
#include "vst1.h"
#include "anc1.h"
#include "bss1.h"
#include "jmbctx.h"
#include "ras1.h"
#include <algorithm>
#include <cxxabi.h>
#include <new>
#include <stdlib.h>
#include <string.h>

RAS1_UNIT("JMBSTC1", "1.1");

namespace vst1 {
namespace {

std::atomic<uint16_t> *id_counter()
{
    static std::atomic<uint16_t> *counter = [] {
        void *address = nullptr;
        uint32_t reason = 0;
        static char name[] = "PGCS";
        uint32_t st = ANC1_LocateCreateAnchor(ANC1_name_t{name, 4, 4}, sizeof(std::atomic<uint16_t>), &address, &reason);
        if ((st != 0 && st != 10) || !address) {
            static std::atomic<uint16_t> fallback{0};
            return &fallback;
        }
        return static_cast<std::atomic<uint16_t> *>(address);
    }();
    return counter;
}

// Every handle-reached engine object starts with these words.
struct Head {
    char eye[4];
    uint16_t check;
    uint16_t type;
    Interface *iface;
};

bool matches(uint32_t check, const void *object)
{
    return JMB_HandleMatches(check, object);
}

const char *kind_name(uint32_t kind)
{
    static const char *names[] = {"Unknown", "Select", "Insert", "Update", "Delete",
                                  "SelectDistinct", "Insert", "Update", "Delete"};
    return kind < 9 ? names[kind] : names[0];
}

// The probe module names block: default and alternate names, three test names.
struct NamesBlock {
    uint32_t main_count;
    char main[2][PRB1_NAME_SIZE];   // alternate first, then the default
    uint32_t test_count;
    char test[3][PRB1_NAME_SIZE];
};

bool setting(const char *name, char (&slot)[PRB1_NAME_SIZE])
{
    const char *v = BSS1_GetEnv(name, nullptr);
    if (!v || !*v || strlen(v) > PRB1_NAME_SIZE - 1)
        return false;
    memset(slot, 0, sizeof slot);
    memcpy(slot, v, strlen(v));
    return true;
}

Access *as_access(void *object)
{
    auto *h = static_cast<Head *>(object);
    if (!h || memcmp(h->eye, "VSTO", 4) == 0 || memcmp(h->eye, "VSFO", 4) == 0)
        return nullptr;
    return static_cast<Access *>(object);
}

Table *table_of(uint32_t check, void *object)
{
    if (!object || !matches(check, object))
        return nullptr;
    auto *h = static_cast<Head *>(object);
    if (memcmp(h->eye, "VSTO", 4) == 0)
        return static_cast<Table *>(object);
    if (memcmp(h->eye, "VSFO", 4) == 0)
        return nullptr;
    Access *a = static_cast<Access *>(object);
    return a->table;
}

// Before every call: the called object's private word and its column list.
void prepare(Table *t, void *object)
{
    Access *a = as_access(object);
    t->block.private_word = a ? a->private_word : 0;
    if (a && a->context && a->context->handles) {
        t->block.column_count = (uint32_t)a->context->count;
        t->block.columns = a->context->handles;
    } else {
        t->block.column_count = t->column_count;
        t->block.columns = t->columns;
    }
}

// Calls one phase routine of an access-object entry; a missing routine is done.
uint32_t call_phase(const JMB_Handle &h, uint32_t word)
{
    auto *head = static_cast<Head *>(h.object);
    if (!matches(h.check, head))
        return STALE;
    PRB1_descriptor_t *d = head->iface ? head->iface->descriptor : nullptr;
    if (!d)
        return 0;
    PRB1_routine_t r = (&d->SetupView)[word - PRB1_W_SETUPVIEW];
    if (!r)
        return 0;
    Access *a = as_access(head);
    int index = PRB1_StatIndex(word);
    if (a && a->context && a->context->stats && index >= 0)
        return CallFunction(h.check, a, r, &a->context->stats->record[index], &a->context->stats->lock);
    try {
        return r(h.check, head);
    } catch (const abi::__forced_unwind &) {
        throw;
    } catch (...) {
        return ABEND;
    }
}

uint32_t walk(uint32_t check, Table *t, uint32_t phase, uint32_t word, bool prepared)
{
    if (!matches(check, t))
        return STALE;
    t->phase = phase;
    uint32_t st = 0;
    for (uint32_t i = 0; i < t->access_count && st == 0; ++i) {
        const JMB_Handle &h = t->access[i];
        if (!h.object)
            continue;
        if (prepared)
            prepare(t, h.object);
        st = call_phase(h, word);
    }
    return st;
}

// --- the probe services -------------------------------------------------------------
uint32_t get_parm(uint32_t check, void *object, uint32_t code, void *value)
{
    Table *t = table_of(check, object);
    if (!t || !value)
        return t ? 1u : STALE;
    RequestBlock &b = t->block;
    switch (code) {
    case PRB1_JVAL: *static_cast<PRB1_row_t *>(value) = b.current; return 0;
    case PRB1_WORKA: *static_cast<void **>(value) = b.work_area; return 0;
    case PRB1_WORKG: *static_cast<void **>(value) = b.located; return 0;
    case PRB1_PARMD: *static_cast<const char **>(value) = t->fourth; return 0;
    case PRB1_INDEXFILTER: return PRB1_GetIndex(t->own.check, t, value);
    case PRB1_PARMLIST: *static_cast<RequestBlock **>(value) = &b; return 0;
    case PRB1_INDEXCOUNT: *static_cast<uint32_t *>(value) = b.or_count; return 0;
    // The key the request's predicates give, and the table's key columns,
    // from the table's index object.
    case PRB1_INDEXKEY:
        if (!t->index.object)
            return 63;
        return GetIndexKey(t->index.check, static_cast<Index *>(t->index.object), static_cast<IndexKey *>(value));
    case PRB1_KEYSPEC:
        if (!t->index.object)
            return 63;
        return GetIndexKeyColumns(t->index.check, static_cast<Index *>(t->index.object),
                                  static_cast<IndexColumns *>(value));
    case PRB1_COLCODEPAGE:
    case PRB1_CODEPAGE: *static_cast<uint32_t *>(value) = 0; return 0;
    default: return ABEND;
    }
}

uint32_t put_parm(uint32_t check, void *object, uint32_t code, const void *value)
{
    Table *t = table_of(check, object);
    if (!t)
        return STALE;
    RequestBlock &b = t->block;
    switch (code) {
    case PRB1_JVAL:
        b.current = value ? *static_cast<const PRB1_row_t *>(value) : PRB1_row_t{nullptr, 0};
        return 0;
    case PRB1_WORKA: b.work_area = const_cast<void *>(value); return 0;
    case PRB1_WORKG: b.located = const_cast<void *>(value); return 0;
    default: return ABEND;
    }
}

// The next index predicate of the table's index object (63: none left).
uint32_t get_index(uint32_t check, void *table, void *out)
{
    Table *t = table_of(check, table);
    if (!t)
        return STALE;
    if (!t->index.object)
        return 63;
    return GetFilter(t->index.check, static_cast<Index *>(t->index.object), static_cast<IndexFilterOut *>(out));
}

uint32_t asynch_parm(uint32_t check, void *table, void *out)
{
    Table *t = table_of(check, table);
    if (!t)
        return STALE;
    if (out)
        *static_cast<void **>(out) = nullptr;
    return 0;
}

uint32_t current_row(uint32_t check, void *object)
{
    Table *t = table_of(check, object);
    if (!t)
        return STALE;
    return t->block.current.data ? 0 : END_OF_DATA;
}

} // namespace

uint16_t NextId()
{
    for (;;) {
        uint16_t v = (uint16_t)(id_counter()->fetch_add(1, std::memory_order_relaxed) + 1);
        if (v != 0 && v != JMB_CHECK_DESTROYED)
            return v;
    }
}

Table *TableOf(uint32_t check, void *object) { return table_of(check, object); }

// --- start-up ------------------------------------------------------------------------
uint32_t VST1_Initialize()
{
    RAS1_ENTRY();
    auto *b = static_cast<NamesBlock *>(calloc(1, sizeof(NamesBlock)));
    if (!b)
        RAS1_RETURN(NAMES_BLOCK);
    static const char *tests[] = {"TESTPROBEDLL1", "TESTPROBEDLL2", "TESTPROBEDLL3"};
    for (int k = 0; k < 3; ++k)
        if (setting(tests[k], b->test[b->test_count])) {
            RAS1_PRINTF(RAS1_STATE, "Test Probe DLL Name #%d set to %s\n", k + 1, b->test[b->test_count]);
            b->test_count++;
        }
    if (setting("ALTPROBEDLL", b->main[b->main_count])) {
        RAS1_PRINTF(RAS1_STATE, "Alternate Probe DLL Name set to %s\n", b->main[b->main_count]);
        b->main_count++;
    }
    if (setting("DEFPROBEDLL", b->main[b->main_count]))
        RAS1_PRINTF(RAS1_STATE, "Default Probe DLL Name set to %s\n", b->main[b->main_count]);
    else
        strcpy(b->main[b->main_count], "JMBPRB");
    b->main_count++;
    if (_ctx1ab && *_ctx1ab)
        (*_ctx1ab)->probe_names = b;
    PRB1_SetService(PRB1_SVC_GETPARM, reinterpret_cast<uintptr_t>(&get_parm));
    PRB1_SetService(PRB1_SVC_PUTPARM, reinterpret_cast<uintptr_t>(&put_parm));
    PRB1_SetService(PRB1_SVC_GETINDEX, reinterpret_cast<uintptr_t>(&get_index));
    PRB1_SetService(PRB1_SVC_GETASYNCHPARM, reinterpret_cast<uintptr_t>(&asynch_parm));
    PRB1_SetService(PRB1_SVC_CURRENTROW, reinterpret_cast<uintptr_t>(&current_row));
    RAS1_RETURN(0u);
}

uint32_t VST1_Terminate()
{
    RAS1_ENTRY();
    if (_ctx1ab && *_ctx1ab && (*_ctx1ab)->probe_names) {
        free((*_ctx1ab)->probe_names);
        (*_ctx1ab)->probe_names = nullptr;
    }
    RAS1_RETURN(0u);
}

uint32_t ProbeModuleNames(char (*names)[PRB1_NAME_SIZE], uint32_t room, uint32_t *count)
{
    *count = 0;
    auto *b = (_ctx1ab && *_ctx1ab) ? static_cast<NamesBlock *>((*_ctx1ab)->probe_names) : nullptr;
    if (!b) {
        if (room) {
            memset(names[0], 0, PRB1_NAME_SIZE);
            strcpy(names[0], "JMBPRB");
            *count = 1;
        }
        return 0;
    }
    for (uint32_t k = 0; k < b->test_count && *count < room; ++k)
        memcpy(names[(*count)++], b->test[k], PRB1_NAME_SIZE);
    for (uint32_t k = 0; k < b->main_count && *count < room; ++k)
        memcpy(names[(*count)++], b->main[k], PRB1_NAME_SIZE);
    return 0;
}

// --- creation ------------------------------------------------------------------------
namespace {
// A table on its parent's access-object list (a join's sub-table): the
// parent's phases reach it like any access object. Its subview phases are
// left out: its own ProcessTable runs them around each of its subviews.
template <uint32_t (*F)(uint32_t, Table *)> uint32_t as_routine(uint32_t check, void *object)
{
    return F(check, static_cast<Table *>(object));
}
PRB1_descriptor_t table_descriptor = {PRB1_SLOT_COUNT, PRB1_INTERFACE_VERSION,
                                      as_routine<SetupView>, as_routine<SetupRequest>, as_routine<SetupSample>,
                                      nullptr, as_routine<ProcessTable>, nullptr, nullptr,
                                      as_routine<TeardownSample>, as_routine<TeardownRequest>,
                                      as_routine<TeardownView>, nullptr, {}};
DestroyBlock table_destroy = {{0, 0}, as_routine<DestroyTable>, nullptr, {0, 0}};
Interface table_interface = {4, PRB1_INTERFACE_VERSION, &table_descriptor, nullptr, &table_destroy, nullptr, 0};
} // namespace

uint32_t VST1_CreateTable(const JMB_Handle *collector, const JMB_Handle *view, const JMB_Handle *request,
                          const JMB_Handle *path, const JMB_Handle *index, const char *name, uint16_t name_length,
                          const char *second, uint16_t second_length, const char *table_path, uint16_t path_length,
                          const char *fourth, uint16_t fourth_length, const char (*providers)[PRB1_NAME_SIZE],
                          uint32_t provider_count, const JMB_Handle *columns, uint32_t column_count,
                          const JMB_Handle *values, uint32_t value_count, uint32_t kind, uint32_t last_table,
                          JMB_Handle *out)
{
    RAS1_ENTRY();
    *out = JMB_Handle{0, nullptr};
    int32_t or_count = 0;
    if (index && index->object)
        if (uint32_t st = GetFilterListCount(index->check, static_cast<Index *>(index->object), &or_count))
            RAS1_RETURN(st);
    size_t size = sizeof(Table) + sizeof(JMB_Handle) * (column_count + value_count) +
                  (size_t)PRB1_NAME_SIZE * provider_count + fourth_length + 1;
    auto *t = static_cast<Table *>(calloc(1, size));
    if (!t)
        RAS1_RETURN(NO_STORAGE);
    uint8_t *tail = reinterpret_cast<uint8_t *>(t + 1);
    t->columns = reinterpret_cast<JMB_Handle *>(tail);
    tail += sizeof(JMB_Handle) * column_count;
    t->values = reinterpret_cast<JMB_Handle *>(tail);
    tail += sizeof(JMB_Handle) * value_count;
    t->providers = reinterpret_cast<char(*)[PRB1_NAME_SIZE]>(tail);
    tail += (size_t)PRB1_NAME_SIZE * provider_count;
    t->fourth = reinterpret_cast<char *>(tail);

    if (table_path && path_length > 0) {
        if (path_length >= 5 && memcmp(table_path, "TORV.", 5) == 0) {
            table_path += 5;
            path_length -= 5;
        }
        memcpy(t->path, table_path, std::min<size_t>(path_length, sizeof t->path - 1));
    }
    if (fourth && fourth_length)
        memcpy(t->fourth, fourth, fourth_length);
    memcpy(t->eye, "VSTO", 4);
    t->iface = &table_interface;
    if (name)
        memcpy(t->name, name, std::min<size_t>(strnlen(name, name_length), 10));
    if (second)
        memcpy(t->second, second, std::min<size_t>(strnlen(second, second_length), 8));
    RequestBlock &b = t->block;
    for (auto &s : b.status)
        s = END_OF_DATA;
    b.previous_status = END_OF_DATA;
    b.join_name = t->join_name;
    b.table_path = t->path;
    for (auto &h : b.handles)
        h = &t->own;
    b.probe_words[0] = &t->probe_words[0];
    b.probe_words[1] = &t->probe_words[1];
    b.scratch[0] = t->scratch;
    b.scratch[1] = &t->scratch_word;
    b.access_kind = kind;
    b.or_count = (uint32_t)or_count;
    b.table_name = t->name;
    b.second_name = t->second;
    b.fourth_name = t->fourth;
    if (_ctx1ab && *_ctx1ab)
        b.server_level = (*_ctx1ab)->server_level;

    t->check = NextId();
    t->counter = reinterpret_cast<uint16_t *>(id_counter());
    t->self = t;
    t->kind = kind;
    if (last_table == 1)
        t->flags |= T_LASTTABLE;
    if (collector)
        t->collector = t->collector2 = *collector;
    if (view)
        t->view = *view;
    if (request)
        t->request = *request;
    if (path)
        t->path_handle = *path;
    if (index)
        t->index = *index;
    t->column_count = column_count;
    if (column_count)
        memcpy(t->columns, columns, sizeof(JMB_Handle) * column_count);
    t->value_count = value_count;
    if (value_count)
        memcpy(t->values, values, sizeof(JMB_Handle) * value_count);
    b.column_count = column_count;
    b.columns = t->columns;
    b.value_count = value_count;
    b.values = t->values;
    t->flags |= T_SCAN1 | T_SCAN2;
    for (uint32_t k = 0; k < provider_count; ++k)
        memcpy(t->providers[k], providers[k], strnlen(providers[k], PRB1_NAME_SIZE - 1));
    t->provider_count = provider_count;
    t->own = JMB_Handle{JMB_CheckWord(t->check, 0), t};
    PRB1_GetAsynchParm(t->own.check, t, &b.asynch);
    *out = t->own;
    RAS1_PRINTF(RAS1_STATE, "Table %s created: %s, %u columns\n", t->name, kind_name(kind), column_count);
    RAS1_RETURN(0u);
}

// --- phases -----------------------------------------------------------------------------
uint32_t SetupView(uint32_t check, Table *t) { return walk(check, t, 1, PRB1_W_SETUPVIEW, false); }
namespace {
// The collector as the target of a filter's search keys: each key record
// is a row of its own.
struct CollectorSink : VSF3_sink {
    vrs1::Collector *c;
    uint32_t last;
    CollectorSink(vrs1::Collector *collector, uint32_t last_table) : c(collector), last(last_table)
    {
        check = collector->check;
        emitRecord = [](VSF3_sink *s, const uint8_t *row, int32_t length) {
            auto *k = static_cast<CollectorSink *>(s);
            uint32_t st = vrs1::StartRow(k->c->check, k->c);
            if (!st && (st = vrs1::EmitRecord(k->c->check, k->c, row, length)))
                vrs1::AbandonRow(k->c->check, k->c);
            return st;
        };
        acceptRow = [](VSF3_sink *s, void *) {
            auto *k = static_cast<CollectorSink *>(s);
            return vrs1::AcceptRow(k->c->check, k->c, k->last);
        };
    }
};

// The default row: blanks, with numeric and byte-string fields zero and
// varying fields one blank long, laid out by the table's columns in the
// row area of the table's record length.
void default_row(Table *t)
{
    if (!t->row_area)
        t->row_area = static_cast<uint8_t *>(malloc(t->row_area_length));
    if (!t->row_area)
        throw std::bad_alloc();
    memset(t->row_area, ' ', t->row_area_length);
    t->flags |= T_DEFAULT_ROW;
    t->block.row_area = t->row_area;
    for (uint32_t k = 0; k < t->column_count; ++k) {
        auto *c = static_cast<vrs1::Column *>(t->columns[k].object);
        if (!c || !JMB_HandleMatches(t->columns[k].check, c))
            continue;
        uint32_t at = c->recordOffset, n = c->length;
        if (at >= t->row_area_length)
            continue;
        n = std::min<uint32_t>(n, t->row_area_length - at);
        uint8_t *field = t->row_area + at;
        switch (c->type & ~1) {
        case 448:
        case 1018: {
            uint16_t one = 1;
            if (n >= 2)
                memcpy(field, &one, 2);
            break;
        }
        case 2: case 4: case 6: case 384: case 388: case 392: case 480: case 484: case 496: case 500: case 1000:
        case 1004: case 1006: case 1008:
            memset(field, 0, n);
            break;
        default:
            break;
        }
    }
}
} // namespace

uint32_t SetupRequest(uint32_t check, Table *t)
{
    RAS1_ENTRY();
    uint32_t st = walk(check, t, 2, PRB1_W_SETUPREQUEST, true);
    if (st == 0 && t->row_area_length && !(t->flags & T_NO_DEFAULT_ROW)) {
        try {
            default_row(t);
        } catch (const std::bad_alloc &) {
            RAS1_PRINTF(RAS1_ERROR, "No storage for the default row of %s\n", t->name);
            st = ABEND;
        }
    }
    RAS1_RETURN(st);
}
uint32_t SetupSample(uint32_t check, Table *t)
{
    if (!matches(check, t))
        return STALE;
    // The filters refresh their parameter values and SEARCH marks first; a
    // value the filter refuses ends the sample rather than leaving the
    // previous sample's value in place.
    uint32_t st = 0;
    for (JMB_Handle h : {t->table_filter, t->filters[0]}) {
        auto *f = static_cast<Filter *>(h.object);
        if (f && JMB_HandleMatches(h.check, f) && memcmp(f->eye, "VSFO", 4) == 0)
            if (uint32_t fs = SetupFilter(h.check, f); fs && !st)
                st = fs;
    }
    if (!st)
        st = walk(check, t, 3, PRB1_W_SETUPSAMPLE, true);
    if (!st && !t->situation.object)
        st = CreatePendingSituation(t);
    // The situation decides whether this sample reports: 1013 (its
    // condition has not occurred yet) defers the sample, which the rule
    // tree resumes when it occurs.
    if (!st && t->situation.object) {
        if (const SituationVector *v = SituationOf(t)) {
            __atomic_or_fetch(&t->flags, T_EVENT, __ATOMIC_RELAXED);
            st = v->process(t->situation.check, t->situation.object);
            if (st == 1013)
                st = 78;
            __atomic_and_fetch(&t->flags, ~T_EVENT, __ATOMIC_RELAXED);
        }
    }
    return st;
}
uint32_t SetupSubView(uint32_t check, Table *t) { return walk(check, t, 4, PRB1_W_SETUPSUBVIEW, true); }
uint32_t TeardownSubView(uint32_t check, Table *t) { return walk(check, t, 6, PRB1_W_TEARDOWNSUBVIEW, true); }
uint32_t TeardownSample(uint32_t check, Table *t) { return walk(check, t, 7, PRB1_W_TEARDOWNSAMPLE, true); }
uint32_t TeardownRequest(uint32_t check, Table *t) { return walk(check, t, 8, PRB1_W_TEARDOWNREQUEST, true); }
uint32_t TeardownView(uint32_t check, Table *t) { return walk(check, t, 9, PRB1_W_TEARDOWNVIEW, true); }
uint32_t ProcessException(uint32_t check, Table *t) { return matches(check, t) ? 0 : STALE; }

void AddStatistics(PRB1_stat_record_t *r, const uint32_t start[2], const uint32_t end_in[2], uint32_t status)
{
    uint32_t end[2] = {end_in[0], end_in[1]};
    if (PRB1_StatusCountsAsFailure(status))
        r->failed++;
    if (end[1] < start[1]) {
        end[0] -= 1;
        end[1] += 1000000000u;
    }
    uint64_t ns = (uint64_t)r->nanoseconds + (end[1] - start[1]);
    r->seconds += (end[0] - start[0]) + (uint32_t)(ns / 1000000000u);
    r->nanoseconds = (uint32_t)(ns % 1000000000u);
    r->calls++;
}

uint32_t CallFunction(uint32_t check, Access *a, PRB1_routine_t routine, PRB1_stat_record_t *record,
                      BSS1_lock_t *lock)
{
    uint32_t start[2] = {0, 0}, end[2] = {0, 0};
    BSS1_GetTime(start);
    uint32_t st;
    try {
        st = routine(check, a);
    } catch (const abi::__forced_unwind &) {
        throw;
    } catch (...) {
        st = ABEND;
    }
    BSS1_GetTime(end);
    if (lock)
        BSS1_GetLock(lock);
    AddStatistics(record, start, end, st);
    if (lock)
        BSS1_ReleaseLock(lock);
    return st;
}

// --- processing --------------------------------------------------------------------------
namespace {
uint32_t call_process(Table *t, const JMB_Handle &h)
{
    prepare(t, h.object);
    return call_phase(h, PRB1_W_PROCESS);
}

uint32_t call_exception(const JMB_Handle &h)
{
    auto *head = static_cast<Head *>(h.object);
    PRB1_descriptor_t *d = head && head->iface ? head->iface->descriptor : nullptr;
    if (!d || !d->Exception)
        return UINT32_MAX;
    try {
        return d->Exception(h.check, head);
    } catch (const abi::__forced_unwind &) {
        throw;
    } catch (...) {
        return ABEND;
    }
}

// A subquery's table keeps its first row's value for the operand that asked
// for it; the value source's own status is not kept.
void keep_value(Table *t)
{
    const uint8_t *d = nullptr;
    uint32_t n = 0;
    int16_t type = 0;
    if (VMO1_Value(t->value_source, &d, &n, &type) || !d || n > UINT16_MAX)
        return;
    auto *copy = static_cast<uint8_t *>(realloc(t->value_copy, n ? n : 1));
    if (!copy)
        return;
    memcpy(copy, d, n);
    t->value_copy = copy;
    t->value_area = copy;
    t->value_length = (uint16_t)n;
}

bool is_eye(const JMB_Handle &h, const char *eye)
{
    return h.object && memcmp(static_cast<Head *>(h.object)->eye, eye, 4) == 0;
}
} // namespace

uint32_t ProcessTable(uint32_t check, Table *t)
{
    RAS1_ENTRY();
    if (!matches(check, t))
        RAS1_RETURN(STALE);
    auto *c = static_cast<vrs1::Collector *>(t->collector.object);
    if (!c || !JMB_HandleMatches(t->collector.check, c))
        RAS1_RETURN(STALE);
    bool root = (t->flags & T_ROOT) != 0;
    uint32_t last = (t->flags & T_LASTTABLE) ? 1 : 0;
    bool open = false;
    uint32_t st = 0, rows = 0, changes = 0;
    uint16_t depth = 0;
    for (Table *p = t->parent; p && depth < 64; p = p->parent)
        ++depth;
    const uint16_t entry_level = c->level;
    vrs1::Subview *const entry_carry = c->carry;
    try {
        t->flags |= T_SCAN1;
        t->block.status[0] = END_OF_DATA;
        t->block.previous_status = END_OF_DATA;
        memset(t->scratch, 0, sizeof t->scratch);
        t->scratch_word = 0;
        if (!root)
            c->flags |= 0x8000;
        else {
            memset(t->block.state2, 0, sizeof t->block.state2);
            t->flags |= T_SCAN2;
        }
        t->block.row_count = 0;
        bool done = false;
        while (!done) {
            if ((st = SetupSubView(check, t)))
                break;
            open = true;
            if ((st = vrs1::StartSubview(c->check, c)))
                break;
            // The subview level is the table's depth in its join; a table
            // that rows of later tables are produced inside carries its
            // values into them when its own row is accepted.
            c->level = depth;
            if (c->current) {   // none in block mode
                c->current->level = depth;
                c->current->carries = !last;
            }
            if (!last)
                c->carry = c->current;
            t->phase = 5;
            if (t->kind != K_INSERTVALUES && t->index.object)
                ResetFilterList(t->index.check, static_cast<Index *>(t->index.object));
            st = 0;
            for (;;) {
                if (st == AGAIN) {
                    st = 0;
                } else if (t->access_count == 0 || !t->access[0].object) {
                    st = MISSING_ENTRY;
                } else {
                    st = call_process(t, t->access[0]);
                    t->block.previous_status = st;
                    if (t->kind == K_INSERTVALUES) {
                        if (st == 0)
                            st = END_OF_DATA;
                    } else if (st == LIMIT) {
                        RAS1_PRINTF(RAS1_ERROR, "Probe returns RCLIMITEXCEEDED, req = %p\n", t->request.object);
                        c->flags |= 0x4000;
                        st = END_OF_DATA;
                    } else if (st != 0 && st != RECORD && st != END_OF_DATA) {
                        RAS1_PRINTF(RAS1_ERROR, "ProcessTable Locator status = %u\n", st);
                    }
                }
                if (st == 0) {
                    if (vrs1::StartRow(c->check, c)) {
                        st = STOPPED;
                    } else {
                        for (uint32_t i = 1; i < t->access_count && st == 0; ++i) {
                            const JMB_Handle &h = t->access[i];
                            if (!h.object) {
                                st = MISSING_ENTRY;
                                break;
                            }
                            st = call_process(t, h);
                            if (st == 0 && (is_eye(h, "VSDO") || is_eye(h, "VSUO")))
                                changes++;
                        }
                        if (st == 0 && rows == 0 && t->value_source)
                            keep_value(t);
                        if (st == 0) {
                            st = vrs1::AcceptRow(c->check, c, last);
                            if (st == 0) {
                                rows++;
                                t->block.row_count++;
                            }
                        } else if (st == DROP) {
                            vrs1::AbandonRow(c->check, c);
                            st = 0;
                        } else if (st == AGAIN) {
                            vrs1::AbandonRow(c->check, c);
                        } else {
                            t->last_status = st;
                            uint32_t x = call_exception(t->access[0]);
                            if (x != UINT32_MAX)
                                st = x;
                            vrs1::AbandonRow(c->check, c);
                            if (st == DROP)
                                st = 0;
                        }
                    }
                } else if (st == RECORD) {
                    if ((st = vrs1::StartRow(c->check, c)) == 0) {
                        st = vsl11cnr(t->access[0].check, t->access[0].object);
                        if (st == 0) {
                            for (uint32_t i = 1; i < t->access_count && st == 0; ++i)
                                if (is_eye(t->access[i], "VSFO"))
                                    st = call_process(t, t->access[i]);
                            if (st == 0) {
                                if (vrs1::AcceptRow(c->check, c, last) == 0) {
                                    rows++;
                                    t->block.row_count++;
                                    st = END_OF_DATA;
                                } else {
                                    st = 600;
                                }
                            } else {
                                vrs1::AbandonRow(c->check, c);
                                st = END_OF_DATA;
                            }
                        } else {
                            vrs1::AbandonRow(c->check, c);
                        }
                    }
                }
                // An index with a further OR list waiting: the scan starts again for it.
                if (st == END_OF_DATA && t->kind != K_INSERTVALUES && t->index.object &&
                    JMB_HandleMatches(t->index.check, t->index.object) &&
                    static_cast<Index *>(t->index.object)->logical) {
                    static_cast<Index *>(t->index.object)->logical = 0;
                    RAS1_PRINTF(RAS1_STATE, "Reset JVAL for 'Or' Index\n");
                    memset(t->block.state1, 0, sizeof t->block.state1);
                    memset(t->block.state2, 0, sizeof t->block.state2);
                    t->flags |= T_SCAN1 | T_SCAN2;
                    t->block.status[0] = t->block.status[3] = END_OF_DATA;
                    st = 0;
                }
                if (t->flags & T_CANCEL)
                    st = STOPPED;
                if (st != 0 && st != DROP && st != AGAIN)
                    break;
                if (st == DROP)
                    st = 0;
            }
            if (st == END_OF_DATA && t->table_filter.object) {
                // Search keys no row matched reach the collector as rows of their own.
                int32_t n = (int32_t)rows;
                CollectorSink sink(c, last);
                uint32_t es = EmitFilterSearch(t->table_filter.check, static_cast<Filter *>(t->table_filter.object),
                                               sink.check, &sink, nullptr, &n);
                if (es)
                    st = es;
                else
                    rows = (uint32_t)n;
            }
            if (st == END_OF_DATA) {
                t->block.row_count = rows;
                if (rows == 0) {
                    vrs1::AbandonSubview(c->check, c);
                    st = !root ? DROP : (t->kind == K_UPDATE || t->kind == K_DELETE) ? NOTHING_CHANGED : NO_ROWS;
                } else if (!root || (t->kind != K_UPDATE && t->kind != K_DELETE) || changes > 0) {
                    if (!root || t->kind == K_SELECT) {
                        vrs1::AcceptSubview(c->check, c);
                        st = 0;
                    } else {
                        vrs1::AbandonSubview(c->check, c);
                        st = NO_ROWS;
                    }
                } else {
                    vrs1::AbandonSubview(c->check, c);
                    st = NOTHING_CHANGED;
                }
                done = true;
            } else if (st == END_SUBVIEW) {
                TeardownSubView(check, t);
                open = false;
                vrs1::AbandonSubview(c->check, c);
                st = 0;
            } else if (st == MISSING_ENTRY) {
                vrs1::AbandonSubview(c->check, c);
                st = DROP;
                done = true;
            } else {
                vrs1::AbandonSubview(c->check, c);
                done = true;
            }
        }
        RAS1_PRINTF(RAS1_STATE, "Table Status = %u, Rowcount = %u, TableName = %s, Query Type = %.16s%s%s TablePath = %s\n",
                    st, t->block.row_count, t->name, kind_name(t->kind), (t->options & 0x80) ? ", NLS" : "", ",",
                    t->path);
        open = false;
        uint32_t td = TeardownSubView(check, t);
        if (st == 0 && td)
            st = td;
        if (st == STOPPED) {
            if (t->block.stop_status) {
                if (root)
                    st = t->block.stop_status;
                else if (t->parent)
                    t->parent->block.stop_status = t->block.stop_status;
            } else if (root && (t->kind == K_UPDATE || t->kind == K_DELETE) && changes == 0) {
                st = NOTHING_CHANGED;
            }
        }
    } catch (const abi::__forced_unwind &) {
        throw;
    } catch (...) {
        if (open)
            TeardownSubView(check, t);
        st = ABEND;
    }
    c->level = entry_level;
    c->carry = entry_carry;
    RAS1_RETURN(st);
}

uint32_t DestroyTable(uint32_t check, Table *t)
{
    RAS1_ENTRY();
    if (!matches(check, t))
        RAS1_RETURN(STALE);
    ForgetPendingSituation(t);
    if (const SituationVector *v = SituationOf(t))
        v->destroy(t->situation.check, t->situation.object);
    t->situation = JMB_Handle{};
    if (t->index.object)
        DestroyIndex(t->index.check, static_cast<Index *>(t->index.object));
    uint32_t st = 0;
    for (uint32_t i = 0; i < t->access_count && st == 0; ++i)
        if (t->access[i].object)
            st = DestroyAccess(t->access[i]);
    // The HAVING and shared filters a plan handed over.
    for (JMB_Handle &h : t->filters)
        if (h.object && JMB_HandleMatches(h.check, h.object))
            DestroyFilter(h.check, h.object);
    uint32_t released = 0;
    if (t->request_locale && NLS2_ReleaseLocale(t->request_locale) != 0) {
        RAS1_PRINTF(RAS1_ERROR, "NLS1 Release UTF8 locale error %d. CodePage %d LanguageId 0x%.08X For %s status %d\n",
                    64, 1208, t->request_language, t->name, 64);
        released = ABEND;
    }
    if (!st)
        st = released;
    if (t->value_source)
        FreeTree(NewNode(0, nullptr, nullptr, t->value_source, nullptr));
    free(t->value_copy);
    free(t->row_area);
    if ((t->flags & T_OWNS_COLLECTOR) && t->collector.object) {
        auto *c = static_cast<vrs1::Collector *>(t->collector.object);
        if (JMB_HandleMatches(t->collector.check, c))
            vrs1::DestroyCollector(c->check, c);
    }
    __atomic_store_n(&t->check, JMB_CHECK_DESTROYED, __ATOMIC_RELEASE);
    free(t->access);
    free(t);
    RAS1_RETURN(st);
}

} // namespace vst1
