// Code-page ids and names: the fixed id table, CCSIDs and the Windows name
// table.
#include "nls2_int.h"
#include "nls_test.h"

#include <cstring>

namespace {

TEST(nls_codepage_name, ids_to_icu_names)
{
    struct {
        int32_t id;
        int32_t status;
        const char *name;
    } const cases[] = {
        {57359, 0, "UTF-16LE"}, {1208, 0, "UTF-8"},         {57352, 0, "UTF-8"},
        {1200, 0, "UTF-16BE"},  {57368, 0, "UTF-16"},       {367, 0, "US-ASCII"},
        {37, 0, "ibm-37_P100-1995"},                        {932, 0, "ibm-943_P15A-2003"},
        {99999, U_FILE_ACCESS_ERROR, nullptr},              // neither listed nor a CCSID
        {57353, U_FILE_ACCESS_ERROR, nullptr},              // a gap of the table: taken as CCSID
        {57355, U_FILE_ACCESS_ERROR, nullptr},              // "sbcs": ICU has no such converter
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.id);
        char buf[80] = "untouched";
        EXPECT_EQ(NLS2_GetCodepageName(c.id, buf, sizeof buf), c.status);
        EXPECT_STREQ(buf, c.name ? c.name : "untouched");
    }
    char small[5] = "xxxx";
    EXPECT_EQ(NLS2_GetCodepageName(1208, small, sizeof small), NLS2_ST_BUFFER);
    EXPECT_STREQ(small, "xxxx");
}

TEST(nls_codepage_id, names_to_ids)
{
    struct {
        const char *name;
        int32_t id;
        int32_t status;
    } const cases[] = {
        {"UTF-8", 1208, 0},
        {"ibm-37", 37, 0},
        {"windows-1252", 5348, 0},
        {"windows-936", 936, 0},     // ICU knows no CCSID: the Windows name table
        {"BIG5", 950, 0},
        {"windows-65000", 57366, 0},
        {"hz", 0, NLS2_ST_PARAM},    // no CCSID and no fragment
        {"no-such-code-page", 0, U_FILE_ACCESS_ERROR},
        {nullptr, 0, NLS2_ST_PARAM},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name ? c.name : "(none)");
        int32_t st = -1;
        EXPECT_EQ(NLS2_GetCodepageId(c.name, &st), c.id);
        EXPECT_EQ(st, c.status);
    }
}

TEST(nls_codepage_id, windows_fragments_match_in_table_order)
{
    struct {
        const char *name;
        int32_t id;
    } const cases[] = {
        {"windows-950 windows-936", 950}, {"windows-936 windows-950", 950}, // table order, not position
        {"x-windows-54936", 57371},       {"windows-1256-2000", 1256},
        {"windows-20127", 367},           {"BIG5-HKSCS", 950},
        {"windows-51932", 5050},          {"big5", 0},                      // case-sensitive
        {"", 0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        int32_t st = -1;
        EXPECT_EQ(NLS2_MapWindowsNameToCCSID(c.name, &st), c.id);
        EXPECT_EQ(st, c.id ? 0 : NLS2_ST_PARAM);
    }
}

TEST(nls_codepage_open, two_nul_code_pages_are_flagged)
{
    struct {
        int32_t id;
        int32_t two_nul;
    } const cases[] = {{1200, 1}, {57358, 1}, {57359, 1}, {57368, 1}, {57369, 0},
                       {57360, 0}, {1208, 0}, {37, 0},    {1202, 0}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.id);
        int32_t two = -1, st = -1;
        UConverter *cnv = NLS2_MapCodepageIdToName(c.id, &two, &st);
        ASSERT_NE(cnv, nullptr);
        EXPECT_EQ(st, 0);
        EXPECT_EQ(two, c.two_nul);
        ucnv_close(cnv);
    }
    int32_t two = -1, st = 0;
    EXPECT_EQ(NLS2_MapCodepageIdToName(57353, &two, &st), nullptr);
    EXPECT_EQ(st, U_FILE_ACCESS_ERROR);
    EXPECT_EQ(two, 0);
}

} // namespace
