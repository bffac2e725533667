// Gateway start-up, monitors and service. The process-wide gateway anchor;
// the start-up epilogue that the socket layer queues, which loads the
// document named by JEN_GATEWAY and opens the gateway; the console set
// "gateway"; opening a built gateway (its service queue, and per zone a
// buffer pool, a connection monitor and a traffic monitor with one thread
// each); the two zone threads; and the gateway service, which opens
// interfaces (connect or listen) and writes queued buffers to sockets.
//
// Design notes
// - A gateway is opened once and never closed; its zone threads live until
//   their monitor wait fails (the traffic thread also when no buffer can be
//   reserved). Failed interface opens are retried every 30 seconds.
// - One sender at a time per record: whoever sets the record's sending flag
//   (under its pool lock) writes its queue until it is empty or the socket
//   would block. A plain socket is written at once by the thread that queued
//   the buffer; a TLS socket, which may wait inside a record, only by a
//   service request. A socket that would block waits for its writable
//   report. The pool lock guards the send queue and the flags, the only data
//   the zone threads and the service threads share besides resource uses.
// - Mend: each monitor keeps a silent sentinel socket attached, so that its
//   wait never finds an empty ring and the zone threads outlive their last
//   connection.
// - Mend: a writable report that arrives while a send request is still
//   pending is remembered on the record; the request then runs once more
//   instead of leaving the queue stranded until the next report.
#include "jenbg.h"
#include "crf1.h"
#include <errno.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <unistd.h>
#include <string.h>
#include <string>
#include <vector>

RAS1_UNIT("JENBG", "1.1");

namespace {

void new_cvt(void *block)
{
    JENBG_cvt_t *c = static_cast<JENBG_cvt_t *>(block);
    c->pab = JEN1I_LocatePAB();
    BSS1_InitializeLock(&c->lock);
    for (auto &l : c->pool)
        BSS1_InitializeLock(&l);
    RES1_Register(&c->acbtype, JENBG_DestroyACB, "JENBG_acb_t", 0);
}

BSS1_procdesc_t cvt_desc = {sizeof(JENBG_cvt_t), new_cvt, nullptr, 0, nullptr};

enum : uintptr_t { cmd_status = 1, cmd_load = 2, cmd_dumpcvt = 3 };

uint32_t manage_gateway(LEX1_list_t *args, BSS1_format_t *out, CRF1_call_t *call)
{
    RAS1_ENTRY_NAMED("JENBG_Console");
    JENBG_cvt_t *c = static_cast<JENBG_cvt_t *>(call->set_user);
    if (!c)
        JENBG_LocateCVT(&c);
    switch (reinterpret_cast<uintptr_t>(call->sub_user)) {
    case cmd_status: {
        bss1::guard g(c->lock);
        for (JENBG_gateway_t *gw = c->gateways; gw; gw = gw->next) {
            BSS1_PrintFormat(out, "Gateway %s\n", gw->name);
            for (JENBG_zone_t *z = gw->zones; z; z = z->next) {
                uint32_t active;
                {
                    bss1::guard zg(z->lock);
                    active = z->active;
                }
                BSS1_PrintFormat(out, "Zone %s: %u of %u connections\n", z->name, active, z->maxconn);
            }
        }
        break;
    }
    case cmd_load: {
        // The console's scanner drops points and slashes between words, so
        // a path is written in quotes: gateway load "/etc/gw.xml".
        std::string p;
        for (LEX1_element_t *e = args ? args->first : nullptr; e && p.empty(); e = e->next)
            if (e->kind == LEX1_VALUE)
                p.assign(e->text, e->length);
        if (p.empty()) {
            BSS1_PrintFormat(out, "gateway load: a configuration file path is required\n");
            RAS1_RETURN((uint32_t)JEN1_STC_GATEWAYCONFIGFILENOTFOUND);
        }
        JENBG_gateway_t *gw = nullptr;
        uint32_t st = JENBG_ConfigurationLoader(p.c_str(), out, &gw);
        BSS1_PrintFormat(out, "configuration load status: %08lX\n", (unsigned long)st);
        // A gateway loaded here is only checked, never opened.
        JENBG_FreeGateway(gw);
        RAS1_RETURN(st);
    }
    case cmd_dumpcvt:
        BSS1_Dump(out, c, sizeof *c);
        break;
    default:
        break;
    }
    RAS1_RETURN(0u);
}

void register_console(JENBG_cvt_t *c)
{
    RAS1_ENTRY();
    {
        bss1::guard g(c->lock);
        if (c->console)
            return;
        c->console = 1;
    }
    uint32_t set = 0;
    uint32_t st = CRF1_Register(&set, nullptr, c, "gateway", 0, "Manage Firewall Gateway", 0);
    if (st) {
        RAS1_PRINTF(RAS1_ERROR, "console set gateway not registered: %u\n", st);
        return;
    }
    CRF1_Subcommand(set, manage_gateway, reinterpret_cast<void *>(cmd_dumpcvt), "dumpcvt", 0, "", 0);
    CRF1_Subcommand(set, manage_gateway, reinterpret_cast<void *>(cmd_load), "load", 0,
                    "Load gateway XML configuration file", 0);
    CRF1_Subcommand(set, manage_gateway, reinterpret_cast<void *>(cmd_status), "status", 0,
                    "Display gateway status", 0);
}

uint32_t open_interfaces(JENBG_zone_t *zone, JENBG_idb_t *list)
{
    RAS1_ENTRY();
    uint32_t st = 0;
    for (JENBG_idb_t *i = list; i && !st; i = i->next) {
        if (i->flags & (JENBG_IF_RELAY | JENBG_IF_DOWNSTREAM))
            st = JENBG_Request(zone, i, JENBG_REQ_OPEN);
        RAS1_PRINTF(RAS1_ANY, "Interface %s startup complete\n", i->name);
        if (!st)
            st = open_interfaces(zone, i->downstream);
    }
    RAS1_RETURN(st);
}

uint32_t open_interface(JENBG_idb_t *i)
{
    RAS1_ENTRY_NAMED("JENBG_OpenInterface");
    if (i->flags & JENBG_IF_OUTBOUND) {
        for (JENBG_bdb_t *bd = i->bindings; bd; bd = bd->next)
            for (JENBG_edb_t *r = bd->remotes; r; r = r->next)
                if (JENBG_Connect(&i->link, bd, r, 0, 1) == 0)
                    RAS1_RETURN(0u);
        RAS1_RETURN((uint32_t)JEN1_STC_CONNECTIONFAILURE);
    }
    for (JENBG_bdb_t *bd = i->bindings; bd; bd = bd->next) {
        uint32_t st = JENBG_Listen(bd);
        if (st)
            RAS1_RETURN(st);
    }
    RAS1_RETURN(0u);
}

// A monitor whose last socket is detached answers its next wait at once
// with NOTREADY, which would end the zone thread for good once the last
// connection of a zone went (or before a retried listen succeeds). A quiet
// socket that is never written keeps each monitor's ring from emptying.
uint32_t attach_sentinel(uint32_t monitor)
{
    RAS1_ENTRY_NAMED("JENBG_Sentinel");
    int sv[2];
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv) != 0)
        RAS1_RETURN(JEN0_Code(RAS1__scope.epb(), __LINE__, JEN1_STC_ENDPOINTUNAVAILABLE, errno));
    JENB_process_t *pb = JENB_ProcessConstructor(nullptr);
    JENB_asd_t *asd = nullptr;
    uint32_t st = JENB_NewASD(pb, &asd, &pb->ipv4, pb->base);
    if (st) {
        close(sv[0]);
        close(sv[1]);
        RAS1_RETURN(st);
    }
    JENB_SocketASD(pb, asd, sv[0]);
    JENB_attach_t el = {asd, 0, JENB_EV_READ};
    st = JENB_SocketMonitorAttach(monitor, &el, 1);
    // The other end stays open for the life of the process, silent.
    RAS1_RETURN(st);
}

} // namespace

JVO_API void JENBG_LocateCVT(JENBG_cvt_t **out)
{
    *out = static_cast<JENBG_cvt_t *>(BSS1_RESOLVE_PROCESS(&cvt_desc));
}

JVO_API uint32_t JENBG_Request(JENBG_zone_t *zone, void *object, uint32_t kind)
{
    JENBG_request_t r = {zone, object, kind, 0};
    JENBG_gateway_t *gw = zone->gateway;
    if (!gw->queue)
        return JEN1_STC_FUNCTIONUNAVAILABLE;
    return JEN0_ServiceRequest(gw->queue, &r);
}

namespace {
// Writes queued buffers until the queue is empty or the socket would block.
// Several queued buffers go out in one transmit: the zone's records are
// small, and one system call per record would cap a link's throughput.
// True when the queue was found empty; false when the socket was not ready
// (or failed) with buffers still queued.
bool send_queue(JENBG_acb_t *c)
{
    RAS1_ENTRY_NAMED("JENBG_Send");
    constexpr uint32_t gather_max = 65536;
    thread_local std::vector<uint8_t> room;
    for (;;) {
        JEN1_buffer_t *first;
        const uint8_t *data;
        uint32_t total;
        {
            bss1::guard g(*c->lock);
            first = c->sq_first;
        }
        if (!first)
            return true;
        // Only this sender removes buffers or changes their data, so the
        // chain can be read outside the lock up to the last buffer seen.
        JEN1_buffer_t *last;
        {
            bss1::guard g(*c->lock);
            last = c->sq_last;
        }
        if (first == last || first->length >= gather_max) {
            data = first->data;
            total = first->length;
        } else {
            if (room.size() < gather_max)
                room.resize(gather_max);
            total = 0;
            for (JEN1_buffer_t *b = first; total + b->length <= gather_max; b = b->chain) {
                memcpy(room.data() + total, b->data, b->length);
                total += b->length;
                if (b == last)
                    break;
            }
            data = room.data();
        }
        uint32_t sent = 0;
        uint32_t st = JENB_SocketTransmit(c->asd, data, total, &sent);
        if (st == JEN1_STC_NOTREADY)
            return false;
        if (st) {
            RES1_Destroy(c->handle);
            return false;
        }
        while (sent) {
            JEN1_buffer_t *b = c->sq_first;
            uint32_t n = sent < b->length ? sent : b->length;
            b->data += n;
            b->length -= n;
            sent -= n;
            if (b->length == 0) {
                uint32_t left;
                {
                    bss1::guard g(*c->lock);
                    c->sq_first = b->chain;
                    if (!c->sq_first)
                        c->sq_last = nullptr;
                    left = c->queued ? --c->queued : 0;
                }
                b->chain = nullptr;
                JEN1_FreeBuffer(b);
                jenbg::drained(c, left);
            }
        }
    }
}

} // namespace

namespace {
thread_local std::vector<JENBG_acb_t *> *deferred;

void flush_deferred()
{
    if (!deferred)
        return;
    // A flush that fails destroys its record, whose disconnect queues a
    // close on the link and defers that link's sender here: the list grows
    // while it is flushed, and what was added is flushed in the next round.
    std::vector<JENBG_acb_t *> batch;
    while (!deferred->empty()) {
        batch.swap(*deferred);
        for (JENBG_acb_t *c : batch) {
            JENBG_Flush(c);
            RES1_Drop(c->handle);
        }
        batch.clear();
    }
}
} // namespace

bool jenbg::defer(JENBG_acb_t *acb)
{
    if (!deferred)
        return false;
    deferred->push_back(acb);
    return true;
}

JVO_API void JENBG_Flush(JENBG_acb_t *c)
{
    bool close_now = false;
    for (;;) {
        bool drained = send_queue(c);
        bss1::guard g(*c->lock);
        // Go round again when writable was reported while this sender ran,
        // or when another thread queued a buffer after the sender found the
        // queue empty: that thread saw SENDING set and left the buffer to
        // this sender, and it would otherwise wait for the next record.
        if (c->sq_first && (drained || (c->flags & JENBG_ACB_WRITABLE))) {
            c->flags &= ~JENBG_ACB_WRITABLE;
            continue;
        }
        c->flags &= ~(JENBG_ACB_SENDING | JENBG_ACB_WRITABLE);
        close_now = !c->sq_first && (c->flags & JENBG_ACB_CLOSING);
        break;
    }
    if (close_now)
        RES1_Destroy(c->handle);
}

JVO_API void JENBG_CloseAfterDrain(RES1_handle_t conn)
{
    JENBG_cvt_t *cvt = nullptr;
    JENBG_LocateCVT(&cvt);
    JENBG_acb_t *c = nullptr;
    res1::use u;
    if (!conn || !cvt || u.take(conn, cvt->acbtype, &c) != 0)
        return;
    {
        bss1::guard g(*c->lock);
        if (c->sq_first || (c->flags & JENBG_ACB_SENDING)) {
            c->flags |= JENBG_ACB_CLOSING;
            return;
        }
    }
    RES1_Destroy(conn);
}

JVO_API void JENBG_InitializeGateway(void *)
{
    RAS1_ENTRY();
    JENBG_cvt_t *c = nullptr;
    JENBG_LocateCVT(&c);
    const char *path = BSS1_LocateEnv("JEN_GATEWAY");
    register_console(c);
    if (!path || !*path)
        return;
    BSS1_format_t *stream = nullptr;
    RAS1_BeginFormat(RAS1__scope.epb(), __LINE__, RAS1_REC_FORMAT, &stream);
    BSS1_PrintFormat(stream, "\n\nLoading gateway configuration: \"%s\"\n\n", path);
    JENBG_gateway_t *gw = nullptr;
    uint32_t st = JENBG_ConfigurationLoader(path, stream, &gw);
    BSS1_PrintFormat(stream, "\nGateway configuration status: %08lX\n\n", (unsigned long)st);
    if (stream)
        BSS1_EndFormat(stream);
    else
        BSS1_FlushFormat(nullptr);
    if (st == 0)
        JENBG_OpenGateway(gw);
}

JVO_API uint32_t JENBG_OpenGateway(JENBG_gateway_t *gw)
{
    RAS1_ENTRY();
    JENBG_cvt_t *c = nullptr;
    JENBG_LocateCVT(&c);
    {
        bss1::guard g(c->lock);
        gw->next = c->gateways;
        c->gateways = gw;
    }
    bss1::guard g(gw->lock);
    uint32_t st = 0;
    if (!(gw->flags & JENBG_GW_QUEUE)) {
        st = JEN0_NewServiceQueue(&gw->queue, JENBG_GatewayService, gw, gw->threads, "gateway",
                                  sizeof(JENBG_request_t));
        if (st)
            RAS1_RETURN(st);
        gw->flags |= JENBG_GW_QUEUE;
    }
    for (JENBG_zone_t *z = gw->zones; z; z = z->next) {
        // Records are written one zone buffer each (at most the largest
        // record); the receive reserve holds minbufs to maxbufs buffers.
        st = JEN1_NewPool(&z->pool, z->bufsize, z->minbufs < z->maxbufs ? z->minbufs : z->maxbufs, z->maxbufs);
        if (!st)
            st = JENB_SocketMonitorOpen(&z->conn_monitor, nullptr, 0);
        if (!st)
            st = JENB_SocketMonitorOpen(&z->traffic_monitor, nullptr, 0);
        if (!st)
            st = attach_sentinel(z->conn_monitor);
        if (!st)
            st = attach_sentinel(z->traffic_monitor);
        if (st)
            continue;
        st = open_interfaces(z, z->interfaces);
        if (st)
            break;
        if (JEN0_StartThread(JENBG_ConnectionMonitor, z) != 0 || JEN0_StartThread(JENBG_TrafficMonitor, z) != 0) {
            st = JEN0_CODE(JEN1_STC_CREATETHREADFAILED);
            continue;
        }
        z->started = 1;
        RAS1_PRINTF(RAS1_ANY, "Zone %s startup complete\n", z->name);
    }
    if (st == 0)
        RAS1_PRINTF(RAS1_ANY, "Gateway %s startup complete\n", gw->name);
    RAS1_RETURN(st);
}

JVO_API uint32_t JENBG_GatewayService(void *context, void *data)
{
    RAS1_ENTRY();
    (void)context;
    JENBG_request_t *r = static_cast<JENBG_request_t *>(data);
    if (r->delay) {
        uint32_t d = r->delay;
        r->delay = 0;
        RAS1_RETURN(d);
    }
    if (r->kind == JENBG_REQ_OPEN) {
        if (open_interface(static_cast<JENBG_idb_t *>(r->object)) != 0)
            RAS1_RETURN(30u);
        RAS1_RETURN(0u);
    }
    JENBG_acb_t *c = static_cast<JENBG_acb_t *>(r->object);
    JENBG_Flush(c);
    RES1_Drop(c->handle);
    RAS1_RETURN(0u);
}

namespace {
struct item {
    JENB_asd_t *asd;
    uintptr_t user;
    uint32_t events;
};

void writable(JENBG_zone_t *zone, JENBG_acb_t *c)
{
    bool request = false;
    {
        bss1::guard g(*c->lock);
        if (c->flags & JENBG_ACB_SENDING)
            c->flags |= JENBG_ACB_WRITABLE;
        else if (c->sq_first) {
            c->flags |= JENBG_ACB_SENDING;
            request = true;
        }
    }
    if (request) {
        void *data = nullptr;
        JENBG_cvt_t *cvt = nullptr;
        JENBG_LocateCVT(&cvt);
        if (RES1_Use(c->handle, cvt->acbtype, &data) != 0 || JENBG_Request(zone, c, JENBG_REQ_SEND) != 0) {
            if (data)
                RES1_Drop(c->handle);
            bss1::guard g(*c->lock);
            c->flags &= ~JENBG_ACB_SENDING;
        }
    }
    if (JENBG_idb_t *i = c->endpoint && c->endpoint->binding ? c->endpoint->binding->interface : nullptr)
        i->writable(c);
}
} // namespace

JVO_API void *JENBG_TrafficMonitor(void *arg)
{
    RAS1_ENTRY();
    JENBG_zone_t *zone = static_cast<JENBG_zone_t *>(arg);
    JENBG_cvt_t *cvt = nullptr;
    JENBG_LocateCVT(&cvt);
    std::vector<item> items;
    std::vector<JENBG_acb_t *> pending;
    deferred = &pending;
    for (;;) {
        flush_deferred();
        JENB_report_t **reports = nullptr;
        uint32_t count = 0;
        uint32_t st = JENB_SocketMonitorWait(zone->traffic_monitor, -1, &reports, &count);
        if (st) {
            RAS1_PRINTF(RAS1_ERROR, "Zone %s traffic monitor wait ended: %08lX\n", zone->name, (unsigned long)st);
            deferred = nullptr;
            break;
        }
        items.clear();
        for (uint32_t i = 0; i < count; ++i)
            items.push_back({reports[i]->asd, reports[i]->user, reports[i]->events});
        bool received = true;
        while (received) {
            received = false;
            JEN1_buffer_t **reserve = nullptr;
            uint32_t reserved = 0;
            if (uint32_t rs = JEN1_ReserveBuffers(&reserve, &reserved, zone->pool)) {
                RAS1_PRINTF(RAS1_ERROR, "Zone %s buffer reserve failed: %08lX\n", zone->name, (unsigned long)rs);
                flush_deferred();
                deferred = nullptr;
                return nullptr;
            }
            uint32_t next = 0;
            for (item &it : items) {
                if (!(it.events & (JENB_EV_READ | JENB_EV_WRITE)))
                    continue;
                JENBG_acb_t *c = nullptr;
                res1::use u;
                if (u.take((RES1_handle_t)it.user, cvt->acbtype, &c) != 0) {
                    it.events = 0;
                    continue;
                }
                if (it.events & JENB_EV_WRITE) {
                    it.events &= ~JENB_EV_WRITE;
                    writable(zone, c);
                }
                if (!(it.events & JENB_EV_READ))
                    continue;
                // Paused by a full queue: left unread, and so not reported
                // again, until the queue's sender re-arms it.
                if (__atomic_load_n(&c->paused, __ATOMIC_ACQUIRE)) {
                    it.events &= ~JENB_EV_READ;
                    continue;
                }
                // A buffer a proxy did not keep is still in the reserve: use it again.
                while (next < reserved && (!reserve[next] || reserve[next]->marker >= 0))
                    ++next;
                if (next >= reserved) {
                    JENB_SocketMonitorReset(zone->traffic_monitor, c->asd, 0, JENB_EV_READ, 0);
                    it.events &= ~JENB_EV_READ;
                    continue;
                }
                // A burst of receives per socket and round, then what they
                // produced is written out together.
                for (int burst = 0; burst < 16; ++burst) {
                    while (next < reserved && (!reserve[next] || reserve[next]->marker >= 0))
                        ++next;
                    if (next >= reserved)
                        break;
                    JEN1_buffer_t *b = reserve[next];
                    uint32_t got = 0;
                    uint32_t st = JENB_SocketReceive(c->asd, b->data, b->capacity, &got);
                    if (st == 0) {
                        b->length = got;
                        received = true;
                        if (JENBG_idb_t *i = c->endpoint->binding->interface) {
                            jenbg::reading(c);
                            i->read(c, b);
                            jenbg::reading(nullptr);
                        }
                        if (__atomic_load_n(&c->paused, __ATOMIC_ACQUIRE)) {
                            it.events &= ~JENB_EV_READ;
                            break;
                        }
                        continue;
                    }
                    if (st == JEN1_STC_NOTREADY) {
                        it.events &= ~JENB_EV_READ;
                    } else {
                        JENB_attach_t el = {c->asd, it.user, 0};
                        JENB_SocketMonitorDetach(zone->traffic_monitor, &el, 1);
                        RES1_Destroy(c->handle);
                        it.events = 0;
                    }
                    break;
                }
                // A record destroyed above goes with this use, and its
                // disconnect may queue a close: flush after it.
                u.reset();
                flush_deferred();
            }
            flush_deferred();
        }
    }
    return nullptr;
}

JVO_API void *JENBG_ConnectionMonitor(void *arg)
{
    RAS1_ENTRY();
    JENBG_zone_t *zone = static_cast<JENBG_zone_t *>(arg);
    std::vector<item> items;
    for (;;) {
        JENB_report_t **reports = nullptr;
        uint32_t count = 0;
        // Woken at least once a second to end the opens that got no answer.
        uint32_t st = JENB_SocketMonitorWait(zone->conn_monitor, 1, &reports, &count);
        JENBG_SweepOpens(zone);
        if (st == JEN1_STC_NOTREADY)
            continue;
        if (st) {
            RAS1_PRINTF(RAS1_ERROR, "Zone %s connection monitor wait ended: %08lX\n", zone->name, (unsigned long)st);
            break;
        }
        items.clear();
        for (uint32_t i = 0; i < count; ++i)
            items.push_back({reports[i]->asd, reports[i]->user, reports[i]->events});
        bool accepted = true;
        while (accepted) {
            accepted = false;
            for (item &it : items) {
                if (!it.events)
                    continue;
                JENBG_edb_t *e = reinterpret_cast<JENBG_edb_t *>(it.user);
                if (!e) {
                    it.events = 0;
                    continue;
                }
                JENBG_bdb_t *bd = e->binding;
                JENBG_idb_t *iface = bd->interface;
                JENB_asd_t *asd = nullptr;
                uint8_t peer[28];
                memset(peer, 0, sizeof peer);
                uint32_t plen = 0;
                if (JENB_SocketAccept(&asd, it.asd, peer, sizeof peer, &plen) != 0) {
                    it.events = 0;
                    continue;
                }
                accepted = true;
                if (bd->remotes) {
                    char text[128];
                    if (RAS1_ON(RAS1_STATE)) {
                        JENB_AddrToString(peer, text, sizeof text);
                        RAS1_Printf(RAS1__scope.epb(), __LINE__, "validating connection access for %s\n", text);
                    }
                    bool ok = false;
                    for (JENBG_edb_t *r = bd->remotes; r && !ok; r = r->next) {
                        if (RAS1_ON(RAS1_STATE)) {
                            JENB_AddrToString(r->addr, text, sizeof text);
                            RAS1_Printf(RAS1__scope.epb(), __LINE__, "checking against %s\n", text);
                        }
                        ok = plen > 0 && plen <= sizeof r->addr && memcmp(peer, r->addr, plen) == 0;
                    }
                    if (!ok) {
                        RAS1_PRINTF(RAS1_STATE, "Connection refused\n");
                        JENB_SocketDestroy(asd);
                        continue;
                    }
                }
                uint32_t st = jenbg::socket_options(asd, bd);
                JENBG_acb_t *acb = nullptr;
                if (!st)
                    st = JENBG_UseACB(&acb, zone, e, asd);
                if (st) {
                    JENB_SocketDestroy(asd);
                    continue;
                }
                RES1_handle_t h = acb->handle;
                if (iface->connect(bd, acb) != 0)
                    RES1_Destroy(h);
                RES1_Drop(h);
            }
        }
    }
    return nullptr;
}
