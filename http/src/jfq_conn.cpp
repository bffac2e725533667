// Connections of the HTTP server: the transport listen thread, the Inbound
// thread (reading, request lines, routing, cookies, scheduling), the
// request threads of each server, the output exit and the Outbound thread.
//
// Connection path:
//   accept --> idle (parse state 0) --request line--> reading headers
//   --complete--> busy (request queued, handler, response output)
//   --last response buffer sent--> idle again, or closed (close after
//   response) --disconnect event--> released; freed at the last use.
//
// Design notes
// - One request of a connection at a time: input that arrives while a
//   request is busy waits in the connection (at most JFQS_MAXHELD
//   buffers), so pipelined requests are answered strictly in order through
//   the one output chain. The thread that sends a response's last byte
//   makes the connection idle again itself unless input waits.
// - Every wait has a deadline: a connection that has been idle, or has not
//   completed a request, for JFQ_IDLETIMEOUT seconds is closed by the
//   Inbound thread; a request thread whose client does not take its output
//   (more than JFQS_MAXCHAIN buffers waiting) waits at most as long, then
//   abandons the connection. No lock is held across a network call.
// - Connections beyond JFQ_MAXCONNECTIONS are refused at accept; requests
//   beyond a server's backlog bound are answered 503 by the Inbound thread;
//   a connection with more than JFQS_MAXINFLIGHT received buffers waiting
//   for the Inbound thread is closed.
// - A decoded path with a control character (a "%00", say) is refused with
//   403 before any service sees it.
#include "jfqs.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <netinet/in.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <vector>

RAS1_UNIT("JFQS", "1.1");

RES1_handle_t JFQS_SessionClass(void);
void JFQS_SweepSessions(JFQS_scb_t *scb);
JFQ1_stc_t JFQS_TransferExit(JFQ0_activity_t *act, void *arg);

namespace {

constexpr uint32_t JFQS_MAXHELD = 16;
constexpr uint32_t JFQS_MAXCHAIN = 64;
constexpr uint32_t JFQS_MAXINFLIGHT = 64;

pthread_mutex_t *slot_mutex(JFQS_conn_t *c) { return &c->sdb->slot_mutex[c->slot]; }
pthread_cond_t *slot_cond(JFQS_conn_t *c) { return &c->sdb->slot_cond[c->slot]; }

// Connection flags are shared by the Inbound, Outbound and request threads.
bool has(const JFQS_conn_t *c, uint32_t f) { return __atomic_load_n(&c->sflags, __ATOMIC_ACQUIRE) & f; }
uint32_t set(JFQS_conn_t *c, uint32_t f) { return __atomic_fetch_or(&c->sflags, f, __ATOMIC_ACQ_REL); }
void clear(JFQS_conn_t *c, uint32_t f) { __atomic_fetch_and(&c->sflags, ~f, __ATOMIC_ACQ_REL); }

void free_chain(JEN1_buffer_t *b)
{
    while (b) {
        JEN1_buffer_t *n = b->chain;
        JEN1_FreeBuffer(b);
        b = n;
    }
}

void free_conn(JFQS_conn_t *c)
{
    RAS1_ENTRY_NAMED("JFQS_FreeConnection");
    RAS1_PRINTF(RAS1_STATE, "free-conn, %s, acb=%p\n", c->peer, (void *)c);
    free_chain(c->out_head);
    free_chain(c->held_head);
    if (c->acb.circuit) {
        c->acb.circuit->user = nullptr;
        JEN1_Drop(c->acb.circuit);
    }
    JFQ0_ClearConnection(&c->acb);
    __atomic_sub_fetch(&c->sdb->live_connections, 1, __ATOMIC_ACQ_REL);
    free(c);
}

void use_conn(JFQS_conn_t *c, uint32_t n = 1)
{
    pthread_mutex_lock(slot_mutex(c));
    c->use += n;
    pthread_mutex_unlock(slot_mutex(c));
}

void release_conn(JFQS_conn_t *c, uint32_t n = 1)
{
    pthread_mutex_lock(slot_mutex(c));
    c->use -= n;
    bool last = c->use == 0;
    pthread_mutex_unlock(slot_mutex(c));
    if (last)
        free_conn(c);
}

void queue_conn(JFQS_tqa_t *q, JFQS_conn_t *c, void *data, uint32_t parm)
{
    use_conn(c);
    if (JFQS_Queue(q, c, data, parm) != 0)
        release_conn(c);
}

// Closes the circuit; the disconnect event that follows releases the rest.
void close_conn(JFQS_conn_t *c)
{
    pthread_mutex_lock(slot_mutex(c));
    bool was = set(c, JFQS_CONN_CLOSED) & JFQS_CONN_CLOSED;
    pthread_cond_broadcast(slot_cond(c));
    pthread_mutex_unlock(slot_mutex(c));
    if (!was)
        JEN1_Abandon(c->acb.circuit);
}

void end_request(JFQS_req_t *r);

void abandon_connection(RAS1_epb_t *epb, uint32_t line, JFQS_conn_t *c, JFQ1_stc_t status)
{
    if (!has(c, JFQS_CONN_CLOSED)) {
        close_conn(c);
        if (RAS1_Sync(epb) & RAS1_ERROR)
            RAS1_Printf(epb, line, "error in HTTP request, %s, status=%08lX\n", c->peer, (unsigned long)status);
    }
    if (JFQS_req_t *r = c->current) {
        c->current = nullptr;
        end_request(r);
    }
    pthread_mutex_lock(slot_mutex(c));
    JEN1_buffer_t *held = c->held_head;
    c->held_head = c->held_tail = nullptr;
    c->held = 0;
    pthread_mutex_unlock(slot_mutex(c));
    free_chain(held);
}
#define ABANDON(c, st) abandon_connection(RAS1__scope.epb(), __LINE__, (c), (st))

// --- output ---------------------------------------------------------------------------------
void response_done(JFQS_conn_t *c);

// Sends the output chain on the calling thread, which owns the sending
// (c->sending) until the chain is empty, the circuit cannot take more (the
// writable event resumes on the Outbound thread) or the connection closes.
// The buffer in flight is off the chain, so a disconnect can free the
// chain meanwhile. Sends never wait.
void send_chain(JFQS_conn_t *c)
{
    RAS1_ENTRY_NAMED("JFQS_OutboundQueueManager");
    for (;;) {
        pthread_mutex_lock(slot_mutex(c));
        JEN1_buffer_t *b = has(c, JFQS_CONN_CLOSED) ? nullptr : c->out_head;
        if (!b) {
            c->sending = c->send_again = 0;
            pthread_mutex_unlock(slot_mutex(c));
            return;
        }
        c->out_head = b->chain;
        if (!c->out_head)
            c->out_tail = nullptr;
        pthread_mutex_unlock(slot_mutex(c));
        uint32_t st = 0;
        while (b->length) {
            uint32_t sent = 0;
            st = JEN1_SendStream(c->acb.circuit, b->data, b->length, &sent);
            if (st)
                break;
            if (RAS1_ON(RAS1_OUTPUT))
                RAS1_Printf(RAS1__scope.epb(), __LINE__, "sent, %s, acb=%p, length=%lu of %lu\n", c->peer, (void *)c,
                            (unsigned long)sent, (unsigned long)b->length);
            b->data += sent;
            b->length -= sent;
        }
        if (st == JEN1_STC_NOTREADY) {
            RAS1_PRINTF(RAS1_STATE, "notready, %s, acb=%p\n", c->peer, (void *)c);
            pthread_mutex_lock(slot_mutex(c));
            bool closed = has(c, JFQS_CONN_CLOSED);
            if (!closed) {
                b->chain = c->out_head;
                c->out_head = b;
                if (!c->out_tail)
                    c->out_tail = b;
            } else {
                c->queued--;
            }
            bool again = c->send_again && !closed;
            c->send_again = 0;
            if (!again)
                c->sending = 0;
            pthread_cond_broadcast(slot_cond(c));
            pthread_mutex_unlock(slot_mutex(c));
            if (closed)
                JEN1_FreeBuffer(b);
            if (again)
                continue;
            return;
        }
        if (st) {
            RAS1_PRINTF(RAS1_DETAIL, "send-error, %s, status=%08lX\n", c->peer, (unsigned long)st);
            close_conn(c);
        }
        pthread_mutex_lock(slot_mutex(c));
        c->queued--;
        pthread_cond_broadcast(slot_cond(c));
        pthread_mutex_unlock(slot_mutex(c));
        bool last = b->capacity == 0 && !st;
        JEN1_FreeBuffer(b);
        if (last)
            response_done(c);
    }
}

// Sends on the calling thread unless another thread is sending already
// (which then tries again).
void start_sending(JFQS_conn_t *c)
{
    pthread_mutex_lock(slot_mutex(c));
    bool mine = !c->sending;
    if (mine)
        c->sending = 1;
    else
        c->send_again = 1;
    pthread_mutex_unlock(slot_mutex(c));
    if (mine)
        send_chain(c);
}

constexpr uint32_t ARB_FINALQUEUED = 0x40;   // the response's last buffer is on its way

JFQ1_stc_t flush_buffer(JFQ0_activity_t *act, JEN1_buffer_t *b, void *arg)
{
    JFQS_sdb_t *sdb = static_cast<JFQS_sdb_t *>(arg);
    JFQS_req_t *r = static_cast<JFQS_req_t *>(act->owner);
    JFQS_conn_t *c = r->conn;
    pthread_mutex_lock(slot_mutex(c));
    // A client that does not take its output holds this request thread
    // only until the idle time-out.
    if (c->queued >= JFQS_MAXCHAIN && !has(c, JFQS_CONN_CLOSED)) {
        struct timespec ts;
        clock_gettime(CLOCK_REALTIME, &ts);
        ts.tv_sec += sdb->idle_timeout;
        while (c->queued >= JFQS_MAXCHAIN && !has(c, JFQS_CONN_CLOSED))
            if (pthread_cond_timedwait(slot_cond(c), slot_mutex(c), &ts) != 0)
                break;
        if (c->queued >= JFQS_MAXCHAIN && !has(c, JFQS_CONN_CLOSED)) {
            pthread_mutex_unlock(slot_mutex(c));
            close_conn(c);
            pthread_mutex_lock(slot_mutex(c));
        }
    }
    if (has(c, JFQS_CONN_CLOSED)) {
        pthread_mutex_unlock(slot_mutex(c));
        JEN1_FreeBuffer(b);
        return JFQ1_STC_CONNECTIONABANDONED;
    }
    r->flags |= JFQS_ARB_FIRSTBUFFER;
    if (b->capacity == 0)
        r->flags |= ARB_FINALQUEUED;
    b->chain = nullptr;
    if (c->out_tail)
        c->out_tail->chain = b;
    else
        c->out_head = b;
    c->out_tail = b;
    c->queued++;
    bool mine = !c->sending;
    if (mine)
        c->sending = 1;
    pthread_mutex_unlock(slot_mutex(c));
    if (mine)
        send_chain(c);
    return 0;
}

// After the last byte of a response: the next request, or the close. With
// no input waiting the connection is idle at once; waiting input goes
// back to the Inbound thread. (The held list and the busy flag change
// together under the connection lock.)
void response_done(JFQS_conn_t *c)
{
    if (c->acb.flags & JFQ0_CF_CLOSE) {
        RAS1_ENTRY_NAMED("JFQS_OutboundQueueManager");
        RAS1_PRINTF(RAS1_STATE, "close, %s\n", c->peer);
        close_conn(c);
        return;
    }
    pthread_mutex_lock(slot_mutex(c));
    bool waiting = c->held != 0;
    if (!waiting) {
        __atomic_store_n(&c->idle_since, JFQS_Now(), __ATOMIC_RELEASE);
        clear(c, JFQS_CONN_BUSY);
    }
    pthread_mutex_unlock(slot_mutex(c));
    if (waiting)
        queue_conn(c->sdb->inbound, c, nullptr, JFQS_IN_RESUME);
}

// Completes the header section of a declared response that wrote no entity.
void complete_headers(JFQS_req_t *r)
{
    JFQ0_activity_t *act = &r->act;
    if (!(r->flags & JFQS_ARB_DECLARED) || (act->flags & JFQ0_AF_HEADERSENDED) || r->version == 0)
        return;
    if (!(act->flags & JFQ0_AF_EXITDONE)) {
        act->flags |= JFQ0_AF_EXITDONE;
        JFQS_TransferExit(act, act->exit_arg);
    }
    if (!(act->flags & JFQ0_AF_ENTITYDECLARED))
        JFQ0_Printf(act, "Content-Length: 0\n");
    JFQ0_EndHeaders(act);
}

void end_request(JFQS_req_t *r)
{
    RAS1_ENTRY_NAMED("JFQS_EndRequest");
    JFQS_conn_t *c = r->conn;
    JFQS_sdb_t *sdb = c->sdb;
    RAS1_PRINTF(RAS1_STATE, "arbfree, %s, arb=%p\n", c->peer, (void *)r);
    complete_headers(r);
    if (r->act.stream)
        BSS1_FlushFormat(r->act.stream);
    JFQ0_Put(&r->act, nullptr, 1, 0);
    if (!(r->flags & ARB_FINALQUEUED) && (r->flags & JFQS_ARB_DECLARED) && !has(c, JFQS_CONN_CLOSED))
        response_done(c);
    if (r->sib) {
        if (r->flags & JFQS_ARB_SESSIONDELETED)
            RES1_Destroy(r->sib->handle);
        RES1_Drop(r->sib->handle);
        r->sib = nullptr;
    }
    JFQ0_EndActivity(&r->act);
    r->conn = nullptr;
    BSS1_GetLock(&sdb->lock);
    r->next_free = sdb->free_requests;
    sdb->free_requests = r;
    BSS1_ReleaseLock(&sdb->lock);
    release_conn(c);
}

// --- request line ---------------------------------------------------------------------------
bool hexdigit(char ch) { return (ch >= '0' && ch <= '9') || ((ch | 0x20) >= 'a' && (ch | 0x20) <= 'f'); }
int hexval(char ch) { return ch <= '9' ? ch - '0' : (ch | 0x20) - 'a' + 10; }

JFQS_req_t *new_request(JFQS_sdb_t *sdb, JFQS_conn_t *c)
{
    BSS1_GetLock(&sdb->lock);
    JFQS_req_t *r = sdb->free_requests;
    if (r)
        sdb->free_requests = r->next_free;
    BSS1_ReleaseLock(&sdb->lock);
    if (!r && !(r = static_cast<JFQS_req_t *>(malloc(sizeof(JFQS_req_t)))))
        return nullptr;
    memset(static_cast<void *>(r), 0, sizeof *r);
    if (JFQ0_InitActivity(&r->act, &c->acb, r, 0, flush_buffer, sdb) != 0) {
        free(r);
        return nullptr;
    }
    r->handle = &r->act;
    r->headers = &r->act.headers;
    r->act.flags |= JFQ0_AF_SERVER | JFQ0_AF_ENTITYALLOWED;
    r->act.transfer_exit = JFQS_TransferExit;
    r->act.exit_arg = sdb;
    r->conn = c;
    use_conn(c);
    return r;
}

void add(JFQS_req_t *r, JFQ1_hdr_t code, const char *v, uint32_t n) { JFQ0_Header(&r->act, code, v, n); }

// Routes the decoded path to a service (under the process lock).
void route(JFQS_sdb_t *sdb, JFQS_req_t *r, const char *path, uint32_t n)
{
    if (n && path[0] == '/') {
        ++path;
        --n;
    }
    const char *slash = static_cast<const char *>(memchr(path, '/', n));
    uint32_t seglen = slash ? (uint32_t)(slash - path) : n;
    const char *rest = slash ? slash + 1 : path + n;
    uint32_t restlen = slash ? n - seglen - 1 : 0;
    if (seglen == 0) {
        r->service = sdb->builtin ? sdb->builtin->own : nullptr;
    } else {
        add(r, JFQ1_HDR_SYS_SERVER, path, seglen);
        bss1::guard g(sdb->lock);
        for (JFQS_scb_t *s = sdb->servers.next; s != &sdb->servers; s = s->next) {
            if (s->own->name_length != seglen || BSS1_Match(s->own->name, path, seglen) != 0)
                continue;
            r->service = s->own;
            if (restlen && s->services) {
                const char *s2 = static_cast<const char *>(memchr(rest, '/', restlen));
                uint32_t l2 = s2 ? (uint32_t)(s2 - rest) : restlen;
                for (JFQS_rsb_t *v = s->services; v && v->name_length <= l2; v = v->next)
                    if (v->name_length == l2 && v != s->own && BSS1_Match(v->name, rest, l2) == 0) {
                        add(r, JFQ1_HDR_SYS_SERVICE, rest, l2);
                        r->service = v;
                        rest += l2;
                        restlen -= l2;
                        break;
                    }
            }
            break;
        }
    }
    if (restlen)
        add(r, JFQ1_HDR_SYS_PATH, rest, restlen);
}

void schedule_request(JFQS_sdb_t *sdb, JFQS_conn_t *c);

JFQ1_stc_t request_line(JFQS_sdb_t *sdb, JFQS_conn_t *c, const char *line, uint32_t length)
{
    RAS1_ENTRY_NAMED("request_line");
    const char *cursor = line, *m = nullptr, *u = nullptr, *v = nullptr;
    uint32_t rem = length, ml = 0, ul = 0, vl = 0;
    if (BSS1_Tokenize(&cursor, &rem, &m, &ml, nullptr) != 0 || ml == 0)
        RAS1_RETURN(JFQ0_DCODE(JFQ1_STC_MISSINGREQUESTMETHOD));
    const JFQ0_name_t *method = JFQ0_FindName(JFQ0_methods, JFQ0_METHODS, m, ml);
    if (!method)
        RAS1_RETURN(JFQ0_DCODE(JFQ1_STC_BADREQUESTMETHOD));
    if (BSS1_Tokenize(&cursor, &rem, &u, &ul, nullptr) != 0)
        ul = 0;
    if (BSS1_Tokenize(&cursor, &rem, &v, &vl, nullptr) != 0)
        vl = 0;
    const JFQ0_name_t *version = vl ? JFQ0_FindName(JFQ0_versions, JFQ0_VERSIONS, v, vl) : nullptr;
    if (!version)
        RAS1_RETURN(JFQ0_DCODE(JFQ1_STC_BADREQUESTVERSION));
    // A new message on the connection: its own framing.
    c->acb.flags &= ~(JFQ0_CF_CLOSE | JFQ0_CF_KEEPALIVE | JFQ0_CF_CHUNKED);
    c->acb.remaining = c->acb.received = 0;
    if (version->code > 1)
        c->acb.flags |= JFQ0_CF_KEEPALIVE;
    if (version->code == 0)
        c->acb.flags |= JFQ0_CF_CLOSE;
    JFQS_req_t *r = new_request(sdb, c);
    if (!r)
        RAS1_RETURN(JFQ0_CODE(JFQ1_STC_NOMEMORY));
    r->method = method->code;
    r->version = version->code;
    r->act.version = (int32_t)version->code;
    if (method->code == JFQ1_METHOD_HEAD)
        r->act.flags |= JFQ0_AF_SUPPRESSED;
    c->current = r;
    RAS1_PRINTF(RAS1_STATE, "arballoc, %s, arb=%p\n", c->peer, (void *)r);

    char *url = static_cast<char *>(malloc(ul + 1));
    if (!url)
        RAS1_RETURN(JFQ0_CODE(JFQ1_STC_NOMEMORY));
    memcpy(url, u, ul);
    url[ul] = 0;
    char *p = url;
    uint32_t n = ul;

    // Service-point form "//svcpt/path" (three slashes: forward).
    if (n > 2 && p[0] == '/' && p[1] == '/') {
        p += 2;
        n -= 2;
        uint32_t noted = JFQS_ARB_SVCPT;
        if (n && p[0] == '/') {
            ++p;
            --n;
            noted |= JFQS_ARB_FORWARD;
        }
        const char *slash = n ? static_cast<const char *>(memchr(p, '/', n)) : nullptr;
        if (slash && slash != p) {
            uint32_t sl = (uint32_t)(slash - p);
            r->flags |= noted;
            add(r, JFQ1_HDR_SYS_SERVICEPOINT, p, sl);
            bss1::guard g(sdb->lock);
            JFQS_spb_t *found = nullptr;
            for (JFQS_spb_t *s = sdb->svcpts; s && !found; s = s->next)
                if (s->name_length >= sl && memcmp(s->name + s->name_length - sl, p, sl) == 0)
                    found = s;
            if (found && !(found->flags & JFQS_SP_LOCAL))
                r->svcpt = found;
            else if (found)
                r->flags &= ~(JFQS_ARB_SVCPT | JFQS_ARB_FORWARD);
            n -= sl;
            p += sl;
        }
    }
    if (n)
        add(r, JFQ1_HDR_SYS_RAWURI, p, n);
    if (n == 1 && p[0] == '/')
        n = 0;

    // Proxy form "scheme://authority/path".
    if (!(r->flags & (JFQS_ARB_SVCPT | JFQS_ARB_PROXY)) && n && p[0] != '/') {
        const char *colon = static_cast<const char *>(memchr(p, ':', n));
        if (colon && colon != p) {
            const char *after = colon + 1;
            uint32_t al = n - (uint32_t)(after - p);
            if (al > 2 && after[0] == '/' && after[1] == '/') {
                const char *auth = after + 2;
                uint32_t authmax = al - 2;
                const char *aslash = static_cast<const char *>(memchr(auth, '/', authmax));
                uint32_t authlen = aslash ? (uint32_t)(aslash - auth) : 0;
                if (aslash && authlen) {
                    const char *pc = authlen > 3 ? static_cast<const char *>(memchr(auth, ':', authlen)) : nullptr;
                    bool ok = true;
                    uint32_t hostlen = authlen;
                    if (pc) {
                        uint32_t portlen = authlen - (uint32_t)(pc - auth) - 1;
                        if (portlen == 0 || pc == auth)
                            ok = false;
                        else {
                            add(r, JFQ1_HDR_SYS_PROXYENDPOINT, pc + 1, portlen);
                            hostlen = (uint32_t)(pc - auth);
                        }
                    }
                    if (ok) {
                        r->flags |= JFQS_ARB_PROXY;
                        add(r, JFQ1_HDR_SYS_PROXYSCHEME, p, (uint32_t)(colon - p));
                        add(r, JFQ1_HDR_SYS_PROXYAUTH, auth, hostlen);
                        RAS1_PRINTF(RAS1_STATE, "proxy-request: %.*s\n", (int)n, p);
                        n -= (uint32_t)(aslash - p);
                        p = const_cast<char *>(aslash);
                        if (n)
                            add(r, JFQ1_HDR_SYS_PROXYPATH, p, n);
                    }
                }
            }
        }
    }

    if (!(r->flags & (JFQS_ARB_SVCPT | JFQS_ARB_PROXY))) {
        // One pass, decoding in place: path ; parameters ? query # fragment.
        char *out = p;
        enum { PATH, PARAM, QUERY, FRAG } part = PATH;
        char *path = p, *param = nullptr, *query = nullptr, *frag = nullptr;
        uint32_t pathlen = 0;
        char *end_param = nullptr, *end_query = nullptr;
        bool control = false;
        for (uint32_t i = 0; i < n;) {
            char ch = p[i];
            if (ch == '%') {
                if (n - i < 3) {
                    i = n;
                    break;
                }
                if (!hexdigit(p[i + 1])) {
                    ++i;
                    continue;
                }
                int val = hexval(p[i + 1]);
                if (hexdigit(p[i + 2]))
                    val = val * 16 + hexval(p[i + 2]);
                i += 3;
                if (part == PATH && ((unsigned char)val < 0x20 || val == 0x7F))
                    control = true;
                *out++ = (char)val;
                continue;
            }
            ++i;
            if (ch == ';' && part <= PARAM) {
                if (part == PATH)
                    pathlen = (uint32_t)(out - path);
                else if (out > param)
                    add(r, JFQ1_HDR_SYS_PARAMETERS, param, (uint32_t)(out - param));
                part = PARAM;
                param = out;
                continue;
            }
            if (ch == '?' && part <= PARAM) {
                if (part == PATH)
                    pathlen = (uint32_t)(out - path);
                else
                    end_param = out;
                part = QUERY;
                query = out;
                continue;
            }
            if (ch == '#' && part != FRAG) {
                if (part == PATH)
                    pathlen = (uint32_t)(out - path);
                else if (part == PARAM)
                    end_param = out;
                else
                    end_query = out;
                part = FRAG;
                frag = out;
                continue;
            }
            if (part == PATH && ((unsigned char)ch < 0x20 || ch == 0x7F))
                control = true;
            *out++ = ch;
        }
        if (part == PATH)
            pathlen = (uint32_t)(out - path);
        else if (part == PARAM)
            end_param = out;
        else if (part == QUERY)
            end_query = out;
        RAS1_PRINTF(RAS1_STATE, "request, %s, %.*s, uri=%.*s\n, acb=%p, arb=%p", c->peer, (int)ml, m, (int)pathlen,
                    path, (void *)c, (void *)r);
        add(r, JFQ1_HDR_SYS_URI, path, pathlen);
        if (param && end_param > param)
            add(r, JFQ1_HDR_SYS_PARAMETERS, param, (uint32_t)(end_param - param));
        if (query && end_query > query)
            add(r, JFQ1_HDR_SYS_QUERY, query, (uint32_t)(end_query - query));
        if (frag && out > frag)
            add(r, JFQ1_HDR_SYS_FRAGMENT, frag, (uint32_t)(out - frag));
        add(r, JFQ1_HDR_SYS_VERSION, v, vl);
        add(r, JFQ1_HDR_SYS_METHOD, m, ml);
        if (c->peer_length)
            add(r, JFQ1_HDR_SYS_CLIENT, c->peer, c->peer_length);
        if (control)
            r->status = JFQ1_STC_FORBIDDEN;   // never routed
        else
            route(sdb, r, path, pathlen);
    } else {
        add(r, JFQ1_HDR_SYS_VERSION, v, vl);
        add(r, JFQ1_HDR_SYS_METHOD, m, ml);
        if (c->peer_length)
            add(r, JFQ1_HDR_SYS_CLIENT, c->peer, c->peer_length);
        r->service = sdb->builtin ? sdb->builtin->own : nullptr;
    }
    free(url);
    if (r->version == 0)
        schedule_request(sdb, c);
    else
        c->acb.state = JFQ0_PS_HEADERS;
    RAS1_RETURN(0u);
}

// A Cookie or Cookie2 header: the session identifier and its token.
void cookie(JFQS_sdb_t *sdb, JFQS_conn_t *c, const JFQ0_hte_t *h, const char *value, uint32_t length)
{
    if (h->code == JFQ1_HDR_COOKIE2 && c->cookie_version < 4)
        c->cookie_version = 4;
    const char *cursor = value, *item;
    uint32_t rem = length, il;
    while (BSS1_Tokenize(&cursor, &rem, &item, &il, ";") == 0) {
        if (il < 2)
            continue;
        while (il && (*item == ' ' || *item == '\t')) {
            ++item;
            --il;
        }
        while (il && (item[il - 1] == ' ' || item[il - 1] == '\t'))
            --il;
        const char *eq = static_cast<const char *>(memchr(item, '=', il));
        if (!eq || (uint32_t)(eq - item) + 1 != sdb->cookie_length ||
            BSS1_Match(item, sdb->cookie, sdb->cookie_length) != 0)
            continue;
        const char *p = eq + 1, *e = item + il;
        if (p < e && *p >= 'a' && *p <= 'z') {
            uint32_t form = (uint32_t)(*p - 'a' + 1);
            if (c->cookie_version < form)
                c->cookie_version = form;
            ++p;
        }
        char text[64];
        uint32_t tl = (uint32_t)(e - p) < sizeof text - 1 ? (uint32_t)(e - p) : (uint32_t)sizeof text - 1;
        memcpy(text, p, tl);
        text[tl] = 0;
        unsigned long id = 0;
        unsigned long long token = 0;
        int got = sscanf(text, "%lu-%16llx", &id, &token);
        if (got >= 1) {
            c->session_id = (uint32_t)id;
            c->session_token = got == 2 ? token : 0;
            return;
        }
    }
}

void schedule_request(JFQS_sdb_t *, JFQS_conn_t *c)
{
    RAS1_ENTRY_NAMED("schedule_request");
    JFQS_req_t *r = c->current;
    c->current = nullptr;
    c->acb.state = JFQ0_PS_START;
    set(c, JFQS_CONN_BUSY);
    if (c->acb.in_head) {
        r->act.inbound = c->acb.in_head;
        r->act.in_length = c->acb.received;
        r->act.flags |= JFQ0_AF_INBOUNDREADY;
        r->entity_length = c->acb.received;
        r->entity_type = r->act.in_media ? r->act.in_media->code : JFQ1_MEDIA_OCTET_STREAM;
        c->acb.in_head = c->acb.in_tail = nullptr;
    }
    if (!r->service) {
        JFQS_Reject(r, r->status ? r->status : JFQ1_STC_NOTFOUND);
        end_request(r);
        return;
    }
    JFQS_scb_t *scb = r->service->server;
    if (c->session_id) {
        void *data = nullptr;
        if (RES1_Use(c->session_id, JFQS_SessionClass(), &data) == 0) {
            JFQS_sib_t *s = static_cast<JFQS_sib_t *>(data);
            if (s->server == scb && s->token == c->session_token) {
                pthread_mutex_lock(&scb->queue->mutex);
                if (s->cookie_version < c->cookie_version)
                    s->cookie_version = c->cookie_version;
                s->touch++;
                pthread_mutex_unlock(&scb->queue->mutex);
                r->sib = s;
                r->session = s->data;
            } else {
                RES1_Drop(c->session_id);
            }
        }
    }
    if (JFQS_Queue(scb->queue, r->service, r, 0) != 0) {
        RAS1_PRINTF(RAS1_ERROR, "request backlog of %s full, %s\n", scb->queue->name, c->peer);
        JFQS_Reject(r, JFQ1_STC_RESOURCEUNAVAILABLE);
        end_request(r);
    }
}

// Parses one buffer; false when the buffer must wait (the connection is busy).
void process_buffer(JFQS_sdb_t *sdb, JFQS_conn_t *c, JEN1_buffer_t *b)
{
    RAS1_ENTRY_NAMED("JFQS_InboundQueueManager");
    JFQ0_cdb_t *cdb = sdb->cdb;
    while (b->length && !has(c, JFQS_CONN_BUSY | JFQS_CONN_CLOSED)) {
        const JFQ0_hte_t *h = nullptr;
        JFQ1_stc_t st = JFQ0_Receive(cdb, &c->acb, c->current ? &c->current->act : nullptr, b, &h);
        if (st == JFQ1_STC_ENDOFDATA) {
            if (!c->current) {
                ABANDON(c, JFQ1_STC_BADREQUEST);
                return;
            }
            schedule_request(sdb, c);
        } else if (st == JFQ1_STC_NOTREADY) {
            if (c->acb.state != JFQ0_PS_START && !c->current) {
                // Raw input that is no request: nothing to answer.
                ABANDON(c, JFQ1_STC_BADREQUEST);
                return;
            }
        } else if (st == 0) {
            if (c->acb.state == JFQ0_PS_START) {
                if (c->acb.line_length) {
                    JFQ1_stc_t rc = request_line(sdb, c, c->acb.line, c->acb.line_length);
                    if (rc) {
                        ABANDON(c, rc);
                        return;
                    }
                }
            } else if (c->acb.state == JFQ0_PS_HEADERS && h &&
                       (h->code == JFQ1_HDR_COOKIE || h->code == JFQ1_HDR_COOKIE2)) {
                const JFQ1_headers_t &hs = c->current->act.headers;
                const JFQ0_hdrinfo_t &e = hs.entries[hs.count - 1];
                cookie(sdb, c, h, hs.end - e.offset, e.length);
            } else if (c->acb.state != JFQ0_PS_HEADERS) {
                ABANDON(c, JFQ1_STC_BADREQUEST);
                return;
            }
        } else {
            ABANDON(c, st);
            return;
        }
    }
}

void hold(JFQS_conn_t *c, JEN1_buffer_t *b)
{
    b->chain = nullptr;
    if (c->held_tail)
        c->held_tail->chain = b;
    else
        c->held_head = b;
    c->held_tail = b;
    c->held++;
}

// Feeds the held input, then the new buffer (if any), while not busy.
void feed(JFQS_sdb_t *sdb, JFQS_conn_t *c, JEN1_buffer_t *fresh)
{
    RAS1_ENTRY_NAMED("JFQS_InboundQueueManager");
    if (fresh) {
        pthread_mutex_lock(slot_mutex(c));
        bool full = c->held >= JFQS_MAXHELD;
        if (!full)
            hold(c, fresh);
        pthread_mutex_unlock(slot_mutex(c));
        if (full) {
            JEN1_FreeBuffer(fresh);
            ABANDON(c, JFQ1_STC_REQUESTTOOLARGE);
            return;
        }
    }
    for (;;) {
        pthread_mutex_lock(slot_mutex(c));
        JEN1_buffer_t *b = has(c, JFQS_CONN_BUSY | JFQS_CONN_CLOSED) ? nullptr : c->held_head;
        pthread_mutex_unlock(slot_mutex(c));
        if (!b)
            return;
        process_buffer(sdb, c, b);
        if (has(c, JFQS_CONN_CLOSED))
            return;
        if (b->length == 0) {
            pthread_mutex_lock(slot_mutex(c));
            c->held_head = b->chain;
            if (!c->held_head)
                c->held_tail = nullptr;
            c->held--;
            pthread_mutex_unlock(slot_mutex(c));
            JEN1_FreeBuffer(b);
        }
    }
}

void sweep_idle(JFQS_sdb_t *sdb, uint32_t now)
{
    RAS1_ENTRY_NAMED("JFQS_InboundQueueManager");
    for (JFQS_conn_t *c = sdb->conns; c; c = c->next)
        if (!has(c, JFQS_CONN_BUSY | JFQS_CONN_CLOSED) &&
            now - __atomic_load_n(&c->idle_since, __ATOMIC_ACQUIRE) >= sdb->idle_timeout) {
            RAS1_PRINTF(RAS1_STATE, "idle, %s\n", c->peer);
            ABANDON(c, JFQ1_STC_TIMEOUT);
        }
}

} // namespace

void JFQS_InboundQueueManager(JFQS_tqa_t *q)
{
    RAS1_ENTRY();
    JFQS_sdb_t *sdb = static_cast<JFQS_sdb_t *>(q->context);
    JFQS_qe_t *e = nullptr;
    uint32_t tick = sdb->idle_timeout / 4 ? sdb->idle_timeout / 4 : 1;
    uint32_t next_sweep = JFQS_Now() + tick;
    for (;;) {
        int rc = JFQS_Dequeue(q, &e, tick);
        if (rc == 0)
            break;
        uint32_t now = JFQS_Now();
        if (rc == 1) {
            JFQS_conn_t *c = static_cast<JFQS_conn_t *>(e->context);
            JEN1_buffer_t *b = static_cast<JEN1_buffer_t *>(e->data);
            switch (e->parm) {
            case JFQS_IN_CONNECT:
                c->next = sdb->conns;
                if (sdb->conns)
                    sdb->conns->prev = c;
                sdb->conns = c;
                __atomic_store_n(&c->idle_since, now, __ATOMIC_RELEASE);
                break;
            case JFQS_IN_DATA:
                __atomic_sub_fetch(&c->inflight, 1, __ATOMIC_ACQ_REL);
                if (has(c, JFQS_CONN_CLOSED))
                    JEN1_FreeBuffer(b);
                else
                    feed(sdb, c, b);
                break;
            case JFQS_IN_RESUME:
                __atomic_store_n(&c->idle_since, now, __ATOMIC_RELEASE);
                clear(c, JFQS_CONN_BUSY);
                if (!has(c, JFQS_CONN_CLOSED))
                    feed(sdb, c, nullptr);
                break;
            case JFQS_IN_DISCONNECT:
                RAS1_PRINTF(RAS1_STATE, "flush-conn, %s\n", c->peer);
                pthread_mutex_lock(slot_mutex(c));
                set(c, JFQS_CONN_CLOSED);   // gone already: nothing to abandon
                pthread_cond_broadcast(slot_cond(c));
                pthread_mutex_unlock(slot_mutex(c));
                abandon_connection(RAS1__scope.epb(), __LINE__, c, 0);
                if (c->prev)
                    c->prev->next = c->next;
                else if (sdb->conns == c)
                    sdb->conns = c->next;
                if (c->next)
                    c->next->prev = c->prev;
                c->next = c->prev = nullptr;
                queue_conn(sdb->outbound, c, nullptr, 1);
                break;
            }
            release_conn(c);   // the element's use
        }
        if (now >= next_sweep) {
            sweep_idle(sdb, now);
            next_sweep = now + tick;
        }
    }
}

void JFQS_OutboundQueueManager(JFQS_tqa_t *q)
{
    RAS1_ENTRY();
    JFQS_qe_t *e = nullptr;
    while (JFQS_Dequeue(q, &e, 0) == 1) {
        JFQS_conn_t *c = static_cast<JFQS_conn_t *>(e->context);
        if (e->parm) {
            // The client is gone: what waits is dropped, and the
            // connection's own use ends.
            pthread_mutex_lock(slot_mutex(c));
            JEN1_buffer_t *chain = c->out_head;
            c->out_head = c->out_tail = nullptr;
            for (JEN1_buffer_t *x = chain; x; x = x->chain)
                c->queued--;
            set(c, JFQS_CONN_FREED);
            pthread_cond_broadcast(slot_cond(c));
            pthread_mutex_unlock(slot_mutex(c));
            free_chain(chain);
            release_conn(c, 2);   // the element's and the connection's own
            continue;
        }
        start_sending(c);
        release_conn(c);
    }
}

void JFQS_RequestQueueManager(JFQS_tqa_t *q)
{
    RAS1_ENTRY();
    JFQS_scb_t *scb = static_cast<JFQS_scb_t *>(q->context);
    RAS1_PRINTF(RAS1_STATE, "start-req-server, %.*s, scb=%p\n", (int)scb->own->path_length, scb->own->path,
                (void *)scb);
    JFQS_qe_t *e = nullptr;
    for (;;) {
        pthread_mutex_lock(&q->mutex);
        uint32_t timeout = scb->timeout && scb->sessions ? scb->timeout : 0;
        pthread_mutex_unlock(&q->mutex);
        int rc = JFQS_Dequeue(q, &e, timeout);
        if (rc == 0)
            break;
        if (rc < 0) {
            JFQS_SweepSessions(scb);
            continue;
        }
        JFQS_rsb_t *svc = static_cast<JFQS_rsb_t *>(e->context);
        JFQS_req_t *r = static_cast<JFQS_req_t *>(e->data);
        uint32_t pl = 0;
        const char *path = JFQ1_HeaderValue(&r->act.headers, JFQ1_HDR_SYS_PATH, &pl);
        r->path = path ? path : "";
        r->path_length = path ? pl : 0;
        if (RAS1_ON(RAS1_STATE))
            RAS1_Printf(RAS1__scope.epb(), __LINE__, "start-request, %s: arb=%p\n", r->conn->peer, (void *)r);
        if (!svc->handler) {
            JFQS_Reject(r, JFQ1_STC_NOTFOUND);
        } else {
            r->user = svc->user;
            JFQ1_stc_t st = svc->handler(r);
            if (!(r->flags & JFQS_ARB_DECLARED))
                JFQS_Reject(r, st ? st : JFQ1_STC_NOTIMPLEMENTED);
            RAS1_PRINTF(RAS1_STATE, "end-request, %s, stat=%lX, arb=%p\n", r->conn->peer, (unsigned long)r->status,
                        (void *)r);
        }
        end_request(r);
    }
    RAS1_PRINTF(RAS1_STATE, "stop-req-server, %p\n", (void *)scb);
}

void JFQS_AddressIP(const uint8_t *address, uint32_t length, char *ip, uint32_t size)
{
    ip[0] = 0;
    char text[160];
    uint32_t tl = sizeof text, ep = 0;
    if (JEN1_AddressToString(address, length, text, &tl, &ep) != 0)
        return;
    text[tl < sizeof text ? tl : sizeof text - 1] = 0;
    const char *p = strchr(text, '#');
    if (p) {
        snprintf(ip, size, "%s", p + 1);
        return;
    }
    if ((p = strchr(text, '('))) {
        snprintf(ip, size, "%s", p + 1);
        if (char *close = strchr(ip, ')'))
            *close = 0;
    }
}

bool JFQS_IsLocalHost(const JFQS_sdb_t *sdb, const JFQS_conn_t *conn, const char *host, uint32_t length)
{
    char h[256];
    if (!host || length == 0 || length >= sizeof h)
        return false;
    memcpy(h, host, length);
    h[length] = 0;
    if (h[0] == '[' && h[length - 1] == ']') {
        memmove(h, h + 1, length - 2);
        h[length - 2] = 0;
    }
    (void)conn;
    unsigned char bin[16];
    int family = strchr(h, ':') ? AF_INET6 : AF_INET;
    if (inet_pton(family, h, bin) != 1) {
        if (strcasecmp(h, "localhost") == 0 || strcasecmp(h, sdb->localhost) == 0)
            return true;
        char name[256];
        return gethostname(name, sizeof name) == 0 && strcasecmp(h, name) == 0;
    }
    if (family == AF_INET && bin[0] == 127)
        return true;
    static const unsigned char loop6[16] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
    if (family == AF_INET6 && memcmp(bin, loop6, 16) == 0)
        return true;
    struct ifaddrs *list = nullptr;
    if (getifaddrs(&list) != 0)
        return false;
    bool found = false;
    for (struct ifaddrs *i = list; i && !found; i = i->ifa_next) {
        if (!i->ifa_addr || i->ifa_addr->sa_family != family)
            continue;
        if (family == AF_INET)
            found = memcmp(&reinterpret_cast<sockaddr_in *>(i->ifa_addr)->sin_addr, bin, 4) == 0;
        else
            found = memcmp(&reinterpret_cast<sockaddr_in6 *>(i->ifa_addr)->sin6_addr, bin, 16) == 0;
    }
    freeifaddrs(list);
    return found;
}

// The transport listen thread: events to the Inbound and Outbound queues.
void *JFQS_ListenThread(void *arg)
{
    RAS1_ENTRY_NAMED("listen_thread");
    JFQS_sdb_t *sdb = static_cast<JFQS_sdb_t *>(arg);
    JEN1_server_t *server = sdb->transport;
    // Connections beyond the bound are closed once the transport watches
    // them (the pass after their accept); the one-second wait makes the
    // transport report closed circuits even when nothing else happens.
    std::vector<JEN1_ccb_t *> refused;
    for (;;) {
        uint32_t count = 0;
        JEN1_event_t *ev = nullptr;
        uint32_t st = JEN1_ServerListen(server, JEN1_EV_BIND, &count, &ev, 1);
        for (JEN1_ccb_t *c : refused)
            JEN1_Abandon(c);
        refused.clear();
        if (st == JEN1_STC_OPERATIONCANCELLED)
            continue;
        for (uint32_t i = 0; i < count; ++i) {
            JEN1_event_t &e = ev[i];
            JEN1_ccb_t *ccb = e.ccb;
            switch (e.code) {
            case JEN1_EV_ACCEPT: {
                uint32_t live = __atomic_add_fetch(&sdb->live_connections, 1, __ATOMIC_ACQ_REL);
                JFQS_conn_t *c = live <= sdb->max_connections
                                     ? static_cast<JFQS_conn_t *>(calloc(1, sizeof(JFQS_conn_t)))
                                     : nullptr;
                if (!c) {
                    __atomic_sub_fetch(&sdb->live_connections, 1, __ATOMIC_ACQ_REL);
                    RAS1_PRINTF(RAS1_ERROR, "connection refused: %u connections\n", live - 1);
                    refused.push_back(ccb);
                    break;
                }
                c->sdb = sdb;
                c->slot = __atomic_add_fetch(&sdb->connections, 1, __ATOMIC_ACQ_REL) % 8;
                c->listener = reinterpret_cast<JFQS_dir_t *>(e.user);
                c->secure = c->listener && c->listener->scheme && c->listener->scheme->code == JFQ1_SCHEME_HTTPS;
                c->use = 1;
                c->acb.circuit = ccb;
                ccb->user = c;
                JEN1_Use(ccb);
                char text[128];
                uint32_t tl = sizeof text, port = 0;
                if (JEN1_AddressToString(ccb->sockaddr, ccb->sockaddr_len, text, &tl, &port) == 0)
                    c->peer_length = (uint32_t)snprintf(c->peer, sizeof c->peer, "%.*s:%lu", (int)tl, text,
                                                        (unsigned long)port);
                else
                    c->peer_length = (uint32_t)snprintf(c->peer, sizeof c->peer, "unknown:unknown");
                if (c->peer_length >= sizeof c->peer)
                    c->peer_length = sizeof c->peer - 1;
                char ip[64];
                JFQS_AddressIP(ccb->sockaddr, ccb->sockaddr_len, ip, sizeof ip);
                c->loopback = JFQS_IsLocalHost(sdb, c, ip, (uint32_t)strlen(ip));
                RAS1_PRINTF(RAS1_STATE, "connect, %s, acb=%p, lib=%p\n", c->peer, (void *)c, (void *)c->listener);
                queue_conn(sdb->inbound, c, nullptr, JFQS_IN_CONNECT);
                break;
            }
            case JEN1_EV_DISCONNECT:
                if (JFQS_conn_t *c = static_cast<JFQS_conn_t *>(e.data)) {
                    RAS1_PRINTF(RAS1_STATE, "disconnect, %s, acb=%p\n", c->peer, (void *)c);
                    queue_conn(sdb->inbound, c, nullptr, JFQS_IN_DISCONNECT);
                }
                break;
            case JEN1_EV_CALL:
            case JEN1_EV_CLOSE:
                JFQS_DirectoryEvent(sdb, reinterpret_cast<JFQS_dir_t *>(e.user), e.code);
                break;
            default: {
                JFQS_conn_t *c = ccb ? static_cast<JFQS_conn_t *>(ccb->user) : nullptr;
                if (!c || has(c, JFQS_CONN_CLOSED))
                    break;
                if (e.code & JEN1_EV_WRITABLE) {
                    pthread_mutex_lock(slot_mutex(c));
                    bool waiting = c->out_head != nullptr;
                    pthread_mutex_unlock(slot_mutex(c));
                    if (waiting)
                        queue_conn(sdb->outbound, c, nullptr, 0);
                }
                if ((e.code & JEN1_EV_DATA) && e.data) {
                    // A peer that sends faster than its input is read
                    // loses its connection instead of filling the queue.
                    if (__atomic_add_fetch(&c->inflight, 1, __ATOMIC_ACQ_REL) > JFQS_MAXINFLIGHT) {
                        __atomic_sub_fetch(&c->inflight, 1, __ATOMIC_ACQ_REL);
                        RAS1_PRINTF(RAS1_ERROR, "input flood, %s\n", c->peer);
                        close_conn(c);
                        break;
                    }
                    JEN1_buffer_t *b = static_cast<JEN1_buffer_t *>(e.data);
                    JEN1_UseBuffer(b);
                    queue_conn(sdb->inbound, c, b, JFQS_IN_DATA);
                }
                break;
            }
            }
        }
        if (!refused.empty())
            JEN1_ServerCancel(server);
        if (st && st != JEN1_STC_NOTREADY) {
            RAS1_PRINTF(RAS1_STATE, "listen ended: %08lX\n", (unsigned long)st);
            JFQS_Queue(sdb->listen, nullptr, nullptr, 0);
            break;
        }
    }
    return nullptr;
}
