// rpc_echo_client: calls the echo server (test program).
//   rpc_echo_client <address> <text>          prints the echoed text
//   rpc_echo_client --sum <n> <address>        sum of the integers 1..n
//   rpc_echo_client --blob <n> <address>       a reply of n bytes, checked
//   rpc_echo_client --callback <v> <address>   the server calls back: 2v+1
//   rpc_echo_client --stats <address>          the six counters of the server
//   rpc_echo_client --interfaces <address>     the server's interfaces
//   rpc_echo_client --shutdown <address>       asks the server to stop
//   rpc_echo_client --lookup <text>            finds an echo server through the
//                                              location brokers, then echoes the text
// The address is the transport's text, e.g. ip:#127.0.0.1[23456].
// Exit code 0, 1 for a failed call (its status line on standard error; a
// lookup that finds no server prints "server not registered"), 2 for bad usage.
#include "echo_if.h"
#include "jqtlb.h"
#include "bss1.h"
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <string>
#include <vector>

namespace {

int usage()
{
    fprintf(stderr, "usage: rpc_echo_client [--sum n|--blob n|--callback v|--stats|--interfaces|--shutdown] "
                    "<address> [text]\n"
                    "       rpc_echo_client --lookup <text>\n");
    return 2;
}

int failed(uint32_t st)
{
    char line[512];
    fprintf(stderr, "rpc_echo_client: %s\n", error__c_text(st, line, sizeof line));
    return 1;
}

} // namespace

int main(int argc, char **argv)
{
    BSS1_Main(&argc, argv, "rpc_echo_client");
    if (argc < 3)
        return usage();
    std::string mode = argv[1];
    const char *address = nullptr;
    long value = 0;
    int next = 2;
    if (mode == "--sum" || mode == "--blob" || mode == "--callback") {
        if (argc < 4)
            return usage();
        value = atol(argv[2]);
        address = argv[3];
        next = 4;
    } else if (mode == "--stats" || mode == "--interfaces" || mode == "--shutdown") {
        address = argv[2];
        next = 3;
    } else if (mode == "--lookup") {
        mode = "echo";
        next = 2;
    } else {
        address = argv[1];
        mode = "echo";
    }
    socket__addr_t addr;
    uint32_t len = sizeof addr;
    uint32_t st = 0;
    if (address) {
        st = JEN1_StringToAddress(0, address, (uint32_t)strlen(address), 0, addr.bytes, &len);
        if (st)
            return failed(JQT1_STC_BAD_NUMERIC_NAME);
    } else {
        // The brokers order their answers by preference: the first is the one to call.
        lb__entry_t found[8];
        uint32_t n = 0;
        int32_t eh = 0;
        lb__lookup_interface(&echo::ifspec.id, &eh, 8, &n, found, &st);
        if (st == JQT1_STC_NOT_REGISTERED || (!st && !n)) {
            printf("server not registered\n");
            return 1;
        }
        if (st)
            return failed(st);
        memcpy(addr.bytes, found[0].saddr, LB_SADDR);
        len = found[0].saddr_len;
    }
    JQTC_handle_t *h = rpc__bind(nullptr, &addr, len, &st);
    if (!h)
        return failed(st);
    if (mode == "--callback") {
        echo::register_callback(&st);
    }
    uint32_t fault = pfm1::region(
        [&]() -> uint32_t {
            uint32_t s = 0;
            if (mode == "echo") {
                if (argc <= next)
                    PFM1_Raise(JQT1_STC_INVALID_NAME_FORMAT);
                char out[echo::TEXT_SIZE];
                echo::echo(h, argv[next], out, &s);
                printf("%s\n", out);
            } else if (mode == "--sum") {
                std::vector<int32_t> v((size_t)value);
                for (long i = 0; i < value; ++i)
                    v[(size_t)i] = (int32_t)(i + 1);
                int64_t total = 0;
                echo::sum(h, (uint32_t)value, v.data(), &total, &s);
                printf("sum %lld\n", (long long)total);
            } else if (mode == "--blob") {
                std::vector<uint8_t> b((size_t)value);
                uint32_t got = 0;
                echo::blob(h, (uint32_t)value, b.data(), &got, &s);
                bool ok = got == (uint32_t)value;
                for (uint32_t i = 0; ok && i < got; ++i)
                    ok = b[i] == (uint8_t)(i * 7 + 3);
                printf("blob %u %s\n", got, ok ? "ok" : "corrupt");
            } else if (mode == "--callback") {
                int32_t out = 0;
                echo::call_back(h, (int32_t)value, &out, &s);
                printf("callback %d\n", out);
            } else if (mode == "--stats") {
                uint32_t stats[RRPC_STATS] = {};
                int32_t last = -1;
                rrpc__inq_stats(h, RRPC_STATS, stats, &last, &s);
                const char *names[] = {"calls executed", "packets received", "packets sent", "calls made",
                                       "fragments resent", "duplicate fragments"};
                for (int32_t i = 0; i <= last; ++i)
                    printf("%s: %u\n", names[i], stats[i]);
            } else if (mode == "--interfaces") {
                rpc__if_spec_t ifs[32];
                int32_t last = -1;
                rrpc__inq_interfaces(h, 32, ifs, &last, &s);
                for (int32_t i = 0; i <= last; ++i) {
                    char text[40];
                    uuid__encode(&ifs[i].id, text);
                    printf("%s %u %u\n", text, ifs[i].vers, (unsigned)ifs[i].opcnt);
                }
            } else if (mode == "--shutdown") {
                rrpc__shutdown(h, &s);
                if (!s)
                    printf("shutdown accepted\n");
            }
            return s;
        },
        [](uint32_t f) { return f; });
    uint32_t ignored;
    rpc__free_handle(h, &ignored);
    if (fault)
        return failed(fault);
    return 0;
}
