// Host names and address text for the IP socket transports: the single place
// where a host text ("*", a numeric IPv4 or IPv6 address, or a name) becomes
// socket addresses (JENB_HostByName), the reverse lookup, the name routines
// that the socket layer registers in its transports' address vectors, and
// the "address:port" text of a socket address. Nothing is cached; numeric
// and wildcard texts never reach the resolver.
#include "jen0.h"
#include "jenb.h"
#include <netdb.h>
#include <netinet/in.h>
#include <stdio.h>
#include <string.h>
#include <sys/socket.h>

RAS1_UNIT("JENB", "1.1");

namespace {
constexpr uint32_t slot_size = 28;   // an IPv6 socket address
}

JVO_API uint32_t JENB_HostByName(const char *host, uint32_t max, void *slots, int family)
{
    RAS1_ENTRY();
    if (max == 0)
        RAS1_RETURN(0u);
    uint8_t *slot = static_cast<uint8_t *>(slots);
    if (family == AF_INET || family == AF_INET6) {
        memset(slot, 0, slot_size);
        bool hit = false;
        if (family == AF_INET) {
            if (strcmp(host, "*") == 0)
                hit = true;
            else if (strchr(host, '.') && JENI0_String2IP(host, slot + offsetof(sockaddr_in, sin_addr)) == 0)
                hit = true;
        } else {
            if (strcmp(host, "*") == 0)
                hit = true;
            else if (strchr(host, ':') && JEN60_String2IP(host, slot + offsetof(sockaddr_in6, sin6_addr)) == 0)
                hit = true;
        }
        if (hit) {
            sa_family_t f = (sa_family_t)family;
            memcpy(slot, &f, sizeof f);
            RAS1_RETURN(1u);
        }
    }
    struct addrinfo hints;
    memset(&hints, 0, sizeof hints);
    hints.ai_family = family;
    struct addrinfo *list = nullptr;
    getaddrinfo(host, nullptr, &hints, &list);
    uint32_t stored = 0;
    for (struct addrinfo *a = list; a && stored < max; a = a->ai_next) {
        RAS1_DUMP(RAS1_INPUT, a->ai_addr, a->ai_addrlen, "getaddrinfo");
        if (a->ai_addrlen > slot_size)
            continue;
        uint8_t *s = slot + (size_t)stored * slot_size;
        memset(s, 0, slot_size);
        memcpy(s, a->ai_addr, a->ai_addrlen);
        if (a->ai_family == AF_INET || a->ai_family == AF_INET6)
            s[2] = s[3] = 0;
        ++stored;
    }
    if (list)
        freeaddrinfo(list);
    RAS1_RETURN(stored);
}

JVO_API uint32_t JENB_HostByAddr(char *text, uint32_t size, const void *addr, uint32_t addrlen)
{
    RAS1_ENTRY();
    memset(text, 0, size);
    if (getnameinfo(static_cast<const struct sockaddr *>(addr), addrlen, text, size, nullptr, 0, NI_NAMEREQD) != 0)
        RAS1_RETURN(JEN0_CODE_IF(RAS1_STATE, JEN1_STC_NAMEUNAVAILABLE));
    RAS1_RETURN(0u);
}

JVO_API uint32_t JENB_ToName(JEN1_caddr_t *native, char *buffer, uint32_t *length)
{
    uint32_t st = JENB_HostByAddr(buffer, *length, native->address, native->length);
    if (st == 0) {
        uint32_t n = (uint32_t)strnlen(buffer, *length);
        *length = n < *length ? n : *length;
    }
    return st;
}

JVO_API uint32_t JENB_FromName(const JEN1_avt_t *avt, const char *host, uint32_t length, JEN1_caddr_t *native)
{
    RAS1_ENTRY();
    int family = AF_INET;
    uint32_t addrlen = 16;
    if (avt && avt->name_context) {
        const JENB_iflist_t *list = static_cast<const JENB_iflist_t *>(avt->name_context);
        family = list->sockfamily;
        addrlen = list->addrlen;
    }
    memset(native->address, 0, addrlen);
    if (length >= 256)
        RAS1_RETURN(JEN0_CODE(JEN1_STC_BUFTOOLARGE));
    char text[256];
    memcpy(text, host, length);
    text[length] = 0;
    uint8_t slot[slot_size];
    if (JENB_HostByName(text, 1, slot, family) != 1)
        RAS1_RETURN(JEN0_CODE_IF(RAS1_STATE, JEN1_STC_NAMENOTFOUND));
    memcpy(native->address, slot, addrlen);
    native->length = addrlen;
    RAS1_RETURN(0u);
}

JVO_API void JENB_AddrToString(const void *addr, char *buffer, uint32_t size)
{
    if (size == 0)
        return;
    const uint8_t *a = static_cast<const uint8_t *>(addr);
    sa_family_t family;
    memcpy(&family, a, sizeof family);
    uint16_t port = (uint16_t)(a[2] << 8 | a[3]);
    buffer[0] = 0;
    if (family == AF_INET) {
        if (JENI0_IP2String(a + offsetof(sockaddr_in, sin_addr), buffer, size) != 0)
            buffer[0] = 0;
    } else if (family == AF_INET6) {
        if (JEN60_IP2String(a + offsetof(sockaddr_in6, sin6_addr), buffer, size) != 0)
            buffer[0] = 0;
    } else {
        return;
    }
    size_t n = strlen(buffer);
    if (port != 0 && n + 6 < size)
        snprintf(buffer + n, size - n, ":%hu", port);
}
