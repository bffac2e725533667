// Internals shared by the sources of the code-page library: the locale
// object and its map, the routines that open converters for code-page ids,
// the per-thread cache of open converters and collators, and the work-buffer
// allocator. A few routines are exported (NLS2_ names) so that the tests and
// the library's tools can reach them; nothing else of the system calls them.
#pragma once
#include "nls2.h"
#include "ras1.h"

#include <unicode/ucnv.h>
#include <unicode/ucol.h>
#include <unicode/utypes.h>

#include <atomic>
#include <cstddef>
#include <cstdint>

// One live locale. The library allocates it zero-filled and owns it.
struct NLS2_Locale {
    uint32_t languageId;
    int32_t codepageId;
    char icuName[136];
    NLS2_Locale *next;            // the registry of live locales
};

// One row of the locale map.
struct NLS2_LocaleMapEntry {
    uint32_t languageId;
    int32_t codepage;             // the ASCII-based code page
    int32_t hostCodepage;         // the EBCDIC code page
    const char *icuName;
    const char *shortName;
};

JVO_API NLS2_Locale *NLS2_allocateLocale(int32_t *status);
JVO_API int32_t NLS2_initLocaleObject(NLS2_Locale *locale);
JVO_API int32_t NLS2_ValidateLocale(const NLS2_Locale *locale);
JVO_API const NLS2_LocaleMapEntry *NLS2_GetLocaleMapEntry(uint32_t languageId);
JVO_API UConverter *NLS2_MapCodepageIdToName(int32_t codepageId, int32_t *twoNul, int32_t *status);
JVO_API int32_t NLS2_MapWindowsNameToCCSID(const char *name, int32_t *status);
JVO_API int32_t NLS2_Strlen(NLS2_Locale *locale, const char *string, int32_t unused, int32_t *status);

namespace nls2 {

// The answer NLS2_ValidateLocale remembers for this thread (see the design
// notes of nls2_locale.cpp): true only when the locale is surely live.
extern thread_local const NLS2_Locale *tls_valid __attribute__((tls_model("initial-exec")));
extern thread_local uint64_t tls_valid_generation __attribute__((tls_model("initial-exec")));
extern std::atomic<uint64_t> release_generation;
inline bool known_valid(const NLS2_Locale *l)
{
    return l && l == tls_valid && tls_valid_generation == release_generation.load(std::memory_order_acquire);
}

// The whole map (161 rows and the end row); visible to the tests.
extern __attribute__((visibility("default"))) const NLS2_LocaleMapEntry locale_map[];
extern __attribute__((visibility("default"))) const size_t locale_map_rows;

// Every work buffer comes from here; a failure writes its STATE line under
// the caller's trace block.
void *realloc_mem(RAS1_epb_t *epb, uint32_t line, void *old, size_t size);
// Zero-filled UTF-16 units from realloc_mem.
UChar *alloc_units(RAS1_epb_t *epb, uint32_t line, size_t units);

// The platform's default code page name ("US-ASCII" when ICU has none).
const char *default_codepage_name();

// How a code-page id is opened: through the fixed id table (every kind of
// id), or directly as an ICU CCSID.
enum class open_kind : uint8_t { mapped, ccsid };

// A converter borrowed from this thread's cache for one call: reset on
// return, opened when the cache has none for the id. Two leases of one id in
// one call get two converters.
class converter {
public:
    converter(int32_t id, open_kind kind, int32_t *status);
    ~converter();
    converter(const converter &) = delete;
    converter &operator=(const converter &) = delete;
    UConverter *get() const { return cnv_; }
    explicit operator bool() const { return cnv_ != nullptr; }
    bool two_nul() const { return two_nul_; }
private:
    int32_t id_;
    open_kind kind_;
    bool two_nul_ = false;
    UConverter *cnv_ = nullptr;
};

// The tertiary-strength collator for an ICU locale name, borrowed from this
// thread's cache for one call (opened on first use, kept for the thread).
class collator {
public:
    collator(const NLS2_Locale *locale, int32_t *status);
    ~collator();
    collator(const collator &) = delete;
    collator &operator=(const collator &) = delete;
    UCollator *get() const { return coll_; }
    explicit operator bool() const { return coll_ != nullptr; }
private:
    UCollator *coll_ = nullptr;
    bool owned_ = false;          // the thread's cache is gone: close it here
};

// Converts text of a converter's code page into UTF-16 held in a small
// inline buffer, or in a work buffer when the text needs more. The units are
// followed by at least one U+0000.
class utf16_text {
public:
    utf16_text() = default;
    ~utf16_text();
    utf16_text(const utf16_text &) = delete;
    utf16_text &operator=(const utf16_text &) = delete;
    // 0, ICU's status or NLS2_ST_MEMORY; step() tells which step failed.
    // Memory failures are traced under epb.
    int32_t convert(UConverter *cnv, const char *src, int32_t len, RAS1_epb_t *epb, uint32_t line);
    UChar *units() { return p_; }
    int32_t length() const { return n_; }
    enum { preflight, memory, conversion };
    int step() const { return step_; }
private:
    static constexpr int32_t inline_units = 256;
    UChar inline_[inline_units + 1];
    UChar *p_ = inline_;
    UChar *heap_ = nullptr;
    int32_t n_ = 0;
    int step_ = preflight;
};

inline bool failed(UErrorCode st) { return st > U_ZERO_ERROR; }

} // namespace nls2

// Lets a caller pass no status out-parameter.
#define NLS2_STATUS_OUT(status)                                                                \
    int32_t status##_ignored_;                                                                 \
    if (!(status))                                                                             \
    (status) = &status##_ignored_

namespace nls2 {

} // namespace nls2
