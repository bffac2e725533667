// The remote service's inside shared by the task and its tests: the steps
// of the task, the data server it runs in, and the hooks tests replace.
#pragma once
#include "ncsrv.h"

namespace ncsrv {

// Registers the requester's notify interface (through the shim module by
// default). Tests replace it.
typedef uint32_t (*NotifyRegistration)();
void SetNotifyRegistration(NotifyRegistration r);

// The task's steps up to the end of the withdrawal; *listened tells
// whether the listen was reached.
uint32_t RunTask(jmbds::NcsTaskBlock *tb, bool *listened);

// Binds the managers to the data server of this process.
void BindDataServer();
// The first server object of the data server: handle, name (33), node text (65), family (9).
uint32_t QueryFirstServer(JMB_Handle *server, char *name, char *node, char *family);
uint32_t SetFamilyName(const JMB_Handle &server, const char *family);

} // namespace ncsrv
