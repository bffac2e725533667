// Interface identities and the allocation helpers of the QZ/DS memory forms.
#include "qzds.h"
#include <stdlib.h>
#include <string.h>

const rpc__if_spec_t QZDS_V121_ifspec = {121, {0}, 22, {0x684152A8u, 0x52F9, 0, 2, {0xC6, 0xD2, 0x2D, 0xFD, 0, 0, 0}}};
const rpc__if_spec_t QZDS_V120_ifspec = {120, {0}, 18, {0x66a8b37cu, 0x8fcd, 0, 2, {0x81, 0x05, 0xc8, 0xc0, 0, 0, 0}}};
const rpc__if_spec_t QZDS_V110_ifspec = {110, {0}, 18, {0x6566b89cu, 0x6ff5, 0, 2, {0x81, 0x00, 0xc8, 0xc0, 0, 0, 0}}};
const rpc__if_spec_t QZDS_N90_ifspec = {90, {0}, 1, {0x5688c0c8u, 0xe3fb, 0, 2, {0, 0, 0, 0, 0, 0, 0}}};
const rpc__if_spec_t QZDS_N121_ifspec = {121, {0}, 1, {0x6a13e9a7u, 0xc541, 0, 2, {0xc6, 0xd2, 0x2d, 0xfd, 0, 0, 0}}};
const rpc__if_spec_t QZDS_N130_ifspec = {130, {0}, 1, {0x7852f34fu, 0x0000, 0, 2, {0xc6, 0xd2, 0x41, 0x85, 0xf3, 0x77, 0}}};

namespace {
template <class T> T *zalloc(size_t tail)
{
    void *p = calloc(1, sizeof(T) + tail + 4);
    if (!p)
        abort();
    return static_cast<T *>(p);
}

// A notify block or record holding the key, its character fields blank.
template <class T> T *new_notify(const char *key)
{
    size_t n = key ? strlen(key) : 0;
    T *b = zalloc<T>(n + 1);
    b->notifyKeyLength = (int32_t)n;
    if (n)
        memcpy(b->notifyKey, key, n);
    memset(b->filler, ' ', sizeof b->filler);
    memset(b->serverChars, ' ', sizeof b->serverChars);
    return b;
}
} // namespace

QZDS_Text *QZDS_NewTextN(const char *s, int32_t length)
{
    if (!s || length < 0) {
        QZDS_Text *t = zalloc<QZDS_Text>(1);
        t->length = -1;
        return t;
    }
    QZDS_Text *t = zalloc<QZDS_Text>((size_t)length + 1);
    t->length = length;
    memcpy(t->text, s, (size_t)length);
    return t;
}

QZDS_Text *QZDS_NewText(const char *s) { return QZDS_NewTextN(s, s ? (int32_t)strlen(s) : -1); }

QZDS_RequesterEnv *QZDS_NewRequesterEnv(const char *systemID)
{
    size_t n = systemID ? strlen(systemID) : 0;
    QZDS_RequesterEnv *e = zalloc<QZDS_RequesterEnv>(n + 1);
    e->systemIDLength = systemID ? (int32_t)n : -1;
    if (systemID)
        memcpy(e->systemID, systemID, n);
    return e;
}

QZDS_ServerEnv *QZDS_NewServerEnv(int32_t capacity)
{
    QZDS_ServerEnv *e = zalloc<QZDS_ServerEnv>(capacity >= 0 ? (size_t)capacity + 1 : 1);
    e->capacity = capacity;
    e->systemIDLength = -1;
    return e;
}

QZDS_NotifyBlock *QZDS_NewNotifyBlock(const char *key)
{
    QZDS_NotifyBlock *b = new_notify<QZDS_NotifyBlock>(key);
    memcpy(b->eyeCatcher, "NCSR", 4);
    return b;
}

QZDS_NotifyRecord *QZDS_NewNotifyRecord(const char *key)
{
    return new_notify<QZDS_NotifyRecord>(key);
}

QZDS_AttributeList *QZDS_NewAttributeList(int32_t pairs)
{
    if (pairs < 0)
        pairs = 0;
    QZDS_AttributeList *l = zalloc<QZDS_AttributeList>((size_t)pairs * sizeof(QZDS_AttributePair));
    l->last = l->size = pairs - 1;
    l->count = pairs;
    return l;
}

QZDS_DescriptorArea *QZDS_NewDescriptorArea(uint16_t sqln)
{
    QZDS_DescriptorArea *d = zalloc<QZDS_DescriptorArea>(((size_t)sqln + 1) * sizeof(QZDS_ColumnDescriptor));
    memcpy(d->id, "SQLDA   ", 8);
    d->sqln = sqln;
    return d;
}

QZDS_NotifyKey *QZDS_NewNotifyKey(int32_t size)
{
    QZDS_NotifyKey *k = zalloc<QZDS_NotifyKey>(size >= 0 ? (size_t)size + 1 : 1);
    k->size = size;
    k->length = -1;
    return k;
}
