// Benchmarks of the code-page library against its peers in the same run:
// NLS2_TranslateString (direct mode) against ICU's ucnv_convertEx with
// converters opened once and against glibc iconv with a cached iconv_t;
// NLS2_Strcoll against ucol_strcollUTF8 with one collator opened once and
// against glibc strcoll under C.UTF-8. Pairs are "<case>/ours" and
// "<case>/peer" (ICU); the iconv and strcoll comparisons are the cases
// ending in "_glibc".
#include "nls2.h"

#include <benchmark/benchmark.h>
#include <unicode/ucnv.h>
#include <unicode/ucol.h>

#include <clocale>
#include <cstring>
#include <iconv.h>
#include <string>
#include <vector>

namespace {

std::string text(size_t size, bool ascii)
{
    const std::string unit = ascii ? "The quick brown fox jumps over the lazy dog 0123456789. "
                                   : "Gr\xc3\xbc\xc3\x9f" "e aus K\xc3\xb6ln, caf\xc3\xa9 na\xc3\xafve \xe6\x9d\xb1\xe4\xba\xac. ";
    std::string s;
    while (s.size() < size)
        s += unit;
    s.resize(size);
    // Never end inside a UTF-8 character.
    while (!s.empty() && (static_cast<unsigned char>(s.back()) & 0xC0) == 0x80)
        s.back() = 'x';
    if (!s.empty() && static_cast<unsigned char>(s.back()) >= 0xC0)
        s.back() = 'x';
    return s;
}

struct xlate {
    int32_t dest_id;
    const char *icu_name;
    const char *iconv_name;
    bool ascii;
};

const xlate to_ascii{367, "US-ASCII", "ASCII", true};
const xlate to_utf16le{57359, "UTF-16LE", "UTF-16LE", false};

void ours(benchmark::State &state, const xlate &x, size_t size)
{
    const std::string src = text(size, x.ascii);
    std::vector<char> dest(src.size() * 4 + 8);
    for (auto _ : state) {
        int32_t st = 0, used = 0;
        int32_t n = NLS2_TranslateString(x.dest_id, dest.data(), int32_t(dest.size()), 1208, src.data(),
                                         int32_t(src.size()), &used, 0, &st);
        if (st != 0)
            state.SkipWithError("translate failed");
        benchmark::DoNotOptimize(n);
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(src.size()));
}

void icu(benchmark::State &state, const xlate &x, size_t size)
{
    const std::string src = text(size, x.ascii);
    std::vector<char> dest(src.size() * 4 + 8);
    UErrorCode st = U_ZERO_ERROR;
    UConverter *from = ucnv_open("UTF-8", &st), *to = ucnv_open(x.icu_name, &st);
    for (auto _ : state) {
        st = U_ZERO_ERROR;
        char *t = dest.data();
        const char *s = src.data();
        ucnv_convertEx(to, from, &t, dest.data() + dest.size(), &s, src.data() + src.size(), nullptr, nullptr,
                       nullptr, nullptr, true, true, &st);
        benchmark::DoNotOptimize(t);
    }
    ucnv_close(from);
    ucnv_close(to);
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(src.size()));
}

void glibc_iconv(benchmark::State &state, const xlate &x, size_t size)
{
    const std::string src = text(size, x.ascii);
    std::vector<char> dest(src.size() * 4 + 8);
    iconv_t cd = iconv_open(x.iconv_name, "UTF-8");
    for (auto _ : state) {
        iconv(cd, nullptr, nullptr, nullptr, nullptr);
        char *in = const_cast<char *>(src.data()), *out = dest.data();
        size_t inleft = src.size(), outleft = dest.size();
        iconv(cd, &in, &inleft, &out, &outleft);
        benchmark::DoNotOptimize(out);
    }
    iconv_close(cd);
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(src.size()));
}

// Two 20-byte strings that differ near their ends, with trailing blanks.
const char coll_a[] = "Disk Usage /var/lg  ";
const char coll_b[] = "Disk Usage /var/lob ";
static_assert(sizeof(coll_a) == 21 && sizeof(coll_b) == 21);
constexpr uint32_t coll_options = 0x80020024;

void strcoll_ours(benchmark::State &state)
{
    NLS2_Locale *l = NLS2_GetLocale(NLS2_LANG_EN_US, 1208, 0, nullptr);
    if (!l) {
        state.SkipWithError("no locale");
        return;
    }
    for (auto _ : state) {
        int32_t st = 0;
        benchmark::DoNotOptimize(NLS2_Strcoll(l, coll_a, 20, coll_b, 20, coll_options, &st));
    }
    NLS2_ReleaseLocale(l);
}

void strcoll_icu(benchmark::State &state)
{
    UErrorCode st = U_ZERO_ERROR;
    UCollator *c = ucol_open("en_US", &st);
    ucol_setStrength(c, UCOL_TERTIARY);
    for (auto _ : state) {
        st = U_ZERO_ERROR;
        benchmark::DoNotOptimize(ucol_strcollUTF8(c, coll_a, 20, coll_b, 20, &st));
    }
    ucol_close(c);
}

void strcoll_glibc(benchmark::State &state)
{
    std::setlocale(LC_COLLATE, "C.UTF-8");
    for (auto _ : state)
        benchmark::DoNotOptimize(std::strcoll(coll_a, coll_b));
}

void register_all()
{
    struct {
        const char *name;
        const xlate *x;
    } const pairs[] = {{"translate_1208_367", &to_ascii}, {"translate_1208_57359", &to_utf16le}};
    for (const auto &p : pairs)
        for (int size : {16, 256, 4096}) {
            std::string kase = std::string(p.name) + "_" + std::to_string(size) + "B";
            const xlate *x = p.x;
            const size_t n = size_t(size);
            // Benchmark arguments would extend the names past "/ours" and
            // "/peer", so the size travels in the closure.
            benchmark::RegisterBenchmark((kase + "/ours").c_str(), [x, n](benchmark::State &s) { ours(s, *x, n); });
            benchmark::RegisterBenchmark((kase + "/peer").c_str(), [x, n](benchmark::State &s) { icu(s, *x, n); });
            benchmark::RegisterBenchmark((kase + "_glibc/ours").c_str(),
                                         [x, n](benchmark::State &s) { ours(s, *x, n); });
            benchmark::RegisterBenchmark((kase + "_glibc/peer").c_str(),
                                         [x, n](benchmark::State &s) { glibc_iconv(s, *x, n); });
        }
    benchmark::RegisterBenchmark("strcoll_20B/ours", strcoll_ours);
    benchmark::RegisterBenchmark("strcoll_20B/peer", strcoll_icu);
    benchmark::RegisterBenchmark("strcoll_20B_glibc/ours", strcoll_ours);
    benchmark::RegisterBenchmark("strcoll_20B_glibc/peer", strcoll_glibc);
}

const int registered = (register_all(), 0);

} // namespace
