// The NCS task in the test process, over a data server of the test's own
// (operator interface and server objects in the context block): a start
// that keeps no socket shuts the data server down with 146; a start that
// listens serves QZ/DS calls, records its socket, and ends on jmbncsht;
// OPEN, CLOSE and OPEN again reuse the sockets anchor.
#include "ncsint.h"
#include "jmbctx.h"
#include "jmbsockarea.h"
#include "qzds_fixture.h"
#include "loopback_ports.h"
#include "jqtlb.h"
#include "sql1.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

using namespace ncsrv;

namespace {

std::map<std::string, std::string> parms;
std::vector<std::string> commands;
std::vector<std::pair<uint32_t, std::string>> infos;
std::string family_set;
std::mutex lock;
std::condition_variable changed;
int actives = 0, deactives = 0;

uint32_t get_env(const char *name, const char **value)
{
    auto it = parms.find(name);
    if (it == parms.end())
        return 5;
    *value = it->second.c_str();
    return 0;
}
uint32_t check_env(const char *name, const char *expected)
{
    const char *v;
    return get_env(name, &v) == 0 && strcmp(v, expected) == 0 ? 0 : 1;
}
uint32_t query_phase() { return jmbds::PHASE_ACTIVE; }
uint32_t process(uint32_t, jmbds::CText *t, uint32_t, uint32_t *reason, void *, const jmbds::CmdCaller *)
{
    std::lock_guard<std::mutex> g(lock);
    commands.emplace_back(t->text, t->length);
    *reason = 26;
    return 0;
}
uint32_t register_info(uint32_t, uint32_t code, const void *data, uint32_t length)
{
    std::lock_guard<std::mutex> g(lock);
    if (code == 2)
        infos.emplace_back(code, std::string(static_cast<const char *>(data) + 10));
    else
        infos.emplace_back(code, std::string(static_cast<const char *>(data), length));
    return 0;
}

jmbds::OperVector1 v1{};
jmbds::OperVector2 v2{};
jmbds::OperInterface oper{2, 400, &v1, &v2};

// The server objects' class record as the data server lays it out.
struct ServerVector {
    void *terminate, *locate_catalog, *set_catalog, *query_catalog;
    uint32_t (*QueryServers)(const JMB_Handle *, JMB_Handle *, jmbds::TextDesc *, jmbds::TextDesc *,
                             jmbds::TextDesc *, uint32_t *);
    void *locate_interface;
    uint32_t (*SetAddressFamily)(const JMB_Handle *, const jmbds::TextDesc *, uint32_t *);
    uint32_t (*LocateServer)(const jmbds::TextDesc *, JMB_Handle *, uint32_t *);
};
struct ClassRecord {
    uint32_t version;
    const ServerVector *vector;
};
struct Head {
    char eye[4];
    uint16_t check, type;
    const void *class_record;
    void *owner, *self;
};
char server_object[8];
uint32_t query_servers(const JMB_Handle *, JMB_Handle *out, jmbds::TextDesc *name, jmbds::TextDesc *node,
                       jmbds::TextDesc *, uint32_t *)
{
    *out = JMB_Handle{7, server_object};
    memcpy(name->text, "SRVR01", 6);
    name->length = 6;
    memcpy(node->text, "testnode", 8);
    node->length = 8;
    return 0;
}
uint32_t set_family(const JMB_Handle *, const jmbds::TextDesc *f, uint32_t *)
{
    std::lock_guard<std::mutex> g(lock);
    family_set.assign(f->text, f->length);
    return 0;
}
const ServerVector vector{nullptr, nullptr, nullptr, nullptr, query_servers, nullptr, set_family, nullptr};
const ClassRecord record{1, &vector};
Head anchor{{'V', 'D', 'S', '1'}, 1, 0, &record, nullptr, nullptr};

uint32_t active()
{
    std::lock_guard<std::mutex> g(lock);
    ++actives;
    changed.notify_all();
    return 0;
}
uint32_t deactive()
{
    std::lock_guard<std::mutex> g(lock);
    ++deactives;
    return 0;
}
uint32_t no_notify() { return 0; }

// A bounded wait (a hang guard only) for the task's n-th listen.
bool wait_active(int n)
{
    std::unique_lock<std::mutex> g(lock);
    return changed.wait_for(g, std::chrono::seconds(30), [&] { return actives == n; });
}

struct NcsTask : ::testing::Test {
    pthread_t thread_id{};
    jmbds::NcsTaskBlock tb{};
    void SetUp() override
    {
        qzdstest::families();
        v1.GetEnv = get_env;
        v1.CheckEnv = check_env;
        v1.QueryPhase = query_phase;
        v1.ProcessCmdWithRsp = process;
        v2.RegisterInfo = register_info;
        (*_ctx1ab)->operator_interface = &oper;
        (*_ctx1ab)->server_anchor = &anchor;
        SetNotifyRegistration(no_notify);
        tb.thread_slot = &thread_id;
        tb.active_entry = active;
        tb.deactive_entry = deactive;
        parms = {{"LBREG", "NO"}};
    }
    void TearDown() override
    {
        (*_ctx1ab)->operator_interface = nullptr;
        (*_ctx1ab)->server_anchor = nullptr;
    }
};

TEST_F(NcsTask, NoFamilyRequestedShutsTheServerDown)
{
    parms["IPSOCKET"] = "ONLY";
    tb.tcpip = 0;
    tb.sna = 0;
    EXPECT_EQ(146u, jmbncsrv(&tb));
    EXPECT_EQ(0u, tb.active);
    EXPECT_STREQ("NCSRV", tb.failure);
    EXPECT_EQ(std::vector<std::string>{"SHUTDOWN"}, commands);
    EXPECT_EQ(0, actives);
}

TEST_F(NcsTask, OpenCloseOpenServesAndReusesTheAnchor)
{
    tb.tcpip = 1;
    void *area = nullptr;
    for (int run = 1; run <= 2; ++run) {
        uint32_t result = 99;
        std::thread task([&] { result = jmbncsrv(&tb); });
        if (!wait_active(run)) {
            jmbncsht(0);
            task.join();
            FAIL() << "the task did not reach its listen";
        }
        if (run == 1)
            area = (*_ctx1ab)->socket_names;
        EXPECT_EQ(area, (*_ctx1ab)->socket_names);
        auto *a = static_cast<JMB_SocketNameArea *>(area);
        ASSERT_EQ(1u, a->socket_count);
        EXPECT_EQ(0u, a->registration_count);
        EXPECT_EQ(1u, a->no_registration);
        EXPECT_STREQ("testnode", a->server_text);
        EXPECT_EQ(0u, a->sockets[0].registered);
        // The same socket for the SQL client and the requester of this process.
        auto *ss = static_cast<const SQL1_ServerSockets *>((*_ctx1ab)->sockets_anchor);
        EXPECT_NE(nullptr, ss);
        if (ss) {
            EXPECT_EQ(1u, ss->count);
            EXPECT_EQ(a->sockets[0].port, ss->socket[0].port);
        }
        std::string name = a->sockets[0].name;
        EXPECT_EQ(0u, name.find("ip")) << name;
        EXPECT_EQ(SocketName("", a->sockets[0].port), name.substr(name.find('['))) << name;
        {
            std::lock_guard<std::mutex> g(lock);
            EXPECT_EQ("ip", family_set.substr(0, 2));
            bool recorded = false;
            for (auto &i : infos)
                recorded |= i.first == 2 && i.second == name;
            EXPECT_TRUE(recorded);
        }
        // A QZ/DS call reaches the managers.
        uint32_t st = 0;
        socket__addr_t addr;
        uint32_t len = sizeof addr;
        socket__from_name(JEN1_PROTSEQ_IPUDP, "127.0.0.1", 9, a->sockets[0].port, &addr, &len, &st);
        JQTC_handle_t *h = rpc__bind(nullptr, &addr, len, &st);
        int32_t out = 0, status = -1;
        EXPECT_EQ(0, QZDSC_TimerExpired(h, &out, &status));
        EXPECT_EQ(0, status);
        rpc__free_handle(h, &st);

        EXPECT_EQ(0u, jmbncsht(0));
        task.join();
        EXPECT_EQ(0u, result);
        EXPECT_EQ(0u, tb.active);
        EXPECT_EQ(run, deactives);
    }
    EXPECT_TRUE(commands.empty()) << "a served run does not shut the server down";
}

} // namespace

namespace {

// Brokers outside the task (here: created by the test before it) are used,
// not started: the socket is registered, and withdrawn at CLOSE since the
// task did not run the local broker, unless the server is a standby (FTO).
void external_brokers(bool standby)
{
    std::string families = "use:n http_server:n ip.udp use:y unsupportedkeywords:y port:" +
                           std::to_string(jentest::free_port(SOCK_DGRAM));
    setenv("JQT_FAMILIES", families.c_str(), 1);
    setenv("JENB_INTERFACELIST", "!127.0.0.1", 1);
    setenv("RVJ_EXTERNALBROKERS", "YES", 1);
    parms.clear();
    if (standby)
        parms["FTO"] = "YES";
    uint32_t count = 4, lengths[4];
    socket__addr_t addrs[4];
    ASSERT_EQ(0u, JQTL1_CreateBrokers(JQTL1_LOCAL | JQTL1_GLOBAL, &count, lengths, addrs));
    jmbds::NcsTaskBlock tb{};
    pthread_t thread_id{};
    tb.thread_slot = &thread_id;
    tb.active_entry = active;
    tb.deactive_entry = deactive;
    tb.tcpip = 1;
    uint32_t result = 99;
    std::thread task([&] { result = jmbncsrv(&tb); });
    if (!wait_active(1)) {
        jmbncsht(0);
        task.join();
        FAIL() << "the task did not reach its listen";
    }
    auto *a = static_cast<JMB_SocketNameArea *>((*_ctx1ab)->socket_names);
    EXPECT_EQ(1u, a->registration_count);
    EXPECT_EQ(1u, a->sockets[0].registered);
    EXPECT_EQ(standby ? 0x80000000u : 0u, a->standby);
    auto lookup = [&]() {
        lb__entry_t found[4];
        uint32_t n = 0, st = 0;
        int32_t eh = 0;
        lb__lookup_object(&a->server, &eh, 4, &n, found, &st);
        return st == 0 ? n : 0u;
    };
    EXPECT_EQ(1u, lookup());
    EXPECT_EQ(0u, jmbncsht(0));
    task.join();
    EXPECT_EQ(0u, result);
    EXPECT_EQ(standby ? 1u : 0u, lookup()) << "withdrawn at CLOSE unless standby";
    unsetenv("RVJ_EXTERNALBROKERS");
}

TEST_F(NcsTask, ExternalBrokersRegisterAndWithdraw) { external_brokers(false); }
TEST_F(NcsTask, StandbyKeepsItsRegistration) { external_brokers(true); }

} // namespace
