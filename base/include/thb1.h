// Threaded balanced tree: an ordered container of caller-owned items, kept as
// a height-balanced (AVL) tree whose empty child links are threads to the
// in-order neighbours, so that a node handle steps both ways without a stack.
// Not thread-safe: a tree and its handles are used under the caller's lock.
#pragma once
#include "jvoapi.h"

// A tagged handle: tag "TREE" for a tree, "NODE" for a position in it.
typedef struct THB1_handle {
    void *pointer;
    char tag[4];
} THB1_handle_t;

// Comparison of the sought or inserted key (first) with a node's key.
typedef int (*THB1_compare_t)(const void *key, const void *nodekey);
typedef const void *(*THB1_key_t)(const void *item);
typedef void (*THB1_free_t)(void *item);

// Statuses: 0, 2 bad handle, 4 duplicate key, 5 no such key / no further
// node, 7 no storage (the base statuses of stc1.h).

JVO_API uint32_t THB1_Create(THB1_handle_t *tree, THB1_compare_t compare, THB1_key_t key,
                             THB1_free_t free);
// replace != 0: an item of equal key is freed and replaced.
JVO_API uint32_t THB1_Insert(THB1_handle_t *tree, THB1_handle_t *node, void *item, int replace);
JVO_API uint32_t THB1_Find(THB1_handle_t *tree, THB1_handle_t *node, const void *key, void **item);
JVO_API uint32_t THB1_Delete(THB1_handle_t *tree, const void *key);
// A node handle before the first item.
JVO_API uint32_t THB1_Reset(THB1_handle_t *tree, THB1_handle_t *node);
JVO_API uint32_t THB1_Next(THB1_handle_t *node, void **item);
JVO_API uint32_t THB1_Prior(THB1_handle_t *node, void **item);
JVO_API uint32_t THB1_Empty(THB1_handle_t *tree);
JVO_API uint32_t THB1_Destroy(THB1_handle_t *tree);
