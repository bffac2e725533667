// Plan operations and compiler output: a statement of a compiled-statement
// buffer becomes a VPM1 plan (CreateViewPlan), the plan is wired into the
// table objects that evaluate it (CreateTable: optimisation, then
// PM1_CompilerOutput), and released (DestroyViewPlan).
#pragma once
#include "vpm1.h"
#include "vst1.h"

// Creates a plan over statement `statement` of the buffer described by
// `list`, running compiler input and catalogue resolution with the
// catalogue opened for the call. `attributes` is the request's attribute
// word (bit 0x1: national-language columns). The buffer stays the caller's.
uint32_t CreateViewPlan(const PRS_ListDescriptor *list, uint32_t statement, uint32_t attributes, JMB_Handle *out);
// The same for a request whose attribute word the compiler marks (bit
// 0x80000000) when it optimizes the request to this server.
uint32_t CreateViewPlan(const PRS_ListDescriptor *list, uint32_t statement, uint32_t attributes,
                        uint32_t *request_flags, JMB_Handle *out);
uint32_t DestroyViewPlan(uint32_t check, VPM1_Plan *plan);
// Bit 0x2: record mode; bit 0x1 (name copied): the plan has an underlying view plan.
uint32_t QueryViewAttribute(uint32_t check, VPM1_Plan *plan, char *name, uint32_t *attribute);
uint32_t OptimizViewPlan(VPM1_Plan *plan);
// Wires the plan: optimisation, then the compiler output over the
// collector given; *root is the root table.
uint32_t CreateTable(uint32_t check, VPM1_Plan *plan, const JMB_Handle *view, const JMB_Handle *collector,
                     JMB_Handle *root);

// Builds the plan's table objects with their columns in the collector,
// access objects and filters.
uint32_t PM1_CompilerOutput(VPM1_Plan *plan, const JMB_Handle *collector, JMB_Handle *root);
// The filter tree of a predicate over the table's columns; columns are
// those of `columns` (plan column, collector column) pairs.
struct PM1_ColumnMap {
    const VPM1_Column *plan;
    vrs1::Column *column;
};
uint32_t PM1_BuildFilterTree(VPM1_Plan *plan, const VPM1_Expr *predicate, const PM1_ColumnMap *columns,
                             uint32_t count, vst1::Node **out);
// A literal as a value of the column's type: 216 when an integer does not
// fit the column's width, 213 when a decimal loses digits at the column's scale.
uint32_t PM1_ResolveLiteral(const VPM1_Literal *literal, int16_t sqltype, int16_t scale, uint8_t *out,
                            uint32_t *length);

// --- record mode (jmbpmou2) -------------------------------------------------
struct VSF3_filter;
struct VSF3_term;
struct VSF3_literal;
struct sqlda;
// The literal pool being filled: its bytes, the next free position, the
// literal placed last and, for messages, the plan's record-filter bytes.
struct PM1_RecordPool {
    uint8_t *base;
    int32_t length;
    int32_t cursor;
    VSF3_literal *previous;
    int16_t count;
    int32_t filter_bytes;
};
// Places a value (kind 0 plain, 1 search list, 2 change descriptor) and
// binds it to operand 0 or 1 of the element: 0, or 201 when the pool is full.
uint32_t PM1_VPM2_AllocateLiteral(PM1_RecordPool *pool, VSF3_term *element, int operand, int16_t capacity,
                                  const void *data, int16_t length, int16_t sqltype, int16_t kind, int16_t minimum);
// Places parameter marker `number` of the input descriptor (once: a marker
// used again binds the literal its entry already points at).
uint32_t PM1_VPM2_AllocateParmmarker(PM1_RecordPool *pool, VSF3_term *element, int operand, sqlda *input,
                                     int16_t number, int16_t length, int16_t sqltype, int16_t minimum);
// The record filter of the table's predicate: filter plan and literal pool
// built and configured over the plan's record (none without a predicate).
uint32_t PM1_BuildRecordFilter(VPM1_Plan *plan, VPM1_Table *table, VSF3_filter **out);
// Whether a predicate has an element form throughout (comparisons of a
// column with a literal, marker or column; SEARCH and PARMA; AND and OR).
// A NOT, arithmetic or another function keeps the table on the tree filter.
bool PM1_RecordFilterSupports(const VPM1_Expr *predicate);
struct PM1_VirtualColumn {
    JMB_Handle column;
    int32_t sqltype;
    uint16_t length;
    char name[11];
};
uint32_t VPM1_CreateVirtualColumnInfo(VPM1_Plan *plan, VPM1_Table *table, PM1_VirtualColumn *info, uint32_t entries);

// --- the request's variable descriptions -----------------------------------
// The record a request hands to CreateTable: where its statements' input
// and output variables are described, and how many it expects.
struct VPM1_VarRecord {
    uint32_t input_count;      // input variables counted so far
    uint32_t *count_cursor;    // current position in the per-statement output counts
    sqlvar *next_input;        // next input descriptor
    sqlvar *next_output;       // next output descriptor
    uint32_t expected_input, expected_output;
    uint32_t *counts;          // the per-statement output counts
    uint32_t flags;            // 0x40 record mode, 0x80 national columns
};
// The statement's input entries described (201 beyond the expected count
// or beyond 255 entries).
uint32_t SetInputSqlda(VPM1_Plan *plan, VPM1_VarRecord *record);
// The plan's output columns described as "TABLE.COLUMN" (cut to 30
// characters); 201 beyond the expected count or beyond 255 columns.
uint32_t SetOutputSqlda(VPM1_Plan *plan, VPM1_VarRecord *record);
// CreateTable describing the request's variables into the record.
uint32_t CreateTable(uint32_t check, VPM1_Plan *plan, const JMB_Handle *view, const JMB_Handle *collector,
                     VPM1_VarRecord *record, JMB_Handle *root);

// --- shared views ---------------------------------------------------------------
// The plan's columns declared to the shared view's collector (5 without an
// underlying view plan).
uint32_t ManageSharedColumns(uint32_t check, VPM1_Plan *plan, const JMB_Handle *table, const JMB_Handle *collector);
// The tree filter of the first table's predicate (5 without an underlying
// view plan or without a predicate); kept as the plan's shared filter.
uint32_t CompileSharedFilters(uint32_t check, VPM1_Plan *plan, const JMB_Handle *table, const JMB_Handle *collector,
                              JMB_Handle *out);
// The tree filter of the HAVING clause: choice 1 the plan's own (5 without
// an underlying plan), 0 the underlying plan's when there is one; 5 for
// another choice; 0 and nothing built without a HAVING clause.
uint32_t CompileHavingFilters(uint32_t check, VPM1_Plan *plan, const JMB_Handle *table, const JMB_Handle *collector,
                              uint32_t choice, JMB_Handle *out);

// The table's index object: its key columns from the index entries and one
// index filter per comparison on a key column (and per AND, OR, NOT) of the
// table's index predicate; the null handle without either.
uint32_t PM1_CreateIndex(VPM1_Plan *plan, VPM1_Table *table, JMB_Handle *out);
