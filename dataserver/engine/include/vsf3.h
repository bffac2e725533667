// The record filter core: the filter plan ("FLTP") and literal pool
// ("LITP") that carry a record-mode predicate, the record filter that owns
// them, and the operations that create, configure, evaluate, emit from,
// copy and release them. The same code serves the data server and the
// agents' filter engine, which receives plan and pool as bytes.
//
// Byte form. Plan and pool are little-endian byte blocks whose layout a
// peer relies on to the byte; the structs below overlay those blocks on
// this (little-endian) processor and every documented offset is asserted.
// The pointer slots of a term (96-111) and of a change descriptor travel
// as zero: the addresses live in a side table indexed like the terms
// (VSF3_side), re-derived from the literal ids whenever a plan is
// configured, so a plan built from bytes needs nothing but the bytes.
#pragma once
#include <bit>
#include <cstddef>
#include <cstdint>

#include "nls2.h"

static_assert(std::endian::native == std::endian::little, "plan blocks are overlaid on little-endian memory");

// Statuses of the record filter core.
#define VSF3_CODE(name, value, text) constexpr uint32_t VSF3_##name = value;
#include "vsf3_codes.def"
#undef VSF3_CODE
const char *VSF3_StatusText(uint32_t status);

// --- the plan ---------------------------------------------------------------

struct VSF3_planhdr {              // 32 bytes
    char eye[4];                   // "FLTP"
    int16_t version;               // 130
    int16_t length;                // 32 + 192 * terms allocated
    int32_t rowLength;
    int16_t termSize;              // 192
    int16_t termCount;
    char tableName[10];
    uint16_t flags;
    uint8_t reserved[4];
};
static_assert(sizeof(VSF3_planhdr) == 32);
static_assert(offsetof(VSF3_planhdr, version) == 4 && offsetof(VSF3_planhdr, length) == 6);
static_assert(offsetof(VSF3_planhdr, rowLength) == 8 && offsetof(VSF3_planhdr, termSize) == 12);
static_assert(offsetof(VSF3_planhdr, termCount) == 14 && offsetof(VSF3_planhdr, tableName) == 16);
static_assert(offsetof(VSF3_planhdr, flags) == 26 && offsetof(VSF3_planhdr, reserved) == 28);

enum : uint16_t {
    VSF3_PLAN_NLS = 0x0400,        // code-page terms present
    VSF3_PLAN_SEARCH = 0x8000,     // a SEARCH term present
};
enum : int16_t { VSF3_PLAN_VERSION = 130, VSF3_TERM_SIZE = 192, VSF3_MAX_TERMS = 170 };
enum : uint16_t { VSF3_END_ID = 0xFFFF };
enum : int16_t { VSF3_END_INCR = 17476 };   // 0x4444: carries the walk past any plan

struct VSF3_term {                 // 192 bytes
    uint32_t reserved0;
    int32_t compareOperator;       // 4 EQ, 5 NE, 6 LT, 7 GT, 8 LE, 9 GE, 33 FUNC, 59 LIKE
    int32_t logicalOperator;
    int32_t compareResult;
    int32_t columnOffset;
    int32_t secondOffset;
    union {                        // 24: filled by function children
        uint32_t w[2];
        double d;
        uint8_t b[8];
    } resultValue;
    int32_t substringOffset;
    int16_t termIndex;
    int16_t routineIndex;
    uint16_t elementID;
    uint16_t successID;
    uint16_t failID;
    uint16_t parentID;
    int16_t columnDataLength;
    int16_t dataType;
    int16_t successIncr;
    int16_t failIncr;
    int16_t parentIncr;
    int16_t resultSelector;
    uint16_t actualLength;
    uint16_t secondLength;
    uint16_t leftFlags;
    uint16_t rightFlags;
    int16_t leftCompareLength;
    int16_t rightCompareLength;
    int16_t leftLiteralID;
    int16_t rightLiteralID;
    uint16_t columnOperator;       // also varOverhead
    uint16_t secondActualLength;
    int32_t functionType;
    char columnName[10];
    uint8_t reserved94[2];
    uint8_t pointerSlots[16];      // filter, routine, leftValue, rightValue: zero in the bytes
    uint8_t reserved112[80];       // zero in the bytes
};
static_assert(sizeof(VSF3_term) == 192);
static_assert(offsetof(VSF3_term, compareOperator) == 4 && offsetof(VSF3_term, logicalOperator) == 8);
static_assert(offsetof(VSF3_term, compareResult) == 12 && offsetof(VSF3_term, columnOffset) == 16);
static_assert(offsetof(VSF3_term, secondOffset) == 20 && offsetof(VSF3_term, resultValue) == 24);
static_assert(offsetof(VSF3_term, substringOffset) == 32 && offsetof(VSF3_term, termIndex) == 36);
static_assert(offsetof(VSF3_term, routineIndex) == 38 && offsetof(VSF3_term, elementID) == 40);
static_assert(offsetof(VSF3_term, successID) == 42 && offsetof(VSF3_term, failID) == 44);
static_assert(offsetof(VSF3_term, parentID) == 46 && offsetof(VSF3_term, columnDataLength) == 48);
static_assert(offsetof(VSF3_term, dataType) == 50 && offsetof(VSF3_term, successIncr) == 52);
static_assert(offsetof(VSF3_term, failIncr) == 54 && offsetof(VSF3_term, parentIncr) == 56);
static_assert(offsetof(VSF3_term, resultSelector) == 58 && offsetof(VSF3_term, actualLength) == 60);
static_assert(offsetof(VSF3_term, secondLength) == 62 && offsetof(VSF3_term, leftFlags) == 64);
static_assert(offsetof(VSF3_term, rightFlags) == 66 && offsetof(VSF3_term, leftCompareLength) == 68);
static_assert(offsetof(VSF3_term, rightCompareLength) == 70 && offsetof(VSF3_term, leftLiteralID) == 72);
static_assert(offsetof(VSF3_term, rightLiteralID) == 74 && offsetof(VSF3_term, columnOperator) == 76);
static_assert(offsetof(VSF3_term, secondActualLength) == 78 && offsetof(VSF3_term, functionType) == 80);
static_assert(offsetof(VSF3_term, columnName) == 84 && offsetof(VSF3_term, pointerSlots) == 96);
static_assert(offsetof(VSF3_term, reserved112) == 112);

// Operators, logical operators, function types, operand flags.
enum : int32_t {
    VSF3_EQ = 4, VSF3_NE = 5, VSF3_LT = 6, VSF3_GT = 7, VSF3_LE = 8, VSF3_GE = 9,
    VSF3_FUNC = 33, VSF3_LIKE = 59,
    VSF3_NOT = 1, VSF3_OR = 2, VSF3_AND = 3,
    VSF3_FN_TRUE = 1, VSF3_FN_STRSCAN = 6, VSF3_FN_SUBSTR = 7, VSF3_FN_MKTIME = 8, VSF3_FN_TRIM = 9,
    VSF3_FN_HISTORY = 11, VSF3_FN_SEARCH = 12, VSF3_FN_REGE = 13, VSF3_FN_REGESUB = 14,
    VSF3_FN_CHANGE_RATE = 15, VSF3_FN_CHANGE_PCT = 16,
};
enum : uint16_t {
    VSF3_OP_NULLABLE = 0x0001, VSF3_OP_INT16 = 0x0002, VSF3_OP_INT32 = 0x0004, VSF3_OP_FLOAT = 0x0008,
    VSF3_OP_NLS = 0x0010, VSF3_OP_CHAR = 0x0020, VSF3_OP_VARYING = 0x0040, VSF3_OP_UNSIGNED = 0x0080,
    VSF3_OP_COLCOL = 0x0300, VSF3_OP_SCALED = 0x0400, VSF3_OP_LITERAL = 0x0800, VSF3_OP_OWNED = 0x1000,
    VSF3_OP_MARKER = 0x8000,
};
// Routine slots: layout + type group (+ 25 for code-page terms).
enum : int16_t {
    VSF3_L_COLLIT = 0, VSF3_L_COLCOL = 1, VSF3_L_COLRES = 2, VSF3_L_RESRES = 3, VSF3_L_FUNCLIT = 3,
    VSF3_L_RESLIT = 4,
    VSF3_G_CHAR = 0, VSF3_G_VARCHAR = 5, VSF3_G_INT = 10, VSF3_G_SMALL = 15, VSF3_G_FLOAT = 20,
    VSF3_G_NLS = 25, VSF3_SLOTS = 36,
};

// --- the pool ---------------------------------------------------------------

struct VSF3_poolhdr {              // 16 bytes
    char eye[4];                   // "LITP"
    int16_t version;               // 130, 131, 141, 351
    int16_t length;
    int16_t count;
    uint8_t reserved[2];
    int32_t languageId;
};
static_assert(sizeof(VSF3_poolhdr) == 16);
static_assert(offsetof(VSF3_poolhdr, version) == 4 && offsetof(VSF3_poolhdr, length) == 6);
static_assert(offsetof(VSF3_poolhdr, count) == 8 && offsetof(VSF3_poolhdr, languageId) == 12);

struct VSF3_literal {              // 16-byte header, then the data
    int16_t number;                // 1-based
    int16_t entryLength;           // 16 + capacity rounded up to 8
    int16_t givenLength;
    int16_t dataType;
    int16_t capacity;
    uint8_t reserved[2];
    int16_t kind;                  // 0 value, 1 search list, 2 change descriptor
    int16_t valueLength;
};
static_assert(sizeof(VSF3_literal) == 16);
static_assert(offsetof(VSF3_literal, entryLength) == 2 && offsetof(VSF3_literal, givenLength) == 4);
static_assert(offsetof(VSF3_literal, dataType) == 6 && offsetof(VSF3_literal, capacity) == 8);
static_assert(offsetof(VSF3_literal, kind) == 12 && offsetof(VSF3_literal, valueLength) == 14);
enum : int16_t { VSF3_LIT_VALUE = 0, VSF3_LIT_SEARCH = 1, VSF3_LIT_CHANGE = 2 };
enum : int16_t { VSF3_POOL_V130 = 130, VSF3_POOL_V131 = 131, VSF3_POOL_V141 = 141, VSF3_POOL_V351 = 351 };

struct VSF3_searchlist {           // 16 bytes, then the items
    int16_t form;                  // 1
    int16_t count;
    int32_t flags;                 // 0x8: test every item
    uint8_t reserved8[2];
    int16_t columnOffset;
    uint8_t reserved12[4];
};
static_assert(sizeof(VSF3_searchlist) == 16);
static_assert(offsetof(VSF3_searchlist, count) == 2 && offsetof(VSF3_searchlist, flags) == 4);
static_assert(offsetof(VSF3_searchlist, columnOffset) == 10);

struct VSF3_searchitem {           // 12 bytes, then the value
    int16_t length;                // the next item starts here
    uint8_t state;                 // 0x80 found
    uint8_t kind;                  // 0x80 varying, 0x10 code page, low 4 bits the match kind
    int16_t compareOffset;
    int16_t compareLength;
    int16_t patternLength;
    int16_t valueLength;
};
static_assert(sizeof(VSF3_searchitem) == 12);
static_assert(offsetof(VSF3_searchitem, state) == 2 && offsetof(VSF3_searchitem, kind) == 3);
static_assert(offsetof(VSF3_searchitem, compareOffset) == 4 && offsetof(VSF3_searchitem, compareLength) == 6);
static_assert(offsetof(VSF3_searchitem, patternLength) == 8 && offsetof(VSF3_searchitem, valueLength) == 10);
enum : uint8_t {
    VSF3_SI_FOUND = 0x80, VSF3_SI_VARYING = 0x80, VSF3_SI_NLS = 0x10,
    VSF3_SI_EXACT = 0, VSF3_SI_PATTERN = 1, VSF3_SI_ANY = 2, VSF3_SI_BEGINS = 4, VSF3_SI_ENDS = 6,
    VSF3_SI_CONTAINS = 8,
};

// Change descriptor (the data of a kind-2 literal). The two pointer slots
// travel as zero; the cache and the current record live in the side table.
struct VSF3_changedesc {           // 32 bytes, then the key column entries
    uint32_t flags;                // 0x8000 difference, 0x4000 percentage, 0x400 first sample counts
    int32_t totalBytes;
    int32_t recordCount;
    int16_t keyColumnCount;
    int16_t keyColumnStride;
    int16_t keyLength;
    int16_t valueLength;
    int16_t recordSize;
    uint8_t reserved22[2];
    uint32_t cacheSlot;            // zero in the bytes
    uint32_t currentSlot;          // zero in the bytes
};
static_assert(sizeof(VSF3_changedesc) == 32);
static_assert(offsetof(VSF3_changedesc, totalBytes) == 4 && offsetof(VSF3_changedesc, recordCount) == 8);
static_assert(offsetof(VSF3_changedesc, keyColumnCount) == 12 && offsetof(VSF3_changedesc, keyColumnStride) == 14);
static_assert(offsetof(VSF3_changedesc, keyLength) == 16 && offsetof(VSF3_changedesc, valueLength) == 18);
static_assert(offsetof(VSF3_changedesc, recordSize) == 20 && offsetof(VSF3_changedesc, cacheSlot) == 24);
static_assert(offsetof(VSF3_changedesc, currentSlot) == 28);
// A key column entry begins with the column's offset and length.
struct VSF3_keycolumn {
    int16_t offset;
    int16_t length;
};
enum : uint32_t { VSF3_CHG_DIFF = 0x8000, VSF3_CHG_PCT = 0x4000, VSF3_CHG_FIRST = 0x400 };

// Change record head (also the work record): current, previous, two times,
// then the key.
struct VSF3_changerec {
    uint8_t current[8];
    uint8_t previous[8];
    uint32_t sampleTime;
    uint32_t previousTime;
};
static_assert(sizeof(VSF3_changerec) == 24);

// --- the record filter --------------------------------------------------------

struct VSF3_filter;
struct VSF3_side;
struct VXO2_hash;
typedef uint32_t (*VSF3_routine_t)(VSF3_term *term, VSF3_side *side, const uint8_t *row);

// What a term points at, kept beside its bytes.
struct VSF3_side {
    VSF3_filter *filter;
    VSF3_routine_t routine;
    void *leftValue;
    void *rightValue;
    struct sqlvar *leftMarker;     // parameter-marker operands
    struct sqlvar *rightMarker;
    VXO2_hash *cache;              // CHANGE: the rate cache
    VSF3_changerec *current;       // CHANGE: the record of the latest row
    uint8_t ownsLeft;              // leftValue was allocated for the term
    alignas(8) uint8_t work[32];   // a function's value slot when no literal gives one
};

// Record filter flags.
enum : uint32_t {
    VSF3_F_CHANGE = 0x0001, VSF3_F_REGEX = 0x0002, VSF3_F_TRACE_TABLE = 0x0020, VSF3_F_TRACE_ALL = 0x0040,
    VSF3_F_TRACE_MAX = 0x0080, VSF3_F_ALT = 0x0100, VSF3_F_BOUND = 0x0400, VSF3_F_CONFIGURED = 0x0800,
    VSF3_F_SEARCH = 0x4000, VSF3_F_MARKERS = 0x8000,
};

struct VSF3_altblock;

// The record filter object ("VSFO"), in the fields this core uses.
struct VSF3_filter {
    char eye[4];                   // "VSFO"
    uint16_t check;
    uint16_t type;
    uint32_t flags;
    const uint8_t *row;            // the table's current row
    uint32_t tableFlags;           // 0x00080000: skip record filtering
    uint32_t handle[2];            // given at configuration
    uint32_t rule[2];
    int32_t languageId;
    NLS2_Locale *locale;
    uint8_t *plan;
    int32_t planLength;
    uint8_t *pool;
    int32_t poolLength;
    VSF3_side *side;               // one per allocated term
    VSF3_altblock *altHead;
    uint32_t sampleTime;
    uint32_t firstSampleTime;
    char tracedTable[11];
    int16_t termCount;
    int32_t rowLength;
    VSF3_term *first;
};

// Sink of emitted rows (a collector's EmitRecord and AcceptRow).
struct VSF3_sink {
    uint16_t check;
    uint32_t (*emitRecord)(VSF3_sink *sink, const uint8_t *row, int32_t length);
    uint32_t (*acceptRow)(VSF3_sink *sink, void *argument);
};

static inline VSF3_planhdr *VSF3_Plan(VSF3_filter *f) { return reinterpret_cast<VSF3_planhdr *>(f->plan); }
static inline VSF3_poolhdr *VSF3_Pool(VSF3_filter *f) { return reinterpret_cast<VSF3_poolhdr *>(f->pool); }
static inline VSF3_term *VSF3_Terms(uint8_t *plan) { return reinterpret_cast<VSF3_term *>(plan + sizeof(VSF3_planhdr)); }

// A new record filter with its trace flags from JMB_TRACEFILTER; none when
// storage is short.
VSF3_filter *VSF3_CreateFilter(void);
// Releases plan, pool and the filter.
void VSF3_DestroyFilter(VSF3_filter *filter);
// Start of a sample: the sample time, and the SEARCH found bits cleared so
// that each sample reports the values it did not see.
void VSF3_SetupSample(VSF3_filter *filter, uint32_t sampleTime);

uint32_t VSF3_CreateFilterTable(uint32_t check, VSF3_filter *filter, int16_t terms, int16_t literals,
                                int16_t literalBytes, uint8_t **plan, int32_t *planLength, uint8_t **pool,
                                int32_t *poolLength);
uint32_t VSF3_ConfigureRecordFilter(uint32_t check, VSF3_filter *filter, uint8_t *plan, uint8_t *pool,
                                    uint32_t handleCheck, void *handleObject, int16_t termsInUse,
                                    int32_t rowLength, uint32_t unused1, uint32_t unused2);
uint32_t VSF3_ResovleNodeIDS(VSF3_term *term, int16_t after);
uint32_t ApplyFilterPlan(uint32_t check, VSF3_filter *filter);
uint32_t VSF3_EmitSearchData(uint32_t check, VSF3_filter *filter, uint32_t sinkCheck, VSF3_sink *sink,
                             void *argument, int32_t *rows);
uint32_t DestroyFilterPlan(uint32_t check, VSF3_filter *filter);
uint32_t BindFilter(uint32_t check, VSF3_filter *filter, uint32_t ruleCheck, void *rule, uint32_t handleCheck,
                    void *handle);
uint32_t VSF3_CreateAltFilter(uint32_t check, VSF3_filter *filter, uint8_t **plan, int32_t *planLength,
                              uint8_t **pool, int32_t *poolLength, int16_t version);

// Checks a plan and pool against everything the routines will read: 0,
// 220 for a link that is not forward and inside the plan, 1004 otherwise.
uint32_t VSF3_ValidatePlan(const uint8_t *plan, int32_t planLength, const uint8_t *pool, int32_t poolLength,
                           int16_t termsInUse, int32_t rowLength);
// A record filter from plan and pool as they travel: copied, validated and
// configured. 0, 220, 1004 (bad bytes) or 50 (no storage).
uint32_t VSF3_BuildFromBytes(const uint8_t *plan, int32_t planLength, const uint8_t *pool, int32_t poolLength,
                             VSF3_filter **out);

// The walk over one row; the row passes when 0.
static inline uint32_t VSF3_Evaluate(VSF3_filter *f, const uint8_t *row)
{
    VSF3_term *t = f->first;
    VSF3_side *s = f->side;
    int32_t n = f->termCount, i = 0;
    uint32_t rc;
    do {
        rc = s[i].routine(&t[i], &s[i], row);
        i += rc == 0 ? t[i].successIncr : t[i].failIncr;
    } while (i < n);
    return rc;
}
