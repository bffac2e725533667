// Collation, search and resource bundles by the rules of a locale.
//
// NLS2_Strcoll runs for every string predicate of every row the data server
// evaluates, so it borrows the converter and the tertiary-strength collator
// from the thread's cache, converts short strings into inline buffers, and
// compares well-formed UTF-8 without converting it; the results are those of
// opening both per call and comparing UTF-16 copies.
#include "nls2_int.h"

#include <unicode/uchar.h>
#include <unicode/ures.h>
#include <unicode/ustring.h>
#include <unicode/utf16.h>
#include <unicode/utf8.h>

#include <cstdlib>
#include <cstring>

RAS1_UNIT("NLS2", "1.1");

using namespace nls2;

namespace {

// CHARBASED: the length extended to the end of the UTF-8 character in which
// it ends, or measured by whole characters up to the first zero byte for -1.
// A character extends only over continuation bytes (10xxxxxx), so a
// malformed lead byte never pulls in a terminator or unrelated bytes.
int32_t char_based(const char *s, int32_t len)
{
    auto step = [s](int32_t pos) {
        unsigned char b = static_cast<unsigned char>(s[pos]);
        int32_t n = b >= 0xC0 && b <= 0xDF ? 2 : b >= 0xE0 && b <= 0xEF ? 3 : b >= 0xF0 && b <= 0xF4 ? 4 : 1;
        int32_t i = 1;
        while (i < n && (static_cast<unsigned char>(s[pos + i]) & 0xC0) == 0x80)
            ++i;
        return pos + i;
    };
    int32_t pos = 0;
    if (len < 0) {
        while (s[pos] != '\0')
            pos = step(pos);
    } else {
        while (pos < len)
            pos = step(pos);
    }
    return pos;
}

// Overwrites the trailing blanks of a UTF-16 text (up to its first U+0000)
// with U+0000, which takes no part in collation.
void blank_trailing(UChar *units)
{
    int32_t i = u_strlen(units);
    while (i > 0) {
        int32_t start = i;
        UChar32 c;
        U16_PREV(units, 0, start, c);
        if (!u_isblank(c))
            break;
        for (int32_t j = start; j < i; ++j)
            units[j] = 0;
        i = start;
    }
}

// UTF-8 text that ucol_strcollUTF8 can compare as it stands: well-formed
// and without zero bytes (which would end the text for trailing-blank
// removal). A length of -1 is measured.
inline __attribute__((always_inline)) bool ascii_words(const char *s, int32_t len)
{
    // Eight bytes at a time, the last word overlapping the one before: true
    // when every byte is ASCII and none is zero.
    constexpr uint64_t ones = 0x0101010101010101ull, highs = 0x8080808080808080ull;
    uint64_t acc = 0, v;
    for (int32_t i = 0; i + 8 <= len; i += 8) {
        std::memcpy(&v, s + i, 8);
        acc |= (v - ones) | v;
    }
    std::memcpy(&v, s + len - 8, 8);
    acc |= (v - ones) | v;
    return (acc & highs) == 0;
}

__attribute__((noinline)) bool well_formed(const char *s, int32_t len)
{
    for (int32_t i = 0; i < len;) {
        auto b = static_cast<unsigned char>(s[i]);
        if (b == 0)
            return false;
        if (b < 0x80) {
            ++i;
            continue;
        }
        UChar32 c;
        U8_NEXT(s, i, len, c);
        if (c < 0)
            return false;
    }
    return true;
}

inline bool plain_utf8(const char *s, int32_t &len)
{
    if (len < 0)
        len = int32_t(std::strlen(s));
    return (len >= 8 && ascii_words(s, len)) || well_formed(s, len);
}

__attribute__((noinline)) int32_t without_trailing_wide(const char *s, int32_t len)
{
    while (len > 0) {
        auto b = static_cast<unsigned char>(s[len - 1]);
        if (b == ' ' || b == '\t') {
            --len;
            continue;
        }
        if (b < 0x80)
            break;
        int32_t i = len;
        UChar32 c;
        U8_PREV(s, 0, i, c);
        if (c < 0 || !u_isblank(c))
            break;
        len = i;
    }
    return len;
}

// The UTF-8 length without its trailing blanks.
inline int32_t utf8_without_trailing(const char *s, int32_t len)
{
    while (len > 0) {
        auto b = static_cast<unsigned char>(s[len - 1]);
        if (b == ' ' || b == '\t')
            --len;
        else
            return b < 0x80 ? len : without_trailing_wide(s, len);
    }
    return len;
}

bool utf8_id(int32_t id) { return id == 1208 || id == 57352; }

} // namespace

JVO_API int32_t NLS2_Strcoll(NLS2_Locale *locale, const char *string1, int32_t length1, const char *string2,
                             int32_t length2, uint32_t options, int32_t *status)
{
    RAS1_ENTRY();
    NLS2_STATUS_OUT(status);
    *status = 0;
    if (!known_valid(locale) && NLS2_ValidateLocale(locale) != 0) {
        RAS1_PRINTF(RAS1_STATE, "Invalid locale.");
        *status = NLS2_ST_LOCALE;
        RAS1_RETURN(0);
    }
    int32_t l1 = int16_t(uint16_t(length1 & 0xFFFF));
    int32_t l2 = int16_t(uint16_t(length2 & 0xFFFF));
    // Only -1 means "up to the first zero byte": any other negative value is
    // a real length of 32,768 or more cut to 16 bits, and reading such a
    // string to its first zero byte could run past its end.
    if (l1 < -1 || l2 < -1 || (!string1 && l1 != 0) || (!string2 && l2 != 0)) {
        RAS1_PRINTF(RAS1_STATE, "Invalid input parameter. length1 %d, length2 %d", length1, length2);
        *status = NLS2_ST_PARAM;
        RAS1_RETURN(0);
    }
    if (options & CHARBASED) {
        if (string1)
            l1 = char_based(string1, l1);
        if (string2)
            l2 = char_based(string2, l2);
    }
    // Well-formed UTF-8 is compared as it stands: converting it to UTF-16
    // first gives the same result at several times the cost.
    if (utf8_id(locale->codepageId)) {
        int32_t n1 = l1, n2 = l2;
        if ((string1 || n1 == 0) && (string2 || n2 == 0) && (n1 == 0 || plain_utf8(string1, n1)) &&
            (n2 == 0 || plain_utf8(string2, n2))) {
            collator coll(locale, status);
            if (!coll) {
                RAS1_PRINTF(RAS1_STATE, "Error %d opening collator for locale %s", *status, locale->icuName);
                RAS1_RETURN(0);
            }
            if (options & SORT_IGNORETRAILING) {
                n1 = utf8_without_trailing(string1, n1);
                n2 = utf8_without_trailing(string2, n2);
            }
            UErrorCode st = U_ZERO_ERROR;
            UCollationResult r = ucol_strcollUTF8(coll.get(), string1 ? string1 : "", n1, string2 ? string2 : "",
                                                  n2, &st);
            if (failed(st)) {
                *status = st;
                RAS1_RETURN(0);
            }
            RAS1_PRINTF(RAS1_STATE, "Collator has processed the text buffers with results equal to %d.", int(r));
            RAS1_RETURN(r == UCOL_LESS ? -1 : r == UCOL_GREATER ? 1 : 0);
        }
    }
    converter cnv(locale->codepageId, open_kind::mapped, status);
    if (!cnv) {
        RAS1_PRINTF(RAS1_STATE, "Error %d acquiring Converter.", *status);
        RAS1_RETURN(0);
    }
    utf16_text u1, u2;
    int32_t rc = u1.convert(cnv.get(), string1, l1, &RAS1__epb, __LINE__);
    if (rc != 0) {
        if (u1.step() == utf16_text::preflight)
            RAS1_PRINTF(RAS1_STATE, "Error pre-flighting String 1 to UChars %d", rc);
        else if (u1.step() == utf16_text::memory)
            RAS1_PRINTF(RAS1_STATE, "Error allocating memory");
        else
            RAS1_PRINTF(RAS1_STATE, "Error converting String 1 to UChars");
        *status = rc;
        RAS1_RETURN(0);
    }
    rc = u2.convert(cnv.get(), string2, l2, &RAS1__epb, __LINE__);
    if (rc != 0) {
        if (u2.step() == utf16_text::preflight)
            RAS1_PRINTF(RAS1_STATE, "Error pre-flighting String 2 to UChars");
        else if (u2.step() == utf16_text::memory)
            RAS1_PRINTF(RAS1_STATE, "Error allocating memory");
        else
            RAS1_PRINTF(RAS1_STATE, "Error converting String 2 to UChars %d", rc);
        *status = rc;
        RAS1_RETURN(0);
    }
    collator coll(locale, status);
    if (!coll) {
        RAS1_PRINTF(RAS1_STATE, "Error %d opening collator for locale %s", *status, locale->icuName);
        RAS1_RETURN(0);
    }
    if (options & SORT_IGNORETRAILING) {
        blank_trailing(u1.units());
        blank_trailing(u2.units());
    }
    UCollationResult r = ucol_strcoll(coll.get(), u1.units(), u1.length(), u2.units(), u2.length());
    RAS1_PRINTF(RAS1_STATE, "Collator has processed the text buffers with results equal to %d.", int(r));
    RAS1_RETURN(r == UCOL_LESS ? -1 : r == UCOL_GREATER ? 1 : 0);
}

namespace {

// The lower-case form of a UTF-16 text in a new zero-filled buffer of its
// length + 1 units; none when the form is longer than the text.
UChar *lower(RAS1_epb_t *epb, uint32_t line, const UChar *units, int32_t n, const char *icuName)
{
    UChar *out = alloc_units(epb, line, size_t(n) + 1);
    if (!out)
        return nullptr;
    UErrorCode st = U_ZERO_ERROR;
    u_strToLower(out, n, units, n, icuName, &st);
    if (failed(st)) {
        std::free(out);
        return nullptr;
    }
    return out;
}

} // namespace

JVO_API int32_t NLS2_Findstr(NLS2_Locale *locale, const char *string1, int32_t length1, const char *string2,
                             int32_t length2, uint32_t options)
{
    RAS1_ENTRY();
    if (NLS2_ValidateLocale(locale) != 0) {
        RAS1_PRINTF(RAS1_STATE, "Invalid locale object.");
        RAS1_RETURN(-1);
    }
    int32_t status = 0;
    converter cnv(locale->codepageId, open_kind::mapped, &status);
    if (!cnv) {
        RAS1_PRINTF(RAS1_STATE, "Could not map Codepage ID %d to Name", locale->codepageId);
        RAS1_RETURN(-1);
    }
    utf16_text u1, u2;
    if (u1.convert(cnv.get(), string1, length1, &RAS1__epb, __LINE__) != 0) {
        RAS1_PRINTF(RAS1_STATE, "Error converting String 1 to UChars");
        RAS1_RETURN(-1);
    }
    if (u2.convert(cnv.get(), string2, length2, &RAS1__epb, __LINE__) != 0) {
        RAS1_PRINTF(RAS1_STATE, "Error converting String 2 to UChars");
        RAS1_RETURN(-1);
    }
    const UChar *s1 = u1.units(), *s2 = u2.units();
    struct freer {
        UChar *p = nullptr;
        ~freer() { std::free(p); }
    } low1, low2;
    if (options & IGNORECASE) {
        low1.p = lower(&RAS1__epb, __LINE__, s1, u1.length(), locale->icuName);
        low2.p = low1.p ? lower(&RAS1__epb, __LINE__, s2, u2.length(), locale->icuName) : nullptr;
        if (!low1.p || !low2.p) {
            RAS1_PRINTF(RAS1_STATE, "Error converting to lower case");
            RAS1_RETURN(-1);
        }
        s1 = low1.p;
        s2 = low2.p;
    }
    if (u_strstr(s1, s2)) {
        RAS1_PRINTF(RAS1_STATE, "Found occurence of string2 in string1.");
        RAS1_RETURN(1);
    }
    RAS1_PRINTF(RAS1_STATE, "Did not find occurence of string2 in string1.");
    RAS1_RETURN(0);
}

JVO_API UResourceBundle *NLS2_ResourceOpen(const char *path, NLS2_Locale *locale, int32_t *status)
{
    RAS1_ENTRY();
    NLS2_STATUS_OUT(status);
    if (NLS2_ValidateLocale(locale) != 0) {
        *status = NLS2_ST_LOCALE;
        RAS1_RETURN((UResourceBundle *)nullptr);
    }
    UErrorCode st = U_ZERO_ERROR;
    UResourceBundle *bundle = ures_open(path, locale->icuName, &st);
    // Warnings pass through: a negative status tells that ICU fell back.
    *status = st;
    if (failed(st)) {
        ures_close(bundle);
        bundle = nullptr;
    }
    RAS1_RETURN(bundle);
}

JVO_API void NLS2_ResourceClose(UResourceBundle *bundle)
{
    RAS1_ENTRY();
    if (bundle)
        ures_close(bundle);
}

JVO_API const UChar *NLS2_GetStringByKey(UResourceBundle *bundle, const char *key, int32_t *length, int32_t *status)
{
    RAS1_ENTRY();
    NLS2_STATUS_OUT(status);
    *status = 0;
    UErrorCode st = U_ZERO_ERROR;
    const UChar *s = ures_getStringByKey(bundle, key, length, &st);
    *status = st;
    RAS1_PRINTF(RAS1_STATE, "Get String by Key results %d", int(st));
    RAS1_RETURN(s);
}
