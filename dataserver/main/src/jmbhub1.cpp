// The hub support of the data server, component "HUB1": one cached answer
// to "which hub" (HUBInfo), node names resolved to socket addresses for the
// compiler's distributed requests, re-registration of the listening sockets
// with the location brokers when the hub restarts, and SWITCH HUB.
//
// Design notes:
// - The hub lock guards HUBInfo (address, node, server, state word, hub
//   start time). No broker call and no path is made under it: GetHubAddr
//   and SwitchHub look up and test paths first and store the answer under
//   the lock afterwards (GetHubAddr only when the cache is still empty),
//   CheckHubInitTime re-registers between two holds of it with a flag that
//   keeps a second re-registration from starting meanwhile. A slow or
//   hostile broker so holds up only the thread that asked it.
// - The lock is never taken twice on one thread: LookupHubAddr reads the
//   cache under it and releases it before GetHubAddr.
// - State bit 31, once set (a 172 outside the active phase), fails every
//   later resolution at once until HUB1_Termimate.
// - A failed SWITCH HUB leaves HUBInfo as it was.
#include "frame.h"
#include "jmbbase.h"
#include "jmbhub1.h"
#include "jmbqzdsip.h"
#include "jmbsockarea.h"
#include "jmbsqsvc.h"
#include "sql1.h"

#include <atomic>

RAS1_UNIT("JMBHUB1", "1.1");

namespace jmbds {
namespace {

constexpr uint32_t SHUTTING_DOWN = 0x80000000u;

struct HubInfo {
    pthread_mutex_t lock = PTHREAD_MUTEX_INITIALIZER;
    char socket[HUB1_ADDRESS];
    char node[HUB1_NODE];
    char server[36];
    uint32_t state;
    uint32_t start_time;
    const char *family;
    BSS1_once_t once;
    bool reregistering;   // CheckHubInitTime is registering the sockets
};
HubInfo hub;

struct Local {
    uuid__t default_server;
    char server[33];
    char node[33];
    char family[9];
    ServerInfo *info;
};
Local local;

// The frame's create-path routine: a path opened through the SQL client;
// its drop acts only while the path still carries the handle's check number.
uint32_t client_create(const char *spec, JMB_Handle *path) { return jmbsqcrp(spec, sql1cpli(), path, 128, nullptr, nullptr); }
uint32_t client_destroy(const JMB_Handle *path) { return SQL1_DropPath(path->check, path->object); }
const HubPathOps default_ops = {client_create, client_destroy, nullptr};
std::atomic<const HubPathOps *> path_ops{&default_ops};

uint32_t info_flags() { return local.info ? local.info->flags : 0; }
bool fto() { return info_flags() & INFO_FTO; }
bool is_hub() { return info_flags() & INFO_HUB; }

void copy(char *to, size_t size, const char *from) { snprintf(to, size, "%s", from ? from : ""); }

void init_once(void *)
{
    RAS1_ENTRY_NAMED("Init_Once_Function");
    JMB_Handle h{};
    TextDesc name{local.server, 32, 0}, node{local.node, 32, 0}, family{local.family, 8, 0};
    uint32_t reason = 0;
    uint32_t rc = QueryServers(nullptr, &h, &name, &node, &family, &reason);
    if (rc != 0) {
        JMB_ERROR("QueryServers failed. Unable to establish required family. status = %d\n", (int)rc);
        return;
    }
    local.server[name.length] = 0;
    local.node[node.length] = 0;
    uint32_t n = family.length;
    while (n && local.family[n - 1] == ' ')
        --n;
    local.family[n] = 0;
    if (n && strcmp(local.family, "$NONE") != 0)
        hub.family = local.family;
}

void run_once() { BSS1_INITIALIZE_ONCE(&hub.once, init_once, nullptr); }

// The path of a test or clean-up: created and destroyed at once.
uint32_t open_and_close(const char *spec)
{
    const HubPathOps *ops = path_ops.load();
    JMB_Handle path{};
    uint32_t rc = ops->create(spec, &path);
    if (rc == 0)
        ops->destroy(&path);
    return rc;
}

// The address of a node (or "HUB"/"EIB") at the brokers, with the port in
// brackets; ids comes back with the server id, a terminator and the node.
uint32_t lookup_address(const char *name, const char *server, char *socket, char (&ids)[JMB_SERVERADDR_IDSIZE])
{
    char port[JMB_PORT_TEXT] = {};
    copy(ids, HUB1_SERVERID, server);
    uint32_t rc = QZDSIP_LookupServerAddress(name, hub.family, socket, port, ids);
    if (rc == 0) {
        size_t n = strlen(socket);
        snprintf(socket + n, HUB1_ADDRESS - n, "[%s]", port);
    }
    return rc;
}

bool is_local(const char *node, const char *server)
{
    return local.node[0] && strcmp(node, local.node) == 0 && strcmp(server, local.server) == 0;
}

// What the compiler's distributed requests ask of the hub support: node
// resolution and the remote service's socket-name area, in the compiler's
// own shapes. Installed over whatever service table stands at start.
VPM1_Services compiler_services;
const VPM1_Services *compiler_before;

uint32_t compiler_resolve(const char *node, char *socket, char *server, uint32_t *is_local)
{
    return ResolveNodeAddr(node, socket, nullptr, server, is_local);
}

const VPM1_SocketArea *compiler_socket_area()
{
    JMB_Context *ctx = context();
    auto *area = static_cast<const JMB_SocketNameArea *>(ctx ? ctx->socket_names : nullptr);
    if (!area)
        return nullptr;
    // Per thread: compiling threads read it while another one asks again.
    thread_local VPM1_SocketArea view;
    view.flags = area->standby;
    view.registered_hub = area->hub_local;
    view.registered_eib = area->eib_local;
    snprintf(view.node, sizeof view.node, "%.*s", (int)strnlen(area->server_text, sizeof area->server_text),
             area->server_text);
    return &view;
}

void install_compiler_services()
{
    if (compiler_before)
        return;
    compiler_before = &VPM1_GetServices();
    compiler_services = *compiler_before;
    compiler_services.resolve_node = compiler_resolve;
    compiler_services.socket_area = compiler_socket_area;
    VPM1_SetServices(&compiler_services);
}

void remove_compiler_services()
{
    if (!compiler_before)
        return;
    // Only when nobody installed another table over ours meanwhile.
    if (&VPM1_GetServices() == &compiler_services)
        VPM1_SetServices(compiler_before);
    compiler_before = nullptr;
}

} // namespace

const char *HUB1_StatusText(uint32_t status)
{
    switch (status) {
#define HUB1_STATUS(name, value, text) \
    case value:                        \
        return text;
#include "jmbhub1_codes.def"
#undef HUB1_STATUS
    }
    return "";
}

void HUB1_SetPathOps(const HubPathOps *ops) { path_ops = ops ? ops : &default_ops; }

HubInfoView HUB1_QueryInfo()
{
    HubInfoView v{};
    Locked g(&hub.lock);
    copy(v.socket, sizeof v.socket, hub.socket);
    copy(v.node, sizeof v.node, hub.node);
    copy(v.server, sizeof v.server, hub.server);
    v.state = hub.state;
    v.start_time = hub.start_time;
    return v;
}

uint32_t HUB1_Initialize()
{
    RAS1_ENTRY();
    {
        Locked g(&hub.lock);
        hub.socket[0] = hub.node[0] = hub.server[0] = 0;
        hub.state = 0;
        hub.start_time = 0;
        hub.family = nullptr;
        hub.once = 0;
        hub.reregistering = false;
    }
    memset(&local, 0, sizeof local);
    uint32_t rc = QZDSIP_LookupServerUUID("SRVR01", 6, &local.default_server);
    if (rc != 0) {
        JMB_ERROR("LookupServerUUID failed.\n");
        RAS1_RETURN(rc);
    }
    rc = QueryInfo(nullptr, &local.info, nullptr);
    if (rc != 0) {
        JMB_ERROR("OPER_QueryInfo failed. status = %d\n", (int)rc);
        RAS1_RETURN(rc);
    }
    install_compiler_services();
    RAS1_RETURN(rc);
}

uint32_t HUB1_Termimate()
{
    RAS1_ENTRY();
    remove_compiler_services();
    Locked g(&hub.lock);
    hub.state = 0;
    hub.start_time = 0;
    RAS1_RETURN(uint32_t(HUB1_OK));
}

uint32_t ResolveNodeAddr(const char *node, char *socket, char *node_out, char *server, uint32_t *local_flag)
{
    RAS1_ENTRY();
    if (!node || !socket || !server || !local_flag)
        RAS1_RETURN(uint32_t(HUB1_BadArgument));
    run_once();
    RAS1_PRINTF(RAS1_DETAIL, "nodeID = %s, serverID = %s", node, server);
    if (__atomic_load_n(&hub.state, __ATOMIC_ACQUIRE) & SHUTTING_DOWN) {
        RAS1_PRINTF(RAS1_DETAIL, "Shutting down and LB cannot be reached");
        RAS1_RETURN(uint32_t(HUB1_NoBroker));
    }
    *local_flag = 0;
    const char *name = node;
    bool refresh = false, hub_request = false;
    if (*name == '*') {
        ++name;
        if (*name == '*') {
            ++name;
            refresh = true;
        }
        if (strcmp(name, "HUB") != 0 && strcmp(name, "EIB") != 0)
            RAS1_RETURN(uint32_t(HUB1_Invalid));
        hub_request = true;
        Locked g(&hub.lock);
        if (!hub.socket[0])
            refresh = true;
    }
    socket[0] = 0;
    uint32_t rc = 0;
    if (refresh) {
        {
            Locked g(&hub.lock);
            hub.socket[0] = 0;
            if (!(fto() && !is_hub()))
                hub.node[0] = 0;
            hub.start_time = 0;
        }
        rc = RegisterWithLB(nullptr);
    }
    if (rc == 0) {
        if (hub_request) {
            rc = LookupHubAddr(name, socket, server, node_out, local_flag);
        } else {
            char ids[JMB_SERVERADDR_IDSIZE] = {};
            rc = lookup_address(node, server, socket, ids);
            if (rc == 0) {
                copy(server, HUB1_SERVERID, ids);
                if (node_out)
                    copy(node_out, HUB1_NODE, ids + strlen(ids) + 1);
                *local_flag = is_local(node, server) ? 1 : 0;
            }
        }
    }
    if (rc == HUB1_NoBroker && QueryPhase() != PHASE_ACTIVE)
        __atomic_fetch_or(&hub.state, SHUTTING_DOWN, __ATOMIC_ACQ_REL);
    RAS1_RETURN(rc);
}

uint32_t LookupHubAddr(const char *hub_name, char *socket, char *server, char *node_out, uint32_t *local_flag)
{
    RAS1_ENTRY();
    uint32_t rc = HUB1_OK;
    bool cached = false;
    {
        Locked g(&hub.lock);
        if (hub.socket[0]) {
            cached = true;
            copy(socket, HUB1_ADDRESS, hub.socket);
            if (node_out)
                copy(node_out, HUB1_NODE, hub.node);
            if (!server[0])
                copy(server, HUB1_SERVERID, hub.server);
        }
    }
    if (!cached && fto()) {
        rc = GetHubAddr(socket, hub.family, server, node_out);
    } else if (!cached) {
        char ids[JMB_SERVERADDR_IDSIZE] = {};
        rc = lookup_address(hub_name, server, socket, ids);
        if (rc == 0) {
            const char *found_node = ids + strlen(ids) + 1;
            {
                Locked g(&hub.lock);
                copy(hub.socket, sizeof hub.socket, socket);
                copy(hub.node, sizeof hub.node, found_node);
                copy(hub.server, sizeof hub.server, ids);
            }
            if (!server[0])
                copy(server, HUB1_SERVERID, ids);
            if (node_out)
                copy(node_out, HUB1_NODE, found_node);
        }
    }
    if (rc == 0) {
        Locked g(&hub.lock);
        *local_flag = is_local(hub.node, hub.server) ? 1 : 0;
    }
    RAS1_RETURN(rc);
}

uint32_t GetHubAddr(char *socket, const char *family, char *server, char *node_out)
{
    RAS1_ENTRY();
    char filter[HUB1_NODE], found_socket[HUB1_ADDRESS] = {}, found_node[HUB1_NODE] = {}, found_server[36];
    {
        Locked g(&hub.lock);
        RAS1_PRINTF(RAS1_DETAIL, "Current HUBInfo :\nsocketAddr = %s\nnodeID = %s\nserverID = %s\n", hub.socket,
                    hub.node, hub.server);
        if (hub.socket[0]) {
            if (server[0] && strcmp(server, hub.server) != 0) {
                RAS1_PRINTF(RAS1_DETAIL, "Specified serverID(%s) does not matchedcached serverID(%s)", server,
                            hub.server);
                RAS1_RETURN(uint32_t(HUB1_NotFound));
            }
            copy(socket, HUB1_ADDRESS, hub.socket);
            if (!server[0])
                copy(server, HUB1_SERVERID, hub.server);
            if (node_out)
                copy(node_out, HUB1_NODE, hub.node);
            RAS1_RETURN(uint32_t(HUB1_OK));
        }
        copy(filter, sizeof filter, hub.node);
        copy(found_server, sizeof found_server, hub.server);
    }
    // The broker is asked without the hub lock (see the design notes).
    uint32_t rc = LbLookupHub(filter, found_socket, found_node, found_server, family, 0, 0);
    if (rc == 0) {
        Locked g(&hub.lock);
        if (!hub.socket[0]) {
            copy(hub.socket, sizeof hub.socket, found_socket);
            if (!hub.node[0])
                copy(hub.node, sizeof hub.node, found_node);
            copy(hub.server, sizeof hub.server, found_server);
        }
        copy(socket, HUB1_ADDRESS, hub.socket);
        copy(server, HUB1_SERVERID, hub.server);
        if (node_out)
            copy(node_out, HUB1_NODE, hub.node);
    }
    RAS1_RETURN(rc);
}

uint32_t LbLookupHub(const char *filter, char *socket, char *node_out, char *server, const char *family,
                     uint32_t all, uint32_t verify)
{
    RAS1_ENTRY();
    uint32_t options = LB_OPT_HUB | (all ? uint32_t(LB_OPT_PARTIAL) : 0u);
    if (filter && !*filter)
        filter = nullptr;
    bool given = server && server[0];
    uuid__t wanted = local.default_server;
    if (given) {
        uint32_t rc = QZDSIP_LookupServerUUID(server, (uint32_t)strnlen(server, HUB1_SERVERID), &wanted);
        if (rc != 0) {
            RAS1_PRINTF(RAS1_DETAIL, "LookupServerUUID failed. ServerID = %s, status = %d\n", server, (int)rc);
            RAS1_RETURN(rc);
        }
    }
    LbText *nodes = nullptr, *addresses = nullptr;
    uuid__t *uuids = nullptr;
    uint32_t count = 0;
    LbLookupHandle h{};
    if (QZDS_LbLookup(options, nullptr, filter, nullptr, nullptr, nullptr, &nodes, &addresses, &uuids, &count, &h) !=
        0)
        RAS1_RETURN(uint32_t(HUB1_NotFound));
    auto family_ok = [&](uint32_t i) {
        if (!family || !*family)
            return true;
        size_t n = strlen(family);
        return strncmp(addresses[i], family, n) == 0 && addresses[i][n] == ':';
    };
    auto path_ok = [&](uint32_t i) { return !verify || VerifyPath(addresses[i], &uuids[i]) == 0; };
    int64_t winner = -1;
    for (uint32_t i = 0; i < count && winner < 0; ++i)
        if (uuid__equal(&uuids[i], &wanted) && family_ok(i) && path_ok(i))
            winner = i;
    if (winner < 0 && !given && count > 1)
        for (int64_t i = (int64_t)count - 1; i >= 0 && winner < 0; --i)
            if (family_ok((uint32_t)i) && path_ok((uint32_t)i))
                winner = i;
    uint32_t rc = HUB1_NotFound;
    if (winner >= 0) {
        rc = HUB1_OK;
        copy(socket, HUB1_ADDRESS, addresses[winner]);
        copy(node_out, HUB1_NODE, nodes[winner]);
        if (!given) {
            char id[JMB_SERVERID_TEXT] = {};
            rc = QZDSIP_LookupServerID(id, &uuids[winner]);
            if (rc == 0)
                copy(server, HUB1_SERVERID, id);
        }
        if (rc == 0)
            RAS1_PRINTF(RAS1_DETAIL, "LbLookup successful\nsocketAddr = %s\nnodeID = %s\nserverID = %s\n", socket,
                        node_out, server);
    }
    QZDS_DestroyLbLookup(h.check, h.object);
    RAS1_RETURN(rc);
}

uint32_t VerifyPath(const char *socket, const uuid__t *server)
{
    RAS1_ENTRY();
    char id[JMB_SERVERID_TEXT] = {};
    uint32_t rc = QZDSIP_LookupServerID(id, server);
    if (rc != 0) {
        JMB_ERROR("QZDSIP_LookupServerID failed. status = %d\n", (int)rc);
        RAS1_RETURN(rc);
    }
    RAS1_PRINTF(RAS1_DETAIL, "Trying address : %s\n", socket);
    char spec[256];
    snprintf(spec, sizeof spec, "NCS:{SOCKET=%s} QZ/DS:{SERVER=%s USER=SRVR01}", socket, id);
    rc = open_and_close(spec);
    if (rc != 0)
        RAS1_PRINTF(RAS1_DETAIL, "VerifyPath failed. status = %d\n", (int)rc);
    RAS1_RETURN(rc);
}

uint32_t SwitchHub(const char *hub_node, const char *server, char *node_out, uint32_t node_size, uint32_t cleanup)
{
    RAS1_ENTRY();
    run_once();
    char ids[52] = {};
    copy(ids, HUB1_SERVERID, server);
    RAS1_PRINTF(RAS1_DETAIL, "SwitchHub HUB=%s, ServerID = %s, cleanUp = %d\n", hub_node ? hub_node : "", ids,
                (int)cleanup);
    if (!hub_node || !*hub_node)
        RAS1_RETURN(uint32_t(HUB1_NotFound));
    // The candidates are looked up and tested, and the old hub cleaned up,
    // without the hub lock; only the switch itself is made under it. Only
    // the operator command thread switches.
    char address[HUB1_ADDRESS] = {}, node[HUB1_NODE] = {};
    uint32_t rc = LbLookupHub(hub_node, address, node, ids, hub.family, 0, 1);
    if (rc != 0)
        RAS1_RETURN(rc);
    HubInfoView old = HUB1_QueryInfo();
    if (cleanup && old.socket[0] && strcmp(old.node, local.node) != 0) {
        RAS1_PRINTF(RAS1_DETAIL, "sending cleanup request: addr = %s, cacheNode = %s localNode = %s", old.socket,
                    old.node, local.node);
        char spec[256];
        snprintf(spec, sizeof spec, "NCS:{SOCKET=%s} QZ/DS:{SERVER=%s TERMPATH=USERPATH USER=SRVR01}", old.socket,
                 old.server);
        uint32_t st = open_and_close(spec);
        if (st == 0)
            RAS1_PRINTF(RAS1_DETAIL, "Cleanup successful\n");
        else
            RAS1_PRINTF(RAS1_DETAIL, "Cleanup unsuccessful. status = %d\n", (int)st);
    }
    Invalidate_PathObject(old.socket);
    if (is_hub() && path_ops.load()->invalidate_optimized)
        path_ops.load()->invalidate_optimized();
    Locked g(&hub.lock);
    copy(hub.socket, sizeof hub.socket, address);
    copy(hub.node, sizeof hub.node, node);
    copy(hub.server, sizeof hub.server, ids);
    if (is_hub())
        hub.start_time = 0;
    if (node_out && node_size)
        snprintf(node_out, node_size, "%s", node);
    if (server && *server)
        copy(hub.server, sizeof hub.server, server);
    RAS1_RETURN(uint32_t(HUB1_OK));
}

uint32_t RegisterWithLB(const char *)
{
    RAS1_ENTRY();
    JMB_Context *ctx = context();
    auto *area = static_cast<JMB_SocketNameArea *>(ctx ? ctx->socket_names : nullptr);
    if (!area) {
        JMB_ERROR("Unable to access SocketName Area - %d/%d", ctx ? 1 : 0, 0);
        RAS1_RETURN(uint32_t(HUB1_NotFound));
    }
    if (area->no_registration) {
        RAS1_PRINTF(RAS1_DETAIL, "Location Broker registration bypassed");
        RAS1_RETURN(uint32_t(HUB1_OK));
    }
    area->registration_count = 0;
    uint32_t first = 1;
    uint32_t sockets = area->socket_count < JMB_SOCKET_ENTRIES ? area->socket_count : JMB_SOCKET_ENTRIES;
    for (uint32_t i = 0; i < sockets && area->registration_count < JMB_SOCKET_RECORDS; ++i) {
        JMB_SocketEntry &e = area->sockets[i];
        if (e.registered != 1)
            continue;
        socket__addr_t a{};
        uint32_t len = e.address_length < sizeof e.address ? e.address_length : (uint32_t)sizeof e.address;
        memcpy(a.bytes, e.address, len);
        char node[sizeof area->server_text + 1] = {};
        memcpy(node, area->server_text, sizeof area->server_text);
        uint32_t rc = QZDSIP_RegisterQZDSwithLB(first, area->hub_local, area->eib_local, 1, &area->server, node, &a,
                                                len, &area->records[area->registration_count],
                                                &area->registration_count);
        first = 0;
        if (rc != 0)
            RAS1_RETURN(rc);
        RAS1_PRINTF(RAS1_DETAIL, "Re-registered Socketname %.*s", (int)strnlen(e.name, sizeof e.name), e.name);
    }
    RAS1_RETURN(uint32_t(area->registration_count ? HUB1_OK : HUB1_Invalid));
}

void CheckHubInitTime(uint32_t start)
{
    RAS1_ENTRY();
    if (start == 0)
        return;
    {
        Locked g(&hub.lock);
        if (hub.start_time == 0) {
            hub.start_time = start;
            return;
        }
        // One re-registration at a time; the others see the hub's start
        // time once it succeeded.
        if (hub.start_time == start || hub.reregistering)
            return;
        hub.reregistering = true;
    }
    uint32_t rc = RegisterWithLB(nullptr);
    Locked g(&hub.lock);
    hub.reregistering = false;
    if (rc == 0)
        hub.start_time = start;
    else
        RAS1_PRINTF(RAS1_DETAIL, "Re-registration failed. status = %d", (int)rc);
}

} // namespace jmbds
