// Pipe faults that take the set-up and send time-outs to show, with raw TCP
// peers against a jenecho server: a peer that connects to the pipe port and
// stays silent is dropped after the pipe set-up time-out (30 s here), and a
// peer that stops reading ends the pipe with JEN1_STC_RETRYLIMITEXCEEDED
// after seven 10-second waits for writability.
#include "pipe_processes.h"
#include <chrono>
#include <fcntl.h>
#include <thread>

namespace pipetest {
namespace {

// Seconds until the peer closes the connection, or -1 after 'limit'.
int seconds_until_closed(int fd, int limit)
{
    auto start = std::chrono::steady_clock::now();
    char buf[4096];
    while (std::chrono::steady_clock::now() - start < std::chrono::seconds(limit)) {
        pollfd p = {fd, POLLIN, 0};
        if (poll(&p, 1, 200) > 0 && recv(fd, buf, sizeof buf, 0) <= 0)
            return (int)std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - start)
                .count();
    }
    return -1;
}

std::vector<uint8_t> frame(const std::vector<uint8_t> &packet)
{
    std::vector<uint8_t> f = {(uint8_t)((packet.size() + 2) >> 8), (uint8_t)(packet.size() + 2)};
    f.insert(f.end(), packet.begin(), packet.end());
    return f;
}

TEST_F(PipeProcesses, SilentPeerIsDroppedAfterTheSetupTimeOut)
{
    // The answering side's own limit set above the set-up time-out: the
    // set-up time-out bounds the wait.
    serve("ip.pipe", base, {"JENP_ANSWERLIMIT=600"});
    int fd = jentest::tcp_connect(base);
    ASSERT_GE(fd, 0);
    int after = seconds_until_closed(fd, 60);
    close(fd);
    EXPECT_GE(after, 25);
    EXPECT_LE(after, 45);
}

TEST_F(PipeProcesses, SilentPeerIsDroppedAfterTheAnswerLimit)
{
    serve("ip.pipe", base);
    int fd = jentest::tcp_connect(base);
    ASSERT_GE(fd, 0);
    int after = seconds_until_closed(fd, 60);
    close(fd);
    EXPECT_GE(after, 10);
    EXPECT_LE(after, 25);
}

TEST_F(PipeProcesses, PeerThatStopsReadingEndsThePipe)
{
    testenv::process &server = serve("ip.pipe", base, {"JVO_RAS1=ERROR (COMP:JENB DETAIL)"});
    std::string out = server.output();
    uint32_t vep = (uint32_t)atoi(out.c_str() + out.find('[', out.find("ready ")) + 1);
    int fd = jentest::tcp_connect(base, 4096);
    ASSERT_GE(fd, 0);
    // A calling peer in another port group: bound port, duplex options, role 1.
    uint32_t declared = base ^ 0x1000;
    std::vector<uint8_t> xid = {4, 254, (uint8_t)(declared >> 8), (uint8_t)declared, 3, 49, 8, 3, 48, 1, 4, 3, 0x10, 0x00};
    auto f = frame(xid);
    ASSERT_EQ((ssize_t)f.size(), send(fd, f.data(), f.size(), MSG_NOSIGNAL));
    char buf[512];
    pollfd p = {fd, POLLIN, 0};
    ASSERT_GT(poll(&p, 1, 10000), 0);
    ASSERT_GT(recv(fd, buf, sizeof buf, 0), 2);
    // Datagrams for the echo server, never reading the echoes.
    fcntl(fd, F_SETFL, O_NONBLOCK);
    std::vector<uint8_t> pkt = {6, 0, (uint8_t)(declared >> 8), (uint8_t)declared, (uint8_t)(vep >> 8), (uint8_t)vep};
    pkt.resize(1006, 'x');
    auto big = frame(pkt);
    for (int i = 0; i < 2000; ++i) {
        if (send(fd, big.data(), big.size(), MSG_NOSIGNAL) < 0)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    EXPECT_TRUE(server.wait_for("JEN1_STC_RETRYLIMITEXCEEDED", std::chrono::seconds(120)));
    close(fd);
}

} // namespace
} // namespace pipetest
