// Brokers for tests: starts jqtllbd (and jqtglbd) as child processes on a
// UDP port chosen free, with the same settings in the test process, and
// stops them with a remote shutdown (then SIGTERM/SIGKILL by pid).
//
// The broker lists are read once per process, so a test program calls
// lbtest::settings() before its first use of the runtime.
#pragma once
#include "jqtlb.h"
#include "loopback_ports.h"
#include "testenv.h"
#include <gtest/gtest.h>
#include <stdlib.h>
#include <string>
#include <vector>

namespace lbtest {

inline std::string families(uint16_t port)
{
    return "use:n http_server:n ip.udp use:y unsupportedkeywords:y port:" + std::to_string(port);
}

// The settings of this process for brokers on the port; the "!" makes the
// loopback address the default interface.
inline void settings(uint16_t port, const char *interfaces = "!127.0.0.1")
{
    setenv("JQT_FAMILIES", families(port).c_str(), 1);
    setenv("JENB_INTERFACELIST", interfaces, 1);
    setenv("JVO_RAS1_LOG", "./lb_test.log", 0);
}

inline socket__addr_t loopback(uint32_t port, uint32_t *len)
{
    socket__addr_t a{};
    uint32_t st = 0;
    *len = sizeof a;
    socket__from_name(JEN1_PROTSEQ_IPUDP, "127.0.0.1", 9, port, &a, len, &st);
    return a;
}

struct Broker {
    testenv::process p;
    uint16_t port = 0;
    std::string program;

    // program: "jqtllbd" or "jqtglbd"; port: the local broker's port (the
    // family's well-known port for both programs).
    bool start(const char *prog, uint16_t llb_port, const std::vector<std::string> &extra = {})
    {
        program = prog;
        port = llb_port;
        std::vector<std::string> env{"JQT_FAMILIES=" + families(llb_port), "JENB_INTERFACELIST=!127.0.0.1",
                                     "JVO_RAS1_LOG=./" + program + ".log"};
        env.insert(env.end(), extra.begin(), extra.end());
        if (!p.start({testenv::bin_dir() + "/" + program}, env, "", true))
            return false;
        return p.wait_for("service is active", std::chrono::seconds(20));
    }

    // The address the program listens on (the first "listening on" line).
    socket__addr_t address(uint32_t *len) const
    {
        const std::string &out = p.output();
        size_t at = out.find("listening on ");
        size_t lb = out.find('[', at), rb = out.find(']', at);
        uint32_t listen_port = at == std::string::npos ? 0 : (uint32_t)std::stoul(out.substr(lb + 1, rb - lb - 1));
        return loopback(listen_port, len);
    }

    void stop()
    {
        if (p.pid() <= 0)
            return;
        uint32_t len, st = 1, fs;
        socket__addr_t a = address(&len);
        if (JQTC_handle_t *h = rpc__bind(nullptr, &a, len, &fs)) {
            rpc__set_short_timeout(h, 1, &fs);
            pfm1::region([&] { rrpc__shutdown(h, &st); }, [&](uint32_t f) { st = f ? f : 1; });
            rpc__free_handle(h, &fs);
        }
        // Refused (a caller the broker does not count as its host) or
        // unanswered: end it by its pid.
        if (st != 0 || p.wait(std::chrono::seconds(5)) < 0)
            p.stop();
    }
    ~Broker() { stop(); }
};

inline uuid__t make_uuid(uint32_t n)
{
    uuid__t u{};
    u.time_high = 0x7E570000u | n;
    u.time_low = (uint16_t)(n * 7 + 1);
    u.family = 0x0D;
    u.host[0] = (uint8_t)n;
    return u;
}

} // namespace lbtest
