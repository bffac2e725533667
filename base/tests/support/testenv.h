// Helpers shared by the test programs: where the build's programs are, and
// starting them. Programs are started with posix_spawn and an argument
// vector, never through a shell, with every signal unblocked and at its
// default action: a test process that uses the portable signals keeps the
// asynchronous ones blocked, and a child must not inherit that.
#pragma once
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

extern char **environ;

namespace testenv {

// Directory of the build's programs (build/<kind>/bin), test tools
// (build/<kind>/tests) and libraries (build/<kind>/lib).
inline std::string bin_dir() { const char *v = std::getenv("TEST_BIN"); return v ? v : ""; }
inline std::string tools_dir() { const char *v = std::getenv("TEST_TOOLS"); return v ? v : ""; }
inline std::string lib_dir() { const char *v = std::getenv("TEST_LIB"); return v ? v : ""; }

// A started program. `env` entries "NAME=value" are added to (or replace
// entries of) the test's own environment; "NAME" alone removes NAME.
class process {
public:
    process() = default;
    process(const process &) = delete;
    process &operator=(const process &) = delete;
    ~process() { stop(); }

    // Starts `argv` with its standard output and error into a pipe that
    // output() reads, and its standard input from a pipe that input() writes.
    bool start(const std::vector<std::string> &argv, const std::vector<std::string> &env = {},
               const std::string &cwd = "")
    {
        int out[2], in[2];
        if (pipe2(out, O_CLOEXEC) != 0 || pipe2(in, O_CLOEXEC) != 0)
            return false;
        posix_spawn_file_actions_t fa;
        posix_spawn_file_actions_init(&fa);
        posix_spawn_file_actions_adddup2(&fa, in[0], 0);
        posix_spawn_file_actions_adddup2(&fa, out[1], 1);
        posix_spawn_file_actions_adddup2(&fa, out[1], 2);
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
        int rc = posix_spawn(&pid_, a[0], &fa, &at, a.data(), e.data());
        posix_spawn_file_actions_destroy(&fa);
        posix_spawnattr_destroy(&at);
        close(out[1]);
        close(in[0]);
        out_ = out[0];
        in_ = in[1];
        if (rc != 0) {
            pid_ = -1;
            return false;
        }
        return true;
    }

    pid_t pid() const { return pid_; }

    // Writes to the program's standard input; close_input() ends it.
    void input(const std::string &text)
    {
        size_t done = 0;
        while (in_ >= 0 && done < text.size()) {
            ssize_t n = write(in_, text.data() + done, text.size() - done);
            if (n <= 0)
                break;
            done += size_t(n);
        }
    }
    void close_input()
    {
        if (in_ >= 0)
            close(in_);
        in_ = -1;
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
        if (out_ >= 0)
            close(out_);
        out_ = -1;
    }

    const std::string &output() const { return output_; }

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

    bool read_some(int ms)
    {
        if (out_ < 0)
            return false;
        pollfd p{out_, POLLIN, 0};
        if (poll(&p, 1, ms) <= 0)
            return false;
        char buf[4096];
        ssize_t n = read(out_, buf, sizeof buf);
        if (n <= 0) {
            close(out_);
            out_ = -1;
            return false;
        }
        output_.append(buf, size_t(n));
        return true;
    }

    pid_t pid_ = -1;
    int out_ = -1;
    int in_ = -1;
    std::string output_;
};

// Runs a program to its end and returns {wait status, output}.
inline std::pair<int, std::string> run(const std::vector<std::string> &argv,
                                       const std::vector<std::string> &env = {},
                                       const std::string &cwd = "")
{
    process p;
    if (!p.start(argv, env, cwd))
        return {-1, "spawn failed: " + argv[0]};
    int st = p.wait();
    return {st, p.output()};
}

} // namespace testenv
