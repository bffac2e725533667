// Situations: a situation over a rule of the rule library, distributed
// situations over three fake nodes (one statement, three, and the refused
// two), the leaf services through a table's probe, the advice, and
// destruction while leaf completions arrive.
#include "rules_fixture.h"
#include "prb1.h"
#include "vst1.h"
#include <atomic>

using namespace rules_test;

namespace {

const char S1[] = "SELECT ORIGINNODE FROM O4SRV.TNODESTS WHERE NODE = 'A'";
const char S2[] = "SELECT ORIGINNODE FROM O4SRV.TNODESTS WHERE NODE = 'B'";

class Situations : public RulesTest {
protected:
    void SetUp() override
    {
        RulesTest::SetUp();
        put_rule("R1", S1);
        put_rule("R2", S2);
        put_rule("BOTHRULES", "R1 AND R2");
        // The situation opens the library itself, read only.
        uint32_t reason;
        library_.object->vector->close(library_.token, library_.object, &reason);
        library_ = KEY1_handle_t{};
    }
    sit1::Situation *sit() { return static_cast<sit1::Situation *>(slot_.object); }
    uint32_t create_situation(const char *rule)
    {
        return sit1::CreateSituation(JMB_Handle{9, nullptr}, JMB_Handle{3, &request_}, JMB_Handle{4, &view_},
                                     "EVENT", 5, rule, (uint16_t)strlen(rule), nullptr, &slot_);
    }
    uint32_t create_distributed(std::vector<const char *> statements)
    {
        return sit1::CreateDistributedSituation(JMB_Handle{9, nullptr}, JMB_Handle{3, &request_},
                                                JMB_Handle{4, &view_}, nodes_, specs_, 3, statements.data(),
                                                (uint32_t)statements.size(), nullptr, &slot_);
    }
    rul1::TreeInfo tree_info()
    {
        JMB_Handle t = sit1::TreeOf(sit());
        rul1::TreeInfo i{};
        EXPECT_EQ(0u, rul1::QueryTree(t.check, static_cast<rul1::Node *>(t.object), &i));
        return i;
    }
    JMB_Handle slot_{};
    const char *nodes_[3] = {"NODEA", "NODEB", "NODEC"};
    const char *specs_[3] = {"NCS:{SOCKET=ip.pipe:#10.0.0.1[1918]} QZ/DS:{SERVER=NODEA USER=SYS}",
                             "NCS:{SOCKET=ip.pipe:#10.0.0.2[1918]} QZ/DS:{SERVER=NODEB USER=SYS}",
                             "QZ/DS:{SERVER=NODEC USER=SYS}"};
};

TEST_F(Situations, SituationOverARuleReportsWhenBothRulesHaveRows)
{
    ASSERT_EQ(0u, create_situation("BOTHRULES"));
    EXPECT_EQ(1u, sit1::SituationCount());
    EXPECT_STREQ("JMBRULDB", sit1::RuleLibraryName());
    EXPECT_EQ(rul1::NOT_OCCURRED, sit1::ProcessSituation(slot_.check, sit()));
    EXPECT_FALSE(TraceCapture::has("Cannot perform rule tree process"));
    complete(0, 1);
    complete(1, 2);
    ASSERT_EQ(1u, fakes().take_flags.size());
    EXPECT_EQ(0u, sit1::ProcessSituation(slot_.check, sit()));
    // Torn down: only recorded; the tree is still processed.
    EXPECT_EQ(0u, sit1::TeardownSituation(slot_.check, sit()));
    EXPECT_EQ(rul1::NOT_OCCURRED, sit1::TriggerSituation(slot_.check, sit()));

    // The advice through the probe services: the occurring rules and their leaves.
    void *advice = nullptr;
    complete(0, 1);
    complete(1, 1);
    ASSERT_EQ(0u, PRB1_Advise(slot_.check, sit(), &advice));
    auto *a = static_cast<rul1::Advisor *>(advice);
    EXPECT_EQ(1u, a->kind & 0x7);
    EXPECT_EQ(3u, a->node_entries);
    EXPECT_EQ(2u, a->leaf_entries);
    EXPECT_EQ(8u, strlen(a->date));

    EXPECT_EQ(0u, sit1::DestroySituation(slot_.check, sit()));
    EXPECT_EQ(0u, sit1::SituationCount());
    EXPECT_TRUE(request(0).destroyed && request(1).destroyed);
}

TEST_F(Situations, ARuleLibraryThatCannotBeOpenedLeavesNoSituation)
{
    static JMB_MainServices main = {[](uint32_t item, char *buffer, uint32_t size) -> uint32_t {
                                        if (item != 4)
                                            return 5;
                                        snprintf(buffer, size, "NO/SUCH");
                                        return 0;
                                    },
                                    nullptr};
    (*_ctx1ab)->main_services = &main;
    EXPECT_EQ(sit1::NO_FILE, create_situation("BOTHRULES"));
    EXPECT_TRUE(TraceCapture::has("Cannot open situation rule file"));
    EXPECT_EQ(0u, sit1::SituationCount());
    (*_ctx1ab)->main_services = nullptr;
}

TEST_F(Situations, ARuleThatCannotBeBuiltLeavesNoSituation)
{
    EXPECT_EQ(rul1::NO_RULE, create_situation("NOTTHERE"));
    EXPECT_TRUE(TraceCapture::has("Cannot create the RULE tree"));
    EXPECT_EQ(0u, sit1::SituationCount());
}

TEST_F(Situations, DistributedCounts)
{
    struct Case {
        std::vector<const char *> statements;
        uint32_t status;
        uint32_t leaves;
    } cases[] = {
        {{S1}, 0, 3},
        {{S1, S2, S1}, 0, 3},
        {{S1, S2}, sit1::BAD_COUNTS, 0},
        {{}, sit1::BAD_COUNTS, 0},
    };
    for (auto &c : cases) {
        SCOPED_TRACE(c.statements.size());
        fakes().requests.clear();
        uint32_t st = create_distributed(c.statements);
        ASSERT_EQ(c.status, st);
        if (st) {
            EXPECT_TRUE(fakes().requests.empty());
            continue;
        }
        rul1::TreeInfo t = tree_info();
        EXPECT_EQ(4u, t.nodes);
        EXPECT_EQ(c.leaves, t.leaves);
        EXPECT_EQ(rul1::CONNECT_AND, t.connector);
        EXPECT_EQ(3u, t.slot_count);
        EXPECT_STREQ("DISTRIBUTED REQUEST", t.name);
        ASSERT_EQ(3u, fakes().requests.size());
        for (size_t i = 0; i < 3; ++i)
            EXPECT_EQ(c.statements.size() == 1 ? c.statements[0] : c.statements[i], request(i).statement);
        EXPECT_EQ(std::string(specs_[1]), request(1).spec);
        EXPECT_EQ(0u, sit1::DestroySituation(slot_.check, sit()));
    }
    EXPECT_EQ(0u, sit1::SituationCount());
    // The owning request was marked distributed: (80, 1) with mode -1.
    ASSERT_FALSE(fakes().set_attributes.empty());
    EXPECT_EQ((std::vector<uint32_t>{1, 80, 1}), fakes().set_attributes[0]);
}

// Completion kinds of distributed leaves by the owner's notify type.
TEST_F(Situations, DistributedLeafModes)
{
    struct Case {
        uint32_t notify;
        uint32_t remote_kind, local_kind;
    } cases[] = {{0, rul1::COMPLETE_SYNC, rul1::COMPLETE_LOCAL}, {10, rul1::COMPLETE_REMOTE, rul1::COMPLETE_LOCAL}};
    for (auto &c : cases) {
        SCOPED_TRACE(c.notify);
        fakes().requests.clear();
        fakes().attributes[16] = c.notify;
        ASSERT_EQ(0u, create_distributed({S1}));
        EXPECT_EQ(c.remote_kind, request(0).kind);
        EXPECT_EQ(c.remote_kind, request(1).kind);
        EXPECT_EQ(c.local_kind, request(2).kind);
        EXPECT_EQ(0u, sit1::DestroySituation(slot_.check, sit()));
    }
    EXPECT_EQ(4u, fakes().marks);   // the remote leaves' paths were marked distributed
}

TEST_F(Situations, DistributedSituationOccursWhenEveryNodeAnswers)
{
    fakes().attributes[16] = 10;
    ASSERT_EQ(0u, create_distributed({S1}));
    EXPECT_EQ(rul1::NOT_OCCURRED, sit1::ProcessSituation(slot_.check, sit()));
    complete(0, 0);     // a distributed leaf holds when its open succeeded, rows or not
    complete(1, 0);
    EXPECT_TRUE(fakes().take_flags.empty());
    complete(2, 0);
    EXPECT_EQ(1u, fakes().take_flags.size());
    EXPECT_EQ(0u, sit1::ProcessSituation(slot_.check, sit()));

    // A communication failure of a remote node: marked remote, operator message.
    EXPECT_EQ(rul1::NOT_OCCURRED, sit1::ProcessSituation(slot_.check, sit()));
    complete(1, 0, 160);
    EXPECT_TRUE(TraceCapture::has(
        "RUL11STM - Remote request communication failed. NODEB ip.pipe:#10.0.0.2[1918] status = 160"));
    EXPECT_EQ(160u + rul1::REMOTE, sit1::ProcessSituation(slot_.check, sit()));
    EXPECT_EQ(0u, sit1::DestroySituation(slot_.check, sit()));
}

TEST_F(Situations, ANodeAtLevel350GetsNoNodeAttributes)
{
    fakes().level = 351;
    ASSERT_EQ(0u, create_distributed({S1}));
    EXPECT_TRUE(request(0).had_attributes);
    EXPECT_EQ(0u, sit1::DestroySituation(slot_.check, sit()));
    fakes().requests.clear();
    fakes().level = 350;
    ASSERT_EQ(0u, create_distributed({S1}));
    EXPECT_FALSE(request(0).had_attributes);
    EXPECT_EQ(0u, sit1::DestroySituation(slot_.check, sit()));
}

// One input descriptor for all nodes: the leaves share the first leaf's
// data areas, and each open takes the global lengths.
TEST_F(Situations, DistributedLeavesShareTheGlobalInput)
{
    fakes().input_vars = 2;
    std::vector<unsigned char> storage(16 + 2 * sizeof(sqlvar), 0);
    auto *global = reinterpret_cast<sqlda *>(storage.data());
    global->sqln = 2;
    global->sqld = 0;
    const char *statements[1] = {S1};
    ASSERT_EQ(0u, sit1::CreateDistributedSituation(JMB_Handle{9, nullptr}, JMB_Handle{3, &request_},
                                                   JMB_Handle{4, &view_}, nodes_, specs_, 3, statements, 1, global,
                                                   &slot_));
    EXPECT_EQ(2, global->sqld);
    for (size_t i = 0; i < 3; ++i)
        for (int v = 0; v < 2; ++v)
            EXPECT_EQ(request(0).input->sqlvar[v].sqldata, request(i).input->sqlvar[v].sqldata) << i << " " << v;
    EXPECT_EQ(global->sqlvar[1].sqldata, request(2).input->sqlvar[1].sqldata);
    memcpy(global->sqlvar[0].sqldata, "ABC", 3);
    global->sqlvar[0].sqllen = 3;
    EXPECT_EQ(rul1::NOT_OCCURRED, sit1::ProcessSituation(slot_.check, sit()));
    for (size_t i = 0; i < 3; ++i)
        EXPECT_EQ(3, request(i).input->sqlvar[0].sqllen) << "leaf " << i << " opened with the global length";
    EXPECT_EQ(0u, sit1::DestroySituation(slot_.check, sit()));
}

// Under national language support a UTF-8 global value reaches leaves
// with plain character variables translated at each open; a leaf variable
// of another length is refused.
TEST_F(Situations, DistributedNlsTranslatesTheGlobalInput)
{
    fakes().attributes[90] = 0x81;
    fakes().input_vars = 1;
    fakes().input_type = 452;
    struct Case {
        int16_t global_length;
        uint32_t status;
    } cases[] = {{8, 0}, {6, rul1::BAD_SQLDA}};
    for (auto &c : cases) {
        SCOPED_TRACE(c.global_length);
        fakes().requests.clear();
        std::vector<unsigned char> storage(16 + sizeof(sqlvar), 0);
        auto *global = reinterpret_cast<sqlda *>(storage.data());
        global->sqln = global->sqld = 1;
        global->sqlvar[0].sqltype = 1022;
        global->sqlvar[0].sqllen = c.global_length;
        const char *statements[1] = {S1};
        uint32_t st = sit1::CreateDistributedSituation(JMB_Handle{9, nullptr}, JMB_Handle{3, &request_},
                                                       JMB_Handle{4, &view_}, nodes_, specs_, 3, statements, 1,
                                                       global, &slot_);
        ASSERT_EQ(c.status, st);
        if (st)
            continue;
        ASSERT_NE(nullptr, global->sqlvar[0].sqldata);
        EXPECT_NE(request(1).input->sqlvar[0].sqldata, global->sqlvar[0].sqldata) << "a translation area of its own";
        memcpy(global->sqlvar[0].sqldata, "NODE\xc3\xa9", 6);   // "NODE" and an e with acute accent
        global->sqlvar[0].sqllen = 6;
        EXPECT_EQ(rul1::NOT_OCCURRED, sit1::ProcessSituation(slot_.check, sit()));
        for (size_t i = 0; i < 3; ++i) {
            const sqlvar &v = request(i).input->sqlvar[0];
            // One single-byte character for the accented one (a fixed
            // value may come back padded to its room).
            EXPECT_GE(v.sqllen, 5) << i;
            EXPECT_LE(v.sqllen, 8) << i;
            EXPECT_EQ(0, memcmp(v.sqldata, "NODE", 4)) << i;
            EXPECT_NE(0xC3, static_cast<const unsigned char *>(v.sqldata)[4]) << i;
        }
        EXPECT_EQ(0u, sit1::DestroySituation(slot_.check, sit()));
    }
}

TEST_F(Situations, RedriveWithAReleasedAliasDoesNothing)
{
    fakes().attributes[16] = 10;
    ASSERT_EQ(0u, create_distributed({S1}));
    uint32_t alias = uint32_t(uintptr_t(request(0).argument));
    ASSERT_NE(0u, alias);
    EXPECT_EQ(0u, sit1::DestroySituation(slot_.check, sit()));
    rul1::RedriveDistRequest(0, alias);   // the leaf's storage is gone: nothing is touched
}

TEST_F(Situations, LeafServicesThroughTheTablesProbe)
{
    auto t = std::make_unique<vst1::Table>();
    memcpy(t->eye, "VSTO", 4);
    t->check = 7;
    JMB_Handle out[4];
    int32_t count = 4;
    EXPECT_EQ(sit1::STALE, sit1::GetLeafReqHandle(7, t.get(), out, &count));
    ASSERT_EQ(0u, create_situation("BOTHRULES"));
    t->situation = slot_;
    ASSERT_EQ(0u, sit1::GetLeafReqHandle(7, t.get(), out, &count));
    EXPECT_EQ(2, count);
    EXPECT_EQ(request(1).server_request, out[1].object);
    fakes().parms.emplace_back("NODE", "N1");
    const char *value = nullptr;
    EXPECT_EQ(0u, sit1::GetLeafParmA(7, t.get(), out[0], "NODE", &value));
    EXPECT_STREQ("N1", value);
    int32_t none = 0;
    EXPECT_EQ(sit1::STALE, sit1::GetLeafReqHandle(7, t.get(), out, &none));
    EXPECT_EQ(0u, sit1::DestroySituation(slot_.check, sit()));
    t->situation = JMB_Handle{};
    // Published once for the probes.
    EXPECT_NE(nullptr, (*_ctx1ab)->leaf_request);
}

TEST_F(Situations, DestroyWhileLeafCompletionsArrive)
{
    for (int round = 0; round < 30; ++round) {
        SCOPED_TRACE(round);
        fakes().requests.clear();
        ASSERT_EQ(0u, create_situation("BOTHRULES"));
        std::atomic<bool> go{true};
        std::vector<std::thread> threads;
        for (size_t i = 0; i < 2; ++i)
            threads.emplace_back([&, i] {
                FakeRequest *r = fakes().requests[i].get();
                while (go.load()) {
                    std::lock_guard<std::mutex> g(r->running);
                    if (r->destroyed)
                        break;
                    r->rows = i;
                    r->routine(0, r->argument);
                }
            });
        for (int k = 0; k < 10; ++k)
            sit1::ProcessSituation(slot_.check, sit());
        EXPECT_EQ(0u, sit1::DestroySituation(slot_.check, sit()));
        go = false;
        for (auto &t : threads)
            t.join();
    }
    EXPECT_EQ(0u, sit1::SituationCount());
}

} // namespace
