// The transport library's public interface: statuses, protocol sequences,
// transport addresses and the address families, buffer pools, service
// queues and the configuration keywords that other components read.
// Endpoints, circuits, servers and waits are declared in jen1ep.h, which
// this header includes at its end.
//
// Records that callers receive by length (the query records) and the
// transport address forms keep their documented byte layout; everything
// that only lives in memory uses native pointers.
#pragma once
#include "jvoapi.h"
#include "ras1.h"

// --- statuses ----------------------------------------------------------------
// 0 is success; every other code lies in 0x1DE00000..0x1DE00077.
enum : uint32_t {
#define JEN_STATUS(code, name, text) name = code,
#include "../core/jen_status.def"
#undef JEN_STATUS
};

// Traces a status (name, and the system's message text when syserr is not 0)
// attributed to the caller's entry block and line, under ERROR of the status
// routine's own unit; returns the status unchanged.
JVO_API uint32_t JEN0_Code(RAS1_epb_t *epb, uint32_t line, uint32_t status, int syserr);
// Name and text of a status ("?" for a code that is not in the table).
JVO_API const char *JEN0_StatusName(uint32_t status);
JVO_API const char *JEN0_StatusText(uint32_t status);

// --- counted addresses and address vectors ----------------------------------
// An address passed as {length, pointer}; a routine that produces an address
// sets the length.
typedef struct JEN1_caddr {
    uint32_t length;
    uint8_t *address;
} JEN1_caddr_t;

// Copy and compare masks.
enum : uint32_t { JEN1_MASK_ENDPOINT = 1, JEN1_MASK_ADDRESS = 2, JEN1_MASK_NETWORK = 4 };
// Address options of an address vector.
enum : uint32_t {
    JEN1_AOPT_EPHEMERALTEST = 1, JEN1_AOPT_MAKEEPHEMERAL = 3, JEN1_AOPT_NORMALIZE = 4,
    JEN1_AOPT_HASH = 5, JEN1_AOPT_WILDCARDTEST = 6,
};

// Address vector of a family (or a transport's own overriding vector):
// three lengths, routines that convert, edit, name, copy and compare, and a
// name context that a transport's name routines read through the vector.
typedef struct JEN1_avt JEN1_avt_t;
struct JEN1_avt {
    uint32_t min_common;
    uint32_t max_common;
    uint32_t native_len;
    uint32_t (*to_native)(JEN1_caddr_t *native, JEN1_caddr_t *common);
    uint32_t (*to_common)(JEN1_caddr_t *common, JEN1_caddr_t *native);
    uint32_t (*inq_endpoint)(JEN1_caddr_t *native, uint32_t *endpoint);
    uint32_t (*set_endpoint)(JEN1_caddr_t *native, uint32_t endpoint);
    uint32_t (*from_name)(const JEN1_avt_t *avt, const char *name, uint32_t length, JEN1_caddr_t *native);
    uint32_t (*to_name)(JEN1_caddr_t *native, char *buffer, uint32_t *length);
    uint32_t (*copy)(JEN1_caddr_t *dst, JEN1_caddr_t *src, uint32_t mask);
    uint32_t (*compare)(JEN1_caddr_t *a, JEN1_caddr_t *b, uint32_t mask);
    uint32_t (*options)(JEN1_caddr_t *native, uint32_t option, void *arg);
    void *name_context;
};

// --- address families and their numeric texts ---------------------------------
JVO_API const JEN1_avt_t *JENI0_AddressFamily(void);
JVO_API const JEN1_avt_t *JEN60_AddressFamily(void);
JVO_API const JEN1_avt_t *JENS0_AddressFamily(void);
// IPv4 numbers-and-dots text ("*" = 0.0.0.0) to 4 bytes in network order:
// 0, or 1..5 for a text that is not an address.
JVO_API int JENI0_String2IP(const char *text, uint8_t *address);
// 0, or 1 when the text does not fit (0.0.0.0 is written "*").
JVO_API int JENI0_IP2String(const uint8_t *address, char *buffer, uint32_t capacity);
// IPv6 colon text to 16 bytes in network order: 0, or 1 when refused.
JVO_API int JEN60_String2IP(const char *text, uint8_t *address);
JVO_API int JEN60_IP2String(const uint8_t *address, char *buffer, uint32_t capacity);

// Byte layouts of the families' forms.
typedef struct JEN1_ip4addr {          // IPv4 native and common form, 16 bytes
    uint16_t family;                   // 2, machine order
    uint8_t port[2];                   // network order
    uint8_t addr[4];                   // network order
    uint8_t zero[8];
} JEN1_ip4addr_t;
static_assert(sizeof(JEN1_ip4addr_t) == 16, "IPv4 address form");

typedef struct JEN1_ip6common {        // IPv6 common form, 20 bytes
    uint8_t port[2];
    uint8_t addr[16];
    uint8_t zero[2];
} JEN1_ip6common_t;
static_assert(sizeof(JEN1_ip6common_t) == 20, "IPv6 common form");

typedef struct JENS1_epaddr {          // SNA address, native and common, 90 bytes
    uint8_t endpoint[2];               // network order
    char netid[8];                     // EBCDIC, blank-filled
    char luname[8];
    char mode[8];
    char tpname[64];
} JENS1_epaddr_t;
static_assert(sizeof(JENS1_epaddr_t) == 90, "SNA address form");

// --- protocol sequences --------------------------------------------------------
// A 16-bit protocol sequence number: bits 0-3 family, 4-6 protocol, 7-8
// method (transport), 9-15 interface.
enum : uint16_t {
    JEN1_PROTSEQ_IPUDP = 0x0002, JEN1_PROTSEQ_IPTCP = 0x0012, JEN1_PROTSEQ_IPPIPE = 0x0022,
    JEN1_PROTSEQ_IPSSL = 0x0032, JEN1_PROTSEQ_IPSPIPE = 0x0042,
    JEN1_PROTSEQ_IP6UDP = 0x0004, JEN1_PROTSEQ_IP6TCP = 0x0014, JEN1_PROTSEQ_IP6PIPE = 0x0024,
    JEN1_PROTSEQ_IP6SSL = 0x0034, JEN1_PROTSEQ_IP6SPIPE = 0x0044,
    JEN1_PROTSEQ_SNAPIPE = 0x000B,
};
#define JEN1_FAMILY_OF(p) ((uint16_t)((p) & 0x000F))
#define JEN1_PROTOCOL_OF(p) ((uint16_t)((p) & 0x007F))
#define JEN1_TRANSPORT_OF(p) ((uint16_t)((p) & 0x01FF))

// Query records, exchanged by length: exact bytes, machine byte order.
typedef struct JEN1_queryprotseq {
    uint32_t size;                     // 276
    uint32_t interfaces;               // interface total of the protocol
    uint32_t methods;                  // method count of the protocol
    uint32_t address_length;           // of the socket address at offset 16
    uint8_t address[128];              // protocol number, then the common address
    uint8_t reserved[128];
    uint32_t characteristics;          // word 0 of the transport vector
} JEN1_queryprotseq_t;
static_assert(sizeof(JEN1_queryprotseq_t) == 276, "queryprotseq size");
static_assert(offsetof(JEN1_queryprotseq_t, address) == 16, "queryprotseq address");
static_assert(offsetof(JEN1_queryprotseq_t, reserved) == 144, "queryprotseq reserved");
static_assert(offsetof(JEN1_queryprotseq_t, characteristics) == 272, "queryprotseq characteristics");

typedef struct JEN1_queryimpl {
    uint32_t size;                     // 268
    uint32_t version;                  // 4000
    uint32_t build;                    // build sequence number
    char driver[128];
    char ident[128];
} JEN1_queryimpl_t;
static_assert(sizeof(JEN1_queryimpl_t) == 268, "implementation record size");
static_assert(offsetof(JEN1_queryimpl_t, driver) == 12 && offsetof(JEN1_queryimpl_t, ident) == 140,
              "implementation record offsets");

typedef struct JEN1_querynet {
    uint32_t size;                     // 24
    uint32_t families;
    uint32_t transports;
    uint32_t interfaces;
    uint32_t address_size;             // largest socket address length
    uint32_t protocols;
} JEN1_querynet_t;
static_assert(sizeof(JEN1_querynet_t) == 24, "network record size");

typedef struct JEN1_queryaddr {
    uint32_t size;                     // 268
    uint8_t exterior[128];
    uint32_t exterior_length;
    uint8_t interior[128];
    uint32_t interior_length;
} JEN1_queryaddr_t;
static_assert(sizeof(JEN1_queryaddr_t) == 268, "address query size");
static_assert(offsetof(JEN1_queryaddr_t, exterior_length) == 132 && offsetof(JEN1_queryaddr_t, interior) == 136 &&
              offsetof(JEN1_queryaddr_t, interior_length) == 264, "address query offsets");

JVO_API uint32_t JEN1_StringToProtseq(const char *text, uint32_t length, uint16_t *protseq);
JVO_API uint32_t JEN1_ProtseqToString(uint16_t protseq, char *buffer, uint32_t *length);
JVO_API uint32_t JEN1_QueryProtseq(uint16_t protseq, void *record, uint32_t length);
// Pointer to the family's own vector words and the newest registration's context.
JVO_API uint32_t JEN1_QueryFamily(uint16_t protseq, const JEN1_avt_t **avt, void **context);
JVO_API uint32_t JEN1_QueryImplementation(uint32_t length, void *buffer);
JVO_API uint32_t JEN1_QueryNetwork(uint32_t length, void *buffer);
JVO_API uint32_t JEN1_EnumProtocols(uint32_t *count, uint16_t *array, uint32_t all);
JVO_API uint32_t JEN1_EnumTransports(uint32_t *count, uint16_t *array);

// --- transport addresses ------------------------------------------------------------
// A transport address: the protocol number (machine order; absent for
// ip.udp) followed by the family's common form.
JVO_API uint32_t JEN1_StringToAddress(uint16_t protseq, const char *text, uint32_t textlen, uint32_t dflt_endpoint,
                                      void *address, uint32_t *length);
// Numeric text "family.protocol:#a.b.c.d" or "...:(text)"; the endpoint comes back apart.
JVO_API uint32_t JEN1_AddressToString(const void *address, uint32_t length, char *text, uint32_t *textlen,
                                      uint32_t *endpoint);
// Name form, falling back to the numeric form.
JVO_API uint32_t JEN1_AddressToName(const void *address, uint32_t length, char *text, uint32_t *textlen,
                                    uint32_t *endpoint);
// 0 when equal under the mask, else JEN1_STC_NOTEQUAL or a conversion status.
JVO_API uint32_t JEN1_AddressCompare(const void *a, uint32_t alen, const void *b, uint32_t blen, uint32_t mask);
JVO_API uint32_t JEN1_ExtractEndpoint(const void *address, uint32_t length, uint32_t *endpoint);
JVO_API uint32_t JEN1_SetEndpoint(void *address, uint32_t *length, uint32_t endpoint);
JVO_API uint32_t JEN1_ExtractInterface(const void *address, uint32_t length, void *iface, uint32_t *ifacelen);
JVO_API uint32_t JEN1_SetInterface(void *address, uint32_t *length, const void *iface, uint32_t ifacelen);
JVO_API uint32_t JEN1_Normalize(void *address, uint32_t length);
struct JEN1_ccb;
JVO_API uint32_t JEN1_Localize(struct JEN1_ccb *ccb, void *address, uint32_t length, uint32_t mode);
JVO_API uint32_t JEN1_QueryAddress(const void *address, uint32_t length, void *record, uint32_t reclen);
JVO_API uint32_t JEN1_EnumInterfaces(uint32_t *count, uint16_t *array);

// --- configuration -----------------------------------------------------------------
// A typed JEN_TRANSPORT value.
enum : uint32_t { JEN1_KV_TEXT = 0, JEN1_KV_YES = 1, JEN1_KV_NO = 2, JEN1_KV_NUMBER = 3, JEN1_KV_RANGE = 4 };
typedef struct JEN1_keyvalue {
    uint32_t type;
    uint32_t first;
    uint32_t second;
    const char *text;                  // into the setting's text, not terminated
    uint32_t length;
} JEN1_keyvalue_t;

// Keyword flags.
enum : uint32_t { JEN1_KW_UNSUPPORTED = 1, JEN1_KW_GLOBAL = 2, JEN1_KW_NOTARGET = 4 };
// Keyword handler: (protocol number or 0, target area/TCB/none, value copy, context).
typedef uint32_t (*JEN1_keyword_t)(uint32_t protocol, void *target, JEN1_keyvalue_t *value, void *context);
// Configuration area initialiser: (protocol number, characteristics, zeroed area).
typedef void (*JEN1_configinit_t)(uint32_t protocol, uint32_t characteristics, void *area);

JVO_API uint32_t JEN1_ConfigKeyword(uint32_t handle, const char *keyword, JEN1_keyword_t handler, uint32_t flags,
                                    void *context);
JVO_API uint32_t JEN1_ConfigNew(uint32_t *handle, uint32_t length, JEN1_configinit_t init);
JVO_API uint32_t JEN1_ConfigQuery(uint32_t handle, uint16_t protseq, void **area);
JVO_API uint32_t JEN1_ConfigTransport(uint16_t protseq, const char *keyword, JEN1_keyvalue_t *value);

// One trace record for the caller: its text, then the circuit's own and
// peer addresses.
JVO_API void JEN1_Debug(RAS1_epb_t *epb, uint32_t line, struct JEN1_ccb *ccb, const char *format, ...)
    JVO_PRINTF(4, 5);

// --- buffers and buffer pools ---------------------------------------------------------
typedef struct JEN1_pool JEN1_pool_t;
typedef struct JEN1_buffer JEN1_buffer_t;
struct JEN1_buffer {
    JEN1_buffer_t *chain;              // for the owner's use; null when handed out
    uint8_t *data;                     // first byte after the header
    uint32_t capacity;
    uint32_t length;
    JEN1_buffer_t *next_all;           // pool's list of all buffers
    JEN1_buffer_t *next_free;          // pool's free list
    JEN1_pool_t *pool;
    uint16_t flags;                    // bit 0 oversize
    int16_t marker;                    // >0 use count, 0 free, -k reserved in slot k
};
enum : uint16_t { JEN1_BUF_OVERSIZE = 1 };

JVO_API uint32_t JEN1_NewPool(JEN1_pool_t **pool, uint32_t size, uint32_t target, uint32_t capacity);
JVO_API uint32_t JEN1_DeletePool(JEN1_pool_t *pool);
JVO_API uint32_t JEN1_GetBuffer(JEN1_buffer_t **buffer, JEN1_pool_t *pool, uint32_t size);
JVO_API uint32_t JEN1_UseBuffer(JEN1_buffer_t *buffer);
JVO_API uint32_t JEN1_FreeBuffer(JEN1_buffer_t *buffer);
// The whole reserve: first points at the newest reserved buffer's slot, and
// the count entries run from the newest to the oldest.
JVO_API uint32_t JEN1_ReserveBuffers(JEN1_buffer_t ***first, uint32_t *count, JEN1_pool_t *pool);

// --- service queues --------------------------------------------------------------------
typedef struct JEN0_sqa JEN0_sqa_t;
// Handler: 0 when done, else the seconds after which the request runs again.
typedef uint32_t (*JEN0_service_t)(void *context, void *data);
JVO_API uint32_t JEN0_NewServiceQueue(JEN0_sqa_t **queue, JEN0_service_t handler, void *context, uint32_t limit,
                                      const char *name, uint32_t size);
JVO_API uint32_t JEN0_ServiceRequest(JEN0_sqa_t *queue, void *request);

#if __has_include("jen1ep.h")
#include "jen1ep.h"
#endif
