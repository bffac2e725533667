// The threaded balanced tree: an AVL tree of caller-owned items whose empty
// child links are threads to the in-order predecessor and successor, so that a
// node handle steps both ways without a parent stack. The trace keeps its
// pattern pool in one. Trees and positions travel as tagged handles ("TREE",
// "NODE") that every operation checks.
//
// Design notes (what always holds):
// - The head node stands before the first item: its right link designates
//   itself (a child link), its left link is the root, or itself when the tree
//   is empty. Threads at both ends of the order lead to the head.
// - A link whose flag is 0 is a thread; a node's balance is the height of its
//   left subtree minus that of its right, -1..1 between operations.
// - Insert and delete record their path on a stack; an AVL tree of n nodes is
//   at most 1.44 log2(n + 2) high, so 96 levels cover any tree that fits in a
//   64-bit address space.
#include "thb1_int.h"
#include "stc1.h"

#include <stdlib.h>
#include <string.h>

namespace jvothb {

constexpr int max_depth = 96;

tree *as_tree(const THB1_handle_t *h)
{
    if (!h || !h->pointer || memcmp(h->tag, "TREE", 4) != 0)
        return nullptr;
    return static_cast<tree *>(h->pointer);
}

node *as_node(const THB1_handle_t *h)
{
    if (!h || !h->pointer || memcmp(h->tag, "NODE", 4) != 0)
        return nullptr;
    return static_cast<node *>(h->pointer);
}

void set_handle(THB1_handle_t *h, void *p, const char *tag)
{
    if (!h)
        return;
    h->pointer = p;
    memcpy(h->tag, tag, 4);
}

void reset_head(tree *t)
{
    node *h = &t->headnode;
    memset(h, 0, sizeof *h);
    h->head = 1;
    h->right = h;
    h->rchild = 1;
    h->left = h;
    h->lchild = 0;
    t->headp = h;
}

node *successor(node *p)
{
    if (p->rchild) {
        p = p->right;
        while (p->lchild)
            p = p->left;
        return p;
    }
    return p->right;
}

node *predecessor(node *p)
{
    if (p->lchild) {
        p = p->left;
        while (p->rchild)
            p = p->right;
        return p;
    }
    return p->left;
}

// Rotations keep the threads: a child link that becomes empty turns into a
// thread to the node that moved up.
node *rotate_right(node *a)
{
    node *b = a->left;
    if (b->rchild) {
        a->left = b->right;
    } else {
        a->left = b;
        a->lchild = 0;
    }
    b->right = a;
    b->rchild = 1;
    return b;
}

node *rotate_left(node *a)
{
    node *b = a->right;
    if (b->lchild) {
        a->right = b->left;
    } else {
        a->right = b;
        a->rchild = 0;
    }
    b->left = a;
    b->lchild = 1;
    return b;
}

// Rebalances a node whose balance reached +2 or -2. Returns the new subtree
// root; *shorter tells whether the subtree lost height against its height
// before the imbalance (the deletion case).
node *rebalance(node *a, bool *shorter)
{
    if (a->balance > 0) {
        node *b = a->left;
        if (b->balance >= 0) {
            node *r = rotate_right(a);
            if (b->balance == 0) {
                a->balance = 1;
                b->balance = -1;
                *shorter = false;
            } else {
                a->balance = 0;
                b->balance = 0;
                *shorter = true;
            }
            return r;
        }
        node *c = b->right;
        a->left = rotate_left(b);
        node *r = rotate_right(a);
        a->balance = c->balance == 1 ? -1 : 0;
        b->balance = c->balance == -1 ? 1 : 0;
        c->balance = 0;
        *shorter = true;
        return r;
    }
    node *b = a->right;
    if (b->balance <= 0) {
        node *r = rotate_left(a);
        if (b->balance == 0) {
            a->balance = -1;
            b->balance = 1;
            *shorter = false;
        } else {
            a->balance = 0;
            b->balance = 0;
            *shorter = true;
        }
        return r;
    }
    node *c = b->left;
    a->right = rotate_right(b);
    node *r = rotate_left(a);
    a->balance = c->balance == -1 ? 1 : 0;
    b->balance = c->balance == 1 ? -1 : 0;
    c->balance = 0;
    *shorter = true;
    return r;
}

void hang(node *parent, bool left, node *child)
{
    if (left)
        parent->left = child;
    else
        parent->right = child;
}

void free_all(tree *t)
{
    node *h = &t->headnode;
    node *p = successor(h);
    while (p != h) {
        node *n = successor(p);
        if (t->release)
            t->release(p->item);
        free(p);
        p = n;
    }
    reset_head(t);
}

// Moves a position one item along the order; at either end the position
// stays where it is and the item is null.
uint32_t step(THB1_handle_t *handle, void **item, node *(*move)(node *))
{
    node *p = as_node(handle);
    if (!p)
        return STC1_BadObject;
    node *n = move(p);
    if (n->head) {
        if (item)
            *item = nullptr;
        return STC1_NotThere;
    }
    handle->pointer = n;
    if (item)
        *item = n->item;
    return STC1_Success;
}

} // namespace jvothb

using namespace jvothb;

JVO_API uint32_t THB1_Create(THB1_handle_t *handle, THB1_compare_t compare, THB1_key_t key, THB1_free_t release)
{
    if (!handle)
        return STC1_BadObject;
    memset(handle, 0, sizeof *handle);
    tree *t = static_cast<tree *>(calloc(1, sizeof(tree)));
    if (!t)
        return STC1_Shortage;
    t->compare = compare;
    t->key = key;
    t->release = release;
    reset_head(t);
    set_handle(handle, t, "TREE");
    return STC1_Success;
}

JVO_API uint32_t THB1_Insert(THB1_handle_t *handle, THB1_handle_t *out, void *item, int replace)
{
    tree *t = as_tree(handle);
    if (!t)
        return STC1_BadObject;
    node *h = &t->headnode;
    const void *key = t->key(item);

    node *path[max_depth];
    bool dir[max_depth];   // true: went left
    int depth = 0;
    path[depth] = h;
    dir[depth++] = true;
    node *p = h->lchild ? h->left : nullptr;
    node *parent = h;
    bool left = true;
    while (p) {
        int c = t->compare(key, t->key(p->item));
        if (c == 0) {
            if (!replace)
                return STC1_Duplicate;
            void *old = p->item;
            p->item = item;
            if (t->release && old != item)
                t->release(old);
            set_handle(out, p, "NODE");
            return STC1_Success;
        }
        parent = p;
        left = c < 0;
        path[depth] = p;
        dir[depth++] = left;
        if (left ? !p->lchild : !p->rchild)
            break;
        p = left ? p->left : p->right;
    }

    node *n = static_cast<node *>(calloc(1, sizeof(node)));
    if (!n)
        return STC1_Shortage;
    n->item = item;
    if (left) {
        n->left = parent->left;    // the parent's predecessor thread moves down
        n->right = parent;
        parent->left = n;
        parent->lchild = 1;
    } else {
        n->right = parent->right;
        n->left = parent;
        parent->right = n;
        parent->rchild = 1;
    }
    set_handle(out, n, "NODE");

    // walk back up: the subtree on the path grew by one level
    for (int i = depth - 1; i >= 1; i--) {
        node *a = path[i];
        a->balance = int8_t(a->balance + (dir[i] ? 1 : -1));
        if (a->balance == 0)
            break;
        if (a->balance == 1 || a->balance == -1)
            continue;
        bool shorter;
        node *r = rebalance(a, &shorter);
        hang(path[i - 1], dir[i - 1], r);
        break;
    }
    return STC1_Success;
}

JVO_API uint32_t THB1_Find(THB1_handle_t *handle, THB1_handle_t *out, const void *key, void **item)
{
    tree *t = as_tree(handle);
    if (!t)
        return STC1_BadObject;
    node *h = &t->headnode;
    node *p = h->lchild ? h->left : nullptr;
    while (p) {
        int c = t->compare(key, t->key(p->item));
        if (c == 0) {
            set_handle(out, p, "NODE");
            if (item)
                *item = p->item;
            return STC1_Success;
        }
        if (c < 0)
            p = p->lchild ? p->left : nullptr;
        else
            p = p->rchild ? p->right : nullptr;
    }
    if (item)
        *item = nullptr;
    return STC1_NotThere;
}

JVO_API uint32_t THB1_Delete(THB1_handle_t *handle, const void *key)
{
    tree *t = as_tree(handle);
    if (!t)
        return STC1_BadObject;
    node *h = &t->headnode;

    node *path[max_depth];
    bool dir[max_depth];
    int depth = 0;
    path[depth] = h;
    dir[depth++] = true;
    node *x = h->lchild ? h->left : nullptr;
    while (x) {
        int c = t->compare(key, t->key(x->item));
        if (c == 0)
            break;
        bool left = c < 0;
        if (left ? !x->lchild : !x->rchild)
            return STC1_NotThere;
        path[depth] = x;
        dir[depth++] = left;
        x = left ? x->left : x->right;
    }
    if (!x)
        return STC1_NotThere;

    void *removed = x->item;
    // the node to unlink: x itself when it is a leaf, else its neighbour on
    // the higher side, whose item x takes over
    node *v = x;
    if (x->balance > 0) {
        path[depth] = x;
        dir[depth++] = true;
        v = x->left;
        while (v->rchild) {
            path[depth] = v;
            dir[depth++] = false;
            v = v->right;
        }
        x->item = v->item;
    } else if (x->rchild) {
        path[depth] = x;
        dir[depth++] = false;
        v = x->right;
        while (v->lchild) {
            path[depth] = v;
            dir[depth++] = true;
            v = v->left;
        }
        x->item = v->item;
    }

    node *parent = path[depth - 1];
    bool left = dir[depth - 1];
    if (v->lchild) {
        // only a left subtree: its last node's successor thread skips v
        node *m = v->left;
        while (m->rchild)
            m = m->right;
        m->right = v->right;
        hang(parent, left, v->left);
    } else if (v->rchild) {
        node *m = v->right;
        while (m->lchild)
            m = m->left;
        m->left = v->left;
        hang(parent, left, v->right);
    } else if (left) {
        parent->left = v->left;
        parent->lchild = 0;
    } else {
        parent->right = v->right;
        parent->rchild = 0;
    }
    free(v);

    // walk back up: the subtree on the path lost one level
    for (int i = depth - 1; i >= 1; i--) {
        node *a = path[i];
        a->balance = int8_t(a->balance + (dir[i] ? -1 : 1));
        if (a->balance == 1 || a->balance == -1)
            break;   // its height did not change
        if (a->balance == 0)
            continue;
        bool shorter;
        node *r = rebalance(a, &shorter);
        hang(path[i - 1], dir[i - 1], r);
        if (!shorter)
            break;
    }
    if (t->release)
        t->release(removed);
    return STC1_Success;
}

JVO_API uint32_t THB1_Reset(THB1_handle_t *handle, THB1_handle_t *out)
{
    tree *t = as_tree(handle);
    if (!t || !out)
        return STC1_BadObject;
    set_handle(out, &t->headnode, "NODE");
    return STC1_Success;
}

JVO_API uint32_t THB1_Next(THB1_handle_t *handle, void **item)
{
    return step(handle, item, successor);
}

JVO_API uint32_t THB1_Prior(THB1_handle_t *handle, void **item)
{
    return step(handle, item, predecessor);
}

JVO_API uint32_t THB1_Empty(THB1_handle_t *handle)
{
    tree *t = as_tree(handle);
    if (!t)
        return STC1_BadObject;
    free_all(t);
    return STC1_Success;
}

JVO_API uint32_t THB1_Destroy(THB1_handle_t *handle)
{
    tree *t = as_tree(handle);
    if (!t)
        return STC1_BadObject;
    free_all(t);
    free(t);
    memset(handle, 0, sizeof *handle);
    return STC1_Success;
}
