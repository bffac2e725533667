// The remote procedure call runtime JQT: statuses, the runtime's common
// services (status recording, transport status mapping, abort, storage and
// packet storage, the stub clean-up protocol), status texts, operator
// messages and the command-word helpers of the broker programs.
// UUIDs and socket addresses are in jqtu.h, data representation in
// jqtr1.h, the datagram packet layer in jqtpkt.h; this header includes them.
#pragma once
#include "jvoapi.h"
#include "ras1.h"
#include "pfm1.h"

// --- statuses ------------------------------------------------------------------
enum : uint32_t {
#define JQT_STATUS(code, name, text) name = code,
#include "jqt_status.def"
#undef JQT_STATUS
};

// --- runtime services -------------------------------------------------------------
struct JQT0_sdb;
// The shared-settings reference of the runtime anchor; the first call runs
// the once-per-process set-up.
JVO_API struct JQT0_sdb **JQT0_Defaults(void);
// Records a status in the trace (its status line) for the caller; returns it.
JVO_API uint32_t JQT0_Code(RAS1_epb_t *epb, uint32_t line, uint32_t status);
// Writes the reason to the trace and ends the process abnormally.
JVO_API void JQT0_Abort(RAS1_epb_t *epb, uint32_t line, const char *reason) __attribute__((noreturn));
// The RPC status that corresponds to a transport status.
JVO_API uint32_t JQT0_StatusJEN(RAS1_epb_t *epb, uint32_t line, uint32_t status);
// Applies debug level 0..7 to the trace filter of the component "NCS".
JVO_API void JQT0_Debug(uint32_t level);
// Drops the protocol of a datagram protocol sequence from an address text
// ("ip.udp:#h[1]" -> "ip:#h[1]"); the new length when it shortened the text, else 0.
JVO_API uint32_t JQTK_NormalizeFamilyName(char *text, uint32_t *length);
// The library's build record; its last value is the driver identifier.
JVO_API RAS1_build_t *JQT0_BuildRecord(void);

#define JQT0_CODE(status) JQT0_Code(RAS1__scope.epb(), __LINE__, (status))
#define JQT0_STATUSJEN(status) JQT0_StatusJEN(RAS1__scope.epb(), __LINE__, (status))

// Storage: rpc__malloc raises JQT1_STC_CANT_MALLOC through the caller's
// recovery frames instead of returning null (null only for size 0).
JVO_API void *rpc__malloc(uint32_t size);
JVO_API void rpc__free(void *storage);
// Room for the 80-byte header in front of a body of the given length.
JVO_API void *rpc__alloc_pkt(uint32_t body_length);
JVO_API void rpc__free_pkt(void *packet);
// A length of 0xFFFFFFFF copies nothing.
JVO_API void rpc__block_copy(const void *source, void *destination, uint32_t length);

// The stub clean-up protocol over the base services' frames. A stub calls
// pfm___cleanup(0, &frame) to link its frame (result PFM1_ARMED: run the
// call); when a raise reaches it (a caught pfm1::fault), pfm___cleanup(status,
// &frame) gives the status to report (a raise of 0 gives 0).
JVO_API uint32_t pfm___cleanup(uint32_t value, PFM1_frame_t *frame);

// --- status texts --------------------------------------------------------------------
// "ncs", the status name and text, each cut to its buffer size (a text that
// fills its buffer is not terminated); unknown statuses give empty name and text.
JVO_API void error__c_get_text(uint32_t status, char *subsystem, uint32_t subsystem_size, char *name,
                               uint32_t name_size, char *text, uint32_t text_size);
// The status line, e.g. status=1c010001, "call communications failure",
// ncs/JQT1_STC_COMM_FAILURE, into a buffer of at least 512 bytes.
JVO_API char *error__c_text(uint32_t status, char *buffer, uint32_t size);
// Message JQT00004 with the place, the number and the status line.
JVO_API void JQTR0_StatusPrint(const char *place, int32_t number, uint32_t status);

// --- operator messages and command words ------------------------------------------------
enum : uint32_t {
    JQTM_BIND_COMPLETE = 0,        // "JQT00001 Bind complete: %.*s[%lu]"
    JQTM_LLB_ACTIVE = 1,           // "JQT00002 LLB service is active"
    JQTM_GLB_ACTIVE = 2,           // "JQT00003 GLB service is active"
    JQTM_STATUS = 3,               // "JQT00004 %s(%d): %s"
    JQTM_FAMILY_UNAVAILABLE = 4,   // "JQT00005 Family unavailable: %.*s"
    JQTM_NO_FAMILIES = 5,          // "JQT00006 No families available"
    JQTM_FAMILY_LIMIT = 6,         // "JQT00007 Family limit exceeded: %.*s"
    JQTM_NO_LOCATION_SERVER = 7,   // "JQT00008 Unable to create location server, status %08lX"
};
// Formats message 0..7 with its arguments and writes it to standard output;
// a text longer than 511 characters is cut to 511.
JVO_API void JQTM1_WriteMessage(uint32_t index, ...);
// The console writer behind JQTM1_WriteMessage.
JVO_API void JQTM1_MESSAGECONSOLE(uint32_t index, const char *format, va_list args) JVO_PRINTF(2, 0);
// Splits a modifiable command text into words (quotes removed from the text).
// The words live in one per-process store until the next call. Returns 0,
// or JQT1_STC_STRING_TOO_LONG (count 0) for a text that needs more than 255
// words or 512 bytes of word text.
JVO_API uint32_t JQTM0_ArgsGet(char *text, uint32_t *count, char ***words);
// 1 when typed is a leading part of command with at least minimum characters.
JVO_API uint8_t JQTM0_MatchCommand(const char *command, const char *typed, int32_t minimum);

#include "jqtu.h"
#include "jqtr1.h"
#include "jqtpkt.h"
