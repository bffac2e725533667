// The frame of the transport library: its per-process blocks (the PAB
// anchor and the SDB registry and configuration), the once-per-process setup
// binding, the JEN_TRANSPORT grammar with its keyword instances and the
// built-in keywords, configuration blocks, and the JEN_DEBUG trace level.
//
// Setup happens in two stages. The SDB is built on the first request for it
// and registers the three address families; transports register next. The
// first resolution of the PAB runs bind_setup exactly once: it reads the
// settings, lets the socket layer register, applies JEN_TRANSPORT, registers
// the console set and freezes the registry (JEN0_SDB_BOUND).
//
// Design notes
// - Keyword entries and instances point into the JEN_TRANSPORT text, which
//   the settings service keeps for the life of the process; nothing is copied.
// - Keyword handlers run with the registration lock held.
// - The transport list order after the binding is the preference order: the
//   transports named in JEN_TRANSPORT first, in the order first named.
#include "jen0.h"
#include "crf1.h"
#include "csv1.h"
#include <link.h>
#include <dlfcn.h>
#include <errno.h>
#include <stdlib.h>
#include <stdio.h>
#include <string.h>

RAS1_UNIT("JEN1", "1.1");

void JEN0_RegisterConsole(JEN0_sdb_t *sdb);   // jen_console.cpp
uint32_t JEN0_ManageComponent(LEX1_list_t *args, BSS1_format_t *out, CRF1_call_t *call);

namespace {

const JEN0_debuglevel_t levels[] = {
    {"normal", 0x80}, {"inhibit", 0x00}, {"state", 0x90}, {"yes", 0x9C},
    {"detail", 0x9D}, {"max", 0xBF},     {"all", 0xFF},
};
const uint32_t masks[8] = {0x80, 0x00, 0x90, 0x9C, 0x9D, 0xBF, 0xFF, 0x00};

bool same_name(const char *a, uint32_t alen, const char *b, uint32_t blen)
{
    return alen == blen && (alen == 0 || BSS1_Match(a, b, alen) == 0);
}

// --- JEN_DEBUG -------------------------------------------------------------------

uint32_t debug_changed(BSS1_format_t *, const char *, void *user, const char *value, int32_t length)
{
    JEN0_sdb_t *sdb = static_cast<JEN0_sdb_t *>(user);
    if (!value)
        return 0;
    const char *cursor = value;
    uint32_t remaining = length < 0 ? (uint32_t)strlen(value) : (uint32_t)length;
    const char *token = nullptr;
    uint32_t toklen = 0;
    if (BSS1_Tokenize(&cursor, &remaining, &token, &toklen, nullptr) != 0 || toklen == 0)
        return 0;
    for (uint32_t i = 0; i < sizeof levels / sizeof levels[0]; ++i) {
        if (strlen(levels[i].name) >= toklen && BSS1_Match(levels[i].name, token, toklen) == 0) {
            sdb->debug = &levels[i];
            JEN1I_Debug(i);
            return 0;
        }
    }
    return 8;
}

uint32_t filter_id;
BSS1_once_t filter_once;

void new_filter(void *)
{
    RAS1_spec_t spec = {"JEN", 3, RAS1_SPEC_COMP};
    RAS1_NewFilter(&filter_id, 0, &spec, 1, 0, 0);
}

// --- the SDB and the PAB ---------------------------------------------------------------

void sdb_ctor(void *block)
{
    RAS1_ENTRY_NAMED("JEN1I_SDBConstructor");
    JEN0_sdb_t *sdb = static_cast<JEN0_sdb_t *>(block);
    BSS1_InitializeLock(&sdb->lock);
    BSS1_InitializeLock(&sdb->eplock);
    BSS1_InitializeLock(&sdb->open_lock);
    for (uint32_t i = 0; i < 128; ++i)
        sdb->prefix[i] = 2;
    sdb->prefix[2] = 0;
    JEN1I_RegisterFamily(sdb, 2, "ip", nullptr, JENI0_AddressFamily());
    JEN1I_RegisterFamily(sdb, 4, "ip6", nullptr, JEN60_AddressFamily());
    JEN1I_RegisterFamily(sdb, 11, "sna", nullptr, JENS0_AddressFamily());
    // Last: the service calls the change routine at once, and the filter it
    // sets must see a complete block.
    BSS1_ConfigRegister("JEN_DEBUG=JQT_DEBUG=RPC_DEBUG", RAS1_ON(RAS1_ANY) ? "normal" : nullptr, debug_changed, sdb);
}

BSS1_procdesc_t sdb_desc = {sizeof(JEN0_sdb_t), sdb_ctor, nullptr, 0, nullptr};

void pab_ctor(void *block)
{
    JEN0_pab_t *pab = static_cast<JEN0_pab_t *>(block);
    pab->sdb = JEN1I_LocateSDB(1);
    if (pab->sdb->debug)
        JEN1I_Debug((uint32_t)(pab->sdb->debug - levels));
}

BSS1_procdesc_t pab_desc = {sizeof(JEN0_pab_t), pab_ctor, nullptr, 0, nullptr};

// --- keyword values and the JEN_TRANSPORT grammar -------------------------------------

void type_value(JEN1_keyvalue_t *v, const char *text, uint32_t len)
{
    v->text = text;
    v->length = len;
    v->first = v->second = 0;
    bool second = false;
    uint32_t i = 0;
    for (; i < len; ++i) {
        char c = text[i];
        if (c >= '0' && c <= '9') {
            uint32_t &n = second ? v->second : v->first;
            n = n * 10u + (uint32_t)(c - '0');
        } else if (c == '-' && !second) {
            second = true;
        } else {
            break;
        }
    }
    if (i == len)
        v->type = v->first < v->second ? JEN1_KV_RANGE : JEN1_KV_NUMBER;
    else if (len == 1 && (text[0] == 'y' || text[0] == 'Y'))
        v->type = JEN1_KV_YES;
    else if (len == 1 && (text[0] == 'n' || text[0] == 'N'))
        v->type = JEN1_KV_NO;
    else
        v->type = JEN1_KV_TEXT;
}

JEN0_kwentry_t *find_keyword(JEN0_sdb_t *sdb, const char *name, uint32_t len)
{
    for (JEN0_kwentry_t *e = sdb->keywords; e; e = e->next)
        if (same_name(e->name, e->namelen, name, len))
            return e;
    return nullptr;
}

// Moves tcb behind *insert (searching only the part of the list behind it)
// and makes it the new insertion point.
void move_transport(JEN0_tcb_t ***insert, JEN0_tcb_t *tcb)
{
    for (JEN0_tcb_t **link = *insert; *link; link = &(*link)->next) {
        if (*link == tcb) {
            *link = tcb->next;
            tcb->next = **insert;
            **insert = tcb;
            *insert = &tcb->next;
            return;
        }
    }
}

void parse_transport(JEN0_sdb_t *sdb, const char *text)
{
    RAS1_ENTRY_NAMED("JEN1I_ParseTransport");
    const char *cursor = text;
    uint32_t remaining = (uint32_t)strlen(text);
    const char *tok;
    uint32_t toklen;
    JEN0_tcb_t *context = nullptr;
    uint32_t prior_error = 0;
    JEN0_tcb_t **insert = &sdb->transport_list;
    while (BSS1_Tokenize(&cursor, &remaining, &tok, &toklen, " \t\r\n") == 0) {
        const char *colon = static_cast<const char *>(memchr(tok, ':', toklen));
        if (colon) {
            uint32_t klen = (uint32_t)(colon - tok);
            uint32_t vlen = toklen - klen - 1;
            if (klen == 0 || vlen == 0) {
                RAS1_Printf(RAS1__scope.epb(), __LINE__, "JEN_TRANSPORT parameter syntax error: %.*s\n", (int)toklen,
                            tok);
                continue;
            }
            JEN0_kwentry_t *entry = find_keyword(sdb, tok, klen);
            if (!entry) {
                entry = static_cast<JEN0_kwentry_t *>(calloc(1, sizeof *entry));
                if (!entry) {
                    RAS1_Printf(RAS1__scope.epb(), __LINE__, "Insufficient memory for keyword: %.*s\n", (int)klen, tok);
                    continue;
                }
                entry->name = tok;
                entry->namelen = klen;
                entry->next = sdb->keywords;
                sdb->keywords = entry;
                ++sdb->keyword_count;
            }
            JEN0_kwinstance_t *inst = static_cast<JEN0_kwinstance_t *>(calloc(1, sizeof *inst));
            if (!inst) {
                RAS1_Printf(RAS1__scope.epb(), __LINE__, "Insufficient memory for parameter: %.*s\n", (int)klen, tok);
                continue;
            }
            inst->prior_error = prior_error;
            inst->tcb = prior_error ? nullptr : context;
            type_value(&inst->value, colon + 1, vlen);
            // Instances are kept in order of appearance.
            JEN0_kwinstance_t **tail = &entry->instances;
            while (*tail)
                tail = &(*tail)->next;
            *tail = inst;
        } else if (toklen == 1 && tok[0] == '-') {
            context = nullptr;
            prior_error = 0;
        } else {
            uint16_t protseq = JEN1I_ProtseqFromString(sdb, tok, toklen);
            JEN0_tcb_t *tcb = nullptr;
            JEN0_icb_t *icb;
            JEN0_fcb_t *fcb;
            if (protseq == 0 || JEN1I_Resolve(protseq, &icb, &tcb, &fcb) != 0 || !tcb) {
                prior_error = 1;
                RAS1_PRINTF(RAS1_ANY, "Transport not found: %.*s\n", (int)toklen, tok);
                continue;
            }
            context = tcb;
            prior_error = 0;
            move_transport(&insert, tcb);
        }
    }
}

// --- built-in keywords -------------------------------------------------------------------

const char banner[] = "\n\n\n"
                      "**********************************************************\n"
                      "********************  W A R N I N G   ********************\n"
                      "**********************************************************\n"
                      "**  Enabling unsupported keywords in the JEN_TRANSPORT  **\n"
                      "**  environment variable may cause product instability  **\n"
                      "**  and/or failure.  Be aware that these keywords may   **\n"
                      "**  change or be withdrawn without prior notice.  They  **\n"
                      "**  are intended for diagnostic use as directed by R&D. **\n"
                      "**********************************************************\n"
                      "********************  W A R N I N G   ********************\n"
                      "**********************************************************\n"
                      "\n\n";
BSS1_once_t banner_once;

void write_banner(void *)
{
    RAS1_ENTRY_NAMED("JEN1I_Banner");
    RAS1_Printf(RAS1__scope.epb(), __LINE__, "%s", banner);
}

uint32_t kw_unsupported(uint32_t, void *, JEN1_keyvalue_t *v, void *context)
{
    RAS1_ENTRY_NAMED("JEN1I_UnsupportedKeywords");
    JEN0_sdb_t *sdb = static_cast<JEN0_sdb_t *>(context);
    if (v->type == JEN1_KV_YES) {
        sdb->flags |= JEN0_SDB_UNSUPPORTED;
        BSS1_INITIALIZE_ONCE(&banner_once, write_banner, nullptr);
        return 0;
    }
    if (v->type == JEN1_KV_NO) {
        sdb->flags &= ~JEN0_SDB_UNSUPPORTED;
        return 0;
    }
    return JEN0_CODE(JEN1_STC_SYNTAXERROR);
}

uint32_t kw_iflimit(uint32_t, void *target, JEN1_keyvalue_t *v, void *)
{
    RAS1_ENTRY_NAMED("JEN1I_InterfaceLimit");
    if (v->type != JEN1_KV_NUMBER || !target)
        return JEN0_CODE(JEN1_STC_SYNTAXERROR);
    static_cast<JEN0_tcb_t *>(target)->if_limit = v->first;
    return 0;
}

uint32_t kw_use(uint32_t, void *target, JEN1_keyvalue_t *v, void *)
{
    RAS1_ENTRY_NAMED("JEN1I_UseTransport");
    JEN0_tcb_t *tcb = static_cast<JEN0_tcb_t *>(target);
    if ((v->type != JEN1_KV_YES && v->type != JEN1_KV_NO) || !tcb)
        return JEN0_CODE(JEN1_STC_SYNTAXERROR);
    if (v->type == JEN1_KV_YES)
        __atomic_and_fetch(&tcb->flags, ~JEN0_TCB_DISABLED, __ATOMIC_RELEASE);
    else
        __atomic_or_fetch(&tcb->flags, JEN0_TCB_DISABLED, __ATOMIC_RELEASE);
    return 0;
}

// Appends an endpoint to the transport's circular pool unless present. The
// cursor points at the last element added, so cursor->next is the first.
void pool_endpoint(JEN0_tcb_t *tcb, uint32_t endpoint, RAS1_epb_t *epb)
{
    if (JEN0_epool_t *p = tcb->pool) {
        JEN0_epool_t *e = p;
        do {
            if (e->endpoint == endpoint)
                return;
            e = e->next;
        } while (e != p);
    }
    JEN0_epool_t *n = static_cast<JEN0_epool_t *>(malloc(sizeof *n));
    if (!n) {
        RAS1_Printf(epb, __LINE__, "Unable to allocate pool element\n");
        return;
    }
    n->endpoint = endpoint;
    if (tcb->pool) {
        n->next = tcb->pool->next;
        tcb->pool->next = n;
    } else {
        n->next = n;
    }
    tcb->pool = n;
}

uint32_t kw_pool(uint32_t, void *target, JEN1_keyvalue_t *v, void *)
{
    RAS1_ENTRY_NAMED("JEN1I_EndpointPool");
    JEN0_tcb_t *tcb = static_cast<JEN0_tcb_t *>(target);
    if ((v->type != JEN1_KV_NUMBER && v->type != JEN1_KV_RANGE) || !tcb)
        return JEN0_CODE(JEN1_STC_SYNTAXERROR);
    if (v->type == JEN1_KV_NUMBER) {
        pool_endpoint(tcb, v->first, RAS1__scope.epb());
        return 0;
    }
    if (v->second - v->first >= 1024) {
        RAS1_PRINTF(RAS1_ANY, "Bad pool range: %lu-%lu\n", (unsigned long)v->first, (unsigned long)v->second);
        return JEN0_CODE(JEN1_STC_ARGUMENTRANGE);
    }
    for (uint32_t n = v->first;; ++n) {
        pool_endpoint(tcb, n, RAS1__scope.epb());
        if (n == v->second)
            break;
    }
    return 0;
}

// --- setup binding -------------------------------------------------------------------------

void bind_setup(void *arg)
{
    RAS1_ENTRY_NAMED("JEN1I_BindSetup");
    JEN0_sdb_t *sdb = static_cast<JEN0_sdb_t *>(arg);

    const char *transport = BSS1_GetEnv("JEN_TRANSPORT=JQT_FAMILIES", nullptr);

    static const CSV1_service_t services[] = {
        {"manage_component", reinterpret_cast<CSV1_function_t>(JEN0_ManageComponent)}};
    static const CSV1_module_t module = {4000, 24, 8, "__jen1__", services, 1};
    CSV1_Identify(&module);

    const char *raw = BSS1_GetEnv("JEN_NEWRAWIP4", nullptr);
    if (raw) {
        size_t n = strlen(raw);
        if (n > 0 && n < 4 && BSS1_Match(raw, "yes", (uint32_t)n) == 0)
            sdb->flags |= JEN0_SDB_NEWRAWIP4;
    }

    // The SNA provider links the APPC library by name, so it can only load
    // once that library has. Neither is ever unloaded.
    const char *appc = BSS1_GetEnv("JEN_WAPPC32", "libwappc32.so");
    void *lib = dlopen(appc, RTLD_NOW | RTLD_GLOBAL);
    if (!lib) {
        if (RAS1_ON(RAS1_ERROR) && RAS1_ON(RAS1_DETAIL)) {
            char text[256];
            const char *err = dlerror();
            snprintf(text, sizeof text, "%s", err ? err : "");
            for (char *p = text; *p; ++p)
                if (*p == '\r' || *p == '\n' || *p == '\t')
                    *p = ' ';
            RAS1_Printf(RAS1__scope.epb(), __LINE__, "LoadLibrary(%s) error %lu: %s\n", appc, (unsigned long)errno, text);
        }
    } else {
        if (RAS1_ON(RAS1_STATE)) {
            struct link_map *map = nullptr;
            char path[255];
            snprintf(path, sizeof path, "%s",
                     dlinfo(lib, RTLD_DI_LINKMAP, &map) == 0 && map && map->l_name ? map->l_name : appc);
            RAS1_Printf(RAS1__scope.epb(), __LINE__, "Loaded %s\n", path);
        }
        // The provider sits beside this library: under a sanitizer the
        // system's search would follow the interposing runtime's run path.
        char provider[4096] = "libjenc.so";
        Dl_info self{};
        if (dladdr(reinterpret_cast<void *>(&bind_setup), &self) && self.dli_fname) {
            const char *slash = strrchr(self.dli_fname, '/');
            if (slash)
                snprintf(provider, sizeof provider, "%.*slibjenc.so", (int)(slash - self.dli_fname + 1),
                         self.dli_fname);
        }
        dlopen(provider, RTLD_NOW | RTLD_LOCAL);
    }

    if (JENB0_DefaultRegistration)
        JENB0_DefaultRegistration();

    if (transport)
        parse_transport(sdb, transport);

    if (RAS1_ON(RAS1_STATE)) {
        for (JEN0_kwentry_t *e = sdb->keywords; e; e = e->next)
            for (JEN0_kwinstance_t *i = e->instances; i; i = i->next)
                RAS1_Printf(RAS1__scope.epb(), __LINE__, "keyword '%.*s' instance: '%.*s' (%s)\n", (int)e->namelen,
                            e->name, (int)i->value.length, i->value.text,
                            i->prior_error ? "prior error" : i->tcb ? "local" : "global");
    }

    {
        bss1::guard g(sdb->lock);
        JEN1I_Keyword(sdb, 0, "unsupportedkeywords", kw_unsupported, JEN1_KW_GLOBAL, sdb);
        JEN1I_Keyword(sdb, 0, "iflimit", kw_iflimit, 0, sdb);
        JEN1I_Keyword(sdb, 0, "pool", kw_pool, 0, sdb);
        JEN1I_Keyword(sdb, 0, "use", kw_use, 0, sdb);
    }

    JEN0_RegisterConsole(sdb);

    // The interface slots: one block, buffers taken from its end backwards.
    uint32_t native = sdb->native_max;
    uint8_t *block = static_cast<uint8_t *>(calloc(127, (size_t)native + 8));
    if (!block)
        abort();
    uint8_t *end = block + 127 * ((size_t)native + 8);
    for (uint32_t k = 1; k < 128; ++k) {
        end -= native;
        sdb->slots[k].length = native;
        sdb->slots[k].address = end;
        sdb->icb[k].slot = &sdb->slots[k];
    }

    __atomic_or_fetch(&sdb->flags, JEN0_SDB_BOUND, __ATOMIC_RELEASE);
}

// Calls the handler for one transport in scope.
uint32_t keyword_handler(JEN0_sdb_t *sdb, uint32_t handle, JEN0_tcb_t *tcb, JEN1_keyword_t handler, uint32_t flags,
                         const JEN1_keyvalue_t *value, void *context)
{
    void *target;
    if (handle)
        target = sdb->config[handle - 1].base + (size_t)tcb->ordinal * sdb->config[handle - 1].length;
    else
        target = (flags & JEN1_KW_NOTARGET) ? nullptr : tcb;
    JEN1_keyvalue_t copy = *value;
    return handler(tcb->proto->number, target, &copy, context);
}

} // namespace

// --- exported and internal operations ------------------------------------------------------

JVO_API JEN0_sdb_t *JEN1I_LocateSDB(int bind)
{
    JEN0_sdb_t *sdb = static_cast<JEN0_sdb_t *>(BSS1_RESOLVE_PROCESS(&sdb_desc));
    if (bind && __atomic_load_n(&sdb->bind_once, __ATOMIC_ACQUIRE) >= 0)
        BSS1_INITIALIZE_ONCE(&sdb->bind_once, bind_setup, sdb);
    return sdb;
}

JVO_API JEN0_pab_t *JEN1I_LocatePAB(void)
{
    return static_cast<JEN0_pab_t *>(BSS1_RESOLVE_PROCESS(&pab_desc));
}

void JEN1I_Debug(uint32_t index)
{
    RAS1_ENTRY();
    if (index >= 8)
        return;
    BSS1_INITIALIZE_ONCE(&filter_once, new_filter, nullptr);
    uint32_t previous;
    if (RAS1_SetFilter(filter_id, &previous, masks[index]) != 0)
        RAS1_PRINTF(RAS1_ERROR, "Unable to set component debug mask\n");
}

uint32_t JEN1I_Keyword(JEN0_sdb_t *sdb, uint32_t handle, const char *keyword, JEN1_keyword_t handler, uint32_t flags,
                       void *context)
{
    RAS1_ENTRY();
    if (handle > sdb->config_count)
        RAS1_RETURN(JEN0_CODE(JEN1_STC_BADCONFIGHANDLE));
    if (!keyword || !*keyword)
        RAS1_RETURN(JEN0_CODE(JEN1_STC_ARGUMENTINCONSISTENCY));
    JEN0_kwentry_t *entry = find_keyword(sdb, keyword, (uint32_t)strlen(keyword));
    if (!entry)
        RAS1_RETURN(0u);
    if ((flags & JEN1_KW_UNSUPPORTED) && !(sdb->flags & JEN0_SDB_UNSUPPORTED))
        RAS1_RETURN(0u);
    uint32_t status = 0;
    for (JEN0_kwinstance_t *i = entry->instances; i; i = i->next) {
        if (flags & JEN1_KW_GLOBAL) {
            JEN1_keyvalue_t copy = i->value;
            status = handler(0, nullptr, &copy, context);
        } else if (i->prior_error) {
            RAS1_PRINTF(RAS1_ANY, "JEN_TRANSPORT error, \"%.*s:%.*s\" ignored\n", (int)entry->namelen, entry->name,
                        (int)i->value.length, i->value.text);
            status = JEN0_CODE(JEN1_STC_KEYWORDVALUEIGNORED);
        } else if (!i->tcb) {
            for (JEN0_tcb_t *t = sdb->transport_list; t; t = t->next)
                keyword_handler(sdb, handle, t, handler, flags, &i->value, context);
        } else {
            for (JEN0_tcb_t *t = i->tcb->proto->newest; t; t = t->next_proto)
                keyword_handler(sdb, handle, t, handler, flags, &i->value, context);
        }
    }
    RAS1_RETURN(status);
}

JVO_API uint32_t JEN1_ConfigKeyword(uint32_t handle, const char *keyword, JEN1_keyword_t handler, uint32_t flags,
                                    void *context)
{
    RAS1_ENTRY();
    JEN0_sdb_t *sdb = JEN0_SDB();
    bss1::guard g(sdb->lock);
    RAS1_RETURN(JEN1I_Keyword(sdb, handle, keyword, handler, flags | JEN1_KW_NOTARGET, context));
}

JVO_API uint32_t JEN1_ConfigNew(uint32_t *handle, uint32_t length, JEN1_configinit_t init)
{
    RAS1_ENTRY();
    if (handle)
        *handle = 0;
    JEN0_sdb_t *sdb = JEN0_SDB();
    length = JEN0_Round8(length);
    bss1::guard g(sdb->lock);
    if (length == 0)
        RAS1_RETURN(JEN0_CODE(JEN1_STC_INVALIDLENGTH));
    if (sdb->config_count >= 16)
        RAS1_RETURN(JEN0_CODE(JEN1_STC_TOOMANY));
    if (sdb->transport_count == 0)
        RAS1_RETURN(JEN0_CODE(JEN1_STC_NOTRANSPORTSREGISTERED));
    uint8_t *base = static_cast<uint8_t *>(calloc(sdb->transport_count, length));
    if (!base)
        RAS1_RETURN(JEN0_CODE(JEN1_STC_NOMEMORY));
    uint32_t h = sdb->config_count;
    sdb->config[h].length = length;
    sdb->config[h].base = base;
    for (JEN0_tcb_t *t = sdb->transport_list; t; t = t->next) {
        uint8_t *area = base + (size_t)t->ordinal * length;
        memset(area, 0, length);
        if (init)
            init(t->proto->number, t->tvt->characteristics, area);
    }
    // Readers find the block through the count without a lock.
    __atomic_store_n(&sdb->config_count, h + 1, __ATOMIC_RELEASE);
    if (handle)
        *handle = h + 1;
    RAS1_RETURN(0u);
}

JVO_API uint32_t JEN1_ConfigQuery(uint32_t handle, uint16_t protseq, void **area)
{
    RAS1_ENTRY();
    JEN0_sdb_t *sdb = JEN0_SDB();
    if (handle == 0 || handle > __atomic_load_n(&sdb->config_count, __ATOMIC_ACQUIRE))
        RAS1_RETURN(JEN0_CODE(JEN1_STC_BADCONFIGHANDLE));
    JEN0_icb_t *icb;
    JEN0_tcb_t *tcb;
    JEN0_fcb_t *fcb;
    uint32_t st = JEN1I_Resolve(protseq, &icb, &tcb, &fcb);
    if (st)
        RAS1_RETURN(st);
    if (area)
        *area = sdb->config[handle - 1].base + (size_t)tcb->ordinal * sdb->config[handle - 1].length;
    RAS1_RETURN(0u);
}

JVO_API uint32_t JEN1_ConfigTransport(uint16_t protseq, const char *keyword, JEN1_keyvalue_t *value)
{
    RAS1_ENTRY();
    JEN0_sdb_t *sdb = JEN1I_LocateSDB(1);
    JEN0_icb_t *icb;
    JEN0_tcb_t *tcb;
    JEN0_fcb_t *fcb;
    uint32_t st = JEN1I_Resolve(protseq, &icb, &tcb, &fcb);
    if (st)
        RAS1_RETURN(st);
    if (!keyword || !*keyword)
        RAS1_RETURN(JEN0_CODE(JEN1_STC_ARGUMENTINCONSISTENCY));
    JEN0_kwentry_t *entry = find_keyword(sdb, keyword, (uint32_t)strlen(keyword));
    if (!entry)
        RAS1_RETURN(JEN0_CODE_IF(RAS1_STATE, JEN1_STC_KEYWORDNOTFOUND));
    const JEN0_kwinstance_t *taken = nullptr;
    for (const JEN0_kwinstance_t *i = entry->instances; i; i = i->next) {
        if (i->prior_error)
            continue;
        if (i->tcb) {
            if (i->tcb->proto == tcb->proto)
                taken = i;
        } else if (!taken || !taken->tcb) {
            taken = i;
        }
    }
    if (!taken)
        RAS1_RETURN(JEN0_CODE_IF(RAS1_STATE, JEN1_STC_KEYWORDNOTFOUND));
    if (value)
        *value = taken->value;
    RAS1_RETURN(0u);
}
