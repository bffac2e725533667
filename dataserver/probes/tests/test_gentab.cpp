// Generated test tables: rows built from a catalogue that the test writes,
// value indexes, reuse, writers and the tickets of readers and writers.
#include "gentab.h"
#include "probe_fixture.h"
#include "probe_support.h"
#include "source_catalog.h"
#include "vdc1.h"

#include <atomic>
#include <filesystem>
#include <thread>

using namespace jmbprb;
using namespace probetest;
using probesupport::cat_line;

namespace {

std::string digits(int v, int width)
{
    char b[16];
    snprintf(b, sizeof b, "%0*d", width, v);
    return b;
}

class GeneratedTable : public ProbeTest {
protected:
    void SetUp() override
    {
        ProbeTest::SetUp();
        dir = home + "/RJMBCATL";
        std::filesystem::create_directory(dir);
        std::ofstream cat(dir + "/GENCAT00");
        cat << cat_line({{1, "@GEN"}, {10, "GEN"}, {20, "1261218021000000"}, {58, "06.20.00"}, {68, "06.20.00"}});
        cat << cat_line({{1, "AGEN"}, {10, "00"}, {68, "GENERATED TABLES"}, {124, "JMBPRB"}});
        cat << cat_line({{1, "DGEN"}, {10, "D_I4"}, {58, "LONG"}, {68, "0496"}, {72, "0004"}, {76, "0000"}});
        cat << cat_line({{1, "DGEN"}, {10, "D_S8"}, {58, "STRING"}, {68, "0452"}, {72, "0008"}, {76, "0000"}});
        table(cat, "GEN2", {{"C1", "D_I4", 0, 4}, {"C2", "D_S8", 4, 8}});
        std::vector<Col> wide;
        for (int k = 0; k < 256; ++k)
            wide.push_back({"W" + std::to_string(k), "D_I4", (uint32_t)k * 4, 4});
        table(cat, "WIDE256", wide);
        wide.pop_back();
        table(cat, "WIDE255", wide);
        cat.close();
        jmbtool::use_source_catalog(dir);
        ASSERT_EQ(0u, vdcinit());
    }
    void TearDown() override
    {
        vdcterm();
        ProbeTest::TearDown();
    }
    struct Col {
        std::string name, domain;
        uint32_t offset, length;
    };
    void table(std::ofstream &cat, const std::string &name, const std::vector<Col> &cols)
    {
        cat << cat_line({{1, "TGEN"}, {10, name}, {82, "JMBTGEN"}, {106, "YJMBTINS JMBTDEL JMBTUPD "}});
        for (const Col &c : cols) {
            std::string parm = name.substr(0, 4) + c.name;
            cat << cat_line({{1, "CGEN"}, {10, name}, {20, c.name}, {58, c.domain}, {68, "VSE1EMT1"}, {76, parm},
                             {92, "YN"}});
            cat << cat_line({{1, "PGEN"}, {10, parm}, {26, "00"},
                             {58, "*002H14,01H0,04H" + digits((int)c.length, 4) + ",04CC31 ,04F" +
                                      digits((int)c.offset, 4)}});
        }
    }
    // The locator parameter of a table: application, table, count field, mode.
    void locate(const std::string &table, const std::string &count, char mode = 'R')
    {
        char p[26];
        snprintf(p, sizeof p, "  %-8s%-10s%-4s%c", "GEN", table.c_str(), count.c_str(), mode);
        w.locator_parm = p;
        w.list.access_kind = vst1::K_SELECT;
    }
    // All rows of one scan.
    std::vector<std::string> scan()
    {
        std::vector<std::string> rows;
        for (uint32_t st; (st = GenLocator(a.check, &a)) == 0 && rows.size() < 1000;)
            rows.emplace_back(static_cast<const char *>(w.list.current.data), w.list.current.length);
        return rows;
    }
    GenWork *work() { return static_cast<GenWork *>(w.list.work_area); }

    std::string dir;
};

} // namespace

TEST(GeneratedValues, ValueIndexesRunLikeACounterWheel)
{
    for (uint32_t r = 0; r < 45; ++r) {
        uint32_t first = r < 20 ? r : r < 40 ? (r - 19) % 20 : r - 38;
        EXPECT_EQ(first, GenValueIndex(r, 0)) << r;
        EXPECT_EQ(r % 20, GenValueIndex(r, 1)) << r;
    }
    EXPECT_EQ(1u, GenValueIndex(400, 1));
    EXPECT_EQ(0u, GenValueIndex(400, 2));
}

TEST(GeneratedValues, CountFieldIsBinaryUpTo9999ElseDigits)
{
    struct Case {
        const char bytes[4];
        uint32_t rows;
    } cases[] = {{{'0', '1', '0', '0'}, 100}, {{(char)250, 0, 0, 0}, 250}, {{'4', '5', ' ', ' '}, 45},
                 {{(char)0x0F, (char)0x27, 0, 0}, 9999}, {{'x', 'y', 'z', 'w'}, 0x777A7978}};
    for (const Case &c : cases) {
        GenLocatorParm p{};
        memcpy(p.count, c.bytes, 4);
        EXPECT_EQ(c.rows, GenRequestedRows(p)) << c.rows;
    }
}

TEST_F(GeneratedTable, FortyFiveRowsOfTwoColumnsAndReuse)
{
    locate("GEN2", "0045");
    ASSERT_EQ(0u, GenSetupRequest(a.check, &a)) << jwyerec()->text;
    auto rows = scan();
    ASSERT_EQ(45u, rows.size());
    EXPECT_EQ(12u, rows[0].size());
    // Rows with the same value index in a column hold the same value.
    for (uint32_t r = 0; r < 45; ++r)
        for (uint32_t q = 0; q < r; ++q) {
            EXPECT_EQ(GenValueIndex(r, 0) == GenValueIndex(q, 0), rows[r].substr(0, 4) == rows[q].substr(0, 4));
            EXPECT_EQ(GenValueIndex(r, 1) == GenValueIndex(q, 1), rows[r].substr(4) == rows[q].substr(4));
        }
    int32_t first = 0;
    memcpy(&first, rows[0].data(), 4);
    EXPECT_EQ(1, first);
    // A second scan starts again.
    EXPECT_EQ(45u, scan().size());
    EXPECT_EQ(1, GenTablesInUse());
    // Another request for fewer rows reuses the table; for more it gets a new one.
    void *first_work = w.list.work_area;
    locate("GEN2", "0010");
    ASSERT_EQ(0u, GenSetupRequest(a.check, &a));
    EXPECT_EQ(10u, scan().size());
    EXPECT_EQ(1, GenTablesInUse());
    EXPECT_EQ(0u, GenTeardownRequest(a.check, &a));
    locate("GEN2", "0050");
    ASSERT_EQ(0u, GenSetupRequest(a.check, &a));
    EXPECT_EQ(50u, scan().size());
    EXPECT_EQ(2, GenTablesInUse());
    EXPECT_EQ(0u, GenTeardownRequest(a.check, &a));
    w.list.work_area = first_work;
    EXPECT_EQ(0u, GenTeardownRequest(a.check, &a));
    EXPECT_EQ(0, GenTablesInUse());
}

TEST_F(GeneratedTable, TwoHundredFiftyFiveColumnsAreBuiltNot256)
{
    locate("WIDE255", "0003");
    ASSERT_EQ(0u, GenSetupRequest(a.check, &a));
    auto rows = scan();
    ASSERT_EQ(3u, rows.size());
    EXPECT_EQ(255u * 4, rows[0].size());
    EXPECT_EQ(0u, GenTeardownRequest(a.check, &a));
    w.list.work_area = nullptr;
    locate("WIDE256", "0003");
    EXPECT_EQ(71u, GenSetupRequest(a.check, &a));
    EXPECT_EQ(nullptr, w.list.work_area);
    EXPECT_EQ(0, GenTablesInUse());
}

TEST_F(GeneratedTable, WritersNeedATableASelectBuilt)
{
    w.list.access_kind = vst1::K_INSERT;
    w.list.table_name = "GEN2";
    w.list.second_name = "GEN";
    JMB_Handle c1 = column("C1", 0, 4);
    use_columns({c1}, {value("ABCD")});
    EXPECT_EQ(71u, GenInserter(a.check, &a));
    // A read-only table takes no writers either.
    locate("GEN2", "0005");
    ASSERT_EQ(0u, GenSetupRequest(a.check, &a));
    void *reader = w.list.work_area;
    w.list.access_kind = vst1::K_INSERT;
    EXPECT_EQ(71u, GenInserter(a.check, &a));
    w.list.work_area = reader;
    EXPECT_EQ(0u, GenTeardownRequest(a.check, &a));
}

TEST_F(GeneratedTable, InsertGrowsTheTableAndDeleteContinuesWithTheNextRow)
{
    locate("GEN2", "0003", 'U');
    ASSERT_EQ(0u, GenSetupRequest(a.check, &a));
    GenWork *reader = work();
    // INSERT of one row: the table grows, the reader's work area stays.
    vst1::Access &writer = new_access();
    w.list.access_kind = vst1::K_INSERT;
    w.list.table_name = "GEN2";
    w.list.second_name = "GEN";
    JMB_Handle c1 = column("C1", 0, 4), c2 = column("C2", 4, 8), far = column("FAR", 10, 8);
    use_columns({c1, c2}, {value("WXYZ"), value("NEW")});
    ASSERT_EQ(0u, GenInserter(writer.check, &writer));
    EXPECT_EQ(4, reader->table->rowCount);
    use_columns({far}, {value("X")});
    EXPECT_EQ(58u, GenInserter(writer.check, &writer));
    GenWork *inserted = static_cast<GenWork *>(w.list.located);
    w.list.work_area = inserted;
    EXPECT_EQ(0u, GenTeardownRequest(writer.check, &writer));

    // DELETE of the first row: the scan goes on with the new first row.
    w.list.access_kind = vst1::K_DELETE;
    w.list.located = nullptr;
    ASSERT_EQ(0u, GenLocator(writer.check, &writer));
    std::string second(reinterpret_cast<const char *>(reader->table->rows) + 12, 12);
    int32_t tickets = reader->table->accessesRequested;
    ASSERT_EQ(0u, GenDeleter(writer.check, &writer));
    ASSERT_EQ(0u, GenLocator(writer.check, &writer));
    EXPECT_EQ(second, std::string(static_cast<const char *>(w.list.current.data), 12));
    EXPECT_EQ(tickets, reader->table->accessesRequested);
    int rest = 1;
    while (GenLocator(writer.check, &writer) == 0)
        ++rest;
    EXPECT_EQ(3, rest);
    EXPECT_EQ(0u, GenTeardownRequest(writer.check, &writer));
    free(writer.table);
    free(&writer);
    w.list.work_area = reader;
    EXPECT_EQ(0u, GenTeardownRequest(a.check, &a));
}

TEST_F(GeneratedTable, TicketsServeReadersAndWritersInOrder)
{
    locate("GEN2", "0003", 'U');
    ASSERT_EQ(0u, GenSetupRequest(a.check, &a));
    GenTable *t = work()->table;
    GenWork r1{}, r2{}, wr{};
    r1.table = r2.table = wr.table = t;
    // A reader is admitted at once; a writer draws ticket 1 and waits for it.
    GenTakeAccess(&r1, false);
    EXPECT_TRUE(r1.reader);
    std::vector<std::string> order;
    std::mutex m;
    auto note = [&](const char *who) {
        std::lock_guard<std::mutex> g(m);
        order.push_back(who);
    };
    auto tickets = [&](int32_t n) {
        for (;;) {
            std::lock_guard<std::mutex> g(t->access);
            if (t->accessesRequested == n)
                return;
        }
    };
    std::thread writer([&] {
        GenTakeAccess(&wr, true);
        note("writer");
        GenGiveAccess(&wr);
    });
    tickets(1);
    // A reader that comes after the writer's ticket queues behind it.
    std::thread reader([&] {
        GenTakeAccess(&r2, false);
        note("reader");
        GenGiveAccess(&r2);
    });
    tickets(2);
    {
        std::lock_guard<std::mutex> g(m);
        EXPECT_TRUE(order.empty());
    }
    GenGiveAccess(&r1);
    writer.join();
    reader.join();
    EXPECT_EQ((std::vector<std::string>{"writer", "reader"}), order);
    EXPECT_EQ(2, t->accessesCompleted);
    EXPECT_EQ(0, t->readerCount);
    EXPECT_EQ(0u, GenTeardownRequest(a.check, &a));
}
