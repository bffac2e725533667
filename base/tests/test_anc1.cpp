// Anchors and aliases.
#include <gtest/gtest.h>

#include "anc1.h"
#include "stc1.h"

#include <cstring>

namespace {

ANC1_name_t name(const char *t) { return ANC1_name_t{t, uint16_t(strlen(t)), int16_t(strlen(t))}; }

TEST(Anc1, SaveLocateForget)
{
    int a = 1, b = 2;
    uint32_t reason = 99;
    void *got = nullptr;
    EXPECT_EQ(ANC1_Initialize(), 0u);
    EXPECT_EQ(ANC1_SaveAnchorAddress(name("VDS1"), &a, &reason), 0u);
    EXPECT_EQ(reason, 0u);
    EXPECT_EQ(ANC1_SaveAnchorAddress(name("VDS1"), &b, &reason), uint32_t(STC1_Duplicate));
    EXPECT_EQ(reason, uint32_t(RSN1_Prior));
    EXPECT_EQ(ANC1_SaveAnchorAddress(name("vds1"), &b, &reason), 0u);   // case matters
    EXPECT_EQ(ANC1_LocateAnchorAddress(name("VDS1"), &got, &reason), 0u);
    EXPECT_EQ(got, &a);
    EXPECT_EQ(ANC1_LocateAnchorAddress(name("vds1"), &got, &reason), 0u);
    EXPECT_EQ(got, &b);
    EXPECT_EQ(ANC1_LocateAnchorAddress(name("VDS"), &got, &reason), uint32_t(STC1_NotThere));
    EXPECT_EQ(reason, uint32_t(RSN1_NotFound));
    EXPECT_EQ(ANC1_ForgetAnchorAddress(name("VDS1"), &reason), 0u);
    EXPECT_EQ(reason, uint32_t(RSN1_NoReason));
    EXPECT_EQ(ANC1_ForgetAnchorAddress(name("VDS1"), &reason), uint32_t(STC1_NotThere));
    EXPECT_EQ(ANC1_LocateAnchorAddress(name("vds1"), &got, &reason), 0u);
    EXPECT_EQ(got, &b);
    EXPECT_EQ(ANC1_ForgetAnchorAddress(name("vds1"), &reason), 0u);
    EXPECT_EQ(ANC1_Terminate(), 0u);
}

TEST(Anc1, LocateCreateMakesTheAreaOnce)
{
    void *first = nullptr, *second = nullptr;
    uint32_t reason = 0;
    EXPECT_EQ(ANC1_LocateCreateAnchor(name("shared"), 64, &first, &reason), uint32_t(STC1_Warning));
    EXPECT_EQ(reason, uint32_t(RSN1_NotFound));
    ASSERT_NE(first, nullptr);
    memset(first, 0xAB, 64);   // the creator initialises the area
    EXPECT_EQ(ANC1_LocateCreateAnchor(name("shared"), 64, &second, &reason), 0u);
    EXPECT_EQ(second, first);
    EXPECT_EQ(ANC1_LocateCreateAnchor(name("empty"), 0, &second, &reason), uint32_t(STC1_Warning));
    EXPECT_EQ(second, nullptr);
    EXPECT_EQ(ANC1_ForgetAnchorAddress(name("shared"), &reason), 0u);
}

TEST(Anc1, AliasesConvertOnlyWhileValid)
{
    int x = 0;
    uint32_t alias = 0;
    ASSERT_EQ(ANC1_ReserveAlias(&alias, &x), 0u);
    EXPECT_NE(alias, 0u);
    void *got = nullptr;
    EXPECT_EQ(ANC1_ConvertAlias(alias, &got), 0u);
    EXPECT_EQ(got, &x);
    EXPECT_EQ(ANC1_ConvertAlias(alias, &got), 0u);   // converting does not use it up
    EXPECT_EQ(ANC1_ReleaseAlias(alias), 0u);
    EXPECT_EQ(ANC1_ConvertAlias(alias, &got), uint32_t(STC1_NotThere));
    EXPECT_EQ(ANC1_ReleaseAlias(alias), uint32_t(STC1_NotThere));
    EXPECT_EQ(ANC1_ConvertAlias(alias ^ 0x40000000u, &got), uint32_t(STC1_NotThere));
}

} // namespace
