// Fuzz target: the byte stream a peer sends on a pipe's TCP connection. The
// process runs a server with an "ip.pipe" endpoint on loopback; each input
// is written by a raw peer on a connection of its own, either from the start
// (the set-up frame and its vectors are fuzzed too) or after a correct
// set-up exchange (the frames and packets of an established pipe). The peer
// then closes its side and waits for the process to end the connection, so
// that whatever the input caused has happened before the next one.
#include "jen1.h"
#include "jen1ep.h"
#include "fuzz_scratch.h"
#include "fuzz_peer.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <poll.h>
#include <random>
#include <string>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

JEN1_server_t *server;
uint32_t endpoint;     // the server's virtual endpoint
uint32_t listening;    // the TCP port its pipes are accepted on

// A base port for "ip.pipe port:B" whose first two port groups are free and
// below the ephemeral range.
uint32_t free_base()
{
    std::mt19937 random{std::random_device{}()};
    uint32_t low = jentest::ephemeral_low();
    for (int i = 0; i < 500; ++i) {
        uint32_t rest = 1024 + random() % 1536;
        if (low <= rest + 2 * 4096)
            break;
        uint32_t base = rest + 4096 * (1 + random() % ((low - 1 - rest) / 4096 - 1));
        if (jentest::tcp_free(base) && jentest::tcp_free(base + 4096))
            return base;
    }
    return 0;
}

// Reads until the process closes the connection, for at most 'ms'.
void drain(int fd, int ms)
{
    uint8_t buf[4096];
    for (int waited = 0; waited < ms; waited += 100) {
        pollfd p = {fd, POLLIN, 0};
        if (poll(&p, 1, 100) > 0 && recv(fd, buf, sizeof buf, 0) <= 0)
            return;
    }
}

void frame(std::vector<uint8_t> &out, const std::vector<uint8_t> &packet)
{
    out.push_back(uint8_t((packet.size() + 2) >> 8));
    out.push_back(uint8_t(packet.size() + 2));
    out.insert(out.end(), packet.begin(), packet.end());
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    fuzz::scratch();
    uint32_t base = free_base();
    if (!base)
        abort();
    setenv("JEN_TRANSPORT", ("ip.pipe port:" + std::to_string(base)).c_str(), 1);
    setenv("JENB_INTERFACELIST", "!127.0.0.1", 1);
    setenv("JENB_INTERFACELIST_IPV6", "-", 1);
    setenv("JENB_HOSTNAME", "", 1);
    uint8_t sa[128];
    uint32_t len = sizeof sa;
    if (JEN1_ServerNew(&server, 8192, 0, 0, 0) != 0 ||
        JEN1_ServerBind(server, JEN1_PROTSEQ_IPPIPE, 0, 0, sa, &len) != 0 ||
        JEN1_ExtractEndpoint(sa, len, &endpoint) != 0)
        abort();
    listening = (endpoint & 0xF000) | (base & 0x0FFF);
    // What reaches the endpoint is taken and dropped, so that nothing piles up.
    std::thread([] {
        for (;;) {
            uint32_t n = 0;
            JEN1_event_t *ev = nullptr;
            JEN1_ServerListen(server, JEN1_EV_BIND | JEN1_EV_WRITABLE, &n, &ev, 1);
        }
    }).detach();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 1 || size > 65536)
        return 0;
    int fd = fuzz::connect_loopback(uint16_t(listening));
    if (fd < 0) {
        // The process stopped taking pipes: the input before this one did it.
        perror("connect to the pipe listener");
        abort();
    }
    if (data[0] & 1) {
        // A correct set-up first: the calling side's vectors (its bound port
        // in another port group, so that the process's loopback partner does
        // not claim the address; duplex; role 1; buffer size 4096), then a
        // packet to the endpoint, then the input.
        uint32_t declared = listening ^ 0x1000;
        std::vector<uint8_t> out;
        frame(out, {4, 254, uint8_t(declared >> 8), uint8_t(declared), 3, 49, 8, 3, 48, 1, 4, 3, 0x10, 0x00});
        if (!fuzz::write_all(fd, out.data(), out.size())) {
            close(fd);
            return 0;
        }
        uint8_t answer[512];
        pollfd p = {fd, POLLIN, 0};
        if (poll(&p, 1, 10000) <= 0 || recv(fd, answer, sizeof answer, 0) <= 0) {
            close(fd);
            return 0;
        }
        out.clear();
        frame(out, {6, 0, 0x12, 0x34, uint8_t(endpoint >> 8), uint8_t(endpoint), 'o', 'k'});
        fuzz::write_all(fd, out.data(), out.size());
    }
    if (fuzz::write_all(fd, data + 1, size - 1))
        shutdown(fd, SHUT_WR);
    drain(fd, 20000);
    close(fd);
    return 0;
}
