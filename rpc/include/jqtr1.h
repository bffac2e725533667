// Data representation of the RPC runtime: the representation word, the
// local representation with its static data block and translation tables,
// and the receiving side's conversions that generated stubs call. Senders
// always send in their local representation.
#pragma once
#include "jvoapi.h"

// Representation word: bits 0-3 integers (0 big-endian, 1 little-endian),
// bits 4-7 characters (0 ASCII, else EBCDIC), bits 8-15 floats (0 IEEE,
// 1 VAX F/G, 2 Cray, 3 hexadecimal: no conversion).
enum : uint32_t {
    JQTR_DREP_LOCAL = 0x00000001,
    JQTR_DREP_INT = 0x0000000F, JQTR_DREP_CHAR = 0x000000F0, JQTR_DREP_FLOAT = 0x0000FF00,
    JQTR_FLOAT_IEEE = 0, JQTR_FLOAT_VAX = 1, JQTR_FLOAT_CRAY = 2, JQTR_FLOAT_HEX = 3,
};
// The sender's word from the header's representation bytes 0 and 1.
static inline uint32_t JQTR_DrepWord(const uint8_t drep[2])
{
    return (uint32_t)(drep[0] >> 4) | (uint32_t)(drep[0] & 0x0F) << 4 | (uint32_t)(drep[1] & 0x0F) << 8;
}

// Element types of JQTR1_ConvertArray.
enum : uint32_t {
    JQTR_T_CHAR = 2, JQTR_T_BYTE = 3, JQTR_T_UBYTE = 4, JQTR_T_SHORT = 5, JQTR_T_USHORT = 6,
    JQTR_T_LONG = 7, JQTR_T_ULONG = 8, JQTR_T_HYPER = 9, JQTR_T_UHYPER = 10,
    JQTR_T_FLOAT = 11, JQTR_T_DOUBLE = 12, JQTR_T_STRING = 13,
};

// The static data block: size word and representation word at 0 and 4; on
// this 64-bit build the two table addresses take 8 bytes each (8 and 16).
typedef struct JQTR_static {
    uint32_t size;                     // 80
    uint32_t drep;                     // JQTR_DREP_LOCAL
    const uint8_t *ascii_to_ebcdic;    // 128 entries
    const uint8_t *ebcdic_to_ascii;    // 256 entries
    uint8_t zero[56];
} JQTR_static_t;
static_assert(sizeof(JQTR_static_t) == 80 && offsetof(JQTR_static_t, drep) == 4 &&
                  offsetof(JQTR_static_t, ascii_to_ebcdic) == 8 && offsetof(JQTR_static_t, ebcdic_to_ascii) == 16,
              "static data block layout");

JVO_API const JQTR_static_t *JQTR1_StaticData(void);
// Copies the static block over a caller's block that begins with its own
// size, for the smaller of the two sizes, and puts the caller's size back.
JVO_API void JQTR1_InitData(void *block);

// Converts count elements of a type from the sender's representation into
// the local one and returns the destination just past the last element.
// Type 13 (a 16-bit length L, then a NUL-terminated text) converts one
// string: count is then the number of source bytes the caller holds (the
// string never reads beyond them nor writes beyond L bytes), and the result
// is the destination plus L. Source and destination may be the same for all
// types but 13.
JVO_API void *JQTR1_ConvertArray(uint32_t sender, uint32_t type, const void *source, void *destination,
                                 uint32_t count);
// Converts a NUL-terminated string, through its NUL, reading at most
// source_size bytes; without a NUL within them the last byte written
// becomes NUL. Returns the bytes written.
JVO_API uint32_t rpc__cvt_string(uint32_t sender, uint32_t local, const void *source, void *destination,
                                 uint32_t source_size);
JVO_API void rpc__cvt_short_float(uint32_t sender, uint32_t local, const void *source, void *destination);
JVO_API void rpc__cvt_long_float(uint32_t sender, uint32_t local, const void *source, void *destination);
// A float from a sender whose float code has no conversion (3, above 2)
// arrives as a quiet NaN.
JVO_API void JQTR_ConvertFloat(uint32_t sender, uint32_t local, const void *source, void *destination,
                               int eight_bytes);
