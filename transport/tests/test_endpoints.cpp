// Endpoints and circuits: idle client endpoints reused by the next call,
// use counting, abandon, sending more than one socket write takes, the
// discard of another sender's data on a circuit, and readiness waits.
#include <gtest/gtest.h>
#include "jen1.h"
#include "bss1.h"
#include "jentest.h"
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>
#include <chrono>
#include <string>
#include <thread>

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
