// Internal interface of the HTTP server side: the server descriptor block,
// thread queues, servers, services, sessions, publications, directory
// entries, connections and request blocks. Shared by the server files
// (jfq_server.cpp, jfq_conn.cpp, jfq_directory.cpp, jfq_builtin.cpp).
#pragma once

#include "jfq0.h"
#include "res1.h"

#include <pthread.h>

struct JFQS_sdb;
struct JFQS_tqa;

// --- thread queues -------------------------------------------------------------------
typedef struct JFQS_qe {
    struct JFQS_qe *next;
    void *context;
    void *data;
    uint32_t parm;
} JFQS_qe_t;

typedef void (*JFQS_routine_t)(struct JFQS_tqa *queue);

typedef struct JFQS_tqa {
    struct JFQS_tqa *next;
    struct JFQS_sdb *sdb;
    JFQS_qe_t *head, *tail, *free_list;
    JFQS_routine_t routine;
    void *context;
    pthread_mutex_t mutex;
    pthread_cond_t cond;
    uint32_t backlog, backlog_hw;
    uint32_t active, active_hw;
    uint32_t threads, limit;
    uint32_t deadline;
    uint32_t max_backlog;              // 0: no bound
    char name[64];
} JFQS_tqa_t;

// Queue parameters of the Inbound queue.
enum : uint32_t { JFQS_IN_DATA = 0, JFQS_IN_DISCONNECT = 1, JFQS_IN_CONNECT = 2, JFQS_IN_RESUME = 3 };

// --- servers, services, sessions ------------------------------------------------------
struct JFQS_scb;
typedef struct JFQS_rsb {
    struct JFQS_rsb *next;
    struct JFQS_scb *server;
    uint32_t user;
    JFQ1_handler_t handler;
    const char *name;
    uint32_t name_length;
    const char *path;
    uint32_t path_length;
} JFQS_rsb_t;

typedef struct JFQS_sib {
    struct JFQS_sib *next;
    struct JFQS_scb *server;
    RES1_handle_t handle;
    uint64_t token;                    // must match the cookie's token
    void *data;
    uint32_t cookie_version;
    uint32_t touch;
} JFQS_sib_t;

typedef struct JFQS_scb {
    struct JFQS_scb *next, *prev;
    JFQS_rsb_t *services;
    JFQS_rsb_t *own;
    JFQS_tqa_t *queue;
    struct JFQS_sdb *sdb;
    RES1_handle_t handle;
    JFQ1_sessiondtor_t dtor;
    uint32_t timeout;                  // 0: no sessions
    JFQS_sib_t *sessions;              // under the request queue's mutex
    uint32_t session_count;
    uint32_t linked;                   // in the server list
} JFQS_scb_t;

// --- publications ---------------------------------------------------------------------
struct JFQS_dir;
typedef struct JFQS_slot {
    struct JFQS_dir *entry;
    uint32_t port;
} JFQS_slot_t;

struct JFQS_spb;
typedef struct JFQS_pub {
    struct JFQS_pub *next;
    struct JFQS_spb *svcpt;
    char *description;
    uint32_t description_length;
    char *path;                        // with its leading "/"
    uint32_t path_length;
} JFQS_pub_t;

enum : uint32_t { JFQS_SP_LOCAL = 0x1 };
typedef struct JFQS_spb {
    struct JFQS_spb *next;
    JFQS_pub_t *pubs;
    char *name;
    uint32_t name_length;
    JFQS_slot_t *slots;                // one per directory entry
    uint32_t flags;
} JFQS_spb_t;

// --- directory entries -------------------------------------------------------------------
enum : uint16_t { JFQS_DIR_SECONDARY = 0x1, JFQS_DIR_RETRY = 0x2, JFQS_DIR_GIVENUP = 0x4 };
typedef struct JFQS_dir {
    struct JFQS_dir *next;
    const JFQ0_tpe_t *protocol;
    const JFQ0_sche_t *scheme;
    char protseq_name[32];
    JFQC_uri_t target;                 // the primary's directory service
    uint32_t well_known;
    uint32_t own_port;
    uint16_t flags;
    uint16_t index;
    uint16_t failed;
} JFQS_dir_t;

// --- file types --------------------------------------------------------------------------
typedef struct JFQS_ftype {
    struct JFQS_ftype *next;
    uint32_t subtype;
    uint32_t type;
    char suffix[64];
    uint32_t suffix_length;
    char name[32];
    uint32_t name_length;
} JFQS_ftype_t;

// --- the server descriptor block ---------------------------------------------------------
enum : uint32_t {
    JFQS_SDB_INITIALISED = 0x1, JFQS_SDB_DISABLED = 0x2, JFQS_SDB_LISTENING = 0x4, JFQS_SDB_NOCONSOLE = 0x8,
    JFQS_SDB_UNLISTED = 0x10,
};

struct JFQS_conn;
struct JFQS_req;
typedef struct JFQS_sdb {
    JFQS_scb_t servers;                // list anchor (next/prev)
    JFQS_dir_t *entries;
    JFQS_tqa_t *queues;
    JFQS_tqa_t *inbound, *outbound, *listen, *directory;
    JEN1_server_t *transport;
    pthread_mutex_t mutex;
    pthread_cond_t cond;
    BSS1_lock_t lock;                  // the process lock
    struct JFQS_req *free_requests;
    uint32_t flags;
    uint32_t server_count;
    char cookie[16];
    uint32_t cookie_length;
    char home[256];
    uint32_t home_length;
    JFQ0_cdb_t *cdb;
    JFQS_ftype_t *ftypes;
    uint32_t maxage;
    JFQS_rsb_t *top;                   // own services of all servers
    JFQS_scb_t *builtin;
    JFQS_spb_t *svcpts;
    uint32_t threads;
    char svcpt[128];
    uint32_t svcpt_length;
    JFQ1_client_t clients[2];          // 0: directory, 1: forwarding
    uint32_t connections;              // accepted in total
    uint32_t live_connections;
    uint16_t entry_count;
    uint16_t retries;
    uint32_t stack_kb;
    char localhost[128];
    // Bounds and settings of this platform (see the README).
    uint32_t max_connections;          // JFQ_MAXCONNECTIONS
    uint32_t max_backlog;              // JFQ_MAXBACKLOG, per server request queue
    uint32_t max_sessions;             // JFQ_MAXSESSIONS, per server
    uint32_t idle_timeout;             // JFQ_IDLETIMEOUT, seconds
    uint32_t proxy_any;                // JFQ_PROXYANY
    uint32_t console_plain;            // JFQ_CONSOLEPLAIN
    struct JFQS_conn *conns;           // live connections (Inbound thread only)
    pthread_mutex_t slot_mutex[8];
    pthread_cond_t slot_cond[8];
} JFQS_sdb_t;

// --- connections and requests --------------------------------------------------------------
enum : uint32_t { JFQS_CONN_CLOSED = 0x1, JFQS_CONN_FREED = 0x2, JFQS_CONN_BUSY = 0x4 };

typedef struct JFQS_conn {
    JFQ0_acb_t acb;                    // first: the message layer's view
    JFQS_sdb_t *sdb;
    struct JFQS_conn *next, *prev;     // the live list (Inbound thread)
    uint32_t sflags;
    uint32_t slot;
    struct JFQS_req *current;
    JFQS_dir_t *listener;
    JEN1_buffer_t *out_head, *out_tail;
    JEN1_buffer_t *held_head, *held_tail;   // input waiting while a request is in progress
    uint32_t held;
    uint32_t inflight;                 // data buffers queued to Inbound, not yet taken
    uint32_t session_id;
    uint64_t session_token;
    uint32_t queued;                   // output buffers waiting or being sent
    uint32_t sending;                  // a thread sends the output chain
    uint32_t send_again;               // the circuit became writable meanwhile
    uint32_t use;
    uint32_t cookie_version;
    uint32_t idle_since;
    uint32_t secure;                   // arrived on an https listener
    uint32_t loopback;                 // the peer is this host
    char local_ip[64];
    char peer[96];
    uint32_t peer_length;
} JFQS_conn_t;

enum : uint32_t {
    JFQS_ARB_DECLARED = 0x1, JFQS_ARB_SESSIONDELETED = 0x2, JFQS_ARB_PROXY = 0x4, JFQS_ARB_SVCPT = 0x8,
    JFQS_ARB_FORWARD = 0x10, JFQS_ARB_FIRSTBUFFER = 0x20,
};

typedef struct JFQS_req : JFQS_arb_t {
    JFQ0_activity_t act;
    JFQS_conn_t *conn;
    JFQS_rsb_t *service;
    JFQS_sib_t *sib;
    uint32_t flags;
    JFQ1_stc_t status;
    JFQS_spb_t *svcpt;
    struct JFQS_req *next_free;
} JFQS_req_t;

// --- routines shared by the server files ---------------------------------------------------
JFQ_API JFQS_sdb_t *JFQS_SDB(void);    // null when the server side does not run
uint32_t JFQS_Now(void);
JFQ1_stc_t JFQS_InitTQA(JFQS_sdb_t *sdb, JFQS_tqa_t **out, JFQS_routine_t routine, void *context, uint32_t limit,
                        const char *name);
JFQ1_stc_t JFQS_Queue(JFQS_tqa_t *q, void *context, void *data, uint32_t parm);
// 1 element, 0 stopped, -1 timed out; *e: the previous element in, the next out.
int JFQS_Dequeue(JFQS_tqa_t *q, JFQS_qe_t **e, uint32_t timeout);
JFQ1_stc_t JFQS_Spawn(JFQS_tqa_t *q);

JFQS_spb_t *JFQS_Publish(JFQS_sdb_t *sdb, const char *sp, uint32_t splen, const char *path, uint32_t pathlen,
                         const char *desc, uint32_t desclen, uint32_t flags);
JFQ1_stc_t JFQS_Response(JFQS_req_t *r, JFQ1_stc_t status, uint32_t count, const JFQ1_header_t *headers);
void JFQS_Reject(JFQS_req_t *r, JFQ1_stc_t status);

// Connections (jfq_conn.cpp).
void JFQS_InboundQueueManager(JFQS_tqa_t *q);
void JFQS_OutboundQueueManager(JFQS_tqa_t *q);
void JFQS_RequestQueueManager(JFQS_tqa_t *q);
void *JFQS_ListenThread(void *arg);
// The text of an address without its endpoint (numeric IP), "" when none.
void JFQS_AddressIP(const uint8_t *address, uint32_t length, char *ip, uint32_t size);
// Whether a host name or address names this host (for a connection: its local address too).
bool JFQS_IsLocalHost(const JFQS_sdb_t *sdb, const JFQS_conn_t *conn, const char *host, uint32_t length);

// Directory (jfq_directory.cpp).
void JFQS_BuildDirectory(JFQS_sdb_t *sdb);
void JFQS_ListenQueueManager(JFQS_tqa_t *q);
void JFQS_DirectoryQueueManager(JFQS_tqa_t *q);
void JFQS_DirectoryEvent(JFQS_sdb_t *sdb, JFQS_dir_t *entry, uint32_t code);
JFQ1_stc_t JFQS_DirectoryServer(JFQS_arb_t *request);

// Built-in services (jfq_builtin.cpp).
JFQ1_stc_t JFQS_IndexServer(JFQS_arb_t *request);
JFQ1_stc_t JFQS_FileServer(JFQS_arb_t *request);
JFQ1_stc_t JFQS_ConsoleServer(JFQS_arb_t *request);
JFQ_API JFQ1_stc_t JFQS_GenerateHTML(JFQS_arb_t *request, const char *text, uint32_t length);
JFQ1_stc_t JFQS_ProxyRequest(JFQS_arb_t *request, const char *uri, uint32_t length, bool keep_host);
void JFQS_AddFiletype(JFQS_sdb_t *sdb, uint32_t subtype, const char *text, uint32_t length);

// The operating-system logon the console uses; tests put a double in its place.
typedef uint32_t (*JFQS_login_t)(const char *user, uint32_t userlen, const char *password, uint32_t pwlen);
JFQ_API void JFQS_SetLogin(JFQS_login_t routine);

inline JFQS_req_t *JFQS_Request(JFQS_arb_t *a) { return static_cast<JFQS_req_t *>(a); }
