// The transport against plain sockets on loopback, in one program:
// - udp_rr: UDP request/response (64 and 1400 bytes, 1 and 16 clients), a
//   JEN1_ServerListen echo server and JEN1_Call clients against a poll +
//   recvfrom/sendto echo and plain socket clients;
// - tcp_rr: TCP request/response through listen events and JEN1_Send
//   against a poll stream echo;
// - tcp_call: JEN1_Call + JEN1_Send + JEN1_Drop to the same TCP peer (the
//   idle endpoint is reused, no new connection) against a send on a kept
//   socket.
// Each server runs in a thread of its own for the life of the program.
#include "jen1.h"
#include "bench_util.h"
#include <benchmark/benchmark.h>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

// --- our servers ----------------------------------------------------------------

uint32_t our_server(uint16_t protseq)
{
    JEN1_server_t *s = nullptr;
    JEN1_ServerNew(&s, 65536, 0, 64, 0);
    uint8_t sa[128];
    uint32_t len = sizeof sa, port = 0;
    JEN1_ServerBind(s, protseq, 0, 0, sa, &len);
    JEN1_ExtractEndpoint(sa, len, &port);
    std::thread([s] {
        for (;;) {
            uint32_t n = 0;
            JEN1_event_t *ev = nullptr;
            JEN1_ServerListen(s, JEN1_EV_BIND | JEN1_EV_WRITABLE, &n, &ev, 0);
            for (uint32_t i = 0; i < n; ++i) {
                if (ev[i].code != JEN1_EV_DATA)
                    continue;
                auto *b = static_cast<JEN1_buffer_t *>(ev[i].data);
                JEN1_Send(ev[i].ccb, b->data, b->length);
            }
        }
    }).detach();
    return port;
}

std::string address(const char *proto, uint32_t port)
{
    char text[64];
    snprintf(text, sizeof text, "%s:#127.0.0.1[%u]", proto, port);
    uint8_t sa[128];
    uint32_t len = sizeof sa;
    JEN1_StringToAddress(0, text, (uint32_t)strlen(text), 0, sa, &len);
    return std::string(reinterpret_cast<char *>(sa), len);
}

// One request and its whole reply over a circuit.
bool our_round_trip(JEN1_ccb_t *c, const char *data, uint32_t size, char *buf, uint32_t cap)
{
    if (JEN1_Send(c, data, size))
        return false;
    uint32_t got = 0;
    while (got < size) {
        uint32_t len = cap;
        uint32_t st = JEN1_ReceiveOn(c, buf, &len);
        if (st == JEN1_STC_NOTREADY) {
            if (JEN1_Wait(c, 1, 10))
                return false;
            continue;
        }
        if (st)
            return false;
        got += len;
    }
    return true;
}

// --- peer servers: poll + plain calls ----------------------------------------------

// A poll stream echo (echo = true) or sink over every accepted connection.
uint16_t peer_tcp_server(bool echo)
{
    int l;
    uint16_t port = benchutil::bound_socket(SOCK_STREAM, &l);
    listen(l, 64);
    std::thread([l, echo] {
        std::vector<pollfd> fds = {{l, POLLIN, 0}};
        char buf[65536];
        for (;;) {
            if (poll(fds.data(), fds.size(), -1) <= 0)
                continue;
            for (size_t i = fds.size(); i-- > 0;) {
                if (!fds[i].revents)
                    continue;
                if (fds[i].fd == l) {
                    int c = accept4(l, nullptr, nullptr, SOCK_CLOEXEC);
                    int one = 1;
                    setsockopt(c, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
                    fds.push_back({c, POLLIN, 0});
                    continue;
                }
                ssize_t n = recv(fds[i].fd, buf, sizeof buf, 0);
                if (n <= 0) {
                    close(fds[i].fd);
                    fds.erase(fds.begin() + (long)i);
                } else if (echo) {
                    send(fds[i].fd, buf, (size_t)n, MSG_NOSIGNAL);
                }
            }
        }
    }).detach();
    return port;
}

bool peer_round_trip(int fd, const char *data, size_t size, char *buf, size_t cap)
{
    if (send(fd, data, size, MSG_NOSIGNAL) != (ssize_t)size)
        return false;
    size_t got = 0;
    pollfd p = {fd, POLLIN, 0};
    while (got < size) {
        if (poll(&p, 1, 10000) <= 0)
            return false;
        ssize_t n = recv(fd, buf, cap, 0);
        if (n <= 0)
            return false;
        got += (size_t)n;
    }
    return true;
}

struct ports {
    uint32_t our_udp, our_tcp;
    uint16_t peer_udp, peer_tcp, peer_sink;
};

const ports &servers()
{
    static ports p;
    static std::once_flag once;
    std::call_once(once, [] {
        p.our_udp = our_server(JEN1_PROTSEQ_IPUDP);
        p.our_tcp = our_server(JEN1_PROTSEQ_IPTCP);
        p.peer_udp = benchutil::udp_echo_server();
        p.peer_tcp = peer_tcp_server(true);
        p.peer_sink = peer_tcp_server(false);
    });
    return p;
}

void rr_ours(benchmark::State &state, const char *proto, bool udp)
{
    const ports &p = servers();
    std::string sa = address(proto, udp ? p.our_udp : p.our_tcp);
    size_t size = (size_t)state.range(0);
    std::string data(size, 'q');
    std::vector<char> buf(65536);
    JEN1_ccb_t *c = nullptr;
    if (JEN1_Call(&c, sa.data(), (uint32_t)sa.size(), 0)) {
        state.SkipWithError("JEN1_Call failed");
        return;
    }
    for (auto _ : state)
        if (!our_round_trip(c, data.data(), (uint32_t)size, buf.data(), (uint32_t)buf.size())) {
            state.SkipWithError("round trip failed");
            break;
        }
    JEN1_Drop(c);
    state.SetItemsProcessed(state.iterations());
}

void rr_peer(benchmark::State &state, bool udp)
{
    const ports &p = servers();
    int fd = benchutil::connected_socket(udp ? SOCK_DGRAM : SOCK_STREAM, udp ? p.peer_udp : p.peer_tcp);
    size_t size = (size_t)state.range(0);
    std::string data(size, 'q');
    std::vector<char> buf(65536);
    for (auto _ : state)
        if (!peer_round_trip(fd, data.data(), size, buf.data(), buf.size())) {
            state.SkipWithError("round trip failed");
            break;
        }
    close(fd);
    state.SetItemsProcessed(state.iterations());
}

void udp_rr_ours(benchmark::State &state) { rr_ours(state, "ip.udp", true); }
void udp_rr_peer(benchmark::State &state) { rr_peer(state, true); }
void tcp_rr_ours(benchmark::State &state) { rr_ours(state, "ip.tcp", false); }
void tcp_rr_peer(benchmark::State &state) { rr_peer(state, false); }

BENCHMARK(udp_rr_ours)->Name("udp_rr_64_1c/ours")->Arg(64)->UseRealTime();
BENCHMARK(udp_rr_peer)->Name("udp_rr_64_1c/peer")->Arg(64)->UseRealTime();
BENCHMARK(udp_rr_ours)->Name("udp_rr_1400_1c/ours")->Arg(1400)->UseRealTime();
BENCHMARK(udp_rr_peer)->Name("udp_rr_1400_1c/peer")->Arg(1400)->UseRealTime();
BENCHMARK(udp_rr_ours)->Name("udp_rr_64_16c/ours")->Arg(64)->Threads(16)->UseRealTime();
BENCHMARK(udp_rr_peer)->Name("udp_rr_64_16c/peer")->Arg(64)->Threads(16)->UseRealTime();
BENCHMARK(udp_rr_ours)->Name("udp_rr_1400_16c/ours")->Arg(1400)->Threads(16)->UseRealTime();
BENCHMARK(udp_rr_peer)->Name("udp_rr_1400_16c/peer")->Arg(1400)->Threads(16)->UseRealTime();
BENCHMARK(tcp_rr_ours)->Name("tcp_rr_64/ours")->Arg(64)->UseRealTime();
BENCHMARK(tcp_rr_peer)->Name("tcp_rr_64/peer")->Arg(64)->UseRealTime();

void tcp_call_ours(benchmark::State &state)
{
    std::string sa = address("ip.tcp", servers().peer_sink);
    for (auto _ : state) {
        JEN1_ccb_t *c = nullptr;
        if (JEN1_Call(&c, sa.data(), (uint32_t)sa.size(), 0) || JEN1_Send(c, "x", 1)) {
            state.SkipWithError("call failed");
            break;
        }
        JEN1_Drop(c);
    }
}
BENCHMARK(tcp_call_ours)->Name("tcp_call/ours");

void tcp_call_peer(benchmark::State &state)
{
    int fd = benchutil::connected_socket(SOCK_STREAM, servers().peer_sink);
    for (auto _ : state)
        if (send(fd, "x", 1, MSG_NOSIGNAL) != 1) {
            state.SkipWithError("send failed");
            break;
        }
    close(fd);
}
BENCHMARK(tcp_call_peer)->Name("tcp_call/peer");

} // namespace
