// The data server's context block: one block of named slots per process,
// shared by every data-server module and reached through the exported
// `_ctx1ab` (a pointer to a pointer to the block). The data server fills
// most slots at start-up; the base library fills its own services at
// jmbcxini. A slot a process never fills stays null: modules that find it
// null are not running inside a data server.
#pragma once
#include "jmbapi.h"
#include "jmbhandle.h"

struct VDC_anchor;
struct PRB1_services;
struct JMB_ColumnDescription;
struct VDC_Name;

// The base library's services reached through the block.
typedef struct JMB_ServiceList {
    uint32_t count;                                          // 5
    // Parameter service: name -> text; 0 when set, 5 otherwise.
    uint32_t (*get_parameter)(const char *name, const char **value);
    // Test service: 0 when the parameter is set and equals value.
    uint32_t (*test_parameter)(const char *name, const char *value);
    // Catalogue column description (table handle, column name).
    uint32_t (*describe_column)(const JMB_Handle *table, const struct VDC_Name *column,
                                struct JMB_ColumnDescription *out);
    // Catalogue refresh lock: fills the refresh handle (see vdc1.h).
    uint32_t (*refresh_lock)(JMB_Handle *refresh);
    // Shuts the data server down through its command entry; installed by
    // the data server, null elsewhere.
    uint32_t (*command)(const char *text, uint32_t length, uint32_t origin);
} JMB_ServiceList;

// The main program's service block (installed by the data server).
typedef struct JMB_MainServices {
    // File-name service: item -> name (3 run-time catalog "QA1CDSCA",
    // 4 rule library, 9 source catalog "RJMBCATL"); 0, or 5 when unknown.
    uint32_t (*file_name)(uint32_t item, char *buffer, uint32_t size);
    // Storage display: records an area or heap (two words); result unused.
    uint32_t (*register_gmm)(const void *storage_handle, uint32_t word1, uint32_t word2);
} JMB_MainServices;

// Slots, by owner and use. Word numbers count pointer-sized words from 0.
typedef struct JMB_Context {
    void *server_control;            // BSCS: the data server's control block
    void *server_anchor;             // VDS1: the server list
    void *path_anchor;               // VPA1: the data server's path manager
    void *requester_path_anchor;     // the requester's network path package
    void *request_anchor;            // VRQ1
    void *operator_interface;        // OPER block
    void *command_interface;         // operator command interface
    void *rowset_global;             // rowset service's global block
    void *socket_names;              // remote service's socket-name area
    void *sockets_anchor;            // sockets of an RPC server running in the process
    void *thread_attr_local;         // attributes for "LOCAL" START threads
    void *thread_attr_global;        // attributes for "GLOBAL" START threads
    void *sql1_global;               // SQL1 client's per-process area
    struct VDC_anchor *catalogue;    // the catalogue: in-memory object table and mode word
    void *interface_service;         // path-interface layer (vpi11int)
    struct PRB1_services *probe_services;
    void *rule_tree_vector;          // slot 12: RedriveDistRequest
    void *value_services;            // ProduceColumnInfo, ProduceValue, PRB1_Emit*
    void *leaf_request;
    void *view_plan_anchor;          // VPM1ANCH
    void *view_anchor;
    void *situation_services;
    void *rule_services;
    void *environment_services;
    void *directory_services;
    JMB_MainServices *main_services; // storage display, file-name service
    void *probe_names;               // probe module names block
    uint32_t server_level;           // the data server's level
    uint32_t server_flags;
    void *module_record_srvsock;     // module-loader record "SRVSOCK"
    void *event_forwarder;           // the event forwarder's global area
    void *hub_probes;                // the hub probes' global area
    JMB_ServiceList *services;       // the base library's services (jmbcxini)
    void *reserved[25];
    void *local_representation;      // word 57: this host's data representation
    void *spare[6];
} JMB_Context;

static_assert(offsetof(JMB_Context, local_representation) == 57 * sizeof(void *),
              "the 58th word points to the local data representation");

// The exported anchor: *_ctx1ab is the process's block, valid for the
// life of the process.
JMB_DATA JMB_Context **_ctx1ab;

// Set-up and end of the data-server context. jmbcxini fills the 16-byte
// context area (its first word is the token for jmbcxtrm); 0, or 4 when a
// context is already set up. jmbcxtrm: 0; 2 for a token that is not the
// current one.
JMB_API uint32_t jmbcxini(void *area16);
JMB_API uint32_t jmbcxtrm(uint32_t token);
