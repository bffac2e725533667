// Storage areas: named areas of fixed-size cells with a free list, heaps,
// and owners whose destroy frees all they gave. Every handle is one
// two-word value {check word, object}.
#pragma once
#include "jwyapi.h"

typedef struct GMM1_handle {
    uint32_t check;
    void *object;
} GMM1_handle_t;

enum : uint32_t {
    GMM1_OK = 0,
    GMM1_BadHandle = 2,
    GMM1_BadSize = 3,        // 0, or above the cell size of an area that only gives cells
    GMM1_NoStorage = 4,
    GMM1_NotInArea = 5,      // freeing an address the space did not give
    GMM1_BadName = 6,
};

// The process's storage handle; *reason 0.
JWY_API uint32_t GMM1_GetStorageHandle(GMM1_handle_t *storage, uint32_t *reason);
JWY_API uint32_t GMM1_ForgetStorageHandle(GMM1_handle_t storage);
// An area of fixed cells of cell_size bytes (name of at most 8 characters;
// option and size_word are kept and shown, not relied on). A request above
// the cell size is given its own block, freed with the area.
JWY_API uint32_t GMM1_CreateArea(GMM1_handle_t storage, const char *name, uint32_t option, uint32_t size_word,
                                 uint32_t cell_size, GMM1_handle_t *area);
// A heap of variable-size blocks (size: the expected total, a hint).
JWY_API uint32_t GMM1_CreateHeap(GMM1_handle_t storage, const char *name, uint32_t option, uint32_t size,
                                 GMM1_handle_t *heap);
// An owner inside an area or heap: storage of any size, freed with the owner.
JWY_API uint32_t GMM1_CreateOwner(GMM1_handle_t space, const char *name, uint32_t option, GMM1_handle_t *owner);
// Zero-filled storage; nothing given on failure.
JWY_API uint32_t GMM1_AllocateStorage(GMM1_handle_t space, uint32_t size, void **address);
JWY_API uint32_t GMM1_FreeStorage(GMM1_handle_t space, void *address);
// Frees the area, heap or owner with everything taken from it (and its owners).
JWY_API uint32_t GMM1_DestroySpace(GMM1_handle_t space);
// Figures for the storage displays: bytes given out, bytes kept free, the
// largest free piece; the name (buffer of size bytes, not terminated).
JWY_API uint32_t GMM1_QueryAllocated(GMM1_handle_t space, uint32_t *bytes);
JWY_API uint32_t GMM1_QueryFree(GMM1_handle_t space, uint32_t *bytes);
JWY_API uint32_t GMM1_QueryLargest(GMM1_handle_t space, uint32_t *bytes);
JWY_API uint32_t GMM1_QuerySpaceName(GMM1_handle_t space, char *buffer, uint32_t size, uint32_t *length);
