// Locales, the locale map and the registry of live locales.
#include "nls2_int.h"
#include "nls_test.h"

#include <unicode/uloc.h>

#include <atomic>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

using nlstest::locale;

namespace {

constexpr uint32_t id(uint32_t country, uint32_t language) { return country * 65536 + language; }

// Pins ICU's default locale for tests that depend on the native default.
class nls_default_locale : public ::testing::Test {
protected:
    void pin(const char *name)
    {
        UErrorCode st = U_ZERO_ERROR;
        uloc_setDefault(name, &st);
        ASSERT_LE(st, U_ZERO_ERROR);
    }
};

TEST_F(nls_default_locale, native_default_comes_from_icu_default_and_converter)
{
    pin("en_US");
    locale l(0, 0);
    ASSERT_NE(l.get(), nullptr);
    int32_t st = -1;
    EXPECT_EQ(NLS2_GetLocaleNumInfo(l, NLS2_INFO_LANGUAGE_ID, &st), NLS2_LANG_EN_US);
    EXPECT_EQ(st, 0);
    EXPECT_EQ(NLS2_GetLocaleCodepageId(l, &st), 1208); // C.UTF-8
    EXPECT_STREQ(l.get()->icuName, "en_US");
}

TEST_F(nls_default_locale, base_name_is_kept_not_the_rows_name)
{
    // C.UTF-8 makes ICU's default en_US_POSIX: found by the en_US row.
    pin("en_US_POSIX");
    locale l(0, 0);
    ASSERT_NE(l.get(), nullptr);
    EXPECT_EQ(l.get()->languageId, NLS2_LANG_EN_US);
    EXPECT_STREQ(l.get()->icuName, "en_US_POSIX");
}

TEST_F(nls_default_locale, default_outside_the_map_fails_every_get)
{
    pin("nb_NO");
    int32_t st = 0;
    EXPECT_EQ(NLS2_GetLocale(NLS2_LANG_EN_US, 1208, 0, &st), nullptr);
    EXPECT_EQ(st, NLS2_ST_PARAM);
    EXPECT_EQ(NLS2_GetThreadLocale(), nullptr);
    EXPECT_EQ(NLS2_SetLocaleFromNative("C", 0), NLS2_ST_LOCALE);
}

struct get_case {
    uint32_t language;
    int32_t codepage;
    uint32_t options;
    int32_t status;
    uint32_t want_language;
    int32_t want_codepage;
    const char *want_name;
};

TEST_F(nls_default_locale, get_locale_by_id_by_code_page_and_options)
{
    pin("en_US");
    const get_case cases[] = {
        {NLS2_LANG_EN_US, 1208, 0, 0, NLS2_LANG_EN_US, 1208, "en_US"},
        {NLS2_LANG_JA_JP, 954, 0, 0, NLS2_LANG_JA_JP, 954, "ja_JP"},
        {id(246, 10), 0, 0, 0, id(246, 10), 1208, "sv_FI"},           // sv_FI comes before fi_FI
        {id(724, 4), 819, 0, 0, id(724, 4), 819, "es_ES"},            // the second es_ES row
        {id(344, 13), 0, 0, 0, id(344, 13), 1208, "zh_Hant"},
        {id(840, 1), 37, 0, 0, NLS2_LANG_EN_US, 37, "en_US"},         // en_US before posix
        {99, 912, 0, 0, id(191, 20), 912, "hr_HR"},                   // both code pages 912
        {99, 819, 0, NLS2_ST_PARAM, 0, 0, nullptr},                   // no row has host 819
        {99, 37, 0, NLS2_ST_PARAM, 0, 0, nullptr},
        {NLS2_LANG_JA_JP, 954, NLS2_LOCALE_FROM_DEFAULT, 0, NLS2_LANG_EN_US, 1208, "en_US"},
        {NLS2_LANG_JA_JP, 954, NLS2_LOCALE_NO_INPUTS, 0, NLS2_LANG_EN_US, 1208, "en_US"},
        {NLS2_LANG_JA_JP, 954, 0x100, 0, NLS2_LANG_JA_JP, 954, "ja_JP"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(testing::Message() << c.language << "/" << c.codepage << "/" << c.options);
        locale l(c.language, c.codepage, c.options);
        EXPECT_EQ(l.status(), c.status);
        if (!c.want_name) {
            EXPECT_EQ(l.get(), nullptr);
            continue;
        }
        ASSERT_NE(l.get(), nullptr);
        EXPECT_EQ(l.get()->languageId, c.want_language);
        EXPECT_EQ(l.get()->codepageId, c.want_codepage);
        EXPECT_STREQ(l.get()->icuName, c.want_name);
    }
}

TEST(nls_locale_registry, release_twice_then_every_operation_refuses_the_handle)
{
    // The live locale is made first: a handle is an address, and one made
    // after the release could be given the released one's storage.
    locale live(NLS2_LANG_EN_US, 1208);
    NLS2_Locale *l = NLS2_GetLocale(NLS2_LANG_EN_US, 1208, 0, nullptr);
    ASSERT_NE(l, nullptr);
    EXPECT_EQ(NLS2_ReleaseLocale(l), 0);
    EXPECT_EQ(NLS2_ReleaseLocale(l), NLS2_ST_PARAM);
    EXPECT_EQ(NLS2_ReleaseLocale(nullptr), NLS2_ST_PARAM);

    int32_t st = 0;
    char buf[16] = "untouched";
    UChar ubuf[8] = {};
    EXPECT_EQ(NLS2_ValidateLocale(l), NLS2_ST_LOCALE);
    EXPECT_EQ(NLS2_GetLocaleNumInfo(l, NLS2_INFO_LANGUAGE_ID, &st), 0u);
    EXPECT_EQ(st, NLS2_ST_LOCALE);
    EXPECT_EQ(NLS2_SetLocaleNumInfo(l, NLS2_INFO_CODEPAGE_ID, 819, 0), NLS2_ST_LOCALE);
    EXPECT_EQ(NLS2_GetLocaleCodepageId(l, &st), 0);
    EXPECT_EQ(st, NLS2_ST_LOCALE);
    EXPECT_EQ(NLS2_ConversionRatio(l, live, &st), 0);
    EXPECT_EQ(st, NLS2_ST_LOCALE);
    EXPECT_EQ(NLS2_ConversionRatio(live, l, &st), 0);
    EXPECT_EQ(st, NLS2_ST_LOCALE);
    EXPECT_EQ(NLS2_Strcoll(l, "a", -1, "a", -1, 0, &st), 0);
    EXPECT_EQ(st, NLS2_ST_LOCALE);
    EXPECT_EQ(NLS2_Findstr(l, "abc", -1, "b", -1, 0), -1);
    EXPECT_EQ(NLS2_ResourceOpen(nullptr, l, &st), nullptr);
    EXPECT_EQ(st, NLS2_ST_LOCALE);
    EXPECT_EQ(NLS2_toUTF8(l, "a", -1, buf, sizeof buf, &st), 0);
    EXPECT_EQ(st, NLS2_ST_LOCALE);
    EXPECT_EQ(NLS2_toUTF16(l, "a", -1, ubuf, 8, &st), 0);
    EXPECT_EQ(st, NLS2_ST_LOCALE);
    EXPECT_EQ(NLS2_MapString(l, buf, sizeof buf, "a", -1, NLS2_MAP_UPPER), NLS2_ST_LOCALE);
    EXPECT_EQ(NLS2_ByteLength(l, "a", &st), 0);
    EXPECT_EQ(st, NLS2_ST_LOCALE);
    EXPECT_EQ(NLS2_CloseStream(l, nullptr), NLS2_ST_LOCALE);
    EXPECT_STREQ(buf, "untouched");
}

TEST(nls_locale_registry, releasing_the_middle_keeps_the_others_live)
{
    NLS2_Locale *a = NLS2_GetThreadLocale(), *b = NLS2_GetThreadLocale(), *c = NLS2_GetThreadLocale();
    ASSERT_TRUE(a && b && c);
    EXPECT_NE(a, b);
    EXPECT_EQ(NLS2_ReleaseLocale(b), 0);
    EXPECT_EQ(NLS2_ValidateLocale(a), 0);
    EXPECT_EQ(NLS2_ValidateLocale(b), NLS2_ST_LOCALE);
    EXPECT_EQ(NLS2_ValidateLocale(c), 0);
    EXPECT_EQ(NLS2_ReleaseLocale(c), 0);
    EXPECT_EQ(NLS2_ReleaseLocale(a), 0);
}

TEST(nls_locale_registry, threads_create_validate_and_release_concurrently)
{
    std::atomic<int> failures{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t)
        threads.emplace_back([&] {
            for (int i = 0; i < 200; ++i) {
                NLS2_Locale *l = NLS2_GetLocale(NLS2_LANG_EN_US, 1208, 0, nullptr);
                if (!l || NLS2_ValidateLocale(l) != 0 || NLS2_ReleaseLocale(l) != 0)
                    ++failures;
            }
        });
    for (auto &t : threads)
        t.join();
    EXPECT_EQ(failures.load(), 0);
}

TEST(nls_locale_info, set_and_get_attributes)
{
    locale l(NLS2_LANG_EN_US, 1208);
    ASSERT_NE(l.get(), nullptr);
    int32_t st = 0;
    EXPECT_EQ(NLS2_SetLocaleNumInfo(l, NLS2_INFO_LANGUAGE_ID, 12345, 0), NLS2_ST_LOCALE);
    EXPECT_EQ(NLS2_SetLocaleNumInfo(l, NLS2_INFO_CODEPAGE_ID, 255, 0), 0);
    EXPECT_EQ(NLS2_SetLocaleNumInfo(l, NLS2_INFO_LANGUAGE_ID, 255, 0), 0);
    EXPECT_EQ(NLS2_SetLocaleNumInfo(l, 5, 819, 0), NLS2_ST_LOCALE);
    EXPECT_EQ(l.get()->languageId, NLS2_LANG_EN_US);
    EXPECT_EQ(l.get()->codepageId, 1208);
    EXPECT_STREQ(l.get()->icuName, "en_US");

    EXPECT_EQ(NLS2_SetLocaleNumInfo(l, NLS2_INFO_CODEPAGE_ID, 819, 0), 0);
    EXPECT_EQ(NLS2_SetLocaleNumInfo(l, NLS2_INFO_LANGUAGE_ID, id(276, 2), 0), 0);
    EXPECT_EQ(NLS2_GetLocaleNumInfo(l, NLS2_INFO_CODEPAGE_ID, &st), 819u);
    EXPECT_EQ(NLS2_GetLocaleNumInfo(l, NLS2_INFO_LANGUAGE_ID, &st), id(276, 2));
    EXPECT_EQ(st, 0);
    EXPECT_STREQ(l.get()->icuName, "de_DE");
    EXPECT_EQ(NLS2_GetLocaleNumInfo(l, 5, &st), 0u);
    EXPECT_EQ(st, NLS2_ST_PARAM);
}

TEST(nls_locale_map, rows_and_names_hold_their_shape)
{
    EXPECT_EQ(nls2::locale_map_rows, 161u);
    EXPECT_EQ(nls2::locale_map[161].languageId, NLS2_LANG_END);
    for (size_t i = 0; i < nls2::locale_map_rows; ++i) {
        const auto &r = nls2::locale_map[i];
        SCOPED_TRACE(r.icuName);
        EXPECT_LE(std::strlen(r.shortName), 5u);
        EXPECT_NE(r.languageId, NLS2_LANG_END);
        EXPECT_EQ(NLS2_GetLocaleMapEntry(r.languageId)->languageId, r.languageId);
    }
    EXPECT_EQ(NLS2_GetLocaleMapEntry(NLS2_LANG_END), nullptr);
}

TEST(nls_locale_map, short_names_both_ways)
{
    struct {
        const char *name;
        uint32_t id;
    } const cases[] = {
        {"zh_HK", id(344, 13)}, {"zh_CN", id(156, 14)}, {"kn_IN", id(356, 55)}, {"nn_NO", id(578, 7)},
        {"sr_CY", id(891, 35)}, {"sr_LA", id(891, 74)}, {"en_US", NLS2_LANG_EN_US}, {"posix", id(840, 1)},
        {"qq", 0},              {"EN_US", 0},           {"", 0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        int32_t st = -1;
        EXPECT_EQ(NLS2_LanguageIDFromShortPosixName(c.name, &st), c.id);
        EXPECT_EQ(st, c.id ? 0 : NLS2_ST_PARAM);
    }

    struct {
        uint32_t id;
        const char *name;
    } const shorts[] = {{id(344, 13), "zh_HK"}, {id(156, 14), "zh_CN"}, {id(356, 57), "kn_IN"},
                        {id(891, 74), "sr_LA"}, {NLS2_LANG_JA_JP, "ja_JP"}};
    for (const auto &c : shorts) {
        char buf[16] = {};
        EXPECT_EQ(NLS2_GetShortPosixName(c.id, buf, sizeof buf), 0);
        EXPECT_STREQ(buf, c.name);
    }
    char small[5] = "xxxx";
    EXPECT_EQ(NLS2_GetShortPosixName(NLS2_LANG_EN_US, small, sizeof small), NLS2_ST_BUFFER);
    EXPECT_STREQ(small, "xxxx");
    EXPECT_EQ(NLS2_GetShortPosixName(99, small, sizeof small), NLS2_ST_LANGUAGE);
}

TEST(nls_locale_map, language_names_from_icu)
{
    char buf[8] = {};
    EXPECT_EQ(NLS2_GetLanguageName(id(246, 10), buf, sizeof buf), 0);
    EXPECT_STREQ(buf, "sv");
    EXPECT_EQ(NLS2_GetLanguageName(id(356, 57), buf, sizeof buf), 0);
    EXPECT_STREQ(buf, "kok");
    EXPECT_EQ(NLS2_GetLanguageName(99, buf, sizeof buf), NLS2_ST_LANGUAGE);
    char two[2] = {'x', 'x'};
    EXPECT_EQ(NLS2_GetLanguageName(NLS2_LANG_EN_US, two, 2), NLS2_ST_BUFFER); // no room for the NUL
}

TEST_F(nls_default_locale, native_names_and_conversions)
{
    pin("en_US");
    EXPECT_EQ(NLS2_SetLocaleFromNative("C", 0), 0);
    EXPECT_EQ(NLS2_SetLocaleFromNative("de_DE.UTF-8", 0), 0);
    EXPECT_EQ(NLS2_SetLocaleFromNative("de_DE.UTF-8", NLS2_THREAD_LOCALE), 0);
    EXPECT_EQ(NLS2_SetLocaleFromNative("qq", 0), NLS2_ST_LOCALE);
    EXPECT_EQ(NLS2_SetLocaleFromNative(std::string(200, 'a').c_str(), 0), NLS2_ST_PARAM);
    EXPECT_EQ(NLS2_SetLocaleFromNative(nullptr, 0), NLS2_ST_PARAM);

    int32_t st = 0;
    EXPECT_EQ(NLS2_ConvertNativeLocale(0, 0, &st), nullptr);
    EXPECT_EQ(st, NLS2_ST_PARAM);
    NLS2_Locale *l = NLS2_ConvertNativeLocale(0, NLS2_LOCALE_FROM_DEFAULT, &st);
    ASSERT_NE(l, nullptr);
    EXPECT_EQ(st, 0);
    EXPECT_EQ(l->languageId, NLS2_LANG_EN_US);
    EXPECT_EQ(NLS2_ReleaseLocale(l), 0);
    EXPECT_LE(NLS2_Init(), 0);
}

} // namespace
