// File-system interface: absolute paths, file information, and directory
// lists with the pattern rules (resumption after '*' never moves back).
#include <gtest/gtest.h>

#include "fsi1.h"
#include "testenv.h"

#include <climits>
#include <cstring>
#include <fstream>
#include <set>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace {

std::string cwd()
{
    char buf[PATH_MAX];
    return getcwd(buf, sizeof buf) ? buf : "";
}

TEST(Fsi1, AbsolutePaths)
{
    ASSERT_EQ(mkdir("one", 0755), 0);
    ASSERT_EQ(mkdir("one/two", 0755), 0);
    std::string base = cwd();
    ASSERT_EQ(FSI1_SetPath("one/two"), 0u);
    const struct { const char *in; std::string out; } cases[] = {
        {"../name", base + "/one/name"},
        {"../../x/y", base + "/x/y"},
        {".", base + "/one/two"},
        {"./f", base + "/one/two/f"},
        {"rel/f", base + "/one/two/rel/f"},
        {"/abs/../kept", "/abs/../kept"},
    };
    char out[FSI1_PATHMAX + 1];
    for (const auto &c : cases) {
        EXPECT_EQ(FSI1_AbsolutePath(c.in, out, sizeof out), 0u) << c.in;
        EXPECT_EQ(std::string(out), c.out) << c.in;
    }
    EXPECT_EQ(FSI1_CurrentPath(out, sizeof out), 0u);
    EXPECT_EQ(std::string(out), base + "/one/two");
    char small[4];
    EXPECT_EQ(FSI1_AbsolutePath("/abcd", small, sizeof small), 8u);
    EXPECT_EQ(FSI1_AbsolutePath("x", small, sizeof small), 8u);
    EXPECT_STREQ(small, "");
    EXPECT_EQ(FSI1_SetPath("/no/such/dir"), 6u);
}

TEST(Fsi1, QueryInfoAndTheProgramsDirectory)
{
    std::ofstream("file.txt") << "hello";
    FSI1_info_t info;
    ASSERT_EQ(FSI1_QueryInfo("file.txt", &info), 0u);
    EXPECT_EQ(std::string(info.path), cwd() + "/file.txt");
    EXPECT_STREQ(info.path + info.name_offset, "file.txt");
    EXPECT_EQ(info.size_low, 5u);
    EXPECT_EQ(info.flags & FSI1_DIRECTORY, 0u);
    EXPECT_NEAR(double(info.modified), double(time(nullptr)), 60.0);
    ASSERT_EQ(FSI1_QueryInfo(".", &info), 0u);
    EXPECT_EQ(info.flags & FSI1_DIRECTORY, FSI1_DIRECTORY);
    EXPECT_EQ(FSI1_QueryInfo("missing", &info), 6u);
    EXPECT_EQ(FSI1_QueryInfo("f*", &info), 4u);
    EXPECT_EQ(FSI1_QueryInfo(std::string(300, 'x').c_str(), &info), 8u);

    char dir[FSI1_PATHMAX + 1];
    ASSERT_EQ(FSI1_ExecutablePath(dir, sizeof dir), 0u);
    std::string exe = testenv::self();
    ASSERT_FALSE(exe.empty());
    EXPECT_EQ(dir, exe.substr(0, exe.rfind('/')));
}

std::set<std::string> list(const char *pattern, uint32_t *status = nullptr)
{
    std::set<std::string> names;
    FSI1_list_t h;
    uint32_t rc = FSI1_NewList(&h, pattern, 0);
    if (status)
        *status = rc;
    if (rc)
        return names;
    FSI1_info_t info;
    while (FSI1_FetchList(&h, &info) == 0)
        names.insert(info.path + info.name_offset);
    EXPECT_EQ(FSI1_DeleteList(&h), 0u);
    return names;
}

TEST(Fsi1, PatternLists)
{
    ASSERT_EQ(mkdir("d", 0755), 0);
    for (const char *n : {"xabc", "aaxc", "abcabc", "a.log", "B.LOG", "x.log.txt", "abc", "abz", "Bcd", "cde",
                          "-a", "dog"})
        std::ofstream(std::string("d/") + n) << n;
    using S = std::set<std::string>;
    const struct { const char *pattern; S names; } cases[] = {
        {"d/*a?c", S{"xabc", "abc"}},          // neither aaxc nor abcabc: no moving back
        {"d/*.log", S{"a.log", "B.LOG"}},
        {"d/ab*", S{"abc", "abz", "abcabc"}},
        {"d/[a-c]*", S{"aaxc", "abcabc", "a.log", "B.LOG", "abc", "abz", "Bcd", "cde"}},
        {"d/?b?", S{"abc", "abz"}},
        {"d/[dx]*", S{"xabc", "x.log.txt", "dog"}},
        {"d/nothing*", S{}},
    };
    for (const auto &c : cases)
        EXPECT_EQ(list(c.pattern), c.names) << c.pattern;
    S all = list("d");
    EXPECT_TRUE(all.count("dog") && all.count("-a"));
}

TEST(Fsi1, BadPatternsAndHandles)
{
    ASSERT_EQ(mkdir("d", 0755), 0);
    ASSERT_EQ(mkdir("d/e", 0755), 0);
    std::ofstream("d/f") << "x";
    const struct { const char *pattern; uint32_t status; } cases[] = {
        {"d*/e", 4}, {"d/[ab", 3}, {"d/a?b?c?d?e?f?g?h?i", 5}, {"nowhere/*", 6}, {"d/f/x*", 10},
    };
    for (const auto &c : cases) {
        uint32_t rc = 0;
        list(c.pattern, &rc);
        EXPECT_EQ(rc, c.status) << c.pattern;
    }
    uint32_t rc = 0;
    list("d/a?b?c?d?e?f?g?h?", &rc);   // 16 constraints fit
    EXPECT_EQ(rc, 0u);

    FSI1_list_t h;
    ASSERT_EQ(FSI1_NewList(&h, "d", 0), 0u);
    FSI1_list_t forged = h;
    forged.check ^= 1;
    FSI1_info_t info;
    EXPECT_EQ(FSI1_FetchList(&forged, &info), 2u);
    EXPECT_EQ(FSI1_DeleteList(&h), 0u);
    EXPECT_EQ(FSI1_FetchList(&h, &info), 2u);
    EXPECT_EQ(FSI1_DeleteList(&h), 2u);
}

} // namespace
