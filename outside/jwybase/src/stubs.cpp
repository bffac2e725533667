// Placeholder entry points, replaced family by family.
#pragma GCC diagnostic ignored "-Wunused-parameter"
#include "cnt1.h"
#include "thm1.h"
#include "jwyerr.h"
#include "cry1.h"
JWY_API uint32_t CRY_Encrypt(const char *text, uint32_t length, const char *selector1, const char *selector2, char **out, uint32_t *outlen) { return 1; }
JWY_API uint32_t CRY_Decrypt(const char *text, uint32_t length, const char *selector1, const char *selector2, char **out, uint32_t *outlen) { return 1; }
JWY_API void CRY_Free(char *text) {  }
JWY_API uint32_t EGG1_Scramble(char *text, uint32_t length, uint32_t flag) { return 1; }
JWY_API uint32_t EGG1_UnScramble(char *text, uint32_t length, uint32_t flag) { return 1; }
