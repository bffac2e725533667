// Shared fixture of the multi-process pipe tests: a free base port B for
// "ip.pipe port:B" (its remainder modulo 4096 at least 1024, so that no
// candidate falls below 1024), jenecho peers started with their own
// environment and ended by pid, and small readers of the kernel's TCP table.
#pragma once
#include <gtest/gtest.h>
#include "jen1.h"
#include "testenv.h"
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

namespace pipetest {

inline bool tcp_free(uint32_t port)
{
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a = {};
    a.sin_family = AF_INET;
    a.sin_port = htons((uint16_t)port);
    bool ok = bind(fd, reinterpret_cast<sockaddr *>(&a), sizeof a) == 0;
    close(fd);
    return ok;
}

// A base whose first three port groups are free.
inline uint32_t free_base()
{
    srand((unsigned)getpid() ^ (unsigned)time(nullptr));
    for (int i = 0; i < 500; ++i) {
        uint32_t base = 1024 + (uint32_t)rand() % 3072 + 4096 * (1 + (uint32_t)rand() % 11);
        if (tcp_free(base) && tcp_free(base + 4096) && tcp_free(base + 8192))
            return base;
    }
    return 0;
}

// TCP sockets of the kernel's table: local port, remote port, state
// (0x0A listening, 0x01 established).
struct tcp_entry {
    uint32_t local, remote, state;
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
            out.push_back({lp, rp, st});
    }
    return out;
}

inline size_t count_tcp(uint32_t local, uint32_t remote, uint32_t state)
{
    size_t n = 0;
    for (auto &e : tcp_table())
        if ((!local || e.local == local) && (!remote || e.remote == remote) && e.state == state)
            ++n;
    return n;
}

class PipeProcesses : public ::testing::Test {
protected:
    void SetUp() override
    {
        base = free_base();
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
        EXPECT_TRUE(p.start({testenv::bin_dir() + "/jenecho", "serve", protseq, std::to_string(port)},
                            env(extra, transport)));
        EXPECT_TRUE(p.wait_for("ready ")) << p.output();
        return p;
    }

    // A jenecho call: its output (and whether it ended with 0).
    std::string call(const std::string &address, const std::string &message, const std::vector<std::string> &extra = {},
                     const std::string &transport = "", bool *ok = nullptr)
    {
        testenv::process p;
        EXPECT_TRUE(p.start({testenv::bin_dir() + "/jenecho", "call", address, message}, env(extra, transport)));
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

// One round trip on a circuit of the test process: the reply or "".
inline std::string echo(JEN1_ccb_t *ccb, const std::string &msg, int seconds = 10)
{
    if (JEN1_Send(ccb, msg.data(), (uint32_t)msg.size()) != 0)
        return "";
    std::string reply;
    for (int i = 0; i < seconds && reply.size() < msg.size(); ++i) {
        if (JEN1_Wait(ccb, 1, 1) != 0)
            continue;
        char buf[4096];
        uint32_t got = sizeof buf;
        if (JEN1_ReceiveOn(ccb, buf, &got) == 0)
            reply.append(buf, got);
    }
    return reply;
}

inline JEN1_ccb_t *open_call(const std::string &text, uint32_t *status = nullptr)
{
    uint8_t sa[128];
    uint32_t len = sizeof sa;
    uint32_t st = JEN1_StringToAddress(0, text.c_str(), (uint32_t)text.size(), 0, sa, &len);
    JEN1_ccb_t *ccb = nullptr;
    if (!st)
        st = JEN1_Call(&ccb, sa, len, 0);
    if (status)
        *status = st;
    return st ? nullptr : ccb;
}

} // namespace pipetest
