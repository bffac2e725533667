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
#include <new>
#include <string>
#include <unordered_map>
#include <vector>

#include "ras1.h"

RAS1_UNIT("jmbrss2", "1.1");

namespace vrs1 {

uint32_t CreateSampleStore(Collector *c);
void DestroySampleStore(Collector *c);

namespace {

RAS1_epb_t epb = {&RAS1__unit, "VRS1", 4, __LINE__, &RAS1__unit_sync, RAS1_PUBLIC, 0, 0};
std::mutex sample_lock;            // collectors' sample lists

template <class T> inline bool valid(uint32_t check, const T *o)
{
    return o && (check & 0xFFFF) == o->check;
}

// Every accepted row vector of a header, in order.
uint32_t list_rows(const Header *h, RowVector **out, uint32_t *count)
{
    *out = nullptr;
    *count = 0;
    if (h->rowCount == 0 || (h->scope & 0x20))
        return 0;
    auto *rows = static_cast<RowVector *>(malloc(sizeof(RowVector) * h->rowCount));
    if (!rows)
        return NO_STORAGE;
    uint32_t n = 0;
    for (VectorTable *t = h->tables; t && n < h->rowCount; t = t->next)
        for (uint32_t r = 0; r < t->capacity && n < h->rowCount; ++r)
            rows[n++] = t->rows() + (size_t)r * h->vectorColumns;
    *out = rows;
    *count = n;
    return 0;
}

// The row table of a header.
uint32_t build_row_table(Header *h)
{
    free(h->rowTable);
    h->rowTable = nullptr;
    h->rowTableCount = 0;
    return list_rows(h, &h->rowTable, &h->rowTableCount);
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

// The header a distributor reads: its private header while that orders
// the sample's rows itself, else the attached sample.
Header *reading(Distributor *d)
{
    return d->privateHeader && !d->privateGrouped && d->current ? d->privateHeader : d->current;
}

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

// Whether a column's values are translated when they leave: code-page
// columns without a function other than MIN or MAX.
bool translated(const Column *c)
{
    return (c->flags & F_NLS) && (c->function == FN_NONE || c->function == FN_MIN || c->function == FN_MAX);
}

// A held (UTF-8) value translated into `codepage` in `room` bytes: 0 with
// the bytes written, 59 on truncation or 1022 on any other error.
uint32_t translate_out(const Column *c, int32_t codepage, uint8_t *out, int32_t room, const uint8_t *data,
                       int32_t length, int32_t *written)
{
    int32_t st = 0, consumed = 0;
    int32_t n = NLS2_TranslateString(codepage, reinterpret_cast<char *>(out), room, NLS2_CP_UTF8,
                                     reinterpret_cast<const char *>(data), length, &consumed,
                                     (c->flags & F_VARIABLE) ? 0 : 0x300, &st);
    *written = n;
    if (st == NLS2_ST_BUFFER && n >= 0) {
        RAS1_Printf(&epb, __LINE__,
                    "NLS column %.32s/%d/%d Translate data truncation. codepage %d->%d at in=%d/%d out=%d/%d status %d",
                    c->name, c->length, c->type, 1208, codepage, consumed, length, n, room, 15);
        return TRUNCATED;
    }
    if (st || n < 0) {
        RAS1_Printf(&epb, __LINE__, "NLS1 Translate String error %d %d column %.32s status %d", st, n, c->name,
                    (int)NLS_ERROR);
        return NLS_ERROR;
    }
    return 0;
}

// Sent values are in code page 367 when the server and the statements use
// national-language support (0x81) and the request's state says its
// requester does not (0x1000).
bool send_translated(const Distributor *d)
{
    return (d->nls & 0x81) == 0x81 && d->requestState && (*d->requestState & 0x1000);
}

} // namespace

// --- sorting, grouping, column functions ---------------------------------------------------

namespace {
bool integer_type(int16_t t) { return t == 496 || t == 497 || t == 500 || t == 501 || t == 2 || t == 484; }
bool is_null(const uint8_t *v) { return !v || v == null_value(); }

int32_t read_int(const Column *c, const uint8_t *v)
{
    if (c->type == 500 || c->type == 501) { int16_t x; memcpy(&x, v, 2); return x; }
    if (c->type == 2) { uint16_t x; memcpy(&x, v, 2); return x; }
    int32_t x; memcpy(&x, v, 4); return x;
}
void write_int(const Column *c, uint8_t *v, int32_t word)
{
    if (c->type == 500 || c->type == 501 || c->type == 2) { int16_t x = (int16_t)word; memcpy(v, &x, 2); }
    else memcpy(v, &word, 4);
}
NLS2_Locale *locale_of(const Column *c) { return c->collector ? c->collector->locale : nullptr; }

// Unsigned byte order, eight bytes at a time: sorting compares keys that
// share long prefixes.
inline int32_t bytes_cmp(const uint8_t *a, const uint8_t *b, int32_t n)
{
    for (; n >= 8; a += 8, b += 8, n -= 8) {
        uint64_t x, y;
        memcpy(&x, a, 8);
        memcpy(&y, b, 8);
        if (x != y) {
            x = __builtin_bswap64(x);
            y = __builtin_bswap64(y);
            return x < y ? -1 : 1;
        }
    }
    for (; n > 0; ++a, ++b, --n)
        if (*a != *b)
            return *a < *b ? -1 : 1;
    return 0;
}

// Three-way comparison of two character values; -9999 on a collation error.
int32_t compare_text(const Column *c, const uint8_t *a, int32_t la, const uint8_t *b, int32_t lb, uint32_t options)
{
    if (c->flags & F_NLS) {
        int32_t err = 0;
        int32_t r = NLS2_Strcoll(locale_of(c), reinterpret_cast<const char *>(a), la, reinterpret_cast<const char *>(b),
                                 lb, options, &err);
        if (err) {
            RAS1_Printf(&epb, __LINE__, "NLS2_Strcoll error %d. column %.32s returned compare error.", err, c->name);
            return -9999;
        }
        return r < 0 ? -1 : r > 0;
    }
    int32_t r = bytes_cmp(a, b, std::min(la, lb));
    if (r != 0 || la == lb)
        return r;
    return la < lb ? -1 : 1;
}
} // namespace

uint32_t ConfigureSort(uint32_t check, Column *col, uint16_t sequence, uint32_t attribute)
{
    if (!valid(check, col))
        return STALE;
    if (col->sortSequence) {
        RAS1_Printf(&epb, __LINE__, "Sor has already been configured");
        return 508;
    }
    Header *h = col->collector->working;
    Column **at = &h->sorts;
    while (*at && (*at)->sortSequence < sequence)
        at = &(*at)->nextSort;
    if (*at && (*at)->sortSequence == sequence) {
        RAS1_Printf(&epb, __LINE__, "Duplicate sort sequence");
        return 507;
    }
    col->nextSort = *at;
    *at = col;
    h->sortCount++;
    col->sortSequence = sequence;
    col->sortAttribute = attribute;
    col->comparison = col->type == 2 ? 2 : (col->type == 496 || col->type == 484 || col->type == 500) ? 1 : 0;
    return 0;
}

int32_t SortCompare(RowVector a, RowVector b, Column *sorts)
{
    int32_t r = 0;
    for (Column *c = sorts; c && r == 0; c = c->nextSort) {
        const uint8_t *x = a[c->number - 1], *y = b[c->number - 1];
        bool nx = is_null(x), ny = is_null(y);
        if (nx || ny) {
            r = nx && ny ? 0 : ny ? 1 : -1;
        } else if (c->comparison == 1 || c->comparison == 2) {
            int64_t u, v;
            if (c->length == 2) {
                if (c->comparison == 1) { int16_t p, q; memcpy(&p, x, 2); memcpy(&q, y, 2); u = p; v = q; }
                else { uint16_t p, q; memcpy(&p, x, 2); memcpy(&q, y, 2); u = p; v = q; }
            } else {
                if (c->comparison == 1) { int32_t p, q; memcpy(&p, x, 4); memcpy(&q, y, 4); u = p; v = q; }
                else { uint32_t p, q; memcpy(&p, x, 4); memcpy(&q, y, 4); u = p; v = q; }
            }
            r = u < v ? -1 : u > v;
        } else if (!(c->flags & F_VARIABLE)) {
            r = compare_text(c, x, c->length, y, c->length, 0x80000024u);
        } else {
            int32_t lx, ly;
            memcpy(&lx, x, 4);
            memcpy(&ly, y, 4);
            if (lx > c->length || ly > c->length || lx < 0 || ly < 0)
                return -9999;
            uint32_t options = 0x80000024u | ((c->collector && (c->collector->flags & 0x1000)) ? 0x20000u : 0u);
            r = compare_text(c, x + 4, lx, y + 4, ly, options);
        }
        if (r == -9999)
            return r;
        if (r != 0 && c->sortAttribute == 1)
            r = -r;
    }
    return r;
}

uint32_t SORT(void *base, size_t size, size_t count, int (*compare)(const void *, const void *, void *), void *context)
{
    if (count < 2)
        return 0;
    auto *scratch = static_cast<uint8_t *>(malloc(size));
    if (!scratch) {
        RAS1_Printf(&epb, __LINE__, "Could not obtain storage for sorting");
        return 7;
    }
    auto *b = static_cast<uint8_t *>(base);
    size_t gap = 1;
    while (gap * 3 + 1 <= count)
        gap = gap * 3 + 1;
    // The gap sequence 1, 4, 13, 40, ...: which of equal rows comes first
    // decides a group's other columns, so the order stays this sort's.
    for (; gap > 0; gap /= 3) {
        for (size_t i = gap; i < count; ++i) {
            memcpy(scratch, b + i * size, size);
            size_t hole = i;
            while (hole >= gap && compare(scratch, b + (hole - gap) * size, context) < 0) {
                memcpy(b + hole * size, b + (hole - gap) * size, size);
                hole -= gap;
            }
            memcpy(b + hole * size, scratch, size);
        }
    }
    free(scratch);
    return 0;
}

namespace {
// The Shell sort's passes over any array, with `before(a, b)` standing for
// SortCompare(a, b) < 0: the same gaps and moves, so the same order of
// equal rows whatever the elements are.
template <class T, class Before> void shell_sort(T *rows, size_t count, Before before)
{
    size_t gap = 1;
    while (gap * 3 + 1 <= count)
        gap = gap * 3 + 1;
    for (; gap > 0; gap /= 3) {
        for (size_t i = gap; i < count; ++i) {
            T saved = rows[i];
            size_t hole = i;
            while (hole >= gap && before(saved, rows[hole - gap])) {
                rows[hole] = rows[hole - gap];
                hole -= gap;
            }
            rows[hole] = saved;
        }
    }
}

// Whether every comparison of these rows under the sort list is a plain
// ordering: no collation (which can fail) and no varying value longer than
// its column (which compares as an error).
bool plain_order(RowVector *rows, Column *sorts, uint32_t count)
{
    for (Column *c = sorts; c; c = c->nextSort) {
        if (c->flags & F_NLS)
            return false;
        if (c->comparison == 0 && (c->flags & F_VARIABLE))
            for (uint32_t k = 0; k < count; ++k) {
                const uint8_t *v = rows[k][c->number - 1];
                int32_t l;
                if (is_null(v))
                    continue;
                memcpy(&l, v, 4);
                if (l < 0 || l > c->length)
                    return false;
            }
    }
    return true;
}

// The rank of every row under the sort list (equal rows share one): rows
// are told apart by the bytes SortCompare reads, so equal bytes are equal
// rows, and only one row of each distinct value is ordered with
// SortCompare. False when storage is short.
bool rank_rows(RowVector *rows, Column *sorts, uint32_t count, std::vector<std::pair<uint32_t, RowVector>> &ranked)
{
    try {
        std::unordered_map<std::string, uint32_t> ids;
        std::vector<RowVector> distinct;
        std::vector<uint32_t> idOf(count);
        std::string key;
        for (uint32_t k = 0; k < count; ++k) {
            key.clear();
            for (Column *c = sorts; c; c = c->nextSort) {
                const uint8_t *v = rows[k][c->number - 1];
                if (is_null(v)) {
                    key.push_back('\0');
                    continue;
                }
                key.push_back('\1');
                size_t n = c->length;
                if (c->comparison == 1 || c->comparison == 2) {
                    n = c->length == 2 ? 2 : 4;
                } else if (c->flags & F_VARIABLE) {
                    int32_t l;
                    memcpy(&l, v, 4);
                    n = 4 + (size_t)l;
                }
                key.append(reinterpret_cast<const char *>(v), n);
            }
            auto [at, added] = ids.try_emplace(key, (uint32_t)distinct.size());
            if (added)
                distinct.push_back(rows[k]);
            idOf[k] = at->second;
        }
        std::vector<uint32_t> order(distinct.size()), rankOf(distinct.size());
        for (uint32_t k = 0; k < order.size(); ++k)
            order[k] = k;
        std::sort(order.begin(), order.end(),
                  [&](uint32_t a, uint32_t b) { return SortCompare(distinct[a], distinct[b], sorts) < 0; });
        for (uint32_t k = 0; k < order.size(); ++k)
            rankOf[order[k]] = k;
        ranked.resize(count);
        for (uint32_t k = 0; k < count; ++k)
            ranked[k] = {rankOf[idOf[k]], rows[k]};
        return true;
    } catch (const std::bad_alloc &) {
        return false;
    }
}
} // namespace

uint32_t SortRowset(RowVector *rows, Column *sorts, uint32_t count)
{
    if (!sorts || count < 2)
        return 0;
    // The Shell sort compares far more often than a sort of O(n log n):
    // when every comparison is a plain ordering, the rows are ranked once
    // and the Shell sort's passes run over the ranks. A rank comparison
    // answers exactly as SortCompare does, so the passes make the same
    // moves and equal rows end in the same order.
    std::vector<std::pair<uint32_t, RowVector>> ranked;
    if (plain_order(rows, sorts, count) && rank_rows(rows, sorts, count, ranked)) {
        shell_sort(ranked.data(), count, [](const auto &a, const auto &b) { return a.first < b.first; });
        for (uint32_t k = 0; k < count; ++k)
            rows[k] = ranked[k].second;
        return 0;
    }
    shell_sort(rows, count, [sorts](RowVector a, RowVector b) { return SortCompare(a, b, sorts) < 0; });
    return 0;
}

uint32_t InitAccumulator(Column *columns, int32_t *acc)
{
    for (Column *c = columns; c; c = c->nextOutput) {
        if (c->function == FN_MIN || c->function == FN_MAX) {
            if (integer_type(c->type))
                acc[c->number] = c->function == FN_MIN ? INT32_MAX : INT32_MIN;
            c->winner = nullptr;
            c->winnerLength = 0;
        } else {
            acc[c->number] = 0;
        }
        c->nullCount = 0;
    }
    return 0;
}

uint32_t ColumnFunctions(Column *c, int32_t *acc, const uint8_t *value, int32_t length)
{
    int32_t &word = acc[c->number];
    bool null = is_null(value);
    switch (c->function) {
    case FN_COUNT:
        word = (int32_t)((uint32_t)word + 1u);
        return 0;
    case FN_SUM: case FN_AVG:
        if (null) c->nullCount++;
        else word = (int32_t)((uint32_t)word + (uint32_t)read_int(c, value));
        return 0;
    case FN_MIN: case FN_MAX: {
        if (null)
            return 0;
        bool min = c->function == FN_MIN;
        if (integer_type(c->type)) {
            int32_t v = read_int(c, value);
            if (min ? v < word : v > word)
                word = v;
            return 0;
        }
        const uint8_t *data = value;
        int32_t len = std::min<int32_t>(length, c->length);
        if (c->flags & F_VARIABLE) {
            memcpy(&len, value, 4);
            data = value + 4;
        }
        if (!c->winner) {
            c->winner = data;
            c->winnerLength = len;
            return 0;
        }
        int32_t r = compare_text(c, data, len, c->winner, c->winnerLength, 0x80000024u);
        if (r == -9999) {
            RAS1_Printf(&epb, __LINE__, "%s NLS2_Strcoll error %d. column %.32s status %d", min ? "MIN()" : "MAX()", 0,
                        c->name, (int)NLS_ERROR);
            return NLS_ERROR;
        }
        // MIN takes a smaller or equal value (the last of equals), MAX only a
        // larger one (the first of equals); for varying values the length
        // breaks ties the same way.
        if (min ? r <= 0 : r > 0) {
            c->winner = data;
            c->winnerLength = len;
        }
        return 0;
    }
    default:
        return 0;
    }
}

uint32_t CompleteColumnFunctions(int32_t *acc, Column *columns, uint32_t rows)
{
    if (rows == 0)
        return 0;
    for (Column *c = columns; c; c = c->nextOutput)
        if (c->function == FN_AVG && c->nullCount < rows)
            acc[c->number] /= (int32_t)(rows - c->nullCount);
    return 0;
}

uint32_t GetFunctionData(Column *c, int32_t *acc, const uint8_t **value, uint32_t *length)
{
    static thread_local int16_t narrow;
    if (c->function == FN_COUNT || c->type == 496 || c->type == 497) {
        *value = reinterpret_cast<const uint8_t *>(&acc[c->number]);
    } else if (c->type == 500 || c->type == 501 || c->type == 2) {
        narrow = (int16_t)acc[c->number];
        *value = reinterpret_cast<const uint8_t *>(&narrow);
    } else {
        *value = (c->function == FN_MIN || c->function == FN_MAX) ? c->winner : c->accumulator;
    }
    *length = c->length;
    return 0;
}

uint32_t FilterRow(Column *filters, RowFilter *filter, RowVector row)
{
    for (Column *c = filters; c; c = c->nextFilter) {
        // A filter-only column has a slot of its own only in a shared
        // view's rows, which a member's definition-only columns read.
        if (c->kind == K_FILTER && (!c->collector || c->collector->mode != 3 || c->number < 1))
            continue;
        const uint8_t *v = row[c->number - 1];
        c->lastSlot = &row[c->number - 1];
        if (is_null(v)) {
            c->value = null_value();
            c->valueLength = 0;
        } else if (c->flags & F_VARIABLE) {
            int32_t l;
            memcpy(&l, v, 4);
            c->value = v + 4;
            c->valueLength = (uint16_t)l;
        } else {
            c->value = v;
            c->valueLength = c->length;
        }
    }
    return filter && filter->evaluate(filter) ? 1 : 0;
}

uint32_t BuildRowTbl(Header *h, RowFilter *filter, uint32_t *rows)
{
    uint32_t st = build_row_table(h);
    if (st)
        return st;
    if (filter) {
        uint32_t kept = 0;
        for (uint32_t k = 0; k < h->rowTableCount; ++k)
            if (!FilterRow(h->filters, filter, h->rowTable[k]))
                h->rowTable[kept++] = h->rowTable[k];
        h->rowTableCount = kept;
    }
    *rows = h->rowTableCount;
    return 0;
}

namespace {
// A function column's result for the current group, as EmitData takes it;
// false when there is none (MIN or MAX over nulls only).
bool function_value(Column *c, int32_t *acc, const uint8_t **data, int32_t *length)
{
    if ((c->function == FN_MIN || c->function == FN_MAX) && !integer_type(c->type)) {
        *data = c->winner;
        *length = (c->flags & F_VARIABLE) ? c->winnerLength : c->length;
        return c->winner != nullptr;
    }
    uint32_t l = 0;
    GetFunctionData(c, acc, data, &l);
    *length = (int32_t)l;
    return *data != nullptr;
}

// One group's row emitted into the output header's collector; kept or
// abandoned by the group filter.
uint32_t emit_group(Header *h, Header *output, RowVector first, int32_t *acc, RowFilter *groupFilter)
{
    Collector *oc = output->collector;
    if (uint32_t st = StartRow(oc->check, oc)) {
        RAS1_Printf(&epb, __LINE__, "%s failed with status code = %d", "Start Row", (int)st);
        return st;
    }
    for (Column *c = output->columns; c && (c->flags & F_OUTPUT); c = c->nextOutput) {
        const uint8_t *data = nullptr;
        int32_t length = 0;
        bool present;
        if (c->function) {
            present = function_value(c, acc, &data, &length);
        } else {
            const uint8_t *v = first[c->number - 1];
            present = !is_null(v);
            if (present && (c->flags & F_VARIABLE)) {
                memcpy(&length, v, 4);
                data = v + 4;
            } else {
                data = v;
                length = c->length;
            }
        }
        uint32_t st = present ? EmitData(c->check, c, data, length) : EmitEmpty(c->check, c);
        if (st) {
            RAS1_Printf(&epb, __LINE__, "%s failed with status code = %d", "Emit Data", (int)st);
            AbandonRow(oc->check, oc);
            return st;
        }
    }
    if (groupFilter && FilterRow(h->filters, groupFilter, first)) {
        if (RAS1_Classes(&epb) & RAS1_STATE)
            RAS1_Printf(&epb, __LINE__, "Row Filtered");
        if (uint32_t st = AbandonRow(oc->check, oc))
            RAS1_Printf(&epb, __LINE__, "%s failed with status code = %d", "Abandon Row", (int)st);
        return 0;
    }
    if (RAS1_Classes(&epb) & RAS1_STATE)
        RAS1_Printf(&epb, __LINE__, "Row Accepted");
    uint32_t st = AcceptRow(oc->check, oc, 1);
    if (st)
        RAS1_Printf(&epb, __LINE__, "%s failed with status code = %d", "Accept Row", (int)st);
    return st;
}
} // namespace

uint32_t GroupData(Header *h, RowFilter *groupFilter, Header *output, Header **sample)
{
    if (sample)
        *sample = nullptr;
    uint32_t count = h->rowTableCount;
    if (count == 0)
        return 0;
    Collector *collector = h->collector;
    size_t words = (size_t)(collector ? collector->highest : 0) + 1;
    if (h->accumulatorSize == 0)
        h->accumulatorSize = (uint16_t)(4 * words);
    auto *acc = static_cast<int32_t *>(calloc(words, sizeof(int32_t)));
    if (!acc) {
        RAS1_Printf(&epb, __LINE__, "Could not obtain accumulator storage");
        return NO_STORAGE;
    }
    Collector *oc = output ? output->collector : nullptr;
    // The output collector's own end of sample must not group the group
    // rows once more (a COUNT would become 1): its grouping is off while
    // this pass emits and ends its sample.
    uint16_t outputScope = output ? output->scope : 0;
    if (output) {
        uint32_t st = BeginSample(oc->check, oc, 0);
        if (st)
            RAS1_Printf(&epb, __LINE__, "%s failed with status code = %d", "Begin Sample", (int)st);
        else if ((st = StartSubview(oc->check, oc)))
            RAS1_Printf(&epb, __LINE__, "%s failed with status code = %d", "Start Subview", (int)st);
        if (st) {
            free(acc);
            return st;
        }
        output->scope &= (uint16_t)~0x8;
    }
    uint32_t kept = 0, st = 0;
    for (uint32_t start = 0; start < count && !st;) {
        uint32_t end = start + 1;
        while (end < count) {
            int32_t r = SortCompare(h->rowTable[start], h->rowTable[end], h->sorts);
            if (r == -9999) {
                RAS1_Printf(&epb, __LINE__, "SortCompare failed with status = -9999");
                st = ABEND;
                break;
            }
            if (r != 0)
                break;
            ++end;
        }
        if (st)
            break;
        if (collector) collector->flags |= 0x1000;
        InitAccumulator(h->columns, acc);
        for (Column *c = h->columns; c; c = c->nextOutput)
            if (c->function)
                for (uint32_t k = start; k < end; ++k)
                    ColumnFunctions(c, acc, h->rowTable[k][c->number - 1], c->length);
        CompleteColumnFunctions(acc, h->columns, end - start);
        if (collector) collector->flags &= (uint16_t)~0x1000;
        RowVector first = h->rowTable[start];
        start = end;
        if (output) {
            st = emit_group(h, output, first, acc, groupFilter);
            continue;
        }
        for (Column *c = h->columns; c && !st; c = c->nextOutput) {
            if (!c->function)
                continue;
            const uint8_t *&slot = first[c->number - 1];
            if ((c->function == FN_MIN || c->function == FN_MAX) && !integer_type(c->type)) {
                slot = c->winner ? c->winner - ((c->flags & F_VARIABLE) ? 4 : 0) : null_value();
                continue;
            }
            if (is_null(slot)) {
                // The opening row had no value: the result gets room of its own.
                if ((!h->buffer || h->freeBytes < 4) && CreateBuffer(h, 4)) {
                    st = NO_STORAGE;
                    break;
                }
                slot = h->write;
                h->write += 4;
                h->freeBytes -= 4;
            }
            write_int(c, const_cast<uint8_t *>(slot), acc[c->number]);
        }
        if (!groupFilter || !FilterRow(h->filters, groupFilter, first))
            h->rowTable[kept++] = first;
    }
    free(acc);
    if (output) {
        uint32_t done = st ? 0 : AcceptSubview(oc->check, oc);
        if (done)
            RAS1_Printf(&epb, __LINE__, "%s failed with status code = %d", "Accept Subview", (int)done);
        else if (!st) {
            // Grouping a header into its own collector: the rows being
            // grouped are not the new sample's.
            RowVector *table = h->rowTable;
            uint32_t tableCount = h->rowTableCount;
            if (output == h) {
                h->rowTable = nullptr;
                h->rowTableCount = 0;
            }
            done = EndSample(oc->check, oc, sample);
            h->rowTable = table;
            h->rowTableCount = tableCount;
            if (done)
                RAS1_Printf(&epb, __LINE__, "%s failed with status code = %d", "End Sample", (int)done);
        }
        if (st)
            AbandonSubview(oc->check, oc);
        output->scope = outputScope;
        return st ? st : done;
    }
    if (st)
        return st;
    h->rowTableCount = kept;
    h->rowCount = kept;
    return 0;
}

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
    return CreateSampleStore(c);
}

uint32_t EndSample(uint32_t check, Collector *c, Header **out)
{
    if (!valid(check, c))
        return STALE;
    *out = nullptr;
    Header *w = c->working;
    if (!(w->scope & 0x20))
        DestroySampleStore(c);
    if (!(w->scope & 0x20) && (w->scope & 0x8)) {
        uint32_t rows = 0;
        uint32_t st = BuildRowTbl(w, nullptr, &rows);
        if (!st)
            st = SortRowset(w->rowTable, w->sorts, w->rowTableCount);
        if (!st)
            st = GroupData(w, nullptr);
        if (st) {
            RAS1_Printf(&epb, __LINE__, "%s failed with status code = %d", "Group Data", (int)st);
            free(w->rowTable);
            w->rowTable = nullptr;
            return st;
        }
    }
    Header *s = nullptr;
    if (uint32_t st = CreateBufferHeader(&s, w)) {
        RAS1_Printf(&epb, __LINE__, "%s failed with status code = %d", "Create Buffer Header", (int)st);
        return st;
    }
    s->buffers = w->buffers;
    s->tables = w->tables;
    s->lastBuffer = w->lastBuffer;
    s->lastTable = w->lastTable;
    s->buffer = w->buffer;
    s->table = w->table;
    s->kind = 2;
    s->parent = w;
    s->rowTable = w->rowTable;     // a grouped sample brings the group pass's order
    s->rowTableCount = w->rowTableCount;
    w->rowTable = nullptr;
    w->rowTableCount = 0;
    s->useCount = 0;
    s->next = s->prev = nullptr;
    w->buffers = nullptr;
    w->tables = nullptr;
    w->lastBuffer = nullptr;
    w->lastTable = nullptr;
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
    if (c->mode != 1 && !(s->scope & 0x20) && !s->rowTable) {
        uint32_t st = build_row_table(s);
        if (!st)
            st = SortRowset(s->rowTable, w->sorts, s->rowTableCount);
        if (st) {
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
    d->privateGrouped = false;
    d->readBuffer = nullptr;
    d->readPos = nullptr;
    d->readIndex = 0;
    return 0;
}

namespace {
// A request's own order over the attached sample: its row filter, column
// functions and sort, and its groups emitted into a sample of the private
// header's collector, which then replaces the attached one.
uint32_t private_order(Distributor *d)
{
    Header *s = d->current, *p = d->privateHeader;
    Collector *pc = p->collector;
    p->rowCount = s->rowCount;
    p->filteredCount = s->filteredCount;
    size_t words = (size_t)pc->highest + 1;
    if (!p->accumulator) {
        p->accumulator = static_cast<int32_t *>(calloc(words, sizeof(int32_t)));
        if (!p->accumulator)
            return NO_STORAGE;
    }
    p->accumulatorSize = (uint16_t)(4 * words);
    if (s->accumulator && s->accumulatorSize)
        memcpy(p->accumulator, s->accumulator, std::min<size_t>(s->accumulatorSize, 4 * words));

    // The sample's rows: its own order when it has one.
    RowVector *rows = nullptr;
    uint32_t n = 0;
    if (s->rowTable) {
        n = s->rowTableCount;
        rows = static_cast<RowVector *>(malloc(sizeof(RowVector) * std::max<uint32_t>(n, 1)));
        if (!rows)
            return NO_STORAGE;
        memcpy(rows, s->rowTable, sizeof(RowVector) * n);
    } else if (uint32_t st = list_rows(s, &rows, &n)) {
        RAS1_Printf(&epb, __LINE__, "%s failed with status code = %d", "Build Rowset Table", (int)st);
        return st;
    }
    d->rowTable = rows;
    d->ownTable = true;

    uint32_t kept = 0;
    bool functions = false;
    for (Column *c = p->columns; c; c = c->nextOutput)
        functions = functions || c->function;
    if (functions)
        InitAccumulator(p->columns, p->accumulator);
    for (uint32_t k = 0; k < n; ++k) {
        if (d->rowFilter && FilterRow(p->filters, d->rowFilter, rows[k]))
            continue;
        rows[kept++] = rows[k];
        if (functions)
            for (Column *c = p->columns; c; c = c->nextOutput)
                if (c->function)
                    ColumnFunctions(c, p->accumulator, rows[k][c->number - 1], c->length);
    }
    if (functions)
        CompleteColumnFunctions(p->accumulator, p->columns, kept);
    p->rowCount = kept;
    SortRowset(rows, p->sorts, kept);
    if (!(p->scope & 0x8))
        return 0;

    // The groups become rows of the private header's own sample, which
    // counts them itself.
    p->rowTable = rows;
    p->rowTableCount = kept;
    p->rowCount = 0;
    p->filteredCount = 0;
    Header *grouped = nullptr;
    uint32_t st = GroupData(p, d->groupFilter, p, &grouped);
    p->rowTable = nullptr;
    p->rowTableCount = 0;
    if (st) {
        RAS1_Printf(&epb, __LINE__, "%s failed with status code = %d", "Group Data", (int)st);
        return st;
    }
    if (!grouped)                  // no rows: nothing was sampled
        return 0;
    if ((st = ReleaseBuffer(d->check, d))) {
        RAS1_Printf(&epb, __LINE__, "%s failed with status code = %d", "buffer", (int)st);
        return st;
    }
    __atomic_add_fetch(&grouped->useCount, (uint16_t)1, __ATOMIC_ACQ_REL);
    d->current = grouped;
    d->privateGrouped = true;
    d->rowTable = grouped->rowTable;
    d->ownTable = false;
    return 0;
}
} // namespace

uint32_t BeginRetrieval(uint32_t check, Distributor *d)
{
    if (!valid(check, d))
        return STALE;
    if (d->flags & 0x2000000)
        return 155;
    if (!d->current)
        return 302;
    if (d->ownTable)
        free(d->rowTable);
    d->rowTable = nullptr;
    d->ownTable = false;
    d->privateGrouped = false;
    d->rowsSent = 0;
    Header *s = d->current;
    try {
        if (s->scope & 0x20) {
            d->readBuffer = s->buffers;
            d->readPos = s->buffers ? s->buffers->data() : nullptr;
            d->readIndex = 0;
        } else if (d->privateHeader) {
            if (uint32_t st = private_order(d))
                return st;
        } else if (!s->rowTable) {
            // A shared sample has no row table of its own: the distributor
            // builds one that it owns.
            uint32_t n = 0;
            if (uint32_t st = list_rows(s, &d->rowTable, &n)) {
                RAS1_Printf(&epb, __LINE__, "%s failed with status code = %d", "Build Rowset Table", (int)st);
                return st;
            }
            d->ownTable = true;
            SortRowset(d->rowTable, s->parent ? s->parent->sorts : s->sorts, n);
        } else {
            d->rowTable = s->rowTable;
        }
    } catch (...) {
        RAS1_Printf(&epb, __LINE__, "Begin Retrieval ABEND with status code = %d", (int)ABEND);
        return ABEND;
    }
    uint32_t st = ResetServerRows(check, d);
    if (st)
        RAS1_Printf(&epb, __LINE__, "%s failed with status code = %d", "Reset Server Cursor", (int)st);
    return st;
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
    Header *h = reading(d);
    if (!h)
        return 302;
    uint64_t n = (uint64_t)d->rowNumber + count;
    d->rowNumber = (uint32_t)std::min<uint64_t>(n, h->rowCount);
    d->cursor = d->rowNumber;
    return 0;
}

namespace {
// The code-page values of a block already copied to `out` rewritten in
// code page 367 from the buffer's own bytes; offsets and row lengths stay,
// a shorter variable value gets its new length word.
uint32_t translate_block(const Header *h, Buffer *b, uint8_t *out)
{
    bool table = h->variable && !(h->scope & 0x40);
    const uint8_t *src = b->data();
    for (uint32_t r = 0; r < b->rows; ++r) {
        uint32_t rowLength = h->recordLength;
        if (table) {
            uint16_t total;
            memcpy(&total, src + 2 * h->outputCount, 2);
            rowLength = total;
        }
        for (const Column *c = columns_of(h); c && (c->flags & F_OUTPUT); c = c->nextOutput) {
            if (!translated(c))
                continue;
            uint16_t at = c->recordOffset;
            if (table)
                memcpy(&at, src + 2 * (c->number - 1), 2);
            int32_t n = 0;
            uint32_t st;
            if (c->flags & F_VARIABLE) {
                uint16_t l;
                memcpy(&l, src + at, 2);
                st = translate_out(c, NLS2_CP_USASCII, out + at + 2, l, src + at + 2, l, &n);
                uint16_t w = (uint16_t)n;
                if (!st && w < l)
                    memcpy(out + at, &w, 2);
            } else {
                st = translate_out(c, NLS2_CP_USASCII, out + at, c->length, src + at, c->length, &n);
            }
            if (st)
                return st;
        }
        src += rowLength;
        out += rowLength;
    }
    return 0;
}
} // namespace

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
        uint32_t count = d->rowTable ? h->rowCount : 0;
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
        bool ascii = send_translated(d);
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
            // Written in one pass; a row that does not fit whole is not
            // counted, and what it left beyond the used length is no part
            // of the buffer.
            uint32_t at = used;
            bool fits = true;
            for (const Column *c = columns_of(h); c && (c->flags & F_OUTPUT) && !status; c = c->nextOutput) {
                const uint8_t *data;
                int32_t l;
                value_of(c, row, &data, &l);
                if ((uint64_t)at + 4 + (uint32_t)l > capacity) {
                    fits = false;
                    break;
                }
                if (l && ascii && translated(c)) {
                    int32_t n = 0;
                    status = translate_out(c, NLS2_CP_USASCII, area + at + 4, l, data, l, &n);
                    if (c->flags & F_VARIABLE)
                        l = n;
                } else if (l) {
                    memcpy(area + at + 4, data, (size_t)l);
                }
                memcpy(area + at, &l, 4);
                at += 4 + (uint32_t)l;
            }
            if (status || !fits)
                break;             // the row is not counted
            used = at;
            ++d->cursor;
            ++d->rowsSent;
            ++rows;
        }
        memcpy(area, &rows, 4);
        if (rows == 0 && status == 0)
            status = 515;
    } else {
        // Block form: one buffer per call.
        Buffer *b = d->readBuffer;
        if (!b) {
            status = 510;
        } else {
            if (EncodeBlock(h, b, area, capacity, &used))
                status = ABEND;
            else if (send_translated(d))
                status = translate_block(h, b, area + 16);
            d->readBuffer = b->next;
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

uint32_t VRS11_V121_SendBuffer(uint32_t check, Distributor *d, uint32_t, uint8_t *area, uint32_t *length)
{
    if (!valid(check, d))
        return STALE;
    if (d->flags & 0x2000000)
        return 155;
    Header *h = reading(d);
    if (!d->current || !h || (h->scope & 0x20) || !d->rowTable || *length < 4) {
        *length = 0;
        return ABEND;
    }
    uint32_t capacity = *length, used = 4, status = 0, count = h->rowCount;
    int32_t rows = 0;
    bool variable = h->variable != 0;
    uint32_t skip = !variable && (uint32_t)h->lastRows < count ? count - (uint32_t)h->lastRows : 0;
    for (;;) {
        if (d->rowsSent >= (uint32_t)h->firstRows || d->cursor >= count) {
            status = 510;
            break;
        }
        RowVector row = d->rowTable[d->cursor];
        if (!variable) {
            if (used + h->streamRowSize2 > capacity)
                break;
            if (d->cursor < skip) {
                // Leading rows of a last-rows limit take room but are not written.
                used += h->streamRowSize2;
                ++d->cursor;
                continue;
            }
            if (h->distinct && d->cursor + 1 < count && same_row(h, row, d->rowTable[d->cursor + 1])) {
                ++d->cursor;
                continue;
            }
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
    *length = used;
    return status;                 // the sample stays attached, also at the end
}

namespace {
int16_t present_word = 0, absent_word = -1;

// One output column's value into its descriptor entry; data null for a
// null value. Translated into the caller's code page when asked.
uint32_t fill_entry(const Column *c, sqlvar &v, const uint8_t *data, int32_t length, const CallerContext *translate)
{
    v.sqlind = &present_word;
    if (!data) {
        v.sqllen = 0;
        v.sqlind = &absent_word;
        return 0;
    }
    if (translate && translated(c) && v.sqldata) {
        int32_t room = (c->flags & F_VARIABLE) ? c->length - 2 : c->length;
        int32_t n = 0;
        uint32_t st = translate_out(c, translate->codepage, static_cast<uint8_t *>(v.sqldata), room, data, length, &n);
        if (!st) {
            if ((c->flags & F_VARIABLE) && n < room)
                static_cast<char *>(v.sqldata)[n] = 0;
            v.sqllen = (int16_t)((c->flags & F_VARIABLE) ? n : length);
        }
        return st;
    }
    v.sqldata = const_cast<uint8_t *>(data);
    v.sqllen = (int16_t)length;
    return 0;
}

// The next record of a block-mode sample into the entries: fixed records
// of the record length, or offset-table rows (each column at the offset its
// table gives, the row as long as its last entry says).
uint32_t block_row(Distributor *d, Header *h, sqlda *out, const CallerContext *translate)
{
    if (!d->readBuffer)
        return 514;
    if (++d->readIndex > d->readBuffer->rows) {
        Buffer *next = d->readBuffer->next;
        while (next && next->rows == 0)
            next = next->next;
        if (!next)
            return 514;
        d->readBuffer = next;
        d->readPos = next->data();
        d->readIndex = 1;
    }
    const uint8_t *row = d->readPos;
    bool table = h->variable && !(h->scope & 0x40);
    uint32_t rowLength = h->recordLength;
    if (table) {
        uint16_t total;
        memcpy(&total, row + 2 * h->outputCount, 2);
        rowLength = total;
    }
    uint32_t status = 0;
    int k = 0;
    for (const Column *c = columns_of(h); c && (c->flags & F_OUTPUT) && k < out->sqld; c = c->nextOutput, ++k) {
        uint16_t at = c->recordOffset;
        if (table)
            memcpy(&at, row + 2 * (c->number - 1), 2);
        const uint8_t *data = row + at;
        int32_t length = c->length;
        if (c->flags & F_VARIABLE) {
            uint16_t l;
            memcpy(&l, data, 2);
            length = l;
            data += 2;
        }
        if (uint32_t st = fill_entry(c, out->sqlvar[k], data, length, translate))
            status = st;
    }
    d->readPos += rowLength;
    return status;
}
} // namespace

uint32_t GetServerRow(uint32_t check, Distributor *d, const CallerContext *caller, struct sqlda *out)
{
    if (!valid(check, d))
        return STALE;
    if (d->flags & 0x2000000)
        return 155;
    Header *h = reading(d);
    if (!h) {
        RAS1_Printf(&epb, __LINE__, "NULL pBufHdr in Get Server Row status code = %d", 302);
        return 302;
    }
    const CallerContext *translate = (d->nls & 0x80) && caller && (caller->options & 0x10000) ? caller : nullptr;
    if (h->scope & 0x20) {
        // Block mode counts its rows by the buffers' record counts.
        uint32_t st = ++d->rowNumber > (uint32_t)h->firstRows ? 514u : block_row(d, h, out, translate);
        if (st == 514) {
            uint32_t released = ReleaseBuffer(check, d);
            return released ? released : 514u;
        }
        return st;
    }
    uint32_t count = std::min<uint32_t>(h->rowCount, (uint32_t)h->firstRows);
    if (d->rowNumber == 0 && (uint32_t)h->lastRows < count) {
        uint32_t skip = count - (uint32_t)h->lastRows;
        d->rowNumber += skip;
        d->cursor += skip;
    }
    if (++d->rowNumber > count || !d->rowTable) {
        uint32_t st = ReleaseBuffer(check, d);
        return st ? st : 514u;
    }
    RowVector row = d->rowTable[d->cursor];
    uint32_t status = 0;
    int k = 0;
    for (const Column *c = columns_of(h); c && (c->flags & F_OUTPUT) && k < out->sqld; c = c->nextOutput, ++k) {
        const uint8_t *data;
        int32_t l;
        if (!value_of(c, row, &data, &l))
            data = nullptr;
        if (uint32_t st = fill_entry(c, out->sqlvar[k], data, l, translate))
            status = st;
    }
    ++d->cursor;
    return status;
}

uint32_t GetColumnCount(uint32_t check, Distributor *d, uint32_t *count)
{
    if (!valid(check, d))
        return STALE;
    if (d->flags & 0x2000000)
        return 155;
    Header *h = reading(d);
    if (!h)
        return 302;
    *count = h->outputCount;
    return 0;
}

uint32_t GetColumnList(uint32_t check, Distributor *d, Column *out)
{
    if (!valid(check, d))
        return STALE;
    if (d->flags & 0x2000000)
        return 155;
    // The distributor's own columns: a member of a shared view reads the
    // shared sample through its private header's columns, in its order.
    Header *h = reading(d);
    if (!h)
        return 302;
    size_t k = 0;
    for (const Column *c = columns_of(h); c; c = c->nextOutput) {
        if (c->kind != K_OUTPUT && c->kind != K_OUTPUT_FILTER)
            continue;
        Column &copy = out[k++];
        memcpy(static_cast<void *>(&copy), c, sizeof(Column));
        if (d->nls & 0x20000)
            copy.currentLength = copy.length;
        // Only a requester with national-language support sees the flag.
        if ((copy.flags & F_NLS) && (d->nls & 0x10001) != 0x10001)
            copy.flags &= ~F_NLS;
    }
    return 0;
}

uint32_t QueryServerRowset(uint32_t check, Distributor *d, uint32_t info[5])
{
    if (!valid(check, d))
        return STALE;
    if (d->flags & 0x2000000)
        return 155;
    Header *h = reading(d);
    if (!h)
        return 302;
    uint64_t t = d->collector ? d->collector->sampleTime : 0;
    info[0] = h->outputCount;
    info[1] = h->rowCount;
    info[2] = h->filteredCount;
    info[3] = (uint32_t)t;
    info[4] = (uint32_t)(t >> 32);
    return 0;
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
