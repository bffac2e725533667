// The two sides of the UDP round-trip benchmarks: a server of this process
// on the runtime's RPC (ours), and libtirpc's null procedure served by
// svc_dg on an explicit loopback port, no rpcbind (the peer).
#pragma once
#include <benchmark/benchmark.h>

#include "jen1.h"
#include "jqtrpc.h"
#include "jqtu.h"

#include <rpc/rpc.h>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <cstdlib>
#include <thread>

namespace udp_round_trip {

// Listens once per process with `calls` concurrent calls, after `register_interfaces`
// has registered what is served; returns the UDP port. The RPC families come from
// JQT_FAMILIES as usual, UDP only when it is not set.
template <class Register> uint32_t start_ours(uint32_t calls, Register register_interfaces)
{
    if (!getenv("JQT_FAMILIES"))
        setenv("JQT_FAMILIES", "use:n http_server:n ip.udp use:y", 1);
    if (!getenv("JVO_RAS1_LOG"))
        setenv("JVO_RAS1_LOG", "/dev/null", 1);
    register_interfaces();
    uint32_t st = 0;
    socket__addr_t addr;
    uint32_t len = sizeof addr;
    rpc__use_family(JEN1_PROTSEQ_IPUDP, &addr, &len, &st);
    uint32_t port = socket__inq_port(&addr, len, &st);
    std::thread([calls] {
        uint32_t s = 0;
        rpc__listen(calls, &s);
    }).detach();
    return port;
}

// A binding to our server on loopback; free it with rpc__free_handle.
inline JQTC_handle_t *bind_ours(uint32_t port)
{
    socket__addr_t addr;
    uint32_t len = sizeof addr, st = 0;
    socket__from_name(JEN1_PROTSEQ_IPUDP, "127.0.0.1", 9, port, &addr, &len, &st);
    return rpc__bind(nullptr, &addr, len, &st);
}

inline void reply_null(struct svc_req *, SVCXPRT *t) { svc_sendreply(t, (xdrproc_t)xdr_void, nullptr); }

// Serves the null procedure of prog/vers; returns the loopback port.
inline uint16_t start_peer(rpcprog_t prog, rpcvers_t vers)
{
    int fd = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t l = sizeof a;
    bind(fd, reinterpret_cast<sockaddr *>(&a), sizeof a);
    getsockname(fd, reinterpret_cast<sockaddr *>(&a), &l);
    SVCXPRT *x = svc_dg_create(fd, 9000, 9000);
    svc_reg(x, prog, vers, reply_null, nullptr);
    std::thread([] { svc_run(); }).detach();
    return ntohs(a.sin_port);
}

// One clnt_call of the null procedure per iteration.
inline void call_peer(benchmark::State &state, uint16_t port, rpcprog_t prog, rpcvers_t vers)
{
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(port);
    netbuf nb = {sizeof a, sizeof a, &a};
    int fd = socket(AF_INET, SOCK_DGRAM, 0);
    CLIENT *c = clnt_dg_create(fd, &nb, prog, vers, 9000, 9000);
    clnt_control(c, CLSET_FD_CLOSE, nullptr);
    const timeval limit = {10, 0};
    for (auto _ : state)
        if (clnt_call(c, NULLPROC, (xdrproc_t)xdr_void, nullptr, (xdrproc_t)xdr_void, nullptr, limit) != RPC_SUCCESS)
            state.SkipWithError("call failed");
    clnt_destroy(c);
}

} // namespace udp_round_trip
