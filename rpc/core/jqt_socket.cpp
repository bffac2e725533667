// Socket addresses of the RPC runtime: thin wrappers over the transport's
// address services that map its statuses to RPC statuses, shorten
// datagram protocol names in address texts, and answer from the RPC
// families the set-up found (valid families, the local address of a
// family, the well-known port from a family's configuration record).
#include "jqt0.h"

#include <string.h>

RAS1_UNIT("NCS", "1.1");

namespace {

uint32_t mapped(RAS1_epb_t *epb, uint32_t line, uint32_t jen)
{
    return jen ? JQT0_StatusJEN(epb, line, jen) : 0;
}
#define MAP(st) mapped(RAS1__scope.epb(), __LINE__, (st))

bool family_valid(uint16_t family) { return JQT0_SDB()->weight[family & 0x7F] != 0; }

// Shared by the two name forms: the transport's text, shortened, within *length.
void address_text(bool numeric, const socket__addr_t *addr, uint32_t addrlen, char *name, uint32_t *namelen,
                  uint32_t *port, uint32_t *status)
{
    RAS1_ENTRY_NAMED("socket__to_name");
    uint32_t endpoint = 0;
    uint32_t st = numeric ? JEN1_AddressToString(addr, addrlen, name, namelen, &endpoint)
                          : JEN1_AddressToName(addr, addrlen, name, namelen, &endpoint);
    *status = MAP(st);
    if (st)
        return;
    JQTK_NormalizeFamilyName(name, namelen);
    if (port)
        *port = endpoint;
}

} // namespace

JVO_API uint32_t JQTK_NormalizeFamilyName(char *text, uint32_t *length)
{
    uint32_t len = *length;
    char *dot = static_cast<char *>(memchr(text, '.', len));
    if (!dot)
        return 0;
    char *colon = static_cast<char *>(memchr(text, ':', len));
    if (colon && colon < dot)
        return 0;   // the dot belongs to the host part
    char *end = colon ? colon : text + len;
    if ((uint32_t)(end - dot) >= len)
        return 0;
    uint16_t protseq = 0;
    uint32_t head = (uint32_t)(end - text);
    if (JEN1_StringToProtseq(text, head, &protseq) != 0 || (protseq & 0x70) != 0)
        return 0;
    uint32_t cut = (uint32_t)(end - dot);
    memmove(dot, end, len - (uint32_t)(end - text));
    len -= cut;
    text[len] = 0;
    *length = len;
    return len;
}

JVO_API uint16_t socket__family_from_name(const char *name, uint32_t length, uint32_t *status)
{
    RAS1_ENTRY();
    uint16_t protseq = 0;
    *status = MAP(JEN1_StringToProtseq(name, length, &protseq));
    return *status ? 0 : protseq;
}

JVO_API void socket__family_to_name(uint16_t family, char *name, uint32_t *length, uint32_t *status)
{
    RAS1_ENTRY();
    *status = MAP(JEN1_ProtseqToString(family, name, length));
    if (*status == 0)
        JQTK_NormalizeFamilyName(name, length);
}

JVO_API void socket__from_name(uint16_t family, const char *host, uint32_t hostlen, uint32_t port,
                               socket__addr_t *addr, uint32_t *addrlen, uint32_t *status)
{
    RAS1_ENTRY();
    *status = MAP(JEN1_StringToAddress(family, host, hostlen, port, addr, addrlen));
}

JVO_API void socket__to_name(const socket__addr_t *addr, uint32_t addrlen, char *name, uint32_t *namelen,
                             uint32_t *port, uint32_t *status)
{
    address_text(false, addr, addrlen, name, namelen, port, status);
}

JVO_API void socket__to_numeric_name(const socket__addr_t *addr, uint32_t addrlen, char *name, uint32_t *namelen,
                                     uint32_t *port, uint32_t *status)
{
    address_text(true, addr, addrlen, name, namelen, port, status);
}

JVO_API void socket__inq_netaddr(const socket__addr_t *addr, uint32_t addrlen, void *netaddr, uint32_t *netlen,
                                 uint32_t *status)
{
    RAS1_ENTRY();
    *status = MAP(JEN1_ExtractInterface(addr, addrlen, netaddr, netlen));
}

JVO_API void socket__set_netaddr(socket__addr_t *addr, uint32_t *addrlen, const void *netaddr, uint32_t netlen,
                                 uint32_t *status)
{
    RAS1_ENTRY();
    *status = MAP(JEN1_SetInterface(addr, addrlen, netaddr, netlen));
}

JVO_API uint32_t socket__inq_port(const socket__addr_t *addr, uint32_t addrlen, uint32_t *status)
{
    RAS1_ENTRY();
    uint32_t port = 0;
    *status = MAP(JEN1_ExtractEndpoint(addr, addrlen, &port));
    return *status ? 0 : port;
}

JVO_API void socket__set_port(socket__addr_t *addr, uint32_t *addrlen, uint32_t port, uint32_t *status)
{
    RAS1_ENTRY();
    *status = MAP(JEN1_SetEndpoint(addr, addrlen, port));
}

JVO_API void socket__set_wk_port(socket__addr_t *addr, uint32_t *addrlen, uint32_t, uint32_t *status)
{
    RAS1_ENTRY();
    uint16_t family = 0;
    memcpy(&family, addr->bytes, 2);
    JQT0_familycfg_t *cfg = *addrlen >= 2 ? JQT0_FamilyConfig(family) : nullptr;
    *status = MAP(JEN1_SetEndpoint(addr, addrlen, cfg ? cfg->port : 1918));
}

JVO_API uint8_t socket__equal(const socket__addr_t *a, uint32_t alen, const socket__addr_t *b, uint32_t blen,
                              uint32_t flags)
{
    uint32_t mask = 0;
    if (flags & SOCKET_EQ_NETADDR)
        mask |= JEN1_MASK_ADDRESS;
    if (flags & SOCKET_EQ_PORT)
        mask |= JEN1_MASK_ENDPOINT;
    if (flags & SOCKET_EQ_NETWORK)
        mask |= JEN1_MASK_NETWORK;
    return JEN1_AddressCompare(a, alen, b, blen, mask) == 0 ? 0xFF : 0;
}

JVO_API void socket__inq_my_netaddr(uint16_t family, socket__addr_t *addr, uint32_t *addrlen, uint32_t *status)
{
    RAS1_ENTRY();
    if (!family_valid(family)) {
        *status = JQT0_CODE(JQT1_STC_FAMILY_NOT_VALID);
        return;
    }
    JEN1_queryprotseq_t q;
    uint32_t st = JEN1_QueryProtseq(family, &q, sizeof q);
    if (st) {
        *status = MAP(st);
        return;
    }
    if (*addrlen < q.address_length) {
        *status = JQT0_CODE(JQT1_STC_BUFF_TOO_SMALL);
        return;
    }
    memcpy(addr->bytes, q.address, q.address_length);
    *addrlen = q.address_length;
    *status = 0;
}

JVO_API void socket__valid_families(uint32_t *count, uint16_t *families, uint32_t *status)
{
    JQT0_sdb_t *sdb = JQT0_SDB();
    uint32_t n = 0;
    for (uint32_t f = 0; f < sdb->family_count && n < *count; ++f)
        families[n++] = sdb->families[f].number;
    *status = n == sdb->family_count ? 0u : (uint32_t)JQT1_STC_BUFF_TOO_SMALL;
    *count = n;
}

JVO_API uint8_t socket__valid_family(uint16_t family) { return family_valid(family) ? 0xFF : 0; }

JVO_API uint32_t socket__max_pkt_size(void) { return 1024; }
