// The shared data-server types: the sqlda wire form byte for byte, object
// handles, the probe descriptor and services vector, statuses.
#include "jmbhandle.h"
#include "jmbsqlda.h"
#include "jmbstatus.h"
#include "prb1.h"
#include <gtest/gtest.h>
#include <string.h>
#include <vector>

namespace {
// A descriptor with room for n entries.
std::vector<unsigned char> storage(int16_t n) { return std::vector<unsigned char>(JMB_SqldaSize(n) + 16); }
sqlda *as_sqlda(std::vector<unsigned char> &v) { return reinterpret_cast<sqlda *>(v.data()); }
} // namespace

TEST(JmbSqlda, TwoEntriesOnTheWireByteForByte)
{
    auto mem = storage(2);
    sqlda *da = as_sqlda(mem);
    JMB_SqldaInit(da, 2);
    EXPECT_EQ((int32_t)(16 + 2 * sizeof(sqlvar)), da->sqldabc) << "in memory: native entries";
    da->sqld = 2;
    char value[8] = "ABCDEFG";
    int16_t ind = 0;
    da->sqlvar[0] = sqlvar{452, 8, 8, 0, {}, value, {}, &ind, 4, "COL1"};
    da->sqlvar[1] = sqlvar{497, 4, 4, 8, {}, value, {}, &ind, 6, "NUMBER"};

    // The documented layout: "SQLDA" and three zeros, the byte count 16 +
    // 68 * 2, sqln, sqld; per entry type, length, maximum length, row
    // offset, the data address at 16 and the indicator at 32 as zeros, the
    // name length at 36 and the name from 38.
    std::vector<unsigned char> expected(16 + 2 * 68, 0);
    memcpy(expected.data(), "SQLDA", 5);
    expected[8] = 152;
    expected[12] = 2;
    expected[14] = 2;
    unsigned char *e = expected.data() + 16;
    e[0] = 0xC4; e[1] = 0x01; e[2] = 8; e[4] = 8; e[36] = 4;
    memcpy(e + 38, "COL1", 4);
    e += 68;
    e[0] = 0xF1; e[1] = 0x01; e[2] = 4; e[4] = 4; e[6] = 8; e[36] = 6;
    memcpy(e + 38, "NUMBER", 6);

    std::vector<unsigned char> wire(200, 0xEE);
    uint32_t written = 0;
    ASSERT_EQ(0u, JMB_SqldaToWire(da, wire.data(), (uint32_t)wire.size(), &written));
    ASSERT_EQ(152u, written);
    EXPECT_EQ(expected, std::vector<unsigned char>(wire.begin(), wire.begin() + 152));
    EXPECT_EQ(0xEE, wire[152]) << "nothing written past the form";
    EXPECT_EQ(12u, JMB_SqldaToWire(da, wire.data(), 151, &written));

    auto back_mem = storage(2);
    sqlda *back = as_sqlda(back_mem);
    ASSERT_EQ(0u, JMB_SqldaFromWire(expected.data(), 152, back, 2));
    EXPECT_EQ(2, back->sqld);
    EXPECT_EQ(497, back->sqlvar[1].sqltype);
    EXPECT_EQ(8, back->sqlvar[1].rowoffset);
    EXPECT_EQ("NUMBER", std::string(back->sqlvar[1].sqlname, back->sqlvar[1].sqlnamel));
    EXPECT_EQ(nullptr, back->sqlvar[0].sqldata) << "addresses never come from a peer";
    EXPECT_EQ(nullptr, back->sqlvar[0].sqlind);
}

TEST(JmbSqlda, MalformedWireFormsAreRefused)
{
    std::vector<unsigned char> good(16 + 68, 0);
    memcpy(good.data(), "SQLDA", 5);
    good[8] = 84;
    good[12] = 1;
    good[14] = 1;
    auto mem = storage(1);
    struct { const char *what; size_t at; unsigned char value; uint32_t length; uint32_t rc; } cases[] = {
        {"as built", 0, 'S', 84, 0},
        {"eye-catcher", 0, 'X', 84, 14},
        {"byte count", 8, 85, 84, 14},
        {"short buffer", 0, 'S', 83, 14},
        {"in use above allocated", 14, 2, 84, 14},
        {"name length above 30", 16 + 36, 31, 84, 14},
    };
    for (auto &c : cases) {
        auto bytes = good;
        bytes[c.at] = c.value;
        EXPECT_EQ(c.rc, JMB_SqldaFromWire(bytes.data(), c.length, as_sqlda(mem), 1)) << c.what;
    }
    EXPECT_EQ(12u, JMB_SqldaFromWire(good.data(), 84, as_sqlda(mem), 0)) << "more entries than room";
}

TEST(JmbHandles, OnlyTheLowSixteenBitsOfTheCheckWordCount)
{
    JMB_ObjectHead obj{{'V', 'R', 'Q', '1'}, 7, JMB_TYPE_REQUEST};
    EXPECT_TRUE(JMB_HandleMatches(JMB_CheckWord(7, JMB_TYPE_REQUEST), &obj));
    EXPECT_TRUE(JMB_HandleMatches(JMB_CheckWord(7, 0), &obj)) << "the type half is not compared";
    EXPECT_FALSE(JMB_HandleMatches(JMB_CheckWord(8, JMB_TYPE_REQUEST), &obj));
    EXPECT_FALSE(JMB_HandleMatches(JMB_CheckWord(7, 0), nullptr));
    uint32_t counter = 0xFFFD;
    EXPECT_EQ(0xFFFE, JMB_NextCheck(&counter));
    EXPECT_EQ(1, JMB_NextCheck(&counter)) << "0xFFFF and 0 are never given";
}

TEST(JmbProbeTypes, DescriptorAndStatisticsHelpers)
{
    EXPECT_EQ(0, PRB1_StatIndex(PRB1_W_SETUPVIEW));
    EXPECT_EQ(4, PRB1_StatIndex(PRB1_W_PROCESS));
    EXPECT_EQ(-1, PRB1_StatIndex(PRB1_W_EXCEPTION)) << "the exception routine has no record";
    EXPECT_EQ(5, PRB1_StatIndex(PRB1_W_TEARDOWNSUBVIEW));
    EXPECT_EQ(8, PRB1_StatIndex(PRB1_W_TEARDOWNVIEW));
    for (uint32_t ok : {0u, 62u, 67u, 69u, 73u, 76u, 77u, 78u, 10000u, 14999u})
        EXPECT_FALSE(PRB1_StatusCountsAsFailure(ok)) << ok;
    for (uint32_t bad : {61u, 64u, 9999u, 15000u})
        EXPECT_TRUE(PRB1_StatusCountsAsFailure(bad)) << bad;
    EXPECT_STREQ("JMB_StaleHandle", JMB_StatusName(2));
    EXPECT_STREQ("unknown status", JMB_StatusText(3));
}
