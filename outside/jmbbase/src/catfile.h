// The CAT file reader: record layouts by letter and the checks a line
// passes before it enters the catalogue. Internal to the catalogue.
#pragma once
#include <stdint.h>
#include <string>
#include <string_view>
#include <vector>

namespace jmb::cat {

// A field of a layout: 1-based column and width.
struct field {
    uint16_t column;
    uint16_t width;
};

enum class kind : uint8_t { name, text, digits, flag };

struct named_field {
    const char *what;     // for trace lines
    field at;
    kind k;
    bool required;
    uint16_t limit;       // a name's limit (application 8, table 10, ...); 0: the width
};

struct layout {
    char letter;
    uint16_t length;       // the length the generator writes
    uint16_t max_length;   // with the optional fields of our own letters' extensions
    uint16_t key_end;      // last column of the key fields (the filler up to 57 must be blank)
    std::vector<named_field> fields;
};

// The layout of a letter, or null for a letter the catalogue ignores.
const layout *find_layout(char letter);

// One accepted line.
struct line {
    std::string text;      // padded with blanks to its layout length
    uint32_t number;       // 1-based line number in its file
};

// A field's text without trailing blanks.
std::string_view get(const std::string &text, field f);

// Checks one line and brings it to its one form (trailing blanks cut,
// then padded to the layout length). Empty result: accepted; otherwise the
// reason it was refused.
std::string check(std::string &text, const layout &l);

// Parses a parameter text ("*002H14,01H0,04H0002,04CC31 ,04F0088") into the
// record kind and the parameter block (16-bit total length first).
// Empty result: parsed; otherwise the reason.
std::string parse_parm(std::string_view text, int16_t *kind, unsigned char *block, uint32_t room);

// The catalogue version of a file: 8 characters from character 57 (from
// 0) of its first line; empty when the line is shorter.
std::string version_of(const std::string &first_line);

} // namespace jmb::cat
