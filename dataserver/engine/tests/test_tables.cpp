// The table object, its access objects and the tree filter: the phase walk,
// the probe statistics, the probe module names, the row loop of table
// processing against scripted access objects, and the comparison and
// arithmetic operators.
#include "jmbctx.h"
#include "vst1.h"
#include <algorithm>
#include <climits>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <string.h>
#include <string>
#include <vector>

using namespace vst1;

namespace {

// A scripted access object: each call of a routine appends "<name>:<phase>"
// to the log and answers the next status of its script (0 once it runs out).
struct Script {
    std::string name;
    std::vector<uint32_t> process = {};   // Process answers, in order
    uint32_t phase_status = 0;       // answer of every other phase routine
    uint32_t phase_word = 0;         // the phase that answers phase_status (0: none)
    size_t at = 0;
    bool is_updater = false;
};
std::vector<std::string> trail;
std::vector<Script *> scripts;

Script *script_of(void *object)
{
    return scripts[static_cast<Access *>(object)->private_word];
}

template <uint32_t W> uint32_t phase(uint32_t, void *object)
{
    Script *s = script_of(object);
    trail.push_back(s->name + ":" + std::to_string(W));
    return s->phase_word == W ? s->phase_status : 0;
}

uint32_t process(uint32_t, void *object)
{
    Script *s = script_of(object);
    trail.push_back(s->name + ":P");
    return s->at < s->process.size() ? s->process[s->at++] : 62;
}

PRB1_descriptor_t scripted = {23, 130, phase<2>, phase<3>, phase<4>, phase<5>, process, nullptr,
                              phase<8>, phase<9>, phase<10>, phase<11>, nullptr, {}};
PRB1_statistics_t shared_stats;

JMB_Handle access_object(Script *s, bool timed)
{
    auto *a = static_cast<Access *>(calloc(1, sizeof(Access)));
    memcpy(a->eye, s->is_updater ? "VSUO" : "VSLO", 4);
    a->iface = &a->header;
    a->header.descriptor = &scripted;
    a->header.destroy = &a->destroy;
    a->destroy.destroy = DestroyLocator;
    a->context = &a->probe_context;
    a->probe_context.stats = timed ? &shared_stats : nullptr;
    a->private_word = scripts.size();
    scripts.push_back(s);
    a->check = NextId();
    return JMB_Handle{JMB_CheckWord(a->check, 0), a};
}

// Drives one Process call of an access object as the table does.
uint32_t call_phase_for_test(const JMB_Handle &h)
{
    auto *a = static_cast<Access *>(h.object);
    PRB1_descriptor_t *d = a->iface->descriptor;
    return d->Process ? d->Process(h.check, a) : 0;
}

struct Tables : ::testing::Test {
    vrs1::Collector *c = nullptr;
    JMB_Handle table{};
    Table *t = nullptr;
    void SetUp() override
    {
        trail.clear();
        scripts.clear();
        ASSERT_EQ(0u, vrs1::Initialize());
        ASSERT_EQ(0u, VST1_Initialize());
        ASSERT_EQ(0u, vrs1::CreateCollector(0, nullptr, &c, 2));
        ASSERT_EQ(0u, vrs1::EndColumnBuild(c->check, c));
        ASSERT_EQ(0u, vrs1::BeginSample(c->check, c, 0));
    }
    void TearDown() override
    {
        if (t) {
            EXPECT_EQ(0u, DestroyTable(table.check, t));
        }
        vrs1::DestroyCollector(c->check, c);
        VST1_Terminate();
        vrs1::Terminate();
    }
    void make(std::vector<Script *> list, uint32_t kind = K_SELECT, bool root = true)
    {
        JMB_Handle ch{JMB_CheckWord(c->check, 0), c};
        ASSERT_EQ(0u, VST1_CreateTable(&ch, nullptr, nullptr, nullptr, nullptr, "WTPROCESS", 9, "JWM", 3,
                                       "TORV.WTPROCESS", 14, nullptr, 0, nullptr, 0, nullptr, 0, nullptr, 0, kind, 1,
                                       &table));
        t = static_cast<Table *>(table.object);
        std::vector<JMB_Handle> h;
        for (Script *s : list)
            h.push_back(access_object(s, true));
        ASSERT_EQ(0u, ConfigureTable(table.check, t, h.data(), (uint32_t)h.size(), nullptr, 0, 0, 0));
        if (root) {
            ASSERT_EQ(0u, SetRootTable(table.check, t));
        }
    }
    std::string joined() const
    {
        std::string s;
        for (auto &x : trail)
            s += (s.empty() ? "" : " ") + x;
        return s;
    }
};

} // namespace

TEST_F(Tables, CreationCutsNamesAndStripsThePathPrefix)
{
    JMB_Handle ch{JMB_CheckWord(c->check, 0), c};
    JMB_Handle h{};
    ASSERT_EQ(0u, VST1_CreateTable(&ch, nullptr, nullptr, nullptr, nullptr, "ABCDEFGHIJKL", 12, "APPLICATI", 9,
                                   "TORV.ABC", 8, "PARM", 4, nullptr, 0, nullptr, 0, nullptr, 0, 9, 0, &h));
    auto *x = static_cast<Table *>(h.object);
    EXPECT_STREQ("ABCDEFGHIJ", x->name);
    EXPECT_STREQ("APPLICAT", x->second);
    EXPECT_STREQ("ABC", x->path);
    EXPECT_STREQ("PARM", x->fourth);
    EXPECT_EQ(0u, x->flags & T_LASTTABLE) << "last-table argument other than 1";
    EXPECT_EQ(STALE, SetupView(h.check ^ 1, x)) << "a stale handle reaches nothing";
    EXPECT_EQ(0u, ProcessException(h.check, x));
    EXPECT_EQ(0u, DestroyTable(h.check, x));
}

// The first failing access object ends a phase; the ones after it are not called.
TEST_F(Tables, PhaseOrderAndTheFirstFailingAccessObject)
{
    struct Case {
        uint32_t word;       // the phase routine that fails on the second object
        const char *call;    // the phase entry point
    } cases[] = {{2, "SetupView"}, {3, "SetupRequest"}, {4, "SetupSample"}, {9, "TeardownSample"},
                 {10, "TeardownRequest"}, {11, "TeardownView"}};
    for (auto &k : cases) {
        SCOPED_TRACE(k.call);
        Script a{"A"}, b{"B"}, cc{"C"};
        b.phase_word = k.word;
        b.phase_status = 61;
        trail.clear();
        scripts.clear();
        make({&a, &b, &cc});
        uint32_t (*fn)(uint32_t, Table *) = k.word == 2   ? SetupView
                                            : k.word == 3 ? SetupRequest
                                            : k.word == 4 ? SetupSample
                                            : k.word == 9 ? TeardownSample
                                            : k.word == 10 ? TeardownRequest
                                                           : TeardownView;
        EXPECT_EQ(61u, fn(table.check, t));
        std::string w = std::to_string(k.word);
        EXPECT_EQ("A:" + w + " B:" + w, joined()) << "the third object is not called";
        EXPECT_EQ(0u, DestroyTable(table.check, t));
        t = nullptr;
    }
}

TEST_F(Tables, StatisticsOfTimedCalls)
{
    PRB1_stat_record_t r{};
    uint32_t start[2] = {5, 900000000}, end[2] = {7, 100000000};
    AddStatistics(&r, start, end, 0);
    EXPECT_EQ(1u, r.calls);
    EXPECT_EQ(1u, r.seconds);
    EXPECT_EQ(200000000u, r.nanoseconds);
    AddStatistics(&r, start, end, 0);
    EXPECT_EQ(2u, r.seconds) << "nanoseconds carried into seconds";
    EXPECT_EQ(400000000u, r.nanoseconds);
    struct {
        uint32_t status;
        bool failure;
    } cases[] = {{0, false},  {62, false},    {67, false},    {69, false},   {73, false}, {76, false},
                 {77, false}, {78, false},    {10000, false}, {14999, false}, {61, true},  {64, true},
                 {9999, true}, {15000, true}};
    for (auto &k : cases) {
        PRB1_stat_record_t x{};
        AddStatistics(&x, start, start, k.status);
        EXPECT_EQ(k.failure ? 1u : 0u, x.failed) << k.status;
        EXPECT_EQ(1u, x.calls);
    }
    // A raised failure inside a probe routine is 64 for that call.
    Script s{"S"};
    make({&s});
    auto *a = static_cast<Access *>(t->access[0].object);
    PRB1_stat_record_t x{};
    EXPECT_EQ(64u, CallFunction(t->access[0].check, a, [](uint32_t, void *) -> uint32_t { throw 5; }, &x, nullptr));
    EXPECT_EQ(1u, x.failed);
}

TEST(ProbeNames, DefaultAlternateAndTestNames)
{
    struct Case {
        const char *def, *alt, *test1;
        std::vector<std::string> want;
    } cases[] = {
        {nullptr, nullptr, nullptr, {"JMBPRB"}},
        {"ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456", nullptr, nullptr, {"JMBPRB"}},   // 33 characters
        {"MYPRB", "ABCDEFGHIJKLMNOPQRSTUVWXYZ012345", "TPRB", {"TPRB", "ABCDEFGHIJKLMNOPQRSTUVWXYZ012345", "MYPRB"}},
    };
    char area[16] = {};
    ASSERT_EQ(0u, jmbcxini(area));
    for (auto &k : cases) {
        auto set = [](const char *n, const char *v) {
            BSS1_SetEnv(n, (int32_t)strlen(n), v ? v : "", v ? (int32_t)strlen(v) : 0);
        };
        set("DEFPROBEDLL", k.def);
        set("ALTPROBEDLL", k.alt);
        set("TESTPROBEDLL1", k.test1);
        ASSERT_EQ(0u, VST1_Initialize());
        char names[6][PRB1_NAME_SIZE];
        uint32_t n = 0;
        ProbeModuleNames(names, 6, &n);
        std::vector<std::string> got(names, names + n);
        EXPECT_EQ(k.want, got);
        VST1_Terminate();
    }
}

TEST_F(Tables, IdsComeFromOneCounterAndWrap)
{
    uint16_t first = NextId();
    std::vector<bool> seen(65536);
    seen[first] = true;
    uint16_t id = 0;
    for (int k = 1; k < 65534; ++k) {
        id = NextId();
        ASSERT_FALSE(seen[id]) << "an id came back before the counter wrapped";
        ASSERT_NE(0, id);
        ASSERT_NE(0xFFFF, id) << "the destroyed mark is never an id";
        seen[id] = true;
    }
    EXPECT_EQ(first, NextId()) << "the counter wraps back to the same ids";
}

// The row loop of ProcessTable against scripted access objects.
TEST_F(Tables, RowLoop)
{
    struct Case {
        const char *what;
        std::vector<uint32_t> locator, second;
        uint32_t kind;
        bool root;
        uint32_t result, rows;
        const char *trail;
    } cases[] = {
        {"three rows, one dropped by a filter", {0, 0, 0, 0}, {0, 67, 0, 0}, K_SELECT, true, 0, 3,
         "A:5 B:5 A:P B:P A:P B:P A:P B:P A:P B:P A:P A:8 B:8"},
        {"a join answering 69 twice", {0}, {69, 69, 0}, K_SELECT, true, 0, 1,
         "A:5 B:5 A:P B:P B:P B:P A:P A:8 B:8"},
        {"end of data without rows on the root", {}, {}, K_SELECT, true, 74, 0, "A:5 B:5 A:P A:8 B:8"},
        {"end of data without rows below the root", {}, {}, K_SELECT, false, 67, 0, "A:5 B:5 A:P A:8 B:8"},
        {"an update that changes nothing", {0, 0}, {67, 67}, K_UPDATE, true, 79, 0,
         "A:5 B:5 A:P B:P A:P B:P A:P A:8 B:8"},
        {"an insert with values: one call, no row", {0}, {}, K_INSERTVALUES, true, 74, 0, "A:5 B:5 A:P A:8 B:8"},
        {"the probe's row limit ends the sample as end of data", {0, 517}, {0}, K_SELECT, true, 0, 1,
         "A:5 B:5 A:P B:P A:P A:8 B:8"},
        {"a locator failure ends the sample", {0, 61}, {0}, K_SELECT, true, 61, 1,
         "A:5 B:5 A:P B:P A:P A:8 B:8"},
        {"a failing second object ends the sample", {0, 0}, {61}, K_SELECT, true, 61, 0,
         "A:5 B:5 A:P B:P A:8 B:8"},
        {"a subview ended early starts the next one", {0, 68, 0}, {0, 0}, K_SELECT, true, 0, 2,
         "A:5 B:5 A:P B:P A:P A:8 B:8 A:5 B:5 A:P B:P A:P A:8 B:8"},
    };
    for (auto &k : cases) {
        SCOPED_TRACE(k.what);
        Script a{"A", k.locator}, b{"B", k.second};
        b.is_updater = k.kind == K_UPDATE;
        trail.clear();
        scripts.clear();
        make({&a, &b}, k.kind, k.root);
        EXPECT_EQ(k.result, ProcessTable(table.check, t));
        EXPECT_EQ(k.rows, t->block.row_count);
        EXPECT_EQ(k.trail, joined());
        if (std::string(k.what).find("row limit") != std::string::npos) {
            EXPECT_NE(0, c->flags & 0x4000);
        }
        EXPECT_EQ(0u, DestroyTable(table.check, t));
        t = nullptr;
    }
}

// A subquery runs once, at the first production of its operand: the value
// its first row kept, or, when it fails, 74 for the operand's life.
TEST_F(Tables, SubqueryRunsOnceAndKeepsItsFailure)
{
    struct Case {
        const char *what;
        std::vector<uint32_t> locator;
        uint32_t status;
    } cases[] = {
        {"two rows: the first row's value", {0, 0}, 0},
        {"no row", {}, 74},
        {"a failing probe", {61}, 74},
    };
    for (auto &k : cases) {
        SCOPED_TRACE(k.what);
        Script a{"A", k.locator};
        trail.clear();
        scripts.clear();
        make({&a}, K_SELECT, false);
        int32_t v = 42;
        ASSERT_EQ(0u, SetValueSource(table.check, t, NewLiteralOperand(496, 0, &v, 4)));
        Operand *q = NewQueryOperand(table, 496);
        t = nullptr;   // the operand owns the table now
        for (int round = 0; round < 2; ++round) {
            const uint8_t *d = nullptr;
            uint32_t n = 0;
            int16_t type = 0;
            EXPECT_EQ(k.status, VMO1_Value(q, &d, &n, &type)) << "round " << round;
            if (k.status == 0) {
                ASSERT_EQ(4u, n);
                int32_t got;
                memcpy(&got, d, 4);
                EXPECT_EQ(42, got);
            }
        }
        // Set up once, processed once: the second production ran nothing.
        EXPECT_EQ(1, std::count(trail.begin(), trail.end(), "A:2"));
        EXPECT_EQ(1, std::count(trail.begin(), trail.end(), "A:5"));
        FreeTree(NewNode(0, nullptr, nullptr, q, nullptr));
    }
}

TEST_F(Tables, CancelEndsTheSampleAfterTheCurrentRow)
{
    static JMB_Handle self;
    static Table *target;
    Script a{"A", {0, 0, 0}}, b{"B"};
    make({&a, &b});
    self = table;
    target = t;
    // The second object cancels while the first row flows.
    static PRB1_descriptor_t cancelling = scripted;
    cancelling.Process = [](uint32_t, void *) -> uint32_t {
        CancelSample(self.check, target);
        return 0;
    };
    static_cast<Access *>(t->access[1].object)->header.descriptor = &cancelling;
    EXPECT_EQ(71u, ProcessTable(table.check, t));
    EXPECT_EQ(1u, t->block.row_count) << "the current row completes";
}

// --- operators ---------------------------------------------------------------------------
namespace {
Operand *lit_int(int32_t v) { return NewLiteralOperand(496, 0, &v, 4); }
Operand *lit_small(int16_t v) { return NewLiteralOperand(500, 0, &v, 2); }
Operand *lit_double(double v) { return NewLiteralOperand(480, 0, &v, 8); }
Operand *lit_text(const char *s) { return NewLiteralOperand(452, 0, s, (uint32_t)strlen(s)); }
Operand *null_marker() { return NewLiteralOperand(496, 0, nullptr, 0); }
uint32_t compare(uint32_t op, Operand *l, Operand *r)
{
    Node *n = NewNode(op, nullptr, nullptr, l, r);
    uint32_t st = VXO1_Compare(op, l, r);
    FreeTree(n);
    return st;
}
} // namespace

TEST(Operators, RelationsOverTypes)
{
    // 0 true, 1 false.
    struct Case {
        const char *what;
        Operand *l, *r;
        uint32_t want[6];   // =, <>, <, >, <=, >=
    } cases[] = {
        {"integers", lit_int(-5), lit_int(3), {1, 0, 0, 1, 0, 1}},
        {"smallint against integer", lit_small(-1), lit_int(-1), {0, 1, 1, 1, 0, 0}},
        {"double against integer", lit_double(2.5), lit_int(2), {1, 0, 1, 0, 1, 0}},
        {"text with trailing blanks", lit_text("sv  "), lit_text("sv"), {0, 1, 1, 1, 0, 0}},
        {"text ordering", lit_text("abc"), lit_text("abd"), {1, 0, 0, 1, 0, 1}},
        {"text prefix is smaller", lit_text("ab"), lit_text("abc"), {1, 0, 0, 1, 0, 1}},
    };
    const uint32_t ops[6] = {4, 5, 6, 7, 8, 9};
    for (auto &k : cases) {
        for (int i = 0; i < 6; ++i)
            EXPECT_EQ(k.want[i], VXO1_Compare(ops[i], k.l, k.r)) << k.what << " op " << ops[i];
        FreeTree(NewNode(4, nullptr, nullptr, k.l, k.r));
    }
    // The null marker is false for all six relations, on either side.
    for (uint32_t op : ops) {
        EXPECT_EQ(1u, compare(op, null_marker(), lit_int(1))) << op;
        EXPECT_EQ(1u, compare(op, lit_int(1), null_marker())) << op;
    }
}

TEST(Operators, Like)
{
    struct Case {
        const char *value, *pattern;
        bool match;
    } cases[] = {
        {"svchost", "sv*", true}, {"sv", "sv*", true},       {"s", "sv*", false},    {"svchost  ", "*host", true},
        {"abc", "a?c", true},     {"abbc", "a?c", false},    {"abc", "*", true},     {"", "*", true},
        {"abc", "abc", true},     {"abcd", "abc", false},    {"xabcx", "*b*", true}, {"aXbXc", "a*b*c", true},
        {"acb", "a*b*c", false},
    };
    for (auto &k : cases)
        EXPECT_EQ(k.match, VXO1_Like(reinterpret_cast<const uint8_t *>(k.value), (uint32_t)strlen(k.value),
                                     reinterpret_cast<const uint8_t *>(k.pattern), (uint32_t)strlen(k.pattern)))
            << k.value << " LIKE " << k.pattern;
}

TEST(Operators, ArithmeticAndDivisionByZero)
{
    struct Case {
        uint32_t op;
        Operand *l, *r;
        uint32_t status;
        double want;
    } cases[] = {
        {10, lit_int(2), lit_int(3), 0, 5},
        {11, lit_int(2), lit_int(3), 0, -1},
        {12, lit_int(-4), lit_int(3), 0, -12},
        {13, lit_int(7), lit_int(2), 0, 3},
        {13, lit_int(7), lit_int(0), 57, 0},
        {13, lit_int(INT32_MIN), lit_int(-1), 57, 0},
        {13, lit_small(5), lit_small(0), 57, 0},
        {13, lit_double(1.0), lit_double(0.0), 57, 0},
        {13, lit_double(1.0), lit_int(4), 0, 0.25},
        {10, lit_small(32767), lit_small(1), 0, -32768},          // 16-bit arithmetic wraps
        {10, lit_int(INT32_MAX), lit_int(1), 0, (double)INT32_MIN},   // and 32-bit
        {10, lit_small(32767), lit_int(1), 0, 32768},             // the wider operand's width
    };
    for (auto &k : cases) {
        Operand *o = NewArithOperand(k.op, k.l, k.r);
        const uint8_t *d;
        uint32_t n;
        int16_t type;
        uint32_t st = VMO1_Value(o, &d, &n, &type);
        EXPECT_EQ(k.status, st) << k.op;
        if (!st) {
            double v;
            ASSERT_TRUE(VXO1_Number(d, n, type, 0, &v));
            EXPECT_DOUBLE_EQ(k.want, v);
        }
        FreeTree(NewNode(4, nullptr, nullptr, o, nullptr));
    }
    // Characters meet numbers as doubles: '12.5' > 12.
    EXPECT_EQ(0u, compare(7, lit_text("12.5"), lit_int(12)));
    EXPECT_EQ(1u, compare(4, lit_text("12.5"), lit_int(12)));
    // A scaled integer: 1234 at scale 2 is 12.34.
    double v;
    int32_t x = 1234;
    ASSERT_TRUE(VXO1_Number(reinterpret_cast<const uint8_t *>(&x), 4, 496, 2, &v));
    EXPECT_DOUBLE_EQ(12.34, v);
    EXPECT_EQ(0u, compare(4, NewLiteralOperand(496, 2, &x, 4), lit_double(12.34))) << "equal to the double 12.34";
}

TEST(Operators, FilterTreesKeepAndDropRows)
{
    ASSERT_EQ(0u, vrs1::Initialize());
    struct Case {
        Node *root;
        uint32_t want;
    } cases[] = {
        {NewNode(3, NewNode(4, nullptr, nullptr, lit_int(1), lit_int(1)),
                 NewNode(4, nullptr, nullptr, lit_int(2), lit_int(3)), nullptr, nullptr),
         67},
        {NewNode(2, NewNode(4, nullptr, nullptr, lit_int(1), lit_int(2)),
                 NewNode(4, nullptr, nullptr, lit_int(2), lit_int(2)), nullptr, nullptr),
         0},
        {NewNode(1, NewNode(4, nullptr, nullptr, lit_int(1), lit_int(2)), nullptr, nullptr, nullptr), 0},
        {NewNode(1, NewNode(4, nullptr, nullptr, null_marker(), lit_int(2)), nullptr, nullptr, nullptr), 0},
        {NewNode(4, nullptr, nullptr, NewArithOperand(13, lit_int(1), lit_int(0)), lit_int(0)), 57},
    };
    for (auto &k : cases) {
        JMB_Handle f{};
        ASSERT_EQ(0u, CreateFilter(k.root, &f));
        EXPECT_EQ(k.want, ProcessFilter(f.check, f.object));
        EXPECT_EQ(STALE, ProcessFilter(f.check ^ 1, f.object));
        EXPECT_EQ(0u, DestroyAccess(f));
    }
    vrs1::Terminate();
}

// Access objects over the CSV test probe module.
TEST_F(Tables, AccessObjectsFindTheirProbeAndKeepTheirNames)
{
    char area[16] = {};
    ASSERT_EQ(0u, jmbcxini(area));
    BSS1_SetEnv("DEFPROBEDLL", 11, "csvprobe", 8);
    VST1_Terminate();
    ASSERT_EQ(0u, VST1_Initialize());
    make({});
    JMB_Handle h{};
    ASSERT_EQ(0u, CreateLocator("CSVLOCATOR", 10, table.check, t, &h)) << "the full name finds the probe";
    auto *a = static_cast<Access *>(h.object);
    EXPECT_STREQ("CSVLOCAT", a->probe) << "kept as its first 8 characters";
    EXPECT_NE(nullptr, a->probe_context.stats);
    EXPECT_EQ(0u, DestroyAccess(h));
    EXPECT_EQ(5u, CreateLocator("CSVLOCAT", 8, table.check, t, &h)) << "the cut name is not the probe's";
    EXPECT_EQ(nullptr, h.object);
    EXPECT_EQ(2u, CreateLocator("CSVLOC", 6, table.check ^ 1, t, &h)) << "a stale table";

    struct {
        const char *given, *kept;
    } datasets[] = {{"VSAM.QA1CSITF", "QA1CSITF"}, {"QA1CSITF", "QA1CSITF"}, {"VSAM", "VSAM"}};
    for (auto &d : datasets) {
        ASSERT_EQ(0u, CreateDeleter(table.check, t, "CSVLOC", 6, d.given, (uint16_t)strlen(d.given), &h));
        EXPECT_STREQ(d.kept, static_cast<Access *>(h.object)->dataset);
        EXPECT_EQ(0u, DestroyAccess(h));
    }
    EXPECT_EQ(64u, CreateInserter(table.check, t, "CSVLOC", 6, "X", 1, 2, 3, &h)) << "columns and values disagree";
    EXPECT_EQ(nullptr, h.object);

    JMB_Handle subs[3] = {{1, nullptr}, {2, nullptr}, {3, nullptr}};
    ASSERT_EQ(0u, CreateLinker("K", 1, 0, 0, "CSVLOC", 6, subs, 3, table.check, t, &h));
    std::vector<uint32_t> order;
    for (int k = 0; k < 4; ++k) {
        JMB_Handle *s = nullptr;
        ASSERT_EQ(0u, VSK1_GetSubtable(h.check, h.object, &s));
        order.push_back(s->check);
    }
    EXPECT_EQ((std::vector<uint32_t>{1, 2, 3, 1}), order);
    EXPECT_EQ(0u, DestroyAccess(h));

    uint32_t words[4] = {};
    ASSERT_EQ(0u, CreateJoin(words, &table, table.check, t, &h));
    EXPECT_EQ(0u, call_phase_for_test(h)) << "a join's empty descriptor answers every phase with 0";
    EXPECT_EQ(0u, DestroyAccess(h));
}

// --- the index object --------------------------------------------------------------------------
namespace {
struct Filter1 {
    const char *column;
    int16_t op;
    const char *value;
};
struct IndexCase {
    const char *what;
    const char *application, *table;
    std::vector<Filter1> filters;
    uint32_t status;
    std::string key;
};
} // namespace

TEST(IndexKeys, LowestKeyTheFiltersAllow)
{
    const IndexCase cases[] = {
        {"SYSTEM tables have one-letter keys", "SYSTEM", "SYSCOLUMNS", {{"A", IX_LT, "Z"}}, 0, "C"},
        {"SYSTEM, unknown table", "SYSTEM", "OTHER", {}, 0, " "},
        {"A = 'X' and B LIKE 'AB*'", "APPL", "TAB", {{"A", IX_EQ, "X"}, {"B", IX_LIKE, "AB*"}}, 0, "X   AB"},
        {"only B: no key", "APPL", "TAB", {{"B", IX_EQ, "Q"}}, 60, ""},
        {"A = 'M' OR A = 'C' keeps the lowest", "APPL", "TAB",
         {{"A", IX_EQ, "M"}, {"A", IX_EQ, "C"}, {"", IX_OR, ""}}, 0, "C   "},
        {"A >= 'K' starts at K", "APPL", "TAB", {{"A", IX_GE, "K"}}, 0, "K   "},
        {"A < 'M' puts nothing into the key", "APPL", "TAB", {{"A", IX_LT, "M"}}, 60, ""},
        {"A <= 'M' neither", "APPL", "TAB", {{"A", IX_LE, "M"}}, 60, ""},
        {"A <> 'M' neither", "APPL", "TAB", {{"A", IX_NE, "M"}}, 60, ""},
        {"A = 'X' and B < 'M' ends the key at B", "APPL", "TAB", {{"A", IX_EQ, "X"}, {"B", IX_LT, "M"}}, 0, "X   "},
        {"NOT A = 'X' leaves no key", "APPL", "TAB", {{"A", IX_EQ, "X"}, {"", IX_NOT, ""}}, 60, ""},
    };
    const char *names[] = {"A", "B"};
    const int16_t offsets[] = {0, 4}, lengths[] = {4, 8};
    for (auto &k : cases) {
        SCOPED_TRACE(k.what);
        JMB_Handle h{};
        ASSERT_EQ(0u, CreateIndex(k.application, (int16_t)strlen(k.application), k.table, (int16_t)strlen(k.table), 2,
                                  names, offsets, lengths, &h));
        auto *x = static_cast<Index *>(h.object);
        for (auto &f : k.filters)
            ASSERT_EQ(0u, CreateIndexFilter(h.check, x, k.application, (int16_t)strlen(k.application), k.table,
                                            (int16_t)strlen(k.table), f.column, (int16_t)strlen(f.column), f.op, 8,
                                            452, "", 0, f.value, (int16_t)strlen(f.value), nullptr));
        IndexKey key{};
        EXPECT_EQ(k.status, GetIndexKey(h.check, x, &key));
        EXPECT_EQ(k.key, std::string(reinterpret_cast<const char *>(key.key ? key.key : (const uint8_t *)""),
                                     (size_t)key.length));
        EXPECT_EQ(0u, DestroyIndex(h.check, x));
    }
}

TEST(IndexKeys, FiltersHandedToTheProbe)
{
    const char *names[] = {"NAME"};
    const int16_t offsets[] = {0}, lengths[] = {11};
    JMB_Handle h{};
    ASSERT_EQ(0u, CreateIndex("APPL", 4, "TAB", 3, 1, names, offsets, lengths, &h));
    auto *x = static_cast<Index *>(h.object);
    IndexFilterOut out{};
    IndexFilterRecord *rec = nullptr;
    EXPECT_EQ(63u, GetFilter(h.check, x, &out)) << "empty list";
    EXPECT_EQ(60u, GetIndexFilter(h.check, x, &rec)) << "empty list";
    EXPECT_EQ(58u, CreateIndexFilter(h.check, x, "APPL", 4, "TAB", 3, "NAME", 4, IX_EQ, 11, 448, "", 0, "0123456789",
                                     10, nullptr))
        << "a varying constant of 10 needs 12 bytes";
    uint8_t marker[16 + 20] = {};
    int16_t n = 20;
    memcpy(marker + 2, &n, 2);
    memcpy(marker + 16, "ABCDEFGHIJKLMNOPQRST", 20);
    ASSERT_EQ(0u, CreateIndexFilter(h.check, x, "APPL", 4, "TAB", 3, "NAME", 4, IX_EQ, 11, 448, "", 0, nullptr, 0,
                                    marker));
    ASSERT_EQ(0u, GetFilter(h.check, x, &out));
    EXPECT_EQ(11, out.record->value_length) << "a longer marker value is cut to the data length";
    EXPECT_EQ(std::string("ABCDEFGHIJK"), std::string(reinterpret_cast<const char *>(out.value)));
    EXPECT_STREQ("NAME", out.column);
    EXPECT_EQ(63u, GetFilter(h.check, x, &out)) << "past the last filter";
    EXPECT_EQ(0u, GetFilter(h.check, x, &out)) << "starts again";
    int32_t count = 0;
    EXPECT_EQ(0u, GetFilterListCount(h.check, x, &count));
    EXPECT_EQ(1, count);
    EXPECT_EQ(STALE, ResetFilterList(h.check ^ 1, x));
    EXPECT_EQ(0u, DestroyIndex(h.check, x));
}

TEST_F(Tables, CodePagesOfTheProbeAndTheRequestLanguage)
{
    make({});
    EXPECT_EQ(64u, SetNLSConv(table.check, t, 0x10, 0, 0)) << "options without 0x10000";
    ASSERT_EQ(0u, SetNLSConv(table.check, t, 0x10010, 0, 0));
    EXPECT_EQ(0x03480001u, t->request_language) << "no language: the default";
    EXPECT_NE(0u, t->flags & T_REQLANG);

    ASSERT_EQ(0u, SetNLSConv(table.check, t, 0x14000, 1208, 0));
    EXPECT_EQ(T_UTF8 | T_CPOPT, t->flags & (T_UTF8 | T_CONVERT | T_CPOPT | T_CPSET)) << "UTF-8 passes through";
    EXPECT_EQ(1, t->ratio);
    EXPECT_EQ(1208u, t->probe_codepage);

    EXPECT_EQ(311u, SetNLSConv(table.check, t, 0x10000, 99999, 0)) << "an unknown code page";
    EXPECT_EQ(1208u, t->probe_codepage) << "left as it was";

    ASSERT_EQ(0u, SetNLSConv(table.check, t, 0x10000, 1252, 0));
    EXPECT_EQ(T_CONVERT | T_CPSET, t->flags & (T_UTF8 | T_CONVERT | T_CPOPT | T_CPSET));
    EXPECT_EQ(1252u, t->probe_codepage);
    EXPECT_GE(t->ratio, 1);
    uint32_t flags = t->flags;
    ASSERT_EQ(0u, SetNLSConv(table.check, t, 0x10000, 1252, 0)) << "the same code page again changes nothing";
    EXPECT_EQ(flags, t->flags);
}

TEST_F(Tables, OperationsOfTheTable)
{
    make({});
    char names[9][PRB1_NAME_SIZE];
    for (uint32_t bad : {0u, 10u}) {
        uint32_t n = bad;
        EXPECT_EQ(65u, QueryDLLNames(table.check, t, names, &n)) << bad;
    }
    EXPECT_EQ(75u, ProcessEvent(table.check, t)) << "no situation";
    EXPECT_EQ(75u, TeardownEvent(table.check, t));
    EXPECT_EQ(0u, EventActive(table.check, t));
    ASSERT_EQ(0u, SetJoin(table.check, t, "JOINNAME0123", 12));
    EXPECT_STREQ("JOINNAME01", t->join_name);
    const uint8_t *v = reinterpret_cast<const uint8_t *>("x");
    uint16_t n = 7;
    ASSERT_EQ(0u, GetColumnValue(table.check, t, &v, &n));
    EXPECT_EQ(nullptr, v) << "no value yet";
    EXPECT_EQ(0, n);
    std::vector<JMB_Handle> many(51);
    EXPECT_EQ(201u, ConfigureTable(table.check, t, many.data(), 51, nullptr, 0, 0, 0)) << "more than 50 access objects";
    ASSERT_EQ(0u, ConfigureTable(table.check, t, nullptr, 0, nullptr, 120, 0, 0));
    EXPECT_EQ(120u, t->row_area_length) << "no row area length: the row's";
    EXPECT_EQ(0, t->block.row_area_length) << "the request block keeps it as given";
}

TEST(Operators, ParameterMarkerValuesAreBounded)
{
    int16_t present = 0, null = -1;
    char text[8] = "sv";
    struct Case {
        int16_t sqllen, sqlmlen;
        int16_t *ind;
        uint32_t status;   // of comparing with 'sv'
    } cases[] = {
        {2, 8, &present, 0},     // equal
        {8, 8, &present, 0},     // the whole width: trailing zero bytes compare as blanks
        {9, 8, &present, 64},    // beyond the room
        {2, 1, &present, 64},    // beyond the room although within the width
        {-1, 8, &present, 64},   // a negative length
        {2, 8, &null, 1},        // the null marker
    };
    for (auto &k : cases) {
        sqlvar v{};
        v.sqltype = 452;
        v.sqllen = k.sqllen;
        v.sqlmlen = k.sqlmlen;
        v.sqldata = text;
        v.sqlind = k.ind;
        Operand *m = NewMarkerOperand(&v, 452, 8);
        Operand *l = lit_text("sv");
        uint32_t st = VXO1_Compare(4, m, l);
        EXPECT_EQ(k.status, st) << k.sqllen << "/" << k.sqlmlen;
        FreeTree(NewNode(4, nullptr, nullptr, m, l));
    }
}

TEST(Operators, FunctionOperands)
{
    auto arg = [](const char *s) { return FunctionArg{reinterpret_cast<const uint8_t *>(s), (uint32_t)strlen(s)}; };
    auto num = [](const int32_t &v) { return FunctionArg{reinterpret_cast<const uint8_t *>(&v), 4}; };
    auto truth = [](Operand *o) {
        const uint8_t *d;
        uint32_t n;
        int16_t t;
        uint32_t st = VMO1_Value(o, &d, &n, &t);
        int32_t v = -1;
        if (!st && n == 4)
            memcpy(&v, d, 4);
        FreeTree(NewNode(4, nullptr, nullptr, o, nullptr));
        return st ? -(int32_t)st : v;
    };
    struct Case {
        const char *name;
        const char *column;
        std::vector<std::string> args;
        int32_t want;
    } cases[] = {
        {"MATCH", "svchost", {"LIKE", "sv*"}, 1},  {"MATCH", "svchost", {"LIKE", "x*"}, 0},
        {"MATCH", "svchost", {"=", "svchost"}, 1}, {"MATCH", "abc", {"<", "abd"}, 1},
        {"MATCH", "abc", {"??", "abc"}, 0},        {"STRSCAN", "svchost.exe", {"host"}, 1},
        {"STRSCAN", "svchost", {"HOST"}, 0},       {"STRSCAN", "svchost", {""}, 1},
        {"PARMA", "x", {}, 1},
    };
    for (auto &k : cases) {
        std::vector<FunctionArg> a;
        for (auto &s : k.args)
            a.push_back(arg(s.c_str()));
        Operand *o = nullptr;
        ASSERT_EQ(0u, NewFunctionOperand(k.name, lit_text(k.column), a.data(), (uint32_t)a.size(), &o)) << k.name;
        EXPECT_EQ(k.want, truth(o)) << k.name << " " << k.column;
    }
    // SUBSTR counts its offset from 0 and checks the column's width at creation.
    int32_t off = 2, len = 4, big = 70;
    FunctionArg sub[2] = {num(off), num(len)};
    Operand *col = NewLiteralOperand(452, 0, "svchost ", 8);
    Operand *o = nullptr;
    ASSERT_EQ(0u, NewFunctionOperand("SUBSTR", col, sub, 2, &o));
    const uint8_t *d;
    uint32_t n;
    int16_t t;
    ASSERT_EQ(0u, VMO1_Value(o, &d, &n, &t));
    EXPECT_EQ("chos", std::string(reinterpret_cast<const char *>(d), n));
    FreeTree(NewNode(4, nullptr, nullptr, o, nullptr));
    FunctionArg wide[2] = {num(off), num(big)};
    Operand *col2 = NewLiteralOperand(452, 0, "svchost ", 8);
    EXPECT_EQ(58u, NewFunctionOperand("SUBSTR", col2, wide, 2, &o)) << "beyond the column's width";
    FreeTree(NewNode(4, nullptr, nullptr, col2, nullptr));

    // MKTIME adds an increment to a timestamp.
    Operand *ts = NewLiteralOperand(452, 0, "1261218120000000", 16);
    FunctionArg mk[2] = {arg("+"), arg("1D")};
    ASSERT_EQ(0u, NewFunctionOperand("MKTIME", ts, mk, 2, &o));
    ASSERT_EQ(0u, VMO1_Value(o, &d, &n, &t));
    EXPECT_EQ("1261219120000000", std::string(reinterpret_cast<const char *>(d), n));
    FreeTree(NewNode(4, nullptr, nullptr, o, nullptr));

    // Names from client SQL choose no code: only registered functions run.
    Operand *c3 = lit_text("abc");
    EXPECT_EQ(201u, NewFunctionOperand("system", c3, nullptr, 0, &o));
    EXPECT_EQ(nullptr, o);
    ASSERT_EQ(0u, VMO1_RegisterFunction("LONGER3", [](const FunctionArg *a, uint32_t count) -> int32_t {
                  return count == 1 && a[0].length > 3 ? 1 : 0;
              }));
    ASSERT_EQ(0u, NewFunctionOperand("LONGER3", c3, nullptr, 0, &o));
    EXPECT_EQ(0, truth(o));
    ASSERT_EQ(0u, NewFunctionOperand("LONGER3", lit_text("abcd"), nullptr, 0, &o));
    EXPECT_EQ(1, truth(o));
    EXPECT_EQ(201u, VMO1_RegisterFunction("ABCDEFGHIJKLMNOPQRSTU", nullptr));
}

// The probe services answer from the table of the access object they are called through.
TEST_F(Tables, ProbeServicesReachTheTable)
{
    const char *names[] = {"A"};
    const int16_t offsets[] = {0}, lengths[] = {4};
    JMB_Handle index{};
    ASSERT_EQ(0u, CreateIndex("APPL", 4, "TAB", 3, 1, names, offsets, lengths, &index));
    auto *x = static_cast<Index *>(index.object);
    ASSERT_EQ(0u, CreateIndexFilter(index.check, x, "APPL", 4, "TAB", 3, "A", 1, IX_EQ, 4, 452, "", 0, "K", 1,
                                    nullptr));
    JMB_Handle ch{JMB_CheckWord(c->check, 0), c};
    ASSERT_EQ(0u, VST1_CreateTable(&ch, nullptr, nullptr, nullptr, &index, "TAB", 3, "APPL", 4, "TAB", 3, "P=1", 3,
                                   nullptr, 0, nullptr, 0, nullptr, 0, K_SELECT, 1, &table));
    t = static_cast<Table *>(table.object);
    EXPECT_EQ(1u, t->block.or_count) << "the index's filter count";
    Script s{"S"};
    JMB_Handle a = access_object(&s, false);
    static_cast<Access *>(a.object)->table = t;
    ASSERT_EQ(0u, ConfigureTable(table.check, t, &a, 1, nullptr, 0, 0, 0));

    PRB1_row_t row{"ROW", 3}, got{};
    EXPECT_EQ(0u, PRB1_PutParm(a.check, a.object, PRB1_JVAL, &row));
    EXPECT_EQ(0u, PRB1_GetParm(a.check, a.object, PRB1_JVAL, &got));
    EXPECT_EQ(row.data, got.data);
    int work = 0;
    void *w = nullptr;
    EXPECT_EQ(0u, PRB1_PutParm(a.check, a.object, PRB1_WORKA, &work));
    EXPECT_EQ(0u, PRB1_GetParm(a.check, a.object, PRB1_WORKA, &w));
    EXPECT_EQ(&work, w);
    RequestBlock *list = nullptr;
    EXPECT_EQ(0u, PRB1_GetParm(a.check, a.object, PRB1_PARMLIST, &list));
    EXPECT_EQ(&t->block, list);
    const char *parm = nullptr;
    EXPECT_EQ(0u, PRB1_GetParm(a.check, a.object, PRB1_PARMD, &parm));
    EXPECT_STREQ("P=1", parm);
    IndexFilterOut f{};
    EXPECT_EQ(0u, PRB1_GetParm(a.check, a.object, PRB1_INDEXFILTER, &f)) << "the next index predicate";
    EXPECT_STREQ("A", f.column);
    EXPECT_EQ(63u, PRB1_GetParm(a.check, a.object, PRB1_INDEXFILTER, &f)) << "none left";
    EXPECT_EQ(0u, LocatorGetParm(a.check, static_cast<Access *>(a.object), PRB1_INDEXFILTER, &f)) << "again from the start";
    EXPECT_EQ(64u, LocatorGetParm(a.check, static_cast<Access *>(a.object), PRB1_JVAL, &f));
    EXPECT_EQ(64u, PRB1_GetParm(a.check, a.object, 99, &w)) << "an unknown code";
    EXPECT_EQ(STALE, PRB1_GetParm(a.check ^ 1, a.object, PRB1_WORKA, &w));
    EXPECT_EQ(0u, vsl11cnr(a.check, a.object)) << "a current row is there";
}

namespace {
// A locator that walks the index filters as a keyed probe does: up to the
// next OR it reads one list and delivers one row, then answers end of data.
Index *or_index;
uint32_t or_calls;
uint32_t or_locator(uint32_t, void *)
{
    trail.push_back("L:P");
    if (or_calls++ % 2)
        return 62;
    // One value, then the OR that ends its list when there is one.
    IndexFilterOut out{};
    uint32_t check = JMB_CheckWord(or_index->check, 0);
    GetFilter(check, or_index, &out);
    GetFilter(check, or_index, &out);
    return 0;
}
PRB1_descriptor_t or_descriptor = {23, 130, nullptr, nullptr, nullptr, nullptr, or_locator, nullptr,
                                   nullptr, nullptr, nullptr, nullptr, nullptr, {}};
} // namespace

// An index of two OR lists is served in one sample: the scan restarts for
// the second list after the first one's end of data.
TEST_F(Tables, AnOrIndexRestartsTheScan)
{
    const char *names[] = {"A"};
    const int16_t offsets[] = {0}, lengths[] = {4};
    JMB_Handle index{};
    ASSERT_EQ(0u, CreateIndex("APPL", 4, "TAB", 3, 1, names, offsets, lengths, &index));
    or_index = static_cast<Index *>(index.object);
    ASSERT_EQ(0u, CreateIndexFilter(index.check, or_index, "APPL", 4, "TAB", 3, "A", 1, IX_EQ, 4, 452, "", 0, "K",
                                    1, nullptr));
    ASSERT_EQ(0u, CreateIndexFilter(index.check, or_index, "APPL", 4, "TAB", 3, "", 0, IX_OR, 0, 0, "", 0, nullptr,
                                    0, nullptr));
    ASSERT_EQ(0u, CreateIndexFilter(index.check, or_index, "APPL", 4, "TAB", 3, "A", 1, IX_EQ, 4, 452, "", 0, "M",
                                    1, nullptr));
    JMB_Handle ch{JMB_CheckWord(c->check, 0), c};
    ASSERT_EQ(0u, VST1_CreateTable(&ch, nullptr, nullptr, nullptr, &index, "TAB", 3, "APPL", 4, "TAB", 3, nullptr, 0,
                                   nullptr, 0, nullptr, 0, nullptr, 0, K_SELECT, 1, &table));
    t = static_cast<Table *>(table.object);
    Script s{"L"};
    JMB_Handle a = access_object(&s, false);
    static_cast<Access *>(a.object)->header.descriptor = &or_descriptor;
    ASSERT_EQ(0u, ConfigureTable(table.check, t, &a, 1, nullptr, 0, 0, 0));
    ASSERT_EQ(0u, SetRootTable(table.check, t));
    or_calls = 0;
    trail.clear();
    EXPECT_EQ(0u, ProcessTable(table.check, t));
    EXPECT_EQ(2u, t->block.row_count) << "one row per OR list";
    EXPECT_EQ("L:P L:P L:P L:P", joined());
    EXPECT_EQ(0, or_index->logical);
}

// SetupRequest lays out the default row in the row area: blanks, numeric
// fields zero, varying fields one blank long; a failing SetupRequest
// builds none.
TEST_F(Tables, SetupRequestBuildsTheDefaultRow)
{
    vrs1::Collector *cols = nullptr;
    ASSERT_EQ(0u, vrs1::CreateCollector(0, nullptr, &cols, 2));
    struct Field {
        const char *name;
        int16_t type;
        uint16_t length, offset;
    } fields[] = {{"NAME", 452, 4, 0}, {"ID", 496, 4, 4}, {"NOTE", 449, 6, 8}, {"SMALL", 500, 2, 14}};
    std::vector<JMB_Handle> handles;
    uint16_t seq = 0;
    for (auto &f : fields) {
        vrs1::Column *col = nullptr;
        ASSERT_EQ(0u, vrs1::CreateColumn(cols->check, cols, f.name, (uint16_t)strlen(f.name), nullptr, 0, nullptr, 0,
                                         nullptr, 0, f.type, f.length, f.offset, 0, 0, ++seq, vrs1::A_OUTPUT, 0, &col));
        handles.push_back(JMB_Handle{JMB_CheckWord(col->check, 0), col});
    }
    JMB_Handle ch{JMB_CheckWord(c->check, 0), c};
    for (uint32_t fail : {0u, 61u}) {
        SCOPED_TRACE(fail);
        Script a{"A"};
        a.phase_word = fail ? 3 : 0;
        a.phase_status = fail;
        scripts.clear();
        ASSERT_EQ(0u, VST1_CreateTable(&ch, nullptr, nullptr, nullptr, nullptr, "WTPROCESS", 9, "JWM", 3, nullptr, 0,
                                       nullptr, 0, nullptr, 0, handles.data(), (uint32_t)handles.size(), nullptr, 0,
                                       K_SELECT, 1, &table));
        t = static_cast<Table *>(table.object);
        JMB_Handle h = access_object(&a, false);
        ASSERT_EQ(0u, ConfigureTable(table.check, t, &h, 1, nullptr, 16, 16, 0));
        EXPECT_EQ(fail, SetupRequest(table.check, t));
        if (fail) {
            EXPECT_EQ(0u, t->flags & T_DEFAULT_ROW);
            EXPECT_EQ(nullptr, t->block.row_area);
        } else {
            ASSERT_NE(0u, t->flags & T_DEFAULT_ROW);
            ASSERT_EQ(t->row_area, t->block.row_area);
            const uint8_t want[16] = {' ', ' ', ' ', ' ', 0, 0, 0, 0, 1, 0, ' ', ' ', ' ', ' ', 0, 0};
            EXPECT_EQ(0, memcmp(want, t->row_area, 16));
        }
        EXPECT_EQ(0u, DestroyTable(table.check, t));
        t = nullptr;
    }
    vrs1::DestroyCollector(cols->check, cols);
}

// The table drives its situation: each sample asks it whether to report
// (the event is active only during that call), an event triggers it, and
// its end tears it down; a failing situation call is 75.
namespace {
struct EventProbe {
    uint32_t check = 0;
    Table *t = nullptr;
    uint32_t active_inside = 99, process_status = 0, trigger_status = 0, triggers = 0, teardowns = 0;
} g_event;
uint32_t event_process(uint32_t, void *)
{
    g_event.active_inside = EventActive(g_event.check, g_event.t);
    return g_event.process_status;
}
uint32_t event_trigger(uint32_t, void *)
{
    ++g_event.triggers;
    return g_event.trigger_status;
}
uint32_t event_teardown(uint32_t, void *)
{
    ++g_event.teardowns;
    return 0;
}
uint32_t event_destroy(uint32_t, void *) { return 0; }
} // namespace

TEST_F(Tables, EventsReachTheTablesSituation)
{
    make({});
    static const SituationVector vector = {8, 0, event_process, event_trigger, 0, 0, 0, event_destroy, event_teardown};
    static const uintptr_t iface[2] = {1, reinterpret_cast<uintptr_t>(&vector)};
    struct {
        char eye[4];
        uint16_t id, reserved;
        const uintptr_t *iface;
    } situation = {{'S', 'I', 'T', 'O'}, 0x2345, 0, iface};
    g_event = EventProbe{};
    g_event.check = table.check;
    g_event.t = t;
    t->situation = JMB_Handle{JMB_CheckWord(0x2345, 0), &situation};

    EXPECT_EQ(0u, SetupSample(table.check, t));
    EXPECT_EQ(1u, g_event.active_inside) << "active while the situation decides";
    EXPECT_EQ(0u, EventActive(table.check, t)) << "and only then";
    g_event.process_status = 1013;
    EXPECT_EQ(78u, SetupSample(table.check, t)) << "not occurred yet: the sample waits";
    EXPECT_EQ(0u, EventActive(table.check, t));

    struct {
        uint32_t status, result;
    } events[] = {{0, 0}, {9, 75}, {0, 0}};
    for (auto &e : events) {
        g_event.trigger_status = e.status;
        EXPECT_EQ(e.result, ProcessEvent(table.check, t)) << e.status;
    }
    EXPECT_EQ(3u, g_event.triggers);
    EXPECT_EQ(0u, TeardownEvent(table.check, t));
    EXPECT_EQ(1u, g_event.teardowns);
    EXPECT_EQ(75u, ProcessEvent(table.check ^ 1, t)) << "a stale table handle reaches no situation";
    t->situation = JMB_Handle{};
}
