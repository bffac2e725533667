// Parameter files: logical lines, continuations, blank lines and line numbers.
#include <gtest/gtest.h>

#include "prm1.h"

#include <cstring>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

namespace {

std::vector<std::pair<std::string, uint32_t>> read_all(const std::string &content)
{
    std::ofstream("p.txt", std::ios::binary) << content;
    std::vector<std::pair<std::string, uint32_t>> lines;
    PRM1_file_t *h = nullptr;
    EXPECT_EQ(PRM1_OpenFile(&h, "p.txt"), 0u);
    char *text;
    uint32_t len, line;
    while (PRM1_ReadFile(h, &text, &len, &line) == 0) {
        EXPECT_EQ(strlen(text), len);
        lines.emplace_back(std::string(text, len), line);
    }
    EXPECT_EQ(len, 0u);
    EXPECT_EQ(PRM1_CloseFile(h), 0u);
    return lines;
}

using L = std::vector<std::pair<std::string, uint32_t>>;

TEST(Prm1, LogicalLines)
{
    const struct { const char *content; L lines; } cases[] = {
        {"a\\\nb\nc\n", L{{"ab", 1}, {"c", 3}}},
        {"\n   \nx  \t\n\ny\n", L{{"x", 3}, {"y", 5}}},
        {"last  ", L{{"last  ", 1}}},
        {"two\\\\\nnext\n", L{{"two\\\\", 1}, {"next", 2}}},
        {"three\\\\\\\nmore\n", L{{"three\\\\more", 1}}},
        {"x\\\n   \ny\n", L{{"x", 1}, {"y", 3}}},
        {"", L{}},
    };
    for (const auto &c : cases)
        EXPECT_EQ(read_all(c.content), c.lines) << c.content;
}

TEST(Prm1, LongLinesAndMissingFiles)
{
    std::string longline(1000, 'q');
    EXPECT_EQ(read_all(longline + "\nz\n"), (L{{longline, 1}, {"z", 2}}));
    PRM1_file_t *h = reinterpret_cast<PRM1_file_t *>(1);
    EXPECT_EQ(PRM1_OpenFile(&h, "missing.txt"), 1u);
    EXPECT_EQ(h, nullptr);
    EXPECT_EQ(PRM1_CloseFile(nullptr), 1u);
}

} // namespace
