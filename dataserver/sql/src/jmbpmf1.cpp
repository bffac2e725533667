// Predicate normalisation: the plan's predicate becomes a formula over
// numbered atoms and is rewritten by a table of rules, applied until
// nothing changes, into a disjunction of conjunctions.
#include "jmbpmf.h"
#include "jwyerr.h"
#include "ras1.h"
#include <cxxabi.h>
#include <new>
#include <stdio.h>
#include <string.h>
#include <string>

RAS1_UNIT("JMBPMF1", "1.1");

namespace {
struct Fail {
    uint32_t rc;
};
} // namespace

namespace jmbpmf {

uint32_t new_node(VPM1_Context *cx, VPM1_FNode **out)
{
    *out = nullptr;
    if (cx->nodes >= VPM1_MAX_FORMULA_NODES)
        return 201;
    void *p = nullptr;
    if (uint32_t rc = VPM1_Allocate(VPM_HEAP, sizeof(VPM1_FNode), &p))
        return rc;
    VPM1_FNode *n = static_cast<VPM1_FNode *>(p);
    n->prev = cx->last;
    if (cx->last)
        cx->last->next = n;
    else
        cx->first = n;
    cx->last = n;
    cx->nodes++;
    *out = n;
    return 0;
}

void become(VPM1_FNode *n, const VPM1_FNode *x)
{
    if (n == x)
        return;
    VPM1_FNode copy = *x;
    n->source = copy.source;
    n->source_kind = copy.source_kind;
    n->op = copy.op;
    n->number = copy.number;
    n->level = copy.level;
    n->left = copy.left;
    n->right = copy.right;
}

namespace {
bool atom(const VPM1_FNode *n) { return n && !logical(n->op) && n->op > 0; }
bool constant(const VPM1_FNode *n) { return n && n->op < 0; }
bool is_false(const VPM1_FNode *n) { return n && n->number == 0 && (atom(n) || constant(n)); }
bool is_true(const VPM1_FNode *n) { return n && n->number == -1 && (atom(n) || constant(n)); }
bool leafish(const VPM1_FNode *n) { return atom(n) || constant(n); }

// Children before the node, through AND and OR nodes only.
template <typename F> void bottom_up(VPM1_FNode *n, F f)
{
    if (!n || !(n->op == 2 || n->op == 3))
        return;
    bottom_up(n->left, f);
    bottom_up(n->right, f);
    f(n);
}
} // namespace

uint32_t rule_or_same(VPM1_Context *, VPM1_FNode *root, int *changed)
{
    bottom_up(root, [&](VPM1_FNode *n) {
        if (n->op == 2 && leafish(n->left) && leafish(n->right) && n->left->number == n->right->number) {
            become(n, n->left);
            *changed = 0;
        }
    });
    return 0;
}

uint32_t rule_and_same(VPM1_Context *, VPM1_FNode *root, int *changed)
{
    bottom_up(root, [&](VPM1_FNode *n) {
        if (n->op == 3 && leafish(n->left) && leafish(n->right) && n->left->number == n->right->number) {
            become(n, n->left);
            *changed = 0;
        }
    });
    return 0;
}

namespace {
void fmt(const VPM1_FNode *n, std::string &s)
{
    if (!n) {
        s += "-";
        return;
    }
    if (n->op == 2 || n->op == 3) {
        s += "(";
        fmt(n->left, s);
        s += n->op == 2 ? " OR " : " AND ";
        fmt(n->right, s);
        s += ")";
    } else if (n->op == 1) {
        s += "NOT ";
        fmt(n->left ? n->left : n->right, s);
    } else if (n->op < 0) {
        s += n->number == -1 ? "TRUE" : "FALSE";
    } else {
        char b[256];
        if (n->source && n->source_kind == OPND_EXPRESSION)
            VPM1_FormatExpr(static_cast<const VPM1_Expr *>(n->source), b, sizeof b);
        else if (n->source && n->source_kind == OPND_FUNCTION)
            snprintf(b, sizeof b, "%.*s()", static_cast<const VPM1_Function *>(n->source)->name.length,
                     static_cast<const VPM1_Function *>(n->source)->name.text);
        else
            snprintf(b, sizeof b, "#%d", n->number);
        s += b;
    }
}
} // namespace

void format(const VPM1_FNode *n, char *buffer, size_t size)
{
    std::string s;
    fmt(n, s);
    snprintf(buffer, size, "%s", s.c_str());
}

} // namespace jmbpmf

using namespace jmbpmf;

namespace {

void check(uint32_t rc)
{
    if (rc)
        throw Fail{rc};
}

uint16_t column_level(const VPM1_Column *c)
{
    return c && c->table && c->table->seq_index > 0 ? (uint16_t)c->table->seq_index : 0;
}

uint16_t atom_level(VPM1_Plan *p, const VPM1_Expr *x)
{
    uint32_t l = x->lkind, r = x->rkind;
    if (l == OPND_COLUMN && r == OPND_COLUMN)
        return std::max(column_level(static_cast<VPM1_Column *>(x->lref)), column_level(static_cast<VPM1_Column *>(x->rref)));
    if (l == OPND_COLUMN && r == OPND_EXPRESSION) {
        uint16_t left = column_level(static_cast<VPM1_Column *>(x->lref));
        const VPM1_Column *last = nullptr;
        for (const VPM1_Expr *e = x; e; e = e->next) {
            if (e->lkind == OPND_COLUMN)
                last = static_cast<VPM1_Column *>(e->lref);
            if (e->rkind == OPND_COLUMN)
                last = static_cast<VPM1_Column *>(e->rref);
        }
        (void)p;
        return last ? std::max(left, column_level(last)) : left;
    }
    if ((l == OPND_FUNCTION && r == OPND_COLUMN) || (l == OPND_COLUMN && r == OPND_FUNCTION))
        return 1;
    if (l == OPND_COLUMN)
        return column_level(static_cast<VPM1_Column *>(x->lref));
    return 0;
}

struct Normaliser {
    VPM1_Plan *p;
    VPM1_Context *cx;

    VPM1_FNode *make(uint32_t kind, void *entry)
    {
        VPM1_FNode *n;
        check(new_node(cx, &n));
        n->source = entry;
        n->source_kind = kind;
        if (kind == OPND_FUNCTION || kind != OPND_EXPRESSION) {
            n->op = 33;
            n->number = cx->next_number++;
            if (kind != OPND_FUNCTION)
                n->source = nullptr;
            return n;
        }
        VPM1_Expr *x = static_cast<VPM1_Expr *>(entry);
        n->op = (int32_t)VPM1_OpCode(x->op_text);
        if (logical(n->op)) {
            n->number = cx->next_number++;
            return n;
        }
        n->level = atom_level(p, x);
        // the same comparison (same operands, same operator) is the same atom
        for (VPM1_FNode *o = cx->first; o; o = o->next) {
            if (o == n || o->source_kind != OPND_EXPRESSION || !o->source || logical(o->op))
                continue;
            const VPM1_Expr *y = static_cast<const VPM1_Expr *>(o->source);
            if (y->lref == x->lref && y->rref == x->rref && o->op == n->op && y->lkind == x->lkind &&
                y->rkind == x->rkind) {
                n->number = o->number;
                return n;
            }
        }
        n->number = cx->next_number++;
        return n;
    }

    VPM1_FNode *build(uint32_t kind, void *entry)
    {
        if (!entry)
            return nullptr;
        VPM1_FNode *n = make(kind, entry);
        if (kind == OPND_EXPRESSION && logical(n->op)) {
            VPM1_Expr *x = static_cast<VPM1_Expr *>(entry);
            n->left = build(x->lkind, x->lref);
            n->right = build(x->rkind, x->rref);
            if (n->op == 1 && !n->left) {   // NOT keeps its operand as its only child
                n->left = n->right;
                n->right = nullptr;
            }
        }
        return n;
    }

    VPM1_FNode *copy(const VPM1_FNode *n)
    {
        if (!n)
            return nullptr;
        VPM1_FNode *c;
        check(new_node(cx, &c));
        VPM1_FNode *l = copy(n->left), *r = copy(n->right);
        c->source = n->source;
        c->source_kind = n->source_kind;
        c->op = n->op;
        c->number = n->number;
        c->level = n->level;
        c->left = l;
        c->right = r;
        return c;
    }

    // Distribution, top-down.
    void distribute(VPM1_FNode *n, int *changed)
    {
        if (!n || !(n->op == 2 || n->op == 3))
            return;
        if (n->op == 3 && n->left && n->right) {
            VPM1_FNode *orn = nullptr, *other = nullptr;
            if (n->left->op == 2) {
                orn = n->left;
                other = n->right;
            } else if (n->right->op == 2) {
                orn = n->right;
                other = n->left;
            }
            if (orn) {
                VPM1_FNode *dup = copy(other);
                VPM1_FNode *nn;
                check(new_node(cx, &nn));
                nn->op = 3;
                nn->number = n->number;
                nn->left = dup;
                nn->right = orn->left;
                orn->op = 3;
                orn->left = other;
                n->op = 2;
                n->left = nn;
                n->right = orn;
                *changed = 0;
            }
        }
        distribute(n->left, changed);
        distribute(n->right, changed);
    }

    // Constants.
    void constants(VPM1_FNode *root, int *changed)
    {
        bottom_up(root, [&](VPM1_FNode *n) {
            if (n->op == 2 && (leafish(n->left) || leafish(n->right))) {
                if (is_false(n->left)) {
                    become(n, n->right);
                    *changed = 0;
                    return;
                }
                if (is_false(n->right)) {
                    become(n, n->left);
                    *changed = 0;
                    return;
                }
            }
            if (n->op == 3 && (leafish(n->left) || leafish(n->right))) {
                if (is_true(n->left)) {
                    become(n, n->right);
                    *changed = 0;
                    return;
                }
                if (is_true(n->right)) {
                    become(n, n->left);
                    *changed = 0;
                    return;
                }
            }
            if (n->op == 2 && (is_true(n->left) || is_true(n->right))) {
                n->number = -1;
                n->left = n->right = nullptr;
                n->op = -n->op;
                *changed = 0;
            } else if (n->op == 3 && (is_false(n->left) || is_false(n->right))) {
                n->number = 0;
                n->left = n->right = nullptr;
                n->op = -n->op;
                *changed = 0;
            }
        });
    }

    // The number occurs among the atoms reached through nodes of one kind only.
    static bool occurs(const VPM1_FNode *n, int16_t number, int32_t through)
    {
        if (!n)
            return false;
        if (leafish(n))
            return n->number == number;
        if (n->op != through)
            return false;
        return occurs(n->left, number, through) || occurs(n->right, number, through);
    }
    void absorb(VPM1_FNode *root, int outer, int inner, int *changed)
    {
        if (!root || root->op != outer || !root->left || !root->right)
            return;
        VPM1_FNode *sub = nullptr, *y = nullptr;
        if (root->left->op == inner && leafish(root->right)) {
            sub = root->left;
            y = root->right;
        } else if (root->right->op == inner && leafish(root->left)) {
            sub = root->right;
            y = root->left;
        }
        if (sub && occurs(sub, y->number, inner)) {
            become(root, y);
            *changed = 0;
        }
    }

    void fixed_point(VPM1_FNode *tree)
    {
        int changed = 0;
        while (changed != 1) {
            changed = 1;
            distribute(tree, &changed);
            check(rule_or_same(cx, tree, &changed));
            check(rule_and_same(cx, tree, &changed));
            constants(tree, &changed);   // the four constant rules
            absorb(tree, 3, 2, &changed);
            absorb(tree, 2, 3, &changed);
        }
    }
};

// Disjuncts the fully distributed formula would have (saturating).
uint64_t disjuncts(const VPM1_FNode *n)
{
    if (!n)
        return 0;
    if (n->op == 2)
        return std::min<uint64_t>(disjuncts(n->left) + disjuncts(n->right), 1u << 20);
    if (n->op == 3) {
        uint64_t l = std::max<uint64_t>(disjuncts(n->left), 1), r = std::max<uint64_t>(disjuncts(n->right), 1);
        return std::min<uint64_t>(l * r, 1u << 20);
    }
    return 1;
}

void release(VPM1_Context *cx)
{
    for (VPM1_FNode *n = cx->first; n;) {
        VPM1_FNode *next = n->next;
        VPM1_Free(VPM_HEAP, n);
        n = next;
    }
    VPM1_Free(VPM_HEAP, cx);
}

} // namespace

uint32_t JMBPMF1(VPM1_Plan *plan, VPM1_Expr *root)
{
    RAS1_ENTRY_NAMED("JMBPMF1");
    plan->normalised = nullptr;
    if (!root)
        RAS1_RETURN(0);
    void *mem = nullptr;
    if (uint32_t rc = VPM1_Allocate(VPM_HEAP, sizeof(VPM1_Context), &mem))
        RAS1_RETURN(rc);
    VPM1_Context *cx = static_cast<VPM1_Context *>(mem);
    cx->next_number = 500;
    uint32_t rc = 0;
    try {
        Normaliser nz{plan, cx};
        VPM1_FNode *tree = nz.build(root->kind == VPM_EXPR ? OPND_EXPRESSION : OPND_FUNCTION, root);
        // Distribution multiplies the formula: refuse before doing it.
        if (disjuncts(tree) > VPM1_MAX_DISJUNCTS) {
            jwytrerr(RAS1__scope.epb(), __LINE__, "Predicate has more than %u disjuncts, status = %d",
                     (unsigned)VPM1_MAX_DISJUNCTS, 201);
            throw Fail{201};
        }
        nz.fixed_point(tree);
        if (tree && tree->number == 0 && (leafish(tree))) {
            rc = 201;
        } else if (tree && tree->number == -1 && leafish(tree)) {
            release(cx);
            RAS1_RETURN(0);
        } else {
            cx->tree = tree;
            plan->normalised = cx;
        }
    } catch (const Fail &f) {
        rc = f.rc == 1000 ? 1000 : 201;
    } catch (abi::__forced_unwind &) {
        throw;
    } catch (...) {
        rc = 201;
    }
    if (rc)
        release(cx);
    RAS1_PRINTF(RAS1_FLOW, "Returning rc = %d (0x%8.8X)", (int)rc, rc);
    RAS1_RETURN(rc);
}
