// Object handles of the data server: {check word, object address}. The
// check word holds the object's check number in its low 16 bits and the
// object type in its high 16 bits (336 for paths and requests, 0 for the
// engine's and the catalogue's objects). Every object reached through a
// handle begins with a 4-character eye-catcher followed by its 16-bit check
// number; a call through a handle whose low 16 bits differ from the
// object's check number is not made and counts as status 2.
#pragma once
#include "jmbapi.h"
#include <string.h>

typedef struct JMB_Handle {
    uint32_t check;   // check number (low 16 bits), object type (high 16 bits)
    void *object;
} JMB_Handle;

static_assert(sizeof(JMB_Handle) == 16, "handle: two words, 16 bytes on a 64-bit build");
static_assert(offsetof(JMB_Handle, object) == 8);

enum : uint16_t {
    JMB_TYPE_ENGINE = 0,        // engine, access and catalogue objects
    JMB_TYPE_PATH = 336,        // paths and requests
    JMB_TYPE_REQUEST = 336,
    JMB_CHECK_DESTROYED = 0xFFFF,   // a destroyed object's check number; never given to a live one
};

// The head every handle-reached object starts with.
typedef struct JMB_ObjectHead {
    char eye[4];
    uint16_t check;
    uint16_t type;
} JMB_ObjectHead;
static_assert(sizeof(JMB_ObjectHead) == 8);
static_assert(offsetof(JMB_ObjectHead, check) == 4);

static inline uint32_t JMB_CheckWord(uint16_t check, uint16_t type)
{
    return (uint32_t)check | ((uint32_t)type << 16);
}
static inline uint16_t JMB_CheckNumber(uint32_t word) { return (uint16_t)(word & 0xFFFF); }
static inline uint16_t JMB_ObjectType(uint32_t word) { return (uint16_t)(word >> 16); }

// The object's own check number, read atomically: a destroyer may be
// writing 0xFFFF into it from another thread.
static inline uint16_t JMB_ObjectCheck(const void *object)
{
    return __atomic_load_n(&static_cast<const JMB_ObjectHead *>(object)->check, __ATOMIC_ACQUIRE);
}

// 1 when the handle still names its object: only the low 16 bits count.
static inline int JMB_HandleMatches(uint32_t check_word, const void *object)
{
    return object && JMB_ObjectCheck(object) == JMB_CheckNumber(check_word);
}

// Next check number from a counter: never 0 and never 0xFFFF.
static inline uint16_t JMB_NextCheck(uint32_t *counter)
{
    for (;;) {
        uint32_t v = __atomic_add_fetch(counter, 1, __ATOMIC_RELAXED);
        uint16_t c = (uint16_t)v;
        if (c != 0 && c != JMB_CHECK_DESTROYED)
            return c;
    }
}
