// What every fuzz target of the base services shares: it works in a scratch
// directory of its own (settings files and trace logs land there), with the
// trace writing to a file instead of the terminal.
#pragma once
#include <cstdio>
#include <cstdlib>
#include <unistd.h>

namespace fuzz {

inline void scratch()
{
    char dir[] = "/tmp/jvofuzz.XXXXXX";
    if (!mkdtemp(dir) || chdir(dir) != 0) {
        perror("fuzz scratch directory");
        abort();
    }
    setenv("JVO_RAS1_LOG", "./fuzz.log limit=1", 1);
}

} // namespace fuzz
