// The datagram packet layer of the RPC runtime: the 80-byte header, the
// checks and header conversion of received packets, the status body of
// reject and fault packets, fragment lists and their reassembly, cutting a
// body into fragments, blast-size control from fragment acknowledgements,
// the send routine with its counters, the header dump, and the interface
// specification every generated interface provides.
//
// A packet lives in a transport buffer (JEN1_buffer_t): its data holds the
// header and the body. Fragment lists keep the received buffers (one use
// each) until reassembly copies each body once.
#pragma once
#include "jvoapi.h"
#include "jqtu.h"
#include "jen1.h"

// The header; every integer in the sender's integer representation (the
// high nibble of drep[0]). Offsets are those of the wire.
typedef struct rpc__pkt_hdr_t {
    uint8_t rpc_vers;        // 4
    uint8_t ptype;           // JQTR_PT_*
    uint8_t flags;           // JQTR_PF_*
    uint8_t reserved1;
    uint8_t drep[3];         // integer<<4 | character; float; 0
    uint8_t reserved2;
    uuid__t object;
    uuid__t if_id;
    uuid__t actuid;
    uint32_t server_boot;
    uint32_t if_vers;
    uint32_t seq;
    uint16_t opnum;
    uint16_t ihint;          // 0xFFFF unknown
    uint16_t ahint;          // one's complement of the server's slot; 0xFFFF unknown
    uint16_t len;            // body bytes in this packet
    uint16_t fragnum;        // in a FACK: highest fragment received without a gap
    uint8_t auth_proto;      // 0
    uint8_t reserved3;
} rpc__pkt_hdr_t;
static_assert(sizeof(rpc__pkt_hdr_t) == 80, "packet header is 80 bytes");
static_assert(offsetof(rpc__pkt_hdr_t, drep) == 4 && offsetof(rpc__pkt_hdr_t, object) == 8 &&
                  offsetof(rpc__pkt_hdr_t, if_id) == 24 && offsetof(rpc__pkt_hdr_t, actuid) == 40 &&
                  offsetof(rpc__pkt_hdr_t, server_boot) == 56 && offsetof(rpc__pkt_hdr_t, if_vers) == 60 &&
                  offsetof(rpc__pkt_hdr_t, seq) == 64 && offsetof(rpc__pkt_hdr_t, opnum) == 68 &&
                  offsetof(rpc__pkt_hdr_t, ihint) == 70 && offsetof(rpc__pkt_hdr_t, ahint) == 72 &&
                  offsetof(rpc__pkt_hdr_t, len) == 74 && offsetof(rpc__pkt_hdr_t, fragnum) == 76 &&
                  offsetof(rpc__pkt_hdr_t, auth_proto) == 78,
              "packet header offsets");

enum : uint32_t { JQTR_HDR_SIZE = 80, JQTR_FORWARD_SIZE = 112, JQTR_RPC_VERSION = 4 };

// Packet types.
enum : uint8_t {
    JQTR_PT_REQUEST = 0, JQTR_PT_PING = 1, JQTR_PT_RESPONSE = 2, JQTR_PT_FAULT = 3, JQTR_PT_WORKING = 4,
    JQTR_PT_NOCALL = 5, JQTR_PT_REJECT = 6, JQTR_PT_ACK = 7, JQTR_PT_QUIT = 8, JQTR_PT_FACK = 9,
    JQTR_PT_QUACK = 10, JQTR_PT_MAX = 10,
};
// Header flags.
enum : uint8_t {
    JQTR_PF_FORWARDED = 0x01, JQTR_PF_LASTFRAG = 0x02, JQTR_PF_FRAG = 0x04, JQTR_PF_NOFACK = 0x08,
    JQTR_PF_MAYBE = 0x10, JQTR_PF_IDEMPOTENT = 0x20, JQTR_PF_BROADCAST = 0x40, JQTR_PF_BLAST = 0x80,
};

// The interface specification (88 bytes, the same in memory and on the wire).
typedef struct rpc__if_spec_t {
    uint32_t vers;
    uint16_t port[32];       // well-known ports by address family number; 0 none
    uint16_t opcnt;
    uuid__t id;
} rpc__if_spec_t;
static_assert(sizeof(rpc__if_spec_t) == 88 && offsetof(rpc__if_spec_t, port) == 4 &&
                  offsetof(rpc__if_spec_t, opcnt) == 68 && offsetof(rpc__if_spec_t, id) == 72,
              "interface specification layout");

// A fragment list: buffers chained through JEN1_buffer_t::chain in strictly
// descending fragment order. Complete when contiguous == final != -1.
// A zeroed list is not empty-ready: start it with JQTR_FRAGLIST_INIT.
typedef struct JQTR_fraglist {
    JEN1_buffer_t *first;    // highest fragment number
    JEN1_buffer_t *last;     // lowest
    uint32_t total;          // body bytes held
    int16_t contiguous;      // fragments 0..contiguous all held; -1 while 0 is missing
    int16_t final;           // number of the last fragment; -1 until it arrives
} JQTR_fraglist_t;
#define JQTR_FRAGLIST_INIT {nullptr, nullptr, 0, -1, -1}

// Blast control of a sender of fragments.
typedef struct JQTR_blast {
    uint16_t per_blast;      // fragments sent per blast
    uint16_t history;        // last 16 FACK verdicts, newest in bit 0 (1 = bad)
    uint16_t bad;            // bad verdicts in the history
} JQTR_blast_t;

// Process-wide counters (never reset).
typedef struct JQTR_counters {
    uint32_t received;       // valid packets received
    uint32_t sent;           // successful sends
    uint32_t duplicates;     // duplicate fragments received
} JQTR_counters_t;

// Checks and normalises a received packet; 0 when it may be dispatched,
// else JQT1_STC_BADPACKETVERSION, _BADPACKETTYPE or _BADPACKETLENGTH.
JVO_API uint32_t JQTR0_InboundPacket(JEN1_ccb_t *ccb, rpc__pkt_hdr_t *packet, uint32_t received, void **auth);
// Converts a header from the other integer representation in place.
JVO_API void JQTR0_ConvertHeader(rpc__pkt_hdr_t *packet);
JVO_API const char *JQTR0_PacketName(uint32_t type);
JVO_API void JQTR0_SetPacketStatus(rpc__pkt_hdr_t *packet, uint32_t status);
JVO_API void JQTR0_GetPacketStatus(const rpc__pkt_hdr_t *packet, uint32_t *status);
// A transport buffer for a packet of body_length bytes from the runtime's
// packet pool, with the source packet's header and body copied when given;
// null when no buffer can be had.
JVO_API JEN1_buffer_t *JQTR0_AllocLinkedPacket(const rpc__pkt_hdr_t *source, uint32_t body_length);
JVO_API void JQTR0_InsertFrag(JQTR_fraglist_t *list, JEN1_buffer_t *buffer, int *complete, int *duplicate);
// The whole body behind the first fragment's header (its len set to 0); the
// destination's body area holds at least list->total bytes.
JVO_API void JQTR0_ReassembleFragList(JQTR_fraglist_t *list, rpc__pkt_hdr_t *destination);
JVO_API void JQTR0_FreeFragList(JQTR_fraglist_t *list);
// Fragment fragnum of a whole body into destination; true for the last one.
JVO_API int JQTR0_FillFrag(const rpc__pkt_hdr_t *whole, uint32_t whole_length, uint32_t fragnum,
                           uint32_t fragsize, rpc__pkt_hdr_t *destination);
// Judges a FACK; true when it is to be ignored.
JVO_API int JQTR0_ProcessFACK(JQTR_blast_t *blast, uint32_t acknowledged, uint32_t current);
// 0 sent, 1 the transport was not ready, -1 any other failure.
JVO_API int JQTR0_Send(JEN1_ccb_t *ccb, rpc__pkt_hdr_t *packet);
JVO_API void JQTR0_DumpPacketHdr(RAS1_epb_t *epb, uint32_t line, const rpc__pkt_hdr_t *packet, JEN1_ccb_t *ccb);
// Trace texts, valid until the calling thread's next call.
JVO_API const char *JQTR0_UUID2String(const uuid__t *uuid);
JVO_API const char *JQTR0_ActSeqString(const rpc__pkt_hdr_t *packet);
JVO_API void JQTR0_Counters(JQTR_counters_t *out);
