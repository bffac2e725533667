// Benchmarks of the packet layer and the data representation:
// - header check and conversion of a big-endian header (packets per second);
// - one single-fragment packet through check, insertion and reassembly,
//   counting the allocations it makes (there should be none);
// - insertion and reassembly of a 64 KB body in 944-byte fragments;
// - JQTR1_ConvertArray of 1 M 32-bit integers from a big-endian sender
//   ("ours") against a plain __builtin_bswap32 loop ("peer").
// Allocations are counted by wrapping the C library's allocator in this
// program, so every library linked into it is seen.
#include <benchmark/benchmark.h>

#include "jqt0.h"

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <vector>

extern "C" {
void *__libc_malloc(size_t);
void *__libc_calloc(size_t, size_t);
void *__libc_realloc(void *, size_t);
void *__libc_memalign(size_t, size_t);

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

// A big-endian request header with a 64-byte body, as it arrives.
std::vector<uint8_t> foreign_packet()
{
    std::vector<uint8_t> p(80 + 64, 0);
    rpc__pkt_hdr_t *h = reinterpret_cast<rpc__pkt_hdr_t *>(p.data());
    h->rpc_vers = 4;
    h->ptype = JQTR_PT_REQUEST;
    h->flags = JQTR_PF_BLAST | JQTR_PF_FRAG | JQTR_PF_LASTFRAG;
    h->drep[0] = 0x00;
    uuid__gen(&h->actuid);
    h->seq = __builtin_bswap32(42);
    h->len = __builtin_bswap16(64);
    h->ihint = h->ahint = 0xFFFF;
    return p;
}

void header_check(benchmark::State &state)
{
    std::vector<uint8_t> wire = foreign_packet();
    alignas(8) uint8_t p[80 + 64];
    for (auto _ : state) {
        memcpy(p, wire.data(), 80);
        uint32_t st = JQTR0_InboundPacket(nullptr, reinterpret_cast<rpc__pkt_hdr_t *>(p), sizeof p, nullptr);
        benchmark::DoNotOptimize(st);
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(header_check);

void single_packet_path(benchmark::State &state)
{
    JEN1_pool_t *pool = nullptr;
    JEN1_NewPool(&pool, 1024, 0, 0);
    JEN1_buffer_t *b = nullptr;
    JEN1_GetBuffer(&b, pool, 80 + 64);
    std::vector<uint8_t> wire = foreign_packet();
    std::vector<uint8_t> whole(80 + 64);
    // Warm up: the first packet builds the process blocks.
    JQT0_Defaults();
    uint64_t before = g_allocations.load();
    for (auto _ : state) {
        memcpy(b->data, wire.data(), wire.size());
        rpc__pkt_hdr_t *h = reinterpret_cast<rpc__pkt_hdr_t *>(b->data);
        JQTR0_InboundPacket(nullptr, h, (uint32_t)wire.size(), nullptr);
        JQTR_fraglist_t list = JQTR_FRAGLIST_INIT;
        int complete = 0, duplicate = 0;
        JQTR0_InsertFrag(&list, b, &complete, &duplicate);
        JQTR0_ReassembleFragList(&list, reinterpret_cast<rpc__pkt_hdr_t *>(whole.data()));
        benchmark::DoNotOptimize(whole.data());
    }
    uint64_t allocations = g_allocations.load() - before;
    state.counters["allocations/op"] = (double)allocations / (double)state.iterations();
    state.SetItemsProcessed(state.iterations());
    JEN1_FreeBuffer(b);
    JEN1_DeletePool(pool);
}
BENCHMARK(single_packet_path);

void fragments_64k(benchmark::State &state)
{
    const uint32_t body = 65536, size = 944;
    JEN1_pool_t *pool = nullptr;
    JEN1_NewPool(&pool, 1024, 0, 0);
    std::vector<uint8_t> source(80 + body);
    rpc__pkt_hdr_t *whole = reinterpret_cast<rpc__pkt_hdr_t *>(source.data());
    whole->rpc_vers = 4;
    whole->drep[0] = 0x10;
    std::vector<JEN1_buffer_t *> frags;
    for (uint32_t n = 0;; ++n) {
        JEN1_buffer_t *b = nullptr;
        JEN1_GetBuffer(&b, pool, 80 + size);
        frags.push_back(b);
        if (JQTR0_FillFrag(whole, body, n, size, reinterpret_cast<rpc__pkt_hdr_t *>(b->data)))
            break;
    }
    std::vector<uint8_t> dest(80 + body);
    uint64_t before = g_allocations.load();
    for (auto _ : state) {
        JQTR_fraglist_t list = JQTR_FRAGLIST_INIT;
        int complete = 0, duplicate = 0;
        for (JEN1_buffer_t *b : frags)
            JQTR0_InsertFrag(&list, b, &complete, &duplicate);
        JQTR0_ReassembleFragList(&list, reinterpret_cast<rpc__pkt_hdr_t *>(dest.data()));
        benchmark::DoNotOptimize(dest.data());
    }
    state.counters["fragments"] = (double)frags.size();
    state.counters["allocations/op"] = (double)(g_allocations.load() - before) / (double)state.iterations();
    state.SetItemsProcessed(state.iterations());
    state.SetBytesProcessed(state.iterations() * (int64_t)body);
    for (JEN1_buffer_t *b : frags)
        JEN1_FreeBuffer(b);
    JEN1_DeletePool(pool);
}
BENCHMARK(fragments_64k);

constexpr uint32_t kInts = 1 << 20;

void convert_ints_ours(benchmark::State &state)
{
    std::vector<uint32_t> src(kInts), dst(kInts);
    for (uint32_t i = 0; i < kInts; ++i)
        src[i] = i * 2654435761u;
    for (auto _ : state) {
        JQTR1_ConvertArray(0x00000000, JQTR_T_ULONG, src.data(), dst.data(), kInts);
        benchmark::DoNotOptimize(dst.data());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(state.iterations() * (int64_t)kInts * 4);
}
BENCHMARK(convert_ints_ours)->Name("convert_1M_ints/ours");

void convert_ints_peer(benchmark::State &state)
{
    std::vector<uint32_t> src(kInts), dst(kInts);
    for (uint32_t i = 0; i < kInts; ++i)
        src[i] = i * 2654435761u;
    for (auto _ : state) {
        const uint32_t *s = src.data();
        uint32_t *d = dst.data();
        for (uint32_t i = 0; i < kInts; ++i)
            d[i] = __builtin_bswap32(s[i]);
        benchmark::DoNotOptimize(dst.data());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(state.iterations() * (int64_t)kInts * 4);
}
BENCHMARK(convert_ints_peer)->Name("convert_1M_ints/peer");

} // namespace
