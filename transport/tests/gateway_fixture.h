// Test helpers for the gateway: a quiet loopback port, a small echo service
// on its own thread, a raw relay peer that speaks relay records on a plain
// socket, and loading and opening a gateway from a document text.
#pragma once
#include "../gateway/jenbg.h"
#include "jentest.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <map>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <string>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace gwtest {

using jentest::console;
using jentest::free_port;
using jentest::loopback;
using jentest::quiet_port;

inline int listen_on(uint16_t port)
{
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    int one = 1;
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in a = loopback(port);
    if (bind(fd, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0 || listen(fd, 64) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

// Connects to a loopback port, retrying while nobody listens (bounded).
inline int connect_to(uint16_t port, int seconds = 10)
{
    auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    for (;;) {
        int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a = loopback(port);
        if (connect(fd, reinterpret_cast<sockaddr *>(&a), sizeof a) == 0) {
            int one = 1;
            setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
            return fd;
        }
        close(fd);
        if (std::chrono::steady_clock::now() > end)
            return -1;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

// Milliseconds until `end` (negative once past).
inline int ms_left(std::chrono::steady_clock::time_point end)
{
    return (int)std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now()).count();
}

// Reads exactly n bytes within the time-out: false on time-out or end of stream.
// Waits until `end` for data (or the end of the stream) and receives it
// into buf: false on time-out, else recv's result goes to *got.
inline bool recv_by(int fd, void *buf, size_t n, std::chrono::steady_clock::time_point end, ssize_t *got)
{
    for (;;) {
        int left = ms_left(end);
        if (left <= 0)
            return false;
        pollfd pf = {fd, POLLIN, 0};
        if (poll(&pf, 1, left) > 0) {
            *got = recv(fd, buf, n, 0);
            return true;
        }
    }
}

inline bool read_exact(int fd, void *buf, size_t n, int ms = 5000)
{
    uint8_t *p = static_cast<uint8_t *>(buf);
    size_t got = 0;
    auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (got < n) {
        ssize_t r = 0;
        if (!recv_by(fd, p + got, n - got, end, &r) || r <= 0)
            return false;
        got += (size_t)r;
    }
    return true;
}

// True when the peer closes (or resets) the connection within the time-out.
inline bool closed_by_peer(int fd, int ms = 5000)
{
    auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    for (;;) {
        char c[256];
        ssize_t r = 0;
        if (!recv_by(fd, c, sizeof c, end, &r))
            return false;
        if (r <= 0)
            return true;
    }
}

inline void send_all(int fd, const void *data, size_t n)
{
    const uint8_t *p = static_cast<const uint8_t *>(data);
    while (n) {
        ssize_t s = send(fd, p, n, MSG_NOSIGNAL);
        if (s <= 0)
            return;
        p += s;
        n -= (size_t)s;
    }
}

// An echo service on a loopback port; counts the connections that ended.
class echo_server {
public:
    echo_server() : port_(free_port()), lfd_(listen_on(port_))
    {
        pipe2(stop_, O_CLOEXEC);
        thread_ = std::thread([this] { run(); });
    }
    ~echo_server()
    {
        write(stop_[1], "x", 1);
        thread_.join();
        close(stop_[0]);
        close(stop_[1]);
        close(lfd_);
    }
    uint16_t port() const { return port_; }
    int accepted() const { return accepted_.load(); }
    int ended() const { return ended_.load(); }

private:
    void run()
    {
        std::vector<pollfd> fds = {{stop_[0], POLLIN, 0}, {lfd_, POLLIN, 0}};
        for (;;) {
            for (auto &f : fds)
                f.revents = 0;
            if (poll(fds.data(), fds.size(), -1) < 0)
                continue;
            if (fds[0].revents)
                break;
            if (fds[1].revents & POLLIN) {
                int c = accept4(lfd_, nullptr, nullptr, SOCK_CLOEXEC);
                if (c >= 0) {
                    fds.push_back({c, POLLIN, 0});
                    ++accepted_;
                }
            }
            for (size_t i = 2; i < fds.size();) {
                if (fds[i].revents) {
                    char buf[65536];
                    ssize_t r = recv(fds[i].fd, buf, sizeof buf, 0);
                    if (r <= 0) {
                        close(fds[i].fd);
                        fds.erase(fds.begin() + (long)i);
                        ++ended_;
                        continue;
                    }
                    send_all(fds[i].fd, buf, (size_t)r);
                }
                ++i;
            }
        }
        for (size_t i = 2; i < fds.size(); ++i)
            close(fds[i].fd);
    }
    uint16_t port_;
    int lfd_;
    int stop_[2];
    std::atomic<int> accepted_{0}, ended_{0};
    std::thread thread_;
};

struct record {
    uint8_t type = 0xFF;
    uint32_t cit = 0;
    std::string payload;
};

inline std::string make_record(uint8_t type, uint32_t cit, const std::string &payload)
{
    std::string r(8 + payload.size(), '\0');
    JENBG_PutHeader(reinterpret_cast<uint8_t *>(&r[0]), (uint32_t)payload.size(), type, cit);
    memcpy(&r[8], payload.data(), payload.size());
    return r;
}

inline std::string le32(uint32_t v)
{
    std::string s(4, '\0');
    for (int i = 0; i < 4; ++i)
        s[i] = (char)(v >> (8 * i));
    return s;
}

inline uint32_t le32_of(const std::string &s)
{
    uint32_t v = 0;
    for (int i = 3; i >= 0 && (size_t)i < s.size(); --i)
        v = v << 8 | (uint8_t)s[i];
    return v;
}

// One end of a relay link driven by the test.
class relay_peer {
public:
    explicit relay_peer(int fd = -1) : fd_(fd) {}
    ~relay_peer() { if (fd_ >= 0) close(fd_); }
    relay_peer(const relay_peer &) = delete;
    relay_peer &operator=(const relay_peer &) = delete;
    void reset(int fd) { if (fd_ >= 0) close(fd_); fd_ = fd; }
    int fd() const { return fd_; }
    void send_raw(const std::string &bytes) { send_all(fd_, bytes.data(), bytes.size()); }
    void send(uint8_t type, uint32_t cit, const std::string &payload = "")
    {
        send_raw(make_record(type, cit, payload));
    }
    // The next record, or type 0xFF when none came within the time-out.
    record next(int ms = 5000)
    {
        record r;
        uint8_t h[8];
        if (!read_exact(fd_, h, 8, ms))
            return r;
        uint32_t len = 0;
        uint8_t type;
        uint32_t cit;
        EXPECT_EQ(0u, JENBG_GetHeader(h, &len, &type, &cit));
        std::string p(len - 8, '\0');
        if (len > 8 && !read_exact(fd_, &p[0], len - 8, ms))
            return r;
        r.type = type;
        r.cit = cit;
        r.payload = p;
        return r;
    }
    // Reads data records until `want` bytes of payload came into *got; every
    // record must be a data record (of circuit `cit` unless it is negative).
    void data(size_t want, std::string *got, int64_t cit = -1)
    {
        got->clear();
        while (got->size() < want) {
            record r = next();
            ASSERT_EQ(JENBG_REC_DATA, r.type);
            if (cit >= 0) {
                EXPECT_EQ((uint32_t)cit, r.cit);
            }
            *got += r.payload;
        }
    }

private:
    int fd_;
};

// Loads a document text and opens the gateway.
// Writes a file in the working directory; false when it cannot be written.
inline bool write_file(const std::string &name, const std::string &text)
{
    FILE *f = fopen(name.c_str(), "w");
    if (!f)
        return false;
    bool ok = fputs(text.c_str(), f) >= 0;
    return fclose(f) == 0 && ok;
}

// A service of a gateway pair: gateway A offers it on its `proxy` port and
// gateway B reaches it on its `remote` port (0: B has no binding for it).
struct pair_service {
    const char *name;
    uint16_t remote;
    uint16_t proxy;
};

// The documents of a gateway pair. B ("gwb", zone "zb", 8 connections unless
// `b_maxconn` says otherwise)
// binds each service it knows and listens for the relay link on `link`,
// accepted from A's fixed local port `from` only; A ("gwa", zone "za") makes
// that link and offers every service on a proxy port of its own.
inline void pair_documents(const std::vector<pair_service> &services, uint16_t link, uint16_t from, std::string *a,
                           std::string *b, unsigned b_maxconn = 8)
{
    const std::string ns = JENBG_NAMESPACE;
    auto port = [](uint16_t p) { return std::to_string(p); };
    *b = "<gateway xmlns=\"" + ns + "\" name=\"gwb\" maxconn=\"" + std::to_string(b_maxconn) + "\"><zone name=\"zb\">\n"
         "<interface name=\"svc\" role=\"proxy\">\n";
    for (const auto &s : services)
        if (s.remote)
            *b += "  <bind service=\"" + std::string(s.name) + "\"><connection remoteport=\"" + port(s.remote) +
                  "\">127.0.0.1</connection></bind>\n";
    *b += "  <interface name=\"link\" role=\"listen\">\n"
          "    <bind localport=\"" + port(link) + "\">127.0.0.1<connection remoteport=\"" + port(from) +
          "\">127.0.0.1</connection></bind>\n"
          "  </interface>\n"
          "</interface></zone></gateway>\n";
    *a = "<gateway xmlns=\"" + ns + "\" name=\"gwa\"><zone name=\"za\">\n"
         "<interface name=\"up\" role=\"connect\">\n"
         "  <bind localport=\"" + port(from) + "\">127.0.0.1<connection remoteport=\"" + port(link) +
         "\">127.0.0.1</connection></bind>\n"
         "  <interface name=\"px\" role=\"proxy\">\n";
    for (const auto &s : services)
        *a += "    <bind service=\"" + std::string(s.name) + "\" localport=\"" + port(s.proxy) + "\">127.0.0.1</bind>\n";
    *a += "  </interface>\n"
          "</interface></zone></gateway>\n";
}

inline JENBG_gateway_t *open_gateway(const std::string &file, const std::string &xml)
{
    if (!write_file(file, xml))
        return nullptr;
    JENBG_gateway_t *gw = nullptr;
    uint32_t st = JENBG_ConfigurationLoader(file.c_str(), nullptr, &gw);
    EXPECT_EQ(0u, st);
    if (st)
        return nullptr;
    EXPECT_EQ(0u, JENBG_OpenGateway(gw));
    return gw;
}

// Polls a condition for up to the time-out.
template <typename F> bool eventually(F f, int ms = 5000)
{
    auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (!f()) {
        if (std::chrono::steady_clock::now() > end)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
}

} // namespace gwtest
