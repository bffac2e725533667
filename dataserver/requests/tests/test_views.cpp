// Server views driven directly, with a fake request that records the
// samples it is told about: deferred samples and their redrive, destroy
// while a sample is deferred, and view storage.
#include "compiler_fixture.h"
#include "server_rows.h"
#include "thm1.h"
#include "vrs1.h"
#include "vst1.h"
#include "vvw1.h"
#include <atomic>
#include <condition_variable>
#include <thread>

namespace {

void set(const char *name, const std::string &value)
{
    BSS1_SetEnv(name, (int32_t)strlen(name), value.c_str(), (int32_t)value.size());
}

struct FakeRequest {
    std::mutex m;
    std::condition_variable cv;
    std::vector<uint32_t> statuses;
    vvw1::EventFilter spec;   // the event-filter specification handed to a view
    static uint32_t event_spec(uint32_t, void *r, vvw1::EventFilter *out)
    {
        auto *f = static_cast<FakeRequest *>(r);
        out->count_threshold = f->spec.count_threshold;
        out->base = f->spec.base;
        out->options = f->spec.options;
        return 0;
    }
    // With `hold` set, a report keeps its view thread until `release`.
    bool hold = false, held = false;
    static uint32_t ready(uint32_t, void *r, void *, uint32_t status)
    {
        auto *f = static_cast<FakeRequest *>(r);
        std::unique_lock<std::mutex> g(f->m);
        f->statuses.push_back(status);
        f->held = f->hold;
        f->cv.notify_all();
        f->cv.wait(g, [&] { return !f->hold; });
        f->held = false;
        return 0;
    }
    void wait_held()
    {
        std::unique_lock<std::mutex> g(m);
        cv.wait(g, [&] { return held; });
    }
    void release()
    {
        std::lock_guard<std::mutex> g(m);
        hold = false;
        cv.notify_all();
    }
    void wait_for(size_t n)
    {
        std::unique_lock<std::mutex> g(m);
        cv.wait(g, [&] { return statuses.size() >= n; });
    }
    size_t count()
    {
        std::lock_guard<std::mutex> g(m);
        return statuses.size();
    }
};

class Views : public sqltest::CompilerTest {
protected:
    void SetUp() override
    {
        CompilerTest::SetUp();
        set("DEFPROBEDLL", "csvprobe");
        set("CSVPROBE_FILE", std::string(JMB_TEST_DATA) + "/wtprocess.csv");
        load(catalog());
        ASSERT_EQ(0u, vrs1::Initialize());
        ASSERT_EQ(0u, vst1::VST1_Initialize());
        THM1_Initialize();
        ASSERT_EQ(0u, vvw1::Initialize());
        ASSERT_EQ(0u, vrs1::CreateDistributor(0, nullptr, 0, nullptr, &dist_));
    }
    void TearDown() override
    {
        vrs1::DestroyDistibutor(dist_->check, dist_);
        vvw1::Terminate();
        vst1::VST1_Terminate();
        vrs1::Terminate();
        CompilerTest::TearDown();
    }
    virtual std::string catalog() { return std::string(JMB_TEST_DATA) + "/catalog"; }
    JMB_Handle view(const char *sql)
    {
        PRS_StatementRecord rec{sql};
        PRS_StatementEntry ent{0, 0, &rec};
        PRS_sqlca ca;
        PRS_ListDescriptor d{};
        EXPECT_EQ(0u, PRS_ParseSqlList(0, nullptr, 1, &ent, &ca, &d));
        image_.reset(d.array[PRS_IMAGE].address);
        JMB_Handle h{};
        EXPECT_EQ(0u, vvw1::CreateServerView(vvw1::RequestLink{0, &request_, FakeRequest::ready, FakeRequest::event_spec}, &d, 0, 0, &h));
        return h;
    }
    uint16_t wait_deferred(const JMB_Handle &v)
    {
        vvw1::ViewState s{};
        for (;;) {
            vvw1::QueryView(v.check, v.object, &s);
            if ((s.sample_flags & 0x1000) && s.dispatch_count == 0)
                return s.sample_flags;
            std::this_thread::yield();
        }
    }
    struct Free {
        void operator()(void *p) { free(p); }
    };
    std::unique_ptr<void, Free> image_;
    FakeRequest request_;
    vrs1::Distributor *dist_ = nullptr;
};

const char *const kSql = "SELECT ORIGINNODE FROM JWM.WTPROCESS WHERE IDPROCESS > 100;";

// A probe answering 77 leaves the sample open without telling the request;
// a redrive with code 0 processes the table again, and a non-zero code ends
// the sample with that status.
TEST_F(Views, DeferredSampleIsRedriven)
{
    set("CSVPROBE_STATUS", "77");
    JMB_Handle v = view(kSql);
    ASSERT_EQ(0u, vvw1::TakeSample(v.check, v.object, dist_->check, dist_, 0, 0, nullptr));
    uint16_t flags = wait_deferred(v);
    EXPECT_FALSE(flags & 0x0800) << "77 defers the sample, not its set-up";
    EXPECT_EQ(0u, request_.count());
    ASSERT_EQ(0u, vvw1::RedriveSample(v.check, v.object, 0));
    wait_deferred(v);
    EXPECT_EQ(0u, request_.count());
    // TakeSample on a deferred view resumes it rather than starting anew.
    ASSERT_EQ(0u, vvw1::TakeSample(v.check, v.object, dist_->check, dist_, 0, 0, nullptr));
    wait_deferred(v);
    EXPECT_EQ(0u, request_.count());
    ASSERT_EQ(0u, vvw1::RedriveSample(v.check, v.object, 9));
    request_.wait_for(1);
    EXPECT_EQ(9u, request_.statuses[0]);
    vvw1::ViewState s{};
    vvw1::QueryView(v.check, v.object, &s);
    EXPECT_EQ(0x4000, s.sample_flags);
    // Not deferred any more: a redrive is abandoned and dispatches nothing.
    EXPECT_EQ(0u, vvw1::RedriveSample(v.check, v.object, 0));
    vvw1::QueryView(v.check, v.object, &s);
    EXPECT_EQ(0u, s.dispatch_count);
    EXPECT_EQ(1u, request_.count());
    EXPECT_EQ(0u, vvw1::DestroyServerView(v.check, v.object));
}

TEST_F(Views, DestroyEndsADeferredSample)
{
    set("CSVPROBE_STATUS", "76");
    JMB_Handle v = view(kSql);
    ASSERT_EQ(0u, vvw1::TakeSample(v.check, v.object, dist_->check, dist_, 0, 0, nullptr));
    EXPECT_TRUE(wait_deferred(v) & 0x0800) << "76 defers the set-up as well";
    EXPECT_EQ(0u, vvw1::DestroyServerView(v.check, v.object));
    EXPECT_EQ(0u, request_.count());
    EXPECT_EQ(vvw1::STALE, vvw1::TakeSample(v.check, v.object, dist_->check, dist_, 0, 0, nullptr));
    EXPECT_EQ(vvw1::STALE, vvw1::DestroyServerView(v.check, v.object));
}

// Back-to-back samples: the second waits for the first's dispatch to end.
TEST_F(Views, SamplesFollowOneAnother)
{
    JMB_Handle v = view(kSql);
    for (int k = 0; k < 5; ++k)
        ASSERT_EQ(0u, vvw1::TakeSample(v.check, v.object, dist_->check, dist_, 0, 0, nullptr));
    request_.wait_for(5);
    for (uint32_t st : request_.statuses)
        EXPECT_EQ(0u, st);
    void *a = nullptr, *b = nullptr;
    EXPECT_EQ(0u, vvw1::GetViewStorage(v.check, v.object, 64, &a));
    EXPECT_EQ(0u, vvw1::GetSampleStorage(v.check, v.object, 64, &b));
    EXPECT_NE(nullptr, a);
    EXPECT_NE(nullptr, b);
    EXPECT_EQ(0u, vvw1::DestroyServerView(v.check, v.object));
}

// A view whose sample has already been reported is destroyed without a
// wait: neither destroy-wait notice is written.
TEST_F(Views, DestroyAfterAFinishedSampleWritesNoWaitNotices)
{
    JMB_Handle v = view(kSql);
    ASSERT_EQ(0u, vvw1::TakeSample(v.check, v.object, dist_->check, dist_, 0, 0, nullptr));
    request_.wait_for(1);
    // The sample's thread has posted its completion once it is idle again.
    for (bool idle = false; !idle; std::this_thread::yield()) {
        uint32_t n = 0;
        THM1_info_t *info = nullptr;
        ASSERT_EQ(0u, THM1_QueryInfo(&n, &info));
        for (uint32_t k = 0; k < n; ++k)
            if (strcmp(info[k].name, "VVW1_View") == 0)
                idle = info[k].idle == info[k].current;
        free(info);
    }
    sqltest::ErrorCapture trace;
    EXPECT_EQ(0u, vvw1::DestroyServerView(v.check, v.object));
    EXPECT_EQ(std::string::npos, trace.text.find("Destroy Wait")) << trace.text;
    EXPECT_EQ(std::string::npos, trace.text.find("Destroy view resumed")) << trace.text;
}

// The trace as it is written, for a test that waits for a notice written on
// another thread.
class TraceLog {
public:
    TraceLog()
    {
        static bool registered =
            (RAS1_RegisterStore("VWTL", 4, nullptr, out, RAS1_ERROR | RAS1_STATE), true);
        (void)registered;
        std::lock_guard<std::mutex> g(m());
        text().clear();
    }
    // Bounded, so that a notice never written fails the test instead of
    // hanging it.
    bool wait_for(const char *notice)
    {
        std::unique_lock<std::mutex> g(m());
        return cv().wait_for(g, std::chrono::seconds(60), [&] { return text().find(notice) != std::string::npos; });
    }
    std::string all()
    {
        std::lock_guard<std::mutex> g(m());
        return text();
    }

private:
    static std::mutex &m()
    {
        static std::mutex s;
        return s;
    }
    static std::condition_variable &cv()
    {
        static std::condition_variable s;
        return s;
    }
    static std::string &text()
    {
        static std::string s;
        return s;
    }
    static uint32_t out(void *, const char *t, uint32_t n, RAS1_epb_t *, uint32_t)
    {
        std::lock_guard<std::mutex> g(m());
        text().append(t, n);
        cv().notify_all();
        return 0;
    }
};

// One view thread, so that a second view's sample stays dispatched but not
// yet run while the first view's report holds that thread.
class OneViewThread : public Views {
protected:
    void SetUp() override
    {
        set("JMB_VIEWTHREADS", "1");
        set("JMB_MAXVIEWTHREADS", "1");
        Views::SetUp();
    }
};

// A view destroyed while its sample is outstanding waits for it, and says so
// before and after the wait.
TEST_F(OneViewThread, DestroyWaitsForAnOutstandingSample)
{
    JMB_Handle busy = view(kSql), v = view(kSql);
    request_.hold = true;
    ASSERT_EQ(0u, vvw1::TakeSample(busy.check, busy.object, dist_->check, dist_, 0, 0, nullptr));
    request_.wait_held();
    vrs1::Distributor *dist = nullptr;
    ASSERT_EQ(0u, vrs1::CreateDistributor(0, nullptr, 0, nullptr, &dist));
    ASSERT_EQ(0u, vvw1::TakeSample(v.check, v.object, dist->check, dist, 0, 0, nullptr));
    TraceLog trace;
    std::atomic<bool> returned{false};
    std::thread destroyer([&] {
        EXPECT_EQ(0u, vvw1::DestroyServerView(v.check, v.object));
        returned = true;
    });
    if (trace.wait_for("Destroy Wait view")) {
        EXPECT_FALSE(returned.load());
        EXPECT_EQ(std::string::npos, trace.all().find("Destroy view resumed")) << trace.all();
    } else {
        ADD_FAILURE() << "no destroy-wait notice: " << trace.all();
    }
    request_.release();
    destroyer.join();
    EXPECT_NE(std::string::npos, trace.all().find("Destroy view resumed")) << trace.all();
    // The destroyed view's sample never reported; the other one's did.
    EXPECT_EQ(1u, request_.count());
    EXPECT_EQ(0u, vvw1::DestroyServerView(busy.check, busy.object));
    vrs1::DestroyDistibutor(dist->check, dist);
}

} // namespace

namespace {

struct Step {
    uint32_t rows;
    int64_t at;          // seconds after the first sample
    uint32_t status;
    uint32_t total_after;
};

void run_steps(vvw1::EventFilter f, const std::vector<Step> &steps, const char *name)
{
    const int64_t t0 = 1800000000;
    int k = 0;
    for (auto &s : steps) {
        uint16_t vf = 0, sf = 0;
        EXPECT_EQ(s.status, vvw1::FilterEvents(&f, &vf, &sf, false, s.rows, t0 + s.at)) << name << " step " << k;
        EXPECT_EQ(s.total_after, f.total) << name << " step " << k;
        if (s.status == 76) {
            EXPECT_EQ(0x200, vf) << name << " step " << k;
            EXPECT_EQ(0x1800, sf) << name << " step " << k;
        }
        ++k;
    }
}

TEST(EventFilter, PacingByCount)
{
    vvw1::EventFilter f;
    f.options = 0x1000 | 0x100000 | 0x200000 | 0x10000;
    f.count_threshold = 3;
    // Empty samples are redriven at once until the third gives 403 and a
    // reset; a sample with rows breaks the run and is returned.
    run_steps(f, {{0, 0, 76, 1}, {0, 1, 76, 2}, {0, 2, 403, 0}, {0, 3, 76, 1}, {5, 4, 0, 0}, {0, 5, 76, 1}},
              "pacing");
}

TEST(EventFilter, PersistenceByTime)
{
    vvw1::EventFilter f;
    f.options = 0x4000 | 0x100000 | 0x400000 | 0x20000;
    f.count_threshold = 1;
    f.base = 60;
    // Rows inside the 60-second window are held back; once it has run out
    // they are returned and the counters reset.
    run_steps(f, {{3, 0, 405, 1}, {3, 30, 405, 2}, {3, 61, 0, 0}}, "persist");
    // After a return the next sample opens a new window.
    run_steps(f, {{3, 0, 405, 1}, {3, 61, 0, 0}, {3, 62, 405, 1}, {3, 100, 405, 2}, {3, 123, 0, 0}}, "new window");
    // A sample without rows breaks the run.
    run_steps(f, {{3, 0, 405, 1}, {0, 10, 0, 0}, {3, 20, 405, 1}}, "broken");
}

TEST(EventFilter, UnknownFiltersAre310)
{
    for (uint32_t options : {0x1000u | 0x10000u, 0x100000u | 0x10000u, 0x100000u | 0x1000u | 0x200000u}) {
        vvw1::EventFilter f;
        f.options = options;
        f.count_threshold = 3;
        uint16_t vf = 0, sf = 0;
        EXPECT_EQ(310u, vvw1::FilterEvents(&f, &vf, &sf, false, 0, 1)) << std::hex << options;
    }
}

} // namespace

namespace {
// The test catalogue with a view over the process table.
class MemberViews : public Views {
protected:
    std::string catalog() override
    {
        return changed_catalog({}, std::string("VTST     WTVIEW") + std::string(57 - 15, ' ') +
                                       "SELECT ORIGINNODE, INSTCNAME, IDPROCESS FROM JWM.WTPROCESS\n");
    }
};
} // namespace

// A member takes the shared view's newest sample when it is young enough;
// otherwise it has the shared view sample first, and a member asking for a
// sample younger than any (a negative age) gets 511 after that sample.
TEST_F(MemberViews, AgeDecidesBetweenTheNewestSampleAndANewOne)
{
    JMB_Handle a = view("SELECT INSTCNAME FROM TST.WTVIEW;");
    JMB_Handle b = view("SELECT ORIGINNODE FROM TST.WTVIEW;");
    vrs1::Distributor *other = nullptr;
    ASSERT_EQ(0u, vrs1::CreateDistributor(0, nullptr, 0, nullptr, &other));
    struct Case {
        const char *what;
        JMB_Handle v;
        vrs1::Distributor *d;
        int32_t age;
        uint32_t status, shared_samples, told;
    } cases[] = {
        {"no sample yet: the shared view samples", a, dist_, 3600, vvw1::TOLD, 1, 1},
        {"young enough: the other member reuses it", b, other, 3600, vvw1::TOLD, 1, 2},
        {"younger than any: sampled again, then 511", b, other, -1, vvw1::NO_SAMPLE, 2, 2},
        {"the new sample serves an old enough age", a, dist_, 3600, vvw1::TOLD, 2, 3},
    };
    for (auto &k : cases) {
        vrs1::ReleaseBuffer(k.d->check, k.d);
        EXPECT_EQ(k.status, vvw1::TakeSample(k.v.check, k.v.object, k.d->check, k.d, k.age, 0, nullptr)) << k.what;
        vvw1::ViewState s{};
        ASSERT_EQ(0u, vvw1::QueryView(k.v.check, k.v.object, &s));
        EXPECT_EQ(k.shared_samples, s.shared_samples) << k.what;
        EXPECT_EQ(2u, s.members) << k.what;
        EXPECT_EQ(k.told, request_.count()) << k.what;
    }
    EXPECT_EQ(1u, vvw1::SharedViewCount());
    EXPECT_EQ(0u, vvw1::DestroyServerView(a.check, a.object));
    EXPECT_EQ(1u, vvw1::SharedViewCount());
    EXPECT_EQ(0u, vvw1::DestroyServerView(b.check, b.object));
    EXPECT_EQ(0u, vvw1::SharedViewCount());
    vrs1::DestroyDistibutor(other->check, other);
}

// TakeSample while the probe holds a sample open and an event has arrived
// on its table: the table takes the event and the sample stays the one in
// progress (605); a table that cannot take it gives 600. Without an event
// the open sample is resumed.
TEST_F(Views, TakeSampleHandsAnActiveEventToTheTable)
{
    struct Case {
        const char *what;
        bool event, situation;
        uint32_t status;
    } cases[] = {
        {"no event: resumed", false, false, 0},
        {"event taken", true, true, vvw1::EVENT_ACTIVE},
        {"event refused", true, false, vvw1::EVENT_FAILED},
    };
    set("CSVPROBE_STATUS", "77");
    // A situation as the table reaches it: head, then its interface {1,
    // vector}; its trigger takes the event.
    static const vst1::SituationVector vector = {
        8, 0, nullptr, [](uint32_t, void *) -> uint32_t { return 0; }, 0, 0, 0, nullptr, nullptr};
    static const uintptr_t iface[2] = {1, reinterpret_cast<uintptr_t>(&vector)};
    struct {
        char eye[4] = {'S', 'I', 'T', 'O'};
        uint16_t id = 0, reserved = 0;
        const uintptr_t *iface;
    } dummy;
    dummy.iface = iface;
    for (auto &k : cases) {
        JMB_Handle v = view(kSql);
        ASSERT_EQ(0u, vvw1::TakeSample(v.check, v.object, dist_->check, dist_, 0, 0, nullptr));
        wait_deferred(v);
        vvw1::ViewState s{};
        ASSERT_EQ(0u, vvw1::QueryView(v.check, v.object, &s));
        auto *t = static_cast<vst1::Table *>(s.table.object);
        ASSERT_NE(nullptr, t);
        if (k.event)
            t->flags |= vst1::T_EVENT;
        if (k.situation)
            t->situation.object = &dummy;
        EXPECT_EQ(k.status, vvw1::TakeSample(v.check, v.object, dist_->check, dist_, 0, 0, nullptr)) << k.what;
        wait_deferred(v);
        t->flags &= ~vst1::T_EVENT;
        t->situation.object = nullptr;
        EXPECT_EQ(0u, vvw1::DestroyServerView(v.check, v.object)) << k.what;
    }
    EXPECT_EQ(0u, request_.count());
}

namespace {

// The view services a probe reaches: storage of the view through its own
// table's handle or the view's, and the notification token (the view's
// handle alias in the table's parameter list) that has a deferred sample
// taken up again, also by a thread that holds no handle of its own.
TEST_F(Views, ProbeServicesReachTheView)
{
    set("CSVPROBE_STATUS", "77");
    JMB_Handle v = view(kSql), w = view(kSql);
    vvw1::ViewState s{};
    ASSERT_EQ(0u, vvw1::QueryView(v.check, v.object, &s));
    auto *t = static_cast<vst1::Table *>(s.table.object);
    ASSERT_NE(nullptr, t);
    uint32_t alias = 0, other = 0;
    ASSERT_EQ(0u, vvw1::GetHandleAlias(v.check, v.object, &alias));
    ASSERT_EQ(0u, vvw1::GetHandleAlias(w.check, w.object, &other));
    EXPECT_NE(0u, alias);
    EXPECT_NE(alias, other);
    EXPECT_EQ(alias, t->block.handle_alias);

    void *p = nullptr, *q = nullptr;
    EXPECT_EQ(0u, PRB1_GetViewStorage(s.table.check, s.table.object, 100, &p));
    EXPECT_EQ(0u, PRB1_GetViewStorage(v.check, v.object, 8, &q));
    ASSERT_TRUE(p && q);
    EXPECT_EQ(0, static_cast<uint8_t *>(p)[99]) << "zeroed";
    memset(p, 1, 100);
    EXPECT_EQ(vvw1::STALE, PRB1_GetViewStorage(s.table.check + 1, s.table.object, 8, &q));
    EXPECT_EQ(nullptr, q);

    ASSERT_EQ(0u, vvw1::TakeSample(v.check, v.object, dist_->check, dist_, 0, 0, nullptr));
    wait_deferred(v);
    EXPECT_EQ(1u, PRB1_NotifyServer(0, nullptr, &alias, 2, 0)) << "only type 1 is known";
    uint32_t st = 1;
    std::thread([&] { st = PRB1_NotifyServer(0, nullptr, &alias, PRB1_NOTIFY_REDRIVE, 9); }).join();
    EXPECT_EQ(0u, st);
    request_.wait_for(1);
    EXPECT_EQ(9u, request_.statuses[0]) << "the code ends the sample";

    // Through the handle when the token is 0.
    ASSERT_EQ(0u, vvw1::TakeSample(v.check, v.object, dist_->check, dist_, 0, 0, nullptr));
    wait_deferred(v);
    uint32_t none = 0;
    EXPECT_EQ(0u, PRB1_NotifyServer(s.table.check, s.table.object, &none, PRB1_NOTIFY_REDRIVE, 11));
    request_.wait_for(2);
    EXPECT_EQ(11u, request_.statuses[1]);

    EXPECT_EQ(0u, vvw1::DestroyServerView(v.check, v.object));
    EXPECT_EQ(vvw1::STALE, PRB1_NotifyServer(0, nullptr, &alias, PRB1_NOTIFY_REDRIVE, 0))
        << "the token of a destroyed view names nothing";
    EXPECT_EQ(0u, vvw1::DestroyServerView(w.check, w.object));
}

} // namespace

namespace {

uint32_t row_count(vrs1::Distributor *d) { return (uint32_t)rows_of(d).size(); }

// The event filter applied by the view thread: pacing redrives empty
// samples at once until its count is reached (403, rows held back); a
// sample with rows ends the run and is returned. Persistence holds rows
// back within its window (405); a sample without rows ends the run.
TEST_F(Views, EventFilterDecidesEachSample)
{
    const char *empty = "SELECT ORIGINNODE FROM JWM.WTPROCESS WHERE IDPROCESS > 99999999;";
    struct Case {
        const char *what;
        const char *sql;
        uint32_t options;
        int32_t threshold, base;
        uint32_t status;
        bool rows;
    } cases[] = {
        {"pacing, empty samples", empty, 0x311000, 3, 0, 403, false},
        {"pacing, rows", kSql, 0x311000, 3, 0, 0, true},
        {"persistence, rows in the window", kSql, 0x524000, 1, 60, 405, false},
        {"persistence, no rows", empty, 0x524000, 1, 60, 0, false},
    };
    for (const Case &c : cases) {
        request_.statuses.clear();
        request_.spec.options = c.options;
        request_.spec.count_threshold = c.threshold;
        request_.spec.base = c.base;
        JMB_Handle v = view(c.sql);
        ASSERT_EQ(0u, vvw1::TakeSample(v.check, v.object, dist_->check, dist_, 0, vvw1::O_EVENT_FILTER, nullptr))
            << c.what;
        request_.wait_for(1);
        EXPECT_EQ(c.status, request_.statuses[0]) << c.what;
        EXPECT_EQ(c.rows, row_count(dist_) > 0) << c.what;
        vvw1::ViewState s{};
        vvw1::QueryView(v.check, v.object, &s);
        EXPECT_EQ(1u, s.samples) << c.what << ": one sample, however many passes";
        vrs1::ReleaseBuffer(dist_->check, dist_);
        EXPECT_EQ(0u, vvw1::DestroyServerView(v.check, v.object)) << c.what;
    }
}

} // namespace

namespace {

// A shared sample its probe deferred: a member's TakeSample resumes it and
// waits; while the probe still holds it the member gets 605, and once the
// probe lets the rows go the member takes the completed sample (606).
TEST_F(MemberViews, MemberResumesADeferredSharedSample)
{
    set("CSVPROBE_STATUS", "77");
    JMB_Handle a = view("SELECT INSTCNAME FROM TST.WTVIEW;");
    EXPECT_EQ(vvw1::EVENT_ACTIVE, vvw1::TakeSample(a.check, a.object, dist_->check, dist_, 3600, 0, nullptr));
    EXPECT_EQ(vvw1::EVENT_ACTIVE, vvw1::TakeSample(a.check, a.object, dist_->check, dist_, 3600, 0, nullptr))
        << "resumed, and deferred again";
    EXPECT_EQ(0u, request_.count());
    set("CSVPROBE_STATUS", "");
    EXPECT_EQ(vvw1::TOLD, vvw1::TakeSample(a.check, a.object, dist_->check, dist_, 3600, 0, nullptr));
    EXPECT_EQ(1u, request_.count());
    EXPECT_EQ(0u, request_.statuses[0]);
    EXPECT_LT(0u, row_count(dist_));
    vvw1::ViewState s{};
    ASSERT_EQ(0u, vvw1::QueryView(a.check, a.object, &s));
    EXPECT_EQ(1u, s.shared_samples) << "one sample, resumed twice";
    vrs1::ReleaseBuffer(dist_->check, dist_);
    EXPECT_EQ(0u, vvw1::DestroyServerView(a.check, a.object));
}

} // namespace
