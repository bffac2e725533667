// Public interface of the HTTP library JFQ: statuses and the protocol
// vocabulary (header, status and media codes with their query records),
// the entity operations of an exchange, and the client. The server side
// (server objects, services, sessions) joins this header when it is built.
//
// Every operation returns a JFQ1_stc_t: 0 for success, else a value of the
// status table (jfq1_status.def) whose low 12 bits are its index.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdarg>

#include "bss1fmt.h"

#define JFQ_API extern "C" __attribute__((visibility("default")))

typedef uint32_t JFQ1_stc_t;   // status value
typedef uint32_t JFQ1_hdr_t;   // index into the header table

enum : uint32_t {
#define JFQ_STATUS(index, name, value, http, reason) name = value,
#include "jfq1_status.def"
#undef JFQ_STATUS
};

enum : uint32_t {
#define JFQ_HEADER(code, ident, name, hclass) JFQ1_HDR_##ident = code,
#include "jfq1_headers.def"
#undef JFQ_HEADER
    JFQ1_HDR_COUNT = 71,
};

// Method, version and scheme codes.
enum : uint32_t {
    JFQ1_METHOD_GET = 0, JFQ1_METHOD_HEAD = 1, JFQ1_METHOD_POST = 2, JFQ1_METHOD_PUT = 3,
    JFQ1_METHOD_DELETE = 4, JFQ1_METHOD_TRACE = 5, JFQ1_METHOD_OPTIONS = 6,
};
enum : uint32_t { JFQ1_VERSION_09 = 0, JFQ1_VERSION_10 = 1, JFQ1_VERSION_11 = 2 };
enum : uint32_t { JFQ1_SCHEME_HTTP = 0, JFQ1_SCHEME_HTTPS = 1 };

// Media subtype codes that callers name.
enum : uint32_t {
    JFQ1_MEDIA_TEXT_PLAIN = 2, JFQ1_MEDIA_TEXT_HTML = 6, JFQ1_MEDIA_TEXT_XML = 17,
    JFQ1_MEDIA_OCTET_STREAM = 44, JFQ1_MEDIA_UNKNOWN = 240, JFQ1_MEDIA_FORM_URLENCODED = 241,
};

// Client options (JFQ1_ClientOptions, scheme options of a URI).
enum : uint32_t { JFQ1_OPT_CLOSE = 0x1, JFQ1_OPT_MANUAL = 0x2, JFQ1_OPT_IGNCNTLEN = 0x4, JFQ1_OPT_OPTCNTLEN = 0x8 };
// Activity options (JFQ1_ActivityOptions).
enum : uint32_t { JFQ1_AOPT_INBOUNDBINARY = 0x1, JFQ1_AOPT_OUTBOUNDBINARY = 0x2 };

// --- query records --------------------------------------------------------------
// Each begins with its total size; the caller passes the size it provides,
// and a field is filled only when that size covers the field whole. The
// pointers point into the service's tables for the life of the process.
typedef struct JFQ1_queryheader {
    uint32_t size;                 // 24
    const char *name;
    uint32_t name_length;
    uint16_t hclass;               // 0 general, 1 entity, 2 request, 3 response, 4 system
} JFQ1_queryheader_t;
static_assert(sizeof(JFQ1_queryheader_t) == 24, "header record");

typedef struct JFQ1_querystatus {
    uint32_t size;                 // 40
    const char *symbol;
    uint32_t symbol_length;
    const char *reason;
    uint32_t reason_length;
    uint32_t http;                 // HTTP status code, 0 when none
} JFQ1_querystatus_t;
static_assert(sizeof(JFQ1_querystatus_t) == 40, "status record");

typedef struct JFQ1_querymedia {
    uint32_t size;                 // 40
    const char *type;
    uint32_t type_length;
    const char *subtype;
    uint32_t subtype_length;
    uint32_t type_code;
} JFQ1_querymedia_t;
static_assert(sizeof(JFQ1_querymedia_t) == 40, "media record");

typedef struct JFQ1_queryimpl {
    uint32_t size;                 // 280
    uint32_t major;                // 6100
    uint32_t minor;                // build sequence number
    char driver[128];
    char level[128];
    uint32_t http_port;
    uint32_t https_port;
    uint32_t major2;
} JFQ1_queryimpl_t;
static_assert(sizeof(JFQ1_queryimpl_t) == 280, "implementation record");

// --- headers ----------------------------------------------------------------------
// One outbound header of a caller's list; a length of 0 skips the entry.
typedef struct JFQ1_header {
    uint32_t code;                 // JFQ1_hdr_t
    uint32_t length;
    const char *value;             // not terminated
} JFQ1_header_t;
static_assert(sizeof(JFQ1_header_t) == 16, "outbound header entry");

// One stored header: the value (followed by a zero byte) lies at
// (end of the header block - offset).
typedef struct JFQ0_hdrinfo {
    uint32_t code;
    uint32_t offset;
    uint32_t length;
    uint32_t previous;             // older entry of the same code
} JFQ0_hdrinfo_t;
static_assert(sizeof(JFQ0_hdrinfo_t) == 16, "stored header entry");

// Per header code: how many are stored and the index of the newest.
typedef struct JFQ1_hdrindex {
    uint32_t count;
    uint32_t latest;
} JFQ1_hdrindex_t;

// The headers of an exchange, as JFQ1_RequestActivity returns them.
typedef struct JFQ1_headers {
    uint32_t count;
    JFQ0_hdrinfo_t *entries;
    JFQ1_hdrindex_t *bycode;       // JFQ1_HDR_COUNT pairs
    char *end;                     // end of the header block
    uint32_t free;
    uint32_t stored;
} JFQ1_headers_t;

// The newest stored value of a header code (zero-terminated), or none.
inline const char *JFQ1_HeaderValue(const JFQ1_headers_t *h, JFQ1_hdr_t code, uint32_t *length = nullptr)
{
    if (!h || !h->bycode || code >= JFQ1_HDR_COUNT || h->bycode[code].count == 0)
        return nullptr;
    const JFQ0_hdrinfo_t &e = h->entries[h->bycode[code].latest];
    if (length)
        *length = e.length;
    return h->end - e.offset;
}

// --- handles ----------------------------------------------------------------------
// An activity handle is the address of a word that holds the activity's
// address; a client handle is a client block's address.
typedef void *JFQ1_activity_t;
typedef void *JFQ1_client_t;

extern "C" {

// Sets up the server side of the HTTP service once per process; later calls
// do nothing. Every process that uses remote procedure calls calls it.
__attribute__((visibility("default"))) void JFQ1_Initialize();

}

// --- server side ---------------------------------------------------------------------
// The request block a service handler receives: its public head. The
// handle designates the request's activity for JFQ1_Response, the session
// operations and the entity operations.
typedef struct JFQS_arb {
    JFQ1_activity_t handle;
    JFQ1_headers_t *headers;       // received headers, ":SYS:" headers included
    uint32_t method;               // JFQ1_METHOD_*
    uint32_t version;              // JFQ1_VERSION_*
    const char *path;              // remaining path after the service name
    uint32_t path_length;
    uint32_t entity_length;        // request entity, 0 when none
    uint32_t entity_type;          // its media code
    uint32_t user;                 // the service's user value
    void *session;                 // the session's data, 0 when none
} JFQS_arb_t;

typedef uint32_t JFQ1_server_t;    // resource handle
// A service handler: its result is used only when it declared no response.
typedef JFQ1_stc_t (*JFQ1_handler_t)(JFQS_arb_t *request);
// Called with (user value of the server's own service, data) when session
// data is replaced or its session ends.
typedef void (*JFQ1_sessiondtor_t)(uint32_t user, void *data);

// Session time-out: 0 the process default, 0xFFFFFFFF no sessions.
JFQ_API JFQ1_stc_t JFQ1_New(JFQ1_server_t *server, const char *name, JFQ1_handler_t handler, uint32_t user,
                            uint32_t timeout, JFQ1_sessiondtor_t dtor);
// Serves the server's requests on the calling thread until JFQ1_Delete;
// limit: request threads (0: the process default).
JFQ_API JFQ1_stc_t JFQ1_Listen(JFQ1_server_t server, uint32_t limit);
JFQ_API JFQ1_stc_t JFQ1_Delete(JFQ1_server_t server);
JFQ_API JFQ1_stc_t JFQ1_Register(JFQ1_server_t server, const char *name, JFQ1_handler_t handler, uint32_t user);
// Description length 0: zero-terminated; an empty description withdraws.
JFQ_API JFQ1_stc_t JFQ1_Publish(JFQ1_server_t server, const char *service, uint32_t reserved, const char *description,
                                uint32_t length);
JFQ_API JFQ1_stc_t JFQ1_PublishService(JFQ1_server_t server, const char *service, uint32_t reserved,
                                       const char *description, uint32_t length, const char *servicepoint,
                                       uint32_t splength);
JFQ_API JFQ1_stc_t JFQ1_NewSession(JFQ1_activity_t request, void *data);
JFQ_API JFQ1_stc_t JFQ1_DeleteSession(JFQ1_activity_t request);
// Declares the response: status (0 for 200) and extra headers.
JFQ_API JFQ1_stc_t JFQ1_Response(JFQ1_activity_t request, JFQ1_stc_t status, uint32_t count,
                                 const JFQ1_header_t *headers);

// --- vocabulary -------------------------------------------------------------------
JFQ_API JFQ1_stc_t JFQ1_QueryHeader(uint32_t size, void *record, JFQ1_hdr_t code);
JFQ_API JFQ1_stc_t JFQ1_ConvertHeader(JFQ1_hdr_t *code, const char *name, uint32_t length);
JFQ_API JFQ1_stc_t JFQ1_QueryStatus(uint32_t size, void *record, JFQ1_stc_t status);
JFQ_API JFQ1_stc_t JFQ1_ConvertStatus(JFQ1_stc_t *value, const char *name, uint32_t length);
JFQ_API JFQ1_stc_t JFQ1_QueryMedia(uint32_t size, void *record, uint32_t code);
// "type/subtype" to a subtype code, registering names not known yet.
JFQ_API JFQ1_stc_t JFQ1_ConvertMedia(uint32_t *code, const char *text, uint32_t length);
JFQ_API JFQ1_stc_t JFQ1_QueryImplementation(uint32_t size, void *record);

// --- entities ---------------------------------------------------------------------
// Declares the outbound entity (length 0: not known in advance).
JFQ_API JFQ1_stc_t JFQ1_CreateEntity(JFQ1_activity_t activity, uint32_t code, uint32_t length);
JFQ_API JFQ1_stc_t JFQ1_OpenEntity(JFQ1_activity_t activity, uint32_t *code, uint32_t *length);
// *length: room in, bytes copied out; JFQ1_STC_ENDOFDATA when none is left.
JFQ_API JFQ1_stc_t JFQ1_Get(JFQ1_activity_t activity, void *buffer, uint32_t *length);
JFQ_API JFQ1_stc_t JFQ1_Put(JFQ1_activity_t activity, const void *data, uint32_t length);
JFQ_API JFQ1_stc_t JFQ1_Printf(JFQ1_activity_t activity, const char *format, ...) JVO_PRINTF(2, 3);
JFQ_API JFQ1_stc_t JFQ1_Format(JFQ1_activity_t activity, const char *format, va_list args) JVO_PRINTF(2, 0);
JFQ_API JFQ1_stc_t JFQ1_FormatHandle(JFQ1_activity_t activity, BSS1_format_t **stream);
// Appends one URL-encoded name=value pair to the outbound entity.
JFQ_API JFQ1_stc_t JFQ1_EncodeEntity(JFQ1_activity_t activity, const char *name, uint32_t namelen, const char *value,
                                     uint32_t valuelen);
// The next pair of an open URL-encoded entity; lengths: capacity in, decoded length out.
JFQ_API JFQ1_stc_t JFQ1_DecodeEntity(JFQ1_activity_t activity, char *name, uint32_t *namelen, char *value,
                                     uint32_t *valuelen);
// size 1 to 4; both records may be omitted.
JFQ_API JFQ1_stc_t JFQ1_ActivityOptions(JFQ1_activity_t activity, uint32_t size, const void *newopts, void *oldopts);

// --- client -----------------------------------------------------------------------
// Client settings record of JFQ1_ClientOptions; the caller passes the size
// it provides (at most 400) and only the fields that size covers are used.
typedef struct JFQ1_clientoptions {
    uint32_t options;              // JFQ1_OPT_*
    uint32_t version;              // JFQ1_VERSION_*
    uint32_t proxy_length;         // 0: no proxy
    char proxy[255];               // proxy URI, "http://host:port"
    char agent[128];               // User-Agent text, zero-terminated
    char pad;
    uint32_t timeout;              // seconds of response wait
} JFQ1_clientoptions_t;
static_assert(sizeof(JFQ1_clientoptions_t) == 400, "client options record");
static_assert(offsetof(JFQ1_clientoptions_t, proxy) == 12 && offsetof(JFQ1_clientoptions_t, agent) == 267 &&
                  offsetof(JFQ1_clientoptions_t, timeout) == 396,
              "client options offsets");

JFQ_API JFQ1_stc_t JFQ1_NewClient(JFQ1_client_t *client, uint32_t version, const char *proxy, uint32_t proxylen);
JFQ_API JFQ1_stc_t JFQ1_DeleteClient(JFQ1_client_t *client);
// client 0: the process's default client.
JFQ_API JFQ1_stc_t JFQ1_ClientOptions(JFQ1_client_t client, uint32_t size, const JFQ1_clientoptions_t *newopts,
                                      JFQ1_clientoptions_t *oldopts);
// Opens (or reuses) a connection to the URI's server and writes the request
// line and headers; client 0: the default client.
JFQ_API JFQ1_stc_t JFQ1_NewActivity(JFQ1_client_t client, JFQ1_activity_t *activity, const char *uri, uint32_t urilen,
                                    uint32_t method, uint32_t count, const JFQ1_header_t *headers);
// Sends the request and reads the response; the result is the response's
// status (0 for 200, JFQ1_STC_NOTFOUND for 404, ...) or the failure.
JFQ_API JFQ1_stc_t JFQ1_RequestActivity(JFQ1_activity_t activity, JFQ1_headers_t **headers);
JFQ_API JFQ1_stc_t JFQ1_DeleteActivity(JFQ1_activity_t activity);
