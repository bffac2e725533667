// Console command sets and sessions. A component registers a named set with
// a description and either one handler for the whole set or a list of
// subcommands; a console front end opens a session, executes command lines
// in it and fetches the text output the handlers wrote into the session's
// format stream.
#pragma once
#include "jvoapi.h"
#include "bss1fmt.h"
#include "lex1.h"

typedef struct CRF1_call CRF1_call_t;          // call block handed to every handler

// A set or subcommand handler: its status becomes the result of CRF1_Execute.
typedef uint32_t (*CRF1_handler_t)(LEX1_list_t *args, BSS1_format_t *out, CRF1_call_t *call);

// Call block.
struct CRF1_call {
    uint32_t size;        // sizeof(CRF1_call_t)
    void *set_user;       // the command set's user data
    void *sub_user;       // the subcommand's user data (NULL for a set handler)
    uint32_t session;     // the session handle
};

// Statuses of the console operations (handlers return their own).
enum : uint32_t {
    CRF1_InvalidSession = 1,    // CRF1_Execute, CRF1_Fetch, CRF1_Delete
    CRF1_InvalidSet = 2,        // CRF1_Subcommand, CRF1_Unregister
    CRF1_NoStorage = 3,
    CRF1_NoHandle = 4,
    CRF1_NotReady = 5,
    CRF1_Exists = 6,            // a set or subcommand of that name exists
    CRF1_NoScanner = 7,
    CRF1_NoFormat = 8,
    CRF1_Ambiguous = 9,
    CRF1_NotFound = 10,
    CRF1_NoOutput = 13,
    CRF1_OutputLost = 14,       // a waiting count without output blocks
    CRF1_SetHandler = 15,       // the set has its own handler
};

// Registers a set; handle may be NULL (then the set has no handle). Lengths
// of 0 mean NUL-terminated texts. 0; 6; 3; 4; 2 for an empty name.
JVO_API uint32_t CRF1_Register(uint32_t *handle, CRF1_handler_t handler, void *user,
                               const char *name, uint32_t namelen,
                               const char *description, uint32_t desclen);
// Adds a subcommand (listed newest first). 0; 2; 15; 6; 3.
JVO_API uint32_t CRF1_Subcommand(uint32_t set, CRF1_handler_t handler, void *user,
                                 const char *name, uint32_t namelen,
                                 const char *description, uint32_t desclen);
// Removes a set once its last use ends. 0; 2.
JVO_API uint32_t CRF1_Unregister(uint32_t set);

// Opens a session. 0; 5; 3; 4; 8.
JVO_API uint32_t CRF1_New(uint32_t *session);
// Runs one command line (length -1: NUL-terminated); waiting receives the
// bytes of output ready to fetch. The handler's status, or 1, 7, 9, 10 or a
// scanner status.
JVO_API uint32_t CRF1_Execute(uint32_t session, const char *line, int32_t length, uint32_t *waiting);
// Copies waiting output, at most length bytes. 0; 1; 13; 14.
JVO_API uint32_t CRF1_Fetch(uint32_t session, char *buffer, uint32_t length, uint32_t *copied);
// Ends a session. 0; 1.
JVO_API uint32_t CRF1_Delete(uint32_t session);
