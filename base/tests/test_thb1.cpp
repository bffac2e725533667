// The threaded balanced tree: ordering, AVL balance and threads after inserts
// and deletes, stepping both ways from the head, replacement and the free
// routine, and the handle checks.
#include "thb1_int.h"
#include "stc1.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <vector>

namespace {

using jvothb::node;
using jvothb::tree;

struct item {
    int key;
    int version;
};

int compare(const void *a, const void *b)
{
    int x = *static_cast<const int *>(a), y = *static_cast<const int *>(b);
    return (x > y) - (x < y);
}
const void *key_of(const void *i) { return &static_cast<const item *>(i)->key; }

std::vector<item *> freed;
void release(void *i) { freed.push_back(static_cast<item *>(i)); }

// Checks balance factors, heights, order and every thread of the subtree;
// returns its height. lo/hi: the nodes that its leftmost/rightmost threads
// must designate.
int check(const node *n, const node *lo, const node *hi, std::vector<int> &order)
{
    int hl = 0, hr = 0;
    if (n->lchild)
        hl = check(n->left, lo, n, order);
    else
        EXPECT_EQ(n->left, lo) << "left thread of " << static_cast<item *>(n->item)->key;
    order.push_back(static_cast<item *>(n->item)->key);
    if (n->rchild)
        hr = check(n->right, n, hi, order);
    else
        EXPECT_EQ(n->right, hi) << "right thread of " << static_cast<item *>(n->item)->key;
    EXPECT_EQ(n->balance, hl - hr) << "balance of " << static_cast<item *>(n->item)->key;
    EXPECT_LE(std::abs(hl - hr), 1);
    return 1 + std::max(hl, hr);
}

// Height of the whole tree after a full structural check against the keys.
int check_tree(THB1_handle_t *h, std::vector<int> want)
{
    const tree *t = static_cast<const tree *>(h->pointer);
    const node *head = &t->headnode;
    EXPECT_EQ(head->right, head);
    EXPECT_EQ(head->rchild, 1);
    std::vector<int> order;
    int height = 0;
    if (head->lchild)
        height = check(head->left, head, head, order);
    else
        EXPECT_EQ(head->left, head);
    std::sort(want.begin(), want.end());
    EXPECT_EQ(order, want);
    return height;
}

struct Tree : testing::Test {
    THB1_handle_t t{};
    std::vector<item> items;
    void SetUp() override
    {
        freed.clear();
        ASSERT_EQ(THB1_Create(&t, compare, key_of, release), 0u);
    }
    void TearDown() override
    {
        if (t.pointer)
            THB1_Destroy(&t);
    }
    void insert_keys(const std::vector<int> &keys)
    {
        items.reserve(keys.size() + 16);
        for (int k : keys) {
            items.push_back({k, 0});
            ASSERT_EQ(THB1_Insert(&t, nullptr, &items.back(), 0), 0u);
        }
    }
    std::vector<int> walk(bool forward)
    {
        THB1_handle_t n;
        EXPECT_EQ(THB1_Reset(&t, &n), 0u);
        std::vector<int> keys;
        void *i;
        while ((forward ? THB1_Next(&n, &i) : THB1_Prior(&n, &i)) == 0)
            keys.push_back(static_cast<item *>(i)->key);
        EXPECT_EQ(i, nullptr);
        return keys;
    }
};

TEST_F(Tree, AscendingInsertsStayBalancedAndOrdered)
{
    std::vector<int> keys;
    for (int k = 1; k <= 1000; k++)
        keys.push_back(k);
    insert_keys(keys);
    int height = check_tree(&t, keys);
    EXPECT_LT(height, 15);
    EXPECT_EQ(walk(true), keys);
    std::vector<int> rev(keys.rbegin(), keys.rend());
    EXPECT_EQ(walk(false), rev);
}

TEST_F(Tree, RandomInsertsAndDeletesKeepBalanceAndThreads)
{
    std::mt19937 rng(12345);
    std::vector<int> keys(2000);
    for (int i = 0; i < 2000; i++)
        keys[i] = i * 3;
    std::shuffle(keys.begin(), keys.end(), rng);
    insert_keys(keys);
    check_tree(&t, keys);

    std::vector<int> gone(keys.begin(), keys.begin() + 1500);
    std::vector<int> kept(keys.begin() + 1500, keys.end());
    for (size_t i = 0; i < gone.size(); i++) {
        ASSERT_EQ(THB1_Delete(&t, &gone[i]), 0u) << gone[i];
        ASSERT_EQ(freed.back()->key, gone[i]) << "the removed item goes to the free routine";
        if (i % 100 == 0) {
            std::vector<int> left(gone.begin() + long(i) + 1, gone.end());
            left.insert(left.end(), kept.begin(), kept.end());
            check_tree(&t, left);
        }
    }
    EXPECT_EQ(freed.size(), 1500u);
    check_tree(&t, kept);
    std::sort(kept.begin(), kept.end());
    EXPECT_EQ(walk(true), kept);

    int missing = 1;
    EXPECT_EQ(THB1_Delete(&t, &missing), uint32_t(STC1_NotThere));
    EXPECT_EQ(THB1_Delete(&t, &gone[0]), uint32_t(STC1_NotThere));
}

TEST_F(Tree, DeletingTheRootOfThreeNodes)
{
    insert_keys({2, 1, 3});
    int root = 2;
    ASSERT_EQ(THB1_Delete(&t, &root), 0u);
    check_tree(&t, {1, 3});
    EXPECT_EQ(walk(true), (std::vector<int>{1, 3}));
    EXPECT_EQ(walk(false), (std::vector<int>{3, 1}));
    for (int k : {1, 3})
        ASSERT_EQ(THB1_Delete(&t, &k), 0u);
    check_tree(&t, {});
    EXPECT_TRUE(walk(true).empty());
}

TEST_F(Tree, FindStepAndReplace)
{
    insert_keys({10, 20, 30, 40});
    THB1_handle_t n;
    void *found = nullptr;
    int k = 20;
    ASSERT_EQ(THB1_Find(&t, &n, &k, &found), 0u);
    EXPECT_EQ(static_cast<item *>(found)->key, 20);
    void *i;
    ASSERT_EQ(THB1_Next(&n, &i), 0u);
    EXPECT_EQ(static_cast<item *>(i)->key, 30);
    ASSERT_EQ(THB1_Prior(&n, &i), 0u);
    ASSERT_EQ(THB1_Prior(&n, &i), 0u);
    EXPECT_EQ(static_cast<item *>(i)->key, 10);
    EXPECT_EQ(THB1_Prior(&n, &i), uint32_t(STC1_NotThere));
    EXPECT_EQ(THB1_Next(&n, &i), 0u) << "the handle stayed on the first node";
    EXPECT_EQ(static_cast<item *>(i)->key, 20);
    k = 25;
    EXPECT_EQ(THB1_Find(&t, &n, &k, &found), uint32_t(STC1_NotThere));

    item newer{30, 1};
    EXPECT_EQ(THB1_Insert(&t, &n, &newer, 0), uint32_t(STC1_Duplicate));
    EXPECT_TRUE(freed.empty());
    ASSERT_EQ(THB1_Insert(&t, &n, &newer, 1), 0u);
    ASSERT_EQ(freed.size(), 1u);
    EXPECT_EQ(freed[0]->key, 30);
    EXPECT_EQ(freed[0]->version, 0);
    ASSERT_EQ(THB1_Next(&n, &i), 0u);
    EXPECT_EQ(static_cast<item *>(i)->key, 40);
    k = 30;
    ASSERT_EQ(THB1_Find(&t, nullptr, &k, &found), 0u);
    EXPECT_EQ(found, &newer);
}

TEST_F(Tree, EmptyAndDestroyFreeEveryItem)
{
    insert_keys({5, 3, 8, 1});
    ASSERT_EQ(THB1_Empty(&t), 0u);
    EXPECT_EQ(freed.size(), 4u);
    check_tree(&t, {});
    insert_keys({7, 9});
    check_tree(&t, {7, 9});
    ASSERT_EQ(THB1_Destroy(&t), 0u);
    EXPECT_EQ(freed.size(), 6u);
    EXPECT_EQ(t.pointer, nullptr);
}

TEST_F(Tree, WrongHandlesAreRefused)
{
    insert_keys({1});
    THB1_handle_t n;
    ASSERT_EQ(THB1_Reset(&t, &n), 0u);
    int k = 1;
    void *i;
    item other{2, 0};
    EXPECT_EQ(THB1_Insert(&n, nullptr, &other, 0), uint32_t(STC1_BadObject));
    EXPECT_EQ(THB1_Find(&n, nullptr, &k, &i), uint32_t(STC1_BadObject));
    EXPECT_EQ(THB1_Delete(&n, &k), uint32_t(STC1_BadObject));
    EXPECT_EQ(THB1_Empty(&n), uint32_t(STC1_BadObject));
    EXPECT_EQ(THB1_Destroy(&n), uint32_t(STC1_BadObject));
    EXPECT_EQ(THB1_Next(&t, &i), uint32_t(STC1_BadObject));
    EXPECT_EQ(THB1_Prior(&t, &i), uint32_t(STC1_BadObject));
    THB1_handle_t null{};
    EXPECT_EQ(THB1_Reset(&null, &n), uint32_t(STC1_BadObject));
    check_tree(&t, {1});
}

} // namespace
