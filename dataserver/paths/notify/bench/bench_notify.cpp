// Notification round trips on loopback: 100,000 version 121 notifications
// (a 32-character text, as the path manager sends them) to a test notify
// server in this process, against a libtirpc UDP client and server pair
// calling the null procedure (clnt_dg_create/svc_dg_create on an explicit
// port, no rpcbind). The RPC families come from JQT_FAMILIES as usual; the
// program sets "use:n http_server:n ip.udp use:y" when it is not set.
#include <benchmark/benchmark.h>

#include "jmbpanfy.h"
#include "jqtstub.h"
#include "../../../requester/bench/udp_round_trip.h"

#include <cstdlib>
#include <cstring>
#include <mutex>

namespace {

constexpr int64_t NOTIFICATIONS = 100000;

// --- ours: the notify stub against a notify server of the runtime ------------------------

void s_notify(void *handle, rpc__pkt_hdr_t *request, uint32_t length, rpc__pkt_hdr_t *offered, uint32_t capacity,
              uint32_t drep, const void *, rpc__pkt_hdr_t **reply, uint32_t *reply_length, uint8_t *must_free,
              uint32_t *status)
{
    jqt::reader r = jqt::server_request(handle, request, length, drep);
    (void)r.u16();
    (void)r.u32();   // the event object's alias
    jqt::writer w = jqt::server_reply(offered, capacity, 4, reply, must_free);
    w.u32(0);
    *reply_length = w.length();
    *status = 0;
}
const rpc__server_stub_t stubs[] = {s_notify};
uint32_t our_port = 0;

void start_ours()
{
    static std::once_flag once;
    std::call_once(once, [] {
        our_port = udp_round_trip::start_ours(4, [] {
            uint32_t st = 0;
            rpc__register(&jmbnotify::NotifyV121_ifspec, stubs, &st);
        });
    });
}

void notify121_ours(benchmark::State &state)
{
    start_ours();
    JQTC_handle_t *h = udp_round_trip::bind_ours(our_port);
    jmbnotify::NotifyRecord121 r{};
    r.alias = 1;
    r.check = 1;
    memcpy(r.eye, "VRQ1", 4);
    r.method = 3;
    r.length = 32;
    r.text = "0123456789abcdef0123456789abcdef";
    for (auto _ : state) {
        bool ok = pfm1::region([&] { return jmbnotify::NotifyRequestorV121(h, &r, 0) == 0; },
                               [](uint32_t) { return false; });
        if (!ok)
            state.SkipWithError("notification failed");
    }
    uint32_t st = 0;
    rpc__free_handle(h, &st);
}

// --- the peer: libtirpc's null procedure over UDP -----------------------------------------

const rpcprog_t PROG = 0x20005EC1;
const rpcvers_t VERS = 1;

void null_peer(benchmark::State &state)
{
    static const uint16_t tirpc_udp = udp_round_trip::start_peer(PROG, VERS);
    udp_round_trip::call_peer(state, tirpc_udp, PROG, VERS);
}

} // namespace

BENCHMARK(notify121_ours)->Name("notify121/ours")->Iterations(NOTIFICATIONS)->UseRealTime();
BENCHMARK(null_peer)->Name("notify121/peer")->Iterations(NOTIFICATIONS)->UseRealTime();
