// APPC and common-service verbs on Linux: a small emulation that the SNA
// transport module drives through the same six entry points it would call
// on the original platform (APPC, WinAPPCStartup, WinAPPCCleanup, ACSSVC_C,
// WinCSVStartup, WinCSVCleanup). The verb blocks below are this emulation's
// own layout: every block starts with the 12-byte header, conversation
// verbs continue with the TP identifier and the conversation identifier.
//
// One conversation is one stream connection carrying framed records (see
// appc_wire.h). Logical units come from a map file named by the setting
// APPC_MAP, one line per LU:
//     lu <alias> <NETID.LUNAME> <address>
// where the address is "127.0.0.1:<port>" (the LU accepts conversations on
// that TCP address; port 0 lets the system choose, for LUs that only this
// process calls) or "-" (reachable only from this process, over socket
// pairs). The first line names the default LU. Without a readable map the
// emulation does not start, so the SNA transport stays off.
#pragma once
#include <stdint.h>

#define APPC_API extern "C" __attribute__((visibility("default")))

// Verb codes (operation-code field); CONVERT goes through ACSSVC_C.
enum : uint16_t {
    APPC_V_ALLOCATE = 1, APPC_V_CONFIRM = 3, APPC_V_CONFIRMED = 4, APPC_V_DEALLOCATE = 5, APPC_V_FLUSH = 6,
    APPC_V_PREPARE_TO_RECEIVE = 10, APPC_V_RECEIVE_AND_WAIT = 11, APPC_V_REQUEST_TO_SEND = 14,
    APPC_V_SEND_DATA = 15, APPC_V_TEST_RTS = 18, APPC_V_TP_ENDED = 19, APPC_V_TP_STARTED = 20, APPC_V_CNOS = 21,
    APPC_V_RECEIVE_ALLOCATE = 22, APPC_V_GET_TP_PROPERTIES = 23, APPC_V_CONVERT = 26,
};
// Operation extension of conversation verbs.
enum : uint8_t { APPC_BASIC = 0, APPC_MAPPED = 1 };

// Primary return codes.
enum : uint16_t {
    APPC_RC_OK = 0x0000,
    APPC_RC_PARAMETER_CHECK = 0x0001,
    APPC_RC_STATE_CHECK = 0x0002,
    APPC_RC_ALLOCATION_ERROR = 0x0003,   // ALLOCATE: partner unknown or unreachable
    APPC_RC_ATTACH_REFUSED = 0x0005,     // the partner LU refused the conversation
    APPC_RC_DEALLOC_ABEND = 0x0006,      // the partner ended the conversation abnormally
    APPC_RC_CONV_FAILURE = 0x0008,       // the connection broke
    APPC_RC_DEALLOC_NORMAL = 0x0009,     // the partner deallocated normally
    APPC_RC_UNSUCCESSFUL = 0x0014,       // TEST_RTS: no request to send
    APPC_RC_NOT_STARTED = 0xF003,        // WinAPPCStartup/WinCSVStartup not called
    APPC_RC_STOPPED = 0xF004,            // cleaned up
};
// Secondary return codes.
enum : uint32_t {
    APPC_SC_BAD_TP_ID = 0x00000001, APPC_SC_BAD_CONV_ID = 0x00000002, APPC_SC_BAD_LU_ALIAS = 0x00000003,
    APPC_SC_UNKNOWN_PARTNER = 0x00000004, APPC_SC_BAD_SYNC_LEVEL = 0x00000005, APPC_SC_BAD_LENGTH = 0x00000006,
    APPC_SC_BAD_TYPE = 0x00000007, APPC_SC_LU_UNAVAILABLE = 0x00000008, APPC_SC_BAD_CHARACTER = 0x00000009,
    APPC_SC_BAD_VERB = 0x0000000A,
    APPC_SC_NOT_SEND_STATE = 0x00000101, APPC_SC_NOT_CONFIRM_STATE = 0x00000102, APPC_SC_BUSY = 0x00000103,
    APPC_SC_UNREACHABLE = 0x00000201, APPC_SC_TP_NOT_RECOGNIZED = 0x00000202, APPC_SC_QUEUE_FULL = 0x00000203,
    APPC_SC_PARTNER_NOT_ALLOWED = 0x00000204,
    APPC_SC_RA_CANCELLED = 0x00000506,   // RECEIVE_ALLOCATE: stopped waiting
    APPC_SC_RA_BROKEN = 0x00000509,      // RECEIVE_ALLOCATE: an attach broke before it was taken
};
// RECEIVE_AND_WAIT what-received: data indications and status bits.
enum : uint16_t {
    APPC_WR_SEND = 0x0001, APPC_WR_CONFIRM = 0x0002, APPC_WR_CONFIRM_DEALLOC = 0x0004,
    APPC_WR_DATA_COMPLETE = 0x0200, APPC_WR_DATA_INCOMPLETE = 0x0400,
};
// DEALLOCATE and PREPARE_TO_RECEIVE types; TP_ENDED types.
enum : uint8_t { APPC_T_SYNC_LEVEL = 0, APPC_T_FLUSH = 1, APPC_T_ABEND = 2 };
enum : uint8_t { APPC_TP_SOFT = 0, APPC_TP_HARD = 1 };
// CONVERT directions and character sets.
enum : uint8_t { APPC_A_TO_E = 0, APPC_E_TO_A = 1 };
enum : uint8_t { APPC_CS_AE = 0, APPC_CS_A = 1, APPC_CS_G = 2 };

typedef struct APPC_hdr {
    uint16_t opcode;
    uint8_t opext;
    uint8_t reserved;
    uint16_t primary_rc;
    uint16_t reserved2;
    uint32_t secondary_rc;
} APPC_hdr_t;
static_assert(sizeof(APPC_hdr_t) == 12, "verb header");

typedef struct APPC_tp_started {
    APPC_hdr_t hdr;
    char lu_alias[8];                   // blank-padded ASCII; all zero: the default LU
    uint8_t tp_id[8];                   // out
    char tp_name[64];                   // EBCDIC
} APPC_tp_started_t;

typedef struct APPC_tp_ended {
    APPC_hdr_t hdr;
    uint8_t tp_id[8];
    uint8_t type;                       // APPC_TP_SOFT / APPC_TP_HARD
} APPC_tp_ended_t;

typedef struct APPC_get_tp_properties {
    APPC_hdr_t hdr;
    uint8_t tp_id[8];
    char tp_name[64];                   // out, EBCDIC
    char lu_alias[8];                   // out, ASCII
    char fqlu_name[17];                 // out, EBCDIC "NETID.LUNAME", blank-padded
} APPC_get_tp_properties_t;

// Common start of the conversation verbs.
typedef struct APPC_conv {
    APPC_hdr_t hdr;
    uint8_t tp_id[8];
    uint32_t conv_id;
} APPC_conv_t;

typedef struct APPC_allocate {
    APPC_conv_t c;                      // conv_id out
    uint8_t sync_level;                 // 0 none, 1 confirm
    uint8_t rtn_ctl;                    // accepted as given; sessions are always free here
    char plu_alias[8];                  // ASCII; blank or zero: use fqplu_name
    char mode_name[8];                  // EBCDIC
    char tp_name[64];                   // EBCDIC
    char fqplu_name[17];                // EBCDIC
} APPC_allocate_t;

typedef struct APPC_send_data {
    APPC_conv_t c;
    uint8_t rts_rcvd;                   // out
    uint32_t dlen;                      // at most APPC_MAX_DATA
    const uint8_t *dptr;
} APPC_send_data_t;

typedef struct APPC_receive_and_wait {
    APPC_conv_t c;
    uint16_t what_rcvd;                 // out: APPC_WR_*
    uint8_t rtn_status;                 // 1: status may come back with the data
    uint8_t rts_rcvd;                   // out
    uint32_t max_len;
    uint32_t dlen;                      // out
    uint8_t *dptr;
} APPC_receive_and_wait_t;

typedef struct APPC_confirm {
    APPC_conv_t c;
    uint8_t rts_rcvd;                   // out
} APPC_confirm_t;

typedef struct APPC_prepare_to_receive {
    APPC_conv_t c;
    uint8_t ptr_type;                   // APPC_T_SYNC_LEVEL / APPC_T_FLUSH
} APPC_prepare_to_receive_t;

typedef struct APPC_deallocate {
    APPC_conv_t c;
    uint8_t dealloc_type;               // APPC_T_SYNC_LEVEL / APPC_T_FLUSH / APPC_T_ABEND
} APPC_deallocate_t;

typedef struct APPC_receive_allocate {
    APPC_hdr_t hdr;
    char lu_alias[8];                   // the local LU; all zero: the default LU
    char tp_name[64];                   // EBCDIC
    uint8_t tp_id[8];                   // out
    uint32_t conv_id;                   // out
    uint8_t sync_level;                 // out
    char mode_name[8];                  // out, EBCDIC
    char fqplu_name[17];                // out, EBCDIC
} APPC_receive_allocate_t;

// The session-limit verb: accepted, nothing changes.
typedef struct APPC_cnos {
    APPC_hdr_t hdr;
    char lu_alias[8];
    char fqplu_name[17];                // EBCDIC
    char mode_name[8];                  // EBCDIC
    uint16_t session_limit;
    uint16_t source_winners;
    uint16_t target_winners;
    uint8_t reset;                      // 1: reset the limit
    uint8_t drain;                      // 1: both sides drain
} APPC_cnos_t;

typedef struct APPC_convert {
    APPC_hdr_t hdr;
    uint8_t direction;                  // APPC_A_TO_E / APPC_E_TO_A
    uint8_t char_set;                   // APPC_CS_*
    uint16_t len;
    const uint8_t *source;
    uint8_t *target;                    // may equal source
} APPC_convert_t;

typedef struct APPC_startup {
    uint16_t version;                   // high byte major, low byte minor
    char description[128];
} APPC_startup_t;

enum : uint32_t { APPC_MAX_DATA = 65536 };
// Results of the startup calls.
enum : int { APPC_SU_OK = 0, APPC_SU_VERSION = 1, APPC_SU_NOT_CONFIGURED = 2, APPC_SU_BAD_MAP = 3 };

APPC_API int WinAPPCStartup(uint16_t version, APPC_startup_t *data);
APPC_API int WinAPPCCleanup(void);
APPC_API void APPC(void *verb);
APPC_API int WinCSVStartup(uint16_t version, APPC_startup_t *data);
APPC_API int WinCSVCleanup(void);
APPC_API void ACSSVC_C(void *verb);

// Scripted mode for tests: the next call of the verb after `skip` calls of
// it returns these codes and does nothing else.
APPC_API void APPC_Script(uint16_t opcode, uint16_t primary, uint32_t secondary, uint32_t skip);
APPC_API void APPC_ScriptClear(void);
