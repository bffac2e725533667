// Socket layer set-up: the process block (settings, lock pool, interface
// lists), interface discovery per address family, the test whether IPv4 and
// IPv6 share one port space, the binding of the optional TLS module through
// the module loader ("jenbe", service "secure_methods"), the registration of
// the socket transports with the protocol-sequence registry, the provider
// open routine that hands local interface addresses to the core, and the
// preparation of every new socket (JENB_InitFD).
//
// Design notes
// - The process block is built once, under the base services' per-process
//   resolution; the interface lists never change afterwards and are read
//   without locks.
// - The constructor runs inside the core's setup binding, so it reaches the
//   registry only through JEN1I_LocateSDB(0), never through the PAB.
// - Interface addresses are obtained with getifaddrs (interfaces that are
//   up, in the system's order); IPv6 link-local addresses are skipped
//   because a bare fe80:: address is useless without its interface.
#include "jen0.h"
#include "jenb.h"
#include "csv1.h"

// The firewall gateway's start-up (transport/gateway).
JVO_API void JENBG_InitializeGateway(void *);
#include <arpa/inet.h>
#include <errno.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>
#include <initializer_list>

RAS1_UNIT("JENB", "1.1");

namespace {

void monitor_destructor(void *data);

bool same_host(const JENB_iflist_t *rec, const uint8_t *a, const uint8_t *b)
{
    if (rec->sockfamily == AF_INET)
        return memcmp(&reinterpret_cast<const sockaddr_in *>(a)->sin_addr,
                      &reinterpret_cast<const sockaddr_in *>(b)->sin_addr, 4) == 0;
    return memcmp(&reinterpret_cast<const sockaddr_in6 *>(a)->sin6_addr,
                  &reinterpret_cast<const sockaddr_in6 *>(b)->sin6_addr, 16) == 0;
}

bool loopback_host(const JENB_iflist_t *rec, const uint8_t *a)
{
    if (rec->sockfamily == AF_INET)
        return reinterpret_cast<const uint8_t *>(&reinterpret_cast<const sockaddr_in *>(a)->sin_addr)[0] == 127;
    const in6_addr &x = reinterpret_cast<const sockaddr_in6 *>(a)->sin6_addr;
    return IN6_IS_ADDR_LOOPBACK(&x) || IN6_IS_ADDR_LINKLOCAL(&x);
}

bool wildcard_v4(const JENB_iflist_t *rec, const uint8_t *a)
{
    return rec->sockfamily == AF_INET && reinterpret_cast<const sockaddr_in *>(a)->sin_addr.s_addr == 0;
}

JENB_interface_t *register_address(JENB_iflist_t *rec, const char *source, const void *addr)
{
    const uint8_t *a = static_cast<const uint8_t *>(addr);
    if (wildcard_v4(rec, a))
        return nullptr;
    size_t n = strlen(source);
    JENB_interface_t *e = static_cast<JENB_interface_t *>(calloc(1, sizeof(JENB_interface_t) + n));
    if (!e)
        return nullptr;
    memcpy(e->source, source, n + 1);
    memcpy(e->addr, a, rec->addrlen);
    reinterpret_cast<sockaddr_in *>(e->addr)->sin_port = 0;
    e->owner = rec;
    JENB_interface_t *first = nullptr, *last = nullptr, *tail = nullptr;
    for (JENB_interface_t *p = rec->entries; p; p = p->next) {
        if (same_host(rec, p->addr, a)) {
            if (!first)
                first = p;
            last = p;
        }
        tail = p;
    }
    JENB_interface_t *result;
    if (last) {
        // An alias: kept after its last sighting, never opened.
        e->seq = last->seq + 1;
        e->next = last->next;
        last->next = e;
        result = first;
    } else {
        if (tail)
            tail->next = e;
        else
            rec->entries = e;
        rec->count++;
        result = e;
    }
    if (loopback_host(rec, a))
        result->flags |= JENB_IF_LOOPBACK;
    return result;
}

void register_string(JENB_iflist_t *rec, const char *text, const char *source, uint32_t flags)
{
    RAS1_ENTRY();
    uint8_t slots[128][28];
    uint32_t n = JENB_HostByName(text, 128, slots, rec->sockfamily);
    if (n == 0) {
        RAS1_PRINTF(RAS1_ANY, "Unable to resolve interface address: %s\n", text);
        return;
    }
    for (uint32_t i = 0; i < n; ++i) {
        char name[128];
        snprintf(name, sizeof name, "%s:%u", source, i);
        JENB_interface_t *e = register_address(rec, name, slots[i]);
        if (e)
            e->flags |= flags & (i == 0 ? ~0u : ~(uint32_t)JENB_IF_DEFAULT);
    }
}

void list_record(ras1::scope &s, JENB_iflist_t *rec, const char *value)
{
    RAS1_Printf(s.epb(), __LINE__, "%s interface list: '%.*s'\n", rec->display, value ? (int)strlen(value) : 0,
                value ? value : "");
    for (JENB_interface_t *e = rec->entries; e; e = e->next) {
        char text[64];
        if (e->seq) {
            RAS1_Printf(s.epb(), __LINE__, "%20s: source=%s, seq=%u\n", "", e->source, e->seq);
            continue;
        }
        JENB_AddrToString(e->addr, text, sizeof text);
        RAS1_Printf(s.epb(), __LINE__, "%20s: source=%s, seq=%u, flags=%04lX%s%s\n", text, e->source, e->seq,
                    (unsigned long)e->osflags, (e->flags & JENB_IF_LOOPBACK) ? ", loopback" : "",
                    (e->flags & JENB_IF_DEFAULT) ? ", default" : "");
    }
}

void discover(JENB_process_t *pb, JENB_iflist_t *rec, const char *key)
{
    RAS1_ENTRY();
    const char *value = BSS1_GetEnv(key, nullptr);
    if (value && strcmp(value, "-") == 0)
        return;
    JEN0_sdb_t *sdb = JEN1I_LocateSDB(0);
    JEN0_fcb_t *fcb = sdb->families[rec->family];
    if (!fcb)
        return;
    rec->avt = JEN0_OwnAVT(fcb);
    rec->famname = fcb->name;
    JENB_asd_t *probe = nullptr;
    if (JENB_SocketNewASD(pb, &probe, rec, JENB_DATAGRAM))
        return;
    probe->flags |= JENB_ASD_PROBE;

    bool os_host = false;
    const char *host = BSS1_GetEnv("JENB_HOSTNAME=JQTB0_HOSTNAME", nullptr);
    if (host && *host) {
        rec->hostname = strdup(host);
        rec->select = JENB_IF_HOSTNAME;
        register_string(rec, host, "hostname", JENB_IF_HOSTNAME);
    } else if (!host) {
        char buf[512] = {0};
        if (gethostname(buf, sizeof buf - 1) == 0 && buf[0]) {
            rec->hostname = strdup(buf);
            os_host = true;
        }
    }
    if (rec->hostname)
        rec->hostlen = (uint32_t)strlen(rec->hostname);

    if (value) {
        const char *cursor = value;
        uint32_t remaining = (uint32_t)strlen(value), len = 0, counted = 0;
        const char *tok = nullptr;
        bool plus = false;
        while (BSS1_Tokenize(&cursor, &remaining, &tok, &len, " \t,") == 0 && tok && len) {
            uint32_t flags = JENB_IF_LIST;
            bool excluded = false;
            if (*tok == '-') {
                flags |= JENB_IF_EXCLUDED;
                excluded = true;
                ++tok, --len;
            } else if (*tok == '+') {
                rec->select &= ~(uint32_t)JENB_IF_LIST;
                plus = true;
                ++tok, --len;
            } else if (*tok == '!') {
                flags |= JENB_IF_DEFAULT;
                ++tok, --len;
            }
            if (len == 0 || len >= 32)
                continue;
            char text[32];
            memcpy(text, tok, len);
            text[len] = 0;
            char source[48];
            snprintf(source, sizeof source, "list(%s)", text);
            const char *what = (len == 1 && text[0] == '*') ? rec->hostname : text;
            if (what)
                register_string(rec, what, source, flags);
            if (!excluded)
                ++counted;
        }
        if (counted && !plus && rec->select == 0)
            rec->select = JENB_IF_LIST;
    }
    if (os_host)
        register_string(rec, rec->hostname, "hostname", JENB_IF_HOSTNAME);

    ifaddrs *all = nullptr;
    if (getifaddrs(&all) == 0) {
        int index = 0;
        for (ifaddrs *i = all; i; i = i->ifa_next) {
            if (!i->ifa_addr || i->ifa_addr->sa_family != rec->sockfamily || !(i->ifa_flags & IFF_UP))
                continue;
            int k = index++;
            if (rec->sockfamily == AF_INET6 &&
                IN6_IS_ADDR_LINKLOCAL(&reinterpret_cast<sockaddr_in6 *>(i->ifa_addr)->sin6_addr))
                continue;
            char source[32];
            snprintf(source, sizeof source, "winsock:%d", k);
            JENB_interface_t *e = register_address(rec, source, i->ifa_addr);
            if (e) {
                e->flags |= JENB_IF_OS;
                e->osflags = i->ifa_flags;
            }
        }
        freeifaddrs(all);
    }

    uint8_t lo[28] = {0};
    if (rec->sockfamily == AF_INET) {
        sockaddr_in *s4 = reinterpret_cast<sockaddr_in *>(lo);
        s4->sin_family = AF_INET;
        s4->sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    } else {
        sockaddr_in6 *s6 = reinterpret_cast<sockaddr_in6 *>(lo);
        s6->sin6_family = AF_INET6;
        s6->sin6_addr = in6addr_loopback;
    }
    if (bind(probe->fd, reinterpret_cast<sockaddr *>(lo), rec->addrlen) == 0) {
        JENB_interface_t *e = register_address(rec, "loopback", lo);
        if (e)
            e->flags |= JENB_IF_LOOPBACK;
    }
    probe->use = 0x01;
    JENB_SocketDropASD(pb, probe, 0);

    // Loopback entries collect at the front of the process-wide list, in the
    // order found: the attention sockets use its first entry.
    for (JENB_interface_t *e = rec->entries; e; e = e->next) {
        JENB_interface_t **pp = &pb->interfaces;
        while (*pp && ((*pp)->flags & JENB_IF_LOOPBACK))
            pp = &(*pp)->pnext;
        e->pnext = *pp;
        *pp = e;
        if (e->seq)
            continue;
        if (e->flags & JENB_IF_LOOPBACK)
            rec->special++;
        if (e->flags & JENB_IF_DEFAULT) {
            rec->special++;
            rec->dflt = e;
        }
    }
    if (RAS1_ON(RAS1_ANY))
        list_record(RAS1__scope, rec, value);
}

// IPv4 and IPv6 share one port space when an IPv6 socket cannot bind the
// port an IPv4 socket of the same type just got.
bool ports_collide(JENB_process_t *pb)
{
    int ok[2] = {0, 0};
    for (int k = 0; k < 16; ++k) {
        uint32_t type = (k % 2 == 0) ? JENB_DATAGRAM : JENB_STREAM;
        JENB_asd_t *a4 = nullptr, *a6 = nullptr;
        if (JENB_SocketNewASD(pb, &a4, &pb->ipv4, type))
            continue;
        a4->flags |= JENB_ASD_PROBE;
        sockaddr_in s4 = {};
        s4.sin_family = AF_INET;
        socklen_t sl = sizeof s4;
        if (bind(a4->fd, reinterpret_cast<sockaddr *>(&s4), sizeof s4) == 0 &&
            getsockname(a4->fd, reinterpret_cast<sockaddr *>(&s4), &sl) == 0 &&
            JENB_SocketNewASD(pb, &a6, &pb->ipv6, type) == 0) {
            a6->flags |= JENB_ASD_PROBE;
            sockaddr_in6 s6 = {};
            s6.sin6_family = AF_INET6;
            s6.sin6_port = s4.sin_port;
            if (bind(a6->fd, reinterpret_cast<sockaddr *>(&s6), sizeof s6) == 0)
                ok[k % 2]++;
        }
        for (JENB_asd_t *a : {a4, a6}) {
            if (a) {
                a->use = 0x01;
                JENB_SocketDropASD(pb, a, 0);
            }
        }
    }
    return ok[0] == 0 || ok[1] == 0;
}

void bind_tls(JENB_process_t *pb)
{
    RAS1_ENTRY();
    const char *name = BSS1_GetEnv("JENB_SSLMODULE", "jenbe");
    uint32_t handle = 0;
    if (CSV1_Load(&handle, name) != 0) {
        RAS1_PRINTF(RAS1_ANY, "SSL interface module %s unavailable\n", name);
        return;
    }
    CSV1_function_t fn = nullptr;
    if (CSV1_Entry(handle, "secure_methods", &fn) != 0 || !fn) {
        RAS1_PRINTF(RAS1_ANY, "SSL interface module %s is invalid\n", name);
        CSV1_Unload(handle);
        return;
    }
    reinterpret_cast<JENB_secure_methods_t>(fn)(pb, &pb->secure);
}

void static_constructor(void *block)
{
    RAS1_ENTRY();
    JENB_process_t *pb = static_cast<JENB_process_t *>(block);
    BSS1_InitializeLock(&pb->lock);
    BSS1_InitializeLock(&pb->attnlock);
    pb->waitlimit = 180;
    const char *v = BSS1_GetEnv("JENB_WAITLIMIT", nullptr);
    unsigned u = 0;
    char extra;
    if (v && sscanf(v, "%u%c", &u, &extra) == 1)
        pb->waitlimit = u == 0 ? 0xFFFFFFFFu : u;
    // The same limit bounds a send that waits for a peer to read.
    JEN1I_LocateSDB(0)->send_limit = pb->waitlimit;
    if (!BSS1_GetEnv("JENB_NOREUSEADDR", nullptr))
        pb->flags |= JENB_PF_REUSE;
    RES1_Register(&pb->mcbtype, monitor_destructor, "JENB_mcb_t", 0);
    pb->ipv4.display = "IPV4";
    pb->ipv6.display = "IPV6";
    pb->base = JENB_BaseMethods();
    pb->ipv4.sockfamily = AF_INET, pb->ipv4.family = 2, pb->ipv4.addrlen = sizeof(sockaddr_in);
    discover(pb, &pb->ipv4, "JENB_INTERFACELIST");
    pb->ipv6.sockfamily = AF_INET6, pb->ipv6.family = 4, pb->ipv6.addrlen = sizeof(sockaddr_in6);
    discover(pb, &pb->ipv6, "JENB_INTERFACELIST_IPV6");
    if (pb->ipv4.count && pb->ipv6.count && ports_collide(pb)) {
        // Drop the IPv6 entries from the process-wide list as well.
        for (JENB_interface_t **pp = &pb->interfaces; *pp;) {
            if ((*pp)->owner == &pb->ipv6)
                *pp = (*pp)->pnext;
            else
                pp = &(*pp)->pnext;
        }
        pb->ipv6.count = 0;
        pb->ipv6.entries = nullptr;
        pb->ipv6.dflt = nullptr;
        pb->ipv6.special = 0;
        RAS1_PRINTF(RAS1_STATE, "IPV4 and IPV6 endpoint namespace collision\n");
    }
    bind_tls(pb);
    // The gateway named by JEN_GATEWAY starts once the process settles.
    BSS1_InitializeEpilog(JENBG_InitializeGateway, nullptr);
}

BSS1_procdesc_t process_desc = {sizeof(JENB_process_t), static_constructor, nullptr, 0, nullptr};

uint32_t openIP(JEN1_th_t *tcbh, uint32_t, uint32_t capacity, JEN1_caddr_t **cursor)
{
    return JENB_OpenIP(static_cast<JENB_iflist_t *>(tcbh->context), capacity, cursor);
}

const JEN1_pvt_t provider = {openIP};

JEN1_avt_t names_v4, names_v6;

} // namespace
// The pipe protocols of a family (pipe_socket.cpp).
void JENBP0_Register(JENB_iflist_t *family, uint32_t cls, const char *name);
namespace {

void register_family(JENB_process_t *pb, JENB_iflist_t *rec, JEN1_avt_t *names)
{
    *names = JEN1_avt_t{};
    names->from_name = JENB_FromName;
    names->to_name = JENB_ToName;
    names->name_context = rec;
    uint16_t f = rec->family;
    const JEN1_wvt_t *wvt = JENB_SelectWait();
    if (pb->secure) {
        JEN1_RegisterTransport((uint16_t)(f | 0x30), "ssl", "socket", rec, names, JENB_TransportTCP(), wvt, &provider);
        JENBP0_Register(rec, 0x40, "spipe");
    }
    JEN1_RegisterTransport((uint16_t)(f | 0x10), "tcp", "socket", rec, names, JENB_TransportTCP(), wvt, &provider);
    JEN1_RegisterTransport(f, "udp", "socket", rec, names, JENB_TransportUDP(), wvt, &provider);
    JENBP0_Register(rec, 0x20, "pipe");
}

} // namespace

// The monitors' resource destructor lives with the monitors.
void JENB_MonitorClose(void *data);
namespace {
void monitor_destructor(void *data) { JENB_MonitorClose(data); }
} // namespace

JVO_API JENB_process_t *JENB_ProcessConstructor(JENB_process_t **out)
{
    JENB_process_t *pb = static_cast<JENB_process_t *>(BSS1_RESOLVE_PROCESS(&process_desc));
    if (out)
        *out = pb;
    return pb;
}

JVO_API void JENB0_DefaultRegistration(void)
{
    JENB_process_t *pb = JENB_ProcessConstructor(nullptr);
    register_family(pb, &pb->ipv6, &names_v6);
    register_family(pb, &pb->ipv4, &names_v4);
}

JVO_API uint32_t JENB_OpenIP(JENB_iflist_t *rec, uint32_t count, JEN1_caddr_t **cursor)
{
    RAS1_ENTRY();
    auto put = [&](JENB_interface_t *e) -> uint32_t {
        JEN1_caddr_t *el = *cursor;
        if (el->length < rec->addrlen) {
            RAS1_Printf(RAS1__scope.epb(), __LINE__, "%p, intLen=%u, afbSockLen=%u\n", (void *)el, el->length,
                        rec->addrlen);
            return JEN1_STC_BUFTOOSMALL;
        }
        memcpy(el->address, e->addr, rec->addrlen);
        el->length = rec->addrlen;
        ++*cursor;
        return 0;
    };
    if (rec->dflt && count)
        return put(rec->dflt);
    uint32_t written = 0;
    for (JENB_interface_t *e = rec->entries; e && written < count; e = e->next) {
        if (e->seq || (e->flags & JENB_IF_EXCLUDED))
            continue;
        if ((e->flags & JENB_IF_LOOPBACK) && rec->count > rec->special)
            continue;
        if (rec->select && !(e->flags & rec->select))
            continue;
        uint32_t st = put(e);
        if (st)
            return st;
        ++written;
    }
    return 0;
}

JVO_API uint32_t JENB_InitFD(JENB_asd_t *asd)
{
    RAS1_ENTRY();
    uint32_t one = 1, snd = 0, rcv = 0;
    uint32_t st = asd->methods->Alter(asd, &one, JENB_OPT_KEEPALIVE);
    if (!st)
        st = asd->methods->Alter(asd, &one, JENB_OPT_NODELAY);
    if (!st)
        st = asd->methods->Query(asd, &snd, JENB_OPT_SNDBUF);
    if (!st)
        st = asd->methods->Query(asd, &rcv, JENB_OPT_RCVBUF);
    if (!st)
        RAS1_PRINTF(RAS1_DETAIL, "socket %08lX: rcvbuf %u, sndbuf %u\n", (unsigned long)asd->fd, rcv, snd);
    return st;
}
