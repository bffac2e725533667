// Conversations of the conversation library: naming an outbound
// conversation, allocating it, and the data and control verbs on it.
// Each operation works on a use of the conversation's resource; the verb
// block lives on the caller's stack, so a receive blocked on one thread
// and the deallocation of the same conversation on another never share
// one.
#include "jenc.h"
#include "bss1.h"

#include <stdlib.h>
#include <string.h>

RAS1_UNIT("JENC", "1.1");

namespace {

// A use of a live conversation: 0 or the resource's status.
uint32_t use_ccb(RES1_handle_t handle, res1::use &u, JENC_ccb_t **ccb)
{
    JENC_pab_t *pab = JENC_NewPAB();
    if (!(pab->flags & JENC_READY))
        return STC1_NotThere;
    uint32_t rc = u.take(handle, pab->ccb_class, ccb);
    if (rc == 0 && __atomic_load_n(&(*ccb)->dead, __ATOMIC_ACQUIRE))
        rc = STC1_NotThere;
    return rc;
}

bool is_set(const char *field, uint32_t size)
{
    for (uint32_t i = 0; i < size; ++i)
        if (field[i] != 0 && field[i] != ' ')
            return true;
    return false;
}

void blank(char *field, uint32_t size, const char *text, uint32_t length)
{
    memset(field, ' ', size);
    memcpy(field, text, length < size ? length : size);
}

// The LU's started TP for an allocation, leaving the LU none until it is
// given back or replaced.
uint32_t take_tp(JENC_lub_t *lub, uint8_t tp_id[8])
{
    static const uint8_t none[8] = {};
    pthread_mutex_lock(&lub->mutex);
    memcpy(tp_id, lub->tp_id, 8);
    memset(lub->tp_id, 0, 8);
    pthread_mutex_unlock(&lub->mutex);
    return memcmp(tp_id, none, 8) == 0 ? JENC_StartTP(lub, tp_id) : 0;
}

// Gives the LU a started TP again: `tp_id` when it has none (after a
// failed allocation), a new one after a successful one.
void restore_tp(JENC_lub_t *lub, const uint8_t *tp_id)
{
    static const uint8_t none[8] = {};
    uint8_t fresh[8] = {};
    if (!tp_id && JENC_StartTP(lub, fresh) != 0)
        return;
    const uint8_t *give = tp_id ? tp_id : fresh;
    pthread_mutex_lock(&lub->mutex);
    bool empty = memcmp(lub->tp_id, none, 8) == 0;
    if (empty)
        memcpy(lub->tp_id, give, 8);
    pthread_mutex_unlock(&lub->mutex);
    if (!empty)
        JENC_StopTP(give);
}

uint32_t simple_verb(RES1_handle_t conv, uint16_t code, uint8_t type)
{
    res1::use u;
    JENC_ccb_t *ccb;
    uint32_t rc = use_ccb(conv, u, &ccb);
    if (rc)
        return rc;
    JENC_verb_t v = {};
    v.hdr.opext = APPC_MAPPED;
    if (code == APPC_V_PREPARE_TO_RECEIVE)
        v.prepare.ptr_type = type;
    return JENC_ExecConvVerb(ccb, &v, code);
}

} // namespace

uint32_t COM1_CreateConversation(RES1_handle_t lu, RES1_handle_t *conv, void *)
{
    RAS1_ENTRY();
    *conv = 0;
    JENC_pab_t *pab = JENC_NewPAB();
    JENC_lub_t *lub = nullptr;
    void *data = nullptr;
    if (!(pab->flags & JENC_READY) || RES1_Use(lu, pab->lu_class, &data) != 0)
        RAS1_RETURN(COM1_BADLU);
    lub = static_cast<JENC_lub_t *>(data);
    if (__atomic_load_n(&lub->dead, __ATOMIC_ACQUIRE)) {
        RES1_Drop(lu);
        RAS1_RETURN(COM1_BADLU);
    }
    // The use taken stays with the conversation.
    JENC_ccb_t *ccb = static_cast<JENC_ccb_t *>(calloc(1, sizeof(JENC_ccb_t)));
    if (!ccb) {
        RES1_Drop(lu);
        RAS1_RETURN(COM1_NOMEMORY);
    }
    ccb->lub = lub;
    memset(ccb->mode, ' ', 8);
    if (RES1_Create(&ccb->handle, pab->ccb_class, lu, ccb) != 0) {
        RES1_Drop(lu);
        free(ccb);
        RAS1_RETURN(COM1_NOMEMORY);
    }
    *conv = ccb->handle;
    RAS1_RETURN(0u);
}

uint32_t COM1_SetTpName(RES1_handle_t conv, const char *name, uint32_t length)
{
    res1::use u;
    JENC_ccb_t *ccb;
    uint32_t rc = use_ccb(conv, u, &ccb);
    if (rc)
        return rc;
    if (length > 64)
        return COM1_BADARG;
    blank(ccb->tp_name, 64, name, length);
    return 0;
}

uint32_t COM1_SetModeName(RES1_handle_t conv, const char *name, uint32_t length)
{
    res1::use u;
    JENC_ccb_t *ccb;
    uint32_t rc = use_ccb(conv, u, &ccb);
    if (rc)
        return rc;
    if (length > 8)
        return COM1_BADARG;
    blank(ccb->mode, 8, name, length);
    return 0;
}

uint32_t COM1_SetPartnerLuName(RES1_handle_t conv, const char *name, uint32_t length)
{
    res1::use u;
    JENC_ccb_t *ccb;
    uint32_t rc = use_ccb(conv, u, &ccb);
    if (rc)
        return rc;
    const char *dot = static_cast<const char *>(memchr(name, '.', length));
    if (dot) {
        uint32_t net = (uint32_t)(dot - name), lu = length - net - 1;
        if (net < 1 || net > 8 || lu < 1 || lu > 8)
            return COM1_BADARG;
        blank(ccb->fqplu_name, 17, name, length);
        memset(ccb->plu_alias, 0, 8);
    } else {
        if (length > 8)
            return COM1_BADARG;
        blank(ccb->plu_alias, 8, name, length);
        memset(ccb->fqplu_name, 0, 17);
    }
    return 0;
}

uint32_t COM1_SetSyncLevel(RES1_handle_t conv, uint32_t level)
{
    res1::use u;
    JENC_ccb_t *ccb;
    uint32_t rc = use_ccb(conv, u, &ccb);
    if (rc)
        return rc;
    if (level > 1)
        return COM1_BADARG;
    ccb->sync_level = (uint8_t)level;
    return 0;
}

uint32_t COM1_Allocate(RES1_handle_t conv)
{
    RAS1_ENTRY();
    res1::use u;
    JENC_ccb_t *ccb;
    uint32_t rc = use_ccb(conv, u, &ccb);
    if (rc)
        RAS1_RETURN(rc);
    bool alias = is_set(ccb->plu_alias, 8);
    if (!is_set(ccb->tp_name, 64) || (!alias && !is_set(ccb->fqplu_name, 17)))
        RAS1_RETURN(COM1_INCOMPLETE);
    JENC_lub_t *lub = ccb->lub;
    uint32_t cls = COM1_VERBERROR;
    for (int attempt = 0; attempt < 3; ++attempt) {
        if (attempt)
            BSS1_Sleep(2);
        JENC_verb_t v = {};
        v.hdr.opext = APPC_MAPPED;
        v.allocate.rtn_ctl = 2;
        v.allocate.sync_level = ccb->sync_level;
        memcpy(v.allocate.tp_name, ccb->tp_name, 64);
        memcpy(v.allocate.mode_name, ccb->mode, 8);
        if (alias)
            memcpy(v.allocate.plu_alias, ccb->plu_alias, 8);
        else
            memcpy(v.allocate.fqplu_name, ccb->fqplu_name, 17);
        if (JENC_TranslateBuffer(v.allocate.tp_name, 64, APPC_A_TO_E, APPC_CS_AE) ||
            JENC_TranslateBuffer(v.allocate.mode_name, 8, APPC_A_TO_E, APPC_CS_A) ||
            (!alias && JENC_TranslateBuffer(v.allocate.fqplu_name, 17, APPC_A_TO_E, APPC_CS_AE))) {
            cls = COM1_BADARG;
            break;
        }
        cls = take_tp(lub, v.allocate.c.tp_id);
        if (cls)
            break;
        cls = JENC_CallAPPC(&v, APPC_V_ALLOCATE);
        if (cls == COM1_UNAVAILABLE)
            JENC_KillLUB(lub);
        if (cls == 0) {
            ccb->conv_id = v.allocate.c.conv_id;
            memcpy(ccb->tp_id, v.allocate.c.tp_id, 8);
            restore_tp(lub, nullptr);
            RAS1_RETURN(0u);
        }
        restore_tp(lub, v.allocate.c.tp_id);
        if (alias || cls == COM1_UNAVAILABLE)
            break;
    }
    JENC_KillCCB(ccb);
    RAS1_RETURN(cls);
}

uint32_t COM1_SendData(RES1_handle_t conv, const void *data, uint32_t length, uint32_t *rts)
{
    res1::use u;
    JENC_ccb_t *ccb;
    uint32_t rc = use_ccb(conv, u, &ccb);
    if (rc)
        return rc;
    void *buffer = JENC_GetBuffer(length, nullptr);
    if (!buffer)
        return COM1_NOMEMORY;
    memcpy(buffer, data, length);
    JENC_verb_t v = {};
    v.hdr.opext = APPC_MAPPED;
    v.send_data.dlen = length;
    v.send_data.dptr = static_cast<uint8_t *>(buffer);
    JENC_ExecConvVerb(ccb, &v, APPC_V_SEND_DATA);
    JENC_FreeBuffer(buffer);
    if (v.hdr.primary_rc != APPC_RC_OK)
        return COM1_UNAVAILABLE;
    if (rts)
        *rts = v.send_data.rts_rcvd;
    return 0;
}

uint32_t COM1_Receive(RES1_handle_t conv, void *buffer, uint32_t length, uint32_t *what, uint32_t *received,
                      uint32_t *status, uint32_t *rts)
{
    RAS1_ENTRY();
    *what = *received = *status = *rts = 0;
    res1::use u;
    JENC_ccb_t *ccb;
    uint32_t rc = use_ccb(conv, u, &ccb);
    if (rc)
        RAS1_RETURN(rc);
    void *pool = JENC_GetBuffer(length, nullptr);
    if (!pool)
        RAS1_RETURN(COM1_NOMEMORY);
    JENC_verb_t v = {};
    v.hdr.opext = APPC_MAPPED;
    v.receive.max_len = length;
    v.receive.dptr = static_cast<uint8_t *>(pool);
    v.receive.rtn_status = 1;
    uint32_t cls = JENC_ExecConvVerb(ccb, &v, APPC_V_RECEIVE_AND_WAIT);
    uint32_t n = v.receive.dlen < length ? v.receive.dlen : length;
    memcpy(buffer, pool, n);
    JENC_FreeBuffer(pool);
    *received = n;
    uint16_t w = v.receive.what_rcvd;
    if (w & APPC_WR_DATA_COMPLETE) {
        *what = 2;
    } else if (w & APPC_WR_DATA_INCOMPLETE) {
        *what = 1;
        RAS1_PRINTF(RAS1_ERROR, "\n\n  INCOMPLETE DATA  \n\n");
    }
    if (w & APPC_WR_CONFIRM_DEALLOC)
        *status = 4;
    else if ((w & (APPC_WR_SEND | APPC_WR_CONFIRM)) == (APPC_WR_SEND | APPC_WR_CONFIRM))
        *status = 3;
    else if (w & APPC_WR_CONFIRM)
        *status = 2;
    else
        *status = w & APPC_WR_SEND;
    *rts = v.receive.rts_rcvd ? 1 : 0;
    RAS1_RETURN(cls);
}

uint32_t COM1_Flush(RES1_handle_t conv) { return simple_verb(conv, APPC_V_FLUSH, 0); }

uint32_t COM1_PrepareToReceive(RES1_handle_t conv)
{
    return simple_verb(conv, APPC_V_PREPARE_TO_RECEIVE, APPC_T_FLUSH);
}

uint32_t COM1_Confirmed(RES1_handle_t conv)
{
    res1::use u;
    JENC_ccb_t *ccb;
    uint32_t rc = use_ccb(conv, u, &ccb);
    if (rc)
        return rc;
    JENC_verb_t v = {};
    v.hdr.opext = APPC_MAPPED;
    JENC_ExecConvVerb(ccb, &v, APPC_V_CONFIRMED);
    return v.hdr.primary_rc != APPC_RC_OK ? (uint32_t)COM1_UNAVAILABLE : 0u;
}

uint32_t COM1_Deallocate(RES1_handle_t conv)
{
    RAS1_ENTRY();
    res1::use u;
    JENC_ccb_t *ccb;
    uint32_t rc = use_ccb(conv, u, &ccb);
    if (rc)
        RAS1_RETURN(rc);
    if (!ccb->conv_id)
        RAS1_RETURN(0u);
    JENC_verb_t v = {};
    v.hdr.opext = APPC_MAPPED;
    v.deallocate.dealloc_type = APPC_T_FLUSH;
    uint32_t cls = JENC_ExecConvVerb(ccb, &v, APPC_V_DEALLOCATE);
    if (cls == 0) {
        ccb->conv_id = 0;
        JENC_KillCCB(ccb);
    }
    RAS1_RETURN(cls);
}

uint32_t COM1_TerminateConversation(RES1_handle_t conv)
{
    RAS1_ENTRY();
    res1::use u;
    JENC_ccb_t *ccb;
    uint32_t rc = use_ccb(conv, u, &ccb);
    if (rc)
        RAS1_RETURN(rc);
    JENC_StopTP(ccb->tp_id);
    memset(ccb->tp_id, 0, 8);
    ccb->conv_id = 0;
    JENC_KillCCB(ccb);
    RAS1_RETURN(0u);
}
