// Notification of requesters: local exits and events, the notify version
// chosen by the requester's level, the rows of a version 130 notification,
// methods refused on remote paths, bounded retries, and the end of the
// paths of a requester that cannot be reached.
#include "paths_fixture.h"
#include "vrs1.h"

#include <atomic>
#include <condition_variable>
#include <mutex>

using namespace pathtest;

namespace {

const char *const kThree = "SELECT ORIGINNODE, INSTCNAME, IDPROCESS FROM JWM.WTPROCESS;";

// A notify client that records its calls and answers as told.
struct Recorder {
    std::mutex m;
    std::condition_variable cv;
    std::vector<uint32_t> versions;
    std::vector<uint8_t> data;   // the last version 130 notify data
    uint32_t data_length = 0;
    uint32_t answer = 0;
    static Recorder *self;

    void note(uint32_t v)
    {
        std::lock_guard<std::mutex> g(m);
        versions.push_back(v);
        cv.notify_all();
    }
    void wait_for(size_t n)
    {
        std::unique_lock<std::mutex> g(m);
        cv.wait(g, [&] { return versions.size() >= n; });
    }
    size_t count()
    {
        std::lock_guard<std::mutex> g(m);
        return versions.size();
    }
    static vpa1::NotifyClient client()
    {
        vpa1::NotifyClient c{};
        c.bind = [](const void *, void **b) -> uint32_t {
            *b = reinterpret_cast<void *>(1);
            return 0;
        };
        c.v90 = [](void *, const vpa1::NotifyRecord90 *, uint32_t) -> uint32_t {
            self->note(90);
            return self->answer;
        };
        c.v121 = [](void *, const vpa1::NotifyRecord121 *, uint32_t) -> uint32_t {
            self->note(121);
            return self->answer;
        };
        c.v130 = [](void *, const vpa1::NotifyRecord121 *, uint32_t, const vpa1::RowsetInfo *,
                    const vpa1::NotifyData *d) -> uint32_t {
            {
                std::lock_guard<std::mutex> g(self->m);
                self->data.assign(static_cast<const uint8_t *>(d->data),
                                  static_cast<const uint8_t *>(d->data) + d->length + 1);
                self->data_length = d->length;
            }
            self->note(130);
            return self->answer;
        };
        return c;
    }
};
Recorder *Recorder::self = nullptr;

class DsNotify : public DsPaths {
protected:
    void settings() override { setting("MAX_NOTIFY_RETRY", "3"); }
    void SetUp() override
    {
        DsPaths::SetUp();
        Recorder::self = &rec_;
        vpa1::SetNotifyClient(&client_);
    }
    void TearDown() override
    {
        DsPaths::TearDown();
        vpa1::SetNotifyClient(nullptr);
        setting("MAX_NOTIFY_RETRY", nullptr);
    }
    // A remote requester's path of the given level, with a notify address.
    SQL1_Handle remote(uint32_t version, uint32_t options = 0, const char *address = "ip:10.5.5.5[5000]")
    {
        SQL1_Handle h{};
        EXPECT_EQ(0u, create("SRVR01", &h, 100, options, address, "U", "*NCS*", 0, "OWNERSYS", version));
        return h;
    }
    // One sample of a request with remote notification (method 4).
    uint32_t sample(const SQL1_Handle &path, const char *sql, SQL1_Handle *req)
    {
        std::string text = std::string(sql) + '\0';
        SQL1_NotifySpec spec{};
        spec.method = 4;
        SQL1_Handle rows[1]{};
        SQL1_RequestArgs args{};
        args.request = req;
        args.rowsets = rows;
        args.count = 1;
        args.notify = &spec;
        args.texts = text.data();
        args.texts_length = (uint32_t)text.size();
        if (uint32_t st = vpa1::PathVector()->create_request(path.check, path.object, &args))
            return st;
        auto *rv = static_cast<const SQL1_RequestVector *>(static_cast<SQL1_Object *>(req->object)->cls->vector);
        return rv->take_sample(req->check, req->object, 0, 0, nullptr, 0);
    }
    uint32_t notify(const SQL1_Handle &path, uint32_t method, uint32_t status, void *target = nullptr)
    {
        SQL1_NotifySpec spec{};
        spec.method = method;
        memcpy(spec.target, &target, sizeof target);
        uint32_t flag = 0;
        return vpa1::SecondVector()->notify(path.check, path.object, 0, nullptr, 1, &flag, &spec, status);
    }
    Recorder rec_;
    vpa1::NotifyClient client_ = Recorder::client();
};

TEST_F(DsNotify, TheVersionFollowsTheRequestersLevel)
{
    struct Case {
        uint32_t level;
        uint32_t version;
    } cases[] = {{120, 90}, {130, 121}, {141, 121}};   // the CSV probe's samples are not in block form: no rows
    size_t n = 0;
    for (const Case &c : cases) {
        SQL1_Handle path = remote(c.level), req{};
        ASSERT_EQ(0u, sample(path, kThree, &req)) << c.level;
        rec_.wait_for(++n);
        std::lock_guard<std::mutex> g(rec_.m);
        EXPECT_EQ(c.version, rec_.versions.back()) << "requester level " << c.level;
    }
}

TEST_F(DsNotify, LocalMethodsCallOrPostAndBadMethodsAreRefused)
{
    SQL1_Handle local{};
    ASSERT_EQ(0u, create("SRVR01", &local));
    SQL1_WaitBlock w{PTHREAD_COND_INITIALIZER, PTHREAD_MUTEX_INITIALIZER, 0, 0};
    EXPECT_EQ(0u, notify(local, SQL1_NOTIFY_EVENT, 517, &w));
    EXPECT_EQ(1u, w.posted);
    EXPECT_EQ(517u, w.status);
    void (*thrower)(uint32_t, void *) = [](uint32_t, void *) { throw 1; };
    EXPECT_EQ(1012u, notify(local, SQL1_NOTIFY_EXIT, 0, reinterpret_cast<void *>(thrower)));
    for (uint32_t bad : {5u, 6u, 11u})
        EXPECT_EQ(1u, notify(local, bad, 0)) << "method " << bad;
    EXPECT_EQ(0u, rec_.count());
}

TEST_F(DsNotify, AddressMethodsAreRefusedOnRemotePaths)
{
    // A remote client's path without a notify address: the fields it
    // gave would be called as addresses here.
    SQL1_Handle path{};
    ASSERT_EQ(0u, create("SRVR01", &path, 100, 0, nullptr, "U", "*NCS*", 0));
    static int called = 0;
    void (*exit_fn)(uint32_t, void *) = [](uint32_t, void *) { ++called; };
    for (uint32_t m : {SQL1_NOTIFY_EXIT, SQL1_NOTIFY_EVENT, SQL1_NOTIFY_RAW_EXIT})
        EXPECT_EQ(1u, notify(path, m, 0, reinterpret_cast<void *>(exit_fn))) << "method " << m;
    EXPECT_EQ(0, called);
    std::string text = std::string(kThree) + '\0';
    SQL1_NotifySpec spec{};
    SQL1_NotifyExit(&spec, SQL1_NOTIFY_RAW_EXIT, exit_fn, nullptr);
    SQL1_Handle req{}, rows[1]{};
    SQL1_RequestArgs args{};
    args.request = &req;
    args.rowsets = rows;
    args.count = 1;
    args.notify = &spec;
    args.texts = text.data();
    args.texts_length = (uint32_t)text.size();
    EXPECT_EQ(1u, vpa1::PathVector()->create_request(path.check, path.object, &args));
}

TEST_F(DsNotify, RetriesAreBoundedByTheLimit)
{
    SQL1_Handle path = remote(130, vpa1::OPT_RETRY_NOTIFY);
    rec_.answer = 155;
    EXPECT_EQ(155u, notify(path, 4, 0));
    EXPECT_EQ(1u + 3u, rec_.count()) << "one attempt and MAX_NOTIFY_RETRY retries";
    EXPECT_TRUE(live(path)) << "a path that asked for retries is not ended";
}

TEST_F(DsNotify, AnUnreachableRequestersPathsEnd)
{
    SQL1_Handle older = remote(130), path = remote(130), elsewhere = remote(130, 0, "ip:10.6.6.6[5000]");
    rec_.answer = 150;
    EXPECT_EQ(150u, notify(path, 4, 0));
    EXPECT_EQ(1u, rec_.count()) << "no retry without the option";
    vpa1::WaitTerminations();
    EXPECT_FALSE(live(path));
    EXPECT_FALSE(live(older)) << "Self/Prior by port";
    EXPECT_TRUE(live(elsewhere));
}

TEST(NotifyData, SizeHoldsColumnsBuffersAndDataUpTo32767Bytes)
{
    struct Case {
        uint32_t n, m;
        uint64_t bytes;
        uint32_t size;
        bool rows;
    } cases[] = {
        {3, 1, 1000, 1076, true},              // 48 + 20 + 1000 + 8
        {3, 4, 32767 - 48 - 80 - 8, 32767, true},
        {3, 4, 32767 - 48 - 80 - 8 + 1, 56, false},   // the column entries only
        {0, 0, 0, 8, true},
    };
    for (const Case &c : cases) {
        bool rows = !c.rows;
        EXPECT_EQ(c.size, vpa1::NotifyDataSize(c.n, c.m, c.bytes, &rows)) << c.n << "/" << c.m << "/" << c.bytes;
        EXPECT_EQ(c.rows, rows);
    }
}

// A real sample in block form: three fixed columns in records of 100
// bytes, ten of them in one buffer (1,000 data bytes). A requester of
// level 141 gets it as version 130 with the data area of 48 + 20 + 1000 +
// 8 bytes: the column count, the column entries, the buffer count, the
// buffer's length and the buffer (its block head and rows).
TEST_F(DsNotify, ABlockFormSampleTravelsWithVersion130)
{
    vrs1::Collector *c = nullptr;
    ASSERT_EQ(0u, vrs1::CreateCollector(0, nullptr, &c, 2));
    const struct {
        const char *name;
        int16_t type;
        uint16_t length, offset;
    } columns[] = {{"NODE", 452, 40, 0}, {"ID", 496, 4, 40}, {"NAME", 452, 56, 44}};
    uint16_t seq = 0;
    for (auto &col : columns) {
        vrs1::Column *out = nullptr;
        ASSERT_EQ(0u, vrs1::CreateColumn(c->check, c, col.name, (uint16_t)strlen(col.name), nullptr, 0, nullptr, 0,
                                         nullptr, 0, col.type, col.length, col.offset, 0, 0, ++seq, vrs1::A_OUTPUT, 0,
                                         &out));
    }
    ASSERT_EQ(0u, vrs1::EndColumnBuild(c->check, c));
    ASSERT_EQ(0u, vrs1::ConfigureScope(c->check, c, 0, 0, 0, 0, 0, 1, 100));
    ASSERT_EQ(0u, vrs1::BeginSample(c->check, c, 0));
    std::vector<uint8_t> record(100);
    for (int k = 0; k < 10; ++k) {
        memset(record.data(), 'a' + k, record.size());
        int32_t id = k;
        memcpy(record.data() + 40, &id, 4);
        ASSERT_EQ(0u, vrs1::StartRow(c->check, c));
        ASSERT_EQ(0u, vrs1::EmitRecord(c->check, c, record.data(), 100));
        ASSERT_EQ(0u, vrs1::AcceptRow(c->check, c, 1));
    }
    vrs1::Header *sample = nullptr;
    ASSERT_EQ(0u, vrs1::EndSample(c->check, c, &sample));
    vrs1::Distributor *d = nullptr;
    ASSERT_EQ(0u, vrs1::CreateDistributor(0, nullptr, 0, nullptr, &d));
    ASSERT_EQ(0u, vrs1::ConfigureDistributor(d->check, d, c->check, c));
    ASSERT_EQ(0u, vrs1::UseBuffer(d->check, d, sample->check, sample));

    SQL1_Handle path = remote(141);
    SQL1_NotifySpec spec{};
    spec.method = 4;
    uint32_t flag = 0;
    EXPECT_EQ(0u, vpa1::SecondVector()->notify(path.check, path.object, d->check, d, 1, &flag, &spec, 0));
    EXPECT_EQ(1u, flag) << "the notification carries rows";
    {
        std::lock_guard<std::mutex> g(rec_.m);
        ASSERT_EQ(1u, rec_.versions.size());
        EXPECT_EQ(130u, rec_.versions[0]);
        ASSERT_EQ(1076u, rec_.data.size());
        EXPECT_EQ(1075u, rec_.data_length) << "the area's size less 1";
        auto word = [&](size_t at) {
            uint32_t v;
            memcpy(&v, rec_.data.data() + at, 4);
            return v;
        };
        EXPECT_EQ(3u, word(0));
        EXPECT_EQ(40u, word(4)) << "the first column's length";
        EXPECT_EQ(1u, word(4 + 48)) << "one buffer";
        EXPECT_EQ(1016u, word(8 + 48)) << "its length: the rows and the block head";
        EXPECT_EQ(0xFFFFFFFFu, word(12 + 48)) << "the block form";
        EXPECT_EQ(std::string(40, 'a'), std::string(rec_.data.begin() + 28 + 48, rec_.data.begin() + 28 + 48 + 40));
        EXPECT_EQ(std::string(56, 'j'), std::string(rec_.data.end() - 56, rec_.data.end())) << "the last row";
    }
    vrs1::ReleaseBuffer(d->check, d);
    vrs1::DestroyDistibutor(d->check, d);
    vrs1::DestroyCollector(c->check, c);
}

// The requester library's notify routine serves distributed requests
// (method 10), always as version 90.
struct ModuleCalls {
    std::atomic<uint32_t> count, last_status, last_method;
};
struct ModuleVector {
    vpa1::RequesterEntries entries;
    ModuleCalls *calls;
};

TEST_F(DsNotify, DistributedRequestsGoThroughTheRequesterLibrary)
{
    void *entry = nullptr;
    uint32_t out = 0;
    ASSERT_EQ(0u, CNT1_Load("jmbncsdl", "jmbncsrq", &entry, &out));
    ModuleCalls *calls = static_cast<ModuleVector *>(entry)->calls;
    SQL1_Handle path = remote(141);
    EXPECT_EQ(0u, notify(path, SQL1_NOTIFY_DIST, 517));
    EXPECT_EQ(1u, calls->count.load());
    EXPECT_EQ(517u, calls->last_status.load());
    EXPECT_EQ(10u, calls->last_method.load());
    EXPECT_EQ(0u, rec_.count()) << "not through the notify client";
    CNT1_Delete("jmbncsdl", "jmbncsrq", &out);
}

} // namespace
