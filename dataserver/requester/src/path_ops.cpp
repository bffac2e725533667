// Operations on network paths and their requests: destroy, ping, path and
// request attributes, one-shot transactions, request creation and
// destruction, samples and rowset release. Each remote operation runs in
// the common frame: an invalidated path answers 155 without a call, and the
// status of a call goes through the invalidation rules.
#include "ncsobj.h"
#include "ncswrap.h"
#include "pfm1.h"
#include "ras1.h"
#include <stdlib.h>
#include <string.h>
#include <algorithm>
#include <new>

RAS1_UNIT("JMBNRPO", "1.1");

namespace ncsrq {

Request *Request::of(Link *l) { return reinterpret_cast<Request *>(reinterpret_cast<char *>(l) - offsetof(Request, link)); }
Rowset *Rowset::of(Link *l) { return reinterpret_cast<Rowset *>(reinterpret_cast<char *>(l) - offsetof(Rowset, link)); }

uint32_t InvalidatedAnswer(Path *p)
{
    RAS1_ENTRY();
    RAS1_PRINTF(RAS1_STATE, "Invalidated path %p user %.16s owner %.*s. Generated status %d server %.*s\n", (void *)p,
                p->user, 32, p->owner, NCS_NoResponse, 32, p->server.system_id);
    RAS1_PRINTF(RAS1_STATE, " server init %d version: %d build: %d socket: %s", p->server.start_time,
                p->server.version, p->server.build, p->address);
    return NCS_NoResponse;
}

namespace {

struct FreeDeleter {
    void operator()(void *p) const { free(p); }
};
template <class T> using Owned = std::unique_ptr<T, FreeDeleter>;

uint32_t badfunc(uint32_t, void *) { return NCS_NotServed; }

Path *path_of(uint32_t word, void *object)
{
    Path *p = static_cast<Path *>(object);
    if (!p || !p->is_ncsp() || p->head.check != JMB_CheckNumber(word))
        return nullptr;
    return p;
}

Request *request_of(uint32_t word, void *object)
{
    Request *r = static_cast<Request *>(object);
    if (!r || !r->is_ncsr() || r->head.check != JMB_CheckNumber(word))
        return nullptr;
    return r;
}

// The caller's list (count, then pairs) as an attribute list.
Owned<QZDS_AttributeList> attributes_of(const uint32_t *list)
{
    int32_t n = list ? (int32_t)list[0] : 0;
    Owned<QZDS_AttributeList> l(QZDS_NewAttributeList(n));
    for (int32_t i = 0; i < n; ++i) {
        l->pairs[i].key = (int32_t)list[1 + 2 * i];
        l->pairs[i].value = (int32_t)list[2 + 2 * i];
    }
    return l;
}

void copy_back(const QZDS_AttributeList *l, uint32_t *list)
{
    if (!list)
        return;
    int32_t n = l->last + 1;
    if (n > (int32_t)list[0])
        n = (int32_t)list[0];
    for (int32_t i = 0; i < n; ++i) {
        list[1 + 2 * i] = (uint32_t)l->pairs[i].key;
        list[2 + 2 * i] = (uint32_t)l->pairs[i].value;
    }
}

// The notification block of a request or a path: the object's alias and
// identity and the notify block's method, first words and key. Addresses
// in the notify block never leave the process: only their first 4 bytes
// travel, and notifications are resolved by alias on return.
Owned<QZDS_NotifyBlock> notify_block(const SQL1_NotifySpec *spec, uint32_t alias, uint16_t id, const char *eye)
{
    Owned<QZDS_NotifyBlock> b(static_cast<QZDS_NotifyBlock *>(calloc(1, sizeof(QZDS_NotifyBlock) + 33)));
    b->notifyAlias = (int32_t)alias;
    b->requestInstance = id;
    memcpy(b->eyeCatcher, eye, 4);
    b->notifyMethod = spec ? (int32_t)spec->method : 1;
    if (spec) {
        memcpy(b->notifyTarget, spec->target, 4);
        memcpy(b->notifyParm, spec->parm, 4);
        memcpy(b->notifyKey, spec->key, 32);
    }
    b->notifyKeyLength = 32;
    return b;
}

uint32_t path_destroy_requests(Path *p)
{
    uint32_t first = 0;
    for (;;) {
        Request *r;
        {
            std::lock_guard<std::mutex> g(p->lock);
            if (p->requests.empty())
                break;
            r = Request::of(p->requests.next);
        }
        uint32_t st = pfm1::region([&]() -> uint32_t { return vdm1ndr(r->head.check, r); },
                                   [&](uint32_t s) -> uint32_t {
                                       vdm1em("DSR002 - VDM1_DestroyRequest (Requester) abend", s);
                                       // The request could not unlink itself.
                                       std::lock_guard<std::mutex> g(p->lock);
                                       r->link.unlink();
                                       return (uint32_t)NCS_Abend;
                                   });
        if (st && !first) {
            first = st;
            vdm1em("DSR001 - VDM1_DestroyRequest RPC abnormal return", st);
        }
    }
    return first;
}

} // namespace

} // namespace ncsrq

using namespace ncsrq;

extern "C" {

uint32_t vdm1ndp(uint16_t id, void *object)
{
    RAS1_ENTRY();
    Path *p = static_cast<Path *>(object);
    if (!p || !p->is_ncsp() || p->head.check != id)
        RAS1_RETURN(NCS_StaleHandle);
    Anchor *a = p->anchor;
    if (p->alias) {
        ANC1_ReleaseAlias(p->alias);
        p->alias = 0;
    }
    uint32_t first = path_destroy_requests(p);
    // The requester adds no views of its own; any left are the creator's.
    uint32_t st = 0;
    bool invalidated = p->options & OPT_INVALIDATED;
    if (!invalidated) {
        st = QZDSIP_DestroyPath(p->binding, (int32_t)p->server_path);
        p->binding = p->ping_binding = nullptr;
        AfterCall(p, st);
        invalidated = p->options & OPT_INVALIDATED;
    }
    bool hosted = ServerNotRunning() == false;   // no data server, or it runs
    if (st == 0 || !hosted || (p->options & 0x88000000) == 0x88000000) {
        std::unique_lock<std::mutex> g(a->lock);
        p->link.unlink();
        if (hosted && invalidated && p->takes_part()) {
            p->head.check = PARKED_ID;
            a->parked.insert_head(&p->link);
            a->parked_count++;
            if (PathFailure(st))
                st = 0;
            RAS1_PRINTF(RAS1_STATE, "Deactivated[%d] Invalidated path %p [%d/%d] user %.16s owner %.*s to %.*s \n",
                        a->parked_count, (void *)p, p->inv_count, p->inv_limit, p->user, 32, p->owner, 32,
                        p->server.system_id);
            RAS1_PRINTF(RAS1_STATE, " server init %d version: %d build: %d socket: %s", p->server.start_time,
                        p->server.version, p->server.build, p->address);
        } else {
            g.unlock();
            if (p->binding)
                calls().free_binding(p->binding);
            FreePath(p);
        }
    }
    RAS1_RETURN(first ? first : st);
}

static uint32_t vdm1ndp_vec(uint32_t word, void *path) { return vdm1ndp(JMB_CheckNumber(word), path); }

uint32_t vdm1npng(uint32_t word, void *object)
{
    Path *p = path_of(word, object);
    if (!p)
        return NCS_StaleHandle;
    return Remote(p, [&] { return calls().ping(p->ping_binding); });
}

// The attributes of a server object (kind 2 a path, 4 a request) through
// the path that carries it; what is read is copied back into the list.
static uint32_t get_attributes(Path *via, JQTC_handle_t *const &binding, int32_t target, int32_t kind, uint32_t *list,
                               uint32_t *size, void *buffer)
{
    Owned<QZDS_AttributeList> l = attributes_of(list);
    QZDS_Buffer b{0, -1, size && buffer && *size ? (int32_t)*size - 1 : -1, static_cast<uint8_t *>(buffer)};
    uint32_t st = Remote(via, [&] { return QZDSIP_GetAttributes(binding, target, kind, l.get(), &b); });
    if (st == 0)
        copy_back(l.get(), list);
    return st;
}

static uint32_t set_attributes(Path *via, JQTC_handle_t *const &binding, int32_t target, int32_t kind, uint32_t *list,
                               uint32_t size, void *buffer)
{
    Owned<QZDS_AttributeList> l = attributes_of(list);
    QZDS_Buffer b{0, buffer && size ? (int32_t)size - 1 : -1, buffer && size ? (int32_t)size - 1 : -1,
                  static_cast<uint8_t *>(buffer)};
    return Remote(via, [&] { return QZDSIP_SetAttributes(binding, target, kind, l.get(), &b); });
}

static uint32_t path_get_attributes(uint32_t word, void *object, uint32_t *list, uint32_t *size, void *buffer)
{
    Path *p = path_of(word, object);
    if (!p)
        return NCS_StaleHandle;
    return get_attributes(p, p->binding, (int32_t)p->server_path, 2, list, size, buffer);
}

static uint32_t path_set_attributes(uint32_t word, void *object, uint32_t *list, uint32_t size, void *buffer)
{
    Path *p = path_of(word, object);
    if (!p)
        return NCS_StaleHandle;
    return set_attributes(p, p->binding, (int32_t)p->server_path, 2, list, size, buffer);
}

static uint32_t vdm1net(uint32_t word, void *object, const SQL1_TransactionArgs *args)
{
    Path *p = path_of(word, object);
    if (!p || !args)
        return p ? (uint32_t)NCS_BadArgument : (uint32_t)NCS_StaleHandle;
    Owned<QZDS_Text> text(QZDS_NewTextN(args->text, args->text ? (int32_t)strnlen(args->text, args->text_length) : -1));
    Owned<QZDS_NotifyBlock> nb = notify_block(args->notify, p->alias, p->head.check, p->head.eye);
    Owned<QZDS_AttributeList> l = attributes_of(args->attributes);
    Owned<QZDS_DescriptorArea> da(QZDS_NewDescriptorArea(0));
    da->sqld = 0;
    bool has_buffer = args->buffer_size && *args->buffer_size && args->buffer;
    QZDS_Buffer b{0, -1, has_buffer ? (int32_t)*args->buffer_size - 1 : -1,
                  has_buffer ? static_cast<uint8_t *>(args->buffer) : nullptr};
    int32_t out = 0;
    uint32_t st = Remote(p, [&] {
        return QZDSIP_ExecuteTransaction(p->binding, (int32_t)p->server_path, (int32_t)args->word1,
                                         (int32_t)args->word2, nb.get(), text.get(), l.get(), da.get(), &b, &out);
    });
    copy_back(l.get(), args->attributes);
    if (args->result_word)
        *args->result_word = (uint32_t)out;
    if (args->detail)
        *args->detail = st;
    return st;
}

// Creates a request of one or more statements on the path.
static uint32_t vdm1ncr(uint32_t word, void *object, const SQL1_RequestArgs *args)
{
    RAS1_ENTRY();
    Path *p = path_of(word, object);
    if (!p)
        RAS1_RETURN(NCS_StaleHandle);
    if (!args || !args->request || args->count < 1 || !args->texts)
        RAS1_RETURN(NCS_BadArgument);
    if (p->options & OPT_INVALIDATED)
        RAS1_RETURN(InvalidatedAnswer(p));
    uint32_t n = args->count;
    Request *r = new (std::nothrow) Request;
    if (!r)
        RAS1_RETURN(NCS_NoStorage);
    uint32_t st = ANC1_ReserveAlias(&r->alias, r);
    if (st) {
        delete r;
        RAS1_RETURN(st);
    }
    memcpy(r->head.eye, "NCSR", 4);
    {
        std::lock_guard<std::mutex> g(p->lock);
        r->head.check = (uint16_t)++p->request_counter;
    }
    r->head.type = KIND;
    r->cls = &RequestClass;
    r->parent = p;
    r->link.init();
    r->rowset_list.init();
    r->binding = p->binding;
    r->n = n;
    r->server_rowsets.assign(n, 0);
    Owned<QZDS_NotifyBlock> nb = notify_block(args->notify, r->alias, r->head.check, "NCSR");

    Owned<QZDS_Text> user(QZDS_NewText("RLJR33")), password(QZDS_NewText("KE WUZ")), resource(QZDS_NewText("SQL"));
    uint32_t textlen = (uint32_t)strnlen(args->texts, args->texts_length);
    Owned<QZDS_Text> sql(QZDS_NewTextN(args->texts, (int32_t)textlen));
    RAS1_PRINTF(RAS1_INPUT, "SQL length: %d", (int)textlen);
    QZDS_SqlText sqltext{sql.get(), (int32_t)textlen + 1, (int32_t)textlen + 1};
    Owned<QZDS_AttributeList> l = attributes_of(args->attributes);
    // The client's code page: its rows are translated into it when both
    // ends send character values as UTF-8.
    uint32_t codepage = 0;
    for (uint32_t i = 0; args->attributes && i < args->attributes[0]; ++i)
        if (args->attributes[1 + 2 * i] == 9)
            codepage = args->attributes[2 + 2 * i];

    // The output columns the server describes: their names head the
    // client's output descriptor.
    const int32_t room = 64;
    r->outputs.assign(room, QZDS_ColumnDescriptor{});
    r->inputs.assign(room, QZDS_ColumnDescriptor{});
    std::vector<int32_t> words(n + 1, 0);
    int32_t rowset_last = (int32_t)n - 1, first_last = room - 1, second_last = room - 1, word_last = (int32_t)n;
    int32_t reason = 0, server_request = 0;
    st = Remote(p, [&] {
        return QZDSIP_CreateRequest(p->binding, (int32_t)p->server_path, user.get(), password.get(), resource.get(),
                                    &server_request, &rowset_last, r->server_rowsets.data(), (int32_t)args->max_age,
                                    (int32_t)args->interval, nb.get(), &sqltext, l.get(), &first_last, r->inputs.data(),
                                    &second_last, r->outputs.data(), &word_last, words.data(), &reason);
    });
    if (args->reason)
        *args->reason = (uint32_t)reason;
    if (st) {
        ANC1_ReleaseAlias(r->alias);
        delete r;
        RAS1_RETURN(st);
    }
    r->server_request = server_request;
    r->outputs.resize(second_last >= 0 ? std::min<size_t>((size_t)second_last + 1, r->outputs.size()) : 0);
    r->inputs.resize(first_last >= 0 ? std::min<size_t>((size_t)first_last + 1, r->inputs.size()) : 0);
    RAS1_PRINTF(RAS1_DETAIL, "Request %d: %d rowsets, %d output columns described", server_request, rowset_last + 1,
                second_last + 1);
    if (args->notify)
        r->spec = *args->notify;
    else
        r->spec.method = SQL1_NOTIFY_NONE;
    r->spec.id = r->head.check;
    memcpy(r->spec.eye, "NCSR", 4);
    r->rowsets.reset(new (std::nothrow) Rowset[n]);
    if (!r->rowsets) {
        QZDSIP_DestroyRequest(p->binding, server_request, (int32_t)n - 1, r->server_rowsets.data());
        ANC1_ReleaseAlias(r->alias);
        delete r;
        RAS1_RETURN(NCS_NoStorage);
    }
    size_t described_at = 0;
    for (uint32_t i = 0; i < n; ++i) {
        Rowset &rs = r->rowsets[i];
        memcpy(rs.head.eye, "RPCS", 4);
        rs.head.check = (uint16_t)(i + 1);
        rs.head.type = KIND;
        rs.cls = &RowsetClass;
        rs.parent = r;
        rs.server_rowset = r->server_rowsets[i];
        rs.binding = p->binding;
        rs.link.init();
        r->rowset_list.insert_head(&rs.link);
        // The server describes the output columns of all rowsets one after
        // the other; word i + 1 is the last index of rowset i's own.
        if (word_last >= (int32_t)i + 1) {
            size_t count = (size_t)std::max(words[i + 1] + 1, 0);
            size_t end = std::min(described_at + count, r->outputs.size());
            rs.described.assign(r->outputs.begin() + (ptrdiff_t)std::min(described_at, end),
                                r->outputs.begin() + (ptrdiff_t)end);
            described_at = end;
        } else if (i == 0) {
            rs.described = r->outputs;
        }
        st = ReaderCreate(&rs, p->caps, &rs.reader);
        if (st == 0)
            rs.reader->codepage = codepage;
        if (st) {
            vdm1em("DSR032 - VRS1_CreateRowset (Requester) abnormal return", st);
            for (uint32_t j = 0; j < i; ++j)
                ReaderDestroy(r->rowsets[j].reader);
            QZDSIP_DestroyRequest(p->binding, server_request, (int32_t)n - 1, r->server_rowsets.data());
            ANC1_ReleaseAlias(r->alias);
            delete r;
            RAS1_RETURN(st);
        }
        if (args->rowsets) {
            args->rowsets[i].check = JMB_CheckWord(rs.head.check, KIND);
            args->rowsets[i].object = &rs;
        }
    }
    {
        std::lock_guard<std::mutex> g(p->lock);
        p->requests.insert_head(&r->link);
    }
    args->request->check = JMB_CheckWord(r->head.check, KIND);
    args->request->object = r;
    copy_back(l.get(), const_cast<uint32_t *>(args->attributes));
    RAS1_RETURN(0);
}

uint32_t vdm1ndr(uint16_t id, void *object)
{
    RAS1_ENTRY();
    Request *r = static_cast<Request *>(object);
    if (!r || !r->is_ncsr() || r->head.check != id)
        RAS1_RETURN(NCS_StaleHandle);
    Path *p = r->parent;
    uint32_t st = ANC1_ReleaseAlias(r->alias);
    if (!(p->options & OPT_INVALIDATED))
        st = Remote(p, [&] {
            return QZDSIP_DestroyRequest(p->binding, r->server_request, (int32_t)r->n - 1, r->server_rowsets.data());
        });
    for (uint32_t i = 0; i < r->n; ++i)
        ReaderDestroy(r->rowsets[i].reader);
    {
        std::lock_guard<std::mutex> g(p->lock);
        p->request_counter--;
        r->link.unlink();
    }
    memset(&r->head, 0, sizeof r->head);
    delete r;
    RAS1_RETURN(st);
}

static uint32_t vdm1ndr_vec(uint32_t word, void *request) { return vdm1ndr(JMB_CheckNumber(word), request); }

static uint32_t vdm1nars(uint32_t word, void *object)
{
    Request *r = request_of(word, object);
    if (!r)
        return NCS_StaleHandle;
    return Remote(r->parent, [&] { return QZDSIP_AccessRowsets(r->binding, r->server_request); });
}

static uint32_t vdm1nrrs(uint32_t word, void *object)
{
    Request *r = request_of(word, object);
    if (!r)
        return NCS_StaleHandle;
    // The next rows (of the next sample) are read from a new retrieval.
    for (uint32_t i = 0; i < r->n; ++i)
        r->rowsets[i].rows_read = 0;
    Rowset *first = r->rowset_list.empty() ? nullptr : Rowset::of(r->rowset_list.next);
    if (first && first->cache) {
        bool remote = first->cache->block.empty() && first->cache->retrieval[1] != 0;
        first->cache.reset();
        if (!remote)
            return 0;
    }
    return Remote(r->parent, [&] { return QZDSIP_ReleaseRowsets(r->binding, r->server_request); });
}

static uint32_t vdm1nts(uint32_t word, void *object, uint32_t w1, uint32_t w2, struct sqlda *input, uint32_t size)
{
    Request *r = request_of(word, object);
    if (!r)
        return NCS_StaleHandle;
    std::vector<uint8_t> image;
    QZDS_Buffer b{0, -1, -1, nullptr};
    if (input && input->sqld > 0) {
        image.resize(JMB_SqldaWireSize(input->sqln));
        uint32_t written = 0;
        if (JMB_SqldaToWire(input, image.data(), (uint32_t)image.size(), &written) == 0 && written) {
            b.length = b.capacity = (int32_t)written - 1;
            b.data = image.data();
        }
    }
    (void)size;
    for (uint32_t i = 0; i < r->n; ++i)
        r->rowsets[i].rows_read = 0;
    return Remote(r->parent,
                  [&] { return QZDSIP_TakeSample(r->binding, r->server_request, (int32_t)w1, (int32_t)w2, &b); });
}

// The client's input descriptor: one variable per input the server
// described (none for a statement without parameter markers), each with a
// value area of its declared length.
static uint32_t request_input_sqlda(uint32_t word, void *object, struct sqlda **out)
{
    Request *r = request_of(word, object);
    if (!r || !out)
        return r ? (uint32_t)NCS_BadArgument : (uint32_t)NCS_StaleHandle;
    if (r->input_storage.empty()) {
        int16_t n = (int16_t)std::min<size_t>(r->inputs.size(), 32767);
        r->input_storage.assign(JMB_SqldaSize(n > 0 ? n : 1), 0);
        auto *da = reinterpret_cast<struct sqlda *>(r->input_storage.data());
        JMB_SqldaInit(da, n > 0 ? n : 1);
        da->sqld = n;
        r->input_values.assign((size_t)n, {});
        for (int16_t i = 0; i < n; ++i) {
            const QZDS_ColumnDescriptor &d = r->inputs[(size_t)i];
            sqlvar &v = da->sqlvar[i];
            v.sqltype = (int16_t)d.type;
            v.sqllen = v.sqlmlen = (int16_t)d.length;
            r->input_values[(size_t)i].assign((size_t)d.length + 4, 0);
            v.sqldata = r->input_values[(size_t)i].data();
            v.sqlnamel = (int16_t)std::min<uint16_t>(d.nameLength, 30);
            memcpy(v.sqlname, d.name, (size_t)v.sqlnamel);
        }
    }
    *out = reinterpret_cast<struct sqlda *>(r->input_storage.data());
    return 0;
}

static uint32_t request_get_attributes(uint32_t word, void *object, uint32_t *list, uint32_t *size, void *buffer)
{
    Request *r = request_of(word, object);
    if (!r)
        return NCS_StaleHandle;
    return get_attributes(r->parent, r->binding, r->server_request, 4, list, size, buffer);
}

static uint32_t request_set_attributes(uint32_t word, void *object, uint32_t *list, uint32_t size, void *buffer)
{
    Request *r = request_of(word, object);
    if (!r)
        return NCS_StaleHandle;
    return set_attributes(r->parent, r->binding, r->server_request, 4, list, size, buffer);
}

static uint32_t path_destroy_request(uint32_t, void *, void *) { return NCS_NotServed; }

} // extern "C"

namespace ncsrq {


const SQL1_PathVector PathVector = {
    11,        badfunc,         vdm1ndp_vec,          badfunc,             badfunc,
    vdm1ncr,   path_destroy_request, vdm1ncp,    vdm1npng,            path_get_attributes,
    path_set_attributes, vdm1net,
};
const SQL1_Class PathClass = {1, &PathVector, nullptr};

const SQL1_RequestVector RequestVector = {
    15,      badfunc, vdm1ndr_vec, vdm1nars, vdm1nrrs, vdm1nts, badfunc, badfunc, badfunc, badfunc, badfunc,
    request_get_attributes, request_set_attributes, badfunc, badfunc, request_input_sqlda, nullptr, badfunc, badfunc,
};
const SQL1_Class RequestClass = {1, &RequestVector, nullptr};

} // namespace ncsrq
