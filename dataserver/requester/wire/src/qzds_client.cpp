// The client stubs of QZ/DS version 121 and the client entry vector.
#include "qzds_call.h"
#include "qzdsconv.h"
#include <string.h>

using namespace qzds;

namespace {

constexpr uint32_t IDEMPOTENT = RPC_IDEMPOTENT;

uint32_t key_size(int32_t length) { return 128 + (length > 0 ? (uint32_t)length : 0); }
uint32_t renv_size(const QZDS_RequesterEnv *e) { return 48 + (e->systemIDLength > 0 ? (uint32_t)e->systemIDLength : 0); }
uint32_t senv_size(const QZDS_ServerEnv *e)
{
    return 48 + (e->capacity > 0 ? (uint32_t)e->capacity : 0) + (e->systemIDLength > 0 ? (uint32_t)e->systemIDLength : 0);
}
uint32_t attrs_size(const QZDS_AttributeList *l) { return 24 + (l->last >= 0 ? 8u * ((uint32_t)l->last + 1) : 0); }
uint32_t da_size(const QZDS_DescriptorArea *d) { return 32 + 44u * ((uint32_t)(uint16_t)(d->sqld + 1u)); }

// A buffer that comes back into the caller's local form. A count above the
// capacity the caller sent, or a block the conversion refuses, is a fault:
// nothing is written beyond the caller's storage.
void read_buffer_back(In &in, QZDS_Family family, QZDS_Buffer *local)
{
    int32_t word, length, capacity;
    const uint8_t *bytes;
    uint32_t count, max;
    get_buffer(in, &word, &length, &capacity, &bytes, &count, &max);
    if (local->data)
        check_bound(count, local->capacity < 0 ? 0 : (uint32_t)local->capacity + 1);
    if (count == 0) {
        local->word = word;
        local->length = -1;
        return;
    }
    QZDS_XBuffer x{word, length, capacity, const_cast<uint8_t *>(bytes)};
    if (QZDS_BufferFromTransmitted(family, in.drep(), &x, local) != 0) {
        local->length = -1;
        PFM1_Raise(JQT1_STC_BAD_PKT);
    }
}

// A buffer sent empty: only its capacity travels.
void put_empty(Out &o, const QZDS_Buffer *b) { put_buffer(o, b->word, -1, b->capacity, nullptr); }

void put_local(Out &o, const QZDS_Buffer *b)
{
    int32_t len = b->data ? b->length : -1;
    put_buffer(o, b->word, len, b->capacity < len ? len : b->capacity, b->data);
}

int32_t finish(In &in, int32_t *status)
{
    int32_t st = in.L();
    int32_t r = in.L();
    if (status)
        *status = st;
    return r;
}

uint32_t room_of(int32_t last) { return last < 0 ? 0 : (uint32_t)last + 1; }

} // namespace

int32_t QZDSC_CreatePath(void *h, int32_t pathOption, int32_t pathFlags, const QZDS_Text *userID,
                         const QZDS_Text *password, const QZDS_Text *third, const QZDS_Text *resourceID,
                         const QZDS_Text *notifySocketAddr, const QZDS_RequesterEnv *renv, const QZDS_Text *serverID,
                         const QZDS_Text *growth, QZDS_ServerEnv *senv, int32_t *pathHandle, int32_t *status)
{
    Call c(h, 8 + size_text(userID) + size_text(password) + size_text(third) + size_text(resourceID) +
                  size_text(notifySocketAddr) + renv_size(renv) + size_text(serverID) + size_text(growth) +
                  senv_size(senv));
    Out &o = c.out();
    o.L(pathOption);
    o.L(pathFlags);
    put_text(o, userID);
    put_text(o, password);
    put_text(o, third);
    put_text(o, resourceID);
    put_text(o, notifySocketAddr);
    put_renv(o, renv);
    put_text(o, serverID);
    put_text(o, growth);
    put_senv(o, senv);
    In in = c.call(0, &QZDS_V121_ifspec, QZDS_OP_CreatePath);
    get_senv_into(in, senv);
    *pathHandle = in.L();
    return finish(in, status);
}

int32_t QZDSC_DestroyPath(void *h, int32_t pathHandle, int32_t *status)
{
    Call c(h, 4);
    c.out().L(pathHandle);
    In in = c.call(0, &QZDS_V121_ifspec, QZDS_OP_DestroyPath);
    return finish(in, status);
}

int32_t QZDSC_CreateRequest(void *h, int32_t pathHandle, const QZDS_Text *userID, const QZDS_Text *password,
                            const QZDS_Text *resourceID, int32_t *requestHandle, int32_t *rowsetLast, int32_t *rowsets,
                            int32_t maxAge, int32_t interval, const QZDS_NotifyBlock *notify, const QZDS_SqlText *sql,
                            const QZDS_AttributeList *attrs, int32_t *firstLast, QZDS_ColumnDescriptor *first,
                            int32_t *secondLast, QZDS_ColumnDescriptor *second, int32_t *wordLast, int32_t *words,
                            int32_t *reason, int32_t *status)
{
    const QZDS_Text *text = sql ? sql->text : nullptr;
    Call c(h, 40 + size_text(userID) + size_text(password) + size_text(resourceID) +
                  key_size(notify->notifyKeyLength) + size_text(text) + attrs_size(attrs));
    Out &o = c.out();
    o.L(pathHandle);
    put_text(o, userID);
    put_text(o, password);
    put_text(o, resourceID);
    o.L(*rowsetLast);
    o.L(maxAge);
    o.L(interval);
    put_notify_block(o, notify);
    put_text(o, text);
    put_attrs(o, attrs);
    o.L(*firstLast);
    o.L(*secondLast);
    o.L(*wordLast);
    const uint32_t rooms[4] = {room_of(*rowsetLast), room_of(*firstLast), room_of(*secondLast), room_of(*wordLast)};
    In in = c.call(0, &QZDS_V121_ifspec, QZDS_OP_CreateRequest);
    *requestHandle = in.L();
    in.L();
    *rowsetLast = (int32_t)get_words(in, rowsets, rooms[0]) - 1;
    QZDS_ColumnDescriptor *arrays[2] = {first, second};
    int32_t *lasts[2] = {firstLast, secondLast};
    for (int a = 0; a < 2; ++a) {
        in.L();
        uint32_t max = in.S();
        uint32_t n = in.S();
        check_bound(n, max);
        check_bound(n, rooms[1 + a]);
        for (uint32_t i = 0; i < n; ++i)
            get_coldesc(in, arrays[a][i]);
        *lasts[a] = (int32_t)n - 1;
    }
    in.L();
    *wordLast = (int32_t)get_words(in, words, rooms[3]) - 1;
    *reason = in.L();
    return finish(in, status);
}

int32_t QZDSC_ExecuteTransaction(void *h, int32_t pathHandle, int32_t word1, int32_t word2,
                                 const QZDS_NotifyBlock *notify, const QZDS_Text *statement,
                                 const QZDS_AttributeList *attrs, QZDS_DescriptorArea *da, QZDS_Buffer *result,
                                 int32_t *out, int32_t *status)
{
    Call c(h, 40 + key_size(notify->notifyKeyLength) + size_text(statement) + attrs_size(attrs) + da_size(da) +
                  size_buffer(-1));
    Out &o = c.out();
    o.L(pathHandle);
    o.L(word1);
    o.L(word2);
    put_notify_block(o, notify);
    put_text(o, statement);
    put_attrs(o, attrs);
    put_da(o, da);
    put_empty(o, result);
    In in = c.call(0, &QZDS_V121_ifspec, QZDS_OP_ExecuteTransaction);
    get_da_into(in, da);
    read_buffer_back(in, QZDS_FAM_CALLER, result);
    *out = in.L();
    return finish(in, status);
}

int32_t QZDSC_SetAttributes(void *h, int32_t object, int32_t kind, const QZDS_AttributeList *attrs,
                            const QZDS_Buffer *values, int32_t *status)
{
    Call c(h, 16 + attrs_size(attrs) + size_buffer(values->length));
    Out &o = c.out();
    o.L(object);
    o.L(kind);
    put_attrs(o, attrs);
    put_local(o, values);
    In in = c.call(0, &QZDS_V121_ifspec, QZDS_OP_SetAttributes);
    return finish(in, status);
}

int32_t QZDSC_GetAttributes(void *h, int32_t object, int32_t kind, QZDS_AttributeList *attrs, QZDS_Buffer *values,
                            int32_t *status)
{
    Call c(h, 16 + attrs_size(attrs) + size_buffer(-1));
    Out &o = c.out();
    o.L(object);
    o.L(kind);
    put_attrs(o, attrs);
    put_empty(o, values);
    In in = c.call(0, &QZDS_V121_ifspec, QZDS_OP_GetAttributes);
    get_attrs_into(in, attrs);
    read_buffer_back(in, QZDS_FAM_CALLER, values);
    return finish(in, status);
}

int32_t QZDSC_DestroyRequest(void *h, int32_t requestHandle, int32_t last, const int32_t *rowsets, int32_t *status)
{
    uint32_t n = room_of(last);
    Call c(h, 16 + 4 * n);
    Out &o = c.out();
    o.L(requestHandle);
    o.L(last);
    put_words(o, n, n, rowsets);
    In in = c.call(0, &QZDS_V121_ifspec, QZDS_OP_DestroyRequest);
    return finish(in, status);
}

int32_t QZDSC_TakeSample(void *h, int32_t requestHandle, int32_t word1, int32_t word2, const QZDS_Buffer *image,
                         int32_t *status)
{
    Call c(h, 16 + size_buffer(image->length));
    Out &o = c.out();
    o.L(requestHandle);
    o.L(word1);
    o.L(word2);
    put_local(o, image);
    In in = c.call(0, &QZDS_V121_ifspec, QZDS_OP_TakeSample);
    return finish(in, status);
}

namespace {
int32_t one_handle(void *h, uint32_t options, uint32_t op, int32_t handle, int32_t *status)
{
    Call c(h, 4);
    c.out().L(handle);
    In in = c.call(options, &QZDS_V121_ifspec, op);
    return finish(in, status);
}
} // namespace

int32_t QZDSC_AccessRowsets(void *h, int32_t requestHandle, int32_t *status)
{
    return one_handle(h, 0, QZDS_OP_AccessRowsets, requestHandle, status);
}

int32_t QZDSC_ReleaseRowsets(void *h, int32_t requestHandle, int32_t *status)
{
    return one_handle(h, 0, QZDS_OP_ReleaseRowsets, requestHandle, status);
}

int32_t QZDSC_ResetCursor(void *h, int32_t rowsetHandle, int32_t *status)
{
    return one_handle(h, IDEMPOTENT, QZDS_OP_ResetCursor, rowsetHandle, status);
}

int32_t QZDSC_BeginRetrieval(void *h, int32_t rowsetHandle, QZDS_RetrievalBlock *rb, int32_t *out, int32_t *status)
{
    Call c(h, 4);
    c.out().L(rowsetHandle);
    In in = c.call(0, &QZDS_V121_ifspec, QZDS_OP_BeginRetrieval);
    for (int32_t &w : rb->w)
        w = in.L();
    *out = in.L();
    return finish(in, status);
}

int32_t QZDSC_GetColumnCount(void *h, int32_t rowsetHandle, int32_t *count, int32_t *status)
{
    Call c(h, 4);
    c.out().L(rowsetHandle);
    In in = c.call(IDEMPOTENT, &QZDS_V121_ifspec, QZDS_OP_GetColumnCount);
    *count = in.L();
    return finish(in, status);
}

int32_t QZDSC_GetColumnList(void *h, int32_t rowsetHandle, int32_t *last, QZDS_ColumnListEntry *entries,
                            int32_t *status)
{
    uint32_t room = room_of(*last);
    Call c(h, 8);
    c.out().L(rowsetHandle);
    c.out().L(*last);
    In in = c.call(IDEMPOTENT, &QZDS_V121_ifspec, QZDS_OP_GetColumnList);
    in.L();
    uint32_t max = in.S();
    uint32_t n = in.S();
    check_bound(n, max);
    check_bound(n, room);
    for (uint32_t i = 0; i < n; ++i)
        get_collist(in, entries[i]);
    *last = (int32_t)n - 1;
    return finish(in, status);
}

int32_t QZDSC_SendBuffer(void *h, int32_t rowsetHandle, QZDS_Buffer *buffer, int32_t *status)
{
    Call c(h, 8 + size_buffer(-1));
    c.out().L(rowsetHandle);
    put_empty(c.out(), buffer);
    In in = c.call(0, &QZDS_V121_ifspec, QZDS_OP_SendBuffer);
    read_buffer_back(in, QZDS_FAM_ROWSET, buffer);
    return finish(in, status);
}

int32_t QZDSC_SkipRows(void *h, int32_t rowsetHandle, int32_t rows, int32_t *status)
{
    Call c(h, 8);
    c.out().L(rowsetHandle);
    c.out().L(rows);
    In in = c.call(0, &QZDS_V121_ifspec, QZDS_OP_SkipRows);
    return finish(in, status);
}

int32_t QZDSC_QueryNotifyKey(void *h, QZDS_NotifyKey *key, int32_t *status)
{
    Call c(h, 16 + (key->length > 0 ? (uint32_t)key->length : 0));
    put_key(c.out(), key);
    In in = c.call(IDEMPOTENT, &QZDS_V121_ifspec, QZDS_OP_QueryNotifyKey);
    get_key_into(in, key);
    return finish(in, status);
}

int32_t QZDSC_ExecuteCommand(void *h, const QZDS_Text *command, int32_t syntaxOnly, int32_t *reason, int32_t *status)
{
    Call c(h, 4 + size_text(command));
    put_text(c.out(), command);
    c.out().L(syntaxOnly);
    In in = c.call(0, &QZDS_V121_ifspec, QZDS_OP_ExecuteCommand);
    *reason = in.L();
    return finish(in, status);
}

int32_t QZDSC_TimerExpired(void *h, int32_t *out, int32_t *status)
{
    Call c(h, 0);
    In in = c.call(IDEMPOTENT, &QZDS_V121_ifspec, QZDS_OP_TimerExpired);
    *out = in.L();
    return finish(in, status);
}

int32_t QZDSC_RedriveViewSample(void *h, int32_t viewHandle, int32_t notifyStatus, int32_t *status)
{
    Call c(h, 8);
    c.out().L(viewHandle);
    c.out().L(notifyStatus);
    In in = c.call(0, &QZDS_V121_ifspec, QZDS_OP_RedriveViewSample);
    return finish(in, status);
}

int32_t QZDSC_NotifyRequestor(void *h, const QZDS_NotifyRecord *record, int32_t word)
{
    Call c(h, 8 + key_size(record->notifyKeyLength));
    put_notify_record(c.out(), record);
    c.out().L(word);
    In in = c.call(0, &QZDS_V121_ifspec, QZDS_OP_NotifyRequestor);
    return in.L();
}

const QZDS_V121_ClientEntries *QZDS_V121_ClientVector()
{
    static const QZDS_V121_ClientEntries v = {
        QZDSC_CreatePath,     nullptr,          QZDSC_DestroyPath,       QZDSC_CreateRequest,
        QZDSC_ExecuteTransaction, QZDSC_SetAttributes, QZDSC_GetAttributes, QZDSC_DestroyRequest,
        QZDSC_TakeSample,     QZDSC_AccessRowsets, QZDSC_ReleaseRowsets,  QZDSC_BeginRetrieval,
        QZDSC_GetColumnCount, QZDSC_GetColumnList, QZDSC_SendBuffer,      QZDSC_ResetCursor,
        QZDSC_SkipRows,       QZDSC_QueryNotifyKey, QZDSC_ExecuteCommand, QZDSC_TimerExpired,
        QZDSC_RedriveViewSample, QZDSC_NotifyRequestor,
    };
    return &v;
}
