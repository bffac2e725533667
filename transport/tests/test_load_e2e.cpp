// A jenecho server under load from plain sockets: thousands of idle
// connections do not make it deaf to any of them, and a peer that never
// reads its replies does not stop it from answering the others.
#include <gtest/gtest.h>
#include "jentest.h"
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>
#include <chrono>
#include <string>
#include <vector>

using jentest::jenecho;

namespace {

// Raises this process's descriptor limit (inherited by the server it
// starts) to at least `want`; false when the hard limit is lower.
bool raise_descriptor_limit(rlim_t want)
{
    rlimit r{};
    if (getrlimit(RLIMIT_NOFILE, &r) != 0 || r.rlim_max < want)
        return false;
    if (r.rlim_cur < want) {
        r.rlim_cur = want;
        return setrlimit(RLIMIT_NOFILE, &r) == 0;
    }
    return true;
}

// A jenecho server of `protseq` on a free port; the port, 0 on failure.
uint16_t serve(testenv::process &server, const char *protseq, const std::vector<std::string> &env = {})
{
    uint16_t port = jentest::quiet_port();
    if (!server.start({jenecho(), "serve", protseq, std::to_string(port)}, env, "", true))
        return 0;
    std::string ready = std::string("ready ") + protseq + ":#*[" + std::to_string(port) + "]";
    if (!server.wait_for(ready, std::chrono::seconds(20)))
        return 0;
    return port;
}

// Reads from a connected socket until `want` bytes came or `ms`
// milliseconds passed.
std::string reply(int fd, size_t want, int ms = 10000)
{
    std::string got;
    auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (got.size() < want && std::chrono::steady_clock::now() < until) {
        pollfd p = {fd, POLLIN, 0};
        if (poll(&p, 1, 100) <= 0)
            continue;
        char buf[4096];
        ssize_t n = recv(fd, buf, sizeof buf, 0);
        if (n <= 0)
            break;
        got.append(buf, (size_t)n);
    }
    return got;
}

} // namespace

// Far more connections than one poll set of the old monitors held: every
// one is served, the last ones as well as the first.
TEST(ServerLoad, ThreeThousandIdleConnectionsAreAllEchoed)
{
    constexpr int N = 3000;
    if (!raise_descriptor_limit(2 * N + 256))
        GTEST_SKIP() << "descriptor hard limit below " << 2 * N + 256;
    testenv::process server;
    uint16_t port = serve(server, "ip.tcp");
    ASSERT_NE(0, port) << server.output();
    std::vector<int> fds;
    for (int i = 0; i < N; ++i) {
        int fd = jentest::tcp_connect(port);
        ASSERT_GE(fd, 0) << "connection " << i << ": " << strerror(errno);
        fds.push_back(fd);
    }
    // A later client, and the last of the idle ones, are answered.
    int late = jentest::tcp_connect(port);
    ASSERT_GE(late, 0);
    ASSERT_EQ(4, send(late, "late", 4, MSG_NOSIGNAL));
    EXPECT_EQ("late", reply(late, 4));
    close(late);
    ASSERT_EQ(4, send(fds[N - 1], "last", 4, MSG_NOSIGNAL));
    EXPECT_EQ("last", reply(fds[N - 1], 4));
    // Then every one: all requests first, so that one listen pass serves
    // many.

    for (int i = 0; i < N; ++i) {
        std::string msg = "c" + std::to_string(i);
        ASSERT_EQ((ssize_t)msg.size(), send(fds[i], msg.data(), msg.size(), MSG_NOSIGNAL));
    }
    int failed = 0;
    for (int i = 0; i < N; ++i) {
        std::string msg = "c" + std::to_string(i);
        if (reply(fds[i], msg.size()) != msg && ++failed < 5)
            ADD_FAILURE() << "no echo on connection " << i;
    }
    EXPECT_EQ(0, failed);
    for (int fd : fds)
        close(fd);
}

// A peer that sends and never reads fills the server's side of its
// connection; the server's reply to it gives up after the wait limit and the
// server goes on answering another peer.
TEST(ServerLoad, APeerThatNeverReadsDoesNotStopTheServer)
{
    testenv::process server;
    uint16_t port = serve(server, "ip.tcp", {"JENB_WAITLIMIT=1"});
    ASSERT_NE(0, port) << server.output();
    int mute = jentest::tcp_connect(port, 4096);
    ASSERT_GE(mute, 0);
    fcntl(mute, F_SETFL, O_NONBLOCK);
    // Until this peer's own send blocks: the server's replies to it have
    // filled both directions.
    std::string chunk(65536, 'm');
    size_t sent = 0;
    for (int idle = 0; idle < 10 && sent < (64u << 20);) {
        ssize_t n = send(mute, chunk.data(), chunk.size(), MSG_NOSIGNAL);
        if (n > 0) {
            sent += (size_t)n;
            idle = 0;
            continue;
        }
        pollfd p = {mute, POLLOUT, 0};
        if (poll(&p, 1, 100) == 0)
            ++idle;
    }
    int other = jentest::tcp_connect(port);
    ASSERT_GE(other, 0);
    ASSERT_EQ(5, send(other, "other", 5, MSG_NOSIGNAL));
    EXPECT_EQ("other", reply(other, 5, 30000)) << server.output();
    close(other);
    close(mute);
}
