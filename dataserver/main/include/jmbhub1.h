// The hub support of the data server (component "HUB1"): which hub to use
// (one cached answer), node names resolved to socket addresses for
// distributed requests, re-registration of the server's sockets with the
// location brokers when the hub restarts, SWITCH HUB; the location-broker
// lookups behind them; and the marking of the requester's distributed paths.
#pragma once
#include "jmbhandle.h"
#include "jqtlb.h"
#include <stdint.h>

namespace jmbds {

enum : uint32_t {
#define HUB1_STATUS(name, value, text) name = value,
#include "jmbhub1_codes.def"
#undef HUB1_STATUS
};
const char *HUB1_StatusText(uint32_t status);

enum : uint32_t {
    HUB1_ADDRESS = 128,        // a socket address text "family:host[port]" and its terminator
    HUB1_SERVERID = 33,        // a server id and its terminator (callers' buffers)
    HUB1_NODE = 128,           // a node id and its terminator
};

// --- component HUB1 (jmbhub1.cpp) ----------------------------------------------------
uint32_t HUB1_Initialize();
uint32_t HUB1_Termimate();
// node: "*HUB", "**HUB", "*EIB", "**EIB" or a node id; socket: at least 136
// bytes; node_out: HUB1_NODE bytes or null; server: HUB1_SERVERID bytes, in
// and out; *local: 1 when the answer is this data server itself.
uint32_t ResolveNodeAddr(const char *node, char *socket, char *node_out, char *server, uint32_t *local);
inline uint32_t HUB1_ResolveNodeAddr(const char *node, char *socket, char *node_out, char *server, uint32_t *local)
{
    return ResolveNodeAddr(node, socket, node_out, server, local);
}
uint32_t LookupHubAddr(const char *hub, char *socket, char *server, char *node_out, uint32_t *local);
uint32_t GetHubAddr(char *socket, const char *family, char *server, char *node_out);
uint32_t LbLookupHub(const char *filter, char *socket, char *node_out, char *server, const char *family,
                     uint32_t all, uint32_t verify);
uint32_t VerifyPath(const char *socket, const uuid__t *server);
// SWITCH HUB: node_out receives the new hub's node (node_size bytes).
uint32_t SwitchHub(const char *hub, const char *server, char *node_out, uint32_t node_size, uint32_t cleanup);
uint32_t RegisterWithLB(const char *unused);
void CheckHubInitTime(uint32_t start);

// The hub cache as it stands, for displays and tests.
struct HubInfoView {
    char socket[HUB1_ADDRESS];
    char node[HUB1_NODE];
    char server[36];
    uint32_t state;
    uint32_t start_time;
};
HubInfoView HUB1_QueryInfo();

// How the hub support opens and ends its test and clean-up paths (by
// default the frame's create-path routine over the SQL client and the
// path's own drop) and drops the requests it optimized to the local server
// when the hub moves (installed by the request component; none by default).
struct HubPathOps {
    uint32_t (*create)(const char *spec, JMB_Handle *path);
    uint32_t (*destroy)(const JMB_Handle *path);
    void (*invalidate_optimized)();   // may be null
};
void HUB1_SetPathOps(const HubPathOps *ops);   // null: the default

// --- location-broker lookups (jmbnclb.cpp) ---------------------------------------------
enum : uint32_t {
    LB_OPT_PARTIAL = 0x80000000u,   // a node filter may be one dot-separated part
    LB_OPT_HUB = 0x40000000u,
    LB_OPT_EIB = 0x20000000u,
};
typedef char LbText[128];
struct LbLookupHandle {
    uint32_t check;
    void *object;
};
// Addresses ("%s[%04lu]"), node names and object UUIDs of the matching
// broker entries; the arrays stay valid until QZDS_DestroyLbLookup.
uint32_t QZDS_LbLookup(uint32_t options, const char *broker, const char *node, const char *object, const char *type,
                       const char *iface, LbText **nodes, LbText **addresses, uuid__t **uuids, uint32_t *count,
                       LbLookupHandle *handle);
uint32_t QZDS_DestroyLbLookup(uint32_t check, void *object);
// *capacity_count: room in, addresses written out.
uint32_t QZDS_LbLookupHub(uint32_t *capacity_count, LbText *addresses);

// The broker calls behind the lookups (tests count them).
struct LbCalls {
    void (*lookup_range)(const uuid__t *, const uuid__t *, const uuid__t *, const char *, const socket__addr_t *,
                         uint32_t, int32_t *, uint32_t, uint32_t *, lb__entry_t *, uint32_t *);
    void (*lookup_type)(const uuid__t *, int32_t *, uint32_t, uint32_t *, lb__entry_t *, uint32_t *);
};
void QZDS_SetLbCalls(const LbCalls *calls);   // null: the runtime's
// Whether the last lookup reached a broker (the retry rule's flag).
bool QZDS_BrokerReachable();

// --- requester paths (jmbpacom.cpp) -------------------------------------------------------
uint32_t MarkDistPath(uint32_t handle_word, void *path);
uint32_t Invalidate_PathObject(const char *address);

} // namespace jmbds
