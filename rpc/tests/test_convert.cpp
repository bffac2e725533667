// Data representation: integers from a big-endian sender, characters and
// strings from an EBCDIC sender (a string never reads past the bytes it is
// given), counted strings, IEEE floats in the other byte order, VAX F and
// G, Cray and representations without a conversion, and the static block.
// Sources are heap copies of exactly their size, so the sanitizer reports
// any read past them.
#include "jqt1.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

namespace {

constexpr uint32_t BIG = 0x00000000;          // big-endian, ASCII, IEEE
constexpr uint32_t LITTLE = 0x00000001;
constexpr uint32_t EBCDIC_LITTLE = 0x00000011;
constexpr uint32_t VAX = 0x00000101;
constexpr uint32_t VAX_BIG = 0x00000100;
constexpr uint32_t CRAY_BIG = 0x00000200;
constexpr uint32_t HEXFLOAT = 0x00000301;

// A heap copy of exactly the given bytes.
struct exact {
    explicit exact(std::vector<uint8_t> b) : bytes(new uint8_t[b.size()]), size(b.size())
    {
        memcpy(bytes.get(), b.data(), b.size());
    }
    std::unique_ptr<uint8_t[]> bytes;
    size_t size;
};

TEST(RpcConvert, Integers)
{
    const struct {
        uint32_t sender, type;
        std::vector<uint8_t> in;
        std::vector<uint8_t> out;
    } rows[] = {
        {BIG, JQTR_T_LONG, {1, 2, 3, 4}, {4, 3, 2, 1}},                 // local value 0x01020304
        {LITTLE, JQTR_T_ULONG, {1, 2, 3, 4}, {1, 2, 3, 4}},
        {BIG, JQTR_T_SHORT, {0x12, 0x34, 0xAB, 0xCD}, {0x34, 0x12, 0xCD, 0xAB}},
        {BIG, JQTR_T_UHYPER, {1, 2, 3, 4, 5, 6, 7, 8}, {8, 7, 6, 5, 4, 3, 2, 1}},
        {BIG, JQTR_T_BYTE, {1, 2, 3}, {1, 2, 3}},
        {BIG, 0, {9, 8}, {9, 8}},                                          // unknown type: bytes
        {EBCDIC_LITTLE, JQTR_T_CHAR, {0xC1, 0x81, 0xF0, 0x40, 0x4A}, {'A', 'a', '0', ' ', '?'}},
        {LITTLE, JQTR_T_CHAR, {0xC1, 0x81}, {0xC1, 0x81}},
    };
    for (const auto &r : rows) {
        exact src(r.in);
        std::vector<uint8_t> dst(r.out.size());
        size_t width = r.in.size() / (r.type == JQTR_T_SHORT ? 2 : r.type == JQTR_T_LONG || r.type == JQTR_T_ULONG ? 4
                                                                : r.type == JQTR_T_UHYPER ? 8 : 1);
        void *end = JQTR1_ConvertArray(r.sender, r.type, src.bytes.get(), dst.data(), (uint32_t)width);
        EXPECT_EQ(dst.data() + dst.size(), end) << r.type;
        EXPECT_EQ(r.out, dst) << r.type;
    }
    uint32_t v;
    uint8_t be[4] = {1, 2, 3, 4};
    JQTR1_ConvertArray(BIG, JQTR_T_LONG, be, &v, 1);
    EXPECT_EQ(0x01020304u, v);
    // In place.
    JQTR1_ConvertArray(BIG, JQTR_T_LONG, be, be, 1);
    EXPECT_EQ(4, be[0]);
}

TEST(RpcConvert, StringsStopAtTheirEndAndNeverReadPastTheSource)
{
    const struct {
        uint32_t sender;
        std::vector<uint8_t> in;
        std::string out;
        uint32_t written;
    } rows[] = {
        {EBCDIC_LITTLE, {0xC1, 0xC2, 0xC3, 0x00}, "ABC", 4},
        {EBCDIC_LITTLE, {0xC1, 0x31, 0xC2, 0x00}, "A", 2},   // 31 translates to NUL
        {EBCDIC_LITTLE, {0xC1, 0x3E}, "A", 2},
        {LITTLE, {'a', 'b', 0, 'c'}, "ab", 3},
        {LITTLE, {'a', 'b', 'c'}, "ab", 3},                  // no NUL within the source: cut
        {EBCDIC_LITTLE, {0xC1, 0xC2}, "A", 2},
    };
    for (const auto &r : rows) {
        exact src(r.in);
        std::vector<char> dst(r.in.size() + 4, '#');
        EXPECT_EQ(r.written, rpc__cvt_string(r.sender, JQTR_DREP_LOCAL, src.bytes.get(), dst.data(),
                                              (uint32_t)src.size));
        EXPECT_EQ(r.out, std::string(dst.data())) << r.out;
        EXPECT_EQ('#', dst[r.in.size()]);   // nothing written past the source's size
    }
    // Towards an EBCDIC side (no program of the system is one).
    char e[3];
    rpc__cvt_string(LITTLE, 0x11, "AB", e, 3);
    EXPECT_EQ(0, memcmp(e, "\xC1\xC2", 3));
}

TEST(RpcConvert, CountedStrings)
{
    const struct {
        uint32_t sender;
        std::vector<uint8_t> in;
        uint32_t count;   // source bytes the caller holds
        ptrdiff_t advance;
        std::string out;
    } rows[] = {
        {LITTLE, {7, 0, 'a', 'b', 'c', 0, 0, 0, 0}, 9, 7, "abc"},
        {BIG, {0, 7, 'a', 'b', 'c', 0, 0, 0, 0}, 9, 7, "abc"},
        {EBCDIC_LITTLE, {4, 0, 0xC1, 0xC2, 0xC3, 0x00}, 6, 4, "ABC"},
        // A length beyond the data held: the conversion stops at the data.
        {LITTLE, {200, 0, 'x', 'y'}, 4, 200, "x"},
        {LITTLE, {5, 0}, 1, 0, ""},
    };
    for (const auto &r : rows) {
        exact src(r.in);
        std::vector<char> dst(256, 0);
        char *end = static_cast<char *>(JQTR1_ConvertArray(r.sender, JQTR_T_STRING, src.bytes.get(), dst.data(),
                                                           r.count));
        EXPECT_EQ(r.advance, end - dst.data()) << r.out;
        EXPECT_EQ(r.out, std::string(dst.data())) << r.out;
    }
}

uint32_t bits32(const void *p)
{
    uint32_t v;
    memcpy(&v, p, 4);
    return v;
}
uint64_t bits64(const void *p)
{
    uint64_t v;
    memcpy(&v, p, 8);
    return v;
}

TEST(RpcConvert, Floats)
{
    const struct {
        const char *what;
        uint32_t sender;
        std::vector<uint8_t> in;
        uint64_t out;
    } rows[] = {
        {"vax f 1.0", VAX, {0x80, 0x40, 0x00, 0x00}, 0x3F800000},
        {"vax f -2.5", VAX, {0x20, 0xC1, 0x00, 0x00}, 0xC0200000},
        {"vax f reserved operand", VAX, {0x00, 0x80, 0x00, 0x00}, 0xFFBFFFFF},
        {"vax f zero", VAX, {0x00, 0x00, 0x00, 0x00}, 0},
        {"vax f exponent 1: signed zero", VAX, {0x80, 0x80, 0x12, 0x34}, 0x80000000},
        {"vax f from a big-endian sender", VAX_BIG, {0x40, 0x80, 0x00, 0x00}, 0x3F800000},
        {"vax g 1.0", VAX, {0x10, 0x40, 0, 0, 0, 0, 0, 0}, 0x3FF0000000000000},
        {"vax g reserved operand", VAX, {0x00, 0x80, 0, 0, 0, 0, 0, 0}, 0xFFF7FFFFFFF7FFFF},
        {"cray 1.0", CRAY_BIG, {0x40, 0x01, 0x80, 0, 0, 0, 0, 0}, 0x3FF0000000000000},
        {"cray -3.0", CRAY_BIG, {0xC0, 0x02, 0xC0, 0, 0, 0, 0, 0}, 0xC008000000000000},
        {"cray zero", CRAY_BIG, {0, 0, 0, 0, 0, 0, 0, 0}, 0},
        {"cray overflow", CRAY_BIG, {0x60, 0x00, 0x80, 0, 0, 0, 0, 0}, 0x7FF0000000000000},
        {"ieee double big-endian", BIG, {0x3F, 0xF0, 0, 0, 0, 0, 0, 0}, 0x3FF0000000000000},
        {"ieee single big-endian", BIG, {0x3F, 0x80, 0, 0}, 0x3F800000},
        {"ieee single little-endian", LITTLE, {0, 0, 0x80, 0x3F}, 0x3F800000},
        {"cray single: byte order only", CRAY_BIG, {1, 2, 3, 4}, 0x01020304},
    };
    for (const auto &r : rows) {
        exact src(r.in);
        uint8_t out[8] = {};
        if (r.in.size() == 4) {
            rpc__cvt_short_float(r.sender, JQTR_DREP_LOCAL, src.bytes.get(), out);
            EXPECT_EQ(r.out, bits32(out)) << r.what;
            JQTR1_ConvertArray(r.sender, JQTR_T_FLOAT, src.bytes.get(), out, 1);
            EXPECT_EQ(r.out, bits32(out)) << r.what;
        } else {
            rpc__cvt_long_float(r.sender, JQTR_DREP_LOCAL, src.bytes.get(), out);
            EXPECT_EQ(r.out, bits64(out)) << r.what;
            JQTR1_ConvertArray(r.sender, JQTR_T_DOUBLE, src.bytes.get(), out, 1);
            EXPECT_EQ(r.out, bits64(out)) << r.what;
        }
    }
}

TEST(RpcConvert, FloatWithoutAConversionArrivesAsNaN)
{
    for (uint32_t code : {3u, 7u, 0xFFu}) {
        uint32_t sender = code << 8 | 1;
        float f = 1.5f;
        double d = 2.5;
        rpc__cvt_short_float(sender, JQTR_DREP_LOCAL, &f, &f);
        rpc__cvt_long_float(sender, JQTR_DREP_LOCAL, &d, &d);
        EXPECT_TRUE(std::isnan(f)) << code;
        EXPECT_TRUE(std::isnan(d)) << code;
    }
    (void)HEXFLOAT;
}

TEST(RpcConvert, StaticBlockAndInitData)
{
    const JQTR_static_t *s = JQTR1_StaticData();
    EXPECT_EQ(80u, s->size);
    EXPECT_EQ(JQTR_DREP_LOCAL, s->drep);
    EXPECT_EQ('A', s->ebcdic_to_ascii[0xC1]);
    EXPECT_EQ(0xC1, s->ascii_to_ebcdic['A']);
    // The tables are not inverses: ASCII 1C comes back otherwise, EBCDIC 30 is NUL.
    EXPECT_NE(0x1C, s->ebcdic_to_ascii[s->ascii_to_ebcdic[0x1C]]);
    EXPECT_EQ(0, s->ebcdic_to_ascii[0x30]);

    uint8_t small[16 + 8];
    memset(small, 0xEE, sizeof small);
    uint32_t size = 16;
    memcpy(small, &size, 4);
    JQTR1_InitData(small);
    EXPECT_EQ(16u, bits32(small));
    EXPECT_EQ(JQTR_DREP_LOCAL, bits32(small + 4));
    EXPECT_EQ(0, memcmp(small + 8, reinterpret_cast<const uint8_t *>(s) + 8, 8));
    EXPECT_EQ(0xEE, small[16]);   // nothing past the caller's size

    uint8_t big[200];
    memset(big, 0xEE, sizeof big);
    size = 200;
    memcpy(big, &size, 4);
    JQTR1_InitData(big);
    EXPECT_EQ(200u, bits32(big));
    EXPECT_EQ(0, memcmp(big + 4, reinterpret_cast<const uint8_t *>(s) + 4, 76));
    EXPECT_EQ(0xEE, big[80]);
}

} // namespace
