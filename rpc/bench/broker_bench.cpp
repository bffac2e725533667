// Benchmarks of the location brokers:
// - db_object, db_interface: lookups in a broker database of 10,000
//   entries, by object (one bucket) and by interface (100 per interface);
// - lookup: a lookup by interface at a local broker on loopback (the
//   broker runs in this process; the lookup goes over ip datagrams),
//   against rpcb_getaddr at the system's rpcbind (when one answers on
//   127.0.0.1; otherwise the peer reports an error and no ratio is shown).
// Settings: "use:n http_server:n ip.udp use:y port:<free port>" unless
// JQT_FAMILIES is set.
#include <benchmark/benchmark.h>

#include "jqtlb.h"
#include "jqt0.h"

#include <rpc/rpc.h>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>

namespace {

uuid__t id(uint32_t kind, uint32_t n)
{
    uuid__t u{};
    u.time_high = 0x5B000000u | kind << 16 | (n & 0xFFFF);
    u.time_low = (uint16_t)(n * 31 + 7);
    u.family = 2;
    u.host[0] = (uint8_t)(n >> 8);
    u.host[1] = (uint8_t)n;
    return u;
}

JQTD_db_t *db()
{
    static JQTD_db_t *d = [] {
        JQTD_db_t *n = nullptr;
        JQTD0_Init(&n, "bench");
        char none[LB_PID] = {};
        for (uint32_t i = 0; i < 10000; ++i) {
            lb__entry_t e{};
            e.object = id(1, i);
            e.interface_ = id(2, i % 100);
            socket__addr_t a{};
            uint32_t len = sizeof a, st = 0;
            socket__from_name(JEN1_PROTSEQ_IPUDP, "127.0.0.1", 9, 20000 + i % 1000, &a, &len, &st);
            memcpy(e.saddr, a.bytes, LB_SADDR);
            e.saddr_len = len;
            JQTD0_Insert(nullptr, n, &e, none);
        }
        return n;
    }();
    return d;
}

void db_object(benchmark::State &state)
{
    JQTD_db_t *d = db();
    char none[LB_PID] = {};
    char ann[LB_ANNOTATION] = {};
    lb__entry_t out[1];
    uint32_t i = 0;
    for (auto _ : state) {
        uuid__t o = id(1, i++ % 10000);
        int32_t eh = 0;
        uint32_t n = 0;
        if (JQTD0_Lookup(nullptr, d, &o, nullptr, nullptr, ann, &eh, 1, &n, out, none) || n != 1)
            state.SkipWithError("lookup failed");
    }
    state.SetItemsProcessed(state.iterations());
}

void db_interface(benchmark::State &state)
{
    JQTD_db_t *d = db();
    char none[LB_PID] = {};
    char ann[LB_ANNOTATION] = {};
    lb__entry_t out[8];
    uint32_t i = 0;
    for (auto _ : state) {
        uuid__t f = id(2, i++ % 100);
        int32_t eh = 0;
        uint32_t n = 0;
        if (JQTD0_Lookup(nullptr, d, nullptr, nullptr, &f, ann, &eh, 8, &n, out, none) || n != 8)
            state.SkipWithError("lookup failed");
    }
    state.SetItemsProcessed(state.iterations());
}

uint32_t broker_port = 0;

void start_broker()
{
    static std::once_flag once;
    std::call_once(once, [] {
        uint32_t count = 1, len;
        socket__addr_t addr;
        if (JQTL1_CreateBrokers(JQTL1_LOCAL, &count, &len, &addr) || !count)
            return;
        uint32_t st = 0;
        broker_port = socket__inq_port(&addr, len, &st);
        std::thread([] {
            uint32_t s;
            rpc__listen(8, &s);
        }).detach();
        uuid__t iface = id(3, 1);
        socket__addr_t a{};
        uint32_t alen = sizeof a;
        socket__from_name(JEN1_PROTSEQ_IPUDP, "127.0.0.1", 9, 30000, &a, &alen, &st);
        lb__register(&uuid__nil, &uuid__nil, &iface, LB_LOCAL_ONLY, "bench", &a, alen, nullptr, &st);
    });
}

void lookup_ours(benchmark::State &state)
{
    start_broker();
    if (!broker_port) {
        state.SkipWithError("no broker");
        return;
    }
    socket__addr_t loc{};
    uint32_t len = sizeof loc, st = 0;
    socket__from_name(JEN1_PROTSEQ_IPUDP, "127.0.0.1", 9, broker_port, &loc, &len, &st);
    uuid__t iface = id(3, 1);
    lb__entry_t out[4];
    for (auto _ : state) {
        int32_t eh = 0;
        uint32_t n = 0;
        lb__lookup_range(&uuid__nil, &uuid__nil, &iface, "", &loc, len, &eh, 4, &n, out, &st);
        if (st || n != 1)
            state.SkipWithError("lookup failed");
    }
    state.SetItemsProcessed(state.iterations());
}

void lookup_peer(benchmark::State &state)
{
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(111);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    netbuf nb{};
    nb.buf = &a;
    nb.len = nb.maxlen = sizeof a;
    netconfig *nc = getnetconfigent("udp");
    if (!nc) {
        state.SkipWithError("no udp netconfig");
        return;
    }
    netbuf found{};
    sockaddr_in out{};
    found.buf = &out;
    found.maxlen = sizeof out;
    // rpcbind registers itself (program 100000 version 2).
    if (!rpcb_getaddr(100000, 2, nc, &found, "127.0.0.1")) {
        freenetconfigent(nc);
        state.SkipWithError("rpcbind not running on 127.0.0.1");
        return;
    }
    for (auto _ : state)
        if (!rpcb_getaddr(100000, 2, nc, &found, "127.0.0.1"))
            state.SkipWithError("rpcb_getaddr failed");
    freenetconfigent(nc);
    state.SetItemsProcessed(state.iterations());
}

struct settings {
    settings()
    {
        if (getenv("JQT_FAMILIES"))
            return;
        int fd = socket(AF_INET, SOCK_DGRAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t l = sizeof a;
        bind(fd, (sockaddr *)&a, sizeof a);
        getsockname(fd, (sockaddr *)&a, &l);
        close(fd);
        std::string v = "use:n http_server:n ip.udp use:y port:" + std::to_string(ntohs(a.sin_port));
        setenv("JQT_FAMILIES", v.c_str(), 1);
        setenv("JENB_INTERFACELIST", "!127.0.0.1", 1);
    }
} settings_first;

} // namespace

BENCHMARK(db_object)->Name("db_object/ours");
BENCHMARK(db_interface)->Name("db_interface/ours");
BENCHMARK(lookup_ours)->Name("lookup/ours")->UseRealTime()->MinTime(1.0);
BENCHMARK(lookup_peer)->Name("lookup/peer")->UseRealTime()->MinTime(1.0);
