// The hub support when no location broker answers: a broker that stops
// answering is retried once by the next lookup and not by the one after,
// and outside the active phase a resolution that finds no broker fails
// every later one at once. Each failed call waits for the runtime's
// time-out, so these run apart from the quick hub tests (label slow).
#include "hub_fixture.h"

using namespace jmbds;
using namespace hubtest;

namespace {

TEST_F(Hub, ABrokerThatStopsAnsweringIsRetriedOnceThenNotAgain)
{
    start_brokers(false);
    uuid__t type = lbtest::make_uuid(57);
    register_local(lbtest::make_uuid(400), type, "A", 44000);
    std::vector<std::string> found;
    ASSERT_EQ(0u, lookup(0, nullptr, uuid_text(type), &found));
    EXPECT_TRUE(QZDS_BrokerReachable());
    llb.stop();
    EXPECT_EQ(uint32_t(JMB_RemoteFailed), lookup(0, nullptr, uuid_text(type), &found));
    EXPECT_EQ(2u, range_calls.load()) << "the first failure after a success is retried once";
    EXPECT_FALSE(QZDS_BrokerReachable());
    EXPECT_EQ(uint32_t(JMB_RemoteFailed), lookup(0, nullptr, uuid_text(type), &found));
    EXPECT_EQ(1u, range_calls.load()) << "the next lookup does not retry";
}


TEST_F(Hub, NoBrokerOutsideTheActivePhaseFailsEveryLaterResolutionAtOnce)
{
    char socket[256] = {}, server[HUB1_SERVERID] = {};
    uint32_t local = 0;
    SetPhase(PHASE_ACTIVE);
    EXPECT_EQ(uint32_t(HUB1_NoBroker), ResolveNodeAddr("NODEX", socket, nullptr, server, &local));
    EXPECT_EQ(0u, HUB1_QueryInfo().state) << "in the active phase the next call tries again";
    SetPhase(PHASE_INIT);
    EXPECT_EQ(uint32_t(HUB1_NoBroker), ResolveNodeAddr("NODEX", socket, nullptr, server, &local));
    EXPECT_EQ(0x80000000u, HUB1_QueryInfo().state);
    // Sticky even when a broker comes up.
    start_brokers(true);
    register_hub("SRVR01", "HUBNODE", 45003);
    EXPECT_EQ(uint32_t(HUB1_NoBroker), ResolveNodeAddr("*HUB", socket, nullptr, server, &local));
}


} // namespace
