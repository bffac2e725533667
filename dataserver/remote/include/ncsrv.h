// The remote service JMBNCSRV: the NCS task that makes the data server
// reachable over the QZ/DS interface (versions 121, 120, 110), its
// settings, the handle aliases it hands to requesters and the manager
// routines behind the server stubs.
//
// The module exports jmbncsrv (the task), jmbncsht (its shutdown) and
// cnt1entd (the module record). The rest of this header is the module's
// inside, shared with its tests.
#pragma once
#include "jmbhandle.h"
#include "jmbmain.h"
#include "qzds.h"

#include <string>
#include <vector>

namespace ncsrv {

// --- settings -------------------------------------------------------------------------------
// A parameter lookup as the data server offers it (0 and the value when set).
typedef uint32_t (*GetParm)(const char *name, const char **value);

struct Settings {
    bool fto = false;                 // FTO "YES": standby
    bool ipsocket_only = false;       // IPSOCKET "ONLY"
    bool no_registration = false;     // LBREG "NO"
    bool register_ip = true;          // LBREG not "SNA"
    bool register_sna = true;         // LBREG not "IP"
    bool external_brokers = false;    // RVJ_EXTERNALBROKERS "YES" (environment)
    uint32_t listen = 10;             // NCSLISTEN
};
Settings ReadSettings(GetParm parm, const char *external_brokers);
// NCSLISTEN: absent, 0 or not a number gives 10.
uint32_t ListenCount(const char *text);

// What the task block asks for.
struct Requested {
    bool tcpip = false, sna = false;
};
uint32_t RequestedFamilies(const Requested &r, const Settings &s);

enum FamilyKind { FAMILY_IP, FAMILY_SNA, FAMILY_OTHER };
FamilyKind KindOf(const char *family_name);
struct Keep {
    bool keep = false, mark = false;
};
Keep DecideFamily(FamilyKind kind, const Requested &r, const Settings &s);

// The result when no socket is kept: 183 or 146 and the error text.
uint32_t NoSocketStatus(uint32_t offered, uint32_t requested, const char **text);

// "host[port]" with the port as at least four digits.
std::string SocketName(const char *host, uint32_t port);
// The 140-byte socket record of the information block.
void SocketRecord(uint16_t family, uint32_t port, const std::string &name, uint8_t out[140]);

// --- handle aliases --------------------------------------------------------------------------
// Aliases are drawn at random in the 32-bit space and bound to the object's
// kind, its path's alias and the host of the caller that created it; a
// caller from another host is refused as if the alias did not exist.
enum AliasKind : uint32_t { ALIAS_PATH = 1, ALIAS_REQUEST = 2, ALIAS_ROWSET = 3, ALIAS_VIEW = 4 };
uint32_t MakeAlias(AliasKind kind, const JMB_Handle &object, const std::string &host, uint32_t path,
                   uint32_t *alias);
// 0 and the handle; 2 for an unknown alias, another kind or another host.
uint32_t ResolveAlias(uint32_t alias, AliasKind kind, const std::string &host, JMB_Handle *object,
                      uint32_t *path = nullptr);
uint32_t ReleaseAlias(uint32_t alias);
// Releases every alias made under a path (requests and rowsets of it too).
void ReleasePathAliases(uint32_t path);
uint32_t LiveAliases();

// --- what the managers need of the data server -------------------------------------------------
// The data server's side of each operation. The module fills it from the
// data server it runs in; tests fill it with their own.
struct DataServerEnv {
    int32_t serverVersion, spare, systemType, systemLevel, reserved[3];
    char systemID[32];
};
struct RequesterEnvRecord {
    int32_t w[7];
    char systemID[33];
};
struct PathCreate {
    int32_t option, flags;
    const char *user, *password, *third, *resource;
    const char *network;          // "*NCS*"
    const char *notify;           // rebuilt notify address, or null
    const RequesterEnvRecord *renv;
    const char *server;
};
struct RequestCreate {
    uint32_t rowsets;                  // statements, one rowset each
    int32_t maxAge, interval;
    const QZDS_NotifyBlock *notify;    // null: no notification
    const char *text;                  // the statements, each ended by a zero
    uint32_t textLength;
    const int32_t *attributes;         // count, then (key, value) pairs; or null
};
struct ColumnInfo {
    uint16_t type;
    uint16_t length;
    uint16_t offset;
    uint32_t flags;
    char name[32];
    uint16_t nameLength;
};
struct TransactionCall {
    int32_t word1, word2;
    const QZDS_NotifyBlock *notify;    // null: none
    const char *text;
    uint32_t textLength;
    int32_t *attributes;               // count, then pairs; values copied back
    QZDS_DescriptorArea *da;           // updated
    uint8_t *buffer;
    uint32_t *size;                    // in: the room; out: the bytes written
    int32_t *out;
};
struct DataServer {
    // 0 when a server of that name exists.
    uint32_t (*find_server)(const char *name, uint32_t length);
    uint32_t (*create_path)(const PathCreate &a, DataServerEnv *env, JMB_Handle *path);
    uint32_t (*destroy_path)(const JMB_Handle *path);
    uint32_t (*logon)(void *path, const char *user, const char *server);
    uint32_t (*logon_failed)(void *path);
    uint32_t (*logoff)(void *path);
    uint32_t (*set_path_handle)(void *path, const JMB_Handle *handle);
    // Rowset and request operations by their names of the data server.
    uint32_t (*rowset_op)(const JMB_Handle *rowset, uint32_t op, int32_t arg, int32_t *out, QZDS_RetrievalBlock *rb);
    uint32_t (*column_list)(const JMB_Handle *rowset, int32_t count, QZDS_ColumnListEntry *entries);
    uint32_t (*send_buffer)(const JMB_Handle *rowset, uint8_t *buffer, int32_t *size);
    uint32_t (*request_op)(const JMB_Handle *request, uint32_t op);
    uint32_t (*command)(const char *text, uint32_t size, uint32_t length, uint32_t validate, uint32_t *reason,
                        const jmbds::CmdCaller *caller);
    uint32_t (*redrive_dist)(int32_t word, int32_t rule);
    uint32_t (*redrive_view)(const JMB_Handle *view, int32_t status);
    // A request on a path: one rowset per statement; rowsets has room for
    // a.rowsets handles.
    uint32_t (*create_request)(const JMB_Handle *path, const RequestCreate &a, JMB_Handle *request,
                               JMB_Handle *rowsets, uint32_t *reason);
    // The output columns of a rowset.
    uint32_t (*columns)(const JMB_Handle *rowset, std::vector<ColumnInfo> *out);
    // Attributes of a path (set only), request or rowset: list is a count
    // followed by (key, value) pairs.
    uint32_t (*attributes)(AliasKind kind, const JMB_Handle *object, bool set, int32_t *list, uint32_t size,
                           uint8_t *values);
    uint32_t (*take_sample)(const JMB_Handle *request, int32_t word1, int32_t word2);
    uint32_t (*execute_transaction)(const JMB_Handle *path, const TransactionCall &t);
    // Whether this data server holds a network path to the host (a
    // distributed request's notifications come only from such a server).
    bool (*path_to_host)(const std::string &host);
};
enum : uint32_t { ROWSET_BEGIN = 1, ROWSET_COUNT = 2, ROWSET_RESET = 3, ROWSET_SKIP = 4 };
enum : uint32_t { REQUEST_ACCESS = 1, REQUEST_RELEASE = 2, REQUEST_DESTROY = 3 };
void SetDataServer(const DataServer *ds);
const DataServer *GetDataServer();

// The caller's numeric host text (the binding's peer); empty when unknown.
// Tests replace the lookup.
typedef std::string (*PeerLookup)(void *handle);
void SetPeerLookup(PeerLookup lookup);
std::string PeerHost(void *handle);

// The manager vectors of the three versions.
const QZDS_V121_Managers *Managers121();
const QZDS_BL_Managers *ManagersBackLevel();

// The notify key text that QueryNotifyKey hands out.
constexpr const char NOTIFY_KEY[] = "QZ/DS Requester Notify Key";

} // namespace ncsrv

// Module entries (exported with C linkage).
extern "C" __attribute__((visibility("default"))) uint32_t jmbncsrv(jmbds::NcsTaskBlock *block);
extern "C" __attribute__((visibility("default"))) uint32_t jmbncsht(uint32_t unused);
