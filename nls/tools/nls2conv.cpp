// nls2conv: a test driver of the code-page library. It reads standard input
// whole, translates it with NLS2_TranslateString from the source code page
// id to the destination code page id with the given options, and writes the
// bytes the call reports to standard output.
//
//   nls2conv <dest id> <source id> [options hex]
//
// The destination starts at the input's length + 2 bytes (so that fill and
// trailing modes have a known size) and doubles while the library answers
// that it is too small.
#include "nls2.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unistd.h>

namespace {

bool parse(const char *text, int base, long long lo, long long hi, long long *out)
{
    errno = 0;
    char *end = nullptr;
    long long v = std::strtoll(text, &end, base);
    if (errno || end == text || *end || v < lo || v > hi)
        return false;
    *out = v;
    return true;
}

int usage()
{
    std::fprintf(stderr, "usage: nls2conv <dest id> <source id> [options hex]\n");
    return 2;
}

} // namespace

int main(int argc, char **argv)
{
    long long dest = 0, source = 0, options = 0;
    if (argc < 3 || argc > 4 || !parse(argv[1], 10, INT32_MIN, INT32_MAX, &dest) ||
        !parse(argv[2], 10, INT32_MIN, INT32_MAX, &source) ||
        (argc == 4 && !parse(argv[3], 16, 0, UINT32_MAX, &options)))
        return usage();

    std::string in;
    char chunk[65536];
    for (;;) {
        ssize_t n = read(0, chunk, sizeof(chunk));
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            std::perror("nls2conv: read");
            return 1;
        }
        if (n == 0)
            break;
        in.append(chunk, size_t(n));
        if (in.size() > 0x3FFFFFFF) {
            std::fprintf(stderr, "nls2conv: input too large\n");
            return 1;
        }
    }

    std::string out(in.size() + 2, '\0');
    int32_t status = 0, consumed = 0, amount = 0;
    for (;;) {
        amount = NLS2_TranslateString(int32_t(dest), out.data(), int32_t(out.size()), int32_t(source), in.data(),
                                      int32_t(in.size()), &consumed, uint32_t(options), &status);
        if (status != NLS2_ST_BUFFER || out.size() > 0x3FFFFFFF)
            break;
        out.assign(out.size() * 2, '\0');
    }
    if (status != 0) {
        std::fprintf(stderr, "nls2conv: status %d\n", int(status));
        return 1;
    }
    for (size_t done = 0; done < size_t(amount);) {
        ssize_t n = write(1, out.data() + done, size_t(amount) - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            std::perror("nls2conv: write");
            return 1;
        }
        done += size_t(n);
    }
    return 0;
}
