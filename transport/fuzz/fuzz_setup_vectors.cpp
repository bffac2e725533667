// Fuzz target: the set-up vectors a channel receives from its peer (the XID
// buffer). The buffer goes to the pipe layer's own set (options, role, buffer
// size, correlator) and to a provider's set of every vector kind; what the
// sets took in is then encoded again and must come back without error.
#include "../pipes/jenp.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

namespace {

// The pipe layer's own vectors, as its transport families register them.
const JENP_vdesc_t own_set[] = {
    {49, 1, 4, JENP_VK_SCALAR},
    {48, 1, 1, JENP_VK_SCALAR},
    {3, 1, 4, JENP_VK_SCALAR},
    {50, 1, 128, JENP_VK_BINARY},
};

// A provider's vectors: the longest text and binary values one byte of
// length allows, scalars, and a type the pipe layer also uses.
const JENP_vdesc_t provider_set[] = {
    {200, 1, 253, JENP_VK_TEXT},
    {201, 0, 253, JENP_VK_BINARY},
    {202, 1, 4, JENP_VK_SCALAR},
    {3, 1, 2, JENP_VK_SCALAR},
};

// What the provider's set received, sent back as it came.
struct held {
    uint8_t value[4][256];
    uint32_t length[4];
    uint32_t scalar[4];
};

int slot_of(uint32_t type)
{
    for (int i = 0; i < 4; ++i)
        if (provider_set[i].type == type)
            return i;
    return -1;
}

uint32_t provider_send(JENP_vctx_t *, JENP_vrec_t *rec, uint32_t type, void *value, uint32_t *length)
{
    held *h = static_cast<held *>(rec->owner);
    int k = slot_of(type);
    if (k < 0)
        return 0;
    if (provider_set[k].kind == JENP_VK_SCALAR) {
        *static_cast<uint32_t *>(value) = h->scalar[k];
        return 0;
    }
    if (h->length[k] == 0 || h->length[k] > *length)
        return 1;
    memcpy(value, h->value[k], h->length[k]);
    *length = h->length[k];
    return 0;
}

uint32_t provider_receive(JENP_vctx_t *, JENP_vrec_t *rec, uint32_t type, const uint8_t *data, uint32_t length,
                          uint32_t scalar)
{
    held *h = static_cast<held *>(rec->owner);
    int k = slot_of(type);
    if (k < 0)
        return 0;
    if (length > sizeof h->value[k])
        abort();
    if (data && length)
        memcpy(h->value[k], data, length);
    h->length[k] = length;
    h->scalar[k] = scalar;
    return 0;
}

// A transport block with nothing but the two sets, and a setup record.
struct setup {
    JENP_ptb_t *ptb;
    JENP_csr_t *csr;
    held provider{};
    setup()
    {
        ptb = static_cast<JENP_ptb_t *>(calloc(1, sizeof(JENP_ptb_t)));
        ptb->self = ptb;
        csr = static_cast<JENP_csr_t *>(calloc(1, sizeof(JENP_csr_t) + 128));
        csr->ctx.handle = &ptb->self;
        csr->partner.address = csr->storage;
        if (JENP_RegisterVectors(ptb, nullptr, JENP_SendVectors, JENP_ReceiveVectors, 4, own_set, 0) != 0 ||
            JENP1_RegisterVectors(&ptb->self, &provider, provider_send, provider_receive, 4, provider_set) != 0)
            abort();
    }
    ~setup()
    {
        while (JENP_vset_t *s = ptb->sets) {
            ptb->sets = s->next;
            free(s);
        }
        free(csr);
        free(ptb);
    }
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size > JENP_BUFSIZE)
        return 0;
    setup s;
    // A copy the size of the input, so that reading past it is caught.
    uint8_t *in = static_cast<uint8_t *>(malloc(size ? size : 1));
    memcpy(in, data, size);
    JENP_ParseXID(s.csr, in, uint32_t(size));
    free(in);

    uint8_t out[JENP_BUFSIZE];
    uint32_t length = 0;
    if (JENP_BuildXID(s.csr, out, sizeof out, &length) != 0 || length > sizeof out)
        abort();
    setup again;
    if (JENP_ParseXID(again.csr, out, length) != 0)
        abort();
    return 0;
}
