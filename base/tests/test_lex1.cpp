// The lexical scanner, argument lists and argument matching: token kinds and
// positions, look-ahead, stacked and refilled inputs, filters, the argument
// tree of a line, and the statuses and messages of LEX1_Parse.
#include "lex1.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

struct lexer {
    LEX1_handle_t h;
    lexer(LEX1_filter_t filter = nullptr, void *data = nullptr) { EXPECT_EQ(LEX1_New(&h, 2, filter, data), 0u); }
    ~lexer() { LEX1_Delete(&h); }
};

// "kind:text" for each token, and "#status" for each status met, until the
// lexer reports end of input with no input left.
std::vector<std::string> scan_all(LEX1_handle_t h, int inputs = 1)
{
    std::vector<std::string> out;
    for (int guard = 0; guard < 100; guard++) {
        LEX1_token_t *t;
        uint32_t n = 0;
        uint32_t rc = LEX1_Token(h, &t, 1, &n);
        if (rc) {
            out.push_back("#" + std::to_string(rc));
            if (rc == LEX1_EndOfInput && --inputs == 0)
                break;
            continue;
        }
        out.push_back(std::to_string(t->kind) + ":" + std::string(t->text, t->length));
    }
    return out;
}

std::vector<std::string> scan_text(const char *text)
{
    lexer lx;
    EXPECT_EQ(LEX1_String(lx.h, text, -1), 0u);
    return scan_all(lx.h);
}

using strings = std::vector<std::string>;

TEST(LexScanner, TokenKindsTable)
{
    struct {
        const char *text;
        strings want;
    } cases[] = {
        {"abc123", {"3:abc123", "#2"}},
        {"123abc 42", {"2:123abc", "1:42", "#2"}},
        {"abc.def", {"3:abc", "4:.", "3:def", "#2"}},
        {"a:=b", {"3:a", "4::=", "3:b", "#2"}},
        {"f(x, y);", {"3:f", "5:(", "3:x", "5:,", "3:y", "5:)", "5:;", "#2"}},
        {"x\x01y", {"2:x\x01y", "#2"}},
        {"'say \"hi\"'", {"6:say \"hi\"", "#2"}},
        {"'a''b'", {"6:a", "6:b", "#2"}},
        {"\"x\\\"y\\\\\"", {"6:x\"y\\", "#2"}},
        {"''", {"6:", "#2"}},
        {"'open", {"#6", "#2"}},
        {"'esc\\", {"#6", "#2"}},
        {"  \t ", {"#2"}},
    };
    for (const auto &c : cases)
        EXPECT_EQ(scan_text(c.text), c.want) << c.text;
}

TEST(LexScanner, LinesColumnsAndLineEnds)
{
    lexer lx;
    ASSERT_EQ(LEX1_String(lx.h, "a b\r\nc 'x\r\ny' d\r\ne", -1), 0u);
    struct pos {
        std::string text;
        uint32_t line, column;
    };
    std::vector<pos> got;
    LEX1_token_t *t;
    while (LEX1_Token(lx.h, &t, 1, nullptr) == 0)
        got.push_back({std::string(t->text, t->length), t->line, t->column});
    ASSERT_EQ(got.size(), 6u);
    const pos want[] = {{"a", 1, 0}, {"b", 1, 1}, {"c", 2, 0}, {"x\ny", 2, 1}, {"d", 3, 0}, {"e", 4, 0}};
    for (size_t i = 0; i < 6; i++) {
        EXPECT_EQ(got[i].text, want[i].text) << i;
        EXPECT_EQ(got[i].line, want[i].line) << i;
        EXPECT_EQ(got[i].column, want[i].column) << i;
    }
}

TEST(LexScanner, LookAheadConsumesOnlyTheFirstToken)
{
    lexer lx;
    ASSERT_EQ(LEX1_String(lx.h, "a b c d", -1), 0u);
    LEX1_token_t *t[4];
    uint32_t n = 0;
    ASSERT_EQ(LEX1_Token(lx.h, t, 3, &n), 0u);
    ASSERT_EQ(n, 3u);
    EXPECT_EQ(std::string(t[0]->text, t[0]->length) + t[1]->text[0] + t[2]->text[0], "abc");
    ASSERT_EQ(LEX1_Token(lx.h, t, 4, &n), 0u);
    ASSERT_EQ(n, 3u);
    EXPECT_EQ(std::string(t[0]->text, 1) + t[1]->text[0] + t[2]->text[0], "bcd");
    EXPECT_EQ(std::string(t[3]->text, t[3]->length), "<end-of-scan>");
    EXPECT_EQ(LEX1_Token(lx.h, t, 0, &n), uint32_t(LEX1_BadValue));
}

TEST(LexScanner, StackedAndRefilledInputs)
{
    struct source {
        const char *text;
        size_t pos = 0;
        static uint32_t refill(void *data, uintptr_t *state, char *buffer, uint32_t size)
        {
            source *s = static_cast<source *>(data);
            ++*state;
            size_t left = strlen(s->text) - s->pos;
            uint32_t n = uint32_t(left < 3 ? left : 3);   // small pieces: tokens span refills
            if (n > size)
                n = size;
            memcpy(buffer, s->text + s->pos, n);
            s->pos += n;
            return n;
        }
    } src{"first 'quo ted' last"};
    lexer lx;
    ASSERT_EQ(LEX1_String(lx.h, "below", -1), 0u);
    ASSERT_EQ(LEX1_Input(lx.h, source::refill, &src, 4), 0u);
    EXPECT_EQ(scan_all(lx.h, 2), (strings{"3:first", "6:quo ted", "3:last", "#2", "3:below", "#2"}));
    LEX1_token_t *t;
    EXPECT_EQ(LEX1_Token(lx.h, &t, 1, nullptr), uint32_t(LEX1_EndOfInput)) << "no input left";
}

TEST(LexScanner, FilterDiscardsTokens)
{
    auto drop = [](void *data, uint16_t *, LEX1_token_t *t) -> int {
        ++*static_cast<int *>(data);
        return t->length == 4 && memcmp(t->text, "skip", 4) == 0;
    };
    int calls = 0;
    lexer lx(drop, &calls);
    ASSERT_EQ(LEX1_String(lx.h, "a skip b skip", -1), 0u);
    EXPECT_EQ(scan_all(lx.h), (strings{"3:a", "3:b", "#2"}));
    EXPECT_EQ(calls, 4);
}

TEST(LexScanner, CharacterClassesAndHandles)
{
    lexer lx;
    uint16_t old = 0, word = LEX1_WORDCHAR;
    ASSERT_EQ(LEX1_Character(lx.h, '.', &word, &old), 0u);
    EXPECT_EQ(old, LEX1_OPERATOR);
    ASSERT_EQ(LEX1_Character(lx.h, '/', &word, nullptr), 0u);
    EXPECT_EQ(LEX1_Character(lx.h, 256, nullptr, &old), uint32_t(LEX1_BadValue));
    ASSERT_EQ(LEX1_String(lx.h, "./c.log x", -1), 0u);
    EXPECT_EQ(scan_all(lx.h), (strings{"3:./c.log", "3:x", "#2"}));

    // a copy of a handle with a broken check word, and a deleted handle
    LEX1_handle_t bad = lx.h;
    bad.check ^= 1;
    EXPECT_EQ(LEX1_String(bad, "x", -1), uint32_t(LEX1_BadHandle));
    LEX1_handle_t gone;
    ASSERT_EQ(LEX1_New(&gone, 0, nullptr, nullptr), 0u);
    ASSERT_EQ(LEX1_Delete(&gone), 0u);
    EXPECT_EQ(gone.address, 0u);
    EXPECT_EQ(gone.check, 0xDEADu);
    EXPECT_EQ(LEX1_Delete(&gone), uint32_t(LEX1_BadHandle));
    LEX1_token_t *t;
    EXPECT_EQ(LEX1_Token(gone, &t, 1, nullptr), uint32_t(LEX1_BadHandle));
}

// Text form of a list: values, name=(value list), (nested).
std::string show(const LEX1_list_t *l)
{
    std::string s;
    for (const LEX1_element_t *e = l->first; e; e = e->next) {
        if (!s.empty())
            s += ' ';
        if (e->kind == LEX1_VALUE)
            s += e->text;
        else if (e->kind == LEX1_KEYWORD)
            s += std::string(e->text) + "=[" + show(e->list) + "]";
        else
            s += "(" + show(e->list) + ")";
    }
    return s;
}

uint32_t arglist(const char *text, LEX1_list_t **list)
{
    lexer lx;
    EXPECT_EQ(LEX1_String(lx.h, text, -1), 0u);
    return LEX1_ArgList(lx.h, list);
}

TEST(LexArgList, BuildsTheTreeOfALine)
{
    struct {
        const char *text;
        uint32_t status;
        const char *tree;
    } cases[] = {
        {"a b=c d=(e f) (g h)", 0, "a b=[c] d=[(e f)] (g h)"},
        {"((a) b) , c; -x", 0, "((a) b) c x"},
        {"log: 'my file' n=1", 0, "log=[my file] n=[1]"},
        {"k=", 0, "k=[]"},
        {"a '' k=\"\"", 0, "a  k=[]"},   // empty quoted texts
        {"(k=)", 0, "(k=[])"},
        {"", 0, ""},
        {"(a b", LEX1_Unbalanced, nullptr},
        {"a) b", LEX1_Unbalanced, nullptr},
        {"(a))", LEX1_Unbalanced, nullptr},
        {"a 'open", LEX1_Unterminated, nullptr},
    };
    for (const auto &c : cases) {
        LEX1_list_t *l = reinterpret_cast<LEX1_list_t *>(1);
        ASSERT_EQ(arglist(c.text, &l), c.status) << c.text;
        if (c.status) {
            EXPECT_EQ(l, nullptr);
            continue;
        }
        EXPECT_EQ(show(l), c.tree) << c.text;
        EXPECT_EQ(l->depth, -1);
        EXPECT_EQ(LEX1_FreeArgList(l), 0u);
    }
}

TEST(LexArgList, ElementsCarryTheirTokenAndParents)
{
    LEX1_list_t *l;
    ASSERT_EQ(arglist("x d=(e f)", &l), 0u);
    ASSERT_EQ(l->count, 2u);
    LEX1_element_t *x = l->first, *d = x->next;
    EXPECT_EQ(x->token, LEX1_WORD);
    EXPECT_EQ(x->length, 1u);
    EXPECT_EQ(d->column, 1u);
    LEX1_list_t *value = d->list;
    EXPECT_EQ(value->keyword, d);
    EXPECT_EQ(value->parent, l);
    LEX1_list_t *nested = value->first->list;
    EXPECT_EQ(nested->parent, value);
    EXPECT_EQ(nested->root, l);
    EXPECT_EQ(nested->count, 2u);
    EXPECT_EQ(LEX1_FreeArgList(nested), uint32_t(LEX1_BadHandle)) << "only the root frees the tree";
    EXPECT_EQ(LEX1_FreeArgList(l), 0u);
}

TEST(LexArgList, LargeListsGrowTheArena)
{
    std::string text;
    for (int i = 0; i < 3000; i++)
        text += "k" + std::to_string(i) + "=(v" + std::to_string(i) + " w) ";
    LEX1_list_t *l;
    ASSERT_EQ(arglist(text.c_str(), &l), 0u);
    EXPECT_EQ(l->count, 3000u);
    EXPECT_STREQ(l->last->text, "k2999");
    EXPECT_STREQ(l->last->list->first->list->first->text, "v2999");
    EXPECT_EQ(LEX1_FreeArgList(l), 0u);
}

// Runs LEX1_Parse on a line; returns the status, the messages and the found counts.
struct parse_result {
    uint32_t status;
    std::string messages;
    uint32_t npos, nkw;
    std::vector<std::string> pos, kw;
};

uint32_t collect(void *user, const char *text, uint32_t length)
{
    if (text)
        static_cast<std::string *>(user)->append(text, length);
    return 0;
}

std::string element_text(const LEX1_element_t *e)
{
    if (!e)
        return "-";
    if (e->kind == LEX1_VALUE)
        return e->text;
    if (e->kind == LEX1_NESTED)
        return "(" + show(e->list) + ")";
    return std::string(e->text) + "=[" + show(e->list) + "]";
}

parse_result parse(const char *text, uint32_t flags, uint32_t poscount, uint32_t poscap, uint32_t kwcount,
                   uint32_t kwcap, const char *const *names)
{
    parse_result r{};
    LEX1_list_t *l;
    EXPECT_EQ(arglist(text, &l), 0u) << text;
    BSS1_format_t *out;
    EXPECT_EQ(BSS1_BeginFormat(&out, collect, &r.messages), 0u);
    LEX1_element_t *pos[8] = {}, *kw[8] = {};
    r.npos = poscap;
    r.nkw = kwcap;
    r.status = LEX1_Parse(out, l, flags, poscount, &r.npos, pos, kwcount, &r.nkw, kw, names);
    BSS1_EndFormat(out);
    for (uint32_t i = 0; i < r.npos; i++)
        r.pos.push_back(element_text(pos[i]));
    for (uint32_t i = 0; i < (names ? kwcap : r.nkw); i++)
        r.kw.push_back(element_text(kw[i]));
    LEX1_FreeArgList(l);
    return r;
}

TEST(LexParse, StatusesAndMessagesTable)
{
    static const char *const names[] = {"lines", "log"};
    const uint32_t all = LEX1_ALL;
    struct {
        const char *text;
        uint32_t flags, poscount, poscap, kwcount, kwcap;
        const char *const *names;
        uint32_t status;
        const char *messages;
    } cases[] = {
        {"li=5", all, 0, 0, 0, 2, names, 0, ""},
        {"LOG=x lines=5", all, 0, 0, 0, 2, names, 0, ""},
        {"l=5", all, 0, 0, 0, 2, names, 11, "Ambiguous keyword argument: \"l=5\"\n"},
        {"x=1", all, 0, 0, 0, 2, names, 10, "Unrecognized keyword argument: \"x=1\"\n"},
        {"li=1 lines=2", all, 0, 0, 0, 2, names, 12, "Duplicate keyword argument: \"lines=2\"\n"},
        {"a b c", all, 0, 2, 0, 0, nullptr, 13, "Positional argument not allowed: \"c\"\n"},
        {"(a b)", all, 0, 2, 0, 0, nullptr, 14, "Argument list not allowed: \"(a b)\"\n"},
        {"(a b)", all | LEX1_LISTS, 1, 2, 0, 0, nullptr, 0, ""},
        {"log=(a b)", all, 0, 0, 0, 2, names, 14, "Argument list not allowed: \"log=(a b)\"\n"},
        {"log=(a b)", all | LEX1_KEYLISTS, 0, 0, 0, 2, names, 0, ""},
        {"log=", all, 0, 0, 0, 2, names, 14, "Argument list not allowed: \"log=\"\n"},
        {"a k=1", all, 0, 2, 0, 0, nullptr, 15, "Keyword argument not allowed: \"k=1\"\n"},
        {"j=1 k=2", all, 0, 0, 0, 1, nullptr, 9, "Keyword argument not allowed: \"k=2\"\n"},
        {"", all, 0, 1, 0, 0, nullptr, 2, ""},
        {"", all, 1, 1, 0, 0, nullptr, 16, "Positional argument required\n"},
        {"", all | LEX1_QUIET, 1, 1, 0, 0, nullptr, 16, ""},
        {"a", all, 1, 1, 1, 2, names, 17, "Keyword argument required\n"},
        {"a", all, 1, 1, 0, 2, names, 0, ""},
    };
    for (const auto &c : cases) {
        parse_result r = parse(c.text, c.flags, c.poscount, c.poscap, c.kwcount, c.kwcap, c.names);
        EXPECT_EQ(r.status, c.status) << c.text;
        EXPECT_EQ(r.messages, c.messages) << c.text;
        if (c.status) {
            EXPECT_EQ(r.npos, 0u) << c.text;
            EXPECT_EQ(r.nkw, 0u) << c.text;
        }
    }
}

TEST(LexParse, KeywordPlacesFollowTheNameTable)
{
    static const char *const names[] = {"lines", "log"};
    parse_result r = parse("pos LOG=(a b) li=5", LEX1_ALL | LEX1_KEYLISTS, 1, 2, 0, 2, names);
    ASSERT_EQ(r.status, 0u) << r.messages;
    EXPECT_EQ(r.npos, 1u);
    EXPECT_EQ(r.nkw, 2u);
    EXPECT_EQ(r.pos, (strings{"pos"}));
    EXPECT_EQ(r.kw, (strings{"5", "(a b)"}));

    r = parse("lo=x", LEX1_ALL, 0, 0, 0, 2, names);
    EXPECT_EQ(r.kw, (strings{"-", "x"}));

    r = parse("b=1 a=2", LEX1_ALL, 0, 0, 0, 4, nullptr);
    EXPECT_EQ(r.kw, (strings{"b=[1]", "a=[2]"})) << "without names: keyword elements in order";
}

TEST(LexParse, WithoutAllModeConsumesOneElement)
{
    LEX1_list_t *l;
    ASSERT_EQ(arglist("a b c", &l), 0u);
    LEX1_element_t *pos[1];
    std::string seen;
    for (;;) {
        uint32_t n = 1;
        uint32_t rc = LEX1_Parse(nullptr, l, LEX1_LISTS, 0, &n, pos, 0, nullptr, nullptr, nullptr);
        if (rc) {
            EXPECT_EQ(rc, uint32_t(LEX1_EndOfInput));
            break;
        }
        ASSERT_EQ(n, 1u);
        seen += pos[0]->text;
        seen += '|' + show(l) + '|';
    }
    EXPECT_EQ(seen, "a|b c|b|c|c||");
    EXPECT_EQ(l->count, 0u);
    EXPECT_EQ(LEX1_FreeArgList(l), 0u);
}

} // namespace
