// The managers of the remote service against a data server of the test's
// own: path creation (query, notify address, refused logon, trusted
// credentials bit, back-level system type), aliases bound to their caller,
// rowset operations, the notify key, operator commands and redrives.
#include "ncsrv.h"
#include "qzdsconv.h"

#include <gtest/gtest.h>

#include <string.h>
#include <string>
#include <vector>

using namespace ncsrv;

namespace {

// A call handle is the caller's host text in these tests.
std::string peer(void *handle) { return handle ? static_cast<const char *>(handle) : ""; }
char HOST_A[] = "10.0.0.5", HOST_B[] = "10.0.0.6", LOCAL[] = "127.0.0.1";

struct Fake {
    int created = 0, destroyed = 0, logons = 0, logon_failed = 0, logoffs = 0;
    uint32_t logon_status = 0;
    std::string notify;
    bool notify_null = true;
    int32_t flags_word = 0;
    int32_t send_size = 0;
    std::string command;
    uint32_t command_length = 0;
    jmbds::CmdCaller caller{};
    std::string caller_address;
    int32_t system_type = 6;
    int redrives = 0;
    int32_t rule = 0;
    uint32_t statements = 0;
    std::string sql;
    int32_t notify_alias = 0;
    int attribute_kind = 0, samples = 0;
    uint32_t transaction_room = 0;
    bool attribute_set = false;
} fake;
char path_object[16], rowset_object[16];

const DataServer ds = {
    [](const char *name, uint32_t length) -> uint32_t {
        return std::string(name, length) == "SRVR01" ? 0u : 5u;
    },
    [](const PathCreate &a, DataServerEnv *env, JMB_Handle *path) -> uint32_t {
        fake.notify_null = a.notify == nullptr;
        fake.notify = a.notify ? a.notify : "";
        fake.flags_word = a.renv->w[1];
        env->serverVersion = 400;
        env->systemType = fake.system_type;
        env->systemLevel = 1;
        memcpy(env->systemID, "SRVR01", 6);
        if (!(a.flags & 0x10000000)) {
            ++fake.created;
            *path = JMB_Handle{1, path_object};
        }
        return 0;
    },
    [](const JMB_Handle *) -> uint32_t { ++fake.destroyed; return 0u; },
    [](void *, const char *, const char *) -> uint32_t { ++fake.logons; return fake.logon_status; },
    [](void *) -> uint32_t { ++fake.logon_failed; return 0u; },
    [](void *) -> uint32_t { ++fake.logoffs; return 0u; },
    [](void *, const JMB_Handle *) -> uint32_t { return 0u; },
    [](const JMB_Handle *, uint32_t, int32_t, int32_t *out, QZDS_RetrievalBlock *) -> uint32_t {
        if (out)
            *out = 5;
        return 0u;
    },
    [](const JMB_Handle *, int32_t count, QZDS_ColumnListEntry *e) -> uint32_t {
        for (int32_t i = 0; i < count; ++i)
            e[i].columnId = (uint16_t)(i + 1);
        return 0u;
    },
    [](const JMB_Handle *, uint8_t *buffer, int32_t *size) -> uint32_t {
        fake.send_size = *size;
        memset(buffer, 0x11, 1000);
        *size = 1000;
        return 0u;
    },
    [](const JMB_Handle *, uint32_t) -> uint32_t { return 0u; },
    [](const char *text, uint32_t size, uint32_t length, uint32_t, uint32_t *reason,
       const jmbds::CmdCaller *caller) -> uint32_t {
        fake.command.assign(text, std::min(size, length));
        fake.command_length = length;
        fake.caller = *caller;
        fake.caller_address = caller->address;
        *reason = 26;
        return 0u;
    },
    [](int32_t, int32_t rule) -> uint32_t { ++fake.redrives; fake.rule = rule; return 0u; },
    nullptr,
    [](const JMB_Handle *, const RequestCreate &a, JMB_Handle *request, JMB_Handle *rowsets,
       uint32_t *reason) -> uint32_t {
        fake.statements = a.rowsets;
        fake.sql = a.text;
        fake.notify_alias = a.notify ? a.notify->notifyAlias : 0;
        *request = JMB_Handle{1, path_object};
        for (uint32_t i = 0; i < a.rowsets; ++i)
            rowsets[i] = JMB_Handle{i + 1, rowset_object};
        *reason = 3;
        return 0u;
    },
    [](const JMB_Handle *rowset, std::vector<ColumnInfo> *out) -> uint32_t {
        // Rowsets 1, 2, 3 have 2, 3 and 1 columns.
        static const uint32_t counts[] = {0, 2, 3, 1};
        for (uint32_t i = 0; i < counts[rowset->check]; ++i) {
            ColumnInfo c{};
            c.type = 452;
            c.length = 8;
            c.nameLength = 2;
            c.name[0] = 'C';
            c.name[1] = (char)('0' + i);
            out->push_back(c);
        }
        return 0u;
    },
    [](AliasKind kind, const JMB_Handle *, bool set, int32_t *list, uint32_t, uint8_t *) -> uint32_t {
        fake.attribute_kind = kind;
        fake.attribute_set = set;
        for (int32_t i = 0; i < list[0]; ++i)
            list[2 + 2 * i] = 100 + i;
        return 0u;
    },
    [](const JMB_Handle *, int32_t, int32_t) -> uint32_t { ++fake.samples; return 0u; },
    [](const JMB_Handle *, const TransactionCall &t) -> uint32_t {
        fake.sql = t.text;
        fake.transaction_room = *t.size;
        memset(t.buffer, 0x22, 10);
        *t.size = 10;
        t.da->sqld = 0;
        t.da->entries[0].type = 496;
        return 0u;
    },
    [](const std::string &host) { return host == HOST_A; },
};

struct NcsManagers : ::testing::Test {
    const QZDS_V121_Managers *m = Managers121();
    QZDS_Text *user = QZDS_NewText("sysadmin"), *pw = QZDS_NewText("secret"), *none = QZDS_NewText(nullptr);
    QZDS_Text *server = QZDS_NewText("SRVR01");
    QZDS_RequesterEnv *renv = QZDS_NewRequesterEnv("REQ");
    QZDS_ServerEnv *senv = QZDS_NewServerEnv(31);
    void SetUp() override
    {
        fake = Fake{};
        SetDataServer(&ds);
        SetPeerLookup(peer);
        renv->requesterVersion = 121;
        renv->systemType = 6;
    }
    void TearDown() override
    {
        for (void *p : {(void *)user, (void *)pw, (void *)none, (void *)server, (void *)renv, (void *)senv})
            free(p);
    }
    int32_t create(void *who, int32_t flags, const char *notify, int32_t *alias)
    {
        QZDS_Text *n = QZDS_NewText(notify);
        int32_t st = -1;
        *alias = 0;
        EXPECT_EQ(0, m->CreatePath(who, 1, flags, user, pw, none, none, n, renv, server, none, senv, alias, &st));
        free(n);
        return st;
    }
};

TEST_F(NcsManagers, QueryFillsTheEnvironmentWithoutLogonOrAlias)
{
    int32_t alias = 0;
    EXPECT_EQ(0, create(HOST_A, QZDS_PATHFLAG_QUERY, nullptr, &alias));
    EXPECT_EQ(0, alias);
    EXPECT_EQ(0, fake.logons);
    EXPECT_EQ(0u, LiveAliases());
    EXPECT_EQ(400, senv->serverVersion);
    EXPECT_EQ(6, senv->systemType);
    EXPECT_STREQ("SRVR01", senv->systemID);
    EXPECT_EQ(31, senv->capacity);
    // An unknown server.
    QZDS_Text *other = QZDS_NewText("NOSUCH");
    int32_t st = 0;
    m->CreatePath(HOST_A, 1, 0, user, pw, none, none, none, renv, other, none, senv, &alias, &st);
    EXPECT_EQ(104, st);
    free(other);
}

// A fault raised inside the data server ends the manager with 166; a path
// already created is destroyed.
TEST_F(NcsManagers, FaultInsideAManagerGives166)
{
    DataServer faulty = ds;
    faulty.logon = [](void *, const char *, const char *) -> uint32_t { PFM1_Raise(8); };
    SetDataServer(&faulty);
    int32_t alias = 0;
    EXPECT_EQ(166, create(HOST_A, 0, nullptr, &alias));
    EXPECT_EQ(1, fake.created);
    EXPECT_EQ(1, fake.destroyed);
    EXPECT_EQ(0u, LiveAliases());
}

TEST_F(NcsManagers, NotifyAddressFromTheCaller)
{
    int32_t alias = 0;
    EXPECT_EQ(0, create(HOST_A, 0, "myhost[1918]", &alias));
    EXPECT_EQ("10.0.0.5[1918]", fake.notify);
    EXPECT_NE(0, alias);
    EXPECT_EQ(0, create(HOST_A, 0, "", &alias));
    EXPECT_TRUE(fake.notify_null) << "length 0: no notify address";
    int before = fake.created;
    EXPECT_EQ(1, create(HOST_A, 0, "myhost:1918", &alias));
    EXPECT_EQ(before, fake.created) << "no path is created";
    std::string longer = "h[" + std::string(120, '9') + "]";
    EXPECT_EQ(1, create(HOST_A, 0, longer.c_str(), &alias));
}

TEST_F(NcsManagers, RefusedLogonDestroysThePath)
{
    fake.logon_status = 13;
    int32_t alias = 0;
    EXPECT_EQ(13, create(HOST_A, 0, nullptr, &alias));
    EXPECT_EQ(0, alias);
    EXPECT_EQ(1, fake.created);
    EXPECT_EQ(1, fake.destroyed);
    EXPECT_EQ(1, fake.logon_failed);
    EXPECT_EQ(0u, LiveAliases());
}

TEST_F(NcsManagers, TrustedCredentialsBitFromTheNetworkIsCleared)
{
    renv->productID = (int32_t)0x80000001u;
    int32_t alias = 0;
    EXPECT_EQ(0, create(HOST_A, 0, nullptr, &alias));
    EXPECT_EQ(1, fake.flags_word) << "validated all the same";
    EXPECT_EQ(0, create(HOST_A, QZDS_PATHFLAG_QUERY, nullptr, &alias));
    EXPECT_EQ((int32_t)0x80000001u, fake.flags_word) << "the environment query keeps the word";
}

TEST_F(NcsManagers, AliasesBelongToTheirCaller)
{
    int32_t path = 0, st = -1;
    ASSERT_EQ(0, create(HOST_A, 0, nullptr, &path));
    EXPECT_EQ(0, m->DestroyPath(HOST_B, path, &st));
    EXPECT_EQ(2, st) << "another caller's alias";
    EXPECT_EQ(0, fake.destroyed);
    m->DestroyPath(HOST_A, path, &st);
    EXPECT_EQ(0, st);
    EXPECT_EQ(1, fake.destroyed);
    EXPECT_EQ(1, fake.logoffs);
    m->DestroyPath(HOST_A, path, &st);
    EXPECT_EQ(2, st) << "released";

    // Rowsets made under a path go with it.
    ASSERT_EQ(0, create(HOST_A, 0, nullptr, &path));
    uint32_t rs = 0;
    ASSERT_EQ(0u, MakeAlias(ALIAS_ROWSET, JMB_Handle{1, rowset_object}, HOST_A, (uint32_t)path, &rs));
    int32_t count = 0;
    m->GetColumnCount(HOST_B, (int32_t)rs, &count, &st);
    EXPECT_EQ(2, st);
    m->GetColumnCount(HOST_A, (int32_t)rs, &count, &st);
    EXPECT_EQ(0, st);
    EXPECT_EQ(5, count);
    m->DestroyPath(HOST_A, path, &st);
    m->ResetCursor(HOST_A, (int32_t)rs, &st);
    EXPECT_EQ(2, st);
}

TEST_F(NcsManagers, BackLevelRequesterOfAnotherSystemType)
{
    const QZDS_BL_Managers *bl = ManagersBackLevel();
    alignas(8) uint8_t rb[sizeof(QZDS_BLRequesterEnv) + 8] = {}, sb[sizeof(QZDS_BLServerEnv) + 32] = {};
    struct Ref {
        QZDS_BLRequesterEnv &e;
    } r{*reinterpret_cast<QZDS_BLRequesterEnv *>(rb)};
    struct SRef {
        QZDS_BLServerEnv &e;
    } s{*reinterpret_cast<QZDS_BLServerEnv *>(sb)};
    r.e.systemType = 3;
    r.e.systemLevel = 2;
    r.e.systemIDLength = -1;
    s.e.capacity = 31;
    fake.system_type = 4;
    int32_t alias = 0, st = 0;
    bl->CreatePath(HOST_A, 0, user, pw, none, none, &r.e, server, none, &s.e, &alias, &st);
    EXPECT_EQ(107, st);
    EXPECT_EQ(4, s.e.serverVersion) << "first word: the server's system type";
    r.e.systemType = 4;
    bl->CreatePath(HOST_A, 0, user, pw, none, none, &r.e, server, none, &s.e, &alias, &st);
    EXPECT_EQ(0, st);
}

TEST_F(NcsManagers, RowsetOperations)
{
    int32_t path = 0, st = -1;
    ASSERT_EQ(0, create(HOST_A, 0, nullptr, &path));
    uint32_t rs = 0;
    ASSERT_EQ(0u, MakeAlias(ALIAS_ROWSET, JMB_Handle{1, rowset_object}, HOST_A, (uint32_t)path, &rs));
    // Column list with last index 4 on five columns: five entries.
    QZDS_ColumnListEntry e[6] = {};
    int32_t last = 4;
    m->GetColumnList(HOST_A, (int32_t)rs, &last, e, &st);
    EXPECT_EQ(0, st);
    EXPECT_EQ(5, e[4].columnId);
    EXPECT_EQ(0, e[5].columnId);
    // Send buffer: capacity 4095 offers 4096 bytes; 1000 written gives length 999.
    std::vector<uint8_t> storage(4096);
    QZDS_Buffer b{(int32_t)rs, -1, 4095, storage.data()};
    m->SendBuffer(HOST_A, (int32_t)rs, &b, &st);
    EXPECT_EQ(4096, fake.send_size);
    EXPECT_EQ(999, b.length);
    // The back-level form sends exactly the bytes written.
    std::vector<uint8_t> small(2000);
    int32_t blast = 1999;
    ManagersBackLevel()->SendBuffer(HOST_A, (int32_t)rs, &blast, small.data(), &st);
    EXPECT_EQ(999, blast);
}

TEST_F(NcsManagers, ThreeRowsetsFillTheWordArray)
{
    int32_t path = 0, st = -1;
    ASSERT_EQ(0, create(HOST_A, 0, nullptr, &path));
    QZDS_NotifyBlock *nb = QZDS_NewNotifyBlock("k");
    nb->notifyAlias = 77;
    QZDS_SqlText sql{QZDS_NewText("SELECT A FROM B;"), 0, 0};
    QZDS_AttributeList *attrs = QZDS_NewAttributeList(0);
    int32_t request = 0, rowsets[3] = {}, words[4] = {9, 9, 9, 9}, reason = 0;
    int32_t rowsetLast = 2, firstLast = 4, secondLast = 9, wordLast = 3;
    QZDS_ColumnDescriptor first[5], second[10];
    m->CreateRequest(HOST_A, path, user, pw, none, &request, &rowsetLast, rowsets, 0, 0, nb, &sql, attrs, &firstLast,
                     first, &secondLast, second, &wordLast, words, &reason, &st);
    ASSERT_EQ(0, st);
    EXPECT_EQ(3u, fake.statements);
    EXPECT_EQ("SELECT A FROM B;", fake.sql);
    EXPECT_EQ(77, fake.notify_alias);
    EXPECT_EQ(3, reason);
    EXPECT_EQ(2, rowsetLast);
    EXPECT_NE(rowsets[0], rowsets[1]);
    EXPECT_EQ(-1, firstLast);
    EXPECT_EQ(-1, words[0]);
    EXPECT_EQ((std::vector<int32_t>{1, 2, 0}), std::vector<int32_t>(words + 1, words + 4));
    EXPECT_EQ(5, secondLast);
    EXPECT_EQ(0, memcmp(second[2].name, "C0", 2));
    EXPECT_EQ(3, wordLast) << "not changed";
    // The request and its rowsets belong to this caller.
    int32_t count = 0;
    m->GetColumnCount(HOST_B, rowsets[1], &count, &st);
    EXPECT_EQ(2, st);
    m->AccessRowsets(HOST_B, request, &st);
    EXPECT_EQ(2, st);
    m->AccessRowsets(HOST_A, request, &st);
    EXPECT_EQ(0, st);
    // Destroying the request releases only the rowset aliases that arrived.
    m->DestroyRequest(HOST_A, request, 0, rowsets, &st);
    EXPECT_EQ(0, st);
    m->GetColumnCount(HOST_A, rowsets[0], &count, &st);
    EXPECT_EQ(2, st);
    m->GetColumnCount(HOST_A, rowsets[1], &count, &st);
    EXPECT_EQ(0, st);
    // A path alias of another caller creates nothing.
    fake.statements = 0;
    m->CreateRequest(HOST_B, path, user, pw, none, &request, &rowsetLast, rowsets, 0, 0, nb, &sql, attrs,
                     &firstLast, first, &secondLast, second, &wordLast, words, &reason, &st);
    EXPECT_EQ(2, st);
    EXPECT_EQ(0u, fake.statements);
    free(nb);
    free(sql.text);
    free(attrs);
}

TEST_F(NcsManagers, BackLevelRequestsReachTheSameCreation)
{
    int32_t path = 0, st = -1;
    ASSERT_EQ(0, create(HOST_A, 0, nullptr, &path));
    const QZDS_BL_Managers *bl = ManagersBackLevel();
    QZDS_NotifyRecord *rec = QZDS_NewNotifyRecord("nk");
    QZDS_Text *sql = QZDS_NewText("SELECT A FROM B;");
    for (bool v120 : {true, false}) {
        alignas(8) uint8_t lb[sizeof(QZDS_BLAttributeList) + 8] = {};
        auto *attrs = reinterpret_cast<QZDS_BLAttributeList *>(lb);
        int32_t request = 0, rowsetLast = 1, rowsets[2] = {}, imageLast = 511, reason = 0;
        std::vector<uint8_t> image(512, 0xEE);
        bl->CreateRequest(HOST_A, path, user, pw, none, &request, &rowsetLast, rowsets, 0, 0, rec, sql,
                          v120 ? attrs : nullptr, &imageLast, image.data(), &reason, &st);
        EXPECT_EQ(0, st);
        EXPECT_EQ(2u, fake.statements);
        EXPECT_EQ("SELECT A FROM B;", fake.sql);
        EXPECT_EQ(1, rowsetLast);
        // Two descriptor areas end to end: 2 and 3 columns.
        EXPECT_EQ((int32_t)(16 + 2 * 68 + 16 + 3 * 68) - 1, imageLast);
        EXPECT_EQ(0, memcmp(image.data(), "SQLDA", 5));
        EXPECT_EQ(0, memcmp(image.data() + 16 + 2 * 68, "SQLDA", 5));
    }
    free(rec);
    free(sql);
}

TEST_F(NcsManagers, AttributesSamplesAndViews)
{
    int32_t path = 0, st = -1;
    ASSERT_EQ(0, create(HOST_A, 0, nullptr, &path));
    uint32_t request = 0;
    ASSERT_EQ(0u, MakeAlias(ALIAS_REQUEST, JMB_Handle{1, path_object}, HOST_A, (uint32_t)path, &request));
    QZDS_AttributeList *attrs = QZDS_NewAttributeList(2);
    attrs->pairs[0].key = 3;
    attrs->pairs[1].key = 4;
    uint8_t bytes[8] = {};
    QZDS_Buffer values{0, 7, 7, bytes};
    m->GetAttributes(HOST_A, path, QZDS_KIND_PATH, attrs, &values, &st);
    EXPECT_EQ(1001, st) << "path attributes are not served for reading";
    m->GetAttributes(HOST_A, (int32_t)request, QZDS_KIND_REQUEST, attrs, &values, &st);
    EXPECT_EQ(0, st);
    EXPECT_EQ(ALIAS_REQUEST, fake.attribute_kind);
    EXPECT_EQ(101, attrs->pairs[1].value);
    m->GetAttributes(HOST_B, (int32_t)request, QZDS_KIND_REQUEST, attrs, &values, &st);
    EXPECT_EQ(2, st);
    values.length = 7;
    m->SetAttributes(HOST_A, path, QZDS_KIND_PATH, attrs, &values, &st);
    EXPECT_EQ(0, st);
    EXPECT_TRUE(fake.attribute_set);
    EXPECT_EQ(-1, values.length) << "the value buffer goes back empty";
    m->SetAttributes(HOST_A, path, 9, attrs, &values, &st);
    EXPECT_EQ(1001, st);

    // A back-level sample whose image begins with an EBCDIC "S" is refused.
    const uint8_t ebcdic[4] = {0xE2, 0xD8, 0xD3, 0xC4};
    ManagersBackLevel()->TakeSample(HOST_A, (int32_t)request, 0, ebcdic, 4, &st);
    EXPECT_EQ(107, st);
    EXPECT_EQ(0, fake.samples);
    const uint8_t ascii[4] = {'S', 'Q', 'L', 'D'};
    ManagersBackLevel()->TakeSample(HOST_A, (int32_t)request, 0, ascii, 4, &st);
    EXPECT_EQ(0, st);
    EXPECT_EQ(1, fake.samples);

    // A transaction: the buffer comes back with the bytes written.
    QZDS_NotifyBlock *nb = QZDS_NewNotifyBlock("");
    QZDS_Text *stmt = QZDS_NewText("INSERT INTO X VALUES (1);");
    QZDS_DescriptorArea *da = QZDS_NewDescriptorArea(3);
    da->sqld = 0xFFFF;
    uint8_t result[100] = {};
    QZDS_Buffer rb{0, -1, 99, result};
    int32_t out = 5;
    m->ExecuteTransaction(HOST_A, path, 0, 0, nb, stmt, attrs, da, &rb, &out, &st);
    EXPECT_EQ(0, st);
    EXPECT_EQ(100u, fake.transaction_room);
    EXPECT_EQ(9, rb.length);
    EXPECT_EQ(0, da->sqld);
    EXPECT_EQ(496, da->entries[0].type);
    m->ExecuteTransaction(HOST_B, path, 0, 0, nb, stmt, attrs, da, &rb, &out, &st);
    EXPECT_EQ(2, st);
    EXPECT_EQ(-1, rb.length);
    free(nb);
    free(stmt);
    free(da);

    m->RedriveViewSample(HOST_A, 12345, 0, &st);
    EXPECT_EQ(600, st);
    free(attrs);
}

TEST_F(NcsManagers, NotifyKeyCutToWhatArrived)
{
    for (int32_t length : {5, 0}) {
        QZDS_NotifyKey *k = QZDS_NewNotifyKey(35);
        memset(k->text, 'x', (size_t)length);
        k->text[length] = 0;
        int32_t st = -1;
        m->QueryNotifyKey(HOST_A, k, &st);
        EXPECT_EQ(0, st);
        EXPECT_EQ(length, k->length);
        EXPECT_EQ(0, memcmp(k->text, NOTIFY_KEY, (size_t)length + 1));
        free(k);
    }
}

TEST_F(NcsManagers, CommandsCarryTheirCallerAndLimit)
{
    std::string text = "DISPLAY " + std::string(112, 'A');
    QZDS_Text *cmd = QZDS_NewText(text.c_str());
    int32_t reason = 0, st = -1;
    m->ExecuteCommand(HOST_A, cmd, 1, &reason, &st);
    EXPECT_EQ(80u, fake.command_length);
    EXPECT_EQ(text.substr(0, 80), fake.command);
    EXPECT_EQ(jmbds::CALLER_REMOTE, fake.caller.kind);
    EXPECT_EQ("ip:10.0.0.5", fake.caller_address);
    EXPECT_EQ(26, reason);
    free(cmd);
    cmd = QZDS_NewText("START X");
    m->ExecuteCommand(LOCAL, cmd, 0, &reason, &st);
    EXPECT_STREQ("START X", fake.command.c_str()) << "the length counts the terminator";
    EXPECT_EQ(8u, fake.command_length);
    EXPECT_EQ("ip:127.0.0.1", fake.caller_address);
    free(cmd);
}

TEST_F(NcsManagers, NotifyRequestorRedrivesOnlyMethodTen)
{
    QZDS_NotifyRecord *r = QZDS_NewNotifyRecord("");
    r->notifyMethod = 9;
    EXPECT_EQ(0, m->NotifyRequestor(HOST_A, r, 1));
    EXPECT_EQ(0, fake.redrives);
    r->notifyMethod = 10;
    int32_t rule = 4242;
    memcpy(r->notifyParm, &rule, 4);
    EXPECT_EQ(0, m->NotifyRequestor(HOST_A, r, 1));
    EXPECT_EQ(1, fake.redrives);
    EXPECT_EQ(4242, fake.rule);
    // From a host this data server holds no path to: refused.
    EXPECT_EQ(0, m->NotifyRequestor(HOST_B, r, 1));
    EXPECT_EQ(1, fake.redrives);
    free(r);
}

} // namespace
