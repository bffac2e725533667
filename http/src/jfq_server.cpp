// The HTTP server side: its one-time start-up (settings, configuration
// file, system thread queues, the built-in server "jfq", the console
// command "http"), thread queues, server objects and their services,
// publications, sessions, response declaration, the response-header exit
// and the rejection page.
//
// Design notes
// - Every process that uses remote procedure calls starts this server side,
//   so the start-up only reads settings, creates queues and starts threads;
//   binding ports happens later on the Listen thread and a taken port never
//   fails the process.
// - A session cookie carries the session's resource handle and a random
//   64-bit token; a handle without its token finds no session, so cookies
//   cannot be guessed from the handle sequence.
// - Bounds that a peer can reach: sessions per server (JFQ_MAXSESSIONS),
//   requests waiting per server (JFQ_MAXBACKLOG), connections
//   (JFQ_MAXCONNECTIONS; see jfq_conn.cpp).
// - Server control blocks and their queues are kept after JFQ1_Delete
//   (unlinked only): a request thread or JFQ1_Listen may still be leaving
//   the queue when the Listen thread handles the removal.
#include "jfqs.h"

#include "crf1.h"
#include "prm1.h"

#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/random.h>
#include <time.h>
#include <vector>

RAS1_UNIT("JFQS", "1.1");

namespace {

struct anchor {
    JFQS_sdb_t *sdb;
    JFQ0_cdb_t *cdb;
    RES1_handle_t server_class;
    RES1_handle_t session_class;
};

anchor *the_anchor;

uint32_t env_number(const char *name, uint32_t dflt)
{
    const char *v = BSS1_GetEnv(name, nullptr);
    if (!v || !*v)
        return dflt;
    char *end = nullptr;
    unsigned long n = strtoul(v, &end, 10);
    return end != v && *end == 0 && n <= 0xFFFFFFFFul ? (uint32_t)n : dflt;
}

bool env_yes(const char *name)
{
    const char *v = BSS1_GetEnv(name, nullptr);
    return v && (*v == 'y' || *v == 'Y' || *v == '1');
}

// --- keyword handlers ---
uint32_t set_threads(uint32_t, void *, JEN1_keyvalue_t *v, void *ctx)
{
    RAS1_ENTRY();
    if (v->type != JEN1_KV_NUMBER)
        RAS1_RETURN(JFQ0_CODE(JEN1_STC_SYNTAXERROR));
    static_cast<JFQS_sdb_t *>(ctx)->threads = v->first ? v->first : 8;
    RAS1_RETURN(0u);
}

uint32_t set_maxage(uint32_t, void *, JEN1_keyvalue_t *v, void *ctx)
{
    RAS1_ENTRY();
    if (v->type != JEN1_KV_NUMBER)
        RAS1_RETURN(JFQ0_CODE(JEN1_STC_SYNTAXERROR));
    static_cast<JFQS_sdb_t *>(ctx)->maxage = v->first ? v->first : 300;
    RAS1_RETURN(0u);
}

uint32_t server_control(uint32_t, void *, JEN1_keyvalue_t *v, void *ctx)
{
    RAS1_ENTRY();
    if (v->type == JEN1_KV_NO)
        static_cast<JFQS_sdb_t *>(ctx)->flags |= JFQS_SDB_DISABLED;
    else if (v->type != JEN1_KV_YES)
        RAS1_RETURN(JFQ0_CODE(JEN1_STC_SYNTAXERROR));
    RAS1_RETURN(0u);
}

uint32_t console_control(uint32_t, void *, JEN1_keyvalue_t *v, void *ctx)
{
    RAS1_ENTRY();
    JFQS_sdb_t *sdb = static_cast<JFQS_sdb_t *>(ctx);
    if (v->type == JEN1_KV_NO)
        sdb->flags |= JFQS_SDB_NOCONSOLE | JFQS_SDB_UNLISTED;
    else if (v->type == JEN1_KV_YES)
        sdb->flags &= ~(JFQS_SDB_NOCONSOLE | JFQS_SDB_UNLISTED);
    else if (v->type == JEN1_KV_TEXT && v->length == 1 && (v->text[0] == 'u' || v->text[0] == 'U'))
        sdb->flags = (sdb->flags & ~JFQS_SDB_NOCONSOLE) | JFQS_SDB_UNLISTED;
    else
        RAS1_RETURN(JFQ0_CODE(JEN1_STC_SYNTAXERROR));
    RAS1_RETURN(0u);
}

// --- the console command "http" ---
uint32_t exec_jfqstat(LEX1_list_t *, BSS1_format_t *out, CRF1_call_t *call)
{
    JFQS_sdb_t *sdb = static_cast<JFQS_sdb_t *>(call->set_user);
    JFQ0_cdb_t *cdb = sdb->cdb;
    BSS1_PrintFormat(out, "%16s: %.*s\n%16s: %u.%u\n%16s: %lu\n%16s: %lu\n%16s: %lu\n", "Driver",
                     (int)cdb->driver_length, cdb->driver, "Revision", cdb->major, cdb->minor, "HTTP Endpoint",
                     (unsigned long)*cdb->http_port, "HTTPS Endpoint", (unsigned long)*cdb->https_port, "Line limit",
                     (unsigned long)cdb->maxline);
    BSS1_GetLock(&sdb->lock);
    for (JFQS_tqa_t *q = sdb->queues; q; q = q->next) {
        pthread_mutex_lock(&q->mutex);
        BSS1_PrintFormat(out, "%16s: Backlog(%u/%u), Active(%u/%u), Threads(%u/%u) TQA(%p)\n", q->name, q->backlog,
                         q->backlog_hw, q->active, q->active_hw, q->threads, q->limit, (void *)q);
        pthread_mutex_unlock(&q->mutex);
    }
    BSS1_ReleaseLock(&sdb->lock);
    return 0;
}

// --- the configuration file ---
void read_config(JFQS_sdb_t *sdb)
{
    RAS1_ENTRY_NAMED("read_config");
    const char *name = BSS1_GetEnv("JFQ_CONFIG", "jfqcfg");
    PRM1_file_t *f = nullptr;
    if (PRM1_OpenFile(&f, name) != 0)
        return;
    char *text;
    uint32_t length, line;
    while (PRM1_ReadFile(f, &text, &length, &line) == 0) {
        const char *cursor = text, *tok = nullptr;
        uint32_t rem = length, toklen = 0;
        if (BSS1_Tokenize(&cursor, &rem, &tok, &toklen, nullptr) != 0 || toklen == 0) {
            RAS1_PRINTF(RAS1_ERROR, "Syntax error in %s(%u)\n", name, line);
            continue;
        }
        bool filetype = toklen == 8 && BSS1_Match(tok, "filetype", 8) == 0;
        bool publish = toklen == 7 && BSS1_Match(tok, "publish", 7) == 0;
        if (!filetype && !publish) {
            RAS1_PRINTF(RAS1_ERROR, "Invalid statement type in %s(%u): %.*s\n", name, line, (int)toklen, tok);
            continue;
        }
        const char *arg = nullptr;
        uint32_t arglen = 0;
        if (BSS1_Tokenize(&cursor, &rem, &arg, &arglen, nullptr) != 0 || arglen == 0) {
            RAS1_PRINTF(RAS1_ERROR, "Syntax error in %s(%u)\n", name, line);
            continue;
        }
        if (filetype) {
            uint32_t code = 0;
            if (JFQ1_ConvertMedia(&code, arg, arglen) != 0) {
                RAS1_PRINTF(RAS1_ERROR, "Invalid media type in %s(%u): %.*s\n", name, line, (int)arglen, arg);
                continue;
            }
            const char *t;
            uint32_t tl;
            while (BSS1_Tokenize(&cursor, &rem, &t, &tl, nullptr) == 0 && tl)
                JFQS_AddFiletype(sdb, code, t, tl);
        } else {
            while (rem && (*cursor == ' ' || *cursor == '\t')) {
                ++cursor;
                --rem;
            }
            if (rem)
                JFQS_Publish(sdb, sdb->svcpt, sdb->svcpt_length, arg, arglen, cursor, rem, JFQS_SP_LOCAL);
        }
    }
    PRM1_CloseFile(f);
}

const struct {
    uint32_t subtype;
    const char *names;
} builtin_types[] = {
    {242, "jnlp"}, {243, "swf"}, {44, "tab ser"}, {61, "zip"}, {245, "jar"},
    {44, "gz tgz exe hhc hhk hhs hhc class js llrser cab ior properties"}, {247, "csv"}, {248, "doc"},
    {60, "pdf"}, {249, "tar"}, {226, "au"}, {244, "wav"}, {16, "css"}, {17, "xml"}, {246, "bmp"}, {219, "png"},
    {210, "gif"}, {209, "jpg jpeg"}, {213, "tiff"}, {2, "hs log trc jhm txt ivl text"}, {6, "html htm"},
};

bool unlink_session(JFQS_scb_t *scb, JFQS_sib_t *s)
{
    pthread_mutex_lock(&scb->queue->mutex);
    bool found = false;
    for (JFQS_sib_t **pp = &scb->sessions; *pp; pp = &(*pp)->next)
        if (*pp == s) {
            *pp = s->next;
            scb->session_count--;
            found = true;
            break;
        }
    pthread_mutex_unlock(&scb->queue->mutex);
    return found;
}

// Destroy routine of the server class: the Listen thread unlinks the server.
void drop_server(void *data)
{
    JFQS_scb_t *scb = static_cast<JFQS_scb_t *>(data);
    JFQS_Queue(scb->sdb->listen, scb, nullptr, 1);
}

// Destroy routine of the session class (sessions are children of their
// server's resource, so they end with it too).
void drop_session(void *data)
{
    RAS1_ENTRY_NAMED("drop_session");
    JFQS_sib_t *s = static_cast<JFQS_sib_t *>(data);
    JFQS_scb_t *scb = s->server;
    unlink_session(scb, s);
    RAS1_PRINTF(RAS1_STATE, "drop-session, %.*s, handle=%u, scb=%p, sib=%p\n", (int)scb->own->path_length,
                scb->own->path, s->handle, (void *)scb, (void *)s);
    if (s->data && scb->dtor)
        scb->dtor(scb->own->user, s->data);
    free(s);
}


void build_sdb(void *block)
{
    RAS1_ENTRY_NAMED("build_sdb");
    anchor *a = static_cast<anchor *>(block);
    JFQS_sdb_t *sdb = static_cast<JFQS_sdb_t *>(BSS1_ProcessStg(sizeof(JFQS_sdb_t), 0));
    if (!sdb)
        return;
    a->sdb = sdb;
    JFQ0_cdb_t *cdb = JFQ0_CDB();
    a->cdb = cdb;
    __atomic_store_n(&the_anchor, a, __ATOMIC_RELEASE);
    if (RES1_Register(&a->server_class, drop_server, "JFQS_scb_t", 10) != 0)
        RAS1_PRINTF(RAS1_ERROR, "Unable to register server class\n");
    if (RES1_Register(&a->session_class, drop_session, "JFQS_sib_t", 10) != 0)
        RAS1_PRINTF(RAS1_ERROR, "Unable to register session class\n");

    for (int i = 0; i < 2; ++i) {
        if (JFQ1_NewClient(&sdb->clients[i], 2, nullptr, 0) != 0)
            continue;
        JFQ1_clientoptions_t o{};
        JFQ1_ClientOptions(sdb->clients[i], sizeof o, nullptr, &o);
        o.options = i == 0 ? (o.options | JFQ1_OPT_CLOSE) : (o.options & ~JFQ1_OPT_CLOSE);
        o.proxy_length = 0;
        JFQ1_ClientOptions(sdb->clients[i], sizeof o, &o, nullptr);
    }
    char sp[256] = {};
    BSS1_Info(25, sp, sizeof sp);
    if (!sp[0])
        strcpy(sp, "*unavailable");
    if (const char *v = BSS1_GetEnv("JFQ_SERVICEPOINT", nullptr))
        if (strlen(v) < 128 && *v)
            snprintf(sp, sizeof sp, "%s", v);
    snprintf(sdb->svcpt, sizeof sdb->svcpt, "%.127s", sp);
    sdb->svcpt_length = (uint32_t)strlen(sdb->svcpt);

    sdb->threads = 8;
    sdb->cdb = cdb;
    memcpy(sdb->cookie, "JFQ1_session_t=", 15);
    sdb->cookie_length = 15;
    {
        const char *home = BSS1_GetEnv("JFQ_HOME", ".");
        const char *cursor = home, *tok = nullptr;
        uint32_t rem = (uint32_t)strlen(home), tl = 0;
        if (BSS1_Tokenize(&cursor, &rem, &tok, &tl, nullptr) != 0 || tl == 0) {
            tok = ".";
            tl = 1;
        }
        if (tl > 1 && (tok[tl - 1] == '/' || tok[tl - 1] == '\\'))
            --tl;
        if (tl >= sizeof sdb->home)
            tl = sizeof sdb->home - 1;
        memcpy(sdb->home, tok, tl);
        sdb->home_length = tl;
    }
    sdb->maxage = 3600;
    sdb->servers.next = sdb->servers.prev = &sdb->servers;
    sdb->max_connections = env_number("JFQ_MAXCONNECTIONS", 1024);
    sdb->max_backlog = env_number("JFQ_MAXBACKLOG", 1024);
    sdb->max_sessions = env_number("JFQ_MAXSESSIONS", 10000);
    sdb->idle_timeout = env_number("JFQ_IDLETIMEOUT", 300);
    if (!sdb->idle_timeout)
        sdb->idle_timeout = 300;
    sdb->proxy_any = env_yes("JFQ_PROXYANY");
    sdb->console_plain = env_yes("JFQ_CONSOLEPLAIN");
    for (int i = 0; i < 8; ++i) {
        pthread_mutex_init(&sdb->slot_mutex[i], nullptr);
        pthread_cond_init(&sdb->slot_cond[i], nullptr);
    }

    BSS1_InitializeLock(&sdb->lock);
    bss1::guard g(sdb->lock);
    snprintf(sdb->localhost, sizeof sdb->localhost, "%s", BSS1_GetEnv("JFQ_LOCALHOST", "localhost"));
    if (const char *v = BSS1_GetEnv("JFQ_THREADSTACKSIZE", nullptr)) {
        uint32_t kb = (uint32_t)strtoul(v, nullptr, 10);
        sdb->stack_kb = kb == 0 ? 64 : kb > 128 ? (kb + 63) / 64 * 64 : 128;
    }
    JFQS_BuildDirectory(sdb);
    JEN1_ConfigKeyword(0, "http_console", console_control, JEN1_KW_GLOBAL, sdb);
    JEN1_ConfigKeyword(0, "http_server", server_control, JEN1_KW_GLOBAL, sdb);
    JEN1_ConfigKeyword(0, "http_maxage", set_maxage, JEN1_KW_GLOBAL, sdb);
    JEN1_ConfigKeyword(0, "http_concurrency", set_threads, JEN1_KW_GLOBAL, sdb);
    if (!sdb->entries)
        sdb->flags |= JFQS_SDB_DISABLED;
    if (sdb->flags & JFQS_SDB_DISABLED)
        return;
    int rc = pthread_mutex_init(&sdb->mutex, nullptr);
    if (rc) {
        RAS1_PRINTF(RAS1_ERROR, "Unable to initialize mutex: %d\n", rc);
        return;
    }
    rc = pthread_cond_init(&sdb->cond, nullptr);
    if (rc) {
        RAS1_PRINTF(RAS1_ERROR, "Unable to initialize condition variable: %d\n", rc);
        return;
    }
    if (JFQS_InitTQA(sdb, &sdb->inbound, JFQS_InboundQueueManager, sdb, 1, "'Inbound'") || !sdb->inbound ||
        JFQS_InitTQA(sdb, &sdb->outbound, JFQS_OutboundQueueManager, sdb, 1, "'Outbound'") || !sdb->outbound ||
        JFQS_InitTQA(sdb, &sdb->listen, JFQS_ListenQueueManager, sdb, 1, "'Listen'") || !sdb->listen ||
        JFQS_InitTQA(sdb, &sdb->directory, JFQS_DirectoryQueueManager, sdb, 1, "'Directory'") || !sdb->directory)
        return;
    sdb->flags |= JFQS_SDB_INITIALISED;   // JFQ1_New below needs it; cleared again on failure
    JFQ1_server_t jfq = 0;
    if (JFQ1_New(&jfq, "jfq", JFQS_IndexServer, 0, 0, nullptr) != 0) {
        sdb->flags &= ~JFQS_SDB_INITIALISED;
        return;
    }
    void *data = nullptr;
    RES1_Use(jfq, a->server_class, &data);
    sdb->builtin = static_cast<JFQS_scb_t *>(data);
    RES1_Drop(jfq);
    if (!(sdb->flags & JFQS_SDB_NOCONSOLE)) {
        JFQ1_Register(jfq, "console", JFQS_ConsoleServer, 0);
        if (!(sdb->flags & JFQS_SDB_UNLISTED))
            JFQS_Publish(sdb, nullptr, 0, "jfq/console", 0, "Norvex Vessin Monitoring Service Console", 0,
                         JFQS_SP_LOCAL);
    }
    JFQ1_Register(jfq, "lib", JFQS_FileServer, 0);
    JFQ1_Register(jfq, "directory", JFQS_DirectoryServer, 0);
    for (const auto &t : builtin_types) {
        const char *cursor = t.names, *tok;
        uint32_t rem = (uint32_t)strlen(t.names), tl;
        while (BSS1_Tokenize(&cursor, &rem, &tok, &tl, nullptr) == 0 && tl)
            JFQS_AddFiletype(sdb, t.subtype, tok, tl);
    }
    JFQS_AddFiletype(sdb, 44, "", 0);
    read_config(sdb);
    for (JFQS_tqa_t *q = sdb->queues; q; q = q->next) {
        pthread_mutex_lock(&q->mutex);
        if (q->limit == 0)
            q->limit = sdb->threads;
        pthread_mutex_unlock(&q->mutex);
        JFQS_Spawn(q);
    }
    CRF1_Register(nullptr, exec_jfqstat, sdb, "http", 0, "HTTP Server Management", 0);
}

BSS1_procdesc_t anchor_desc = {sizeof(anchor), build_sdb, nullptr, 0, nullptr};

// The anchor; during the start-up (which creates the built-in server) the
// block under construction.
anchor *resolve()
{
    if (anchor *a = __atomic_load_n(&the_anchor, __ATOMIC_ACQUIRE))
        return a;
    return static_cast<anchor *>(BSS1_RESOLVE_PROCESS(&anchor_desc));
}

void *queue_thread(void *arg)
{
    JFQS_tqa_t *q = static_cast<JFQS_tqa_t *>(arg);
    q->routine(q);
    pthread_mutex_lock(&q->mutex);
    q->threads--;
    if (q->threads)
        pthread_cond_broadcast(&q->cond);
    pthread_mutex_unlock(&q->mutex);
    return nullptr;
}

} // namespace

JFQ_API JFQS_sdb_t *JFQS_SDB(void)
{
    anchor *a = __atomic_load_n(&the_anchor, __ATOMIC_ACQUIRE);
    if (!a)
        a = resolve();
    return a && a->sdb && (a->sdb->flags & JFQS_SDB_INITIALISED) ? a->sdb : nullptr;
}

uint32_t JFQS_Now(void)
{
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return (uint32_t)ts.tv_sec;
}

extern "C" void JFQ1_Initialize() { BSS1_RESOLVE_PROCESS(&anchor_desc); }

// --- thread queues ------------------------------------------------------------------------
JFQ1_stc_t JFQS_InitTQA(JFQS_sdb_t *sdb, JFQS_tqa_t **out, JFQS_routine_t routine, void *context, uint32_t limit,
                        const char *name)
{
    RAS1_ENTRY();
    *out = nullptr;
    JFQS_tqa_t *q = static_cast<JFQS_tqa_t *>(calloc(1, sizeof(JFQS_tqa_t)));
    if (!q) {
        RAS1_PRINTF(RAS1_ERROR, "unable to allocate JFQS_tqa_t\n");
        RAS1_RETURN(0u);
    }
    int rc = pthread_mutex_init(&q->mutex, nullptr);
    if (rc) {
        RAS1_PRINTF(RAS1_ERROR, "Unable to initialize tqa mutex: %d\n", rc);
        free(q);
        RAS1_RETURN(JFQ0_CODE(JFQ1_STC_MUTEXERROR));
    }
    pthread_condattr_t ca;
    pthread_condattr_init(&ca);
    pthread_condattr_setclock(&ca, CLOCK_MONOTONIC);
    rc = pthread_cond_init(&q->cond, &ca);
    pthread_condattr_destroy(&ca);
    if (rc) {
        RAS1_PRINTF(RAS1_ERROR, "Unable to initialize tqa condition variable: %d\n", rc);
        pthread_mutex_destroy(&q->mutex);
        free(q);
        RAS1_RETURN(JFQ0_CODE(JFQ1_STC_CONDITIONERROR));
    }
    q->sdb = sdb;
    q->routine = routine;
    q->context = context;
    q->limit = limit;
    snprintf(q->name, sizeof q->name, "%s", name);
    q->next = sdb->queues;
    sdb->queues = q;
    *out = q;
    RAS1_RETURN(0u);
}

JFQ1_stc_t JFQS_Queue(JFQS_tqa_t *q, void *context, void *data, uint32_t parm)
{
    RAS1_ENTRY();
    pthread_mutex_lock(&q->mutex);
    if (q->max_backlog && q->backlog >= q->max_backlog) {
        pthread_mutex_unlock(&q->mutex);
        RAS1_RETURN(JFQ0_DCODE(JFQ1_STC_RESOURCEUNAVAILABLE));
    }
    JFQS_qe_t *e = q->free_list;
    if (e)
        q->free_list = e->next;
    else if (!(e = static_cast<JFQS_qe_t *>(malloc(sizeof *e)))) {
        pthread_mutex_unlock(&q->mutex);
        RAS1_RETURN(JFQ0_CODE(JFQ1_STC_RESOURCEUNAVAILABLE));
    }
    *e = JFQS_qe_t{nullptr, context, data, parm};
    bool was_empty = !q->head;
    if (q->tail)
        q->tail->next = e;
    else
        q->head = e;
    q->tail = e;
    if (++q->backlog > q->backlog_hw)
        q->backlog_hw = q->backlog;
    pthread_mutex_unlock(&q->mutex);
    if (was_empty)
        pthread_cond_signal(&q->cond);
    if (RAS1_ON(RAS1_STATE) && RAS1_ON(RAS1_DETAIL))
        RAS1_Printf(RAS1__scope.epb(), __LINE__, "queue, parm=%u, data=%p, context=%p\n", parm, data, context);
    RAS1_RETURN(0u);
}

int JFQS_Dequeue(JFQS_tqa_t *q, JFQS_qe_t **pe, uint32_t timeout)
{
    pthread_mutex_lock(&q->mutex);
    bool owner = false;
    if (!q->deadline && timeout) {
        q->deadline = JFQS_Now() + timeout;
        owner = true;
    }
    if (*pe) {
        (*pe)->next = q->free_list;
        q->free_list = *pe;
        *pe = nullptr;
        q->active--;
    }
    int result = 1;
    while (!q->head && q->limit) {
        if (!owner) {
            pthread_cond_wait(&q->cond, &q->mutex);
            continue;
        }
        uint32_t now = JFQS_Now();
        if (now >= q->deadline) {
            result = -1;
            break;
        }
        struct timespec ts;
        clock_gettime(CLOCK_MONOTONIC, &ts);
        ts.tv_sec += q->deadline - now;
        pthread_cond_timedwait(&q->cond, &q->mutex, &ts);
    }
    if (result == 1) {
        if (JFQS_qe_t *e = q->head) {
            q->head = e->next;
            if (!q->head)
                q->tail = nullptr;
            q->backlog--;
            if (++q->active > q->active_hw)
                q->active_hw = q->active;
            *pe = e;
            if (q->threads <= q->active) {
                if (q->threads == q->active && q->threads < q->limit) {
                    pthread_mutex_unlock(&q->mutex);
                    JFQS_Spawn(q);
                    pthread_mutex_lock(&q->mutex);
                }
            } else if (q->head) {
                pthread_cond_signal(&q->cond);
            }
        } else {
            result = 0;
        }
    }
    if (owner)
        q->deadline = 0;
    pthread_mutex_unlock(&q->mutex);
    return result;
}

JFQ1_stc_t JFQS_Spawn(JFQS_tqa_t *q)
{
    RAS1_ENTRY();
    pthread_mutex_lock(&q->mutex);
    if (q->threads >= q->limit) {
        pthread_mutex_unlock(&q->mutex);
        RAS1_RETURN(0u);
    }
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
    if (q->sdb->stack_kb)
        pthread_attr_setstacksize(&attr, (size_t)q->sdb->stack_kb * 1024);
    pthread_t t;
    int rc = pthread_create(&t, &attr, queue_thread, q);
    pthread_attr_destroy(&attr);
    if (rc) {
        pthread_mutex_unlock(&q->mutex);
        RAS1_PRINTF(RAS1_ERROR, "Unable to create tqa service thread: %d\n", rc);
        RAS1_RETURN(JFQ0_CODE(JFQ1_STC_THREADERROR));
    }
    q->threads++;
    pthread_mutex_unlock(&q->mutex);
    RAS1_RETURN(0u);
}

// --- services ---------------------------------------------------------------------------
namespace {

JFQ1_stc_t first_token(const char *name, const char **tok, uint32_t *tl)
{
    *tok = nullptr;
    *tl = 0;
    if (!name)
        return 0;
    const char *cursor = name;
    uint32_t rem = (uint32_t)strlen(name);
    if (BSS1_Tokenize(&cursor, &rem, tok, tl, nullptr) != 0)
        *tl = 0;
    return 0;
}

JFQ1_stc_t register_service(JFQS_sdb_t *sdb, JFQS_scb_t *scb, JFQS_rsb_t **out, JFQS_rsb_t **list, const char *name,
                            JFQ1_handler_t handler, uint32_t user)
{
    RAS1_ENTRY_NAMED("JFQS_Register");
    if (!list)
        list = &scb->services;
    const char *tok;
    uint32_t tl;
    first_token(name, &tok, &tl);
    if (tl == 0 || memchr(tok, '/', tl))
        RAS1_RETURN(JFQ0_CODE(JFQ1_STC_BADSERVERNAME));
    JFQS_rsb_t **pp = list;
    for (; *pp && (*pp)->name_length <= tl; pp = &(*pp)->next)
        if ((*pp)->name_length == tl && BSS1_Match((*pp)->name, tok, tl) == 0)
            RAS1_RETURN(JFQ0_CODE(JFQ1_STC_DUPLICATESERVICE));
    uint32_t pathlen = scb && scb->own ? scb->own->path_length + 1 + tl : tl;
    JFQS_rsb_t *r = static_cast<JFQS_rsb_t *>(calloc(1, sizeof(JFQS_rsb_t) + pathlen + 1));
    if (!r)
        RAS1_RETURN(JFQ0_CODE(JFQ1_STC_NOMEMORY));
    char *path = reinterpret_cast<char *>(r + 1);
    if (scb && scb->own)
        snprintf(path, pathlen + 1, "%.*s/%.*s", (int)scb->own->path_length, scb->own->path, (int)tl, tok);
    else
        memcpy(path, tok, tl);
    r->path = path;
    r->path_length = pathlen;
    r->name = path + pathlen - tl;
    r->name_length = tl;
    r->server = scb;
    r->user = user;
    r->handler = handler;
    r->next = *pp;
    *pp = r;
    if (scb && !scb->own)
        scb->own = r;
    if (out)
        *out = r;
    RAS1_PRINTF(RAS1_STATE, "register-service, %.*s, rsb=%p\n", (int)pathlen, path, (void *)r);
    (void)sdb;
    RAS1_RETURN(0u);
}

JFQ1_stc_t locate_service(JFQS_scb_t *scb, JFQS_rsb_t **out, const char *name)
{
    RAS1_ENTRY_NAMED("JFQS_LocateRSB");
    const char *tok;
    uint32_t tl;
    first_token(name, &tok, &tl);
    if (tl == 0) {
        *out = scb->own;
        RAS1_RETURN(0u);
    }
    if (memchr(tok, '/', tl))
        RAS1_RETURN(JFQ0_CODE(JFQ1_STC_BADSERVERNAME));
    for (JFQS_rsb_t *r = scb->services; r && r->name_length <= tl; r = r->next)
        if (r->name_length == tl && BSS1_Match(r->name, tok, tl) == 0) {
            *out = r;
            RAS1_RETURN(0u);
        }
    RAS1_RETURN(JFQ0_CODE(JFQ1_STC_SERVICENOTFOUND));
}

} // namespace

JFQ_API JFQ1_stc_t JFQ1_New(JFQ1_server_t *out, const char *name, JFQ1_handler_t handler, uint32_t user,
                            uint32_t timeout, JFQ1_sessiondtor_t dtor)
{
    RAS1_ENTRY();
    anchor *a = resolve();
    JFQS_sdb_t *sdb = a->sdb;
    if (!sdb || !(sdb->flags & JFQS_SDB_INITIALISED))
        RAS1_RETURN(JFQ0_CODE(JFQ1_STC_UNAVAILABLE));
    bss1::guard g(sdb->lock);
    JFQS_scb_t *scb = static_cast<JFQS_scb_t *>(calloc(1, sizeof(JFQS_scb_t)));
    if (!scb)
        RAS1_RETURN(JFQ0_CODE(JFQ1_STC_NOMEMORY));
    scb->sdb = sdb;
    scb->dtor = dtor;
    scb->timeout = timeout == 0 ? sdb->maxage : timeout == 0xFFFFFFFFu ? 0 : timeout;
    JFQ1_stc_t st = register_service(sdb, scb, nullptr, &sdb->top, name, handler, user);
    if (st) {
        free(scb);
        RAS1_RETURN(st);
    }
    // The top-level entry also starts the server's own list.
    JFQS_rsb_t *own = nullptr;
    for (JFQS_rsb_t *r = sdb->top; r; r = r->next)
        if (r->server == scb)
            own = r;
    JFQS_rsb_t *mine = static_cast<JFQS_rsb_t *>(malloc(sizeof(JFQS_rsb_t)));
    if (!mine)
        RAS1_RETURN(JFQ0_CODE(JFQ1_STC_NOMEMORY));
    *mine = *own;
    mine->next = nullptr;
    scb->services = scb->own = mine;
    char qname[64];
    snprintf(qname, sizeof qname, "%.*s", (int)own->name_length, own->name);
    st = JFQS_InitTQA(sdb, &scb->queue, JFQS_RequestQueueManager, scb, 0, qname);
    if (st || !scb->queue)
        RAS1_RETURN(st ? st : JFQ0_CODE(JFQ1_STC_NOMEMORY));
    scb->queue->max_backlog = sdb->max_backlog;
    if (RES1_Create(&scb->handle, a->server_class, 0, scb) != 0)
        RAS1_RETURN(JFQ0_CODE(JFQ1_STC_NORESOURCE));
    st = JFQS_Queue(sdb->listen, scb, nullptr, 0);
    if (st) {
        RES1_Destroy(scb->handle);
        RES1_Drop(scb->handle);
        RAS1_RETURN(st);
    }
    *out = scb->handle;
    RES1_Drop(scb->handle);
    RAS1_RETURN(0u);
}

namespace {
JFQ1_stc_t use_server(JFQ1_server_t h, JFQS_scb_t **scb, res1::use &u)
{
    anchor *a = resolve();
    if (!a->sdb || !a->server_class || u.take(h, a->server_class, scb) != 0)
        return JFQ1_STC_BADHANDLE;
    return 0;
}
} // namespace

JFQ_API JFQ1_stc_t JFQ1_Listen(JFQ1_server_t h, uint32_t limit)
{
    RAS1_ENTRY();
    JFQS_scb_t *scb;
    res1::use u;
    if (use_server(h, &scb, u))
        RAS1_RETURN(JFQ0_CODE(JFQ1_STC_BADHANDLE));
    JFQS_tqa_t *q = scb->queue;
    pthread_mutex_lock(&q->mutex);
    if (q->limit) {
        pthread_mutex_unlock(&q->mutex);
        RAS1_RETURN(JFQ0_CODE(JFQ1_STC_ALREADYLISTENING));
    }
    q->limit = limit ? limit : scb->sdb->threads;
    q->threads++;
    pthread_mutex_unlock(&q->mutex);
    JFQS_RequestQueueManager(q);
    pthread_mutex_lock(&q->mutex);
    q->limit = 0;
    while (q->threads > 1) {
        pthread_cond_broadcast(&q->cond);
        pthread_cond_wait(&q->cond, &q->mutex);
    }
    q->threads = 0;
    pthread_mutex_unlock(&q->mutex);
    RAS1_RETURN(0u);
}

JFQ_API JFQ1_stc_t JFQ1_Delete(JFQ1_server_t h)
{
    RAS1_ENTRY();
    JFQS_scb_t *scb;
    res1::use u;
    if (use_server(h, &scb, u))
        RAS1_RETURN(JFQ0_CODE(JFQ1_STC_BADHANDLE));
    RAS1_PRINTF(RAS1_STATE, "end-server, %s\n", scb->queue->name);
    pthread_mutex_lock(&scb->queue->mutex);
    scb->queue->limit = 0;
    pthread_cond_broadcast(&scb->queue->cond);
    pthread_mutex_unlock(&scb->queue->mutex);
    RES1_Destroy(h);
    RAS1_RETURN(0u);
}

JFQ_API JFQ1_stc_t JFQ1_Register(JFQ1_server_t h, const char *name, JFQ1_handler_t handler, uint32_t user)
{
    RAS1_ENTRY();
    JFQS_scb_t *scb;
    res1::use u;
    if (use_server(h, &scb, u))
        RAS1_RETURN(JFQ0_CODE(JFQ1_STC_BADHANDLE));
    bss1::guard g(scb->sdb->lock);
    RAS1_RETURN(register_service(scb->sdb, scb, nullptr, nullptr, name, handler, user));
}

JFQ_API JFQ1_stc_t JFQ1_PublishService(JFQ1_server_t h, const char *service, uint32_t, const char *desc,
                                       uint32_t desclen, const char *sp, uint32_t splen)
{
    RAS1_ENTRY();
    JFQS_scb_t *scb;
    res1::use u;
    if (use_server(h, &scb, u))
        RAS1_RETURN(JFQ0_CODE(JFQ1_STC_BADHANDLE));
    JFQS_sdb_t *sdb = scb->sdb;
    bss1::guard g(sdb->lock);
    JFQS_rsb_t *r = nullptr;
    JFQ1_stc_t st = locate_service(scb, &r, service);
    if (st)
        RAS1_RETURN(st);
    if (!desc)
        desc = "";
    JFQS_Publish(sdb, sp, sp ? (splen ? splen : (uint32_t)strlen(sp)) : 0, r->path, r->path_length, desc,
                 desclen ? desclen : (uint32_t)strlen(desc), JFQS_SP_LOCAL);
    RAS1_RETURN(0u);
}

JFQ_API JFQ1_stc_t JFQ1_Publish(JFQ1_server_t h, const char *service, uint32_t reserved, const char *desc,
                                uint32_t desclen)
{
    return JFQ1_PublishService(h, service, reserved, desc, desclen, nullptr, 0);
}

// --- publications --------------------------------------------------------------------------
JFQS_spb_t *JFQS_Publish(JFQS_sdb_t *sdb, const char *sp, uint32_t splen, const char *path, uint32_t pathlen,
                         const char *desc, uint32_t desclen, uint32_t flags)
{
    RAS1_ENTRY();
    bss1::guard g(sdb->lock);
    if (!sp) {
        sp = sdb->svcpt;
        splen = sdb->svcpt_length;
    } else if (!splen) {
        splen = (uint32_t)strlen(sp);
    }
    if (path && !pathlen)
        pathlen = (uint32_t)strlen(path);
    if (desc && !desclen)
        desclen = (uint32_t)strlen(desc);
    // A registration from another process never lands in one of this
    // process's own service points, even under the same name.
    JFQS_spb_t *s = sdb->svcpts;
    while (s && !(s->name_length == splen && memcmp(s->name, sp, splen) == 0 &&
                  (s->flags & JFQS_SP_LOCAL) == (flags & JFQS_SP_LOCAL)))
        s = s->next;
    if (!s) {
        s = static_cast<JFQS_spb_t *>(calloc(1, sizeof(JFQS_spb_t) + splen + 1));
        JFQS_slot_t *slots = static_cast<JFQS_slot_t *>(calloc(sdb->entry_count + 1u, sizeof(JFQS_slot_t)));
        if (!s || !slots) {
            free(s);
            free(slots);
            RAS1_RETURN(nullptr);
        }
        s->name = reinterpret_cast<char *>(s + 1);
        memcpy(s->name, sp, splen);
        s->name_length = splen;
        s->slots = slots;
        s->flags = flags;
        s->next = sdb->svcpts;
        sdb->svcpts = s;
    }
    if (!path || !pathlen)
        RAS1_RETURN(s);
    bool slash = path[0] == '/';
    uint32_t full = pathlen + (slash ? 0 : 1);
    JFQS_pub_t *p = static_cast<JFQS_pub_t *>(calloc(1, sizeof(JFQS_pub_t) + full + desclen + 2));
    if (!p)
        RAS1_RETURN(s);
    p->svcpt = s;
    p->path = reinterpret_cast<char *>(p + 1);
    if (!slash)
        p->path[0] = '/';
    memcpy(p->path + (slash ? 0 : 1), path, pathlen);
    p->path_length = full;
    p->description = p->path + full + 1;
    if (desclen)
        memcpy(p->description, desc, desclen);
    p->description_length = desclen;
    JFQS_pub_t **pp = &s->pubs;
    while (*pp && !((*pp)->path_length == full && memcmp((*pp)->path, p->path, full) == 0))
        pp = &(*pp)->next;
    JFQS_pub_t *old = *pp;
    RAS1_PRINTF(RAS1_STATE, "publishing %p/%p\n%16s: %.*s\n%16s: %.*s\n%16s: \"%.*s\"\n", (void *)p, (void *)old,
                "Svcpt", (int)splen, sp, "Service", (int)full - 1, p->path + 1, "Description", (int)desclen,
                desc ? desc : "");
    if (old)
        *pp = old->next;
    if (desclen) {
        p->next = *pp;
        *pp = p;
    }
    if (s->flags & JFQS_SP_LOCAL) {
        // The Directory thread frees a replaced publication after sending it.
        if (old)
            JFQS_Queue(sdb->directory, old, nullptr, 1);
        if (desclen)
            JFQS_Queue(sdb->directory, p, nullptr, 0);
    } else {
        free(old);
    }
    if (!desclen)
        free(p);
    RAS1_RETURN(s);
}

// --- sessions -------------------------------------------------------------------------------
namespace {
JFQS_req_t *server_request(JFQ1_activity_t h)
{
    JFQ0_activity_t *act = JFQ0_Activity(h);
    if (!act || !(act->flags & JFQ0_AF_SERVER) || !act->owner)
        return nullptr;
    return static_cast<JFQS_req_t *>(act->owner);
}
} // namespace

JFQ_API JFQ1_stc_t JFQ1_NewSession(JFQ1_activity_t h, void *data)
{
    RAS1_ENTRY();
    JFQS_req_t *r = server_request(h);
    if (!r)
        RAS1_RETURN(JFQ0_CODE(JFQ1_STC_CLIENTACTIVITY));
    if (r->version == 0)
        RAS1_RETURN(JFQ0_CODE(JFQ1_STC_SESSIONNOTSUPPORTED));
    JFQS_scb_t *scb = r->service ? r->service->server : nullptr;
    if (!scb || scb->timeout == 0)
        RAS1_RETURN(JFQ0_CODE(JFQ1_STC_SESSIONDISALLOWED));
    if (r->act.flags & JFQ0_AF_HEADERSENDED)
        RAS1_RETURN(JFQ0_CODE(JFQ1_STC_ENTITYINPROGRESS));
    if (r->sib && !(r->flags & JFQS_ARB_SESSIONDELETED)) {
        if (r->sib->data && scb->dtor)
            scb->dtor(scb->own->user, r->sib->data);
        r->sib->data = data;
        r->session = data;
        RAS1_RETURN(0u);
    }
    {
        pthread_mutex_lock(&scb->queue->mutex);
        bool full = scb->session_count >= scb->sdb->max_sessions;
        pthread_mutex_unlock(&scb->queue->mutex);
        if (full)
            RAS1_RETURN(JFQ0_CODE(JFQ1_STC_SESSIONRESOURCEUNAVAILABLE));
    }
    JFQS_sib_t *s = static_cast<JFQS_sib_t *>(calloc(1, sizeof(JFQS_sib_t)));
    if (!s)
        RAS1_RETURN(JFQ0_CODE(JFQ1_STC_NOMEMORY));
    anchor *a = resolve();
    if (RES1_Create(&s->handle, a->session_class, scb->handle, s) != 0) {
        free(s);
        RAS1_RETURN(JFQ0_CODE(JFQ1_STC_SESSIONRESOURCEUNAVAILABLE));
    }
    if (getrandom(&s->token, sizeof s->token, 0) != (ssize_t)sizeof s->token) {
        RES1_Destroy(s->handle);
        RES1_Drop(s->handle);
        free(s);
        RAS1_RETURN(JFQ0_CODE(JFQ1_STC_SESSIONRESOURCEUNAVAILABLE));
    }
    s->server = scb;
    s->data = data;
    s->cookie_version = r->conn ? r->conn->cookie_version : 0;
    // The request holds the creation use until it ends.
    r->sib = s;
    r->session = data;
    r->flags &= ~JFQS_ARB_SESSIONDELETED;
    pthread_mutex_lock(&scb->queue->mutex);
    s->next = scb->sessions;
    scb->sessions = s;
    scb->session_count++;
    pthread_mutex_unlock(&scb->queue->mutex);
    RAS1_RETURN(0u);
}


JFQ_API JFQ1_stc_t JFQ1_DeleteSession(JFQ1_activity_t h)
{
    RAS1_ENTRY();
    JFQS_req_t *r = server_request(h);
    if (!r)
        RAS1_RETURN(JFQ0_CODE(JFQ1_STC_CLIENTACTIVITY));
    if (r->flags & JFQS_ARB_SESSIONDELETED)
        RAS1_RETURN(0u);
    if (r->act.flags & JFQ0_AF_HEADERSENDED)
        RAS1_RETURN(JFQ0_CODE(JFQ1_STC_ENTITYINPROGRESS));
    if (!r->sib)
        RAS1_RETURN(JFQ0_CODE(JFQ1_STC_NOSESSION));
    unlink_session(r->sib->server, r->sib);
    r->flags |= JFQS_ARB_SESSIONDELETED;
    r->session = nullptr;
    RAS1_RETURN(0u);
}

RES1_handle_t JFQS_SessionClass(void) { return resolve()->session_class; }

// Session sweep of a server's request thread: sessions not shown since the
// last sweep end.
void JFQS_SweepSessions(JFQS_scb_t *scb)
{
    RAS1_ENTRY();
    // Only the handles leave the lock: a server being deleted meanwhile
    // destroys its sessions as children of its own resource, and a session
    // block read after the unlock may already be freed. Destroying a handle
    // that is gone answers an error and does nothing.
    std::vector<RES1_handle_t> dead;
    pthread_mutex_lock(&scb->queue->mutex);
    for (JFQS_sib_t **pp = &scb->sessions; *pp;) {
        JFQS_sib_t *s = *pp;
        if (s->touch == 0) {
            *pp = s->next;
            scb->session_count--;
            s->next = nullptr;
            dead.push_back(s->handle);
        } else {
            s->touch = 0;
            pp = &s->next;
        }
    }
    pthread_mutex_unlock(&scb->queue->mutex);
    for (RES1_handle_t handle : dead) {
        RAS1_PRINTF(RAS1_STATE, "Session %lu timed out\n", (unsigned long)handle);
        RES1_Destroy(handle);
    }
    return;
}

// --- responses ---------------------------------------------------------------------------------
namespace {
const JFQ0_ste_t *table_entry(JFQ1_stc_t status)
{
    uint32_t index = status % 4096;
    if (index < JFQ0_STATUSES && (status == 0 || JFQ0_statuses[index].http))
        return &JFQ0_statuses[index];
    return &JFQ0_statuses[37];
}
} // namespace

JFQ1_stc_t JFQS_Response(JFQS_req_t *r, JFQ1_stc_t status, uint32_t count, const JFQ1_header_t *headers)
{
    RAS1_ENTRY();
    if (r->flags & JFQS_ARB_DECLARED)
        RAS1_RETURN(JFQ0_CODE(JFQ1_STC_RESPONSEDECLARED));
    r->flags |= JFQS_ARB_DECLARED;
    r->status = status;
    if (r->version == 0)
        RAS1_RETURN(0u);
    const JFQ0_ste_t *e = table_entry(status);
    JFQ0_cdb_t *cdb = JFQ0_CDB();
    time_t now = time(nullptr);
    struct tm tm;
    gmtime_r(&now, &tm);
    char date[32];
    JFQ0_GenerateUTS(date, &tm);
    JFQ0_Printf(&r->act, "%s %u %.*s\nServer: JFQ/%u.%u (%.*s)\nDate: %s\n", r->version == 1 ? "HTTP/1.0" : "HTTP/1.1",
                e->http, (int)e->symbol_length, e->symbol, cdb->major, cdb->minor, (int)cdb->driver_length,
                cdb->driver, date);
    RAS1_RETURN(JFQ0_SendHeaders(&r->act, count, headers));
}

JFQ_API JFQ1_stc_t JFQ1_Response(JFQ1_activity_t h, JFQ1_stc_t status, uint32_t count, const JFQ1_header_t *headers)
{
    RAS1_ENTRY();
    JFQS_req_t *r = server_request(h);
    if (!r)
        RAS1_RETURN(JFQ0_CODE(JFQ1_STC_CLIENTACTIVITY));
    RAS1_RETURN(JFQS_Response(r, status, count, headers));
}

// The response-header exit: cache lines and the session cookie.
JFQ1_stc_t JFQS_TransferExit(JFQ0_activity_t *act, void *arg)
{
    JFQS_sdb_t *sdb = static_cast<JFQS_sdb_t *>(arg);
    JFQS_req_t *r = static_cast<JFQS_req_t *>(act->owner);
    auto supplied = [&](uint32_t code) { return act->supplied[code / 8] & (1u << (code % 8)); };
    if (!supplied(JFQ1_HDR_PRAGMA) && !supplied(JFQ1_HDR_EXPIRES) && !supplied(JFQ1_HDR_LASTMODIFIED) &&
        !supplied(JFQ1_HDR_CACHECONTROL))
        JFQ0_Printf(act, "Pragma: no-cache\nCache-Control: no-cache\n");
    JFQS_sib_t *s = r->sib;
    if (!s)
        return 0;
    const char *name = sdb->cookie;
    int nl = (int)sdb->cookie_length;
    if (r->flags & JFQS_ARB_SESSIONDELETED) {
        if (s->cookie_version == 4)
            JFQ0_Printf(act, "Set-Cookie: %.*s0\n", nl, name);
        return 0;
    }
    // Console sessions run console commands: their cookie stays away from
    // scripts and from other sites' requests.
    const char *attrs = r->service && r->service->handler == JFQS_ConsoleServer ? "; HttpOnly; SameSite=Strict" : "";
    char value[48];
    snprintf(value, sizeof value, "%lu-%016llx", (unsigned long)s->handle, (unsigned long long)s->token);
    const JFQS_rsb_t *svc = r->service;
    int sl = svc ? (int)svc->name_length : 0;
    const char *sn = svc ? svc->name : "";
    switch (s->cookie_version) {
    case 0:
        JFQ0_Printf(act, "Set-Cookie: %.*sa%s%s\n", nl, name, value, attrs);
        JFQ0_Printf(act, "Set-Cookie: %.*sb%s; Version=1%s\n", nl, name, value, attrs);
        JFQ0_Printf(act, "Set-Cookie: %.*sc%s; Version=1; Path=/%.*s%s\n", nl, name, value, sl, sn, attrs);
        JFQ0_Printf(act, "Set-Cookie2: %.*sd%s; Version=1; Path=/%.*s%s\n", nl, name, value, sl, sn, attrs);
        break;
    case 1:
        JFQ0_Printf(act, "Set-Cookie: %.*s%s%s\n", nl, name, value, attrs);
        break;
    case 2:
        JFQ0_Printf(act, "Set-Cookie: %.*s%s; Version=1%s\n", nl, name, value, attrs);
        break;
    default:
        break;
    }
    return 0;
}

void JFQS_Reject(JFQS_req_t *r, JFQ1_stc_t status)
{
    RAS1_ENTRY();
    const JFQ0_ste_t *e = table_entry(status);
    if (JFQS_Response(r, e->value, 0, nullptr) != 0)
        return;
    JFQ0_activity_t *act = &r->act;
    if (r->method == JFQ1_METHOD_HEAD || r->version == 0) {
        if (r->version == 0) {
            JFQ0_Entity(act, JFQ1_MEDIA_TEXT_HTML, 0);
        } else {
            return;   // headers completed when the request ends
        }
    } else {
        JFQ0_Entity(act, JFQ1_MEDIA_TEXT_HTML, 0);
    }
    if (JFQ0_Transfer(act) != 0)
        return;
    JFQ0_Printf(act,
                "<HTML><HEAD><TITLE>Norvex Vessin Monitoring HTTP Server</TITLE></HEAD><BODY><H1>HTTP Request "
                "Failure</H1>The Norvex Vessin Monitoring HTTP server was unable to process your request.<H2>Diagnostic "
                "Information</H2><UL><LI>OP Status Code: 0x%08lX<LI>Qz Status Name: %.*s",
                (unsigned long)status, (int)e->symbol_length, e->symbol);
    if (e->http)
        JFQ0_Printf(act, "<LI>HTTP Status: %u", e->http);
    if (e->reason_length)
        JFQ0_Printf(act, "<LI>Explanation: %.*s", (int)e->reason_length, e->reason);
    JFQ0_Printf(act, "</UL>");
    const JFQ1_headers_t &h = act->headers;
    if (h.count) {
        JFQ0_Printf(act, "<H2>Request Details</H2><UL>");
        for (uint32_t i = 0; i < h.count; ++i) {
            const JFQ0_hdrinfo_t &hi = h.entries[i];
            JFQ0_Printf(act, "<LI>%s: ", hi.code < JFQ0_HEADERS ? JFQ0_headers[hi.code].name : "?");
            JFQ1_Put(act, nullptr, 0);   // the text before goes first
            JFQ0_Put(act, h.end - hi.offset, hi.length, JFQ0_PUT_ESCAPE);
        }
    }
    JFQS_sdb_t *sdb = JFQS_SDB();
    JFQ0_cdb_t *cdb = JFQ0_CDB();
    JFQ0_Printf(act,
                "</UL><H2>Server Information</H2><UL><LI>Port: %lu<LI>Default Home: %.*s<LI>JFQ1 Major Version: "
                "%u<LI>JFQ1 Minor Version: %u<LI>JEN1 Major Version: %u<LI>JEN1 Minor Version: %u",
                (unsigned long)*cdb->http_port, sdb ? (int)sdb->home_length : 0, sdb ? sdb->home : "", cdb->major,
                cdb->minor, cdb->jen.version / 1000, cdb->jen.build);
    JFQ0_Printf(act, "</UL></BODY></HTML>");
    return;
}
