// The requester's internal objects: the path anchor with its active and
// parked lists, the network path "NCSP", the option and capability bits of
// a path, and the rules that invalidate and reconnect paths. Every remote
// operation goes through the call table `Calls` (the remote call wrappers),
// so the rules can be driven without a server.
//
// Design notes:
// - The anchor lock guards both path lists, the parked count and, on every
//   path, its place in the lists and its invalidated/reconnect marks and
//   invalidation count. The path lock guards the path's request list and
//   request counter. Order: anchor lock before path lock; no remote call is
//   made under either.
// - A parked path has id 0xFFFF and is reachable only from the parked list.
#pragma once
#include "jmbbase.h"
#include "jmbctx.h"
#include "anc1.h"
#include <cxxabi.h>
#include <string.h>
#include "jqtrpc.h"
#include "jqtu.h"
#include "qzds.h"
#include "sql1.h"
#include <stdint.h>
#include <mutex>

namespace ncsrq {

enum : uint32_t {
#define X(name, value, text) name = value,
#include "ncsrq_codes.def"
#undef X
};
const char *StatusName(uint32_t status);

// A path failure for the invalidation rules.
inline bool PathFailure(uint32_t status) { return status >= 150 && status <= 199; }

enum : uint16_t { KIND = 0x150, PARKED_ID = 0xFFFF };

// Path option bits.
enum : uint32_t {
    OPT_TERMPATH = 0x00800000,
    OPT_TERM_ALL = 0x00400000,
    OPT_TERM_OWNER = 0x00200000,
    OPT_TERM_USER = 0x00100000,
    OPT_NOTIMEOUT = 0x00080000,
    OPT_INVALIDATION = 0x08000000,
    OPT_SCOPE_ALL = 0x04000000,
    OPT_SCOPE_OWNER = 0x02000000,
    OPT_SCOPE_USER = 0x01000000,
    OPT_SCOPES = 0x0F000000,   // the invalidation option and its three scopes
    OPT_RECONNECT = 0x20000000,
    OPT_INVALIDATED = 0x80000000,
};

// Flags of QZDS_CreatePath that are not path options.
enum : uint32_t {
    CP_QUERY = 0x10000000,         // the server-environment query
    CP_NOTIMEOUT = 0x20000000,
    PRODUCT_NOQUERY = 0x80000000,  // productID: create without the query
    PRODUCT_CIPHER = 0x00080000,   // productID: a cipher type is in the low byte
};

// Invalidation modes of JMB_INVALIDATE_PATH (0x80 marks a mode as set).
enum : uint16_t { MODE_SET = 0x80, MODE_USER = 0x81, MODE_OWNER = 0x82, MODE_BOTH = 0x83, MODE_ALL = 0x84 };

struct Link {
    Link *next = nullptr, *prev = nullptr;
    void init() { next = prev = this; }
    bool empty() const { return next == this; }
    void insert_head(Link *l)
    {
        l->next = next;
        l->prev = this;
        next->prev = l;
        next = l;
    }
    void unlink()
    {
        prev->next = next;
        next->prev = prev;
        next = prev = this;
    }
};

struct Anchor;

// A network path. The head matches every handle-reached object.
struct Path {
    JMB_ObjectHead head{};           // "NCSP", id, 0x150
    const SQL1_Class *cls = nullptr;
    void *parent = nullptr;
    Path *self = nullptr;
    uint32_t reserved = 0;
    void *creator = nullptr;         // the creator's word (argument 2)
    Link link;                       // active or parked list
    Anchor *anchor = nullptr;
    uint32_t arg1 = 0, arg2 = 0;
    std::mutex lock;                 // the request list and counter
    Link views, requests;
    JQTC_handle_t *binding = nullptr;
    JQTC_handle_t *ping_binding = nullptr;
    uint32_t server_path = 0;
    uint32_t request_counter = 0;
    uint32_t alias = 0;
    uint32_t options = 0;
    char address[101] = {};
    uint32_t caps = 0;
    int16_t host_len = 0;
    uint16_t inv_limit = 0, inv_count = 0;
    SQL1_ServerEnv server{};         // reserved2 the start stamp, reserved3 the build
    char user[16] = {};
    char owner[32] = {};

    static Path *of(Link *l);
    bool is_ncsp() const { return memcmp(head.eye, "NCSP", 4) == 0; }
    bool takes_part() const { return options & OPT_INVALIDATION; }
};

struct Anchor {
    const void *vector = nullptr;
    Link active;
    std::mutex lock;
    uint32_t sequence = 0;
    Link parked;
    uint16_t mode = 0;
    int16_t parked_count = 0;
    uint16_t limit = 0;
};

// The binding calls of paths. The process table binds over the RPC
// runtime; a test may put in its own.
struct Calls {
    uint32_t (*bind)(const char *address, JQTC_handle_t **binding);   // "family:host[port]"
    void (*free_binding)(JQTC_handle_t *binding);
    uint32_t (*ping)(JQTC_handle_t *binding);
};
extern const Calls WrapperCalls;
const Calls &calls();
void set_calls(const Calls *table);   // null: the wrappers again

// How a client is told about its request or path (sql1lnr; a test may put
// in its own).
extern uint32_t (*NotifyClient)(const SQL1_NotifySpec *, uint32_t);

// A socket address from "family:host[port]" (the host may follow a '#').
uint32_t AddressOf(const char *address, socket__addr_t *addr, uint32_t *len);

// The anchor of this process, or null.
Anchor *anchor();

// JMB_INVALIDATE_PATH: mode and limit.
void ParseInvalidate(const char *value, uint16_t *mode, uint16_t *limit);

// The path option bits and the extra QZDS_CreatePath flags of the TERMPATH
// and PATHTIMEOUT values; *plus_one when the start stamp is sent plus one.
void ApplyTermOptions(const char *termpath, const char *pathtimeout, uint32_t *options, uint32_t *flags,
                      bool *plus_one);

// Number of characters before the first "[" (all of them without one).
int16_t HostLength(const char *address);

// Whether a parked path and a new one name the same place.
bool SamePlace(const Path *a, const Path *b);

// The rules of invalidation and reconnection.
void Invalidate_PathObject(const char *address, const Path *path, uint32_t options);
void Validate_ClientPath(Path *path, uint32_t status);
uint32_t Invalidated_Paths(Path *path);
uint32_t Remove_Invalidated_Paths(Path *path, uint32_t status);

// The status rule every remote operation applies after its call: 155 while
// the hosting data server is not running invalidates by address; otherwise
// a path with the invalidation option is validated.
void AfterCall(Path *path, uint32_t status);
// 1 when the hosting data server exists and is not in its running phase.
bool ServerNotRunning();

// The path routine vector: a slot count and the routines.
extern const SQL1_PathVector PathVector;

extern const SQL1_Class PathClass;

// Fills a counted text of `room` bytes from a C string (n < 1: all of it,
// cut to the room) or n bytes; a null source gives length -1.
uint32_t SetVarChar(QZDS_Text *t, int32_t room, const char *src, int32_t n);
// CRY rather than EGG1 for a server of this version and build.
bool UseCry(int32_t version, int32_t build);

// Whether a broker annotation names the server (qualified: also as a
// dot-separated part).
bool AnnotationMatches(const char *annotation, const char *server, bool qualified);

// Frees a path object that never was or no longer is listed.
void FreePath(Path *path);

} // namespace ncsrq

extern "C" {
uint32_t vdm1ndp(uint16_t id, void *path);
uint32_t vdm1ndr(uint16_t id, void *request);
uint32_t vdm1npng(uint32_t word, void *path);
uint32_t vpa11int(void);
uint32_t vpa11trm(void);
uint32_t vdm1ncp(uint32_t word, void *creator, uint32_t start_time, uint32_t options, char *user, char *password,
                 const char *ident, const char *resource, const char *transport, const char *notify_address,
                 const SQL1_RequesterEnv *env, const char *spec, SQL1_ServerEnv *server_env, SQL1_Handle *path);
}
