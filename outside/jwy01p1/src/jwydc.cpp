// Whether the location brokers answer: the local broker of this host by a
// ping of its runtime, a global broker by locating and binding one.
#include "jwydc.h"
#include "jqtlb.h"
#include "jqtrpc.h"

RAS1_UNIT("JWYDC", "1.1");

JWY_API uint32_t JWYDC_CheckLocal(void)
{
    RAS1_ENTRY();
    uint32_t st = 0;
    JQTC_handle_t *h = JQTL_GetBinding(nullptr, 0, &st);
    if (st || !h)
        RAS1_RETURN(st ? st : (uint32_t)JQT1_STC_SERVER_UNAVAILABLE);
    uint32_t ping = 0;
    uint32_t fault = pfm1::region(
        [&]() -> uint32_t {
            rpc__set_short_timeout(h, 1, &ping);
            rrpc__are_you_there(h, &ping);
            return 0u;
        },
        [](uint32_t s) { return s; });
    uint32_t free_st;
    rpc__free_handle(h, &free_st);
    RAS1_RETURN(fault ? fault : ping);
}

JWY_API uint32_t JWYDC_CheckGlobal(void)
{
    RAS1_ENTRY();
    uint32_t st = 0;
    uint8_t bound = 0;
    uint32_t fault = pfm1::region([&]() -> uint32_t { bound = JQTG_CheckBinding(&st); return 0u; },
                                  [](uint32_t s) { return s; });
    RAS1_RETURN(bound && !fault ? 0u : 5u);
}
