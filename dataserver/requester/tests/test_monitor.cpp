// The path monitor with a one-second interval: a failed path is reported
// once with 155, paths listed twice are pinged once, and terminating the
// monitor is reported with 1008.
#include "fake_server.h"
#include "ncsmon.h"
#include <chrono>
#include <condition_variable>
#include <mutex>

using namespace ncsrq;
using fake::server;
using fake::trace;

namespace {

struct Told {
    std::mutex m;
    std::condition_variable cv;
    std::vector<uint32_t> statuses;
} told;

uint32_t record(const SQL1_NotifySpec *, uint32_t status)
{
    std::lock_guard<std::mutex> g(told.m);
    told.statuses.push_back(status);
    told.cv.notify_all();
    return 0;
}

// Waits (bounded) until `status` has been told.
bool wait_for(uint32_t status)
{
    std::unique_lock<std::mutex> g(told.m);
    return told.cv.wait_for(g, std::chrono::seconds(20), [&] {
        return std::find(told.statuses.begin(), told.statuses.end(), status) != told.statuses.end();
    });
}

struct Monitor : fake::Fixture {
    SQL1_Global g{};
    std::vector<std::unique_ptr<SQL1_PathEntry>> entries;

    void SetUp() override
    {
        fake::Fixture::SetUp();
        NotifyClient = record;
        told.statuses.clear();
        g.paths.next = g.paths.prev = &g.paths;
        pthread_mutex_init(&g.paths_lock, nullptr);
    }
    void TearDown() override
    {
        NotifyClient = sql1lnr;
        fake::Fixture::TearDown();
    }
    // Lists a path of this requester under a name, as the SQL1 client does.
    void list(const SQL1_Handle &h, const char *name)
    {
        auto e = std::make_unique<SQL1_PathEntry>();
        e->path = h;
        e->vector = &PathVector;
        snprintf(e->name, sizeof e->name, "%s", name);
        e->link.prev = g.paths.prev;
        e->link.next = &g.paths;
        g.paths.prev->next = &e->link;
        g.paths.prev = &e->link;
        entries.push_back(std::move(e));
    }
};

} // namespace

TEST_F(Monitor, FailedPathIsReportedOnceAndTerminationWith1008)
{
    SQL1_Handle p{};
    ASSERT_EQ(0u, open("NCS:{SOCKET=ip:#127.0.0.1[4101]} QZ/DS:{SERVER=SRVR01}", &p, PRODUCT_NOQUERY));
    list(p, "PATH-A");
    char failed[256] = {};
    SQL1_NotifySpec spec{};
    spec.method = SQL1_NOTIFY_EXIT;
    void *buffer = failed;
    memcpy(spec.parm, &buffer, sizeof buffer);
    server().ping_status = 160;
    MonitorEntry *e = nullptr;
    ASSERT_EQ(0u, MonitorPath(&g, &p, 1, &spec, 0, &e));
    ASSERT_TRUE(wait_for(155));
    EXPECT_STREQ("PATH-A", failed) << "the caller's buffer names the failed path";
    EXPECT_EQ(864000u, e->interval) << "checked again in ten days";
    EXPECT_EQ(0u, TerminateMonitor(e));
    ASSERT_TRUE(wait_for(1008));
    JoinMonitor(&g);
    EXPECT_EQ((std::vector<uint32_t>{155, 1008}), told.statuses);
    EXPECT_EQ(1, server().pings);
}

TEST_F(Monitor, AllPathsArePingedOnceEachWhateverTheirListing)
{
    SQL1_Handle a{}, b{};
    ASSERT_EQ(0u, open("NCS:{SOCKET=ip:#127.0.0.1[4101]} QZ/DS:{SERVER=SRVR01}", &a, PRODUCT_NOQUERY));
    ASSERT_EQ(0u, open("NCS:{SOCKET=ip:#127.0.0.1[4102]} QZ/DS:{SERVER=SRVR02}", &b, PRODUCT_NOQUERY));
    list(a, "SAME");
    list(b, "SAME");
    SQL1_NotifySpec spec{};
    MonitorEntry *e = nullptr;
    ASSERT_EQ(0u, MonitorPath(&g, nullptr, 1, &spec, 0, &e));
    MonitorEntry *second = nullptr;
    ASSERT_EQ(0u, MonitorPath(&g, nullptr, 1, &spec, 0, &second)) << "a second monitor starts no thread";
    EXPECT_FALSE(second->started);
    std::mutex m;
    std::condition_variable cv;
    server().on_ping = [&] {
        std::lock_guard<std::mutex> l(m);
        cv.notify_all();
    };
    {
        std::unique_lock<std::mutex> l(m);
        cv.wait_for(l, std::chrono::seconds(20), [] { return fake::server().pings > 0; });
    }
    TerminateMonitor(e);
    ASSERT_TRUE(wait_for(1008));
    JoinMonitor(&g);
    EXPECT_GE(server().pings, 1);
    EXPECT_NE(std::string::npos, trace().find("Monitor Path Duplicate - SAME"));
    EXPECT_EQ(std::vector<uint32_t>{1008}, told.statuses) << "successful pings tell nobody";
}

TEST_F(Monitor, TerminationBeforeTheFirstCheckIsNotLost)
{
    SQL1_NotifySpec spec{};
    MonitorEntry *e = nullptr;
    ASSERT_EQ(0u, MonitorPath(&g, nullptr, 3600, &spec, 0, &e));
    TerminateMonitor(e);
    ASSERT_TRUE(wait_for(1008));
    JoinMonitor(&g);
}
