// The HTTP client. A client block holds settings (version, proxy, options,
// time-out, agent text); an activity made on a client interprets a URI,
// opens or reuses a transport circuit to the server (or the proxy), writes
// the request line and headers, lets the caller add an entity, then sends
// the request and reads the response's status line, headers and entity.
// Every process has a default client made from JFQ_CLIENTHTTPVERSION and
// JFQ_CLIENTPROXY. "https" URIs use the TLS stream transport (ip.ssl) and
// resolve only when the TLS module is loaded.
//
// A client activity goes:
//   created (JFQ1_NewActivity: request line and headers buffered)
//     --JFQ1_CreateEntity/JFQ1_Put--> entity written (optional)
//     --JFQ1_RequestActivity--> answered (response headers; entity ready)
//     --JFQ1_OpenEntity/JFQ1_Get--> entity read
//     --JFQ1_DeleteActivity--> gone: circuit kept for reuse or abandoned
//
// Design notes
// - A circuit is kept for the next request only when the exchange ended
//   cleanly (JFQ0_CF_COMPLETE: the whole response read, no byte beyond it)
//   and neither side asked to close; any other end abandons it, so that a
//   half-read response never reaches the next exchange.
// - A reused circuit is probed with a one-byte receive before the request
//   is written: "nothing pending" proves it usable; data waiting or the
//   peer's close replaces it (up to 10 times).
// - Every wait has the client's time-out (also the writable wait of the
//   send path, so a peer that stops reading cannot hold the caller).
#include "jfq0.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

RAS1_UNIT("JFQ", "1.1");

namespace {

constexpr uint32_t default_timeout = 120;
constexpr int connect_tries = 10;

struct client_activity {
    JFQ0_activity_t act;
    JFQ0_acb_t acb;
};

JFQ1_stc_t new_cpb(JFQC_cpb_t **out, uint32_t version, const char *proxy, uint32_t proxylen);

// Client process block: the settings and the default client.
struct client_block {
    const JFQ0_name_t *version;
    const char *proxy;
    uint32_t proxy_length;
    JFQ0_cdb_t *cdb;
    JFQC_cpb_t *client;
};

void client_ctor(void *block)
{
    RAS1_ENTRY_NAMED("JFQC_ProcessConstructor");
    client_block *b = static_cast<client_block *>(block);
    b->cdb = JFQ0_CDB();
    b->version = &JFQ0_versions[JFQ1_VERSION_11];
    if (const char *v = BSS1_GetEnv("JFQ_CLIENTHTTPVERSION", nullptr)) {
        if (const JFQ0_name_t *e = JFQ0_FindName(JFQ0_versions, JFQ0_VERSIONS, v, (uint32_t)strlen(v)))
            b->version = e;
        else
            RAS1_PRINTF(RAS1_ANY, "JFQ_CLIENTHTTPVERSION=%s not recognized\n", v);
    }
    if (const char *p = BSS1_GetEnv("JFQ_CLIENTPROXY", nullptr)) {
        b->proxy = p;
        b->proxy_length = (uint32_t)strlen(p);
    }
    if (new_cpb(&b->client, b->version->code, b->proxy, b->proxy_length) != 0)
        new_cpb(&b->client, b->version->code, nullptr, 0);
}

BSS1_procdesc_t client_desc = {sizeof(client_block), client_ctor, nullptr, 0, nullptr};

JFQC_cpb_t *client_of(JFQ1_client_t handle)
{
    return handle ? static_cast<JFQC_cpb_t *>(handle) : JFQC_DefaultClient();
}

JFQ1_stc_t set_proxy(JFQC_cpb_t *c, const char *proxy, uint32_t length)
{
    JFQC_uri_t u;
    JFQ1_stc_t st = JFQC0_InterpretURI(&u, proxy, length, 0, c, 0);
    if (st)
        return st;
    if (u.path_length)
        return JFQ1_STC_PROXYPATHERROR;
    memcpy(c->s.proxy, u.address, u.address_length);
    c->s.proxy_length = u.address_length;
    c->s.version = u.s.version;
    return 0;
}

JFQ1_stc_t new_cpb(JFQC_cpb_t **out, uint32_t version, const char *proxy, uint32_t proxylen)
{
    RAS1_ENTRY_NAMED("JFQC_NewCPB");
    *out = nullptr;
    if (version >= JFQ0_VERSIONS)
        RAS1_RETURN(JFQ0_DCODE(JFQ1_STC_BADVERSION));
    JFQC_cpb_t *c = static_cast<JFQC_cpb_t *>(calloc(1, sizeof(JFQC_cpb_t)));
    if (!c)
        RAS1_RETURN(JFQ0_DCODE(JFQ1_STC_NOMEMORY));
    JFQ0_cdb_t *cdb = JFQ0_CDB();
    c->self = c;
    c->s.version = &JFQ0_versions[version];
    c->s.timeout = default_timeout;
    snprintf(c->s.agent, sizeof c->s.agent, "JFQ/%u.%u (%.*s)", cdb->major, cdb->minor, (int)cdb->driver_length,
             cdb->driver);
    if (proxy && proxylen) {
        JFQ1_stc_t st = set_proxy(c, proxy, proxylen);
        if (st) {
            free(c);
            RAS1_RETURN(JFQ0_DCODE(st));
        }
    }
    *out = c;
    RAS1_RETURN(0u);
}

bool usable_protseq(JFQ0_cdb_t *cdb, uint16_t protseq)
{
    for (uint32_t i = 0; i < cdb->transport_count; ++i)
        if (protseq && cdb->transports[i].protseq == protseq && *cdb->transports[i].port != 0)
            return true;
    return false;
}

// One scheme option of "scheme(opt,opt)://".
JFQ1_stc_t scheme_option(JFQC_uri_t *uri, const char *o, uint32_t n)
{
    if (n >= 2 && o[0] == '=') {
        char name[16];
        if (n - 1 > sizeof name - 6)
            return JFQ1_STC_BADREQUESTVERSION;
        int len = snprintf(name, sizeof name, "HTTP/%.*s", (int)(n - 1), o + 1);
        const JFQ0_name_t *v = JFQ0_FindName(JFQ0_versions, JFQ0_VERSIONS, name, (uint32_t)len);
        if (!v)
            return JFQ1_STC_BADREQUESTVERSION;
        uint32_t idx = v->code;
        uri->s.version = &JFQ0_versions[idx];
        return 0;
    }
    bool set = true;
    if (n && (o[0] == '-' || o[0] == '+')) {
        set = o[0] == '+';
        ++o;
        --n;
    }
    static const struct {
        const char *word;
        uint32_t bit;
    } words[] = {{"CLOSE", JFQ1_OPT_CLOSE}, {"MANUAL", JFQ1_OPT_MANUAL}, {"IGNCNTLEN", JFQ1_OPT_IGNCNTLEN},
                 {"OPTCNTLEN", JFQ1_OPT_OPTCNTLEN}};
    for (const auto &w : words)
        if (strlen(w.word) == n && BSS1_Match(w.word, o, n) == 0) {
            uri->s.options = set ? uri->s.options | w.bit : uri->s.options & ~w.bit;
            return 0;
        }
    return JFQ1_STC_INVALIDSCHEMEOPTION;
}

JFQ1_stc_t client_flush(JFQ0_activity_t *act, JEN1_buffer_t *b, void *)
{
    RAS1_ENTRY_NAMED("JFQC_Flush");
    JEN1_ccb_t *c = act->acb->circuit;
    JFQ1_stc_t result = 0;
    uint32_t done = 0;
    while (done < b->length) {
        uint32_t sent = 0;
        uint32_t st = JEN1_SendStream(c, b->data + done, b->length - done, &sent);
        if (st == JEN1_STC_NOTREADY) {
            st = JEN1_Wait(c, 2, act->acb->timeout);
            if (st == 0)
                continue;
        }
        if (st) {
            act->acb->flags |= JFQ0_CF_LOST;
            result = JFQ0_DCODE(JFQ1_STC_CONNECTIONABANDONED);
            break;
        }
        done += sent;
    }
    if (!result && RAS1_ON(RAS1_OUTPUT)) {
        if (RAS1_ON(RAS1_DETAIL))
            RAS1_Dump(RAS1__scope.epb(), __LINE__, b->data, b->length, "sent\n");
        else
            RAS1_Printf(RAS1__scope.epb(), __LINE__, "sent, length=%lu\n", (unsigned long)b->length);
    }
    JEN1_FreeBuffer(b);
    RAS1_RETURN(result);
}

// Opens or reuses a circuit that is proven usable.
JFQ1_stc_t open_circuit(const uint8_t *address, uint32_t length, bool proxy, JEN1_ccb_t **out)
{
    RAS1_ENTRY_NAMED("JFQC_OpenCircuit");
    for (int i = 0; i < connect_tries; ++i) {
        JEN1_ccb_t *c = nullptr;
        if (JEN1_Call(&c, address, length, 0) != 0)
            RAS1_RETURN(JFQ0_DCODE(proxy ? JFQ1_STC_PROXYNOTFOUND : JFQ1_STC_URIAUTHORITYNOTFOUND));
        uint8_t probe;
        uint32_t n = 1;
        if (JEN1_ReceiveOn(c, &probe, &n) == JEN1_STC_NOTREADY) {
            *out = c;
            RAS1_RETURN(0u);
        }
        RAS1_PRINTF(RAS1_STATE, "circuit %p not usable, replaced\n", (void *)c);
        JEN1_Abandon(c);
        JEN1_Drop(c);
    }
    RAS1_RETURN(JFQ0_DCODE(JFQ1_STC_CONNECTIONABANDONED));
}

void drop_circuit(JFQ0_acb_t *acb, bool keep)
{
    if (!acb->circuit)
        return;
    if (!keep)
        JEN1_Abandon(acb->circuit);
    JEN1_Drop(acb->circuit);
    acb->circuit = nullptr;
}

JFQ1_stc_t new_activity(JFQC_uri_t *u, uint32_t method, uint32_t count, const JFQ1_header_t *headers,
                        JFQ1_activity_t *out)
{
    RAS1_ENTRY_NAMED("JFQC0_NewActivity");
    if (method >= JFQ0_METHODS)
        RAS1_RETURN(JFQ0_DCODE(JFQ1_STC_BADREQUESTMETHOD));
    if (u->path_length == 0) {
        u->path = "/";
        u->path_length = 1;
    }
    bool proxy = u->s.proxy_length != 0;
    JEN1_ccb_t *c = nullptr;
    JFQ1_stc_t st = proxy ? open_circuit(u->s.proxy, u->s.proxy_length, true, &c)
                          : open_circuit(u->address, u->address_length, false, &c);
    if (st)
        RAS1_RETURN(st);
    client_activity *ca = static_cast<client_activity *>(calloc(1, sizeof(client_activity)));
    if (!ca) {
        JEN1_Abandon(c);
        JEN1_Drop(c);
        RAS1_RETURN(JFQ0_DCODE(JFQ1_STC_NOMEMORY));
    }
    JFQ0_activity_t *act = &ca->act;
    JFQ0_acb_t *acb = &ca->acb;
    acb->circuit = c;
    acb->timeout = u->s.timeout;
    int32_t version = (int32_t)u->s.version->code;
    if (JFQ0_InitActivity(act, acb, ca, version, client_flush, JFQ0_CDB()) != 0) {
        drop_circuit(acb, false);
        free(ca);
        RAS1_RETURN(JFQ0_DCODE(JFQ1_STC_UNAVAILABLE));
    }
    const JFQ0_name_t &m = JFQ0_methods[method];
    const JFQ0_name_t &v = *u->s.version;
    if (!proxy)
        JFQ0_Printf(act, "%.*s %.*s %.*s\n", (int)m.length, m.name, (int)u->path_length, u->path, (int)v.length,
                    v.name);
    else
        JFQ0_Printf(act, "%.*s http://%.*s:%u%.*s %.*s\n", (int)m.length, m.name, (int)u->host_length, u->host,
                    u->s.port, (int)u->path_length, u->path, (int)v.length, v.name);
    if (method == JFQ1_METHOD_HEAD)
        act->flags |= JFQ0_AF_NOENTITY;
    if (version == 0) {
        acb->flags |= JFQ0_CF_CLOSE;
        act->flags |= JFQ0_AF_ENTITYHEADER;
        act->in_media = JFQ0_CDB()->raw_media;
    } else {
        if (method == JFQ1_METHOD_POST || method == JFQ1_METHOD_PUT)
            act->flags |= JFQ0_AF_ENTITYALLOWED;
        JFQ0_Printf(act, "Accept: */*\nUser-Agent: %s\n", u->s.agent);
        st = JFQ0_SendHeaders(act, count, headers);
        if (!(act->supplied[JFQ1_HDR_HOST / 8] & (1u << (JFQ1_HDR_HOST % 8))))
            JFQ0_Printf(act, "Host: %.*s:%lu\n", (int)u->host_length, u->host, (unsigned long)u->s.port);
        if (u->s.options & JFQ1_OPT_CLOSE)
            acb->flags |= JFQ0_CF_CLOSE;
        else if (version == 2)
            acb->flags |= JFQ0_CF_KEEPALIVE;
    }
    if (u->s.options & JFQ1_OPT_IGNCNTLEN)
        act->flags |= JFQ0_AF_IGNCNTLEN;
    if (u->s.options & JFQ1_OPT_OPTCNTLEN)
        act->flags |= JFQ0_AF_OPTCNTLEN;
    if (st) {
        JFQ0_EndActivity(act);
        drop_circuit(acb, true);
        free(ca);
        RAS1_RETURN(st);
    }
    *out = act;
    RAS1_RETURN(0u);
}

// The status line of a response: version, status code, reason.
JFQ1_stc_t status_line(JFQ0_activity_t *act, JFQ0_acb_t *acb, bool head, const JFQ0_ste_t **status)
{
    const char *cursor = acb->line;
    uint32_t left = acb->line_length;
    const char *tok = nullptr;
    uint32_t toklen = 0;
    bool skip = false;
    if (BSS1_Tokenize(&cursor, &left, &tok, &toklen, " \t") != 0)
        return JFQ1_STC_BADGATEWAY;
    if (const JFQ0_name_t *v = JFQ0_FindName(JFQ0_versions, JFQ0_VERSIONS, tok, toklen)) {
        act->version = (int32_t)v->code;
        if (v->code < 2)
            acb->flags &= ~JFQ0_CF_KEEPALIVE;
        if (v->code == 0)
            acb->flags |= JFQ0_CF_CLOSE;
    }
    const char *vtok = tok;
    uint32_t vlen = toklen;
    if (BSS1_Tokenize(&cursor, &left, &tok, &toklen, " \t") != 0 || toklen == 0 || toklen > 3)
        return JFQ1_STC_BADGATEWAY;
    uint32_t code = 0;
    for (uint32_t i = 0; i < toklen; ++i) {
        if (tok[i] < '0' || tok[i] > '9')
            return JFQ1_STC_BADGATEWAY;
        code = code * 10 + (uint32_t)(tok[i] - '0');
    }
    *status = JFQ0_StatusByHttp(code);
    skip = code == 100;
    act->flags &= ~(JFQ0_AF_NOENTITY | JFQ0_AF_SKIPHEADERS | JFQ0_AF_ENTITYHEADER);
    if (skip)
        act->flags |= JFQ0_AF_SKIPHEADERS;
    if (head || (code >= 100 && code <= 199) || code == 204 || code == 304)
        act->flags |= JFQ0_AF_NOENTITY;
    acb->state = JFQ0_PS_HEADERS;
    if (skip)
        return 0;
    JFQ1_stc_t st = JFQ0_Header(act, JFQ1_HDR_SYS_RESPONSEVERSION, vtok, vlen);
    if (!st)
        st = JFQ0_Header(act, JFQ1_HDR_SYS_RESPONSESTATUS, tok, toklen);
    while (left && (*cursor == ' ' || *cursor == '\t')) {
        ++cursor;
        --left;
    }
    while (left && (cursor[left - 1] == ' ' || cursor[left - 1] == '\t'))
        --left;
    if (!st && left)
        st = JFQ0_Header(act, JFQ1_HDR_SYS_RESPONSEREASON, cursor, left);
    return st;
}

} // namespace

JFQ_API JFQC_cpb_t *JFQC_DefaultClient(void)
{
    return static_cast<client_block *>(BSS1_RESOLVE_PROCESS(&client_desc))->client;
}

JFQ_API JFQ1_stc_t JFQC0_InterpretURI(JFQC_uri_t *uri, const char *text, uint32_t length, uint32_t flags,
                                      JFQC_cpb_t *client, uint16_t protseq)
{
    RAS1_ENTRY();
    JFQ0_cdb_t *cdb = JFQ0_CDB();
    if (!client)
        client = JFQC_DefaultClient();
    memset(uri, 0, sizeof *uri);
    uri->s = client->s;
    if (!text)
        RAS1_RETURN(JFQ0_DCODE(JFQ1_STC_URITOOSHORT));
    if (memchr(text, '\r', length) || memchr(text, '\n', length))
        RAS1_RETURN(JFQ0_DCODE(JFQ1_STC_URICONTAINSBADCHARACTERS));
    const char *slash = static_cast<const char *>(memchr(text, '/', length));
    const char *colon = static_cast<const char *>(memchr(text, ':', length));
    const JFQ0_sche_t *scheme = &JFQ0_schemes[JFQ1_SCHEME_HTTP];
    const char *rest = text;
    uint32_t rlen = length;
    if (colon && slash && colon + 1 == slash) {
        const char *name = text;
        uint32_t nlen = (uint32_t)(colon - text);
        if (nlen > 2 && name[nlen - 1] == ')') {
            const char *open = static_cast<const char *>(memchr(name, '(', nlen));
            if (!open)
                RAS1_RETURN(JFQ0_DCODE(JFQ1_STC_BADURISCHEME));
            const char *o = open + 1;
            const char *end = name + nlen - 1;
            for (;;) {
                const char *comma = static_cast<const char *>(memchr(o, ',', (size_t)(end - o)));
                const char *stop = comma ? comma : end;
                RAS1_PRINTF(RAS1_STATE, "Scheme option in %.*s: %.*s\n", (int)length, text, (int)(stop - o), o);
                JFQ1_stc_t st = scheme_option(uri, o, (uint32_t)(stop - o));
                if (st)
                    RAS1_RETURN(JFQ0_DCODE(st));
                if (!comma)
                    break;
                o = comma + 1;
            }
            nlen = (uint32_t)(open - name);
        }
        scheme = nullptr;
        for (const JFQ0_sche_t &s : JFQ0_schemes)
            if (s.length == nlen && BSS1_Match(s.name, name, nlen) == 0)
                scheme = &s;
        if (!scheme)
            RAS1_RETURN(JFQ0_DCODE(JFQ1_STC_BADURISCHEME));
        rest = colon + 1;
        rlen = (uint32_t)(text + length - rest);
    } else if (length == 0 || text[0] != '/') {
        RAS1_RETURN(JFQ0_DCODE(JFQ1_STC_RELPATHURIDISALLOWED));
    }
    uint16_t ps = protseq ? protseq : scheme->protseq;
    if (!usable_protseq(cdb, ps))
        RAS1_RETURN(JFQ0_DCODE(JFQ1_STC_TRANSPORTNOTAVAILABLE));
    if (rlen < 2)
        RAS1_RETURN(JFQ0_DCODE(JFQ1_STC_URITOOSHORT));
    if (rest[0] != '/' || rest[1] != '/')
        RAS1_RETURN(JFQ0_DCODE(JFQ1_STC_ABSPATHURIDISALLOWED));
    const char *auth = rest + 2;
    const char *end = text + length;
    const char *aend = static_cast<const char *>(memchr(auth, '/', (size_t)(end - auth)));
    if (!aend)
        aend = end;
    uri->path = aend;
    uri->path_length = (uint32_t)(end - aend);
    uri->s.scheme = scheme;
    uri->s.port = scheme->port;
    const char *pcolon = static_cast<const char *>(memchr(auth, ':', (size_t)(aend - auth)));
    const char *hend = aend;
    if (pcolon) {
        uint32_t port = 0;
        if (pcolon + 1 == aend)
            RAS1_RETURN(JFQ0_DCODE(JFQ1_STC_URIBADENDPOINTVALUE));
        for (const char *p = pcolon + 1; p < aend; ++p) {
            if (*p < '0' || *p > '9' || port > 6553)
                RAS1_RETURN(JFQ0_DCODE(JFQ1_STC_URIBADENDPOINTVALUE));
            port = port * 10 + (uint32_t)(*p - '0');
        }
        if (port > 65535)
            RAS1_RETURN(JFQ0_DCODE(JFQ1_STC_URIBADENDPOINTVALUE));
        uri->s.port = port;
        hend = pcolon;
    }
    uri->host = auth;
    uri->host_length = (uint32_t)(hend - auth);
    if (uri->host_length == 0)
        RAS1_RETURN(JFQ0_DCODE(JFQ1_STC_URIAUTHORITYREQUIRED));
    if (!(flags & JFQC_URI_NORESOLVE)) {
        uri->address_length = sizeof uri->address;
        if (JEN1_StringToAddress(ps, uri->host, uri->host_length, uri->s.port, uri->address, &uri->address_length) !=
            0) {
            uri->address_length = 0;
            RAS1_RETURN(JFQ0_DCODE(JFQ1_STC_URIAUTHORITYUNKNOWN));
        }
    }
    RAS1_RETURN(0u);
}

JFQ_API JFQ1_stc_t JFQ1_NewClient(JFQ1_client_t *client, uint32_t version, const char *proxy, uint32_t proxylen)
{
    RAS1_ENTRY();
    JFQC_cpb_t *c = nullptr;
    JFQ1_stc_t st = new_cpb(&c, version, proxy, proxylen);
    *client = c;
    RAS1_RETURN(st);
}

JFQ_API JFQ1_stc_t JFQ1_DeleteClient(JFQ1_client_t *client)
{
    RAS1_ENTRY();
    if (client && *client) {
        memset(*client, 0, sizeof(JFQC_cpb_t));
        free(*client);
        *client = nullptr;
    }
    RAS1_RETURN(0u);
}

JFQ_API JFQ1_stc_t JFQ1_ClientOptions(JFQ1_client_t handle, uint32_t size, const JFQ1_clientoptions_t *newopts,
                                      JFQ1_clientoptions_t *oldopts)
{
    RAS1_ENTRY();
    if (size == 0 || size > sizeof(JFQ1_clientoptions_t))
        RAS1_RETURN(JFQ0_DCODE(JFQ1_STC_BADSTRUCTURELENGTH));
    JFQC_cpb_t *c = client_of(handle);
    JFQ1_clientoptions_t old = {};
    JFQ1_stc_t st = 0;
    auto covers = [size](size_t offset, size_t n) { return size >= offset + n; };
    do {
        old.options = c->s.options;
        if (newopts)
            c->s.options = newopts->options;
        if (!covers(offsetof(JFQ1_clientoptions_t, version), 4))
            break;
        old.version = c->s.version->code;
        if (newopts) {
            if (newopts->version >= JFQ0_VERSIONS) {
                st = JFQ1_STC_BADVERSION;
                break;
            }
            c->s.version = &JFQ0_versions[newopts->version];
        }
        if (!covers(offsetof(JFQ1_clientoptions_t, proxy), sizeof old.proxy))
            break;
        if (c->s.proxy_length) {
            char name[256];
            uint32_t nlen = 255, port = 0;
            if (JEN1_AddressToName(c->s.proxy, c->s.proxy_length, name, &nlen, &port) != 0) {
                st = JFQ1_STC_ADDRESSTOSTRINGERROR;
                break;
            }
            const char *host = static_cast<const char *>(memchr(name, ':', nlen));
            host = host ? host + 1 : name;
            uint32_t hlen = nlen - (uint32_t)(host - name);
            if (hlen + 14 > 255) {
                st = JFQ1_STC_STRINGTOOLONG;
                break;
            }
            char text[300];
            int n = snprintf(text, sizeof text, "%s%.*s:%u", "http://", (int)hlen, host, port);
            memcpy(old.proxy, text, (size_t)n);
            old.proxy_length = (uint32_t)n;
        }
        if (newopts) {
            if (newopts->proxy_length == 0) {
                c->s.proxy_length = 0;
            } else {
                uint32_t plen = newopts->proxy_length < sizeof newopts->proxy ? newopts->proxy_length
                                                                              : (uint32_t)sizeof newopts->proxy;
                st = set_proxy(c, newopts->proxy, plen);
                if (st)
                    break;
            }
        }
        if (!covers(offsetof(JFQ1_clientoptions_t, agent), sizeof old.agent))
            break;
        memcpy(old.agent, c->s.agent, sizeof old.agent);
        if (newopts) {
            size_t n = strnlen(newopts->agent, sizeof newopts->agent);
            if (n >= sizeof c->s.agent) {
                st = JFQ1_STC_AGENTSTRINGTOOLONG;
                break;
            }
            if (n == 0) {
                st = JFQ1_STC_AGENTSTRINGOMITTED;
                break;
            }
            memcpy(c->s.agent, newopts->agent, n);
            c->s.agent[n] = 0;
        }
        if (!covers(offsetof(JFQ1_clientoptions_t, timeout), 4))
            break;
        old.timeout = c->s.timeout;
        if (newopts)
            c->s.timeout = newopts->timeout;
    } while (false);
    if (oldopts)
        memcpy(oldopts, &old, size);
    RAS1_RETURN(st ? JFQ0_DCODE(st) : 0u);
}

JFQ_API JFQ1_stc_t JFQ1_NewActivity(JFQ1_client_t handle, JFQ1_activity_t *activity, const char *text,
                                    uint32_t length, uint32_t method, uint32_t count, const JFQ1_header_t *headers)
{
    RAS1_ENTRY();
    *activity = nullptr;
    JFQC_cpb_t *c = client_of(handle);
    JFQC_uri_t u;
    JFQ1_stc_t st = JFQC0_InterpretURI(&u, text, length, c->s.proxy_length ? (uint32_t)JFQC_URI_NORESOLVE : 0u, c, 0);
    if (st)
        RAS1_RETURN(st);
    RAS1_RETURN(new_activity(&u, method, count, headers, activity));
}

JFQ_API JFQ1_stc_t JFQ1_RequestActivity(JFQ1_activity_t handle, JFQ1_headers_t **headers)
{
    RAS1_ENTRY();
    if (headers)
        *headers = nullptr;
    JFQ0_activity_t *act = JFQ0_Activity(handle);
    if (!act)
        RAS1_RETURN(JFQ0_DCODE(JFQ1_STC_BADHANDLE));
    if (act->flags & JFQ0_AF_SERVER)
        RAS1_RETURN(JFQ0_DCODE(JFQ1_STC_SERVERACTIVITY));
    JFQ0_cdb_t *cdb = JFQ0_CDB();
    JFQ0_acb_t *acb = act->acb;
    // One request per activity: a second would wait for an answer never asked for.
    if (act->flags & JFQ0_AF_REQUESTED)
        RAS1_RETURN(JFQ0_DCODE(JFQ1_STC_INVALIDACTIVITYSTATE));
    act->flags |= JFQ0_AF_REQUESTED;
    bool head = act->flags & JFQ0_AF_NOENTITY;
    act->flags &= ~JFQ0_AF_ENTITYALLOWED;
    if (!(act->flags & JFQ0_AF_HEADERSENDED))
        JFQ0_EndHeaders(act);
    if (act->version == 0) {
        acb->state = JFQ0_PS_ENTITY;
        act->in_media = cdb->raw_media;
    }
    act->flags &= ~JFQ0_AF_FORMATWAITS;
    BSS1_FlushFormat(act->stream);
    JFQ1_stc_t st = act->out_status;
    act->out_status = 0;
    if (!st) {
        st = JFQ0_Put(act, nullptr, 1, 0);
        if (st == JFQ1_STC_NOCONTENT)
            st = 0;
    }
    if (st)
        RAS1_RETURN(st);

    JEN1_buffer_t *buf = nullptr;
    if (!cdb->pool || JEN1_GetBuffer(&buf, cdb->pool, JFQ0_BUFSIZE) != 0)
        RAS1_RETURN(JFQ0_DCODE(JFQ1_STC_RESOURCEUNAVAILABLE));
    uint8_t *base = buf->data;
    const uint32_t capacity = buf->capacity;
    const JFQ0_ste_t *status = nullptr;
    JEN1_ccb_t *c = acb->circuit;
    bool complete = false;
    while (!complete && !st) {
        buf->data = base;
        uint32_t got = capacity;
        uint32_t rc = JEN1_ReceiveOn(c, base, &got);
        if (rc == JEN1_STC_NOTREADY) {
            rc = JEN1_Wait(c, 1, acb->timeout);
            if (rc == 0)
                continue;
        }
        if (rc) {
            if (rc == JEN1_STC_DISCONNECTED && acb->state == JFQ0_PS_ENTITY && acb->remaining == 0) {
                acb->flags |= JFQ0_CF_CLOSE;
                complete = true;
                break;
            }
            st = JFQ0_DCODE(JFQ1_STC_CONNECTIONABANDONED);
            break;
        }
        buf->length = got;
        while (buf->length && !complete && !st) {
            const JFQ0_hte_t *h = nullptr;
            JFQ1_stc_t r = JFQ0_Receive(cdb, acb, act, buf, &h);
            if (r == JFQ1_STC_ENDOFDATA) {
                if (act->flags & JFQ0_AF_SKIPHEADERS) {
                    // The interim response is over; the final one follows.
                    act->flags &= ~(JFQ0_AF_SKIPHEADERS | JFQ0_AF_NOENTITY | JFQ0_AF_ENTITYHEADER);
                    acb->state = JFQ0_PS_START;
                    acb->remaining = 0;
                    acb->flags &= ~JFQ0_CF_CHUNKED;
                    continue;
                }
                complete = true;
            } else if (r == 0) {
                if (acb->state == JFQ0_PS_START) {
                    if (act->version <= 0)
                        st = JFQ1_STC_BADGATEWAY;
                    else
                        st = status_line(act, acb, head, &status);
                }
            } else if (r != JFQ1_STC_NOTREADY) {
                st = r;
            }
        }
        // Bytes beyond the end of the response: the connection is out of step.
        if (complete && buf->length)
            acb->flags |= JFQ0_CF_CLOSE;
    }
    buf->data = base;
    JEN1_FreeBuffer(buf);
    if (st) {
        acb->flags |= JFQ0_CF_LOST;
        JEN1_Abandon(c);
        RAS1_RETURN(st);
    }
    acb->flags |= JFQ0_CF_COMPLETE;
    if (acb->in_head) {
        act->inbound = acb->in_head;
        act->in_length = acb->received;
        acb->in_head = acb->in_tail = nullptr;
        acb->received = 0;
        act->flags |= JFQ0_AF_INBOUNDREADY;
    }
    if (headers)
        *headers = &act->headers;
    RAS1_RETURN(status ? status->value : 0u);
}

JFQ_API JFQ1_stc_t JFQ1_DeleteActivity(JFQ1_activity_t handle)
{
    RAS1_ENTRY();
    JFQ0_activity_t *act = JFQ0_Activity(handle);
    if (!act)
        RAS1_RETURN(JFQ0_DCODE(JFQ1_STC_BADHANDLE));
    if (act->flags & JFQ0_AF_SERVER)
        RAS1_RETURN(JFQ0_DCODE(JFQ1_STC_SERVERACTIVITY));
    JFQ0_acb_t *acb = act->acb;
    JFQ0_EndActivity(act);
    bool keep = (acb->flags & JFQ0_CF_COMPLETE) && !(acb->flags & (JFQ0_CF_CLOSE | JFQ0_CF_LOST));
    drop_circuit(acb, keep);
    JFQ0_ClearConnection(acb);
    free(act->owner);
    RAS1_RETURN(0u);
}
