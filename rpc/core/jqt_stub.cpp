// The marshalling kit of the stubs (jqtstub.h).
#include "jqtstub.h"
#include "jqt0.h"

RAS1_UNIT("NCS", "1.1");

namespace jqt {

namespace {
inline uint32_t align_for(uint32_t pos, uint32_t last, uint32_t width)
{
    if (width > 1 && last < width)
        pos = (pos + width - 1) & ~(width - 1);
    return pos;
}
} // namespace

void writer::put(const void *p, uint32_t n, uint32_t width)
{
    uint32_t at = align_for(pos_, last_, width);
    if (at > cap_ || n > cap_ - at)
        PFM1_Raise(JQT1_STC_OUT_ARGS_TOO_BIG);
    if (n)
        memcpy(body_ + at, p, n);
    pos_ = at + n;
    last_ = width;
}

void writer::string(const char *s, uint32_t declared)
{
    size_t n = strnlen(s, declared);
    if (declared == 0 || n > declared - 1)
        PFM1_Raise(JQT1_STC_STRING_TOO_LONG);
    u16((uint16_t)n);
    bytes(s, (uint32_t)n);
    u8(0);
    pos_ = (pos_ + 1) & ~1u;
    last_ = 2;
}

void reader::get(void *p, uint32_t n, uint32_t width)
{
    uint32_t at = align_for(pos_, last_, width);
    if (at > len_ || n > len_ - at)
        PFM1_Raise(JQT1_STC_BAD_PKT);
    if (n)
        memcpy(p, body_ + at, n);
    pos_ = at + n;
    last_ = width;
}

void reader::chars(char *p, uint32_t n)
{
    get(p, n, 1);
    if ((drep_ & JQTR_DREP_CHAR) != (JQTR_DREP_LOCAL & JQTR_DREP_CHAR)) {
        const uint8_t *t = JQTR1_StaticData()->ebcdic_to_ascii;
        for (uint32_t i = 0; i < n; ++i)
            p[i] = (char)t[(uint8_t)p[i]];
    }
}

void reader::string(char *s, uint32_t declared)
{
    uint16_t n = u16();
    // The text and its NUL must be there and fit the destination.
    if (declared == 0 || n > declared - 1)
        PFM1_Raise(JQT1_STC_STRING_TOO_LONG);
    if (pos_ > len_ || (uint32_t)n + 1 > len_ - pos_)
        PFM1_Raise(JQT1_STC_BAD_PKT);
    chars(s, n);
    s[n] = 0;
    pos_ += 1;
    pos_ = (pos_ + 1) & ~1u;
    if (pos_ > len_)
        pos_ = len_;
    last_ = 2;
}

void reader::u32s(uint32_t *p, uint32_t count)
{
    if (count == 0)
        return;
    uint32_t at = align_for(pos_, last_, 4);
    if (at > len_ || (uint64_t)count * 4 > len_ - at)
        PFM1_Raise(JQT1_STC_BAD_PKT);
    memcpy(p, body_ + at, (size_t)count * 4);
    if (swap())
        for (uint32_t i = 0; i < count; ++i)
            p[i] = __builtin_bswap32(p[i]);
    pos_ = at + count * 4;
    last_ = 4;
}

uint32_t reader::count(uint32_t bound)
{
    u16();    // the sender's maximum: the receiver keeps its own bound
    uint32_t n = u16();
    if (n > bound)
        PFM1_Raise(JQT1_STC_INVALID_BOUND);
    return n;
}

void reader::end() const
{
    if (pos_ != len_)
        PFM1_Raise(JQT1_STC_BAD_PKT);
}

client_call::client_call(void *handle, uint32_t estimate)
    : handle_(handle), packet_(area_), allocated_(false), w_(nullptr, 0)
{
    uint16_t offset;
    memcpy(&offset, handle, 2);
    if ((uint32_t)offset + estimate > sizeof area_) {
        packet_ = static_cast<uint8_t *>(rpc__alloc_pkt(estimate));
        allocated_ = true;
        w_ = writer(packet_ + JQTR_HDR_SIZE, estimate);
    } else {
        w_ = writer(packet_ + offset, (uint32_t)sizeof area_ - offset);
    }
}

client_call::~client_call()
{
    if (must_free_ && reply_)
        rpc__free_pkt(reply_);
    if (allocated_)
        rpc__free_pkt(packet_);
}

reader client_call::call(uint32_t options, const rpc__if_spec_t *ifspec, uint32_t opnum)
{
    uint32_t length = 0, drep = 0, status = 0;
    rpc__sar(handle_, options, ifspec, opnum, packet_, w_.length(), reply_area_, sizeof reply_area_, &reply_, &length,
             &drep, &must_free_, &status);
    return reader(static_cast<uint8_t *>(reply_) + JQTR_HDR_SIZE, length, drep);
}

} // namespace jqt
