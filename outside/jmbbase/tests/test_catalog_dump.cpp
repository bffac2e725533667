// catalog-dump end to end: the real table JWM.WTPROCESS of the test
// catalogue, and the run-time catalog it leaves behind.
#include <fcntl.h>
#include <filesystem>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sqlite3.h>
#include <stdio.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

extern char **environ;

namespace {
// Runs the tool with its output in a file; returns the exit status.
int run(std::vector<std::string> args, std::string *out)
{
    std::string exe = std::string(JMB_TEST_BIN_DIR) + "/catalog-dump";
    args.insert(args.begin(), exe);
    std::vector<char *> argv;
    for (auto &a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 1, "out.txt", O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addopen(&fa, 2, "err.txt", O_WRONLY | O_CREAT | O_TRUNC, 0600);
    pid_t pid;
    int rc = posix_spawn(&pid, exe.c_str(), &fa, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&fa);
    if (rc != 0)
        return -1;
    int status = 0;
    waitpid(pid, &status, 0);
    FILE *f = fopen("out.txt", "r");
    out->clear();
    char buf[4096];
    size_t n;
    while (f && (n = fread(buf, 1, sizeof buf, f)) > 0)
        out->append(buf, n);
    if (f)
        fclose(f);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}
} // namespace

TEST(JmbCatalogDump, PrintsTheRealTableAndFillsTheRunTimeCatalog)
{
    std::string cwd = std::filesystem::current_path().string();
    setenv("DRX_HOME", cwd.c_str(), 1);
    std::filesystem::create_directory(cwd + "/etc");
    std::filesystem::copy_file(std::string(JMB_TEST_BIN_DIR) + "/../etc/keyfiles.def", cwd + "/etc/keyfiles.def");
    std::string out;
    ASSERT_EQ(0, run({"--catalog", JMB_TEST_CATALOG, "--table", "JWM.WTPROCESS"}, &out));
    EXPECT_NE(std::string::npos, out.find("@132 locator    JIFCXLOC")) << out;
    EXPECT_NE(std::string::npos, out.find("@298 provider   (none)")) << out;
    struct { const char *line; } columns[] = {
        {"column ORIGINNODE type  452 length   64 offset    0"},
        {"column TIMESTAMP  type  452 length   16 offset   72"},
        {"column IDPROCESS  type  496 length    4 offset  296"},
        {"column HANDLECNT  type  496 length    4 offset  368"},
        {"column BINPATH    type 1022 length  388 offset  372"},
    };
    for (auto &c : columns)
        EXPECT_NE(std::string::npos, out.find(c.line)) << c.line << "\n" << out;
    size_t lines = 0;
    for (size_t at = 0; (at = out.find("  column ", at)) != std::string::npos; ++at)
        ++lines;
    EXPECT_EQ(31u, lines);

    unsigned records = 0;
    ASSERT_EQ(1, sscanf(out.c_str(), "catalog %*s %u records", &records)) << out;
    sqlite3 *db = nullptr;
    ASSERT_EQ(SQLITE_OK, sqlite3_open_v2((cwd + "/data/QA1CDSCA.db").c_str(), &db, SQLITE_OPEN_READONLY, nullptr));
    sqlite3_stmt *st = nullptr;
    ASSERT_EQ(SQLITE_OK, sqlite3_prepare_v2(db, "select count(*) from records", -1, &st, nullptr));
    ASSERT_EQ(SQLITE_ROW, sqlite3_step(st));
    EXPECT_EQ((int64_t)records, sqlite3_column_int64(st, 0));
    sqlite3_finalize(st);
    sqlite3_close(db);

    ASSERT_EQ(0, run({"--catalog", JMB_TEST_CATALOG, "--table", "JWM.WTPROCESS", "--index"}, &out));
    EXPECT_NE(std::string::npos, out.find("index EWQKEY     @099 column ORIGINNODE @132 sequence 1 @134 order A")) << out;
    ASSERT_EQ(0, run({"--catalog", JMB_TEST_CATALOG, "--table", "JWM.WTPROCESS", "--column", "BINPATH"}, &out));
    EXPECT_NE(std::string::npos, out.find("@166 type       1022")) << out;
    EXPECT_EQ(3, run({"--catalog", JMB_TEST_CATALOG, "--table", "JWM.NOTABLE"}, &out));
    EXPECT_EQ(1, run({"--catalog", JMB_TEST_CATALOG, "--table", "NODOT"}, &out));
}
