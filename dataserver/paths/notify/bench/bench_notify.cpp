// Notification round trips on loopback: 100,000 version 121 notifications
// (a 32-character text, as the path manager sends them) to a test notify
// server in this process, against a libtirpc UDP client and server pair
// calling the null procedure (clnt_dg_create/svc_dg_create on an explicit
// port, no rpcbind). The RPC families come from JQT_FAMILIES as usual; the
// program sets "use:n http_server:n ip.udp use:y" when it is not set.
#include <benchmark/benchmark.h>

#include "jmbpanfy.h"
#include "jqtstub.h"

#include <rpc/rpc.h>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <mutex>
#include <thread>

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
        if (!getenv("JQT_FAMILIES"))
            setenv("JQT_FAMILIES", "use:n http_server:n ip.udp use:y", 1);
        if (!getenv("JVO_RAS1_LOG"))
            setenv("JVO_RAS1_LOG", "/dev/null", 1);
        uint32_t st = 0;
        rpc__register(&jmbnotify::NotifyV121_ifspec, stubs, &st);
        socket__addr_t addr;
        uint32_t len = sizeof addr;
        rpc__use_family(JEN1_PROTSEQ_IPUDP, &addr, &len, &st);
        our_port = socket__inq_port(&addr, len, &st);
        std::thread([] {
            uint32_t s = 0;
            rpc__listen(4, &s);
        }).detach();
    });
}

void notify121_ours(benchmark::State &state)
{
    start_ours();
    socket__addr_t addr;
    uint32_t len = sizeof addr, st = 0;
    socket__from_name(JEN1_PROTSEQ_IPUDP, "127.0.0.1", 9, our_port, &addr, &len, &st);
    JQTC_handle_t *h = rpc__bind(nullptr, &addr, len, &st);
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
    rpc__free_handle(h, &st);
}

// --- the peer: libtirpc's null procedure over UDP -----------------------------------------

const rpcprog_t PROG = 0x20005EC1;
const rpcvers_t VERS = 1;
uint16_t tirpc_udp = 0;

void dispatch(struct svc_req *, SVCXPRT *t) { svc_sendreply(t, (xdrproc_t)xdr_void, nullptr); }

void start_peer()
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
        tirpc_udp = ntohs(a.sin_port);
        SVCXPRT *x = svc_dg_create(fd, 9000, 9000);
        svc_reg(x, PROG, VERS, dispatch, nullptr);
        std::thread([] { svc_run(); }).detach();
    });
}

void null_peer(benchmark::State &state)
{
    start_peer();
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(tirpc_udp);
    netbuf nb = {sizeof a, sizeof a, &a};
    int fd = socket(AF_INET, SOCK_DGRAM, 0);
    CLIENT *c = clnt_dg_create(fd, &nb, PROG, VERS, 9000, 9000);
    clnt_control(c, CLSET_FD_CLOSE, nullptr);
    const timeval limit = {10, 0};
    for (auto _ : state)
        if (clnt_call(c, NULLPROC, (xdrproc_t)xdr_void, nullptr, (xdrproc_t)xdr_void, nullptr, limit) != RPC_SUCCESS)
            state.SkipWithError("call failed");
    clnt_destroy(c);
}

} // namespace

BENCHMARK(notify121_ours)->Name("notify121/ours")->Iterations(NOTIFICATIONS)->UseRealTime();
BENCHMARK(null_peer)->Name("notify121/peer")->Iterations(NOTIFICATIONS)->UseRealTime();
