// Path termination: the selections of the termination specifications, the
// end of every path at shutdown, and a remote client's specification that
// cannot end other requesters' paths.
#include "paths_fixture.h"

using namespace pathtest;

namespace {

vpa1::NotifyClient binder()
{
    vpa1::NotifyClient c{};
    c.bind = [](const void *, void **b) -> uint32_t {
        *b = reinterpret_cast<void *>(1);
        return 0;
    };
    return c;
}

class DsTermination : public DsPaths {
protected:
    void SetUp() override
    {
        DsPaths::SetUp();
        vpa1::SetNotifyClient(&client_);
    }
    void TearDown() override
    {
        DsPaths::TearDown();
        vpa1::SetNotifyClient(nullptr);
    }
    vpa1::NotifyClient client_ = binder();
};

TEST_F(DsTermination, ShutdownEndsEveryPathAndRefusesNewOnes)
{
    SQL1_Handle a{}, b{}, c{};
    ASSERT_EQ(0u, create("SRVR01", &a));
    ASSERT_EQ(0u, create("SRVR01", &b, 200, 0, "ip:10.1.1.1[5000]", "U", "*NCS*", 0));
    SQL1_Handle client{}, plan{}, request{}, rows{};
    ASSERT_EQ(0u, SQL1_CreatePath("QZ/DS:{SERVER=SRVR01 USERID=TEST}", &client));
    ASSERT_EQ(0u, SQL1_CreateAccessPlan(client.check, client.object, "SELECT ORIGINNODE FROM JWM.WTPROCESS;", &plan));
    SQL1_Handle *outs[1] = {&rows};
    ASSERT_EQ(0u, SQL1_CreateRequest(client.check, client.object, &request, 0, 0, nullptr, 0, 1, &plan, outs, nullptr));
    EXPECT_EQ(3u, vpa1::ListPaths().size());
    jmbds::SetPhase(jmbds::PHASE_SHUTDOWN);   // terminate-all needs no running phase
    EXPECT_EQ(0u, vpa1::TerminateAll());
    EXPECT_TRUE(vpa1::ListPaths().empty());
    EXPECT_FALSE(live(a));
    EXPECT_FALSE(live(b));
    EXPECT_EQ(101u, create("SRVR01", &c));
    // The client's objects outlive the server's: they answer, and go.
    EXPECT_EQ(2u, SQL1_OpenRequest(request.check, request.object, nullptr)) << "the request ended with its path";
    EXPECT_EQ(0u, SQL1_Drop(request.check, request.object));
    EXPECT_EQ(101u, SQL1_DropPath(client.check, client.object)) << "the client's path ended beneath it";
}

TEST_F(DsTermination, AllForHostComparesTheHostPart)
{
    struct Path {
        const char *address;
        bool ends;
    } paths[] = {
        {"ip:10.1.1.1[5000]", true},
        {"ip:10.1.1.1[6000]", true},
        {"ip:10.1.1.2[5000]", false},
        {"ip:10.1.1.10[5000]", true},   // the host part is compared by its length only
    };
    std::vector<SQL1_Handle> h(4);
    for (size_t i = 0; i < 4; ++i)
        ASSERT_EQ(0u, create("SRVR01", &h[i], 100, 0, paths[i].address, "U", "*NCS*", 0));
    SQL1_Handle none{};
    trace_.take();
    EXPECT_EQ(0u, create("SRVR01", &none, 100, vpa1::OPT_END_HOST, "ip:10.1.1.1[7000]", "U", "*NCS*", 0));
    vpa1::WaitTerminations();
    EXPECT_EQ(nullptr, none.object);
    for (size_t i = 0; i < 4; ++i)
        EXPECT_EQ(!paths[i].ends, live(h[i])) << paths[i].address;
    std::string t = trace_.take();
    EXPECT_NE(std::string::npos, t.find("All for Host")) << t;
}

TEST_F(DsTermination, SelfOnlyEndsThePathOnce)
{
    SQL1_Handle p{}, other{};
    ASSERT_EQ(0u, create("SRVR01", &p, 100, 0, "ip:10.2.2.2[5000]", "U", "*NCS*", 0));
    ASSERT_EQ(0u, create("SRVR01", &other, 100, 0, "ip:10.2.2.2[5000]", "U", "*NCS*", 0));
    vpa1::TermSpec s{};
    s.path = JMB_Handle{p.check, p.object};
    s.options = vpa1::TERM_SELF_ONLY;
    s.start_time = 100;
    memcpy(s.user, "U", 1);
    snprintf(s.address, sizeof s.address, "ip:10.2.2.2[5000]");
    EXPECT_EQ(0u, vpa1::SecondVector()->terminate(&s));
    EXPECT_EQ(5u, vpa1::SecondVector()->terminate(&s)) << "already ending";
    vpa1::WaitTerminations();
    EXPECT_FALSE(live(p));
    EXPECT_TRUE(live(other)) << "only its own path";
    EXPECT_EQ(5u, vpa1::SecondVector()->terminate(&s)) << "already ended";
}

TEST_F(DsTermination, ARemoteSpecificationCannotEndEveryPath)
{
    SQL1_Handle mine{}, theirs{}, local{};
    ASSERT_EQ(0u, create("SRVR01", &mine, 100, 0, "ip:10.3.3.3[5000]", "U", "*NCS*", 0));
    ASSERT_EQ(0u, create("SRVR01", &theirs, 100, 0, "ip:10.4.4.4[5000]", "V", "*NCS*", 0));
    ASSERT_EQ(0u, create("SRVR01", &local));
    vpa1::TermSpec s{};
    s.options = vpa1::TERM_ALL;
    s.remote = true;
    snprintf(s.address, sizeof s.address, "ip:10.3.3.3[5000]");
    EXPECT_EQ(0u, vpa1::SecondVector()->terminate(&s));
    vpa1::WaitTerminations();
    EXPECT_FALSE(live(mine));
    EXPECT_TRUE(live(theirs));
    EXPECT_TRUE(live(local));
    SQL1_Handle later{};
    EXPECT_EQ(0u, create("SRVR01", &later)) << "the path manager is not ending";
}

TEST_F(DsTermination, DestroyingAPathEndsItsRequestsAndTwiceIsHarmless)
{
    SQL1_Handle path{};
    ASSERT_EQ(0u, create("SRVR01", &path));
    std::string texts = "SELECT ORIGINNODE FROM JWM.WTPROCESS;";
    texts.push_back('\0');
    SQL1_Handle req[2]{}, rows[2]{};
    for (int i = 0; i < 2; ++i) {
        SQL1_RequestArgs args{};
        args.request = &req[i];
        args.rowsets = &rows[i];
        args.count = 1;
        args.texts = texts.data();
        args.texts_length = (uint32_t)texts.size();
        ASSERT_EQ(0u, vpa1::PathVector()->create_request(path.check, path.object, &args));
    }
    auto *rv = static_cast<const SQL1_RequestVector *>(static_cast<SQL1_Object *>(req[0].object)->cls->vector);
    vpa1::PathInfo info;
    ASSERT_EQ(0u, vpa1::QueryPath(path.check, path.object, &info));
    EXPECT_EQ(2u, info.requests);
    EXPECT_EQ(0u, vpa1::PathVector()->destroy(path.check, path.object));
    EXPECT_EQ(0u, vpa1::PathVector()->destroy(path.check, path.object));
    EXPECT_FALSE(live(path));
    for (auto &r : req)
        EXPECT_EQ(2u, rv->destroy(r.check, r.object)) << "ended with its path";
    EXPECT_TRUE(vpa1::ListPaths().empty());
}

} // namespace

namespace {

TEST_F(DsTermination, AFailedSessionEndsItsPath)
{
    SQL1_Handle path{}, other{};
    ASSERT_EQ(0u, create("SRVR01", &path, 100, 0, "ip:10.7.7.7[5000]", "U", "*NCS*", 0));
    ASSERT_EQ(0u, create("SRVR01", &other));
    // The sessions' area, as the program's start makes it.
    ASSERT_EQ(0u, GMM1_CreateArea(b_.storage, "DMQZPIB", 0, sizeof(jmbds::Session), sizeof(jmbds::Session), &b_.pib));
    ASSERT_EQ(0u, jmbds::Logon(path.object, "U", "SRVR01"));
    ASSERT_EQ(0u, jmbds::SetPathHandle(path.object, path.check, nullptr));
    EXPECT_EQ(0, jmbds::SessionFail(path.object));
    EXPECT_FALSE(live(path));
    EXPECT_TRUE(live(other));
    EXPECT_EQ(-1, jmbds::SessionFail(other.object)) << "no session";
    GMM1_DestroySpace(b_.pib);
    b_.pib = GMM1_handle_t{};
}

TEST_F(DsTermination, DisplayRequestsListsEachPathsRequests)
{
    SQL1_Handle path{}, plan{}, request{};
    ASSERT_EQ(0u, SQL1_CreatePath("QZ/DS:{SERVER=SRVR01 USERID=SHOWME}", &path));
    ASSERT_EQ(0u, SQL1_CreateAccessPlan(path.check, path.object, "SELECT ORIGINNODE FROM JWM.WTPROCESS;", &plan));
    ASSERT_EQ(0u, SQL1_CreateRequest(path.check, path.object, &request, 0, 0, nullptr, 0, 1, &plan, nullptr, nullptr));
    std::vector<std::string> lines;
    EXPECT_EQ(0u, vpa1::VPA1_DisplayRequests(0, &lines));
    std::string all;
    for (auto &l : lines)
        all += l + "\n";
    EXPECT_NE(std::string::npos, all.find("Requests for Path: Addr=")) << all;
    EXPECT_NE(std::string::npos, all.find("Userid='SHOWME'")) << all;
    EXPECT_GT(lines.size(), 3u) << "the request's own lines follow";
    trace_.take();
    EXPECT_EQ(0u, run(jmbds::PHASE_ACTIVE, "DISPLAY REQUESTS"));
    EXPECT_TRUE(trace_.has("Userid='SHOWME'"));
}

} // namespace
