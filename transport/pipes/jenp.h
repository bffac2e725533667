// The pipe layer of the transport library (internal header): the pipe
// provider vector that carriers implement (pipes over sockets, SNA-style
// providers), the pipe transport block, partners (one pipe between two
// hosts), channels (the carrier connections of a pipe), bindings (virtual
// endpoints with their datagram queues), the XID vector sets exchanged when
// a channel is set up, and the exported entries through which providers plug
// in. Providers that live outside the library (the SNA module, test
// modules) include this header for the vector context, the channel setup
// record and the provider vector.
//
// Byte layouts that leave the process: the pipe packet {6, 0, source port
// BE, destination port BE, payload} and the XID vectors {L, type, value}.
// Everything else here is in-memory only and uses native pointers.
#pragma once
#include <pthread.h>
#include <stdint.h>
#include <stddef.h>
#include "jvoapi.h"
#include "ras1.h"
#include "res1.h"
#include "jen1.h"
#include "jen0.h"

typedef struct JENP_ptb JENP_ptb_t;
typedef struct JENP_pcb JENP_pcb_t;
typedef struct JENP_ccb JENP_ccb_t;
typedef struct JENP_bcb JENP_bcb_t;
typedef struct JENP_csr JENP_csr_t;
typedef struct JENP_pvt JENP_pvt_t;
typedef struct JENP_vset JENP_vset_t;

// The block handle providers keep: the address of the block's self-pointer.
typedef JENP_ptb_t *const *JENP_handle_t;

// Vector context: the first argument of every provider operation.
typedef struct JENP_vctx {
    JENP_handle_t handle;               // the transport block's handle
    void *transport_area;               // provider transport area, or none
    void *user;                         // user handle given at registration
    void *channel_area;                 // provider channel area (channel copies only)
    const JEN1_avt_t *avt;              // the address family vector
    const char *protseq;                // protocol sequence text ("ip.pipe")
} JENP_vctx_t;

// Partner states (values assigned whole).
enum : uint16_t {
    JENP_ST_ANSWERING = 0x0000, JENP_ST_PENDING = 0x0002, JENP_ST_USABLE = 0x0004, JENP_ST_LOOPBACK = 0x0004,
    JENP_ST_SENDREADY = 0x0102, JENP_ST_RECVREADY = 0x0202, JENP_ST_BOTH = 0x0302, JENP_ST_ESTABLISHED = 0x0504,
    JENP_ST_TORNDOWN = 0x0600,
};

// Provider flags and send flags.
enum : uint32_t { JENP_PF_MONITOR = 1 };
enum : uint32_t { JENP_SEND_PUSH = 1, JENP_SEND_TURN = 2 };
// Modes of a provider's receive: wait for a packet; return NOTREADY at once
// when nothing has come (a monitor re-arms the pipe); or, for the thread that
// the monitor reported the pipe to, give only packets already wholly at hand:
// NOTREADY then sets *length to the bytes of an incomplete packet the
// provider holds (0 when it holds none and the pipe is re-armed).
enum : uint32_t { JENP_RX_WAIT = 0, JENP_RX_NOWAIT = 1, JENP_RX_WHOLE = 2 };
// Partner status events given to the provider's PipeStatus.
enum : uint32_t {
    JENP_EV_LOOPBACK = 0, JENP_EV_OUTGOING = 1, JENP_EV_ANSWERING = 2, JENP_EV_ATTACH = 3, JENP_EV_DETACH = 4,
    JENP_EV_DELETED = 5,
};
// Options announced in the XID (vector 49); 0x08: one duplex channel.
enum : uint32_t { JENP_OPT_DUPLEX = 0x08 };
// XID vector kinds, the begin and end pseudo-types of the callbacks.
enum : uint8_t { JENP_VK_SCALAR = 0x01, JENP_VK_BINARY = 0x02, JENP_VK_TEXT = 0x04 };
enum : uint32_t { JENP_VT_BEGIN = 256, JENP_VT_END = 257 };
// Size of a channel's packet buffer and of an XID buffer.
enum : uint32_t { JENP_BUFSIZE = 4096 };

// Pipe provider vector.
struct JENP_pvt {
    uint32_t flags;                     // JENP_PF_MONITOR: a monitor drives reception
    uint32_t transport_area;            // bytes of provider data per pipe transport
    uint32_t partner_area;              // bytes per partner
    uint32_t channel_area;              // bytes per channel
    uint32_t send_prefix;               // bytes the provider may write before a packet
    uint32_t (*open)(JENP_vctx_t *ctx, uint32_t protocol, uint32_t capacity, JEN1_caddr_t **cursor);
    uint32_t (*pipe_status)(JENP_vctx_t *ctx, JENP_pcb_t *pcb, uint32_t event);
    uint32_t (*new_channel)(JENP_vctx_t *ctx, JEN1_caddr_t *partner, JEN0_epool_t **pool);
    uint32_t (*send)(JENP_vctx_t *ctx, uint8_t *data, uint32_t length, uint32_t flags);
    uint32_t (*receive)(JENP_vctx_t *ctx, uint8_t *buffer, uint32_t size, uint32_t *length, uint32_t mode);
    uint32_t (*delete_channel)(JENP_vctx_t *ctx);
    uint32_t (*bind)(JENP_vctx_t *ctx, JEN1_caddr_t *address, JEN1_caddr_t *interfaces, uint32_t count);
    uint32_t (*unbind)(JENP_vctx_t *ctx, uint32_t port);
    uint32_t (*pipe_lookup)(JENP_vctx_t *ctx, JEN1_caddr_t *address, JENP_pcb_t **index, uint32_t count,
                            RES1_handle_t *handle);
    uint32_t (*binding_lookup)(JENP_vctx_t *ctx, uint32_t port, JENP_bcb_t **index, uint32_t count,
                               RES1_handle_t *handle);
    uint32_t (*localize)(JENP_vctx_t *ctx, JEN1_caddr_t *address, uint32_t mode, uint32_t mismatch);
};

// XID vector descriptor (4 bytes).
typedef struct JENP_vdesc {
    uint8_t type;
    uint8_t min;
    uint8_t max;
    uint8_t kind;                       // JENP_VK_*
} JENP_vdesc_t;

// Vector record: the second argument of every vector callback.
typedef struct JENP_vrec {
    void *owner;                        // the set's user value, or the channel setup record
    JEN1_caddr_t *partner;              // the setup record's partner address
    JEN1_caddr_t *interfaces;           // the transport's own addresses
    uint32_t count;
} JENP_vrec_t;

// Send callback: writes the value of 'type' at 'value' (a uint32_t for a
// scalar) and its length into *length (room in); non-zero leaves it out.
// Begin and end calls pass no value.
typedef uint32_t (*JENP_sendvec_t)(JENP_vctx_t *ctx, JENP_vrec_t *rec, uint32_t type, void *value,
                                   uint32_t *length);
// Receive callback: a vector's data and length, and a scalar's value.
typedef uint32_t (*JENP_recvvec_t)(JENP_vctx_t *ctx, JENP_vrec_t *rec, uint32_t type, const uint8_t *data,
                                   uint32_t length, uint32_t scalar);

struct JENP_vset {
    JENP_vset_t *next;
    void *user;
    JENP_sendvec_t send;
    JENP_recvvec_t receive;
    uint8_t map[256];                   // type -> 1-based descriptor index
    uint32_t count;
    uint32_t flags;                     // bit 0: callbacks get the user value as owner
    JENP_vdesc_t desc[1];               // count entries
};

// Channel setup record: one per channel that carries an XID exchange.
struct JENP_csr {
    JENP_vctx_t ctx;                    // a copy of the channel's
    JEN1_caddr_t partner;               // points at storage[]
    JENP_ccb_t *channel;
    JENP_pcb_t *pcb;
    JEN0_epool_t **pool;                // endpoint pool cursor of the originating endpoint, or none
    uint32_t partner_bufsize;           // vector 3
    uint32_t correlator_len;
    uint8_t correlator[128];
    uint8_t role;
    uint8_t options;
    uint8_t listen;                     // set when the receive loop runs in the setup's thread
    uint8_t source_len;                 // the accepted connection's source address, when the provider knows it
    uint8_t source[16];
    alignas(8) uint8_t storage[1];      // the family's address size
};

// Channel control block; the provider area, its send prefix and the packet
// buffer follow it.
// A datagram waiting for the sender that owns a channel's stream; the
// provider's send prefix precedes the packet in data.
typedef struct JENP_txq {
    struct JENP_txq *next;
    uint32_t length, flags;
    uint8_t data[];
} JENP_txq_t;

// Datagrams that wait behind a channel's sender, at most.
enum : uint32_t { JENP_TXQ_PACKETS = 64, JENP_TXQ_BYTES = 1u << 20 };

struct JENP_ccb {
    JENP_pcb_t *owner;
    JENP_ptb_t *ptb;
    uint8_t *buffer;
    uint32_t size;
    // Guards the fields below, never held across a send: the one sender
    // that owns the stream writes it; others queue behind it.
    pthread_mutex_t send_mutex;
    bool sending;
    JENP_txq_t *txq_head, *txq_tail;
    uint32_t txq_packets, txq_bytes;
    JENP_vctx_t ctx;
};

typedef uint32_t (*JENP_sender_t)(JENP_pcb_t *pcb, JENP_bcb_t *bcb, uint32_t port, uint8_t *packet,
                                  uint32_t length);

// Partner control block; the provider partner area, the address and the
// name follow it in the same allocation.
struct JENP_pcb {
    void *area;
    JEN1_caddr_t address;
    RES1_handle_t handle;
    uint32_t index;                     // 1-based in the partner index, 0 when not indexed
    JENP_vctx_t ctx;
    JENP_sender_t send;                 // JENP_ViaPipe, loop_back, or none during setup
    JENP_ccb_t *send_channel;
    JENP_ccb_t *recv_channel;
    uint16_t state;
    uint32_t header_len;                // 6 once established, 0 for loopback partners
    JENP_ptb_t *ptb;
    char *name;
    uint32_t namelen;
    uint32_t pending;                   // events added by JENP1_PipeEvent
    uint16_t slot;                      // condition slot 0..3
};

// Queued datagram: header, then the payload, then the partner's address.
typedef struct JENP_dgram {
    struct JENP_dgram *next, *prev;
    uintptr_t kind;                     // correlator: 1
    RES1_handle_t partner;
    uint32_t length;
    uint8_t *payload;
    uint16_t source;
    JEN1_caddr_t address;
} JENP_dgram_t;

// Binding control block (a virtual endpoint).
struct JENP_bcb {
    uint32_t port;
    RES1_handle_t handle;
    uint32_t index;
    JENP_dgram_t queue;                 // circular list head
    JENP_ptb_t *ptb;
    JEN0_epool_t **pool;
    JEN1_bcb_t *wait_key;               // the endpoint an armed wait reports
    pthread_mutex_t mutex;
    uint32_t wait_gen;
    JEN1_wwa_t *waiter;
    uint32_t ready;                     // bit 0: datagrams queued
    uint16_t queued;
    uint16_t limit_count;
};

// Pipe transport block: one per registered pipe protocol sequence.
struct JENP_ptb {
    pthread_mutex_t mutex;              // indexes, partner/binding creation, next port
    uint32_t next_port;                 // 2048 upward
    uint32_t options;
    const JENP_pvt_t *pvt;
    JENP_ptb_t *self;                   // the block handle points here
    JENP_vctx_t ctx;                    // template
    const char *protseq;
    JENP_vset_t *sets;                  // most recent first
    const JEN1_avt_t *avt;
    JEN0_fcb_t *fcb;
    uint32_t csr_size;
    JEN1_caddr_t *interfaces;           // first own address, filled at open
    uint32_t if_count;
    uint32_t (*pipe_lookup)(JENP_vctx_t *, JEN1_caddr_t *, JENP_pcb_t **, uint32_t, RES1_handle_t *);
    uint32_t (*binding_lookup)(JENP_vctx_t *, uint32_t, JENP_bcb_t **, uint32_t, RES1_handle_t *);
    uint32_t flags;                     // bit 0: loopback partners made or not wanted
    JENP_pcb_t **partners;
    uint32_t partner_cap, partner_count;
    JENP_bcb_t **bindings;
    uint32_t binding_cap, binding_count;
    uint32_t provider_flags;
    uint16_t protocol;
    char text[32];                      // protocol sequence text
    alignas(8) uint8_t area[1];         // provider transport area
};

// Pipe process block.
typedef struct JENP_process {
    JEN0_sqa_t *queue;                  // "pipeq"
    RES1_handle_t bcb_class;
    RES1_handle_t pcb_class;
    uint32_t setup_timeout;             // seconds
    uint16_t rxlimit;
    uint16_t next_slot;
    pthread_mutex_t mutex[4];
    pthread_cond_t cond[4];
    uint32_t answering;                 // answering setups pending now
    uint32_t threads;
    uint32_t answer_timeout;            // seconds the answering side waits for the caller's XID
} JENP_process_t;

// At most this many answering setups run at once, and at most the second
// from one source address; more are refused.
enum : uint32_t { JENP_MAX_ANSWERING = 256, JENP_MAX_ANSWERING_SOURCE = 32 };

// Seconds a waiting receive of this thread may wait: the answering side's
// short limit while it waits for the caller's XID, else the set-up time-out.
uint32_t JENP_ReceiveLimit(void);

// --- exported provider interface --------------------------------------------------
JVO_API uint32_t JENP1_TransportFamily(uint16_t protocol, JENP_handle_t *handle, const JENP_pvt_t *pvt,
                                       const char *transport, void *user, uint32_t options, const JEN1_avt_t *own,
                                       const char *protoname);
JVO_API uint32_t JENP1_RegisterVectors(JENP_handle_t handle, void *user, JENP_sendvec_t send, JENP_recvvec_t receive,
                                       uint32_t count, const JENP_vdesc_t *desc);
// A setup record with a fresh channel for an accepted connection.
JVO_API uint32_t JENP1_NewChannel(JENP_handle_t handle, JENP_csr_t **record);
// The answering side of the setup, inline or in a thread of its own.
JVO_API void JENP1_AttachChannel(JENP_handle_t handle, JENP_csr_t *record, uint32_t inline_flag);
JVO_API uint32_t JENP1_PipeEvent(RES1_handle_t handle, uint32_t events);
JVO_API void JENP1_Debug(RAS1_epb_t *epb, uint32_t line, const void *address, const char *format, ...)
    JVO_PRINTF(4, 5);

// SNA strings: the four texts of an SNA address in ASCII.
typedef struct JENS1_strings {
    uint32_t netid_len, luname_len, mode_len, tpname_len;
    char netid[8];
    char luname[8];
    char mode[8];
    char tpname[64];
} JENS1_strings_t;

// SNA settings block (the SNA pipe transport's user handle).
typedef struct JENS1_settings {
    uint32_t mode_len;
    uint32_t tpname_len;
    char mode[8];
    char tpname[64];
    char alias[9];
} JENS1_settings_t;

JVO_API uint32_t JENS1_RegisterPipe(const JENP_pvt_t *pvt, const char *transport);
JVO_API void JENS1_GetStrings(const JEN1_caddr_t *address, JENS1_strings_t *strings);
// The settings block, built on first use.
JVO_API JENS1_settings_t *JENS1_Settings(void);
// The default TP name of a program base name: upper case, '.' for a first
// character that is not a letter and for later ones that are not graphic.
JVO_API void JENS1_DefaultTPName(const char *program, char *out, uint32_t size);

// --- pipe layer internals, exported for the library's own tests -------------------
JVO_API JENP_process_t *JENP_ProcessConstructor(JENP_process_t **out);
// Builds the XID buffer of a setup record (every set's vectors); *length out.
JVO_API uint32_t JENP_BuildXID(JENP_csr_t *csr, uint8_t *buffer, uint32_t size, uint32_t *length);
// Delivers the vectors of a received XID buffer to the sets.
JVO_API uint32_t JENP_ParseXID(JENP_csr_t *csr, const uint8_t *buffer, uint32_t length);
// Shortest big-endian form of a scalar (0 as one byte 00): the byte count.
JVO_API uint32_t JENP_EncodeScalar(uint32_t value, uint8_t *out);
// The TCP port of candidate multiple m of a pipe family's base port.
JVO_API uint32_t JENBP_Candidate(uint32_t base, uint32_t multiple);
// Candidate range of a bind: first port and limit port (limit == first + 0
// multiples means "every candidate until it wraps").
JVO_API void JENBP_Range(uint32_t base, uint32_t asked, int32_t skip, int32_t count, uint32_t *first,
                         uint32_t *limit);

// Inside the library.
uint32_t JENP_SendXID(JENP_csr_t *csr);
uint32_t JENP_ReceiveXID(JENP_csr_t *csr);
JVO_API uint32_t JENP_RegisterVectors(JENP_ptb_t *ptb, void *user, JENP_sendvec_t send, JENP_recvvec_t receive,
                                      uint32_t count, const JENP_vdesc_t *desc, uint32_t flags);
JVO_API uint32_t JENP_SendVectors(JENP_vctx_t *ctx, JENP_vrec_t *rec, uint32_t type, void *value, uint32_t *length);
JVO_API uint32_t JENP_ReceiveVectors(JENP_vctx_t *ctx, JENP_vrec_t *rec, uint32_t type, const uint8_t *data,
                                     uint32_t length, uint32_t scalar);
JENP_ccb_t *JENP_NewChannel(JENP_ptb_t *ptb);
void JENP_DeleteChannel(JENP_ccb_t *ccb);
JENP_ccb_t *JENP_StartChannel(JENP_csr_t *csr);
// One packet into the channel's buffer: its length, 0 when none; *partial
// (when asked) tells a JENP_RX_WHOLE receive stopped at an incomplete packet.
uint32_t JENP_ReceiveBuffer(JENP_ccb_t *ccb, uint32_t mode, bool *partial = nullptr);
// The receive loop of a pipe, in the provider's usual mode.
void JENP_Listen(JENP_pcb_t *pcb);
// A readable pipe that a provider's monitor thread reported: that thread
// receives the whole packets; a packet still arriving goes to "pipeq".
uint32_t JENP_PipeReadable(RES1_handle_t handle);
// The pipe a handle names, in use (the caller drops the handle); nullptr
// when the handle names no pipe.
JENP_pcb_t *JENP_UsePipe(RES1_handle_t handle);
uint32_t JENP_Enqueue(JENP_pcb_t *pcb, uint32_t source, uint32_t dest, const uint8_t *payload, uint32_t length);
uint32_t JENP_ViaPipe(JENP_pcb_t *pcb, JENP_bcb_t *bcb, uint32_t port, uint8_t *packet, uint32_t length);
// The send routine of loopback partners: straight onto the local binding's queue.
uint32_t JENP_LoopBack(JENP_pcb_t *pcb, JENP_bcb_t *bcb, uint32_t port, uint8_t *packet, uint32_t length);
JENP_pcb_t *JENP_NewPCB(JENP_ptb_t *ptb, JEN1_caddr_t *address, uint32_t event);
void JENP_ReleaseIndex(JENP_pcb_t *pcb);
void JENP_DeletePCB(void *pcb);
void JENP_DestroyBCB(void *bcb);
uint32_t JENP_Open(JEN1_th_t *th, uint32_t protocol, uint32_t capacity, JEN1_caddr_t **cursor);
uint32_t JENP_Correlate(JEN1_th_t *th, JEN1_cth_t *cth, JEN1_caddr_t *address);
uint32_t JENP_Localize(JEN1_th_t *th, JEN1_cth_t *cth, JEN1_caddr_t *address, uint32_t mode, uint32_t mismatch);
const JEN1_tvt_t *JENP_Transport(void);
const JEN1_wvt_t *JENP_Wait(void);
const JEN1_pvt_t *JENP_Provider(void);
void JENP_AttachChannel(JENP_csr_t *csr);
JENP_ptb_t *JENP_Block(JENP_handle_t handle);
// Partner condition slots.
void JENP_Broadcast(JENP_pcb_t *pcb);
void JENP_SetState(JENP_pcb_t *pcb, uint16_t state);
// Establishes a partner (state 0x0504, JENP_ViaPipe); caller holds its slot.
void JENP_Establish(JENP_pcb_t *pcb);
uint32_t JENP_DefaultPipeLookup(JENP_vctx_t *, JEN1_caddr_t *, JENP_pcb_t **, uint32_t, RES1_handle_t *);
uint32_t JENP_DefaultBindingLookup(JENP_vctx_t *, uint32_t, JENP_bcb_t **, uint32_t, RES1_handle_t *);

// Socket pipes (transport/sockets/pipe_*.cpp).
struct JENB_iflist;
void JENBP0_Register(struct JENB_iflist *family, uint32_t cls, const char *name);
