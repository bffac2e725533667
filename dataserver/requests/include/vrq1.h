// Request objects: up to 16 compiled statements, one server view and one
// distributor per statement, sampled on demand or at the request's
// interval. A synchronous requester waits for the rowsets in
// AccessRowsets; an asynchronous one is told through its path's notify
// routine when a sample is complete.
#pragma once
#include "jmbhandle.h"
#include "tmr1.h"
#include <stddef.h>
#include <stdint.h>
#include <string>
#include <vector>

namespace vrs1 { struct Distributor; }

struct sqlda;

namespace vrq1 {

// An input descriptor with its list links, in one block.
struct InputSqlda {
    InputSqlda *next, *prev;
    sqlda *da;
    // the descriptor follows
};

// A named parameter in its documented field order; an allocated entry is
// followed by room for its name and its value, each ending in a NUL byte.
struct ParmA {
    ParmA *next, *prev;
    uint16_t word0, size56;
    uint32_t zero;
    uint32_t name_type;
    uint16_t name_max, name_len;
    char *name;
    uint32_t value_type;
    uint16_t value_max, value_len;
    uint8_t zero8[8];
    char *value;
    uint8_t zero16[16];
    uint32_t flags;
};
enum : uint32_t { PARMA_REGISTERED = 0x1000000 };   // name and value are the caller's storage

enum : uint32_t {
    STALE = 2,
    MAX_STATEMENTS = 16,
    NO_RESPONSE = 155,
    IN_PROGRESS = 302,
    BAD_NOTIFY = 303,
    BAD_PARM = 1002,
    DESTROYED = 1008,
    MAX_ATTRIBUTES = 98,
};

// The notify method: type 1 synchronous, 2 to 10 asynchronous (the path's
// notify routine is called with each finished sample).
struct NotifyMethod {
    uint32_t type = 1;
    void *path = nullptr;
    void (*notify)(void *path, uint32_t request_check, void *request, uint32_t status) = nullptr;
    // The path's requester version: requesters before 144 take a row-limit
    // sample (517) for a failed one, whose rows are released before they
    // are told. 0: no requester (a local request), which keeps the rows.
    uint32_t requester_version = 0;
    // The request came over a remote path (a requester in another process).
    bool remote = false;
};

uint32_t Initialize();
// Destroys the requests left; a request whose destroy fails is skipped.
uint32_t Terminate();

// Compiles `count` statements and builds their views and distributors.
// interval_ms 0: samples on demand only. `attributes` (may be null) is an
// attribute list applied as SetAttributes with mode 0. On failure nothing
// is left.
uint32_t CreateRequest(const NotifyMethod &method, uint32_t count, const char *const *statements,
                       uint32_t interval_ms, JMB_Handle *out, const uint32_t *attributes = nullptr);
uint32_t DestroyRequest(uint32_t check, void *request);
// Starts a sample of every view; 302 while one is in progress.
uint32_t TakeSample(uint32_t check, void *request);
// TakeSample as the remote service and the timers call it. flags 0x20:
// open the sample now and, for a synchronous request, wait for its
// rowsets in this call; 0x80: an internal call (timers), 0x2000
// timer-driven. `block` (may be null): a parameter block of `block_size`
// bytes whose values go to the input descriptors first
// (ProcessParmMarkers). An external call on an invalidated request answers
// 155.
uint32_t TakeSample(uint32_t check, void *request, uint32_t flags, uint32_t options, const void *block,
                    size_t block_size);
// Marks every request the compiler optimized to the local server invalid
// (their distributors too): their requester routines answer 155 from then
// on. Called when the hub changes.
uint32_t InvalidateOptimizedReq();
// Synchronous requests: waits until every view's rowset is ready; the
// first non-zero view status is the result.
uint32_t AccessRowsets(uint32_t check, void *request);
uint32_t ReleaseRowsets(uint32_t check, void *request);
// The view's report that its sample is complete (on a view thread).
uint32_t RowsetReady(uint32_t check, void *request, void *entry, uint32_t status);

// Attribute lists: a count word, then that many (code, value) pairs; only
// the pairs within the count are read. Codes: 1 Boundary (seconds after the
// hour), 2 OffsetBoundary, 5 and 6 reserved, 7 MaxAge (get), 8 suppress
// notify, 9 code page, 10 language, 11 and 12 server and requester NLS
// (get), 13 limit row size, 14 RowLimit, 15 Interval (get), 16 notify type
// (get), 80 distributed request (mode -1), 81 event type, 82 rule interval,
// 83 event parameters, 84 pacing options with 85 count (default 5), 86 word
// and 87 seconds (default 120), 90 NLS word (mode -1).
// Statuses: 1 no list or count below 1, 304 unknown code or NLS without
// NLS, 305 boundary without an interval of at least a minute, 306 offset
// without boundary or either after the first sample, 307 suppress notify
// not 0 or 1, 308 more than 98 pairs, 309 limit row size or distributed
// not 0 or 1. The first error ends SetAttributes; values set before it stay.
uint32_t SetAttributes(uint32_t check, void *request, const uint32_t *list, int32_t mode);
// Fills every pair's value; an unknown code leaves its value and the result
// is the last error.
uint32_t GetAttributes(uint32_t check, void *request, uint32_t *list);
// The address of a request field by name, compared over the keyword's own
// length (a longer name beginning with a keyword names its field):
// "AsynchType" the notify method, "InputSQLDA" the head of the input
// descriptor list (an InputSqlda *), "Interval", "MaxAge", "Boundary",
// "OffsetBoundary". 5 for another name.
uint32_t GetAttribute(uint32_t check, void *request, const char *name, void **address);

// The first aligned sample: the start of the current hour (from the local
// minutes and seconds of now) plus boundary and offset, moved on by whole
// intervals when it lies in the past. *target in seconds since the epoch,
// *ms_to_first the milliseconds until then. 1002 for a zero interval.
uint32_t CalculateStartTime(int64_t now, int64_t nanoseconds, int32_t minutes, int32_t seconds, uint32_t interval,
                            int32_t boundary, int32_t offset, int64_t *target, int64_t *ms_to_first);
// The same from the wall clock (SetWallClock's, else the system's).
uint32_t CalculateStartTime(uint32_t interval, int32_t boundary, int32_t offset, int64_t *target,
                            int64_t *ms_to_first);
// Test hook: the wall clock of aligned start times and of the timer service.
void SetWallClock(TMR1_clock_t clock);
// The exits of the request's timers (their parameter is the request): the
// interval trigger or aligned pulsar takes a sample of an idle request; the
// pacing timer samples once, the pacing pulsar from its second expiry on.
void IntervalTimerExit(void *request);
void PacingTimerExit(void *request);

// Writes the request's fields and its trace ring (newest entry first) to
// the trace log, and, when `lines` is given, into it. The ring exists when
// JMB_ITRACE is "REQ" or "req"; JMB_ITRACE_ENTRIES sets its entries (digits
// only; otherwise, 0 or unset: 24). 1001 for an invalid handle.
uint32_t VRQ1_DisplayRequest(uint32_t check, void *request, std::vector<std::string> *lines = nullptr);

// The input descriptor of `count` host variables, appended to the
// request's list; the caller points its entries at their data areas.
uint32_t CreateVarSqlda(uint32_t check, void *request, uint16_t count, sqlda **out);
// Copies the values of a parameter block (header of 16 bytes: the value
// area's offset at 8, the value count at 14; then 40-byte descriptors of
// type, length and offset) into the input descriptors in order. 1002 when
// the block's header, descriptors or any value lie outside its
// `block_size` bytes (nothing copied), when the count differs from the
// request's variables, or for an entry without a data area; 216 for a value
// longer than its entry's room. Shorter values are blank-padded.
uint32_t ProcessParmMarkers(uint32_t check, void *request, const void *block, size_t block_size);
// Named parameters (SYSTEM.PARMA). PutParmA stores copies of type 452.
uint32_t PutParmA(uint32_t check, void *request, const char *name, uint16_t name_len, const char *value,
                  uint16_t value_len);
uint32_t PutParmAExt(uint32_t check, void *request, const char *name, uint32_t name_type, uint16_t name_len,
                     uint16_t name_max, const char *value, uint32_t value_type, uint16_t value_len,
                     uint16_t value_max, uint32_t options);
// The first parameter whose stored name is a leading part of `name`; 14 when none.
uint32_t GetParmA(uint32_t check, void *request, const char *name, const char **value);
// The parameter of exactly this name; 60 when none.
uint32_t GetParmAExt(uint32_t check, void *request, const char *name, const ParmA **entry);

// The request routine vector: a module that does not link this component
// reaches CreateRequest through the anchor (the context block's request
// anchor, whose first word points to the vector), every other routine
// through the request's class record (version 1, the vector).
struct RequestVector {
    uint32_t count;   // 14
    uint32_t (*level)();   // 105
    uint32_t (*destroy_request)(uint32_t, void *);
    uint32_t (*access_rowsets)(uint32_t, void *);
    uint32_t (*release_rowsets)(uint32_t, void *);
    uint32_t (*take_sample)(uint32_t, void *, uint32_t, uint32_t, const void *, size_t);
    uint32_t (*create_request)(const NotifyMethod &, uint32_t, const char *const *, uint32_t, JMB_Handle *,
                               const uint32_t *);
    uint32_t (*rowset_ready)(uint32_t, void *, void *, uint32_t);
    uint32_t (*put_parm_a)(uint32_t, void *, const char *, uint16_t, const char *, uint16_t);
    uint32_t (*get_parm_a)(uint32_t, void *, const char *, const char **);
    uint32_t (*get_attribute)(uint32_t, void *, const char *, void **);
    uint32_t (*get_attributes)(uint32_t, void *, uint32_t *);
    uint32_t (*set_attributes)(uint32_t, void *, const uint32_t *, int32_t);
    uint32_t (*put_parm_a_ext)(uint32_t, void *, const char *, uint32_t, uint16_t, uint16_t, const char *, uint32_t,
                               uint16_t, uint16_t, uint32_t);
    uint32_t (*get_parm_a_ext)(uint32_t, void *, const char *, const ParmA **);
};
struct RequestClass {
    uint32_t version;   // 1
    const RequestVector *vector;
};
// The anchor published in the context block from Initialize to Terminate.
struct RequestAnchor {
    const RequestVector *vector;
};
// The vector of the request a handle names (its class record's), or null
// when the handle no longer names a request.
const RequestVector *VectorOf(uint32_t check, void *request);

uint32_t ViewCount(uint32_t check, void *request, uint32_t *count);
// The distributor holding the rows of statement i after a sample.
uint32_t GetDistributor(uint32_t check, void *request, uint32_t i, vrs1::Distributor **out);
// The view of statement i.
uint32_t GetViewHandle(uint32_t check, void *request, uint32_t i, JMB_Handle *out);
// Samples the request has completed.
uint32_t SampleCount(uint32_t check, void *request, uint32_t *count);

} // namespace vrq1
