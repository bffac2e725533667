// The catalogue: records expanded from the test catalogue at their byte
// offsets, the column and index walks, history levels, views, handles,
// refused CAT lines, duplicates, the refresh lock, the run-time catalog
// and the catalogue access of the catalogue locator.
#include "catalogue_fixture.h"
#include "jmbsqlda.h"
#include <sqlite3.h>
#include <algorithm>
#include <atomic>
#include <map>
#include <thread>
#include <vector>

using namespace jmbtest;

namespace {
std::string line(char letter, std::initializer_list<std::pair<int, std::string>> fields, size_t length)
{
    std::string l(length, ' ');
    l[0] = letter;
    for (auto &[col, text] : fields)
        l.replace((size_t)col - 1, text.size(), text);
    return l;
}
} // namespace

TEST_F(JmbCatalogue, TableHistoryApplicationRecordsAtTheirOffsets)
{
    load(JMB_TEST_CATALOG);
    VDC_TableRecord t;
    JMB_Handle h = table("TST", "TABA", &t);
    ASSERT_NE(nullptr, h.object);
    EXPECT_EQ(std::string("TTST     TABA      "), std::string(t.key, 19));
    EXPECT_EQ("TABAFILE", std::string(reinterpret_cast<char *>(&t) + 57, 8));
    struct { size_t at; const char *text; } names[] = {
        {66, "TST"}, {99, "TST.TABA"}, {132, "TSTLOC"}, {165, ""}, {199, "JSWSPINS"},
        {232, "VSD1VSMD"}, {265, "VSU1VSMU"}, {298, "JMBTPRB"}, {333, "ROWS=20"},
    };
    for (auto &n : names)
        EXPECT_EQ(n.text, name_at(&t, n.at)) << "table record at " << n.at;
    EXPECT_EQ('Y', char_at(&t, 198));
    EXPECT_EQ(' ', char_at(&t, 332)) << "a generated table leaves the history indicator blank";

    VDC_HistoryRecord hr;
    VDC_Name a = name("TST"), tab = name("TABA");
    ASSERT_EQ(0u, VDC_Get_Table(&cat_, VDC_HISTORY_RECORD, &a, &tab, nullptr, &hr));
    EXPECT_EQ("HSTLOCA", name_at(&hr, 132));
    EXPECT_EQ("JMBTPRB", name_at(&hr, 298));

    VDC_ApplicationRecord ar;
    ASSERT_EQ(0u, VDC_Get_Application(&cat_, &a, "00", &ar));
    EXPECT_EQ("TST", name_at(&ar, 66));
    EXPECT_EQ("TEST APPLICATION", name_at(&ar, 99));
    EXPECT_EQ("JMBTPRB", name_at(&ar, 198));
    EXPECT_EQ(5u, VDC_Get_Application(&cat_, &a, "01", &ar)) << "another version";
}

TEST_F(JmbCatalogue, ColumnIndexJoinAndParameterRecordsAtTheirOffsets)
{
    load(JMB_TEST_CATALOG);
    JMB_Handle a = table("TST", "TABA"), b = table("TST", "TABB");
    VDC_ColumnRecord c;
    VDC_Name col = name("NAME");
    ASSERT_EQ(0u, VDC_Get_Column(&a, &col, &c));
    EXPECT_EQ(4, static_cast<unsigned char *>(static_cast<void *>(&c))[66]) << "length without the blanks";
    EXPECT_EQ("NAME      ", std::string(reinterpret_cast<char *>(&c) + 67, 10)) << "blank-padded within 10";
    EXPECT_EQ("TABA", name_at(&c, 99));
    EXPECT_EQ("D_V32", name_at(&c, 133));
    EXPECT_EQ(448, i16_at(&c, 166));
    EXPECT_EQ(34, i16_at(&c, 168)) << "a varying length counts its 2-byte prefix";
    EXPECT_EQ(0, i16_at(&c, 170));
    EXPECT_EQ(0, i16_at(&c, 172));
    EXPECT_EQ("VSE1EMT1", name_at(&c, 174));
    EXPECT_EQ("TSTP2", name_at(&c, 207));
    EXPECT_EQ('Y', char_at(&c, 240));
    EXPECT_EQ('N', char_at(&c, 241));
    EXPECT_NE('Y', char_at(&c, 242));
    col = name("VIRT");
    ASSERT_EQ(0u, VDC_Get_Column(&b, &col, &c));
    EXPECT_EQ('Y', char_at(&c, 242)) << "the virtual-column flag of our own column 94";

    VDC_IndexRecord x;
    ASSERT_EQ(0u, VDC_Get_Index(&a, &x));
    EXPECT_EQ("EWQKEY", name_at(&x, 66));
    EXPECT_EQ("KEYA      ", std::string(reinterpret_cast<char *>(&x) + 100, 10));
    EXPECT_EQ(1, i16_at(&x, 132));
    EXPECT_EQ('A', char_at(&x, 134));

    VDC_JoinRecord j;
    VDC_Name ka = name("KEYA"), kb = name("KEYB");
    ASSERT_EQ(0u, VDC_Get_Join(&a, &b, &ka, &kb, &j));
    EXPECT_EQ("TABA", name_at(&j, 66));
    EXPECT_EQ("KEYA", name_at(&j, 99));
    EXPECT_EQ("TABB", name_at(&j, 132));
    EXPECT_EQ("KEYB", name_at(&j, 165));
    EXPECT_EQ("JOINAB", name_at(&j, 198));
    EXPECT_EQ("TSTJOIN1", name_at(&j, 231));
    EXPECT_EQ(5u, VDC_Get_Join(&b, &a, &kb, &ka, &j)) << "a join is catalogued in one direction";

    VDC_ParmRecord p;
    VDC_Name appl = name("TST"), parm = name("TSTP2");
    ASSERT_EQ(0u, VDC_Get_Parm(&cat_, &appl, &parm, "00", &p));
    EXPECT_EQ(14, i16_at(&p, 68));
    EXPECT_EQ(14, i16_at(&p, 70)) << "total length: 6 + one 8-byte item";
    EXPECT_EQ(34, i16_at(&p, 74)) << "field length";
    EXPECT_EQ("C31 ", std::string(reinterpret_cast<char *>(&p) + 76, 4));
    uint32_t offset;
    memcpy(&offset, reinterpret_cast<char *>(&p) + 80, 4);
    EXPECT_EQ(16u, offset);
    EXPECT_EQ(16u, VDC_ParmOffset(p.block));
    EXPECT_EQ(34u, VDC_ParmLength(p.block));
}

TEST_F(JmbCatalogue, StarWalksColumnsInCatalogueOrderThenAnswersFiveAndStartsAgain)
{
    load(JMB_TEST_CATALOG);
    JMB_Handle a = table("TST", "TABA");
    const std::vector<std::pair<std::string, int>> expected = {
        {"KEYA", 452}, {"NAME", 448}, {"UNAME", 1022}, {"UVAR", 1018}, {"COUNT", 496},
        {"SMALL", 500}, {"USHORT", 2}, {"BIN", 1006}, {"FLT", 480}, {"UBIN", 1008},
        {"ID", 496},   {"X", 496},      {"Y", 496}};
    VDC_Name star = name("*");
    for (int pass = 0; pass < 2; ++pass) {
        std::vector<std::pair<std::string, int>> seen;
        VDC_ColumnRecord c;
        uint32_t rc;
        while ((rc = VDC_Get_Column(&a, &star, &c)) == 0)
            seen.emplace_back(name_at(&c, 66), c.sqltype);
        EXPECT_EQ(5u, rc);
        EXPECT_EQ(expected, seen) << "pass " << pass;
    }
    VDC_IndexRecord x;
    EXPECT_EQ(0u, VDC_Get_Index(&a, &x));
    EXPECT_EQ(5u, VDC_Get_Index(&a, &x)) << "one index, then the end";
    EXPECT_EQ(0u, VDC_Get_Index(&a, &x)) << "the walk starts again";
    JMB_Handle b = table("TST", "TABB");
    EXPECT_EQ(5u, VDC_Get_Index(&b, &x));
}

TEST_F(JmbCatalogue, HistoryAtTableApplicationAndJkwLevel)
{
    load(JMB_TEST_CATALOG);
    struct { const char *appl, *table, *locator; uint32_t rc; } cases[] = {
        {"TST", "TABA", "HSTLOCA", 0}, {"TST", "TABB", "", 5}, {"TST", "", "HSTLOCT", 0},
        {"JKW", "", "HSTLOCJ", 0},     {"JWM", "WTPROCESS", "", 5}, {"JWM", "", "", 5},
    };
    for (auto &k : cases) {
        VDC_HistoryRecord h;
        VDC_Name a = name(k.appl), t = name(k.table);
        EXPECT_EQ(k.rc, VDC_Get_Table(&cat_, VDC_HISTORY_RECORD, &a, &t, nullptr, &h)) << k.appl << "." << k.table;
        if (k.rc == 0) {
            EXPECT_EQ(k.locator, name_at(&h, 132)) << k.appl << "." << k.table;
        }
    }
}

namespace {
int compiles = 0;
// Five sections: each a 32-bit length and a text; the first holds the SQL.
uint32_t compile_view(const char *sql, uint32_t length, void **sections, uint32_t *size)
{
    ++compiles;
    std::string texts[5] = {std::string(sql, length), "EXPR", "NAMES", "VARS", "SPEC"};
    std::vector<unsigned char> out;
    for (auto &t : texts) {
        uint32_t n = 4 + (uint32_t)t.size();
        out.insert(out.end(), reinterpret_cast<unsigned char *>(&n), reinterpret_cast<unsigned char *>(&n) + 4);
        out.insert(out.end(), t.begin(), t.end());
    }
    *sections = malloc(out.size());
    memcpy(*sections, out.data(), out.size());
    *size = (uint32_t)out.size();
    return 0;
}
uint32_t compile_four(const char *, uint32_t, void **sections, uint32_t *size)
{
    uint32_t *p = static_cast<uint32_t *>(malloc(16));
    p[0] = p[1] = p[2] = p[3] = 4;
    *sections = p;
    *size = 16;
    return 0;
}
} // namespace

TEST_F(JmbCatalogue, ViewComesBackAsFiveSectionsCompiledOnce)
{
    load(JMB_TEST_CATALOG);
    VDC_Name a = name("TST"), v = name("VIEWA");
    VDC_ViewRecord r;
    EXPECT_EQ(5u, VDC_Get_View(&cat_, &a, &v, &r)) << "no compiler installed";
    VDC_SetViewCompiler(compile_four, free);
    EXPECT_EQ(14u, VDC_Get_View(&cat_, &a, &v, &r)) << "four sections are not a view definition";
    VDC_SetViewCompiler(compile_view, free);
    ASSERT_EQ(0u, VDC_Get_View(&cat_, &a, &v, &r));
    ASSERT_EQ(0u, VDC_Get_View(&cat_, &a, &v, &r));
    EXPECT_EQ(1, compiles);
    const unsigned char *p;
    memcpy(&p, reinterpret_cast<char *>(&r) + 68, sizeof p);
    uint32_t total;
    memcpy(&total, reinterpret_cast<char *>(&r) + 76, 4);
    ASSERT_EQ(p, VDC_ViewDefinition(&r));
    std::vector<std::string> sections;
    for (uint32_t at = 0; at < total;) {
        uint32_t n;
        memcpy(&n, p + at, 4);
        sections.emplace_back(reinterpret_cast<const char *>(p + at + 4), n - 4);
        at += n;
    }
    EXPECT_EQ((std::vector<std::string>{"SELECT KEYA, COUNT FROM TST.TABA WHERE COUNT > 0", "EXPR", "NAMES", "VARS",
                                        "SPEC"}),
              sections);
    v = name("NOVIEW");
    EXPECT_EQ(5u, VDC_Get_View(&cat_, &a, &v, &r));
}

TEST_F(JmbCatalogue, UnknownNamesGiveFiveAndClosedHandlesGiveTwo)
{
    load(JMB_TEST_CATALOG);
    JMB_Handle a = table("TST", "TABA");
    VDC_TableRecord t;
    JMB_Handle h;
    struct { const char *appl, *table; } unknown[] = {
        {"TST", "NOTABLE"}, {"XYZ", "TABA"}, {"TST", "TABAXXXXXXX"}, {"TSTXXXXXX", "TABA"}, {"TST", ""},
    };
    for (auto &u : unknown) {
        VDC_Name an = name(u.appl), tn = name(u.table);
        EXPECT_EQ(5u, VDC_Get_Table(&cat_, VDC_TABLE_RECORD, &an, &tn, &h, &t)) << u.appl << "." << u.table;
        EXPECT_EQ(nullptr, h.object);
    }
    VDC_ColumnRecord c;
    VDC_Name col = name("NOCOL");
    EXPECT_EQ(5u, VDC_Get_Column(&a, &col, &c));

    JMB_Handle stale = a;
    stale.check ^= 1;
    col = name("KEYA");
    EXPECT_EQ(2u, VDC_Get_Column(&stale, &col, &c)) << "another check number";
    JMB_Handle closed = cat_;
    ASSERT_EQ(0u, VDC_Close(&cat_));
    cat_ = JMB_Handle{};
    EXPECT_EQ(2u, VDC_Close(&closed)) << "a second close";
    VDC_Name an = name("TST"), tn = name("TABA");
    EXPECT_EQ(2u, VDC_Get_Table(&closed, VDC_TABLE_RECORD, &an, &tn, &h, &t));
    EXPECT_EQ(2u, VDC_Get_Column(&a, &col, &c)) << "table handles close with their catalogue";
    // A reopened catalogue may reuse the object; the old handle still fails.
    ASSERT_EQ(0u, vdcopen(&cat_));
    EXPECT_EQ(2u, VDC_Get_Table(&closed, VDC_TABLE_RECORD, &an, &tn, &h, &t));
    EXPECT_EQ(0u, VDC_Get_Table(&cat_, VDC_TABLE_RECORD, &an, &tn, &h, &t));
}

TEST_F(JmbCatalogue, RefusedLinesAreSkippedWithTheirFileAndLine)
{
    std::string dir = cwd_ + "/cat";
    std::filesystem::create_directory(dir);
    const std::string good_c = line('C', {{2, "BAD"}, {10, "TAB"}, {20, "COL"}, {58, "D_I4"}, {76, "P1"}}, 93);
    struct { std::string text; const char *reason; } bad[] = {
        {good_c + "XXXXXXXXXXXXXXXXXXXXXXXX", "longer than its layout"},
        {"C" + std::string(100000, 'X'), "longer than its layout"},
        {line('C', {{2, "BAD"}, {10, "TAB"}, {20, "COLUMNNAM11"}, {58, "D_I4"}}, 93), "longer than its field"},
        {line('T', {{2, "BAD"}, {82, "LOC"}}, 138), "no table"},
        {line('P', {{2, "BAD"}, {10, "P2"}, {26, "00"}, {58, "*002H14,01HX"}}, 93), "number item"},
        {line('D', {{2, "BAD"}, {10, "D_I2"}, {58, "SHORT"}, {68, "05X0"}, {72, "0002"}}, 79), "not a number"},
        {line('C', {{2, "BAD"}, {10, "TAB"}, {20, "COL2"}, {58, "D_NONE"}}, 93), "domain D_NONE"},
        {line('T', {{2, "BAD"}, {10, "TAB2"}, {82, "LOC"}, {131, "NOSUCHMD"}}, 138), "not an installed"},
        {line('T', {{2, "BAD"}, {10, "TAB3"}, {82, "LOC"}, {131, "../X"}}, 138), "not an installed"},
        {line('A', {{2, "BAD"}, {10, "00"}, {124, "libc"}}, 131), "not an installed"},
        {line('I', {{2, "BAD"}, {10, "TAB"}, {20, "EWQKEY"}, {30, "COL"}, {58, "1X"}}, 60), "sequence is not a number"},
        {line('J', {{2, "BAD"}, {10, "TAB"}, {20, "COL"}, {30, "TAB"}}, 89), "no to column"},
        {line('H', {{2, "BAD"}, {58, "HLOC"}, {66, "NOSUCHMD"}}, 73), "not an installed"},
        {line('V', {{2, "BAD"}}, 58) + "SELECT COL FROM BAD.TAB", "no view"},
        {line('P', {{2, "BAD"}, {10, "P3"}, {26, "00"}, {58, "*002H14,01H0,04H0004,04CC31 ,04F0000,9999C"}}, 93),
         "runs past the end"},
    };
    std::string text = line('@', {{2, "BAD"}, {58, "06.10.00"}}, 77) + "\n" +
                       line('D', {{2, "BAD"}, {10, "D_I4"}, {58, "LONG"}, {68, "0496"}, {72, "0004"}}, 79) + "\n" +
                       good_c + "\n" + "Z unknown letters are ignored\n" +
                       line('T', {{2, "BAD"}, {10, "TAB"}, {82, "LOC"}, {131, "JMBTPRB"}}, 130) + "\n";
    const uint32_t first_bad = 6;
    for (auto &b : bad)
        text += b.text + "\n";
    write(dir + "/BADCAT00", text);
    trace_capture trace;
    trace.start();
    load(dir);
    for (size_t i = 0; i < std::size(bad); ++i) {
        std::string where = "BADCAT00 line " + std::to_string(first_bad + i) + " skipped: ";
        size_t at = trace.text.find(where);
        ASSERT_NE(std::string::npos, at) << where << "\n" << trace.text;
        EXPECT_NE(std::string::npos, trace.text.find(bad[i].reason, at)) << where << bad[i].reason;
    }
    EXPECT_EQ(std::string::npos, trace.text.find("line 4 ")) << "an unknown letter is no error";
    VDC_TableRecord t;
    JMB_Handle h = table("BAD", "TAB", &t);
    EXPECT_EQ("JMBTPRB", name_at(&t, 298)) << "a short line is padded; an installed provider passes";
    VDC_ColumnRecord c;
    VDC_Name star = name("*");
    EXPECT_EQ(0u, VDC_Get_Column(&h, &star, &c));
    EXPECT_EQ("COL", name_at(&c, 66).substr(0, 3));
    EXPECT_EQ(5u, VDC_Get_Column(&h, &star, &c)) << "the refused columns are not in the walk";
    VDC_Name an = name("BAD"), tn = name("TAB2");
    EXPECT_EQ(5u, VDC_Get_Table(&cat_, VDC_TABLE_RECORD, &an, &tn, &h, &t));
}

TEST_F(JmbCatalogue, DuplicateKeysTakeTheNewerCatalogueVersion)
{
    std::string dir = cwd_ + "/cat";
    std::filesystem::create_directory(dir);
    auto file = [&](const char *version, const char *locator) {
        return line('@', {{2, "DUP"}, {58, version}}, 77) + "\n" +
               line('T', {{2, "DUP"}, {10, "TAB"}, {82, locator}}, 138) + "\n";
    };
    // Files load in name order: the newer version is read first in one
    // pair and last in the other.
    write(dir + "/A_NEW", file("06.20.00", "NEWLOC"));
    write(dir + "/B_OLD", file("06.10.00", "OLDLOC"));
    write(dir + "/C_NEW", line('@', {{2, "DUP"}, {58, "06.30.00"}}, 77) + "\n" +
                              line('T', {{2, "DUP"}, {10, "TAB2"}, {82, "NEWEST"}}, 138) + "\n");
    write(dir + "/0_OLD", line('@', {{2, "DUP"}, {58, "06.00.00"}}, 77) + "\n" +
                              line('T', {{2, "DUP"}, {10, "TAB2"}, {82, "OLDEST"}}, 138) + "\n");
    trace_capture trace;
    trace.start();
    load(dir);
    VDC_TableRecord t;
    table("DUP", "TAB", &t);
    EXPECT_EQ("NEWLOC", name_at(&t, 132));
    table("DUP", "TAB2", &t);
    EXPECT_EQ("NEWEST", name_at(&t, 132));
    EXPECT_NE(std::string::npos, trace.text.find("is not older")) << trace.text;
    EXPECT_NE(std::string::npos, trace.text.find("replaces")) << trace.text;
}

TEST_F(JmbCatalogue, MissingSourceCatalogGivesAnEmptyCatalogue)
{
    load(cwd_ + "/nowhere");
    VDC_TableRecord t;
    JMB_Handle h;
    VDC_Name an = name("TST"), tn = name("TABA");
    EXPECT_EQ(5u, VDC_Get_Table(&cat_, VDC_TABLE_RECORD, &an, &tn, &h, &t));
    EXPECT_TRUE(std::filesystem::exists(cwd_ + "/data/QA1CDSCA.db")) << "the run-time catalog is created";
}

namespace {
int64_t sqlite_count(const std::string &file)
{
    sqlite3 *db = nullptr;
    int64_t n = -1;
    if (sqlite3_open_v2(file.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
        sqlite3_stmt *st = nullptr;
        if (sqlite3_prepare_v2(db, "select count(*) from records", -1, &st, nullptr) == SQLITE_OK &&
            sqlite3_step(st) == SQLITE_ROW)
            n = sqlite3_column_int64(st, 0);
        sqlite3_finalize(st);
    }
    sqlite3_close(db);
    return n;
}
uint32_t loaded_records()
{
    uint32_t n = 0;
    for (char letter : std::string("@ACPIDTJVH")) {
        uint32_t count = 0;
        if (vdcgetkd(letter, nullptr, nullptr, &count) == 0)
            n += count;
    }
    return n;
}
} // namespace

TEST_F(JmbCatalogue, RefreshLockUpdateUnlockPicksUpAChangedFile)
{
    std::string dir = copy_test_catalog();
    load(dir);
    const std::string db = cwd_ + "/data/QA1CDSCA.db";
    const uint32_t before = loaded_records();
    EXPECT_EQ((int64_t)before, sqlite_count(db));

    auto *services = (*_ctx1ab)->services;
    JMB_Handle lock{}, second{};
    ASSERT_EQ(0u, services->refresh_lock(&lock));
    auto *obj = static_cast<VDC_Object *>(lock.object);
    auto *ops = static_cast<const VDC_RefreshOps *>(obj->ops);
    EXPECT_EQ(lock.check & 0xFFFF, *reinterpret_cast<uint16_t *>(static_cast<char *>(lock.object) + 4));
    EXPECT_EQ(13u, services->refresh_lock(&second)) << "a second holder is refused";
    EXPECT_EQ(2u, ops->unlock(second.check, second.object)) << "a refused handle unlocks nothing";

    // An agent writes its catalogue file while the lock is held.
    std::string text;
    {
        std::ifstream in(dir + "/TSTCAT00");
        text.assign(std::istreambuf_iterator<char>(in), {});
    }
    size_t at = text.find("TSTLOC  TST.TABA");
    ASSERT_NE(std::string::npos, at);
    text.replace(at, 6, "NEWLOC");
    text += line('T', {{2, "TST"}, {10, "TABC"}, {82, "TSTLOC"}}, 138) + "\n";
    write(dir + "/TSTCAT00", text);

    JMB_Handle old_table = table("TST", "TABA");
    ASSERT_EQ(0u, ops->update(lock.check, lock.object));
    EXPECT_EQ(2u, ops->unlock(lock.check, lock.object)) << "update unlocks";
    EXPECT_EQ(before + 1, loaded_records());
    EXPECT_EQ((int64_t)before + 1, sqlite_count(db));

    VDC_TableRecord t;
    VDC_Name star = name("*");
    VDC_ColumnRecord c;
    EXPECT_EQ(0u, VDC_Get_Column(&old_table, &star, &c)) << "an open catalogue keeps what it saw";
    table("TST", "TABA", &t);
    EXPECT_EQ("TSTLOC", name_at(&t, 132));
    JMB_Handle fresh;
    ASSERT_EQ(0u, vdcopen(&fresh));
    VDC_Name an = name("TST"), tn = name("TABA");
    JMB_Handle h;
    ASSERT_EQ(0u, VDC_Get_Table(&fresh, VDC_TABLE_RECORD, &an, &tn, &h, &t));
    EXPECT_EQ("NEWLOC", name_at(&t, 132));
    tn = name("TABC");
    EXPECT_EQ(0u, VDC_Get_Table(&fresh, VDC_TABLE_RECORD, &an, &tn, &h, &t));
    VDC_Close(&fresh);

    ASSERT_EQ(0u, services->refresh_lock(&lock)) << "the lock is free again";
    EXPECT_EQ(0u, ops->unlock(lock.check, lock.object));
    EXPECT_EQ(2u, ops->update(lock.check, lock.object)) << "update after unlock";
}

TEST_F(JmbCatalogue, LocatorAccessFindsRetrievesAndExpandsOneType)
{
    load(JMB_TEST_CATALOG);
    VDC_anchor *anchor = (*_ctx1ab)->catalogue;
    ASSERT_NE(nullptr, anchor);
    EXPECT_EQ(0u, anchor->mode);
    CAM1_ObjectTable *objects = anchor->objects;
    EXPECT_EQ('C', objects->slot['C'].type);
    EXPECT_EQ(48, objects->slot['C'].count) << "31 + 13 + 4 columns";

    uint8_t flag = 0;
    uint16_t key_length = 0;
    uint32_t max = 0;
    ASSERT_EQ(0u, vdcgetkd('C', &flag, &key_length, &max));
    EXPECT_EQ(48u, max);
    EXPECT_EQ(5u, vdcgetkd('Z', &flag, &key_length, &max));

    const uint32_t capacity = 49;
    std::vector<uint32_t> handles(capacity);
    std::vector<uint16_t> offsets(capacity);
    std::vector<unsigned char> area((key_length + 1) * capacity + 56);
    auto find = [&](char type, uint32_t room) {
        uint32_t size = (uint32_t)area.size();
        memcpy(area.data(), &size, 4);
        uint32_t count = room;
        char key[1] = {type};
        uint32_t rc = CAM1_FindObjects(objects, key, 1, flag, 0, &count, handles.data(), offsets.data(), area.data());
        return std::make_pair(rc, count);
    };
    EXPECT_EQ(std::make_pair(0u, 48u), find('C', capacity));
    EXPECT_EQ(0, memcmp(area.data() + offsets[0], "CJWM     WTPROCESS BINPATH   ", key_length))
        << "keys in key order";
    EXPECT_EQ(std::make_pair(5u, 0u), find('T', capacity)) << "the key flag restricts the search to C";
    EXPECT_EQ(std::make_pair(12u, 10u), find('C', 10));

    find('C', capacity);
    unsigned char object[4096];
    uint16_t length = sizeof object;
    uint8_t type = 0;
    ASSERT_EQ(0u, CAM1_RetrieveFoundObject(objects, handles[0], object, &length, &type));
    EXPECT_EQ('C', type);
    char record[4000];
    uint16_t reclen = 0;
    ASSERT_EQ(0u, VDC_Expand_Record('C', object, nullptr, record, sizeof record, &reclen));
    EXPECT_EQ(93, reclen);
    EXPECT_EQ("CJWM     WTPROCESS BINPATH", std::string(record, 26));
    EXPECT_EQ("YN", std::string(record + 91, 2));
    EXPECT_EQ(5u, VDC_Expand_Record('T', object, nullptr, record, sizeof record, &reclen));
    EXPECT_EQ(12u, VDC_Expand_Record('C', object, nullptr, record, 50, &reclen));
    length = 10;
    EXPECT_EQ(12u, CAM1_RetrieveFoundObject(objects, handles[0], object, &length, &type));
    length = sizeof object;
    EXPECT_EQ(5u, CAM1_RetrieveFoundObject(objects, 0xFFFFFFF0u, object, &length, &type));

    // The run-time catalog holds the same record under its key: the locator
    // hands out the same row in memory mode and in keyed-file mode.
    KEY1_handle_t file;
    uint32_t reason;
    ASSERT_EQ(0u, jwykyof("QA1CDSCA", 8, 0, &file, &reason));
    char stored[5000];
    uint32_t stored_length = 0;
    ASSERT_EQ(0u, VDC_Expand_Record('C', object, nullptr, record, sizeof record, &reclen));
    ASSERT_EQ(0u, KEY1_ReadByKey(file.token, file.object, record, 57, stored, sizeof stored, &stored_length));
    EXPECT_EQ(std::string(record, reclen), std::string(stored, stored_length));
    KEY1_CloseFile(file.token, file.object, &reason);

    // An application record keeps trailing blanks in the file only: the
    // object is cut, the expanded record padded again.
    ASSERT_EQ(0u, vdcgetkd('A', &flag, &key_length, &max));
    ASSERT_EQ(std::make_pair(0u, 2u), find('A', capacity));
    length = sizeof object;
    ASSERT_EQ(0u, CAM1_RetrieveFoundObject(objects, handles[0], object, &length, &type));
    uint16_t text_length;
    memcpy(&text_length, object, 2);
    EXPECT_LT(text_length, 131);
    ASSERT_EQ(0u, VDC_Expand_Record('A', object, nullptr, record, sizeof record, &reclen));
    EXPECT_EQ(131, reclen);
    EXPECT_EQ(std::string(131 - text_length, ' '), std::string(record + text_length, 131 - text_length));
}

TEST_F(JmbCatalogue, ColumnDescriptionGivesTypeFlagsAndLocation)
{
    load(JMB_TEST_CATALOG);
    JMB_Handle a = table("TST", "TABA");
    struct { const char *column; int16_t type; uint32_t flags; uint32_t offset, length; } cases[] = {
        {"UVAR", 1018, JMB_COL_NLS | JMB_COL_TRANSLATE | JMB_COL_VARYING | JMB_COL_LOCATED, 70, 42},
        {"UNAME", 1022, JMB_COL_NLS | JMB_COL_TRANSLATE | JMB_COL_LOCATED, 50, 20},
        {"NAME", 448, JMB_COL_VARYING | JMB_COL_LOCATED, 16, 34},
        {"COUNT", 496, JMB_COL_LOCATED, 112, 4},
    };
    for (auto &k : cases) {
        JMB_ColumnDescription d;
        VDC_Name n = name(k.column);
        ASSERT_EQ(0u, (*_ctx1ab)->services->describe_column(&a, &n, &d)) << k.column;
        EXPECT_EQ(k.type, d.sqltype) << k.column;
        EXPECT_EQ(k.flags, d.flags) << k.column;
        EXPECT_EQ(k.offset, VDC_ParmOffset(d.location)) << k.column;
        EXPECT_EQ(k.length, VDC_ParmLength(d.location)) << k.column;
        EXPECT_EQ(0u, VDC_ParmItems(d.alternate)) << k.column;
    }
    JMB_ColumnDescription d;
    VDC_Name n = name("NOCOL");
    EXPECT_EQ(5u, VDC_DescribeColumn(&a, &n, &d));
}

TEST_F(JmbCatalogue, ReadersKeepWorkingWhileRefreshesSwapTheCatalogue)
{
    std::string dir = copy_test_catalog();
    load(dir);
    std::atomic<bool> stop{false};
    std::atomic<int> walks{0}, failures{0};
    std::vector<std::thread> readers;
    for (int i = 0; i < 4; ++i)
        readers.emplace_back([&] {
            while (!stop) {
                JMB_Handle cat, h;
                VDC_TableRecord t;
                VDC_Name an = name("JWM"), tn = name("WTPROCESS"), star = name("*");
                if (vdcopen(&cat) || VDC_Get_Table(&cat, VDC_TABLE_RECORD, &an, &tn, &h, &t)) {
                    ++failures;
                    continue;
                }
                VDC_ColumnRecord c;
                int n = 0;
                while (VDC_Get_Column(&h, &star, &c) == 0)
                    ++n;
                if (n != 31)
                    ++failures;
                VDC_Close(&cat);
                ++walks;
            }
        });
    auto *services = (*_ctx1ab)->services;
    for (int i = 0; i < 20; ++i) {
        JMB_Handle lock;
        ASSERT_EQ(0u, services->refresh_lock(&lock));
        auto *ops = static_cast<const VDC_RefreshOps *>(static_cast<VDC_Object *>(lock.object)->ops);
        ASSERT_EQ(0u, ops->update(lock.check, lock.object));
    }
    while (walks < 20)
        std::this_thread::yield();
    stop = true;
    for (auto &t : readers)
        t.join();
    EXPECT_EQ(0, failures.load());
}

TEST_F(JmbCatalogue, EveryLetterExpandsToItsLinePaddedToTheLayout)
{
    load(JMB_TEST_CATALOG);
    // The lines of the test catalogue by key, as the files hold them.
    std::map<std::string, std::string> lines;
    for (const char *file : {"/JWMCAT00", "/TSTCAT00"}) {
        std::ifstream in(std::string(JMB_TEST_CATALOG) + file);
        for (std::string l; std::getline(in, l);)
            lines[l.substr(0, 57)] = l;
    }
    struct { char letter; uint16_t length; uint32_t count; } letters[] = {
        {'@', 77, 2}, {'A', 131, 2}, {'C', 93, 48}, {'P', 93, 49}, {'I', 60, 2}, {'D', 79, 14},
        {'T', 138, 3}, {'J', 89, 1}, {'V', 0, 1}, {'H', 73, 3},
    };
    uint32_t total = 0;
    for (auto &l : letters) {
        uint8_t flag;
        uint16_t key_length;
        uint32_t max = 0;
        ASSERT_EQ(0u, vdcgetkd(l.letter, &flag, &key_length, &max)) << l.letter;
        EXPECT_EQ(l.count, max) << l.letter;
        total += max;
        std::vector<uint32_t> handles(max + 1);
        std::vector<uint16_t> offsets(max + 1);
        std::vector<unsigned char> area((key_length + 1) * (max + 1) + 56);
        uint32_t size = (uint32_t)area.size(), count = max + 1;
        memcpy(area.data(), &size, 4);
        char key[1] = {l.letter};
        ASSERT_EQ(0u, CAM1_FindObjects((*_ctx1ab)->catalogue->objects, key, 1, flag, 0, &count, handles.data(),
                                       offsets.data(), area.data()))
            << l.letter;
        ASSERT_EQ(max, count);
        for (uint32_t i = 0; i < count; ++i) {
            unsigned char object[4096];
            uint16_t length = sizeof object;
            uint8_t type;
            ASSERT_EQ(0u, CAM1_RetrieveFoundObject((*_ctx1ab)->catalogue->objects, handles[i], object, &length, &type));
            char record[4000];
            uint16_t reclen;
            ASSERT_EQ(0u, VDC_Expand_Record(l.letter, object, reinterpret_cast<char *>(area.data() + offsets[i]),
                                            record, sizeof record, &reclen));
            std::string got(record, reclen), key57 = got.substr(0, 57);
            ASSERT_TRUE(lines.count(key57)) << key57;
            std::string want = lines[key57];
            want.resize(want.find_last_not_of(' ') + 1);
            if (l.length)
                want.resize(std::max<size_t>(want.size(), l.length), ' ');
            EXPECT_EQ(want, got) << l.letter;
            EXPECT_EQ(0, memcmp(area.data() + offsets[i], got.data(), key_length)) << "the key area holds its key";
        }
    }
    EXPECT_EQ(lines.size(), total) << "every line of the test catalogue is loaded";
}
