// Base status and reason codes, and their names.
#pragma once
#include "jvoapi.h"

// The base services' short status codes; the table is in stc1_codes.def.
enum : uint32_t {
#define STC1_CODE(code, name) STC1_##name = code,
#include "stc1_codes.def"
#undef STC1_CODE
};

// Reason codes 0..64 that some operations add through an output.
enum : uint32_t {
#define RSN1_CODE(code, name) RSN1_##name = code,
#include "rsn1_codes.def"
#undef RSN1_CODE
};

// Name of a status code 0..11: 0 and the name, else 5 with *name unchanged.
JVO_API uint32_t STC1_GetName(uint32_t code, const char **name);
// Name of a reason code 0..64: 0 and the name, else 5 with *name unchanged.
JVO_API uint32_t RSN1_GetName(uint32_t code, const char **name);
