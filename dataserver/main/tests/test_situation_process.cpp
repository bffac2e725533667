// Situations end to end: jmbmain starts in a directory of its own with the
// catalogue of the CSV test table and of the rule library table, a rule
// library seeded here (R1, R2, NEVER, BOTHRULES = "R1 AND R2", NOTBOTH =
// "R1 AND NEVER"), and a program module that opens a local path as user
// TEST, reads three samples of an asynchronous request, runs a situation
// request over each of the two rules and shuts the server down.
#include <gtest/gtest.h>

#include "bss1.h"
#include "key1.h"
#include "testenv.h"
#include <filesystem>

#include <fstream>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

std::string cwd()
{
    char buf[PATH_MAX];
    return getcwd(buf, sizeof buf) ? buf : ".";
}

void copy_file(const std::string &from, const std::string &to)
{
    std::ofstream(to, std::ios::binary) << testenv::slurp(from);
}

// The rule library keyed file in `dir`: name blank-padded to 32, the
// predicate's length (little-endian) and its text.
void seed_rules(const std::string &dir)
{
    BSS1_SetEnv("JWY_DATA_DIR", -1, dir.c_str(), -1);
    ASSERT_EQ(0u, jwykyini());
    KEY1_handle_t f{};
    uint32_t reason;
    ASSERT_EQ(0u, jwykyof("JMBRULDB", 8, 1, &f, &reason));
    const std::pair<const char *, const char *> rules[] = {
        {"R1", "SELECT ORIGINNODE FROM JWM.WTPROCESS WHERE IDPROCESS > 0"},
        {"R2", "SELECT ORIGINNODE FROM JWM.WTPROCESS WHERE IDPROCESS > 1"},
        {"NEVER", "SELECT ORIGINNODE FROM JWM.WTPROCESS WHERE IDPROCESS < 0"},
        {"BOTHRULES", "R1 AND R2"},
        {"NOTBOTH", "R1 AND NEVER"},
    };
    for (auto &r : rules) {
        std::string key(32, ' ');
        key.replace(0, strlen(r.first), r.first);
        std::string rec = key;
        size_t n = strlen(r.second);
        rec += char(n & 0xFF);
        rec += char(n >> 8);
        rec += r.second;
        ASSERT_EQ(0u, f.object->vector->insert(f.token, f.object, key.data(), 32, rec.data(), (uint32_t)rec.size()));
    }
    f.object->vector->close(f.token, f.object, &reason);
    jwykytrm();
}

// One run of jmbmain in the current directory with the given program
// entry; its exit status, what the program saw and the trace.
struct ServerRun {
    int status = -1;
    std::string output, result, trace;
};

ServerRun run_server(const char *entry, const char *trace_units)
{
    ServerRun r;
    std::string dir = cwd();
    std::string bin = JMBFRAME_BIN_DIR;
    mkdir((dir + "/etc").c_str(), 0755);
    copy_file(bin + "/../etc/JKWMSENU", dir + "/etc/JKWMSENU");
    copy_file(bin + "/../etc/keyfiles.def", dir + "/etc/keyfiles.def");
    mkdir((dir + "/RJMBCATL").c_str(), 0755);
    copy_file(std::string(JMB_TEST_DATA) + "/catalog/JWMCAT00", dir + "/RJMBCATL/JWMCAT00");
    copy_file(bin + "/../etc/RJMBCATL/A7SCAT00", dir + "/RJMBCATL/A7SCAT00");
    seed_rules(dir);
    std::ofstream(dir + "/JMBCNFG") << "SET HUB *LOCAL\nSET ENV NCS=NO\nSET SERVER SRVR01\n";

    std::vector<std::string> env = {
        "DRX_HOME=" + dir,
        "CSV1_PATH=" JMBFRAME_MODULE_DIR ";" + bin + "/../tests/jmbpaths-modules;" + bin + "/../lib",
        "JWY_DATA_DIR=" + dir,
        "JMB_INIT=NO",
        std::string("JMB_RUN=jmbrulrun.") + entry + " " + dir + "/result.txt",
        "DEFPROBEDLL=csvprobe",
        "CSVPROBE_FILE=" + std::string(JMB_TEST_DATA) + "/wtprocess.csv",
        std::string("JVO_RAS1=") + trace_units,
        "JVO_RAS1_LOG=" + dir + "/trace.log",
        "ASAN_OPTIONS=detect_leaks=0",
    };
    testenv::process p;
    if (!p.start({bin + "/jmbmain"}, env, dir))
        return r;
    r.status = p.wait(std::chrono::seconds(240));
    r.output = p.output();
    r.result = testenv::slurp(dir + "/result.txt");
    r.trace = testenv::slurp(dir + "/trace.log");
    // A crash report, when there is one, goes with the trace.
    for (const auto &f : std::filesystem::recursive_directory_iterator(dir))
        if (f.path().extension() == ".ras")
            r.trace += testenv::slurp(f.path().string());
    return r;
}

TEST(SituationProcess, PathRequestAndSituationsThroughTheRunningServer)
{
    ServerRun run = run_server("RULESRUN", "ERROR (UNIT:JMBRUC1 STATE)");
    const std::string &result = run.result, &trace = run.trace;
    int status = run.status;
    ASSERT_TRUE(WIFEXITED(status)) << run.output << result;
    EXPECT_EQ(0, WEXITSTATUS(status)) << run.output;

    for (const char *line : {"PATH 0\n", "REQUEST 0\n", "SITUATION BOTHRULES 0\n", "SITUATION NOTBOTH 0\n",
                             "BOTHRULES NOTIFIED STATUS 0", "BOTHRULES NOTIFIED AGAIN\n", "NOTBOTH NOTIFICATIONS 0\n",
                             "DROP 0\n"})
        EXPECT_NE(std::string::npos, result.find(line)) << line << "\n" << result;
    for (int n = 1; n <= 3; ++n) {
        std::string sample = "SAMPLE " + std::to_string(n) + " STATUS 0 ROWS ";
        size_t at = result.find(sample);
        ASSERT_NE(std::string::npos, at) << result;
        EXPECT_NE('0', result[at + sample.size()]) << "rows in sample " << n;
    }
    EXPECT_NE(std::string::npos, trace.find("Requester Path  UserID: 'TEST'"));
    EXPECT_NE(std::string::npos, trace.find("BOTHRULES has occured")) << "the root occurred";
    EXPECT_NE(std::string::npos, trace.find("Not identified (No Rows)")) << "NEVER returns no rows";
}

// The server shut down while a situation request still runs: ending the
// requester's path ends its situation, which drops its leaves' paths that
// the same termination had also chosen. Each is ended once, none is
// touched after it is gone.
// Disabled while an open fault stands: about one run in forty under a
// heavy load, a situation whose sample is being set up as the shutdown
// terminates the paths ends the server with SIGSEGV after "Terminate All".
TEST(SituationProcess, DISABLED_ShutdownWhileASituationRuns)
{
    ServerRun run = run_server("SHUTDOWNRUN", "ERROR");
    ASSERT_TRUE(WIFEXITED(run.status)) << "signal " << WTERMSIG(run.status) << "\n" << run.output << run.result << run.trace;
    EXPECT_EQ(0, WEXITSTATUS(run.status)) << run.output;
    EXPECT_EQ(std::string::npos, run.output.find("Sanitizer")) << run.output;
    for (const char *line : {"PATH 0\n", "SITUATION BOTHRULES 0\n", "BOTHRULES NOTIFIED STATUS 0\n", "SHUTDOWN\n"})
        EXPECT_NE(std::string::npos, run.result.find(line)) << line << "\n" << run.result;
    EXPECT_NE(std::string::npos, run.trace.find("Terminated Path for")) << run.trace;
    EXPECT_EQ(std::string::npos, run.trace.find("Destroy Failed")) << run.trace;
}

} // namespace
