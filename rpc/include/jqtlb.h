// Location brokers of the RPC runtime JQT: the broker entry, the lb__
// client interface that servers register through and clients look up
// through, the in-memory broker database, the in-process brokers and the
// two broker interfaces JQTIL5 (local broker) and JQTIG5 (global broker).
#pragma once
#include "jqtrpc.h"
#include "bss1.h"

enum : uint32_t { LB_ANNOTATION = 64, LB_SADDR = 104, LB_PID = 32, LB_DRIVER = 128 };
enum : uint32_t { LB_LOCAL_ONLY = 0x01, LB_LOCALIZE_NETWORK = 0x04, LB_ROTATE = 0x10 };
// Reply bounds: a local broker sends at most 6 entries per lookup reply;
// the global-broker client asks for at most 300 at a time.
enum : uint32_t { JQTL_BATCH = 6, JQTG_BATCH = 300, JQTL_RESULTS = 128 };

typedef struct lb__entry_t {
    uuid__t object;
    uuid__t type;
    uuid__t interface_;
    uint32_t flags;
    char annotation[LB_ANNOTATION];
    uint32_t saddr_len;
    uint8_t saddr[LB_SADDR];   // socket__addr_t bytes, family word first
} lb__entry_t;
static_assert(sizeof(lb__entry_t) == 224 && offsetof(lb__entry_t, flags) == 48 &&
                  offsetof(lb__entry_t, annotation) == 52 && offsetof(lb__entry_t, saddr_len) == 116 &&
                  offsetof(lb__entry_t, saddr) == 120,
              "broker entry layout");

typedef char lb__pid_t[LB_PID];

typedef struct lb__info_t {
    char driver[LB_DRIVER];
    uint32_t env;               // 0xC112
} lb__info_t;
static_assert(sizeof(lb__info_t) == 132, "broker information is 132 bytes");
enum : uint32_t { LB_ENV_CODE = 0xC112 };

// --- the lb__ client interface ------------------------------------------------------------
JVO_API void lb__register(const uuid__t *object, const uuid__t *type, const uuid__t *interface_, uint32_t flags,
                          const char *annotation, const socket__addr_t *saddr, uint32_t saddr_len,
                          lb__entry_t *entry, uint32_t *status);
JVO_API void lb__unregister(const lb__entry_t *entry, uint32_t *status);
JVO_API void lb__lookup_range(const uuid__t *object, const uuid__t *type, const uuid__t *interface_,
                              const char *annotation, const socket__addr_t *location, uint32_t location_len,
                              int32_t *entry_handle, uint32_t max, uint32_t *num, lb__entry_t *results,
                              uint32_t *status);
JVO_API void lb__lookup_object(const uuid__t *object, int32_t *entry_handle, uint32_t max, uint32_t *num,
                               lb__entry_t *results, uint32_t *status);
JVO_API void lb__lookup_type(const uuid__t *type, int32_t *entry_handle, uint32_t max, uint32_t *num,
                             lb__entry_t *results, uint32_t *status);
JVO_API void lb__lookup_interface(const uuid__t *interface_, int32_t *entry_handle, uint32_t max, uint32_t *num,
                                  lb__entry_t *results, uint32_t *status);
JVO_API void lb__lookup_annotation(const char *annotation, int32_t *entry_handle, uint32_t max, uint32_t *num,
                                   lb__entry_t *results, uint32_t *status);
JVO_API void lb__lookup_object_local(const uuid__t *object, const socket__addr_t *location, uint32_t location_len,
                                     int32_t *entry_handle, uint32_t max, uint32_t *num, lb__entry_t *results,
                                     uint32_t *status);
JVO_API int32_t lb__use_short_timeouts(int32_t value);

// --- the broker database (memory only) ------------------------------------------------------
struct JQTD_db;
typedef struct JQTD_db JQTD_db_t;
JVO_API uint32_t JQTD0_Init(JQTD_db_t **db, const char *file);
// partition: 32 characters (all NUL: none). The entry is normalised in place.
JVO_API uint32_t JQTD0_Insert(void *call, JQTD_db_t *db, lb__entry_t *entry, const char *partition);
JVO_API uint32_t JQTD0_Delete(void *call, JQTD_db_t *db, lb__entry_t *entry, const char *partition);
JVO_API uint32_t JQTD0_Lookup(void *call, JQTD_db_t *db, const uuid__t *object, const uuid__t *type,
                              const uuid__t *interface_, const char *annotation, int32_t *entry_handle,
                              uint32_t max, uint32_t *count, lb__entry_t *entries, const char *partition);
JVO_API uint32_t JQTD0_Count(JQTD_db_t *db);
// One trace record describing an entry, under a heading (printf format).
JVO_API void JQTD0_FormatEntry(RAS1_epb_t *epb, uint32_t line, const char *partition, const lb__entry_t *entry,
                               const char *heading, ...) JVO_PRINTF(5, 6);

// --- the broker interfaces ------------------------------------------------------------------
extern "C" __attribute__((visibility("default"))) const rpc__if_spec_t JQTIL5__if_spec;
extern "C" __attribute__((visibility("default"))) const rpc__if_spec_t JQTIG5__if_spec;

// Client stubs; communication faults are raised, *status is the broker's.
JVO_API void JQTIL5__insert(void *h, lb__entry_t *entry, uint32_t *status);
JVO_API void JQTIL5__delete(void *h, lb__entry_t *entry, uint32_t *status);
JVO_API void JQTIL5__lookup(void *h, const uuid__t *object, const uuid__t *type, const uuid__t *interface_,
                            const char *annotation, uint32_t *entry_handle, uint32_t max, uint32_t *num,
                            lb__entry_t *results, uint32_t *status);
JVO_API void JQTIL5__query(void *h, const char *partition, uint32_t *result, lb__info_t *info, uint32_t *status);
JVO_API void JQTIL5__insert_partition(void *h, const char *partition, lb__entry_t *entry, uint32_t *status);
JVO_API void JQTIL5__delete_partition(void *h, const char *partition, lb__entry_t *entry, uint32_t *status);
JVO_API void JQTIL5__lookup_partition(void *h, const char *partition, const uuid__t *object, const uuid__t *type,
                                      const uuid__t *interface_, const char *annotation, uint32_t *entry_handle,
                                      uint32_t max, uint32_t *num, lb__entry_t *results, uint32_t *status);
JVO_API void JQTIG5__insert(void *h, lb__entry_t *entry, uint32_t *status);
JVO_API void JQTIG5__delete(void *h, lb__entry_t *entry, uint32_t *status);
JVO_API void JQTIG5__lookup(void *h, const uuid__t *object, const uuid__t *type, const uuid__t *interface_,
                            const char *annotation, uint32_t *entry_handle, uint32_t max, uint32_t *num,
                            lb__entry_t *results, uint32_t *status);
JVO_API void JQTIG5__find_server(void *h);
JVO_API void JQTIG5__query(void *h, const char *partition, uint32_t *result, lb__info_t *info, uint32_t *status);
JVO_API void JQTIG5__insert_partition(void *h, const char *partition, lb__entry_t *entry, uint32_t *status);
JVO_API void JQTIG5__delete_partition(void *h, const char *partition, lb__entry_t *entry, uint32_t *status);
JVO_API void JQTIG5__lookup_partition(void *h, const char *partition, const uuid__t *object, const uuid__t *type,
                                      const uuid__t *interface_, const char *annotation, uint32_t *entry_handle,
                                      uint32_t max, uint32_t *num, lb__entry_t *results, uint32_t *status);

// Manager vectors: one table per broker in operation order; the first
// argument is the call handle (null when the process calls its own broker).
typedef struct JQTL5_mgr {
    void (*insert)(void *h, lb__entry_t *entry, uint32_t *status);
    void (*remove)(void *h, lb__entry_t *entry, uint32_t *status);
    void (*lookup)(void *h, const uuid__t *object, const uuid__t *type, const uuid__t *interface_,
                   const char *annotation, uint32_t *entry_handle, uint32_t max, uint32_t *num, lb__entry_t *results,
                   uint32_t *status);
    void (*query)(void *h, const char *partition, uint32_t *result, lb__info_t *info, uint32_t *status);
    void (*insert_partition)(void *h, const char *partition, lb__entry_t *entry, uint32_t *status);
    void (*delete_partition)(void *h, const char *partition, lb__entry_t *entry, uint32_t *status);
    void (*lookup_partition)(void *h, const char *partition, const uuid__t *object, const uuid__t *type,
                             const uuid__t *interface_, const char *annotation, uint32_t *entry_handle, uint32_t max,
                             uint32_t *num, lb__entry_t *results, uint32_t *status);
} JQTL5_mgr_t;
typedef struct JQTG5_mgr {
    void (*insert)(void *h, lb__entry_t *entry, uint32_t *status);
    void (*remove)(void *h, lb__entry_t *entry, uint32_t *status);
    void (*lookup)(void *h, const uuid__t *object, const uuid__t *type, const uuid__t *interface_,
                   const char *annotation, uint32_t *entry_handle, uint32_t max, uint32_t *num, lb__entry_t *results,
                   uint32_t *status);
    void (*find_server)(void *h);
    void (*query)(void *h, const char *partition, uint32_t *result, lb__info_t *info, uint32_t *status);
    void (*insert_partition)(void *h, const char *partition, lb__entry_t *entry, uint32_t *status);
    void (*delete_partition)(void *h, const char *partition, lb__entry_t *entry, uint32_t *status);
    void (*lookup_partition)(void *h, const char *partition, const uuid__t *object, const uuid__t *type,
                             const uuid__t *interface_, const char *annotation, uint32_t *entry_handle, uint32_t max,
                             uint32_t *num, lb__entry_t *results, uint32_t *status);
} JQTG5_mgr_t;
JVO_API const JQTL5_mgr_t *JQTIL5__client_epv(void);
JVO_API const JQTG5_mgr_t *JQTIG5__client_epv(void);
JVO_API const rpc__server_stub_t *jqtil5s_stubs(void);
JVO_API const rpc__server_stub_t *jqtig5s_stubs(void);

// --- the in-process brokers -----------------------------------------------------------------
enum : uint32_t { JQTL1_LOCAL = 1, JQTL1_GLOBAL = 2 };
// Creates the local (1) and/or global (2) broker in this process; the
// optional arrays receive the distinct endpoint addresses they listen on.
JVO_API uint32_t JQTL1_CreateBrokers(uint32_t flags, uint32_t *count, uint32_t *lengths, socket__addr_t *addresses);
// The manager vectors of this process's brokers, null until created.
JVO_API const JQTL5_mgr_t *JQTL1_LocalManagers(void);
JVO_API const JQTG5_mgr_t *JQTL1_GlobalManagers(void);

// --- broker clients: bindings, agents, ordering ----------------------------------------------
// A new handle to the local broker at the location (length 0: this host's).
JVO_API JQTC_handle_t *JQTL_GetBinding(const socket__addr_t *location, uint32_t length, uint32_t *status);
JVO_API uint8_t JQTG_CheckBinding(uint32_t *status);
JVO_API void JQTG0_AgentSetBinding(const socket__addr_t *location, uint32_t length, uint32_t *status);
JVO_API void JQTG0_ExtractUUID(uuid__t *object, uuid__t *type);
JVO_API int32_t JQTL0_AgentSetShortTimeout(int32_t value);
JVO_API int32_t JQTG0_AgentSetShortTimeout(int32_t value);
JVO_API void JQTL0_SortEntries(void *handle, uint32_t count, lb__entry_t *entries);
// The local-broker list (1) or the global-broker site list (0) as text
// lines "name[port]", for status displays and tests.
JVO_API uint32_t JQTL0_ListServers(uint32_t which, char *text, uint32_t size);
// Broker program options: -dl (trace level 3) and -v (version, exit 0).
JVO_API void JQTL0_ProcessArgs(int argc, char **argv, const char *version);
// 1 when the address is one of this host's (loopback included).
JVO_API uint8_t JQTL0_IsLocalHost(const socket__addr_t *addr, uint32_t length);
