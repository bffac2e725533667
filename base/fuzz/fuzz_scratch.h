// What every fuzz target of the base services shares: it works in a scratch
// directory of its own (settings files and trace logs land there), with the
// trace writing to a file instead of the terminal.
#pragma once
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <unistd.h>

namespace fuzz {

inline std::string &scratch_dir()
{
    static std::string dir;
    return dir;
}

inline void scratch()
{
    char dir[] = "/tmp/jvofuzz.XXXXXX";
    if (!mkdtemp(dir) || chdir(dir) != 0) {
        perror("fuzz scratch directory");
        abort();
    }
    scratch_dir() = dir;
    // Gone after a run that ends normally; kept after a finding.
    atexit([] {
        std::error_code ec;
        std::filesystem::remove_all(scratch_dir(), ec);
    });
    setenv("JVO_RAS1_LOG", "./fuzz.log limit=1", 1);
}

} // namespace fuzz
