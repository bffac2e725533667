// Fuzz target: trace specifications (RAS1_InterpretString) and the log-file
// settings (JVO_RAS1_LOG). The first byte chooses which one gets the rest.
// Log settings name files: only plain names are let through, so that the
// files it creates, truncates and deletes stay in the scratch directory.
#include "fuzz_scratch.h"
#include "bss1.h"
#include "ras1.h"

#include <cstddef>
#include <cstdint>
#include <string>

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    fuzz::scratch();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 1 || size > 4096)
        return 0;
    std::string text(reinterpret_cast<const char *>(data) + 1, size - 1);
    if (data[0] & 1) {
        if (text.find('/') != std::string::npos || text.find('\\') != std::string::npos ||
            text.find("..") != std::string::npos || text.find('\0') != std::string::npos)
            return 0;
        BSS1_ConfigSet(nullptr, "JVO_RAS1_LOG", text.data(), int32_t(text.size()));
    } else {
        RAS1_InterpretString(text.data(), int32_t(text.size()));
    }
    return 0;
}
