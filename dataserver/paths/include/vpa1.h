// The path manager VPA1: one path object per open path of a requester to
// this data server, hung off one anchor, served through the two path
// vectors; requests, transactions and attributes over a path; the
// notification of requesters; path termination.
#pragma once
#include "jmbhandle.h"
#include "sql1.h"
#include <stdint.h>
#include <string>
#include <vector>

// --- statuses ------------------------------------------------------------------
#define VPA1_STATUS_TABLE(X)                                                         \
    X(OK, 0)                                                                        \
    X(BadArgument, 1)                                                               \
    X(Stale, 2)                                                                     \
    X(Duplicate, 4)                                                                 \
    X(AlreadyEnded, 5)                                                              \
    X(NoRecord, 7)                                                                  \
    X(Abend, 8)                                                                     \
    X(NotAvailable, 101)                                                            \
    X(NoServer, 103)                                                                \
    X(LevelOnly, 105)                                                               \
    X(BindFailed, 153)                                                              \
    X(NoSample, 302)                                                                \
    X(BadAttribute, 304)                                                            \
    X(BadCount, 308)                                                                \
    X(NoStorage, 1000)                                                              \
    X(TooMany, 1002)                                                                \
    X(EmptyUser, 1005)                                                              \
    X(DecodeFailed, 1007)                                                           \
    X(ExitFailed, 1012)                                                             \
    X(TxCreate, 1016)                                                               \
    X(TxSample, 1017)                                                               \
    X(TxAccess, 1018)                                                               \
    X(TxRelease, 1019)                                                              \
    X(TxDestroy, 1020)

namespace vpa1 {

enum : uint32_t {
#define X(name, value) name = value,
    VPA1_STATUS_TABLE(X)
#undef X
};

// Anchor flags.
enum : uint16_t {
    FLAG_DATA = 0x8000,        // notifications may carry rows (NOTIFYDATA not "OFF")
    FLAG_VALIDATE = 0x800,     // logon validation (VALIDATE "YES")
    FLAG_ENDING = 0x8,         // the path manager is ending
    FLAG_INVALIDATE = 0x80,    // JMB_INVALIDATE_PATH set: mode in the low bits
};

// Path state bits.
enum : uint32_t { STATE_DESTROYED = 0x2, STATE_UNLINKED = 0x4, STATE_ENDING = 0x8 };

// Create options.
enum : uint32_t {
    OPT_NO_PATH = 0x10000000,
    OPT_END_HOST = 0x8000000,
    OPT_RECONNECT = 0x80000000,
    OPT_RECONNECT_SAME_SECOND = 0x4000000,
    OPT_RETRY_NOTIFY = 0x20000000,
};

// Termination options and the values in use.
enum : uint32_t {
    TERM_MATCH_ADDRESS = 0x80000000,
    TERM_MATCH_HOST = 0x40000000,
    TERM_ANY_ADDRESS = 0x10000000,
    TERM_MATCH_USER = 0x20000000,
    TERM_MATCH_OWNER = 0x2000,
    TERM_BY_TIME = 0x8000000,
    TERM_SELECT_ALL = 0x1000000,
    TERM_EXCLUDE_SELF = 0x800000,
    TERM_ONLY_SELF = 0x400000,
    TERM_ASYNC = 0x80000,
    TERM_CALLERS_SPEC = 0x10000,
    TERM_ALL = 0x11110000,
    TERM_SELF_PRIOR_BY_PORT = 0x88080080,
    TERM_PRIOR_BY_USER_OWNER = 0x68882040,
    TERM_CURR_BY_USER_OWNER = 0x68882080,
    TERM_PRIOR_BY_OWNER = 0x48882040,
    TERM_ALL_FOR_HOST = 0x41080000,
    TERM_SELF_ONLY = 0xa8480008,
};

// A termination specification: which paths to end.
struct TermSpec {
    JMB_Handle path;            // the path it is about, or empty
    uint32_t options;
    uint32_t start_time;        // the reference start time (seconds)
    char user[16];
    uint16_t host_length;       // position of "[" in address, 0 when none
    char address[256];
    char owner[32];
    bool remote;                // from the remote service's client
};

// The name a termination's options carry in traces.
const char *TermName(uint32_t options);

// The second path vector (count 5).
struct PathVector2 {
    uint32_t count;
    SQL1_NoOpFn level;
    uint32_t (*locate_catalog)(uint32_t word, void *path, JMB_Handle *catalog, uint32_t *reason);
    uint32_t (*notify)(uint32_t word, void *path, uint32_t dist_word, void *distributor, uint32_t views,
                       uint32_t *data_flag, const SQL1_NotifySpec *method, uint32_t status);
    uint32_t (*terminate)(TermSpec *spec);
    uint32_t (*query_requestor)(uint32_t word, void *path, const SQL1_RequesterEnv **env);
};

// --- the notify client (remote notification), registered by its owner ------------------
struct NotifyRecord90 {
    uint32_t method;
    uint8_t field[4][16];
    uint32_t length;
    const char *text;
};
struct NotifyRecord121 {
    uint32_t alias;
    uint16_t check;
    char eye[4];
    uint32_t method;
    uint8_t field[4][16];
    uint32_t length;
    const char *text;
};
struct NotifyData {
    uint32_t word;
    uint32_t length;
    uint32_t maximum;
    const void *data;
};
struct RowsetInfo {
    uint32_t word[5];
    uint32_t further;
};
struct NotifyClient {
    uint32_t (*v90)(void *binding, const NotifyRecord90 *record, uint32_t status);
    uint32_t (*v121)(void *binding, const NotifyRecord121 *record, uint32_t status);
    uint32_t (*v130)(void *binding, const NotifyRecord121 *record, uint32_t status, const RowsetInfo *info,
                     const NotifyData *data);
    // Binds to a notify address (32-bit length, then the text); 0 and *binding.
    uint32_t (*bind)(const void *address_record, void **binding);
    void (*free)(void *binding);
};
// The size of a version 130 notify data area for n columns, m buffers and
// D data bytes: 16n + 20m + D + 8, or the column entries alone (16n + 8,
// *rows false) when that would exceed 32,767 bytes.
uint32_t NotifyDataSize(uint32_t columns, uint32_t buffers, uint64_t bytes, bool *rows);

// Installs the notify client (null: none; remote notification then fails
// as a failed remote call, 150).
void SetNotifyClient(const NotifyClient *client);

// The version 90 record in one piece, as the requester library's notify
// routine reads it: the method, the four fields, the text length and the
// text with its NUL.
struct NotifyRecordFlat {
    int32_t method;
    uint8_t field[4][16];
    int32_t length;
    char text[36];
};
static_assert(sizeof(NotifyRecordFlat) == 108);

// The requester library's entries (module "jmbncsdl", entry "jmbncsrq").
struct RequesterEntries {
    SQL1_CreatePathFn create_path;
    int32_t (*notify)(void *binding, const NotifyRecordFlat *record, int32_t status);
    uint32_t (*register_notify)(void);
};

// --- the component -----------------------------------------------------------------
uint32_t Initialize();
uint32_t Terminate();

// Settings as read at Initialize (for tests and DISPLAY).
struct Settings {
    uint16_t flags;
    uint16_t retry_limit;
    uint16_t invalidation_count;
    bool validate;
};
uint32_t QuerySettings(Settings *out);

// --- path routines (first vector: slots 2, 5, 6, 7, 9, 10, 11) ---------------------------
uint32_t VPA1_DestroyPath(uint32_t word, void *path);
uint32_t VPA1_CreatePath(uint32_t word, void *creator, uint32_t start_time, uint32_t options, char *user,
                         char *password, const char *ident, const char *resource, const char *transport,
                         const char *notify_address, const SQL1_RequesterEnv *env, const char *spec,
                         SQL1_ServerEnv *server_env, SQL1_Handle *path);
uint32_t VPA1_CreateRequest(uint32_t word, void *path, const SQL1_RequestArgs *args);
uint32_t VPA1_DestroyRequest(uint32_t word, void *path, void *request);
uint32_t VPA1_GetAttributes(uint32_t word, void *path, uint32_t *list, uint32_t *size, void *buffer);
uint32_t VPA1_SetAttributes(uint32_t word, void *path, uint32_t *list, uint32_t size, void *buffer);
uint32_t VPA1_ExecuteTransaction(uint32_t word, void *path, const SQL1_TransactionArgs *args);
// Second vector.
uint32_t VPA1_LocateCatalog(uint32_t word, void *path, JMB_Handle *catalog, uint32_t *reason);
uint32_t VPA1_NotifyRequestor(uint32_t word, void *path, uint32_t dist_word, void *distributor, uint32_t views,
                              uint32_t *data_flag, const SQL1_NotifySpec *method, uint32_t status);
uint32_t VPA1_TerminatePath(TermSpec *spec);
uint32_t VPA11_TermPath(TermSpec *spec);
uint32_t VPA1_QueryRequestor(uint32_t word, void *path, const SQL1_RequesterEnv **env);
// Operator display of every path's requests; lines also into `lines`.
uint32_t VPA1_DisplayRequests(uint32_t arg, std::vector<std::string> *lines = nullptr);
// Ends every path (server shutdown).
uint32_t TerminateAll();
// Waits until the terminations dispatched to their own threads have ended.
void WaitTerminations();
// Test hook: runs after a request is built and before it joins its path.
void SetRequestCreatedHook(void (*fn)(void *path));

// The vectors of paths.
const SQL1_PathVector *PathVector();
const PathVector2 *SecondVector();

// Facts about a live path (tests and the hub support): 0, or 2 when stale.
struct PathInfo {
    uint32_t state;
    uint32_t options;
    uint32_t flags;
    uint32_t start_time;
    uint32_t requests;
    char user[17];
    char owner[33];
    char address[256];
};
uint32_t QueryPath(uint32_t word, void *path, PathInfo *out);
// The live paths, newest first.
std::vector<JMB_Handle> ListPaths();

} // namespace vpa1
