// The protocol vocabulary: query records filled only as far as the caller's
// size covers a field, header, status and media lookups, the media registry
// growing at run time, the implementation record, and the settings that the
// common data block reads (JFQ_DEBUG, transport keywords).
#include "jfqtest.h"

#include <cstring>

namespace {

TEST(HttpQueryRecords, FieldsAreFilledOnlyWhenTheSizeCoversThemWhole)
{
    struct row {
        uint32_t size;
        bool name, length, hclass;
    };
    const uint32_t name_at = offsetof(JFQ1_queryheader_t, name);
    const uint32_t len_at = offsetof(JFQ1_queryheader_t, name_length);
    const uint32_t class_at = offsetof(JFQ1_queryheader_t, hclass);
    const row rows[] = {
        {4, false, false, false},
        {name_at + 7, false, false, false},
        {name_at + 8, true, false, false},
        {len_at + 3, true, false, false},
        {len_at + 4, true, true, false},
        {class_at + 2, true, true, true},
        {sizeof(JFQ1_queryheader_t), true, true, true},
    };
    for (const row &r : rows) {
        unsigned char rec[64];
        memset(rec, 0xEE, sizeof rec);
        ASSERT_EQ(0u, JFQ1_QueryHeader(r.size, rec, JFQ1_HDR_CONTENTLENGTH)) << r.size;
        JFQ1_queryheader_t *q = reinterpret_cast<JFQ1_queryheader_t *>(rec);
        EXPECT_EQ(24u, q->size);
        EXPECT_EQ(r.name, r.size >= name_at + 8 && q->name && strcmp(q->name, "Content-Length") == 0) << r.size;
        EXPECT_EQ(r.length, q->name_length == 14) << r.size;
        EXPECT_EQ(r.hclass, q->hclass == 1) << r.size;
        EXPECT_EQ(0xEE, rec[r.size]) << "nothing written beyond the given size " << r.size;
    }
    unsigned char small[4] = {1, 2, 3, 4};
    EXPECT_EQ(JFQ1_STC_BUFTOOSMALL, JFQ1_QueryHeader(3, small, 1));
    EXPECT_EQ(1, small[0]);
    JFQ1_queryheader_t q;
    EXPECT_EQ(JFQ1_STC_HEADERCODEINVALID, JFQ1_QueryHeader(sizeof q, &q, 71));
    EXPECT_EQ(24u, q.size);
    EXPECT_EQ(nullptr, q.name);
}

TEST(HttpQueryRecords, StatusByTheLow12BitsOnly)
{
    struct row {
        JFQ1_stc_t value;
        JFQ1_stc_t result;
        const char *symbol;
        const char *reason;
        uint32_t http;
    };
    const row rows[] = {
        {0x7C4C8019, 0, "JFQ1_STC_NOTFOUND", "resource not found", 404},
        {0x1C4C8019, 0, "JFQ1_STC_NOTFOUND", "resource not found", 404},
        {0, 0, "JFQ1_STC_OK", "OK", 200},
        {0x7C4C8068, 0, "JFQ1_STC_TRANSPORTNOTAVAILABLE", "transport not available", 0},
        {0x7C4C8069, JFQ1_STC_STATUSCODEINVALID, nullptr, nullptr, 0},
        {0x7C4C80FF, JFQ1_STC_STATUSCODEINVALID, nullptr, nullptr, 0},
        {0xFFFFFFFF, JFQ1_STC_STATUSCODEINVALID, nullptr, nullptr, 0},
    };
    for (const row &r : rows) {
        JFQ1_querystatus_t q;
        ASSERT_EQ(r.result, JFQ1_QueryStatus(sizeof q, &q, r.value)) << std::hex << r.value;
        if (!r.symbol)
            continue;
        EXPECT_EQ(std::string(r.symbol), std::string(q.symbol, q.symbol_length));
        EXPECT_EQ(std::string(r.reason), std::string(q.reason, q.reason_length));
        EXPECT_EQ(r.http, q.http);
    }
}

TEST(HttpStatusTable, EveryValueCarriesItsIndexAndItsNameConvertsBack)
{
    for (uint32_t i = 0; i < JFQ0_STATUSES; ++i) {
        const JFQ0_ste_t &s = JFQ0_statuses[i];
        if (i) {
            EXPECT_EQ(i, s.value & 0xFFF) << s.symbol;
        }
        JFQ1_stc_t back = 1;
        std::string lower(s.symbol);
        for (char &c : lower)
            c = (char)tolower(c);
        ASSERT_EQ(0u, JFQ1_ConvertStatus(&back, lower.c_str(), (uint32_t)lower.size()));
        EXPECT_EQ(s.value, back);
    }
    JFQ1_stc_t v;
    EXPECT_EQ(JFQ1_STC_STATUSNOTFOUND, JFQ1_ConvertStatus(&v, "JFQ1_STC_NOTFOUN", 16));
}

TEST(HttpLookups, HeaderNamesMatchWithExactLengthIgnoringCase)
{
    struct row {
        const char *name;
        uint32_t length;
        JFQ1_stc_t result;
        JFQ1_hdr_t code;
    };
    const row rows[] = {
        {"content-length", 14, 0, 11},
        {"content-length", 13, JFQ1_STC_HEADERNOTFOUND, 0},
        {"CONTENT-LENGTHX", 15, JFQ1_STC_HEADERNOTFOUND, 0},
        {":sys:uri", 8, 0, 46},
        {"soapaction", 10, 0, 70},
        {"Cookie", 6, 0, 55},
    };
    for (const row &r : rows) {
        JFQ1_hdr_t code = 999;
        EXPECT_EQ(r.result, JFQ1_ConvertHeader(&code, r.name, r.length)) << r.name;
        if (!r.result) {
            EXPECT_EQ(r.code, code) << r.name;
        }
    }
}

TEST(HttpMediaRegistry, ConvertsKnownNamesAndRegistersNewOnes)
{
    struct row {
        const char *text;
        JFQ1_stc_t result;
        uint32_t code;
    };
    const row rows[] = {
        {"TEXT/HTML", 0, 6},
        {"application/xml", 0, 17},    // the first subtype of that name wins, whatever its type
        {"image/*", 0, 0},
        {"application/x-new-one", 0, 250},
        {"application/x-new-one", 0, 250},
        {"newtype/newsub", 0, 251},
        {"/html", JFQ1_STC_MEDIASYNTAXERROR, 0},
        {"text/", JFQ1_STC_MEDIASYNTAXERROR, 0},
        {"texthtml", JFQ1_STC_MEDIASYNTAXERROR, 0},
    };
    for (const row &r : rows) {
        uint32_t code = 999;
        ASSERT_EQ(r.result, JFQ1_ConvertMedia(&code, r.text, (uint32_t)strlen(r.text))) << r.text;
        if (!r.result) {
            EXPECT_EQ(r.code, code) << r.text;
        }
    }
    JFQ1_querymedia_t q;
    ASSERT_EQ(0u, JFQ1_QueryMedia(sizeof q, &q, 251));
    EXPECT_EQ("newtype", std::string(q.type, q.type_length));
    EXPECT_EQ("newsub", std::string(q.subtype, q.subtype_length));
    EXPECT_EQ(10u, q.type_code);
    ASSERT_EQ(0u, JFQ1_QueryMedia(sizeof q, &q, 250));
    EXPECT_EQ(4u, q.type_code);
    EXPECT_EQ(JFQ1_STC_BADMEDIACODE, JFQ1_QueryMedia(sizeof q, &q, 252));
}

TEST(HttpMediaRegistry, GrowsPastItsFirstCapacityKeepingEveryCode)
{
    for (uint32_t i = 0; i < 600; ++i) {
        std::string t = "t" + std::to_string(i % 40) + "/s" + std::to_string(i);
        uint32_t code = 0;
        ASSERT_EQ(0u, JFQ1_ConvertMedia(&code, t.c_str(), (uint32_t)t.size()));
        ASSERT_EQ(250 + i, code);
    }
    uint32_t code = 0;
    ASSERT_EQ(0u, JFQ1_ConvertMedia(&code, "T3/S3", 5));
    EXPECT_EQ(253u, code);
    JFQ1_querymedia_t q;
    ASSERT_EQ(0u, JFQ1_QueryMedia(sizeof q, &q, 849));
    EXPECT_EQ("s599", std::string(q.subtype, q.subtype_length));
    EXPECT_EQ("t39", std::string(q.type, q.type_length));
}

TEST(HttpMediaRegistry, RegistrationsFromPeersAreBounded)
{
    JFQ0_cdb_t *cdb = JFQ0_CDB();
    for (uint32_t i = 0; i < JFQ0_MAXINBOUNDMEDIA - 1; ++i) {
        std::string sub = "peer" + std::to_string(i);
        JFQ0_mse_t *m = JFQ0_InboundMedia(cdb, "x-peer", 6, sub.c_str(), (uint32_t)sub.size());
        ASSERT_EQ(sub, m->name);
    }
    uint32_t types = cdb->mte_count;
    EXPECT_EQ(6u, JFQ0_InboundMedia(cdb, "x-new-type", 10, "html", 4)->code) << "a new type alone counts too";
    EXPECT_EQ(types + 1, cdb->mte_count);
    EXPECT_EQ(cdb->default_media, JFQ0_InboundMedia(cdb, "x-newer-type", 12, "html", 4));
    EXPECT_EQ(types + 1, cdb->mte_count);
    EXPECT_EQ(cdb->default_media, JFQ0_InboundMedia(cdb, "x-peer", 6, "one-more", 8));
    EXPECT_EQ(cdb->default_media, JFQ0_InboundMedia(cdb, "x-other", 7, "peer0", 5))
        << "a new type is a registration too";
    EXPECT_EQ(17u, JFQ0_InboundMedia(cdb, "text", 4, "xml", 3)->code) << "known types still resolve";
    EXPECT_EQ(250u, JFQ0_InboundMedia(cdb, "X-PEER", 6, "PEER0", 5)->code);
    uint32_t code = 0;
    EXPECT_EQ(0u, JFQ1_ConvertMedia(&code, "local/one", 9)) << "the process's own registrations are not bounded";
}

TEST(HttpQueryRecords, ImplementationRecord)
{
    uint32_t words[70];
    memset(words, 0xEE, sizeof words);
    ASSERT_EQ(0u, JFQ1_QueryImplementation(4, words));
    EXPECT_EQ(280u, words[0]);
    EXPECT_EQ(0xEEEEEEEEu, words[1]);
    JFQ1_queryimpl_t q;
    EXPECT_EQ(JFQ1_STC_BUFTOOSMALL, JFQ1_QueryImplementation(3, &q));
    ASSERT_EQ(0u, JFQ1_QueryImplementation(sizeof q, &q));
    EXPECT_EQ(6100u, q.major);
    EXPECT_EQ(6100u, q.major2);
    EXPECT_EQ(1920u, q.http_port);
    EXPECT_EQ(3661u, q.https_port);
    EXPECT_STRNE("", q.driver);
    EXPECT_STRNE("", q.level);
    memset(&q, 0xEE, sizeof q);
    ASSERT_EQ(0u, JFQ1_QueryImplementation(offsetof(JFQ1_queryimpl_t, http_port) + 4, &q));
    EXPECT_EQ(1920u, q.http_port);
    EXPECT_EQ(0xEEEEEEEEu, q.https_port);
}

TEST(HttpSettings, DebugLevelsMatchByPrefix)
{
    JFQ0_CDB();
    struct row {
        const char *value;
        uint32_t result;
        uint32_t mask;
    };
    const row rows[] = {
        {"d", 0, 0x9D}, {"st", 0, 0x90}, {"Max", 0, 0xBF}, {"verbose", 8, 0xBF}, {"inhibit", 0, 0x00},
        {"all", 0, 0xFF}, {"n", 0, 0x80},
    };
    for (const row &r : rows) {
        EXPECT_EQ(r.result, BSS1_ConfigSet(nullptr, "JFQ_DEBUG", r.value, -1)) << r.value;
        uint32_t mask = 0;
        ASSERT_EQ(0u, RAS1_QueryFilter(JFQ0_DebugFilter(), &mask));
        EXPECT_EQ(r.mask, mask & 0xFF) << r.value;
    }
}

TEST(HttpSettings, TransportKeywordsSetPortsAndLineLimit)
{
    setenv("JEN_TRANSPORT", "http:0 https:4443 http_maxline:0 http_maxline:9000 ip.tcp", 1);
    JFQ0_cdb_t *cdb = JFQ0_CDB();
    EXPECT_EQ(0u, *cdb->http_port);
    EXPECT_EQ(4443u, *cdb->https_port);
    EXPECT_EQ(9000u, cdb->maxline) << "0 is refused, the later value taken";
    JFQC_uri_t u;
    EXPECT_EQ(JFQ1_STC_TRANSPORTNOTAVAILABLE, JFQC0_InterpretURI(&u, "http://127.0.0.1/", 17, 0, nullptr, 0));
}

TEST(HttpSettings, LineLimitDefaultsAndRefusesText)
{
    setenv("JEN_TRANSPORT", "http_maxline:lots ip.tcp", 1);
    JFQ0_cdb_t *cdb = JFQ0_CDB();
    EXPECT_EQ(32768u, cdb->maxline);
    EXPECT_EQ(1920u, *cdb->http_port);
}

} // namespace

namespace {

TEST(HttpStatusTrace, StatusesAreTracedWithTheirReason)
{
    setenv("JVO_RAS1_LOG", "./status.log", 1);
    setenv("JVO_RAS1", "ERROR", 1);
    EXPECT_EQ(JFQ1_STC_NOTFOUND, JFQ0_Code(nullptr, 7, JFQ1_STC_NOTFOUND));
    EXPECT_EQ(0x7C4C80C8u, JFQ0_Code(nullptr, 7, 0x7C4C80C8)) << "returned unchanged";
    std::string log = testenv::slurp("status.log");
    EXPECT_NE(std::string::npos, log.find("Status 0x7C4C8019, resource not found\n")) << log;
    EXPECT_NE(std::string::npos, log.find("Status 0x7C4C80C8, unspecified server error\n"))
        << "an index outside the table traces entry 37\n" << log;
}

} // namespace
