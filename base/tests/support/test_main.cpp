// The main routine of every test program. ctest runs each test in its own
// process; before any library code reads a setting, the test gets a fresh
// temporary working directory and an environment without the system's own
// settings, so that nothing of the developer's shell leaks into a result.
#include <gtest/gtest.h>

#include <climits>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>
#include <unistd.h>

extern char **environ;

namespace {

bool scrubbed(const char *entry)
{
    static const char *const prefixes[] = {"JVO_", "DRX_", "CSV1_", "JEN_", "JENB", "JQT", "RES1_", "JVOWNT_"};
    for (const char *p : prefixes)
        if (std::strncmp(entry, p, std::strlen(p)) == 0)
            return true;
    return false;
}

void scrub_environment()
{
    std::vector<std::string> names;
    for (char **e = environ; *e; ++e)
        if (scrubbed(*e)) {
            const char *eq = std::strchr(*e, '=');
            names.emplace_back(*e, eq ? size_t(eq - *e) : std::strlen(*e));
        }
    for (const auto &n : names)
        unsetenv(n.c_str());
    setenv("LC_ALL", "C.UTF-8", 1);
}

} // namespace

int main(int argc, char **argv)
{
    // The locations of the build's programs, libraries and test tools, for
    // tests that start programs or load modules.
    setenv("TEST_BIN", JVO_TEST_BIN_DIR, 1);
    setenv("TEST_LIB", JVO_TEST_LIB_DIR, 1);
    setenv("TEST_TOOLS", JVO_TEST_TOOLS_DIR, 1);
    scrub_environment();
    // The socket tests resolve this host's own name, and a name server may
    // drop a query under a burst of test processes: one second and no second
    // try, instead of the resolver's five seconds a try.
    setenv("RES_OPTIONS", "timeout:1 attempts:1", 0);

    testing::InitGoogleTest(&argc, argv);

    char tmpl[] = "/tmp/jvotest.XXXXXX";
    const char *dir = mkdtemp(tmpl);
    if (!dir || chdir(dir) != 0) {
        perror("test working directory");
        return 2;
    }
    setenv("HOME", dir, 1);
    int rc = RUN_ALL_TESTS();
    if (chdir("/") == 0) {
        std::error_code ec;
        std::filesystem::remove_all(dir, ec);
    }
    return rc;
}
