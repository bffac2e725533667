// Fuzz target: Base64. Any text decodes without harm; any bytes encode, and
// the encoding decodes to the same bytes.
#include "bss1.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size > 65536)
        return 0;
    std::vector<uint8_t> bytes(size + 4);
    uint32_t len = uint32_t(bytes.size());
    BSS1_Decode64(bytes.data(), &len, reinterpret_cast<const char *>(data), int32_t(size));

    std::vector<char> text(4 * (size / 3 + 1) + 2);
    uint32_t tlen = uint32_t(text.size());
    if (BSS1_Encode64(text.data(), &tlen, data, uint32_t(size)) != 0)
        abort();
    std::vector<uint8_t> back(size + 4);
    uint32_t blen = uint32_t(back.size());
    if (BSS1_Decode64(back.data(), &blen, text.data(), int32_t(tlen)) != 0 || blen != size ||
        (size && memcmp(back.data(), data, size) != 0))
        abort();
    return 0;
}
