// Error records, first-failure data, error and notice trace lines, the trace
// command, and the operator message base.
#pragma once
#include "jwyapi.h"
#include "ras1.h"

// The calling thread's last error record.
typedef struct JWY_errec {
    uint32_t status;         // the status a routine raises when it abends on its own account
    uint32_t reason;
    uint32_t line;           // source line of the last error line
    char unit[64];           // source (trace unit) of the last error line
    char text[256];          // the last error line, cut
} JWY_errec_t;

// Formats a first-failure data item into a dump line (buffer, size).
typedef void (*JWY_fdi_callback_t)(const void *object, const void *area, uint32_t length,
                                   char *buffer, uint32_t size);

JWY_API JWY_errec_t *jwyerec(void);
// Per-thread set-up and clean-up around a thread routine.
JWY_API uint32_t jwyercm(void);
JWY_API void jwyerdm(void);
// Registers a data item [area, end) shown in the abend report of the
// current recovery frame (frame may be NULL: the thread's items). count:
// how many times callback (when given) formats it. 0, or 1 when the
// thread's list is full.
JWY_API uint32_t jwyerfdi(const char *source, int32_t id, const void *area, const void *end,
                          JWY_fdi_callback_t callback, const void *object, uint32_t count,
                          uint32_t line, void *frame);
// Drops the items registered for a frame (NULL: all of the thread).
JWY_API void jwyerfdd(void *frame);
// Writes the thread's first-failure data items to a trace line each.
JWY_API void jwyerfdw(void);

// An error line: the error record and a trace line, whatever the classes.
JWY_API void jwytrerr(RAS1_epb_t *epb, uint32_t line, const char *format, ...) JWY_PRINTF(3, 4);
// A notice line of class 20 or 30 (30 is written only when the unit traces
// STATE or DETAIL).
JWY_API void jwytrnot(RAS1_epb_t *epb, uint32_t line, uint32_t cls, const char *format, ...) JWY_PRINTF(4, 5);
// Traces an argument (a dump of size bytes at address).
JWY_API void jwytrarg(RAS1_epb_t *epb, uint32_t line, uint32_t size, const void *address);
// A trace filter specification, as RAS1's filter command takes it. 0 when
// the settings changed.
JWY_API uint32_t jwytrcmd(const char *text, uint32_t length);

// Message base: "ID text" lines with %1 ... %9 inserts, in <home>/etc,
// named by RVJ_MSGBASE (default "JKWMSENU").
enum : uint32_t {
    JWYMS_OK = 0,
    JWYMS_NotOpen = 1,
    JWYMS_NotFound = 5,      // no message with that id
    JWYMS_BadName = 6,
};
// Opens the message base of that name (length may be 0 for the setting).
// A missing file is not an error: messages then carry only id and inserts.
JWY_API uint32_t jwymsom(const char *name, uint32_t length);
// Issues a message: count inserts (const char *) follow.
JWY_API uint32_t jwymswm(const char *id, uint32_t count, ...);
JWY_API uint32_t jwymscm(void);
// The message text with inserts placed (for tests and the log writer):
// the length written, cut at size-1, zero-terminated.
JWY_API uint32_t jwymsfm(const char *id, uint32_t count, const char *const *inserts, char *buffer, uint32_t size);
// Where issued messages are also appended (the message log); NULL stops it.
JWY_API void jwymslg(const char *path);
