// The incremental parser: messages cut at every position give the same
// result as whole ones; line ends of every form; chunked and counted
// entities; the framing errors; and the bounds on what a peer can make the
// process hold (line, headers, entity, chunk size), each ending the message
// with its status.
#include "jfqtest.h"

#include <cstring>

namespace {

using jfqtest::activity;
using jfqtest::feed;
using jfqtest::status_name;

struct outcome {
    JFQ1_stc_t status;
    std::string host;
    std::string entity;
    uint32_t headers;
};

outcome parse(const std::vector<std::string> &pieces, bool server = true)
{
    activity a(2, server);
    a.acb.flags |= JFQ0_CF_KEEPALIVE;
    JFQ1_stc_t st = feed(a, pieces);
    return {st, a.header(JFQ1_HDR_HOST), a.collected(), a.act.headers.count};
}

// Messages that must parse the same way however the transport cuts them.
struct message_case {
    const char *name;
    std::string text;
    JFQ1_stc_t status;
    const char *entity;
    uint32_t headers;
};

const message_case messages[] = {
    {"crlf", "GET / HTTP/1.1\r\nHost: a\r\nAccept: */*\r\n\r\n", JFQ1_STC_ENDOFDATA, "", 2},
    {"bare_lf", "GET / HTTP/1.0\nHost: a\nAccept: */*\n\n", JFQ1_STC_ENDOFDATA, "", 2},
    {"counted", "POST /x HTTP/1.1\r\nHost: a\r\nContent-Length: 5\r\n\r\nhello", JFQ1_STC_ENDOFDATA, "hello", 2},
    {"chunked",
     "POST /x HTTP/1.1\r\nHost: a\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nhello\r\n6;name=val\r\n world\r\n0\r\n\r\n",
     JFQ1_STC_ENDOFDATA, "hello world", 2},
    {"leading_blank_lines", "\r\n\r\nGET / HTTP/1.1\r\nHost: a\r\n\r\n", JFQ1_STC_ENDOFDATA, "", 1},
};

void PrintTo(const message_case &m, std::ostream *os) { *os << m.name; }

class HttpCuts : public testing::TestWithParam<message_case> {};

TEST_P(HttpCuts, EveryCutPositionGivesTheWholeMessagesResult)
{
    const message_case &m = GetParam();
    outcome whole = parse({m.text});
    ASSERT_EQ(m.status, whole.status) << status_name(whole.status);
    EXPECT_EQ("a", whole.host);
    EXPECT_EQ(m.entity, whole.entity);
    EXPECT_EQ(m.headers, whole.headers);
    for (size_t cut = 1; cut < m.text.size(); ++cut) {
        outcome two = parse({m.text.substr(0, cut), m.text.substr(cut)});
        ASSERT_EQ(m.status, two.status) << "cut at " << cut << ": " << status_name(two.status);
        EXPECT_EQ("a", two.host) << "cut at " << cut;
        EXPECT_EQ(m.entity, two.entity) << "cut at " << cut;
        EXPECT_EQ(m.headers, two.headers) << "cut at " << cut;
    }
    outcome bytes = parse(jfqtest::pieces(m.text, 1));
    EXPECT_EQ(m.status, bytes.status);
    EXPECT_EQ(m.entity, bytes.entity);
}

INSTANTIATE_TEST_SUITE_P(HttpMessages, HttpCuts, testing::ValuesIn(messages),
                         [](const testing::TestParamInfo<message_case> &i) { return std::string(i.param.name); });

TEST(HttpLineEnds, CarriageReturnEndingOneBufferAndLineFeedStartingTheNext)
{
    activity a(2, true);
    EXPECT_EQ(JFQ1_STC_ENDOFDATA, feed(a, {"GET / HTTP/1.1\r\nHost: a\r", "\nFrom: b\r", "\n\r", "\n"}));
    EXPECT_EQ("a", a.header(JFQ1_HDR_HOST));
    EXPECT_EQ("b", a.header(JFQ1_HDR_FROM));
    EXPECT_EQ(2u, a.act.headers.count);
}

TEST(HttpLineEnds, BareCarriageReturnsEndLines)
{
    activity a(2, true);
    EXPECT_EQ(JFQ1_STC_ENDOFDATA, feed(a, {"GET / HTTP/1.0\rHost: a\rFrom: b\r\r"}));
    EXPECT_EQ("a", a.header(JFQ1_HDR_HOST));
    EXPECT_EQ("b", a.header(JFQ1_HDR_FROM));
}

TEST(HttpHeaders, UnknownNamesAreKeptWholeAndValuesTrimmed)
{
    activity a(2, true);
    EXPECT_EQ(JFQ1_STC_ENDOFDATA,
              feed(a, {"GET / HTTP/1.1\r\nX-Custom: one two\r\nHost:  :a b \t\r\nhost: c\r\n\r\n"}));
    EXPECT_EQ("X-Custom: one two", a.header(JFQ1_HDR_SYS_UNKNOWN));
    uint32_t count = 0;
    EXPECT_EQ("c", a.header(JFQ1_HDR_HOST, &count));
    EXPECT_EQ(2u, count);
    const JFQ0_hdrinfo_t &newest = a.act.headers.entries[a.act.bycode[JFQ1_HDR_HOST].latest];
    const JFQ0_hdrinfo_t &older = a.act.headers.entries[newest.previous];
    EXPECT_STREQ("a b", a.act.headers.end - older.offset);
}

TEST(HttpHeaders, ContentTypeSetsTheInboundMedia)
{
    struct row {
        const char *value;
        uint32_t code;
    };
    const row rows[] = {{"Text/XML; charset=utf-8", 17}, {"text/html", 6}, {"text", 44}, {"/html", 44}};
    for (const row &r : rows) {
        activity a(2, true);
        std::string msg = std::string("POST / HTTP/1.1\r\nContent-Type: ") + r.value + "\r\nContent-Length: 1\r\n\r\nx";
        EXPECT_EQ(JFQ1_STC_ENDOFDATA, feed(a, {msg})) << r.value;
        ASSERT_NE(nullptr, a.act.in_media);
        EXPECT_EQ(r.code, a.act.in_media->code) << r.value;
    }
}

TEST(HttpHeaders, ServerRequestWithoutLengthHasNoEntity)
{
    activity a(2, true);
    EXPECT_EQ(JFQ1_STC_ENDOFDATA, feed(a, {"POST / HTTP/1.1\r\nContent-Type: text/plain\r\n\r\nbody"}));
    EXPECT_EQ("", a.collected());
}

TEST(HttpHeaders, CookieLinesAreHandedToTheCaller)
{
    activity a(2, true);
    JFQ0_cdb_t *cdb = JFQ0_CDB();
    a.acb.state = JFQ0_PS_HEADERS;
    JEN1_buffer_t *b = nullptr;
    ASSERT_EQ(0u, JEN1_GetBuffer(&b, cdb->pool, 100));
    const char text[] = "Cookie: k=v\r\nHost: a\r\n\r\n";
    memcpy(b->data, text, sizeof text - 1);
    b->length = sizeof text - 1;
    uint8_t *base = b->data;
    const JFQ0_hte_t *h = nullptr;
    EXPECT_EQ(0u, JFQ0_Receive(cdb, &a.acb, &a.act, b, &h));
    ASSERT_NE(nullptr, h);
    EXPECT_EQ(JFQ1_HDR_COOKIE, h->code);
    EXPECT_EQ(JFQ1_STC_ENDOFDATA, JFQ0_Receive(cdb, &a.acb, &a.act, b, &h));
    b->data = base;
    JEN1_FreeBuffer(b);
}

TEST(HttpRawInput, LessThanStartsAnEntityReadToTheEnd)
{
    activity a(2, true);
    EXPECT_EQ(JFQ1_STC_NOTREADY, feed(a, {" \r\n <soap>", "x</soap>"}));
    EXPECT_EQ("<soap>x</soap>", a.collected());
    EXPECT_EQ(0, a.act.version);
    EXPECT_EQ(6u, a.act.in_media->code);
    EXPECT_TRUE(a.acb.flags & JFQ0_CF_CLOSE);
}

struct error_case {
    const char *name;
    std::vector<std::string> pieces;
    JFQ1_stc_t status;
};

void PrintTo(const error_case &e, std::ostream *os) { *os << e.name; }

class HttpErrors : public testing::TestWithParam<error_case> {};

TEST_P(HttpErrors, EndTheMessageWithTheirStatus)
{
    const error_case &e = GetParam();
    outcome o = parse(e.pieces);
    EXPECT_EQ(e.status, o.status) << status_name(o.status);
}

const std::string chunked_head = "POST / HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n";

const error_case errors[] = {
    {"trailer_after_last_chunk", {chunked_head + "5\r\nhello\r\n0\r\nX-Trailer: 1\r\n\r\n"}, JFQ1_STC_BADCHUNKSUFFIX},
    {"data_after_chunk", {chunked_head + "5\r\nhelloXX\r\n0\r\n\r\n"}, JFQ1_STC_BADCHUNKSUFFIX},
    {"no_hex_number", {chunked_head + "zz\r\n"}, JFQ1_STC_BADCHUNKPREFIX},
    {"size_line_empty", {chunked_head + "\r\n"}, JFQ1_STC_CHUNKPREFIXEXPECTED},
    {"size_beyond_32_bits", {chunked_head + "100000005\r\nhello"}, JFQ1_STC_BADCHUNKPREFIX},
    {"size_beyond_64_bits", {chunked_head + "10000000000000005\r\nhello"}, JFQ1_STC_BADCHUNKPREFIX},
    {"negative_size", {chunked_head + "-1\r\n"}, JFQ1_STC_BADCHUNKPREFIX},
    {"conflicting_lengths", {"POST / HTTP/1.1\r\nContent-Length: 5\r\nContent-Length: 6\r\n\r\nhello!"},
     JFQ1_STC_BADREQUEST},
    {"repeated_equal_lengths", {"POST / HTTP/1.1\r\nContent-Length: 5\r\nContent-Length: 5\r\n\r\nhello"},
     JFQ1_STC_ENDOFDATA},
};

INSTANTIATE_TEST_SUITE_P(HttpFraming, HttpErrors, testing::ValuesIn(errors),
                         [](const testing::TestParamInfo<error_case> &i) { return std::string(i.param.name); });

TEST(HttpLimits, CollectedLineOfTheMaximumLengthFails)
{
    struct row {
        size_t length;
        JFQ1_stc_t status;
    };
    const row rows[] = {{32767, JFQ1_STC_ENDOFDATA}, {32768, JFQ1_STC_LINETOOLONG}, {40000, JFQ1_STC_LINETOOLONG}};
    for (const row &r : rows) {
        std::string line = "X-Long: ";
        line.append(r.length - line.size(), 'v');
        std::vector<std::string> p = jfqtest::pieces("GET / HTTP/1.1\r\n" + line + "\r\n\r\n", 1000);
        outcome o = parse(p);
        EXPECT_EQ(r.status, o.status) << r.length << ": " << status_name(o.status);
    }
}

TEST(HttpLimits, StoredHeadersOfOneMessageAreBounded)
{
    std::string many = "GET / HTTP/1.1\r\n";
    for (uint32_t i = 0; i < JFQ0_MAXHEADERS; ++i)
        many += "Accept: x\r\n";
    EXPECT_EQ(JFQ1_STC_ENDOFDATA, parse({many + "\r\n"}).status) << "the limit itself passes";
    EXPECT_EQ(JFQ1_STC_REQUESTTOOLARGE, parse({many + "Accept: x\r\n\r\n"}).status);

    std::string big = "GET / HTTP/1.1\r\n";
    std::string value(30000, 'v');
    for (int i = 0; i < 3; ++i)
        big += "Accept: " + value + "\r\n";
    EXPECT_EQ(JFQ1_STC_REQUESTTOOLARGE, parse(jfqtest::pieces(big + "\r\n", 4096)).status);
}

TEST(HttpLimits, EntitiesAreBoundedWhateverTheirFraming)
{
    setenv("JFQ_MAXENTITY", "10", 1);
    struct row {
        const char *name;
        std::string text;
        JFQ1_stc_t status;
    };
    const row rows[] = {
        {"counted_at_limit", "POST / HTTP/1.1\r\nContent-Length: 10\r\n\r\n0123456789", JFQ1_STC_ENDOFDATA},
        {"counted_above", "POST / HTTP/1.1\r\nContent-Length: 11\r\n\r\n", JFQ1_STC_REQUESTTOOLARGE},
        {"length_beyond_32_bits", "POST / HTTP/1.1\r\nContent-Length: 4294967301\r\n\r\nhello", JFQ1_STC_REQUESTTOOLARGE},
        {"chunks_adding_up", chunked_head + "6\r\n012345\r\n6\r\n", JFQ1_STC_REQUESTTOOLARGE},
        {"raw_input", "<xml>0123456789</xml>", JFQ1_STC_REQUESTTOOLARGE},
    };
    for (const row &r : rows)
        EXPECT_EQ(r.status, parse({r.text}).status) << r.name;
}

TEST(HttpClientResponses, EntityWithoutLength)
{
    struct row {
        const char *name;
        const char *headers;
        uint32_t aflags;
        JFQ1_stc_t status;
        bool to_the_end;
    };
    const row rows[] = {
        {"keep_alive_refused", "Content-Type: text/plain\r\n", 0, JFQ1_STC_LENGTHREQUIRED, false},
        {"keep_alive_optcntlen", "Content-Type: text/plain\r\n", JFQ0_AF_OPTCNTLEN, JFQ1_STC_NOTREADY, true},
        {"connection_close", "Content-Type: text/plain\r\nConnection: close\r\n", 0, JFQ1_STC_NOTREADY, true},
        {"no_entity_headers", "Server: s\r\n", 0, JFQ1_STC_ENDOFDATA, false},
        {"ignored_length_when_closing", "Content-Length: 3\r\nConnection: close\r\n", JFQ0_AF_IGNCNTLEN,
         JFQ1_STC_NOTREADY, true},
        {"length_kept_without_close", "Content-Length: 3\r\n", JFQ0_AF_IGNCNTLEN, JFQ1_STC_ENDOFDATA, false},
    };
    for (const row &r : rows) {
        activity a(2, false);
        a.acb.flags |= JFQ0_CF_KEEPALIVE;
        a.act.flags |= r.aflags;
        a.acb.state = JFQ0_PS_HEADERS;
        EXPECT_EQ(r.status, feed(a, {std::string(r.headers) + "\r\nabcdef"})) << r.name;
        if (r.to_the_end) {
            EXPECT_EQ("abcdef", a.collected()) << r.name;
            EXPECT_TRUE(a.acb.flags & JFQ0_CF_CLOSE) << r.name;
        }
    }
}

TEST(HttpClientResponses, NoEntityAfterHeadAndStatus304)
{
    activity a(2, false);
    a.act.flags |= JFQ0_AF_NOENTITY;
    a.acb.state = JFQ0_PS_HEADERS;
    EXPECT_EQ(JFQ1_STC_ENDOFDATA, feed(a, {"Content-Length: 1000\r\n\r\n"}));
    EXPECT_EQ("1000", a.header(JFQ1_HDR_CONTENTLENGTH));
    EXPECT_TRUE(a.acb.flags & JFQ0_CF_CLOSE) << "no keep-alive: the connection is not reused";
    activity k(2, false);
    k.acb.flags |= JFQ0_CF_KEEPALIVE;
    k.act.flags |= JFQ0_AF_NOENTITY;
    k.acb.state = JFQ0_PS_HEADERS;
    EXPECT_EQ(JFQ1_STC_ENDOFDATA, feed(k, {"Content-Length: 1000\r\n\r\n"}));
    EXPECT_FALSE(k.acb.flags & JFQ0_CF_CLOSE);
}

} // namespace
