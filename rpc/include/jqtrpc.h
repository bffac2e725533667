// Remote calls of the RPC runtime JQT: client handles and the call engine
// rpc__sar, the server (endpoints, registration, listen, shutdown), the
// server's call handle and its operations, the conversation interface
// (who-are-you) and the remote management interface (rrpc__).
//
// A client handle and a server's call handle are told apart by the kind
// word at offset 4; both carry the body offset (80) at offset 0.
#pragma once
#include "jqt1.h"

enum : uint32_t { JQTC_MAGIC = 0x0EFFACEDu, JQTS_MAGIC = 0x000C0C0Au };

// Handle flags.
enum : uint16_t { JQTC_BOUND = 0x01, JQTC_ENDPOINT = 0x02, JQTC_FAMILY = 0x04, JQTC_LONG = 0x10 };

// Call options of rpc__sar.
enum : uint32_t { RPC_BROADCAST = 0x1, RPC_IDEMPOTENT = 0x2, RPC_MAYBE = 0x4 };

struct JQT0_familycfg;
typedef struct JQTC_handle_t {
    uint16_t hdr_size;                 // 80
    uint16_t family;
    uint32_t magic;                    // JQTC_MAGIC
    uuid__t object;
    struct JQT0_familycfg *cfg;        // family record once bound
    uint32_t addr_len;
    socket__addr_t addr;
    uint16_t flags;
    uint16_t use;
    uint16_t per_blast;                // 0: the family's blast at the next call
    uint16_t blast_history;
    uint16_t blast_bad;
    uint16_t last_fack;
    uint16_t acked_dups;
    uint16_t unacked_dups;
    uint32_t generation;
    uint32_t server_boot;
    uint32_t contact;                  // seconds
    uint32_t last_status;
} JQTC_handle_t;
static_assert(offsetof(JQTC_handle_t, magic) == 4, "kind word at offset 4");

// The call handle a server stub and its manager receive.
struct JFQS_acb;
typedef struct JQTS_handle_t {
    uint16_t hdr_size;                 // 80
    uint16_t family;
    uint32_t magic;                    // JQTS_MAGIC
    struct JFQS_acb *acb;
} JQTS_handle_t;
static_assert(offsetof(JQTS_handle_t, magic) == 4, "kind word at offset 4");

// --- client handles ---------------------------------------------------------------------
JVO_API JQTC_handle_t *rpc__alloc_handle(const uuid__t *object, uint16_t family, uint32_t *status);
JVO_API JQTC_handle_t *rpc__bind(const uuid__t *object, const socket__addr_t *addr, uint32_t addrlen,
                                 uint32_t *status);
JVO_API void rpc__set_binding(JQTC_handle_t *h, const socket__addr_t *addr, uint32_t addrlen, uint32_t *status);
JVO_API void rpc__clear_binding(JQTC_handle_t *h, uint32_t *status);
JVO_API void rpc__clear_server_binding(JQTC_handle_t *h, uint32_t *status);
JVO_API JQTC_handle_t *rpc__dup_handle(JQTC_handle_t *h, uint32_t *status);
JVO_API void rpc__free_handle(JQTC_handle_t *h, uint32_t *status);
// Either kind of handle; a call handle gives its caller's address.
JVO_API void rpc__inq_binding(void *h, socket__addr_t *addr, uint32_t *addrlen, uint32_t *status);
JVO_API JQTC_handle_t *rpc__get_handle(const uuid__t *activity, uint32_t *status);
JVO_API int32_t rpc__set_short_timeout(JQTC_handle_t *h, int32_t mode, uint32_t *status);
JVO_API void rpc__set_async_ack(void);
JVO_API void rpc__name_to_sockaddr(const char *name, uint32_t namelen, uint32_t port, uint16_t family,
                                   socket__addr_t *addr, uint32_t *addrlen, uint32_t *status);
JVO_API void rpc__sockaddr_to_name(const socket__addr_t *addr, uint32_t addrlen, char *name, uint32_t *namelen,
                                   uint32_t *port, uint32_t *status);

// --- the call engine ----------------------------------------------------------------------
// Sends the request (body behind 80 bytes of header room) and waits for the
// reply; every failure is raised through the caller's recovery frames.
// The reply body begins 80 bytes into *reply; *must_free 0xFF: release it
// with rpc__free_pkt. *drep: integer bits 0-3, character 4-7, float 8-11.
JVO_API void rpc__sar(void *handle, uint32_t options, const rpc__if_spec_t *ifspec, uint32_t opnum, void *request,
                      uint32_t request_length, void *reply_buffer, uint32_t reply_size, void **reply,
                      uint32_t *reply_length, uint32_t *drep, uint8_t *must_free, uint32_t *status);

// --- the server ------------------------------------------------------------------------------
// A server stub as the runtime calls it. manager is the manager vector of
// the object's type (interfaces registered with rpc__register_mgr), else null.
typedef void (*rpc__server_stub_t)(void *handle, rpc__pkt_hdr_t *request, uint32_t request_length,
                                   rpc__pkt_hdr_t *reply_buffer, uint32_t capacity, uint32_t drep,
                                   const void *manager, rpc__pkt_hdr_t **reply, uint32_t *reply_length,
                                   uint8_t *must_free, uint32_t *status);

JVO_API void rpc__use_family(uint16_t family, socket__addr_t *addr, uint32_t *addrlen, uint32_t *status);
JVO_API void rpc__use_family_wk(uint16_t family, const rpc__if_spec_t *ifspec, socket__addr_t *addr,
                                uint32_t *addrlen, uint32_t *status);
JVO_API void rpc__register(const rpc__if_spec_t *ifspec, const rpc__server_stub_t *stubs, uint32_t *status);
JVO_API void rpc__register_mgr(const uuid__t *type, const rpc__if_spec_t *ifspec, const rpc__server_stub_t *stubs,
                               const void *manager, uint32_t *status);
JVO_API void rpc__register_object(const uuid__t *object, const uuid__t *type, uint32_t *status);
JVO_API void rpc__unregister(const rpc__if_spec_t *ifspec, uint32_t *status);
JVO_API void rpc__listen(uint32_t max_calls, uint32_t *status);
JVO_API void rpc__shutdown(uint32_t *status);
typedef uint8_t (*rpc__shut_check_t)(void *handle, uint32_t *status);
JVO_API void rpc__allow_remote_shutdown(uint8_t allow, rpc__shut_check_t check, uint32_t *status);
JVO_API uint8_t rpc__set_fault_mode(uint8_t mode);
typedef void (*rpc__auth_log_t)(uint32_t status, const socket__addr_t *addr, uint32_t addrlen);
JVO_API void rpc__set_auth_logger(rpc__auth_log_t logger);

// Either kind of handle: the object of the call.
JVO_API void rpc__inq_object(void *handle, uuid__t *object, uint32_t *status);
JVO_API void JQTS0_GetCallersAddr(void *handle, socket__addr_t *addr, uint32_t *addrlen);
JVO_API JQTC_handle_t *JQTS0_ToClientHandle(void *handle, uuid__t *activity, uint32_t *seq, uint32_t *status);
JVO_API void JQTS0_SetProxySeq(void *handle, uint32_t seq);
JVO_API uint32_t JQTS0_LocalizeAddress(void *handle, socket__addr_t *addr, uint32_t addrlen, uint32_t option);
JVO_API void JQTS0_RegisterRRPC(void);
JVO_API const uuid__t *JQTR0_GetActivity(void);
JVO_API uint8_t JQTR0_TerminationFault(uint32_t status);

// The server's boot time (seconds); creates the server block on first use.
JVO_API uint32_t JQTS0_BootTime(void);
// Bounds a peer can reach: the largest reassembled request (bytes) and the
// reassembly bytes held over all activities. JQT_MAXREQUEST and
// JQT_MAXREASSEMBLY (bytes) set them; 16 MB and 64 MB by default.
JVO_API void JQTS0_Limits(uint32_t *max_request, uint32_t *max_reassembly);

// --- conversation interface ----------------------------------------------------------------
JVO_API void conv__who_are_you(void *handle, const uuid__t *activity, uint32_t boot, uint32_t *seq,
                               uint32_t *status);

// --- remote management interface -----------------------------------------------------------
enum : uint32_t { RRPC_STATS = 6 };
JVO_API void rrpc__are_you_there(JQTC_handle_t *h, uint32_t *status);
JVO_API void rrpc__inq_stats(JQTC_handle_t *h, int32_t max, uint32_t *stats, int32_t *last, uint32_t *status);
JVO_API void rrpc__inq_interfaces(JQTC_handle_t *h, int32_t max, rpc__if_spec_t *ifs, int32_t *last,
                                  uint32_t *status);
JVO_API void rrpc__shutdown(JQTC_handle_t *h, uint32_t *status);
// Calls made and fragments resent by this process's call engine.
JVO_API void JQTC0_Counters(uint32_t *calls_made, uint32_t *frags_resent, uint32_t *calls_executed);

// The clock of the protocol times (seconds); tests replace it.
typedef uint32_t (*JQT0_clock_t)(void);
JVO_API void JQT0_SetClock(JQT0_clock_t clock);
JVO_API uint32_t JQT0_Now(void);
