// Loopback ports for tests and benchmarks (no test framework here): ports
// chosen free at run time, and quiet ports below the system's ephemeral
// range for endpoints that a process binds later on.
#pragma once
#include <arpa/inet.h>
#include <netinet/in.h>
#include <stdint.h>
#include <stdlib.h>
#include <stdio.h>
#include <random>
#include <sys/socket.h>
#include <unistd.h>

namespace jentest {

inline sockaddr_in loopback(uint16_t port)
{
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return a;
}

// A socket of `type` bound to 127.0.0.1 on a port the system chooses, which
// goes to *port; -1 when it cannot be bound. With `reuse` the port may be
// bound again as soon as the socket is closed.
inline int bound_socket(int type, uint16_t *port, bool reuse = false)
{
    *port = 0;
    int fd = socket(AF_INET, type | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return -1;
    if (reuse) {
        int one = 1;
        setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    }
    sockaddr_in a = loopback(0);
    socklen_t len = sizeof a;
    if (bind(fd, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0 ||
        getsockname(fd, reinterpret_cast<sockaddr *>(&a), &len) != 0) {
        close(fd);
        return -1;
    }
    *port = ntohs(a.sin_port);
    return fd;
}

// A loopback port of `type` that nobody uses right now (0 when none).
inline uint16_t free_port(int type = SOCK_STREAM)
{
    uint16_t port = 0;
    int fd = bound_socket(type, &port);
    if (fd >= 0)
        close(fd);
    return port;
}

// Whether a TCP port can be bound right now on `host` (host byte order).
inline bool tcp_free(uint32_t port, uint32_t host = INADDR_LOOPBACK)
{
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a = loopback((uint16_t)port);
    a.sin_addr.s_addr = htonl(host);
    bool ok = bind(fd, reinterpret_cast<sockaddr *>(&a), sizeof a) == 0;
    close(fd);
    return ok;
}

// The first port of the system's ephemeral range: ports below it are only
// ever taken by an explicit bind.
inline uint32_t ephemeral_low()
{
    unsigned low = 32768, high = 60999;
    if (FILE *f = fopen("/proc/sys/net/ipv4/ip_local_port_range", "r")) {
        if (fscanf(f, "%u %u", &low, &high) != 2)
            low = 32768;
        fclose(f);
    }
    return low;
}

// A free port below the system's ephemeral range, for a fixed local port
// that the gateway binds later on: a port just handed out by free_port()
// may meanwhile be taken as some other connection's ephemeral port.
inline uint16_t quiet_port()
{
    // Spread over all of the range below the ephemeral ports (from 10000,
    // clear of the well-known ones), at random: tests running side by side
    // each take several such ports, and a narrow or regular choice made
    // them meet.
    static unsigned state = std::random_device{}();
    uint32_t low = ephemeral_low();
    uint32_t first = low > 11024 ? 10000 : 1024, span = low > first ? low - first : 0;
    for (int attempt = 0; span && attempt < 500; ++attempt) {
        state = state * 1103515245u + 12345u;
        uint16_t p = (uint16_t)(first + (state >> 8) % span);
        // Pipe base ports (free_base) keep remainders below 2560 modulo
        // 4096, and so do all their candidates: quiet ports never meet them.
        if (p % 4096 >= 2560 && jentest::tcp_free(p))
            return p;
    }
    return free_port();
}

// A base port B for "ip.pipe port:B" whose first `groups` port groups
// (B, B + 4096, ...) are free on `host` and all lie below the system's
// ephemeral range, where no outgoing connection can take one meanwhile. Its
// remainder modulo 4096 is at least 1024, so that no candidate falls below
// 1024, and below 2560, so that no quiet port meets one. 0 when no such base
// turns up.
inline uint32_t free_base(int groups, uint32_t host = INADDR_LOOPBACK)
{
    // Seeded from the system: a seed made of the process id and the time
    // gave two tests started a second apart the same sequence of bases.
    srand(std::random_device{}());
    uint32_t low = ephemeral_low();
    for (int i = 0; i < 500; ++i) {
        // Remainders from 2560 up are left to quiet_port().
        uint32_t rest = 1024 + (uint32_t)rand() % 1536;
        // Group indexes g0 .. g0 + groups - 1, the last one below `low`.
        int top = low > rest ? (int)((low - 1 - rest) / 4096) - (groups - 1) : 0;
        if (top < 1)
            continue;
        uint32_t base = rest + 4096 * (1 + (uint32_t)rand() % (uint32_t)top);
        bool free = true;
        for (int g = 0; g < groups && free; ++g)
            free = tcp_free(base + 4096u * (uint32_t)g, host);
        if (free)
            return base;
    }
    return 0;
}

// A loopback port that refuses connections for as long as this object
// lives: bound, never listening, so nobody else can start listening there.
class refusing_port {
public:
    refusing_port() : fd_(bound_socket(SOCK_STREAM, &port_)) {}
    ~refusing_port()
    {
        if (fd_ >= 0)
            close(fd_);
    }
    refusing_port(const refusing_port &) = delete;
    refusing_port &operator=(const refusing_port &) = delete;
    uint16_t port() const { return port_; }
private:
    uint16_t port_ = 0;
    int fd_;
};

} // namespace jentest
