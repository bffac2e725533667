// Keyed files: key order, browses, held records, limits and the handle rules.
#include <gtest/gtest.h>

#include <sqlite3.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <thread>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "bss1.h"
#include "key1.h"

namespace {

// Each test runs in its own temporary directory: the installation home is
// that directory, so the file definitions and the data live there.
class Jwy01p2KeyedFile : public ::testing::Test {
protected:
    void SetUp() override
    {
        char cwd[1024];
        ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
        home = cwd;
        setenv("DRX_HOME", cwd, 1);
        mkdir((home + "/etc").c_str(), 0755);
        std::ofstream defs(home + "/etc/keyfiles.def");
        defs << "# name key maxrec sync [capacity]\n"
                "RRN     I2      5002  normal\n"
                "CHAR10  C10     200   full\n"
                "SMALL   C4      16    full   3\n"
                "MIXED   C3,I4   100   full\n"
                "BAD     Q7      100   full\n";
    }
    void TearDown() override { jwykytrm(); }

    KEY1_handle_t open(const char *name, uint32_t mode = 1)
    {
        KEY1_handle_t h{};
        uint32_t reason = 99;
        EXPECT_EQ(KEY1_OpenFile(name, uint32_t(strlen(name)), mode, &h, &reason), KEY1_OK) << name;
        return h;
    }
    static uint32_t add(KEY1_handle_t f, const std::string &key, const std::string &rec)
    {
        return KEY1_AddRecord(f.token, f.object, key.data(), uint32_t(key.size()), rec.data(), uint32_t(rec.size()));
    }
    static std::vector<std::string> browse_all(KEY1_handle_t f, const std::string &from)
    {
        std::vector<std::string> out;
        KEY1_handle_t b{};
        if (KEY1_StartBrowse(f.token, f.object, from.data(), uint32_t(from.size()), &b) != KEY1_OK)
            return out;
        char buf[6000];
        uint32_t len = 0;
        while (KEY1_ReadNext(b.token, b.object, 0, buf, sizeof buf, &len) == KEY1_OK)
            out.emplace_back(buf, len);
        uint32_t reason;
        EXPECT_EQ(KEY1_EndBrowse(b.token, b.object, &reason), KEY1_OK);
        return out;
    }
    std::string home;
};

TEST_F(Jwy01p2KeyedFile, CharacterKeysComeBackInByteOrderAndABrowseStartsAtAPrefix)
{
    KEY1_handle_t f = open("CHAR10");
    for (const char *k : {"B0000002  ", "A0000001  ", "B0000001  ", "C         ", "Ab        "})
        ASSERT_EQ(add(f, k, std::string(k) + "-rec"), KEY1_OK);
    auto all = browse_all(f, " ");
    ASSERT_EQ(all.size(), 5u);
    EXPECT_EQ(all[0].substr(0, 2), "A0");
    EXPECT_EQ(all[1].substr(0, 2), "Ab");
    EXPECT_EQ(all[2].substr(0, 8), "B0000001");
    EXPECT_EQ(all[3].substr(0, 8), "B0000002");
    EXPECT_EQ(all[4].substr(0, 1), "C");
    auto from_b = browse_all(f, "B");
    ASSERT_EQ(from_b.size(), 3u);
    EXPECT_EQ(from_b[0].substr(0, 8), "B0000001");

    KEY1_handle_t b{};
    EXPECT_EQ(KEY1_StartBrowse(f.token, f.object, "D", 1, &b), KEY1_NotThere);
    EXPECT_EQ(b.object, nullptr);
}

TEST_F(Jwy01p2KeyedFile, RelativeRecordNumbersSortNumericallyNotByMachineBytes)
{
    KEY1_handle_t f = open("RRN");
    // 256 is {00 01} in machine order and 255 {FF 00}: a byte-order key
    // would put 256 first.
    for (uint16_t n : {uint16_t(256), uint16_t(1), uint16_t(255), uint16_t(65535), uint16_t(2)}) {
        std::string rec(reinterpret_cast<const char *>(&n), 2);
        rec += "row";
        ASSERT_EQ(add(f, std::string(reinterpret_cast<const char *>(&n), 2), rec), KEY1_OK);
    }
    uint16_t one = 1;
    auto all = browse_all(f, std::string(reinterpret_cast<const char *>(&one), 2));
    std::vector<uint16_t> got;
    for (auto &r : all) {
        uint16_t v;
        memcpy(&v, r.data(), 2);
        got.push_back(v);
    }
    EXPECT_EQ(got, (std::vector<uint16_t>{1, 2, 255, 256, 65535}));

    uint16_t k = 256;
    char buf[16];
    uint32_t len = 0;
    ASSERT_EQ(KEY1_ReadByKey(f.token, f.object, &k, 2, buf, sizeof buf, &len), KEY1_OK);
    EXPECT_EQ(len, 5u);
    EXPECT_EQ(std::string(buf + 2, 3), "row");
}

TEST_F(Jwy01p2KeyedFile, MixedSegmentsAndStatusesOfAddAndRead)
{
    KEY1_handle_t f = open("MIXED");
    auto key = [](const char *c, uint32_t n) {
        std::string k(c, 3);
        k.append(reinterpret_cast<const char *>(&n), 4);
        return k;
    };
    ASSERT_EQ(add(f, key("ABC", 70000), "x"), KEY1_OK);
    ASSERT_EQ(add(f, key("ABC", 5), "y"), KEY1_OK);
    EXPECT_EQ(add(f, key("ABC", 5), "z"), KEY1_Duplicate);
    auto all = browse_all(f, "A");
    ASSERT_EQ(all.size(), 2u);
    EXPECT_EQ(all[0], "y");
    EXPECT_EQ(all[1], "x");

    struct {
        std::string key;
        uint32_t status;
    } cases[] = {
        {key("ABC", 5), KEY1_OK},
        {key("ABC", 6), KEY1_NotThere},
        {"ABC", KEY1_OK},                        // a generic read: the first that begins so
        {"ABD", KEY1_NotThere},
        {key("ABC", 5) + "Z", KEY1_KeyTooLong},  // above the key length
    };
    for (auto &c : cases) {
        char buf[8];
        uint32_t len = 0;
        EXPECT_EQ(KEY1_ReadByKey(f.token, f.object, c.key.data(), uint32_t(c.key.size()), buf, sizeof buf, &len),
                  c.status)
            << c.key.size();
    }
    // Records above the maximum are refused, and a read never goes past
    // the caller's buffer: the length comes back whole, the copy is cut.
    EXPECT_EQ(add(f, key("XYZ", 1), std::string(101, 'r')), KEY1_TooLong);
    ASSERT_EQ(add(f, key("XYZ", 1), std::string(100, 'r')), KEY1_OK);
    char small[10];
    memset(small, '.', sizeof small);
    uint32_t len = 0;
    std::string k = key("XYZ", 1);
    ASSERT_EQ(KEY1_ReadByKey(f.token, f.object, k.data(), 7, small, 4, &len), KEY1_OK);
    EXPECT_EQ(len, 100u);
    EXPECT_EQ(std::string(small, 10), "rrrr......");
}

TEST_F(Jwy01p2KeyedFile, AFullFileAnswersEightWithReasonEighteen)
{
    KEY1_handle_t f = open("SMALL");
    for (const char *k : {"AAAA", "BBBB", "CCCC"})
        ASSERT_EQ(add(f, k, k), KEY1_OK);
    EXPECT_EQ(add(f, "DDDD", "DDDD"), KEY1_Error);
    uint32_t reason = 0;
    ASSERT_EQ(KEY1_QueryReason(f.token, f.object, &reason), KEY1_OK);
    EXPECT_EQ(reason, KEY1_RsnFull);
    // Deleting one makes room again.
    KEY1_handle_t held{};
    char buf[16];
    uint32_t len;
    ASSERT_EQ(KEY1_ReadByKeyForUpdate(f.token, f.object, "BBBB", 4, buf, sizeof buf, &len, &held), KEY1_OK);
    ASSERT_EQ(KEY1_DeleteHeldRecord(held.token, held.object), KEY1_OK);
    EXPECT_EQ(add(f, "DDDD", "DDDD"), KEY1_OK);
}

TEST_F(Jwy01p2KeyedFile, ReplaceAllSwapsTheWholeContentOrNothing)
{
    KEY1_handle_t f = open("CHAR10");
    ASSERT_EQ(add(f, "OLD", "old"), KEY1_OK);
    KEY1_record_t bad[] = {{"N1", 2, "a", 1}, {"N2", 2, "b", 1}, {"N1", 2, "c", 1}};
    EXPECT_EQ(KEY1_ReplaceAll(f.token, f.object, bad, 3), KEY1_Duplicate);
    EXPECT_EQ(browse_all(f, " "), (std::vector<std::string>{"old"}));
    KEY1_record_t good[] = {{"N2", 2, "b", 1}, {"N1", 2, "a", 1}};
    ASSERT_EQ(KEY1_ReplaceAll(f.token, f.object, good, 2), KEY1_OK);
    EXPECT_EQ(browse_all(f, " "), (std::vector<std::string>{"a", "b"}));
    KEY1_handle_t s = open("SMALL");
    KEY1_record_t four[] = {{"A", 1, "", 0}, {"B", 1, "", 0}, {"C", 1, "", 0}, {"D", 1, "", 0}};
    EXPECT_EQ(KEY1_ReplaceAll(s.token, s.object, four, 4), KEY1_Error);
    EXPECT_EQ(KEY1_ReplaceAll(s.token, s.object, four, 3), KEY1_OK);
    EXPECT_EQ(add(s, "E", ""), KEY1_Error);
}

TEST_F(Jwy01p2KeyedFile, NamesAndHandlesAreChecked)
{
    struct {
        const char *name;
        uint32_t length;
    } bad[] = {{"", 0}, {"../etc", 6}, {"a/b", 3}, {"a\\b", 3}, {"TOOLONGNAME", 11}, {"..", 2}};
    for (auto &c : bad) {
        KEY1_handle_t h{};
        uint32_t reason = 0;
        EXPECT_NE(KEY1_OpenFile(c.name, c.length, 1, &h, &reason), KEY1_OK) << c.name;
        EXPECT_EQ(reason, KEY1_RsnBadName) << c.name;
    }
    // A name padded with blanks names the same file; case is kept.
    KEY1_handle_t a = open("CHAR10"), b{};
    uint32_t reason;
    ASSERT_EQ(jwykyof("CHAR10  ", 8, 0, &b, &reason), KEY1_OK);
    ASSERT_EQ(add(a, "K", "v"), KEY1_OK);
    EXPECT_EQ(add(b, "L", "v"), KEY1_ReadOnly);
    char buf[4];
    uint32_t len;
    EXPECT_EQ(b.object->vector->read(b.token, b.object, "K         ", 10, buf, sizeof buf, &len), KEY1_OK);

    // A stale token, or a closed handle, gives 2 and touches nothing.
    EXPECT_EQ(KEY1_ReadByKey(a.token ^ 1, a.object, "K", 1, buf, sizeof buf, &len), KEY1_BadHandle);
    ASSERT_EQ(KEY1_CloseFile(b.token, b.object, &reason), KEY1_OK);
    EXPECT_EQ(KEY1_CloseFile(b.token, b.object, &reason), KEY1_BadHandle);
    EXPECT_EQ(KEY1_ReadByKey(b.token, b.object, "K", 1, buf, sizeof buf, &len), KEY1_BadHandle);
    EXPECT_EQ(KEY1_ReadByKey(a.token, a.object, "K", 1, buf, sizeof buf, &len), KEY1_OK);

    // An unlisted file: a character key, 5,000-byte records.
    KEY1_handle_t u = open("OTHER");
    uint32_t max = 0;
    ASSERT_EQ(KEY1_QueryMaxRecordLength(u.token, u.object, &max), KEY1_OK);
    EXPECT_EQ(max, 5000u);
    EXPECT_EQ(add(u, "k", std::string(5000, 'x')), KEY1_OK);
    EXPECT_EQ(add(u, "l", std::string(5001, 'x')), KEY1_TooLong);
}

TEST_F(Jwy01p2KeyedFile, AHeldRecordBlocksASecondHolderUntilReleased)
{
    KEY1_handle_t f = open("CHAR10");
    ASSERT_EQ(add(f, "NODE1", "old"), KEY1_OK);
    KEY1_handle_t held{};
    char buf[32];
    uint32_t len = 0;
    ASSERT_EQ(KEY1_ReadByKeyForUpdate(f.token, f.object, "NODE1     ", 10, buf, sizeof buf, &len, &held), KEY1_OK);

    std::atomic<int> stage{0};
    std::string seen;
    std::thread second([&] {
        KEY1_handle_t f2{};
        uint32_t reason;
        ASSERT_EQ(KEY1_OpenFile("CHAR10", 6, 1, &f2, &reason), KEY1_OK);
        KEY1_handle_t h2{};
        char b2[32];
        uint32_t l2 = 0;
        stage = 1;
        ASSERT_EQ(KEY1_ReadByKeyForUpdate(f2.token, f2.object, "NODE1     ", 10, b2, sizeof b2, &l2, &h2), KEY1_OK);
        seen.assign(b2, l2);
        stage = 2;
        EXPECT_EQ(KEY1_ReleaseHeldRecord(h2.token, h2.object), KEY1_OK);
        KEY1_CloseFile(f2.token, f2.object, &reason);
    });
    while (stage.load() == 0)
        std::this_thread::yield();
    // The second holder cannot get past the hold while it stands; give it
    // every chance to (it would set stage 2).
    for (int i = 0; i < 2000; i++)
        std::this_thread::yield();
    EXPECT_EQ(stage.load(), 1);
    ASSERT_EQ(KEY1_UpdateHeldRecord(held.token, held.object, "new", 3), KEY1_OK);
    second.join();
    EXPECT_EQ(seen, "new");
    // The hold ended with the update: its handle is gone.
    EXPECT_EQ(KEY1_ReleaseHeldRecord(held.token, held.object), KEY1_BadHandle);
}

TEST_F(Jwy01p2KeyedFile, ABrowseStaysRightWhileTheSameProcessDeletesAndRewritesUnderIt)
{
    KEY1_handle_t f = open("CHAR10");
    char key[11];
    for (int i = 0; i < 200; i++) {
        snprintf(key, sizeof key, "K%09d", i);
        ASSERT_EQ(add(f, std::string(key, 10), std::string(key, 10) + ":v1"), KEY1_OK);
    }
    KEY1_handle_t b{};
    ASSERT_EQ(KEY1_StartBrowse(f.token, f.object, "K", 1, &b), KEY1_OK);
    char buf[64];
    uint32_t len = 0;
    std::vector<std::string> got;
    int i = 0;
    while (KEY1_ReadNext(b.token, b.object, 0, buf, sizeof buf, &len) == KEY1_OK) {
        got.emplace_back(buf, len);
        if (i == 10) {
            // Ahead of the browse: delete one, rewrite another, add one.
            KEY1_handle_t h{};
            char r[64];
            uint32_t rl;
            ASSERT_EQ(KEY1_ReadByKeyForUpdate(f.token, f.object, "K000000012", 10, r, sizeof r, &rl, &h), KEY1_OK);
            ASSERT_EQ(KEY1_DeleteHeldRecord(h.token, h.object), KEY1_OK);
            ASSERT_EQ(KEY1_ReadByKeyForUpdate(f.token, f.object, "K000000013", 10, r, sizeof r, &rl, &h), KEY1_OK);
            ASSERT_EQ(KEY1_UpdateHeldRecord(h.token, h.object, "K000000013:v2", 13), KEY1_OK);
            ASSERT_EQ(add(f, "K000000012a", "x"), KEY1_KeyTooLong);
            ASSERT_EQ(add(f, "K00000001A", "K00000001A:new"), KEY1_OK);
        }
        i++;
    }
    KEY1_EndBrowse(b.token, b.object, nullptr);
    ASSERT_EQ(got.size(), 200u);   // 200 - 1 deleted + 1 added
    EXPECT_EQ(got[11], "K000000011:v1");
    EXPECT_EQ(got[12], "K000000013:v2");
    EXPECT_EQ(got[19], "K00000001A:new");
    for (size_t k = 1; k < got.size(); k++)
        EXPECT_LT(got[k - 1].substr(0, 10), got[k].substr(0, 10));
}

TEST_F(Jwy01p2KeyedFile, UpdateBrowseAndPositionedBrowseHoldEachRecordRead)
{
    KEY1_handle_t f = open("RRN");
    for (uint16_t n = 1; n <= 6; n++)
        ASSERT_EQ(add(f, std::string(reinterpret_cast<const char *>(&n), 2),
                      std::string(reinterpret_cast<const char *>(&n), 2) + "a"),
                  KEY1_OK);
    // Delete every record from 4 on, as a wrapping log trims itself.
    uint16_t from = 4;
    KEY1_handle_t u{};
    ASSERT_EQ(KEY1_StartUpdate(f.token, f.object, &from, 2, &u), KEY1_OK);
    char buf[16];
    uint32_t len;
    KEY1_handle_t h{};
    int deleted = 0;
    while (KEY1_ReadNextForUpdate(u.token, u.object, 0, buf, sizeof buf, &len, &h) == KEY1_OK) {
        ASSERT_EQ(KEY1_DeleteHeldRecord(h.token, h.object), KEY1_OK);
        deleted++;
    }
    EXPECT_EQ(KEY1_EndUpdate(u.token, u.object, nullptr), KEY1_OK);
    EXPECT_EQ(deleted, 3);

    // Through the handle vector: a positioned browse rewrites in place.
    const KEY1_vector_t *v = f.object->vector;
    KEY1_handle_t b{}, pos{};
    uint16_t one = 1;
    ASSERT_EQ(v->start_browse_positioned(f.token, f.object, &one, 2, &b), KEY1_OK);
    while (v->read_next_positioned(b.token, b.object, 0, buf, sizeof buf, &len, &pos) == KEY1_OK) {
        buf[2] = 'b';
        ASSERT_EQ(v->rewrite(pos.token, pos.object, buf, len), KEY1_OK);
        // The position ended with the rewrite.
        EXPECT_EQ(v->erase(pos.token, pos.object), KEY1_BadHandle);
    }
    ASSERT_EQ(v->end_browse(b.token, b.object, nullptr), KEY1_OK);
    auto all = browse_all(f, std::string(reinterpret_cast<const char *>(&one), 2));
    ASSERT_EQ(all.size(), 3u);
    for (auto &r : all)
        EXPECT_EQ(r[2], 'b');
}

TEST_F(Jwy01p2KeyedFile, TheStoreIsAnOrdinarySqliteDatabase)
{
    KEY1_handle_t f = open("CHAR10");
    ASSERT_EQ(add(f, "A", "one"), KEY1_OK);
    ASSERT_EQ(add(f, "B", "two"), KEY1_OK);
    sqlite3 *db = nullptr;
    ASSERT_EQ(sqlite3_open_v2((home + "/data/CHAR10.db").c_str(), &db, SQLITE_OPEN_READONLY, nullptr), SQLITE_OK);
    sqlite3_stmt *st = nullptr;
    ASSERT_EQ(sqlite3_prepare_v2(db, "select count(*) from records", -1, &st, nullptr), SQLITE_OK);
    ASSERT_EQ(sqlite3_step(st), SQLITE_ROW);
    EXPECT_EQ(sqlite3_column_int(st, 0), 2);
    sqlite3_finalize(st);
    ASSERT_EQ(sqlite3_prepare_v2(db, "pragma journal_mode", -1, &st, nullptr), SQLITE_OK);
    ASSERT_EQ(sqlite3_step(st), SQLITE_ROW);
    EXPECT_STREQ(reinterpret_cast<const char *>(sqlite3_column_text(st, 0)), "wal");
    sqlite3_finalize(st);
    sqlite3_close(db);

    // JWY_DATA_DIR moves the data directory.
    jwykytrm();
    std::string moved = home + "/elsewhere";
    BSS1_SetEnv("JWY_DATA_DIR", -1, moved.c_str(), -1);
    KEY1_handle_t g = open("CHAR10");
    EXPECT_EQ(browse_all(g, " ").size(), 0u);
    EXPECT_EQ(access((home + "/elsewhere/CHAR10.db").c_str(), F_OK), 0);
}

} // namespace
