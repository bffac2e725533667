// sqlrun with --samples: the statement runs as a request sampled on the
// view threads at its interval, every sample printing the qualifying rows.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <spawn.h>
#include <sys/wait.h>
#include <string>
#include <vector>

extern char **environ;

namespace {

std::vector<std::string> run(const std::vector<std::string> &args, int *exit_status)
{
    std::string tool = std::string(JMB_TEST_BIN_DIR) + "/sqlrun";
    std::vector<const char *> argv{tool.c_str()};
    for (auto &a : args)
        argv.push_back(a.c_str());
    argv.push_back(nullptr);
    std::string outfile = std::filesystem::current_path().string() + "/sqlrun.out";
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 1, outfile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
    pid_t pid;
    EXPECT_EQ(0, posix_spawn(&pid, tool.c_str(), &fa, nullptr, const_cast<char **>(argv.data()), environ));
    posix_spawn_file_actions_destroy(&fa);
    int status = 0;
    waitpid(pid, &status, 0);
    *exit_status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    std::ifstream in(outfile);
    std::vector<std::string> lines;
    for (std::string l; std::getline(in, l);)
        lines.push_back(l);
    return lines;
}

TEST(Sqlrun, SamplesAtAnIntervalPrintTheRowsEachTime)
{
    std::string data = JMB_TEST_DATA;
    const std::vector<std::string> rows = {
        "Primary:HUB1:NT,svchost", "Primary:HUB1:NT,explorer", "Primary:HUB2:NT,sqlservr",
        "Primary:HUB2:NT,svchost", "Primary:HUB3:NT,sv",       "Primary:HUB3:NT,\"svc,quoted\"",
    };
    for (const char *interval : {"200", "0"}) {
        std::vector<std::string> args = {"--catalog", data + "/catalog", "--rows",
                                         "JWM.WTPROCESS=" + data + "/wtprocess.csv", "--samples", "3"};
        if (std::string(interval) != "0") {
            args.push_back("--interval");
            args.push_back(interval);
        }
        args.push_back("SELECT ORIGINNODE, INSTCNAME FROM JWM.WTPROCESS WHERE IDPROCESS > 100;");
        int rc = -1;
        auto got = run(args, &rc);
        EXPECT_EQ(0, rc) << interval;
        std::vector<std::string> want;
        for (int k = 1; k <= 3; ++k) {
            want.push_back("Sample " + std::to_string(k));
            want.insert(want.end(), rows.begin(), rows.end());
        }
        EXPECT_EQ(want, got) << "interval " << interval;
    }
}

TEST(Sqlrun, BadSampleArgumentsAreRefused)
{
    std::string data = JMB_TEST_DATA;
    for (std::vector<std::string> extra : {std::vector<std::string>{"--interval", "100"},
                                           std::vector<std::string>{"--samples", "-1"},
                                           std::vector<std::string>{"--samples", "1", "--interval", "2147483647"}}) {
        std::vector<std::string> args = {"--catalog", data + "/catalog", "--rows",
                                         "JWM.WTPROCESS=" + data + "/wtprocess.csv"};
        args.insert(args.end(), extra.begin(), extra.end());
        args.push_back("SELECT ORIGINNODE FROM JWM.WTPROCESS;");
        int rc = -1;
        run(args, &rc);
        EXPECT_EQ(1, rc) << extra[0] << " " << extra[1];
    }
}

} // namespace

// Sampled values are printed by their columns' types: integers as numbers.
TEST(Sqlrun, SampledIntegersPrintAsNumbers)
{
    std::string data = JMB_TEST_DATA;
    int rc = -1;
    auto got = run({"--catalog", data + "/catalog", "--rows", "JWM.WTPROCESS=" + data + "/wtprocess.csv", "--samples",
                    "1", "SELECT INSTCNAME, IDPROCESS FROM JWM.WTPROCESS WHERE IDPROCESS > 1000;"},
                   &rc);
    EXPECT_EQ(0, rc);
    EXPECT_EQ((std::vector<std::string>{"Sample 1", "explorer,2208", "sqlservr,1720"}), got);
}
