// Names of the base status and reason codes: the constants, the lookups and
// the codes beyond the tables.
#include "stc1.h"

#include <gtest/gtest.h>

namespace {

TEST(StatusNames, KnownCodesAndCodesBeyondTheTables)
{
    struct {
        bool reason;
        uint32_t code;
        uint32_t status;
        const char *name;
    } cases[] = {
        {false, STC1_Success, 0, "Success"},     {false, STC1_NotThere, 0, "NotThere"},
        {false, STC1_Shortage, 0, "Shortage"},   {false, 11, 0, "Authority"},
        {false, 12, STC1_NotThere, nullptr},     {false, uint32_t(-1), STC1_NotThere, nullptr},
        {true, RSN1_NoError, 0, "NoError"},      {true, RSN1_Storage, 0, "Storage"},
        {true, 41, 0, "Storage"},                {true, 20, 0, "IOError"},
        {true, 64, 0, "User"},                   {true, 65, STC1_NotThere, nullptr},
        {true, uint32_t(-7), STC1_NotThere, nullptr},
    };
    for (const auto &c : cases) {
        const char *name = "unchanged";
        uint32_t rc = c.reason ? RSN1_GetName(c.code, &name) : STC1_GetName(c.code, &name);
        EXPECT_EQ(rc, c.status) << c.code;
        EXPECT_STREQ(name, c.name ? c.name : "unchanged") << c.code;
    }
}

} // namespace
