// Shared fixture of the multi-process pipe tests: a free base port B for
// "ip.pipe port:B" (its remainder modulo 4096 at least 1024, so that no
// candidate falls below 1024), jenecho peers started with their own
// environment and ended by pid, and small readers of the kernel's TCP table.
#pragma once
#include <gtest/gtest.h>
#include "jen1.h"
#include "../jentest.h"
#include <arpa/inet.h>
#include <dirent.h>
#include <netinet/in.h>
#include <poll.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>
#include <fstream>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace pipetest {

using jentest::echo;
using jentest::open_call;

// TCP sockets of the kernel's table: local port, remote port, state
// (0x0A listening, 0x01 established), socket inode.
struct tcp_entry {
    uint32_t local, remote, state;
    unsigned long inode;
};

inline std::vector<tcp_entry> tcp_table()
{
    std::vector<tcp_entry> out;
    std::ifstream f("/proc/net/tcp");
    std::string line;
    std::getline(f, line);
    while (std::getline(f, line)) {
        unsigned la, lp, ra, rp, st;
        unsigned long inode;
        if (sscanf(line.c_str(), " %*u: %8X:%4X %8X:%4X %2X %*x:%*x %*x:%*x %*x %*u %*u %lu", &la, &lp, &ra, &rp,
                   &st, &inode) == 6)
            out.push_back({lp, rp, st, inode});
    }
    return out;
}

// Inodes of the sockets this process holds open.
inline std::set<unsigned long> own_sockets()
{
    std::set<unsigned long> out;
    if (DIR *d = opendir("/proc/self/fd")) {
        while (dirent *e = readdir(d)) {
            char link[64];
            std::string path = std::string("/proc/self/fd/") + e->d_name;
            ssize_t n = readlink(path.c_str(), link, sizeof link - 1);
            unsigned long inode;
            if (n > 0 && (link[n] = 0, sscanf(link, "socket:[%lu]", &inode) == 1))
                out.insert(inode);
        }
        closedir(d);
    }
    return out;
}

// Matching entries (0 matches any port) of the whole host, or only of this
// process with `own`: the table is the host's, and tests running beside
// this one make connections of their own.
inline size_t count_tcp(uint32_t local, uint32_t remote, uint32_t state, bool own = false)
{
    std::set<unsigned long> mine;
    if (own)
        mine = own_sockets();
    size_t n = 0;
    for (auto &e : tcp_table())
        if ((!local || e.local == local) && (!remote || e.remote == remote) && e.state == state &&
            (!own || mine.count(e.inode)))
            ++n;
    return n;
}

class PipeProcesses : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Checked on every address: the peers' pipe ports listen on all.
        base = jentest::free_base(3, INADDR_ANY);
        ASSERT_NE(0u, base);
    }

    // The environment every peer gets, plus the test's own additions.
    std::vector<std::string> env(const std::vector<std::string> &extra = {}, const std::string &transport = "")
    {
        std::vector<std::string> e = {
            "JEN_TRANSPORT=" + (transport.empty() ? "ip.pipe port:" + std::to_string(base) : transport),
            "JQTFP_PIPESETUP=30",
            // The default mark makes loopback the one interface even where
            // the machine has others.
            "JENB_INTERFACELIST=!127.0.0.1",
            "JENB_INTERFACELIST_IPV6=-",
            "JENB_HOSTNAME=",
        };
        e.insert(e.end(), extra.begin(), extra.end());
        return e;
    }

    // The same settings for the test process itself (before its first call).
    void use_in_test(const std::string &transport = "")
    {
        for (auto &kv : env({}, transport)) {
            size_t eq = kv.find('=');
            setenv(kv.substr(0, eq).c_str(), kv.substr(eq + 1).c_str(), 1);
        }
    }

    // A jenecho server; returns it once it printed its ready line.
    testenv::process &serve(const std::string &protseq, uint32_t port, const std::vector<std::string> &extra = {},
                            const std::string &transport = "")
    {
        peers.emplace_back(new testenv::process);
        testenv::process &p = *peers.back();
        EXPECT_TRUE(p.start({jentest::jenecho(), "serve", protseq, std::to_string(port)},
                            env(extra, transport)));
        EXPECT_TRUE(p.wait_for("ready ")) << p.output();
        return p;
    }

    // A jenecho call: its output (and whether it ended with 0).
    std::string call(const std::string &address, const std::string &message, const std::vector<std::string> &extra = {},
                     const std::string &transport = "", bool *ok = nullptr)
    {
        testenv::process p;
        EXPECT_TRUE(p.start({jentest::jenecho(), "call", address, message}, env(extra, transport)));
        int st = p.wait(std::chrono::seconds(40));
        if (ok)
            *ok = WIFEXITED(st) && WEXITSTATUS(st) == 0;
        return p.output();
    }

    std::string pipe_address(uint32_t port, const std::string &protseq = "ip.pipe")
    {
        return protseq + ":#127.0.0.1[" + std::to_string(port) + "]";
    }

    void TearDown() override
    {
        if (HasFailure())
            for (auto &p : peers)
                printf("--- peer %d output ---\n%s\n", (int)p->pid(), p->output().c_str());
        peers.clear();
    }

    uint32_t base = 0;
    std::vector<std::unique_ptr<testenv::process>> peers;
};

} // namespace pipetest
