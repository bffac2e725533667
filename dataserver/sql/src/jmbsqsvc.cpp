// The compiler's view of the data server's services, with defaults that
// stand in until the data server installs its own table.
#include "jmbsqsvc.h"
#include "bss1.h"
#include <atomic>
#include <string.h>
#include <string>

namespace {

uint32_t default_check_env(const char *name, const char *value)
{
    // Variables with their own prefix are looked up unchanged; others as
    // "JMB_" + name and then "RVJ_" + name.
    const char *v = nullptr;
    std::string n = name ? name : "";
    if (n.size() >= 5 && (n.rfind("JMB_", 0) == 0 || n.rfind("RVJ_", 0) == 0)) {
        v = BSS1_GetEnv(n.c_str(), nullptr);
    } else {
        v = BSS1_GetEnv(("JMB_" + n).c_str(), nullptr);
        if (!v)
            v = BSS1_GetEnv(("RVJ_" + n).c_str(), nullptr);
        if (!v)
            v = BSS1_GetEnv(n.c_str(), nullptr);
    }
    if (!v)
        return 5;
    return strcmp(v, value) == 0 ? 0 : 1;
}

uint32_t default_query_info(uint32_t *platform, uint32_t *options)
{
    *platform = 0;
    *options = 0;
    return 0;
}

uint32_t default_resolve(const char *, char *, char *, uint32_t *)
{
    return 5;
}

const VPM1_SocketArea *default_socket_area(void) { return nullptr; }

const VPM1_Services defaults = {
    nullptr, nullptr, nullptr, default_query_info, default_check_env, default_resolve, default_socket_area,
};
std::atomic<const VPM1_Services *> current{&defaults};

} // namespace

void VPM1_SetServices(const VPM1_Services *services)
{
    current.store(services ? services : &defaults);
}

const VPM1_Services &VPM1_GetServices(void)
{
    return *current.load();
}
