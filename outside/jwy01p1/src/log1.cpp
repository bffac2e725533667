// Message logs: a registered log receives the operator messages of the
// message base, appended to <home>/logs/<name>.log.
#include "log1.h"

#include <cstring>
#include <mutex>
#include <string>

#include "jwyerr.h"
#include "jwyhome.h"

namespace {

std::mutex g_mu;
uint32_t g_handle = 0, g_next = 0;

} // namespace

JWY_API uint32_t LOG1_Register(const char *name, uint32_t, uint32_t *handle)
{
    if (handle)
        *handle = 0;
    if (!name || !handle)
        return LOG1_BadName;
    std::string n(name, strnlen(name, 33));
    if (n.empty() || n.size() > 32 || n.find('/') != std::string::npos || n.find('\\') != std::string::npos ||
        n.find("..") != std::string::npos)
        return LOG1_BadName;
    char dir[1024];
    if (!jwyhomedir(nullptr, "logs", 0750, dir, sizeof dir))
        return LOG1_Failed;
    std::lock_guard<std::mutex> lk(g_mu);
    jwymslg((std::string(dir) + "/" + n + ".log").c_str());
    g_handle = ++g_next;
    *handle = g_handle;
    return LOG1_OK;
}

JWY_API uint32_t LOG1_DeRegister(uint32_t handle, uint32_t)
{
    std::lock_guard<std::mutex> lk(g_mu);
    if (handle == 0 || handle != g_handle)
        return LOG1_BadHandle;
    jwymslg(nullptr);
    g_handle = 0;
    return LOG1_OK;
}
