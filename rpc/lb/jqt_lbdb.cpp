// The broker database: registrations in memory, indexed by every key in
// 256 buckets so that a lookup walks the bucket of one key only.
//
// Design notes
// - A record sits in the all list and in one bucket of each table whose key
//   it carries; it remembers its slot in each so removal is constant time
//   (the last pointer of a list fills the hole).
// - Partition names match without regard to case, so they are hashed in
//   lower case: a replacement or deletion naming the partition in other
//   letters finds the stored record.
// - Returned addresses are localised for the call under the database lock;
//   the localisation only rewrites bytes and never waits on the network.
#include "jqtlb.h"
#include "jqt0.h"
#include "bss1fmt.h"
#include <ctype.h>
#include <stdarg.h>
#include <stdio.h>
#include <new>
#include <stdlib.h>
#include <string.h>

RAS1_UNIT("NCS", "1.0");
#define RAS1_IF(a, b) if (RAS1_ON(a) && RAS1_ON(b))

namespace {

enum : uint32_t { K_TYPE = 0x02, K_INTERFACE = 0x04, K_OBJECT = 0x08, K_ANNOTATION = 0x10, K_PARTITION = 0x20,
                  K_ADDRESS = 0x40, K_EXACT = 0x80 };
enum : uint32_t { L_OBJECT, L_TYPE, L_INTERFACE, L_ANNOTATION, L_PARTITION, L_ALL, L_KINDS };

struct rec;
struct list {
    uint32_t kind = 0;
    uint32_t origin = 0;
    uint32_t count = 0;
    uint32_t capacity = 0;
    rec **records = nullptr;
};

struct rec {
    uint32_t mask;
    uint32_t slot[L_KINDS];
    uint32_t use;
    char partition[LB_PID];
    lb__entry_t entry;
};

struct key {
    uint32_t mask = 0;
    list *lists[5] = {};
    uint32_t kinds[5] = {};
    uint32_t nlists = 0;
    char partition[LB_PID] = {};
    uint32_t annotation_length = 0;
    uint32_t compare = 0;
    list *search = nullptr;
};

uint32_t hash_string(const char *s, uint32_t max, bool fold)
{
    uint32_t h = 0;
    for (uint32_t i = 0; i < max && s[i]; ++i)
        h ^= fold ? (uint8_t)tolower((uint8_t)s[i]) : (uint8_t)s[i];
    return h & 0xFF;
}

uint32_t hash_uuid(const uuid__t *u)
{
    const uint8_t *b = reinterpret_cast<const uint8_t *>(u);
    uint32_t h = 0;
    for (int i = 0; i < 16; ++i)
        h ^= b[i];
    return h;
}

bool is_nil(const uuid__t *u) { return !u || uuid__equal(u, &uuid__nil); }

bool blank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; }

} // namespace

struct JQTD_db {
    uint32_t records = 0;
    list all;
    list object[256];
    list type[256];
    list iface[256];
    list annotation[256];
    list partition[256];
    BSS1_lock_t lock{};
};

namespace {

// Builds the operation key, trims the annotation in place and checks the
// address when the operation names one.
uint32_t check_entry(JQTD_db_t *db, lb__entry_t *e, const char *partition, uint32_t options, key &k,
                     uint32_t *status)
{
    RAS1_ENTRY();
    k = key();
    *status = 0;
    if (options & K_ADDRESS) {
        if (e->saddr_len <= 2 || e->saddr_len > LB_SADDR) {
            *status = JQT0_CODE(JQT1_STC_BAD_ENTRY);
            return 0;
        }
        k.compare = SOCKET_EQ_NETADDR | ((options & K_EXACT) ? SOCKET_EQ_PORT : 0);
    }
    uint32_t n = (uint32_t)strnlen(e->annotation, LB_ANNOTATION);
    uint32_t b = 0;
    while (b < n && blank(e->annotation[b]))
        ++b;
    while (n > b && blank(e->annotation[n - 1]))
        --n;
    n -= b;
    if (n < LB_ANNOTATION) {
        memmove(e->annotation, e->annotation + b, n);
        memset(e->annotation + n, 0, LB_ANNOTATION - n);
    }
    k.annotation_length = n;
    auto add = [&](uint32_t bit, list *l, uint32_t kind) {
        k.mask |= bit;
        k.lists[k.nlists] = l;
        k.kinds[k.nlists++] = kind;
    };
    if (partition && partition[0]) {
        memcpy(k.partition, partition, LB_PID);
        add(K_PARTITION, &db->partition[hash_string(partition, LB_PID, true)], L_PARTITION);
    }
    if (n) {
        add(K_ANNOTATION, &db->annotation[hash_string(e->annotation, LB_ANNOTATION, false)], L_ANNOTATION);
        k.search = k.lists[k.nlists - 1];
    }
    if (!is_nil(&e->interface_)) {
        add(K_INTERFACE, &db->iface[hash_uuid(&e->interface_)], L_INTERFACE);
        k.search = k.lists[k.nlists - 1];
    }
    if (!is_nil(&e->type)) {
        add(K_TYPE, &db->type[hash_uuid(&e->type)], L_TYPE);
        k.search = k.lists[k.nlists - 1];
    }
    if (!is_nil(&e->object)) {
        add(K_OBJECT, &db->object[hash_uuid(&e->object)], L_OBJECT);
        k.search = k.lists[k.nlists - 1];
    }
    if (!k.search)
        k.search = &db->all;
    k.mask |= options & K_ADDRESS;
    RAS1_IF(RAS1_INPUT, RAS1_DETAIL)
        JQTD0_FormatEntry(RAS1__scope.epb(), __LINE__, k.partition, e, "mask %02X, status 0x%08X\n", k.mask, *status);
    return k.mask;
}

bool matches(const key &k, const lb__entry_t *t, const rec *r, bool delete_mode)
{
    if (delete_mode && r->mask != k.mask)
        return false;
    if ((r->mask & k.mask & ~K_ADDRESS) != (k.mask & ~K_ADDRESS))
        return false;
    if ((k.mask & K_OBJECT) && !uuid__equal(&t->object, &r->entry.object))
        return false;
    if ((k.mask & K_TYPE) && !uuid__equal(&t->type, &r->entry.type))
        return false;
    if ((k.mask & K_INTERFACE) && !uuid__equal(&t->interface_, &r->entry.interface_))
        return false;
    if ((k.mask & K_ANNOTATION) && strncmp(t->annotation, r->entry.annotation, LB_ANNOTATION) != 0)
        return false;
    if (k.mask & K_ADDRESS) {
        socket__addr_t a{}, b{};
        memcpy(a.bytes, t->saddr, LB_SADDR);
        memcpy(b.bytes, r->entry.saddr, LB_SADDR);
        if (!socket__equal(&a, t->saddr_len, &b, r->entry.saddr_len, k.compare))
            return false;
    }
    return BSS1_Match(r->partition, k.partition, LB_PID) == 0;
}

void unlink(list *l, uint32_t kind, rec *r)
{
    RAS1_ENTRY();
    uint32_t s = r->slot[kind];
    if (s >= l->count || l->records[s] != r)
        JQT0_Abort(RAS1__scope.epb(), __LINE__, kind == L_ALL ? "All array inconsistent" : "Key array inconsistency");
    rec *last = l->records[l->count - 1];
    l->records[s] = last;
    last->slot[kind] = s;
    --l->count;
    --r->use;
    if (l->count)
        l->origin %= l->count;
    else
        l->origin = 0;
}

// Walks the search list from a relative position; the position of the first
// match, or -1. Without a result pointer the match is removed.
int32_t find(JQTD_db_t *db, const key &k, int32_t start, const lb__entry_t *t, rec **result)
{
    RAS1_ENTRY();
    list *l = k.search;
    if (!db->records || !l->count || start < 0 || (uint32_t)start >= l->count)
        return -1;
    uint32_t idx = ((uint32_t)start + l->origin) % l->count;
    RAS1_PRINTF(RAS1_STATE | RAS1_DETAIL, "starting index is %u of %u, startpos=%d\n", idx, l->count, start);
    for (uint32_t p = (uint32_t)start; p < l->count; ++p, idx = (idx + 1) % l->count) {
        rec *r = l->records[idx];
        if (!matches(k, t, r, result == nullptr))
            continue;
        RAS1_IF(RAS1_INPUT, RAS1_DETAIL)
            JQTD0_FormatEntry(RAS1__scope.epb(), __LINE__, r->partition, &r->entry, "found\n");
        if (result) {
            *result = r;
            return (int32_t)p;
        }
        for (uint32_t i = 0; i < k.nlists; ++i)
            unlink(k.lists[i], k.kinds[i], r);
        unlink(&db->all, L_ALL, r);
        if (r->use != 0)
            JQT0_Abort(RAS1__scope.epb(), __LINE__, "Bad use count");
        free(r);
        --db->records;
        return (int32_t)p;
    }
    return -1;
}

bool append(list *l, uint32_t kind, rec *r)
{
    if (l->count == l->capacity) {
        rec **grown = static_cast<rec **>(malloc(sizeof(rec *) * (l->capacity + 32)));
        if (!grown)
            return false;
        if (l->count)
            memcpy(grown, l->records, sizeof(rec *) * l->count);
        free(l->records);
        l->records = grown;
        l->capacity += 32;
    }
    r->slot[kind] = l->count;
    l->records[l->count++] = r;
    ++r->use;
    return true;
}

} // namespace

JVO_API uint32_t JQTD0_Init(JQTD_db_t **db, const char *)
{
    RAS1_ENTRY();
    JQTD_db_t *d = new (std::nothrow) JQTD_db_t();
    if (!d)
        return JQT0_CODE(JQT1_STC_CANT_MALLOC);
    BSS1_InitializeLock(&d->lock);
    *db = d;
    return 0;
}

JVO_API uint32_t JQTD0_Count(JQTD_db_t *db)
{
    bss1::guard g(db->lock);
    return db->records;
}

JVO_API uint32_t JQTD0_Insert(void *call, JQTD_db_t *db, lb__entry_t *entry, const char *partition)
{
    RAS1_ENTRY();
    socket__addr_t a{};
    memcpy(a.bytes, entry->saddr, LB_SADDR);
    if (entry->saddr_len <= LB_SADDR && JQTS0_LocalizeAddress(call, &a, entry->saddr_len, 0) == 0)
        memcpy(entry->saddr, a.bytes, LB_SADDR);
    key k;
    uint32_t status;
    uint32_t mask = check_entry(db, entry, partition, K_ADDRESS, k, &status);
    if (status)
        return status;
    rec *r = static_cast<rec *>(calloc(1, sizeof(rec)));
    bss1::guard g(db->lock);
    find(db, k, 0, entry, nullptr);
    if (!r)
        return JQT0_CODE(JQT1_STC_CANT_MALLOC);
    r->mask = mask;
    memcpy(r->partition, k.partition, LB_PID);
    r->entry = *entry;
    // Growth failure on any list undoes the lists taken so far: the
    // database never holds a record that is only partly linked.
    uint32_t done = 0;
    bool ok = append(&db->all, L_ALL, r);
    for (; ok && done < k.nlists; ++done)
        ok = append(k.lists[done], k.kinds[done], r);
    if (!ok) {
        uint32_t linked = r->use;
        if (linked) {
            unlink(&db->all, L_ALL, r);
            for (uint32_t i = 0; i + 1 < linked; ++i)
                unlink(k.lists[i], k.kinds[i], r);
        }
        free(r);
        return JQT0_CODE(JQT1_STC_CANT_MALLOC);
    }
    ++db->records;
    return 0;
}

JVO_API uint32_t JQTD0_Delete(void *call, JQTD_db_t *db, lb__entry_t *entry, const char *partition)
{
    RAS1_ENTRY();
    socket__addr_t a{};
    memcpy(a.bytes, entry->saddr, LB_SADDR);
    if (entry->saddr_len <= LB_SADDR && JQTS0_LocalizeAddress(call, &a, entry->saddr_len, 0) == 0)
        memcpy(entry->saddr, a.bytes, LB_SADDR);
    key k;
    uint32_t status;
    check_entry(db, entry, partition, K_ADDRESS | K_EXACT, k, &status);
    if (status)
        return status;
    bss1::guard g(db->lock);
    if (find(db, k, 0, entry, nullptr) < 0) {
        if (RAS1_ON(RAS1_DETAIL))
            JQT0_CODE(JQT1_STC_NOT_REGISTERED);
        return JQT1_STC_NOT_REGISTERED;
    }
    return 0;
}

JVO_API uint32_t JQTD0_Lookup(void *call, JQTD_db_t *db, const uuid__t *object, const uuid__t *type,
                              const uuid__t *interface_, const char *annotation, int32_t *entry_handle,
                              uint32_t max, uint32_t *count, lb__entry_t *entries, const char *partition)
{
    RAS1_ENTRY();
    lb__entry_t t{};
    if (object)
        t.object = *object;
    if (type)
        t.type = *type;
    if (interface_)
        t.interface_ = *interface_;
    if (annotation)
        memcpy(t.annotation, annotation, LB_ANNOTATION);
    key k;
    uint32_t status;
    check_entry(db, &t, partition, 0, k, &status);
    *count = 0;
    if (max == 0) {
        *entry_handle = 0;
        return JQT1_STC_CANT_ACCESS;
    }
    bool pass = (JQTD_Anchor()->flags & JQTD_PASS_PARTITION_RESULTS) != 0;
    bss1::guard g(db->lock);
    int32_t pos = *entry_handle;
    uint32_t taken = 0;
    bool rotate = false, at_end = true;
    while (pos >= 0 && taken < max) {
        rec *r = nullptr;
        int32_t p = find(db, k, pos, &t, &r);
        if (p < 0) {
            pos = -1;
            break;
        }
        pos = p + 1;
        lb__entry_t &out = entries[taken];
        out = r->entry;
        if (!r->partition[0] || !pass) {
            socket__addr_t a{};
            memcpy(a.bytes, out.saddr, LB_SADDR);
            uint32_t ls = JQTS0_LocalizeAddress(call, &a, out.saddr_len, (out.flags & LB_LOCALIZE_NETWORK) ? 2 : 1);
            if (ls == JQT1_STC_ADDRESSINACCESSIBLE)
                continue;
            memcpy(out.saddr, a.bytes, LB_SADDR);
        }
        if (out.flags & LB_ROTATE)
            rotate = true;
        ++taken;
    }
    // A walk that filled the maximum stops without looking further: the
    // caller learns that nothing is left from the next call.
    if (pos >= 0)
        at_end = false;
    if (!taken) {
        *entry_handle = 0;
        if (RAS1_ON(RAS1_DETAIL))
            JQT0_CODE(JQT1_STC_NOT_REGISTERED);
        return JQT1_STC_NOT_REGISTERED;
    }
    if (rotate && k.search->count) {
        k.search->origin = (k.search->origin + 1) % k.search->count;
        RAS1_PRINTF(RAS1_STATE | RAS1_DETAIL, "array %p, pos %u, cnt %u\n", (void *)k.search, k.search->origin,
                    k.search->count);
        if (!at_end)
            --pos;
    }
    *entry_handle = at_end ? 0 : pos;
    *count = taken;
    RAS1_PRINTF(RAS1_STATE | RAS1_DETAIL, "Lookup returned %u results, handle=%d\n", taken, *entry_handle);
    return 0;
}

JVO_API void JQTD0_FormatEntry(RAS1_epb_t *epb, uint32_t line, const char *partition, const lb__entry_t *e,
                               const char *heading, ...)
{
    char text[2048];
    int n = 0;
    va_list ap;
    va_start(ap, heading);
    n = vsnprintf(text, sizeof text, heading, ap);
    va_end(ap);
    auto put = [&](const char *fmt, auto... args) {
        if (n >= 0 && (size_t)n < sizeof text)
            n += snprintf(text + n, sizeof text - (size_t)n, fmt, args...);
    };
    if (partition && partition[0])
        put("%12s: %.*s\n", "partition", (int)strnlen(partition, LB_PID), partition);
    char u[40];
    uuid__encode(&e->object, u);
    put("%12s: %s\n", "object", u);
    uuid__encode(&e->type, u);
    put("%12s: %s\n", "type", u);
    uuid__encode(&e->interface_, u);
    put("%12s: %s\n", "interface", u);
    put("%12s: %.64s\n", "annotation", e->annotation);
    put("%12s: 0x%-12X%12s: %-12u\n", "flags", e->flags, "addr-len", e->saddr_len);
    if (e->saddr_len && e->saddr_len <= LB_SADDR) {
        socket__addr_t a{};
        memcpy(a.bytes, e->saddr, LB_SADDR);
        char name[101];
        uint32_t len = 100, port = 0, st = 0;
        socket__to_numeric_name(&a, e->saddr_len, name, &len, &port, &st);
        if (!st)
            put("%12s: %.*s[%u]\n", "saddr", (int)len, name, port);
        else
            for (uint32_t i = 0; i < e->saddr_len; ++i)
                put(i + 1 == e->saddr_len ? "%02X\n" : "%02X", e->saddr[i]);
    }
    RAS1_Printf(epb, line, "%s", text);
}
