// Requests of network paths and the reader of their rowsets: buffer
// sizes, the end of the rows, null values, overlaid columns, buffers that
// do not hold what they claim, and the rows a notification brought.
#include "fake_server.h"

using namespace ncsrq;
using fake::server;

using Rowsets = fake::Fixture;

namespace {

struct Reading {
    const SQL1_RowsetVector *v;
    SQL1_Handle rows;
    struct sqlda *out = nullptr;
    uint32_t next() { return v->fetch(rows.check, rows.object, out); }
    std::string value(int i) const
    {
        const sqlvar &s = out->sqlvar[i];
        return *s.sqlind < 0 ? "(null)" : std::string(static_cast<const char *>(s.sqldata), (size_t)s.sqllen);
    }
};

} // namespace

TEST_F(Rowsets, RequestGetsOneRowsetPerStatementAndGoesWithItsPath)
{
    server().columns = {fake::column(4, 452)};
    SQL1_Handle p{}, req{}, rows[3] = {};
    ASSERT_EQ(0u, open("NCS:{SOCKET=ip:#127.0.0.1[1918]} QZ/DS:{SERVER=SRVR01}", &p, PRODUCT_NOQUERY));
    SQL1_RequestArgs a{};
    a.request = &req;
    a.count = 3;
    a.rowsets = rows;
    const char text[] = "SELECT A FROM T.X;\0SELECT B FROM T.X;\0SELECT C FROM T.X;";
    a.texts = text;
    a.texts_length = sizeof text;
    ASSERT_EQ(0u, PathVector.create_request(p.check, p.object, &a));
    for (uint16_t i = 0; i < 3; ++i) {
        EXPECT_EQ(i + 1, JMB_CheckNumber(rows[i].check));
        EXPECT_EQ(700 + i, static_cast<Rowset *>(rows[i].object)->server_rowset);
    }
    EXPECT_EQ(500, static_cast<Request *>(req.object)->server_request);
    EXPECT_EQ(0u, vdm1ndp(JMB_CheckNumber(p.check), p.object));
    EXPECT_EQ(std::vector<int32_t>{500}, server().destroyed_requests) << "requests go before their path";
}

TEST_F(Rowsets, RowBufferSizeFollowsTheServerButNeverBelow4096)
{
    struct Case {
        int32_t server_size, offered;
    } cases[] = {{4095, 8192}, {4096, 4096}, {20000, 20000}};
    for (const Case &c : cases) {
        server().columns = {fake::column(8, 452)};
        server().server_size = c.server_size;
        server().offered.clear();
        server().buffers = {{fake::OldBuffer().row({"abcdefgh"}).bytes, 510}};
        SQL1_Handle req{}, rows{};
        request(&req, &rows);
        Reading r{rowsets(rows), rows};
        ASSERT_EQ(0u, r.v->output_sqlda(rows.check, rows.object, &r.out));
        ASSERT_EQ(0u, r.next());
        EXPECT_EQ("abcdefgh", r.value(0));
        ASSERT_EQ(1u, server().offered.size());
        EXPECT_EQ(c.offered, server().offered[0]) << c.server_size;
    }
}

TEST_F(Rowsets, EndOfRowsAndEmptyBuffers)
{
    struct Case {
        int32_t holds_more;
        uint32_t status;
    } cases[] = {{0, 514}, {1, 516}};
    for (const Case &c : cases) {
        server().columns = {fake::column(4, 452)};
        server().retrieval[2] = c.holds_more;
        server().buffers = {{fake::OldBuffer().bytes, 0}};
        SQL1_Handle req{}, rows{};
        request(&req, &rows);
        Reading r{rowsets(rows), rows};
        ASSERT_EQ(0u, r.v->output_sqlda(rows.check, rows.object, &r.out));
        EXPECT_EQ(c.status, r.next()) << "an empty buffer, server holds more: " << c.holds_more;
    }
}

TEST_F(Rowsets, LastBufferDeliversItsRowsThenEndsWithoutAnotherFetch)
{
    server().columns = {fake::column(3, 452), fake::column(3, 452)};
    server().buffers = {{fake::OldBuffer().row({"one", "uno"}).row({"two", nullptr}).bytes, 0},
                        {fake::OldBuffer().row({"six", ""}).bytes, 510}};
    SQL1_Handle req{}, rows{};
    request(&req, &rows);
    Reading r{rowsets(rows), rows};
    ASSERT_EQ(0u, r.v->output_sqlda(rows.check, rows.object, &r.out));
    EXPECT_EQ(std::string("C1"), std::string(r.out->sqlvar[0].sqlname, (size_t)r.out->sqlvar[0].sqlnamel));
    std::vector<std::string> got;
    while (r.next() == 0)
        got.push_back(r.value(0) + "/" + r.value(1));
    EXPECT_EQ((std::vector<std::string>{"one/uno", "two/(null)", "six/(null)"}), got)
        << "a value length of 0 or below is a null";
    EXPECT_EQ(2u, server().offered.size()) << "no fetch after the last buffer";
    EXPECT_EQ(514u, r.next());
}

TEST_F(Rowsets, BuffersThatOverrunWhatWasReceivedGiveAStatusAndNoRows)
{
    auto lying_count = fake::OldBuffer().row({"abc"});
    uint32_t many = 1000;
    memcpy(lying_count.bytes.data(), &many, 4);
    auto long_value = fake::OldBuffer().row({"abc"});
    int32_t huge = 5000;
    memcpy(long_value.bytes.data() + 4, &huge, 4);
    auto cut = fake::OldBuffer().row({"abc"}).row({"def"});
    cut.bytes.resize(cut.bytes.size() - 2);
    for (auto *b : {&lying_count, &long_value, &cut}) {
        server().columns = {fake::column(3, 452)};
        server().buffers = {{b->bytes, 510}};
        SQL1_Handle req{}, rows{};
        request(&req, &rows);
        Reading r{rowsets(rows), rows};
        ASSERT_EQ(0u, r.v->output_sqlda(rows.check, rows.object, &r.out));
        uint32_t st = 0;
        int n = 0;
        while ((st = r.next()) == 0)
            ++n;
        EXPECT_NE(514u, st);
        EXPECT_LE(n, 1) << "no row is read past the bytes received";
        EXPECT_EQ(514u, r.next()) << "nothing more is read from the buffer";
    }
}

TEST_F(Rowsets, OverlappingColumnsMarkTheShorterOne)
{
    server().columns = {fake::column(8, 452, 0), fake::column(2, 452, 4), fake::column(2, 452, 10)};
    SQL1_Handle req{}, rows{};
    request(&req, &rows);
    Reader *rd = static_cast<Rowset *>(rows.object)->reader;
    ASSERT_EQ(0u, ReaderReady(rd));
    EXPECT_EQ(0u, rd->columns[0].overlay);
    EXPECT_EQ(4u, rd->columns[1].overlay);
    EXPECT_EQ(0u, rd->columns[2].overlay);
    EXPECT_NE(std::string::npos, fake::trace().find("Column at offset 4, length 2, Overlays Column at offset 0, length 8"));
}

TEST_F(Rowsets, CachedNotificationRowsAreDeliveredInTurnAndRewound)
{
    server().columns = {fake::column(3, 452)};
    SQL1_Handle req{}, rows{};
    request(&req, &rows);
    Rowset *rs = static_cast<Rowset *>(rows.object);
    auto cache = std::make_unique<NotifyCache>();
    cache->retrieval[0] = 11;
    cache->retrieval[1] = 22;
    cache->buffers = 3;
    std::vector<std::vector<uint8_t>> bufs = {std::vector<uint8_t>(5, 'a'), std::vector<uint8_t>(6, 'b'),
                                              std::vector<uint8_t>(7, 'c')};
    auto put = [&](uint32_t v) {
        uint8_t b[4];
        memcpy(b, &v, 4);
        cache->block.insert(cache->block.end(), b, b + 4);
    };
    put(3);
    for (auto &b : bufs)
        put((uint32_t)b.size());
    for (auto &b : bufs)
        cache->block.insert(cache->block.end(), b.begin(), b.end());
    rs->cache = std::move(cache);
    const SQL1_RowsetVector *v = rowsets(rows);
    uint8_t out[16];
    uint32_t len = 0;
    EXPECT_EQ(0u, v->send_buffer(rows.check, rows.object, out, sizeof out, &len));
    EXPECT_EQ(5u, len);
    EXPECT_EQ(0u, v->send_buffer(rows.check, rows.object, out, sizeof out, &len));
    EXPECT_EQ(6u, len);
    EXPECT_EQ(510u, v->send_buffer(rows.check, rows.object, out, sizeof out, &len));
    EXPECT_EQ(7u, len);
    EXPECT_EQ('c', out[6]);
    EXPECT_EQ(510u, v->send_buffer(rows.check, rows.object, out, sizeof out, &len)) << "past the last: nothing read";
    EXPECT_EQ(0u, len);
    EXPECT_TRUE(server().offered.empty()) << "the cache answers without the server";

    uint32_t list[] = {3, 3, 0, 9, 0, 4, 77};
    EXPECT_EQ(304u, v->get_attributes(rows.check, rows.object, list, nullptr, nullptr));
    EXPECT_EQ(11u, list[2]);
    EXPECT_EQ(77u, list[6]) << "pairs after an unknown key keep their values";

    uint8_t small[4];
    rs->cache->length_entry = nullptr;
    rs->cache->delivered = 0;
    EXPECT_EQ(512u, v->send_buffer(rows.check, rows.object, small, sizeof small, &len))
        << "a cached buffer longer than the caller's is refused, not cut";
}

namespace {

// A path whose two ends both send character values as UTF-8 (or not), and a
// request of one statement on it with the client's code page (0: none).
void nls_request(SQL1_Handle *req, SQL1_Handle *rows, uint32_t codepage, bool both_ends)
{
    server().reserved1 = both_ends ? 0x110 : 0x10;
    SQL1_RequesterEnv env{};
    env.version = 400;
    env.flags = PRODUCT_NOQUERY;
    env.features = 0x110;
    snprintf(env.system_id, sizeof env.system_id, "OWNER1");
    SQL1_ServerEnv senv{};
    SQL1_Handle p{};
    std::string user, password = "secret";
    ASSERT_EQ(0u, vdm1ncp(0, nullptr, 500, 0, user.data(), password.data(), "", "", "", "1.2.3.4[5]", &env,
                          "NCS:{SOCKET=ip:#127.0.0.1[1918]} QZ/DS:{SERVER=SRVR01}", &senv, &p));
    const uint32_t attributes[] = {1, 9, codepage};
    SQL1_RequestArgs a{};
    a.request = req;
    a.count = 1;
    a.rowsets = rows;
    const char text[] = "SELECT A FROM T.X;";
    a.texts = text;
    a.texts_length = sizeof text;
    a.attributes = codepage ? attributes : nullptr;
    ASSERT_EQ(0u, PathVector.create_request(p.check, p.object, &a));
}

enum class Format { Old, FixedRows, Offsets };

void put16(std::vector<uint8_t> &b, size_t at, uint16_t v) { memcpy(b.data() + at, &v, 2); }

// One row of one column holding value, in the given format; a fixed column
// is padded with blanks to its declared length.
std::vector<uint8_t> one_value(Format f, const std::string &value, uint16_t declared, bool varying)
{
    if (f == Format::Old)
        return fake::OldBuffer().row({value.c_str()}).bytes;
    std::string field = varying ? value : value + std::string(declared - std::min<size_t>(value.size(), declared), ' ');
    std::vector<uint8_t> b(16, 0);
    uint32_t current = 0xFFFFFFFFu;
    memcpy(b.data(), &current, 4);
    put16(b, 6, 1);
    if (f == Format::FixedRows) {
        put16(b, 8, (uint16_t)field.size());
        b.insert(b.end(), field.begin(), field.end());
        return b;
    }
    put16(b, 4, 0x8000);
    std::vector<uint8_t> row(4, 0);
    put16(row, 0, 4);
    if (varying) {
        row.resize(6);
        put16(row, 4, (uint16_t)field.size());
    }
    row.insert(row.end(), field.begin(), field.end());
    put16(row, 2, (uint16_t)row.size());
    b.insert(b.end(), row.begin(), row.end());
    return b;
}

} // namespace

// Where a value lies: in the received buffer, or elsewhere.
static bool in_buffer(const SQL1_Handle &rows, const void *data)
{
    const std::vector<uint8_t> &b = static_cast<Rowset *>(rows.object)->reader->buffer;
    const uint8_t *d = static_cast<const uint8_t *>(data);
    return d >= b.data() && d < b.data() + b.size();
}

TEST_F(Rowsets, Utf8ValuesAreTranslatedIntoTheClientsCodePage)
{
    // "café ½" in UTF-8; ISO 8859-1 (819) holds it in 6 bytes. "abcd" needs
    // 8 bytes in UTF-16 (1200): it is cut in 4.
    const std::string cafe = "caf\xc3\xa9 \xc2\xbd", cafe819 = "caf\xe9 \xbd";
    // Fixed rows translate by the variable's SQL type (1014, 1015), the
    // other formats by the do-not-convert flag.
    struct Case {
        const char *what;
        Format format;
        uint16_t type, declared;
        bool varying;
        uint32_t codepage;
        std::string value;
        uint32_t status;
        std::string expected;
    } cases[] = {
        {"old, fixed", Format::Old, 452, 8, false, 819, cafe, 0, cafe819 + "  "},
        {"old, cut", Format::Old, 452, 4, false, 1200, "abcd", 59, ""},
        {"old, varying", Format::Old, 448, 20, true, 819, cafe, 0, cafe819},
        {"old, varying cut", Format::Old, 448, 6, true, 1200, "abcd", 59, ""},
        {"fixed rows", Format::FixedRows, 1014, 8, false, 819, cafe, 0, cafe819 + "  "},
        {"fixed rows, cut", Format::FixedRows, 1014, 4, false, 1200, "abcd", 59, ""},
        {"fixed rows, 1015 padded", Format::FixedRows, 1015, 10, false, 819, cafe, 0, cafe819 + "    "},
        {"offsets, fixed", Format::Offsets, 452, 8, false, 819, cafe, 0, cafe819 + "  "},
        {"offsets, cut", Format::Offsets, 452, 4, false, 1200, "abcd", 59, ""},
        {"offsets, varying", Format::Offsets, 448, 20, true, 819, cafe, 0, cafe819},
        {"offsets, varying cut", Format::Offsets, 448, 6, true, 1200, "abcd", 59, ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        fake::trace().clear();
        QZDS_ColumnListEntry e = fake::column(c.declared, c.type);
        e.flags = (int32_t)(VRS11_COL_NOCONVERT | (c.varying ? VRS11_COL_VARYING : 0u));
        server().columns = {e};
        server().buffers = {{one_value(c.format, c.value, c.declared, c.varying), 510}};
        SQL1_Handle req{}, rows{};
        nls_request(&req, &rows, c.codepage, true);
        Reading r{rowsets(rows), rows};
        ASSERT_EQ(0u, r.v->output_sqlda(rows.check, rows.object, &r.out));
        ASSERT_EQ(c.status, r.next());
        const sqlvar &v = r.out->sqlvar[0];
        EXPECT_FALSE(in_buffer(rows, v.sqldata)) << "translated into storage of its own";
        if (c.status == 0) {
            EXPECT_EQ(c.expected, r.value(0));
            if (c.varying) {
                EXPECT_EQ('\0', static_cast<const char *>(v.sqldata)[v.sqllen])
                    << "a terminating zero follows a shorter text";
            }
        } else {
            EXPECT_LE(v.sqllen, c.format == Format::FixedRows ? c.declared : c.declared - (c.varying ? 2 : 0))
                << "never more than the room";
            EXPECT_NE(std::string::npos, fake::trace().find("translate data truncation. codepage 1208->1200"))
                << fake::trace();
        }
        EXPECT_EQ(514u, r.next()) << "the row was completed and the buffer goes on";
    }
}

TEST_F(Rowsets, TranslationNeedsBothEndsAndTheClientsCodePage)
{
    const std::string cafe = "caf\xc3\xa9";
    struct Case {
        const char *what;
        uint32_t codepage;
        bool both_ends;
        uint32_t status;
        bool translated;
    } cases[] = {
        {"both ends and a code page", 819, true, 0, true},
        {"no code page", 0, true, 0, false},
        {"the server without UTF-8", 819, false, 0, false},
        {"a code page the library does not know", 77777, true, 1022, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        fake::trace().clear();
        QZDS_ColumnListEntry e = fake::column(20, 448);
        e.flags = (int32_t)(VRS11_COL_NOCONVERT | VRS11_COL_VARYING);
        server().columns = {e};
        server().buffers = {{one_value(Format::Offsets, cafe, 20, true), 510}};
        SQL1_Handle req{}, rows{};
        nls_request(&req, &rows, c.codepage, c.both_ends);
        Reading r{rowsets(rows), rows};
        ASSERT_EQ(0u, r.v->output_sqlda(rows.check, rows.object, &r.out));
        ASSERT_EQ(c.status, r.next());
        EXPECT_EQ(!c.translated, in_buffer(rows, r.out->sqlvar[0].sqldata));
        if (!c.translated) {
            EXPECT_EQ(cafe, r.value(0)) << "the value as it came";
        }
        if (c.status == 1022) {
            EXPECT_NE(std::string::npos, fake::trace().find("NLS2_TranslateString error")) << fake::trace();
        }
    }
}
