// The QZ/DS wire encoding (qzdswire.h).
#include "qzdswire.h"
#include <string.h>

namespace qzds {

namespace {
inline bool int_differs(uint32_t drep) { return (drep & JQTR_DREP_INT) != (JQTR_DREP_LOCAL & JQTR_DREP_INT); }
inline bool char_differs(uint32_t drep) { return (drep & JQTR_DREP_CHAR) != (JQTR_DREP_LOCAL & JQTR_DREP_CHAR); }
// Texts, keys and system identifiers are bounded by their 16-bit counts.
constexpr int32_t TEXT_MAX = 65534;
} // namespace

uint32_t local_drep() { return JQTR_DREP_LOCAL; }

[[noreturn]] void bound_fault() { PFM1_Raise(JQT1_STC_INVALID_BOUND); }

// --- writer -------------------------------------------------------------------------------

uint8_t *Out::room(uint32_t n)
{
    if (pos_ > cap_ || n > cap_ - pos_)
        PFM1_Raise(JQT1_STC_OUT_ARGS_TOO_BIG);
    uint8_t *p = body_ + pos_;
    pos_ += n;
    return p;
}

void Out::align(uint32_t width)
{
    uint32_t at = (pos_ + width - 1) & ~(width - 1);
    if (at != pos_)
        memset(room(at - pos_), 0, at - pos_);
}

void Out::L(int32_t v)
{
    align(4);
    uint32_t u = (uint32_t)v;
    if (int_differs(drep_))
        u = __builtin_bswap32(u);
    memcpy(room(4), &u, 4);
}

void Out::S(uint16_t v)
{
    align(2);
    if (int_differs(drep_))
        v = __builtin_bswap16(v);
    memcpy(room(2), &v, 2);
}

void Out::C(const char *p, uint32_t n)
{
    uint8_t *d = room(n);
    if (char_differs(drep_)) {
        const uint8_t *t = JQTR1_StaticData()->ascii_to_ebcdic;
        for (uint32_t i = 0; i < n; ++i) {
            uint8_t c = (uint8_t)p[i];
            d[i] = c < 128 ? t[c] : c;
        }
    } else if (n) {
        memcpy(d, p, n);
    }
}

void Out::B(const void *p, uint32_t n)
{
    uint8_t *d = room(n);
    if (n)
        memcpy(d, p, n);
}

// --- reader -------------------------------------------------------------------------------

const uint8_t *In::take(uint32_t n)
{
    if (pos_ > len_ || n > len_ - pos_)
        PFM1_Raise(JQT1_STC_BAD_PKT);
    const uint8_t *p = body_ + pos_;
    pos_ += n;
    return p;
}

void In::align(uint32_t width)
{
    uint32_t at = (pos_ + width - 1) & ~(width - 1);
    if (at != pos_)
        take(at - pos_);
}

bool In::same() const { return (drep_ & 0xFFFF) == (JQTR_DREP_LOCAL & 0xFFFF); }

int32_t In::L()
{
    align(4);
    uint32_t u;
    memcpy(&u, take(4), 4);
    if (int_differs(drep_))
        u = __builtin_bswap32(u);
    return (int32_t)u;
}

uint16_t In::S()
{
    align(2);
    uint16_t v;
    memcpy(&v, take(2), 2);
    return int_differs(drep_) ? __builtin_bswap16(v) : v;
}

void In::C(char *p, uint32_t n)
{
    const uint8_t *s = take(n);
    if (char_differs(drep_)) {
        const uint8_t *t = JQTR1_StaticData()->ebcdic_to_ascii;
        for (uint32_t i = 0; i < n; ++i)
            p[i] = (char)t[s[i]];
    } else if (n) {
        memcpy(p, s, n);
    }
}

void In::B(void *p, uint32_t n)
{
    const uint8_t *s = take(n);
    if (n)
        memcpy(p, s, n);
}

const uint8_t *In::span(uint32_t n) { return take(n); }

// --- storage ------------------------------------------------------------------------------

Arena::~Arena()
{
    for (void *b : blocks_)
        rpc__free(b);
}

void *Arena::get(size_t size)
{
    blocks_.reserve(blocks_.size() + 1);
    void *p = rpc__malloc((uint32_t)size);
    memset(p, 0, size);
    blocks_.push_back(p);
    return p;
}

// --- texts ------------------------------------------------------------------------------------

namespace {
// The count of a counted field: length + 1, 0 for "none"; lengths beyond
// the 16-bit bound are refused before anything is laid out.
uint16_t count_of(int32_t length)
{
    if (length < 0)
        return 0;
    if (length > TEXT_MAX)
        bound_fault();
    return (uint16_t)(length + 1);
}

// Reads count characters into storage of room characters and terminates;
// the length word is made to agree with what arrived.
void read_chars(In &in, uint32_t count, uint32_t room, char *dst, int32_t *length)
{
    check_bound(count, room);
    in.C(dst, count);
    dst[count] = 0;
    if (count == 0)
        *length = -1;
    else if (*length < 0 || (uint32_t)*length >= count)
        *length = (int32_t)count - 1;
    dst[*length < 0 ? 0 : *length] = 0;
}

void write_chars(Out &o, uint16_t count, const char *text)
{
    if (count == 0)
        return;
    o.C(text, count - 1u);
    o.C("", 1);
}

// The room a field of this capacity holds: capacity + 1 characters, none
// for a negative capacity.
uint32_t room_of(int32_t capacity) { return capacity < 0 ? 0 : (uint32_t)capacity + 1; }

// Writes the maximum count of a field of this capacity and returns the count
// of its content; both are checked against the 16-bit bound first.
uint16_t put_bounds(Out &o, int32_t capacity, int32_t length)
{
    if (capacity > TEXT_MAX)
        bound_fault();
    uint16_t max = (uint16_t)room_of(capacity);
    uint16_t n = count_of(length);
    check_bound(n, max);
    o.S(max);
    return n;
}

// The tail of a counted text: its length word, its count and the characters.
void put_chars(Out &o, int32_t length, uint16_t count, const char *text)
{
    o.L(length);
    o.S(count);
    write_chars(o, count, text);
}

void put_pairs(Out &o, const QZDS_AttributePair *pairs, uint32_t n)
{
    o.S((uint16_t)n);
    for (uint32_t i = 0; i < n; ++i) {
        o.L(pairs[i].key);
        o.L(pairs[i].value);
    }
}

uint32_t get_pairs(In &in, QZDS_AttributePair *pairs, uint32_t room)
{
    uint32_t n = in.S();
    check_bound(n, room);
    for (uint32_t i = 0; i < n; ++i) {
        pairs[i].key = in.L();
        pairs[i].value = in.L();
    }
    return n;
}
} // namespace

uint32_t size_text(const QZDS_Text *t) { return 16 + (t && t->length > 0 ? (uint32_t)t->length : 0); }
uint32_t size_buffer(int32_t length) { return 24 + (length > 0 ? (uint32_t)length : 0); }

void put_text(Out &o, const QZDS_Text *t)
{
    int32_t len = t ? t->length : -1;
    uint16_t n = count_of(len);
    o.S(n);
    put_chars(o, len < 0 ? -1 : len, n, t ? t->text : "");
}

QZDS_Text *get_text(In &in, Arena &a)
{
    uint16_t max = in.S();
    QZDS_Text *t = a.get<QZDS_Text>(max);
    t->length = in.L();
    uint16_t count = in.S();
    read_chars(in, count, max, t->text, &t->length);
    return t;
}

void put_renv(Out &o, const QZDS_RequesterEnv *e)
{
    uint16_t n = count_of(e->systemIDLength);
    o.S(n);
    o.L(e->requesterVersion);
    o.L(e->productID);
    o.L(e->systemType);
    o.L(e->systemLevel);
    for (int32_t r : e->reserved)
        o.L(r);
    put_chars(o, e->systemIDLength, n, e->systemID);
}

QZDS_RequesterEnv *get_renv(In &in, Arena &a)
{
    uint16_t max = in.S();
    QZDS_RequesterEnv *e = a.get<QZDS_RequesterEnv>(max);
    e->requesterVersion = in.L();
    e->productID = in.L();
    e->systemType = in.L();
    e->systemLevel = in.L();
    for (int32_t &r : e->reserved)
        r = in.L();
    e->systemIDLength = in.L();
    read_chars(in, in.S(), max, e->systemID, &e->systemIDLength);
    return e;
}

void put_senv(Out &o, const QZDS_ServerEnv *e)
{
    uint16_t n = put_bounds(o, e->capacity, e->systemIDLength);
    o.L(e->serverVersion);
    o.L(e->systemType);
    o.L(e->systemLevel);
    o.L(e->reserved1);
    o.L(e->reserved2);
    o.L(e->reserved3);
    o.L(e->capacity);
    put_chars(o, e->systemIDLength, n, e->systemID);
}

namespace {
void read_senv_fields(In &in, QZDS_ServerEnv *e)
{
    e->serverVersion = in.L();
    e->systemType = in.L();
    e->systemLevel = in.L();
    e->reserved1 = in.L();
    e->reserved2 = in.L();
    e->reserved3 = in.L();
}
} // namespace

QZDS_ServerEnv *get_senv(In &in, Arena &a)
{
    uint16_t max = in.S();
    QZDS_ServerEnv *e = a.get<QZDS_ServerEnv>(max);
    read_senv_fields(in, e);
    in.L();    // the sender's capacity: the storage decides
    e->capacity = (int32_t)max - 1;
    e->systemIDLength = in.L();
    read_chars(in, in.S(), max, e->systemID, &e->systemIDLength);
    return e;
}

void get_senv_into(In &in, QZDS_ServerEnv *e)
{
    in.S();
    read_senv_fields(in, e);
    in.L();
    e->systemIDLength = in.L();
    read_chars(in, in.S(), room_of(e->capacity), e->systemID, &e->systemIDLength);
}

// --- notify blocks ----------------------------------------------------------------------------

namespace {
uint16_t key_count(int32_t length)
{
    if (length < 0 || length > QZDS_NOTIFYKEY_MAX)
        bound_fault();
    return (uint16_t)(length + 1);
}

template <class T> void put_notify_tail(Out &o, const T *b, uint16_t n)
{
    o.L(b->notifyMethod);
    o.B(b->notifyTarget, 16);
    o.B(b->notifyParm, 16);
    o.C(b->filler, 16);
    o.C(b->serverChars, 16);
    o.L(b->notifyKeyLength);
    o.S(n);
    o.C(b->notifyKey, n);
}

template <class T> void get_notify_tail(In &in, T *b, uint16_t max)
{
    b->notifyMethod = in.L();
    in.B(b->notifyTarget, 16);
    in.B(b->notifyParm, 16);
    in.C(b->filler, 16);
    in.C(b->serverChars, 16);
    b->notifyKeyLength = in.L();
    uint16_t n = in.S();
    check_bound(n, max);
    if (n == 0 || n > QZDS_NOTIFYKEY_MAX + 1)
        bound_fault();
    in.C(b->notifyKey, n);
    // The key is what arrived, with a terminator behind it.
    b->notifyKeyLength = n - 1;
    b->notifyKey[n] = 0;
}
} // namespace

void put_notify_block(Out &o, const QZDS_NotifyBlock *b)
{
    uint16_t n = key_count(b->notifyKeyLength);
    o.S(n);
    o.L(b->notifyAlias);
    o.S(b->requestInstance);
    o.C(b->eyeCatcher, 4);
    put_notify_tail(o, b, n);
}

QZDS_NotifyBlock *get_notify_block(In &in, Arena &a)
{
    uint16_t max = in.S();
    QZDS_NotifyBlock *b = a.get<QZDS_NotifyBlock>(max);
    b->notifyAlias = in.L();
    b->requestInstance = in.S();
    in.C(b->eyeCatcher, 4);
    get_notify_tail(in, b, max);
    return b;
}

void put_notify_record(Out &o, const QZDS_NotifyRecord *r)
{
    uint16_t n = key_count(r->notifyKeyLength);
    o.S(n);
    put_notify_tail(o, r, n);
}

QZDS_NotifyRecord *get_notify_record(In &in, Arena &a)
{
    uint16_t max = in.S();
    QZDS_NotifyRecord *r = a.get<QZDS_NotifyRecord>(max);
    get_notify_tail(in, r, max);
    return r;
}

// --- attribute lists ----------------------------------------------------------------------------

void put_attrs(Out &o, const QZDS_AttributeList *l)
{
    uint32_t max = room_of(l->size);
    uint32_t n = room_of(l->last);
    if (max > 65535)
        bound_fault();
    check_bound(n, max);
    o.S((uint16_t)max);
    o.L(l->last);
    o.L(l->size);
    o.L(l->count);
    put_pairs(o, l->pairs, n);
}

namespace {
void read_pairs(In &in, QZDS_AttributeList *l, uint32_t room)
{
    l->last = in.L();
    in.L();
    l->count = in.L();
    l->last = (int32_t)get_pairs(in, l->pairs, room) - 1;
}
} // namespace

QZDS_AttributeList *get_attrs(In &in, Arena &a)
{
    uint16_t max = in.S();
    QZDS_AttributeList *l = a.get<QZDS_AttributeList>((size_t)max * sizeof(QZDS_AttributePair));
    read_pairs(in, l, max);
    l->size = (int32_t)max - 1;
    return l;
}

void get_attrs_into(In &in, QZDS_AttributeList *l)
{
    in.S();
    read_pairs(in, l, room_of(l->size));
}

// --- descriptor areas ------------------------------------------------------------------------------

void put_coldesc(Out &o, const QZDS_ColumnDescriptor &c)
{
    o.S(c.type);
    o.S(c.length);
    o.L(c.data);
    o.S(c.nameLength);
    o.C(c.name, 30);
}

void get_coldesc(In &in, QZDS_ColumnDescriptor &c)
{
    c.type = in.S();
    c.length = in.S();
    c.data = in.L();
    c.nameLength = in.S();
    in.C(c.name, 30);
    if (c.nameLength > 30)
        c.nameLength = 30;
}

void put_da(Out &o, const QZDS_DescriptorArea *d)
{
    uint32_t max = (uint32_t)(uint16_t)(d->sqln + 1u);
    uint32_t n = (uint32_t)(uint16_t)(d->sqld + 1u);
    check_bound(n, max);
    o.S((uint16_t)max);
    o.C(d->id, 8);
    o.L(d->byteCount);
    o.S(d->sqln);
    o.S(d->sqld);
    o.S((uint16_t)n);
    for (uint32_t i = 0; i < n; ++i)
        put_coldesc(o, d->entries[i]);
}

namespace {
void read_da(In &in, QZDS_DescriptorArea *d, uint32_t room)
{
    in.C(d->id, 8);
    d->byteCount = in.L();
    in.S();
    in.S();
    uint32_t n = in.S();
    check_bound(n, room);
    for (uint32_t i = 0; i < n; ++i)
        get_coldesc(in, d->entries[i]);
    d->sqld = (uint16_t)(n - 1);
}
} // namespace

QZDS_DescriptorArea *get_da(In &in, Arena &a)
{
    uint16_t max = in.S();
    QZDS_DescriptorArea *d = a.get<QZDS_DescriptorArea>((size_t)max * sizeof(QZDS_ColumnDescriptor));
    read_da(in, d, max);
    d->sqln = (uint16_t)(max - 1);
    return d;
}

void get_da_into(In &in, QZDS_DescriptorArea *d)
{
    in.S();
    read_da(in, d, (uint16_t)(d->sqln + 1u));
}

// --- column list entries ----------------------------------------------------------------------------

void put_collist(Out &o, const QZDS_ColumnListEntry &e)
{
    o.C(e.tag, 4);
    o.S(e.columnId);
    o.S(e.spare);
    o.B(e.bytes, 64);
    o.L(e.length);
    o.L(e.flags);
    o.S(e.dataType);
    o.S(e.typeWord2);
    o.S(e.columnWord);
}

void get_collist(In &in, QZDS_ColumnListEntry &e)
{
    in.C(e.tag, 4);
    e.columnId = in.S();
    e.spare = in.S();
    in.B(e.bytes, 64);
    e.length = in.L();
    e.flags = in.L();
    e.dataType = in.S();
    e.typeWord2 = in.S();
    e.columnWord = in.S();
}

// --- notify keys ------------------------------------------------------------------------------------

void put_key(Out &o, const QZDS_NotifyKey *k)
{
    uint16_t n = put_bounds(o, k->size, k->length);
    o.L(k->size);
    put_chars(o, k->length, n, k->text);
}

QZDS_NotifyKey *get_key(In &in, Arena &a)
{
    uint16_t max = in.S();
    QZDS_NotifyKey *k = a.get<QZDS_NotifyKey>(max);
    in.L();
    k->size = (int32_t)max - 1;
    k->length = in.L();
    read_chars(in, in.S(), max, k->text, &k->length);
    return k;
}

void get_key_into(In &in, QZDS_NotifyKey *k)
{
    in.S();
    in.L();
    k->length = in.L();
    read_chars(in, in.S(), room_of(k->size), k->text, &k->length);
}

// --- buffers and word arrays --------------------------------------------------------------------------

void put_buffer(Out &o, int32_t word, int32_t length, int32_t capacity, const uint8_t *bytes)
{
    uint16_t n = put_bounds(o, capacity, length);
    o.L(word);
    o.L(length);
    o.L(capacity);
    o.S(n);
    o.B(bytes, n);
}

void get_buffer(In &in, int32_t *word, int32_t *length, int32_t *capacity, const uint8_t **bytes, uint32_t *count,
                uint32_t *max)
{
    *max = in.S();
    *word = in.L();
    *length = in.L();
    *capacity = in.L();
    *count = in.S();
    check_bound(*count, *max);
    *bytes = in.span(*count);
    // The length is what arrived; the capacity what the maximum allows.
    *length = (int32_t)*count - 1;
    if (*capacity > (int32_t)*max - 1 || *capacity < *length)
        *capacity = (int32_t)*max - 1;
}

void put_words(Out &o, uint32_t max, uint32_t count, const int32_t *w)
{
    if (max > 65535)
        bound_fault();
    check_bound(count, max);
    o.S((uint16_t)max);
    o.S((uint16_t)count);
    for (uint32_t i = 0; i < count; ++i)
        o.L(w[i]);
}

uint32_t get_words(In &in, int32_t *w, uint32_t room)
{
    uint32_t max = in.S();
    uint32_t n = in.S();
    check_bound(n, max);
    check_bound(n, room);
    for (uint32_t i = 0; i < n; ++i)
        w[i] = in.L();
    return n;
}

// --- back-level forms -----------------------------------------------------------------------------------

void put_bl_renv(Out &o, const QZDS_BLRequesterEnv *e)
{
    uint16_t n = count_of(e->systemIDLength);
    o.S(n);
    o.L(e->productID);
    o.L(e->systemType);
    o.L(e->systemLevel);
    put_chars(o, e->systemIDLength, n, e->systemID);
}

QZDS_BLRequesterEnv *get_bl_renv(In &in, Arena &a)
{
    uint16_t max = in.S();
    QZDS_BLRequesterEnv *e = a.get<QZDS_BLRequesterEnv>(max);
    e->productID = in.L();
    e->systemType = in.L();
    e->systemLevel = in.L();
    e->systemIDLength = in.L();
    read_chars(in, in.S(), max, e->systemID, &e->systemIDLength);
    return e;
}

void put_bl_senv(Out &o, const QZDS_BLServerEnv *e)
{
    uint16_t n = put_bounds(o, e->capacity, e->systemIDLength);
    o.L(e->serverVersion);
    o.L(e->systemType);
    o.L(e->capacity);
    put_chars(o, e->systemIDLength, n, e->systemID);
}

QZDS_BLServerEnv *get_bl_senv(In &in, Arena &a)
{
    uint16_t max = in.S();
    QZDS_BLServerEnv *e = a.get<QZDS_BLServerEnv>(max);
    e->serverVersion = in.L();
    e->systemType = in.L();
    in.L();
    e->capacity = (int32_t)max - 1;
    e->systemIDLength = in.L();
    read_chars(in, in.S(), max, e->systemID, &e->systemIDLength);
    return e;
}

void put_bl_attrs(Out &o, const QZDS_BLAttributeList *l, uint32_t max)
{
    uint32_t n = l->count < 0 ? 0 : (uint32_t)l->count;
    if (max > 65535)
        bound_fault();
    check_bound(n, max);
    o.S((uint16_t)max);
    o.L(l->count);
    put_pairs(o, l->pairs, n);
}

QZDS_BLAttributeList *get_bl_attrs(In &in, Arena &a)
{
    uint16_t max = in.S();
    QZDS_BLAttributeList *l = a.get<QZDS_BLAttributeList>((size_t)max * sizeof(QZDS_AttributePair));
    in.L();
    l->count = (int32_t)get_pairs(in, l->pairs, max);
    return l;
}

} // namespace qzds
