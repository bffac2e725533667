// HTTP server benchmarks: 64 kept-alive connections, each on a thread of
// its own, send GETs back to back for a few seconds against
//  hello/ours    the test server's "hello" handler (28-byte answer)
//  hello/peer    nginx (worker_processes 1) serving a 28-byte file
//  file1k/ours   a 1 KB file under /jfq/lib/ of the test server
//  file1k/peer   nginx serving the same file
//  file1m/ours   a 1 MB file under /jfq/lib/ (throughput)
//  file1m/peer   nginx serving the same file
// Time per request is the wall time over all requests (so the ratio is that
// of requests per second); counters give requests/s, p99 latency and MB/s.
// After the runs against the test server its "http" console output (queue
// high-water marks) is printed.
#include "nginx_peer.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <climits>
#include <cstdio>
#include <cstring>
#include <poll.h>

namespace {

constexpr int connections = 64;
constexpr double seconds = 4.0;

const std::string hello = "Hello from the bench server\n";
const std::string file1k(1024, 'k');
std::string file1m()
{
    std::string s(1 << 20, 0);
    for (size_t i = 0; i < s.size(); ++i)
        s[i] = (char)(i * 7);
    return s;
}

std::string exe_dir()
{
    std::string self = testenv::self();
    return self.substr(0, self.rfind('/'));
}

// The test server with the files in its home, on a port of its own.
class ours {
public:
    ours()
    {
        char tmpl[] = "/tmp/jfqsbench.XXXXXX";
        if (!mkdtemp(tmpl))
            return;
        dir_ = tmpl;
        std::ofstream(dir_ + "/1k.tab", std::ios::binary) << file1k;
        std::ofstream(dir_ + "/1m.tab", std::ios::binary) << file1m();
        port_ = nginx::free_port();
        std::string transport = "JEN_TRANSPORT=ip.tcp http:" + std::to_string(port_) + " https:" +
                                 std::to_string(nginx::free_port()) + " http_concurrency:8";
        if (!proc_.start({exe_dir() + "/../bin/http_test_server"},
                         {transport, "JFQ_HOME=" + dir_, "JFQ_CONFIG=" + dir_ + "/none", "JFQ_SERVICEPOINT=bench"}) ||
            !proc_.wait_for("ready"))
            return;
        for (int i = 0; i < 500 && !ready_; ++i) {
            ready_ = nginx::connects_to(port_);
            if (!ready_)
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    }
    ~ours()
    {
        proc_.stop();
        if (!dir_.empty())
            testenv::run({"rm", "-rf", dir_});
    }
    bool ready() const { return ready_; }
    uint16_t port() const { return port_; }
    // The server's "http" console output (its queues' high-water marks).
    std::string console()
    {
        size_t from = proc_.output().size();
        proc_.input("http\n");
        proc_.wait_for("TQA(", std::chrono::seconds(10));
        return proc_.output().substr(from);
    }

private:
    std::string dir_;
    uint16_t port_ = 0;
    testenv::process proc_;
    bool ready_ = false;
};

ours &our_server()
{
    static ours o;
    return o;
}

nginx &peer_server()
{
    static nginx n({{"hello.txt", hello}, {"1k.tab", file1k}, {"1m.tab", file1m()}});
    return n;
}

struct result {
    uint64_t requests = 0, bytes = 0;
    std::vector<uint32_t> micros;
    bool failed = false;
};

int open_conn(uint16_t port)
{
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (connect(fd, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

// One connection's loop: GET, read the counted response, again.
void drive(uint16_t port, const std::string &path, size_t expect, std::chrono::steady_clock::time_point end,
           result &r)
{
    int fd = open_conn(port);
    if (fd < 0) {
        r.failed = true;
        return;
    }
    std::string req = "GET " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
    std::vector<char> buf(1 << 16);
    std::string in;
    while (std::chrono::steady_clock::now() < end) {
        auto t0 = std::chrono::steady_clock::now();
        if (send(fd, req.data(), req.size(), MSG_NOSIGNAL) != (ssize_t)req.size()) {
            r.failed = true;
            break;
        }
        size_t need = SIZE_MAX, head = 0;
        while (in.size() < need) {
            pollfd p{fd, POLLIN, 0};
            if (poll(&p, 1, 10000) <= 0) {
                r.failed = true;
                break;
            }
            ssize_t n = recv(fd, buf.data(), buf.size(), 0);
            if (n <= 0) {
                r.failed = true;
                break;
            }
            in.append(buf.data(), (size_t)n);
            if (need == SIZE_MAX && (head = in.find("\r\n\r\n")) != std::string::npos) {
                size_t cl = in.find("Content-Length: ");
                if (cl == std::string::npos || cl > head) {
                    r.failed = true;
                    break;
                }
                need = head + 4 + strtoul(in.c_str() + cl + 16, nullptr, 10);
            }
        }
        if (r.failed)
            break;
        if (need - head - 4 != expect) {
            r.failed = true;
            break;
        }
        in.erase(0, need);
        r.micros.push_back(
            (uint32_t)std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - t0).count());
        r.requests++;
        r.bytes += expect;
    }
    close(fd);
}

void load(benchmark::State &state, bool ready, uint16_t port, const std::string &path, size_t expect)
{
    if (!ready) {
        state.SkipWithError("server did not start");
        return;
    }
    for (auto _ : state) {
        std::vector<result> results(connections);
        std::vector<std::thread> threads;
        auto start = std::chrono::steady_clock::now();
        auto end = start + std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                               std::chrono::duration<double>(seconds));
        for (int i = 0; i < connections; ++i)
            threads.emplace_back(drive, port, path, expect, end, std::ref(results[(size_t)i]));
        for (auto &t : threads)
            t.join();
        double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        uint64_t requests = 0, bytes = 0;
        std::vector<uint32_t> all;
        for (auto &r : results) {
            if (r.failed) {
                state.SkipWithError("a request failed");
                return;
            }
            requests += r.requests;
            bytes += r.bytes;
            all.insert(all.end(), r.micros.begin(), r.micros.end());
        }
        if (!requests) {
            state.SkipWithError("no request completed");
            return;
        }
        std::sort(all.begin(), all.end());
        state.SetIterationTime(wall / double(requests));
        state.counters["req/s"] = double(requests) / wall;
        state.counters["p99_us"] = all[all.size() * 99 / 100];
        state.counters["MB/s"] = double(bytes) / wall / 1e6;
    }
}

void hello_ours(benchmark::State &s) { load(s, our_server().ready(), our_server().port(), "/bench/hello", hello.size()); }
void hello_peer(benchmark::State &s) { load(s, peer_server().ready(), peer_server().port(), "/hello.txt", hello.size()); }
void file1k_ours(benchmark::State &s) { load(s, our_server().ready(), our_server().port(), "/jfq/lib/1k.tab", 1024); }
void file1k_peer(benchmark::State &s) { load(s, peer_server().ready(), peer_server().port(), "/1k.tab", 1024); }
void file1m_ours(benchmark::State &s)
{
    load(s, our_server().ready(), our_server().port(), "/jfq/lib/1m.tab", 1 << 20);
    if (our_server().ready())
        printf("\"http\" console command of the test server after its runs:\n%s\n", our_server().console().c_str());
}
void file1m_peer(benchmark::State &s) { load(s, peer_server().ready(), peer_server().port(), "/1m.tab", 1 << 20); }

BENCHMARK(hello_ours)->Name("hello/ours")->UseManualTime()->Iterations(1);
BENCHMARK(hello_peer)->Name("hello/peer")->UseManualTime()->Iterations(1);
BENCHMARK(file1k_ours)->Name("file1k/ours")->UseManualTime()->Iterations(1);
BENCHMARK(file1k_peer)->Name("file1k/peer")->UseManualTime()->Iterations(1);
BENCHMARK(file1m_ours)->Name("file1m/ours")->UseManualTime()->Iterations(1);
BENCHMARK(file1m_peer)->Name("file1m/peer")->UseManualTime()->Iterations(1);

} // namespace
