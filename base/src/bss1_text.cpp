// Small text utilities used throughout the base services: Base64 encoding
// and decoding with the standard alphabet, the tokenizer that splits settings
// and command texts, the case-insensitive comparison of names, and in-place
// case conversion. All work on bytes and ignore the locale.
#include "bss1.h"

#include <string.h>

namespace {

constexpr char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Value of each Base64 character: 0..63, 64 for "=", 255 for anything else.
struct decode_table {
    uint8_t v[256];
    constexpr decode_table() : v()
    {
        for (int i = 0; i < 256; i++)
            v[i] = 255;
        for (int i = 0; i < 64; i++)
            v[static_cast<unsigned char>(alphabet[i])] = uint8_t(i);
        v[static_cast<unsigned char>('=')] = 64;
    }
};
constexpr decode_table decoding;

inline bool is_letter(unsigned c) { return (c | 0x20) >= 'a' && (c | 0x20) <= 'z'; }
inline bool is_white(unsigned char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

const char white[] = " \n\r\t\v\f";

} // namespace

JVO_API uint32_t BSS1_Encode64(char *out, uint32_t *outlen, const void *data, uint32_t length)
{
    uint64_t need = 4 * ((uint64_t(length) + 2) / 3);
    if (uint64_t(*outlen) <= need) {
        *outlen = 0;
        return BSS1_B64_NoRoom;
    }
    const uint8_t *p = static_cast<const uint8_t *>(data);
    char *o = out;
    uint32_t i = 0;
    for (; i + 3 <= length; i += 3) {
        uint32_t v = uint32_t(p[i]) << 16 | uint32_t(p[i + 1]) << 8 | p[i + 2];
        *o++ = alphabet[v >> 18];
        *o++ = alphabet[(v >> 12) & 63];
        *o++ = alphabet[(v >> 6) & 63];
        *o++ = alphabet[v & 63];
    }
    if (i < length) {
        uint32_t v = uint32_t(p[i]) << 16 | (i + 1 < length ? uint32_t(p[i + 1]) << 8 : 0);
        *o++ = alphabet[v >> 18];
        *o++ = alphabet[(v >> 12) & 63];
        *o++ = i + 1 < length ? alphabet[(v >> 6) & 63] : '=';
        *o++ = '=';
    }
    *outlen = uint32_t(o - out);
    return STC1_Success;
}

// A group that does not fit gives 66 with the room the whole text needs, so
// that the caller can retry; text is never dropped silently behind a full
// buffer.
JVO_API uint32_t BSS1_Decode64(void *out, uint32_t *outlen, const char *text, int32_t length)
{
    size_t n = length < 0 ? strlen(text) : size_t(length);
    uint8_t *o = static_cast<uint8_t *>(out);
    uint32_t room = *outlen, produced = 0;
    bool overflow = false;
    uint32_t group = 0, have = 0, pads = 0;
    for (size_t i = 0; i < n && pads < 2; i++) {
        uint8_t v = decoding.v[static_cast<unsigned char>(text[i])];
        if (v == 255)
            return BSS1_B64_BadChar;
        if (v == 64) {
            pads++;
            v = 0;
        } else if (pads) {
            return BSS1_B64_AfterPad;
        }
        group = group << 6 | v;
        if (++have < 4)
            continue;
        // a complete group of four, "=" counted
        // every "=" seen lies in this group: a data character after one is refused
        uint32_t bytes = 3 - pads;
        if (!overflow && produced + bytes <= room) {
            uint8_t b[3] = {uint8_t(group >> 16), uint8_t(group >> 8), uint8_t(group)};
            memcpy(o + produced, b, bytes);
        } else {
            overflow = true;
        }
        produced += bytes;
        group = have = 0;
    }
    *outlen = produced;
    return overflow ? uint32_t(BSS1_B64_Overflow) : uint32_t(STC1_Success);
}

JVO_API uint32_t BSS1_Tokenize(const char **cursor, uint32_t *remaining, const char **token,
                               uint32_t *tokenlen, const char *delimiters)
{
    const char *set = delimiters ? delimiters : white;
    const char *p = *cursor;
    uint32_t left = *remaining;
    auto is_delim = [set](char c) { return c != 0 && strchr(set, c) != nullptr; };
    while (left && is_delim(*p) && is_white(static_cast<unsigned char>(*p))) {
        p++;
        left--;
    }
    if (!left) {
        if (token != cursor)
            *cursor = p;
        if (tokenlen != remaining)
            *remaining = 0;
        return STC1_NotThere;
    }
    const char *start = p;
    if (is_delim(*p)) {
        p++;
        left--;
    } else {
        while (left && !is_delim(*p)) {
            p++;
            left--;
        }
    }
    uint32_t len = uint32_t(p - start);
    // the caller may pass its cursor variables as the token outputs
    bool same_cursor = token == cursor, same_length = tokenlen == remaining;
    *token = start;
    *tokenlen = len;
    if (!same_cursor)
        *cursor = p;
    if (!same_length)
        *remaining = left;
    return STC1_Success;
}

JVO_API int BSS1_Match(const char *a, const char *b, uint32_t length)
{
    const unsigned char *x = reinterpret_cast<const unsigned char *>(a);
    const unsigned char *y = reinterpret_cast<const unsigned char *>(b);
    for (uint32_t i = 0; length == 0 || i < length; i++) {
        unsigned cx = x[i], cy = y[i];
        if (length == 0 && (cx == 0 || cy == 0)) {
            if (cx == cy)
                return 0;
            return cx ? 1 : -1;
        }
        if (is_letter(cx) && is_letter(cy)) {
            cx |= 0x20;
            cy |= 0x20;
        }
        if (cx != cy)
            return int(cx) - int(cy);
        if (cx == 0)
            return 0;
    }
    return 0;
}

JVO_API char *BSS1_ToLower(char *buffer, uint32_t length)
{
    for (uint32_t i = 0; i < length; i++)
        if (buffer[i] >= 'A' && buffer[i] <= 'Z')
            buffer[i] = char(buffer[i] + 32);
    return buffer;
}

JVO_API char *BSS1_ToUpper(char *buffer, uint32_t length)
{
    for (uint32_t i = 0; i < length; i++)
        if (buffer[i] >= 'a' && buffer[i] <= 'z')
            buffer[i] = char(buffer[i] - 32);
    return buffer;
}
