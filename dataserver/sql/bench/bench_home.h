// A data-server home of a benchmark's own: a temporary directory named as
// DRX_HOME, with the keyed-file definitions of the build copied into its
// etc/, so that the catalogue's run-time keyed file can be created there.
#pragma once
#include <filesystem>
#include <limits.h>
#include <stdlib.h>
#include <string>
#include <unistd.h>

inline std::string bench_home(const char *name)
{
    std::string tmpl = std::string("/tmp/") + name + ".XXXXXX";
    std::string home = mkdtemp(tmpl.data());
    setenv("DRX_HOME", home.c_str(), 1);
    std::filesystem::create_directories(home + "/etc");
    char exe[PATH_MAX] = {};
    ssize_t n = readlink("/proc/self/exe", exe, sizeof exe - 1);
    std::string bin(exe, n > 0 ? (size_t)n : 0);
    std::error_code ec;
    std::filesystem::copy_file(bin.substr(0, bin.rfind('/')) + "/../etc/keyfiles.def", home + "/etc/keyfiles.def", ec);
    return home;
}
