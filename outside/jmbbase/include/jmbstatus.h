// Statuses of the data server base library, shared by every data-server
// module (names and texts from one table).
#pragma once
#include "jmbapi.h"

enum : uint32_t {
#define X(name, value, text) name = value,
#include "jmb_codes.def"
#undef X
};

// The first and last status of a failed remote call (jmbnccns).
enum : uint32_t { JMB_RemoteFirst = 150, JMB_RemoteLast = 199 };

JMB_API const char *JMB_StatusName(uint32_t status);
JMB_API const char *JMB_StatusText(uint32_t status);
