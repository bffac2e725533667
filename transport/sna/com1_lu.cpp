// Local LUs of the conversation library: creating one (its own started
// TP, its network id and LU name), local transaction programs with their
// listener threads and the thread of each inbound conversation, and the
// session limits toward partners.
#include "jenc.h"
#include "bss1.h"

#include <stdlib.h>
#include <string.h>

RAS1_UNIT("JENC", "1.1");

namespace {

// A use of a live LU: 0, or 2 for a bad or destroyed handle.
uint32_t use_lub(RES1_handle_t handle, res1::use &u, JENC_lub_t **lub)
{
    JENC_pab_t *pab = JENC_NewPAB();
    if (!(pab->flags & JENC_READY) || u.take(handle, pab->lu_class, lub) != 0 ||
        __atomic_load_n(&(*lub)->dead, __ATOMIC_ACQUIRE))
        return COM1_BADLU;
    return 0;
}

void blank(char *field, uint32_t size, const char *text, uint32_t length)
{
    memset(field, ' ', size);
    memcpy(field, text, length < size ? length : size);
}

void *transaction_program(void *arg)
{
    JENC_ccb_t *ccb = static_cast<JENC_ccb_t *>(arg);
    pthread_setspecific(JENC_NewPAB()->tpkey, ccb);
    ccb->attach();
    return nullptr;
}

// The inbound conversation the last RECEIVE_ALLOCATE gave, on a thread of
// its own; false when neither block nor thread could be made.
bool start_inbound(JENC_tpdef_t *def, const APPC_receive_allocate_t &ra)
{
    RAS1_ENTRY_NAMED("ReceiveAllocate");
    JENC_lub_t *lub = def->lub;
    JENC_ccb_t *ccb = static_cast<JENC_ccb_t *>(calloc(1, sizeof(JENC_ccb_t)));
    if (!ccb)
        return false;
    ccb->lub = lub;
    ccb->conv_id = ra.conv_id;
    ccb->sync_level = ra.sync_level;
    ccb->attach = def->attach;
    memcpy(ccb->tp_id, ra.tp_id, 8);
    memcpy(ccb->fqplu_name, ra.fqplu_name, 17);
    memcpy(ccb->mode, ra.mode_name, 8);
    memcpy(ccb->tp_name, ra.tp_name, 64);
    JENC_TranslateBuffer(ccb->fqplu_name, 17, APPC_E_TO_A, APPC_CS_AE);
    JENC_TranslateBuffer(ccb->mode, 8, APPC_E_TO_A, APPC_CS_A);
    JENC_TranslateBuffer(ccb->tp_name, 64, APPC_E_TO_A, APPC_CS_AE);
    void *data = nullptr;
    RES1_Use(lub->handle, JENC_NewPAB()->lu_class, &data);
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
    pthread_t th;
    int rc = pthread_create(&th, &attr, transaction_program, ccb);
    pthread_attr_destroy(&attr);
    if (rc != 0) {
        RAS1_PRINTF(RAS1_ERROR, "Unable to create TP thread.\n");
        JENC_DestroyCCB(ccb);
    }
    return true;
}

// The listener of one local TP: takes its inbound conversations until
// RECEIVE_ALLOCATE fails for good.
void *receive_allocate(void *arg)
{
    RAS1_ENTRY_NAMED("ReceiveAllocate");
    JENC_tpdef_t *def = static_cast<JENC_tpdef_t *>(arg);
    JENC_lub_t *lub = def->lub;
    for (;;) {
        JENC_verb_t v = {};
        memcpy(v.receive_allocate.lu_alias, lub->alias, 8);
        memcpy(v.receive_allocate.tp_name, def->name, 64);
        uint32_t cls = JENC_TranslateBuffer(v.receive_allocate.tp_name, 64, APPC_A_TO_E, APPC_CS_AE);
        if (cls == 0)
            cls = JENC_ExecLuVerb(lub, &v, APPC_V_RECEIVE_ALLOCATE);
        if (cls == 0 && !start_inbound(def, v.receive_allocate))
            JENC_StopTP(v.receive_allocate.tp_id);
        bool again = cls == 0 || (v.hdr.primary_rc == APPC_RC_STATE_CHECK &&
                                  v.hdr.secondary_rc == APPC_SC_RA_BROKEN);
        if (!again || __atomic_load_n(&lub->dead, __ATOMIC_ACQUIRE))
            break;
    }
    RAS1_PRINTF(RAS1_STATE, "listener of TP %.64s ends\n", def->name);
    pthread_mutex_lock(&lub->mutex);
    if (def->next == def) {
        lub->tps = nullptr;
    } else {
        def->prev->next = def->next;
        def->next->prev = def->prev;
        if (lub->tps == def)
            lub->tps = def->next;
    }
    pthread_mutex_unlock(&lub->mutex);
    free(def);
    RES1_Drop(lub->handle);
    return nullptr;
}

uint32_t session_limit(RES1_handle_t lu, const char *partner, uint32_t plen, const char *mode, uint32_t mlen,
                       uint8_t reset, uint32_t limit, uint32_t source, uint32_t target, uint8_t drain)
{
    res1::use u;
    JENC_lub_t *lub;
    if (use_lub(lu, u, &lub))
        return COM1_BADLU;
    if (plen == 0 || plen > 17 || mlen > 8)
        return COM1_BADARG;
    JENC_verb_t v = {};
    memcpy(v.cnos.lu_alias, lub->alias, 8);
    blank(v.cnos.mode_name, 8, mode, mlen);
    blank(v.cnos.fqplu_name, 17, partner, plen);
    if (JENC_TranslateBuffer(v.cnos.mode_name, 8, APPC_A_TO_E, APPC_CS_A) ||
        JENC_TranslateBuffer(v.cnos.fqplu_name, 17, APPC_A_TO_E, APPC_CS_AE))
        return COM1_BADARG;
    v.cnos.reset = reset;
    v.cnos.drain = drain;
    v.cnos.session_limit = (uint16_t)limit;
    v.cnos.source_winners = (uint16_t)source;
    v.cnos.target_winners = (uint16_t)target;
    return JENC_ExecLuVerb(lub, &v, APPC_V_CNOS);
}

} // namespace

uint32_t COM1_CreateLocalLu(RES1_handle_t *lu, const char *alias, uint32_t length)
{
    RAS1_ENTRY();
    *lu = 0;
    JENC_pab_t *pab = JENC_NewPAB();
    if (!(pab->flags & JENC_READY)) {
        RAS1_PRINTF(RAS1_ERROR, "Component unavailable\n");
        RAS1_RETURN(COM1_UNAVAILABLE);
    }
    if (length > 8) {
        RAS1_PRINTF(RAS1_ERROR, "Alias name too long: %u\n", length);
        RAS1_RETURN(COM1_BADARG);
    }
    JENC_lub_t *lub = static_cast<JENC_lub_t *>(calloc(1, sizeof(JENC_lub_t)));
    if (!lub) {
        RAS1_PRINTF(RAS1_ERROR, "Can't allocate JENC_lub_t\n");
        RAS1_RETURN(COM1_NOMEMORY);
    }
    pthread_mutex_init(&lub->mutex, nullptr);
    if (length)
        blank(lub->alias, 8, alias, length);
    uint32_t cls = JENC_StartTP(lub, lub->tp_id);
    if (cls) {
        JENC_DestroyLUB(lub);
        RAS1_RETURN(cls);
    }
    if (RES1_Create(&lub->handle, pab->lu_class, 0, lub) != 0) {
        JENC_DestroyLUB(lub);
        RAS1_RETURN(COM1_NOMEMORY);
    }
    JENC_verb_t v = {};
    memcpy(v.tp_properties.tp_id, lub->tp_id, 8);
    cls = JENC_ExecLuVerb(lub, &v, APPC_V_GET_TP_PROPERTIES);
    if (cls == 0)
        cls = JENC_TranslateBuffer(v.tp_properties.fqlu_name, 17, APPC_E_TO_A, APPC_CS_AE);
    const char *fq = v.tp_properties.fqlu_name;
    const char *dot = static_cast<const char *>(memchr(fq, '.', 17));
    if (cls == 0 && !dot)
        cls = COM1_VERBERROR;
    if (cls) {
        JENC_KillLUB(lub);
        RAS1_RETURN(cls);
    }
    uint32_t n = (uint32_t)(dot - fq), m = 17 - n - 1;
    while (n && fq[n - 1] == ' ')
        --n;
    while (m && dot[m] == ' ')
        --m;
    lub->netid_len = n > 8 ? 8 : n;
    memcpy(lub->netid, fq, lub->netid_len);
    lub->luname_len = m > 8 ? 8 : m;
    memcpy(lub->luname, dot + 1, lub->luname_len);
    RAS1_PRINTF(RAS1_STATE, "TP_STARTED on %.*s.%.*s\n", (int)lub->netid_len, lub->netid, (int)lub->luname_len,
                lub->luname);
    *lu = lub->handle;
    RAS1_RETURN(0u);
}

uint32_t COM1_QueryNetworkInfo(RES1_handle_t lu, char *netid, uint32_t *netid_len, char *luname,
                               uint32_t *luname_len)
{
    res1::use u;
    JENC_lub_t *lub;
    if (use_lub(lu, u, &lub))
        return COM1_BADLU;
    if (*netid_len < lub->netid_len || *luname_len < lub->luname_len)
        return COM1_BADARG;
    memcpy(netid, lub->netid, lub->netid_len);
    *netid_len = lub->netid_len;
    memcpy(luname, lub->luname, lub->luname_len);
    *luname_len = lub->luname_len;
    return 0;
}

uint32_t COM1_DefineLocalTp(RES1_handle_t lu, const char *name, uint32_t length, void *, COM1_attach_t attach)
{
    RAS1_ENTRY();
    res1::use u;
    JENC_lub_t *lub;
    if (use_lub(lu, u, &lub))
        RAS1_RETURN(COM1_BADLU);
    if (length == 0 || length > 64)
        RAS1_RETURN(COM1_BADARG);
    char padded[64];
    blank(padded, 64, name, length);
    pthread_mutex_lock(&lub->mutex);
    JENC_tpdef_t *d = lub->tps;
    do {
        if (d && memcmp(d->name, padded, 64) == 0) {
            pthread_mutex_unlock(&lub->mutex);
            RAS1_RETURN(COM1_DUPTP);
        }
        d = d ? d->next : nullptr;
    } while (d && d != lub->tps);
    JENC_tpdef_t *def = static_cast<JENC_tpdef_t *>(calloc(1, sizeof(JENC_tpdef_t)));
    if (!def) {
        pthread_mutex_unlock(&lub->mutex);
        RAS1_RETURN(COM1_NOMEMORY);
    }
    def->lub = lub;
    def->attach = attach;
    memcpy(def->name, padded, 64);
    if (!lub->tps) {
        def->next = def->prev = def;
        lub->tps = def;
    } else {
        def->prev = lub->tps->prev;
        def->next = lub->tps;
        lub->tps->prev->next = def;
        lub->tps->prev = def;
    }
    // The listener holds a use of the LU for as long as it runs.
    void *data = nullptr;
    RES1_Use(lu, JENC_NewPAB()->lu_class, &data);
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
    int rc = pthread_create(&def->listener, &attr, receive_allocate, def);
    pthread_attr_destroy(&attr);
    if (rc != 0) {
        if (def->next == def) {
            lub->tps = nullptr;
        } else {
            def->prev->next = def->next;
            def->next->prev = def->prev;
        }
        pthread_mutex_unlock(&lub->mutex);
        free(def);
        RES1_Drop(lu);
        RAS1_RETURN(COM1_NOMEMORY);
    }
    pthread_mutex_unlock(&lub->mutex);
    RAS1_RETURN(0u);
}

uint32_t COM1_DefineMode(RES1_handle_t, const char *, uint32_t) { return 0; }
uint32_t COM1_DefinePartnerLu(RES1_handle_t, const char *, uint32_t) { return 0; }

uint32_t COM1_InitializeSessionLimit(RES1_handle_t lu, const char *partner, uint32_t plen, const char *mode,
                                     uint32_t mlen, uint32_t limit, uint32_t source_winners,
                                     uint32_t target_winners)
{
    return session_limit(lu, partner, plen, mode, mlen, 0, limit, source_winners, target_winners, 0);
}

uint32_t COM1_ResetSessionLimit(RES1_handle_t lu, const char *partner, uint32_t plen, const char *mode,
                                uint32_t mlen, uint32_t drain)
{
    return session_limit(lu, partner, plen, mode, mlen, 1, 0, 0, 0, drain == 1);
}

uint32_t COM1_ReceiveAllocate(void *, RES1_handle_t *conv)
{
    RAS1_ENTRY();
    *conv = 0;
    JENC_pab_t *pab = JENC_NewPAB();
    if (!(pab->flags & JENC_READY))
        RAS1_RETURN(COM1_NOINBOUND);
    JENC_ccb_t *ccb = static_cast<JENC_ccb_t *>(pthread_getspecific(pab->tpkey));
    if (!ccb)
        RAS1_RETURN(COM1_NOINBOUND);
    RES1_handle_t h = 0;
    if (RES1_Create(&h, pab->ccb_class, ccb->lub->handle, ccb) != 0)
        RAS1_RETURN(COM1_NOMEMORY);
    ccb->handle = h;
    pthread_setspecific(pab->tpkey, nullptr);
    *conv = h;
    RAS1_RETURN(0u);
}
