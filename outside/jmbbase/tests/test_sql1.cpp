// The SQL1 client over fake path kinds: the kind chosen by the path
// specification, the network kind's init run once, a request opened,
// fetched to its end and closed, an asynchronous request whose waiting
// client is woken through sql1lnr, notifications after a destroy dropped,
// and the data server's socket table copied once.
#include "jmbbase.h"
#include "jmbctx.h"
#include "sql1.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string.h>
#include <string>
#include <thread>
#include <vector>

namespace {

// --- a fake kind: paths, requests of n rowsets, three rows per sample ---------------

struct FakeRowset {
    SQL1_Object head;
    uint32_t next_row = 0;
    std::vector<uint8_t> out;
};
struct FakeRequest {
    SQL1_Object head;
    uint32_t count = 0;
    FakeRowset rows[16];
    SQL1_NotifySpec spec{};
    bool async = false;
    bool destroyed = false;
};
struct FakePath {
    SQL1_Object head;
    std::vector<FakeRequest *> requests;
    bool gone = false;
};

struct Kind {
    explicit Kind(const char *n) : name(n) {}
    const char *name;
    std::atomic<int> paths{0}, requests{0}, samples{0}, destroyed{0};
    std::vector<std::thread> late;   // notifications sent from other threads
};
Kind network{"network"}, local{"local"};
SQL1_NotifySpec last_spec{};   // the notify block the client gave the kind last

uint32_t no_op(uint32_t, void *) { return 105; }

uint32_t rs_output(uint32_t, void *object, sqlda **out)
{
    auto *s = static_cast<FakeRowset *>(object);
    s->out.assign(JMB_SqldaSize(1), 0);
    auto *da = reinterpret_cast<sqlda *>(s->out.data());
    JMB_SqldaInit(da, 1);
    da->sqld = 1;
    da->sqlvar[0].sqltype = SQL_TYP_INTEGER;
    *out = da;
    return 0;
}
uint32_t rs_fetch(uint32_t, void *object, sqlda *out)
{
    static int32_t values[3] = {10, 20, 30};
    auto *s = static_cast<FakeRowset *>(object);
    if (s->next_row >= 3)
        return 514;
    out->sqlvar[0].sqldata = &values[s->next_row++];
    return 0;
}
uint32_t rs_result(uint32_t, void *, uint32_t *status, uint32_t *rows)
{
    *status = 0;
    *rows = 3;
    return 0;
}
const SQL1_RowsetVector rowset_vector = {21,      no_op,   no_op,   no_op,   no_op, no_op, nullptr, nullptr,
                                         nullptr, no_op,   no_op,   no_op,   no_op, no_op, no_op,   no_op,
                                         nullptr, nullptr, nullptr, rs_output, rs_fetch, rs_result};
const SQL1_Class rowset_class = {1, &rowset_vector, nullptr};

Kind *kind_of(void *request)
{
    return static_cast<SQL1_Object *>(request)->eye[0] == 'N' ? &network : &local;
}

uint32_t rq_destroy(uint32_t, void *object)
{
    auto *r = static_cast<FakeRequest *>(object);
    r->destroyed = true;
    ++kind_of(r)->destroyed;
    return 0;
}
uint32_t rq_sample(uint32_t, void *object, uint32_t, uint32_t, sqlda *, uint32_t)
{
    auto *r = static_cast<FakeRequest *>(object);
    Kind *k = kind_of(r);
    ++k->samples;
    for (uint32_t i = 0; i < r->count; ++i)
        r->rows[i].next_row = 0;
    if (r->async) {
        // The requester's notify thread hands the request's copy of the
        // specification to sql1lnr.
        SQL1_NotifySpec copy = r->spec;
        k->late.emplace_back([copy] { sql1lnr(&copy, 0); });
    }
    return 0;
}
uint32_t rq_ok(uint32_t, void *) { return 0; }
const SQL1_RequestVector request_vector = {14,    no_op, rq_destroy, rq_ok, rq_ok, rq_sample, no_op, no_op,
                                           no_op, no_op, no_op,      nullptr, nullptr, no_op, no_op,
                                           nullptr, nullptr, nullptr, nullptr};
const SQL1_Class request_class = {1, &request_vector, nullptr};

uint32_t create_request(uint32_t, void *path, const SQL1_RequestArgs *a)
{
    auto *p = static_cast<FakePath *>(path);
    auto *r = new FakeRequest{};
    r->head = SQL1_Object{{p->head.eye[0], 'R', 'Q', 'R'}, 1, SQL1_KIND, &request_class, p};
    r->count = a->count;
    if (a->notify) {
        r->spec = *a->notify;
        last_spec = *a->notify;
        r->async = true;
    }
    for (uint32_t i = 0; i < a->count; ++i) {
        r->rows[i].head = SQL1_Object{{'R', 'O', 'W', 'S'}, (uint16_t)(i + 1), SQL1_KIND, &rowset_class, r};
        a->rowsets[i] = SQL1_Handle{JMB_CheckWord((uint16_t)(i + 1), SQL1_KIND), &r->rows[i]};
    }
    *a->request = SQL1_Handle{JMB_CheckWord(1, SQL1_KIND), r};
    p->requests.push_back(r);
    ++kind_of(r)->requests;
    return 0;
}
uint32_t destroy_path(uint32_t, void *path)
{
    auto *p = static_cast<FakePath *>(path);
    for (FakeRequest *r : p->requests)
        delete r;
    delete p;
    return 0;
}
uint32_t get_attributes(uint32_t, void *path, uint32_t *list, uint32_t *, void *)
{
    if (static_cast<FakePath *>(path)->gone)
        return 2;
    for (uint32_t i = 0; i < list[0]; ++i)
        list[2 + 2 * i] = list[1 + 2 * i] == 100 ? 400 : 0;
    return 0;
}

template <char Eye>
uint32_t create_path(uint32_t, void *, uint32_t, uint32_t, char *, char *, const char *, const char *, const char *,
                     const char *, const SQL1_RequesterEnv *env, const char *, SQL1_ServerEnv *, SQL1_Handle *out);

extern const SQL1_PathVector network_vector, local_vector;
const SQL1_Class network_class = {1, &network_vector, nullptr};
const SQL1_Class local_class = {2, &local_vector, nullptr};

template <char Eye>
uint32_t create_path(uint32_t, void *, uint32_t, uint32_t, char *, char *, const char *, const char *, const char *,
                     const char *, const SQL1_RequesterEnv *env, const char *, SQL1_ServerEnv *, SQL1_Handle *out)
{
    auto *p = new FakePath{};
    p->head = SQL1_Object{{Eye, 'P', 'T', 'H'}, 7, SQL1_KIND, Eye == 'N' ? &network_class : &local_class, nullptr};
    *out = SQL1_Handle{JMB_CheckWord(7, SQL1_KIND), p};
    ++(Eye == 'N' ? network : local).paths;
    EXPECT_TRUE(env && (env->flags & 0x80000000u)) << "an in-process creator";
    return 0;
}

const SQL1_PathVector network_vector = {11,         no_op,          destroy_path, no_op,
                                        no_op,      create_request, nullptr,      create_path<'N'>,
                                        no_op,      get_attributes, nullptr,      nullptr};
const SQL1_PathVector local_vector = {11,         no_op,          destroy_path, no_op,
                                      no_op,      create_request, nullptr,      create_path<'L'>,
                                      no_op,      get_attributes, nullptr,      nullptr};

// The anchors whose first word is the kind's path vector.
const SQL1_PathVector *network_anchor[1] = {&network_vector};
const SQL1_PathVector *local_anchor[1] = {&local_vector};

std::atomic<int> inits{0}, terms{0};
uint32_t init_network()
{
    ++inits;
    (*_ctx1ab)->requester_path_anchor = network_anchor;
    return 0;
}
uint32_t term_network()
{
    ++terms;
    return 0;
}

class Sql1 : public ::testing::Test {
protected:
    void SetUp() override
    {
        memset(area_, 0, sizeof area_);
        ASSERT_EQ(0u, jmbcxini(area_));
        (*_ctx1ab)->path_anchor = local_anchor;
    }
    void TearDown() override
    {
        for (Kind *k : {&network, &local})
            for (auto &t : k->late)
                t.join();
        (*_ctx1ab)->path_anchor = nullptr;
        uint32_t token;
        memcpy(&token, area_, 4);
        jmbcxtrm(token);
    }
    char area_[16];
};

TEST_F(Sql1, TheSpecificationChoosesTheKind)
{
    struct Case {
        const char *spec;
        Kind *kind;
    } cases[] = {
        {"NCS:{SOCKET=ip:10.0.0.1[1918]} QZ/DS:{SERVER=SRVR01}", &network},
        {"QZ/DS:{SERVER=SRVR01 USERID=TEST}", &local},
        {"SRVR01", &local},
        {"NCS:{NODE=HUB1} QZ/DS:{SERVER=SRVR01}", &network},
    };
    // The data server sets the client up with routines that do nothing;
    // the requester's own take over when it binds.
    ASSERT_EQ(0u, jmbsqini(0, [] { return 0u; }, [] { return 0u; }));
    EXPECT_EQ(4u, jmbsqini(128, init_network, term_network)) << "set up already";
    std::vector<SQL1_Handle> paths;
    for (const Case &c : cases) {
        int before = c.kind->paths;
        SQL1_Handle h{};
        ASSERT_EQ(0u, SQL1_CreatePath(c.spec, &h)) << c.spec;
        EXPECT_EQ(before + 1, c.kind->paths.load()) << c.spec;
        paths.push_back(h);
    }
    EXPECT_EQ(1, inits.load()) << "the requester starts once";
    SQL1_Handle more{};
    EXPECT_EQ(0u, jmbsqcrp("NCS:{SOCKET=ip:10.0.0.2[1918]} QZ/DS:{SERVER=SRVR01}", sql1cpli(&more), &more, 128,
                           init_network, term_network));
    EXPECT_EQ(1, inits.load()) << "a requester that serves already stays";
    paths.push_back(more);
    SQL1_Global *g = SQL1_GlobalArea();
    EXPECT_EQ(g, (*_ctx1ab)->sql1_global);
    EXPECT_EQ(5u, g->path_count);
    uint32_t list[] = {1, 100, 0};
    EXPECT_EQ(0u, SQL1_GetPathAttributes(paths[0].check, paths[0].object, list, nullptr, 0));
    EXPECT_EQ(400u, list[2]);
    for (auto &h : paths)
        EXPECT_EQ(0u, SQL1_Drop(h.check, h.object));
    EXPECT_EQ(0u, g->path_count);
    (*_ctx1ab)->path_anchor = nullptr;
    SQL1_Handle none{};
    EXPECT_EQ(103u, SQL1_CreatePath("QZ/DS:{SERVER=SRVR01}", &none)) << "no data server in the process";
    EXPECT_EQ(0u, vpi11trm());
    EXPECT_EQ(1, terms.load());
}

TEST_F(Sql1, ARequestOpensFetchesToItsEndAndCloses)
{
    SQL1_Handle path{}, plan{}, request{}, rows[2]{};
    ASSERT_EQ(0u, SQL1_CreatePath("SRVR01", &path));
    ASSERT_EQ(0u, SQL1_CreateAccessPlan(path.check, path.object, "SELECT A FROM T.X;", &plan));
    SQL1_Handle plans[2] = {plan, plan};
    SQL1_Handle *outs[2] = {&rows[0], &rows[1]};
    ASSERT_EQ(0u, SQL1_CreateRequest(path.check, path.object, &request, 0, 0, nullptr, 0, 2, plans, outs, nullptr));
    ASSERT_EQ(0u, SQL1_OpenRequest(request.check, request.object, nullptr));
    for (auto &rp : rows) {
        sqlda *out = nullptr;
        ASSERT_EQ(0u, SQL1_GetOutputSQLDA(rp.check, rp.object, &out));
        std::vector<int32_t> got;
        uint32_t st;
        while ((st = SQL1_Fetch(rp.check, rp.object, out)) == 0)
            got.push_back(*static_cast<int32_t *>(out->sqlvar[0].sqldata));
        EXPECT_EQ(514u, st);
        EXPECT_EQ((std::vector<int32_t>{10, 20, 30}), got);
        EXPECT_EQ(514u, SQL1_Fetch(rp.check, rp.object, out)) << "the end stays the end";
        uint32_t attrs[] = {1, 4, 0};
        EXPECT_EQ(0u, SQL1_GetAttributes(rp.check, rp.object, attrs));
        EXPECT_EQ(3u, attrs[2]);
    }
    EXPECT_EQ(0u, SQL1_CloseRequest(request.check, request.object));
    // A handle whose id is not its object's touches nothing.
    EXPECT_EQ(2u, SQL1_OpenRequest(request.check + 1, request.object, nullptr));
    EXPECT_EQ(2u, SQL1_Fetch(rows[0].check, &rows[1], nullptr));
    sqlda *input = nullptr;
    EXPECT_EQ(105u, SQL1_GetInputSQLDA(request.check, request.object, &input)) << "the kind offers none";
    int destroyed = local.destroyed;
    EXPECT_EQ(0u, SQL1_Drop(path.check, path.object)) << "the path takes its request and plan along";
    EXPECT_EQ(destroyed + 1, local.destroyed.load());
    EXPECT_EQ(2u, SQL1_Drop(request.check, request.object));
    EXPECT_EQ(2u, SQL1_Drop(plan.check, plan.object));
}

TEST_F(Sql1, AnAsynchronousClientIsWokenThroughTheNotifyRoutine)
{
    SQL1_Handle path{}, plan{}, request{}, rows{};
    ASSERT_EQ(0u, SQL1_CreatePath("SRVR01", &path));
    ASSERT_EQ(0u, SQL1_CreateAccessPlan(path.check, path.object, "SELECT A FROM T.X;", &plan));
    SQL1_WaitBlock w{PTHREAD_COND_INITIALIZER, PTHREAD_MUTEX_INITIALIZER, 99, 0};
    SQL1_NotifySpec spec;
    SQL1_NotifyEvent(&spec, &w);
    SQL1_Handle *outs[1] = {&rows};
    ASSERT_EQ(0u, SQL1_CreateRequest(path.check, path.object, &request, 0, 1000, &spec, 0, 1, &plan, outs, nullptr));
    EXPECT_EQ(517u, SQL1_OpenRequest(request.check, request.object, nullptr));
    pthread_mutex_lock(&w.mutex);
    while (!w.posted)
        pthread_cond_wait(&w.cond, &w.mutex);
    pthread_mutex_unlock(&w.mutex);
    EXPECT_EQ(0u, w.status);
    uint32_t attrs[] = {1, 4, 0};
    EXPECT_EQ(0u, SQL1_GetAttributes(rows.check, rows.object, attrs));
    EXPECT_EQ(3u, attrs[2]) << "the sample's rows, known when the client is woken";
    sqlda *out = nullptr;
    ASSERT_EQ(0u, SQL1_GetOutputSQLDA(rows.check, rows.object, &out));
    int n = 0;
    while (SQL1_Fetch(rows.check, rows.object, out) == 0)
        ++n;
    EXPECT_EQ(3, n);

    // A notification the kind sends after the destroy has returned is dropped.
    for (auto &t : local.late)
        t.join();
    local.late.clear();
    SQL1_NotifySpec late = last_spec;
    w.posted = 0;
    EXPECT_EQ(0u, SQL1_Drop(request.check, request.object));
    EXPECT_EQ(0u, sql1lnr(&late, 0));
    EXPECT_EQ(0u, SQL1_Drop(path.check, path.object));
    EXPECT_EQ(0u, w.posted) << "no wake-up after the destroy";
    EXPECT_EQ(1u, sql1lnr(nullptr, 0));
    SQL1_NotifySpec bad{};
    bad.method = 5;
    EXPECT_EQ(1u, sql1lnr(&bad, 0));
}

TEST_F(Sql1, AFailedSessionsPathsAreDropped)
{
    SQL1_Handle a{}, b{};
    ASSERT_EQ(0u, SQL1_CreatePath("SRVR01", &a));
    ASSERT_EQ(0u, SQL1_CreatePath("SRVR01", &b));
    SQL1_Global *g = SQL1_GlobalArea();
    pthread_mutex_lock(&g->paths_lock);
    void *kind_path = reinterpret_cast<SQL1_PathEntry *>(g->paths.next)->path.object;   // b, the newest
    pthread_mutex_unlock(&g->paths_lock);
    uint32_t count = 9;
    EXPECT_EQ(0u, SQL1_DestroyCreatorPaths(kind_path, &count));
    EXPECT_EQ(1u, count);
    EXPECT_EQ(2u, SQL1_Drop(b.check, b.object));
    EXPECT_EQ(0u, SQL1_Drop(a.check, a.object));
}

TEST_F(Sql1, TheServersSocketTableIsCopiedOnce)
{
    struct {
        uint32_t count;
        SQL1_ServerSocket socket[2];
    } anchor{};
    anchor.count = 2;
    snprintf(anchor.socket[0].name, sizeof anchor.socket[0].name, "10.0.0.1[1918]");
    anchor.socket[0].port = 1918;
    snprintf(anchor.socket[1].name, sizeof anchor.socket[1].name, "myhost");
    anchor.socket[1].port = 1920;
    (*_ctx1ab)->sockets_anchor = &anchor;
    ASSERT_EQ(0u, SQL1_InitServer());
    SQL1_NotifyArea *n = SQL1_GlobalArea()->notify;
    ASSERT_EQ(2u, n->count);
    SQL1_SocketEntry *first = n->sockets;
    EXPECT_STREQ("10.0.0.1", n->sockets[0].host);
    EXPECT_EQ(1918u, n->sockets[0].port);
    EXPECT_STREQ("myhost", n->sockets[1].host);
    anchor.count = 1;
    EXPECT_EQ(0u, SQL1_InitServer());
    EXPECT_EQ(first, n->sockets) << "copied once";
    EXPECT_EQ(2u, n->count);
    (*_ctx1ab)->sockets_anchor = nullptr;
}

} // namespace
