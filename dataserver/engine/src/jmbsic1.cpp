// The index object: the simple predicates on a table's key handed to its
// probe as a list of index filters, and the lowest key value they allow.
#include "vst1.h"
#include "ras1.h"
#include <algorithm>
#include <stdlib.h>
#include <vector>
#include <string.h>

RAS1_UNIT("JMBSIC1", "1.1");

namespace vst1 {
namespace {
void padded(char (&field)[11], const char *text, int16_t length)
{
    memset(field, ' ', 10);
    field[10] = 0;
    size_t n = text && length > 0 ? strnlen(text, (size_t)length) : 0;
    memcpy(field, text, n < 10 ? n : 10);
}

bool valid(uint32_t check, const Index *x) { return JMB_HandleMatches(check, x); }

// A marker's current value into the filter's value buffer, cut to the data length.
void refresh(IndexFilter *f)
{
    if (!f->marker)
        return;
    int16_t n;
    memcpy(&n, f->marker + 2, 2);
    if (n < 0)
        n = 0;
    if (n > f->pub.data_length)
        n = f->pub.data_length;
    memcpy(f->pub.value, f->marker + 16, (size_t)n);
    f->pub.value[n] = 0;
    f->pub.value_length = n;
}

IndexFilter *step(Index *x)
{
    x->cursor = x->cursor ? x->cursor->next : x->first;
    return x->cursor;
}
} // namespace

uint32_t CreateIndex(const char *application, int16_t application_length, const char *table, int16_t table_length,
                     int32_t key_count, const char *const *names, const int16_t *offsets, const int16_t *lengths,
                     JMB_Handle *out)
{
    *out = JMB_Handle{0, nullptr};
    bool system = application && application_length >= 6 && memcmp(application, "SYSTEM", 6) == 0 &&
                  (application_length == 6 || application[6] == ' ' || application[6] == 0);
    if (system || key_count < 0)
        key_count = 0;
    int32_t key_length = system ? 1 : 0;
    for (int32_t k = 0; k < key_count; ++k)
        if (offsets[k] + lengths[k] > key_length)
            key_length = offsets[k] + lengths[k];
    auto *x = static_cast<Index *>(calloc(1, sizeof(Index)));
    if (!x)
        return NO_STORAGE;
    x->names = static_cast<char(*)[10]>(calloc((size_t)key_count + 1, 10));
    x->offsets = static_cast<int16_t *>(calloc((size_t)key_count + 1, sizeof(int16_t)));
    x->lengths = static_cast<int16_t *>(calloc((size_t)key_count + 1, sizeof(int16_t)));
    x->key = static_cast<uint8_t *>(calloc((size_t)key_length + 1, 1));
    if (!x->names || !x->offsets || !x->lengths || !x->key) {
        free(x->names);
        free(x->offsets);
        free(x->lengths);
        free(x->key);
        free(x);
        return NO_STORAGE;
    }
    memcpy(x->eye, "VSIO", 4);
    x->self = x;
    size_t n = application ? strnlen(application, (size_t)std::max<int16_t>(application_length, 0)) : 0;
    memcpy(x->application, application, n < 8 ? n : 8);
    x->application_length = application_length;
    n = table ? strnlen(table, (size_t)std::max<int16_t>(table_length, 0)) : 0;
    memcpy(x->table, table, n < 10 ? n : 10);
    x->table_length = table_length;
    x->key_count = key_count;
    for (int32_t k = 0; k < key_count; ++k) {
        size_t m = strnlen(names[k], 10);
        memcpy(x->names[k], names[k], m);
        x->offsets[k] = offsets[k];
        x->lengths[k] = lengths[k];
    }
    x->key_length = (int16_t)key_length;
    x->check = NextId();
    *out = JMB_Handle{JMB_CheckWord(x->check, 0), x};
    return 0;
}

uint32_t ResetFilterList(uint32_t check, Index *x)
{
    if (!valid(check, x))
        return STALE;
    x->cursor = nullptr;
    x->logical = 0;
    return 0;
}

uint32_t GetFilterListCount(uint32_t check, Index *x, int32_t *count)
{
    if (!valid(check, x))
        return STALE;
    *count = x->filter_count;
    return 0;
}

uint32_t GetFilter(uint32_t check, Index *x, IndexFilterOut *out)
{
    if (!valid(check, x))
        return STALE;
    IndexFilter *f = x->first ? step(x) : nullptr;
    if (!f)
        return 63;
    refresh(f);
    static const char empty[1] = {0};
    static const uint8_t none[1] = {0};
    x->logical = f->pub.op == IX_OR || f->pub.op == IX_AND;
    out->record = &f->pub;
    out->column = x->logical ? empty : f->pub.cut_column;
    out->value = x->logical ? none : f->pub.value;
    return 0;
}

uint32_t GetIndexFilter(uint32_t check, Index *x, IndexFilterRecord **out)
{
    if (!valid(check, x))
        return STALE;
    if (!x->first)
        return 60;
    IndexFilter *f = step(x);
    if (!f)
        return 63;
    refresh(f);
    x->logical = f->pub.op == IX_OR;
    *out = &f->pub;
    return 0;
}

uint32_t GetIndexKey(uint32_t check, Index *x, IndexKey *out)
{
    if (!valid(check, x))
        return STALE;
    *out = IndexKey{0, nullptr};
    memset(x->key, ' ', (size_t)x->key_length);
    x->key_in_use = 0;
    if (memcmp(x->application, "SYSTEM", 6) == 0 && x->application[6] == 0) {
        static const struct {
            const char *table;
            char key;
        } system[] = {{"SYSAPPLS", 'A'},  {"SYSTABLES", 'T'}, {"SYSVIEWS", 'V'},   {"SYSDOMAINS", 'D'},
                      {"SYSJOINS", 'J'},  {"SYSPARMS", 'P'},  {"SYSINDEXES", 'I'}, {"SYSCOLUMNS", 'C'}};
        x->key[0] = ' ';
        for (auto &s : system)
            if (strcmp(x->table, s.table) == 0)
                x->key[0] = (uint8_t)s.key;
        *out = IndexKey{1, x->key};
        return 0;
    }
    IndexFilter *saved = x->cursor;
    std::vector<int> mark((size_t)x->key_count, 0);
    bool negated = false;
    x->cursor = nullptr;
    for (IndexFilter *f = x->first; f; f = f->next) {
        refresh(f);
        int16_t op = f->pub.op;
        if (op == IX_NOT)
            negated = true;
        if (op != IX_EQ && op != IX_GE && op != IX_GT && op != IX_LIKE)
            continue;   // <, <=, <> and the logical operators put nothing into the key
        for (int32_t k = 0; k < x->key_count; ++k) {
            size_t n = strnlen(x->names[k], 10);
            const char *blank = static_cast<const char *>(memchr(x->names[k], ' ', n));
            if (blank)
                n = (size_t)(blank - x->names[k]);
            size_t fn = strnlen(f->pub.cut_column, 10);
            if (n != fn || memcmp(x->names[k], f->pub.cut_column, n) != 0)
                continue;
            mark[(size_t)k] = op == IX_LIKE ? 2 : 1;
            uint8_t *at = x->key + x->offsets[k];
            int16_t m = std::min(f->pub.value_length, x->lengths[k]);
            if (at[0] == ' ' || memcmp(f->pub.value, at, (size_t)m) < 0) {
                memset(at, ' ', (size_t)x->lengths[k]);
                memcpy(at, f->pub.value, (size_t)m);
            }
            break;
        }
    }
    x->cursor = saved;
    int32_t length = 0;
    bool ended = false;
    for (int32_t k = 0; k < x->key_count && !ended; ++k) {
        if (mark[(size_t)k] == 1) {
            length = x->offsets[k] + x->lengths[k];
            continue;
        }
        length = x->offsets[k];
        if (mark[(size_t)k] == 2) {
            const uint8_t *part = x->key + x->offsets[k];
            const void *star = memchr(part, '*', (size_t)x->lengths[k]);
            const void *pct = memchr(part, '%', (size_t)x->lengths[k]);
            const void *end = star ? star : pct;
            if (end)
                length = (int32_t)(static_cast<const uint8_t *>(end) - x->key);
        }
        memset(x->key + length, 0, (size_t)(x->key_length - length));
        ended = true;
    }
    x->key_in_use = (int16_t)length;
    if (negated || length < 1 || length > x->key_length) {
        x->key_in_use = 0;
        return 60;
    }
    *out = IndexKey{(int16_t)length, x->key};
    return 0;
}

uint32_t GetIndexKeyColumns(uint32_t check, Index *x, IndexColumns *out)
{
    if (!valid(check, x))
        return STALE;
    if (!out || x->key_count == 0)
        return 60;
    *out = IndexColumns{x->key_count, x->offsets, x->lengths, x->names};
    return 0;
}

uint32_t CreateIndexFilter(uint32_t check, Index *x, const char *application, int16_t application_length,
                           const char *table, int16_t table_length, const char *column, int16_t column_length,
                           int16_t op, int16_t data_length, int16_t type, const char *second, int16_t second_length,
                           const void *value, int16_t value_length, const uint8_t *marker)
{
    RAS1_ENTRY();
    if (!valid(check, x))
        RAS1_RETURN(STALE);
    if (type >= 384)
        type = (int16_t)(type & ~1);
    if (type == 1022)
        type = 452;
    else if (type == 1018)
        type = 448;
    bool varying = type == 448;
    int32_t needed = value_length + (varying ? 2 : 0);
    if (needed > data_length && !marker) {
        RAS1_PRINTF(RAS1_ERROR,
                    "Value length: %d exceeds data length: %d for column: %.*s in table: %.*s Application: %.*s \n",
                    (int)value_length, (int)data_length, (int)column_length, column, (int)table_length, table,
                    (int)application_length, application);
        RAS1_RETURN(58u);
    }
    auto *f = static_cast<IndexFilter *>(calloc(1, sizeof(IndexFilter) + (size_t)std::max<int16_t>(data_length, 0) + 3));
    if (!f)
        RAS1_RETURN(0u);
    f->marker = marker;
    IndexFilterRecord &p = f->pub;
    p.op = op;
    p.data_length = data_length;
    p.type = type;
    padded(p.application, application, application_length);
    padded(p.table, table, table_length);
    padded(p.column, column, column_length);
    padded(p.second, second, second_length);
    size_t n = column && column_length > 0 ? strnlen(column, (size_t)column_length) : 0;
    const char *blank = n ? static_cast<const char *>(memchr(column, ' ', n)) : nullptr;
    if (blank)
        n = (size_t)(blank - column);
    memcpy(p.cut_column, column, n < 10 ? n : 10);
    p.lengths[0] = application_length;
    p.lengths[1] = table_length;
    p.lengths[2] = column_length;
    p.lengths[3] = second_length;
    p.value = reinterpret_cast<uint8_t *>(f + 1);
    memset(p.value, ' ', (size_t)std::max<int16_t>(data_length, 0) + 1);
    p.flags = 0x40000000u | (varying ? 0x10000000u : 0) | ((type == 1006 || type == 2) ? 0x00200000u : 0);
    if (!marker && value && value_length > 0) {
        memcpy(p.value, value, (size_t)value_length);
        p.value[value_length] = 0;
        p.value_length = value_length;
    }
    f->prev = x->last;
    if (x->last)
        x->last->next = f;
    else
        x->first = f;
    x->last = f;
    p.number = (int16_t)++x->filter_count;
    RAS1_RETURN(0u);
}

uint32_t DestroyIndex(uint32_t check, Index *x)
{
    if (!valid(check, x))
        return STALE;
    for (IndexFilter *f = x->first; f;) {
        IndexFilter *next = f->next;
        free(f);
        f = next;
    }
    __atomic_store_n(&x->check, JMB_CHECK_DESTROYED, __ATOMIC_RELEASE);
    free(x->names);
    free(x->offsets);
    free(x->lengths);
    free(x->key);
    free(x);
    return 0;
}

} // namespace vst1
