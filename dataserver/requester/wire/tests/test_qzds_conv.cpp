// Representation conversion of the opaque blocks: the buffer families,
// parameter buffers, rowset buffers (current and older formats, offset
// vectors, overlays, do-not-convert columns, malformed counts), the
// counted-text filler and the value conversions by SQL type.
#include "qzdsconv.h"
#include "jmbbase.h"
#include "jmbsqlda.h"

#include <gtest/gtest.h>

#include <string.h>
#include <string>
#include <vector>

namespace {

constexpr uint32_t LOCAL = JQTR_DREP_LOCAL;
constexpr uint32_t BIG = 0x00;
constexpr uint32_t EBCDIC = 0x11;

// Bytes as a big-endian peer lays them out.
struct BE {
    std::vector<uint8_t> b;
    BE &u16(uint16_t v)
    {
        b.push_back((uint8_t)(v >> 8));
        b.push_back((uint8_t)v);
        return *this;
    }
    BE &u32(uint32_t v)
    {
        u16((uint16_t)(v >> 16));
        return u16((uint16_t)v);
    }
    BE &raw(const char *s, size_t n)
    {
        b.insert(b.end(), s, s + n);
        return *this;
    }
    BE &byte(uint8_t v)
    {
        b.push_back(v);
        return *this;
    }
};

uint32_t le32(const uint8_t *p)
{
    uint32_t v;
    memcpy(&v, p, 4);
    return v;
}
uint16_t le16(const uint8_t *p)
{
    uint16_t v;
    memcpy(&v, p, 2);
    return v;
}

// A parameter buffer of 32-bit integer values from a big-endian peer.
std::vector<uint8_t> int_parameters(std::initializer_list<uint32_t> values)
{
    BE p;
    p.u32((uint32_t)values.size());
    for (uint32_t v : values)
        p.u16(4).u16(SQL_TYP_INTEGER).byte(0).u32(v);
    return p.b;
}

TEST(QzdsFamilies, WhenBytesAreTranslated)
{
    // Empty: no storage, or capacity + 1 bytes for a buffer that comes back.
    QZDS_XBuffer empty{7, -1, 9, nullptr};
    QZDS_Buffer local{};
    EXPECT_EQ(0u, QZDS_BufferFromTransmitted(QZDS_FAM_ALLOC, BIG, &empty, &local));
    EXPECT_EQ(nullptr, local.data);
    EXPECT_EQ(7, local.word);
    EXPECT_EQ(0u, QZDS_BufferFromTransmitted(QZDS_FAM_CALLER, BIG, &empty, &local));
    ASSERT_NE(nullptr, local.data);
    EXPECT_EQ(9, local.capacity);
    QZDS_BufferFreeLocal(&local);
    QZDS_XBuffer none{7, -1, 0, nullptr};
    EXPECT_EQ(0u, QZDS_BufferFromTransmitted(QZDS_FAM_ROWSET, BIG, &none, &local));
    EXPECT_EQ(nullptr, local.data);

    // Lengths 0 to 3 travel untranslated even between different representations.
    uint8_t four[4] = {0, 0, 0, 1};
    QZDS_XBuffer shortx{0, 3, 3, four};
    EXPECT_EQ(0u, QZDS_BufferFromTransmitted(QZDS_FAM_ALLOC, BIG, &shortx, &local));
    EXPECT_EQ(0, memcmp(local.data, four, 4));
    QZDS_BufferFreeLocal(&local);

    // A parameter buffer is translated entry by entry.
    std::vector<uint8_t> params = int_parameters({0x01020304});
    QZDS_XBuffer px{0, (int32_t)params.size() - 1, (int32_t)params.size() - 1, params.data()};
    EXPECT_EQ(0u, QZDS_BufferFromTransmitted(QZDS_FAM_ALLOC, BIG, &px, &local));
    EXPECT_EQ(1u, le32(local.data));
    EXPECT_EQ(4, le16(local.data + 4));
    EXPECT_EQ(SQL_TYP_INTEGER, le16(local.data + 6));
    EXPECT_EQ(0x01020304u, le32(local.data + 9));
    QZDS_BufferFreeLocal(&local);
    // From a peer of the same representation the bytes stand.
    EXPECT_EQ(0u, QZDS_BufferFromTransmitted(QZDS_FAM_ALLOC, LOCAL, &px, &local));
    EXPECT_EQ(0, memcmp(local.data, params.data(), params.size()));
    QZDS_BufferFreeLocal(&local);

    // A reply longer than the caller's storage is refused, nothing written.
    uint8_t storage[4] = {0xEE, 0xEE, 0xEE, 0xEE};
    QZDS_Buffer caller{0, -1, 2, storage};
    EXPECT_EQ((uint32_t)QZDS_CONV_MALFORMED, QZDS_BufferFromTransmitted(QZDS_FAM_CALLER, BIG, &shortx, &caller));
    EXPECT_EQ(0xEE, storage[0]);
}

TEST(QzdsFamilies, DescriptorImageFromSixteenBytes)
{
    BE img;
    img.raw("SQLDA   ", 8).u32(16 + 68).u16(1).u16(1);
    std::vector<uint8_t> entry(68, 0);
    entry[1] = (uint8_t)SQL_TYP_INTEGER;    // big-endian 496 = 0x01F0
    entry[0] = 0x01;
    entry[1] = 0xF0;
    img.b.insert(img.b.end(), entry.begin(), entry.end());
    QZDS_XBuffer x{0, (int32_t)img.b.size() - 1, (int32_t)img.b.size() - 1, img.b.data()};
    QZDS_Buffer local{};
    EXPECT_EQ(0u, QZDS_BufferFromTransmitted(QZDS_FAM_IMAGE, BIG, &x, &local));
    EXPECT_EQ(84u, le32(local.data + 8));
    EXPECT_EQ(1, le16(local.data + 14));
    EXPECT_EQ(SQL_TYP_INTEGER, le16(local.data + 16));
    QZDS_BufferFreeLocal(&local);
    // Fifteen bytes stay as they came.
    QZDS_XBuffer shortx{0, 14, 14, img.b.data()};
    EXPECT_EQ(0u, QZDS_BufferFromTransmitted(QZDS_FAM_IMAGE, BIG, &shortx, &local));
    EXPECT_EQ(0, memcmp(local.data, img.b.data(), 15));
    QZDS_BufferFreeLocal(&local);
    // An sqld beyond the bytes received is refused.
    BE bad;
    bad.raw("SQLDA   ", 8).u32(0).u16(9).u16(9).raw("xxxxxxxx", 8);
    QZDS_XBuffer bx{0, (int32_t)bad.b.size() - 1, 0, bad.b.data()};
    EXPECT_NE(0u, QZDS_BufferFromTransmitted(QZDS_FAM_IMAGE, BIG, &bx, &local));
    EXPECT_EQ(nullptr, local.data);
}

TEST(QzdsParameters, StopsWhereTheDestinationEnds)
{
    std::vector<uint8_t> src = int_parameters({1, 2, 3});
    // Room for the count and one entry (4 + 9) plus a byte: the second header does not fit.
    std::vector<uint8_t> dst(14, 0xEE);
    EXPECT_EQ((uint32_t)QZDS_CONV_NOROOM, Translate_QZDS_Buffer(BIG, src.data(), (uint32_t)src.size(), dst.data(),
                                                                (uint32_t)dst.size()));
    EXPECT_EQ(1u, le32(dst.data() + 9));
    EXPECT_EQ(0xEE, dst[13]);
    // An entry whose value runs past the bytes received.
    std::vector<uint8_t> cut(src.begin(), src.end() - 2);
    std::vector<uint8_t> room(64);
    EXPECT_EQ((uint32_t)QZDS_CONV_MALFORMED,
              Translate_QZDS_Buffer(BIG, cut.data(), (uint32_t)cut.size(), room.data(), (uint32_t)room.size()));
    EXPECT_EQ(0u, Translate_QZDS_Buffer(BIG, src.data(), (uint32_t)src.size(), room.data(), (uint32_t)room.size()));
    EXPECT_EQ(3u, le32(room.data() + 4 + 2 * 9 + 5));
}

// Columns of the rowset tests: an INTEGER at 0, a SMALLINT overlaid on its
// low half, a CHAR(4) at 4 and a binary at 8.
const VRS11_Column fixed_cols[] = {
    {SQL_TYP_INTEGER, 0, 4, 0, 0},
    {SQL_TYP_SMALL, 2, 2, 1, 0},
    {SQL_TYP_CHAR, 4, 4, 0, 0},
    {1006, 8, 2, 0, 0},
};

BE current_header(uint16_t format, uint16_t rows, uint16_t rowlen)
{
    BE b;
    b.u32(0xFFFFFFFFu).u16(format).u16(rows).u16(rowlen).raw("\0\0\0\0\0\0", 6);
    return b;
}

TEST(QzdsRowsetBuffer, FixedRowsFromABigEndianEbcdicPeer)
{
    BE b = current_header(0, 2, 10);
    for (uint32_t r = 0; r < 2; ++r)
        b.u32(0x01020304 + r).raw("\xC1\xC2\xC3\xC4", 4).byte(0xAB).byte(0xCD);
    VRS11_Layout layout{0, 4, fixed_cols};
    // Integers big-endian, characters EBCDIC.
    EXPECT_EQ(0u, VRS11_TranslateBuffer(0, &layout, 0x10, b.b.data(), (uint32_t)b.b.size()));
    EXPECT_EQ(2u, le32(b.b.data()));
    EXPECT_EQ((uint32_t)VRS11_CURRENT_FORMAT, layout.marks);
    // The overlaid column is not converted again: the integer reads right.
    EXPECT_EQ(0x01020304u, le32(b.b.data() + 16));
    EXPECT_EQ(0x01020305u, le32(b.b.data() + 26));
    EXPECT_EQ(0, memcmp(b.b.data() + 20, "ABCD", 4));
    EXPECT_EQ(0xAB, b.b[24]);
}

TEST(QzdsRowsetBuffer, SameRepresentationOnlyTakesTheRowCount)
{
    std::vector<uint8_t> buf(16 + 20, 0x33);
    uint32_t marker = 0xFFFFFFFFu;
    uint16_t format = 0x8000, rows = 2, rowlen = 10;
    memcpy(&buf[0], &marker, 4);
    memcpy(&buf[4], &format, 2);
    memcpy(&buf[6], &rows, 2);
    memcpy(&buf[8], &rowlen, 2);
    std::vector<uint8_t> before = buf;
    VRS11_Layout layout{0, 4, fixed_cols};
    EXPECT_EQ(0u, VRS11_TranslateBuffer(0, &layout, LOCAL, buf.data(), (uint32_t)buf.size()));
    EXPECT_EQ(2u, le32(buf.data()));
    EXPECT_TRUE(std::equal(buf.begin() + 4, buf.end(), before.begin() + 4));
    EXPECT_EQ((uint32_t)(VRS11_CURRENT_FORMAT | VRS11_OFFSET_VECTORS), layout.marks);

    // An older-format buffer from the same representation is left as it is.
    std::vector<uint8_t> old(12, 0x44);
    old[0] = 1;
    old[1] = old[2] = old[3] = 0;
    before = old;
    VRS11_Layout fresh{0, 1, fixed_cols};
    EXPECT_EQ(0u, VRS11_TranslateBuffer(0, &fresh, LOCAL, old.data(), (uint32_t)old.size()));
    EXPECT_EQ(before, old);
}

TEST(QzdsRowsetBuffer, OffsetVectorsAndDoNotConvert)
{
    const VRS11_Column cols[] = {
        {SQL_TYP_INTEGER, 0, 4, 0, 0},
        {SQL_TYP_VARCHAR, 0, 10, 0, VRS11_COL_VARYING | VRS11_COL_NOCONVERT},
    };
    // Row: offsets 6 and 10, total 15; the integer; the varying value "AB" in EBCDIC.
    BE b = current_header(0x8000, 1, 0);
    b.u16(6).u16(10).u16(15).u32(7).u16(3).raw("\xC1\xC2\xC3", 3);
    VRS11_Layout layout{0, 2, cols};
    EXPECT_EQ(0u, VRS11_TranslateBuffer(0, &layout, 0x10, b.b.data(), (uint32_t)b.b.size()));
    const uint8_t *row = b.b.data() + 16;
    EXPECT_EQ(6, le16(row));
    EXPECT_EQ(10, le16(row + 2));
    EXPECT_EQ(15, le16(row + 4));
    EXPECT_EQ(7u, le32(row + 6));
    EXPECT_EQ(3, le16(row + 10));
    EXPECT_EQ(0, memcmp(row + 12, "\xC1\xC2\xC3", 3));    // kept as sent
}

TEST(QzdsRowsetBuffer, OlderFormatWithNulls)
{
    const VRS11_Column cols[] = {{SQL_TYP_INTEGER, 0, 4, 0, 0}, {SQL_TYP_CHAR, 0, 2, 0, 0}};
    BE b;
    b.u32(2).u32(4).u32(9).u32(0xFFFFFFFFu).u32(0xFFFFFFFFu).u32(2).raw("\xC1\xC2", 2);
    VRS11_Layout layout{0, 2, cols};
    EXPECT_EQ(0u, VRS11_TranslateBuffer(0, &layout, 0x10, b.b.data(), (uint32_t)b.b.size()));
    EXPECT_EQ(2u, le32(b.b.data()));
    EXPECT_EQ(9u, le32(b.b.data() + 8));
    EXPECT_EQ(0xFFFFFFFFu, le32(b.b.data() + 12));
    EXPECT_EQ(0, memcmp(b.b.data() + 24, "AB", 2));
}

// Counts, lengths and offsets beyond the bytes received give a status.
TEST(QzdsRowsetBuffer, MalformedBuffersAreRefused)
{
    struct Case {
        const char *what;
        BE buffer;
        uint32_t columns;
    };
    BE rows_beyond = current_header(0, 3, 10);
    rows_beyond.raw("0123456789", 10);
    BE total_beyond = current_header(0x8000, 1, 0);
    total_beyond.u16(6).u16(10).u16(200).u32(7);
    BE offset_beyond = current_header(0x8000, 1, 0);
    offset_beyond.u16(60).u16(10).u16(12).u32(7).u16(0);
    BE old_length = BE().u32(1).u32(4).u32(1).u32(50);
    BE short_header = BE().u32(0xFFFFFFFFu).u16(0);
    std::vector<Case> cases = {
        {"row count beyond the buffer", rows_beyond, 4},
        {"row total beyond the buffer", total_beyond, 2},
        {"column offset beyond its row", offset_beyond, 2},
        {"older value length beyond the buffer", old_length, 2},
        {"current header cut", short_header, 2},
    };
    const VRS11_Column cols[] = {
        {SQL_TYP_INTEGER, 0, 4, 0, 0}, {SQL_TYP_VARCHAR, 0, 10, 0, VRS11_COL_VARYING},
        {SQL_TYP_CHAR, 4, 4, 0, 0},    {1006, 8, 2, 0, 0}};
    for (Case &c : cases) {
        SCOPED_TRACE(c.what);
        // An exact-size heap copy: the sanitizer reports any read past it.
        std::vector<uint8_t> exact(c.buffer.b);
        VRS11_Layout layout{0, c.columns, cols};
        EXPECT_EQ((uint32_t)QZDS_CONV_MALFORMED,
                  VRS11_TranslateBuffer(0, &layout, BIG, exact.data(), (uint32_t)exact.size()));
    }
}

TEST(QzdsCountedText, FillsWithinCapacity)
{
    struct Case {
        int32_t capacity;
        const char *source;
        int32_t n;
        std::string expect;
        int32_t length;
        uint32_t cut;
    };
    const Case cases[] = {
        {31, "SRVR01", 0, "SRVR01", 6, 0},     // a C string with its zero
        {31, "SRVR01", 6, "SRVR01", 6, 0},     // n bytes, a zero appended and counted
        {31, "AB\0", 3, "AB", 2, 0},           // n bytes ending in a zero
        {3, "SRVR01", 0, "SRV", 3, 1},         // cut at the capacity
        {5, "SRVR01", 6, "SRVR0", 5, 1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.expect);
        struct {
            int32_t capacity, length;
            char chars[40];
        } t;
        memset(t.chars, 0x7F, sizeof t.chars);
        t.capacity = c.capacity;
        EXPECT_EQ(c.cut, QZDS_FillCountedText(&t.capacity, c.source, c.n));
        EXPECT_EQ(c.capacity, t.capacity);
        EXPECT_EQ(c.length, t.length);
        EXPECT_EQ(c.expect, std::string(t.chars));
        EXPECT_EQ(0x7F, t.chars[c.capacity + 1]);
    }
}

TEST(QzdsValues, ConversionBySqlType)
{
    struct Case {
        int32_t type;
        uint32_t drep;
        std::vector<uint8_t> in, out;
    };
    const Case cases[] = {
        {SQL_TYP_INTEGER, BIG, {0, 0, 1, 2}, {2, 1, 0, 0}},
        {SQL_TYP_INTEGER + 1, BIG, {0, 0, 1, 2}, {2, 1, 0, 0}},
        {SQL_TYP_SMALL, BIG, {1, 2}, {2, 1}},
        {SQL_TYP_SMALL, EBCDIC, {1, 2}, {1, 2}},
        {SQL_TYP_CHAR, EBCDIC, {0xC1, 0x40}, {'A', ' '}},
        {SQL_TYP_CHAR, BIG, {0xC1, 0x40}, {0xC1, 0x40}},
        {1006, 0x10, {0xC1, 0x02}, {0xC1, 0x02}},
        {SQL_TYP_FLOAT, BIG, {0x3F, 0xF0, 0, 0, 0, 0, 0, 0}, {0, 0, 0, 0, 0, 0, 0xF0, 0x3F}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.type);
        std::vector<uint8_t> v = c.in;
        jmbconv(c.drep, c.type, v.data(), (int32_t)v.size());
        EXPECT_EQ(c.out, v);
    }
}

} // namespace
