// What a peer can make the server hold: idle and unfinished connections
// close after the idle time-out, connections beyond the bound are refused,
// a full request backlog answers 503, request threads grow one at a time
// up to the server's limit, and pipelined input waits in a bounded list.
#include "jfqserver.h"

#include <condition_variable>
#include <mutex>

namespace {

using namespace jfqserver;

TEST(HttpServerBounds, IdleAndUnfinishedConnectionsClose)
{
    home h;
    uint32_t port = start(h, {"JFQ_IDLETIMEOUT=1"});
    ASSERT_NE(port, 0u);
    conn idle(port), partial(port), kept(port);
    partial.send("GET /jfq/lib/x.txt HTTP/1.1\r\nHost: x\r\n");
    kept.send("GET / HTTP/1.1\r\nHost: x\r\n\r\n");
    response r;
    ASSERT_TRUE(kept.read_until([&](std::string &in) { return take_response(in, false, false, r); }));
    EXPECT_TRUE(idle.read_to_eof(20));
    EXPECT_TRUE(partial.read_to_eof(20));
    EXPECT_EQ(partial.in, "");
    EXPECT_TRUE(kept.read_to_eof(20)) << "idle again after its response";
}

TEST(HttpServerBounds, ConnectionsBeyondTheBoundAreRefused)
{
    home h;
    uint32_t port = start(h, {"JFQ_MAXCONNECTIONS=3"});
    ASSERT_NE(port, 0u);
    // The connections of the start-up check end first.
    for (int i = 0; i < 2000 && __atomic_load_n(&JFQS_SDB()->live_connections, __ATOMIC_ACQUIRE); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    std::vector<std::unique_ptr<conn>> held;
    for (int i = 0; i < 3; ++i) {
        held.emplace_back(new conn(port));
        held.back()->send("GET / HTTP/1.1\r\nHost: x\r\n\r\n");
        response r;
        ASSERT_TRUE(held.back()->read_until([&](std::string &in) { return take_response(in, false, false, r); }));
    }
    conn extra(port);
    extra.send("GET / HTTP/1.1\r\nHost: x\r\n\r\n");
    EXPECT_TRUE(extra.read_to_eof());
    EXPECT_EQ(extra.in, "");
    held.pop_back();
    // Room again once a connection has gone.
    bool served = false;
    for (int i = 0; i < 500 && !served; ++i) {
        served = get(port, "/").code == 200;
        if (!served)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_TRUE(served);
}

std::mutex mu;
std::condition_variable cv;
bool open_gate = false;
int inside = 0;

// The request queue of a server once requests are routed to it.
JFQS_tqa_t *routed_queue(const char *name)
{
    for (int i = 0; i < 5000; ++i) {
        JFQS_tqa_t *q = queue_of(name);
        bool routed = false;
        if (q) {
            bss1::guard g(JFQS_SDB()->lock);
            for (JFQS_scb_t *x = JFQS_SDB()->servers.next; x != &JFQS_SDB()->servers; x = x->next)
                routed |= x->queue == q;
        }
        if (routed)
            return q;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return nullptr;
}

JFQ1_stc_t gated(JFQS_arb_t *r)
{
    std::unique_lock<std::mutex> g(mu);
    ++inside;
    cv.notify_all();
    cv.wait_for(g, std::chrono::seconds(30), [] { return open_gate; });
    g.unlock();
    JFQ1_Response(r->handle, 0, 0, nullptr);
    return 0;
}

TEST(HttpServerBounds, BacklogAnswers503AndThreadsGrowToTheLimit)
{
    home h;
    uint32_t port = start(h, {"JFQ_MAXBACKLOG=2"});
    ASSERT_NE(port, 0u);
    server s("gate", gated, 0, nullptr, 2);
    JFQS_tqa_t *q = routed_queue("gate");
    ASSERT_NE(q, nullptr);
    std::vector<std::unique_ptr<conn>> c;
    auto send = [&] {
        c.emplace_back(new conn(port));
        c.back()->send("GET /gate HTTP/1.1\r\nHost: x\r\n\r\n");
    };
    for (int i = 0; i < 2; ++i)
        send();
    {
        std::unique_lock<std::mutex> g(mu);
        ASSERT_TRUE(cv.wait_for(g, std::chrono::seconds(10), [] { return inside == 2; }));
    }
    for (int i = 0; i < 2; ++i)
        send();
    for (int i = 0; i < 1000; ++i) {
        pthread_mutex_lock(&q->mutex);
        uint32_t backlog = q->backlog;
        pthread_mutex_unlock(&q->mutex);
        if (backlog == 2)
            break;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    send();
    response r;
    ASSERT_TRUE(c.back()->read_until([&](std::string &in) { return take_response(in, false, false, r); }));
    EXPECT_EQ(r.code, 503);
    pthread_mutex_lock(&q->mutex);
    EXPECT_EQ(q->threads, 2u);
    EXPECT_EQ(q->limit, 2u);
    pthread_mutex_unlock(&q->mutex);
    {
        std::lock_guard<std::mutex> g(mu);
        open_gate = true;
        cv.notify_all();
    }
    for (int i = 0; i < 4; ++i) {
        response ok;
        EXPECT_TRUE(c[i]->read_until([&](std::string &in) { return take_response(in, false, false, ok); }));
        EXPECT_EQ(ok.code, 200) << i;
    }
    pthread_mutex_lock(&q->mutex);
    EXPECT_EQ(q->threads, 2u) << "never more than the limit";
    pthread_mutex_unlock(&q->mutex);
}

TEST(HttpServerBounds, PipelinedInputWaitsInABoundedList)
{
    home h;
    uint32_t port = start(h);
    ASSERT_NE(port, 0u);
    {
        std::lock_guard<std::mutex> g(mu);
        open_gate = false;
        inside = 0;
    }
    server s("gate", gated, 0, nullptr, 1);
    ASSERT_NE(routed_queue("gate"), nullptr);
    conn c(port);
    c.send("GET /gate HTTP/1.1\r\nHost: x\r\n\r\n");
    {
        std::unique_lock<std::mutex> g(mu);
        ASSERT_TRUE(cv.wait_for(g, std::chrono::seconds(10), [] { return inside >= 1; }));
    }
    // While the request is busy, a flood of further requests is refused.
    std::string flood;
    for (int i = 0; i < 4000; ++i)
        flood += "GET /jfq/lib/none.txt HTTP/1.1\r\nHost: xxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxx\r\n\r\n";
    c.send(flood);
    {
        std::lock_guard<std::mutex> g(mu);
        open_gate = true;
        cv.notify_all();
    }
    EXPECT_TRUE(c.read_to_eof(20)) << c.in.size() << " bytes answered";
    EXPECT_LT(c.in.size(), 200000u);
}

} // namespace
