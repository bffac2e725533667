// The TLS provider JENBE: lays a TLS session of the toolkit layer (kyvrel)
// over a connected socket descriptor when the socket layer asks with alter
// option 6, and takes it down when the descriptor closes. It owns no
// sockets and no threads: raw bytes move through the descriptor's previous
// vector, inside the toolkit's calls, on the caller's thread.
//
// Design notes
// - The environment (key database, stash, label) is set up once per
//   process with the anchor; when that fails the socket layer gets no
//   secure vector and the process has no "ssl" or "spipe" sequences.
// - A handshake runs on the thread that connected or accepted, under no
//   lock of ours. Its raw reads and writes wait for the socket, each wait
//   cut to what is left of one deadline for the whole handshake
//   (JENBE_HANDSHAKE_TIMEOUT seconds, default 30), so a silent or trickling
//   peer cannot hold an accepting thread for long. A blocking socket is
//   made non-blocking for the handshake and restored afterwards.
// - After the handshake a raw read never waits: it hands the toolkit what
//   has arrived, and the toolkit keeps a partial record until the rest
//   comes. A receive therefore returns JEN1_STC_NOTREADY instead of
//   blocking, also after a record that carries no data (a TLS 1.3 ticket
//   or key update). Callers receive under their server's lock, where a
//   network wait would stall every other connection of the server.
// - Raw writes wait for writability (up to 30 seconds each), except while
//   the session closes.
// - Toolkit reads and writes of a session run under its session lock, one
//   of 16 handed out in turn.
#include "jenbe_int.h"

#include <fcntl.h>
#include <new>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

RAS1_UNIT("JENBE", "1.1");

namespace jenbe {
namespace {

const uint32_t READ_WAIT = 120, WRITE_WAIT = 30;

int64_t now_ms()
{
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return (int64_t)ts.tv_sec * 1000 + ts.tv_nsec / 1000000;
}

JENB_methods_t secure;

session *session_of(JENB_asd_t *asd) { return static_cast<session *>(asd->layer); }

uint32_t unavailable_bind(JENB_asd_t *, void *, uint32_t) { return JEN1_STC_FUNCTIONUNAVAILABLE; }
uint32_t unavailable_connect(JENB_asd_t *, const void *, uint32_t) { return JEN1_STC_FUNCTIONUNAVAILABLE; }
uint32_t unavailable_accept(JENB_asd_t **, JENB_asd_t *, void *, uint32_t, uint32_t *)
{
    return JEN1_STC_FUNCTIONUNAVAILABLE;
}
uint32_t unavailable_listen(JENB_asd_t *, int32_t) { return JEN1_STC_FUNCTIONUNAVAILABLE; }
uint32_t unavailable_sendto(JENB_asd_t *, const void *, uint32_t, const void *, uint32_t)
{
    return JEN1_STC_FUNCTIONUNAVAILABLE;
}
uint32_t unavailable_recvfrom(JENB_asd_t *, void *, uint32_t, uint32_t *, void *, uint32_t, uint32_t *)
{
    return JEN1_STC_FUNCTIONUNAVAILABLE;
}

// Seconds to wait now: the usual wait, cut to what is left of the handshake;
// 0 when the handshake is out of time.
int32_t wait_seconds(session *s, uint32_t usual)
{
    if (s->flags & SESSION_DATA)
        return (int32_t)usual;
    int64_t left = s->deadline - now_ms();
    if (left <= 0)
        return 0;
    int64_t secs = (left + 999) / 1000;
    return (int32_t)(secs < usual ? secs : usual);
}

JENB_asd_t *asd_of(const void *user)
{
    JENB_asd_t *asd;
    memcpy(&asd, user, sizeof asd);
    return asd;
}

// One text attribute line of the environment trace block.
void trace_attribute(BSS1_format_t *out, kyv_handle_t env, const char *name, int attribute)
{
    const char *v = nullptr;
    int len = 0;
    if (kyv_attribute_get_buffer(env, attribute, &v, &len) == 0 && len > 0)
        BSS1_PrintFormat(out, "%24s: %.*s\n", name, len, v);
}

// Sets up the toolkit environment; its first failing step ends the set-up.
void ssl_provider_constructor(anchor *a)
{
    RAS1_ENTRY();
    kyv_handle_t env = nullptr;
    int st = kyv_environment_open(&env);
    const char *label = BSS1_GetEnv("JENBE_KEY_LABEL=KYV_KEY_LABEL", nullptr);
    if (!st && label)
        st = kyv_attribute_set_buffer(env, KYV_ATTR_KEYRING_LABEL, label, 0);
    if (!st)
        st = kyv_attribute_set_buffer(env, KYV_ATTR_KEYRING_FILE,
                                      BSS1_GetEnv("JENBE_KEYRING_FILE=KYV_KEYRING_FILE", "jenbe.kdb"), 0);
    if (!st)
        st = kyv_attribute_set_buffer(env, KYV_ATTR_KEYRING_STASH,
                                      BSS1_GetEnv("JENBE_KEYRING_STASH=KYV_KEYRING_STASH", "jenbe.sth"), 0);
    kyv_io_callback_t io = {read_kyv, write_kyv};
    if (!st)
        st = kyv_attribute_set_callback(env, KYV_ATTR_IO_CALLBACK, &io);
    if (!st)
        st = kyv_environment_init(env);
    a->environment = env;
    if (env) {
        const char *w = nullptr;
        int wl = 0;
        if (kyv_attribute_get_buffer(env, KYV_ATTR_WARNINGS, &w, &wl) == 0)
            RAS1_PRINTF(RAS1_ERROR, "%.*s", wl, w);
    }
    if (st) {
        JENBE_Diagnose(RAS1__scope.epb(), __LINE__, nullptr, st, 0);
        return;
    }
    a->flags |= ANCHOR_READY;
    BSS1_format_t *out = nullptr;
    if (RAS1_ON(RAS1_ANY) && RAS1_BeginFormat(RAS1__scope.epb(), __LINE__, RAS1_REC_FORMAT, &out) == 0 && out) {
        BSS1_PrintFormat(out, "Kyvrel Environment\n");
        trace_attribute(out, env, "Keyring File", KYV_ATTR_KEYRING_FILE);
        trace_attribute(out, env, "Keyring Stash File", KYV_ATTR_KEYRING_STASH);
        trace_attribute(out, env, "Keyring Label", KYV_ATTR_KEYRING_LABEL);
        trace_attribute(out, env, "SSL V2 CipherSpecs", KYV_ATTR_V2_CIPHERS);
        trace_attribute(out, env, "SSL V3 CipherSpecs", KYV_ATTR_V3_CIPHERS);
        trace_attribute(out, env, "TTLS CipherSpecs", KYV_ATTR_TLS_CIPHERS);
        BSS1_EndFormat(out);
    }
}

void static_constructor(void *block)
{
    anchor *a = static_cast<anchor *>(block);
    for (auto &l : a->locks)
        BSS1_InitializeLock(&l);
    a->handshake_limit = 30;
    unsigned u = 0;
    char extra;
    const char *v = BSS1_GetEnv("JENBE_HANDSHAKE_TIMEOUT", nullptr);
    if (v && sscanf(v, "%u%c", &u, &extra) == 1 && u > 0)
        a->handshake_limit = u;
    ssl_provider_constructor(a);
}

BSS1_procdesc_t anchor_desc = {sizeof(anchor), static_constructor, nullptr, 0, nullptr};

// Opens the toolkit session and runs the handshake (the session block is
// already on the descriptor). A failure before the session type is set
// undoes everything; later ones leave the session for the close.
uint32_t ssl_provider_open(anchor *a, JENB_asd_t *asd, session *s)
{
    RAS1_ENTRY();
    int st = kyv_secure_soc_open(a->environment, &s->socket);
    if (!st)
        st = kyv_attribute_set_buffer(s->socket, KYV_ATTR_USER_DATA, &asd, sizeof asd);
    if (st) {
        if (s->socket)
            kyv_secure_soc_close(&s->socket);
        asd->layer = s->next;
        asd->methods = s->previous;
        free(s);
        RAS1_RETURN(JENBE_Diagnose(RAS1__scope.epb(), __LINE__, asd, st, 0));
    }
    s->flags |= SESSION_OPEN;
    {
        bss1::guard g(a->locks[0]);
        s->lock = &a->locks[a->next_lock];
        a->next_lock = (a->next_lock + 1) % 16;
    }
    bool client = asd->flags & JENB_ASD_CONNECTED;
    st = kyv_attribute_set_enum(s->socket, KYV_ATTR_SESSION_TYPE, client ? KYV_CLIENT_SESSION : KYV_SERVER_SESSION);
    if (st)
        RAS1_RETURN(JENBE_Diagnose(RAS1__scope.epb(), __LINE__, asd, st, 0));
    // The handshake waits through the socket itself, bounded by its deadline.
    int fl = fcntl(asd->fd, F_GETFL);
    bool blocking = fl >= 0 && !(fl & O_NONBLOCK);
    uint32_t on = 1, off = 0;
    if (blocking)
        s->previous->Alter(asd, &on, JENB_OPT_NONBLOCK);
    s->deadline = now_ms() + (int64_t)a->handshake_limit * 1000;
    st = kyv_secure_soc_init(s->socket);
    s->flags |= SESSION_DATA;
    if (blocking)
        s->previous->Alter(asd, &off, JENB_OPT_NONBLOCK);
    if (st)
        RAS1_RETURN(JENBE_Diagnose(RAS1__scope.epb(), __LINE__, asd, st, 0));
    if (RAS1_ON(RAS1_STATE)) {
        const char *p = nullptr;
        int pl = 0;
        kyv_attribute_get_buffer(s->socket, KYV_ATTR_PROTOCOL, &p, &pl);
        RAS1_Printf(RAS1__scope.epb(), __LINE__, "ASD=%p: %.*s session established as %s\n", (void *)asd, pl,
                    p ? p : "", client ? "client" : "server");
    }
    RAS1_RETURN(0u);
}

} // namespace

anchor *the_anchor() { return static_cast<anchor *>(BSS1_RESOLVE_PROCESS(&anchor_desc)); }

const JENB_methods_t *secure_vector() { return &secure; }

void secure_methods(JENB_process_t *process, const JENB_methods_t **field)
{
    RAS1_ENTRY();
    anchor *a = the_anchor();
    if (!(a->flags & ANCHOR_READY))
        return;
    const JENB_methods_t *base = process->base;
    secure = JENB_methods_t{
        unavailable_bind,   base->GetLocal,      base->GetRemote,     base->Shutdown,     JENBE_Close,
        base->Query,        JENBE_Alter,         unavailable_connect, unavailable_accept, unavailable_listen,
        JENBE_Transmit,     JENBE_Receive,       unavailable_sendto,  unavailable_recvfrom, base->MonitorUse,
        base->MonitorDrop,
    };
    a->socket_layer = process;
    *field = &secure;
}

} // namespace jenbe

using namespace jenbe;

uint32_t JENBE_Diagnose(RAS1_epb_t *epb, uint32_t line, JENB_asd_t *asd, int status, int)
{
    uint32_t classes = RAS1_Classes(epb);
    if ((status != 0 && (classes & RAS1_STATE)) || (!asd && (classes & RAS1_ANY)))
        RAS1_Printf(epb, line, "Kyvrel error %d: %s\n", status, kyv_strerror(status));
    if (classes & RAS1_ERROR)
        return JEN0_Code(epb, line, JEN1_STC_DISCONNECTED, 0);
    return JEN1_STC_DISCONNECTED;
}

uint32_t JENBE_Alter(JENB_asd_t *asd, const void *value, uint32_t option)
{
    RAS1_ENTRY();
    if (option != JENB_OPT_SECURE) {
        session *s = asd->methods == &secure ? session_of(asd) : nullptr;
        const JENB_methods_t *below = s ? s->previous : JENB_BaseMethods();
        RAS1_RETURN(below->Alter(asd, value, option));
    }
    if (asd->methods == &secure)
        RAS1_RETURN(0u);
    anchor *a = the_anchor();
    if (!(a->flags & ANCHOR_READY))
        RAS1_RETURN(JEN0_CODE(JEN1_STC_SECUREENDPOINTUNAVAILABLE));
    session *s = static_cast<session *>(calloc(1, sizeof(session)));
    if (!s)
        RAS1_RETURN(JEN0_CODE(JEN1_STC_NOMEMORY));
    s->position = s->buffer;
    s->next = asd->layer;
    s->previous = asd->methods;
    asd->layer = s;
    asd->methods = &secure;
    RAS1_RETURN(ssl_provider_open(a, asd, s));
}

uint32_t JENBE_Receive(JENB_asd_t *asd, void *buffer, uint32_t length, uint32_t *count)
{
    RAS1_ENTRY();
    session *s = session_of(asd);
    *count = 0;
    if (length == 0)
        RAS1_RETURN(0u);
    for (;;) {
        if (s->count == 0 && !(s->flags & SESSION_FULL)) {
            uint32_t got = 0;
            uint32_t st = s->previous->Receive(asd, s->buffer, READ_AHEAD, &got);
            if (st)
                RAS1_RETURN(st);
            s->position = s->buffer;
            s->count = (uint16_t)got;
        }
        s->flags &= ~SESSION_FULL;
        int n = 0;
        int st;
        {
            bss1::guard g(*s->lock);
            st = kyv_secure_soc_read(s->socket, buffer, (int)length, &n);
        }
        // A record without data (or only part of one) was taken: go on while
        // raw bytes wait, else the raw receive above says NOTREADY.
        if (st == KYV_WOULD_BLOCK)
            continue;
        if (st)
            RAS1_RETURN(JENBE_Diagnose(RAS1__scope.epb(), __LINE__, asd, st, 0));
        if (n > 0 && (uint32_t)n == length)
            s->flags |= SESSION_FULL;
        *count = (uint32_t)n;
        RAS1_RETURN(0u);
    }
}

uint32_t JENBE_Transmit(JENB_asd_t *asd, const void *buffer, uint32_t length, uint32_t *count)
{
    RAS1_ENTRY();
    session *s = session_of(asd);
    *count = 0;
    int n = 0;
    int st;
    {
        bss1::guard g(*s->lock);
        st = kyv_secure_soc_write(s->socket, buffer, (int)length, &n);
    }
    if (st)
        RAS1_RETURN(JENBE_Diagnose(RAS1__scope.epb(), __LINE__, asd, st, 0));
    *count = (uint32_t)n;
    RAS1_RETURN(0u);
}

uint32_t JENBE_Close(JENB_asd_t *asd)
{
    RAS1_ENTRY();
    session *s = session_of(asd);
    if (s->flags & SESSION_OPEN) {
        s->flags &= ~SESSION_OPEN;
        s->flags |= SESSION_CLOSING;
        bss1::guard g(*s->lock);
        kyv_secure_soc_close(&s->socket);
    }
    asd->methods = s->previous;
    asd->layer = s->next;
    free(s);
    RAS1_RETURN(asd->methods->Close(asd));
}

int read_kyv(const void *user, void *buffer, int length)
{
    RAS1_ENTRY();
    JENB_asd_t *asd = asd_of(user);
    session *s = session_of(asd);
    uint8_t *out = static_cast<uint8_t *>(buffer);
    int done = 0;
    if (s->count) {
        int n = s->count < length ? s->count : length;
        memcpy(out, s->position, (size_t)n);
        s->position += n;
        s->count = (uint16_t)(s->count - n);
        done = n;
    }
    int result = done;
    while (done < length) {
        // After the handshake whatever has arrived is enough.
        if (done && (s->flags & SESSION_DATA))
            break;
        uint32_t got = 0;
        uint32_t st = s->previous->Receive(asd, out + done, (uint32_t)(length - done), &got);
        if (st == 0) {
            done += (int)got;
            result = done;
            continue;
        }
        if (st == JEN1_STC_NOTREADY) {
            if (s->flags & SESSION_DATA) {
                result = KYV_IO_RETRY;
                break;
            }
            int32_t secs = wait_seconds(s, READ_WAIT);
            if (secs > 0 && JENB_SocketWait(asd, secs, JENB_EV_READ, nullptr) == 0)
                continue;
            RAS1_PRINTF(RAS1_STATE, "ASD=%p: no handshake data in time\n", (void *)asd);
            result = -1;
            break;
        }
        result = st == JEN1_STC_DISCONNECTED ? 0 : -1;
        break;
    }
    if (result > 0 && RAS1_ON(RAS1_INPUT) && RAS1_ON(RAS1_DETAIL))
        RAS1_Dump(RAS1__scope.epb(), __LINE__, buffer, (uint32_t)result, "inbound buffer ...\n");
    return result;
}

int write_kyv(const void *user, void *buffer, int length)
{
    RAS1_ENTRY();
    JENB_asd_t *asd = asd_of(user);
    session *s = session_of(asd);
    const uint8_t *in = static_cast<const uint8_t *>(buffer);
    int done = 0, result = length;
    while (done < length) {
        uint32_t sent = 0;
        uint32_t st = s->previous->Transmit(asd, in + done, (uint32_t)(length - done), &sent);
        if (st == 0) {
            done += (int)sent;
            continue;
        }
        if (st == JEN1_STC_NOTREADY && !(s->flags & SESSION_CLOSING)) {
            int32_t secs = wait_seconds(s, WRITE_WAIT);
            if (secs > 0 && JENB_SocketWait(asd, secs, JENB_EV_WRITE, nullptr) == 0)
                continue;
        }
        result = st == JEN1_STC_DISCONNECTED ? 0 : -1;
        break;
    }
    if (RAS1_ON(RAS1_OUTPUT) && RAS1_ON(RAS1_DETAIL))
        RAS1_Dump(RAS1__scope.epb(), __LINE__, buffer, (uint32_t)length, "iStat=%d, output buffer ...\n", result);
    return result;
}
