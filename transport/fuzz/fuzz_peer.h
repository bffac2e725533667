// What the fuzz targets that play a raw TCP peer share: connecting to a
// loopback port, and writing all of an input.
#pragma once
#include "loopback_ports.h"

#include <cstddef>
#include <cstdint>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace fuzz {

// A connection to a loopback port, or -1. The peer closes first and so keeps
// each of its ports in TIME_WAIT for a minute: at hundreds of inputs a second
// one source address runs out of ports, so the source rotates over 127.0.1.x.
inline int connect_loopback(uint16_t port)
{
    static unsigned next;
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in self = jentest::loopback(0);
    self.sin_addr.s_addr = htonl(0x7F000100u | (1 + next++ % 250));
    sockaddr_in a = jentest::loopback(port);
    if (bind(fd, reinterpret_cast<sockaddr *>(&self), sizeof self) != 0 ||
        connect(fd, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

// Writes it all; false when the other side ended the connection first or
// took nothing for five seconds.
inline bool write_all(int fd, const uint8_t *data, size_t size)
{
    while (size) {
        pollfd p = {fd, POLLOUT, 0};
        if (poll(&p, 1, 5000) <= 0)
            return false;
        ssize_t n = send(fd, data, size, MSG_NOSIGNAL);
        if (n <= 0)
            return false;
        data += n;
        size -= size_t(n);
    }
    return true;
}

} // namespace fuzz
