// Anchors and aliases. Anchors let independently loaded components of one
// process find a shared object by name: a list of named addresses (or of
// areas created on first request) under one lock. Aliases hand an address
// across an interface as a 32-bit logical-resource handle of the class
// "ANC1_Alias", which only this service converts back, and only while the
// alias is valid.
#include "anc1.h"
#include "bss1.h"
#include "ras1.h"
#include "res1.h"

#include <atomic>
#include <cstring>

RAS1_UNIT("ANC1", "1.1");

namespace anc1 {
namespace {

struct node {
    node *next, *prev;
    ANC1_name_t name;     // capacity set to the length; text copied behind the area
    void *address;
    size_t size;          // the node's storage size
};

// The list is circular through the block itself (first/last overlay a node's
// links), so an empty list points at the block.
struct block {
    node *first, *last;
    BSS1_lock_t lock;
    BSS1_lock_t spare;    // created, not used
    RES1_handle_t alias_type;
    uint32_t alias_status;
};

node *end_of(block &b) { return reinterpret_cast<node *>(&b); }

void construct(void *p)
{
    block &b = *static_cast<block *>(p);
    b.first = b.last = end_of(b);
    BSS1_InitializeLock(&b.lock);
    BSS1_InitializeLock(&b.spare);
    b.alias_status = RES1_Register(&b.alias_type, nullptr, "ANC1_Alias", 10);
}

BSS1_procdesc_t desc = {sizeof(block), construct, nullptr, 0, nullptr};

// Aliases are converted on hot paths: keep the block once it exists.
std::atomic<block *> known{nullptr};

block *the_block()
{
    block *b = known.load(std::memory_order_acquire);
    if (__builtin_expect(b != nullptr, 1))
        return b;
    b = static_cast<block *>(BSS1_RESOLVE_PROCESS(&desc));
    known.store(b, std::memory_order_release);
    return b;
}

int16_t length_of(const ANC1_name_t &n)
{
    if (n.length >= 0)
        return n.length;
    return n.text ? int16_t(strnlen(n.text, 32767)) : 0;
}

node *find(block &b, const ANC1_name_t &n)
{
    int16_t len = length_of(n);
    for (node *x = b.first; x != end_of(b); x = x->next)
        if (x->name.length == len && memcmp(x->name.text, n.text, size_t(len)) == 0)
            return x;
    return nullptr;
}

// A node with an optional area of size bytes and the name copied behind it.
node *make(block &b, const ANC1_name_t &n, size_t area)
{
    int16_t len = length_of(n);
    size_t head = (sizeof(node) + 15) & ~size_t(15);
    size_t total = head + ((area + 15) & ~size_t(15)) + size_t(len) + 1;
    void *mem = nullptr;
    uint32_t reason = 0;
    if (BSS1_GetMem(total, &mem, &reason) != 0 || !mem)
        return nullptr;
    node *x = static_cast<node *>(mem);
    char *text = static_cast<char *>(mem) + head + ((area + 15) & ~size_t(15));
    memcpy(text, n.text, size_t(len));
    text[len] = 0;
    x->name.text = text;
    x->name.length = len;
    x->name.capacity = uint16_t(len);
    x->address = area ? static_cast<char *>(mem) + head : nullptr;
    x->size = total;
    x->next = end_of(b);
    x->prev = b.last;
    if (b.last == end_of(b))
        b.first = x;
    else
        b.last->next = x;
    b.last = x;
    return x;
}

// An anchor operation's outcome: the reason goes to the caller's word when
// it gave one, the status is returned.
uint32_t outcome(uint32_t *reason, uint32_t why, uint32_t status)
{
    if (reason)
        *reason = why;
    return status;
}

// Runs `then` with the address of a valid alias while a use of the alias
// is held; the status of taking the use.
template <typename Then>
uint32_t with_alias(uint32_t alias, Then then)
{
    block *b = the_block();
    if (!b || b->alias_status)
        return STC1_SystemError;
    void *data = nullptr;
    uint32_t rc = RES1_Use(alias, b->alias_type, &data);
    if (rc == 0) {
        then(data);
        RES1_Drop(alias);
    }
    return rc;
}

} // namespace
} // namespace anc1

using namespace anc1;

uint32_t ANC1_Initialize(void)
{
    the_block();
    return 0;
}

uint32_t ANC1_Terminate(void) { return 0; }

uint32_t ANC1_SaveAnchorAddress(ANC1_name_t name, void *address, uint32_t *reason)
{
    RAS1_ENTRY();
    block *b = the_block();
    if (!b)
        RAS1_RETURN(outcome(reason, RSN1_NotReady, STC1_SystemError));
    bss1::guard g(b->lock);
    if (find(*b, name))
        RAS1_RETURN(outcome(reason, RSN1_Prior, STC1_Duplicate));
    node *x = make(*b, name, 0);
    if (!x)
        RAS1_RETURN(outcome(reason, RSN1_Storage, STC1_Shortage));
    x->address = address;
    RAS1_RETURN(outcome(reason, RSN1_NoError, 0));
}

uint32_t ANC1_LocateAnchorAddress(ANC1_name_t name, void **address, uint32_t *reason)
{
    RAS1_ENTRY();
    block *b = the_block();
    if (!b)
        RAS1_RETURN(outcome(reason, RSN1_Storage, STC1_SystemError));
    bss1::guard g(b->lock);
    node *x = find(*b, name);
    if (!x)
        RAS1_RETURN(outcome(reason, RSN1_NotFound, STC1_NotThere));
    *address = x->address;
    RAS1_RETURN(outcome(reason, RSN1_NoError, 0));
}

uint32_t ANC1_LocateCreateAnchor(ANC1_name_t name, uint32_t size, void **address, uint32_t *reason)
{
    RAS1_ENTRY();
    block *b = the_block();
    if (!b)
        RAS1_RETURN(outcome(reason, RSN1_NotReady, STC1_SystemError));
    bss1::guard g(b->lock);
    if (node *x = find(*b, name)) {
        *address = x->address;
        RAS1_RETURN(outcome(reason, RSN1_NoError, 0));
    }
    node *x = make(*b, name, size);
    if (!x)
        RAS1_RETURN(outcome(reason, RSN1_Storage, STC1_Shortage));
    *address = x->address;
    RAS1_RETURN(outcome(reason, RSN1_NotFound, STC1_Warning));
}

uint32_t ANC1_ForgetAnchorAddress(ANC1_name_t name, uint32_t *reason)
{
    RAS1_ENTRY();
    block *b = the_block();
    if (!b)
        RAS1_RETURN(outcome(reason, RSN1_NotReady, STC1_SystemError));
    bss1::guard g(b->lock);
    node *x = find(*b, name);
    if (!x)
        RAS1_RETURN(outcome(reason, RSN1_NotFound, STC1_NotThere));
    (x->prev == end_of(*b) ? b->first : x->prev->next) = x->next;
    (x->next == end_of(*b) ? b->last : x->next->prev) = x->prev;
    uint32_t r = 0;
    BSS1_FreeMem(x->size, x, &r);
    RAS1_RETURN(outcome(reason, RSN1_NoReason, 0));
}

uint32_t ANC1_ReserveAlias(uint32_t *alias, void *address)
{
    RAS1_ENTRY();
    block *b = the_block();
    if (!b || b->alias_status)
        RAS1_RETURN(uint32_t(STC1_SystemError));
    RES1_handle_t h = 0;
    uint32_t rc = RES1_Create(&h, b->alias_type, 0, address);
    if (rc == 0) {
        *alias = h;
        RES1_Drop(h);
    }
    RAS1_RETURN(rc);
}

uint32_t ANC1_ConvertAlias(uint32_t alias, void **address)
{
    RAS1_ENTRY();
    RAS1_RETURN(with_alias(alias, [&](void *data) { *address = data; }));
}

uint32_t ANC1_ReleaseAlias(uint32_t alias)
{
    RAS1_ENTRY();
    RAS1_RETURN(with_alias(alias, [&](void *) { RES1_Destroy(alias); }));
}
