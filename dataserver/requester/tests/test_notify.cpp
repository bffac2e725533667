// The notify server: the managers registered on an RPC server of this
// process, called over loopback by the data server's notify stubs. A
// notification reaches the client only through the request it names, only
// from the host its path was opened to, and only with rows whose counts
// hold within the bytes received.
#include "fake_server.h"
#include "ncsnfy.h"
#include "jen1.h"
#include <mutex>
#include <thread>

using namespace ncsrq;
using fake::server;
using fake::trace;

namespace {

struct Told {
    std::mutex m;
    std::vector<std::pair<SQL1_NotifySpec, uint32_t>> calls;
};
Told &told()
{
    static Told t;
    return t;
}
uint32_t record(const SQL1_NotifySpec *spec, uint32_t status)
{
    std::lock_guard<std::mutex> g(told().m);
    told().calls.push_back({*spec, status});
    return 0;
}

bool target_called = false;
void target(uint32_t, void *) { target_called = true; }

struct NotifyServer : fake::Fixture {
    uint32_t port = 0;
    std::thread listener;
    JQTC_handle_t *sender = nullptr;

    void SetUp() override
    {
        fake::Fixture::SetUp();
        NotifyClient = record;
        told().calls.clear();
        ASSERT_EQ(0u, SQL1_Register_NotifyReqIntf());
        socket__addr_t addr{};
        uint32_t len = sizeof addr, st = 0;
        rpc__use_family(JEN1_PROTSEQ_IPUDP, &addr, &len, &st);
        ASSERT_EQ(0u, st);
        port = socket__inq_port(&addr, len, &st);
        listener = std::thread([] {
            uint32_t s = 0;
            rpc__listen(4, &s);
        });
        socket__from_name(JEN1_PROTSEQ_IPUDP, "127.0.0.1", 9, port, &addr, &len, &st);
        sender = rpc__bind(nullptr, &addr, len, &st);
        ASSERT_EQ(0u, st);
        trace_on();
    }
    void TearDown() override
    {
        uint32_t st = 0;
        rpc__free_handle(sender, &st);
        rpc__shutdown(&st);
        listener.join();
        NotifyClient = sql1lnr;
        fake::Fixture::TearDown();
    }

    // A request on a path to `host`, told by exit with key "KEY1".
    Request *make_request(const char *host = "127.0.0.1")
    {
        server().columns = {fake::column(3, 452)};
        SQL1_Handle p{}, req{}, rows{};
        std::string spec = std::string("NCS:{SOCKET=ip.udp:#") + host + "[" + std::to_string(port) +
                           "]} QZ/DS:{SERVER=SRVR01}";
        EXPECT_EQ(0u, open(spec.c_str(), &p, PRODUCT_NOQUERY));
        SQL1_NotifySpec ns;
        SQL1_NotifyExit(&ns, SQL1_NOTIFY_EXIT, target, nullptr);
        strcpy(ns.key, "KEY1");
        ns.key_length = 4;
        SQL1_RequestArgs a{};
        a.request = &req;
        a.count = 1;
        a.rowsets = &rows;
        a.notify = &ns;
        const char text[] = "SELECT A FROM T.X;";
        a.texts = text;
        a.texts_length = sizeof text;
        EXPECT_EQ(0u, PathVector.create_request(p.check, p.object, &a));
        return static_cast<Request *>(req.object);
    }

    static QZDS_NotifyBlock *block_for(const Request *r)
    {
        QZDS_NotifyBlock *b = QZDS_NewNotifyBlock("KEY1");
        b->notifyAlias = (int32_t)r->alias;
        b->requestInstance = r->head.check;
        memcpy(b->eyeCatcher, "NCSR", 4);
        b->notifyMethod = 2;
        return b;
    }
};

std::vector<uint8_t> notify_data(int32_t columns, std::vector<std::vector<uint8_t>> buffers)
{
    std::vector<uint8_t> d;
    auto put = [&](uint32_t v) {
        uint8_t b[4];
        memcpy(b, &v, 4);
        d.insert(d.end(), b, b + 4);
    };
    put((uint32_t)columns);
    for (int32_t i = 0; i < columns; ++i) {
        put(3);                       // length
        put(0);                       // flags
        uint16_t w[4] = {452, 0, 0, (uint16_t)(i + 1)};
        d.insert(d.end(), reinterpret_cast<uint8_t *>(w), reinterpret_cast<uint8_t *>(w) + 8);
    }
    put((uint32_t)buffers.size());
    for (auto &b : buffers)
        put((uint32_t)b.size());
    for (auto &b : buffers)
        d.insert(d.end(), b.begin(), b.end());
    return d;
}

} // namespace

TEST_F(NotifyServer, Version121ReachesTheRequestsOwnSpecification)
{
    Request *r = make_request();
    QZDS_NotifyBlock *b = block_for(r);
    memset(b->notifyTarget, 0x41, sizeof b->notifyTarget);   // whatever the peer sends
    EXPECT_EQ(0, QZDSN_Notify121(sender, b, 517));
    ASSERT_EQ(1u, told().calls.size());
    EXPECT_EQ(517u, told().calls[0].second);
    EXPECT_EQ(SQL1_SpecExit(&r->spec), SQL1_SpecExit(&told().calls[0].first));
    free(b);
}

TEST_F(NotifyServer, StaleOrForgedNotificationsReachNobody)
{
    struct Case {
        const char *name;
        const char *path_host;
        bool release_alias;
        int instance_delta;
        const char *trace_text;
    } cases[] = {
        {"released alias", "127.0.0.1", true, 0, "Event Object ConvertAlias failed"},
        {"instance mismatch", "127.0.0.1", false, 1, "Event Object validation failed"},
        {"sender not the path's server", "127.0.0.2", false, 0, "Notification refused"},
    };
    for (const Case &c : cases) {
        trace().clear();
        Request *r = make_request(c.path_host);
        QZDS_NotifyBlock *b = block_for(r);
        b->requestInstance = (uint16_t)(b->requestInstance + c.instance_delta);
        if (c.release_alias)
            ANC1_ReleaseAlias(r->alias);
        EXPECT_EQ(0, QZDSN_Notify121(sender, b, 0)) << c.name;
        int32_t retrieval[5] = {1, 1, 0, 0, 0};
        std::vector<uint8_t> d = notify_data(1, {});
        QZDS_Buffer data{(int32_t)r->alias, (int32_t)d.size() - 1, (int32_t)d.size() - 1, d.data()};
        EXPECT_EQ(0, QZDSN_Notify130(sender, b, 0, retrieval, 0, &data)) << c.name;
        EXPECT_TRUE(told().calls.empty()) << c.name;
        EXPECT_NE(std::string::npos, trace().find(c.trace_text)) << c.name;
        EXPECT_FALSE(r->rowsets[0].cache) << c.name;
        free(b);
    }
}

TEST_F(NotifyServer, Version130HangsItsRowsOnTheFirstRowset)
{
    Request *r = make_request();
    QZDS_NotifyBlock *b = block_for(r);
    int32_t retrieval[5] = {7, 1, 0, 0, 0};
    struct Case {
        std::vector<std::vector<uint8_t>> buffers;
    } cases[] = {{{}}, {{fake::OldBuffer().row({"abc"}).bytes, fake::OldBuffer().row({"def"}).bytes}}};
    for (const Case &c : cases) {
        told().calls.clear();
        std::vector<uint8_t> d = notify_data(1, c.buffers);
        QZDS_Buffer data{(int32_t)r->alias, (int32_t)d.size() - 1, (int32_t)d.size() - 1, d.data()};
        EXPECT_EQ(0, QZDSN_Notify130(sender, b, 0, retrieval, 3, &data));
        ASSERT_EQ(1u, told().calls.size());
        NotifyCache *cache = r->rowsets[0].cache.get();
        ASSERT_NE(nullptr, cache);
        EXPECT_EQ(1, cache->columns);
        EXPECT_EQ(7, cache->retrieval[0]);
        EXPECT_EQ(3, cache->further);
        EXPECT_EQ((int32_t)c.buffers.size(), cache->buffers);
        EXPECT_EQ(c.buffers.empty(), cache->block.empty()) << "no row block without buffers";
    }
    // The rows are read from the cache.
    SQL1_Handle rows{JMB_CheckWord(1, KIND), &r->rowsets[0]};
    const SQL1_RowsetVector *v = rowsets(rows);
    struct sqlda *out = nullptr;
    ASSERT_EQ(0u, v->output_sqlda(rows.check, rows.object, &out));
    ASSERT_EQ(0u, v->fetch(rows.check, rows.object, out));
    EXPECT_EQ("abc", std::string(static_cast<char *>(out->sqlvar[0].sqldata), 3));
    ASSERT_EQ(0u, v->fetch(rows.check, rows.object, out));
    EXPECT_EQ("def", std::string(static_cast<char *>(out->sqlvar[0].sqldata), 3));
    EXPECT_EQ(514u, v->fetch(rows.check, rows.object, out));
    free(b);
}

TEST_F(NotifyServer, Version130WithCountsBeyondItsBytesIsRefused)
{
    Request *r = make_request();
    QZDS_NotifyBlock *b = block_for(r);
    int32_t retrieval[5] = {};
    std::vector<uint8_t> good = notify_data(1, {fake::OldBuffer().row({"abc"}).bytes});
    struct Case {
        const char *name;
        size_t at;
        uint32_t value;
    } cases[] = {
        {"column count", 0, 1000},
        {"buffer count", 4 + 16, 50},
        {"buffer length", 4 + 16 + 4, 5000},
    };
    for (const Case &c : cases) {
        std::vector<uint8_t> d = good;
        memcpy(d.data() + c.at, &c.value, 4);
        QZDS_Buffer data{(int32_t)r->alias, (int32_t)d.size() - 1, (int32_t)d.size() - 1, d.data()};
        EXPECT_NE(0, QZDSN_Notify130(sender, b, 0, retrieval, 0, &data)) << c.name;
        EXPECT_TRUE(told().calls.empty()) << c.name;
        EXPECT_FALSE(r->rowsets[0].cache) << c.name;
    }
    free(b);
}

TEST_F(NotifyServer, Version90IsResolvedByKeyAndItsTargetNeverCalled)
{
    Request *r = make_request();
    (void)r;
    NotifyClient = sql1lnr;   // the real delivery: an exit would run
    QZDS_NotifyRecord *rec = QZDS_NewNotifyRecord("NOSUCHKEY");
    rec->notifyMethod = SQL1_NOTIFY_EXIT;
    SQL1_ExitFn fn = target;
    memcpy(rec->notifyTarget, &fn, sizeof fn);
    EXPECT_EQ(0, QZDSN_Notify90(sender, rec, 0));
    EXPECT_NE(std::string::npos, trace().find("Notification refused: no request with notify key"));
    EXPECT_FALSE(target_called) << "a target from the wire is never called";
    free(rec);

    NotifyClient = record;
    rec = QZDS_NewNotifyRecord("KEY1");
    memcpy(rec->notifyTarget, &fn, sizeof fn);
    EXPECT_EQ(0, QZDSN_Notify90(sender, rec, 5));
    ASSERT_EQ(1u, told().calls.size());
    EXPECT_EQ(5u, told().calls[0].second);
    EXPECT_STREQ("KEY1", told().calls[0].first.key) << "the request's own specification";
    EXPECT_FALSE(target_called);
    free(rec);
}

TEST(NotifyData, PeerOfTheOtherByteOrderIsWalkedByItsOwnCounts)
{
    std::vector<uint8_t> d = notify_data(2, {fake::OldBuffer().row({"ab", "cd"}).bytes});
    // The same data as a big-endian peer writes it: every count, length and
    // 16-bit column field reversed; the buffers' bytes as they are.
    std::vector<uint8_t> big = d;
    auto swap32 = [&](size_t at) {
        uint32_t v;
        memcpy(&v, big.data() + at, 4);
        v = __builtin_bswap32(v);
        memcpy(big.data() + at, &v, 4);
    };
    auto swap16 = [&](size_t at) { std::swap(big[at], big[at + 1]); };
    swap32(0);
    for (size_t i = 0; i < 2; ++i) {
        size_t e = 4 + 16 * i;
        swap32(e);
        swap32(e + 4);
        for (size_t k = 0; k < 4; ++k)
            swap16(e + 8 + 2 * k);
    }
    swap32(4 + 32);       // buffer count
    swap32(4 + 32 + 4);   // its length
    QZDS_Buffer x{1, (int32_t)big.size() - 1, (int32_t)big.size() - 1, big.data()};
    QZDS_Buffer local{};
    ASSERT_EQ(0u, NotifyDataToLocal(0x00, &x, &local));
    ASSERT_NE(nullptr, local.data);
    EXPECT_EQ(0, memcmp(d.data(), local.data, d.size())) << "counts and column fields in local order";
    jmbdsfre(local.data, __FILE__, __LINE__);

    // A column count that fits only when read in the wrong byte order.
    uint32_t count = 1000u;
    memcpy(big.data(), &count, 4);   // read big-endian: 0xE8030000 columns
    EXPECT_NE(0u, NotifyDataToLocal(0x00, &x, &local));
    EXPECT_EQ(nullptr, local.data);
}
