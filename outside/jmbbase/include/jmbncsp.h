// What the data server's hub support reads of the requester's paths: the
// requester's path anchor (context slot requester_path_anchor) begins with
// its lock and its list of active paths, and every requester path object
// begins with the fields below. The requester owns both; the hub support
// only marks paths distributed or invalid under the anchor's lock.
#pragma once
#include "jmbapi.h"
#include <pthread.h>

enum : uint32_t {
    NCSP_INVALID = 0x80000000u,       // re-established at the next use
    NCSP_DISTRIBUTED = 0x40000000u,   // a path to another data server
};

typedef struct NCSP_PathHead {
    char eye[4];                      // "NCSP"
    uint32_t flags;                   // NCSP_INVALID, NCSP_DISTRIBUTED, the requester's own bits
    struct NCSP_PathHead *next;       // next active path of the anchor
    char address[101];                // the partner's socket address "family:host[port]"
} NCSP_PathHead;

typedef struct NCSP_AnchorHead {
    pthread_mutex_t lock;             // guards the list and the flag words
    NCSP_PathHead *first;             // active paths
} NCSP_AnchorHead;
