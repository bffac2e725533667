// The SQL1 client of the data server base library: paths to data servers,
// access plans, requests and their rows, and the routine vectors through
// which a kind of path serves them.
//
// Usage (an in-process client of the data server "SRVR01"; every call
// returns a status, 0 for success):
//
//     SQL1_Handle path, plan, request, rows;
//     SQL1_CreatePath("QZ/DS:{SERVER=SRVR01 USERID=TEST}", &path);
//     SQL1_CreateAccessPlan(path.check, path.object, "SELECT A, B FROM T.X;", &plan);
//
//     // synchronous: no notification specification
//     SQL1_Handle *outs[1] = {&rows};
//     SQL1_CreateRequest(path.check, path.object, &request, 0, 0, nullptr, 0,
//                        1, &plan, outs, nullptr);
//     struct sqlda *out;
//     SQL1_OpenRequest(request.check, request.object, nullptr);   // the sample
//     SQL1_GetOutputSQLDA(rows.check, rows.object, &out);
//     while (SQL1_Fetch(rows.check, rows.object, out) == 0)       // 514: no more rows
//         ... out->sqlvar[i].sqldata / sqllen / *sqlind ...
//     SQL1_CloseRequest(request.check, request.object);
//
//     // asynchronous: the exit runs on another thread once per sample
//     SQL1_NotifySpec spec;
//     SQL1_NotifyExit(&spec, SQL1_NOTIFY_EXIT, my_exit, my_parm);
//     SQL1_CreateRequest(path.check, path.object, &request, 0, 1000 /* ms */, &spec, 0,
//                        1, &plan, outs, nullptr);
//     SQL1_OpenRequest(request.check, request.object, nullptr);   // 0 or 517: under way
//     // my_exit(status, my_parm): status 0 rows, 517 none, 1008/1009 cancelled;
//     // fetch from `rows` as above, then SQL1_CloseRequest.
//
//     SQL1_Drop(request.check, request.object);   // no exit runs after this returns
//     SQL1_Drop(plan.check, plan.object);
//     SQL1_Drop(path.check, path.object);          // 101: the path is gone already
//
// Handles are {check word, object}: the check word holds the object's
// 16-bit id in its low half and the kind word 0x150 (336) in its high
// half. A call whose id differs from the object's answers 2 and touches
// nothing else.
//
// Kinds of path: a specification with an "NCS" section is a network path,
// served by the requester bound with jmbsqini/jmbsqcrp (its path anchor in
// the context block's requester_path_anchor, whose first word is its path
// vector); any other (a bare server name, a "QZ/DS" section) is a local
// path, served by the data server of this process through the path
// interface (vpi11int) and the path manager's create-path slot.
#pragma once
#include "jmbapi.h"
#include "jmbhandle.h"
#include "jmbsqlda.h"
#include <pthread.h>

typedef JMB_Handle SQL1_Handle;

enum : uint16_t { SQL1_KIND = 0x150 };   // the kind word of paths, requests and rowsets

// Statuses the client gives besides the kinds' own.
enum : uint32_t {
    SQL1_OK = 0,
    SQL1_BadArgument = 1,
    SQL1_Stale = 2,             // the handle no longer names its object
    SQL1_NoArea = 6,            // the SQL1 global area is not set up
    SQL1_Abend = 8,
    SQL1_PathGone = 101,        // the path ended beneath the caller
    SQL1_BadSpec = 103,         // the path specification cannot be served
    SQL1_NotAvailable = 105,    // the kind offers no such operation
    SQL1_Invalidated = 155,
    SQL1_EndOfRows = 514,
    SQL1_UnderWay = 517,        // the request's sample is still being taken
    SQL1_NoStorage = 1000,
    SQL1_Failed = 1002,         // a failure raised inside a routine
    SQL1_Cancelled = 1008,      // the request was destroyed
    SQL1_Ending = 1009,         // the path or the process is ending
};

// --- notification -----------------------------------------------------------

// Notify methods (also the completion kinds of the request options).
enum : uint32_t {
    SQL1_NOTIFY_NONE = 1,       // synchronous: no notification
    SQL1_NOTIFY_EXIT = 2,       // call the exit (target) with (status, parm)
    SQL1_NOTIFY_EVENT = 3,      // post the wait block at target
    SQL1_NOTIFY_RAW_EXIT = 9,   // call the exit (target) with (status, parm), no protection
    SQL1_NOTIFY_DIST = 10,      // a distributed request's exit with the leaf's alias as parm
};

typedef void (*SQL1_ExitFn)(uint32_t status, void *parm);

// The notification specification (also the 120-byte request options):
// thirty 32-bit words. In memory the two 16-byte fields carry native
// addresses in their first 8 bytes; on the wire only their first 4 bytes
// travel, and only for remote requesters (which do not hand addresses).
typedef struct SQL1_NotifySpec {
    uint32_t method;            // word 0
    uint32_t unused;            // word 1
    uint16_t id;                // the object the notifications concern (written by the kind)
    char eye[4];
    uint16_t pad;
    uint8_t target[16];         // word 4: exit routine or wait block
    uint8_t parm[16];           // word 8: exit parameter
    char filler[16];
    char server[16];
    uint32_t key_length;
    char key[36];               // the request's name, NUL-terminated
} SQL1_NotifySpec;
static_assert(sizeof(SQL1_NotifySpec) == 120, "thirty words");
static_assert(offsetof(SQL1_NotifySpec, target) == 16);
static_assert(offsetof(SQL1_NotifySpec, parm) == 32);
static_assert(offsetof(SQL1_NotifySpec, key_length) == 80);

// The wait block of method 3 (owned by the client; the notifier locks the
// mutex, stores the status, sets posted and signals).
typedef struct SQL1_WaitBlock {
    pthread_cond_t cond;
    pthread_mutex_t mutex;
    uint32_t status;
    uint32_t posted;
} SQL1_WaitBlock;

static inline void SQL1_NotifyExit(SQL1_NotifySpec *spec, uint32_t method, SQL1_ExitFn exit_fn, void *parm)
{
    memset(spec, 0, sizeof *spec);
    spec->method = method;
    memcpy(spec->target, &exit_fn, sizeof exit_fn);
    memcpy(spec->parm, &parm, sizeof parm);
}
static inline void SQL1_NotifyEvent(SQL1_NotifySpec *spec, SQL1_WaitBlock *block)
{
    memset(spec, 0, sizeof *spec);
    spec->method = SQL1_NOTIFY_EVENT;
    memcpy(spec->target, &block, sizeof block);
}
static inline SQL1_ExitFn SQL1_SpecExit(const SQL1_NotifySpec *spec)
{
    SQL1_ExitFn fn;
    memcpy(&fn, spec->target, sizeof fn);
    return fn;
}
static inline void *SQL1_SpecAddress(const uint8_t field[16])
{
    void *p;
    memcpy(&p, field, sizeof p);
    return p;
}

// Hands a notification to the client that waits on it (the requester's
// notify managers and path monitor call it): methods 2, 9 and 10 call the
// exit with (status, parm), method 3 posts the wait block, method 1 does
// nothing. 0; 1 for a null specification or an invalid method.
JMB_API uint32_t sql1lnr(const SQL1_NotifySpec *spec, uint32_t status);

// --- environments of path creation ------------------------------------------

typedef struct SQL1_RequesterEnv {
    uint32_t version;           // the requester's data server version
    uint32_t flags;             // 0x80000000 no decoding and no validation (in-process only),
                                // 0x80000 credentials scrambled (method in the low 8 bits)
    uint32_t system_type;
    uint32_t system_level;
    uint32_t features;          // 0x110: national language support
    uint32_t reserved;
    uint32_t build;
    char system_id[33];
} SQL1_RequesterEnv;

typedef struct SQL1_ServerEnv {   // 60 bytes
    uint32_t version;
    uint32_t unset;
    uint32_t system_type;
    uint32_t system_level;
    uint32_t flags;             // reserved1
    uint32_t start_time;        // reserved2
    uint32_t build;             // reserved3
    char system_id[32];
} SQL1_ServerEnv;
static_assert(sizeof(SQL1_ServerEnv) == 60);

// --- objects and routine vectors ----------------------------------------------

// Every path, request and rowset object of a kind begins with this head.
// The class record gives the object's vectors: {version (1 or 2), first
// vector, second vector or null}.
typedef struct SQL1_Class {
    uint32_t version;
    const void *vector;
    const void *vector2;
} SQL1_Class;

typedef struct SQL1_Object {
    char eye[4];
    uint16_t id;
    uint16_t kind;              // SQL1_KIND
    const SQL1_Class *cls;
    void *parent;
} SQL1_Object;
static_assert(offsetof(SQL1_Object, id) == offsetof(JMB_ObjectHead, check));

// A slot that the kind does not serve answers 105.
typedef uint32_t (*SQL1_NoOpFn)(uint32_t word, void *object);

// Create-path (path vector slot 7): fourteen arguments.
typedef uint32_t (*SQL1_CreatePathFn)(uint32_t word, void *creator, uint32_t start_time, uint32_t options,
                                      char *user, char *password, const char *ident, const char *resource,
                                      const char *transport, const char *notify_address,
                                      const SQL1_RequesterEnv *env, const char *spec, SQL1_ServerEnv *server_env,
                                      SQL1_Handle *path);

// The arguments of create-request (path vector slot 5).
typedef struct SQL1_RequestArgs {
    SQL1_Handle *request;           // out: the kind's request handle
    uint32_t count;                 // statements, 1 to 16
    SQL1_Handle *rowsets;           // out: one rowset (distributor) handle per statement
    uint32_t max_age;
    uint32_t interval;              // milliseconds; 0 samples on demand
    const SQL1_NotifySpec *notify;  // null: synchronous
    uint32_t word9;
    const char *texts;              // the statements one after another, each ended by NUL
    uint32_t texts_length;          // bytes at texts: no statement is read past it
    void *descriptors;              // the kind's descriptor set (network), or null
    const uint32_t *attributes;     // count, then (code, value) pairs; or null
    uint32_t *reason;               // or null
} SQL1_RequestArgs;

// The arguments of execute-transaction (path vector slot 11).
typedef struct SQL1_TransactionArgs {
    uint32_t word1, word2;
    uint32_t max_age;
    const SQL1_NotifySpec *notify;
    const char *text;
    uint32_t text_length;           // bytes at text: the statement is not read past it
    uint32_t *attributes;           // copied back
    struct sqlda *da;
    uint32_t *buffer_size;
    void *buffer;
    uint32_t *result_word;          // set to 0
    uint32_t *detail;               // the failing call's status
} SQL1_TransactionArgs;

// A kind's path vector: count 11, then the slots.
typedef struct SQL1_PathVector {
    uint32_t count;
    SQL1_NoOpFn level;                                                           // 1
    uint32_t (*destroy)(uint32_t word, void *path);                              // 2
    SQL1_NoOpFn slot3, slot4;                                                    // 3, 4
    uint32_t (*create_request)(uint32_t word, void *path, const SQL1_RequestArgs *args);   // 5
    uint32_t (*destroy_request)(uint32_t word, void *path, void *request);       // 6
    SQL1_CreatePathFn create_path;                                               // 7
    uint32_t (*ping)(uint32_t word, void *path);                                 // 8
    uint32_t (*get_attributes)(uint32_t word, void *path, uint32_t *list, uint32_t *size, void *buffer); // 9
    uint32_t (*set_attributes)(uint32_t word, void *path, uint32_t *list, uint32_t size, void *buffer);  // 10
    uint32_t (*execute_transaction)(uint32_t word, void *path, const SQL1_TransactionArgs *args);      // 11
} SQL1_PathVector;

// A kind's request vector: count 14 (or more, see slots 15 to 18).
typedef struct SQL1_RequestVector {
    uint32_t count;
    SQL1_NoOpFn level;                                                           // 1
    uint32_t (*destroy)(uint32_t word, void *request);                           // 2
    uint32_t (*access_rowsets)(uint32_t word, void *request);                    // 3: wait for a synchronous sample
    uint32_t (*release_rowsets)(uint32_t word, void *request);                   // 4
    uint32_t (*take_sample)(uint32_t word, void *request, uint32_t w1, uint32_t w2,
                            struct sqlda *input, uint32_t input_size);           // 5
    SQL1_NoOpFn slot6, slot7, slot8, slot9, slot10;                              // 6-10
    uint32_t (*get_attributes)(uint32_t word, void *request, uint32_t *list, uint32_t *size, void *buffer); // 11
    uint32_t (*set_attributes)(uint32_t word, void *request, uint32_t *list, uint32_t size, void *buffer);  // 12
    SQL1_NoOpFn slot13, slot14;                                                  // 13, 14
    // Further slots a kind may offer (count 18); the client uses them when present.
    uint32_t (*input_sqlda)(uint32_t word, void *request, struct sqlda **out);   // 15
    uint32_t (*server_request)(uint32_t word, void *request, SQL1_Handle *out);  // 16: the data server request
    SQL1_NoOpFn slot17, slot18;
} SQL1_RequestVector;

// A kind's rowset vector: count 18 (or more, see slots 19 to 21).
typedef struct SQL1_RowsetVector {
    uint32_t count;
    SQL1_NoOpFn slot1, slot2, slot3, slot4, slot5;                               // 1-5
    uint32_t (*begin_retrieval)(uint32_t word, void *rowset, uint32_t block[5], uint32_t *word2);   // 6
    uint32_t (*column_count)(uint32_t word, void *rowset, uint32_t *count);      // 7
    uint32_t (*column_list)(uint32_t word, void *rowset, void *descriptors);     // 8
    SQL1_NoOpFn slot9, slot10, slot11, slot12, slot13, slot14, slot15;           // 9-15
    uint32_t (*send_buffer)(uint32_t word, void *rowset, void *buffer, uint32_t size, uint32_t *length); // 16
    uint32_t (*get_attributes)(uint32_t word, void *rowset, uint32_t *list, uint32_t *size, void *buffer); // 17
    uint32_t (*set_attributes)(uint32_t word, void *rowset, uint32_t *list, uint32_t size, void *buffer);  // 18
    // Further slots a kind may offer (count 21); without them the client
    // cannot read rows of the kind (105).
    uint32_t (*output_sqlda)(uint32_t word, void *rowset, struct sqlda **out);   // 19
    uint32_t (*fetch)(uint32_t word, void *rowset, struct sqlda *out);           // 20: 0 a row, 514 the end
    uint32_t (*result)(uint32_t word, void *rowset, uint32_t *status, uint32_t *rows); // 21: last sample
} SQL1_RowsetVector;

// --- the SQL1 global area -------------------------------------------------------

typedef struct SQL1_Link {
    struct SQL1_Link *next, *prev;
} SQL1_Link;

// One socket on which this process receives notifications (224 bytes).
typedef struct SQL1_SocketEntry {
    uint16_t family;
    uint16_t pad;
    uint8_t address[104];
    uint32_t address_length;
    char host[100];
    uint32_t port;
    uint32_t family_status;
    uint32_t reserved;
} SQL1_SocketEntry;
static_assert(sizeof(SQL1_SocketEntry) == 224);

typedef struct SQL1_NotifyArea {
    uint32_t status;
    uint32_t capacity;
    uint16_t count;
    SQL1_SocketEntry *sockets;      // jmbdsmal storage, capacity entries
    SQL1_WaitBlock started;
} SQL1_NotifyArea;

// A path as the global path list holds it (the list is guarded by the
// paths lock): the kind's path handle, its vector and the path text.
typedef struct SQL1_PathEntry {
    SQL1_Link link;
    SQL1_Handle path;               // the kind's path {id | kind << 16, object}
    const SQL1_PathVector *vector;
    char name[256];
} SQL1_PathEntry;

// The sockets anchor of an RPC server that runs in the process (the
// context block's sockets_anchor, filled by the remote service): a count,
// then one entry per socket. SQL1_InitServer copies it.
typedef struct SQL1_ServerSocket {
    uint8_t address[104];
    uint32_t address_length;
    char name[100];             // numeric host, possibly followed by "[port]"
    uint32_t port;
} SQL1_ServerSocket;
typedef struct SQL1_ServerSockets {
    uint32_t count;
    SQL1_ServerSocket socket[1];   // count entries
} SQL1_ServerSockets;

typedef uint32_t (*SQL1_KindRoutine)(void);

typedef struct SQL1_Global {
    JMB_Handle storage;             // the GMM1 storage area for monitor entries (two words)
    SQL1_Link paths;                // sentinel of the path list
    uint32_t path_count;
    uint16_t lookup_counter;
    SQL1_NotifyArea *notify;        // points at notify_area
    void *monitor_anchor;
    pthread_mutex_t paths_lock;     // guards the path list and the monitor lists
    uint32_t options;               // 0x80 asynchronous notification
    uint32_t broker_state;          // 0x1000 the last broker lookup reached a broker
    SQL1_NotifyArea notify_area;
    SQL1_KindRoutine init, term;    // the network kind's routines (jmbsqini)
    uint32_t network_ready;         // init ran with status 0
} SQL1_Global;

// The process's area (created by jmbsqini, jmbsqcrp or vpi11int), or null.
JMB_API SQL1_Global *SQL1_GlobalArea(void);

// --- set-up -----------------------------------------------------------------------

// Sets up the client and binds the network kind: init runs once per process
// (before the first network path), term when the client ends (vpi11trm).
// 0; 4 when the client is set up already. Routines given later replace
// earlier ones until a requester serves network paths.
JMB_API uint32_t jmbsqini(uint32_t options, SQL1_KindRoutine init, SQL1_KindRoutine term);
// Opens a path as SQL1_CreatePath does, binding the network kind's
// routines first when given.
JMB_API uint32_t jmbsqcrp(const char *spec, uint32_t info, SQL1_Handle *path, uint32_t options,
                          SQL1_KindRoutine init, SQL1_KindRoutine term);
// The handle information a caller passes to jmbsqcrp/sql1cpth for the
// path handle it will fill (the client keeps none: 0).
JMB_API uint32_t sql1cpli(const SQL1_Handle *path = nullptr);
// The path interface of local paths: set up and ended by the data server
// (component "VPI1"); in a process without a data server local paths
// answer 103.
JMB_API uint32_t vpi11int(void);
JMB_API uint32_t vpi11trm(void);

// The path interface of a data server's server object (the interface
// service): the creator through which paths come in for the server. The
// interface remembers the server's name; paths created through it reach
// the path manager's create-path slot (the path anchor) with the
// interface's handle as their creator. 0; 1 for an empty or too long name
// (more than 32 bytes).
JMB_API uint32_t VPI1_CreateInterface(const char *server, uint32_t length, SQL1_Handle *out);
// Ends an interface; its handle no longer names it. 0; 2 for a stale handle.
JMB_API uint32_t VPI1_DestroyInterface(const SQL1_Handle *iface);
// Creates a path through an interface: the arguments of the create-path
// slot after its first two; an empty or absent specification names the
// interface's server. 2 for a stale interface, 103 without a path manager,
// else the path manager's status.
JMB_API uint32_t VPI1_CreatePath(const SQL1_Handle *iface, uint32_t start_time, uint32_t options, char *user,
                                 char *password, const char *ident, const char *resource, const char *transport,
                                 const char *notify_address, const SQL1_RequesterEnv *env, const char *spec,
                                 SQL1_ServerEnv *server_env, SQL1_Handle *path);

// Kept for callers of the first interface: local requests and rowsets
// carry their vectors in their class records, so nothing needs handing
// over. 0.
JMB_API uint32_t SQL1_RegisterLocalKind(const SQL1_RequestVector *requests, const SQL1_RowsetVector *rowsets);
// The data server at start: copies the sockets of its RPC server (the
// context's sockets anchor) into the notify area, once. 0.
JMB_API uint32_t SQL1_InitServer(void);
// Drops the client's paths that run over the kind's path object `path`
// (the session id of a session that failed), with their requests and
// plans. The number dropped in *count (may be null). 0.
JMB_API uint32_t SQL1_DestroyCreatorPaths(const void *creator, uint32_t *count);

// --- client operations --------------------------------------------------------------

JMB_API uint32_t SQL1_CreatePath(const char *spec, SQL1_Handle *path);
JMB_API uint32_t SQL1_CreateAccessPlan(uint32_t path_word, void *path, const char *text, SQL1_Handle *plan);
// request_plans: plan_count pointers to handles that receive the request's
// SQL objects (one per plan; the rows of plan i are fetched through the
// i-th), or null. attributes: count, then (code, value) pairs; codes 1
// BOUNDARY, 2 OFFSET, 8 SUPPRESS, 9 CODEPAGE, 10 LANGUAGEID, and the
// kind's others; or null.
JMB_API uint32_t SQL1_CreateRequest(uint32_t path_word, void *path, SQL1_Handle *request, uint32_t max_age,
                                    uint32_t interval, const SQL1_NotifySpec *notify, uint32_t reserved,
                                    uint32_t plan_count, const SQL1_Handle *plans,
                                    SQL1_Handle *const *request_plans, const uint32_t *attributes);
JMB_API uint32_t SQL1_GetInputSQLDA(uint32_t word, void *request, struct sqlda **out);
JMB_API uint32_t SQL1_GetOutputSQLDA(uint32_t word, void *request_plan, struct sqlda **out);
// Takes a sample: synchronous requests return when the rows are there (0
// rows, 517 a row limit); asynchronous ones answer 517 while under way and
// notify. input may be null.
JMB_API uint32_t SQL1_OpenRequest(uint32_t word, void *request, struct sqlda *input);
JMB_API uint32_t SQL1_Open(uint32_t word, void *request, struct sqlda *input);
// The next row of a request plan: 0 with the row in `out`, 514 at the end.
JMB_API uint32_t SQL1_Fetch(uint32_t word, void *request_plan, struct sqlda *out);
JMB_API uint32_t SQL1_CloseRequest(uint32_t word, void *request);
JMB_API uint32_t SQL1_Close(uint32_t word, void *request);
// Drops a path (its requests and plans with it), a request (waiting for a
// running exit; none runs after it returns) or a plan. 101 when the path
// ended beneath the caller.
JMB_API uint32_t SQL1_Drop(uint32_t word, void *object);
JMB_API uint32_t SQL1_DestroyRequest(uint32_t word, void *request);
JMB_API uint32_t SQL1_DropPlan(uint32_t word, void *plan);
JMB_API uint32_t SQL1_DropPath(uint32_t word, void *path);
// Path attributes: list = count, then (code, value) pairs (9, 10, 11, 12,
// 100, 101, 102, 109, ...); values filled. out_word (may be null) set to 0.
JMB_API uint32_t SQL1_GetPathAttributes(uint32_t word, void *path, uint32_t *list, uint32_t *out_word,
                                        uint32_t reserved);
JMB_API uint32_t SQL1_SetPathAttributes(uint32_t word, void *path, uint32_t *list);
// A request's attributes (request handle), or a request plan's (attribute
// 4: the rows of its last sample).
JMB_API uint32_t SQL1_GetAttributes(uint32_t word, void *object, uint32_t *list);
// A request plan's result: the status of its last sample (0, 517, ...).
JMB_API uint32_t SQL1_ReadResult(uint32_t word, void *request_plan, uint32_t *result);

// The attribute block of a request plan: state is the last fetch status
// (0 before the first, 514 once the rows are read).
typedef struct SQL1_AttributeBlock {
    uint32_t state;
    uint32_t result;
    uint32_t rows;
    uint32_t fetched;
} SQL1_AttributeBlock;
JMB_API uint32_t SQL1_GetAttributeBlock(uint32_t word, void *request_plan, SQL1_AttributeBlock *out);
// The data server request behind a request of a local path.
JMB_API uint32_t SQL1_GetServerRequest(uint32_t word, void *request, SQL1_Handle *out);
// One statement run once on the path (the kind's transaction): 0, or the
// kind's status; *detail (may be null) the failing step's status.
JMB_API uint32_t SQL1_ExecuteTransaction(uint32_t word, void *path, const char *text, uint32_t *attributes,
                                         uint32_t *detail);
