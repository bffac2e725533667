// rpc_echo_server: serves the echo interface (test program).
//   rpc_echo_server [--family <protseq>] [--port <n>] [--max-calls <n>] [--allow-shutdown] [--stdin]
//                   [--register]
// Binds one endpoint of the family (ip.udp by default) on the given port,
// or on the family's well-known port (the port keyword of JQT_FAMILIES)
// without --port; prints "ready <port>" once the endpoint is bound, and serves
// until shut down (remotely when allowed, or when standard input closes).
// With --register the echo interface is registered with the location
// brokers before "ready" (on a port of the system's choosing unless --port
// names one, since the well-known port is the local broker's), and
// unregistered once serving has stopped.
#include "echo_if.h"
#include "jqt0.h"
#include "jqtlb.h"
#include "bss1.h"
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <thread>

namespace {
int usage()
{
    fprintf(stderr, "usage: rpc_echo_server [--family <protseq>] [--port <n>] [--max-calls <n>] [--allow-shutdown] "
                    "[--stdin] [--register]\n");
    return 2;
}
} // namespace

int main(int argc, char **argv)
{
    BSS1_Main(&argc, argv, "rpc_echo_server");
    const char *family_name = "ip.udp";
    long port = -1, max_calls = 16;
    bool allow = false, watch_stdin = false, register_lb = false;
    for (int i = 1; i < argc; ++i) {
        if (!strcmp(argv[i], "--family") && i + 1 < argc)
            family_name = argv[++i];
        else if (!strcmp(argv[i], "--port") && i + 1 < argc)
            port = atol(argv[++i]);
        else if (!strcmp(argv[i], "--max-calls") && i + 1 < argc)
            max_calls = atol(argv[++i]);
        else if (!strcmp(argv[i], "--allow-shutdown"))
            allow = true;
        else if (!strcmp(argv[i], "--stdin"))
            watch_stdin = true;
        else if (!strcmp(argv[i], "--register"))
            register_lb = true;
        else
            return usage();
    }
    if (register_lb && port < 0)
        port = 0;
    uint16_t family = 0;
    if (JEN1_StringToProtseq(family_name, (uint32_t)strlen(family_name), &family) != 0) {
        fprintf(stderr, "rpc_echo_server: unknown family %s\n", family_name);
        return 2;
    }
    uint32_t st = 0;
    socket__addr_t addr;
    uint32_t len = sizeof addr;
    if (port >= 0) {
        socket__from_name(family, "127.0.0.1", 9, (uint32_t)port, &addr, &len, &st);
        if (!st)
            rpc__use_family_wk(family, nullptr, &addr, &len, &st);
    } else {
        memset(&addr, 0, sizeof addr);
        memcpy(addr.bytes, &family, 2);
        socket__from_name(family, "127.0.0.1", 9, 0, &addr, &len, &st);
        socket__set_wk_port(&addr, &len, 0, &st);
        if (!st)
            rpc__use_family_wk(family, nullptr, &addr, &len, &st);
    }
    if (st) {
        char line[512];
        fprintf(stderr, "rpc_echo_server: bind: %s\n", error__c_text(st, line, sizeof line));
        return 1;
    }
    uint32_t bound = socket__inq_port(&addr, len, &st);
    echo::register_server(&st);
    if (allow)
        rpc__allow_remote_shutdown(1, nullptr, &st);
    std::thread server([&] {
        uint32_t lst = 0;
        rpc__listen((uint32_t)max_calls, &lst);
    });
    // A broker that refuses or cannot be reached leaves the server serving:
    // callers that know its address still reach it.
    lb__entry_t entry{};
    bool registered = false;
    if (register_lb) {
        lb__register(&uuid__nil, &uuid__nil, &echo::ifspec.id, 0, "rpc_echo_server", &addr, len, &entry, &st);
        registered = entry.saddr_len != 0;
        if (st) {
            char line[512];
            fprintf(stderr, "rpc_echo_server: register: %s\n", error__c_text(st, line, sizeof line));
        }
    }
    // Datagrams to the bound endpoint wait in its socket, and pipe partners
    // are accepted by the transport's own listener: the endpoint serves
    // from here on.
    printf("ready %u\n", bound);
    fflush(stdout);
    if (watch_stdin) {
        std::thread([] {
            char b[256];
            while (fgets(b, sizeof b, stdin)) {
            }
            uint32_t s2;
            rpc__shutdown(&s2);
        }).detach();
    }
    server.join();
    if (registered) {
        lb__unregister(&entry, &st);
        if (st) {
            char line[512];
            fprintf(stderr, "rpc_echo_server: unregister: %s\n", error__c_text(st, line, sizeof line));
        }
    }
    printf("stopped\n");
    fflush(stdout);
    return 0;
}
