// Helpers shared by the code-page library's tests: a locale holder, a
// runner for peer programs (uconv, nls2conv) through posix_spawn with pipes,
// and byte-string shorthands.
#pragma once
#include "nls2.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <cstring>
#include <poll.h>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

extern char **environ;

namespace nlstest {

// A live locale for one test, released at the end.
class locale {
public:
    locale(uint32_t languageId, int32_t codepageId, uint32_t options = 0)
    {
        l_ = NLS2_GetLocale(languageId, codepageId, options, &status_);
    }
    ~locale()
    {
        if (l_)
            NLS2_ReleaseLocale(l_);
    }
    locale(const locale &) = delete;
    locale &operator=(const locale &) = delete;
    NLS2_Locale *get() const { return l_; }
    operator NLS2_Locale *() const { return l_; }
    int32_t status() const { return status_; }
private:
    NLS2_Locale *l_ = nullptr;
    int32_t status_ = 0;
};

struct run_result {
    int exit_code = -1;
    std::string out;
};

// Runs a program (looked up in PATH when the name has no slash) with the
// given input on its standard input and collects its standard output.
inline run_result run(const std::vector<std::string> &argv, const std::string &input)
{
    run_result r;
    int in[2], out[2];
    if (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0)
        return r;
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_adddup2(&fa, in[0], 0);
    posix_spawn_file_actions_adddup2(&fa, out[1], 1);
    std::vector<char *> args;
    for (const auto &a : argv)
        args.push_back(const_cast<char *>(a.c_str()));
    args.push_back(nullptr);
    pid_t pid = -1;
    int rc = posix_spawnp(&pid, args[0], &fa, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&fa);
    close(in[0]);
    close(out[1]);
    if (rc != 0) {
        close(in[1]);
        close(out[0]);
        return r;
    }
    // Feed and drain together so that neither side blocks on a full pipe.
    size_t fed = 0;
    bool in_open = true;
    if (input.empty()) {
        close(in[1]);
        in_open = false;
    }
    for (;;) {
        pollfd p[2] = {{out[0], POLLIN, 0}, {in_open ? in[1] : -1, POLLOUT, 0}};
        if (poll(p, 2, 10000) <= 0)
            break;
        if (in_open && (p[1].revents & (POLLOUT | POLLERR | POLLHUP))) {
            ssize_t n = write(in[1], input.data() + fed, input.size() - fed);
            if (n > 0)
                fed += size_t(n);
            if (n < 0 || fed == input.size()) {
                close(in[1]);
                in_open = false;
            }
        }
        if (p[0].revents & (POLLIN | POLLHUP)) {
            char buf[4096];
            ssize_t n = read(out[0], buf, sizeof(buf));
            if (n <= 0)
                break;
            r.out.append(buf, size_t(n));
        }
    }
    if (in_open)
        close(in[1]);
    close(out[0]);
    int ws = 0;
    while (waitpid(pid, &ws, 0) < 0 && errno == EINTR) {
    }
    r.exit_code = WIFEXITED(ws) ? WEXITSTATUS(ws) : -1;
    return r;
}

// The build's program directory: TEST_BIN when the test main received it,
// else the bin directory beside this test program's own (build/<kind>/tests).
inline std::string bin_dir()
{
    if (const char *v = std::getenv("TEST_BIN"); v && *v)
        return v;
    char self[4096];
    ssize_t n = readlink("/proc/self/exe", self, sizeof(self) - 1);
    if (n <= 0)
        return "bin";
    std::string path(self, size_t(n));
    return path.substr(0, path.rfind('/')) + "/../bin";
}

inline std::string bytes(const char *s, size_t n) { return std::string(s, n); }

inline std::string hex(const std::string &s)
{
    static const char digits[] = "0123456789abcdef";
    std::string h;
    for (unsigned char c : s) {
        h += digits[c >> 4];
        h += digits[c & 15];
    }
    return h;
}

} // namespace nlstest
