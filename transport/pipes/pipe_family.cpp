// Registration of pipe protocol sequences and the entry through which a
// provider hands an accepted connection to the pipe layer. A provider
// (pipes over sockets, an SNA-style module) calls JENP1_TransportFamily
// once per protocol sequence while the transports are being registered; the
// pipe transport block made here is the transport's context in the core,
// and its handle is what the provider keeps. JENP1_NewChannel gives a
// provider a channel and a setup record for a connection it accepted;
// JENP1_AttachChannel (pipe_partner.cpp) then runs the answering side.
#include "jenp.h"
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

RAS1_UNIT("JENP", "1.1");

namespace {

// The pipe layer's own XID vectors: options, role, buffer size, correlator.
const JENP_vdesc_t own_vectors[] = {
    {49, 1, 4, JENP_VK_SCALAR},
    {48, 1, 1, JENP_VK_SCALAR},
    {3, 1, 4, JENP_VK_SCALAR},
    {50, 1, 128, JENP_VK_BINARY},
};

} // namespace

JVO_API uint32_t JENP1_TransportFamily(uint16_t protocol, JENP_handle_t *handle, const JENP_pvt_t *pvt,
                                       const char *transport, void *user, uint32_t options, const JEN1_avt_t *own,
                                       const char *protoname)
{
    RAS1_ENTRY();
    // The classes and the service queue exist before the first partner.
    JENP_ProcessConstructor(nullptr);
    size_t size = offsetof(JENP_ptb_t, area) + pvt->transport_area + 8;
    JENP_ptb_t *ptb = static_cast<JENP_ptb_t *>(calloc(1, size));
    if (!ptb)
        RAS1_RETURN(JEN0_CODE(JEN1_STC_NOMEMORY));
    ptb->provider_flags = pvt->flags;
    // The registry is being built right now: read it directly instead of
    // through the bound setup.
    JEN0_sdb_t *sdb = JEN1I_LocateSDB(0);
    JEN0_fcb_t *fcb = sdb->families[protocol & 0xF];
    if (!fcb) {
        free(ptb);
        RAS1_RETURN(JEN0_CODE(JEN1_STC_INVALIDFAMILY));
    }
    ptb->fcb = fcb;
    ptb->avt = JEN0_OwnAVT(fcb);
    uint32_t st = JENP_RegisterVectors(ptb, nullptr, JENP_SendVectors, JENP_ReceiveVectors, 4, own_vectors, 0);
    if (st) {
        free(ptb);
        RAS1_RETURN(st);
    }
    ptb->next_port = 2048;
    ptb->options = options;
    ptb->self = ptb;
    ptb->protocol = protocol;
    JEN0_MutexInit(&ptb->mutex);
    ptb->pvt = pvt;
    ptb->ctx.handle = &ptb->self;
    ptb->ctx.transport_area = pvt->transport_area ? ptb->area : nullptr;
    ptb->ctx.user = user;
    ptb->ctx.avt = ptb->avt;
    uint32_t native = ptb->avt->native_len > ptb->avt->max_common ? ptb->avt->native_len : ptb->avt->max_common;
    ptb->csr_size = (uint32_t)offsetof(JENP_csr_t, storage) + (native < 128 ? 128 : native);
    ptb->pipe_lookup = pvt->pipe_lookup ? pvt->pipe_lookup : JENP_DefaultPipeLookup;
    ptb->binding_lookup = pvt->binding_lookup ? pvt->binding_lookup : JENP_DefaultBindingLookup;
    uint32_t rc = JEN1_RegisterTransport(protocol, protoname, transport, ptb, own, JENP_Transport(), JENP_Wait(),
                                         JENP_Provider());
    if (rc)
        RAS1_PRINTF(RAS1_STATE, "registration of %s status %08X\n", protoname, rc);
    uint32_t len = sizeof ptb->text - 1;
    if (JEN1I_ProtseqToString(sdb, nullptr, protocol, ptb->text, &len) == 0 && len < sizeof ptb->text)
        ptb->text[len] = 0;
    else
        snprintf(ptb->text, sizeof ptb->text, "%s", protoname);
    ptb->protseq = ptb->text;
    ptb->ctx.protseq = ptb->text;
    *handle = &ptb->self;
    RAS1_RETURN(0u);
}

JVO_API uint32_t JENP1_NewChannel(JENP_handle_t handle, JENP_csr_t **record)
{
    RAS1_ENTRY();
    JENP_ptb_t *ptb = JENP_Block(handle);
    *record = nullptr;
    JENP_csr_t *csr = static_cast<JENP_csr_t *>(calloc(1, ptb->csr_size));
    if (!csr)
        RAS1_RETURN(JEN0_CODE(JEN1_STC_NOMEMORY));
    JENP_ccb_t *ccb = JENP_NewChannel(ptb);
    if (!ccb) {
        free(csr);
        RAS1_RETURN(JEN0_CODE(JEN1_STC_NOMEMORY));
    }
    csr->channel = ccb;
    csr->ctx = ccb->ctx;
    csr->options = (uint8_t)ptb->options;
    csr->partner.address = csr->storage;
    csr->partner.length = 0;
    *record = csr;
    RAS1_RETURN(0u);
}
