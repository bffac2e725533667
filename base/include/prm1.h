// Parameter files: text read one logical line at a time (blank lines
// skipped, trailing white space removed, an odd number of trailing
// backslashes continues the line).
#pragma once
#include "jvoapi.h"

// Statuses, from prm1_codes.def.
enum : uint32_t {
#define PRM1_CODE(code, name) PRM1_##name = code,
#include "prm1_codes.def"
#undef PRM1_CODE
};

typedef struct PRM1_file PRM1_file_t;

// 0; 1 cannot be opened; 2 no storage. A null path reads standard input.
JVO_API uint32_t PRM1_OpenFile(PRM1_file_t **handle, const char *path);
// 0 with the next logical line (valid until the next read); 1 at the end.
JVO_API uint32_t PRM1_ReadFile(PRM1_file_t *handle, char **text, uint32_t *length, uint32_t *line);
JVO_API uint32_t PRM1_CloseFile(PRM1_file_t *handle);
