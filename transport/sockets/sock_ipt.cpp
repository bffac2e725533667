// The UDP and TCP transports of the socket layer: the two transport vectors
// through which the circuit layer opens, connects, accepts, sends to and
// receives from socket endpoints. The first word of an endpoint's extension
// area holds its socket descriptor; the transport handle's context is the
// family's interface list record. UDP endpoints are non-blocking from the
// start and carry every peer as a circuit of their own (127 peer hash
// buckets); a TCP connection is one endpoint with one circuit, connected in
// blocking mode and switched to non-blocking afterwards.
#include "jen0.h"
#include "jenb.h"
#include <errno.h>
#include <sys/socket.h>

RAS1_UNIT("JENB", "1.1");

namespace {

JENB_asd_t *&asd_of(JEN1_th_t *h) { return *static_cast<JENB_asd_t **>(h->endpoint_area); }
JENB_iflist_t *list_of(JEN1_th_t *h) { return static_cast<JENB_iflist_t *>(h->context); }
bool is_ssl(JEN1_th_t *h) { return (h->protseq & 0x70) == 0x30; }

uint32_t nonblocking(JENB_asd_t *asd)
{
    uint32_t one = 1;
    return asd->methods->Alter(asd, &one, JENB_OPT_NONBLOCK);
}

// --- UDP ------------------------------------------------------------------------------

uint32_t udp_socket(JEN1_th_t *h, JEN1_caddr_t *local, JEN0_epool_t **pool)
{
    JENB_asd_t *asd = nullptr;
    uint32_t st = JENB_NewSocket(&asd, list_of(h), local, pool, JENB_DATAGRAM);
    asd_of(h) = asd;
    if (st)
        return st;
    return nonblocking(asd);
}

uint32_t udp_close(JEN1_th_t *h)
{
    JENB_SocketDestroy(asd_of(h));
    asd_of(h) = nullptr;
    return 0;
}

uint32_t udp_sendto(JEN1_th_t *h, JEN1_cth_t *, const void *data, uint32_t *count, JEN1_caddr_t *peer)
{
    uint32_t st = JENB_SocketSendTo(asd_of(h), data, *count, peer->address, peer->length);
    if (st)
        *count = 0;
    return st;
}

uint32_t udp_recvfrom(JEN1_th_t *h, JEN1_cth_t *, void *buffer, uint32_t *count, JEN1_caddr_t *sender)
{
    uint32_t got = 0, alen = 0;
    uint32_t st = JENB_SocketRecvFrom(asd_of(h), buffer, *count, &got, sender->address, sender->length, &alen);
    *count = got;
    // A cut datagram still names its sender: the core reports the loss
    // against that peer.
    if (st == 0 || st == JEN1_STC_BUFTOOSMALL)
        sender->length = alen;
    return st;
}

// --- TCP ---------------------------------------------------------------------------------

uint32_t tcp_socket(JEN1_th_t *h, JEN1_caddr_t *local, JEN0_epool_t **pool)
{
    JENB_asd_t *asd = nullptr;
    uint32_t st = JENB_NewSocket(&asd, list_of(h), local, pool, JENB_STREAM);
    asd_of(h) = asd;
    return st;
}

uint32_t tcp_close(JEN1_th_t *h)
{
    JENB_SocketDestroy(asd_of(h));
    asd_of(h) = nullptr;
    return 0;
}

uint32_t tcp_connect(JEN1_th_t *h, JEN1_caddr_t *peer)
{
    JENB_asd_t *asd = asd_of(h);
    uint32_t st = asd->methods->Connect(asd, peer->address, peer->length);
    if (!st)
        st = nonblocking(asd);
    if (!st && is_ssl(h)) {
        uint32_t one = 1;
        st = asd->methods->Alter(asd, &one, JENB_OPT_SECURE);
    }
    return st;
}

uint32_t tcp_accept(JEN1_th_t *h, void *listen_area, JEN1_caddr_t *peer)
{
    JENB_asd_t *listener = *static_cast<JENB_asd_t **>(listen_area);
    JENB_asd_t *asd = nullptr;
    uint32_t len = 0;
    uint32_t st = JENB_SocketAccept(&asd, listener, peer->address, peer->length, &len);
    if (st)
        return st;
    peer->length = len;
    asd_of(h) = asd;
    st = JENB_InitFD(asd);
    if (!st)
        st = nonblocking(asd);
    if (!st && is_ssl(h)) {
        uint32_t one = 1;
        st = asd->methods->Alter(asd, &one, JENB_OPT_SECURE);
    }
    if (st) {
        JENB_SocketDestroy(asd);
        asd_of(h) = nullptr;
    }
    return st;
}

uint32_t tcp_invite(JEN1_th_t *h, JEN1_accept_t *accept)
{
    JENB_asd_t *asd = asd_of(h);
    uint32_t st = asd->methods->Listen(asd, -1);
    if (!st)
        *accept = tcp_accept;
    return st;
}

uint32_t tcp_send(JEN1_th_t *h, JEN1_cth_t *, const void *data, uint32_t *count, JEN1_caddr_t *)
{
    uint32_t sent = 0;
    uint32_t st = JENB_SocketTransmit(asd_of(h), data, *count, &sent);
    *count = st ? 0 : sent;
    return st;
}

uint32_t tcp_receive(JEN1_th_t *h, JEN1_cth_t *, void *buffer, uint32_t *count, JEN1_caddr_t *)
{
    uint32_t got = 0;
    uint32_t st = JENB_SocketReceive(asd_of(h), buffer, *count, &got);
    *count = got;
    return st;
}

uint32_t tcp_shutdown(JEN1_th_t *h)
{
    JENB_asd_t *asd = asd_of(h);
    return asd ? asd->methods->Shutdown(asd) : 0;
}

// An idle connection whose peer has closed it (or that failed) shows end of
// stream or an error to a peek that does not wait; a request sent into it
// would be lost while the send reports success.
uint32_t tcp_alive(JEN1_th_t *h)
{
    JENB_asd_t *asd = asd_of(h);
    if (!asd || asd->fd < 0)
        return JEN1_STC_DISCONNECTED;
    char byte;
    ssize_t n = recv(asd->fd, &byte, 1, MSG_PEEK | MSG_DONTWAIT);
    if (n > 0 || (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)))
        return 0;
    return JEN1_STC_DISCONNECTED;
}

// Extension words hold a descriptor pointer: pointer-sized on this build.
const JEN1_tvt_t udp_vector = {
    0, JEN1_TVT_MANYCIRCUITS, sizeof(JENB_asd_t *), 1, 0,
    udp_socket, udp_close, udp_sendto, udp_recvfrom, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
};

const JEN1_tvt_t tcp_vector = {
    11, 2, sizeof(JENB_asd_t *), 0, 2,
    tcp_socket, tcp_close, tcp_send, tcp_receive, tcp_connect, tcp_invite, tcp_shutdown, nullptr, nullptr,
    tcp_alive,
};

} // namespace

JVO_API const JEN1_tvt_t *JENB_TransportUDP(void) { return &udp_vector; }
JVO_API const JEN1_tvt_t *JENB_TransportTCP(void) { return &tcp_vector; }
