// Settings of the NCS task and the decisions taken from them.
#include "ncsrv.h"
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <algorithm>

namespace ncsrv {

namespace {
bool equals(GetParm parm, const char *name, const char *value)
{
    const char *v = nullptr;
    return parm && parm(name, &v) == 0 && v && strcmp(v, value) == 0;
}
} // namespace

uint32_t ListenCount(const char *text)
{
    if (!text || !*text)
        return 10;
    char *end = nullptr;
    long n = strtol(text, &end, 10);
    if (end == text || *end != 0 || n <= 0)
        return 10;
    // The runtime serves at most 256 calls at once.
    return n > 256 ? 256 : (uint32_t)n;
}

Settings ReadSettings(GetParm parm, const char *external_brokers)
{
    Settings s;
    s.fto = equals(parm, "FTO", "YES");
    s.ipsocket_only = equals(parm, "IPSOCKET", "ONLY");
    s.no_registration = equals(parm, "LBREG", "NO");
    s.register_ip = !equals(parm, "LBREG", "SNA");
    s.register_sna = !equals(parm, "LBREG", "IP");
    s.external_brokers = external_brokers && strcmp(external_brokers, "YES") == 0;
    const char *listen = nullptr;
    s.listen = ListenCount(parm && parm("NCSLISTEN", &listen) == 0 ? listen : nullptr);
    return s;
}

uint32_t RequestedFamilies(const Requested &r, const Settings &s)
{
    return (r.tcpip ? 1u : 0u) + (r.sna && !s.ipsocket_only ? 1u : 0u);
}

FamilyKind KindOf(const char *name)
{
    if (!name)
        return FAMILY_OTHER;
    if (strncmp(name, "ip", 2) == 0)
        return FAMILY_IP;
    if (strncmp(name, "sna", 3) == 0)
        return FAMILY_SNA;
    return FAMILY_OTHER;
}

Keep DecideFamily(FamilyKind kind, const Requested &r, const Settings &s)
{
    Keep k;
    switch (kind) {
    case FAMILY_IP:
        k.keep = r.tcpip;
        k.mark = k.keep && s.register_ip && !s.no_registration;
        break;
    case FAMILY_SNA:
        k.keep = r.sna && !s.ipsocket_only;
        k.mark = k.keep && s.register_sna && !s.no_registration;
        break;
    case FAMILY_OTHER:
        k.keep = k.mark = true;
        break;
    }
    return k;
}

uint32_t NoSocketStatus(uint32_t offered, uint32_t requested, const char **text)
{
    if (offered == 0) {
        *text = "No usable address family exists on this host.";
        return 183;
    }
    if (requested) {
        *text = "Specified address families not available.";
        return 183;
    }
    *text = "Config file specified no RPC address families.         ";
    return 146;
}

std::string SocketName(const char *host, uint32_t port)
{
    char buf[128];
    snprintf(buf, sizeof buf, "%s%c%04d%c", host, '[', (int)port, ']');
    return std::string(buf).substr(0, 99);
}

void SocketRecord(uint16_t family, uint32_t port, const std::string &name, uint8_t out[140])
{
    memset(out, 0, 140);
    // Fields on their natural boundaries, as the information block reads
    // them: family at 0, port at 4, name length at 8, the name from 10.
    memcpy(out, &family, 2);
    memcpy(out + 4, &port, 4);
    uint16_t n = (uint16_t)std::min<size_t>(name.size(), 140 - 11);
    memcpy(out + 8, &n, 2);
    memcpy(out + 10, name.data(), n);
}

} // namespace ncsrv
