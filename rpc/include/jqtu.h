// UUIDs and socket addresses of the RPC runtime. A UUID names objects,
// interfaces, types and activities; its 16 bytes are the same in memory
// and in packets. Socket addresses are transport addresses (a 16-bit
// protocol-sequence number in machine order, then the family's form),
// handled as opaque bytes with a separate length.
#pragma once
#include "jvoapi.h"

typedef struct uuid__t {
    uint32_t time_high;     // high part of the generation time, machine order
    uint16_t time_low;      // low part
    uint16_t reserved;      // 0 in every UUID made or decoded here
    uint8_t family;         // address family byte of the generating node
    uint8_t host[7];        // the generating node
} uuid__t;
static_assert(sizeof(uuid__t) == 16, "uuid__t is 16 bytes");
static_assert(offsetof(uuid__t, time_low) == 4 && offsetof(uuid__t, reserved) == 6 &&
                  offsetof(uuid__t, family) == 8 && offsetof(uuid__t, host) == 9,
              "uuid__t layout");

extern "C" __attribute__((visibility("default"))) const uuid__t uuid__nil;

// Text form: 36 characters "%08lx%04x" and eight ".%02x" groups.
enum : uint32_t { UUID_TEXT_LENGTH = 36 };

JVO_API void uuid__gen(uuid__t *uuid);
// Writes the text form and its NUL into at least 37 bytes.
JVO_API void uuid__encode(const uuid__t *uuid, char *text);
// *status 0, or 0xFFFFFFFF with the UUID untouched when the text does not parse.
JVO_API void uuid__decode(const char *text, uuid__t *uuid, uint32_t *status);
// Difference of the first differing bytes (unsigned, memory order), else 0.
JVO_API int uuid__cmp(const uuid__t *a, const uuid__t *b);
JVO_API int uuid__equal(const uuid__t *a, const uuid__t *b);
// A value below modulus (modulus 0: the 16-bit hash itself).
JVO_API uint32_t uuid__hash(const uuid__t *uuid, uint32_t modulus);
JVO_API uint32_t JQTU0_FromName(const char *text, uuid__t *uuid, uint32_t *status);
// The text form cut to size-1 characters, always terminated within size bytes.
JVO_API void JQTU0_ToName(const uuid__t *uuid, char *buffer, uint32_t size);

// --- socket addresses -----------------------------------------------------------------
enum : uint32_t { SOCKET_ADDR_MAX = 128 };
typedef struct socket__addr_t {
    uint8_t bytes[SOCKET_ADDR_MAX];   // 16-bit family number first, machine order
} socket__addr_t;

// Flags of socket__equal: what must agree (0x01 has no effect).
enum : uint32_t { SOCKET_EQ_NETADDR = 0x02, SOCKET_EQ_PORT = 0x04, SOCKET_EQ_NETWORK = 0x08 };

JVO_API uint16_t socket__family_from_name(const char *name, uint32_t length, uint32_t *status);
JVO_API void socket__family_to_name(uint16_t family, char *name, uint32_t *length, uint32_t *status);
JVO_API void socket__from_name(uint16_t family, const char *host, uint32_t hostlen, uint32_t port,
                               socket__addr_t *addr, uint32_t *addrlen, uint32_t *status);
// Host name (numeric text when no name is found) and port.
JVO_API void socket__to_name(const socket__addr_t *addr, uint32_t addrlen, char *name, uint32_t *namelen,
                             uint32_t *port, uint32_t *status);
JVO_API void socket__to_numeric_name(const socket__addr_t *addr, uint32_t addrlen, char *name, uint32_t *namelen,
                                     uint32_t *port, uint32_t *status);
JVO_API void socket__inq_netaddr(const socket__addr_t *addr, uint32_t addrlen, void *netaddr, uint32_t *netlen,
                                 uint32_t *status);
JVO_API void socket__set_netaddr(socket__addr_t *addr, uint32_t *addrlen, const void *netaddr, uint32_t netlen,
                                 uint32_t *status);
// The port, 0 together with a failure status.
JVO_API uint32_t socket__inq_port(const socket__addr_t *addr, uint32_t addrlen, uint32_t *status);
JVO_API void socket__set_port(socket__addr_t *addr, uint32_t *addrlen, uint32_t port, uint32_t *status);
// The family's well-known RPC port (the port setting; 1918 when unknown).
JVO_API void socket__set_wk_port(socket__addr_t *addr, uint32_t *addrlen, uint32_t port, uint32_t *status);
// 0xFF when the addresses agree on the parts the flags select, else 0.
JVO_API uint8_t socket__equal(const socket__addr_t *a, uint32_t alen, const socket__addr_t *b, uint32_t blen,
                              uint32_t flags);
JVO_API void socket__inq_my_netaddr(uint16_t family, socket__addr_t *addr, uint32_t *addrlen, uint32_t *status);
// The configured RPC families in configuration order; *count: room in, copied out.
JVO_API void socket__valid_families(uint32_t *count, uint16_t *families, uint32_t *status);
JVO_API uint8_t socket__valid_family(uint16_t family);
JVO_API uint32_t socket__max_pkt_size(void);
