// The data server frame: the server control block, the operator command
// tree, started programs, the operator interface and its information
// blocks, the server objects and the logon sessions. Other modules of the
// process reach these through the context block of jmbbase (the control
// block, the operator interface block, the server vector); the program and
// the tests link the frame's static library directly.
#pragma once
#include <pthread.h>
#include <stdint.h>
#include <stddef.h>

#include "gmm1.h"
#include "jmbhandle.h"

namespace jmbds {

// --- phases, statuses, reasons ---------------------------------------------
enum : uint32_t {
    PHASE_CONFIG = 32,
    PHASE_INIT = 1,
    PHASE_ACTIVE = 2,
    PHASE_SHUTDOWN = 4,
    PHASE_SHUTDOWN1 = 8,
    PHASE_ABORT = 16,
};
enum : uint32_t {
    REASON_NEUTRAL = 26,
    REASON_LATER = 48,
    REASON_SYNTAX = 1,
    REASON_DUPLICATE = 34,
    REASON_NOSTORAGE = 41,
};
// The status of a run that an abend ended outside every inner step.
constexpr uint32_t STATUS_ABEND = 8599;

// --- counted text ------------------------------------------------------------
struct CText {
    char *text;
    uint32_t size;
    uint32_t length;
};

// A simple intrusive list: first, last and the anchor word of the record.
template <class T> struct List {
    T *head;
    T *tail;
    void *anchor;
    void push_front(T *r)
    {
        r->prev = nullptr;
        r->next = head;
        if (head)
            head->prev = r;
        else
            tail = r;
        head = r;
    }
    void push_back(T *r)
    {
        r->next = nullptr;
        r->prev = tail;
        if (tail)
            tail->next = r;
        else
            head = r;
        tail = r;
    }
    void unlink(T *r)
    {
        (r->prev ? r->prev->next : head) = r->next;
        (r->next ? r->next->prev : tail) = r->prev;
        r->next = r->prev = nullptr;
    }
};

// --- command tree --------------------------------------------------------------
typedef uint32_t (*CmdHandler)(uint32_t phase, CText *operand, uint32_t validate, uint32_t *reason);
typedef uint32_t (*CmdHandlerRsp)(uint32_t phase, CText *operand, uint32_t validate, uint32_t *reason,
                                  void *response);

enum : uint32_t { NODE_HAS_WORDS = 1, NODE_COMMAND = 2, NODE_BUILTIN = 4 };

struct CmdNode {
    CmdNode *next;
    char word[20];
    uint32_t mask;
    uint32_t min_length;
    uint32_t word_length;
    uint32_t kind;
    union {
        CmdNode *children;
        void *handler;
    };
    uint32_t type;
};

// Response block of commands that answer with lines.
struct RspEntry {
    RspEntry *next, *prev;
    char text[1];
};
struct RspBlock {
    char eye[4];           // "OPRR"
    List<RspEntry> entries;
    uint32_t flags;        // 0x80000000 entries not owned, 0x40000000 buffer not owned
    void *buffer;
};
constexpr uint32_t RSP_ENTRIES_NOT_OWNED = 0x80000000u, RSP_BUFFER_NOT_OWNED = 0x40000000u;

// Who asks for a command: the kinds whose commands are limited (remote
// callers and SQL clients may run only DISPLAY unless they come from this
// host or from a validated operator's session).
enum : uint32_t {
    CALLER_CONFIG = 0,
    CALLER_INPROCESS = 1,
    CALLER_REMOTE = 2,
    CALLER_SQL = 3,
    CALLER_PIPE = 4,
};
struct CmdCaller {
    uint32_t kind;
    const char *address;   // remote: the caller's address ("family:host[port]")
    void *session;         // remote: its session id; SQL: the path (session id)
};

// --- started programs ------------------------------------------------------------
struct CmdBuffer {
    char *text;
    uint32_t size;
    uint32_t length;
};
typedef uint32_t (*ProgramEntry)(CmdBuffer *parameters);

struct BSCS;
struct Task {
    Task *next, *prev;
    BSCS *server;
    uint32_t task_id;
    pthread_t thread;
    ProgramEntry entry;
    CmdBuffer *buffer;
    char module[16];
    char program[16];
    char kind[8];
    uint32_t stopped;
    uint32_t start_phase;
};

// --- sessions ----------------------------------------------------------------------
struct Session {
    Session *next, *prev;
    void *session_id;       // the path object's address
    uintptr_t path_handle;  // its check word
    void *partner;          // the path object (address text at byte 136)
    char user[17];
    char server[11];
};

// --- own environment, registered areas ---------------------------------------------
struct EnvEntry {
    EnvEntry *next, *prev;
    uint32_t name_length;
    uint32_t value_length;
    char name[128];
    char value[128];
};
struct AreaRecord {
    AreaRecord *next, *prev;
    GMM1_handle_t area;
};

// Deferred operator command.
struct Deferred {
    Deferred *next, *prev;
    char text[84];
};

// --- remote service task block --------------------------------------------------------
struct NcsTaskBlock {
    pthread_t *thread_slot;
    volatile uint32_t active;
    uint32_t hub, eib, tcpip, sna;
    uint32_t *phase;
    const char *failure;
    uint32_t (*active_entry)();
    uint32_t (*deactive_entry)();
};

struct ShutdownSignal {
    pthread_cond_t cond;
    pthread_mutex_t mutex;
    uint32_t kind;
    uint32_t posted;
};

struct OperInterface;

// The server control block.
struct BSCS {
    OperInterface *oper;
    uint32_t stack_size;
    char prefix[8];
    uint8_t prefix_length;
    char gork[8];
    List<Deferred> deferred;
    pthread_mutex_t server_mutex;
    List<Session> sessions;
    List<Task> tasks;
    List<EnvEntry> env;
    List<AreaRecord> areas;
    pthread_t supervisor;
    void *server_objects[2];
    GMM1_handle_t storage;
    GMM1_handle_t pib;
    GMM1_handle_t cmde;
    GMM1_handle_t env_area;
    GMM1_handle_t gmmq;
    CmdNode *root;
    uint32_t phase;
    pthread_t rpc_thread;
    ShutdownSignal shutdown;
    NcsTaskBlock *task_block;
    uint32_t last_task_id;
    void *info[3];
    pthread_mutex_t task_mutex;
};

struct FailureRecord {
    const char *text;
    uint32_t phase;
    char buffer[96];   // room for a composed text ("CMD(...)")
};

// --- information blocks --------------------------------------------------------------
struct SocketEntry {
    uint8_t bytes[140];   // 16-bit socket number, value at byte 4, text from byte 10
};
static_assert(sizeof(SocketEntry) == 140);
struct CommonInfo {
    uint32_t flags;
    uint32_t start_time[2];
    uint32_t os;
    uint32_t os_level;
    uint8_t spare[28];
};
static_assert(sizeof(CommonInfo) == 48);
struct ServerInfo {
    uint32_t version;
    uint32_t flags;
    char node_id[64];
    uint32_t node_id_length;
    char server_id[10];
    uint16_t capacity;
    uint16_t valid;
    SocketEntry socket[10];
    uint32_t build_number;
    char build_driver[16];
    uint8_t spare[8];
};
static_assert(offsetof(ServerInfo, node_id_length) == 72);
static_assert(offsetof(ServerInfo, server_id) == 76);
static_assert(offsetof(ServerInfo, capacity) == 86);
static_assert(offsetof(ServerInfo, socket) == 90);
static_assert(sizeof(ServerInfo) == 1520);
struct RequesterInfo {
    uint32_t version;
    uint32_t flags;
    uint16_t capacity;
    uint16_t valid;
    SocketEntry socket[10];
    uint32_t build_number;
    char build_driver[16];
    uint8_t spare[1440 - 1432];
};
static_assert(offsetof(RequesterInfo, socket) == 12);
static_assert(sizeof(RequesterInfo) == 1440);
constexpr uint32_t INFO_HUB = 0x80000000u, INFO_EIB = 0x40000000u, INFO_FTO = 0x20000000u;

// --- operator interface -------------------------------------------------------------
struct OperVector1 {
    uint32_t (*DefineCommand)(CText *words, uint32_t mask, void *handler, uint32_t *reason);
    uint32_t (*DropCommand)(CText *words, uint32_t *reason);
    uint32_t (*ProcessCommand)(uint32_t phase, CText *text, uint32_t validate, uint32_t *reason);
    uint32_t (*GetEnv)(const char *name, const char **value);
    uint32_t (*setenv)(const char *text);
    uint32_t (*CheckEnv)(const char *name, const char *expected);
    uint32_t (*QueryInfo)(CommonInfo **common, ServerInfo **server, RequesterInfo **requester);
    uint32_t (*QueryPhase)();
    const char *(*QueryName)(uint32_t number);
    uint32_t (*DefineCmdWithRsp)(CText *words, uint32_t mask, void *handler, uint32_t *reason, uint32_t type);
    // caller: who asks (null: a component of this process).
    uint32_t (*ProcessCmdWithRsp)(uint32_t phase, CText *text, uint32_t validate, uint32_t *reason,
                                  void *response, const CmdCaller *caller);
    uint32_t (*DestroyRspBlk)(void *response);
};
struct OperVector2 {
    uint32_t (*SetPathHandle)(void *session, uintptr_t path_handle, void *partner);
    uint32_t (*Logon)(void *session, const char *user, const char *server);
    int32_t (*Logoff)(void *session);
    int32_t (*LogonFailed)(void *session);
    int32_t (*SessionFail)(void *session);
    uint32_t (*RegisterGMM)(uint32_t word1, void *word2);
    uint32_t (*DeregisterGMM)(uint32_t word1, void *word2);
    uint32_t (*RegisterInfo)(uint32_t block, uint32_t code, const void *data, uint32_t length);
};
struct OperInterface {
    uint32_t version;    // 2
    uint32_t revision;   // 400
    const OperVector1 *v1;
    const OperVector2 *v2;
};

// --- entry points ----------------------------------------------------------------------
// Start-up and shutdown (jmbmain.cpp).
uint32_t jmbmain(int argc, char **argv);
uint32_t Supervisor(BSCS *b, FailureRecord *failure, uint32_t *reason);
uint32_t Active();
uint32_t Deactive();
void ConfigCmds(BSCS *b);
uint32_t WaitForShutdown(ShutdownSignal *s, uint32_t *kind);
BSCS *LockServerBlock();
void UnlockServerBlock();
BSCS *Block();                        // the control block of the context block, or null
NcsTaskBlock *TaskBlock();
// Steps of jmbmain that set up and release the control block (the areas,
// the operator interface and the command tree), shared with the tests.
uint32_t SetUpBlock(BSCS *b, uint32_t *reason);
void TearDownBlock(BSCS *b);
void ReleaseBlock(BSCS *b);
uint32_t QueuePhaseLine(BSCS *b, const char *text, uint32_t length);   // deferred list, tail
// Configuration reading and the environment commands (testable on their own).
uint32_t Configure(BSCS *b, FailureRecord *failure, uint32_t *validate);   // file or environment
uint32_t RefuseConfigName(FailureRecord *failure, uint32_t *validate);
void ReadLibraryNames();
uint32_t ReadConfig(BSCS *b, const char *path, FailureRecord *failure, uint32_t *validate);
uint32_t EnvironmentCommands(BSCS *b, FailureRecord *failure, uint32_t *validate);
uint32_t QueueList(BSCS *b, const char *verb, const char *value, FailureRecord *failure, uint32_t *validate);
uint32_t QueueStartLists(BSCS *b, FailureRecord *failure, uint32_t *validate);
void FreeDeferred(BSCS *b);

// Command tree (jmbmacmd.cpp).
uint32_t DefineCmdWithRsp(CText *words, uint32_t mask, void *handler, uint32_t *reason, uint32_t type);
uint32_t DefineCommand(CText *words, uint32_t mask, void *handler, uint32_t *reason);
uint32_t DropCommand(CText *words, uint32_t *reason);
uint32_t LocateCommand(uint32_t phase, char *text, uint32_t size, uint32_t length, void **handler, CText *operand,
                       uint32_t *type, uint32_t *reason);
uint32_t ProcessCmdWithRsp(uint32_t phase, CText *text, uint32_t validate, uint32_t *reason, void *response,
                           const CmdCaller *caller);
uint32_t ProcessCommand(uint32_t phase, CText *text, uint32_t validate, uint32_t *reason);
uint32_t DestroyRspBlk(void *response);
uint32_t DefineCommandTable(uint32_t *reason);
uint32_t DefineFrameCommands();   // TRACE and INIT
uint32_t DropTraceCommand();
bool caller_may_run(const CmdCaller *caller);
// Text helpers for callers with a plain string.
uint32_t RunCommand(uint32_t phase, const char *text, uint32_t validate, uint32_t *reason,
                    const CmdCaller *caller = nullptr, void *response = nullptr);

// Started programs (jmbops1.cpp).
uint32_t StartCommand(uint32_t phase, CText *operand, uint32_t validate, uint32_t *reason);
uint32_t StopCommand(uint32_t phase, CText *operand, uint32_t validate, uint32_t *reason);
uint32_t DeleteCommand(uint32_t phase, CText *operand, uint32_t validate, uint32_t *reason);
uint32_t InitCommand(uint32_t phase, CText *operand, uint32_t validate, uint32_t *reason);
uint32_t StopTask(Task *task, uint32_t *reason);
void PublishThreadAttributes(pthread_attr_t *local, pthread_attr_t *global);

// Operator interface, information blocks, own environment (jmbdsc1.cpp).
uint32_t OPER_Initialize();
uint32_t OPER_Terminate();
uint32_t GetEnv(const char *name, const char **value);
uint32_t SetOwnEnv(const char *text);
uint32_t CheckEnv(const char *name, const char *expected);
uint32_t QueryInfo(CommonInfo **common, ServerInfo **server, RequesterInfo **requester);
uint32_t RegisterInfo(uint32_t block, uint32_t code, const void *data, uint32_t length);
uint32_t QueryPhase();
void SetPhase(uint32_t phase);
const char *QueryName(uint32_t number);
uint32_t SetName(uint32_t number, const char *text);
uint32_t RegisterGMM(uint32_t word1, void *word2);
uint32_t DeregisterGMM(uint32_t word1, void *word2);
uint32_t BuildNumber(const char *date, const char *driver, const char *component, uint32_t *version, char *text,
                     size_t size);
uint32_t DisplayInfo(uint32_t phase, CText *operand, uint32_t validate, uint32_t *reason);
extern OperInterface OPER;

// Server objects and components (jmbsqisv.cpp).
struct Component {
    uint32_t (*initialize)();
    uint32_t (*terminate)();
    const char *name;
    const char *initialize_name;
    const char *terminate_name;
    uint32_t failure_mode;     // 0 fatal, 1 trace and go on, 2 ignore
};
constexpr uint32_t COMPONENTS = 17;
extern Component component_table[COMPONENTS];
uint32_t InitializeServer(const char **failure, uint32_t *reason);
uint32_t TerminateServer(uint32_t *mode, const char **failure, void *objects, uint32_t *reason);
struct TextDesc {
    char *text;
    uint16_t size;
    uint16_t length;
};
uint32_t CreateServer(const TextDesc *name, JMB_Handle *server, uint32_t *reason);
uint32_t DestroyServer(const TextDesc *name, uint32_t *reason);
uint32_t LocateServer(const TextDesc *name, JMB_Handle *server, uint32_t *reason);
void *LocateInterface(const char *name, uint32_t length);
uint32_t QueryServers(const JMB_Handle *server, JMB_Handle *out, TextDesc *name, TextDesc *node, TextDesc *family,
                      uint32_t *reason);
uint32_t SetAddressFamily(const JMB_Handle *server, const TextDesc *family, uint32_t *reason);
uint32_t SetServerCatalog(const JMB_Handle *server, const JMB_Handle *catalog);
uint32_t LocateServerCatalog(const JMB_Handle *server, JMB_Handle *catalog, uint32_t *reason);
uint32_t QueryServerCatalog(const JMB_Handle *server, TextDesc *name, uint32_t *reason);
uint32_t GetNodeName(char *buffer, uint32_t size, uint32_t *length);
void OperCommand(uint32_t mode);
uint32_t SQL1_InitServer();
uint32_t SQLR_TermServer();
uint32_t SetServerCommand(uint32_t phase, CText *operand, uint32_t validate, uint32_t *reason);
uint32_t SetCatalogCommand(uint32_t phase, CText *operand, uint32_t validate, uint32_t *reason);
uint32_t DisplayServerCommand(uint32_t phase, CText *operand, uint32_t validate, uint32_t *reason);

// Sessions and logon (jmbmalgn.cpp, jmblgwnt.cpp).
uint32_t Logon(void *session, const char *user, const char *server);
int32_t Logoff(void *session);
int32_t LogonFailed(void *session);
int32_t SessionFail(void *session);
uint32_t SetPathHandle(void *session, uintptr_t path_handle, void *partner);
uint32_t LogonValidate(const char *user, char *password, const void *resource, uint32_t method);
// The result of LogonValidate for a PAM result (mapping kept testable).
uint32_t LogonResult(int pam_result);
bool SessionIsOperator(void *session);

// Remote service start and stop (jmbmarpc.cpp).
uint32_t OpenCommand(uint32_t phase, CText *operand, uint32_t validate, uint32_t *reason);
uint32_t CloseCommand(uint32_t phase, CText *operand, uint32_t validate, uint32_t *reason);
uint32_t InitRPC(BSCS *b);
void TermRPC(BSCS *b);

// Commands that change the running state (jmbmacmd.cpp).
uint32_t ShutdownCommand(uint32_t phase, CText *operand, uint32_t validate, uint32_t *reason);
uint32_t RefreshCatalog(uint32_t phase, CText *operand, uint32_t validate, uint32_t *reason);
uint32_t SwitchHUB(uint32_t phase, CText *operand, uint32_t validate, uint32_t *reason, void *response);

} // namespace jmbds
