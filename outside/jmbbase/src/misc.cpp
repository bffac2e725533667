// Status mappings, node names and the requester's error messages.
#include "jmbbase.h"
#include "jmbint.h"
#include "ras1.h"
#include <ctype.h>
#include <string.h>
#include <unistd.h>

RAS1_UNIT("JMBMS", "1.1");

namespace jmb {
namespace {
// Copies text into a caller's buffer with a terminating zero; 12 when it
// does not fit (nothing is cut: a cut node name names another node).
uint32_t put(const char *text, size_t n, char *buffer, uint32_t size, uint32_t *out_length)
{
    if (out_length)
        *out_length = 0;
    if (!buffer || n + 1 > size)
        return JMB_NoRoom;
    memcpy(buffer, text, n);
    buffer[n] = 0;
    if (out_length)
        *out_length = (uint32_t)n;
    return JMB_OK;
}
} // namespace
} // namespace jmb

// A client address as the transports print it: a family name, ":", an
// optional "#", a host, then the port in brackets; printable, no blanks.
JMB_API uint32_t jmbnccla(const char *text)
{
    if (!text)
        return 0;
    size_t n = strnlen(text, 256);
    if (n == 0 || n > 255)
        return 0;
    const char *colon = static_cast<const char *>(memchr(text, ':', n));
    const char *open = static_cast<const char *>(memchr(text, '[', n));
    if (!colon || colon == text || !open || open < colon + 2 || text[n - 1] != ']')
        return 0;
    for (const char *p = text; p < colon; ++p)
        if (!isalnum((unsigned char)*p) && *p != '.' && *p != '_')
            return 0;
    for (const char *p = colon + 1; p < open; ++p)
        if (!isgraph((unsigned char)*p) || *p == '[' || *p == ']')
            return 0;
    if (open + 1 == text + n - 1)
        return 0;
    for (const char *p = open + 1; p < text + n - 1; ++p)
        if (!isdigit((unsigned char)*p))
            return 0;
    return 1;
}

JMB_API uint32_t jmbnccns(uint32_t status)
{
    // Data-server statuses are small numbers; the runtime's are 32-bit codes
    // with a facility in their high half.
    if (status < 0x10000)
        return status;
    return JMB_RemoteFailed;
}

JMB_API uint32_t jmbdsrnn(const char *node_id, uint32_t length, char *buffer, uint32_t size, uint32_t *out_length)
{
    if (out_length)
        *out_length = 0;
    if (!node_id)
        return JMB_BadArgument;
    size_t n = strnlen(node_id, length);
    size_t b = 0;
    while (b < n && node_id[b] == ' ')
        ++b;
    while (n > b && (node_id[n - 1] == ' ' || node_id[n - 1] == 0))
        --n;
    if (n == b)
        return JMB_BadArgument;
    return jmb::put(node_id + b, n - b, buffer, size, out_length);
}

JMB_API uint32_t jmbdsdid(char *buffer, uint32_t size, uint32_t *out_length)
{
    RAS1_ENTRY();
    const char *node = nullptr;
    if (jmb::parameter("NODEID", &node) == JMB_OK && node && *node)
        RAS1_RETURN(jmbdsrnn(node, (uint32_t)strlen(node), buffer, size, out_length));
    char host[256] = "";
    if (gethostname(host, sizeof host - 1) != 0 || !host[0])
        RAS1_RETURN((uint32_t)JMB_NotFound);
    host[sizeof host - 1] = 0;
    size_t n = strcspn(host, ".");
    RAS1_RETURN(jmb::put(host, n, buffer, size, out_length));
}

JMB_API uint32_t vdm1nem(const char *message, uint32_t status)
{
    RAS1_ENTRY();
    uint32_t mapped = jmbnccns(status);
    RAS1_PRINTF(RAS1_ERROR, "%s, status = %u (0x%08X), returned %u\n", message ? message : "", status, status,
                mapped);
    RAS1_RETURN(mapped);
}

JMB_API uint32_t vdm1em(const char *message, uint32_t status)
{
    RAS1_ENTRY();
    RAS1_PRINTF(RAS1_ERROR, "%s, status = %u\n", message ? message : "", status);
    RAS1_RETURN(status);
}
