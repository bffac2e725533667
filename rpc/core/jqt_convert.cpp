// Data representation: the static data block with the two translation
// tables, and the receiving side's conversions of integers, characters,
// strings and floats (IEEE, VAX F and G, Cray) into the local
// representation (little-endian, ASCII, IEEE).
//
// The tables are this runtime's own and are not those of the pipe layer:
// received RPC text translates towards ASCII with '?' for every code that
// has no counterpart and EBCDIC 30, 31, 33 and 3E as NUL (so such a byte
// ends a string); the pipe layer's tables are a bijection for SNA peers.
//
// Strings never read past the data the caller holds: every string
// conversion takes the number of source bytes available.
#include "jqt0.h"

#include <string.h>
#include <utility>

RAS1_UNIT("NCS", "1.1");

namespace {

const uint8_t ebcdic_to_ascii[256] = {
    0x00, 0x01, 0x02, 0x03, 0x3F, 0x09, 0x3F, 0x10, 0x3F, 0x3F, 0x3F, 0x0B, 0x0C, 0x0D, 0x0E, 0x0F,
    0x10, 0x11, 0x12, 0x13, 0x3F, 0x0A, 0x08, 0x3F, 0x18, 0x19, 0x3F, 0x3F, 0x3F, 0x3F, 0x3F, 0x3F,
    0x3F, 0x3F, 0x1C, 0x3F, 0x3F, 0x0A, 0x17, 0x1B, 0x3F, 0x3F, 0x3F, 0x3F, 0x3F, 0x05, 0x06, 0x07,
    0x00, 0x00, 0x16, 0x00, 0x3F, 0x1E, 0x3F, 0x04, 0x3F, 0x3F, 0x3F, 0x3F, 0x14, 0x15, 0x00, 0x1A,
    0x20, 0x3F, 0x3F, 0x3F, 0x3F, 0x3F, 0x3F, 0x3F, 0x3F, 0x3F, 0x3F, 0x2E, 0x3C, 0x28, 0x2B, 0x7C,
    0x26, 0x3F, 0x3F, 0x3F, 0x3F, 0x3F, 0x3F, 0x3F, 0x3F, 0x3F, 0x21, 0x24, 0x2A, 0x29, 0x3B, 0x5E,
    0x2D, 0x2F, 0x3F, 0x3F, 0x3F, 0x3F, 0x3F, 0x3F, 0x3F, 0x3F, 0x3F, 0x2C, 0x25, 0x5F, 0x3E, 0x3F,
    0x3F, 0x3F, 0x3F, 0x3F, 0x3F, 0x3F, 0x3F, 0x3F, 0x3F, 0x60, 0x3A, 0x23, 0x40, 0x27, 0x3D, 0x22,
    0x3F, 0x61, 0x62, 0x63, 0x64, 0x65, 0x66, 0x67, 0x68, 0x69, 0x3F, 0x3F, 0x3F, 0x3F, 0x3F, 0x3F,
    0x3F, 0x6A, 0x6B, 0x6C, 0x6D, 0x6E, 0x6F, 0x70, 0x71, 0x72, 0x3F, 0x3F, 0x3F, 0x3F, 0x3F, 0x3F,
    0x3F, 0x7E, 0x73, 0x74, 0x75, 0x76, 0x77, 0x78, 0x79, 0x7A, 0x3F, 0x3F, 0x3F, 0x5B, 0x3F, 0x3F,
    0x3F, 0x3F, 0x3F, 0x3F, 0x3F, 0x3F, 0x3F, 0x3F, 0x3F, 0x3F, 0x3F, 0x3F, 0x3F, 0x5D, 0x3F, 0x3F,
    0x7B, 0x41, 0x42, 0x43, 0x44, 0x45, 0x46, 0x47, 0x48, 0x49, 0x3F, 0x3F, 0x3F, 0x3F, 0x3F, 0x3F,
    0x7D, 0x4A, 0x4B, 0x4C, 0x4D, 0x4E, 0x4F, 0x50, 0x51, 0x52, 0x3F, 0x3F, 0x3F, 0x3F, 0x3F, 0x3F,
    0x5C, 0x3F, 0x53, 0x54, 0x55, 0x56, 0x57, 0x58, 0x59, 0x5A, 0x3F, 0x3F, 0x3F, 0x3F, 0x3F, 0x3F,
    0x30, 0x31, 0x32, 0x33, 0x34, 0x35, 0x36, 0x37, 0x38, 0x39, 0x7C, 0x3F, 0x3F, 0x3F, 0x3F, 0x3F,
};

const uint8_t ascii_to_ebcdic[128] = {
    0x00, 0x01, 0x02, 0x03, 0x37, 0x2D, 0x2E, 0x2F, 0x16, 0x05, 0x25, 0x0B, 0x0C, 0x0D, 0x0E, 0x0F,
    0x10, 0x11, 0x12, 0x13, 0x3C, 0x3D, 0x32, 0x26, 0x18, 0x19, 0x3F, 0x27, 0x1C, 0x1D, 0x1E, 0x1F,
    0x40, 0x5A, 0x7F, 0x7B, 0x5B, 0x6C, 0x50, 0x7D, 0x4D, 0x5D, 0x5C, 0x4E, 0x6B, 0x60, 0x4B, 0x61,
    0xF0, 0xF1, 0xF2, 0xF3, 0xF4, 0xF5, 0xF6, 0xF7, 0xF8, 0xF9, 0x7A, 0x5E, 0x4C, 0x7E, 0x6E, 0x6F,
    0x7C, 0xC1, 0xC2, 0xC3, 0xC4, 0xC5, 0xC6, 0xC7, 0xC8, 0xC9, 0xD1, 0xD2, 0xD3, 0xD4, 0xD5, 0xD6,
    0xD7, 0xD8, 0xD9, 0xE2, 0xE3, 0xE4, 0xE5, 0xE6, 0xE7, 0xE8, 0xE9, 0xAD, 0xE0, 0xBD, 0x5F, 0x6D,
    0x79, 0x81, 0x82, 0x83, 0x84, 0x85, 0x86, 0x87, 0x88, 0x89, 0x91, 0x92, 0x93, 0x94, 0x95, 0x96,
    0x97, 0x98, 0x99, 0xA2, 0xA3, 0xA4, 0xA5, 0xA6, 0xA7, 0xA8, 0xA9, 0xC0, 0x4F, 0xD0, 0xA1, 0x07,
};

const JQTR_static_t static_block = {80, JQTR_DREP_LOCAL, ascii_to_ebcdic, ebcdic_to_ascii, {}};

inline uint32_t int_rep(uint32_t w) { return w & JQTR_DREP_INT; }
inline uint32_t char_rep(uint32_t w) { return (w & JQTR_DREP_CHAR) >> 4; }
inline uint32_t float_rep(uint32_t w) { return (w & JQTR_DREP_FLOAT) >> 8; }

// One character towards the local character set ('?' for an ASCII code
// above 7F bound for an EBCDIC side).
inline uint8_t translate(uint8_t c, uint32_t local)
{
    if (char_rep(local) == 0)
        return ebcdic_to_ascii[c];
    return c < 0x80 ? ascii_to_ebcdic[c] : 0x6F;
}

// Copies size bytes, reversed when swap; source and destination may be the same.
inline void move(const uint8_t *s, uint8_t *d, unsigned size, bool swap)
{
    uint8_t t[8];
    memcpy(t, s, size);
    if (swap)
        for (unsigned i = 0; i < size; ++i)
            d[i] = t[size - 1 - i];
    else
        memcpy(d, t, size);
}

uint32_t convert_string(uint32_t sender, uint32_t local, const uint8_t *s, uint8_t *d, uint32_t size)
{
    if (size == 0)
        return 0;
    bool same = char_rep(sender) == char_rep(local);
    for (uint32_t i = 0; i < size; ++i) {
        uint8_t c = same ? s[i] : translate(s[i], local);
        d[i] = c;
        if (c == 0)
            return i + 1;
    }
    d[size - 1] = 0;
    return size;
}

void vaxf_to_ieee32(const uint8_t b[4], uint8_t *out)
{
    uint32_t sign = b[1] >> 7;
    uint32_t e = (uint32_t)(b[1] & 0x7F) * 2 + (b[0] >> 7);
    uint32_t fraction = (uint32_t)(b[0] & 0x7F) << 16 | (uint32_t)b[3] << 8 | b[2];
    uint32_t bits;
    if (e == 0)
        bits = sign ? 0xFFBFFFFFu : 0;
    else if (e <= 2)
        bits = sign << 31;   // below the smallest IEEE normal: a zero of the same sign
    else
        bits = sign << 31 | (e - 2) << 23 | fraction;
    memcpy(out, &bits, 4);
}

void vaxg_to_ieee64(const uint8_t b[8], uint8_t *out)
{
    uint32_t sign = b[1] >> 7;
    uint32_t e = (uint32_t)(b[1] & 0x7F) << 4 | (b[0] >> 4);
    uint32_t upper = (uint32_t)(b[0] & 0x0F) << 16 | (uint32_t)b[3] << 8 | b[2];
    uint32_t lower = (uint32_t)b[5] << 24 | (uint32_t)b[4] << 16 | (uint32_t)b[7] << 8 | b[6];
    uint64_t bits;
    if (e == 0)
        bits = sign ? 0xFFF7FFFFFFF7FFFFull : 0;
    else if (e <= 2)
        bits = (uint64_t)sign << 63;
    else
        bits = (uint64_t)(sign << 31 | (e - 2) << 20 | upper) << 32 | lower;
    memcpy(out, &bits, 8);
}

void cray64_to_ieee64(uint64_t c, uint8_t *out)
{
    uint64_t sign = c >> 63;
    int32_t e = (int32_t)((c >> 48) & 0x7FFF) - 16384;
    uint64_t m = c & 0xFFFFFFFFFFFFull;
    uint64_t bits;
    if ((e == 0 && m == 0) || e - 1 < -1023 || e + 1022 < 1)
        bits = sign << 63;
    else if (e - 1 >= 1024)
        bits = sign << 63 | 0x7FF0000000000000ull;
    else
        bits = sign << 63 | (uint64_t)(e + 1022) << 52 | (m & 0x7FFFFFFFFFFFull) << 5;
    memcpy(out, &bits, 8);
}

} // namespace

JVO_API const JQTR_static_t *JQTR1_StaticData(void) { return &static_block; }

JVO_API void JQTR1_InitData(void *block)
{
    uint32_t size;
    memcpy(&size, block, 4);
    uint32_t n = size < sizeof static_block ? size : (uint32_t)sizeof static_block;
    memcpy(block, &static_block, n);
    memcpy(block, &size, 4);
}

JVO_API void JQTR_ConvertFloat(uint32_t sender, uint32_t local, const void *source, void *destination,
                               int eight_bytes)
{
    const uint8_t *s = static_cast<const uint8_t *>(source);
    uint8_t *d = static_cast<uint8_t *>(destination);
    unsigned size = eight_bytes ? 8 : 4;
    bool swap = int_rep(sender) != int_rep(local);
    if (float_rep(local) != JQTR_FLOAT_IEEE) {
        move(s, d, size, swap);   // no conversion towards a non-IEEE side exists
        return;
    }
    switch (float_rep(sender)) {
    case JQTR_FLOAT_IEEE:
        move(s, d, size, swap);
        return;
    case JQTR_FLOAT_VAX: {
        uint8_t b[8];
        memcpy(b, s, size);
        if (int_rep(sender) != 1)
            for (unsigned i = 0; i < size; i += 2)
                std::swap(b[i], b[i + 1]);
        if (eight_bytes)
            vaxg_to_ieee64(b, d);
        else
            vaxf_to_ieee32(b, d);
        return;
    }
    case JQTR_FLOAT_CRAY:
        if (eight_bytes) {
            uint8_t b[8];
            move(s, b, 8, swap);
            uint64_t c;
            memcpy(&c, b, 8);
            cray64_to_ieee64(c, d);
        } else {
            move(s, d, 4, swap);
        }
        return;
    default: {
        // No conversion from this representation: a quiet NaN, never a stop.
        if (eight_bytes) {
            uint64_t nan = 0x7FF8000000000000ull;
            memcpy(d, &nan, 8);
        } else {
            uint32_t nan = 0x7FC00000u;
            memcpy(d, &nan, 4);
        }
        return;
    }
    }
}

JVO_API void rpc__cvt_short_float(uint32_t sender, uint32_t local, const void *source, void *destination)
{
    JQTR_ConvertFloat(sender, local, source, destination, 0);
}

JVO_API void rpc__cvt_long_float(uint32_t sender, uint32_t local, const void *source, void *destination)
{
    JQTR_ConvertFloat(sender, local, source, destination, 1);
}

JVO_API uint32_t rpc__cvt_string(uint32_t sender, uint32_t local, const void *source, void *destination,
                                 uint32_t source_size)
{
    return convert_string(sender, local, static_cast<const uint8_t *>(source), static_cast<uint8_t *>(destination),
                          source_size);
}

JVO_API void *JQTR1_ConvertArray(uint32_t sender, uint32_t type, const void *source, void *destination,
                                 uint32_t count)
{
    const uint8_t *s = static_cast<const uint8_t *>(source);
    uint8_t *d = static_cast<uint8_t *>(destination);
    const uint32_t local = JQTR_DREP_LOCAL;
    bool swap = int_rep(sender) != int_rep(local);
    switch (type) {
    case JQTR_T_CHAR:
        if (char_rep(sender) == char_rep(local)) {
            memmove(d, s, count);
        } else {
            for (uint32_t i = 0; i < count; ++i)
                d[i] = translate(s[i], local);
        }
        return d + count;
    case JQTR_T_SHORT:
    case JQTR_T_USHORT:
        if (!swap) {
            memmove(d, s, (size_t)count * 2);
        } else {
            for (uint32_t i = 0; i < count; ++i) {
                uint16_t v;
                memcpy(&v, s + 2 * (size_t)i, 2);
                v = __builtin_bswap16(v);
                memcpy(d + 2 * (size_t)i, &v, 2);
            }
        }
        return d + (size_t)count * 2;
    case JQTR_T_LONG:
    case JQTR_T_ULONG:
        if (!swap) {
            memmove(d, s, (size_t)count * 4);
        } else {
            for (uint32_t i = 0; i < count; ++i) {
                uint32_t v;
                memcpy(&v, s + 4 * (size_t)i, 4);
                v = __builtin_bswap32(v);
                memcpy(d + 4 * (size_t)i, &v, 4);
            }
        }
        return d + (size_t)count * 4;
    case JQTR_T_HYPER:
    case JQTR_T_UHYPER:
        if (!swap) {
            memmove(d, s, (size_t)count * 8);
        } else {
            for (uint32_t i = 0; i < count; ++i) {
                uint64_t v;
                memcpy(&v, s + 8 * (size_t)i, 8);
                v = __builtin_bswap64(v);
                memcpy(d + 8 * (size_t)i, &v, 8);
            }
        }
        return d + (size_t)count * 8;
    case JQTR_T_FLOAT:
    case JQTR_T_DOUBLE: {
        size_t size = type == JQTR_T_FLOAT ? 4 : 8;
        if (!swap && float_rep(sender) == float_rep(local))
            memmove(d, s, count * size);
        else
            for (uint32_t i = 0; i < count; ++i)
                JQTR_ConvertFloat(sender, local, s + i * size, d + i * size, type == JQTR_T_DOUBLE);
        return d + count * size;
    }
    case JQTR_T_STRING: {
        // count: the source bytes the caller holds, length word included.
        if (count < 2)
            return d;
        uint16_t length;
        memcpy(&length, s, 2);
        if (swap)
            length = __builtin_bswap16(length);
        uint32_t available = count - 2;
        uint32_t n = length < available ? length : available;
        convert_string(sender, local, s + 2, d, n);
        return d + length;
    }
    default:
        memmove(d, s, count);
        return d + count;
    }
}
