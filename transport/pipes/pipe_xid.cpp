// The XID exchange of the pipe layer: the vector sets that providers and the
// pipe layer register, the encoding of one XID buffer from every set's send
// callback, and the delivery of a received buffer to the sets' receive
// callbacks. An XID buffer is a plain sequence of vectors {L, type, value}
// with L counting its own two bytes; scalars travel in their shortest
// big-endian form (0 as one byte 00), texts in EBCDIC. Also the pipe layer's
// own set (types 49 options, 48 role, 3 buffer size, 50 correlator).
//
// Vector sets are registered while the transports are registered, before
// any channel exists, and are read without a lock afterwards.
#include "jenp.h"
#include <stdlib.h>
#include <string.h>

RAS1_UNIT("JENP", "1.1");

namespace {

JENP_vrec_t record_of(JENP_csr_t *csr, JENP_vset_t *set)
{
    JENP_ptb_t *ptb = JENP_Block(csr->ctx.handle);
    JENP_vrec_t rec;
    rec.owner = (set->flags & 1) ? set->user : static_cast<void *>(csr);
    rec.partner = &csr->partner;
    rec.interfaces = ptb->interfaces;
    rec.count = ptb->if_count;
    return rec;
}

void call_all_send(JENP_csr_t *csr, uint32_t type)
{
    for (JENP_vset_t *s = JENP_Block(csr->ctx.handle)->sets; s; s = s->next) {
        JENP_vrec_t rec = record_of(csr, s);
        uint32_t zero = 0;
        s->send(&csr->ctx, &rec, type, nullptr, &zero);
    }
}

void call_all_receive(JENP_csr_t *csr, uint32_t type)
{
    for (JENP_vset_t *s = JENP_Block(csr->ctx.handle)->sets; s; s = s->next) {
        JENP_vrec_t rec = record_of(csr, s);
        s->receive(&csr->ctx, &rec, type, nullptr, 0, 0);
    }
}

} // namespace

JVO_API uint32_t JENP_EncodeScalar(uint32_t value, uint8_t *out)
{
    uint32_t n = value > 0xFFFFFF ? 4 : value > 0xFFFF ? 3 : value > 0xFF ? 2 : 1;
    for (uint32_t i = 0; i < n; ++i)
        out[i] = (uint8_t)(value >> (8 * (n - 1 - i)));
    return n;
}

uint32_t JENP_RegisterVectors(JENP_ptb_t *ptb, void *user, JENP_sendvec_t send, JENP_recvvec_t receive,
                              uint32_t count, const JENP_vdesc_t *desc, uint32_t flags)
{
    RAS1_ENTRY();
    if (count == 0 || count > 255)
        RAS1_RETURN(JEN0_CODE(JEN1_STC_VECTORCOUNTINVALID));
    JENP_vset_t *set = static_cast<JENP_vset_t *>(calloc(1, sizeof(JENP_vset_t) + count * sizeof(JENP_vdesc_t)));
    if (!set)
        RAS1_RETURN((uint32_t)JEN1_STC_NOMEMORY);
    set->user = user;
    set->send = send;
    set->receive = receive;
    set->count = count;
    set->flags = flags;
    for (uint32_t i = 0; i < count; ++i) {
        if (set->map[desc[i].type]) {
            free(set);
            RAS1_RETURN(JEN0_CODE(JEN1_STC_DUPLICATEVECTOR));
        }
        set->desc[i] = desc[i];
        set->map[desc[i].type] = (uint8_t)(i + 1);
    }
    set->next = ptb->sets;
    ptb->sets = set;
    RAS1_RETURN(0u);
}

JVO_API uint32_t JENP1_RegisterVectors(JENP_handle_t handle, void *user, JENP_sendvec_t send, JENP_recvvec_t receive,
                                       uint32_t count, const JENP_vdesc_t *desc)
{
    return JENP_RegisterVectors(JENP_Block(handle), user, send, receive, count, desc, 1);
}

JVO_API uint32_t JENP_BuildXID(JENP_csr_t *csr, uint8_t *buffer, uint32_t size, uint32_t *length)
{
    RAS1_ENTRY();
    call_all_send(csr, JENP_VT_BEGIN);
    uint32_t used = 0;
    for (JENP_vset_t *s = JENP_Block(csr->ctx.handle)->sets; s; s = s->next) {
        JENP_vrec_t rec = record_of(csr, s);
        for (uint32_t i = 0; i < s->count; ++i) {
            const JENP_vdesc_t &d = s->desc[i];
            if (size < used + 3)
                break;
            uint32_t room = size - used - 2;
            if (room > d.max)
                room = d.max;
            if (room > 253)
                room = 253;
            uint8_t *value = buffer + used + 2;
            uint32_t n;
            if (d.kind == JENP_VK_SCALAR) {
                uint32_t v = 0, len = 4;
                if (s->send(&csr->ctx, &rec, d.type, &v, &len) != 0)
                    continue;
                uint8_t tmp[4];
                n = JENP_EncodeScalar(v, tmp);
                if (n > room)
                    continue;
                memcpy(value, tmp, n);
            } else {
                n = room;
                if (s->send(&csr->ctx, &rec, d.type, value, &n) != 0 || n > room)
                    continue;
                if (d.kind == JENP_VK_TEXT)
                    JENP1_ToEBCDIC(value, n);
            }
            buffer[used] = (uint8_t)(n + 2);
            buffer[used + 1] = d.type;
            used += n + 2;
        }
    }
    *length = used;
    call_all_send(csr, JENP_VT_END);
    RAS1_RETURN(0u);
}

JVO_API uint32_t JENP_ParseXID(JENP_csr_t *csr, const uint8_t *buffer, uint32_t length)
{
    RAS1_ENTRY();
    call_all_receive(csr, JENP_VT_BEGIN);
    uint32_t status = 0;
    bool bad = false;
    for (uint32_t pos = 0; pos < length;) {
        uint32_t total = buffer[pos];
        if (total < 2 || pos + total > length) {
            bad = true;
            break;
        }
        uint8_t type = buffer[pos + 1];
        const uint8_t *data = buffer + pos + 2;
        uint32_t n = total - 2;
        for (JENP_vset_t *s = JENP_Block(csr->ctx.handle)->sets; s; s = s->next) {
            uint8_t k = s->map[type];
            if (!k)
                continue;
            const JENP_vdesc_t &d = s->desc[k - 1];
            JENP_vrec_t rec = record_of(csr, s);
            if (d.kind == JENP_VK_SCALAR && n > 4) {
                RAS1_PRINTF(RAS1_ERROR, "inbound scalar vector %02X too long: %u >= %u\n", type, n, 4u);
                continue;
            }
            if (n < d.min || n > d.max)
                continue;
            if (d.kind == JENP_VK_SCALAR) {
                uint32_t v = 0;
                for (uint32_t i = 0; i < n; ++i)
                    v = v << 8 | data[i];
                status = s->receive(&csr->ctx, &rec, type, data, n, v);
            } else if (d.kind == JENP_VK_TEXT) {
                uint8_t text[256];
                memset(text, 0x40, d.max);
                memcpy(text, data, n);
                JENP1_FromEBCDIC(text, d.max);
                status = s->receive(&csr->ctx, &rec, type, text, n, 0);
            } else {
                status = s->receive(&csr->ctx, &rec, type, data, n, 0);
            }
        }
        pos += total;
    }
    call_all_receive(csr, JENP_VT_END);
    if (bad)
        RAS1_RETURN(JEN0_CODE(JEN1_STC_INVALIDXIDBUFFER));
    RAS1_RETURN(status);
}

uint32_t JENP_SendXID(JENP_csr_t *csr)
{
    RAS1_ENTRY();
    JENP_ccb_t *ccb = csr->channel;
    uint32_t length = 0;
    JENP_BuildXID(csr, ccb->buffer, ccb->size, &length);
    RAS1_DUMP(RAS1_OUTPUT, ccb->buffer, length, "outbound XID buffer");
    JENP_ptb_t *ptb = ccb->ptb;
    uint32_t st;
    {
        pthread_mutex_lock(&ccb->send_mutex);
        st = ptb->pvt->send(&ccb->ctx, ccb->buffer, length, JENP_SEND_PUSH | JENP_SEND_TURN);
        pthread_mutex_unlock(&ccb->send_mutex);
    }
    if (st)
        RAS1_PRINTF(RAS1_ERROR, "Send(%d)\n", (int)st);
    RAS1_RETURN(st);
}

uint32_t JENP_ReceiveXID(JENP_csr_t *csr)
{
    RAS1_ENTRY();
    JENP_ccb_t *ccb = csr->channel;
    uint32_t n = JENP_ReceiveBuffer(ccb, 0);
    if (n == 0)
        RAS1_RETURN(JEN0_CODE(JEN1_STC_RECEIVEXIDFAILURE));
    RAS1_DUMP(RAS1_INPUT, ccb->buffer, n, "inbound XID buffer");
    RAS1_RETURN(JENP_ParseXID(csr, ccb->buffer, n));
}

// The pipe layer's own set registers with flags 0: the owner is the setup record.
uint32_t JENP_SendVectors(JENP_vctx_t *, JENP_vrec_t *rec, uint32_t type, void *value, uint32_t *length)
{
    JENP_csr_t *csr = static_cast<JENP_csr_t *>(rec->owner);
    switch (type) {
    case 3:
        *static_cast<uint32_t *>(value) = csr->channel ? csr->channel->size : JENP_BUFSIZE;
        return 0;
    case 48:
        *static_cast<uint32_t *>(value) = csr->role;
        return 0;
    case 49:
        *static_cast<uint32_t *>(value) = csr->options;
        return 0;
    case 50:
        if (csr->correlator_len == 0 || csr->correlator_len > *length)
            return 1;
        memcpy(value, csr->correlator, csr->correlator_len);
        *length = csr->correlator_len;
        return 0;
    default:
        return 0;
    }
}

uint32_t JENP_ReceiveVectors(JENP_vctx_t *, JENP_vrec_t *rec, uint32_t type, const uint8_t *data, uint32_t length,
                             uint32_t scalar)
{
    JENP_csr_t *csr = static_cast<JENP_csr_t *>(rec->owner);
    switch (type) {
    case 3:
        csr->partner_bufsize = scalar;
        break;
    case 48:
        csr->role = (uint8_t)scalar;
        break;
    case 49:
        csr->options = (uint8_t)scalar;
        break;
    case 50:
        if (length <= sizeof csr->correlator) {
            memcpy(csr->correlator, data, length);
            csr->correlator_len = length;
        }
        break;
    default:
        break;
    }
    return 0;
}
