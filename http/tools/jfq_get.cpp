// jfq-get URL: fetches a URL with the process's default HTTP client and
// prints the response entity followed by a line "result 0x%08X NAME".
// Exit code 0 when the exchange itself worked (whatever the HTTP status),
// 1 when it failed.
#include "jfq1.h"

#include <stdio.h>
#include <string.h>

int main(int argc, char **argv)
{
    if (argc != 2) {
        fprintf(stderr, "usage: jfq-get URL\n");
        return 2;
    }
    JFQ1_activity_t act = nullptr;
    JFQ1_stc_t st = JFQ1_NewActivity(nullptr, &act, argv[1], (uint32_t)strlen(argv[1]), JFQ1_METHOD_GET, 0, nullptr);
    JFQ1_stc_t result = st;
    bool exchanged = false;
    if (!st) {
        JFQ1_headers_t *headers = nullptr;
        result = JFQ1_RequestActivity(act, &headers);
        exchanged = headers != nullptr;
        uint32_t code = 0, length = 0;
        if (exchanged && JFQ1_OpenEntity(act, &code, &length) == 0) {
            char buf[4096];
            for (;;) {
                uint32_t n = sizeof buf;
                if (JFQ1_Get(act, buf, &n) != 0)
                    break;
                fwrite(buf, 1, n, stdout);
            }
        }
        JFQ1_DeleteActivity(act);
    }
    JFQ1_querystatus_t q;
    const char *name = "?";
    int namelen = 1;
    if (JFQ1_QueryStatus(sizeof q, &q, result) == 0) {
        name = q.symbol;
        namelen = (int)q.symbol_length;
    }
    printf("\nresult 0x%08X %.*s\n", result, namelen, name);
    return exchanged ? 0 : 1;
}
