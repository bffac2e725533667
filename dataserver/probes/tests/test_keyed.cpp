// Keyed-file tables: the request set-up, the locator's browses, the
// inserters' placement and outcomes, updates and deletes through the
// located record, and the emitters.
#include "keyed.h"
#include "probe_fixture.h"
#include "probe_support.h"

#include <sqlite3.h>

using namespace jmbprb;
using namespace probetest;

namespace {

class KeyedTable : public ProbeTest {
protected:
    void SetUp() override
    {
        ProbeTest::SetUp();
        std::ofstream defs(home + "/etc/keyfiles.def");
        defs << "TESTKF  C10  200  full\n"
                "SMALLKF C4   200  full  2\n";
        defs.close();
        w.list.table_path = "TORV.TESTKF";
        w.list.server_level = 400;
    }
    // A file of five records "KEY-nn" + payload, keys of 10 bytes at offset 0.
    void five_records()
    {
        KEY1_handle_t f{};
        uint32_t reason = 0;
        ASSERT_EQ(0u, KEY1_OpenFile("TESTKF", 6, 1, &f, &reason));
        for (const char *k : {"AAAAAAAA01", "BBBBBBBB02", "BBBBBBBB03", "CCCCCCCC04", "DDDDDDDD05"}) {
            std::string rec = std::string(k) + "payload-" + k;
            ASSERT_EQ(0u, KEY1_AddRecord(f.token, f.object, k, 10, rec.data(), (uint32_t)rec.size()));
        }
        KEY1_CloseFile(f.token, f.object, &reason);
    }
    void keyed(std::vector<int16_t> offsets, std::vector<int16_t> lengths)
    {
        w.keyed = true;
        w.key_offsets = std::move(offsets);
        w.key_lengths = std::move(lengths);
    }
    KeyedWork *setup()
    {
        void *out = nullptr;
        EXPECT_EQ(0u, KeyedSetupRequest(a.check, &a, &out));
        return static_cast<KeyedWork *>(out);
    }
    // The keys of the rows one sample hands out, and its final status.
    std::vector<std::string> sample(uint32_t *end)
    {
        std::vector<std::string> keys;
        w.list.previous_status = 62;
        for (;;) {
            uint32_t st = VSL1VPL(a.check, &a);
            w.list.previous_status = st;
            if (st) {
                *end = st;
                return keys;
            }
            keys.emplace_back(static_cast<const char *>(w.list.current.data), 10);
            if (keys.size() > 20)
                return keys;
        }
    }
    std::string stored(const std::string &key)
    {
        KEY1_handle_t f{};
        uint32_t reason = 0, length = 0;
        char buf[300];
        EXPECT_EQ(0u, KEY1_OpenFile("TESTKF", 6, 1, &f, &reason));
        uint32_t rc = KEY1_ReadByKey(f.token, f.object, key.data(), (uint32_t)key.size(), buf, sizeof buf, &length);
        KEY1_CloseFile(f.token, f.object, &reason);
        return rc ? std::string() : std::string(buf, std::min<uint32_t>(length, sizeof buf));
    }
    int count_records(const char *name) { return probesupport::keyed_file_records(home + "/data/" + name + ".db"); }
};

} // namespace

TEST_F(KeyedTable, SetupComputesKeyPlacementFromTheKeyColumns)
{
    keyed({8, 2}, {4, 6});
    KeyedWork *k = setup();
    ASSERT_NE(nullptr, k);
    EXPECT_EQ(2, k->key_offset);
    EXPECT_EQ(10, k->key_size);
    EXPECT_EQ(10, k->key_length);
    EXPECT_EQ(10, k->key_total);
    EXPECT_EQ(5000, k->record_size);
    EXPECT_EQ(k->key + 10, k->record);
    EXPECT_EQ(0, k->record_length);
    EXPECT_EQ(nullptr, k->browse.object);
    EXPECT_EQ(0u, k->kind);
    EXPECT_EQ(k, w.list.work_area);
    EXPECT_EQ(0u, KeyedTeardownRequest(a.check, &a));
}

TEST_F(KeyedTable, SetupWithoutKeyColumnsUsesA255ByteKeyBuffer)
{
    w.list.access_kind = vst1::K_DELETE;
    KeyedWork *k = setup();
    ASSERT_NE(nullptr, k);
    EXPECT_EQ(0, k->key_offset);
    EXPECT_EQ(255, k->key_size);
    EXPECT_EQ(1, k->key_length);
    EXPECT_EQ(0, k->key_total);
    EXPECT_EQ(1u, k->kind);
    EXPECT_EQ(0u, KeyedTeardownRequest(a.check, &a));
}

TEST_F(KeyedTable, Utf8CodePageOnlyAboveLevel350WithBothFlags)
{
    struct Case {
        uint32_t level, bits, codepage;
    } cases[] = {{351, 0x10000001u, 1208}, {350, 0x10000001u, 0}, {400, 0x1u, 0}, {400, 0x10000000u, 0}};
    for (const Case &c : cases) {
        w.codepage = 0;
        w.list.server_level = c.level;
        w.list.option_bits = c.bits;
        ASSERT_NE(nullptr, setup()) << c.level;
        EXPECT_EQ(c.codepage, w.codepage) << c.level << " " << std::hex << c.bits;
        EXPECT_EQ(0u, KeyedTeardownRequest(a.check, &a));
    }
    // A code page the data server refuses fails the set-up.
    w.codepage_status = 5;
    w.list.server_level = 351;
    w.list.option_bits = 0x10000001u;
    EXPECT_EQ(64u, KeyedSetupRequest(a.check, &a, nullptr));
}

TEST_F(KeyedTable, UnopenableFileFailsWithoutAWorkArea)
{
    w.list.table_path = "TORV.BAD/NAME";
    EXPECT_EQ(64u, KeyedSetupRequest(a.check, &a, nullptr));
    EXPECT_EQ(0u, w.storage_calls);
    EXPECT_EQ(nullptr, w.list.work_area);
    // Without a work area the tear-down says so.
    EXPECT_EQ(64u, KeyedTeardownRequest(a.check, &a));
    // Storage refused: the file is closed again and the status given back.
    w.list.table_path = "TORV.TESTKF";
    w.storage_status = 50;
    EXPECT_EQ(50u, KeyedSetupRequest(a.check, &a, nullptr));
}

TEST_F(KeyedTable, LocatorBrowsesByOneIndexValueOrScansTheFile)
{
    five_records();
    keyed({0}, {10});
    struct Case {
        uint32_t count;
        const char *key;   // null: no key given
        std::vector<std::string> rows;
    } cases[] = {
        {1, "BBBBBBBB", {"BBBBBBBB02", "BBBBBBBB03"}},
        {1, "CCCCCCCC04", {"CCCCCCCC04"}},
        {1, "ZZ", {}},
        {0, nullptr, {"AAAAAAAA01", "BBBBBBBB02", "BBBBBBBB03", "CCCCCCCC04", "DDDDDDDD05"}},
        {2, "BBBBBBBB", {"AAAAAAAA01", "BBBBBBBB02", "BBBBBBBB03", "CCCCCCCC04", "DDDDDDDD05"}},
    };
    for (const Case &c : cases) {
        ASSERT_NE(nullptr, setup());
        w.index_count = c.count;
        w.have_key = c.key != nullptr;
        w.key = c.key ? c.key : "";
        uint32_t end = 0;
        EXPECT_EQ(c.rows, sample(&end)) << c.count << " " << w.key;
        EXPECT_EQ(62u, end);
        // A second sample starts a new browse at the same key.
        EXPECT_EQ(c.rows, sample(&end)) << c.count << " " << w.key;
        auto *k = static_cast<KeyedWork *>(w.list.work_area);
        EXPECT_EQ(nullptr, k->browse.object);
        EXPECT_EQ(0u, KeyedTeardownRequest(a.check, &a));
    }
}

TEST_F(KeyedTable, BrowseLeftOpenIsEndedAtANewSampleAndAtTearDown)
{
    five_records();
    ASSERT_NE(nullptr, setup());
    w.list.previous_status = 62;
    ASSERT_EQ(0u, VSL1VPL(a.check, &a));
    auto *k = static_cast<KeyedWork *>(w.list.work_area);
    ASSERT_NE(nullptr, k->browse.object);
    // The engine ends the sample before the locator reached the end.
    uint32_t end = 0;
    EXPECT_EQ(5u, sample(&end).size());
    w.list.previous_status = 62;
    ASSERT_EQ(0u, VSL1VPL(a.check, &a));
    EXPECT_EQ(0u, KeyedTeardownRequest(a.check, &a));
    EXPECT_EQ(nullptr, k->browse.object);
}

TEST_F(KeyedTable, LocatorWithoutParameterListOrWorkAreaStops)
{
    w.have_list = false;
    EXPECT_EQ(71u, VSL1VPL(a.check, &a));
    w.have_list = true;
    EXPECT_EQ(71u, VSL1VPL(a.check, &a));
    // An empty file has no rows.
    ASSERT_NE(nullptr, setup());
    uint32_t end = 0;
    EXPECT_TRUE(sample(&end).empty());
    EXPECT_EQ(62u, end);
    EXPECT_EQ(0u, KeyedTeardownRequest(a.check, &a));
}

TEST_F(KeyedTable, InsertPlacesFixedColumnsAndReportsDuplicates)
{
    keyed({0}, {10});
    JMB_Handle key = column("KEY", 0, 10), name = column("NAME", 10, 6), zero = column("ZERO", 16, 4);
    use_columns({key, name, zero}, {value("KEY0000001"), value("LONGERTHANSIX"), value("")});
    ASSERT_NE(nullptr, setup());
    ASSERT_EQ(0u, ProcessInsert(a.check, &a));
    EXPECT_EQ(std::string("KEY0000001LONGER\0\0\0\0", 20), stored("KEY0000001"));
    // A shorter value is padded with blanks.
    use_columns({key, name}, {value("KEY0000002"), value("AB")});
    ASSERT_EQ(0u, ProcessInsert(a.check, &a));
    EXPECT_EQ("KEY0000002AB    ", stored("KEY0000002"));
    // The same key again: 80, the record unchanged.
    use_columns({key, name}, {value("KEY0000002"), value("XY")});
    EXPECT_EQ(80u, ProcessInsert(a.check, &a));
    EXPECT_EQ("KEY0000002AB    ", stored("KEY0000002"));
    EXPECT_EQ(0u, KeyedTeardownRequest(a.check, &a));
    EXPECT_EQ(2, count_records("TESTKF"));
}

TEST_F(KeyedTable, InsertIntoAFullFileGives82)
{
    w.list.table_path = "TORV.SMALLKF";
    keyed({0}, {4});
    JMB_Handle key = column("KEY", 0, 4);
    ASSERT_NE(nullptr, setup());
    for (const char *k : {"K001", "K002"}) {
        use_columns({key}, {value(k)});
        ASSERT_EQ(0u, ProcessInsert(a.check, &a)) << k;
    }
    use_columns({key}, {value("K003")});
    EXPECT_EQ(82u, ProcessInsert(a.check, &a));
    EXPECT_EQ(0u, KeyedTeardownRequest(a.check, &a));
}

TEST_F(KeyedTable, TableWithoutKeyColumnsKeysOnTheFirstByte)
{
    JMB_Handle text = column("TEXT", 0, 8);
    ASSERT_NE(nullptr, setup());
    use_columns({text}, {value("Xfirst")});
    ASSERT_EQ(0u, ProcessInsert(a.check, &a));
    use_columns({text}, {value("Xsecond")});
    EXPECT_EQ(80u, ProcessInsert(a.check, &a));
    EXPECT_EQ("Xfirst  ", stored("X"));
    EXPECT_EQ(0u, KeyedTeardownRequest(a.check, &a));
}

TEST_F(KeyedTable, VariableColumnsStoreTheirLengthAndStayInTheirWidth)
{
    keyed({0}, {4});
    JMB_Handle key = column("KEY", 0, 4), var = column("VAR", 4, 10, true);
    ASSERT_NE(nullptr, setup());
    use_columns({key, var}, {value("V001"), value("ABCDEFGHIJKLMNOPQRST")});
    ASSERT_EQ(0u, ProcessInsVar(a.check, &a));
    std::string rec = stored("V001");
    ASSERT_EQ(14u, rec.size());
    uint16_t n = 0;
    memcpy(&n, rec.data() + 4, 2);
    EXPECT_EQ(8, n);
    EXPECT_EQ("ABCDEFGH", rec.substr(6, 8));
    // Narrower than its length prefix, or reaching past the record buffer: 58,
    // nothing written.
    JMB_Handle narrow = column("NARROW", 4, 1, true), far = column("FAR", 4995, 10);
    use_columns({key, narrow}, {value("V002"), value("Z")});
    EXPECT_EQ(58u, ProcessInsVar(a.check, &a));
    use_columns({key, far}, {value("V003"), value("Z")});
    EXPECT_EQ(58u, ProcessInsert(a.check, &a));
    EXPECT_EQ(1, count_records("TESTKF"));
    // A PARMD without path entries names no place.
    JMB_Handle bare = column("BARE", 0, 4);
    uint16_t six = 6;
    memcpy(w.parmds.back().data(), &six, 2);
    use_columns({bare}, {value("V004")});
    EXPECT_EQ(58u, ProcessInsert(a.check, &a));
    EXPECT_EQ(0u, KeyedTeardownRequest(a.check, &a));
}

TEST_F(KeyedTable, UpdateAndDeleteActOnTheLocatedRecord)
{
    five_records();
    keyed({0}, {10});
    w.list.access_kind = vst1::K_UPDATE;
    ASSERT_NE(nullptr, setup());
    w.index_count = 1;
    w.have_key = true;
    w.key = "CCCCCCCC04";
    w.list.previous_status = 62;
    ASSERT_EQ(0u, VSL1VPL(a.check, &a));
    ASSERT_NE(nullptr, w.list.located);
    use_columns({}, {value_column("PAYLOAD", 10, 8, "CHANGED")});
    ASSERT_EQ(0u, ProcessUpdate(a.check, &a));
    EXPECT_EQ("CCCCCCCC04CHANGED CCCCCCCC04", stored("CCCCCCCC04"));
    EXPECT_EQ(0u, KeyedTeardownRequest(a.check, &a));

    // Delete, delete again (79), rewrite after the delete (62).
    w.list.access_kind = vst1::K_DELETE;
    ASSERT_NE(nullptr, setup());
    w.key = "BBBBBBBB";
    w.list.previous_status = 62;
    ASSERT_EQ(0u, VSL1VPL(a.check, &a));
    EXPECT_EQ(0u, VSD1VPD(a.check, &a));
    EXPECT_EQ(79u, VSD1VPD(a.check, &a));
    EXPECT_EQ(62u, ProcessUpdate(a.check, &a));
    EXPECT_EQ(62u, ProcessUpdVar(a.check, &a));
    EXPECT_EQ("", stored("BBBBBBBB02"));
    // The browse goes on after the deleted record.
    w.list.previous_status = 0;
    ASSERT_EQ(0u, VSL1VPL(a.check, &a));
    EXPECT_EQ("BBBBBBBB03", std::string(static_cast<const char *>(w.list.current.data), 10));
    EXPECT_EQ(0u, KeyedTeardownRequest(a.check, &a));
    EXPECT_EQ(4, count_records("TESTKF"));
}

TEST_F(KeyedTable, UpdaterAndDeleterWithoutALocatedRecordStop)
{
    five_records();
    w.list.access_kind = vst1::K_UPDATE;
    use_columns({}, {value_column("PAYLOAD", 10, 8, "X")});
    EXPECT_EQ(71u, ProcessUpdate(a.check, &a));
    EXPECT_EQ(64u, VSD1VPD(a.check, &a));
    // A plain browse (a SELECT) keeps no record position.
    w.list.access_kind = vst1::K_SELECT;
    ASSERT_NE(nullptr, setup());
    w.list.previous_status = 62;
    ASSERT_EQ(0u, VSL1VPL(a.check, &a));
    EXPECT_EQ(71u, ProcessUpdate(a.check, &a));
    EXPECT_EQ(64u, VSD1VPD(a.check, &a));
    EXPECT_EQ(0u, KeyedTeardownRequest(a.check, &a));
    EXPECT_EQ(5, count_records("TESTKF"));
}

TEST_F(KeyedTable, EmittersHandOutColumnsOfTheCurrentRow)
{
    std::string row = "KEY0000001payload!";
    w.list.current = PRB1_row_t{row.data(), (uint32_t)row.size()};
    JMB_Handle key = column("KEY", 0, 10), pay = column("PAY", 10, 8), past = column("PAST", 12, 10);
    use_columns({key, pay, past});
    EXPECT_EQ(0u, GenericEmitter(a.check, &a));
    ASSERT_EQ(3u, w.emitted.size());
    EXPECT_EQ("KEY0000001", w.emitted[0].data);
    EXPECT_EQ("payload!", w.emitted[1].data);
    // A column reaching past the row is emitted as null, never read.
    EXPECT_TRUE(w.emitted[2].null);
    w.emitted.clear();
    use_columns({key, pay});
    EXPECT_EQ(0u, VSE1VPE(a.check, &a));
    EXPECT_EQ(2u, w.emitted.size());
}

TEST_F(KeyedTable, VariableLengthEmitterBoundsEveryPrefixByItsField)
{
    struct Case {
        uint16_t width;
        uint16_t prefix;   // 0x2020: a blank-filled field
        size_t emitted;
    } cases[] = {{12, 10, 10}, {12, 11, 10}, {34, 0x2020, 32}, {4100, 4001, 0}, {4100, 4000, 4000}, {12, 65535, 0}};
    for (const Case &c : cases) {
        std::string row(c.width + 4, 'x');
        memcpy(&row[4], &c.prefix, 2);
        w.list.current = PRB1_row_t{row.data(), (uint32_t)row.size()};
        use_columns({column("V", 4, c.width)});
        w.emitted.clear();
        EXPECT_EQ(0u, VarEmitter(a.check, &a)) << c.prefix;
        ASSERT_EQ(1u, w.emitted.size());
        EXPECT_FALSE(w.emitted[0].null);
        EXPECT_EQ(c.emitted, w.emitted[0].data.size()) << c.width << " " << c.prefix;
    }
    // A field that reaches past the row, or has no room for its prefix, is null.
    std::string row(8, ' ');
    w.list.current = PRB1_row_t{row.data(), (uint32_t)row.size()};
    use_columns({column("PAST", 4, 12), column("ONE", 0, 1)});
    w.emitted.clear();
    EXPECT_EQ(0u, VarEmitter(a.check, &a));
    ASSERT_EQ(2u, w.emitted.size());
    EXPECT_TRUE(w.emitted[0].null);
    EXPECT_TRUE(w.emitted[1].null);
}
