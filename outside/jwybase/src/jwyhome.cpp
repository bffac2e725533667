// The installation's home and its directories.
#include "jwyhome.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <dlfcn.h>
#include <string>
#include <sys/stat.h>

#include "bss1.h"

namespace {

std::string home_dir()
{
    char buf[1024];
    uint32_t n = BSS1_Info(28, buf, sizeof buf);
    if (n > 0 && n < sizeof buf)
        return std::string(buf, n);
    Dl_info info{};
    if (!dladdr(reinterpret_cast<void *>(&home_dir), &info) || !info.dli_fname)
        return ".";
    char real[PATH_MAX];
    std::string p = realpath(info.dli_fname, real) ? real : info.dli_fname;
    for (int i = 0; i < 2; i++) {
        size_t k = p.find_last_of('/');
        if (k == std::string::npos)
            return ".";
        p.erase(k);
    }
    return p.empty() ? "/" : p;
}

uint32_t put(const std::string &s, char *buffer, uint32_t size)
{
    if (!buffer || s.size() + 1 > size)
        return 0;
    memcpy(buffer, s.c_str(), s.size() + 1);
    return (uint32_t)s.size();
}

// mkdir -p
void make_dirs(const std::string &path, mode_t mode)
{
    for (size_t k = 1; k <= path.size(); k++)
        if (k == path.size() || path[k] == '/') {
            std::string part = path.substr(0, k);
            if (mkdir(part.c_str(), mode) != 0 && errno != EEXIST)
                return;
        }
}

} // namespace

JWY_API uint32_t jwyhome(const char *sub, char *buffer, uint32_t size)
{
    std::string p = home_dir();
    if (sub && *sub)
        p += std::string("/") + sub;
    return put(p, buffer, size);
}

JWY_API uint32_t jwyhomedir(const char *setting, const char *sub, uint32_t mode, char *buffer, uint32_t size)
{
    std::string p;
    if (setting && *setting)
        if (const char *v = BSS1_GetEnv(setting, nullptr); v && *v)
            p = v;
    if (p.empty()) {
        p = home_dir();
        if (sub && *sub)
            p += std::string("/") + sub;
    }
    make_dirs(p, (mode_t)mode);
    return put(p, buffer, size);
}
