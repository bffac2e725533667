// The view-plan manager's storage: its anchor and settings, the storage
// kinds every plan entry comes from, the release of a plan body, the entry
// allocators and searches the compiler passes share.
#include "vpm1.h"
#include "anc1.h"
#include "jmbctx.h"
#include "jmbsqsvc.h"
#include "jwyerr.h"
#include "vdc1.h"
#include "ras1.h"
#include <cxxabi.h>
#include <atomic>
#include <new>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <string>

RAS1_UNIT("JMBPMCV", "1.1");

namespace {

struct Anchor {
    char eye[4];                  // "GCS " once initialised
    GMM1_handle_t space[6];       // VPM1OBJ, VPMTABL, VPMCOLM, VPMEXPR, VPMJOIN, VPMHEAP
    uintptr_t services[23];
    uint32_t flags;
};

const char anchor_name[] = "VPM1ANCH";
ANC1_name_t anchor_id() { return ANC1_name_t{anchor_name, 8, 8}; }

// The anchor once initialised: allocations do not look it up by name each time.
std::atomic<Anchor *> cached{nullptr};

Anchor *find_anchor()
{
    if (Anchor *c = cached.load(std::memory_order_acquire))
        return c;
    void *a = nullptr;
    uint32_t reason = 0;
    if (ANC1_LocateAnchorAddress(anchor_id(), &a, &reason) != 0 || !a)
        return nullptr;
    Anchor *an = static_cast<Anchor *>(a);
    return memcmp(an->eye, "GCS ", 4) == 0 ? an : nullptr;
}

// Area index and element size of a storage kind; -1 for kind 0 and unknown kinds.
int area_of(uint32_t kind, uint32_t *elem)
{
    switch (kind) {
    case VPM_OBJ: *elem = sizeof(VPM1_Plan); return 0;
    case VPM_TABL: *elem = sizeof(VPM1_Table); return 1;
    case VPM_COLM: *elem = sizeof(VPM1_Column); return 2;
    case VPM_EXPR: *elem = sizeof(VPM1_Expr); return 3;
    case VPM_JOIN: *elem = sizeof(VPM1_Join); return 4;
    default: return -1;
    }
}

// Kind-0 blocks: the 32-bit length stands right in front of the address;
// the head is 16 bytes so the address keeps the alignment of any entry.
constexpr size_t HEAP_HEAD = 16;

} // namespace

bool VPM1_NameEq(const VPM1_Name &a, const VPM1_Name &b)
{
    return a.length == b.length && memcmp(a.text, b.text, a.length) == 0;
}

void VPM1_SetName(VPM1_Name &n, const char *text, size_t length)
{
    if (length > 32)
        length = 32;
    n.length = (uint16_t)length;
    memcpy(n.text, text, length);
    n.text[length] = 0;
}

uint32_t VPM11INT(void)
{
    RAS1_ENTRY_NAMED("VPM11INT");
    GMM1_handle_t storage{};
    uint32_t reason = 0;
    if (GMM1_GetStorageHandle(&storage, &reason))
        RAS1_RETURN(201);
    void *area = nullptr;
    if (ANC1_LocateCreateAnchor(anchor_id(), sizeof(Anchor), &area, &reason) != 10)
        RAS1_RETURN(201);
    Anchor *an = static_cast<Anchor *>(area);
    memset(an, 0, sizeof *an);
    if (_ctx1ab && *_ctx1ab)
        (*_ctx1ab)->view_plan_anchor = an;
    const VPM1_Services &svc = VPM1_GetServices();
    if (svc.check_env && svc.check_env("CONNECTFILTERS", "ON") == 0)
        an->flags |= VPM_A_CONNECTFILTERS;
    if (!svc.check_env || svc.check_env("RECORDMODE", "OFF") != 0)
        an->flags |= VPM_A_RECORDMODE;
    void *vector = nullptr;
    if (PRB1_SetupServices(&vector) == 0 && vector)
        memcpy(an->services, vector, sizeof an->services);
    // Word 4 (the column-parameter service of value column objects) is
    // installed by the compiler output.
    an->services[3] = 0;
    static const char *names[6] = {"VPM1OBJ", "VPMTABL", "VPMCOLM", "VPMEXPR", "VPMJOIN", "VPMHEAP"};
    static const uint32_t kinds[5] = {VPM_OBJ, VPM_TABL, VPM_COLM, VPM_EXPR, VPM_JOIN};
    for (int i = 0; i < 6; ++i) {
        uint32_t rc;
        if (i < 5) {
            uint32_t elem = 0;
            area_of(kinds[i], &elem);
            rc = GMM1_CreateArea(storage, names[i], 0, elem, elem, &an->space[i]);
        } else {
            rc = GMM1_CreateHeap(storage, names[i], 0, 32768, &an->space[i]);
        }
        if (rc) {
            for (int k = 0; k < i; ++k)
                GMM1_DestroySpace(an->space[k]);
            ANC1_ForgetAnchorAddress(anchor_id(), &reason);
            RAS1_RETURN(201);
        }
        if (_ctx1ab && *_ctx1ab && (*_ctx1ab)->main_services && (*_ctx1ab)->main_services->register_gmm)
            (*_ctx1ab)->main_services->register_gmm(&an->space[i], 0, 0);
    }
    memcpy(an->eye, "GCS ", 4);
    cached.store(an, std::memory_order_release);
    RAS1_RETURN(0);
}

uint32_t VPM11TRM(void)
{
    RAS1_ENTRY_NAMED("VPM11TRM");
    void *a = nullptr;
    uint32_t reason = 0;
    if (ANC1_LocateAnchorAddress(anchor_id(), &a, &reason) != 0 || !a)
        RAS1_RETURN(700);
    Anchor *an = static_cast<Anchor *>(a);
    cached.store(nullptr, std::memory_order_release);
    uint32_t rc = 0;
    for (auto &s : an->space)
        if (s.object && GMM1_DestroySpace(s))
            rc = 700;
    memset(an->eye, 0, 4);
    if (_ctx1ab && *_ctx1ab && (*_ctx1ab)->view_plan_anchor == an)
        (*_ctx1ab)->view_plan_anchor = nullptr;
    if (ANC1_ForgetAnchorAddress(anchor_id(), &reason))
        rc = 700;
    RAS1_RETURN(rc);
}

uint32_t VPM1_AnchorFlags(uint32_t *flags)
{
    Anchor *an = find_anchor();
    if (!an)
        return 201;
    *flags = an->flags;
    return 0;
}

uint32_t VPM1_Allocate(uint32_t kind, uint32_t size, void **address)
{
    *address = nullptr;
    Anchor *an = find_anchor();
    if (!an)
        return 201;
    if (kind == VPM_HEAP) {
        unsigned char *p = static_cast<unsigned char *>(calloc(1, HEAP_HEAD + (size_t)size));
        if (!p)
            return 1000;
        memcpy(p + HEAP_HEAD - 4, &size, 4);
        *address = p + HEAP_HEAD;
        return 0;
    }
    uint32_t elem = 0;
    int i = area_of(kind, &elem);
    if (i < 0)
        return 201;
    if (size > elem)
        return 1000;
    void *p = nullptr;
    if (GMM1_AllocateStorage(an->space[i], elem, &p) || !p)
        return 1000;
    memset(p, 0, elem);
    *address = p;
    return 0;
}

uint32_t VPM1_Free(uint32_t kind, void *address)
{
    Anchor *an = find_anchor();
    if (!an)
        return 201;
    if (!address)
        return 0;
    if (kind == VPM_HEAP) {
        free(static_cast<unsigned char *>(address) - HEAP_HEAD);
        return 0;
    }
    uint32_t elem = 0;
    int i = area_of(kind, &elem);
    if (i < 0)
        return 201;
    return GMM1_FreeStorage(an->space[i], address) ? 201 : 0;
}

namespace {
template <typename T> uint32_t alloc_entry(uint32_t kind, T **out)
{
    void *p = nullptr;
    uint32_t rc = VPM1_Allocate(kind, sizeof(T), &p);
    *out = static_cast<T *>(p);
    return rc ? 1000 : 0;
}
} // namespace

uint32_t VPM1_NewTable(VPM1_Table **out)
{
    uint32_t rc = alloc_entry(VPM_TABL, out);
    if (!rc)
        (*out)->kind = VPM_TABL;
    return rc;
}
uint32_t VPM1_NewColumn(VPM1_Column **out)
{
    uint32_t rc = alloc_entry(VPM_COLM, out);
    if (!rc)
        (*out)->kind = VPM_COLM;
    return rc;
}
uint32_t VPM1_NewExpr(VPM1_Expr **out)
{
    uint32_t rc = alloc_entry(VPM_EXPR, out);
    if (!rc)
        (*out)->kind = VPM_EXPR;
    return rc;
}
uint32_t VPM1_NewJoin(VPM1_Join **out)
{
    uint32_t rc = alloc_entry(VPM_JOIN, out);
    if (!rc)
        (*out)->kind = VPM_JOIN;
    return rc;
}
uint32_t VPM1_NewValue(VPM1_Value **out) { return alloc_entry(VPM_HEAP, out); }
uint32_t VPM1_NewLiteral(VPM1_Literal **out)
{
    uint32_t rc = alloc_entry(VPM_HEAP, out);
    if (!rc)
        (*out)->kind = VPM_LITERAL;
    return rc;
}
uint32_t VPM1_NewSort(VPM1_Sort **out) { return alloc_entry(VPM_HEAP, out); }
uint32_t VPM1_NewScope(VPM1_Scope **out) { return alloc_entry(VPM_HEAP, out); }
uint32_t VPM1_NewFunction(VPM1_Function **out)
{
    uint32_t rc = alloc_entry(VPM_HEAP, out);
    if (!rc)
        (*out)->kind = VPM_FUNC;
    return rc;
}
uint32_t VPM1_NewArg(VPM1_Arg **out) { return alloc_entry(VPM_HEAP, out); }
uint32_t VPM1_NewDescriptor(VPM1_Descriptor **out) { return alloc_entry(VPM_HEAP, out); }

VPM1_Table *VPM1_FindTable(VPM1_Plan *plan, const VPM1_Table *like)
{
    for (VPM1_Table *t = plan->tables; t; t = t->next) {
        if (!like->table.length || !VPM1_NameEq(t->table, like->table))
            continue;
        if (t->application.length != like->application.length)
            continue;
        if (t->application.length && like->application.length && !VPM1_NameEq(t->application, like->application))
            continue;
        return t;
    }
    return nullptr;
}

VPM1_Column *VPM1_FindColumn(VPM1_Plan *plan, const VPM1_Column *like)
{
    for (VPM1_Column *c = plan->columns; c; c = c->next)
        if (like->name.length && VPM1_NameEq(c->name, like->name) && VPM1_NameEq(c->table_name, like->table_name) &&
            c->aggregate == like->aggregate)
            return c;
    return nullptr;
}

VPM1_Function *VPM1_FindFunction(VPM1_Plan *plan, const VPM1_Function *like)
{
    for (VPM1_Function *f = plan->functions; f; f = f->next)
        if (like->name.length && VPM1_NameEq(f->name, like->name) && f->args == like->args)
            return f;
    return nullptr;
}

namespace {
template <typename T, typename N> void free_list(uint32_t kind, T *&head, N next)
{
    for (T *p = head; p;) {
        T *n = next(p);
        VPM1_Free(kind, p);
        p = n;
    }
    head = nullptr;
}
} // namespace

uint32_t CleanUp(VPM1_Plan *plan)
{
    RAS1_ENTRY_NAMED("CleanUp");
    if (!plan)
        RAS1_RETURN(0);
    try {
        if (plan->underlying) {
            VPM1_DestroyPlan(plan->underlying);
            plan->underlying = nullptr;
        }
        if (plan->view_definition) {
            VPM1_Free(VPM_HEAP, plan->view_definition);
            plan->view_definition = nullptr;
        }
        free_list(VPM_COLM, plan->columns, [](VPM1_Column *c) { return c->next; });
        plan->last_column = nullptr;
        free_list(VPM_JOIN, plan->joins, [](VPM1_Join *j) { return j->next; });
        free_list(VPM_HEAP, plan->descriptors, [](VPM1_Descriptor *d) { return d->next; });
        free_list(VPM_HEAP, plan->values, [](VPM1_Value *v) { return v->next; });
        for (VPM1_Function *f = plan->functions; f; f = f->next) {
            free_list(VPM_HEAP, f->args, [](VPM1_Arg *a) { return a->next; });
            if (f->result) {
                VPM1_Free(VPM_HEAP, f->result);
                f->result = nullptr;
            }
        }
        free_list(VPM_HEAP, plan->functions, [](VPM1_Function *f) { return f->next; });
        free_list(VPM_EXPR, plan->exprs, [](VPM1_Expr *e) { return e->next; });
        for (VPM1_Literal *l = plan->literals; l; l = l->next)
            if (l->lattr == 0xFFFF)
                VPM1_Free(VPM_HEAP, const_cast<void *>(l->data));
        free_list(VPM_HEAP, plan->literals, [](VPM1_Literal *l) { return l->next; });
        plan->last_literal = nullptr;
        free_list(VPM_HEAP, plan->sorts, [](VPM1_Sort *s) { return s->next; });
        if (plan->scope) {
            VPM1_Free(VPM_HEAP, plan->scope);
            plan->scope = nullptr;
        }
        // While tables are being put in join order they sit on two lists.
        VPM1_Table *lists[2] = {plan->tables, plan->unsequenced != plan->tables ? plan->unsequenced : nullptr};
        for (VPM1_Table *tables : lists) {
            for (VPM1_Table *t = tables; t; t = t->next)
                free_list(VPM_HEAP, t->indexes, [](VPM1_Index *x) { return x->next; });
            free_list(VPM_TABL, tables, [](VPM1_Table *t) { return t->next; });
        }
        plan->tables = plan->unsequenced = plan->last_table = plan->base_table = nullptr;
        free_list(VPM_HEAP, plan->sql_strings, [](VPM1_Literal *l) { return l->next; });
        free_list(VPM_HEAP, plan->node_names, [](VPM1_Literal *l) { return l->next; });
        if (plan->node_list) {
            VPM1_Free(VPM_HEAP, plan->node_list);
            plan->node_list = nullptr;
            plan->socket_list = nullptr;
        }
        free(plan->event_text);
        free(plan->nested_name);
        plan->event_text = plan->nested_name = nullptr;
        plan->exprs = plan->last_expr = nullptr;
        plan->first_where = plan->last_where = plan->first_having = plan->last_having = nullptr;
        plan->functions = plan->last_function = plan->parma = plan->target = nullptr;
    } catch (abi::__forced_unwind &) {
        throw;
    } catch (...) {
        RAS1_RETURN(1012);
    }
    RAS1_RETURN(0);
}

uint32_t VPM1_CreatePlan(const PRS_ListDescriptor *list, uint32_t statement, VPM1_Plan **out)
{
    *out = nullptr;
    VPM1_Plan *p = nullptr;
    uint32_t rc = alloc_entry(VPM_OBJ, &p);
    if (rc)
        return rc;
    memcpy(p->eye, "VPMO", 4);
    p->statement = statement;
    p->sqlda = PRS_SectionBlock(list->array[PRS_SQLDA], statement);
    p->expr_pool = PRS_SectionBlock(list->array[PRS_EXPR], statement);
    p->name_pool = PRS_SectionBlock(list->array[PRS_NAMES], statement);
    p->var_pool = PRS_SectionBlock(list->array[PRS_VARS], statement);
    const PRS_Array &spec = list->array[PRS_REQSPEC];
    if (spec.address && 4 * (statement + 1) <= spec.length)
        memcpy(&p->root, static_cast<const char *>(spec.address) + 4 * statement, 4);
    p->requestor_level = 130;
    uint32_t af = 0;
    if (VPM1_AnchorFlags(&af) == 0 && (af & VPM_A_RECORDMODE))
        p->flags |= VPM_F_RECORDMODE;
    *out = p;
    return 0;
}

uint32_t VPM1_DestroyPlan(VPM1_Plan *plan)
{
    if (!plan)
        return 0;
    CleanUp(plan);
    if (plan->catalogue.object)
        VDC_Close(&plan->catalogue);
    return VPM1_Free(VPM_OBJ, plan);
}

// --- operator texts ---------------------------------------------------------------
namespace {
struct OpText {
    const char *text;
    uint32_t code;
};
const OpText op_texts[] = {
    {"= ", 4}, {"==", 4}, {"^=", 5}, {"<>", 5}, {">=", 9}, {"<=", 8}, {"< ", 6}, {"> ", 7}, {"| ", 2},
    {"& ", 3}, {"^ ", 1}, {"LIKE", 59}, {"FUNC", 33}, {"MUL", 12}, {"DIV", 13}, {"ADD", 10}, {"SUB", 11},
};
} // namespace

uint32_t VPM1_OpCode(const char *text)
{
    for (auto &o : op_texts)
        if (strncmp(text, o.text, 2) == 0)
            return o.code;
    return 33;
}

const char *VPM1_OpText(uint32_t code)
{
    for (auto &o : op_texts)
        if (o.code == code)
            return o.text;
    return "";
}

namespace {
void format_operand(uint32_t kind, const void *ref, std::string &s);

void format_function(const VPM1_Function *f, std::string &s)
{
    s.append(f->name.text, f->name.length);
    s += "(";
    for (const VPM1_Arg *a = f->args; a; a = a->next) {
        if (a != f->args)
            s += ", ";
        if (a->kind == 5 && a->column) {
            s.append(a->column->name.text, a->column->name.length);
        } else if (a->kind == 11 && a->nested) {
            format_function(a->nested, s);
        } else if (a->kind == 17 && a->length == 4) {
            int32_t v;
            memcpy(&v, a->data, 4);
            s += std::to_string(v);
        } else if (a->kind == 20) {
            s += "?";
        } else if (a->data) {
            s += "'";
            s.append(static_cast<const char *>(a->data), a->length);
            s += "'";
        }
    }
    s += ")";
}

void format_expr(const VPM1_Expr *e, std::string &s)
{
    uint32_t code = VPM1_OpCode(e->op_text);
    if (code == 33 && e->lkind == OPND_FUNCTION) {
        format_function(static_cast<const VPM1_Function *>(e->lref), s);
        return;
    }
    if (code == 1) {
        s += "NOT ";
        format_operand(e->rkind ? e->rkind : e->lkind, e->rkind ? e->rref : e->lref, s);
        return;
    }
    bool logical = code == 2 || code == 3;
    s += "(";
    format_operand(e->lkind, e->lref, s);
    s += " ";
    s += code == 2 ? "OR" : code == 3 ? "AND" : code == 59 ? "LIKE" : std::string(e->op_text, strnlen(e->op_text, 4));
    while (!logical && s.back() == ' ')
        s.pop_back();
    s += " ";
    format_operand(e->rkind, e->rref, s);
    s += ")";
}

void format_operand(uint32_t kind, const void *ref, std::string &s)
{
    switch (kind) {
    case OPND_COLUMN: {
        auto c = static_cast<const VPM1_Column *>(ref);
        if (c->table_name.length) {
            s.append(c->table_name.text, c->table_name.length);
            s += ".";
        }
        s.append(c->name.text, c->name.length);
        break;
    }
    case OPND_LITERAL: {
        auto l = static_cast<const VPM1_Literal *>(ref);
        if (l->lattr == ATTR_INTEGER && l->length == 4) {
            int32_t v;
            memcpy(&v, l->data, 4);
            s += std::to_string(v);
        } else if (l->lattr == ATTR_DECIMAL && l->length == 8) {
            double d;
            memcpy(&d, l->data, 8);
            char b[32];
            snprintf(b, sizeof b, "%g", d);
            s += b;
        } else if (l->lattr == ATTR_MARKER) {
            s += "?";
        } else if (l->lattr == ATTR_HEX) {
            s += "0x";
            char b[4];
            for (uint16_t k = 0; k < l->length; ++k) {
                snprintf(b, sizeof b, "%02X", static_cast<const unsigned char *>(l->data)[k]);
                s += b;
            }
        } else {
            s += "'";
            s.append(static_cast<const char *>(l->data), l->length);
            s += "'";
        }
        break;
    }
    case OPND_FUNCTION: format_function(static_cast<const VPM1_Function *>(ref), s); break;
    case OPND_EXPRESSION:
        if (ref)
            format_expr(static_cast<const VPM1_Expr *>(ref), s);
        break;
    case OPND_SUBSELECT: s += "(subselect)"; break;
    case OPND_EXISTS: s += "EXISTS(subselect)"; break;
    default: s += "?"; break;
    }
}
} // namespace

void VPM1_FormatExpr(const VPM1_Expr *e, char *buffer, size_t size)
{
    std::string s;
    if (e)
        format_expr(e, s);
    snprintf(buffer, size, "%s", s.c_str());
}
