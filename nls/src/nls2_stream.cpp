// Unicode file streams and signature detection: thin wrappers over ICU's
// UFILE streams that check the caller's locale first. The stream converts
// between its encoding and UTF-16 on every read and write; byte-order marks
// are read and written as ICU's converter for the encoding treats them.
// A stream is used by one thread at a time; the library keeps no list.
#include "nls2_int.h"

#include <unicode/ustdio.h>

RAS1_UNIT("NLS2", "1.1");

using namespace nls2;

JVO_API UFILE *NLS2_OpenStream(NLS2_Locale *locale, const char *fileName, const char *mode, const char *encoding)
{
    RAS1_ENTRY();
    if (NLS2_ValidateLocale(locale) != 0 || !fileName || !mode)
        RAS1_RETURN((UFILE *)nullptr);
    RAS1_RETURN(u_fopen(fileName, mode, nullptr, encoding));
}

JVO_API int32_t NLS2_CloseStream(NLS2_Locale *locale, UFILE *stream)
{
    RAS1_ENTRY();
    if (NLS2_ValidateLocale(locale) != 0)
        RAS1_RETURN(NLS2_ST_LOCALE);
    if (stream)
        u_fclose(stream);
    RAS1_RETURN(0);
}

JVO_API int32_t NLS2_ReadString(NLS2_Locale *locale, UFILE *stream, UChar *target, int32_t count)
{
    RAS1_ENTRY();
    if (NLS2_ValidateLocale(locale) != 0 || !stream)
        RAS1_RETURN(0);
    RAS1_RETURN(u_file_read(target, count, stream));
}

JVO_API int32_t NLS2_WriteString(NLS2_Locale *locale, const UChar *source, int32_t count, UFILE *stream)
{
    RAS1_ENTRY();
    if (NLS2_ValidateLocale(locale) != 0 || !stream)
        RAS1_RETURN(0);
    RAS1_RETURN(u_file_write(source, count, stream));
}

JVO_API UChar *NLS2_Fgets(NLS2_Locale *locale, UFILE *stream, UChar *target, int32_t capacity)
{
    RAS1_ENTRY();
    if (NLS2_ValidateLocale(locale) != 0 || !stream)
        RAS1_RETURN((UChar *)nullptr);
    RAS1_RETURN(u_fgets(target, capacity, stream));
}

JVO_API int32_t NLS2_Fputs(NLS2_Locale *locale, const UChar *string, UFILE *stream)
{
    RAS1_ENTRY();
    if (NLS2_ValidateLocale(locale) != 0 || !stream)
        RAS1_RETURN(0);
    RAS1_RETURN(u_fputs(string, stream));
}

JVO_API void NLS2_Fflush(UFILE *stream)
{
    RAS1_ENTRY();
    if (stream)
        u_fflush(stream);
}

JVO_API void NLS2_Frewind(UFILE *stream)
{
    RAS1_ENTRY();
    if (stream)
        u_frewind(stream);
}

JVO_API const char *NLS2_detectUnicodeSignature(const char *bytes, int32_t length, int32_t *signatureLength,
                                                int32_t *status)
{
    RAS1_ENTRY();
    NLS2_STATUS_OUT(status);
    UErrorCode st = U_ZERO_ERROR;
    const char *name = ucnv_detectUnicodeSignature(bytes, length, signatureLength, &st);
    *status = failed(st) ? int32_t(st) : 0;
    RAS1_PRINTF(RAS1_STATE, "Detected unicode signature. %d", int(st));
    RAS1_RETURN(name);
}
