// Internal blocks of the basic services: the library's static block (lock
// pool, epilog list, process storage, program identity), the per-process
// block with the settings table and the information cache, and the
// per-thread block with its data nodes. Only the base services' own source
// files include this header.
#pragma once
#include "bss1.h"

#include <pthread.h>
#include <string>

namespace jvoss {

// --- locks ---------------------------------------------------------------------
// The lock object behind a BSS1_lock_t: a re-entrant lock on a futex word
// (0 free, 1 held, 2 held with waiters), its owner's thread id and the
// owner's acquisition count.
struct rlock {
    uint32_t state;
    uint32_t owner;
    uint32_t count;
};

// --- library static block ---------------------------------------------------
struct pool_entry {
    BSS1_lock_t lock;
    uint32_t owner;        // thread running the constructor, 0 when none
    const char *file;
    int line;
    uint32_t next;         // next free entry number
};

struct epilog {
    epilog *next;
    BSS1_routine_t routine;
    void *arg;
};

struct page {              // header of a process-storage page
    page *next;
    size_t size;
    size_t free;
    char *area;            // beginning of the free area
};

struct bigstg {            // a process-storage request above 8192 bytes
    bigstg *next;
    size_t pad;            // keeps the storage behind it 16-byte aligned
};

enum { POOL_ENTRIES = 64 };

struct lsb {
    BSS1_lock_t stglock;
    pool_entry pool[POOL_ENTRIES];
    epilog *epilogs;
    int32_t inprogress;
    uint32_t freelist;
    uint32_t handed;
    char *program;         // argv[0]
    char *task;
    char *args;            // argv[1..] joined by one blank
    char *shown_args;      // the same with every password shown as "***"
    page *pages;
    bigstg *large;
};

lsb &static_block();

// --- settings table -----------------------------------------------------------
enum : uint8_t { VAR_ENV = 1, VAR_LITERAL = 2 };

struct var {
    var *next;
    char *value;           // expanded value, NULL when unset
    char *name;            // upper case
    char *raw;
    uint32_t namelen;
    uint32_t rawlen;
    uint32_t generation;
    uint32_t count;
    uint32_t capacity;     // room of `raw` when it grows by appending, else 0
    uint16_t bucket;
    uint8_t flags;
    char text[];           // the name
};

struct cfgvar {
    cfgvar *next;
    char *name;
    BSS1_config_routine_t routine;
    void *user;
    char *value;
    uint32_t length;
    uint32_t last;
    uint32_t capacity;
    uint32_t namelen;
    char text[];
};

struct info_entry {
    uint32_t computed;
    char *text;
    uint32_t length;
};

enum { BUCKETS = 257, INFO_ITEMS = 30, SEARCH_ENTRIES = 6 };

struct cvt {
    BSS1_lock_t cfglock, envlock, slotlock, streamlock;
    BSS1_format_t *stream;
    cfgvar *configs;
    var *varprefix, *envpath;
    var *all;
    var *buckets[BUCKETS];
    uint32_t ignorehost;
    uint32_t linesize;
    char *line;
    uint32_t start;
    info_entry info[INFO_ITEMS];
    uint32_t ncpu;
    uint32_t pagesize_k;
    uint64_t phys_m, virt_m, swap_m;
    uint32_t generation, total, used;
    uint32_t slots;
    pthread_key_t key;
    uint32_t maxline;
    uint32_t depth;                    // nesting of environment files being read
    char *search[SEARCH_ENTRIES];
};

// The basic services' process block, built on first use.
cvt &block();
// The process default format stream (standard output).
BSS1_format_t *default_stream();

// --- per-thread block -----------------------------------------------------------
struct tnode {
    tnode *next;
    void *data;
    BSS1_threaddesc_t *desc;
};

struct tsb {
    uint32_t capacity;     // multiple of 8
    tnode *nodes;          // newest first
    tnode *slot[];         // entry n-1 for slot n
};

// --- internal operations shared between the source files ---------------------
// Loads the environment at start (inside the construction of the block).
void load_environment(cvt &c);
// Traces the lines of environment files that were refused while the
// settings were loaded (the trace cannot be used before); later refusals
// are traced at once.
void environment_notes();
// Evaluates an expression; the result is process storage or NULL when empty.
char *evaluate(const char *text, size_t length);
// Locates a variable without trace; create=false looks without creating.
var *find(const char *name, size_t length, bool create);
// Value of a node, expanded when needed (environment lock held).
const char *node_value(var *v);
// Applies "name=value" to the table only (environment lock taken).
bool assign_text(const char *line, size_t length);
// The arguments joined by one blank, each password shown as "***".
std::string mask_arguments(int count, char *const *args);
// The program's arguments as listings show them.
const char *shown_arguments();
// True for setting names whose values must not be shown.
bool secret_name(const char *name, size_t length);
// What stands in a listing or a trace line for a secret setting's value.
constexpr char secret_mask[] = "********";
// The value of a setting as listings show it: the mask for a secret one.
inline const char *shown(const char *name, size_t length, const char *value)
{
    return secret_name(name, length) ? secret_mask : value;
}
// Number of the calling thread.
uint32_t tid();
// Forgets the cached number (in a child after fork).
void forget_tid();
// Display name of an information item, NULL when it has none.
const char *info_name(uint32_t item);
// Registers the "bss1" console set (the process block's epilog).
void register_console();
// The block under construction (set by its constructor).
extern cvt *g_cvt;
// Text copy into process storage (NUL-terminated).
char *stgdup(const char *text, size_t length);

} // namespace jvoss
