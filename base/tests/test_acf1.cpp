// Operating-system logon over PAM. The checks run in a child of this test
// program with libpam_wrapper preloaded and a pam_matrix password file of
// the test's own, so that no real account is involved.
#include <gtest/gtest.h>

#include "acf1.h"
#include "bss1.h"
#include "testenv.h"

#include <link.h>
#include <cstring>
#include <fstream>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

// From pam_wrapper's CMake package (a declared package: missing is a failure).
const char MODULE[] = JVO_PAM_MATRIX_MODULE;
const char WRAPPER[] = JVO_PAM_WRAPPER_LIBRARY;

ACF1_item_t item(uint32_t kind, const char *text) { return ACF1_item_t{kind, text, -1}; }

// The checks themselves; they run only in the prepared child.
TEST(Acf1Child, Checks)
{
    if (!BSS1_GetEnv("ACF1_TEST_CHILD", nullptr))
        GTEST_SKIP() << "runs in the child of Acf1.LoginThroughPamMatrix";
    const ACF1_item_t good[] = {item(ACF1_USERID, "alice"), item(ACF1_PASSWORD, "s3cret")};
    EXPECT_EQ(ACF1_Login(nullptr, 2, good), 0u);
    uint32_t h = 0;
    ASSERT_EQ(ACF1_Login(&h, 2, good), 0u);
    EXPECT_NE(h, 0u);
    EXPECT_EQ(ACF1_Logout(h), 0u);
    EXPECT_EQ(ACF1_Logout(h), 5u);

    const ACF1_item_t wrong[] = {item(ACF1_USERID, "alice"), item(ACF1_PASSWORD, "guess")};
    uint32_t none = 0;
    EXPECT_EQ(ACF1_Login(&none, 2, wrong), 2u);
    EXPECT_EQ(none, 0u);
    const ACF1_item_t unknown[] = {item(ACF1_USERID, "mallory"), item(ACF1_PASSWORD, "s3cret")};
    EXPECT_EQ(ACF1_Login(nullptr, 2, unknown), 2u);

    const struct { std::vector<ACF1_item_t> items; uint32_t status; } cases[] = {
        {{item(ACF1_USERID, "alice")}, 9},
        {{item(ACF1_USERID, "alice"), item(ACF1_PASSWORD, "")}, 9},      // empty items are ignored
        {{item(ACF1_USERID, "alice"), item(ACF1_USERID, "bob"), item(ACF1_PASSWORD, "s3cret")}, 8},
        {{item(ACF1_USERID, "alice"), item(ACF1_PASSWORD, "s3cret"), item(ACF1_OTHER, "x")}, 12},
        {{item(ACF1_USERID, "alice"), item(3, "x")}, 7},
    };
    for (const auto &c : cases)
        EXPECT_EQ(ACF1_Login(nullptr, uint32_t(c.items.size()), c.items.data()), c.status);
    EXPECT_EQ(ACF1_Logout(0x12345678), 5u);
    EXPECT_EQ(ACF1_Test(), 0u);
}

// The sanitizer runtime, when this program has one: it must stay first in
// the library list, and the wrapper binds libpam differently behind it.
std::string sanitizer_runtime()
{
    std::string found;
    dl_iterate_phdr(
        [](struct dl_phdr_info *info, size_t, void *arg) {
            if (info->dlpi_name && strstr(info->dlpi_name, "libasan.so"))
                *static_cast<std::string *>(arg) = info->dlpi_name;
            return 0;
        },
        &found);
    return found;
}

std::string cwd()
{
    char buf[PATH_MAX];
    return getcwd(buf, sizeof buf) ? buf : "";
}

TEST(Acf1, LoginThroughPamMatrix)
{
    ASSERT_EQ(access(MODULE, R_OK), 0) << MODULE << ": libpam-wrapper is not installed";
    ASSERT_EQ(access(WRAPPER, R_OK), 0) << WRAPPER << ": libpam-wrapper is not installed";
    std::string dir = cwd();
    std::ofstream(dir + "/passdb") << "alice:s3cret:login\n";
    std::ofstream(dir + "/login") << "auth required " << MODULE << " passdb=" << dir << "/passdb\n"
                                  << "account required " << MODULE << " passdb=" << dir << "/passdb\n";
    std::string asan = sanitizer_runtime();
    std::vector<std::string> env = {
        "LD_PRELOAD=" + (asan.empty() ? std::string() : asan + " ") + WRAPPER,
        // A sanitizer runtime refuses RTLD_DEEPBIND: pam_wrapper's own switch
        // (this version of it reads the name of its sister library).
        "PAM_WRAPPER_DISABLE_DEEPBIND=1",
        "UID_WRAPPER_DISABLE_DEEPBIND=1",
        "PAM_WRAPPER=1",
        "PAM_WRAPPER_SERVICE_DIR=" + dir,
        "ACF1_TEST_CHILD=1",
        "ASAN_OPTIONS=detect_leaks=0",
    };
    std::string self = testenv::self();
    ASSERT_FALSE(self.empty());
    auto [status, out] = testenv::run({self, "--gtest_filter=Acf1Child.Checks"}, env);
    ASSERT_TRUE(WIFEXITED(status)) << out;
    EXPECT_EQ(WEXITSTATUS(status), 0) << out;
}

} // namespace
