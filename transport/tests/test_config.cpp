// The transport core's frame and registry: status names, JEN_TRANSPORT
// ordering and keyword instances, the built-in keywords, configuration
// blocks, protocol sequence texts, registration rules and the lazy opening
// of transports. Most tests register a small family "tst" (index 7) of fake
// transports before the setup binding, so they do not depend on the socket
// layer; the ip.tcp cases use the socket transports.
#include "jen0.h"
#include "crf1.h"
#include "jentest.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

namespace {

// --- a fake family with fake transports ----------------------------------------------------

uint32_t interfaces_to_make = 1;

uint32_t fake_open(JEN1_th_t *, uint32_t, uint32_t capacity, JEN1_caddr_t **cursor)
{
    for (uint32_t i = 0; i < interfaces_to_make && i < capacity; ++i) {
        JEN1_caddr_t *slot = (*cursor)++;
        memset(slot->address, 0, 16);
        slot->address[0] = 2;
        slot->address[4] = 127;
        slot->address[7] = (uint8_t)(i + 1);
        slot->length = 16;
    }
    return 0;
}

const JEN1_pvt_t fake_pvt = {fake_open};
const JEN1_wvt_t fake_wvt = {4, 0, 0, nullptr, nullptr, nullptr, nullptr, nullptr};
const JEN1_tvt_t fake_tvt = {7, 0, 4, 0, 0, nullptr, nullptr, nullptr, nullptr,
                             nullptr, nullptr, nullptr, nullptr, nullptr, nullptr};
const JEN1_tvt_t other_deref_tvt = {0, 0, 4, 0, 9, nullptr, nullptr, nullptr, nullptr,
                                    nullptr, nullptr, nullptr, nullptr, nullptr, nullptr};

constexpr uint16_t tst = 7;          // family index
constexpr uint16_t tst_one = 0x0017; // protocol 1
constexpr uint16_t tst_two = 0x0027; // protocol 2

void register_fakes()
{
    ASSERT_EQ(0u, JEN1_RegisterFamily(tst, "TST", nullptr, JENI0_AddressFamily()));
    ASSERT_EQ(0u, JEN1_RegisterTransport(tst_one, "one", "fake", nullptr, nullptr, &fake_tvt, &fake_wvt, &fake_pvt));
    ASSERT_EQ(0u, JEN1_RegisterTransport(tst_two, "two", "fake", nullptr, nullptr, &fake_tvt, &fake_wvt, &fake_pvt));
}

JEN0_tcb_t *tcb_of(uint16_t protseq)
{
    JEN0_icb_t *icb;
    JEN0_tcb_t *tcb = nullptr;
    EXPECT_EQ(0u, JEN1I_Resolve(protseq, &icb, &tcb, nullptr));
    return tcb;
}

uint32_t pool_size(const JEN0_tcb_t *tcb)
{
    if (!tcb->pool)
        return 0;
    uint32_t n = 0;
    const JEN0_epool_t *e = tcb->pool;
    do {
        ++n;
        e = e->next;
    } while (e != tcb->pool);
    return n;
}

using jentest::console;

// --- statuses ---------------------------------------------------------------------------------

TEST(Status, NamesFollowTableOrderAndUnknownCodesAreQuestionMarks)
{
    struct row {
        uint32_t code;
        const char *name;
        const char *text;
    } rows[] = {
        {0, "JEN1_STC_OK", ""},
        {0x1DE0000F, "JEN1_STC_NOTREADY", ""},
        {0x1DE0001B, "JEN1_STC_SYNTAXERROR", "syntax error"},
        {0x1DE0005F, "JEN1_STC_XMLATTRKEYWORDAMBIG", "attribute keyword is ambiguous"},
        {0x1DE00077, "JEN1_STC_DUPLICATELOCALBINDING", "Local binding is not unique"},
        {0x1DE00078, "?", "?"},
        {5, "?", "?"},
    };
    for (const row &r : rows) {
        EXPECT_STREQ(r.name, JEN0_StatusName(r.code)) << std::hex << r.code;
        EXPECT_STREQ(r.text, JEN0_StatusText(r.code)) << std::hex << r.code;
    }
    // Both names exist as constants with the shared code.
    EXPECT_EQ(JEN1_STC_XMLATTRKEYWORDAMBIG, JEN1_STC_XMLELEMENTINCONSISTENCY);
}

TEST(Status, CodeTracesNameAndSystemTextAndReturnsStatus)
{
    setenv("JVO_RAS1", "ERROR", 1);
    testing::internal::CaptureStdout();
    EXPECT_EQ(0x1DE0005Fu, JEN0_Code(nullptr, 1, 0x1DE0005F, 0));
    EXPECT_EQ(0x1DE00078u, JEN0_Code(nullptr, 2, 0x1DE00078, 0));
    EXPECT_EQ(JEN1_STC_DISCONNECTED, JEN0_Code(nullptr, 3, JEN1_STC_DISCONNECTED, ECONNRESET));
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(std::string::npos, out.find("Status 1DE0005F=JEN1_STC_XMLATTRKEYWORDAMBIG")) << out;
    EXPECT_NE(std::string::npos, out.find("Status 1DE00078=?")) << out;
    EXPECT_NE(std::string::npos, out.find("Status 1DE0000B=JEN1_STC_DISCONNECTED=104: Connection reset by peer"))
        << out;
}

// --- JEN_TRANSPORT -----------------------------------------------------------------------------

TEST(TransportSetting, ValuesAreTypedOnceWhenParsed)
{
    register_fakes();
    setenv("JEN_TRANSPORT",
           "k1:1:2 k2:5-3 k3:-7 k4:8- k5:- k6:y k7:N k8:yes k9:no k10:10-20 k11:0 k12:4294967295", 1);
    struct row {
        const char *key;
        uint32_t type, first, second;
        const char *text;
    } rows[] = {
        {"k1", JEN1_KV_TEXT, 1, 0, "1:2"},    {"k2", JEN1_KV_NUMBER, 5, 3, "5-3"},
        {"k3", JEN1_KV_RANGE, 0, 7, "-7"},    {"k4", JEN1_KV_NUMBER, 8, 0, "8-"},
        {"k5", JEN1_KV_NUMBER, 0, 0, "-"},    {"k6", JEN1_KV_YES, 0, 0, "y"},
        {"k7", JEN1_KV_NO, 0, 0, "N"},        {"k8", JEN1_KV_TEXT, 0, 0, "yes"},
        {"k9", JEN1_KV_TEXT, 0, 0, "no"},     {"K10", JEN1_KV_RANGE, 10, 20, "10-20"},
        {"k11", JEN1_KV_NUMBER, 0, 0, "0"},   {"k12", JEN1_KV_NUMBER, 4294967295u, 0, "4294967295"},
    };
    for (const row &r : rows) {
        JEN1_keyvalue_t v{};
        ASSERT_EQ(0u, JEN1_ConfigTransport(tst_one, r.key, &v)) << r.key;
        EXPECT_EQ(r.type, v.type) << r.key;
        EXPECT_EQ(r.first, v.first) << r.key;
        if (r.type == JEN1_KV_RANGE || r.type == JEN1_KV_NUMBER) {
            EXPECT_EQ(r.second, v.second) << r.key;
        }
        EXPECT_EQ(std::string(r.text), std::string(v.text, v.length)) << r.key;
    }
}

TEST(TransportSetting, MalformedTokensAreSkippedAndTheRestApplies)
{
    setenv("JVO_RAS1", "ERROR", 1);
    register_fakes();
    setenv("JEN_TRANSPORT", ":5 port: : good:1", 1);
    testing::internal::CaptureStdout();
    JEN1_keyvalue_t v{};
    EXPECT_EQ(0u, JEN1_ConfigTransport(tst_one, "good", &v));
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(JEN1_STC_KEYWORDNOTFOUND, JEN1_ConfigTransport(tst_one, "port", &v));
    EXPECT_EQ(1u, JEN1I_LocateSDB(1)->keyword_count);
    for (const char *tok : {":5", "port:"})
        EXPECT_NE(std::string::npos, out.find(std::string("JEN_TRANSPORT parameter syntax error: ") + tok + "\n"))
            << out;
}

// A keyword handler that records the value each transport's area receives.
uint32_t record_port(uint32_t, void *target, JEN1_keyvalue_t *value, void *)
{
    if (target)
        *static_cast<uint32_t *>(target) = value->first;
    return 0;
}

// Parameterised cases are named by their position.
template <typename T> std::string case_name(const testing::TestParamInfo<T> &info)
{
    return "case" + std::to_string(info.index);
}

struct order_case {
    const char *setting;
    uint32_t applied;   // what the applying loop leaves in tst.one's area
    uint32_t queried;   // what JEN1_ConfigTransport returns for tst.one
    uint32_t other;     // what tst.two's area holds
};

// Applies the case's setting with a "port" keyword and checks the areas of
// the transport named in it (`named`) and of another one, and the value a
// query of the named transport returns.
void expect_ordering(const order_case &c, uint16_t named, uint16_t other)
{
    setenv("JEN_TRANSPORT", c.setting, 1);
    uint32_t handle = 0;
    ASSERT_EQ(0u, JEN1_ConfigNew(&handle, 4, nullptr));
    EXPECT_EQ(0u, JEN1_ConfigKeyword(handle, "port", record_port, 0, nullptr));
    void *mine = nullptr, *theirs = nullptr;
    ASSERT_EQ(0u, JEN1_ConfigQuery(handle, named, &mine));
    ASSERT_EQ(0u, JEN1_ConfigQuery(handle, other, &theirs));
    EXPECT_EQ(c.applied, *static_cast<uint32_t *>(mine));
    EXPECT_EQ(c.other, *static_cast<uint32_t *>(theirs));
    JEN1_keyvalue_t v{};
    ASSERT_EQ(0u, JEN1_ConfigTransport(named, "port", &v));
    EXPECT_EQ(c.queried, v.first);
}

class Ordering : public testing::TestWithParam<order_case> {};

TEST_P(Ordering, LaterInstancesOverrideWhileQueriesPreferTheSpecificOne)
{
    register_fakes();
    expect_ordering(GetParam(), tst_one, tst_two);
}

INSTANTIATE_TEST_SUITE_P(PortKeyword, Ordering,
                         testing::Values(order_case{"tst.one port:1918 - port:2000", 2000, 1918, 2000},
                                         order_case{"port:2000 tst.one port:1918", 1918, 1918, 2000},
                                         order_case{"port:2000 tst.one port:1918 - port:3000", 3000, 1918, 3000}),
                         case_name<order_case>);

// The same over the socket layer's ip.tcp transport.
class TcpOrdering : public testing::TestWithParam<order_case> {};

TEST_P(TcpOrdering, AppliedAndQueriedValuesOfIpTcp)
{
    ASSERT_NO_FATAL_FAILURE(expect_ordering(GetParam(), JEN1_PROTSEQ_IPTCP, JEN1_PROTSEQ_IPUDP));
    EXPECT_EQ(JEN1_PROTSEQ_IPTCP | 0x80, JEN0_SDB()->transport_list->number);
}

INSTANTIATE_TEST_SUITE_P(PortKeyword, TcpOrdering,
                         testing::Values(order_case{"ip.tcp port:1918 - port:2000", 2000, 1918, 2000},
                                         order_case{"port:2000 ip.tcp port:1918", 1918, 1918, 2000}),
                         case_name<order_case>);

TEST(TransportSetting, NamedTransportsLeadThePreferenceOrderOnce)
{
    register_fakes();
    setenv("JEN_TRANSPORT", "tst.one tst.two tst.one", 1);
    JEN0_sdb_t *sdb = JEN0_SDB();
    ASSERT_NE(nullptr, sdb->transport_list);
    EXPECT_EQ(tst_one | 0x80, sdb->transport_list->number);
    ASSERT_NE(nullptr, sdb->transport_list->next);
    EXPECT_EQ(tst_two | 0x80, sdb->transport_list->next->number);
}

TEST(TransportSetting, UnsetKeepsRegistrationOrderNewestFirst)
{
    register_fakes();
    JEN0_sdb_t *sdb = JEN0_SDB();
    // The socket layer registers after the fakes, so find the fakes' order.
    std::vector<uint16_t> order;
    for (JEN0_tcb_t *t = sdb->transport_list; t; t = t->next)
        if ((t->number & 0xF) == tst)
            order.push_back(t->number);
    EXPECT_EQ((std::vector<uint16_t>{tst_two | 0x80, tst_one | 0x80}), order);
    EXPECT_EQ(std::string::npos, console("jen1 status").find("Transport Parameters"));
}

TEST(TransportSetting, UnknownTransportMarksItsKeywordsAsInError)
{
    setenv("JVO_RAS1", "ERROR", 1);
    register_fakes();
    setenv("JEN_TRANSPORT", "ip.bogus port:5", 1);
    testing::internal::CaptureStdout();
    EXPECT_EQ(JEN1_STC_KEYWORDVALUEIGNORED, JEN1_ConfigKeyword(0, "port", record_port, 0, nullptr));
    JEN1_keyvalue_t v{};
    EXPECT_EQ(JEN1_STC_KEYWORDNOTFOUND, JEN1_ConfigTransport(tst_one, "port", &v));
    std::string trace = testing::internal::GetCapturedStdout();
    EXPECT_NE(std::string::npos, trace.find("Transport not found: ip.bogus")) << trace;
    std::string status = console("jen1 status");
    EXPECT_NE(std::string::npos, status.find("port: '5' (ignored due to prior error), bound to *ALL\n")) << status;
}

// --- built-in keywords ----------------------------------------------------------------------------

struct pool_case {
    const char *setting;
    uint32_t endpoints;
};

class PoolKeyword : public testing::TestWithParam<pool_case> {};

TEST_P(PoolKeyword, AddsEachEndpointOnceWithinTheRangeLimit)
{
    register_fakes();
    setenv("JEN_TRANSPORT", GetParam().setting, 1);
    JEN0_SDB();
    EXPECT_EQ(GetParam().endpoints, pool_size(tcb_of(tst_one))) << GetParam().setting;
}

INSTANTIATE_TEST_SUITE_P(Ranges, PoolKeyword,
                         testing::Values(pool_case{"tst.one pool:10-20", 11}, pool_case{"tst.one pool:10-1033", 1024},
                                         pool_case{"tst.one pool:10-1034", 0}, pool_case{"tst.one pool:7-3", 1},
                                         pool_case{"tst.one pool:5 pool:5 pool:4-6", 3},
                                         pool_case{"tst.one pool:yes", 0}),
                         case_name<pool_case>);

TEST(BuiltinKeywords, PoolOrderIsOrderOfAdditionAndOpeningStartsAtTheFirst)
{
    register_fakes();
    setenv("JEN_TRANSPORT", "tst.one pool:30 pool:10-11", 1);
    JEN0_tcb_t *tcb = tcb_of(tst_one);
    ASSERT_EQ(0u, JEN1I_OpenTransportProvider(JEN0_SDB(), tcb));
    std::vector<uint32_t> seen;
    const JEN0_epool_t *e = tcb->pool;
    for (int i = 0; i < 4; ++i, e = e->next)
        seen.push_back(e->endpoint);
    EXPECT_EQ((std::vector<uint32_t>{30, 10, 11, 30}), seen);
}

TEST(BuiltinKeywords, UseNoDisablesAndIflimitCapsInterfaces)
{
    register_fakes();
    interfaces_to_make = 3;
    setenv("JEN_TRANSPORT", "tst.one use:n tst.two iflimit:2", 1);
    JEN1_queryprotseq_t q;
    EXPECT_EQ(JEN1_STC_TRANSPORTDISABLED, JEN1_QueryProtseq(tst_one, &q, sizeof q));
    EXPECT_EQ(0u, JEN1_QueryProtseq(tst_two, &q, sizeof q));
    EXPECT_EQ(2u, q.interfaces);
}

TEST(BuiltinKeywords, UnsupportedKeywordsApplyOnlyWhenEnabled)
{
    setenv("JVO_RAS1", "ERROR", 1);
    register_fakes();
    setenv("JEN_TRANSPORT", "secret:1 unsupportedkeywords:y", 1);
    testing::internal::CaptureStdout();
    uint32_t calls = 0;
    auto count = [](uint32_t, void *, JEN1_keyvalue_t *, void *ctx) -> uint32_t {
        ++*static_cast<uint32_t *>(ctx);
        return 0;
    };
    EXPECT_EQ(0u, JEN1_ConfigKeyword(0, "secret", count, JEN1_KW_UNSUPPORTED | JEN1_KW_GLOBAL, &calls));
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(1u, calls);
    EXPECT_NE(std::string::npos, out.find("**  Enabling unsupported keywords in the JEN_TRANSPORT  **")) << out;
}

// --- configuration blocks ---------------------------------------------------------------------------

TEST(ConfigBlocks, AreasAreRoundedHandlesAreCheckedAndAtMostSixteen)
{
    register_fakes();
    uint32_t handle = 0;
    void *area = nullptr;
    EXPECT_EQ(JEN1_STC_BADCONFIGHANDLE, JEN1_ConfigQuery(0, tst_one, &area));
    EXPECT_EQ(JEN1_STC_INVALIDLENGTH, JEN1_ConfigNew(&handle, 0, nullptr));
    ASSERT_EQ(0u, JEN1_ConfigNew(&handle, 5, nullptr));
    EXPECT_EQ(1u, handle);
    void *one, *two;
    ASSERT_EQ(0u, JEN1_ConfigQuery(handle, tst_one, &one));
    ASSERT_EQ(0u, JEN1_ConfigQuery(handle, tst_two, &two));
    EXPECT_EQ(8, static_cast<uint8_t *>(two) - static_cast<uint8_t *>(one));
    for (uint32_t i = 2; i <= 16; ++i) {
        ASSERT_EQ(0u, JEN1_ConfigNew(&handle, 8, nullptr));
        EXPECT_EQ(i, handle);
    }
    EXPECT_EQ(JEN1_STC_TOOMANY, JEN1_ConfigNew(&handle, 8, nullptr));
    EXPECT_EQ(0u, handle);
    EXPECT_EQ(JEN1_STC_BADCONFIGHANDLE, JEN1_ConfigQuery(17, tst_one, &area));
}

// --- protocol sequences and registration ---------------------------------------------------------

TEST(Protseq, TextsResolveCaseInsensitivelyToTheRightNumber)
{
    register_fakes();
    ASSERT_EQ(0u, JEN1_RegisterTransport(tst_one, "ONE", "other", nullptr, nullptr, &fake_tvt, &fake_wvt, &fake_pvt));
    struct row {
        const char *text;
        uint16_t number;
    } rows[] = {
        {"tst", tst},          {"TST.ONE", tst_one},   {"tst.two", tst_two}, {"tst.", tst},
        {"fake/tst.two", tst_two | 0x80}, {"other/tst.one", tst_one | 0x100}, {"fake/tst.one", tst_one | 0x80},
        {"tst.one/", 0},       {"nope", 0},            {".one", 0},          {"tst.three", 0},
    };
    for (const row &r : rows) {
        uint16_t n = 0xFFFF;
        uint32_t st = JEN1_StringToProtseq(r.text, (uint32_t)strlen(r.text), &n);
        EXPECT_EQ(r.number, n) << r.text;
        EXPECT_EQ(r.number ? 0u : JEN1_STC_INVALIDFAMILY, st) << r.text;
    }
    char buf[16];
    uint32_t len = 7;
    memset(buf, 'x', sizeof buf);
    EXPECT_EQ(0u, JEN1_ProtseqToString(tst_one | 0x0200 | 0x80, buf, &len));
    EXPECT_EQ(7u, len);
    EXPECT_EQ(std::string("tst.onex"), std::string(buf, 8));  // exact size: no terminator
    len = 6;
    EXPECT_EQ(JEN1_STC_BUFTOOSMALL, JEN1_ProtseqToString(tst_one, buf, &len));
    len = sizeof buf;
    EXPECT_EQ(JEN1_STC_PROTSEQPROTOCOLINVALID, JEN1_ProtseqToString(0x0057, buf, &len));
    EXPECT_EQ(JEN1_STC_PROTSEQFAMILYINVALID, JEN1_ProtseqToString(0x000E, buf, &len));
}

TEST(Registration, RefusesInconsistentRecordsAndAnythingAfterTheBinding)
{
    EXPECT_EQ(JEN1_STC_PROTSEQFAMILYINVALID, JEN1_RegisterFamily(16, "big", nullptr, JENI0_AddressFamily()));
    EXPECT_EQ(JEN1_STC_ARGUMENTINCONSISTENCY, JEN1_RegisterFamily(3, "IP", nullptr, JENI0_AddressFamily()));
    EXPECT_EQ(JEN1_STC_DUPLICATEINFORMATION, JEN1_RegisterFamily(2, "other", nullptr, JENI0_AddressFamily()));
    EXPECT_EQ(JEN1_STC_MISSINGINFORMATION, JEN1_RegisterFamily(0, "zero", nullptr, JENI0_AddressFamily()));
    register_fakes();
    EXPECT_EQ(JEN1_STC_PROTSEQINCONSISTENT,
              JEN1_RegisterTransport(tst_one, "two", "t", nullptr, nullptr, &fake_tvt, &fake_wvt, &fake_pvt));
    // A differing deref value is reported but does not refuse the transport.
    EXPECT_EQ(0u, JEN1_RegisterTransport(tst_one, "one", "t2", nullptr, nullptr, &other_deref_tvt, &fake_wvt,
                                         &fake_pvt));
    EXPECT_EQ(0u, JEN1_RegisterTransport(tst_one, "one", "t3", nullptr, nullptr, &fake_tvt, &fake_wvt, &fake_pvt));
    EXPECT_EQ(JEN1_STC_TOOMANYMETHODS,
              JEN1_RegisterTransport(tst_one, "one", "t4", nullptr, nullptr, &fake_tvt, &fake_wvt, &fake_pvt));
    EXPECT_EQ(JEN1_STC_PROTSEQFAMILYINVALID,
              JEN1_RegisterTransport(0x0018, "x", "t", nullptr, nullptr, &fake_tvt, &fake_wvt, &fake_pvt));
    JEN0_SDB();
    EXPECT_EQ(JEN1_STC_SETUPALREADYBOUND, JEN1_RegisterFamily(9, "late", nullptr, JENI0_AddressFamily()));
    EXPECT_EQ(JEN1_STC_SETUPALREADYBOUND,
              JEN1_RegisterTransport(tst_two, "two", "t", nullptr, nullptr, &fake_tvt, &fake_wvt, &fake_pvt));
}

TEST(Registration, ResolveChecksMethodAndInterfaceBits)
{
    register_fakes();
    JEN0_SDB();
    JEN0_icb_t *icb;
    JEN0_tcb_t *tcb;
    EXPECT_EQ(JEN1_STC_PROTSEQMETHODINVALID, JEN1I_Resolve(tst_one | 0x100, &icb, &tcb, nullptr));
    EXPECT_EQ(JEN1_STC_PROTSEQPROTOCOLINVALID, JEN1I_Resolve(0x0077, &icb, &tcb, nullptr));
    EXPECT_EQ(JEN1_STC_PROTSEQFAMILYINVALID, JEN1I_Resolve(0x000F, &icb, &tcb, nullptr));
    JEN1_queryprotseq_t q;
    ASSERT_EQ(0u, JEN1_QueryProtseq(tst_one, &q, sizeof q));
    uint16_t iface = (uint16_t)((tst_one | 0x80) | (tcb_of(tst_one)->first_if << 9));
    EXPECT_EQ(0u, JEN1I_Resolve(iface, &icb, &tcb, nullptr));
    ASSERT_NE(nullptr, icb);
    EXPECT_EQ(iface, icb->number);
    EXPECT_EQ(JEN1_STC_PROTSEQINTERFACEINVALID,
              JEN1I_Resolve((uint16_t)(iface + 0x200), &icb, &tcb, nullptr));
}

TEST(Opening, TransportWithoutInterfacesIsDisabledForGood)
{
    register_fakes();
    interfaces_to_make = 0;
    JEN1_queryprotseq_t q;
    EXPECT_EQ(JEN1_STC_NOINTERFACESREGISTERED, JEN1_QueryProtseq(tst_one, &q, sizeof q));
    interfaces_to_make = 1;
    EXPECT_EQ(JEN1_STC_TRANSPORTDISABLED, JEN1_QueryProtseq(tst_one, &q, sizeof q));
}

TEST(Opening, QueryFillsOnlyWhatTheLengthCovers)
{
    register_fakes();
    uint8_t rec[276];
    memset(rec, 0xAA, sizeof rec);
    ASSERT_EQ(0u, JEN1_QueryProtseq(tst_one, rec, 16));
    uint32_t words[4];
    memcpy(words, rec, 16);
    EXPECT_EQ(276u, words[0]);
    EXPECT_EQ(1u, words[1]);
    EXPECT_EQ(1u, words[2]);
    EXPECT_EQ(0u, words[3]);
    EXPECT_EQ(0xAA, rec[16]);
    JEN1_queryprotseq_t q;
    ASSERT_EQ(0u, JEN1_QueryProtseq(tst_one, &q, sizeof q));
    EXPECT_EQ(7u, q.characteristics);
    EXPECT_EQ(18u, q.address_length);
    uint16_t proto;
    memcpy(&proto, q.address, 2);
    EXPECT_EQ(tst_one, proto);
    EXPECT_EQ(127, q.address[6]);   // the interface address behind family and port
}

TEST(Opening, InterfaceNumbersRunOutAt127)
{
    register_fakes();
    interfaces_to_make = 127;
    JEN1_queryprotseq_t q;
    JEN0_sdb_t *sdb = JEN0_SDB();
    uint32_t before = sdb->interface_count;
    ASSERT_EQ(0u, JEN1_QueryProtseq(tst_one, &q, sizeof q));
    EXPECT_EQ(127u, sdb->interface_count);
    EXPECT_EQ(127u - before, q.interfaces);
    EXPECT_EQ(JEN1_STC_INTERFACELIMITREACHED, JEN1_QueryProtseq(tst_two, &q, sizeof q));
}

// --- settings read once per process (each case in a child process) -----------------------------

void expect_in_child(const char *name, const char *value, const std::function<bool()> &check)
{
    EXPECT_EXIT(
        {
            if (value)
                setenv(name, value, 1);
            exit(check() ? 0 : 1);
        },
        testing::ExitedWithCode(0), "")
        << name << "=" << (value ? value : "(unset)");
}

TEST(Settings, NewRawIp4AcceptsOnlyPrefixesOfYes)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    struct row {
        const char *value;
        bool set;
    } rows[] = {{"YE", true}, {"y", true}, {"yes", true}, {"yess", false}, {"no", false}, {"", false}, {nullptr, false}};
    for (const row &r : rows)
        expect_in_child("JEN_NEWRAWIP4", r.value,
                        [&] { return ((JEN0_SDB()->flags & JEN0_SDB_NEWRAWIP4) != 0) == r.set; });
}

TEST(Settings, ThreadStackSizeRoundsUpAboveTheDefault)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    struct row {
        const char *value;
        uint32_t kb;
    } rows[] = {{"129", 192}, {"256", 256}, {"100", 128}, {"abc", 128}, {nullptr, 128}};
    for (const row &r : rows)
        expect_in_child("JEN_THREADSTACKSIZE", r.value, [&] {
            JEN0_cci_t *cci;
            JEN0_LocateCCI(&cci);
            return cci->stack_kb == r.kb;
        });
}

TEST(Settings, DebugLevelTakesTheFirstMatchingRow)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    struct row {
        const char *value;
        uint32_t mask;   // 0xFFFFFFFF: no level in effect
    } rows[] = {{"D", 0x9D}, {"st", 0x90}, {"n", 0x80}, {"ALL", 0xFF}, {"x", 0xFFFFFFFF}, {"normalx", 0xFFFFFFFF}};
    for (const row &r : rows)
        expect_in_child("JEN_DEBUG", r.value, [&] {
            const JEN0_debuglevel_t *d = JEN0_SDB()->debug;
            // Without a valid value the level is the default (normal) or none.
            if (r.mask == 0xFFFFFFFF)
                return !d || d->mask == 0x80;
            return d && d->mask == r.mask;
        });
}

} // namespace
