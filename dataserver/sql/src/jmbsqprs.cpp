// The statement parser: character reader, scanner, grammar and pool
// builder of one SQL statement, and the statement-list packer.
//
// The grammar is driven by recursive descent over the same language as the
// LALR(1) tables the statement trees were designed for; nodes are created in
// the order a bottom-up parser reduces them, so expression numbers (and
// therefore the pool bytes) are those of a table-driven build. The driver's
// 512-entry stack becomes a nesting budget of the same size.
#include "jmbsqprs.h"
#include "jmbsqsvc.h"
#include "jmbsqint.h"
#include "jmbbase.h"
#include "jwyerr.h"
#include "ras1.h"
#include <deque>
#include <new>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <string>
#include <string_view>
#include <vector>

RAS1_UNIT("JMBSQPRS", "1.1");

namespace jmbsql {

// ---------------------------------------------------------------------------
// Character tables
extern const unsigned char e2a[256];
extern const unsigned char a2e[256];
const unsigned char e2a[256] = {
    0x00, 0x01, 0x02, 0x03, 0x00, 0x09, 0x00, 0x7F, 0x00, 0x00, 0x00, 0x0B, 0x0C, 0x0D, 0x0E, 0x0F,
    0x10, 0x11, 0x12, 0x13, 0x00, 0x0A, 0x08, 0x00, 0x18, 0x19, 0x00, 0x00, 0x1C, 0x1D, 0x1E, 0x1F,
    0x00, 0x00, 0x1C, 0x1F, 0x00, 0x0A, 0x00, 0x1B, 0x00, 0x00, 0x00, 0x00, 0x00, 0x05, 0x06, 0x07,
    0x00, 0x00, 0x16, 0x00, 0x00, 0x00, 0x00, 0x04, 0x00, 0x00, 0x00, 0x00, 0x14, 0x15, 0x00, 0x1A,
    0x20, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0xA2, 0x2E, 0x3C, 0x28, 0x2B, 0x7C,
    0x26, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x21, 0x24, 0x2A, 0x29, 0x3B, 0x5E,
    0x2D, 0x2F, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0xA6, 0x2C, 0x25, 0x5F, 0x3E, 0x3F,
    0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x60, 0x3A, 0x23, 0x40, 0x27, 0x3D, 0x22,
    0x00, 0x61, 0x62, 0x63, 0x64, 0x65, 0x66, 0x67, 0x68, 0x69, 0x00, 0x7B, 0x00, 0x00, 0x00, 0x00,
    0x00, 0x6A, 0x6B, 0x6C, 0x6D, 0x6E, 0x6F, 0x70, 0x71, 0x72, 0x00, 0x7D, 0x00, 0x00, 0x00, 0xFC,
    0x00, 0x7E, 0x73, 0x74, 0x75, 0x76, 0x77, 0x78, 0x79, 0x7A, 0x00, 0x00, 0x00, 0x5B, 0x00, 0x00,
    0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x5D, 0x00, 0xAD,
    0x7B, 0x41, 0x42, 0x43, 0x44, 0x45, 0x46, 0x47, 0x48, 0x49, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
    0x7D, 0x4A, 0x4B, 0x4C, 0x4D, 0x4E, 0x4F, 0x50, 0x51, 0x52, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
    0x5C, 0x00, 0x53, 0x54, 0x55, 0x56, 0x57, 0x58, 0x59, 0x5A, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
    0x30, 0x31, 0x32, 0x33, 0x34, 0x35, 0x36, 0x37, 0x38, 0x39, 0x00, 0x00, 0x00, 0x00, 0x00, 0xFF,
};
const unsigned char a2e[256] = {
    0x00, 0x01, 0x02, 0x03, 0x37, 0x2D, 0x2E, 0x2F, 0x16, 0x05, 0x15, 0x0B, 0x0C, 0x0D, 0x0E, 0x0F,
    0x10, 0x11, 0x12, 0x13, 0x3C, 0x3D, 0x32, 0x00, 0x18, 0x19, 0x3F, 0x27, 0x22, 0x1D, 0x1E, 0x23,
    0x40, 0x5A, 0x7F, 0x7B, 0x5B, 0x6C, 0x50, 0x7D, 0x4D, 0x5D, 0x5C, 0x4E, 0x6B, 0x60, 0x4B, 0x61,
    0xF0, 0xF1, 0xF2, 0xF3, 0xF4, 0xF5, 0xF6, 0xF7, 0xF8, 0xF9, 0x7A, 0x5E, 0x4C, 0x7E, 0x6E, 0x6F,
    0x7C, 0xC1, 0xC2, 0xC3, 0xC4, 0xC5, 0xC6, 0xC7, 0xC8, 0xC9, 0xD1, 0xD2, 0xD3, 0xD4, 0xD5, 0xD6,
    0xD7, 0xD8, 0xD9, 0xE2, 0xE3, 0xE4, 0xE5, 0xE6, 0xE7, 0xE8, 0xE9, 0xAD, 0xE0, 0xBD, 0x5F, 0x6D,
    0x79, 0x81, 0x82, 0x83, 0x84, 0x85, 0x86, 0x87, 0x88, 0x89, 0x91, 0x92, 0x93, 0x94, 0x95, 0x96,
    0x97, 0x98, 0x99, 0xA2, 0xA3, 0xA4, 0xA5, 0xA6, 0xA7, 0xA8, 0xA9, 0xC0, 0x4F, 0xD0, 0xA1, 0x07,
    0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
    0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
    0x00, 0x00, 0x4A, 0x00, 0x00, 0x00, 0x6A, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0xBF, 0x00, 0x00,
    0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
    0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
    0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
    0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
    0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x9F, 0x00, 0x00, 0xFF,
};

// Token codes.
enum Tok : int {
    T_END = 0, T_ILLEGAL = 257, T_SELECT = 259, T_UPDATE = 260, T_INSERT = 261, T_DELETE = 262, T_UNION = 263,
    T_DISTINCT = 264, T_FROM = 265, T_WHERE = 266, T_ORDERBY = 267, T_GROUPBY = 268, T_HAVING = 269,
    T_MARKER = 270, T_SET = 271, T_VALUES = 272, T_AT = 273, T_HISTORY = 274, T_ASC = 275, T_DESC = 276,
    T_LPAREN = 277, T_RPAREN = 278, T_COMMA = 279, T_SEMI = 280, T_AND = 281, T_OR = 282, T_NOT = 283,
    T_GT = 284, T_LT = 285, T_EQ = 286, T_GE = 287, T_LE = 288, T_NE = 289, T_LIKE = 290, T_PLUS = 291,
    T_MINUS = 292, T_TIMES = 293, T_DIVIDE = 294, T_MOD = 295, T_IDENT = 296, T_CHARLIT = 297, T_HEX = 298,
    T_INTEGER = 299, T_DECIMAL = 300,
    T_COMMENT = -2, T_BLANKS = -3, T_TABS = -4,
};

constexpr int TOKEN_BUFFER = 4096;
constexpr int STACK_LIMIT = 512;

struct Name {
    uint32_t index = 0, kind = 0, prefix = 0;
    uint16_t length = 0, units = 0;
    std::string text;
};
struct Lit {
    uint32_t number = 0, type = 0;
    std::vector<unsigned char> rec;
};
struct Node {
    uint32_t number = 0, op = 0, lattr = 0, rattr = 0;
    Node *left = nullptr, *right = nullptr;
    Name *lname = nullptr, *rname = nullptr;
    Lit *llit = nullptr, *rlit = nullptr;
};

struct Abort {};   // ends the grammar after a reported error
struct TokenLimit {};   // a token filled the token buffer

} // namespace jmbsql

using namespace jmbsql;

struct PRS_ParseBlock {
    uint32_t path_id = 0;
    void *path = nullptr;
    uint32_t flags = 0;
    int16_t stmt_length = 0;
    std::vector<unsigned char> text;   // the private copy with its terminator
    size_t cursor = 0;                 // scan cursor (next byte of the text)
    std::deque<Node> nodes;
    std::deque<Name> names;
    std::deque<Lit> lits;
    std::vector<std::string> segments;
    uint32_t expr_count = 0, name_units = 0, lit_count = 0, markers = 0;
    uint32_t seg_start = 0;
    uint32_t mallocs = 0, frees = 0;
    uint32_t lit_bytes = 0;
    void *expr_pool = nullptr, *name_pool = nullptr, *var_pool = nullptr, *sqlda = nullptr;
    uint32_t root = 0, status = 0, requestor_level = 130;
    // scanner
    std::string la;                    // look-ahead characters not yet consumed
    std::vector<uint32_t> la_pos;      // their text positions
    size_t la_head = 0;                // consumed characters at the front of both
    bool at_end = false;
    std::string saved;                 // the last token's text
    unsigned char prev = ' ', cur = ' ';
    int16_t line = 1;
    uint32_t start_cond = 0;
    unsigned char nat_quote = 0;
    int16_t since_token = 1;
    uint32_t nat_pos = 0;
    uint32_t chars_read = 0, column = 0, after_white = 0, token_start = 0;
    uint32_t tok_begin = 0, tok_end = 0;   // text positions of the current token
    // grammar
    int tok = -1;                      // look-ahead token, -1 when none
    std::string tok_text;
    uint32_t tok_op = 0;
    int depth = 0;
    uint32_t errors = 0;
};

namespace jmbsql {
namespace {

void set_status(PRS_ParseBlock *pb, uint32_t st)
{
    if (pb->status == 0)
        pb->status = st;
}

// --- character reader --------------------------------------------------------
int read_char(PRS_ParseBlock *pb)
{
    if (pb->cursor >= pb->text.size())
        return -1;
    unsigned char byte = pb->text[pb->cursor];
    bool ebcdic = pb->flags & PRS_F_TEXT_EBCDIC;
    unsigned char ch = ebcdic ? e2a[byte] : byte;
    if (!(pb->flags & PRS_F_NATIONAL)) {
        if ((ch == '\'' || ch == '"') && pb->cur == 'N' &&
            (pb->since_token == 1 || (pb->since_token == 2 && strchr("(,<=>", pb->prev) && pb->prev))) {
            pb->nat_quote = ch;
            pb->flags |= PRS_F_NATIONAL | PRS_F_QUOTED;
            pb->nat_pos = pb->chars_read - 1;
        }
    } else if (pb->flags & PRS_F_DBCS) {
        if (byte == 0x0F)
            pb->flags &= ~PRS_F_DBCS;
        ch = byte;
    } else if (byte == 0x0E) {
        pb->flags |= PRS_F_DBCS | PRS_F_DBCS_SEEN;
        ch = byte;
    } else {
        if (!ebcdic && e2a[byte] == pb->nat_quote && byte != pb->nat_quote) {
            pb->flags |= PRS_F_RESTORE;
            ch = e2a[byte];
        }
        if (ch == pb->nat_quote) {
            pb->flags ^= PRS_F_QUOTED;
            if ((pb->flags & PRS_F_QUOTED) && ebcdic)
                pb->flags |= PRS_F_RESTORE;
        } else if (pb->flags & PRS_F_QUOTED) {
            ch = byte;
        }
    }
    pb->since_token++;
    int result;
    if (pb->cur == 0 || ch == 0) {
        result = -1;
    } else {
        result = ch;
        if (pb->cur == ' ' || pb->cur == '\n' || pb->cur == '\t')
            pb->after_white = pb->chars_read;
    }
    pb->prev = pb->cur;
    pb->cur = ch;
    pb->chars_read++;
    if (ch == '\n')
        pb->column = 0;
    else
        pb->column++;
    if (result != -1)
        pb->cursor++;
    return result;
}

// The character at look-ahead position i, reading as needed; -1 at the end.
__attribute__((noinline)) int peek_slow(PRS_ParseBlock *pb, size_t i)
{
    while (pb->la.size() - pb->la_head <= i) {
        if (pb->at_end)
            return -1;
        uint32_t pos = (uint32_t)pb->cursor;
        int c = read_char(pb);
        if (c < 0) {
            pb->at_end = true;
            return -1;
        }
        pb->la.push_back((char)c);
        pb->la_pos.push_back(pos);
        if (pb->la.size() - pb->la_head >= TOKEN_BUFFER)
            throw TokenLimit{};
    }
    return (unsigned char)pb->la[pb->la_head + i];
}
inline int peek(PRS_ParseBlock *pb, size_t i)
{
    size_t k = pb->la_head + i;
    if (k < pb->la.size())
        return (unsigned char)pb->la[k];
    return peek_slow(pb, i);
}

bool is_digit(int c) { return c >= '0' && c <= '9'; }
bool is_letter(int c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }
bool is_hex(int c) { return is_digit(c) || (c >= 'A' && c <= 'F') || (c >= 'a' && c <= 'f'); }
bool is_sep(int c) { return c == ' ' || c == '\t' || c == '\n'; }

// Length of a word keyword match at i (the exact upper-case text), 0 when none.
size_t word_at(PRS_ParseBlock *pb, size_t i, const char *w)
{
    size_t n = strlen(w);
    for (size_t k = 0; k < n; ++k)
        if (peek(pb, i + k) != (unsigned char)w[k])
            return 0;
    return n;
}
// "W1", separators (at least `min` of them), "W2".
size_t words_at(PRS_ParseBlock *pb, const char *w1, const char *w2, size_t min)
{
    size_t n = word_at(pb, 0, w1);
    if (!n)
        return 0;
    size_t s = n;
    while (is_sep(peek(pb, s)))
        ++s;
    if (s - n < min)
        return 0;
    size_t m = word_at(pb, s, w2);
    return m ? s + m : 0;
}

size_t ident_len(PRS_ParseBlock *pb)
{
    int c = peek(pb, 0);
    if (!is_letter(c) && c != '$')
        return 0;
    size_t n = 1;
    for (;;) {
        c = peek(pb, n);
        if (is_letter(c) || is_digit(c) || c == '_' || c == '.')
            ++n;
        else
            return n;
    }
}

size_t quoted_len(PRS_ParseBlock *pb, size_t i)
{
    int q = peek(pb, i);
    if (q != '\'' && q != '"')
        return 0;
    size_t n = i + 1;
    for (;;) {
        int c = peek(pb, n);
        if (c < 0)
            return 0;
        if (c == q) {
            if (peek(pb, n + 1) == q) {
                n += 2;
                continue;
            }
            return n + 1;
        }
        ++n;
    }
}

size_t digits_at(PRS_ParseBlock *pb, size_t i)
{
    size_t n = 0;
    while (is_digit(peek(pb, i + n)))
        ++n;
    return n;
}
size_t exponent_at(PRS_ParseBlock *pb, size_t i)
{
    int c = peek(pb, i);
    if (c != 'E' && c != 'e')
        return 0;
    size_t k = i + 1;
    if (peek(pb, k) == '+' || peek(pb, k) == '-')
        ++k;
    size_t d = digits_at(pb, k);
    return d ? k + d - i : 0;
}
size_t decimal_len(PRS_ParseBlock *pb)
{
    size_t s = (peek(pb, 0) == '+' || peek(pb, 0) == '-') ? 1 : 0;
    size_t d = digits_at(pb, s), best = 0;
    if (d) {
        if (size_t e = exponent_at(pb, s + d))
            best = s + d + e;
    }
    if (peek(pb, s + d) == '.') {
        size_t f = digits_at(pb, s + d + 1);
        if (f || d) {
            size_t n = s + d + 1 + f;
            n += exponent_at(pb, n);
            if (n > best)
                best = n;
        }
    }
    return best;
}
size_t hex_len(PRS_ParseBlock *pb)
{
    if (peek(pb, 0) != '0' || (peek(pb, 1) != 'x' && peek(pb, 1) != 'X'))
        return 0;
    size_t n = 2;
    while (is_hex(peek(pb, n)))
        ++n;
    return n > 2 ? n : 0;
}
size_t integer_len(PRS_ParseBlock *pb)
{
    size_t s = 0;
    while (peek(pb, s) == '+' || peek(pb, s) == '-')
        ++s;
    size_t d = digits_at(pb, s);
    return d ? s + d : 0;
}

// The scanner's rules in priority order: longest match, the earliest rule on a tie.
struct Match {
    int tok;
    uint32_t op;
    size_t len;
};

Match match_token(PRS_ParseBlock *pb)
{
    Match best{T_ILLEGAL, 0, 0};
    auto offer = [&](int tok, uint32_t op, size_t len) {
        if (len > best.len)
            best = Match{tok, op, len};
    };
    int c = peek(pb, 0);
    if (c == '/' && peek(pb, 1) == '*')
        offer(T_COMMENT, 0, 2);
    size_t id = ident_len(pb);
    if (is_letter(c)) {
        // A keyword matches only as the whole identifier-like word: a longer
        // word is an identifier (longest match), an equal one the keyword
        // (the earlier rule). Two-word keywords continue after the word.
        struct Kw {
            std::string_view w1;
            const char *w2;
            size_t min_sep;
            int tok;
            uint32_t op;
            bool ordered;   // only in start condition 2
        };
        static const Kw kws[] = {
            {"SELECT", nullptr, 0, T_SELECT, 0, false},   {"UPDATE", nullptr, 0, T_UPDATE, 0, false},
            {"INSERT", "INTO", 1, T_INSERT, 0, false},    {"DELETE", "FROM", 1, T_DELETE, 0, false},
            {"UNION", nullptr, 0, T_UNION, 0, false},     {"DISTINCT", nullptr, 0, T_DISTINCT, 0, false},
            {"FROM", nullptr, 0, T_FROM, 0, false},       {"WHERE", nullptr, 0, T_WHERE, 0, false},
            {"LIKE", nullptr, 0, T_LIKE, OP_LIKE, false}, {"GROUP", "BY", 1, T_GROUPBY, 0, false},
            {"HAVING", nullptr, 0, T_HAVING, 0, false},   {"ORDER", "BY", 1, T_ORDERBY, 0, false},
            {"AT", "(", 0, T_AT, 0, false},               {"HISTORY", nullptr, 0, T_HISTORY, 0, false},
            {"OR", nullptr, 0, T_OR, OP_OROR, false},     {"AND", nullptr, 0, T_AND, OP_ANDAND, false},
            {"NOT", nullptr, 0, T_NOT, OP_NOT, false},    {"ASC", nullptr, 0, T_ASC, 0, true},
            {"DESC", nullptr, 0, T_DESC, 0, true},        {"SET", nullptr, 0, T_SET, 0, false},
            {"VALUES", "(", 0, T_VALUES, 0, false},
        };
        for (const Kw &k : kws) {
            if (k.w1.size() != id || memcmp(pb->la.data() + pb->la_head, k.w1.data(), id) != 0 || (k.ordered && pb->start_cond != 2))
                continue;
            offer(k.tok, k.op, k.w2 ? words_at(pb, k.w1.data(), k.w2, k.min_sep) : id);
        }
    }
    if (c == '\'' || c == '"')
        offer(T_CHARLIT, 0, quoted_len(pb, 0));
    if (c == 'N')
        offer(T_CHARLIT, 0, quoted_len(pb, 1));
    if (is_digit(c) || c == '+' || c == '-' || c == '.') {
        offer(T_DECIMAL, 0, decimal_len(pb));
        offer(T_HEX, 0, hex_len(pb));
        offer(T_INTEGER, 0, integer_len(pb));
    }
    if (c == '?')
        offer(T_MARKER, 0, 1);
    offer(T_IDENT, 0, id);
    switch (c) {
    case '=': offer(T_EQ, OP_EQEQ, 1); break;
    case '<':
        offer(T_LT, OP_LT, 1);
        if (peek(pb, 1) == '=')
            offer(T_LE, OP_LE, 2);
        else if (peek(pb, 1) == '>')
            offer(T_NE, OP_NE, 2);
        break;
    case '>':
        offer(T_GT, OP_GT, 1);
        if (peek(pb, 1) == '=')
            offer(T_GE, OP_GE, 2);
        break;
    case '+': offer(T_PLUS, OP_ADD, 1); break;
    case '-': offer(T_MINUS, OP_SUB, 1); break;
    case '*': offer(T_TIMES, OP_MUL, 1); break;
    case '/': offer(T_DIVIDE, OP_DIV, 1); break;
    case '%': offer(T_MOD, OP_MOD, 1); break;
    case '(': offer(T_LPAREN, 0, 1); break;
    case ')': offer(T_RPAREN, 0, 1); break;
    case ',': offer(T_COMMA, 0, 1); break;
    case ';': offer(T_SEMI, 0, 1); break;
    case ' ': {
        size_t n = 1;
        while (peek(pb, n) == ' ')
            ++n;
        offer(T_BLANKS, 0, n);
        break;
    }
    case '\t': {
        size_t n = 1;
        while (peek(pb, n) == '\t')
            ++n;
        offer(T_TABS, 0, n);
        break;
    }
    default: break;
    }
    if (best.len == 0 && c != '\n')
        best = Match{T_ILLEGAL, 0, 1};
    return best;
}

// Drops n characters of look-ahead, counting the newlines in them.
void consume(PRS_ParseBlock *pb, size_t n)
{
    size_t avail = pb->la.size() - pb->la_head;
    if (n > avail)
        n = avail;
    for (size_t k = 0; k < n; ++k)
        if (pb->la[pb->la_head + k] == '\n')
            pb->line++;
    pb->la_head += n;
    if (pb->la_head == pb->la.size()) {
        pb->la.clear();
        pb->la_pos.clear();
        pb->la_head = 0;
    } else if (pb->la_head >= 1024) {
        pb->la.erase(0, pb->la_head);
        pb->la_pos.erase(pb->la_pos.begin(), pb->la_pos.begin() + (ptrdiff_t)pb->la_head);
        pb->la_head = 0;
    }
}

void skip_comment(PRS_ParseBlock *pb)
{
    static const char close[] = "*/";
    int at = 0;
    for (;;) {
        int c = peek(pb, 0);
        if (c < 0) {
            PRS_YYError(pb, "end of file in comment");
            return;
        }
        consume(pb, 1);
        if (c == close[at]) {
            if (++at == 2)
                return;
        } else {
            at = (c == '*') ? 1 : 0;
        }
    }
}

int scan(PRS_ParseBlock *pb)
{
    for (;;) {
        pb->token_start = pb->after_white;
        if (peek(pb, 0) < 0)
            return T_END;
        Match m = match_token(pb);
        if (m.len == 0) {   // a newline: no rule takes it
            consume(pb, 1);
            continue;
        }
        pb->tok_begin = pb->la_pos[pb->la_head];
        pb->tok_end = pb->la_pos[pb->la_head + m.len - 1] + 1;
        pb->saved.assign(pb->la, pb->la_head, m.len);
        if (pb->flags & PRS_F_NATIONAL) {
            if (m.len > 3 && (pb->flags & PRS_F_RESTORE)) {
                // the literal's own bytes, untranslated
                uint32_t from = pb->tok_begin + 2;
                for (size_t k = 0; k + 3 < m.len && from + k < pb->text.size(); ++k)
                    pb->saved[2 + k] = (char)pb->text[from + k];
            }
            pb->nat_quote = 0;
            pb->flags &= ~(PRS_F_NATIONAL | PRS_F_QUOTED | PRS_F_DBCS_SEEN | PRS_F_DBCS | PRS_F_RESTORE);
        }
        consume(pb, m.len);
        pb->since_token = 1;
        switch (m.tok) {
        case T_BLANKS:
        case T_TABS:
            continue;
        case T_COMMENT:
            skip_comment(pb);
            continue;
        case T_ILLEGAL:
            PRS_YYError(pb, "Illegal character - \"%1.1s\"\n", pb->saved.c_str());
            return T_ILLEGAL;
        case T_ORDERBY:
            pb->start_cond = 2;
            break;
        default:
            break;
        }
        pb->tok_op = m.op;
        return m.tok;
    }
}

// --- storage accounting -------------------------------------------------------
void *pmal(PRS_ParseBlock *pb, size_t size)
{
    void *p = jmbdsmal(size, "jmbsqprs", __LINE__);
    if (p)
        pb->mallocs++;
    return p;
}
void pfre(PRS_ParseBlock *pb, void *&p)
{
    if (p) {
        jmbdsfre(p, "jmbsqprs", __LINE__);
        pb->frees++;
        p = nullptr;
    }
}

// --- constructors ---------------------------------------------------------------
Node *new_node(PRS_ParseBlock *pb, uint32_t op)
{
    pb->nodes.emplace_back();
    Node *n = &pb->nodes.back();
    n->number = ++pb->expr_count;
    n->op = op;
    return n;
}
Name *new_name(PRS_ParseBlock *pb, const char *text, size_t len, uint32_t kind, Name *pred)
{
    pb->names.emplace_back();
    Name *n = &pb->names.back();
    n->text.assign(text, len);
    n->length = (uint16_t)len;
    n->units = len < 18 ? 1 : (uint16_t)((len + 10) / 28 + 1);
    n->index = pb->name_units + 1;
    pb->name_units += n->units;
    n->kind = kind;
    if (pred)
        pred->prefix = n->index;
    return n;
}
void put16(unsigned char *p, uint32_t v)
{
    uint16_t x = (uint16_t)v;
    memcpy(p, &x, 2);
}
Lit *new_lit(PRS_ParseBlock *pb, uint32_t type, const void *value, size_t len, const void *second, size_t len2,
             uint32_t alt)
{
    size_t m = len > len2 ? len : len2;
    size_t data = second ? 2 * m + 2 : m + 1;
    data = (data + 3) & ~size_t(3);
    size_t reclen = data + 12;
    if (reclen > 0x7FFF) {
        set_status(pb, 351);
        PRS_YYError(pb, "Token Length Error");
        throw Abort{};
    }
    pb->lits.emplace_back();
    Lit *l = &pb->lits.back();
    l->type = type;
    l->rec.assign(reclen, 0);
    unsigned char *r = l->rec.data();
    put16(r + PRS_LIT_TYPE, type);
    put16(r + PRS_LIT_ALTTYPE, alt);
    put16(r + PRS_LIT_ALTOFFSET, second ? (uint32_t)(m + 11) : 0);
    put16(r + PRS_LIT_ALTLENGTH, (uint32_t)len2);
    put16(r + PRS_LIT_LENGTH, (uint32_t)len);
    if (len)
        memcpy(r + PRS_LIT_VALUE, value, len);
    if (second && len2)
        memcpy(r + m + 11, second, len2);
    l->number = pb->lit_count++;
    pb->lit_bytes += (uint32_t)reclen;
    return l;
}

// --- SQL segments ----------------------------------------------------------------
void stack_segment(PRS_ParseBlock *pb, uint32_t end_exclusive, bool national = false)
{
    if (end_exclusive <= pb->seg_start || pb->seg_start >= pb->text.size())
        return;
    if (end_exclusive > pb->text.size())
        end_exclusive = (uint32_t)pb->text.size();
    std::string s((const char *)pb->text.data() + pb->seg_start, end_exclusive - pb->seg_start);
    bool gen = pb->flags & PRS_F_GEN_EBCDIC, txt = pb->flags & PRS_F_TEXT_EBCDIC;
    if (national) {
        s.push_back(gen ? (char)0x40 : ' ');
    } else if (gen != txt) {
        for (auto &ch : s)
            ch = (char)(gen ? a2e[(unsigned char)ch] : e2a[(unsigned char)ch]);
    }
    pb->segments.push_back(std::move(s));
}

// --- values ------------------------------------------------------------------------
int32_t int_value(const std::string &t)
{
    size_t i = (t.size() && (t[0] == '+' || t[0] == '-')) ? 1 : 0;
    const char *s = t.c_str() + i;
    int64_t v = 0;
    bool neg = false;
    if (*s == '+' || *s == '-')
        neg = *s++ == '-';
    while (is_digit(*s)) {
        v = v * 10 + (*s++ - '0');
        if (v > (int64_t)INT32_MAX + 1)
            v = (int64_t)INT32_MAX + 1;
    }
    if (neg)
        v = -v;
    if (v > INT32_MAX)
        v = INT32_MAX;
    if (v < INT32_MIN)
        v = INT32_MIN;
    if (i && t[0] == '-')
        v = -v;
    if (v > INT32_MAX)
        v = INT32_MAX;
    return (int32_t)v;
}

Node *leaf(PRS_ParseBlock *pb, uint32_t attr)
{
    Node *n = new_node(pb, OP_LEAF);
    n->lattr = attr;
    return n;
}

Node *hex_leaf(PRS_ParseBlock *pb, const std::string &t)
{
    std::string d = t.substr(2);
    if (d.size() % 2)
        d.insert(d.begin(), '0');
    std::vector<unsigned char> bytes;
    for (size_t k = 0; k + 1 < d.size(); k += 2)
        bytes.push_back((unsigned char)strtoul(d.substr(k, 2).c_str(), nullptr, 16));
    uint32_t iv = 0;
    size_t digits = t.size() - 2;
    if (digits >= 1 && digits <= 8) {
        iv = (uint32_t)strtoul(t.c_str() + 2, nullptr, 16);
    } else {
        jwytrerr(nullptr, __LINE__, "Invalid hex data length - '%s'", t.c_str());
        set_status(pb, 353);
    }
    Node *n = leaf(pb, ATTR_HEX);
    n->llit = new_lit(pb, ATTR_HEX, bytes.data(), bytes.size(), &iv, 4, ATTR_INTEGER);
    return n;
}

Node *char_leaf(PRS_ParseBlock *pb, const std::string &t, uint32_t tok_begin, uint32_t tok_end)
{
    std::string v;
    uint32_t alt;
    if (t[0] == 'N') {
        if ((pb->flags & (PRS_F_NLS1 | PRS_F_NLS2)) != (PRS_F_NLS1 | PRS_F_NLS2)) {
            jwytrerr(nullptr, __LINE__,
                     "National character literal support is not enabled. status %d  parse flags 0x%.08X", 350,
                     pb->flags);
            set_status(pb, 350);
        }
        bool gen = pb->flags & PRS_F_GEN_EBCDIC, txt = pb->flags & PRS_F_TEXT_EBCDIC;
        if (gen != txt) {
            stack_segment(pb, tok_begin);
            pb->seg_start = tok_begin;
            stack_segment(pb, tok_end, true);
            pb->seg_start = tok_end;
        }
        char q = t[1];
        char qe = (char)a2e[(unsigned char)q];
        bool dbcs = false;
        for (size_t k = 2; k + 1 < t.size(); ++k) {
            char c = t[k];
            if (dbcs) {
                if (c == 0x0F)
                    dbcs = false;
                else
                    v.push_back(c);
                continue;
            }
            if (c == 0x0E) {
                dbcs = true;
                continue;
            }
            bool isq = c == q || (gen && c == qe);
            if (isq && k + 2 < t.size() && t[k + 1] == c) {
                v.push_back(c);
                ++k;
                continue;
            }
            v.push_back(c);
        }
        alt = ALT_NATIONAL;
    } else {
        char q = t[0];
        for (size_t k = 1; k + 1 < t.size(); ++k) {
            v.push_back(t[k]);
            if (t[k] == q && k + 2 < t.size() && t[k + 1] == q)
                ++k;
        }
        alt = (pb->flags & PRS_F_GEN_EBCDIC) ? ALT_EBCDIC : ALT_ASCII;
    }
    Node *n = leaf(pb, ATTR_CHAR);
    n->llit = new_lit(pb, ATTR_CHAR, v.data(), v.size(), nullptr, 0, alt);
    return n;
}

// --- grammar -------------------------------------------------------------------------
struct Grammar {
    PRS_ParseBlock *pb;

    int peek_tok()
    {
        if (pb->tok < 0) {
            pb->tok = scan(pb);
            pb->tok_text = pb->saved;
        }
        return pb->tok;
    }
    void take() { pb->tok = -1; }
    [[noreturn]] void syntax()
    {
        pb->errors++;
        PRS_YYError(pb, "Syntax error\n");
        throw Abort{};
    }
    void expect(int t)
    {
        if (peek_tok() != t)
            syntax();
        take();
    }
    struct Depth {
        Grammar &g;
        explicit Depth(Grammar &gr) : g(gr)
        {
            if (++g.pb->depth > STACK_LIMIT) {
                PRS_YYError(g.pb, "Parser stack overflow\n");
                throw Abort{};
            }
        }
        ~Depth() { --g.pb->depth; }
    };

    // A chain of elements: 34 on the last, 32 on the others.
    struct Chain {
        Node *first = nullptr, *last = nullptr;
    };
    void append(Chain &c, Node *item)
    {
        Node *e = new_node(pb, OP_RPAREN);
        e->left = item;
        if (c.last) {
            c.last->op = OP_COMMA;
            c.last->right = e;
        } else {
            c.first = e;
        }
        c.last = e;
    }
    Node *head(uint32_t op, Node *content)
    {
        Node *h = new_node(pb, op);
        h->right = content;
        return h;
    }

    // Names split at "." into at most five parts of at most 32 characters.
    Node *name_leaf(const std::string &t, uint32_t attr)
    {
        std::vector<std::string> parts;
        size_t s = 0;
        for (;;) {
            size_t d = t.find('.', s);
            parts.push_back(t.substr(s, d == std::string::npos ? std::string::npos : d - s));
            if (d == std::string::npos)
                break;
            s = d + 1;
        }
        bool bad = parts.size() > 5;
        for (auto &p : parts)
            if (p.size() > 32 || p.empty())
                bad = true;
        if (bad) {
            set_status(pb, 351);
            PRS_YYError(pb, "Token Length Error");
            throw Abort{};
        }
        if (attr == ATTR_FUNCTION) {
            for (char c : t)
                if (c >= 'a' && c <= 'z') {
                    set_status(pb, 350);
                    break;
                }
        }
        Name *pred = nullptr, *last = nullptr;
        for (size_t k = parts.size(); k-- > 0;) {
            Name *n = new_name(pb, parts[k].data(), parts[k].size(), attr, pred);
            if (!last)
                last = n;
            pred = n;
        }
        Node *l = leaf(pb, attr);
        l->lname = last;
        return l;
    }

    bool is_value_tok(int t)
    {
        return t == T_MARKER || t == T_INTEGER || t == T_HEX || t == T_DECIMAL || t == T_CHARLIT;
    }
    Node *value()
    {
        int t = peek_tok();
        std::string text = pb->tok_text;
        uint32_t b = pb->tok_begin, e = pb->tok_end;
        take();
        switch (t) {
        case T_MARKER: {
            pb->markers++;
            return leaf(pb, ATTR_MARKER);
        }
        case T_INTEGER: {
            int32_t v = int_value(text);
            Node *n = leaf(pb, ATTR_INTEGER);
            n->llit = new_lit(pb, ATTR_INTEGER, &v, 4, nullptr, 0, 0);
            return n;
        }
        case T_DECIMAL: {
            double d = strtod(text.c_str(), nullptr);
            Node *n = leaf(pb, ATTR_DECIMAL);
            n->llit = new_lit(pb, ATTR_DECIMAL, &d, 8, nullptr, 0, 0);
            return n;
        }
        case T_HEX: return hex_leaf(pb, text);
        case T_CHARLIT: return char_leaf(pb, text, b, e);
        default: syntax();
        }
    }

    // identifier "(" [argument {"," argument}] ")"; the identifier is taken already.
    Node *call(const std::string &fname)
    {
        Depth d(*this);
        Node *name = name_leaf(fname, ATTR_FUNCTION);
        expect(T_LPAREN);
        Chain args;
        if (peek_tok() != T_RPAREN) {
            for (;;) {
                append(args, argument());
                if (peek_tok() != T_COMMA)
                    break;
                take();
            }
        }
        expect(T_RPAREN);
        Node *c = new_node(pb, OP_LPAREN);
        c->left = name;
        c->right = args.first;
        return c;
    }
    Node *argument()
    {
        int t = peek_tok();
        if (is_value_tok(t))
            return value();
        if (t != T_IDENT)
            syntax();
        std::string id = pb->tok_text;
        take();
        if (peek_tok() == T_LPAREN)
            return call(id);
        return name_leaf(id, ATTR_COLUMN);
    }
    // column or function call (select list, GROUP BY); an integer position in GROUP BY.
    Node *item(bool position)
    {
        int t = peek_tok();
        if (position && t == T_INTEGER)
            return value();
        if (t != T_IDENT)
            syntax();
        std::string id = pb->tok_text;
        take();
        if (peek_tok() == T_LPAREN)
            return call(id);
        return name_leaf(id, ATTR_COLUMN);
    }
    Node *item_list(bool position)
    {
        Chain c;
        for (;;) {
            append(c, item(position));
            if (peek_tok() != T_COMMA)
                break;
            take();
        }
        return c.first;
    }
    Node *table_leaf()
    {
        if (peek_tok() != T_IDENT)
            syntax();
        std::string id = pb->tok_text;
        take();
        return name_leaf(id, ATTR_TABLE);
    }
    Node *table_list()
    {
        Chain c;
        for (;;) {
            append(c, table_leaf());
            if (peek_tok() != T_COMMA)
                break;
            take();
        }
        return head(OP_FROM, c.first);
    }

    static bool is_cmp(int t)
    {
        return t == T_EQ || t == T_GT || t == T_LT || t == T_GE || t == T_LE || t == T_NE || t == T_LIKE;
    }
    static bool is_arith(int t)
    {
        return t == T_PLUS || t == T_MINUS || t == T_TIMES || t == T_DIVIDE || t == T_MOD;
    }
    Node *binary(uint32_t op, Node *l, Node *r)
    {
        Node *n = new_node(pb, op);
        n->left = l;
        n->right = r;
        return n;
    }
    // "(" subselect ")"; the "(" is taken.
    Node *paren_subselect()
    {
        Node *s = subselect();
        expect(T_RPAREN);
        return s;
    }
    // arithmetic: "(" arithmetic ")" | arithmetic op value | column op value
    Node *arithmetic_rest(Node *left)
    {
        bool any = false;
        while (is_arith(peek_tok())) {
            uint32_t op = pb->tok_op;
            take();
            left = binary(op, left, value());
            any = true;
        }
        (void)any;
        return left;
    }
    Node *arithmetic()
    {
        Depth d(*this);
        Node *left;
        if (peek_tok() == T_LPAREN) {
            take();
            left = arithmetic();
            expect(T_RPAREN);
        } else {
            if (peek_tok() != T_IDENT)
                syntax();
            std::string id = pb->tok_text;
            take();
            left = name_leaf(id, ATTR_COLUMN);
            if (!is_arith(peek_tok()))
                syntax();
        }
        return arithmetic_rest(left);
    }
    // The right side of "column cmp ...".
    Node *column_rhs()
    {
        int t = peek_tok();
        if (is_value_tok(t))
            return value();
        if (t == T_LPAREN) {
            take();
            if (peek_tok() == T_SELECT)
                return paren_subselect();
            Node *a = arithmetic();
            expect(T_RPAREN);
            return arithmetic_rest(a);
        }
        if (t != T_IDENT)
            syntax();
        std::string id = pb->tok_text;
        take();
        if (peek_tok() == T_LPAREN)
            return call(id);
        Node *col = name_leaf(id, ATTR_COLUMN);
        if (is_arith(peek_tok()))
            return arithmetic_rest(col);
        return col;
    }
    // The right side opposite a function call or a subselect.
    Node *simple_rhs(bool allow_subselect)
    {
        int t = peek_tok();
        if (is_value_tok(t))
            return value();
        if (t == T_LPAREN && allow_subselect) {
            take();
            if (peek_tok() != T_SELECT)
                syntax();
            return paren_subselect();
        }
        if (t != T_IDENT)
            syntax();
        std::string id = pb->tok_text;
        take();
        if (peek_tok() == T_LPAREN)
            return call(id);
        return name_leaf(id, ATTR_COLUMN);
    }
    Node *predicate()
    {
        Depth d(*this);
        int t = peek_tok();
        if (is_value_tok(t)) {
            Node *v = value();
            if (!is_cmp(peek_tok()))
                syntax();
            uint32_t op = pb->tok_op;
            take();
            expect(T_LPAREN);
            if (peek_tok() != T_SELECT)
                syntax();
            return binary(op, v, paren_subselect());
        }
        if (t == T_LPAREN) {
            take();
            if (peek_tok() != T_SELECT)
                syntax();
            Node *s = paren_subselect();
            if (!is_cmp(peek_tok()))
                syntax();
            uint32_t op = pb->tok_op;
            take();
            return binary(op, s, simple_rhs(false));
        }
        if (t != T_IDENT)
            syntax();
        std::string id = pb->tok_text;
        take();
        if (peek_tok() == T_LPAREN) {
            Node *f = call(id);
            if (!is_cmp(peek_tok()))
                return f;
            uint32_t op = pb->tok_op;
            take();
            return binary(op, f, simple_rhs(true));
        }
        Node *col = name_leaf(id, ATTR_COLUMN);
        if (!is_cmp(peek_tok()))
            return col;
        uint32_t op = pb->tok_op;
        take();
        return binary(op, col, column_rhs());
    }
    Node *primary()
    {
        if (peek_tok() == T_LPAREN) {
            // "(" SELECT starts a predicate; any other "(" a nested condition.
            take();
            if (peek_tok() == T_SELECT) {
                Node *s = paren_subselect();
                if (!is_cmp(peek_tok()))
                    syntax();
                uint32_t op = pb->tok_op;
                take();
                return binary(op, s, simple_rhs(false));
            }
            Depth d(*this);
            Node *c = search_condition();
            expect(T_RPAREN);
            return c;
        }
        return predicate();
    }
    Node *search_condition()
    {
        Depth d(*this);
        Node *left;
        if (peek_tok() == T_NOT) {
            take();
            Node *p = predicate();
            Node *n = new_node(pb, OP_NOT);
            n->right = p;
            left = n;
        } else {
            left = primary();
        }
        for (;;) {
            int t = peek_tok();
            if (t != T_AND && t != T_OR)
                return left;
            uint32_t op = pb->tok_op;
            take();
            Node *r = primary();
            left = binary(op, left, r);
        }
    }
    Node *condition()
    {
        if (peek_tok() == T_SELECT)
            return subselect();
        return search_condition();
    }
    Node *select_list()
    {
        Node *items = item_list(false);
        return head(OP_COLUMN, items);
    }
    Node *subselect()
    {
        Depth d(*this);
        expect(T_SELECT);
        Node *sl = select_list();
        expect(T_FROM);
        Node *tl = table_list();
        Node *wh = nullptr;
        if (peek_tok() == T_WHERE) {
            take();
            wh = head(OP_WHERE, condition());
        }
        Chain c;
        append(c, sl);
        append(c, tl);
        if (wh)
            append(c, wh);
        Node *s = new_node(pb, OP_SELECT);
        s->right = c.first;
        return s;
    }
    Node *at_clause()
    {
        // the SQL before the AT keyword
        stack_segment(pb, pb->tok_begin);
        take();
        Chain c;
        for (;;) {
            if (peek_tok() != T_CHARLIT)
                syntax();
            append(c, value());
            if (peek_tok() != T_COMMA)
                break;
            take();
        }
        if (peek_tok() != T_RPAREN)
            syntax();
        pb->seg_start = pb->tok_end;
        take();
        return head(OP_AT, c.first);
    }
    Node *history_clause()
    {
        take();
        Node *name = name_leaf("HISTORY", ATTR_FUNCTION);
        expect(T_LPAREN);
        Chain args;
        if (peek_tok() != T_RPAREN) {
            for (;;) {
                append(args, argument());
                if (peek_tok() != T_COMMA)
                    break;
                take();
            }
        }
        expect(T_RPAREN);
        Node *h = head(OP_HISTORY, args.first);
        h->left = name;
        return h;
    }
    Node *order_by()
    {
        take();
        Chain c;
        for (;;) {
            Node *l;
            if (peek_tok() == T_INTEGER)
                l = value();
            else if (peek_tok() == T_IDENT) {
                std::string id = pb->tok_text;
                take();
                l = name_leaf(id, ATTR_COLUMN);
            } else
                syntax();
            l->rattr = ATTR_ASC;
            if (peek_tok() == T_ASC)
                take();
            else if (peek_tok() == T_DESC) {
                take();
                l->rattr = ATTR_DESC;
            }
            append(c, l);
            if (peek_tok() != T_COMMA)
                break;
            take();
        }
        return head(OP_ORDERBY, c.first);
    }
    Node *sql_string()
    {
        std::string all;
        for (auto &s : pb->segments)
            all += s;
        pb->segments.clear();
        Node *l = leaf(pb, ATTR_CHAR);
        l->llit = new_lit(pb, ATTR_CHAR, all.data(), all.size(), nullptr, 0, 0);
        Chain c;
        append(c, l);
        return head(OP_SQLSTRING, c.first);
    }
    Node *select_statement()
    {
        expect(T_SELECT);
        Node *sl = select_list();
        expect(T_FROM);
        Node *tl = table_list();
        Node *at = nullptr, *hist = nullptr, *wh = nullptr, *gb = nullptr, *hv = nullptr, *ob = nullptr;
        if (peek_tok() == T_AT)
            at = at_clause();
        if (peek_tok() == T_HISTORY)
            hist = history_clause();
        if (peek_tok() == T_WHERE) {
            take();
            wh = head(OP_WHERE, condition());
        }
        if (peek_tok() == T_GROUPBY) {
            take();
            gb = head(OP_GROUPBY, item_list(true));
            if (peek_tok() == T_HAVING) {
                take();
                hv = head(OP_HAVING, condition());
            }
        }
        if (peek_tok() == T_ORDERBY)
            ob = order_by();
        return finish_select(sl, tl, at, hist, wh, gb, hv, ob);
    }
    Node *finish_select(Node *sl, Node *tl, Node *at, Node *hist, Node *wh, Node *gb, Node *hv, Node *ob)
    {
        pending_.push_back({sl, tl, at, hist, wh, gb, hv, ob});
        return nullptr;
    }
    struct PendingSelect {
        Node *sl, *tl, *at, *hist, *wh, *gb, *hv, *ob;
    };
    std::vector<PendingSelect> pending_;
    Node *build_select(const PendingSelect &p, bool with_sql)
    {
        Node *sq = (p.at && with_sql) ? sql_string() : nullptr;
        Chain c;
        for (Node *h : {p.sl, p.tl, p.at, p.hist, p.wh, p.gb, p.hv, p.ob, sq})
            if (h)
                append(c, h);
        Node *s = new_node(pb, OP_SELECT);
        s->right = c.first;
        return s;
    }
    // The statement word, the target table and its AT clause (and, where
    // the statement allows one, its HISTORY clause).
    Node *target_table(Node **at, bool history)
    {
        take();
        Node *tab = table_leaf();
        if (peek_tok() == T_AT)
            *at = at_clause();
        if (history && peek_tok() == T_HISTORY)
            history_clause();
        return tab;
    }
    Node *update_statement()
    {
        Node *at = nullptr;
        Node *tab = target_table(&at, true);
        expect(T_SET);
        Chain sets;
        for (;;) {
            if (peek_tok() != T_IDENT)
                syntax();
            std::string id = pb->tok_text;
            take();
            Node *col = name_leaf(id, ATTR_COLUMN);
            expect(T_EQ);
            Node *v = value();
            append(sets, binary(OP_EQ, col, v));
            if (peek_tok() != T_COMMA)
                break;
            take();
        }
        Node *set = head(OP_VALUES, sets.first);
        Node *wh = nullptr;
        if (peek_tok() == T_WHERE) {
            take();
            wh = head(OP_WHERE, condition());
        }
        expect_end_of_statement();
        uint32_t level = 130;
        if (pb->path) {
            const VPM1_Services &svc = VPM1_GetServices();
            uint32_t rc = svc.query_requestor ? svc.query_requestor(pb->path_id, pb->path, &level) : 352;
            if (rc) {
                set_status(pb, rc);
                throw Abort{};
            }
        }
        pb->requestor_level = level;
        Node *sq = at ? sql_string() : nullptr;
        Chain c;
        append(c, tab);
        if (at)
            append(c, at);
        if (level >= 130) {
            append(c, set);
            if (wh)
                append(c, wh);
        } else {
            if (wh)
                append(c, wh);
            append(c, set);
        }
        if (sq)
            append(c, sq);
        Node *u = new_node(pb, OP_UPDTSRCH);
        u->right = c.first;
        return u;
    }
    Node *insert_statement()
    {
        Node *at = nullptr;
        Node *tab = target_table(&at, true);
        expect(T_LPAREN);
        Node *cols = select_list();
        expect(T_RPAREN);
        Node *vals;
        if (peek_tok() == T_VALUES) {
            take();
            Chain v;
            for (;;) {
                append(v, value());
                if (peek_tok() != T_COMMA)
                    break;
                take();
            }
            expect(T_RPAREN);
            vals = head(OP_VALUES, v.first);
        } else {
            // INSERT ... SELECT: the subselect takes the VALUES slot
            vals = subselect();
        }
        expect_end_of_statement();
        Node *sq = at ? sql_string() : nullptr;
        Chain c;
        append(c, tab);
        if (at)
            append(c, at);
        append(c, cols);
        append(c, vals);
        if (sq)
            append(c, sq);
        Node *i = new_node(pb, OP_INSERT);
        i->right = c.first;
        return i;
    }
    Node *delete_statement()
    {
        Node *at = nullptr;
        Node *tab = target_table(&at, false);
        Node *wh = nullptr;
        if (peek_tok() == T_WHERE) {
            take();
            wh = head(OP_WHERE, condition());
        }
        expect_end_of_statement();
        Node *sq = at ? sql_string() : nullptr;
        Chain c;
        append(c, tab);
        if (at)
            append(c, at);
        append(c, wh);
        if (sq)
            append(c, sq);
        Node *d = new_node(pb, OP_DLETSRCH);
        d->right = c.first;
        return d;
    }
    // The statement is complete once its ";" is next: the rest of the text
    // goes into the last SQL segment.
    void expect_end_of_statement()
    {
        if (peek_tok() != T_SEMI)
            syntax();
        stack_segment(pb, (uint32_t)pb->text.size());
    }

    Node *statement()
    {
        switch (peek_tok()) {
        case T_SELECT: {
            select_statement();
            bool is_union = false;
            if (peek_tok() == T_UNION) {
                take();
                select_statement();
                is_union = true;
            }
            expect_end_of_statement();
            Node *root = nullptr;
            for (size_t k = 0; k < pending_.size(); ++k)
                root = build_select(pending_[k], k + 1 == pending_.size());
            if (is_union) {
                // Only one root reaches the request: a UNION would drop its first SELECT.
                jwytrerr(nullptr, __LINE__, "UNION is not supported, status = %d", 201);
                set_status(pb, 201);
            }
            return root;
        }
        case T_UPDATE: return update_statement();
        case T_INSERT: return insert_statement();
        case T_DELETE: return delete_statement();
        default: syntax();
        }
    }

    void run()
    {
        Node *root = statement();
        expect(T_SEMI);
        pb->root = root ? root->number : 0;
        build_pools();
        if (peek_tok() != T_END)
            syntax();
    }

    void build_pools();
};

void Grammar::build_pools()
{
    // expression pool
    uint32_t n = pb->expr_count;
    uint32_t len = 40 + 24 * n;
    unsigned char *e = static_cast<unsigned char *>(pmal(pb, len));
    if (!e) {
        set_status(pb, 7);
        return;
    }
    pb->expr_pool = e;
    PRS_PoolHeader h{len, 5, n, 0};
    memcpy(e, &h, 16);
    for (auto &x : pb->nodes) {
        if (x.number == 0 || x.number > n)
            continue;
        PRS_ExprEntry en{};
        en.op = x.op;
        en.lattr = x.lattr;
        en.rattr = x.rattr;
        en.left = x.left ? x.left->number : x.lname ? x.lname->index : x.llit ? x.llit->number : 0;
        en.right = x.right ? x.right->number : x.rname ? x.rname->index : x.rlit ? x.rlit->number : 0;
        memcpy(e + 16 + 24 * x.number, &en, 24);
    }
    // name pool
    uint32_t u = pb->name_units;
    len = 48 + 28 * u;
    unsigned char *np = static_cast<unsigned char *>(pmal(pb, len));
    if (!np) {
        set_status(pb, 7);
        return;
    }
    pb->name_pool = np;
    h = PRS_PoolHeader{len, 4, u, 0};
    memcpy(np, &h, 16);
    for (auto &nm : pb->names) {
        unsigned char *p = np + 16 + 28 * nm.index;
        memcpy(p, &nm.prefix, 4);
        put16(p + 4, nm.length);
        memcpy(p + 6, nm.text.data(), nm.length);
    }
    // var pool
    uint32_t v = pb->lit_count, d = pb->lit_bytes;
    len = 24 + 4 * v + d;
    unsigned char *vp = static_cast<unsigned char *>(pmal(pb, len));
    if (!vp) {
        set_status(pb, 7);
        return;
    }
    pb->var_pool = vp;
    PRS_VarHeader vh{len, 3, 0, 0, v, d};
    memcpy(vp, &vh, 24);
    uint32_t off = 0;
    for (auto &l : pb->lits) {
        uint32_t dir = off + 8;
        memcpy(vp + 24 + 4 * l.number, &dir, 4);
        memcpy(vp + 24 + 4 * v + off, l.rec.data(), l.rec.size());
        off += (uint32_t)l.rec.size();
    }
    // SQLDA block: the in-memory descriptor after a 16-byte head
    uint32_t m = pb->markers;
    len = (uint32_t)(16 + JMB_SqldaSize((int16_t)m));
    unsigned char *sp = static_cast<unsigned char *>(pmal(pb, len));
    if (!sp) {
        set_status(pb, 7);
        return;
    }
    pb->sqlda = sp;
    h = PRS_PoolHeader{len, 2, 0, 0};
    memcpy(sp, &h, 16);
    sqlda *da = reinterpret_cast<sqlda *>(sp + 16);
    memcpy(da->sqldaid, "SQLDA\0\0\0", 8);
    da->sqldabc = (int32_t)JMB_SqldaSize((int16_t)m);
    da->sqln = (int16_t)m;
    da->sqld = 0;
    pb->nodes.clear();
    pb->names.clear();
    pb->lits.clear();
}

void release_block(PRS_ParseBlock *pb)
{
    pfre(pb, pb->expr_pool);
    pfre(pb, pb->name_pool);
    pfre(pb, pb->var_pool);
    pfre(pb, pb->sqlda);
    pb->~PRS_ParseBlock();
    jmbdsfre(pb, "jmbsqprs", __LINE__);
}

const char *op_names[63] = {
    "leaf", "not", "oror", "andand", "eqeq", "ne", "lt", "gt", "le", "ge", "add", "sub", "mul", "div", "mod",
    "pos", "neg", "sizeof", "addrof", "indir", "comp", "addadd", "subsub", "xor", "or", "and", "eq", "shl",
    "shr", "ptr", "ques", "colon", "comma", "lparen", "rparen", "lbrack", "rbrack", "cast", "some", "all",
    "exists", "select", "selectdist", "union", "uniondist", "column", "from", "where", "orderby", "updateof",
    "groupby", "having", "values", "insert", "updtcurr", "updtsrch", "dletcurr", "dletsrch", "indicator", "like",
    "at", "sqlstring", "history",
};

std::string translate_for_trace(PRS_ParseBlock *pb)
{
    std::string s;
    bool txt = pb->flags & PRS_F_TEXT_EBCDIC, srv = pb->flags & PRS_F_SERVER_EBCDIC;
    for (unsigned char c : pb->text) {
        if (!c)
            break;
        unsigned char t = c;
        if (txt != srv)
            t = txt ? e2a[c] : a2e[c];
        s.push_back(t ? (char)t : '?');
    }
    return s;
}

} // namespace
} // namespace jmbsql

// ---------------------------------------------------------------------------
// Readers

const char *PRS_OpName(uint32_t op)
{
    return op < 63 ? op_names[op] : "?";
}

const PRS_ExprEntry *PRS_ExprAt(const void *pool, uint32_t n)
{
    if (!pool)
        return nullptr;
    PRS_PoolHeader h;
    memcpy(&h, pool, 16);
    if (n > h.count || 16 + 24 * (uint64_t)(n + 1) > h.length)
        return nullptr;
    return reinterpret_cast<const PRS_ExprEntry *>(static_cast<const unsigned char *>(pool) + 16 + 24 * n);
}

bool PRS_NameAt(const void *pool, uint32_t k, const char **text, uint16_t *length, uint32_t *prefix)
{
    if (!pool || k == 0)
        return false;
    PRS_PoolHeader h;
    memcpy(&h, pool, 16);
    if (k > h.count)
        return false;
    const unsigned char *p = static_cast<const unsigned char *>(pool) + 16 + 28 * k;
    uint16_t len;
    memcpy(&len, p + 4, 2);
    if (16 + 28 * (uint64_t)k + 6 + len > h.length)
        return false;
    if (prefix)
        memcpy(prefix, p, 4);
    *length = len;
    *text = reinterpret_cast<const char *>(p + 6);
    return true;
}

const unsigned char *PRS_LiteralAt(const void *pool, uint32_t j)
{
    if (!pool)
        return nullptr;
    PRS_VarHeader h;
    memcpy(&h, pool, 24);
    if (j >= h.count)
        return nullptr;
    const unsigned char *base = static_cast<const unsigned char *>(pool);
    uint32_t dir;
    memcpy(&dir, base + 24 + 4 * j, 4);
    uint64_t rec = 24 + 4 * (uint64_t)h.count + dir - 8;
    if (dir < 8 || rec + 12 > h.length)
        return nullptr;
    return base + rec;
}

void PRS_FormatPools(const void *expr, const void *names, const void *vars, uint32_t root, char **out)
{
    std::string s;
    char line[256];
    PRS_PoolHeader h{};
    if (expr)
        memcpy(&h, expr, 16);
    snprintf(line, sizeof line, "Expression Pool consists of . . . (root = %u)\n", root);
    s += line;
    s += " #  ExprOper LeftAttr RghtAttr LeftOper RghtOper\n";
    for (uint32_t i = 1; i <= h.count; ++i) {
        const PRS_ExprEntry *e = PRS_ExprAt(expr, i);
        if (!e)
            break;
        if (e->op == OP_COLUMN || e->op == OP_FROM || e->op == OP_ORDERBY || e->op == OP_GROUPBY)
            s += "------------------------------------------------------\n";
        snprintf(line, sizeof line, "%8X %8d %8d %8d %8d %2d. %8s\n", i, (int)e->op, (int)e->lattr, (int)e->rattr,
                 (int)e->left, (int)e->right, PRS_OpName(e->op));
        s += line;
    }
    s += "\nName Pool consists of . . .\n #    Prefix   Length   Data\n";
    PRS_PoolHeader nh{};
    if (names)
        memcpy(&nh, names, 16);
    for (uint32_t k = 1; k <= nh.count;) {
        const char *t;
        uint16_t len;
        uint32_t prefix;
        if (!PRS_NameAt(names, k, &t, &len, &prefix))
            break;
        snprintf(line, sizeof line, "%2d. %8d     %4d   %.*s\n", (int)k, (int)prefix, len, (int)len, t);
        s += line;
        k += len < 18 ? 1 : (len + 10) / 28 + 1;
    }
    PRS_VarHeader vh{};
    if (vars)
        memcpy(&vh, vars, 24);
    snprintf(line, sizeof line, "\nVar Pool at %p l'pfx=%d l'hdr=%d l'varp=%d Dir Pool at %p. \n", vars, 16, 8, 24,
             vars ? (const void *)(static_cast<const char *>(vars) + 24) : nullptr);
    s += line;
    s += "\nVar Pool consists of . . .\n #    Length   Data\n";
    for (uint32_t j = 0; j < vh.count; ++j) {
        const unsigned char *r = PRS_LiteralAt(vars, j);
        if (!r)
            break;
        uint16_t type, len;
        memcpy(&type, r, 2);
        memcpy(&len, r + PRS_LIT_LENGTH, 2);
        std::string shown;
        if (type == ATTR_INTEGER) {
            int32_t v;
            memcpy(&v, r + PRS_LIT_VALUE, 4);
            shown = std::to_string(v);
        } else if (type == ATTR_DECIMAL) {
            double d;
            memcpy(&d, r + PRS_LIT_VALUE, 8);
            snprintf(line, sizeof line, "%g", d);
            shown = line;
        } else if (type == ATTR_HEX) {
            for (uint16_t k = 0; k < len; ++k) {
                snprintf(line, sizeof line, "%02X", r[PRS_LIT_VALUE + k]);
                shown += line;
            }
        } else {
            for (uint16_t k = 0; k < len; ++k) {
                unsigned char c = r[PRS_LIT_VALUE + k];
                shown.push_back(c >= 0x20 && c < 0x7F ? (char)c : '.');
            }
        }
        snprintf(line, sizeof line, "%2d. %8d     ", (int)j, len);
        s += line;
        s += shown;
        s += "\n";
    }
    *out = strdup(s.c_str());
}

const void *PRS_SectionBlock(const PRS_Array &section, uint32_t i)
{
    const unsigned char *p = static_cast<const unsigned char *>(section.address);
    uint32_t off = 0;
    for (uint32_t k = 0;; ++k) {
        if (!p || off + 4 > section.length)
            return nullptr;
        uint32_t len;
        memcpy(&len, p + off, 4);
        if (len < 4 || off + len > section.length)
            return nullptr;
        if (k == i)
            return p + off;
        off += (len + 7) & ~7u;
    }
}

// ---------------------------------------------------------------------------
// Parser entries

void PRS_YYError(PRS_ParseBlock *pb, const char *format, ...)
{
    RAS1_ENTRY_NAMED("PRS_YYError");
    char msg[512];
    va_list ap;
    va_start(ap, format);
    vsnprintf(msg, sizeof msg, format, ap);
    va_end(ap);
    RAS1_PRINTF(RAS1_DETAIL, "%s", msg);
    jwytrerr(RAS1__scope.epb(), __LINE__, "%s", msg);
    if (!pb)
        return;
    jwytrerr(RAS1__scope.epb(), __LINE__, "... line #%d\n", pb->line);
    jwytrerr(RAS1__scope.epb(), __LINE__, "... at or near offset %d\n", (int)pb->column);
    jwytrerr(RAS1__scope.epb(), __LINE__, "last token read => %s\n", pb->saved.c_str());
    set_status(pb, 350);
}

uint32_t PRS_DestroySql(PRS_ParseBlock *pb)
{
    RAS1_ENTRY_NAMED("PRS_DestroySql");
    if (!pb) {
        jwytrerr(RAS1__scope.epb(), __LINE__, "Null parseblock being freed\n");
        return 0;
    }
    pfre(pb, pb->expr_pool);
    pfre(pb, pb->name_pool);
    pfre(pb, pb->var_pool);
    pfre(pb, pb->sqlda);
    RAS1_PRINTF(RAS1_STATE, "%d Mallocs", (int)pb->mallocs);
    RAS1_PRINTF(RAS1_STATE, "%d Frees", (int)pb->frees + 1);
    release_block(pb);
    return 0;
}

uint32_t PRS_ParseSql(uint32_t path_id, void *path, PRS_sqlca *, const char *text, uint32_t length, void **sqlda_out,
                      void **expr_out, void **names_out, void **vars_out, uint32_t *root_out, PRS_ParseBlock **pb_out)
{
    RAS1_ENTRY_NAMED("PRS_ParseSql");
    if (pb_out)
        *pb_out = nullptr;
    if (!text || !pb_out)
        return 1;
    if (length > PRS_MAX_TEXT) {
        jwytrerr(RAS1__scope.epb(), __LINE__, "SQL text length %u exceeds the limit of %u bytes", length,
                 (unsigned)PRS_MAX_TEXT);
        return 351;
    }
    void *mem = jmbdsmal(sizeof(PRS_ParseBlock), "jmbsqprs", __LINE__);
    if (!mem)
        return 7;
    PRS_ParseBlock *pb;
    try {
        pb = new (mem) PRS_ParseBlock();
        pb->text.assign(length + 5, 0);
    } catch (const std::bad_alloc &) {
        jwytrerr(RAS1__scope.epb(), __LINE__, "Malloc for SQL statement buffer failed.\n");
        jmbdsfre(mem, "jmbsqprs", __LINE__);
        return 7;
    }
    pb->mallocs = 1;
    memcpy(pb->text.data(), text, length);
    pb->stmt_length = (int16_t)length;
    pb->path_id = path_id;
    pb->path = path;

    // character sets
    const VPM1_Services &svc = VPM1_GetServices();
    uint32_t rc = 0;
    if (path) {
        uint32_t a90 = 0;
        rc = svc.path_attributes ? svc.path_attributes(path_id, path, &a90) : 352;
        if (!rc) {
            if (a90 & 0x1)
                pb->flags |= PRS_F_NLS2;
            if (a90 & 0x10000)
                pb->flags |= PRS_F_NLS1;
            pb->flags |= (a90 & 0x8) ? PRS_F_SERVER_EBCDIC : PRS_F_SERVER_ASCII;
            if (a90 & 0x80000)
                pb->flags |= PRS_F_CLIENT_EBCDIC;
            else if (a90 & 0x40000)
                pb->flags |= PRS_F_CLIENT_ASCII;
            else
                rc = 352;
        }
    } else {
        uint32_t platform = 0, options = 0;
        rc = svc.query_info ? svc.query_info(&platform, &options) : 0;
        if (!rc) {
            if ((options & 0x10) && (options & 0x100))
                pb->flags |= PRS_F_NLS1 | PRS_F_NLS2;
            pb->flags |= (platform == 1 || platform == 3) ? (PRS_F_SERVER_EBCDIC | PRS_F_CLIENT_EBCDIC)
                                                          : (PRS_F_SERVER_ASCII | PRS_F_CLIENT_ASCII);
        }
    }
    if (rc) {
        jwytrerr(RAS1__scope.epb(), __LINE__, "Internal/Path attributes error %d", (int)rc);
        release_block(pb);
        return rc;
    }
    if (pb->flags & PRS_F_SERVER_EBCDIC)
        pb->flags |= PRS_F_GEN_EBCDIC;

    // keyword sniffing
    int decided = 0;   // 1 ASCII, 2 EBCDIC
    size_t buflen = length;
    if ((pb->flags & (PRS_F_NLS1 | PRS_F_NLS2)) == (PRS_F_NLS1 | PRS_F_NLS2)) {
        size_t i = 0;
        while (i < buflen && strchr("\x20\x40\x09\x05\x0A\x15", pb->text[i]) && pb->text[i])
            ++i;
        if (i + 7 < buflen) {
            static const char *kw[] = {"SELECT ", "INSERT ", "UPDATE ", "DELETE "};
            for (const char *k : kw) {
                if (!memcmp(&pb->text[i], k, 7))
                    decided = 1;
                bool eb = true;
                for (int j = 0; j < 7; ++j)
                    if (pb->text[i + j] != a2e[(unsigned char)k[j]])
                        eb = false;
                if (eb)
                    decided = 2;
            }
            if (pb->text[i] == '/' && pb->text[i + 1] == '*')
                decided = 1;
            if (pb->text[i] == 0x61 && pb->text[i + 1] == 0x5C)
                decided = 2;
        }
    }
    if (decided == 2 || (decided == 0 && (pb->flags & PRS_F_CLIENT_EBCDIC)))
        pb->flags |= PRS_F_TEXT_EBCDIC;

    // terminator
    bool eb = pb->flags & PRS_F_TEXT_EBCDIC;
    unsigned char blank = eb ? 0x40 : 0x20, semi = eb ? 0x5E : 0x3B;
    size_t last = 0;
    for (size_t k = buflen; k-- > 1;) {
        if (pb->text[k] != 0 && pb->text[k] != blank) {
            last = k;
            break;
        }
    }
    if (last > 0) {
        if (pb->text[last] == semi) {
            pb->text[last] = blank;
            pb->text[last + 1] = semi;
            pb->text[last + 2] = 0;
        } else {
            pb->text[last + 1] = blank;
            pb->text[last + 2] = semi;
            pb->text[last + 3] = 0;
        }
    }
    // the text ends at its first NUL
    size_t end = 0;
    while (end < pb->text.size() && pb->text[end])
        ++end;
    pb->text.resize(end);

    if (RAS1_ON(RAS1_INPUT)) {
        RAS1_Printf(RAS1__scope.epb(), __LINE__, "SQL to be parsed is ... %s 0x%.08X.", eb ? "Ebcdic" : "Ascii",
                    pb->flags);
        std::string t = translate_for_trace(pb);
        for (size_t k = 0; k < t.size(); k += 72)
            RAS1_Printf(RAS1__scope.epb(), __LINE__, "%.72s", t.c_str() + k);
    }

    Grammar g{pb, {}};
    try {
        g.run();
    } catch (const Abort &) {
        set_status(pb, 350);
    } catch (const TokenLimit &) {
        jwytrerr(RAS1__scope.epb(), __LINE__, "Token Length Error");
        set_status(pb, 351);
    } catch (const std::bad_alloc &) {
        set_status(pb, 352);
    }

    *pb_out = pb;
    if (sqlda_out)
        *sqlda_out = pb->sqlda;
    if (expr_out)
        *expr_out = pb->expr_pool;
    if (names_out)
        *names_out = pb->name_pool;
    if (vars_out)
        *vars_out = pb->var_pool;
    if (root_out)
        *root_out = pb->root;

    if (pb->status == 0 && RAS1_ON(RAS1_DETAIL)) {
        char *pools = nullptr;
        PRS_FormatPools(pb->expr_pool, pb->name_pool, pb->var_pool, pb->root, &pools);
        char *save = nullptr;   // statements are parsed on many threads at once
        for (char *line = strtok_r(pools, "\n", &save); line; line = strtok_r(nullptr, "\n", &save))
            RAS1_Printf(RAS1__scope.epb(), __LINE__, "%s", line);
        free(pools);
    }
    if (pb->status) {
        if (!RAS1_ON(RAS1_INPUT))
            jwytrerr(RAS1__scope.epb(), __LINE__, "Sql processed was ...\n\"%s\"", translate_for_trace(pb).c_str());
        const char *user = "", *net = "";
        if (path && svc.path_names)
            svc.path_names(path, &user, &net);
        jwytrerr(RAS1__scope.epb(), __LINE__, "SqlParse rc=%d User=%.16s type=%s 0x%.08X Net=%.256s",
                 (int)pb->status, user ? user : "", eb ? "E" : "A", pb->flags, net ? net : "");
    }
    RAS1_RETURN(pb->status);
}

uint32_t PRS_ParseSqlList(uint32_t path_id, void *path, uint32_t count, const PRS_StatementEntry *entries,
                          PRS_sqlca *sqlca, PRS_ListDescriptor *descriptor)
{
    RAS1_ENTRY_NAMED("PRS_ParseSqlList");
    if (sqlca) {
        memset(sqlca, 0, sizeof *sqlca);
        memcpy(sqlca->sqlcaid, "sqlca  ", 8);
        sqlca->sqlcabc = 136;
    }
    if (count == 0 || !entries || !descriptor)
        RAS1_RETURN(1);
    if (count > PRS_MAX_STATEMENTS)
        RAS1_RETURN(1002);

    struct Parsed {
        PRS_ParseBlock *pb = nullptr;
        void *blk[4] = {};   // SQLDA, expression, name, var
        uint32_t root = 0;
    } parsed[PRS_MAX_STATEMENTS];
    uint32_t totals[4] = {};
    uint32_t rc = 0, done = 0;
    for (uint32_t i = 0; i < count && !rc; ++i) {
        const char *sql = entries[i].record ? entries[i].record->sql : nullptr;
        if (!sql) {
            rc = 1;
            break;
        }
        size_t len = strnlen(sql, PRS_MAX_TEXT + 1);
        Parsed &p = parsed[i];
        rc = PRS_ParseSql(path_id, path, sqlca, sql, (uint32_t)len, &p.blk[0], &p.blk[1], &p.blk[2], &p.blk[3],
                          &p.root, &p.pb);
        done = i + 1;
        if (!rc) {
            for (int k = 0; k < 4; ++k) {
                uint32_t l;
                memcpy(&l, p.blk[k], 4);
                totals[k] += (l + 7) & ~7u;
            }
        }
    }
    if (!rc) {
        uint32_t words = (4 * count + 7) & ~7u;
        size_t size = 2 * (size_t)words + totals[0] + totals[1] + totals[2] + totals[3];
        unsigned char *buf = static_cast<unsigned char *>(malloc(size));
        if (!buf) {
            rc = 1002;
        } else {
            unsigned char *at = buf;
            descriptor->array[PRS_IMAGE] = PRS_Array{at, words, words};
            for (uint32_t i = 0; i < count; ++i)
                memcpy(at + 4 * i, &i, 4);
            at += words;
            static const uint32_t slot[4] = {PRS_SQLDA, PRS_EXPR, PRS_NAMES, PRS_VARS};
            for (int k = 0; k < 4; ++k) {
                descriptor->array[slot[k]] = PRS_Array{at, totals[k], totals[k]};
                for (uint32_t i = 0; i < count; ++i) {
                    uint32_t l;
                    memcpy(&l, parsed[i].blk[k], 4);
                    memcpy(at, parsed[i].blk[k], l);
                    at += (l + 7) & ~7u;
                }
            }
            descriptor->array[PRS_REQSPEC] = PRS_Array{at, words, words};
            for (uint32_t i = 0; i < count; ++i)
                memcpy(at + 4 * i, &parsed[i].root, 4);
        }
    }
    for (uint32_t i = 0; i < done; ++i)
        PRS_DestroySql(parsed[i].pb);
    RAS1_RETURN(rc);
}

std::vector<std::pair<int, std::string>> jmbsql::scan_all(const char *text, uint32_t flags, uint32_t start_condition)
{
    std::vector<std::pair<int, std::string>> out;
    void *mem = jmbdsmal(sizeof(PRS_ParseBlock), "jmbsqprs", __LINE__);
    PRS_ParseBlock *pb = new (mem) PRS_ParseBlock();
    pb->text.assign(text, text + strlen(text));
    pb->flags = flags;
    pb->start_cond = start_condition;
    try {
        for (;;) {
            int t = scan(pb);
            out.emplace_back(t, pb->saved);
            if (t == T_END || t == T_ILLEGAL || out.size() > 1000)
                break;
        }
    } catch (const TokenLimit &) {
        out.emplace_back(-1, "");
    }
    release_block(pb);
    return out;
}
