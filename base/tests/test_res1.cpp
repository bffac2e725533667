// Tests of the logical resources: handles that go stale with their block's
// generation, types that do not mix, owners that go after their children,
// and use counts that hold under concurrent use.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "bss1.h"
#include "crf1.h"
#include "res1.h"
#include "testenv.h"

namespace {

std::vector<std::string> destroyed;

void note(void *data) { destroyed.push_back(static_cast<const char *>(data)); }

RES1_handle_t type_of(const char *name, RES1_destructor_t d = note)
{
    RES1_handle_t t = 0;
    EXPECT_EQ(RES1_Register(&t, d, name, 0), 0u);
    EXPECT_NE(t, 0u);
    return t;
}

} // namespace

TEST(Resources, StaleHandlesAreRejectedAfterTheBlockIsReused)
{
    RES1_handle_t type = type_of("test_a");
    RES1_handle_t first = 0;
    ASSERT_EQ(RES1_Create(&first, type, 0, (void *)"first"), 0u);
    EXPECT_EQ(RES1_Destroy(first), 0u);
    EXPECT_TRUE(destroyed.empty()) << "the creator still holds its use";
    EXPECT_EQ(RES1_Drop(first), 0u);
    EXPECT_EQ(destroyed, (std::vector<std::string>{"first"}));

    RES1_handle_t second = 0;
    ASSERT_EQ(RES1_Create(&second, type, 0, (void *)"second"), 0u);
    EXPECT_EQ(second & 0xFFFFF, first & 0xFFFFF) << "the freed block is reused";
    EXPECT_NE(second, first);

    void *data = (void *)1;
    EXPECT_EQ(RES1_Use(first, type, &data), (uint32_t)STC1_NotThere);
    EXPECT_EQ(data, nullptr);
    EXPECT_EQ(RES1_Drop(first), (uint32_t)STC1_NotThere);
    EXPECT_EQ(RES1_Destroy(first), (uint32_t)STC1_NotThere);
    EXPECT_EQ(RES1_Use(0x12345678, type, &data), (uint32_t)STC1_NotThere);
    EXPECT_EQ(RES1_Use(0xFFFFFFFF, type, &data), (uint32_t)STC1_NotThere);

    ASSERT_EQ(RES1_Use(second, type, &data), 0u);
    EXPECT_STREQ(static_cast<const char *>(data), "second");
    EXPECT_EQ(RES1_Drop(second), 0u);
    EXPECT_EQ(destroyed.size(), 1u);
}

TEST(Resources, TypesDoNotMix)
{
    RES1_handle_t a = type_of("test_a");
    RES1_handle_t b = type_of("test_b");
    RES1_handle_t r = 0;
    ASSERT_EQ(RES1_Create(&r, a, 0, (void *)"r"), 0u);
    void *data = (void *)1;
    EXPECT_EQ(RES1_Use(r, b, &data), (uint32_t)STC1_Authority);
    EXPECT_EQ(data, nullptr);

    // Statuses on type handles and bad arguments.
    EXPECT_EQ(RES1_Drop(a), (uint32_t)STC1_BadObject);
    EXPECT_EQ(RES1_Destroy(a), (uint32_t)STC1_BadObject);
    RES1_handle_t x = 0;
    EXPECT_EQ(RES1_Create(&x, r, 0, nullptr), (uint32_t)STC1_BadObject) << "a resource is no type";
    EXPECT_EQ(RES1_Create(&x, a, 0x0BADF00D, nullptr), (uint32_t)STC1_BadArgument) << "owner not valid";

    // The refused use left the count as it was: one destroy and one drop end it.
    EXPECT_EQ(RES1_Destroy(r), 0u);
    EXPECT_EQ(RES1_Destroy(r), (uint32_t)STC1_Warning);
    EXPECT_EQ(RES1_Drop(r), 0u);
    EXPECT_EQ(destroyed, (std::vector<std::string>{"r"}));
}

TEST(Resources, OwnersGoAfterAllTheyOwn)
{
    RES1_handle_t type = type_of("test_tree");
    RES1_handle_t owner = 0, c1 = 0, c2 = 0, grandchild = 0;
    ASSERT_EQ(RES1_Create(&owner, type, 0, (void *)"owner"), 0u);
    ASSERT_EQ(RES1_Create(&c1, type, owner, (void *)"c1"), 0u);
    ASSERT_EQ(RES1_Create(&c2, type, owner, (void *)"c2"), 0u);
    ASSERT_EQ(RES1_Create(&grandchild, type, c1, (void *)"grandchild"), 0u);
    EXPECT_EQ(RES1_Drop(owner), 0u);   // only the children keep the owner now

    EXPECT_EQ(RES1_Destroy(owner), 0u);
    EXPECT_TRUE(destroyed.empty());
    EXPECT_EQ(RES1_Destroy(c2), (uint32_t)STC1_Warning) << "marked with its owner";

    // A resource created under an owner that is being destroyed goes at once
    // when its creator lets go.
    RES1_handle_t late = 0;
    ASSERT_EQ(RES1_Create(&late, type, c1, (void *)"late"), 0u);
    EXPECT_EQ(RES1_Destroy(late), (uint32_t)STC1_Warning);
    EXPECT_EQ(RES1_Drop(late), 0u);
    EXPECT_EQ(destroyed, (std::vector<std::string>{"late"}));

    EXPECT_EQ(RES1_Drop(c1), 0u);
    EXPECT_EQ(destroyed.size(), 1u) << "c1 waits for its grandchild";
    EXPECT_EQ(RES1_Drop(grandchild), 0u);
    EXPECT_EQ(destroyed, (std::vector<std::string>{"late", "grandchild", "c1"}));
    EXPECT_EQ(RES1_Drop(c2), 0u);
    EXPECT_EQ(destroyed, (std::vector<std::string>{"late", "grandchild", "c1", "c2", "owner"}));
    for (RES1_handle_t h : {owner, c1, c2, grandchild, late})
        EXPECT_EQ(RES1_Drop(h), (uint32_t)STC1_NotThere);
}

TEST(Resources, UseCountsHoldUnderConcurrentUse)
{
    static std::atomic<int> ends{0};
    RES1_handle_t type = type_of("test_mt", [](void *) { ++ends; });
    std::vector<RES1_handle_t> handles(64);
    for (auto &h : handles)
        ASSERT_EQ(RES1_Create(&h, type, 0, &handles), 0u);
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&] {
            for (int round = 0; round < 2000; ++round)
                for (RES1_handle_t h : handles) {
                    void *d = nullptr;
                    if (RES1_Use(h, type, &d) == 0)
                        RES1_Drop(h);
                }
        });
    // Meanwhile the first half goes away, creating and dropping new ones.
    for (size_t i = 0; i < handles.size() / 2; ++i) {
        RES1_Destroy(handles[i]);
        RES1_Drop(handles[i]);
        RES1_handle_t n = 0;
        ASSERT_EQ(RES1_Create(&n, type, 0, nullptr), 0u);
        RES1_Destroy(n);
        RES1_Drop(n);
    }
    for (auto &t : threads)
        t.join();
    EXPECT_EQ(ends, 64);
    for (size_t i = handles.size() / 2; i < handles.size(); ++i) {
        EXPECT_EQ(RES1_Destroy(handles[i]), 0u);
        EXPECT_EQ(RES1_Drop(handles[i]), 0u);
    }
    EXPECT_EQ(ends, 96);
}

TEST(Resources, ConsoleShowsTypesAndActiveResources)
{
    RES1_handle_t type = type_of("test_shown");
    RES1_handle_t r = 0;
    ASSERT_EQ(RES1_Create(&r, type, 0, nullptr), 0u);
    uint32_t s = 0;
    ASSERT_EQ(CRF1_New(&s), 0u);
    uint32_t rc = 0;
    std::string out = testenv::console_line(s, "res1", &rc);
    ASSERT_EQ(rc, 0u);
    EXPECT_NE(out.find("           Index: "), std::string::npos) << out;
    EXPECT_NE(out.find("test_shown::0x"), std::string::npos) << out;
    EXPECT_NE(out.find(", debug=0, pendingDestroy=0, activeResources=1\n"), std::string::npos) << out;

    out = testenv::console_line(s, "res1 test_shown nosuch", &rc);
    ASSERT_EQ(rc, 0u);
    char line[64];
    snprintf(line, sizeof line, "test_shown::0x%08X::", r);
    EXPECT_NE(out.find(line), std::string::npos) << out;
    EXPECT_NE(out.find("nosuch not found\n"), std::string::npos) << out;
}

TEST(Resources, DebuggedTypesTraceEveryStep)
{
    RES1_handle_t quiet = type_of("test_quiet", nullptr);
    RES1_handle_t type = type_of("test_dbg", nullptr);
    ASSERT_EQ(BSS1_ConfigSet(nullptr, "RES1_DEBUG", "other TEST_DBG", -1), 0u);
    RES1_handle_t r = 0, q = 0;
    ASSERT_EQ(RES1_Create(&r, type, 0, nullptr), 0u);
    ASSERT_EQ(RES1_Create(&q, quiet, 0, nullptr), 0u);
    void *data = nullptr;
    ASSERT_EQ(RES1_Use(r, type, &data), 0u);
    ASSERT_EQ(RES1_Drop(r), 0u);
    ASSERT_EQ(RES1_Destroy(r), 0u);
    ASSERT_EQ(RES1_Drop(r), 0u);
    RES1_Destroy(q);
    RES1_Drop(q);

    // The trace keeps its recent lines; the console shows them.
    uint32_t s = 0;
    ASSERT_EQ(CRF1_New(&s), 0u);
    std::string out = testenv::console_line(s, "ras1 log");
    for (const char *step : {"debug active", "created, owner=00000000", "use", "drop", "destruction scheduled",
                             "destruction underway", "destroyed"}) {
        std::string line = std::string(", ") + step + "\n";
        size_t n = 0;
        for (size_t at = out.find("test_dbg::"); at != std::string::npos; at = out.find("test_dbg::", at + 1)) {
            size_t eol = out.find('\n', at);
            if (out.compare(eol + 1 - line.size(), line.size(), line) == 0)
                ++n;
        }
        EXPECT_EQ(n, step == std::string("drop") ? 2u : 1u) << step << "\n" << out;
    }
    EXPECT_EQ(out.find("test_quiet::"), std::string::npos) << out;
}
