// The per-host directory of HTTP servers: directory entries (one per HTTP
// protocol sequence), the listeners and the primary election on the
// well-known ports (Listen thread), registrations sent to the primary
// (Directory thread) and the directory service "/jfq/directory" that
// receives them at the primary.
//
// Design notes
// - No network call runs under the process lock: elections bind and call
//   with the lock released, and registrations are copied out of the
//   publication lists before they are posted.
// - The directory service accepts registrations only from this host (the
//   loopback or one of its own addresses); secondaries always post to the
//   local host name.
// - JFQ_DIRECTORYRETRY (seconds, default 60) spaces the retries of a
//   failed election and the rebuilding of lost listeners.
#include "jfqs.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <string>
#include <vector>

RAS1_UNIT("JFQS", "1.1");

namespace {

uint32_t retry_interval()
{
    const char *v = BSS1_GetEnv("JFQ_DIRECTORYRETRY", nullptr);
    uint32_t n = v ? (uint32_t)strtoul(v, nullptr, 10) : 0;
    return n ? n : 60;
}

// Binds the entry's protocol sequence at the port (0: any); the bound port or 0.
uint32_t add_listener(JFQS_sdb_t *sdb, JFQS_dir_t *d, uint32_t port)
{
    RAS1_ENTRY_NAMED("add_listener");
    uint8_t addr[256];
    uint32_t len = sizeof addr, bound = 0;
    if (JEN1_ServerBind(sdb->transport, d->protocol->protseq, port, (uintptr_t)d, addr, &len) != 0)
        return 0;
    if (JEN1_ExtractEndpoint(addr, len, &bound) != 0)
        return 0;
    RAS1_PRINTF(RAS1_ANY, "listening: %s.%s:%u\n", d->protseq_name, d->protocol->scheme, bound);
    return bound;
}

void election(JFQS_sdb_t *sdb, JFQS_dir_t *d)
{
    RAS1_ENTRY_NAMED("JFQS_ListenQueueManager");
    RAS1_PRINTF(RAS1_STATE, "directory election: %s.%s:%u\n", d->protseq_name, d->protocol->scheme, d->well_known);
    if (add_listener(sdb, d, d->well_known)) {
        JFQS_Queue(sdb->directory, nullptr, d, 1);
        return;
    }
    uint32_t st = JEN1_ServerCall(sdb->transport, d->target.address, d->target.address_length, (uintptr_t)d, nullptr);
    bss1::guard g(sdb->lock);
    if (st == 0) {
        d->failed = 0;
        return;
    }
    if (++d->failed < 5) {
        d->flags |= JFQS_DIR_RETRY;
        sdb->retries++;
    } else {
        RAS1_PRINTF(RAS1_ANY, "Port sharing unavailable: %s.%s:%u\n", d->protseq_name, d->protocol->scheme,
                    d->well_known);
    }
}

void start_listeners(JFQS_sdb_t *sdb)
{
    RAS1_ENTRY_NAMED("JFQS_ListenQueueManager");
    JEN1_server_t *server = nullptr;
    {
        bss1::guard g(sdb->lock);
        sdb->retries = 1;
    }
    if (JEN1_ServerNew(&server, 1024, 64, 128, 0) != 0)
        return;
    sdb->transport = server;
    bool any = false;
    for (JFQS_dir_t *d = sdb->entries; d; d = d->next) {
        uint32_t port = add_listener(sdb, d, 0);
        bss1::guard g(sdb->lock);
        d->own_port = port;
        d->failed = 0;
        d->flags &= ~(JFQS_DIR_RETRY | JFQS_DIR_SECONDARY);
        if (port) {
            any = true;
            JFQS_Queue(sdb->listen, nullptr, d, 1);
        }
    }
    pthread_t t;
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
    bool started = any && pthread_create(&t, &attr, JFQS_ListenThread, sdb) == 0;
    pthread_attr_destroy(&attr);
    if (!started) {
        sdb->transport = nullptr;
        JEN1_ServerDelete(server);
        return;
    }
    bss1::guard g(sdb->lock);
    sdb->flags |= JFQS_SDB_LISTENING;
    sdb->retries--;
}

struct record {
    std::string svcpt, path, description;
    uint32_t action;
};

// Posts records to the primary of the entry's protocol; the reply is not examined.
void post(JFQS_sdb_t *sdb, JFQS_dir_t *d, const std::vector<record> &records)
{
    RAS1_ENTRY_NAMED("update_primary");
    if (records.empty())
        return;
    char url[192];
    int n = snprintf(url, sizeof url, "%s://%s:%u/jfq/directory", d->protocol->scheme, sdb->localhost, d->well_known);
    JFQ1_activity_t act = nullptr;
    if (JFQ1_NewActivity(sdb->clients[0], &act, url, (uint32_t)n, JFQ1_METHOD_POST, 0, nullptr) != 0)
        return;
    char port[16], action[8];
    int pl = snprintf(port, sizeof port, "%lu", (unsigned long)d->own_port);
    for (const record &r : records) {
        int al = snprintf(action, sizeof action, "%u", r.action);
        RAS1_PRINTF(RAS1_STATE, "primary directory update\n%16s: %s\n%16s: %u\n%16s: %s\n%16s: %lu\n%16s: \"%s\"\n",
                    "Svcpt", r.svcpt.c_str(), "Action", r.action, "Service", r.path.c_str() + 1, "Endpoint",
                    (unsigned long)d->own_port, "Description", r.description.c_str());
        if (JFQ1_EncodeEntity(act, "n", 1, r.svcpt.data(), (uint32_t)r.svcpt.size()) ||
            JFQ1_EncodeEntity(act, "e", 1, port, (uint32_t)pl) ||
            (!r.description.empty() &&
             JFQ1_EncodeEntity(act, "d", 1, r.description.data(), (uint32_t)r.description.size())) ||
            JFQ1_EncodeEntity(act, "a", 1, action, (uint32_t)al) ||
            JFQ1_EncodeEntity(act, "s", 1, r.path.data(), (uint32_t)r.path.size()))
            break;
    }
    JFQ1_RequestActivity(act, nullptr);
    JFQ1_DeleteActivity(act);
}

} // namespace

void JFQS_BuildDirectory(JFQS_sdb_t *sdb)
{
    RAS1_ENTRY();
    JFQ0_cdb_t *cdb = sdb->cdb;
    for (uint32_t i = 0; i < cdb->transport_count; ++i) {
        const JFQ0_tpe_t *t = &cdb->transport_table[i];
        if (!t->protseq)
            continue;
        JEN1_queryprotseq_t q{};
        if (JEN1_QueryProtseq(t->protseq, &q, sizeof q) != 0)
            continue;
        JFQS_dir_t *d = static_cast<JFQS_dir_t *>(BSS1_ProcessStg(sizeof(JFQS_dir_t), 0));
        if (!d)
            break;
        d->protocol = t;
        for (const JFQ0_sche_t &s : JFQ0_schemes)
            if (strcmp(s.name, t->scheme) == 0)
                d->scheme = &s;
        uint32_t nl = sizeof d->protseq_name - 1;
        if (JEN1_ProtseqToString(t->protseq, d->protseq_name, &nl) == 0)
            d->protseq_name[nl < sizeof d->protseq_name ? nl : sizeof d->protseq_name - 1] = 0;
        else
            d->protseq_name[0] = 0;
        char url[192];
        int n = snprintf(url, sizeof url, "%s://%s/jfq/directory", t->scheme, sdb->localhost);
        if (JFQC0_InterpretURI(&d->target, url, (uint32_t)n, 0, static_cast<JFQC_cpb_t *>(sdb->clients[0]),
                               t->protseq) != 0)
            continue;
        d->well_known = *t->port;
        if (JEN1_SetEndpoint(d->target.address, &d->target.address_length, d->well_known) != 0)
            continue;
        d->index = sdb->entry_count++;
        d->next = sdb->entries;
        sdb->entries = d;
    }
}

void JFQS_DirectoryEvent(JFQS_sdb_t *sdb, JFQS_dir_t *d, uint32_t code)
{
    RAS1_ENTRY();
    if (!d)
        return;
    if (code == JEN1_EV_CALL) {
        RAS1_PRINTF(RAS1_STATE, "directory server available: %s.%s:%u\n", d->protseq_name, d->protocol->scheme,
                    d->well_known);
        JFQS_Queue(sdb->directory, nullptr, d, 0);
    } else {
        RAS1_PRINTF(RAS1_STATE, "directory server unavailable: %s.%s:%u\n", d->protseq_name, d->protocol->scheme,
                    d->well_known);
        JFQS_Queue(sdb->listen, nullptr, d, 1);
    }
}

void JFQS_ListenQueueManager(JFQS_tqa_t *q)
{
    RAS1_ENTRY();
    JFQS_sdb_t *sdb = static_cast<JFQS_sdb_t *>(q->context);
    uint32_t interval = retry_interval();
    JFQS_qe_t *e = nullptr;
    int rc = -1;
    bool first = true;
    for (;;) {
        bool listening;
        {
            bss1::guard g(sdb->lock);
            listening = sdb->flags & JFQS_SDB_LISTENING;
        }
        if (first || (rc < 0 && !listening)) {
            first = false;
            start_listeners(sdb);
        } else if (rc < 0) {
            bss1::guard g(sdb->lock);
            sdb->retries = 0;
            for (JFQS_dir_t *d = sdb->entries; d; d = d->next)
                if (d->own_port && (d->flags & JFQS_DIR_RETRY)) {
                    d->flags &= ~JFQS_DIR_RETRY;
                    JFQS_Queue(q, nullptr, d, 1);
                }
        }
        uint32_t retries;
        {
            bss1::guard g(sdb->lock);
            retries = sdb->retries;
        }
        rc = JFQS_Dequeue(q, &e, retries ? interval : 0);
        if (rc == 0)
            break;
        if (rc < 0)
            continue;
        if (e->context) {
            JFQS_scb_t *scb = static_cast<JFQS_scb_t *>(e->context);
            bss1::guard g(sdb->lock);
            if (e->parm == 0 && !scb->linked) {
                scb->next = &sdb->servers;
                scb->prev = sdb->servers.prev;
                sdb->servers.prev->next = scb;
                sdb->servers.prev = scb;
                scb->linked = 1;
                sdb->server_count++;
            } else if (e->parm == 1 && scb->linked) {
                scb->prev->next = scb->next;
                scb->next->prev = scb->prev;
                scb->linked = 0;
                sdb->server_count--;
                RAS1_PRINTF(RAS1_STATE, "stop-server, %08lX\n", (unsigned long)scb->handle);
            }
        } else if (e->data) {
            JFQS_dir_t *d = static_cast<JFQS_dir_t *>(e->data);
            bool due;
            {
                bss1::guard g(sdb->lock);
                due = sdb->transport && d->own_port && d->failed < 5;
            }
            if (due)
                election(sdb, d);
        } else {
            // The transport listen thread ended: rebuild after the interval.
            bss1::guard g(sdb->lock);
            for (JFQS_dir_t *d = sdb->entries; d; d = d->next)
                if (d->own_port) {
                    RAS1_PRINTF(RAS1_STATE, "end listen: %s.%s:%u\n", d->protseq_name, d->protocol->scheme,
                                d->own_port);
                    d->own_port = 0;
                }
            if (sdb->transport)
                JEN1_ServerDelete(sdb->transport);
            sdb->transport = nullptr;
            sdb->flags &= ~JFQS_SDB_LISTENING;
            sdb->retries = 1;
        }
    }
}

void JFQS_DirectoryQueueManager(JFQS_tqa_t *q)
{
    RAS1_ENTRY();
    JFQS_sdb_t *sdb = static_cast<JFQS_sdb_t *>(q->context);
    JFQS_qe_t *e = nullptr;
    while (JFQS_Dequeue(q, &e, 0) == 1) {
        if (!e->context) {
            JFQS_dir_t *d = static_cast<JFQS_dir_t *>(e->data);
            if (e->parm == 1) {
                bss1::guard g(sdb->lock);
                d->flags &= ~JFQS_DIR_SECONDARY;
                RAS1_PRINTF(RAS1_STATE, "primary server: %s.%s:%u\n", d->protseq_name, d->protocol->scheme,
                            d->well_known);
                continue;
            }
            RAS1_PRINTF(RAS1_STATE, "secondary server: %s.%s:%u\n", d->protseq_name, d->protocol->scheme,
                        d->well_known);
            std::vector<record> all;
            {
                bss1::guard g(sdb->lock);
                d->flags |= JFQS_DIR_SECONDARY;
                for (JFQS_spb_t *s = sdb->svcpts; s; s = s->next)
                    if (s->flags & JFQS_SP_LOCAL)
                        for (JFQS_pub_t *p = s->pubs; p; p = p->next)
                            all.push_back({std::string(s->name, s->name_length), std::string(p->path, p->path_length),
                                           std::string(p->description, p->description_length), 0});
            }
            post(sdb, d, all);
            continue;
        }
        JFQS_pub_t *p = static_cast<JFQS_pub_t *>(e->context);
        std::vector<record> one{{std::string(p->svcpt->name, p->svcpt->name_length),
                                 std::string(p->path, p->path_length),
                                 e->parm ? std::string() : std::string(p->description, p->description_length),
                                 e->parm}};
        std::vector<JFQS_dir_t *> targets;
        {
            bss1::guard g(sdb->lock);
            for (JFQS_dir_t *d = sdb->entries; d; d = d->next)
                if (d->own_port && (d->flags & JFQS_DIR_SECONDARY))
                    targets.push_back(d);
        }
        for (JFQS_dir_t *d : targets)
            post(sdb, d, one);
        if (e->parm)
            free(p);
    }
}

JFQ1_stc_t JFQS_DirectoryServer(JFQS_arb_t *request)
{
    RAS1_ENTRY();
    JFQS_req_t *r = JFQS_Request(request);
    JFQS_sdb_t *sdb = JFQS_SDB();
    JFQS_conn_t *c = r->conn;
    if (!sdb || !c->loopback)
        RAS1_RETURN(JFQ0_CODE(JFQ1_STC_FORBIDDEN));
    JFQS_dir_t *d = c->listener;
    JFQ1_stc_t st = JFQ1_OpenEntity(r->handle, nullptr, nullptr);
    char sp[256] = {}, desc[1024] = {};
    uint32_t spl = 0, dl = 0, port = 0;
    while (st == 0) {
        char name[256], value[1024];
        uint32_t nl = sizeof name - 1, vl = sizeof value - 1;
        st = JFQ1_DecodeEntity(r->handle, name, &nl, value, &vl);
        if (st == JFQ1_STC_ENDOFDATA) {
            st = 0;
            break;
        }
        if (st)
            break;
        if (nl != 1)
            continue;
        switch (name[0]) {
        case 'n':
            memcpy(sp, value, vl);
            spl = vl;
            break;
        case 'd':
            memcpy(desc, value, vl);
            dl = vl;
            break;
        case 'e':
            value[vl] = 0;
            port = (uint32_t)strtoul(value, nullptr, 10);
            break;
        case 's': {
            const char *path = value;
            uint32_t pl = vl;
            if (pl && path[0] == '/') {
                ++path;
                --pl;
            }
            if (spl && pl) {
                JFQS_spb_t *s = JFQS_Publish(sdb, sp, spl, path, pl, desc, dl, 0);
                bss1::guard g(sdb->lock);
                if (s && d && d->index <= sdb->entry_count)
                    s->slots[d->index] = JFQS_slot_t{d, port};
                RAS1_PRINTF(RAS1_STATE, "service '//%.*s/%.*s' at %s.%s:%u\n", (int)spl, sp, (int)pl, path,
                            d ? d->protseq_name : "", d ? d->protocol->scheme : "", port);
            }
            dl = 0;
            break;
        }
        default:
            break;
        }
    }
    JFQ1_Response(r->handle, st, 0, nullptr);
    RAS1_RETURN(0u);
}
