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
#include "pfm1.h"
#include "udp_round_trip.h"

#include <cstdio>
#include <cstdlib>
#include <mutex>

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
        const char *n = getenv("NCSLISTEN");
        uint32_t calls = n && atoi(n) > 0 ? (uint32_t)atoi(n) : 10;
        printf("server side: %u concurrent calls (NCSLISTEN)\n", calls);
        ours_port = udp_round_trip::start_ours(calls, [] {
            uint32_t st = 0;
            rpc__register_mgr(&uuid__nil, &QZDS_V121_ifspec, QZDS_V121_ServerStubs(), &table, &st);
        });
    });
}

void timer_ours(benchmark::State &state)
{
    start_ours();
    JQTC_handle_t *h = udp_round_trip::bind_ours(ours_port);
    int32_t out = 0;
    for (auto _ : state)
        if (QZDSIP_TimerExpired(h, &out) != 0)
            state.SkipWithError("call failed");
    uint32_t st = 0;
    rpc__free_handle(h, &st);
    state.SetItemsProcessed(state.iterations());
}

// --- the peer: libtirpc's null procedure over UDP -----------------------------------------

const rpcprog_t PROG = 0x20005EC2;
const rpcvers_t VERS = 1;

void null_peer(benchmark::State &state)
{
    static const uint16_t peer_port = udp_round_trip::start_peer(PROG, VERS);
    udp_round_trip::call_peer(state, peer_port, PROG, VERS);
    state.SetItemsProcessed(state.iterations());
}

} // namespace

BENCHMARK(timer_ours)->Name("timer/ours")->Threads(1)->Threads(8)->UseRealTime()->MinTime(1.0);
BENCHMARK(null_peer)->Name("timer/peer")->Threads(1)->Threads(8)->UseRealTime()->MinTime(1.0);
