// Compiler input: walks one statement's expression pool and records, by
// name only, the tables, columns, functions, predicates, literals, values,
// sort columns, AT targets and SQL-string elements of the plan; classifies
// and checks the data server's own functions.
#include "vpm1.h"
#include "jwyerr.h"
#include "ras1.h"
#include <cxxabi.h>
#include <new>
#include <stdlib.h>
#include <string.h>
#include <string>

RAS1_UNIT("JMBPMI1", "1.1");

namespace {

struct Fail {
    uint32_t rc;
};
[[noreturn]] void fail(uint32_t rc) { throw Fail{rc}; }

using Entry = PRS_ExprEntry;

RAS1_epb_t *epb()
{
    static RAS1_epb_t e = {&RAS1__unit, "VPM1_Input", 10, __LINE__, &RAS1__unit_sync, RAS1_PUBLIC, 0, 0};
    return &e;
}

constexpr uint32_t MAX_FUNCTION_NAME = 20;

struct Input {
    VPM1_Plan *p;

    const Entry *E(uint32_t n)
    {
        if (!n)
            return nullptr;
        const Entry *e = PRS_ExprAt(p->expr_pool, n);
        if (!e)
            fail(201);
        return e;
    }
    bool is_leaf(const Entry *e) { return e->op == OP_LEAF; }
    static bool is_literal_attr(uint32_t a)
    {
        return a == ATTR_INTEGER || a == ATTR_DECIMAL || a == ATTR_CHAR || a == ATTR_HEX || a == ATTR_MARKER ||
               a == ATTR_DEFAULT;
    }
    // A leaf's name and its prefix index.
    void name_of(const Entry *e, VPM1_Name &out, uint32_t *prefix)
    {
        const char *t;
        uint16_t l;
        uint32_t pf = 0;
        if (!PRS_NameAt(p->name_pool, e->left, &t, &l, &pf))
            fail(201);
        VPM1_SetName(out, t, l);
        if (prefix)
            *prefix = pf;
    }
    void name_at(uint32_t index, VPM1_Name &out, uint32_t *prefix)
    {
        const char *t;
        uint16_t l;
        uint32_t pf = 0;
        if (!PRS_NameAt(p->name_pool, index, &t, &l, &pf))
            fail(201);
        VPM1_SetName(out, t, l);
        if (prefix)
            *prefix = pf;
    }
    // A leaf's literal: its value bytes, length and alternate type.
    const unsigned char *literal_of(const Entry *e, uint16_t *len, uint16_t *alt)
    {
        const unsigned char *r = PRS_LiteralAt(p->var_pool, e->left);
        if (!r)
            fail(201);
        memcpy(len, r + PRS_LIT_LENGTH, 2);
        if (alt)
            memcpy(alt, r + PRS_LIT_ALTTYPE, 2);
        return r + PRS_LIT_VALUE;
    }

    // The walk every list processor shares: terminal entries go to `leaf`,
    // clause kinds to `clause` (true when handled); comma continues, rparen ends.
    template <typename T, typename L, typename C> void walk(uint32_t n, T terminal, L leaf, C clause)
    {
        while (n) {
            const Entry *e = E(n);
            if (terminal(e)) {
                leaf(e);
                return;
            }
            if (clause(e))
                return;
            if (e->left) {
                try {
                    walk(e->left, terminal, leaf, clause);
                } catch (const Fail &f) {
                    fail(f.rc == 201 ? 201 : f.rc);
                }
            }
            if (e->op == OP_COMMA)
                n = e->right;
            else if (e->op == OP_RPAREN)
                return;
            else
                fail(201);
        }
    }

    // --- leaf processors --------------------------------------------------------
    VPM1_Column *column_name(const Entry *leaf, uint16_t aggregate)
    {
        VPM1_Column like{};
        uint32_t prefix = 0;
        name_of(leaf, like.name, &prefix);
        if (prefix)
            name_at(prefix, like.table_name, nullptr);
        else if (p->last_table && p->last_table->stmt_kind != OP_SELECT && p->last_table->stmt_kind != 0 &&
                 p->stmt_kind != OP_SELECT)
            like.table_name = p->last_table->table;   // not in an INSERT's subselect: that has a FROM of its own
        like.aggregate = aggregate;
        VPM1_Column *c = VPM1_FindColumn(p, &like);
        if (!c) {
            if (VPM1_NewColumn(&c))
                fail(1000);
            c->name = like.name;
            c->table_name = like.table_name;
            c->aggregate = aggregate;
            if (p->last_column)
                p->last_column->next = c;
            else
                p->columns = c;
            p->last_column = c;
        }
        switch (p->clause_context) {
        case 0:
            c->flags |= COL_OUTPUT;
            if (!c->out_seq)
                c->out_seq = ++p->out_seq_count;
            break;
        case 1:
            c->flags |= COL_OUTPUT | COL_TARGET;
            if (!c->out_seq)
                c->out_seq = ++p->out_seq_count;
            break;
        case 2:
            c->flags |= COL_PREDICATE;
            c->pred_refs++;
            break;
        case 4: c->flags |= COL_SORT; break;
        case 5: c->flags |= COL_HAVING | COL_PREDICATE; break;
        case 6: c->flags |= COL_GROUPBY | COL_SORT; break;
        default: break;
        }
        c->kind = VPM_COLM;
        return c;
    }

    VPM1_Literal *new_literal_like(const Entry *leaf, VPM1_Literal *&head, VPM1_Literal *&tail)
    {
        VPM1_Literal *l;
        if (VPM1_NewLiteral(&l))
            fail(1000);
        l->lattr = leaf->lattr;
        if (leaf->lattr == ATTR_MARKER) {
            l->word = ++p->markers;
            l->length = 4;
            l->data = &l->word;
        } else if (is_literal_attr(leaf->lattr)) {
            uint16_t len, alt = 0;
            l->data = literal_of(leaf, &len, &alt);
            l->length = len;
            l->alttype = alt;
        }
        if (tail)
            tail->next = l;
        else
            head = l;
        tail = l;
        return l;
    }
    VPM1_Literal *literal_name(const Entry *leaf)
    {
        VPM1_Literal *l = new_literal_like(leaf, p->literals, p->last_literal);
        l->ordinal = ++p->literal_count;
        return l;
    }

    VPM1_Table *table_name(const Entry *leaf)
    {
        VPM1_Table like{};
        uint32_t prefix = 0;
        name_of(leaf, like.table, &prefix);
        if (prefix) {
            uint32_t p2 = 0;
            name_at(prefix, like.application, &p2);
            if (p2)
                name_at(p2, like.owner, nullptr);
        }
        if (VPM1_Table *t = VPM1_FindTable(p, &like))
            return t;
        VPM1_Table *t;
        if (VPM1_NewTable(&t))
            fail(1000);
        t->table = like.table;
        t->application = like.application;
        t->owner = like.owner;
        t->number = ++p->table_count;
        t->seq_index = (int16_t)(t->number - 1);
        t->select_level = p->from_count;
        t->stmt_kind = p->stmt_kind;
        if (p->last_table)
            p->last_table->next = t;
        else
            p->tables = t;
        p->last_table = t;
        return t;
    }
    VPM1_Table *process_table(const Entry *leaf)
    {
        if (leaf->lattr != ATTR_TABLE)
            return nullptr;
        if (++p->table_refs >= 2)
            p->flags &= ~VPM_F_RECORDMODE;
        return table_name(leaf);
    }

    // --- predicates ------------------------------------------------------------------
    VPM1_Expr *new_expr(const Entry *e, uint32_t clause)
    {
        if (e->op == OP_MOD) {
            // No operator text exists for the remainder: it would be compiled as a function test.
            jwytrerr(epb(), __LINE__, "Operator %% is not supported, status = %d", 201);
            fail(201);
        }
        VPM1_Expr *x;
        if (VPM1_NewExpr(&x))
            fail(1000);
        const char *t = "";
        switch (e->op) {
        case OP_EQEQ: t = "= "; break;
        case OP_NE: t = "^="; break;
        case OP_GE: t = ">="; break;
        case OP_LE: t = "<="; break;
        case OP_LT: t = "< "; break;
        case OP_GT: t = "> "; break;
        case OP_OROR: t = "| "; break;
        case OP_ANDAND: t = "& "; break;
        case OP_NOT: t = "^ "; break;
        case OP_LIKE: t = "LIKE"; break;
        case OP_LPAREN: t = "FUNC"; break;
        case OP_MUL: t = "MUL"; break;
        case OP_DIV: t = "DIV"; break;
        case OP_ADD: t = "ADD"; break;
        case OP_SUB: t = "SUB"; break;
        default: break;
        }
        memcpy(x->op_text, t, strlen(t));
        x->attr1 = x->attr2 = 2;
        x->clause = clause;
        x->operands = 2;
        if (p->last_expr)
            p->last_expr->next = x;
        else
            p->exprs = x;
        p->last_expr = x;
        return x;
    }

    void predicate(uint32_t n, uint32_t *kind, void **ref)
    {
        *kind = 0;
        *ref = nullptr;
        if (!n)
            return;
        const Entry *e = E(n);
        if (e->op == OP_EXISTS) {
            p->flags &= ~VPM_F_RECORDMODE;
            const Entry *s = E(e->right);
            if (!s || s->op != OP_SELECT)
                fail(201);
            VPM1_Table *before = p->last_table;
            (void)before;
            void *last = nullptr;
            process_select(s->right, 2, &last);
            *kind = OPND_EXISTS;
            *ref = last;
            return;
        }
        if (e->op == OP_LPAREN) {
            if (!p->exprs) {
                p->filter_nodes++;
                VPM1_Expr *x = new_expr(e, 10);
                x->lref = process_function(e, true);
                x->operands = 1;
                *kind = OPND_EXPRESSION;
                *ref = x;
            } else {
                *kind = OPND_FUNCTION;
                *ref = process_function(e, true);
            }
            return;
        }
        if (is_leaf(e)) {
            if (e->lattr == ATTR_COLUMN) {
                p->clause_context = 2;
                *kind = OPND_COLUMN;
                *ref = column_name(e, 0);
            } else if (is_literal_attr(e->lattr)) {
                *kind = OPND_LITERAL;
                *ref = literal_name(e);
            } else {
                fail(201);
            }
            return;
        }
        if (e->op == OP_SELECT) {
            p->flags &= ~VPM_F_RECORDMODE;
            void *last = nullptr;
            process_select(e->right, 2, &last);
            if (p->last_table && last && static_cast<VPM1_Column *>(last)->kind == VPM_COLM)
                p->last_table->subselect_result = static_cast<VPM1_Column *>(last);
            *kind = OPND_SUBSELECT;
            *ref = last;
            return;
        }
        if ((e->op >= 10 && e->op <= 16) || (e->op >= 20 && e->op <= 28))
            p->flags &= ~VPM_F_RECORDMODE;
        p->filter_nodes++;
        VPM1_Expr *x = new_expr(e, 10);
        if (p->flags & VPM_F_RECORDMODE) {
            bool cmp = (e->op >= OP_EQEQ && e->op <= OP_GE) || e->op == OP_LIKE;
            const Entry *l = E(e->left), *r = E(e->right);
            if (cmp && l && r && is_leaf(l) && is_leaf(r) && l->lattr == ATTR_COLUMN && r->lattr == ATTR_COLUMN)
                p->record_filter_bytes += 48;
        }
        predicate(e->left, &x->lkind, &x->lref);
        predicate(e->right, &x->rkind, &x->rref);
        if (e->op == OP_NOT)
            x->operands = 1;
        *kind = OPND_EXPRESSION;
        *ref = x;
    }

    void having_predicate(uint32_t n, uint32_t *kind, void **ref)
    {
        *kind = 0;
        *ref = nullptr;
        if (!n)
            return;
        const Entry *e = E(n);
        if (e->op == OP_EXISTS) {
            const Entry *s = E(e->right);
            if (!s || s->op != OP_SELECT)
                fail(201);
            void *last = nullptr;
            process_select(s->right, 2, &last);
            *kind = OPND_EXISTS;
            *ref = last;
            return;
        }
        if (e->op == OP_LPAREN) {
            *kind = OPND_FUNCTION;
            *ref = process_function(e, true);
            return;
        }
        if (is_leaf(e)) {
            if (e->lattr == ATTR_COLUMN) {
                p->clause_context = 5;
                *kind = OPND_COLUMN;
                *ref = column_name(e, 0);
            } else if (is_literal_attr(e->lattr)) {
                *kind = OPND_LITERAL;
                *ref = literal_name(e);
            } else {
                fail(201);
            }
            return;
        }
        VPM1_Expr *x = new_expr(e, 11);
        having_predicate(e->left, &x->lkind, &x->lref);
        having_predicate(e->right, &x->rkind, &x->rref);
        *kind = OPND_EXPRESSION;
        *ref = x;
    }

    // --- functions ------------------------------------------------------------------
    static bool starts(const VPM1_Name &n, const char *w)
    {
        size_t l = strlen(w);
        return n.length >= l && memcmp(n.text, w, l) == 0;
    }
    static bool is(const VPM1_Name &n, const char *w)
    {
        return n.length == strlen(w) && memcmp(n.text, w, n.length) == 0;
    }

    VPM1_Function *process_function(const Entry *call, bool nested)
    {
        const Entry *nameleaf = E(call->left);
        if (!nameleaf || !is_leaf(nameleaf))
            fail(201);
        VPM1_Function like{};
        name_of(nameleaf, like.name, nullptr);
        if (like.name.length > MAX_FUNCTION_NAME) {
            jwytrerr(epb(), __LINE__, "Function name %.*s exceeds %u characters, status = %d", like.name.length,
                     like.name.text, MAX_FUNCTION_NAME, 201);
            fail(201);
        }
        p->filter_nodes++;
        VPM1_Function *f = VPM1_FindFunction(p, &like);
        if (!f) {
            if (VPM1_NewFunction(&f))
                fail(1000);
            f->name = like.name;
            if (p->last_function)
                p->last_function->next = f;
            else
                p->functions = f;
            p->last_function = f;
            if (VPM1_NewDescriptor(&f->result))
                fail(1000);
            f->result->sqltype = 496;
            f->result->length = 4;
            f->id = ++p->function_count;
        }
        f->flags |= nested ? FN_NESTED : FN_SELECT;
        // arguments
        walk(
            call->right,
            [&](const Entry *e) { return is_leaf(e) || e->op == OP_LPAREN; },
            [&](const Entry *e) {
                if (is_leaf(e)) {
                    insert_parm(e, nullptr, f, nested);
                } else {
                    VPM1_Function *inner = process_function(e, true);
                    insert_parm(e, inner, f, nested);
                }
            },
            [](const Entry *) { return false; });
        if (uint32_t rc = ProcessVDMFunction(p, f))
            fail(rc);
        if (!nested && !f->out_seq)
            f->out_seq = ++p->out_seq_count;
        return f;
    }

    void insert_parm(const Entry *e, VPM1_Function *inner, VPM1_Function *f, bool nested)
    {
        f->argc++;
        VPM1_Arg *a;
        if (VPM1_NewArg(&a))
            fail(1000);
        const VPM1_Name &n = f->name;
        if (starts(n, "MIN"))
            f->aggregate = 3;
        else if (starts(n, "MAX"))
            f->aggregate = 4;
        else if (starts(n, "AVG"))
            f->aggregate = 2;
        else if (starts(n, "SUM"))
            f->aggregate = 1;
        else if (starts(n, "COUNT"))
            f->aggregate = 5;
        else {
            static const char *own[] = {"PARMA", "MATCH", "FIRST", "LAST", "EVENT", "STRSCAN", "SUBSTR",
                                        "MKTIME", "TRIM", "SEARCH", "REGESUB", "REGE", "CHANGE", "TARGET"};
            f->aggregate = 0;
            for (const char *w : own)
                if (starts(n, w))
                    f->aggregate = 6;
        }
        bool event = starts(n, "EVENT") || starts(n, "DELTA");
        uint32_t kind = inner ? 0 : e->lattr;
        if (event)
            kind = 0;
        a->kind = kind;
        if (kind == ATTR_COLUMN) {
            p->clause_context = nested ? 2 : 0;
            VPM1_Column *c = column_name(e, f->aggregate);
            c->flags |= COL_FUNCARG;
            c->function = f;
            c->aggregate = f->aggregate;
            a->column = c;
            a->data = c;
            a->length = 8;
            if (!(is(n, "CHANGE") && f->column)) {
                f->column = c;
                f->out_seq = c->out_seq;
            }
        } else if (kind == ATTR_INTEGER || kind == ATTR_DECIMAL || kind == ATTR_HEX || kind == ATTR_CHAR) {
            uint16_t len, alt = 0;
            a->data = literal_of(e, &len, &alt);
            a->length = len;
            if (kind == ATTR_CHAR && alt == ALT_NATIONAL && starts(n, "PARMA"))
                a->kind = ALT_NATIONAL;
        } else if (kind == ATTR_MARKER) {
            a->word = ++p->markers;
            a->data = &a->word;
            a->length = 4;
        } else if (kind == 0) {
            if (!inner) {
                if (is_leaf(e) && (e->lattr == ATTR_COLUMN || e->lattr == ATTR_TABLE || e->lattr == ATTR_FUNCTION)) {
                    const char *t;
                    uint16_t l;
                    if (!PRS_NameAt(p->name_pool, e->left, &t, &l, nullptr))
                        fail(201);
                    a->data = t;
                    a->length = l;
                } else if (is_leaf(e) && is_literal_attr(e->lattr) && e->lattr != ATTR_MARKER) {
                    uint16_t len;
                    a->data = literal_of(e, &len, nullptr);
                    a->length = len;
                }
                if (!p->event_text && a->data) {
                    p->event_text = strndup(static_cast<const char *>(a->data), a->length);
                    if (!p->event_text)
                        fail(1000);
                }
            } else {
                a->kind = 11;
                a->nested = inner;
                a->data = inner;
                a->length = 4;
                free(p->nested_name);
                p->nested_name = strndup(inner->name.text, inner->name.length);
                if (!p->nested_name)
                    fail(1000);
            }
        } else if (inner) {
            a->kind = 11;
            a->nested = inner;
            a->data = inner;
            a->length = 4;
        } else {
            fail(201);
        }
        if (f->last_arg)
            f->last_arg->next = a;
        else
            f->args = a;
        f->last_arg = a;
    }

    // --- clauses ------------------------------------------------------------------------
    void select_clause(uint32_t n, void **last, bool insert_select)
    {
        p->clause_context = insert_select ? 1 : 0;
        walk(
            n, [&](const Entry *e) { return is_leaf(e) || e->op == OP_LPAREN; },
            [&](const Entry *e) {
                if (e->op == OP_LPAREN) {
                    p->clause_context = insert_select ? 1 : 0;
                    VPM1_Function *f = process_function(e, false);
                    f->flags |= FN_SELECT;
                    if (!f->out_seq)
                        f->out_seq = ++p->out_seq_count;
                    *last = f;
                    p->clause_context = insert_select ? 1 : 0;
                } else if (e->lattr == ATTR_COLUMN) {
                    *last = column_name(e, 0);
                } else if (e->lattr == ATTR_INTEGER || e->lattr == ATTR_DECIMAL || e->lattr == ATTR_CHAR ||
                           e->lattr == ATTR_HEX) {
                    *last = literal_name(e);
                }
            },
            [](const Entry *) { return false; });
    }

    void from_clause(uint32_t n, uint16_t depth)
    {
        walk(
            n, [&](const Entry *e) { return is_leaf(e); },
            [&](const Entry *e) {
                if (VPM1_Table *t = process_table(e))
                    t->select_depth = depth;
            },
            [](const Entry *) { return false; });
    }

    void where_clause(uint32_t n)
    {
        p->clause_context = 2;
        uint32_t kind;
        void *ref;
        predicate(n, &kind, &ref);
        if (kind == OPND_EXPRESSION) {
            VPM1_Expr *x = static_cast<VPM1_Expr *>(ref);
            if (!p->first_where)
                p->first_where = x;
            else
                x->prev_where = p->last_where;
            p->last_where = x;
        }
    }

    void having_clause(uint32_t n)
    {
        p->flags &= ~VPM_F_RECORDMODE;
        p->clause_context = 5;
        uint32_t kind;
        void *ref;
        having_predicate(n, &kind, &ref);
        if (kind == OPND_EXPRESSION) {
            VPM1_Expr *x = static_cast<VPM1_Expr *>(ref);
            if (!p->first_having)
                p->first_having = x;
            else
                x->prev_having = p->last_having;
            p->last_having = x;
        }
    }

    void sort(const Entry *e, bool descending)
    {
        VPM1_Sort *s;
        if (VPM1_NewSort(&s))
            fail(1000);
        if (e->lattr == ATTR_INTEGER) {
            uint16_t len;
            const unsigned char *v = literal_of(e, &len, nullptr);
            int32_t pos = 0;
            if (len == 4)
                memcpy(&pos, v, 4);
            else if (len == 2) {
                int16_t s16;
                memcpy(&s16, v, 2);
                pos = s16;
            }
            VPM1_Column *c = p->columns;
            while (c && (pos <= 0 || c->out_seq != pos))
                c = c->next;
            if (!c) {
                VPM1_Free(VPM_HEAP, s);
                jwytrerr(epb(), __LINE__, "Sort position %d names no output column, status = %d", (int)pos, 201);
                fail(201);
            }
            c->flags |= p->clause_context == 6 ? (COL_GROUPBY | COL_SORT) : COL_SORT;
            s->column = c;
        } else if (e->lattr == ATTR_COLUMN) {
            s->column = column_name(e, 0);
        } else {
            VPM1_Free(VPM_HEAP, s);
            fail(201);
        }
        s->descending = descending;
        if (p->last_sort)
            p->last_sort->next = s;
        else
            p->sorts = s;
        p->last_sort = s;
    }

    void group_by_clause(uint32_t n)
    {
        p->flags &= ~VPM_F_RECORDMODE;
        if (p->function_count == 0) {
            jwytrerr(epb(), __LINE__, "GROUP BY requires a column function, status = %d", 218);
            fail(218);
        }
        walk(
            n, [&](const Entry *e) { return is_leaf(e); },
            [&](const Entry *e) {
                p->clause_context = 6;
                if (e->lattr == ATTR_COLUMN) {
                    VPM1_Name nm;
                    name_of(e, nm, nullptr);
                    if (nm.length == 6 && memcmp(nm.text, "$DUMMY", 6) == 0) {
                        p->scope->groupby = 2;
                        return;
                    }
                }
                sort(e, false);
            },
            [](const Entry *) { return false; });
    }

    void order_by_clause(uint32_t n)
    {
        p->flags &= ~VPM_F_RECORDMODE;
        p->clause_context = 4;
        walk(
            n, [&](const Entry *e) { return is_leaf(e); }, [&](const Entry *e) { sort(e, e->rattr == ATTR_DESC); },
            [](const Entry *) { return false; });
    }

    void at_clause(uint32_t n)
    {
        walk(
            n, [&](const Entry *e) { return is_leaf(e); },
            [&](const Entry *e) {
                VPM1_Literal *l = new_literal_like(e, p->node_names, p->last_node_name);
                l->ordinal = ++p->node_name_count;
            },
            [](const Entry *) { return false; });
        uint32_t rc = VerifyDistributedRequest(p);
        if (rc == 0) {
            p->flags |= VPM_F_DISTRIBUTED;
        } else if (rc == VPM_LOCAL) {
            p->flags &= ~VPM_F_DISTRIBUTED;
            p->node_name_count = 0;
        } else {
            fail(rc);
        }
    }

    void sql_string_clause(uint32_t n)
    {
        walk(
            n, [&](const Entry *e) { return is_leaf(e); },
            [&](const Entry *e) {
                VPM1_Literal *l = new_literal_like(e, p->sql_strings, p->last_sql_string);
                l->ordinal = ++p->sql_string_count;
                if (l->ordinal == 1) {
                    p->sql_text = static_cast<const char *>(l->data);
                    p->sql_length = l->length;
                }
            },
            [](const Entry *) { return false; });
    }

    void value_name(const Entry *e)
    {
        VPM1_Value *v;
        if (VPM1_NewValue(&v))
            fail(1000);
        if (e->op == OP_EQ) {
            const Entry *col = E(e->left);
            if (!col || !is_leaf(col) || col->lattr != ATTR_COLUMN)
                fail(201);
            p->clause_context = 1;
            v->column = column_name(col, 0);
            predicate(e->right, &v->kind, &v->ref);
        } else {
            if (!is_leaf(e))
                fail(201);
            if (e->lattr == ATTR_COLUMN) {
                p->clause_context = 2;
                v->kind = OPND_COLUMN;
                v->ref = column_name(e, 0);
            } else if (is_literal_attr(e->lattr)) {
                v->kind = OPND_LITERAL;
                v->ref = literal_name(e);
            } else {
                fail(201);
            }
        }
        v->ordinal = ++p->value_count;
        if (p->last_value)
            p->last_value->next = v;
        else
            p->values = v;
        p->last_value = v;
    }

    void identify_value_columns()
    {
        uint32_t outputs = 0;
        for (VPM1_Column *c = p->columns; c; c = c->next)
            if (c->flags & COL_OUTPUT)
                outputs++;
        if (outputs != p->value_count) {
            jwytrerr(epb(), __LINE__, "Cannot associate value to column, status = %d", 201);
            fail(201);
        }
        VPM1_Column *c = p->columns;
        for (VPM1_Value *v = p->values; v; v = v->next) {
            while (c && !(c->flags & COL_OUTPUT))
                c = c->next;
            v->column = c;
            if (c)
                c = c->next;
        }
    }

    // --- statements -------------------------------------------------------------------------
    template <typename F> void reported(const char *message, F body)
    {
        try {
            body();
        } catch (const Fail &f) {
            jwytrerr(epb(), __LINE__, message, (int)f.rc);
            throw;
        }
    }

    void process_select(uint32_t chain, uint16_t depth, void **last)
    {
        walk(
            chain, [](const Entry *) { return false; }, [](const Entry *) {},
            [&](const Entry *e) {
                switch (e->op) {
                case OP_HISTORY:
                    process_function(e, true);
                    return true;
                case OP_COLUMN: {
                    bool insert_select = p->stmt_kind == OP_INSERT;
                    p->current_clause = OP_COLUMN;
                    p->stmt_kind = OP_SELECT;
                    reported("Invalid SELECT clause, status = %d", [&] { select_clause(e->right, last, insert_select); });
                    return true;
                }
                case OP_FROM:
                    p->current_clause = OP_FROM;
                    p->from_count++;
                    reported("Invalid FROM clause, status = %d", [&] { from_clause(e->right, depth); });
                    return true;
                case OP_AT: reported("Invalid AT statement, status = %d", [&] { at_clause(e->right); }); return true;
                case OP_WHERE:
                    p->current_clause = OP_WHERE;
                    reported("Invalid WHERE clause, status = %d", [&] { where_clause(e->right); });
                    return true;
                case OP_GROUPBY:
                    if (p->flags & VPM_F_DISTRIBUTED)
                        return true;
                    p->current_clause = OP_GROUPBY;
                    p->scope->groupby = 1;
                    reported("Invalid GROUP BY clause, status = %d", [&] { group_by_clause(e->right); });
                    return true;
                case OP_HAVING:
                    if (p->flags & VPM_F_DISTRIBUTED)
                        return true;
                    p->current_clause = OP_HAVING;
                    reported("Invalid HAVING clause, status = %d", [&] { having_clause(e->right); });
                    return true;
                case OP_ORDERBY:
                    if (p->flags & VPM_F_DISTRIBUTED)
                        return true;
                    if (p->flags & VPM_F_HISTORY) {
                        VPM1_Table *t = p->last_table ? p->last_table : p->tables;
                        if (t)
                            jwytrnot(epb(), __LINE__, 20, "ORDER BY removed for %.*s %.*s, not supported with HISTORY()",
                                     t->application.length, t->application.text, t->table.length, t->table.text);
                        else
                            jwytrnot(epb(), __LINE__, 20, "ORDER BY removed, not supported with History()");
                        return true;
                    }
                    p->current_clause = OP_ORDERBY;
                    reported("Invalid ORDER BY clause, status = %d", [&] { order_by_clause(e->right); });
                    return true;
                case OP_SQLSTRING:
                    reported("Cannot process SQL string, status = %d", [&] { sql_string_clause(e->right); });
                    return true;
                case OP_COMMA:
                case OP_RPAREN: return false;
                default:
                    jwytrerr(epb(), __LINE__, "Compiler input error, status = %d", 201);
                    fail(201);
                }
            });
    }

    void process_insert(uint32_t chain)
    {
        walk(
            chain, [&](const Entry *e) { return is_leaf(e); },
            [&](const Entry *e) {
                if (e->lattr == ATTR_TABLE) {
                    p->stmt_kind = OP_INSERT;
                    reported("Cannot process table name, status = %d", [&] { process_table(e); });
                } else if (e->lattr == ATTR_COLUMN) {
                    p->clause_context = 1;
                    reported("Cannot process column name, status = %d", [&] { column_name(e, 0); });
                } else {
                    jwytrerr(epb(), __LINE__, "Invalid %s attribute", "INSERT");
                    fail(201);
                }
            },
            [&](const Entry *e) {
                switch (e->op) {
                case OP_AT: reported("Invalid AT statement, status = %d", [&] { at_clause(e->right); }); return true;
                case OP_VALUES:
                    try {
                        walk(
                            e->right, [&](const Entry *x) { return is_leaf(x); },
                            [&](const Entry *x) { value_name(x); }, [](const Entry *) { return false; });
                    } catch (const Fail &f) {
                        jwytrerr(epb(), __LINE__, "Cannot process %s values, status = %d", "INSERT", (int)f.rc);
                        throw;
                    }
                    identify_value_columns();
                    return true;
                case OP_COLUMN: {
                    void *last = nullptr;
                    reported("Invalid SELECT clause, status = %d", [&] { select_clause(e->right, &last, true); });
                    return true;
                }
                case OP_SELECT: {
                    void *last = nullptr;
                    reported("Invalid SELECT statement, status = %d", [&] { process_select(e->right, 1, &last); });
                    p->stmt_kind = OP_INSERT;
                    return true;
                }
                case OP_SQLSTRING:
                    reported("Cannot process SQL string, status = %d", [&] { sql_string_clause(e->right); });
                    return true;
                case OP_COMMA:
                case OP_RPAREN: return false;
                default:
                    jwytrerr(epb(), __LINE__, "Invalid %s attribute", "INSERT");
                    fail(201);
                }
            });
    }

    void process_update(uint32_t chain, bool is_delete)
    {
        const char *what = is_delete ? "DELETE" : "UPDATE";
        walk(
            chain, [&](const Entry *e) { return is_leaf(e); },
            [&](const Entry *e) {
                if (e->lattr == ATTR_TABLE) {
                    p->stmt_kind = is_delete ? OP_DLETSRCH : OP_UPDTSRCH;
                    reported("Cannot process table name, status = %d", [&] { process_table(e); });
                } else {
                    jwytrerr(epb(), __LINE__, "Invalid %s attribute", what);
                    fail(201);
                }
            },
            [&](const Entry *e) {
                switch (e->op) {
                case OP_AT: reported("Invalid AT statement, status = %d", [&] { at_clause(e->right); }); return true;
                case OP_VALUES:
                    if (is_delete)
                        break;
                    p->clause_context = 1;
                    reported("Cannot process column name, status = %d", [&] {
                        walk(
                            e->right, [&](const Entry *x) { return x->op == OP_EQ; },
                            [&](const Entry *x) { value_name(x); }, [](const Entry *) { return false; });
                    });
                    return true;
                case OP_WHERE:
                    if (is_delete)
                        p->current_clause = OP_WHERE;
                    reported("Invalid WHERE clause, status = %d", [&] { where_clause(e->right); });
                    return true;
                case OP_SQLSTRING:
                    reported("Cannot process SQL string, status = %d", [&] { sql_string_clause(e->right); });
                    return true;
                case OP_COMMA:
                case OP_RPAREN: return false;
                default: break;
                }
                jwytrerr(epb(), __LINE__, "Invalid %s attribute", what);
                fail(201);
            });
    }

    void validate_columns()
    {
        if (!p->default_owner.length)
            VPM1_SetName(p->default_owner, "AUTHID", 6);
        if (!p->default_application.length)
            VPM1_SetName(p->default_application, "BXVFT", 5);
        for (VPM1_Table *t = p->tables; t; t = t->next) {
            if (!t->owner.length)
                t->owner = p->default_owner;
            if (!t->application.length)
                t->application = p->default_application;
        }
        auto add = [](VPM1_Table *t, VPM1_Column *c) {
            c->table = t;
            c->table_name = t->table;
            c->next_in_table = nullptr;
            if (t->last_column)
                t->last_column->next_in_table = c;
            else
                t->first_column = c;
            t->last_column = c;
        };
        if (p->table_count == 1) {
            for (VPM1_Column *c = p->columns; c; c = c->next)
                add(p->tables, c);
            return;
        }
        // An INSERT ... SELECT: unqualified columns are those of the
        // subselect, named by its one FROM table.
        VPM1_Table *source = nullptr;
        uint32_t inserts = 0, others = 0;
        for (VPM1_Table *t = p->tables; t; t = t->next)
            if (t->stmt_kind == OP_INSERT)
                ++inserts;
            else if (++others == 1)
                source = t;
        if (inserts != 1 || others != 1)
            source = nullptr;
        for (VPM1_Column *c = p->columns; c; c = c->next) {
            if (!c->table_name.length && source) {
                add(source, c);
                continue;
            }
            if (!c->table_name.length) {
                jwytrerr(epb(), __LINE__, "Column %.*s names no table, status = %d", c->name.length, c->name.text,
                         201);
                fail(201);
            }
            for (VPM1_Table *t = p->tables; t; t = t->next)
                if (VPM1_NameEq(t->table, c->table_name)) {
                    add(t, c);
                    break;
                }
        }
    }

    uint32_t run()
    {
        if (!p->scope && VPM1_NewScope(&p->scope)) {
            jwytrerr(epb(), __LINE__, "Cannot allocate scope, status = %d", 1000);
            return 1000;
        }
        if (!p->expr_pool)
            return 201;
        const Entry *root = E(p->root);
        if (!root)
            return 201;
        p->current_clause = 32767;
        switch (root->op) {
        case OP_SELECT: {
            void *last = nullptr;
            reported("Invalid SELECT statement, status = %d", [&] { process_select(root->right, 1, &last); });
            break;
        }
        case OP_INSERT:
            p->flags &= ~VPM_F_RECORDMODE;
            reported("Invalid INSERT statement, status = %d", [&] { process_insert(root->right); });
            break;
        case OP_UPDTSRCH:
            p->flags &= ~VPM_F_RECORDMODE;
            reported("Invalid UPDATE statement, status = %d", [&] { process_update(root->right, false); });
            break;
        case OP_DLETSRCH:
            p->flags &= ~VPM_F_RECORDMODE;
            reported("Invalid DELETE statement, status = %d", [&] { process_update(root->right, true); });
            break;
        default:
            jwytrerr(epb(), __LINE__, "Unknown SQL statement type, status = %d", 201);
            return 201;
        }
        validate_columns();
        return 0;
    }
};

// --- the function vocabulary ---------------------------------------------------------
struct Word {
    const char *name;
    bool exact;
    uint32_t code;
};
const Word vocabulary[] = {
    {"$PARMA", false, FC_PARMA}, {"PARMA", false, FC_PARMA},     {"$TARGET", false, FC_TARGET},
    {"TARGET", false, FC_TARGET}, {"$MATCH", false, FC_MATCH},   {"MATCH", false, FC_MATCH},
    {"FIRST", false, FC_FIRST},   {"LAST", false, FC_LAST},      {"EVENT", false, FC_EVENT},
    {"STRSCAN", false, FC_STRSCAN}, {"SUBSTR", false, FC_SUBSTR}, {"MKTIME", true, FC_MKTIME},
    {"REGESUB", true, FC_REGESUB}, {"REGE", true, FC_REGE},      {"CHANGE", true, FC_RATE},
    {"TRIM", false, FC_TRIM},     {"HISTORY", false, FC_HISTORY}, {"SEARCH", false, FC_SEARCH},
};

uint32_t round8(uint32_t v) { return (v + 7) & ~7u; }

bool is_text(const VPM1_Arg *a) { return a && (a->kind == ATTR_CHAR || a->kind == ALT_NATIONAL); }

// MKTIME's increment: "45S", "-10D"; the error lines name what is wrong.
bool check_increment(const VPM1_Arg *a)
{
    std::string t(static_cast<const char *>(a->data), a->length);
    bool negative = !t.empty() && t[0] == '-';
    if (negative)
        t.erase(0, 1);
    if (t.size() >= 12) {
        jwytrerr(epb(), __LINE__, "Scalar function MKTIME argument 3 is too long to be a valid increment");
        return false;
    }
    if (t.empty() || !strchr("DHMS", t.back()) || t.back() == 0) {
        jwytrerr(epb(), __LINE__, "Scalar function MKTIME argument 3 must be in the format:");
        jwytrerr(epb(), __LINE__, "  <numeric time increment><time unit character>, where");
        jwytrerr(epb(), __LINE__, "  <time unit character> is 'D', 'H', 'M' or 'S', e.g. \"24H\" ");
        return false;
    }
    std::string digits = t.substr(0, t.size() - 1);
    if (digits.empty() || digits.find_first_not_of("0123456789") != std::string::npos) {
        jwytrerr(epb(), __LINE__, "Scalar function %s argument %d must be a%s", "MKTIME", 3,
                 " time increment, e.g. '45S' (45 Seconds)");
        return false;
    }
    if (digits.size() == 10 && digits > (negative ? "2147483648" : "2147483647")) {
        jwytrerr(epb(), __LINE__, "Scalar function MKTIME argument 3: time increment too large");
        return false;
    }
    return true;
}

} // namespace

uint32_t ProcessVDMFunction(VPM1_Plan *p, VPM1_Function *f)
{
    RAS1_ENTRY_NAMED("ProcessVDMFunction");
    try {
        const VPM1_Name &n = f->name;
        uint32_t code = FC_OTHER;
        for (const Word &w : vocabulary) {
            size_t l = strlen(w.name);
            if (n.length >= l && memcmp(n.text, w.name, l) == 0 && (!w.exact || n.length == l)) {
                code = w.code;
                break;
            }
        }
        std::string name(n.text, n.length);
        bool ok = true;
        auto bad_count = [&](int want) {
            jwytrerr(RAS1__scope.epb(), __LINE__, "Scalar function %s must have %d arguments", name.c_str(), want);
            ok = false;
        };
        auto bad_arg = [&](int i, const char *what) {
            jwytrerr(RAS1__scope.epb(), __LINE__, "Scalar function %s argument %d must be a%s", name.c_str(), i, what);
            ok = false;
        };
        VPM1_Arg *a[4] = {};
        int k = 0;
        for (VPM1_Arg *x = f->args; x && k < 4; x = x->next)
            a[k++] = x;
        bool rm = p->flags & VPM_F_RECORDMODE;
        switch (code) {
        case FC_STRSCAN:
            if (f->argc != 2)
                bad_count(2);
            if (a[0] && a[0]->kind != ATTR_COLUMN)
                bad_arg(1, " column name");
            if (a[1] && !is_text(a[1]) && a[1]->kind != ATTR_MARKER)
                bad_arg(2, " character string or parmmarker");
            break;
        case FC_SUBSTR:
            if (f->argc != 3)
                bad_count(3);
            if (a[0] && a[0]->kind != ATTR_COLUMN)
                bad_arg(1, " column name");
            if (a[1] && a[1]->kind != ATTR_INTEGER)
                bad_arg(2, " integer offset");
            if (a[2] && a[2]->kind != ATTR_INTEGER)
                bad_arg(3, " integer length");
            break;
        case FC_MKTIME:
            if (f->argc != 3)
                bad_count(3);
            if (a[0] && a[0]->kind != ATTR_COLUMN)
                bad_arg(1, " column name");
            if (a[1] && !is_text(a[1]))
                bad_arg(2, " character string");
            else if (a[1] && !(a[1]->length == 1 && (*(const char *)a[1]->data == '+' ||
                                                     *(const char *)a[1]->data == '-')))
                bad_arg(2, " '+' or a '-'");
            if (a[2] && !is_text(a[2]))
                bad_arg(3, " character string");
            else if (a[2] && !check_increment(a[2]))
                ok = false;
            break;
        case FC_REGESUB:
        case FC_REGE:
            if (!rm) {
                jwytrerr(RAS1__scope.epb(), __LINE__,
                         code == FC_REGE ? "Rege Function not supported in Non Record Mode. status %d"
                                         : "Regesub Function not supported in Non Record Mode. status %d",
                         213);
                RAS1_RETURN(213);
            }
            if (f->argc != (code == FC_REGE ? 2 : 3))
                bad_count(code == FC_REGE ? 2 : 3);
            break;
        case FC_RATE: {
            if (!rm) {
                jwytrerr(RAS1__scope.epb(), __LINE__, "Change Function not supported in Non Record Mode. status %d",
                         213);
                RAS1_RETURN(213);
            }
            if (p->stmt_kind != OP_SELECT) {
                jwytrerr(RAS1__scope.epb(), __LINE__, "Change Function is only supported for Select. status %d", 213);
                RAS1_RETURN(213);
            }
            if (f->argc < 3)
                bad_count(3);
            int i = 1;
            for (VPM1_Arg *x = f->args; x; x = x->next, ++i) {
                if (i == 1 && x->kind != ATTR_COLUMN)
                    bad_arg(1, " column name");
                else if (i == 2) {
                    if (!is_text(x))
                        bad_arg(2, " character string");
                    else if (x->length == 3 && !memcmp(x->data, "PCT", 3))
                        code = FC_PCT;
                    else if (x->length == 4 && !memcmp(x->data, "RATE", 4))
                        code = FC_RATE;
                    else {
                        jwytrerr(RAS1__scope.epb(), __LINE__, "Scalar function CHANGE argument 2: unknown Type: %.*s",
                                 (int)x->length, static_cast<const char *>(x->data));
                        ok = false;
                    }
                } else if (i >= 3 && x->kind != ATTR_COLUMN)
                    bad_arg(i, "column name");
            }
            break;
        }
        case FC_HISTORY:
            if (!rm && !(p->flags & VPM_F_DISTRIBUTED)) {
                jwytrerr(RAS1__scope.epb(), __LINE__, "History Function not supported in Non Record Mode. status %d",
                         213);
                RAS1_RETURN(213);
            }
            break;
        case FC_SEARCH:
            if (!rm) {
                jwytrerr(RAS1__scope.epb(), __LINE__, "Search Function not supported in Non Record Mode. status %d",
                         213);
                RAS1_RETURN(213);
            }
            break;
        default: break;
        }
        if (!ok)
            RAS1_RETURN(201);

        f->code = code;
        uint32_t flag = 0;
        switch (code) {
        case FC_MATCH: flag = COL_MATCH; break;
        case FC_STRSCAN: flag = COL_STRSCAN; break;
        case FC_SUBSTR: flag = COL_SUBSTR; break;
        case FC_MKTIME: flag = COL_MKTIME; break;
        case FC_SEARCH: flag = COL_SEARCH; break;
        case FC_REGE:
        case FC_REGESUB: flag = COL_REGE; break;
        case FC_RATE:
        case FC_PCT: flag = COL_CHANGE; break;
        default: break;
        }
        f->flags |= flag;
        if (f->column)
            f->column->flags |= flag;
        if (flag == COL_CHANGE)
            for (VPM1_Arg *x = f->args; x; x = x->next)
                if (x->kind == ATTR_COLUMN && x->column)
                    x->column->flags |= COL_CHANGE;
        if (code == FC_PARMA) {
            VPM1_Function **at = &p->parma;
            while (*at && *at != f)
                at = &(*at)->next_list;
            *at = f;
        } else if (code == FC_TARGET) {
            VPM1_Function **at = &p->target;
            while (*at && *at != f)
                at = &(*at)->next_list;
            *at = f;
        }
        if (code == FC_EVENT)
            p->flags |= VPM_F_EVENT;
        if (code == FC_HISTORY)
            p->flags |= VPM_F_HISTORY;
        if (code == FC_REGESUB)
            p->flags |= VPM_F_REGESUB;
        switch (code) {
        case FC_PARMA:
        case FC_EVENT:
        case FC_STRSCAN:
        case FC_SUBSTR:
        case FC_MKTIME:
        case FC_HISTORY:
        case FC_REGE:
        case FC_REGESUB:
            for (VPM1_Arg *x = f->args; x; x = x->next)
                if (is_text(x)) {
                    p->literal_count++;
                    p->record_filter_bytes += round8(x->length + ((code == FC_REGE || code == FC_REGESUB) ? 1 : 0));
                }
            if (code == FC_MKTIME) {
                p->literal_count++;
                p->record_filter_bytes += 16;
            }
            break;
        case FC_SEARCH:
        case FC_RATE:
        case FC_PCT: break;
        default:
            if (p->flags & VPM_F_RECORDMODE)
                RAS1_PRINTF(RAS1_STATE, " RecordMode disabled - Function");
            p->flags &= ~VPM_F_RECORDMODE;
            if ((p->flags & VPM_F_HISTORY) && !(p->flags & VPM_F_DISTRIBUTED)) {
                jwytrerr(RAS1__scope.epb(), __LINE__,
                         "History Function not supported with Non Record Mode Function %d. status %d", (int)code, 213);
                RAS1_RETURN(213);
            }
            break;
        }
        RAS1_RETURN(0);
    } catch (abi::__forced_unwind &) {
        throw;
    } catch (...) {
        RAS1_RETURN(1012);
    }
}

uint32_t VPM1_Input(VPM1_Plan *plan)
{
    RAS1_ENTRY_NAMED("VPM1_Input");
    uint32_t rc;
    try {
        Input in{plan};
        rc = in.run();
    } catch (const Fail &f) {
        rc = f.rc;
    } catch (const std::bad_alloc &) {
        rc = 1000;
    } catch (abi::__forced_unwind &) {
        throw;
    } catch (...) {
        jwytrerr(RAS1__scope.epb(), __LINE__, "Internal ABEND");
        rc = 1012;
    }
    RAS1_PRINTF(RAS1_FLOW, "Returning rc = %d (0x%8.8X)", (int)rc, rc);
    RAS1_RETURN(rc);
}
