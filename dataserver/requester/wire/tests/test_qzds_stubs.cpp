// The server stubs called directly with hand-built bodies: the notify
// layouts at their documented offsets, peers of the other byte order and of
// the EBCDIC character set, truncated bodies and counts above their maxima,
// and the back-level versions reaching the same managers.
#include "qzds_fixture.h"
#include "qzdsconv.h"

using namespace qzdstest;
using namespace qzds;

namespace {

QZDS_NotifyBlock *sample_block(const char *key)
{
    QZDS_NotifyBlock *b = QZDS_NewNotifyBlock(key);
    b->notifyAlias = 0x01020304;
    b->requestInstance = 0x0506;
    b->notifyMethod = 3;
    for (int i = 0; i < 16; ++i) {
        b->notifyTarget[i] = (uint8_t)(0xC0 + i);
        b->notifyParm[i] = (uint8_t)(0x40 + i);
    }
    memcpy(b->serverChars, "SERVER CHARS 16 ", 16);
    return b;
}

TEST(QzdsNotifyLayout, DocumentedOffsets)
{
    QZDS_NotifyBlock *b = sample_block("ABCDE");
    Body v121;
    put_notify_block(v121.out, b);
    v121.out.L(517);
    std::vector<uint8_t> w = v121.get();
    EXPECT_EQ(6, short_at(w, 0));
    EXPECT_EQ(0x01020304, word_at(w, 4));
    EXPECT_EQ(0x0506, short_at(w, 8));
    EXPECT_EQ(0, memcmp(&w[10], "NCSR", 4));
    EXPECT_EQ(3, word_at(w, 16));
    EXPECT_EQ(0xC0, w[20]);
    EXPECT_EQ(0x40, w[36]);
    EXPECT_EQ(' ', w[52]);
    EXPECT_EQ('S', w[68]);
    EXPECT_EQ(5, word_at(w, 84));
    EXPECT_EQ(6, short_at(w, 88));
    EXPECT_EQ(0, memcmp(&w[90], "ABCDE", 6));
    EXPECT_EQ(517, word_at(w, 96));    // P: the next multiple of 4 after 96
    EXPECT_EQ(100u, w.size());

    QZDS_NotifyRecord *r = QZDS_NewNotifyRecord("");
    r->notifyMethod = 2;
    Body v90;
    put_notify_record(v90.out, r);
    v90.out.L(9);
    w = v90.get();
    EXPECT_EQ(1, short_at(w, 0));
    EXPECT_EQ(2, word_at(w, 4));
    EXPECT_EQ(0, word_at(w, 72));
    EXPECT_EQ(1, short_at(w, 76));
    EXPECT_EQ(0, w[78]);
    EXPECT_EQ(9, word_at(w, 80));

    // Version 130: the data behind the retrieval words.
    Body v130;
    put_notify_block(v130.out, b);
    v130.out.L(0);
    for (int i = 0; i < 6; ++i)
        v130.out.L(i);
    uint8_t data[3] = {1, 2, 3};
    put_buffer(v130.out, 0x01020304, 2, 9, data);
    w = v130.get();
    const size_t P = 96;
    EXPECT_EQ(5, word_at(w, P + 24));
    EXPECT_EQ(10, short_at(w, P + 28));
    EXPECT_EQ(0x01020304, word_at(w, P + 32));
    EXPECT_EQ(2, word_at(w, P + 36));
    EXPECT_EQ(9, word_at(w, P + 40));
    EXPECT_EQ(3, short_at(w, P + 44));
    EXPECT_EQ(3, w[P + 48]);
    free(b);
    free(r);
}

struct NotifySeen {
    int calls = 0;
    int32_t alias = 0, status = 0, method = 0;
    uint16_t instance = 0;
    std::string eye, key, filler;
    uint8_t target[16] = {};
    int32_t further = 0, dataLength = -2;
} ns;

int32_t notify121(void *, QZDS_NotifyBlock *b, int32_t st)
{
    ++ns.calls;
    ns.alias = b->notifyAlias;
    ns.instance = b->requestInstance;
    ns.eye.assign(b->eyeCatcher, 4);
    ns.method = b->notifyMethod;
    memcpy(ns.target, b->notifyTarget, 16);
    ns.filler.assign(b->filler, 16);
    ns.key.assign(b->notifyKey, (size_t)b->notifyKeyLength);
    ns.status = st;
    return 0x0A0B;
}

int32_t notify130(void *h, QZDS_NotifyBlock *b, int32_t st, const int32_t *, int32_t further, QZDS_Buffer *data)
{
    ns.further = further;
    ns.dataLength = data->data ? data->length : -1;
    return notify121(h, b, st);
}

// A table of peers: every integer reversed or not, characters translated
// or not, opaque bytes always as sent.
TEST(QzdsPeers, NotifyBlockFromEveryRepresentation)
{
    const QZDS_Notify121_Managers m{notify121};
    for (uint32_t drep : {LOCAL, BIG, EBCDIC_LITTLE, EBCDIC_BIG}) {
        SCOPED_TRACE(drep);
        QZDS_NotifyBlock *b = sample_block("Key-1");
        Body body(drep);
        put_notify_block(body.out, b);
        body.out.L(517);
        ns = NotifySeen{};
        StubResult r = invoke(QZDS_N121_ServerStubs()[0], &m, body.get(), drep);
        ASSERT_EQ(0u, r.fault);
        EXPECT_EQ(0x01020304, ns.alias);
        EXPECT_EQ(0x0506, ns.instance);
        EXPECT_EQ("NCSR", ns.eye);
        EXPECT_EQ(3, ns.method);
        EXPECT_EQ(0, memcmp(ns.target, b->notifyTarget, 16));
        EXPECT_EQ(std::string(16, ' '), ns.filler);
        EXPECT_EQ("Key-1", ns.key);
        EXPECT_EQ(517, ns.status);
        // The reply is the result alone, in the local representation.
        ASSERT_EQ(4u, r.reply.size());
        EXPECT_EQ(0x0A0B, word_at(r.reply, 0));
        free(b);
    }
}

uint32_t refuse(uint32_t, const QZDS_Buffer *, QZDS_Buffer *) { return 22; }

// Notify data reaches the manager as a local copy; a conversion that
// refuses it keeps the notification from the manager.
TEST(QzdsPeers, NotifyWithData)
{
    QZDS_Notify130_Managers m{notify130, nullptr};
    QZDS_NotifyBlock *b = sample_block("");
    Body body(BIG);
    put_notify_block(body.out, b);
    body.out.L(0);
    for (int i = 0; i < 6; ++i)
        body.out.L(100 + i);
    uint8_t data[8] = {0, 0, 0, 1, 9, 9, 9, 9};
    put_buffer(body.out, 1, 7, 7, data);
    ns = NotifySeen{};
    StubResult r = invoke(QZDS_N130_ServerStubs()[0], &m, body.get(), BIG);
    ASSERT_EQ(0u, r.fault);
    EXPECT_EQ(1, ns.calls);
    EXPECT_EQ(105, ns.further);
    EXPECT_EQ(7, ns.dataLength);
    m.Convert = refuse;
    ns = NotifySeen{};
    r = invoke(QZDS_N130_ServerStubs()[0], &m, body.get(), BIG);
    ASSERT_EQ(0u, r.fault);
    EXPECT_EQ(0, ns.calls);
    EXPECT_EQ(22, word_at(r.reply, 0));
    free(b);
}

struct CommandSeen {
    std::string text;
    int32_t flag = 0;
} cs;

int32_t command(void *, QZDS_Text *t, int32_t flag, int32_t *reason, int32_t *st)
{
    cs.text.assign(t->text, (size_t)(t->length < 0 ? 0 : t->length));
    cs.flag = flag;
    *reason = 0x0102;
    *st = 0;
    return 0;
}

TEST(QzdsPeers, TextAndWordsFromEveryRepresentation)
{
    QZDS_V121_Managers m{};
    m.ExecuteCommand = command;
    for (uint32_t drep : {LOCAL, BIG, EBCDIC_LITTLE, EBCDIC_BIG}) {
        SCOPED_TRACE(drep);
        QZDS_Text *t = QZDS_NewText("DISPLAY SERVERS");
        Body body(drep);
        put_text(body.out, t);
        body.out.L(0x00010002);
        StubResult r = invoke(QZDS_V121_ServerStubs()[QZDS_OP_ExecuteCommand], &m, body.get(), drep);
        ASSERT_EQ(0u, r.fault);
        EXPECT_EQ("DISPLAY SERVERS", cs.text);
        EXPECT_EQ(0x00010002, cs.flag);
        EXPECT_EQ(0x0102, word_at(r.reply, 0));
        free(t);
    }
}

TEST(QzdsBounds, CountAboveMaximumReachesNoManager)
{
    const QZDS_Notify121_Managers m{notify121};
    QZDS_NotifyBlock *b = sample_block("abc");
    Body body;
    put_notify_block(body.out, b);
    body.out.L(0);
    std::vector<uint8_t> w = body.get();
    // The maximum at 0 says 4; make it 3 against an actual count of 4.
    w[0] = 3;
    ns = NotifySeen{};
    EXPECT_EQ(JQT1_STC_INVALID_BOUND, invoke(QZDS_N121_ServerStubs()[0], &m, w).fault);
    EXPECT_EQ(0, ns.calls);
    // A key longer than 35 characters is refused even with a matching maximum.
    std::vector<uint8_t> longer = body.get();
    short_at(longer, 0);
    uint16_t big = 40;
    memcpy(&longer[0], &big, 2);
    memcpy(&longer[88], &big, 2);
    longer.resize(90 + 40 + 4, 'k');
    EXPECT_EQ(JQT1_STC_INVALID_BOUND, invoke(QZDS_N121_ServerStubs()[0], &m, longer).fault);
    EXPECT_EQ(0, ns.calls);
    free(b);
}

int create_path_calls = 0;
int32_t create_path(void *, int32_t, int32_t, QZDS_Text *, QZDS_Text *, QZDS_Text *, QZDS_Text *, QZDS_Text *,
                    QZDS_RequesterEnv *, QZDS_Text *, QZDS_Text *, QZDS_ServerEnv *senv, int32_t *path, int32_t *st)
{
    ++create_path_calls;
    QZDS_FillCountedText(&senv->capacity, "SRVR01", 0);
    *path = 1;
    *st = 0;
    return 0;
}

// Every prefix of a valid body is refused without a read past it (the
// packet is exactly the prefix long), and reaches no manager.
TEST(QzdsBounds, TruncatedBodiesAreRefused)
{
    QZDS_V121_Managers m{};
    m.CreatePath = create_path;
    QZDS_Text *t = QZDS_NewText("user"), *none = QZDS_NewText(nullptr);
    QZDS_RequesterEnv *renv = QZDS_NewRequesterEnv("HOST");
    QZDS_ServerEnv *senv = QZDS_NewServerEnv(31);
    Body body;
    body.out.L(1);
    body.out.L(0);
    for (int i = 0; i < 5; ++i)
        put_text(body.out, i % 2 ? none : t);
    put_renv(body.out, renv);
    put_text(body.out, none);
    put_text(body.out, t);
    put_senv(body.out, senv);
    std::vector<uint8_t> full = body.get();
    for (size_t n = 0; n < full.size(); ++n) {
        std::vector<uint8_t> part(full.begin(), full.begin() + (long)n);
        EXPECT_NE(0u, invoke(QZDS_V121_ServerStubs()[QZDS_OP_CreatePath], &m, part).fault) << n;
    }
    EXPECT_EQ(0, create_path_calls);
    StubResult r = invoke(QZDS_V121_ServerStubs()[QZDS_OP_CreatePath], &m, full);
    ASSERT_EQ(0u, r.fault);
    EXPECT_EQ(1, create_path_calls);
    // The reply's environment: max 32 (the capacity sent), the identifier and its terminator.
    EXPECT_EQ(32, short_at(r.reply, 0));
    EXPECT_EQ(6, word_at(r.reply, 32));
    EXPECT_EQ(0, memcmp(&r.reply[38], "SRVR01", 7));
    free(t);
    free(none);
    free(renv);
    free(senv);
}

struct DestroySeen {
    int32_t last = -9;
    std::vector<int32_t> words;
} ds;

int32_t destroy_request(void *, int32_t, int32_t last, int32_t *w, int32_t *st)
{
    ds.last = last;
    ds.words.assign(w, w + last + 1);
    *st = 0;
    return 0;
}

// The entries that arrived decide, whatever last index the peer claims.
TEST(QzdsBounds, DestroyRequestTakesTheEntriesReceived)
{
    QZDS_V121_Managers m{};
    m.DestroyRequest = destroy_request;
    for (uint32_t drep : {LOCAL, BIG}) {
        Body body(drep);
        body.out.L(5);
        body.out.L(10);
        int32_t w[2] = {0x11223344, 7};
        put_words(body.out, 11, 2, w);
        ASSERT_EQ(0u, invoke(QZDS_V121_ServerStubs()[QZDS_OP_DestroyRequest], &m, body.get(), drep).fault);
        EXPECT_EQ(1, ds.last);
        EXPECT_EQ((std::vector<int32_t>{0x11223344, 7}), ds.words);
    }
}

struct BackLevel {
    int calls = 0;
    bool attrs = false;
    int32_t attrCount = -1, rowsetLast = 0, imageLast = 0;
    std::string sql, key;
} bls;

int32_t bl_create_request(void *, int32_t, QZDS_Text *, QZDS_Text *, QZDS_Text *, int32_t *req, int32_t *rowsetLast,
                          int32_t *rowsets, int32_t, int32_t, QZDS_NotifyRecord *rec, QZDS_Text *sql,
                          QZDS_BLAttributeList *attrs, int32_t *imageLast, uint8_t *image, int32_t *, int32_t *st)
{
    ++bls.calls;
    bls.attrs = attrs != nullptr;
    bls.attrCount = attrs ? attrs->count : -1;
    bls.rowsetLast = *rowsetLast;
    bls.imageLast = *imageLast;
    bls.sql.assign(sql->text, (size_t)sql->length);
    bls.key.assign(rec->notifyKey, (size_t)rec->notifyKeyLength);
    *req = 3;
    rowsets[0] = 44;
    *rowsetLast = 0;
    memcpy(image, "SQLDA", 5);
    *imageLast = 4;
    *st = 0;
    return 0;
}

std::vector<uint8_t> bl_request(bool v120)
{
    QZDS_Text *t = QZDS_NewText("u"), *sql = QZDS_NewText("SELECT X FROM Y;");
    QZDS_NotifyRecord *rec = QZDS_NewNotifyRecord("nk");
    Body body;
    body.out.L(1);
    put_text(body.out, t);
    put_text(body.out, t);
    put_text(body.out, t);
    body.out.L(2);
    body.out.L(0);
    body.out.L(0);
    put_notify_record(body.out, rec);
    put_text(body.out, sql);
    if (v120) {
        QZDS_BLAttributeList none;
        none.count = 0;
        put_bl_attrs(body.out, &none, 0);
    }
    body.out.L(99);
    free(t);
    free(sql);
    free(rec);
    return body.get();
}

TEST(QzdsBackLevel, CreateRequestOfBothVersionsReachesTheSameCreation)
{
    QZDS_V121_Managers v121{};
    QZDS_BL_Managers m{&v121, nullptr, bl_create_request, nullptr, nullptr};
    StubResult r120 = invoke(QZDS_V120_ServerStubs()[2], &m, bl_request(true));
    ASSERT_EQ(0u, r120.fault);
    EXPECT_TRUE(bls.attrs);
    EXPECT_EQ(0, bls.attrCount);
    StubResult r110 = invoke(QZDS_V110_ServerStubs()[2], &m, bl_request(false));
    ASSERT_EQ(0u, r110.fault);
    EXPECT_FALSE(bls.attrs);
    EXPECT_EQ(2, bls.calls);
    EXPECT_EQ("SELECT X FROM Y;", bls.sql);
    EXPECT_EQ("nk", bls.key);
    EXPECT_EQ(2, bls.rowsetLast);
    EXPECT_EQ(99, bls.imageLast);
    EXPECT_EQ(r120.reply, r110.reply);
    // Reply: handle, last 0, max 1, count 1, 44, last 4, max 5, count 5, the image, reason, status, result.
    const std::vector<uint8_t> &w = r110.reply;
    EXPECT_EQ(3, word_at(w, 0));
    EXPECT_EQ(44, word_at(w, 12));
    EXPECT_EQ(4, word_at(w, 16));
    EXPECT_EQ(5, short_at(w, 20));
    EXPECT_EQ(0, memcmp(&w[24], "SQLDA", 5));
    EXPECT_EQ(44u, w.size());
    // The shared operations reach the version 121 routines.
    EXPECT_EQ(8u, QZDS_BL_V121Op(4));
    EXPECT_EQ(21u, QZDS_BL_V121Op(17));
}

int32_t bl_send_buffer(void *, int32_t, int32_t *last, uint8_t *b, int32_t *st)
{
    memset(b, 0x5A, (size_t)*last + 1);
    *st = 0;
    return 0;
}

TEST(QzdsBackLevel, SendBufferFixedOffsets)
{
    QZDS_V121_Managers v121{};
    QZDS_BL_Managers m{&v121, nullptr, nullptr, nullptr, bl_send_buffer};
    Body body(BIG);
    body.out.L(7);
    body.out.L(2);
    StubResult r = invoke(QZDS_V120_ServerStubs()[10], &m, body.get(), BIG);
    ASSERT_EQ(0u, r.fault);
    EXPECT_EQ(2, word_at(r.reply, 0));
    EXPECT_EQ(3, short_at(r.reply, 4));
    EXPECT_EQ(3, short_at(r.reply, 6));
    EXPECT_EQ(0x5A, r.reply[10]);
    EXPECT_EQ(20u, r.reply.size());
}

} // namespace
