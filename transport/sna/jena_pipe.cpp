// The SNA pipe provider: the pipe layer's channels are APPC mapped
// conversations between transaction programs. Open makes the local LU and
// defines the local TP whose inbound conversations become answering
// channels (PipeTP); outbound channels allocate a conversation to the
// partner's LU and TP; sends and receives map onto the conversation verbs,
// with the turn passing to the partner when the pipe layer expects an
// answer.
#include "jenc.h"
#include "bss1.h"

#include <stdio.h>
#include <string.h>

RAS1_UNIT("JENC", "1.1");

namespace {

// The pipe anchor: the transport's pipe handle for inbound conversations.
struct jena_anchor {
    JENP_handle_t handle;
};

void anchor_ctor(void *) {}

BSS1_procdesc_t anchor_desc = {sizeof(jena_anchor), anchor_ctor, nullptr, 0, nullptr};

jena_anchor *JENA_ProcessConstructor()
{
    return static_cast<jena_anchor *>(BSS1_RESOLVE_PROCESS(&anchor_desc));
}

RES1_handle_t lu_of(JENP_vctx_t *ctx) { return *static_cast<RES1_handle_t *>(ctx->transport_area); }

JENA_channel_t *channel_of(JENP_vctx_t *ctx) { return static_cast<JENA_channel_t *>(ctx->channel_area); }

// "NETID.LUNAME" of an SNA address.
int partner_name(const JENS1_strings_t &s, char *out, size_t size)
{
    return snprintf(out, size, "%.*s.%.*s", (int)s.netid_len, s.netid, (int)s.luname_len, s.luname);
}

// Ends a conversation whose channel no longer holds it.
void release(RES1_handle_t conv)
{
    if (COM1_Deallocate(conv) != 0)
        COM1_TerminateConversation(conv);
}

} // namespace

uint32_t JENA_Open(JENP_vctx_t *ctx, uint32_t, uint32_t, JEN1_caddr_t **cursor)
{
    RAS1_ENTRY();
    JEN1_caddr_t *slot = *cursor;
    if (slot->length < sizeof(JENS1_epaddr_t))
        RAS1_RETURN(JEN0_CODE(JEN1_STC_BUFTOOSMALL));
    JENS1_settings_t *cfg = static_cast<JENS1_settings_t *>(ctx->user);
    JENS1_epaddr_t *e = reinterpret_cast<JENS1_epaddr_t *>(slot->address);
    memset(e, 0, sizeof *e);
    slot->length = sizeof *e;
    memset(e->netid, ' ', sizeof *e - 2);
    RES1_handle_t lu = 0;
    if (COM1_CreateLocalLu(&lu, cfg->alias, (uint32_t)strnlen(cfg->alias, sizeof cfg->alias)) != 0) {
        uint32_t st = JEN1_STC_CANTCREATELOCALLU;
        if (RAS1_ON(RAS1_STATE))
            JEN0_CODE(st);
        RAS1_RETURN(st);
    }
    *static_cast<RES1_handle_t *>(ctx->transport_area) = lu;
    uint32_t netlen = 8, lulen = 8;
    if (COM1_QueryNetworkInfo(lu, e->netid, &netlen, e->luname, &lulen) != 0)
        RAS1_RETURN(JEN0_CODE(JEN1_STC_CANTQUERYLOCALNODE));
    // Recorded before the TP exists: a partner that knows this LU and TP
    // from an earlier run may attach at once.
    JENA_ProcessConstructor()->handle = ctx->handle;
    if (COM1_DefineLocalTp(lu, cfg->tpname, cfg->tpname_len, nullptr, PipeTP) != 0)
        RAS1_RETURN(JEN0_CODE(JEN1_STC_CANTDEFINELOCALTP));
    memcpy(e->mode, cfg->mode, sizeof e->mode);
    memcpy(e->tpname, cfg->tpname, sizeof e->tpname);
    JENP1_ToEBCDIC(e->netid, sizeof *e - 2);
    ++*cursor;
    RAS1_RETURN(0u);
}

uint32_t JENA_PipeStatus(JENP_vctx_t *ctx, JENP_pcb_t *pcb, uint32_t event)
{
    RAS1_ENTRY();
    if (event != JENP_EV_OUTGOING && event != JENP_EV_DELETED)
        RAS1_RETURN(0u);
    JENS1_strings_t s;
    JENS1_GetStrings(&pcb->address, &s);
    RES1_handle_t lu = lu_of(ctx);
    if (event == JENP_EV_OUTGOING) {
        char name[18];
        int n = partner_name(s, name, sizeof name);
        COM1_DefinePartnerLu(lu, name, (uint32_t)n);
        COM1_DefineMode(lu, s.mode, s.mode_len);
        COM1_InitializeSessionLimit(lu, name, (uint32_t)n, s.mode, s.mode_len, 32, 1, 1);
    } else {
        uint32_t rc = COM1_ResetSessionLimit(lu, s.luname, s.luname_len, s.mode, s.mode_len, 1);
        if (rc && RAS1_ON(RAS1_ERROR) && RAS1_ON(RAS1_DETAIL))
            JENP1_Debug(RAS1__scope.epb(), __LINE__, pcb, ": COM1_ResetSessionLimit(%d)\n", (int)rc);
    }
    RAS1_RETURN(0u);
}

uint32_t JENA_NewChannel(JENP_vctx_t *ctx, JEN1_caddr_t *partner, JEN0_epool_t **)
{
    RAS1_ENTRY();
    JENS1_strings_t s;
    JENS1_GetStrings(partner, &s);
    char name[18];
    int n = partner_name(s, name, sizeof name);
    JENA_channel_t *ch = channel_of(ctx);
    RES1_handle_t conv = 0;
    if (COM1_CreateConversation(lu_of(ctx), &conv, nullptr) != 0)
        RAS1_RETURN(JEN0_CODE(JEN1_STC_CANTCREATECONVERSATION));
    uint32_t st = 0;
    if (COM1_SetSyncLevel(conv, 1) != 0)
        st = JEN1_STC_CANTSETSYNCLEVEL;
    else if (COM1_SetPartnerLuName(conv, name, (uint32_t)n) != 0)
        st = JEN1_STC_CANTSETPARTNERLUNAME;
    else if (COM1_SetModeName(conv, s.mode, s.mode_len) != 0)
        st = JEN1_STC_CANTSETMODENAME;
    else if (COM1_SetTpName(conv, s.tpname, s.tpname_len) != 0)
        st = JEN1_STC_CANTSETTPNAME;
    else if (COM1_Allocate(conv) != 0)
        st = JEN1_STC_CANTALLOCATECONVERSATION;
    if (st) {
        // The conversation never carried anything: nothing is left behind.
        COM1_TerminateConversation(conv);
        RAS1_RETURN(JEN0_CODE(st));
    }
    ch->conversation = conv;
    RAS1_RETURN(0u);
}

uint32_t JENA_Send(JENP_vctx_t *ctx, uint8_t *data, uint32_t length, uint32_t flags)
{
    RAS1_ENTRY();
    JENA_channel_t *ch = channel_of(ctx);
    uint32_t rts = 0;
    COM1_SendData(ch->conversation, data, length, &rts);
    ch->rts = rts;
    if (flags & JENP_SEND_TURN)
        COM1_PrepareToReceive(ch->conversation);
    else if (flags & JENP_SEND_PUSH)
        COM1_Flush(ch->conversation);
    RAS1_RETURN(0u);
}

uint32_t JENA_Receive(JENP_vctx_t *ctx, uint8_t *buffer, uint32_t size, uint32_t *length, uint32_t)
{
    RAS1_ENTRY();
    JENA_channel_t *ch = channel_of(ctx);
    uint32_t what = 0, got = 0, status = 0, rts = 0;
    *length = 0;
    do {
        uint32_t rc = COM1_Receive(ch->conversation, buffer, size, &what, &got, &status, &rts);
        ch->what_received = what;
        ch->status_received = status;
        ch->rts = rts;
        if (rc) {
            if (RAS1_ON(RAS1_ERROR) && RAS1_ON(RAS1_DETAIL))
                RAS1_Printf(RAS1__scope.epb(), __LINE__, "COM1_Receive(%d)\n", (int)rc);
            RAS1_RETURN(rc);
        }
        if (status == 2) {
            COM1_Confirmed(ch->conversation);
        } else if (status == 3) {
            COM1_Confirmed(ch->conversation);
            status = 1;
        } else if (status == 4) {
            // The partner ended the conversation: confirm, and let go of
            // what is left of it on this side.
            COM1_Confirmed(ch->conversation);
            COM1_TerminateConversation(ch->conversation);
            ch->conversation = 0;
            *length = got;
            RAS1_RETURN(0u);
        } else if (status > 4) {
            RAS1_PRINTF(RAS1_ERROR, "Unexpected StatRecvd: %d\n", (int)status);
            RAS1_RETURN(0u);
        }
    } while (what == 0 && status != 1);
    *length = got;
    RAS1_RETURN(0u);
}

uint32_t JENA_DeleteChannel(JENP_vctx_t *ctx)
{
    RAS1_ENTRY();
    JENA_channel_t *ch = channel_of(ctx);
    if (ch->conversation)
        release(ch->conversation);
    ch->conversation = 0;
    RAS1_RETURN(0u);
}

void PipeTP(void)
{
    RAS1_ENTRY();
    RES1_handle_t conv = 0;
    uint32_t rc = COM1_ReceiveAllocate(nullptr, &conv);
    if (rc) {
        RAS1_PRINTF(RAS1_ERROR, "COM1_ReceiveAllocate(%d)\n", (int)rc);
        return;
    }
    JENP_handle_t handle = JENA_ProcessConstructor()->handle;
    JENP_csr_t *csr = nullptr;
    rc = JENP1_NewChannel(handle, &csr);
    if (rc) {
        RAS1_PRINTF(RAS1_ERROR, "JENP1_NewChannel(%lu)\n", (unsigned long)rc);
        release(conv);
        return;
    }
    channel_of(&csr->ctx)->conversation = conv;
    JENP1_AttachChannel(handle, csr, 1);
}

// The first five words are the transport's: provider flags (receives
// block, one thread per pipe), transport area (the LU handle), partner
// area, channel area and send prefix.
static_assert(sizeof(RES1_handle_t) <= 4 && sizeof(JENA_channel_t) <= 20, "provider areas");
const JENP_pvt_t JENA_vector = {
    0, 4, 0, 20, 0, JENA_Open, JENA_PipeStatus, JENA_NewChannel, JENA_Send, JENA_Receive, JENA_DeleteChannel,
    nullptr, nullptr, nullptr, nullptr, nullptr,
};
