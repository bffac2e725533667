// Format streams and text utilities: the printf engine's conversions, the
// line records handed to output routines, the hex dump with folding, Base64,
// the tokenizer and the case-insensitive comparison.
#include "bss1.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <string>
#include <vector>

namespace {

// Collects what BSS1_Format delivers; the engine's own output (one "\n"
// behind each line) has its last newline removed.
uint32_t collect_text(void *user, const char *text, uint32_t length)
{
    if (text)
        static_cast<std::string *>(user)->append(text, length);
    return 0;
}

// Deliberately without the printf attribute: the table also pins the
// engine's behaviour for forms that the compiler would warn about.
std::string F(const char *format, ...)
{
    std::string out;
    va_list ap;
    va_start(ap, format);
    EXPECT_EQ(BSS1_Format(collect_text, &out, format, ap), 0u);
    va_end(ap);
    if (!out.empty() && out.back() == '\n')
        out.pop_back();
    return out;
}

struct record {
    bool continued;
    std::string text;
    bool operator==(const record &o) const { return continued == o.continued && text == o.text; }
};

std::ostream &operator<<(std::ostream &os, const record &r)
{
    return os << (r.continued ? "+" : "") << '[' << r.text << ']';
}

// Output routine that keeps every record, the batches and the end call.
struct sink {
    std::vector<record> records;
    std::vector<uint32_t> batches;
    uint32_t prefix = 0;
    bool ended = false;
    static uint32_t output(void *context, const uint8_t *r, uint32_t count)
    {
        sink *s = static_cast<sink *>(context);
        if (!r) {
            s->ended = true;
            return 0;
        }
        s->batches.push_back(count);
        for (uint32_t i = 0; i < count; i++) {
            uint32_t len = r[0] & 0x7F;
            EXPECT_GE(len, s->prefix);
            s->records.push_back({(r[0] & 0x80) != 0, std::string(reinterpret_cast<const char *>(r + 1 + s->prefix),
                                                                  len - s->prefix)});
            r += 1 + len;
        }
        EXPECT_EQ(r[0], 0) << "the byte behind the last record";
        return 0;
    }
};

TEST(FormatEngine, ConversionsTable)
{
    int n32 = -1;
    short n16 = -1;
    long long n64 = -1;
    struct {
        std::string got;
        const char *want;
    } cases[] = {
        {F("%5.3d", 7), "  007"},
        {F("%05d", -42), "-0042"},
        {F("%#x", 255), "0xff"},
        {F("%#X", 255), "0XFF"},
        {F("%x", 255), "ff"},
        {F("%#o", 8), "010"},
        {F("%o", 8), "10"},
        {F("%.0d", 0), "0"},
        {F("%d|%i", -1, 2147483647), "-1|2147483647"},
        {F("%u", -1), "4294967295"},
        {F("%+d|% d|%+ d|% u", 5, 5, 5, 5u), "+5| 5|+5|5"},
        {F("%-5d|%5d|", 42, 42), "42   |   42|"},
        {F("%08.3d", 42), "00000042"},          // zero padding also with a precision
        {F("%*d|%-*d|", 4, 7, 3, 7), "   7|7  |"},
        {F("%08lX", 0xABCUL), "00000ABC"},
        {F("%lld", LLONG_MIN), "-9223372036854775808"},
        {F("%Ld", LLONG_MIN), "-9223372036854775808"},
        {F("%ld|%lu", LONG_MAX, ULONG_MAX), "9223372036854775807|18446744073709551615"},
        {F("%llx", 0x123456789abcdef0ULL), "123456789abcdef0"},
        {F("%zu|%zd", size_t(123), ptrdiff_t(-4)), "123|-4"},
        {F("%p", reinterpret_cast<void *>(0x1A2B)), "1A2B"},
        {F("%#p", reinterpret_cast<void *>(0x1A2B)), "0X1A2B"},
        {F("%p", reinterpret_cast<void *>(0x123456789ABCDEF0ULL)), "123456789ABCDEF0"},
        {F("%p|%8p", nullptr, nullptr), "NULL|NULL"},
        {F("%5c|%c", 'x', 'y'), "x|y"},
        {F("%s|%8s|", "ab", nullptr), "ab|NULL|"},
        {F("%6s|%-6s|", "ab", "cd"), "    ab|cd    |"},
        {F("%.3s|%.*s|%.5s|", "abcdef", 2, "abcdef", "ab"), "abc|ab|ab|"},
        {F("%5.1f|%e|%g|%-6.2f|", 3.14159, 1.5, 0.5, 2.0), "  3.1|1.500000e+00|0.5|2.00  |"},
        {F("100%%"), "100%"},
        {F("%5%|"), "%|"},
        {F("abc%"), "abc"},
        {F("a%qb"), "ab"},                     // unknown conversion: dropped with its specification
        {F("ab%n%hn%lln", &n32, &n16, &n64), "ab"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(c.got, c.want);
    EXPECT_EQ(n32, 2);
    EXPECT_EQ(n16, 2);
    EXPECT_EQ(n64, 2);
}

TEST(FormatEngine, LongTextAndFillCrossLineBoundaries)
{
    std::string big(1000, 'z');
    EXPECT_EQ(F("%s", big.c_str()), std::string(127, 'z') + "\n" + std::string(127, 'z') + "\n" +
                                        std::string(127, 'z') + "\n" + std::string(127, 'z') + "\n" +
                                        std::string(127, 'z') + "\n" + std::string(127, 'z') + "\n" +
                                        std::string(127, 'z') + "\n" + std::string(111, 'z'));
    std::string padded = F("%300d", 5);
    EXPECT_EQ(padded.size(), 302u);   // two record ends
    EXPECT_EQ(padded.back(), '5');
}

TEST(FormatStream, LongLineIsCutIntoContinuedRecords)
{
    sink s;
    BSS1_format_t *f;
    ASSERT_EQ(BSS1_NewFormat(&f, &s, sink::output, 512, 0), 0u);
    std::string line(300, 'a');
    line[127] = 'b';
    line[254] = 'c';
    BSS1_PrintFormat(f, "%s\n", line.c_str());
    EXPECT_EQ(BSS1_EndFormat(f), 0u);
    ASSERT_EQ(s.records.size(), 3u);
    EXPECT_EQ(s.records[0], (record{true, line.substr(0, 127)}));
    EXPECT_EQ(s.records[1], (record{true, line.substr(127, 127)}));
    EXPECT_EQ(s.records[2], (record{false, line.substr(254)}));
    EXPECT_TRUE(s.ended);
}

TEST(FormatStream, LineEndsAndHalfLines)
{
    sink s;
    BSS1_format_t *f;
    ASSERT_EQ(BSS1_NewFormat(&f, &s, sink::output, 512, 0), 0u);
    BSS1_PrintFormat(f, "a\r\nb\n");
    BSS1_PrintFormat(f, "c\rd\n\n");
    BSS1_PrintFormat(f, "half");
    EXPECT_TRUE(s.records.empty()) << "nothing is delivered before a flush or a full area";
    EXPECT_EQ(BSS1_FlushFormat(f), 0u);
    BSS1_PrintFormat(f, " more");
    EXPECT_EQ(BSS1_EndFormat(f), 0u);
    std::vector<record> want = {{false, "a"}, {false, "b"},   {false, "c\rd"},
                                {false, ""},  {true, "half"}, {false, " more"}};
    EXPECT_EQ(s.records, want);
}

TEST(FormatStream, PrefixAreaIsReservedInEveryRecord)
{
    sink s;
    s.prefix = 20;
    BSS1_format_t *f;
    ASSERT_EQ(BSS1_NewFormat(&f, &s, sink::output, 100, 20), 0u);
    std::string line(200, 'p');
    BSS1_PrintFormat(f, "%s\nx\n", line.c_str());
    BSS1_EndFormat(f);
    std::vector<record> want = {{true, std::string(107, 'p')}, {false, std::string(93, 'p')}, {false, "x"}};
    EXPECT_EQ(s.records, want);
}

TEST(FormatStream, RecordsAreDeliveredInBatchesWhenTheAreaFills)
{
    sink s;
    BSS1_format_t *f;
    ASSERT_EQ(BSS1_NewFormat(&f, &s, sink::output, 2000, 0), 0u);
    for (int i = 0; i < 1000; i++)
        BSS1_PrintFormat(f, "line %04d of the batch test\n", i);
    BSS1_EndFormat(f);
    ASSERT_EQ(s.records.size(), 1000u);
    for (int i = 0; i < 1000; i++)
        ASSERT_EQ(s.records[i].text, F("line %04d of the batch test", i));
    EXPECT_GT(s.batches.size(), 5u);
    EXPECT_GT(s.batches[0], 50u);
}

TEST(FormatStream, BeginFormatHandsOverLinesAsOneText)
{
    struct calls {
        std::vector<std::string> texts;
        bool ended = false;
        static uint32_t routine(void *user, const char *text, uint32_t length)
        {
            calls *c = static_cast<calls *>(user);
            if (text)
                c->texts.emplace_back(text, length);
            else
                c->ended = length == 0;
            return 0;
        }
    } c;
    BSS1_format_t *f;
    ASSERT_EQ(BSS1_BeginFormat(&f, calls::routine, &c), 0u);
    BSS1_PrintFormat(f, "one\ntwo\nthr");
    BSS1_PrintFormat(f, "ee");
    EXPECT_EQ(BSS1_EndFormat(f), 0u);
    ASSERT_EQ(c.texts.size(), 1u);
    EXPECT_EQ(c.texts[0], "one\ntwo\nthree\n");
    EXPECT_TRUE(c.ended);
}

TEST(FormatDump, FoldsRepeatedLines)
{
    sink s;
    BSS1_format_t *f;
    ASSERT_EQ(BSS1_NewFormat(&f, &s, sink::output, 4096, 0), 0u);
    uint8_t zeros[64] = {};
    BSS1_Dump(f, zeros, sizeof zeros);
    uint8_t mixed[66];
    memset(mixed, 'A', 32);
    memset(mixed + 32, 'B', 16);
    memcpy(mixed + 48, "0123456789abcdef\n~", 18);
    BSS1_PrintFormat(f, "half");
    BSS1_Dump(f, mixed, sizeof mixed);
    BSS1_Dump(f, mixed, 0);
    BSS1_EndFormat(f);
    std::vector<record> want = {
        {false, "    00000000    00000000 00000000  00000000 00000000  ................"},
        {false, "    **************  00000010 - 00000040: Same as above  **************"},
        {false, "half"},
        {false, "    00000000    41414141 41414141  41414141 41414141  AAAAAAAAAAAAAAAA"},
        {false, "    **************  00000010 - 00000020: Same as above  **************"},
        {false, "    00000020    42424242 42424242  42424242 42424242  BBBBBBBBBBBBBBBB"},
        {false, "    00000030    30313233 34353637  38396162 63646566  0123456789abcdef"},
        {false, "    00000040    0A7E                                  .~              "},
    };
    EXPECT_EQ(s.records, want);
}

TEST(Base64, EncodeTable)
{
    struct {
        const char *data;
        uint32_t room;
        uint32_t status;
        const char *text;
    } cases[] = {
        {"", 1, 0, ""},
        {"f", 5, 0, "Zg=="},
        {"fo", 5, 0, "Zm8="},
        {"foo", 5, 0, "Zm9v"},
        {"foo", 4, BSS1_B64_NoRoom, ""},
        {"foobar", 9, 0, "Zm9vYmFy"},
        {"foobar", 8, BSS1_B64_NoRoom, ""},
        {"\xff\xfe\x00", 5, 0, "//4A"},
    };
    for (const auto &c : cases) {
        char out[32];
        uint32_t len = c.room;
        uint32_t n = c.data[0] == '\xff' ? 3 : uint32_t(strlen(c.data));
        EXPECT_EQ(BSS1_Encode64(out, &len, c.data, n), c.status) << c.data;
        EXPECT_EQ(std::string(out, len), c.text) << c.data;
    }
}

TEST(Base64, DecodeTable)
{
    struct {
        const char *text;
        uint32_t room;
        uint32_t status;
        const char *bytes;   // for 66: the length needed, as text
    } cases[] = {
        {"Zm9vYmFy", 6, 0, "foobar"},
        {"Zm8=", 6, 0, "fo"},
        {"Zg==", 6, 0, "f"},
        {"Zg==Zg", 6, 0, "f"},              // reading stops after the second "="
        {"Zm9vYg", 6, 0, "foo"},            // an incomplete last group is ignored
        {"Zm8=Zg", 6, BSS1_B64_AfterPad, nullptr},
        {"Zm9v!", 6, BSS1_B64_BadChar, nullptr},
        {"Zm9v YmFy", 6, BSS1_B64_BadChar, nullptr},
        {"Zm9vYmFy", 3, BSS1_B64_Overflow, "6"},  // no silent truncation behind a full buffer
        {"Zm9vYmFy", 5, BSS1_B64_Overflow, "6"},
    };
    for (const auto &c : cases) {
        char out[16];
        uint32_t len = c.room;
        EXPECT_EQ(BSS1_Decode64(out, &len, c.text, -1), c.status) << c.text;
        if (c.status == 0) {
            EXPECT_EQ(std::string(out, len), c.bytes) << c.text;
        } else if (c.bytes) {
            EXPECT_EQ(len, uint32_t(atoi(c.bytes))) << c.text;
        }
    }
}

TEST(TextUtilities, TokenizeWithAndWithoutDelimiters)
{
    auto all = [](const char *text, const char *delims) {
        std::vector<std::string> out;
        const char *cursor = text;
        uint32_t left = uint32_t(strlen(text));
        const char *tok;
        uint32_t len;
        while (BSS1_Tokenize(&cursor, &left, &tok, &len, delims) == 0)
            out.emplace_back(tok, len);
        out.emplace_back("<5>");
        return out;
    };
    EXPECT_EQ(all("a;b", ";"), (std::vector<std::string>{"a", ";", "b", "<5>"}));
    EXPECT_EQ(all("  foo bar\t\n", nullptr), (std::vector<std::string>{"foo", "bar", "<5>"}));
    EXPECT_EQ(all("x = 1 ,y", " =,"), (std::vector<std::string>{"x", "=", "1", ",", "y", "<5>"}));
    EXPECT_EQ(all("", nullptr), (std::vector<std::string>{"<5>"}));

    // the cursor variables themselves as outputs: they receive the token
    const char *p = "  one two";
    uint32_t n = 9;
    EXPECT_EQ(BSS1_Tokenize(&p, &n, &p, &n, nullptr), 0u);
    EXPECT_EQ(std::string(p, n), "one");
}

TEST(TextUtilities, MatchAndCase)
{
    struct {
        const char *a, *b;
        uint32_t n;
        int sign;
    } cases[] = {
        {"ABC", "abd", 0, -1}, {"abc", "ab", 0, 1},   {"ab", "abc", 0, -1}, {"Hello", "hELLO", 0, 0},
        {"abcX", "ABCy", 3, 0}, {"abcX", "ABCy", 4, -1}, {"a", "a", 5, 0},   {"[", "{", 0, -1},
    };
    for (const auto &c : cases) {
        int r = BSS1_Match(c.a, c.b, c.n);
        EXPECT_EQ((r > 0) - (r < 0), c.sign) << c.a << " " << c.b << " " << c.n;
    }
    EXPECT_EQ(BSS1_Match("ABC", "abd", 0), 'c' - 'd');
    char text[] = "MiXed 123 Case";
    EXPECT_STREQ(BSS1_ToLower(text, 5), "mixed 123 Case");
    EXPECT_STREQ(BSS1_ToUpper(text, sizeof text - 1), "MIXED 123 CASE");
}

TEST(DefaultStream, CompleteLinesReachStandardOutput)
{
    testing::internal::CaptureStdout();
    BSS1_PrintFormat(nullptr, "hello %s\n", "world");
    BSS1_PrintFormat(nullptr, "part ");
    BSS1_PrintFormat(nullptr, "two\n");
    uint8_t bytes[4] = {1, 2, 3, 4};
    BSS1_Dump(nullptr, bytes, 4);
    fflush(stdout);
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(out, "hello world\npart two\n    00000000    01020304                              ....            \n");
}

} // namespace
