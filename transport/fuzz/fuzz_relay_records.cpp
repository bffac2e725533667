// Fuzz target: relay records as they arrive on a relay link. The input is
// cut into receive buffers of the sizes its first bytes choose and handed to
// the link's reassembly, which checks each header and cuts whole records;
// every header that checks must also be one that the writer produces.
#include "../gateway/jenbg.h"
#include "fuzz_scratch.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

namespace {
JEN1_pool_t *pool;
}

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    fuzz::scratch();
    if (JEN1_NewPool(&pool, JENBG_ZONEBUF, 4, 64) != 0)
        abort();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 2 || size > 65536)
        return 0;
    // Any eight bytes: a header that checks reads back from the writer's form.
    if (size >= 2 + JENBG_HEADER) {
        uint32_t length = 0, cit = 0;
        uint8_t type = 0;
        if (JENBG_GetHeader(data + 2, &length, &type, &cit) == 0) {
            if (length < JENBG_HEADER || length > JENBG_RECORD_MAX)
                abort();
            uint8_t again[JENBG_HEADER];
            JENBG_PutHeader(again, length - JENBG_HEADER, type, cit);
            if (memcmp(again, data + 2, JENBG_HEADER) != 0)
                abort();
        }
    }
    // A link record with no interface: records are reassembled and checked,
    // and none is handed on.
    JENBG_acb_t acb{};
    acb.need = JENBG_HEADER;
    uint32_t unit = 1 + (uint32_t(data[0]) << 8 | data[1]) % 4096;
    uint32_t st = 0;
    for (size_t at = 2; at < size && st == 0;) {
        uint32_t n = size - at < unit ? uint32_t(size - at) : unit;
        JEN1_buffer_t *b = nullptr;
        if (JEN1_GetBuffer(&b, pool, n) != 0 || !b)
            break;
        memcpy(b->data, data + at, n);
        b->length = n;
        st = JENBG_RelayRead(&acb, b);
        JEN1_FreeBuffer(b);
        at += n;
    }
    while (JEN1_buffer_t *b = acb.rq_first) {
        acb.rq_first = b->chain;
        b->chain = nullptr;
        JEN1_FreeBuffer(b);
    }
    free(acb.rbuf);
    return 0;
}
