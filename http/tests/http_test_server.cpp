// http_test_server [service ...]: runs the HTTP server side with the server
// "bench" and its services (default "hello"), each answering with a short
// text and published with a description. Used by the server tests, the
// benchmark and the HTTPS checks. Prints "ready" once the services are
// published and serves until it is ended; console command lines read from
// its standard input run in the process and print their output.
#include "jfq1.h"
#include "crf1.h"

#include <stdio.h>
#include <string.h>
#include <string>
#include <thread>
#include <vector>

namespace {

const char hello[] = "Hello from the bench server\n";

JFQ1_stc_t answer(JFQS_arb_t *r)
{
    JFQ1_stc_t st = JFQ1_Response(r->handle, 0, 0, nullptr);
    if (!st)
        st = JFQ1_CreateEntity(r->handle, JFQ1_MEDIA_TEXT_PLAIN, sizeof hello - 1);
    if (!st)
        st = JFQ1_Put(r->handle, hello, sizeof hello - 1);
    return st;
}

// Console lines from standard input, each run in a console session.
void console_lines()
{
    char line[1024];
    while (fgets(line, sizeof line, stdin)) {
        line[strcspn(line, "\r\n")] = 0;
        uint32_t session = 0, waiting = 0;
        if (!line[0] || CRF1_New(&session) != 0)
            continue;
        CRF1_Execute(session, line, -1, &waiting);
        char out[1024];
        uint32_t copied = 0;
        while (CRF1_Fetch(session, out, sizeof out, &copied) == 0 && copied)
            fwrite(out, 1, copied, stdout);
        CRF1_Delete(session);
        fflush(stdout);
    }
}

} // namespace

int main(int argc, char **argv)
{
    std::vector<std::string> services;
    for (int i = 1; i < argc; ++i)
        services.emplace_back(argv[i]);
    if (services.empty())
        services.emplace_back("hello");
    JFQ1_Initialize();
    JFQ1_server_t server = 0;
    JFQ1_stc_t st = JFQ1_New(&server, "bench", answer, 0, 0, nullptr);
    if (st) {
        fprintf(stderr, "JFQ1_New: %08X\n", st);
        return 1;
    }
    for (const std::string &s : services) {
        std::string description = "Bench service " + s;
        if ((st = JFQ1_Register(server, s.c_str(), answer, 0)) != 0 ||
            (st = JFQ1_Publish(server, s.c_str(), 0, description.c_str(), 0)) != 0) {
            fprintf(stderr, "service %s: %08X\n", s.c_str(), st);
            return 1;
        }
    }
    printf("ready\n");
    fflush(stdout);
    std::thread(console_lines).detach();
    return JFQ1_Listen(server, 0) ? 1 : 0;
}
