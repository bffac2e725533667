// The SQL descriptor area: the in-memory `sqlda`/`sqlvar` that host
// variables travel in between the data server's modules, and its 68-byte
// wire form. In memory the entries keep the documented field order with
// native pointers, so sqldabc = 16 + n * sizeof(sqlvar); on the wire each
// entry is 68 bytes, written field by field with the two pointer slots as
// zero (a peer never receives our addresses).
#pragma once
#include "jmbapi.h"
#include <stddef.h>

// Data type codes; an odd code is the even one with nulls allowed.
enum : int16_t {
    SQL_TYP_UINT = 2,          // unsigned, 16-bit when the length is 2, else 32-bit
    SQL_TYP_VARCHAR = 448,
    SQL_TYP_CHAR = 452,
    SQL_TYP_LONGVAR = 456,
    SQL_TYP_CSTR = 460,
    SQL_TYP_FLOAT = 480,
    SQL_TYP_NUMERIC = 484,
    SQL_TYP_INTEGER = 496,
    SQL_TYP_SMALL = 500,
    SQL_TYP_UBINARY = 1006,
    SQL_TYP_UBINARY2 = 1008,
    SQL_TYP_FIXROW_CHAR = 1014,   // character variables of a fixed-row buffer
    SQL_TYP_VARUTF8 = 1018,
    SQL_TYP_FIXUTF8 = 1022,
};

struct sqlvar {
    int16_t sqltype;       // data type code
    int16_t sqllen;        // current length of the value at sqldata
    int16_t sqlmlen;       // room behind sqldata
    int16_t rowoffset;     // place in a block-mode rowset record
    char reserved1[8];
    void *sqldata;
    char reserved2[12];
    int16_t *sqlind;       // 0 present, -1 null; read-only for readers
    int16_t sqlnamel;
    char sqlname[30];      // not terminated
};

struct sqlda {
    char sqldaid[8];       // "SQLDA" and three zero bytes
    int32_t sqldabc;       // 16 + sqln * sizeof(struct sqlvar)
    int16_t sqln;          // entries allocated
    int16_t sqld;          // entries in use
    struct sqlvar sqlvar[1];
};

static_assert(offsetof(sqlvar, sqltype) == 0);
static_assert(offsetof(sqlvar, sqllen) == 2);
static_assert(offsetof(sqlvar, sqlmlen) == 4);
static_assert(offsetof(sqlvar, rowoffset) == 6);
static_assert(offsetof(sqlvar, reserved1) == 8);
static_assert(offsetof(sqlvar, sqldata) == 16);
static_assert(offsetof(sqlvar, sqlind) < offsetof(sqlvar, sqlnamel));
static_assert(offsetof(sqlvar, sqlname) == offsetof(sqlvar, sqlnamel) + 2);
static_assert(offsetof(sqlda, sqldabc) == 8);
static_assert(offsetof(sqlda, sqln) == 12);
static_assert(offsetof(sqlda, sqld) == 14);
static_assert(offsetof(sqlda, sqlvar) == 16);

// The wire form.
enum : uint32_t {
    SQLDA_WIRE_HEADER = 16,
    SQLVAR_WIRE_SIZE = 68,
    SQLVAR_WIRE_TYPE = 0, SQLVAR_WIRE_LEN = 2, SQLVAR_WIRE_MLEN = 4, SQLVAR_WIRE_ROWOFFSET = 6,
    SQLVAR_WIRE_DATA = 16, SQLVAR_WIRE_IND = 32, SQLVAR_WIRE_NAMEL = 36, SQLVAR_WIRE_NAME = 38,
};
static_assert(SQLVAR_WIRE_NAME + 30 == SQLVAR_WIRE_SIZE);

static inline size_t JMB_SqldaSize(int16_t n)
{
    return offsetof(sqlda, sqlvar) + (size_t)(n > 0 ? n : 0) * sizeof(struct sqlvar);
}
static inline uint32_t JMB_SqldaWireSize(int16_t n)
{
    return SQLDA_WIRE_HEADER + (uint32_t)(n > 0 ? n : 0) * SQLVAR_WIRE_SIZE;
}

// Fills the header of a descriptor of n entries (the entries are cleared).
JMB_API void JMB_SqldaInit(struct sqlda *da, int16_t n);
// Writes the wire form (16 + 68 * sqln bytes, little-endian integers, the
// pointer slots zero). 0; 12 when size is too small (nothing written);
// 1 for a descriptor whose counts are inconsistent.
JMB_API uint32_t JMB_SqldaToWire(const struct sqlda *da, void *out, uint32_t size, uint32_t *written);
// Reads a wire form of length bytes into a descriptor with room for
// `room` entries; the data and indicator pointers come back null. 0; 14
// when the bytes are not a descriptor (eye-catcher, byte count, counts);
// 12 when it holds more entries than room.
JMB_API uint32_t JMB_SqldaFromWire(const void *in, uint32_t length, struct sqlda *da, int16_t room);
