// Per-process and per-thread blocks resolved on first use, the program
// identity of BSS1_Main and the process information items.
#include "bss1.h"
#include "testenv.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <string>
#include <filesystem>
#include <sys/resource.h>
#include <sys/utsname.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

std::string info(uint32_t item)
{
    char buf[1024];
    uint32_t n = BSS1_Info(item, buf, sizeof buf);
    EXPECT_LT(n, sizeof buf);
    EXPECT_EQ(strlen(buf), n);
    return std::string(buf, n);
}

std::string program_name()
{
    std::string p = testenv::self();
    p = p.substr(p.find_last_of('/') + 1);
    return p.substr(0, p.find_last_of('.'));
}

// --- process blocks ----------------------------------------------------------

struct counted {
    int value;
};
std::atomic<int> ctor_runs{0};
BSS1_procdesc_t shared_desc = {sizeof(counted),
                               [](void *b) {
                                   ctor_runs++;
                                   usleep(20000);
                                   static_cast<counted *>(b)->value = 42;
                               },
                               nullptr, 0, nullptr};

TEST(ProcessBlock, ConcurrentFirstResolutionBuildsOneBlock)
{
    std::atomic<int> go{0};
    std::vector<void *> seen(6);
    std::vector<std::thread> ts;
    for (size_t i = 0; i < seen.size(); i++)
        ts.emplace_back([&, i] {
            while (!go.load()) {
            }
            seen[i] = BSS1_RESOLVE_PROCESS(&shared_desc);
            EXPECT_EQ(static_cast<counted *>(seen[i])->value, 42);
        });
    go = 1;
    for (auto &t : ts)
        t.join();
    EXPECT_EQ(ctor_runs.load(), 1);
    for (void *p : seen)
        EXPECT_EQ(p, seen[0]);
    EXPECT_LT(shared_desc.once, 0);
}

counted real_block = {7};
BSS1_procdesc_t forwarding = {0, [](void *cell) { *static_cast<void **>(cell) = &real_block; }, nullptr, 0,
                              nullptr};

TEST(ProcessBlock, ForwardingDescriptorReturnsTheBlockItsConstructorStored)
{
    EXPECT_EQ(BSS1_RESOLVE_PROCESS(&forwarding), &real_block);
    EXPECT_LT(forwarding.once, 0);
    EXPECT_EQ(BSS1_RESOLVE_PROCESS(&forwarding), &real_block);
}

// --- thread blocks -------------------------------------------------------------

std::vector<int> destroyed;
BSS1_threaddesc_t descs[10];

void make_descs()
{
    for (int i = 0; i < 10; i++) {
        descs[i].size = sizeof(int);
        descs[i].ctor = nullptr;
        descs[i].dtor = [](void *d) { destroyed.push_back(*static_cast<int *>(d)); };
    }
}

TEST(ThreadBlock, GrowsPastEightSlotsAndIsDestroyedNewestFirst)
{
    make_descs();
    // Slots 1..10 are handed out in order of first resolution (main thread).
    for (auto &d : descs)
        ASSERT_NE(BSS1_RESOLVE_THREAD(&d), nullptr);
    for (int i = 0; i < 10; i++)
        EXPECT_EQ(descs[i].slot, (uint32_t)i + 1);
    destroyed.clear();
    std::thread([] {
        // Use slots 1..9 in the order 3,1,2,4..9; slot 10 stays unused.
        int order[] = {2, 0, 1, 3, 4, 5, 6, 7, 8};
        for (int k : order) {
            auto *p = static_cast<int *>(BSS1_RESOLVE_THREAD(&descs[k]));
            ASSERT_NE(p, nullptr);
            EXPECT_EQ(*p, 0);   // zeroed
            *p = k + 1;
        }
        // Slot 9 made the block grow from 8 to 16: the earlier data is kept.
        for (int k = 0; k < 9; k++)
            EXPECT_EQ(*static_cast<int *>(BSS1_RESOLVE_THREAD(&descs[k])), k + 1);
    }).join();
    std::vector<int> want = {9, 8, 7, 6, 5, 4, 2, 1, 3};
    EXPECT_EQ(destroyed, want);
}

void *own_block;
BSS1_threaddesc_t self_allocating = {0,
                                     [](void *cell) {
                                         own_block = malloc(16);
                                         *static_cast<void **>(cell) = own_block;
                                     },
                                     [](void *d) { free(d); }, 0, 0};

TEST(ThreadBlock, SizeZeroConstructorStoresItsOwnBlockAndEndThreadDropsIt)
{
    std::atomic<bool> dropped{false};
    static std::atomic<bool> *flag = &dropped;
    static BSS1_threaddesc_t watched = {sizeof(int), nullptr, [](void *) { *flag = true; }, 0, 0};
    std::thread([] {
        void *p = BSS1_RESOLVE_THREAD(&self_allocating);
        EXPECT_EQ(p, own_block);
        EXPECT_EQ(BSS1_RESOLVE_THREAD(&self_allocating), p);
        BSS1_RESOLVE_THREAD(&watched);
        BSS1_EndThread();
    }).join();
    EXPECT_TRUE(dropped.load());
}

// --- BSS1_Main and information items -------------------------------------------------

TEST(Info, TaskNameAskedBeforeMainStaysTheProgramNameAndMainRecordsOnce)
{
    std::string pgm = program_name();
    EXPECT_EQ(info(4), pgm);
    EXPECT_EQ(info(7), pgm);
    char a0[] = "/x/prog", a1[] = "one", a2[] = "two";
    char *argv1[] = {a0, a1, a2, nullptr};
    int argc1 = 3;
    EXPECT_EQ(BSS1_Main(&argc1, argv1, "tsk"), 0);
    char b0[] = "/y/other", b1[] = "three";
    char *argv2[] = {b0, b1, nullptr};
    int argc2 = 2;
    EXPECT_EQ(BSS1_Main(&argc2, argv2, "later"), 0);
    EXPECT_EQ(info(7), pgm);             // computed before the task was known
    EXPECT_EQ(info(9), "one two");       // the first call's arguments
}

TEST(Info, ItemsWithTheirLinuxMeanings)
{
    utsname u{};
    uname(&u);
    char host[256] = {};
    gethostname(host, sizeof host - 1);
    EXPECT_EQ(info(0), host);
    EXPECT_EQ(info(1), "Linux");
    EXPECT_EQ(info(2), u.release);
    EXPECT_EQ(info(3), std::to_string(getpid()));
    EXPECT_EQ(info(6), "");
    EXPECT_EQ(info(8), std::string("Linux;") + u.release);
    EXPECT_EQ(info(10), "0xC112");
    EXPECT_EQ(info(13), std::to_string(sysconf(_SC_NPROCESSORS_ONLN)));
    EXPECT_EQ(info(14), std::to_string((sysconf(_SC_PAGESIZE) + 1023) / 1024) + "K");
    EXPECT_EQ(info(15).back(), 'M');
    uint32_t start = (uint32_t)strtoul(info(26).c_str(), nullptr, 16);
    EXPECT_LE((long)labs((long)start - (long)time(nullptr)), 2);
    EXPECT_EQ(info(11).size(), 10u);   // YYYY/MM/DD
    EXPECT_EQ(info(12).size(), 8u);    // HH:MM:SS
    rlimit rl{};
    getrlimit(RLIMIT_NOFILE, &rl);
    EXPECT_EQ(info(23), rl.rlim_cur == RLIM_INFINITY ? "unlimited" : std::to_string(rl.rlim_cur));
    for (uint32_t i = 18; i <= 24; i++)
        EXPECT_FALSE(info(i).empty()) << i;
    EXPECT_EQ(info(27), testenv::self());
    char buf[1024];
    EXPECT_EQ(BSS1_Info(30, buf, sizeof buf), 0u);
}

TEST(Info, ShortBufferGetsNoTerminatorAndNothingBeyondIt)
{
    std::string pid = info(3);
    char buf[8];
    memset(buf, '#', sizeof buf);
    EXPECT_EQ(BSS1_Info(3, buf, 2), 2u);
    EXPECT_EQ(std::string(buf, 3), pid.substr(0, 2) + "#");
    // Exactly the value's length: no room for the terminator, none written.
    memset(buf, '#', sizeof buf);
    ASSERT_LT(pid.size(), sizeof buf);
    EXPECT_EQ(BSS1_Info(3, buf, (uint32_t)pid.size()), pid.size());
    EXPECT_EQ(buf[pid.size()], '#');
    EXPECT_EQ(BSS1_Info(3, nullptr, 0), pid.size());
}

TEST(Info, DrxProcessServicePointAndHome)
{
    setenv("DRX_NODENAME", "Node1", 1);
    setenv("JENBE_KEYRING_FILE", "/opt/q/keyfiles/key.kdb", 1);
    std::string pgm = program_name();   // no table row and no leading 'j': the whole name
    ASSERT_NE(tolower(pgm[0]), 'j');
    EXPECT_EQ(info(29), "node1_" + pgm);
    EXPECT_EQ(info(28), "/opt/q");
    std::string user = info(5);
    std::string sp = user.empty() ? "node1_" + pgm : user + ".node1_" + pgm;
    for (char &c : sp)
        c = (char)tolower((unsigned char)c);
    EXPECT_EQ(info(25), sp);
}

TEST(Info, DrxProcessSettingWinsAndHomeChainOrder)
{
    setenv("DRX_PROCESS", "custom_xy", 1);
    setenv("QUENTAHOME", "/third", 1);
    setenv("QUENTA_HOME", "/second", 1);
    EXPECT_EQ(info(29), "custom_xy");
    EXPECT_EQ(info(28), "/second");
}

// Run by DrxProcessCodeFollowsTheProgramName in a copy of this program.
TEST(InfoChild, PrintsDrxProcess)
{
    const char *node = getenv("CHILD_NODENAME");
    if (!node)
        GTEST_SKIP() << "only run as a child";
    setenv("DRX_NODENAME", node, 1);
    printf("item29=%s\n", info(29).c_str());
}

std::string run_copy(const std::string &name)
{
    std::filesystem::copy_file("/proc/self/exe", name, std::filesystem::copy_options::overwrite_existing);
    chmod(name.c_str(), 0755);
    testenv::options o;
    o.env = {"CHILD_NODENAME=Host1"};
    o.split_error = true;
    std::string out = testenv::run({"./" + name, "--gtest_filter=InfoChild.PrintsDrxProcess"}, o).out;
    size_t p = out.find("item29=");
    if (p == std::string::npos)
        return "<no output>";
    return out.substr(p + 7, out.find('\n', p) - p - 7);
}

TEST(Info, DrxProcessCodeFollowsTheProgramName)
{
    const struct {
        const char *program;
        const char *want;
    } cases[] = {
        {"jwmwuq", "host1_wm"},              // no row, first letter j: characters 2 and 3
        {"JMBMAIN", "host1_vq"},             // row 1, case ignored
        {"jpzservicesx", "host1_xj"},        // row 2
        {"jvotool", "host1_jvotool"},        // rows 3 to 9: the name unchanged
        {"monitor", "host1_monitor"},        // otherwise the whole name
    };
    for (const auto &c : cases)
        EXPECT_EQ(run_copy(c.program), c.want) << c.program;
}

} // namespace
