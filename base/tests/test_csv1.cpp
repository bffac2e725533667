// Tests of the module loader with the test module jvotestmod: use counting
// of loads, services identified by the module against raw exports, the
// search of CSV1_PATH, and the "csv1" console set with its limits.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

#include <unistd.h>

#include "bss1.h"
#include "crf1.h"
#include "csv1.h"
#include "testenv.h"

namespace {

// Whether the test module is mapped into the process (by whatever path).
bool loaded()
{
    std::ifstream maps("/proc/self/maps");
    std::string line;
    while (std::getline(maps, line))
        if (line.find("/libjvotestmod.so") != std::string::npos)
            return true;
    return false;
}

int call_int(uint32_t module, const char *name)
{
    CSV1_function_t fn = nullptr;
    EXPECT_EQ(CSV1_Entry(module, name, &fn), 0u) << name;
    return fn ? reinterpret_cast<int (*)()>(fn)() : -1;
}

std::string run(const char *line, uint32_t *status = nullptr)
{
    static uint32_t session;
    if (!session) {
        EXPECT_EQ(CRF1_New(&session), 0u);
    }
    return testenv::console_line(session, line, status);
}

std::string hex(uint32_t v)
{
    char b[16];
    snprintf(b, sizeof b, "0x%08X", v);
    return b;
}

} // namespace

TEST(ModuleLoader, LoadsAreCountedAndTheLastUnloadUnloads)
{
    ASSERT_FALSE(loaded());
    uint32_t h1 = 0, h2 = 0;
    ASSERT_EQ(CSV1_Load(&h1, "jvotestmod"), 0u);
    ASSERT_EQ(CSV1_Load(&h2, "jvotestmod"), 0u);
    EXPECT_EQ(h1, h2);
    EXPECT_TRUE(loaded());
    EXPECT_EQ(call_int(h1, "jvotestmod_entry_calls"), 1) << "the entry routine runs once per load of the file";

    EXPECT_EQ(CSV1_Unload(h1), 0u);
    EXPECT_TRUE(loaded());
    EXPECT_EQ(CSV1_Unload(h1), 0u);
    EXPECT_FALSE(loaded());
    EXPECT_EQ(CSV1_Unload(h1), (uint32_t)CSV1_InvalidHandle);
    EXPECT_EQ(CSV1_Entry(h1, "hello", nullptr), (uint32_t)CSV1_InvalidHandle);
}

// The trace registry points into a traced module: unloading it takes its
// units and build records out first, so that listing them afterwards reads
// no unmapped memory.
TEST(ModuleLoader, UnloadingATracedModuleLeavesTheTraceRegistrySound)
{
    uint32_t h = 0;
    ASSERT_EQ(CSV1_Load(&h, "jvotracemod"), 0u);
    EXPECT_EQ(call_int(h, "jvotracemod_traced"), 7);
    auto listing = [] { return run("ras1 units") + run("ras1 ctbld"); };
    std::string before = listing();
    EXPECT_NE(before.find("jvotracemod.cpp"), std::string::npos) << before;
    EXPECT_NE(before.find("TMOD"), std::string::npos) << before;
    ASSERT_EQ(CSV1_Unload(h), 0u);
    std::string after = listing();
    EXPECT_EQ(after.find("jvotracemod.cpp"), std::string::npos) << after;
    EXPECT_EQ(after.find("TMOD"), std::string::npos) << after;
    // Loaded again, it registers again.
    ASSERT_EQ(CSV1_Load(&h, "jvotracemod"), 0u);
    EXPECT_EQ(call_int(h, "jvotracemod_traced"), 7);
    EXPECT_NE(listing().find("jvotracemod.cpp"), std::string::npos);
    EXPECT_EQ(CSV1_Unload(h), 0u);
}

TEST(ModuleLoader, EntryFindsIdentifiedServicesThenExports)
{
    uint32_t h = 0;
    ASSERT_EQ(CSV1_Load(&h, "jvotestmod"), 0u);
    CSV1_function_t hello = nullptr;
    ASSERT_EQ(CSV1_Entry(h, "hello", &hello), 0u);
    ASSERT_NE(hello, nullptr);
    hello();
    EXPECT_EQ(call_int(h, "jvotestmod_hello_calls"), 1);
    EXPECT_EQ(CSV1_Entry(h, "goodbye", nullptr), 0u);
    EXPECT_EQ(CSV1_Entry(h, "nosuch", &hello), (uint32_t)CSV1_NoService);
    EXPECT_EQ(hello, nullptr);
    EXPECT_EQ(CSV1_Entry(h, nullptr, nullptr), (uint32_t)CSV1_NoService);
    EXPECT_EQ(CSV1_Unload(h), 0u);
}

TEST(ModuleLoader, FailedLoadsLeaveNoRecord)
{
    uint32_t h = 7;
    EXPECT_EQ(CSV1_Load(&h, "nosuchmodule"), (uint32_t)CSV1_NotLoaded);
    EXPECT_EQ(h, 0u);
    EXPECT_EQ(CSV1_Load(&h, "some/dir/"), (uint32_t)CSV1_DirectoryOnly);
    std::string status = run("csv1 status");
    EXPECT_EQ(status.find("nosuchmodule"), std::string::npos) << status;
}

TEST(ModuleLoader, SearchesThePathInOrderAndFormsTheFileName)
{
    std::string lib = testenv::lib_dir();
    std::string path = "/nonexistent/first;  " + lib + "  ;;";
    ASSERT_EQ(BSS1_SetEnv("CSV1_PATH", -1, path.c_str(), -1), 1);

    uint32_t upper = 0, suffixed = 0, again = 0;
    ASSERT_EQ(CSV1_Load(&upper, "JVOTESTMOD"), 0u) << "the file name is lower-case";
    ASSERT_EQ(CSV1_Load(&suffixed, "libjvotestmod.so"), 0u);
    ASSERT_EQ(CSV1_Load(&again, "libjvotestmod.so"), 0u);
    EXPECT_NE(upper, suffixed);
    EXPECT_NE(suffixed, again) << "records are found by the name as the caller wrote it";

    std::string status = run("csv1 status");
    EXPECT_NE(status.find("Module JVOTESTMOD, File " + lib + "/libjvotestmod.so, Handle 0x"), std::string::npos)
        << status;
    EXPECT_NE(status.find("Module jvotestmod, File " + lib + "/libjvotestmod.so"), std::string::npos) << status;
    EXPECT_NE(status.find("    Entry hello, Service "), std::string::npos) << status;

    for (uint32_t h : {upper, suffixed, again})
        EXPECT_EQ(CSV1_Unload(h), 0u);
    EXPECT_FALSE(loaded());
}

TEST(ModuleLoader, ConsoleUnloadsOnlyWhatItLoaded)
{
    uint32_t program = 0;
    ASSERT_EQ(CSV1_Load(&program, "jvotestmod"), 0u);
    uint32_t rc = 0;
    std::string status = run("csv1 status", &rc);
    EXPECT_EQ(rc, 0u);
    EXPECT_EQ(status.rfind("Module prefix is 'lib'\nModule suffix is '.so'\n", 0), 0u) << status;

    EXPECT_EQ(run("csv1 unload jvotestmod", &rc), "Unload jvotestmod failed, in use\n");
    EXPECT_NE(rc, 0u);
    EXPECT_EQ(run("csv1 unload othermod", &rc), "Unload othermod failed, not loaded\n");
    EXPECT_TRUE(loaded());

    EXPECT_EQ(run("csv1 load jvotestmod", &rc), "Load jvotestmod successful, module handle is " + hex(program) + "\n");
    EXPECT_EQ(rc, 0u);
    EXPECT_EQ(run("csv1 unload jvotestmod", &rc), "Unload jvotestmod successful\n");
    EXPECT_EQ(rc, 0u);
    EXPECT_TRUE(loaded()) << "the program's own use stays";
    EXPECT_EQ(run("csv1 unload jvotestmod"), "Unload jvotestmod failed, in use\n");

    EXPECT_EQ(run("csv1 load '../lib/jvotestmod'", &rc),
              "Load ../lib/jvotestmod refused, the name carries a directory\n");
    EXPECT_NE(rc, 0u);
    std::string out = run("csv1 load nosuchmodule", &rc);
    EXPECT_EQ(out, "Load nosuchmodule failed, status 0x00000002\n");

    EXPECT_EQ(CSV1_Unload(program), 0u);
    EXPECT_FALSE(loaded());
}

TEST(ModuleLoader, ConsoleLinkCallsOnlyIdentifiedServices)
{
    uint32_t program = 0;
    ASSERT_EQ(CSV1_Load(&program, "jvotestmod"), 0u);
    uint32_t rc = 0;
    std::string out = run("csv1 link jvotestmod hello", &rc);
    EXPECT_EQ(out.rfind("Link jvotestmod.hello successful, service at ", 0), 0u) << out;
    EXPECT_EQ(rc, 0u);
    EXPECT_EQ(call_int(program, "jvotestmod_hello_calls"), 1);

    EXPECT_EQ(run("csv1 link jvotestmod jvotestmod_hello_calls", &rc),
              "Entry jvotestmod_hello_calls not found in jvotestmod failed, status 0x00000004\n");
    EXPECT_NE(rc, 0u);
    EXPECT_EQ(CSV1_Unload(program), 0u);
    EXPECT_FALSE(loaded()) << "link leaves no use behind";
}
