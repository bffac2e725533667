// Gateway relays and proxies. A connection enters a zone through a
// downstream interface and leaves through its upstream interface, holding one
// connection slot whose identifier (CIT) tags its relay records on the zone's
// links. Proxy interfaces carry plain TCP connections (clients that connect,
// or connections made to a service); relay interfaces carry one relay link to
// the peer gateway, on which every relayed connection travels as relay
// records: open, accept, close and data. Here: slots, the relay record
// header, the eight interface operations, the senders, and the making of
// connections, outbound bindings and listening sockets.
//
// A relayed connection, seen from one zone:
//   free slot --open (ProxyConnect / open record)--> in use, far side asked
//     --accept record--> in use, data both ways (ProxyRead / data records)
//     --close record, proxy disconnect or link loss--> released (CIT + 0x5000)
// A relay link: connected (RelayConnect or JENBG_Connect) --socket error, bad
//   header, destroy--> lost (RelayDisconnect releases its slots; an outbound
//   link is made again through the gateway service).
//
// Design notes
// - A slot's side words: a proxy side's connection handle, or for a relay side
//   the CIT the gateway across that link uses. For interface I and slot S,
//   I's own word is S.down when I is downstream (else S.up); the far side is
//   I's upstream with S.up when I is downstream, else S's owner with S.down.
// - Nothing is sent or connected under the zone's lock; every store into a
//   slot after that re-checks that the slot still holds its CIT.
// - The traffic thread runs the read operations (and so the connects for open
//   records, which block it, as designed); service threads write sockets.
#include "jenbg.h"
#include <arpa/inet.h>
#include <netinet/in.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <time.h>

RAS1_UNIT("JENBG", "1.1");

namespace {

JENBG_cvt_t *cvt()
{
    JENBG_cvt_t *c = nullptr;
    JENBG_LocateCVT(&c);
    return c;
}

void put_le32(uint8_t *p, uint32_t v)
{
    p[0] = (uint8_t)v;
    p[1] = (uint8_t)(v >> 8);
    p[2] = (uint8_t)(v >> 16);
    p[3] = (uint8_t)(v >> 24);
}

uint32_t get_le32(const uint8_t *p)
{
    return (uint32_t)p[0] | (uint32_t)p[1] << 8 | (uint32_t)p[2] << 16 | (uint32_t)p[3] << 24;
}

JENBG_idb_t *interface_of(JENBG_acb_t *acb)
{
    return acb->endpoint && acb->endpoint->binding ? acb->endpoint->binding->interface : nullptr;
}

bool downstream(const JENBG_idb_t *i) { return i->flags & JENBG_IF_DOWNSTREAM; }

// An interface's link handle is set and cleared by the threads that make and
// lose the link, and read by every thread that sends on it.
RES1_handle_t link_of(const JENBG_idb_t *i) { return i ? __atomic_load_n(&i->link, __ATOMIC_ACQUIRE) : 0; }

// Under the zone's lock.
JENBG_slot_t *find_locked(JENBG_zone_t *zone, uint32_t cit)
{
    uint32_t index = cit & JENBG_CIT_INDEX;
    if (index >= zone->maxconn || !(cit & JENBG_CIT_INUSE))
        return nullptr;
    JENBG_slot_t *s = &zone->slots[index];
    return s->id == cit ? s : nullptr;
}

void release_locked(JENBG_zone_t *zone, JENBG_slot_t *s)
{
    uint32_t cit = s->id;
    s->link = zone->free_head;
    zone->free_head = cit + 1;
    s->id = cit + JENBG_CIT_RELEASE;
    s->owner = nullptr;
    s->down = s->up = 0;
    s->asked = 0;
    --zone->active;
}

uint64_t now_ms()
{
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return (uint64_t)ts.tv_sec * 1000 + (uint64_t)ts.tv_nsec / 1000000;
}

// A record acts only on the slots of the interface it arrived on: those the
// interface owns, or whose owner has it as upstream. Identifiers are easy
// to guess, so a peer on one link must not reach another link's connections.
bool belongs(const JENBG_slot_t *s, const JENBG_idb_t *r)
{
    return s->owner && (s->owner == r || s->owner->upstream == r);
}

uint32_t &own_word(JENBG_idb_t *i, JENBG_slot_t *s) { return downstream(i) ? s->down : s->up; }

// The far side of slot S seen from interface I: interface and its word.
JENBG_idb_t *far_side(JENBG_idb_t *i, JENBG_slot_t *s, uint32_t **word)
{
    if (downstream(i)) {
        *word = &s->up;
        return i->upstream;
    }
    *word = &s->down;
    return s->owner;
}

uint32_t send_close(RES1_handle_t link, uint32_t cit, uint32_t status, bool empty)
{
    uint8_t p[4];
    put_le32(p, status);
    return JENBG_RelayTransmit(link, cit, JENBG_REC_CLOSE, p, empty ? 0 : 4);
}

uint32_t attach(uint32_t monitor, JENBG_acb_t *acb)
{
    JENB_attach_t el = {acb->asd, acb->handle, JENB_EV_READ | JENB_EV_WRITE};
    return JENB_SocketMonitorAttach(monitor, &el, 1);
}

void destroy(RES1_handle_t h)
{
    if (h)
        RES1_Destroy(h);
}

} // namespace

// --- relay record header --------------------------------------------------------------------

JVO_API void JENBG_PutHeader(uint8_t *h, uint32_t payload, uint8_t type, uint32_t cit)
{
    uint32_t length = payload + JENBG_HEADER;
    h[0] = (uint8_t)(length >> 8);
    h[1] = (uint8_t)length;
    h[2] = 0;
    h[3] = type;
    put_le32(h + 4, cit);
    uint8_t x = 0;
    for (int i = 0; i < 8; ++i)
        x ^= h[i];
    h[2] = x;
}

JVO_API uint32_t JENBG_GetHeader(const uint8_t *h, uint32_t *length, uint8_t *type, uint32_t *cit)
{
    uint8_t x = 0;
    for (int i = 0; i < 8; ++i)
        x ^= h[i];
    uint32_t len = (uint32_t)h[0] << 8 | h[1];
    *length = len;
    *type = h[3];
    *cit = get_le32(h + 4);
    if (x != 0 || len < JENBG_HEADER || len > JENBG_RECORD_MAX)
        return JEN1_STC_BADCONNECTIONID;
    return 0;
}

// --- slots ----------------------------------------------------------------------------------------

JVO_API uint32_t JENBG_TakeSlot(JENBG_zone_t *zone, JENBG_idb_t *owner, const char *peer)
{
    RAS1_ENTRY();
    uint32_t cit = 0;
    {
        bss1::guard g(zone->lock);
        if (zone->free_head != 0) {
            JENBG_slot_t *s = &zone->slots[(zone->free_head - 1) & JENBG_CIT_INDEX];
            zone->free_head = s->link;
            s->id |= JENBG_CIT_INUSE;
            s->link = 0;
            s->owner = owner;
            s->down = s->up = 0;
            s->asked = 0;
            ++zone->active;
            cit = s->id;
        }
    }
    if (cit && RAS1_ON(RAS1_STATE)) {
        if (peer)
            RAS1_Printf(RAS1__scope.epb(), __LINE__, "Allocated CIT %08lX to %s at %s\n", (unsigned long)cit, peer,
                        owner ? owner->name : "");
        else
            RAS1_Printf(RAS1__scope.epb(), __LINE__, "Allocated CIT %08lX for %s\n", (unsigned long)cit,
                        owner ? owner->name : "");
    }
    RAS1_RETURN(cit);
}

JVO_API JENBG_slot_t *JENBG_FindSlot(JENBG_zone_t *zone, uint32_t cit)
{
    bss1::guard g(zone->lock);
    return find_locked(zone, cit);
}

JVO_API int JENBG_ReleaseSlot(JENBG_zone_t *zone, uint32_t cit, const char *peer, const char *name)
{
    RAS1_ENTRY();
    int done = 0;
    {
        bss1::guard g(zone->lock);
        if (JENBG_slot_t *s = find_locked(zone, cit)) {
            release_locked(zone, s);
            done = 1;
        }
    }
    if (done && RAS1_ON(RAS1_STATE)) {
        if (peer)
            RAS1_Printf(RAS1__scope.epb(), __LINE__, "Released CIT %08lX from %s for %s\n", (unsigned long)cit, peer,
                        name ? name : "");
        else
            RAS1_Printf(RAS1__scope.epb(), __LINE__, "Releasing CIT %08lX for %s\n", (unsigned long)cit,
                        name ? name : "");
    }
    RAS1_RETURN(done);
}

// --- back-pressure ------------------------------------------------------------------------------
// A peer that stops reading must not make the gateway hold all that its
// other side sends: the traffic thread stops reading the socket whose data
// filled the queue (the monitor reports a socket again only once it is
// re-armed), and the sender that drains the queue re-arms it.

namespace {
thread_local JENBG_acb_t *current_source;

void resume(JENBG_zone_t *zone, RES1_handle_t destination);

bool pause_source(JENBG_zone_t *zone, JENBG_acb_t *destination)
{
    RAS1_ENTRY_NAMED("JENBG_Pause");
    JENBG_acb_t *src = current_source;
    if (!src || src == destination || __atomic_load_n(&src->paused, __ATOMIC_ACQUIRE))
        return false;
    bss1::guard g(zone->lock);
    if (zone->npaused == zone->cappaused) {
        uint32_t cap = zone->cappaused ? zone->cappaused * 2 : 16;
        void *grown = realloc(zone->paused, cap * sizeof(JENBG_pause_t));
        if (!grown)
            return false;   // not paused: the queue grows instead
        zone->paused = static_cast<JENBG_pause_t *>(grown);
        zone->cappaused = cap;
    }
    zone->paused[zone->npaused++] = {src->handle, destination->handle};
    __atomic_store_n(&src->paused, 1u, __ATOMIC_RELEASE);
    RAS1_PRINTF(RAS1_DETAIL, "reading %s paused for %s\n", src->peer, destination->peer);
    return true;
}

// After a pause was recorded: the queue may have drained below the low
// mark meanwhile, before the pause could be seen, and nobody would resume it.
void recheck(JENBG_zone_t *zone, JENBG_acb_t *destination)
{
    uint32_t queued;
    {
        bss1::guard g(*destination->lock);
        queued = destination->queued;
    }
    if (queued < JENBG_QUEUE_LOW)
        resume(zone, destination->handle);
}

void resume(JENBG_zone_t *zone, RES1_handle_t destination)
{
    RES1_handle_t sources[16];
    bool again = true;
    while (again) {
        uint32_t n = 0;
        {
            bss1::guard g(zone->lock);
            for (uint32_t i = 0; i < zone->npaused && n < 16;) {
                if (zone->paused[i].destination == destination) {
                    sources[n++] = zone->paused[i].source;
                    zone->paused[i] = zone->paused[--zone->npaused];
                } else {
                    ++i;
                }
            }
            again = n == 16;
        }
        for (uint32_t i = 0; i < n; ++i) {
            JENBG_acb_t *src = nullptr;
            res1::use u;
            if (u.take(sources[i], cvt()->acbtype, &src) != 0)
                continue;
            __atomic_store_n(&src->paused, 0u, __ATOMIC_RELEASE);
            JENB_SocketMonitorReset(zone->traffic_monitor, src->asd, 0, JENB_EV_READ, 0);
        }
        if (n)
            JENB_SocketMonitorSignal(zone->traffic_monitor, 0);
    }
}
} // namespace

void jenbg::reading(JENBG_acb_t *source) { current_source = source; }

void jenbg::drained(JENBG_acb_t *destination, uint32_t count)
{
    if (count + 1 != JENBG_QUEUE_LOW)
        return;
    JENBG_zone_t *zone = destination->zone;
    {
        bss1::guard g(zone->lock);
        if (zone->npaused == 0)
            return;
    }
    resume(zone, destination->handle);
}

void jenbg::release_paused(JENBG_zone_t *zone, RES1_handle_t destination)
{
    {
        bss1::guard g(zone->lock);
        if (zone->npaused == 0)
            return;
    }
    resume(zone, destination);
}

// --- senders ----------------------------------------------------------------------------------------

JVO_API uint32_t JENBG_SendBuffer(JENBG_zone_t *zone, JENBG_acb_t *acb, JEN1_buffer_t *b)
{
    RAS1_ENTRY();
    // The request holds a use of the record; a record already destroyed gets nothing queued.
    void *data = nullptr;
    if (RES1_Use(acb->handle, cvt()->acbtype, &data) != 0) {
        JEN1_FreeBuffer(b);
        RAS1_RETURN(JEN0_CODE_IF(RAS1_DETAIL, JEN1_STC_BADCIRCUITHANDLE));
    }
    bool request = false, full;
    {
        bss1::guard g(*acb->lock);
        b->chain = nullptr;
        if (acb->sq_last)
            acb->sq_last->chain = b;
        else
            acb->sq_first = b;
        acb->sq_last = b;
        full = ++acb->queued >= JENBG_QUEUE_HIGH;
        if (!(acb->flags & JENBG_ACB_SENDING)) {
            acb->flags |= JENBG_ACB_SENDING;
            request = true;
        }
    }
    if (full && pause_source(zone, acb))
        recheck(zone, acb);
    if (request && !(acb->endpoint && (acb->endpoint->binding->flags & JENBG_BD_TLS))) {
        // The sender's role is ours and the socket never blocks: write here
        // (the traffic thread after its current burst) instead of handing
        // over to a service thread. A TLS socket may wait inside a record,
        // so it keeps the service request.
        if (jenbg::defer(acb))
            RAS1_RETURN(0u);
        JENBG_Flush(acb);
        RES1_Drop(acb->handle);
        RAS1_RETURN(0u);
    }
    if (!request || JENBG_Request(zone, acb, JENBG_REQ_SEND) != 0) {
        if (request) {
            bss1::guard g(*acb->lock);
            acb->flags &= ~JENBG_ACB_SENDING;
        }
        RES1_Drop(acb->handle);
    }
    RAS1_RETURN(0u);
}

JVO_API uint32_t JENBG_RelayTransmit(RES1_handle_t link, uint32_t cit, uint8_t type, const void *payload,
                                     uint32_t length)
{
    RAS1_ENTRY();
    JENBG_acb_t *acb = nullptr;
    res1::use u;
    if (!link || u.take(link, cvt()->acbtype, &acb) != 0)
        RAS1_RETURN(JEN0_CODE_IF(RAS1_DETAIL, JEN1_STC_BADCIRCUITHANDLE));
    const uint8_t *p = static_cast<const uint8_t *>(payload);
    uint32_t left = length;
    do {
        JEN1_buffer_t *b = nullptr;
        uint32_t st = JEN1_GetBuffer(&b, acb->zone->pool, acb->zone->bufsize);
        if (st)
            RAS1_RETURN(st);
        memset(b->data, 0, JENBG_HEADER);
        uint32_t room = b->capacity < JENBG_RECORD_MAX ? b->capacity : JENBG_RECORD_MAX;
        uint32_t chunk = room - JENBG_HEADER;
        if (chunk > left)
            chunk = left;
        if (chunk)
            memcpy(b->data + JENBG_HEADER, p, chunk);
        JENBG_PutHeader(b->data, chunk, type, cit);
        b->length = chunk + JENBG_HEADER;
        RAS1_DUMP(RAS1_STATE, b->data, b->length, "outbound relay buffer\n");
        p += chunk;
        left -= chunk;
        st = JENBG_SendBuffer(acb->zone, acb, b);
        if (st)
            RAS1_RETURN(st);
    } while (left);
    RAS1_RETURN(0u);
}

JVO_API uint32_t JENBG_ProxyTransmit(RES1_handle_t conn, const void *data, uint32_t length)
{
    RAS1_ENTRY();
    JENBG_acb_t *acb = nullptr;
    res1::use u;
    if (!conn || u.take(conn, cvt()->acbtype, &acb) != 0)
        RAS1_RETURN(JEN0_CODE_IF(RAS1_DETAIL, JEN1_STC_BADCIRCUITHANDLE));
    const uint8_t *p = static_cast<const uint8_t *>(data);
    uint32_t left = length;
    while (left) {
        JEN1_buffer_t *b = nullptr;
        uint32_t st = JEN1_GetBuffer(&b, acb->zone->pool, acb->zone->bufsize);
        if (st)
            RAS1_RETURN(st);
        uint32_t chunk = b->capacity < left ? b->capacity : left;
        memcpy(b->data, p, chunk);
        b->length = chunk;
        RAS1_DUMP(RAS1_STATE, b->data, b->length, "outbound proxy buffer\n");
        p += chunk;
        left -= chunk;
        st = JENBG_SendBuffer(acb->zone, acb, b);
        if (st)
            RAS1_RETURN(st);
    }
    RAS1_RETURN(0u);
}

// --- connection records ---------------------------------------------------------------------------

uint32_t jenbg::socket_options(JENB_asd_t *asd, const JENBG_bdb_t *bd)
{
    uint32_t one = 1;
    uint32_t st = asd->methods->Alter(asd, &one, JENB_OPT_NODELAY);
    if (!st)
        st = asd->methods->Alter(asd, &one, JENB_OPT_NONBLOCK);
    if (!st) {
        asd->methods->Alter(asd, &one, JENB_OPT_KEEPALIVE);
        if (bd->flags & JENBG_BD_TLS)
            st = asd->methods->Alter(asd, &one, JENB_OPT_SECURE);
    }
    return st;
}

JVO_API uint32_t JENBG_UseACB(JENBG_acb_t **out, JENBG_zone_t *zone, JENBG_edb_t *endpoint, JENB_asd_t *asd)
{
    RAS1_ENTRY();
    *out = nullptr;
    uint8_t peer[28];
    memset(peer, 0, sizeof peer);
    uint32_t plen = 0;
    uint32_t st = asd->methods->GetRemote(asd, peer, sizeof peer, &plen);
    if (st)
        RAS1_RETURN(st);
    JENBG_acb_t *acb;
    {
        bss1::guard g(zone->lock);
        acb = zone->free_acbs;
        if (acb)
            zone->free_acbs = acb->next;
    }
    if (!acb)
        acb = static_cast<JENBG_acb_t *>(malloc(sizeof *acb));
    if (!acb)
        RAS1_RETURN(JEN0_CODE(JEN1_STC_NOMEMORY));
    memset(acb, 0, sizeof *acb);
    JENBG_cvt_t *c = cvt();
    {
        bss1::guard g(c->lock);
        acb->lock = &c->pool[c->next_lock];
        c->next_lock = (uint16_t)((c->next_lock + 1) % 16);
    }
    acb->zone = zone;
    acb->asd = asd;
    JENB_AddrToString(peer, acb->peer, sizeof acb->peer);
    acb->need = JENBG_HEADER;
    if (RES1_Create(&acb->handle, c->acbtype, 0, acb) != 0) {
        bss1::guard g(zone->lock);
        acb->next = zone->free_acbs;
        zone->free_acbs = acb;
        RAS1_RETURN(JEN0_CODE(JEN1_STC_NOMEMORY));
    }
    acb->endpoint = endpoint;
    *out = acb;
    RAS1_RETURN(0u);
}

JVO_API void JENBG_DestroyACB(void *data)
{
    RAS1_ENTRY();
    JENBG_acb_t *acb = static_cast<JENBG_acb_t *>(data);
    if (acb->endpoint) {
        JEN1_buffer_t *queues[2];
        {
            bss1::guard g(*acb->lock);
            queues[0] = acb->rq_first;
            queues[1] = acb->sq_first;
            acb->rq_first = acb->rq_last = acb->sq_first = acb->sq_last = nullptr;
        }
        for (JEN1_buffer_t *b : queues) {
            while (b) {
                JEN1_buffer_t *next = b->chain;
                JEN1_FreeBuffer(b);
                b = next;
            }
        }
        free(acb->rbuf);
        acb->rbuf = nullptr;
        acb->queued = 0;
        jenbg::release_paused(acb->zone, acb->handle);
        if (JENBG_idb_t *i = interface_of(acb))
            i->disconnect(acb);
    }
    if (acb->asd) {
        acb->asd->methods->Shutdown(acb->asd);
        JENB_SocketDestroy(acb->asd);
        acb->asd = nullptr;
    }
    JENBG_zone_t *zone = acb->zone;
    bss1::guard g(zone->lock);
    acb->next = zone->free_acbs;
    zone->free_acbs = acb;
}

// --- sockets ------------------------------------------------------------------------------------------

JVO_API uint32_t JENBG_BindLocal(JENBG_bdb_t *bd, JENBG_edb_t *local, JENB_asd_t **out)
{
    RAS1_ENTRY();
    *out = nullptr;
    uint8_t copy[28];
    memcpy(copy, local->addr, sizeof copy);
    uint32_t len = bd->iflist->addrlen;
    JENBG_portpool_t *pool = local->port == 0 ? bd->pool : nullptr;
    JENBG_gateway_t *gw = bd->interface->zone->gateway;
    // At most one try per pool port, then once more with a system-chosen port.
    uint32_t tries = pool ? pool->count : 0;
    for (;;) {
        bool from_pool = tries > 0;
        if (from_pool) {
            uint16_t port;
            {
                bss1::guard g(gw->lock);
                port = pool->ports[pool->cursor];
                pool->cursor = (uint16_t)((pool->cursor + 1) % pool->count);
            }
            --tries;
            uint16_t np = htons(port);
            memcpy(copy + 2, &np, 2);
        } else {
            memcpy(copy + 2, local->addr + 2, 2);
        }
        JENB_asd_t *asd = nullptr;
        uint32_t st = JENB_SocketCreate(&asd, bd->iflist, JENB_STREAM);
        if (st)
            RAS1_RETURN(st);
        RAS1_DUMP(RAS1_STATE, copy, len, "local binding\n");
        if (!from_pool && local->port == 0) {
            // Let connect() choose the port: a port picked at bind time cannot
            // be shared with other destinations nor taken over from TIME_WAIT,
            // so a gateway churning connections would run out of ports long
            // before a plain client does.
            int one = 1;
            setsockopt(asd->fd, IPPROTO_IP, IP_BIND_ADDRESS_NO_PORT, &one, sizeof one);
        }
        st = asd->methods->Bind(asd, copy, len);
        if (st == 0) {
            *out = asd;
            RAS1_RETURN(0u);
        }
        JENB_SocketDestroy(asd);
        if (!from_pool || st != JEN1_STC_ENDPOINTINUSE)
            RAS1_RETURN(st);
    }
}

JVO_API uint32_t JENBG_Connect(RES1_handle_t *out, JENBG_bdb_t *bd, JENBG_edb_t *remote, uint32_t cit, int relay)
{
    RAS1_ENTRY();
    JENB_asd_t *asd = nullptr;
    JENBG_edb_t *used = nullptr;
    for (JENBG_edb_t *r = remote; r && !asd; r = r->next) {
        for (JENBG_edb_t *l = bd->locals; l && !asd; l = l->next) {
            JENB_asd_t *s = nullptr;
            if (JENBG_BindLocal(bd, l, &s) != 0)
                continue;
            RAS1_DUMP(RAS1_STATE, r->addr, bd->iflist->addrlen, "connect\n");
            if (relay)
                s->flags |= JENB_ASD_QUIET;
            if (s->methods->Connect(s, r->addr, bd->iflist->addrlen) == 0) {
                asd = s;
                used = r;
            } else {
                JENB_SocketDestroy(s);
            }
        }
    }
    if (!asd)
        RAS1_RETURN(JEN0_CODE_IF(RAS1_DETAIL, JEN1_STC_CONNECTIONFAILURE));
    uint32_t st = jenbg::socket_options(asd, bd);
    JENBG_acb_t *acb = nullptr;
    JENBG_zone_t *zone = bd->interface->zone;
    if (!st)
        st = JENBG_UseACB(&acb, zone, used, asd);
    if (st) {
        JENB_SocketDestroy(asd);
        RAS1_RETURN(st);
    }
    acb->cit = cit;
    RES1_handle_t h = acb->handle;
    // Published before the link is reported active: a client that connects
    // on that report must find the link, or its open fails at once.
    __atomic_store_n(out, h, __ATOMIC_RELEASE);
    if (relay)
        RAS1_PRINTF(RAS1_ANY, "Interface %s connection active: %s\n", bd->interface->name, acb->peer);
    st = attach(zone->traffic_monitor, acb);
    RES1_Drop(h);
    RAS1_RETURN(st);
}

JVO_API uint32_t JENBG_Listen(JENBG_bdb_t *bd)
{
    RAS1_ENTRY();
    uint32_t st = 0;
    JENBG_zone_t *zone = bd->interface->zone;
    JENB_process_t *pb = JENB_ProcessConstructor(nullptr);
    for (JENBG_edb_t *e = bd->locals; e; e = e->next) {
        // An endpoint that already listens stays as it is: a retry after a
        // later binding failed must not trip over the earlier ones.
        if (e->listener)
            continue;
        RAS1_DUMP(RAS1_STATE, e->addr, bd->iflist->addrlen, "listen binding\n");
        JENB_asd_t *asd = nullptr;
        st = JENB_SocketCreate(&asd, bd->iflist, JENB_STREAM);
        if (st)
            RAS1_RETURN(st);
        uint32_t one = 1;
        if (pb->flags & JENB_PF_REUSE)
            st = asd->methods->Alter(asd, &one, JENB_OPT_REUSEADDR);
        uint8_t copy[28];
        memcpy(copy, e->addr, sizeof copy);
        if (!st)
            st = asd->methods->Bind(asd, copy, bd->iflist->addrlen);
        if (!st)
            st = asd->methods->Listen(asd, -1);
        if (!st) {
            JENB_attach_t el = {asd, (uintptr_t)e, JENB_EV_READ};
            st = JENB_SocketMonitorAttach(zone->conn_monitor, &el, 1);
        }
        if (st) {
            JENB_SocketDestroy(asd);
            RAS1_RETURN(st);
        }
        e->listener = asd;
    }
    RAS1_RETURN(st);
}

// --- relay interfaces -------------------------------------------------------------------------------

JVO_API uint32_t JENBG_RelayConnect(JENBG_bdb_t *bd, JENBG_acb_t *acb)
{
    RAS1_ENTRY();
    JENBG_idb_t *l = bd->interface;
    // While a link stands, a further connection is refused: taking it over
    // would hand every relayed connection's responses to whoever connected
    // last. The link is replaced only once the old one is lost.
    RES1_handle_t none = 0;
    if (!__atomic_compare_exchange_n(&l->link, &none, acb->handle, false, __ATOMIC_ACQ_REL, __ATOMIC_ACQUIRE)) {
        RAS1_PRINTF(RAS1_ANY, "Interface %s connection refused, link already established: %s\n", l->name,
                    acb->peer);
        RAS1_RETURN((uint32_t)JEN1_STC_CONNECTIONLIMITREACHED);
    }
    uint32_t st = attach(l->zone->traffic_monitor, acb);
    RAS1_PRINTF(RAS1_ANY, "Interface %s connection active: %s\n", l->name, acb->peer);
    RAS1_RETURN(st);
}

JVO_API void JENBG_RelayWritable(JENBG_acb_t *) {}

namespace {

// The connect asked for by an open record whose far side is proxy interface f.
void open_proxy(JENBG_idb_t *r, JENBG_zone_t *zone, JENBG_bdb_t *bd, uint32_t cit, uint32_t peer)
{
    RAS1_ENTRY_NAMED("JENBG_RelayOpen");
    RES1_handle_t h = 0;
    uint32_t st = JENBG_Connect(&h, bd, bd->remotes, cit, 0);
    if (st) {
        send_close(link_of(r), peer, st, false);
        JENBG_ReleaseSlot(zone, cit, nullptr, r->name);
        return;
    }
    bool kept = false;
    {
        bss1::guard g(zone->lock);
        if (JENBG_slot_t *s = find_locked(zone, cit)) {
            uint32_t *w;
            far_side(r, s, &w);
            *w = h;
            kept = true;
        }
    }
    if (!kept) {
        destroy(h);
        send_close(link_of(r), peer, 0, false);
        return;
    }
    uint8_t p[4];
    put_le32(p, cit);
    if (JENBG_RelayTransmit(link_of(r), peer, JENBG_REC_ACCEPT, p, 4) != 0) {
        JENBG_ReleaseSlot(zone, cit, nullptr, r->name);
        destroy(h);
    }
}

void handle_record(JENBG_acb_t *acb, JENBG_idb_t *r, uint8_t type, uint32_t cit, const uint8_t *payload,
                   uint32_t plen)
{
    RAS1_ENTRY_NAMED("JENBG_RelayRecord");
    JENBG_zone_t *zone = acb->zone;
    if (type == JENBG_REC_OPEN) {
        uint32_t s_cit = JENBG_TakeSlot(zone, r, nullptr);
        if (!s_cit) {
            send_close(link_of(r), cit, JEN1_STC_CONNECTIONLIMITREACHED, false);
            return;
        }
        JENBG_idb_t *f = nullptr;
        {
            bss1::guard g(zone->lock);
            JENBG_slot_t *s = find_locked(zone, s_cit);
            if (s) {
                own_word(r, s) = cit;
                uint32_t *w;
                f = far_side(r, s, &w);
                if (f && f != r && (f->flags & JENBG_IF_RELAY))
                    s->asked = now_ms();
            }
        }
        uint32_t st = 0;
        if (!f || f == r) {
            st = JEN1_STC_BADSERVICENAME;
        } else if (f->flags & JENBG_IF_RELAY) {
            st = JENBG_RelayTransmit(link_of(f), s_cit, JENBG_REC_OPEN, payload, plen);
        } else {
            JENBG_bdb_t *bd = f->bindings;
            while (bd && !(bd->service_len == plen && memcmp(bd->service, payload, plen) == 0))
                bd = bd->next;
            if (!bd) {
                st = JEN1_STC_BADSERVICENAME;
                RAS1_DUMP(RAS1_ERROR, payload, plen, "destination service not found\n");
            } else {
                open_proxy(r, zone, bd, s_cit, cit);
                return;
            }
        }
        if (st) {
            send_close(link_of(r), cit, st, false);
            JENBG_ReleaseSlot(zone, s_cit, nullptr, r->name);
        }
        return;
    }
    if (type > JENBG_REC_DATA)
        return;
    JENBG_idb_t *f = nullptr;
    uint32_t own = 0, farword = 0;
    bool released = false;
    {
        bss1::guard g(zone->lock);
        JENBG_slot_t *s = find_locked(zone, cit);
        if (!s) {
            JEN0_CODE_IF(RAS1_DETAIL, JEN1_STC_BADCONNECTIONID);
            return;
        }
        if (!belongs(s, r)) {
            RAS1_PRINTF(RAS1_ERROR, "Record type %u for CIT %08lX of another interface dropped: %s from %s\n",
                        (unsigned)type, (unsigned long)cit, r->name, acb->peer);
            return;
        }
        uint32_t *w;
        f = far_side(r, s, &w);
        if (type == JENBG_REC_ACCEPT) {
            s->asked = 0;
            if (plen == 4)
                own_word(r, s) = get_le32(payload);
        }
        own = own_word(r, s);
        farword = *w;
        if (type == JENBG_REC_CLOSE) {
            release_locked(zone, s);
            released = true;
        }
    }
    if (released)
        RAS1_PRINTF(RAS1_STATE, "Releasing CIT %08lX for %s\n", (unsigned long)cit, r->name);
    uint32_t st = 0;
    bool is_relay = f && (f->flags & JENBG_IF_RELAY);
    switch (type) {
    case JENBG_REC_ACCEPT:
        if (plen != 4 || !f) {
            send_close(link_of(r), own, 0, true);
            JENBG_ReleaseSlot(zone, cit, nullptr, r->name);
            // The side that asked for the connection goes too: left open, a
            // client would wait for ever and its descriptor would leak.
            if (is_relay)
                send_close(link_of(f), farword, JEN1_STC_CONNECTIONFAILURE, false);
            else if (f)
                destroy(farword);
            return;
        }
        if (is_relay) {
            uint8_t p[4];
            put_le32(p, cit);
            st = JENBG_RelayTransmit(link_of(f), farword, JENBG_REC_ACCEPT, p, 4);
        } else {
            JENBG_acb_t *conn = nullptr;
            res1::use u;
            if (u.take(farword, cvt()->acbtype, &conn) != 0) {
                send_close(link_of(r), own, 0, true);
                JENBG_ReleaseSlot(zone, cit, nullptr, r->name);
                return;
            }
            if (attach(zone->traffic_monitor, conn) != 0)
                RES1_Destroy(farword);
        }
        break;
    case JENBG_REC_CLOSE:
        // Data records that came before the close may still wait in the
        // client's send queue: they are written before the client goes.
        if (is_relay)
            JENBG_RelayTransmit(link_of(f), farword, JENBG_REC_CLOSE, payload, plen);
        else if (farword)
            JENBG_CloseAfterDrain(farword);
        return;
    case JENBG_REC_DATA:
        if (is_relay)
            st = JENBG_RelayTransmit(link_of(f), farword, JENBG_REC_DATA, payload, plen);
        else if (f)
            st = JENBG_ProxyTransmit(farword, payload, plen);
        break;
    default:
        return;
    }
    if (st) {
        send_close(link_of(r), own, st, false);
        JENBG_ReleaseSlot(zone, cit, nullptr, r->name);
    }
}

} // namespace

JVO_API uint32_t JENBG_RelayRead(JENBG_acb_t *acb, JEN1_buffer_t *buffer)
{
    RAS1_ENTRY();
    JENBG_idb_t *r = interface_of(acb);
    JEN1_UseBuffer(buffer);
    buffer->chain = nullptr;
    if (acb->rq_last)
        acb->rq_last->chain = buffer;
    else
        acb->rq_first = buffer;
    acb->rq_last = buffer;
    while (acb->rq_first) {
        JEN1_buffer_t *b = acb->rq_first;
        if (acb->cap < acb->need) {
            uint32_t unit = b->capacity ? b->capacity : JENBG_ZONEBUF;
            uint32_t cap = (acb->need + unit - 1) / unit * unit;
            uint8_t *n = static_cast<uint8_t *>(realloc(acb->rbuf, cap));
            if (!n)
                RAS1_RETURN(JEN0_CODE(JEN1_STC_NOMEMORY));
            acb->rbuf = n;
            acb->cap = cap;
        }
        uint32_t take = acb->need - acb->pos;
        if (take > b->length)
            take = b->length;
        memcpy(acb->rbuf + acb->pos, b->data, take);
        acb->pos += take;
        b->data += take;
        b->length -= take;
        if (b->length == 0) {
            acb->rq_first = b->chain;
            if (!acb->rq_first)
                acb->rq_last = nullptr;
            b->chain = nullptr;
            JEN1_FreeBuffer(b);
        }
        uint32_t length = 0, cit = 0;
        uint8_t type = 0;
        if (acb->pos == JENBG_HEADER && !acb->header) {
            if (JENBG_GetHeader(acb->rbuf, &length, &type, &cit) != 0) {
                RAS1_DUMP(RAS1_ERROR, acb->rbuf, JENBG_HEADER, "invalid relay record header\n");
                RES1_Destroy(acb->handle);
                RAS1_RETURN((uint32_t)JEN1_STC_BADCONNECTIONID);
            }
            acb->header = 1;
            acb->need = length;
        }
        RAS1_PRINTF(RAS1_STATE, "pos=%u, need=%u\n", acb->pos, acb->need);
        if (acb->pos == acb->need && acb->header) {
            RAS1_DUMP(RAS1_STATE, acb->rbuf, acb->need, "Complete relay record received\n");
            JENBG_GetHeader(acb->rbuf, &length, &type, &cit);
            acb->pos = 0;
            acb->need = JENBG_HEADER;
            acb->header = 0;
            if (r)
                handle_record(acb, r, type, cit, acb->rbuf + JENBG_HEADER, length - JENBG_HEADER);
        }
    }
    RAS1_RETURN(0u);
}

JVO_API void JENBG_RelayDisconnect(JENBG_acb_t *acb)
{
    RAS1_ENTRY();
    JENBG_idb_t *l = interface_of(acb);
    if (!l)
        return;
    JENBG_zone_t *zone = l->zone;
    RES1_handle_t mine = acb->handle;
    bool current = __atomic_compare_exchange_n(&l->link, &mine, 0u, false, __ATOMIC_ACQ_REL, __ATOMIC_ACQUIRE);
    if (!current && !(l->flags & JENBG_IF_OUTBOUND)) {
        // A refused connection never was the link: the link's relayed
        // connections are not its to end.
        RAS1_PRINTF(RAS1_STATE, "Interface %s refused connection closed: %s\n", l->name, acb->peer);
        return;
    }
    RAS1_PRINTF(RAS1_ANY, "Interface %s connection lost: %s\n", l->name, acb->peer);
    for (uint32_t i = 0; i < zone->maxconn; ++i) {
        JENBG_idb_t *f = nullptr;
        uint32_t word = 0, cit = 0;
        {
            bss1::guard g(zone->lock);
            JENBG_slot_t *s = &zone->slots[i];
            if (!(s->id & JENBG_CIT_INUSE) || !s->owner)
                continue;
            if (downstream(l) ? s->owner == l : s->owner->upstream == l) {
                uint32_t *w;
                f = far_side(l, s, &w);
                word = *w;
                cit = s->id;
                release_locked(zone, s);
            }
        }
        if (!cit)
            continue;
        RAS1_PRINTF(RAS1_STATE, "Releasing CIT %08lX for %s\n", (unsigned long)cit, l->name);
        if (f && (f->flags & JENBG_IF_RELAY)) {
            if (link_of(f))
                send_close(link_of(f), word, JEN1_STC_DISCONNECTED, false);
        } else {
            destroy(word);
        }
    }
    // A stale link that was already replaced asks for nothing.
    if ((l->flags & JENBG_IF_OUTBOUND) && (current || !link_of(l)))
        JENBG_Request(zone, l, JENBG_REQ_OPEN);
}

// --- proxy interfaces ----------------------------------------------------------------------------------

JVO_API uint32_t JENBG_ProxyConnect(JENBG_bdb_t *bd, JENBG_acb_t *acb)
{
    RAS1_ENTRY();
    JENBG_idb_t *p = bd->interface;
    JENBG_zone_t *zone = p->zone;
    uint32_t cit = JENBG_TakeSlot(zone, p, acb->peer);
    if (!cit)
        RAS1_RETURN(JEN0_CODE_IF(RAS1_DETAIL, JEN1_STC_CONNECTIONLIMITREACHED));
    acb->cit = cit;
    {
        bss1::guard g(zone->lock);
        if (JENBG_slot_t *s = find_locked(zone, cit)) {
            own_word(p, s) = acb->handle;
            s->asked = now_ms();
        }
    }
    RES1_handle_t link = link_of(p->upstream);
    uint32_t st = JENBG_RelayTransmit(link, cit, JENBG_REC_OPEN, bd->service, bd->service_len);
    RAS1_RETURN(st);
}

JVO_API uint32_t JENBG_ProxyRead(JENBG_acb_t *acb, JEN1_buffer_t *buffer)
{
    RAS1_ENTRY();
    JENBG_idb_t *p = interface_of(acb);
    JENBG_zone_t *zone = acb->zone;
    RES1_handle_t link = 0;
    uint32_t peer = 0;
    {
        bss1::guard g(zone->lock);
        JENBG_slot_t *s = p ? find_locked(zone, acb->cit) : nullptr;
        if (s) {
            uint32_t *w;
            JENBG_idb_t *f = far_side(p, s, &w);
            link = link_of(f);
            peer = *w;
        }
    }
    RAS1_DUMP(RAS1_STATE, buffer->data, buffer->length, "inbound proxy buffer, RxLen=%u, RxNeed=%u\n",
              buffer->length, buffer->capacity);
    if (!link)
        RAS1_RETURN(JEN0_CODE_IF(RAS1_DETAIL, JEN1_STC_BADCONNECTIONID));
    RAS1_RETURN(JENBG_RelayTransmit(link, peer, JENBG_REC_DATA, buffer->data, buffer->length));
}

JVO_API void JENBG_ProxyWritable(JENBG_acb_t *) {}

JVO_API void JENBG_ProxyDisconnect(JENBG_acb_t *acb)
{
    RAS1_ENTRY();
    JENBG_idb_t *p = interface_of(acb);
    JENBG_zone_t *zone = acb->zone;
    RES1_handle_t link = 0;
    uint32_t peer = 0;
    uint32_t cit = acb->cit;
    bool released = false;
    if (cit && p) {
        bss1::guard g(zone->lock);
        if (JENBG_slot_t *s = find_locked(zone, cit)) {
            uint32_t *w;
            JENBG_idb_t *f = far_side(p, s, &w);
            link = link_of(f);
            peer = *w;
            release_locked(zone, s);
            released = true;
        }
    }
    if (released)
        RAS1_PRINTF(RAS1_STATE, "Released CIT %08lX from %s for %s\n", (unsigned long)cit, acb->peer, p->name);
    if (link)
        send_close(link, peer, JEN1_STC_DISCONNECTED, false);
    acb->cit = 0;
}

JVO_API void JENBG_SweepOpens(JENBG_zone_t *zone)
{
    RAS1_ENTRY();
    uint64_t now = now_ms();
    if (now - zone->swept < 1000)
        return;
    zone->swept = now;
    uint64_t limit = (uint64_t)zone->open_limit * 1000;
    for (uint32_t i = 0; i < zone->maxconn; ++i) {
        JENBG_idb_t *owner = nullptr;
        uint32_t word = 0, cit = 0;
        {
            bss1::guard g(zone->lock);
            JENBG_slot_t *s = &zone->slots[i];
            if (!(s->id & JENBG_CIT_INUSE) || !s->asked || now - s->asked < limit)
                continue;
            owner = s->owner;
            word = owner ? own_word(owner, s) : 0;
            cit = s->id;
            release_locked(zone, s);
        }
        RAS1_PRINTF(RAS1_ERROR, "Open of CIT %08lX unanswered for %u s: released for %s\n", (unsigned long)cit,
                    zone->open_limit, owner ? owner->name : "");
        // The side that asked is told: a relay by a close record, a client by
        // the end of its connection.
        if (owner && (owner->flags & JENBG_IF_RELAY))
            send_close(link_of(owner), word, JEN1_STC_CONNECTIONFAILURE, false);
        else
            destroy(word);
    }
}
