// Plan operations and the compiler output: a compiled statement becomes a
// plan, the plan becomes a table object whose columns are declared to the
// request's collector, whose access-object list holds the locator, one
// emitter per column emitter and the filter of the table's predicate.
//
// Design notes:
// - A SELECT over several tables becomes a table per table of the join
//   order, each joined table on its parent's access-object list behind a
//   joiner, in a chain; other statements over several tables are refused
//   with 201.
// - A parameter marker compared with a column binds its entry of the
//   statement's input descriptor; the requester's value is read at each
//   evaluation.
#include "pm1.h"
#include "ras1.h"
#include "jmbsqlda.h"
#include "vdc1.h"
#include "jmbpmf.h"
#include "vsf3.h"
#include <algorithm>
#include <climits>
#include <cmath>
#include <stdlib.h>
#include <string.h>
#include <string>
#include <vector>

RAS1_UNIT("JMBPMOU1", "1.1");

namespace {
struct Fail {
    uint32_t status;
};

// The length of a column's parameter block (PARMD): its own total length
// word, within the block; 0 for none. The block is binary (its words hold
// zero bytes), so it is never measured as a text.
uint16_t parm_block_length(const unsigned char *block)
{
    uint16_t total = 0;
    memcpy(&total, block, 2);
    return total < 6 ? 0 : std::min<uint16_t>(total, 180);
}

// Releases a plan, its normalised formula included.
void release(VPM1_Plan *p)
{
    if (p->normalised)
        JMBPMF2(p);
    VPM1_DestroyPlan(p);
}

vst1::Operand *operand(VPM1_Plan *plan, uint32_t kind, const void *ref, const PM1_ColumnMap *cols, uint32_t count);
vst1::Operand *function(VPM1_Plan *plan, const VPM1_Function *f, const PM1_ColumnMap *cols, uint32_t count);

// A plan column's attributes in the collector: output, or filter (a
// column only predicates or sorts read).
uint32_t column_attributes(const VPM1_Column *col)
{
    uint32_t attributes = 0;
    if (col->flags & COL_OUTPUT)
        attributes |= vrs1::A_OUTPUT;
    if (col->flags & (COL_PREDICATE | COL_SORT))
        attributes |= vrs1::A_FILTER;
    return attributes ? attributes : (uint32_t)vrs1::A_FILTER;
}

uint16_t aggregate_code(const VPM1_Plan *plan, const VPM1_Column *col)
{
    if (plan->flags & VPM_F_DISTRIBUTED)
        return 0;
    switch (col->aggregate) {
    case 1: return vrs1::FN_SUM;
    case 2: return vrs1::FN_AVG;
    case 3: return vrs1::FN_MIN;
    case 4: return vrs1::FN_MAX;
    case 5: return vrs1::FN_COUNT;
    default: return 0;
    }
}

// A plan column declared to a collector with its descriptor, parameter
// block and record offset.
uint32_t declare_column(vrs1::Collector *c, const VPM1_Column *col, uint16_t sequence, uint32_t attributes,
                        uint16_t function, vrs1::Column **out)
{
    int16_t type = col->desc ? col->desc->sqltype : 452;
    uint16_t length = col->desc ? (uint16_t)col->desc->length : (uint16_t)col->length;
    return vrs1::CreateColumn(c->check, c, col->name.text, col->name.length, col->parm, parm_block_length(col->parm),
                              nullptr, 0, nullptr, 0, type, length, (uint16_t)col->record_offset, 0, 0, sequence,
                              attributes, function, out);
}

bool is_marker(uint32_t kind, const void *ref)
{
    return kind == OPND_LITERAL && static_cast<const VPM1_Literal *>(ref)->lattr == ATTR_MARKER;
}

// Binds a parameter marker to its entry of the statement's input descriptor
// (entry n for marker n, described with the column's type and length). A
// marker number beyond the descriptor's entries is refused before the entry
// is touched.
vst1::Operand *marker(VPM1_Plan *plan, const void *ref, const VPM1_Column *column)
{
    RAS1_ENTRY();
    auto l = static_cast<const VPM1_Literal *>(ref);
    auto *da = plan->sqlda ? reinterpret_cast<sqlda *>(const_cast<uint8_t *>(static_cast<const uint8_t *>(plan->sqlda)) + 16)
                           : nullptr;
    if (!da || l->word < 1 || (int32_t)l->word > da->sqln) {
        RAS1_PRINTF(RAS1_ERROR, "Parameter marker %u beyond the %d entries of the input descriptor\n", l->word,
                    da ? (int)da->sqln : 0);
        throw Fail{VPM_INVALID};
    }
    if (!column || !column->desc) {
        RAS1_PRINTF(RAS1_ERROR, "Parameter marker %u is not compared with a column\n", l->word);
        throw Fail{VPM_INVALID};
    }
    sqlvar &v = da->sqlvar[l->word - 1];
    v.sqltype = column->desc->sqltype;
    v.sqllen = column->desc->length;
    v.sqlmlen = column->desc->length;
    if (da->sqld < (int16_t)l->word)
        da->sqld = (int16_t)l->word;
    vst1::Operand *o = vst1::NewMarkerOperand(&v, column->desc->sqltype, (uint32_t)column->desc->length);
    if (!o)
        throw Fail{VPM_NO_STORAGE};
    return o;
}

vst1::Node *tree(VPM1_Plan *plan, const VPM1_Expr *e, const PM1_ColumnMap *cols, uint32_t count)
{
    RAS1_ENTRY();
    if (!e)
        throw Fail{VPM_INVALID};
    uint32_t code = VPM1_OpCode(e->op_text);
    auto sub = [&](uint32_t kind, const void *ref) {
        if (kind != OPND_EXPRESSION)
            throw Fail{VPM_INVALID};
        return tree(plan, static_cast<const VPM1_Expr *>(ref), cols, count);
    };
    switch (code) {
    case 1: {
        vst1::Node *n = e->rkind ? sub(e->rkind, e->rref) : sub(e->lkind, e->lref);
        return vst1::NewNode(1, n, nullptr, nullptr, nullptr);
    }
    case 2:
    case 3: {
        vst1::Node *l = sub(e->lkind, e->lref);
        vst1::Node *r = nullptr;
        try {
            r = sub(e->rkind, e->rref);
        } catch (...) {
            vst1::FreeTree(l);
            throw;
        }
        return vst1::NewNode(code, l, r, nullptr, nullptr);
    }
    case 4: case 5: case 6: case 7: case 8: case 9: case 59: {
        // A parameter marker takes the type and width of the column it is compared with.
        const VPM1_Column *lcol = e->lkind == OPND_COLUMN ? static_cast<const VPM1_Column *>(e->lref) : nullptr;
        const VPM1_Column *rcol = e->rkind == OPND_COLUMN ? static_cast<const VPM1_Column *>(e->rref) : nullptr;
        vst1::Operand *l = is_marker(e->lkind, e->lref) ? marker(plan, e->lref, rcol)
                                                         : operand(plan, e->lkind, e->lref, cols, count);
        vst1::Operand *r;
        try {
            r = is_marker(e->rkind, e->rref) ? marker(plan, e->rref, lcol)
                                             : operand(plan, e->rkind, e->rref, cols, count);
        } catch (...) {
            vst1::FreeTree(vst1::NewNode(0, nullptr, nullptr, l, nullptr));
            throw;
        }
        return vst1::NewNode(code, nullptr, nullptr, l, r);
    }
    case 33:
        // A function standing alone as a predicate (its entry names the function without an operand kind).
        if ((e->lkind == OPND_FUNCTION || e->lkind == 0) && e->lref)
            return vst1::NewNode(33, nullptr, nullptr, operand(plan, OPND_FUNCTION, e->lref, cols, count), nullptr);
        [[fallthrough]];
    default:
        RAS1_PRINTF(RAS1_ERROR, "Operator %.4s cannot be evaluated by a filter tree\n", e->op_text);
        throw Fail{VPM_INVALID};
    }
}

// A function operand: its column argument and its constant arguments.
vst1::Operand *function(VPM1_Plan *plan, const VPM1_Function *f, const PM1_ColumnMap *cols, uint32_t count)
{
    RAS1_ENTRY();
    vst1::Operand *column = nullptr;
    vst1::FunctionArg args[4];
    uint32_t n = 0;
    // EVENT's and DELTA's texts and the rule nested in them belong to the
    // root table's situation (root_situation); the operand itself is always true.
    bool event = (f->name.length >= 5 && (!memcmp(f->name.text, "EVENT", 5) || !memcmp(f->name.text, "DELTA", 5)));
    for (const VPM1_Arg *a = f->args; a; a = a->next) {
        if (event && (a->kind == 0 || a->kind == 11))
            continue;
        if (a->kind == 5 && a->column && !column) {
            column = operand(plan, OPND_COLUMN, a->column, cols, count);
        } else if ((a->kind == 17 || a->kind == 18 || a->kind == 19 || a->kind == 22) && n < 4) {
            args[n++] = vst1::FunctionArg{static_cast<const uint8_t *>(a->data), a->length};
        } else {
            RAS1_PRINTF(RAS1_ERROR, "Argument of kind %u of %.*s cannot be evaluated\n", a->kind, (int)f->name.length,
                        f->name.text);
            vst1::FreeTree(vst1::NewNode(0, nullptr, nullptr, column, nullptr));
            throw Fail{VPM_INVALID};
        }
    }
    std::string name(f->name.text, f->name.length);
    vst1::Operand *o = nullptr;
    if (uint32_t st = vst1::NewFunctionOperand(name.c_str(), column, args, n, &o)) {
        vst1::FreeTree(vst1::NewNode(0, nullptr, nullptr, column, nullptr));
        throw Fail{st};
    }
    return o;
}

// The subquery tables of the plan being output: kept off its table list
// while the statement's own tables are built, each built on its own when
// an operand needs its value.
thread_local std::vector<VPM1_Table *> *subqueries = nullptr;

uint32_t join_table(VPM1_Plan *plan, VPM1_Table *t, const JMB_Handle *collector, const std::vector<PM1_ColumnMap> &map,
                    JMB_Handle *out);

// Which tables an expression's columns belong to: 1 only `t`, 2 another
// table as well (a correlated subquery), 0 none of `t`.
int tables_of(const VPM1_Expr *x, const VPM1_Table *t)
{
    int seen = 0;
    auto side = [&](uint32_t kind, const void *ref) {
        if (kind == OPND_COLUMN) {
            auto *c = static_cast<const VPM1_Column *>(ref);
            seen |= c->table == t ? 1 : 2;
        } else if (kind == OPND_EXPRESSION && ref) {
            seen |= tables_of(static_cast<const VPM1_Expr *>(ref), t);
        }
    };
    side(x->lkind, x->lref);
    side(x->rkind, x->rref);
    return seen;
}

// A subquery's own WHERE: a WHERE root of the statement other than the
// statement's own predicate, over the subquery's table alone. A subquery
// that reads the statement's columns (correlated) is refused.
const VPM1_Expr *subquery_where(const VPM1_Plan *plan, const VPM1_Table *sub)
{
    RAS1_ENTRY();
    for (const VPM1_Expr *x = plan->last_where; x; x = x->prev_where) {
        if (x == plan->exprs)
            continue;
        int seen = tables_of(x, sub);
        if (seen == 1)
            RAS1_RETURN(x);
        if (seen & 1) {
            RAS1_PRINTF(RAS1_ERROR, "A subquery reading the statement's own columns is not supported\n");
            throw Fail{VPM_INVALID};
        }
    }
    RAS1_RETURN((const VPM1_Expr *)nullptr);
}

// A subquery operand: the subquery's table over a collector of its own
// (owned by the table), whose first row's result column is the value.
vst1::Operand *subquery(VPM1_Plan *plan, const VPM1_Column *result)
{
    RAS1_ENTRY();
    VPM1_Table *sub = nullptr;
    if (subqueries)
        for (VPM1_Table *x : *subqueries)
            if (x->subselect_result == result)
                sub = x;
    if (!sub || !result->desc) {
        RAS1_PRINTF(RAS1_ERROR, "Subquery without a result column\n");
        throw Fail{VPM_INVALID};
    }
    // The optimizer places the statement's own predicate only.
    if (!sub->predicate)
        sub->predicate = const_cast<VPM1_Expr *>(subquery_where(plan, sub));
    vrs1::Collector *c = nullptr;
    if (uint32_t st = vrs1::CreateCollector(0, nullptr, &c, 2))
        throw Fail{st};
    JMB_Handle ch{JMB_CheckWord(c->check, 0), c};
    auto fail = [&](uint32_t st) {
        vrs1::DestroyCollector(c->check, c);
        return Fail{st};
    };
    std::vector<PM1_ColumnMap> map;
    vrs1::Column *value = nullptr;
    for (VPM1_Column *col = plan->columns; col; col = col->next) {
        if (col->table != sub || (col->flags & COL_DEFAULT))
            continue;
        bool out = col == result;
        vrs1::Column *vc = nullptr;
        uint32_t st = declare_column(c, col, out ? 1 : 0, out ? (uint32_t)vrs1::A_OUTPUT : (uint32_t)vrs1::A_FILTER, 0,
                                     &vc);
        if (st)
            throw fail(st);
        col->handle = JMB_Handle{JMB_CheckWord(vc->check, 0), vc};
        map.push_back({col, vc});
        if (out)
            value = vc;
    }
    if (!value)
        throw fail(VPM_INVALID);
    if (uint32_t st = vrs1::EndColumnBuild(c->check, c))
        throw fail(st);
    JMB_Handle table{};
    if (uint32_t st = join_table(plan, sub, &ch, map, &table))
        throw fail(st);
    auto *vt = static_cast<vst1::Table *>(table.object);
    vt->flags |= vst1::T_OWNS_COLLECTOR;
    vst1::Operand *source = vst1::NewColumnOperand(value);
    vst1::Operand *q = source ? vst1::NewQueryOperand(table, result->desc->sqltype) : nullptr;
    if (!q || vst1::SetValueSource(table.check, vt, source)) {
        if (source)
            vst1::FreeTree(vst1::NewNode(0, nullptr, nullptr, source, nullptr));
        free(q);
        vst1::DestroyTable(table.check, vt);
        throw Fail{VPM_NO_STORAGE};
    }
    RAS1_RETURN(q);
}

vst1::Operand *operand(VPM1_Plan *plan, uint32_t kind, const void *ref, const PM1_ColumnMap *cols, uint32_t count)
{
    RAS1_ENTRY();
    switch (kind) {
    case OPND_SUBSELECT:
        return subquery(plan, static_cast<const VPM1_Column *>(ref));
    case OPND_COLUMN:
        for (uint32_t k = 0; k < count; ++k)
            if (cols[k].plan == ref)
                return vst1::NewColumnOperand(cols[k].column);
        throw Fail{VPM_COLUMN_LOOKUP};
    case OPND_LITERAL: {
        auto l = static_cast<const VPM1_Literal *>(ref);
        switch (l->lattr) {
        case ATTR_INTEGER: return vst1::NewLiteralOperand(496, 0, l->data, l->length);
        case ATTR_DECIMAL: return vst1::NewLiteralOperand(480, 0, l->data, l->length);
        case ATTR_CHAR:
        case ATTR_HEX: return vst1::NewLiteralOperand(452, 0, l->data, l->length);
        default:
            RAS1_PRINTF(RAS1_ERROR, "Literal of kind %u cannot be evaluated by a filter tree\n", l->lattr);
            throw Fail{VPM_INVALID};
        }
    }
    case OPND_EXPRESSION: {
        auto e = static_cast<const VPM1_Expr *>(ref);
        uint32_t code = VPM1_OpCode(e->op_text);
        if (code < 10 || code > 13)
            throw Fail{VPM_INVALID};
        vst1::Operand *l = operand(plan, e->lkind, e->lref, cols, count);
        vst1::Operand *r = operand(plan, e->rkind, e->rref, cols, count);
        return vst1::NewArithOperand(code, l, r);
    }
    case OPND_FUNCTION: {
        // A column function (HAVING) reads its own column of the collector.
        auto *f = static_cast<const VPM1_Function *>(ref);
        if (f->aggregate >= 1 && f->aggregate <= 5 && f->column)
            return operand(plan, OPND_COLUMN, f->column, cols, count);
        return function(plan, f, cols, count);
    }
    default: throw Fail{VPM_INVALID};
    }
}

} // namespace

uint32_t PM1_BuildFilterTree(VPM1_Plan *plan, const VPM1_Expr *predicate, const PM1_ColumnMap *columns,
                             uint32_t count, vst1::Node **out)
{
    *out = nullptr;
    try {
        *out = tree(plan, predicate, columns, count);
        return 0;
    } catch (const Fail &f) {
        return f.status;
    }
}

uint32_t PM1_ResolveLiteral(const VPM1_Literal *l, int16_t sqltype, int16_t scale, uint8_t *out, uint32_t *length)
{
    double v;
    if (l->lattr == ATTR_INTEGER && l->length == 4) {
        int32_t i;
        memcpy(&i, l->data, 4);
        v = i;
    } else if (l->lattr == ATTR_DECIMAL && l->length == 8) {
        memcpy(&v, l->data, 8);
    } else {
        return VPM_INVALID;
    }
    double scaled = v * std::pow(10.0, scale);
    if (std::fabs(scaled - std::round(scaled)) > 1e-9)
        return VPM_RECORD_MODE;   // digits beyond the column's scale
    double r = std::round(scaled);
    switch (sqltype & ~1) {
    case 500: {
        if (r < INT16_MIN || r > INT16_MAX)
            return 216;
        int16_t x = (int16_t)r;
        memcpy(out, &x, 2);
        *length = 2;
        return 0;
    }
    case 496: {
        if (r < INT32_MIN || r > INT32_MAX)
            return 216;
        int32_t x = (int32_t)r;
        memcpy(out, &x, 4);
        *length = 4;
        return 0;
    }
    case 480:
        memcpy(out, &v, 8);
        *length = 8;
        return 0;
    default: return VPM_INVALID;
    }
}

uint32_t CreateViewPlan(const PRS_ListDescriptor *list, uint32_t statement, uint32_t attributes, JMB_Handle *out)
{
    return CreateViewPlan(list, statement, attributes, nullptr, out);
}

uint32_t CreateViewPlan(const PRS_ListDescriptor *list, uint32_t statement, uint32_t attributes,
                        uint32_t *request_flags, JMB_Handle *out)
{
    RAS1_ENTRY();
    *out = JMB_Handle{0, nullptr};
    VPM1_Plan *p = nullptr;
    if (uint32_t st = VPM1_CreatePlan(list, statement, &p))
        RAS1_RETURN(st);
    p->request_attributes = attributes;
    p->request_flags = request_flags;
    if (attributes & 0x1)
        p->flags |= VPM_F_NLS_REQUESTED;
    if (uint32_t st = vdcopen(&p->catalogue)) {
        RAS1_PRINTF(RAS1_ERROR, "Cannot open QZDS catalog, status = %u\n", st);
        release(p);
        RAS1_RETURN(st);
    }
    uint32_t st = VPM1_Input(p);
    if (st)
        RAS1_PRINTF(RAS1_ERROR, "Compiler input error, status = %u\n", st);
    else if ((st = CompilerCatalog(p)))
        RAS1_PRINTF(RAS1_ERROR, "Catalog information error, status = %u\n", st);
    VDC_Close(&p->catalogue);
    p->catalogue = JMB_Handle{};
    if (st) {
        release(p);
        RAS1_RETURN(st);
    }
    *out = JMB_Handle{0, p};
    RAS1_RETURN(0u);
}

uint32_t DestroyViewPlan(uint32_t, VPM1_Plan *plan)
{
    if (!plan)
        return 0;
    // The shared and HAVING filters go to the shared view's table, or with the plan.
    auto *table = static_cast<vst1::Table *>(plan->table_object.object);
    if (table && JMB_HandleMatches(plan->table_object.check, table)) {
        vst1::SetFilters(plan->table_object.check, table, &plan->having_filter, &plan->shared_filter);
    } else {
        for (JMB_Handle *h : {&plan->shared_filter, &plan->having_filter})
            if (h->object)
                vst1::DestroyFilter(h->check, h->object);
    }
    if (plan->catalogue.object) {
        VDC_Close(&plan->catalogue);
        plan->catalogue = JMB_Handle{};
    }
    release(plan);
    return 0;
}

uint32_t QueryViewAttribute(uint32_t, VPM1_Plan *plan, char *name, uint32_t *attribute)
{
    *attribute = 0;
    if (plan->flags & VPM_F_RECORDMODE)
        *attribute |= 0x2;
    if (plan->underlying && plan->tables) {
        memcpy(name, plan->tables->table.text, plan->tables->table.length);
        name[plan->tables->table.length] = 0;
        *attribute |= 0x1;
    }
    return 0;
}

uint32_t OptimizViewPlan(VPM1_Plan *p)
{
    if (p->flags & VPM_F_DISTRIBUTED)
        return OptimizeDistributedRequest(p);
    if (uint32_t st = JMBPMF1(p, p->exprs))
        return st;
    return JMBPMF2(p);
}

uint32_t CreateTable(uint32_t check, VPM1_Plan *plan, const JMB_Handle *view, const JMB_Handle *collector,
                     JMB_Handle *root)
{
    return CreateTable(check, plan, view, collector, nullptr, root);
}

uint32_t CreateTable(uint32_t, VPM1_Plan *plan, const JMB_Handle *view, const JMB_Handle *collector,
                     VPM1_VarRecord *record, JMB_Handle *root)
{
    RAS1_ENTRY();
    *root = JMB_Handle{0, nullptr};
    if (uint32_t st = OptimizViewPlan(plan))
        RAS1_RETURN(st);
    VPM1_Plan *p = plan->underlying ? plan->underlying : plan;
    // A view's table is its definition's: the definition's own WHERE is
    // placed on that table as any statement's is.
    if (p != plan)
        if (uint32_t st = OptimizViewPlan(p))
            RAS1_RETURN(st);
    // The tables record their view: their probes reach its storage and
    // the request that owns it through their own handles.
    p->view = plan->view = view ? *view : JMB_Handle{};
    uint32_t st = PM1_CompilerOutput(p, collector, root);
    if (st) {
        RAS1_PRINTF(RAS1_ERROR, "Compiler output error, status = %u\n", st);
        RAS1_RETURN(st);
    }
    if (!record)
        RAS1_RETURN(0u);
    if (p->flags & VPM_F_NLS_COLUMNS) {
        p->request_attributes |= 0x80;
        record->flags |= 0x80;
    }
    if (p->flags & VPM_F_RECORDMODE) {
        p->request_attributes |= 0x40;
        record->flags |= 0x40;
    }
    if ((st = SetInputSqlda(p, record)))
        RAS1_PRINTF(RAS1_ERROR, "Cannot build input SQLDA, status = %u\n", st);
    else if ((st = SetOutputSqlda(p, record)))
        RAS1_PRINTF(RAS1_ERROR, "Cannot build output SQLDA, status = %u\n", st);
    if (st) {
        auto *t = static_cast<vst1::Table *>(root->object);
        if (t)
            vst1::DestroyTable(root->check, t);
        *root = JMB_Handle{0, nullptr};
    }
    RAS1_RETURN(st);
}

namespace {
bool collector_of(const JMB_Handle *h, vrs1::Collector **out)
{
    *out = h ? static_cast<vrs1::Collector *>(h->object) : nullptr;
    return *out && JMB_HandleMatches(h->check, *out);
}

// The tree filter of one predicate over the columns the plan declared.
uint32_t shared_filter(VPM1_Plan *plan, VPM1_Expr *predicate, JMB_Handle *out)
{
    RAS1_ENTRY();
    std::vector<PM1_ColumnMap> map;
    for (VPM1_Column *col = plan->columns; col; col = col->next)
        if (col->handle.object)
            map.push_back({col, static_cast<vrs1::Column *>(col->handle.object)});
    vst1::Node *n = nullptr;
    if (uint32_t st = PM1_BuildFilterTree(plan, predicate, map.data(), (uint32_t)map.size(), &n)) {
        RAS1_PRINTF(RAS1_ERROR, "Cannot build filter tree, status = %u\n", st);
        RAS1_RETURN(st);
    }
    if (uint32_t st = vst1::CreateFilter(n, out)) {
        vst1::FreeTree(n);
        RAS1_PRINTF(RAS1_ERROR, "Cannot create filter object, status = %u\n", st);
        RAS1_RETURN(st);
    }
    RAS1_RETURN(0u);
}
} // namespace

uint32_t ManageSharedColumns(uint32_t, VPM1_Plan *plan, const JMB_Handle *table, const JMB_Handle *collector)
{
    RAS1_ENTRY();
    if (table)
        plan->table_object = *table;
    if (collector)
        plan->collector_handle = *collector;
    if (!plan->underlying)
        RAS1_RETURN(5u);
    if (uint32_t st = OptimizViewPlan(plan))
        RAS1_RETURN(st);
    vrs1::Collector *c = nullptr;
    if (!collector_of(collector, &c))
        RAS1_RETURN(2u);
    for (VPM1_Column *col = plan->columns; col; col = col->next) {
        int16_t type = col->desc ? col->desc->sqltype : 452;
        uint16_t length = col->desc ? (uint16_t)col->desc->length : (uint16_t)col->length;
        uint32_t offset = (plan->flags & VPM_F_HISTORY) ? col->virtual_offset : col->record_offset;
        vrs1::Column *vc = nullptr;
        uint32_t st = vrs1::CreateColumn(
            c->check, c, col->name.text, col->name.length, col->parm, parm_block_length(col->parm), col->vparm,
            parm_block_length(col->vparm), nullptr, 0, type,
            length, (uint16_t)offset, col->desc ? (uint16_t)col->desc->precision : 0,
            col->desc ? (uint16_t)col->desc->scale : 0, col->out_seq, column_attributes(col), aggregate_code(plan, col),
            &vc);
        if (st) {
            RAS1_PRINTF(RAS1_ERROR, "Cannot create column %s, status = %u\n", col->name.text, st);
            RAS1_RETURN(st);
        }
        col->handle = JMB_Handle{JMB_CheckWord(vc->check, 0), vc};
    }
    // The columns were created in the statement's own order; they read the
    // shared rows by the view's slots, whatever their place in that order.
    for (VPM1_Column *col = plan->columns; col; col = col->next) {
        auto *vc = static_cast<vrs1::Column *>(col->handle.object);
        for (VPM1_Column *o = plan->underlying->columns; vc && o; o = o->next)
            if (o->out_seq && VPM1_NameEq(o->name, col->name)) {
                vc->number = o->out_seq;
                break;
            }
    }
    uint16_t sequence = 0;
    for (VPM1_Sort *so = plan->sorts; so; so = so->next) {
        ++sequence;
        auto *vc = so->column ? static_cast<vrs1::Column *>(so->column->handle.object) : nullptr;
        if (!vc || !JMB_HandleMatches(so->column->handle.check, vc))
            RAS1_RETURN(2u);
        if (uint32_t st = vrs1::ConfigureSort(vc->check, vc, sequence, so->descending ? 1 : 0))
            RAS1_RETURN(st);
    }
    uint8_t grouping = plan->scope ? (uint8_t)plan->scope->groupby : 0;
    RAS1_RETURN(vrs1::ConfigureScope(c->check, c, 0, 0, 0, 0, grouping, 0, (uint16_t)plan->virtual_record_length));
}

uint32_t CompileSharedFilters(uint32_t, VPM1_Plan *plan, const JMB_Handle *table, const JMB_Handle *collector,
                              JMB_Handle *out)
{
    RAS1_ENTRY();
    *out = JMB_Handle{0, nullptr};
    if (table)
        plan->table_object = *table;
    if (collector)
        plan->collector_handle = *collector;
    VPM1_Expr *predicate = plan->tables ? plan->tables->predicate : nullptr;
    if (!plan->underlying || !predicate)
        RAS1_RETURN(5u);
    if (uint32_t st = shared_filter(plan, predicate, out))
        RAS1_RETURN(st);
    plan->shared_filter = *out;
    RAS1_RETURN(0u);
}

uint32_t CompileHavingFilters(uint32_t, VPM1_Plan *plan, const JMB_Handle *table, const JMB_Handle *collector,
                              uint32_t choice, JMB_Handle *out)
{
    RAS1_ENTRY();
    if (table)
        plan->table_object = *table;
    if (collector)
        plan->collector_handle = *collector;
    VPM1_Expr *root;
    if (choice == 1) {
        if (!plan->underlying)
            RAS1_RETURN(5u);
        root = plan->last_having;
    } else if (choice == 0) {
        root = plan->underlying ? plan->underlying->last_having : plan->last_having;
    } else {
        RAS1_RETURN(5u);
    }
    if (!root)
        RAS1_RETURN(0u);
    if (uint32_t st = shared_filter(plan, root, out))
        RAS1_RETURN(st);
    plan->having_filter = *out;
    RAS1_RETURN(0u);
}

namespace {
// National types become their plain forms for a requester that takes no UTF-8.
int16_t plain_type(int16_t type)
{
    switch (type) {
    case 1022: return 452;
    case 1018: return 448;
    case 1023: return 453;
    case 1019: return 449;
    default: return type;
    }
}
} // namespace

uint32_t SetInputSqlda(VPM1_Plan *plan, VPM1_VarRecord *r)
{
    RAS1_ENTRY();
    auto *da = plan->sqlda ? reinterpret_cast<const sqlda *>(static_cast<const uint8_t *>(plan->sqlda) + 16) : nullptr;
    uint32_t entries = da ? (uint32_t)std::max<int16_t>(da->sqln, 0) : 0;
    uint32_t earlier = r->input_count;
    r->input_count += entries;
    if (r->input_count > r->expected_input) {
        RAS1_PRINTF(RAS1_ERROR, "Number of input sqlvars (%u) exceeds number expected(%u).\n", r->input_count,
                    r->expected_input);
        RAS1_RETURN(VPM_INVALID);
    }
    int32_t described = da ? da->sqld : 0;
    RAS1_PRINTF(RAS1_STATE, "Number of input SQLDA (%d) \n", described);
    if (described > 255) {
        RAS1_PRINTF(RAS1_ERROR, "Number of input sqlvars (%d) exceeds maximum of (%d).\n", described, 255);
        RAS1_RETURN(VPM_INVALID);
    }
    bool plain = (plan->request_attributes & 0x80) && !(plan->request_attributes & 0x10000);
    for (int32_t i = 0; i < described && r->next_input; ++i) {
        const sqlvar &v = da->sqlvar[i];
        sqlvar &d = *r->next_input;
        d = sqlvar{};
        d.sqllen = v.sqllen;
        d.sqltype = plain ? plain_type(v.sqltype) : v.sqltype;
        if ((plan->request_attributes & 0x20000) && v.sqlnamel >= 1 && v.sqlnamel <= 30) {
            d.sqlnamel = v.sqlnamel;
            memcpy(d.sqlname, v.sqlname, (size_t)v.sqlnamel);
        }
        if (earlier + (uint32_t)i + 1 < r->expected_input)
            r->next_input++;
    }
    RAS1_RETURN(0u);
}

uint32_t SetOutputSqlda(VPM1_Plan *plan, VPM1_VarRecord *r)
{
    RAS1_ENTRY();
    uint32_t earlier = 0;
    for (uint32_t *c = r->counts; c && c < r->count_cursor; ++c)
        earlier += *c;
    uint32_t count = 0;
    for (VPM1_Column *col = plan->columns; col; col = col->next) {
        if (!(col->flags & COL_OUTPUT) || (col->flags & COL_DEFAULT))
            continue;
        ++count;
        if (earlier + count > r->expected_output) {
            RAS1_PRINTF(RAS1_ERROR, "Number of Output sqlvars exceeds number expected(%u).\n", r->expected_output);
            RAS1_RETURN(VPM_INVALID);
        }
        if (!r->next_output)
            continue;
        sqlvar &d = *r->next_output;
        d = sqlvar{};
        if (col->aggregate == 5) {
            d.sqltype = 496;
            d.sqllen = 4;
        } else {
            if (plan->request_attributes & 0x10000)
                plan->flags &= ~VPM_F_NLS_COLUMNS;
            else
                plan->flags |= VPM_F_NLS_COLUMNS;
            int16_t type = col->desc ? col->desc->sqltype : 452;
            d.sqltype = (plan->flags & VPM_F_NLS_COLUMNS) ? plain_type(type) : type;
            d.sqllen = col->desc ? col->desc->length : (int16_t)col->length;
        }
        d.rowoffset = (int16_t)((plan->flags & VPM_F_HISTORY) ? col->virtual_offset : col->record_offset);
        std::string name = std::string(col->table_name.text, col->table_name.length) + "." +
                           std::string(col->name.text, col->name.length);
        d.sqlnamel = (int16_t)std::min<size_t>(name.size(), sizeof d.sqlname);
        memcpy(d.sqlname, name.data(), (size_t)d.sqlnamel);
        if (earlier + count < r->expected_output)
            r->next_output++;
    }
    if (r->count_cursor) {
        *r->count_cursor = count;
        if (earlier + count < r->expected_output)
            r->count_cursor++;
    }
    RAS1_PRINTF(RAS1_STATE, "Number of output SQLDA (%u) \n", count);
    if (count > 255) {
        RAS1_PRINTF(RAS1_ERROR, "Number of output sqlvars (%u) exceeds maximum of (%d).\n", count, 255);
        RAS1_RETURN(VPM_INVALID);
    }
    RAS1_RETURN(0u);
}

namespace {
bool holds_marker(const VPM1_Expr *x)
{
    if (!x)
        return false;
    for (auto [kind, ref] : {std::pair{x->lkind, x->lref}, std::pair{x->rkind, x->rref}}) {
        if (kind == OPND_EXPRESSION && holds_marker(static_cast<const VPM1_Expr *>(ref)))
            return true;
        if (is_marker(kind, ref))
            return true;
    }
    return false;
}

// One index filter per comparison on a key column, one per AND, OR and NOT.
uint32_t index_tree(VPM1_Table *t, vst1::Index *x, uint32_t check, const VPM1_Expr *e)
{
    static const struct {
        const char *text;
        int16_t code;
    } codes[] = {{"= ", 1}, {"==", 1}, {"^=", 2}, {"<>", 2}, {">=", 3}, {"<=", 4},
                 {"< ", 5}, {"> ", 6}, {"| ", 7}, {"& ", 8}, {"^ ", 9}, {"LIKE", 10}};
    int16_t code = 0;
    for (auto &c : codes)
        if (memcmp(e->op_text, c.text, strlen(c.text)) == 0) {
            code = c.code;
            break;
        }
    auto sub = [&](uint32_t kind, const void *ref) {
        return kind == OPND_EXPRESSION ? index_tree(t, x, check, static_cast<const VPM1_Expr *>(ref)) : 0u;
    };
    if (code == 7 || code == 8) {
        if (uint32_t st = sub(e->lkind, e->lref))
            return st;
        vst1::CreateIndexFilter(check, x, "", 0, "", 0, "", 0, code, 0, 0, "", 0, nullptr, 0, nullptr);
        return sub(e->rkind, e->rref);
    }
    if (code == 9) {
        vst1::CreateIndexFilter(check, x, "", 0, "", 0, "", 0, code, 0, 0, "", 0, nullptr, 0, nullptr);
        return sub(e->rkind ? e->rkind : e->lkind, e->rkind ? e->rref : e->lref);
    }
    if (!code || e->lkind != OPND_COLUMN || e->rkind != OPND_LITERAL)
        return 0;
    auto *col = static_cast<const VPM1_Column *>(e->lref);
    auto *l = static_cast<const VPM1_Literal *>(e->rref);
    const VPM1_Index *entry = nullptr;
    for (const VPM1_Index *i = t->indexes; i && !entry; i = i->next)
        if (i->column && VPM1_NameEq(i->column->name, col->name))
            entry = i;
    if (!entry || !col->desc)
        return 0;   // not a key column: nothing to position on
    uint8_t value[8];
    const void *data = l->data;
    int16_t length = (int16_t)l->length;
    int type = col->desc->sqltype & ~1;
    if ((type == 496 || type == 1006) && (l->length == 4 || l->length == 2)) {
        int32_t v = 0;
        if (l->length == 4)
            memcpy(&v, l->data, 4);
        else {
            int16_t h;
            memcpy(&h, l->data, 2);
            v = h;
        }
        memcpy(value, &v, 4);
        data = value;
        length = 4;
    } else if ((type == 500 || type == 2) && l->length >= 2) {
        memcpy(value, l->data, 2);
        data = value;
        length = 2;
    }
    return vst1::CreateIndexFilter(check, x, t->application.text, (int16_t)t->application.length, t->table.text,
                                   (int16_t)t->table.length, col->name.text, (int16_t)col->name.length, code,
                                   col->desc->length, col->desc->sqltype, entry->name.text, (int16_t)entry->name.length,
                                   data, length, nullptr);
}
} // namespace

uint32_t PM1_CreateIndex(VPM1_Plan *, VPM1_Table *t, JMB_Handle *out)
{
    RAS1_ENTRY();
    *out = JMB_Handle{0, nullptr};
    uint32_t n = 0;
    for (VPM1_Index *i = t->indexes; i; i = i->next)
        n = std::max<uint32_t>(n, i->sequence);
    if (!t->index_predicate && !n)
        RAS1_RETURN(0u);
    std::vector<std::string> names(n);
    std::vector<const char *> name_ptrs(n, "");
    std::vector<int16_t> offsets(n, 0), lengths(n, 16);
    for (VPM1_Index *i = t->indexes; i; i = i->next) {
        if (i->sequence < 1 || !i->column)
            continue;
        names[i->sequence - 1].assign(i->column->name.text, std::min<size_t>(i->column->name.length, 10));
        offsets[i->sequence - 1] = (int16_t)i->column->record_offset;
        lengths[i->sequence - 1] = (int16_t)(i->column->record_length ? i->column->record_length : 16);
    }
    for (uint32_t k = 0; k < n; ++k)
        name_ptrs[k] = names[k].c_str();
    if (uint32_t st = vst1::CreateIndex(t->application.text, (int16_t)t->application.length, t->table.text,
                                        (int16_t)t->table.length, (int32_t)n, name_ptrs.data(), offsets.data(),
                                        lengths.data(), out)) {
        RAS1_PRINTF(RAS1_ERROR, "Cannot create index object, status = %u\n", st);
        RAS1_RETURN(st);
    }
    // A parameter marker's value is not known while the index is built; rather
    // than position on part of an OR, the probe then gets no index filters.
    if (t->index_predicate && !holds_marker(t->index_predicate)) {
        auto *x = static_cast<vst1::Index *>(out->object);
        if (uint32_t st = index_tree(t, x, out->check, t->index_predicate)) {
            vst1::DestroyIndex(out->check, x);
            *out = JMB_Handle{0, nullptr};
            RAS1_RETURN(st);
        }
    }
    RAS1_RETURN(0u);
}

namespace {
std::string name_of(const VPM1_Name &n) { return std::string(n.text, n.length); }

// One emitter per emitter name over the table's columns of one kind: the
// early ones (predicate columns, read by the filter and the joins) or the
// late ones (the rest, emitted after the joined tables produced their rows).
// The root table of a statement whose EVENT names a rule (the function
// nested in it) owns a situation over that rule.
uint32_t root_situation(VPM1_Plan *plan, const JMB_Handle &table, vst1::Table *vt)
{
    if (!plan->nested_name || !*plan->nested_name)
        return 0;
    const char *event = plan->event_text ? plan->event_text : "";
    return vst1::SetRootSituation(table.check, vt, event, (uint16_t)strlen(event), plan->nested_name,
                                  (uint16_t)strlen(plan->nested_name), nullptr);
}

uint32_t add_emitters(VPM1_Table *t, const std::vector<PM1_ColumnMap> &map, bool early, uint32_t table_check,
                      vst1::Table *vt, std::vector<JMB_Handle> &access)
{
    RAS1_ENTRY();
    std::vector<std::string> emitters;
    auto mine = [&](const PM1_ColumnMap &m) {
        return m.plan->table == t && ((m.plan->flags & COL_PREDICATE) != 0) == early && m.plan->emitter.length;
    };
    for (auto &m : map)
        if (mine(m) && std::find(emitters.begin(), emitters.end(), name_of(m.plan->emitter)) == emitters.end())
            emitters.push_back(name_of(m.plan->emitter));
    for (auto &e : emitters) {
        std::vector<JMB_Handle> served;
        for (auto &m : map)
            if (mine(m) && name_of(m.plan->emitter) == e)
                served.push_back(m.plan->handle);
        JMB_Handle h{};
        if (uint32_t st = vst1::CreateEmitter(e.c_str(), (uint16_t)e.size(), served.data(), (uint32_t)served.size(),
                                              table_check, vt, &h)) {
            RAS1_PRINTF(RAS1_ERROR, "Cannot create emitter %s, status = %u\n", e.c_str(), st);
            RAS1_RETURN(st);
        }
        access.push_back(h);
    }
    RAS1_RETURN(0u);
}

// A table of a join and, through its outbound joins, the tables joined to
// it: locator, early emitters, filter, for each join (linker,) joiner and
// sub-table, then late emitters. The last table of the join order counts
// the rows; the tables before it carry their values into them.
uint32_t join_table(VPM1_Plan *plan, VPM1_Table *t, const JMB_Handle *collector, const std::vector<PM1_ColumnMap> &map,
                    JMB_Handle *out)
{
    RAS1_ENTRY();
    *out = JMB_Handle{0, nullptr};
    std::vector<JMB_Handle> handles;
    for (auto &m : map)
        if (m.plan->table == t)
            handles.push_back(m.plan->handle);
    // The joined tables form a chain: the rows of the last table are built
    // inside the rows of each table before it. Two tables joined to one
    // would count their rows apart: refused rather than answered wrongly.
    if (t->outbound && t->outbound->next_out) {
        RAS1_PRINTF(RAS1_ERROR, "Table %.*s is joined to more than one table\n", (int)t->table.length, t->table.text);
        RAS1_RETURN(VPM_INVALID);
    }
    char providers[2][PRB1_NAME_SIZE] = {};
    for (uint16_t k = 0; k < t->provider_count && k < 2; ++k)
        memcpy(providers[k], t->providers[k], strnlen(t->providers[k], PRB1_NAME_SIZE - 1));
    JMB_Handle index{};
    if (uint32_t st = PM1_CreateIndex(plan, t, &index))
        RAS1_RETURN(st);
    JMB_Handle table{};
    const JMB_Handle *view = plan->view.object ? &plan->view : nullptr;
    uint32_t st = vst1::VST1_CreateTable(
        collector, view, &plan->request, &plan->path, index.object ? &index : nullptr, t->table.text,
        t->table.length, t->application.text, t->application.length, t->object.text, t->object.length,
        reinterpret_cast<const char *>(t->parm), (uint16_t)strnlen(reinterpret_cast<const char *>(t->parm), sizeof t->parm),
        providers, t->provider_count, handles.data(), (uint32_t)handles.size(), nullptr, 0, vst1::K_SELECT,
        t->outbound ? 0 : 1, &table);
    if (st) {
        if (index.object)
            vst1::DestroyIndex(index.check, static_cast<vst1::Index *>(index.object));
        RAS1_RETURN(st);
    }
    auto *vt = static_cast<vst1::Table *>(table.object);
    std::vector<JMB_Handle> access;
    auto fail = [&](uint32_t status) {
        for (auto &h : access)
            vst1::DestroyAccess(h);
        vst1::DestroyTable(table.check, vt);
        return status;
    };
    JMB_Handle h{};
    if ((st = vst1::CreateLocator(t->locator.text, t->locator.length, table.check, vt, &h))) {
        RAS1_PRINTF(RAS1_ERROR, "Cannot create locator %s, status = %u\n", t->locator.text, st);
        RAS1_RETURN(fail(st));
    }
    access.push_back(h);
    if ((st = add_emitters(t, map, true, table.check, vt, access)))
        RAS1_RETURN(fail(st));
    JMB_Handle filter{};
    if (t->predicate) {
        vst1::Node *n = nullptr;
        if ((st = PM1_BuildFilterTree(plan, t->predicate, map.data(), (uint32_t)map.size(), &n)))
            RAS1_RETURN(fail(st));
        if ((st = vst1::CreateFilter(n, &filter))) {
            vst1::FreeTree(n);
            RAS1_RETURN(fail(st));
        }
        access.push_back(filter);
    }
    for (VPM1_Join *j = t->outbound; j; j = j->next_out) {
        JMB_Handle sub{};
        if ((st = join_table(plan, j->to, collector, map, &sub)))
            RAS1_RETURN(fail(st));
        auto *vs = static_cast<vst1::Table *>(sub.object);
        vs->parent = vt;
        if (j->name.length) {
            uint16_t parm_length = 0;
            memcpy(&parm_length, j->parm, 2);
            if ((st = vst1::CreateLinker(j->parm, std::min<uint16_t>(parm_length, sizeof j->parm), 0, 0, j->name.text,
                                         j->name.length, &sub, 1, table.check, vt, &h))) {
                RAS1_PRINTF(RAS1_ERROR, "Cannot create linker object, status = %d\n", (int)st);
                vst1::DestroyTable(sub.check, vs);
                RAS1_RETURN(fail(st));
            }
            access.push_back(h);
            if (j->to_column)
                vst1::SetJoin(sub.check, vs, j->to_column->name.text, j->to_column->name.length);
        }
        const uint32_t words[4] = {0, 0, 0, 0};
        if ((st = vst1::CreateJoin(words, &sub, table.check, vt, &h))) {
            RAS1_PRINTF(RAS1_ERROR, "Cannot create joiner object, status = %d\n", (int)st);
            vst1::DestroyTable(sub.check, vs);
            RAS1_RETURN(fail(st));
        }
        access.push_back(h);
        access.push_back(sub);
    }
    if ((st = add_emitters(t, map, false, table.check, vt, access)))
        RAS1_RETURN(fail(st));
    if ((st = vst1::ConfigureTable(table.check, vt, access.data(), (uint32_t)access.size(),
                                   filter.object ? &filter : nullptr, plan->record_length, plan->record_length, 0)))
        RAS1_RETURN(fail(st));
    *out = table;
    RAS1_RETURN(0u);
}
} // namespace

namespace {
uint32_t compiler_output(VPM1_Plan *plan, const JMB_Handle *collector_handle, JMB_Handle *root);
}

uint32_t PM1_CompilerOutput(VPM1_Plan *plan, const JMB_Handle *collector_handle, JMB_Handle *root)
{
    // Subquery tables leave the table list for the statement's own build;
    // their operands build them (and the list is whole again after).
    std::vector<VPM1_Table *> subs, all;
    for (VPM1_Table *t = plan->tables; t; t = t->next) {
        all.push_back(t);
        if (t->subselect_result)
            subs.push_back(t);
    }
    if (subs.empty())
        return compiler_output(plan, collector_handle, root);
    VPM1_Table **link = &plan->tables;
    for (VPM1_Table *t : all)
        if (!t->subselect_result) {
            *link = t;
            link = &t->next;
        }
    *link = nullptr;
    auto *saved = subqueries;
    subqueries = &subs;
    uint32_t st = plan->tables ? compiler_output(plan, collector_handle, root) : (uint32_t)VPM_INVALID;
    subqueries = saved;
    link = &plan->tables;
    for (VPM1_Table *t : all) {
        *link = t;
        link = &t->next;
    }
    *link = nullptr;
    return st;
}

namespace {
uint32_t compiler_output(VPM1_Plan *plan, const JMB_Handle *collector_handle, JMB_Handle *root)
{
    RAS1_ENTRY();
    *root = JMB_Handle{0, nullptr};
    VPM1_Table *t = plan->tables;
    // An INSERT ... SELECT: the source table comes first in the join order,
    // the target created by the INSERT after it.
    VPM1_Table *target = t && t->next && !t->next->next && t->next->stmt_kind == OP_INSERT ? t->next : nullptr;
    if (!t || (t->next && !target && plan->stmt_kind != OP_SELECT && plan->stmt_kind != 32766)) {
        RAS1_PRINTF(RAS1_ERROR, "Plan of %u tables: only SELECT joins tables\n", plan->table_count);
        RAS1_RETURN(VPM_INVALID);
    }
    auto *c = static_cast<vrs1::Collector *>(collector_handle->object);
    if (!c || !JMB_HandleMatches(collector_handle->check, c))
        RAS1_RETURN(2u);
    std::vector<PM1_ColumnMap> map;
    std::vector<JMB_Handle> handles;
    for (VPM1_Column *col = plan->columns; col; col = col->next) {
        if (!col->table || (col->table != t && !t->next) || (col->flags & COL_DEFAULT))
            continue;
        if (map.size() >= 254)
            RAS1_RETURN(VPM_INVALID);
        vrs1::Column *vc = nullptr;
        uint32_t st = declare_column(c, col, (col->flags & COL_OUTPUT) ? col->out_seq : 0, column_attributes(col),
                                     aggregate_code(plan, col), &vc);
        if (st) {
            RAS1_PRINTF(RAS1_ERROR, "Cannot create column %s, status = %u\n", col->name.text, st);
            RAS1_RETURN(st);
        }
        col->handle = JMB_Handle{JMB_CheckWord(vc->check, 0), vc};
        map.push_back({col, vc});
        handles.push_back(col->handle);
    }
    // An INSERT with VALUES and an UPDATE: each value that the statement
    // gives becomes a value column holding it (with its target column's
    // parameter block), handed to the inserter beside its target column or
    // to the updater (columns left to their defaults are not placed).
    std::vector<JMB_Handle> value_targets, value_columns;
    if ((plan->stmt_kind == OP_INSERT && plan->value_count && !target) ||
        (plan->stmt_kind == OP_UPDTSRCH && plan->value_count)) {
        for (VPM1_Value *v = plan->values; v; v = v->next) {
            VPM1_Column *col = v->column;
            if (v->kind == OPND_DEFAULT || !col || !col->handle.object)
                continue;
            const auto *l = static_cast<const VPM1_Literal *>(v->ref);
            if (v->kind != OPND_LITERAL || !l) {
                RAS1_PRINTF(RAS1_ERROR, "Invalid column value type, status = %d", 201);
                RAS1_RETURN(201u);
            }
            int16_t type = col->desc ? col->desc->sqltype : 452;
            uint16_t length = col->desc ? (uint16_t)col->desc->length : (uint16_t)col->length;
            uint8_t number[8];
            const void *bytes = l->data;
            uint32_t n = l->length;
            if (l->lattr == ATTR_INTEGER || l->lattr == ATTR_DECIMAL) {
                if (uint32_t st = PM1_ResolveLiteral(l, type, col->desc ? col->desc->scale : 0, number, &n))
                    RAS1_RETURN(st);
                bytes = number;
            }
            vrs1::Column *vc = nullptr;
            uint32_t st = vrs1::CreateColumn(c->check, c, col->name.text, col->name.length, col->parm,
                                             parm_block_length(col->parm), nullptr, 0, nullptr, 0, type, length,
                                             (uint16_t)col->record_offset, 0, 0, 0, vrs1::A_FILTER, 0, &vc);
            if (!st)
                st = n ? vrs1::EmitData(vc->check, vc, bytes, (int32_t)n) : vrs1::EmitEmpty(vc->check, vc);
            if (st) {
                RAS1_PRINTF(RAS1_ERROR, "Cannot create value column object, status = %d", (int)st);
                RAS1_RETURN(st);
            }
            value_targets.push_back(col->handle);
            value_columns.push_back(JMB_Handle{JMB_CheckWord(vc->check, 0), vc});
        }
    }
    // ORDER BY: each sort entry, numbered from 1, configures its column.
    uint16_t sequence = 0;
    for (VPM1_Sort *so = plan->sorts; so; so = so->next) {
        ++sequence;
        auto *vc = so->column ? static_cast<vrs1::Column *>(so->column->handle.object) : nullptr;
        if (!vc)
            continue;
        if (uint32_t st = vrs1::ConfigureSort(vc->check, vc, sequence, so->descending ? 1 : 0)) {
            RAS1_PRINTF(RAS1_ERROR, "Cannot configure sort of %s, status = %u\n", so->column->name.text, st);
            RAS1_RETURN(st);
        }
    }
    if (plan->scope && plan->scope->groupby)
        if (uint32_t st = vrs1::ConfigureScope(c->check, c, 0, 0, 0, 0, (uint8_t)plan->scope->groupby, 0,
                                               c->working ? c->working->recordLength : 0))
            RAS1_RETURN(st);
    if (uint32_t st = vrs1::EndColumnBuild(c->check, c))
        RAS1_RETURN(st);

    if (t->next && !target) {
        uint32_t st = join_table(plan, t, collector_handle, map, root);
        if (!st)
            vst1::SetRootTable(root->check, static_cast<vst1::Table *>(root->object));
        RAS1_RETURN(st);
    }
    char providers[2][PRB1_NAME_SIZE] = {};
    for (uint16_t k = 0; k < t->provider_count && k < 2; ++k)
        memcpy(providers[k], t->providers[k], strnlen(t->providers[k], PRB1_NAME_SIZE - 1));
    uint32_t kind;
    switch (plan->stmt_kind) {
    case OP_SELECT:
    case 32766: kind = vst1::K_SELECT; break;
    case OP_UPDTSRCH: kind = vst1::K_UPDATE; break;
    case OP_DLETSRCH: kind = vst1::K_DELETE; break;
    case OP_INSERT: kind = plan->value_count ? vst1::K_INSERTVALUES : vst1::K_INSERT; break;
    default:
        kind = 0;
        break;
    }
    if (target)
        kind = vst1::K_INSERT;
    if (!kind) {
        RAS1_PRINTF(RAS1_ERROR, "Unknown SQL statement type, status = %d\n", (int)VPM_INVALID);
        RAS1_RETURN(VPM_INVALID);
    }
    JMB_Handle index{};
    // An INSERT's index has no filters: it tells the inserter the key columns.
    if (uint32_t st = PM1_CreateIndex(plan, t, &index))
        RAS1_RETURN(st);
    JMB_Handle table{};
    uint32_t st = vst1::VST1_CreateTable(collector_handle, plan->view.object ? &plan->view : nullptr,
                                         &plan->request, &plan->path,
                                         index.object ? &index : nullptr, t->table.text,
                                         t->table.length, t->application.text, t->application.length, t->object.text,
                                         t->object.length, reinterpret_cast<const char *>(t->parm),
                                         (uint16_t)strnlen(reinterpret_cast<const char *>(t->parm), sizeof t->parm),
                                         providers, t->provider_count,
                                         kind == vst1::K_INSERTVALUES ? value_targets.data() : handles.data(),
                                         kind == vst1::K_INSERTVALUES ? (uint32_t)value_targets.size()
                                                                      : (uint32_t)handles.size(),
                                         value_columns.data(), (uint32_t)value_columns.size(), kind, 1, &table);
    if (st) {
        if (index.object)
            vst1::DestroyIndex(index.check, static_cast<vst1::Index *>(index.object));
        RAS1_RETURN(st);
    }
    auto *vt = static_cast<vst1::Table *>(table.object);
    std::vector<JMB_Handle> access;
    auto fail = [&](uint32_t status) {
        for (auto &h : access)
            vst1::DestroyAccess(h);
        vst1::DestroyTable(table.check, vt);
        return status;
    };
    JMB_Handle h{};
    if (kind == vst1::K_INSERTVALUES) {
        // An INSERT with VALUES: the inserter alone, one call per sample,
        // over the statement's target columns.
        if ((st = vst1::CreateInserter(table.check, vt, t->inserter.text, t->inserter.length, t->object.text,
                                       t->object.length, (uint32_t)value_targets.size(),
                                       (uint32_t)value_columns.size(), &h))) {
            RAS1_PRINTF(RAS1_ERROR, "Cannot create inserter object, status = %u\n", st);
            RAS1_RETURN(fail(st));
        }
        access.push_back(h);
        if ((st = vst1::ConfigureTable(table.check, vt, access.data(), 1, nullptr, plan->record_length,
                                       plan->record_length, 0)))
            RAS1_RETURN(fail(st));
        vst1::SetRootTable(table.check, vt);
        if ((st = root_situation(plan, table, vt))) {
            vst1::DestroyTable(table.check, vt);   // the table owns its access objects now
            RAS1_RETURN(st);
        }
        *root = table;
        RAS1_RETURN(0u);
    }
    // Record mode needs a collector whose rows are whole records.
    bool records = c->working && (c->working->scope & 0x20) &&
                   c->working->recordLength >= std::max(plan->record_length, plan->virtual_record_length);
    if ((plan->flags & VPM_F_RECORDMODE) && kind == vst1::K_SELECT && records &&
        PM1_RecordFilterSupports(t->predicate)) {
        // Record mode: the locator hands whole records; the record filter
        // judges them and the row emitter passes the accepted ones on.
        RAS1_PRINTF(RAS1_STATE, "Record Level Processing Enabled\n");
        if ((st = vst1::CreateLocator(t->locator.text, t->locator.length, table.check, vt, &h))) {
            RAS1_PRINTF(RAS1_ERROR, "Cannot create locator object, status = %u\n", st);
            RAS1_RETURN(fail(st));
        }
        access.push_back(h);
        JMB_Handle filter{};
        VSF3_filter *rf = nullptr;
        if ((st = PM1_BuildRecordFilter(plan, t, &rf)))
            RAS1_RETURN(fail(st));
        if (rf) {
            if ((st = vst1::CreateRecordFilter(vt, rf, &filter))) {
                VSF3_DestroyFilter(rf);
                RAS1_PRINTF(RAS1_ERROR, "Cannot create filter object, status = %u\n", st);
                RAS1_RETURN(fail(st));
            }
            access.push_back(filter);
        }
        if ((st = vst1::CreateRowEmitter(table.check, vt, &h)))
            RAS1_RETURN(fail(st));
        access.push_back(h);
        uint32_t row = std::max(plan->record_length, plan->virtual_record_length);
        if ((st = vst1::ConfigureTable(table.check, vt, access.data(), (uint32_t)access.size(),
                                       filter.object ? &filter : nullptr, plan->record_length, row, plan->flags))) {
            RAS1_PRINTF(RAS1_ERROR, "Cannot configure table, status = %u\n", st);
            RAS1_RETURN(fail(st));
        }
        vst1::SetRootTable(table.check, vt);
        if ((st = root_situation(plan, table, vt))) {
            vst1::DestroyTable(table.check, vt);   // the table owns its access objects now
            RAS1_RETURN(st);
        }
        *root = table;
        RAS1_RETURN(0u);
    }
    if ((st = vst1::CreateLocator(t->locator.text, t->locator.length, table.check, vt, &h))) {
        RAS1_PRINTF(RAS1_ERROR, "Cannot create locator %s, status = %u\n", t->locator.text, st);
        RAS1_RETURN(fail(st));
    }
    access.push_back(h);
    // One emitter per column emitter name, over the columns it serves.
    std::vector<std::string> emitters;
    for (auto &m : map) {
        std::string e(m.plan->emitter.text, m.plan->emitter.length);
        if (m.plan->table == t && !e.empty() && std::find(emitters.begin(), emitters.end(), e) == emitters.end())
            emitters.push_back(e);
    }
    for (auto &e : emitters) {
        std::vector<JMB_Handle> served;
        for (auto &m : map)
            if (m.plan->table == t && std::string(m.plan->emitter.text, m.plan->emitter.length) == e)
                served.push_back(m.plan->handle);
        if ((st = vst1::CreateEmitter(e.c_str(), (uint16_t)e.size(), served.data(), (uint32_t)served.size(),
                                      table.check, vt, &h))) {
            RAS1_PRINTF(RAS1_ERROR, "Cannot create emitter %s, status = %u\n", e.c_str(), st);
            RAS1_RETURN(fail(st));
        }
        access.push_back(h);
    }
    JMB_Handle filter{};
    if (t->predicate) {
        vst1::Node *n = nullptr;
        if ((st = PM1_BuildFilterTree(plan, t->predicate, map.data(), (uint32_t)map.size(), &n)))
            RAS1_RETURN(fail(st));
        if ((st = vst1::CreateFilter(n, &filter))) {
            vst1::FreeTree(n);
            RAS1_RETURN(fail(st));
        }
        access.push_back(filter);
    }
    if (kind == vst1::K_UPDATE) {
        if ((st = vst1::CreateUpdater(table.check, vt, t->updater.text, t->updater.length, &h))) {
            RAS1_PRINTF(RAS1_ERROR, "Cannot create updater object, status = %u\n", st);
            RAS1_RETURN(fail(st));
        }
        access.push_back(h);
    } else if (target) {
        // The target's columns take the values of the subselect's output columns.
        uint32_t targets = 0, values = 0;
        for (auto &m : map) {
            targets += m.plan->table == target && (m.plan->flags & COL_TARGET) ? 1 : 0;
            values += m.plan->table == t && (m.plan->flags & COL_OUTPUT) ? 1 : 0;
        }
        if ((st = vst1::CreateInserter(table.check, vt, target->inserter.text, target->inserter.length,
                                       target->object.text, target->object.length, targets, values, &h))) {
            RAS1_PRINTF(RAS1_ERROR, "Cannot create inserter object, status = %u\n", st);
            RAS1_RETURN(fail(st));
        }
        access.push_back(h);
    } else if (kind == vst1::K_DELETE) {
        if ((st = vst1::CreateDeleter(table.check, vt, t->deleter.text, t->deleter.length, t->object.text,
                                      t->object.length, &h))) {
            RAS1_PRINTF(RAS1_ERROR, "Cannot create deleter object, status = %u\n", st);
            RAS1_RETURN(fail(st));
        }
        access.push_back(h);
    }
    if ((st = vst1::ConfigureTable(table.check, vt, access.data(), (uint32_t)access.size(),
                                   filter.object ? &filter : nullptr, plan->record_length, plan->record_length, 0)))
        RAS1_RETURN(fail(st));
    vst1::SetRootTable(table.check, vt);
    if ((st = root_situation(plan, table, vt))) {
        vst1::DestroyTable(table.check, vt);   // the table owns its access objects now
        RAS1_RETURN(st);
    }
    *root = table;
    RAS1_RETURN(0u);
}
} // namespace
