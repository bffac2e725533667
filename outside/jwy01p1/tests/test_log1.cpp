// Message logs: while "JKWLOG" is registered, operator messages are appended
// to <home>/logs/JKWLOG.log; after deregistration they are not.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <unistd.h>

#include "jwyerr.h"
#include "log1.h"

namespace {

TEST(Jwy01p1Log, RegisteredLogReceivesOperatorMessages)
{
    char cwd[1024];
    ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
    setenv("DRX_HOME", cwd, 1);
    uint32_t h = 0;
    ASSERT_EQ(LOG1_Register("JKWLOG", 2, &h), LOG1_OK);
    EXPECT_NE(h, 0u);
    jwymswm("JMBMA001", 1, "first");
    ASSERT_EQ(LOG1_DeRegister(h, 2), LOG1_OK);
    EXPECT_EQ(LOG1_DeRegister(h, 2), LOG1_BadHandle);
    jwymswm("JMBMA002", 0);
    std::ifstream in(std::string(cwd) + "/logs/JKWLOG.log");
    std::stringstream text;
    text << in.rdbuf();
    EXPECT_NE(text.str().find("JMBMA001 first\n"), std::string::npos);
    EXPECT_EQ(text.str().find("JMBMA002"), std::string::npos);
    EXPECT_EQ(LOG1_Register("../x", 2, &h), LOG1_BadName);
}

} // namespace
