// The server stubs of QZ/DS version 121 and of the back-level versions 120
// and 110. Every read stays within the body the runtime received; storage
// for arguments comes from the sender's maxima, bounded by 16 bits, and is
// released when the call ends (a raised fault included).
#include "qzdsconv.h"
#include "qzds_stub.h"
#include <string.h>

using namespace qzds;

namespace {

struct Ctx {
    void *handle;
    In in;
    rpc__pkt_hdr_t *offered;
    uint32_t capacity;
    rpc__pkt_hdr_t **reply;
    uint32_t *reply_length;
    uint8_t *must_free;
    void *allocated = nullptr;    // the reply packet until the reply is complete

    Ctx(void *h, rpc__pkt_hdr_t *request, uint32_t length, rpc__pkt_hdr_t *offered_, uint32_t capacity_,
        uint32_t drep, rpc__pkt_hdr_t **reply_, uint32_t *reply_length_, uint8_t *must_free_)
        : handle(h), in(request_body(h, request, length, drep)), offered(offered_), capacity(capacity_),
          reply(reply_), reply_length(reply_length_), must_free(must_free_)
    {
    }
    Ctx(const Ctx &) = delete;
    Ctx &operator=(const Ctx &) = delete;
    // A fault while the reply is being laid out releases the packet: the
    // runtime frees only the replies of stubs that return.
    ~Ctx()
    {
        if (allocated) {
            rpc__free_pkt(allocated);
            *must_free = 0;
        }
    }

    Out out(uint32_t estimate)
    {
        if (estimate > capacity) {
            allocated = rpc__alloc_pkt(estimate);
            *reply = static_cast<rpc__pkt_hdr_t *>(allocated);
            *must_free = 0xFF;
        } else {
            *reply = offered;
            *must_free = 0;
            estimate = capacity;
        }
        return Out(reinterpret_cast<uint8_t *>(*reply) + JQTR_HDR_SIZE, estimate);
    }
    void done(const Out &o)
    {
        *reply_length = o.length();
        allocated = nullptr;
    }
};


// A manager entry that is empty: the call is refused as an operation out of range.
template <class F> F need(F f)
{
    if (!f)
        PFM1_Raise(JQT1_STC_OP_RNG_ERROR);
    return f;
}

struct LocalBuffer {
    QZDS_Buffer b{0, -1, -1, nullptr};
    ~LocalBuffer() { QZDS_BufferFreeLocal(&b); }
};
struct LocalSql {
    QZDS_SqlText s{nullptr, 0, 0};
    ~LocalSql() { QZDS_SqlTextFreeLocal(&s); }
};

// Reads a buffer argument and turns it into its local form.
void read_buffer(In &in, QZDS_Family family, QZDS_Buffer *local)
{
    int32_t word, len, cap;
    const uint8_t *bytes;
    uint32_t count, max;
    get_buffer(in, &word, &len, &cap, &bytes, &count, &max);
    QZDS_XBuffer x{word, count ? len : -1, cap, const_cast<uint8_t *>(bytes)};
    // A request that carries bytes for a buffer that only comes back gets
    // storage of its own capacity (never less than the bytes).
    uint32_t st = QZDS_BufferFromTransmitted(family, in.drep(), &x, local);
    if (st == JQT1_STC_CANT_MALLOC)
        PFM1_Raise(st);
    if (st)
        PFM1_Raise(JQT1_STC_BAD_PKT);
}

void write_buffer(Out &o, const QZDS_Buffer *b)
{
    int32_t len = b->data ? b->length : -1;
    put_buffer(o, b->word, len, b->capacity, b->data);
}

uint32_t buffer_size(const QZDS_Buffer *b) { return 24 + (b->capacity > 0 ? (uint32_t)b->capacity : 0); }

// Room for an array that only comes back, from the last index the request carried.
uint32_t room_of(int32_t last)
{
    if (last > 65534)
        bound_fault();
    return last < 0 ? 0 : (uint32_t)last + 1;
}

// The last index a manager left, checked against the room it was given.
uint32_t count_back(int32_t last, uint32_t room)
{
    uint32_t n = last < 0 ? 0 : (uint32_t)last + 1;
    check_bound(n, room);
    return n;
}

void end_reply(Ctx &x, Out &o, int32_t st, int32_t result)
{
    o.L(st);
    o.L(result);
    x.done(o);
}

// --- operation bodies, shared by the version 121 and back-level vectors ------------------------------

typedef void (*body_t)(Ctx &x, const QZDS_V121_Managers *m);

void b_CreatePath(Ctx &x, const QZDS_V121_Managers *m)
{
    Arena a;
    int32_t option = x.in.L(), flags = x.in.L();
    QZDS_Text *user = get_text(x.in, a), *pw = get_text(x.in, a), *third = get_text(x.in, a);
    QZDS_Text *res = get_text(x.in, a), *naddr = get_text(x.in, a);
    QZDS_RequesterEnv *renv = get_renv(x.in, a);
    QZDS_Text *sid = get_text(x.in, a), *growth = get_text(x.in, a);
    QZDS_ServerEnv *senv = get_senv(x.in, a);
    int32_t path = 0, st = 0;
    int32_t r = need(m->CreatePath)(x.handle, option, flags, user, pw, third, res, naddr, renv, sid, growth, senv,
                                    &path, &st);
    Out o = x.out(60 + (senv->capacity > 0 ? (uint32_t)senv->capacity : 0));
    put_senv(o, senv);
    o.L(path);
    end_reply(x, o, st, r);
}

void b_DestroyPath(Ctx &x, const QZDS_V121_Managers *m)
{
    int32_t path = x.in.L(), st = 0;
    int32_t r = need(m->DestroyPath)(x.handle, path, &st);
    Out o = x.out(8);
    end_reply(x, o, st, r);
}

void b_CreateRequest(Ctx &x, const QZDS_V121_Managers *m)
{
    Arena a;
    LocalSql sql;
    int32_t path = x.in.L();
    QZDS_Text *user = get_text(x.in, a), *pw = get_text(x.in, a), *res = get_text(x.in, a);
    int32_t rowsetLast = x.in.L(), maxAge = x.in.L(), interval = x.in.L();
    QZDS_NotifyBlock *nb = get_notify_block(x.in, a);
    QZDS_Text *text = get_text(x.in, a);
    if (QZDS_SqlTextFromTransmitted(text, &sql.s))
        PFM1_Raise(JQT1_STC_CANT_MALLOC);
    QZDS_AttributeList *attrs = get_attrs(x.in, a);
    int32_t firstLast = x.in.L(), secondLast = x.in.L(), wordLast = x.in.L();
    uint32_t rooms[4] = {room_of(rowsetLast), room_of(firstLast), room_of(secondLast), room_of(wordLast)};
    int32_t *rowsets = static_cast<int32_t *>(a.get(4 * (size_t)rooms[0] + 4));
    auto *first = static_cast<QZDS_ColumnDescriptor *>(a.get(sizeof(QZDS_ColumnDescriptor) * ((size_t)rooms[1] + 1)));
    auto *second = static_cast<QZDS_ColumnDescriptor *>(a.get(sizeof(QZDS_ColumnDescriptor) * ((size_t)rooms[2] + 1)));
    int32_t *words = static_cast<int32_t *>(a.get(4 * (size_t)rooms[3] + 4));
    int32_t req = 0, reason = 0, st = 0;
    int32_t r = need(m->CreateRequest)(x.handle, path, user, pw, res, &req, &rowsetLast, rowsets, maxAge, interval, nb,
                                       &sql.s, attrs, &firstLast, first, &secondLast, second, &wordLast, words,
                                       &reason, &st);
    uint32_t n0 = count_back(rowsetLast, rooms[0]), n1 = count_back(firstLast, rooms[1]);
    uint32_t n2 = count_back(secondLast, rooms[2]), n3 = count_back(wordLast, rooms[3]);
    Out o = x.out(64 + 4 * n0 + 44 * (n1 + n2) + 4 * n3);
    o.L(req);
    o.L((int32_t)n0 - 1);
    put_words(o, n0, n0, rowsets);
    QZDS_ColumnDescriptor *arrays[2] = {first, second};
    uint32_t counts[2] = {n1, n2};
    for (int k = 0; k < 2; ++k) {
        o.L((int32_t)counts[k] - 1);
        o.S((uint16_t)counts[k]);
        o.S((uint16_t)counts[k]);
        for (uint32_t i = 0; i < counts[k]; ++i)
            put_coldesc(o, arrays[k][i]);
    }
    o.L((int32_t)n3 - 1);
    put_words(o, n3, n3, words);
    o.L(reason);
    end_reply(x, o, st, r);
}

void b_ExecuteTransaction(Ctx &x, const QZDS_V121_Managers *m)
{
    Arena a;
    LocalBuffer result;
    int32_t path = x.in.L(), w1 = x.in.L(), w2 = x.in.L();
    QZDS_NotifyBlock *nb = get_notify_block(x.in, a);
    QZDS_Text *stmt = get_text(x.in, a);
    QZDS_AttributeList *attrs = get_attrs(x.in, a);
    QZDS_DescriptorArea *da = get_da(x.in, a);
    read_buffer(x.in, QZDS_FAM_CALLER, &result.b);
    int32_t out = 0, st = 0;
    int32_t r = need(m->ExecuteTransaction)(x.handle, path, w1, w2, nb, stmt, attrs, da, &result.b, &out, &st);
    Out o = x.out(48 + 44u * ((uint32_t)(uint16_t)(da->sqld + 1u)) + buffer_size(&result.b));
    put_da(o, da);
    write_buffer(o, &result.b);
    o.L(out);
    end_reply(x, o, st, r);
}

void b_SetAttributes(Ctx &x, const QZDS_V121_Managers *m)
{
    Arena a;
    LocalBuffer values;
    int32_t object = x.in.L(), kind = x.in.L();
    QZDS_AttributeList *attrs = get_attrs(x.in, a);
    read_buffer(x.in, QZDS_FAM_ALLOC, &values.b);
    int32_t st = 0;
    int32_t r = need(m->SetAttributes)(x.handle, object, kind, attrs, &values.b, &st);
    Out o = x.out(8);
    end_reply(x, o, st, r);
}

void b_GetAttributes(Ctx &x, const QZDS_V121_Managers *m)
{
    Arena a;
    LocalBuffer values;
    int32_t object = x.in.L(), kind = x.in.L();
    QZDS_AttributeList *attrs = get_attrs(x.in, a);
    read_buffer(x.in, QZDS_FAM_CALLER, &values.b);
    int32_t st = 0;
    int32_t r = need(m->GetAttributes)(x.handle, object, kind, attrs, &values.b, &st);
    Out o = x.out(32 + 8 * room_of(attrs->size) + buffer_size(&values.b));
    put_attrs(o, attrs);
    write_buffer(o, &values.b);
    end_reply(x, o, st, r);
}

void b_DestroyRequest(Ctx &x, const QZDS_V121_Managers *m)
{
    Arena a;
    int32_t req = x.in.L();
    x.in.L();    // the sender's last index: the entries that arrived decide
    uint32_t max = x.in.S(), n = x.in.S();
    check_bound(n, max);
    x.in.align(4);
    int32_t *words;
    const uint8_t *at = x.in.span(4 * n);
    if (x.in.same() && (reinterpret_cast<uintptr_t>(at) & 3) == 0) {
        words = reinterpret_cast<int32_t *>(const_cast<uint8_t *>(at));
    } else {
        words = static_cast<int32_t *>(a.get(4 * (size_t)n + 4));
        memcpy(words, at, 4 * (size_t)n);
        if ((x.in.drep() & JQTR_DREP_INT) != (JQTR_DREP_LOCAL & JQTR_DREP_INT))
            for (uint32_t i = 0; i < n; ++i)
                words[i] = (int32_t)__builtin_bswap32((uint32_t)words[i]);
    }
    int32_t st = 0;
    int32_t r = need(m->DestroyRequest)(x.handle, req, (int32_t)n - 1, words, &st);
    Out o = x.out(8);
    end_reply(x, o, st, r);
}

void b_TakeSample(Ctx &x, const QZDS_V121_Managers *m)
{
    LocalBuffer image;
    int32_t req = x.in.L(), w1 = x.in.L(), w2 = x.in.L();
    read_buffer(x.in, QZDS_FAM_IMAGE, &image.b);
    int32_t st = 0;
    int32_t r = need(m->TakeSample)(x.handle, req, w1, w2, &image.b, &st);
    Out o = x.out(8);
    end_reply(x, o, st, r);
}

template <int32_t (*QZDS_V121_Managers::*Entry)(void *, int32_t, int32_t *)>
void b_one_handle(Ctx &x, const QZDS_V121_Managers *m)
{
    int32_t handle = x.in.L(), st = 0;
    int32_t r = need(m->*Entry)(x.handle, handle, &st);
    Out o = x.out(8);
    end_reply(x, o, st, r);
}

void b_BeginRetrieval(Ctx &x, const QZDS_V121_Managers *m)
{
    int32_t rs = x.in.L(), out = 0, st = 0;
    QZDS_RetrievalBlock rb{};
    int32_t r = need(m->BeginRetrieval)(x.handle, rs, &rb, &out, &st);
    Out o = x.out(32);
    for (int32_t w : rb.w)
        o.L(w);
    o.L(out);
    end_reply(x, o, st, r);
}

void b_GetColumnCount(Ctx &x, const QZDS_V121_Managers *m)
{
    int32_t rs = x.in.L(), count = 0, st = 0;
    int32_t r = need(m->GetColumnCount)(x.handle, rs, &count, &st);
    Out o = x.out(12);
    o.L(count);
    end_reply(x, o, st, r);
}

void b_GetColumnList(Ctx &x, const QZDS_V121_Managers *m)
{
    Arena a;
    int32_t rs = x.in.L(), last = x.in.L();
    uint32_t room = room_of(last);
    auto *entries = static_cast<QZDS_ColumnListEntry *>(a.get(sizeof(QZDS_ColumnListEntry) * ((size_t)room + 1)));
    int32_t st = 0;
    int32_t r = need(m->GetColumnList)(x.handle, rs, &last, entries, &st);
    uint32_t n = count_back(last, room);
    Out o = x.out(20 + 92 * n);
    o.L((int32_t)n - 1);
    o.S((uint16_t)n);
    o.S((uint16_t)n);
    for (uint32_t i = 0; i < n; ++i)
        put_collist(o, entries[i]);
    end_reply(x, o, st, r);
}

void b_SendBuffer(Ctx &x, const QZDS_V121_Managers *m)
{
    LocalBuffer buffer;
    int32_t rs = x.in.L();
    read_buffer(x.in, QZDS_FAM_ROWSET, &buffer.b);
    int32_t st = 0;
    int32_t r = need(m->SendBuffer)(x.handle, rs, &buffer.b, &st);
    Out o = x.out(8 + buffer_size(&buffer.b));
    write_buffer(o, &buffer.b);
    end_reply(x, o, st, r);
}

void b_SkipRows(Ctx &x, const QZDS_V121_Managers *m)
{
    int32_t rs = x.in.L(), rows = x.in.L(), st = 0;
    int32_t r = need(m->SkipRows)(x.handle, rs, rows, &st);
    Out o = x.out(8);
    end_reply(x, o, st, r);
}

void b_QueryNotifyKey(Ctx &x, const QZDS_V121_Managers *m)
{
    Arena a;
    QZDS_NotifyKey *key = get_key(x.in, a);
    int32_t st = 0;
    int32_t r = need(m->QueryNotifyKey)(x.handle, key, &st);
    if (key->length > key->size)
        bound_fault();
    Out o = x.out(24 + (key->size > 0 ? (uint32_t)key->size : 0));
    put_key(o, key);
    end_reply(x, o, st, r);
}

void b_ExecuteCommand(Ctx &x, const QZDS_V121_Managers *m)
{
    Arena a;
    QZDS_Text *cmd = get_text(x.in, a);
    int32_t flag = x.in.L(), reason = 0, st = 0;
    int32_t r = need(m->ExecuteCommand)(x.handle, cmd, flag, &reason, &st);
    Out o = x.out(12);
    o.L(reason);
    end_reply(x, o, st, r);
}

void b_TimerExpired(Ctx &x, const QZDS_V121_Managers *m)
{
    int32_t out = 0, st = 0;
    int32_t r = need(m->TimerExpired)(x.handle, &out, &st);
    Out o = x.out(12);
    o.L(out);
    end_reply(x, o, st, r);
}

void b_RedriveViewSample(Ctx &x, const QZDS_V121_Managers *m)
{
    int32_t view = x.in.L(), ns = x.in.L(), st = 0;
    int32_t r = need(m->RedriveViewSample)(x.handle, view, ns, &st);
    Out o = x.out(8);
    end_reply(x, o, st, r);
}

void b_NotifyRequestor(Ctx &x, const QZDS_V121_Managers *m)
{
    Arena a;
    QZDS_NotifyRecord *rec = get_notify_record(x.in, a);
    int32_t word = x.in.L();
    int32_t r = need(m->NotifyRequestor)(x.handle, rec, word);
    Out o = x.out(4);
    o.L(r);
    x.done(o);
}

void b_Unsupported(Ctx &, const QZDS_V121_Managers *) { PFM1_Raise(JQT1_STC_OP_RNG_ERROR); }

// --- the vectors ----------------------------------------------------------------------------------------

template <body_t Body> void s121(STUB_ARGS)
{
    Ctx x(handle, request, length, offered, capacity, drep, reply, reply_length, must_free);
    Body(x, need(static_cast<const QZDS_V121_Managers *>(manager)));
    *status = 0;
}

const QZDS_BL_Managers *bl(const void *manager) { return need(static_cast<const QZDS_BL_Managers *>(manager)); }

template <body_t Body> void sbl(STUB_ARGS)
{
    Ctx x(handle, request, length, offered, capacity, drep, reply, reply_length, must_free);
    Body(x, need(bl(manager)->v121));
    *status = 0;
}

using M = QZDS_V121_Managers;
const rpc__server_stub_t v121_stubs[QZDS_V121_OPCOUNT] = {
    s121<b_CreatePath>,        s121<b_Unsupported>,      s121<b_DestroyPath>,
    s121<b_CreateRequest>,     s121<b_ExecuteTransaction>, s121<b_SetAttributes>,
    s121<b_GetAttributes>,     s121<b_DestroyRequest>,   s121<b_TakeSample>,
    s121<b_one_handle<&M::AccessRowsets>>, s121<b_one_handle<&M::ReleaseRowsets>>, s121<b_BeginRetrieval>,
    s121<b_GetColumnCount>,    s121<b_GetColumnList>,    s121<b_SendBuffer>,
    s121<b_one_handle<&M::ResetCursor>>, s121<b_SkipRows>, s121<b_QueryNotifyKey>,
    s121<b_ExecuteCommand>,    s121<b_TimerExpired>,     s121<b_RedriveViewSample>,
    s121<b_NotifyRequestor>,
};

// --- back-level operations with layouts of their own -------------------------------------------------------

void bl_CreatePath(STUB_ARGS)
{
    Ctx x(handle, request, length, offered, capacity, drep, reply, reply_length, must_free);
    const QZDS_BL_Managers *m = bl(manager);
    Arena a;
    int32_t leading = x.in.L();
    QZDS_Text *user = get_text(x.in, a), *pw = get_text(x.in, a), *res = get_text(x.in, a);
    QZDS_Text *naddr = get_text(x.in, a);
    QZDS_BLRequesterEnv *renv = get_bl_renv(x.in, a);
    QZDS_Text *sid = get_text(x.in, a), *growth = get_text(x.in, a);
    QZDS_BLServerEnv *senv = get_bl_senv(x.in, a);
    int32_t path = 0, st = 0;
    int32_t r = need(m->CreatePath)(x.handle, leading, user, pw, res, naddr, renv, sid, growth, senv, &path, &st);
    Out o = x.out(40 + (senv->capacity > 0 ? (uint32_t)senv->capacity : 0));
    put_bl_senv(o, senv);
    o.L(path);
    end_reply(x, o, st, r);
    *status = 0;
}

void bl_create_request(STUB_ARGS, bool v120)
{
    Ctx x(handle, request, length, offered, capacity, drep, reply, reply_length, must_free);
    const QZDS_BL_Managers *m = bl(manager);
    Arena a;
    int32_t path = x.in.L();
    QZDS_Text *user = get_text(x.in, a), *pw = get_text(x.in, a), *res = get_text(x.in, a);
    int32_t rowsetLast = x.in.L(), maxAge = x.in.L(), interval = x.in.L();
    QZDS_NotifyRecord *rec = get_notify_record(x.in, a);
    QZDS_Text *sql = get_text(x.in, a);
    QZDS_BLAttributeList *attrs = v120 ? get_bl_attrs(x.in, a) : nullptr;
    int32_t imageLast = x.in.L();
    uint32_t rooms[2] = {room_of(rowsetLast), room_of(imageLast)};
    int32_t *rowsets = static_cast<int32_t *>(a.get(4 * (size_t)rooms[0] + 4));
    uint8_t *image = static_cast<uint8_t *>(a.get((size_t)rooms[1] + 4));
    int32_t req = 0, reason = 0, st = 0;
    int32_t r = need(m->CreateRequest)(x.handle, path, user, pw, res, &req, &rowsetLast, rowsets, maxAge, interval,
                                       rec, sql, attrs, &imageLast, image, &reason, &st);
    uint32_t n0 = count_back(rowsetLast, rooms[0]), n1 = count_back(imageLast, rooms[1]);
    Out o = x.out(48 + 4 * n0 + n1);
    o.L(req);
    o.L((int32_t)n0 - 1);
    put_words(o, n0, n0, rowsets);
    o.L((int32_t)n1 - 1);
    o.S((uint16_t)n1);
    o.S((uint16_t)n1);
    o.B(image, n1);
    o.L(reason);
    end_reply(x, o, st, r);
    *status = 0;
}

void bl_CreateRequest120(STUB_ARGS)
{
    bl_create_request(handle, request, length, offered, capacity, drep, manager, reply, reply_length, must_free,
                      status, true);
}
void bl_CreateRequest110(STUB_ARGS)
{
    bl_create_request(handle, request, length, offered, capacity, drep, manager, reply, reply_length, must_free,
                      status, false);
}

void bl_TakeSample(STUB_ARGS)
{
    Ctx x(handle, request, length, offered, capacity, drep, reply, reply_length, must_free);
    const QZDS_BL_Managers *m = bl(manager);
    int32_t req = x.in.L(), word = x.in.L();
    uint32_t max = x.in.S(), n = x.in.S();
    check_bound(n, max);
    // The image is never converted: the manager reads it where it lies.
    const uint8_t *image = x.in.span(n);
    int32_t st = 0;
    int32_t r = need(m->TakeSample)(x.handle, req, word, image, (int32_t)n, &st);
    Out o = x.out(11);
    end_reply(x, o, st, r);
    *status = 0;
}

void bl_SendBuffer(STUB_ARGS)
{
    Ctx x(handle, request, length, offered, capacity, drep, reply, reply_length, must_free);
    const QZDS_BL_Managers *m = bl(manager);
    Arena a;
    int32_t rs = x.in.L(), last = x.in.L();
    uint32_t room = room_of(last);
    uint8_t *buffer = static_cast<uint8_t *>(a.get((size_t)room + 4));
    int32_t st = 0;
    int32_t r = need(m->SendBuffer)(x.handle, rs, &last, buffer, &st);
    uint32_t n = count_back(last, room);
    Out o = x.out(n + 23);
    o.L((int32_t)n - 1);
    o.S((uint16_t)n);
    o.S((uint16_t)n);
    o.B(buffer, n);
    end_reply(x, o, st, r);
    *status = 0;
}

template <bool V120> struct bl_vector {
    static constexpr rpc__server_stub_t stubs[18] = {
        bl_CreatePath,
        sbl<b_DestroyPath>,
        V120 ? bl_CreateRequest120 : bl_CreateRequest110,
        sbl<b_DestroyRequest>,
        bl_TakeSample,
        sbl<b_one_handle<&M::AccessRowsets>>,
        sbl<b_one_handle<&M::ReleaseRowsets>>,
        sbl<b_BeginRetrieval>,
        sbl<b_GetColumnCount>,
        sbl<b_GetColumnList>,
        bl_SendBuffer,
        sbl<b_one_handle<&M::ResetCursor>>,
        sbl<b_SkipRows>,
        sbl<b_QueryNotifyKey>,
        sbl<b_ExecuteCommand>,
        sbl<b_TimerExpired>,
        sbl<b_RedriveViewSample>,
        sbl<b_NotifyRequestor>,
    };
};

} // namespace

const rpc__server_stub_t *QZDS_V121_ServerStubs() { return v121_stubs; }
const rpc__server_stub_t *QZDS_V120_ServerStubs() { return bl_vector<true>::stubs; }
const rpc__server_stub_t *QZDS_V110_ServerStubs() { return bl_vector<false>::stubs; }

uint32_t QZDS_BL_V121Op(uint32_t op)
{
    static const uint8_t map[18] = {0, 2, 3, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20, 21};
    return op < 18 ? map[op] : 0xFFFFFFFFu;
}
