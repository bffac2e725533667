// Internal interface of the transport core: the per-process blocks (PAB
// anchor, SDB registry and configuration, CCI creation attributes), the
// registry records (families, protocols, transports, interfaces), the
// transport, wait and provider vectors, the seven-word transport handle,
// internal addresses, and the thread helpers every Part of the library uses.
//
// Design notes
// - The registry only grows, and only before the setup is bound; after that
//   it is read without a lock. Registration runs under sdb->lock; opening a
//   transport under sdb->open_lock; never the other way round.
// - Handles, vector routine words and extension words are pointer-sized on
//   this 64-bit build; only the query records and the transport address
//   forms keep 32-bit layouts (jen1.h).
// - Endpoint and circuit records (BCB, CCB) are defined by the circuit layer
//   (jen1ep.h); the TCB carries the variable part of their allocation sizes,
//   so an endpoint takes sizeof(JEN1_bcb_t) + tcb->bcb_extra bytes.
#pragma once
#include "jen1.h"
#include "bss1.h"
#include <pthread.h>
#include <time.h>

struct JEN1_bcb;
struct JEN1_ccb;
typedef struct JEN1_bcb JEN1_bcb_t;
typedef struct JEN1_ccb JEN1_ccb_t;
struct JEN1_wwa;                        // wait work area (readiness waits)
struct JEN1_witem;                      // one item of a wait group
typedef struct JEN1_wwa JEN1_wwa_t;

// --- vectors and the transport handle ------------------------------------------
typedef struct JEN1_tvt JEN1_tvt_t;
typedef struct JEN1_wvt JEN1_wvt_t;
typedef struct JEN1_pvt JEN1_pvt_t;

// Seven words copied and passed by address to every transport routine.
typedef struct JEN1_th {
    const JEN1_tvt_t *tvt;              // transport vector
    const JEN1_avt_t *avt;              // the transport's own address vector, or none
    void *context;                      // registration context (the family record)
    void *endpoint_area;                // BCB's transport extension (none for the TCB)
    void *circuit_area;                 // CCB's transport extension (or none)
    uintptr_t protseq;                  // transport number
    uintptr_t kind;                     // JEN1_TH_TCB / BCB / CCB
} JEN1_th_t;
enum : uintptr_t { JEN1_TH_TCB = 0, JEN1_TH_BCB = 1, JEN1_TH_CCB = 2 };

// Circuit transport handle: two words a transport fills on receive or setup.
typedef struct JEN1_cth {
    void *word[2];
} JEN1_cth_t;

// A configured endpoint pool: circular list in order of addition.
typedef struct JEN0_epool {
    struct JEN0_epool *next;
    uint32_t endpoint;
} JEN0_epool_t;

// Accept routine stored by invite: (new CCB handle, listening BCB's endpoint
// area, new endpoint's counted peer address).
typedef uint32_t (*JEN1_accept_t)(JEN1_th_t *ccbh, void *listen_area, JEN1_caddr_t *peer);

// Transport vector flags (word 1).
enum : uint32_t { JEN1_TVT_MANYCIRCUITS = 1, JEN1_TVT_RESETSENDERLEN = 4 };

struct JEN1_tvt {
    uint32_t characteristics;           // reported by JEN1_QueryProtseq
    uint32_t flags;
    uint32_t endpoint_ext;              // bytes added to every BCB
    uint32_t circuit_ext;               // bytes added to every CCB (0: endpoint per accept)
    uint32_t deref;                     // equal for every transport of a protocol
    uint32_t (*open)(JEN1_th_t *bcbh, JEN1_caddr_t *local, JEN0_epool_t **pool);
    uint32_t (*close)(JEN1_th_t *bcbh);
    uint32_t (*send)(JEN1_th_t *ccbh, JEN1_cth_t *cth, const void *data, uint32_t *count, JEN1_caddr_t *peer);
    uint32_t (*receive)(JEN1_th_t *h, JEN1_cth_t *cth, void *buffer, uint32_t *count, JEN1_caddr_t *sender);
    uint32_t (*connect)(JEN1_th_t *ccbh, JEN1_caddr_t *peer);
    uint32_t (*invite)(JEN1_th_t *bcbh, JEN1_accept_t *accept);
    uint32_t (*shutdown)(JEN1_th_t *bcbh);
    uint32_t (*setup)(JEN1_th_t *ccbh, JEN1_cth_t *cth, JEN1_caddr_t *peer);
    uint32_t (*localize)(JEN1_th_t *h, JEN1_cth_t *cth, JEN1_caddr_t *native, uint32_t mode, uint32_t mismatch);
    // Optional: 0 when an idle connection may carry the next call, else the
    // status that makes the caller discard it (the peer closed it meanwhile).
    uint32_t (*alive)(JEN1_th_t *ccbh);
};

struct JEN1_wvt {
    uint32_t wait_area;                 // bytes per endpoint, after the endpoint extension
    uint32_t work_fixed;                // work bytes per wait
    uint32_t work_entry;                // work bytes per waited endpoint
    uint32_t (*wait)(uint32_t count, struct JEN1_witem *items, uint32_t mask, JEN1_wwa_t *wwa, void *work);
    uint32_t (*use)(void *wait_area, void *endpoint_area);
    uint32_t (*drop)(void *wait_area);
    uint32_t (*reset)(void *wait_area, uint32_t mode);
    uint32_t (*endwait)(JEN1_wwa_t *wwa, void *work, uint32_t count);
};

// Provider vector: open fills one interface slot per interface and advances
// the cursor; at most capacity interfaces.
struct JEN1_pvt {
    uint32_t (*open)(JEN1_th_t *tcbh, uint32_t protocol, uint32_t capacity, JEN1_caddr_t **cursor);
};

// --- registry records -------------------------------------------------------------
// A kept copy of an address vector, chained per family (newest first).
typedef struct JEN0_avtcopy {
    struct JEN0_avtcopy *next;
    void *context;
    JEN1_avt_t avt;
} JEN0_avtcopy_t;

typedef struct JEN0_fcb JEN0_fcb_t;
typedef struct JEN0_proto JEN0_proto_t;
typedef struct JEN0_tcb JEN0_tcb_t;

struct JEN0_fcb {
    JEN0_fcb_t *next;
    JEN0_proto_t *protocols[8];
    JEN0_avtcopy_t *chain;              // head; the last element is 'own'
    const char *name;                   // lower case, terminated
    uint32_t namelen;
    uint16_t index;
    JEN0_avtcopy_t own;
};

struct JEN0_proto {
    JEN0_proto_t *next;
    const char *name;
    uint32_t namelen;
    uint32_t methods;                   // 1..3
    uint32_t interfaces;                // over its opened transports
    uint16_t number;
    JEN0_tcb_t *dflt;                   // first that opened
    JEN0_tcb_t *method[3];
    JEN0_tcb_t *newest;
};

enum : uint32_t { JEN0_TCB_DISABLED = 1, JEN0_TCB_UNOPENED = 2 };

struct JEN0_tcb {
    JEN0_tcb_t *next;                   // transport list (preference order)
    JEN0_tcb_t *next_proto;             // protocol's transports, newest first
    const JEN1_pvt_t *pvt;
    const JEN1_tvt_t *tvt;
    const JEN1_wvt_t *wvt;
    JEN0_fcb_t *fcb;
    JEN0_proto_t *proto;
    const char *name;
    uint32_t namelen;
    uint32_t wvt_index;
    uint32_t ordinal;
    uint16_t number;                    // transport number
    BSS1_lock_t call_lock;
    uint32_t slot_size;                 // address slot size A
    uint32_t prefix_slot;               // v
    uint32_t bcb_extra;                 // BCB bytes beyond sizeof(JEN1_bcb_t)
    uint32_t ccb_extra;                 // CCB bytes beyond sizeof(JEN1_ccb_t)
    uint32_t endpoint_ext;
    uint32_t wait_ext;
    uint32_t circuit_ext;
    uint32_t first_if;                  // 0 until opened
    uint32_t if_count;
    uint32_t if_limit;                  // 0: none
    uint32_t flags;                     // JEN0_TCB_*
    JEN0_epool_t *pool;                 // endpoint pool cursor, or none
    JEN0_avtcopy_t *avt;                // address vector in effect
    JEN0_avtcopy_t *own;                // own copy, or none
    JEN1_th_t th;                       // kind 0
    uint32_t buckets;                   // 1, or 127 with JEN1_TVT_MANYCIRCUITS
};

typedef struct JEN0_icb {
    JEN1_caddr_t *slot;
    uint16_t number;                    // transport number | interface << 9
    JEN0_tcb_t *tcb;
} JEN0_icb_t;

// --- configuration ----------------------------------------------------------------
typedef struct JEN0_kwinstance {
    struct JEN0_kwinstance *next;
    JEN0_tcb_t *tcb;                    // transport context, none for global
    JEN1_keyvalue_t value;
    uint32_t prior_error;
} JEN0_kwinstance_t;

typedef struct JEN0_kwentry {
    struct JEN0_kwentry *next;
    JEN0_kwinstance_t *instances;
    const char *name;                   // into the setting's text
    uint32_t namelen;
} JEN0_kwentry_t;

typedef struct JEN0_debuglevel {
    const char *name;
    uint32_t mask;
} JEN0_debuglevel_t;

// --- per-process blocks ---------------------------------------------------------------
typedef struct JEN0_dlist {             // head of a doubly linked BCB list
    JEN1_bcb_t *first;
    JEN1_bcb_t *last;
} JEN0_dlist_t;

enum : uint32_t { JEN0_SDB_BOUND = 1, JEN0_SDB_UNSUPPORTED = 2, JEN0_SDB_NEWRAWIP4 = 4 };

typedef struct JEN0_sdb {
    BSS1_lock_t lock;                   // registration
    BSS1_lock_t eplock;                 // endpoint list
    BSS1_once_t bind_once;
    uint32_t family_count;
    JEN0_fcb_t *families[16];
    JEN0_fcb_t *family_list;
    JEN0_tcb_t *transport_list;
    JEN0_proto_t *protocol_list;
    uint32_t transport_count;
    const JEN1_wvt_t *wvts[128];
    uint32_t wvt_count;
    uint32_t wait_fixed_max;
    uint32_t wait_entry_max;
    JEN0_icb_t icb[128];                // entry 0 unused
    uint32_t interface_count;
    uint32_t native_max;
    uint32_t common_max;
    JEN1_caddr_t slots[128];            // entry 0 unused
    uint32_t protocol_count;
    uint8_t prefix[128];
    JEN0_kwentry_t *keywords;
    uint32_t flags;                     // JEN0_SDB_*
    const JEN0_debuglevel_t *debug;
    uint32_t keyword_count;
    uint32_t config_count;
    struct {
        uint32_t length;
        uint8_t *base;
    } config[16];
    JEN0_dlist_t idle[128];             // idle client endpoints per transport ordinal
    JEN0_dlist_t endpoints;             // every BCB, under eplock
    JEN1_wwa_t *wwa_cache;              // under lock
    BSS1_lock_t open_lock;
    uint32_t send_limit;                // seconds a send waits for writability; 0: 180, ~0: none
} JEN0_sdb_t;

typedef struct JEN0_pab {
    JEN0_sdb_t *sdb;
} JEN0_pab_t;

typedef struct JEN0_cci {
    BSS1_lock_t lock;
    uint32_t flags;                     // bit 0: attributes initialised
    pthread_attr_t thread;
    pthread_mutexattr_t mutex;
    pthread_condattr_t cond;            // CLOCK_MONOTONIC
    uint32_t stack_kb;
    JEN0_sqa_t *queues;                 // every service queue, under lock
} JEN0_cci_t;

// The registry, created on first use; with bind 1 the setup binding has run.
// Exported (with JEN1I_Resolve) for the library's own tests and modules.
JVO_API JEN0_sdb_t *JEN1I_LocateSDB(int bind);
// The anchor: its resolution runs the setup binding.
JVO_API JEN0_pab_t *JEN1I_LocatePAB(void);
// The bound registry, as every exported operation reaches it.
static inline JEN0_sdb_t *JEN0_SDB(void) { return JEN1I_LocatePAB()->sdb; }
JVO_API void JEN0_LocateCCI(JEN0_cci_t **out);

JVO_API uint32_t JEN1I_Resolve(uint16_t protseq, JEN0_icb_t **icb, JEN0_tcb_t **tcb, JEN0_fcb_t **fcb);
uint16_t JEN1I_ProtseqFromString(JEN0_sdb_t *sdb, const char *text, uint32_t length);
uint32_t JEN1I_ProtseqToString(JEN0_sdb_t *sdb, JEN0_fcb_t **fcb, uint16_t protseq, char *buffer, uint32_t *length);
uint32_t JEN1I_RegisterFamily(JEN0_sdb_t *sdb, uint16_t index, const char *name, void *context, const JEN1_avt_t *avt);
void JEN1I_MergeAVT(JEN0_sdb_t *sdb, JEN0_avtcopy_t *copy, const JEN1_avt_t *avt, void *context);
JVO_API uint32_t JEN1I_OpenTransportProvider(JEN0_sdb_t *sdb, JEN0_tcb_t *tcb);
uint32_t JEN1I_Keyword(JEN0_sdb_t *sdb, uint32_t handle, const char *keyword, JEN1_keyword_t handler, uint32_t flags,
                       void *context);
void JEN1I_Debug(uint32_t index);

JVO_API uint32_t JEN1_RegisterFamily(uint16_t index, const char *name, void *context, const JEN1_avt_t *avt);
JVO_API uint32_t JEN1_RegisterTransport(uint16_t protocol, const char *protoname, const char *transname,
                                        void *context, const JEN1_avt_t *own, const JEN1_tvt_t *tvt,
                                        const JEN1_wvt_t *wvt, const JEN1_pvt_t *pvt);

// --- internal addresses -------------------------------------------------------------------
typedef struct JEN1_iaddr {
    uint8_t buffer[128];                // native form
    JEN1_caddr_t native;
    JEN1_caddr_t common;                // into the caller's transport address
    JEN0_icb_t *icb;
    JEN0_tcb_t *tcb;
    JEN0_fcb_t *fcb;
    uint32_t prefix;                    // 0 or 2
    uint16_t protocol;                  // low seven bits of the protseq
} JEN1_iaddr_t;

enum : uint32_t { JEN1_INT_USABLE = 0x20000000u, JEN1_INT_ZERO = 0x40000000u, JEN1_INT_CAPACITY = 0x80000000u };
uint32_t JEN1I_Internalize(JEN1_iaddr_t *ia, const void *address, uint32_t length, uint32_t options);
uint32_t JEN1I_ToString(const void *address, uint32_t length, char *text, uint32_t *textlen, uint32_t *endpoint,
                        int numeric);
// The address vector at the head of a family's chain, and its own (last) one.
const JEN1_avt_t *JEN0_HeadAVT(const JEN0_fcb_t *fcb);
const JEN1_avt_t *JEN0_OwnAVT(const JEN0_fcb_t *fcb);
// Writes a native address as a transport address: protocol number, then the
// common form through avt->to_common; length is capacity in, address length out.
uint32_t JEN0_ExternalAddress(const JEN1_avt_t *avt, uint16_t protocol, uint32_t prefix, JEN1_caddr_t *native,
                              void *out, uint32_t *length);

// --- threads (POSIX threads as the library uses them) -------------------------------------
// Initialise with the library's attributes: 0, or the error number.
int JEN0_MutexInit(pthread_mutex_t *mutex);
int JEN0_CondInit(pthread_cond_t *cond);
// Starts a detached thread with the library's thread attributes: 0 or the error number.
int JEN0_StartThread(void *(*routine)(void *), void *arg);
// Absolute CLOCK_MONOTONIC deadline 'seconds' (plus 'millis') from now, for
// pthread_cond_timedwait on conditions made by JEN0_CondInit.
void JEN0_Deadline(struct timespec *ts, uint32_t seconds, uint32_t millis);
// Monotonic nanoseconds, the clock of the service queues' delayed requests.
uint64_t JEN0_Now(void);

// --- service queues -----------------------------------------------------------------------
typedef struct JEN0_sqe {
    uint64_t due;                       // monotonic nanoseconds
    struct JEN0_sqe *next;
    void *data;
} JEN0_sqe_t;

struct JEN0_sqa {
    JEN0_cci_t *cci;
    JEN0_sqa_t *next;
    JEN0_sqe_t *first;                  // ready queue
    JEN0_sqe_t *last;
    JEN0_sqe_t *free;
    JEN0_sqe_t *delayed;                // by due time
    JEN0_service_t handler;
    void *context;
    const char *name;
    pthread_mutex_t mutex;
    pthread_cond_t cond;
    uint32_t pending;
    uint32_t high_water;
    uint32_t idle;
    uint32_t threads;
    uint32_t limit;
    uint32_t data_size;
    uint32_t element_size;
    uint32_t elements;                  // elements made so far (initial and later)
};

// In-place ASCII/EBCDIC conversion of SNA names and pipe texts.
JVO_API void JENP1_ToEBCDIC(void *buffer, uint32_t length);
JVO_API void JENP1_FromEBCDIC(void *buffer, uint32_t length);

// Socket layer registration, called by the setup binding (sockets/).
// Weak so that the core links before the socket layer exists.
JVO_API void JENB0_DefaultRegistration(void) __attribute__((weak));

// Tracing a status from inside a traced function (RAS1_ENTRY in scope):
// always, or only while one of the classes is on.
#define JEN0_CODE(st) JEN0_Code(RAS1__scope.epb(), __LINE__, (st), 0)
#define JEN0_CODE_IF(cls, st) (RAS1_ON(cls) ? JEN0_Code(RAS1__scope.epb(), __LINE__, (st), 0) : (uint32_t)(st))

// Fields that the lazy opening of a transport changes while other threads
// read the registry without a lock: the family's chain head, the protocol's
// default transport, the transport's flags and first interface number.
static inline JEN0_avtcopy_t *JEN0_Chain(const JEN0_fcb_t *f) { return __atomic_load_n(&f->chain, __ATOMIC_ACQUIRE); }
static inline uint32_t JEN0_TcbFlags(const JEN0_tcb_t *t) { return __atomic_load_n(&t->flags, __ATOMIC_ACQUIRE); }
static inline uint32_t JEN0_FirstIf(const JEN0_tcb_t *t) { return __atomic_load_n(&t->first_if, __ATOMIC_ACQUIRE); }

// Rounds up to a multiple of 8.
static inline uint32_t JEN0_Round8(uint32_t n) { return (n + 7u) & ~7u; }
