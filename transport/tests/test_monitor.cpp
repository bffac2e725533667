// Socket monitors: two monitors watching one socket (one polls, the other
// waits by proxy and both report), detach while another thread is inside
// poll, signals, poll mode, the three-monitor limit and extra closes.
#include <gtest/gtest.h>
#include "jen0.h"
#include "jenb.h"
#include "jentest.h"
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>
#include <chrono>
#include <thread>

namespace {

// A bound, non-blocking UDP descriptor on 127.0.0.1 and its port.
JENB_asd_t *udp(uint16_t *port)
{
    uint8_t a[28] = {};
    sockaddr_in *s = reinterpret_cast<sockaddr_in *>(a);
    s->sin_family = AF_INET;
    s->sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    JEN1_caddr_t ca = {16, a};
    JENB_asd_t *asd = nullptr;
    EXPECT_EQ(0u, JENB_NewSocket(&asd, &jentest::socket_process()->ipv4, &ca, nullptr, JENB_DATAGRAM));
    uint32_t one = 1;
    asd->methods->Alter(asd, &one, JENB_OPT_NONBLOCK);
    *port = ntohs(s->sin_port);
    return asd;
}

void poke(uint16_t port)
{
    int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in a = {};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    sendto(fd, "x", 1, 0, reinterpret_cast<sockaddr *>(&a), sizeof a);
    close(fd);
}

uint32_t open_with(JENB_asd_t *asd, uint32_t mask, uintptr_t user = 7)
{
    uint32_t h = 0;
    EXPECT_EQ(0u, JENB_SocketMonitorOpen(&h, nullptr, 0));
    JENB_attach_t el = {asd, user, mask};
    EXPECT_EQ(0u, JENB_SocketMonitorAttach(h, &el, 1));
    return h;
}

struct waited {
    uint32_t status = 0, count = 0, events = 0;
    uintptr_t user = 0;
};

waited wait_on(uint32_t h, int32_t timeout)
{
    waited w;
    JENB_report_t **r = nullptr;
    w.status = JENB_SocketMonitorWait(h, timeout, &r, &w.count);
    if (w.status == 0 && w.count) {
        w.events = r[0]->events;
        w.user = r[0]->user;
    }
    return w;
}

} // namespace

TEST(Monitor, TwoMonitorsOnOneSocketBothReport)
{
    uint16_t port;
    JENB_asd_t *asd = udp(&port);
    uint32_t m1 = open_with(asd, JENB_EV_READ, 1), m2 = open_with(asd, JENB_EV_READ, 2);
    waited w1, w2;
    std::thread t1([&] { w1 = wait_on(m1, 10); });
    std::thread t2([&] { w2 = wait_on(m2, 10); });
    poke(port);
    t1.join();
    t2.join();
    EXPECT_EQ(0u, w1.status);
    EXPECT_EQ(0u, w2.status);
    EXPECT_EQ(JENB_EV_READ, w1.events);
    EXPECT_EQ(JENB_EV_READ, w2.events);
    EXPECT_EQ(1u, w1.user);
    EXPECT_EQ(2u, w2.user);
    EXPECT_EQ(0u, JENB_SocketMonitorClose(m1, 0));
    EXPECT_EQ(0u, JENB_SocketMonitorClose(m2, 0));
    EXPECT_EQ(0u, JENB_SocketDestroy(asd));
}

TEST(Monitor, DetachWhileAnotherThreadPollsReleasesAfterThePoll)
{
    uint16_t port;
    JENB_asd_t *asd = udp(&port);
    uint32_t m = open_with(asd, JENB_EV_READ);
    waited w;
    auto t0 = std::chrono::steady_clock::now();
    std::thread t([&] { w = wait_on(m, 20); });
    BSS1_MilliSleep(200);   // let the waiter enter poll with the socket
    JENB_attach_t el = {asd, 0, 0};
    JENB_SocketMonitorDetach(m, &el, 1);
    // The owner destroys the descriptor while the waiter may still hold it.
    EXPECT_EQ(0u, JENB_SocketDestroy(asd));
    t.join();
    double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    EXPECT_EQ((uint32_t)JEN1_STC_NOTREADY, w.status);
    EXPECT_LT(s, 10.0);
    EXPECT_EQ(0u, JENB_SocketMonitorClose(m, 0));
}

TEST(Monitor, SignalEndsABlockedWaitWithItsStatus)
{
    uint16_t port;
    JENB_asd_t *asd = udp(&port);
    uint32_t m = open_with(asd, JENB_EV_READ);
    waited w;
    std::thread t([&] { w = wait_on(m, -1); });
    BSS1_MilliSleep(100);
    EXPECT_EQ(0u, JENB_SocketMonitorSignal(m, JEN1_STC_OPERATIONCANCELLED));
    t.join();
    EXPECT_EQ((uint32_t)JEN1_STC_OPERATIONCANCELLED, w.status);
    JENB_SocketMonitorClose(m, 0);
    JENB_SocketDestroy(asd);
}

TEST(Monitor, PollModeReportsAReadySocketAgainAndQuietSocketsTimeOut)
{
    uint16_t port;
    JENB_asd_t *asd = udp(&port);
    uint32_t m = open_with(asd, JENB_EV_READ);
    poke(port);
    waited first = wait_on(m, 5);
    EXPECT_EQ(JENB_EV_READ, first.events);
    waited again = wait_on(m, 0);
    EXPECT_EQ(0u, again.status);
    EXPECT_EQ(JENB_EV_READ, again.events);
    // Consume the datagram and the latch: then the socket is quiet.
    char buf[8];
    uint32_t got = 0;
    EXPECT_EQ(0u, JENB_SocketReceive(asd, buf, sizeof buf, &got));
    EXPECT_EQ((uint32_t)JEN1_STC_NOTREADY, JENB_SocketReceive(asd, buf, sizeof buf, &got));
    auto t0 = std::chrono::steady_clock::now();
    EXPECT_EQ((uint32_t)JEN1_STC_NOTREADY, wait_on(m, 1).status);
    double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    EXPECT_GE(s, 0.8);
    JENB_SocketMonitorClose(m, 0);
    JENB_SocketDestroy(asd);
}

TEST(Monitor, AFourthMonitorOnOneSocketIsRefused)
{
    uint16_t port;
    JENB_asd_t *asd = udp(&port);
    uint32_t m[3];
    for (auto &h : m)
        h = open_with(asd, JENB_EV_READ);
    uint32_t h4 = 0;
    ASSERT_EQ(0u, JENB_SocketMonitorOpen(&h4, nullptr, 0));
    JENB_attach_t el = {asd, 0, JENB_EV_READ};
    EXPECT_EQ((uint32_t)JEN1_STC_TOOMANYWAITS, JENB_SocketMonitorAttach(h4, &el, 1));
    JENB_SocketMonitorClose(h4, 0);
    // Destroy while attached to three monitors: freed when the last detaches.
    EXPECT_EQ(0u, JENB_SocketDestroy(asd));
    for (auto h : m)
        EXPECT_EQ(0u, JENB_SocketMonitorClose(h, 0));
}

TEST(Monitor, ExtraClosesDelayTheEnd)
{
    uint32_t h = 0;
    ASSERT_EQ(0u, JENB_SocketMonitorOpen(&h, nullptr, 1));
    EXPECT_EQ(0u, JENB_SocketMonitorClose(h, 1));
    // Only marked closing: the handle still names the monitor.
    JENB_report_t **r = nullptr;
    uint32_t n = 0;
    EXPECT_EQ((uint32_t)JEN1_STC_MONITORCLOSING, JENB_SocketMonitorWait(h, 0, &r, &n));
    EXPECT_EQ(0u, JENB_SocketMonitorClose(h, 0));
    EXPECT_EQ((uint32_t)JEN1_STC_MONITORHANDLEINVALID, JENB_SocketMonitorWait(h, 0, &r, &n));
}

TEST(Monitor, SocketWaitForWritingReturnsAtOnce)
{
    uint16_t port;
    JENB_asd_t *asd = udp(&port);
    uint32_t ev = 0;
    EXPECT_EQ(0u, JENB_SocketWait(asd, 5, JENB_EV_WRITE, &ev));
    EXPECT_EQ(JENB_EV_WRITE, ev);
    JENB_SocketDestroy(asd);
}
