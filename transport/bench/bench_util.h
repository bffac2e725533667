// Helpers shared by the transport's benchmark files (one program).
#pragma once
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <thread>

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

} // namespace benchutil
