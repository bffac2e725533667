// What the server stubs of both interfaces (QZ/DS and notify) share: the
// parameters the runtime calls a stub with, and the body of its request.
#pragma once
#include "qzdswire.h"
#include <string.h>

#define STUB_ARGS                                                                                              \
    void *handle, rpc__pkt_hdr_t *request, uint32_t length, rpc__pkt_hdr_t *offered, uint32_t capacity,       \
        uint32_t drep, const void *manager, rpc__pkt_hdr_t **reply, uint32_t *reply_length, uint8_t *must_free, \
        uint32_t *status

namespace qzds {

// The body starts at the offset the runtime keeps in the handle's first two bytes.
inline In request_body(void *handle, rpc__pkt_hdr_t *request, uint32_t length, uint32_t drep)
{
    uint16_t offset;
    memcpy(&offset, handle, 2);
    return In(reinterpret_cast<uint8_t *>(request) + offset, length, drep);
}

} // namespace qzds
