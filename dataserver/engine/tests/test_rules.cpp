// Rule trees: creation from the rule library, evaluation as the leaves
// complete (EVENT, DELTA, DELTAOR, SERIAL, deferred open errors), the event
// pacing settings and options, the limits, and destruction while
// completions arrive. The SQL client and the owning request are doubles
// (rules_fixture.h); completions are delivered by the test.
#include "rules_fixture.h"
#include "rul1int.h"
#include <atomic>

using namespace rules_test;

namespace {

const char S1[] = "SELECT ORIGINNODE FROM O4SRV.TNODESTS WHERE NODE = 'A'";
const char S2[] = "SELECT ORIGINNODE FROM O4SRV.TNODESTS WHERE NODE = 'B'";
const char S3[] = "SELECT ORIGINNODE FROM O4SRV.TNODESTS WHERE NODE = 'C'";

class RuleTrees : public RulesTest {
protected:
    void SetUp() override
    {
        RulesTest::SetUp();
        put_rule("R1", S1);
        put_rule("R2", S2);
        put_rule("R3", S3);
        put_rule("BOTHRULES", "R1 AND R2");
    }
};

TEST_F(RuleTrees, EventAndRootOverTwoRulesOccursOnceWhenBothHaveRows)
{
    ASSERT_EQ(0u, create("BOTHRULES"));
    rul1::TreeInfo t = info();
    EXPECT_EQ(5u, t.nodes);        // the root, R1, R2 and their two leaves
    EXPECT_EQ(2u, t.leaves);
    EXPECT_EQ(rul1::CONNECT_AND, t.connector);
    ASSERT_EQ(2u, fakes().requests.size());
    EXPECT_EQ(S1, request(0).statement);
    EXPECT_EQ("SRVR01", request(0).spec);
    EXPECT_EQ(rul1::COMPLETE_LOCAL, request(0).kind);
    // Every leaf request names its rule and the root.
    EXPECT_NE(fakes().parms.end(), std::find(fakes().parms.begin(), fakes().parms.end(),
                                             std::make_pair(std::string("RULENAME"), std::string("R2"))));
    EXPECT_NE(fakes().parms.end(), std::find(fakes().parms.begin(), fakes().parms.end(),
                                             std::make_pair(std::string("RULEROOT"), std::string("BOTHRULES"))));

    EXPECT_EQ(rul1::NOT_OCCURRED, process());
    EXPECT_EQ(1u, request(0).opens);
    EXPECT_EQ(1u, request(1).opens);
    EXPECT_EQ(1u, fakes().releases);
    complete(0, 3);
    EXPECT_TRUE(fakes().take_flags.empty());
    complete(1, 1);
    ASSERT_EQ(1u, fakes().take_flags.size());
    EXPECT_EQ(0x4080u, fakes().take_flags[0]);
    // A late completion of the same cycle does not resume again.
    complete(1, 1);
    EXPECT_EQ(1u, fakes().take_flags.size());
    EXPECT_TRUE(TraceCapture::has("has already occurred identify abandoned."));
    // The resumed sample reports.
    EXPECT_EQ(0u, process());

    // Next cycle: the leaves are closed and reopened; one rule without rows
    // means no report.
    EXPECT_EQ(rul1::NOT_OCCURRED, process());
    EXPECT_EQ(1u, request(0).closes);
    complete(0, 2);
    complete(1, 0);
    EXPECT_EQ(1u, fakes().take_flags.size());
    EXPECT_TRUE(TraceCapture::has("Not identified (No Rows)"));
    EXPECT_TRUE(TraceCapture::has("Identified as NOEVENT. 1 of 2 event(s)."));
    EXPECT_EQ(0u, rul1::DestroyRuleTree(tree_.check, root()));
    EXPECT_TRUE(request(0).destroyed && request(1).destroyed);
}

TEST_F(RuleTrees, EventWithoutIntervalRedrivesTheView)
{
    fakes().attributes[15] = 0;
    fakes().env["JMB_EVENTPACING"] = "NO";
    rul1::Terminate();
    ASSERT_EQ(0u, rul1::Initialize());
    ASSERT_EQ(0u, create("BOTHRULES"));
    EXPECT_EQ(rul1::NOT_OCCURRED, process());
    complete(0, 1);
    complete(1, 1);
    EXPECT_EQ(1u, fakes().redrives);
    EXPECT_TRUE(fakes().take_flags.empty());
    EXPECT_EQ(0u, process());
    EXPECT_EQ(0u, rul1::DestroyRuleTree(tree_.check, root()));
}

// Rows per cycle of a DELTA tree over R1 and what the root does.
struct DeltaStep {
    uint32_t rows;
    bool occurs;
    char state;
};

void run_delta(RuleTrees *t, const std::vector<DeltaStep> &steps, std::function<uint32_t()> process,
               std::function<void(size_t, uint32_t)> complete, std::function<rul1::TreeInfo()> info)
{
    (void)t;
    for (size_t i = 0; i < steps.size(); ++i) {
        SCOPED_TRACE(i);
        size_t before = fakes().take_flags.size();
        EXPECT_EQ(rul1::NOT_OCCURRED, process());
        complete(0, steps[i].rows);
        EXPECT_EQ(steps[i].occurs, fakes().take_flags.size() == before + 1);
        EXPECT_EQ(steps[i].state, info().state);
        if (steps[i].occurs) {
            EXPECT_EQ(0u, process());
        }
    }
}

TEST_F(RuleTrees, DeltaChangesStateUToYThenNoChangeThenN)
{
    put_rule("ONE", "R1");
    ASSERT_EQ(0u, create("ONE", "DELTA"));
    EXPECT_EQ('U', info().state);
    run_delta(this, {{2, true, 'Y'}, {5, false, 'Y'}, {0, true, 'N'}, {0, false, 'N'}, {1, true, 'Y'}},
              [&] { return process(); }, [&](size_t i, uint32_t r) { complete(i, r); }, [&] { return info(); });
    EXPECT_TRUE(TraceCapture::has("Delta ONE Occuring State Change to Y"));
    EXPECT_TRUE(TraceCapture::has("Delta ONE No State Change. State= Y"));
    EXPECT_TRUE(TraceCapture::has("Delta ONE Occuring State Change to N"));
    EXPECT_EQ(0u, rul1::DestroyRuleTree(tree_.check, root()));
}

TEST_F(RuleTrees, DeltaOrOccursAgainWhileTheStateRemainsY)
{
    put_rule("ONE", "R1");
    ASSERT_EQ(0u, create("ONE", "DELTA", options({{"EVENT", "DELTA"}, {"DELTA", "ONE", "DELTAOR"}})));
    EXPECT_EQ(uint32_t(rul1::OPT_DELTAOR), info().option_flags & rul1::OPT_DELTAOR);
    run_delta(this, {{2, true, 'Y'}, {5, true, 'Y'}, {0, true, 'N'}},
              [&] { return process(); }, [&](size_t i, uint32_t r) { complete(i, r); }, [&] { return info(); });
    EXPECT_TRUE(TraceCapture::has("DeltaOR ONE Occuring state remains Y"));
    EXPECT_EQ(0u, rul1::DestroyRuleTree(tree_.check, root()));
}

TEST_F(RuleTrees, SerialStopsAtTheFirstRuleWithoutRows)
{
    put_rule("THREE", "R1 AND R2 AND R3");
    ASSERT_EQ(0u, create("THREE", "DELTA", options({{"EVENT", "DELTA"}, {"DELTA", "RULE", "SERIAL"}})));
    EXPECT_EQ(uint32_t(rul1::OPT_SERIAL), info().option_flags & rul1::OPT_SERIAL);
    EXPECT_EQ(rul1::NOT_OCCURRED, process());
    EXPECT_EQ(1u, request(0).opens);
    EXPECT_EQ(0u, request(1).opens);
    complete(0, 1);                 // the next leaf is opened by the completion
    EXPECT_EQ(1u, request(1).opens);
    EXPECT_EQ(0u, request(2).opens);
    complete(1, 0);                 // no rows: the pass ends here
    EXPECT_EQ(0u, request(2).opens);
    EXPECT_TRUE(TraceCapture::has("resetting - no rows returned"));
    // The first evaluation of the DELTA root found a rule not holding: U -> N.
    EXPECT_EQ('N', info().state);
    EXPECT_EQ(0u, process());
    // The next cycle starts again with the first leaf.
    EXPECT_EQ(rul1::NOT_OCCURRED, process());
    EXPECT_EQ(2u, request(0).opens);
    EXPECT_EQ(0u, request(2).opens);
    EXPECT_EQ(0u, rul1::DestroyRuleTree(tree_.check, root()));
}

TEST_F(RuleTrees, SerialWithOrIsRefusedAndRuleserializeOffClearsIt)
{
    put_rule("EITHER", "R1 OR R2");
    EXPECT_EQ(rul1::NOT_DESTROYED, create("EITHER", "DELTA", options({{"EVENT", "DELTA"}, {"DELTA", "RULE", "SERIAL"}})));
    EXPECT_TRUE(TraceCapture::has("AND only allowed for Serial mode processing"));
    fakes().env["RULESERIALIZE"] = "OFF";
    ASSERT_EQ(0u, create("EITHER", "DELTA", options({{"EVENT", "DELTA"}, {"DELTA", "RULE", "SERIAL"}})));
    EXPECT_EQ(0u, info().option_flags & rul1::OPT_SERIAL);
    EXPECT_EQ(0u, rul1::DestroyRuleTree(tree_.check, root()));
}

TEST_F(RuleTrees, DeferredOpenFailureIsReportedThroughTheResumedSample)
{
    ASSERT_EQ(0u, create("BOTHRULES"));
    EXPECT_EQ(rul1::NOT_OCCURRED, process());
    complete(0, 0, 160);
    EXPECT_TRUE(TraceCapture::has("identify  with Open Error 160."));
    ASSERT_EQ(1u, fakes().take_flags.size());    // resumed to report the error
    EXPECT_EQ(160u, process());
    EXPECT_TRUE(TraceCapture::has("Deferred SQL1_Open failed with status = 160\n"));
    EXPECT_EQ(0u, rul1::DestroyRuleTree(tree_.check, root()));
}

TEST_F(RuleTrees, ImmediateOpenFailureLeavesTheLeafOpenableNextTime)
{
    ASSERT_EQ(0u, create("BOTHRULES"));
    fakes().open_fail = 105;
    EXPECT_EQ(105u, process());
    fakes().open_fail = 0;
    EXPECT_EQ(rul1::NOT_OCCURRED, process());
    EXPECT_EQ(2u, request(0).opens);
    EXPECT_EQ(0u, rul1::DestroyRuleTree(tree_.check, root()));
}

TEST_F(RuleTrees, ALeafStillOpeningIsPassedOver)
{
    ASSERT_EQ(0u, create("BOTHRULES"));
    EXPECT_EQ(rul1::NOT_OCCURRED, process());
    complete(0, 1);
    EXPECT_EQ(rul1::NOT_OCCURRED, process());
    EXPECT_EQ(2u, request(0).opens);
    EXPECT_EQ(1u, request(1).opens);   // its first open was never identified
    EXPECT_EQ(0u, rul1::DestroyRuleTree(tree_.check, root()));
}

// Chains of rules each naming the next: at most 100 non-leaf nodes below
// the root, and no leaf after the hundredth.
TEST_F(RuleTrees, NestingLimit)
{
    struct Case {
        int depth;
        uint32_t status;
    } cases[] = {{99, 0}, {100, rul1::NO_STORAGE}, {101, rul1::NO_STORAGE}};
    for (auto &c : cases) {
        SCOPED_TRACE(c.depth);
        std::string p = "D" + std::to_string(c.depth) + "_";
        for (int i = 0; i < c.depth; ++i)
            put_rule(p + std::to_string(i), p + std::to_string(i + 1));
        put_rule(p + std::to_string(c.depth), S1);
        uint32_t st = create(p + "0");
        EXPECT_EQ(c.status, st);
        if (!st) {
            EXPECT_EQ(0u, rul1::DestroyRuleTree(tree_.check, root()));
        }
    }
    EXPECT_TRUE(TraceCapture::has("exceeds maximum."));
    put_rule("SELF", "SELF");
    EXPECT_EQ(rul1::NO_STORAGE, create("SELF"));
}

TEST_F(RuleTrees, PredicatesThatCannotBeDecomposed)
{
    struct Case {
        const char *predicate;
        uint32_t status;
        const char *trace;
    } cases[] = {
        {"R1 AND R2 OR R3", rul1::BAD_CONNECTOR, "Invalid logical connector"},
        {"A = 1", rul1::BAD_OPERATOR, "Invalid logical operator"},
        {"R1 AND A = 1", rul1::BAD_CONNECTOR, "Invalid logical connector"},
        {"select X from Y", rul1::BAD_SYNTAX, "SQL syntax/semantic error"},
        {"S.R1 AND R2", rul1::BAD_RULE_NAME, "Invalid predicate name specification"},
        {"MISSING", rul1::NO_RULE, "Read error status"},
    };
    for (auto &c : cases) {
        SCOPED_TRACE(c.predicate);
        put_rule(std::string("P_") + c.predicate, c.predicate);
        EXPECT_EQ(c.status, create(std::string("P_") + c.predicate));
        EXPECT_TRUE(TraceCapture::has(c.trace));
    }
}

TEST_F(RuleTrees, RuleLibraryRecordForms)
{
    // Fixed form: a length field larger than the record holds.
    std::string fixed(32, ' ');
    fixed.replace(0, 3, "FIX");
    fixed += S1;
    put_raw("FIX", fixed);
    ASSERT_EQ(0u, create("FIX"));
    EXPECT_EQ(std::string(S1), request(0).statement);
    EXPECT_EQ(0u, rul1::DestroyRuleTree(tree_.check, root()));
    EXPECT_TRUE(TraceCapture::has("Fixed Char Predicate"));

    // A record longer than the 4,032-byte buffer is refused, not cut.
    std::string big(32, ' ');
    big.replace(0, 3, "BIG");
    big += std::string(4100, 'X');
    put_raw("BIG", big);
    EXPECT_EQ(rul1::NO_RULE, create("BIG"));

}

TEST_F(RuleTrees, FunctionLeavesAreNeverOpened)
{
    put_rule("WITHF", "R1 AND CHECKIT(X)");
    ASSERT_EQ(0u, create("WITHF"));
    EXPECT_EQ(2u, info().leaves);
    ASSERT_EQ(1u, fakes().requests.size());
    EXPECT_EQ(rul1::NOT_OCCURRED, process());
    complete(0, 4);
    EXPECT_TRUE(fakes().take_flags.empty());   // the AND node waits on a leaf that never identifies
    EXPECT_EQ(0u, rul1::DestroyRuleTree(tree_.check, root()));
}

// JMB_EVENTPACING as the rule module reads it at initialisation.
TEST_F(RuleTrees, EventPacingSetting)
{
    struct Case {
        const char *value;   // null: not set
        bool enabled;
        int32_t count, base, interval;
        uint32_t options;
    } cases[] = {
        {nullptr, true, 5, 10, 120, 0x4314000},
        {"3/10/60/C", true, 3, 10, 60, 0x4311000},
        {"20/10/120", true, 5, 10, 120, 0x4314000},
        {"NO", false, 5, 10, 120, 0x4314000},
        {"", false, 5, 10, 120, 0x4314000},
        {"YES", true, 5, 10, 120, 0x4314000},
        {"3/10/60/X", true, 5, 10, 120, 0x4314000},
        {"3/10/60/CT", true, 5, 10, 120, 0x4314000},
        {"3/1x/60", true, 5, 10, 120, 0x4314000},
        {"4294967299/5000000000/6000000000", true, 5, 10, 120, 0x4314000},
        {"123456789012345678901234567890123/10/60", true, 5, 10, 120, 0x4314000},
    };
    for (auto &c : cases) {
        SCOPED_TRACE(c.value ? c.value : "(unset)");
        fakes().env.erase("JMB_EVENTPACING");
        if (c.value)
            fakes().env["JMB_EVENTPACING"] = c.value;
        rul1::Terminate();
        ASSERT_EQ(0u, rul1::Initialize());
        const rul1::RuleServices *rs = rul1::Services();
        EXPECT_EQ(c.enabled, (rs->flags & rul1::RS_PACING) != 0);
        EXPECT_EQ(c.count, rs->count);
        EXPECT_EQ(c.base, rs->base);
        EXPECT_EQ(c.interval, rs->interval);
        EXPECT_EQ(c.options, rs->options);
    }
    EXPECT_TRUE(TraceCapture::has("EVENTPACING defaulted, exceeds limits. Count 20>10 Period 10>120 Interval 120<10"));
}

// The attributes a pure-event tree gives its leaf requests, by pacing option.
TEST_F(RuleTrees, PacingOptionsBecomeNodeAttributes)
{
    fakes().attributes[15] = 0;   // no interval: a pure event
    struct Case {
        const char *option;      // null: none given
        uint32_t status;
        uint32_t a84, a85, a86, a87;
    } cases[] = {
        {nullptr, 0, 0x4314000, 5, 10, 120},
        {"PACING=5/10/60/CN", 0, 0x4311001, 5, 10, 60},
        {"PACING=8", 0, 0x4311001, 8, 8, 120},
        {"PACING=YES", 0, 0x4311001, 5, 10, 120},
        {"PERSIST=3/4/5/TY", 0, 0x4524001, 3, 4, 5},
        {"PACING=5/10/60/CNNT", rul1::BAD_VALUE, 0, 0, 0, 0},
        {"PACING=123456789012345678901234567890123", rul1::BAD_VALUE, 0, 0, 0, 0},
        {"PACING=99999999999", rul1::BAD_VALUE, 0, 0, 0, 0},
        {"PACING=5x", rul1::BAD_VALUE, 0, 0, 0, 0},
    };
    for (auto &c : cases) {
        SCOPED_TRACE(c.option ? c.option : "(none)");
        fakes().requests.clear();
        std::vector<std::string> ev = {"EVENT", "EVENT"};
        if (c.option)
            ev.push_back(c.option);
        uint32_t st = create("BOTHRULES", "EVENT", options({ev}));
        ASSERT_EQ(c.status, st);
        if (st)
            continue;
        const std::vector<uint32_t> &a = request(0).attributes;
        ASSERT_FALSE(a.empty());
        auto value = [&](uint32_t id) {
            for (uint32_t i = 0; i < a[0]; ++i)
                if (a[1 + 2 * i] == id)
                    return a[2 + 2 * i];
            return 0xFFFFFFFFu;
        };
        EXPECT_EQ(1u, value(81));
        EXPECT_EQ(c.a84, value(84));
        EXPECT_EQ(c.a85, value(85));
        EXPECT_EQ(c.a86, value(86));
        EXPECT_EQ(c.a87, value(87));
        EXPECT_EQ(uint32_t(rul1::OPT_PACING | rul1::OPT_ASYNC), info().option_flags & 0xA);
        EXPECT_EQ(0u, rul1::DestroyRuleTree(tree_.check, root()));
    }
    // Given twice: the second is traced and changes nothing.
    fakes().requests.clear();
    ASSERT_EQ(0u, create("BOTHRULES", "EVENT", options({{"EVENT", "EVENT", "ASYNC", "ASYNC"}})));
    EXPECT_TRUE(TraceCapture::has("Duplicate EVENT Parm 3 ASYNC ignored."));
    EXPECT_EQ(0u, rul1::DestroyRuleTree(tree_.check, root()));
}

TEST_F(RuleTrees, PacingOptionWithAnIntervalIsIgnored)
{
    ASSERT_EQ(0u, create("BOTHRULES", "EVENT", options({{"EVENT", "EVENT", "PACING=5"}})));
    EXPECT_TRUE(TraceCapture::has("Event Parm 2 PACING=5 is  ignored with interval 60 specified."));
    // The request's own attributes: 13, 14 and the interval as 82.
    const std::vector<uint32_t> &a = request(0).attributes;
    ASSERT_EQ(3u, a[0]);
    EXPECT_EQ(82u, a[5]);
    EXPECT_EQ(60u, a[6]);
    EXPECT_EQ(0u, rul1::DestroyRuleTree(tree_.check, root()));
}

// The leaves of a situation on the advisory table "TADVISOR" take the
// owner's CURRENTATTR and NODELIST parameters as the interval and
// CURRENTATTR say.
TEST_F(RuleTrees, AdvisoryTableLeavesTakeTheOwnersParameters)
{
    fakes().table_name = "TADVISOR";
    put_rule("ADV", S1);
    struct Case {
        uint32_t interval;
        const char *current;     // null: the owner has none
        std::vector<std::string> put;
    } cases[] = {
        {60, "N", {"RULENAME", "RULEROOT"}},
        {60, nullptr, {"RULENAME", "RULEROOT"}},
        {60, "Y", {"RULENAME", "RULEROOT", "CURRENTATTR", "NODELIST"}},
        {99999, "Y", {"RULENAME", "RULEROOT", "NODELIST"}},
    };
    for (auto &c : cases) {
        SCOPED_TRACE(std::to_string(c.interval) + (c.current ? c.current : "-"));
        fakes().attributes[15] = c.interval;
        fakes().owner_parms.clear();
        fakes().owner_parms["NODELIST"] = "N1,N2";
        if (c.current)
            fakes().owner_parms["CURRENTATTR"] = c.current;
        fakes().parms.clear();
        fakes().requests.clear();
        ASSERT_EQ(0u, create("ADV"));
        std::vector<std::string> names;
        for (auto &p : fakes().parms)
            names.push_back(p.first);
        EXPECT_EQ(c.put, names);
        EXPECT_EQ(0u, rul1::DestroyRuleTree(tree_.check, root()));
    }
}

// Destruction while completions keep arriving on other threads: no
// completion runs into a destroyed tree, nothing deadlocks.
TEST_F(RuleTrees, DestroyWhileCompletionsArrive)
{
    for (int round = 0; round < 50; ++round) {
        SCOPED_TRACE(round);
        fakes().requests.clear();
        fakes().take_flags.clear();
        ASSERT_EQ(0u, create("BOTHRULES"));
        ASSERT_EQ(rul1::NOT_OCCURRED, process());
        std::atomic<bool> go{true};
        std::vector<std::thread> threads;
        for (size_t i = 0; i < 2; ++i)
            threads.emplace_back([&, i] {
                FakeRequest *r = fakes().requests[i].get();
                while (go.load()) {
                    std::lock_guard<std::mutex> g(r->running);
                    if (r->destroyed)
                        break;
                    r->rows = 1;
                    r->routine(0, r->argument);
                }
            });
        std::thread processor([&] {
            for (int k = 0; k < 20; ++k)
                process();
        });
        processor.join();
        EXPECT_EQ(0u, rul1::DestroyRuleTree(tree_.check, root()));
        go = false;
        for (auto &t : threads)
            t.join();
    }
}

} // namespace
