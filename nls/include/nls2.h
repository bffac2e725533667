// The code-page library JOXNLS2: locales, code-page ids and names, string
// translation between code pages, UTF-8 and UTF-16 conversion, Unicode file
// streams, collation, search and resource bundles, over ICU.
//
// Statuses are int32_t: 0 is success, the NLS2_ST_* values below are the
// library's own, any other positive value is an ICU status passed on.
// UTF-16 text is UChar (char16_t), never wchar_t.
#pragma once
#include "jvoapi.h"
#include <unicode/umachine.h>

struct UFILE;
typedef struct UFILE UFILE;
struct UResourceBundle;
typedef struct UResourceBundle UResourceBundle;

// Opaque to callers: created by NLS2_GetLocale and friends, freed by
// NLS2_ReleaseLocale.
typedef struct NLS2_Locale NLS2_Locale;

enum : int32_t {
#define NLS2_CODE(value, name, text) NLS2_ST_##name = value,
#include "nls2_codes.def"
#undef NLS2_CODE
};

// Language ids are country * 65536 + language.
#define NLS2_LANGUAGE_ID(country, language) ((uint32_t)(country) * 65536u + (uint32_t)(language))
enum : uint32_t {
    NLS2_LANG_EN_US = 55050241u,   // 840 * 65536 + 1
    NLS2_LANG_JA_JP = 25690123u,   // 392 * 65536 + 11
    NLS2_LANG_END = 255u,          // end of the locale map, never a language
};

// Code page ids most passed around.
enum : int32_t {
    NLS2_CP_USASCII = 367, NLS2_CP_ISO8859_1 = 819, NLS2_CP_UTF8 = 1208,
    NLS2_CP_UTF16BE = 1200, NLS2_CP_UTF16LE = 57359,
};

// Options and attributes of the locale operations.
enum : uint32_t {
    NLS2_THREAD_LOCALE = 1,        // NLS2_SetLocaleFromNative
    NLS2_LOCALE_NO_INPUTS = 2,     // NLS2_GetLocale: keep the native default
    NLS2_LOCALE_FROM_DEFAULT = 4,  // NLS2_GetLocale, NLS2_ConvertNativeLocale
    NLS2_INFO_LANGUAGE_ID = 1,
    NLS2_INFO_CODEPAGE_ID = 9,
};

// Options of NLS2_TranslateString.
enum : uint32_t {
    NLS2_STRING_TERMINATE = 0x8,
    NLS2_STRING_FILL = 0x100,
    NLS2_STRING_TRAILING = 0x200,
    NLS2_STRING_STRIP = 0x4000,
};

// Options of NLS2_Strcoll and NLS2_Findstr.
enum : uint32_t {
    CHARBASED = 0x80,
    SORT_IGNORETRAILING = 0x20000,
    IGNORECASE = 0x40,
};

// Modes of NLS2_MapString (compared for equality).
enum : uint32_t {
    NLS2_MAP_FOLDCASE = 16,
    NLS2_MAP_UPPER = 0x400,
    NLS2_MAP_LOWER = 0x800,
};

// --- locales -----------------------------------------------------------------
JVO_API int32_t NLS2_Init(void);
// Language 0 and code page 0: the native default; else the first map row of
// the language id, or whose two code pages both equal the code page id.
JVO_API NLS2_Locale *NLS2_GetLocale(uint32_t languageId, int32_t codepageId, uint32_t options, int32_t *status);
JVO_API NLS2_Locale *NLS2_GetThreadLocale(void);
JVO_API int32_t NLS2_ReleaseLocale(NLS2_Locale *locale);
JVO_API NLS2_Locale *NLS2_ConvertNativeLocale(uint32_t nativeLocale, uint32_t options, int32_t *status);
JVO_API int32_t NLS2_SetLocaleFromNative(const char *nativeName, uint32_t options);
JVO_API uint32_t NLS2_GetLocaleNumInfo(NLS2_Locale *locale, uint32_t attribute, int32_t *status);
JVO_API int32_t NLS2_SetLocaleNumInfo(NLS2_Locale *locale, uint32_t attribute, uint32_t value, uint32_t options);
JVO_API int32_t NLS2_GetLocaleCodepageId(NLS2_Locale *locale, int32_t *status);
JVO_API int32_t NLS2_GetLanguageName(uint32_t languageId, char *buffer, int32_t length);
JVO_API int32_t NLS2_GetShortPosixName(uint32_t languageId, char *buffer, int32_t length);
JVO_API uint32_t NLS2_LanguageIDFromShortPosixName(const char *name, int32_t *status);

// --- code pages --------------------------------------------------------------
JVO_API int32_t NLS2_GetCodepageId(const char *name, int32_t *status);
JVO_API int32_t NLS2_GetCodepageName(int32_t codepageId, char *buffer, int32_t length);

// --- translation -------------------------------------------------------------
// Returns the bytes written; a negative source length ends the source at its
// first zero byte. *consumed is set by the direct conversion only.
JVO_API int32_t NLS2_TranslateString(int32_t destCodepage, char *dest, int32_t destLength,
                                     int32_t sourceCodepage, const char *source, int32_t sourceLength,
                                     int32_t *consumed, uint32_t options, int32_t *status);
// How many destination bytes per source byte a conversion between the two
// locales' code pages may need.
JVO_API int32_t NLS2_ConversionRatio(NLS2_Locale *destLocale, NLS2_Locale *sourceLocale, int32_t *status);

// --- Unicode streams ---------------------------------------------------------
JVO_API UFILE *NLS2_OpenStream(NLS2_Locale *locale, const char *fileName, const char *mode, const char *encoding);
JVO_API int32_t NLS2_CloseStream(NLS2_Locale *locale, UFILE *stream);
JVO_API int32_t NLS2_ReadString(NLS2_Locale *locale, UFILE *stream, UChar *target, int32_t count);
JVO_API int32_t NLS2_WriteString(NLS2_Locale *locale, const UChar *source, int32_t count, UFILE *stream);
JVO_API UChar *NLS2_Fgets(NLS2_Locale *locale, UFILE *stream, UChar *target, int32_t capacity);
JVO_API int32_t NLS2_Fputs(NLS2_Locale *locale, const UChar *string, UFILE *stream);
JVO_API void NLS2_Fflush(UFILE *stream);
JVO_API void NLS2_Frewind(UFILE *stream);
JVO_API const char *NLS2_detectUnicodeSignature(const char *bytes, int32_t length, int32_t *signatureLength,
                                                int32_t *status);

// --- collation, search, resource bundles -------------------------------------
// -1, 0 or 1; only the low 16 bits of each length count (-1: to the first
// zero byte).
JVO_API int32_t NLS2_Strcoll(NLS2_Locale *locale, const char *string1, int32_t length1,
                             const char *string2, int32_t length2, uint32_t options, int32_t *status);
// 1 when string 2 occurs in string 1, 0 when not, -1 on failure.
JVO_API int32_t NLS2_Findstr(NLS2_Locale *locale, const char *string1, int32_t length1,
                             const char *string2, int32_t length2, uint32_t options);
JVO_API UResourceBundle *NLS2_ResourceOpen(const char *path, NLS2_Locale *locale, int32_t *status);
JVO_API void NLS2_ResourceClose(UResourceBundle *bundle);
JVO_API const UChar *NLS2_GetStringByKey(UResourceBundle *bundle, const char *key, int32_t *length, int32_t *status);

// --- Unicode conversions and measures (note the argument orders) --------------
JVO_API int32_t NLS2_toUTF8(NLS2_Locale *locale, const char *source, int32_t sourceLength,
                            char *target, int32_t capacity, int32_t *status);
JVO_API int32_t NLS2_fromUTF8(NLS2_Locale *locale, char *target, int32_t capacity,
                              const char *source, int32_t sourceLength, int32_t *status);
JVO_API int32_t NLS2_toUTF16(NLS2_Locale *locale, const char *source, int32_t sourceLength,
                             UChar *target, int32_t capacity, int32_t *status);
JVO_API int32_t NLS2_fromUTF16(NLS2_Locale *locale, const UChar *source, int32_t capacity,
                               char *target, int32_t sourceLength, int32_t *status);
JVO_API int32_t NLS2_StringToUnicode(NLS2_Locale *locale, char *target, int32_t capacity,
                                     const char *source, int32_t sourceLength, int32_t *status);
JVO_API int32_t NLS2_UnicodeToString(NLS2_Locale *locale, char *target, int32_t capacity,
                                     const char *source, int32_t sourceLength, int32_t *status);
// Bytes written, or a status value (the two share one result).
JVO_API int32_t NLS2_MapString(NLS2_Locale *locale, char *target, int32_t capacity,
                               const char *source, int32_t sourceLength, uint32_t mode);
// Bytes of the UTF-8 character whose lead byte p points at: 1 to 4.
JVO_API int32_t NLS2_ByteLength(NLS2_Locale *locale, const char *p, int32_t *status);
// Converts nothing and returns 0; *end keeps the value the caller gave it.
JVO_API int32_t NLS2_StringToDouble(NLS2_Locale *locale, const char *text, int32_t length, char **end,
                                    uint32_t options);
