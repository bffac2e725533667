// Benchmarks of remote calls on loopback, each against the ONC RPC library
// libtirpc as the peer, in one process (server threads and clients):
// - echo64: a 64-byte echo over ip datagrams, one caller and 16 callers,
//   against clnt_dg_create/svc_dg_create on an explicit port (no rpcbind);
//   the counter allocs/call counts the allocations of both sides per call
//   once warmed up (ours should be 0);
// - sum20k: a 20,000-byte request (5000 integers) with a 4-byte reply, and
//   blob64k: a 64 KB reply, against clnt_vc_create/svc_vc_create over TCP.
// The RPC families come from JQT_FAMILIES as usual; the program sets
// "use:n http_server:n ip.udp use:y" when it is not set. Run it again with
// "... unsupportedkeywords:y mtu:4096" for the larger packets.
#include <benchmark/benchmark.h>

#include "echo_if.h"
#include "jqt0.h"

#include <rpc/rpc.h>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <thread>
#include <vector>

extern "C" {
void *__libc_malloc(size_t);
void *__libc_calloc(size_t, size_t);
void *__libc_realloc(void *, size_t);

std::atomic<uint64_t> g_allocations{0};

void *malloc(size_t n)
{
    g_allocations.fetch_add(1, std::memory_order_relaxed);
    return __libc_malloc(n);
}
void *calloc(size_t n, size_t s)
{
    g_allocations.fetch_add(1, std::memory_order_relaxed);
    return __libc_calloc(n, s);
}
void *realloc(void *p, size_t n)
{
    g_allocations.fetch_add(1, std::memory_order_relaxed);
    return __libc_realloc(p, n);
}
}

namespace {

const char text64[] = "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcde";   // 63 + NUL

// --- our side --------------------------------------------------------------------------------------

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
        echo::register_server(&st);
        socket__addr_t addr;
        uint32_t len = sizeof addr;
        rpc__use_family(JEN1_PROTSEQ_IPUDP, &addr, &len, &st);
        our_port = socket__inq_port(&addr, len, &st);
        std::thread([] {
            uint32_t s = 0;
            rpc__listen(16, &s);
        }).detach();
    });
}

JQTC_handle_t *our_handle()
{
    socket__addr_t addr;
    uint32_t len = sizeof addr, st = 0;
    socket__from_name(JEN1_PROTSEQ_IPUDP, "127.0.0.1", 9, our_port, &addr, &len, &st);
    return rpc__bind(nullptr, &addr, len, &st);
}

template <class F> bool guarded(F &&f)
{
    return pfm1::region([&]() -> bool { f(); return true; }, [](uint32_t) { return false; });
}

void echo64_ours(benchmark::State &state)
{
    start_ours();
    JQTC_handle_t *h = our_handle();
    char out[echo::TEXT_SIZE];
    uint32_t st = 0;
    for (int i = 0; i < 100; ++i)
        guarded([&] { echo::echo(h, text64, out, &st); });
    uint64_t before = g_allocations.load();
    for (auto _ : state)
        if (!guarded([&] { echo::echo(h, text64, out, &st); }))
            state.SkipWithError("call failed");
    if (state.thread_index() == 0)
        state.counters["allocs/call"] =
            benchmark::Counter((double)(g_allocations.load() - before) / (double)state.iterations());
    rpc__free_handle(h, &st);
}

void sum20k_ours(benchmark::State &state)
{
    start_ours();
    JQTC_handle_t *h = our_handle();
    std::vector<int32_t> v(5000, 3);
    int64_t total = 0;
    uint32_t st = 0;
    for (auto _ : state)
        if (!guarded([&] { echo::sum(h, 5000, v.data(), &total, &st); }) || total != 15000)
            state.SkipWithError("call failed");
    rpc__free_handle(h, &st);
}

void blob64k_ours(benchmark::State &state)
{
    start_ours();
    JQTC_handle_t *h = our_handle();
    std::vector<uint8_t> b(65536);
    uint32_t got = 0, st = 0;
    for (auto _ : state)
        if (!guarded([&] { echo::blob(h, 65536, b.data(), &got, &st); }) || got != 65536)
            state.SkipWithError("call failed");
    rpc__free_handle(h, &st);
}

// --- the peer: libtirpc ------------------------------------------------------------------------------

const rpcprog_t PROG = 0x20005EC0;
const rpcvers_t VERS = 1;
uint16_t tirpc_udp = 0, tirpc_tcp = 0;

bool_t xdr_opaque_64(XDR *x, char *p) { return xdr_opaque(x, p, 64); }

struct blob_t {
    u_int len;
    char *data;
};
bool_t xdr_blob(XDR *x, blob_t *b) { return xdr_bytes(x, &b->data, &b->len, 65536); }
bool_t xdr_ints(XDR *x, std::vector<int32_t> *v)
{
    u_int n = (u_int)v->size();
    if (!xdr_u_int(x, &n) || n > 16384)
        return FALSE;
    if (x->x_op == XDR_DECODE)
        v->resize(n);
    for (auto &i : *v)
        if (!xdr_int(x, &i))
            return FALSE;
    return TRUE;
}

void dispatch(struct svc_req *rq, SVCXPRT *t)
{
    switch (rq->rq_proc) {
    case 1: {   // echo 64 bytes
        char buf[64];
        if (!svc_getargs(t, (xdrproc_t)xdr_opaque_64, (caddr_t)buf))
            return;
        svc_sendreply(t, (xdrproc_t)xdr_opaque_64, (caddr_t)buf);
        break;
    }
    case 2: {   // sum
        std::vector<int32_t> v;
        if (!svc_getargs(t, (xdrproc_t)xdr_ints, (caddr_t)&v))
            return;
        int total = 0;
        for (int32_t i : v)
            total += i;
        svc_sendreply(t, (xdrproc_t)xdr_int, (caddr_t)&total);
        break;
    }
    case 3: {   // 64 KB reply
        static std::vector<char> data(65536, 'x');
        blob_t b = {65536, data.data()};
        u_int n = 0;
        if (!svc_getargs(t, (xdrproc_t)xdr_u_int, (caddr_t)&n))
            return;
        svc_sendreply(t, (xdrproc_t)xdr_blob, (caddr_t)&b);
        break;
    }
    default:
        svc_sendreply(t, (xdrproc_t)xdr_void, nullptr);
    }
}

int bound(int type, uint16_t *port)
{
    int fd = socket(AF_INET, type, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t l = sizeof a;
    bind(fd, reinterpret_cast<sockaddr *>(&a), sizeof a);
    getsockname(fd, reinterpret_cast<sockaddr *>(&a), &l);
    *port = ntohs(a.sin_port);
    return fd;
}

void start_peer()
{
    static std::once_flag once;
    std::call_once(once, [] {
        int u = bound(SOCK_DGRAM, &tirpc_udp);
        int t = bound(SOCK_STREAM, &tirpc_tcp);
        listen(t, 64);
        SVCXPRT *ux = svc_dg_create(u, 9000, 9000);
        SVCXPRT *tx = svc_vc_create(t, 70000, 70000);
        svc_reg(ux, PROG, VERS, dispatch, nullptr);
        svc_reg(tx, PROG, VERS, dispatch, nullptr);
        std::thread([] { svc_run(); }).detach();
    });
}

CLIENT *peer_client(bool tcp)
{
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(tcp ? tirpc_tcp : tirpc_udp);
    netbuf nb = {sizeof a, sizeof a, &a};
    int fd = socket(AF_INET, tcp ? SOCK_STREAM : SOCK_DGRAM, 0);
    if (tcp && connect(fd, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0)
        return nullptr;
    CLIENT *c = tcp ? clnt_vc_create(fd, &nb, PROG, VERS, 70000, 70000) : clnt_dg_create(fd, &nb, PROG, VERS, 9000, 9000);
    if (c)
        clnt_control(c, CLSET_FD_CLOSE, nullptr);
    return c;
}

const timeval limit = {10, 0};

void echo64_peer(benchmark::State &state)
{
    start_peer();
    CLIENT *c = peer_client(false);
    char in[64], out[64];
    memcpy(in, text64, 64);
    for (int i = 0; i < 100; ++i)
        clnt_call(c, 1, (xdrproc_t)xdr_opaque_64, (caddr_t)in, (xdrproc_t)xdr_opaque_64, (caddr_t)out, limit);
    uint64_t before = g_allocations.load();
    for (auto _ : state)
        if (clnt_call(c, 1, (xdrproc_t)xdr_opaque_64, (caddr_t)in, (xdrproc_t)xdr_opaque_64, (caddr_t)out, limit) !=
            RPC_SUCCESS)
            state.SkipWithError("call failed");
    if (state.thread_index() == 0)
        state.counters["allocs/call"] =
            benchmark::Counter((double)(g_allocations.load() - before) / (double)state.iterations());
    clnt_destroy(c);
}

void sum20k_peer(benchmark::State &state)
{
    start_peer();
    CLIENT *c = peer_client(true);
    std::vector<int32_t> v(5000, 3);
    int total = 0;
    for (auto _ : state)
        if (clnt_call(c, 2, (xdrproc_t)xdr_ints, (caddr_t)&v, (xdrproc_t)xdr_int, (caddr_t)&total, limit) !=
                RPC_SUCCESS ||
            total != 15000)
            state.SkipWithError("call failed");
    clnt_destroy(c);
}

void blob64k_peer(benchmark::State &state)
{
    start_peer();
    CLIENT *c = peer_client(true);
    u_int n = 65536;
    for (auto _ : state) {
        blob_t b = {0, nullptr};
        if (clnt_call(c, 3, (xdrproc_t)xdr_u_int, (caddr_t)&n, (xdrproc_t)xdr_blob, (caddr_t)&b, limit) !=
                RPC_SUCCESS ||
            b.len != 65536)
            state.SkipWithError("call failed");
        clnt_freeres(c, (xdrproc_t)xdr_blob, (caddr_t)&b);
    }
    clnt_destroy(c);
}

} // namespace


BENCHMARK(echo64_ours)->Name("echo64/ours/1")->UseRealTime()->MinTime(2.0);
BENCHMARK(echo64_peer)->Name("echo64/peer/1")->UseRealTime()->MinTime(2.0);
BENCHMARK(echo64_ours)->Name("echo64/ours/16")->Threads(16)->UseRealTime()->MinTime(2.0);
BENCHMARK(echo64_peer)->Name("echo64/peer/16")->Threads(16)->UseRealTime()->MinTime(2.0);
BENCHMARK(sum20k_ours)->Name("sum20k/ours")->UseRealTime()->MinTime(2.0);
BENCHMARK(sum20k_peer)->Name("sum20k/peer")->UseRealTime()->MinTime(2.0);
BENCHMARK(blob64k_ours)->Name("blob64k/ours")->UseRealTime()->MinTime(2.0);
BENCHMARK(blob64k_peer)->Name("blob64k/peer")->UseRealTime()->MinTime(2.0);
