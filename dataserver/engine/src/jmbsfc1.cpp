// The tree filter: a filter object over a tree of logical nodes whose
// leaves compare two operands. It is driven like a probe: its own
// descriptor's Process judges the current row (0 keeps it, 67 drops it).
#include "vst1.h"
#include "ras1.h"
#include <stdlib.h>
#include <string.h>

RAS1_UNIT("JMBSFC1", "1.1");

namespace vst1 {
namespace {
PRB1_descriptor_t filter_descriptor = {23, 130, nullptr, nullptr, nullptr, nullptr,
                                       reinterpret_cast<PRB1_routine_t>(&ProcessFilter), nullptr,
                                       nullptr, nullptr, nullptr, nullptr, nullptr, {}};

// 0 true, 1 false, anything else a failure.
uint32_t evaluate(Node *n)
{
    switch (n->op) {
    case 1: {
        uint32_t r = evaluate(n->left);
        return r > 1 ? r : 1 - r;
    }
    case 2: {
        uint32_t r = evaluate(n->left);
        return r == 1 ? evaluate(n->right) : r;
    }
    case 3: {
        uint32_t r = evaluate(n->left);
        return r == 0 ? evaluate(n->right) : r;
    }
    case 33: {   // a function standing alone: true above 0
        const uint8_t *d;
        uint32_t len;
        int16_t type;
        if (uint32_t st = VMO1_Value(n->lhs, &d, &len, &type))
            return st;
        double v = 0;
        return d && VXO1_Number(d, len, type, 0, &v) && v > 0 ? 0 : 1;
    }
    default: return VXO1_Compare(n->op, n->lhs, n->rhs);
    }
}

uint32_t failed(uint32_t status)
{
    RAS1_ENTRY();
    RAS1_PRINTF(RAS1_ERROR, "Filter evaluation failed with status %u\n", status);
    RAS1_RETURN(status);
}

void free_operand(Operand *o)
{
    if (!o)
        return;
    free_operand(o->left);
    free_operand(o->right);
    free_operand(o->column_arg);
    for (uint32_t k = 0; k < o->arg_count && o->kind == O_FUNCTION; ++k)
        free(const_cast<uint8_t *>(o->args[k].data));
    free(o->data);
    free(o);
}
} // namespace

Node *NewNode(uint32_t op, Node *left, Node *right, Operand *lhs, Operand *rhs)
{
    auto *n = static_cast<Node *>(calloc(1, sizeof(Node)));
    if (n)
        *n = Node{op, left, right, lhs, rhs};
    return n;
}

void FreeTree(Node *n)
{
    if (!n)
        return;
    FreeTree(n->left);
    FreeTree(n->right);
    free_operand(n->lhs);
    free_operand(n->rhs);
    free(n);
}

uint32_t CreateFilter(Node *root, JMB_Handle *out)
{
    *out = JMB_Handle{0, nullptr};
    auto *f = static_cast<Filter *>(calloc(1, sizeof(Filter)));
    if (!f)
        return NO_STORAGE;
    memcpy(f->eye, "VSFO", 4);
    f->iface = &f->header;
    f->header.count = 23;
    f->header.version = 130;
    f->header.descriptor = &filter_descriptor;
    f->header.destroy = &f->destroy;
    f->destroy.destroy = DestroyFilter;
    PRB1_SetupServices(&f->header.services);
    f->root = root;
    f->check = NextId();
    *out = JMB_Handle{JMB_CheckWord(f->check, 0), f};
    return 0;
}

uint32_t ProcessFilter(uint32_t check, void *object)
{
    if (!JMB_HandleMatches(check, object))
        return STALE;
    auto *f = static_cast<Filter *>(object);
    if (!f->root)
        return 0;
    uint32_t r = evaluate(f->root);
    if (r == 0) {
        f->accepted++;
        return 0;
    }
    if (r == 1) {
        f->rejected++;
        return DROP;
    }
    return failed(r);
}

uint32_t DestroyFilter(uint32_t check, void *object)
{
    if (!JMB_HandleMatches(check, object))
        return STALE;
    auto *f = static_cast<Filter *>(object);
    __atomic_store_n(&f->check, JMB_CHECK_DESTROYED, __ATOMIC_RELEASE);
    FreeTree(f->root);
    free(f);
    return 0;
}

} // namespace vst1
