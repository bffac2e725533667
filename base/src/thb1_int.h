// Internal shape of the threaded balanced tree, shared with its tests, which
// check the balance factors and threads directly.
#pragma once
#include "thb1.h"

namespace jvothb {

struct node {
    void *item;
    node *left;
    node *right;
    int8_t balance;     // height of the left subtree minus that of the right
    uint8_t lchild;     // 0: left is a thread to the predecessor
    uint8_t rchild;     // 0: right is a thread to the successor
    uint8_t head;       // 1 for the tree's head node
};

struct tree {
    node *headp;
    THB1_compare_t compare;
    THB1_key_t key;
    THB1_free_t release;
    node headnode;
};

} // namespace jvothb
