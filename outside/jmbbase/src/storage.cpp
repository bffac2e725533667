// Storage of the data-server modules: zero-filled blocks that remember the
// source name and line of their allocation, kept in one set so that a
// leak report names the allocator, and checked on release so that a block
// released twice is refused rather than freed twice.
#include "jmbbase.h"
#include "ras1.h"
#include <mutex>
#include <new>
#include <unordered_set>
#include <stdlib.h>
#include <string.h>

RAS1_UNIT("JMBDS", "1.1");

namespace jmb {
namespace {
constexpr uint64_t live_mark = 0x4A4D4244534D414CULL;   // "JMBDSMAL"
constexpr uint64_t dead_mark = 0x4A4D424453465245ULL;   // "JMBDSFRE"

// The head in front of every block; the caller's storage follows it,
// aligned for any type.
struct alignas(16) head {
    uint64_t mark;
    size_t size;
    const char *source;
    uint32_t line;
};

std::mutex lock;
// The live blocks: a release is checked against it, so a block released
// twice (or an address never given out) is refused without reading it.
std::unordered_set<head *> &live()
{
    static auto *set = new std::unordered_set<head *>();
    return *set;
}
} // namespace
} // namespace jmb

using namespace jmb;

JMB_API void *jmbdsmal(size_t size, const char *source, uint32_t line)
{
    if (size > SIZE_MAX - sizeof(head))
        return nullptr;
    head *h = static_cast<head *>(calloc(1, sizeof(head) + size));
    if (!h)
        return nullptr;
    h->mark = live_mark;
    h->size = size;
    h->source = source;
    h->line = line;
    try {
        std::lock_guard<std::mutex> g(jmb::lock);
        live().insert(h);
    } catch (const std::bad_alloc &) {
        free(h);
        return nullptr;
    }
    return h + 1;
}

JMB_API uint32_t jmbdsfre(void *address, const char *source, uint32_t line)
{
    RAS1_ENTRY();
    if (!address)
        RAS1_RETURN((uint32_t)JMB_BadArgument);
    head *h = static_cast<head *>(address) - 1;
    {
        std::lock_guard<std::mutex> g(jmb::lock);
        auto it = live().find(h);
        if (it == live().end() || h->mark != live_mark) {
            RAS1_PRINTF(RAS1_ERROR, "Release of storage %p that is not held, from %s line %u\n", address,
                        source ? source : "?", line);
            RAS1_RETURN((uint32_t)JMB_BadArgument);
        }
        live().erase(it);
        h->mark = dead_mark;
    }
    free(h);
    RAS1_RETURN((uint32_t)JMB_OK);
}

JMB_API uint32_t jmbdslst(JMB_leak_fn report, void *user)
{
    std::lock_guard<std::mutex> g(jmb::lock);
    uint32_t n = 0;
    for (head *p : live()) {
        ++n;
        if (report)
            report(user, p->source, p->line, p->size);
    }
    return n;
}
