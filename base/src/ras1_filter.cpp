// Trace filters, classes and stores: the class table and the conversions
// between class sets and names, completion of class sets, the filter list
// with its precedence (specificity, placement order, suspension), interned
// pattern strings, trace stores selected by class, environment and exit
// routines with the built-in exit that reduces unit names to lower-case base
// names, and the reader of trace specifications (the JVO_RAS1 grammar) that
// runs over the lexical scanner.
//
// Filter precedence: the list is kept ordered by active weight, highest
// first; a filter placed later goes in front of those of equal weight, and a
// suspended filter (weight 0) sits at the end, where RAS1_Sync never takes it.
#include "ras1_int.h"
#include "lex1.h"

#include <ctype.h>
#include <initializer_list>
#include <stdlib.h>
#include <string.h>

RAS1_UNIT("RAS1", "1.1");

namespace jvora {
namespace {

struct class_row {
    uint32_t set;
    uint32_t shortest;
    const char *name;
};

// Display and recognition order; NONE is last.
const class_row k_classes[] = {
    {0xFFFFFFFFu, 3, "ALL"},        {0x000000FF, 6, "EVERYTRACE"},  {0x00001E00, 6, "EVERYENTRY"},
    {0xFFFFE000u, 6, "EVERYUNIT"},  {0x00000080, 2, "ERROR"},       {0x00000040, 2, "FLOW"},
    {0x00000020, 2, "TIME"},        {0x00000010, 2, "STATE"},       {0x00000008, 2, "INPUT"},
    {0x00000004, 3, "OUTPUT"},      {0x00000002, 2, "METRICS"},     {0x00000001, 2, "DETAIL"},
    {0x00000100, 3, "ANY"},         {0x00001000, 2, "MINOR"},       {0x00000800, 3, "PRIVATE"},
    {0x00000400, 2, "RESTRICTED"},  {0x00000200, 2, "PUBLIC"},      {0x80000000u, 2, "APPLICATION"},
    {0x40000000, 2, "SUBSYSTEM"},   {0x20000000, 2, "LIBRARY"},     {0x10000000, 2, "KERNEL"},
    {0x08000000, 2, "DATABASE"},    {0x04000000, 3, "PRESENTATION"}, {0x02000000, 2, "CLIENT"},
    {0x01000000, 2, "SERVER"},      {0x00800000, 2, "NETWORK"},     {0x00400000, 2, "OBJECT"},
    {0x00200000, 2, "FILE"},        {0x00100000, 2, "THREAD"},      {0x00080000, 2, "WINDOW"},
    {0x00040000, 2, "VIEW"},        {0x00020000, 2, "STORAGE"},     {0x00010000, 2, "TOOLKIT"},
    {0x00004000, 2, "AGENT"},       {0x00008000, 3, "PROBE"},       {0x00002000, 2, "MANAGER"},
    {0x00000000, 2, "NONE"},
};
constexpr uint32_t k_rows = sizeof k_classes / sizeof k_classes[0];

// Recognises a class word; with none_ok NONE is a class too. Returns the row or -1.
int find_class(const char *w, uint32_t len, bool none_ok)
{
    for (uint32_t i = 0; i < k_rows; ++i) {
        const class_row &r = k_classes[i];
        if (!none_ok && i == k_rows - 1)
            break;
        uint32_t full = (uint32_t)strlen(r.name);
        if (len < r.shortest || len > full)
            continue;
        if (strncasecmp(w, r.name, len) == 0)
            return (int)i;
    }
    return -1;
}

uint32_t complete(uint32_t c)
{
    if (!c)
        return 0;
    if (!(c & RAS1_UNITCLASSES))
        c |= RAS1_UNITCLASSES;
    if (!(c & RAS1_LEVELS))
        c |= RAS1_LEVELS;
    if (!(c & 0xFF))
        c |= 0xFF;
    return c;
}

spe *find_filter(pab *p, uint32_t id)
{
    for (spe *f = p->filters; f; f = f->next)
        if (f->id == id)
            return f;
    return nullptr;
}

// The filter and store lists: doubly linked through next and prev, the head
// in the anchor block (trace lock held).
template <class T>
void unlink(T *&head, T *n)
{
    if (n->prev)
        n->prev->next = n->next;
    else if (head == n)
        head = n->next;
    if (n->next)
        n->next->prev = n->prev;
    n->next = n->prev = nullptr;
}

// Moves n behind the leading run of nodes that go ahead of it (to the front
// when none does).
template <class T, class Ahead>
void insert(T *&head, T *n, Ahead ahead)
{
    unlink(head, n);
    T *after = nullptr;
    for (T *g = head; g && ahead(g); g = g->next)
        after = g;
    if (!after) {
        n->next = head;
        if (head)
            head->prev = n;
        head = n;
    } else {
        n->next = after->next;
        n->prev = after;
        if (after->next)
            after->next->prev = n;
        after->next = n;
    }
}

// Behind the last filter that is heavier, in front of every filter of equal
// or lower weight.
void place_filter(pab *p, spe *f)
{
    insert(p->filters, f, [f](const spe *g) { return g->weight > f->weight; });
    advance();
}

int cmp_pattern(const void *key, const void *nodekey)
{
    auto *a = static_cast<const pattern *>(key), *b = static_cast<const pattern *>(nodekey);
    if (a->length != b->length)
        return a->length < b->length ? -1 : 1;
    return memcmp(a->text, b->text, a->length);
}
const void *pattern_key(const void *item) { return item; }

pattern g_empty = {"", 0};

// One record per distinct text, never freed; descriptors from the front of a
// page, texts from its end.
pattern *intern(pab *p, const char *text, uint32_t length)
{
    bss1::guard g(p->pool_lock);
    pattern key = {text, length};
    THB1_handle_t node;
    void *item = nullptr;
    if (THB1_Find(&p->patterns, &node, &key, &item) == 0 && item)
        return static_cast<pattern *>(item);
    size_t need = sizeof(pattern) + length;
    if (!p->pool_front || (size_t)(p->pool_back - p->pool_front) < need) {
        size_t page = (need + 4095) & ~(size_t)4095;
        char *pg = static_cast<char *>(BSS1_ProcessStg(page, 0));
        if (!pg)
            return &g_empty;
        p->pool_front = pg;
        p->pool_back = pg + page;
    }
    auto *rec = reinterpret_cast<pattern *>(p->pool_front);
    p->pool_front += sizeof(pattern);
    p->pool_back -= length;
    memcpy(p->pool_back, text, length);
    rec->text = p->pool_back;
    rec->length = length;
    if (THB1_Insert(&p->patterns, &node, rec, 0) != 0)
        return rec;  // still usable, only not shared
    return rec;
}

bool prefix_exact(const pattern *pt, const char *s, uint32_t len)
{
    return !pt || (pt->length <= len && memcmp(pt->text, s, pt->length) == 0);
}
bool prefix_nocase(const pattern *pt, const char *s, uint32_t len)
{
    return !pt || (pt->length <= len && strncasecmp(pt->text, s, pt->length) == 0);
}

// Reduces a unit name to its lower-case base name: everything up to the last
// '/' or '\' that is not the last character goes, then trailing white space.
// The result is a new copy in process storage (the original may be read-only).
void base_name(const char *&text, uint32_t &length)
{
    if (!text || !length)
        return;
    uint32_t start = 0;
    for (uint32_t i = 0; i + 1 < length; ++i)
        if (text[i] == '/' || text[i] == '\\')
            start = i + 1;
    uint32_t end = length;
    while (end > start && isspace((unsigned char)text[end - 1]))
        --end;
    char *copy = static_cast<char *>(BSS1_ProcessStg(end - start + 1, 1));
    if (!copy)
        return;
    for (uint32_t i = start; i < end; ++i)
        copy[i - start] = (char)tolower((unsigned char)text[i]);
    // Another thread may be reading the name right now: the shorter length
    // goes first, so that it never sees the short copy with the long length.
    __atomic_store_n(&length, end - start, __ATOMIC_RELEASE);
    __atomic_store_n(&text, (const char *)copy, __ATOMIC_RELEASE);
}

void builtin_exit(uint32_t flags, void **, RAS1_exitinfo_t *info)
{
    if ((flags & RAS1_EXIT_UNIT) && info->unit)
        base_name(info->unit->file, info->unit->file_len);
    if ((flags & RAS1_EXIT_FILTER) && info->spec)
        for (uint32_t i = 0; i < info->count; ++i)
            if (info->spec[i].kind == RAS1_SPEC_UNIT) {
                base_name(info->spec[i].text, info->spec[i].length);
                break;
            }
}

uint32_t add_routine(pab *p, routine *&list, void *fn, void *user)
{
    auto *r = static_cast<routine *>(BSS1_ProcessStg(sizeof(routine), 0));
    if (!r)
        return STC1_Shortage;
    r->fn = fn;
    r->user = user;
    bss1::guard g(p->trace_lock);
    r->next = list;
    list = r;
    return 0;
}

// Store names: 1 to 8 characters, blank padded, upper case.
bool store_name(const char *name, uint32_t len, char out[8])
{
    if (!name || len < 1 || len > 8)
        return false;
    memset(out, ' ', 8);
    for (uint32_t i = 0; i < len; ++i)
        out[i] = (char)toupper((unsigned char)name[i]);
    return true;
}

uint32_t store_weight(uint32_t c)
{
    uint32_t w = (uint32_t)__builtin_popcount(c & ~RAS1_ANY);
    if (c & RAS1_ANY)
        w *= 256;
    return w ? w : 0xFFFFFFFFu;
}

// After the stores of equal or lower weight.
void place_store(pab *p, scb *s)
{
    s->weight = store_weight(s->classes);
    insert(p->stores, s, [s](const scb *t) { return t->weight <= s->weight; });
    advance();
}

// A store's class set; ANY makes the store the default one when there is
// none yet, an empty set takes the default role away (trace lock held).
uint32_t set_store_classes(pab *p, scb *s, uint32_t classes)
{
    uint32_t rc = 0, c = 0;
    if (classes == RAS1_ANY) {
        if (!p->default_store)
            p->default_store = s;
    } else {
        c = complete(classes);
        if (c != classes)
            rc = STC1_Warning;
        if (c == 0 && p->default_store == s)
            p->default_store = nullptr;
    }
    s->classes = c;
    return rc;
}

// Runs fn(p, filter) under the trace lock for the filter with that id.
template <class Fn>
uint32_t with_filter(uint32_t id, Fn fn)
{
    pab *p = anchor();
    if (!p)
        return STC1_SystemError;
    bss1::guard g(p->trace_lock);
    spe *f = find_filter(p, id);
    if (!f)
        return STC1_NotThere;
    return fn(p, f);
}

scb *find_store(pab *p, const char name[8])
{
    for (scb *s = p->stores; s; s = s->next)
        if (memcmp(s->name, name, 8) == 0)
            return s;
    return nullptr;
}

} // namespace

void filters_init(pab *p)
{
    p->class_table = k_classes;
    p->next_id = 1;
    THB1_Create(&p->patterns, cmp_pattern, pattern_key, nullptr);
    auto *r = static_cast<routine *>(BSS1_ProcessStg(sizeof(routine), 0));
    if (r) {
        r->fn = reinterpret_cast<void *>(builtin_exit);
        p->exit_routines = r;
    }
}

bool any_filter(pab *p) { return p->filters != nullptr; }

uint32_t match(pab *p, RAS1_epb_t *e)
{
    RAS1_unit_t *u = e->unit;
    for (spe *f = p->filters; f && f->weight; f = f->next) {
        if (e->line < f->low || e->line > f->high)
            continue;
        if (!prefix_exact(f->unit, u->file, u->file_len) || !prefix_exact(f->entry, e->name, e->name_len) ||
            !prefix_nocase(f->level, u->level, u->level_len) ||
            !prefix_nocase(f->comp, u->comp, u->comp ? u->comp_len : 0))
            continue;
        return f->classes;
    }
    return p->global;
}

void call_exits(pab *p, uint32_t flags, RAS1_exitinfo_t *info)
{
    routine *r;
    {
        bss1::guard g(p->trace_lock);
        r = p->exit_routines;
    }
    for (; r; r = r->next)
        reinterpret_cast<RAS1_exitfn_t>(r->fn)(flags, &r->user, info);
}

uint32_t class_names(uint32_t classes, char *buffer, uint32_t *length, char sep)
{
    if (!buffer || !length || *length < 1)
        return STC1_BadArgument;
    uint32_t cap = *length - 1, n = 0, rc = 0;
    uint32_t left = classes;
    for (uint32_t i = 0; i < k_rows - 1 && left; ++i) {
        const class_row &r = k_classes[i];
        if ((r.set & left) != r.set)
            continue;
        uint32_t need = r.shortest + (n ? 1 : 0);
        if (n + need > cap) {
            rc = STC1_Shortage;
            break;
        }
        if (n)
            buffer[n++] = sep;
        memcpy(buffer + n, r.name, r.shortest);
        n += r.shortest;
        left &= ~r.set;
    }
    buffer[n] = 0;
    *length = n;
    return rc;
}

} // namespace jvora

using namespace jvora;

uint32_t RAS1_QueryClassName(uint32_t classes, char *buffer, uint32_t *length)
{
    return class_names(classes, buffer, length, ' ');
}

uint32_t RAS1_QueryClassValue(uint32_t *classes, const char *text, uint32_t length)
{
    if (!classes)
        return STC1_BadArgument;
    *classes = 0;
    if (!text)
        return length ? (uint32_t)STC1_BadArgument : 0u;
    uint32_t i = 0;
    while (i < length) {
        while (i < length && !isalnum((unsigned char)text[i]))
            ++i;
        uint32_t s = i;
        while (i < length && isalnum((unsigned char)text[i]))
            ++i;
        if (s == i)
            break;
        if (i - s > 16)
            return STC1_BadArgument;
        int row = find_class(text + s, i - s, false);
        if (row < 0)
            return STC1_BadArgument;
        *classes |= k_classes[row].set;
    }
    return 0;
}

uint32_t RAS1_QueryClass(uint32_t *classes)
{
    pab *p = anchor();
    if (!classes)
        return STC1_BadArgument;
    *classes = 0;
    if (!p)
        return STC1_SystemError;
    bss1::guard g(p->trace_lock);
    *classes = p->global;
    return 0;
}

uint32_t RAS1_SetClass(uint32_t *previous, uint32_t classes)
{
    pab *p = anchor();
    if (!p)
        return STC1_SystemError;
    uint32_t c = complete(classes);
    bss1::guard g(p->trace_lock);
    if (previous)
        *previous = p->global;
    if (c != p->global) {
        p->global = c;
        advance();
    }
    return c != classes ? (uint32_t)STC1_Warning : 0u;
}

uint32_t RAS1_NewFilter(uint32_t *id, uint32_t classes, const RAS1_spec_t *spec, uint32_t count, uint32_t low,
                        uint32_t high)
{
    if (!spec || count < 1)
        return STC1_BadArgument;
    for (uint32_t i = 0; i < count; ++i)
        if ((spec[i].text == nullptr) != (spec[i].length == 0) || spec[i].kind > 6)
            return STC1_BadArgument;
    pab *p = anchor();
    if (!p)
        return STC1_SystemError;

    // The exits may rewrite the entries (the unit name): work on a copy.
    RAS1_spec_t local[16];
    RAS1_spec_t *work = count <= 16 ? local : static_cast<RAS1_spec_t *>(malloc(count * sizeof *work));
    if (!work)
        return STC1_Shortage;
    memcpy(work, spec, count * sizeof *work);
    RAS1_exitinfo_t info = {20, nullptr, nullptr, work, count};
    call_exits(p, RAS1_EXIT_FILTER, &info);

    static const uint32_t factor[4] = {1, 5, 4, 3};
    uint32_t specificity = 1;
    const RAS1_spec_t *by_kind[4] = {};
    bool searchable = true;
    for (uint32_t i = 0; i < count; ++i) {
        if (work[i].kind > 3 || !work[i].length) {
            searchable = false;
            continue;
        }
        specificity += factor[work[i].kind] * work[i].length;
        by_kind[work[i].kind] = &work[i];
    }
    if (!high)
        high = 0xFFFFFFFFu;

    auto same = [&](spe *f) {
        if (f->specificity != specificity)
            return false;
        pattern *pats[4] = {f->unit, f->entry, f->level, f->comp};
        for (uint32_t k = 0; k < 4; ++k) {
            const RAS1_spec_t *s = by_kind[k];
            if (!s)
                continue;
            pattern *pt = pats[k];
            if (!pt || pt->length != s->length)
                return false;
            if (k < 2 ? memcmp(pt->text, s->text, s->length) != 0
                      : strncasecmp(pt->text, s->text, s->length) != 0)
                return false;
        }
        return true;
    };

    uint32_t rc = 0;
    {
        bss1::guard g(p->trace_lock);
        spe *found = nullptr;
        if (searchable)
            for (spe *f = p->filters; f; f = f->next)
                if (same(f)) {
                    found = f;
                    break;
                }
        if (found && classes == RAS1_ANY) {
            unlink(p->filters, found);
            free(found);
            advance();
        } else {
            spe *f = found;
            if (!f) {
                f = static_cast<spe *>(calloc(1, sizeof(spe)));
                if (!f) {
                    rc = STC1_Shortage;
                } else {
                    f->specificity = f->weight = specificity;
                    f->id = p->next_id;
                    p->next_id += 2;
                    pattern **slots[4] = {&f->unit, &f->entry, &f->level, &f->comp};
                    for (uint32_t k = 0; k < 4; ++k)
                        if (by_kind[k])
                            *slots[k] = intern(p, by_kind[k]->text, by_kind[k]->length);
                }
            }
            if (f) {
                uint32_t c = complete(classes);
                if (c != classes)
                    rc = STC1_Warning;
                f->classes = c;
                f->low = low;
                f->high = high;
                if (found)
                    advance();
                else
                    place_filter(p, f);
                if (id)
                    *id = f->id;
            }
        }
    }
    if (work != local)
        free(work);
    return rc;
}

uint32_t RAS1_SetFilter(uint32_t id, uint32_t *previous, uint32_t classes)
{
    return with_filter(id, [&](pab *, spe *f) {
        if (previous)
            *previous = f->classes;
        uint32_t c = complete(classes);
        if (c != f->classes) {
            f->classes = c;
            advance();
        }
        return 0u;
    });
}

uint32_t RAS1_DestroyFilter(uint32_t id)
{
    return with_filter(id, [](pab *p, spe *f) {
        unlink(p->filters, f);
        free(f);
        advance();
        return 0u;
    });
}

uint32_t RAS1_QueryFilter(uint32_t id, uint32_t *classes)
{
    if (!classes)
        return STC1_BadArgument;
    return with_filter(id, [classes](pab *, spe *f) {
        *classes = f->classes;
        return 0u;
    });
}

// Suspension takes a filter out of matching without forgetting it: weight 0
// puts it at the end of the list, its specificity brings it back.
uint32_t RAS1_SuspendFilter(uint32_t id)
{
    return with_filter(id, [](pab *p, spe *f) -> uint32_t {
        if (!f->weight)
            return STC1_Warning;
        f->weight = 0;
        place_filter(p, f);
        return 0;
    });
}

uint32_t RAS1_ResumeFilter(uint32_t id)
{
    return with_filter(id, [](pab *p, spe *f) -> uint32_t {
        if (f->weight)
            return STC1_Warning;
        f->weight = f->specificity;
        place_filter(p, f);
        return 0;
    });
}

uint32_t RAS1_RegisterStore(const char *name, uint32_t namelen, void *user, RAS1_storeout_t output,
                            uint32_t classes)
{
    char key[8];
    if (!store_name(name, namelen, key))
        return STC1_BadArgument;
    pab *p = anchor();
    if (!p)
        return STC1_SystemError;
    bss1::guard g(p->trace_lock);
    if (find_store(p, key))
        return STC1_Duplicate;
    auto *s = static_cast<scb *>(BSS1_ProcessStg(sizeof(scb), 0));
    if (!s)
        return STC1_Shortage;
    BSS1_InitializeLock(&s->lock);
    memcpy(s->name, key, 8);
    s->user = user;
    s->output = output;
    uint32_t rc = set_store_classes(p, s, classes);
    if (p->store_count++ == 0 && p->global == 0 && s->classes) {
        p->global = s->classes;
    }
    place_store(p, s);
    return rc;
}

uint32_t RAS1_QueryStoreClass(const char *name, uint32_t namelen, uint32_t *classes)
{
    char key[8];
    if (!classes || !store_name(name, namelen, key))
        return STC1_BadArgument;
    pab *p = anchor();
    if (!p)
        return STC1_SystemError;
    bss1::guard g(p->trace_lock);
    scb *s = find_store(p, key);
    if (!s)
        return STC1_NotThere;
    *classes = s->classes;
    return 0;
}

uint32_t RAS1_SetStoreClass(const char *name, uint32_t namelen, uint32_t classes)
{
    pab *p = anchor();
    if (!p)
        return STC1_SystemError;
    char key[8];
    if (namelen && !store_name(name, namelen, key))
        return STC1_BadArgument;
    bss1::guard g(p->trace_lock);
    scb *s;
    if (!namelen) {
        s = p->default_store;
        if (!s)
            return STC1_BadArgument;
    } else {
        s = find_store(p, key);
        if (!s)
            return STC1_NotThere;
    }
    uint32_t rc = set_store_classes(p, s, classes);
    place_store(p, s);
    return rc;
}

uint32_t RAS1_RegisterEnvironment(void *user, RAS1_envfn_t routine)
{
    pab *p = anchor();
    if (!p)
        return STC1_SystemError;
    return add_routine(p, p->env_routines, reinterpret_cast<void *>(routine), user);
}

uint32_t RAS1_RegisterExit(void *user, RAS1_exitfn_t routine)
{
    pab *p = anchor();
    if (!p)
        return STC1_SystemError;
    return add_routine(p, p->exit_routines, reinterpret_cast<void *>(routine), user);
}

uint32_t RAS1_InterpretString(const char *text, int32_t length) { return interpret(text, length, nullptr); }

// --- trace specifications ------------------------------------------------------
namespace jvora {
namespace {

const char *const k_spec_keys[] = {"unit", "entry", "level", "comp"};

// One class word: adds it to *set; reports an unknown word when out is given.
bool add_class_word(const LEX1_element_t *el, uint32_t *set, BSS1_format_t *out)
{
    int row = el->length <= 16 ? find_class(el->text, el->length, true) : -1;
    if (row < 0) {
        if (out)
            BSS1_PrintFormat(out, "RAS1 class not recognized: %.*s\n", (int)el->length, el->text);
        return false;
    }
    *set |= k_classes[row].set;
    return true;
}

// Reads one filter group; returns 0 or 1 on a syntax error.
uint32_t read_group(LEX1_list_t *list, BSS1_format_t *out)
{
    uint32_t set = 0;
    bool named = false;
    RAS1_spec_t spec[7];
    uint32_t n = 0;
    for (;;) {
        LEX1_element_t *pos[1] = {}, *kw[4] = {};
        uint32_t posfound = 1, kwfound = 4;
        uint32_t rc = LEX1_Parse(out, list, 0, 0, &posfound, pos, 0, &kwfound, kw, k_spec_keys);
        if (rc == LEX1_EndOfInput)
            break;
        if (rc)
            return STC1_BadArgument;
        if (posfound && pos[0]) {
            if (pos[0]->kind != LEX1_VALUE)
                return STC1_BadArgument;
            if (add_class_word(pos[0], &set, out))
                named = true;
            continue;
        }
        for (uint32_t k = 0; k < 4; ++k)
            if (kw[k] && kw[k]->kind == LEX1_VALUE && kw[k]->length && n < 7)
                spec[n++] = {kw[k]->text, kw[k]->length, k};
    }
    if (named && n) {
        uint32_t rc = RAS1_NewFilter(nullptr, set, spec, n, 0, 0xFFFFFFFFu);
        if (rc && rc != STC1_Warning && out)
            BSS1_PrintFormat(out, "RAS1_NewFilter(%d)\n", (int)rc);
    }
    return 0;
}

} // namespace

uint32_t interpret_list(LEX1_list_t *list, BSS1_format_t *out)
{
    uint32_t set = 0;
    bool named = false;
    for (;;) {
        LEX1_element_t *pos[1] = {}, *kw[4] = {};
        uint32_t posfound = 1, kwfound = 4;
        uint32_t rc = LEX1_Parse(out, list, LEX1_LISTS, 0, &posfound, pos, 0, &kwfound, kw, k_spec_keys);
        if (rc == LEX1_EndOfInput)
            break;
        if (rc)
            return STC1_BadArgument;
        if (!posfound || !pos[0])
            continue;  // a keyword outside a group says nothing
        if (pos[0]->kind == LEX1_NESTED) {
            if (read_group(pos[0]->list, out))
                return STC1_BadArgument;
        } else if (add_class_word(pos[0], &set, out)) {
            named = true;
        }
    }
    if (named) {
        uint32_t rc = RAS1_SetClass(nullptr, set);
        if (rc && rc != STC1_Warning && out)
            BSS1_PrintFormat(out, "RAS1_SetClass(%d)\n", (int)rc);
    }
    return 0;
}

uint32_t interpret(const char *text, int32_t length, BSS1_format_t *out)
{
    if (!text)
        return STC1_BadArgument;
    LEX1_handle_t h;
    if (LEX1_New(&h, 2, nullptr, nullptr))
        return STC1_Shortage;
    // Unit patterns are file names ("UNIT:jvo-console.cpp"): without these
    // name characters the scanner would cut them at '-' or '.' and the filter
    // would match every unit that shares the first piece.
    static const uint16_t word = LEX1_WORDCHAR;
    for (char c : {'.', '-', '/', '\\', '~'})
        LEX1_Character(h, (unsigned char)c, &word, nullptr);
    uint32_t rc = 0;
    LEX1_list_t *list = nullptr;
    if (LEX1_String(h, text, length)) {
        rc = STC1_BadArgument;
    } else {
        uint32_t lr = LEX1_ArgList(h, &list);
        if (lr == LEX1_Unbalanced)
            rc = STC1_BadArgument;
        else if (lr)
            rc = STC1_SystemError;
    }
    if (!rc && list)
        rc = interpret_list(list, out);
    if (list)
        LEX1_FreeArgList(list);
    LEX1_Delete(&h);
    return rc;
}

} // namespace jvora
