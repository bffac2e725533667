// UUIDs: the generator, the text form, comparison and hash, and the two
// name conversions. A UUID holds a time pair (4-microsecond units since
// 1980, split as the original generator split them) and the node of the
// generating process.
//
// Uniqueness. Within a process the time pair only grows: the last pair is
// kept under the generator lock and a pair at or below it becomes the last
// pair plus one. Between processes of one host the clock alone is not
// enough (millisecond resolution, one node per host), so the node bytes
// carry the process: host bytes 0-2 are XORed with the process id (24 bits
// cover every Linux pid) and bytes 3-6 with a random salt drawn once per
// process (again in a forked child). Two live processes therefore never
// share a node, and a UUID cannot be foretold from the clock and the host's
// address alone. Layout and text form are unchanged.
#include "jqt0.h"

#include <stdio.h>
#include <string.h>
#include <sys/random.h>
#include <unistd.h>

RAS1_UNIT("NCS", "1.1");

extern "C" __attribute__((visibility("default"))) const uuid__t uuid__nil = {0, 0, 0, 0, {0, 0, 0, 0, 0, 0, 0}};

namespace {

struct uuid_pab {
    JQT0_sdb_t **defaults;
    BSS1_lock_t lock;
    uint32_t last_high;
    uint16_t last_low;
    uint8_t family;
    uint8_t address_host[7];    // from the first RPC family's local address
    uint8_t host[7];            // address_host with the process mixed in
};

void mix_process(uuid_pab *p)
{
    uint32_t pid = (uint32_t)getpid();
    uint8_t salt[4] = {0, 0, 0, 0};
    if (getrandom(salt, sizeof salt, 0) != (ssize_t)sizeof salt) {
        // No entropy source: the clock's nanoseconds still differ per process.
        struct timespec ts;
        clock_gettime(CLOCK_MONOTONIC, &ts);
        uint32_t v = (uint32_t)ts.tv_nsec ^ (uint32_t)ts.tv_sec;
        memcpy(salt, &v, 4);
    }
    memcpy(p->host, p->address_host, 7);
    p->host[0] ^= (uint8_t)pid;
    p->host[1] ^= (uint8_t)(pid >> 8);
    p->host[2] ^= (uint8_t)(pid >> 16);
    for (int i = 0; i < 4; ++i)
        p->host[3 + i] ^= salt[i];
}

uuid_pab *g_pab;

void after_fork() { if (g_pab) mix_process(g_pab); }

void new_uuid_pab(void *block)
{
    uuid_pab *p = static_cast<uuid_pab *>(block);
    p->defaults = JQT0_Defaults();
    BSS1_InitializeLock(&p->lock);
    uint16_t families[128];
    uint32_t count = 128, st = 0;
    socket__valid_families(&count, families, &st);
    if (count > 0) {
        socket__addr_t addr;
        uint32_t len = 102;
        socket__inq_my_netaddr(families[0], &addr, &len, &st);
        if (st == 0 && len >= 2) {
            p->family = addr.bytes[0];
            uint32_t n = len - 2;
            if (n <= 7)
                memcpy(p->address_host, addr.bytes + 2, n);
            else
                for (uint32_t i = 0; i < n; ++i)
                    p->address_host[i % 7] ^= addr.bytes[i + 2];
        }
    }
    mix_process(p);
    g_pab = p;
    pthread_atfork(nullptr, nullptr, after_fork);
}

BSS1_procdesc_t uuid_desc = {sizeof(uuid_pab), new_uuid_pab, nullptr, 0, nullptr};

uuid_pab *anchor() { return static_cast<uuid_pab *>(BSS1_RESOLVE_PROCESS(&uuid_desc)); }

} // namespace

// The in-process rule, apart so that tests can give it any clock reading.
JVO_API void JQTU_CheckUUID(uint32_t *high, uint16_t *low)
{
    uuid_pab *p = anchor();
    bss1::guard g(p->lock);
    if (*high < p->last_high || (*high == p->last_high && *low <= p->last_low)) {
        *high = p->last_high;
        *low = (uint16_t)(p->last_low + 1);
        if (*low == 0)
            ++*high;
    }
    p->last_high = *high;
    p->last_low = *low;
}

JVO_API void uuid__gen(uuid__t *uuid)
{
    RAS1_ENTRY();
    uuid_pab *p = anchor();
    uint32_t now[2];
    BSS1_GetTime(now);
    double u = ((double)now[0] - 315532800.0) * 250000.0 + (double)(now[1] / 4000);
    uint32_t high = (uint32_t)(uint64_t)(int64_t)(u / 65535.0);
    uint16_t low = (uint16_t)((now[1] / 4000) % 65536);
    JQTU_CheckUUID(&high, &low);
    uuid->time_high = high;
    uuid->time_low = low;
    uuid->family = p->family;
    memcpy(uuid->host, p->host, 7);
    if (RAS1_ON(RAS1_STATE)) {
        char text[UUID_TEXT_LENGTH + 1];
        uuid__encode(uuid, text);
        RAS1_Printf(RAS1__scope.epb(), __LINE__, "UUID generated: %s", text);
    }
}

JVO_API void uuid__encode(const uuid__t *u, char *text)
{
    snprintf(text, UUID_TEXT_LENGTH + 1, "%08lx%04x.%02x.%02x.%02x.%02x.%02x.%02x.%02x.%02x",
             (unsigned long)u->time_high, (unsigned)u->time_low, u->family, u->host[0], u->host[1], u->host[2],
             u->host[3], u->host[4], u->host[5], u->host[6]);
}

JVO_API void uuid__decode(const char *text, uuid__t *uuid, uint32_t *status)
{
    unsigned long high = 0;
    unsigned short v[9] = {};
    int n = text ? sscanf(text, "%8lx%4hx.%2hx.%2hx.%2hx.%2hx.%2hx.%2hx.%2hx.%2hx", &high, &v[0], &v[1], &v[2],
                          &v[3], &v[4], &v[5], &v[6], &v[7], &v[8])
                 : 0;
    if (n != 10) {
        *status = 0xFFFFFFFFu;
        return;
    }
    uuid->time_high = (uint32_t)high;
    uuid->time_low = v[0];
    uuid->reserved = 0;
    uuid->family = (uint8_t)v[1];
    for (int i = 0; i < 7; ++i)
        uuid->host[i] = (uint8_t)v[2 + i];
    *status = 0;
}

JVO_API int uuid__cmp(const uuid__t *a, const uuid__t *b)
{
    const uint8_t *x = reinterpret_cast<const uint8_t *>(a), *y = reinterpret_cast<const uint8_t *>(b);
    for (int i = 0; i < 16; ++i)
        if (x[i] != y[i])
            return (int)x[i] - (int)y[i];
    return 0;
}

JVO_API int uuid__equal(const uuid__t *a, const uuid__t *b) { return memcmp(a, b, 16) == 0 ? 1 : 0; }

JVO_API uint32_t uuid__hash(const uuid__t *uuid, uint32_t modulus)
{
    uint32_t w[4];
    memcpy(w, uuid, 16);
    uint32_t x = w[0] ^ w[1] ^ w[2] ^ w[3];
    uint32_t h = (x ^ (x >> 16)) & 0xFFFF;
    return modulus ? h % modulus : h;
}

JVO_API uint32_t JQTU0_FromName(const char *text, uuid__t *uuid, uint32_t *status)
{
    *status = 0;
    uuid__decode(text, uuid, status);
    return *status;
}

JVO_API void JQTU0_ToName(const uuid__t *uuid, char *buffer, uint32_t size)
{
    if (!buffer || size == 0)
        return;
    char text[UUID_TEXT_LENGTH + 1];
    uuid__encode(uuid, text);
    size_t n = size - 1 < UUID_TEXT_LENGTH ? size - 1 : UUID_TEXT_LENGTH;
    memcpy(buffer, text, n);
    buffer[n] = 0;
}
