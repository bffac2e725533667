// File-system interface: absolute paths, the current and the program's
// directory, file information with times in seconds since the epoch, and
// directory lists filtered by a name pattern with '?', '*' and '[...]'.
#pragma once
#include "jvoapi.h"

// Statuses, from fsi1_codes.def.
enum : uint32_t {
#define FSI1_CODE(code, name) FSI1_##name = code,
#include "fsi1_codes.def"
#undef FSI1_CODE
};

enum { FSI1_PATHMAX = 256 };

typedef struct FSI1_info {
    uint32_t created;      // seconds since the epoch
    uint32_t modified;
    uint32_t accessed;
    uint32_t name_offset;  // index in path where the file name begins
    uint32_t size_high;
    uint32_t size_low;
    uint32_t flags;        // FSI1_DIRECTORY
    char path[FSI1_PATHMAX + 1];
} FSI1_info_t;

enum : uint32_t { FSI1_DIRECTORY = 1 };

// Directory list handle: {block, block XOR 0x0EFFACED}.
typedef struct FSI1_list {
    void *block;
    uintptr_t check;
} FSI1_list_t;

JVO_API uint32_t FSI1_AbsolutePath(const char *path, char *out, uint32_t size);
JVO_API uint32_t FSI1_CurrentPath(char *out, uint32_t size);
JVO_API uint32_t FSI1_SetPath(const char *path);
JVO_API uint32_t FSI1_ExecutablePath(char *out, uint32_t size);
JVO_API uint32_t FSI1_QueryInfo(const char *path, FSI1_info_t *info);
JVO_API uint32_t FSI1_NewList(FSI1_list_t *handle, const char *path, int pattern);
JVO_API uint32_t FSI1_FetchList(FSI1_list_t *handle, FSI1_info_t *info);
JVO_API uint32_t FSI1_DeleteList(FSI1_list_t *handle);
