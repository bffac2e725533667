// Message output and entities: how an entity goes on the wire (declared
// length, chunked, closed connection, suppressed), the buffer boundaries of
// chunk framing, HTML escaping, URL-encoded pairs both ways, reading an
// inbound entity, activity options and the date text.
#include "jfqtest.h"

#include <cstring>
#include <ctime>

namespace {

using jfqtest::activity;

// An activity that may declare an entity, its status line already written.
void start_response(activity &a)
{
    a.act.flags |= JFQ0_AF_ENTITYALLOWED;
    JFQ0_Printf(&a.act, "HTTP/1.1 200 OK\n");
}

std::string head_of(const std::string &wire)
{
    size_t end = wire.find("\r\n\r\n");
    return end == std::string::npos ? wire : wire.substr(0, end + 4);
}

TEST(HttpOutput, UnknownLengthOnHttp11GoesOutInChunksFramedInPlace)
{
    activity a(2);
    start_response(a);
    ASSERT_EQ(0u, JFQ1_CreateEntity(a.handle(), JFQ1_MEDIA_TEXT_PLAIN, 0));
    std::string body(5000, 'b');
    ASSERT_EQ(0u, JFQ1_Put(a.handle(), body.data(), 2000));
    ASSERT_EQ(0u, JFQ1_Put(a.handle(), body.data() + 2000, 3000));
    ASSERT_EQ(0u, JFQ0_Put(&a.act, nullptr, 1, 0));
    ASSERT_EQ(3u, a.sent.size());
    EXPECT_EQ("HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\nTransfer-Encoding: chunked\r\n\r\n", a.sent[0]);
    EXPECT_EQ("ff3\r\n" + std::string(4083, 'b') + "\r\n", a.sent[1]);
    EXPECT_EQ("395\r\n" + std::string(917, 'b') + "\r\n0\r\n\r\n", a.sent[2]);
    EXPECT_EQ((std::vector<bool>{false, false, true}), a.last);
    EXPECT_EQ(5000u, a.act.out_count);
}

TEST(HttpOutput, ChunkedEntityWithoutBytesStillEndsWithTheZeroChunk)
{
    activity a(2);
    start_response(a);
    ASSERT_EQ(0u, JFQ1_CreateEntity(a.handle(), JFQ1_MEDIA_TEXT_HTML, 0));
    ASSERT_EQ(0u, JFQ1_Put(a.handle(), "", 0));
    ASSERT_EQ(0u, JFQ0_Put(&a.act, nullptr, 1, 0));
    ASSERT_EQ(2u, a.sent.size());
    EXPECT_EQ("0\r\n\r\n", a.sent[1]);
}

TEST(HttpOutput, UnknownLengthOnHttp10IsDelimitedByClosing)
{
    activity a(1);
    a.acb.flags |= JFQ0_CF_KEEPALIVE;
    start_response(a);
    ASSERT_EQ(0u, JFQ1_CreateEntity(a.handle(), JFQ1_MEDIA_TEXT_PLAIN, 0));
    std::string body(5000, 'c');
    ASSERT_EQ(0u, JFQ1_Put(a.handle(), body.data(), 5000));
    ASSERT_EQ(0u, JFQ0_Put(&a.act, nullptr, 1, 0));
    std::string wire = a.wire();
    EXPECT_EQ("HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\n\r\n", head_of(wire));
    EXPECT_EQ(body, wire.substr(head_of(wire).size()));
    EXPECT_TRUE(a.acb.flags & JFQ0_CF_CLOSE);
}

TEST(HttpOutput, WrongDeclaredLengthClosesTheConnection)
{
    activity a(2);
    a.acb.flags |= JFQ0_CF_KEEPALIVE;
    start_response(a);
    ASSERT_EQ(0u, JFQ1_CreateEntity(a.handle(), JFQ1_MEDIA_TEXT_PLAIN, 10));
    ASSERT_EQ(0u, JFQ1_Put(a.handle(), "12345678", 8));
    EXPECT_EQ(JFQ1_STC_BADOUTBOUNDENTITYLENGTH, JFQ0_Put(&a.act, nullptr, 1, 0));
    EXPECT_TRUE(a.acb.flags & JFQ0_CF_CLOSE);
    EXPECT_EQ("HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\nContent-Length: 10\r\n\r\n12345678", a.wire())
        << "the bytes written still go out";
}

TEST(HttpOutput, ExactDeclaredLengthKeepsTheConnection)
{
    activity a(2);
    a.acb.flags |= JFQ0_CF_KEEPALIVE;
    start_response(a);
    ASSERT_EQ(0u, JFQ1_CreateEntity(a.handle(), JFQ1_MEDIA_TEXT_PLAIN, 5));
    ASSERT_EQ(0u, JFQ1_Printf(a.handle(), "%s", "he"));
    ASSERT_EQ(0u, JFQ1_Put(a.handle(), "llo", 3));
    EXPECT_EQ(0u, JFQ0_Put(&a.act, nullptr, 1, 0));
    EXPECT_FALSE(a.acb.flags & JFQ0_CF_CLOSE);
    EXPECT_EQ("HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\nContent-Length: 5\r\n\r\nhello", a.wire());
}

TEST(HttpOutput, SuppressedEntitySendsTheHeaderSectionOnce)
{
    activity a(2);
    a.act.flags |= JFQ0_AF_SUPPRESSED;
    start_response(a);
    ASSERT_EQ(0u, JFQ1_CreateEntity(a.handle(), JFQ1_MEDIA_TEXT_PLAIN, 42));
    EXPECT_EQ(JFQ1_STC_OUTBOUNDENTITYSUPPRESSED, JFQ1_Put(a.handle(), "abc", 3));
    EXPECT_EQ(JFQ1_STC_OUTBOUNDENTITYSUPPRESSED, JFQ1_Put(a.handle(), "abc", 3));
    EXPECT_EQ(0u, JFQ0_Put(&a.act, nullptr, 1, 0));
    EXPECT_EQ("HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\nContent-Length: 42\r\n\r\n", a.wire());
}

TEST(HttpOutput, EntityDeclarationRules)
{
    activity a(2);
    EXPECT_EQ(JFQ1_STC_ENTITYCREATIONUNAVAILABLE, JFQ1_CreateEntity(a.handle(), 2, 0));
    a.act.flags |= JFQ0_AF_ENTITYALLOWED;
    EXPECT_EQ(JFQ1_STC_BADMEDIACODE, JFQ1_CreateEntity(a.handle(), 100000, 0));
    EXPECT_EQ(JFQ1_STC_ENTITYNOTCREATED, JFQ1_Put(a.handle(), "x", 1));
    EXPECT_EQ(0u, JFQ1_CreateEntity(a.handle(), 2, 0));
    EXPECT_EQ(JFQ1_STC_ENTITYCREATIONPERFORMED, JFQ1_CreateEntity(a.handle(), 2, 0));

    activity old(0);
    old.act.flags |= JFQ0_AF_ENTITYALLOWED;
    EXPECT_EQ(JFQ1_STC_MEDIANOTALLOWED, JFQ1_CreateEntity(old.handle(), 2, 0));
    EXPECT_EQ(0u, JFQ1_CreateEntity(old.handle(), 6, 10));
    EXPECT_EQ(0u, JFQ1_Put(old.handle(), "<p>", 3));
    EXPECT_EQ(0u, JFQ0_Put(&old.act, nullptr, 1, 0));
    EXPECT_EQ("<p>", old.wire()) << "HTTP/0.9 writes no header section";
}

TEST(HttpOutput, HeaderListSkipsBadCodesAndEmptyValues)
{
    activity a(2);
    const JFQ1_header_t list[] = {{JFQ1_HDR_SERVER, 3, "srv"}, {80, 3, "bad"}, {JFQ1_HDR_VIA, 0, "skipped"},
                                  {JFQ1_HDR_SOAPACTION, 1, "x"}};
    EXPECT_EQ(JFQ1_STC_HEADERCODEINVALID, JFQ0_SendHeaders(&a.act, 4, list));
    JFQ0_EndHeaders(&a.act);
    JFQ0_Put(&a.act, nullptr, 1, 0);
    EXPECT_EQ("Server: srv\r\nSoapAction: x\r\n\r\n", a.wire());
    EXPECT_TRUE(a.act.supplied[JFQ1_HDR_SERVER / 8] & (1 << (JFQ1_HDR_SERVER % 8)));
    EXPECT_FALSE(a.act.supplied[JFQ1_HDR_VIA / 8] & (1 << (JFQ1_HDR_VIA % 8)));
}

TEST(HttpOutput, ConnectionHeaderFollowsVersionAndClose)
{
    struct row {
        int32_t version;
        uint32_t cflags;
        const char *expect;
    };
    const row rows[] = {
        {2, JFQ0_CF_CLOSE, "Connection: Close\r\n\r\n"},
        {2, JFQ0_CF_KEEPALIVE, "\r\n"},
        {1, JFQ0_CF_KEEPALIVE, "Connection: Keep-Alive\r\n\r\n"},
        {1, JFQ0_CF_KEEPALIVE | JFQ0_CF_CLOSE, "\r\n"},
        {0, JFQ0_CF_CLOSE, ""},
    };
    for (const row &r : rows) {
        activity a(r.version);
        a.acb.flags = r.cflags;
        JFQ0_EndHeaders(&a.act);
        JFQ0_Put(&a.act, nullptr, 1, 0);
        EXPECT_EQ(r.expect, a.wire()) << r.version << "/" << r.cflags;
    }
}

TEST(HttpOutput, HtmlEscapingKeepsTheLineEndLast)
{
    activity a(2);
    const char text[] = "a<b>&\"c\"";
    ASSERT_EQ(0u, JFQ0_Put(&a.act, text, sizeof text - 1, JFQ0_PUT_ESCAPE | JFQ0_PUT_CRLF));
    ASSERT_EQ(0u, JFQ0_Put(&a.act, "<", 1, JFQ0_PUT_ESCAPE | JFQ0_PUT_CRLF));
    JFQ0_Put(&a.act, nullptr, 1, 0);
    EXPECT_EQ("a&lt;b&gt;&amp;&quot;c&quot;\r\n&lt;\r\n", a.wire());
}

TEST(HttpOutput, LongFormattedLinesStayWhole)
{
    activity a(2);
    start_response(a);
    ASSERT_EQ(0u, JFQ1_CreateEntity(a.handle(), JFQ1_MEDIA_TEXT_PLAIN, 0));
    std::string line(300, 'q');
    ASSERT_EQ(0u, JFQ1_Printf(a.handle(), "%s\nend", line.c_str()));
    JFQ1_Put(a.handle(), nullptr, 0);
    JFQ0_Put(&a.act, nullptr, 1, 0);
    std::string wire = a.wire();
    std::string expect_body = line + "\r\nend";
    char size[16];
    snprintf(size, sizeof size, "%zx\r\n", expect_body.size());
    EXPECT_EQ(std::string(size) + expect_body + "\r\n0\r\n\r\n", wire.substr(head_of(wire).size()));
}

TEST(HttpOutput, FormatStreamOfTheActivityWritesTheEntity)
{
    activity a(2);
    start_response(a);
    BSS1_format_t *stream = reinterpret_cast<BSS1_format_t *>(1);
    EXPECT_EQ(JFQ1_STC_ENTITYNOTCREATED, JFQ1_FormatHandle(a.handle(), &stream));
    EXPECT_EQ(nullptr, stream);
    ASSERT_EQ(0u, JFQ1_CreateEntity(a.handle(), JFQ1_MEDIA_TEXT_PLAIN, 11));
    ASSERT_EQ(0u, JFQ1_FormatHandle(a.handle(), &stream));
    ASSERT_NE(nullptr, stream);
    BSS1_PrintFormat(stream, "a=%d\n%s", 42, "tail");
    ASSERT_EQ(0u, JFQ1_Put(a.handle(), "!", 1));
    EXPECT_EQ(0u, JFQ0_Put(&a.act, nullptr, 1, 0));
    std::string wire = a.wire();
    EXPECT_EQ("a=42\r\ntail!", wire.substr(head_of(wire).size()));
}

TEST(HttpUrlEncoding, PairsAreEncodedAndJoined)
{
    activity a(1);
    a.act.flags |= JFQ0_AF_ENTITYALLOWED;
    ASSERT_EQ(0u, JFQ1_EncodeEntity(a.handle(), "a b", 3, "x=1&y", 5));
    ASSERT_EQ(0u, JFQ1_EncodeEntity(a.handle(), "k", 1, "%+\x01\xff", 4));
    JFQ0_Put(&a.act, nullptr, 1, 0);
    std::string wire = a.wire();
    EXPECT_EQ("Content-Type: application/x-www-form-urlencoded\r\n\r\n", head_of(wire));
    EXPECT_EQ("a+b=x%3d1%26y&k=%25%2b%01%ff", wire.substr(head_of(wire).size()));
    EXPECT_EQ(JFQ1_STC_BADSTRUCTURELENGTH, JFQ1_EncodeEntity(a.handle(), "k", 1, "", 0));

    activity other(1);
    other.act.flags |= JFQ0_AF_ENTITYALLOWED;
    ASSERT_EQ(0u, JFQ1_CreateEntity(other.handle(), JFQ1_MEDIA_TEXT_PLAIN, 0));
    EXPECT_EQ(JFQ1_STC_MEDIANOTALLOWED, JFQ1_EncodeEntity(other.handle(), "a", 1, "b", 1));
}

TEST(HttpUrlEncoding, LongValuesAreStagedAcrossWrites)
{
    activity a(1);
    a.act.flags |= JFQ0_AF_ENTITYALLOWED;
    std::string value(1000, '=');
    ASSERT_EQ(0u, JFQ1_EncodeEntity(a.handle(), "n", 1, value.data(), (uint32_t)value.size()));
    JFQ0_Put(&a.act, nullptr, 1, 0);
    std::string wire = a.wire();
    std::string expect = "n=";
    for (int i = 0; i < 1000; ++i)
        expect += "%3d";
    EXPECT_EQ(expect, wire.substr(head_of(wire).size()));
}

// An activity whose received entity is `bytes` (split into buffers of
// `piece` bytes), of media `code`, opened.
void receive(activity &a, const std::string &bytes, uint32_t code, size_t piece = 4096)
{
    JFQ0_cdb_t *cdb = JFQ0_CDB();
    JEN1_buffer_t **tail = &a.act.inbound;
    for (const std::string &p : jfqtest::pieces(bytes, piece)) {
        JEN1_buffer_t *b = nullptr;
        ASSERT_EQ(0u, JEN1_GetBuffer(&b, cdb->pool, 4096));
        memcpy(b->data, p.data(), p.size());
        b->length = (uint32_t)p.size();
        b->chain = nullptr;
        *tail = b;
        tail = &b->chain;
    }
    a.act.in_length = (uint32_t)bytes.size();
    a.act.in_media = cdb->mse[code];
    a.act.flags |= JFQ0_AF_INBOUNDREADY;
    uint32_t got_code = 0, length = 0;
    ASSERT_EQ(0u, JFQ1_OpenEntity(a.handle(), &got_code, &length));
    EXPECT_EQ(code, got_code);
    EXPECT_EQ(bytes.size(), length);
}

TEST(HttpUrlEncoding, DecodingPairs)
{
    struct row {
        const char *entity;
        JFQ1_stc_t status;
        const char *name;
        const char *value;
    };
    const row rows[] = {
        {"a+b=x%3D1", 0, "a b", "x=1"},
        {"a=1&b=2", 0, "a", "1"},
        {"k=%41%4a%4A", 0, "k", "AJJ"},
        {"=x", JFQ1_STC_BADENCODING, "", ""},
        {"abc", JFQ1_STC_BADENCODING, "", ""},
        {"a=b=c", JFQ1_STC_BADENCODING, "", ""},
        {"a=%4", JFQ1_STC_BADENCODING, "", ""},
        {"a=%zz", JFQ1_STC_BADENCODING, "", ""},
    };
    for (const row &r : rows) {
        for (size_t piece : {(size_t)1, (size_t)4096}) {
            activity a(2);
            receive(a, r.entity, JFQ1_MEDIA_FORM_URLENCODED, piece);
            char name[32], value[32];
            uint32_t nl = sizeof name, vl = sizeof value;
            ASSERT_EQ(r.status, JFQ1_DecodeEntity(a.handle(), name, &nl, value, &vl)) << r.entity;
            EXPECT_EQ(strlen(r.name), nl) << r.entity;
            EXPECT_EQ(strlen(r.value), vl) << r.entity;
            if (!r.status) {
                EXPECT_STREQ(r.name, name);
                EXPECT_STREQ(r.value, value);
            }
        }
    }
}

TEST(HttpUrlEncoding, SecondPairThenEndOfData)
{
    activity a(2);
    receive(a, "a=1&b=2", JFQ1_MEDIA_FORM_URLENCODED);
    char name[8], value[8];
    uint32_t nl = sizeof name, vl = sizeof value;
    ASSERT_EQ(0u, JFQ1_DecodeEntity(a.handle(), name, &nl, value, &vl));
    nl = sizeof name, vl = sizeof value;
    ASSERT_EQ(0u, JFQ1_DecodeEntity(a.handle(), name, &nl, value, &vl));
    EXPECT_STREQ("b", name);
    EXPECT_STREQ("2", value);
    nl = sizeof name, vl = sizeof value;
    EXPECT_EQ(JFQ1_STC_ENDOFDATA, JFQ1_DecodeEntity(a.handle(), name, &nl, value, &vl));

    activity text(2);
    receive(text, "a=1", JFQ1_MEDIA_TEXT_PLAIN);
    EXPECT_EQ(JFQ1_STC_MEDIANOTALLOWED, JFQ1_DecodeEntity(text.handle(), name, &nl, value, &vl));
}

TEST(HttpInboundEntity, ReadAcrossBuffersThenEndOfData)
{
    activity a(2);
    std::string body;
    for (int i = 0; i < 10000; ++i)
        body += (char)('a' + i % 26);
    char buf[3000];
    uint32_t n = sizeof buf;
    EXPECT_EQ(JFQ1_STC_ENTITYNOTOPEN, JFQ1_Get(a.handle(), buf, &n));
    uint32_t code, length;
    EXPECT_EQ(JFQ1_STC_INBOUNDENTITYUNAVAILABLE, JFQ1_OpenEntity(a.handle(), &code, &length));
    receive(a, body, JFQ1_MEDIA_OCTET_STREAM, 4096);
    EXPECT_TRUE(a.act.flags & JFQ0_AF_INBOUNDBINARY);
    std::string got;
    for (;;) {
        n = sizeof buf;
        JFQ1_stc_t st = JFQ1_Get(a.handle(), buf, &n);
        if (st) {
            EXPECT_EQ(JFQ1_STC_ENDOFDATA, st);
            EXPECT_EQ(0u, n);
            break;
        }
        got.append(buf, n);
    }
    EXPECT_EQ(body, got);
}

TEST(HttpActivityOptions, SizeAndStateRules)
{
    activity a(2);
    uint32_t newopts = JFQ1_AOPT_OUTBOUNDBINARY, old = 0xFFFFFFFF;
    EXPECT_EQ(JFQ1_STC_BADSTRUCTURELENGTH, JFQ1_ActivityOptions(a.handle(), 0, &newopts, &old));
    EXPECT_EQ(JFQ1_STC_BADSTRUCTURELENGTH, JFQ1_ActivityOptions(a.handle(), 5, &newopts, &old));
    EXPECT_EQ(0xFFFFFFFFu, old);
    EXPECT_EQ(0u, JFQ1_ActivityOptions(a.handle(), 2, &newopts, &old));
    EXPECT_EQ(0xFFFF0000u, old) << "two bytes of zero";
    EXPECT_EQ(0u, a.act.options);
    EXPECT_EQ(0u, JFQ1_ActivityOptions(a.handle(), 4, &newopts, &old));
    EXPECT_EQ(0u, old);
    EXPECT_EQ(JFQ1_AOPT_OUTBOUNDBINARY, a.act.options);
    a.act.flags |= JFQ0_AF_ENTITYALLOWED;
    ASSERT_EQ(0u, JFQ1_CreateEntity(a.handle(), JFQ1_MEDIA_TEXT_PLAIN, 1));
    EXPECT_EQ(JFQ1_STC_INVALIDACTIVITYSTATE, JFQ1_ActivityOptions(a.handle(), 4, &newopts, &old));
}

TEST(HttpDateText, ProtocolForm)
{
    struct tm t = {};
    t.tm_year = 94;
    t.tm_mon = 10;
    t.tm_mday = 6;
    t.tm_hour = 8;
    t.tm_min = 49;
    t.tm_sec = 37;
    t.tm_wday = 0;
    char text[30];
    JFQ0_GenerateUTS(text, &t);
    EXPECT_STREQ("Sun, 06 Nov 1994 08:49:37 GMT", text);
    time_t now = 1700000000;
    gmtime_r(&now, &t);
    JFQ0_GenerateUTS(text, &t);
    EXPECT_STREQ("Tue, 14 Nov 2023 22:13:20 GMT", text);
}

} // namespace
