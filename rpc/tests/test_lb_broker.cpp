// The broker programs on the wire: jqtllbd and jqtglbd as child processes
// on a free port, servers of this process registering with them and
// clients finding them, lookups in batches, reply bounds of both broker
// interfaces, and the broker's query and find-server operations.
#include "lb_fixture.h"
#include "echo_if.h"
#include "jqt0.h"
#include <string.h>
#include <thread>

namespace {

using lbtest::make_uuid;

class Brokers : public ::testing::Test {
protected:
    lbtest::Broker llb, glb;
    uint16_t port = 0;

    void SetUp() override
    {
        port = jentest::free_port(SOCK_DGRAM);
        ASSERT_NE(0, port);
        lbtest::settings(port);
        ASSERT_TRUE(llb.start("jqtllbd", port)) << llb.p.output();
    }
    void start_glb() { ASSERT_TRUE(glb.start("jqtglbd", port)) << glb.p.output(); }
    void TearDown() override
    {
        glb.stop();
        llb.stop();
    }
    socket__addr_t llb_address(uint32_t *len) { return lbtest::loopback(port, len); }

    // Registers n entries of one interface (at the local broker only unless
    // flags say otherwise), each with its own object: entries of one host
    // that differ only in their port replace each other.
    void register_many(const uuid__t &iface, uint32_t n, uint32_t flags = LB_LOCAL_ONLY)
    {
        for (uint32_t i = 0; i < n; ++i) {
            uint32_t len, st = 1;
            socket__addr_t a = lbtest::loopback(40000 + i, &len);
            uuid__t object = make_uuid(1000 + i);
            lb__register(&object, &uuid__nil, &iface, flags, "many", &a, len, nullptr, &st);
            ASSERT_EQ(0u, st) << i;
        }
    }
    JQTC_handle_t *bind_to(const socket__addr_t &a, uint32_t len)
    {
        uint32_t st = 0;
        JQTC_handle_t *h = rpc__bind(&uuid__nil, &a, len, &st);
        EXPECT_EQ(0u, st);
        return h;
    }
};

TEST_F(Brokers, ServerRegistersClientFindsAndCallsItThenUnregisters)
{
    start_glb();
    uint32_t st = 0;
    echo::register_server(&st);
    ASSERT_EQ(0u, st);
    socket__addr_t addr;
    uint32_t len = sizeof addr;
    rpc__use_family(JEN1_PROTSEQ_IPUDP, &addr, &len, &st);
    ASSERT_EQ(0u, st);
    uint32_t server_port = socket__inq_port(&addr, len, &st);
    std::thread listener([] {
        uint32_t s = 0;
        rpc__listen(4, &s);
    });

    lb__entry_t entry;
    lb__register(&uuid__nil, &uuid__nil, &echo::ifspec.id, 0, "echo server", &addr, len, &entry, &st);
    ASSERT_EQ(0u, st);

    lb__entry_t found[4];
    uint32_t n = 0;
    int32_t eh = 0;
    lb__lookup_interface(&echo::ifspec.id, &eh, 4, &n, found, &st);
    ASSERT_EQ(0u, st);
    ASSERT_EQ(1u, n);
    EXPECT_EQ(0, eh);
    EXPECT_STREQ("echo server", found[0].annotation);
    socket__addr_t at{};
    memcpy(at.bytes, found[0].saddr, LB_SADDR);
    EXPECT_EQ(server_port, socket__inq_port(&at, found[0].saddr_len, &st));

    JQTC_handle_t *h = bind_to(at, found[0].saddr_len);
    char out[echo::TEXT_SIZE] = {};
    echo::echo(h, "hello", out, &st);
    EXPECT_STREQ("hello", out);
    rpc__free_handle(h, &st);

    lb__unregister(&entry, &st);
    EXPECT_EQ(0u, st);
    lb__lookup_interface(&echo::ifspec.id, &eh, 4, &n, found, &st);
    EXPECT_EQ(JQT1_STC_NOT_REGISTERED, st);
    EXPECT_EQ(0u, n);
    // The local broker lost it too.
    uint32_t llen;
    socket__addr_t l = llb_address(&llen);
    eh = 0;
    lb__lookup_range(&uuid__nil, &uuid__nil, &echo::ifspec.id, "", &l, llen, &eh, 4, &n, found, &st);
    EXPECT_EQ(JQT1_STC_NOT_REGISTERED, st);

    rpc__shutdown(&st);
    listener.join();
}

TEST_F(Brokers, LocalBrokerLookupsCollectInBatchesOfSix)
{
    uuid__t iface = make_uuid(1);
    register_many(iface, 20);
    uint32_t len;
    socket__addr_t l = llb_address(&len);
    lb__entry_t found[32];
    struct {
        uint32_t max, want_n;
        int32_t want_handle;
        uint32_t calls;
    } cases[] = {{20, 20, 0, 4}, {32, 20, 0, 4}, {5, 5, 20, 4}};
    for (auto &c : cases) {
        uint32_t made0, made1, x, y;
        JQTC0_Counters(&made0, &x, &y);
        int32_t eh = 0;
        uint32_t n = 0, st = 1;
        lb__lookup_range(&uuid__nil, &uuid__nil, &iface, "", &l, len, &eh, c.max, &n, found, &st);
        JQTC0_Counters(&made1, &x, &y);
        EXPECT_EQ(0u, st) << c.max;
        EXPECT_EQ(c.want_n, n) << c.max;
        EXPECT_EQ(c.want_handle, eh) << c.max;
        EXPECT_EQ(c.calls, made1 - made0) << c.max;   // 6, 6, 6, 2
    }
}

TEST_F(Brokers, ReplyBoundsOfBothInterfaces)
{
    start_glb();
    uuid__t iface = make_uuid(2);
    register_many(iface, 7);
    uint32_t len, st = 0;
    socket__addr_t l = llb_address(&len);
    JQTC_handle_t *h = bind_to(l, len);
    std::vector<lb__entry_t> out(400);
    char none[LB_ANNOTATION] = {};
    uint32_t eh = 0, n = 0;
    // Six entries fit a local broker's reply; a seventh match for a larger
    // maximum is refused by the broker rather than cut off.
    JQTIL5__lookup(h, &uuid__nil, &uuid__nil, &iface, none, &eh, 6, &n, out.data(), &st);
    EXPECT_EQ(0u, st);
    EXPECT_EQ(6u, n);
    eh = 0;
    uint32_t fault = pfm1::region(
        [&] {
            JQTIL5__lookup(h, &uuid__nil, &uuid__nil, &iface, none, &eh, 10, &n, out.data(), &st);
            return 0u;
        },
        [](uint32_t s) { return s; });
    EXPECT_EQ(JQT1_STC_INVALID_BOUND, fault);
    rpc__free_handle(h, &st);

    // The global broker sizes its reply by the maximum asked, held to 300.
    uuid__t giface = make_uuid(3);
    register_many(giface, 310, 0);
    int32_t gh = 0;
    uint32_t gn = 0;
    lb__lookup_interface(&giface, &gh, 400, &gn, out.data(), &st);
    EXPECT_EQ(0u, st);
    EXPECT_EQ(128u, gn);   // one result buffer
    EXPECT_NE(0, gh);

    uint32_t glen;
    socket__addr_t ga = glb.address(&glen);
    JQTC_handle_t *g = bind_to(ga, glen);
    eh = 0;
    JQTIG5__lookup(g, &uuid__nil, &uuid__nil, &giface, none, &eh, 100000, &n, out.data(), &st);
    EXPECT_EQ(0u, st);
    EXPECT_EQ(300u, n);
    EXPECT_EQ(300u, eh);
    rpc__free_handle(g, &st);
}

TEST_F(Brokers, GlobalBrokerIsFoundThroughTheLocalBrokerAndAnswersQueries)
{
    start_glb();
    uuid__t object, type;
    JQTG0_ExtractUUID(&object, &type);
    uint32_t len, st = 1, n = 0;
    socket__addr_t l = llb_address(&len);
    lb__entry_t found[8];
    int32_t eh = 0;
    lb__lookup_range(&uuid__nil, &type, &uuid__nil, "", &l, len, &eh, 8, &n, found, &st);
    ASSERT_EQ(0u, st);
    ASSERT_EQ(1u, n);
    EXPECT_STREQ("non-replicated GLB", found[0].annotation);
    EXPECT_TRUE(uuid__equal(&found[0].interface_, &JQTIG5__if_spec.id));
    EXPECT_EQ(1u, JQTG_CheckBinding(&st));

    struct {
        bool global;
    } brokers[] = {{false}, {true}};
    for (auto &b : brokers) {
        uint32_t alen;
        socket__addr_t a = b.global ? glb.address(&alen) : llb.address(&alen);
        JQTC_handle_t *h = bind_to(a, alen);
        uint32_t result = 1;
        lb__info_t info{};
        st = 1;
        char pid[LB_PID] = "anything";
        (b.global ? JQTIG5__query : JQTIL5__query)(h, pid, &result, &info, &st);
        EXPECT_EQ(0u, st);
        EXPECT_EQ(0u, result);
        EXPECT_EQ(LB_ENV_CODE, info.env);
        EXPECT_NE(0, info.driver[0]);
        rpc__free_handle(h, &st);
    }
}

} // namespace
