// The requester JMBNCSRQ: what client programs and the remote service call.
// A client binds the requester to the SQL1 client once (sql1init) and then
// opens network paths with specifications such as
// "NCS:{SOCKET=ip:#10.1.1.1[1918]} QZ/DS:{SERVER=SRVR01 USER=ME}" through the
// SQL1 client (or sql1cpth); the addresses come from the location brokers.
#pragma once
#include "sql1.h"
#include "qzds.h"

extern "C" {

// Binds the requester's network kind to the SQL1 client (options 128:
// asynchronous notification). The status of jmbsqini.
uint32_t sql1init(uint32_t options);
// Opens a network path through jmbsqcrp.
uint32_t sql1cpth(const char *spec, uint32_t info, SQL1_Handle *path);
// Create-path of the network kind (path vector slot 7).
uint32_t vdm1ncp(uint32_t word, void *creator, uint32_t start_time, uint32_t options, char *user, char *password,
                 const char *ident, const char *resource, const char *transport, const char *notify_address,
                 const SQL1_RequesterEnv *env, const char *spec, SQL1_ServerEnv *server_env, SQL1_Handle *path);

// The hub's addresses as "host[port]" into the caller's buffers (128 bytes
// each); *count: buffers offered in, filled out. 0; 5 none registered; 6
// none with a configured family; a broker status.
uint32_t SQL1_LbLookupHub(uint32_t *count, char **buffers);
// Servers by object, type and interface UUID text (options 0x40000000 HUB,
// 0x20000000 EIB, 0x80000000 qualified server names), optionally at one
// broker host and only those whose annotation names `server`. *addresses
// and *annotations: `*matched` slots of 128 bytes each, owned by the lookup
// until SQL1_DestroyLbLookup(handle[0], handle[1]).
uint32_t SQL1_LbLookup(uint32_t options, const char *broker, const char *server, const char *object,
                       const char *type, const char *interface_, char **annotations, char **addresses,
                       uint32_t *matched, uint32_t handle[2]);
uint32_t SQL1_DestroyLbLookup(uint32_t id, uint32_t alias);

// Watches one path (or every path when path is null) every `interval`
// seconds: the client is told 155 once when a path fails and 1008 when the
// monitor ends. handle->object names the monitor for SQL1_TerminateMonitor.
uint32_t SQL1_MonitorPath(const SQL1_Handle *path, uint32_t interval, const SQL1_NotifySpec *spec, uint32_t word,
                          SQL1_Handle *handle);
uint32_t SQL1_TerminateMonitor(uint32_t word, void *monitor);

// Registers the notify managers (versions 90, 121, 130) on the process's
// RPC server: the status of the last registration.
uint32_t SQL1_Register_NotifyReqIntf(void);
// Operation 21 of QZ/DS.
int32_t QZDS_NotifyRequestor(void *h, const QZDS_NotifyRecord *record, int32_t word);
// Remote call wrappers for tools: the remote status, or the status of the
// operation's "DSR" message.
uint32_t QZDSIP_ExecuteCommand(void *h, const QZDS_Text *command, int32_t syntax, int32_t *reason);
uint32_t QZDSIP_TimerExpired(void *h, int32_t *out);
uint32_t QZDSIP_RemoteShutdown(void *h);

} // extern "C"
