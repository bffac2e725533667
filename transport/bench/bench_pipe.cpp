// The pipe protocol against plain sockets on loopback (part of bench_jen):
// - pipe_rr_64: a 64-byte datagram round trip over ip.pipe to a jenecho
//   server in another process (one TCP connection carries the pipe) against
//   the plain UDP round trip to a poll + recvfrom/sendto echo;
// - pipe_stream_1mb: 1 MB sent as 1-KB RPC fragments that are not last (the
//   pipe coalesces them in its transmit buffer; the last one pushes) and
//   echoed back, against the same bytes written in 1-KB writes to a plain
//   TCP echo and read back.
// The pipe server is started once with posix_spawn and ended at exit; the
// pipe family of this program uses a free base port chosen before the
// transport's set-up reads JEN_TRANSPORT.
#include "jen1.h"
#include "bench_util.h"
#include <benchmark/benchmark.h>
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

extern char **environ;

namespace {

using benchutil::program_dir;
using benchutil::receive_bytes;
using benchutil::tcp_free;

uint32_t pick_base()
{
    srand((unsigned)getpid());
    for (int i = 0; i < 500; ++i) {
        uint32_t b = 1024 + (uint32_t)rand() % 3072 + 4096 * (1 + (uint32_t)rand() % 11);
        if (tcp_free(b) && tcp_free(b + 4096))
            return b;
    }
    return 0;
}

// Chosen before main, so that the transport's set-up sees it.
uint32_t base = [] {
    uint32_t b = pick_base();
    std::string t = "ip.pipe port:" + std::to_string(b);
    setenv("JEN_TRANSPORT", t.c_str(), 0);
    return b;
}();

pid_t server_pid = -1;

void stop_server()
{
    if (server_pid > 0) {
        kill(server_pid, SIGTERM);
        waitpid(server_pid, nullptr, 0);
        server_pid = -1;
    }
}

// jenecho serve ip.pipe <base> in a process of its own; true once ready.
bool start_pipe_server()
{
    std::string prog = program_dir() + "/../bin/jenecho";
    std::string port = std::to_string(base);
    std::vector<std::string> env = {"JEN_TRANSPORT=ip.pipe port:" + port, "JENB_INTERFACELIST=!127.0.0.1",
                                    "JENB_INTERFACELIST_IPV6=-", "JENB_HOSTNAME="};
    for (char **e = environ; *e; ++e)
        if (strncmp(*e, "JEN", 3) != 0)
            env.emplace_back(*e);
    std::vector<char *> envp, argv;
    for (auto &s : env)
        envp.push_back(const_cast<char *>(s.c_str()));
    envp.push_back(nullptr);
    std::string a0 = prog, a1 = "serve", a2 = "ip.pipe";
    argv = {a0.data(), a1.data(), a2.data(), port.data(), nullptr};
    int out[2], in[2];
    if (pipe2(out, O_CLOEXEC) != 0 || pipe2(in, O_CLOEXEC) != 0)
        return false;
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_adddup2(&fa, in[0], 0);
    posix_spawn_file_actions_adddup2(&fa, out[1], 1);
    int rc = posix_spawn(&server_pid, prog.c_str(), &fa, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&fa);
    close(out[1]);
    close(in[0]);
    if (rc != 0)
        return false;
    atexit(stop_server);
    // The server's standard input stays open (it serves until stdin ends).
    std::string seen;
    char buf[512];
    pollfd p = {out[0], POLLIN, 0};
    while (seen.find("ready ") == std::string::npos) {
        if (poll(&p, 1, 10000) <= 0)
            return false;
        ssize_t n = read(out[0], buf, sizeof buf);
        if (n <= 0)
            return false;
        seen.append(buf, (size_t)n);
    }
    return true;
}

JEN1_ccb_t *pipe_call()
{
    static JEN1_ccb_t *ccb = nullptr;
    static std::once_flag once;
    std::call_once(once, [] {
        if (!start_pipe_server())
            return;
        std::string text = "ip.pipe:#127.0.0.1[" + std::to_string(base) + "]";
        uint8_t sa[128];
        uint32_t len = sizeof sa;
        if (JEN1_StringToAddress(0, text.c_str(), (uint32_t)text.size(), 0, sa, &len) == 0)
            JEN1_Call(&ccb, sa, len, 0);
    });
    return ccb;
}

// --- plain peers ---------------------------------------------------------------------

uint16_t udp_echo()
{
    static uint16_t port = 0;
    static std::once_flag once;
    std::call_once(once, [] { port = benchutil::udp_echo_server(); });
    return port;
}

uint16_t tcp_echo()
{
    static uint16_t port = 0;
    static std::once_flag once;
    std::call_once(once, [] {
        int l;
        port = benchutil::bound_socket(SOCK_STREAM, &l);
        listen(l, 16);
        std::thread([l] {
            for (;;) {
                int fd = accept4(l, nullptr, nullptr, SOCK_CLOEXEC);
                if (fd < 0)
                    continue;
                std::thread([fd] {
                    char buf[65536];
                    for (;;) {
                        ssize_t n = recv(fd, buf, sizeof buf, 0);
                        if (n <= 0)
                            break;
                        for (ssize_t off = 0; off < n;) {
                            ssize_t w = send(fd, buf + off, (size_t)(n - off), MSG_NOSIGNAL);
                            if (w <= 0)
                                break;
                            off += w;
                        }
                    }
                    close(fd);
                }).detach();
            }
        }).detach();
    });
    return port;
}

// --- round trips ------------------------------------------------------------------------
void pipe_rr_ours(benchmark::State &state)
{
    JEN1_ccb_t *c = pipe_call();
    if (!c) {
        state.SkipWithError("no pipe to the jenecho server");
        return;
    }
    std::string data(64, 'q');
    std::vector<char> buf(65536);
    for (auto _ : state)
        if (JEN1_Send(c, data.data(), 64) != 0 || !receive_bytes(c, 64, buf.data(), (uint32_t)buf.size())) {
            state.SkipWithError("round trip failed");
            break;
        }
}

void pipe_rr_peer(benchmark::State &state)
{
    int fd = benchutil::connected_socket(SOCK_DGRAM, udp_echo());
    std::string data(64, 'q');
    char buf[65536];
    pollfd p = {fd, POLLIN, 0};
    for (auto _ : state) {
        if (send(fd, data.data(), 64, 0) != 64 || poll(&p, 1, 10000) <= 0 || recv(fd, buf, sizeof buf, 0) != 64) {
            state.SkipWithError("round trip failed");
            break;
        }
    }
    close(fd);
}

BENCHMARK(pipe_rr_ours)->Name("pipe_rr_64/ours")->UseRealTime();
BENCHMARK(pipe_rr_peer)->Name("pipe_rr_64/peer")->UseRealTime();

// --- 1 MB in 1-KB fragments ------------------------------------------------------------------
constexpr size_t fragment = 1024, total = 1024 * 1024;

void pipe_stream_ours(benchmark::State &state)
{
    JEN1_ccb_t *c = pipe_call();
    if (!c) {
        state.SkipWithError("no pipe to the jenecho server");
        return;
    }
    // An RPC fragment header: version 4, flags 0x0C (not last, no
    // acknowledgement wanted) on every fragment but the last.
    std::vector<char> frag(fragment, 'd'), last(fragment, 'd');
    frag[0] = last[0] = 4;
    frag[2] = 0x0C;
    last[2] = 0x02;
    std::vector<char> buf(65536);
    for (auto _ : state) {
        bool ok = true;
        for (size_t sent = 0; ok && sent < total; sent += fragment) {
            const std::vector<char> &f = sent + fragment < total ? frag : last;
            ok = JEN1_Send(c, f.data(), (uint32_t)fragment) == 0;
        }
        if (!ok || !receive_bytes(c, total, buf.data(), (uint32_t)buf.size())) {
            state.SkipWithError("stream failed");
            break;
        }
    }
    state.SetBytesProcessed((int64_t)(state.iterations() * total));
}

void pipe_stream_peer(benchmark::State &state)
{
    int fd = benchutil::connected_socket(SOCK_STREAM, tcp_echo());
    fcntl(fd, F_SETFL, O_NONBLOCK);
    std::vector<char> frag(fragment, 'd'), buf(65536);
    for (auto _ : state) {
        size_t sent = 0, got = 0, off = 0;
        while (got < total) {
            pollfd p = {fd, (short)(POLLIN | (sent < total ? POLLOUT : 0)), 0};
            if (poll(&p, 1, 10000) <= 0)
                break;
            if ((p.revents & POLLOUT) && sent < total) {
                ssize_t w = send(fd, frag.data() + off, fragment - off, MSG_NOSIGNAL);
                if (w > 0) {
                    off += (size_t)w;
                    if (off == fragment) {
                        off = 0;
                        sent += fragment;
                    }
                }
            }
            if (p.revents & POLLIN) {
                ssize_t n = recv(fd, buf.data(), buf.size(), 0);
                if (n <= 0)
                    break;
                got += (size_t)n;
            }
        }
        if (got < total) {
            state.SkipWithError("stream failed");
            break;
        }
    }
    close(fd);
    state.SetBytesProcessed((int64_t)(state.iterations() * total));
}

BENCHMARK(pipe_stream_ours)->Name("pipe_stream_1mb/ours")->UseRealTime();
BENCHMARK(pipe_stream_peer)->Name("pipe_stream_1mb/peer")->UseRealTime();

} // namespace
