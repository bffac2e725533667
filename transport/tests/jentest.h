// Helpers shared by the transport's tests, on top of testenv.h (programs,
// processes, console sessions): loopback sockets and ports chosen free at
// run time, base ports for "ip.pipe", the jenecho peer program, console
// lines run in the test process, binding a server endpoint, and one round
// trip on a circuit. Peers always live on 127.0.0.1 so that tests running
// side by side only ever compete for ports, which are picked at run time.
#pragma once
#include <gtest/gtest.h>

#include "crf1.h"
#include "jen1.h"
#include "jenb.h"
#include "loopback_ports.h"
#include "testenv.h"

#include <arpa/inet.h>
#include <ctime>
#include <random>
#include <netinet/in.h>
#include <stdlib.h>
#include <string>
#include <sys/socket.h>
#include <unistd.h>

namespace jentest {

// One connection attempt to a TCP port on 127.0.0.1, with the receive
// buffer set first when `rcvbuf` is given; -1 when refused.
inline int tcp_connect(uint32_t port, int rcvbuf = 0)
{
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (rcvbuf)
        setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &rcvbuf, sizeof rcvbuf);
    sockaddr_in a = loopback((uint16_t)port);
    if (connect(fd, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0) {
        int e = errno;
        close(fd);
        errno = e;   // for the caller's failure message
        return -1;
    }
    return fd;
}

// The build's jenecho program: the echo peer of the multi-process tests.
inline std::string jenecho() { return testenv::bin_dir() + "/jenecho"; }

// The socket layer's process block; asking for a protocol runs the
// transport's set-up, which builds that layer.
inline JENB_process_t *socket_process()
{
    uint16_t ps = 0;
    JEN1_StringToProtseq("ip.udp", 6, &ps);
    JENB_process_t *p = nullptr;
    JENB_ProcessConstructor(&p);
    return p;
}

// Binds `endpoint` (0: one of the protocol's choosing) on a server and
// returns the endpoint bound. Without `status` the bind must succeed.
inline uint32_t bind_endpoint(JEN1_server_t *s, uint16_t protseq, uint32_t endpoint, uint32_t *status = nullptr)
{
    uint8_t sa[128];
    uint32_t len = sizeof sa, port = 0;
    uint32_t st = JEN1_ServerBind(s, protseq, endpoint, 0, sa, &len);
    if (status)
        *status = st;
    else
        EXPECT_EQ(0u, st) << JEN0_StatusName(st);
    if (!st)
        JEN1_ExtractEndpoint(sa, len, &port);
    return port;
}

// One listen on a server, bind and writable events held back, handing each
// data event to `f`.
template <typename F> void listen_data(JEN1_server_t *s, F f)
{
    uint32_t n = 0;
    JEN1_event_t *ev = nullptr;
    if (JEN1_ServerListen(s, JEN1_EV_BIND | JEN1_EV_WRITABLE, &n, &ev, 1) != 0)
        return;
    for (uint32_t i = 0; i < n; ++i)
        if (ev[i].code == JEN1_EV_DATA)
            f(ev[i]);
}

// One round trip on a circuit of the test process, waiting up to `seconds`
// for the reply: the reply, or "" when the send failed.
inline std::string echo(JEN1_ccb_t *ccb, const std::string &msg, int seconds = 10)
{
    if (JEN1_Send(ccb, msg.data(), (uint32_t)msg.size()) != 0)
        return "";
    std::string reply;
    for (int i = 0; i < seconds && reply.size() < msg.size(); ++i) {
        if (JEN1_Wait(ccb, 1, 1) != 0)
            continue;
        char buf[4096];
        uint32_t got = sizeof buf;
        if (JEN1_ReceiveOn(ccb, buf, &got) == 0)
            reply.append(buf, got);
    }
    return reply;
}

// A call to an address given as text; nullptr on failure, whose status
// goes to *status.
inline JEN1_ccb_t *open_call(const std::string &text, uint32_t *status = nullptr)
{
    uint8_t sa[128];
    uint32_t len = sizeof sa;
    uint32_t st = JEN1_StringToAddress(0, text.c_str(), (uint32_t)text.size(), 0, sa, &len);
    JEN1_ccb_t *ccb = nullptr;
    if (!st)
        st = JEN1_Call(&ccb, sa, len, 0);
    if (status)
        *status = st;
    return st ? nullptr : ccb;
}

// Runs one console line in a session of its own and returns its output;
// the line's status goes to *status.
inline std::string console(const std::string &line, uint32_t *status = nullptr)
{
    uint32_t session = 0;
    EXPECT_EQ(0u, CRF1_New(&session));
    std::string out = testenv::console_line(session, line.c_str(), status);
    CRF1_Delete(session);
    return out;
}

} // namespace jentest
