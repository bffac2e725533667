// Helpers of the server tests: free ports, starting this process's server
// side on a port of the test's own, raw connections with deadlines and a
// small response reader (counted, chunked and close-delimited bodies).
#pragma once
#include "loopback_ports.h"
#include "jfqtest.h"
#include "jfqs.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <map>
#include <thread>

namespace jfqserver {

// A port for a listener that the server binds later on: below the system's
// ephemeral range, so that no connection of another test takes it meanwhile.
inline uint32_t free_port()
{
    return jentest::quiet_port();
}

// A raw client connection; every read has a deadline.
struct conn {
    int fd = -1;
    std::string in;
    bool eof = false;

    explicit conn(uint32_t port)
    {
        fd = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons((uint16_t)port);
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (connect(fd, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0) {
            close(fd);
            fd = -1;
        }
    }
    ~conn()
    {
        if (fd >= 0)
            close(fd);
    }
    bool ok() const { return fd >= 0; }
    void send(const std::string &s) { ::send(fd, s.data(), s.size(), MSG_NOSIGNAL); }
    // Reads until pred(in) holds, the peer closes or the deadline passes.
    template <typename P> bool read_until(P pred, int seconds = 10)
    {
        auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
        while (!pred(in)) {
            if (eof)
                return false;
            int left = (int)std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now()).count();
            if (left <= 0)
                return false;
            pollfd p{fd, POLLIN, 0};
            if (poll(&p, 1, left) <= 0)
                continue;
            char buf[16384];
            ssize_t n = recv(fd, buf, sizeof buf, 0);
            if (n <= 0)
                eof = true;
            else
                in.append(buf, (size_t)n);
        }
        return true;
    }
    bool read_to_eof(int seconds = 10)
    {
        read_until([](const std::string &) { return false; }, seconds);
        return eof;
    }
};

struct response {
    int code = 0;
    std::string head;      // status line and headers
    std::string body;
    std::string header(const std::string &name) const
    {
        std::string key = "\r\n" + name + ": ";
        size_t at = head.find(key);
        if (at == std::string::npos)
            return "";
        at += key.size();
        return head.substr(at, head.find("\r\n", at) - at);
    }
    size_t count(const std::string &text) const
    {
        size_t n = 0;
        for (size_t at = head.find(text); at != std::string::npos; at = head.find(text, at + 1))
            ++n;
        return n;
    }
};

// Takes one whole response off the front of `in`; false while incomplete.
// A body without length or chunks runs to the end (`eof` must be set).
inline bool take_response(std::string &in, bool eof, bool head_only, response &r)
{
    size_t he = in.find("\r\n\r\n");
    if (he == std::string::npos)
        return false;
    r = response{};
    r.head = in.substr(0, he + 2);
    r.code = atoi(r.head.c_str() + r.head.find(' ') + 1);
    size_t pos = he + 4;
    std::string cl = r.header("Content-Length");
    if (head_only) {
    } else if (r.header("Transfer-Encoding") == "chunked") {
        for (;;) {
            size_t le = in.find("\r\n", pos);
            if (le == std::string::npos)
                return false;
            size_t n = strtoul(in.c_str() + pos, nullptr, 16);
            if (in.size() < le + 2 + n + 2)
                return false;
            r.body += in.substr(le + 2, n);
            pos = le + 2 + n + 2;
            if (n == 0)
                break;
        }
    } else if (!cl.empty()) {
        size_t n = strtoul(cl.c_str(), nullptr, 10);
        if (in.size() < pos + n)
            return false;
        r.body = in.substr(pos, n);
        pos += n;
    } else {
        if (!eof)
            return false;
        r.body = in.substr(pos);
        pos = in.size();
    }
    in.erase(0, pos);
    return true;
}

// One request on a new connection; the response (code 0 when none came).
inline response request(uint32_t port, const std::string &text, bool head_only = false)
{
    conn c(port);
    response r;
    if (!c.ok())
        return r;
    c.send(text);
    if (c.read_until([&](std::string &in) { return take_response(in, false, head_only, r); }))
        return r;
    response last;
    if (c.eof && take_response(c.in, true, head_only, last))
        return last;
    return response{};
}

inline response get(uint32_t port, const std::string &path, const std::string &extra = "")
{
    return request(port, "GET " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n" + extra + "\r\n");
}

// Waits (with a deadline) until the port answers an index request.
inline bool wait_serving(uint32_t port, int seconds = 20)
{
    auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    while (std::chrono::steady_clock::now() < end) {
        if (get(port, "/").code == 200)
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
}

// A temporary home directory.
struct home {
    std::string dir;
    home()
    {
        char t[] = "/tmp/jfqhomeXXXXXX";
        dir = mkdtemp(t);
    }
    ~home() { testenv::run({"rm", "-rf", dir}); }
    void file(const std::string &name, const std::string &bytes) const
    {
        std::ofstream(dir + "/" + name, std::ios::binary) << bytes;
    }
};

// Starts this process's server side on a port of its own; extra settings
// as NAME=value. Returns the port (0 when it does not serve).
inline uint32_t start(const home &h, const std::vector<std::string> &settings = {},
                      const std::string &protseqs = "ip.tcp", uint32_t *https = nullptr)
{
    uint32_t port = free_port(), sport = free_port();
    if (https)
        *https = sport;
    std::string transport = protseqs + " http:" + std::to_string(port) + " https:" + std::to_string(sport);
    setenv("JEN_TRANSPORT", transport.c_str(), 1);
    setenv("JFQ_HOME", h.dir.c_str(), 1);
    setenv("JFQ_CONFIG", (h.dir + "/jfqcfg").c_str(), 1);
    for (const std::string &s : settings) {
        size_t eq = s.find('=');
        setenv(s.substr(0, eq).c_str(), s.substr(eq + 1).c_str(), 1);
    }
    JFQ1_Initialize();
    return wait_serving(port) ? port : 0;
}

// The request queue of a server by name.
inline JFQS_tqa_t *queue_of(const char *name)
{
    JFQS_sdb_t *sdb = JFQS_SDB();
    for (JFQS_tqa_t *q = sdb ? sdb->queues : nullptr; q; q = q->next)
        if (strcmp(q->name, name) == 0)
            return q;
    return nullptr;
}

// A server listening on its own thread until the object ends.
struct server {
    JFQ1_server_t handle = 0;
    std::thread thread;
    JFQ1_stc_t created;
    server(const char *name, JFQ1_handler_t handler, uint32_t timeout = 0, JFQ1_sessiondtor_t dtor = nullptr,
           uint32_t limit = 0)
    {
        created = JFQ1_New(&handle, name, handler, 0, timeout, dtor);
        if (created == 0)
            thread = std::thread([this, limit] { JFQ1_Listen(handle, limit); });
    }
    ~server()
    {
        if (created == 0) {
            JFQ1_Delete(handle);
            thread.join();
        }
    }
};

} // namespace jfqserver
