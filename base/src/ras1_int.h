// Internal shape of the trace facility: the per-process anchor block, the
// filter, store and routine records, the format control block and the ring of
// recent lines, shared by the core (records, registries), the filters and
// classes, and the log files with their console commands.
//
// Design notes (what always holds):
// - Lock order: registry lock, then trace lock, then log lock, then a store's
//   own lock; the pool lock is taken alone. Exit and environment routines run
//   with no trace lock held.
// - The sync counter only moves under the lock that guards the state it
//   describes; readers of an entry block's cache take no lock (a stale read
//   costs one extra RAS1_Sync).
// - Everything reachable from the anchor block lives until the process ends
//   (process storage), except filter records, log file names and the format
//   control blocks' streams (a free block keeps the stream of the last record
//   the trace ended itself; a caller of RAS1_BeginFormat frees the stream it
//   was handed with BSS1_EndFormat).
// - A format control block belongs to one thread from RAS1_BeginFormat to the
//   end of its record; only the free list is shared (trace lock).
#pragma once
#include "bss1.h"
#include "ras1.h"
#include "lex1.h"
#include "thb1.h"
#include <stdio.h>

namespace jvoss {
// True once the settings block can be read by this thread (built now if need
// be); false while this very thread is building it.
bool settings_ready();
} // namespace jvoss

namespace jvora {

// Interned pattern text.
struct pattern {
    const char *text;
    uint32_t length;
};

// Filter record, ordered by active weight (highest first).
struct spe {
    spe *next, *prev;
    pattern *unit, *entry, *level, *comp;
    uint32_t classes;
    uint32_t low, high;
    uint32_t specificity;
    uint32_t weight;      // specificity, or 0 while suspended
    uint32_t id;
};

// Store record, ordered by weight (lowest first).
struct scb {
    scb *next, *prev;
    RAS1_storeout_t output;
    uint32_t classes;
    void *user;
    char name[8];
    uint32_t weight;
    BSS1_lock_t lock;
};

struct routine {
    routine *next;
    void *fn;
    void *user;
};

// One record under construction. A block on the free list keeps the stream
// of its last record when the trace itself ended that record (RAS1_Printf,
// RAS1_Format, RAS1_Event, RAS1_Dump): the next record with a prefix of the
// same length writes into it again instead of creating one. A stream handed
// to a caller of RAS1_BeginFormat is freed by that caller's BSS1_EndFormat.
struct fcb {
    fcb *next;
    BSS1_format_t *stream;
    scb *store;
    RAS1_epb_t *epb;
    uint32_t prefix_len;
    char prefix[32];
    uint32_t flags;
    bool flags_continued;  // the stream's last record did not end its line
    bool ending;           // the flush that ends the record: its last line is complete
    bool retiring;         // the kept stream is being freed: the block stays where it is
    uint32_t stream_prefix;  // prefix room the kept stream reserves
};

constexpr uint32_t ring_size = 256;
constexpr uint32_t ring_text = 128;
struct ring_node {
    ring_node *next;
    uint32_t length;
    char text[ring_text];
};

// Registry chunk: entries fill from the end downwards, so the newest entry
// of a chunk has the lowest address.
constexpr uint32_t chunk_capacity = 1021;
struct chunk {
    chunk *next;
    uint32_t count;
    uint32_t low;         // index of the lowest used slot
    void *slot[chunk_capacity];
};

struct registry_list {
    chunk *head;
};

constexpr uint32_t max_logs = 16;

// Registry record: lives outside the anchor block, initialised once.
struct registry {
    BSS1_lock_t lock;
    uint32_t counter;     // the global sync counter
};

// The trace facility's per-process anchor block.
struct pab {
    BSS1_lock_t trace_lock, pool_lock, log_lock;
    BSS1_once_t first_sync;
    uint32_t last_second, sequence;

    // log state (changed under the log lock)
    uint64_t remaining;            // capacity left in the current file
    uint64_t limit;                // 0: no limit, no rolling
    uint64_t fresh;                // capacity of a fresh file
    char *logs[max_logs];
    char *inventory;
    FILE *current;                 // standard output at first
    char *current_name;            // name of the current log file (null: standard output)
    uint32_t longest;
    uint32_t file_count;
    uint32_t file_index;
    uint32_t maxfiles, preserve;
    uint32_t continued;            // the last record did not end its line
    uint32_t switched;             // a configuration or a switch happened before
    const char *switch_text;

    uint32_t banner;

    // filters, classes, stores
    scb *stores;
    spe *filters;
    scb *default_store;
    uint32_t global;
    uint32_t next_id;
    uint32_t store_count;
    const void *class_table;

    // pattern pool
    THB1_handle_t patterns;
    char *pool_front, *pool_back;  // free room of the current pool page

    registry *reg;
    routine *env_routines, *exit_routines;
    registry_list units, entries, builds;
    fcb *free_fcbs;
    uint32_t suspend;
    ring_node *ring;
    uint32_t ring_hold;
    uint32_t chunk_bytes, chunk_cap;
    uint32_t configured;           // JVO_RAS1 and JVO_RAS1_LOG have been applied
    uint32_t configuring;          // claimed by the thread that applies them
};

// The anchor block; null while it is being built by this thread (callers
// then trace nothing).
pab *anchor();
// Advances the global sync counter (caller holds the lock of the changed state).
void advance();
// The trace's build record of this library.
RAS1_build_t *own_build();
// Drops the units, entry blocks and build records that live in [lo, hi]
// (a module about to be unloaded); its units register again on their next
// use should the module stay mapped.
void forget_range(uintptr_t lo, uintptr_t hi);

// Filters, classes and stores (ras1_filter.cpp).
void filters_init(pab *p);
// First matching active filter's classes, else the global set (trace lock held).
uint32_t match(pab *p, RAS1_epb_t *e);
bool any_filter(pab *p);
// Names of a class set joined by sep (' ' or '+'), NUL-terminated.
uint32_t class_names(uint32_t classes, char *buffer, uint32_t *length, char sep);
// Applies a trace specification; messages go to out when given.
uint32_t interpret(const char *text, int32_t length, BSS1_format_t *out);
uint32_t interpret_list(LEX1_list_t *list, BSS1_format_t *out);
// Calls every exit routine, newest first.
void call_exits(pab *p, uint32_t flags, RAS1_exitinfo_t *info);

// Log files (ras1_log.cpp).
void logs_init(pab *p);
// Reads JVO_RAS1 and JVO_RAS1_LOG and registers the console commands.
void configure(pab *p);
// Switches to the next log file (log lock held).
void roll(pab *p);

// Ring of recent lines (ras1_core.cpp).
// Keeps head and text as one line of at most 128 bytes (log lock held); head
// is null or a block's prefix area, read whole.
void ring_put(pab *p, const char *head, uint32_t head_len, const char *text, uint32_t length);

} // namespace jvora
