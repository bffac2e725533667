// What the compiler asks of the data server's main program and request
// paths: path attributes, the requestor level, the server's information
// records, settings, node-address resolution and the remote service's
// socket-name area. The data server installs its own table; until then
// (and in the tests and the developer tools) the defaults answer: no path
// service (status 352 for a path), an ASCII server without national
// language support, settings through the environment with the prefixes
// "JMB_" and "RVJ_", no remote service, and every node unknown (5).
#pragma once
#include <stdint.h>

struct VPM1_SocketArea {
    uint32_t flags;            // bit 31: hot-standby hub
    uint32_t registered_hub;   // 1: this server registered as the hub
    uint32_t registered_eib;   // 1: this server registered as the EIB server
    char node[33];             // this server's own node name
};

struct VPM1_Services {
    // Attribute 90 of the path (parse attributes); 2 for a path id that does not match.
    uint32_t (*path_attributes)(uint32_t path_id, void *path, uint32_t *attr90);
    // The requestor level of the path; 2 for a path id that does not match.
    uint32_t (*query_requestor)(uint32_t path_id, void *path, uint32_t *level);
    // The path's user and network names for error lines (may be null).
    void (*path_names)(void *path, const char **user, const char **network);
    // First information record's platform code, second record's option bits.
    uint32_t (*query_info)(uint32_t *platform, uint32_t *options);
    // 0 when the setting is found and equals the value.
    uint32_t (*check_env)(const char *name, const char *value);
    // Node address: socket text (256 bytes), server name in/out (33 bytes), is-local.
    uint32_t (*resolve_node)(const char *node, char *socket, char *server, uint32_t *is_local);
    // The remote service's socket-name area, or null when it is not open.
    const VPM1_SocketArea *(*socket_area)(void);
};

// Installs a service table (null: the defaults); the table must outlive its use.
void VPM1_SetServices(const VPM1_Services *services);
const VPM1_Services &VPM1_GetServices(void);
