// The firewall gateway (internal header): the configuration document's parse
// records and the built gateway records (gateway, port pools, zones with
// their connection slots, interfaces, bindings, endpoints), the connection
// record of every open TCP connection, the relay record layout, and the
// operations of the loader, the relays and proxies, and the start-up.
//
// Design notes
// - Every record of one load comes from chained heaps: the parse heap goes
//   when the load ends, the gateway heap lives as long as the gateway.
// - Connection records are logical resources ("JENBG_acb_t"): whoever reaches
//   one from another thread takes a use of its handle first; the record goes
//   when the last use of a destroyed record is dropped.
// - Locks, never two at once: the zone's lock (slots, free slot list, active
//   count, free record list), a record's pool lock (send queue, pending flag),
//   the gateway's lock (port pool cursors), the anchor's lock (gateway list,
//   next pool-lock index). Sends and connects run with no lock held, so every
//   store into a slot first checks that the slot still holds its CIT.
#pragma once
#include "jen1.h"
#include "jen0.h"
#include "jenb.h"
#include "bss1.h"
#include "res1.h"
#include <stdint.h>

struct JEN0_sqa;

// The schema name of the configuration document, compared exactly.
#define JENBG_NAMESPACE "urn:jvo:transport:gateway"

// --- chained heaps -------------------------------------------------------------
typedef struct JENBG_heap {
    struct JENBG_heap *next;
    uint8_t *free;                      // front of the free space
    uint32_t bytes;                     // free bytes from there
} JENBG_heap_t;

// Aligned pieces (multiples of 8) from the front of a block, texts from its back.
JVO_API void *JENBG_AllocHeap(JENBG_heap_t **chain, uint32_t size, int aligned);
JVO_API void JENBG_ReleaseHeap(JENBG_heap_t **chain);

// --- parse records -------------------------------------------------------------------
typedef struct JENBG_string {
    struct JENBG_string *next;          // in its bucket
    uint32_t length;
    char text[1];                       // terminated
} JENBG_string_t;

typedef struct JENBG_attribute {
    struct JENBG_attribute *next;
    JENBG_string_t *name;
    JENBG_string_t *value;
} JENBG_attribute_t;

enum : uint32_t {
    JENBG_K_CONNECTION = 0, JENBG_K_BIND = 1, JENBG_K_INTERFACE = 2, JENBG_K_ZONE = 3,
    JENBG_K_PORTPOOL = 4, JENBG_K_GATEWAY = 5, JENBG_K_UNKNOWN = 6,
};

typedef struct JENBG_element {
    struct JENBG_element *next;         // sibling
    struct JENBG_element *parent;
    struct JENBG_element *children;     // first child
    struct JENBG_element *last_child;
    struct JENBG_element *next_doc;     // document order
    JENBG_string_t *name;               // local name
    JENBG_attribute_t *attrs;           // newest first
    char *text;                         // trimmed, terminated, or none
    uint32_t textlen;                   // while open: where its text begins in the text buffer
    uint32_t depth;
    uint32_t nchildren;
    uint32_t nattrs;
    uint32_t kind;
    uint32_t parent_mask;               // restored at close
    uint32_t line, column;
    uint32_t data_allowed;
} JENBG_element_t;

typedef struct JENBG_document {
    void *parser;                       // XML_Parser
    JENBG_string_t *pool[127];
    JENBG_heap_t *heap;
    JENBG_element_t *root;
    JENBG_element_t *current;
    JENBG_element_t *last;              // last element in document order
    JENBG_element_t *first;             // first element in document order
    char *text;                         // malloc'ed
    uint32_t textlen, textcap;
    const char *path;                   // copied behind the record
    uint32_t mask;                      // element kinds allowed here
    BSS1_format_t *stream;
    uint32_t depth;
    uint32_t errors;
} JENBG_document_t;

// --- built records ---------------------------------------------------------------------
typedef struct JENBG_gateway JENBG_gateway_t;
typedef struct JENBG_portpool JENBG_portpool_t;
typedef struct JENBG_zone JENBG_zone_t;
typedef struct JENBG_idb JENBG_idb_t;
typedef struct JENBG_bdb JENBG_bdb_t;
typedef struct JENBG_edb JENBG_edb_t;
typedef struct JENBG_acb JENBG_acb_t;

struct JENBG_gateway {
    BSS1_lock_t lock;
    JENBG_gateway_t *next;              // the process's opened gateways
    JENBG_heap_t *heap;
    char *name;
    JENBG_portpool_t *pools;
    JENBG_zone_t *zones;
    struct JEN0_sqa *queue;             // service queue "gateway", once opened
    JENBG_edb_t *locals;                // local endpoints with a fixed port
    uint32_t threads;
    uint32_t flags;                     // JENBG_GW_*
};
enum : uint32_t { JENBG_GW_QUEUE = 0x1 };

struct JENBG_portpool {
    JENBG_portpool_t *next;
    char *name;
    uint16_t cursor;
    uint16_t count;
    uint16_t ports[1];                  // host order, as written
};

// A connection slot. The identifier is the CIT: bits 0-11 the index, 0x1000
// in use, the bits above seeded with the process id and moved on by every
// release. The side words hold a proxy side's connection handle or the CIT
// that the gateway across a relay side uses.
typedef struct JENBG_slot {
    uint32_t id;
    uint32_t link;                      // next free (1-based, with the CIT's bits) while free
    JENBG_idb_t *owner;                 // while in use
    uint32_t down;
    uint32_t up;
    uint64_t asked;                     // monotonic ms of an open still unanswered, else 0
} JENBG_slot_t;

enum : uint32_t { JENBG_CIT_INUSE = 0x1000, JENBG_CIT_INDEX = 0xFFF, JENBG_CIT_RELEASE = 0x5000 };

struct JENBG_zone {
    BSS1_lock_t lock;
    JENBG_zone_t *next;
    char *name;                         // zone.gateway
    JENBG_gateway_t *gateway;
    JENBG_idb_t *interfaces;
    JENBG_acb_t *free_acbs;
    uint32_t conn_monitor;              // socket monitors, once opened
    uint32_t traffic_monitor;
    JEN1_pool_t *pool;
    uint32_t bufsize, minbufs, maxbufs;
    uint32_t maxconn;
    uint32_t active;
    uint32_t free_head;                 // 1-based slot index (with CIT bits), 0 when empty
    uint32_t started;
    uint32_t open_limit;                // seconds an open may wait for its accept
    struct JENBG_pause *paused;         // sources paused on a full queue (under lock)
    uint32_t npaused, cappaused;
    uint64_t swept;                     // monotonic ms of the last sweep of unanswered opens
    JENBG_slot_t slots[1];              // maxconn of them
};

// Interface operations.
typedef uint32_t (*JENBG_connect_t)(JENBG_bdb_t *binding, JENBG_acb_t *acb);
typedef uint32_t (*JENBG_read_t)(JENBG_acb_t *acb, JEN1_buffer_t *buffer);
typedef void (*JENBG_writable_t)(JENBG_acb_t *acb);
typedef void (*JENBG_disconnect_t)(JENBG_acb_t *acb);

enum : uint32_t {
    JENBG_IF_RELAY = 0x1, JENBG_IF_OUTBOUND = 0x2, JENBG_IF_DOWNSTREAM = 0x4, JENBG_IF_HASDOWN = 0x8,
    JENBG_IF_LOCAL = 0x10,
};

struct JENBG_idb {
    JENBG_idb_t *next;
    JENBG_idb_t *downstream;
    JENBG_idb_t *upstream;
    JENBG_zone_t *zone;
    char *name;                         // interface.zone.gateway
    JENBG_bdb_t *bindings;
    JENBG_connect_t connect;
    JENBG_read_t read;
    JENBG_writable_t writable;
    JENBG_disconnect_t disconnect;
    uint32_t flags;
    RES1_handle_t link;                 // relay link's connection record
};

enum : uint32_t { JENBG_BD_TLS = 0x1, JENBG_BD_PIPE = 0x2 };

struct JENBG_bdb {
    JENBG_bdb_t *next;
    JENB_iflist_t *iflist;
    JENBG_idb_t *interface;
    JENBG_portpool_t *pool;
    JENBG_edb_t *locals;
    JENBG_edb_t *remotes;
    uint32_t service_len;
    char *service;
    uint32_t flags;
};

struct JENBG_edb {
    JENBG_edb_t *next;
    JENBG_edb_t *next_local;            // the gateway's fixed-port local endpoints
    JENBG_bdb_t *binding;
    uint32_t port;                      // host order
    uint8_t addr[28];                   // socket address, port in network order, unused bytes zero
    JENB_asd_t *listener;               // listening socket of a local endpoint, once open
};

// --- connection records -------------------------------------------------------------------
// SENDING: a sender holds the record's queue; WRITABLE: the socket was
// reported writable meanwhile; CLOSING: the far side closed, and the record
// goes once its queue is written. All under the record's pool lock.
enum : uint32_t { JENBG_ACB_SENDING = 0x1, JENBG_ACB_WRITABLE = 0x2, JENBG_ACB_CLOSING = 0x4 };
// Back-pressure: a record whose send queue holds this many buffers stops the
// traffic thread from reading the socket that fed it, until the queue is
// down to the low mark.
enum : uint32_t { JENBG_QUEUE_HIGH = 64, JENBG_QUEUE_LOW = 16 };

struct JENBG_acb {
    JENBG_acb_t *next;                  // zone's free list
    BSS1_lock_t *lock;                  // one of the anchor's 16 pool locks
    JENBG_zone_t *zone;
    JENBG_edb_t *endpoint;              // local (accepted) or remote (made) endpoint
    JENB_asd_t *asd;
    JEN1_buffer_t *sq_first, *sq_last;  // send queue
    JEN1_buffer_t *rq_first, *rq_last;  // receive queue (relay links)
    uint8_t *rbuf;                      // reassembly buffer
    uint32_t cit;                       // relayed connection of a proxy connection
    RES1_handle_t handle;
    uint32_t need;                      // 8 while a header is awaited
    uint32_t pos;
    uint32_t cap;
    uint32_t flags;                     // JENBG_ACB_*
    uint32_t header;                    // the awaited record's header checked (traffic thread only)
    uint32_t queued;                    // buffers on the send queue (under lock)
    uint32_t paused;                    // 1 while its reading waits for a full queue to drain (atomic)
    char peer[64];
};

// --- relay records ----------------------------------------------------------------------------
// Length big-endian (header included, 8..16376), a check byte that makes the
// eight header bytes XOR to 0, the type, the CIT little-endian.
enum : uint8_t { JENBG_REC_OPEN = 0, JENBG_REC_ACCEPT = 1, JENBG_REC_CLOSE = 2, JENBG_REC_DATA = 3 };
enum : uint32_t { JENBG_HEADER = 8, JENBG_RECORD_MAX = 16376, JENBG_ZONEBUF = 2048 };

// Writes a header for a payload of the given length; the payload need not be there yet.
JVO_API void JENBG_PutHeader(uint8_t *header, uint32_t payload, uint8_t type, uint32_t cit);
// 0 when the header checks (XOR 0, length in range): length, type and CIT out.
JVO_API uint32_t JENBG_GetHeader(const uint8_t *header, uint32_t *length, uint8_t *type, uint32_t *cit);

// --- gateway anchor ---------------------------------------------------------------------------------
typedef struct JENBG_cvt {
    BSS1_lock_t lock;
    BSS1_lock_t pool[16];
    JEN0_pab_t *pab;
    JENBG_gateway_t *gateways;          // opened, newest first
    RES1_handle_t acbtype;
    uint16_t next_lock;
    uint32_t console;                   // the "gateway" set, once registered
} JENBG_cvt_t;

// A request of the gateway's service queue.
enum : uint32_t { JENBG_REQ_OPEN = 0, JENBG_REQ_SEND = 1 };
typedef struct JENBG_request {
    JENBG_zone_t *zone;
    void *object;                       // interface (open) or connection record (send)
    uint32_t kind;
    uint32_t delay;
} JENBG_request_t;

// --- configuration document ----------------------------------------------------------------------
JVO_API uint32_t JENBG_ConfigurationLoader(const char *path, BSS1_format_t *stream, JENBG_gateway_t **gateway);
// Releases the slots whose open waited longer than the zone's open limit
// for its accept, and ends the connection that asked (connection thread).
JVO_API void JENBG_SweepOpens(JENBG_zone_t *zone);
JVO_API uint32_t JENBG_ConfigParser(const char *path, JENBG_document_t **document, BSS1_format_t *stream);
JVO_API uint32_t JENBG_CreateGateway(JENBG_document_t *document, JENBG_gateway_t **gateway);
// Releases a gateway that was built but never opened.
JVO_API void JENBG_FreeGateway(JENBG_gateway_t *gateway);

// --- slots ----------------------------------------------------------------------------------------------
// Takes a free slot owned by the interface: its CIT, or 0 when none is free.
JVO_API uint32_t JENBG_TakeSlot(JENBG_zone_t *zone, JENBG_idb_t *owner, const char *peer);
// The slot of a CIT in use, or none.
JVO_API JENBG_slot_t *JENBG_FindSlot(JENBG_zone_t *zone, uint32_t cit);
// Releases the slot when it still holds the CIT: 1 when released.
JVO_API int JENBG_ReleaseSlot(JENBG_zone_t *zone, uint32_t cit, const char *peer, const char *name);

// --- relays and proxies -----------------------------------------------------------------------------
JVO_API uint32_t JENBG_RelayConnect(JENBG_bdb_t *binding, JENBG_acb_t *acb);
JVO_API uint32_t JENBG_RelayRead(JENBG_acb_t *acb, JEN1_buffer_t *buffer);
JVO_API void JENBG_RelayWritable(JENBG_acb_t *acb);
JVO_API void JENBG_RelayDisconnect(JENBG_acb_t *acb);
JVO_API uint32_t JENBG_ProxyConnect(JENBG_bdb_t *binding, JENBG_acb_t *acb);
JVO_API uint32_t JENBG_ProxyRead(JENBG_acb_t *acb, JEN1_buffer_t *buffer);
JVO_API void JENBG_ProxyWritable(JENBG_acb_t *acb);
JVO_API void JENBG_ProxyDisconnect(JENBG_acb_t *acb);

JVO_API uint32_t JENBG_RelayTransmit(RES1_handle_t link, uint32_t cit, uint8_t type, const void *payload,
                                     uint32_t length);
JVO_API uint32_t JENBG_ProxyTransmit(RES1_handle_t conn, const void *data, uint32_t length);
JVO_API uint32_t JENBG_SendBuffer(JENBG_zone_t *zone, JENBG_acb_t *acb, JEN1_buffer_t *buffer);
// Writes the record's send queue until it is empty or the socket would block,
// then gives up the sender's role (JENBG_ACB_SENDING), which the caller holds.
JVO_API void JENBG_Flush(JENBG_acb_t *acb);
// Ends a proxy connection whose far side closed: at once when nothing waits
// to be written to it, else after its sender has written the queue.
JVO_API void JENBG_CloseAfterDrain(RES1_handle_t conn);
// A source record whose reading waits for a destination's queue to drain.
typedef struct JENBG_pause {
    RES1_handle_t source;
    RES1_handle_t destination;
} JENBG_pause_t;

namespace jenbg {
// The traffic thread names the record it reads while it hands the data on,
// so that a queue that fills can pause that record's reading.
void reading(JENBG_acb_t *source);
// After buffers left a record's queue (count: how many remain): resumes the
// sources paused on it once it is down to the low mark.
void drained(JENBG_acb_t *destination, uint32_t count);
// Resumes every source paused on a record that goes.
void release_paused(JENBG_zone_t *zone, RES1_handle_t destination);
// On a zone's traffic thread: keeps the record (with the sender's role and
// one use) to be flushed after the socket being read has been drained a
// while, so that its records leave together. False on any other thread.
bool defer(JENBG_acb_t *acb);
// Sets the options every gateway connection carries, outbound or accepted:
// no delay, non-blocking, keep-alive (best effort) and TLS when the binding
// asks for it.
uint32_t socket_options(JENB_asd_t *asd, const JENBG_bdb_t *binding);
} // namespace jenbg
JVO_API uint32_t JENBG_Connect(RES1_handle_t *out, JENBG_bdb_t *binding, JENBG_edb_t *remote, uint32_t cit,
                               int relay);
// Binds a socket for an outbound connection from the local endpoint (a pool
// port when the endpoint has none and the binding has a pool).
JVO_API uint32_t JENBG_BindLocal(JENBG_bdb_t *binding, JENBG_edb_t *local, JENB_asd_t **out);
JVO_API uint32_t JENBG_Listen(JENBG_bdb_t *binding);
JVO_API uint32_t JENBG_UseACB(JENBG_acb_t **out, JENBG_zone_t *zone, JENBG_edb_t *endpoint, JENB_asd_t *asd);
JVO_API void JENBG_DestroyACB(void *acb);

// --- start-up, monitors and service -----------------------------------------------------------------
JVO_API void JENBG_LocateCVT(JENBG_cvt_t **out);
JVO_API void JENBG_InitializeGateway(void *ignored);
JVO_API uint32_t JENBG_OpenGateway(JENBG_gateway_t *gateway);
JVO_API uint32_t JENBG_GatewayService(void *gateway, void *request);
JVO_API void *JENBG_TrafficMonitor(void *zone);
JVO_API void *JENBG_ConnectionMonitor(void *zone);
// Queues a request on the zone's gateway service queue.
JVO_API uint32_t JENBG_Request(JENBG_zone_t *zone, void *object, uint32_t kind);
