// The echo interface (see echo_if.h).
#include "echo_if.h"
#include "jqtstub.h"
#include <atomic>
#include <string.h>
#include <thread>
#include <chrono>
#include <vector>

namespace echo {

const rpc__if_spec_t ifspec = {1, {0}, 6, {0x5EC0EC40u, 0x0001, 0, 0x0D, {0x00, 0x00, 0x7F, 0x00, 0x00, 0x01, 0x01}}};
const rpc__if_spec_t cb_ifspec = {1, {0}, 1, {0x5EC0EC40u, 0x0002, 0, 0x0D, {0x00, 0x00, 0x7F, 0x00, 0x00, 0x01, 0x02}}};

namespace {
std::atomic<uint32_t> running{0}, most{0};
struct counting {
    counting()
    {
        uint32_t n = ++running;
        uint32_t m = most.load();
        while (n > m && !most.compare_exchange_weak(m, n)) {
        }
    }
    ~counting() { --running; }
};
} // namespace

uint32_t executing() { return running.load(); }
uint32_t most_executing() { return most.load(); }

// --- client stubs --------------------------------------------------------------------------------

void echo(void *h, const char *text, char *out, uint32_t *status)
{
    jqt::client_call c(h, 2 + (uint32_t)strnlen(text, TEXT_SIZE) + 2);
    c.request().string(text, TEXT_SIZE);
    jqt::reader r = c.call(0, &ifspec, 0);
    r.string(out, TEXT_SIZE);
    uint32_t st = r.u32();
    r.end();
    *status = st;
}

void sum(void *h, uint32_t count, const int32_t *values, int64_t *total, uint32_t *status)
{
    if (count > SUM_MAX)
        PFM1_Raise(JQT1_STC_INVALID_BOUND);
    jqt::client_call c(h, 8 + 4 * count);
    c.request().u16((uint16_t)SUM_MAX);
    c.request().u16((uint16_t)count);
    for (uint32_t i = 0; i < count; ++i)
        c.request().u32((uint32_t)values[i]);
    jqt::reader r = c.call(0, &ifspec, 1);
    uint32_t lo = r.u32();
    uint32_t hi = r.u32();
    uint32_t st = r.u32();
    r.end();
    *total = (int64_t)((uint64_t)hi << 32 | lo);
    *status = st;
}

void blob(void *h, uint32_t size, uint8_t *out, uint32_t *got, uint32_t *status)
{
    jqt::client_call c(h, 4);
    c.request().u32(size);
    jqt::reader r = c.call(RPC_IDEMPOTENT, &ifspec, 2);
    uint32_t n = r.u32();
    if (n > size || n > BLOB_MAX)
        PFM1_Raise(JQT1_STC_INVALID_BOUND);
    r.bytes(out, n);
    uint32_t st = r.u32();
    r.end();
    *got = n;
    *status = st;
}

void call_back(void *h, int32_t value, int32_t *out, uint32_t *status)
{
    jqt::client_call c(h, 4);
    c.request().u32((uint32_t)value);
    jqt::reader r = c.call(0, &ifspec, 3);
    int32_t v = (int32_t)r.u32();
    uint32_t st = r.u32();
    r.end();
    *out = v;
    *status = st;
}

void pause(void *h, uint32_t milliseconds, uint32_t *status)
{
    jqt::client_call c(h, 4);
    c.request().u32(milliseconds);
    jqt::reader r = c.call(RPC_IDEMPOTENT, &ifspec, 4);
    uint32_t st = r.u32();
    r.end();
    *status = st;
}

void fail(void *h, uint32_t fault, uint32_t *status)
{
    jqt::client_call c(h, 4);
    c.request().u32(fault);
    jqt::reader r = c.call(RPC_IDEMPOTENT, &ifspec, 5);
    uint32_t st = r.u32();
    r.end();
    *status = st;
}

void twice(void *h, int32_t value, int32_t *out, uint32_t *status)
{
    jqt::client_call c(h, 4);
    c.request().u32((uint32_t)value);
    jqt::reader r = c.call(0, &cb_ifspec, 0);
    int32_t v = (int32_t)r.u32();
    uint32_t st = r.u32();
    r.end();
    *out = v;
    *status = st;
}

// --- server stubs and managers ---------------------------------------------------------------------

namespace {

#define STUB_ARGS                                                                                              \
    void *handle, rpc__pkt_hdr_t *request, uint32_t length, rpc__pkt_hdr_t *offered, uint32_t capacity,       \
        uint32_t drep, const void *, rpc__pkt_hdr_t **reply, uint32_t *reply_length, uint8_t *must_free,      \
        uint32_t *status

void s_echo(STUB_ARGS)
{
    counting k;
    jqt::reader r = jqt::server_request(handle, request, length, drep);
    char text[TEXT_SIZE];
    r.string(text, TEXT_SIZE);
    r.end();
    jqt::writer w = jqt::server_reply(offered, capacity, 2 + (uint32_t)strlen(text) + 2 + 4, reply, must_free);
    w.string(text, TEXT_SIZE);
    w.u32(0);
    *reply_length = w.length();
    *status = 0;
}

void s_sum(STUB_ARGS)
{
    counting k;
    jqt::reader r = jqt::server_request(handle, request, length, drep);
    uint32_t n = r.count(SUM_MAX);
    int64_t total = 0;
    for (uint32_t i = 0; i < n; ++i)
        total += (int32_t)r.u32();
    r.end();
    jqt::writer w = jqt::server_reply(offered, capacity, 12, reply, must_free);
    w.u32((uint32_t)(uint64_t)total);
    w.u32((uint32_t)((uint64_t)total >> 32));
    w.u32(0);
    *reply_length = w.length();
    *status = 0;
}

void s_blob(STUB_ARGS)
{
    counting k;
    jqt::reader r = jqt::server_request(handle, request, length, drep);
    uint32_t n = r.u32();
    r.end();
    if (n > BLOB_MAX)
        PFM1_Raise(JQT1_STC_INVALID_BOUND);
    jqt::writer w = jqt::server_reply(offered, capacity, n + 8, reply, must_free);
    w.u32(n);
    std::vector<uint8_t> data(n);
    for (uint32_t i = 0; i < n; ++i)
        data[i] = (uint8_t)(i * 7 + 3);
    w.bytes(data.data(), n);
    w.u32(0);
    *reply_length = w.length();
    *status = 0;
}

void s_call_back(STUB_ARGS)
{
    counting k;
    jqt::reader r = jqt::server_request(handle, request, length, drep);
    int32_t v = (int32_t)r.u32();
    r.end();
    int32_t doubled = 0;
    uint32_t st = 0;
    twice(handle, v, &doubled, &st);
    jqt::writer w = jqt::server_reply(offered, capacity, 8, reply, must_free);
    w.u32((uint32_t)(doubled + 1));
    w.u32(st);
    *reply_length = w.length();
    *status = 0;
}

void s_pause(STUB_ARGS)
{
    counting k;
    jqt::reader r = jqt::server_request(handle, request, length, drep);
    uint32_t ms = r.u32();
    r.end();
    std::this_thread::sleep_for(std::chrono::milliseconds(ms > 60000 ? 60000 : ms));
    jqt::writer w = jqt::server_reply(offered, capacity, 4, reply, must_free);
    w.u32(0);
    *reply_length = w.length();
    *status = 0;
}

void s_fail(STUB_ARGS)
{
    jqt::reader r = jqt::server_request(handle, request, length, drep);
    uint32_t f = r.u32();
    r.end();
    if (f)
        PFM1_Raise(f);
    jqt::writer w = jqt::server_reply(offered, capacity, 4, reply, must_free);
    w.u32(0);
    *reply_length = w.length();
    *status = 0;
}

void s_twice(STUB_ARGS)
{
    jqt::reader r = jqt::server_request(handle, request, length, drep);
    int32_t v = (int32_t)r.u32();
    r.end();
    jqt::writer w = jqt::server_reply(offered, capacity, 8, reply, must_free);
    w.u32((uint32_t)(2 * v));
    w.u32(0);
    *reply_length = w.length();
    *status = 0;
}

const rpc__server_stub_t stubs[6] = {s_echo, s_sum, s_blob, s_call_back, s_pause, s_fail};
const rpc__server_stub_t cb_stubs[1] = {s_twice};

} // namespace

void register_server(uint32_t *status) { rpc__register(&ifspec, stubs, status); }
void register_callback(uint32_t *status) { rpc__register(&cb_ifspec, cb_stubs, status); }

} // namespace echo
