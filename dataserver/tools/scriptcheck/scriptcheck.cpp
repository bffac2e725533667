// scriptcheck: runs the test scripts of a data server home as one ctest
// case. It builds a fresh "RESULTS" file from the expected results in
// text, starts jmbmain in the home, waits until it is active, runs
// `dsclient --test VERIFY` against it over the remote interface, stops the
// server and prints "N passed, N failed" from the verification totals
// (matched cases passed; discrepancies and data server errors failed).
//
//   scriptcheck --home DIR --results TEXT --bin DIR [--path SPEC | --server NAME] [--loopback]
//
// --loopback: the server's location brokers and the client's lookups use
// a free UDP port of the loopback address instead of the well-known one, so
// that several runs (ctest) need no port of their own.
//
// The home holds etc/, the catalogue and data/TESTCASE; --bin names the
// directory of jmbmain and dsclient. Exit status: 0 every case passed; 1 a
// case failed or no totals were printed; 2 the server or the client could
// not be run.
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <poll.h>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>
#include <vector>

#include "bss1.h"
#include "jmbscript.h"
#include "key1.h"

extern char **environ;

namespace {

int usage()
{
    fprintf(stderr, "usage: scriptcheck --home DIR --results TEXT --bin DIR [--path SPEC | --server NAME] "
                    "[--loopback]\n");
    return 2;
}

// A child with its standard output (and error) on a pipe.
struct Child {
    pid_t pid = -1;
    int fd = -1;
    std::string out;

    bool start(const std::vector<std::string> &argv, const std::vector<std::string> &env, const std::string &dir)
    {
        int p[2];
        if (pipe(p) != 0)
            return false;
        posix_spawn_file_actions_t fa;
        posix_spawn_file_actions_init(&fa);
        posix_spawn_file_actions_adddup2(&fa, p[1], 1);
        posix_spawn_file_actions_adddup2(&fa, p[1], 2);
        posix_spawn_file_actions_addclose(&fa, p[0]);
        posix_spawn_file_actions_addchdir_np(&fa, dir.c_str());
        std::vector<char *> a, e;
        for (const auto &s : argv)
            a.push_back(const_cast<char *>(s.c_str()));
        a.push_back(nullptr);
        // The settings given here replace inherited ones of the same name.
        std::vector<std::string> all;
        for (char **v = environ; *v; v++) {
            std::string inherited = *v;
            std::string key = inherited.substr(0, inherited.find('=') + 1);
            bool replaced = false;
            for (const auto &s : env)
                replaced = replaced || s.compare(0, key.size(), key) == 0;
            if (!replaced)
                all.push_back(inherited);
        }
        all.insert(all.end(), env.begin(), env.end());
        for (auto &s : all)
            e.push_back(s.data());
        e.push_back(nullptr);
        int rc = posix_spawn(&pid, a[0], &fa, nullptr, a.data(), e.data());
        posix_spawn_file_actions_destroy(&fa);
        close(p[1]);
        fd = p[0];
        return rc == 0;
    }
    // Reads until the text appears, the child closes its output or the
    // seconds pass.
    bool wait_for(const std::string &want, int seconds)
    {
        timespec start{};
        clock_gettime(CLOCK_MONOTONIC, &start);
        for (;;) {
            if (!want.empty() && out.find(want) != std::string::npos)
                return true;
            timespec now{};
            clock_gettime(CLOCK_MONOTONIC, &now);
            long left = (start.tv_sec + seconds - now.tv_sec) * 1000;
            if (left <= 0)
                return false;
            pollfd pf{fd, POLLIN, 0};
            if (poll(&pf, 1, (int)left) <= 0)
                return false;
            char buf[4096];
            ssize_t n = read(fd, buf, sizeof buf);
            if (n <= 0)
                return want.empty();
            out.append(buf, (size_t)n);
        }
    }
    int finish(int seconds)
    {
        wait_for("", seconds);
        int status = 0;
        for (int i = 0; i < seconds * 10; i++) {
            if (waitpid(pid, &status, WNOHANG) == pid)
                return status;
            usleep(100000);
        }
        kill(pid, SIGKILL);
        waitpid(pid, &status, 0);
        return status;
    }
};

// A UDP port of the loopback address that is free now; 0 when none.
uint16_t free_udp_port()
{
    int s = socket(AF_INET, SOCK_DGRAM, 0);
    if (s < 0)
        return 0;
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    uint16_t port = 0;
    if (bind(s, reinterpret_cast<sockaddr *>(&a), sizeof a) == 0 &&
        getsockname(s, reinterpret_cast<sockaddr *>(&a), &len) == 0)
        port = ntohs(a.sin_port);
    close(s);
    return port;
}

} // namespace

int main(int argc, char **argv)
{
    std::string home, results, bin, path, server;
    bool loopback = false;
    for (int i = 1; i < argc; i++) {
        std::string a = argv[i];
        if (a == "--loopback") {
            loopback = true;
            continue;
        }
        if (i + 1 >= argc)
            return usage();
        std::string v = argv[++i];
        if (a == "--home")
            home = v;
        else if (a == "--results")
            results = v;
        else if (a == "--bin")
            bin = v;
        else if (a == "--path")
            path = v;
        else if (a == "--server")
            server = v;
        else
            return usage();
    }
    if (home.empty() || results.empty() || bin.empty())
        return usage();
    std::string data = home + "/data";
    BSS1_SetEnv("JWY_DATA_DIR", -1, data.c_str(), -1);
    unlink((data + "/RESULTS.db").c_str());
    KEY1_handle_t file{};
    uint32_t reason = 0;
    FILE *text = fopen(results.c_str(), "r");
    if (!text || KEY1_OpenFile("RESULTS", 7, 1, &file, &reason) != 0) {
        fprintf(stderr, "scriptcheck: no results file from %s\n", results.c_str());
        return 2;
    }
    uint32_t line = 0;
    uint32_t st = jmbscr::ImportResults(text, file, &line);
    fclose(text);
    KEY1_CloseFile(file.token, file.object, &reason);
    if (st) {
        fprintf(stderr, "scriptcheck: %s not imported (status %u, line %u)\n", results.c_str(), st, line);
        return 2;
    }
    std::vector<std::string> env = {"DRX_HOME=" + home, "JWY_DATA_DIR=" + data};
    if (loopback) {
        uint16_t port = free_udp_port();
        if (!port) {
            fprintf(stderr, "scriptcheck: no free UDP port on the loopback address\n");
            return 2;
        }
        env.push_back("JQT_FAMILIES=use:n http_server:n ip.udp use:y port:" + std::to_string(port));
        env.push_back("JENB_INTERFACELIST=!127.0.0.1");
    }
    Child server_;
    if (!server_.start({bin + "/jmbmain"}, env, home) || !server_.wait_for("JMBMA001", 60)) {
        fprintf(stderr, "scriptcheck: the data server did not become active\n%s", server_.out.c_str());
        if (server_.pid > 0)
            kill(server_.pid, SIGTERM), server_.finish(30);
        return 2;
    }
    std::vector<std::string> client = {bin + "/dsclient"};
    if (!path.empty())
        client.insert(client.end(), {"--path", path});
    else if (!server.empty())
        client.insert(client.end(), {"--server", server});
    client.insert(client.end(), {"--test", "VERIFY"});
    // The server is active before its remote service has registered with
    // the brokers: a client that finds no server (status 2) tries again, a
    // bounded number of times.
    Child c;
    int cs = -1;
    for (int attempt = 0; attempt < 30; attempt++) {
        c = Child{};
        if (!c.start(client, env, home))
            break;
        cs = c.finish(600);
        if (!WIFEXITED(cs) || WEXITSTATUS(cs) != 2)
            break;
        usleep(500000);
    }
    kill(server_.pid, SIGTERM);
    server_.finish(30);
    fputs(c.out.c_str(), stdout);
    int passed = 0, failed = 0;
    if (!jmbscr::VerificationSummary(c.out, &passed, &failed)) {
        fprintf(stdout, "scriptcheck: no verification totals (dsclient status %d)\n", cs);
        return cs < 0 ? 2 : 1;
    }
    printf("%d passed, %d failed\n", passed, failed);
    return failed ? 1 : 0;
}
