// HTTP message layer and client benchmarks.
//  parse/ours      one small request (request line and 8 headers) parsed from
//                  memory per iteration, with the allocations per message
//  format/ours     one small response (status line, 2 headers, 13-byte entity
//                  with declared length) formatted into buffers per iteration
//  client_get      one GET of a 1 KB file over a kept-alive connection to
//                  nginx (worker_processes 1, own config and prefix in a
//                  temporary directory, port chosen free): "ours" is the
//                  default client; "peer" is curl fetching the same URL
//                  10,000 times in one invocation (curl reuses its
//                  connection), timed per GET.
// Allocations are counted by wrapping malloc in this program; a sanitizer
// build keeps its own allocator and reports -1.
#include "jfq0.h"
#include "nginx_peer.h"

#include <benchmark/benchmark.h>

#include <arpa/inet.h>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <netinet/in.h>
#include <string>
#include <sys/socket.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define COUNT_ALLOCS 0
#else
#define COUNT_ALLOCS 1
#endif

namespace {
std::atomic<uint64_t> allocations{0};
}

#if COUNT_ALLOCS
extern "C" {
void *__libc_malloc(size_t);
void *__libc_calloc(size_t, size_t);
void *__libc_realloc(void *, size_t);
void *malloc(size_t n)
{
    allocations.fetch_add(1, std::memory_order_relaxed);
    return __libc_malloc(n);
}
void *calloc(size_t n, size_t m)
{
    allocations.fetch_add(1, std::memory_order_relaxed);
    return __libc_calloc(n, m);
}
void *realloc(void *p, size_t n)
{
    allocations.fetch_add(1, std::memory_order_relaxed);
    return __libc_realloc(p, n);
}
}
#endif

namespace {

double per_message(uint64_t before, benchmark::State &state)
{
    if (!COUNT_ALLOCS)
        return -1;
    return double(allocations.load() - before) / double(state.iterations());
}

const char request[] = "GET /index.html HTTP/1.1\r\n"
                       "Host: server.example.com:1920\r\n"
                       "User-Agent: bench/1.0\r\n"
                       "Accept: text/html,application/xml\r\n"
                       "Accept-Language: en-US,en\r\n"
                       "Accept-Encoding: identity\r\n"
                       "Connection: keep-alive\r\n"
                       "Cookie: JFQ1_session_t=a12345\r\n"
                       "Cache-Control: no-cache\r\n"
                       "\r\n";

void parse_ours(benchmark::State &state)
{
    JFQ0_cdb_t *cdb = JFQ0_CDB();
    JFQ0_activity_t act{};
    JFQ0_acb_t acb{};
    JFQ0_InitActivity(&act, &acb, nullptr, 2, nullptr, nullptr);
    act.flags = JFQ0_AF_SERVER;
    JEN1_buffer_t *b = nullptr;
    JEN1_GetBuffer(&b, cdb->pool, JFQ0_BUFSIZE);
    uint8_t *base = b->data;
    uint64_t before = allocations.load();
    for (auto _ : state) {
        memcpy(base, request, sizeof request - 1);
        b->data = base;
        b->length = sizeof request - 1;
        acb.state = JFQ0_PS_START;
        acb.flags = 0;
        JFQ1_stc_t st;
        do {
            const JFQ0_hte_t *h;
            st = JFQ0_Receive(cdb, &acb, &act, b, &h);
            if (st == 0 && acb.state == JFQ0_PS_START)
                acb.state = JFQ0_PS_HEADERS;
        } while (st == 0 || (st == JFQ1_STC_NOTREADY && b->length));
        if (st != JFQ1_STC_ENDOFDATA || act.headers.count != 8) {
            state.SkipWithError("parse failed");
            break;
        }
        free(act.headers.entries);
        memset(&act.headers, 0, sizeof act.headers);
        act.headers.bycode = act.bycode;
        memset(act.bycode, 0, sizeof act.bycode);
    }
    state.counters["allocs/msg"] = per_message(before, state);
    b->data = base;
    JEN1_FreeBuffer(b);
    JFQ0_EndActivity(&act);
}
BENCHMARK(parse_ours)->Name("parse/ours");

uint64_t formatted_bytes;

JFQ1_stc_t count_and_free(JFQ0_activity_t *, JEN1_buffer_t *b, void *)
{
    formatted_bytes += b->length;
    JEN1_FreeBuffer(b);
    return 0;
}

void format_ours(benchmark::State &state)
{
    JFQ0_activity_t act{};
    JFQ0_acb_t acb{};
    JFQ0_InitActivity(&act, &acb, nullptr, 2, count_and_free, nullptr);
    const JFQ1_header_t headers[] = {{JFQ1_HDR_SERVER, 9, "JFQ/6100"}, {JFQ1_HDR_DATE, 29, "Sun, 06 Nov 1994 08:49:37 GMT"}};
    formatted_bytes = 0;
    uint64_t before = allocations.load();
    for (auto _ : state) {
        act.flags = JFQ0_AF_SERVER | JFQ0_AF_ENTITYALLOWED;
        act.out_count = act.out_length = 0;
        act.out_media = nullptr;
        acb.flags = JFQ0_CF_KEEPALIVE;
        JFQ0_Printf(&act, "HTTP/1.1 200 OK\n");
        JFQ0_SendHeaders(&act, 2, headers);
        JFQ0_Entity(&act, JFQ1_MEDIA_TEXT_PLAIN, 13);
        JFQ1_Put(&act, "Hello, world!", 13);
        if (JFQ0_Put(&act, nullptr, 1, 0) != 0) {
            state.SkipWithError("format failed");
            break;
        }
    }
    state.counters["allocs/msg"] = per_message(before, state);
    state.counters["bytes/msg"] = double(formatted_bytes) / double(state.iterations());
    JFQ0_EndActivity(&act);
}
BENCHMARK(format_ours)->Name("format/ours");

nginx &server()
{
    static nginx n({{"1k.txt", std::string(1024, 'k')}});
    return n;
}

constexpr int gets = 10000;

// One GET of the 1 KB file with the default client; false on failure.
bool get_once(const std::string &url)
{
    char buf[2048];
    JFQ1_activity_t act = nullptr;
    JFQ1_stc_t st = JFQ1_NewActivity(nullptr, &act, url.data(), (uint32_t)url.size(), JFQ1_METHOD_GET, 0, nullptr);
    if (!st)
        st = JFQ1_RequestActivity(act, nullptr);
    uint32_t code, length, n = sizeof buf, total = 0;
    if (!st && JFQ1_OpenEntity(act, &code, &length) == 0)
        while (JFQ1_Get(act, buf, &n) == 0) {
            total += n;
            n = sizeof buf;
        }
    if (act)
        JFQ1_DeleteActivity(act);
    return !st && total == 1024;
}

// Like the peer, each iteration is 10,000 GETs timed per GET.
void client_ours(benchmark::State &state)
{
    if (!server().ready()) {
        state.SkipWithError("nginx did not start");
        return;
    }
    std::string url = server().url("/1k.txt");
    double total = 0;
    for (auto _ : state) {
        auto start = std::chrono::steady_clock::now();
        for (int i = 0; i < gets; ++i)
            if (!get_once(url)) {
                state.SkipWithError("GET failed");
                return;
            }
        double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        state.SetIterationTime(seconds / gets);
        total += seconds;
    }
    if (total > 0)
        state.counters["GETs/s"] = double(gets) * double(state.iterations()) / total;
}
BENCHMARK(client_ours)->Name("client_get/ours")->UseManualTime()->Iterations(3);

void client_peer(benchmark::State &state)
{
    if (!server().ready()) {
        state.SkipWithError("nginx did not start");
        return;
    }
    std::string config = server().dir() + "/curl.conf";
    {
        std::ofstream c(config);
        for (int i = 0; i < gets; ++i)
            c << "url = \"" << server().url("/1k.txt") << "\"\noutput = \"/dev/null\"\n";
    }
    double total = 0;
    for (auto _ : state) {
        auto start = std::chrono::steady_clock::now();
        auto [st, out] = testenv::run({"curl", "-s", "-S", "-K", config});
        auto seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        if (testenv::exit_code(st) != 0) {
            state.SkipWithError(("curl failed: " + out).c_str());
            break;
        }
        state.SetIterationTime(seconds / gets);
        total += seconds;
    }
    if (total > 0)
        state.counters["GETs/s"] = double(gets) * double(state.iterations()) / total;
}
BENCHMARK(client_peer)->Name("client_get/peer")->UseManualTime()->Iterations(3);

} // namespace
