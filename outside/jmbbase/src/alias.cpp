// Handle aliases: the 32-bit numbers by which a remote requester names a
// path, request or rowset. An alias is an index into this table with a
// generation in its high bits, never an address: a released alias, or
// one whose slot was reused, does not resolve again.
//
// Design notes:
// - alias = generation (12 bits) << 20 | (slot + 1); slot + 1 is never 0,
//   so 0 is never an alias.
// - Free slots are reused oldest first, so a stale alias is refused by its
//   generation for as long as possible.
#include "jmbbase.h"
#include "ras1.h"
#include <deque>
#include <mutex>
#include <new>
#include <string.h>
#include <vector>

RAS1_UNIT("JMBAL", "1.1");

namespace jmb {
namespace {
constexpr uint32_t slot_bits = 20;
constexpr uint32_t slot_limit = (1u << slot_bits) - 1;

struct slot {
    JMB_Handle handle;
    uint32_t generation;
    bool used;
};

std::mutex lock;
std::vector<slot> &slots()
{
    static auto *v = new std::vector<slot>();
    return *v;
}
std::deque<uint32_t> &free_slots()
{
    static auto *d = new std::deque<uint32_t>();
    return *d;
}

uint32_t make_alias(uint32_t index, uint32_t generation)
{
    return ((generation & 0xFFF) << slot_bits) | (index + 1);
}

// The slot an alias names when it is live.
slot *find(uint32_t alias)
{
    uint32_t index = (alias & slot_limit);
    if (index == 0 || index > slots().size())
        return nullptr;
    slot &s = slots()[index - 1];
    if (!s.used || make_alias(index - 1, s.generation) != alias)
        return nullptr;
    return &s;
}
} // namespace
} // namespace jmb

using namespace jmb;

JMB_API uint32_t jmbdsbah(uint32_t *alias, const JMB_Handle *handle)
{
    RAS1_ENTRY();
    if (!alias || !handle || !handle->object)
        RAS1_RETURN((uint32_t)JMB_BadArgument);
    *alias = 0;
    std::lock_guard<std::mutex> g(jmb::lock);
    try {
        uint32_t index;
        if (!free_slots().empty()) {
            index = free_slots().front();
            free_slots().pop_front();
        } else {
            if (slots().size() >= slot_limit)
                RAS1_RETURN((uint32_t)JMB_NoStorage);
            slots().push_back(slot{});
            index = (uint32_t)slots().size() - 1;
        }
        slot &s = slots()[index];
        s.handle = *handle;
        s.used = true;
        *alias = make_alias(index, s.generation);
    } catch (const std::bad_alloc &) {
        RAS1_RETURN((uint32_t)JMB_NoStorage);
    }
    RAS1_RETURN((uint32_t)JMB_OK);
}

JMB_API uint32_t jmbdsbha(uint32_t alias, JMB_Handle *handle, const char *eye, int32_t alias_word)
{
    RAS1_ENTRY();
    if (handle)
        *handle = JMB_Handle{0, nullptr};
    if (!handle || !eye)
        RAS1_RETURN((uint32_t)JMB_BadArgument);
    JMB_Handle h;
    {
        std::lock_guard<std::mutex> g(jmb::lock);
        slot *s = find(alias);
        if (!s)
            RAS1_RETURN((uint32_t)JMB_StaleHandle);
        h = s->handle;
    }
    const char *object = static_cast<const char *>(h.object);
    if (memcmp(object, eye, 4) != 0 || !JMB_HandleMatches(h.check, object))
        RAS1_RETURN((uint32_t)JMB_StaleHandle);
    if (alias_word != JMB_NO_ALIAS_WORD) {
        uint32_t kept;
        if (alias_word < 0)
            RAS1_RETURN((uint32_t)JMB_BadArgument);
        memcpy(&kept, object + alias_word, sizeof kept);
        if (kept != alias)
            RAS1_RETURN((uint32_t)JMB_StaleHandle);
    }
    *handle = h;
    RAS1_RETURN((uint32_t)JMB_OK);
}

JMB_API uint32_t jmbdsrah(uint32_t alias)
{
    RAS1_ENTRY();
    std::lock_guard<std::mutex> g(jmb::lock);
    slot *s = find(alias);
    if (!s)
        RAS1_RETURN((uint32_t)JMB_StaleHandle);
    s->used = false;
    s->handle = JMB_Handle{0, nullptr};
    s->generation = (s->generation + 1) & 0xFFF;
    try {
        free_slots().push_back((alias & slot_limit) - 1);
    } catch (const std::bad_alloc &) {
        // the slot stays unused; nothing is lost but the slot
    }
    RAS1_RETURN((uint32_t)JMB_OK);
}
