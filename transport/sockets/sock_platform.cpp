// The socket mapping of the transport library: the one place where the
// layer's socket model meets the Linux socket interface. Every socket is
// created close-on-exec, IPv6 sockets are IPv6-only (Linux defaults to
// dual-stack, which would make the IPv4 and IPv6 port spaces one), sends
// never raise SIGPIPE (callers pass MSG_NOSIGNAL), and error numbers map to
// the transport statuses:
//   EAGAIN/EWOULDBLOCK/EINTR/EINPROGRESS/EALREADY          -> JEN1_STC_NOTREADY
//   ECONNABORTED/ECONNRESET/ENOTCONN/ESHUTDOWN/ETIMEDOUT/EPIPE -> JEN1_STC_DISCONNECTED
//   EADDRINUSE                                            -> JEN1_STC_ENDPOINTINUSE
//   anything else                                         -> the caller's status
// Readiness waits use poll() (the monitors never build an fd_set: descriptors
// above 1023 are normal here).
#include "jen0.h"
#include "jenb.h"
#include <errno.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace jenb {

bool would_block(int err)
{
    return err == EAGAIN || err == EWOULDBLOCK || err == EINTR || err == EINPROGRESS || err == EALREADY;
}

bool disconnected(int err)
{
    return err == ECONNABORTED || err == ECONNRESET || err == ENOTCONN || err == ESHUTDOWN || err == ETIMEDOUT ||
           err == EPIPE;
}

uint32_t status_of(int err, uint32_t otherwise)
{
    if (would_block(err))
        return JEN1_STC_NOTREADY;
    if (disconnected(err))
        return JEN1_STC_DISCONNECTED;
    if (err == EADDRINUSE)
        return JEN1_STC_ENDPOINTINUSE;
    if (err == ENOMEM || err == ENOBUFS)
        return JEN1_STC_NOMEMORY;
    return otherwise;
}

int new_socket(int family, uint32_t type)
{
    int fd = socket(family, (type == JENB_STREAM ? SOCK_STREAM : SOCK_DGRAM) | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return -1;
    if (family == AF_INET6) {
        int one = 1;
        if (setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &one, sizeof one) != 0) {
            int err = errno;
            close(fd);
            errno = err;
            return -1;
        }
    }
    // UDP sockets stay unconnected, so ICMP port-unreachable never fails a
    // later receive: nothing to switch off here.
    return fd;
}

int set_nonblocking(int fd, bool on)
{
    int fl = fcntl(fd, F_GETFL);
    if (fl < 0)
        return -1;
    int want = on ? (fl | O_NONBLOCK) : (fl & ~O_NONBLOCK);
    if (want == fl)
        return 0;
    return fcntl(fd, F_SETFL, want);
}

} // namespace jenb
