// The client side's call frame: the request in a 1024-byte area of the
// frame (or a runtime packet when the estimate does not fit), the reply area
// offered to rpc__sar and the reply packet it may hand back. Everything is
// released when the frame ends, a raised fault included.
#pragma once
#include "qzdswire.h"

namespace qzds {

class Call {
public:
    Call(void *handle, uint32_t estimate);
    ~Call();
    Call(const Call &) = delete;
    Call &operator=(const Call &) = delete;
    Out &out() { return out_; }
    In call(uint32_t options, const rpc__if_spec_t *ifspec, uint32_t opnum);

private:
    void *handle_;
    alignas(8) uint8_t area_[1024];
    alignas(8) uint8_t reply_area_[1024];
    uint8_t *packet_;
    bool allocated_ = false;
    Out out_;
    void *reply_ = nullptr;
    uint8_t must_free_ = 0;
};

} // namespace qzds
