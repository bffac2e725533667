// The module entry of the TLS provider: the socket layer loads "jenbe" by
// name (JENB_SSLMODULE) and asks for its service "secure_methods".
#include "jenbe_int.h"
#include "csv1.h"

namespace {

const CSV1_service_t services[] = {
    {"secure_methods", reinterpret_cast<CSV1_function_t>(jenbe::secure_methods)},
};
// The loader reads the descriptor in this process's layout: its size word is
// the native one.
const CSV1_module_t descriptor = {4000, sizeof(CSV1_module_t), 8, "jenbe", services, 1};

} // namespace

CSV1_MODULE_ENTRY { return CSV1_Identify(&descriptor); }
