// The socket layer of the transport library (internal header): the process
// block with its interface lists, socket descriptors (ASD) and their method
// vectors, socket monitors, and the UDP/TCP transport vectors. The TLS
// module, the pipes and the gateway build on the declarations here; the
// transport core reaches this layer only through the vectors registered
// by JENB0_DefaultRegistration.
#pragma once
#include <pthread.h>
#include <stdint.h>
#include <stddef.h>
#include "jvoapi.h"
#include "bss1.h"
#include "res1.h"
#include "jen0.h"

struct JENB_asd;
struct JENB_iflist;
struct JENB_process;
struct JENB_mcb;
typedef struct JENB_asd JENB_asd_t;
typedef struct JENB_iflist JENB_iflist_t;
typedef struct JENB_process JENB_process_t;
typedef struct JENB_mcb JENB_mcb_t;

// Socket types of JENB_SocketCreate / JENB_NewSocket.
enum : uint32_t { JENB_STREAM = 1, JENB_DATAGRAM = 2 };

// Events of monitors and JENB_SocketWait.
enum : uint32_t { JENB_EV_READ = 0x1, JENB_EV_WRITE = 0x2, JENB_EV_EXCEPT = 0x4 };

// Options of the alter and query operations.
enum : uint32_t {
    JENB_OPT_NONBLOCK = 0, JENB_OPT_NODELAY = 1, JENB_OPT_RCVBUF = 2, JENB_OPT_SNDBUF = 3,
    JENB_OPT_REUSEADDR = 4, JENB_OPT_KEEPALIVE = 5, JENB_OPT_SECURE = 6, JENB_OPT_LOOPBACK = 7,
};

// --- method vector ---------------------------------------------------------
// Every socket operation passes through the descriptor's current vector; the
// TLS module swaps in its own vector and keeps the base one below it.
typedef struct JENB_methods {
    uint32_t (*Bind)(JENB_asd_t *asd, void *addr, uint32_t len);
    uint32_t (*GetLocal)(JENB_asd_t *asd, void *addr, uint32_t cap, uint32_t *len);
    uint32_t (*GetRemote)(JENB_asd_t *asd, void *addr, uint32_t cap, uint32_t *len);
    uint32_t (*Shutdown)(JENB_asd_t *asd);
    uint32_t (*Close)(JENB_asd_t *asd);
    uint32_t (*Query)(JENB_asd_t *asd, uint32_t *value, uint32_t option);
    uint32_t (*Alter)(JENB_asd_t *asd, const void *value, uint32_t option);
    uint32_t (*Connect)(JENB_asd_t *asd, const void *addr, uint32_t len);
    uint32_t (*Accept)(JENB_asd_t **out, JENB_asd_t *listener, void *peer, uint32_t cap, uint32_t *len);
    uint32_t (*Listen)(JENB_asd_t *asd, int32_t backlog);
    uint32_t (*Transmit)(JENB_asd_t *asd, const void *data, uint32_t len, uint32_t *sent);
    uint32_t (*Receive)(JENB_asd_t *asd, void *buf, uint32_t cap, uint32_t *got);
    uint32_t (*SendTo)(JENB_asd_t *asd, const void *data, uint32_t len, const void *addr, uint32_t alen);
    uint32_t (*RecvFrom)(JENB_asd_t *asd, void *buf, uint32_t cap, uint32_t *got, void *addr, uint32_t acap,
                         uint32_t *alen);
    uint32_t (*MonitorUse)(JENB_asd_t *asd, uint32_t monitor, uint32_t mask);
    uint32_t (*MonitorDrop)(JENB_asd_t *asd, uint32_t monitor);
} JENB_methods_t;

// --- descriptors ---------------------------------------------------------------
// A monitor request block: one per monitor that may watch the socket.
typedef struct JENB_mrb {
    struct JENB_mrb *next;    // pending list of the monitor
    uint32_t monitor;         // monitor handle, 0 when free
    uintptr_t user;           // user value of the attach (a BCB for core waits)
    uint32_t mask;            // requested events
    uint32_t rearm;           // events to add to the latch at the next scan
    uint32_t block;           // events that may be reported (mrbBlock)
    int16_t index;            // socket-block index, -1 until committed
    uint8_t bit;              // this block's bit in the use bits
} JENB_mrb_t;

// Descriptor flags.
enum : uint16_t {
    JENB_ASD_DGRAM = 0x02, JENB_ASD_CONNECTED = 0x04, JENB_ASD_ORDINARY = 0x08,
    JENB_ASD_QUIET = 0x10, JENB_ASD_PROBE = 0x40,
};

struct JENB_asd {
    JENB_mrb_t mrb[3];
    const JENB_methods_t *methods;  // vector in force
    BSS1_lock_t *lock;              // one of the 16 pool locks
    JENB_iflist_t *iflist;          // family of the socket
    void *layer;                    // innermost layered provider (TLS record), or none
    JENB_asd_t *self;
    int fd;                         // -1 once closed
    uint32_t interest;              // events monitors may select for
    uint32_t ready;                 // events seen and not yet consumed
    uint32_t attempt;               // directions tried since the last reset
    uint16_t flags;
    uint8_t use;                    // 0x01 owner destroyed; 0x02/0x04/0x08 request block attached
    uint8_t wait;                   // request blocks whose monitor polls the socket now
    uint8_t proxy;                  // request blocks waiting by proxy
    // The drop request (the descriptor's "drop requested" state) lives apart
    // from the flags, which never change after creation and are read
    // without the lock.
    uint8_t dropreq;
};

// --- interface lists -------------------------------------------------------------
enum : uint32_t {
    JENB_IF_OS = 0x01, JENB_IF_HOSTNAME = 0x02, JENB_IF_LIST = 0x04, JENB_IF_EXCLUDED = 0x08,
    JENB_IF_LOOPBACK = 0x10, JENB_IF_DEFAULT = 0x20,
};

typedef struct JENB_interface {
    struct JENB_interface *next;      // same family
    struct JENB_interface *pnext;     // process-wide list
    JENB_iflist_t *owner;
    uint8_t addr[28];                 // socket address (IPv4 uses 16 bytes)
    uint8_t dest[28], bcast[28], netmask[28];
    uint32_t osflags;
    uint32_t seq;                     // 0 first sighting, 1, 2 ... aliases
    uint32_t flags;
    char source[1];                   // NUL-terminated source name (allocated longer)
} JENB_interface_t;

struct JENB_iflist {
    int32_t sockfamily;               // AF_INET or AF_INET6
    uint16_t family;                  // transport family index: 2 IPv4, 4 IPv6
    uint32_t addrlen;                 // 16 or 28
    uint32_t count;                   // distinct addresses
    uint32_t special;                 // loopback plus default marks
    uint32_t select;                  // 0 any, 2 host name only, 4 list only
    uint32_t hostlen;
    JENB_interface_t *entries;
    JENB_interface_t *dflt;
    char *hostname;
    const char *display;              // "IPV4" / "IPV6"
    const JEN1_avt_t *avt;            // the family's address vector
    const char *famname;
};

// --- process block -------------------------------------------------------------------
enum : uint32_t { JENB_PF_REUSE = 0x10 };

struct JENB_process {
    BSS1_lock_t lock;
    BSS1_lock_t pool[16];
    BSS1_lock_t attnlock;
    void *attnq;                      // service queue "attnq"
    JENB_asd_t *attnlistener;
    JENB_asd_t *heldconnect, *heldaccept;
    uint8_t listenaddr[28]; uint32_t listenlen;
    uint8_t connaddr[28];   uint32_t connlen;
    JENB_iflist_t ipv4, ipv6;
    JENB_mcb_t *freemcb;
    const JENB_methods_t *base;
    const JENB_methods_t *secure;     // set by the TLS module, or none
    JENB_interface_t *interfaces;     // process-wide list, loopback first
    void *waitq;                      // service queue "waitq"
    RES1_handle_t mcbtype;            // resource type "JENB_mcb_t"
    uint32_t waitlimit;               // seconds; 0xFFFFFFFF none
    uint16_t cursor;                  // lock-pool cursor
    uint32_t flags;                   // JENB_PF_REUSE; set at construction only
    // The other process flags, each kept apart so that no word is shared by
    // bits that different locks guard: wait service created (main lock),
    // attention listener created and a pair end held (attention lock).
    uint8_t waitq_made, attn_made, pair_held;
};

// Service of the TLS module: fills *field with its secure vector when its own
// TLS set-up succeeded.
typedef void (*JENB_secure_methods_t)(JENB_process_t *process, const JENB_methods_t **field);

// Attach element of the monitor operations.
typedef struct JENB_attach {
    JENB_asd_t *asd;
    uintptr_t user;
    uint32_t mask;
} JENB_attach_t;

// Report record handed out by JENB_SocketMonitorWait.
typedef struct JENB_report {
    JENB_asd_t *asd;
    uintptr_t user;
    uint32_t events;
} JENB_report_t;

// --- set-up and interfaces -------------------------------------------------------------
JVO_API JENB_process_t *JENB_ProcessConstructor(JENB_process_t **out);
JVO_API void JENB0_DefaultRegistration(void);
JVO_API uint32_t JENB_OpenIP(JENB_iflist_t *list, uint32_t count, JEN1_caddr_t **cursor);
JVO_API uint32_t JENB_InitFD(JENB_asd_t *asd);

// --- descriptors -------------------------------------------------------------------------
JVO_API uint32_t JENB_SocketCreate(JENB_asd_t **out, JENB_iflist_t *list, uint32_t type);
JVO_API uint32_t JENB_SocketNewASD(JENB_process_t *pb, JENB_asd_t **out, JENB_iflist_t *list, uint32_t type);
JVO_API uint32_t JENB_NewASD(JENB_process_t *pb, JENB_asd_t **out, JENB_iflist_t *list, const JENB_methods_t *vector);
JVO_API uint32_t JENB_SocketASD(JENB_process_t *pb, JENB_asd_t *asd, int fd);
JVO_API uint32_t JENB_SocketDropASD(JENB_process_t *pb, JENB_asd_t *asd, uint32_t reset);
JVO_API uint32_t JENB_SocketDestroy(JENB_asd_t *asd);
JVO_API void JENB_SocketReset(JENB_asd_t *asd, uint32_t mask);
// A bound, prepared socket; the counted address holds the bound address on
// success; pool: the transport's endpoint pool cursor, or none.
JVO_API uint32_t JENB_NewSocket(JENB_asd_t **out, JENB_iflist_t *list, JEN1_caddr_t *addr, JEN0_epool_t **pool,
                                uint32_t type);
JVO_API uint32_t JENB_SocketTransmit(JENB_asd_t *asd, const void *data, uint32_t len, uint32_t *sent);
JVO_API uint32_t JENB_SocketReceive(JENB_asd_t *asd, void *buf, uint32_t cap, uint32_t *got);
JVO_API uint32_t JENB_SocketSendTo(JENB_asd_t *asd, const void *data, uint32_t len, const void *addr, uint32_t alen);
JVO_API uint32_t JENB_SocketRecvFrom(JENB_asd_t *asd, void *buf, uint32_t cap, uint32_t *got, void *addr,
                                     uint32_t acap, uint32_t *alen);
JVO_API uint32_t JENB_SocketAccept(JENB_asd_t **out, JENB_asd_t *listener, void *peer, uint32_t cap, uint32_t *len);
// Waits until the socket shows one of the events; time-out in seconds (-1: none, 0: poll).
JVO_API uint32_t JENB_SocketWait(JENB_asd_t *asd, int32_t timeout, uint32_t mask, uint32_t *events);

// Base operations (the TLS module copies some of them into its own vector).
JVO_API const JENB_methods_t *JENB_BaseMethods(void);
JVO_API uint32_t JENB_BaseGetLocal(JENB_asd_t *asd, void *addr, uint32_t cap, uint32_t *len);
JVO_API uint32_t JENB_BaseGetRemote(JENB_asd_t *asd, void *addr, uint32_t cap, uint32_t *len);
JVO_API uint32_t JENB_BaseShutdown(JENB_asd_t *asd);
JVO_API uint32_t JENB_BaseQuery(JENB_asd_t *asd, uint32_t *value, uint32_t option);
JVO_API uint32_t JENB_BaseMonitorUse(JENB_asd_t *asd, uint32_t monitor, uint32_t mask);
JVO_API uint32_t JENB_BaseMonitorDrop(JENB_asd_t *asd, uint32_t monitor);

// --- monitors ------------------------------------------------------------------------------
JVO_API uint32_t JENB_SocketMonitorOpen(uint32_t *handle, void *ignored, uint32_t extra);
JVO_API uint32_t JENB_SocketMonitorAttach(uint32_t handle, const JENB_attach_t *elements, uint32_t count);
JVO_API uint32_t JENB_SocketMonitorDetach(uint32_t handle, const JENB_attach_t *elements, uint32_t count);
// timeout: -1 until an event, 0 poll, else seconds per pass.
JVO_API uint32_t JENB_SocketMonitorWait(uint32_t handle, int32_t timeout, JENB_report_t ***reports, uint32_t *count);
JVO_API uint32_t JENB_SocketMonitorClose(uint32_t handle, uint32_t nowait);
JVO_API uint32_t JENB_SocketMonitorReset(uint32_t handle, JENB_asd_t *asd, uint32_t mode, uint32_t add, uint32_t toggle);
JVO_API uint32_t JENB_SocketMonitorSignal(uint32_t handle, uint32_t status);
// The wait vector of every socket transport.
JVO_API const JEN1_wvt_t *JENB_SelectWait(void);

// --- UDP and TCP transport vectors ----------------------------------------------------------
JVO_API const JEN1_tvt_t *JENB_TransportUDP(void);
JVO_API const JEN1_tvt_t *JENB_TransportTCP(void);

// --- host names and address text (the socket layer's name routines) -------------------------
// Fills up to max 28-byte slots with the addresses of a host text ("*",
// numeric, or a name) of the family; the number filled.
JVO_API uint32_t JENB_HostByName(const char *text, uint32_t max, void *slots, int family);
JVO_API uint32_t JENB_HostByAddr(char *buffer, uint32_t size, const void *addr, uint32_t len);
// The from-name and to-name routines of the IP transports' address vectors.
JVO_API uint32_t JENB_FromName(const JEN1_avt_t *context, const char *name, uint32_t length, JEN1_caddr_t *native);
JVO_API uint32_t JENB_ToName(JEN1_caddr_t *native, char *buffer, uint32_t *length);
// "address:port" of a socket address, for messages and traces.
JVO_API void JENB_AddrToString(const void *addr, char *buffer, uint32_t size);

// --- platform mapping (sock_platform.cpp) --------------------------------------------------
namespace jenb {
// Transport status of a socket errno, with the system's message in the trace
// when the status is recorded.
uint32_t status_of(int err, uint32_t otherwise);
bool would_block(int err);
bool disconnected(int err);
int  new_socket(int family, uint32_t type);     // SOCK_CLOEXEC, IPV6_V6ONLY on IPv6; -1 + errno
int  set_nonblocking(int fd, bool on);
} // namespace jenb
