// Helpers shared by the test programs: where the build's programs are,
// starting them, and running console lines. Programs are started with
// posix_spawn and an argument vector, never through a shell, with every
// signal unblocked and at its default action: a test process that uses the
// portable signals keeps the asynchronous ones blocked, and a child must not
// inherit that.
#pragma once
#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <climits>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <fstream>
#include <netinet/in.h>
#include <poll.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sstream>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "crf1.h"

extern char **environ;

namespace testenv {

// Directory of the build's programs (build/<kind>/bin), test tools
// (build/<kind>/tests) and libraries (build/<kind>/lib).
inline std::string bin_dir() { const char *v = std::getenv("TEST_BIN"); return v ? v : ""; }
inline std::string tools_dir() { const char *v = std::getenv("TEST_TOOLS"); return v ? v : ""; }
inline std::string lib_dir() { const char *v = std::getenv("TEST_LIB"); return v ? v : ""; }

// The path of the running test program, for tests that start a copy of it.
inline std::string self()
{
    char exe[PATH_MAX];
    ssize_t n = readlink("/proc/self/exe", exe, sizeof exe - 1);
    return std::string(exe, n > 0 ? size_t(n) : 0);
}

// The test's working directory (a fresh temporary one).
inline std::string cwd()
{
    char buf[PATH_MAX];
    return getcwd(buf, sizeof buf) ? buf : ".";
}

// A loopback UDP port that nobody uses right now, for a server the test
// starts and tells the port.
inline uint32_t free_udp_port()
{
    int s = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    uint32_t port = 0;
    if (s >= 0 && bind(s, reinterpret_cast<sockaddr *>(&a), sizeof a) == 0 &&
        getsockname(s, reinterpret_cast<sockaddr *>(&a), &len) == 0)
        port = ntohs(a.sin_port);
    if (s >= 0)
        close(s);
    return port;
}

// The whole content of a file; empty when it cannot be read.
inline std::string slurp(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// A started program. `env` entries "NAME=value" are added to (or replace
// entries of) the test's own environment; "NAME" alone removes NAME. A
// program name without '/' is looked up in PATH.
class process {
public:
    process() = default;
    process(const process &) = delete;
    process &operator=(const process &) = delete;
    ~process() { stop(); }

    // Starts `argv` with its standard output and error into a pipe that
    // output() reads, and its standard input from a pipe that input() writes.
    // With `split_error` the standard error goes to error() instead.
    bool start(const std::vector<std::string> &argv, const std::vector<std::string> &env = {},
               const std::string &cwd = "", bool split_error = false)
    {
        int out[2], in[2], err[2] = {-1, -1};
        if (argv.empty() || pipe2(out, O_CLOEXEC) != 0)
            return false;
        if (pipe2(in, O_CLOEXEC) != 0) {
            close(out[0]);
            close(out[1]);
            return false;
        }
        if (split_error && pipe2(err, O_CLOEXEC) != 0) {
            for (int fd : {out[0], out[1], in[0], in[1]})
                close(fd);
            return false;
        }
        // Our end of the input never blocks: input waits in pending_ while
        // the output is drained, so neither side stalls on a full pipe.
        fcntl(in[1], F_SETFL, O_NONBLOCK);
        posix_spawn_file_actions_t fa;
        posix_spawn_file_actions_init(&fa);
        posix_spawn_file_actions_adddup2(&fa, in[0], 0);
        posix_spawn_file_actions_adddup2(&fa, out[1], 1);
        posix_spawn_file_actions_adddup2(&fa, split_error ? err[1] : out[1], 2);
        if (!cwd.empty())
            posix_spawn_file_actions_addchdir_np(&fa, cwd.c_str());
        posix_spawnattr_t at;
        posix_spawnattr_init(&at);
        sigset_t none, all;
        sigemptyset(&none);
        sigfillset(&all);
        posix_spawnattr_setsigmask(&at, &none);
        posix_spawnattr_setsigdefault(&at, &all);
        posix_spawnattr_setflags(&at, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

        std::vector<std::string> envs = merged(env);
        std::vector<char *> a, e;
        for (auto &s : argv)
            a.push_back(const_cast<char *>(s.c_str()));
        a.push_back(nullptr);
        for (auto &s : envs)
            e.push_back(const_cast<char *>(s.c_str()));
        e.push_back(nullptr);
        int rc = argv[0].find('/') == std::string::npos
                     ? posix_spawnp(&pid_, a[0], &fa, &at, a.data(), e.data())
                     : posix_spawn(&pid_, a[0], &fa, &at, a.data(), e.data());
        posix_spawn_file_actions_destroy(&fa);
        posix_spawnattr_destroy(&at);
        close(out[1]);
        close(in[0]);
        if (split_error)
            close(err[1]);
        out_ = out[0];
        in_ = in[1];
        err_ = err[0];
        if (rc != 0) {
            pid_ = -1;
            return false;
        }
        return true;
    }

    pid_t pid() const { return pid_; }

    // Queues text for the program's standard input; close_input() ends the
    // input once everything queued is written.
    void input(const std::string &text)
    {
        if (in_ < 0)
            return;
        pending_ += text;
        pump_input();
    }
    void close_input()
    {
        closing_ = true;
        pump_input();
    }

    // Reads output until `want` appears in it or the time runs out.
    bool wait_for(const std::string &want, std::chrono::milliseconds limit = std::chrono::seconds(10))
    {
        auto end = std::chrono::steady_clock::now() + limit;
        while (output_.find(want) == std::string::npos) {
            auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
            if (left.count() <= 0 || !read_some(int(left.count())))
                return output_.find(want) != std::string::npos;
        }
        return true;
    }

    // Waits for the program's end (bounded) and returns its wait status, or
    // -1 when it did not end in time (it is then killed).
    int wait(std::chrono::milliseconds limit = std::chrono::seconds(30))
    {
        close_input();
        auto end = std::chrono::steady_clock::now() + limit;
        while (pid_ > 0) {
            int st;
            pid_t r = waitpid(pid_, &st, WNOHANG);
            if (r == pid_) {
                pid_ = -1;
                while (read_some(100)) {
                }
                return st;
            }
            if (std::chrono::steady_clock::now() >= end) {
                stop();
                return -1;
            }
            if (!read_some(20))
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        return -1;
    }

    // Ends the program: SIGTERM, a bounded wait, then SIGKILL.
    void stop()
    {
        pending_.clear();
        close_input();
        if (pid_ > 0) {
            kill(pid_, SIGTERM);
            for (int i = 0; i < 200; ++i) {
                if (waitpid(pid_, nullptr, WNOHANG) == pid_) {
                    pid_ = -1;
                    break;
                }
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            }
            if (pid_ > 0) {
                kill(pid_, SIGKILL);
                waitpid(pid_, nullptr, 0);
                pid_ = -1;
            }
        }
        for (int *fd : {&out_, &err_})
            if (*fd >= 0) {
                close(*fd);
                *fd = -1;
            }
    }

    const std::string &output() const { return output_; }
    const std::string &error() const { return error_; }

private:
    static std::vector<std::string> merged(const std::vector<std::string> &changes)
    {
        std::vector<std::string> env;
        for (char **p = environ; *p; ++p)
            env.emplace_back(*p);
        for (const auto &c : changes) {
            auto eq = c.find('=');
            std::string name = c.substr(0, eq);
            for (auto it = env.begin(); it != env.end();)
                it = it->compare(0, name.size() + 1, name + "=") == 0 ? env.erase(it) : it + 1;
            if (eq != std::string::npos)
                env.push_back(c);
        }
        return env;
    }

    // Writes what the pipe takes now. SIGPIPE is held back around the write
    // so that a program that ended early gives EPIPE, not the test's death.
    void pump_input()
    {
        while (in_ >= 0 && !pending_.empty()) {
            sigset_t pipe_only, old;
            sigemptyset(&pipe_only);
            sigaddset(&pipe_only, SIGPIPE);
            pthread_sigmask(SIG_BLOCK, &pipe_only, &old);
            ssize_t n = write(in_, pending_.data(), pending_.size());
            int e = errno;
            if (n < 0 && e == EPIPE) {
                timespec zero{};
                sigtimedwait(&pipe_only, nullptr, &zero);
            }
            pthread_sigmask(SIG_SETMASK, &old, nullptr);
            if (n > 0) {
                pending_.erase(0, size_t(n));
                continue;
            }
            if (n < 0 && (e == EAGAIN || e == EINTR))
                return;
            pending_.clear();   // the program no longer reads
        }
        if (in_ >= 0 && closing_ && pending_.empty()) {
            close(in_);
            in_ = -1;
        }
    }

    // Waits up to `ms` for output or room for pending input; whether
    // anything was read or written.
    bool read_some(int ms)
    {
        pollfd p[3] = {{out_, POLLIN, 0}, {err_, POLLIN, 0}, {pending_.empty() ? -1 : in_, POLLOUT, 0}};
        if (p[0].fd < 0 && p[1].fd < 0 && p[2].fd < 0)
            return false;
        if (poll(p, 3, ms) <= 0)
            return false;
        bool moved = false;
        if (p[2].revents) {
            size_t before = pending_.size();
            pump_input();
            moved = pending_.size() != before;
        }
        const struct {
            int *fd;
            std::string *into;
        } streams[] = {{&out_, &output_}, {&err_, &error_}};
        for (int i = 0; i < 2; ++i) {
            if (!p[i].revents)
                continue;
            char buf[4096];
            ssize_t n = read(*streams[i].fd, buf, sizeof buf);
            if (n <= 0) {
                close(*streams[i].fd);
                *streams[i].fd = -1;
                continue;
            }
            streams[i].into->append(buf, size_t(n));
            moved = true;
        }
        return moved || p[0].revents || p[1].revents;
    }

    pid_t pid_ = -1;
    int out_ = -1;
    int err_ = -1;
    int in_ = -1;
    bool closing_ = false;
    std::string pending_;
    std::string output_;
    std::string error_;
};

// What a program run to its end left: its wait status (-1 when it could not
// be started or did not end in time), its output and, when kept apart, its
// standard error.
struct result {
    int status = -1;
    std::string out;
    std::string err;
};

// How run() starts a program: environment changes as process::start takes
// them, a working directory, text for its standard input, and whether its
// standard error is kept apart from its output.
struct options {
    std::vector<std::string> env;
    std::string cwd;
    std::string input;
    bool split_error = false;
};

inline result run(const std::vector<std::string> &argv, const options &o)
{
    process p;
    if (!p.start(argv, o.env, o.cwd, o.split_error))
        return {-1, "spawn failed: " + (argv.empty() ? std::string() : argv[0]), ""};
    p.input(o.input);
    int st = p.wait();
    return {st, p.output(), p.error()};
}

// Runs a program to its end and returns {wait status, output}.
inline std::pair<int, std::string> run(const std::vector<std::string> &argv,
                                       const std::vector<std::string> &env = {},
                                       const std::string &cwd = "")
{
    result r = run(argv, options{env, cwd, "", false});
    return {r.status, r.out};
}

// The exit code of a wait status, or 128 + the signal that ended the
// program, as a shell shows it; -1 for a program that did not end.
inline int exit_code(int status)
{
    if (status == -1)
        return -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : WIFSIGNALED(status) ? 128 + WTERMSIG(status) : -1;
}

// Runs the build's jvo-console with each argument one console line;
// standard output and standard error come back apart.
inline result console(const std::vector<std::string> &lines, const std::vector<std::string> &env = {})
{
    std::vector<std::string> argv{bin_dir() + "/jvo-console"};
    argv.insert(argv.end(), lines.begin(), lines.end());
    return run(argv, options{env, "", "", true});
}

// Executes one console line in an open session and fetches its output, in
// pieces of at most `piece` bytes, until nothing is left; every fetch of
// announced output must succeed, and the output must be as long as the
// session said was waiting. The line's own status goes to *status.
inline std::string console_line(uint32_t session, const char *line, uint32_t *status = nullptr,
                                uint32_t piece = 4096)
{
    uint32_t waiting = 0;
    uint32_t rc = CRF1_Execute(session, line, -1, &waiting);
    if (status)
        *status = rc;
    std::string out;
    std::vector<char> buf(piece);
    for (;;) {
        uint32_t got = 0;
        uint32_t frc = CRF1_Fetch(session, buf.data(), piece, &got);
        if (out.size() < waiting) {
            EXPECT_EQ(frc, 0u) << line;   // what was announced must come
        }
        if (frc != 0 || got == 0)
            break;
        out.append(buf.data(), got);
    }
    EXPECT_EQ(out.size(), waiting) << line;
    return out;
}

} // namespace testenv
