// The gateway configuration document. JENBG_ConfigParser reads the XML file
// named by JEN_GATEWAY (or by the console's "gateway load") through the base
// library's expat entry points into a small element tree, checking the
// namespace, the element names and their nesting as it goes;
// JENBG_CreateGateway turns the tree into the records the gateway runs on:
// the gateway with its port pools and zones, each zone's interfaces and
// connection slots, each interface's bindings and their endpoints. Nothing is
// opened here. Every complaint goes, with its place in the document, to the
// caller's message stream.
//
// Design notes
// - The parse allocates elements, attributes and interned strings from one
//   chained heap that goes in one sweep when the load ends; only the growing
//   text buffer comes from malloc.
// - Attributes are inherited: a lookup climbs from the element to the root,
//   and an attribute present with an empty value stops the climb as absent.
// - A failed build releases the gateway's heap: nothing of it is linked
//   anywhere before the build succeeds.
#include "jenbg.h"
#include <string>
#include <sys/stat.h>
#include "xml1.h"
#include <netinet/in.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>

RAS1_UNIT("JENBG", "1.1");

// --- chained heaps ----------------------------------------------------------------------

JVO_API void *JENBG_AllocHeap(JENBG_heap_t **chain, uint32_t size, int aligned)
{
    if (size == 0)
        return nullptr;
    uint32_t need = aligned ? JEN0_Round8(size) : size;
    for (JENBG_heap_t *h = *chain; h; h = h->next) {
        if (h->bytes >= need) {
            void *p;
            if (aligned) {
                p = h->free;
                h->free += need;
            } else {
                p = h->free + h->bytes - need;
            }
            h->bytes -= need;
            return p;
        }
    }
    size_t header = JEN0_Round8(sizeof(JENBG_heap_t));
    size_t total = (header + need + 4095) / 4096 * 4096;
    JENBG_heap_t *h = static_cast<JENBG_heap_t *>(calloc(1, total));
    if (!h)
        return nullptr;
    h->free = reinterpret_cast<uint8_t *>(h) + header;
    h->bytes = (uint32_t)(total - header);
    h->next = *chain;
    *chain = h;
    return JENBG_AllocHeap(chain, size, aligned);
}

JVO_API void JENBG_ReleaseHeap(JENBG_heap_t **chain)
{
    // The chain's head often lives inside one of its own blocks.
    JENBG_heap_t *h = *chain;
    *chain = nullptr;
    while (h) {
        JENBG_heap_t *next = h->next;
        free(h);
        h = next;
    }
}

namespace {

// --- element table --------------------------------------------------------------------------

struct kindrow {
    const char *name;
    bool text;
    uint32_t children;
};
constexpr uint32_t bit(uint32_t k) { return 1u << k; }
const kindrow kinds[6] = {
    {"connection", true, 0},
    {"bind", true, bit(JENBG_K_CONNECTION)},
    {"interface", false, bit(JENBG_K_BIND) | bit(JENBG_K_INTERFACE)},
    {"zone", false, bit(JENBG_K_INTERFACE)},
    {"portpool", true, 0},
    {"gateway", false, bit(JENBG_K_ZONE) | bit(JENBG_K_PORTPOOL)},
};
constexpr uint32_t top_mask = bit(JENBG_K_GATEWAY);

// --- parser -----------------------------------------------------------------------------------

void perr(JENBG_document_t *doc, const char *format, ...) JVO_PRINTF(2, 3);
void perr(JENBG_document_t *doc, const char *format, ...)
{
    va_list args;
    va_start(args, format);
    BSS1_ProcessFormat(doc->stream, format, args);
    va_end(args);
    BSS1_FlushFormat(doc->stream);
    ++doc->errors;
}

JENBG_string_t *make_utf8_string(JENBG_document_t *doc, const char *text, uint32_t length)
{
    // FNV-1a: a sum or XOR of the bytes puts every permutation of a name
    // in one bucket, which a crafted document turns into a quadratic load.
    uint32_t x = 2166136261u;
    for (uint32_t i = 0; i < length; ++i)
        x = (x ^ (uint8_t)text[i]) * 16777619u;
    uint32_t bucket = x % 127;
    for (JENBG_string_t *s = doc->pool[bucket]; s; s = s->next)
        if (s->length == length && memcmp(s->text, text, length) == 0)
            return s;
    uint32_t size = (uint32_t)offsetof(JENBG_string_t, text) + length + 1;
    JENBG_string_t *s = static_cast<JENBG_string_t *>(JENBG_AllocHeap(&doc->heap, size, 1));
    if (!s) {
        perr(doc, "String pool space exhausted: %u\n", size);
        return nullptr;
    }
    s->length = length;
    memcpy(s->text, text, length);
    s->text[length] = 0;
    s->next = doc->pool[bucket];
    doc->pool[bucket] = s;
    return s;
}

void XMLCALL open_element(void *user, const XML_Char *qname, const XML_Char **attrs)
{
    JENBG_document_t *doc = static_cast<JENBG_document_t *>(user);
    if (doc->errors)
        return;
    const char *local = qname;
    const char *tab = strchr(qname, '\t');
    bool ours = false;
    if (tab) {
        local = tab + 1;
        ours = (size_t)(tab - qname) == strlen(JENBG_NAMESPACE) &&
               memcmp(qname, JENBG_NAMESPACE, (size_t)(tab - qname)) == 0;
        if (!ours && doc->depth > 0) {
            perr(doc, "Namespace not recognized: %.*s\n", (int)(tab - qname), qname);
            return;
        }
    }
    // Top-level elements of other namespaces (or none) are transparent.
    if (doc->depth == 0 && !ours)
        return;
    ++doc->depth;
    JENBG_element_t *el = static_cast<JENBG_element_t *>(JENBG_AllocHeap(&doc->heap, sizeof(JENBG_element_t), 1));
    if (!el) {
        perr(doc, "Unable to allocate XML element\n");
        return;
    }
    memset(el, 0, sizeof *el);
    XML_Parser p = static_cast<XML_Parser>(doc->parser);
    el->line = (uint32_t)XML1_GetCurrentLineNumber(p);
    el->column = (uint32_t)XML1_GetCurrentColumnNumber(p);
    el->name = make_utf8_string(doc, local, (uint32_t)strlen(local));
    if (!el->name)
        return;
    for (const XML_Char **a = attrs; a && a[0]; a += 2) {
        JENBG_attribute_t *at =
            static_cast<JENBG_attribute_t *>(JENBG_AllocHeap(&doc->heap, sizeof(JENBG_attribute_t), 1));
        JENBG_string_t *n = at ? make_utf8_string(doc, a[0], (uint32_t)strlen(a[0])) : nullptr;
        JENBG_string_t *v = n ? make_utf8_string(doc, a[1], (uint32_t)strlen(a[1])) : nullptr;
        if (!at || !n || !v) {
            if (!at)
                perr(doc, "Unable to allocate XML attribute\n");
            break;
        }
        at->name = n;
        at->value = v;
        at->next = el->attrs;
        el->attrs = at;
        ++el->nattrs;
    }
    JENBG_element_t *parent = doc->current;
    if (parent) {
        el->parent = parent;
        el->depth = parent->depth + 1;
        if (parent->last_child)
            parent->last_child->next = el;
        else
            parent->children = el;
        parent->last_child = el;
        ++parent->nchildren;
    } else {
        // A later top-level gateway element replaces the root.
        doc->root = el;
    }
    if (doc->last)
        doc->last->next_doc = el;
    else
        doc->first = el;
    doc->last = el;
    doc->current = el;
    el->textlen = doc->textlen;

    el->kind = JENBG_K_UNKNOWN;
    for (uint32_t k = 0; k < 6; ++k)
        if (strcmp(local, kinds[k].name) == 0)
            el->kind = k;
    if (el->kind == JENBG_K_UNKNOWN)
        perr(doc, "Element not recognized: %s\n", local);
    el->parent_mask = doc->mask;
    if (el->kind != JENBG_K_UNKNOWN && (doc->mask & bit(el->kind))) {
        el->data_allowed = kinds[el->kind].text;
        doc->mask = kinds[el->kind].children;
    } else {
        perr(doc, "Element %s not allowed at %s\n", local, parent ? parent->name->text : "ROOT");
    }
}

void XMLCALL character_data(void *user, const XML_Char *text, int length)
{
    JENBG_document_t *doc = static_cast<JENBG_document_t *>(user);
    if (doc->errors || length <= 0)
        return;
    uint32_t need = doc->textlen + (uint32_t)length;
    if (need > doc->textcap) {
        uint32_t cap = (need + 4095) / 4096 * 4096;
        char *t = static_cast<char *>(realloc(doc->text, cap));
        if (!t) {
            perr(doc, "unable to acquire character space: %u\n", cap);
            return;
        }
        doc->text = t;
        doc->textcap = cap;
    }
    memcpy(doc->text + doc->textlen, text, (size_t)length);
    doc->textlen = need;
}

bool blank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

void XMLCALL close_element(void *user, const XML_Char *)
{
    JENBG_document_t *doc = static_cast<JENBG_document_t *>(user);
    if (doc->errors || doc->depth == 0)
        return;
    --doc->depth;
    JENBG_element_t *el = doc->current;
    doc->current = el->parent;
    doc->mask = el->parent_mask;
    uint32_t start = el->textlen;
    const char *t = doc->text ? doc->text + start : "";
    uint32_t n = doc->textlen - start;
    doc->textlen = start;   // a parent never sees its children's text
    while (n && blank(*t))
        ++t, --n;
    while (n && blank(t[n - 1]))
        --n;
    el->textlen = 0;
    if (n == 0)
        return;
    char *copy = static_cast<char *>(JENBG_AllocHeap(&doc->heap, n + 1, 0));
    if (!copy) {
        perr(doc, "Unable to allocate char space for element %s: %u\n", el->name->text, n + 1);
        return;
    }
    memcpy(copy, t, n);
    copy[n] = 0;
    el->text = copy;
    el->textlen = n;
    if (!el->data_allowed)
        perr(doc, "data not allowed within %s near line %d, col %d\n", el->name->text, (int)el->line,
             (int)el->column);
}

void xml_error(JENBG_document_t *doc, XML_Parser p)
{
    BSS1_PrintFormat(doc->stream, "XML Error\n%15s: %s\n%15s: %s\n%15s: 0x%lX\n%15s: %u\n%15s: %u\n", "Reason",
                     XML1_ErrorString(XML1_GetErrorCode(p)), "File Name", doc->path, "Byte Offset",
                     (unsigned long)XML1_GetCurrentByteIndex(p), "Line Number",
                     (unsigned)XML1_GetCurrentLineNumber(p), "Column Number",
                     (unsigned)XML1_GetCurrentColumnNumber(p));
    BSS1_FlushFormat(doc->stream);
}

// A configuration document is small; one beyond this is refused rather
// than read into memory.
constexpr long DOCUMENT_LIMIT = 16L << 20;

bool read_document(FILE *f, const char *path, BSS1_format_t *stream, std::string &text)
{
    struct stat st;
    if (fstat(fileno(f), &st) != 0 || st.st_size > DOCUMENT_LIMIT) {
        BSS1_PrintFormat(stream, "Gateway configuration file larger than %ld bytes: %s\n", DOCUMENT_LIMIT, path);
        return false;
    }
    char buf[65536];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, f)) > 0) {
        text.append(buf, n);
        if ((long)text.size() > DOCUMENT_LIMIT) {
            BSS1_PrintFormat(stream, "Gateway configuration file larger than %ld bytes: %s\n", DOCUMENT_LIMIT,
                             path);
            return false;
        }
    }
    if (text.size() > (size_t)INT32_MAX)
        return false;
    return true;
}

// The line around a parse error (at most 1,023 bytes of it), as the dump of
// the piece that failed used to show.
void dump_line(BSS1_format_t *stream, const std::string &text, size_t at)
{
    if (at > text.size())
        at = text.size();
    size_t begin = text.rfind('\n', at ? at - 1 : 0);
    begin = begin == std::string::npos || begin >= at ? 0 : begin + 1;
    size_t end = text.find('\n', at);
    end = end == std::string::npos ? text.size() : end + 1;
    if (end - begin > 1023)
        end = begin + 1023;
    if (end > begin)
        BSS1_Dump(stream, text.data() + begin, (uint32_t)(end - begin));
}

} // namespace

JVO_API uint32_t JENBG_ConfigParser(const char *path, JENBG_document_t **out, BSS1_format_t *stream)
{
    RAS1_ENTRY();
    *out = nullptr;
    JENBG_heap_t *heap = nullptr;
    size_t plen = strlen(path);
    JENBG_document_t *doc =
        static_cast<JENBG_document_t *>(JENBG_AllocHeap(&heap, (uint32_t)(sizeof(JENBG_document_t) + plen + 1), 1));
    if (!doc) {
        BSS1_PrintFormat(stream, "Parser memory unavailable\n");
        RAS1_RETURN((uint32_t)JEN1_STC_NOMEMORY);
    }
    memset(doc, 0, sizeof *doc);
    char *pcopy = reinterpret_cast<char *>(doc + 1);
    memcpy(pcopy, path, plen + 1);
    doc->path = pcopy;
    doc->heap = heap;
    doc->stream = stream;

    FILE *f = fopen(path, "r");
    if (!f) {
        BSS1_PrintFormat(stream, "Unable to open gateway configuration file: %s\n", path);
        BSS1_FlushFormat(stream);
        JENBG_ReleaseHeap(&doc->heap);
        RAS1_RETURN((uint32_t)JEN1_STC_GATEWAYCONFIGFILENOTFOUND);
    }
    uint32_t st = 0;
    XML_Parser p = XML1_ParserCreateNS("US-ASCII", '\t');
    if (!p) {
        BSS1_PrintFormat(stream, "Unable to create XML parser\n");
        st = JEN1_STC_NOMEMORY;
    } else {
        doc->parser = p;
        doc->mask = top_mask;
        XML1_SetUserData(p, doc);
        XML1_SetReturnNSTriplet(p, 0);
        XML1_SetElementHandler(p, open_element, close_element);
        XML1_SetCharacterDataHandler(p, character_data);
        // The document is read whole and parsed in one call: fed in small
        // pieces, expat rescans an unfinished token with every piece, so a
        // long attribute cost time quadratic in its length.
        std::string text;
        if (!read_document(f, path, stream, text)) {
            ++doc->errors;
            st = JEN1_STC_XMLDOCUMENTERROR;
        } else if (XML1_Parse(p, text.data(), (int)text.size(), 1) != XML_STATUS_OK) {
            if (!doc->errors) {
                xml_error(doc, p);
                dump_line(stream, text, (size_t)XML1_GetCurrentByteIndex(p));
            }
            ++doc->errors;
            st = JEN1_STC_XMLDOCUMENTERROR;
        } else if (doc->errors) {
            st = JEN1_STC_XMLDOCUMENTERROR;
        } else if (!doc->root) {
            BSS1_PrintFormat(stream, "Document %s did not contain QOV gateway elements\n", path);
            st = JEN1_STC_NOGATEWAYDEFINITIONS;
        }
        XML1_ParserFree(p);
        doc->parser = nullptr;
    }
    BSS1_FlushFormat(stream);
    free(doc->text);
    doc->text = nullptr;
    fclose(f);
    if (st) {
        JENBG_ReleaseHeap(&doc->heap);
        RAS1_RETURN(st);
    }
    *out = doc;
    RAS1_RETURN(0u);
}

// --- building -----------------------------------------------------------------------------------

namespace {

struct builder {
    JENBG_document_t *doc;
    JENBG_gateway_t *gw;
    BSS1_format_t *out;
    uint32_t state;                     // trace classes of the build
};

void bmsg(builder &b, const JENBG_element_t *el, const char *aname, const char *avalue, const char *format, ...)
    JVO_PRINTF(5, 6);
void bmsg(builder &b, const JENBG_element_t *el, const char *aname, const char *avalue, const char *format, ...)
{
    BSS1_format_t *s = b.out;
    BSS1_PrintFormat(s, "%s", b.doc->path);
    if (el) {
        BSS1_PrintFormat(s, "(%u,%u,<%s", el->line, el->column, el->name->text);
        if (aname)
            BSS1_PrintFormat(s, " %s=\"%s\"", aname, avalue ? avalue : "");
        BSS1_PrintFormat(s, ">");
        if (el->text)
            BSS1_PrintFormat(s, ",'%.*s'", (int)el->textlen, el->text);
        BSS1_PrintFormat(s, ")");
    }
    BSS1_PrintFormat(s, ": ");
    va_list args;
    va_start(args, format);
    BSS1_ProcessFormat(s, format, args);
    va_end(args);
    BSS1_FlushFormat(s);
    ++b.doc->errors;
}

const JENBG_attribute_t *find_attr(const JENBG_element_t *el, const char *name)
{
    for (const JENBG_attribute_t *a = el->attrs; a; a = a->next)
        if (strcmp(a->name->text, name) == 0)
            return a;
    return nullptr;
}

// The value (never empty) or none; climbs to the root unless own.
const char *lookup(const JENBG_element_t *el, const char *name, bool own)
{
    for (const JENBG_element_t *e = el; e; e = own ? nullptr : e->parent) {
        if (const JENBG_attribute_t *a = find_attr(e, name))
            return a->value->length ? a->value->text : nullptr;
    }
    return nullptr;
}

uint32_t attr_string(builder &b, const JENBG_element_t *el, const char *name, bool own, uint32_t minlen,
                     const char **value)
{
    const char *v = lookup(el, name, own);
    *value = v;
    if (minlen == 0)
        return 0;
    if (!v) {
        bmsg(b, el, nullptr, nullptr, "Attribute '%s' not found\n", name);
        return JEN1_STC_XMLATTRREQUIRED;
    }
    if (strlen(v) < minlen) {
        bmsg(b, el, name, v, "Attribute '%s'length must be at least %u\n", name, minlen);
        return JEN1_STC_XMLATTRREQUIRED;
    }
    return 0;
}

// The whole text as an unsigned decimal number.
bool read_number(const char *text, uint32_t *value)
{
    if (!*text)
        return false;
    uint64_t v = 0;
    for (const char *p = text; *p; ++p) {
        if (*p < '0' || *p > '9')
            return false;
        v = v * 10 + (uint32_t)(*p - '0');
        if (v > 0xFFFFFFFFu)
            return false;
    }
    *value = (uint32_t)v;
    return true;
}

uint32_t attr_number(builder &b, const JENBG_element_t *el, const char *name, uint32_t dflt, uint32_t min,
                     uint32_t max, uint32_t *value)
{
    bool required = dflt < min || dflt > max;
    const char *v = nullptr;
    uint32_t st = attr_string(b, el, name, false, required ? 1 : 0, &v);
    if (st)
        return st;
    if (!v) {
        *value = dflt;
        return 0;
    }
    uint32_t n = 0;
    if (!read_number(v, &n)) {
        bmsg(b, el, name, v, "Attribute '%s' value must be numeric: %s\n", name, v);
        return JEN1_STC_XMLATTRNONNUMERIC;
    }
    if (n < min || n > max) {
        bmsg(b, el, name, v, "Attribute '%s' out of range: %u<=%u<=%u\n", name, min, n, max);
        return JEN1_STC_XMLATTROUTOFRANGE;
    }
    *value = n;
    return 0;
}

uint32_t attr_keyword(builder &b, const JENBG_element_t *el, const char *name, const char *const *list,
                      bool required, uint32_t *index)
{
    const char *v = nullptr;
    uint32_t st = attr_string(b, el, name, false, required ? 1 : 0, &v);
    *index = 0;
    if (st || !v)
        return st;
    uint32_t len = (uint32_t)strlen(v);
    int found = -1;
    uint32_t matches = 0;
    for (int i = 0; list[i]; ++i) {
        if (len <= strlen(list[i]) && BSS1_Match(v, list[i], len) == 0) {
            if (found < 0)
                found = i;
            ++matches;
        }
    }
    if (matches == 0) {
        bmsg(b, el, name, v, "Attribute '%s' value invalid: \"%s\"\n", name, v);
        return JEN1_STC_XMLATTRKEYWORDINVALID;
    }
    if (matches > 1) {
        bmsg(b, el, name, v, "Attribute '%s' value ambiguous: \"%s\"\n", name, v);
        return JEN1_STC_XMLATTRKEYWORDAMBIG;
    }
    *index = (uint32_t)found;
    return 0;
}

bool name_char(char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '#' ||
           c == '$' || c == '@';
}

// The element's own name, qualified with the suffix. A name that is too long
// or holds other characters is reported and leaves *out empty; the caller
// refuses to build a record without a name.
uint32_t make_element_name(builder &b, const JENBG_element_t *el, const char *suffix, char **out)
{
    *out = nullptr;
    const char *v = nullptr;
    uint32_t st = attr_string(b, el, "name", true, 1, &v);
    if (st)
        return st;
    size_t n = strlen(v);
    if (n >= 128) {
        bmsg(b, el, "name", v, "Name exceeds %d characters: \"%.*s\"\n", 127, (int)n, v);
        return 0;
    }
    bool ok = !(v[0] >= '0' && v[0] <= '9');
    for (size_t i = 0; ok && i < n; ++i)
        ok = name_char(v[i]);
    if (!ok) {
        bmsg(b, el, "name", v, "Name contains illegal characters: \"%.*s\"\n", (int)n, v);
        return 0;
    }
    size_t sl = suffix ? strlen(suffix) + 1 : 0;
    char *name = static_cast<char *>(JENBG_AllocHeap(&b.gw->heap, (uint32_t)(n + sl + 1), 0));
    if (!name) {
        bmsg(b, el, nullptr, nullptr, "Main storage exhausted\n");
        return JEN1_STC_NOMEMORY;
    }
    memcpy(name, v, n);
    if (suffix) {
        name[n] = '.';
        memcpy(name + n + 1, suffix, sl - 1);
    }
    name[n + sl] = 0;
    *out = name;
    return 0;
}

// A name that was refused fails the build: nothing may be used without its name.
uint32_t named(builder &b, const JENBG_element_t *el, const char *suffix, char **out)
{
    uint32_t st = make_element_name(b, el, suffix, out);
    if (st == 0 && !*out)
        st = JEN1_STC_XMLDOCUMENTERROR;
    return st;
}

// --- port pools ---------------------------------------------------------------------------------

// Leading decimal digits: how many were read (0 when none or too large).
uint32_t digits(const char *p, uint32_t n, uint32_t *value)
{
    uint64_t v = 0;
    uint32_t i = 0;
    while (i < n && p[i] >= '0' && p[i] <= '9') {
        v = v * 10 + (uint32_t)(p[i] - '0');
        if (v > 0xFFFFFFFFu)
            return 0;
        ++i;
    }
    *value = (uint32_t)v;
    return i;
}

// One token of a pool's text: 0 and the range, or a message and 1.
int pool_token(builder &b, const JENBG_element_t *el, const char *t, uint32_t n, uint32_t *first, uint32_t *last)
{
    const char *dash = static_cast<const char *>(memchr(t, '-', n));
    uint32_t used = 0;
    if (!dash) {
        used = digits(t, n, first);
        if (used == 0) {
            bmsg(b, el, nullptr, nullptr, "Bad port syntax: %.*s\n", (int)n, t);
            return 1;
        }
        *last = *first;
    } else {
        uint32_t a = digits(t, n, first);
        if (a == 0 || a >= n || t[a] != '-') {
            bmsg(b, el, nullptr, nullptr, "Bad port range syntax: %.*s\n", (int)n, t);
            return 1;
        }
        uint32_t c = digits(t + a + 1, n - a - 1, last);
        if (c == 0) {
            bmsg(b, el, nullptr, nullptr, "Bad port range syntax: %.*s\n", (int)n, t);
            return 1;
        }
        used = a + 1 + c;
    }
    if (used != n) {
        bmsg(b, el, nullptr, nullptr, "Invalid numeric expression: %.*s\n", (int)n, t);
        return 1;
    }
    if (!(0 < *first && *first <= *last && *last <= 65535 && *last - *first <= 1024)) {
        bmsg(b, el, nullptr, nullptr, "Port value expression error: 0 < %u <= %u <= 65535\n", *first, *last);
        return 1;
    }
    return 0;
}

uint32_t make_portpool(builder &b, const JENBG_element_t *el)
{
    RAS1_ENTRY();
    char *name = nullptr;
    uint32_t st = named(b, el, nullptr, &name);
    if (st)
        RAS1_RETURN(st);
    for (JENBG_portpool_t *p = b.gw->pools; p; p = p->next) {
        if (strcmp(p->name, name) == 0) {
            bmsg(b, el, nullptr, nullptr, "Port pool \"%s\" already declared\n", name);
            RAS1_RETURN((uint32_t)JEN1_STC_XMLDOCUMENTERROR);
        }
    }
    // Two passes over the tokens: count, then store.
    uint32_t count = 0;
    JENBG_portpool_t *pool = nullptr;
    for (int pass = 0; pass < 2; ++pass) {
        const char *cursor = el->text ? el->text : "";
        uint32_t left = el->text ? el->textlen : 0;
        const char *tok;
        uint32_t toklen;
        uint32_t k = 0;
        while (BSS1_Tokenize(&cursor, &left, &tok, &toklen, nullptr) == 0) {
            uint32_t first = 0, last = 0;
            if (pool_token(b, el, tok, toklen, &first, &last))
                RAS1_RETURN((uint32_t)JEN1_STC_XMLDOCUMENTERROR);
            for (uint32_t port = first; port <= last; ++port, ++k)
                if (pool)
                    pool->ports[k] = (uint16_t)port;
            if (pass == 0 && k > 65535) {
                bmsg(b, el, nullptr, nullptr, "Port value expression error: 0 < %u <= %u <= 65535\n", first, last);
                RAS1_RETURN((uint32_t)JEN1_STC_XMLDOCUMENTERROR);
            }
        }
        if (pass == 0) {
            count = k;
            if (count == 0) {
                bmsg(b, el, nullptr, nullptr, "Port pool contains no values\n");
                RAS1_RETURN((uint32_t)JEN1_STC_XMLDOCUMENTERROR);
            }
            pool = static_cast<JENBG_portpool_t *>(JENBG_AllocHeap(
                &b.gw->heap, (uint32_t)(offsetof(JENBG_portpool_t, ports) + count * sizeof(uint16_t)), 1));
            if (!pool) {
                bmsg(b, el, nullptr, nullptr, "Main storage exhausted\n");
                RAS1_RETURN((uint32_t)JEN1_STC_NOMEMORY);
            }
        }
    }
    pool->name = name;
    pool->count = (uint16_t)count;
    pool->cursor = 0;
    pool->next = b.gw->pools;
    b.gw->pools = pool;
    RAS1_RETURN(0u);
}

// --- endpoints, bindings, interfaces, zones ---------------------------------------------------

const char *const kw_error[] = {"fail", "ignore", nullptr};
const char *const kw_ipversion[] = {"4", "6", nullptr};
const char *const kw_yesno[] = {"no", "yes", nullptr};
const char *const kw_role[] = {"proxy", "local", "listen", "connect", nullptr};
enum { ROLE_PROXY = 0, ROLE_LOCAL = 1, ROLE_LISTEN = 2, ROLE_CONNECT = 3 };

void dump_edb(const JENBG_edb_t *e, const char *title)
{
    RAS1_ENTRY_NAMED("JENBG_edb_t");
    RAS1_DUMP(RAS1_STATE, e, sizeof *e, "%s", title);
}

uint32_t make_address_list(builder &b, const JENBG_element_t *el, JENBG_edb_t **list, JENBG_bdb_t *bd,
                           const char *portattr, bool outbound, bool local)
{
    RAS1_ENTRY();
    uint32_t errmode = 0;
    uint32_t st = attr_keyword(b, el, "error", kw_error, false, &errmode);
    if (st)
        RAS1_RETURN(st);
    uint32_t dport = 0;
    if (!outbound) {
        st = attr_number(b, el, portattr, 0, 0, 65535, &dport);
        if (st)
            RAS1_RETURN(st);
    } else {
        const char *v = lookup(el, portattr, false);
        if (v && v[0] >= '0' && v[0] <= '9') {
            st = attr_number(b, el, portattr, 0, 0, 65535, &dport);
            if (st)
                RAS1_RETURN(st);
        } else if (v) {
            JENBG_portpool_t *p = b.gw->pools;
            while (p && strcmp(p->name, v) != 0)
                p = p->next;
            if (!p) {
                bmsg(b, el, portattr, v, "Port pool \"%s\" not defined\n", v);
                RAS1_RETURN(0u);
            }
            bd->pool = p;
        }
    }
    const int family = bd->iflist->sockfamily;
    const char *famname = family == AF_INET6 ? "IPV6" : "IPV4";
    const char *cursor = el->kind == JENBG_K_BIND && !el->text ? "*" : (el->text ? el->text : "");
    uint32_t left = (uint32_t)strlen(cursor);
    const char *tok;
    uint32_t toklen;
    JENBG_edb_t **tail = list;
    while (*tail)
        tail = &(*tail)->next;
    uint32_t status = 0;
    uint8_t (*slots)[28] = nullptr;
    while (BSS1_Tokenize(&cursor, &left, &tok, &toklen, nullptr) == 0) {
        char host[256];
        char tokz[512];
        snprintf(tokz, sizeof tokz, "%.*s", (int)toklen, tok);
        const char *h = tok;
        uint32_t hl = toklen;
        const char *rest = nullptr;
        uint32_t restlen = 0;
        if (toklen && tok[0] == '(') {
            const char *close = static_cast<const char *>(memchr(tok, ')', toklen));
            if (!close) {
                bmsg(b, el, nullptr, nullptr, "Unsupported address envelope \"%.*s\"\n", (int)toklen, tok);
                continue;
            }
            h = tok + 1;
            hl = (uint32_t)(close - h);
            rest = close + 1;
            restlen = toklen - (uint32_t)(rest - tok);
        } else {
            const char *colon = static_cast<const char *>(memchr(tok, ':', toklen));
            if (colon) {
                hl = (uint32_t)(colon - tok);
                rest = colon;
                restlen = toklen - hl;
            }
        }
        uint32_t port = dport;
        if (rest && restlen && rest[0] == ':') {
            char ptext[64];
            snprintf(ptext, sizeof ptext, "%.*s", (int)(restlen - 1), rest + 1);
            uint32_t v = 0;
            uint32_t used = digits(ptext, (uint32_t)strlen(ptext), &v);
            if (used == 0 || v > 65535) {
                bmsg(b, el, nullptr, nullptr, "%s missing or invalid: \"%s\"\n", portattr, tokz);
            } else {
                port = v;
                if (ptext[used])
                    bmsg(b, el, nullptr, nullptr, "%s must be numeric: \"%s\"\n", portattr, tokz);
            }
        }
        if (port == 0 && !outbound) {
            bmsg(b, el, nullptr, nullptr, "Ephemeral (%u) %s not allowed\n", port, portattr);
            status = JEN1_STC_ENDPOINTREQUIRED;
            continue;
        }
        snprintf(host, sizeof host, "%.*s", (int)hl, h);
        if (!slots)
            slots = static_cast<uint8_t(*)[28]>(malloc(256 * 28));
        uint32_t n = slots ? JENB_HostByName(host, 256, slots, family) : 0;
        if (n == 0) {
            bmsg(b, el, nullptr, nullptr, "Unable to convert %s address: \"%.*s\"\n", famname, (int)toklen, tok);
            if (errmode == 0)
                break;
            status = 0;
            continue;
        }
        for (uint32_t i = 0; i < n; ++i) {
            uint8_t *a = slots[i];
            uint16_t np = htons((uint16_t)port);
            memcpy(a + 2, &np, 2);   // sin_port and sin6_port sit at the same place
            if (local && port != 0) {
                JENBG_edb_t *old = b.gw->locals;
                for (; old; old = old->next_local) {
                    RAS1_DUMP(RAS1_STATE, a, 28, "new\n");
                    RAS1_DUMP(RAS1_STATE, old->addr, 28, "old\n");
                    if (memcmp(old->addr, a, 28) == 0)
                        break;
                }
                if (old && old->binding == bd)
                    continue;
                if (old) {
                    bmsg(b, el, nullptr, nullptr, "Local port conflict: %u\n", port);
                    status = JEN1_STC_DUPLICATELOCALBINDING;
                    break;
                }
            }
            JENBG_edb_t *e = static_cast<JENBG_edb_t *>(JENBG_AllocHeap(&b.gw->heap, sizeof(JENBG_edb_t), 1));
            if (!e) {
                bmsg(b, el, nullptr, nullptr, "Main storage exhausted\n");
                status = JEN1_STC_NOMEMORY;
                if (errmode == 0)
                    break;
                status = 0;
                continue;
            }
            memset(e, 0, sizeof *e);
            e->binding = bd;
            e->port = port;
            memcpy(e->addr, a, 28);
            *tail = e;
            tail = &e->next;
            if (local && port != 0) {
                e->next_local = b.gw->locals;
                b.gw->locals = e;
            }
            dump_edb(e, "JENBG_edb_t ppEDB\n");
        }
    }
    free(slots);
    RAS1_RETURN(status);
}

uint32_t make_bind_definitions(builder &b, const JENBG_element_t *el, JENBG_idb_t *idb)
{
    RAS1_ENTRY();
    uint32_t ipv = 0, ssl = 0, pipe = 0;
    uint32_t st = attr_keyword(b, el, "ipversion", kw_ipversion, false, &ipv);
    if (!st)
        st = attr_keyword(b, el, "ssl", kw_yesno, false, &ssl);
    if (!st)
        st = attr_keyword(b, el, "pipe", kw_yesno, false, &pipe);
    if (st)
        RAS1_RETURN(st);
    JENB_process_t *pb = JENB_ProcessConstructor(nullptr);
    JENB_iflist_t *list = ipv ? &pb->ipv6 : &pb->ipv4;
    if (list->count == 0) {
        bmsg(b, el, nullptr, nullptr, "%s addresses are not supported, ignored\n", ipv ? "IPV6" : "IPV4");
        RAS1_RETURN(0u);
    }
    JENBG_bdb_t *bd = static_cast<JENBG_bdb_t *>(JENBG_AllocHeap(&b.gw->heap, sizeof(JENBG_bdb_t), 1));
    if (!bd) {
        bmsg(b, el, nullptr, nullptr, "Main storage exhausted\n");
        RAS1_RETURN((uint32_t)JEN1_STC_NOMEMORY);
    }
    memset(bd, 0, sizeof *bd);
    bd->iflist = list;
    bd->interface = idb;
    bd->flags = (ssl ? (uint32_t)JENBG_BD_TLS : 0u) | (pipe ? (uint32_t)JENBG_BD_PIPE : 0u);
    if (!(idb->flags & JENBG_IF_RELAY)) {
        const char *svc = nullptr;
        st = attr_string(b, el, "service", false, 1, &svc);
        if (st)
            RAS1_RETURN(st);
        bd->service_len = (uint32_t)strlen(svc);
        bd->service = static_cast<char *>(JENBG_AllocHeap(&b.gw->heap, bd->service_len + 1, 0));
        if (!bd->service) {
            bmsg(b, el, nullptr, nullptr, "Main storage exhausted\n");
            RAS1_RETURN((uint32_t)JEN1_STC_NOMEMORY);
        }
        memcpy(bd->service, svc, bd->service_len + 1);
    }
    bool outbound = idb->flags & JENBG_IF_OUTBOUND;
    st = make_address_list(b, el, &bd->locals, bd, "localport", outbound, true);
    if (st)
        RAS1_RETURN(st);
    for (const JENBG_element_t *c = el->children; c; c = c->next) {
        if (c->kind != JENBG_K_CONNECTION)
            continue;
        st = make_address_list(b, c, &bd->remotes, bd, "remoteport", false, false);
        if (st)
            RAS1_RETURN(st);
    }
    if ((idb->flags & JENBG_IF_RELAY) && !outbound && !bd->remotes)
        // The document decides; this only makes the open door visible.
        RAS1_PRINTF(RAS1_ANY, "Interface %s accepts relay links from any address\n", idb->name);
    if (outbound && !bd->remotes) {
        bmsg(b, el, nullptr, nullptr, "Connection markup omitted\n");
        RAS1_RETURN((uint32_t)JEN1_STC_NEEDCONNECTIONTAG);
    }
    JENBG_bdb_t **tail = &idb->bindings;
    while (*tail)
        tail = &(*tail)->next;
    *tail = bd;
    RAS1_DUMP(RAS1_STATE, bd, sizeof *bd, "new JENBG_bdb_t ppBDB=%p\n", (void *)tail);
    RAS1_RETURN(0u);
}

uint32_t make_interface(builder &b, JENBG_zone_t *zone, const JENBG_element_t *el, JENBG_idb_t **list,
                        bool downstream, const char *suffix)
{
    RAS1_ENTRY();
    uint32_t role = 0;
    uint32_t st = attr_keyword(b, el, "role", kw_role, true, &role);
    if (st)
        RAS1_RETURN(st);
    JENBG_idb_t *idb = static_cast<JENBG_idb_t *>(JENBG_AllocHeap(&b.gw->heap, sizeof(JENBG_idb_t), 1));
    if (!idb) {
        bmsg(b, el, nullptr, nullptr, "Main storage exhausted\n");
        RAS1_RETURN((uint32_t)JEN1_STC_NOMEMORY);
    }
    memset(idb, 0, sizeof *idb);
    idb->zone = zone;
    st = named(b, el, suffix, &idb->name);
    if (st)
        RAS1_RETURN(st);
    const uint32_t out = downstream ? 0u : (uint32_t)JENBG_IF_OUTBOUND;
    uint32_t f = downstream ? (uint32_t)JENBG_IF_DOWNSTREAM : 0u;
    switch (role) {
    case ROLE_PROXY:
        f |= out;
        break;
    case ROLE_LOCAL:
        f |= JENBG_IF_LOCAL | out;
        break;
    case ROLE_LISTEN:
        f |= JENBG_IF_RELAY;
        break;
    default:
        f |= JENBG_IF_RELAY | JENBG_IF_OUTBOUND;
        break;
    }
    idb->flags = f;
    for (const JENBG_element_t *c = el->children; c && !st; c = c->next) {
        if (c->kind == JENBG_K_BIND) {
            st = make_bind_definitions(b, c, idb);
        } else if (c->kind == JENBG_K_INTERFACE) {
            if (downstream) {
                bmsg(b, c, nullptr, nullptr, "Interface not allowed within downstream interface \"%s\"",
                     idb->name);
                st = JEN1_STC_DOWNSTREAMNESTING;
            } else {
                st = make_interface(b, zone, c, &idb->downstream, true, zone->name);
            }
        }
    }
    if (st)
        RAS1_RETURN(st);
    JENBG_idb_t **tail = list;
    while (*tail)
        tail = &(*tail)->next;
    *tail = idb;
    RAS1_DUMP(RAS1_STATE, idb, sizeof *idb, "new JENBG_idb_t\n");
    RAS1_RETURN(0u);
}

void fixup_interfaces(JENBG_zone_t *zone, JENBG_idb_t *list, JENBG_idb_t *upstream)
{
    RAS1_ENTRY();
    for (JENBG_idb_t *i = list; i; i = i->next) {
        i->zone = zone;
        i->upstream = upstream;
        if (upstream)
            upstream->flags |= JENBG_IF_HASDOWN;
        if (i->flags & JENBG_IF_RELAY) {
            i->connect = JENBG_RelayConnect;
            i->read = JENBG_RelayRead;
            i->writable = JENBG_RelayWritable;
            i->disconnect = JENBG_RelayDisconnect;
        } else {
            i->connect = JENBG_ProxyConnect;
            i->read = JENBG_ProxyRead;
            i->writable = JENBG_ProxyWritable;
            i->disconnect = JENBG_ProxyDisconnect;
        }
        if (RAS1_ON(RAS1_STATE)) {
            for (JENBG_bdb_t *bd = i->bindings; bd; bd = bd->next) {
                for (JENBG_edb_t *e = bd->locals; e; e = e->next)
                    RAS1_Dump(RAS1__scope.epb(), __LINE__, e, sizeof *e, "JENBG_edb_t\n");
                for (JENBG_edb_t *e = bd->remotes; e; e = e->next)
                    RAS1_Dump(RAS1__scope.epb(), __LINE__, e, sizeof *e, "JENBG_edb_t\n");
                RAS1_Dump(RAS1__scope.epb(), __LINE__, bd, sizeof *bd, "JENBG_bdb_t\n");
            }
            RAS1_Dump(RAS1__scope.epb(), __LINE__, i, sizeof *i, "JENBG_idb_t\n");
        }
        fixup_interfaces(zone, i->downstream, i);
    }
}

uint32_t process_id()
{
    char text[32] = {0};
    if (BSS1_Info(3, text, sizeof text - 1) == 0)
        return 0;
    uint32_t v = 0;
    return read_number(text, &v) ? v : 0;
}

uint32_t make_zone(builder &b, const JENBG_element_t *el)
{
    RAS1_ENTRY();
    uint32_t bufsize, minbufs, maxbufs, maxconn;
    uint32_t st = attr_number(b, el, "bufsize", 2048, 256, 16384, &bufsize);
    if (!st)
        st = attr_number(b, el, "minbufs", 64, 4, 1024, &minbufs);
    if (!st)
        st = attr_number(b, el, "maxbufs", 128, 8, 2048, &maxbufs);
    if (!st)
        st = attr_number(b, el, "maxconn", 256, 8, 4096, &maxconn);
    if (st)
        RAS1_RETURN(st);
    size_t bytes = offsetof(JENBG_zone_t, slots) + (size_t)maxconn * sizeof(JENBG_slot_t);
    JENBG_zone_t *zone = static_cast<JENBG_zone_t *>(JENBG_AllocHeap(&b.gw->heap, (uint32_t)bytes, 1));
    if (!zone) {
        bmsg(b, el, nullptr, nullptr, "Main storage exhausted\n");
        RAS1_RETURN((uint32_t)JEN1_STC_NOMEMORY);
    }
    memset(zone, 0, bytes);   // a zeroed lock is made on first use
    zone->gateway = b.gw;
    zone->bufsize = bufsize;
    zone->minbufs = minbufs;
    zone->maxbufs = maxbufs;
    zone->maxconn = maxconn;
    // As long as the relay's reconnect interval: an open that the far side
    // never answers must not hold its slot and its client for ever.
    zone->open_limit = 30;
    st = named(b, el, b.gw->name, &zone->name);
    if (st)
        RAS1_RETURN(st);
    uint32_t seed = process_id() << 14;
    for (uint32_t i = 0; i < maxconn; ++i) {
        zone->slots[i].id = i | seed;
        zone->slots[i].link = i + 1 < maxconn ? i + 2 : 0;
    }
    zone->free_head = 1;
    bool any = false;
    for (const JENBG_element_t *c = el->children; c; c = c->next) {
        if (c->kind != JENBG_K_INTERFACE)
            continue;
        JENBG_idb_t **tail = &zone->interfaces;
        while (*tail)
            tail = &(*tail)->next;
        st = make_interface(b, zone, c, &zone->interfaces, false, zone->name);
        if (st)
            RAS1_RETURN(st);
        any = true;
        if (*tail && !(*tail)->downstream) {
            bmsg(b, c, nullptr, nullptr, "Interface \"%s\" contains no downstream interfaces\n", (*tail)->name);
            RAS1_RETURN((uint32_t)JEN1_STC_NODOWNSTREAMINTERFACES);
        }
    }
    JENBG_zone_t **zt = &b.gw->zones;
    while (*zt)
        zt = &(*zt)->next;
    *zt = zone;
    if (!any) {
        bmsg(b, el, nullptr, nullptr, "Zone \"%s\" contains no interfaces\n", zone->name);
        RAS1_RETURN((uint32_t)JEN1_STC_NOINTERFACESINZONE);
    }
    fixup_interfaces(zone, zone->interfaces, nullptr);
    RAS1_RETURN(0u);
}

void trace_tree(JENBG_document_t *doc, RAS1_epb_t *epb)
{
    BSS1_format_t *s = nullptr;
    if (RAS1_BeginFormat(epb, __LINE__, RAS1_REC_FORMAT, &s) != 0 || !s)
        return;
    BSS1_PrintFormat(s, "Gateway Configuration Document\n");
    for (JENBG_element_t *e = doc->first; e; e = e->next_doc) {
        BSS1_PrintFormat(s, "%*s%s at depth %u with %u children, %u attrs\n", (int)(2 * e->depth), "",
                         e->name->text, e->depth, e->nchildren, e->nattrs);
        for (JENBG_attribute_t *a = e->attrs; a; a = a->next)
            BSS1_PrintFormat(s, "%*s%s=%s\n", (int)(2 * e->depth + 1), "", a->name->text, a->value->text);
        if (e->text)
            BSS1_Dump(s, e->text, e->textlen);
    }
    BSS1_EndFormat(s);
}

} // namespace

JVO_API uint32_t JENBG_CreateGateway(JENBG_document_t *doc, JENBG_gateway_t **out)
{
    RAS1_ENTRY();
    *out = nullptr;
    if (RAS1_ON(RAS1_STATE))
        trace_tree(doc, RAS1__scope.epb());
    JENBG_heap_t *heap = nullptr;
    JENBG_gateway_t *gw = static_cast<JENBG_gateway_t *>(JENBG_AllocHeap(&heap, sizeof(JENBG_gateway_t), 1));
    if (!gw) {
        BSS1_PrintFormat(doc->stream, "Main storage exhausted\n");
        RAS1_RETURN((uint32_t)JEN1_STC_NOMEMORY);
    }
    memset(gw, 0, sizeof *gw);
    gw->heap = heap;
    builder b{doc, gw, doc->stream, 0};
    const JENBG_element_t *root = doc->root;
    uint32_t st = named(b, root, nullptr, &gw->name);
    if (!st) {
        JENBG_cvt_t *cvt = nullptr;
        JENBG_LocateCVT(&cvt);
        bss1::guard g(cvt->lock);
        for (JENBG_gateway_t *o = cvt->gateways; o; o = o->next)
            if (strcmp(o->name, gw->name) == 0)
                st = JEN1_STC_GATEWAYNAMEEXISTS;
    }
    if (!st)
        st = attr_number(b, root, "threads", 32, 1, 256, &gw->threads);
    for (const JENBG_element_t *c = root->children; c && !st; c = c->next)
        if (c->kind == JENBG_K_PORTPOOL)
            st = make_portpool(b, c);
    for (const JENBG_element_t *c = root->children; c && !st; c = c->next)
        if (c->kind == JENBG_K_ZONE)
            st = make_zone(b, c);
    if (!st && !gw->zones) {
        bmsg(b, root, nullptr, nullptr, "Gateway \"%s\" contains no zones\n", gw->name);
        st = JEN1_STC_NOZONESINGATEWAY;
    }
    if (st) {
        JENBG_FreeGateway(gw);
        RAS1_RETURN(st);
    }
    *out = gw;
    RAS1_RETURN(0u);
}

JVO_API uint32_t JENBG_ConfigurationLoader(const char *path, BSS1_format_t *stream, JENBG_gateway_t **out)
{
    RAS1_ENTRY();
    *out = nullptr;
    JENBG_document_t *doc = nullptr;
    uint32_t st = JENBG_ConfigParser(path, &doc, stream);
    if (st == 0) {
        st = JENBG_CreateGateway(doc, out);
        JENBG_ReleaseHeap(&doc->heap);
    }
    RAS1_RETURN(st);
}

JVO_API void JENBG_FreeGateway(JENBG_gateway_t *gw)
{
    if (!gw)
        return;
    for (JENBG_zone_t *z = gw->zones; z; z = z->next) {
        free(z->paused);
        BSS1_DestroyLock(&z->lock);
    }
    BSS1_DestroyLock(&gw->lock);
    JENBG_heap_t *heap = gw->heap;
    JENBG_ReleaseHeap(&heap);
}
