// Placeholder entry points, replaced family by family.
#pragma GCC diagnostic ignored "-Wunused-parameter"
#include "gmm1.h"
#include "tmr1.h"
#include "rvjmsg.h"
#include "log1.h"
JWY_API uint32_t GMM1_GetStorageHandle(GMM1_handle_t *storage, uint32_t *reason) { return 1; }
JWY_API uint32_t GMM1_ForgetStorageHandle(GMM1_handle_t storage) { return 1; }
JWY_API uint32_t GMM1_CreateArea(GMM1_handle_t storage, const char *name, uint32_t option, uint32_t size_word, uint32_t cell_size, GMM1_handle_t *area) { return 1; }
JWY_API uint32_t GMM1_CreateHeap(GMM1_handle_t storage, const char *name, uint32_t option, uint32_t size, GMM1_handle_t *heap) { return 1; }
JWY_API uint32_t GMM1_CreateOwner(GMM1_handle_t space, const char *name, uint32_t option, GMM1_handle_t *owner) { return 1; }
JWY_API uint32_t GMM1_AllocateStorage(GMM1_handle_t space, uint32_t size, void **address) { return 1; }
JWY_API uint32_t GMM1_FreeStorage(GMM1_handle_t space, void *address) { return 1; }
JWY_API uint32_t GMM1_DestroySpace(GMM1_handle_t space) { return 1; }
JWY_API uint32_t GMM1_QueryAllocated(GMM1_handle_t space, uint32_t *bytes) { return 1; }
JWY_API uint32_t GMM1_QueryFree(GMM1_handle_t space, uint32_t *bytes) { return 1; }
JWY_API uint32_t GMM1_QueryLargest(GMM1_handle_t space, uint32_t *bytes) { return 1; }
JWY_API uint32_t GMM1_QuerySpaceName(GMM1_handle_t space, char *buffer, uint32_t size, uint32_t *length) { return 1; }
JWY_API uint32_t jwytmini(void) { return 1; }
JWY_API uint32_t jwytmtrm(void) { return 1; }
JWY_API uint32_t jwytmst(uint32_t count, uint32_t unit, TMR1_exit_t exit, void *parameter, TMR1_handle_t *handle, uint32_t *word) { return 1; }
JWY_API uint32_t jwytmcap(uint32_t period, uint32_t unit, TMR1_exit_t exit, void *parameter, TMR1_handle_t *handle, uint32_t *word) { return 1; }
JWY_API uint32_t jwytmcpa(uint32_t period, uint32_t unit, TMR1_exit_t exit, void *parameter, int64_t first_expiry, TMR1_handle_t *handle, uint32_t *word) { return 1; }
JWY_API uint32_t TMR1_CancelTimer(TMR1_handle_t handle, uint32_t wait, uint32_t *state) { return 1; }
JWY_API uint32_t TMR1_Pause(uint32_t count, uint32_t unit, uint32_t *reason) { return 1; }
JWY_API uint32_t jwytmp(uint32_t count, uint32_t unit, uint32_t *reason) { return 1; }
JWY_API void TMR1_SetWallClock(TMR1_clock_t clock) {  }
JWY_API uint32_t RVJMSG_CreatePipe(const char *name, uint32_t size) { return 1; }
JWY_API uint32_t RVJMSG_Receive(const char *name, uint32_t size, char *buffer, uint32_t *length) { return 1; }
JWY_API uint32_t RVJMSG_Send(const char *name, uint32_t size, const char *text) { return 1; }
JWY_API uint32_t RVJMSG_RemovePipe(const char *name) { return 1; }
JWY_API uint32_t LOG1_Register(const char *name, uint32_t kind, uint32_t *handle) { return 1; }
JWY_API uint32_t LOG1_DeRegister(uint32_t handle, uint32_t kind) { return 1; }
