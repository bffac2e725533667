// The data server's context block. One static block per process (one copy
// of this library per process), reached through the exported _ctx1ab.
// jmbcxini fills the base library's own service list and hands the caller
// a token; jmbcxtrm with that token withdraws the list and reports the
// storage blocks still held.
//
// Design notes:
// - The block itself is never freed: modules keep *_ctx1ab for the life
//   of the process, so a slot read after jmbcxtrm is null, never dangling.
// - Slots are written by their owners at start-up, before other threads
//   read them; the base library does not lock them.
#include "jmbctx.h"
#include "jmbbase.h"
#include "jmbint.h"
#include "vdc1.h"
#include "ras1.h"
#include "bss1.h"
#include <atomic>
#include <string>
#include <string.h>

RAS1_UNIT("JMBCX", "1.1");

namespace jmb {
namespace {
JMB_Context block;
JMB_Context *block_ptr = &block;
std::atomic<uint32_t> active_token{0};
uint32_t token_counter = 0x4A4D0000;

} // namespace

// The parameter service: a name is looked up as given when it already
// carries the prefix "JMB_" or "RVJ_", else as "JMB_" + name, then
// "RVJ_" + name, the way the data server's own settings are named.
uint32_t parameter(const char *name, const char **value)
{
    if (value)
        *value = nullptr;
    if (!name || !*name || !value)
        return JMB_NotFound;
    if (strncmp(name, "JMB_", 4) == 0 || strncmp(name, "RVJ_", 4) == 0) {
        *value = BSS1_LocateEnv(name);
        return *value ? JMB_OK : JMB_NotFound;
    }
    for (const char *prefix : {"JMB_", "RVJ_"}) {
        std::string full = std::string(prefix) + name;
        if ((*value = BSS1_LocateEnv(full.c_str())) != nullptr)
            return JMB_OK;
    }
    return JMB_NotFound;
}

namespace {
uint32_t get_parameter(const char *name, const char **value) { return parameter(name, value); }

uint32_t test_parameter(const char *name, const char *value)
{
    const char *set = nullptr;
    if (get_parameter(name, &set) != JMB_OK)
        return JMB_NotFound;
    return value && strcmp(set, value) == 0 ? (uint32_t)JMB_OK : 1u;
}

JMB_ServiceList services = {5, get_parameter, test_parameter, VDC_DescribeColumn, VDC_RefreshLock, nullptr};

void report_leak(void *, const char *source, uint32_t line, size_t size)
{
    RAS1_ENTRY_NAMED("jmbcxtrm");
    RAS1_PRINTF(RAS1_ERROR, "Storage not released: %zu bytes from %s line %u\n", size, source ? source : "?",
                line);
}
} // namespace
} // namespace jmb

JMB_Context **_ctx1ab = &jmb::block_ptr;

JMB_API uint32_t jmbcxini(void *area16)
{
    RAS1_ENTRY();
    uint32_t token = __atomic_add_fetch(&jmb::token_counter, 1, __ATOMIC_RELAXED);
    uint32_t none = 0;
    if (!jmb::active_token.compare_exchange_strong(none, token))
        RAS1_RETURN((uint32_t)JMB_Duplicate);
    jmb::block.services = &jmb::services;
    if (area16) {
        memset(area16, 0, 16);
        memcpy(area16, &token, sizeof token);
    }
    RAS1_RETURN((uint32_t)JMB_OK);
}

JMB_API uint32_t jmbcxtrm(uint32_t token)
{
    RAS1_ENTRY();
    uint32_t expected = token;
    if (token == 0 || !jmb::active_token.compare_exchange_strong(expected, 0))
        RAS1_RETURN((uint32_t)JMB_StaleHandle);
    jmb::block.services = nullptr;
    jmbdslst(jmb::report_leak, nullptr);
    RAS1_RETURN((uint32_t)JMB_OK);
}
