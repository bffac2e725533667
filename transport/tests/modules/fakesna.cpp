// A fake SNA-style pipe provider for tests. No APPC library exists on this
// platform, so this module stands in for the SNA transport module: loaded
// as the APPC library (JEN_WAPPC32 names it), it registers the SNA pipe
// transport through JENS1_RegisterPipe when it is attached, and carries its
// "conversations" over TCP on 127.0.0.1. It is a blocking provider (flags
// bit 0 clear): receives wait, and each accepted conversation runs the
// answering side inline with JENP1_AttachChannel in a thread of its own, as
// an APPC transaction program would.
//
// The LU name of an address is "P<port>": the TCP port on 127.0.0.1 where
// that LU accepts conversations. Settings: FAKESNA_PORT (this process's
// port; 0 or unset lets the system choose), FAKESNA_NETID (default
// "FAKENET"). Each conversation message is framed by a 2-byte length.
#include "../../pipes/jenp.h"
#include "bss1.h"
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <pthread.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

struct transport_area {
    int listener;
    uint16_t port;
    JENP_handle_t handle;
};

struct channel_area {
    int fd;
};

bool write_all(int fd, const uint8_t *p, size_t n)
{
    while (n) {
        ssize_t w = send(fd, p, n, MSG_NOSIGNAL);
        if (w <= 0)
            return false;
        p += w;
        n -= (size_t)w;
    }
    return true;
}

bool read_all(int fd, uint8_t *p, size_t n)
{
    while (n) {
        ssize_t r = recv(fd, p, n, 0);
        if (r <= 0)
            return false;
        p += r;
        n -= (size_t)r;
    }
    return true;
}

struct conversation {
    JENP_handle_t handle;
    int fd;
};

// The transaction program of an incoming conversation.
void *pipe_tp(void *arg)
{
    conversation *c = static_cast<conversation *>(arg);
    JENP_csr_t *csr = nullptr;
    if (JENP1_NewChannel(c->handle, &csr) != 0) {
        close(c->fd);
        delete c;
        return nullptr;
    }
    static_cast<channel_area *>(csr->ctx.channel_area)->fd = c->fd;
    JENP1_AttachChannel(c->handle, csr, 1);
    delete c;
    return nullptr;
}

void *accept_loop(void *arg)
{
    transport_area *t = static_cast<transport_area *>(arg);
    for (;;) {
        int fd = accept4(t->listener, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0)
            continue;
        int one = 1;
        setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        pthread_t th;
        conversation *c = new conversation{t->handle, fd};
        if (pthread_create(&th, nullptr, pipe_tp, c) == 0)
            pthread_detach(th);
        else {
            close(fd);
            delete c;
        }
    }
    return nullptr;
}

void blank_text(char *field, size_t size, const char *text)
{
    memset(field, ' ', size);
    size_t n = strlen(text);
    memcpy(field, text, n < size ? n : size);
}

uint32_t fake_open(JENP_vctx_t *ctx, uint32_t, uint32_t, JEN1_caddr_t **cursor)
{
    JEN1_caddr_t *slot = *cursor;
    if (slot->length < sizeof(JENS1_epaddr_t))
        return JEN1_STC_BUFTOOSMALL;
    transport_area *t = static_cast<transport_area *>(ctx->transport_area);
    t->handle = ctx->handle;
    t->listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    int one = 1;
    setsockopt(t->listener, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in a = {};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const char *p = BSS1_GetEnv("FAKESNA_PORT", "0");
    a.sin_port = htons((uint16_t)atoi(p));
    socklen_t len = sizeof a;
    if (bind(t->listener, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0 || listen(t->listener, 64) != 0 ||
        getsockname(t->listener, reinterpret_cast<sockaddr *>(&a), &len) != 0)
        return JEN1_STC_CANTCREATELOCALLU;
    t->port = ntohs(a.sin_port);
    pthread_t th;
    if (pthread_create(&th, nullptr, accept_loop, t) != 0)
        return JEN1_STC_CANTDEFINELOCALTP;
    pthread_detach(th);

    JENS1_settings_t *s = static_cast<JENS1_settings_t *>(ctx->user);
    JENS1_epaddr_t *e = reinterpret_cast<JENS1_epaddr_t *>(slot->address);
    memset(e, 0, sizeof *e);
    char lu[16];
    snprintf(lu, sizeof lu, "P%u", (unsigned)t->port);
    blank_text(e->netid, 8, BSS1_GetEnv("FAKESNA_NETID", "FAKENET"));
    blank_text(e->luname, 8, lu);
    memcpy(e->mode, s->mode, 8);
    memcpy(e->tpname, s->tpname, 64);
    JENP1_ToEBCDIC(e->netid, 88);
    slot->length = sizeof *e;
    ++*cursor;
    return 0;
}

uint32_t fake_status(JENP_vctx_t *, JENP_pcb_t *, uint32_t) { return 0; }

uint32_t fake_new_channel(JENP_vctx_t *ctx, JEN1_caddr_t *partner, JEN0_epool_t **)
{
    JENS1_strings_t s;
    JENS1_GetStrings(partner, &s);
    if (s.luname_len < 2 || s.luname[0] != 'P')
        return JEN1_STC_CANTSETPARTNERLUNAME;
    char digits[8] = {};
    memcpy(digits, s.luname + 1, s.luname_len - 1 < 7 ? s.luname_len - 1 : 7);
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a = {};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons((uint16_t)atoi(digits));
    if (connect(fd, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0) {
        close(fd);
        return JEN1_STC_CANTALLOCATECONVERSATION;
    }
    int one = 1;
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    static_cast<channel_area *>(ctx->channel_area)->fd = fd;
    return 0;
}

// Like an APPC send: the pipe layer sees no failure here, only the next receive's.
uint32_t fake_send(JENP_vctx_t *ctx, uint8_t *data, uint32_t length, uint32_t)
{
    int fd = static_cast<channel_area *>(ctx->channel_area)->fd;
    uint8_t head[2] = {(uint8_t)(length >> 8), (uint8_t)length};
    if (write_all(fd, head, 2))
        write_all(fd, data, length);
    return 0;
}

uint32_t fake_receive(JENP_vctx_t *ctx, uint8_t *buffer, uint32_t size, uint32_t *length, uint32_t)
{
    int fd = static_cast<channel_area *>(ctx->channel_area)->fd;
    *length = 0;
    uint8_t head[2];
    if (!read_all(fd, head, 2))
        return JEN1_STC_DISCONNECTED;
    uint32_t n = (uint32_t)(head[0] << 8 | head[1]);
    if (n > size)
        return JEN1_STC_BUFTOOSMALL;
    if (!read_all(fd, buffer, n))
        return JEN1_STC_DISCONNECTED;
    *length = n;
    return 0;
}

uint32_t fake_delete(JENP_vctx_t *ctx)
{
    channel_area *c = static_cast<channel_area *>(ctx->channel_area);
    if (c->fd > 0) {
        shutdown(c->fd, SHUT_RDWR);
        close(c->fd);
    }
    c->fd = -1;
    return 0;
}

const JENP_pvt_t fake_vector = {
    0, sizeof(transport_area), 0, sizeof(channel_area), 0, fake_open, fake_status, fake_new_channel, fake_send,
    fake_receive, fake_delete, nullptr, nullptr, nullptr, nullptr, nullptr,
};

__attribute__((constructor)) void attach() { JENS1_RegisterPipe(&fake_vector, "com1"); }

} // namespace
