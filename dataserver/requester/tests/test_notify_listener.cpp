// The requester's own notify listener, started as the requester starts it
// without a server in the process: one socket per family the runtime
// offers, where a family that cannot be opened (its only port is taken)
// leaves the others; and a remote shutdown of the listener accepted from
// this host only. The shutdown requests are datagrams of a peer that speaks
// from 127.0.0.1 or from 127.0.0.2 (another host to the runtime).
#include "fake_server.h"
#include "loopback_ports.h"
#include "jen1.h"
#include "jmbncsrq.h"
#include "ncsnfy.h"
#include "jqtpkt.h"
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

using namespace ncsrq;
using fake::trace;

namespace {

// The remote management interface of the runtime, version 4.
const rpc__if_spec_t MANAGEMENT = {0, {0}, 4, {0x36CE399Du, 0x4000, 0, 0x0D, {0x00, 0x00, 0xC3, 0x66, 0x00, 0x00, 0x00}}};
const uint16_t OP_SHUTDOWN = 3;

struct NotifyListener : fake::Fixture {
    int held = -1;   // the UDP port the datagram family may use, taken
    SQL1_Global g{};

    void SetUp() override {}
    // Starts the listener; with `udp_taken` the datagram family may use
    // only a port that is taken, and the pipe family is offered as well.
    void start(bool udp_taken)
    {
        fake::Fixture::SetUp();
        std::string families = "use:n http_server:n ip.udp use:y unsupportedkeywords:y";
        if (udp_taken) {
            ASSERT_NO_FATAL_FAILURE(take_udp_port(&families));
        }
        // Set after the fixture's own settings, before the runtime reads them.
        setenv("JQT_FAMILIES", families.c_str(), 1);
        setenv("JENB_INTERFACELIST", "!127.0.0.1", 1);
        vpa11trm();   // the start makes the anchor itself
        g.options = 0x80;
        g.notify = &g.notify_area;
        ASSERT_EQ(0u, InitRequester(&g, StartNotifyThread)) << trace();
    }
    void take_udp_port(std::string *families)
    {
        held = socket(AF_INET, SOCK_DGRAM, 0);
        ASSERT_GE(held, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        socklen_t len = sizeof a;
        ASSERT_EQ(0, bind(held, reinterpret_cast<sockaddr *>(&a), sizeof a));
        ASSERT_EQ(0, getsockname(held, reinterpret_cast<sockaddr *>(&a), &len));
        std::string port = std::to_string(ntohs(a.sin_port));
        // The pipe family on a base of its own: the default base is a
        // well-known port that another program may hold.
        uint32_t base = jentest::free_base(2);
        ASSERT_NE(0u, base);
        *families = "use:n http_server:n ip.udp use:y pool:" + port + "-" + port + " ip.pipe use:y port:" +
                    std::to_string(base) + " unsupportedkeywords:y";
    }
    void TearDown() override
    {
        DestroyServer(&g.notify_area);
        jmbdsfre(g.notify_area.sockets, __FILE__, __LINE__);
        if (held >= 0)
            close(held);
        fake::Fixture::TearDown();
    }
    uint32_t udp_port() const
    {
        for (uint32_t i = 0; i < g.notify_area.count; ++i)
            if (g.notify_area.sockets[i].family == JEN1_PROTSEQ_IPUDP)
                return g.notify_area.sockets[i].port;
        return 0;
    }
    // The status a peer at `address` gets for a remote shutdown of the
    // listener, or "no answer".
    std::string shutdown_from(const char *address)
    {
        int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        inet_pton(AF_INET, address, &a.sin_addr);
        if (fd < 0 || bind(fd, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0)
            return "no socket";
        rpc__pkt_hdr_t h{};
        h.rpc_vers = JQTR_RPC_VERSION;
        h.ptype = JQTR_PT_REQUEST;
        h.flags = JQTR_PF_IDEMPOTENT;
        h.drep[0] = 0x10;
        h.if_id = MANAGEMENT.id;
        h.if_vers = MANAGEMENT.vers;
        uuid__gen(&h.actuid);
        h.seq = 1;
        h.opnum = OP_SHUTDOWN;
        h.ihint = h.ahint = 0xFFFF;
        sockaddr_in to{};
        to.sin_family = AF_INET;
        to.sin_port = htons((uint16_t)udp_port());
        inet_pton(AF_INET, "127.0.0.1", &to.sin_addr);
        std::string result = "no answer";
        if (sendto(fd, &h, sizeof h, 0, reinterpret_cast<sockaddr *>(&to), sizeof to) == (ssize_t)sizeof h) {
            // Working or acknowledging packets may come first; the response
            // ends the wait (bounded: a hang guard only).
            pollfd p = {fd, POLLIN, 0};
            uint8_t b[2048];
            while (poll(&p, 1, 20000) == 1) {
                ssize_t n = recv(fd, b, sizeof b, 0);
                if (n >= (ssize_t)JQTR_HDR_SIZE + 4 && b[1] == JQTR_PT_RESPONSE) {
                    uint32_t st;
                    memcpy(&st, b + JQTR_HDR_SIZE, 4);
                    result = std::to_string(st);
                    break;
                }
            }
        }
        close(fd);
        return result;
    }
};

} // namespace

TEST_F(NotifyListener, AFamilyThatCannotBeOpenedLeavesTheOthers)
{
    start(true);
    EXPECT_EQ(0u, g.notify_area.status);
    ASSERT_EQ(1u, g.notify_area.count) << trace();
    EXPECT_EQ(JEN1_PROTSEQ_IPPIPE, g.notify_area.sockets[0].family);
    EXPECT_NE(0u, g.notify_area.sockets[0].port);
    EXPECT_NE(std::string::npos, trace().find("notify thread socket[1] = ip.pipe:")) << trace();
}

TEST_F(NotifyListener, RemoteShutdownIsAcceptedFromThisHostOnly)
{
    start(false);
    ASSERT_NE(0u, udp_port());
    EXPECT_EQ(std::to_string(JQT1_STC_SHUTDOWN_NOT_ALLOWED), shutdown_from("127.0.0.2"));
    EXPECT_NE(std::string::npos, trace().find("the caller is not on this host")) << trace();
    EXPECT_EQ("0", shutdown_from("127.0.0.1")) << "the listener still ran, and this host may end it";
}
