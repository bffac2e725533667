// QZ/DS calls through the RPC runtime on loopback: the client stubs against
// the server stubs with test managers, the exact request and reply bodies
// of the documented examples, arrays that come back, buffers beyond the
// 1024-byte areas and the bounds the client and the server enforce.
#include "qzds_fixture.h"
#include "qzds_call.h"
#include "qzdsconv.h"

using namespace qzdstest;

namespace {

struct Seen {
    int32_t path = 0, listLast = 0, sendCapacity = 0, flag = -1;
    std::string command;
} seen;

int32_t m_DestroyPath(void *, int32_t path, int32_t *st)
{
    seen.path = path;
    *st = 7;
    return 0;
}

int32_t m_ExecuteCommand(void *, QZDS_Text *cmd, int32_t flag, int32_t *reason, int32_t *st)
{
    seen.command.assign(cmd->text, (size_t)cmd->length);
    seen.flag = flag;
    *reason = 26;
    *st = 5;
    return 0;
}

int32_t m_TimerExpired(void *, int32_t *out, int32_t *st)
{
    *out = 0;
    *st = 0;
    return 0;
}

int32_t m_NotifyRequestor(void *, QZDS_NotifyRecord *, int32_t) { return 9; }

// Rowset 1 fills what it was offered, rowset 2 one byte more, rowset 3
// leaves more column list entries than it had room for.
int32_t m_GetColumnList(void *, int32_t rs, int32_t *last, QZDS_ColumnListEntry *e, int32_t *st)
{
    seen.listLast = *last;
    int32_t n = rs == 3 ? *last + 2 : 5;
    for (int32_t i = 0; i < n && i <= *last; ++i) {
        e[i].columnId = (uint16_t)(100 + i);
        e[i].length = -i;
        e[i].dataType = 452;
    }
    *last = n - 1;
    *st = 0;
    return 0;
}

int32_t m_SendBuffer(void *, int32_t rs, QZDS_Buffer *b, int32_t *st)
{
    seen.sendCapacity = b->capacity;
    for (int32_t i = 0; i <= b->capacity; ++i)
        b->data[i] = (uint8_t)i;
    b->length = rs == 2 ? b->capacity + 1 : b->capacity;
    *st = 0;
    return 0;
}

int32_t m_QueryNotifyKey(void *, QZDS_NotifyKey *k, int32_t *st)
{
    const char *text = k->length == 5 ? "abcde" : "";
    k->length = (int32_t)strlen(text);
    memcpy(k->text, text, (size_t)k->length + 1);
    *st = 0;
    return 0;
}

int32_t m_CreatePath(void *, int32_t, int32_t flags, QZDS_Text *user, QZDS_Text *, QZDS_Text *, QZDS_Text *,
                     QZDS_Text *, QZDS_RequesterEnv *renv, QZDS_Text *, QZDS_Text *, QZDS_ServerEnv *senv,
                     int32_t *path, int32_t *st)
{
    senv->serverVersion = 142;
    senv->systemType = 6;
    senv->systemLevel = renv->requesterVersion;
    QZDS_FillCountedText(&senv->capacity, "SRVR01", 0);
    *path = flags == QZDS_PATHFLAG_QUERY ? 0 : 77;
    *st = user->length;
    return 0;
}

int32_t m_CreateRequest(void *, int32_t, QZDS_Text *, QZDS_Text *, QZDS_Text *, int32_t *req, int32_t *rowsetLast,
                        int32_t *rowsets, int32_t, int32_t, QZDS_NotifyBlock *nb, QZDS_SqlText *sql,
                        QZDS_AttributeList *attrs, int32_t *firstLast, QZDS_ColumnDescriptor *first,
                        int32_t *secondLast, QZDS_ColumnDescriptor *, int32_t *wordLast, int32_t *words,
                        int32_t *reason, int32_t *st)
{
    *req = nb->notifyAlias;
    if (*rowsetLast >= 1) {
        rowsets[0] = 11;
        rowsets[1] = 12;
        *rowsetLast = 1;
    }
    if (*firstLast >= 0) {
        first[0].type = 452;
        first[0].nameLength = 4;
        memcpy(first[0].name, "NAME", 4);
        *firstLast = 0;
    }
    *secondLast = -1;
    for (int32_t i = 0; i <= *wordLast; ++i)
        words[i] = i * 10;
    *reason = sql->text ? sql->text->length : -1;
    *st = attrs->count;
    return 0;
}

QZDS_V121_Managers managers()
{
    QZDS_V121_Managers m{};
    m.CreatePath = m_CreatePath;
    m.DestroyPath = m_DestroyPath;
    m.CreateRequest = m_CreateRequest;
    m.GetColumnList = m_GetColumnList;
    m.SendBuffer = m_SendBuffer;
    m.QueryNotifyKey = m_QueryNotifyKey;
    m.ExecuteCommand = m_ExecuteCommand;
    m.TimerExpired = m_TimerExpired;
    m.NotifyRequestor = m_NotifyRequestor;
    return m;
}

struct QzdsCall : ::testing::Test {
    Server server;
    QZDS_V121_Managers m = managers();
    JQTC_handle_t *h = nullptr;
    void SetUp() override
    {
        families();
        server.add(QZDS_V121_ifspec,
                   recording_vector<QZDS_V121_ServerStubs>(std::make_integer_sequence<uint32_t, QZDS_V121_OPCOUNT>()),
                   &m);
        server.start();
        h = server.bind();
    }
    void TearDown() override
    {
        uint32_t st;
        if (h)
            rpc__free_handle(h, &st);
    }
    static std::vector<uint8_t> request(uint32_t op) { return capture().request[op]; }
    static std::vector<uint8_t> reply(uint32_t op) { return capture().reply[op]; }
};

TEST_F(QzdsCall, DocumentedBodies)
{
    int32_t st = 0, reason = 0, out = -1;
    EXPECT_EQ(0, QZDSC_DestroyPath(h, 0x01020304, &st));
    EXPECT_EQ(7, st);
    EXPECT_EQ(0x01020304, seen.path);
    ASSERT_EQ(4u, request(QZDS_OP_DestroyPath).size());
    EXPECT_EQ(0x01020304, word_at(request(QZDS_OP_DestroyPath), 0));
    ASSERT_EQ(8u, reply(QZDS_OP_DestroyPath).size());
    EXPECT_EQ(7, word_at(reply(QZDS_OP_DestroyPath), 0));
    EXPECT_EQ(0, word_at(reply(QZDS_OP_DestroyPath), 4));

    QZDS_Text *ab = QZDS_NewText("ab");
    EXPECT_EQ(0, QZDSC_ExecuteCommand(h, ab, 0, &reason, &st));
    free(ab);
    EXPECT_EQ("ab", seen.command);
    EXPECT_EQ(0, seen.flag);
    EXPECT_EQ(26, reason);
    EXPECT_EQ(5, st);
    std::vector<uint8_t> b = request(QZDS_OP_ExecuteCommand);
    ASSERT_EQ(20u, b.size());
    EXPECT_EQ(3, short_at(b, 0));
    EXPECT_EQ(2, word_at(b, 4));
    EXPECT_EQ(3, short_at(b, 8));
    EXPECT_EQ('a', b[10]);
    EXPECT_EQ('b', b[11]);
    EXPECT_EQ(0, b[12]);
    EXPECT_EQ(0, word_at(b, 16));
    ASSERT_EQ(12u, reply(QZDS_OP_ExecuteCommand).size());
    EXPECT_EQ(26, word_at(reply(QZDS_OP_ExecuteCommand), 0));

    EXPECT_EQ(0, QZDSC_TimerExpired(h, &out, &st));
    EXPECT_TRUE(request(QZDS_OP_TimerExpired).empty());
    EXPECT_EQ(12u, reply(QZDS_OP_TimerExpired).size());

    QZDS_NotifyRecord *rec = QZDS_NewNotifyRecord("key");
    EXPECT_EQ(9, QZDSC_NotifyRequestor(h, rec, 1));
    free(rec);
    EXPECT_EQ(4u, reply(QZDS_OP_NotifyRequestor).size());
}

TEST_F(QzdsCall, CreatePathQueryThenCreate)
{
    QZDS_Text *user = QZDS_NewText("sysadmin"), *none = QZDS_NewText(nullptr), *empty = QZDS_NewText("");
    QZDS_RequesterEnv *renv = QZDS_NewRequesterEnv("REQ01");
    renv->requesterVersion = 121;
    QZDS_ServerEnv *senv = QZDS_NewServerEnv(31);
    int32_t path = -1, st = -1;
    EXPECT_EQ(0, QZDSC_CreatePath(h, 1, QZDS_PATHFLAG_QUERY, user, none, empty, none, none, renv, none, none, senv,
                                  &path, &st));
    EXPECT_EQ(0, path);
    EXPECT_EQ(8, st);
    EXPECT_EQ(142, senv->serverVersion);
    EXPECT_EQ(121, senv->systemLevel);
    EXPECT_EQ(31, senv->capacity);
    EXPECT_EQ(6, senv->systemIDLength);
    EXPECT_STREQ("SRVR01", senv->systemID);
    EXPECT_EQ(0, QZDSC_CreatePath(h, 1, 0, user, none, empty, none, none, renv, none, none, senv, &path, &st));
    EXPECT_EQ(77, path);
    // A server environment too small for the identifier: cut, never written past.
    QZDS_ServerEnv *small = QZDS_NewServerEnv(3);
    EXPECT_EQ(0, QZDSC_CreatePath(h, 1, 0, user, none, empty, none, none, renv, none, none, small, &path, &st));
    EXPECT_STREQ("SRV", small->systemID);
    EXPECT_EQ(3, small->capacity);
    for (void *p : {(void *)user, (void *)none, (void *)empty, (void *)renv, (void *)senv, (void *)small})
        free(p);
}

TEST_F(QzdsCall, ArraysComeBackWithinTheirRoom)
{
    QZDS_Text *none = QZDS_NewText(nullptr);
    QZDS_NotifyBlock *nb = QZDS_NewNotifyBlock("K");
    nb->notifyAlias = 4711;
    QZDS_SqlText sql{QZDS_NewText("SELECT A FROM B;"), 0, 0};
    QZDS_AttributeList *attrs = QZDS_NewAttributeList(2);
    int32_t req = 0, rowsets[5] = {}, words[3] = {}, reason = 0, st = 0;
    QZDS_ColumnDescriptor first[2] = {}, second[2] = {};
    int32_t rowsetLast = 4, firstLast = 1, secondLast = 1, wordLast = 2;
    EXPECT_EQ(0, QZDSC_CreateRequest(h, 1, none, none, none, &req, &rowsetLast, rowsets, 0, 0, nb, &sql, attrs,
                                     &firstLast, first, &secondLast, second, &wordLast, words, &reason, &st));
    EXPECT_EQ(4711, req);
    EXPECT_EQ(1, rowsetLast);
    EXPECT_EQ(11, rowsets[0]);
    EXPECT_EQ(12, rowsets[1]);
    EXPECT_EQ(0, firstLast);
    EXPECT_EQ(0, memcmp(first[0].name, "NAME", 4));
    EXPECT_EQ(-1, secondLast);
    EXPECT_EQ(2, wordLast);
    EXPECT_EQ(20, words[2]);
    EXPECT_EQ(16, reason);
    EXPECT_EQ(2, st);

    // Rowset last index -1: no room, and the reply carries none.
    rowsetLast = -1;
    EXPECT_EQ(0, QZDSC_CreateRequest(h, 1, none, none, none, &req, &rowsetLast, rowsets, 0, 0, nb, &sql, attrs,
                                     &firstLast, first, &secondLast, second, &wordLast, words, &reason, &st));
    EXPECT_EQ(-1, rowsetLast);

    QZDS_ColumnListEntry entries[10] = {};
    int32_t last = 9;
    EXPECT_EQ(0, QZDSC_GetColumnList(h, 1, &last, entries, &st));
    EXPECT_EQ(9, seen.listLast);
    EXPECT_EQ(4, last);
    EXPECT_EQ(104, entries[4].columnId);
    EXPECT_EQ(-4, entries[4].length);
    EXPECT_EQ(0, entries[5].columnId);
    // A manager that leaves more entries than it had room for: the call faults.
    last = 3;
    EXPECT_EQ(JQT1_STC_INVALID_BOUND, guarded([&] { QZDSC_GetColumnList(h, 3, &last, entries, &st); }));
    free(none);
    free(nb);
    free(sql.text);
    free(attrs);
}

TEST_F(QzdsCall, SendBufferBeyondTheFrameAreas)
{
    std::vector<uint8_t> storage(4096 + 16, 0xEE);
    QZDS_Buffer b{0, -1, 4095, storage.data()};
    int32_t st = -1;
    EXPECT_EQ(0, QZDSC_SendBuffer(h, 1, &b, &st));
    EXPECT_EQ(4095, seen.sendCapacity);
    EXPECT_EQ(4095, b.length);
    EXPECT_EQ(0xFF, storage[255]);
    EXPECT_EQ((uint8_t)4095, storage[4095]);
    EXPECT_EQ(0xEE, storage[4096]);
    // 4096 bytes offered into a capacity of 4095: refused, nothing written.
    std::fill(storage.begin(), storage.end(), 0xEE);
    EXPECT_EQ(JQT1_STC_INVALID_BOUND, guarded([&] { QZDSC_SendBuffer(h, 2, &b, &st); }));
    EXPECT_EQ(0xEE, storage[0]);
}

TEST_F(QzdsCall, NotifyKeyLengths)
{
    for (int32_t length : {5, 0}) {
        QZDS_NotifyKey *k = QZDS_NewNotifyKey(35);
        k->length = length;
        memset(k->text, 'x', (size_t)length);
        k->text[length] = 0;
        int32_t st = -1;
        EXPECT_EQ(0, QZDSC_QueryNotifyKey(h, k, &st));
        EXPECT_EQ(length, k->length);
        EXPECT_STREQ(length ? "abcde" : "", k->text);
        EXPECT_EQ(35, k->size);
        free(k);
    }
}

TEST_F(QzdsCall, OperationWithoutManagerIsRefused)
{
    uint32_t fault = guarded([&] {
        qzds::Call c(h, 0);
        c.call(0, &QZDS_V121_ifspec, QZDS_OP_Reserved1);
    });
    EXPECT_EQ(JQT1_STC_OP_RNG_ERROR, fault);
    // An empty manager entry answers the same way.
    int32_t st = 0;
    EXPECT_EQ(JQT1_STC_OP_RNG_ERROR, guarded([&] { QZDSC_AccessRowsets(h, 1, &st); }));
}

TEST_F(QzdsCall, OversizedTextIsRefusedBeforeSending)
{
    std::string big(70000, 'x');
    QZDS_Text *t = QZDS_NewText(big.c_str());
    int32_t reason, st;
    EXPECT_EQ(JQT1_STC_INVALID_BOUND, guarded([&] { QZDSC_ExecuteCommand(h, t, 0, &reason, &st); }));
    free(t);
    EXPECT_TRUE(request(QZDS_OP_ExecuteCommand).empty());
}

} // namespace
