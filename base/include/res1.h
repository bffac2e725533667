// Logical resources: checked 32-bit handles with use counts, owners and
// registered types. Destroying a resource (and everything it owns) only marks
// it; the type's destructor runs when the last use is dropped. A handle is
// valid only while its control block still carries exactly that value, so a
// stale or forged handle is rejected instead of reaching another object.
#pragma once
#include "jvoapi.h"
#include "stc1.h"

typedef uint32_t RES1_handle_t;

// Called with the resource's data pointer when its last use ends.
typedef void (*RES1_destructor_t)(void *data);

// Registers a resource type (never removed): 0 or STC1_Shortage.
// A name length of 0 means a NUL-terminated name.
JVO_API uint32_t RES1_Register(RES1_handle_t *type, RES1_destructor_t destructor,
                               const char *name, uint32_t namelen);
// A resource of the type holding one use for the caller; owner 0 for none.
// 0; STC1_BadObject (not a type), STC1_BadArgument (owner not valid), STC1_Shortage.
JVO_API uint32_t RES1_Create(RES1_handle_t *handle, RES1_handle_t type, RES1_handle_t owner, void *data);
// One more use and the data: 0; STC1_NotThere (data NULL); STC1_Authority
// when the resource is of another type (data NULL, no use kept).
JVO_API uint32_t RES1_Use(RES1_handle_t handle, RES1_handle_t type, void **data);
// Drops one use: 0; STC1_NotThere; STC1_BadObject for a type handle.
JVO_API uint32_t RES1_Drop(RES1_handle_t handle);
// Marks the resource and all it owns for destruction: 0; STC1_Warning when
// already pending; STC1_NotThere; STC1_BadObject for a type handle.
JVO_API uint32_t RES1_Destroy(RES1_handle_t handle);

#ifdef __cplusplus
namespace res1 {
// RAII holder of one use taken with RES1_Use (or handed over by RES1_Create).
class use {
public:
    use() = default;
    explicit use(RES1_handle_t h) : h_(h) {}
    ~use() { reset(); }
    use(const use &) = delete;
    use &operator=(const use &) = delete;
    use(use &&o) noexcept : h_(o.h_) { o.h_ = 0; }
    use &operator=(use &&o) noexcept { if (this != &o) { reset(); h_ = o.h_; o.h_ = 0; } return *this; }
    // Takes a use of the handle: the status of RES1_Use.
    template <typename T> uint32_t take(RES1_handle_t h, RES1_handle_t type, T **data)
    {
        reset();
        void *p = nullptr;
        uint32_t rc = RES1_Use(h, type, &p);
        *data = static_cast<T *>(p);
        if (rc == 0)
            h_ = h;
        return rc;
    }
    void reset() { if (h_) { RES1_Drop(h_); h_ = 0; } }
    RES1_handle_t release() { RES1_handle_t h = h_; h_ = 0; return h; }
    explicit operator bool() const { return h_ != 0; }
private:
    RES1_handle_t h_ = 0;
};
} // namespace res1
#endif
