// The echo interface of the RPC tests and benchmarks, with client stubs
// shaped like generated ones, its server stubs and managers, and the
// callback interface a client serves for the echo server's callback.
#pragma once
#include "jqtrpc.h"

namespace echo {

enum : uint32_t { TEXT_SIZE = 256, SUM_MAX = 16384, BLOB_MAX = 262144 };

extern const rpc__if_spec_t ifspec;      // echo, 6 operations
extern const rpc__if_spec_t cb_ifspec;   // callback, 1 operation

// Client stubs: failures of the call are raised; *status is the manager's.
void echo(void *h, const char *text, char *out, uint32_t *status);                  // op 0
void sum(void *h, uint32_t count, const int32_t *values, int64_t *total, uint32_t *status);  // op 1
void blob(void *h, uint32_t size, uint8_t *out, uint32_t *got, uint32_t *status);     // op 2, idempotent
void call_back(void *h, int32_t value, int32_t *out, uint32_t *status);              // op 3
void pause(void *h, uint32_t milliseconds, uint32_t *status);                        // op 4, idempotent
void fail(void *h, uint32_t fault, uint32_t *status);                                // op 5, idempotent
void twice(void *h, int32_t value, int32_t *out, uint32_t *status);                  // callback op 0

// Registers the echo interface (rpc__register) and, for clients, the callback one.
void register_server(uint32_t *status);
void register_callback(uint32_t *status);

// Calls executing now in this process's echo manager, and the most at once.
uint32_t executing();
uint32_t most_executing();

} // namespace echo
