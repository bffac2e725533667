// Shared pieces of the in-process call tests: a server of the echo
// interface on a loopback ip datagram endpoint, listening in a thread of
// the test process, and a raw UDP peer that builds packets by hand (the
// hostile or foreign client), plus a loss-injecting UDP relay.
#pragma once
#include "echo_if.h"
#include "jqt0.h"
#include "loopback_ports.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <poll.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <mutex>
#include <thread>
#include <vector>

namespace rpctest {

// Every test is its own process: the families are set before the runtime's
// first use. Short protocol times keep retransmission tests quick.
inline void families(const char *extra = "")
{
    std::string v = std::string("use:n http_server:n ip.udp use:y unsupportedkeywords:y ") + extra;
    setenv("JQT_FAMILIES", v.c_str(), 1);
    setenv("JVO_RAS1_LOG", "./rpc_call.log", 0);
}

struct Server {
    uint32_t port = 0;
    std::thread thread;
    std::atomic<bool> done{false};

    void start(uint32_t max_calls = 8)
    {
        uint32_t st = 0;
        echo::register_server(&st);
        ASSERT_EQ(0u, st);
        socket__addr_t addr;
        uint32_t len = sizeof addr;
        rpc__use_family(JEN1_PROTSEQ_IPUDP, &addr, &len, &st);
        ASSERT_EQ(0u, st);
        port = socket__inq_port(&addr, len, &st);
        ASSERT_NE(0u, port);
        thread = std::thread([this, max_calls] {
            uint32_t s = 0;
            rpc__listen(max_calls, &s);
            done = true;
        });
    }
    void stop()
    {
        if (!thread.joinable())
            return;
        uint32_t st;
        rpc__shutdown(&st);
        thread.join();
    }
    ~Server() { stop(); }

    JQTC_handle_t *bind(uint32_t to = 0) const
    {
        uint32_t st = 0;
        socket__addr_t addr;
        uint32_t len = sizeof addr;
        socket__from_name(JEN1_PROTSEQ_IPUDP, "127.0.0.1", 9, to ? to : port, &addr, &len, &st);
        EXPECT_EQ(0u, st);
        JQTC_handle_t *h = rpc__bind(nullptr, &addr, len, &st);
        EXPECT_EQ(0u, st);
        return h;
    }
};

// Runs f in a recovery region; the status raised, or 0.
template <class F> uint32_t guarded(F &&f)
{
    return pfm1::region([&]() -> uint32_t { f(); return 0u; }, [](uint32_t st) { return st; });
}

// A hand-built client on its own UDP socket.
struct RawPeer {
    int fd = -1;
    uint16_t port = 0;
    uuid__t act;
    RawPeer()
    {
        fd = jentest::bound_socket(SOCK_DGRAM, &port);
        uuid__gen(&act);
    }
    ~RawPeer()
    {
        if (fd >= 0)
            close(fd);
    }
    static rpc__pkt_hdr_t header(uint8_t type, const uuid__t &act, const rpc__if_spec_t &ifs, uint16_t opnum,
                                 uint32_t seq, uint8_t flags, uint16_t len)
    {
        rpc__pkt_hdr_t h;
        memset(&h, 0, sizeof h);
        h.rpc_vers = 4;
        h.ptype = type;
        h.flags = flags;
        h.drep[0] = 0x10;
        h.if_id = ifs.id;
        h.if_vers = ifs.vers;
        h.actuid = act;
        h.seq = seq;
        h.opnum = opnum;
        h.ihint = 0xFFFF;
        h.ahint = 0xFFFF;
        h.len = len;
        return h;
    }
    void send(uint32_t to, const void *data, size_t n) const
    {
        sockaddr_in a = jentest::loopback((uint16_t)to);
        ASSERT_EQ((ssize_t)n, sendto(fd, data, n, 0, reinterpret_cast<sockaddr *>(&a), sizeof a));
    }
    void send(uint32_t to, const rpc__pkt_hdr_t &h, const void *body = nullptr, size_t n = 0) const
    {
        std::vector<uint8_t> b(sizeof h + n);
        memcpy(b.data(), &h, sizeof h);
        if (n)
            memcpy(b.data() + sizeof h, body, n);
        send(to, b.data(), b.size());
    }
    // The next packet, or an empty vector after the time-out (a hang guard only).
    std::vector<uint8_t> receive(int ms = 10000) const
    {
        pollfd p = {fd, POLLIN, 0};
        if (poll(&p, 1, ms) != 1)
            return {};
        std::vector<uint8_t> b(65536);
        ssize_t n = recv(fd, b.data(), b.size(), 0);
        b.resize(n > 0 ? (size_t)n : 0);
        return b;
    }
    // The same, with the sender's port.
    std::vector<uint8_t> receive_from(uint32_t *port, int ms = 10000) const
    {
        pollfd p = {fd, POLLIN, 0};
        if (poll(&p, 1, ms) != 1)
            return {};
        std::vector<uint8_t> b(65536);
        sockaddr_in from{};
        socklen_t fl = sizeof from;
        ssize_t n = recvfrom(fd, b.data(), b.size(), 0, reinterpret_cast<sockaddr *>(&from), &fl);
        b.resize(n > 0 ? (size_t)n : 0);
        *port = ntohs(from.sin_port);
        return b;
    }
    static const rpc__pkt_hdr_t &hdr(const std::vector<uint8_t> &b)
    {
        return *reinterpret_cast<const rpc__pkt_hdr_t *>(b.data());
    }
    static uint32_t status_of(const std::vector<uint8_t> &b)
    {
        uint32_t st = 0;
        if (b.size() >= 84)
            memcpy(&st, b.data() + 80, 4);
        return st;
    }
    // A ping for an activity the server never saw: its nocall marks that
    // everything sent before it has been handled.
    void sync(uint32_t to) const
    {
        uuid__t other;
        uuid__gen(&other);
        send(to, header(JQTR_PT_PING, other, echo::ifspec, 0, 0, 0, 0));
    }
};

// A UDP relay between one client and a server that drops or passes each
// packet as the test's rule says. Packets the client sends in answer to a
// callback go back to the callback's source; everything else goes to the
// server's endpoint.
struct Relay {
    enum direction { TO_SERVER, TO_CLIENT };
    using rule_t = std::function<bool(direction, const rpc__pkt_hdr_t &)>;   // true: drop
    int cfd = -1, sfd = -1;
    uint16_t port = 0, sport = 0;
    uint32_t server = 0;
    rule_t rule;
    std::mutex m;
    std::vector<std::pair<direction, rpc__pkt_hdr_t>> seen;
    std::vector<std::vector<uint8_t>> packets;   // every packet, in arrival order
    std::atomic<bool> stop{false};
    std::thread t;
    sockaddr_in client{}, callback{};
    bool have_client = false, have_callback = false;

    Relay(uint32_t server_port, rule_t r) : server(server_port), rule(std::move(r))
    {
        cfd = jentest::bound_socket(SOCK_DGRAM, &port);
        sfd = jentest::bound_socket(SOCK_DGRAM, &sport);
        t = std::thread([this] { run(); });
    }
    ~Relay()
    {
        stop = true;
        t.join();
        close(cfd);
        close(sfd);
    }
    size_t count(direction d, uint8_t type)
    {
        std::lock_guard<std::mutex> g(m);
        size_t n = 0;
        for (auto &x : seen)
            n += x.first == d && x.second.ptype == type;
        return n;
    }
    void run()
    {
        std::vector<uint8_t> b(65536);
        while (!stop) {
            pollfd p[2] = {{cfd, POLLIN, 0}, {sfd, POLLIN, 0}};
            if (poll(p, 2, 50) <= 0)
                continue;
            for (int i = 0; i < 2; ++i) {
                if (!(p[i].revents & POLLIN))
                    continue;
                sockaddr_in from{};
                socklen_t fl = sizeof from;
                ssize_t n = recvfrom(p[i].fd, b.data(), b.size(), 0, reinterpret_cast<sockaddr *>(&from), &fl);
                if (n < 80)
                    continue;
                rpc__pkt_hdr_t h;
                memcpy(&h, b.data(), sizeof h);
                direction d = i == 0 ? TO_SERVER : TO_CLIENT;
                {
                    std::lock_guard<std::mutex> g(m);
                    seen.push_back({d, h});
                    packets.emplace_back(b.begin(), b.begin() + n);
                }
                if (rule && rule(d, h))
                    continue;
                sockaddr_in to{};
                int fd = i == 0 ? sfd : cfd;
                if (d == TO_SERVER) {
                    {
                        std::lock_guard<std::mutex> g(m);
                        client = from;
                        have_client = true;
                    }
                    bool answer = h.ptype == JQTR_PT_RESPONSE || h.ptype == JQTR_PT_FAULT ||
                                  h.ptype == JQTR_PT_REJECT || h.ptype == JQTR_PT_WORKING ||
                                  h.ptype == JQTR_PT_NOCALL || h.ptype == JQTR_PT_FACK || h.ptype == JQTR_PT_QUACK;
                    to = answer && have_callback && uuid__equal(&h.if_id, &callback_if) ? callback
                                                                                         : jentest::loopback((uint16_t)server);
                } else {
                    if (h.ptype == JQTR_PT_REQUEST || h.ptype == JQTR_PT_PING) {
                        callback = from;
                        callback_if = h.if_id;
                        have_callback = true;
                    }
                    if (!have_client)
                        continue;
                    to = client;
                }
                sendto(fd, b.data(), (size_t)n, 0, reinterpret_cast<sockaddr *>(&to), sizeof to);
            }
        }
    }
    uuid__t callback_if{};
};

// The full path of a program found on PATH, or "" (capture checks skip
// without tshark and text2pcap).
inline std::string on_path(const std::string &name)
{
    const char *path = getenv("PATH");
    std::stringstream dirs(path ? path : "");
    std::string dir;
    while (std::getline(dirs, dir, ':')) {
        std::string candidate = (dir.empty() ? "." : dir) + "/" + name;
        if (access(candidate.c_str(), X_OK) == 0)
            return candidate;
    }
    return "";
}

// Packets as the hex dump text2pcap reads: offset, then 16 bytes a line,
// a blank line between packets.
inline void write_hexdump(const std::string &file, const std::vector<std::vector<uint8_t>> &packets)
{
    std::ofstream o(file);
    for (auto &p : packets) {
        char line[24];
        for (size_t i = 0; i < p.size(); ++i) {
            if (i % 16 == 0) {
                snprintf(line, sizeof line, "%s%06zx", i ? "\n" : "", i);
                o << line;
            }
            snprintf(line, sizeof line, " %02x", p[i]);
            o << line;
        }
        o << "\n\n";
    }
}

// The protocol clock of the runtime, moved on by the tests.
inline std::atomic<uint32_t> &clock_offset()
{
    static std::atomic<uint32_t> o{0};
    return o;
}
inline uint32_t test_clock() { return BSS1_GetTime(nullptr) + clock_offset().load(); }

} // namespace rpctest
