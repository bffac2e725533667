// The common data block of the HTTP service: built once per process on first
// use, it carries the protocol tables, the growable media registry, the
// port and line-length settings (transport keywords "http", "https",
// "http_maxline"), the message buffer pool and the trace level (JFQ_DEBUG).
// Also here: the status trace routine JFQ0_Code and the exported lookups
// and queries of headers, statuses, media and the implementation.
//
// Design notes
// - The tables of methods, versions, headers, statuses and schemes never
//   change and are read without a lock. Every access to the media registry
//   holds the block's lock; codes once given never change, so a code may be
//   stored and compared freely.
// - A query record's field is filled only when the caller's size covers the
//   field whole (offsetof of this build's layout).
// - Registrations caused by "Content-Type" headers of peers are bounded
//   (JFQ0_MAXINBOUNDMEDIA): beyond the bound an unknown inbound type maps to
//   application/octet-stream, so a peer cannot grow the registry without end.
#include "jfq0.h"

#include <stdlib.h>
#include <string.h>
#include <type_traits>

RAS1_UNIT("JFQ", "1.1");

namespace {

constexpr uint32_t default_maxline = 32768;
constexpr uint32_t default_maxentity = 64u << 20;

BSS1_once_t filter_once;
uint32_t filter_id;

void new_filter(void *)
{
    RAS1_spec_t spec = {"JFQ", 3, RAS1_SPEC_COMP};
    RAS1_NewFilter(&filter_id, 1, &spec, 1, 0, 0);
}

// The first level whose name the token begins, letter case ignored.
const JFQ0_level_t *find_level(const char *token, uint32_t length)
{
    for (const JFQ0_level_t &l : JFQ0_levels)
        if (strlen(l.name) >= length && BSS1_Match(l.name, token, length) == 0)
            return &l;
    return nullptr;
}

uint32_t debug_changed(BSS1_format_t *, const char *, void *user, const char *value, int32_t length)
{
    JFQ0_cdb_t *cdb = static_cast<JFQ0_cdb_t *>(user);
    if (!value)
        return 0;
    const char *cursor = value;
    uint32_t remaining = length < 0 ? (uint32_t)strlen(value) : (uint32_t)length;
    const char *token = nullptr;
    uint32_t toklen = 0;
    if (BSS1_Tokenize(&cursor, &remaining, &token, &toklen, nullptr) != 0 || toklen == 0)
        return 0;
    const JFQ0_level_t *l = find_level(token, toklen);
    if (!l)
        return 8;
    cdb->debug = l;
    JFQ0_Debug((uint32_t)(l - JFQ0_levels));
    return 0;
}

// Transport keyword handlers: a number, stored; anything else refused.
uint32_t kw_port(uint32_t, void *, JEN1_keyvalue_t *value, void *context)
{
    if (value->type != JEN1_KV_NUMBER || value->first > 65535)
        return JEN1_STC_SYNTAXERROR;
    *static_cast<uint32_t *>(context) = value->first;
    return 0;
}

uint32_t kw_maxline(uint32_t, void *, JEN1_keyvalue_t *value, void *context)
{
    if (value->type != JEN1_KV_NUMBER || value->first == 0)
        return JEN1_STC_SYNTAXERROR;
    static_cast<JFQ0_cdb_t *>(context)->maxline = value->first;
    return 0;
}

// Capacity rule of the registries: the smallest multiple of `step` that is
// at least count + extra.
uint32_t grown(uint32_t count, uint32_t extra, uint32_t step)
{
    return (count + extra + step - 1) / step * step;
}

void build_registries(JFQ0_cdb_t *cdb)
{
    uint32_t tcap = grown(JFQ0_BUILTIN_TYPES, 15, 32);
    cdb->mte = static_cast<JFQ0_mte_t **>(calloc(tcap, sizeof(JFQ0_mte_t *)));
    if (cdb->mte) {
        cdb->mte_capacity = tcap;
        for (const JFQ0_mte_t &t : JFQ0_builtin_types)
            cdb->mte[cdb->mte_count++] = const_cast<JFQ0_mte_t *>(&t);
    }
    uint32_t scap = grown(JFQ0_BUILTIN_SUBTYPES, 127, 256);
    cdb->mse = static_cast<JFQ0_mse_t **>(calloc(scap, sizeof(JFQ0_mse_t *)));
    if (cdb->mse) {
        cdb->mse_capacity = scap;
        for (const JFQ0_mse_t &s : JFQ0_builtin_subtypes)
            cdb->mse[cdb->mse_count++] = const_cast<JFQ0_mse_t *>(&s);
    }
    cdb->raw_media = const_cast<JFQ0_mse_t *>(&JFQ0_builtin_subtypes[JFQ1_MEDIA_TEXT_HTML]);
    cdb->default_media = const_cast<JFQ0_mse_t *>(&JFQ0_builtin_subtypes[JFQ1_MEDIA_OCTET_STREAM]);
}

void cdb_ctor(void *block)
{
    RAS1_ENTRY_NAMED("JFQ0_CDBConstructor");
    JFQ0_cdb_t *cdb = static_cast<JFQ0_cdb_t *>(block);
    BSS1_InitializeLock(&cdb->lock);
    BSS1_ConfigRegister("JFQ_DEBUG", RAS1_ON(RAS1_ANY) ? "normal" : nullptr, debug_changed, cdb);

    cdb->major = 6100;
    static const char *level_text = "1 " __DATE__ " lx8664";
    cdb->driver = "JFQ";
    if (RAS1__module_build) {
        RAS1_build_t *b = nullptr;
        RAS1__module_build(&b);
        if (b && b->values >= 18) {
            cdb->minor = (uint32_t)strtoul(b->value[14], nullptr, 10);
            cdb->driver = b->value[17];
        }
    }
    cdb->driver_length = (uint32_t)strlen(cdb->driver);
    cdb->levels = &level_text;
    cdb->level_count = 1;

    cdb->port_values[0] = 1920;
    cdb->port_values[1] = 3661;
    cdb->http_port = &cdb->port_values[0];
    cdb->https_port = &cdb->port_values[1];
    const JFQ0_tpe_t transports[JFQ0_TRANSPORTS] = {
        {"https", cdb->https_port, 0x34}, {"https", cdb->https_port, 0x32},
        {"http", cdb->http_port, 0x14}, {"http", cdb->http_port, 0x12},
    };
    memcpy(cdb->transport_table, transports, sizeof transports);
    cdb->transports = cdb->transport_table;
    cdb->transport_count = JFQ0_TRANSPORTS;
    cdb->method_count = JFQ0_METHODS;
    cdb->methods = JFQ0_methods;
    cdb->version_count = JFQ0_VERSIONS;
    cdb->versions = JFQ0_versions;
    cdb->header_count = JFQ0_HEADERS;
    cdb->headers = JFQ0_headers;
    cdb->status_count = JFQ0_STATUSES;
    cdb->statuses = JFQ0_statuses;
    cdb->scheme_count = JFQ0_SCHEMES;
    cdb->schemes = JFQ0_schemes;
    build_registries(cdb);

    cdb->maxline = default_maxline;
    cdb->max_entity = default_maxentity;
    if (const char *v = BSS1_GetEnv("JFQ_MAXENTITY", nullptr)) {
        char *end = nullptr;
        unsigned long n = strtoul(v, &end, 10);
        if (end != v && *end == 0 && n > 0 && n < 0xFFFFFFFFul)
            cdb->max_entity = (uint32_t)n;
        else
            RAS1_PRINTF(RAS1_ANY, "JFQ_MAXENTITY=%s not recognized\n", v);
    }
    JEN1_QueryImplementation(sizeof cdb->jen, &cdb->jen);

    JEN1_ConfigKeyword(0, "http", kw_port, JEN1_KW_GLOBAL, cdb->http_port);
    JEN1_ConfigKeyword(0, "https", kw_port, JEN1_KW_GLOBAL, cdb->https_port);
    JEN1_ConfigKeyword(0, "http_maxline", kw_maxline, JEN1_KW_GLOBAL, cdb);

    for (JFQ0_tpe_t &t : cdb->transport_table) {
        JEN1_queryprotseq_t q;
        if (*t.port == 0 || JEN1_QueryProtseq(t.protseq, &q, sizeof q) != 0)
            t.protseq = 0;
    }
    if (JEN1_NewPool(&cdb->pool, JFQ0_BUFSIZE, 0, 0) != 0)
        RAS1_PRINTF(RAS1_ERROR, "Unable to create buffer pool\n");
}

BSS1_procdesc_t cdb_desc = {sizeof(JFQ0_cdb_t), cdb_ctor, nullptr, 0, nullptr};

// Base process block: applies a level recorded while the block was built.
struct base_block {
    JFQ0_cdb_t *cdb;
};

void base_ctor(void *block)
{
    base_block *b = static_cast<base_block *>(block);
    b->cdb = static_cast<JFQ0_cdb_t *>(BSS1_RESOLVE_PROCESS(&cdb_desc));
    if (b->cdb->debug)
        JFQ0_Debug((uint32_t)(b->cdb->debug - JFQ0_levels));
}

BSS1_procdesc_t base_desc = {sizeof(base_block), base_ctor, nullptr, 0, nullptr};

JFQ0_cdb_t *cached;

// Copies a field into a query record when the record's size covers it.
template <typename R, typename F>
void fill(void *record, uint32_t size, F R::*field, std::type_identity_t<F> value, size_t offset)
{
    if (size >= offset + sizeof(F))
        static_cast<R *>(record)->*field = value;
}
#define FILL(R, rec, size, field, value) fill<R>(rec, size, &R::field, value, offsetof(R, field))

JFQ1_stc_t register_media(JFQ0_cdb_t *cdb, const char *type, uint32_t typelen, const char *subtype, uint32_t sublen,
                          JFQ0_mte_t **mtep, JFQ0_mse_t **msep, bool may_register);

} // namespace

JFQ_API JFQ0_cdb_t *JFQ0_CDB(void)
{
    JFQ0_cdb_t *c = __atomic_load_n(&cached, __ATOMIC_ACQUIRE);
    if (__builtin_expect(c != nullptr, 1))
        return c;
    c = static_cast<base_block *>(BSS1_RESOLVE_PROCESS(&base_desc))->cdb;
    __atomic_store_n(&cached, c, __ATOMIC_RELEASE);
    return c;
}

JFQ_API void JFQ0_Debug(uint32_t index)
{
    RAS1_ENTRY();
    if (index >= 8)
        return;
    BSS1_INITIALIZE_ONCE(&filter_once, new_filter, nullptr);
    uint32_t previous;
    if (RAS1_SetFilter(filter_id, &previous, index < 7 ? JFQ0_levels[index].mask : 0) != 0)
        RAS1_PRINTF(RAS1_ERROR, "Unable to set component debug mask\n");
}

JFQ_API uint32_t JFQ0_DebugFilter(void)
{
    JFQ0_CDB();
    return filter_id;
}

JFQ_API const JFQ0_ste_t *JFQ0_StatusEntry(JFQ1_stc_t status)
{
    int32_t index = (int32_t)status % 4096;
    if (index < 0 || index >= (int32_t)JFQ0_STATUSES)
        return nullptr;
    return &JFQ0_statuses[index];
}

JFQ_API const JFQ0_ste_t *JFQ0_StatusByHttp(uint32_t http)
{
    for (const JFQ0_ste_t &s : JFQ0_statuses)
        if (s.http == http && http != 0)
            return &s;
    return nullptr;
}

JFQ_API JFQ1_stc_t JFQ0_Code(RAS1_epb_t *epb, uint32_t line, JFQ1_stc_t status)
{
    static RAS1_epb_t self = {&RAS1__unit, "JFQ0_Code", 9, __LINE__, &RAS1__unit_sync, RAS1_PUBLIC, 0, 0};
    if (!(RAS1_Classes(&self) & RAS1_ERROR))
        return status;
    const JFQ0_ste_t *e = JFQ0_StatusEntry(status);
    if (!e)
        e = &JFQ0_statuses[37];
    RAS1_Printf(epb ? epb : &self, line, "Status 0x%lX, %.*s\n", (unsigned long)status, (int)e->reason_length,
                e->reason);
    return status;
}

JFQ_API const JFQ0_hte_t *JFQ0_FindHeader(const char *name, uint32_t length)
{
    for (const JFQ0_hte_t &h : JFQ0_headers)
        if (h.length == length && BSS1_Match(h.name, name, length) == 0)
            return &h;
    return nullptr;
}

JFQ_API const JFQ0_name_t *JFQ0_FindName(const JFQ0_name_t *table, uint32_t count, const char *name, uint32_t length)
{
    for (uint32_t i = 0; i < count; ++i)
        if (table[i].length == length && BSS1_Match(table[i].name, name, length) == 0)
            return &table[i];
    return nullptr;
}

// --- media registry ------------------------------------------------------------------

namespace {

// Grows a pointer array to `capacity`; false without storage (the array
// stays as it was).
template <typename T> bool grow(T ***array, uint32_t *capacity, uint32_t count, uint32_t wanted)
{
    T **bigger = static_cast<T **>(calloc(wanted, sizeof(T *)));
    if (!bigger)
        return false;
    if (count)
        memcpy(bigger, *array, count * sizeof(T *));
    free(*array);
    *array = bigger;
    *capacity = wanted;
    return true;
}

// One allocation: the entry with its name behind it and a terminating zero.
template <typename T> T *new_entry(const char *name, uint32_t length)
{
    T *e = static_cast<T *>(malloc(sizeof(T) + length + 1));
    if (!e)
        return nullptr;
    char *text = reinterpret_cast<char *>(e + 1);
    memcpy(text, name, length);
    text[length] = 0;
    e->name = text;
    e->length = length;
    return e;
}

JFQ1_stc_t register_media(JFQ0_cdb_t *cdb, const char *type, uint32_t typelen, const char *subtype, uint32_t sublen,
                          JFQ0_mte_t **mtep, JFQ0_mse_t **msep, bool may_register)
{
    RAS1_ENTRY_NAMED("JFQ0_Media");
    if (typelen == 0 || sublen == 0)
        RAS1_RETURN(JFQ0_DCODE(JFQ1_STC_MEDIASYNTAXERROR));
    uint32_t ti = 0;
    while (ti < cdb->mte_count &&
           !(cdb->mte[ti]->length == typelen && BSS1_Match(cdb->mte[ti]->name, type, typelen) == 0))
        ++ti;
    uint32_t si = 0;
    while (si < cdb->mse_count &&
           !(cdb->mse[si]->length == sublen && BSS1_Match(cdb->mse[si]->name, subtype, sublen) == 0))
        ++si;
    if ((ti == cdb->mte_count || si == cdb->mse_count) && !may_register)
        RAS1_RETURN(JFQ1_STC_MEDIANOTFOUND);
    if (ti == cdb->mte_count) {
        if (cdb->mte_count == cdb->mte_capacity) {
            if (!grow(&cdb->mte, &cdb->mte_capacity, cdb->mte_count, grown(cdb->mte_count, 15, 32)))
                RAS1_RETURN(JFQ0_DCODE(JFQ1_STC_NOMEMORY));
            RAS1_PRINTF(RAS1_STATE, "cdbMTE expanded to %u entries at %p\n", cdb->mte_capacity, (void *)cdb->mte);
        }
        JFQ0_mte_t *t = new_entry<JFQ0_mte_t>(type, typelen);
        if (!t)
            RAS1_RETURN(JFQ0_DCODE(JFQ1_STC_NOMEMORY));
        t->code = cdb->mte_count;
        cdb->mte[cdb->mte_count++] = t;
        RAS1_PRINTF(RAS1_STATE, "Media type %u assigned to \"%.*s\"\n", t->code, (int)typelen, type);
    }
    if (si == cdb->mse_count) {
        if (cdb->mse_count == cdb->mse_capacity) {
            if (!grow(&cdb->mse, &cdb->mse_capacity, cdb->mse_count, grown(cdb->mse_count, 127, 256)))
                RAS1_RETURN(JFQ0_DCODE(JFQ1_STC_NOMEMORY));
            RAS1_PRINTF(RAS1_STATE, "cdbMSE expanded to %u entries at %p\n", cdb->mse_capacity, (void *)cdb->mse);
        }
        JFQ0_mse_t *s = new_entry<JFQ0_mse_t>(subtype, sublen);
        if (!s)
            RAS1_RETURN(JFQ0_DCODE(JFQ1_STC_NOMEMORY));
        s->type = ti;
        s->code = cdb->mse_count;
        cdb->mse[cdb->mse_count++] = s;
        RAS1_PRINTF(RAS1_STATE, "Media codes %u/%u assigned to \"%.*s/%.*s\"\n", ti, s->code, (int)typelen, type,
                    (int)sublen, subtype);
    }
    if (mtep)
        *mtep = cdb->mte[ti];
    if (msep)
        *msep = cdb->mse[si];
    RAS1_RETURN(0u);
}

} // namespace

JFQ_API JFQ1_stc_t JFQ0_Media(JFQ0_cdb_t *cdb, const char *type, uint32_t typelen, const char *subtype,
                              uint32_t sublen, JFQ0_mte_t **mte, JFQ0_mse_t **mse)
{
    return register_media(cdb, type, typelen, subtype, sublen, mte, mse, true);
}

JFQ_API JFQ0_mse_t *JFQ0_InboundMedia(JFQ0_cdb_t *cdb, const char *type, uint32_t typelen, const char *subtype,
                              uint32_t sublen)
{
    bss1::guard g(cdb->lock);
    JFQ0_mse_t *mse = nullptr;
    bool may = cdb->inbound_registrations < JFQ0_MAXINBOUNDMEDIA;
    uint32_t before = cdb->mse_count + cdb->mte_count;
    if (register_media(cdb, type, typelen, subtype, sublen, nullptr, &mse, may) != 0)
        return cdb->default_media;
    if (cdb->mse_count + cdb->mte_count != before)
        cdb->inbound_registrations++;
    return mse;
}

// --- exported queries ----------------------------------------------------------------

JFQ_API JFQ1_stc_t JFQ1_QueryHeader(uint32_t size, void *record, JFQ1_hdr_t code)
{
    RAS1_ENTRY();
    if (size < 4 || !record)
        RAS1_RETURN(JFQ0_DCODE(JFQ1_STC_BUFTOOSMALL));
    memset(record, 0, size);
    static_cast<JFQ1_queryheader_t *>(record)->size = sizeof(JFQ1_queryheader_t);
    if (code >= JFQ0_HEADERS)
        RAS1_RETURN(JFQ0_DCODE(JFQ1_STC_HEADERCODEINVALID));
    const JFQ0_hte_t &h = JFQ0_headers[code];
    FILL(JFQ1_queryheader_t, record, size, name, h.name);
    FILL(JFQ1_queryheader_t, record, size, name_length, h.length);
    FILL(JFQ1_queryheader_t, record, size, hclass, h.hclass);
    RAS1_RETURN(0u);
}

JFQ_API JFQ1_stc_t JFQ1_ConvertHeader(JFQ1_hdr_t *code, const char *name, uint32_t length)
{
    RAS1_ENTRY();
    const JFQ0_hte_t *h = name ? JFQ0_FindHeader(name, length) : nullptr;
    if (!h)
        RAS1_RETURN(JFQ0_DCODE(JFQ1_STC_HEADERNOTFOUND));
    *code = h->code;
    RAS1_RETURN(0u);
}

JFQ_API JFQ1_stc_t JFQ1_QueryStatus(uint32_t size, void *record, JFQ1_stc_t status)
{
    RAS1_ENTRY();
    if (size < 4 || !record)
        RAS1_RETURN(JFQ0_DCODE(JFQ1_STC_BUFTOOSMALL));
    memset(record, 0, size);
    static_cast<JFQ1_querystatus_t *>(record)->size = sizeof(JFQ1_querystatus_t);
    const JFQ0_ste_t *e = JFQ0_StatusEntry(status);
    if (!e)
        RAS1_RETURN(JFQ0_DCODE(JFQ1_STC_STATUSCODEINVALID));
    FILL(JFQ1_querystatus_t, record, size, symbol, e->symbol);
    FILL(JFQ1_querystatus_t, record, size, symbol_length, e->symbol_length);
    FILL(JFQ1_querystatus_t, record, size, reason, e->reason);
    FILL(JFQ1_querystatus_t, record, size, reason_length, e->reason_length);
    FILL(JFQ1_querystatus_t, record, size, http, e->http);
    RAS1_RETURN(0u);
}

JFQ_API JFQ1_stc_t JFQ1_ConvertStatus(JFQ1_stc_t *value, const char *name, uint32_t length)
{
    RAS1_ENTRY();
    for (const JFQ0_ste_t &s : JFQ0_statuses)
        if (name && s.symbol_length == length && BSS1_Match(s.symbol, name, length) == 0) {
            *value = s.value;
            RAS1_RETURN(0u);
        }
    RAS1_RETURN(JFQ0_DCODE(JFQ1_STC_STATUSNOTFOUND));
}

JFQ_API JFQ1_stc_t JFQ1_QueryMedia(uint32_t size, void *record, uint32_t code)
{
    RAS1_ENTRY();
    if (size < 4 || !record)
        RAS1_RETURN(JFQ0_DCODE(JFQ1_STC_BUFTOOSMALL));
    JFQ0_cdb_t *cdb = JFQ0_CDB();
    memset(record, 0, size);
    static_cast<JFQ1_querymedia_t *>(record)->size = sizeof(JFQ1_querymedia_t);
    bss1::guard g(cdb->lock);
    if (code >= cdb->mse_count)
        RAS1_RETURN(JFQ0_DCODE(JFQ1_STC_BADMEDIACODE));
    const JFQ0_mse_t *s = cdb->mse[code];
    const JFQ0_mte_t *t = cdb->mte[s->type];
    FILL(JFQ1_querymedia_t, record, size, type, t->name);
    FILL(JFQ1_querymedia_t, record, size, type_length, t->length);
    FILL(JFQ1_querymedia_t, record, size, subtype, s->name);
    FILL(JFQ1_querymedia_t, record, size, subtype_length, s->length);
    FILL(JFQ1_querymedia_t, record, size, type_code, t->code);
    RAS1_RETURN(0u);
}

JFQ_API JFQ1_stc_t JFQ1_ConvertMedia(uint32_t *code, const char *text, uint32_t length)
{
    RAS1_ENTRY();
    JFQ0_cdb_t *cdb = JFQ0_CDB();
    const char *slash = text ? static_cast<const char *>(memchr(text, '/', length)) : nullptr;
    if (!slash)
        RAS1_RETURN(JFQ0_DCODE(JFQ1_STC_MEDIASYNTAXERROR));
    bss1::guard g(cdb->lock);
    JFQ0_mse_t *mse = nullptr;
    JFQ1_stc_t st = JFQ0_Media(cdb, text, (uint32_t)(slash - text), slash + 1, (uint32_t)(text + length - slash - 1),
                               nullptr, &mse);
    if (st)
        RAS1_RETURN(st);
    *code = mse->code;
    RAS1_RETURN(0u);
}

JFQ_API JFQ1_stc_t JFQ1_QueryImplementation(uint32_t size, void *record)
{
    RAS1_ENTRY();
    if (size < 4 || !record)
        RAS1_RETURN(JFQ0_DCODE(JFQ1_STC_BUFTOOSMALL));
    JFQ0_cdb_t *cdb = JFQ0_CDB();
    memset(record, 0, size);
    JFQ1_queryimpl_t full = {};
    full.size = sizeof full;
    full.major = cdb->major;
    full.minor = cdb->minor;
    memcpy(full.driver, cdb->driver, cdb->driver_length < 127 ? cdb->driver_length : 127);
    if (cdb->level_count) {
        size_t n = strlen(cdb->levels[0]);
        memcpy(full.level, cdb->levels[0], n < 127 ? n : 127);
    }
    full.http_port = *cdb->http_port;
    full.https_port = *cdb->https_port;
    full.major2 = cdb->major;
    // Every field lies whole inside the given size, or is left zero.
    uint8_t *out = static_cast<uint8_t *>(record);
    const uint8_t *in = reinterpret_cast<const uint8_t *>(&full);
    const size_t fields[][2] = {
        {offsetof(JFQ1_queryimpl_t, size), 4}, {offsetof(JFQ1_queryimpl_t, major), 4},
        {offsetof(JFQ1_queryimpl_t, minor), 4}, {offsetof(JFQ1_queryimpl_t, driver), 128},
        {offsetof(JFQ1_queryimpl_t, level), 128}, {offsetof(JFQ1_queryimpl_t, http_port), 4},
        {offsetof(JFQ1_queryimpl_t, https_port), 4}, {offsetof(JFQ1_queryimpl_t, major2), 4},
    };
    for (const auto &f : fields)
        if (size >= f[0] + f[1])
            memcpy(out + f[0], in + f[0], f[1]);
    RAS1_RETURN(0u);
}
