// Conversions between a locale's code page and UTF-8 or UTF-16, case
// mapping, and character measures.
//
// NLS2_toUTF8, NLS2_fromUTF8, NLS2_toUTF16 and NLS2_fromUTF16 open the
// locale's code page through the fixed id table, so every kind of id works;
// NLS2_StringToUnicode, NLS2_UnicodeToString, NLS2_MapString and NLS2_Strlen
// open it directly as an ICU CCSID, so the library's extended ids do not
// work with them. Converters come from the thread's cache either way.
#include "nls2_int.h"

#include <unicode/ustring.h>

#include <cstdlib>
#include <cstring>

RAS1_UNIT("NLS2", "1.1");

using namespace nls2;

namespace {

constexpr int32_t utf8_id = 1208;

// ucnv_convertEx from one converter to the other over the whole source,
// terminated with one zero byte when room is left; ICU's status on failure.
int32_t convert(UConverter *to, UConverter *from, char *target, int32_t capacity, const char *source,
                int32_t length, int32_t *written)
{
    *written = 0;
    if (capacity < 0 || (capacity > 0 && !target) || (!source && length != 0) || length < -1)
        return U_ILLEGAL_ARGUMENT_ERROR;
    const char *s = source;
    const char *send = length < 0 ? source + std::strlen(source) : source + length;
    char *t = target;
    UErrorCode st = U_ZERO_ERROR;
    if (s == send) {
        // Nothing to convert: only the terminator, as ucnv_convert does.
        if (capacity > 0)
            *target = '\0';
        return 0;
    }
    ucnv_convertEx(to, from, &t, target + capacity, &s, send, nullptr, nullptr, nullptr, nullptr, true, true, &st);
    if (failed(st))
        return st;
    *written = int32_t(t - target);
    return 0;
}

// The locale converter and the UTF-8 converter, opened in the order given.
// The CCSID entries take only a counted source.
int32_t utf8_pair(RAS1_epb_t *epb, NLS2_Locale *locale, open_kind kind, bool utf8_first, char *target,
                  int32_t capacity, const char *source, int32_t length, int32_t *status)
{
    if ((*status = NLS2_ValidateLocale(locale)) != 0)
        return 0;
    if (kind == open_kind::ccsid && length < 0) {
        *status = NLS2_ST_PARAM;
        return 0;
    }
    int32_t rc = 0;
    converter first(utf8_first ? utf8_id : locale->codepageId, utf8_first ? open_kind::mapped : kind, &rc);
    if (!first) {
        if (RAS1_Classes(epb) & RAS1_STATE) {
            if (kind == open_kind::ccsid && !utf8_first)
                RAS1_Printf(epb, __LINE__, "Could not open CCSID converter for codepage %d", locale->codepageId);
            else
                RAS1_Printf(epb, __LINE__, "Error opening source code converter. %d", rc);
        }
        *status = rc;
        return 0;
    }
    converter second(utf8_first ? locale->codepageId : utf8_id, utf8_first ? kind : open_kind::mapped, &rc);
    if (!second) {
        if (RAS1_Classes(epb) & RAS1_STATE) {
            if (kind == open_kind::ccsid && utf8_first)
                RAS1_Printf(epb, __LINE__, "Could not open CCSID converter for codepage %d", locale->codepageId);
            else
                RAS1_Printf(epb, __LINE__, "Error opening UTF-8 Converter. %d", rc);
        }
        *status = rc;
        return 0;
    }
    int32_t written = 0;
    rc = convert(second.get(), first.get(), target, capacity, source, length, &written);
    *status = rc;
    return rc ? 0 : written;
}

// One ICU call between UTF-16 and the locale's code page, opened through
// the fixed id table; ICU's status on failure.
template <typename Call>
int32_t utf16_call(NLS2_Locale *locale, int32_t *status, Call call)
{
    if ((*status = NLS2_ValidateLocale(locale)) != 0)
        return 0;
    converter cnv(locale->codepageId, open_kind::mapped, status);
    if (!cnv)
        return 0;
    UErrorCode st = U_ZERO_ERROR;
    int32_t n = call(cnv.get(), &st);
    if (failed(st)) {
        *status = st;
        return 0;
    }
    return n;
}

} // namespace

JVO_API int32_t NLS2_toUTF8(NLS2_Locale *locale, const char *source, int32_t sourceLength, char *target,
                            int32_t capacity, int32_t *status)
{
    RAS1_ENTRY();
    NLS2_STATUS_OUT(status);
    RAS1_RETURN(utf8_pair(&RAS1__epb, locale, open_kind::mapped, false, target, capacity, source, sourceLength,
                          status));
}

JVO_API int32_t NLS2_fromUTF8(NLS2_Locale *locale, char *target, int32_t capacity, const char *source,
                              int32_t sourceLength, int32_t *status)
{
    RAS1_ENTRY();
    NLS2_STATUS_OUT(status);
    RAS1_RETURN(utf8_pair(&RAS1__epb, locale, open_kind::mapped, true, target, capacity, source, sourceLength,
                          status));
}

JVO_API int32_t NLS2_StringToUnicode(NLS2_Locale *locale, char *target, int32_t capacity, const char *source,
                                     int32_t sourceLength, int32_t *status)
{
    RAS1_ENTRY();
    NLS2_STATUS_OUT(status);
    RAS1_RETURN(utf8_pair(&RAS1__epb, locale, open_kind::ccsid, false, target, capacity, source, sourceLength,
                          status));
}

JVO_API int32_t NLS2_UnicodeToString(NLS2_Locale *locale, char *target, int32_t capacity, const char *source,
                                     int32_t sourceLength, int32_t *status)
{
    RAS1_ENTRY();
    NLS2_STATUS_OUT(status);
    RAS1_RETURN(utf8_pair(&RAS1__epb, locale, open_kind::ccsid, true, target, capacity, source, sourceLength,
                          status));
}

JVO_API int32_t NLS2_toUTF16(NLS2_Locale *locale, const char *source, int32_t sourceLength, UChar *target,
                             int32_t capacity, int32_t *status)
{
    RAS1_ENTRY();
    NLS2_STATUS_OUT(status);
    RAS1_RETURN(utf16_call(locale, status, [&](UConverter *cnv, UErrorCode *st) {
        return ucnv_toUChars(cnv, target, capacity, source, sourceLength, st);
    }));
}

JVO_API int32_t NLS2_fromUTF16(NLS2_Locale *locale, const UChar *source, int32_t capacity, char *target,
                               int32_t sourceLength, int32_t *status)
{
    RAS1_ENTRY();
    NLS2_STATUS_OUT(status);
    RAS1_RETURN(utf16_call(locale, status, [&](UConverter *cnv, UErrorCode *st) {
        return ucnv_fromUChars(cnv, target, capacity, source, sourceLength, st);
    }));
}

JVO_API int32_t NLS2_MapString(NLS2_Locale *locale, char *target, int32_t capacity, const char *source, int32_t,
                               uint32_t mode)
{
    RAS1_ENTRY();
    if (NLS2_ValidateLocale(locale) != 0)
        RAS1_RETURN(int32_t(NLS2_ST_LOCALE));
    // Any other mode would map nothing; it is refused rather than copied.
    if ((mode != NLS2_MAP_FOLDCASE && mode != NLS2_MAP_UPPER && mode != NLS2_MAP_LOWER) || !source)
        RAS1_RETURN(int32_t(NLS2_ST_PARAM));
    int32_t status = 0;
    converter cnv(locale->codepageId, open_kind::ccsid, &status);
    if (!cnv)
        RAS1_RETURN(status);
    UErrorCode st = U_ZERO_ERROR;
    int32_t n = ucnv_toUChars(cnv.get(), nullptr, 0, source, -1, &st);
    if (failed(st) && st != U_BUFFER_OVERFLOW_ERROR)
        RAS1_RETURN(int32_t(st));
    struct freer {
        UChar *p = nullptr;
        ~freer() { std::free(p); }
    } text, mapped;
    text.p = alloc_units(&RAS1__epb, __LINE__, size_t(n) + 1);
    if (!text.p)
        RAS1_RETURN(int32_t(NLS2_ST_MEMORY));
    st = U_ZERO_ERROR;
    ucnv_toUChars(cnv.get(), text.p, n + 1, source, -1, &st);
    if (failed(st))
        RAS1_RETURN(int32_t(st));
    mapped.p = alloc_units(&RAS1__epb, __LINE__, size_t(n) + 1);
    if (!mapped.p)
        RAS1_RETURN(int32_t(NLS2_ST_MEMORY));
    st = U_ZERO_ERROR;
    int32_t m;
    if (mode == NLS2_MAP_FOLDCASE)
        m = u_strFoldCase(mapped.p, n + 1, text.p, n, U_FOLD_CASE_DEFAULT, &st);
    else if (mode == NLS2_MAP_UPPER)
        m = u_strToUpper(mapped.p, n + 1, text.p, n, locale->icuName, &st);
    else
        m = u_strToLower(mapped.p, n + 1, text.p, n, locale->icuName, &st);
    if (failed(st)) {
        RAS1_PRINTF(RAS1_STATE, "Error occurred during mapping %d.", int(st));
        RAS1_RETURN(int32_t(st));
    }
    st = U_ZERO_ERROR;
    int32_t written = ucnv_fromUChars(cnv.get(), target, capacity, mapped.p, m, &st);
    if (failed(st)) {
        RAS1_PRINTF(RAS1_STATE, "Error occurred during conversion %d.", int(st));
        RAS1_RETURN(int32_t(st));
    }
    RAS1_RETURN(written);
}

JVO_API int32_t NLS2_Strlen(NLS2_Locale *locale, const char *string, int32_t, int32_t *status)
{
    RAS1_ENTRY();
    NLS2_STATUS_OUT(status);
    if ((*status = NLS2_ValidateLocale(locale)) != 0)
        RAS1_RETURN(0);
    converter cnv(locale->codepageId, open_kind::ccsid, status);
    if (!cnv)
        RAS1_RETURN(0);
    utf16_text text;
    int32_t rc = text.convert(cnv.get(), string, -1, &RAS1__epb, __LINE__);
    if (rc != 0) {
        *status = rc;
        RAS1_RETURN(0);
    }
    RAS1_RETURN(u_strlen(text.units()));
}

JVO_API int32_t NLS2_ByteLength(NLS2_Locale *locale, const char *p, int32_t *status)
{
    RAS1_ENTRY();
    NLS2_STATUS_OUT(status);
    if ((*status = NLS2_ValidateLocale(locale)) != 0) {
        RAS1_PRINTF(RAS1_STATE, "Invalid locale.");
        RAS1_RETURN(0);
    }
    if (!p) {
        *status = NLS2_ST_PARAM;
        RAS1_RETURN(0);
    }
    unsigned char b = static_cast<unsigned char>(*p);
    RAS1_RETURN(b >= 0xC0 && b <= 0xDF ? 2 : b >= 0xE0 && b <= 0xEF ? 3 : b >= 0xF0 && b <= 0xF4 ? 4 : 1);
}

JVO_API int32_t NLS2_StringToDouble(NLS2_Locale *, const char *, int32_t, char **, uint32_t)
{
    // Callers set *end to the start of the text before the call and take an
    // unchanged pointer as "no number read"; this is relied on.
    RAS1_ENTRY();
    RAS1_RETURN(0);
}
