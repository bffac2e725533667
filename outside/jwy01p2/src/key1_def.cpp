// Keyed-file definitions and the order-preserving key encoding.
#include "key1_def.h"

#include <cstring>
#include <sstream>

namespace key1 {

namespace {

bool parse_number(const std::string &s, uint64_t *out)
{
    if (s.empty() || s.size() > 12)
        return false;
    uint64_t v = 0;
    for (char c : s) {
        if (c < '0' || c > '9')
            return false;
        v = v * 10 + uint64_t(c - '0');
    }
    *out = v;
    return true;
}

bool parse_key(const std::string &spec, definition *def, std::string *error)
{
    def->segments.clear();
    if (spec == "-") {
        def->key_length = default_key_length;
        return true;
    }
    uint64_t total = 0;
    std::stringstream in(spec);
    std::string part;
    while (std::getline(in, part, ',')) {
        uint64_t n = 0;
        if (part.size() < 2 || (part[0] != 'C' && part[0] != 'c' && part[0] != 'I' && part[0] != 'i') ||
            !parse_number(part.substr(1), &n) || n == 0) {
            *error = "bad key segment \"" + part + "\"";
            return false;
        }
        segment s;
        s.kind = (part[0] == 'I' || part[0] == 'i') ? 'I' : 'C';
        if (s.kind == 'I' && n != 2 && n != 4) {
            *error = "integer key segments are 2 or 4 bytes";
            return false;
        }
        s.length = uint32_t(n);
        total += n;
        def->segments.push_back(s);
    }
    if (def->segments.empty() || total > default_key_length) {
        *error = "key of 1 to 255 bytes expected";
        return false;
    }
    def->key_length = uint32_t(total);
    return true;
}

} // namespace

bool parse_line(const std::string &line, std::string *name, definition *def, std::string *error)
{
    error->clear();
    std::stringstream in(line);
    std::vector<std::string> words;
    std::string w;
    while (in >> w)
        words.push_back(w);
    if (words.empty() || words[0][0] == '#')
        return false;
    if (words.size() < 4 || words.size() > 5) {
        *error = "NAME KEY MAXREC SYNC [CAPACITY] expected";
        return false;
    }
    definition d;
    d.listed = true;
    if (words[0].size() > 8) {
        *error = "file name above 8 characters";
        return false;
    }
    if (!parse_key(words[1], &d, error))
        return false;
    uint64_t n = 0;
    if (!parse_number(words[2], &n) || n == 0 || n > longest_record) {
        *error = "maximum record length of 1 to 32000 expected";
        return false;
    }
    d.max_record = uint32_t(n);
    if (words[3] == "full" || words[3] == "FULL")
        d.full_sync = true;
    else if (words[3] == "normal" || words[3] == "NORMAL")
        d.full_sync = false;
    else {
        *error = "sync \"full\" or \"normal\" expected";
        return false;
    }
    if (words.size() == 5 && (!parse_number(words[4], &d.capacity))) {
        *error = "capacity must be a number";
        return false;
    }
    *name = words[0];
    *def = d;
    return true;
}

std::string encode_key(const definition &def, const void *key, uint32_t length, bool pad)
{
    const unsigned char *k = static_cast<const unsigned char *>(key);
    if (def.segments.empty())
        return std::string(reinterpret_cast<const char *>(k), length);
    std::string out;
    out.reserve(def.key_length);
    uint32_t at = 0;
    for (const segment &s : def.segments) {
        if (at >= length && !pad)
            break;
        uint32_t have = at < length ? std::min(s.length, length - at) : 0;
        if (s.kind == 'C') {
            out.append(reinterpret_cast<const char *>(k + at), have);
            if (pad)
                out.append(s.length - have, ' ');
        } else {
            unsigned char native[4] = {0, 0, 0, 0};
            memcpy(native, k + at, have);
            if (s.length == 2) {
                uint16_t v;
                memcpy(&v, native, 2);
                out.push_back(char(v >> 8));
                out.push_back(char(v & 0xFF));
            } else {
                uint32_t v;
                memcpy(&v, native, 4);
                for (int sh = 24; sh >= 0; sh -= 8)
                    out.push_back(char((v >> sh) & 0xFF));
            }
        }
        at += s.length;
    }
    return out;
}

} // namespace key1
