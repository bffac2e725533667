// An acknowledged add survives the process being killed: a child adds
// definition records and acknowledges each on a pipe after the add
// returned; the test kills it with SIGKILL at a random moment, then finds
// every acknowledged record and an intact database.
#include <gtest/gtest.h>

#include <csignal>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <random>
#include <spawn.h>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "key1.h"

extern char **environ;

namespace {

std::string key_of(uint32_t i)
{
    char k[16];
    snprintf(k, sizeof k, "DEF%07u", i);
    return k;
}

// The child: adds records until killed, one acknowledgement byte each.
[[noreturn]] void child(int ack)
{
    KEY1_handle_t f{};
    uint32_t reason;
    if (KEY1_OpenFile("DEFS", 4, 1, &f, &reason) != KEY1_OK)
        _exit(3);
    for (uint32_t i = 0; i < 10000; i++) {
        std::string k = key_of(i);
        std::string rec = k + std::string(190, char('a' + i % 26));
        if (KEY1_AddRecord(f.token, f.object, k.data(), uint32_t(k.size()), rec.data(), uint32_t(rec.size())) != 0)
            _exit(4);
        uint32_t n = i;
        if (write(ack, &n, sizeof n) != sizeof n)
            _exit(5);
    }
    _exit(0);
}

std::string run_sqlite3(const std::string &file, const char *sql)
{
    int out[2];
    if (pipe(out) != 0)
        return "";
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_adddup2(&fa, out[1], 1);
    posix_spawn_file_actions_addclose(&fa, out[0]);
    const char *argv[] = {"sqlite3", file.c_str(), sql, nullptr};
    pid_t pid;
    int rc = posix_spawnp(&pid, "sqlite3", &fa, nullptr, const_cast<char **>(argv), environ);
    posix_spawn_file_actions_destroy(&fa);
    close(out[1]);
    std::string text;
    char buf[256];
    ssize_t n;
    while (rc == 0 && (n = read(out[0], buf, sizeof buf)) > 0)
        text.append(buf, size_t(n));
    close(out[0]);
    if (rc == 0)
        waitpid(pid, nullptr, 0);
    return text;
}

TEST(Jwy01p2Crash, EveryAcknowledgedAddSurvivesSigkill)
{
    char cwd[1024];
    ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
    setenv("DRX_HOME", cwd, 1);
    mkdir("etc", 0755);
    std::ofstream("etc/keyfiles.def") << "DEFS C10 200 full\n";

    std::random_device rd;
    uint32_t kill_after = 500 + rd() % 9000;
    int ack[2];
    ASSERT_EQ(pipe(ack), 0);
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        close(ack[0]);
        child(ack[1]);
    }
    close(ack[1]);
    int64_t last = -1;
    uint32_t n;
    while (read(ack[0], &n, sizeof n) == sizeof n) {
        last = n;
        if (n + 1 >= kill_after) {
            kill(pid, SIGKILL);
            break;
        }
    }
    int status = 0;
    waitpid(pid, &status, 0);
    // Acknowledgements already in the pipe count too.
    while (read(ack[0], &n, sizeof n) == sizeof n)
        last = n;
    close(ack[0]);
    ASSERT_TRUE(WIFSIGNALED(status) || (WIFEXITED(status) && WEXITSTATUS(status) == 0)) << status;
    ASSERT_GE(last, 0);

    KEY1_handle_t f{};
    uint32_t reason;
    ASSERT_EQ(KEY1_OpenFile("DEFS", 4, 0, &f, &reason), KEY1_OK);
    char buf[256];
    uint32_t len;
    for (uint32_t i = 0; i <= uint32_t(last); i++) {
        std::string k = key_of(i);
        ASSERT_EQ(KEY1_ReadByKey(f.token, f.object, k.data(), 10, buf, sizeof buf, &len), KEY1_OK) << k;
        ASSERT_EQ(len, 200u);
        ASSERT_EQ(buf[199], char('a' + i % 26));
    }
    KEY1_CloseFile(f.token, f.object, &reason);
    EXPECT_EQ(run_sqlite3(std::string(cwd) + "/data/DEFS.db", "pragma integrity_check"), "ok\n");
}

} // namespace
