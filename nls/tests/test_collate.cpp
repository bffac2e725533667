// Collation, search and resource bundles by the rules of a locale.
#include "nls2_int.h"
#include "nls_test.h"

#include <unicode/uchar.h>
#include <unicode/utf16.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

using nlstest::locale;

namespace {

struct coll_case {
    const char *what;
    std::string s1;
    int32_t l1;
    std::string s2;
    int32_t l2;
    uint32_t options;
    int32_t result, status;
};

void check(NLS2_Locale *l, const coll_case &c)
{
    SCOPED_TRACE(c.what);
    int32_t st = -1;
    EXPECT_EQ(NLS2_Strcoll(l, c.s1.c_str(), c.l1, c.s2.c_str(), c.l2, c.options, &st), c.result);
    EXPECT_EQ(st, c.status);
}

TEST(nls_strcoll, en_us_utf8)
{
    locale l(NLS2_LANG_EN_US, 1208);
    ASSERT_NE(l.get(), nullptr);
    const std::string nul_inside("a\xe0\0zzz", 6);
    const coll_case cases[] = {
        {"tertiary: lower case first", "abc", -1, "ABC", -1, 0, -1, 0},
        {"equal", "abc", -1, "abc", -1, 0, 0, 0},
        {"accent after base letter", "resume", -1, "r\xc3\xa9sum\xc3\xa9", -1, 0, -1, 0},
        {"trailing blanks count", "abc  ", -1, "abc", -1, 0, 1, 0},
        {"trailing blanks ignored", "abc  ", -1, "abc", -1, SORT_IGNORETRAILING, 0, 0},
        {"tab and ideographic space are blanks", "abc\t\xe3\x80\x80", -1, "abc ", -1, SORT_IGNORETRAILING, 0, 0},
        {"inner blanks still count", "a bc", -1, "abc", -1, SORT_IGNORETRAILING, -1, 0},
        {"high 16 bits of a length ignored", "abX", 0x30002, "abY", 0x30002, 0, 0, 0},
        {"0xFFFF means up to the zero byte", "abc", 0x1FFFF, "abc", -1, 0, 0, 0},
        {"CHARBASED extends into the character", "\xc3\xa9z", 1, "\xc3\xa9", -1, CHARBASED, 0, 0},
        {"without CHARBASED the character is cut", "\xc3\xa9z", 1, "\xc3\xa9", -1, 0, 1, 0},
        {"CHARBASED -1 stops at a zero byte after a bad lead", nul_inside, -1, "a\xe0", 2, CHARBASED, 0, 0},
        {"CHARBASED extends over continuation bytes only", "a\xc3Z", 2, "a\xc3", 2, CHARBASED, 0, 0},
        {"a length of 40,000 is refused", "abc", 40000, "abc", -1, 0, 0, NLS2_ST_PARAM},
        {"any negative length but -1 is refused", "abc", -1, "abc", -2, 0, 0, NLS2_ST_PARAM},
        {"empty strings", "", 0, "", -1, 0, 0, 0},
    };
    for (const auto &c : cases)
        check(l, c);
}

TEST(nls_strcoll, sorts_by_the_locales_rules)
{
    locale en(NLS2_LANG_EN_US, 1208), sv(NLS2_LANGUAGE_ID(752, 8), 1208), latin1(NLS2_LANG_EN_US, 819);
    ASSERT_TRUE(en.get() && sv.get() && latin1.get());
    std::vector<std::string> words = {"b", "\xc3\xa1", "B", "A", "a", "\xc3\xb6", "z"};
    std::sort(words.begin(), words.end(), [&](const std::string &x, const std::string &y) {
        int32_t st = 0;
        return NLS2_Strcoll(en, x.c_str(), -1, y.c_str(), -1, 0, &st) < 0;
    });
    EXPECT_EQ(words, (std::vector<std::string>{"a", "A", "\xc3\xa1", "b", "B", "\xc3\xb6", "z"}));

    // Swedish sorts o-umlaut after z; the collators of the two locales are
    // cached apart.
    check(sv, {"sv: \xc3\xb6 after z", "\xc3\xb6", -1, "z", -1, 0, 1, 0});
    check(en, {"en: \xc3\xb6 before z", "\xc3\xb6", -1, "z", -1, 0, -1, 0});
    check(latin1, {"ISO 8859-1 text", "\xe9", -1, "f", -1, 0, -1, 0});
}

// The result the comparison is defined by: both texts converted to UTF-16,
// trailing blanks (up to the first U+0000) overwritten with U+0000, then
// ucol_strcoll over the converted lengths.
int32_t reference(const std::string &a, const std::string &b, bool ignore_trailing)
{
    auto convert = [](const std::string &s) {
        UErrorCode st = U_ZERO_ERROR;
        UConverter *c = ucnv_open("utf-8", &st);
        std::u16string u(s.size() + 1, u'\0');
        int32_t n = ucnv_toUChars(c, u.data(), int32_t(u.size()), s.data(), int32_t(s.size()), &st);
        ucnv_close(c);
        u.resize(size_t(n) + 1);
        return u;
    };
    std::u16string u1 = convert(a), u2 = convert(b);
    if (ignore_trailing)
        for (auto *u : {&u1, &u2}) {
            size_t end = std::char_traits<char16_t>::length(u->c_str());
            while (end > 0) {
                size_t start = end - 1;
                UChar32 c = (*u)[start];
                if (U16_IS_TRAIL(c) && start > 0 && U16_IS_LEAD((*u)[start - 1]))
                    c = U16_GET_SUPPLEMENTARY((*u)[--start], c);
                if (!u_isblank(c))
                    break;
                for (size_t j = start; j < end; ++j)
                    (*u)[j] = 0;
                end = start;
            }
        }
    UErrorCode st = U_ZERO_ERROR;
    UCollator *coll = ucol_open("en_US", &st);
    ucol_setStrength(coll, UCOL_TERTIARY);
    UCollationResult r = ucol_strcoll(coll, u1.data(), int32_t(u1.size() - 1), u2.data(), int32_t(u2.size() - 1));
    ucol_close(coll);
    return r == UCOL_LESS ? -1 : r == UCOL_GREATER ? 1 : 0;
}

// Well-formed UTF-8 is compared without conversion, everything else
// through UTF-16: both must give the defined result.
TEST(nls_strcoll, utf8_shortcut_agrees_with_the_conversion)
{
    locale l(NLS2_LANG_EN_US, 1208);
    const std::string texts[] = {
        "abc", "ABC", "abc  ", "abc\t", "ab c", "r\xc3\xa9sum\xc3\xa9", "resume", "abc\xc2\xa0",
        "abc\xe3\x80\x80 ", "\xc3", "abc\xc3", "\xed\xa0\x80", "\xf4\x90\x80\x80", "\xc0\x80", "a\x80" "b",
        std::string("a\0 b", 4), std::string("abc \0", 5), "", "Disk Usage /var/lg  ", "Disk Usage /var/lob ",
        "\xf0\x9f\x98\x80 ", "\xe6\x9d\xb1\xe4\xba\xac",
    };
    for (const auto &a : texts)
        for (const auto &b : texts)
            for (bool trailing : {false, true}) {
                SCOPED_TRACE(testing::Message() << nlstest::hex(a) << " vs " << nlstest::hex(b) << " " << trailing);
                int32_t st = -1;
                EXPECT_EQ(NLS2_Strcoll(l, a.data(), int32_t(a.size()), b.data(), int32_t(b.size()),
                                       trailing ? uint32_t(SORT_IGNORETRAILING) : 0u, &st),
                          reference(a, b, trailing));
                EXPECT_EQ(st, 0);
            }
}

TEST(nls_strcoll, converter_failure_is_reported)
{
    locale l(NLS2_LANG_EN_US, 99999);
    ASSERT_NE(l.get(), nullptr);
    int32_t st = 0;
    EXPECT_EQ(NLS2_Strcoll(l, "a", -1, "b", -1, 0, &st), 0);
    EXPECT_EQ(st, U_FILE_ACCESS_ERROR);
}

TEST(nls_strcoll, long_strings_beyond_the_inline_buffers)
{
    locale l(NLS2_LANG_EN_US, 1208);
    std::string a(3000, 'a'), b = a;
    b.back() = 'b';
    int32_t st = -1;
    EXPECT_EQ(NLS2_Strcoll(l, a.c_str(), -1, b.c_str(), -1, 0, &st), -1);
    EXPECT_EQ(st, 0);
    EXPECT_EQ(NLS2_Strcoll(l, a.c_str(), 3000, a.c_str(), -1, SORT_IGNORETRAILING, &st), 0);
}

TEST(nls_findstr, substring_with_and_without_case)
{
    locale l(NLS2_LANG_EN_US, 1208), tr(NLS2_LANGUAGE_ID(792, 39), 1208);
    ASSERT_TRUE(l.get() && tr.get());
    struct {
        NLS2_Locale *loc;
        const char *s1;
        int32_t l1;
        const char *s2;
        int32_t l2;
        uint32_t options;
        int32_t result;
    } const cases[] = {
        {l, "ABCDEF", -1, "cd", -1, 0, 0},
        {l, "ABCDEF", -1, "cd", -1, IGNORECASE, 1},
        {l, "ABCDEF", -1, "CD", -1, 0, 1},
        {l, "ABCDEF", 3, "CD", -1, 0, 0},
        {l, "ABC", -1, "", -1, 0, 1},
        {l, "\xc3\x84" "BC", -1, "\xc3\xa4" "b", -1, IGNORECASE, 1},
        {tr, "KIR", -1, "\xc4\xb1r", -1, IGNORECASE, 1},  // Turkish: I lower-cases to dotless i
        {l, "KIR", -1, "\xc4\xb1r", -1, IGNORECASE, 0},
        {l, "abc", -2, "a", -1, 0, -1},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(testing::Message() << c.s1 << " / " << c.s2 << " / " << c.options);
        EXPECT_EQ(NLS2_Findstr(c.loc, c.s1, c.l1, c.s2, c.l2, c.options), c.result);
    }
}

// A bundle built with genrb in the test's directory: en_US has none of its
// own, so ICU falls back to root and says so with a warning.
TEST(nls_resource_bundle, strings_by_key_with_fallback)
{
    {
        std::ofstream f("root.txt");
        f << "root {\n  greeting { \"hello\" }\n}\n";
    }
    auto gen = nlstest::run({"genrb", "-q", "-d", ".", "root.txt"}, "");
    if (gen.exit_code != 0)
        GTEST_SKIP() << "genrb not available";
    const std::string dir = std::filesystem::current_path().string() + "/";

    locale l(NLS2_LANG_EN_US, 1208);
    int32_t st = 0;
    UResourceBundle *b = NLS2_ResourceOpen(dir.c_str(), l, &st);
    ASSERT_NE(b, nullptr);
    EXPECT_LT(st, 0);   // fallback warning, not a failure
    int32_t len = 0;
    const UChar *s = NLS2_GetStringByKey(b, "greeting", &len, &st);
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(st, 0);
    EXPECT_EQ(std::u16string(s, size_t(len)), u"hello");
    EXPECT_EQ(NLS2_GetStringByKey(b, "missing", &len, &st), nullptr);
    EXPECT_EQ(st, U_MISSING_RESOURCE_ERROR);
    NLS2_ResourceClose(b);
}

} // namespace
