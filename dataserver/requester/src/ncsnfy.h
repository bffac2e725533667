// The notify server of the requester: the thread that receives
// notifications of data servers, the three notify managers and the notify
// data's conversion.
#pragma once
#include "ncsobj.h"

namespace ncsrq {

// The requester's packages: started in order, ended in reverse.
struct Package {
    uint32_t (*init)(void);
    uint32_t (*term)(void);
    char name[8];
};
const Package *Packages(size_t *count);
// Runs the init routines in order; after a failure the packages that ran
// (the failing one included, unless it raised) are ended in reverse.
uint32_t InitPackages(const Package *packages, size_t count);

uint32_t InitRequester(SQL1_Global *g, uint32_t (*start_notify)(SQL1_NotifyArea *));
uint32_t TermRequester(SQL1_Global *g);

// Starts SQL1_Server on its own thread: 0, or the thread's creation error.
uint32_t StartNotifyThread(SQL1_NotifyArea *n);
// The socket-name area from the sockets of the RPC server in the process.
uint32_t CopyServerSockets(SQL1_NotifyArea *n, const SQL1_ServerSockets *anchor);
// Stops the process's RPC listener: the status of rpc__shutdown.
uint32_t DestroyServer(SQL1_NotifyArea *n);

// The managers, as the notify stubs call them.
int32_t NotifyV90(void *h, QZDS_NotifyRecord *record, int32_t status);
int32_t NotifyV121(void *h, QZDS_NotifyBlock *block, int32_t status);
int32_t NotifyV130(void *h, QZDS_NotifyBlock *block, int32_t status, const int32_t retrieval[5], int32_t further,
                   QZDS_Buffer *data);
// The notify data of version 130 into its local form: the counts and
// lengths checked against the bytes received, integers in local order.
uint32_t NotifyDataToLocal(uint32_t drep, const QZDS_Buffer *transmitted, QZDS_Buffer *local);

// Whether the caller of a notification is the server host of the path.
bool FromPathServer(void *h, const Path *path);

} // namespace ncsrq

extern "C" uint32_t SQL1_Register_NotifyReqIntf(void);
