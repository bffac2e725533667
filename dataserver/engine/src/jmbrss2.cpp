// The rowset service VRS1, sample side and sending side: samples cut from
// a collector's working header, distributors that attach a sample for a
// request, and the send routine that fills VRS11 rowset buffers from the
// attached sample.
//
// Design notes:
// - A sample header is shared by use counts: each attached distributor
//   holds one use, and a shared-view collector (mode 1) holds one use of
//   its newest sample. Counts change atomically (request threads release
//   while the view's thread attaches); the collector's sample list is
//   changed under one lock of the service.
// - The rows-sent count lives in the distributor: two requests sharing a
//   sample each get their own first-rows limit.
#include "vrs1.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "ras1.h"

RAS1_UNIT("jmbrss2", "1.1");

namespace vrs1 {

namespace {

RAS1_epb_t epb = {&RAS1__unit, "VRS1", 4, __LINE__, &RAS1__unit_sync, RAS1_PUBLIC, 0, 0};
std::mutex sample_lock;            // collectors' sample lists

template <class T> inline bool valid(uint32_t check, const T *o)
{
    return o && (check & 0xFFFF) == o->check;
}

// The row table of a header: every accepted row vector in order.
uint32_t build_row_table(Header *h)
{
    free(h->rowTable);
    h->rowTable = nullptr;
    h->rowTableCount = 0;
    if (h->rowCount == 0 || (h->scope & 0x20))
        return 0;
    auto *rows = static_cast<RowVector *>(malloc(sizeof(RowVector) * h->rowCount));
    if (!rows)
        return NO_STORAGE;
    uint32_t n = 0;
    for (VectorTable *t = h->tables; t && n < h->rowCount; t = t->next)
        for (uint32_t r = 0; r < t->capacity && n < h->rowCount; ++r)
            rows[n++] = t->rows() + (size_t)r * h->vectorColumns;
    h->rowTable = rows;
    h->rowTableCount = n;
    return 0;
}

void unlink_sample(Collector *c, Header *s)
{
    if (s->prev)
        s->prev->next = s->next;
    else if (c->samples == s)
        c->samples = s->next;
    if (s->next)
        s->next->prev = s->prev;
    s->next = s->prev = nullptr;
    c->sampleCount--;
}

Header *reading(Distributor *d) { return d->privateHeader ? d->privateHeader : d->current; }

// A sample's rows are described by the columns of the working header it
// was cut from.
const Column *columns_of(const Header *h) { return h->parent ? h->parent->columns : h->columns; }

// The stored form of a column's value in a row: its bytes and length; null
// for the null marker or no value.
bool value_of(const Column *col, RowVector row, const uint8_t **data, int32_t *length)
{
    const uint8_t *v = row[col->number - 1];
    if (!v || v == null_value()) {
        *data = nullptr;
        *length = 0;
        return false;
    }
    if (col->flags & F_VARIABLE) {
        memcpy(length, v, 4);
        *data = v + 4;
    } else {
        *length = col->length;
        *data = v;
    }
    return true;
}

bool same_row(const Header *h, RowVector a, RowVector b)
{
    for (const Column *c = columns_of(h); c && (c->flags & F_OUTPUT); c = c->nextOutput) {
        const uint8_t *x, *y;
        int32_t lx, ly;
        bool nx = !value_of(c, a, &x, &lx), ny = !value_of(c, b, &y, &ly);
        if (nx != ny || lx != ly || (!nx && memcmp(x, y, (size_t)lx) != 0))
            return false;
    }
    return true;
}

} // namespace

// --- samples -----------------------------------------------------------------------------------

uint32_t BeginSample(uint32_t check, Collector *c, uint32_t)
{
    if (!valid(check, c))
        return STALE;
    c->flags &= (uint16_t)~0x4000;
    Header *w = c->working;
    if (w->scope & 0x20)
        return 0;
    if (uint32_t st = CreateBuffer(w, MIN_BUFFER)) {
        RAS1_Printf(&epb, __LINE__, "Could not obtain %s storage", "buffer");
        return st;
    }
    if (!CreateVectorTable(w)) {
        RAS1_Printf(&epb, __LINE__, "Could not create vector table");
        return ABEND;
    }
    return 0;
}

uint32_t EndSample(uint32_t check, Collector *c, Header **out)
{
    if (!valid(check, c))
        return STALE;
    *out = nullptr;
    Header *w = c->working;
    Header *s = nullptr;
    if (uint32_t st = CreateBufferHeader(&s, w)) {
        RAS1_Printf(&epb, __LINE__, "%s failed with status code = %d", "Create Buffer Header", (int)st);
        return st;
    }
    s->buffers = w->buffers;
    s->tables = w->tables;
    s->buffer = w->buffer;
    s->table = w->table;
    s->kind = 2;
    s->parent = w;
    s->useCount = 0;
    s->next = s->prev = nullptr;
    w->buffers = nullptr;
    w->tables = nullptr;
    w->buffer = nullptr;
    w->table = nullptr;
    w->bufferCount = 0;
    w->rowCount = 0;
    w->filteredCount = 0;
    w->tableCount = 0;
    w->write = nullptr;
    w->freeBytes = 0;
    w->slot = nullptr;
    w->tableRows = 0;
    Header *older = nullptr;
    {
        std::lock_guard<std::mutex> g(sample_lock);
        s->next = c->samples;
        if (c->samples)
            c->samples->prev = s;
        c->samples = s;
        c->sampleCount++;
        if (c->mode == 1) {
            __atomic_store_n(&s->useCount, (uint16_t)1, __ATOMIC_RELEASE);
            older = s->next;
            if (older && __atomic_load_n(&older->useCount, __ATOMIC_ACQUIRE) == 1) {
                unlink_sample(c, older);
            } else {
                older = nullptr;
            }
        }
    }
    if (older) {
        FreeBufferHeader(older);
    }
    if (c->mode != 1 && !(s->scope & 0x20)) {
        if (uint32_t st = build_row_table(s)) {
            RAS1_Printf(&epb, __LINE__, "%s failed with status code = %d", "Build Rowset", (int)st);
            return st;
        }
    }
    *out = s;
    return (c->flags & 0x4000) ? 517u : 0u;
}

uint32_t FindSample(uint32_t check, Collector *c, int32_t maxAge, Header **out)
{
    if (!valid(check, c))
        return STALE;
    std::lock_guard<std::mutex> g(sample_lock);
    if (c->samples && maxAge >= 0) {
        *out = c->samples;
        return 0;
    }
    RAS1_Printf(&epb, __LINE__, "No sample is available");
    return 511;
}

// --- distributors -------------------------------------------------------------------------------

uint32_t CreateDistributor(uint32_t, void *, uint32_t, void *, Distributor **out)
{
    *out = nullptr;
    auto *d = static_cast<Distributor *>(BuildControlBlock(DISTRIBUTOR));
    if (!d) {
        RAS1_Printf(&epb, __LINE__, "Could not obtain storage for %s", "distributor object");
        return NO_STORAGE;
    }
    *out = d;
    return 0;
}

uint32_t DestroyDistibutor(uint32_t check, Distributor *d)
{
    if (!valid(check, d))
        return STALE;
    if (uint32_t st = ReleaseBuffer(check, d))
        RAS1_Printf(&epb, __LINE__, "Could not free %s, status code = %d", "buffer", (int)st);
    free(d->columns);
    return FreeControlBlock(DISTRIBUTOR, d);
}

uint32_t ConfigureDistributor(uint32_t check, Distributor *d, uint32_t collectorCheck, Collector *c)
{
    if (!valid(check, d) || !valid(collectorCheck, c))
        return STALE;
    d->nls = c->nls;
    if (c->mode == 3)
        d->privateHeader = c->working;
    if (!d->columns && c->working->outputCount) {
        d->columns = static_cast<Column **>(calloc(c->working->outputCount, sizeof(Column *)));
        if (!d->columns)
            return ABEND;
        uint32_t n = 0;
        for (Column *col = c->working->columns; col && n < c->working->outputCount; col = col->nextOutput)
            d->columns[n++] = col;
        d->columnCount = n;
    }
    d->collector = c;
    return 0;
}

uint32_t UseBuffer(uint32_t check, Distributor *d, uint32_t headerCheck, Header *h)
{
    if (!valid(check, d) || !valid(headerCheck, h))
        return STALE;
    d->current = h;
    __atomic_add_fetch(&h->useCount, (uint16_t)1, __ATOMIC_ACQ_REL);
    return BeginRetrieval(check, d);
}

uint32_t ReleaseBuffer(uint32_t check, Distributor *d)
{
    if (!valid(check, d))
        return STALE;
    Header *h = d->current;
    if (h) {
        bool last = false;
        {
            // The last use takes the sample off the list under the lock,
            // so no one can find and attach it after it is gone.
            std::lock_guard<std::mutex> g(sample_lock);
            if (__atomic_sub_fetch(&h->useCount, (uint16_t)1, __ATOMIC_ACQ_REL) == 0) {
                last = true;
                if (h->parent && h->parent->collector)
                    unlink_sample(h->parent->collector, h);
            }
        }
        if (last) {
            FreeBufferHeader(h);
        }
    }
    if (d->ownTable)
        free(d->rowTable);
    d->rowTable = nullptr;
    d->ownTable = false;
    d->current = nullptr;
    return 0;
}

uint32_t BeginRetrieval(uint32_t check, Distributor *d)
{
    if (!valid(check, d))
        return STALE;
    Header *h = reading(d);
    if (!h)
        return 302;
    if (!h->rowTable && !(h->scope & 0x20)) {
        // A shared sample has no row table of its own: the distributor
        // builds one that it owns.
        Header tmp = *h;
        tmp.rowTable = nullptr;
        if (uint32_t st = build_row_table(&tmp))
            return st;
        d->rowTable = tmp.rowTable;
        d->ownTable = true;
    } else {
        d->rowTable = h->rowTable;
        d->ownTable = false;
    }
    d->rowsSent = 0;
    if (h->scope & 0x20) {
        h->buffer = nullptr;
    }
    return ResetServerRows(check, d);
}

uint32_t ResetServerRows(uint32_t check, Distributor *d)
{
    if (!valid(check, d))
        return STALE;
    if (d->flags & 0x2000000)
        return 155;
    d->cursor = 0;
    d->rowNumber = 0;
    return 0;
}

uint32_t SkipServerRows(uint32_t check, Distributor *d, uint32_t count)
{
    if (!valid(check, d))
        return STALE;
    if (d->flags & 0x2000000)
        return 155;
    if (!d->current)
        return 302;
    uint64_t n = (uint64_t)d->rowNumber + count;
    d->rowNumber = (uint32_t)std::min<uint64_t>(n, d->current->rowCount);
    d->cursor = d->rowNumber;
    return 0;
}

uint32_t SendBuffer(uint32_t check, Distributor *d, uint8_t *area, uint32_t *length)
{
    if (!valid(check, d))
        return STALE;
    if (d->flags & 0x2000000)
        return 155;
    Header *h = reading(d);
    if (!d->current || !h) {
        *length = 0;
        return 302;
    }
    uint32_t capacity = *length, used = 0, status = 0;
    if (!(h->scope & 0x20)) {
        // Row-stream form.
        uint32_t count = std::min<uint32_t>(h->rowCount, d->rowTable ? h->rowCount : 0);
        if ((uint32_t)h->firstRows < count)
            count = (uint32_t)h->firstRows;
        if ((uint32_t)h->lastRows < count) {
            uint32_t skip = count - (uint32_t)h->lastRows;
            if (d->cursor < skip)
                d->cursor = skip;
        }
        if (capacity < 4) {
            *length = 0;
            ReleaseBuffer(check, d);
            return 515;
        }
        int32_t rows = 0;
        used = 4;
        for (;;) {
            if (d->rowsSent >= (uint32_t)h->firstRows || d->cursor >= count) {
                status = 510;
                break;
            }
            RowVector row = d->rowTable[d->cursor];
            if (h->distinct && d->cursor + 1 < count && same_row(h, row, d->rowTable[d->cursor + 1])) {
                ++d->cursor;
                continue;
            }
            uint32_t need = 0;
            for (const Column *c = columns_of(h); c && (c->flags & F_OUTPUT); c = c->nextOutput) {
                const uint8_t *data;
                int32_t l;
                value_of(c, row, &data, &l);
                need += 4 + (uint32_t)l;
            }
            if (used + need > capacity)
                break;
            for (const Column *c = columns_of(h); c && (c->flags & F_OUTPUT); c = c->nextOutput) {
                const uint8_t *data;
                int32_t l;
                value_of(c, row, &data, &l);
                memcpy(area + used, &l, 4);
                if (l)
                    memcpy(area + used + 4, data, (size_t)l);
                used += 4 + (uint32_t)l;
            }
            ++d->cursor;
            ++d->rowsSent;
            ++rows;
        }
        memcpy(area, &rows, 4);
        if (rows == 0 && status != 510)
            status = 515;
    } else {
        // Block form: one buffer per call.
        Buffer *b = h->buffer ? h->buffer->next : h->buffers;
        if (!b) {
            status = 510;
        } else {
            if (EncodeBlock(h, b, area, capacity, &used))
                status = ABEND;
            h->buffer = b;
            if (!b->next)
                status = 510;
        }
    }
    *length = used;
    if (RAS1_Classes(&epb) & RAS1_STATE)
        RAS1_Printf(&epb, __LINE__, "SendBuffer returning %u bytes of Rowset Data", used);
    if (status)
        ReleaseBuffer(check, d);
    return status;
}

uint32_t QueryBuffer(uint32_t check, Distributor *d, uint32_t *buffers, uint32_t *bytes, uint16_t *flags)
{
    if (!valid(check, d))
        return STALE;
    Header *h = d->current;
    if (h) {
        *buffers = h->bufferCount;
        for (Buffer *b = h->buffer ? h->buffer : h->buffers; b; b = b->next)
            *bytes += b->dataLength;
        if (h->scope & 0x20)
            *flags |= 0x8000;
    }
    return 0;
}

uint32_t GetAttributes(uint32_t check, Distributor *d, uint32_t *list)
{
    if (!valid(check, d))
        return STALE;
    if (d->flags & 0x2000000)
        return 155;
    Header *h = d->current;
    if (!h) {
        RAS1_Printf(&epb, __LINE__, "No Current Sample/Rowset Attributes. Sample Incomplete. status = %d", 302);
        return 302;
    }
    if (!list || (int32_t)list[0] < 1) {
        RAS1_Printf(&epb, __LINE__, "No Rowset Attributes/List specified");
        return 0;
    }
    uint32_t st = 0;
    for (uint32_t k = 0; k < list[0]; ++k) {
        uint32_t &type = list[1 + 2 * k], &value = list[2 + 2 * k];
        if (type == 3) value = h->outputCount;
        else if (type == 4) value = h->rowCount;
        else {
            RAS1_Printf(&epb, __LINE__, "Invalid Rowset Attribute[%d/%d] type = %d", (int)k + 1, (int)list[0], (int)type);
            st = 304;
        }
    }
    return st;
}

uint32_t InvalidateDistributor(uint32_t, Distributor *d)
{
    if (d && memcmp(d->eye, "RSDS", 4) == 0)
        d->flags |= 0x2000000;
    return 0;
}

} // namespace vrs1
