// Server views: the running form of one statement of a request. A view owns
// its plan, table and collector, samples its table on a thread of the class
// "VVW1_View" and hands each finished sample to the request through the
// request's RowsetReady.
#pragma once
#include "jmbhandle.h"
#include "jmbsqprs.h"
#include <stdint.h>
#include <stddef.h>

namespace vrs1 { struct Distributor; struct Collector; }

namespace vvw1 {

enum : uint32_t {
    STALE = 2,
    VIEW_FAILED = 610,        // the view could not be built
    NO_STORAGE = 1000,
    EVENT_FAILED = 600,       // the table could not take an event
    EVENT_ACTIVE = 605,       // a sample is in progress
    NO_SAMPLE = 511,
    FOUND = 602,              // a member joined an existing shared view
    TOLD = 606,               // a member's rows came from its shared view's sample; the request was told
};

struct EventFilter;

// How a view reaches the request that owns it.
struct RequestLink {
    uint32_t check = 0;
    void *request = nullptr;
    uint32_t (*rowset_ready)(uint32_t check, void *request, void *entry, uint32_t status) = nullptr;
    // Fills the request's event-filter specification (count threshold,
    // base, interval, options) into a view's new filter control; asked on
    // the first TakeSample with option 0x800.
    uint32_t (*event_spec)(uint32_t check, void *request, EventFilter *out) = nullptr;
    // The request's attribute word: the compiler sets 0x80000000 in it for
    // a request it optimized to the local server (set while the view is
    // created).
    uint32_t *request_flags = nullptr;
};

// Defines the thread class from JMB_VIEWTHREADS (default 5) and
// JMB_MAXVIEWTHREADS (default: no maximum).
uint32_t Initialize();
uint32_t Terminate();

// Statement `statement` of a parsed list becomes a private view (plan,
// collector, table, and the table's view and request set-up), or, when it
// selects from a catalogued view, a member of the shared view of that name,
// created by its first member and destroyed with its last. On failure
// whatever was built is undone and *out stays empty.
uint32_t CreateServerView(const RequestLink &link, const PRS_ListDescriptor *list, uint32_t statement,
                          uint32_t attributes, JMB_Handle *out);
// Waits for a running sample, tears the table down and frees the view.
uint32_t DestroyServerView(uint32_t check, void *view);
// Option of TakeSample: the request has an event filter (pacing or
// persistence); the view applies it to every sample (FilterEvents).
enum : uint32_t { O_EVENT_FILTER = 0x800 };
// Starts a sample; when it is complete the rows are in `dist` and the
// request's RowsetReady is called with `entry`. A member takes the shared
// view's newest sample when it is no older than `age` seconds; otherwise,
// unless one is running, it dispatches the shared view's sample and waits
// for it. Either way the request is told before 606 is returned; 511 says
// the shared sample failed, 605 that its probe holds it open. A sample still dispatched
// is waited for first; a sample the probe deferred is resumed instead.
uint32_t TakeSample(uint32_t check, void *view, uint32_t dist_check, vrs1::Distributor *dist, int32_t age,
                    uint32_t options, void *entry);
// Resumes a deferred sample: code 0 processes the table again, 76 repeats
// its set-up first, any other code ends the sample with that status.
uint32_t RedriveSample(uint32_t check, void *view, uint32_t code);
// Storage that lives as long as the view, or until the end of the sample.
uint32_t GetViewStorage(uint32_t check, void *view, size_t size, void **out);
uint32_t GetSampleStorage(uint32_t check, void *view, size_t size, void **out);
// The view's handle alias (private and member views; a shared view has
// none): the notification token that its table's probes hand to
// PRB1_NotifyServer.
uint32_t GetHandleAlias(uint32_t check, void *view, uint32_t *alias);
// The request that owns the view a probe handle leads to (a view, its
// table or an access object of the table); 2 when the handle leads to no
// live view or the view (a shared one) has no request.
uint32_t RequestOfHandle(uint32_t check, void *object, RequestLink *out);

// The event filter of a view: pacing (redrive empty samples at once until
// a count is reached) or persistence (hold rows back until they have been
// seen for a time).
struct EventFilter {
    uint32_t options = 0;          // 0x100000 filter; basis 0x1000 count or 0x4000 time; action 0x10000
                                   // redrive/hold or 0x20000 return when reached; counting 0x200000
                                   // empty samples or 0x400000 samples with rows
    int32_t count_threshold = 0;
    int32_t base = 0;              // samples (count basis; 0: the threshold) or seconds (time basis)
    int32_t interval = 0;
    uint32_t empty = 0, with_rows = 0, reserved = 0, total = 0, deferred = 0;
    int64_t start = 0;             // the time window's start, seconds; 0: opened by the next sample
    uint32_t state = 0;            // 0x10 return, 0x20 hold back, 0x40 redrive, 0x80 deliver, 0x2 reset
    uint32_t rows = 0;
    uint32_t status = 0;
    char names[2][33] = {};        // the event's two names (traces)
};
// Counts one sample of `rows` rows and decides: 0 return the rows, 76
// redrive at once (the view's redrive flag 0x200 and the sample's deferral
// flags 0x1000 and 0x0800 are set), 403 threshold reached and rows held
// back, 405 held back within the window, 310 an unknown filter. `having`:
// the view also has a HAVING filter. `now`: seconds since the epoch.
uint32_t FilterEvents(EventFilter *f, uint16_t *view_flags, uint16_t *sample_flags, bool having, uint32_t rows,
                      int64_t now);

// What tests and displays read of a view.
struct ViewState {
    uint16_t sample_flags;
    uint32_t sample_status;
    uint32_t dispatch_count;
    uint32_t samples;          // samples completed
    uint32_t found;            // 602: the view joined an existing shared view
    uint32_t members;          // members of the view's shared view
    uint32_t shared_samples;   // samples the view's shared view completed
    JMB_Handle table;          // the view's table object (none for a member)
    // The view's own collector: its working header holds the output
    // columns from the view's creation on, before any sample.
    const vrs1::Collector *collector;
};
// Shared views that exist.
uint32_t SharedViewCount();
uint32_t QueryView(uint32_t check, void *view, ViewState *out);

} // namespace vvw1
