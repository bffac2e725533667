// Socket descriptors (ASD) and the base method vector. Every socket of the
// library is wrapped in a descriptor that carries its method vector (the
// base one, or the TLS module's on top of it), one of the process block's 16
// pool locks, the readiness latch the monitors keep (ready and attempt
// masks) and a use count of bits: 0x01 the owner has destroyed it,
// 0x02/0x04/0x08 a monitor request block is attached.
//
// Design notes
// - A descriptor's lock guards flags, masks and the use/wait/proxy bits; it
//   is never held across a socket call or a monitor call, and monitors are
//   signalled only after it is released (no two pool locks at once).
// - The descriptor is freed by whichever release comes last: the owner's
//   destroy (drop with mask 0) or a monitor finishing a detach.
#include "jen0.h"
#include "jenb.h"
#include <errno.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>
#include <climits>

RAS1_UNIT("JENB", "1.1");

#define CODE(st, err) JEN0_Code(RAS1__scope.epb(), __LINE__, (st), (err))

namespace {

JENB_process_t *process()
{
    JENB_process_t *pb = nullptr;
    JENB_ProcessConstructor(&pb);
    return pb;
}

bool ordinary(JENB_asd_t *asd) { return asd->flags & JENB_ASD_ORDINARY; }

// The attempt mask is changed with atomic operations (also under the lock
// where the latch is reset), so marking an attempt costs no lock.
void attempt(JENB_asd_t *asd, uint32_t bit)
{
    if (ordinary(asd))
        __atomic_fetch_or(&asd->attempt, bit, __ATOMIC_ACQ_REL);
}

// Trace a status the way the table of socket statuses asks: would-block only
// under DETAIL, address-in-use and disconnects only under STATE.
uint32_t note(ras1::scope &s, uint32_t line, uint32_t st, int err)
{
    uint32_t cls = s.classes();
    if (st == JEN1_STC_NOTREADY)
        return (cls & RAS1_DETAIL) ? JEN0_Code(s.epb(), line, st, err) : st;
    if (st == JEN1_STC_ENDPOINTINUSE || st == JEN1_STC_DISCONNECTED)
        return (cls & RAS1_STATE) ? JEN0_Code(s.epb(), line, st, err) : st;
    return JEN0_Code(s.epb(), line, st, err);
}
#define NOTE(st, err) note(RAS1__scope, __LINE__, (st), (err))

bool wildcard(const void *addr, uint32_t len)
{
    const sockaddr *sa = static_cast<const sockaddr *>(addr);
    if (sa->sa_family == AF_INET && len >= sizeof(sockaddr_in))
        return static_cast<const sockaddr_in *>(addr)->sin_addr.s_addr == 0;
    if (sa->sa_family == AF_INET6 && len >= sizeof(sockaddr_in6))
        return IN6_IS_ADDR_UNSPECIFIED(&static_cast<const sockaddr_in6 *>(addr)->sin6_addr);
    return false;
}

uint32_t base_bind(JENB_asd_t *asd, void *addr, uint32_t len)
{
    RAS1_ENTRY_NAMED("JENB_BaseBind");
    uint8_t copy[28];
    sockaddr *sa = static_cast<sockaddr *>(addr);
    sa->sa_family = (sa_family_t)asd->iflist->sockfamily;
    const void *use = addr;
    JENB_interface_t *dflt = asd->iflist->dflt;
    if (!(asd->flags & JENB_ASD_PROBE) && dflt && len <= sizeof copy && wildcard(addr, len)) {
        // A wildcard bind takes the configured default interface's host.
        memcpy(copy, addr, len);
        if (sa->sa_family == AF_INET)
            reinterpret_cast<sockaddr_in *>(copy)->sin_addr = reinterpret_cast<sockaddr_in *>(dflt->addr)->sin_addr;
        else
            reinterpret_cast<sockaddr_in6 *>(copy)->sin6_addr = reinterpret_cast<sockaddr_in6 *>(dflt->addr)->sin6_addr;
        use = copy;
    }
    uint32_t st = 0;
    int err = 0;
    if (bind(asd->fd, static_cast<const sockaddr *>(use), len) != 0) {
        err = errno;
        st = err == EADDRINUSE ? JEN1_STC_ENDPOINTINUSE : JEN1_STC_CANTBIND;
    }
    if ((st && st != JEN1_STC_ENDPOINTINUSE) || RAS1_ON(RAS1_STATE)) {
        if (st && st != JEN1_STC_ENDPOINTINUSE)
            RAS1_Dump(RAS1__scope.epb(), __LINE__, use, len, "bind: ASD %p, status %08lX, errno %d\n", (void *)asd,
                      (unsigned long)st, err);
        else
            RAS1_DUMP(RAS1_STATE, use, len, "bind: ASD %p, status %08lX, errno %d\n", (void *)asd, (unsigned long)st,
                      err);
    }
    return st ? NOTE(st, err) : 0;
}

uint32_t base_close(JENB_asd_t *asd)
{
    if (asd->fd >= 0) {
        close(asd->fd);
        asd->fd = -1;
    }
    return 0;
}

uint32_t base_alter(JENB_asd_t *asd, const void *value, uint32_t option)
{
    RAS1_ENTRY_NAMED("JENB_BaseAlter");
    int v = value ? (int)*static_cast<const uint32_t *>(value) : 0;
    bool dgram = asd->flags & JENB_ASD_DGRAM;
    int rc = 0;
    switch (option) {
    case JENB_OPT_NONBLOCK:
        rc = jenb::set_nonblocking(asd->fd, v != 0);
        break;
    case JENB_OPT_NODELAY:
        if (dgram)
            return 0;
        rc = setsockopt(asd->fd, IPPROTO_TCP, TCP_NODELAY, &v, sizeof v);
        break;
    case JENB_OPT_RCVBUF:
        rc = setsockopt(asd->fd, SOL_SOCKET, SO_RCVBUF, &v, sizeof v);
        break;
    case JENB_OPT_SNDBUF:
        rc = setsockopt(asd->fd, SOL_SOCKET, SO_SNDBUF, &v, sizeof v);
        break;
    case JENB_OPT_REUSEADDR:
        // Linux address reuse only lets a listener restart over connections
        // in TIME_WAIT; it never lets two listeners share a port.
        rc = setsockopt(asd->fd, SOL_SOCKET, SO_REUSEADDR, &v, sizeof v);
        break;
    case JENB_OPT_KEEPALIVE:
        if (dgram)
            return 0;
        rc = setsockopt(asd->fd, SOL_SOCKET, SO_KEEPALIVE, &v, sizeof v);
        break;
    case JENB_OPT_SECURE: {
        JENB_process_t *pb = process();
        if (!pb->secure)
            return CODE(JEN1_STC_SECUREENDPOINTUNAVAILABLE, 0);
        return pb->secure->Alter(asd, value, option);
    }
    case JENB_OPT_LOOPBACK:
        return 0;   // nothing to ask of a Linux socket
    default:
        return CODE(JEN1_STC_SOCKETOPTIONINVALID, 0);
    }
    if (rc != 0)
        return CODE(JEN1_STC_SOCKETOPTIONERROR, errno);
    return 0;
}

uint32_t base_connect(JENB_asd_t *asd, const void *addr, uint32_t len)
{
    RAS1_ENTRY_NAMED("JENB_BaseConnect");
    if (connect(asd->fd, static_cast<const sockaddr *>(addr), len) == 0) {
        asd->flags |= JENB_ASD_CONNECTED;
        return 0;
    }
    int err = errno;
    if (jenb::would_block(err)) {
        asd->flags |= JENB_ASD_CONNECTED;
        return NOTE(JEN1_STC_NOTREADY, err);
    }
    if (!(asd->flags & JENB_ASD_QUIET))
        RAS1_DUMP(RAS1_STATE, addr, len, "connect sockaddr ...\n");
    if (asd->flags & JENB_ASD_QUIET)
        return JEN1_STC_CONNECTIONFAILURE;
    return CODE(JEN1_STC_CONNECTIONFAILURE, err);
}

uint32_t base_accept(JENB_asd_t **out, JENB_asd_t *listener, void *peer, uint32_t cap, uint32_t *len)
{
    RAS1_ENTRY_NAMED("JENB_BaseAccept");
    *out = nullptr;
    attempt(listener, JENB_EV_READ);
    sockaddr_storage ss;
    socklen_t sl = sizeof ss;
    int fd = accept4(listener->fd, reinterpret_cast<sockaddr *>(&ss), &sl, SOCK_CLOEXEC);
    if (fd < 0) {
        int err = errno;
        uint32_t st = jenb::status_of(err, JEN1_STC_IOERROR);
        if (st == JEN1_STC_NOTREADY && ordinary(listener))
            JENB_SocketReset(listener, JENB_EV_READ);
        return NOTE(st, err);
    }
    JENB_process_t *pb = process();
    JENB_asd_t *asd = nullptr;
    uint32_t st = JENB_NewASD(pb, &asd, listener->iflist, listener->methods);
    if (st) {
        close(fd);
        return st;
    }
    JENB_SocketASD(pb, asd, fd);
    if (peer && len) {
        uint32_t n = sl < cap ? sl : cap;
        memcpy(peer, &ss, n);
        *len = n;
    }
    if (RAS1_ON(RAS1_STATE) && RAS1_ON(RAS1_DETAIL)) {
        RAS1_Printf(RAS1__scope.epb(), __LINE__, "pASD=%p, socket=%08lX\n", (void *)listener,
                    (unsigned long)listener->fd);
        RAS1_Printf(RAS1__scope.epb(), __LINE__, "pASD=%p, socket=%08lX\n", (void *)asd, (unsigned long)fd);
    }
    *out = asd;
    return 0;
}

uint32_t base_listen(JENB_asd_t *asd, int32_t backlog)
{
    RAS1_ENTRY_NAMED("JENB_BaseListen");
    if (listen(asd->fd, backlog < 0 ? INT_MAX : backlog) != 0)
        return CODE(JEN1_STC_IOERROR, errno);
    {
        bss1::guard g(*asd->lock);
        asd->interest = JENB_EV_READ;
    }
    if (RAS1_ON(RAS1_STATE) && RAS1_ON(RAS1_DETAIL))
        RAS1_Printf(RAS1__scope.epb(), __LINE__, "pASD=%p, socket=%08lX\n", (void *)asd, (unsigned long)asd->fd);
    uint32_t one = 1;
    return asd->methods->Alter(asd, &one, JENB_OPT_NONBLOCK);
}

uint32_t base_transmit(JENB_asd_t *asd, const void *data, uint32_t len, uint32_t *sent)
{
    RAS1_ENTRY_NAMED("JENB_BaseTransmit");
    attempt(asd, JENB_EV_WRITE);
    ssize_t n = send(asd->fd, data, len, MSG_NOSIGNAL);
    if (n < 0) {
        int err = errno;
        *sent = 0;
        uint32_t st = jenb::status_of(err, JEN1_STC_IOERROR);
        if (st == JEN1_STC_NOTREADY && ordinary(asd))
            JENB_SocketReset(asd, JENB_EV_WRITE);
        return NOTE(st, err);
    }
    *sent = (uint32_t)n;
    return 0;
}

uint32_t base_receive(JENB_asd_t *asd, void *buf, uint32_t cap, uint32_t *got)
{
    RAS1_ENTRY_NAMED("JENB_BaseReceive");
    attempt(asd, JENB_EV_READ);
    ssize_t n = recv(asd->fd, buf, cap, 0);
    if (n < 0) {
        int err = errno;
        *got = 0;
        uint32_t st = jenb::status_of(err, JEN1_STC_IOERROR);
        if (st == JEN1_STC_NOTREADY && ordinary(asd))
            JENB_SocketReset(asd, JENB_EV_READ);
        return NOTE(st, err);
    }
    *got = (uint32_t)n;
    if (n == 0 && !(asd->flags & JENB_ASD_DGRAM) && cap > 0)
        return NOTE(JEN1_STC_DISCONNECTED, 0);
    // A stream read that did not fill the buffer emptied the receive queue:
    // the latch is reset now, so that the next wait polls instead of
    // reporting the old readiness and costing a receive that finds nothing.
    // Data arriving meanwhile is seen by that poll. Only for a socket read
    // through this vector itself (a layer above, TLS, may still hold data of
    // this read) and only while no monitor is attached: an attached monitor
    // would have to be signalled, which costs its waiter a wake-up; such
    // sockets keep the reset at the receive that finds nothing.
    if ((uint32_t)n < cap && !(asd->flags & JENB_ASD_DGRAM) && asd->methods == JENB_BaseMethods() && ordinary(asd)) {
        bss1::guard g(*asd->lock);
        if (!(asd->use & 0x0E)) {
            uint32_t m = JENB_EV_READ & __atomic_load_n(&asd->attempt, __ATOMIC_ACQUIRE);
            __atomic_fetch_and(&asd->attempt, ~m, __ATOMIC_ACQ_REL);
            __atomic_fetch_and(&asd->ready, ~m, __ATOMIC_ACQ_REL);
        }
    }
    return 0;
}

uint32_t base_sendto(JENB_asd_t *asd, const void *data, uint32_t len, const void *addr, uint32_t alen)
{
    RAS1_ENTRY_NAMED("JENB_BaseSendTo");
    attempt(asd, JENB_EV_WRITE);
    ssize_t n = sendto(asd->fd, data, len, MSG_NOSIGNAL, static_cast<const sockaddr *>(addr), alen);
    if (n < 0) {
        int err = errno;
        uint32_t st = jenb::status_of(err, JEN1_STC_IOERROR);
        if (st == JEN1_STC_NOTREADY && ordinary(asd))
            JENB_SocketReset(asd, JENB_EV_WRITE);
        return NOTE(st, err);
    }
    if ((uint32_t)n != len)
        return CODE(JEN1_STC_IOERROR, 0);
    return 0;
}

uint32_t base_recvfrom(JENB_asd_t *asd, void *buf, uint32_t cap, uint32_t *got, void *addr, uint32_t acap,
                       uint32_t *alen)
{
    RAS1_ENTRY_NAMED("JENB_BaseRecvFrom");
    attempt(asd, JENB_EV_READ);
    sockaddr_storage ss;
    socklen_t sl = sizeof ss;
    // A datagram longer than the buffer is cut by the kernel; MSG_TRUNC
    // makes recvfrom return its real length so that the cut one is reported
    // instead of delivered as if whole.
    bool dgram = asd->flags & JENB_ASD_DGRAM;
    ssize_t n = recvfrom(asd->fd, buf, cap, dgram ? MSG_TRUNC : 0, reinterpret_cast<sockaddr *>(&ss), &sl);
    if (n < 0) {
        int err = errno;
        *got = 0;
        uint32_t st = jenb::status_of(err, JEN1_STC_IOERROR);
        if (st == JEN1_STC_NOTREADY && ordinary(asd))
            JENB_SocketReset(asd, JENB_EV_READ);
        return NOTE(st, err);
    }
    *got = (uint32_t)n;
    if (addr && alen) {
        uint32_t k = sl < acap ? sl : acap;
        memcpy(addr, &ss, k);
        *alen = k;
    }
    if (dgram && (size_t)n > cap) {
        *got = 0;
        return NOTE(JEN1_STC_BUFTOOSMALL, 0);
    }
    if (n == 0 && !(asd->flags & JENB_ASD_DGRAM) && cap > 0)
        return NOTE(JEN1_STC_DISCONNECTED, 0);
    return 0;
}

const JENB_methods_t base_methods = {
    base_bind,        JENB_BaseGetLocal, JENB_BaseGetRemote, JENB_BaseShutdown, base_close,     JENB_BaseQuery,
    base_alter,       base_connect,      base_accept,        base_listen,       base_transmit,  base_receive,
    base_sendto,      base_recvfrom,     JENB_BaseMonitorUse, JENB_BaseMonitorDrop,
};

uint32_t bind_ep(JENB_asd_t **out, JENB_iflist_t *list, JEN1_caddr_t *addr, uint32_t type, bool reuse)
{
    RAS1_ENTRY();
    JENB_process_t *pb = process();
    JENB_asd_t *asd = nullptr;
    uint32_t st = JENB_SocketCreate(&asd, list, type);
    if (st == 0 && reuse && type == JENB_STREAM && (pb->flags & JENB_PF_REUSE)) {
        uint32_t one = 1;
        st = asd->methods->Alter(asd, &one, JENB_OPT_REUSEADDR);
    }
    if (st == 0)
        st = asd->methods->Bind(asd, addr->address, addr->length);
    if (st == 0) {
        uint32_t len = 0;
        st = asd->methods->GetLocal(asd, addr->address, list->addrlen, &len);
        if (st == 0)
            addr->length = len;
    }
    if ((RAS1_ON(RAS1_ERROR) && st && st != JEN1_STC_ENDPOINTINUSE) || RAS1_ON(RAS1_DETAIL))
        RAS1_Dump(RAS1__scope.epb(), __LINE__, addr->address, addr->length,
                  "BSD bind details: Family %d, ASD %p, Status %08lX, Errno %d\n", list->sockfamily, (void *)asd,
                  (unsigned long)st, st ? errno : 0);
    if (st && asd) {
        JENB_SocketDestroy(asd);
        asd = nullptr;
    }
    *out = asd;
    return st;
}

uint16_t port_of(const void *addr)
{
    return ntohs(static_cast<const sockaddr_in *>(addr)->sin_port);   // same place in sockaddr_in6
}

void set_port(void *addr, uint16_t port)
{
    static_cast<sockaddr_in *>(addr)->sin_port = htons(port);
}

} // namespace

JVO_API const JENB_methods_t *JENB_BaseMethods(void) { return &base_methods; }

namespace {

// The socket's local or remote name, cut to the caller's capacity.
uint32_t socket_name(int (*get)(int, sockaddr *, socklen_t *), JENB_asd_t *asd, void *addr, uint32_t cap,
                     uint32_t *len, int &err)
{
    sockaddr_storage ss;
    socklen_t sl = sizeof ss;
    if (get(asd->fd, reinterpret_cast<sockaddr *>(&ss), &sl) != 0) {
        err = errno;
        return JEN1_STC_IOERROR;
    }
    uint32_t n = sl < cap ? sl : cap;
    memcpy(addr, &ss, n);
    *len = n;
    return 0;
}

} // namespace

JVO_API uint32_t JENB_BaseGetLocal(JENB_asd_t *asd, void *addr, uint32_t cap, uint32_t *len)
{
    RAS1_ENTRY();
    int err = 0;
    if (socket_name(getsockname, asd, addr, cap, len, err))
        return CODE(JEN1_STC_IOERROR, err);
    return 0;
}

JVO_API uint32_t JENB_BaseGetRemote(JENB_asd_t *asd, void *addr, uint32_t cap, uint32_t *len)
{
    RAS1_ENTRY();
    int err = 0;
    if (socket_name(getpeername, asd, addr, cap, len, err))
        return CODE(JEN1_STC_IOERROR, err);
    return 0;
}

JVO_API uint32_t JENB_BaseShutdown(JENB_asd_t *asd)
{
    if (asd->fd >= 0)
        shutdown(asd->fd, SHUT_RDWR);
    return 0;
}

JVO_API uint32_t JENB_BaseQuery(JENB_asd_t *asd, uint32_t *value, uint32_t option)
{
    RAS1_ENTRY();
    int v = 0;
    socklen_t sl = sizeof v;
    int rc;
    switch (option) {
    case JENB_OPT_RCVBUF:
        rc = getsockopt(asd->fd, SOL_SOCKET, SO_RCVBUF, &v, &sl);
        break;
    case JENB_OPT_SNDBUF:
        rc = getsockopt(asd->fd, SOL_SOCKET, SO_SNDBUF, &v, &sl);
        break;
    case JENB_OPT_LOOPBACK:
        *value = 0;
        return 0;
    default:
        return CODE(JEN1_STC_SOCKETOPTIONINVALID, 0);
    }
    if (rc != 0)
        return CODE(JEN1_STC_SOCKETOPTIONERROR, errno);
    *value = (uint32_t)v;
    return 0;
}

JVO_API uint32_t JENB_BaseMonitorUse(JENB_asd_t *, uint32_t, uint32_t) { return 0; }
JVO_API uint32_t JENB_BaseMonitorDrop(JENB_asd_t *, uint32_t) { return 0; }

// --- descriptors ---------------------------------------------------------------------

JVO_API uint32_t JENB_NewASD(JENB_process_t *pb, JENB_asd_t **out, JENB_iflist_t *list, const JENB_methods_t *vector)
{
    JENB_asd_t *asd = static_cast<JENB_asd_t *>(calloc(1, sizeof *asd));
    *out = asd;
    if (!asd)
        return JEN1_STC_NOMEMORY;
    asd->flags = JENB_ASD_ORDINARY;
    asd->interest = JENB_EV_READ | JENB_EV_WRITE;
    asd->iflist = list;
    asd->methods = vector;
    asd->self = asd;
    asd->fd = -1;
    for (auto &m : asd->mrb)
        m.index = -1;
    {
        bss1::guard g(pb->lock);
        asd->lock = &pb->pool[pb->cursor];
        pb->cursor = (uint16_t)((pb->cursor + 1) % 16);
    }
    return 0;
}

JVO_API uint32_t JENB_SocketASD(JENB_process_t *, JENB_asd_t *asd, int fd)
{
    asd->fd = fd;
    return 0;
}

JVO_API uint32_t JENB_SocketNewASD(JENB_process_t *pb, JENB_asd_t **out, JENB_iflist_t *list, uint32_t type)
{
    RAS1_ENTRY();
    *out = nullptr;
    int fd = jenb::new_socket(list->sockfamily, type);
    if (fd < 0)
        return CODE(JEN1_STC_ENDPOINTUNAVAILABLE, errno);
    JENB_asd_t *asd = nullptr;
    if (JENB_NewASD(pb, &asd, list, pb->base)) {
        close(fd);
        return CODE(JEN1_STC_NOMEMORY, 0);
    }
    if (type == JENB_DATAGRAM)
        asd->flags |= JENB_ASD_DGRAM;
    JENB_SocketASD(pb, asd, fd);
    *out = asd;
    return 0;
}

JVO_API uint32_t JENB_SocketCreate(JENB_asd_t **out, JENB_iflist_t *list, uint32_t type)
{
    return JENB_SocketNewASD(process(), out, list, type);
}

JVO_API void JENB_SocketReset(JENB_asd_t *asd, uint32_t mask)
{
    RAS1_ENTRY();
    uint32_t monitors[3];
    int n = 0;
    {
        bss1::guard g(*asd->lock);
        uint32_t m = mask & __atomic_load_n(&asd->attempt, __ATOMIC_ACQUIRE);
        __atomic_fetch_and(&asd->attempt, ~m, __ATOMIC_ACQ_REL);
        if (asd->ready & m) {
            __atomic_fetch_and(&asd->ready, ~m, __ATOMIC_ACQ_REL);
            for (int i = 0; i < 3; ++i)
                if ((asd->use & (0x02 << i)) && asd->mrb[i].monitor)
                    monitors[n++] = asd->mrb[i].monitor;
        }
        RAS1_PRINTF(RAS1_STATE, "ASD=%p Mask=%04X: reset, asdReady=%04X, asdWait=%02X\n", (void *)asd, mask,
                    asd->ready, asd->wait);
    }
    for (int i = 0; i < n; ++i)
        JENB_SocketMonitorSignal(monitors[i], 0);
}

JVO_API uint32_t JENB_SocketDropASD(JENB_process_t *, JENB_asd_t *asd, uint32_t reset)
{
    RAS1_ENTRY();
    bool close_now = false;
    {
        bss1::guard g(*asd->lock);
        RAS1_PRINTF(RAS1_STATE, "ASD=%p-%02x-%02X-%02X, resetMask=%02x\n", (void *)asd, asd->use, asd->wait,
                    asd->proxy, reset);
        if (reset == 0)
            asd->dropreq = 1;
        asd->use &= (uint8_t)~reset;
        close_now = asd->use == 0x01 && asd->dropreq;
        if (close_now)
            asd->use = 0;   // nobody may take it from here on
    }
    if (!close_now)
        return JEN1_STC_NOTREADY;
    uint32_t st = asd->methods->Close(asd);
    if (st == 0)
        free(asd);
    return st;
}

JVO_API uint32_t JENB_SocketDestroy(JENB_asd_t *asd)
{
    RAS1_ENTRY();
    if (!asd)
        return 0;
    uint32_t monitors[3] = {0, 0, 0};
    {
        bss1::guard g(*asd->lock);
        if (asd->use & 0x01)
            return 0;
        asd->use |= 0x01;
        for (int i = 0; i < 3; ++i)
            if (asd->use & (0x02 << i))
                monitors[i] = asd->mrb[i].monitor;
    }
    for (int i = 2; i >= 0; --i) {
        if (monitors[i]) {
            JENB_attach_t el = {asd, 0, 0};
            JENB_SocketMonitorDetach(monitors[i], &el, 1);
        }
    }
    JENB_SocketDropASD(process(), asd, 0);
    return 0;
}

JVO_API uint32_t JENB_NewSocket(JENB_asd_t **out, JENB_iflist_t *list, JEN1_caddr_t *addr, JEN0_epool_t **pool,
                                uint32_t type)
{
    RAS1_ENTRY();
    *out = nullptr;
    JENB_asd_t *asd = nullptr;
    uint32_t st;
    JEN0_epool_t **cursor = pool;
    if (cursor && *cursor) {
        // Successive sockets take the pool's endpoints in turn: the cursor
        // moves on every try.
        JEN0_epool_t *start = *cursor;
        st = JEN1_STC_ENDPOINTPOOLEXHAUSTED;
        JEN0_epool_t *el = start;
        do {
            set_port(addr->address, (uint16_t)el->endpoint);
            *cursor = el->next;
            uint32_t r = bind_ep(&asd, list, addr, type, false);
            if (r != JEN1_STC_ENDPOINTINUSE) {
                st = r;
                break;
            }
            el = el->next;
        } while (el != start);
        if (st == JEN1_STC_ENDPOINTPOOLEXHAUSTED)
            *cursor = start;
    } else {
        st = bind_ep(&asd, list, addr, type, port_of(addr->address) != 0);
    }
    if (st)
        return st;
    st = JENB_InitFD(asd);
    if (st) {
        JENB_SocketDestroy(asd);
        return st;
    }
    *out = asd;
    return 0;
}

JVO_API uint32_t JENB_SocketTransmit(JENB_asd_t *asd, const void *data, uint32_t len, uint32_t *sent)
{
    RAS1_ENTRY();
    uint32_t st = asd->methods->Transmit(asd, data, len, sent);
    if (RAS1_ON(RAS1_OUTPUT)) {
        if (RAS1_ON(RAS1_DETAIL))
            RAS1_Dump(RAS1__scope.epb(), __LINE__, data, *sent, "ASD=%p: transmit, %u of %u\n", (void *)asd, *sent,
                      len);
        else
            RAS1_Printf(RAS1__scope.epb(), __LINE__, "ASD=%p: transmit, %u of %u\n", (void *)asd, *sent, len);
    }
    return st;
}

JVO_API uint32_t JENB_SocketReceive(JENB_asd_t *asd, void *buf, uint32_t cap, uint32_t *got)
{
    RAS1_ENTRY();
    uint32_t st = asd->methods->Receive(asd, buf, cap, got);
    if (RAS1_ON(RAS1_INPUT)) {
        if (RAS1_ON(RAS1_DETAIL))
            RAS1_Dump(RAS1__scope.epb(), __LINE__, buf, *got, "ASD=%p: receive, %u of %u\n", (void *)asd, *got, cap);
        else
            RAS1_Printf(RAS1__scope.epb(), __LINE__, "ASD=%p: receive, %u of %u\n", (void *)asd, *got, cap);
    }
    return st;
}

JVO_API uint32_t JENB_SocketSendTo(JENB_asd_t *asd, const void *data, uint32_t len, const void *addr, uint32_t alen)
{
    return asd->methods->SendTo(asd, data, len, addr, alen);
}

JVO_API uint32_t JENB_SocketRecvFrom(JENB_asd_t *asd, void *buf, uint32_t cap, uint32_t *got, void *addr,
                                     uint32_t acap, uint32_t *alen)
{
    return asd->methods->RecvFrom(asd, buf, cap, got, addr, acap, alen);
}

JVO_API uint32_t JENB_SocketAccept(JENB_asd_t **out, JENB_asd_t *listener, void *peer, uint32_t cap, uint32_t *len)
{
    return listener->methods->Accept(out, listener, peer, cap, len);
}

JVO_API uint32_t JENB_SocketWait(JENB_asd_t *asd, int32_t timeout, uint32_t mask, uint32_t *events)
{
    RAS1_ENTRY();
    uint32_t handle = 0;
    uint32_t st = JENB_SocketMonitorOpen(&handle, nullptr, 0);
    if (st)
        return st;
    JENB_attach_t el = {asd, 0, mask};
    st = JENB_SocketMonitorAttach(handle, &el, 1);
    if (st == 0) {
        JENB_report_t **reports = nullptr;
        uint32_t count = 0;
        st = JENB_SocketMonitorWait(handle, timeout, &reports, &count);
        if (st == 0 && events && count > 0)
            *events = reports[0]->events;
    }
    JENB_SocketMonitorClose(handle, 0);
    return st;
}
