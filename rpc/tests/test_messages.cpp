// Status texts, operator messages and the command-word helpers: the status
// line of known and unknown statuses, the cut of names and texts to their
// buffers, the console messages (a long one is cut, never fatal), splitting
// command lines into words and matching abbreviated command words.
#include "jqt1.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace {

TEST(RpcStatusLine, KnownAndUnknownStatuses)
{
    const struct {
        uint32_t status;
        const char *line;
    } rows[] = {
        {0, "status=0, \"success\", ncs/JQT1_STC_OK"},
        {0x1C010001, "status=1c010001, \"call communications failure\", ncs/JQT1_STC_COMM_FAILURE"},
        {0x10020002, "status=10020002, \"socket buffer too small\", ncs/JQT1_STC_BUFF_TOO_SMALL"},
        {0x1C040001, "status=1c040001, \"remote shutdown not allowed\", ncs/JQT1_STC_SHUTDOWN_NOT_ALLOWED"},
        {0x1DC00010, "status=1dc00010, \"packet cksum invalid\", ncs/JQT1_STC_BADPACKETCKSUM"},
        {0x1DE00012, "status=1de00012, ncs"},   // a transport status is not in the table
        {0x1C010011, "status=1c010011, ncs"},   // a gap in the table
    };
    for (const auto &r : rows) {
        char text[512];
        EXPECT_STREQ(r.line, error__c_text(r.status, text, sizeof text));
    }
}

TEST(RpcStatusLine, NamesAndTextsAreCutToTheirBuffersWithoutTerminator)
{
    char sub[3], name[6], text[200];
    memset(name, '#', sizeof name);
    error__c_get_text(JQT1_STC_CANT_MALLOC, sub, sizeof sub, name, 5, text, sizeof text);
    EXPECT_EQ(0, memcmp(sub, "ncs", 3));
    EXPECT_EQ(0, memcmp(name, "JQT1_", 5));
    EXPECT_EQ('#', name[5]);   // nothing written past the size given
    EXPECT_STREQ("main storage exhausted", text);
}

TEST(RpcStatusLine, EveryTableEntryHasANameOfItsOwn)
{
    const uint32_t codes[] = {
#define JQT_STATUS(code, name, text) code,
#include "jqt_status.def"
#undef JQT_STATUS
    };
    EXPECT_EQ(68u, sizeof codes / sizeof codes[0]);
    for (uint32_t c : codes) {
        char sub[100], name[100], text[100];
        error__c_get_text(c, sub, sizeof sub, name, sizeof name, text, sizeof text);
        EXPECT_EQ(0, strncmp(name, "JQT1_STC_", 9)) << std::hex << c;
        EXPECT_NE('\0', text[0]) << std::hex << c;
    }
}

TEST(RpcMessages, ConsoleLines)
{
    const struct {
        uint32_t index;
        std::function<void()> write;
        const char *out;
    } rows[] = {
        {5, [] { JQTM1_WriteMessage(5); }, "JQT00006 No families available\n"},
        {0, [] { JQTM1_WriteMessage(0, 6, "ip.udp:#1.2.3.4", 1918ul); }, "JQT00001 Bind complete: ip.udp[1918]\n"},
        {7, [] { JQTM1_WriteMessage(7, 0x1C020006ul); }, "JQT00008 Unable to create location server, status 1C020006\n"},
        {3, [] { JQTR0_StatusPrint("lb__lookup", 12, JQT1_STC_COMM_FAILURE); },
         "JQT00004 lb__lookup(12): status=1c010001, \"call communications failure\", ncs/JQT1_STC_COMM_FAILURE\n"},
    };
    for (const auto &r : rows) {
        testing::internal::CaptureStdout();
        r.write();
        EXPECT_EQ(r.out, testing::internal::GetCapturedStdout()) << r.index;
    }
}

TEST(RpcMessages, TooLongIsCutTo511CharactersInsteadOfEndingTheProcess)
{
    std::string family(600, 'f');
    testing::internal::CaptureStdout();
    JQTM1_WriteMessage(4, (int)family.size(), family.c_str());
    std::string out = testing::internal::GetCapturedStdout();
    ASSERT_EQ(511u, out.size());
    EXPECT_EQ(0u, out.find("JQT00005 Family unavailable: fff"));
    EXPECT_EQ('\n', out.back());
}

// --- command words ---------------------------------------------------------------------------------

struct args_case {
    const char *text;
    std::vector<std::string> words;
    const char *text_after;   // the caller's text after the call
};

TEST(RpcArgsGet, Words)
{
    const args_case rows[] = {
        {"one \"two three\" fo\\ ur", {"one", "two three", "fo\\ ur"}, "one two three fo\\ ur"},
        {"", {}, ""},
        {"   \t ", {}, "   \t "},
        {"\"abc", {"abc"}, "abc"},
        {"a\"b c\"d e", {"ab cd", "e"}, "ab cd e"},
        {"x \"q\\\"uote\" y", {"x", "q\\\"uote", "y"}, "x q\\\"uote y"},
        {"  lead trail  ", {"lead", "trail"}, "  lead trail  "},
    };
    for (const args_case &r : rows) {
        std::vector<char> text(r.text, r.text + strlen(r.text) + 1);
        uint32_t count = 99;
        char **words = nullptr;
        ASSERT_EQ(0u, JQTM0_ArgsGet(text.data(), &count, &words)) << r.text;
        ASSERT_EQ(r.words.size(), count) << r.text;
        for (uint32_t i = 0; i < count; ++i)
            EXPECT_EQ(r.words[i], words[i]) << r.text;
        EXPECT_EQ(nullptr, words[count]) << r.text;
        EXPECT_STREQ(r.text_after, text.data()) << r.text;
    }
}

TEST(RpcArgsGet, LinesBeyondTheStoreAreRefused)
{
    auto run = [](std::string line, uint32_t *count) {
        char **words = nullptr;
        return JQTM0_ArgsGet(line.data(), count, &words);
    };
    std::string words255, words256;
    for (int i = 0; i < 255; ++i)
        words255 += "w ";
    words256 = words255 + "w";
    uint32_t count = 0;
    EXPECT_EQ(0u, run(words255, &count));
    EXPECT_EQ(255u, count);
    EXPECT_EQ(JQT1_STC_STRING_TOO_LONG, run(words256, &count));
    EXPECT_EQ(0u, count);
    // 512 bytes of word text with terminators fit: 8 words of 63 characters.
    std::string fits, over;
    for (int i = 0; i < 8; ++i)
        fits += std::string(63, 'a' + i) + " ";
    EXPECT_EQ(0u, run(fits, &count));
    EXPECT_EQ(8u, count);
    over = fits + "z";
    EXPECT_EQ(JQT1_STC_STRING_TOO_LONG, run(over, &count));
    EXPECT_EQ(JQT1_STC_STRING_TOO_LONG, run(std::string(512, 'x'), &count));
}

TEST(RpcMatchCommand, Abbreviations)
{
    const struct {
        const char *command, *typed;
        int minimum;
        uint8_t result;
    } rows[] = {
        {"register", "reg", 3, 1},      {"register", "reg", 4, 0},      {"register", "regx", 3, 0},
        {"register", "registers", 3, 0}, {"register", "register", 8, 1}, {"register", "", 0, 1},
        {"register", "", -1, 1},        {"register", "", 1, 0},         {"register", "Reg", 3, 0},
    };
    for (const auto &r : rows)
        EXPECT_EQ(r.result, JQTM0_MatchCommand(r.command, r.typed, r.minimum))
            << r.command << " " << r.typed << " " << r.minimum;
}

} // namespace
