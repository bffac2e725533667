// Firewall gateway benchmarks: a pair of gateways in this process (A's proxy
// port, one relay link, B's proxy side) against a two-hop socat chain
// (socat TCP-LISTEN,fork TCP:...) on loopback, for bulk throughput with
// iperf3 (client and server as their own programs) and for the round trip
// of one byte to an echo service. An open record's connect blocks the far
// zone's traffic thread by design: the connect case measures a whole
// connection per iteration, and the throughput case opens two per run
// (iperf3's control and data connections).
#include "../gateway/jenbg.h"
#include "../../base/tests/support/testenv.h"
#include "../tests/loopback_ports.h"

#include <benchmark/benchmark.h>

#include <arpa/inet.h>
#include <atomic>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <string>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

namespace {

using jentest::free_port;
using jentest::loopback;

int connect_to(uint16_t port, int tries = 500)
{
    for (int i = 0; i < tries; ++i) {
        int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a = loopback(port);
        if (connect(fd, reinterpret_cast<sockaddr *>(&a), sizeof a) == 0) {
            int one = 1;
            setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
            return fd;
        }
        close(fd);
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return -1;
}

// A one-byte echo service.
class echo {
public:
    echo() : port_(free_port())
    {
        lfd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        int one = 1;
        setsockopt(lfd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
        sockaddr_in a = loopback(port_);
        bind(lfd_, reinterpret_cast<sockaddr *>(&a), sizeof a);
        listen(lfd_, 16);
        thread_ = std::thread([this] {
            for (;;) {
                int c = accept4(lfd_, nullptr, nullptr, SOCK_CLOEXEC);
                if (c < 0)
                    return;
                std::thread([c] {
                    int one = 1;
                    setsockopt(c, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
                    char b[4096];
                    ssize_t n;
                    while ((n = recv(c, b, sizeof b, 0)) > 0)
                        send(c, b, (size_t)n, MSG_NOSIGNAL);
                    close(c);
                }).detach();
            }
        });
        thread_.detach();
    }
    uint16_t port() const { return port_; }

private:
    uint16_t port_;
    int lfd_;
    std::thread thread_;
};

// One byte there and back on a new connection, within ten seconds.
bool echoes(uint16_t port, int tries = 500)
{
    int fd = connect_to(port, tries);
    if (fd < 0)
        return false;
    timeval limit{10, 0};
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    char c = 'x';
    bool ok = send(fd, &c, 1, MSG_NOSIGNAL) == 1 && recv(fd, &c, 1, 0) == 1;
    close(fd);
    return ok;
}

// Everything both sides of a case share, made once: the services, the
// gateway pair and the socat chain.
struct setup {
    echo svc;
    // Ports that programs bind later lie below the ephemeral range.
    uint16_t iperf_port = jentest::quiet_port();
    uint16_t a_echo = jentest::quiet_port(), a_iperf = jentest::quiet_port();
    uint16_t s_echo1 = jentest::quiet_port(), s_echo2 = jentest::quiet_port();
    uint16_t s_iperf1 = jentest::quiet_port(), s_iperf2 = jentest::quiet_port();
    testenv::process iperf_server, socat[4];
    bool ok = false;
    std::string why = "set-up failed";

    setup()
    {
        // The link's ports lie below the ephemeral range: A binds `from` only
        // when it connects, and a client's ephemeral port may take it first.
        uint16_t link = jentest::quiet_port(), from = jentest::quiet_port();
        const std::string ns = JENBG_NAMESPACE;
        char b[4096], a[4096];
        snprintf(b, sizeof b, R"(<gateway xmlns="%s" name="benchb"><zone name="zb"><interface name="svc" role="proxy">
  <bind service="echo"><connection remoteport="%u">127.0.0.1</connection></bind>
  <bind service="iperf"><connection remoteport="%u">127.0.0.1</connection></bind>
  <interface name="link" role="listen"><bind localport="%u">127.0.0.1<connection remoteport="%u">127.0.0.1</connection></bind></interface>
</interface></zone></gateway>)",
                 ns.c_str(), svc.port(), iperf_port, link, from);
        snprintf(a, sizeof a, R"(<gateway xmlns="%s" name="bencha"><zone name="za"><interface name="up" role="connect">
  <bind localport="%u">127.0.0.1<connection remoteport="%u">127.0.0.1</connection></bind>
  <interface name="px" role="proxy"><bind service="echo" localport="%u">127.0.0.1</bind>
    <bind service="iperf" localport="%u">127.0.0.1</bind></interface>
</interface></zone></gateway>)",
                 ns.c_str(), from, link, a_echo, a_iperf);
        JENBG_gateway_t *gwa = nullptr;
        if (!open("bench_gwb.xml", b) || !(gwa = open("bench_gwa.xml", a)))
            return;
        // On a loaded machine the relay link may take a reconnect interval
        // (30 s) to come up, and the first echo a while longer: retry both
        // within a bound rather than give up after one try.
        auto until = std::chrono::steady_clock::now() + std::chrono::seconds(75);
        bool echoed = false;
        while (!echoed && std::chrono::steady_clock::now() < until) {
            if (__atomic_load_n(&gwa->zones->interfaces->link, __ATOMIC_ACQUIRE))
                echoed = echoes(a_echo, 50);
            if (!echoed)
                std::this_thread::sleep_for(std::chrono::milliseconds(200));
        }
        if (!echoed) {
            why = "no echo through the gateway pair";
            return;
        }
        if (!iperf_server.start({"iperf3", "-s", "-p", std::to_string(iperf_port), "-B", "127.0.0.1"}))
            return;
        auto chain = [](testenv::process &p, uint16_t from_port, uint16_t to_port) {
            return p.start({"socat", "TCP-LISTEN:" + std::to_string(from_port) + ",bind=127.0.0.1,fork,reuseaddr",
                            "TCP:127.0.0.1:" + std::to_string(to_port)});
        };
        ok = chain(socat[0], s_echo1, s_echo2) && chain(socat[1], s_echo2, svc.port()) &&
             chain(socat[2], s_iperf1, s_iperf2) && chain(socat[3], s_iperf2, iperf_port);
        for (uint16_t p : {iperf_port, s_echo1, s_echo2, s_iperf1, s_iperf2, a_echo, a_iperf}) {
            int fd = connect_to(p);
            ok = ok && fd >= 0;
            if (fd >= 0)
                close(fd);
        }
        // Connections just made through the gateway must be gone before iperf3 starts.
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
    }

    static JENBG_gateway_t *open(const char *file, const char *xml)
    {
        FILE *f = fopen(file, "w");
        if (!f)
            return nullptr;
        fputs(xml, f);
        fclose(f);
        JENBG_gateway_t *gw = nullptr;
        if (JENBG_ConfigurationLoader(file, nullptr, &gw) != 0)
            return nullptr;
        return JENBG_OpenGateway(gw) == 0 ? gw : nullptr;
    }
};

setup &shared()
{
    // Lives as long as the process, like the gateways; its programs are
    // stopped at exit, or they would outlive the benchmark.
    static setup *s = [] {
        // Registered first, so it runs last: a case that could not start
        // fails the benchmark run instead of leaving its ratio out quietly.
        atexit([] {
            if (!shared().ok) {
                fprintf(stderr, "bench_gateway: %s\n", shared().why.c_str());
                fflush(nullptr);
                _exit(1);
            }
        });
        setup *made = new setup;
        atexit([] {
            setup &t = shared();
            for (testenv::process &p : t.socat)
                p.stop();
            t.iperf_server.stop();
        });
        return made;
    }();
    return *s;
}

void ping_pong(benchmark::State &state, uint16_t port)
{
    if (!shared().ok) {
        state.SkipWithError(shared().why.c_str());
        return;
    }
    int fd = connect_to(port);
    if (fd < 0) {
        state.SkipWithError("connect failed");
        return;
    }
    timeval limit{10, 0};
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    char c = 'x';
    for (auto _ : state) {
        if (send(fd, &c, 1, MSG_NOSIGNAL) != 1 || recv(fd, &c, 1, 0) != 1) {
            state.SkipWithError("echo failed");
            break;
        }
    }
    close(fd);
}

// A new connection per iteration: open record, the far gateway's connect to
// the service (on its traffic thread), accept, one byte each way, close.
void connect_once(benchmark::State &state, uint16_t port)
{
    if (!shared().ok) {
        state.SkipWithError(shared().why.c_str());
        return;
    }
    long done = 0;
    for (auto _ : state) {
        // A lost echo ends the run with an error instead of hanging it.
        if (!echoes(port, 1)) {
            static std::string why;
            why = "connection failed or echo lost after " + std::to_string(done) + " connections";
            state.SkipWithError(why.c_str());
            break;
        }
        ++done;
    }
}

void connect_ours(benchmark::State &state) { connect_once(state, shared().a_echo); }
void connect_peer(benchmark::State &state) { connect_once(state, shared().s_echo1); }

void pingpong_ours(benchmark::State &state) { ping_pong(state, shared().a_echo); }
void pingpong_peer(benchmark::State &state) { ping_pong(state, shared().s_echo1); }

// One iperf3 run of 256 MB per iteration (the ratio of times is the inverse
// ratio of throughputs).
void bulk(benchmark::State &state, uint16_t port)
{
    if (!shared().ok) {
        state.SkipWithError(shared().why.c_str());
        return;
    }
    const long bytes = 256l << 20;
    for (auto _ : state) {
        testenv::process client;
        int rc = -1;
        // Flushed line by line: a run that is killed still shows how far it got.
        if (!client.start({"iperf3", "--forceflush", "-c", "127.0.0.1", "-p", std::to_string(port), "-n",
                           std::to_string(bytes)}) ||
            (rc = client.wait(std::chrono::seconds(120))) != 0) {
            // iperf3 says why on its last line ("iperf3: error - ...").
            static std::string why;
            std::string out = client.output();
            while (!out.empty() && out.back() == '\n')
                out.pop_back();
            size_t last = out.rfind('\n');
            why = "iperf3 failed (" + std::to_string(rc) + "): " + out.substr(last == std::string::npos ? 0 : last + 1);
            state.SkipWithError(why.c_str());
            break;
        }
    }
}

void iperf_ours(benchmark::State &state) { bulk(state, shared().a_iperf); }
void iperf_peer(benchmark::State &state) { bulk(state, shared().s_iperf1); }

} // namespace

BENCHMARK(pingpong_ours)->Name("gateway_pingpong_1b/ours");
BENCHMARK(pingpong_peer)->Name("gateway_pingpong_1b/peer");
BENCHMARK(connect_ours)->Name("gateway_connect_echo/ours");
BENCHMARK(connect_peer)->Name("gateway_connect_echo/peer");
BENCHMARK(iperf_ours)->Name("gateway_iperf3_256mb/ours")->Unit(benchmark::kMillisecond);
BENCHMARK(iperf_peer)->Name("gateway_iperf3_256mb/peer")->Unit(benchmark::kMillisecond);
