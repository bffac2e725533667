// Fuzz target: settings files read through the search list (an assignment
// of JVO_ENVPATH reads the file it names at once), and the expansion of the
// values they assign.
//
// Inputs that name JVO_ENVPATH themselves are skipped: a file that loads
// itself ends the process on purpose once files nest 128 deep.
#include "fuzz_scratch.h"
#include "bss1.h"

#include <algorithm>
#include <cctype>
#include <cstddef>
#include <cstdint>
#include <fstream>
#include <string>

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    fuzz::scratch();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size > 65536)
        return 0;
    std::string text(reinterpret_cast<const char *>(data), size);
    std::string upper = text;
    std::transform(upper.begin(), upper.end(), upper.begin(), [](unsigned char c) { return char(toupper(c)); });
    if (upper.find("ENVPATH") != std::string::npos)
        return 0;
    std::ofstream("fuzz.env", std::ios::binary | std::ios::trunc) << text;
    BSS1_PutEnv("JVO_ENVPATH=fuzz.env");
    // Expand what the file assigned: the names in front of the first few '='.
    size_t at = 0;
    for (int n = 0; n < 8 && at < text.size(); ++n) {
        size_t eq = text.find('=', at), nl = text.find('\n', at);
        if (eq == std::string::npos)
            break;
        if (nl == std::string::npos || eq < nl) {
            std::string name = text.substr(at, eq - at);
            if (name.find('\0') == std::string::npos)
                BSS1_LocateEnv(name.c_str());
        }
        at = (nl == std::string::npos ? text.size() : nl) + 1;
    }
    return 0;
}
