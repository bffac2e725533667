// The marshalling kit of the RPC stubs: an aligned cursor writer (always in
// the local representation) and a reader that converts from the sender's
// representation and never reads beyond the body length received, plus the
// client side's call frame that owns the request and reply areas.
//
// Alignment is counted from the body start: a 4-byte (2-byte) field is
// aligned to 4 (2) unless the field before it was at least as wide.
// The reader raises JQT1_STC_BAD_PKT for a truncated or over-long body,
// JQT1_STC_INVALID_BOUND for a count above its bound and
// JQT1_STC_STRING_TOO_LONG for a string beyond its declared size.
#pragma once
#include "jqtrpc.h"
#include <string.h>

namespace jqt {

class __attribute__((visibility("default"))) writer {
public:
    writer(uint8_t *body, uint32_t capacity) : body_(body), cap_(capacity) {}
    void u8(uint8_t v) { put(&v, 1, 1); }
    void u16(uint16_t v) { put(&v, 2, 2); }
    void u32(uint32_t v) { put(&v, 4, 4); }
    // A fixed-size array as one block.
    void bytes(const void *p, uint32_t n) { put(p, n, 1); }
    void uuid(const uuid__t &u)
    {
        u32(u.time_high);
        u16(u.time_low);
        u16(u.reserved);
        bytes(&u.family, 8);
    }
    // A string of declared size: 16-bit length, the text and its NUL, then 2-alignment.
    void string(const char *s, uint32_t declared);
    uint32_t length() const { return pos_; }
    uint8_t *body() const { return body_; }

private:
    void put(const void *p, uint32_t n, uint32_t width);
    uint8_t *body_;
    uint32_t cap_;
    uint32_t pos_ = 0;
    uint32_t last_ = 4;    // width of the field before (none: no re-alignment)
};

class __attribute__((visibility("default"))) reader {
public:
    reader(const uint8_t *body, uint32_t length, uint32_t drep) : body_(body), len_(length), drep_(drep) {}
    uint8_t u8() { uint8_t v; get(&v, 1, 1); return v; }
    uint16_t u16()
    {
        uint16_t v;
        get(&v, 2, 2);
        return swap() ? __builtin_bswap16(v) : v;
    }
    uint32_t u32()
    {
        uint32_t v;
        get(&v, 4, 4);
        return swap() ? __builtin_bswap32(v) : v;
    }
    void bytes(void *p, uint32_t n) { get(p, n, 1); }
    // Characters, translated when the sender's character set differs.
    void chars(char *p, uint32_t n);
    uuid__t uuid()
    {
        uuid__t u;
        u.time_high = u32();
        u.time_low = u16();
        u.reserved = u16();
        bytes(&u.family, 8);
        return u;
    }
    // Into a destination of declared size (terminated).
    void string(char *s, uint32_t declared);
    // An array of 32-bit integers of count elements.
    void u32s(uint32_t *p, uint32_t count);
    // The count of an array with a bound (count > bound raises INVALID_BOUND).
    uint32_t count(uint32_t bound);
    // Raises JQT1_STC_BAD_PKT when bytes remain.
    void end() const;
    bool swap() const { return (drep_ & JQTR_DREP_INT) != (JQTR_DREP_LOCAL & JQTR_DREP_INT); }
    bool same() const { return (drep_ & 0xFFFF) == JQTR_DREP_LOCAL; }
    uint32_t remaining() const { return len_ - pos_; }

private:
    void get(void *p, uint32_t n, uint32_t width);
    const uint8_t *body_;
    uint32_t len_;
    uint32_t pos_ = 0;
    uint32_t last_ = 4;
    uint32_t drep_;
};

// One client call: a request area of 1024 bytes (or a packet of the
// runtime for a larger estimate), the reply area offered to the call
// engine and the reply packet it may hand back; everything is released
// when the frame ends, a fault included.
class __attribute__((visibility("default"))) client_call {
public:
    client_call(void *handle, uint32_t estimate);
    ~client_call();
    client_call(const client_call &) = delete;
    client_call &operator=(const client_call &) = delete;
    writer &request() { return w_; }
    // Runs rpc__sar; the reader covers the reply body.
    reader call(uint32_t options, const rpc__if_spec_t *ifspec, uint32_t opnum);

private:
    void *handle_;
    alignas(8) uint8_t area_[1024];
    alignas(8) uint8_t reply_area_[1024];
    uint8_t *packet_;
    bool allocated_;
    writer w_;
    void *reply_ = nullptr;
    uint8_t must_free_ = 0;
};

// The server side's reply: the offered buffer, or a packet of the
// runtime when the estimate does not fit (the runtime frees it).
inline writer server_reply(rpc__pkt_hdr_t *offered, uint32_t capacity, uint32_t estimate, rpc__pkt_hdr_t **reply,
                           uint8_t *must_free)
{
    if (estimate > capacity) {
        *reply = static_cast<rpc__pkt_hdr_t *>(rpc__alloc_pkt(estimate));
        *must_free = 0xFF;
    } else {
        *reply = offered;
        *must_free = 0;
        estimate = capacity;
    }
    return writer(reinterpret_cast<uint8_t *>(*reply) + JQTR_HDR_SIZE, estimate);
}

inline reader server_request(void *handle, rpc__pkt_hdr_t *request, uint32_t length, uint32_t drep)
{
    uint16_t offset;
    memcpy(&offset, handle, 2);
    return reader(reinterpret_cast<uint8_t *>(request) + offset, length, drep);
}

} // namespace jqt
