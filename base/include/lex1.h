// Lexical scanner, argument lists and argument matching.
// A lexer turns text (strings, or input pulled through a refill routine) into
// tokens classified by a per-lexer character-class table; LEX1_ArgList turns
// the tokens of a line into a tree of positional, keyword and parenthesised
// arguments; LEX1_Parse matches such a list against what a caller expects and
// writes the standard messages into a format stream.
#pragma once
#include "jvoapi.h"
#include "bss1fmt.h"

// Lexer handle, passed by value: the lexer's address and a check word. The
// handle is valid when the low 16 bits of (address ^ check) are 0xBEEF; a
// deleted handle holds {0, 0xDEAD}.
typedef struct LEX1_handle {
    uintptr_t address;
    uint32_t check;
} LEX1_handle_t;

// Statuses of the scanner operations.
enum : uint32_t {
    LEX1_ScanStorage = 1,     // LEX1_Token: a token's text could not grow
    LEX1_EndOfInput = 2,      // LEX1_Token; LEX1_Parse: nothing to match
    LEX1_NoStorage = 3,
    LEX1_BadHandle = 4,       // also LEX1_FreeArgList on a list that is not a root
    LEX1_BadValue = 5,        // character code outside 0..255, token count 0
    LEX1_Unterminated = 6,    // quoted text left open
    LEX1_Unbalanced = 7,      // parentheses of an argument list
    // LEX1_Parse
    LEX1_KeywordNotAllowed = 9,
    LEX1_UnknownKeyword = 10,
    LEX1_AmbiguousKeyword = 11,
    LEX1_DuplicateKeyword = 12,
    LEX1_PositionalNotAllowed = 13,
    LEX1_ListNotAllowed = 14,
    LEX1_NoKeywordsExpected = 15,
    LEX1_PositionalRequired = 16,
    LEX1_KeywordRequired = 17,
};

// Character classes (16-bit sets).
enum : uint16_t {
    LEX1_BLANK = 0x0001,
    LEX1_BINARY = 0x0002,
    LEX1_OCTAL = 0x0004,
    LEX1_DECIMAL = 0x0008,
    LEX1_HEX = 0x0010,
    LEX1_WORDCHAR = 0x0020,
    LEX1_LOWER = 0x0040,
    LEX1_UPPER = 0x0080,
    LEX1_QUOTE = 0x0100,
    LEX1_ESCAPE = 0x0200,
    LEX1_OPERATOR = 0x0400,
    LEX1_SEPARATOR = 0x0800,
    LEX1_OTHER = 0x1000,
    LEX1_LINEEND = 0x2000,
    LEX1_ENDINPUT = 0x4000,
};

// Token kinds.
enum : uint16_t {
    LEX1_NUMBER = 1,
    LEX1_OTHERTOKEN = 2,
    LEX1_WORD = 3,
    LEX1_OPERATORTOKEN = 4,
    LEX1_SEPARATORTOKEN = 5,
    LEX1_QUOTED = 6,
};

// A token record of the lexer's ring. The text is not NUL-terminated and is
// valid until the record is scanned into again (after the next LEX1_Token).
typedef struct LEX1_token {
    char *text;
    uint32_t length;
    uint32_t line;            // 1 for the first line of the input
    uint32_t column;          // number of tokens that began earlier on the line
    uint16_t kind;            // LEX1_NUMBER ... LEX1_QUOTED
    uint16_t classes;         // union of the classes of its characters
    uint32_t status;          // scan status (0: a token)
    // ring bookkeeping, private to the lexer
    uint32_t capacity;
    struct LEX1_token *next;
} LEX1_token_t;

// Refill routine: (data, &private state word, buffer, size) -> bytes placed, 0 at the end.
typedef uint32_t (*LEX1_refill_t)(void *data, uintptr_t *state, char *buffer, uint32_t size);
// Filter routine: (data, the lexer's 256-entry class table, token) -> non-zero discards the token.
typedef int (*LEX1_filter_t)(void *data, uint16_t *classes, LEX1_token_t *token);

JVO_API uint32_t LEX1_New(LEX1_handle_t *handle, uint32_t spare, LEX1_filter_t filter, void *data);
JVO_API uint32_t LEX1_Delete(LEX1_handle_t *handle);
// Sets (newclass not NULL) and/or reads (oldclass not NULL) the class of one character.
JVO_API uint32_t LEX1_Character(LEX1_handle_t handle, uint32_t code, const uint16_t *newclass,
                                uint16_t *oldclass);
// Pushes a copy of the text as the current input (length -1: up to its NUL).
JVO_API uint32_t LEX1_String(LEX1_handle_t handle, const char *text, int32_t length);
// Pushes a refill routine as the current input (size 0: 512-byte buffer).
JVO_API uint32_t LEX1_Input(LEX1_handle_t handle, LEX1_refill_t refill, void *data, uint32_t size);
// Up to count tokens from the read position; only the first is consumed.
// Unused places receive the end token "<end-of-scan>".
JVO_API uint32_t LEX1_Token(LEX1_handle_t handle, LEX1_token_t **tokens, uint32_t count,
                            uint32_t *returned);

// --- argument lists ---------------------------------------------------------
typedef struct LEX1_list LEX1_list_t;          // argument list (a tree)
typedef struct LEX1_element LEX1_element_t;    // one element of a list

// Element kinds.
enum : uint32_t {
    LEX1_VALUE = 1,
    LEX1_NESTED = 16,
    LEX1_KEYWORD = 32,
};

struct LEX1_element {
    LEX1_element_t *next;
    uint32_t kind;            // LEX1_VALUE, LEX1_NESTED or LEX1_KEYWORD
    char *text;               // value text, or keyword name (NUL-terminated)
    uint32_t length;
    uint32_t line;
    uint32_t column;
    uint16_t token;           // token kind of a value or keyword name
    uint16_t classes;         // class union of that token
    LEX1_list_t *list;        // nested list, or the keyword's value list
};

struct LEX1_list {
    LEX1_list_t *parent;
    LEX1_element_t *first;    // elements in order
    LEX1_element_t *last;
    uint32_t count;
    LEX1_element_t *keyword;  // the keyword element that owns a value list
    LEX1_list_t *root;
    int32_t depth;            // open-parenthesis depth; -1 for the root
    void *arena;              // root only: the storage of the whole tree
};

// Builds the argument list of the lexer's remaining tokens.
JVO_API uint32_t LEX1_ArgList(LEX1_handle_t handle, LEX1_list_t **list);
JVO_API uint32_t LEX1_FreeArgList(LEX1_list_t *root);

// LEX1_Parse flags.
enum : uint32_t {
    LEX1_ALL = 0x1,           // every element must match; else consume one element
    LEX1_LISTS = 0x2,         // nested lists allowed as positional arguments
    LEX1_KEYLISTS = 0x4,      // keyword values that are lists allowed
    LEX1_QUIET = 0x8,         // no message when required arguments ran out
};

// Matches list against positional and keyword places (LEX1_ALL: the whole
// list; otherwise the first element, which is then removed from the list).
// Positional places receive value or nested-list elements. With a name table
// (one name per keyword place, abbreviations accepted), a keyword's place
// receives its value element; with LEX1_KEYLISTS also a nested-list element
// (d=(e f)) or, for an empty value, the keyword element itself. Without a
// name table, keyword elements are stored in order.
// poscount/kwcount: the numbers required; posfound/kwfound (optional): in,
// the capacity of the arrays (else the numbers required); out, the numbers
// found. Result 2 when the list holds nothing to match.
JVO_API uint32_t LEX1_Parse(BSS1_format_t *stream, LEX1_list_t *list, uint32_t flags,
                            uint32_t poscount, uint32_t *posfound, LEX1_element_t **positional,
                            uint32_t kwcount, uint32_t *kwfound, LEX1_element_t **keywords,
                            const char *const *names);
