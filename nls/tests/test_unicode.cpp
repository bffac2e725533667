// Conversions between a locale's code page and UTF-8 or UTF-16, case
// mapping, character measures, Unicode streams and signatures.
#include "nls2_int.h"
#include "nls_test.h"

#include <cstring>
#include <string>

using nlstest::bytes;
using nlstest::hex;
using nlstest::locale;

namespace {

TEST(nls_utf16, to_and_from_the_locales_code_page)
{
    locale utf8(NLS2_LANG_EN_US, 1208), ascii(NLS2_LANG_EN_US, 367), le(NLS2_LANG_EN_US, 57359);
    UChar u[10];
    std::fill(std::begin(u), std::end(u), u'x');
    int32_t st = -1;
    EXPECT_EQ(NLS2_toUTF16(utf8, "Ab", -1, u, 10, &st), 2);
    EXPECT_EQ(st, 0);
    EXPECT_EQ(std::u16string(u, 4), std::u16string(u"Ab\0x", 4));

    char out[10];
    std::memset(out, 'x', sizeof out);
    EXPECT_EQ(NLS2_fromUTF16(ascii, u"Ab", 10, out, 2, &st), 2);
    EXPECT_EQ(st, 0);
    EXPECT_EQ(std::string(out, 4), bytes("Ab\0x", 4));

    // Extended ids work through the fixed table.
    EXPECT_EQ(NLS2_fromUTF16(le, u"Ab", 10, out, -1, &st), 4);
    EXPECT_EQ(std::string(out, 4), bytes("A\0b\0", 4));
    EXPECT_EQ(NLS2_fromUTF16(ascii, u"Abc", 2, out, -1, &st), 0);
    EXPECT_EQ(st, NLS2_ST_BUFFER);
}

TEST(nls_utf8, to_and_from_the_locales_code_page)
{
    locale ebcdic(NLS2_LANG_EN_US, 37), le(NLS2_LANG_EN_US, 57359);
    char out[16];
    int32_t st = -1;
    EXPECT_EQ(NLS2_toUTF8(ebcdic, "\xc7\x99\xdc\x59\x85", 5, out, sizeof out, &st), 7);
    EXPECT_EQ(st, 0);
    EXPECT_EQ(std::string(out), "Gr\xc3\xbc\xc3\x9f" "e");
    EXPECT_EQ(NLS2_fromUTF8(ebcdic, out, sizeof out, "Gr\xc3\xbc\xc3\x9f" "e", -1, &st), 5);
    EXPECT_EQ(hex(std::string(out, 6)), "c799dc598500");
    EXPECT_EQ(NLS2_fromUTF8(le, out, sizeof out, "A", -1, &st), 2);
    EXPECT_EQ(NLS2_toUTF8(ebcdic, "\xc1", 1, out, 0, &st), 0);
    EXPECT_EQ(st, NLS2_ST_BUFFER);
    EXPECT_EQ(NLS2_toUTF8(ebcdic, "", 0, out, sizeof out, &st), 0);
    EXPECT_EQ(st, 0);
}

TEST(nls_utf8, string_to_unicode_opens_the_id_as_a_ccsid)
{
    locale ebcdic(NLS2_LANG_EN_US, 37), le(NLS2_LANG_EN_US, 57359);
    char out[16] = {};
    int32_t st = -1;
    EXPECT_EQ(NLS2_StringToUnicode(ebcdic, out, sizeof out, "\xc1\xc2", 2, &st), 2);
    EXPECT_EQ(st, 0);
    EXPECT_STREQ(out, "AB");
    EXPECT_EQ(NLS2_UnicodeToString(ebcdic, out, sizeof out, "AB", 2, &st), 2);
    EXPECT_EQ(hex(std::string(out, 2)), "c1c2");
    EXPECT_EQ(NLS2_StringToUnicode(le, out, sizeof out, "A", 1, &st), 0);
    EXPECT_EQ(st, U_FILE_ACCESS_ERROR);
    EXPECT_EQ(NLS2_StringToUnicode(ebcdic, out, sizeof out, "A", -1, &st), 0);
    EXPECT_EQ(st, NLS2_ST_PARAM);
}

TEST(nls_map_string, case_mapping_by_locale)
{
    locale en(NLS2_LANG_EN_US, 1208), tr(NLS2_LANGUAGE_ID(792, 39), 1208), le(NLS2_LANG_EN_US, 57359);
    struct {
        NLS2_Locale *loc;
        const char *src;
        uint32_t mode;
        int32_t result;
        const char *out;
    } const cases[] = {
        {en, "abc", NLS2_MAP_UPPER, 3, "ABC"},
        {en, "ABC", NLS2_MAP_LOWER, 3, "abc"},
        {en, "Stra\xc3\x9f" "e", NLS2_MAP_FOLDCASE, 7, "strasse"},
        {tr, "i", NLS2_MAP_UPPER, 2, "\xc4\xb0"},           // dotted capital I
        {en, "i", NLS2_MAP_UPPER, 1, "I"},
        {en, "\xc3\x9f\xc3\x9f", NLS2_MAP_UPPER, U_BUFFER_OVERFLOW_ERROR, nullptr}, // SSSS is longer
        {en, "abc", 0x1, NLS2_ST_PARAM, nullptr},
        {le, "abc", NLS2_MAP_UPPER, U_FILE_ACCESS_ERROR, nullptr},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.src);
        char out[16] = {};
        EXPECT_EQ(NLS2_MapString(c.loc, out, sizeof out, c.src, -1, c.mode), c.result);
        if (c.out) {
            EXPECT_STREQ(out, c.out);
        }
    }
    char tiny[2];
    EXPECT_EQ(NLS2_MapString(en, tiny, sizeof tiny, "abc", 3, NLS2_MAP_UPPER), U_BUFFER_OVERFLOW_ERROR);
}

TEST(nls_measures, byte_length_strlen_and_string_to_double)
{
    locale l(NLS2_LANG_EN_US, 1208);
    const struct {
        unsigned char lead;
        int32_t length;
    } cases[] = {{0x41, 1}, {0xC3, 2}, {0xE2, 3}, {0xF0, 4}, {0xF4, 4}, {0xF5, 1}, {0xF8, 1}, {0x80, 1}, {0xDF, 2}};
    for (const auto &c : cases) {
        char p[2] = {char(c.lead), 0};
        int32_t st = -1;
        EXPECT_EQ(NLS2_ByteLength(l, p, &st), c.length) << int(c.lead);
        EXPECT_EQ(st, 0);
    }
    int32_t st = -1;
    EXPECT_EQ(NLS2_Strlen(l, "Gr\xc3\xbc\xc3\x9f" "e \xf0\x9f\x98\x80", 0, &st), 8);
    EXPECT_EQ(st, 0);

    const char *text = "12.5";
    char *end = const_cast<char *>(text);
    EXPECT_EQ(NLS2_StringToDouble(l, text, 4, &end, 0), 0);
    EXPECT_EQ(end, text);
}

TEST(nls_streams, write_read_and_refuse_a_released_locale)
{
    locale l(NLS2_LANG_EN_US, 1208);
    UFILE *f = NLS2_OpenStream(l, "out.txt", "w", "utf-8");
    ASSERT_NE(f, nullptr);
    EXPECT_GE(NLS2_Fputs(l, u"Gr\u00fc\u00dfe", f), 0);
    EXPECT_EQ(NLS2_WriteString(l, u"xy", 2, f), 2);
    NLS2_Fflush(f);
    EXPECT_EQ(NLS2_CloseStream(l, f), 0);

    FILE *raw = std::fopen("out.txt", "rb");
    ASSERT_NE(raw, nullptr);
    char buf[32] = {};
    size_t n = std::fread(buf, 1, sizeof buf, raw);
    std::fclose(raw);
    EXPECT_EQ(std::string(buf, n), "Gr\xc3\xbc\xc3\x9f" "e\nxy");

    f = NLS2_OpenStream(l, "out.txt", "r", "utf-8");
    ASSERT_NE(f, nullptr);
    UChar line[16];
    ASSERT_EQ(NLS2_Fgets(l, f, line, 16), line);
    EXPECT_EQ(std::u16string(line), u"Gr\u00fc\u00dfe\n");
    NLS2_Frewind(f);
    UChar two[2];
    EXPECT_EQ(NLS2_ReadString(l, f, two, 2), 2);
    EXPECT_EQ(std::u16string(two, 2), u"Gr");

    NLS2_Locale *gone = NLS2_GetThreadLocale();
    ASSERT_EQ(NLS2_ReleaseLocale(gone), 0);
    EXPECT_EQ(NLS2_CloseStream(gone, f), NLS2_ST_LOCALE);
    EXPECT_EQ(NLS2_ReadString(gone, f, two, 2), 0);
    EXPECT_EQ(NLS2_OpenStream(gone, "out.txt", "r", "utf-8"), nullptr);
    EXPECT_EQ(NLS2_CloseStream(l, f), 0);   // still open after the refusal
    EXPECT_EQ(NLS2_CloseStream(l, nullptr), 0);
    EXPECT_EQ(NLS2_OpenStream(l, "no/such/dir/file", "r", "utf-8"), nullptr);
}

TEST(nls_streams, unicode_signatures)
{
    struct {
        std::string bytes;
        const char *name;
        int32_t length;
    } const cases[] = {
        {"\xef\xbb\xbf" "A", "UTF-8", 3},
        {bytes("\xff\xfe" "A\0", 4), "UTF-16LE", 2},
        {bytes("\xfe\xff\0A", 4), "UTF-16BE", 2},
        {"AB", nullptr, 0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(hex(c.bytes));
        int32_t len = -1, st = -1;
        const char *name = NLS2_detectUnicodeSignature(c.bytes.data(), int32_t(c.bytes.size()), &len, &st);
        EXPECT_STREQ(name, c.name);
        EXPECT_EQ(len, c.length);
        EXPECT_EQ(st, 0);
    }
}

} // namespace
