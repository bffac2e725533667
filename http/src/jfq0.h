// Internal interface of the HTTP library: the common data block with its
// tables, activities and connection blocks, the parser and the writer, and
// the client blocks. The server side (added later) builds on the same
// blocks: its request block begins with a word that points at the activity
// inside it, and its connection block begins with a JFQ0_acb_t.
//
// These routines are exported so that the library's tests and the server
// side reach them; they are not part of the public interface (jfq1.h).
#pragma once

#include "jfq1.h"
#include "jen1.h"
#include "bss1.h"
#include "ras1.h"

#include <string.h>

#define JFQ_DATA __attribute__((visibility("default")))

// --- tables -------------------------------------------------------------------------
typedef struct JFQ0_name {             // method and version entries
    const char *name;
    uint32_t code;
    uint32_t length;
} JFQ0_name_t;

typedef struct JFQ0_hte {              // header table entry
    const char *name;
    uint32_t code;
    uint32_t length;
    uint16_t hclass;
} JFQ0_hte_t;

typedef struct JFQ0_ste {              // status table entry
    const char *symbol;
    uint32_t symbol_length;
    uint32_t value;
    uint32_t http;
    const char *reason;
    uint32_t reason_length;
} JFQ0_ste_t;

typedef struct JFQ0_sche {             // scheme table entry
    const char *name;
    uint32_t length;
    const char *symbol;
    uint32_t symbol_length;
    uint32_t code;
    uint32_t port;
    uint16_t protseq;
} JFQ0_sche_t;

typedef struct JFQ0_tpe {              // transport protocol entry
    const char *scheme;
    uint32_t *port;
    uint16_t protseq;                  // 0: not usable
} JFQ0_tpe_t;

typedef struct JFQ0_mte {              // media type
    const char *name;
    uint32_t code;
    uint32_t length;
} JFQ0_mte_t;

typedef struct JFQ0_mse {              // media subtype; its code is the media code
    const char *name;
    uint32_t type;
    uint32_t code;
    uint32_t length;
} JFQ0_mse_t;

typedef struct JFQ0_level {            // JFQ_DEBUG level
    const char *name;
    uint32_t mask;
} JFQ0_level_t;

enum : uint32_t {
    JFQ0_METHODS = 7, JFQ0_VERSIONS = 3, JFQ0_HEADERS = 71, JFQ0_STATUSES = 105, JFQ0_SCHEMES = 2,
    JFQ0_TRANSPORTS = 4, JFQ0_BUILTIN_TYPES = 10, JFQ0_BUILTIN_SUBTYPES = 250,
};

JFQ_DATA extern const JFQ0_name_t JFQ0_methods[JFQ0_METHODS];
JFQ_DATA extern const JFQ0_name_t JFQ0_versions[JFQ0_VERSIONS];
JFQ_DATA extern const JFQ0_hte_t JFQ0_headers[JFQ0_HEADERS];
JFQ_DATA extern const JFQ0_ste_t JFQ0_statuses[JFQ0_STATUSES];
JFQ_DATA extern const JFQ0_sche_t JFQ0_schemes[JFQ0_SCHEMES];
JFQ_DATA extern const JFQ0_mte_t JFQ0_builtin_types[JFQ0_BUILTIN_TYPES];
JFQ_DATA extern const JFQ0_mse_t JFQ0_builtin_subtypes[JFQ0_BUILTIN_SUBTYPES];
JFQ_DATA extern const JFQ0_level_t JFQ0_levels[7];

// --- the common data block (one per process) ------------------------------------
typedef struct JFQ0_cdb {
    BSS1_lock_t lock;                  // guards the media registry
    JFQ0_tpe_t *transports;
    uint32_t transport_count;
    uint32_t *http_port;
    uint32_t *https_port;
    const JFQ0_level_t *debug;         // level last applied
    uint32_t method_count;
    const JFQ0_name_t *methods;
    uint32_t version_count;
    const JFQ0_name_t *versions;
    uint32_t header_count;
    const JFQ0_hte_t *headers;
    uint32_t mte_capacity, mte_count;
    JFQ0_mte_t **mte;
    uint32_t mse_capacity, mse_count;
    JFQ0_mse_t **mse;
    uint32_t status_count;
    const JFQ0_ste_t *statuses;
    uint32_t scheme_count;
    const JFQ0_sche_t *schemes;
    JEN1_pool_t *pool;                 // 4096-byte buffers of every message
    JEN1_queryimpl_t jen;
    uint32_t maxline;                  // "http_maxline"
    uint32_t major, minor;
    const char *driver;
    uint32_t driver_length;
    const char *const *levels;
    uint32_t level_count;
    JFQ0_mse_t *raw_media;             // inbound "<" input: text/html
    JFQ0_mse_t *default_media;         // inbound entity without type: octet-stream
    // Bounds on what a peer can make the process hold (see jfq_parse.cpp).
    uint32_t max_entity;               // JFQ_MAXENTITY
    uint32_t inbound_registrations;    // media registered from inbound headers
    // Storage of the port settings and of the transport protocol table.
    uint32_t port_values[2];
    JFQ0_tpe_t transport_table[JFQ0_TRANSPORTS];
} JFQ0_cdb_t;

enum : uint32_t {
    JFQ0_MAXHEADERS = 200,             // stored headers of one message
    JFQ0_MAXHEADERBYTES = 65536,       // bytes of stored header values of one message
    JFQ0_MAXINBOUNDMEDIA = 256,        // media registrations from inbound headers
    JFQ0_BUFSIZE = 4096,
    JFQ0_CHUNKHEAD = 6,                // room before chunk data: size line
    JFQ0_CHUNKTAIL = 7,                // room after: "\r\n0\r\n" "\r\n"
};

JFQ_API JFQ0_cdb_t *JFQ0_CDB(void);
// Status trace routine: traces the status with its reason in the caller's
// name when this routine's ERROR class is on; returns the status.
JFQ_API JFQ1_stc_t JFQ0_Code(RAS1_epb_t *epb, uint32_t line, JFQ1_stc_t status);
// Applies a JFQ_DEBUG level (index into JFQ0_levels; 7 gives 0).
JFQ_API void JFQ0_Debug(uint32_t index);
JFQ_API uint32_t JFQ0_DebugFilter(void);
// Finds or registers a type and subtype; the caller holds the block's lock.
JFQ_API JFQ1_stc_t JFQ0_Media(JFQ0_cdb_t *cdb, const char *type, uint32_t typelen, const char *subtype,
                              uint32_t sublen, JFQ0_mte_t **mte, JFQ0_mse_t **mse);
// The same for a "Content-Type" that a peer sent: beyond the bound of
// registrations from inbound headers an unknown type maps to the default.
JFQ_API JFQ0_mse_t *JFQ0_InboundMedia(JFQ0_cdb_t *cdb, const char *type, uint32_t typelen, const char *subtype,
                              uint32_t sublen);
JFQ_API const JFQ0_ste_t *JFQ0_StatusEntry(JFQ1_stc_t status);
JFQ_API const JFQ0_ste_t *JFQ0_StatusByHttp(uint32_t http);
JFQ_API const JFQ0_hte_t *JFQ0_FindHeader(const char *name, uint32_t length);
JFQ_API const JFQ0_name_t *JFQ0_FindName(const JFQ0_name_t *table, uint32_t count, const char *name, uint32_t length);

#define JFQ0_CODE(st) JFQ0_Code(RAS1__scope.epb(), __LINE__, (st))
// Traced only when the routine's DETAIL class is on, as most failures are.
#define JFQ0_DCODE(st) (RAS1_ON(RAS1_DETAIL) ? JFQ0_CODE(st) : (st))

// --- activities -------------------------------------------------------------------
struct JFQ0_activity;
typedef JFQ1_stc_t (*JFQ0_flush_t)(struct JFQ0_activity *act, JEN1_buffer_t *buffer, void *arg);
typedef JFQ1_stc_t (*JFQ0_exit_t)(struct JFQ0_activity *act, void *arg);

// Activity flags.
enum : uint32_t {
    JFQ0_AF_SERVER = 0x1, JFQ0_AF_HEADERSSENT = 0x2, JFQ0_AF_ENTITYDECLARED = 0x4, JFQ0_AF_ENTITYALLOWED = 0x8,
    JFQ0_AF_CHUNKED = 0x10, JFQ0_AF_INBOUNDREADY = 0x20, JFQ0_AF_INBOUNDOPEN = 0x40, JFQ0_AF_IGNCNTLEN = 0x80,
    JFQ0_AF_OPTCNTLEN = 0x100, JFQ0_AF_NOENTITY = 0x200, JFQ0_AF_ENTITYHEADER = 0x400,
    JFQ0_AF_SUPPRESSED = 0x800, JFQ0_AF_SKIPHEADERS = 0x1000, JFQ0_AF_FORMATWAITS = 0x2000,
    JFQ0_AF_INBOUNDBINARY = 0x4000, JFQ0_AF_OUTBOUNDBINARY = 0x8000,
    JFQ0_AF_ENDING = 0x10000,          // the activity is being ended: output is dropped
    JFQ0_AF_HEADERSENDED = 0x20000,    // the header section's empty line is written
    JFQ0_AF_REQUESTED = 0x40000,       // a client activity's request was sent
    JFQ0_AF_EXITDONE = 0x80000,        // the response-header exit has run
};

typedef struct JFQ0_activity {
    struct JFQ0_activity *self;
    JFQ1_headers_t headers;
    JFQ1_hdrindex_t bycode[JFQ0_HEADERS];
    struct JFQ0_acb *acb;
    void *owner;
    JEN1_buffer_t *inbound;            // received entity, not yet read
    JEN1_buffer_t *outbound;           // buffer being filled
    JFQ0_mse_t *in_media;
    JFQ0_mse_t *out_media;
    BSS1_format_t *stream;
    uint32_t out_count;
    uint32_t out_length;               // declared; 0 when not known
    uint32_t in_length;
    uint32_t options;
    uint32_t flags;
    int32_t version;
    JFQ0_flush_t flush;
    void *flush_arg;
    JFQ0_exit_t transfer_exit;
    void *exit_arg;
    uint8_t supplied[9];               // header codes of the caller's own list
    JFQ1_stc_t out_status;             // first failure inside the format stream
} JFQ0_activity_t;

// Connection flags.
enum : uint32_t {
    JFQ0_CF_LOST = 0x1, JFQ0_CF_KEEPALIVE = 0x2, JFQ0_CF_CHUNKED = 0x4, JFQ0_CF_PREVCR = 0x8,
    JFQ0_CF_CLOSE = 0x10,
    JFQ0_CF_COMPLETE = 0x100,          // the last exchange ended cleanly (client reuse)
};
// Parse states.
enum : uint32_t { JFQ0_PS_START = 0, JFQ0_PS_HEADERS = 1, JFQ0_PS_CHUNKSIZE = 2, JFQ0_PS_CHUNKEND = 3,
                  JFQ0_PS_ENTITY = 4 };

typedef struct JFQ0_acb {
    JEN1_ccb_t *circuit;
    uint32_t partial_length;
    uint32_t partial_capacity;
    char *partial;
    char *line;
    uint32_t line_length;
    JEN1_buffer_t *in_head, *in_tail;
    uint32_t remaining;                // 0: unknown (to the end of the connection)
    uint32_t received;
    uint32_t flags;
    uint32_t state;
    uint32_t timeout;
} JFQ0_acb_t;

// Copies what fits of n bytes behind a buffer's data; the count copied.
inline uint32_t JFQ0_Fill(JEN1_buffer_t *b, const uint8_t *p, uint32_t n)
{
    uint32_t take = b->capacity - b->length < n ? b->capacity - b->length : n;
    memcpy(b->data + b->length, p, take);
    b->length += take;
    return take;
}

// Resolves an activity handle; none for a null handle.
inline JFQ0_activity_t *JFQ0_Activity(JFQ1_activity_t handle)
{
    return handle ? *static_cast<JFQ0_activity_t **>(handle) : nullptr;
}

// Sets up a zeroed activity on a connection: self, connection, owner,
// version, flush routine, and its format stream (JFQ1_STC_UNAVAILABLE
// without storage).
JFQ_API JFQ1_stc_t JFQ0_InitActivity(JFQ0_activity_t *act, JFQ0_acb_t *acb, void *owner, int32_t version,
                                     JFQ0_flush_t flush, void *arg);
JFQ_API JFQ1_stc_t JFQ0_Receive(JFQ0_cdb_t *cdb, JFQ0_acb_t *acb, JFQ0_activity_t *act, JEN1_buffer_t *buffer,
                                const JFQ0_hte_t **header);
JFQ_API JFQ1_stc_t JFQ0_Header(JFQ0_activity_t *act, JFQ1_hdr_t code, const char *value, uint32_t length);
JFQ_API JFQ1_stc_t JFQ0_EndActivity(JFQ0_activity_t *act);
// Frees what a connection block holds (partial line, entity list).
JFQ_API void JFQ0_ClearConnection(JFQ0_acb_t *acb);

// --- output -----------------------------------------------------------------------
JFQ_API JFQ1_stc_t JFQ0_SendHeaders(JFQ0_activity_t *act, uint32_t count, const JFQ1_header_t *list);
JFQ_API JFQ1_stc_t JFQ0_EndHeaders(JFQ0_activity_t *act);
JFQ_API JFQ1_stc_t JFQ0_Entity(JFQ0_activity_t *act, uint32_t code, uint32_t length);
JFQ_API JFQ1_stc_t JFQ0_Transfer(JFQ0_activity_t *act);
JFQ_API JFQ1_stc_t JFQ0_Format(JFQ0_activity_t *act, const char *format, va_list args) JVO_PRINTF(2, 0);
JFQ_API JFQ1_stc_t JFQ0_Printf(JFQ0_activity_t *act, const char *format, ...) JVO_PRINTF(2, 3);
JFQ_API uint32_t JFQ0_Output(void *act, const uint8_t *records, uint32_t count);
// Flags: 1 line end after the bytes, 2 HTML escaping; no data: a flush
// (length 1: the final flush of the message).
enum : uint32_t { JFQ0_PUT_CRLF = 1, JFQ0_PUT_ESCAPE = 2 };
JFQ_API JFQ1_stc_t JFQ0_Put(JFQ0_activity_t *act, const void *data, uint32_t length, uint32_t flags);
// "Sun, 06 Nov 1994 08:49:37 GMT" (30 bytes with the zero).
JFQ_API void JFQ0_GenerateUTS(char *text, const struct tm *tm);

// --- client -----------------------------------------------------------------------
// The settings a client block holds and a URI record copies.
typedef struct JFQC_settings {
    const JFQ0_sche_t *scheme;         // URI record only
    const JFQ0_name_t *version;
    uint32_t port;                     // URI record only
    uint32_t options;
    uint32_t proxy_length;
    uint8_t proxy[128];
    uint32_t timeout;
    char agent[128];
} JFQC_settings_t;

typedef struct JFQC_cpb {
    struct JFQC_cpb *self;
    JFQC_settings_t s;
} JFQC_cpb_t;

typedef struct JFQC_uri {
    JFQC_settings_t s;
    const char *path;
    uint32_t path_length;
    const char *host;
    uint32_t host_length;
    uint32_t address_length;
    uint8_t address[128];
} JFQC_uri_t;

enum : uint32_t { JFQC_URI_NORESOLVE = 1 };
JFQ_API JFQ1_stc_t JFQC0_InterpretURI(JFQC_uri_t *uri, const char *text, uint32_t length, uint32_t flags,
                                      JFQC_cpb_t *client, uint16_t protseq);
JFQ_API JFQC_cpb_t *JFQC_DefaultClient(void);
