// The rowset service: control blocks, buffers and vector tables, columns,
// rows and subviews, value and record emission, and the VRS11 byte
// fixtures of the rowset buffer.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "prb1.h"
#include "vrs1.h"

using namespace vrs1;

namespace {

struct Service : ::testing::Test {
    void SetUp() override { ASSERT_EQ(0u, Initialize()); }
    void TearDown() override { EXPECT_EQ(0u, Terminate()); }
};

Column *column(Collector *c, const char *name, int16_t type, uint16_t length, uint16_t sequence, uint32_t attributes,
               uint16_t recordOffset = 0, uint32_t *status = nullptr, uint16_t function = 0)
{
    Column *col = nullptr;
    uint32_t st = CreateColumn(c->check, c, name, (uint16_t)strlen(name), nullptr, 0, nullptr, 0, nullptr, 0, type,
                               length, recordOffset, 0, 0, sequence, attributes, function, &col);
    if (status)
        *status = st;
    return col;
}

std::vector<uint8_t> bytes(std::initializer_list<int> b)
{
    std::vector<uint8_t> v;
    for (int x : b)
        v.push_back((uint8_t)x);
    return v;
}

} // namespace

TEST_F(Service, ControlBlocksBuffersAndVectorTables)
{
    EXPECT_EQ(0u, FreeControlBlock(HEADER, nullptr)) << "a null block frees nothing";
    void *b = BuildControlBlock(HEADER);
    ASSERT_NE(nullptr, b);
    EXPECT_EQ(0, memcmp(b, "RSBH", 4));
    EXPECT_EQ(ABEND, FreeControlBlock(7, b)) << "unknown class: nothing freed";
    EXPECT_EQ(1u, InUse(HEADER));
    EXPECT_EQ(0u, FreeControlBlock(HEADER, b));
    EXPECT_EQ(0u, InUse(HEADER));

    Header *h = nullptr;
    ASSERT_EQ(0u, CreateBufferHeader(&h, nullptr));
    EXPECT_EQ(NO_LIMIT, h->firstRows);
    EXPECT_EQ(50, h->rowsPerTable);
    ASSERT_EQ(0u, CreateBuffer(h, 100));
    EXPECT_EQ(8192, h->buffer->size);
    EXPECT_EQ(8173, h->freeBytes);
    ASSERT_EQ(0u, CreateBuffer(h, 20000));
    EXPECT_EQ(20000, h->buffer->size);
    EXPECT_EQ(2, h->bufferCount);
    h->vectorColumns = 2;
    ASSERT_NE(nullptr, CreateVectorTable(h));
    ASSERT_NE(nullptr, CreateVectorTable(h));
    EXPECT_EQ(0u, FreeVectorTable(h, h->tables));
    EXPECT_EQ(nullptr, h->table) << "freeing the first table frees all of them";
    EXPECT_EQ(0, h->tableCount);

    h->firstRows = 3;
    h->scope = 0x28;
    Header *copy = nullptr;
    ASSERT_EQ(0u, CreateBufferHeader(&copy, h));
    EXPECT_EQ(3, copy->firstRows);
    EXPECT_EQ(0x28, copy->scope);
    EXPECT_EQ(nullptr, copy->buffers) << "a copy shares no buffers";
    EXPECT_EQ(0u, FreeBufferHeader(copy));
    EXPECT_EQ(0u, FreeBufferHeader(h));
}

TEST_F(Service, ColumnsOrderNumberAndRefuse)
{
    Collector *c = nullptr;
    ASSERT_EQ(0u, CreateCollector(0, nullptr, &c, 2));
    uint32_t st;
    column(c, "B", 496, 4, 2, A_OUTPUT);
    column(c, "A", 452, 8, 1, A_OUTPUT);
    column(c, "C", 448, 12, 3, A_OUTPUT);
    Column *hidden = column(c, "H", 496, 4, 9, A_HIDDEN);
    EXPECT_EQ(nullptr, column(c, "D", 496, 4, 2, A_OUTPUT, 0, &st));
    EXPECT_EQ(DUPLICATE_SEQUENCE, st);
    EXPECT_EQ(nullptr, column(c, "E", 496, 4, 5, A_MARKED, 0, &st));
    EXPECT_EQ(BAD_ATTRIBUTE, st);
    EXPECT_EQ(3u, c->working->outputCount) << "failures leave the counts";
    std::string order;
    for (Column *col = c->working->columns; col; col = col->nextOutput)
        order += col->name;
    EXPECT_EQ("ABCH", order);
    EXPECT_EQ(0u, EndColumnBuild(c->check, c));
    EXPECT_EQ(4, hidden->number);
    EXPECT_EQ(12u, c->working->fixedLength);
    EXPECT_EQ(1u, c->working->variable);
    Column *count = column(c, "N", 452, 10, 4, A_OUTPUT, 0, &st, FN_COUNT);
    ASSERT_NE(nullptr, count);
    EXPECT_EQ(496, count->type);
    EXPECT_EQ(4, count->length);
    EXPECT_EQ(1u, count->comparison);
    Collector *shared = nullptr;
    ASSERT_EQ(0u, CreateCollector(0, nullptr, &shared, 1));
    Column *f = column(shared, "F", 496, 4, 1, A_FILTER);
    ASSERT_NE(nullptr, f);
    EXPECT_EQ(K_OUTPUT_FILTER, f->kind) << "a shared view keeps its filter columns";
    EXPECT_EQ(0u, DestroyCollector(shared->check, shared));
    EXPECT_EQ(0u, DestroyCollector(c->check, c));
    EXPECT_EQ(0u, InUse(COLUMN));
}

TEST_F(Service, RowsSubviewsAndTheRowStreamFixture)
{
    Collector *c = nullptr;
    ASSERT_EQ(0u, CreateCollector(0, nullptr, &c, 2));
    Column *fixed = column(c, "F", 452, 8, 1, A_OUTPUT);
    Column *var = column(c, "V", 448, 12, 2, A_OUTPUT);
    ASSERT_EQ(0u, EndColumnBuild(c->check, c));
    EXPECT_EQ(0u, AcceptSubview(c->check, c)) << "nothing to accept";
    ASSERT_EQ(0u, StartSubview(c->check, c));
    for (const char *v : {"ABCDEFGH", "12345678"}) {
        ASSERT_EQ(0u, StartRow(c->check, c));
        EXPECT_EQ(ROW_STARTED, StartRow(c->check, c));
        ASSERT_EQ(0u, EmitData(fixed->check, fixed, v, 8));
        ASSERT_EQ(0u, EmitEmpty(var->check, var));
        ASSERT_EQ(0u, AcceptRow(c->check, c, 1));
        EXPECT_EQ(ROW_ACCEPTED, AbandonRow(c->check, c));
        EXPECT_EQ(ROW_ACCEPTED, AcceptRow(c->check, c, 1));
    }
    // Emission lengths of a variable column of length 12.
    ASSERT_EQ(0u, StartRow(c->check, c));
    char data[5000] = {0};
    EXPECT_EQ(0u, EmitData(var->check, var, data, 10));
    EXPECT_EQ(BAD_LENGTH, EmitData(var->check, var, data, 11));
    EXPECT_EQ(BAD_LENGTH, EmitData(var->check, var, data, 4001));
    EXPECT_EQ(BAD_LENGTH, EmitData(var->check, var, data, -1));
    EXPECT_EQ(0u, AbandonRow(c->check, c));
    EXPECT_EQ(ROW_ABANDONED, AbandonRow(c->check, c));
    ASSERT_EQ(2u, c->working->rowCount);

    // Two rows of a fixed 8-byte column and a null variable column: 36 bytes.
    uint8_t area[64];
    uint32_t rows = 0, written = 0;
    ASSERT_EQ(0u, EncodeRowStream(c->working, 0, area, sizeof area, &rows, &written));
    EXPECT_EQ(2u, rows);
    ASSERT_EQ(36u, written);
    std::vector<uint8_t> want = bytes({2, 0, 0, 0, 8, 0, 0, 0});
    for (char ch : std::string("ABCDEFGH")) want.push_back((uint8_t)ch);
    for (int b : {0, 0, 0, 0, 8, 0, 0, 0}) want.push_back((uint8_t)b);
    for (char ch : std::string("12345678")) want.push_back((uint8_t)ch);
    for (int b : {0, 0, 0, 0}) want.push_back((uint8_t)b);
    EXPECT_EQ(want, std::vector<uint8_t>(area, area + written));
    // A row is written whole or not at all; a 4-byte area holds no row.
    ASSERT_EQ(0u, EncodeRowStream(c->working, 0, area, 30, &rows, &written));
    EXPECT_EQ(1u, rows);
    EXPECT_EQ(20u, written);
    EXPECT_EQ(515u, EncodeRowStream(c->working, 0, area, 3, &rows, &written));

    // Abandoning a subview of 60 rows leaves the rows and tables as they were.
    uint16_t tables = c->working->tableCount;
    ASSERT_EQ(0u, StartSubview(c->check, c));
    for (int k = 0; k < 60; ++k) {
        ASSERT_EQ(0u, StartRow(c->check, c));
        ASSERT_EQ(0u, EmitData(fixed->check, fixed, "ZZZZZZZZ", 8));
        ASSERT_EQ(0u, AcceptRow(c->check, c, 1));
    }
    EXPECT_EQ(62u, c->working->rowCount);
    EXPECT_GT(c->working->tableCount, tables);
    ASSERT_EQ(0u, AbandonSubview(c->check, c));
    EXPECT_EQ(2u, c->working->rowCount);
    EXPECT_EQ(tables, c->working->tableCount);
    ASSERT_EQ(0u, EncodeRowStream(c->working, 0, area, sizeof area, &rows, &written));
    EXPECT_EQ(36u, written);
    // With count flag 0 the row keeps its slot.
    ASSERT_EQ(0u, StartRow(c->check, c));
    ASSERT_EQ(0u, AcceptRow(c->check, c, 0));
    EXPECT_EQ(2u, c->working->rowCount);
    EXPECT_EQ(0u, DestroyCollector(c->check, c));
}

TEST_F(Service, RejectFlagCountsRowsAsFiltered)
{
    Collector *c = nullptr;
    ASSERT_EQ(0u, CreateCollector(0, nullptr, &c, 2));
    column(c, "F", 496, 4, 1, A_OUTPUT);
    EndColumnBuild(c->check, c);
    ASSERT_EQ(0u, ConfigureScope(c->check, c, 0, 0, 0, 1, 0, 0, 0));
    EXPECT_EQ(NO_LIMIT, c->working->firstRows) << "limits of 0 keep no limit";
    StartSubview(c->check, c);
    for (int k = 0; k < 3; ++k) {
        StartRow(c->check, c);
        ASSERT_EQ(0u, AcceptRow(c->check, c, 1));
    }
    EXPECT_EQ(0u, c->working->rowCount);
    EXPECT_EQ(3u, c->working->filteredCount);
    EXPECT_EQ(0u, DestroyCollector(c->check, c));
}

TEST_F(Service, CodePageValuesAreHeldInUtf8AndTruncationCommitsNothing)
{
    Collector *c = nullptr;
    ASSERT_EQ(0u, CreateCollector(0, nullptr, &c, 2));
    Column *v = column(c, "N", 1018, 8, 1, A_OUTPUT);
    ASSERT_TRUE(v->flags & F_NLS);
    NlsContext ctx{0x10000, NLS2_CP_ISO8859_1, 2};
    v->context = &ctx;
    EndColumnBuild(c->check, c);
    StartSubview(c->check, c);
    StartRow(c->check, c);
    ASSERT_EQ(0u, EmitData(v->check, v, "\xE9t\xE9", 3)) << "5 bytes of UTF-8 fit in 6";
    uint8_t *before = c->working->write;
    EXPECT_EQ(TRUNCATED, EmitData(v->check, v, "\xE9\xE9\xE9\xE9", 4)) << "8 bytes do not fit in 6";
    EXPECT_EQ(before, c->working->write) << "nothing committed";
    ASSERT_EQ(0u, AcceptRow(c->check, c, 1));
    uint8_t area[32];
    uint32_t rows, written;
    ASSERT_EQ(0u, EncodeRowStream(c->working, 0, area, sizeof area, &rows, &written));
    EXPECT_EQ(std::string("\x05\0\0\0\xC3\xA9t\xC3\xA9", 9), std::string(reinterpret_cast<char *>(area + 4), 9));
    EXPECT_EQ(0u, DestroyCollector(c->check, c));
}

TEST_F(Service, RecordEmissionAndTheBlockFixtures)
{
    // Offset-table rows: a fixed column of 4 and a variable column of 12.
    Collector *c = nullptr;
    ASSERT_EQ(0u, CreateCollector(0, nullptr, &c, 2));
    column(c, "F", 496, 4, 1, A_OUTPUT, 0);
    column(c, "V", 448, 12, 2, A_OUTPUT, 4);
    ASSERT_EQ(0u, ConfigureScope(c->check, c, 0, 0, 0, 0, 0, 1, 16));
    uint8_t rec[16] = {1, 2, 3, 4, 3, 0, 'a', 'b', 'c'};
    ASSERT_EQ(0u, EmitRecord(c->check, c, rec, 16));
    uint8_t area[128];
    uint32_t written = 0;
    ASSERT_EQ(0u, EncodeBlock(c->working, c->working->buffer, area, sizeof area, &written));
    std::vector<uint8_t> want = bytes({0xFF, 0xFF, 0xFF, 0xFF, 0x00, 0x80, 1, 0, 16, 0, 0, 0, 0, 0, 0, 0,
                                       6, 0, 10, 0, 15, 0, 1, 2, 3, 4, 3, 0, 'a', 'b', 'c'});
    EXPECT_EQ(want, std::vector<uint8_t>(area, area + written));
    // A length word of 5,000 in a column of 100 is cut to 98; a value that
    // would read past the record is refused.
    Collector *d = nullptr;
    ASSERT_EQ(0u, CreateCollector(0, nullptr, &d, 2));
    column(d, "V", 448, 100, 1, A_OUTPUT, 0);
    ConfigureScope(d->check, d, 0, 0, 0, 0, 0, 1, 100);
    std::vector<uint8_t> big(100, 'x');
    uint16_t l = 5000;
    memcpy(big.data(), &l, 2);
    ASSERT_EQ(0u, EmitRecord(d->check, d, big.data(), 100));
    uint16_t stored;
    memcpy(&stored, d->working->buffer->data() + 4, 2);
    EXPECT_EQ(98, stored);
    l = 50;
    memcpy(big.data(), &l, 2);
    EXPECT_EQ(TOO_LONG, EmitRecord(d->check, d, big.data(), 40)) << "nothing read beyond the record";
    EXPECT_EQ(0u, DestroyCollector(d->check, d));
    EXPECT_EQ(0u, DestroyCollector(c->check, c));

    // Three fixed rows of record length 20: 76 bytes.
    Collector *e = nullptr;
    ASSERT_EQ(0u, CreateCollector(0, nullptr, &e, 2));
    column(e, "F", 452, 20, 1, A_OUTPUT, 0);
    ConfigureScope(e->check, e, 0, 0, 0, 0, 0, 1, 20);
    uint8_t r20[21];
    memset(r20, 'r', sizeof r20);
    for (int k = 0; k < 3; ++k)
        ASSERT_EQ(0u, EmitRecord(e->check, e, r20, 20));
    EXPECT_EQ(TOO_LONG, EmitRecord(e->check, e, r20, 21));
    ASSERT_EQ(0u, EncodeBlock(e->working, e->working->buffer, area, sizeof area, &written));
    ASSERT_EQ(76u, written);
    EXPECT_EQ(bytes({0xFF, 0xFF, 0xFF, 0xFF, 0, 0, 3, 0, 20, 0, 0, 0, 0, 0, 0, 0}), std::vector<uint8_t>(area, area + 16));
    EXPECT_EQ(0u, DestroyCollector(e->check, e));
}

namespace {
// A collector of one CHAR(1) output column holding the given rows, sampled.
Collector *sampled(uint32_t mode, const std::string &values, Header **sample, int32_t first = 0, int32_t last = 0,
                   uint8_t distinct = 0)
{
    Collector *c = nullptr;
    CreateCollector(0, nullptr, &c, mode);
    Column *col = column(c, "K", 452, 1, 1, A_OUTPUT);
    EndColumnBuild(c->check, c);
    ConfigureScope(c->check, c, first, last, distinct, 0, 0, 0, 0);
    BeginSample(c->check, c, 0);
    StartSubview(c->check, c);
    for (char v : values) {
        StartRow(c->check, c);
        EmitData(col->check, col, &v, 1);
        AcceptRow(c->check, c, 1);
    }
    AcceptSubview(c->check, c);
    EXPECT_EQ(0u, EndSample(c->check, c, sample));
    return c;
}

std::string rows_of(const uint8_t *area, uint32_t length)
{
    int32_t n;
    memcpy(&n, area, 4);
    std::string out;
    for (uint32_t at = 4; at + 5 <= length && (int32_t)out.size() < n; at += 5)
        out += (char)area[at + 4];
    return out;
}
} // namespace

TEST_F(Service, SharedSamplesCountTheirUsers)
{
    Header *s = nullptr;
    Collector *c = sampled(1, "AB", &s);
    ASSERT_NE(nullptr, s);
    EXPECT_EQ(1, s->useCount) << "the shared view's own use";
    Distributor *d1, *d2;
    ASSERT_EQ(0u, CreateDistributor(0, nullptr, 0, nullptr, &d1));
    ASSERT_EQ(0u, CreateDistributor(0, nullptr, 0, nullptr, &d2));
    for (Distributor *d : {d1, d2}) {
        ASSERT_EQ(0u, ConfigureDistributor(d->check, d, c->check, c));
        ASSERT_EQ(0u, UseBuffer(d->check, d, s->check, s));
    }
    EXPECT_EQ(3, s->useCount);
    EXPECT_EQ(0u, ReleaseBuffer(d1->check, d1));
    EXPECT_EQ(0u, ReleaseBuffer(d2->check, d2));
    EXPECT_EQ(1, s->useCount);
    EXPECT_EQ(s, c->samples) << "still listed for sharing";
    Header *found = nullptr;
    EXPECT_EQ(0u, FindSample(c->check, c, 0, &found));
    EXPECT_EQ(s, found);

    // Two request threads attaching and releasing the same sample at once.
    auto race = [&](Distributor *d) {
        for (int k = 0; k < 2000; ++k) {
            UseBuffer(d->check, d, s->check, s);
            ReleaseBuffer(d->check, d);
        }
    };
    std::thread t1(race, d1), t2(race, d2);
    t1.join();
    t2.join();
    EXPECT_EQ(1, s->useCount);
    DestroyDistibutor(d1->check, d1);
    DestroyDistibutor(d2->check, d2);
    EXPECT_EQ(0u, DestroyCollector(c->check, c));

    // An ordinary view's sample goes with its last user.
    c = sampled(2, "AB", &s);
    Distributor *d;
    CreateDistributor(0, nullptr, 0, nullptr, &d);
    ConfigureDistributor(d->check, d, c->check, c);
    UseBuffer(d->check, d, s->check, s);
    EXPECT_EQ(1, c->sampleCount);
    EXPECT_EQ(0u, ReleaseBuffer(d->check, d));
    EXPECT_EQ(0, c->sampleCount);
    EXPECT_EQ(nullptr, c->samples);
    DestroyDistibutor(d->check, d);
    EXPECT_EQ(0u, DestroyCollector(c->check, c));
    EXPECT_EQ(0u, InUse(HEADER));
}

TEST_F(Service, SendingLimitsDistinctRowsAndSmallAreas)
{
    struct Case {
        const char *what;
        std::string values;
        int32_t first, last;
        uint8_t distinct;
        uint32_t area;
        std::string sent;
        uint32_t status;
    };
    Case cases[] = {
        {"all rows", "ABC", 0, 0, 0, 100, "ABC", 510},
        {"first rows 2 of 3", "ABC", 2, 0, 0, 100, "AB", 510},
        {"last rows 2 of 5", "ABCDE", 0, 2, 0, 100, "DE", 510},
        {"distinct A A B", "AAB", 0, 0, 1, 100, "AB", 510},
        {"a 4-byte area holds no row", "AB", 0, 0, 0, 4, "", 515},
        {"an area for one row", "AB", 0, 0, 0, 9, "A", 0},
    };
    for (auto &k : cases) {
        Header *s = nullptr;
        Collector *c = sampled(2, k.values, &s, k.first, k.last, k.distinct);
        Distributor *d;
        CreateDistributor(0, nullptr, 0, nullptr, &d);
        ConfigureDistributor(d->check, d, c->check, c);
        ASSERT_EQ(0u, UseBuffer(d->check, d, s->check, s)) << k.what;
        uint8_t area[128];
        uint32_t length = k.area;
        EXPECT_EQ(k.status, SendBuffer(d->check, d, area, &length)) << k.what;
        EXPECT_EQ(k.sent, rows_of(area, length)) << k.what;
        if (k.status == 0) {
            length = sizeof area;
            EXPECT_EQ(510u, SendBuffer(d->check, d, area, &length)) << "the rest, then the end";
            EXPECT_EQ("B", rows_of(area, length));
        }
        EXPECT_EQ(302u, SendBuffer(d->check, d, area, &length)) << "released after the end: " << k.what;
        DestroyDistibutor(d->check, d);
        DestroyCollector(c->check, c);
    }
    // Skipping past the end stops at the last row; an invalidated
    // distributor answers 155.
    Header *s = nullptr;
    Collector *c = sampled(2, "ABC", &s);
    Distributor *d;
    CreateDistributor(0, nullptr, 0, nullptr, &d);
    ConfigureDistributor(d->check, d, c->check, c);
    UseBuffer(d->check, d, s->check, s);
    EXPECT_EQ(0u, SkipServerRows(d->check, d, 99));
    EXPECT_EQ(3u, d->rowNumber);
    uint32_t list[5] = {2, 3, 0, 4, 0};
    EXPECT_EQ(0u, GetAttributes(d->check, d, list));
    EXPECT_EQ(1u, list[2]);
    EXPECT_EQ(3u, list[4]);
    InvalidateDistributor(d->check, d);
    uint8_t area[16];
    uint32_t length = sizeof area;
    EXPECT_EQ(155u, SendBuffer(d->check, d, area, &length));
    d->flags = 0;
    DestroyDistibutor(d->check, d);
    DestroyCollector(c->check, c);
}

TEST(ValueServices, AnswerNotSupportedUntilTheServiceStarts)
{
    EXPECT_EQ(105u, PRB1_EmitNull(0, nullptr));
    ASSERT_EQ(0u, Initialize());
    Collector *c = nullptr;
    ASSERT_EQ(0u, CreateCollector(0, nullptr, &c, 2));
    // A column whose catalog parameter locates its value at offset 6 of
    // the row: one location entry.
    uint8_t parm[14] = {14, 0, 0, 0, 4, 0, 0, 0, 0, 0, 6, 0, 0, 0};
    Column *col = nullptr;
    ASSERT_EQ(0u, CreateColumn(c->check, c, "V", 1, parm, sizeof parm, nullptr, 0, nullptr, 0, 452, 4, 0, 0, 0, 1,
                               A_OUTPUT, 0, &col));
    EndColumnBuild(c->check, c);
    BeginSample(c->check, c, 0);
    StartSubview(c->check, c);
    StartRow(c->check, c);
    const uint8_t row[12] = {'x', 'x', 'x', 'x', 'x', 'x', 'W', 'X', 'Y', 'Z', 'x', 'x'};
    JMB_Handle handle{col->check, col};
    ASSERT_EQ(0u, PRB1_EmitRow(c->check, c, row, &handle, 1));
    void *data = nullptr;
    uint32_t length = 0;
    ASSERT_EQ(0u, ProduceValue(col->check, col, &data, &length));
    EXPECT_EQ("WXYZ", std::string(static_cast<char *>(data), length));
    ASSERT_EQ(0u, PRB1_EmitNull(col->check, col));
    ASSERT_EQ(0u, ProduceValue(col->check, col, &data, &length));
    EXPECT_EQ(0u, length) << "null";
    void *info = nullptr;
    ASSERT_EQ(0u, ProduceColumnInfo(col->check, col, &info));
    EXPECT_EQ(1, *static_cast<uint16_t *>(info)) << "the info block starts with the column number";
    EXPECT_EQ(STALE, PRB1_EmitValue(col->check + 1, col, "AB", 2));
    AbandonRow(c->check, c);
    DestroyCollector(c->check, c);
    EXPECT_EQ(0u, Terminate());
}

namespace {
// Rows of (K CHAR(1) key, I INTEGER or null) through a collector.
struct Grouped {
    Collector *c = nullptr;
    Column *key = nullptr, *value = nullptr;
    Grouped(uint16_t function, const std::vector<std::pair<char, int>> &rows, int16_t type = 496, bool group = true,
            uint32_t sortAttribute = 0)
    {
        CreateCollector(0, nullptr, &c, 2);
        key = column(c, "K", 452, 1, 1, A_OUTPUT);
        uint16_t length = type == 500 ? 2 : type == 452 ? 1 : 4;
        value = column(c, "I", type, length, 2, A_OUTPUT | A_MARKED, 0, nullptr, function);
        EndColumnBuild(c->check, c);
        EXPECT_EQ(0u, ConfigureSort(key->check, key, 1, sortAttribute));
        if (!group)
            c->working->scope &= (uint16_t)~0x8;
        BeginSample(c->check, c, 0);
        StartSubview(c->check, c);
        for (auto [k, v] : rows) {
            StartRow(c->check, c);
            if (k) EmitData(key->check, key, &k, 1); else EmitEmpty(key->check, key);
            if (v == INT32_MIN) {
                EmitEmpty(value->check, value);
            } else if (type == 500) {
                int16_t x = (int16_t)v;
                EmitData(value->check, value, &x, 2);
            } else if (type == 452) {
                char ch = (char)v;
                EmitData(value->check, value, &ch, 1);
            } else {
                EmitData(value->check, value, &v, 4);
            }
            AcceptRow(c->check, c, 1);
        }
        AcceptSubview(c->check, c);
    }
    ~Grouped() { DestroyCollector(c->check, c); }
    // Key and value of every row of the sample, in order.
    std::vector<std::pair<char, int>> sample()
    {
        Header *s = nullptr;
        EXPECT_EQ(0u, EndSample(c->check, c, &s));
        std::vector<std::pair<char, int>> out;
        for (uint32_t k = 0; s && k < s->rowCount; ++k) {
            RowVector r = s->rowTable[k];
            const uint8_t *kv = r[0], *vv = r[1];
            char kc = kv == null_value() ? 0 : (char)kv[0];
            int v = INT32_MIN;
            if (vv && vv != null_value()) {
                if (value->type == 500) { int16_t x; memcpy(&x, vv, 2); v = x; }
                else if (value->type == 452) v = vv[0];
                else memcpy(&v, vv, 4);
            }
            out.emplace_back(kc, v);
        }
        return out;
    }
};
constexpr int NUL = INT32_MIN;
} // namespace

TEST_F(Service, SortGroupAndColumnFunctions)
{
    using R = std::vector<std::pair<char, int>>;
    EXPECT_EQ((R{{'A', 12}, {'B', 1}}), Grouped(FN_SUM, {{'B', 1}, {'A', 5}, {'A', NUL}, {'A', 7}}).sample()) << "SUM skips nulls";
    EXPECT_EQ((R{{'A', 6}}), Grouped(FN_AVG, {{'A', 5}, {'A', NUL}, {'A', 7}}).sample()) << "AVG over non-null rows";
    EXPECT_EQ((R{{'A', 3}}), Grouped(FN_COUNT, {{'A', 5}, {'A', NUL}, {'A', 7}}).sample()) << "COUNT counts nulls";
    EXPECT_EQ((R{{'A', -2}}), Grouped(FN_MIN, {{'A', 3}, {'A', -2}, {'A', 9}}, 500).sample()) << "MIN of 16 bits";
    EXPECT_EQ((R{{'A', 'C'}}), Grouped(FN_MAX, {{'A', 'B'}, {'A', 'C'}, {'A', 'C'}}, 452).sample()) << "MAX of characters";
    EXPECT_EQ((R{{'A', 'B'}}), Grouped(FN_MIN, {{'A', 'C'}, {'A', 'B'}, {'A', 'B'}}, 452).sample()) << "MIN of characters";
    EXPECT_EQ((R{{0, 1}, {'A', 2}, {'B', 3}}), Grouped(0, {{'B', 3}, {0, 1}, {'A', 2}}, 496, false).sample())
        << "nulls first ascending";
    EXPECT_EQ((R{{'B', 3}, {'A', 2}, {0, 1}}), Grouped(0, {{'B', 3}, {0, 1}, {'A', 2}}, 496, false, 1).sample())
        << "nulls last descending";

    // The winners of MIN and MAX among equal characters: the last and the first.
    Grouped g(FN_MAX, {{'A', 'C'}, {'A', 'C'}}, 452);
    const uint8_t *firstC = g.c->working->tables->rows()[1];
    Header *s = nullptr;
    ASSERT_EQ(0u, EndSample(g.c->check, g.c, &s));
    EXPECT_EQ(firstC, s->rowTable[0][1]);

    Column *col = g.key;
    EXPECT_EQ(508u, ConfigureSort(col->check, col, 4, 0)) << "configured already";
    EXPECT_EQ(507u, ConfigureSort(g.value->check, g.value, 1, 0)) << "sequence taken";
    int none = 0;
    EXPECT_EQ(0u, SORT(&none, sizeof none, 1, [](const void *, const void *, void *) { return 0; }, nullptr));
}

TEST_F(Service, ReadingRowsIntoADescriptorAndTheOlderSendForm)
{
    Header *s = nullptr;
    Collector *c = sampled(2, "ABC", &s, 2);
    Distributor *d;
    CreateDistributor(0, nullptr, 0, nullptr, &d);
    ConfigureDistributor(d->check, d, c->check, c);
    ASSERT_EQ(0u, UseBuffer(d->check, d, s->check, s));
    alignas(sqlda) uint8_t room[sizeof(sqlda) + sizeof(sqlvar)];
    auto *da = reinterpret_cast<sqlda *>(room);
    JMB_SqldaInit(da, 1);
    da->sqld = 1;
    std::string got;
    for (int k = 0; k < 2; ++k) {
        ASSERT_EQ(0u, GetServerRow(d->check, d, nullptr, da));
        ASSERT_EQ(1, da->sqlvar[0].sqllen);
        EXPECT_EQ(0, *da->sqlvar[0].sqlind);
        got += *static_cast<char *>(da->sqlvar[0].sqldata);
    }
    EXPECT_EQ("AB", got) << "the first two rows";
    EXPECT_EQ(514u, GetServerRow(d->check, d, nullptr, da)) << "the first-rows limit ends the rows";
    EXPECT_EQ(nullptr, d->current) << "and releases the sample";
    DestroyDistibutor(d->check, d);
    DestroyCollector(c->check, c);

    // The older form: no row fits gives 0 with a count of 0; the end keeps
    // the sample attached.
    c = sampled(2, "AB", &s);
    CreateDistributor(0, nullptr, 0, nullptr, &d);
    ConfigureDistributor(d->check, d, c->check, c);
    UseBuffer(d->check, d, s->check, s);
    uint8_t area[64];
    uint32_t length = 8;
    EXPECT_EQ(0u, VRS11_V121_SendBuffer(d->check, d, 0, area, &length));
    EXPECT_EQ(4u, length);
    EXPECT_EQ("", rows_of(area, length));
    length = sizeof area;
    EXPECT_EQ(510u, VRS11_V121_SendBuffer(d->check, d, 0, area, &length));
    EXPECT_EQ("AB", rows_of(area, length));
    EXPECT_EQ(s, d->current);
    DestroyDistibutor(d->check, d);
    DestroyCollector(c->check, c);
}

TEST_F(Service, CarryModeSampleStorageAndAge)
{
    // An outer row's value fills the gap of the rows accepted inside it.
    Collector *c = nullptr;
    ASSERT_EQ(0u, CreateCollector(0, nullptr, &c, 2));
    Column *outer = column(c, "O", 452, 1, 1, A_OUTPUT);
    Column *inner = column(c, "I", 452, 1, 2, A_OUTPUT);
    EndColumnBuild(c->check, c);
    ASSERT_EQ(0u, BeginSample(c->check, c, 0));
    StartSubview(c->check, c);
    StartSubview(c->check, c);         // values emitted at level 2 are carried
    c->flags |= 0x8000;
    c->carry = c->current;
    StartRow(c->check, c);
    EmitData(outer->check, outer, "X", 1);
    EmitData(inner->check, inner, "1", 1);
    ASSERT_EQ(0u, AcceptRow(c->check, c, 1));
    StartRow(c->check, c);
    EmitData(inner->check, inner, "2", 1);
    ASSERT_EQ(0u, AcceptRow(c->check, c, 1));
    RowVector second = c->working->tables->rows() + c->working->vectorColumns;
    ASSERT_NE(nullptr, second[0]);
    EXPECT_EQ('X', second[0][0]) << "carried from the row before";

    void *scratch = nullptr;
    ASSERT_EQ(0u, GetSampleStorage(c->check, c, 64, &scratch));
    EXPECT_EQ(0, static_cast<uint8_t *>(scratch)[63]);
    EXPECT_EQ(0u, EmitAge(outer->check, outer, 500));
    EXPECT_EQ(0u, EmitAge(outer->check, outer, 300));
    const void *age = nullptr;
    ASSERT_EQ(0u, GetRowsetParm(c->check, c, 13, &age));
    EXPECT_EQ(500u, *static_cast<const uint64_t *>(age)) << "the latest age";
    EXPECT_EQ(64u, GetRowsetParm(c->check, c, 12, &age));
    AcceptSubview(c->check, c);
    AcceptSubview(c->check, c);
    Header *s = nullptr;
    ASSERT_EQ(0u, EndSample(c->check, c, &s));
    EXPECT_EQ(NO_STORAGE, GetSampleStorage(c->check, c, 64, &scratch)) << "the store ends with the sample";
    EXPECT_EQ(0u, DestroyCollector(c->check, c));
}

TEST_F(Service, ColumnListShowsTheCodePageFlagOnlyToCodePageRequesters)
{
    Collector *c = nullptr;
    ASSERT_EQ(0u, CreateCollector(0, nullptr, &c, 2));
    column(c, "N", 1022, 8, 1, A_OUTPUT);
    column(c, "H", 496, 4, 2, A_HIDDEN);
    EndColumnBuild(c->check, c);
    BeginSample(c->check, c, 0);
    Header *s = nullptr;
    ASSERT_EQ(0u, EndSample(c->check, c, &s));
    for (uint32_t nls : {0u, 0x10001u}) {
        c->nls = nls;
        Distributor *d;
        CreateDistributor(0, nullptr, 0, nullptr, &d);
        ConfigureDistributor(d->check, d, c->check, c);
        Column list[2];
        EXPECT_EQ(302u, GetColumnList(d->check, d, list)) << "no sample attached";
        UseBuffer(d->check, d, s->check, s);
        uint32_t count = 0;
        ASSERT_EQ(0u, GetColumnCount(d->check, d, &count));
        EXPECT_EQ(1u, count) << "hidden columns are not listed";
        ASSERT_EQ(0u, GetColumnList(d->check, d, list));
        EXPECT_STREQ("N", list[0].name);
        EXPECT_EQ(nls != 0, (list[0].flags & F_NLS) != 0) << nls;
        uint32_t info[5];
        ASSERT_EQ(0u, QueryServerRowset(d->check, d, info));
        EXPECT_EQ(1u, info[0]);
        DestroyDistibutor(d->check, d);   // the last user frees the sample
        if (nls == 0) {
            BeginSample(c->check, c, 0);
            ASSERT_EQ(0u, EndSample(c->check, c, &s));
        }
    }
    EXPECT_EQ(0u, DestroyCollector(c->check, c));
}

namespace {
// A shared view (mode 1) of (K CHAR(1), I INTEGER) rows, sampled, and a
// request's own definition over it (mode 3): its columns name the view's
// slots by their numbers.
struct SharedView {
    Collector *view = nullptr;
    Header *sample = nullptr;
    explicit SharedView(const std::vector<std::pair<char, int>> &rows)
    {
        CreateCollector(0, nullptr, &view, 1);
        Column *k = column(view, "K", 452, 1, 1, A_OUTPUT);
        Column *i = column(view, "I", 496, 4, 2, A_OUTPUT);
        EndColumnBuild(view->check, view);
        BeginSample(view->check, view, 0);
        StartSubview(view->check, view);
        for (auto [kc, v] : rows) {
            StartRow(view->check, view);
            EmitData(k->check, k, &kc, 1);
            EmitData(i->check, i, &v, 4);
            AcceptRow(view->check, view, 1);
        }
        AcceptSubview(view->check, view);
        EXPECT_EQ(0u, EndSample(view->check, view, &sample));
    }
    ~SharedView() { DestroyCollector(view->check, view); }
};

// A filter over one column's value as FilterRow sets it.
struct ValueFilter : RowFilter {
    Column *column;
    bool (*reject)(const uint8_t *value);
};
uint32_t evaluate_value(RowFilter *f)
{
    auto *v = static_cast<ValueFilter *>(f);
    return v->reject(v->column->value) ? 1u : 0u;
}

// "K:I" of every row of a row-stream area of (CHAR(1), INTEGER) rows.
std::string pairs_of(const uint8_t *area, uint32_t length)
{
    int32_t n;
    memcpy(&n, area, 4);
    std::string out;
    uint32_t at = 4;
    for (int32_t r = 0; r < n && at + 13 <= length; ++r, at += 13) {
        int32_t v;
        memcpy(&v, area + at + 9, 4);
        out += std::string(1, (char)area[at + 4]) + ":" + std::to_string(v) + " ";
    }
    return out;
}
} // namespace

TEST_F(Service, ARequestOrdersFiltersAndGroupsASharedViewsRowsForItself)
{
    struct Case {
        const char *what;
        uint16_t function;
        uint16_t sortOn;           // 1 K ascending, 2 I descending
        bool rowFilter, groupFilter;
        std::string sent;
    };
    Case cases[] = {
        {"sum by key", FN_SUM, 1, false, false, "A:12 B:1 C:2 "},
        {"count by key: the groups are not grouped again", FN_COUNT, 1, false, false, "A:2 B:1 C:1 "},
        {"its own order, no groups", 0, 2, false, false, "A:7 A:5 C:2 B:1 "},
        {"a row filter before the sums", FN_SUM, 1, true, false, "A:5 B:1 C:2 "},
        {"a group filter after them", FN_SUM, 1, false, true, "A:12 C:2 "},
    };
    for (auto &k : cases) {
        SharedView v({{'B', 1}, {'A', 5}, {'C', 2}, {'A', 7}});
        Collector *own = nullptr;
        ASSERT_EQ(0u, CreateCollector(0, nullptr, &own, 3));
        Column *key = column(own, "K", 452, 1, 1, A_OUTPUT | A_FILTER);
        Column *i = column(own, "I", 496, 4, 2, A_OUTPUT | A_FILTER | A_MARKED, 0, nullptr, k.function);
        ASSERT_EQ(0u, EndColumnBuild(own->check, own));
        if (k.sortOn == 1)
            ASSERT_EQ(0u, ConfigureSort(key->check, key, 1, 0));
        else
            ASSERT_EQ(0u, ConfigureSort(i->check, i, 1, 1));
        ValueFilter rows, groups;
        rows.evaluate = groups.evaluate = evaluate_value;
        rows.column = i;
        rows.reject = [](const uint8_t *value) { int32_t x; memcpy(&x, value, 4); return x == 7; };
        groups.column = key;
        groups.reject = [](const uint8_t *value) { return value[0] == 'B'; };

        Distributor *d;
        CreateDistributor(0, nullptr, 0, nullptr, &d);
        ASSERT_EQ(0u, ConfigureDistributor(d->check, d, own->check, own));
        d->rowFilter = k.rowFilter ? &rows : nullptr;
        d->groupFilter = k.groupFilter ? &groups : nullptr;
        ASSERT_EQ(0u, UseBuffer(d->check, d, v.sample->check, v.sample)) << k.what;
        uint8_t area[256];
        uint32_t length = sizeof area;
        EXPECT_EQ(510u, SendBuffer(d->check, d, area, &length)) << k.what;
        EXPECT_EQ(k.sent, pairs_of(area, length)) << k.what;
        EXPECT_EQ(1, v.sample->useCount) << "the request's use of the shared sample is given back: " << k.what;

        // The shared sample's rows are as the view produced them.
        Distributor *plain;
        CreateDistributor(0, nullptr, 0, nullptr, &plain);
        ConfigureDistributor(plain->check, plain, v.view->check, v.view);
        ASSERT_EQ(0u, UseBuffer(plain->check, plain, v.sample->check, v.sample));
        length = sizeof area;
        EXPECT_EQ(510u, SendBuffer(plain->check, plain, area, &length));
        EXPECT_EQ("B:1 A:5 C:2 A:7 ", pairs_of(area, length)) << k.what;
        DestroyDistibutor(plain->check, plain);
        DestroyDistibutor(d->check, d);
        EXPECT_EQ(0, own->sampleCount) << "the request's group sample went with its release: " << k.what;
        EXPECT_EQ(0u, DestroyCollector(own->check, own));
    }
    EXPECT_EQ(0u, InUse(HEADER));
    EXPECT_EQ(0u, InUse(DISTRIBUTOR));
}

TEST_F(Service, BlockModeRowsIntoADescriptor)
{
    alignas(sqlda) uint8_t room[sizeof(sqlda) + sizeof(sqlvar)];
    auto *da = reinterpret_cast<sqlda *>(room);
    JMB_SqldaInit(da, 2);
    da->sqld = 2;
    auto attach = [](Collector *c, Distributor **d) {
        Header *s = nullptr;
        EXPECT_EQ(0u, EndSample(c->check, c, &s));
        CreateDistributor(0, nullptr, 0, nullptr, d);
        ConfigureDistributor((*d)->check, *d, c->check, c);
        EXPECT_EQ(0u, UseBuffer((*d)->check, *d, s->check, s));
    };

    // Fixed records of 3,000 bytes: two to a buffer, the third in the next.
    Collector *c = nullptr;
    ASSERT_EQ(0u, CreateCollector(0, nullptr, &c, 2));
    column(c, "F", 452, 4, 1, A_OUTPUT, 0);
    column(c, "I", 496, 4, 2, A_OUTPUT, 2996);
    ASSERT_EQ(0u, ConfigureScope(c->check, c, 0, 0, 0, 0, 0, 1, 3000));
    std::vector<uint8_t> rec(3000, ' ');
    for (int32_t k = 1; k <= 3; ++k) {
        memcpy(rec.data(), "row", 3);
        rec[3] = (uint8_t)('0' + k);
        memcpy(rec.data() + 2996, &k, 4);
        ASSERT_EQ(0u, EmitRecord(c->check, c, rec.data(), 3000));
    }
    ASSERT_EQ(2, c->working->bufferCount);
    Distributor *d;
    attach(c, &d);
    for (int32_t k = 1; k <= 3; ++k) {
        ASSERT_EQ(0u, GetServerRow(d->check, d, nullptr, da)) << k;
        EXPECT_EQ("row" + std::to_string(k), std::string(static_cast<char *>(da->sqlvar[0].sqldata), 4));
        int32_t v;
        memcpy(&v, da->sqlvar[1].sqldata, 4);
        EXPECT_EQ(k, v);
        EXPECT_EQ(0, *da->sqlvar[1].sqlind);
    }
    EXPECT_EQ(514u, GetServerRow(d->check, d, nullptr, da));
    EXPECT_EQ(nullptr, d->current) << "released at the end";
    DestroyDistibutor(d->check, d);
    EXPECT_EQ(0u, DestroyCollector(c->check, c));

    // Offset-table rows of different lengths: each column where its row's
    // table puts it.
    ASSERT_EQ(0u, CreateCollector(0, nullptr, &c, 2));
    column(c, "F", 496, 4, 1, A_OUTPUT, 0);
    column(c, "V", 448, 12, 2, A_OUTPUT, 4);
    ASSERT_EQ(0u, ConfigureScope(c->check, c, 0, 0, 0, 0, 0, 1, 16));
    uint8_t r1[16] = {1, 0, 0, 0, 3, 0, 'a', 'b', 'c'}, r2[16] = {2, 0, 0, 0, 1, 0, 'z'};
    ASSERT_EQ(0u, EmitRecord(c->check, c, r1, 16));
    ASSERT_EQ(0u, EmitRecord(c->check, c, r2, 16));
    ASSERT_EQ(0u, EmitRecord(c->check, c, r1, 16));
    attach(c, &d);
    for (auto [f, text] : std::vector<std::pair<int32_t, std::string>>{{1, "abc"}, {2, "z"}, {1, "abc"}}) {
        ASSERT_EQ(0u, GetServerRow(d->check, d, nullptr, da));
        int32_t v;
        memcpy(&v, da->sqlvar[0].sqldata, 4);
        EXPECT_EQ(f, v);
        EXPECT_EQ(text, std::string(static_cast<char *>(da->sqlvar[1].sqldata), (size_t)da->sqlvar[1].sqllen));
    }
    EXPECT_EQ(514u, GetServerRow(d->check, d, nullptr, da));
    DestroyDistibutor(d->check, d);
    EXPECT_EQ(0u, DestroyCollector(c->check, c));
}

TEST_F(Service, CodePageValuesAreSentInUsAsciiToRequestersWithoutNationalLanguageSupport)
{
    // N CHAR(6) and V VARCHAR(8) held in UTF-8, and a plain CHAR(2).
    const std::string n = "caf\xC3\xA9 ", v = "\xC3\xA9t\xC3\xA9";
    struct Case {
        const char *what;
        uint32_t nls, state;
        bool block;
        std::string n, v;
    };
    Case cases[] = {
        {"row stream", 0x81, 0x1000, false, "caf\x1A  ", "\x1At\x1A"},
        {"block", 0x81, 0x1000, true, "caf\x1A  ", "\x1At\x1A"},
        {"the requester has national-language support", 0x81, 0, false, n, v},
        {"the statements did not ask for it", 0x01, 0x1000, false, n, v},
        {"block, untranslated", 0x81, 0, true, n, v},
    };
    for (auto &k : cases) {
        Collector *c = nullptr;
        ASSERT_EQ(0u, CreateCollector(0, nullptr, &c, 2));
        Column *cn = column(c, "N", 1022, 6, 1, A_OUTPUT, 0);
        Column *cv = column(c, "V", 1018, 8, 2, A_OUTPUT, 6);
        Column *cp = column(c, "P", 452, 2, 3, A_OUTPUT, 14);
        ASSERT_EQ(0u, EndColumnBuild(c->check, c));
        c->nls = k.nls;
        if (k.block) {
            ASSERT_EQ(0u, ConfigureScope(c->check, c, 0, 0, 0, 0, 0, 1, 16));
            uint8_t rec[16];
            memcpy(rec, n.data(), 6);
            uint16_t l = (uint16_t)v.size();
            memcpy(rec + 6, &l, 2);
            memcpy(rec + 8, v.data(), v.size());
            memcpy(rec + 14, "\xC3\xA9", 2);
            ASSERT_EQ(0u, EmitRecord(c->check, c, rec, 16));
        } else {
            BeginSample(c->check, c, 0);
            StartSubview(c->check, c);
            StartRow(c->check, c);
            EmitData(cn->check, cn, n.data(), 6);
            EmitData(cv->check, cv, v.data(), (int32_t)v.size());
            EmitData(cp->check, cp, "\xC3\xA9", 2);
            AcceptRow(c->check, c, 1);
            AcceptSubview(c->check, c);
        }
        Header *s = nullptr;
        ASSERT_EQ(0u, EndSample(c->check, c, &s));
        Distributor *d;
        CreateDistributor(0, nullptr, 0, nullptr, &d);
        ConfigureDistributor(d->check, d, c->check, c);
        d->requestState = &k.state;
        ASSERT_EQ(0u, UseBuffer(d->check, d, s->check, s));
        uint8_t area[128];
        uint32_t length = sizeof area;
        EXPECT_EQ(510u, SendBuffer(d->check, d, area, &length)) << k.what;
        std::string got(reinterpret_cast<char *>(area), length), sentN, sentV, sentP;
        if (k.block) {
            // The row keeps its offsets (8, 14, 21) and its length (23).
            std::string row = got.substr(16);
            EXPECT_EQ(std::string("\x08\0\x0E\0\x15\0\x17\0", 8), row.substr(0, 8)) << k.what;
            uint16_t l;
            memcpy(&l, row.data() + 14, 2);
            sentN = row.substr(8, 6);
            sentV = row.substr(16, l);
            sentP = row.substr(21, 2);
        } else {
            int32_t l;
            uint32_t at = 4;
            for (std::string *out : {&sentN, &sentV, &sentP}) {
                memcpy(&l, got.data() + at, 4);
                *out = got.substr(at + 4, (size_t)l);
                at += 4 + (uint32_t)l;
            }
        }
        EXPECT_EQ(k.n, sentN) << k.what;
        EXPECT_EQ(k.v, sentV) << k.what;
        EXPECT_EQ("\xC3\xA9", sentP) << "not a code-page column: " << k.what;
        DestroyDistibutor(d->check, d);
        EXPECT_EQ(0u, DestroyCollector(c->check, c));
    }
}

TEST_F(Service, RequestThreadsRacingForOneSharedSample)
{
    // Two request threads attach, read and release the same shared sample
    // at once, a row-table sample and a block-mode one: the use count ends
    // at the view's own use and each reads every row.
    for (bool block : {false, true}) {
        Header *s = nullptr;
        Collector *c = nullptr;
        if (block) {
            CreateCollector(0, nullptr, &c, 1);
            column(c, "F", 452, 1, 1, A_OUTPUT, 0);
            ConfigureScope(c->check, c, 0, 0, 0, 0, 0, 1, 1);
            for (char r : std::string("ABC"))
                EmitRecord(c->check, c, &r, 1);
            ASSERT_EQ(0u, EndSample(c->check, c, &s));
        } else {
            c = sampled(1, "ABC", &s);
        }
        Distributor *d[2];
        for (Distributor *&x : d) {
            ASSERT_EQ(0u, CreateDistributor(0, nullptr, 0, nullptr, &x));
            ASSERT_EQ(0u, ConfigureDistributor(x->check, x, c->check, c));
        }
        std::atomic<int> wrong{0};
        auto race = [&](Distributor *x) {
            alignas(sqlda) uint8_t room[sizeof(sqlda)];
            auto *da = reinterpret_cast<sqlda *>(room);
            JMB_SqldaInit(da, 1);
            da->sqld = 1;
            for (int k = 0; k < 1000; ++k) {
                if (UseBuffer(x->check, x, s->check, s))
                    ++wrong;
                std::string got;
                while (GetServerRow(x->check, x, nullptr, da) == 0)
                    got += *static_cast<char *>(da->sqlvar[0].sqldata);
                if (got != "ABC")
                    ++wrong;
                ReleaseBuffer(x->check, x);
            }
        };
        std::thread t1(race, d[0]), t2(race, d[1]);
        t1.join();
        t2.join();
        EXPECT_EQ(0, wrong.load()) << (block ? "block" : "rows");
        EXPECT_EQ(1, s->useCount);
        for (Distributor *x : d)
            DestroyDistibutor(x->check, x);
        EXPECT_EQ(0u, DestroyCollector(c->check, c));
    }
}

TEST_F(Service, SortingKeepsTheShellSortsOrderOfEqualRows)
{
    // Many equal keys: which of equal rows comes first decides a group's
    // other columns, so the order must be the Shell sort's, row for row.
    for (uint32_t attribute : {0u, 1u}) {
        Collector *c = nullptr;
        CreateCollector(0, nullptr, &c, 2);
        Column *k = column(c, "K", 452, 2, 1, A_OUTPUT);
        Column *i = column(c, "I", 500, 2, 2, A_OUTPUT);
        EndColumnBuild(c->check, c);
        ASSERT_EQ(0u, ConfigureSort(k->check, k, 1, 0));
        ASSERT_EQ(0u, ConfigureSort(i->check, i, 2, attribute));
        BeginSample(c->check, c, 0);
        StartSubview(c->check, c);
        uint32_t seed = 7;
        for (int r = 0; r < 3000; ++r) {
            seed = seed * 1103515245u + 12345u;
            char key[2] = {(char)('A' + (seed >> 16) % 5), 'x'};
            int16_t v = (int16_t)((seed >> 8) % 4);
            StartRow(c->check, c);
            EmitData(k->check, k, key, 2);
            if ((seed >> 4) % 7 == 0) EmitEmpty(i->check, i); else EmitData(i->check, i, &v, 2);
            AcceptRow(c->check, c, 1);
        }
        AcceptSubview(c->check, c);
        Header *h = c->working;
        uint32_t n = 0;
        ASSERT_EQ(0u, BuildRowTbl(h, nullptr, &n));
        std::vector<RowVector> reference(h->rowTable, h->rowTable + n);
        ASSERT_EQ(0u, SORT(reference.data(), sizeof(RowVector), n,
                           [](const void *a, const void *b, void *sorts) {
                               return (int)SortCompare(*static_cast<const RowVector *>(a),
                                                       *static_cast<const RowVector *>(b), static_cast<Column *>(sorts));
                           },
                           h->sorts));
        ASSERT_EQ(0u, SortRowset(h->rowTable, h->sorts, n));
        EXPECT_TRUE(std::equal(reference.begin(), reference.end(), h->rowTable)) << "attribute " << attribute;
        EXPECT_EQ(0u, DestroyCollector(c->check, c));
    }
}
