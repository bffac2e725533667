// The built-in server "jfq": the index page (with service-point redirects
// and forwarding, and proxy requests), the file server "lib", the service
// console "console" with its page generator, and request forwarding.
//
// Design notes
// - Texts that registrations or requests can set (service point names,
//   paths, descriptions, the Host header) are HTML-escaped on the pages.
// - The file server refuses paths with "..", "\", control characters or an
//   absolute form, and joins the home directory and the path with "/".
//   Text files go out with CR LF line ends: a CR before an LF is dropped
//   and every LF becomes CR LF.
// - Forwarding (proxy requests) reaches only this host unless JFQ_PROXYANY
//   allows other targets; a service-point redirect names this host when the
//   Host header does not.
// - Console credentials travel in the clear with Basic authentication: they
//   are accepted only on an https listener or from this host unless
//   JFQ_CONSOLEPLAIN allows plain HTTP, and at most 1 KB of them is decoded.
#include "jfqs.h"

#include "acf1.h"
#include "crf1.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <time.h>

RAS1_UNIT("JFQS", "1.1");

namespace {

uint32_t os_login(const char *user, uint32_t ul, const char *pw, uint32_t pl)
{
    ACF1_item_t items[2] = {{ACF1_USERID, user, (int32_t)ul}, {ACF1_PASSWORD, pw, (int32_t)pl}};
    return ACF1_Login(nullptr, 2, items);
}

JFQS_login_t login_routine = os_login;

// Writes text HTML-escaped after what the format stream holds.
void escaped(JFQS_req_t *r, const char *text, uint32_t length)
{
    JFQ1_Put(r->handle, nullptr, 0);
    if (length)
        JFQ0_Put(&r->act, text, length, JFQ0_PUT_ESCAPE);
}

const char *header(JFQS_req_t *r, JFQ1_hdr_t code, uint32_t *length)
{
    *length = 0;
    return JFQ1_HeaderValue(&r->act.headers, code, length);
}

// The host of the Host header (up to its ":"), if any.
void request_host(JFQS_req_t *r, const char **host, uint32_t *length)
{
    uint32_t hl = 0;
    const char *h = header(r, JFQ1_HDR_HOST, &hl);
    *host = h;
    *length = 0;
    if (!h)
        return;
    const char *colon = h[0] == '[' ? static_cast<const char *>(memchr(h, ']', hl)) : nullptr;
    colon = static_cast<const char *>(memchr(colon ? colon : h, ':', hl - (uint32_t)((colon ? colon : h) - h)));
    *length = colon ? (uint32_t)(colon - h) : hl;
}

// --- headers copied between a request and its forwarded exchange ---
JFQ1_header_t *transfer_headers(const JFQ1_headers_t *h, bool entity, bool host, uint32_t *count)
{
    *count = 0;
    if (!h || !h->count)
        return nullptr;
    JFQ1_header_t *list = static_cast<JFQ1_header_t *>(calloc(h->count, sizeof(JFQ1_header_t)));
    if (!list)
        return nullptr;
    for (uint32_t i = 0; i < h->count; ++i) {
        const JFQ0_hdrinfo_t &e = h->entries[i];
        if (e.code >= JFQ0_HEADERS || JFQ0_headers[e.code].hclass == 4)
            continue;
        switch (e.code) {
        case JFQ1_HDR_CONNECTION: case JFQ1_HDR_DATE: case JFQ1_HDR_TRANSFERENCODING: case JFQ1_HDR_USERAGENT:
        case JFQ1_HDR_SERVER:
            continue;
        case JFQ1_HDR_CONTENTLENGTH: case JFQ1_HDR_CONTENTTYPE:
            if (!entity)
                continue;
            break;
        case JFQ1_HDR_HOST:
            if (!host)
                continue;
            break;
        default:
            break;
        }
        list[(*count)++] = JFQ1_header_t{e.code, e.length, h->end - e.offset};
    }
    return list;
}

JFQ1_stc_t copy_entity(JFQ1_activity_t from, JFQ1_activity_t to, uint32_t code, uint32_t length)
{
    JFQ1_stc_t st = JFQ1_CreateEntity(to, code, length);
    if (st)
        return st;
    char buf[1024];
    for (;;) {
        uint32_t n = sizeof buf;
        st = JFQ1_Get(from, buf, &n);
        if (st == JFQ1_STC_ENDOFDATA)
            return 0;
        if (st)
            return st;
        if ((st = JFQ1_Put(to, buf, n)) != 0)
            return st;
    }
}

// --- the page generator ---
const char *const qzbld_items[18] = {
    "QZBLD_INFO_DATE", "QZBLD_INFO_TIME", "QZBLD_INFO_FILENAME", "QZBLD_INFO_ENVFILE", "QZBLD_INFO_TARGETDIR",
    "QZBLD_INFO_SYSTEMDIR", "QZBLD_INFO_USER", "QZBLD_INFO_SYSREL", "QZBLD_INFO_SYSVER", "QZBLD_INFO_SYSTYPE",
    "QZBLD_INFO_MACHINE", "QZBLD_INFO_SYSMACH", "QZBLD_INFO_SYSTEM", "QZBLD_INFO_TARGET", "QZBLD_INFO_SEQNUM",
    "QZBLD_INFO_COMPONENT", "QZBLD_INFO_SERNUM", "QZBLD_INFO_DRIVER",
};
const char *const bss1_items[30] = {
    "BSS1_INFO_SYSID", "BSS1_INFO_OSTYPE", "BSS1_INFO_OSVERS", "BSS1_INFO_PID", "BSS1_INFO_PROGRAM",
    "BSS1_INFO_USER", "BSS1_INFO_JOB", "BSS1_INFO_TASK", "BSS1_INFO_SYSTYPE", "BSS1_INFO_ARGUMENTS",
    "BSS1_INFO_MAC1ENV", "BSS1_INFO_STARTDATE", "BSS1_INFO_STARTTIME", "BSS1_INFO_CPUS", "BSS1_INFO_PAGESIZE",
    "BSS1_INFO_PHYSMEM", "BSS1_INFO_VIRTMEM", "BSS1_INFO_PGSPC", "BSS1_INFO_RLIMAS", "BSS1_INFO_RLIMCORE",
    "BSS1_INFO_RLIMCPU", "BSS1_INFO_RLIMDATA", "BSS1_INFO_RLIMFSIZE", "BSS1_INFO_RLIMNOFILE", "BSS1_INFO_RLIMSTACK",
    "BSS1_INFO_SVCPT", "BSS1_INFO_UTCSTART", "BSS1_INFO_EXEC", "BSS1_INFO_DRXHOME", "BSS1_INFO_DRXPROCESS",
};

int find_item(const char *const *table, int count, const char *item, uint32_t il)
{
    for (int i = 0; i < count; ++i)
        if (strlen(table[i]) == il && BSS1_Match(table[i], item, il) == 0)
            return i;
    return -1;
}

void run_console(JFQS_req_t *r)
{
    bool wrote = false;
    if (JFQ1_OpenEntity(r->handle, nullptr, nullptr) == 0) {
        for (;;) {
            char name[16], value[1024];
            uint32_t nl = sizeof name, vl = sizeof value;
            if (JFQ1_DecodeEntity(r->handle, name, &nl, value, &vl) != 0)
                break;
            uint32_t session = 0;
            if (CRF1_New(&session) != 0)
                break;
            uint32_t waiting = 0;
            CRF1_Execute(session, value, (int32_t)vl, &waiting);
            for (;;) {
                char out[1024];
                uint32_t copied = 0;
                if (CRF1_Fetch(session, out, sizeof out, &copied) != 0 || copied == 0)
                    break;
                escaped(r, out, copied);
                wrote = true;
            }
            CRF1_Delete(session);
        }
    }
    if (!wrote) {
        BSS1_format_t *stream = nullptr;
        if (JFQ1_FormatHandle(r->handle, &stream) == 0 && stream)
            BSS1_DisplayEnvironment(stream);
    }
}

void reference(JFQS_req_t *r, const char *group, uint32_t gl, const char *item, uint32_t il, bool *known)
{
    JFQS_sdb_t *sdb = JFQS_SDB();
    *known = true;
    if (gl == 4 && BSS1_Match(group, "test", 4) == 0) {
        JFQ1_Printf(r->handle, "%.*s", (int)il, item);
    } else if (gl == 3 && BSS1_Match(group, "jfq", 3) == 0) {
        if (il == 7 && BSS1_Match(item, "console", 7) == 0)
            run_console(r);
        else if (il == 12 && BSS1_Match(item, "servicepoint", 12) == 0)
            escaped(r, sdb->svcpt, sdb->svcpt_length);
        else
            JFQ1_Printf(r->handle, "%.*s", (int)il, item);
    } else if (gl == 6 && BSS1_Match(group, "sysenv", 6) == 0) {
        if (il < 128) {
            char name[128];
            memcpy(name, item, il);
            name[il] = 0;
            if (const char *v = BSS1_LocateEnv(name))
                escaped(r, v, (uint32_t)strlen(v));
        }
    } else if (gl == 5 && BSS1_Match(group, "qzbld", 5) == 0) {
        int i = find_item(qzbld_items, 18, item, il);
        RAS1_build_t *b = nullptr;
        if (i >= 0 && RAS1__module_build)
            RAS1__module_build(&b);
        if (i < 0)
            JFQ1_Printf(r->handle, "%.*s", (int)il, item);
        else if (b && b->values > (uint32_t)i && b->value[i])
            JFQ1_Printf(r->handle, "%s", b->value[i]);
    } else if (gl == 8 && BSS1_Match(group, "bss1info", 8) == 0) {
        int i = find_item(bss1_items, 30, item, il);
        if (i < 0) {
            JFQ1_Printf(r->handle, "%.*s", (int)il, item);
        } else {
            char buf[256] = {};
            BSS1_Info((uint32_t)i, buf, sizeof buf);
            if (buf[0])
                escaped(r, buf, (uint32_t)strlen(buf));
        }
    } else {
        *known = false;
    }
}

const char unauthorized_page[] =
    "<html><head><title>Authorization Required</title></head><body><div align=\"center\"><h1>Norvex Vessin "
    "Monitoring Service Console at &jfq.servicepoint;</h1><p>Authorization is required for access to this "
    "facilty.</p></div></body></html>";

const struct {
    const char *name;
    const char *page;
} console_pages[] = {
    {"", "<html><head><title>Norvex Vessin Monitoring Service Console</title></head><frameset rows=\"10%, *, 10%\">"
         "<frame name=\"tframe\" src=\"/jfq/console/top.html\"><frame name=\"mframe\" "
         "src=\"/jfq/console/command.html\"><frame name=\"bottom\" src=\"/jfq/console/bottom.html\"></frameset></html>"},
    {"top.html",
     "<html><head><title>1.3</title></head><body bgcolor=\"blue\" text=\"white\"><table border=\"0\" height=\"100%\" "
     "width=\"100%\"><tr><td width=\"25%\">&qzbld.qzbld_info_driver;</td><td width=\"50%\" align=\"center\">Norvex "
     "Vessin Monitoring Service Console</td><td width=\"25%\" align=\"right\">&bss1info.bss1_info_sysid;</td></tr>"
     "<tr><td width=\"25%\">&qzbld.qzbld_info_targetdir;</td><td width=\"50%\" "
     "align=\"center\">&jfq.servicepoint;</td><td width=\"25%\" "
     "align=\"right\">&bss1info.bss1_info_systype;</td></tr></table></body></html>"},
    {"bottom.html",
     "<html><head><title>1.1</title></head><body bgcolor=\"blue\" text=\"white\"><form method=\"post\" "
     "action=\"/jfq/console/command.html\" target=\"mframe\"><table border=\"0\" height=\"100%\" "
     "width=\"100%\"><tr><td><input type=\"submit\" value=\"Submit\"></td><td><input type=\"reset\" "
     "value=\"Reset\"></td><td><input type=\"text\" name=\"command1\" size=255 "
     "value=\"\"></td></tr></table></form></body></html>"},
    {"command.html", "<html><head><title>1.1</title></head><body><pre>&jfq.console;</pre></body></html>"},
};

bool console_authorized(JFQS_req_t *r, JFQS_sdb_t *sdb)
{
    if (r->sib && !(r->flags & JFQS_ARB_SESSIONDELETED))
        return true;
    uint32_t al = 0;
    const char *auth = header(r, JFQ1_HDR_AUTHORIZATION, &al);
    if (!auth)
        return false;
    if (!r->conn->secure && !r->conn->loopback && !sdb->console_plain)
        return false;
    const char *cursor = auth, *tok;
    uint32_t rem = al, tl;
    if (BSS1_Tokenize(&cursor, &rem, &tok, &tl, nullptr) != 0 ||
        BSS1_Tokenize(&cursor, &rem, &tok, &tl, nullptr) != 0 || tl == 0 || tl > 1368)
        return false;
    char cred[1025];
    uint32_t cl = sizeof cred - 1;
    bool ok = false;
    if (BSS1_Decode64(cred, &cl, tok, (int32_t)tl) == 0 && cl < sizeof cred) {
        const char *colon = static_cast<const char *>(memchr(cred, ':', cl));
        if (colon && colon != cred) {
            uint32_t ul = (uint32_t)(colon - cred);
            ok = login_routine(cred, ul, colon + 1, cl - ul - 1) == 0;
        }
    }
    explicit_bzero(cred, sizeof cred);
    return ok && JFQ1_NewSession(r->handle, nullptr) == 0;
}

} // namespace

JFQ_API void JFQS_SetLogin(JFQS_login_t routine) { login_routine = routine ? routine : os_login; }

void JFQS_AddFiletype(JFQS_sdb_t *sdb, uint32_t subtype, const char *text, uint32_t length)
{
    const char *name = text, *suffix = nullptr;
    uint32_t nl = length, sl = 0;
    if (length >= 3) {
        const char *eq = static_cast<const char *>(memchr(text + 1, '=', length - 2));
        if (eq) {
            nl = (uint32_t)(eq - text);
            suffix = eq + 1;
            sl = length - nl - 1;
        }
    }
    JFQS_ftype_t *f = static_cast<JFQS_ftype_t *>(calloc(1, sizeof(JFQS_ftype_t)));
    if (!f || nl >= sizeof f->name || (suffix ? sl : nl) + 2 > sizeof f->suffix) {
        free(f);
        return;
    }
    f->subtype = subtype;
    JFQ1_querymedia_t q{};
    q.size = sizeof q;
    f->type = JFQ1_QueryMedia(sizeof q, &q, subtype) == 0 ? q.type_code : 0;
    memcpy(f->name, name, nl);
    f->name_length = nl;
    if (nl || suffix) {
        f->suffix_length = (uint32_t)snprintf(f->suffix, sizeof f->suffix, ".%.*s", (int)(suffix ? sl : nl),
                                              suffix ? suffix : name);
    }
    JFQS_ftype_t **pp = &sdb->ftypes;
    while (*pp && !((*pp)->name_length == nl && BSS1_Match((*pp)->name, name, nl) == 0))
        pp = &(*pp)->next;
    if (*pp) {
        JFQS_ftype_t *old = *pp;
        f->next = old->next;
        free(old);
    }
    *pp = f;
}

JFQ_API JFQ1_stc_t JFQS_GenerateHTML(JFQS_arb_t *request, const char *text, uint32_t length)
{
    JFQS_req_t *r = JFQS_Request(request);
    JFQ1_stc_t st = JFQ1_CreateEntity(r->handle, JFQ1_MEDIA_TEXT_HTML, 0);
    if (st)
        return st;
    const char *p = text, *end = text + length;
    while (p < end) {
        const char *amp = static_cast<const char *>(memchr(p, '&', (size_t)(end - p)));
        if (!amp) {
            JFQ1_Printf(r->handle, "%.*s", (int)(end - p), p);
            break;
        }
        if (amp > p)
            JFQ1_Printf(r->handle, "%.*s", (int)(amp - p), p);
        const char *ref = amp + 1;
        const char *semi = static_cast<const char *>(memchr(ref, ';', (size_t)(end - ref)));
        if (!semi) {
            JFQ1_Printf(r->handle, "&%.*s", (int)(end - ref), ref);
            break;
        }
        const char *dot = static_cast<const char *>(memchr(ref, '.', (size_t)(semi - ref)));
        bool known = false;
        if (dot)
            reference(r, ref, (uint32_t)(dot - ref), dot + 1, (uint32_t)(semi - dot - 1), &known);
        if (!known)
            JFQ1_Printf(r->handle, "&%.*s", (int)(semi + 1 - ref), ref);
        p = semi + 1;
    }
    return 0;
}

JFQ1_stc_t JFQS_ProxyRequest(JFQS_arb_t *request, const char *uri, uint32_t length, bool keep_host)
{
    RAS1_ENTRY();
    JFQS_req_t *r = JFQS_Request(request);
    JFQS_sdb_t *sdb = JFQS_SDB();
    uint32_t count = 0;
    JFQ1_header_t *list = transfer_headers(&r->act.headers, false, keep_host, &count);
    JFQ1_activity_t ca = nullptr;
    JFQ1_stc_t st = JFQ1_NewActivity(sdb->clients[1], &ca, uri, length, r->method, count, list);
    free(list);
    if (st)
        RAS1_RETURN(st);
    uint32_t code = 0, len = 0;
    if (JFQ1_OpenEntity(r->handle, &code, &len) == 0)
        copy_entity(r->handle, ca, code, len);
    JFQ1_headers_t *rh = nullptr;
    st = JFQ1_RequestActivity(ca, &rh);
    bool head = r->method == JFQ1_METHOD_HEAD;
    list = transfer_headers(rh, head, false, &count);
    JFQ1_stc_t rs = JFQ1_Response(r->handle, st, count, list);
    free(list);
    if (rs == 0 && !head && JFQ1_OpenEntity(ca, &code, &len) == 0)
        rs = copy_entity(ca, r->handle, code, len);
    JFQ1_DeleteActivity(ca);
    RAS1_RETURN(rs);
}

JFQ1_stc_t JFQS_IndexServer(JFQS_arb_t *request)
{
    RAS1_ENTRY();
    JFQS_req_t *r = JFQS_Request(request);
    JFQS_sdb_t *sdb = JFQS_SDB();
    JFQS_dir_t *d = r->conn->listener;
    const char *scheme = d && d->scheme ? d->scheme->name : "http";
    const char *host;
    uint32_t hl;
    request_host(r, &host, &hl);
    if (!host || !hl || !JFQS_IsLocalHost(sdb, r->conn, host, hl)) {
        host = sdb->localhost;
        hl = (uint32_t)strlen(host);
    }
    uint32_t rl = 0;
    const char *raw = header(r, JFQ1_HDR_SYS_RAWURI, &rl);
    if (r->flags & JFQS_ARB_PROXY) {
        uint32_t tl = 0;
        const char *target = header(r, JFQ1_HDR_SYS_PROXYAUTH, &tl);
        if (!sdb->proxy_any && !JFQS_IsLocalHost(sdb, r->conn, target, tl))
            RAS1_RETURN(JFQ0_CODE(JFQ1_STC_FORBIDDEN));
        RAS1_RETURN(JFQS_ProxyRequest(r, raw, rl, false));
    }
    JFQ1_stc_t st;
    if (r->flags & JFQS_ARB_SVCPT) {
        if (!r->svcpt)
            RAS1_RETURN(JFQ1_STC_NOTFOUND);
        uint32_t port = 0;
        {
            bss1::guard g(sdb->lock);
            if (d && r->svcpt->slots[d->index].entry == d)
                port = r->svcpt->slots[d->index].port;
        }
        if (!port)
            RAS1_RETURN(JFQ1_STC_NOTFOUND);
        char target[1024];
        bool forward = r->flags & JFQS_ARB_FORWARD;
        const char *th = forward ? sdb->localhost : host;
        uint32_t thl = forward ? (uint32_t)strlen(sdb->localhost) : hl;
        int tl = snprintf(target, sizeof target, "%s://%.*s:%u%.*s", scheme, (int)thl, th, port, (int)rl,
                          raw ? raw : "");
        if (tl <= 0 || (size_t)tl >= sizeof target)
            RAS1_RETURN(JFQ1_STC_REQUESTURLTOOLONG);
        if (forward)
            RAS1_RETURN(JFQS_ProxyRequest(r, target, (uint32_t)tl, true));
        JFQ1_header_t loc{JFQ1_HDR_LOCATION, (uint32_t)tl, target};
        st = JFQ1_Response(r->handle, JFQ1_STC_MOVEDTEMPORARILY, 1, &loc);
    } else {
        st = JFQ1_Response(r->handle, 0, 0, nullptr);
    }
    if (st)
        RAS1_RETURN(st);
    st = JFQ1_CreateEntity(r->handle, JFQ1_MEDIA_TEXT_HTML, 0);
    if (st)
        RAS1_RETURN(st);
    time_t now = time(nullptr);
    struct tm tm;
    gmtime_r(&now, &tm);
    char date[32];
    JFQ0_GenerateUTS(date, &tm);
    JFQ1_Printf(r->handle,
                "<html><head><title>Norvex Vessin Monitoring Service Index</title></head><body><h1><center>Norvex "
                "Vessin Monitoring Service Index</center></h1><p><center>%s</center></p><hr><ul>",
                date);
    bss1::guard g(sdb->lock);
    for (JFQS_spb_t *s = sdb->svcpts; s; s = s->next) {
        bool local = s->flags & JFQS_SP_LOCAL;
        uint32_t port = d && s->slots[d->index].entry == d ? s->slots[d->index].port : 0;
        if (!s->pubs || (!local && !port))
            continue;
        JFQ1_Printf(r->handle, "<li>Service Point: ");
        escaped(r, s->name, s->name_length);
        JFQ1_Printf(r->handle, "<ul>");
        for (JFQS_pub_t *p = s->pubs; p; p = p->next) {
            if (local) {
                JFQ1_Printf(r->handle, "<li><a href=\"");
            } else {
                JFQ1_Printf(r->handle, "<li><a href=\"%s://", scheme);
                escaped(r, host, hl);
                JFQ1_Printf(r->handle, ":%u", port);
            }
            escaped(r, p->path, p->path_length);
            JFQ1_Printf(r->handle, "\">");
            escaped(r, p->description, p->description_length);
            JFQ1_Printf(r->handle, "</a></li>");
        }
        JFQ1_Printf(r->handle, "</ul></li>");
    }
    JFQ1_Printf(r->handle, "</ul></body></html>");
    RAS1_RETURN(0u);
}

JFQ1_stc_t JFQS_FileServer(JFQS_arb_t *request)
{
    RAS1_ENTRY();
    JFQS_req_t *r = JFQS_Request(request);
    JFQS_sdb_t *sdb = JFQS_SDB();
    const char *path = r->path;
    uint32_t pl = r->path_length;
    if (pl && path[0] == '/') {
        ++path;
        --pl;
    }
    if (pl == 0)
        RAS1_RETURN(JFQ1_STC_NOTFOUND);
    if (path[0] == '/' || memchr(path, '\\', pl))
        RAS1_RETURN(JFQ0_CODE(JFQ1_STC_FORBIDDEN));
    for (uint32_t i = 0; i < pl; ++i) {
        if ((unsigned char)path[i] < 0x20 || path[i] == 0x7F)
            RAS1_RETURN(JFQ0_CODE(JFQ1_STC_FORBIDDEN));
        bool seg_start = i == 0 || path[i - 1] == '/';
        if (seg_start && i + 1 < pl && path[i] == '.' && path[i + 1] == '.' && (i + 2 == pl || path[i + 2] == '/'))
            RAS1_RETURN(JFQ0_CODE(JFQ1_STC_FORBIDDEN));
    }
    const char *dot = nullptr;
    for (uint32_t i = pl; i-- > 1;)
        if (path[i] == '.') {
            dot = path + i;
            break;
        }
    if (dot && dot + 1 == path + pl)
        RAS1_RETURN(JFQ1_STC_NOTFOUND);
    const char *ext = dot ? dot + 1 : path + pl;
    uint32_t el = (uint32_t)(path + pl - ext);
    uint32_t bl = dot ? (uint32_t)(dot - path) : pl;
    const JFQS_ftype_t *f = sdb->ftypes;
    while (f && !(f->name_length == el && (el == 0 || BSS1_Match(f->name, ext, el) == 0)))
        f = f->next;
    if (!f)
        RAS1_RETURN(JFQ0_CODE(JFQ1_STC_FORBIDDEN));
    RAS1_PRINTF(RAS1_INPUT, "Opening %.*s as %.*s%.*s\n", (int)pl, path, (int)bl, path, (int)f->suffix_length,
                f->suffix);
    char name[260];
    int nl = snprintf(name, sizeof name, "%.*s/%.*s%.*s", (int)sdb->home_length, sdb->home, (int)bl, path,
                      (int)f->suffix_length, f->suffix);
    if (nl < 0 || (size_t)nl >= sizeof name)
        RAS1_RETURN(JFQ0_CODE(JFQ1_STC_BUFTOOSMALL));
    bool text = f->type == 1;
    struct stat sb;
    if (stat(name, &sb) != 0 || !S_ISREG(sb.st_mode))
        RAS1_RETURN(JFQ1_STC_NOTFOUND);
    uint32_t length = !text && sb.st_size > 0 && sb.st_size < 0xFFFFFFFFll ? (uint32_t)sb.st_size : 0;
    FILE *fp = fopen(name, text ? "r" : "rb");
    if (!fp)
        RAS1_RETURN(JFQ1_STC_NOTFOUND);
    bool get = r->method == JFQ1_METHOD_GET;
    char *buf = get ? static_cast<char *>(malloc(16384)) : nullptr;
    if (get && !buf) {
        fclose(fp);
        RAS1_RETURN(JFQ0_CODE(JFQ1_STC_NOMEMORY));
    }
    struct tm tm;
    gmtime_r(&sb.st_mtime, &tm);
    char date[32];
    JFQ0_GenerateUTS(date, &tm);
    JFQ1_header_t lm{JFQ1_HDR_LASTMODIFIED, (uint32_t)strlen(date), date};
    JFQ1_stc_t st = JFQ1_Response(r->handle, 0, 1, &lm);
    if (!st)
        st = JFQ1_CreateEntity(r->handle, f->subtype, length);
    if (!st && get) {
        bool cr = false;   // a CR held back from the end of the previous piece
        char out[2 * 16384 + 1];
        size_t n;
        while ((n = fread(buf, 1, 16384, fp)) > 0) {
            if (!text) {
                JFQ1_Put(r->handle, buf, (uint32_t)n);
                continue;
            }
            size_t o = 0;
            for (size_t i = 0; i < n; ++i) {
                char ch = buf[i];
                if (cr && ch != '\n')
                    out[o++] = '\r';
                cr = false;
                if (ch == '\r') {
                    cr = true;
                } else if (ch == '\n') {
                    out[o++] = '\r';
                    out[o++] = '\n';
                } else {
                    out[o++] = ch;
                }
            }
            JFQ1_Put(r->handle, out, (uint32_t)o);
        }
        if (cr)
            JFQ1_Put(r->handle, "\r", 1);
    }
    free(buf);
    fclose(fp);
    RAS1_RETURN(st);
}

JFQ1_stc_t JFQS_ConsoleServer(JFQS_arb_t *request)
{
    RAS1_ENTRY();
    JFQS_req_t *r = JFQS_Request(request);
    JFQS_sdb_t *sdb = JFQS_SDB();
    if (!console_authorized(r, sdb)) {
        static const char realm[] = "Basic realm=\"Norvex Vessin Monitoring Service Console\"";
        JFQ1_header_t h{JFQ1_HDR_WWWAUTHENTICATE, sizeof realm - 1, realm};
        JFQ1_stc_t st = JFQ1_Response(r->handle, JFQ1_STC_UNAUTHORIZED, 1, &h);
        if (!st)
            st = JFQS_GenerateHTML(r, unauthorized_page, sizeof unauthorized_page - 1);
        RAS1_RETURN(st);
    }
    const char *path = r->path;
    uint32_t pl = r->path_length;
    if (pl && path[0] == '/') {
        ++path;
        --pl;
    }
    for (const auto &page : console_pages) {
        if (strlen(page.name) != pl || (pl && BSS1_Match(page.name, path, pl) != 0))
            continue;
        JFQ1_stc_t st = JFQ1_Response(r->handle, 0, 0, nullptr);
        if (!st)
            st = JFQS_GenerateHTML(r, page.page, (uint32_t)strlen(page.page));
        RAS1_RETURN(st);
    }
    RAS1_RETURN(JFQ1_STC_NOTFOUND);
}
