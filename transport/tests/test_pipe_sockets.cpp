// Pipes over sockets inside one process: the family's listening port among
// the candidates of its base, virtual endpoints that share its top four
// bits, endpoints asked with other top bits, unbinding a virtual endpoint
// twice, delivery through the loopback partner of the process's own address,
// the receive limit of a binding, and a raw TCP peer that sends a bad frame
// after a correct XID exchange (the pipe goes, the process keeps serving) or
// cuts its packets anywhere in the stream (they arrive whole and in order).
#include <gtest/gtest.h>
#include "jen1.h"
#include "jen0.h"
#include "../pipes/jenp.h"
#include "jentest.h"
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>
#include <atomic>
#include <memory>
#include <thread>
#include <string>
#include <vector>

namespace {

using jentest::tcp_free;

void environment(uint32_t base)
{
    std::string t = "ip.pipe port:" + std::to_string(base);
    setenv("JEN_TRANSPORT", t.c_str(), 1);
    // The default mark makes loopback the one interface even where the
    // machine has others (a plain loopback entry is skipped then).
    setenv("JENB_INTERFACELIST", "!127.0.0.1", 1);
    setenv("JENB_INTERFACELIST_IPV6", "-", 1);
    setenv("JENB_HOSTNAME", "", 1);
}

struct server {
    JEN1_server_t *s = nullptr;
    server() { EXPECT_EQ(0u, JEN1_ServerNew(&s, 8192, 0, 0, 0)); }
    ~server()
    {
        if (s)
            JEN1_ServerDelete(s);
    }
    uint32_t bind(uint32_t endpoint, uint32_t *status = nullptr)
    {
        return jentest::bind_endpoint(s, JEN1_PROTSEQ_IPPIPE, endpoint, status);
    }
    // Data events until 'want' payloads have come (bounded).
    std::vector<std::string> data(size_t want)
    {
        std::vector<std::string> got;
        for (int pass = 0; pass < 20 && got.size() < want; ++pass)
            jentest::listen_data(s, [&](const JEN1_event_t &e) {
                auto *b = static_cast<JEN1_buffer_t *>(e.data);
                got.emplace_back(reinterpret_cast<char *>(b->data), b->length);
            });
        return got;
    }
};

JENP_ptb_t *pipe_block();

// The first of the pipe transport's own addresses, as text.
std::string own_address()
{
    JENP_ptb_t *ptb = pipe_block();
    if (!ptb || ptb->if_count == 0)
        return "";
    char text[INET_ADDRSTRLEN];
    inet_ntop(AF_INET, ptb->interfaces[0].address + 4, text, sizeof text);
    return text;
}

JEN1_ccb_t *call(uint32_t port, const std::string &host = "127.0.0.1")
{
    std::string text = "ip.pipe:#" + host + "[" + std::to_string(port) + "]";
    uint8_t sa[128];
    uint32_t len = sizeof sa;
    EXPECT_EQ(0u, JEN1_StringToAddress(0, text.c_str(), (uint32_t)text.size(), 0, sa, &len));
    JEN1_ccb_t *ccb = nullptr;
    uint32_t st = JEN1_Call(&ccb, sa, len, 0);
    EXPECT_EQ(0u, st) << JEN0_StatusName(st);
    return ccb;
}

JENP_ptb_t *pipe_block()
{
    JEN0_icb_t *icb;
    JEN0_tcb_t *tcb;
    JEN0_fcb_t *fcb;
    if (JEN1I_Resolve(JEN1_PROTSEQ_IPPIPE, &icb, &tcb, &fcb) != 0)
        return nullptr;
    return static_cast<JENP_ptb_t *>(tcb->th.context);
}

class PipeSockets : public ::testing::Test {
protected:
    void SetUp() override
    {
        base = jentest::free_base(2);
        ASSERT_NE(0u, base);
        environment(base);
    }
    uint32_t base = 0;
};

TEST_F(PipeSockets, VirtualEndpointsShareTheListeningPortsTopBits)
{
    server srv;
    uint32_t p1 = srv.bind(0), p2 = srv.bind(0);
    uint32_t listening = (p1 & 0xF000) | (base & 0x0FFF);
    EXPECT_EQ(base + 4096, listening) << "first free candidate";
    EXPECT_FALSE(tcp_free(listening));
    EXPECT_EQ(p1 + 1, p2);
    EXPECT_EQ(p1 & 0xF000, p2 & 0xF000);
    uint32_t st = 0;
    srv.bind(p1 ^ 0x1000, &st);
    EXPECT_EQ(JEN1_STC_INVALIDENDPOINT, st);
    srv.bind(p2, &st);
    EXPECT_EQ(JEN1_STC_ENDPOINTINUSE, st);
}

TEST_F(PipeSockets, UnbindingAVirtualEndpointTwice)
{
    uint32_t port;
    {
        server srv;
        port = srv.bind(0);
    }
    JENP_ptb_t *ptb = pipe_block();
    ASSERT_NE(nullptr, ptb);
    // The server's deletion unbound it once already.
    EXPECT_EQ(JEN1_STC_ENDPOINTNOTBOUND, ptb->pvt->unbind(&ptb->ctx, port));
    EXPECT_EQ(JEN1_STC_INVALIDENDPOINT, ptb->pvt->unbind(&ptb->ctx, port ^ 0x1000));
}

TEST_F(PipeSockets, LoopbackPartnerDeliversWithinTheProcess)
{
    server srv;
    uint32_t port = srv.bind(0);
    JEN1_ccb_t *ccb = call(port, own_address());
    ASSERT_NE(nullptr, ccb);
    EXPECT_EQ(0u, JEN1_Send(ccb, "hello", 5));
    EXPECT_EQ(0u, JEN1_Send(ccb, "world", 5));
    EXPECT_EQ((std::vector<std::string>{"hello", "world"}), srv.data(2));
    // No TCP connection was made for it: only the listener holds the port.
    JEN1_Drop(ccb);
}

TEST_F(PipeSockets, ReceiveLimitAcceptsOneDatagramBeyondIt)
{
    server srv;
    uint32_t port = srv.bind(0);
    JEN1_ccb_t *ccb = call(port, own_address());
    ASSERT_NE(nullptr, ccb);
    for (int i = 0; i < 4097; ++i)
        ASSERT_EQ(0u, JEN1_Send(ccb, "x", 1)) << i;
    EXPECT_EQ(JEN1_STC_RECEIVELIMITEXCEEDED, JEN1_Send(ccb, "x", 1));
    JEN1_Drop(ccb);
}

int listen_on(uint32_t port)
{
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a = {};
    a.sin_family = AF_INET;
    a.sin_port = htons((uint16_t)port);
    if (bind(fd, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0 || listen(fd, 1) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

// "skip" 2 and "count" 3: the candidates are base + 2, 3 and 4 times 4096,
// and a busy one is passed over.
TEST_F(PipeSockets, SkipAndCountLimitTheCandidates)
{
    // A base of its own whose five port groups are free (the fixture's
    // covers two), taken again should another test take one meanwhile.
    uint32_t b = 0, c2 = 0, c3 = 0;
    int busy = -1;
    for (int tries = 0; tries < 20 && busy < 0; ++tries) {
        b = jentest::free_base(5);
        ASSERT_NE(0u, b);
        c2 = JENBP_Candidate(b, 2);
        c3 = JENBP_Candidate(b, 3);
        busy = listen_on(c2);
        if (busy >= 0 && !tcp_free(c3)) {
            close(busy);
            busy = -1;
        }
    }
    ASSERT_GE(busy, 0) << "no base with free candidates";
    std::string t = "ip.pipe port:" + std::to_string(b) + " skip:2 count:3";
    setenv("JEN_TRANSPORT", t.c_str(), 1);
    server srv;
    uint32_t port = srv.bind(0);
    EXPECT_EQ(c3 & 0xF000, port & 0xF000);
    EXPECT_FALSE(tcp_free(c3));
    close(busy);
}

// --- a raw TCP peer ----------------------------------------------------------------

void send_frame(int fd, const std::vector<uint8_t> &packet)
{
    std::vector<uint8_t> f = {(uint8_t)((packet.size() + 2) >> 8), (uint8_t)(packet.size() + 2)};
    f.insert(f.end(), packet.begin(), packet.end());
    ASSERT_EQ((ssize_t)f.size(), send(fd, f.data(), f.size(), MSG_NOSIGNAL));
}

// Reads until the peer closes (true) or 'seconds' pass (false).
bool closed_within(int fd, int seconds)
{
    char buf[4096];
    for (int ms = 0; ms < seconds * 1000; ms += 100) {
        pollfd p = {fd, POLLIN, 0};
        if (poll(&p, 1, 100) > 0) {
            ssize_t n = recv(fd, buf, sizeof buf, 0);
            if (n <= 0)
                return true;
        }
    }
    return false;
}

// The answer frame to a calling peer's XID, read within 10 seconds, into
// buf: its length, or -1 when none came.
ssize_t answer(int fd, uint8_t *buf, size_t capacity)
{
    pollfd p = {fd, POLLIN, 0};
    if (poll(&p, 1, 10000) <= 0)
        return -1;
    return recv(fd, buf, capacity, 0);
}

// The XID a calling peer sends: its bound port, duplex options, role 1.
std::vector<uint8_t> calling_xid(uint32_t bound)
{
    return {4, 254, (uint8_t)(bound >> 8), (uint8_t)bound, 3, 49, 8, 3, 48, 1, 4, 3, 0x10, 0x00};
}

TEST_F(PipeSockets, BadFramesTearThePipeDownAndTheProcessKeepsServing)
{
    server srv;
    uint32_t port = srv.bind(0);
    uint32_t listening = (port & 0xF000) | (base & 0x0FFF);
    struct { const char *name; std::vector<uint8_t> raw; } cases[] = {
        {"L = 0", {0, 0}},
        {"L = 1", {0, 1, 0}},
        {"L = 2, an empty packet", {0, 2}},
        {"L beyond the buffer", {0x10, 0x03}},
        {"packet of 6 bytes", {0, 8, 6, 0, 0, 1, 0, 1}},
        {"header length not below the packet length", {0, 9, 7, 0, 0, 1, 0, 1, 'x'}},
    };
    for (auto &c : cases) {
        int fd = jentest::tcp_connect(listening);
        ASSERT_GE(fd, 0);
        // Declared in another port group, so the loopback partner of
        // 127.0.0.1 does not claim the address.
        send_frame(fd, calling_xid(listening ^ 0x1000));
        // The answer: a frame carrying role 6.
        uint8_t buf[512];
        ssize_t n = answer(fd, buf, sizeof buf);
        ASSERT_GT(n, 2) << c.name;
        std::string answer(reinterpret_cast<char *>(buf) + 2, (size_t)n - 2);
        EXPECT_NE(std::string::npos, answer.find(std::string("\x03\x30\x06", 3))) << c.name;
        // A datagram first: it reaches the server's endpoint.
        std::vector<uint8_t> pkt = {6, 0, 0x12, 0x34, (uint8_t)(port >> 8), (uint8_t)port, 'o', 'k'};
        send_frame(fd, pkt);
        EXPECT_EQ((std::vector<std::string>{"ok"}), srv.data(1)) << c.name;
        ASSERT_EQ((ssize_t)c.raw.size(), send(fd, c.raw.data(), c.raw.size(), MSG_NOSIGNAL));
        EXPECT_TRUE(closed_within(fd, 10)) << c.name;
        close(fd);
    }
}

// Packets reach the endpoint whole and in order however the stream cuts
// them: the listener takes the packets that have wholly come and leaves a
// cut one to a receive loop that waits for its rest. Each case writes the
// first part, waits until the packets before the cut have arrived (so the
// cut one is seen incomplete), then writes the rest; all on one pipe.
TEST_F(PipeSockets, PacketsCutAnywhereInTheStreamArriveWholeAndInOrder)
{
    server srv;
    uint32_t port = srv.bind(0);
    uint32_t listening = (port & 0xF000) | (base & 0x0FFF);
    int fd = jentest::tcp_connect(listening);
    ASSERT_GE(fd, 0);
    send_frame(fd, calling_xid(listening ^ 0x1000));
    uint8_t buf[512];
    ASSERT_GT(answer(fd, buf, sizeof buf), 2);
    auto frame = [&](const std::string &payload) {
        std::vector<uint8_t> f = {(uint8_t)((payload.size() + 8) >> 8), (uint8_t)(payload.size() + 8), 6, 0, 0x12,
                                  0x34, (uint8_t)(port >> 8), (uint8_t)port};
        f.insert(f.end(), payload.begin(), payload.end());
        return f;
    };
    auto stream = [&](std::initializer_list<std::string> payloads) {
        std::vector<uint8_t> all;
        for (const std::string &p : payloads) {
            std::vector<uint8_t> f = frame(p);
            all.insert(all.end(), f.begin(), f.end());
        }
        return all;
    };
    std::string big(3000, 'b');
    struct {
        const char *name;
        std::vector<uint8_t> bytes;
        size_t cut;                     // bytes written first
        std::vector<std::string> before, after;
    } cases[] = {
        {"cut in the payload", stream({"a1", "b1", "c1"}), 10 + 9, {"a1"}, {"b1", "c1"}},
        {"cut inside the length", stream({"a2", "b2", "c2"}), 10 + 1, {"a2"}, {"b2", "c2"}},
        {"cut after the length", stream({"a3", "b3"}), 10 + 2, {"a3"}, {"b3"}},
        {"cut between packets", stream({"a4", "b4", "c4"}), 20, {"a4", "b4"}, {"c4"}},
        {"long packet cut early", stream({"a5", big, "c5"}), 10 + 100, {"a5"}, {big, "c5"}},
    };
    for (auto &c : cases) {
        ASSERT_EQ((ssize_t)c.cut, send(fd, c.bytes.data(), c.cut, MSG_NOSIGNAL)) << c.name;
        EXPECT_EQ(c.before, srv.data(c.before.size())) << c.name;
        size_t rest = c.bytes.size() - c.cut;
        ASSERT_EQ((ssize_t)rest, send(fd, c.bytes.data() + c.cut, rest, MSG_NOSIGNAL)) << c.name;
        EXPECT_EQ(c.after, srv.data(c.after.size())) << c.name;
    }
    close(fd);
}

// Peers that send the start of a frame and then nothing hold no receive
// thread: with two of them for three such peers, a packet that arrives in
// two pieces on another pipe is still delivered, and the started frames
// arrive once their rest comes.
TEST_F(PipeSockets, StartedFramesWaitWithoutHoldingAReceiveThread)
{
    setenv("JENP_SERVICETHREADS", "2", 1);
    server srv;
    uint32_t port = srv.bind(0);
    uint32_t listening = (port & 0xF000) | (base & 0x0FFF);
    auto frame = [&](const std::string &payload) {
        std::vector<uint8_t> f = {(uint8_t)((payload.size() + 8) >> 8), (uint8_t)(payload.size() + 8), 6, 0, 0x12,
                                  0x34, (uint8_t)(port >> 8), (uint8_t)port};
        f.insert(f.end(), payload.begin(), payload.end());
        return f;
    };
    auto pipe_to_server = [&](uint32_t declared) {
        int fd = jentest::tcp_connect(listening);
        EXPECT_GE(fd, 0);
        send_frame(fd, calling_xid(declared));
        uint8_t buf[512];
        EXPECT_GT(answer(fd, buf, sizeof buf), 2);
        return fd;
    };
    std::vector<int> stalled;
    std::vector<std::vector<uint8_t>> started;
    for (uint32_t k = 0; k < 3; ++k) {
        int fd = pipe_to_server((listening ^ 0x1000) + 1 + k);
        started.push_back(frame("stalled" + std::to_string(k)));
        ASSERT_EQ(4, send(fd, started.back().data(), 4, MSG_NOSIGNAL));
        stalled.push_back(fd);
    }
    int fd = pipe_to_server(listening ^ 0x1000);
    std::string big(3000, 'b');
    std::vector<uint8_t> bytes = frame("x1"), second = frame(big);
    bytes.insert(bytes.end(), second.begin(), second.end());
    size_t cut = 10 + 100;
    ASSERT_EQ((ssize_t)cut, send(fd, bytes.data(), cut, MSG_NOSIGNAL));
    EXPECT_EQ((std::vector<std::string>{"x1"}), srv.data(1));
    ASSERT_EQ((ssize_t)(bytes.size() - cut), send(fd, bytes.data() + cut, bytes.size() - cut, MSG_NOSIGNAL));
    EXPECT_EQ((std::vector<std::string>{big}), srv.data(1));
    for (size_t k = 0; k < stalled.size(); ++k) {
        ASSERT_EQ((ssize_t)started[k].size() - 4,
                  send(stalled[k], started[k].data() + 4, started[k].size() - 4, MSG_NOSIGNAL));
        EXPECT_EQ((std::vector<std::string>{"stalled" + std::to_string(k)}), srv.data(1));
        close(stalled[k]);
    }
    close(fd);
}

// Waits over a UDP and a pipe endpoint at once run side by side however
// many there are: of sixteen servers, each listening on its own thread with
// a long time-out, each hears the datagram sent to its UDP endpoint while
// the others still wait (a fixed pool of eight wait threads left the rest
// queued behind waits that nothing ended).
TEST_F(PipeSockets, ManyWaitsOverSocketsAndPipesRunSideBySide)
{
    constexpr int N = 16;
    std::vector<std::unique_ptr<server>> servers;
    std::vector<uint32_t> ports;
    for (int i = 0; i < N; ++i) {
        servers.emplace_back(new server);
        servers.back()->bind(0);
        ports.push_back(jentest::bind_endpoint(servers.back()->s, JEN1_PROTSEQ_IPUDP, 0));
    }
    std::vector<std::atomic<bool>> heard(N);
    std::vector<std::thread> listeners;
    for (int i = 0; i < N; ++i)
        listeners.emplace_back([&, i] {
            for (int pass = 0; pass < 4 && !heard[i]; ++pass) {
                uint32_t n = 0;
                JEN1_event_t *ev = nullptr;
                if (JEN1_ServerListen(servers[i]->s, JEN1_EV_BIND | JEN1_EV_WRITABLE, &n, &ev, 30) != 0)
                    continue;
                for (uint32_t k = 0; k < n; ++k)
                    if (ev[k].code == JEN1_EV_DATA)
                        heard[i] = true;
            }
        });
    uint16_t mine = 0;
    int fd = jentest::bound_socket(SOCK_DGRAM, &mine);
    int deaf = 0;
    for (int i = 0; i < N; ++i) {
        sockaddr_in to = jentest::loopback((uint16_t)ports[i]);
        ASSERT_EQ(2, sendto(fd, "hi", 2, 0, reinterpret_cast<sockaddr *>(&to), sizeof to));
        for (int ms = 0; ms < 5000 && !heard[i]; ms += 10)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        if (!heard[i])
            ++deaf;
    }
    EXPECT_EQ(0, deaf);
    // The servers that did not hear end their listens with their deletion.
    for (int i = 0; i < N; ++i)
        if (!heard[i])
            JEN1_ServerCancel(servers[i]->s);
    for (std::thread &t : listeners)
        t.join();
    close(fd);
}

// XIDs a raw calling peer may send: a malformed one ends the set-up (the
// channel is closed without an answer); a second set-up for an address whose
// pipe is up is refused and the existing pipe is kept.
TEST_F(PipeSockets, BadXidsEndTheSetupAndDuplicatesAreRefused)
{
    server srv;
    uint32_t port = srv.bind(0);
    uint32_t listening = (port & 0xF000) | (base & 0x0FFF);
    uint32_t declared = listening ^ 0x1000;
    std::vector<uint8_t> good = calling_xid(declared);
    struct { const char *name; std::vector<uint8_t> xid; } bad[] = {
        {"vector length 1", {4, 254, (uint8_t)(declared >> 8), (uint8_t)declared, 1, 49}},
        {"vector past the end", {4, 254, (uint8_t)(declared >> 8), (uint8_t)declared, 9, 49, 8}},
        {"no vectors", {}},
    };
    for (auto &c : bad) {
        int fd = jentest::tcp_connect(listening);
        ASSERT_GE(fd, 0);
        if (c.xid.empty()) {
            uint8_t two[2] = {0, 2};
            send(fd, two, 2, MSG_NOSIGNAL);
        } else {
            send_frame(fd, c.xid);
        }
        EXPECT_TRUE(closed_within(fd, 10)) << c.name;
        close(fd);
    }
    // A good set-up, then a second one declaring the same address and group.
    int first = jentest::tcp_connect(listening);
    ASSERT_GE(first, 0);
    send_frame(first, good);
    uint8_t buf[512];
    ASSERT_GT(answer(first, buf, sizeof buf), 2);
    int second = jentest::tcp_connect(listening);
    ASSERT_GE(second, 0);
    send_frame(second, good);
    EXPECT_TRUE(closed_within(second, 10));
    close(second);
    std::vector<uint8_t> pkt = {6, 0, 0x12, 0x34, (uint8_t)(port >> 8), (uint8_t)port, 'u', 'p'};
    send_frame(first, pkt);
    EXPECT_EQ((std::vector<std::string>{"up"}), srv.data(1));
    close(first);
}

// A raw peer that declares another address and port for itself (vectors
// 253 and 252, as behind an address translation) is ephemeral to the
// answering side; localization then gives the address it declared (mode 3)
// or the one its connection comes from (mode 4). A declared address alone
// only traces "peer address translated": the bits that count are 0x1D.
TEST_F(PipeSockets, DeclaredAddressMakesThePeerEphemeralAndLocalizes)
{
    server srv;
    uint32_t port = srv.bind(0);
    uint32_t listening = (port & 0xF000) | (base & 0x0FFF);
    uint32_t declared = listening ^ 0x1000;
    std::vector<uint8_t> xid = calling_xid(declared);
    std::vector<uint8_t> self = {18, 253, 2, 0, 0x12, 0x34, 10, 9, 9, 9, 0, 0, 0, 0, 0, 0, 0, 0, 4, 252, 0x12, 0x34};
    xid.insert(xid.begin(), self.begin(), self.end());
    int fd = jentest::tcp_connect(listening);
    ASSERT_GE(fd, 0);
    send_frame(fd, xid);
    uint8_t buf[512];
    ASSERT_GT(answer(fd, buf, sizeof buf), 2);
    send_frame(fd, {6, 0, 0x12, 0x34, (uint8_t)(port >> 8), (uint8_t)port, 'l'});
    JEN1_ccb_t *ccb = nullptr;
    for (int pass = 0; pass < 20 && !ccb; ++pass)
        jentest::listen_data(srv.s, [&](const JEN1_event_t &e) { ccb = e.ccb; });
    ASSERT_NE(nullptr, ccb);
    // The sender's address is an ephemeral one (0.x.y.z), not 127.0.0.1.
    char text[128];
    uint32_t tlen = sizeof text, ep = 0;
    ASSERT_EQ(0u, JEN1_AddressToString(ccb->sockaddr, ccb->sockaddr_len, text, &tlen, &ep));
    EXPECT_EQ(0, strncmp(text, "ip.pipe:#0.", 11)) << std::string(text, tlen);
    struct { uint32_t mode; const char *want; } cases[] = {{3, "ip.pipe:#10.9.9.9"}, {4, "ip.pipe:#127.0.0.1"}};
    for (auto &c : cases) {
        uint8_t sa[128];
        uint32_t len = sizeof sa;
        const char *any = "ip.pipe:#127.0.0.1[1]";
        ASSERT_EQ(0u, JEN1_StringToAddress(0, any, (uint32_t)strlen(any), 0, sa, &len));
        ASSERT_EQ(0u, JEN1_Localize(ccb, sa, len, c.mode)) << c.mode;
        tlen = sizeof text;
        ASSERT_EQ(0u, JEN1_AddressToString(sa, len, text, &tlen, &ep));
        EXPECT_EQ(c.want, std::string(text, tlen)) << c.mode;
    }
    close(fd);
}

// --- the pipe protocol sequence in the configuration and address texts ---------------

uint32_t record_port(uint32_t, void *target, JEN1_keyvalue_t *value, void *)
{
    if (target)
        *static_cast<uint32_t *>(target) = value->first;
    return 0;
}

TEST(PipeConfig, TransportKeywordWinsTheQueryAndTheLaterInstanceIsApplied)
{
    setenv("JEN_TRANSPORT", "ip.pipe port:1918 - port:2000", 1);
    setenv("JENB_INTERFACELIST_IPV6", "-", 1);
    uint32_t handle = 0;
    ASSERT_EQ(0u, JEN1_ConfigNew(&handle, 4, nullptr));
    EXPECT_EQ(0u, JEN1_ConfigKeyword(handle, "port", record_port, 0, nullptr));
    void *area = nullptr;
    ASSERT_EQ(0u, JEN1_ConfigQuery(handle, JEN1_PROTSEQ_IPPIPE, &area));
    EXPECT_EQ(2000u, *static_cast<uint32_t *>(area));
    JEN1_keyvalue_t v{};
    ASSERT_EQ(0u, JEN1_ConfigTransport(JEN1_PROTSEQ_IPPIPE, "port", &v));
    EXPECT_EQ(1918u, v.first);
}

TEST(PipeConfig, AddressOfAPipeText)
{
    setenv("JENB_INTERFACELIST_IPV6", "-", 1);
    const char *text = "ip.pipe:#10.1.2.3[1918]";
    uint8_t sa[128];
    uint32_t len = sizeof sa;
    ASSERT_EQ(0u, JEN1_StringToAddress(0, text, (uint32_t)strlen(text), 0, sa, &len));
    std::vector<uint8_t> want = {0x22, 0x00, 0x02, 0x00, 0x07, 0x7E, 0x0A, 0x01, 0x02, 0x03, 0, 0, 0, 0, 0, 0, 0, 0};
    EXPECT_EQ(want, std::vector<uint8_t>(sa, sa + len));
}

// A partner that never reads fills its pipe, and the sender that owns the
// stream waits for it (bounded, then the pipe goes). Meanwhile a second
// sender to that partner gets its answer at once (queued, or not ready
// once the queue is full), and a send to another partner is delivered.
TEST_F(PipeSockets, PartnerThatNeverReadsHoldsUpNoOtherSender)
{
    server srv;
    uint32_t port = srv.bind(0);
    uint32_t listening = (port & 0xF000) | (base & 0x0FFF);
    uint32_t stalled_port = listening ^ 0x1000, reading_port = listening ^ 0x2000;
    int stalled = jentest::tcp_connect(listening, 4096), reading = jentest::tcp_connect(listening);
    ASSERT_GE(stalled, 0);
    ASSERT_GE(reading, 0);
    uint8_t buf[4096];
    send_frame(stalled, calling_xid(stalled_port));
    ASSERT_GT(answer(stalled, buf, sizeof buf), 2);
    send_frame(reading, calling_xid(reading_port));
    ASSERT_GT(answer(reading, buf, sizeof buf), 2);
    JEN1_ccb_t *flood = call(stalled_port), *second = call(stalled_port), *other = call(reading_port);
    ASSERT_TRUE(flood && second && other);

    std::atomic<uint64_t> sent{0};
    std::atomic<bool> stop{false}, ended{false};
    std::thread flooder([&] {
        std::string block(1000, 'f');
        while (!stop) {
            uint32_t st = JEN1_Send(flood, block.data(), (uint32_t)block.size());
            if (st && st != JEN1_STC_NOTREADY)
                break;
            ++sent;
        }
        ended = true;
    });
    // Until the flooder's send no longer returns: the partner's socket is full.
    uint64_t seen = 0;
    for (int idle = 0, pass = 0; idle < 5 && pass < 300; ++pass) {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        uint64_t now = sent;
        idle = now == seen ? idle + 1 : 0;
        seen = now;
    }
    EXPECT_FALSE(ended) << "the flooder's send waits for the partner";

    auto t0 = std::chrono::steady_clock::now();
    for (int i = 0; i < 100; ++i) {
        uint32_t st = JEN1_Send(second, "same partner", 12);
        EXPECT_TRUE(st == 0 || st == JEN1_STC_NOTREADY) << JEN0_StatusName(st);
    }
    EXPECT_EQ(0u, JEN1_Send(other, "other partner", 13));
    EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(3));
    std::string got;
    pollfd p = {reading, POLLIN, 0};
    while (got.find("other partner") == std::string::npos && poll(&p, 1, 3000) > 0) {
        ssize_t n = recv(reading, buf, sizeof buf, 0);
        if (n <= 0)
            break;
        got.append(reinterpret_cast<char *>(buf), (size_t)n);
    }
    EXPECT_NE(std::string::npos, got.find("other partner"));

    // The stalled partner goes: the waiting sender gives up.
    stop = true;
    close(stalled);
    flooder.join();
    JEN1_Drop(flood);
    JEN1_Drop(second);
    JEN1_Drop(other);
    close(reading);
}

// While this process's own contact to a partner is under way, a peer on the
// partner's address that declares the partner's port does not take its
// identity: the set-up is refused at once where this process's contact wins
// a crossing (its address is the lower), else held until the contact
// succeeds and then refused. The contact completes and carries the data.
TEST_F(PipeSockets, DeclaredIdentityOfAPartnerBeingContactedIsRefused)
{
    server srv;
    uint32_t port = srv.bind(0);
    uint32_t listening = (port & 0xF000) | (base & 0x0FFF);
    for (bool above : {true, false}) {
        SCOPED_TRACE(above ? "contact wins at once" : "held until the contact succeeds");
        // The partner: a raw listener in another port group.
        uint32_t partner = 0;
        int lfd = -1;
        for (uint32_t g = 1; g < 16 && lfd < 0; ++g) {
            uint32_t cand = listening ^ (g << 12);
            if (cand < 1024 || (cand > listening) != above)
                continue;
            int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
            sockaddr_in a = jentest::loopback((uint16_t)cand);
            if (bind(fd, reinterpret_cast<sockaddr *>(&a), sizeof a) == 0 && listen(fd, 4) == 0) {
                lfd = fd;
                partner = cand;
            } else {
                close(fd);
            }
        }
        ASSERT_GE(lfd, 0);
        std::atomic<JEN1_ccb_t *> ccb{nullptr};
        std::atomic<uint32_t> status{1};
        std::thread caller([&] {
            std::string text = "ip.pipe:#127.0.0.1[" + std::to_string(partner) + "]";
            uint8_t sa[128];
            uint32_t len = sizeof sa;
            JEN1_ccb_t *c = nullptr;
            uint32_t st = JEN1_StringToAddress(0, text.c_str(), (uint32_t)text.size(), 0, sa, &len);
            if (!st)
                st = JEN1_Call(&c, sa, len, 0);
            ccb = c;
            status = st;
        });
        pollfd p = {lfd, POLLIN, 0};
        ASSERT_GT(poll(&p, 1, 10000), 0);
        int cfd = accept(lfd, nullptr, nullptr);
        ASSERT_GE(cfd, 0);
        uint8_t buf[4096];
        ASSERT_GT(answer(cfd, buf, sizeof buf), 2) << "the contact's XID";

        int intruder = jentest::tcp_connect(listening);
        ASSERT_GE(intruder, 0);
        send_frame(intruder, calling_xid(partner));
        if (above) {
            EXPECT_TRUE(closed_within(intruder, 10));
        } else {
            pollfd q = {intruder, POLLIN, 0};
            EXPECT_EQ(0, poll(&q, 1, 1000)) << "no answer while the contact is under way";
        }

        // The partner answers: duplex, role 6.
        send_frame(cfd, {4, 254, (uint8_t)(partner >> 8), (uint8_t)partner, 3, 49, 8, 3, 48, 6, 4, 3, 0x10, 0x00});
        caller.join();
        ASSERT_EQ(0u, status.load()) << JEN0_StatusName(status);
        EXPECT_EQ(0u, JEN1_Send(ccb, "to the partner", 14));
        std::string got;
        pollfd r = {cfd, POLLIN, 0};
        while (got.find("to the partner") == std::string::npos && poll(&r, 1, 5000) > 0) {
            ssize_t n = recv(cfd, buf, sizeof buf, 0);
            if (n <= 0)
                break;
            got.append(reinterpret_cast<char *>(buf), (size_t)n);
        }
        EXPECT_NE(std::string::npos, got.find("to the partner"));
        EXPECT_TRUE(closed_within(intruder, 20));
        JEN1_Drop(ccb);
        close(intruder);
        close(cfd);
        close(lfd);
    }
}

} // namespace
