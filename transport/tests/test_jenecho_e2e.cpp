// End to end: a jenecho server process on a port chosen free at run time,
// reached by socat (when installed), by "jenecho call" and by plain
// sockets; its listener shows in "ss -ltn"; and the "jen1 status" console
// line asked on its standard input lists the opened interfaces.
#include <gtest/gtest.h>
#include "testenv.h"
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>
#include <chrono>
#include <string>
#include <vector>

extern char **environ;

namespace {

uint16_t free_port(int type)
{
    int fd = socket(AF_INET, type | SOCK_CLOEXEC, 0);
    sockaddr_in a = {};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(fd, reinterpret_cast<sockaddr *>(&a), sizeof a);
    socklen_t sl = sizeof a;
    getsockname(fd, reinterpret_cast<sockaddr *>(&a), &sl);
    close(fd);
    return ntohs(a.sin_port);
}

// A child process with pipes on its standard input and output.
struct child {
    pid_t pid = -1;
    int in = -1, out = -1;
    std::string buffered;

    child(const std::string &path, const std::vector<std::string> &args)
    {
        int pin[2], pout[2];
        if (pipe2(pin, O_CLOEXEC) || pipe2(pout, O_CLOEXEC))
            return;
        posix_spawn_file_actions_t fa;
        posix_spawn_file_actions_init(&fa);
        posix_spawn_file_actions_adddup2(&fa, pin[0], 0);
        posix_spawn_file_actions_adddup2(&fa, pout[1], 1);
        std::vector<char *> argv;
        for (const auto &a : args)
            argv.push_back(const_cast<char *>(a.c_str()));
        argv.push_back(nullptr);
        if (posix_spawn(&pid, path.c_str(), &fa, nullptr, argv.data(), environ) != 0)
            pid = -1;
        posix_spawn_file_actions_destroy(&fa);
        close(pin[0]);
        close(pout[1]);
        in = pin[1];
        out = pout[0];
    }
    ~child()
    {
        if (in >= 0)
            close(in);
        if (out >= 0)
            close(out);
        if (pid > 0) {
            kill(pid, SIGKILL);
            waitpid(pid, nullptr, 0);
        }
    }
    void write_text(const std::string &s) { ASSERT_EQ((ssize_t)s.size(), write(in, s.data(), s.size())); }
    void close_input()
    {
        close(in);
        in = -1;
    }
    // Reads until the text appears or the time runs out; returns everything read.
    std::string read_until(const std::string &want, int seconds = 20)
    {
        auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
        while (buffered.find(want) == std::string::npos && std::chrono::steady_clock::now() < end) {
            pollfd p = {out, POLLIN, 0};
            if (poll(&p, 1, 200) <= 0)
                continue;
            char buf[4096];
            ssize_t n = read(out, buf, sizeof buf);
            if (n <= 0)
                break;
            buffered.append(buf, (size_t)n);
        }
        return buffered;
    }
    int wait_exit()
    {
        int status = 0;
        waitpid(pid, &status, 0);
        pid = -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
};

std::string jenecho() { return testenv::bin_dir() + "/jenecho"; }

bool have(const char *path) { return access(path, X_OK) == 0; }

// Runs a program to its end with the given input; its standard output.
std::string run(const std::string &path, const std::vector<std::string> &args, const std::string &input = "")
{
    child c(path, args);
    if (!input.empty())
        c.write_text(input);
    c.close_input();
    std::string out = c.read_until("\x01", 15);
    c.wait_exit();
    return out;
}

} // namespace

class Jenecho : public testing::TestWithParam<const char *> {};

TEST_P(Jenecho, EchoesAndAnswersConsoleLines)
{
    std::string proto = GetParam();
    bool tcp = proto == "ip.tcp";
    uint16_t port = free_port(tcp ? SOCK_STREAM : SOCK_DGRAM);
    child server(jenecho(), {"jenecho", "serve", proto, std::to_string(port)});
    ASSERT_GT(server.pid, 0);
    std::string ready = "ready " + proto + ":#*[" + std::to_string(port) + "]";
    ASSERT_NE(std::string::npos, server.read_until(ready).find(ready)) << server.buffered;

    // The library's own client.
    char addr[64];
    snprintf(addr, sizeof addr, "%s:#127.0.0.1[%u]", proto.c_str(), port);
    EXPECT_EQ("hello\n", run(jenecho(), {"jenecho", "call", addr, "hello"}));

    // socat, as an operator would use it.
    if (have("/usr/bin/socat")) {
        std::string target = std::string(tcp ? "TCP:" : "UDP:") + "127.0.0.1:" + std::to_string(port);
        EXPECT_EQ("hi\n", run("/usr/bin/socat", {"socat", "-t1", "-", target}, "hi\n"));
    }
    if (tcp && have("/usr/bin/ss")) {
        std::string listing = run("/usr/bin/ss", {"ss", "-ltn"});
        EXPECT_NE(std::string::npos, listing.find(":" + std::to_string(port) + " ")) << listing;
    }

    // A console line on the server's standard input.
    server.write_text("jen1 status\n");
    std::string out = server.read_until("Interface ");
    out = server.read_until("\n\n", 2);
    EXPECT_NE(std::string::npos, out.find("Implementation Info")) << out;
    EXPECT_NE(std::string::npos, out.find("Network Info")) << out;
    EXPECT_NE(std::string::npos, out.find("Interface ")) << out;
    EXPECT_NE(std::string::npos, out.find(proto + ":#")) << out;
}

INSTANTIATE_TEST_SUITE_P(Protocols, Jenecho, testing::Values("ip.udp", "ip.tcp"),
                         [](const testing::TestParamInfo<const char *> &i) {
                             return std::string(i.param).substr(3);
                         });

TEST(JenechoUsage, BadArgumentsAndUnknownProtocols)
{
    child bad(jenecho(), {"jenecho", "serve"});
    EXPECT_EQ(2, bad.wait_exit());
    child unknown(jenecho(), {"jenecho", "serve", "ip.bogus", "0"});
    EXPECT_EQ(1, unknown.wait_exit());
}
