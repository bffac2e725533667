// The path manager in a data server of the test process: its settings,
// path creation from specifications and credentials, requests and
// transactions over local paths through the SQL1 client, path attributes.
#include "paths_fixture.h"

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>

using namespace pathtest;

namespace {

const char *const kSelect = "SELECT ORIGINNODE, INSTCNAME FROM JWM.WTPROCESS WHERE IDPROCESS > 100;";

// --- settings ------------------------------------------------------------------------

struct SettingCase {
    const char *name;
    const char *value;   // null: unset
    uint16_t flags;      // of the mask below
    uint16_t mask;
    int retry;           // -1: not checked
    int invalidation;    // -1: not checked
};

void PrintTo(const SettingCase &c, std::ostream *os) { *os << c.name << "=" << (c.value ? c.value : "unset"); }

class DsPathSettings : public DsPaths, public ::testing::WithParamInterface<SettingCase> {
protected:
    void settings() override
    {
        for (const char *n : {"MAX_NOTIFY_RETRY", "JMB_INVALIDATE_PATH", "NOTIFYDATA"})
            setting(n, nullptr);
        setting(GetParam().name, GetParam().value);
    }
};

TEST_P(DsPathSettings, ReadAtStart)
{
    const SettingCase &c = GetParam();
    vpa1::Settings s{};
    ASSERT_EQ(0u, vpa1::QuerySettings(&s));
    EXPECT_EQ(c.flags, s.flags & c.mask) << c.name << "=" << (c.value ? c.value : "<unset>");
    if (c.retry >= 0) {
        EXPECT_EQ(c.retry, s.retry_limit);
    }
    if (c.invalidation >= 0) {
        EXPECT_EQ(c.invalidation, s.invalidation_count);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Table, DsPathSettings,
    ::testing::Values(SettingCase{"MAX_NOTIFY_RETRY", nullptr, 0, 0, 20, -1},
                      SettingCase{"MAX_NOTIFY_RETRY", "3", 0, 0, 3, -1},
                      SettingCase{"JMB_INVALIDATE_PATH", "12", 0x83, 0x87, -1, 12},
                      SettingCase{"JMB_INVALIDATE_PATH", "Yes", 0x83, 0x87, -1, 1},
                      SettingCase{"JMB_INVALIDATE_PATH", "uo", 0x83, 0x87, -1, 1},
                      SettingCase{"JMB_INVALIDATE_PATH", "UO", 0x83, 0x87, -1, 1},
                      SettingCase{"JMB_INVALIDATE_PATH", "U", 0x81, 0x87, -1, 1},
                      SettingCase{"JMB_INVALIDATE_PATH", "off", 0x82, 0x87, -1, 1},
                      SettingCase{"JMB_INVALIDATE_PATH", "all", 0x84, 0x87, -1, 1},
                      SettingCase{"JMB_INVALIDATE_PATH", "x", 0, 0x87, -1, 1},
                      SettingCase{"NOTIFYDATA", nullptr, vpa1::FLAG_DATA, vpa1::FLAG_DATA, -1, -1},
                      SettingCase{"NOTIFYDATA", "off", vpa1::FLAG_DATA, vpa1::FLAG_DATA, -1, -1},
                      SettingCase{"NOTIFYDATA", "OFF", 0, vpa1::FLAG_DATA, -1, -1}));

// --- creation ----------------------------------------------------------------------------

TEST_F(DsPaths, SpecificationsNameTheServerAndUser)
{
    struct Case {
        const char *spec;
        uint32_t status;
        const char *user;   // the path's user
    } cases[] = {
        {"SRVR01", 0, ""},
        {"QZ/DS:{SERVER=SRVR01 USER=ALICE}", 0, "ALICE"},
        {"QZ/DS:{SERVER=SRVR01 USERI=BOB}", 0, "BOB"},
        {"QZ/DS:{SERVER=SRVR01 USERID=TEST}", 0, "TEST"},
        {"QZ/DS:{USERID=TEST}", 103, nullptr},
        {"QZ/DS:{SERVER=SRVR0}", 103, nullptr},
        {"SRVR02", 103, nullptr},
        {"NCS:{SOCKET=ip:10.0.0.1[1918]} QZ/DS:{SERVER=SRVR01}", 105, nullptr},   // the requester's answer
    };
    for (const Case &c : cases) {
        SQL1_Handle h{};
        EXPECT_EQ(c.status, create(c.spec, &h)) << c.spec;
        if (c.user) {
            vpa1::PathInfo info;
            ASSERT_EQ(0u, vpa1::QueryPath(h.check, h.object, &info)) << c.spec;
            EXPECT_STREQ(c.user, info.user) << c.spec;
            EXPECT_EQ(JMB_TYPE_PATH, h.check >> 16);
        } else {
            EXPECT_EQ(nullptr, h.object) << c.spec;
        }
    }
    EXPECT_EQ(4u, vpa1::ListPaths().size());
}

TEST_F(DsPaths, OptionsWithoutAPathFillOnlyTheServerEnvironment)
{
    SQL1_Handle h{1, &h};
    SQL1_RequesterEnv env{};
    SQL1_ServerEnv se{};
    char u[8] = {}, pw[8] = {};
    ASSERT_EQ(0u, vpa1::PathVector()->create_path(0, nullptr, 100, vpa1::OPT_NO_PATH, u, pw, "", "", "", nullptr,
                                                  &env, "SRVR01", &se, &h));
    EXPECT_EQ(0u, h.check);
    EXPECT_EQ(nullptr, h.object);
    EXPECT_EQ(6u, se.system_type);
    EXPECT_EQ(0x1000000u, se.flags & 0x11000000u) << "validation is off";
    EXPECT_TRUE(vpa1::ListPaths().empty());
}

TEST_F(DsPaths, ScrambledCredentialsWithoutAUserAreRefused)
{
    SQL1_Handle h{};
    // Method 3 (enciphered) named, but no user identifier.
    trace_.take();
    EXPECT_EQ(1005u, create("SRVR01", &h, 100, 0, "ip:10.1.1.1[5000]", "", "", 0x80003));
    EXPECT_TRUE(trace_.has("JMBPA001")) << trace_.take();
    EXPECT_TRUE(vpa1::ListPaths().empty());
}

class DsPathValidation : public DsPaths {
protected:
    void settings() override { setting("VALIDATE", "YES"); }
    void TearDown() override
    {
        DsPaths::TearDown();
        setting("VALIDATE", nullptr);
    }
};

TEST_F(DsPathValidation, OnlyInProcessCreatorsMaySkipValidation)
{
    SQL1_Handle h{};
    // In process, "no decoding and no validation" holds.
    EXPECT_EQ(0u, create("SRVR01", &h, 100, 0, nullptr, "nosuchuser_vpa1", "", 0x80000000u));
    // Through the remote service the same bit is ignored: the logon is checked.
    SQL1_Handle r{};
    uint32_t st = create("SRVR01", &r, 100, 0, nullptr, "nosuchuser_vpa1", "*NCS*", 0x80000000u);
    EXPECT_NE(0u, st);
    EXPECT_EQ(nullptr, r.object);
    // Nor does sending no environment at all.
    char u[32] = "nosuchuser_vpa1", pw[8] = "";
    SQL1_ServerEnv se{};
    SQL1_Handle bare{};
    EXPECT_NE(0u, vpa1::PathVector()->create_path(0, nullptr, 100, 0, u, pw, "", "", "*NCS*", nullptr, nullptr,
                                                  "SRVR01", &se, &bare));
    EXPECT_EQ(nullptr, bare.object);
    uint32_t list[] = {1, 112, 0};
    EXPECT_EQ(0u, vpa1::PathVector()->get_attributes(h.check, h.object, list, nullptr, nullptr));
    EXPECT_EQ(1u, list[2]);
}

// --- reconnect termination ---------------------------------------------------------------

struct ReconnectCase {
    const char *name;
    uint32_t options;
    const char *reconnectterm;   // null: unset
    bool ended[3];               // the paths of times 100, 200, 300 (other user last)
};

void PrintTo(const ReconnectCase &c, std::ostream *os) { *os << c.name; }

class DsReconnect : public DsPaths, public ::testing::WithParamInterface<ReconnectCase> {
protected:
    void settings() override
    {
        setting("RECONNECTTERM", GetParam().reconnectterm);
    }
};

TEST_P(DsReconnect, EndsTheRequestersOlderPaths)
{
    const ReconnectCase &c = GetParam();
    const char *addr = "ip:10.9.9.9[7001]";
    SQL1_Handle old[3]{};
    uint32_t times[3] = {100, 200, 300};
    vpa1::NotifyClient client{};
    client.bind = [](const void *, void **b) -> uint32_t {
        *b = reinterpret_cast<void *>(1);
        return 0;
    };
    vpa1::SetNotifyClient(&client);
    for (int i = 0; i < 3; ++i)
        ASSERT_EQ(0u, create("SRVR01", &old[i], times[i], 0, addr, "USERA", "*NCS*", 0)) << i;
    SQL1_Handle other{};
    ASSERT_EQ(0u, create("SRVR01", &other, 100, 0, addr, "USERB", "*NCS*", 0));
    SQL1_Handle now{};
    ASSERT_EQ(0u, create("SRVR01", &now, 300, c.options, addr, "USERA", "*NCS*", 0));
    vpa1::WaitTerminations();
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(!c.ended[i], live(old[i])) << c.name << " path of time " << times[i];
    EXPECT_TRUE(live(other)) << "another user's path stays";
    EXPECT_TRUE(live(now)) << "the new path never ends itself";
    vpa1::SetNotifyClient(nullptr);
}

INSTANTIATE_TEST_SUITE_P(
    Table, DsReconnect,
    ::testing::Values(ReconnectCase{"Prior by User/Owner", vpa1::OPT_RECONNECT, nullptr, {true, true, false}},
                      ReconnectCase{"Curr  by User/Owner", vpa1::OPT_RECONNECT_SAME_SECOND, nullptr, {true, true, true}},
                      ReconnectCase{"RECONNECTTERM ALL", 0, "ALL", {true, true, false}},
                      ReconnectCase{"no option", 0, nullptr, {false, false, false}},
                      ReconnectCase{"SKIP", vpa1::OPT_RECONNECT, "SKIP", {false, false, false}}));

// --- requests through the SQL1 client -------------------------------------------------------

TEST_F(DsPaths, SynchronousRequestFetchesItsRowsThenEnds)
{
    SQL1_Handle path{}, plan{}, request{}, rows{};
    ASSERT_EQ(0u, SQL1_CreatePath("QZ/DS:{SERVER=SRVR01 USERID=TEST}", &path));
    ASSERT_EQ(0u, SQL1_CreateAccessPlan(path.check, path.object, kSelect, &plan));
    SQL1_Handle *outs[1] = {&rows};
    ASSERT_EQ(0u, SQL1_CreateRequest(path.check, path.object, &request, 0, 0, nullptr, 0, 1, &plan, outs, nullptr));
    for (int sample = 0; sample < 2; ++sample) {
        ASSERT_EQ(0u, SQL1_OpenRequest(request.check, request.object, nullptr));
        sqlda *out = nullptr;
        ASSERT_EQ(0u, SQL1_GetOutputSQLDA(rows.check, rows.object, &out));
        ASSERT_EQ(2, out->sqld);
        EXPECT_EQ("ORIGINNODE", std::string(out->sqlvar[0].sqlname, (size_t)out->sqlvar[0].sqlnamel));
        uint32_t n = 0, st;
        while ((st = SQL1_Fetch(rows.check, rows.object, out)) == 0)
            ++n;
        EXPECT_EQ(514u, st);
        EXPECT_GT(n, 0u);
        uint32_t attrs[] = {1, 4, 0};
        EXPECT_EQ(0u, SQL1_GetAttributes(rows.check, rows.object, attrs));
        EXPECT_EQ(n, attrs[2]) << "attribute 4: the sample's rows";
        SQL1_AttributeBlock block{};
        EXPECT_EQ(0u, SQL1_GetAttributeBlock(rows.check, rows.object, &block));
        EXPECT_EQ(514u, block.state);
        EXPECT_EQ(0u, SQL1_CloseRequest(request.check, request.object));
    }
    SQL1_Handle server{};
    EXPECT_EQ(0u, SQL1_GetServerRequest(request.check, request.object, &server));
    EXPECT_NE(nullptr, server.object);
    EXPECT_EQ(0u, SQL1_Drop(request.check, request.object));
    EXPECT_EQ(2u, SQL1_Fetch(rows.check, rows.object, nullptr)) << "the request plan went with its request";
    EXPECT_EQ(0u, SQL1_Drop(plan.check, plan.object));
    EXPECT_EQ(0u, SQL1_Drop(path.check, path.object));
    EXPECT_EQ(2u, SQL1_Drop(path.check, path.object));
    EXPECT_TRUE(vpa1::ListPaths().empty());
}

struct Samples {
    std::mutex m;
    std::condition_variable cv;
    std::vector<uint32_t> statuses;
    static void exit(uint32_t status, void *parm)
    {
        auto *s = static_cast<Samples *>(parm);
        std::lock_guard<std::mutex> g(s->m);
        s->statuses.push_back(status);
        s->cv.notify_all();
    }
    void wait_for(size_t n)
    {
        std::unique_lock<std::mutex> g(m);
        cv.wait(g, [&] { return statuses.size() >= n; });
    }
};

TEST_F(DsPaths, AsynchronousRequestCallsItsExitPerSample)
{
    SQL1_Handle path{}, plan{}, request{}, rows{};
    ASSERT_EQ(0u, SQL1_CreatePath("QZ/DS:{SERVER=SRVR01 USERID=TEST}", &path));
    ASSERT_EQ(0u, SQL1_CreateAccessPlan(path.check, path.object, kSelect, &plan));
    Samples samples;
    SQL1_NotifySpec spec;
    SQL1_NotifyExit(&spec, SQL1_NOTIFY_EXIT, Samples::exit, &samples);
    SQL1_Handle *outs[1] = {&rows};
    ASSERT_EQ(0u,
              SQL1_CreateRequest(path.check, path.object, &request, 0, 200, &spec, 0, 1, &plan, outs, nullptr));
    EXPECT_EQ(517u, SQL1_OpenRequest(request.check, request.object, nullptr)) << "under way";
    // Each sample is announced, read and closed; the interval brings the next.
    for (size_t sample = 1; sample <= 3; ++sample) {
        samples.wait_for(sample);
        sqlda *out = nullptr;
        ASSERT_EQ(0u, SQL1_GetOutputSQLDA(rows.check, rows.object, &out));
        uint32_t n = 0;
        while (SQL1_Fetch(rows.check, rows.object, out) == 0)
            ++n;
        EXPECT_GT(n, 0u) << "sample " << sample;
        uint32_t result = 99;
        EXPECT_EQ(0u, SQL1_ReadResult(rows.check, rows.object, &result));
        EXPECT_EQ(0u, result);
        EXPECT_EQ(0u, SQL1_CloseRequest(request.check, request.object));
    }
    EXPECT_EQ(0u, SQL1_Drop(request.check, request.object));
    size_t seen;
    {
        std::lock_guard<std::mutex> g(samples.m);
        seen = samples.statuses.size();
        for (uint32_t s : samples.statuses)
            EXPECT_EQ(0u, s);
    }
    EXPECT_EQ(0u, SQL1_Drop(path.check, path.object));
    std::lock_guard<std::mutex> g(samples.m);
    EXPECT_EQ(seen, samples.statuses.size()) << "no exit after the destroy returned";
}

TEST_F(DsPaths, RequestAttributesPassToTheRequest)
{
    SQL1_Handle path{}, plan{};
    ASSERT_EQ(0u, SQL1_CreatePath("SRVR01", &path));
    ASSERT_EQ(0u, SQL1_CreateAccessPlan(path.check, path.object, kSelect, &plan));
    struct Case {
        const char *name;
        std::vector<uint32_t> list;
        uint32_t status;
    } cases[] = {
        {"SUPPRESS 1", {1, 8, 1}, 0},
        {"SUPPRESS 2", {1, 8, 2}, 307},
        {"unknown code", {1, 999, 0}, 304},
        {"BOUNDARY without a minute's interval", {1, 1, 30}, 305},
    };
    for (Case &c : cases) {
        SQL1_Handle request{};
        EXPECT_EQ(c.status, SQL1_CreateRequest(path.check, path.object, &request, 0, 0, nullptr, 0, 1, &plan,
                                               nullptr, c.list.data()))
            << c.name;
        if (c.status == 0) {
            uint32_t get[] = {2, 15, 9, 16, 9};
            EXPECT_EQ(0u, SQL1_GetAttributes(request.check, request.object, get)) << c.name;
            EXPECT_EQ(0u, get[2]) << "interval";
            EXPECT_EQ(1u, get[4]) << "notify type: synchronous";
        }
    }
    SQL1_Handle plans[17];
    for (auto &p : plans)
        p = plan;
    SQL1_Handle request{};
    EXPECT_EQ(1002u,
              SQL1_CreateRequest(path.check, path.object, &request, 0, 0, nullptr, 0, 17, plans, nullptr, nullptr));
    EXPECT_EQ(0u, SQL1_Drop(path.check, path.object));
}

// Requests destroyed while their samples are announced, from several
// threads, with the path ending under the last of them: no exit runs once
// its request's destroy has returned.
struct Watched {
    std::atomic<bool> dropped{false};
    std::atomic<int> exits{0}, late{0};
    std::mutex m;
    std::condition_variable cv;
    static void exit(uint32_t, void *parm)
    {
        auto *w = static_cast<Watched *>(parm);
        if (w->dropped)
            ++w->late;
        ++w->exits;
        std::lock_guard<std::mutex> g(w->m);
        w->cv.notify_all();
    }
};

TEST_F(DsPaths, NoExitRunsAfterItsRequestsDestroyReturned)
{
    SQL1_Handle path{}, plan{};
    ASSERT_EQ(0u, SQL1_CreatePath("SRVR01", &path));
    ASSERT_EQ(0u, SQL1_CreateAccessPlan(path.check, path.object, kSelect, &plan));
    constexpr int THREADS = 8, ROUNDS = 15;
    std::vector<std::unique_ptr<Watched>> all(THREADS * ROUNDS);
    for (auto &w : all)
        w = std::make_unique<Watched>();
    std::atomic<int> failures{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < THREADS; ++t)
        threads.emplace_back([&, t] {
            for (int k = 0; k < ROUNDS; ++k) {
                Watched *w = all[(size_t)(t * ROUNDS + k)].get();
                SQL1_NotifySpec spec;
                SQL1_NotifyExit(&spec, SQL1_NOTIFY_EXIT, Watched::exit, w);
                SQL1_Handle request{};
                if (SQL1_CreateRequest(path.check, path.object, &request, 0, 10, &spec, 0, 1, &plan, nullptr,
                                       nullptr)) {
                    ++failures;
                    continue;
                }
                if (SQL1_OpenRequest(request.check, request.object, nullptr) != 517)
                    ++failures;
                {
                    std::unique_lock<std::mutex> g(w->m);
                    w->cv.wait(g, [&] { return w->exits > 0; });
                }
                // Close and destroy while the next sample may be on its way.
                SQL1_CloseRequest(request.check, request.object);
                if (SQL1_Drop(request.check, request.object))
                    ++failures;
                w->dropped = true;
            }
        });
    for (auto &t : threads)
        t.join();
    EXPECT_EQ(0, failures.load());
    EXPECT_EQ(0u, SQL1_Drop(path.check, path.object));
    for (auto &w : all)
        EXPECT_EQ(0, w->late.load());
}

TEST_F(DsPaths, RequestsAndTransactionsFailAsTheirPartsSay)
{
    SQL1_Handle path{};
    ASSERT_EQ(0u, create("SRVR01", &path));
    const SQL1_PathVector *v = vpa1::PathVector();
    std::string texts;
    for (int i = 0; i < 17; ++i)
        texts.append(kSelect).push_back('\0');
    SQL1_Handle req{}, rows[17]{};
    SQL1_RequestArgs args{};
    args.request = &req;
    args.rowsets = rows;
    args.texts = texts.data();
    args.texts_length = (uint32_t)texts.size();
    struct Case {
        const char *name;
        uint32_t count;
        uint32_t length;
        uint32_t status;
    } cases[] = {
        {"17 statements", 17, (uint32_t)texts.size(), 1002},
        {"no terminator within the length", 1, 10, 1},
        {"two statements", 2, (uint32_t)texts.size(), 0},
    };
    for (const Case &c : cases) {
        args.count = c.count;
        args.texts_length = c.length;
        EXPECT_EQ(c.status, v->create_request(path.check, path.object, &args)) << c.name;
    }
    vpa1::PathInfo info;
    ASSERT_EQ(0u, vpa1::QueryPath(path.check, path.object, &info));
    EXPECT_EQ(1u, info.requests);

    struct Tx {
        const char *text;
        uint32_t status;
    } txs[] = {
        {kSelect, 0},
        {"SELECT NOSUCH FROM JWM.WTPROCESS;", 1016},
        {"GARBAGE;", 1016},
    };
    for (const Tx &t : txs) {
        uint32_t detail = 0, word = 7;
        SQL1_TransactionArgs ta{};
        ta.text = t.text;
        ta.text_length = (uint32_t)strlen(t.text) + 1;
        ta.detail = &detail;
        ta.result_word = &word;
        EXPECT_EQ(t.status, v->execute_transaction(path.check, path.object, &ta)) << t.text;
        EXPECT_EQ(0u, word);
        if (t.status) {
            EXPECT_NE(0u, detail) << t.text;
        }
    }
    // The unterminated transaction text is refused, not read past its length.
    SQL1_TransactionArgs cut{};
    cut.text = kSelect;
    cut.text_length = 6;
    EXPECT_EQ(1u, v->execute_transaction(path.check, path.object, &cut));
}

void destroy_path_during_create(void *path)
{
    for (const JMB_Handle &h : vpa1::ListPaths())
        if (h.object == path)
            vpa1::VPA1_DestroyPath(h.check, h.object);
}

TEST_F(DsPaths, ARequestCreatedWhileItsPathEndsIsDestroyed)
{
    SQL1_Handle path{};
    ASSERT_EQ(0u, create("SRVR01", &path));
    std::string text = std::string(kSelect) + '\0';
    SQL1_Handle req{}, rows[1]{};
    SQL1_RequestArgs args{};
    args.request = &req;
    args.rowsets = rows;
    args.count = 1;
    args.texts = text.data();
    args.texts_length = (uint32_t)text.size();
    vpa1::SetRequestCreatedHook(destroy_path_during_create);
    EXPECT_EQ(2u, vpa1::PathVector()->create_request(path.check, path.object, &args));
    vpa1::SetRequestCreatedHook(nullptr);
    EXPECT_EQ(nullptr, req.object);
    EXPECT_FALSE(live(path));
}

TEST_F(DsPaths, AttributesFillWhatTheyKnowAndReportTheRest)
{
    SQL1_Handle path{};
    ASSERT_EQ(0u, create("SRVR01", &path, 100, vpa1::OPT_RETRY_NOTIFY, nullptr, nullptr, "", 0x80000000u,
                         "OWNERSYS", 351));
    const SQL1_PathVector *v = vpa1::PathVector();
    uint32_t list[] = {3, 90, 0, 999, 12345, 103, 0};
    EXPECT_EQ(304u, v->get_attributes(path.check, path.object, list, nullptr, nullptr));
    EXPECT_EQ(0x20000u, list[2] & 0x20000u) << "path flags: requester version 351";
    EXPECT_EQ(12345u, list[4]) << "an unknown code keeps its value";
    EXPECT_EQ(351u, list[6]);
    uint32_t more[] = {4, 101, 0, 102, 0, 106, 0, 107, 9};
    EXPECT_EQ(0u, v->get_attributes(path.check, path.object, more, nullptr, nullptr));
    EXPECT_EQ(6u, more[2]);
    EXPECT_EQ(1u, more[4]);
    EXPECT_EQ(1u, more[6]) << "notify retries";
    EXPECT_EQ(0u, more[8]);
    uint32_t negative[] = {0xFFFFFFFFu};
    EXPECT_EQ(308u, v->get_attributes(path.check, path.object, negative, nullptr, nullptr));
    uint32_t set[] = {2, 9, 1208, 11, 1};
    EXPECT_EQ(304u, v->set_attributes(path.check, path.object, set, 0, nullptr));
    uint32_t cp[] = {1, 9, 0};
    EXPECT_EQ(0u, v->get_attributes(path.check, path.object, cp, nullptr, nullptr));
    EXPECT_EQ(1208u, cp[2]) << "code 9 was set before 11 stopped the list";
    EXPECT_EQ(105u, v->slot3(path.check, path.object));
}

} // namespace

// --- logon validation through PAM (pam_wrapper, in a child of its own) ------------------

#include "pam_child.h"
#include <fstream>
#include <link.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

// The cases run in a prepared child of PamDecidesRemoteCreations only: the
// test is registered in that child alone, so no run lists it as skipped.
class PamChildCases : public DsPathValidation {
    void TestBody() override
    {
        struct Case {
            const char *user, *password;
            uint32_t status;
            const char *message;
        } cases[] = {
            {"alice", "s3cret", 0, nullptr},
            {"alice", "guess", 1006, "JMBPA002"},
            {"nobody", "s3cret", 1006, "JMBPA002"},   // pam_matrix does not tell the two apart
        };
        for (const Case &c : cases) {
            SQL1_RequesterEnv env{};
            env.version = 400;
            char user[65], password[65];
            snprintf(user, sizeof user, "%s", c.user);
            snprintf(password, sizeof password, "%s", c.password);
            SQL1_ServerEnv se{};
            SQL1_Handle h{};
            trace_.take();
            EXPECT_EQ(c.status, vpa1::PathVector()->create_path(0, nullptr, 100, 0, user, password, "", "", "*NCS*",
                                                                nullptr, &env, "SRVR01", &se, &h))
                << c.user << "/" << c.password;
            if (c.message) {
                EXPECT_TRUE(trace_.has(c.message)) << c.user;
            }
        }
    }
};

const bool pam_child_registered = getenv("JMB_PATHS_PAM_CHILD") &&
    testing::RegisterTest("DsPathValidation", "PamChild", nullptr, nullptr, __FILE__, __LINE__,
                          []() -> DsPathValidation * { return new PamChildCases; });

TEST(DsPathPam, PamDecidesRemoteCreations)
{
    if (!testenv::pam_matrix_installed())
        GTEST_SKIP() << "pam_matrix not installed";
    auto [status, out] = testenv::run_under_pam_matrix("JMB_PATHS_PAM_CHILD", {"--gtest_filter=DsPathValidation.PamChild"});
    ASSERT_TRUE(WIFEXITED(status)) << out;
    EXPECT_EQ(0, WEXITSTATUS(status)) << out;
    EXPECT_NE(std::string::npos, out.find("[  PASSED  ] 1 test")) << out;
    EXPECT_EQ(std::string::npos, out.find("SKIPPED")) << out;
}

} // namespace
