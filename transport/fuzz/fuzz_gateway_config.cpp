// Fuzz target: the gateway configuration document. Any bytes as the file go
// through the parser and, when they parse, through building the gateway's
// records (zones, interfaces, bindings, port pools), which are then freed.
// Nothing is opened: no socket, no thread. An input whose first byte is odd
// is the inside of a gateway element of the right schema, so that most
// inputs reach the builder rather than stop at the root.
#include "../gateway/jenbg.h"
#include "fuzz_scratch.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <string>

namespace {

// The loader's messages are dropped: written out they would cost more than
// the parse.
uint32_t discard(void *, const char *, uint32_t) { return 0; }

} // namespace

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
    if (size && (data[0] & 1))
        text = "<gateway xmlns=\"" JENBG_NAMESPACE "\" name=\"gw\">" + text.substr(1) + "</gateway>";
    std::ofstream("gw.xml", std::ios::binary | std::ios::trunc) << text;
    BSS1_format_t *stream = nullptr;
    if (BSS1_BeginFormat(&stream, discard, nullptr) != 0)
        abort();
    JENBG_gateway_t *gw = nullptr;
    if (JENBG_ConfigurationLoader("gw.xml", stream, &gw) == 0)
        JENBG_FreeGateway(gw);
    BSS1_EndFormat(stream);
    return 0;
}
