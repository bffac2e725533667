// jenecho: the transport library's test driver (not a deliverable).
//   jenecho serve <protseq> <port>   binds a server endpoint, prints
//       "ready <address text>[<port>]" and echoes every unit of data back to
//       its sender. Meanwhile it reads console lines ("jen1 status", ...)
//       from standard input and prints their output, so a test can question
//       a running process. It serves until it is stopped.
//   jenecho call <address text> <message>   sends the message to the
//       address and prints the reply.
// Exit code: 0 on success, 1 on a failing transport call, 2 on bad usage.
#include "jen1.h"
#include "bss1.h"
#include "crf1.h"
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <string>
#include <thread>

RAS1_UNIT("JENECHO", "1.1");

namespace {

int usage()
{
    fprintf(stderr, "usage: jenecho serve <protseq> <port>\n       jenecho call <address text> <message>\n");
    return 2;
}

int fail(const char *what, uint32_t st)
{
    fprintf(stderr, "jenecho: %s: %08X %s\n", what, st, JEN0_StatusName(st));
    return 1;
}

// One listen call, echoing the data it returns.
uint32_t listen_once(JEN1_server_t *server, uint32_t suppressed, uint32_t timeout)
{
    uint32_t n = 0;
    JEN1_event_t *ev = nullptr;
    uint32_t st = JEN1_ServerListen(server, suppressed, &n, &ev, timeout);
    for (uint32_t i = 0; i < n; ++i) {
        if (ev[i].code != JEN1_EV_DATA)
            continue;
        auto *b = static_cast<JEN1_buffer_t *>(ev[i].data);
        uint32_t rc = JEN1_Send(ev[i].ccb, b->data, b->length);
        if (rc)
            fprintf(stderr, "jenecho: send: %08X %s\n", rc, JEN0_StatusName(rc));
    }
    return st;
}

void listen_loop(JEN1_server_t *server)
{
    while (listen_once(server, JEN1_EV_BIND | JEN1_EV_WRITABLE, 0) != JEN1_STC_OPERATIONCANCELLED) {
    }
}

// Console lines from standard input, output to standard output.
void console()
{
    uint32_t session = 0;
    if (CRF1_New(&session) != 0)
        return;
    char line[1024];
    while (fgets(line, sizeof line, stdin)) {
        line[strcspn(line, "\r\n")] = 0;
        if (!*line)
            continue;
        uint32_t waiting = 0;
        uint32_t rc = CRF1_Execute(session, line, -1, &waiting);
        char out[4096];
        uint32_t got = 0;
        while (CRF1_Fetch(session, out, sizeof out, &got) == 0 && got)
            fwrite(out, 1, got, stdout);
        if (rc)
            printf("jenecho: '%s' returned status %u\n", line, rc);
        printf("\n");
        fflush(stdout);
    }
    CRF1_Delete(session);
}

int serve(const char *protseq, const char *port)
{
    uint16_t ps = 0;
    uint32_t st = JEN1_StringToProtseq(protseq, (uint32_t)strlen(protseq), &ps);
    if (st)
        return fail(protseq, st);
    char *end = nullptr;
    unsigned long ep = strtoul(port, &end, 10);
    if (!*port || *end || ep > 65535)
        return usage();
    JEN1_server_t *server = nullptr;
    st = JEN1_ServerNew(&server, 65536, 0, 16, 0);
    if (st)
        return fail("JEN1_ServerNew", st);
    uint8_t sa[128];
    uint32_t len = sizeof sa;
    st = JEN1_ServerBind(server, ps, (uint32_t)ep, 0, sa, &len);
    if (st)
        return fail("JEN1_ServerBind", st);
    char text[256];
    uint32_t tlen = sizeof text, bound = 0;
    st = JEN1_AddressToString(sa, len, text, &tlen, &bound);
    if (st) {
        // A family without a numeric text: the protocol sequence names it.
        tlen = (uint32_t)snprintf(text, sizeof text, "%s", protseq);
        JEN1_ExtractEndpoint(sa, len, &bound);
    }
    // The first pass makes a stream endpoint listen (it reports the bind).
    listen_once(server, 0, 1);
    printf("ready %.*s[%u]\n", (int)tlen, text, bound);
    fflush(stdout);
    std::thread listener(listen_loop, server);
    console();
    listener.join();   // stdin closed: serve until stopped
    return 0;
}

int call(const char *address, const char *message)
{
    uint8_t sa[128];
    uint32_t len = sizeof sa;
    uint32_t st = JEN1_StringToAddress(0, address, (uint32_t)strlen(address), 0, sa, &len);
    if (st)
        return fail(address, st);
    JEN1_ccb_t *ccb = nullptr;
    st = JEN1_Call(&ccb, sa, len, 0);
    if (st)
        return fail("JEN1_Call", st);
    uint32_t want = (uint32_t)strlen(message);
    st = JEN1_Send(ccb, message, want);
    if (st)
        return fail("JEN1_Send", st);
    std::string reply;
    while (reply.size() < want) {
        st = JEN1_Wait(ccb, 1, 10);
        if (st)
            return fail("JEN1_Wait", st);
        char buf[65536];
        uint32_t got = sizeof buf;
        st = JEN1_ReceiveOn(ccb, buf, &got);
        if (st == JEN1_STC_NOTREADY)
            continue;
        if (st)
            return fail("JEN1_ReceiveOn", st);
        reply.append(buf, got);
    }
    printf("%s\n", reply.c_str());
    fflush(stdout);
    JEN1_Drop(ccb);
    return 0;
}

} // namespace

int main(int argc, char **argv)
{
    BSS1_Main(&argc, argv, "jenecho");
    if (argc == 4 && strcmp(argv[1], "serve") == 0)
        return serve(argv[2], argv[3]);
    if (argc == 4 && strcmp(argv[1], "call") == 0)
        return call(argv[2], argv[3]);
    return usage();
}
