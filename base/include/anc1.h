// Anchors and aliases: process-wide objects found by name across
// independently loaded components, and addresses handed across interfaces
// as 32-bit numbers that cannot be forged (logical-resource handles).
#pragma once
#include "jvoapi.h"

// An anchor name, passed by value: compared exactly (length and bytes).
typedef struct ANC1_name {
    const char *text;
    uint16_t capacity;
    int16_t length;
} ANC1_name_t;

JVO_API uint32_t ANC1_Initialize(void);
JVO_API uint32_t ANC1_Terminate(void);
JVO_API uint32_t ANC1_SaveAnchorAddress(ANC1_name_t name, void *address, uint32_t *reason);
JVO_API uint32_t ANC1_LocateAnchorAddress(ANC1_name_t name, void **address, uint32_t *reason);
// 0: exists; 10: created now with a new (uncleared) area of the given size.
JVO_API uint32_t ANC1_LocateCreateAnchor(ANC1_name_t name, uint32_t size, void **address, uint32_t *reason);
JVO_API uint32_t ANC1_ForgetAnchorAddress(ANC1_name_t name, uint32_t *reason);

JVO_API uint32_t ANC1_ReserveAlias(uint32_t *alias, void *address);
JVO_API uint32_t ANC1_ConvertAlias(uint32_t alias, void **address);
JVO_API uint32_t ANC1_ReleaseAlias(uint32_t alias);
