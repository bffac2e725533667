// End-to-end check of a program on the base services: jvo-console, started
// in an empty directory with an environment file and trace settings, reads
// its settings, answers the "bss1", "ras1" and "csv1" console sets and writes
// its trace records to the configured log file.
#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include <unistd.h>

#include "testenv.h"

using testenv::slurp;

TEST(ConsoleEndToEnd, SettingsTraceAndConsoleSetsWorkTogether)
{
    {
        std::ofstream env("JVOENV");
        env << "GREETING=hello\nJVO_VARPREFIX=$\nMSG=$GREETING from $SYSPGM\n";
    }
    std::string program = testenv::bin_dir() + "/jvo-console";
    ASSERT_EQ(access(program.c_str(), X_OK), 0) << program;

    testenv::result r =
        testenv::console({"bss1 getenv MSG", "bss1 (info) (listenv)", "ras1 list", "csv1 status"},
                         {"JVO_RAS1=ERROR (UNIT:jvo-console ALL)", "JVO_RAS1_LOG=(./c.log) limit=1"});
    const std::string &out = r.out;
    EXPECT_EQ(testenv::exit_code(r.status), 0) << out << r.err;

    EXPECT_NE(out.find("MSG=\"hello from jvo-console\"\n"), std::string::npos) << out;
    EXPECT_NE(out.find("Program Name"), std::string::npos) << "process information block\n" << out;
    EXPECT_NE(out.find("Total Variables: "), std::string::npos) << out;

    // One filter line: "<id>, Unit="jvo-console", Class=<names>".
    const std::string filter = ", Unit=\"jvo-console\", Class=";
    size_t unit = out.find(filter);
    EXPECT_NE(unit, std::string::npos) << out;
    if (unit != std::string::npos) {
        size_t from = unit + filter.size();
        std::string classes = out.substr(from, out.find('\n', from) - from);
        EXPECT_FALSE(classes.empty()) << out;
    }
    EXPECT_NE(out.find("Default trace class(es): "), std::string::npos) << out;
    EXPECT_NE(out.find("Module prefix is 'lib'\n"), std::string::npos) << out;
    EXPECT_NE(out.find("Module suffix is '.so'\n"), std::string::npos) << out;

    std::string log = slurp("c.log");
    ASSERT_FALSE(log.empty());
    EXPECT_EQ(log[0], '!') << "the banner line comes first\n" << log.substr(0, 200);
    EXPECT_NE(log.find("run_line"), std::string::npos) << log;
    EXPECT_NE(log.find("Entry"), std::string::npos) << log;
    EXPECT_NE(log.find("Exit"), std::string::npos) << log;
}
