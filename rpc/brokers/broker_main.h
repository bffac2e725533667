// The body of the broker programs: creates the brokers in this process,
// says where they listen and serves until shut down. Remote shutdown is
// accepted from callers on this host only.
#pragma once
#include "jqtlb.h"
#include "jqt0.h"
#include "bss1.h"
#include <stdio.h>
#include <string.h>

namespace broker {

inline uint8_t local_caller(void *handle, uint32_t *status)
{
    socket__addr_t a{};
    uint32_t alen = sizeof a;
    JQTS0_GetCallersAddr(handle, &a, &alen);
    uint8_t ok = JQTL0_IsLocalHost(&a, alen);
    *status = ok ? 0 : (uint32_t)JQT1_STC_SHUTDOWN_NOT_ALLOWED;
    return ok;
}

inline int run(int argc, char **argv, const char *name, uint32_t flags, uint32_t active_message)
{
    BSS1_Main(&argc, argv, name);
    char version[256];
    RAS1_build_t *b = JQT0_BuildRecord();
    const char *driver = b && b->values >= 18 && b->value[17] ? b->value[17] : "";
    snprintf(version, sizeof version, "%s %s", name, driver);
    JQTL0_ProcessArgs(argc, argv, version);
    uint32_t count = 16, lengths[16];
    socket__addr_t addrs[16];
    uint32_t st = JQTL1_CreateBrokers(flags, &count, lengths, addrs);
    if (st) {
        JQTM1_WriteMessage(JQTM_NO_LOCATION_SERVER, (unsigned long)st);
        return 1;
    }
    rpc__allow_remote_shutdown(1, local_caller, &st);
    for (uint32_t i = 0; i < count; ++i) {
        char text[101];
        uint32_t tlen = 100, port = 0, s2 = 0;
        socket__to_numeric_name(&addrs[i], lengths[i], text, &tlen, &port, &s2);
        if (!s2)
            printf("%s listening on %.*s[%u]\n", name, (int)tlen, text, port);
    }
    JQTM1_WriteMessage(active_message);
    fflush(stdout);
    rpc__listen(64, &st);
    if (st) {
        char line[512];
        fprintf(stderr, "%s: %s\n", name, error__c_text(st, line, sizeof line));
        return 1;
    }
    return 0;
}

} // namespace broker
