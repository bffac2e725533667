// The statement parser: SQL texts become one compiled-statement buffer of
// six sections (image pool, SQLDA pool, expression pool, name pool, var
// pool, request specification), each statement's blocks in the byte formats
// below. The blocks are pointer-free: operands are entry numbers, and every
// reader reaches entry n of an expression pool through PRS_ExprEntry.
#pragma once
#include "jmbsqlda.h"
#include <stddef.h>
#include <stdint.h>

// EBCDIC to ASCII, as the scanner reads EBCDIC statement texts; requests
// translate the values of an EBCDIC requester's parameters with it too.
namespace jmbsql {
extern const unsigned char e2a[256];
}

// --- the communication area ----------------------------------------------
struct PRS_sqlca {
    char sqlcaid[8];       // "sqlca  " and a NUL
    uint32_t sqlcabc;      // 136
    unsigned char rest[124];
};
static_assert(sizeof(PRS_sqlca) == 136);
static_assert(offsetof(PRS_sqlca, sqlcabc) == 8);

// --- statement list ----------------------------------------------------------
// The path manager's statement record: the parser reads only the text.
struct PRS_StatementRecord {
    const char *sql;       // NUL-terminated
};
struct PRS_StatementEntry {
    uint16_t word1, word2; // not read
    const PRS_StatementRecord *record;
};
struct PRS_Array {
    void *address;
    uint32_t size;
    uint32_t length;
};
// Image pool, SQLDA pool, reserved, expression pool, name pool, var pool,
// request specification.
struct PRS_ListDescriptor {
    PRS_Array array[7];
};
enum : uint32_t {
    PRS_IMAGE = 0, PRS_SQLDA = 1, PRS_RESERVED = 2, PRS_EXPR = 3, PRS_NAMES = 4, PRS_VARS = 5, PRS_REQSPEC = 6,
    PRS_MAX_STATEMENTS = 16,
    PRS_MAX_TEXT = 32762,   // the longest text the 16-bit length field holds with its terminator
};

// --- pool formats -------------------------------------------------------------
struct PRS_PoolHeader {        // every block: its length, its type code, two zero words
    uint32_t length;
    uint32_t type;             // 5 expression, 4 name, 3 var, 2 SQLDA
    uint32_t count;            // entries (expression, name units); 0 for var and SQLDA
    uint32_t zero;
};
static_assert(sizeof(PRS_PoolHeader) == 16);

struct PRS_ExprEntry {         // 24 bytes; entry 0 is zero
    uint32_t op;
    uint32_t lattr;
    uint32_t rattr;
    uint32_t left;             // expression number, name index or literal number
    uint32_t right;
    uint32_t zero;
};
static_assert(sizeof(PRS_ExprEntry) == 24);
static_assert(offsetof(PRS_ExprEntry, left) == 12 && offsetof(PRS_ExprEntry, right) == 16);

enum : uint32_t { PRS_NAME_UNIT = 28, PRS_NAME_PREFIX = 0, PRS_NAME_LENGTH = 4, PRS_NAME_TEXT = 6 };

struct PRS_VarHeader {         // var pool: 24 bytes, then the directory, then the records
    uint32_t length;
    uint32_t type;             // 3
    uint32_t zero1, zero2;
    uint32_t count;
    uint32_t bytes;
};
static_assert(sizeof(PRS_VarHeader) == 24);
enum : uint32_t {              // a literal record
    PRS_LIT_TYPE = 0, PRS_LIT_ALTTYPE = 2, PRS_LIT_ALTOFFSET = 4, PRS_LIT_ALTLENGTH = 6, PRS_LIT_LENGTH = 8,
    PRS_LIT_VALUE = 10,
};

// Operator codes of the expression pool.
enum : uint32_t {
    OP_LEAF = 0, OP_NOT = 1, OP_OROR = 2, OP_ANDAND = 3, OP_EQEQ = 4, OP_NE = 5, OP_LT = 6, OP_GT = 7, OP_LE = 8,
    OP_GE = 9, OP_ADD = 10, OP_SUB = 11, OP_MUL = 12, OP_DIV = 13, OP_MOD = 14, OP_EQ = 26, OP_COMMA = 32,
    OP_LPAREN = 33, OP_RPAREN = 34, OP_EXISTS = 40, OP_SELECT = 41, OP_UNION = 43, OP_COLUMN = 45, OP_FROM = 46,
    OP_WHERE = 47, OP_ORDERBY = 48, OP_GROUPBY = 50, OP_HAVING = 51, OP_VALUES = 52, OP_INSERT = 53,
    OP_UPDTSRCH = 55, OP_DLETSRCH = 57, OP_LIKE = 59, OP_AT = 60, OP_SQLSTRING = 61, OP_HISTORY = 62,
};
// Leaf attributes.
enum : uint32_t {
    ATTR_TABLE = 4, ATTR_COLUMN = 5, ATTR_FUNCTION = 9, ATTR_DEFAULT = 12, ATTR_INTEGER = 17, ATTR_DECIMAL = 18,
    ATTR_CHAR = 19, ATTR_MARKER = 20, ATTR_HEX = 22, ATTR_ASC = 23, ATTR_DESC = 24,
    ALT_NATIONAL = 25, ALT_ASCII = 26, ALT_EBCDIC = 27,
};
// Parse flags.
enum : uint32_t {
    PRS_F_RESTORE = 0x2, PRS_F_GEN_EBCDIC = 0x4, PRS_F_TEXT_EBCDIC = 0x8, PRS_F_DBCS = 0x10, PRS_F_DBCS_SEEN = 0x20,
    PRS_F_QUOTED = 0x40, PRS_F_NATIONAL = 0x80, PRS_F_NLS1 = 0x10000, PRS_F_NLS2 = 0x100000,
    PRS_F_CLIENT_ASCII = 0x40000, PRS_F_CLIENT_EBCDIC = 0x80000, PRS_F_SERVER_ASCII = 0x400000,
    PRS_F_SERVER_EBCDIC = 0x800000,
};

// Readers of a block (all bounds-checked against the block's own length).
const char *PRS_OpName(uint32_t op);
// Entry n of an expression pool block, or null when n is beyond it.
const PRS_ExprEntry *PRS_ExprAt(const void *expr_pool, uint32_t n);
// Name with index k of a name pool: its text (not terminated), length and prefix index.
bool PRS_NameAt(const void *name_pool, uint32_t k, const char **text, uint16_t *length, uint32_t *prefix);
// Literal j of a var pool: pointer to its record (type at byte 0), or null.
const unsigned char *PRS_LiteralAt(const void *var_pool, uint32_t j);
// The pools in the trace layout (root, entries, names, literals).
void PRS_FormatPools(const void *expr, const void *names, const void *vars, uint32_t root, char **out);

// --- the parser ---------------------------------------------------------------
struct PRS_ParseBlock;
uint32_t PRS_ParseSqlList(uint32_t path_id, void *path, uint32_t count, const PRS_StatementEntry *entries,
                          PRS_sqlca *sqlca, PRS_ListDescriptor *descriptor);
uint32_t PRS_ParseSql(uint32_t path_id, void *path, PRS_sqlca *sqlca, const char *text, uint32_t length,
                      void **sqlda, void **expr, void **names, void **vars, uint32_t *root, PRS_ParseBlock **pb);
uint32_t PRS_DestroySql(PRS_ParseBlock *pb);
void PRS_YYError(PRS_ParseBlock *pb, const char *format, ...) __attribute__((format(printf, 2, 3)));

// Block i of a section of a compiled-statement buffer (stepping over the
// earlier blocks, each rounded up to 8 bytes), or null.
const void *PRS_SectionBlock(const PRS_Array &section, uint32_t i);
