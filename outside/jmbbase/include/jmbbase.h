// The data server base library's plain services: storage that names its
// allocator, handle aliases, the path-specification parsers, status
// mappings, node names and requester messages. The context block is in
// jmbctx.h, the catalogue in vdc1.h, the probe services in prb1.h.
#pragma once
#include "jmbapi.h"
#include "jmbhandle.h"
#include "jmbstatus.h"

// --- storage ---------------------------------------------------------------
// Zero-filled storage, or null. The source name and line stay with the
// block so that a leak report names them.
JMB_API void *jmbdsmal(size_t size, const char *source, uint32_t line);
// Releases a block of jmbdsmal: 0; 1 for an address that is not a live
// block (a double release is traced and refused, never freed twice).
JMB_API uint32_t jmbdsfre(void *address, const char *source, uint32_t line);
// Calls report once per live block (source, line, size); returns their count.
typedef void (*JMB_leak_fn)(void *user, const char *source, uint32_t line, size_t size);
JMB_API uint32_t jmbdslst(JMB_leak_fn report, void *user);

// --- handle aliases ----------------------------------------------------------
// 32-bit numbers that stand for a handle across the wire; never addresses.
// An alias that was released, or that names an object of another kind,
// is refused.
JMB_API uint32_t jmbdsbah(uint32_t *alias, const JMB_Handle *handle);
enum : int32_t { JMB_NO_ALIAS_WORD = -1 };
// Resolves an alias: the object must begin with the eye-catcher (4
// characters), carry the handle's check number and, unless alias_word is
// JMB_NO_ALIAS_WORD, hold the alias in its 32-bit word at byte alias_word.
// 0 and *handle; 2 otherwise.
JMB_API uint32_t jmbdsbha(uint32_t alias, JMB_Handle *handle, const char *eye, int32_t alias_word);
// 0; 2 for an alias that is not live.
JMB_API uint32_t jmbdsrah(uint32_t alias);

// --- path specifications ---------------------------------------------------
// NCS:{SOCKET=... NODE=...} QZ/DS:{SERVER=... USER=... USERID=... TERMPATH=...
// PATHTIMEOUT=... OWNER=...}
enum : uint32_t {
    JMB_PATHSPEC_MAX = 255,   // longest specification accepted
    JMB_PATHSPEC_PAIRS = 32,  // most keyword/value pairs of one section
    JMB_PAPAR_NCS = 0,        // flags of jmbpapar: the transport section
    JMB_PAPAR_QZDS = 32,      // the server section (a bare item is the server id)
};
typedef struct JMB_Text {
    const char *text;
    uint16_t length;
} JMB_Text;
// The pairs of one section: 0 when found (count may be 0); 5 when the
// section is absent; 14 for a malformed specification; 15 above 32 pairs;
// 1 above 255 characters or for missing arguments. Keywords and values
// point into the caller's text; a bare server id comes back with the
// keyword "SERVER".
JMB_API uint32_t jmbpapar(const char *text, uint32_t length, uint32_t flags, const char *section,
                          uint32_t section_len, uint32_t *count, JMB_Text *keywords, JMB_Text *values);

typedef struct JMB_PathSpec {
    char address[101];        // SOCKET: family and host, the port in brackets
    char user[65];            // USER, at most 64 characters kept
    char server[9];           // SERVER, at most 8 characters kept
    char termpath[9];         // TERMPATH
    char pathtimeout[9];      // PATHTIMEOUT
} JMB_PathSpec;
// The fixed outputs of a specification: 0 when it parses; the statuses of
// jmbpapar, or 56 for an address, TERMPATH or PATHTIMEOUT longer than its
// field (a cut value would mean something else).
JMB_API uint32_t jmbpappd(const char *text, uint32_t length, JMB_PathSpec *out);

// --- statuses, node names, messages ------------------------------------------
// Non-zero when the text is a network address that may be shown in a
// message ("family:host[port]").
JMB_API uint32_t jmbnccla(const char *text);
// A remote-call status as a data-server status: a data-server status (below
// 0x10000, 0 included) passes, a runtime fault code is 150 (a failed remote
// call).
JMB_API uint32_t jmbnccns(uint32_t status);
// The node name of a node id: 0; 1 for an empty id; 12 when it does not
// fit the buffer (nothing cut).
JMB_API uint32_t jmbdsrnn(const char *node_id, uint32_t length, char *buffer, uint32_t size, uint32_t *out_length);
// The default node name: from the setting NODEID, else the host name.
JMB_API uint32_t jmbdsdid(char *buffer, uint32_t size, uint32_t *out_length);
// Records a requester error message with a remote-call status and returns
// that status mapped by jmbnccns.
JMB_API uint32_t vdm1nem(const char *message, uint32_t status);
// Records a requester error message and returns the status unchanged.
JMB_API uint32_t vdm1em(const char *message, uint32_t status);
