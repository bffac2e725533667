// Operating-system logon: checks a user id and password against the
// system's own logon (PAM on Linux) and, on request, keeps the logon as a
// login handle until it is logged out.
#pragma once
#include "jvoapi.h"

// Statuses, from acf1_codes.def.
enum : uint32_t {
#define ACF1_CODE(code, name) ACF1_##name = code,
#include "acf1_codes.def"
#undef ACF1_CODE
};

enum { ACF1_USERID = 0, ACF1_PASSWORD = 1, ACF1_OTHER = 2 };

typedef struct ACF1_item {
    uint32_t kind;      // ACF1_USERID, ACF1_PASSWORD (ACF1_OTHER is refused)
    const char *text;
    int32_t length;     // -1: NUL-terminated
} ACF1_item_t;

// 0; 2 refused; 1 no storage; 6 no handle made; 7 kind above 2; 8 kind twice;
// 9 user or password missing; 12 an item of kind 2. handle may be null.
JVO_API uint32_t ACF1_Login(uint32_t *handle, uint32_t count, const ACF1_item_t *items);
JVO_API uint32_t ACF1_Logout(uint32_t handle);
JVO_API uint32_t ACF1_Test(void);
// The PAM result of the calling thread's last ACF1_Login that reached PAM
// (PAM_SUCCESS, 0, before any): callers that tell refusals apart read it.
JVO_API int ACF1_LastResult(void);
