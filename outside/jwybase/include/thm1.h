// Thread classes: a named pool of threads running one routine. Dispatch
// never blocks the caller: an idle thread takes the work, else the class
// grows up to its maximum (-1: no maximum), else the work queues.
#pragma once
#include <pthread.h>
#include "jwyapi.h"

// The routine of a class; its result is the posted value.
typedef uint32_t (*THM1_routine_t)(void *argument);

// Completion event posted after the routine returns: under the mutex the
// value and the flag are set, then the condition is signalled.
typedef struct THM1_event {
    pthread_cond_t cond;
    pthread_mutex_t mutex;
    uint32_t value;
    uint32_t posted;
} THM1_event_t;

// One class as THM1_QueryInfo reports it.
typedef struct THM1_info {
    char name[33];           // zero-terminated
    int32_t current;         // threads that exist
    int32_t idle;            // of them waiting for work
    int32_t initial;         // the number defined
    int32_t high;            // most threads that ever existed
    int32_t max;             // -1: no maximum
} THM1_info_t;

enum : uint32_t {
    THM1_OK = 0,
    THM1_BadName = 1,
    THM1_Exists = 2,
    THM1_NotFound = 5,
    THM1_NoThread = 6,       // a thread could not be started and none exists
    THM1_NotInitialized = 7,
    THM1_Removing = 8,
};

JWY_API uint32_t THM1_Initialize(void);
// Removes every class (waiting for running routines).
JWY_API uint32_t THM1_Terminate(void);
JWY_API uint32_t THM1_DefineClass(const char *name, int32_t threads, int32_t max, THM1_routine_t routine);
// Waits for the class's queued and running work, then ends its threads.
JWY_API uint32_t THM1_RemoveClass(const char *name);
// event may be NULL; flags: 0.
JWY_API uint32_t THM1_Dispatch(const char *name, void *argument, THM1_event_t *event, uint32_t flags);
// *array (malloc'ed, released by the caller with free) holds *count records.
JWY_API uint32_t THM1_QueryInfo(uint32_t *count, THM1_info_t **array);
