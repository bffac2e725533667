// Internal interface of the circuit layer: endpoint and circuit life cycle,
// the server record with its wake-up block, and the readiness-wait work
// areas that the wait vectors (sockets, pipes) post into.
#pragma once
#include <new>
#include "jen0.h"

// Typed views of the handle words kept inside BCBs and CCBs.
static_assert(sizeof(JEN1_th_t) == JEN1_TH_BYTES, "transport handle words");
static_assert(sizeof(JEN1_cth_t) == 2 * sizeof(void *), "circuit transport handle");
static inline JEN1_th_t *JEN1I_TH(JEN1_bcb_t *b) { return std::launder(reinterpret_cast<JEN1_th_t *>(b->th)); }
static inline JEN1_th_t *JEN1I_TH(JEN1_ccb_t *c) { return std::launder(reinterpret_cast<JEN1_th_t *>(c->th)); }
static inline JEN1_cth_t *JEN1I_CTH(JEN1_ccb_t *c) { return reinterpret_cast<JEN1_cth_t *>(c->cth); }
static inline JEN1_caddr_t *JEN1I_CA(JEN1_naddr_t *a) { return reinterpret_cast<JEN1_caddr_t *>(a); }

// Internal flags beside the documented ones: an endpoint waiting on its
// server's new-endpoint list; a circuit queued on its server's closed list.
enum : uint32_t { JEN1_BCB_NEWLIST = 0x100, JEN1_CCB_CLOSEQUEUED = 0x08 };
// An endpoint may be deleted with its last circuit only when nothing else
// refers to it: not listening, not a bound server endpoint, not queued.
static inline bool JEN1I_Disposable(const JEN1_bcb_t *b)
{
    return !b->first && b->in_use == 0 && b->listen_index == 0 && !(b->flags & ((uint32_t)JEN1_BCB_SERVER | (uint32_t)JEN1_BCB_NEWLIST));
}

// --- readiness waits ---------------------------------------------------------------
// A wait entry (listen table) and a ready entry: an endpoint and an event mask.
typedef struct JEN1_wentry {
    JEN1_bcb_t *bcb;
    uint32_t mask;
} JEN1_wentry_t;

// One item of a wait group, as a wait vector receives it.
struct JEN1_witem {
    void *wait_area;
    JEN1_bcb_t *bcb;
    uint32_t mask;
};
typedef struct JEN1_witem JEN1_witem_t;

typedef struct JEN1_wgroup {
    struct JEN1_wgroup *next_active;
    struct JEN1_wgroup *next_end;
    JEN1_witem_t *items;
    const JEN1_wvt_t *wvt;
    void *work;
    uint32_t mask;                      // union of the items' masks
    uint32_t count;
} JEN1_wgroup_t;

enum : uint32_t { JEN1_WWA_ASYNC = 1 };

struct JEN1_wwa {
    uint32_t timeout;                   // seconds of the current wait (0 default)
    uint32_t capacity;                  // entries, a multiple of 32
    uint32_t ready_count;
    JEN1_wentry_t *ready;
    uint32_t generation;
    pthread_mutex_t mutex;
    pthread_cond_t cond;
    uint32_t flags;
    JEN1_wwa_t *cache_next;
    JEN1_wgroup_t *active;
    void *separate;                     // separate data area, or none
    uint8_t *data;
    size_t data_cap;
    uint32_t ngroups;
    JEN1_wgroup_t *groups;              // one per registered wait vector
    struct JEN1_wakeup *wake;           // the waiter's wake-up block, or none
    // Set (under the mutex) by a wait routine that blocks the caller itself:
    // how a wake-up ends that block.
    void (*interrupt)(uintptr_t arg);
    uintptr_t interrupt_arg;
};

// Wake-up block of a server.
struct JEN1_wakeup {
    BSS1_lock_t *lock;
    JEN1_wwa_t *waiter;
    uint32_t status;
};
typedef struct JEN1_wakeup JEN1_wakeup_t;

uint32_t JEN1I_WaitOpen(JEN1_wwa_t **wwa, const JEN1_wentry_t *entries, uint32_t count);
uint32_t JEN1I_Wait(JEN1_wwa_t *wwa, JEN1_wentry_t *out, uint32_t *count, uint32_t timeout, JEN1_wakeup_t *wake);
uint32_t JEN1I_WaitClose(JEN1_wwa_t *wwa);
// For a wait routine that blocks its caller: registers how a wake-up ends the
// block; false when a wake-up status is posted already (do not block).
bool JEN1I_WaitBlocking(JEN1_wwa_t *wwa, void (*interrupt)(uintptr_t), uintptr_t arg);
void JEN1I_WaitUnblocked(JEN1_wwa_t *wwa);
// Posts a ready endpoint to a wait of the given generation (from any thread).
void JEN1I_WaitPost(JEN1_wwa_t *wwa, uint32_t generation, JEN1_bcb_t *bcb, uint32_t mask);
// Sets the status and wakes the registered waiter; the caller holds the block's lock.
void JEN1I_WakeUp(JEN1_wakeup_t *wake, uint32_t status);

// --- servers ---------------------------------------------------------------------------
typedef struct JEN1_evnode {
    struct JEN1_evnode *next;
    JEN1_bcb_t *bcb;
    JEN1_ccb_t *ccb;
    uint32_t code;
} JEN1_evnode_t;

struct JEN1_server {
    BSS1_lock_t lock;                   // also the owner lock of every endpoint
    JEN1_evnode_t *pending;             // newest first
    JEN1_evnode_t *free_nodes;
    JEN1_bcb_t *new_endpoints;
    JEN1_pool_t *pool;
    JEN1_wakeup_t wake;
    JEN1_wentry_t *listen;              // listen table, followed by the ready table
    JEN1_wentry_t *readyt;
    JEN1_ccb_t *closed;
    uint32_t listen_count, listen_cap;
    uint32_t config;
    JEN1_event_t *events;
    uint32_t event_count, event_cap;
    uint32_t suppressed;
    uint32_t listeners;                 // calls inside JEN1_ServerListen (atomic)
};

uint32_t JEN1I_Invite(JEN1_server_t *server, JEN1_bcb_t *bcb);
uint32_t JEN1I_EndListen(JEN1_server_t *server, JEN1_bcb_t *bcb);

// --- endpoints and circuits ----------------------------------------------------------------
uint32_t JEN1I_NewEndpoint(JEN1_bcb_t **bcb, uint16_t protseq);
uint32_t JEN1I_Bind(JEN1_bcb_t **bcb, uint16_t protseq, uint32_t endpoint, BSS1_lock_t *owner);
uint32_t JEN1I_DeleteEndpoint(JEN1_bcb_t *bcb);
uint32_t JEN1I_NewCircuit(JEN1_ccb_t **ccb, JEN1_bcb_t *bcb);
void JEN1I_EnrollCCB(JEN1_ccb_t *ccb);
void JEN1I_RemoveCCB(JEN1_ccb_t *ccb);
uint32_t JEN1I_DeleteCircuit(JEN1_ccb_t *ccb);
uint32_t JEN1I_Call(JEN1_bcb_t **bcb, JEN1_ccb_t **ccb, JEN1_iaddr_t *ia, BSS1_lock_t *owner);
uint32_t JEN1I_Receive(JEN1_bcb_t *bcb, JEN1_ccb_t **ccb, void *buffer, uint32_t *length);
// Marks a circuit lost by the transport (owner lock held): ends listening and
// queues it for the server's close report.
void JEN1I_LoseCircuit(JEN1_ccb_t *ccb);
// Peer hash of a native address for an endpoint's transport.
uint16_t JEN1I_Bucket(JEN0_tcb_t *tcb, JEN1_caddr_t *native);
// Converts the circuit's peer address into its socket address.
void JEN1I_SetPeerSockaddr(JEN1_ccb_t *ccb);
