// End-to-end check of a program on the base services: jvo-console, started
// in an empty directory with an environment file and trace settings, reads
// its settings, answers the "bss1", "ras1" and "csv1" console sets and writes
// its trace records to the configured log file.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include "testenv.h"

extern char **environ;

namespace {

// A directory of the build (bin, lib): from the test environment, else
// beside the test program's own directory.
std::string build_dir(const std::string &from_env, const char *sub)
{
    if (!from_env.empty())
        return from_env;
    char exe[4096];
    ssize_t n = readlink("/proc/self/exe", exe, sizeof exe - 1);
    if (n <= 0)
        return "";
    exe[n] = 0;
    std::string dir(exe);
    dir.erase(dir.rfind('/'));
    dir.erase(dir.rfind('/') + 1);
    return dir + sub;
}

std::string slurp(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// Runs a program with extra environment entries; standard output and error
// go to files in the current directory. Returns the exit status.
int spawn(const std::string &program, const std::vector<std::string> &args, const std::vector<std::string> &env)
{
    std::vector<char *> argv;
    argv.push_back(const_cast<char *>(program.c_str()));
    for (const auto &a : args)
        argv.push_back(const_cast<char *>(a.c_str()));
    argv.push_back(nullptr);

    std::vector<std::string> envs(env);
    for (char **e = environ; *e; ++e)
        envs.emplace_back(*e);
    std::vector<char *> envp;
    for (auto &e : envs)
        envp.push_back(e.data());
    envp.push_back(nullptr);

    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 1, "stdout.txt", O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addopen(&fa, 2, "stderr.txt", O_WRONLY | O_CREAT | O_TRUNC, 0644);
    pid_t pid = 0;
    int rc = posix_spawn(&pid, program.c_str(), &fa, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&fa);
    if (rc != 0)
        return -1;
    int status = 0;
    if (waitpid(pid, &status, 0) != pid)
        return -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

} // namespace

TEST(ConsoleEndToEnd, SettingsTraceAndConsoleSetsWorkTogether)
{
    {
        std::ofstream env("JVOENV");
        env << "GREETING=hello\nJVO_VARPREFIX=$\nMSG=$GREETING from $SYSPGM\n";
    }
    std::string program = build_dir(testenv::bin_dir(), "bin") + "/jvo-console";
    ASSERT_EQ(access(program.c_str(), X_OK), 0) << program;

    int rc = spawn(program, {"bss1 getenv MSG", "bss1 (info) (listenv)", "ras1 list", "csv1 status"},
                   {"JVO_RAS1=ERROR (UNIT:jvo-console ALL)", "JVO_RAS1_LOG=(./c.log) limit=1"});
    std::string out = slurp("stdout.txt");
    std::string err = slurp("stderr.txt");
    EXPECT_EQ(rc, 0) << out << err;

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
