// The requester's broker lookups when the local broker stops answering: the
// first failure after a broker answered is retried at once, and the retry
// finds the broker back; a broker that stays away is retried by the first
// failing lookup only. The broker is a child process on a free port, paused
// with SIGSTOP; the runtime gives up on it after a few seconds (its short contact
// time is whole seconds: 3 leaves a resumed broker at least 2 to answer).
#include "lb_fixture.h"
#include "jmbncsrq.h"
#include "ncsrq.h"
#include "ras1.h"
#include <signal.h>
#include <mutex>
#include <string>

namespace {

const char HUB_TYPE[] = "5e3d780a8a39.02.81.00.e7.48.00.00.00";
const char RETRY[] = "Calling lb__lookup_range retry 1";

std::mutex trace_lock;
std::string trace_text;
// Run when the requester announces its retry, before it calls the broker again.
pid_t resume_on_retry = 0;

uint32_t store(void *, const char *text, uint32_t length, RAS1_epb_t *, uint32_t)
{
    std::lock_guard<std::mutex> g(trace_lock);
    trace_text.append(text, length);
    if (resume_on_retry > 0 && trace_text.find(RETRY) != std::string::npos) {
        kill(resume_on_retry, SIGCONT);
        resume_on_retry = 0;
    }
    return 0;
}

std::string trace()
{
    std::lock_guard<std::mutex> g(trace_lock);
    return trace_text;
}

struct LookupRetry : ::testing::Test {
    lbtest::Broker llb;

    void SetUp() override
    {
        uint16_t port = jentest::free_port(SOCK_DGRAM);
        ASSERT_NE(0, port);
        lbtest::settings(port);
        setenv("JQT_FAMILIES", (lbtest::families(port) + " shortcontact:3 request:1 ping:1").c_str(), 1);
        lb__use_short_timeouts(1);
        static bool once = [] {
            RAS1_RegisterStore("LBRT", 4, nullptr, store, RAS1_ERROR | RAS1_STATE);
            return true;
        }();
        (void)once;
        RAS1_InterpretString("ERROR (UNIT:lb_lookup STATE ERROR)", -1);
        ASSERT_TRUE(llb.start("jqtllbd", port)) << llb.p.output();
        uuid__t type{}, object = lbtest::make_uuid(1);
        uint32_t st = 1, len = 0;
        uuid__decode(HUB_TYPE, &type, &st);
        socket__addr_t a = lbtest::loopback(3001, &len);
        lb__register(&object, &type, &uuid__nil, LB_LOCAL_ONLY, "HUB01", &a, len, nullptr, &st);
        ASSERT_EQ(0u, st);
    }
    void TearDown() override
    {
        if (llb.p.pid() > 0)
            kill(llb.p.pid(), SIGCONT);
        llb.stop();
        RAS1_SetStoreClass("LBRT", 4, 0);
    }
    uint32_t lookup(uint32_t *matched)
    {
        {
            std::lock_guard<std::mutex> g(trace_lock);
            trace_text.clear();
        }
        char *addresses = nullptr;
        uint32_t handle[2] = {};
        *matched = 0;
        uint32_t st = SQL1_LbLookup(0x40000000, "127.0.0.1", nullptr, nullptr, nullptr, nullptr, nullptr, &addresses,
                                    matched, handle);
        if (st == 0)
            SQL1_DestroyLbLookup(handle[0], handle[1]);
        return st;
    }
};

} // namespace

TEST_F(LookupRetry, TheRetryFindsTheBrokerBack)
{
    uint32_t matched = 0;
    ASSERT_EQ(0u, lookup(&matched)) << trace();
    EXPECT_EQ(1u, matched);
    EXPECT_EQ(std::string::npos, trace().find(RETRY)) << "no retry while the broker answers";

    ASSERT_EQ(0, kill(llb.p.pid(), SIGSTOP));
    resume_on_retry = llb.p.pid();
    EXPECT_EQ(0u, lookup(&matched)) << trace();
    EXPECT_EQ(1u, matched);
    EXPECT_NE(std::string::npos, trace().find("Calling lb__lookup_range retry 0 lbStatus")) << trace();
    EXPECT_NE(std::string::npos, trace().find(RETRY)) << trace();
}

TEST_F(LookupRetry, ABrokerThatStaysAwayIsRetriedOnceThenNotAgain)
{
    uint32_t matched = 0;
    ASSERT_EQ(0u, lookup(&matched)) << trace();
    ASSERT_EQ(0, kill(llb.p.pid(), SIGSTOP));
    EXPECT_EQ(5u, lookup(&matched)) << "a broker failure before any match: nothing found";
    EXPECT_NE(std::string::npos, trace().find(RETRY)) << "the first failure after an answer is retried\n" << trace();
    EXPECT_EQ(5u, lookup(&matched));
    EXPECT_EQ(std::string::npos, trace().find(RETRY)) << "the next failing lookup is not retried\n" << trace();
}
