// Locales: the objects that name a language, the code page of a caller's
// text and the ICU locale name that selects collation, case mapping,
// language names and resource bundles; the registry of live locales; and
// the operations that create, change, query and release them.
//
// Design notes:
// - The registry is a singly linked list in creation order, guarded by one
//   static zero-initialised lock. Allocation appends under it, release
//   unlinks under it, validation walks it under it; nothing else takes it.
// - A locale's fields are read and written without the lock: a caller that
//   changes a locale does so while no other thread uses it.
// - Validation remembers, per thread, the last locale it found and the
//   registry's release generation at that time. Every release bumps the
//   generation under the lock before the object is freed, so a remembered
//   answer is reused only while no locale at all has been released since;
//   otherwise the registry is walked under the lock. A caller that releases
//   a locale while another thread uses it races either way.
// - The native default is derived from ICU on every call (default locale,
//   base name, default converter name); nothing is cached here.
#include "nls2_int.h"

#include "bss1.h"

#include <unicode/uclean.h>
#include <unicode/uloc.h>

#include <atomic>
#include <cstdlib>
#include <cstring>

RAS1_UNIT("NLS2", "1.1");

using namespace nls2;

namespace {

BSS1_lock_t registry_lock;
NLS2_Locale *registry_head;

// The first row whose ICU locale name occurs inside the given name.
const NLS2_LocaleMapEntry *row_inside(const char *name)
{
    for (size_t i = 0; i < locale_map_rows; ++i)
        if (std::strstr(name, locale_map[i].icuName))
            return &locale_map[i];
    return nullptr;
}

void copy_name(NLS2_Locale *l, const char *name)
{
    std::strncpy(l->icuName, name, sizeof(l->icuName) - 1);
    l->icuName[sizeof(l->icuName) - 1] = '\0';
}

} // namespace

namespace nls2 {
std::atomic<uint64_t> release_generation{1};
thread_local const NLS2_Locale *tls_valid __attribute__((tls_model("initial-exec"))) = nullptr;
thread_local uint64_t tls_valid_generation __attribute__((tls_model("initial-exec"))) = 0;
} // namespace nls2

JVO_API const NLS2_LocaleMapEntry *NLS2_GetLocaleMapEntry(uint32_t languageId)
{
    for (size_t i = 0; i < locale_map_rows; ++i)
        if (locale_map[i].languageId == languageId)
            return &locale_map[i];
    return nullptr;
}

JVO_API int32_t NLS2_initLocaleObject(NLS2_Locale *locale)
{
    RAS1_ENTRY();
    const char *dflt = uloc_getDefault();
    if (!dflt || !*dflt)
        dflt = "en_US";
    char base[132];
    UErrorCode st = U_ZERO_ERROR;
    uloc_getBaseName(dflt, base, sizeof(base), &st);
    // A name that fills the field leaves it unterminated: too long as well.
    if (failed(st) || st == U_STRING_NOT_TERMINATED_WARNING)
        RAS1_RETURN(NLS2_ST_PARAM);
    if (!*base)
        std::strcpy(base, "en_US");
    const NLS2_LocaleMapEntry *row = row_inside(base);
    if (!row) {
        RAS1_PRINTF(RAS1_STATE, "Basename not found in table. Not valid Locale name.");
        RAS1_RETURN(NLS2_ST_PARAM);
    }
    locale->languageId = row->languageId;
    copy_name(locale, base);
    int32_t status = 0;
    locale->codepageId = NLS2_GetCodepageId(default_codepage_name(), &status);
    RAS1_RETURN(status);
}

JVO_API NLS2_Locale *NLS2_allocateLocale(int32_t *status)
{
    RAS1_ENTRY();
    NLS2_STATUS_OUT(status);
    auto *l = static_cast<NLS2_Locale *>(std::calloc(1, sizeof(NLS2_Locale)));
    if (!l) {
        RAS1_PRINTF(RAS1_STATE, "Error allocating memory");
        *status = NLS2_ST_MEMORY;
        RAS1_RETURN((NLS2_Locale *)nullptr);
    }
    *status = NLS2_initLocaleObject(l);
    if (*status != 0) {
        RAS1_PRINTF(RAS1_STATE, "Error initializing locale object %d", *status);
        std::free(l);
        RAS1_RETURN((NLS2_Locale *)nullptr);
    }
    bss1::guard g(registry_lock);
    NLS2_Locale **p = &registry_head;
    while (*p)
        p = &(*p)->next;
    *p = l;
    RAS1_RETURN(l);
}

JVO_API int32_t NLS2_ValidateLocale(const NLS2_Locale *locale)
{
    RAS1_ENTRY();
    if (known_valid(locale))
        return 0;
    {
        bss1::guard g(registry_lock);
        for (const NLS2_Locale *l = registry_head; l; l = l->next)
            if (l == locale) {
                tls_valid = locale;
                tls_valid_generation = release_generation.load(std::memory_order_relaxed);
                return 0;
            }
    }
    RAS1_PRINTF(RAS1_STATE, "Could not find locale on linked-list.");
    RAS1_RETURN(NLS2_ST_LOCALE);
}

JVO_API int32_t NLS2_Init(void)
{
    RAS1_ENTRY();
    UErrorCode st = U_ZERO_ERROR;
    u_init(&st);
    RAS1_RETURN(int32_t(st));
}

JVO_API NLS2_Locale *NLS2_GetLocale(uint32_t languageId, int32_t codepageId, uint32_t options, int32_t *status)
{
    RAS1_ENTRY();
    NLS2_STATUS_OUT(status);
    *status = 0;
    if (languageId == 0 && codepageId == 0) {
        NLS2_Locale *l = NLS2_allocateLocale(status);
        if (!l)
            RAS1_PRINTF(RAS1_STATE, "Could not allocate a locale structure.");
        RAS1_RETURN(l);
    }
    const NLS2_LocaleMapEntry *row = nullptr;
    for (size_t i = 0; i < locale_map_rows && !row; ++i) {
        const NLS2_LocaleMapEntry &e = locale_map[i];
        if (e.languageId == languageId || (e.codepage == codepageId && e.hostCodepage == codepageId))
            row = &e;
    }
    if (!row) {
        RAS1_PRINTF(RAS1_STATE, "Could not find entry within LocaleMap Table.");
        *status = NLS2_ST_PARAM;
        RAS1_RETURN((NLS2_Locale *)nullptr);
    }
    NLS2_Locale *l = NLS2_allocateLocale(status);
    if (!l) {
        RAS1_PRINTF(RAS1_STATE, "Could not allocate a locale structure.");
        RAS1_RETURN(l);
    }
    if (!(options & (NLS2_LOCALE_NO_INPUTS | NLS2_LOCALE_FROM_DEFAULT))) {
        copy_name(l, row->icuName);
        if (codepageId != 0)
            l->codepageId = codepageId;
        l->languageId = row->languageId;
    }
    RAS1_RETURN(l);
}

JVO_API NLS2_Locale *NLS2_GetThreadLocale(void)
{
    RAS1_ENTRY();
    int32_t status = 0;
    NLS2_Locale *l = NLS2_GetLocale(0, 0, 0, &status);
    if (!l)
        RAS1_PRINTF(RAS1_STATE, "Error %d obtaining Thread Locale.", status);
    RAS1_RETURN(l);
}

JVO_API NLS2_Locale *NLS2_ConvertNativeLocale(uint32_t, uint32_t options, int32_t *status)
{
    RAS1_ENTRY();
    NLS2_STATUS_OUT(status);
    *status = 0;
    if (!(options & NLS2_LOCALE_FROM_DEFAULT)) {
        *status = NLS2_ST_PARAM;
        RAS1_RETURN((NLS2_Locale *)nullptr);
    }
    NLS2_Locale *l = NLS2_allocateLocale(status);
    if (!l)
        RAS1_PRINTF(RAS1_STATE, "Cannot allocate a locale structure. %d", *status);
    RAS1_RETURN(l);
}

JVO_API int32_t NLS2_ReleaseLocale(NLS2_Locale *locale)
{
    RAS1_ENTRY();
    NLS2_Locale *found = nullptr;
    {
        bss1::guard g(registry_lock);
        for (NLS2_Locale **p = &registry_head; *p; p = &(*p)->next)
            if (*p == locale) {
                found = *p;
                *p = found->next;
                release_generation.fetch_add(1, std::memory_order_release);
                break;
            }
    }
    if (!found) {
        RAS1_PRINTF(RAS1_STATE, "Invalid locale specified.");
        RAS1_RETURN(NLS2_ST_PARAM);
    }
    std::free(found);
    RAS1_RETURN(0);
}

JVO_API int32_t NLS2_SetLocaleFromNative(const char *nativeName, uint32_t options)
{
    RAS1_ENTRY();
    if (!nativeName)
        RAS1_RETURN(NLS2_ST_PARAM);
    const char *name = std::strcmp(nativeName, "C") == 0 ? uloc_getDefault() : nativeName;
    // The name is held in a field of 132 characters: a longer one is refused.
    if (!name || std::strlen(name) > 131)
        RAS1_RETURN(NLS2_ST_PARAM);
    const NLS2_LocaleMapEntry *row = row_inside(name);
    if (!row) {
        RAS1_PRINTF(RAS1_STATE, "Cannot find locale entry in table.");
        RAS1_RETURN(NLS2_ST_LOCALE);
    }
    if (!(options & NLS2_THREAD_LOCALE))
        RAS1_RETURN(0);
    // A thread-locale request fills a locale that no caller receives; it is
    // released again instead of staying in the registry for good.
    int32_t status = 0;
    NLS2_Locale *l = NLS2_GetLocale(0, 0, 0, &status);
    if (!l)
        RAS1_RETURN(status);
    l->languageId = row->languageId;
    l->codepageId = NLS2_GetCodepageId(default_codepage_name(), &status);
    if (status != 0)
        RAS1_PRINTF(RAS1_STATE, "Could not get codepage based on codepage name.");
    else
        copy_name(l, row->icuName);
    NLS2_ReleaseLocale(l);
    RAS1_RETURN(status);
}

JVO_API uint32_t NLS2_GetLocaleNumInfo(NLS2_Locale *locale, uint32_t attribute, int32_t *status)
{
    RAS1_ENTRY();
    NLS2_STATUS_OUT(status);
    *status = NLS2_ValidateLocale(locale);
    if (*status != 0)
        RAS1_RETURN(0u);
    switch (attribute) {
    case NLS2_INFO_LANGUAGE_ID:
        RAS1_RETURN(locale->languageId);
    case NLS2_INFO_CODEPAGE_ID:
        RAS1_RETURN(uint32_t(locale->codepageId));
    default:
        RAS1_PRINTF(RAS1_STATE, "Invalid type selected %X.", attribute);
        *status = NLS2_ST_PARAM;
        RAS1_RETURN(0u);
    }
}

JVO_API int32_t NLS2_SetLocaleNumInfo(NLS2_Locale *locale, uint32_t attribute, uint32_t value, uint32_t)
{
    RAS1_ENTRY();
    if (NLS2_ValidateLocale(locale) != 0) {
        RAS1_PRINTF(RAS1_STATE, "Invalid locale structure.");
        RAS1_RETURN(NLS2_ST_LOCALE);
    }
    if (attribute != NLS2_INFO_LANGUAGE_ID && attribute != NLS2_INFO_CODEPAGE_ID) {
        RAS1_PRINTF(RAS1_STATE, "Requested option not valid.");
        RAS1_RETURN(NLS2_ST_LOCALE);
    }
    if (value == 255)
        RAS1_RETURN(0);
    if (attribute == NLS2_INFO_CODEPAGE_ID) {
        locale->codepageId = int32_t(value);
        RAS1_RETURN(0);
    }
    const NLS2_LocaleMapEntry *row = NLS2_GetLocaleMapEntry(value);
    if (!row) {
        RAS1_PRINTF(RAS1_STATE, "Matching entry not found.");
        RAS1_RETURN(NLS2_ST_LOCALE);
    }
    locale->languageId = value;
    copy_name(locale, row->icuName);
    RAS1_RETURN(0);
}

JVO_API int32_t NLS2_GetLocaleCodepageId(NLS2_Locale *locale, int32_t *status)
{
    RAS1_ENTRY();
    NLS2_STATUS_OUT(status);
    *status = NLS2_ValidateLocale(locale);
    RAS1_RETURN(*status ? 0 : locale->codepageId);
}

JVO_API int32_t NLS2_GetLanguageName(uint32_t languageId, char *buffer, int32_t length)
{
    RAS1_ENTRY();
    const NLS2_LocaleMapEntry *row = NLS2_GetLocaleMapEntry(languageId);
    if (!row) {
        RAS1_PRINTF(RAS1_STATE, "Could not find matching languageID in table.");
        RAS1_RETURN(NLS2_ST_LANGUAGE);
    }
    UErrorCode st = U_ZERO_ERROR;
    uloc_getLanguage(row->icuName, buffer, length, &st);
    // ICU leaves a name that fills the buffer unterminated: callers would
    // read past it, so it counts as a buffer that is too small.
    if (st == U_STRING_NOT_TERMINATED_WARNING)
        st = U_BUFFER_OVERFLOW_ERROR;
    if (failed(st)) {
        RAS1_PRINTF(RAS1_STATE, "Error %d retrieving language name from ICU.", int(st));
        RAS1_RETURN(int32_t(st));
    }
    RAS1_RETURN(0);
}

JVO_API int32_t NLS2_GetShortPosixName(uint32_t languageId, char *buffer, int32_t length)
{
    RAS1_ENTRY();
    const NLS2_LocaleMapEntry *row = NLS2_GetLocaleMapEntry(languageId);
    if (!row) {
        RAS1_PRINTF(RAS1_STATE, "Could not find matching languageID in table.");
        RAS1_RETURN(NLS2_ST_LANGUAGE);
    }
    if (!buffer)
        RAS1_RETURN(NLS2_ST_PARAM);
    size_t n = std::strlen(row->shortName);
    if (length <= 0 || n >= size_t(length))
        RAS1_RETURN(NLS2_ST_BUFFER);
    std::memcpy(buffer, row->shortName, n + 1);
    RAS1_RETURN(0);
}

JVO_API uint32_t NLS2_LanguageIDFromShortPosixName(const char *name, int32_t *status)
{
    RAS1_ENTRY();
    NLS2_STATUS_OUT(status);
    *status = 0;
    if (name)
        for (size_t i = 0; i < locale_map_rows; ++i)
            if (std::strcmp(locale_map[i].shortName, name) == 0)
                RAS1_RETURN(locale_map[i].languageId);
    RAS1_PRINTF(RAS1_STATE, "No matching name in the table.");
    *status = NLS2_ST_PARAM;
    RAS1_RETURN(0u);
}
