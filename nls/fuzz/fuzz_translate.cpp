// Fuzz target: NLS2_TranslateString between code pages of every kind
// (single-byte, EBCDIC, double-byte, Unicode forms) with every option. The
// first four bytes choose the destination and source code pages, the
// options and the destination's length; the rest is the source text.
#include "nls2.h"

#include <cstddef>
#include <cstdint>
#include <vector>

namespace {
const int32_t codepages[] = {0, 1208, 1200, 1202, 13488, 819, 850, 437, 1252, 37, 500, 1047, 932, 943, 1386, 949, 950, 5348, -1, 99999};
const uint32_t option_bits[] = {NLS2_STRING_TERMINATE, NLS2_STRING_FILL, NLS2_STRING_TRAILING, NLS2_STRING_STRIP};
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 4 || size > 65536)
        return 0;
    const size_t n = sizeof codepages / sizeof codepages[0];
    int32_t dest = codepages[data[0] % n], source = codepages[data[1] % n];
    uint32_t options = 0;
    for (unsigned i = 0; i < 4; ++i)
        if (data[2] & (1u << i))
            options |= option_bits[i];
    // Destinations from none at all to more than any conversion needs.
    int32_t length = (data[3] & 0x80) ? int32_t(size) * 4 + 8 : int32_t(data[3]);
    std::vector<char> out(size_t(length) + 1);
    int32_t consumed = 0, status = 0;
    // A negative source length: the text ends at its first zero byte.
    int32_t srclen = (data[2] & 0x10) ? -1 : int32_t(size - 4);
    std::vector<char> src(data + 4, data + size);
    src.push_back('\0');
    NLS2_TranslateString(dest, length ? out.data() : nullptr, length, source, src.data(), srclen, &consumed,
                         options, &status);
    return 0;
}
