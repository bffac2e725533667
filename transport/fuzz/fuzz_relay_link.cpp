// Fuzz target: the records a relay peer sends on a gateway's relay link. The
// process opens a gateway on loopback whose listen interface takes the link
// and whose proxy interface connects the service "svc" to a sink of the
// target's own. Each input is one link connection: an input whose first byte
// is odd is sent as it is (headers that check are rare then); otherwise it
// is read as records {type, circuit, length, payload} that get correct
// headers, where a circuit byte with its top bit set names the circuit the
// gateway accepted last, so that data, accept and close records meet live
// slots. The peer then closes the link and waits for the gateway to end it.
#include "../gateway/jenbg.h"
#include "fuzz_scratch.h"
#include "fuzz_peer.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <poll.h>
#include <string>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

uint16_t link_port;

// The records the gateway sent, parsed as they come; remembers the circuit
// of the last accept.
struct reader {
    int fd;
    std::vector<uint8_t> held;
    uint32_t accepted = 0;
    bool ended = false;
    // Takes what arrives within 'ms'; stops early once an accept or close came.
    void take(int ms)
    {
        for (int waited = 0; waited < ms && !ended; waited += 50) {
            pollfd p = {fd, POLLIN, 0};
            if (poll(&p, 1, 50) <= 0)
                continue;
            uint8_t buf[4096];
            ssize_t n = recv(fd, buf, sizeof buf, 0);
            if (n <= 0) {
                ended = true;
                return;
            }
            held.insert(held.end(), buf, buf + n);
            bool answered = false;
            while (held.size() >= JENBG_HEADER) {
                uint32_t length = 0, cit = 0;
                uint8_t type = 0;
                if (JENBG_GetHeader(held.data(), &length, &type, &cit) != 0)
                    abort();   // the gateway wrote a header that does not check
                if (held.size() < length)
                    break;
                if (type == JENBG_REC_ACCEPT && length == JENBG_HEADER + 4)
                    memcpy(&accepted, held.data() + JENBG_HEADER, 4), answered = true;
                if (type == JENBG_REC_CLOSE)
                    answered = true;
                held.erase(held.begin(), held.begin() + length);
            }
            if (answered)
                return;
        }
    }
};

// A service that takes connections and reads them until they end.
void sink(int lfd)
{
    for (;;) {
        int c = accept4(lfd, nullptr, nullptr, SOCK_CLOEXEC);
        if (c < 0)
            continue;
        std::thread([c] {
            char buf[4096];
            while (recv(c, buf, sizeof buf, 0) > 0) {
            }
            close(c);
        }).detach();
    }
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    fuzz::scratch();
    uint16_t svc_port = 0;
    int lfd = jentest::bound_socket(SOCK_STREAM, &svc_port);
    if (lfd < 0 || listen(lfd, 64) != 0)
        abort();
    std::thread(sink, lfd).detach();
    link_port = jentest::quiet_port();
    JENBG_InitializeGateway(nullptr);
    std::string xml = "<gateway xmlns=\"" JENBG_NAMESPACE "\" name=\"gw\" maxconn=\"8\">"
                      "<zone name=\"z\"><interface name=\"svc\" role=\"proxy\">"
                      "<bind service=\"svc\"><connection remoteport=\"" +
                      std::to_string(svc_port) +
                      "\">127.0.0.1</connection></bind>"
                      "<interface name=\"link\" role=\"listen\"><bind localport=\"" +
                      std::to_string(link_port) + "\">127.0.0.1</bind></interface></interface></zone></gateway>\n";
    std::ofstream("gw.xml") << xml;
    JENBG_gateway_t *gw = nullptr;
    if (JENBG_ConfigurationLoader("gw.xml", nullptr, &gw) != 0 || JENBG_OpenGateway(gw) != 0)
        abort();
    // The listener is opened by the gateway's service queue: wait for it.
    for (int i = 0; i < 500; ++i) {
        int fd = fuzz::connect_loopback(uint16_t(link_port));
        if (fd >= 0) {
            shutdown(fd, SHUT_WR);
            reader r{fd};
            r.take(5000);
            close(fd);
            return 0;
        }
        usleep(10000);
    }
    abort();
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 1 || size > 65536)
        return 0;
    // A link that stands refuses a second one: the last one may still be
    // going when the next input comes.
    int fd = -1;
    for (int i = 0; i < 200 && fd < 0; ++i) {
        fd = fuzz::connect_loopback(uint16_t(link_port));
        if (fd < 0)
            usleep(10000);
    }
    if (fd < 0)
        abort();
    reader r{fd};
    if (data[0] & 1) {
        fuzz::write_all(fd, data + 1, size - 1);
    } else {
        for (size_t at = 1; at + 3 <= size && !r.ended;) {
            uint8_t type = data[at] % 5;   // 4: a type no sender uses
            uint32_t cit = data[at + 1] & 0x80 ? r.accepted : data[at + 1];
            uint32_t n = data[at + 2];
            at += 3;
            if (n > size - at)
                n = uint32_t(size - at);
            std::vector<uint8_t> rec(JENBG_HEADER + n);
            JENBG_PutHeader(rec.data(), n, type, cit);
            memcpy(rec.data() + JENBG_HEADER, data + at, n);
            at += n;
            if (!fuzz::write_all(fd, rec.data(), rec.size()))
                break;
            if (type == JENBG_REC_OPEN)
                r.take(2000);
        }
    }
    shutdown(fd, SHUT_WR);
    while (!r.ended)
        r.take(20000);
    close(fd);
    return 0;
}
