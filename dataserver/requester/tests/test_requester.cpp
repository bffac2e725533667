// The requester's start and its remote call wrappers: packages started in
// order and rolled back after a failure, the sockets of an RPC server in
// the process taken over, and a server's refusal or a fault during the
// call turned into the operation's "DSR" message.
#include "fake_server.h"
#include "ncsnfy.h"
#include "jmbncsrq.h"

using namespace ncsrq;
using fake::trace;

namespace {

std::string calls_made;
uint32_t init_a() { calls_made += "+a"; return 0; }
uint32_t init_b5() { calls_made += "+b"; return 5; }
uint32_t init_raise() { calls_made += "+r"; PFM1_Raise(0x1C010003); }
uint32_t term_a() { calls_made += "-a"; return 0; }
uint32_t term_b() { calls_made += "-b"; return 0; }
uint32_t term_r() { calls_made += "-r"; return 0; }

int32_t timer_refused(void *, int32_t *, int32_t *status)
{
    *status = 0;
    return 7;
}
int32_t timer_faults(void *, int32_t *, int32_t *) { PFM1_Raise(0x1C010003); }
int32_t command_status_1(void *, const QZDS_Text *, int32_t, int32_t *reason, int32_t *status)
{
    *reason = 26;
    *status = 1;
    return 0;
}

} // namespace

TEST(RequesterStart, PackagesRollBackAfterAFailure)
{
    struct Case {
        std::vector<Package> packages;
        uint32_t status;
        const char *calls;
    } cases[] = {
        {{{init_a, term_a, "PKG##1"}, {init_b5, term_b, "PKG##1"}}, 5, "+a+b-b-a"},
        {{{init_raise, term_r, "PKG##1"}, {init_a, term_a, "PKG##1"}}, 8, "+r"},
        {{{init_a, term_a, "PKG##1"}, {init_a, term_a, "PKG##1"}}, 0, "+a+a"},
    };
    for (const Case &c : cases) {
        calls_made.clear();
        EXPECT_EQ(c.status, InitPackages(c.packages.data(), c.packages.size())) << c.calls;
        EXPECT_EQ(c.calls, calls_made);
    }
}

using RequesterInit = fake::Fixture;

TEST_F(RequesterInit, SocketsOfTheProcessServerAreTakenOverWithoutTheirPort)
{
    vpa11trm();   // the start makes the anchor itself
    SQL1_Global g{};
    g.notify = &g.notify_area;
    EXPECT_EQ(0u, InitRequester(&g, StartNotifyThread));
    EXPECT_NE(std::string::npos, trace().find("SQL1_Initialize - No Sockets Anchor."));
    EXPECT_EQ(0u, g.notify_area.count);
    vpa11trm();

    std::vector<uint8_t> storage(sizeof(SQL1_ServerSockets) + sizeof(SQL1_ServerSocket));
    auto *anchor = reinterpret_cast<SQL1_ServerSockets *>(storage.data());
    anchor->count = 2;
    snprintf(anchor->socket[0].name, sizeof anchor->socket[0].name, "10.1.1.1[0135]");
    anchor->socket[0].port = 135;
    memset(anchor->socket[1].name, 'h', sizeof anchor->socket[1].name);   // no terminator, no "["
    (*_ctx1ab)->sockets_anchor = anchor;
    EXPECT_EQ(0u, InitRequester(&g, StartNotifyThread));
    (*_ctx1ab)->sockets_anchor = nullptr;
    ASSERT_EQ(2u, g.notify_area.count);
    EXPECT_STREQ("10.1.1.1", g.notify_area.sockets[0].host);
    EXPECT_EQ(135u, g.notify_area.sockets[0].port);
    EXPECT_EQ(std::string(99, 'h'), g.notify_area.sockets[1].host);
    jmbdsfre(g.notify_area.sockets, __FILE__, __LINE__);
}

using Wrappers = fake::Fixture;

TEST_F(Wrappers, RefusalsAndFaultsBecomeTheOperationsMessages)
{
    QZDS_V121_ClientEntries v = *fake::vector();
    SetClientVector(&v);
    int32_t out = 0;
    v.TimerExpired = timer_refused;
    EXPECT_EQ(7u, QZDSIP_TimerExpired(nullptr, &out));
    EXPECT_NE(std::string::npos, trace().find("DSR044 - QZDS_TimerExpired abnormal RPC")) << trace();
    v.TimerExpired = timer_faults;
    EXPECT_EQ(150u, QZDSIP_TimerExpired(nullptr, &out)) << "a failed call is a failed remote call";
    EXPECT_NE(std::string::npos, trace().find("DSR045 - QZDS_TimerExpired RPC abend")) << trace();
    v.ExecuteCommand = command_status_1;
    QZDS_Text *t = QZDS_NewText("DISPLAY APPLS");
    int32_t reason = 0;
    EXPECT_EQ(1u, QZDSIP_ExecuteCommand(nullptr, t, 0, &reason)) << "the server's status passes through";
    EXPECT_EQ(26, reason);
    free(t);
    SetClientVector(fake::vector());
}
