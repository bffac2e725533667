// A module whose initialisation blocks while the loader holds its lock: the
// crash report's tests fault in another thread meanwhile. It tells that it
// started by writing a byte to the descriptor in JVOBLOCK_READY, then waits
// for ever on the descriptor in JVOBLOCK_WAIT.
#include <cstdlib>
#include <unistd.h>

namespace {
__attribute__((constructor)) void hold_the_loader()
{
    const char *ready = std::getenv("JVOBLOCK_READY"), *wait = std::getenv("JVOBLOCK_WAIT");
    if (!ready || !wait)
        return;
    char c = 1;
    if (write(atoi(ready), &c, 1) != 1)
        return;
    while (read(atoi(wait), &c, 1) != 0) {
    }
}
} // namespace
