// SNA-style pipes through the fake provider module (libfakesna.so, loaded
// as the APPC library): endpoint numbering on a provider without a Bind,
// and the two-channel role 1/3/4 exchange between two processes (a jenecho
// server and this test as the caller), datagrams both ways.
#include <gtest/gtest.h>
#include "jen1.h"
#include "../pipes/jenp.h"
#include "jentest.h"
#include "bss1.h"
#include <stdio.h>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>
#include <string>

namespace {

std::string module_path() { return testenv::lib_dir() + "/libfakesna.so"; }

void sna_environment()
{
    setenv("JEN_WAPPC32", module_path().c_str(), 1);
    setenv("JQTFP_TPNAME", "FAKETP", 1);
    setenv("JQTFP_MODE", "FAKEMODE", 1);
    setenv("JENB_INTERFACELIST_IPV6", "-", 1);
    setenv("JENB_HOSTNAME", "", 1);
}

// The transport address of an SNA LU of the fake provider.
uint32_t sna_address(uint8_t *out, uint32_t tcp_port, uint32_t endpoint)
{
    uint16_t proto = JEN1_PROTSEQ_SNAPIPE;
    memcpy(out, &proto, 2);
    JENS1_epaddr_t a;
    memset(&a, ' ', sizeof a);
    a.endpoint[0] = (uint8_t)(endpoint >> 8);
    a.endpoint[1] = (uint8_t)endpoint;
    std::string lu = "P" + std::to_string(tcp_port);
    memcpy(a.netid, "FAKENET", 7);
    memcpy(a.luname, lu.data(), lu.size());
    memcpy(a.mode, "FAKEMODE", 8);
    memcpy(a.tpname, "FAKETP", 6);
    JENP1_ToEBCDIC(a.netid, 88);
    memcpy(out + 2, &a, sizeof a);
    return 2 + sizeof a;
}

uint32_t bind_sna(JEN1_server_t *s, uint32_t endpoint, uint32_t *status = nullptr)
{
    return jentest::bind_endpoint(s, JEN1_PROTSEQ_SNAPIPE, endpoint, status);
}

TEST(PipeSnaProvider, EndpointsWithoutAPortTakeTheNextPorts)
{
    sna_environment();
    JEN1_server_t *s = nullptr;
    ASSERT_EQ(0u, JEN1_ServerNew(&s, 4096, 0, 0, 0));
    EXPECT_EQ(2048u, bind_sna(s, 0));
    EXPECT_EQ(2049u, bind_sna(s, 0));
    // Asking for the next port explicitly also moves the counter on.
    EXPECT_EQ(2050u, bind_sna(s, 2050));
    EXPECT_EQ(2051u, bind_sna(s, 0));
    // An explicit port ahead of the counter: the automatic one then collides.
    EXPECT_EQ(2053u, bind_sna(s, 2053));
    EXPECT_EQ(2052u, bind_sna(s, 0));
    uint32_t st = 0;
    bind_sna(s, 0, &st);
    EXPECT_EQ(JEN1_STC_ENDPOINTINUSE, st);
    JEN1_ServerDelete(s);
}

TEST(PipeSnaProvider, TwoChannelPipeBetweenTwoProcesses)
{
    sna_environment();
    uint32_t server_lu = jentest::free_port();
    // The server: jenecho on the provider's endpoint 2048.
    testenv::process server;
    ASSERT_TRUE(server.start({jentest::jenecho(), "serve", "sna.pipe", "2048"},
                             {"JEN_WAPPC32=" + module_path(), "FAKESNA_PORT=" + std::to_string(server_lu),
                              "JQTFP_TPNAME=FAKETP", "JQTFP_MODE=FAKEMODE", "JENB_INTERFACELIST_IPV6=-",
                              "JENB_HOSTNAME="}));
    ASSERT_TRUE(server.wait_for("ready ")) << server.output();

    uint8_t sa[128];
    uint32_t len = sna_address(sa, server_lu, 2048);
    // A binary address alone does not run the transport's set-up (the
    // registry is read before it is bound), so name the protocol first.
    uint16_t ps = 0;
    ASSERT_EQ(0u, JEN1_StringToProtseq("sna.pipe", 8, &ps));
    ASSERT_EQ(JEN1_PROTSEQ_SNAPIPE, ps);
    JEN1_ccb_t *ccb = nullptr;
    uint32_t st = JEN1_Call(&ccb, sa, len, 0);
    ASSERT_EQ(0u, st) << JEN0_StatusName(st) << server.output();
    for (const char *msg : {"hello", "second datagram"})
        EXPECT_EQ(msg, jentest::echo(ccb, msg, 20)) << server.output();
    JEN1_Drop(ccb);
}

} // namespace
