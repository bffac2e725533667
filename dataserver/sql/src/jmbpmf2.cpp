// Predicate placement: the normalised formula is split by join level and
// disjunct; each table gets its level's predicate, an index predicate where
// every disjunct compares an indexed column with a literal, and with
// CONNECTFILTERS the whole predicate once more on the last table.
#include "jmbpmf.h"
#include "jwyerr.h"
#include "ras1.h"
#include <cxxabi.h>
#include <new>
#include <string.h>
#include <vector>

RAS1_UNIT("JMBPMF2", "1.1");

using namespace jmbpmf;

namespace {

struct Fail {
    uint32_t rc;
};
void check(uint32_t rc)
{
    if (rc)
        throw Fail{rc};
}
uint32_t round8(uint32_t v) { return (v + 7) & ~7u; }

uint32_t count_ors(const VPM1_FNode *n)
{
    if (!n || !(n->op == 2 || n->op == 3))
        return 0;
    return (n->op == 2 ? 1 : 0) + count_ors(n->left) + count_ors(n->right);
}

// The level of a node placed whole (an atom; a NOT counts as the deepest atom below it).
uint16_t level_of(const VPM1_FNode *n)
{
    if (!n)
        return 0;
    if (n->op == 1 || n->op == 2 || n->op == 3)
        return std::max(level_of(n->left), level_of(n->right));
    return n->level;
}

struct Placer {
    VPM1_Plan *p;
    VPM1_Context *cx;
    uint32_t disjunct_count = 0;
    uint32_t level_count = 0;
    std::vector<VPM1_FNode *> slots;   // level-major: levels x disjuncts, within 32 x 200

    VPM1_FNode *&slot(uint32_t level, uint32_t k) { return slots[level * disjunct_count + k]; }

    void accum_operand(uint32_t kind, const void *ref)
    {
        if (kind == OPND_COLUMN) {
            auto c = static_cast<const VPM1_Column *>(ref);
            if (c && c->desc) {
                p->literal_count++;
                p->record_filter_bytes += round8((uint32_t)std::max<int>(c->desc->length, 0));
            }
        } else if (kind == OPND_FUNCTION) {
            auto f = static_cast<const VPM1_Function *>(ref);
            if (!f)
                return;
            if (f->code == FC_MKTIME) {
                p->literal_count++;
                p->record_filter_bytes += 16;
            }
            if (f->column && f->column->desc) {
                p->literal_count++;
                p->record_filter_bytes += round8((uint32_t)std::max<int>(f->column->desc->length, 0));
            }
            for (const VPM1_Arg *a = f->args; a; a = a->next)
                if (a->kind == ATTR_CHAR) {
                    p->literal_count++;
                    p->record_filter_bytes += round8(a->length);
                }
        }
    }
    void accum(const VPM1_FNode *n)
    {
        if (!n || !n->source)
            return;
        if (n->source_kind == OPND_EXPRESSION) {
            auto x = static_cast<const VPM1_Expr *>(n->source);
            accum_operand(x->lkind, x->lref);
            accum_operand(x->rkind, x->rref);
        } else if (n->source_kind == OPND_FUNCTION) {
            accum_operand(OPND_FUNCTION, n->source);
        }
    }

    VPM1_FNode *combine(VPM1_FNode *l, VPM1_FNode *r, int32_t code)
    {
        VPM1_FNode *n;
        check(new_node(cx, &n));
        n->op = code;
        n->number = 0;
        n->left = l;
        n->right = r;
        p->filter_nodes++;
        accum(l);
        accum(r);
        return n;
    }

    void fill(VPM1_FNode *n, uint32_t &k)
    {
        if (!n)
            return;
        if (n->op == 2 || n->op == 3) {
            fill(n->left, k);
            if (n->op == 2)
                ++k;
            fill(n->right, k);
            return;
        }
        // An atom whose level lies beyond the last table (a function opposite
        // a column counts as level 1) is evaluated on the last table rather
        // than left out of the predicate.
        uint32_t level = std::min<uint32_t>(level_of(n), level_count - 1);
        if (k >= disjunct_count)
            throw Fail{201};
        VPM1_FNode *&s = slot(level, k);
        s = s ? combine(s, n, 3) : n;
    }

    void simplify(VPM1_FNode *n)
    {
        int changed = 0;
        while (changed != 1) {
            changed = 1;
            check(rule_or_same(cx, n, &changed));
            check(rule_and_same(cx, n, &changed));
        }
    }

    VPM1_Expr *append(VPM1_Expr *x)
    {
        x->next = nullptr;
        if (p->last_expr)
            p->last_expr->next = x;
        else
            p->exprs = x;
        p->last_expr = x;
        return x;
    }

    VPM1_Expr *to_expr(const VPM1_FNode *n, uint32_t &made)
    {
        if (!n)
            return nullptr;
        VPM1_Expr *x;
        if (VPM1_NewExpr(&x))
            throw Fail{1000};
        made++;
        if (n->op == 1 || n->op == 2 || n->op == 3) {
            const char *t = VPM1_OpText((uint32_t)n->op);
            memcpy(x->op_text, t, strlen(t));
            x->operands = n->op == 1 ? 1 : 2;
            x->attr1 = x->attr2 = 2;
            append(x);
            VPM1_Expr *l = to_expr(n->left, made);
            x->lkind = l ? (uint32_t)OPND_EXPRESSION : 0u;
            x->lref = l;
            if (l)
                x->clause = l->clause;
            VPM1_Expr *r = to_expr(n->right, made);
            x->rkind = r ? (uint32_t)OPND_EXPRESSION : 0u;
            x->rref = r;
            if (!l && r)
                x->clause = r->clause;
            return x;
        }
        if (!n->source) {
            VPM1_Free(VPM_EXPR, x);
            throw Fail{201};
        }
        if (n->source_kind == OPND_FUNCTION) {
            memcpy(x->op_text, "FUNC", 4);
            x->operands = 1;
            x->lkind = OPND_FUNCTION;
            x->lref = n->source;
            x->clause = 10;
            return append(x);
        }
        const VPM1_Expr *src = static_cast<const VPM1_Expr *>(n->source);
        *x = *src;
        x->next = x->prev_where = x->prev_having = nullptr;
        if (x->lkind == OPND_COLUMN)
            static_cast<VPM1_Column *>(x->lref)->flags |= COL_PREDICATE;
        if (x->rkind == OPND_COLUMN)
            static_cast<VPM1_Column *>(x->rref)->flags |= COL_PREDICATE;
        return append(x);
    }

    VPM1_Expr *join(VPM1_Expr *l, VPM1_Expr *r, uint32_t code)
    {
        VPM1_Expr *x;
        if (VPM1_NewExpr(&x))
            throw Fail{1000};
        const char *t = VPM1_OpText(code);
        memcpy(x->op_text, t, strlen(t));
        x->operands = 2;
        x->attr1 = x->attr2 = 2;
        x->lkind = x->rkind = OPND_EXPRESSION;
        x->lref = l;
        x->rref = r;
        x->clause = l->clause;
        return append(x);
    }

    VPM1_Table *table_at(uint32_t level)
    {
        VPM1_Table *t = p->tables;
        for (uint32_t i = 0; t && i < level; ++i)
            t = t->next;
        return t;
    }

    // Attaches a formula's expressions to a table as its WHERE or HAVING predicate.
    void attach(const VPM1_FNode *f, VPM1_Table *t)
    {
        VPM1_Expr *mark = p->last_expr;
        uint32_t made = 0;
        VPM1_Expr *x = to_expr(f, made);
        bool where = false, having = false;
        for (VPM1_Expr *e = mark ? mark->next : p->exprs; e; e = e->next) {
            where |= e->clause == 10;
            having |= e->clause == 11;
        }
        if (!where && !having) {
            const VPM1_FNode *root = cx->tree;
            bool root_where = root && root->source && root->source_kind == OPND_EXPRESSION &&
                              static_cast<const VPM1_Expr *>(root->source)->clause == 10;
            if (!made || !root_where)
                throw Fail{201};
            where = true;
        }
        if (!t || !x)
            return;
        if (where) {
            t->predicate = t->predicate ? join(t->predicate, x, 3) : x;
            t->predicate_nodes += (uint16_t)(made + 1);
        } else {
            t->having_predicate = t->having_predicate ? join(t->having_predicate, x, 3) : x;
        }
    }

    bool index_atom(const VPM1_FNode *n)
    {
        if (!n || n->op == 1 || n->op == 2 || n->op == 3 || n->op < 0 || n->source_kind != OPND_EXPRESSION ||
            !n->source)
            return false;
        auto x = static_cast<const VPM1_Expr *>(n->source);
        uint32_t code = VPM1_OpCode(x->op_text);
        if (code < 4 || code > 9)
            return false;
        return x->lkind == OPND_COLUMN && x->rkind == OPND_LITERAL &&
               (static_cast<const VPM1_Column *>(x->lref)->flags & COL_INDEXED);
    }
    bool holds_index_atom(const VPM1_FNode *n)
    {
        if (!n)
            return false;
        if (n->op == 3)
            return holds_index_atom(n->left) || holds_index_atom(n->right);
        return index_atom(n);
    }
    void reduce(VPM1_FNode *n)
    {
        if (!n || !(n->op == 2 || n->op == 3))
            return;
        reduce(n->left);
        reduce(n->right);
        bool la = n->left && !(n->left->op == 2 || n->left->op == 3);
        bool ra = n->right && !(n->right->op == 2 || n->right->op == 3);
        if (la && !index_atom(n->left))
            become(n, n->right);
        else if (ra && !index_atom(n->right))
            become(n, n->left);
    }

    void run()
    {
        uint32_t levels = p->table_count;
        disjunct_count = cx->tree ? count_ors(cx->tree) + 1 : 0;
        if (levels > VPM1_MAX_LEVELS || disjunct_count > VPM1_MAX_DISJUNCTS) {
            jwytrerr(nullptr, __LINE__, "Predicate placement refused: %u tables, %u disjuncts, status = %d", levels,
                     disjunct_count, 201);
            throw Fail{201};
        }
        if (levels == 0)
            levels = 1;
        level_count = levels;
        slots.assign((size_t)levels * disjunct_count, nullptr);
        uint32_t k = 0;
        fill(cx->tree, k);
        // predicates per level
        for (uint32_t level = 0; level < levels; ++level) {
            VPM1_FNode *f = nullptr;
            for (uint32_t d = 0; d < disjunct_count; ++d)
                if (VPM1_FNode *s = slot(level, d))
                    f = f ? combine(f, s, 2) : s;
            if (!f)
                continue;
            simplify(f);
            attach(f, table_at(level));
        }
        // index predicates per level
        for (uint32_t level = 0; level < levels; ++level) {
            bool all = disjunct_count > 0;
            for (uint32_t d = 0; d < disjunct_count && all; ++d)
                all = holds_index_atom(slot(level, d));
            if (!all)
                continue;
            VPM1_FNode *f = slot(level, 0);
            for (uint32_t d = 1; d < disjunct_count; ++d)
                f = combine(f, slot(level, d), 2);
            simplify(f);
            reduce(f);
            uint32_t made = 0;
            VPM1_Expr *x = to_expr(f, made);
            if (VPM1_Table *t = table_at(level)) {
                t->index_predicate = x;
                t->index_predicate_nodes += (uint16_t)(made + 1);
            }
        }
        uint32_t af = 0;
        if (VPM1_AnchorFlags(&af) == 0 && (af & VPM_A_CONNECTFILTERS) && disjunct_count >= 2) {
            VPM1_Table *last = p->tables;
            while (last && last->number != p->table_count)
                last = last->next;
            if (!last)
                last = p->last_table;
            uint32_t made = 0;
            VPM1_Expr *x = to_expr(cx->tree, made);
            if (last && x) {
                last->predicate = last->predicate ? join(last->predicate, x, 3) : x;
                last->predicate_nodes += (uint16_t)(made + 1);
            }
        }
    }
};

void release(VPM1_Plan *p)
{
    VPM1_Context *cx = p->normalised;
    if (!cx)
        return;
    for (VPM1_FNode *n = cx->first; n;) {
        VPM1_FNode *next = n->next;
        VPM1_Free(VPM_HEAP, n);
        n = next;
    }
    VPM1_Free(VPM_HEAP, cx);
    p->normalised = nullptr;
}

} // namespace

uint32_t JMBPMF2(VPM1_Plan *plan)
{
    RAS1_ENTRY_NAMED("JMBPMF2");
    if (!plan->normalised || !plan->normalised->tree) {
        release(plan);
        RAS1_RETURN(0);
    }
    uint32_t rc = 0;
    try {
        Placer pl{plan, plan->normalised, 0, 0, {}};
        pl.run();
    } catch (const Fail &f) {
        rc = f.rc;
    } catch (abi::__forced_unwind &) {
        throw;
    } catch (...) {
        rc = 201;
    }
    release(plan);
    RAS1_PRINTF(RAS1_FLOW, "Returning rc = %d (0x%8.8X)", (int)rc, rc);
    RAS1_RETURN(rc);
}
