// The evaluation engine's table object VST1 and the objects it drives: the
// access objects (locator, probe emitter, row emitter), the tree filter
// VSF1 with its operands (VMO1) and comparison operators (VXO1), and the
// probe services that reach them. Objects are reached through JMB_Handle
// {check word, address}; every object starts with its eye-catcher and check
// number, drawn from the process-wide counter of the anchor "PGCS".
#pragma once
#include "jmbhandle.h"
#include "prb1.h"
#include "jmbsqlda.h"
#include "vrs1.h"
#include "vsf3.h"
#include <atomic>
#include <cstdint>

namespace vst1 {

// Statuses the table and its objects answer.
constexpr uint32_t OK = 0, STALE = 2, NAMES_BLOCK = 7, NO_STORAGE = 50, DIVIDE = 57, END_OF_DATA = 62, ABEND = 64,
                   MISSING_ENTRY = 66, DROP = 67, END_SUBVIEW = 68, AGAIN = 69, STOPPED = 71, RECORD = 73,
                   NO_ROWS = 74, NOTHING_CHANGED = 79, INVALID = 201, LIMIT = 517;

// Access kinds of a table.
enum : uint32_t { K_SELECT = 1, K_INSERT = 2, K_UPDATE = 3, K_DELETE = 4, K_SELECTDISTINCT = 5, K_INSERTVALUES = 6 };

// Table flags.
enum : uint32_t {
    T_CANCEL = 0x01000000u, T_LASTTABLE = 0x08000000u, T_SCAN2 = 0x20000000u, T_SCAN1 = 0x40000000u,
    T_ROOT = 0x80000000u,
};

typedef uint32_t (*routine_t)(uint32_t check_word, void *object);

// The destroy block of an access object: two zero words, Destroy,
// ProcessException (locator only), two spare words.
struct DestroyBlock {
    uintptr_t zero[2];
    routine_t destroy;
    routine_t exception;
    uintptr_t spare[2];
};

// The interface header: count, version, probe descriptor, services,
// destroy block, method vector, spare.
struct Interface {
    uintptr_t count, version;
    PRB1_descriptor_t *descriptor;
    void *services;
    DestroyBlock *destroy;
    void *methods;
    uintptr_t spare;
};

struct Table;

// The part of an access object the probe and the table read.
struct ProbeContext {
    Table *table;
    uintptr_t reserved[2];
    JMB_Handle *handles;    // probe emitter: its column handles
    uintptr_t count;
    const char *probe_name;
    PRB1_statistics_t *stats;
    JMB_Handle own;
};

// The common frame of every access object.
struct Access {
    char eye[4];
    uint16_t check;
    uint16_t type;
    Interface *iface;
    uint16_t *counter;
    void *back;
    ProbeContext *context;
    Table *table;
    uintptr_t private_word;
    char probe[9];
    Interface header;
    DestroyBlock destroy;
    ProbeContext probe_context;
    char dataset[18];        // inserter, deleter
    uint32_t words[4];       // linker: its two caller words; join: four
    uint8_t *key;            // linker
    uint16_t key_length;
    uint32_t cursor;         // linker: the next subtable
    uint32_t count;          // probe emitter: handle count; linker: subtable count
    JMB_Handle handles[1];   // probe emitter: its handles; linker: its subtables; join: the subtable
};

// The parameter list (PRB1_GetParm code 23) and the fields of the probe
// request block the table sets.
struct RequestBlock {
    uint8_t state1[16];
    uintptr_t private_word;
    uint8_t state2[16];
    uint32_t status[4];
    const char *join_name;
    const char *table_path;
    const JMB_Handle *handles[3];
    uint32_t *probe_words[2];
    uint32_t column_count;
    const JMB_Handle *columns;
    uint32_t stop_status;
    void *scratch[2];
    uint32_t value_count;
    const JMB_Handle *values;
    uint32_t handle_alias;   // the view's handle alias: the notification token of PRB1_NotifyServer
    uint32_t access_kind;
    void *asynch;
    const char *table_name;
    uint32_t row_count;
    uint32_t server_level;
    uint32_t or_count;
    uint32_t config[4];
    const char *fourth_name;
    uint32_t option_bits;
    uint16_t row_area_length;
    const char *second_name;
    // what the locator hands on within a sample
    PRB1_row_t current;      // code 2
    void *work_area;         // code 3
    void *located;           // code 4
    uint32_t previous_status;
};

struct Table {
    char eye[4];             // "VSTO"
    uint16_t check;
    uint16_t type;
    void *iface;
    uint16_t *counter;
    Table *self;
    Table *parent;           // a join's sub-table: the parent table
    uint32_t flags;
    char path[17];
    char name[11];
    char second[9];
    char join_name[11];
    uint8_t scratch[8];
    uint32_t scratch_word;
    JMB_Handle collector, request, path_handle, view, collector2, index, table_filter;
    uint32_t access_count;
    JMB_Handle *access;
    JMB_Handle filters[2];
    uint32_t column_count;
    JMB_Handle *columns;
    uint32_t value_count;
    JMB_Handle *values;
    uint32_t probe_words[2];
    uint32_t row_length, row_area_length;
    uint32_t kind;
    uint32_t last_status;
    uint32_t phase;
    uint32_t provider_count;
    char (*providers)[PRB1_NAME_SIZE];
    RequestBlock block;
    uint32_t options;
    char *fourth;
    JMB_Handle own;
    JMB_Handle situation;
    const uint8_t *value_area;
    uint16_t value_length;
    struct Operand *value_source;  // a subquery's table: its result column, read at its first row
    uint8_t *value_copy;
    uint32_t probe_codepage, probe_language, request_language;
    int32_t ratio;
    NLS2_Locale *request_locale;
};

// --- object ids ---------------------------------------------------------------------
// The next check number from the anchor "PGCS" (one atomic step; wraps at 16 bits).
uint16_t NextId();

// --- the table (jmbstc1) ---------------------------------------------------------------
uint32_t VST1_Initialize();
uint32_t VST1_Terminate();
// The probe module names block: the names a table without providers uses.
uint32_t ProbeModuleNames(char (*names)[PRB1_NAME_SIZE], uint32_t room, uint32_t *count);

uint32_t VST1_CreateTable(const JMB_Handle *collector, const JMB_Handle *view, const JMB_Handle *request,
                          const JMB_Handle *path, const JMB_Handle *index, const char *name, uint16_t name_length,
                          const char *second, uint16_t second_length, const char *table_path, uint16_t path_length,
                          const char *fourth, uint16_t fourth_length, const char (*providers)[PRB1_NAME_SIZE],
                          uint32_t provider_count, const JMB_Handle *columns, uint32_t column_count,
                          const JMB_Handle *values, uint32_t value_count, uint32_t kind, uint32_t last_table,
                          JMB_Handle *out);
uint32_t SetupView(uint32_t check, Table *t);
uint32_t SetupRequest(uint32_t check, Table *t);
uint32_t SetupSample(uint32_t check, Table *t);
uint32_t SetupSubView(uint32_t check, Table *t);
uint32_t ProcessTable(uint32_t check, Table *t);
uint32_t ProcessException(uint32_t check, Table *t);
uint32_t TeardownSubView(uint32_t check, Table *t);
uint32_t TeardownSample(uint32_t check, Table *t);
uint32_t TeardownRequest(uint32_t check, Table *t);
uint32_t TeardownView(uint32_t check, Table *t);
uint32_t DestroyTable(uint32_t check, Table *t);
// The table a probe handle leads to: the table itself or an access object
// of it; null for a stale handle or another object.
Table *TableOf(uint32_t check, void *object);
// The timed call of one probe routine into the statistics record of the
// table's current phase.
uint32_t CallFunction(uint32_t check, Access *a, PRB1_routine_t routine, PRB1_stat_record_t *record,
                      BSS1_lock_t *lock);
// Adds one call that ran from start to end (seconds, nanoseconds) with a status.
void AddStatistics(PRB1_stat_record_t *record, const uint32_t start[2], const uint32_t end[2], uint32_t status);

// --- table operations (jmbstc2) -----------------------------------------------------------
uint32_t ConfigureTable(uint32_t check, Table *t, const JMB_Handle *access, uint32_t count,
                        const JMB_Handle *table_filter, uint32_t row_length, uint32_t row_area_length,
                        uint32_t options);
uint32_t SetRootTable(uint32_t check, Table *t);
uint32_t CancelSample(uint32_t check, Table *t);
uint32_t QueryDLLNames(uint32_t check, Table *t, char (*names)[PRB1_NAME_SIZE], uint32_t *count);
uint32_t GetColumnValue(uint32_t check, Table *t, const uint8_t **value, uint16_t *length);
uint32_t SetJoin(uint32_t check, Table *t, const char *name, uint16_t length);
uint32_t EventActive(uint32_t check, Table *t);
uint32_t ProcessEvent(uint32_t check, Table *t);
uint32_t TeardownEvent(uint32_t check, Table *t);
uint32_t SetFilters(uint32_t check, Table *t, const JMB_Handle *first, const JMB_Handle *second);
// Options 0x10010: the request language; 0x10000 (with 0x4000 or not): the
// probe's code page (1208: UTF-8 passed through; 0: the probe language's own).
uint32_t SetNLSConv(uint32_t check, Table *t, uint32_t options, uint32_t codepage, uint32_t language);

// Table flags of the code-page state.
enum : uint32_t { T_LANGSET = 0x800, T_CPOPT = 0x4000, T_CPSET = 0x8000, T_CONVERT = 0x10000, T_UTF8 = 0x20000,
                  T_REQLANG = 0x40000, T_EVENT = 0x10000000u };

// --- access objects (jmbsac1) -----------------------------------------------------------
uint32_t CreateLocator(const char *probe, uint16_t probe_length, uint32_t table_check, Table *t, JMB_Handle *out);
uint32_t CreateEmitter(const char *probe, uint16_t probe_length, const JMB_Handle *handles, uint32_t count,
                       uint32_t table_check, Table *t, JMB_Handle *out);
// The row emitter: hands the table's current row to its collector whole.
uint32_t CreateRowEmitter(uint32_t table_check, Table *t, JMB_Handle *out);
// Inserter and deleter keep a dataset name of at most 17 characters
// without a leading "VSAM."; the inserter's column and value counts must agree (64).
uint32_t CreateInserter(uint32_t table_check, Table *t, const char *probe, uint16_t probe_length, const char *dataset,
                        uint16_t dataset_length, uint32_t column_count, uint32_t value_count, JMB_Handle *out);
uint32_t CreateDeleter(uint32_t table_check, Table *t, const char *probe, uint16_t probe_length, const char *dataset,
                       uint16_t dataset_length, JMB_Handle *out);
uint32_t CreateUpdater(uint32_t table_check, Table *t, const char *probe, uint16_t probe_length, JMB_Handle *out);
// The linker spreads lookups over its subtables in turn (VSK1_GetSubtable).
uint32_t CreateLinker(const void *key, uint16_t key_length, uint32_t word_a, uint32_t word_b, const char *probe,
                      uint16_t probe_length, const JMB_Handle *subtables, uint32_t count, uint32_t table_check,
                      Table *t, JMB_Handle *out);
uint32_t VSK1_GetSubtable(uint32_t check, void *linker, JMB_Handle **out);
// The join: a built-in object with an empty descriptor over one subtable.
uint32_t CreateJoin(const uint32_t words[4], const JMB_Handle *subtable, uint32_t table_check, Table *t,
                    JMB_Handle *out);
uint32_t DestroyLocator(uint32_t check, void *object);
uint32_t DestroyEmitter(uint32_t check, void *object);
uint32_t LocatorGetParm(uint32_t check, Access *locator, uint32_t code, void *out);
// Calls an access object's destroy routine through its handle.
uint32_t DestroyAccess(const JMB_Handle &h);

// --- the tree filter (jmbsfc1, jmbmoc1, jmbxoc1) ------------------------------------------
// An operand: a column value, a literal, or the result of an arithmetic
// operator over two operands.
enum : uint32_t { O_COLUMN = 1, O_LITERAL = 2, O_ARITH = 3, O_MARKER = 4, O_FUNCTION = 5, O_QUERY = 6 };
// Functions of F operands.
enum : uint32_t { F_MATCH = 2, F_STRSCAN = 6, F_SUBSTR = 7, F_MKTIME = 8, F_EXTENSION = 100, F_TRUE = 101 };
struct FunctionArg {
    const uint8_t *data;
    uint32_t length;
};
// An extension function that an installed module registers: above 0 counts as true.
typedef int32_t (*extension_t)(const FunctionArg *args, uint32_t count);
// Registers a function under its name (at most 20 characters); 0, 201 for a bad name.
uint32_t VMO1_RegisterFunction(const char *name, extension_t function);
struct Operand {
    char eye[4];             // "VMOO"
    uint16_t check;
    uint16_t type;
    uint32_t kind;
    vrs1::Column *column;    // O_COLUMN
    int16_t sqltype;         // the value's type (CHAR 452/448, INTEGER 496, SMALLINT 500, FLOAT 480)
    int16_t scale;
    uint32_t length;
    uint8_t *data;           // O_LITERAL: the literal's bytes
    uint32_t op;             // O_ARITH: 10 +, 11 -, 12 *, 13 /
    Operand *left, *right;
    double result_double;
    int64_t result_int;
    uint8_t result[8];
    const struct sqlvar *marker;   // O_MARKER: the requester's value
    uint32_t function;             // O_FUNCTION: F_*
    extension_t extension;
    Operand *column_arg;           // the column a function works on
    FunctionArg args[4];           // the other arguments, in order
    uint32_t arg_count;
    uint8_t area[64];              // SUBSTR and MKTIME results
    JMB_Handle query;              // O_QUERY: the subquery's table, owned by the operand
    bool produced;                 // O_QUERY: the subquery ran (it runs once)
    uint32_t query_status;         // O_QUERY: its failure, answered for the operand's life
    const uint8_t *cached;         // O_QUERY: its value
};
// The value of an operand: 0 with data and length (length 0 and data null:
// the null marker), or a failing status.
uint32_t VMO1_Value(Operand *o, const uint8_t **data, uint32_t *length, int16_t *sqltype);

// Relations 4 =, 5 <>, 6 <, 7 >, 8 <=, 9 >=, 59 LIKE; logical 1 NOT, 2 OR, 3 AND.
struct Node {
    uint32_t op;
    Node *left, *right;      // logical nodes
    Operand *lhs, *rhs;      // relations
};
// 0 true, 1 false, or a failing status.
uint32_t VXO1_Compare(uint32_t op, Operand *lhs, Operand *rhs);
// A numeric value of the operand's type as a double (integers exactly).
bool VXO1_Number(const uint8_t *data, uint32_t length, int16_t sqltype, int16_t scale, double *out);
// Arithmetic of two operands into the operand o (57 for division by zero
// and for the minimum integer divided by -1).
uint32_t VXO1_Arith(Operand *o);
// LIKE over a right-trimmed value: '*' any run, '?' one character.
bool VXO1_Like(const uint8_t *value, uint32_t m, const uint8_t *pattern, uint32_t n);

struct Filter {
    char eye[4];             // "VSFO"
    uint16_t check;
    uint16_t type;
    Interface *iface;
    Interface header;
    DestroyBlock destroy;
    Node *root;
    uint32_t accepted, rejected;
    // record mode
    VSF3_filter *record;     // the filter plan and literal pool, owned
    Table *table;            // whose current record is judged
    const uint8_t *row;      // the record judged when there is no table
    uint8_t *alt_pool;       // the version-131 pool handed out once
    int32_t alt_pool_length;
};
// A filter over a tree; the filter owns the tree and its operands
// (released with DestroyFilter).
uint32_t CreateFilter(Node *root, JMB_Handle *out);
// A filter over a configured record filter (owned from now on), judging
// the current record of the table given.
uint32_t CreateRecordFilter(Table *t, VSF3_filter *record, JMB_Handle *out);
uint32_t ProcessFilter(uint32_t check, void *filter);
uint32_t DestroyFilter(uint32_t check, void *filter);
// Before each sample: the sample time, the SEARCH marks cleared and the
// pool's values refreshed from the parameter markers' entries.
uint32_t SetupFilter(uint32_t check, Filter *f);
// The compare length of a LIKE pattern of n bytes: 0 for a general pattern
// ('?' anywhere, '*' before the end), n - 1 for a prefix ending in '*', else n.
int16_t LikeCompareLength(const uint8_t *pattern, int16_t n);
// The refresh alone: a marker value longer than its pool room or its
// entry's room is refused with 64; a literal id the pool lacks gives 205.
uint32_t UpdateFilter(uint32_t check, Filter *f);
// The SEARCH values no row matched, handed to the sink as key records.
uint32_t EmitFilterSearch(uint32_t check, Filter *f, uint32_t sink_check, VSF3_sink *sink, void *argument,
                          int32_t *count);
// The plan and pool in the version-131 form (1004 for another version,
// 215 for a missing output; a tree filter gives empty outputs).
uint32_t ProduceAltFilter(uint32_t check, Filter *f, uint8_t **plan, int32_t *plan_length, uint8_t **pool,
                          int32_t *pool_length, int16_t version, uint16_t options);
Operand *NewColumnOperand(vrs1::Column *column);
// A subquery (kind Q): the value of its table's first row, produced once;
// the operand owns the table. A failed subquery answers 74 from then on.
Operand *NewQueryOperand(const JMB_Handle &table, int16_t sqltype);
// The operand whose value a subquery's table keeps from its first row (the table owns it).
uint32_t SetValueSource(uint32_t check, Table *t, Operand *source);
Operand *NewLiteralOperand(int16_t sqltype, int16_t scale, const void *data, uint32_t length);
Operand *NewArithOperand(uint32_t op, Operand *left, Operand *right);
// A parameter marker's value, read at every evaluation from the requester's
// descriptor entry: a current length beyond the operand's width or the
// entry's room is refused with 64.
Operand *NewMarkerOperand(const struct sqlvar *entry, int16_t sqltype, uint32_t width);
// A function operand over a column operand and constant arguments (copied).
// MATCH (operator text, comparand), STRSCAN (string), SUBSTR (offset from 0
// and length, 32-bit), MKTIME (sign, increment), the always-true functions
// (PARMA, FIRST, LAST, TARGET, EVENT) and registered extension functions;
// any other name is refused with 201 and no code is looked up for it.
uint32_t NewFunctionOperand(const char *name, Operand *column, const FunctionArg *args, uint32_t count,
                            Operand **out);
Node *NewNode(uint32_t op, Node *left, Node *right, Operand *lhs, Operand *rhs);
void FreeTree(Node *n);

} // namespace vst1

// --- the index object (jmbsic1) ------------------------------------------------------------
namespace vst1 {

// Index filter operators.
enum : int16_t { IX_EQ = 1, IX_NE = 2, IX_GE = 3, IX_LE = 4, IX_LT = 5, IX_GT = 6, IX_OR = 7, IX_AND = 8, IX_NOT = 9,
                 IX_LIKE = 10 };

// The record of an index filter handed to probes.
struct IndexFilterRecord {
    int16_t op;
    int16_t value_length;
    int16_t data_length;
    int16_t type;
    char application[11], table[11], column[11];
    char cut_column[11];
    char second[11];
    int16_t lengths[4];
    int16_t number;
    uint8_t *value;
    uint32_t flags;
};

struct IndexFilter {
    IndexFilter *next, *prev;
    const uint8_t *marker;   // a parameter marker's current value (16-byte header; length at bytes 2-3)
    IndexFilterRecord pub;
};

struct Index {
    char eye[4];             // "VSIO"
    uint16_t check;
    uint16_t type;
    void *iface;
    uint16_t *counter;
    Index *self;
    char application[9];
    int16_t application_length;
    char table[11];
    int16_t table_length;
    int32_t filter_count;
    int32_t key_count;
    int32_t logical;
    char (*names)[10];
    int16_t *offsets, *lengths;
    uint8_t *key;
    int16_t key_length;
    int16_t key_in_use;
    IndexFilter *first, *last, *cursor;
};

struct IndexKey {
    int16_t length;
    uint8_t *key;
};
struct IndexFilterOut {
    IndexFilterRecord *record;
    const char *column;
    const uint8_t *value;
};
struct IndexColumns {
    int32_t count;
    int16_t *offsets, *lengths;
    char (*names)[10];
};

uint32_t CreateIndex(const char *application, int16_t application_length, const char *table, int16_t table_length,
                     int32_t key_count, const char *const *names, const int16_t *offsets, const int16_t *lengths,
                     JMB_Handle *out);
uint32_t ResetFilterList(uint32_t check, Index *x);
uint32_t GetFilterListCount(uint32_t check, Index *x, int32_t *count);
uint32_t GetFilter(uint32_t check, Index *x, IndexFilterOut *out);
uint32_t GetIndexFilter(uint32_t check, Index *x, IndexFilterRecord **out);
// The lowest key the filters allow. Only =, >=, > and the prefix of a LIKE
// pattern put a value into the key; any other relation on a key column ends
// the key at that column, and a NOT anywhere leaves no key (60).
uint32_t GetIndexKey(uint32_t check, Index *x, IndexKey *out);
uint32_t GetIndexKeyColumns(uint32_t check, Index *x, IndexColumns *out);
uint32_t CreateIndexFilter(uint32_t check, Index *x, const char *application, int16_t application_length,
                           const char *table, int16_t table_length, const char *column, int16_t column_length,
                           int16_t op, int16_t data_length, int16_t type, const char *second, int16_t second_length,
                           const void *value, int16_t value_length, const uint8_t *marker);
uint32_t DestroyIndex(uint32_t check, Index *x);

} // namespace vst1
