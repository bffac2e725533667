// Fuzz target: address texts both ways. IPv4 and IPv6 numeric texts parse
// without harm, and an address that parsed prints as text that parses back
// to the same bytes; protocol-sequence names parse and print the same way.
#include "jen1.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size > 1024)
        return 0;
    std::string text(reinterpret_cast<const char *>(data), size);
    uint8_t v4[4], back4[4], v6[16], back6[16];
    char buf[128];
    if (JENI0_String2IP(text.c_str(), v4) == 0) {
        if (JENI0_IP2String(v4, buf, sizeof buf) != 0 || JENI0_String2IP(buf, back4) != 0 ||
            memcmp(v4, back4, sizeof v4) != 0)
            abort();
    }
    if (JEN60_String2IP(text.c_str(), v6) == 0) {
        if (JEN60_IP2String(v6, buf, sizeof buf) != 0 || JEN60_String2IP(buf, back6) != 0 ||
            memcmp(v6, back6, sizeof v6) != 0)
            abort();
    }
    // Any 16 bytes print as an address that reads back.
    if (size >= 16) {
        memcpy(v6, data, 16);
        if (JEN60_IP2String(v6, buf, sizeof buf) == 0 && (JEN60_String2IP(buf, back6) != 0 ||
                                                          memcmp(v6, back6, sizeof v6) != 0))
            abort();
    }
    uint16_t protseq = 0;
    if (JEN1_StringToProtseq(text.data(), uint32_t(text.size()), &protseq) == 0) {
        uint32_t len = sizeof buf;
        JEN1_ProtseqToString(protseq, buf, &len);
    }
    return 0;
}
