// Keyed-file definitions and the order-preserving key encoding.
#pragma once
#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace key1 {

constexpr uint32_t default_max_record = 5000;
constexpr uint32_t longest_record = 32000;
constexpr uint32_t default_key_length = 255;

// One key segment: characters as given, or a 16- or 32-bit integer in the
// machine's byte order.
struct segment {
    char kind = 'C';         // 'C' characters, 'I' integer
    uint32_t length = 0;
};

struct definition {
    std::vector<segment> segments;   // empty: one character key of up to 255 bytes
    uint32_t key_length = default_key_length;
    uint32_t max_record = default_max_record;
    bool full_sync = true;
    uint64_t capacity = 0;           // 0: no limit
    bool listed = false;
};

// Parses one definition line: "NAME KEY MAXREC SYNC [CAPACITY]" where KEY is
// "-" (the default character key) or segments "C<n>", "I2", "I4" joined by
// ','; SYNC is "full" or "normal". false with *error set for a bad line;
// blank and '#' lines give false with an empty error.
bool parse_line(const std::string &line, std::string *name, definition *def, std::string *error);

// The stored form of a key: character segments as given, integer segments
// big-endian, so that byte order is key order. A key shorter than the
// definition's is encoded as far as it goes (an integer segment cut short
// is completed with zero bytes); pad completes character segments with
// blanks and integer segments with zeros up to the full key.
std::string encode_key(const definition &def, const void *key, uint32_t length, bool pad);

} // namespace key1
