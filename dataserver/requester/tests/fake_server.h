// A stand-in for the remote service behind the client entry vector: the
// test sets what each operation answers and reads what it was sent. The
// binding calls are stood in for too, so no network is involved.
#pragma once
#include "ncsobj.h"
#include "ncswrap.h"
#include "ras1.h"
#include "bss1.h"
#include <unistd.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <algorithm>
#include <atomic>
#include <functional>
#include <new>
#include <initializer_list>
#include <string>
#include <vector>

namespace fake {

struct CreateCall {
    int32_t option, flags;
    std::string user, password;
    int32_t product;
};

struct Server {
    // What CreatePath answers.
    int32_t version = 400, type = 5, level = 1, reserved1 = 0, start = 1000, build = 6000;
    std::string system_id = "SRVR01";
    uint32_t query_status = 0, create_status = 0;
    int32_t next_path = 100;
    // What the other operations answer.
    uint32_t ping_status = 0, destroy_status = 0;
    // Requests and rowsets.
    std::vector<QZDS_ColumnListEntry> columns;
    int32_t retrieval[5] = {0, 0, 0, 0, 0};
    int32_t server_size = 4096;
    struct Reply {
        std::vector<uint8_t> bytes;
        uint32_t status;
    };
    std::vector<Reply> buffers;      // what SendBuffer answers, in turn
    std::vector<int32_t> offered;    // the capacity + 1 of each SendBuffer
    int32_t next_request = 500;
    std::vector<int32_t> destroyed_requests;
    void reset()
    {
        this->~Server();
        new (this) Server;
    }
    // What was sent.
    std::vector<CreateCall> creates;
    std::vector<int32_t> destroyed;
    int binds = 0, frees = 0;
    std::atomic<int> pings{0};
    std::function<void()> on_ping;
};

inline Server &server()
{
    static Server s;
    return s;
}

inline int32_t CreatePath(void *, int32_t option, int32_t flags, const QZDS_Text *user, const QZDS_Text *password,
                          const QZDS_Text *, const QZDS_Text *, const QZDS_Text *, const QZDS_RequesterEnv *renv,
                          const QZDS_Text *, const QZDS_Text *, QZDS_ServerEnv *senv, int32_t *path, int32_t *status)
{
    Server &s = server();
    s.creates.push_back({option, flags, user->length >= 0 ? std::string(user->text, (size_t)user->length) : "",
                         password->length >= 0 ? std::string(password->text, (size_t)password->length) : "",
                         renv->productID});
    bool query = flags == (int32_t)ncsrq::CP_QUERY;
    *status = (int32_t)(query ? s.query_status : s.create_status);
    senv->serverVersion = s.version;
    senv->systemType = s.type;
    senv->systemLevel = s.level;
    senv->reserved1 = s.reserved1;
    senv->reserved2 = s.start;
    senv->reserved3 = s.build;
    senv->systemIDLength = (int32_t)s.system_id.size();
    memcpy(senv->systemID, s.system_id.c_str(), s.system_id.size() + 1);
    *path = s.next_path++;
    return 0;
}

inline int32_t DestroyPath(void *, int32_t path, int32_t *status)
{
    server().destroyed.push_back(path);
    *status = (int32_t)server().destroy_status;
    return 0;
}

inline int32_t CreateRequest(void *, int32_t, const QZDS_Text *, const QZDS_Text *, const QZDS_Text *,
                             int32_t *request, int32_t *rowsetLast, int32_t *rowsets, int32_t, int32_t,
                             const QZDS_NotifyBlock *, const QZDS_SqlText *, const QZDS_AttributeList *,
                             int32_t *firstLast, QZDS_ColumnDescriptor *, int32_t *secondLast,
                             QZDS_ColumnDescriptor *second, int32_t *wordLast, int32_t *words, int32_t *reason,
                             int32_t *status)
{
    Server &s = server();
    *request = s.next_request++;
    for (int32_t i = 0; i <= *rowsetLast; ++i)
        rowsets[i] = 700 + i;
    *firstLast = -1;
    int32_t n = std::min<int32_t>((int32_t)s.columns.size(), *secondLast + 1);
    for (int32_t i = 0; i < n; ++i) {
        second[i] = QZDS_ColumnDescriptor{};
        second[i].nameLength = (uint16_t)snprintf(second[i].name, sizeof second[i].name, "C%d", i + 1);
    }
    *secondLast = n - 1;
    for (int32_t i = 0; i <= *wordLast; ++i)
        words[i] = i;
    *reason = 0;
    *status = 0;
    return 0;
}
inline int32_t DestroyRequest(void *, int32_t request, int32_t, const int32_t *, int32_t *status)
{
    server().destroyed_requests.push_back(request);
    *status = 0;
    return 0;
}
inline int32_t GetColumnCount(void *, int32_t, int32_t *count, int32_t *status)
{
    *count = (int32_t)server().columns.size();
    *status = 0;
    return 0;
}
inline int32_t GetColumnList(void *, int32_t, int32_t *last, QZDS_ColumnListEntry *entries, int32_t *status)
{
    int32_t n = std::min<int32_t>((int32_t)server().columns.size(), *last + 1);
    for (int32_t i = 0; i < n; ++i)
        entries[i] = server().columns[(size_t)i];
    *last = n - 1;
    *status = 0;
    return 0;
}
inline int32_t BeginRetrieval(void *, int32_t, QZDS_RetrievalBlock *rb, int32_t *out, int32_t *status)
{
    memcpy(rb->w, server().retrieval, sizeof rb->w);
    *out = server().server_size;
    *status = 0;
    return 0;
}
inline int32_t SendBuffer(void *, int32_t, QZDS_Buffer *b, int32_t *status)
{
    Server &s = server();
    s.offered.push_back(b->capacity + 1);
    if (s.buffers.empty()) {
        b->length = -1;
        *status = 510;
        return 0;
    }
    Server::Reply r = s.buffers.front();
    s.buffers.erase(s.buffers.begin());
    size_t n = std::min<size_t>(r.bytes.size(), (size_t)b->capacity + 1);
    memcpy(b->data, r.bytes.data(), n);
    b->length = (int32_t)n - 1;
    *status = (int32_t)r.status;
    return 0;
}
inline int32_t Simple(void *, int32_t, int32_t *status)
{
    *status = 0;
    return 0;
}
inline int32_t TakeSample(void *, int32_t, int32_t, int32_t, const QZDS_Buffer *, int32_t *status)
{
    *status = 0;
    return 0;
}

inline const QZDS_V121_ClientEntries *vector()
{
    static QZDS_V121_ClientEntries v = [] {
        QZDS_V121_ClientEntries e{};
        e.CreatePath = CreatePath;
        e.DestroyPath = DestroyPath;
        e.CreateRequest = CreateRequest;
        e.DestroyRequest = DestroyRequest;
        e.GetColumnCount = GetColumnCount;
        e.GetColumnList = GetColumnList;
        e.BeginRetrieval = BeginRetrieval;
        e.SendBuffer = SendBuffer;
        e.AccessRowsets = Simple;
        e.ReleaseRowsets = Simple;
        e.TakeSample = TakeSample;
        return e;
    }();
    return &v;
}

// Rowset buffers of the older format: a row count, then per row and column
// a 32-bit value length and the value (a length below 1: null).
struct OldBuffer {
    std::vector<uint8_t> bytes = std::vector<uint8_t>(4, 0);
    uint32_t rows = 0;
    OldBuffer &row(std::initializer_list<const char *> values)
    {
        for (const char *v : values) {
            int32_t len = v ? (int32_t)strlen(v) : 0;
            uint8_t l[4];
            memcpy(l, &len, 4);
            bytes.insert(bytes.end(), l, l + 4);
            if (v)
                bytes.insert(bytes.end(), v, v + len);
        }
        ++rows;
        memcpy(bytes.data(), &rows, 4);
        return *this;
    }
};

inline QZDS_ColumnListEntry column(int32_t length, uint16_t type, uint16_t offset = 0)
{
    QZDS_ColumnListEntry e{};
    e.length = length;
    e.dataType = type;
    e.columnWord = offset;
    return e;
}

// Bindings are real handles of the runtime (DestroyPath releases them) that
// never reach a network.
inline uint32_t bind(const char *, JQTC_handle_t **out)
{
    uuid__t nil{};
    uint32_t st = 0;
    *out = rpc__alloc_handle(&nil, 2, &st);
    server().binds++;
    return st;
}
inline void free_binding(JQTC_handle_t *h)
{
    uint32_t st = 0;
    rpc__free_handle(h, &st);
    server().frees++;
}
inline uint32_t ping(JQTC_handle_t *)
{
    server().pings++;
    if (server().on_ping)
        server().on_ping();
    return server().ping_status;
}
inline const ncsrq::Calls calls = {bind, free_binding, ping};

// Captures the trace lines of the requester's units.
inline std::string &trace()
{
    static std::string text;
    return text;
}

struct Fixture : ::testing::Test {
    void SetUp() override
    {
        // The runtime offers UDP only, and no HTTP server on a well-known port.
        setenv("JQT_FAMILIES", "use:n http_server:n ip.udp use:y unsupportedkeywords:y", 1);
        static bool once = [] {
            RAS1_RegisterStore("REQT", 4, nullptr,
                               [](void *, const char *t, uint32_t n, RAS1_epb_t *, uint32_t) -> uint32_t {
                                   trace().append(t, n);
                                   return 0;
                               },
                               RAS1_ERROR | RAS1_STATE);
            return true;
        }();
        (void)once;
        trace_on();
        trace().clear();
        // CRY's key lives in the test's own directory.
        char cwd[512];
        if (getcwd(cwd, sizeof cwd))
            BSS1_SetEnv("JWY_KEYFILE", -1, (std::string(cwd) + "/jwy.key").c_str(), -1);
        server().reset();
        ncsrq::SetClientVector(vector());
        ncsrq::set_calls(&calls);
        ASSERT_EQ(0u, vpa11int());
    }
    void TearDown() override
    {
        vpa11trm();
        ncsrq::set_calls(nullptr);
    }

    // The requester's units at STATE (again after the RPC runtime has set
    // its own filter up).
    static void trace_on()
    {
        RAS1_InterpretString("ERROR (UNIT:path_ STATE ERROR) (UNIT:rowset_ STATE ERROR) (UNIT:notify_ STATE ERROR) "
                             "(UNIT:monitor STATE ERROR) (UNIT:lb_lookup STATE ERROR) (UNIT:requester_ STATE ERROR)",
                             -1);
    }

    // Opens a path; the handle comes back in *h.
    uint32_t open(const char *spec, SQL1_Handle *h, uint32_t product = 0, const char *user = "",
                  const char *password = "secret", const char *owner = "OWNER1")
    {
        SQL1_RequesterEnv env{};
        env.version = 400;
        env.flags = product;
        snprintf(env.system_id, sizeof env.system_id, "%s", owner);
        SQL1_ServerEnv senv{};
        std::string u = user, pw = password;
        return vdm1ncp(0, nullptr, 500, 0, u.data(), pw.data(), "", "", "", "1.2.3.4[5]", &env, spec, &senv, h);
    }
    static ncsrq::Path *path(const SQL1_Handle &h) { return static_cast<ncsrq::Path *>(h.object); }

    // A path and a request of one statement on it; the rowset in *rows.
    void request(SQL1_Handle *req, SQL1_Handle *rows, const SQL1_NotifySpec *notify = nullptr)
    {
        SQL1_Handle p{};
        ASSERT_EQ(0u, open("NCS:{SOCKET=ip:#127.0.0.1[1918]} QZ/DS:{SERVER=SRVR01}", &p, ncsrq::PRODUCT_NOQUERY));
        SQL1_RequestArgs a{};
        a.request = req;
        a.count = 1;
        a.rowsets = rows;
        a.notify = notify;
        const char text[] = "SELECT A FROM T.X;";
        a.texts = text;
        a.texts_length = sizeof text;
        const SQL1_PathVector *v = &ncsrq::PathVector;
        ASSERT_EQ(0u, v->create_request(p.check, p.object, &a));
    }
    static const SQL1_RowsetVector *rowsets(const SQL1_Handle &rows)
    {
        return static_cast<const SQL1_RowsetVector *>(static_cast<ncsrq::Rowset *>(rows.object)->cls->vector);
    }
};

} // namespace fake

