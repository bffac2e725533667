// Message logs: a registered log receives every operator message issued
// through the message base, appended to <home>/logs/<name>.log.
#pragma once
#include "jwyapi.h"

enum : uint32_t {
    LOG1_OK = 0,
    LOG1_BadName = 1,
    LOG1_BadHandle = 2,
    LOG1_Failed = 5,
};

JWY_API uint32_t LOG1_Register(const char *name, uint32_t kind, uint32_t *handle);
JWY_API uint32_t LOG1_DeRegister(uint32_t handle, uint32_t kind);
