// Requests over the CSV test probe: statements compiled into views that
// sample on the view threads, on demand and at an interval; rows read with
// GetServerRow; synchronous waits, notification through a fake path, and
// destruction that waits for a running sample.
#include "compiler_fixture.h"
#include "server_rows.h"
#include "jmbsqlda.h"
#include "thm1.h"
#include "tmr1.h"
#include "vit1.h"
#include "vpm1run.h"
#include "vrq1.h"
#include "jmbctx.h"
#include "vrs1.h"
#include "vst1.h"
#include "vvw1.h"
#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <fstream>
#include <functional>
#include <thread>

namespace {

const char *const kSelect = "SELECT ORIGINNODE, INSTCNAME FROM JWM.WTPROCESS WHERE IDPROCESS > 100;";

void set(const char *name, const std::string &value)
{
    BSS1_SetEnv(name, (int32_t)strlen(name), value.c_str(), (int32_t)value.size());
}

class Requests : public sqltest::CompilerTest {
protected:
    void SetUp() override
    {
        CompilerTest::SetUp();
        set("DEFPROBEDLL", "csvprobe");
        set("CSVPROBE_FILE", std::string(JMB_TEST_DATA) + "/wtprocess.csv");
        load(catalog());
        ASSERT_EQ(0u, vrs1::Initialize());
        ASSERT_EQ(0u, vst1::VST1_Initialize());
        ASSERT_EQ(0u, jwytmini());
        THM1_Initialize();
        ASSERT_EQ(0u, vit1::Initialize());
        ASSERT_EQ(0u, vvw1::Initialize());
        ASSERT_EQ(0u, vrq1::Initialize());
    }
    void TearDown() override
    {
        vrq1::Terminate();
        vvw1::Terminate();
        vit1::Terminate();
        jwytmtrm();
        vst1::VST1_Terminate();
        vrs1::Terminate();
        CompilerTest::TearDown();
    }
    virtual std::string catalog() { return std::string(JMB_TEST_DATA) + "/catalog"; }
    // 1,000 create/sample/destroy cycles over 8 threads, thread t running
    // statement t modulo their number; odd threads' requests also run an
    // interval trigger, whose samples meet the destroy.
    void stress(const std::vector<const char *> &sql, const std::vector<std::vector<std::string>> &want)
    {
        std::atomic<int> failures{0};
        std::vector<std::thread> threads;
        for (int t = 0; t < 8; ++t)
            threads.emplace_back([&, t] {
                const char *statement = sql[(size_t)t % sql.size()];
                const auto &rows = want[(size_t)t % want.size()];
                for (int k = 0; k < 125; ++k) {
                    vrq1::NotifyMethod sync;
                    JMB_Handle rq{};
                    if (vrq1::CreateRequest(sync, 1, &statement, (t % 2) ? 20 : 0, &rq)) {
                        ++failures;
                        continue;
                    }
                    if (vrq1::TakeSample(rq.check, rq.object))
                        ++failures;
                    else if (vrq1::AccessRowsets(rq.check, rq.object))
                        ++failures;
                    else {
                        vrs1::Distributor *d = nullptr;
                        vrq1::GetDistributor(rq.check, rq.object, 0, &d);
                        if (rows_of(d) != rows)
                            ++failures;
                    }
                    if (vrq1::DestroyRequest(rq.check, rq.object))
                        ++failures;
                }
            });
        for (auto &t : threads)
            t.join();
        EXPECT_EQ(0, failures.load());
    }
    // The rows of the statement as one sample outside any request gives them.
    std::vector<std::string> expected(const char *sql)
    {
        VPM1_RunResult r;
        EXPECT_EQ(0u, VPM1_RunText(sql, &r));
        std::vector<std::string> v;
        for (auto &row : r.rows) {
            std::string s;
            for (size_t k = 0; k < row.size(); ++k)
                s += (k ? "|" : "") + row[k];
            v.push_back(s);
        }
        std::sort(v.begin(), v.end());
        return v;
    }
    std::vector<std::string> rows(const JMB_Handle &rq, uint32_t i = 0)
    {
        vrs1::Distributor *d = nullptr;
        EXPECT_EQ(0u, vrq1::GetDistributor(rq.check, rq.object, i, &d));
        return d ? rows_of(d) : std::vector<std::string>{};
    }
};

// A fake path: records the notifications it receives and can hold the
// view thread inside the notify routine until released.
struct FakePath {
    std::mutex m;
    std::condition_variable cv;
    std::vector<uint32_t> statuses;
    bool hold = false, inside = false;
    static void notify(void *p, uint32_t, void *, uint32_t status)
    {
        auto *f = static_cast<FakePath *>(p);
        std::unique_lock<std::mutex> g(f->m);
        f->statuses.push_back(status);
        f->inside = true;
        f->cv.notify_all();
        f->cv.wait(g, [&] { return !f->hold; });
        f->inside = false;
    }
    void wait_for(size_t n)
    {
        std::unique_lock<std::mutex> g(m);
        cv.wait(g, [&] { return statuses.size() >= n; });
    }
    void release()
    {
        std::lock_guard<std::mutex> g(m);
        hold = false;
        cv.notify_all();
    }
};

TEST_F(Requests, OnDemandSamplesDeliverTheStatementsRows)
{
    auto want = expected(kSelect);
    ASSERT_FALSE(want.empty());
    vrq1::NotifyMethod sync;
    JMB_Handle rq{};
    ASSERT_EQ(0u, vrq1::CreateRequest(sync, 1, &kSelect, 0, &rq));
    for (int k = 0; k < 2; ++k) {
        ASSERT_EQ(0u, vrq1::TakeSample(rq.check, rq.object));
        ASSERT_EQ(0u, vrq1::AccessRowsets(rq.check, rq.object));
        EXPECT_EQ(want, rows(rq)) << "sample " << k;
        EXPECT_EQ(0u, vrq1::ReleaseRowsets(rq.check, rq.object));
    }
    uint32_t n = 0;
    EXPECT_EQ(0u, vrq1::SampleCount(rq.check, rq.object, &n));
    EXPECT_EQ(2u, n);
    EXPECT_EQ(0u, vrq1::DestroyRequest(rq.check, rq.object));
    EXPECT_EQ(vrq1::STALE, vrq1::TakeSample(rq.check, rq.object));
}

// A module that does not link the component reaches it through the
// context block: CreateRequest through the anchor's vector, the rest
// through the request's own class record.
TEST_F(Requests, TheRoutineVectorServesARequestFromCreateToDestroy)
{
    auto *anchor = static_cast<const vrq1::RequestAnchor *>((*_ctx1ab)->request_anchor);
    ASSERT_NE(nullptr, anchor);
    const vrq1::RequestVector *v = anchor->vector;
    EXPECT_EQ(14u, v->count);
    EXPECT_EQ(105u, v->level());
    vrq1::NotifyMethod sync;
    JMB_Handle rq{};
    ASSERT_EQ(0u, v->create_request(sync, 1, &kSelect, 0, &rq, nullptr));
    const vrq1::RequestVector *own = vrq1::VectorOf(rq.check, rq.object);
    ASSERT_EQ(v, own);
    ASSERT_EQ(0u, own->take_sample(rq.check, rq.object, 0, 0, nullptr, 0));
    ASSERT_EQ(0u, own->access_rowsets(rq.check, rq.object));
    EXPECT_EQ(expected(kSelect), rows(rq));
    EXPECT_EQ(0u, own->release_rowsets(rq.check, rq.object));
    EXPECT_EQ(0u, own->destroy_request(rq.check, rq.object));
    EXPECT_EQ(nullptr, vrq1::VectorOf(rq.check, rq.object)) << "a stale handle reaches no routine";
}

TEST_F(Requests, IntervalSamplesFollowEachRelease)
{
    auto want = expected(kSelect);
    vrq1::NotifyMethod sync;
    JMB_Handle rq{};
    ASSERT_EQ(0u, vrq1::CreateRequest(sync, 1, &kSelect, 50, &rq));
    EXPECT_EQ(0u, vit1::TimerCount()) << "the first sample sets up the timer";
    ASSERT_EQ(0u, vrq1::TakeSample(rq.check, rq.object));
    EXPECT_EQ(1u, vit1::TimerCount());
    // The interval trigger starts every sample after the first.
    for (int k = 0; k < 3; ++k) {
        ASSERT_EQ(0u, vrq1::AccessRowsets(rq.check, rq.object));
        EXPECT_EQ(want, rows(rq));
        ASSERT_EQ(0u, vrq1::ReleaseRowsets(rq.check, rq.object));
    }
    EXPECT_EQ(0u, vrq1::DestroyRequest(rq.check, rq.object));
    EXPECT_EQ(0u, vit1::TimerCount());
}

TEST(AlignedStart, TargetsFollowBoundaryOffsetAndInterval)
{
    // now: 10:20:00.250 local (the hour's start taken as 36000 s into a day).
    const int64_t hour = 36000;
    struct Case {
        const char *name;
        int32_t minutes, seconds;
        uint32_t interval;
        int32_t boundary, offset;
        int64_t target;      // seconds after the hour's start
        int64_t ms;          // milliseconds to the first sample
    } cases[] = {
        {"boundary passed: next hour", 20, 0, 3600000, 900, 0, 3600 + 900, 3300000 - 250},
        {"boundary ahead", 10, 0, 3600000, 900, 0, 900, 300000 - 250},
        {"passed by 100 s, 90 s interval: n = 2", 16, 40, 90000, 900, 0, 900 + 180, 80000 - 250},
        {"offset moves the boundary", 10, 0, 3600000, 900, 60, 960, 360000 - 250},
        {"exactly now", 15, 0, 60000, 900, 0, 900, 0},
    };
    for (auto &c : cases) {
        int64_t now = hour + c.minutes * 60 + c.seconds;
        int64_t target = 0, ms = 0;
        ASSERT_EQ(0u, vrq1::CalculateStartTime(now, 250000000, c.minutes, c.seconds, c.interval, c.boundary,
                                               c.offset, &target, &ms))
            << c.name;
        EXPECT_EQ(hour + c.target, target) << c.name;
        EXPECT_EQ(c.ms, ms) << c.name;
    }
    int64_t t, ms;
    EXPECT_EQ(vrq1::BAD_PARM, vrq1::CalculateStartTime(hour + 1200, 0, 20, 0, 0, 900, 0, &t, &ms));
}

TEST_F(Requests, SynchronousWaitOverThreeViews)
{
    const char *sql[] = {
        "SELECT ORIGINNODE FROM JWM.WTPROCESS WHERE IDPROCESS > 100;",
        "SELECT INSTCNAME FROM JWM.WTPROCESS WHERE IDPROCESS < 100;",
        "SELECT ORIGINNODE, INSTCNAME FROM JWM.WTPROCESS;",
    };
    vrq1::NotifyMethod sync;
    JMB_Handle rq{};
    ASSERT_EQ(0u, vrq1::CreateRequest(sync, 3, sql, 0, &rq));
    uint32_t views = 0;
    EXPECT_EQ(0u, vrq1::ViewCount(rq.check, rq.object, &views));
    EXPECT_EQ(3u, views);
    ASSERT_EQ(0u, vrq1::TakeSample(rq.check, rq.object));
    ASSERT_EQ(0u, vrq1::AccessRowsets(rq.check, rq.object));
    for (uint32_t i = 0; i < 3; ++i)
        EXPECT_EQ(expected(sql[i]), rows(rq, i)) << sql[i];
    EXPECT_EQ(0u, vrq1::DestroyRequest(rq.check, rq.object));
}

TEST_F(Requests, CreationRefusesBadInputAndLeavesNothing)
{
    std::vector<const char *> many(18, kSelect);
    const char *bad[] = {kSelect, "SELECT NOSUCHCOLUMN FROM JWM.WTPROCESS;"};
    vrq1::NotifyMethod sync, eleven, async_without_routine;
    eleven.type = 11;
    async_without_routine.type = 2;
    struct Case {
        const char *name;
        const vrq1::NotifyMethod &method;
        uint32_t count;
        const char *const *sql;
        uint32_t interval;
        bool refused_with_status;
        uint32_t status;
    } cases[] = {
        {"17 statements", sync, 17, many.data(), 0, true, vrq1::BAD_PARM},
        {"18 statements", sync, 18, many.data(), 0, true, vrq1::BAD_PARM},
        {"no statements", sync, 0, many.data(), 0, true, vrq1::BAD_PARM},
        {"notify type 11", eleven, 1, many.data(), 0, true, vrq1::BAD_NOTIFY},
        {"asynchronous without a routine", async_without_routine, 1, many.data(), 0, true, vrq1::BAD_NOTIFY},
        {"interval beyond every class", sync, 1, many.data(), 2147483647u, true, vrq1::BAD_PARM},
        {"second statement fails to compile", sync, 2, bad, 0, false, 0},
    };
    for (auto &c : cases) {
        JMB_Handle rq{};
        uint32_t st = vrq1::CreateRequest(c.method, c.count, c.sql, c.interval, &rq);
        if (c.refused_with_status)
            EXPECT_EQ(c.status, st) << c.name;
        else
            EXPECT_NE(0u, st) << c.name;
        EXPECT_EQ(nullptr, rq.object) << c.name;
    }
    EXPECT_EQ(0u, vvw1::SharedViewCount());
    // Sixteen are accepted.
    JMB_Handle rq{};
    ASSERT_EQ(0u, vrq1::CreateRequest(sync, 16, many.data(), 0, &rq));
    EXPECT_EQ(0u, vrq1::DestroyRequest(rq.check, rq.object));
    EXPECT_EQ(0u, vit1::TimerCount());
}

TEST_F(Requests, AsynchronousRequestsNotifyTheirPath)
{
    FakePath path;
    vrq1::NotifyMethod m;
    m.type = 2;
    m.path = &path;
    m.notify = FakePath::notify;
    JMB_Handle rq{};
    ASSERT_EQ(0u, vrq1::CreateRequest(m, 1, &kSelect, 0, &rq));
    ASSERT_EQ(0u, vrq1::TakeSample(rq.check, rq.object));
    path.wait_for(1);
    EXPECT_EQ(expected(kSelect), rows(rq));
    EXPECT_EQ(0u, vrq1::ReleaseRowsets(rq.check, rq.object));
    ASSERT_EQ(0u, vrq1::TakeSample(rq.check, rq.object));
    path.wait_for(2);
    EXPECT_EQ((std::vector<uint32_t>{0, 0}), path.statuses);
    EXPECT_EQ(0u, vrq1::DestroyRequest(rq.check, rq.object));
}

// A destroy while a view thread is still inside the sample's delivery waits
// for it; everything that reaches the request meanwhile, a second destroy
// included, is refused with 1008.
TEST_F(Requests, DestroyDuringASampleWaitsAndRefusesOtherCalls)
{
    FakePath path;
    path.hold = true;
    vrq1::NotifyMethod m;
    m.type = 2;
    m.path = &path;
    m.notify = FakePath::notify;
    JMB_Handle rq{};
    ASSERT_EQ(0u, vrq1::CreateRequest(m, 1, &kSelect, 0, &rq));
    ASSERT_EQ(0u, vrq1::TakeSample(rq.check, rq.object));
    {
        std::unique_lock<std::mutex> g(path.m);
        path.cv.wait(g, [&] { return path.inside; });
    }
    std::atomic<bool> destroyed{false};
    std::atomic<uint32_t> first{99};
    std::thread destroyer([&] {
        first = vrq1::DestroyRequest(rq.check, rq.object);
        destroyed = true;
    });
    // Wait until the destroy has marked the request.
    uint32_t n = 0;
    while (vrq1::SampleCount(rq.check, rq.object, &n) != vrq1::DESTROYED)
        std::this_thread::yield();
    EXPECT_EQ(vrq1::DESTROYED, vrq1::TakeSample(rq.check, rq.object));
    EXPECT_EQ(vrq1::DESTROYED, vrq1::DestroyRequest(rq.check, rq.object));
    EXPECT_EQ(vrq1::DESTROYED, vrq1::AccessRowsets(rq.check, rq.object));
    EXPECT_FALSE(destroyed.load()) << "the destroy must wait for the sample in delivery";
    path.release();
    destroyer.join();
    EXPECT_EQ(0u, first.load());
}

// Many requests over the same table, created, sampled and destroyed from
// several threads at once.
TEST_F(Requests, ConcurrentCreateSampleDestroy)
{
    stress({kSelect}, {expected(kSelect)});
}

} // namespace

namespace {

// Attribute lists as the wire gives them: a count, then pairs.
std::vector<uint32_t> attrs(std::initializer_list<std::pair<uint32_t, uint32_t>> pairs)
{
    std::vector<uint32_t> v{(uint32_t)pairs.size()};
    for (auto &p : pairs) {
        v.push_back(p.first);
        v.push_back(p.second);
    }
    return v;
}

TEST_F(Requests, AttributesAreCheckedAndApplied)
{
    vrq1::NotifyMethod sync;
    struct Case {
        const char *name;
        uint32_t interval;
        std::vector<uint32_t> list;
        int32_t mode;
        uint32_t status;
        std::vector<std::pair<uint32_t, uint32_t>> after;   // (code, value) read back
    } cases[] = {
        {"boundary with a short interval", 30000, attrs({{1, 900}}), 0, 305, {{1, 0}}},
        {"boundary without an interval", 0, attrs({{1, 900}}), 0, 305, {{1, 0}}},
        {"boundary and offset before the first sample", 900000, attrs({{1, 900}, {2, 60}}), 0, 0, {{1, 900}, {2, 60}}},
        {"offset without boundary", 900000, attrs({{2, 60}}), 0, 306, {{2, 0}}},
        {"pacing options alone take their defaults", 0, attrs({{84, 1}}), 0, 0, {{84, 1}, {85, 5}, {87, 120}}},
        {"pacing with its count and seconds", 0, attrs({{84, 1}, {85, 3}, {87, 60}}), 0, 0, {{85, 3}, {87, 60}}},
        {"pacing count without options is dropped", 0, attrs({{85, 3}}), 0, 0, {{85, 0}}},
        {"suppress notify 2", 0, attrs({{8, 2}}), 0, 307, {{8, 0}}},
        {"suppress notify 1", 0, attrs({{8, 1}}), 0, 0, {{8, 1}}},
        {"limit row size 2", 0, attrs({{13, 2}}), 0, 309, {{13, 0}}},
        {"distributed in mode 0 is ignored", 0, attrs({{80, 2}}), 0, 0, {{80, 0}}},
        {"distributed 2 in internal mode", 0, attrs({{80, 2}}), -1, 309, {{80, 0}}},
        {"distributed 1 in internal mode", 0, attrs({{80, 1}}), -1, 0, {{80, 1}}},
        {"code page without NLS", 0, attrs({{9, 1208}}), 0, 304, {}},
        {"unknown code stops the walk; values before it stay", 0, attrs({{14, 7}, {99, 1}, {81, 5}}), 0, 304,
         {{14, 7}, {81, 0}}},
        {"count 0", 0, {0}, 0, 1, {}},
    };
    for (auto &c : cases) {
        JMB_Handle rq{};
        ASSERT_EQ(0u, vrq1::CreateRequest(sync, 1, &kSelect, c.interval, &rq)) << c.name;
        EXPECT_EQ(c.status, vrq1::SetAttributes(rq.check, rq.object, c.list.data(), c.mode)) << c.name;
        for (auto &a : c.after) {
            std::vector<uint32_t> q{1, a.first, 0xEEEEEEEE};
            EXPECT_EQ(0u, vrq1::GetAttributes(rq.check, rq.object, q.data())) << c.name;
            EXPECT_EQ(a.second, q[2]) << c.name << " code " << a.first;
        }
        EXPECT_EQ(0u, vrq1::DestroyRequest(rq.check, rq.object));
    }
}

TEST_F(Requests, AttributeCountsAndTheFirstSample)
{
    vrq1::NotifyMethod sync;
    JMB_Handle rq{};
    ASSERT_EQ(0u, vrq1::CreateRequest(sync, 1, &kSelect, 900000, &rq));
    // 98 pairs are accepted, 99 are not; a count above the pairs given is
    // refused before any pair is read.
    std::vector<uint32_t> list{98};
    for (int i = 0; i < 98; ++i) {
        list.push_back(14);
        list.push_back((uint32_t)i);
    }
    EXPECT_EQ(0u, vrq1::SetAttributes(rq.check, rq.object, list.data(), 0));
    uint32_t big[] = {99, 14, 1};
    EXPECT_EQ(308u, vrq1::SetAttributes(rq.check, rq.object, big, 0));
    EXPECT_EQ(1u, vrq1::SetAttributes(rq.check, rq.object, nullptr, 0));
    // After the first sample boundary and offset can no longer be set.
    ASSERT_EQ(0u, vrq1::TakeSample(rq.check, rq.object));
    ASSERT_EQ(0u, vrq1::AccessRowsets(rq.check, rq.object));
    auto late = attrs({{1, 900}, {2, 60}});
    EXPECT_EQ(306u, vrq1::SetAttributes(rq.check, rq.object, late.data(), 0));
    // GetAttributes goes on past an unknown code and leaves its value.
    std::vector<uint32_t> q{3, 7, 1, 99, 1234, 15, 0};
    EXPECT_EQ(304u, vrq1::GetAttributes(rq.check, rq.object, q.data()));
    EXPECT_EQ(0u, q[2]);
    EXPECT_EQ(1234u, q[4]);
    EXPECT_EQ(900000u, q[6]);
    EXPECT_EQ(0u, vrq1::DestroyRequest(rq.check, rq.object));
    // Creation applies its list and fails as a whole.
    auto bad = attrs({{8, 5}});
    EXPECT_EQ(307u, vrq1::CreateRequest(sync, 1, &kSelect, 0, &rq, bad.data()));
}

} // namespace

namespace {

// The event names of the ring lines of a display, newest first.
std::vector<std::string> ring_events(const std::vector<std::string> &lines)
{
    std::vector<std::string> v;
    for (auto &l : lines) {
        size_t p = l.find(",");
        if (l.size() > 3 && l[2] == ':' && p != std::string::npos)
            v.push_back(l.substr(l.find(": ", p) + 2));
    }
    return v;
}

TEST_F(Requests, TraceRingKeepsTheNewestEntries)
{
    struct Case {
        const char *entries;
        size_t shown;
    } cases[] = {{"3", 3}, {"0", 6}, {"abc", 6}, {"", 6}};
    for (auto &c : cases) {
        set("JMB_ITRACE", "REQ");
        set("JMB_ITRACE_ENTRIES", c.entries);
        vrq1::NotifyMethod sync;
        JMB_Handle rq{};
        ASSERT_EQ(0u, vrq1::CreateRequest(sync, 1, &kSelect, 0, &rq));
        ASSERT_EQ(0u, vrq1::TakeSample(rq.check, rq.object));   // 1: Take Sample (and 2: Rowset Ready Post)
        uint32_t n = 0;
        while (vrq1::SampleCount(rq.check, rq.object, &n) == 0 && n == 0)
            std::this_thread::yield();
        // Access without a wait writes only its return.
        ASSERT_EQ(0u, vrq1::AccessRowsets(rq.check, rq.object));   // 3
        ASSERT_EQ(0u, vrq1::ReleaseRowsets(rq.check, rq.object));  // 4
        ASSERT_EQ(0u, vrq1::ReleaseRowsets(rq.check, rq.object));  // 5
        std::vector<std::string> lines;
        ASSERT_EQ(0u, vrq1::VRQ1_DisplayRequest(rq.check, rq.object, &lines));
        auto events = ring_events(lines);
        std::vector<std::string> all = {"Release Rowset-Close", "Release Rowset-Close", "Access Rowset <Return",
                                        "Rowset Ready  <Return", "Rowset Ready  <Post", "Take Sample   >External"};
        all.resize(c.shown);
        EXPECT_EQ(all, events) << "entries '" << c.entries << "'";
        EXPECT_EQ(0u, vrq1::DestroyRequest(rq.check, rq.object));
        EXPECT_EQ(1001u, vrq1::VRQ1_DisplayRequest(rq.check, rq.object, &lines));
    }
    set("JMB_ITRACE", "");
    vrq1::NotifyMethod sync;
    JMB_Handle rq{};
    ASSERT_EQ(0u, vrq1::CreateRequest(sync, 1, &kSelect, 0, &rq));
    std::vector<std::string> lines;
    ASSERT_EQ(0u, vrq1::VRQ1_DisplayRequest(rq.check, rq.object, &lines));
    EXPECT_TRUE(ring_events(lines).empty()) << "no ring without JMB_ITRACE";
    EXPECT_EQ(0u, vrq1::DestroyRequest(rq.check, rq.object));
}

} // namespace

namespace {

// A parameter block as a remote TakeSample brings it: header, 40-byte
// descriptors, then the value area.
struct Block {
    std::vector<uint8_t> bytes;
    explicit Block(const std::vector<std::string> &values)
    {
        size_t area = 16 + 40 * values.size();
        bytes.assign(area, 0);
        int32_t a = (int32_t)area;
        memcpy(&bytes[8], &a, 4);
        uint16_t n = (uint16_t)values.size();
        memcpy(&bytes[14], &n, 2);
        int32_t off = 0;
        for (size_t k = 0; k < values.size(); ++k) {
            uint8_t *d = &bytes[16 + 40 * k];
            int16_t type = 452;
            uint16_t len = (uint16_t)values[k].size();
            memcpy(d, &type, 2);
            memcpy(d + 2, &len, 2);
            memcpy(d + 4, &off, 4);
            bytes.insert(bytes.end(), values[k].begin(), values[k].end());
            off += (int32_t)len;
        }
    }
    void set32(size_t at, int32_t v) { memcpy(&bytes[at], &v, 4); }
    void set16(size_t at, uint16_t v) { memcpy(&bytes[at], &v, 2); }
};

TEST_F(Requests, ParameterMarkersTakeTheBlocksValues)
{
    vrq1::NotifyMethod sync;
    JMB_Handle rq{};
    ASSERT_EQ(0u, vrq1::CreateRequest(sync, 1, &kSelect, 0, &rq));
    sqlda *a = nullptr, *b = nullptr;
    ASSERT_EQ(0u, vrq1::CreateVarSqlda(rq.check, rq.object, 1, &a));
    ASSERT_EQ(0u, vrq1::CreateVarSqlda(rq.check, rq.object, 1, &b));
    char room_a[8], room_b[4];
    auto reset = [&] {
        memset(room_a, 'x', sizeof room_a);
        memset(room_b, 'x', sizeof room_b);
        a->sqlvar[0] = sqlvar{};
        a->sqlvar[0].sqltype = 452;
        a->sqlvar[0].sqllen = 8;
        a->sqlvar[0].sqldata = room_a;
        b->sqlvar[0] = sqlvar{};
        b->sqlvar[0].sqltype = 452;
        b->sqlvar[0].sqlmlen = 4;
        b->sqlvar[0].sqldata = room_b;
    };
    // Shorter values are blank-padded; a value exactly as long as the room fits.
    reset();
    Block ok({"abc", "wxyz"});
    ASSERT_EQ(0u, vrq1::ProcessParmMarkers(rq.check, rq.object, ok.bytes.data(), ok.bytes.size()));
    EXPECT_EQ(std::string("abc     "), std::string(room_a, 8));
    EXPECT_EQ(3, a->sqlvar[0].sqllen);
    EXPECT_EQ(std::string("wxyz"), std::string(room_b, 4));

    struct Case {
        const char *name;
        std::function<void(Block &)> spoil;
        std::vector<std::string> values;
        uint32_t status;
        bool copies_first;     // the first value is copied before the failing one
    } cases[] = {
        {"count differs from the request's variables", [](Block &) {}, {"abc"}, 1002, false},
        {"second value one byte too long", [](Block &) {}, {"abc", "vwxyz"}, 216, true},
        {"value area beyond the block", [](Block &bl) { bl.set32(8, 100000); }, {"abc", "wxyz"}, 1002, false},
        {"negative value area", [](Block &bl) { bl.set32(8, -4); }, {"abc", "wxyz"}, 1002, false},
        {"value offset beyond the block", [](Block &bl) { bl.set32(16 + 40 + 4, 4000); }, {"abc", "wxyz"}, 1002,
         false},
        {"value length beyond the block", [](Block &bl) { bl.set16(16 + 40 + 2, 900); }, {"abc", "wxyz"}, 1002,
         false},
        {"count beyond the descriptors", [](Block &bl) { bl.set16(14, 2000); }, {"abc", "wxyz"}, 1002, false},
    };
    for (auto &c : cases) {
        reset();
        Block bl(c.values);
        c.spoil(bl);
        EXPECT_EQ(c.status, vrq1::ProcessParmMarkers(rq.check, rq.object, bl.bytes.data(), bl.bytes.size()))
            << c.name;
        EXPECT_EQ(c.copies_first ? std::string("abc     ") : std::string(8, 'x'), std::string(room_a, 8)) << c.name;
        EXPECT_EQ(std::string(4, 'x'), std::string(room_b, 4)) << c.name;
    }
    EXPECT_EQ(1002u, vrq1::ProcessParmMarkers(rq.check, rq.object, ok.bytes.data(), 15)) << "short header";
    EXPECT_EQ(0u, vrq1::ProcessParmMarkers(rq.check, rq.object, nullptr, 0));
    EXPECT_EQ(0u, vrq1::DestroyRequest(rq.check, rq.object));
}

TEST_F(Requests, NamedParameters)
{
    vrq1::NotifyMethod sync;
    JMB_Handle rq{};
    ASSERT_EQ(0u, vrq1::CreateRequest(sync, 1, &kSelect, 0, &rq));
    EXPECT_EQ(0u, vrq1::PutParmA(rq.check, rq.object, "QIBUSER", 7, "alice", 5));
    const char *v = nullptr;
    // A stored name that is a leading part of the one asked for matches.
    EXPECT_EQ(0u, vrq1::GetParmA(rq.check, rq.object, "QIBUSERX", &v));
    EXPECT_STREQ("alice", v);
    EXPECT_EQ(14u, vrq1::GetParmA(rq.check, rq.object, "QIBUSE", &v));
    EXPECT_EQ(nullptr, v);
    const vrq1::ParmA *e = nullptr;
    EXPECT_EQ(60u, vrq1::GetParmAExt(rq.check, rq.object, "QIBUSERX", &e));
    ASSERT_EQ(0u, vrq1::GetParmAExt(rq.check, rq.object, "QIBUSER", &e));
    EXPECT_EQ(56, e->size56);
    EXPECT_EQ(452u, e->value_type);
    // A shorter value reuses the entry; an equal-length one replaces it at the end.
    EXPECT_EQ(0u, vrq1::PutParmA(rq.check, rq.object, "OTHER", 5, "1", 1));
    const vrq1::ParmA *before = e;
    EXPECT_EQ(0u, vrq1::PutParmA(rq.check, rq.object, "QIBUSER", 7, "bob", 3));
    ASSERT_EQ(0u, vrq1::GetParmAExt(rq.check, rq.object, "QIBUSER", &e));
    EXPECT_EQ(before, e);
    EXPECT_STREQ("bob", e->value);
    EXPECT_EQ(0u, vrq1::PutParmA(rq.check, rq.object, "QIBUSER", 7, "carol", 5));
    ASSERT_EQ(0u, vrq1::GetParmAExt(rq.check, rq.object, "QIBUSER", &e));
    EXPECT_STREQ("carol", e->value);
    EXPECT_EQ(nullptr, e->next) << "replaced at the end of the list";
    // The rule interval attribute is also a parameter.
    auto rule = attrs({{82, 300}});
    EXPECT_EQ(0u, vrq1::SetAttributes(rq.check, rq.object, rule.data(), 0));
    EXPECT_EQ(0u, vrq1::GetParmA(rq.check, rq.object, "RULEINTV", &v));
    EXPECT_STREQ("300", v);
    EXPECT_EQ(vrq1::STALE, vrq1::PutParmA(rq.check + 1, rq.object, "X", 1, "y", 1));
    EXPECT_EQ(14u, vrq1::GetParmA(rq.check, rq.object, "X", &v));
    EXPECT_EQ(0u, vrq1::DestroyRequest(rq.check, rq.object));
}

} // namespace

namespace {

// A probe that defers its sample keeps the request's sample in progress: a
// second sample is refused with 302, and the request can still be destroyed.
TEST_F(Requests, SecondSampleWhileOneIsInProgress)
{
    set("CSVPROBE_STATUS", "77");
    vrq1::NotifyMethod sync;
    JMB_Handle rq{};
    ASSERT_EQ(0u, vrq1::CreateRequest(sync, 1, &kSelect, 0, &rq));
    ASSERT_EQ(0u, vrq1::TakeSample(rq.check, rq.object));
    EXPECT_EQ(vrq1::IN_PROGRESS, vrq1::TakeSample(rq.check, rq.object));
    EXPECT_EQ(vrq1::IN_PROGRESS, vrq1::ReleaseRowsets(rq.check, rq.object));
    EXPECT_EQ(0u, vrq1::DestroyRequest(rq.check, rq.object));
}

} // namespace

namespace {

// A synchronous distributed request whose view never reports: the wait ends
// after JMB_SYNDRQ_TIMEOUT seconds with 155, and so does every later sample,
// which says why in the trace.
TEST_F(Requests, DistributedWaitTimesOut)
{
    set("CSVPROBE_STATUS", "77");
    set("JMB_SYNDRQ_TIMEOUT", "1");
    vrq1::NotifyMethod sync;
    JMB_Handle rq{};
    ASSERT_EQ(0u, vrq1::CreateRequest(sync, 1, &kSelect, 0, &rq));
    auto dist = attrs({{80, 1}});
    ASSERT_EQ(0u, vrq1::SetAttributes(rq.check, rq.object, dist.data(), -1));
    ASSERT_EQ(0u, vrq1::TakeSample(rq.check, rq.object));
    EXPECT_EQ(vrq1::NO_RESPONSE, vrq1::AccessRowsets(rq.check, rq.object));
    sqltest::ErrorCapture trace;
    EXPECT_EQ(vrq1::NO_RESPONSE, vrq1::TakeSample(rq.check, rq.object));
    EXPECT_NE(std::string::npos, trace.text.find("Synch Take Sample Abandoned. ")) << trace.text;
    EXPECT_EQ(0u, vrq1::DestroyRequest(rq.check, rq.object));
}

} // namespace

// Requests over a catalogued view share one shared view: the first creates
// it, the second joins it (602), each reads the shared sample through its
// own WHERE, and the last to leave takes it away.
// The test catalogue with a view over the process table.
class SharedViews : public Requests {
protected:
    std::string catalog() override
    {
        return changed_catalog({}, std::string("VTST     WTVIEW") + std::string(57 - 15, ' ') +
                                       "SELECT ORIGINNODE, INSTCNAME, IDPROCESS FROM JWM.WTPROCESS\n");
    }
};

TEST_F(SharedViews, MembersShareOneViewAndReadItThroughTheirOwnFilters)
{
    const char *first = "SELECT ORIGINNODE, INSTCNAME FROM TST.WTVIEW WHERE INSTCNAME = 'explorer';";
    const char *second = "SELECT INSTCNAME FROM TST.WTVIEW;";
    auto over1000 = expected("SELECT ORIGINNODE, INSTCNAME FROM JWM.WTPROCESS WHERE INSTCNAME = 'explorer';");
    auto over100 = expected("SELECT INSTCNAME FROM JWM.WTPROCESS;");
    ASSERT_FALSE(over1000.empty());
    ASSERT_NE(over1000.size(), over100.size());
    vrq1::NotifyMethod sync;
    JMB_Handle a{}, b{};
    ASSERT_EQ(0u, vrq1::CreateRequest(sync, 1, &first, 0, &a));
    ASSERT_EQ(0u, vrq1::CreateRequest(sync, 1, &second, 0, &b));
    EXPECT_EQ(1u, vvw1::SharedViewCount());
    struct Case {
        JMB_Handle rq;
        uint32_t found;
        std::vector<std::string> rows;
    } cases[] = {
        {a, 0, over1000},
        {b, vvw1::FOUND, over100},
    };
    for (int round = 0; round < 2; ++round)
        for (auto &k : cases) {
            JMB_Handle v{};
            ASSERT_EQ(0u, vrq1::GetViewHandle(k.rq.check, k.rq.object, 0, &v));
            vvw1::ViewState s{};
            ASSERT_EQ(0u, vvw1::QueryView(v.check, v.object, &s));
            EXPECT_EQ(k.found, s.found);
            EXPECT_EQ(2u, s.members);
            ASSERT_EQ(0u, vrq1::TakeSample(k.rq.check, k.rq.object));
            ASSERT_EQ(0u, vrq1::AccessRowsets(k.rq.check, k.rq.object));
            EXPECT_EQ(k.rows, rows(k.rq)) << "round " << round << " found " << k.found;
            EXPECT_EQ(0u, vrq1::ReleaseRowsets(k.rq.check, k.rq.object));
        }
    EXPECT_EQ(0u, vrq1::DestroyRequest(a.check, a.object));
    EXPECT_EQ(1u, vvw1::SharedViewCount()) << "one member left";
    EXPECT_EQ(0u, vrq1::DestroyRequest(b.check, b.object));
    EXPECT_EQ(0u, vvw1::SharedViewCount()) << "the last member took the shared view";
}

// Every distributor of a request reads the request's state word at each
// send: bit 0x1000 (code-page values sent in 367) follows the NLS word.
TEST_F(Requests, DistributorsReadTheRequestsStateWord)
{
    struct Case {
        uint32_t nls;
        bool translate;
    } cases[] = {
        {0, false},
        {0x81, true},            // server and statements use NLS, the requester does not
        {0x10081, false},        // the requester does too
        {0x80, false},           // the server does not
    };
    for (auto &k : cases) {
        vrq1::NotifyMethod sync;
        JMB_Handle rq{};
        const char *two[] = {kSelect, kSelect};
        ASSERT_EQ(0u, vrq1::CreateRequest(sync, 2, two, 0, &rq));
        uint32_t list[] = {1, 90, k.nls};
        ASSERT_EQ(0u, vrq1::SetAttributes(rq.check, rq.object, list, -1));
        for (uint32_t i = 0; i < 2; ++i) {
            vrs1::Distributor *d = nullptr;
            ASSERT_EQ(0u, vrq1::GetDistributor(rq.check, rq.object, i, &d));
            ASSERT_NE(nullptr, d->requestState);
            EXPECT_EQ(k.translate, (*d->requestState & 0x1000) != 0) << std::hex << k.nls;
        }
        EXPECT_EQ(0u, vrq1::DestroyRequest(rq.check, rq.object));
    }
}

// A probe that stops at its row limit (517) ends the sample with its rows:
// a requester of version 144 or later gets them with the status, an older
// one is told of a failed sample whose rows are already released.
TEST_F(Requests, RowLimitStatusByRequesterVersion)
{
    set("CSVPROBE_STATUS", "517");
    struct Case {
        uint32_t version;
        bool rows;
    } cases[] = {{143, false}, {144, true}, {0, true}};
    for (auto &k : cases) {
        FakePath path;
        vrq1::NotifyMethod m;
        m.type = 2;
        m.path = &path;
        m.notify = FakePath::notify;
        m.requester_version = k.version;
        JMB_Handle rq{};
        ASSERT_EQ(0u, vrq1::CreateRequest(m, 1, &kSelect, 0, &rq));
        ASSERT_EQ(0u, vrq1::TakeSample(rq.check, rq.object));
        path.wait_for(1);
        EXPECT_EQ(517u, path.statuses[0]) << k.version;
        EXPECT_EQ(k.rows, !rows(rq).empty()) << k.version;
        EXPECT_EQ(0u, vrq1::DestroyRequest(rq.check, rq.object));
    }
}

// Members joining and leaving shared views while other members sample
// them, beside private views.
TEST_F(SharedViews, ConcurrentCreateSampleDestroy)
{
    const char *member = "SELECT ORIGINNODE, INSTCNAME FROM TST.WTVIEW WHERE INSTCNAME = 'explorer';";
    const char *other = "SELECT INSTCNAME FROM TST.WTVIEW;";
    stress({member, kSelect, other},
           {expected("SELECT ORIGINNODE, INSTCNAME FROM JWM.WTPROCESS WHERE INSTCNAME = 'explorer';"), expected(kSelect),
            expected("SELECT INSTCNAME FROM JWM.WTPROCESS;")});
    EXPECT_EQ(0u, vvw1::SharedViewCount());
}

namespace {

// An event probe: at set-up it takes its flag area from the view's storage
// and the request's interval through GetReqAttributes (the request is still
// being created); each sample it first defers with 77 and has it taken up
// again through PRB1_NotifyServer from a thread of its own.
TEST_F(Requests, ProbeDefersAndNotifiesTheServer)
{
    auto want = expected(kSelect);
    set("CSVPROBE_NOTIFY", "1");
    vrq1::NotifyMethod sync;
    JMB_Handle rq{};
    ASSERT_EQ(0u, vrq1::CreateRequest(sync, 1, &kSelect, 0, &rq));
    for (int k = 0; k < 2; ++k) {
        ASSERT_EQ(0u, vrq1::TakeSample(rq.check, rq.object));
        ASSERT_EQ(0u, vrq1::AccessRowsets(rq.check, rq.object));
        EXPECT_EQ(want, rows(rq)) << "sample " << k;
        ASSERT_EQ(0u, vrq1::ReleaseRowsets(rq.check, rq.object));
    }
    EXPECT_EQ(0u, vrq1::DestroyRequest(rq.check, rq.object));
}

// The request services a probe reaches through its own handle: the
// attributes and named parameters of the request that owns its view.
TEST_F(Requests, ProbeServicesReachTheOwningRequest)
{
    vrq1::NotifyMethod sync;
    JMB_Handle rq{};
    ASSERT_EQ(0u, vrq1::CreateRequest(sync, 1, &kSelect, 2500, &rq));
    JMB_Handle v{};
    ASSERT_EQ(0u, vrq1::GetViewHandle(rq.check, rq.object, 0, &v));
    vvw1::ViewState s{};
    ASSERT_EQ(0u, vvw1::QueryView(v.check, v.object, &s));
    ASSERT_NE(nullptr, s.table.object);
    uint32_t list[5] = {2, 15, 0, 16, 0};
    EXPECT_EQ(0u, GetReqAttributes(s.table.check, s.table.object, PRB1_OBJECT_REQUEST, list, nullptr, nullptr));
    EXPECT_EQ(2500u, list[2]);
    EXPECT_EQ(1u, list[4]);
    EXPECT_EQ(0u, GetReqAttributes(v.check, v.object, PRB1_OBJECT_REQUEST, list, nullptr, nullptr))
        << "a view handle leads to its request too";
    EXPECT_EQ(1u, GetReqAttributes(s.table.check, s.table.object, 3, list, nullptr, nullptr));
    EXPECT_EQ(vrq1::STALE,
              GetReqAttributes(s.table.check + 1, s.table.object, PRB1_OBJECT_REQUEST, list, nullptr, nullptr));

    EXPECT_EQ(0u, vrq1::PutParmA(rq.check, rq.object, "QIBNODE", 7, "hub1", 4));
    const char *value = nullptr;
    EXPECT_EQ(0u, PRB1_GetParmA(s.table.check, s.table.object, "QIBNODES", &value));
    EXPECT_STREQ("hub1", value);
    EXPECT_EQ(14u, PRB1_GetParmA(s.table.check, s.table.object, "ORIGINNODE", &value));
    EXPECT_EQ(nullptr, value);

    EXPECT_EQ(0u, vrq1::DestroyRequest(rq.check, rq.object));
}

// GetAttribute hands out a field's address by name; only the keyword's
// length is compared.
TEST_F(Requests, GetAttributeByName)
{
    vrq1::NotifyMethod sync;
    JMB_Handle rq{};
    auto a = attrs({{1, 30}, {2, 5}});
    ASSERT_EQ(0u, vrq1::CreateRequest(sync, 1, &kSelect, 60000, &rq, a.data()));
    sqlda *da = nullptr;
    ASSERT_EQ(0u, vrq1::CreateVarSqlda(rq.check, rq.object, 1, &da));
    struct Case {
        const char *name;
        uint32_t status;
        int32_t value;   // the 32-bit field's value
    } cases[] = {
        {"Interval", 0, 60000}, {"IntervalXYZ", 0, 60000}, {"Boundary", 0, 30}, {"OffsetBoundary", 0, 5},
        {"MaxAge", 0, 0},       {"MaxAg", 5, 0},           {"Offset", 5, 0},    {"interval", 5, 0},
    };
    for (const Case &c : cases) {
        void *p = nullptr;
        EXPECT_EQ(c.status, vrq1::GetAttribute(rq.check, rq.object, c.name, &p)) << c.name;
        if (c.status == 0 && p)
            EXPECT_EQ(c.value, *static_cast<int32_t *>(p)) << c.name;
        else
            EXPECT_EQ(nullptr, p) << c.name;
    }
    void *p = nullptr;
    ASSERT_EQ(0u, vrq1::GetAttribute(rq.check, rq.object, "AsynchType", &p));
    EXPECT_EQ(1u, static_cast<vrq1::NotifyMethod *>(p)->type);
    ASSERT_EQ(0u, vrq1::GetAttribute(rq.check, rq.object, "InputSQLDA", &p));
    ASSERT_NE(nullptr, *static_cast<vrq1::InputSqlda **>(p));
    EXPECT_EQ(da, (*static_cast<vrq1::InputSqlda **>(p))->da);
    EXPECT_EQ(0u, vrq1::DestroyRequest(rq.check, rq.object));
}

} // namespace

namespace {

// Pacing: a view that holds its empty samples back (403) leaves the
// requester untold, and the pacing timer takes the next sample after the
// pacing seconds; a sample with rows is reported at once.
TEST_F(Requests, PacingTimerTakesTheNextSample)
{
    const char *empty = "SELECT ORIGINNODE FROM JWM.WTPROCESS WHERE IDPROCESS > 99999999;";
    auto pacing = attrs({{84, 0x311000}, {85, 3}, {87, 1}});
    struct Case {
        const char *sql;
        bool told;
    } cases[] = {{empty, false}, {kSelect, true}};
    for (const Case &c : cases) {
        FakePath path;
        vrq1::NotifyMethod m;
        m.type = 2;
        m.path = &path;
        m.notify = FakePath::notify;
        JMB_Handle rq{};
        ASSERT_EQ(0u, vrq1::CreateRequest(m, 1, &c.sql, 0, &rq, pacing.data()));
        ASSERT_EQ(0u, vrq1::TakeSample(rq.check, rq.object));
        if (c.told) {
            path.wait_for(1);
            EXPECT_EQ(0u, path.statuses[0]);
            EXPECT_EQ(expected(c.sql), rows(rq));
        } else {
            uint32_t n = 0;
            while (vrq1::SampleCount(rq.check, rq.object, &n) == 0 && n < 2)
                std::this_thread::yield();
            EXPECT_EQ(2u, n) << "the pacing timer sampled again";
            std::lock_guard<std::mutex> g(path.m);
            EXPECT_TRUE(path.statuses.empty());
        }
        EXPECT_EQ(0u, vrq1::DestroyRequest(rq.check, rq.object));
    }
}

// A sample that the interval timer took and a view held back is paced by
// a pulsar whose first expiry comes at once and is skipped; the next
// expiry samples. The timers' exits are driven here directly (their real
// timers are an hour away).
TEST_F(Requests, PacingPulsarSkipsItsFirstExpiry)
{
    const char *empty = "SELECT ORIGINNODE FROM JWM.WTPROCESS WHERE IDPROCESS > 99999999;";
    auto pacing = attrs({{84, 0x311000}, {85, 3}, {87, 3600}});
    FakePath path;
    vrq1::NotifyMethod m;
    m.type = 2;
    m.path = &path;
    m.notify = FakePath::notify;
    JMB_Handle rq{};
    ASSERT_EQ(0u, vrq1::CreateRequest(m, 1, &empty, 3600 * 1000, &rq, pacing.data()));
    auto samples = [&] {
        uint32_t n = 0;
        EXPECT_EQ(0u, vrq1::SampleCount(rq.check, rq.object, &n));
        return n;
    };
    auto wait_samples = [&](uint32_t n) {
        while (samples() < n)
            std::this_thread::yield();
    };
    vrq1::IntervalTimerExit(rq.object);
    wait_samples(1);   // held back: the pulsar is set under the same lock

    vrq1::PacingTimerExit(rq.object);
    // A sample started by the expiry would show as in progress, or, once
    // finished, as a second sample.
    std::vector<std::string> lines;
    ASSERT_EQ(0u, vrq1::VRQ1_DisplayRequest(rq.check, rq.object, &lines));
    ASSERT_GE(lines.size(), 2u);
    EXPECT_NE(std::string::npos, lines[0].find("ViewsReady 1/1")) << lines[0];
    EXPECT_EQ("/0/0", lines[1].substr(lines[1].size() - 4)) << lines[1];
    EXPECT_EQ(1u, samples()) << "the first expiry is skipped";

    vrq1::PacingTimerExit(rq.object);
    wait_samples(2);
    {
        std::lock_guard<std::mutex> g(path.m);
        EXPECT_TRUE(path.statuses.empty()) << "held-back samples are not reported";
    }
    EXPECT_EQ(0u, vrq1::DestroyRequest(rq.check, rq.object));
}

} // namespace

namespace {

VPM1_SocketArea standby_hub{0x80000000u, 1, 0, "HUBNODE"};
uint32_t hub_is_local(const char *node, char *, char *server, uint32_t *local)
{
    if (strcmp(node, "*HUB") != 0)
        return 5;
    *local = 1;
    if (!server[0])
        strcpy(server, "HUBSRV");
    return 0;
}

// A request the compiler optimized to this server (AT the hub, which is
// here) is invalidated when the hub changes: its requester routines answer
// 155, the timers' internal samples still run; other requests are untouched.
TEST_F(Requests, HubChangeInvalidatesOptimizedRequests)
{
    VPM1_Services svc = VPM1_GetServices();
    svc.socket_area = [] { return (const VPM1_SocketArea *)&standby_hub; };
    svc.resolve_node = hub_is_local;
    VPM1_SetServices(&svc);
    const char *at_hub = "SELECT ORIGINNODE, INSTCNAME FROM JWM.WTPROCESS AT ('*HUB') WHERE IDPROCESS > 100;";
    vrq1::NotifyMethod sync;
    JMB_Handle optimized{}, plain{};
    ASSERT_EQ(0u, vrq1::CreateRequest(sync, 1, &at_hub, 0, &optimized));
    ASSERT_EQ(0u, vrq1::CreateRequest(sync, 1, &kSelect, 0, &plain));
    EXPECT_EQ(0u, vrq1::InvalidateOptimizedReq());
    EXPECT_EQ(vrq1::NO_RESPONSE, vrq1::TakeSample(optimized.check, optimized.object));
    uint32_t list[3] = {1, 15, 0};
    EXPECT_EQ(vrq1::NO_RESPONSE, vrq1::GetAttributes(optimized.check, optimized.object, list));
    EXPECT_EQ(vrq1::NO_RESPONSE, vrq1::SetAttributes(optimized.check, optimized.object, list, 0));
    void *p = nullptr;
    EXPECT_EQ(vrq1::NO_RESPONSE, vrq1::GetAttribute(optimized.check, optimized.object, "Interval", &p));
    // Flags 0x20 on a synchronous request: the sample and the wait in one call.
    EXPECT_EQ(0u, vrq1::TakeSample(plain.check, plain.object, 0x20, 0, nullptr, 0));
    EXPECT_EQ(expected(kSelect), rows(plain));
    EXPECT_EQ(0u, vrq1::DestroyRequest(optimized.check, optimized.object));
    EXPECT_EQ(0u, vrq1::DestroyRequest(plain.check, plain.object));
    VPM1_SetServices(nullptr);
}

} // namespace

namespace {

// A view with a WHERE of its own: its rows are the ones it selects, and a
// member reads them in its own column order whatever the view's.
class FilteredView : public Requests {
protected:
    std::string catalog() override
    {
        return changed_catalog({}, std::string("VTST     WTVIEW") + std::string(57 - 15, ' ') +
                                       "SELECT ORIGINNODE, INSTCNAME, IDPROCESS FROM JWM.WTPROCESS WHERE IDPROCESS > "
                                       "100\n");
    }
};

TEST_F(FilteredView, TheViewsOwnWhereAndTheMembersColumnOrder)
{
    struct Case {
        const char *member, *direct;
    } cases[] = {
        {"SELECT INSTCNAME FROM TST.WTVIEW;", "SELECT INSTCNAME FROM JWM.WTPROCESS WHERE IDPROCESS > 100;"},
        {"SELECT IDPROCESS, ORIGINNODE FROM TST.WTVIEW;",
         "SELECT IDPROCESS, ORIGINNODE FROM JWM.WTPROCESS WHERE IDPROCESS > 100;"},
        {"SELECT IDPROCESS, ORIGINNODE FROM TST.WTVIEW WHERE INSTCNAME = 'explorer';",
         "SELECT IDPROCESS, ORIGINNODE FROM JWM.WTPROCESS WHERE IDPROCESS > 100 AND INSTCNAME = 'explorer';"},
    };
    for (const Case &c : cases) {
        auto want = expected(c.direct);
        ASSERT_FALSE(want.empty()) << c.direct;
        ASSERT_NE(want, expected(std::string(c.direct).substr(0, std::string(c.direct).find(" WHERE")).c_str()))
            << "the view's WHERE drops rows";
        vrq1::NotifyMethod sync;
        JMB_Handle rq{};
        ASSERT_EQ(0u, vrq1::CreateRequest(sync, 1, &c.member, 0, &rq));
        ASSERT_EQ(0u, vrq1::TakeSample(rq.check, rq.object));
        ASSERT_EQ(0u, vrq1::AccessRowsets(rq.check, rq.object));
        EXPECT_EQ(want, rows(rq)) << c.member;
        EXPECT_EQ(0u, vrq1::DestroyRequest(rq.check, rq.object));
    }
}

} // namespace
