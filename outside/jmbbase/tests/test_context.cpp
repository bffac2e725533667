// The context block, storage that names its allocator, and handle aliases.
#include "jmbbase.h"
#include "jmbctx.h"
#include "ras1.h"
#include <gtest/gtest.h>
#include <stdlib.h>
#include <string.h>
#include <string>
#include <thread>
#include <vector>

TEST(JmbContext, OneBlockPerProcessWithItsServicesWhileSetUp)
{
    ASSERT_NE(nullptr, _ctx1ab);
    JMB_Context *ctx = *_ctx1ab;
    ASSERT_NE(nullptr, ctx);
    EXPECT_EQ(nullptr, ctx->services) << "no data-server context yet";
    char area[16];
    memset(area, 0x55, sizeof area);
    ASSERT_EQ(0u, jmbcxini(area));
    uint32_t token;
    memcpy(&token, area, 4);
    EXPECT_NE(0u, token);
    EXPECT_EQ(4u, jmbcxini(area)) << "one context per process";
    ASSERT_NE(nullptr, ctx->services);

    setenv("JMB_TRACEFILTER", "ALL", 1);
    setenv("RVJ_NCS", "YES", 1);
    const char *value = nullptr;
    EXPECT_EQ(0u, ctx->services->get_parameter("TRACEFILTER", &value));
    EXPECT_STREQ("ALL", value);
    EXPECT_EQ(0u, ctx->services->get_parameter("NCS", &value)) << "RVJ_ after JMB_";
    EXPECT_EQ(0u, ctx->services->get_parameter("JMB_TRACEFILTER", &value)) << "a prefixed name as it stands";
    EXPECT_EQ(5u, ctx->services->get_parameter("NOSUCH", &value));
    EXPECT_EQ(0u, ctx->services->test_parameter("NCS", "YES"));
    EXPECT_NE(0u, ctx->services->test_parameter("NCS", "NO"));

    // Storage still held when the context ends is reported by its allocator.
    std::string trace;
    RAS1_RegisterStore("CAPT", 4, &trace,
                       [](void *user, const char *t, uint32_t n, RAS1_epb_t *, uint32_t) -> uint32_t {
                           static_cast<std::string *>(user)->append(t, n);
                           return 0;
                       },
                       RAS1_ERROR);
    void *held = jmbdsmal(100, "vpm1.c", 42);
    EXPECT_EQ(2u, jmbcxtrm(token + 1));
    EXPECT_EQ(0u, jmbcxtrm(token));
    EXPECT_NE(std::string::npos, trace.find("Storage not released: 100 bytes from vpm1.c line 42")) << trace;
    jmbdsfre(held, "vpm1.c", 43);
    EXPECT_EQ(nullptr, ctx->services);
    EXPECT_EQ(ctx, *_ctx1ab) << "the block outlives the context";
}

TEST(JmbStorage, ZeroFilledAndNamedUntilReleasedOnce)
{
    unsigned char *p = static_cast<unsigned char *>(jmbdsmal(100, "vpm1.c", 42));
    ASSERT_NE(nullptr, p);
    for (int i = 0; i < 100; ++i)
        ASSERT_EQ(0, p[i]);
    void *q = jmbdsmal(8, "vst1.c", 7);
    struct seen { std::string source; uint32_t line; size_t size; };
    std::vector<seen> held;
    auto report = [](void *user, const char *source, uint32_t line, size_t size) {
        static_cast<std::vector<seen> *>(user)->push_back({source, line, size});
    };
    EXPECT_EQ(2u, jmbdslst(report, &held));
    bool named = false;
    for (auto &s : held)
        named |= s.source == "vpm1.c" && s.line == 42 && s.size == 100;
    EXPECT_TRUE(named);
    EXPECT_EQ(0u, jmbdsfre(p, "vpm1.c", 50));
    EXPECT_EQ(1u, jmbdsfre(p, "vpm1.c", 51)) << "a second release is refused";
    int local;
    EXPECT_EQ(1u, jmbdsfre(&local, "x.c", 1)) << "an address never given out";
    EXPECT_EQ(0u, jmbdsfre(q, "vst1.c", 8));
    EXPECT_EQ(0u, jmbdslst(nullptr, nullptr));
}

namespace {
// An object with an eye-catcher, a check number and an alias word.
struct object {
    JMB_ObjectHead head;
    uint32_t alias;
};
JMB_Handle handle_of(object &o) { return JMB_Handle{JMB_CheckWord(o.head.check, o.head.type), &o}; }
constexpr int32_t alias_word = offsetof(object, alias);
} // namespace

TEST(JmbAliases, ResolveOnlyLiveObjectsOfTheirKind)
{
    object path{{{'V', 'P', 'A', '1'}, 11, JMB_TYPE_PATH}, 0};
    JMB_Handle h = handle_of(path), out;
    uint32_t alias = 0;
    ASSERT_EQ(0u, jmbdsbah(&alias, &h));
    EXPECT_NE(0u, alias);
    EXPECT_NE((uint32_t)(uintptr_t)&path, alias);
    path.alias = alias;
    ASSERT_EQ(0u, jmbdsbha(alias, &out, "VPA1", alias_word));
    EXPECT_EQ(&path, out.object);
    EXPECT_EQ(h.check, out.check);

    struct { const char *what; const char *eye; int32_t word; uint32_t alias_kept; uint16_t check; } refused[] = {
        {"another kind", "VRQ1", alias_word, alias, 11},
        {"alias word cleared", "VPA1", alias_word, 0, 11},
        {"object destroyed", "VPA1", alias_word, alias, JMB_CHECK_DESTROYED},
    };
    for (auto &r : refused) {
        path.alias = r.alias_kept;
        path.head.check = r.check;
        EXPECT_EQ(2u, jmbdsbha(alias, &out, r.eye, r.word)) << r.what;
        EXPECT_EQ(nullptr, out.object) << r.what;
    }
    path.head.check = 11;
    path.alias = 0;
    EXPECT_EQ(0u, jmbdsbha(alias, &out, "VPA1", JMB_NO_ALIAS_WORD)) << "rowsets keep no alias word";

    ASSERT_EQ(0u, jmbdsrah(alias));
    EXPECT_EQ(2u, jmbdsrah(alias));
    EXPECT_EQ(2u, jmbdsbha(alias, &out, "VPA1", JMB_NO_ALIAS_WORD)) << "a released alias";
    uint32_t again = 0;
    ASSERT_EQ(0u, jmbdsbah(&again, &h)) << "the slot is reused";
    EXPECT_NE(alias, again) << "with another generation";
    EXPECT_EQ(2u, jmbdsbha(alias, &out, "VPA1", JMB_NO_ALIAS_WORD));
    EXPECT_EQ(2u, jmbdsbha(0, &out, "VPA1", JMB_NO_ALIAS_WORD));
    EXPECT_EQ(2u, jmbdsbha(0x7FFFF, &out, "VPA1", JMB_NO_ALIAS_WORD));
}

TEST(JmbAliases, ConcurrentMakersGetDistinctAliases)
{
    object o{{{'R', 'S', 'D', 'S'}, 3, 0}, 0};
    JMB_Handle h = handle_of(o);
    std::vector<std::vector<uint32_t>> made(8);
    std::vector<std::thread> threads;
    for (auto &list : made)
        threads.emplace_back([&list, &h] {
            for (int i = 0; i < 500; ++i) {
                uint32_t a = 0;
                if (jmbdsbah(&a, &h) == 0)
                    list.push_back(a);
                if (i % 2 && !list.empty()) {
                    jmbdsrah(list.back());
                    list.pop_back();
                }
            }
        });
    for (auto &t : threads)
        t.join();
    std::vector<uint32_t> all;
    for (auto &l : made)
        all.insert(all.end(), l.begin(), l.end());
    std::sort(all.begin(), all.end());
    EXPECT_EQ(all.end(), std::adjacent_find(all.begin(), all.end())) << "no alias live twice";
    JMB_Handle out;
    for (uint32_t a : all)
        ASSERT_EQ(0u, jmbdsbha(a, &out, "RSDS", JMB_NO_ALIAS_WORD));
}
