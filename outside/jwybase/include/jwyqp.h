// Script libraries: a library is a directory <data directory>/<name> (the
// data directory that keyed files use, JWY_DATA_DIR, else <home>/data), a
// member is a plain file in it. Library and member names are plain names:
// trailing blanks are dropped, and names holding "/", "\", ".." or a
// leading "." are refused, so a script never reads outside the data
// directory. Entries are listed in name order; lines come back blank-padded
// to 72 columns, without their line end, cut at the buffer's capacity.
#pragma once
#include "jwyapi.h"

enum : uint32_t {
    JWYQP_OK = 0,
    JWYQP_BadName = 1,    // empty or not a plain name
    JWYQP_NotFound = 2,   // no such library or member
    JWYQP_BadHandle = 3,  // a handle of another kind, or none
    JWYQP_End = 5,        // no further entry or line
    JWYQP_IO = 6,         // a read failed
    JWYQP_NoStorage = 7,
};

// Columns of a line that a script reader looks at.
enum : uint32_t { JWYQP_LINE_COLUMNS = 72 };

struct JWYQP_object;
typedef struct JWYQP_object *JWYQP_handle_t;

// {buffer, capacity, length in use}
typedef struct JWYQP_buffer {
    char *data;
    uint32_t capacity;
    uint32_t length;
} JWYQP_buffer_t;

// Opens a library (record length: kept, the lines are what they are).
JWY_API uint32_t jwyqpopd(const char *library, uint32_t reclen, JWYQP_handle_t *lib);
// The next member entry of the library, in name order; 5 at the end.
JWY_API uint32_t jwyqprdd(JWYQP_handle_t lib, JWYQP_handle_t *entry);
// The library name (blank-padded to 260 characters and terminated), the
// member name (terminated, at most 256) and the entry's attributes (0).
JWY_API uint32_t jwyqpqdr(JWYQP_handle_t entry, char library[261], char member[257], uint32_t *attributes);
// Opens the member of the entry for reading.
JWY_API uint32_t jwyqpopf(JWYQP_handle_t entry, JWYQP_handle_t *member);
// The next line into the buffer; 5 at the end of the member.
JWY_API uint32_t jwyqprdf(JWYQP_handle_t member, JWYQP_buffer_t *line);
JWY_API uint32_t jwyqpclf(JWYQP_handle_t member);
// Closes the library and frees its entries.
JWY_API uint32_t jwyqpcld(JWYQP_handle_t lib);

// 1 when the name (length bytes, trailing blanks ignored) is a plain name.
JWY_API int jwyqp_plain_name(const char *name, uint32_t length);
