// Helpers shared by the transport's benchmark files (one program).
#pragma once
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <thread>
#include <string>
#include <unistd.h>
#include "jen1.h"

namespace benchutil {

// A socket of `type` bound to a free loopback port; returns the port.
inline uint16_t bound_socket(int type, int *out)
{
    int fd = socket(AF_INET, type | SOCK_CLOEXEC, 0);
    sockaddr_in a = {};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(fd, reinterpret_cast<sockaddr *>(&a), sizeof a);
    socklen_t sl = sizeof a;
    getsockname(fd, reinterpret_cast<sockaddr *>(&a), &sl);
    *out = fd;
    return ntohs(a.sin_port);
}

// A socket of `type` connected to a loopback port (no delay on streams).
inline int connected_socket(int type, uint16_t port)
{
    int fd = socket(AF_INET, type | SOCK_CLOEXEC, 0);
    sockaddr_in a = {};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    connect(fd, reinterpret_cast<sockaddr *>(&a), sizeof a);
    int one = 1;
    if (type == SOCK_STREAM)
        setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    return fd;
}

// A plain UDP echo server (poll + recvfrom/sendto) on a thread of its own
// for the life of the program; returns its port.
inline uint16_t udp_echo_server()
{
    int fd;
    uint16_t port = bound_socket(SOCK_DGRAM, &fd);
    std::thread([fd] {
        char buf[65536];
        pollfd p = {fd, POLLIN, 0};
        for (;;) {
            if (poll(&p, 1, -1) <= 0)
                continue;
            sockaddr_in from;
            socklen_t sl = sizeof from;
            ssize_t n = recvfrom(fd, buf, sizeof buf, 0, reinterpret_cast<sockaddr *>(&from), &sl);
            if (n >= 0)
                sendto(fd, buf, (size_t)n, 0, reinterpret_cast<sockaddr *>(&from), sl);
        }
    }).detach();
    return port;
}

// Whether a TCP port can be bound right now on every address.
inline bool tcp_free(uint32_t port)
{
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a = {};
    a.sin_family = AF_INET;
    a.sin_port = htons((uint16_t)port);
    bool ok = bind(fd, reinterpret_cast<sockaddr *>(&a), sizeof a) == 0;
    close(fd);
    return ok;
}

// The directory of the running program (build/<kind>/bench).
inline std::string program_dir()
{
    char path[4096];
    ssize_t n = readlink("/proc/self/exe", path, sizeof path - 1);
    if (n <= 0)
        return ".";
    path[n] = 0;
    std::string s(path);
    return s.substr(0, s.rfind('/'));
}

// Receives until 'want' bytes came back on the circuit.
inline bool receive_bytes(JEN1_ccb_t *c, size_t want, char *buf, uint32_t cap)
{
    size_t got = 0;
    while (got < want) {
        if (JEN1_Wait(c, 1, 10) != 0)
            return false;
        for (;;) {
            uint32_t n = cap;
            uint32_t st = JEN1_ReceiveOn(c, buf, &n);
            if (st == JEN1_STC_NOTREADY)
                break;
            if (st)
                return false;
            got += n;
        }
    }
    return true;
}

} // namespace benchutil
