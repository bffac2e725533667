// Logon sessions and the account check. The check runs in a child of this
// test program with libpam_wrapper preloaded and a pam_matrix password file
// of the test's own, so that no real account is involved.
#include "frame_fixture.h"

#include "bss1.h"
#include "pam_child.h"

#include <fstream>
#include <security/pam_appl.h>
#include <sys/wait.h>

using namespace jmbds;

namespace {

class DsLogon : public jmbtest::DsFrame {
protected:
    void SetUp() override
    {
        DsFrame::SetUp();
        ASSERT_EQ(0u, GMM1_CreateArea(b_.storage, "DMQZPIB", 0, sizeof(Session), sizeof(Session), &b_.pib));
    }
    void TearDown() override
    {
        GMM1_DestroySpace(b_.pib);
        DsFrame::TearDown();
    }
};

TEST_F(DsLogon, SessionsLiveFromLogonToLogoffFailureOrCancel)
{
    int path1 = 0, path2 = 0, unknown = 0;
    ASSERT_EQ(0u, Logon(&path1, "alice", "SRVR01"));
    EXPECT_EQ(4u, Logon(&path1, "alice", "SRVR01"));
    EXPECT_TRUE(trace_.has("Duplicate logon attempted. User alice"));
    EXPECT_TRUE(trace_.has("JMBMA008")) << "the message goes out";
    ASSERT_EQ(0u, Logon(&path2, "bob", "SRVR01"));
    trace_.take();
    EXPECT_EQ(0u, run(PHASE_ACTIVE, "DISPLAY USERS"));
    std::string t = trace_.take();
    EXPECT_LT(t.find("bob is logged on to SRVR01"), t.find("alice is logged on to SRVR01")) << "newest first:\n" << t;

    EXPECT_EQ(-1, Logoff(&unknown));
    EXPECT_EQ(-1, LogonFailed(&unknown));
    EXPECT_EQ(-1, SessionFail(&unknown));
    EXPECT_EQ(5u, SetPathHandle(&unknown, 1, nullptr));

    // A partner whose address text is not a client address is reported empty.
    char partner[400] = {};
    strcpy(partner + 136, "not an address");
    ASSERT_EQ(0u, SetPathHandle(&path1, 7, partner));
    trace_.take();
    EXPECT_EQ(0, SessionFail(&path1));
    EXPECT_TRUE(trace_.has("Session failed. User alice from   cancelled.")) << trace_.take();
    EXPECT_EQ(0, LogonFailed(&path2));
    EXPECT_TRUE(trace_.has("Logon of bob to SRVR01 failed"));
    trace_.take();
    EXPECT_EQ(0u, run(PHASE_ACTIVE, "DISPLAY USERS"));
    EXPECT_TRUE(trace_.has("No users are logged on"));
}

TEST(DsLogonResult, PamResultsMapToLogonResults)
{
    struct Case {
        int pam;
        uint32_t result;
    } cases[] = {
        {PAM_SUCCESS, 0},           {PAM_USER_UNKNOWN, 1005},   {PAM_AUTH_ERR, 1006},
        {PAM_NEW_AUTHTOK_REQD, 1010}, {PAM_AUTHTOK_EXPIRED, 1010}, {PAM_ACCT_EXPIRED, 1011},
        {PAM_PERM_DENIED, 1021},    {PAM_MAXTRIES, 1021},       {PAM_SYSTEM_ERR, 1021},
    };
    for (const Case &c : cases)
        EXPECT_EQ(c.result, LogonResult(c.pam)) << c.pam;
}

// The checks themselves; they run only in the prepared child, before the
// test framework starts, so that the child is no test of its own.
int child_checks()
{
    struct Case {
        const char *user, *password;
        uint32_t result;
    } cases[] = {
        {"alice", "s3cret", 0},
        {"alice", "guess", 1006},
        // pam_matrix does not tell an unknown user from a wrong password.
        {"nobody", "s3cret", 1006},
    };
    int failures = 0;
    for (const Case &c : cases) {
        char password[32];
        snprintf(password, sizeof password, "%s", c.password);
        uint32_t r = LogonValidate(c.user, password, nullptr, 0);
        bool wiped = std::string(password, strlen(c.password)) == std::string(strlen(c.password), '\0') &&
                     password[0] == '\0';
        if (r != c.result || !wiped) {
            printf("CHECK FAILED: %s/%s gave %u (want %u), password %s\n", c.user, c.password, r, c.result,
                   wiped ? "wiped" : "NOT wiped");
            ++failures;
        }
    }
    if (!failures)
        printf("ALL LOGON CHECKS PASSED\n");
    fflush(stdout);
    return failures;
}

const bool child_mode = [] {
    if (BSS1_GetEnv("JMB_LOGON_TEST_CHILD", nullptr))
        _exit(child_checks() ? 1 : 0);
    return false;
}();

TEST(DsLogonValidate, ThroughPamMatrix)
{
    if (!testenv::pam_matrix_installed())
        GTEST_SKIP() << "pam_matrix not installed";
    auto [status, out] = testenv::run_under_pam_matrix("JMB_LOGON_TEST_CHILD");
    ASSERT_TRUE(WIFEXITED(status)) << out;
    EXPECT_EQ(0, WEXITSTATUS(status)) << out;
    EXPECT_NE(std::string::npos, out.find("ALL LOGON CHECKS PASSED")) << out;
}

} // namespace
