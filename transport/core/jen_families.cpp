// The three address families the transport core registers itself: IPv4
// ("ip"), IPv6 ("ip6") and SNA ("sna"). Each is an address vector of three
// lengths and the routines that convert between the family's common form
// (what travels inside transport addresses) and its native form (what the
// operating system's calls take), move the endpoint, read and write numeric
// texts, copy and compare. Also the numeric text converters of IPv4 and IPv6.
//
// Byte layouts: the IPv4 common and native forms are both the 16-byte
// sockaddr_in (family 2 in machine order, port and address in network order).
// The IPv6 native form is Linux's 28-byte sockaddr_in6 (family AF_INET6 =
// 10); its 20-byte common form carries no family code, so nothing outside the
// process sees the Linux value. The SNA form is the 90-byte JENS1_epaddr_t.
#include "jen0.h"
#include <netinet/in.h>
#include <stdio.h>
#include <string.h>

RAS1_UNIT("JEN1", "1.1");

namespace {

constexpr uint16_t ip4_family = 2;
constexpr uint16_t ip6_family = AF_INET6;

uint16_t get16(const uint8_t *p)
{
    uint16_t v;
    memcpy(&v, p, 2);
    return v;
}
void put16(uint8_t *p, uint16_t v) { memcpy(p, &v, 2); }
uint16_t port_of(const uint8_t *p) { return (uint16_t)(p[0] << 8 | p[1]); }
void set_port(uint8_t *p, uint32_t port)
{
    p[0] = (uint8_t)(port >> 8);
    p[1] = (uint8_t)port;
}

// --- IPv4 and IPv6 alike ----------------------------------------------------------
// Both native forms start with the family code and the port; they differ in
// their length (`size`), family code and the offset of the address (`at`).

// An empty native address of the family.
void clear_native(JEN1_caddr_t *native, uint32_t size, uint16_t family)
{
    native->length = size;
    memset(native->address, 0, size);
    put16(native->address, family);
}

uint32_t ip_inq_endpoint(JEN1_caddr_t *native, uint32_t *endpoint)
{
    *endpoint = port_of(native->address + 2);
    return 0;
}

// A native address of another family starts afresh.
uint32_t ip_set_endpoint(JEN1_caddr_t *native, uint32_t endpoint, uint32_t size, uint16_t family)
{
    native->length = size;
    if (get16(native->address) != family)
        clear_native(native, size, family);
    set_port(native->address + 2, endpoint);
    return 0;
}

uint32_t ip_from_name(const char *name, uint32_t length, JEN1_caddr_t *native, uint32_t size, uint16_t family,
                      uint32_t at, int (*parse)(const char *, uint8_t *))
{
    if (length >= 255)
        return JEN1_STC_BUFTOOLARGE;
    char text[256];
    memcpy(text, name, length);
    text[length] = 0;
    clear_native(native, size, family);
    if (parse(text, native->address + at) != 0)
        return JEN1_STC_BADRAWNAME;
    return 0;
}

uint32_t ip_to_numeric_name(JEN1_caddr_t *native, uint32_t at, int (*format)(const uint8_t *, char *, uint32_t),
                            char *buffer, uint32_t *length)
{
    if (format(native->address + at, buffer, *length) != 0)
        return JEN1_STC_BUFTOOSMALL;
    *length = (uint32_t)strlen(buffer);
    return 0;
}

// --- IPv4 ---------------------------------------------------------------------------
// Offsets in the 16-byte form: family 0, port 2, address 4, zeros 8.

uint32_t ip4_set_endpoint(JEN1_caddr_t *native, uint32_t endpoint)
{
    return ip_set_endpoint(native, endpoint, 16, ip4_family);
}

uint32_t ip4_from_name(const JEN1_avt_t *, const char *name, uint32_t length, JEN1_caddr_t *native)
{
    return ip_from_name(name, length, native, 16, ip4_family, 4, JENI0_String2IP);
}

uint32_t ip4_to_numeric_name(JEN1_caddr_t *native, char *buffer, uint32_t *length)
{
    return ip_to_numeric_name(native, 4, JENI0_IP2String, buffer, length);
}

uint32_t ip4_copy(JEN1_caddr_t *dst, JEN1_caddr_t *src, uint32_t mask)
{
    dst->length = src->length;
    memcpy(dst->address, src->address, 2);
    if (mask & JEN1_MASK_ADDRESS)
        memcpy(dst->address + 4, src->address + 4, 4);
    if (mask & JEN1_MASK_ENDPOINT)
        memcpy(dst->address + 2, src->address + 2, 2);
    memcpy(dst->address + 8, src->address + 8, 8);
    return 0;
}

// The network mask follows the two highest bits of the first address's
// first byte: 00 /8, 01 /16, 10 /24, 11 /32 (not the classful masks).
uint32_t ip4_socket_eq(JEN1_caddr_t *a, JEN1_caddr_t *b, uint32_t mask)
{
    RAS1_ENTRY_NAMED("socket_eq");
    const uint8_t *x = a->address, *y = b->address;
    if ((mask & JEN1_MASK_ENDPOINT) && memcmp(x + 2, y + 2, 2) != 0)
        RAS1_RETURN(JEN0_CODE_IF(RAS1_DETAIL, JEN1_STC_NOTEQUAL));
    if ((mask & JEN1_MASK_ADDRESS) && memcmp(x + 4, y + 4, 4) != 0)
        RAS1_RETURN(JEN0_CODE_IF(RAS1_DETAIL, JEN1_STC_NOTEQUAL));
    if (mask & JEN1_MASK_NETWORK) {
        uint32_t bytes = (uint32_t)(x[4] >> 6) + 1;
        if (memcmp(x + 4, y + 4, bytes) != 0)
            RAS1_RETURN(JEN0_CODE_IF(RAS1_DETAIL, JEN1_STC_NOTEQUAL));
    }
    RAS1_RETURN(0u);
}

uint32_t ip4_convert(JEN1_caddr_t *out, JEN1_caddr_t *in)
{
    out->length = 16;
    put16(out->address, ip4_family);
    memcpy(out->address + 2, in->address + 2, 6);
    return 0;
}

uint32_t ephemeral_counter;

uint32_t ip4_options(JEN1_caddr_t *native, uint32_t option, void *arg)
{
    uint8_t *p = native->address;
    switch (option) {
    case JEN1_AOPT_EPHEMERALTEST:
        return p[4] == 0;
    case JEN1_AOPT_MAKEEPHEMERAL: {
        uint32_t n = __atomic_add_fetch(&ephemeral_counter, 1, __ATOMIC_RELAXED) & 0xFFFFFF;
        clear_native(native, 16, ip4_family);
        p[5] = (uint8_t)(n >> 16);
        p[6] = (uint8_t)(n >> 8);
        p[7] = (uint8_t)n;
        return 0;
    }
    case JEN1_AOPT_NORMALIZE:
        put16(p, ip4_family);
        memset(p + 8, 0, 8);
        return 1;
    case JEN1_AOPT_HASH:
        if (arg)
            *static_cast<uint16_t *>(arg) = (uint16_t)(get16(p + 4) ^ get16(p + 6) ^ get16(p + 2));
        return 0;
    case JEN1_AOPT_WILDCARDTEST:
        return p[4] == 0 && p[5] == 0 && p[6] == 0 && p[7] == 0;
    default:
        return 0;
    }
}

const JEN1_avt_t ip4_avt = {16, 16, 16, ip4_convert, ip4_convert, ip_inq_endpoint, ip4_set_endpoint, ip4_from_name,
                            ip4_to_numeric_name, ip4_copy, ip4_socket_eq, ip4_options, nullptr};

// --- IPv6 --------------------------------------------------------------------------------
// Native offsets: family 0, port 2, flow 4, address 8, scope 24.
// Common offsets: port 0, address 2, zeros 18.

uint32_t ip6_set_endpoint(JEN1_caddr_t *native, uint32_t endpoint)
{
    return ip_set_endpoint(native, endpoint, 28, ip6_family);
}

uint32_t ip6_from_name(const JEN1_avt_t *, const char *name, uint32_t length, JEN1_caddr_t *native)
{
    return ip_from_name(name, length, native, 28, ip6_family, 8, JEN60_String2IP);
}

uint32_t ip6_to_numeric_name(JEN1_caddr_t *native, char *buffer, uint32_t *length)
{
    return ip_to_numeric_name(native, 8, JEN60_IP2String, buffer, length);
}

uint32_t ip6_copy(JEN1_caddr_t *dst, JEN1_caddr_t *src, uint32_t mask)
{
    dst->length = src->length;
    memcpy(dst->address, src->address, 2);
    if (mask & JEN1_MASK_ADDRESS)
        memcpy(dst->address + 8, src->address + 8, 16);
    if (mask & JEN1_MASK_ENDPOINT)
        memcpy(dst->address + 2, src->address + 2, 2);
    return 0;
}

uint32_t ip6_socket_eq(JEN1_caddr_t *a, JEN1_caddr_t *b, uint32_t mask)
{
    RAS1_ENTRY_NAMED("socket_eq");
    const uint8_t *x = a->address, *y = b->address;
    if ((mask & JEN1_MASK_ENDPOINT) && memcmp(x + 2, y + 2, 2) != 0)
        RAS1_RETURN(JEN0_CODE_IF(RAS1_DETAIL, JEN1_STC_NOTEQUAL));
    if ((mask & (JEN1_MASK_ADDRESS | JEN1_MASK_NETWORK)) && memcmp(x + 8, y + 8, 16) != 0)
        RAS1_RETURN(JEN0_CODE_IF(RAS1_DETAIL, JEN1_STC_NOTEQUAL));
    RAS1_RETURN(0u);
}

uint32_t ip6_to_native(JEN1_caddr_t *native, JEN1_caddr_t *common)
{
    uint8_t *n = native->address;
    const uint8_t *c = common->address;
    uint8_t port[2], addr[16];
    memcpy(port, c, 2);
    memcpy(addr, c + 2, 16);
    memset(n, 0, 28);
    put16(n, ip6_family);
    memcpy(n + 2, port, 2);
    memcpy(n + 8, addr, 16);
    native->length = 28;
    return 0;
}

uint32_t ip6_to_common(JEN1_caddr_t *common, JEN1_caddr_t *native)
{
    uint8_t *c = common->address;
    const uint8_t *n = native->address;
    memmove(c, n + 2, 2);
    memmove(c + 2, n + 8, 16);
    c[18] = c[19] = 0;
    common->length = 20;
    return 0;
}

uint32_t ip6_options(JEN1_caddr_t *native, uint32_t option, void *arg)
{
    uint8_t *p = native->address;
    switch (option) {
    case JEN1_AOPT_NORMALIZE:
        put16(p, ip6_family);
        return 1;
    case JEN1_AOPT_HASH:
        if (arg) {
            uint16_t h = get16(p + 2);
            for (int i = 0; i < 8; ++i)
                h ^= get16(p + 8 + 2 * i);
            *static_cast<uint16_t *>(arg) = h;
        }
        return 0;
    case JEN1_AOPT_WILDCARDTEST: {
        static const uint8_t zero[16] = {};
        return memcmp(p + 8, zero, 16) == 0;
    }
    default:
        return 0;
    }
}

const JEN1_avt_t ip6_avt = {20,           20,          28,          ip6_to_native, ip6_to_common,
                            ip_inq_endpoint, ip6_set_endpoint, ip6_from_name, ip6_to_numeric_name, ip6_copy,
                            ip6_socket_eq, ip6_options, nullptr};

// --- SNA -------------------------------------------------------------------------------------

RAS1_epb_t *sna_epb()
{
    static RAS1_epb_t e = {&RAS1__unit, "JENS0_AddressFamily", 19, __LINE__, &RAS1__unit_sync, RAS1_PUBLIC, 0, 0};
    return &e;
}

void sna_dump(const JEN1_caddr_t *a, const char *title)
{
    RAS1_epb_t *e = sna_epb();
    uint32_t c = RAS1_Classes(e);
    if ((c & RAS1_STATE) && (c & RAS1_DETAIL))
        RAS1_Dump(e, __LINE__, a->address, a->length, "%s", title);
}

uint32_t sna_inq_endpoint(JEN1_caddr_t *native, uint32_t *endpoint)
{
    sna_dump(native, "JENS1_epaddr_t");
    *endpoint = port_of(native->address);
    return 0;
}

uint32_t sna_set_endpoint(JEN1_caddr_t *native, uint32_t endpoint)
{
    native->length = 90;
    set_port(native->address, endpoint);
    sna_dump(native, "JENS1_epaddr_t");
    return 0;
}

bool sna_name_char(char c, bool tp)
{
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'))
        return true;
    if (c == '$' || c == '@' || c == '#' || c == '_')
        return true;
    return tp && (c == ' ' || c == '/' || c == '.');
}

uint32_t sna_from_name(const JEN1_avt_t *, const char *name, uint32_t length, JEN1_caddr_t *native)
{
    if (length > 254)
        length = 254;
    const char *field[4];
    uint32_t flen[4];
    int fields = 0;
    uint32_t i = 0;
    bool ok = true;
    // Three names of 1 to 8 characters, each ended by '.'.
    while (fields < 3 && ok) {
        uint32_t start = i;
        while (i < length && name[i] != '.' && sna_name_char(name[i], false))
            ++i;
        uint32_t n = i - start;
        if (n == 0 || n > 8 || i >= length || name[i] != '.') {
            ok = false;
            break;
        }
        field[fields] = name + start;
        flen[fields] = n;
        ++fields;
        ++i;
    }
    if (ok) {
        uint32_t start = i;
        while (i < length && sna_name_char(name[i], true))
            ++i;
        uint32_t n = i - start;
        if (n == 0 || n > 64 || i != length) {
            ok = false;
        } else {
            field[3] = name + start;
            flen[3] = n;
            ++fields;
        }
    }
    if (!ok) {
        RAS1_epb_t *e = sna_epb();
        uint32_t c = RAS1_Classes(e);
        if ((c & RAS1_ERROR) && (c & RAS1_DETAIL))
            RAS1_Dump(e, __LINE__, name, length, "iFields=%d", fields);
        return JEN1_STC_INVALIDNAMEFORMAT;
    }
    uint8_t *p = native->address;
    memset(p + 2, ' ', 88);
    static const uint32_t offset[4] = {2, 10, 18, 26};
    for (int f = 0; f < 4; ++f)
        memcpy(p + offset[f], field[f], flen[f]);
    JENP1_ToEBCDIC(p + 2, 88);
    p[0] = p[1] = 0;
    native->length = 90;
    sna_dump(native, "JENS1_epaddr_t");
    return 0;
}

// The four names as text, blanks (in the stored code page) trimmed.
void sna_strings(const uint8_t *p, char names[88], uint32_t len[4])
{
    memcpy(names, p + 2, 88);
    JENP1_FromEBCDIC(names, 88);
    static const uint32_t offset[4] = {0, 8, 16, 24}, size[4] = {8, 8, 8, 64};
    for (int f = 0; f < 4; ++f) {
        uint32_t n = size[f];
        while (n > 0 && (names[offset[f] + n - 1] == ' ' || names[offset[f] + n - 1] == 0))
            --n;
        len[f] = n;
    }
}

uint32_t sna_to_name(JEN1_caddr_t *native, char *buffer, uint32_t *length)
{
    sna_dump(native, "JENS1_epaddr_t");
    char names[88];
    uint32_t len[4];
    sna_strings(native->address, names, len);
    if (!len[0] || !len[1] || !len[2] || !len[3])
        return JEN1_STC_NAMENOTFOUND;
    uint32_t need = len[0] + len[1] + len[2] + len[3] + 3;
    if (*length < need) {
        RAS1_epb_t *e = sna_epb();
        uint32_t c = RAS1_Classes(e);
        if ((c & RAS1_ERROR) && (c & RAS1_DETAIL))
            RAS1_Printf(e, __LINE__, "*namelen=%u lenNet=%u lenLu=%u lenMode=%u lenTp=%u", *length, len[0], len[1],
                        len[2], len[3]);
        return JEN1_STC_BUFTOOSMALL;
    }
    memset(buffer + need, 0, *length - need);
    static const uint32_t offset[4] = {0, 8, 16, 24};
    uint32_t pos = 0;
    for (int f = 0; f < 4; ++f) {
        if (f)
            buffer[pos++] = '.';
        memcpy(buffer + pos, names + offset[f], len[f]);
        pos += len[f];
    }
    *length = need;
    return 0;
}

uint32_t sna_copy(JEN1_caddr_t *dst, JEN1_caddr_t *src, uint32_t mask)
{
    dst->length = src->length;
    if (mask & JEN1_MASK_ADDRESS)
        memcpy(dst->address + 2, src->address + 2, 88);
    if (mask & JEN1_MASK_ENDPOINT)
        memcpy(dst->address, src->address, 2);
    return 0;
}

uint32_t sna_compare(JEN1_caddr_t *a, JEN1_caddr_t *b, uint32_t mask)
{
    RAS1_ENTRY_NAMED("compare_addr");
    sna_dump(a, "JENS1_epaddr_t 1");
    sna_dump(b, "JENS1_epaddr_t 2");
    const uint8_t *x = a->address, *y = b->address;
    if ((mask & JEN1_MASK_ENDPOINT) && memcmp(x, y, 2) != 0)
        RAS1_RETURN(JEN0_CODE_IF(RAS1_DETAIL, JEN1_STC_NOTEQUAL));
    if ((mask & JEN1_MASK_ADDRESS) && memcmp(x + 2, y + 2, 88) != 0)
        RAS1_RETURN(JEN0_CODE_IF(RAS1_DETAIL, JEN1_STC_NOTEQUAL));
    if ((mask & JEN1_MASK_NETWORK) && memcmp(x + 2, y + 2, 16) != 0)
        RAS1_RETURN(JEN0_CODE_IF(RAS1_DETAIL, JEN1_STC_NOTEQUAL));
    RAS1_RETURN(0u);
}

uint32_t sna_convert(JEN1_caddr_t *out, JEN1_caddr_t *in)
{
    out->length = in->length;
    memmove(out->address, in->address, in->length);
    return 0;
}

uint32_t sna_options(JEN1_caddr_t *native, uint32_t option, void *arg)
{
    sna_dump(native, "JENS1_epaddr_t");
    if (option == JEN1_AOPT_HASH && arg) {
        const uint8_t *p = native->address;
        uint16_t h = 0;
        uint32_t n = native->length;
        for (uint32_t i = 0; i + 1 < n; i += 2)
            h ^= get16(p + i);
        if (n & 1) {
            uint8_t last[2] = {0, 0};
            // The odd byte is the high byte of a machine-order word.
            uint16_t w = (uint16_t)(p[n - 1] << 8);
            memcpy(last, &w, 2);
            h ^= get16(last);
        }
        *static_cast<uint16_t *>(arg) = h;
    }
    return 0;
}

const JEN1_avt_t sna_avt = {90, 90, 90, sna_convert, sna_convert, sna_inq_endpoint, sna_set_endpoint, sna_from_name,
                            sna_to_name, sna_copy, sna_compare, sna_options, nullptr};

} // namespace

JVO_API const JEN1_avt_t *JENI0_AddressFamily(void) { return &ip4_avt; }
JVO_API const JEN1_avt_t *JEN60_AddressFamily(void) { return &ip6_avt; }
JVO_API const JEN1_avt_t *JENS0_AddressFamily(void) { return &sna_avt; }

// --- numeric texts -------------------------------------------------------------------------------

JVO_API int JENI0_String2IP(const char *text, uint8_t *address)
{
    RAS1_ENTRY();
    if (RAS1_ON(RAS1_INPUT) && RAS1_ON(RAS1_DETAIL))
        RAS1_Printf(RAS1__scope.epb(), __LINE__, "input string \"%s\"\n", text);
    uint32_t value = 0;
    if (strcmp(text, "*") != 0) {
        uint32_t parts[3];
        int nparts = 0;
        const char *p = text;
        for (;;) {
            uint32_t base = 10;
            if (p[0] == '0' && (p[1] == 'x' || p[1] == 'X')) {
                base = 16;
                p += 2;
            } else if (p[0] == '0') {
                base = 8;
                ++p;
            }
            uint32_t v = 0;
            for (;; ++p) {
                char c = *p;
                if (c >= '0' && c <= '9')
                    v = v * base + (uint32_t)(c - '0');
                else if (base == 16 && c >= 'a' && c <= 'f')
                    v = v * 16 + (uint32_t)(c - 'a' + 10);
                else if (base == 16 && c >= 'A' && c <= 'F')
                    v = v * 16 + (uint32_t)(c - 'A' + 10);
                else
                    break;
            }
            if (*p == '.') {
                if (v > 255 || nparts >= 3)
                    RAS1_RETURN(1);
                parts[nparts++] = v;
                ++p;
                continue;
            }
            if (*p != 0 && *p != ' ' && *p != '\t' && *p != '\n' && *p != '\r' && *p != '\v' && *p != '\f')
                RAS1_RETURN(2);
            switch (nparts) {
            case 0:
                value = v;
                break;
            case 1:
                if (v > 0xFFFFFF)
                    RAS1_RETURN(3);
                value = parts[0] << 24 | v;
                break;
            case 2:
                if (v > 0xFFFF)
                    RAS1_RETURN(4);
                value = parts[0] << 24 | parts[1] << 16 | v;
                break;
            default:
                if (v > 255)
                    RAS1_RETURN(5);
                value = parts[0] << 24 | parts[1] << 16 | parts[2] << 8 | v;
                break;
            }
            break;
        }
    }
    if (address) {
        address[0] = (uint8_t)(value >> 24);
        address[1] = (uint8_t)(value >> 16);
        address[2] = (uint8_t)(value >> 8);
        address[3] = (uint8_t)value;
    }
    RAS1_RETURN(0);
}

JVO_API int JENI0_IP2String(const uint8_t *a, char *buffer, uint32_t capacity)
{
    if (a[0] == 0 && a[1] == 0 && a[2] == 0 && a[3] == 0) {
        if (capacity < 2)
            return 1;
        buffer[0] = '*';
        buffer[1] = 0;
        return 0;
    }
    char text[16];
    int n = snprintf(text, sizeof text, "%d.%d.%d.%d", a[0], a[1], a[2], a[3]);
    if ((uint32_t)n >= capacity)
        return 1;
    memcpy(buffer, text, (size_t)n + 1);
    return 0;
}

JVO_API int JEN60_String2IP(const char *text, uint8_t *address)
{
    uint16_t groups[8] = {};
    int current = 0, colons = 0, mark = -1;
    for (const char *p = text; *p; ++p) {
        char c = *p;
        int digit;
        if (c >= '0' && c <= '9')
            digit = c - '0';
        else if (c >= 'a' && c <= 'f')
            digit = c - 'a' + 10;
        else if (c >= 'A' && c <= 'F')
            digit = c - 'A' + 10;
        else if (c == ':') {
            if (++colons >= 8)
                return 1;
            ++current;
            if (p[1] == ':') {
                if (mark >= 0)
                    return 1;
                mark = current;
                ++p;
            }
            continue;
        } else {
            return 1;
        }
        if (groups[current] >= 0x1000)
            return 1;
        groups[current] = (uint16_t)(groups[current] << 4 | digit);
    }
    uint16_t out[8] = {};
    if (mark < 0) {
        memcpy(out, groups, sizeof out);
    } else {
        // Groups before the mark stay in front; groups from the mark to the
        // current one move to the end.
        for (int i = 0; i < mark; ++i)
            out[i] = groups[i];
        int tail = current - mark + 1;
        for (int i = 0; i < tail; ++i)
            out[8 - tail + i] = groups[mark + i];
    }
    for (int i = 0; i < 8; ++i) {
        address[2 * i] = (uint8_t)(out[i] >> 8);
        address[2 * i + 1] = (uint8_t)out[i];
    }
    return 0;
}

JVO_API int JEN60_IP2String(const uint8_t *address, char *buffer, uint32_t capacity)
{
    char text[64];
    size_t pos = 0;
    int pending = 0;
    for (int i = 0; i < 8; ++i) {
        uint16_t g = (uint16_t)(address[2 * i] << 8 | address[2 * i + 1]);
        if (g == 0 && pending >= 0 && i != 7) {
            ++pending;
            continue;
        }
        if (pending >= 2) {
            text[pos++] = ':';
            pending = -1;
        } else if (pending == 1) {
            if (i == 7 && g == 0) {
                text[pos++] = ':';
            } else {
                pos += (size_t)snprintf(text + pos, sizeof text - pos, "%s0", i - 1 == 0 ? "" : ":");
            }
            pending = 0;
        }
        pos += (size_t)snprintf(text + pos, sizeof text - pos, "%s%X", i == 0 ? "" : ":", g);
    }
    if (pos >= capacity)
        return 1;
    memcpy(buffer, text, pos + 1);
    return 0;
}
