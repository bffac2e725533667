// The client interface and the remote call wrappers of QZ/DS: one dispatch
// per operation through the process's client entry vector, and one wrapper
// per operation that turns a non-zero function result or a fault raised
// during the call into the operation's "DSR" message. Also the binding
// calls the path rules make (bind, free, ping).
#include "ncsrq.h"
#include "ncswrap.h"
#include "jqt1.h"
#include "jqtu.h"
#include "pfm1.h"
#include "ras1.h"
#include "bss1.h"
#include <atomic>
#include <string.h>

RAS1_UNIT("JMBNRWR", "1.1");

namespace ncsrq {

namespace {

std::atomic<const QZDS_V121_ClientEntries *> vector_{nullptr};

const QZDS_V121_ClientEntries *client()
{
    const QZDS_V121_ClientEntries *v = vector_.load(std::memory_order_acquire);
    if (!v) {
        static const QZDS_V121_ClientEntries *once = QZDS_V121_ClientVector();
        const QZDS_V121_ClientEntries *expected = nullptr;
        vector_.compare_exchange_strong(expected, once);
        v = vector_.load(std::memory_order_acquire);
    }
    return v;
}

// The common form of every wrapper: the call under a frame; a non-zero
// function result through the abnormal-call message, a raise through the
// abend message.
template <class Call>
uint32_t wrap(const char *abnormal, const char *abend, Call call)
{
    return pfm1::region(
        [&]() -> uint32_t {
            int32_t status = 0;
            int32_t rc = call(&status);
            if (rc != 0)
                return vdm1nem(abnormal, (uint32_t)rc);
            return (uint32_t)status;
        },
        [&](uint32_t raised) -> uint32_t { return vdm1nem(abend, raised == PFM1_ZERO ? 0 : raised); });
}

} // namespace

uint32_t (*NotifyClient)(const SQL1_NotifySpec *, uint32_t) = sql1lnr;

uint32_t AddressOf(const char *address, socket__addr_t *addr, uint32_t *len)
{
    const char *colon = strchr(address, ':');
    const char *open = strchr(address, '[');
    if (!colon || !open || open < colon)
        return NCS_BadArgument;
    uint32_t st = 0;
    uint16_t family = socket__family_from_name(address, (uint32_t)(colon - address), &st);
    if (st)
        return st;
    const char *host = colon + 1;
    if (*host == '#')
        ++host;
    uint32_t port = (uint32_t)strtoul(open + 1, nullptr, 10);
    *len = sizeof *addr;
    socket__from_name(family, host, (uint32_t)(open - host), port, addr, len, &st);
    return st;
}

namespace {

uint32_t bind_address(const char *address, JQTC_handle_t **out)
{
    *out = nullptr;
    socket__addr_t addr{};
    uint32_t len = 0;
    uint32_t st = AddressOf(address, &addr, &len);
    if (st)
        return st;
    uuid__t nil{};
    *out = rpc__bind(&nil, &addr, len, &st);
    return st;
}

void free_binding(JQTC_handle_t *h)
{
    uint32_t st = 0;
    if (h)
        rpc__free_handle(h, &st);
}

// Asks the server's runtime whether it is there, with the runtime's short
// time-out: a monitor learns of a dead server in seconds.
uint32_t ping(JQTC_handle_t *h)
{
    uint32_t fs = 0;
    int32_t before = rpc__set_short_timeout(h, 1, &fs);
    uint32_t st = pfm1::region(
        [&]() -> uint32_t {
            uint32_t s = 0;
            rrpc__are_you_there(h, &s);
            return s ? jmbnccns(s) : 0;
        },
        [](uint32_t raised) -> uint32_t { return jmbnccns(raised == PFM1_ZERO ? 0 : raised); });
    rpc__set_short_timeout(h, before, &fs);
    return st;
}

} // namespace

const Calls WrapperCalls = {bind_address, free_binding, ping};

void SetClientVector(const QZDS_V121_ClientEntries *v) { vector_.store(v, std::memory_order_release); }

uint32_t QZDSIP_CreatePath(JQTC_handle_t *h, int32_t option, int32_t flags, const QZDS_Text *user,
                           const QZDS_Text *password, const QZDS_Text *third, const QZDS_Text *resource,
                           const QZDS_Text *socket, const QZDS_RequesterEnv *renv, const QZDS_Text *server,
                           const QZDS_Text *growth, QZDS_ServerEnv *senv, int32_t *path)
{
    return wrap("DSR030 - QZDS_CreatePath abnormal RPC", "DSR031 - QZDS_CreatePath RPC abend", [&](int32_t *st) {
        return client()->CreatePath(h, option, flags, user, password, third, resource, socket, renv, server, growth,
                                    senv, path, st);
    });
}

uint32_t QZDSIP_DestroyPath(JQTC_handle_t *h, int32_t path)
{
    bool freed = false;
    uint32_t status = pfm1::region(
        [&]() -> uint32_t {
            int32_t st = 0;
            int32_t rc = client()->DestroyPath(h, path, &st);
            uint32_t result = rc ? vdm1nem("DSR005 - QZDS_DestroyPath abnormal RPC", (uint32_t)rc) : (uint32_t)st;
            uint32_t fst = 0;
            rpc__free_handle(h, &fst);
            freed = true;
            if (fst) {
                uint32_t m = vdm1nem("DSR050 - rpc__free_handle abnormal return", fst);
                if (result == 0)
                    result = m;
            }
            return result;
        },
        [&](uint32_t raised) -> uint32_t {
            return vdm1nem("DSR006 - QZDS_DestroyPath RPC abend", raised == PFM1_ZERO ? 0 : raised);
        });
    // An abend leaves the binding to its owner; it is freed here all the
    // same, since the owner forgets it after this call.
    if (!freed)
        free_binding(h);
    return status;
}

uint32_t QZDSIP_CreateRequest(JQTC_handle_t *h, int32_t path, const QZDS_Text *user, const QZDS_Text *password,
                              const QZDS_Text *resource, int32_t *request, int32_t *rowsetLast, int32_t *rowsets,
                              int32_t maxAge, int32_t interval, const QZDS_NotifyBlock *notify,
                              const QZDS_SqlText *sql, const QZDS_AttributeList *attrs, int32_t *firstLast,
                              QZDS_ColumnDescriptor *first, int32_t *secondLast, QZDS_ColumnDescriptor *second,
                              int32_t *wordLast, int32_t *words, int32_t *reason)
{
    return wrap("DSR033 - QZDS_CreateRequest abnormal RPC", "DSR034 - QZDS_CreateRequest RPC abend",
                [&](int32_t *st) {
                    return client()->CreateRequest(h, path, user, password, resource, request, rowsetLast, rowsets,
                                                   maxAge, interval, notify, sql, attrs, firstLast, first,
                                                   secondLast, second, wordLast, words, reason, st);
                });
}

uint32_t QZDSIP_ExecuteTransaction(JQTC_handle_t *h, int32_t path, int32_t w1, int32_t w2,
                                   const QZDS_NotifyBlock *notify, const QZDS_Text *statement,
                                   const QZDS_AttributeList *attrs, QZDS_DescriptorArea *da, QZDS_Buffer *result,
                                   int32_t *out)
{
    return wrap("DSR059 - QZDS_ExecuteTransaction abnormal RPC", "DSR060 - QZDS_ExecuteTransaction RPC abend",
                [&](int32_t *st) {
                    return client()->ExecuteTransaction(h, path, w1, w2, notify, statement, attrs, da, result, out,
                                                        st);
                });
}

uint32_t QZDSIP_SetAttributes(JQTC_handle_t *h, int32_t object, int32_t kind, const QZDS_AttributeList *attrs,
                              const QZDS_Buffer *values)
{
    return wrap("DSR057 - QZDS_SetAttributes abnormal RPC", "DSR058 - QZDS_SetAttributes RPC abend",
                [&](int32_t *st) { return client()->SetAttributes(h, object, kind, attrs, values, st); });
}

uint32_t QZDSIP_GetAttributes(JQTC_handle_t *h, int32_t object, int32_t kind, QZDS_AttributeList *attrs,
                              QZDS_Buffer *values)
{
    return wrap("DSR055 - QZDS_GetAttributes abnormal RPC", "DSR056 - QZDS_GetAttributes RPC abend",
                [&](int32_t *st) { return client()->GetAttributes(h, object, kind, attrs, values, st); });
}

uint32_t QZDSIP_DestroyRequest(JQTC_handle_t *h, int32_t request, int32_t last, const int32_t *rowsets)
{
    return wrap("DSR009 - QZDS_DestroyRequest abnormal RPC", "DSR010 - QZDS_DestroyRequest RPC abend",
                [&](int32_t *st) { return client()->DestroyRequest(h, request, last, rowsets, st); });
}

uint32_t QZDSIP_TakeSample(JQTC_handle_t *h, int32_t request, int32_t w1, int32_t w2, const QZDS_Buffer *image)
{
    return wrap("DSR011 - QZDS_TakeSample abnormal RPC", "DSR012 - QZDS_TakeSample RPC abend",
                [&](int32_t *st) { return client()->TakeSample(h, request, w1, w2, image, st); });
}

uint32_t QZDSIP_AccessRowsets(JQTC_handle_t *h, int32_t request)
{
    return wrap("DSR013 - QZDS_AccessRowsets abnormal RPC", "DSR014 - QZDS_AccessRowsets RPC abend",
                [&](int32_t *st) { return client()->AccessRowsets(h, request, st); });
}

uint32_t QZDSIP_ReleaseRowsets(JQTC_handle_t *h, int32_t request)
{
    return wrap("DSR016 - QZDS_ReleaseRowsets abnormal RPC", "DSR017 - QZDS_ReleaseRowsets RPC abend",
                [&](int32_t *st) { return client()->ReleaseRowsets(h, request, st); });
}

uint32_t QZDSIP_BeginRetrieval(JQTC_handle_t *h, int32_t rowset, QZDS_RetrievalBlock *rb, int32_t *out)
{
    return wrap("DSR018 - QZDS_BeginRetrieval abnormal RPC", "DSR019 - QZDS_BeginRetrieval RPC abend",
                [&](int32_t *st) { return client()->BeginRetrieval(h, rowset, rb, out, st); });
}

uint32_t QZDSIP_GetColumnCount(JQTC_handle_t *h, int32_t rowset, int32_t *count)
{
    return wrap("DSR020 - QZDS_GetColumnCount abnormal RPC", "DSR021 - QZDS_GetColumnCount RPC abend",
                [&](int32_t *st) { return client()->GetColumnCount(h, rowset, count, st); });
}

uint32_t QZDSIP_GetColumnList(JQTC_handle_t *h, int32_t rowset, int32_t *last, QZDS_ColumnListEntry *entries)
{
    return wrap("DSR022 - QZDS_GetColumnList abnormal RPC", "DSR023 - QZDS_GetColumnList RPC abend",
                [&](int32_t *st) { return client()->GetColumnList(h, rowset, last, entries, st); });
}

uint32_t QZDSIP_SendBuffer(JQTC_handle_t *h, int32_t rowset, QZDS_Buffer *buffer)
{
    return wrap("DSR024 - QZDS_SendBuffer abnormal RPC", "DSR025 - QZDS_SendBuffer RPC abend",
                [&](int32_t *st) { return client()->SendBuffer(h, rowset, buffer, st); });
}

uint32_t QZDSIP_ResetCursor(JQTC_handle_t *h, int32_t rowset)
{
    return wrap("DSR026 - QZDS_ResetCursor abnormal RPC", "DSR027 - QZDS_ResetCursor RPC abend",
                [&](int32_t *st) { return client()->ResetCursor(h, rowset, st); });
}

uint32_t QZDSIP_SkipRows(JQTC_handle_t *h, int32_t rowset, int32_t rows)
{
    return wrap("DSR028 - QZDS_SkipRows abnormal RPC", "DSR029 - QZDS_SkipRows RPC abend",
                [&](int32_t *st) { return client()->SkipRows(h, rowset, rows, st); });
}

} // namespace ncsrq

using namespace ncsrq;

extern "C" {

__attribute__((visibility("default"))) uint32_t QZDSIP_ExecuteCommand(void *h, const QZDS_Text *command,
                                                                        int32_t syntax, int32_t *reason)
{
    return wrap("DSR042 - QZDS_ExecuteCommand abnormal RPC", "DSR043 - QZDS_ExecuteCommand RPC abend",
                [&](int32_t *st) { return client()->ExecuteCommand(h, command, syntax, reason, st); });
}

__attribute__((visibility("default"))) uint32_t QZDSIP_TimerExpired(void *h, int32_t *out)
{
    return wrap("DSR044 - QZDS_TimerExpired abnormal RPC", "DSR045 - QZDS_TimerExpired RPC abend",
                [&](int32_t *st) { return client()->TimerExpired(h, out, st); });
}

__attribute__((visibility("default"))) uint32_t QZDSIP_RemoteShutdown(void *h)
{
    return pfm1::region(
        [&]() -> uint32_t {
            uint32_t st = 0;
            rrpc__shutdown(static_cast<JQTC_handle_t *>(h), &st);
            return st ? vdm1nem("DSR046 - rrpc__shutdown abnormal RPC", st) : 0;
        },
        [](uint32_t raised) -> uint32_t {
            return vdm1nem("DSR047 - rrpc__shutdown RPC abend", raised == PFM1_ZERO ? 0 : raised);
        });
}

__attribute__((visibility("default"))) int32_t QZDS_NotifyRequestor(void *h, const QZDS_NotifyRecord *record,
                                                                     int32_t word)
{
    return client()->NotifyRequestor(h, record, word);
}

} // extern "C"
