// The once-per-process set-up of the RPC runtime. Every test runs in its
// own process (ctest), so each sets its environment before the first RPC
// use and sees a fresh set-up: family keywords of JQT_FAMILIES with their
// ranges and the unsupported-keyword switch, the per-transport defaults,
// JQT_PORTS groups, debug levels, the partition name, task stack size,
// the RPC families and their weights, the transport status mapping, the
// console command "jqtstat", storage and the stub clean-up protocol.
#include "jqt0.h"
#include "crf1.h"
#include "testenv.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <stdlib.h>
#include <string>
#include <vector>

RAS1_UNIT("NCS", "1.1");

namespace {

JQT0_familycfg_t record_of(const char *protseq)
{
    uint16_t ps = 0;
    EXPECT_EQ(0u, JEN1_StringToProtseq(protseq, (uint32_t)strlen(protseq), &ps));
    JQT0_familycfg_t *c = JQT0_FamilyConfig(ps);
    EXPECT_NE(nullptr, c) << protseq;
    return c ? *c : JQT0_familycfg_t{};
}

// --- keywords of JQT_FAMILIES ----------------------------------------------------------------

struct keyword_case {
    const char *families;
    const char *protseq;
    size_t field;
    uint32_t expected;
};

const keyword_case keyword_cases[] = {
    // A value out of range is refused and the default stays.
    {"unsupportedkeywords:y blast:40", "ip.udp", offsetof(JQT0_familycfg_t, blast), 9},
    {"unsupportedkeywords:y blast:32", "ip.udp", offsetof(JQT0_familycfg_t, blast), 32},
    // Unsupported keywords take effect only when enabled.
    {"blast:32", "ip.udp", offsetof(JQT0_familycfg_t, blast), 9},
    {"mtu:4096", "ip.udp", offsetof(JQT0_familycfg_t, mtu), 1024},
    {"unsupportedkeywords:y mtu:4096", "ip.udp", offsetof(JQT0_familycfg_t, mtu), 4096},
    {"unsupportedkeywords:y mtu:1023", "ip.udp", offsetof(JQT0_familycfg_t, mtu), 1024},
    {"unsupportedkeywords:y reply:119", "ip.udp", offsetof(JQT0_familycfg_t, reply), 120},
    {"unsupportedkeywords:y contact:300", "ip.udp", offsetof(JQT0_familycfg_t, contact), 300},
    {"unsupportedkeywords:y request:16", "ip.udp", offsetof(JQT0_familycfg_t, request), 4},
    {"unsupportedkeywords:y ping:15 frag:15", "ip.udp", offsetof(JQT0_familycfg_t, frag), 15},
    // Supported keywords apply without the switch, inside their ranges.
    {"work:0", "ip.udp", offsetof(JQT0_familycfg_t, work), 0},
    {"work:31", "ip.udp", offsetof(JQT0_familycfg_t, work), 5},
    {"limit:299", "ip.udp", offsetof(JQT0_familycfg_t, limit), 900},
    {"limit:14400", "ip.udp", offsetof(JQT0_familycfg_t, limit), 14400},
    {"shortcontact:16", "ip.udp", offsetof(JQT0_familycfg_t, shortcontact), 10},
    {"shortcontact:1", "ip.udp", offsetof(JQT0_familycfg_t, shortcontact), 1},
    // Wrong kinds: text, a range, yes/no for a number, a number for reliable.
    {"port:abc", "ip.udp", offsetof(JQT0_familycfg_t, port), 1918},
    {"port:5-9", "ip.udp", offsetof(JQT0_familycfg_t, port), 1918},
    {"work:y", "ip.udp", offsetof(JQT0_familycfg_t, work), 5},
    {"unsupportedkeywords:y reliable:5", "ip.udp", offsetof(JQT0_familycfg_t, flags), 0},
    {"unsupportedkeywords:y reliable:y", "ip.udp", offsetof(JQT0_familycfg_t, flags), 1},
    {"unsupportedkeywords:y reliable:y reliable:n", "ip.udp", offsetof(JQT0_familycfg_t, flags), 0},
    // Instances apply to the protocol named before them; later ones win.
    {"ip.udp port:2000 ip.pipe port:3000", "ip.udp", offsetof(JQT0_familycfg_t, port), 2000},
    {"ip.udp port:2000 ip.pipe port:3000", "ip.pipe", offsetof(JQT0_familycfg_t, port), 3000},
    {"port:2000 port:2001", "ip.pipe", offsetof(JQT0_familycfg_t, port), 2001},
    {"ip.pipe port:3000 - port:4000", "ip.udp", offsetof(JQT0_familycfg_t, port), 4000},
};

class RpcKeyword : public testing::TestWithParam<keyword_case> {};

TEST_P(RpcKeyword, FamilyRecordHoldsTheAcceptedValueOrTheDefault)
{
    const keyword_case &k = GetParam();
    setenv("JQT_FAMILIES", k.families, 1);
    JQT0_familycfg_t c = record_of(k.protseq);
    uint32_t v;
    memcpy(&v, reinterpret_cast<const uint8_t *>(&c) + k.field, 4);
    EXPECT_EQ(k.expected, v) << k.families << " / " << k.protseq;
}

INSTANTIATE_TEST_SUITE_P(Table, RpcKeyword, testing::ValuesIn(keyword_cases));

// --- per-transport defaults ---------------------------------------------------------------------

struct defaults_case {
    uint32_t protocol;
    JQT0_familycfg_t expected;
};

const defaults_case defaults_cases[] = {
    {0x02, {1918, 1024, 0, 9, 10, 30, 120, 4, 3, 2, 5, 900, 0x02}},
    {0x04, {1918, 1024, 0, 9, 10, 30, 120, 4, 3, 2, 5, 900, 0x04}},
    {0x12, {1918, 1024, 0, 9, 10, 30, 120, 4, 3, 2, 5, 900, 0x12}},
    {0x0B, {135, 1024, 0, 32, 10, 60, 240, 30, 30, 15, 30, 900, 0x0B}},
    {0x22, {1918, 1024, 0, 32, 10, 60, 240, 30, 30, 15, 30, 900, 0x22}},
    {0x24, {1918, 1024, 0, 32, 10, 60, 240, 30, 30, 15, 30, 900, 0x24}},
    {0x42, {3660, 1024, 0, 32, 10, 60, 240, 30, 30, 15, 30, 900, 0x42}},
    {0x44, {3660, 1024, 0, 32, 10, 60, 240, 30, 30, 15, 30, 900, 0x44}},
};

TEST(RpcDefaults, EachTransportStartsWithItsColumn)
{
    for (const defaults_case &d : defaults_cases) {
        JQT0_familycfg_t c;
        memset(&c, 0, sizeof c);
        JQT0_ConfigureTIB(d.protocol, 0, &c);
        EXPECT_EQ(0, memcmp(&c, &d.expected, sizeof c)) << std::hex << d.protocol << " port " << std::dec << c.port
                                                         << " blast " << c.blast << " contact " << c.contact;
    }
}

// --- JQT_PORTS ---------------------------------------------------------------------------------------

struct ports_case {
    const char *value;
    uint32_t port;
};

const ports_case ports_cases[] = {
    {"(2 1918 5000)", 5000},
    {"(2 135 7000)", 7000},
    {"(2 1919 5000)", 1918},             // neither 135, 1918 nor the current port
    {"(2 1918)", 1918},                  // two numbers: a syntax error
    {"(2 1918 5000 1)", 1918},           // four numbers
    {"(34 1918 5000)", 1918},            // another family
    {"(4 1918 5000) (2 1918 6000)", 6000},
    {"(2 1918 5000) (2 5000 6000)", 6000},      // the current port counts as old
    {"(2 1918 5000) 7 (2 5000 6000)", 5000},    // a digit outside ends the parsing
    {"(2 1918 (2 1918 6000))", 1918},    // "(" inside ends the parsing
    {") (2 1918 5000)", 1918},           // ")" outside ends the parsing
    {"(2 1918 5000", 1918},              // never closed
    {"x(2\t1918\n5000)y", 5000},         // other characters are ignored
    {"(2 99999999999999999999 5000)", 1918},    // an overlong number is no port
};

class RpcPorts : public testing::TestWithParam<ports_case> {};

TEST_P(RpcPorts, IpDatagramPort)
{
    setenv("JQT_PORTS", GetParam().value, 1);
    JQT0_familycfg_t c;
    memset(&c, 0, sizeof c);
    JQT0_ConfigureTIB(0x02, 0, &c);
    EXPECT_EQ(GetParam().port, c.port) << GetParam().value;
}

INSTANTIATE_TEST_SUITE_P(Table, RpcPorts, testing::ValuesIn(ports_cases));

TEST(RpcPorts, ApplyOnlyToIpDatagramsAndYieldToThePortKeyword)
{
    setenv("JQT_PORTS", "(2 1918 5000) (34 1918 5000)", 1);
    EXPECT_EQ(5000u, record_of("ip.udp").port);
    EXPECT_EQ(1918u, record_of("ip.pipe").port);
}

TEST(RpcPorts, PortKeywordOverridesThem)
{
    setenv("JQT_PORTS", "(2 1918 5000)", 1);
    setenv("JQT_FAMILIES", "ip.udp port:6000", 1);
    EXPECT_EQ(6000u, record_of("ip.udp").port);
}

// --- debug levels ------------------------------------------------------------------------------------

// An entry block of the component "NCS": its classes show the RPC filter.
RAS1_epb_t probe = {&RAS1__unit, "probe", 5, __LINE__, &RAS1__unit_sync, RAS1_PUBLIC, 0, 0};

struct debug_case {
    const char *value;
    uint32_t status;
    const char *level;   // the level in force afterwards
    uint32_t mask;
};

const debug_case debug_cases[] = {
    {"Detail", 0, "detail", 0x9D}, {"DETAIL more", 0, "detail", 0x9D}, {"y", 0, "yes", 0x9C},
    {"d", 0, "detail", 0x9D},      {"a", 0, "all", 0xFF},              {"st", 0, "state", 0x90},
    {"x", 8, "max", 0xBF},         {"maxx", 8, "max", 0xBF},           {"", 0, "max", 0xBF},
    {"inhibit", 0, "inhibit", 0},
};

class RpcDebug : public testing::TestWithParam<debug_case> {};

TEST_P(RpcDebug, LevelSetsTheFilterMask)
{
    setenv("JQT_DEBUG", "max", 1);
    JQT0_sdb_t *sdb = JQT0_SDB();
    ASSERT_NE(nullptr, sdb->debug);
    ASSERT_STREQ("max", sdb->debug->name);
    const debug_case &d = GetParam();
    EXPECT_EQ(d.status, BSS1_ConfigSet(nullptr, "JQT_DEBUG", d.value, -1)) << d.value;
    EXPECT_STREQ(d.level, sdb->debug->name) << d.value;
    EXPECT_EQ(d.mask, RAS1_Classes(&probe) & 0xFF) << d.value;
}

INSTANTIATE_TEST_SUITE_P(Table, RpcDebug, testing::ValuesIn(debug_cases));

TEST(RpcDebug, OldNameOfTheSettingIsHonoured)
{
    setenv("RPC_DEBUG", "state", 1);
    EXPECT_STREQ("state", JQT0_SDB()->debug->name);
    EXPECT_EQ(0x90u, RAS1_Classes(&probe) & 0xFF);
}

// --- partition, task stack, broker database flag --------------------------------------------------

struct partition_case {
    const char *value;
    const char *stored;   // null: no partition
};

const partition_case partition_cases[] = {
    {"*", nullptr},
    {"abcdefghijklmnopqrstuvwxyz01234", "abcdefghijklmnopqrstuvwxyz01234"},   // 31
    {"abcdefghijklmnopqrstuvwxyz012345", nullptr},                           // 32
    {"  east west", "east"},
    {"", nullptr},
};

class RpcPartition : public testing::TestWithParam<partition_case> {};

TEST_P(RpcPartition, NameOfThisNode)
{
    setenv("JQT_PARTITION", GetParam().value, 1);
    const char *p = JQT0_SDB()->partition;
    if (!GetParam().stored)
        EXPECT_EQ(nullptr, p) << GetParam().value;
    else
        EXPECT_STREQ(GetParam().stored, p);
}

INSTANTIATE_TEST_SUITE_P(Table, RpcPartition, testing::ValuesIn(partition_cases));

struct stack_case {
    const char *value;   // null: unset
    uint32_t bytes;
};

const stack_case stack_cases[] = {{nullptr, 262144}, {"512", 524288}, {"100", 262144}, {"abc", 262144}, {"-4", 262144}};

class RpcTaskStack : public testing::TestWithParam<stack_case> {};

TEST_P(RpcTaskStack, SizeInBytes)
{
    if (GetParam().value)
        setenv("JQT_TASK_STACK_SIZE", GetParam().value, 1);
    EXPECT_EQ(GetParam().bytes, JQTR_Anchor()->tasks->stack_size);
}

INSTANTIATE_TEST_SUITE_P(Table, RpcTaskStack, testing::ValuesIn(stack_cases));

TEST(RpcBrokerDatabase, PassPartitionResultsWhenTheSettingExistsWithAnyValue)
{
    setenv("JQTD_PASSPARTITIONRESULTS", "", 1);
    EXPECT_EQ(JQTD_PASS_PARTITION_RESULTS, JQTD_Anchor()->flags & JQTD_PASS_PARTITION_RESULTS);
}

TEST(RpcBrokerDatabase, NoFlagWithoutTheSetting)
{
    EXPECT_EQ(0u, JQTD_Anchor()->flags);
}

// --- families and weights ----------------------------------------------------------------------------

TEST(RpcFamilies, OnlyTheEnabledTransportGivesOneFamilyOfWeightOne)
{
    setenv("JQT_FAMILIES", "use:n ip.udp use:y", 1);
    JQT0_sdb_t *sdb = JQT0_SDB();
    ASSERT_EQ(1u, sdb->family_count);
    EXPECT_EQ(2u, sdb->families[0].number);
    EXPECT_EQ(1u, sdb->weight[2]);
    EXPECT_EQ(0u, sdb->weight[0x22]);
    EXPECT_TRUE(sdb->protocols[0].first_of_family);
}

TEST(RpcFamilies, ConfigurationOrderGivesDescendingWeightsAndSkipsStreamCarriers)
{
    setenv("JQT_FAMILIES", "ip.pipe ip.udp", 1);
    JQT0_sdb_t *sdb = JQT0_SDB();
    ASSERT_GE(sdb->family_count, 2u);
    EXPECT_EQ(0x22u, sdb->families[0].number);
    EXPECT_EQ(0x02u, sdb->families[1].number);
    EXPECT_EQ(sdb->family_count, sdb->weight[0x22]);
    EXPECT_EQ(sdb->family_count - 1, sdb->weight[0x02]);
    EXPECT_EQ(0u, sdb->weight[0x12]);   // ip.tcp carries the pipes, never RPC
    for (uint32_t i = 0; i < sdb->protocol_count; ++i) {
        const JQT0_protocol_t &p = sdb->protocols[i];
        EXPECT_LT(p.family, sdb->family_count);
        EXPECT_GT(p.address_length, 2u);
    }
}

// --- transport statuses ------------------------------------------------------------------------------

TEST(RpcStatusJEN, TransportStatusesMapToRpcStatuses)
{
    const struct {
        uint32_t jen, rpc;
    } rows[] = {
        {0, 0},
        {JEN1_STC_CANTBIND, JQT1_STC_CANT_BIND_SOCK},
        {JEN1_STC_ENDPOINTINUSE, JQT1_STC_CANT_BIND_SOCK},
        {JEN1_STC_ENDPOINTPOOLEXHAUSTED, JQT1_STC_CANT_BIND_SOCK},
        {JEN1_STC_INVALIDENDPOINT, JQT1_STC_CANT_BIND_SOCK},
        {JEN1_STC_NOMEMORY, JQT1_STC_CANT_MALLOC},
        {JEN1_STC_BADRAWNAME, JQT1_STC_BAD_NUMERIC_NAME},
        {JEN1_STC_BUFTOOLARGE, JQT1_STC_BUFF_TOO_LARGE},
        {JEN1_STC_BUFTOOSMALL, JQT1_STC_BUFF_TOO_SMALL},
        {JEN1_STC_INVALIDLENGTH, JQT1_STC_BUFF_TOO_SMALL},
        {JEN1_STC_NAMENOTFOUND, JQT1_STC_CANT_FIND_NAME},
        {JEN1_STC_CANTGETLOCALNAME, JQT1_STC_CANT_GET_LOCAL_NAME},
        {JEN1_STC_INVALIDNAMEFORMAT, JQT1_STC_INVALID_NAME_FORMAT},
        {JEN1_STC_INVALIDFAMILY, JQT1_STC_FAMILY_NOT_VALID},
        {JEN1_STC_PROTSEQINTERFACEINVALID, JQT1_STC_FAMILY_NOT_VALID},
        {JEN1_STC_PROTSEQMETHODINVALID, JQT1_STC_FAMILY_NOT_VALID},
        {JEN1_STC_PROTSEQPROTOCOLINVALID, JQT1_STC_FAMILY_NOT_VALID},
        {JEN1_STC_PROTSEQINCONSISTENT, JQT1_STC_FAMILY_NOT_VALID},
        {JEN1_STC_PROTSEQFAMILYINVALID, JQT1_STC_FAMILY_NOT_VALID},
        {JEN1_STC_ADDRESSINACCESSIBLE, JQT1_STC_ADDRESSINACCESSIBLE},
        {JEN1_STC_NOTREADY, JQT1_STC_JEN1APIFAILURE},
        {JEN1_STC_DISCONNECTED, JQT1_STC_JEN1APIFAILURE},
    };
    for (const auto &r : rows)
        EXPECT_EQ(r.rpc, JQT0_StatusJEN(nullptr, __LINE__, r.jen)) << std::hex << r.jen;
}

// --- console, storage, stub clean-up --------------------------------------------------------------

TEST(RpcConsole, JqtstatPrintsTheDriverLine)
{
    JQT0_Defaults();
    uint32_t session = 0;
    ASSERT_EQ(0u, CRF1_New(&session));
    uint32_t status = 1;
    std::string out = testenv::console_line(session, "jqtstat", &status);
    CRF1_Delete(session);
    EXPECT_EQ(0u, status);
    const char *driver = JQT0_BuildRecord()->value[17];
    EXPECT_EQ(std::string(32 - 6, ' ') + "Driver: " + driver + "\n", out);
}

TEST(RpcStorage, SizesAndTheCopyThatCopiesNothing)
{
    EXPECT_EQ(nullptr, rpc__malloc(0));
    // Room for the header alone; the sanitizer checks every byte is ours.
    uint8_t *p = static_cast<uint8_t *>(rpc__alloc_pkt(0));
    ASSERT_NE(nullptr, p);
    memset(p, 0xAB, 80);
    uint8_t dst[4] = {1, 2, 3, 4};
    rpc__block_copy(p, dst, 0xFFFFFFFFu);
    EXPECT_EQ(1, dst[0]);
    rpc__block_copy(p, dst, 4);
    EXPECT_EQ(0xAB, dst[3]);
    rpc__free_pkt(p);
}

TEST(RpcStubCleanup, FirstCallLinksTheFrameAndARaiseComesBackAsItsStatus)
{
    const struct {
        uint32_t raised, reported;
    } rows[] = {{JQT1_STC_COMM_FAILURE, JQT1_STC_COMM_FAILURE}, {0, 0}};
    for (const auto &r : rows) {
        PFM1_tab_t *tab = PFM1_Thread();
        PFM1_frame_t *enclosing = tab->top;
        PFM1_frame_t frame;
        ASSERT_EQ(PFM1_ARMED, pfm___cleanup(0, &frame));
        EXPECT_EQ(&frame, tab->top);
        uint32_t reported = 0xDEAD;
        try {
            PFM1__Raise(tab, r.raised);
        } catch (const pfm1::fault &f) {
            ASSERT_TRUE(pfm1::PFM1_Claim(tab, enclosing, f));
            reported = pfm___cleanup(f.status, &frame);
        }
        EXPECT_EQ(r.reported, reported);
        EXPECT_EQ(enclosing, tab->top);
    }
}

} // namespace

namespace {

TEST(RpcAbort, EndsTheProcessAbnormally)
{
    // The base services' crash report is tested with them; here the abort
    // goes straight to the default action.
    EXPECT_EXIT(
        {
            signal(SIGABRT, SIG_DFL);
            JQT0_Abort(nullptr, __LINE__, "Unable to allocate lb__pid_t");
        },
        testing::KilledBySignal(SIGABRT), "");
}

} // namespace
