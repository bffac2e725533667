// CAT files: fixed-column text records, one per line, each beginning with
// its record letter; the first 57 characters are the letter, the key
// fields and blanks, and every other field starts at column 58 or later.
// This file holds the layouts and the checks; the catalogue (catalogue.cpp)
// resolves duplicates and expands records.
//
// How CAT fields become catalogue record fields (columns are 1-based, the
// record offsets those of vdc1.h). A record's first 57 bytes are always its
// CAT key as read. Names go into 33-byte name fields without their
// trailing blanks.
//
//   "@" catalogue version record (77): 2 application (8), 10 application
//       (10), 20 creation time (16), 58 catalogue version (10, of which the
//       first 8 are compared when two files hold the same key), 68 level
//       (10). No expanded binary form; it rides in the run-time catalog.
//   "A" application (131) -> application record: 2 application (8) ->
//       key and 66; 10 version "00" (2); 68 description (30) -> 99; 124
//       provider module (8) -> 198. Columns 58, 98 and 114 are not used.
//   "T" table (138; 171 with our optional fields) -> table record: 2
//       application (8) -> 66; 10 table (10) -> key; 58 file name (8) ->
//       57; 66 parameter-record name (16) -> 165; 82 locator (8) -> 132; 90
//       object name (16) -> 99; 106 catalogue flag (1) -> 198; 107 inserter
//       (8) -> 199; 115 deleter (8) -> 232; 123 updater (8) -> 265; 131
//       provider module (8) -> 298; ours: 139 history indicator (1) -> 332
//       (blank, as every generated file leaves it: the table needs a
//       history record when history is asked for), 140 locator parameter
//       (32) -> 333.
//   "C" column (93; 110) -> column record: 10 table (10) -> 99; 20 column
//       (10) -> 66 (blank-padded to 10); 58 domain name (10) -> 133, and
//       the domain's "D" record gives the SQL type -> 166, length -> 168,
//       precision -> 170 and scale -> 172; 68 emitter (8) -> 174; 76
//       parameter-record name (16) -> 207; 92 and 93 the two carried flags
//       -> 240, 241; ours: 94 virtual-column flag (1) -> 242, 95 alternate
//       parameter-record name (16), the alternate location of the column
//       description service.
//   "P" parameter record (93; up to 297) -> parameter record: 10 name (16)
//       and 26 level (2) -> key; 58 to the end: the parameter text, items
//       separated by ",", each an optional "*" (the record's kind, -> 68),
//       a decimal width, a type letter (H 16-bit, F 32-bit, C characters)
//       and that many characters of value; the block (-> 70) is a 16-bit
//       total length followed by the items without "*" in order, so that
//       "*002H14,01H0,04H0002,04CC31 ,04F0088" is kind 14 with the block
//       {14, 0, 2, "C31 ", 88}: one item, field length 2, offset 88.
//   "I" index (60) -> index record: 10 table (10); 20 index name (10) ->
//       66; 30 column (10) -> 99 (blank-padded to 10); 58 sequence (2
//       digits) -> 132; 60 order (1) -> 134.
//   "D" domain (79): 10 domain name (10); 58 domain type (10); 68 SQL type
//       (4 digits); 72 length (4 digits); 76 precision (2 digits) and 78
//       scale (2 digits) ("0000" in generated files). No binary form of its
//       own: it completes the column records.
// Letters of our own, for what the generated files lack:
//   "J" catalogued join (89) -> join record: 2 application (8), 10 from
//       table (10) -> 66, 20 from column (10) -> 99, 30 to table (10) ->
//       132, 40 to column (10) -> 165, 50 the to table's application (8;
//       blank: the same), all in the key; 58 join name (16) -> 198; 74
//       parameter-record name (16) -> 231 (the join's parameter record is
//       an ordinary "P" record).
//   "V" stored view (58 to 4057): 2 application (8), 10 view name (10); 58
//       to the end the view's SQL text, compiled into the five sections of
//       one statement when the view is first asked for -> view record 68
//       (their address) and 76 (their length).
//   "H" history record (73) -> history record: 2 application (8) and 10
//       table (10; blank for the application level) in the key; 58 locator
//       (8) -> 132; 66 provider module (8) -> 298. Asked for with request
//       code 72 at table, application and "JKW" level.
// Any other letter is ignored. A line shorter than its layout is padded
// with blanks; a longer one, one whose key filler is not blank (a name
// longer than its field), or one that lacks a required field is refused
// with a trace line naming the file and line.
#include "catfile.h"
#include <ctype.h>
#include <string.h>

namespace jmb::cat {
namespace {
using k = kind;
const std::vector<layout> &layouts()
{
    static const std::vector<layout> table = {
        {'@', 77, 77, 35,
         {{"application", {2, 8}, k::name, true, 8}, {"version", {58, 10}, k::text, false, 0}}},
        {'A', 131, 131, 11,
         {{"application", {2, 8}, k::name, true, 8}, {"version", {10, 2}, k::digits, true, 0},
          {"description", {68, 30}, k::text, false, 0}, {"provider module", {124, 8}, k::name, false, 8}}},
        {'T', 138, 171, 19,
         {{"application", {2, 8}, k::name, true, 8}, {"table", {10, 10}, k::name, true, 10},
          {"file name", {58, 8}, k::name, false, 8}, {"parameter name", {66, 16}, k::name, false, 16},
          {"locator", {82, 8}, k::name, false, 8}, {"object name", {90, 16}, k::name, false, 16},
          {"catalogue flag", {106, 1}, k::flag, false, 0}, {"inserter", {107, 8}, k::name, false, 8},
          {"deleter", {115, 8}, k::name, false, 8}, {"updater", {123, 8}, k::name, false, 8},
          {"provider module", {131, 8}, k::name, false, 8}, {"history indicator", {139, 1}, k::flag, false, 0},
          {"locator parameter", {140, 32}, k::text, false, 0}}},
        {'C', 93, 110, 29,
         {{"application", {2, 8}, k::name, true, 8}, {"table", {10, 10}, k::name, true, 10},
          {"column", {20, 10}, k::name, true, 10}, {"domain", {58, 10}, k::name, true, 10},
          {"emitter", {68, 8}, k::name, false, 8}, {"parameter name", {76, 16}, k::name, false, 16},
          {"first flag", {92, 1}, k::flag, false, 0}, {"second flag", {93, 1}, k::flag, false, 0},
          {"virtual flag", {94, 1}, k::flag, false, 0}, {"alternate parameter", {95, 16}, k::name, false, 16}}},
        {'P', 93, 297, 27,
         {{"application", {2, 8}, k::name, true, 8}, {"parameter name", {10, 16}, k::name, true, 16},
          {"level", {26, 2}, k::digits, true, 0}}},
        {'I', 60, 60, 39,
         {{"application", {2, 8}, k::name, true, 8}, {"table", {10, 10}, k::name, true, 10},
          {"index", {20, 10}, k::name, true, 10}, {"column", {30, 10}, k::name, true, 10},
          {"sequence", {58, 2}, k::digits, false, 0}, {"order", {60, 1}, k::flag, false, 0}}},
        {'D', 79, 79, 19,
         {{"application", {2, 8}, k::name, true, 8}, {"domain", {10, 10}, k::name, true, 10},
          {"domain type", {58, 10}, k::text, false, 0}, {"SQL type", {68, 4}, k::digits, true, 0},
          {"length", {72, 4}, k::digits, true, 0}, {"precision", {76, 2}, k::digits, false, 0},
          {"scale", {78, 2}, k::digits, false, 0}}},
        {'J', 89, 89, 57,
         {{"application", {2, 8}, k::name, true, 8}, {"from table", {10, 10}, k::name, true, 10},
          {"from column", {20, 10}, k::name, true, 10}, {"to table", {30, 10}, k::name, true, 10},
          {"to column", {40, 10}, k::name, true, 10}, {"to application", {50, 8}, k::name, false, 8},
          {"join name", {58, 16}, k::name, false, 16}, {"parameter name", {74, 16}, k::name, false, 16}}},
        {'V', 58, 4057, 19,
         {{"application", {2, 8}, k::name, true, 8}, {"view", {10, 10}, k::name, true, 10}}},
        {'H', 73, 73, 19,
         {{"application", {2, 8}, k::name, true, 8}, {"table", {10, 10}, k::name, false, 10},
          {"locator", {58, 8}, k::name, false, 8}, {"provider module", {66, 8}, k::name, false, 8}}},
    };
    return table;
}
} // namespace

const layout *find_layout(char letter)
{
    for (const layout &l : layouts())
        if (l.letter == letter)
            return &l;
    return nullptr;
}

std::string_view get(const std::string &text, field f)
{
    size_t at = (size_t)f.column - 1;
    if (at >= text.size())
        return {};
    size_t n = std::min<size_t>(f.width, text.size() - at);
    std::string_view v(text.data() + at, n);
    while (!v.empty() && v.back() == ' ')
        v.remove_suffix(1);
    return v;
}

std::string check(std::string &text, const layout &l)
{
    if (!text.empty() && text.back() == '\r')
        text.pop_back();
    if (text.size() > l.max_length)
        return "line longer than its layout (" + std::to_string(text.size()) + " > " +
               std::to_string(l.max_length) + ")";
    for (char c : text)
        if ((unsigned char)c < 0x20)
            return "control character in the line";
    if (text.size() < l.length)
        text.append(l.length - text.size(), ' ');
    // The key filler: blanks from the last key field to column 57. A name
    // running into it is longer than its field.
    for (size_t i = l.key_end; i < 57 && i < text.size(); ++i)
        if (text[i] != ' ')
            return "a name is longer than its field (column " + std::to_string(i + 1) + ")";
    for (const named_field &f : l.fields) {
        std::string_view v = get(text, f.at);
        if (v.empty()) {
            if (f.required)
                return std::string("no ") + f.what;
            continue;
        }
        switch (f.k) {
        case kind::name:
            if (v.front() == ' ' || v.find(' ') != std::string_view::npos)
                return std::string(f.what) + " holds a blank";
            if (f.limit && v.size() > f.limit)
                return std::string(f.what) + " longer than " + std::to_string(f.limit);
            break;
        case kind::digits:
            for (char c : v)
                if (!isdigit((unsigned char)c))
                    return std::string(f.what) + " is not a number";
            if (v.size() != f.at.width)
                return std::string(f.what) + " is not " + std::to_string(f.at.width) + " digits";
            break;
        case kind::flag:
        case kind::text:
            break;
        }
    }
    // One form for every copy of the record: without trailing blanks, then
    // padded to the generator's length (the optional fields of our own
    // letters add length only where they hold something).
    size_t end = text.find_last_not_of(' ');
    text.resize(end == std::string::npos ? 0 : end + 1);
    if (text.size() < l.length)
        text.append(l.length - text.size(), ' ');
    return {};
}

std::string parse_parm(std::string_view text, int16_t *kind_out, unsigned char *block, uint32_t room)
{
    *kind_out = 0;
    memset(block, 0, room);
    uint32_t at = 2;   // the total length comes first
    bool kind_seen = false;
    size_t i = 0;
    while (i < text.size()) {
        bool star = text[i] == '*';
        if (star)
            ++i;
        size_t d = i;
        uint32_t width = 0;
        while (i < text.size() && isdigit((unsigned char)text[i]) && i - d < 4)
            width = width * 10 + (uint32_t)(text[i++] - '0');
        if (i == d || i >= text.size())
            return "an item without width or type";
        char type = text[i++];
        if (i + width > text.size())
            return "an item runs past the end of the line";
        std::string_view value = text.substr(i, width);
        i += width;
        if (i < text.size()) {
            if (text[i] != ',')
                return "items are not separated by \",\"";
            ++i;
        }
        long number = 0;
        if (type == 'H' || type == 'F') {
            if (value.empty())
                return "an empty number";
            for (char c : value) {
                if (!isdigit((unsigned char)c))
                    return "a number item holds \"" + std::string(value) + "\"";
                number = number * 10 + (c - '0');
                if (number > 0x7FFFFFFF)
                    return "a number too large";
            }
        } else if (type != 'C') {
            return std::string("an item of unknown type ") + type;
        }
        if (star) {
            if (type != 'H' || kind_seen)
                return "the record kind is not one 16-bit item";
            *kind_out = (int16_t)number;
            kind_seen = true;
            continue;
        }
        uint32_t size = type == 'H' ? 2 : type == 'F' ? 4 : width;
        if (at + size > room)
            return "the parameter block is longer than " + std::to_string(room) + " bytes";
        if (type == 'H') {
            uint16_t v = (uint16_t)number;
            memcpy(block + at, &v, 2);
        } else if (type == 'F') {
            uint32_t v = (uint32_t)number;
            memcpy(block + at, &v, 4);
        } else {
            memcpy(block + at, value.data(), width);
        }
        at += size;
    }
    uint16_t total = (uint16_t)at;
    memcpy(block, &total, 2);
    return {};
}

std::string version_of(const std::string &first_line)
{
    if (first_line.size() < 57 + 8)
        return {};
    return first_line.substr(57, 8);
}

} // namespace jmb::cat
