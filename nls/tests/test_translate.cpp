// String translation between code pages: parameter checks, the direct
// conversion, the conversion through UTF-16 with its options, the bytes
// against the uconv peer, and the conversion ratio.
#include "nls2_int.h"
#include "nls_test.h"

#include <cstring>
#include <string>
#include <thread>
#include <vector>

using nlstest::bytes;
using nlstest::hex;

namespace {

struct result {
    int32_t amount, status, consumed;
    std::string dest;   // the whole destination buffer
};

// Translates into a destination of destLen bytes prefilled with 'x'.
result translate(int32_t dcp, int32_t destLen, int32_t scp, const std::string &src, int32_t srcLen,
                 uint32_t options)
{
    std::string dest(size_t(destLen > 0 ? destLen : 0), 'x');
    result r{};
    r.consumed = -1;
    r.status = -1;
    r.amount = NLS2_TranslateString(dcp, dest.data(), destLen, scp, src.c_str(), srcLen, &r.consumed, options,
                                    &r.status);
    r.dest = dest;
    return r;
}

TEST(nls_translate_params, refused_before_anything_is_converted)
{
    struct {
        int32_t dcp, destLen, scp, srcLen;
        uint32_t options;
        int32_t status;
    } const cases[] = {
        {367, 10, 1208, 3, 0x10, NLS2_ST_PARAM},      // no mode bit
        {367, 10, 1208, 3, 0x80000000, NLS2_ST_PARAM},
        {367, 0, 1208, 5, 0, NLS2_ST_PARAM},          // no room for a non-empty source
        {367, -1, 1208, 3, 0, NLS2_ST_PARAM},
        {367, 10, 0, 3, 0, NLS2_ST_PARAM},
        {0, 10, 1208, 3, 0, NLS2_ST_PARAM},
        {367, 10, 1208, 0, 0, 0},                     // nothing to do
        {367, 0, 1208, 0, 0, 0},
        {367, 10, 99999, 3, 0, U_FILE_ACCESS_ERROR},  // source converter
        {99999, 10, 1208, 3, 0, U_FILE_ACCESS_ERROR}, // destination converter
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(testing::Message() << c.dcp << " " << c.destLen << " " << c.scp << " " << c.srcLen << " "
                                        << std::hex << c.options);
        result r = translate(c.dcp, c.destLen, c.scp, "ABC", c.srcLen, c.options);
        EXPECT_EQ(r.amount, 0);
        EXPECT_EQ(r.status, c.status);
        EXPECT_EQ(r.consumed, 0);
        EXPECT_EQ(r.dest, std::string(size_t(c.destLen > 0 ? c.destLen : 0), 'x'));
    }
}

struct xlate_case {
    const char *what;
    int32_t dcp, destLen, scp;
    std::string src;
    int32_t srcLen;
    uint32_t options;
    int32_t amount, status, consumed;
    std::string dest;
};

void check(const xlate_case &c)
{
    SCOPED_TRACE(c.what);
    result r = translate(c.dcp, c.destLen, c.scp, c.src, c.srcLen, c.options);
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.amount, c.amount);
    EXPECT_EQ(r.consumed, c.consumed);
    if (!c.dest.empty()) {
        EXPECT_EQ(hex(r.dest), hex(c.dest));
    }
}

TEST(nls_translate_direct, amounts_terminators_and_overflow)
{
    const xlate_case cases[] = {
        {"-1 into 10: terminator counted", 367, 10, 1208, "ABC", -1, 0, 4, 0, 3, bytes("ABC\0xxxxxx", 10)},
        {"length 3: zero byte written, not counted", 367, 10, 1208, "ABC", 3, 0, 3, 0, 3, bytes("ABC\0xxxxxx", 10)},
        {"option 8 counts it", 367, 10, 1208, "ABC", 3, 8, 4, 0, 3, bytes("ABC\0xxxxxx", 10)},
        {"-2 ends at the zero byte but counts nothing", 367, 10, 1208, "ABC", -2, 0, 3, 0, 3, ""},
        {"exact fit: no zero byte", 367, 3, 1208, "ABC", -1, 0, 3, 0, 3, "ABC"},
        {"too small", 367, 2, 1208, "ABC", -1, 0, 0, NLS2_ST_BUFFER, 0, ""},
        {"UTF-16LE: two zero bytes", 57359, 10, 1208, "AB", -1, 0, 6, 0, 2, bytes("A\0B\0\0\0xxxx", 10)},
        {"UTF-16LE: second zero byte out of reach", 57359, 5, 1208, "AB", -1, 0, 5, 0, 2, bytes("A\0B\0\0", 5)},
        {"UTF-32 is not two-NUL", 57361, 12, 1208, "A", -1, 0, 5, 0, 1, bytes("A\0\0\0\0xxxxxxx", 12)},
        {"EBCDIC", 37, 8, 1208, "Gr\xc3\xbc\xc3\x9f" "e", 7, 0, 5, 0, 7, bytes("\xc7\x99\xdc\x59\x85\0xx", 8)},
        {"same code page both sides", 1208, 8, 1208, "\xc3\xa9t\xc3\xa9", 5, 0, 5, 0, 5, ""},
        {"from UTF-16LE", 1208, 8, 57359, bytes("A\0\xe9\0", 4), 4, 8, 4, 0, 4, bytes("A\xc3\xa9\0xxxx", 8)},
    };
    for (const auto &c : cases)
        check(c);
}

TEST(nls_translate_through_utf16, fill_trailing_strip_and_terminate)
{
    const xlate_case cases[] = {
        {"fill", 367, 6, 1208, "AB  ", 4, 0x100, 6, 0, 0, "AB    "},
        {"fill, terminated", 367, 6, 1208, "AB  ", 4, 0x108, 6, 0, 0, bytes("AB   \0", 6)},
        {"trailing: bytes after the zero untouched", 367, 10, 1208, "AB  ", 4, 0x200, 10, 0, 0,
         bytes("AB  \0xxxxx", 10)},
        {"trailing, terminated", 367, 10, 1208, "AB  ", 4, 0x208, 10, 0, 0, bytes("AB  \0xxxx\0", 10)},
        {"trailing cut to the destination", 367, 3, 1208, "AB  ", 4, 0x200, 3, 0, 0, "AB "},
        {"fill and trailing: fill wins", 367, 6, 1208, "AB  ", 4, 0x300, 6, 0, 0, "AB    "},
        {"too small after stripping", 367, 4, 1208, "ABCDEF", 6, 0x100, 0, NLS2_ST_BUFFER, 0, ""},
        {"terminator needs room too", 367, 6, 1208, "ABCDEF", 6, 0x108, 0, NLS2_ST_BUFFER, 0, ""},
        {"blanks only", 367, 8, 1208, " \t \t", 4, 0x100, 8, 0, 0, "        "},
        {"wide blanks are blanks", 367, 4, 1208, "A\xe3\x80\x80\t", -1, 0x100, 4, 0, 0, "A   "},
        {"strip", 367, 10, 1208, "AB \t", 4, 0x4000, 2, 0, 0, bytes("AB\0xxxxxxx", 10)},
        {"strip, terminated", 367, 10, 1208, "AB  ", 4, 0x4008, 3, 0, 0, bytes("AB\0xxxxxxx", 10)},
        {"strip wins over fill", 367, 10, 1208, "AB  ", 4, 0x4100, 2, 0, 0, ""},
        {"strip into UTF-16LE, terminated", 57359, 10, 1208, "AB  ", 4, 0x4008, 6, 0, 0,
         bytes("A\0B\0\0\0xxxx", 10)},
        {"no mode selected", 367, 10, 1208, "AB", 2, 0x48, 0, NLS2_ST_OPTION, 0, ""},
        {"no mode, but too small first", 367, 1, 1208, "AB", 2, 0x48, 0, NLS2_ST_BUFFER, 0, ""},
        // A space takes two bytes in UTF-16: the overflow drops spaces, not text.
        {"fill into UTF-16LE", 57359, 10, 1208, "AB  ", 4, 0x100, 10, 0, 0, bytes("A\0B\0 \0 \0 \0", 10)},
        {"fill into UTF-16LE, terminated", 57359, 12, 1208, "AB", 2, 0x108, 12, 0, 0,
         bytes("A\0B\0 \0 \0 \0\0\0", 12)},
        {"fill into EBCDIC", 37, 4, 1208, "AB", 2, 0x100, 4, 0, 0, "\xc1\xc2\x40\x40"},
    };
    for (const auto &c : cases)
        check(c);
}

// Stateful converters are reset between uses of the thread's cache: the
// UTF-16 converter writes its byte-order mark (little-endian here) on every call.
TEST(nls_translate_cache, converters_come_back_reset)
{
    for (int i = 0; i < 3; ++i) {
        result r = translate(57368, 8, 1208, "A", 1, 0);
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(hex(r.dest.substr(0, size_t(r.amount))), "fffe4100");
    }
    // A converter left in the middle of a character by a failed call.
    result bad = translate(367, 10, 1208, "\xe2\x82", 2, 0);
    result good = translate(367, 10, 1208, "AB", 2, 0);
    EXPECT_EQ(good.status, 0);
    EXPECT_EQ(good.dest.substr(0, 2), "AB");
    (void)bad;
}

TEST(nls_translate_cache, threads_translate_independently)
{
    std::vector<std::thread> threads;
    std::vector<int> bad(8, 0);
    for (int t = 0; t < 8; ++t)
        threads.emplace_back([t, &bad] {
            for (int i = 0; i < 300; ++i) {
                char out[16];
                int32_t st = 0, used = 0;
                int32_t cp = (i + t) % 2 ? 37 : 57359;
                int32_t n = NLS2_TranslateString(cp, out, sizeof out, 1208, "Gr\xc3\xbc\xc3\x9f" "e", 7, &used, 0, &st);
                if (st != 0 || n != (cp == 37 ? 5 : 10))
                    ++bad[size_t(t)];
            }
        });
    for (auto &t : threads)
        t.join();
    EXPECT_EQ(bad, std::vector<int>(8, 0));
}

// The bytes of the direct conversion equal those of uconv for the same
// converter, both ways.
TEST(nls_translate_peer, direct_bytes_equal_uconv)
{
    struct {
        int32_t id;
        const char *uconv_name;
        const char *utf8;
    } const cases[] = {
        {37, "cp037", "Gr\xc3\xbc\xc3\x9f" "e, na\xc3\xafve caf\xc3\xa9!"},
        {1141, "ibm-1141", "Stra\xc3\x9f" "e 5 \xe2\x82\xac"},
        {285, "ibm-285", "\xc2\xa3" "5 [x]"},
        {819, "iso-8859-1", "caf\xc3\xa9 \xc2\xbd"},
        {367, "us-ascii", "plain text {}"},
        {57359, "utf-16le", "Gr\xc3\xbc\xc3\x9f" "e \xe6\x9d\xb1\xe4\xba\xac \xf0\x9f\x98\x80"},
        {1200, "utf-16be", "\xe6\x9d\xb1\xe4\xba\xac"},
        {57371, "gb18030", "\xe6\x9d\xb1\xe4\xba\xac \xf0\x9f\x98\x80"},
        {932, "ibm-943_P15A-2003", "\xe6\x9d\xb1\xe4\xba\xac"},
        {930, "ibm-930", "A\xe6\x9d\xb1\xe4\xba\xac" "B"},
        {1208, "utf-8", "\xc3\xa9"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.uconv_name);
        std::string src = c.utf8;
        auto peer = nlstest::run({"uconv", "-f", "utf-8", "-t", c.uconv_name}, src);
        ASSERT_EQ(peer.exit_code, 0);
        result r = translate(c.id, 256, 1208, src, int32_t(src.size()), 0);
        ASSERT_EQ(r.status, 0);
        EXPECT_EQ(hex(r.dest.substr(0, size_t(r.amount))), hex(peer.out));

        auto back = nlstest::run({"uconv", "-f", c.uconv_name, "-t", "utf-8"}, peer.out);
        ASSERT_EQ(back.exit_code, 0);
        result b = translate(1208, 256, c.id, peer.out, int32_t(peer.out.size()), 0);
        ASSERT_EQ(b.status, 0);
        EXPECT_EQ(b.dest.substr(0, size_t(b.amount)), back.out);
    }
}

TEST(nls_conversion_ratio, smallest_multiple_of_the_source_width)
{
    struct {
        int32_t dest, source, ratio, status;
    } const cases[] = {
        {1208, 367, 3, 0},    // p 3, q 1
        {367, 1208, 3, 0},    // p 1, q 3
        {57359, 1208, 3, 0},  // p 2, q 3
        {1208, 57359, 4, 0},  // p 3, q 2
        {57359, 57371, 4, 0}, // p 2, q 4
        {819, 819, 1, 0},
        {99999, 367, 1, U_FILE_ACCESS_ERROR},
        {367, 99999, 1, U_FILE_ACCESS_ERROR},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(testing::Message() << c.dest << " <- " << c.source);
        nlstest::locale d(NLS2_LANG_EN_US, c.dest), s(NLS2_LANG_EN_US, c.source);
        ASSERT_TRUE(d.get() && s.get());
        int32_t st = -1;
        EXPECT_EQ(NLS2_ConversionRatio(d, s, &st), c.ratio);
        EXPECT_EQ(st, c.status);
    }
}

} // namespace
