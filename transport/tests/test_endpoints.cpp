// Endpoints and circuits: idle client endpoints reused by the next call,
// use counting, abandon, sending more than one socket write takes, the
// discard of another sender's data on a circuit, and readiness waits.
#include <gtest/gtest.h>
#include "jen1.h"
#include "bss1.h"
#include "jentest.h"
#include <arpa/inet.h>
#include <fcntl.h>
#include <poll.h>
#include <stdio.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>
#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

namespace {

// A plain socket peer on 127.0.0.1 with a port chosen by the system.
struct peer {
    int fd = -1, conn = -1;
    uint32_t port = 0;
    explicit peer(int type)
    {
        uint16_t p = 0;
        fd = jentest::bound_socket(type, &p, true);
        port = p;
        if (type == SOCK_STREAM)
            listen(fd, 16);
    }
    ~peer()
    {
        if (conn >= 0)
            close(conn);
        close(fd);
    }
};

std::string address(const char *proto, uint32_t port)
{
    char text[64];
    snprintf(text, sizeof text, "%s:#127.0.0.1[%u]", proto, port);
    uint8_t sa[128];
    uint32_t len = sizeof sa;
    EXPECT_EQ(0u, JEN1_StringToAddress(0, text, (uint32_t)strlen(text), 0, sa, &len));
    return std::string(reinterpret_cast<char *>(sa), len);
}

uint32_t call(JEN1_ccb_t **ccb, const std::string &sa)
{
    return JEN1_Call(ccb, sa.data(), (uint32_t)sa.size(), 0);
}

int accepted_count(int listener)
{
    int n = 0;
    for (;;) {
        int c = accept4(listener, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
        if (c < 0)
            return n;
        close(c);
        ++n;
    }
}

} // namespace

TEST(Endpoints, TwoTcpCallsToOnePeerReuseTheEndpoint)
{
    peer p(SOCK_STREAM);
    std::string sa = address("ip.tcp", p.port);
    JEN1_ccb_t *a = nullptr, *b = nullptr;
    ASSERT_EQ(0u, call(&a, sa));
    JEN1_bcb_t *owner = a->owner;
    ASSERT_EQ(0u, JEN1_Send(a, "x", 1));
    ASSERT_EQ(0u, JEN1_Drop(a));
    ASSERT_EQ(0u, call(&b, sa));
    EXPECT_EQ(a, b);
    EXPECT_EQ(owner, b->owner);
    ASSERT_EQ(0u, JEN1_Drop(b));
    // One connection only; a different peer gets an endpoint of its own.
    fcntl(p.fd, F_SETFL, O_NONBLOCK);
    EXPECT_EQ(1, accepted_count(p.fd));
    peer q(SOCK_STREAM);
    JEN1_ccb_t *c = nullptr;
    ASSERT_EQ(0u, call(&c, address("ip.tcp", q.port)));
    EXPECT_NE(owner, c->owner);
    JEN1_Drop(c);
}

TEST(Endpoints, UdpCallsToDifferentPeersReuseTheEndpointAndRehash)
{
    peer p(SOCK_DGRAM), q(SOCK_DGRAM);
    JEN1_ccb_t *a = nullptr, *b = nullptr;
    ASSERT_EQ(0u, call(&a, address("ip.udp", p.port)));
    JEN1_bcb_t *owner = a->owner;
    ASSERT_EQ(0u, JEN1_Drop(a));
    ASSERT_EQ(0u, call(&b, address("ip.udp", q.port)));
    EXPECT_EQ(owner, b->owner);
    ASSERT_EQ(0u, JEN1_Send(b, "to-q", 4));
    char buf[16];
    EXPECT_EQ(4, recv(q.fd, buf, sizeof buf, 0));
    uint32_t port = 0;
    ASSERT_EQ(0u, JEN1_ExtractEndpoint(b->sockaddr, b->sockaddr_len, &port));
    EXPECT_EQ(q.port, port);
    JEN1_Drop(b);
}

TEST(Endpoints, UseCountingAndAbandon)
{
    peer p(SOCK_DGRAM);
    JEN1_ccb_t *a = nullptr;
    ASSERT_EQ(0u, call(&a, address("ip.udp", p.port)));
    EXPECT_EQ(1u, a->use);
    EXPECT_EQ(0u, JEN1_Use(a));
    EXPECT_EQ(2u, a->use);
    EXPECT_EQ(1u, a->owner->in_use);
    EXPECT_EQ(0u, JEN1_Drop(a));
    EXPECT_EQ(0u, JEN1_Drop(a));
    EXPECT_EQ((uint32_t)JEN1_STC_HANDLENOTINUSE, JEN1_Drop(a));
    // Abandoned: sends refuse, and the last drop frees circuit and endpoint.
    JEN1_ccb_t *b = nullptr;
    ASSERT_EQ(0u, call(&b, address("ip.udp", p.port)));
    EXPECT_EQ(0u, JEN1_Abandon(b));
    EXPECT_EQ((uint32_t)JEN1_STC_DISCONNECTED, JEN1_Send(b, "x", 1));
    EXPECT_EQ(0u, JEN1_Drop(b));
    JEN1_ccb_t *c = nullptr;
    ASSERT_EQ(0u, call(&c, address("ip.udp", p.port)));
    EXPECT_EQ(1u, c->use);
    JEN1_Drop(c);
}

TEST(Endpoints, SendLargerThanTheSocketTakesWaitsForWritability)
{
    peer p(SOCK_STREAM);
    JEN1_ccb_t *a = nullptr;
    ASSERT_EQ(0u, call(&a, address("ip.tcp", p.port)));
    p.conn = accept4(p.fd, nullptr, nullptr, SOCK_CLOEXEC);
    ASSERT_GE(p.conn, 0);
    const size_t total = 8 << 20;
    std::string data(total, 'z');
    size_t got = 0;
    std::thread reader([&] {
        char buf[65536];
        while (got < total) {
            ssize_t n = recv(p.conn, buf, sizeof buf, 0);
            if (n <= 0)
                break;
            got += (size_t)n;
        }
    });
    // 8 MB is more than the socket buffers hold: the send must wait for
    // writability after a partial write.
    EXPECT_EQ(0u, JEN1_Send(a, data.data(), (uint32_t)data.size()));
    reader.join();
    EXPECT_EQ(total, got);
    JEN1_Drop(a);
}

TEST(Endpoints, ReceiveOnDiscardsAnotherSendersData)
{
    peer p(SOCK_DGRAM), other(SOCK_DGRAM);
    JEN1_ccb_t *a = nullptr;
    ASSERT_EQ(0u, call(&a, address("ip.udp", p.port)));
    ASSERT_EQ(0u, JEN1_Send(a, "hello", 5));
    sockaddr_in from = {};
    socklen_t sl = sizeof from;
    char buf[64];
    ASSERT_EQ(5, recvfrom(p.fd, buf, sizeof buf, 0, reinterpret_cast<sockaddr *>(&from), &sl));
    // A stranger writes first, then the real peer answers.
    ASSERT_EQ(8, sendto(other.fd, "stranger", 8, 0, reinterpret_cast<sockaddr *>(&from), sl));
    ASSERT_EQ(5, sendto(p.fd, "reply", 5, 0, reinterpret_cast<sockaddr *>(&from), sl));
    ASSERT_EQ(0u, JEN1_Wait(a, 1, 5));
    uint32_t len = sizeof buf;
    uint32_t st;
    do {
        len = sizeof buf;
        st = JEN1_ReceiveOn(a, buf, &len);
    } while (st == JEN1_STC_NOTREADY && JEN1_Wait(a, 1, 5) == 0);
    ASSERT_EQ(0u, st);
    EXPECT_EQ("reply", std::string(buf, len));
    JEN1_Drop(a);
}

TEST(Endpoints, WaitTimesOutAfterAboutTwoSeconds)
{
    peer p(SOCK_DGRAM);
    JEN1_ccb_t *a = nullptr;
    ASSERT_EQ(0u, call(&a, address("ip.udp", p.port)));
    // Readiness is latched until a receive finds nothing: consume it first.
    char buf[16];
    uint32_t len = sizeof buf;
    while (JEN1_ReceiveOn(a, buf, &len) == 0)
        len = sizeof buf;
    auto t0 = std::chrono::steady_clock::now();
    EXPECT_EQ((uint32_t)JEN1_STC_NOTREADY, JEN1_Wait(a, 1, 2));
    double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    EXPECT_GE(s, 1.5);
    EXPECT_LT(s, 4.0);
    // Writable at once.
    EXPECT_EQ(0u, JEN1_Wait(a, 2, 2));
    JEN1_Drop(a);
}

TEST(Endpoints, ReceiveOnWithoutACircuitIsRefused)
{
    char buf[4];
    uint32_t len = sizeof buf;
    EXPECT_EQ((uint32_t)JEN1_STC_BADCIRCUITHANDLE, JEN1_ReceiveOn(nullptr, buf, &len));
}

TEST(Endpoints, CallToAClosedTcpPortFailsAndLeavesNothing)
{
    // Bound but not listening: the port stays ours and refuses connections.
    uint16_t port = 0;
    int fd = jentest::bound_socket(SOCK_STREAM, &port);
    ASSERT_GE(fd, 0);
    JEN1_ccb_t *a = nullptr;
    EXPECT_EQ((uint32_t)JEN1_STC_CONNECTIONFAILURE, call(&a, address("ip.tcp", port)));
    close(fd);
    EXPECT_EQ(nullptr, a);
}

namespace {

// The state (as in /proc/net/tcp) of the IPv4 connection whose local port is
// `port`, or 0 when there is none.
unsigned tcp_state(uint16_t port)
{
    FILE *f = fopen("/proc/net/tcp", "r");
    if (!f)
        return 0;
    char line[512];
    unsigned found = 0;
    while (!found && fgets(line, sizeof line, f)) {
        unsigned la, lp, ra, rp, st;
        if (sscanf(line, " %*u: %8X:%4X %8X:%4X %2X", &la, &lp, &ra, &rp, &st) == 5 && lp == port)
            found = st;
    }
    fclose(f);
    return found;
}

uint16_t peer_port(int fd)
{
    sockaddr_in a = {};
    socklen_t len = sizeof a;
    getpeername(fd, reinterpret_cast<sockaddr *>(&a), &len);
    return ntohs(a.sin_port);
}

// A connection accepted within 5 seconds, or -1.
int accept_within(int listener)
{
    pollfd p = {listener, POLLIN, 0};
    if (poll(&p, 1, 5000) <= 0)
        return -1;
    return accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
}

} // namespace

// An idle connection whose peer closed it is not reused: the request of the
// next call goes out on a new connection and reaches the peer.
TEST(Endpoints, IdleConnectionClosedByThePeerIsNotReused)
{
    peer p(SOCK_STREAM);
    std::string sa = address("ip.tcp", p.port);
    JEN1_ccb_t *a = nullptr;
    ASSERT_EQ(0u, call(&a, sa));
    ASSERT_EQ(0u, JEN1_Send(a, "one", 3));
    int first = accept_within(p.fd);
    ASSERT_GE(first, 0);
    char buf[16];
    ASSERT_EQ(3, recv(first, buf, sizeof buf, 0));
    ASSERT_EQ(0u, JEN1_Drop(a));
    uint16_t client = peer_port(first);
    close(first);
    // Until the client's side has seen the close (CLOSE_WAIT).
    for (int i = 0; i < 500 && tcp_state(client) != 0x08; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_EQ(0x08u, tcp_state(client));

    JEN1_ccb_t *b = nullptr;
    ASSERT_EQ(0u, call(&b, sa));
    ASSERT_EQ(0u, JEN1_Send(b, "two", 3));
    p.conn = accept_within(p.fd);
    ASSERT_GE(p.conn, 0) << "the request went into the dead connection";
    pollfd pf = {p.conn, POLLIN, 0};
    ASSERT_EQ(1, poll(&pf, 1, 5000));
    ASSERT_EQ(3, recv(p.conn, buf, sizeof buf, 0));
    EXPECT_EQ("two", std::string(buf, 3));
    JEN1_Drop(b);
}

// A call whose connect hangs (a listener whose backlog is full drops the
// connection requests) holds no lock that another call needs: a call to a
// live listener completes while the first one still waits.
TEST(Endpoints, HangingConnectDoesNotHoldOtherCalls)
{
    uint16_t hole_port = 0;
    int hole = jentest::bound_socket(SOCK_STREAM, &hole_port);
    ASSERT_GE(hole, 0);
    ASSERT_EQ(0, listen(hole, 0));
    // Fill the accept queue: a connect that does not complete at once marks
    // the point where further requests are dropped.
    std::vector<int> fillers;
    for (int i = 0; i < 8; ++i) {
        int fd = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        sockaddr_in to = jentest::loopback(hole_port);
        connect(fd, reinterpret_cast<sockaddr *>(&to), sizeof to);
        fillers.push_back(fd);
        pollfd pf = {fd, POLLOUT, 0};
        if (poll(&pf, 1, 200) == 0)
            break;
    }
    std::atomic<bool> hung_done{false};
    std::thread hung([&] {
        JEN1_ccb_t *h = nullptr;
        if (call(&h, address("ip.tcp", hole_port)) == 0)
            JEN1_Drop(h);
        hung_done = true;
    });
    // The hanging call is inside its connect once its request sits in the
    // kernel as SYN_SENT towards the hole.
    auto syn_sent = [&] {
        FILE *f = fopen("/proc/net/tcp", "r");
        char line[512];
        bool seen = false;
        while (f && !seen && fgets(line, sizeof line, f)) {
            unsigned la, lp, ra, rp, st;
            seen = sscanf(line, " %*u: %8X:%4X %8X:%4X %2X", &la, &lp, &ra, &rp, &st) == 5 && rp == hole_port &&
                   st == 0x02;
        }
        if (f)
            fclose(f);
        return seen;
    };
    for (int i = 0; i < 500 && !syn_sent(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_TRUE(syn_sent() || hung_done);

    peer live(SOCK_STREAM);
    std::atomic<bool> live_done{false};
    std::thread other([&] {
        JEN1_ccb_t *c = nullptr;
        if (call(&c, address("ip.tcp", live.port)) == 0)
            JEN1_Drop(c);
        live_done = true;
    });
    for (int i = 0; i < 1000 && !live_done; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_TRUE(live_done.load()) << "the live call waited for the hanging connect";
    EXPECT_FALSE(hung_done.load()) << "the connect did not hang: the test shows nothing";
    // Refused at its next retransmission once the hole is gone.
    close(hole);
    for (int fd : fillers)
        close(fd);
    hung.join();
    other.join();
}
