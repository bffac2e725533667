// Checks that the location brokers this process would use answer.
#pragma once
#include "jwyapi.h"
#include <stdint.h>

// The local broker of this host: 0 when it answers, else the status of the ping.
JWY_API uint32_t JWYDC_CheckLocal(void);
// A global broker: 0 when one is reachable, 5 when none is.
JWY_API uint32_t JWYDC_CheckGlobal(void);
