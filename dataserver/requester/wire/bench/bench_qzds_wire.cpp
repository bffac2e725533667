// Benchmarks of the QZ/DS wire layer:
// - VRS11_TranslateBuffer on a 1 MB current-format rowset buffer of 20
//   mixed columns (10 INTEGER, 5 SMALLINT, 5 CHAR(8)) from a peer of the
//   other byte order ("ours") against a plain memcpy plus __builtin_bswap32
//   loop over the same bytes ("peer"); each iteration starts from a fresh
//   copy of the buffer on both sides;
// - the same from a peer of the same representation (bytes per second);
// - encoding and decoding of the CreateRequest and SendBuffer bodies
//   (reported, no peer).
#include <benchmark/benchmark.h>

#include "qzdsconv.h"
#include "qzdswire.h"
#include "jmbsqlda.h"

#include <cstring>
#include <vector>

namespace {

constexpr uint32_t BIG = 0x00;
constexpr uint32_t ROW = 90, COLS = 20;

std::vector<VRS11_Column> columns()
{
    std::vector<VRS11_Column> c;
    uint16_t off = 0;
    for (int i = 0; i < 10; ++i, off += 4)
        c.push_back({SQL_TYP_INTEGER, off, 4, 0, 0});
    for (int i = 0; i < 5; ++i, off += 2)
        c.push_back({SQL_TYP_SMALL, off, 2, 0, 0});
    for (int i = 0; i < 5; ++i, off += 8)
        c.push_back({SQL_TYP_CHAR, off, 8, 0, 0});
    return c;
}

// A current-format buffer of about 1 MB in big-endian integers.
std::vector<uint8_t> buffer(bool big)
{
    uint16_t rows = (uint16_t)((1u << 20) / ROW);
    std::vector<uint8_t> b(16 + (size_t)rows * ROW, 0x41);
    auto put16 = [&](size_t at, uint16_t v) {
        if (big)
            v = __builtin_bswap16(v);
        memcpy(&b[at], &v, 2);
    };
    memset(&b[0], 0xFF, 4);
    put16(4, 0);
    put16(6, rows);
    put16(8, (uint16_t)ROW);
    return b;
}

void TranslateReversed_ours(benchmark::State &state)
{
    std::vector<VRS11_Column> cols = columns();
    std::vector<uint8_t> src = buffer(true), work(src.size());
    for (auto _ : state) {
        memcpy(work.data(), src.data(), src.size());
        VRS11_Layout layout{0, COLS, cols.data()};
        uint32_t st = VRS11_TranslateBuffer(0, &layout, BIG, work.data(), (uint32_t)work.size());
        benchmark::DoNotOptimize(st);
    }
    state.SetBytesProcessed((int64_t)state.iterations() * (int64_t)src.size());
}
BENCHMARK(TranslateReversed_ours)->Name("translate_reversed/ours");

void TranslateReversed_peer(benchmark::State &state)
{
    std::vector<uint8_t> src = buffer(true), work(src.size());
    for (auto _ : state) {
        memcpy(work.data(), src.data(), src.size());
        uint32_t *w = reinterpret_cast<uint32_t *>(work.data());
        for (size_t i = 0; i < work.size() / 4; ++i)
            w[i] = __builtin_bswap32(w[i]);
        benchmark::DoNotOptimize(work.data());
    }
    state.SetBytesProcessed((int64_t)state.iterations() * (int64_t)src.size());
}
BENCHMARK(TranslateReversed_peer)->Name("translate_reversed/peer");

void TranslateSame_ours(benchmark::State &state)
{
    std::vector<VRS11_Column> cols = columns();
    std::vector<uint8_t> src = buffer(false), work(src.size());
    for (auto _ : state) {
        memcpy(work.data(), src.data(), src.size());
        VRS11_Layout layout{0, COLS, cols.data()};
        uint32_t st = VRS11_TranslateBuffer(0, &layout, JQTR_DREP_LOCAL, work.data(), (uint32_t)work.size());
        benchmark::DoNotOptimize(st);
    }
    state.SetBytesProcessed((int64_t)state.iterations() * (int64_t)src.size());
}
BENCHMARK(TranslateSame_ours)->Name("translate_same/ours");

void TranslateSame_peer(benchmark::State &state)
{
    std::vector<uint8_t> src = buffer(false), work(src.size());
    for (auto _ : state) {
        memcpy(work.data(), src.data(), src.size());
        benchmark::DoNotOptimize(work.data());
    }
    state.SetBytesProcessed((int64_t)state.iterations() * (int64_t)src.size());
}
BENCHMARK(TranslateSame_peer)->Name("translate_same/peer");

// The CreateRequest body a requester sends.
uint32_t encode_create_request(uint8_t *area, uint32_t size, QZDS_Text *t, QZDS_NotifyBlock *nb, QZDS_Text *sql,
                               QZDS_AttributeList *attrs)
{
    qzds::Out o(area, size);
    o.L(1);
    qzds::put_text(o, t);
    qzds::put_text(o, t);
    qzds::put_text(o, t);
    o.L(4);
    o.L(0);
    o.L(60);
    qzds::put_notify_block(o, nb);
    qzds::put_text(o, sql);
    qzds::put_attrs(o, attrs);
    o.L(19);
    o.L(19);
    o.L(9);
    return o.length();
}

void CreateRequestBody(benchmark::State &state)
{
    QZDS_Text *t = QZDS_NewText("sysadmin");
    QZDS_NotifyBlock *nb = QZDS_NewNotifyBlock("key");
    QZDS_Text *sql = QZDS_NewText("SELECT ORIGINNODE, INSTCNAME FROM JWM.WTPROCESS WHERE IDPROCESS > 100;");
    QZDS_AttributeList *attrs = QZDS_NewAttributeList(3);
    uint8_t area[1024];
    for (auto _ : state) {
        uint32_t n = encode_create_request(area, sizeof area, t, nb, sql, attrs);
        qzds::Arena a;
        qzds::In in(area, n, JQTR_DREP_LOCAL);
        in.L();
        qzds::get_text(in, a);
        qzds::get_text(in, a);
        qzds::get_text(in, a);
        in.L();
        in.L();
        in.L();
        qzds::get_notify_block(in, a);
        qzds::get_text(in, a);
        qzds::get_attrs(in, a);
        benchmark::DoNotOptimize(in.L());
    }
    free(t);
    free(nb);
    free(sql);
    free(attrs);
}
BENCHMARK(CreateRequestBody)->Name("create_request_body");

void SendBufferBody(benchmark::State &state)
{
    std::vector<uint8_t> data(4096, 7), area(4200);
    for (auto _ : state) {
        qzds::Out o(area.data(), (uint32_t)area.size());
        o.L(5);
        qzds::put_buffer(o, 5, 4095, 4095, data.data());
        o.L(0);
        o.L(0);
        qzds::In in(area.data(), o.length(), JQTR_DREP_LOCAL);
        in.L();
        int32_t w, l, c;
        const uint8_t *b;
        uint32_t count, max;
        qzds::get_buffer(in, &w, &l, &c, &b, &count, &max);
        benchmark::DoNotOptimize(b);
    }
    state.SetBytesProcessed((int64_t)state.iterations() * 4096);
}
BENCHMARK(SendBufferBody)->Name("send_buffer_body");

} // namespace
