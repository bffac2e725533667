// LOCALTIME and UTCTIME: the row of the captured time, LCLROWS/UTCROWS, and
// the EVENT deferral by interval or SYSTIME predicate, over a clock the
// tests set.
#include "probe_fixture.h"
#include "timetab.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>

using namespace jmbprb;
using namespace probetest;

namespace {

std::atomic<int64_t> clock_now{1173466382};   // Fri 9 Mar 2007 18:53:02 UTC
int64_t test_clock() { return clock_now.load(); }

std::mutex notify_mu;
std::condition_variable notify_cv;
int notified = 0;
uint32_t notified_token = 0;

uint32_t notify(uint32_t, void *, const uint32_t *token, uint32_t type, uint32_t code)
{
    std::lock_guard<std::mutex> g(notify_mu);
    EXPECT_EQ(1u, type);
    EXPECT_EQ(0u, code);
    notified_token = token ? *token : 0;
    ++notified;
    notify_cv.notify_all();
    return 0;
}

class TimeTable : public ProbeTest {
protected:
    void SetUp() override
    {
        ProbeTest::SetUp();
        setenv("TZ", "UTC", 1);
        tzset();
        ASSERT_EQ(0u, jwytmini());
        clock_now = 1173466382;
        SetTimeSource(test_clock);
        PRB1_SetService(PRB1_SVC_NOTIFYSERVER, reinterpret_cast<uintptr_t>(&notify));
        notified = 0;
        w.list.handle_alias = 0x77;
    }
    void TearDown() override
    {
        if (w.list.work_area)
            TimeTeardownReq(a.check, &a);
        SetTimeSource(nullptr);
        jwytmtrm();
        ProbeTest::TearDown();
    }
    TimeWork *work() { return static_cast<TimeWork *>(w.list.work_area); }
    // The rows of one sample after its set-up went through.
    std::vector<std::string> rows()
    {
        std::vector<std::string> out;
        w.list.previous_status = 62;
        for (uint32_t st; (st = TimeProcess(a.check, &a)) == 0 && out.size() < 10;) {
            out.emplace_back(static_cast<const char *>(w.list.current.data), w.list.current.length);
            w.list.previous_status = 0;
        }
        return out;
    }
    static std::string field(const std::string &row, size_t at, size_t n) { return row.substr(at, n); }
};

} // namespace

TEST_F(TimeTable, LocalTimeRowOfFridayNinthOfMarch2007)
{
    ASSERT_EQ(0u, LocalTmSetupRequest(a.check, &a));
    ASSERT_EQ(0u, TimeSetupSample(a.check, &a));
    auto r = rows();
    ASSERT_EQ(1u, r.size());
    const std::string &row = r[0];
    ASSERT_EQ(68u, row.size());
    struct Field {
        size_t at, n;
        const char *text;
    } fields[] = {{0, 2, "02"},  {2, 2, "53"},  {4, 2, "18"},   {6, 2, "09"},   {8, 2, "03"},
                  {10, 2, "07"}, {12, 2, "06"}, {14, 3, "067"}, {17, 1, "0"},   {18, 3, "Fri"},
                  {21, 3, "Mar"}, {24, 24, "Fri Mar  9 18:53:02 2007"}, {52, 16, "1070309185302000"}};
    for (const Field &f : fields)
        EXPECT_EQ(f.text, field(row, f.at, f.n)) << f.at;
    EXPECT_EQ(std::string(4, '\0'), field(row, 48, 4));
}

TEST_F(TimeTable, RequestedRowCounts)
{
    struct Case {
        bool local;
        const char *key, *value;
        size_t rows;
    } cases[] = {{true, "LCLROWS", "3", 3}, {true, "LCLROWS", "0", 0}, {true, "LCLROWS", "-2", 0},
                 {true, "UTCROWS", "3", 1}, {false, "UTCROWS", "2", 2}, {true, "LCLROWS", "x", 0}};
    for (const Case &c : cases) {
        w.parma.clear();
        parma(c.key, c.value);
        ASSERT_EQ(0u, c.local ? LocalTmSetupRequest(a.check, &a) : UTCTmSetupRequest(a.check, &a));
        ASSERT_EQ(0u, TimeSetupSample(a.check, &a));
        auto r = rows();
        EXPECT_EQ(c.rows, r.size()) << c.key << "=" << c.value;
        for (auto &row : r)
            EXPECT_EQ(r[0], row);
        TimeTeardownReq(a.check, &a);
        w.list.work_area = nullptr;
    }
}

TEST_F(TimeTable, EventIntervalDefersTheFirstSampleOnly)
{
    parma("EVENT", "1");
    ASSERT_EQ(0u, LocalTmSetupRequest(a.check, &a));
    ASSERT_EQ(76u, TimeSetupSample(a.check, &a));
    EXPECT_EQ(1000u, work()->wait_ms);
    {
        std::unique_lock<std::mutex> g(notify_mu);
        ASSERT_TRUE(notify_cv.wait_for(g, std::chrono::seconds(20), [] { return notified > 0; }));
    }
    EXPECT_EQ(0x77u, notified_token);
    clock_now += 1;
    ASSERT_EQ(0u, TimeSetupSample(a.check, &a));
    EXPECT_EQ(1u, rows().size());
    // Later samples go on at once.
    clock_now += 60;
    EXPECT_EQ(0u, TimeSetupSample(a.check, &a));
    EXPECT_EQ(1u, rows().size());
}

TEST_F(TimeTable, EventThirtySecondsArmsATimerThatTheTearDownCancels)
{
    parma("EVENT", "30");
    ASSERT_EQ(0u, LocalTmSetupRequest(a.check, &a));
    ASSERT_EQ(76u, TimeSetupSample(a.check, &a));
    TimeWork *t = work();
    EXPECT_EQ(30000u, t->wait_ms);
    EXPECT_TRUE(t->flags & TF_ARMED);
    EXPECT_EQ(0u, TimeTeardownReq(a.check, &a));
    EXPECT_FALSE(t->flags & TF_ARMED);
    // An exit that comes after the cancel changes nothing.
    uint16_t flags = t->flags;
    pthread_mutex_init(&t->lock, nullptr);
    TimerExit(t);
    EXPECT_EQ(flags, t->flags);
    pthread_mutex_destroy(&t->lock);
    EXPECT_EQ(0, notified);
    w.list.work_area = nullptr;
}

TEST_F(TimeTable, EventYesWaitsForTheSystimePredicate)
{
    struct Case {
        const char *event;
        int16_t op;
        const char *value;
        int predicates;
        uint32_t status;
        uint32_t wait_ms;
    } cases[] = {
        {"YES", 3, "1070309185312000", 1, 76, 10000},   // ten seconds ahead
        {"yes", 6, "1070309185312000", 1, 76, 11000},   // a second past it
        {"Y", 3, "1070309185302500", 1, 76, 500},       // now, with milliseconds
        {"YES", 3, "1070309185200000", 1, 0, 0},        // in the past
        {"YES", 3, "1070309185312000", 2, 0, 0},        // two predicates: at once
        {"YES", 4, "1070309185312000", 1, 0, 0},        // another operator
        {"Yes", 3, "1070309185312000", 1, 0, 0},        // not YES: an interval of 0
        {"YES", 3, "10703091853120001234", 1, 0, 0},    // a value longer than its field
    };
    for (const Case &c : cases) {
        w.parma.clear();
        parma("EVENT", c.event);
        w.predicates.clear();
        for (int k = 0; k < c.predicates; ++k)
            w.predicates.push_back({"SYSTIME", c.op, c.value, {}});
        ASSERT_EQ(0u, LocalTmSetupRequest(a.check, &a));
        EXPECT_EQ(c.status, TimeSetupSample(a.check, &a)) << c.event << " " << c.op << " " << c.value;
        if (c.status == 76)
            EXPECT_EQ(c.wait_ms, work()->wait_ms) << c.value;
        else
            EXPECT_EQ(1u, rows().size()) << c.value;
        EXPECT_EQ(0u, TimeTeardownReq(a.check, &a));
        w.list.work_area = nullptr;
    }
}
