// Server objects and the component table: the components come up in table
// order and a failing one takes the earlier ones down in reverse order;
// termination stops at a failing component or at an operator abort; the
// server commands and the server vector's lookups.
#include "frame_fixture.h"

#include "bss1.h"
#include "sql1.h"
#include "vpa1.h"

#include <unistd.h>
#include <vector>

using namespace jmbds;

namespace {

std::vector<int> calls;   // +i initialise i, -i terminate i (from 1)
uint32_t fail_init_at = 0, fail_term_at = 0, abort_term_at = 0;

template <int I> uint32_t init_i()
{
    calls.push_back(I + 1);
    return fail_init_at == I + 1 ? 42 : 0;
}
template <int I> uint32_t term_i()
{
    calls.push_back(-(I + 1));
    if (abort_term_at == I + 1)
        OperCommand(2);
    return fail_term_at == I + 1 ? 43 : 0;
}

template <int... I> void install(std::integer_sequence<int, I...>)
{
    ((component_table[I].initialize = init_i<I>, component_table[I].terminate = term_i<I>), ...);
}

class DsServers : public jmbtest::DsFrame {
protected:
    void SetUp() override
    {
        char cwd[4096];
        ASSERT_NE(nullptr, getcwd(cwd, sizeof cwd));
        BSS1_SetEnv("JWY_DATA_DIR", -1, cwd, -1);
        DsFrame::SetUp();
    }
    void use_recorders() { install(std::make_integer_sequence<int, COMPONENTS>{}); }
};

TEST_F(DsServers, TheRealComponentsComeUpAndGoDown)
{
    const char *failure = nullptr;
    ASSERT_EQ(0u, InitializeServer(&failure, &reason_)) << (failure ? failure : "");
    EXPECT_NE(nullptr, (*_ctx1ab)->server_anchor);
    EXPECT_NE(nullptr, (*_ctx1ab)->catalogue);
    struct Case {
        const char *text;
        uint32_t status;
        const char *line;
    } refresh[] = {
        {"REFRESHCAT UNLOCK", 0, "Refresh Handle is NULL."},
        {"REFRESHCAT LOCK", 0, ""},
        {"REFRESHCAT L", 0, "Catalog still locked from prior \"REFRESHCAT LOCK\" command"},
        {"REFRESHCAT UPD", 0, ""},
        {"REFRESHCAT UPDATE", 0, "Refresh Handle is NULL."},
        {"REFRESHCAT LOCK", 0, ""},
        {"REFRESHCAT UN", 0, ""},
    };
    for (const Case &c : refresh) {
        trace_.take();
        EXPECT_EQ(c.status, run(PHASE_ACTIVE, c.text)) << c.text;
        if (*c.line) {
            EXPECT_TRUE(trace_.has(c.line)) << c.text;
        }
    }
    uint32_t mode = 0;
    EXPECT_EQ(0u, TerminateServer(&mode, &failure, nullptr, &reason_));
    EXPECT_TRUE(trace_.has("All QZ/DS componenets terminated"));
    EXPECT_EQ(nullptr, (*_ctx1ab)->server_anchor);
}

uint32_t requester_init() { return 0; }
uint32_t requester_term() { return 0; }

// Each server gets a path interface through which paths reach the path
// manager for that server; a requester bound before the SQL client's
// component keeps its routines.
TEST_F(DsServers, AServersInterfaceCreatesPathsThroughThePathManager)
{
    ASSERT_EQ(0u, jmbsqini(0, requester_init, requester_term));
    const char *failure = nullptr;
    ASSERT_EQ(0u, InitializeServer(&failure, &reason_)) << (failure ? failure : "");
    EXPECT_EQ(&requester_init, SQL1_GlobalArea()->init) << "the requester's routines stay bound";

    char name[] = "SRVR01";
    TextDesc n{name, 6, 6};
    JMB_Handle server{};
    ASSERT_EQ(0u, CreateServer(&n, &server, &reason_));
    auto *iface = static_cast<SQL1_Handle *>(LocateInterface("SRVR01", 6));
    ASSERT_NE(nullptr, iface);
    ASSERT_NE(nullptr, iface->object);

    SQL1_RequesterEnv env{};
    env.version = 400;
    env.flags = 0x80000000u;
    snprintf(env.system_id, sizeof env.system_id, "OWNERSYS");
    char user[8] = "U", password[8] = "";
    SQL1_ServerEnv se{};
    SQL1_Handle path{};
    ASSERT_EQ(0u, VPI1_CreatePath(iface, 100, 0, user, password, "", "", "", nullptr, &env, nullptr, &se, &path))
        << "an absent specification names the interface's server";
    ASSERT_NE(nullptr, path.object);
    EXPECT_EQ(0u, vpa1::VPA1_DestroyPath(path.check, path.object));

    SQL1_Handle kept = *iface;
    ASSERT_EQ(0u, DestroyServer(&n, &reason_));
    EXPECT_EQ(2u, VPI1_CreatePath(&kept, 100, 0, user, password, "", "", "", nullptr, &env, nullptr, &se, &path))
        << "the interface ends with its server";
    uint32_t mode = 0;
    EXPECT_EQ(0u, TerminateServer(&mode, &failure, nullptr, &reason_));
}

TEST_F(DsServers, AFailingComponentTakesTheEarlierOnesDownInReverse)
{
    use_recorders();
    fail_init_at = 7;
    const char *failure = nullptr;
    EXPECT_EQ(42u, InitializeServer(&failure, &reason_));
    EXPECT_STREQ("VPA1", failure);
    EXPECT_EQ((std::vector<int>{1, 2, 3, 4, 5, 6, 7, -7, -6, -5, -4, -3, -2, -1}), calls);
    EXPECT_EQ(nullptr, (*_ctx1ab)->server_anchor);

    // Failure mode 1 traces and goes on.
    calls.clear();
    component_table[6].failure_mode = 1;
    ASSERT_EQ(0u, InitializeServer(&failure, &reason_));
    EXPECT_TRUE(trace_.has("Initialization of VPA1 failed with status 42"));
    EXPECT_EQ(17u, calls.size());
    calls.clear();
    fail_term_at = 12;
    uint32_t mode = 0;
    EXPECT_EQ(43u, TerminateServer(&mode, &failure, nullptr, &reason_));
    EXPECT_STREQ("VVW1", failure);
    EXPECT_EQ(2u, mode);
    EXPECT_EQ((std::vector<int>{-17, -16, -15, -14, -13, -12}), calls) << "termination stops at the failure";
}

TEST_F(DsServers, AnOperatorAbortStopsTerminationBetweenComponents)
{
    use_recorders();
    const char *failure = nullptr;
    ASSERT_EQ(0u, InitializeServer(&failure, &reason_));
    calls.clear();
    abort_term_at = 15;
    uint32_t mode = 0;
    EXPECT_EQ(0u, TerminateServer(&mode, &failure, nullptr, &reason_));
    EXPECT_EQ(2u, mode);
    EXPECT_TRUE(trace_.has("Operator abort detected"));
    EXPECT_EQ((std::vector<int>{-17, -16, -15}), calls);
}

TEST_F(DsServers, ServerCommandsAndLookups)
{
    use_recorders();
    const char *failure = nullptr;
    ASSERT_EQ(0u, InitializeServer(&failure, &reason_));
    struct Case {
        const char *text;
        uint32_t status;
        uint32_t reason;
    } cases[] = {
        {"SET SERVER SRVR01", 0, 26},
        {"SET SERVER SRVR01", 4, 34},
        {"SET SERVER =SRVR02", 0, 26},   // the command words end at a blank or comma
        {"SET SERVER -SRVR03", 0, 26},
        {"SET SERVER ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456", 1, 26},
        {"SET CATALOG SRVR01 MYCAT", 0, 26},
        {"SET CATALOG SRVR1 MYCAT", 5, 26},
        {"SET CATALOG SRVR02 ABCDEFGHIJKLMNOPQR", 1, 26},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(c.status, run(PHASE_INIT, c.text)) << c.text;
        EXPECT_EQ(c.reason, reason_) << c.text;
    }
    EXPECT_EQ(0u, run(PHASE_INIT, "SET SERVER SRVR04", 1));
    trace_.take();
    EXPECT_EQ(0u, run(PHASE_ACTIVE, "DISPLAY SERVERS"));
    std::string t = trace_.take();
    size_t lines = 0;
    for (size_t at = t.find("Server SRVR0"); at != std::string::npos; at = t.find("Server SRVR0", at + 1))
        ++lines;
    EXPECT_EQ(3u, lines) << "validate-only created nothing:\n" << t;

    ServerInfo *si = nullptr;
    QueryInfo(nullptr, &si, nullptr);
    EXPECT_STREQ("SRVR03", si->server_id) << "the last created server";
    EXPECT_GT(si->node_id_length, 0u);

    JMB_Handle h{};
    char five[] = "SRVR0", six[] = "SRVR01";
    TextDesc n5{five, 5, 5}, n6{six, 6, 6};
    EXPECT_EQ(5u, LocateServer(&n5, &h, &reason_));
    EXPECT_EQ(28u, reason_);
    ASSERT_EQ(0u, LocateServer(&n6, &h, &reason_));
    char cat[20];
    TextDesc c{cat, sizeof cat, 0};
    ASSERT_EQ(0u, QueryServerCatalog(&h, &c, &reason_));
    EXPECT_EQ("MYCAT", std::string(cat, c.length));
    JMB_Handle c1{1, &c}, c2{2, &h};
    EXPECT_EQ(0u, SetServerCatalog(&h, &c1));
    EXPECT_EQ(4u, SetServerCatalog(&h, &c2));
    JMB_Handle got{};
    ASSERT_EQ(0u, LocateServerCatalog(&h, &got, &reason_));
    EXPECT_EQ(&c, got.object) << "the first catalog handle stays";
    EXPECT_NE(nullptr, LocateInterface("SRVR01", 6));
    EXPECT_EQ(nullptr, LocateInterface("SRVR0", 5));

    std::vector<std::string> names;
    JMB_Handle cur{};
    char name[32], node[32], family[8];
    for (;;) {
        TextDesc tn{name, 32, 0}, tnode{node, 32, 0}, tf{family, 8, 0};
        JMB_Handle next{};
        if (QueryServers(cur.object ? &cur : nullptr, &next, &tn, &tnode, &tf, &reason_) != 0)
            break;
        names.push_back(std::string(name, tn.length) + "/" + std::string(family, tf.length));
        cur = next;
    }
    EXPECT_EQ((std::vector<std::string>{"SRVR03/$NONE", "SRVR02/$NONE", "SRVR01/$NONE"}), names);
    JMB_Handle stale{h.check + 1, h.object};
    JMB_Handle next{};
    TextDesc tn{name, 32, 0};
    EXPECT_EQ(5u, QueryServers(&stale, &next, &tn, nullptr, nullptr, &reason_));
    EXPECT_EQ(28u, reason_);

    uint32_t mode = 0;
    EXPECT_EQ(0u, TerminateServer(&mode, &failure, nullptr, &reason_));
    EXPECT_EQ(6u, QueryServers(nullptr, &next, &tn, nullptr, nullptr, &reason_)) << "no anchor after termination";
}

} // namespace
