// Servers and the listen loop: bind events, datagrams from several senders
// as separate circuits, accepted connections with the caller's user pointer
// coming back in the disconnect event, and cancel of a blocked listen.
#include <gtest/gtest.h>
#include "jen1.h"
#include "bss1.h"
#include "jentest.h"
#include "ep_internal.h"
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>
#include <atomic>
#include <chrono>
#include <set>
#include <thread>
#include <vector>

namespace {

struct server {
    JEN1_server_t *s = nullptr;
    server() { EXPECT_EQ(0u, JEN1_ServerNew(&s, 2048, 0, 0, 0)); }
    ~server()
    {
        if (s)
            JEN1_ServerDelete(s);
    }
    // Binds and returns the port.
    uint32_t bind(uint16_t protseq, uintptr_t user)
    {
        uint8_t sa[128];
        uint32_t len = sizeof sa, port = 0;
        EXPECT_EQ(0u, JEN1_ServerBind(s, protseq, 0, user, sa, &len));
        EXPECT_GT(len, 0u);
        EXPECT_EQ(0u, JEN1_ExtractEndpoint(sa, len, &port));
        return port;
    }
    // Listens until events of all the wanted codes have come (bounded).
    // A listen call returns only with events (its time-out only renews the
    // wait), so callers ask only for what is coming.
    std::vector<JEN1_event_t> until(uint32_t code, size_t want, uint32_t suppressed = 0)
    {
        std::vector<JEN1_event_t> got;
        for (int pass = 0; pass < 20; ++pass) {
            uint32_t n = 0;
            JEN1_event_t *ev = nullptr;
            uint32_t st = JEN1_ServerListen(s, suppressed, &n, &ev, 1);
            EXPECT_EQ(0u, st);
            for (uint32_t i = 0; i < n; ++i)
                if (ev[i].code == code)
                    got.push_back(ev[i]);
            if (got.size() >= want)
                break;
        }
        return got;
    }
};

// A UDP socket on 127.0.0.1; its port goes to *port when asked.
int udp_sender(uint16_t *port = nullptr)
{
    uint16_t mine = 0;
    return jentest::bound_socket(SOCK_DGRAM, port ? port : &mine);
}

void send_to(int fd, uint32_t port, const char *text)
{
    sockaddr_in a = {};
    a.sin_family = AF_INET;
    a.sin_port = htons((uint16_t)port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ((ssize_t)strlen(text), sendto(fd, text, strlen(text), 0, reinterpret_cast<sockaddr *>(&a), sizeof a));
}

uint32_t call(JEN1_ccb_t **ccb, const char *proto, uint32_t port)
{
    char text[64];
    snprintf(text, sizeof text, "%s:#127.0.0.1[%u]", proto, port);
    uint8_t sa[128];
    uint32_t len = sizeof sa;
    uint32_t st = JEN1_StringToAddress(0, text, (uint32_t)strlen(text), 0, sa, &len);
    if (st)
        return st;
    return JEN1_Call(ccb, sa, len, 0);
}

} // namespace

TEST(Server, FirstListenReportsBindAndWritable)
{
    server srv;
    srv.bind(JEN1_PROTSEQ_IPUDP, 5);
    uint32_t n = 0;
    JEN1_event_t *ev = nullptr;
    ASSERT_EQ(0u, JEN1_ServerListen(srv.s, 0, &n, &ev, 2));
    std::set<uintptr_t> codes;
    for (uint32_t i = 0; i < n; ++i) {
        codes.insert(ev[i].code);
        EXPECT_EQ(5u, ev[i].user);
    }
    EXPECT_TRUE(codes.count(JEN1_EV_BIND));
    EXPECT_TRUE(codes.count(JEN1_EV_WRITABLE));
}

TEST(Server, SuppressedBindIsPerformedButNotReported)
{
    server srv;
    uint32_t port = srv.bind(JEN1_PROTSEQ_IPUDP, 0);
    EXPECT_NE(0u, port);
    uint32_t n = 0;
    JEN1_event_t *ev = nullptr;
    ASSERT_EQ(0u, JEN1_ServerListen(srv.s, JEN1_EV_BIND, &n, &ev, 2));
    for (uint32_t i = 0; i < n; ++i)
        EXPECT_NE((uintptr_t)JEN1_EV_BIND, ev[i].code);
}

TEST(Server, ThreeUdpSendersBecomeThreeCircuits)
{
    server srv;
    uint32_t port = srv.bind(JEN1_PROTSEQ_IPUDP, 9);
    int fds[3];
    for (int i = 0; i < 3; ++i) {
        fds[i] = udp_sender();
        send_to(fds[i], port, i == 0 ? "one" : i == 1 ? "two" : "three");
    }
    auto data = srv.until(JEN1_EV_DATA, 3);
    ASSERT_EQ(3u, data.size());
    std::set<JEN1_ccb_t *> circuits;
    std::set<void *> buffers;
    std::set<std::string> texts;
    for (auto &e : data) {
        circuits.insert(e.ccb);
        buffers.insert(e.data);
        auto *b = static_cast<JEN1_buffer_t *>(e.data);
        texts.insert(std::string(reinterpret_cast<char *>(b->data), b->length));
        EXPECT_EQ(9u, e.user);
    }
    EXPECT_EQ(3u, circuits.size());
    EXPECT_EQ(3u, buffers.size());
    EXPECT_EQ((std::set<std::string>{"one", "two", "three"}), texts);
    // A second datagram from the first sender arrives on its existing circuit.
    JEN1_ccb_t *first = nullptr;
    for (auto &e : data)
        if (std::string(reinterpret_cast<char *>(static_cast<JEN1_buffer_t *>(e.data)->data), 3) == "one")
            first = e.ccb;
    send_to(fds[0], port, "again");
    auto more = srv.until(JEN1_EV_DATA, 1);
    ASSERT_EQ(1u, more.size());
    EXPECT_EQ(first, more[0].ccb);
    for (int fd : fds)
        close(fd);
}

TEST(Server, TcpAcceptDataAndDisconnectCarryTheUserPointer)
{
    server srv;
    uint32_t port = srv.bind(JEN1_PROTSEQ_IPTCP, 3);
    srv.until(JEN1_EV_BIND, 1);   // the first pass makes the endpoint listen
    JEN1_ccb_t *client = nullptr;
    ASSERT_EQ(0u, call(&client, "ip.tcp", port));
    auto acc = srv.until(JEN1_EV_ACCEPT, 1);
    ASSERT_EQ(1u, acc.size());
    JEN1_ccb_t *inbound = acc[0].ccb;
    ASSERT_NE(nullptr, inbound);
    EXPECT_EQ(3u, acc[0].user);
    int marker = 0;
    inbound->user = &marker;   // the caller's pointer, returned at disconnect
    ASSERT_EQ(0u, JEN1_Send(client, "ping", 4));
    auto data = srv.until(JEN1_EV_DATA, 1);
    ASSERT_EQ(1u, data.size());
    EXPECT_EQ(inbound, data[0].ccb);
    auto *b = static_cast<JEN1_buffer_t *>(data[0].data);
    EXPECT_EQ("ping", std::string(reinterpret_cast<char *>(b->data), b->length));
    // The reply goes back on the inbound circuit.
    ASSERT_EQ(0u, JEN1_Send(inbound, "pong", 4));
    ASSERT_EQ(0u, JEN1_Wait(client, 1, 5));
    char buf[16];
    uint32_t len = sizeof buf;
    ASSERT_EQ(0u, JEN1_ReceiveOn(client, buf, &len));
    EXPECT_EQ("pong", std::string(buf, len));
    // The client goes away: the server reports the loss with the pointer.
    EXPECT_EQ(0u, JEN1_Abandon(client));
    EXPECT_EQ(0u, JEN1_Drop(client));
    auto gone = srv.until(JEN1_EV_DISCONNECT, 1);
    ASSERT_EQ(1u, gone.size());
    EXPECT_EQ(&marker, gone[0].data);
    EXPECT_EQ(inbound, gone[0].ccb);
}

TEST(Server, CancelEndsABlockedListen)
{
    server srv;
    srv.bind(JEN1_PROTSEQ_IPUDP, 0);
    srv.until(JEN1_EV_BIND, 1);
    uint32_t st = 0;
    std::thread t([&] {
        uint32_t n = 0;
        JEN1_event_t *ev = nullptr;
        st = JEN1_ServerListen(srv.s, 0, &n, &ev, 0);
    });
    // The listen has nothing to report: give it time to block, then cancel.
    BSS1_MilliSleep(300);
    JEN1_ServerCancel(srv.s);
    t.join();
    EXPECT_EQ((uint32_t)JEN1_STC_OPERATIONCANCELLED, st);
}

TEST(Server, ListenWithoutEndpointsIsNotBound)
{
    server srv;
    uint32_t n = 0;
    JEN1_event_t *ev = nullptr;
    EXPECT_EQ((uint32_t)JEN1_STC_SERVERNOTBOUND, JEN1_ServerListen(srv.s, 0, &n, &ev, 1));
    EXPECT_EQ(0u, n);
}

TEST(Server, APeerThatHalfClosesAfterItsRequestStillGetsTheReply)
{
    server srv;
    uint32_t port = srv.bind(JEN1_PROTSEQ_IPTCP, 0);
    srv.until(JEN1_EV_BIND, 1);
    int fd = jentest::tcp_connect(port);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(3, send(fd, "req", 3, 0));
    shutdown(fd, SHUT_WR);
    auto data = srv.until(JEN1_EV_DATA, 1, JEN1_EV_ACCEPT);
    ASSERT_EQ(1u, data.size());
    // The circuit named by the data event is still there to answer on.
    EXPECT_EQ(0u, JEN1_Send(data[0].ccb, "rep", 3));
    char buf[8];
    EXPECT_EQ(3, recv(fd, buf, sizeof buf, 0));
    auto gone = srv.until(JEN1_EV_DISCONNECT, 1);
    ASSERT_EQ(1u, gone.size());
    EXPECT_EQ(data[0].ccb, gone[0].ccb);
    close(fd);
}

TEST(Server, ServerCallAddsAnOutboundCircuitWhoseRepliesTheLoopReceives)
{
    server srv;
    uint16_t peer_port = 0;
    int peer = udp_sender(&peer_port);
    char text[64];
    snprintf(text, sizeof text, "ip.udp:#127.0.0.1[%u]", peer_port);
    uint8_t sa[128];
    uint32_t len = sizeof sa;
    ASSERT_EQ(0u, JEN1_StringToAddress(0, text, (uint32_t)strlen(text), 0, sa, &len));
    int cookie = 0;
    ASSERT_EQ(0u, JEN1_ServerCall(srv.s, sa, len, 11, &cookie));
    auto calls = srv.until(JEN1_EV_CALL, 1);
    ASSERT_EQ(1u, calls.size());
    JEN1_ccb_t *c = calls[0].ccb;
    EXPECT_EQ(&cookie, c->user);
    EXPECT_EQ(11u, calls[0].user);
    ASSERT_EQ(0u, JEN1_Send(c, "out", 3));
    char buf[8];
    sockaddr_in from = {};
    socklen_t sl = sizeof from;
    ASSERT_EQ(3, recvfrom(peer, buf, sizeof buf, 0, reinterpret_cast<sockaddr *>(&from), &sl));
    ASSERT_EQ(4, sendto(peer, "back", 4, 0, reinterpret_cast<sockaddr *>(&from), sl));
    auto data = srv.until(JEN1_EV_DATA, 1);
    ASSERT_EQ(1u, data.size());
    EXPECT_EQ(c, data[0].ccb);
    close(peer);
}

// A datagram longer than the server's buffers is reported as too long, never
// delivered cut as if it were whole; the sender's next datagram arrives.
TEST(Server, ADatagramLongerThanTheBufferIsReportedNotDeliveredCut)
{
    server srv;
    uint32_t port = srv.bind(JEN1_PROTSEQ_IPUDP, 0);
    int fd = udp_sender();
    std::string big(3000, 'x');
    send_to(fd, port, big.c_str());
    send_to(fd, port, "after");
    std::vector<std::string> data;
    bool reported = false;
    for (int pass = 0; pass < 20 && data.size() < 1; ++pass) {
        uint32_t n = 0;
        JEN1_event_t *ev = nullptr;
        uint32_t st = JEN1_ServerListen(srv.s, JEN1_EV_BIND | JEN1_EV_WRITABLE, &n, &ev, 1);
        if (st == JEN1_STC_BUFTOOSMALL)
            reported = true;
        else
            EXPECT_EQ(0u, st) << JEN0_StatusName(st);
        for (uint32_t i = 0; i < n; ++i)
            if (ev[i].code == JEN1_EV_DATA) {
                auto *b = static_cast<JEN1_buffer_t *>(ev[i].data);
                data.emplace_back(reinterpret_cast<char *>(b->data), b->length);
            }
    }
    EXPECT_TRUE(reported);
    EXPECT_EQ((std::vector<std::string>{"after"}), data);
    close(fd);
}

// Deleting a server while another thread's listen is blocked in it wakes
// that listen, which returns cancelled before the server is freed.
TEST(Server, DeleteWakesAListenBlockedInTheServer)
{
    JEN1_server_t *s = nullptr;
    ASSERT_EQ(0u, JEN1_ServerNew(&s, 2048, 0, 0, 0));
    uint8_t sa[128];
    uint32_t len = sizeof sa;
    ASSERT_EQ(0u, JEN1_ServerBind(s, JEN1_PROTSEQ_IPUDP, 0, 0, sa, &len));
    std::atomic<bool> inside{false};
    std::atomic<uint32_t> status{0};
    std::thread listener([&] {
        uint32_t n = 0;
        JEN1_event_t *ev = nullptr;
        // The first listen reports the bind; the second blocks.
        JEN1_ServerListen(s, 0, &n, &ev, 30);
        inside = true;
        status = JEN1_ServerListen(s, JEN1_EV_BIND | JEN1_EV_WRITABLE, &n, &ev, 30);
    });
    // Until the second listen is inside the server.
    while (!inside || __atomic_load_n(&s->listeners, __ATOMIC_ACQUIRE) == 0)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    EXPECT_EQ(0u, JEN1_ServerDelete(s));
    listener.join();
    EXPECT_EQ((uint32_t)JEN1_STC_OPERATIONCANCELLED, status.load());
}
