// The normalised predicate shared by normalisation and placement: formula
// nodes over numbered atoms on one list per plan.
#pragma once
#include "vpm1.h"

struct VPM1_FNode {
    VPM1_FNode *next, *prev;
    void *source;          // expression or function entry; none for nodes made by placement
    uint32_t source_kind;  // 5 function, 6 expression
    int32_t op;            // operator code; negated once the node is a constant
    int16_t number;        // 0 FALSE, -1 TRUE
    uint16_t level;
    VPM1_FNode *left, *right;
};

struct VPM1_Context {
    VPM1_FNode *first, *last;
    VPM1_FNode *tree;
    int16_t next_number;
    uint32_t nodes;
};

enum : uint32_t { VPM1_MAX_FORMULA_NODES = 20000, VPM1_MAX_DISJUNCTS = 200, VPM1_MAX_LEVELS = 32 };

namespace jmbpmf {
inline bool logical(int32_t op) { return op == 1 || op == 2 || op == 3; }
// Makes a node and links it at the end of the context's list.
uint32_t new_node(VPM1_Context *cx, VPM1_FNode **out);
// "The node becomes X".
void become(VPM1_FNode *n, const VPM1_FNode *x);
// Rules 2 and 3 of the rule table (A or A, A and A), one pass over a tree.
uint32_t rule_or_same(VPM1_Context *cx, VPM1_FNode *n, int *changed);
uint32_t rule_and_same(VPM1_Context *cx, VPM1_FNode *n, int *changed);
// The formula as text, for the developer tool and the tests.
void format(const VPM1_FNode *n, char *buffer, size_t size);
} // namespace jmbpmf
