// QZ/DS round trips on loopback: QZDS_TimerExpired (operation 19, empty
// body, idempotent) through the requester's wrapper and the version 121
// stubs to a server of this process listening with NCSLISTEN concurrent
// calls (10 unless the environment sets it; run it again with NCSLISTEN=32
// for the other figure), from 1 and from 8 client threads, against
// libtirpc's clnt_call of NULLPROC to an in-process svc_dg server (explicit
// port, no rpcbind). Each pair prints the ratio of calls per second.
//
// The fetch of 100,000 rows from jmbmain against libpq is not here: the
// data server does not yet serve rows to a remote path (its rowset service
// is a placeholder component of jmbmain).
#include <benchmark/benchmark.h>

#include "jmbncsrq.h"
#include "jen1.h"
#include "pfm1.h"

#include <rpc/rpc.h>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <thread>

namespace {

// --- ours: the remote service's side reduced to TimerExpired ------------------------------

int32_t timer_expired(void *, int32_t *out, int32_t *status)
{
    *out = 0;
    *status = 0;
    return 0;
}

QZDS_V121_Managers managers()
{
    QZDS_V121_Managers m{};
    m.TimerExpired = timer_expired;
    return m;
}
const QZDS_V121_Managers table = managers();

uint32_t ours_port = 0;

void start_ours()
{
    static std::once_flag once;
    std::call_once(once, [] {
        if (!getenv("JQT_FAMILIES"))
            setenv("JQT_FAMILIES", "use:n http_server:n ip.udp use:y", 1);
        if (!getenv("JVO_RAS1_LOG"))
            setenv("JVO_RAS1_LOG", "/dev/null", 1);
        const char *n = getenv("NCSLISTEN");
        uint32_t calls = n && atoi(n) > 0 ? (uint32_t)atoi(n) : 10;
        printf("server side: %u concurrent calls (NCSLISTEN)\n", calls);
        uint32_t st = 0;
        rpc__register_mgr(&uuid__nil, &QZDS_V121_ifspec, QZDS_V121_ServerStubs(), &table, &st);
        socket__addr_t addr;
        uint32_t len = sizeof addr;
        rpc__use_family(JEN1_PROTSEQ_IPUDP, &addr, &len, &st);
        ours_port = socket__inq_port(&addr, len, &st);
        std::thread([calls] {
            uint32_t s = 0;
            rpc__listen(calls, &s);
        }).detach();
    });
}

void timer_ours(benchmark::State &state)
{
    start_ours();
    socket__addr_t addr;
    uint32_t len = sizeof addr, st = 0;
    socket__from_name(JEN1_PROTSEQ_IPUDP, "127.0.0.1", 9, ours_port, &addr, &len, &st);
    JQTC_handle_t *h = rpc__bind(nullptr, &addr, len, &st);
    int32_t out = 0;
    for (auto _ : state)
        if (QZDSIP_TimerExpired(h, &out) != 0)
            state.SkipWithError("call failed");
    rpc__free_handle(h, &st);
    state.SetItemsProcessed(state.iterations());
}

// --- the peer: libtirpc's null procedure over UDP -----------------------------------------

const rpcprog_t PROG = 0x20005EC2;
const rpcvers_t VERS = 1;
uint16_t peer_port = 0;

void reply_null(struct svc_req *, SVCXPRT *t) { svc_sendreply(t, (xdrproc_t)xdr_void, nullptr); }

void null_peer(benchmark::State &state)
{
    static std::once_flag once;
    std::call_once(once, [] {
        int fd = socket(AF_INET, SOCK_DGRAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t l = sizeof a;
        bind(fd, reinterpret_cast<sockaddr *>(&a), sizeof a);
        getsockname(fd, reinterpret_cast<sockaddr *>(&a), &l);
        peer_port = ntohs(a.sin_port);
        SVCXPRT *x = svc_dg_create(fd, 9000, 9000);
        svc_reg(x, PROG, VERS, reply_null, nullptr);
        std::thread([] { svc_run(); }).detach();
    });
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(peer_port);
    netbuf nb = {sizeof a, sizeof a, &a};
    int fd = socket(AF_INET, SOCK_DGRAM, 0);
    CLIENT *c = clnt_dg_create(fd, &nb, PROG, VERS, 9000, 9000);
    clnt_control(c, CLSET_FD_CLOSE, nullptr);
    const timeval limit = {10, 0};
    for (auto _ : state)
        if (clnt_call(c, NULLPROC, (xdrproc_t)xdr_void, nullptr, (xdrproc_t)xdr_void, nullptr, limit) != RPC_SUCCESS)
            state.SkipWithError("call failed");
    clnt_destroy(c);
    state.SetItemsProcessed(state.iterations());
}

} // namespace

BENCHMARK(timer_ours)->Name("timer/ours")->Threads(1)->Threads(8)->UseRealTime()->MinTime(1.0);
BENCHMARK(null_peer)->Name("timer/peer")->Threads(1)->Threads(8)->UseRealTime()->MinTime(1.0);
