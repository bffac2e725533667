// Shared pieces of the QZ/DS wire tests: a server stub called directly with
// a hand-built request body (in any data representation), and an in-process
// RPC server of the QZ/DS interfaces on loopback that records the raw
// request and reply bodies of each call.
#pragma once
#include "qzds.h"
#include "qzdswire.h"
#include "jen1.h"

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <string.h>
#include <thread>
#include <vector>

namespace qzdstest {

// Data representations of peers (integer bits 0-3, characters 4-7).
constexpr uint32_t LOCAL = JQTR_DREP_LOCAL;
constexpr uint32_t BIG = 0x00;
constexpr uint32_t EBCDIC_LITTLE = 0x11;
constexpr uint32_t EBCDIC_BIG = 0x10;

template <class F> uint32_t guarded(F &&f)
{
    return pfm1::region([&]() -> uint32_t { f(); return 0u; }, [](uint32_t st) { return st; });
}

// A body laid out by a peer of the given representation.
struct Body {
    uint8_t bytes[8192] = {};
    qzds::Out out;
    explicit Body(uint32_t drep = LOCAL) : out(bytes, sizeof bytes, drep) {}
    std::vector<uint8_t> get() const { return std::vector<uint8_t>(bytes, bytes + out.length()); }
};

struct StubResult {
    uint32_t fault = 0;
    std::vector<uint8_t> reply;
};

// Calls a server stub as the runtime would, with the body in a packet of
// exactly its size (the sanitizer reports any read past it).
inline StubResult invoke(rpc__server_stub_t stub, const void *managers, const std::vector<uint8_t> &body,
                         uint32_t drep = LOCAL)
{
    struct {
        uint16_t hdr_size = JQTR_HDR_SIZE;
        uint16_t family = 0;
        uint32_t magic = JQTS_MAGIC;
        void *acb = nullptr;
    } handle;
    std::vector<uint8_t> packet(JQTR_HDR_SIZE + body.size());
    if (!body.empty())
        memcpy(packet.data() + JQTR_HDR_SIZE, body.data(), body.size());
    alignas(8) static thread_local uint8_t offered[JQTR_HDR_SIZE + 1024];
    StubResult r;
    rpc__pkt_hdr_t *reply = nullptr;
    uint32_t length = 0, status = 0;
    uint8_t must_free = 0;
    r.fault = guarded([&] {
        stub(&handle, reinterpret_cast<rpc__pkt_hdr_t *>(packet.data()), (uint32_t)body.size(),
             reinterpret_cast<rpc__pkt_hdr_t *>(offered), 1024, drep, managers, &reply, &length, &must_free, &status);
    });
    if (!r.fault) {
        const uint8_t *b = reinterpret_cast<uint8_t *>(reply) + JQTR_HDR_SIZE;
        r.reply.assign(b, b + length);
    }
    if (!r.fault && must_free)
        rpc__free_pkt(reply);
    return r;
}

inline int32_t word_at(const std::vector<uint8_t> &b, size_t at, uint32_t drep = LOCAL)
{
    uint32_t v;
    memcpy(&v, b.data() + at, 4);
    return (int32_t)((drep & 0xF) == (LOCAL & 0xF) ? v : __builtin_bswap32(v));
}
inline uint16_t short_at(const std::vector<uint8_t> &b, size_t at)
{
    uint16_t v;
    memcpy(&v, b.data() + at, 2);
    return v;
}

// The recorded bodies of the last call of each operation.
struct Capture {
    std::mutex lock;
    std::vector<uint8_t> request[32], reply[32];
};
inline Capture &capture()
{
    static Capture c;
    return c;
}

// A stub that records the bodies and forwards to the real stub of the same operation.
template <const rpc__server_stub_t *(*Vector)(), uint32_t Op>
void recording(void *handle, rpc__pkt_hdr_t *request, uint32_t length, rpc__pkt_hdr_t *offered, uint32_t capacity,
               uint32_t drep, const void *manager, rpc__pkt_hdr_t **reply, uint32_t *reply_length, uint8_t *must_free,
               uint32_t *status)
{
    uint16_t offset;
    memcpy(&offset, handle, 2);
    {
        std::lock_guard<std::mutex> g(capture().lock);
        const uint8_t *b = reinterpret_cast<uint8_t *>(request) + offset;
        capture().request[Op].assign(b, b + length);
    }
    Vector()[Op](handle, request, length, offered, capacity, drep, manager, reply, reply_length, must_free, status);
    std::lock_guard<std::mutex> g(capture().lock);
    const uint8_t *r = reinterpret_cast<uint8_t *>(*reply) + JQTR_HDR_SIZE;
    capture().reply[Op].assign(r, r + *reply_length);
}

template <const rpc__server_stub_t *(*Vector)(), uint32_t... Ops>
const rpc__server_stub_t *recording_vector(std::integer_sequence<uint32_t, Ops...>)
{
    static const rpc__server_stub_t v[] = {recording<Vector, Ops>...};
    return v;
}

inline void families()
{
    setenv("JQT_FAMILIES", "use:n http_server:n ip.udp use:y unsupportedkeywords:y", 1);
    setenv("JVO_RAS1_LOG", "./qzds.log", 0);
}

// An in-process server of the interfaces given, listening in a thread.
struct Server {
    uint32_t port = 0;
    std::thread thread;

    void add(const rpc__if_spec_t &ifspec, const rpc__server_stub_t *stubs, const void *managers)
    {
        uint32_t st = 0;
        rpc__register_mgr(&uuid__nil, &ifspec, stubs, managers, &st);
        ASSERT_EQ(0u, st);
    }
    void start()
    {
        uint32_t st = 0;
        socket__addr_t addr;
        uint32_t len = sizeof addr;
        rpc__use_family(JEN1_PROTSEQ_IPUDP, &addr, &len, &st);
        ASSERT_EQ(0u, st);
        port = socket__inq_port(&addr, len, &st);
        ASSERT_NE(0u, port);
        thread = std::thread([] {
            uint32_t s = 0;
            rpc__listen(8, &s);
        });
    }
    ~Server()
    {
        if (thread.joinable()) {
            uint32_t st;
            rpc__shutdown(&st);
            thread.join();
        }
    }
    JQTC_handle_t *bind() const
    {
        uint32_t st = 0;
        socket__addr_t addr;
        uint32_t len = sizeof addr;
        socket__from_name(JEN1_PROTSEQ_IPUDP, "127.0.0.1", 9, port, &addr, &len, &st);
        EXPECT_EQ(0u, st);
        JQTC_handle_t *h = rpc__bind(nullptr, &addr, len, &st);
        EXPECT_EQ(0u, st);
        return h;
    }
};

} // namespace qzdstest
