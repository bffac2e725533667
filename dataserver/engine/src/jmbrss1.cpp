// The rowset service VRS1: control blocks of its five classes, buffer
// headers that own the rows of a sample (buffers of row data and vector
// tables of row vectors), collectors, columns, rows and subviews, the
// emission of values and whole records, and the encoders of the VRS11
// rowset buffer.
//
// Design notes:
// - A row vector holds one native address per row-vector column (column n
//   at position n - 1): a value in a buffer, the null marker (a dedicated
//   sentinel cell, never storage) or 0 when nothing was emitted.
// - Row mode: values are appended to the current buffer; a variable-length
//   value is a 32-bit length word followed by its data. Block mode: whole
//   rows are appended, fixed records or offset-table rows.
// - A collector's working header is changed only by the thread that drives
//   its sample; the header's locks guard its lists while they are freed.
#include "vrs1.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <new>

#include "prb1.h"
#include "ras1.h"

RAS1_UNIT("jmbrss1", "1.1");

namespace vrs1 {

const uint8_t null_cell[4] = {0xFB, 0xFB, 0xFB, 0xFB};

namespace {

struct Global {
    GMM1_handle_t areas[CLASSES];
    GMM1_handle_t samples;         // heap of the collectors' sample stores
    uint64_t totalBytes;
    uint32_t inUse[CLASSES];
    uint16_t counter;
};
Global *global = nullptr;
std::mutex global_lock;

const char *const eyes[CLASSES] = {"RSCR", "RSDS", "RSBH", "RSCM", "RSSV"};
const char *const areaNames[CLASSES] = {"VRSCOLL", "VRSDIST", "VRSBUFH", "VRSCOLM", "VRSSUBV"};
const size_t sizes[CLASSES] = {sizeof(Collector), sizeof(Distributor), sizeof(Header), sizeof(Column), sizeof(Subview)};

RAS1_epb_t epb = {&RAS1__unit, "VRS1", 4, __LINE__, &RAS1__unit_sync, RAS1_PUBLIC, 0, 0};

template <class T> inline bool valid(uint32_t check, const T *o)
{
    return o && (check & 0xFFFF) == o->check;
}

// Where the header's producer stands, for rows and subviews to go back to.
void save(const Header *h, Subview::Save &s)
{
    s = {h->rowCount, h->tableRows, h->freeBytes, h->buffer, h->write, h->table, h->slot};
}
void restore(Header *h, const Subview::Save &s)
{
    h->rowCount = s.rowCount;
    h->tableRows = s.tableRows;
    h->freeBytes = s.freeBytes;
    h->buffer = s.buffer;
    h->write = s.write;
    h->table = s.table;
    h->slot = s.slot;
}

// Room for `needed` bytes at the write position.
uint32_t room(Header *h, int32_t needed)
{
    if (h->buffer && h->freeBytes >= needed)
        return 0;
    uint32_t st = CreateBuffer(h, needed);
    if (st)
        RAS1_Printf(&epb, __LINE__, "Could not obtain %s storage", "buffer");
    return st;
}

bool block_mode(const Collector *c) { return c->working && (c->working->scope & 0x20); }

} // namespace

// --- storage --------------------------------------------------------------------------

namespace {
// The value services as the probe services vector calls them.
uint32_t svc_column_info(uint32_t id, void *column, void **info)
{
    return ProduceColumnInfo(id, static_cast<Column *>(column), info);
}
uint32_t svc_value(uint32_t id, void *column, void **data, uint32_t *length)
{
    return ProduceValue(id, static_cast<Column *>(column), const_cast<const void **>(data), length);
}
uint32_t svc_emit(uint32_t id, void *column, const void *data, int32_t length)
{
    return EmitData(id, static_cast<Column *>(column), data, length);
}
uint32_t svc_null(uint32_t id, void *column) { return EmitEmpty(id, static_cast<Column *>(column)); }
uint32_t svc_row(uint32_t id, void *collector, const void *row, const JMB_Handle *columns, uint32_t count)
{
    return EmitRow(id, static_cast<Collector *>(collector), row, columns, count);
}
void install(bool on)
{
    PRB1_SetService(PRB1_SVC_PRODUCECOLUMNINFO, on ? (uintptr_t)&svc_column_info : 0);
    PRB1_SetService(PRB1_SVC_PRODUCEVALUE, on ? (uintptr_t)&svc_value : 0);
    PRB1_SetService(PRB1_SVC_EMITVALUE, on ? (uintptr_t)&svc_emit : 0);
    PRB1_SetService(PRB1_SVC_EMITNULL, on ? (uintptr_t)&svc_null : 0);
    PRB1_SetService(PRB1_SVC_EMITROW, on ? (uintptr_t)&svc_row : 0);
}
} // namespace

uint32_t Initialize()
{
    std::lock_guard<std::mutex> guard(global_lock);
    if (global)
        return ABEND;
    GMM1_handle_t storage{};
    uint32_t reason = 0;
    if (GMM1_GetStorageHandle(&storage, &reason))
        return ABEND;
    auto *g = static_cast<Global *>(calloc(1, sizeof(Global)));
    if (!g) {
        RAS1_Printf(&epb, __LINE__, "Create %s area failed", "VRSGLBL");
        return ABEND;
    }
    // Control blocks come from fixed-cell areas, one per class.
    for (int k = 0; k < CLASSES; ++k) {
        if (RAS1_Classes(&epb) & RAS1_STATE)
            RAS1_Printf(&epb, __LINE__, "JMBRSINI %s storage size = %d", areaNames[k], (int)sizes[k]);
        if (GMM1_CreateArea(storage, areaNames[k], 0, 0, (uint32_t)sizes[k], &g->areas[k])) {
            RAS1_Printf(&epb, __LINE__, "Create %s area failed", areaNames[k]);
            for (int j = 0; j < k; ++j)
                GMM1_DestroySpace(g->areas[j]);
            free(g);
            return ABEND;
        }
    }
    if (GMM1_CreateHeap(storage, "VRSSAMP", 0, 65536, &g->samples)) {
        RAS1_Printf(&epb, __LINE__, "Create %s area failed", "VRSSAMP");
        for (int j = 0; j < CLASSES; ++j)
            GMM1_DestroySpace(g->areas[j]);
        free(g);
        return ABEND;
    }
    global = g;
    install(true);
    return 0;
}

uint32_t Terminate()
{
    std::lock_guard<std::mutex> guard(global_lock);
    if (!global)
        return ABEND;
    install(false);
    for (int k = 0; k < CLASSES; ++k)
        DiagnoseGMM(global->areas[k], eyes[k]);
    for (int k = 0; k < CLASSES; ++k)
        if (GMM1_DestroySpace(global->areas[k]))
            return ABEND;
    GMM1_DestroySpace(global->samples);
    free(global);
    global = nullptr;
    return 0;
}

uint32_t DiagnoseGMM(GMM1_handle_t area, const char *name)
{
    uint32_t allocated = 0, largest = 0, freeBytes = 0;
    GMM1_QueryAllocated(area, &allocated);
    GMM1_QueryLargest(area, &largest);
    GMM1_QueryFree(area, &freeBytes);
    if (RAS1_Classes(&epb) & (RAS1_STATE | RAS1_DETAIL | RAS1_METRICS)) {
        RAS1_Printf(&epb, __LINE__, "Allocated bytes in %s storage space = %d", name, (int)allocated);
        RAS1_Printf(&epb, __LINE__, "Largest    chunk in %s storage space = %d", name, (int)largest);
        RAS1_Printf(&epb, __LINE__, "Free       bytes in %s storage space = %d", name, (int)freeBytes);
    }
    return 0;
}

uint32_t InUse(int classCode)
{
    return global && classCode >= 0 && classCode < CLASSES ? __atomic_load_n(&global->inUse[classCode], __ATOMIC_RELAXED) : 0;
}

void *BuildControlBlock(int classCode)
{
    if (!global)
        return nullptr;
    if (classCode < 0 || classCode >= CLASSES) {
        RAS1_Printf(&epb, __LINE__, "Invalid storage class code");
        return nullptr;
    }
    __atomic_add_fetch(&global->inUse[classCode], 1, __ATOMIC_RELAXED);
    void *cell = nullptr;
    if (uint32_t st = GMM1_AllocateStorage(global->areas[classCode], (uint32_t)sizes[classCode], &cell)) {
        RAS1_Printf(&epb, __LINE__, "Could not allocate storage for %s control block, status code = %d", eyes[classCode],
                    (int)st);
        DiagnoseGMM(global->areas[classCode], eyes[classCode]);
        return nullptr;
    }
    auto *b = static_cast<uint8_t *>(cell);
    memset(b, 0, sizes[classCode]);
    memcpy(b, eyes[classCode], 4);
    uint16_t check = __atomic_add_fetch(&global->counter, (uint16_t)1, __ATOMIC_RELAXED);
    memcpy(b + 4, &check, 2);
    __atomic_add_fetch(&global->totalBytes, sizes[classCode], __ATOMIC_RELAXED);
    return b;
}

uint32_t FreeControlBlock(int classCode, void *block)
{
    if (!block) {
        RAS1_Printf(&epb, __LINE__, "Invalid storage pointer");
        return 0;
    }
    if (!global)
        return ABEND;
    if (classCode < 0 || classCode >= CLASSES) {
        RAS1_Printf(&epb, __LINE__, "Invalid storage class code");
        return ABEND;
    }
    __atomic_sub_fetch(&global->inUse[classCode], 1, __ATOMIC_RELAXED);
    uint16_t dead = 0xFFFF;
    memcpy(static_cast<uint8_t *>(block) + 4, &dead, 2);
    if (uint32_t st = GMM1_FreeStorage(global->areas[classCode], block)) {
        RAS1_Printf(&epb, __LINE__, "Free control block failed with status code = %d", (int)st);
        return ABEND;
    }
    return 0;
}

uint32_t CreateBufferHeader(Header **out, const Header *templ)
{
    *out = nullptr;
    auto *h = static_cast<Header *>(BuildControlBlock(HEADER));
    if (!h) {
        RAS1_Printf(&epb, __LINE__, "Could not obtain storage for %s", "buffer header");
        return NO_STORAGE;
    }
    if (templ) {
        memcpy(static_cast<void *>(h), templ, sizeof(Header));
    } else {
        h->kind = 1;
        h->rowsPerTable = 50;
        h->firstRows = h->lastRows = NO_LIMIT;
    }
    // A copy never shares buffers, vector tables or columns with its template.
    h->buffers = nullptr;
    h->tables = nullptr;
    h->lastBuffer = nullptr;
    h->lastTable = nullptr;
    h->columns = h->variables = h->filters = nullptr;
    h->sorts = nullptr;
    h->accumulator = nullptr;
    h->buffer = nullptr;
    h->table = nullptr;
    h->slot = nullptr;
    h->write = nullptr;
    h->rowTable = nullptr;
    h->tableLock = new (std::nothrow) std::mutex;
    h->bufferLock = new (std::nothrow) std::mutex;
    if (!h->tableLock || !h->bufferLock) {
        delete h->tableLock;
        delete h->bufferLock;
        FreeControlBlock(HEADER, h);
        return NO_STORAGE;
    }
    *out = h;
    return 0;
}

uint32_t CreateBuffer(Header *h, int32_t needed)
{
    int32_t size = needed > MIN_BUFFER ? needed : MIN_BUFFER;
    if (!global)
        return ABEND;
    // The documented head is 16 bytes; ours holds two native links, so the
    // data part keeps the documented room: size - 19 free bytes at least.
    auto *b = static_cast<Buffer *>(calloc(1, sizeof(Buffer) + (size_t)size));
    if (!b) {
        RAS1_Printf(&epb, __LINE__, "Could not obtain storage for buffer");
        return NO_STORAGE;
    }
    b->size = size;
    b->prev = h->lastBuffer;
    if (h->lastBuffer)
        h->lastBuffer->next = b;
    else
        h->buffers = b;
    h->lastBuffer = b;
    h->buffer = b;
    h->write = b->data();
    h->freeBytes = size - 19;
    h->bufferCount++;
    return 0;
}

uint32_t FreeBuffer(Header *h, Buffer *b)
{
    if (!b)
        return NO_BUFFER;
    if (h->kind == 1) {
        h->buffer = b->prev;
        if (!b->prev) {
            h->write = nullptr;
            h->freeBytes = 0;
        }
    }
    if (b->prev)
        b->prev->next = nullptr;
    else
        h->buffers = nullptr;
    h->lastBuffer = b->prev;
    while (b) {
        if (!global)
            return ABEND;
        Buffer *next = b->next;
        free(b);
        h->bufferCount--;
        b = next;
    }
    return 0;
}

VectorTable *CreateVectorTable(Header *h)
{
    if (!global)
        return nullptr;
    size_t length = sizeof(VectorTable) + (size_t)h->vectorColumns * sizeof(void *) * (h->rowsPerTable + 1u);
    auto *t = static_cast<VectorTable *>(calloc(1, length));
    if (!t) {
        RAS1_Printf(&epb, __LINE__, "Could not obtain storage for %s", "vector table");
        return nullptr;
    }
    t->length = (uint32_t)length;
    t->capacity = h->rowsPerTable;
    t->one = 1;
    t->prev = h->lastTable;
    if (h->lastTable)
        h->lastTable->next = t;
    else
        h->tables = t;
    h->lastTable = t;
    h->table = t;
    h->slot = t->rows();
    h->tableRows = 1;
    h->tableCount++;
    return t;
}

uint32_t FreeVectorTable(Header *h, VectorTable *t)
{
    if (!t)
        return 0;
    if (!global)
        return ABEND;
    if (t->next)
        if (uint32_t st = FreeVectorTable(h, t->next)) {
            RAS1_Printf(&epb, __LINE__, "Free vector table failed with status code = %d", (int)st);
            return st;
        }
    if (t->prev)
        t->prev->next = nullptr;
    else
        h->tables = nullptr;
    h->lastTable = t->prev;
    if (h->kind == 1)
        h->table = t->prev;
    free(t);
    h->tableCount--;
    return 0;
}

uint32_t FreeBufferHeader(Header *h)
{
    if (!h)
        return 0;
    for (Column *c = h->columns; c;) {
        Column *next = c->nextOutput;
        if (!(c->flags & F_FILTER))
            FreeColumn(h, c);
        c = next;
    }
    for (Column *c = h->filters; c;) {
        Column *next = c->nextFilter;
        FreeColumn(h, c);
        c = next;
    }
    h->columns = h->filters = h->variables = nullptr;
    {
        std::lock_guard<std::mutex> g(*h->bufferLock);
        if (h->buffers)
            FreeBuffer(h, h->buffers);
    }
    {
        std::lock_guard<std::mutex> g(*h->tableLock);
        if (h->tables)
            FreeVectorTable(h, h->tables);
    }
    free(h->rowTable);
    free(h->accumulator);
    delete h->tableLock;
    delete h->bufferLock;
    FreeControlBlock(HEADER, h);
    return 0;
}

uint32_t CreateSampleStore(Collector *c)
{
    if (!global)
        return ABEND;
    if (c->sampleStore.object)
        GMM1_DestroySpace(c->sampleStore);
    c->sampleStore = GMM1_handle_t{};
    return GMM1_CreateOwner(global->samples, "SAMPSTOR", 0, &c->sampleStore) ? ABEND : 0;
}

void DestroySampleStore(Collector *c)
{
    if (c->sampleStore.object && GMM1_DestroySpace(c->sampleStore))
        RAS1_Printf(&epb, __LINE__, "Could not destroy sample store, status = %d", (int)ABEND);
    c->sampleStore = GMM1_handle_t{};
}

// --- collectors ------------------------------------------------------------------------

uint32_t CreateCollector(uint32_t, void *, Collector **out, uint32_t mode)
{
    *out = nullptr;
    auto *c = static_cast<Collector *>(BuildControlBlock(COLLECTOR));
    if (!c) {
        RAS1_Printf(&epb, __LINE__, "Could not obtain storage for %s", "collector object");
        return NO_STORAGE;
    }
    c->mode = mode;
    if (uint32_t st = CreateBufferHeader(&c->working, nullptr)) {
        RAS1_Printf(&epb, __LINE__, "Create %s failed with status code = %d", "buffer header", (int)st);
        FreeControlBlock(COLLECTOR, c);
        return st;
    }
    c->working->collector = c;
    c->working->mode = mode;
    *out = c;
    return 0;
}

uint32_t DestroyCollector(uint32_t check, Collector *c)
{
    if (!valid(check, c))
        return STALE;
    while (c->current) {
        Subview *s = c->current;
        c->current = s->below;
        FreeControlBlock(SUBVIEW, s);
    }
    for (Header *s = c->samples; s;) {
        Header *next = s->next;
        FreeBufferHeader(s);
        s = next;
    }
    uint32_t st = FreeBufferHeader(c->working);
    DestroySampleStore(c);
    FreeControlBlock(COLLECTOR, c);
    return st;
}

uint32_t ConfigureScope(uint32_t check, Collector *c, int32_t firstRows, int32_t lastRows, uint8_t distinct,
                        uint8_t reject, uint8_t grouping, uint8_t block, uint16_t recordLength)
{
    if (!valid(check, c))
        return STALE;
    Header *h = c->working;
    h->distinct = distinct;
    h->reject = reject;
    if (firstRows)
        h->firstRows = firstRows;
    if (lastRows)
        h->lastRows = lastRows;
    if (grouping == 1)
        h->scope |= 0x8;
    else if (grouping == 2)
        h->scope |= 0x8 | 0x10;
    if (block) {
        h->scope |= 0x20;
        if (block == 2)
            h->scope |= 0x40;
    }
    h->recordLength = recordLength;
    return 0;
}

// --- columns -----------------------------------------------------------------------------

uint32_t CreateColumn(uint32_t check, Collector *c, const char *name, uint16_t nameLength, const void *catParm,
                      uint16_t catLength, const void *virtParm, uint16_t virtLength, const void *appParm,
                      uint16_t appLength, int16_t type, uint16_t length, uint16_t recordOffset, uint16_t catWord1,
                      uint16_t catWord2, uint16_t sequence, uint32_t attributes, uint16_t function, Column **out)
{
    if (!global)
        return 0;
    if (!valid(check, c))
        return STALE;
    *out = nullptr;
    Header *h = c->working;
    auto *col = static_cast<Column *>(BuildControlBlock(COLUMN));
    if (!col) {
        RAS1_Printf(&epb, __LINE__, "Could not obtain storage for %s", "column object");
        return NO_STORAGE;
    }
    col->collector = c;
    if ((attributes & A_FILTER) && c->mode == 1)
        attributes |= A_OUTPUT;
    if (attributes & A_COUNTED) {
        c->countedColumns++;
        col->flags |= F_COUNTED;
    }
    auto fail = [&](uint32_t st) {
        free(col->catParm);
        free(col->virtParm);
        free(col->appParm);
        free(col->accumulator);
        FreeControlBlock(COLUMN, col);
        return st;
    };
    // Everything that can fail comes before the column joins any list, so
    // a failure leaves the header as it was.
    if (!(attributes & (A_OUTPUT | A_HIDDEN | A_FILTER))) {
        RAS1_Printf(&epb, __LINE__, "Create column with invalid column attribute");
        return fail(BAD_ATTRIBUTE);
    }
    Column **at = nullptr;
    if (attributes & A_OUTPUT) {
        at = &h->columns;
        while (*at && ((*at)->flags & F_OUTPUT) && (*at)->number < sequence)
            at = &(*at)->nextOutput;
        if (*at && ((*at)->flags & F_OUTPUT) && (*at)->number == sequence) {
            RAS1_Printf(&epb, __LINE__, "Create column with duplicate output sequence");
            return fail(DUPLICATE_SEQUENCE);
        }
    }
    auto copy = [](const void *src, uint16_t n, uint8_t **dst) {
        if (!src || !n)
            return true;
        *dst = static_cast<uint8_t *>(malloc(n));
        if (!*dst)
            return false;
        memcpy(*dst, src, n);
        return true;
    };
    if (!copy(catParm, catLength, &col->catParm) || !copy(virtParm, virtLength, &col->virtParm) ||
        !copy(appParm, appLength, &col->appParm)) {
        RAS1_Printf(&epb, __LINE__, "Could not obtain storage for %s", "parm");
        return fail(NO_STORAGE);
    }
    col->catLength = col->catParm ? catLength : 0;
    col->virtLength = col->virtParm ? virtLength : 0;
    col->appLength = col->appParm ? appLength : 0;
    if (function && function != FN_MIN && function != FN_MAX) {
        col->accumulator = static_cast<uint8_t *>(malloc(std::max<uint16_t>(length, 4)));
        if (!col->accumulator) {
            RAS1_Printf(&epb, __LINE__, "Could not obtain storage for %s", "accumulator data");
            return fail(NO_STORAGE);
        }
        memset(col->accumulator, ' ', std::max<uint16_t>(length, 4));
    }
    // Joined: the kind by precedence.
    if (attributes & A_OUTPUT) {
        col->flags |= F_OUTPUT;
        col->nextOutput = *at;
        *at = col;
        h->outputCount++;
        h->vectorColumns++;
        h->vectorSize = (uint16_t)(h->vectorSize + sizeof(void *));
        col->kind = K_OUTPUT;
        if (attributes & A_FILTER) {
            col->flags |= F_FILTER;
            col->kind = K_OUTPUT_FILTER;
        }
        if (function)
            h->scope |= 0x8;
    } else if (attributes & A_HIDDEN) {
        col->flags |= F_HIDDEN;
        col->kind = K_HIDDEN;
        sequence = 32767;
        Column **tail = &h->columns;
        while (*tail)
            tail = &(*tail)->nextOutput;
        *tail = col;
        h->vectorSize = (uint16_t)(h->vectorSize + sizeof(void *));
        h->hiddenCount++;
        h->vectorColumns++;
    } else {
        col->flags |= F_FILTER;
        col->kind = K_FILTER;
        if (c->mode != 3)
            sequence = 32767;
        if (attributes & A_MARKED)
            col->flags |= F_MARKED;
    }
    if (attributes & A_FILTER) {
        Column **tail = &h->filters;
        while (*tail)
            tail = &(*tail)->nextFilter;
        *tail = col;
        h->filterCount++;
    }
    size_t n = std::min<size_t>(nameLength, 32);
    if (name)
        memcpy(col->name, name, n);
    if (function) {
        if (function == FN_MIN)
            col->flags |= F_MIN;
        else if (function == FN_MAX)
            col->flags |= F_MAX;
        h->scope |= 0x1;
        if (function == FN_COUNT || function == FN_SUM || function == FN_AVG) {
            col->comparison = (attributes & A_UNSIGNED) ? 2 : 1;
            type = 496;
            length = 4;
            if (attributes & A_MARKED)
                col->flags |= F_MARKED | (function == FN_COUNT ? F_COUNT : function == FN_SUM ? F_SUM : F_AVG);
        }
    }
    col->function = function;
    col->number = sequence;
    switch (type) {
    case 1022: type = 452; col->flags |= F_NLS; break;
    case 1023: type = 453; col->flags |= F_NLS; break;
    case 1018: type = 448; col->flags |= F_NLS; break;
    case 1019: type = 449; col->flags |= F_NLS; break;
    default: break;
    }
    if (attributes & A_UNSIGNED)
        col->flags |= F_UNSIGNED;
    col->type = type;
    col->recordOffset = recordOffset;
    col->length = length;
    col->catWord1 = catWord1;
    col->catWord2 = catWord2;
    col->attributes = attributes;
    if (type == 448 || type == 449) {
        col->flags |= F_VARIABLE;
        h->variable = 1;
        if (col->kind == K_OUTPUT || col->kind == K_OUTPUT_FILTER) {
            Column **tail = &h->variables;
            while (*tail)
                tail = &(*tail)->nextVariable;
            *tail = col;
        }
    } else if (col->kind == K_OUTPUT || col->kind == K_OUTPUT_FILTER) {
        h->fixedLength = (uint16_t)(h->fixedLength + length);
        h->streamRowSize = (uint16_t)(h->streamRowSize + 4 + length);
        h->streamRowSize2 = (uint16_t)(h->streamRowSize2 + 5 + length);
    }
    *out = col;
    return 0;
}

uint32_t EndColumnBuild(uint32_t check, Collector *c)
{
    if (!c) {
        RAS1_Printf(&epb, __LINE__, "Invalid collector handle");
        return ABEND;
    }
    if (!valid(check, c))
        return STALE;
    uint32_t st = 0;
    for (Column *col = c->working->columns; col; col = col->nextOutput) {
        if (c->mode == 3 && col->kind != K_FILTER) {
            // Definition-only: the numbers are the view's slots already,
            // in no particular order.
            c->highest = std::max<uint16_t>(c->highest, (uint16_t)col->number);
        } else if (col->kind == K_OUTPUT || col->kind == K_OUTPUT_FILTER) {
            c->highest = col->number;
        } else if (col->kind == K_HIDDEN) {
            col->number = ++c->highest;
        } else if (col->kind != K_FILTER) {
            RAS1_Printf(&epb, __LINE__, "Invalid column attribute");
            st = ABEND;
        }
    }
    // A definition-only collector's column numbers name the slots of the
    // view's rows it reorders; the groups it emits itself need a slot for
    // each of those numbers.
    Header *h = c->working;
    if (c->mode == 3 && h->vectorColumns < c->highest) {
        h->vectorColumns = c->highest;
        h->vectorSize = (uint16_t)(c->highest * sizeof(void *));
    }
    return st;
}

uint32_t FreeColumn(Header *, Column *col)
{
    if (!col)
        return 0;
    free(col->allocated);
    free(col->catParm);
    free(col->virtParm);
    free(col->appParm);
    free(col->accumulator);
    return FreeControlBlock(COLUMN, col);
}

// --- rows and subviews ------------------------------------------------------------------------

uint32_t StartSubview(uint32_t check, Collector *c)
{
    if (!valid(check, c))
        return STALE;
    if (block_mode(c))
        return 0;
    auto *s = static_cast<Subview *>(BuildControlBlock(SUBVIEW));
    if (!s) {
        RAS1_Printf(&epb, __LINE__, "Start subview ABEND with status code = %d", (int)NO_STORAGE);
        return NO_STORAGE;
    }
    Header *h = c->working;
    if (!h->table && !CreateVectorTable(h)) {
        FreeControlBlock(SUBVIEW, s);
        return NO_STORAGE;
    }
    s->state = 1;
    save(h, s->sub);
    s->below = c->current;
    c->current = s;
    c->level++;
    return 0;
}

static void pop_subview(Collector *c)
{
    Subview *s = c->current;
    c->current = s->below;
    c->level--;
    FreeControlBlock(SUBVIEW, s);
}

uint32_t AcceptSubview(uint32_t check, Collector *c)
{
    if (!valid(check, c))
        return STALE;
    if (block_mode(c) || !c->current)
        return 0;
    pop_subview(c);
    return 0;
}

uint32_t AbandonSubview(uint32_t check, Collector *c)
{
    if (!valid(check, c))
        return STALE;
    if (block_mode(c) || !c->current)
        return 0;
    Header *h = c->working;
    restore(h, c->current->sub);
    if (h->table && h->table->next)
        FreeVectorTable(h, h->table->next);
    if (h->table) {
        // The kept rows stay; the rows after them are cleared for reuse.
        const uint8_t **end = h->table->rows() + (size_t)(h->table->capacity + 1) * h->vectorColumns;
        std::fill(h->slot, end, nullptr);
    }
    pop_subview(c);
    return 0;
}

uint32_t StartRow(uint32_t check, Collector *c)
{
    if (!valid(check, c))
        return STALE;
    if (block_mode(c))
        return 0;
    Subview *s = c->current;
    if (!s)
        return ABEND;
    switch (s->state) {
    case 2:
        RAS1_Printf(&epb, __LINE__, "Row has already been started");
        return ROW_STARTED;
    case 1: case 3: case 4:
        s->state = 2;
        save(c->working, s->row);
        std::fill(c->working->slot, c->working->slot + c->working->vectorColumns, nullptr);
        return 0;
    default:
        RAS1_Printf(&epb, __LINE__, "Invalid row status");
        return ABEND;
    }
}

static uint32_t row_state_error(uint32_t state)
{
    if (state == 4) {
        RAS1_Printf(&epb, __LINE__, "Row has already been abandoned");
        return ROW_ABANDONED;
    }
    if (state == 3) {
        RAS1_Printf(&epb, __LINE__, "Row has already been accepted");
        return ROW_ACCEPTED;
    }
    RAS1_Printf(&epb, __LINE__, "Unknown subview row status");
    return ABEND;
}

uint32_t AbandonRow(uint32_t check, Collector *c)
{
    if (!valid(check, c))
        return STALE;
    if (block_mode(c))
        return 0;
    Subview *s = c->current;
    if (!s || s->state != 2)
        return row_state_error(s ? s->state : 0);
    s->state = 4;
    restore(c->working, s->row);
    std::fill(c->working->slot, c->working->slot + c->working->vectorColumns, nullptr);
    return 0;
}

uint32_t AcceptRow(uint32_t check, Collector *c, uint32_t count)
{
    if (!valid(check, c))
        return STALE;
    Header *h = c->working;
    if (block_mode(c)) {
        h->rowCount++;
        return 0;
    }
    Subview *s = c->current;
    if (!s || s->state != 2)
        return row_state_error(s ? s->state : 0);
    if (h->reject && !h->distinct) {
        if (count == 1)
            h->filteredCount++;
        s->state = 2;
        AbandonRow(check, c);
        s->state = 3;
        return 0;
    }
    s->state = 3;
    s->accepted++;
    if ((c->flags & 0x8000) && (s->carries || c->carry == s)) {
        // Carry mode: the values of this table's row fill the gaps of the
        // rows of deeper tables produced inside it (each table of a chain
        // of joins carries its own columns when its row is accepted), and
        // filled slots become the carried values.
        for (VectorTable *t = s->row.table; t; t = t->next) {
            const uint8_t **begin = t == s->row.table ? s->row.slot : t->rows();
            const uint8_t **end = t == h->table ? h->slot + h->vectorColumns
                                                : t->rows() + (size_t)t->capacity * h->vectorColumns;
            for (const uint8_t **row = begin; row < end; row += h->vectorColumns)
                for (Column *col = h->columns; col; col = col->nextOutput) {
                    if ((s->carries ? col->level != s->level : col->level == 1) || col->number == 0 ||
                        col->number > h->vectorColumns)
                        continue;
                    const uint8_t *&slot = row[col->number - 1];
                    if (!slot)
                        slot = col->value;
                    else
                        col->value = slot;
                }
            if (t == h->table)
                break;
        }
    }
    if (count == 1) {
        h->rowCount++;
        h->tableRows++;
        if (h->tableRows > h->rowsPerTable) {
            if (!CreateVectorTable(h)) {
                RAS1_Printf(&epb, __LINE__, "Accept Row ABEND with status code = %d", (int)ABEND);
                return ABEND;
            }
        } else {
            h->slot += h->vectorColumns;
        }
    }
    return 0;
}

// --- values ---------------------------------------------------------------------------------------

uint32_t EmitData(uint32_t check, Column *col, const void *data, int32_t length)
{
    if (!valid(check, col))
        return STALE;
    Collector *c = col->collector;
    Header *h = c->working;
    bool variable = (col->flags & F_VARIABLE) != 0;
    int32_t largest = variable ? col->length - 2 : col->length;
    if (variable && (length < 0 || length > 4000 || length > largest)) {
        RAS1_Printf(&epb, __LINE__, "Invalid Emit Variable Data length %d for column %.32s data/total %d/%d", length,
                    col->name, largest, col->length);
        return BAD_LENGTH;
    }
    if (length < 0)
        return BAD_LENGTH;
    bool translate = (col->flags & F_NLS) && col->context && (col->context->flags & 0x10000);
    if (col->kind == K_FILTER) {
        uint8_t *area = col->inline_;
        int32_t need = length;
        if (translate)
            need = variable ? std::min(largest, length * std::max(1, col->context->ratio)) : length;
        if (need > 10) {
            if (col->capacity < need || !col->allocated) {
                free(col->allocated);
                col->allocated = static_cast<uint8_t *>(malloc((size_t)need));
                col->capacity = col->allocated ? (uint16_t)need : 0;
                if (!col->allocated) {
                    RAS1_Printf(&epb, __LINE__, "Could not obtain %s storage", "filter");
                    return NO_STORAGE;
                }
            }
            area = col->allocated;
        }
        int32_t out = length;
        if (translate) {
            int32_t st = 0, consumed = 0;
            out = NLS2_TranslateString(NLS2_CP_UTF8, reinterpret_cast<char *>(area), need, col->context->codepage,
                                       static_cast<const char *>(data), length, &consumed, variable ? 0 : 0x300, &st);
            if (st == NLS2_ST_BUFFER)
                return TRUNCATED;
            if (st || out < 0)
                return NLS_ERROR;
        } else {
            memcpy(area, data, (size_t)length);
        }
        col->value = area;
        col->valueLength = (uint16_t)out;
        return 0;
    }
    Subview *s = c->current;
    if (!s || s->state != 2)
        return 0;                      // no row started: nothing is stored
    int32_t target = translate && variable ? std::min(largest, length * std::max(1, col->context->ratio)) : length;
    bool counted = col->function == FN_COUNT || col->function == FN_SUM || col->function == FN_AVG;
    int32_t stored = counted ? 4 : target;
    if (uint32_t st = room(h, stored + (variable ? 4 : 0)))
        return st;
    uint8_t *at = h->write;
    uint8_t *value = variable ? at + 4 : at;
    int32_t out = length;
    if (translate) {
        int32_t st = 0, consumed = 0;
        out = NLS2_TranslateString(NLS2_CP_UTF8, reinterpret_cast<char *>(value), target, col->context->codepage,
                                   static_cast<const char *>(data), length, &consumed, variable ? 0 : 0x300, &st);
        if (st == NLS2_ST_BUFFER) {
            RAS1_Printf(&epb, __LINE__,
                        "NLS column %.32s/%d/%d Translate data truncation. codepage %d->%d at in=%d/%d out=%d/%d status %d",
                        col->name, col->length, col->type, col->context->codepage, 1208, consumed, length, out, target,
                        (int)TRUNCATED);
            return TRUNCATED;          // not committed: the write position stays
        }
        if (st || out < 0) {
            RAS1_Printf(&epb, __LINE__, "NLS1 Translate String error %d %d column %.32s status %d", out, st, col->name,
                        (int)NLS_ERROR);
            return NLS_ERROR;
        }
    } else if (counted) {
        int32_t v = 0;
        const uint8_t *d = static_cast<const uint8_t *>(data);
        bool u = (col->attributes & A_UNSIGNED) != 0;
        if (length == 1) v = u ? (int32_t)d[0] : (int32_t)(int8_t)d[0];
        else if (length == 2) { int16_t x; memcpy(&x, d, 2); v = u ? (int32_t)(uint16_t)x : (int32_t)x; }
        else memcpy(&v, d, (size_t)std::min(length, 4));
        memcpy(value, &v, 4);
        out = 4;
    } else {
        memcpy(value, data, (size_t)length);
    }
    if (variable) {
        int32_t word = out;
        memcpy(at, &word, 4);
    }
    const uint8_t **slot = s->row.slot + (col->number - 1);
    *slot = at;
    col->lastSlot = slot;
    col->level = c->level;
    // The row's slot may be reused by rows of joined tables started inside
    // this one: the value is also kept for them and for the filters.
    col->value = at;
    int32_t used = out + (variable ? 4 : 0);
    h->write += used;
    h->freeBytes -= used;
    return 0;
}

uint32_t EmitEmpty(uint32_t check, Column *col)
{
    if (!valid(check, col))
        return STALE;
    if (col->kind == K_FILTER) {
        free(col->allocated);
        col->allocated = nullptr;
        col->capacity = 0;
        col->value = null_value();
        col->valueLength = 0;
        return 0;
    }
    Subview *s = col->collector->current;
    if (s && s->state == 2) {
        const uint8_t **slot = s->row.slot + (col->number - 1);
        *slot = null_value();
        col->lastSlot = slot;
        col->level = col->collector->level;
        col->value = null_value();
    }
    return 0;
}

uint32_t EmitRecord(uint32_t check, Collector *c, const void *recordIn, int32_t length)
{
    if (!valid(check, c))
        return STALE;
    Header *h = c->working;
    const uint8_t *record = static_cast<const uint8_t *>(recordIn);
    if (h->variable && !(h->scope & 0x40)) {
        // Offset-table rows. Nothing is read beyond the record given, and a
        // variable value never exceeds its column length less 2.
        int32_t n = (int32_t)h->outputCount;
        int32_t rowLength = 2 * (n + 1);
        for (Column *col = h->columns; col && (col->flags & F_OUTPUT); col = col->nextOutput) {
            if (col->flags & F_VARIABLE) {
                if (col->recordOffset + 2 > length || col->length < 2)
                    return TOO_LONG;
                uint16_t l;
                memcpy(&l, record + col->recordOffset, 2);
                l = (uint16_t)std::min<int32_t>({l, 4000, col->length - 2});
                if (col->recordOffset + 2 + l > length)
                    return TOO_LONG;
                rowLength += 2 + l;
            } else {
                if (col->recordOffset + col->length > length)
                    return TOO_LONG;
                rowLength += col->length;
            }
        }
        if (uint32_t st = room(h, rowLength))
            return st;
        uint8_t *row = h->write;
        int32_t off = 2 * (n + 1);
        for (Column *col = h->columns; col && (col->flags & F_OUTPUT); col = col->nextOutput) {
            uint16_t entry = (uint16_t)off;
            memcpy(row + 2 * (col->number - 1), &entry, 2);
            if (col->flags & F_VARIABLE) {
                uint16_t l;
                memcpy(&l, record + col->recordOffset, 2);
                l = (uint16_t)std::min<int32_t>({l, 4000, col->length - 2});
                memcpy(row + off, &l, 2);
                memcpy(row + off + 2, record + col->recordOffset + 2, l);
                off += 2 + l;
            } else {
                memcpy(row + off, record + col->recordOffset, col->length);
                off += col->length;
            }
        }
        uint16_t total = (uint16_t)rowLength;
        memcpy(row + 2 * n, &total, 2);
        h->write += rowLength;
        h->freeBytes -= rowLength;
        h->buffer->dataLength += (uint32_t)rowLength;
        h->buffer->rows++;
        return 0;
    }
    if (length > h->recordLength)
        return TOO_LONG;
    if (uint32_t st = room(h, h->recordLength))
        return st;
    memcpy(h->write, record, (size_t)length);
    h->write += h->recordLength;
    h->freeBytes -= h->recordLength;
    h->buffer->dataLength += h->recordLength;
    h->buffer->rows++;
    return 0;
}

uint32_t EmitAge(uint32_t check, Column *col, uint64_t age)
{
    if (!valid(check, col))
        return STALE;
    if (col->collector->sampleTime < age)
        col->collector->sampleTime = age;
    return 0;
}

uint32_t GetSampleStorage(uint32_t check, Collector *c, uint32_t size, void **out)
{
    if (!valid(check, c))
        return STALE;
    *out = nullptr;
    if (!c->sampleStore.object || GMM1_AllocateStorage(c->sampleStore, size, out)) {
        RAS1_Printf(&epb, __LINE__, "Could not obtain sample storage");
        return NO_STORAGE;
    }
    return 0;
}

uint32_t GetRowsetParm(uint32_t check, Collector *c, uint32_t code, const void **out)
{
    if (!valid(check, c))
        return STALE;
    if (code == 13) {
        *out = &c->sampleTime;
        return 0;
    }
    RAS1_Printf(&epb, __LINE__, "Invalid rowset parm type");
    return 64;
}

uint32_t EmitRow(uint32_t check, Collector *c, const void *data, const JMB_Handle *columns, uint32_t count)
{
    if (!valid(check, c))
        return STALE;
    for (uint32_t k = 0; k < count; ++k) {
        const void *parm = nullptr;
        auto *col = static_cast<Column *>(columns[k].object);
        if (!col || !JMB_HandleMatches(columns[k].check, col))
            return STALE;
        if (uint32_t st = GetColumnParm(columns[k].check, col, 6, &parm))
            return st;
        if (!parm || col->catLength < 6)
            return BAD_LENGTH;
        const uint8_t *p = static_cast<const uint8_t *>(parm);
        uint16_t total, valueLength;
        memcpy(&total, p, 2);
        memcpy(&valueLength, p + 4, 2);
        if (total > col->catLength)
            return BAD_LENGTH;
        // Each location entry names an address to follow and an offset
        // to add, starting from the address of the data argument itself.
        const uint8_t *at = reinterpret_cast<const uint8_t *>(&data);
        for (int e = 0; e < (total - 6) / 8; ++e) {
            int32_t offset;
            memcpy(&offset, p + 6 + 8 * e + 4, 4);
            const uint8_t *stored;
            memcpy(&stored, at, sizeof stored);
            at = stored + offset;
        }
        if (uint32_t st = PRB1_EmitValue(columns[k].check, col, at, valueLength))
            return st;
    }
    return 0;
}

uint32_t ProduceValue(uint32_t check, Column *col, const void **data, uint32_t *length)
{
    if (!valid(check, col))
        return STALE;
    if (col->kind == K_FILTER) {
        *length = col->valueLength;
        *data = col->value;
        if (col->value == null_value())
            *length = 0;
    } else {
        const uint8_t *v = col->lastSlot ? *col->lastSlot : nullptr;
        // In a join the slot may have been taken by a row of a joined table
        // started inside this column's row: its value is the kept one.
        if (!v && (col->collector->flags & 0x8000) && col->level < col->collector->level)
            v = col->value;
        if (!v) {
            *data = nullptr;
            *length = 0;
        } else if (v == null_value()) {
            *data = v;
            *length = 0;
        } else if (col->flags & F_VARIABLE) {
            int32_t l;
            memcpy(&l, v, 4);
            *data = v + 4;
            *length = (uint32_t)l;
        } else {
            *data = v;
            *length = col->length;
        }
    }
    if (!*data)
        RAS1_Printf(&epb, __LINE__, "Column %.32s produce a NULL data pointer", col->name);
    return 0;
}

uint32_t ProduceColumnInfo(uint32_t check, Column *col, void **info)
{
    if (!valid(check, col))
        return STALE;
    *info = &col->number;
    return 0;
}

uint32_t GetColumnParm(uint32_t check, Column *col, uint32_t code, const void **out)
{
    if (!valid(check, col))
        return STALE;
    if (code == 6) {
        *out = col->catParm;
        return 0;
    }
    if (code == 7) {
        *out = col->name;
        return 0;
    }
    RAS1_Printf(&epb, __LINE__, "Invalid dictionary parm type");
    return 64;
}

// --- the VRS11 rowset buffer -------------------------------------------------------------------------

uint32_t EncodeRowStream(Header *h, uint32_t first, uint8_t *area, uint32_t capacity, uint32_t *rows, uint32_t *written)
{
    *rows = 0;
    *written = 0;
    if (capacity < 4)
        return 515;
    uint32_t pos = 4, index = 0, count = 0;
    bool full = false;
    for (VectorTable *t = h->tables; t && !full; t = t->next) {
        for (uint32_t r = 0; r < t->capacity && index < h->rowCount && !full; ++r, ++index) {
            if (index < first)
                continue;
            const uint8_t **vec = t->rows() + (size_t)r * h->vectorColumns;
            // Sized first: a row is written whole or not at all.
            uint32_t need = 0;
            for (Column *c = h->columns; c && (c->flags & F_OUTPUT); c = c->nextOutput) {
                const uint8_t *v = vec[c->number - 1];
                int32_t l = 0;
                if (v && v != null_value()) {
                    if (c->flags & F_VARIABLE) memcpy(&l, v, 4);
                    else l = c->length;
                }
                need += 4 + (uint32_t)l;
            }
            if (pos + need > capacity) {
                full = true;
                break;
            }
            for (Column *c = h->columns; c && (c->flags & F_OUTPUT); c = c->nextOutput) {
                const uint8_t *v = vec[c->number - 1];
                int32_t l = 0;
                const uint8_t *data = v;
                if (v && v != null_value()) {
                    if (c->flags & F_VARIABLE) {
                        memcpy(&l, v, 4);
                        data = v + 4;
                    } else {
                        l = c->length;
                    }
                }
                memcpy(area + pos, &l, 4);
                if (l)
                    memcpy(area + pos + 4, data, (size_t)l);
                pos += 4 + (uint32_t)l;
            }
            ++count;
        }
    }
    int32_t n = (int32_t)count;
    memcpy(area, &n, 4);
    *rows = count;
    *written = pos;
    return 0;
}

uint32_t EncodeBlock(const Header *h, Buffer *b, uint8_t *area, uint32_t capacity, uint32_t *written)
{
    *written = 0;
    if (16 + b->dataLength > capacity)
        return 515;
    memset(area, 0, 16);
    int32_t minus = -1;
    uint16_t flags = (h->variable && !(h->scope & 0x40)) ? 0x8000 : 0;
    uint16_t rows = b->rows, reclen = h->recordLength;
    memcpy(area, &minus, 4);
    memcpy(area + 4, &flags, 2);
    memcpy(area + 6, &rows, 2);
    memcpy(area + 8, &reclen, 2);
    memcpy(area + 16, b->data(), b->dataLength);
    *written = 16 + b->dataLength;
    return 0;
}

} // namespace vrs1
