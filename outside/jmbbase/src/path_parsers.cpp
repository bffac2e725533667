// Path specifications: "NCS:{SOCKET=... }" (the optional transport
// section) and "QZ/DS:{SERVER=... USER=... }" (the server section), one
// blank between them. Items are KEYWORD=value separated by blanks; a value
// holds no blank and no "}"; in the server section a single item without
// a keyword is the server id. The whole text is checked before a section
// is handed out, and nothing is read past the given length.
#include "jmbbase.h"
#include "ras1.h"
#include <string.h>

RAS1_UNIT("JMBPA", "1.1");

namespace jmb {
namespace {
const char server_keyword[] = "SERVER";
const char server_section[] = "QZ/DS";

struct section {
    const char *name;
    uint32_t name_len;
    const char *items;     // between "{" and "}"
    uint32_t items_len;
};

bool is_blank(char c) { return c == ' '; }

// Splits the text into sections; 0 or 14.
uint32_t split(const char *t, uint32_t n, section *out, uint32_t room, uint32_t *count)
{
    uint32_t i = 0, k = 0;
    while (i < n && is_blank(t[i]))
        ++i;
    while (i < n) {
        uint32_t start = i;
        while (i < n && t[i] != ':' && !is_blank(t[i]) && t[i] != '{' && t[i] != '}')
            ++i;
        if (i == start || i + 1 >= n || t[i] != ':' || t[i + 1] != '{')
            return JMB_Malformed;
        uint32_t name_len = i - start;
        i += 2;
        uint32_t body = i;
        while (i < n && t[i] != '}' && t[i] != '{')
            ++i;
        if (i >= n || t[i] != '}')
            return JMB_Malformed;
        if (k == room)
            return JMB_Malformed;
        out[k++] = section{t + start, name_len, t + body, i - body};
        ++i;
        if (i < n && !is_blank(t[i]))
            return JMB_Malformed;
        while (i < n && is_blank(t[i]))
            ++i;
    }
    *count = k;
    return k ? JMB_OK : JMB_Malformed;
}

// The pairs of one section body; keywords and values may be null (count only).
uint32_t pairs(const section &s, bool bare_allowed, uint32_t *count, JMB_Text *keywords, JMB_Text *values)
{
    uint32_t i = 0, k = 0;
    bool bare_seen = false;
    const char *t = s.items;
    while (i < s.items_len) {
        while (i < s.items_len && is_blank(t[i]))
            ++i;
        if (i == s.items_len)
            break;
        uint32_t start = i;
        while (i < s.items_len && !is_blank(t[i]))
            ++i;
        const char *item = t + start;
        uint32_t len = i - start;
        const char *eq = static_cast<const char *>(memchr(item, '=', len));
        if (k == JMB_PATHSPEC_PAIRS)
            return JMB_TooMany;
        JMB_Text kw, val;
        if (eq) {
            if (eq == item)
                return JMB_Malformed;
            kw = JMB_Text{item, (uint16_t)(eq - item)};
            val = JMB_Text{eq + 1, (uint16_t)(len - (uint32_t)(eq - item) - 1)};
        } else {
            if (!bare_allowed || bare_seen)
                return JMB_Malformed;
            bare_seen = true;
            kw = JMB_Text{server_keyword, (uint16_t)(sizeof server_keyword - 1)};
            val = JMB_Text{item, (uint16_t)len};
        }
        if (keywords)
            keywords[k] = kw;
        if (values)
            values[k] = val;
        ++k;
    }
    *count = k;
    return JMB_OK;
}

bool named(const section &s, const char *name, uint32_t len)
{
    return s.name_len == len && memcmp(s.name, name, len) == 0;
}

uint32_t find_section(const char *text, uint32_t length, uint32_t flags, const char *name, uint32_t name_len,
                      uint32_t *count, JMB_Text *keywords, JMB_Text *values)
{
    section sect[4];
    uint32_t n = 0;
    if (uint32_t rc = split(text, length, sect, 4, &n))
        return rc;
    uint32_t rc = JMB_NotFound;
    for (uint32_t i = 0; i < n; ++i) {
        bool wanted = named(sect[i], name, name_len);
        bool bare = named(sect[i], server_section, sizeof server_section - 1) || (wanted && (flags & JMB_PAPAR_QZDS));
        uint32_t c = 0;
        // Every section is checked, the wanted one is handed out.
        uint32_t prc = pairs(sect[i], bare, &c, wanted ? keywords : nullptr, wanted ? values : nullptr);
        if (prc)
            return prc;
        if (wanted && rc == JMB_NotFound) {
            *count = c;
            rc = JMB_OK;
        }
    }
    return rc;
}

// Copies a value into a field of room characters plus a zero.
uint32_t copy(char *field, size_t room, const JMB_Text &v, bool cut)
{
    size_t n = v.length;
    if (n > room) {
        if (!cut)
            return JMB_NameTooLong;
        n = room;
    }
    memcpy(field, v.text, n);
    field[n] = 0;
    return JMB_OK;
}

bool is(const JMB_Text &k, const char *word)
{
    return k.length == strlen(word) && memcmp(k.text, word, k.length) == 0;
}
} // namespace
} // namespace jmb

using namespace jmb;

JMB_API uint32_t jmbpapar(const char *text, uint32_t length, uint32_t flags, const char *section_name,
                          uint32_t section_len, uint32_t *count, JMB_Text *keywords, JMB_Text *values)
{
    RAS1_ENTRY();
    if (count)
        *count = 0;
    if (!text || !section_name || !count || !keywords || !values || length > JMB_PATHSPEC_MAX)
        RAS1_RETURN((uint32_t)JMB_BadArgument);
    uint32_t rc = find_section(text, length, flags, section_name, section_len, count, keywords, values);
    if (rc && rc != JMB_NotFound)
        RAS1_PRINTF(RAS1_ERROR, "Path specification refused, status %u: %.*s\n", rc, (int)length, text);
    RAS1_RETURN(rc);
}

JMB_API uint32_t jmbpappd(const char *text, uint32_t length, JMB_PathSpec *out)
{
    RAS1_ENTRY();
    if (!out)
        RAS1_RETURN((uint32_t)JMB_BadArgument);
    memset(out, 0, sizeof *out);
    JMB_Text kw[JMB_PATHSPEC_PAIRS], val[JMB_PATHSPEC_PAIRS];
    uint32_t n = 0;
    uint32_t rc = jmbpapar(text, length, JMB_PAPAR_NCS, "NCS", 3, &n, kw, val);
    if (rc == JMB_OK) {
        for (uint32_t i = 0; i < n && rc == JMB_OK; ++i)
            if (is(kw[i], "SOCKET"))
                rc = copy(out->address, sizeof out->address - 1, val[i], false);
    } else if (rc != JMB_NotFound) {
        RAS1_RETURN(rc);
    }
    if (rc != JMB_OK && rc != JMB_NotFound)
        RAS1_RETURN(rc);
    rc = jmbpapar(text, length, JMB_PAPAR_QZDS, "QZ/DS", 5, &n, kw, val);
    for (uint32_t i = 0; i < n && rc == JMB_OK; ++i) {
        if (is(kw[i], "SERVER"))
            rc = copy(out->server, sizeof out->server - 1, val[i], true);
        else if (is(kw[i], "USER"))
            rc = copy(out->user, sizeof out->user - 1, val[i], true);
        else if (is(kw[i], "TERMPATH"))
            rc = copy(out->termpath, sizeof out->termpath - 1, val[i], false);
        else if (is(kw[i], "PATHTIMEOUT"))
            rc = copy(out->pathtimeout, sizeof out->pathtimeout - 1, val[i], false);
    }
    RAS1_RETURN(rc);
}
