// The conversation library's process set-up and common parts: the anchor
// (verb interfaces started, resource classes, program name, buffer pool,
// thread key), running a verb and classifying its result, the reactions of
// LU and conversation verbs to failures, ASCII/EBCDIC translation through
// the common-service CONVERT verb, and the destructors of LUs,
// conversations and unclaimed inbound conversations.
#include "jenc.h"
#include "bss1.h"

#include <ctype.h>
#include <stdlib.h>
#include <string.h>

RAS1_UNIT("JENC", "1.1");

namespace {

JENC_pab_t *the_pab;                    // set once the anchor is built

const char *verb_name(uint16_t code)
{
    switch (code) {
    case APPC_V_ALLOCATE: return "ALLOCATE";
    case APPC_V_CONFIRM: return "CONFIRM";
    case APPC_V_CONFIRMED: return "CONFIRMED";
    case APPC_V_DEALLOCATE: return "DEALLOCATE";
    case APPC_V_FLUSH: return "FLUSH";
    case 7: return "GET_ATTRIBUTES";
    case 8: return "GET_TYPE";
    case APPC_V_PREPARE_TO_RECEIVE: return "PREPARE_TO_RECEIVE";
    case APPC_V_RECEIVE_AND_WAIT: return "RECEIVE_AND_WAIT";
    case 12: return "RECEIVE_IMMEDIATE";
    case 13: return "RECEIVE_AND_POST";
    case APPC_V_REQUEST_TO_SEND: return "REQUEST_TO_SEND";
    case APPC_V_SEND_DATA: return "SEND_DATA";
    case 16: return "SEND_ERROR";
    case APPC_V_TEST_RTS: return "TEST_RTS";
    case APPC_V_TP_ENDED: return "TP_ENDED";
    case APPC_V_TP_STARTED: return "TP_STARTED";
    case APPC_V_CNOS: return "CNOS";
    case APPC_V_RECEIVE_ALLOCATE: return "RECEIVE_ALLOCATE";
    case APPC_V_GET_TP_PROPERTIES: return "GET_TP_PROPERTIES";
    case 24: return "SEND_CONVERSATION";
    default: return "?";
    }
}

// The program's file path as a TP name: letters upper-cased, every other
// character '.', the last 64 characters, blank-padded.
void program_name(char out[64])
{
    char path[1024];
    uint32_t n = BSS1_Info(27, path, sizeof path);
    if (n == 0 || n >= sizeof path)
        n = (uint32_t)strlen(strcpy(path, "SNASOCKETS"));
    const char *p = n > 64 ? path + n - 64 : path;
    uint32_t len = n > 64 ? 64 : n;
    memset(out, ' ', 64);
    for (uint32_t i = 0; i < len; ++i)
        out[i] = isalpha((unsigned char)p[i]) ? (char)toupper((unsigned char)p[i]) : '.';
}

void pab_ctor(void *block)
{
    RAS1_ENTRY_NAMED("JENC_NewPAB");
    JENC_pab_t *pab = static_cast<JENC_pab_t *>(block);
    APPC_startup_t data = {};
    int rc = WinAPPCStartup(0x0100, &data);
    if (rc) {
        RAS1_PRINTF(RAS1_ANY, "WinAPPCStartup(0x%X)\n", rc);
        return;
    }
    RAS1_PRINTF(RAS1_ANY, "APPC %d.%d: %s\n", data.version >> 8, data.version & 0xFF, data.description);
    pab->flags |= JENC_APPC;
    the_pab = pab;
    rc = WinCSVStartup(0x0100, &data);
    if (rc) {
        RAS1_PRINTF(RAS1_ANY, "WinCSVStartup(0x%X)\n", rc);
        return;
    }
    RAS1_PRINTF(RAS1_ANY, "CSV %d.%d: %s\n", data.version >> 8, data.version & 0xFF, data.description);
    pab->flags |= JENC_CSV;
    program_name(pab->program);
    if (RES1_Register(&pab->ccb_class, JENC_DestroyCCB, "JENC_ccb_t", 0) != 0) {
        RAS1_PRINTF(RAS1_ERROR, "Unable to register CCB resource class.\n");
        return;
    }
    if (RES1_Register(&pab->lu_class, JENC_DestroyLUB, "JENC_lub_t", 0) != 0) {
        RAS1_PRINTF(RAS1_ERROR, "Unable to register LUB resource class.\n");
        return;
    }
    static const uint32_t sizes[JENC_SIZES] = {4096, 8192, 16384, 32768, 65536};
    memcpy(pab->sizes, sizes, sizeof sizes);
    if (pthread_mutex_init(&pab->pool, nullptr) != 0 || pthread_key_create(&pab->tpkey, JENC_DestroyTPKEY) != 0)
        return;
    pab->flags |= JENC_READY;
}

BSS1_procdesc_t pab_desc = {sizeof(JENC_pab_t), pab_ctor, nullptr, 0, nullptr};

} // namespace

void JENC_KillLUB(JENC_lub_t *lub)
{
    if (!lub->handle || __atomic_exchange_n(&lub->dead, 1u, __ATOMIC_ACQ_REL))
        return;
    RES1_Destroy(lub->handle);
    RES1_Drop(lub->handle);
}

JENC_pab_t *JENC_NewPAB(void)
{
    return static_cast<JENC_pab_t *>(BSS1_RESOLVE_PROCESS(&pab_desc));
}

void JENC_Detach(void)
{
    if (!the_pab)
        return;
    if (the_pab->flags & JENC_CSV)
        WinCSVCleanup();
    if (the_pab->flags & JENC_APPC)
        WinAPPCCleanup();
}

uint32_t JENC_CallAPPC(JENC_verb_t *verb, uint16_t code)
{
    RAS1_ENTRY();
    verb->hdr.opcode = code;
    RAS1_DUMP(RAS1_FLOW, verb, 12, "Calling APPC\n");
    APPC(verb);
    RAS1_DUMP(RAS1_FLOW, verb, 12, "APPC returns\n");
    uint16_t primary = verb->hdr.primary_rc;
    uint32_t secondary = verb->hdr.secondary_rc;
    uint32_t cls;
    if (primary == APPC_RC_OK)
        RAS1_RETURN(0u);
    if (primary == APPC_RC_DEALLOC_NORMAL)
        RAS1_RETURN(COM1_DEALLOCATED);
    if (code == APPC_V_RECEIVE_ALLOCATE && primary == APPC_RC_STATE_CHECK && secondary == APPC_SC_RA_CANCELLED)
        RAS1_RETURN(COM1_DEALLOCATED);
    if (primary == APPC_RC_NOT_STARTED || primary == APPC_RC_STOPPED)
        cls = COM1_UNAVAILABLE;
    else if (code == APPC_V_TEST_RTS && primary == APPC_RC_UNSUCCESSFUL)
        RAS1_RETURN(COM1_DEALLOCATED);
    else
        cls = COM1_VERBERROR;
    if (RAS1_ON(RAS1_ERROR) && RAS1_ON(RAS1_STATE))
        RAS1_Printf(RAS1__scope.epb(), __LINE__, "APPC verb error: %s(0x%04X) pri-rc(0x%04X) sec-rc(0x%08lX)\n",
                    verb_name(code), code, primary, (unsigned long)secondary);
    RAS1_RETURN(cls);
}

uint32_t JENC_ExecLuVerb(JENC_lub_t *lub, JENC_verb_t *verb, uint16_t code)
{
    uint32_t cls = JENC_CallAPPC(verb, code);
    if (cls == COM1_UNAVAILABLE)
        JENC_KillLUB(lub);
    return cls;
}

uint32_t JENC_ExecConvVerb(JENC_ccb_t *ccb, JENC_verb_t *verb, uint16_t code)
{
    memcpy(verb->conv.tp_id, ccb->tp_id, 8);
    verb->conv.conv_id = ccb->conv_id;
    uint32_t cls = JENC_CallAPPC(verb, code);
    if (cls == COM1_UNAVAILABLE)
        JENC_KillLUB(ccb->lub);
    uint16_t primary = verb->hdr.primary_rc;
    if (primary >= 0x0005 && primary <= 0x0009) {
        // The conversation is over on the APPC side.
        ccb->conv_id = 0;
        JENC_KillCCB(ccb);
        if (primary == APPC_RC_DEALLOC_NORMAL)
            cls = COM1_DEALLOCATED;
    }
    return cls;
}

void JENC_KillCCB(JENC_ccb_t *ccb)
{
    if (!ccb->handle || __atomic_exchange_n(&ccb->dead, 1u, __ATOMIC_ACQ_REL))
        return;
    RES1_Destroy(ccb->handle);
    RES1_Drop(ccb->handle);
}

uint32_t JENC_StartTP(JENC_lub_t *lub, uint8_t tp_id[8])
{
    JENC_pab_t *pab = JENC_NewPAB();
    JENC_verb_t v = {};
    memcpy(v.tp_started.lu_alias, lub->alias, 8);
    memcpy(v.tp_started.tp_name, pab->program, 64);
    if (JENC_TranslateBuffer(v.tp_started.tp_name, 64, APPC_A_TO_E, APPC_CS_AE) != 0)
        return COM1_BADARG;
    uint32_t cls = JENC_ExecLuVerb(lub, &v, APPC_V_TP_STARTED);
    if (cls == 0)
        memcpy(tp_id, v.tp_started.tp_id, 8);
    return cls;
}

void JENC_StopTP(const uint8_t tp_id[8])
{
    static const uint8_t none[8] = {};
    if (memcmp(tp_id, none, 8) == 0)
        return;
    JENC_verb_t v = {};
    memcpy(v.tp_ended.tp_id, tp_id, 8);
    v.tp_ended.type = APPC_TP_HARD;
    JENC_CallAPPC(&v, APPC_V_TP_ENDED);
}

void *JENC_GetBuffer(uint32_t length, uint32_t *size)
{
    JENC_pab_t *pab = JENC_NewPAB();
    uint32_t i = 0;
    while (i < JENC_SIZES && pab->sizes[i] < length)
        ++i;
    if (i == JENC_SIZES || !(pab->flags & JENC_READY))
        return nullptr;
    // Each buffer carries its size class in front of the data.
    uint8_t *b;
    pthread_mutex_lock(&pab->pool);
    b = static_cast<uint8_t *>(pab->free[i]);
    if (b)
        pab->free[i] = *reinterpret_cast<void **>(b);
    pthread_mutex_unlock(&pab->pool);
    if (!b) {
        b = static_cast<uint8_t *>(malloc(16 + pab->sizes[i]));
        if (!b)
            return nullptr;
    }
    *reinterpret_cast<uint32_t *>(b + 8) = i;
    if (size)
        *size = pab->sizes[i];
    return b + 16;
}

void JENC_FreeBuffer(void *buffer)
{
    if (!buffer)
        return;
    JENC_pab_t *pab = JENC_NewPAB();
    uint8_t *b = static_cast<uint8_t *>(buffer) - 16;
    uint32_t i = *reinterpret_cast<uint32_t *>(b + 8);
    pthread_mutex_lock(&pab->pool);
    *reinterpret_cast<void **>(b) = pab->free[i];
    pab->free[i] = b;
    pthread_mutex_unlock(&pab->pool);
}

uint32_t JENC_TranslateBuffer(void *data, uint32_t length, uint8_t direction, uint8_t char_set)
{
    RAS1_ENTRY();
    uint8_t *p = static_cast<uint8_t *>(data);
    if (direction == APPC_A_TO_E && char_set == APPC_CS_A)
        for (uint32_t i = 0; i < length; ++i)
            p[i] = (uint8_t)toupper(p[i]);
    JENC_verb_t v = {};
    v.convert.hdr.opcode = APPC_V_CONVERT;
    v.convert.direction = direction;
    v.convert.char_set = char_set;
    v.convert.len = (uint16_t)length;
    v.convert.source = p;
    v.convert.target = p;
    ACSSVC_C(&v);
    if (v.hdr.primary_rc != APPC_RC_OK) {
        RAS1_DUMP(RAS1_ERROR, p, length, "APPC CONVERT verb error: Pri(%X) Sec(%lX)", v.hdr.primary_rc,
                  (unsigned long)v.hdr.secondary_rc);
        RAS1_RETURN(COM1_BADARG);
    }
    RAS1_RETURN(0u);
}

void JENC_DestroyLUB(void *data)
{
    JENC_lub_t *lub = static_cast<JENC_lub_t *>(data);
    JENC_StopTP(lub->tp_id);
    pthread_mutex_destroy(&lub->mutex);
    free(lub);
}

void JENC_DestroyCCB(void *data)
{
    JENC_ccb_t *ccb = static_cast<JENC_ccb_t *>(data);
    JENC_StopTP(ccb->tp_id);
    RES1_Drop(ccb->lub->handle);
    free(ccb);
}

void JENC_DestroyTPKEY(void *data)
{
    JENC_DestroyCCB(data);
}
