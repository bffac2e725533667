// Shared fixture of the multi-process pipe tests: a free base port B for
// "ip.pipe port:B" (its remainder modulo 4096 at least 1024, so that no
// candidate falls below 1024), jenecho peers started with their own
// environment and ended by pid, and small readers of the kernel's TCP table.
#pragma once
#include <gtest/gtest.h>
#include "jen1.h"
#include "../jentest.h"
#include <arpa/inet.h>
#include <netinet/tcp.h>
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
#include <tuple>
#include <sstream>
#include <string>
#include <vector>

namespace pipetest {

using jentest::echo;
using jentest::open_call;

// TCP sockets of the kernel's table: local port, remote port, state
// (0x0A listening, 0x01 established).
struct tcp_entry {
    uint32_t local, remote, state, local_addr, remote_addr;
};

inline std::vector<tcp_entry> tcp_table()
{
    std::vector<tcp_entry> out;
    std::ifstream f("/proc/net/tcp");
    std::string line;
    std::getline(f, line);
    while (std::getline(f, line)) {
        unsigned la, lp, ra, rp, st;
        if (sscanf(line.c_str(), " %*u: %8X:%4X %8X:%4X %2X", &la, &lp, &ra, &rp, &st) == 5)
            out.push_back({lp, rp, st, la, ra});
    }
    return out;
}

// Established TCP connections of this process to `remote` (a port), asked
// of each of its descriptors: the kernel's table is the host's (tests
// running beside this one connect too), and a reading of it taken while
// connections come and go may show an entry twice or not at all.
inline size_t own_connections_to(uint32_t remote)
{
    size_t n = 0;
    DIR *d = opendir("/proc/self/fd");
    if (!d)
        return 0;
    while (dirent *e = readdir(d)) {
        int fd = atoi(e->d_name);
        int type = 0;
        socklen_t len = sizeof type;
        if (e->d_name[0] == '.' || fd == dirfd(d) ||
            getsockopt(fd, SOL_SOCKET, SO_TYPE, &type, &len) != 0 || type != SOCK_STREAM)
            continue;
        sockaddr_storage peer{};
        len = sizeof peer;
        if (getpeername(fd, reinterpret_cast<sockaddr *>(&peer), &len) != 0 || peer.ss_family != AF_INET ||
            ntohs(reinterpret_cast<sockaddr_in *>(&peer)->sin_port) != remote)
            continue;
        tcp_info info{};
        len = sizeof info;
        if (getsockopt(fd, IPPROTO_TCP, TCP_INFO, &info, &len) == 0 && info.tcpi_state == TCP_ESTABLISHED)
            ++n;
    }
    closedir(d);
    return n;
}

// Matching entries of the host's table (0 matches any port), each
// connection once: a reading of the table may show an entry twice.
inline size_t count_tcp(uint32_t local, uint32_t remote, uint32_t state)
{
    std::set<std::tuple<uint32_t, uint32_t, uint32_t, uint32_t>> seen;
    for (auto &e : tcp_table())
        if ((!local || e.local == local) && (!remote || e.remote == remote) && e.state == state)
            seen.insert({e.local_addr, e.local, e.remote_addr, e.remote});
    return seen.size();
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
