// The requester's notify server: the notify thread of asynchronous
// processes (its sockets, the registration of the notify managers, the
// listener), and the three managers that hand a data server's notification
// to the client waiting on the request.
//
// A notification is trusted no further than this: it names a request of
// this process by alias (versions 121 and 130) or by notify key (version
// 90), it must come from the host of the data server that the request's
// path was opened to, and the client is woken through the request's own
// notification specification. Nothing that arrives is ever used as an
// address; the rows of version 130 are walked by the counts the peer sent,
// each checked against the bytes received.
#include <chrono>
#include <condition_variable>
#include <mutex>
#include "ncsnfy.h"
#include "jqtu.h"
#include "ras1.h"
#include <stdlib.h>
#include <string.h>
#include <algorithm>
#include <string>
#include <vector>

RAS1_UNIT("JMBNRNS", "1.1");

namespace ncsrq {

namespace {

thread_local uint32_t call_drep = 0;

const QZDS_Notify90_Managers managers90 = {NotifyV90};
const QZDS_Notify121_Managers managers121 = {NotifyV121};
const QZDS_Notify130_Managers managers130 = {NotifyV130, NotifyDataToLocal};

uint32_t get32(const uint8_t *p)
{
    uint32_t v;
    memcpy(&v, p, 4);
    return v;
}
void put32(uint8_t *p, uint32_t v) { memcpy(p, &v, 4); }
uint16_t get16(const uint8_t *p)
{
    uint16_t v;
    memcpy(&v, p, 2);
    return v;
}

// The sender's integers are in the other byte order.
bool ints_reversed(uint32_t drep) { return (drep & 0x0F) != 0x01; }

bool caller_address(void *h, socket__addr_t *addr, uint32_t *len)
{
    uint32_t st = 0;
    *len = sizeof *addr;
    rpc__inq_binding(h, addr, len, &st);
    return st == 0;
}

bool is_local(const socket__addr_t &addr, uint32_t len)
{
    char host[101] = {};
    uint32_t n = 100, port = 0, st = 0;
    socket__to_numeric_name(&addr, len, host, &n, &port, &st);
    if (st)
        return false;
    // The text is "family:#address"; the loopback address itself is this
    // host, other loopback addresses only when the runtime offers them here.
    const char *a = strchr(host, '#');
    std::string address = a ? a + 1 : host;
    if (address.size() >= 2 && address.front() == '(' && address.back() == ')')
        address = address.substr(1, address.size() - 2);
    if (address == "127.0.0.1" || address == "::1")
        return true;
    for (uint16_t family = 0; family < 128; ++family) {
        socket__addr_t mine{};
        uint32_t mlen = sizeof mine;
        socket__inq_my_netaddr(family, &mine, &mlen, &st);
        if (st == 0 && socket__equal(&addr, len, &mine, mlen, SOCKET_EQ_NETADDR))
            return true;
    }
    return false;
}

// Remote shutdown of the notify listener: from this host only.
uint8_t shutdown_check(void *h, uint32_t *status)
{
    RAS1_ENTRY();
    socket__addr_t addr{};
    uint32_t len = 0;
    bool ok = caller_address(h, &addr, &len) && is_local(addr, len);
    if (!ok)
        RAS1_PRINTF(RAS1_ERROR, "Remote shutdown of the notify listener refused: the caller is not on this host");
    *status = 0;
    return ok ? 1 : 0;
}

// The request an alias names, validated against the block's identity.
Request *request_of(const QZDS_NotifyBlock *b)
{
    RAS1_ENTRY();
    void *address = nullptr;
    uint32_t st = ANC1_ConvertAlias((uint32_t)b->notifyAlias, &address);
    if (st || !address) {
        RAS1_PRINTF(RAS1_ERROR, "Event Object ConvertAlias failed - %d", st);
        return nullptr;
    }
    Request *r = static_cast<Request *>(address);
    if (r->head.check != b->requestInstance || memcmp(r->head.eye, b->eyeCatcher, 4) != 0 || !r->is_ncsr()) {
        RAS1_PRINTF(RAS1_ERROR, "Event Object validation failed");
        return nullptr;
    }
    return r;
}

} // namespace

bool FromPathServer(void *h, const Path *path)
{
    socket__addr_t caller{}, server{};
    uint32_t clen = 0, slen = sizeof server;
    if (!caller_address(h, &caller, &clen))
        return false;
    if (AddressOf(path->address, &server, &slen) != 0)
        return false;
    return socket__equal(&caller, clen, &server, slen, SOCKET_EQ_NETADDR) != 0;
}

uint32_t CopyServerSockets(SQL1_NotifyArea *n, const SQL1_ServerSockets *anchor)
{
    RAS1_ENTRY();
    uint32_t count = anchor->count;
    n->capacity = count;
    n->count = (uint16_t)count;
    RAS1_PRINTF(RAS1_STATE, "# Available Sockets = %d", count);
    if (!n->sockets && count) {
        size_t size = (size_t)count * sizeof(SQL1_SocketEntry);
        n->sockets = static_cast<SQL1_SocketEntry *>(jmbdsmal(size, __FILE__, __LINE__));
        if (!n->sockets) {
            RAS1_PRINTF(RAS1_ERROR, "SQL1_Server SocketName area Allocation failed status %d\n", NCS_NoStorage);
            n->capacity = n->count = 0;
            RAS1_RETURN(NCS_NoStorage);
        }
        RAS1_PRINTF(RAS1_DETAIL, "SQL1_Server SocketName area allocated size=%d at=%p entry=%d count=%d\n", (int)size,
                    (void *)n->sockets, (int)sizeof(SQL1_SocketEntry), count);
    }
    for (uint32_t i = 0; i < count; ++i) {
        const SQL1_ServerSocket &s = anchor->socket[i];
        SQL1_SocketEntry &e = n->sockets[i];
        memcpy(e.address, s.address, sizeof e.address);
        e.address_length = s.address_length;
        e.port = s.port;
        size_t len = strnlen(s.name, sizeof s.name);
        const char *bracket = static_cast<const char *>(memchr(s.name, '[', len));
        if (bracket)
            len = (size_t)(bracket - s.name);
        len = std::min(len, sizeof e.host - 1);
        memcpy(e.host, s.name, len);
        e.host[len] = 0;
        e.family_status = 0;
    }
    RAS1_RETURN(0);
}

// Notify threads still running: the server's end waits for them, so that
// none is left inside the runtime while the process tears down.
static std::mutex running_lock;
static std::condition_variable running_done;
static int running = 0;

static void thread_ended()
{
    std::lock_guard<std::mutex> g(running_lock);
    --running;
    running_done.notify_all();
}

static void *SQL1_Server(void *arg)
{
    RAS1_ENTRY();
    SQL1_NotifyArea *n = static_cast<SQL1_NotifyArea *>(arg);
    JMB_Context *ctx = *_ctx1ab;
    const SQL1_ServerSockets *anchor = ctx ? static_cast<const SQL1_ServerSockets *>(ctx->sockets_anchor) : nullptr;
    uint32_t status = 0;
    if (!anchor) {
        uint32_t capacity = 128;
        uint16_t families[128] = {};
        socket__valid_families(&capacity, families, &status);
        if (status == 0) {
            capacity = std::min<uint32_t>(capacity, 128);
            RAS1_PRINTF(RAS1_STATE, "# Available Sockets = %d", capacity);
            if (!n->sockets && capacity) {
                size_t size = (size_t)capacity * sizeof(SQL1_SocketEntry);
                n->sockets = static_cast<SQL1_SocketEntry *>(jmbdsmal(size, __FILE__, __LINE__));
                if (!n->sockets) {
                    status = NCS_NoStorage;
                    RAS1_PRINTF(RAS1_ERROR, "SQL1_Server SocketName area Allocation failed. status=%d\n", status);
                } else {
                    n->capacity = capacity;
                    RAS1_PRINTF(RAS1_DETAIL, "SocketName area allocated size=%d at=%p entry=%d count=%d\n",
                                (int)size, (void *)n->sockets, (int)sizeof(SQL1_SocketEntry), capacity);
                }
            }
            for (uint32_t i = 0; n->sockets && i < capacity && status == 0 && n->count < n->capacity; ++i) {
                SQL1_SocketEntry &e = n->sockets[n->count];
                e.address_length = 104;
                socket__addr_t addr{};
                uint32_t len = sizeof addr, fst = 0;
                rpc__use_family(families[i], &addr, &len, &fst);
                e.family_status = fst;
                if (fst)
                    continue;   // the entry is reused by the next family
                memcpy(e.address, addr.bytes, sizeof e.address);
                e.address_length = len;
                uint32_t hlen = sizeof e.host - 1, port = 0;
                socket__to_numeric_name(&addr, len, e.host, &hlen, &port, &status);
                if (status)
                    break;
                e.host[std::min<uint32_t>(hlen, sizeof e.host - 1)] = 0;
                e.port = port;
                e.family = families[i];
                n->count++;
                RAS1_PRINTF(RAS1_STATE, "notify thread socket[%d] = %s[%04d]", n->count, e.host, (int)port);
            }
        }
        if (status == 0 && n->count == 0)
            status = NCS_NoNotifySocket;
    } else {
        CopyServerSockets(n, anchor);
    }
    if (status == 0)
        status = SQL1_Register_NotifyReqIntf();
    if (!anchor && status == 0) {
        rpc__allow_remote_shutdown(1, shutdown_check, &status);
        RAS1_PRINTF(RAS1_STATE, "rpc__allow_remote_shutdown status = %d", status);
    }
    n->status = status;
    pthread_mutex_lock(&n->started.mutex);
    n->started.status = status;
    n->started.posted = 1;
    pthread_cond_signal(&n->started.cond);
    pthread_mutex_unlock(&n->started.mutex);
    if (!anchor && status == 0) {
        RAS1_PRINTF(RAS1_STATE, "Notify thread listen . . .");
        uint32_t st = 0;
        rpc__listen(1, &st);
    }
    thread_ended();
    return nullptr;
}

uint32_t StartNotifyThread(SQL1_NotifyArea *n)
{
    JMB_Context *ctx = *_ctx1ab;
    pthread_attr_t *attr = ctx ? static_cast<pthread_attr_t *>(ctx->thread_attr_local) : nullptr;
    pthread_t t;
    {
        std::lock_guard<std::mutex> g(running_lock);
        ++running;
    }
    int rc = pthread_create(&t, attr, SQL1_Server, n);
    if (rc) {
        thread_ended();
        return (uint32_t)rc;
    }
    pthread_detach(t);
    return 0;
}

uint32_t DestroyServer(SQL1_NotifyArea *)
{
    uint32_t st = 0;
    rpc__shutdown(&st);
    // The listen returns once its calls have ended; bounded all the same.
    std::unique_lock<std::mutex> g(running_lock);
    running_done.wait_for(g, std::chrono::seconds(5), [] { return running == 0; });
    return st;
}

int32_t NotifyV90(void *h, QZDS_NotifyRecord *record, int32_t status)
{
    RAS1_ENTRY_NAMED("SQL1_NotifyRequestor");
    // The record's target and parm would name a routine and an object of
    // this process: they are never used. The notification goes to the
    // request whose key it carries, on a path to the sender's host.
    if (record->notifyKeyLength < 0 || record->notifyKeyLength > 35) {
        RAS1_PRINTF(RAS1_ERROR, "Notification refused: notify key of %d characters", record->notifyKeyLength);
        RAS1_RETURN(0);
    }
    std::string key(record->notifyKey, (size_t)record->notifyKeyLength);
    Anchor *a = anchor();
    SQL1_NotifySpec spec{};
    bool found = false;
    if (a) {
        std::lock_guard<std::mutex> g(a->lock);
        for (Link *l = a->active.next; l != &a->active && !found; l = l->next) {
            Path *p = Path::of(l);
            if (!p->is_ncsp() || !FromPathServer(h, p))
                continue;
            std::lock_guard<std::mutex> pg(p->lock);
            for (Link *rl = p->requests.next; rl != &p->requests; rl = rl->next) {
                Request *r = Request::of(rl);
                if (strnlen(r->spec.key, sizeof r->spec.key) == key.size() &&
                    memcmp(r->spec.key, key.data(), key.size()) == 0) {
                    spec = r->spec;
                    found = true;
                    break;
                }
            }
        }
    }
    if (!found) {
        RAS1_PRINTF(RAS1_ERROR, "Notification refused: no request with notify key \"%.35s\" on a path to the sender",
                    key.c_str());
        RAS1_RETURN(0);
    }
    uint32_t rc = NotifyClient(&spec, (uint32_t)status);
    if (rc)
        RAS1_PRINTF(RAS1_ERROR, "SQL1_LocalNotifyRequestor failed status %d\n", rc);
    if (RAS1_ON(RAS1_FLOW))
        RAS1_PRINTF(RAS1_FLOW, "Returning rc = %d (0x%8.8X)", rc, rc);
    RAS1_RETURN((int32_t)rc);
}

// The request a notification names, when its sender is the server of the
// request's path; a refusal is traced under the caller's entry point.
static Request *sent_by_its_server(void *h, const QZDS_NotifyBlock *block, ras1::scope &caller)
{
    Request *r = request_of(block);
    if (r && !FromPathServer(h, r->parent)) {
        if (caller.classes() & RAS1_ERROR)
            RAS1_Printf(caller.epb(), __LINE__, "Notification refused: sender is not the server of path %p (%s)",
                        (void *)r->parent, r->parent->address);
        return nullptr;
    }
    return r;
}

int32_t NotifyV121(void *h, QZDS_NotifyBlock *block, int32_t status)
{
    RAS1_ENTRY_NAMED("SQL1_V121_NotifyRequestor");
    Request *r = sent_by_its_server(h, block, RAS1__scope);
    if (!r)
        RAS1_RETURN(0);
    uint32_t rc = NotifyClient(&r->spec, (uint32_t)status);
    if (rc)
        RAS1_PRINTF(RAS1_ERROR, "SQL1_LocalNotifyRequestor failed status %d\n", rc);
    RAS1_RETURN((int32_t)rc);
}

uint32_t NotifyDataToLocal(uint32_t drep, const QZDS_Buffer *x, QZDS_Buffer *local)
{
    RAS1_ENTRY();
    *local = QZDS_Buffer{x->word, x->length, x->capacity, nullptr};
    call_drep = drep;
    if (x->length < 0 || !x->data)
        RAS1_RETURN(0);
    uint64_t total = (uint64_t)x->length + 1;
    std::vector<uint8_t> copy(x->data, x->data + total);
    uint8_t *d = copy.data();
    bool rev = ints_reversed(drep);
    auto word = [&](uint64_t at) -> uint32_t {
        uint32_t v = get32(d + at);
        return rev ? __builtin_bswap32(v) : v;
    };
    auto refuse = [&](const char *why) -> uint32_t {
        RAS1_PRINTF(RAS1_ERROR, "Notify data refused: %s (length %d)", why, x->length);
        return (uint32_t)QZDS_CONV_MALFORMED;
    };
    // C, B, every buffer length and their sum against the bytes received.
    if (total < 8)
        RAS1_RETURN(refuse("no column count and buffer count"));
    uint32_t c = word(0);
    uint64_t at_b = 16ull * c + 4;
    if (c > 0x7FFFFFF || at_b + 4 > total)
        RAS1_RETURN(refuse("column entries beyond the data"));
    uint32_t b = word(at_b);
    uint64_t data_at = at_b + 4 + 4ull * b;
    if (b > 0x3FFFFFFF || data_at > total)
        RAS1_RETURN(refuse("buffer lengths beyond the data"));
    uint64_t sum = 0;
    for (uint32_t i = 0; i < b; ++i)
        sum += word(at_b + 4 + 4ull * i);
    if (data_at + sum > total)
        RAS1_RETURN(refuse("buffers beyond the data"));
    if (rev) {
        put32(d, c);
        for (uint32_t i = 0; i < c; ++i) {
            uint8_t *e = d + 4 + 16ull * i;
            put32(e, __builtin_bswap32(get32(e)));
            put32(e + 4, __builtin_bswap32(get32(e + 4)));
            for (int k = 0; k < 4; ++k) {
                uint16_t v = get16(e + 8 + 2 * k);
                v = __builtin_bswap16(v);
                memcpy(e + 8 + 2 * k, &v, 2);
            }
        }
        for (uint32_t i = 0; i <= b; ++i)
            put32(d + at_b + 4ull * i, __builtin_bswap32(get32(d + at_b + 4ull * i)));
    }
    local->data = static_cast<uint8_t *>(jmbdsmal((size_t)total, __FILE__, __LINE__));
    if (!local->data)
        RAS1_RETURN((uint32_t)NCS_NoStorage);
    memcpy(local->data, d, (size_t)total);
    RAS1_RETURN(0);
}

int32_t NotifyV130(void *h, QZDS_NotifyBlock *block, int32_t status, const int32_t retrieval[5], int32_t further,
                   QZDS_Buffer *data)
{
    RAS1_ENTRY_NAMED("SQL1_V130_NotifyRequestor");
    Request *r = sent_by_its_server(h, block, RAS1__scope);
    if (!r)
        RAS1_RETURN(0);
    auto cache = std::make_unique<NotifyCache>();
    memcpy(cache->retrieval, retrieval, sizeof cache->retrieval);
    cache->further = further;
    Rowset *first = r->rowset_list.empty() ? nullptr : Rowset::of(r->rowset_list.next);
    if (data && data->data && data->length >= 7) {
        // The local form was checked and put in local order on arrival.
        const uint8_t *d = data->data;
        uint64_t total = (uint64_t)data->length + 1;
        uint32_t c = get32(d);
        uint64_t at_b = 16ull * c + 4;
        if (at_b + 4 <= total) {
            cache->columns = (int32_t)c;
            cache->buffers = (int32_t)get32(d + at_b);
            if (cache->buffers > 0)
                cache->block.assign(d + at_b, d + total);
        }
        if (first && first->reader && !first->reader->has_columns && c > 0) {
            Reader *rd = first->reader;
            rd->columns.assign(c, ReaderColumn{});
            for (uint32_t i = 0; i < c; ++i) {
                const uint8_t *e = d + 4 + 16ull * i;
                ReaderColumn &col = rd->columns[i];
                col.length = (int32_t)get32(e);
                col.declared = (uint16_t)std::clamp(col.length, 0, 65535);
                uint32_t flags = get32(e + 4);
                col.flags = (rd->caps & 0x2) ? flags : (flags == 1 ? VRS11_COL_VARYING : 0u);
                col.type = (int16_t)get16(e + 8);
                col.row_offset = get16(e + 10);
                col.attribute = get16(e + 12);
                col.instance = get16(e + 14);
            }
            rd->has_columns = true;
        }
        if (first && first->reader && cache->buffers > 0 && !QZDS_SameRep(call_drep)) {
            uint8_t *blk = cache->block.data();
            uint64_t at = 4ull + 4ull * (uint32_t)cache->buffers;
            for (int32_t i = 0; i < cache->buffers; ++i) {
                uint32_t len = get32(blk + 4 + 4ull * (uint32_t)i);
                VRS11_TranslateBuffer((int32_t)first->reader->alias, &first->reader->layout, call_drep, blk + at, len);
                at += len;
            }
        }
    }
    if (first)
        first->cache = std::move(cache);
    uint32_t rc = NotifyClient(&r->spec, (uint32_t)status);
    if (rc)
        RAS1_PRINTF(RAS1_ERROR, "SQL1_LocalNotifyRequestor failed status %d\n", rc);
    RAS1_RETURN((int32_t)rc);
}

} // namespace ncsrq

using namespace ncsrq;

extern "C" __attribute__((visibility("default"))) uint32_t SQL1_Register_NotifyReqIntf(void)
{
    RAS1_ENTRY();
    uuid__t nil{};
    uint32_t st = 0;
    rpc__register_mgr(&nil, &QZDS_N90_ifspec, QZDS_N90_ServerStubs(), &managers90, &st);
    RAS1_PRINTF(RAS1_STATE, "rpc__register_mgr v90 status = %d", st);
    if (st)
        RAS1_RETURN(st);
    rpc__register_mgr(&nil, &QZDS_N121_ifspec, QZDS_N121_ServerStubs(), &managers121, &st);
    RAS1_PRINTF(RAS1_STATE, "rpc__register_mgr v121 status = %d", st);
    if (st)
        RAS1_RETURN(st);
    rpc__register_mgr(&nil, &QZDS_N130_ifspec, QZDS_N130_ServerStubs(), &managers130, &st);
    RAS1_PRINTF(RAS1_STATE, "rpc__register_mgr v130 status = %d", st);
    RAS1_RETURN(st);
}
