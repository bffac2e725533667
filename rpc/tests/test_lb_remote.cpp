// Updates that reach a local broker from another address: this test
// process speaks from 127.0.0.2, which the broker (on 127.0.0.1) does not
// count as its host. Inserts and deletes are refused unless the broker's
// JQT_LLBREMOTEUPDATE allows them; lookups stay open.
#include "lb_fixture.h"
#include <string.h>

namespace {

struct FromElsewhere : ::testing::TestWithParam<bool> {};

TEST_P(FromElsewhere, InsertsAreRefusedUnlessAllowedAndLookupsStayOpen)
{
    bool allow = GetParam();
    uint16_t port = jentest::free_port(SOCK_DGRAM);
    lbtest::settings(port, "!127.0.0.2");
    lbtest::Broker llb;
    std::vector<std::string> extra;
    if (allow)
        extra.push_back("JQT_LLBREMOTEUPDATE=Y");
    ASSERT_TRUE(llb.start("jqtllbd", port, extra)) << llb.p.output();

    uint32_t len, st = 1;
    socket__addr_t l = lbtest::loopback(port, &len);
    JQTC_handle_t *h = rpc__bind(&uuid__nil, &l, len, &st);
    ASSERT_NE(nullptr, h);
    lb__entry_t e{};
    e.object = lbtest::make_uuid(1);
    e.interface_ = lbtest::make_uuid(2);
    uint32_t alen;
    socket__addr_t a = lbtest::loopback(5999, &alen);
    memcpy(e.saddr, a.bytes, LB_SADDR);
    e.saddr_len = alen;
    char pid[LB_PID] = {};
    st = 1;
    JQTIL5__insert(h, &e, &st);
    EXPECT_EQ(allow ? 0u : (uint32_t)JQT1_STC_UPDATE_FAILED, st);
    st = 1;
    JQTIL5__insert_partition(h, pid, &e, &st);
    EXPECT_EQ(allow ? 0u : (uint32_t)JQT1_STC_UPDATE_FAILED, st);

    char none[LB_ANNOTATION] = {};
    uint32_t eh = 0, n = 0;
    lb__entry_t out[6];
    st = 1;
    JQTIL5__lookup(h, &e.object, &uuid__nil, &uuid__nil, none, &eh, 6, &n, out, &st);
    EXPECT_EQ(allow ? 0u : (uint32_t)JQT1_STC_NOT_REGISTERED, st);
    EXPECT_EQ(allow ? 1u : 0u, n);

    st = 1;
    JQTIL5__delete(h, &e, &st);
    EXPECT_EQ(allow ? 0u : (uint32_t)JQT1_STC_UPDATE_FAILED, st);
    // Remote shutdown is refused too.
    st = 0;
    rrpc__shutdown(h, &st);
    EXPECT_EQ(JQT1_STC_SHUTDOWN_NOT_ALLOWED, st);
    rpc__free_handle(h, &st);
}

INSTANTIATE_TEST_SUITE_P(Llb, FromElsewhere, ::testing::Values(false, true));

} // namespace

namespace {

// The global broker takes inserts from anywhere, but a delete only from the
// host that the entry names.
TEST(GlobalFromElsewhere, DeletesOnlyFromTheHostOfTheEntry)
{
    uint16_t port = jentest::free_port(SOCK_DGRAM);
    lbtest::settings(port, "!127.0.0.2");
    lbtest::Broker llb, glb;
    ASSERT_TRUE(llb.start("jqtllbd", port)) << llb.p.output();
    ASSERT_TRUE(glb.start("jqtglbd", port)) << glb.p.output();
    uint32_t len, st = 1;
    socket__addr_t g = glb.address(&len);
    JQTC_handle_t *h = rpc__bind(&uuid__nil, &g, len, &st);
    ASSERT_NE(nullptr, h);
    char pid[LB_PID] = "east";
    struct {
        const char *host;
        uint32_t delete_status;
    } cases[] = {{"127.0.0.1", JQT1_STC_UPDATE_FAILED}, {"127.0.0.2", 0}};
    uint32_t k = 0;
    for (auto &c : cases) {
        lb__entry_t e{};
        e.object = lbtest::make_uuid(10 + k++);
        socket__addr_t a{};
        uint32_t alen = sizeof a;
        socket__from_name(JEN1_PROTSEQ_IPUDP, c.host, (uint32_t)strlen(c.host), 7000, &a, &alen, &st);
        memcpy(e.saddr, a.bytes, LB_SADDR);
        e.saddr_len = alen;
        st = 1;
        JQTIG5__insert_partition(h, pid, &e, &st);
        EXPECT_EQ(0u, st) << c.host;
        st = 1;
        JQTIG5__delete_partition(h, pid, &e, &st);
        EXPECT_EQ(c.delete_status, st) << c.host;
    }
    rpc__free_handle(h, &st);
}

} // namespace
