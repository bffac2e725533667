// Placeholder entry points, replaced family by family.
#pragma GCC diagnostic ignored "-Wunused-parameter"
#include "key1.h"
JWY_API uint32_t jwykyini(void) { return 1; }
JWY_API uint32_t jwykytrm(void) { return 1; }
JWY_API uint32_t jwykyof(const char *name, uint32_t namelen, uint32_t mode, KEY1_handle_t *file, uint32_t *reason) { return 1; }
JWY_API uint32_t KEY1_OpenFile(const char *name, uint32_t namelen, uint32_t mode, KEY1_handle_t *file, uint32_t *reason) { return 1; }
JWY_API uint32_t KEY1_CloseFile(uint32_t token, KEY1_object_t *file, uint32_t *reason) { return 1; }
JWY_API uint32_t KEY1_QueryMaxRecordLength(uint32_t token, KEY1_object_t *file, uint32_t *length) { return 1; }
JWY_API uint32_t KEY1_QueryReason(uint32_t token, KEY1_object_t *file, uint32_t *reason) { return 1; }
JWY_API uint32_t KEY1_StartBrowse(uint32_t token, KEY1_object_t *file, const void *key, uint32_t keylen, KEY1_handle_t *browse) { return 1; }
JWY_API uint32_t KEY1_ReadNext(uint32_t token, KEY1_object_t *browse, uint32_t zero, void *buffer, uint32_t size, uint32_t *length) { return 1; }
JWY_API uint32_t KEY1_EndBrowse(uint32_t token, KEY1_object_t *browse, uint32_t *reason) { return 1; }
JWY_API uint32_t KEY1_ReadByKey(uint32_t token, KEY1_object_t *file, const void *key, uint32_t keylen, void *buffer, uint32_t size, uint32_t *length) { return 1; }
JWY_API uint32_t KEY1_ReadByKeyForUpdate(uint32_t token, KEY1_object_t *file, const void *key, uint32_t keylen, void *buffer, uint32_t size, uint32_t *length, KEY1_handle_t *held) { return 1; }
JWY_API uint32_t KEY1_StartUpdate(uint32_t token, KEY1_object_t *file, const void *key, uint32_t keylen, KEY1_handle_t *update) { return 1; }
JWY_API uint32_t KEY1_ReadNextForUpdate(uint32_t token, KEY1_object_t *update, uint32_t zero, void *buffer, uint32_t size, uint32_t *length, KEY1_handle_t *held) { return 1; }
JWY_API uint32_t KEY1_EndUpdate(uint32_t token, KEY1_object_t *update, uint32_t *reason) { return 1; }
JWY_API uint32_t KEY1_UpdateHeldRecord(uint32_t token, KEY1_object_t *held, const void *record, uint32_t length) { return 1; }
JWY_API uint32_t KEY1_DeleteHeldRecord(uint32_t token, KEY1_object_t *held) { return 1; }
JWY_API uint32_t KEY1_ReleaseHeldRecord(uint32_t token, KEY1_object_t *held) { return 1; }
JWY_API uint32_t KEY1_AddRecord(uint32_t token, KEY1_object_t *file, const void *key, uint32_t keylen, const void *record, uint32_t length) { return 1; }
JWY_API const char * KEY1_StatusName(uint32_t status) { return nullptr; }
JWY_API const char * KEY1_StatusText(uint32_t status) { return nullptr; }
