// String translation between code pages (NLS2_TranslateString) and the
// buffer-size ratio between the code pages of two locales.
//
// Options 0 and exactly NLS2_STRING_TERMINATE convert the bytes directly in
// one ICU call; every other accepted options value converts through a UTF-16
// work buffer so that trailing blanks can be stripped, put back, or the
// destination filled with spaces and terminated. The direct path is the one
// almost every caller takes and borrows its two converters from the thread's
// cache (see nls2_codepage.cpp).
#include "nls2_int.h"

#include <unicode/uchar.h>
#include <unicode/ustring.h>
#include <unicode/utf16.h>

#include <algorithm>
#include <cstdarg>
#include <cstdlib>
#include <cstring>

RAS1_UNIT("NLS2", "1.1");

using namespace nls2;

namespace {

// A failed step of a conversion: traced under STATE at the step's line, the
// status set, nothing converted.
int32_t failed_step(RAS1_epb_t *epb, uint32_t line, int32_t *status, int32_t code, const char *format, ...)
    JVO_PRINTF(5, 6);
int32_t failed_step(RAS1_epb_t *epb, uint32_t line, int32_t *status, int32_t code, const char *format, ...)
{
    if (RAS1_Classes(epb) & RAS1_STATE) {
        va_list args;
        va_start(args, format);
        RAS1_Format(epb, line, format, args);
        va_end(args);
    }
    *status = code;
    return 0;
}

constexpr uint32_t mode_bits = NLS2_STRING_TERMINATE | NLS2_STRING_FILL | NLS2_STRING_TRAILING | NLS2_STRING_STRIP;

int32_t direct(RAS1_epb_t *epb, converter &dst, char *dest, int32_t destLen, converter &src, const char *source,
               int32_t sourceLen, int32_t *consumed, uint32_t options, int32_t *status)
{
    const char *s = source;
    const char *send = sourceLen < 0 ? source + std::strlen(source) : source + sourceLen;
    char *t = dest;
    UErrorCode st = U_ZERO_ERROR;
    ucnv_convertEx(dst.get(), src.get(), &t, dest + destLen, &s, send, nullptr, nullptr, nullptr, nullptr,
                   true, true, &st);
    if (failed(st))
        return failed_step(epb, __LINE__, status, st, "Error converting string %d.", int(st));
    *consumed = int32_t(s - source);
    int32_t amount = int32_t(t - dest);
    // ICU wrote one zero byte when room was left; count it (and a second one
    // for a two-NUL code page) when the caller asked for a terminated string.
    if (st != U_STRING_NOT_TERMINATED_WARNING && (options == NLS2_STRING_TERMINATE || sourceLen == -1)) {
        if (dst.two_nul() && amount + 1 < destLen) {
            dest[amount + 1] = '\0';
            amount += 2;
        } else {
            amount += 1;
        }
    }
    return amount;
}

// The UTF-16 code point that ends just before units[i], and where it starts.
UChar32 before(const UChar *units, int32_t &i)
{
    UChar32 c;
    U16_PREV(units, 0, i, c);
    return c;
}

int32_t through_utf16(RAS1_epb_t *epb, converter &dst, char *dest, int32_t destLen, converter &src,
                      const char *source, int32_t sourceLen, uint32_t options, int32_t *status)
{
    const int32_t len = sourceLen < 0 ? -1 : sourceLen;
    UErrorCode st = U_ZERO_ERROR;
    int32_t n = ucnv_toUChars(src.get(), nullptr, 0, source, len, &st);
    if (failed(st) && st != U_BUFFER_OVERFLOW_ERROR)
        return failed_step(epb, __LINE__, status, st, "Error pre-flighting source to UChars %d", int(st));
    struct freer {
        UChar *p;
        ~freer() { std::free(p); }
    } work{alloc_units(epb, __LINE__, size_t(std::max(n, destLen)) + 1)};
    UChar *buf = work.p;
    if (!buf)
        return failed_step(epb, __LINE__, status, NLS2_ST_MEMORY, "Could not allocate memory.");
    st = U_ZERO_ERROR;
    ucnv_toUChars(src.get(), buf, n, source, len, &st);
    if (failed(st))
        return failed_step(epb, __LINE__, status, st, "Error converting source to UChars %d.", int(st));

    // Strip trailing blanks (counted in k) and zero units (not counted).
    int32_t k = 0;
    for (int32_t i = n; i > 0;) {
        int32_t start = i;
        UChar32 c = before(buf, start);
        if (c != 0 && !u_isblank(c))
            break;
        if (c != 0)
            ++k;
        std::fill(buf + start, buf + i, UChar(0));
        i = start;
    }
    const int32_t L = u_strlen(buf);

    st = U_ZERO_ERROR;
    int32_t needed = ucnv_fromUChars(dst.get(), nullptr, 0, buf, L, &st);
    if (failed(st) && st != U_BUFFER_OVERFLOW_ERROR)
        return failed_step(epb, __LINE__, status, st, "Error pre-flighting temp buffer to destination cp %d.", int(st));
    const int32_t term = (options & NLS2_STRING_TERMINATE) ? (dst.two_nul() ? 2 : 1) : 0;
    const int32_t D = destLen - term;
    if (needed > D)
        return failed_step(epb, __LINE__, status, NLS2_ST_BUFFER,
                           "Destination buffer must be at least %d bytes in length.", needed + term);

    if (options & NLS2_STRING_STRIP) {
        st = U_ZERO_ERROR;
        int32_t written = ucnv_fromUChars(dst.get(), dest, D, buf, L, &st);
        if (failed(st))
            return failed_step(epb, __LINE__, status, st, "Error converting to destination %d.", int(st));
        // The amount is the bytes written (equal to L where every character
        // takes one byte) plus the terminator's bytes.
        for (int32_t i = 0; i < term; ++i)
            dest[written + i] = '\0';
        return written + term;
    }

    if (options & (NLS2_STRING_FILL | NLS2_STRING_TRAILING)) {
        int32_t T = (options & NLS2_STRING_FILL) ? D : std::min(L + k, D);
        for (int32_t i = L; i < T; ++i)
            buf[i] = u' ';
        st = U_ZERO_ERROR;
        int32_t out = ucnv_fromUChars(dst.get(), dest, D, buf, T, &st);
        if (failed(st) && st != U_BUFFER_OVERFLOW_ERROR)
            return failed_step(epb, __LINE__, status, st,
                               "Error converting from UChars to destination codepage %d.", int(st));
        if (st == U_BUFFER_OVERFLOW_ERROR) {
            // Too many spaces for the destination. Each space dropped frees
            // the bytes one space takes there (one in single-byte code pages,
            // two in UTF-16), so the excess is divided by that width: cutting
            // one unit per excess byte would cut the text itself in a
            // destination whose spaces are wider than one byte.
            int32_t excess = out - D;
            if (RAS1_Classes(epb) & RAS1_STATE) {
                RAS1_Printf(epb, __LINE__, "Overflowed buffer because of blanks, possible problem.");
                RAS1_Printf(epb, __LINE__, "Reduce amount to convert by %d.characters to fit", excess);
            }
            static const UChar spaces[2] = {u' ', u' '};
            UErrorCode s1 = U_ZERO_ERROR, s2 = U_ZERO_ERROR;
            int32_t width = ucnv_fromUChars(dst.get(), nullptr, 0, spaces, 2, &s2) -
                            ucnv_fromUChars(dst.get(), nullptr, 0, spaces, 1, &s1);
            if (width < 1)
                width = 1;
            T = std::max<int32_t>(0, T - (excess + width - 1) / width);
            st = U_ZERO_ERROR;
            ucnv_fromUChars(dst.get(), dest, D, buf, T, &st);
            if (failed(st))
                return failed_step(epb, __LINE__, status, st,
                                   "Error converting from UChars to destination codepage %d.", int(st));
        }
        int32_t amount = D;
        for (int32_t i = 0; i < term; ++i)
            dest[D + i] = '\0';
        return amount + term;
    }

    return failed_step(epb, __LINE__, status, NLS2_ST_OPTION, "Invalid option specified.");
}

} // namespace

JVO_API int32_t NLS2_TranslateString(int32_t destCodepage, char *dest, int32_t destLength, int32_t sourceCodepage,
                                     const char *source, int32_t sourceLength, int32_t *consumed, uint32_t options,
                                     int32_t *status)
{
    RAS1_ENTRY();
    NLS2_STATUS_OUT(status);
    NLS2_STATUS_OUT(consumed);
    *status = 0;
    *consumed = 0;
    if (options != 0 && !(options & mode_bits)) {
        RAS1_PRINTF(RAS1_STATE, "Input options not allowed. %X.", options);
        *status = NLS2_ST_PARAM;
        RAS1_RETURN(0);
    }
    if (destLength < 0 || (destLength == 0 && sourceLength != 0) || sourceCodepage == 0 || destCodepage == 0 ||
        (!source && sourceLength != 0) || (!dest && destLength > 0)) {
        RAS1_PRINTF(RAS1_STATE, "Invalid input parameter. destLen %d, sourceLen %d, sourceCodePage %d, destCodePage %d",
                    destLength, sourceLength, sourceCodepage, destCodepage);
        *status = NLS2_ST_PARAM;
        RAS1_RETURN(0);
    }
    if (sourceLength == 0)
        RAS1_RETURN(0);
    converter src(sourceCodepage, open_kind::mapped, status);
    if (!src) {
        RAS1_PRINTF(RAS1_STATE, "Error getting a source codepage converter %d.", *status);
        RAS1_RETURN(0);
    }
    converter dst(destCodepage, open_kind::mapped, status);
    if (!dst) {
        RAS1_PRINTF(RAS1_STATE, "Error getting a destination codepage converter %d.", *status);
        RAS1_RETURN(0);
    }
    int32_t amount;
    if (options == 0 || options == NLS2_STRING_TERMINATE)
        amount = direct(&RAS1__epb, dst, dest, destLength, src, source, sourceLength, consumed, options, status);
    else
        amount = through_utf16(&RAS1__epb, dst, dest, destLength, src, source, sourceLength, options, status);
    RAS1_RETURN(amount);
}

JVO_API int32_t NLS2_ConversionRatio(NLS2_Locale *destLocale, NLS2_Locale *sourceLocale, int32_t *status)
{
    RAS1_ENTRY();
    NLS2_STATUS_OUT(status);
    *status = 0;
    if (NLS2_ValidateLocale(destLocale) != 0 || NLS2_ValidateLocale(sourceLocale) != 0) {
        *status = NLS2_ST_LOCALE;
        RAS1_RETURN(0);
    }
    if (destLocale->codepageId == sourceLocale->codepageId) {
        RAS1_PRINTF(RAS1_STATE, "Source and Destination Codepage are equal, return ratio 1:1");
        RAS1_RETURN(1);
    }
    converter dst(destLocale->codepageId, open_kind::mapped, status);
    if (!dst) {
        RAS1_PRINTF(RAS1_STATE, "Could not map destination codepage id to name. %d", *status);
        RAS1_RETURN(1);
    }
    converter src(sourceLocale->codepageId, open_kind::mapped, status);
    if (!src) {
        RAS1_PRINTF(RAS1_STATE, "Could not map source codepage id to name. %d", *status);
        RAS1_RETURN(1);
    }
    int32_t p = ucnv_getMaxCharSize(dst.get());
    int32_t q = ucnv_getMaxCharSize(src.get());
    int32_t ratio = (q > 0 && p % q != 0) ? q * (p / q + 1) : p;
    if (ratio <= 0)
        ratio = 1;
    RAS1_PRINTF(RAS1_STATE, "Computed ratio is %d.", ratio);
    RAS1_RETURN(ratio);
}
