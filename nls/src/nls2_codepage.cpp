// Code-page ids and names, and how the library opens ICU converters.
//
// An id is an ICU CCSID unless the fixed id table below lists it (some
// Windows code pages and the library's extended ids 57352-57372 for
// converters that ICU numbers with no CCSID), or the Windows name table
// gives it to a converter name that ICU has no CCSID for.
//
// Design notes:
// - Converters and collators are cached per thread (a thread_local cache):
//   the data server compares strings for every row it evaluates, and opening
//   a converter and a collator per call would dominate the comparison. A
//   cached converter is reset before it is lent again, so caching changes no
//   result. A converter lent out is removed from the cache until it comes
//   back, so one call that needs two converters of one id gets two.
// - Nothing here is shared between threads; the cache needs no lock.
// - Once the thread's cache has been destroyed (thread exit), leases open
//   and close their objects themselves. The library is linked with
//   -z nodelete so that the cache's destructor outlives every thread.
#include "nls2_int.h"

#include <unicode/ustring.h>

#include <cstdlib>
#include <cstring>
#include <pthread.h>

RAS1_UNIT("NLS2", "1.1");

namespace nls2 {

// ICU's platform whose converters are named by code-page number; spelled
// locally because the library's own name for it carries a maker's name.
constexpr UConverterPlatform CODEPAGE_NUMBER_PLATFORM = UConverterPlatform(0);

namespace {

struct fixed_id {
    int32_t id;
    const char *name;
    bool two_nul;
};

const fixed_id fixed_ids[] = {
    {874, "windows-874", false},   {932, "shift-jis", false},     {936, "windows-936", false},
    {949, "windows-949", false},   {950, "windows-950", false},   {1200, "utf-16be", true},
    {1208, "utf-8", false},        {57352, "utf-8", false},       {57355, "sbcs", false},
    {57356, "dbcs", false},        {57357, "mbcs", false},        {57358, "utf-16be", true},
    {57359, "utf-16le", true},     {57360, "utf-32be", false},    {57361, "utf-32le", false},
    {57362, "hz", false},          {57363, "scsu", false},        {57365, "iscii,version=0", false},
    {57366, "utf-7", false},       {57367, "bocu1", false},       {57368, "utf-16", true},
    {57369, "utf-32", false},      {57370, "cesu-8", false},      {57371, "gb18030", false},
    {57372, "ucs-2", false},
};

struct windows_name {
    const char *fragment;
    int32_t id;
};

// Searched in order; the first fragment found inside the name wins.
const windows_name windows_names[] = {
    {"windows-54936", 57371}, {"windows-950", 950},   {"windows-936", 936},  {"windows-949", 949},
    {"windows-874", 874},     {"windows-1256", 1256}, {"windows-932", 932},  {"windows-65000", 57366},
    {"windows-51932", 5050},  {"windows-20127", 367}, {"BIG5", 950},         {"", 255},
};

struct conv_slot {
    int32_t id;
    open_kind kind;
    bool two_nul;
    UConverter *cnv;
};

struct coll_slot {
    char name[136];
    UCollator *coll;
};

// Bounded so that a thread that walks through many code pages keeps only
// the most recent ones open.
constexpr int max_converters = 16;
constexpr int max_collators = 8;

struct thread_cache {
    conv_slot conv[max_converters];
    int nconv;
    coll_slot coll[max_collators];
    int ncoll;
};

// The cache hangs off one pointer in static TLS (no __tls_get_addr on the
// hot path) and is closed by a thread-specific-data destructor at thread
// exit; after that the thread's leases open and close their own objects.
thread_local thread_cache *tls_cache __attribute__((tls_model("initial-exec"))) = nullptr;
thread_local bool tls_cache_dead __attribute__((tls_model("initial-exec"))) = false;
pthread_key_t cache_key;
pthread_once_t cache_key_once = PTHREAD_ONCE_INIT;

void drop_cache(void *p)
{
    auto *c = static_cast<thread_cache *>(p);
    for (int i = 0; i < c->nconv; ++i)
        ucnv_close(c->conv[i].cnv);
    for (int i = 0; i < c->ncoll; ++i)
        ucol_close(c->coll[i].coll);
    std::free(c);
    tls_cache = nullptr;
    tls_cache_dead = true;
}

void make_cache_key()
{
    if (pthread_key_create(&cache_key, drop_cache) != 0)
        cache_key = pthread_key_t(-1);
}

thread_cache *cache()
{
    thread_cache *c = tls_cache;
    if (__builtin_expect(c != nullptr, 1) || tls_cache_dead)
        return c;
    pthread_once(&cache_key_once, make_cache_key);
    if (cache_key == pthread_key_t(-1))
        return nullptr;
    c = static_cast<thread_cache *>(std::calloc(1, sizeof(thread_cache)));
    if (c && pthread_setspecific(cache_key, c) != 0) {
        std::free(c);
        c = nullptr;
    }
    tls_cache = c;
    return c;
}

} // namespace

converter::converter(int32_t id, open_kind kind, int32_t *status) : id_(id), kind_(kind)
{
    *status = 0;
    if (thread_cache *c = cache()) {
        for (int i = c->nconv - 1; i >= 0; --i) {
            if (c->conv[i].id == id && c->conv[i].kind == kind) {
                cnv_ = c->conv[i].cnv;
                two_nul_ = c->conv[i].two_nul;
                c->conv[i] = c->conv[--c->nconv];
                return;
            }
        }
    }
    if (kind == open_kind::mapped) {
        int32_t two = 0;
        cnv_ = NLS2_MapCodepageIdToName(id, &two, status);
        two_nul_ = two != 0;
    } else {
        UErrorCode st = U_ZERO_ERROR;
        cnv_ = ucnv_openCCSID(id, CODEPAGE_NUMBER_PLATFORM, &st);
        if (failed(st)) {
            *status = st;
            cnv_ = nullptr;
        }
    }
}

converter::~converter()
{
    if (!cnv_)
        return;
    thread_cache *c = cache();
    if (!c) {
        ucnv_close(cnv_);
        return;
    }
    ucnv_reset(cnv_);
    if (c->nconv == max_converters) {
        ucnv_close(c->conv[0].cnv);
        std::memmove(&c->conv[0], &c->conv[1], sizeof(c->conv[0]) * (max_converters - 1));
        --c->nconv;
    }
    c->conv[c->nconv++] = conv_slot{id_, kind_, two_nul_, cnv_};
}

collator::collator(const NLS2_Locale *locale, int32_t *status)
{
    *status = 0;
    const char *icuName = locale->icuName;
    thread_cache *c = cache();
    if (c) {
        // Both name fields are zero-padded to their full size, so a name of
        // up to 15 characters is compared in one 16-byte comparison.
        for (int i = 0; i < c->ncoll; ++i)
            if (std::memcmp(c->coll[i].name, icuName, 16) == 0 &&
                (icuName[15] == '\0' || std::strcmp(c->coll[i].name, icuName) == 0)) {
                coll_ = c->coll[i].coll;
                return;
            }
    }
    UErrorCode st = U_ZERO_ERROR;
    UCollator *coll = ucol_open(icuName, &st);
    if (failed(st)) {
        ucol_close(coll);
        *status = st;
        return;
    }
    ucol_setStrength(coll, UCOL_TERTIARY);
    coll_ = coll;
    if (!c || std::strlen(icuName) >= sizeof(c->coll[0].name)) {
        owned_ = true;
        return;
    }
    // The collator being replaced belongs to an earlier call of this thread,
    // which has finished with it.
    if (c->ncoll == max_collators) {
        ucol_close(c->coll[0].coll);
        std::memmove(&c->coll[0], &c->coll[1], sizeof(c->coll[0]) * (max_collators - 1));
        --c->ncoll;
    }
    coll_slot &s = c->coll[c->ncoll++];
    std::memset(s.name, 0, sizeof(s.name));
    std::strcpy(s.name, icuName);
    s.coll = coll;
}

collator::~collator()
{
    if (owned_)
        ucol_close(coll_);
}

void *realloc_mem(RAS1_epb_t *epb, uint32_t line, void *old, size_t size)
{
    const uintptr_t was = reinterpret_cast<uintptr_t>(old);   // still valid when realloc fails
    void *p = std::realloc(old, size ? size : 1);
    if (!p && (RAS1_Classes(epb) & RAS1_STATE))
        RAS1_Printf(epb, line, "Memory allocation failure: Size(%lu), Old(%p)", (unsigned long)size,
                    reinterpret_cast<void *>(was));
    return p;
}

UChar *alloc_units(RAS1_epb_t *epb, uint32_t line, size_t units)
{
    auto *p = static_cast<UChar *>(realloc_mem(epb, line, nullptr, units * sizeof(UChar)));
    if (p)
        std::memset(p, 0, units * sizeof(UChar));
    return p;
}

int32_t utf16_text::convert(UConverter *cnv, const char *src, int32_t len, RAS1_epb_t *epb, uint32_t line)
{
    // Converting straight into the inline buffer doubles as the preflight:
    // on overflow ICU has counted the units the text needs.
    UErrorCode st = U_ZERO_ERROR;
    n_ = ucnv_toUChars(cnv, inline_, inline_units, src, len, &st);
    if (st == U_BUFFER_OVERFLOW_ERROR) {
        heap_ = alloc_units(epb, line, size_t(n_) + 1);
        if (!heap_) {
            step_ = memory;
            return NLS2_ST_MEMORY;
        }
        st = U_ZERO_ERROR;
        n_ = ucnv_toUChars(cnv, heap_, n_, src, len, &st);
        if (failed(st)) {
            step_ = conversion;
            return st;
        }
        p_ = heap_;
        return 0;
    }
    if (failed(st)) {
        step_ = preflight;
        return st;
    }
    inline_[n_] = 0;
    return 0;
}

utf16_text::~utf16_text()
{
    std::free(heap_);
}

const char *default_codepage_name()
{
    const char *name = ucnv_getDefaultName();
    return name && *name ? name : "US-ASCII";
}

} // namespace nls2

using namespace nls2;

JVO_API UConverter *NLS2_MapCodepageIdToName(int32_t codepageId, int32_t *twoNul, int32_t *status)
{
    RAS1_ENTRY();
    *twoNul = 0;
    *status = 0;
    UErrorCode st = U_ZERO_ERROR;
    UConverter *cnv = nullptr;
    const fixed_id *f = nullptr;
    for (const fixed_id &e : fixed_ids)
        if (e.id == codepageId) {
            f = &e;
            break;
        }
    if (f) {
        cnv = ucnv_open(f->name, &st);
        *twoNul = f->two_nul;
    } else {
        RAS1_PRINTF(RAS1_STATE, "Codepage %d not mapped to name. Using codepage as CCSID instead.", codepageId);
        cnv = ucnv_openCCSID(codepageId, CODEPAGE_NUMBER_PLATFORM, &st);
    }
    if (failed(st)) {
        *status = st;
        ucnv_close(cnv);
        cnv = nullptr;
    }
    RAS1_RETURN(cnv);
}

JVO_API int32_t NLS2_MapWindowsNameToCCSID(const char *name, int32_t *status)
{
    RAS1_ENTRY();
    NLS2_STATUS_OUT(status);
    *status = 0;
    if (name) {
        for (const windows_name *w = windows_names; w->id != 255; ++w)
            if (std::strstr(name, w->fragment)) {
                RAS1_PRINTF(RAS1_STATE, "Found matching name %s in the table.", w->fragment);
                RAS1_RETURN(w->id);
            }
    }
    RAS1_PRINTF(RAS1_STATE, "No matching name in the table.");
    *status = NLS2_ST_PARAM;
    RAS1_RETURN(0);
}

JVO_API int32_t NLS2_GetCodepageId(const char *name, int32_t *status)
{
    RAS1_ENTRY();
    NLS2_STATUS_OUT(status);
    *status = 0;
    // ICU would open its default converter for no name at all.
    if (!name) {
        *status = NLS2_ST_PARAM;
        RAS1_RETURN(0);
    }
    UErrorCode st = U_ZERO_ERROR;
    UConverter *cnv = ucnv_open(name, &st);
    if (failed(st)) {
        RAS1_PRINTF(RAS1_STATE, "Could not open ICU converter based on codepage name.");
        *status = st;
        RAS1_RETURN(0);
    }
    int32_t id = ucnv_getCCSID(cnv, &st);
    if (failed(st)) {
        RAS1_PRINTF(RAS1_STATE, "CCSID number not found for Codepage name.");
        ucnv_close(cnv);
        *status = st;
        RAS1_RETURN(0);
    }
    if (id == 0) {
        id = NLS2_MapWindowsNameToCCSID(name, status);
        if (*status != 0)
            RAS1_PRINTF(RAS1_STATE, "Codepage name is not CCSID nor Windows.");
    }
    ucnv_close(cnv);
    RAS1_RETURN(id);
}

JVO_API int32_t NLS2_GetCodepageName(int32_t codepageId, char *buffer, int32_t length)
{
    RAS1_ENTRY();
    if (!buffer || length <= 0)
        RAS1_RETURN(NLS2_ST_PARAM);
    int32_t status = 0;
    converter cnv(codepageId, open_kind::mapped, &status);
    if (!cnv) {
        RAS1_PRINTF(RAS1_STATE, "ICU converter for codepage not found.%d", status);
        RAS1_RETURN(status);
    }
    UErrorCode st = U_ZERO_ERROR;
    const char *name = ucnv_getName(cnv.get(), &st);
    if (failed(st) || !name) {
        RAS1_PRINTF(RAS1_STATE, "Converter codepage name not found.");
        RAS1_RETURN(failed(st) ? int32_t(st) : NLS2_ST_NONAME);
    }
    // Callers pass 80 or 100 bytes; a name that would not fit is refused
    // rather than cut or written past the buffer.
    size_t n = std::strlen(name);
    if (n >= size_t(length))
        RAS1_RETURN(NLS2_ST_BUFFER);
    std::memcpy(buffer, name, n + 1);
    RAS1_RETURN(0);
}
