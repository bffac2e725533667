// The client call frame (qzds_call.h).
#include "qzds_call.h"
#include <string.h>

namespace qzds {

namespace {
uint16_t body_offset(void *handle)
{
    uint16_t offset;
    memcpy(&offset, handle, 2);
    return offset;
}
} // namespace

Call::Call(void *handle, uint32_t estimate) : handle_(handle), packet_(area_), out_(nullptr, 0)
{
    uint16_t offset = body_offset(handle);
    if ((uint32_t)offset + estimate > sizeof area_) {
        packet_ = static_cast<uint8_t *>(rpc__alloc_pkt(estimate));
        allocated_ = true;
        out_ = Out(packet_ + JQTR_HDR_SIZE, estimate);
    } else {
        out_ = Out(packet_ + offset, (uint32_t)sizeof area_ - offset);
    }
}

Call::~Call()
{
    if (must_free_ && reply_)
        rpc__free_pkt(reply_);
    if (allocated_)
        rpc__free_pkt(packet_);
}

In Call::call(uint32_t options, const rpc__if_spec_t *ifspec, uint32_t opnum)
{
    uint32_t length = 0, drep = 0, status = 0;
    rpc__sar(handle_, options, ifspec, opnum, packet_, out_.length(), reply_area_, sizeof reply_area_, &reply_,
             &length, &drep, &must_free_, &status);
    return In(static_cast<uint8_t *>(reply_) + JQTR_HDR_SIZE, length, drep);
}

} // namespace qzds
