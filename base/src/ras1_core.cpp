// The trace core: the per-process anchor block of the trace facility, the
// global sync counter and RAS1_Sync (which computes and caches an entry
// block's active classes), the record writers (RAS1_Event, RAS1_Printf,
// RAS1_Format, RAS1_Dump, RAS1_BeginFormat), the record prefix with its
// per-second sequence numbers, the once-per-process banner, the output
// routine that writes records to the current log file and keeps the ring of
// recent lines, the registries of units, entry blocks and build records
// (RAS1_EnumInfo) and the build printout QZBLD. Filters and stores live in
// ras1_filter.cpp, log files and the console commands in ras1_log.cpp.
//
// The anchor block is built in two steps. Its constructor (run through
// BSS1_ResolveProcess) only lays out storage, locks and lists; the settings
// part (JVO_RAS1, JVO_RAS1_LOG) is applied by the first trace call after it,
// outside the block's once-block, as soon as the settings block can be read:
// a process whose first trace call comes from inside another component's
// block constructor still gets that constructor's lines. Only the thread that
// is building the settings block itself (whose environment files are not
// loaded yet) traces nothing meanwhile; an epilog queued by the constructor
// applies the settings at the latest when every constructor has finished.
// The console set is always registered as an epilog.
//
// The records the trace writes itself (RAS1_Printf, RAS1_Format, RAS1_Event,
// RAS1_Dump) take the short way: the head goes through the printf engine in
// the same pass as the caller's format, and the record's stream stays with
// its control block for the thread's next record. The text that reaches the
// file and the ring is the same as through RAS1_BeginFormat.
#include "ras1_int.h"

#include <atomic>
#include <errno.h>
#include <unistd.h>
#include <stdlib.h>
#include <string.h>

RAS1_UNIT("RAS1", "1.1");

static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__,
              "MAC1_ENV_LENDIAN option does not match runtime environment");

namespace jvora {
namespace {

registry g_registry;
BSS1_once_t g_registry_once;
std::atomic<pab *> g_pab{nullptr};
// The library is loaded with the program (never only by dlopen), so its
// thread variables live in the static block: each access is one load
// relative to the thread pointer instead of a call to __tls_get_addr.
#define JVORA_TLS __attribute__((tls_model("initial-exec")))
thread_local bool t_building JVORA_TLS;
// A free format control block kept by this thread for its next record;
// handed back to the free list when the thread ends. The slot itself is
// plain data (a thread variable with a destructor is reached through a call);
// the release object is set up the first time the thread keeps a block.
struct spare_slot {
    fcb *b;
    bool armed;   // the release object exists
    bool gone;    // released: later records of the ending thread use the free list
};
thread_local spare_slot t_spare JVORA_TLS;
struct spare_release {
    ~spare_release();
};
thread_local spare_release t_release;
// The hex texts that every record of this thread repeats: its thread id,
// and the second of its last record.
struct hex_cache {
    uint32_t tid;
    uint32_t tid_len;
    char tid_hex[8];
    uint32_t second;
    bool second_set;
    char second_hex[8];
};
thread_local hex_cache t_hex JVORA_TLS;

void registry_init(void *)
{
    BSS1_InitializeLock(&g_registry.lock);
    g_registry.counter = 0;
}

void construct(void *block);
BSS1_procdesc_t g_desc = {sizeof(pab), construct, nullptr, 0, nullptr};

spare_release::~spare_release()
{
    spare_slot &s = t_spare;
    s.gone = true;
    pab *p = g_pab.load(std::memory_order_acquire);
    if (!s.b || !p)
        return;
    bss1::guard g(p->trace_lock);
    s.b->next = p->free_fcbs;
    p->free_fcbs = s.b;
    s.b = nullptr;
}

// Applies the settings unless that is done; false while they cannot be
// applied yet. One thread claims the work; the others do not wait for it
// (they may hold a lock it needs) and trace nothing meanwhile, and the
// claiming thread's own trace calls from inside the work do not recurse.
bool ensure_configured(pab *p)
{
    if (__builtin_expect(__atomic_load_n(&p->configured, __ATOMIC_ACQUIRE) != 0, 1))
        return true;
    if (!jvoss::settings_ready())
        return false;
    uint32_t free_word = 0;
    if (!__atomic_compare_exchange_n(&p->configuring, &free_word, 1u, false, __ATOMIC_ACQ_REL, __ATOMIC_ACQUIRE))
        return false;
    struct release {
        pab *p;
        ~release() { __atomic_store_n(&p->configuring, 0u, __ATOMIC_RELEASE); }
    } r{p};
    if (!__atomic_load_n(&p->configured, __ATOMIC_ACQUIRE))
        configure(p);
    return __atomic_load_n(&p->configured, __ATOMIC_ACQUIRE) != 0;
}

void configure_epilog(void *arg) { ensure_configured(static_cast<pab *>(arg)); }

void construct(void *block)
{
    pab *p = static_cast<pab *>(block);
    BSS1_InitializeLock(&p->trace_lock);
    BSS1_InitializeLock(&p->pool_lock);
    BSS1_InitializeLock(&p->log_lock);
    p->switch_text = "\n\n****** switching log to %s ******\n";
    BSS1_INITIALIZE_ONCE(&g_registry_once, registry_init, nullptr);
    p->reg = &g_registry;
    p->chunk_bytes = sizeof(chunk);
    p->chunk_cap = chunk_capacity;
    filters_init(p);

    // The ring: 256 nodes linked in a circle, fewer if storage runs out.
    ring_node *first = nullptr, *last = nullptr;
    for (uint32_t i = 0; i < ring_size; ++i) {
        auto *n = static_cast<ring_node *>(BSS1_ProcessStg(sizeof(ring_node), 0));
        if (!n)
            break;
        if (last)
            last->next = n;
        else
            first = n;
        last = n;
    }
    if (last)
        last->next = first;
    p->ring = first;

    p->current = stdout;
    logs_init(p);
    g_pab.store(p, std::memory_order_release);
    BSS1_InitializeEpilog(configure_epilog, p);
}

bool reg_append(registry_list &l, void *item)
{
    chunk *c = l.head;
    if (!c || c->count == chunk_capacity) {
        c = static_cast<chunk *>(BSS1_ProcessStg(sizeof(chunk), 0));
        if (!c)
            return false;
        c->low = chunk_capacity;
        c->next = l.head;
        l.head = c;
    }
    c->slot[--c->low] = item;
    c->count++;
    return true;
}

bool same_text(const char *a, const char *b) { return strcmp(a ? a : "", b ? b : "") == 0; }

const char *build_value(const RAS1_build_t *b, uint32_t i)
{
    return b && i < b->values && b->value && b->value[i] ? b->value[i] : "";
}

// A record of the same build: component code, driver name and serial number equal.
bool build_known(pab *p, RAS1_build_t *b)
{
    for (chunk *c = p->builds.head; c; c = c->next)
        for (uint32_t i = c->low; i < chunk_capacity; ++i) {
            auto *o = static_cast<RAS1_build_t *>(c->slot[i]);
            if (o == b || (same_text(build_value(o, 15), build_value(b, 15)) &&
                           same_text(build_value(o, 17), build_value(b, 17)) &&
                           same_text(build_value(o, 16), build_value(b, 16))))
                return true;
        }
    return false;
}

// The selected store for an entry block's classes: the first store that fits,
// else the default store.
scb *select_store(pab *p, uint32_t c)
{
    for (scb *s = p->stores; s; s = s->next) {
        uint32_t S = s->classes;
        if ((c | S) & RAS1_ANY) {
            if (c & S)
                return s;
        } else if ((c & S) == c) {
            return s;
        }
    }
    return p->default_store;
}

// Copies through the C library: for these short, bounded copies the compiler
// would otherwise inline "rep movs", which costs more than the whole call.
__attribute__((noinline)) void copy(void *to, const void *from, size_t n) { memcpy(to, from, n); }

const char hex_digits[] = "0123456789ABCDEF";

// Writes v in hex without leading zeros (at least min digits); returns the count.
uint32_t put_hex(char *out, uint32_t v, uint32_t min)
{
    uint32_t digits = min;
    while (digits < 8 && (v >> (4 * digits)))
        ++digits;
    for (uint32_t i = 0; i < digits; ++i)
        out[i] = hex_digits[(v >> (4 * (digits - 1 - i))) & 0xF];
    return digits;
}

// sprintf("(%08lX.%04X-", second, sequence) without the cost of a printf; the
// eight digits of the second are this thread's to reuse within the second.
int make_prefix(char *out, uint32_t second, uint32_t seq)
{
    hex_cache &h = t_hex;
    if (!h.second_set || h.second != second) {
        put_hex(h.second_hex, second, 8);
        h.second = second;
        h.second_set = true;
    }
    char *o = out;
    *o++ = '(';
    memcpy(o, h.second_hex, 8);
    o += 8;
    *o++ = '.';
    o += put_hex(o, seq, 4);
    *o++ = '-';
    *o = 0;
    return (int)(o - out);
}

// Appends n bytes of text; with escape, a '%' is doubled so that the result
// can stand at the head of a printf format.
char *put_text(char *o, const char *text, size_t n, bool escape)
{
    if (!escape || !memchr(text, '%', n)) {
        memcpy(o, text, n);
        return o + n;
    }
    for (size_t i = 0; i < n; ++i) {
        *o++ = text[i];
        if (text[i] == '%')
            *o++ = '%';
    }
    return o;
}

// sprintf("%lX:%.*s,%d,\"%s\") ", thread id, file, line, function) by hand:
// it is written in front of every record. With escape the text is a format
// that prints the same (see put_text). 0 when it does not fit.
int make_head(char *out, size_t room, RAS1_epb_t *e, uint32_t line, bool escape)
{
    // The unit's name may be shortened meanwhile (ras1_filter.cpp writes the
    // shorter length first, then the text): read the text, then the length.
    const char *file = __atomic_load_n(&e->unit->file, __ATOMIC_ACQUIRE);
    uint32_t fl = __atomic_load_n(&e->unit->file_len, __ATOMIC_ACQUIRE);
    const char *name = e->name ? e->name : "";
    size_t nl = strlen(name);
    // A '%' may double; the fixed part (id, separators, line) needs 40 at most.
    size_t need = ((size_t)fl + nl) * (escape ? 2 : 1) + 40;
    if (need > room || memchr(file, 0, fl))
        return 0;
    char *o = out;
    uint32_t tid = BSS1_ThreadID();
    hex_cache &h = t_hex;
    if (h.tid != tid || h.tid_len == 0) {
        h.tid_len = put_hex(h.tid_hex, tid, 1);
        h.tid = tid;
    }
    memcpy(o, h.tid_hex, 8);   // the room check above leaves space for all eight
    o += h.tid_len;
    *o++ = ':';
    o = put_text(o, file, fl, escape);
    *o++ = ',';
    char num[12];
    int n = 0;
    int32_t v = (int32_t)line;
    uint32_t u = v < 0 ? 0u - (uint32_t)v : (uint32_t)v;
    do
        num[n++] = (char)('0' + u % 10);
    while (u /= 10);
    if (v < 0)
        *o++ = '-';
    while (n)
        *o++ = num[--n];
    *o++ = ',';
    *o++ = '"';
    o = put_text(o, name, nl, escape);
    *o++ = '"';
    *o++ = ')';
    *o++ = ' ';
    return (int)(o - out);
}

// True when a format of length n holds a %n conversion, whose count would
// include a head written by the same call.
bool counts_output(const char *format, size_t n)
{
    const char *end = format + n;
    for (const char *q = static_cast<const char *>(memchr(format, '%', n)); q;
         q = static_cast<const char *>(memchr(q, '%', (size_t)(end - q)))) {
        ++q;
        for (bool spec = true; spec && q < end;) {   // flags, width, precision, size
            switch (*q) {
            case ' ': case '#': case '+': case '-': case '.': case '*':
            case '0': case '1': case '2': case '3': case '4':
            case '5': case '6': case '7': case '8': case '9':
            case 'h': case 'l': case 'L': case 'z': case 'j': case 't':
                ++q;
                break;
            default:
                spec = false;
            }
        }
        if (q == end)
            return false;
        if (*q == 'n')
            return true;
        ++q;   // past the conversion (also the second '%' of "%%")
    }
    return false;
}

// The trace output routine: turns the stream's records into lines with the
// record prefix, keeps them in the ring and writes them to the current file.
uint32_t output(void *context, const uint8_t *records, uint32_t count);

} // namespace

pab *anchor()
{
    pab *p = g_pab.load(std::memory_order_acquire);
    if (__builtin_expect(p != nullptr, 1))
        return p;
    if (t_building)
        return nullptr;
    t_building = true;
    p = static_cast<pab *>(BSS1_RESOLVE_PROCESS(&g_desc));
    t_building = false;
    return p;
}

void advance() { __atomic_add_fetch(&g_registry.counter, 1, __ATOMIC_RELEASE); }

namespace {
// Keeps the slots of a list outside [lo, hi], in their order.
void drop_range(registry_list &l, uintptr_t lo, uintptr_t hi, void (*dropped)(void *))
{
    for (chunk *c = l.head; c; c = c->next) {
        uint32_t to = chunk_capacity;
        for (uint32_t i = chunk_capacity; i-- > c->low;) {
            uintptr_t a = reinterpret_cast<uintptr_t>(c->slot[i]);
            if (a >= lo && a <= hi) {
                if (dropped)
                    dropped(c->slot[i]);
                continue;
            }
            c->slot[--to] = c->slot[i];
        }
        c->low = to;
        c->count = chunk_capacity - to;
    }
}
} // namespace

void forget_range(uintptr_t lo, uintptr_t hi)
{
    pab *p = anchor();
    if (!p)
        return;
    bss1::guard r(g_registry.lock);
    bss1::guard g(p->trace_lock);
    drop_range(p->units, lo, hi, [](void *u) { static_cast<RAS1_unit_t *>(u)->registered = 0; });
    drop_range(p->entries, lo, hi, nullptr);
    drop_range(p->builds, lo, hi, nullptr);
    advance();
}

RAS1_build_t *own_build()
{
    RAS1_build_t *b = nullptr;
    if (RAS1__module_build)
        RAS1__module_build(&b);
    return b;
}

static_assert(sizeof(fcb::prefix) < ring_text, "a ring node holds a whole prefix area");

void ring_put(pab *p, const char *head, uint32_t head_len, const char *text, uint32_t length)
{
    if (p->ring_hold || !p->ring)
        return;
    ring_node *n = p->ring;
    if (length > ring_text - head_len)
        length = ring_text - head_len;
    if (head_len)
        memcpy(n->text, head, sizeof(fcb::prefix));   // whole: two moves, the text follows
    copy(n->text + head_len, text, length);
    n->length = head_len + length;
    p->ring = n->next;
    p->ring->length = 0;
}

namespace {

// A block whose record has ended goes back for the next record: the thread
// keeps one for itself, so that one record after another takes no lock for
// it; others go to the free list.
void recycle(pab *p, fcb *b)
{
    spare_slot &s = t_spare;
    if (!s.b && !s.gone) {
        if (__builtin_expect(!s.armed, 0)) {
            s.armed = true;
            static_cast<void>(&t_release);   // registers its destructor for this thread
        }
        s.b = b;
        return;
    }
    bss1::guard g(p->trace_lock);
    b->next = p->free_fcbs;
    p->free_fcbs = b;
}

uint32_t output(void *context, const uint8_t *records, uint32_t count)
{
    fcb *b = static_cast<fcb *>(context);
    pab *p = g_pab.load(std::memory_order_acquire);
    if (!records) {
        // The stream is being freed: by the trace itself when its prefix room
        // no longer fits (the block stays in use), else by the caller of
        // RAS1_BeginFormat, whose record ends here.
        if (b->retiring)
            return 0;
        b->stream = nullptr;
        recycle(p, b);
        return 0;
    }

    // Each record contributes at most its 127 bytes plus a newline.
    char local[4096];
    size_t room = (size_t)count * 129 + 64;
    char *text = room <= sizeof local ? local : static_cast<char *>(malloc(room));
    if (!text)
        return 7;
    size_t used = 0;
    uint32_t lines = 0;
    {
        bss1::guard g(p->log_lock);
        const uint8_t *r = records;
        for (uint32_t i = 0; i < count; ++i) {
            uint32_t len = r[0] & 0x7F;
            // The flush that ends a record closes its last line.
            bool cont = (r[0] & 0x80) != 0 && !(b->ending && i + 1 == count);
            const char *body = reinterpret_cast<const char *>(r + 1);
            uint32_t pl = b->prefix_len <= len ? b->prefix_len : len;

            // The ring keeps every record with its own prefix; the file gets
            // one prefix per line.
            char *line = text + used;
            if (b->flags_continued) {
                copy(line, body + pl, len - pl);
                ring_put(p, b->prefix, pl, line, len - pl);
                used += len - pl;
            } else {
                // The whole prefix area in two moves; the text overwrites what
                // lies beyond the prefix (the buffer has the room).
                memcpy(line, b->prefix, sizeof b->prefix);
                copy(line + pl, body + pl, len - pl);
                ring_put(p, nullptr, 0, line, len);
                used += len;
            }
            if (!cont) {
                text[used++] = '\n';
                lines++;
            }
            b->flags_continued = cont;
            // Later lines of this record carry the '+' form of the prefix.
            if (b->prefix_len >= 2) {
                b->prefix[0] = '+';
                b->prefix[b->prefix_len - 1] = ' ';
            }
            r += 1 + len;
        }

        uint64_t charged = used + 2ull * lines;
        if (p->limit && charged > p->remaining)
            roll(p);
        // Lines are complete when they leave here, so the file's stdio buffer
        // is empty and the bytes go straight to the descriptor; standard
        // output may hold other text of the process, which goes first.
        if (p->current == stdout)
            fflush(stdout);
        int fd = fileno(p->current);
        size_t done = 0;
        while (done < used) {
            ssize_t n = write(fd, text + done, used - done);
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0)
                break;
            done += (size_t)n;
        }
        p->remaining = charged > p->remaining ? 0 : p->remaining - charged;
    }

    uint32_t rc = 0;
    // The store gets the whole record: its owner keeps the records of the
    // units it filters in a file of its own, whatever the log file took.
    if (b->store && b->store->output) {
        bss1::guard g(b->store->lock);
        rc = b->store->output(b->store->user, text, (uint32_t)used, b->epb, b->flags);
    }
    if (text != local)
        free(text);
    return rc;
}

} // namespace
} // namespace jvora

using namespace jvora;

uint32_t RAS1_Sync(RAS1_epb_t *e)
{
    pab *p = anchor();
    if (!p || !e || !e->unit)
        return 0;
    // Until the settings are applied nothing is active; the block is left
    // unregistered and uncached so that its next call asks again.
    if (!ensure_configured(p))
        return 0;
    if (__atomic_load_n(&p->suspend, __ATOMIC_RELAXED)) {
        __atomic_store_n(&e->classes, 0u, __ATOMIC_RELAXED);
        return 0;
    }
    uint32_t E = e->unit->classes | e->level;

    // Once per process: the library's own build record.
    RAS1_build_t *print_build = nullptr;
    if (__atomic_load_n(&p->first_sync, __ATOMIC_ACQUIRE) == 0) {
        bool first = false;
        {
            bss1::guard g(g_registry.lock);
            if (p->first_sync == 0) {
                __atomic_store_n(&p->first_sync, -1, __ATOMIC_RELEASE);
                first = true;
                if (RAS1_build_t *own = own_build())
                    if (!build_known(p, own) && reg_append(p->builds, own))
                        print_build = own;
            }
        }
        if (first && print_build) {
            bool on;
            {
                bss1::guard g(p->trace_lock);
                on = p->global || p->filters;
            }
            if (on)
                QZBLD(print_build);
        }
        print_build = nullptr;
    }

    uint32_t flags = 0;
    RAS1_build_t *new_build = nullptr;
    {
        bss1::guard g(g_registry.lock);
        if (e->sync != &g_registry.counter) {
            reg_append(p->entries, e);
            flags |= RAS1_EXIT_ENTRY;
            __atomic_store_n(&e->sync, &g_registry.counter, __ATOMIC_RELEASE);
        }
        RAS1_unit_t *u = e->unit;
        if (!u->registered) {
            if (u->format >= 180 && u->build) {
                RAS1_build_t *b = nullptr;
                u->build(&b);
                if (b && !build_known(p, b) && reg_append(p->builds, b))
                    new_build = b;
            }
            reg_append(p->units, u);
            flags |= RAS1_EXIT_UNIT;
            u->registered = 1;
        }
    }
    if (flags) {
        RAS1_exitinfo_t info = {20, e->unit, e, nullptr, 0};
        call_exits(p, flags, &info);
    }

    uint32_t F, counter;
    bool filtered;
    {
        bss1::guard g(p->trace_lock);
        counter = __atomic_load_n(&g_registry.counter, __ATOMIC_ACQUIRE);
        F = match(p, e);
        filtered = p->global || p->filters;
    }
    uint32_t R;
    if ((E | F) & RAS1_ANY)
        R = (E & F) ? F : 0;
    else
        R = (E & F) == E ? F : 0;
    if (R) {
        if (filtered)
            R |= RAS1_ANY;
        else
            R &= ~RAS1_ANY;
    }
    if (R && new_build)
        QZBLD(new_build);

    __atomic_store_n(&e->classes, R, __ATOMIC_RELAXED);
    if ((flags & RAS1_EXIT_UNIT) && (R & RAS1_DETAIL)) {
        RAS1_unit_t *u = e->unit;
        RAS1_Event(e, e->line, RAS1_EV_COMPILED, u->date, u->time, (int)u->level_len, u->level, u->comp);
    }
    if (R & RAS1_DETAIL) {
        char names[256];
        uint32_t n = sizeof names;
        RAS1_QueryClassName(R & ~RAS1_ANY, names, &n);
        RAS1_Event(e, e->line, RAS1_EV_CLASSES, (int)n, (int)n, names);
    }
    __atomic_store_n(&e->sync_value, counter, __ATOMIC_RELEASE);
    return R;
}

namespace jvora {
namespace {

// Steps of RAS1_BeginFormat up to the head: the second and its sequence
// number, the block with its prefix and stream, the banner once.
uint32_t open_record(RAS1_epb_t *e, uint32_t flags, pab **pp, fcb **out)
{
    uint32_t second = BSS1_GetTime(nullptr);
    pab *p = anchor();
    // Before the settings are applied there is no log file yet; a record
    // then would land on standard output, in the middle of the program's own.
    if (!p || !ensure_configured(p))
        return 8;

    fcb *b;
    scb *store;
    uint32_t seq;
    {
        bss1::guard g(p->trace_lock);
        store = select_store(p, e ? __atomic_load_n(&e->classes, __ATOMIC_RELAXED) : 0);
        b = t_spare.b;
        t_spare.b = nullptr;
        if (!b && (b = p->free_fcbs) != nullptr)
            p->free_fcbs = b->next;
        if (second == p->last_second) {
            seq = ++p->sequence;
        } else {
            p->last_second = second;
            seq = p->sequence = 0;
        }
        if (p->suspend) {
            if (b) {
                b->next = p->free_fcbs;
                p->free_fcbs = b;
            }
            return 8;
        }
        if (!p->global && !p->filters)
            flags |= RAS1_REC_UNFILTERED;
    }
    if (!b) {
        b = static_cast<fcb *>(malloc(sizeof(fcb)));
        if (!b)
            return 7;
        memset(b, 0, sizeof *b);
    } else {
        // Cleared, but for the stream it keeps.
        BSS1_format_t *kept = b->stream;
        uint32_t room = b->stream_prefix;
        memset(b, 0, sizeof *b);
        b->stream = kept;
        b->stream_prefix = room;
    }
    int n = make_prefix(b->prefix, second, seq);
    b->prefix_len = (uint32_t)n;
    if (b->stream && b->stream_prefix != b->prefix_len) {
        // Every record of a stream reserves the same room: a longer sequence
        // number needs a stream of its own.
        b->retiring = true;
        BSS1_EndFormat(b->stream);
        b->retiring = false;
        b->stream = nullptr;
    }
    if (!b->stream) {
        // A small area keeps the stream's allocation in the allocator's fast
        // bins; longer records are simply delivered in several batches.
        uint32_t rc = BSS1_NewFormat(&b->stream, b, output, 256, b->prefix_len);
        if (rc) {
            free(b);
            return rc;
        }
        b->stream_prefix = b->prefix_len;
    }
    b->store = store;
    b->epb = e;
    b->flags = flags;

    bool banner = false;
    if (__atomic_load_n(&p->banner, __ATOMIC_ACQUIRE) == 0) {
        bss1::guard g(p->trace_lock);
        if (p->banner == 0) {
            __atomic_store_n(&p->banner, 1, __ATOMIC_RELEASE);
            banner = true;
        }
    }
    if (banner) {
        b->prefix[0] = '!';
        b->prefix[n - 1] = '!';
        BSS1_PrintFormat(b->stream, "%s",
                         "========================>  Norvex Vessin RAS1 Service Log  "
                         "<========================\n");
        BSS1_DisplayEnvironment(b->stream);
        BSS1_PrintFormat(b->stream, "%.80s\n",
                         "========================================"
                         "========================================");
        BSS1_FlushFormat(b->stream);
        b->prefix[0] = '(';
        b->prefix[n - 1] = '-';
    }
    *pp = p;
    *out = b;
    return 0;
}

// The head of the record: thread id, what the environment routines add, the
// unit's file, the line and the function name.
void write_head(pab *p, fcb *b, RAS1_epb_t *e, uint32_t line)
{
    routine *env = __atomic_load_n(&p->env_routines, __ATOMIC_ACQUIRE);
    char head[200];
    int hl;
    if (!env && e && e->unit && (hl = make_head(head, sizeof head, e, line, false)) > 0) {
        BSS1_PrintFormat(b->stream, "%.*s", hl, head);
    } else {
        BSS1_PrintFormat(b->stream, "%lX:", (unsigned long)BSS1_ThreadID());
        for (routine *r = env; r; r = r->next)
            reinterpret_cast<RAS1_envfn_t>(r->fn)(r->user, b->stream);
        if (e && e->unit) {
            const char *file = __atomic_load_n(&e->unit->file, __ATOMIC_ACQUIRE);
            uint32_t fl = __atomic_load_n(&e->unit->file_len, __ATOMIC_ACQUIRE);
            BSS1_PrintFormat(b->stream, "%.*s,%d,\"%s\") ", (int)fl, file, (int)line, e->name ? e->name : "");
        }
    }
}

// A record with its head written: what RAS1_BeginFormat hands out.
uint32_t open_with_head(RAS1_epb_t *e, uint32_t line, uint32_t flags, pab **p, fcb **b)
{
    uint32_t rc = open_record(e, flags, p, b);
    if (rc == 0)
        write_head(*p, *b, e, line);
    return rc;
}

// Ends a record that the trace itself wrote: its last line is closed and
// delivered, and the block goes back with its stream for the next record.
void close_record(pab *p, fcb *b)
{
    b->ending = true;
    BSS1_FlushFormat(b->stream);
    b->ending = false;
    recycle(p, b);
}

} // namespace
} // namespace jvora

uint32_t RAS1_BeginFormat(RAS1_epb_t *e, uint32_t line, uint32_t flags, BSS1_format_t **out)
{
    if (!out) {
        BSS1_GetTime(nullptr);
        return 1;
    }
    *out = nullptr;
    pab *p;
    fcb *b;
    uint32_t rc = open_with_head(e, line, flags, &p, &b);
    if (rc == 0)
        *out = b->stream;
    return rc;
}

uint32_t RAS1_Format(RAS1_epb_t *e, uint32_t line, const char *format, va_list args)
{
    pab *p;
    fcb *b;
    uint32_t rc = open_record(e, RAS1_REC_FORMAT, &p, &b);
    if (rc)
        return rc;
    // The head and the text in one pass of the printf engine: the head,
    // with its '%' doubled, goes in front of the caller's format.
    char text[1024];
    int hl = 0;
    size_t fl = 0;
    if (format && e && e->unit && !__atomic_load_n(&p->env_routines, __ATOMIC_ACQUIRE) &&
        (fl = strlen(format)) < sizeof text / 2 &&
        (hl = make_head(text, sizeof text - fl - 1, e, line, true)) > 0 && !counts_output(format, fl)) {
        memcpy(text + hl, format, fl + 1);
        BSS1_ProcessFormat(b->stream, text, args);
    } else {
        write_head(p, b, e, line);
        if (format)
            BSS1_ProcessFormat(b->stream, format, args);
    }
    close_record(p, b);
    return 0;
}

uint32_t RAS1_Printf(RAS1_epb_t *e, uint32_t line, const char *format, ...)
{
    va_list ap;
    va_start(ap, format);
    uint32_t rc = RAS1_Format(e, line, format, ap);
    va_end(ap);
    return rc;
}

uint32_t RAS1_Dump(RAS1_epb_t *e, uint32_t line, const void *address, uint32_t length, const char *title, ...)
{
    pab *p;
    fcb *b;
    uint32_t rc = open_with_head(e, line, RAS1_REC_DUMP, &p, &b);
    if (rc)
        return rc;
    BSS1_format_t *s = b->stream;
    BSS1_PrintFormat(s, "<0x%p,0x%lX> ", address, (unsigned long)length);
    if (title) {
        va_list ap;
        va_start(ap, title);
        BSS1_ProcessFormat(s, title, ap);
        va_end(ap);
    }
    BSS1_Dump(s, address, length);
    close_record(p, b);
    return 0;
}

uint32_t RAS1_Event(RAS1_epb_t *e, uint32_t line, uint32_t kind, ...)
{
    pab *p = anchor();
    if (!p)
        return 0;
    if (kind == RAS1_EV_SUSPEND || kind == RAS1_EV_RESUME) {
        bss1::guard g(p->trace_lock);
        if (kind == RAS1_EV_SUSPEND) {
            if (__atomic_fetch_add(&p->suspend, 1, __ATOMIC_RELAXED) == 0)
                advance();
        } else if (p->suspend) {
            if (__atomic_sub_fetch(&p->suspend, 1, __ATOMIC_RELAXED) == 0)
                advance();
        }
        return 0;
    }
    static const char *const texts[] = {
        "Entry\n",
        "Exit: 0x%X\n",
        "Exit\n",
        "Compiled: %s %s\n     Level=%.*s, Comp=%s\n",
        "Active RAS1 Classes: %*.*s\n",
    };
    if (kind > RAS1_EV_CLASSES)
        return 0;
    va_list ap;
    va_start(ap, kind);
    RAS1_Format(e, line, texts[kind], ap);
    va_end(ap);
    return 0;
}

uint32_t RAS1_Trace(void) { return STC1_SystemError; }

uint32_t RAS1_EnumInfo(uint32_t kind, void **array, uint32_t *cursor, uint32_t *count)
{
    if (!cursor || !count)
        return STC1_BadArgument;
    if (kind > RAS1_ENUM_BUILDS) {
        *count = 0;
        return STC1_BadArgument;
    }
    pab *p = anchor();
    if (!p) {
        *count = 0;
        return STC1_NotThere;
    }
    uint32_t skip = *cursor, cap = array ? *count : 0, n = 0;
    {
        // The registry lock keeps appends out while the chunks are walked.
        bss1::guard r(g_registry.lock);
        bss1::guard g(p->trace_lock);
        registry_list &l = kind == 0 ? p->units : kind == 1 ? p->entries : p->builds;
        for (chunk *c = l.head; c && n < cap; c = c->next) {
            uint32_t used = chunk_capacity - c->low;
            if (skip >= used) {
                skip -= used;
                continue;
            }
            for (uint32_t i = c->low + skip; i < chunk_capacity && n < cap; ++i)
                array[n++] = c->slot[i];
            skip = 0;
        }
    }
    if (n == 0) {
        *count = 0;
        return STC1_NotThere;
    }
    *count = n;
    *cursor += n;
    return 0;
}

void QZBLD(RAS1_build_t *b)
{
    static RAS1_epb_t epb = {&RAS1__unit, "QZBLD", 5, __LINE__, &RAS1__unit_sync, RAS1_PUBLIC, 0, 0};
    RAS1_Classes(&epb);  // registers the block (and the unit's short name); the record is written regardless
    RAS1_Printf(&epb, __LINE__, "\n%12s: %s\n%12s: %s/%s.%s\n%12s: %s %s\n%12s: %s\n", "Component",
                build_value(b, 15), "Driver", build_value(b, 17), build_value(b, 16), build_value(b, 14),
                "Timestamp", build_value(b, 0), build_value(b, 1), "Target", build_value(b, 4));
}
