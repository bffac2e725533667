// The crash report: a fault in a child writes "<name>.ras" with the header,
// the call stack naming the faulting function, the modules, the registers
// and the component information, and the child still dies by the signal. The
// console end of it ("bss1 abend", "bss1 dir", "bss1 info") runs through
// jvo-console.
#include <gtest/gtest.h>

#include "bss1.h"
#include "pfm1.h"
#include "ras1.h"
#include "testenv.h"

#include <atomic>
#include <chrono>
#include <climits>
#include <dlfcn.h>
#include <fcntl.h>
#include <thread>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>
#include <string>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

RAS1_UNIT("TCRS", "1.0");

extern "C" __attribute__((noinline, no_sanitize("undefined", "address", "thread"))) void crash_test_faulting_function(int *p)
{
    *(volatile int *)p = 1;
}

namespace {

using testenv::slurp;

std::string cwd()
{
    char buf[PATH_MAX];
    return getcwd(buf, sizeof buf) ? buf : "";
}

// The sanitizer runtime would take the fault over from the report's
// handler and exit with its own status; children run without it so that
// they die by the signal itself.
void children_without_sanitizer_handlers()
{
    std::string opts = "handle_segv=0:handle_sigbus=0:handle_sigfpe=0:handle_abort=0";
    setenv("ASAN_OPTIONS", opts.c_str(), 1);
    setenv("TSAN_OPTIONS", opts.c_str(), 1);
    setenv("JVOCRASH_DIR", cwd().c_str(), 0);   // the child re-runs this: keep the parent's
}

void crash_in_region()
{
    if (const char *dir = BSS1_GetEnv("JVOCRASH_DIR", nullptr))
        if (chdir(dir) != 0)
            _exit(98);
    BSS1_SetEnv("JVOWNT_RASNAME", -1, "child", -1);
    pfm1::region([] { crash_test_faulting_function(nullptr); }, [](uint32_t) { _exit(97); });
}

TEST(Crash, NullDereferenceInARegionWritesTheReportAndStillKills)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    children_without_sanitizer_handlers();
    // Two crashes: the second appends a second report to the same file.
    EXPECT_EXIT(crash_in_region(), testing::KilledBySignal(SIGSEGV), "");
    EXPECT_EXIT(crash_in_region(), testing::KilledBySignal(SIGSEGV), "");
    std::string r = slurp("child.ras");
    std::string head = std::string(80, '=') + "\nException 0xC0000005 (ACCESS_VIOLATION)";
    EXPECT_EQ(r.rfind(head, 0), 0u) << r;
    size_t second = r.find(head, 1);
    ASSERT_NE(second, std::string::npos) << r;
    for (const std::string &one : {r.substr(0, second), r.substr(second)})
        for (const char *part : {"Computer", "Current Time", "Start Time", "Process ID", "Thread ID", "Program",
                                 "Origin", "Call Stack", "crash_test_faulting_function", "Module List",
                                 "Main Registers", "RIP", "Segment Registers", "Component Info"})
            EXPECT_NE(one.find(part), std::string::npos) << part << "\n" << one;
}

// Without the symbolizer the report still has every address with its module
// and position, and says why the names are missing; a report path without a
// trailing separator is put directly in front of the name.
TEST(Crash, WithoutTheSymbolizerAndWithAPathPrefix)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    children_without_sanitizer_handlers();
    EXPECT_EXIT(
        {
            if (chdir(BSS1_GetEnv("JVOCRASH_DIR", "/nonexistent")) != 0)
                _exit(98);
            BSS1_SetEnv("JVOWNT_DBGHELP", -1, "libnothing-here.so.9", -1);
            BSS1_SetEnv("JVOWNT_RASPATH", -1, "logs", -1);
            BSS1_SetEnv("JVOWNT_RASNAME", -1, "plain", -1);
            PFM1_Thread();
            crash_test_faulting_function(nullptr);
        },
        testing::KilledBySignal(SIGSEGV), "");
    std::string r = slurp("logsplain.ras");
    EXPECT_NE(r.find("*** Unable to load libnothing-here.so.9, rc=2\n"), std::string::npos) << r;
    std::string program = testenv::self().substr(testenv::self().rfind('/') + 1);
    EXPECT_NE(r.find("Origin: " + program + "<>0x0"), std::string::npos) << r;
    EXPECT_NE(r.find("Call Stack"), std::string::npos) << r;
    EXPECT_EQ(r.find("crash_test_faulting_function"), std::string::npos) << r;   // no names
    EXPECT_NE(r.find("Component Info"), std::string::npos) << r;
}

// A symbolizer that never answers is given up after its time: the report
// says so and still has every address with its module.
TEST(Crash, ASymbolizerThatHangsIsGivenUp)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    children_without_sanitizer_handlers();
    std::ofstream("hangs") << "#!/bin/sh\nexec sleep 60\n";
    ASSERT_EQ(chmod("hangs", 0755), 0);
    setenv("JVOCRASH_SYMBOLIZER", (cwd() + "/hangs").c_str(), 0);   // the child re-runs this: keep the parent's
    EXPECT_EXIT(
        {
            if (chdir(BSS1_GetEnv("JVOCRASH_DIR", "/nonexistent")) != 0)
                _exit(98);
            BSS1_SetEnv("JVOWNT_DBGHELP", -1, BSS1_GetEnv("JVOCRASH_SYMBOLIZER", ""), -1);
            BSS1_SetEnv("JVOWNT_RASNAME", -1, "hung", -1);
            PFM1_Thread();
            crash_test_faulting_function(nullptr);
        },
        testing::KilledBySignal(SIGSEGV), "");
    std::string r = slurp("hung.ras");
    EXPECT_NE(r.find("*** Unable to load " + cwd() + "/hangs, rc=110\nsymInitialize() failed: no answer within 5 s\n"),
              std::string::npos)
        << r;
    std::string program = testenv::self().substr(testenv::self().rfind('/') + 1);
    EXPECT_NE(r.find("Origin: " + program + "<>0x0"), std::string::npos) << r;
    EXPECT_NE(r.find("Component Info"), std::string::npos) << r;
}

// The report is whole when the process is at its most broken: ends with the
// component information and the closing blank lines.
void expect_whole_report(const std::string &r, const char *exception)
{
    EXPECT_EQ(r.rfind(std::string(80, '=') + "\nException " + exception, 0), 0u) << r;
    EXPECT_EQ(r.find(std::string(80, '='), 80), std::string::npos) << "one report only\n" << r;
    for (const char *part : {"Origin", "Call Stack", "Module List", "Main Registers", "Component Info"})
        EXPECT_NE(r.find(part), std::string::npos) << part << "\n" << r;
    EXPECT_TRUE(r.size() > 3 && r.compare(r.size() - 3, 3, "\n\n\n") == 0) << r;
}

// A thread that waits for ever, so that the process has two threads.
void second_thread()
{
    static std::thread idle([] {
        for (;;)
            pause();
    });
    idle.detach();
}

__attribute__((noinline)) void double_free()
{
    // The cache of small blocks full first, so that the second free of the
    // same block is caught deep inside the allocator.
    void *keep[8];
    for (void *&k : keep)
        k = malloc(24);
    void *volatile victim = malloc(24);
    for (void *k : keep)
        free(k);
    free(victim);
    free(victim);
}

TEST(Crash, AbortInsideFreeWithTwoThreadsWritesAWholeReport)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    children_without_sanitizer_handlers();
    // The sanitizer's allocator finds the double free itself: it must then
    // abort rather than exit.
    std::string opts = std::string(getenv("ASAN_OPTIONS")) + ":abort_on_error=1:detect_leaks=0";
    setenv("ASAN_OPTIONS", opts.c_str(), 1);
    auto started = std::chrono::steady_clock::now();
    EXPECT_EXIT(
        {
            if (chdir(BSS1_GetEnv("JVOCRASH_DIR", "/nonexistent")) != 0)
                _exit(98);
            BSS1_SetEnv("JVOWNT_RASNAME", -1, "freed", -1);
            PFM1_Thread();
            second_thread();
            double_free();
            abort();   // an allocator that lets it pass (the thread sanitizer's)
        },
        testing::KilledBySignal(SIGABRT), "");
    double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    EXPECT_LT(seconds, 10.0);
    expect_whole_report(slurp("freed.ras"), "0x00000006 (Aborted)");
}

void fault_while_a_module_initialises()
{
    if (chdir(BSS1_GetEnv("JVOCRASH_DIR", "/nonexistent")) != 0)
        _exit(98);
    BSS1_SetEnv("JVOWNT_RASNAME", -1, "loader", -1);
    PFM1_Thread();
    int ready[2], wait[2];
    if (pipe(ready) != 0 || pipe(wait) != 0)
        _exit(95);
    setenv("JVOBLOCK_READY", std::to_string(ready[1]).c_str(), 1);
    setenv("JVOBLOCK_WAIT", std::to_string(wait[0]).c_str(), 1);
    std::string lib = testenv::lib_dir() + "/libjvoblockmod.so";
    std::thread([lib] { dlopen(lib.c_str(), RTLD_NOW); }).detach();
    char c;
    if (read(ready[0], &c, 1) != 1)
        _exit(94);
    crash_test_faulting_function(nullptr);
}

// The loader's lock held by another thread (a module still initialising)
// must not stop the report: it names its functions without the loader.
TEST(Crash, FaultWhileAnotherThreadHoldsTheLoaderLock)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    children_without_sanitizer_handlers();
    auto started = std::chrono::steady_clock::now();
    EXPECT_EXIT(fault_while_a_module_initialises(), testing::KilledBySignal(SIGSEGV), "");
    double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    EXPECT_LT(seconds, 10.0);
    std::string r = slurp("loader.ras");
    expect_whole_report(r, "0xC0000005 (ACCESS_VIOLATION)");
    EXPECT_NE(r.find("Origin: " + testenv::self().substr(testenv::self().rfind('/') + 1) +
                     "<>crash_test_faulting_function+0x"),
              std::string::npos)
        << r;
    EXPECT_NE(r.find("test_crash.cpp("), std::string::npos) << "source lines\n" << r;
}

// The trace's log lock held by a thread stuck writing to a full pipe (its
// standard output, which nobody reads): the report needs neither that lock
// nor standard output's.
void chatter()
{
    RAS1_ENTRY();
    const std::string line(100, 'c');
    for (;;)
        RAS1_PRINTF(RAS1_DETAIL, "%s\n", line.c_str());
}

void fault_while_the_trace_is_stuck()
{
    if (chdir(BSS1_GetEnv("JVOCRASH_DIR", "/nonexistent")) != 0)
        _exit(98);
    BSS1_SetEnv("JVOWNT_RASNAME", -1, "stuck", -1);
    PFM1_Thread();
    int out[2];
    if (pipe(out) != 0 || dup2(out[1], 1) < 0)
        _exit(95);
    // A pipe's room shrinks to a page when its owner has many pipes open.
    int room = fcntl(out[0], F_GETPIPE_SZ);
    if (room <= 1024)
        _exit(94);
    std::thread(chatter).detach();
    int queued = 0;
    // Within a page of full: small writes leave the end of each page of a
    // pipe unused, so a full pipe may hold a few hundred bytes less than
    // its room, and the writer blocks inside the trace soon after this.
    while (ioctl(out[0], FIONREAD, &queued) == 0 && queued < room - 4096 - 512)
        std::this_thread::yield();
    crash_test_faulting_function(nullptr);
}

TEST(Crash, FaultWhileAnotherThreadIsStuckInTheTrace)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    children_without_sanitizer_handlers();
    setenv("JVO_RAS1", "ERROR (UNIT:test_crash ALL)", 1);   // only this file's unit traces
    EXPECT_EXIT(fault_while_the_trace_is_stuck(), testing::KilledBySignal(SIGSEGV), "");
    expect_whole_report(slurp("stuck.ras"), "0xC0000005 (ACCESS_VIOLATION)");
}

// Two threads fault at once: the second waits while the first writes, so
// there is one whole report and the process dies by the first signal.
TEST(Crash, TwoThreadsFaultingAtOnceGiveOneWholeReport)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    children_without_sanitizer_handlers();
    EXPECT_EXIT(
        {
            if (chdir(BSS1_GetEnv("JVOCRASH_DIR", "/nonexistent")) != 0)
                _exit(98);
            BSS1_SetEnv("JVOWNT_RASNAME", -1, "twice", -1);
            static std::atomic<int> waiting{2};
            auto fault = [] {
                PFM1_Thread();
                waiting.fetch_sub(1);
                while (waiting.load() > 0) {
                }
                crash_test_faulting_function(nullptr);
            };
            std::thread other(fault);
            fault();
            other.join();
        },
        testing::KilledBySignal(SIGSEGV), "");
    expect_whole_report(slurp("twice.ras"), "0xC0000005 (ACCESS_VIOLATION)");
}

// A link where the report file should be is not followed: its target
// keeps its content.
TEST(Crash, AReportFileThatIsALinkIsNotFollowed)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    children_without_sanitizer_handlers();
    std::ofstream("target.txt") << "keep\n";
    ASSERT_EQ(symlink("target.txt", "linked.ras"), 0);
    EXPECT_EXIT(
        {
            if (chdir(BSS1_GetEnv("JVOCRASH_DIR", "/nonexistent")) != 0)
                _exit(98);
            BSS1_SetEnv("JVOWNT_RASNAME", -1, "linked", -1);
            PFM1_Thread();
            crash_test_faulting_function(nullptr);
        },
        testing::KilledBySignal(SIGSEGV), "");
    EXPECT_EQ(slurp("target.txt"), "keep\n");
}

TEST(Crash, AbortIsReportedAndHandedOn)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    children_without_sanitizer_handlers();
    EXPECT_EXIT(
        {
            if (chdir(BSS1_GetEnv("JVOCRASH_DIR", "/nonexistent")) != 0)
                _exit(98);
            BSS1_SetEnv("JVOWNT_RASNAME", -1, "aborted", -1);
            PFM1_Thread();
            abort();
        },
        testing::KilledBySignal(SIGABRT), "");
    std::string r = slurp("aborted.ras");
    EXPECT_NE(r.find("Exception 0x00000006 (Aborted)"), std::string::npos) << r;
}

// --- through jvo-console ---------------------------------------------------------

using run_result = testenv::result;

// The sanitizer must leave the faults to the crash report.
run_result console(const std::vector<std::string> &lines, std::vector<std::string> env = {})
{
    env.insert(env.begin(), "ASAN_OPTIONS=handle_segv=0:handle_sigbus=0:handle_sigfpe=0:detect_leaks=0");
    env.insert(env.begin(), "TSAN_OPTIONS=handle_segv=0:handle_sigbus=0:handle_sigfpe=0");
    return testenv::console(lines, env);
}

std::string service_point()
{
    run_result r = console({"bss1 info"});
    size_t at = r.out.find("Service Point: ");
    if (at == std::string::npos)
        return "";
    at += strlen("Service Point: ");
    size_t end = r.out.find_first_of(" \n", at);
    return r.out.substr(at, end - at);
}

TEST(Crash, AbendThroughTheConsole)
{
    if (access((testenv::bin_dir() + "/jvo-console").c_str(), X_OK) != 0)
        GTEST_SKIP() << "jvo-console not built";
    std::string sp = service_point();
    ASSERT_FALSE(sp.empty());
    EXPECT_NE(sp.find('.'), std::string::npos) << sp;

    run_result wrong = console({"bss1 abend 'not" + sp + "'"});
    EXPECT_NE(wrong.out.find("Authorization failed"), std::string::npos) << wrong.out << wrong.err;
    EXPECT_TRUE(WIFEXITED(wrong.status));

    auto started = std::chrono::steady_clock::now();
    run_result right = console({"bss1 abend '" + sp + "'"}, {"JVOWNT_RASNAME=crash"});
    double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    // The symbolizer's start-up is most of it.
    std::cout << "abend with its report took " << seconds << " s\n";
    EXPECT_LT(seconds, 10.0);
    ASSERT_TRUE(WIFSIGNALED(right.status)) << right.out << right.err;
    EXPECT_EQ(WTERMSIG(right.status), SIGSEGV);
    std::string r = slurp("crash.ras");
    EXPECT_EQ(r.rfind(std::string(80, '=') + "\nException 0x", 0), 0u) << r;
    for (const char *part : {"Computer", "Current Time", "Program", "Call Stack", "Module List", "Main Registers",
                             "Component Info", "abend_now()+0x", "crash.cpp("})
        EXPECT_NE(r.find(part), std::string::npos) << part << "\n" << r;
}

TEST(Crash, DirThroughTheConsole)
{
    if (access((testenv::bin_dir() + "/jvo-console").c_str(), X_OK) != 0)
        GTEST_SKIP() << "jvo-console not built";
    ASSERT_EQ(mkdir("d", 0755), 0);
    for (const char *n : {"d/a.conf", "d/B.CONF", "d/c.txt"})
        std::ofstream(n) << "x";
    std::string dir = cwd() + "/d";
    run_result r = console({"bss1 dir '" + dir + "/*.conf'"});
    EXPECT_NE(r.out.find("directory listing for " + dir + "/*.conf"), std::string::npos) << r.out << r.err;
    EXPECT_NE(r.out.find("'" + dir + "/a.conf'"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("'" + dir + "/B.CONF'"), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find("c.txt"), std::string::npos) << r.out;

    run_result bad = console({"bss1 dir '" + cwd() + "/nowhere/*'"});
    EXPECT_NE(bad.out.find("FSI1_NewList(6)"), std::string::npos) << bad.out << bad.err;
}

} // namespace
