// The lexical scanner, argument lists and argument matching. Console command
// lines, the trace and log settings and the transport configuration are read
// through here: a lexer scans a stack of inputs (copied strings, or refill
// routines) into a ring of token records using its own copy of a 16-bit
// character-class table; LEX1_ArgList builds the tree of positional, keyword
// and parenthesised arguments of a line in one arena that LEX1_FreeArgList
// frees in one go; LEX1_Parse matches a list against what a caller expects and
// writes the standard messages.
//
// Design notes (what always holds):
// - A lexer and its lists belong to one thread at a time; only the default
//   class table is shared, and it is a constant.
// - Records from the read position onwards, up to the fill count, hold
//   scanned tokens; at most the last of them carries a status, and nothing is
//   scanned behind a status until it has been consumed.
// - Every list and element of a tree lives in its root's arena.
#include "lex1.h"
#include "bss1.h"

#include <stdlib.h>
#include <string.h>

namespace jvolex {

// --- character classes -----------------------------------------------------------

struct class_table {
    uint16_t c[256];
    constexpr class_table() : c()
    {
        for (int i = 0; i < 256; i++) {
            uint16_t v = 0;
            if (i == '\t' || i == '\n' || i == '\f' || i == '\r' || i == ' ')
                v |= LEX1_BLANK;
            if (i == '\n' || i == '\f' || i == '\r')
                v |= LEX1_LINEEND;
            if (i == '0' || i == '1')
                v |= LEX1_BINARY;
            if (i >= '0' && i <= '7')
                v |= LEX1_OCTAL;
            if (i >= '0' && i <= '9')
                v |= LEX1_DECIMAL | LEX1_HEX;
            if ((i >= 'A' && i <= 'F') || (i >= 'a' && i <= 'f'))
                v |= LEX1_HEX;
            if (i >= 'a' && i <= 'z')
                v |= LEX1_WORDCHAR | LEX1_LOWER;
            if (i >= 'A' && i <= 'Z')
                v |= LEX1_WORDCHAR | LEX1_UPPER;
            if (i == '#' || i == '$' || i == '@' || i == '_')
                v |= LEX1_WORDCHAR;
            if (i == '"' || i == '\'')
                v |= LEX1_QUOTE;
            if (i == '\\')
                v |= LEX1_ESCAPE;
            for (const char *p = "!%&*+-./:<=>?^`|~"; *p; p++)
                if (i == *p)
                    v |= LEX1_OPERATOR;
            for (const char *p = "(),;[]{}"; *p; p++)
                if (i == *p)
                    v |= LEX1_SEPARATOR;
            if (i <= 8 || i == 11 || (i >= 14 && i <= 31) || i >= 127)
                v |= LEX1_OTHER;
            c[i] = v;
        }
    }
};
constexpr class_table default_classes;

constexpr uint32_t check_word = 0xBEEF;
constexpr uint32_t ring_chars = 8;
constexpr uint32_t default_input = 512;
constexpr uint32_t text_step = 256;

// --- lexer ---------------------------------------------------------------------

struct input {
    input *next;
    LEX1_refill_t refill;
    void *data;
    uintptr_t state;
    char *buffer;
    uint32_t size;
    uint32_t count;        // bytes in the buffer
    uint32_t pos;          // read position in the buffer
    // look-ahead: the characters classified but not yet consumed
    uint8_t ahead[ring_chars];
    uint16_t ahead_class[ring_chars];
    uint32_t ahead_first, ahead_count;
    uint32_t line;
    uint32_t tokens;       // tokens begun on the current line
    int terminator;        // the line-end character of this input, -1 until seen
    bool exhausted;        // the source is used up
    bool end_given;        // the end-of-input pseudo character was produced
};

struct lexer {
    input *inputs;
    LEX1_token_t *records;
    uint32_t nrecords;
    LEX1_token_t *read;    // next record to return
    LEX1_token_t *fill;    // next record to scan into
    uint32_t filled;
    LEX1_filter_t filter;
    void *filter_data;
    uint16_t classes[256];
};

char end_text[] = "<end-of-scan>";
LEX1_token_t end_token = {end_text, sizeof end_text - 1, 0, 0, 0, 0, LEX1_EndOfInput, 0, nullptr};

lexer *from_handle(LEX1_handle_t h)
{
    if (h.address == 0 || ((uint32_t(h.address) ^ h.check) & 0xFFFF) != check_word)
        return nullptr;
    return reinterpret_cast<lexer *>(h.address);
}

void free_input(input *in)
{
    free(in->buffer);
    free(in);
}

// Result of reading: a character, or the current input has gone.
enum { have_char, input_gone };

// Makes sure the look-ahead holds at least one character of the current
// input; line ends are turned into newlines or dropped here.
int peek(lexer *lx, uint8_t *c, uint16_t *cls)
{
    input *in = lx->inputs;
    if (!in)
        return input_gone;
    while (in->ahead_count == 0) {
        if (in->pos == in->count && !in->exhausted) {
            if (in->refill) {
                uint32_t n = in->refill(in->data, &in->state, in->buffer, in->size);
                in->count = n > in->size ? in->size : n;
                in->pos = 0;
                if (n == 0)
                    in->exhausted = true;
            } else {
                in->exhausted = true;
            }
        }
        if (in->pos < in->count) {
            uint8_t ch = uint8_t(in->buffer[in->pos++]);
            uint16_t k = lx->classes[ch];
            if (k & LEX1_LINEEND) {
                if (in->line == 1 && in->terminator < 0)
                    in->terminator = ch;
                if (ch != in->terminator)
                    continue;
                ch = '\n';
                k = lx->classes[(unsigned char)'\n'] | LEX1_LINEEND;
            }
            uint32_t slot = (in->ahead_first + in->ahead_count) % ring_chars;
            in->ahead[slot] = ch;
            in->ahead_class[slot] = k;
            in->ahead_count++;
        } else if (!in->end_given) {
            in->end_given = true;
            uint32_t slot = (in->ahead_first + in->ahead_count) % ring_chars;
            in->ahead[slot] = ' ';
            in->ahead_class[slot] = LEX1_ENDINPUT;
            in->ahead_count++;
        } else {
            // exhausted and its end consumed: the input goes
            lx->inputs = in->next;
            free_input(in);
            return input_gone;
        }
    }
    *c = in->ahead[in->ahead_first];
    *cls = in->ahead_class[in->ahead_first];
    return have_char;
}

// Consumes the character that peek returned.
void advance(lexer *lx)
{
    input *in = lx->inputs;
    uint8_t c = in->ahead[in->ahead_first];
    uint16_t k = in->ahead_class[in->ahead_first];
    in->ahead_first = (in->ahead_first + 1) % ring_chars;
    in->ahead_count--;
    if (c == '\n' && (k & LEX1_LINEEND)) {
        in->line++;
        in->tokens = 0;
    }
}

// Appends the current character to the token and consumes it.
bool keep(lexer *lx, LEX1_token_t *t, uint8_t c, uint16_t cls)
{
    input *in = lx->inputs;
    if (t->length == t->capacity) {
        char *p = static_cast<char *>(realloc(t->text, t->capacity + text_step));
        if (!p)
            return false;
        t->text = p;
        t->capacity += text_step;
    }
    if (t->length == 0) {
        t->line = in->line;
        t->column = in->tokens++;
    }
    t->text[t->length++] = char(c);
    t->classes |= cls;
    advance(lx);
    return true;
}

// Scans one token into t; its status stays 0 for a token.
void scan(lexer *lx, LEX1_token_t *t)
{
    t->length = 0;
    t->classes = 0;
    t->kind = 0;
    t->status = 0;
    uint8_t c;
    uint16_t k;
    uint16_t mask = 0;
    // 1. start
    for (;;) {
        if (peek(lx, &c, &k) == input_gone) {
            t->status = LEX1_EndOfInput;
            return;
        }
        if (k & (LEX1_BLANK | LEX1_ENDINPUT)) {
            advance(lx);
            continue;
        }
        t->line = lx->inputs->line;
        t->column = lx->inputs->tokens;
        break;
    }
    const uint16_t other_mask = LEX1_WORDCHAR | LEX1_DECIMAL | LEX1_OTHER;
    if (k & LEX1_WORDCHAR) {
        t->kind = LEX1_WORD;
        mask = LEX1_WORDCHAR | LEX1_DECIMAL;
    } else if (k & LEX1_DECIMAL) {
        t->kind = LEX1_NUMBER;
        mask = LEX1_DECIMAL;
    } else if (k & LEX1_QUOTE) {
        t->kind = LEX1_QUOTED;
    } else if (k & LEX1_SEPARATOR) {
        t->kind = LEX1_SEPARATORTOKEN;
        if (!keep(lx, t, c, k))
            t->status = LEX1_ScanStorage;
        return;
    } else if (k & LEX1_OPERATOR) {
        t->kind = LEX1_OPERATORTOKEN;
        mask = LEX1_OPERATOR;
    } else {
        t->kind = LEX1_OTHERTOKEN;
        mask = other_mask;
    }

    if (t->kind == LEX1_QUOTED) {
        uint8_t quote = c;
        advance(lx);
        for (;;) {
            if (peek(lx, &c, &k) == input_gone || (k & LEX1_ENDINPUT)) {
                t->status = LEX1_Unterminated;
                return;
            }
            if (k & LEX1_ESCAPE) {
                advance(lx);
                if (peek(lx, &c, &k) == input_gone || (k & LEX1_ENDINPUT)) {
                    t->status = LEX1_Unterminated;
                    return;
                }
            } else if ((k & LEX1_QUOTE) && c == quote) {
                advance(lx);
                return;
            }
            if (!keep(lx, t, c, k)) {
                t->status = LEX1_ScanStorage;
                return;
            }
        }
    }

    if (!keep(lx, t, c, k)) {
        t->status = LEX1_ScanStorage;
        return;
    }
    for (;;) {
        if (peek(lx, &c, &k) == input_gone)
            return;
        if (!(k & mask)) {
            // 2./3. a number or word running into "other" characters
            bool becomes_other = (t->kind == LEX1_NUMBER && (k & (LEX1_WORDCHAR | LEX1_OTHER))) ||
                                 (t->kind == LEX1_WORD && (k & LEX1_OTHER));
            if (!becomes_other)
                return;   // 4. the character stays for the next token
            t->kind = LEX1_OTHERTOKEN;
            mask = other_mask;
        }
        if (!keep(lx, t, c, k)) {
            t->status = LEX1_ScanStorage;
            return;
        }
    }
}

// Scans ahead until the ring is full or a scan reports a status.
void fill_ring(lexer *lx)
{
    while (lx->filled < lx->nrecords) {
        if (lx->filled) {
            // the record before the fill position: nothing behind a status
            LEX1_token_t *last = lx->read;
            for (uint32_t i = 1; i < lx->filled; i++)
                last = last->next;
            if (last->status)
                return;
        }
        LEX1_token_t *t = lx->fill;
        scan(lx, t);
        if (t->status == 0 && lx->filter && lx->filter(lx->filter_data, lx->classes, t))
            continue;   // discarded: scan again into the same record
        lx->fill = t->next;
        lx->filled++;
        if (t->status)
            return;
    }
}

uint32_t push_input(lexer *lx, input *in)
{
    in->line = 1;
    in->terminator = -1;
    in->next = lx->inputs;
    lx->inputs = in;
    return 0;
}

// --- argument lists ---------------------------------------------------------------

struct block {
    block *next;
    size_t size;      // bytes of data
    size_t used;
    alignas(16) char data[];
};

constexpr size_t block_unit = 4096;

block *new_block(size_t need)
{
    size_t total = (need + sizeof(block) + block_unit - 1) / block_unit * block_unit;
    block *b = static_cast<block *>(malloc(total));
    if (!b)
        return nullptr;
    b->next = nullptr;
    b->size = total - sizeof(block);
    b->used = 0;
    return b;
}

void *arena_alloc(LEX1_list_t *root, size_t n)
{
    n = (n + 15) & ~size_t(15);
    block *b = static_cast<block *>(root->arena), *last = nullptr;
    for (; b; last = b, b = b->next)
        if (b->size - b->used >= n)
            break;
    if (!b) {
        b = new_block(n);
        if (!b)
            return nullptr;
        last->next = b;
    }
    void *p = b->data + b->used;
    b->used += n;
    memset(p, 0, n);
    return p;
}

void free_arena(LEX1_list_t *root)
{
    block *b = static_cast<block *>(root->arena);
    while (b) {
        block *n = b->next;
        free(b);
        b = n;
    }
}

LEX1_list_t *new_list(LEX1_list_t *root, LEX1_list_t *parent, int32_t depth)
{
    LEX1_list_t *l = static_cast<LEX1_list_t *>(arena_alloc(root, sizeof(LEX1_list_t)));
    if (!l)
        return nullptr;
    l->parent = parent;
    l->root = root;
    l->depth = depth;
    return l;
}

LEX1_element_t *add_element(LEX1_list_t *list, uint32_t kind, const LEX1_token_t *t)
{
    LEX1_list_t *root = list->root;
    LEX1_element_t *e = static_cast<LEX1_element_t *>(arena_alloc(root, sizeof(LEX1_element_t)));
    if (!e)
        return nullptr;
    e->kind = kind;
    if (t) {
        char *text = static_cast<char *>(arena_alloc(root, t->length + 1));
        if (!text)
            return nullptr;
        if (t->length)   // an empty quoted text has no text pointer
            memcpy(text, t->text, t->length);
        text[t->length] = 0;
        e->text = text;
        e->length = t->length;
        e->line = t->line;
        e->column = t->column;
        e->token = t->kind;
        e->classes = t->classes;
    }
    if (list->last)
        list->last->next = e;
    else
        list->first = e;
    list->last = e;
    list->count++;
    return e;
}

inline bool is_char(const LEX1_token_t *t, uint16_t kind, char c)
{
    return t->kind == kind && t->length == 1 && t->text[0] == c;
}

// Leaves every finished list (depth 0) for its parent.
LEX1_list_t *finish(LEX1_list_t *cur)
{
    while (cur->depth == 0)
        cur = cur->parent;
    return cur;
}

// --- matching -----------------------------------------------------------------------

void put_element(BSS1_format_t *out, const LEX1_element_t *e);

void put_list(BSS1_format_t *out, const LEX1_list_t *l)
{
    for (const LEX1_element_t *e = l->first; e; e = e->next) {
        put_element(out, e);
        if (e->next)
            BSS1_PrintFormat(out, " ");
    }
}

void put_element(BSS1_format_t *out, const LEX1_element_t *e)
{
    switch (e->kind) {
    case LEX1_VALUE:
        BSS1_PrintFormat(out, "%.*s", int(e->length), e->text);
        break;
    case LEX1_KEYWORD:
        BSS1_PrintFormat(out, "%.*s=", int(e->length), e->text);
        if (e->list)
            put_list(out, e->list);
        break;
    case LEX1_NESTED:
        BSS1_PrintFormat(out, "(");
        if (e->list)
            put_list(out, e->list);
        BSS1_PrintFormat(out, ")");
        break;
    }
}

const char *message(uint32_t status)
{
    switch (status) {
    case LEX1_KeywordNotAllowed: return "Keyword argument not allowed";
    case LEX1_UnknownKeyword: return "Unrecognized keyword argument";
    case LEX1_AmbiguousKeyword: return "Ambiguous keyword argument";
    case LEX1_DuplicateKeyword: return "Duplicate keyword argument";
    case LEX1_PositionalNotAllowed: return "Positional argument not allowed";
    case LEX1_ListNotAllowed: return "Argument list not allowed";
    case LEX1_NoKeywordsExpected: return "Keyword argument not allowed";
    case LEX1_PositionalRequired: return "Positional argument required";
    case LEX1_KeywordRequired: return "Keyword argument required";
    }
    return nullptr;
}

void report(BSS1_format_t *out, uint32_t status, const LEX1_element_t *e)
{
    const char *text = message(status);
    if (text)
        BSS1_PrintFormat(out, "%s", text);
    else
        BSS1_PrintFormat(out, "Unspecified error code 0x%08lX", static_cast<unsigned long>(status));
    if (e) {
        BSS1_PrintFormat(out, ": \"");
        put_element(out, e);
        BSS1_PrintFormat(out, "\"");
    }
    BSS1_PrintFormat(out, "\n");
}

// The name table entry of which the keyword is an abbreviation; an exact
// name wins over longer names that it abbreviates.
uint32_t select_name(const char *const *names, uint32_t n, const LEX1_element_t *e, uint32_t *index)
{
    uint32_t found = 0, hits = 0;
    for (uint32_t i = 0; i < n; i++) {
        if (!names[i])
            continue;
        size_t len = strlen(names[i]);
        if (e->length == 0 || e->length > len || BSS1_Match(names[i], e->text, e->length) != 0)
            continue;
        if (len == e->length) {
            *index = i;
            return 0;
        }
        found = i;
        hits++;
    }
    if (hits == 0)
        return LEX1_UnknownKeyword;
    if (hits > 1)
        return LEX1_AmbiguousKeyword;
    *index = found;
    return 0;
}

} // namespace jvolex

using namespace jvolex;

JVO_API uint32_t LEX1_New(LEX1_handle_t *handle, uint32_t spare, LEX1_filter_t filter, void *data)
{
    handle->address = 0;
    handle->check = 0xDEAD;
    if (spare > 4096)
        return LEX1_NoStorage;
    lexer *lx = static_cast<lexer *>(calloc(1, sizeof(lexer)));
    if (!lx)
        return LEX1_NoStorage;
    lx->nrecords = spare + 3;
    lx->records = static_cast<LEX1_token_t *>(calloc(lx->nrecords, sizeof(LEX1_token_t)));
    if (!lx->records) {
        free(lx);
        return LEX1_NoStorage;
    }
    for (uint32_t i = 0; i < lx->nrecords; i++)
        lx->records[i].next = &lx->records[(i + 1) % lx->nrecords];
    lx->read = lx->fill = lx->records;
    lx->filter = filter;
    lx->filter_data = data;
    memcpy(lx->classes, default_classes.c, sizeof lx->classes);
    handle->address = reinterpret_cast<uintptr_t>(lx);
    handle->check = uint32_t(handle->address) ^ check_word;
    return 0;
}

JVO_API uint32_t LEX1_Delete(LEX1_handle_t *handle)
{
    lexer *lx = from_handle(*handle);
    if (!lx)
        return LEX1_BadHandle;
    while (lx->inputs) {
        input *in = lx->inputs;
        lx->inputs = in->next;
        free_input(in);
    }
    for (uint32_t i = 0; i < lx->nrecords; i++)
        free(lx->records[i].text);
    free(lx->records);
    free(lx);
    handle->address = 0;
    handle->check = 0xDEAD;
    return 0;
}

JVO_API uint32_t LEX1_Character(LEX1_handle_t handle, uint32_t code, const uint16_t *newclass,
                                uint16_t *oldclass)
{
    lexer *lx = from_handle(handle);
    if (!lx)
        return LEX1_BadHandle;
    if (code > 255)
        return LEX1_BadValue;
    if (oldclass)
        *oldclass = lx->classes[code];
    if (newclass)
        lx->classes[code] = *newclass;
    return 0;
}

JVO_API uint32_t LEX1_String(LEX1_handle_t handle, const char *text, int32_t length)
{
    lexer *lx = from_handle(handle);
    if (!lx)
        return LEX1_BadHandle;
    size_t n = length < 0 ? strlen(text) : size_t(length);
    if (n > UINT32_MAX)
        return LEX1_NoStorage;
    input *in = static_cast<input *>(calloc(1, sizeof(input)));
    char *copy = static_cast<char *>(malloc(n ? n : 1));
    if (!in || !copy) {
        free(in);
        free(copy);
        return LEX1_NoStorage;
    }
    memcpy(copy, text, n);
    in->buffer = copy;
    in->size = in->count = uint32_t(n);
    return push_input(lx, in);
}

JVO_API uint32_t LEX1_Input(LEX1_handle_t handle, LEX1_refill_t refill, void *data, uint32_t size)
{
    lexer *lx = from_handle(handle);
    if (!lx)
        return LEX1_BadHandle;
    if (size == 0)
        size = default_input;
    input *in = static_cast<input *>(calloc(1, sizeof(input)));
    char *buffer = static_cast<char *>(malloc(size));
    if (!in || !buffer) {
        free(in);
        free(buffer);
        return LEX1_NoStorage;
    }
    in->refill = refill;
    in->data = data;
    in->buffer = buffer;
    in->size = size;
    return push_input(lx, in);
}

JVO_API uint32_t LEX1_Token(LEX1_handle_t handle, LEX1_token_t **tokens, uint32_t count, uint32_t *returned)
{
    lexer *lx = from_handle(handle);
    if (!lx)
        return LEX1_BadHandle;
    if (count == 0)
        return LEX1_BadValue;
    fill_ring(lx);
    uint32_t n = 0;
    LEX1_token_t *t = lx->read;
    while (n < count && n < lx->filled && t->status == 0) {
        tokens[n++] = t;
        t = t->next;
    }
    uint32_t rc = 0;
    if (n == 0)
        rc = lx->filled ? lx->read->status : uint32_t(LEX1_EndOfInput);
    if (lx->filled) {
        // the first token (or the status record) is consumed
        lx->read = lx->read->next;
        lx->filled--;
    }
    if (returned)
        *returned = n;
    for (uint32_t i = n; i < count; i++)
        tokens[i] = &end_token;
    return rc;
}

JVO_API uint32_t LEX1_ArgList(LEX1_handle_t handle, LEX1_list_t **result)
{
    *result = nullptr;
    lexer *lx = from_handle(handle);
    if (!lx)
        return LEX1_BadHandle;
    block *first = new_block(sizeof(LEX1_list_t));
    if (!first)
        return LEX1_NoStorage;
    LEX1_list_t *root = reinterpret_cast<LEX1_list_t *>(first->data);
    first->used = (sizeof(LEX1_list_t) + 15) & ~size_t(15);
    memset(root, 0, sizeof *root);
    root->root = root;
    root->depth = -1;
    root->arena = first;

    LEX1_list_t *cur = root;
    uint32_t rc = 0;
    for (;;) {
        LEX1_token_t *tok[3];
        uint32_t n = 0;
        rc = LEX1_Token(handle, tok, 3, &n);
        if (rc == LEX1_EndOfInput) {
            rc = 0;
            break;
        }
        if (rc)
            break;
        LEX1_token_t *t = tok[0];
        if (is_char(t, LEX1_SEPARATORTOKEN, '(')) {
            LEX1_element_t *e = add_element(cur, LEX1_NESTED, nullptr);
            LEX1_list_t *l = e ? new_list(root, cur, 1) : nullptr;
            if (!l) {
                rc = LEX1_NoStorage;
                break;
            }
            e->list = l;
            cur = l;
        } else if (is_char(t, LEX1_SEPARATORTOKEN, ')')) {
            // an empty keyword value ends with the list around it
            while (cur->keyword && cur->count == 0)
                cur = cur->parent;
            if (cur == root) {
                rc = LEX1_Unbalanced;
                break;
            }
            cur->depth = 0;
            cur = finish(cur);
        } else if (t->kind == LEX1_SEPARATORTOKEN || t->kind == LEX1_OPERATORTOKEN) {
            continue;
        } else {
            bool keyword = t->kind == LEX1_WORD && n > 1 &&
                           (is_char(tok[1], LEX1_OPERATORTOKEN, '=') || is_char(tok[1], LEX1_OPERATORTOKEN, ':'));
            LEX1_element_t *e = add_element(cur, keyword ? LEX1_KEYWORD : LEX1_VALUE, t);
            if (!e) {
                rc = LEX1_NoStorage;
                break;
            }
            if (keyword) {
                LEX1_list_t *l = new_list(root, cur, 0);
                if (!l) {
                    rc = LEX1_NoStorage;
                    break;
                }
                l->keyword = e;
                e->list = l;
                cur = l;
                LEX1_token_t *skip;
                LEX1_Token(handle, &skip, 1, nullptr);   // the "=" or ":"
            } else {
                cur = finish(cur);
            }
        }
    }
    if (rc == 0) {
        // a keyword left without value at the end has an empty value list
        while (cur->keyword && cur->count == 0)
            cur = cur->parent;
        if (cur != root)
            rc = LEX1_Unbalanced;
    }
    if (rc) {
        free_arena(root);
        return rc;
    }
    *result = root;
    return 0;
}

JVO_API uint32_t LEX1_FreeArgList(LEX1_list_t *root)
{
    if (!root || root->root != root || root->depth != -1 || !root->arena)
        return LEX1_BadHandle;
    free_arena(root);
    return 0;
}

JVO_API uint32_t LEX1_Parse(BSS1_format_t *stream, LEX1_list_t *list, uint32_t flags, uint32_t poscount,
                            uint32_t *posfound, LEX1_element_t **positional, uint32_t kwcount,
                            uint32_t *kwfound, LEX1_element_t **keywords, const char *const *names)
{
    uint32_t poscap = positional ? (posfound ? *posfound : poscount) : 0;
    uint32_t kwcap = keywords ? (kwfound ? *kwfound : kwcount) : 0;
    if (names)
        for (uint32_t i = 0; i < kwcap; i++)
            keywords[i] = nullptr;
    uint32_t npos = 0, nkw = 0, rc = 0;
    const LEX1_element_t *culprit = nullptr;
    bool all = flags & LEX1_ALL;
    bool empty = !list || !list->first;

    for (LEX1_element_t *e = list ? list->first : nullptr; e; e = all ? e->next : nullptr) {
        if (e->kind == LEX1_KEYWORD) {
            // with a name table, the names decide (unknown, ambiguous, duplicate)
            if (kwcap == 0 || (!names && nkw >= kwcap)) {
                if (kwcap == 0)
                    rc = LEX1_NoKeywordsExpected;
                else if (all)
                    rc = LEX1_KeywordNotAllowed;
                else
                    break;
                culprit = e;
                break;
            }
            if (names) {
                uint32_t index = 0;
                rc = select_name(names, kwcap, e, &index);
                if (!rc && keywords[index])
                    rc = LEX1_DuplicateKeyword;
                LEX1_element_t *value = nullptr;
                if (!rc) {
                    LEX1_list_t *v = e->list;
                    if (v && v->count == 1 && v->first->kind != LEX1_NESTED)
                        value = v->first;
                    else if (!(flags & LEX1_KEYLISTS))
                        rc = LEX1_ListNotAllowed;
                    else
                        value = v && v->count == 1 ? v->first : e;
                }
                if (rc) {
                    culprit = e;
                    break;
                }
                keywords[index] = value;
            } else {
                keywords[nkw] = e;
            }
            nkw++;
        } else {
            if (e->kind == LEX1_NESTED && !(flags & LEX1_LISTS)) {
                rc = LEX1_ListNotAllowed;
                culprit = e;
                break;
            }
            if (npos >= poscap) {
                if (all) {
                    rc = LEX1_PositionalNotAllowed;
                    culprit = e;
                }
                break;
            }
            positional[npos++] = e;
        }
        if (!all) {
            // consumed: the list keeps the rest
            list->first = e->next;
            if (!list->first)
                list->last = nullptr;
            list->count--;
        }
    }

    bool quiet = false;
    if (!rc) {
        bool ran_out = !list || !list->first || all;
        if (npos < poscount) {
            rc = LEX1_PositionalRequired;
            quiet = ran_out && (flags & LEX1_QUIET);
        } else if (nkw < kwcount) {
            rc = LEX1_KeywordRequired;
        } else if (empty) {
            rc = LEX1_EndOfInput;
        }
    }
    if (rc && rc != LEX1_EndOfInput) {
        if (!quiet)
            report(stream, rc, culprit);
        npos = nkw = 0;
    }
    if (posfound)
        *posfound = npos;
    if (kwfound)
        *kwfound = nkw;
    return rc;
}
