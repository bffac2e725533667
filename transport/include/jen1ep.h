// Endpoints, circuits, servers and readiness waits of the transport library
// (included at the end of jen1.h). An endpoint (BCB) is one open transport
// endpoint bound to a local address; a circuit (CCB) is one association of
// an endpoint with one peer. Callers hold uses of circuits (JEN1_Call,
// JEN1_Use) and give them back with JEN1_Drop; a server serves any number of
// endpoints from one listen loop (JEN1_ServerListen) that returns events.
#pragma once
#include "jvoapi.h"
#include "bss1.h"

typedef struct JEN1_bcb JEN1_bcb_t;
typedef struct JEN1_ccb JEN1_ccb_t;
typedef struct JEN1_server JEN1_server_t;
struct JEN0_tcb;

// A native address as {length, pointer} (the same layout as JEN1_caddr_t).
typedef struct JEN1_naddr {
    uint32_t length;
    uint8_t *address;
} JEN1_naddr_t;

// Room for the seven-word transport handle (jen0.h JEN1_th_t) inside the
// records; the core reaches it through a typed accessor.
#define JEN1_TH_BYTES (7 * sizeof(void *))

// Endpoint flags.
enum : uint32_t {
    JEN1_BCB_INBOUND = 0x01, JEN1_BCB_WAITATTACHED = 0x02, JEN1_BCB_OPEN = 0x04,
    JEN1_BCB_OUTBOUND = 0x08, JEN1_BCB_SERVER = 0x10,
};
// Circuit flags.
enum : uint32_t { JEN1_CCB_DISCONNECTED = 0x01, JEN1_CCB_DELETEUNUSED = 0x02, JEN1_CCB_NOTHASHED = 0x04 };

// Binding control block. Callers read the first four fields.
struct JEN1_bcb {
    uint8_t *sockaddr;                 // local address, transport address form
    uint32_t sockaddr_len;
    void *config;                      // caller's configuration area for this transport, or none
    uintptr_t user;                    // the server caller's user value
    JEN1_bcb_t *next, *prev;           // every endpoint of the process
    JEN1_bcb_t *idle_next, *idle_prev; // idle client endpoints of the transport
    JEN1_naddr_t local;
    JEN1_naddr_t peer;                 // connected peer, or the last sender
    alignas(void *) unsigned char th[JEN1_TH_BYTES];  // transport handle, kind 1
    JEN1_ccb_t *first, *last;          // circuits in creation order
    BSS1_lock_t *owner_lock;           // server lock or the transport's call lock
    JEN1_bcb_t *new_next;              // server's new-endpoint list
    void *accept;                      // accept routine stored by invite (JEN1_accept_t)
    struct JEN0_tcb *tcb;
    void *wait_area;
    JEN1_ccb_t **hash;                 // peer hash buckets
    JEN1_server_t *server;
    uint32_t listen_index;             // 1-based, 0 when not listening
    uint32_t readiness;                // bit 0 readable, bit 1 writable
    uint32_t flags;
    uint32_t in_use;                   // circuits whose use count is not 0
};

// Circuit control block. Callers read the first four fields and may write user.
struct JEN1_ccb {
    JEN1_bcb_t *owner;
    uint8_t *sockaddr;                 // peer address, transport address form
    uint32_t sockaddr_len;
    void *user;                        // returned in the circuit's disconnect event
    JEN1_ccb_t *next, *prev;           // owner's circuit list
    JEN1_naddr_t common;               // common part inside sockaddr
    JEN1_naddr_t peer;                 // native peer address
    JEN1_bcb_t *owner2;
    JEN1_ccb_t *hnext, *hprev;         // peer hash chain
    JEN1_ccb_t *closed_next;           // server's closed-circuit list
    uint32_t flags;
    uint32_t use;
    alignas(void *) unsigned char th[JEN1_TH_BYTES];  // transport handle, kind 2
    void *cth[2];                      // circuit transport handle (jen0.h JEN1_cth_t)
    uint16_t bucket;                   // equals the bucket count while not enrolled
};

// Listen events: six pointer-sized words.
enum : uint32_t {
    JEN1_EV_DATA = 0x01, JEN1_EV_WRITABLE = 0x02, JEN1_EV_ACCEPT = 0x08, JEN1_EV_DISCONNECT = 0x10,
    JEN1_EV_BIND = 0x20, JEN1_EV_CALL = 0x40, JEN1_EV_CLOSE = 0x80,
};
typedef struct JEN1_event {
    void *data;                        // buffer (JEN1_buffer_t*) of a data event; user pointer of a disconnect
    uintptr_t user;                    // the endpoint's user value
    JEN1_ccb_t *ccb;
    uintptr_t code;
    uintptr_t reserved[2];
} JEN1_event_t;

// --- circuits ---------------------------------------------------------------------
// A circuit to the peer holding one use for the caller; idle client endpoints
// to the same peer (connection transports) or any peer are reused.
JVO_API uint32_t JEN1_Call(JEN1_ccb_t **ccb, const void *address, uint32_t length, uint32_t config);
JVO_API uint32_t JEN1_Use(JEN1_ccb_t *ccb);
JVO_API uint32_t JEN1_Drop(JEN1_ccb_t *ccb);
// Marks the circuit gone; its last JEN1_Drop (or the listen loop) frees it.
JVO_API uint32_t JEN1_Abandon(JEN1_ccb_t *ccb);
// Sends everything; JEN1_STC_NOTREADY only when not one byte could be sent.
JVO_API uint32_t JEN1_Send(JEN1_ccb_t *ccb, const void *data, uint32_t length);
// One attempt; *sent receives the count.
JVO_API uint32_t JEN1_SendStream(JEN1_ccb_t *ccb, const void *data, uint32_t length, uint32_t *sent);
// One receive on the endpoint; *ccb (optional) receives the sender's circuit.
JVO_API uint32_t JEN1_Receive(JEN1_bcb_t *bcb, JEN1_ccb_t **ccb, void *buffer, uint32_t *length);
JVO_API uint32_t JEN1_ReceiveOn(JEN1_ccb_t *ccb, void *buffer, uint32_t *length);

// --- servers ------------------------------------------------------------------------
JVO_API uint32_t JEN1_ServerNew(JEN1_server_t **server, uint32_t size, uint32_t target, uint32_t capacity,
                                uint32_t config);
// Binds an endpoint (0: any, or from the pool); buffer receives its transport address.
JVO_API uint32_t JEN1_ServerBind(JEN1_server_t *server, uint16_t protseq, uint32_t endpoint, uintptr_t user,
                                 void *buffer, uint32_t *length);
JVO_API uint32_t JEN1_ServerCall(JEN1_server_t *server, const void *address, uint32_t length, uintptr_t user,
                                 void *userptr);
// Waits over every endpoint of the server and returns its events (valid until
// the next call); suppressed: event codes not to report; timeout: seconds per wait (0 none).
JVO_API uint32_t JEN1_ServerListen(JEN1_server_t *server, uint32_t suppressed, uint32_t *count,
                                   JEN1_event_t **events, uint32_t timeout);
JVO_API uint32_t JEN1_ServerCancel(JEN1_server_t *server);
JVO_API uint32_t JEN1_ServerDelete(JEN1_server_t *server);

// --- waits --------------------------------------------------------------------------------
// 0 when the circuit's endpoint is ready (mask 1 readable, 2 writable),
// JEN1_STC_NOTREADY after timeout seconds (0: none).
JVO_API uint32_t JEN1_Wait(JEN1_ccb_t *ccb, uint32_t mask, uint32_t timeout);
