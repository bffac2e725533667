// The advice that the distribution and advisory locators read (built by
// the engine), the services they reach it and the cursors through, and
// their work areas, shared with their tests.
#pragma once
#include "jmbsqlda.h"
#include "prbint.h"

namespace jmbprb {

// A remote cursor's information block.
struct CursorInfo {
    uint32_t name_length;
    const char *name;           // the remote server's name
    uint32_t path_length;
    const char *path;           // its path specification
    uint32_t flags;             // bit 0: the remote data is UTF-8
};

// The advice of a distributed request.
struct DistAdvice {
    uint32_t count;
    CursorInfo **info;
    sqlda **areas;
    JMB_Handle *requests;
    uint32_t *statuses;         // 517: the remote request stopped at its row limit
};

// The advice of an advisory source.
struct AdvAdvice {
    const char *first;          // 8 bytes
    const char *second;         // 8 bytes
    const char **names;         // [0] the subject, [i + 1] cursor i; null: none
    const char **texts;
    uint32_t count;             // cursors
    JMB_Handle *cursors;
    char flag;                  // "N": nothing to explain by cursors
};

// The distribution work area (one per request).
struct DistWork {
    int32_t rows;
    uint32_t cursor;
    DistAdvice *advice;
    sqlda *area;
    CursorInfo *info;
    JMB_Handle request;
    uint32_t flags;             // 0x01 limit, 0x20 code page 367, 0x40 code page 1208, 0x80 translated columns
    bool own_storage;
};

// The advisory row (663 bytes).
struct __attribute__((packed)) AdvRow {
    char first[8];
    char second[8];
    char subject[32];
    int16_t sqltype;
    char column[32];
    int16_t sqllen;
    int16_t position;
    char flag;
    char value[64];
    char text[512];             // the cursor's name, and its text from offset 184 of the row
};
static_assert(sizeof(AdvRow) == 663);
static_assert(offsetof(AdvRow, sqltype) == 48 && offsetof(AdvRow, column) == 50 && offsetof(AdvRow, sqllen) == 82);
static_assert(offsetof(AdvRow, position) == 84 && offsetof(AdvRow, flag) == 86 && offsetof(AdvRow, value) == 87);
static_assert(offsetof(AdvRow, text) == 151);

// The SQL client calls on a cursor (replaceable by the tests).
struct CursorClient {
    uint32_t (*output)(uint32_t word, void *request, sqlda **out);
    uint32_t (*open)(uint32_t word, void *request, sqlda *input);
    uint32_t (*fetch)(uint32_t word, void *request, sqlda *out);
};
void SetCursorClient(const CursorClient *client);   // null: the SQL1 client
const CursorClient &Cursors();

// The advice of a source through the probe services (word 8).
uint32_t Advise(uint32_t check, void *source, void **advice);

// The status reported for a failed fetch of a cursor (bit 0x04000000 set;
// communication failures also go to the operator as JMBRU001).
uint32_t StatusMapper(uint32_t status, const CursorInfo *info);

} // namespace jmbprb
