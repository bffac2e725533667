// Credential ciphers. CRY: AES-256-GCM under the key in the key file that
// JWY_KEYFILE names (default <home>/etc/jwy.key, created with mode 0600 at
// first use); the output is base64 text that must fit the 65-byte text of a
// path creation. EGG1: a keyless scramble, accepted only when
// JWY_ALLOW_EGG1 is "YES".
#pragma once
#include "jwyapi.h"

enum : uint32_t {
    CRY_OK = 0,
    CRY_BadInput = 1,        // no text, or a ciphertext that does not decode
    CRY_NoKey = 2,           // no key file and none could be made
    CRY_TooLong = 3,         // the enciphered text would not fit 64 characters
    CRY_Failed = 4,          // the cipher failed or the text was altered
    CRY_NotAllowed = 5,      // EGG1 without JWY_ALLOW_EGG1=YES
};

// The selectors name the key (NULL or "" or the default's name: the key
// file). *out: a new zero-terminated string released with CRY_Free.
JWY_API uint32_t CRY_Encrypt(const char *text, uint32_t length, const char *selector1, const char *selector2,
                             char **out, uint32_t *outlen);
JWY_API uint32_t CRY_Decrypt(const char *text, uint32_t length, const char *selector1, const char *selector2,
                             char **out, uint32_t *outlen);
JWY_API void CRY_Free(char *text);
// In place; flag 1.
JWY_API uint32_t EGG1_Scramble(char *text, uint32_t length, uint32_t flag);
JWY_API uint32_t EGG1_UnScramble(char *text, uint32_t length, uint32_t flag);
