// Tests of the trace log files and the "ras1" console commands: rolling with
// COUNT, LIMIT and PRESERVE in a directory of its own, the inventory (what it
// keeps, what it deletes and what it must leave alone), file modes, the
// configuration messages, and the listing of filters.
#include "ras1.h"
#include "bss1.h"
#include "crf1.h"

#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

RAS1_UNIT("TEST", "1.1");

namespace {

std::vector<std::string> read_lines(const char *path)
{
    std::ifstream in(path);
    std::vector<std::string> lines;
    for (std::string l; std::getline(in, l);)
        lines.push_back(l);
    return lines;
}

std::string slurp(const char *path)
{
    std::ifstream in(path);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

void touch(const char *path) { std::ofstream(path) << "x\n"; }
bool exists(const char *path) { return access(path, F_OK) == 0; }
unsigned mode_of(const char *path)
{
    struct stat st;
    return stat(path, &st) == 0 ? (st.st_mode & 0777) : 0;
}

uint32_t collect(void *user, const char *text, uint32_t length)
{
    if (text)
        static_cast<std::string *>(user)->append(text, length);
    return 0;
}

// Runs one console line and returns its output.
std::string console(const char *line)
{
    uint32_t session = 0, waiting = 0, got = 0;
    EXPECT_EQ(0u, CRF1_New(&session));
    CRF1_Execute(session, line, -1, &waiting);
    std::string out;
    char buf[256];
    while (CRF1_Fetch(session, buf, sizeof buf, &got) == 0)
        out.append(buf, got);
    CRF1_Delete(session);
    return out;
}

} // namespace

TEST(Ras1Log, RollsThroughCountFilesKeepsPreservedAndPrunesInventory)
{
    umask(022);
    mkdir("sub", 0755);
    touch("sub/x.log");
    touch("keep.txt");
    touch("c.log");
    std::ofstream("t.inv") << "sub/x.log\n\n./keep.txt\n./c.log\n";
    setenv("JVO_RAS1_LOG", "./t-.log count=3 limit=1 preserve=1 maxfiles=4 inventory=./t.inv", 1);

    static RAS1_epb_t epb = {&RAS1__unit, "roller", 6, __LINE__, &RAS1__unit_sync, RAS1_PUBLIC, 0, 0};
    RAS1_Sync(&epb);  // the unit's name becomes its base name: line lengths do not depend on the checkout
    const std::string text(100, 'r');
    // Lines of 162 to 169 bytes: some 4.4 to 4.6 files of 1 MB, that is
    // t-1, t-2, t-3, t-2 again, t-3 again.
    for (int i = 0; i < 28000; ++i)
        RAS1_Printf(&epb, 1, "%06d %s\n", i, text.c_str());

    std::string first = slurp("t-1.log");
    EXPECT_EQ(0u, first.find('!')) << "file 1 starts with the banner";
    EXPECT_NE(std::string::npos, first.find("000000 rrrr")) << "and keeps the start of the process";
    EXPECT_NE(std::string::npos, first.find("\n\n****** switching log to ./t-2.log ******\n"));
    EXPECT_LE(first.size(), 1048576u) << "a file never grows beyond its limit";
    std::string second = slurp("t-2.log"), third = slurp("t-3.log");
    // File 2 was written twice: its first cycle (the records that followed
    // file 1) is gone, its second cycle ends by switching to file 3.
    size_t last = first.rfind(" rrrr");
    ASSERT_NE(std::string::npos, last);
    int after_first = std::stoi(first.substr(last - 6, 6)) + 1;
    char next[16];
    snprintf(next, sizeof next, "%06d rrrr", after_first);
    EXPECT_EQ(std::string::npos, second.find(next)) << "after file 3 comes file 2, not file 1";
    EXPECT_NE(std::string::npos, second.find("switching log to ./t-3.log"));
    EXPECT_NE(std::string::npos, third.find("027999 rrrr"));

    EXPECT_EQ(0640u, mode_of("t-1.log"));
    EXPECT_EQ(0640u, mode_of("t.inv"));

    auto inv = read_lines("t.inv");
    ASSERT_EQ(4u, inv.size());
    EXPECT_EQ("./t-3.log", inv[0]) << "the current file first";
    EXPECT_FALSE(exists("c.log")) << "an old log in the log directory is deleted";
    EXPECT_TRUE(exists("keep.txt")) << "a name that does not end in .log is never deleted";
    EXPECT_TRUE(exists("sub/x.log")) << "a file outside the log directory is never deleted";
}

TEST(Ras1Log, ConfigurationMessagesAndRejectedValues)
{
    setenv("JVO_RAS1_LOG", "./a.log", 1);
    static RAS1_epb_t epb = {&RAS1__unit, "cfg", 3, __LINE__, &RAS1__unit_sync, RAS1_PUBLIC, 0, 0};
    RAS1_Printf(&epb, 1, "first\n");
    ASSERT_TRUE(exists("a.log"));
    // A link where a log file should be is not followed.
    std::ofstream("target.txt") << "keep\n";
    ASSERT_EQ(0, symlink("target.txt", "linked.log"));
    const std::string sixty_digits = "./w-.log count=" + std::string(60, '9');

    struct {
        const char *value, *message;
        std::vector<const char *> files;
    } cases[] = {
        {"(./1.log ./2.log ./3.log ./4.log ./5.log ./6.log ./7.log ./8.log ./9.log ./10.log ./11.log "
         "./12.log ./13.log ./14.log ./15.log ./16.log ./17.log)",
         "JVO_RAS1_LOG;  Filename count out of range: 0 < 17 < 17\n", {}},
        {"./b.log limit=big", "JVO_RAS1_LOG; LIMIT is  non-numeric: big\n", {}},
        {"./p-.log count=3", "", {"./p-1.log"}},
        {"./p-.log count=03", "", {"./p-01.log"}},
        {"./q-.log count=17", "JVO_RAS1_LOG; COUNT limited to maximum value: 16\n", {"./q-01.log"}},
        // After an earlier configuration the first switch already skips the
        // preserved files.
        {"(./m1.log ./m2.log) preserve=2", "JVO_RAS1_LOG; Set PRESERVE to 1\n", {"./m2.log"}},
        {"./n.log maxfiles=4", "JVO_RAS1_LOG; No inventory file, MAXFILES ignored\n", {"./n.log"}},
        // Numbers beyond 32 bits are refused, not wrapped.
        {"./w.log limit=17592186044416", "JVO_RAS1_LOG; LIMIT is  non-numeric: 17592186044416\n", {}},
        {"./w.log maxfiles=4294967296 inventory=./w.inv",
         "JVO_RAS1_LOG; MAXFILES is non-numeric: 4294967296\n", {}},
        {sixty_digits.c_str(), "JVO_RAS1_LOG; COUNT is non-numeric: 9999", {}},
        {"./linked.log", "RAS1 trace file ./linked.log not available\n", {}},
    };
    for (auto &c : cases) {
        std::string out;
        BSS1_format_t *s = nullptr;
        ASSERT_EQ(0u, BSS1_BeginFormat(&s, collect, &out));
        BSS1_ConfigSet(s, "JVO_RAS1_LOG", c.value, -1);
        BSS1_EndFormat(s);
        if (*c.message)
            EXPECT_NE(std::string::npos, out.find(c.message)) << c.value << ": " << out;
        else
            EXPECT_EQ("", out) << c.value;
        for (const char *f : c.files)
            EXPECT_TRUE(exists(f)) << c.value << " " << f;
    }
    EXPECT_FALSE(exists("./1.log")) << "a rejected list opens nothing";
    EXPECT_FALSE(exists("./b.log"));
    EXPECT_FALSE(exists("./w.log"));
    EXPECT_FALSE(exists("./w-1.log"));
    EXPECT_EQ("keep\n", slurp("target.txt"));
}

TEST(Ras1Console, ListShowsFiltersFromLowestPrecedence)
{
    setenv("JVO_RAS1", "ERROR (UNIT:abc FLOW) (ENTRY:xyz comp=RAS1 ST)", 1);
    static RAS1_epb_t epb = {&RAS1__unit, "lister", 6, __LINE__, &RAS1__unit_sync, RAS1_PUBLIC, 0, 0};
    RAS1_Sync(&epb);  // builds the trace block, applies JVO_RAS1, registers this unit
    std::string out = console("ras1 list");
    const std::string ending = "\nDefault trace class(es): EVERYE+EVERYU+ER\n";
    EXPECT_EQ("00000001, Unit=\"abc\", Class=EVERYE+EVERYU+FL\n"
              "00000003, Entry=\"xyz\", Comp=\"RAS1\", Class=EVERYE+EVERYU+ST\n" +
                  ending,
              out);
    EXPECT_EQ("OK\n" + ending, console("ras1 set NONE ERROR"));
    EXPECT_EQ("RAS1 class not recognized: BOGUS\nOK\n" + ending, console("ras1 set BOGUS"));
    EXPECT_NE(std::string::npos, console("ras1 units").find("test_ras1_log.cpp, 400, "));
}

// --- start-up inside a block constructor ---------------------------------------

namespace {

struct traced_block {
    int value;
};

void build_inner(void *)
{
    RAS1_ENTRY_NAMED("build_inner");
    RAS1_PRINTF(RAS1_ERROR, "inner constructor error\n");
    RAS1_PRINTF(RAS1_DETAIL, "inner constructor detail\n");
}
BSS1_procdesc_t inner_desc = {sizeof(traced_block), build_inner, nullptr, 0, nullptr};

void build_outer(void *)
{
    RAS1_ENTRY_NAMED("build_outer");
    RAS1_PRINTF(RAS1_ERROR, "outer constructor error\n");
    BSS1_RESOLVE_PROCESS(&inner_desc);
    RAS1_PRINTF(RAS1_ERROR, "outer constructor after inner\n");
}
BSS1_procdesc_t outer_desc = {sizeof(traced_block), build_outer, nullptr, 0, nullptr};

} // namespace

// The process's first trace call comes from inside a block constructor, with
// another one nested in it: their lines reach the configured log, filtered by
// the settings, and the console set still arrives once they have finished.
TEST(Ras1Startup, LinesFromInsideBlockConstructorsReachTheLog)
{
    setenv("JVO_RAS1", "ERROR", 1);
    setenv("JVO_RAS1_LOG", "./startup.log", 1);
    BSS1_RESOLVE_PROCESS(&outer_desc);

    std::string log = slurp("startup.log");
    size_t outer = log.find("outer constructor error\n");
    size_t inner = log.find("inner constructor error\n");
    size_t after = log.find("outer constructor after inner\n");
    ASSERT_NE(std::string::npos, outer) << log;
    ASSERT_NE(std::string::npos, inner) << log;
    ASSERT_NE(std::string::npos, after) << log;
    EXPECT_LT(outer, inner);
    EXPECT_LT(inner, after);
    EXPECT_EQ(std::string::npos, log.find("inner constructor detail")) << "DETAIL is not asked for";
    std::string listed = console("ras1 list");
    EXPECT_NE(std::string::npos, listed.find("Default trace class(es): EVERYE+EVERYU+ER\n")) << listed;
}

// The first trace call of the process builds the settings block, whose
// environment files refuse a line: the note, kept until the trace has its
// settings, reaches the configured log.
TEST(Ras1Startup, EnvironmentNotesFromTheFirstTraceCallReachTheLog)
{
    setenv("JVO_ENVPATH", "/dev/zero", 1);
    setenv("JVO_RAS1", "ERROR", 1);
    setenv("JVO_RAS1_LOG", "./notes.log", 1);
    static RAS1_epb_t epb = {&RAS1__unit, "first", 5, __LINE__, &RAS1__unit_sync, RAS1_PUBLIC, 0, 0};
    EXPECT_NE(0u, RAS1_Sync(&epb) & RAS1_ERROR);
    std::string log = slurp("notes.log");
    EXPECT_NE(std::string::npos, log.find("Environment file /dev/zero is not a regular file, not read\n")) << log;
}
