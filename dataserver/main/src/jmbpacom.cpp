// Marking of the requester's paths: a path to another data server is
// marked distributed so that a hub switch can invalidate the paths to the
// old hub, whose requester then re-establishes them at their next use.
// The paths live in the requester's own path anchor (jmbncsp.h); without a
// requester in the process there is none and nothing is marked.
#include "frame.h"
#include "jmbhub1.h"
#include "jmbncsp.h"

RAS1_UNIT("JMBPACOM", "1.1");

namespace jmbds {

uint32_t MarkDistPath(uint32_t, void *path)
{
    RAS1_ENTRY();
    auto *p = static_cast<NCSP_PathHead *>(path);
    if (!p || memcmp(p->eye, "NCSP", 4) != 0)
        RAS1_RETURN(uint32_t(HUB1_Invalid));
    // The requester reads the bit under its anchor lock; one atomic or keeps
    // the other bits of the word intact without taking it here.
    __atomic_fetch_or(&p->flags, NCSP_DISTRIBUTED, __ATOMIC_SEQ_CST);
    RAS1_RETURN(uint32_t(HUB1_OK));
}

uint32_t Invalidate_PathObject(const char *address)
{
    RAS1_ENTRY();
    JMB_Context *ctx = context();
    auto *anchor = ctx ? static_cast<NCSP_AnchorHead *>(ctx->requester_path_anchor) : nullptr;
    if (!anchor || !address)
        RAS1_RETURN(uint32_t(HUB1_OK));
    bool all = strcmp(address, "*ALL") == 0;
    Locked g(&anchor->lock);
    for (NCSP_PathHead *p = anchor->first; p; p = p->next) {
        if (memcmp(p->eye, "NCSP", 4) != 0)
            continue;
        uint32_t flags = __atomic_load_n(&p->flags, __ATOMIC_SEQ_CST);
        bool hit = all || (*address && (flags & NCSP_DISTRIBUTED) &&
                           strncmp(p->address, address, sizeof p->address) == 0);
        if (!hit)
            continue;
        RAS1_PRINTF(RAS1_DETAIL, "Invalidating path object. socket addr = %s\n", address);
        __atomic_fetch_or(&p->flags, NCSP_INVALID, __ATOMIC_SEQ_CST);
    }
    RAS1_RETURN(uint32_t(HUB1_OK));
}

} // namespace jmbds
