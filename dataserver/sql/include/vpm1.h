// The VPM1 view plan: the compiled form of one statement, filled pass by
// pass (compiler input, catalogue resolution, normalisation, placement,
// distribution) from entries taken from the view-plan storage kinds. Plan
// records live only in memory: they keep native pointers; the pools they
// are compiled from stay pointer-free and are read through PRS_ExprAt.
#pragma once
#include "gmm1.h"
#include "jmbhandle.h"
#include "jmbsqprs.h"
#include "prb1.h"
#include <stdint.h>

// Storage kinds.
enum : uint32_t { VPM_HEAP = 0, VPM_COLM = 1, VPM_LITERAL = 2, VPM_FUNC = 5, VPM_EXPR = 6, VPM_TABL = 7,
                  VPM_OBJ = 8, VPM_JOIN = 9 };

// Statuses of the compiler.
enum : uint32_t {
    VPM_OK = 0, VPM_NOT_FOUND = 5, VPM_CANNOT_DISTRIBUTE = 60, VPM_NAME_TOO_LONG = 56, VPM_INVALID = 201,
    VPM_COLUMN_LOOKUP = 202, VPM_HISTORY_MISSING = 208, VPM_NOT_TABLE_OR_VIEW = 209, VPM_JOIN_LOOKUP = 210,
    VPM_LOCAL = 217, VPM_GROUP_WITHOUT_FUNCTION = 218, VPM_RECORD_MODE = 213, VPM_NO_RECORD = 219,
    VPM_TERMINATE = 700, VPM_NO_STORAGE = 1000, VPM_ABEND = 1012,
};

// Plan flags.
enum : uint32_t {
    VPM_F_RECORDMODE = 0x1, VPM_F_HISTORY = 0x2, VPM_F_EVENT = 0x4, VPM_F_REGESUB = 0x8, VPM_F_DISTRIBUTED = 0x20,
    VPM_F_NLS_REQUESTED = 0x40, VPM_F_NLS_COLUMNS = 0x80,
};
// Anchor flags.
enum : uint32_t { VPM_A_CONNECTFILTERS = 0x80000000u, VPM_A_RECORDMODE = 0x40000000u };

// Column flags.
enum : uint32_t {
    COL_OUTPUT = 0x1, COL_TARGET = 0x2, COL_SORT = 0x4, COL_PREDICATE = 0x8, COL_INDEXED = 0x10, COL_GROUPBY = 0x20,
    COL_FUNCARG = 0x40, COL_CAT1 = 0x80, COL_CAT2 = 0x100, COL_VIRTUAL = 0x200, COL_COUNTED = 0x400, COL_NLS = 0x800,
    COL_MATCH = 0x20000, COL_STRSCAN = 0x40000, COL_SUBSTR = 0x80000, COL_MKTIME = 0x100000, COL_SEARCH = 0x200000,
    COL_REGE = 0x400000, COL_CHANGE = 0x800000, COL_HAVING = 0x1000000, COL_DEFAULT = 0x2000000,
};
// Function entry flags beyond the column flags.
enum : uint32_t { FN_SELECT = 0x1, FN_NESTED = 0x8 };

// Operand kinds of expressions and values.
enum : uint32_t { OPND_COLUMN = 1, OPND_LITERAL = 2, OPND_SUBSELECT = 3, OPND_EXISTS = 4, OPND_FUNCTION = 5,
                  OPND_EXPRESSION = 6, OPND_DEFAULT = 12 };

// Function codes.
enum : uint32_t {
    FC_OTHER = 0, FC_PARMA = 1, FC_MATCH = 2, FC_FIRST = 3, FC_LAST = 4, FC_EVENT = 5, FC_STRSCAN = 6, FC_SUBSTR = 7,
    FC_MKTIME = 8, FC_TRIM = 9, FC_TARGET = 10, FC_HISTORY = 11, FC_SEARCH = 12, FC_REGE = 13, FC_REGESUB = 14,
    FC_RATE = 15, FC_PCT = 16,
};

struct VPM1_Name {
    uint16_t length;
    char text[33];   // at most 32 characters and a NUL
};
bool VPM1_NameEq(const VPM1_Name &a, const VPM1_Name &b);
void VPM1_SetName(VPM1_Name &n, const char *text, size_t length);

struct VPM1_Table;
struct VPM1_Function;
struct VPM1_Join;

struct VPM1_Descriptor {
    VPM1_Descriptor *next;
    VPM1_Name domain;
    int16_t sqltype, length, precision, scale;
};

struct VPM1_Column {
    uint32_t kind;   // 1
    VPM1_Column *next;
    VPM1_Column *next_in_table;
    uint16_t out_seq;
    uint32_t flags;
    VPM1_Name table_name;
    VPM1_Name name;
    VPM1_Table *table;
    int16_t parm_kind, vparm_kind;
    unsigned char parm[180];
    unsigned char vparm[180];
    VPM1_Name emitter;
    JMB_Handle handle;
    VPM1_Function *function;
    VPM1_Descriptor *desc;
    uint16_t aggregate;
    uint32_t record_length, length, record_offset, virtual_offset;
    uint16_t pred_refs;
};

struct VPM1_Index {
    VPM1_Index *next;
    VPM1_Column *column;
    VPM1_Name name;
    uint16_t sequence;
    char order;
};

struct VPM1_Expr;

struct VPM1_Table {
    uint32_t kind;   // 7
    VPM1_Table *next;
    VPM1_Column *first_column, *last_column;
    VPM1_Join *outbound;
    VPM1_Join *inbound;
    VPM1_Index *indexes;
    VPM1_Column *subselect_result;
    char version[3];
    uint16_t number;
    int16_t seq_index;
    uint16_t select_level;
    char catalogued;
    uint16_t index_count, virtual_count;
    uint16_t select_depth;   // sequence state after resolution: 1 root, 2 unjoined, 3 joined
    uint32_t stmt_kind, saved_stmt_kind;
    uint32_t nls_flags, flags;
    VPM1_Name owner, application, table;
    JMB_Handle handle;
    VPM1_Name object, locator, inserter, updater, deleter, history_locator;
    uint32_t locator_words[2];
    int16_t parm_kind;
    unsigned char parm[180];
    char providers[2][33];
    uint16_t provider_count;
    bool is_view;
    VPM1_Expr *predicate, *having_predicate, *index_predicate;
    uint16_t predicate_nodes, index_predicate_nodes;
    const char *sql_text;
    uint16_t sql_length;
};

struct VPM1_Join {
    uint32_t kind;   // 9
    VPM1_Join *next;       // plan's join list
    VPM1_Join *next_out;   // from-table's outbound joins
    VPM1_Table *from, *to;
    VPM1_Column *from_column, *to_column;
    VPM1_Name name;
    int16_t parm_kind;
    unsigned char parm[180];
};

struct VPM1_Arg {
    VPM1_Arg *next;
    uint32_t kind;     // 5 column, 17, 18, 19, 22, 20 marker, 25 NLS text, 11 nested, 0 text of EVENT/DELTA
    uint16_t length;
    const void *data;  // literal bytes, the column entry, the nested function
    uint32_t word;     // parameter-marker number
    VPM1_Column *column;
    VPM1_Function *nested;
};

struct VPM1_Function {
    uint32_t kind;   // 5
    VPM1_Function *next;
    VPM1_Function *next_list;   // PARMA or TARGET list
    VPM1_Arg *args, *last_arg;
    VPM1_Column *column;
    VPM1_Descriptor *result;
    VPM1_Name name;
    uint32_t flags;
    uint16_t aggregate;
    uint32_t code;
    uint16_t out_seq;
    uint16_t argc;
    uint16_t id;
};

struct VPM1_Expr {
    uint32_t kind;   // 6
    VPM1_Expr *next;
    VPM1_Expr *prev_where, *prev_having;
    uint32_t attr1, attr2;
    char op_text[5];
    uint32_t lkind;
    void *lref;
    uint32_t rkind;
    void *rref;
    uint32_t clause;   // 10 WHERE, 11 HAVING
    uint32_t join;
    uint16_t operands;
    uint16_t id;       // record mode: the id of the first filter element it produces
};

struct VPM1_Literal {   // also node names and SQL-string elements
    uint32_t kind;   // 2
    VPM1_Literal *next;
    uint16_t length;
    const void *data;
    uint32_t lattr;
    uint16_t ordinal;
    uint32_t word;
    uint32_t alttype;
};

struct VPM1_Value {
    VPM1_Value *next;
    uint32_t kind;
    void *ref;
    VPM1_Column *column;
    uint16_t ordinal;
};

struct VPM1_Sort {
    VPM1_Sort *next;
    VPM1_Column *column;
    uint32_t descending;
};

struct VPM1_Scope {
    uint32_t groupby;   // 1 GROUP BY, 2 "$DUMMY"
};

struct VPM1_Context;   // the normalised predicate (normalisation)

struct VPM1_Plan {
    char eye[4];       // "VPMO"
    int16_t id;        // 0
    uint16_t reserved;
    JMB_Handle path, request;
    JMB_Handle catalogue;
    uint32_t request_attributes;
    uint32_t *request_flags;   // the request's flags word (bit 31: optimized request)
    uint32_t requestor_level;

    VPM1_Plan *underlying;
    void *view_definition;
    VPM1_Table *tables, *last_table, *unsequenced, *base_table;
    VPM1_Column *columns, *last_column;
    VPM1_Expr *exprs, *last_expr;
    VPM1_Expr *first_where, *last_where, *first_having, *last_having;
    VPM1_Function *functions, *last_function, *parma, *target;
    VPM1_Value *values, *last_value;
    VPM1_Literal *literals, *last_literal, *node_names, *last_node_name, *sql_strings, *last_sql_string;
    VPM1_Sort *sorts, *last_sort;
    VPM1_Descriptor *descriptors;
    VPM1_Join *joins;
    VPM1_Scope *scope;

    const void *sqlda, *expr_pool, *name_pool, *var_pool;
    uint32_t root, statement;

    uint32_t stmt_kind, current_clause, clause_context;
    uint16_t markers, node_name_count, sql_string_count, table_count, function_count, out_seq_count,
        literal_count, value_count, from_count, filter_nodes, table_refs;
    VPM1_Name default_owner, default_application;
    char *event_text;
    char *nested_name;
    uint32_t flags;
    uint32_t record_filter_bytes, record_length, virtual_record_length;
    const char *sql_text;
    uint16_t sql_length;
    VPM1_Context *normalised;
    char **node_list;     // the AT targets' texts
    char **socket_list;   // one path specification per target
    uint16_t node_list_count;
    JMB_Handle table_object, collector_handle;   // a shared view's, recorded by its operations
    JMB_Handle shared_filter, having_filter;
    JMB_Handle view;   // the server view the plan's tables run under (none outside a view)
};

// --- storage (jmbpmcv) -------------------------------------------------------
uint32_t VPM11INT(void);
uint32_t VPM11TRM(void);
uint32_t VPM1_Allocate(uint32_t kind, uint32_t size, void **address);
uint32_t VPM1_Free(uint32_t kind, void *address);
uint32_t VPM1_AnchorFlags(uint32_t *flags);
uint32_t CleanUp(VPM1_Plan *plan);

// Entry allocators: 1000 when storage is refused.
uint32_t VPM1_NewTable(VPM1_Table **out);
uint32_t VPM1_NewColumn(VPM1_Column **out);
uint32_t VPM1_NewExpr(VPM1_Expr **out);
uint32_t VPM1_NewJoin(VPM1_Join **out);
uint32_t VPM1_NewValue(VPM1_Value **out);
uint32_t VPM1_NewLiteral(VPM1_Literal **out);
uint32_t VPM1_NewSort(VPM1_Sort **out);
uint32_t VPM1_NewScope(VPM1_Scope **out);
uint32_t VPM1_NewFunction(VPM1_Function **out);
uint32_t VPM1_NewArg(VPM1_Arg **out);
uint32_t VPM1_NewDescriptor(VPM1_Descriptor **out);
// Searches: the first match, or null.
VPM1_Table *VPM1_FindTable(VPM1_Plan *plan, const VPM1_Table *like);
VPM1_Column *VPM1_FindColumn(VPM1_Plan *plan, const VPM1_Column *like);
VPM1_Function *VPM1_FindFunction(VPM1_Plan *plan, const VPM1_Function *like);

// A plan over one statement of a compiled-statement buffer (the part of
// CreateViewPlan that points the plan at its pools); released with
// VPM1_DestroyPlan.
uint32_t VPM1_CreatePlan(const PRS_ListDescriptor *list, uint32_t statement, VPM1_Plan **out);
uint32_t VPM1_DestroyPlan(VPM1_Plan *plan);

// --- passes --------------------------------------------------------------------
uint32_t VPM1_Input(VPM1_Plan *plan);                                     // jmbpmi1
uint32_t ProcessVDMFunction(VPM1_Plan *plan, VPM1_Function *fn);          // jmbpmi1
uint32_t CompilerCatalog(VPM1_Plan *plan);                                // jmbpmcat
uint32_t JMBPMF1(VPM1_Plan *plan, VPM1_Expr *root);                       // jmbpmf1
uint32_t JMBPMF2(VPM1_Plan *plan);                                        // jmbpmf2
uint32_t VerifyDistributedRequest(VPM1_Plan *plan);                       // jmbpmop1
uint32_t OptimizeDistributedRequest(VPM1_Plan *plan);                     // jmbpmop1

// An expression entry's operator code from its text (code 33 when unknown).
uint32_t VPM1_OpCode(const char *text);
const char *VPM1_OpText(uint32_t code);
// A formula or expression tree as text, for the developer tool and the tests.
void VPM1_FormatExpr(const VPM1_Expr *e, char *buffer, size_t size);
