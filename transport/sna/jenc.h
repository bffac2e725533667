// The SNA transport module JENC (internal header): the conversation
// library (COM1_ operations over the APPC verbs: local LUs, transaction
// programs, conversations, a buffer pool and ASCII/EBCDIC translation) and
// the pipe provider (JENA_ operations and PipeTP) that carries the pipe
// protocol over those conversations. The module exports nothing; its
// tests link these parts directly.
#pragma once
#include <pthread.h>
#include <stdint.h>
#include "appc.h"
#include "ras1.h"
#include "res1.h"
#include "../pipes/jenp.h"

// Status numbers of the conversation operations.
enum : uint32_t {
    COM1_OK = 0, COM1_BADARG = 1, COM1_BADLU = 2, COM1_DUPTP = 4, COM1_NOINBOUND = 5, COM1_INCOMPLETE = 6,
    COM1_NOMEMORY = 7, COM1_UNAVAILABLE = 8, COM1_VERBERROR = 9, COM1_DEALLOCATED = 10,
};

// Every verb block the module issues.
typedef union JENC_verb {
    APPC_hdr_t hdr;
    APPC_conv_t conv;
    APPC_tp_started_t tp_started;
    APPC_tp_ended_t tp_ended;
    APPC_get_tp_properties_t tp_properties;
    APPC_allocate_t allocate;
    APPC_send_data_t send_data;
    APPC_receive_and_wait_t receive;
    APPC_confirm_t confirm;
    APPC_prepare_to_receive_t prepare;
    APPC_deallocate_t deallocate;
    APPC_receive_allocate_t receive_allocate;
    APPC_cnos_t cnos;
    APPC_convert_t convert;
} JENC_verb_t;

typedef void (*COM1_attach_t)(void);

// Per-process anchor.
enum : uint32_t { JENC_READY = 1, JENC_APPC = 2, JENC_CSV = 4 };
enum : uint32_t { JENC_SIZES = 5 };
typedef struct JENC_pab {
    RES1_handle_t lu_class;
    RES1_handle_t ccb_class;
    char program[64];                   // TP name of the LU's own TPs, ASCII
    uint32_t sizes[JENC_SIZES];
    void *free[JENC_SIZES];             // free buffers, linked through their first word
    pthread_mutex_t pool;
    pthread_key_t tpkey;
    uint32_t flags;
} JENC_pab_t;

typedef struct JENC_tpdef JENC_tpdef_t;

// Local LU (a resource of the LU class).
typedef struct JENC_lub {
    RES1_handle_t handle;
    pthread_mutex_t mutex;              // the TP list and the LU's TP identifier
    JENC_tpdef_t *tps;                  // circular
    char alias[8];                      // blank-padded; all zero for the default LU
    uint8_t tp_id[8];                   // the started TP for the next outbound conversation
    char netid[8];
    uint32_t netid_len;
    char luname[8];
    uint32_t luname_len;
    uint32_t dead;                      // set once the LU is destroyed
} JENC_lub_t;

// Conversation (a resource of the conversation class, owned by its LU).
typedef struct JENC_ccb {
    RES1_handle_t handle;               // 0 while it waits for its TP thread
    JENC_lub_t *lub;                    // holds one use of the LU
    uint32_t conv_id;
    COM1_attach_t attach;
    char plu_alias[8];                  // blank-padded, or zero
    char fqplu_name[17];                // blank-padded, or zero
    char mode[8];
    char tp_name[64];
    uint8_t sync_level;
    uint8_t tp_id[8];
    uint32_t dead;
} JENC_ccb_t;

struct JENC_tpdef {
    JENC_tpdef_t *next, *prev;
    JENC_lub_t *lub;
    COM1_attach_t attach;
    pthread_t listener;
    char name[64];
};

// The pipe provider's data in a pipe channel.
typedef struct JENA_channel {
    RES1_handle_t conversation;         // 0 when none
    uint32_t what_received;
    uint32_t status_received;
    uint32_t rts;
} JENA_channel_t;

// --- conversation library ------------------------------------------------------------
JENC_pab_t *JENC_NewPAB(void);
uint32_t COM1_CreateLocalLu(RES1_handle_t *lu, const char *alias, uint32_t length);
uint32_t COM1_QueryNetworkInfo(RES1_handle_t lu, char *netid, uint32_t *netid_len, char *luname,
                               uint32_t *luname_len);
uint32_t COM1_DefineLocalTp(RES1_handle_t lu, const char *name, uint32_t length, void *unused,
                            COM1_attach_t attach);
uint32_t COM1_DefineMode(RES1_handle_t lu, const char *mode, uint32_t length);
uint32_t COM1_DefinePartnerLu(RES1_handle_t lu, const char *name, uint32_t length);
uint32_t COM1_InitializeSessionLimit(RES1_handle_t lu, const char *partner, uint32_t plen, const char *mode,
                                     uint32_t mlen, uint32_t limit, uint32_t source_winners,
                                     uint32_t target_winners);
uint32_t COM1_ResetSessionLimit(RES1_handle_t lu, const char *partner, uint32_t plen, const char *mode,
                                uint32_t mlen, uint32_t drain);
uint32_t COM1_CreateConversation(RES1_handle_t lu, RES1_handle_t *conv, void *unused);
uint32_t COM1_SetTpName(RES1_handle_t conv, const char *name, uint32_t length);
uint32_t COM1_SetModeName(RES1_handle_t conv, const char *name, uint32_t length);
uint32_t COM1_SetPartnerLuName(RES1_handle_t conv, const char *name, uint32_t length);
uint32_t COM1_SetSyncLevel(RES1_handle_t conv, uint32_t level);
uint32_t COM1_Allocate(RES1_handle_t conv);
uint32_t COM1_SendData(RES1_handle_t conv, const void *data, uint32_t length, uint32_t *rts);
uint32_t COM1_Receive(RES1_handle_t conv, void *buffer, uint32_t length, uint32_t *what, uint32_t *received,
                      uint32_t *status, uint32_t *rts);
uint32_t COM1_Flush(RES1_handle_t conv);
uint32_t COM1_PrepareToReceive(RES1_handle_t conv);
uint32_t COM1_Confirmed(RES1_handle_t conv);
uint32_t COM1_Deallocate(RES1_handle_t conv);
uint32_t COM1_TerminateConversation(RES1_handle_t conv);
uint32_t COM1_ReceiveAllocate(void *unused, RES1_handle_t *conv);

// Internals.
uint32_t JENC_CallAPPC(JENC_verb_t *verb, uint16_t code);
uint32_t JENC_ExecConvVerb(JENC_ccb_t *ccb, JENC_verb_t *verb, uint16_t code);
uint32_t JENC_ExecLuVerb(JENC_lub_t *lub, JENC_verb_t *verb, uint16_t code);
uint32_t JENC_StartTP(JENC_lub_t *lub, uint8_t tp_id[8]);
void JENC_StopTP(const uint8_t tp_id[8]);
// The smallest pool size that holds the length, its capacity in *size;
// nullptr above the largest size or without storage.
void *JENC_GetBuffer(uint32_t length, uint32_t *size);
void JENC_FreeBuffer(void *buffer);
uint32_t JENC_TranslateBuffer(void *data, uint32_t length, uint8_t direction, uint8_t char_set);
// Ends a conversation from this side: its resource is destroyed (once).
void JENC_KillCCB(JENC_ccb_t *ccb);
// The LU is gone with its APPC subsystem: later operations on it give 2.
void JENC_KillLUB(JENC_lub_t *lub);
void JENC_DestroyLUB(void *lub);
void JENC_DestroyCCB(void *ccb);
void JENC_DestroyTPKEY(void *ccb);

// --- pipe provider ----------------------------------------------------------------------
uint32_t JENA_Open(JENP_vctx_t *ctx, uint32_t protocol, uint32_t capacity, JEN1_caddr_t **cursor);
uint32_t JENA_PipeStatus(JENP_vctx_t *ctx, JENP_pcb_t *pcb, uint32_t event);
uint32_t JENA_NewChannel(JENP_vctx_t *ctx, JEN1_caddr_t *partner, JEN0_epool_t **pool);
uint32_t JENA_Send(JENP_vctx_t *ctx, uint8_t *data, uint32_t length, uint32_t flags);
uint32_t JENA_Receive(JENP_vctx_t *ctx, uint8_t *buffer, uint32_t size, uint32_t *length, uint32_t mode);
uint32_t JENA_DeleteChannel(JENP_vctx_t *ctx);
void PipeTP(void);
// The provider vector registered as "com1".
extern const JENP_pvt_t JENA_vector;
// Called when the module is unloaded: ends the use of the verb interfaces.
void JENC_Detach(void);
