// Internal interface of the RPC runtime: the per-process settings block
// with the RPC families and their weights, the 52-byte family configuration
// record that the keywords of JQT_FAMILIES and JQT_PORTS fill, and the
// per-process anchors of the runtime's components.
//
// Design notes
// - Every block here is built once per process under the base services'
//   once-control and lives until the process ends; nothing is released.
// - The settings block is written only during set-up and by the debug-level
//   routine (one reference); afterwards it is read without a lock.
// - Component anchors start with the shared-settings reference, so resolving
//   one runs the runtime set-up first.
#pragma once
#include "jqt1.h"
#include "bss1.h"
#include "jen1.h"
#include <pthread.h>

// Family configuration record: thirteen 32-bit fields, one per transport,
// kept by the transport layer (JEN1_ConfigQuery, or a circuit's config).
typedef struct JQT0_familycfg {
    uint32_t port;           // well-known RPC port
    uint32_t mtu;            // largest packet, header included
    uint32_t flags;          // JQT0_CFG_RELIABLE
    uint32_t blast;          // fragments per blast
    uint32_t shortcontact;   // seconds
    uint32_t contact;
    uint32_t reply;
    uint32_t request;
    uint32_t frag;
    uint32_t ping;
    uint32_t work;
    uint32_t limit;
    uint32_t protseq;        // set by the configuration routine
} JQT0_familycfg_t;
static_assert(sizeof(JQT0_familycfg_t) == 52, "family configuration record is 52 bytes");
enum : uint32_t { JQT0_CFG_RELIABLE = 1 };

typedef struct JQT0_family {
    uint32_t first;          // index of its first protocol entry
    uint32_t count;          // protocol entries of the family
    uint16_t number;         // family number (protocol sequence AND 0x7F)
} JQT0_family_t;

typedef struct JQT0_protocol {
    uint32_t family;         // index of its family entry
    uint32_t first_of_family;
    uint32_t address_length;
    uint8_t address[SOCKET_ADDR_MAX];
} JQT0_protocol_t;

typedef struct JQT0_debuglevel {
    const char *name;
    uint32_t mask;
} JQT0_debuglevel_t;

// The runtime settings block.
typedef struct JQT0_sdb {
    uint32_t config;                 // transport configuration handle of the family records
    uint32_t protocol_count;
    uint32_t family_count;
    uint32_t weight[128];            // by family number AND 0x7F; 0 = not an RPC family
    uint32_t order[128];             // the family's position in the family list
    JQT0_family_t *families;
    JQT0_protocol_t *protocols;
    RAS1_build_t *build;
    char *partition;                 // lb__pid_t: 32 bytes, or null
    const JQT0_debuglevel_t *debug;  // the debug level last applied
} JQT0_sdb_t;

// The runtime anchor: two references to the settings block.
typedef struct JQT0_pab {
    JQT0_sdb_t *sdb;
    JQT0_sdb_t *shared;              // JQT0_Defaults returns its address
} JQT0_pab_t;

// Task defaults, read by task creation.
typedef struct JQT0_tasks {
    uint32_t stack_size;             // bytes; JQT_TASK_STACK_SIZE in KB, at least 256
} JQT0_tasks_t;

// The packet component's anchor.
typedef struct JQTR_pab {
    JQT0_sdb_t **defaults;
    pthread_mutex_t client_lock;
    pthread_mutex_t server_lock;
    uuid__t process_uuid;
    JQT0_tasks_t *tasks;
    JEN1_pool_t *pool;               // 1024-byte packet buffers
} JQTR_pab_t;

// The broker database's anchor.
typedef struct JQTD_pab {
    BSS1_lock_t lock;
    uint32_t flags;                  // JQTD_PASS_PARTITION_RESULTS
} JQTD_pab_t;
enum : uint32_t { JQTD_PASS_PARTITION_RESULTS = 1 };

static inline JQT0_sdb_t *JQT0_SDB(void) { return *JQT0_Defaults(); }
JVO_API JQTR_pab_t *JQTR_Anchor(void);
JVO_API JQTD_pab_t *JQTD_Anchor(void);
// The family record of a protocol sequence (null when the transport has none).
JVO_API JQT0_familycfg_t *JQT0_FamilyConfig(uint16_t protseq);
// The in-process rule of the UUID generator: makes (high, low) exceed the
// last pair generated in this process and records it.
JVO_API void JQTU_CheckUUID(uint32_t *high, uint16_t *low);
// Fills a transport's zeroed family record with its defaults (and, for
// ip datagrams, the port overrides of JQT_PORTS).
JVO_API void JQT0_ConfigureTIB(uint32_t protocol, uint32_t characteristics, void *area);
