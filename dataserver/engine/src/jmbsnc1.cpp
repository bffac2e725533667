// Situations (SIT1): each holds one rule tree in a storage area of its own
// ("SIT1AREA"); destroying the area frees the situation and its whole
// tree. All situations of the process hang on the anchor "SIT1ANCH".
//
// Lifecycle:
//   created (CreateSituation / CreateDistributedSituation: in the anchor's
//   list, tree built, rule library closed)
//   --ProcessSituation / TriggerSituation--> processed, any number of times
//   --TeardownSituation--> recorded only; still processed when asked
//   --DestroySituation--> tree destroyed, unlinked, area destroyed
//
// Design notes:
// - The anchor is created and formatted, and the leaf services published,
//   inside one once-block: no situation sees a half-formatted anchor.
// - The anchor lock guards only the list and the count; no tree routine
//   runs under it.
#include "sit1.h"
#include "anc1.h"
#include "bss1.h"
#include "jmbbase.h"
#include "jmbctx.h"
#include "jwyerr.h"
#include "pfm1.h"
#include "ras1.h"
#include "vst1.h"
#include <pthread.h>
#include <string.h>

RAS1_UNIT("JMBSNC1", "1.1");

namespace sit1 {

struct Anchor;

// The situation vector (as the table reads it, vst1::SituationVector):
// count 8, a zero word, then the routines.
struct SitInterface {
    uintptr_t one;
    const vst1::SituationVector *vector;
};

struct EventBlock {
    pthread_cond_t cond;
    pthread_mutex_t mutex;
    uint32_t posted_value;
    uint32_t posted;
};

struct Situation {
    char eye[4];                 // "SITO"
    uint16_t id;
    uint16_t reserved;
    const SitInterface *iface;
    Anchor *anchor;
    Situation *self;
    Situation *next, *prev;
    JMB_Handle leaf_context;
    JMB_Handle request;
    GMM1_handle_t area;
    GMM1_handle_t owner;         // the pieces of the area the tree takes
    JMB_Handle tree;
    EventBlock event;
    uint16_t rule_length;
    char rule[1];
};

struct Anchor {
    char eye[4];                 // "SGCS"
    GMM1_handle_t storage;
    Situation *first, *last;
    void *end;
    BSS1_lock_t lock;
    uint32_t count;
    char library[33];
};

// Leaf services published in the context block.
struct LeafServices {
    uint32_t (*get_leaf_req_handle)(uint32_t, void *, JMB_Handle *, int32_t *);
    uint32_t (*get_leaf_parm)(uint32_t, void *, const JMB_Handle &, const char *, const char **);
};

namespace {

uint32_t v_process(uint32_t c, void *s) { return ProcessSituation(c, static_cast<Situation *>(s)); }
uint32_t v_trigger(uint32_t c, void *s) { return TriggerSituation(c, static_cast<Situation *>(s)); }
uint32_t v_advisor(uint32_t c, void *s, void **a)
{
    return Advisor(c, static_cast<Situation *>(s), reinterpret_cast<rul1::Advisor **>(a));
}
uint32_t v_destroy(uint32_t c, void *s) { return DestroySituation(c, static_cast<Situation *>(s)); }
uint32_t v_teardown(uint32_t c, void *s) { return TeardownSituation(c, static_cast<Situation *>(s)); }

const vst1::SituationVector vector = {8, 0, v_process, v_trigger, 0, 0, reinterpret_cast<uintptr_t>(&v_advisor),
                                      v_destroy, v_teardown};
const SitInterface interface = {1, &vector};
const LeafServices leaf_services = {GetLeafReqHandle, GetLeafParmA};

const char anchor_bytes[8] = {'S', 'I', 'T', '1', 'A', 'N', 'C', 'H'};
ANC1_name_t anchor_name() { return ANC1_name_t{anchor_bytes, 8, 8}; }

BSS1_once_t g_once;
Anchor *g_anchor = nullptr;
uint32_t g_anchor_status = 0;

void set_up(void *)
{
    RAS1_ENTRY_NAMED("AllocateSituation");
    if (JMB_Context *ctx = _ctx1ab ? *_ctx1ab : nullptr) {
        ctx->situation_services = const_cast<LeafServices *>(&leaf_services);
        ctx->leaf_request = const_cast<LeafServices *>(&leaf_services);
    }
    void *a = nullptr;
    uint32_t reason = 0;
    uint32_t st = ANC1_LocateCreateAnchor(anchor_name(), sizeof(Anchor), &a, &reason);
    if (st == 10) {
        auto *anc = static_cast<Anchor *>(a);
        memset(anc, 0, sizeof *anc);
        if (GMM1_GetStorageHandle(&anc->storage, &reason) != 0) {
            g_anchor_status = NO_ANCHOR;
            return;
        }
        memcpy(anc->eye, "SGCS", 4);
        anc->end = &anc->last;
        BSS1_InitializeLock(&anc->lock);
        g_anchor = anc;
    } else if (st == 0) {
        g_anchor = static_cast<Anchor *>(a);
    } else {
        jwytrerr(RAS1__scope.epb(), __LINE__, "Locate anchor error");
        g_anchor_status = NO_ANCHOR;
    }
}

void rule_library_name(Anchor *anc)
{
    char name[33] = {0};
    JMB_Context *ctx = _ctx1ab ? *_ctx1ab : nullptr;
    if (!ctx || !ctx->main_services || !ctx->main_services->file_name ||
        ctx->main_services->file_name(4, name, sizeof name) != 0 || !name[0])
        strcpy(name, "JMBRULDB");
    name[32] = 0;
    BSS1_GetLock(&anc->lock);
    memcpy(anc->library, name, sizeof anc->library);
    BSS1_ReleaseLock(&anc->lock);
}

bool valid(uint32_t check, const Situation *s)
{
    return s && memcmp(s->eye, "SITO", 4) == 0 && s->id == JMB_CheckNumber(check);
}

uint32_t AllocateSituation(size_t size, Anchor **anchor, Situation **out)
{
    RAS1_ENTRY();
    return pfm1::region(
        [&]() -> uint32_t {
            BSS1_InitializeOnce(&g_once, set_up, nullptr, __FILE__, __LINE__);
            Anchor *anc = g_anchor;
            if (!anc)
                return g_anchor_status ? g_anchor_status : uint32_t(NO_ANCHOR);
            rule_library_name(anc);
            GMM1_handle_t area{}, owner{};
            if (GMM1_CreateArea(anc->storage, "SIT1AREA", 0, 8, 65000, &area) != 0) {
                jwytrerr(RAS1__scope.epb(), __LINE__, "Cannot allocate storage");
                return NO_ANCHOR;
            }
            if (GMM1_CreateOwner(area, "SIT1AREA", 0, &owner) != 0) {
                jwytrerr(RAS1__scope.epb(), __LINE__, "Cannot allocate storage");
                GMM1_DestroySpace(area);
                return NO_ANCHOR;
            }
            void *p = nullptr;
            if (GMM1_AllocateStorage(owner, uint32_t(size), &p) != 0) {
                jwytrerr(RAS1__scope.epb(), __LINE__, "Cannot allocate storage");
                GMM1_DestroySpace(area);
                return NO_STORAGE;
            }
            memset(p, 0, size);
            auto *s = static_cast<Situation *>(p);
            memcpy(s->eye, "SITO", 4);
            s->iface = &interface;
            s->anchor = anc;
            s->self = s;
            s->area = area;
            s->owner = owner;
            pthread_cond_init(&s->event.cond, nullptr);
            pthread_mutex_init(&s->event.mutex, nullptr);
            *anchor = anc;
            *out = s;
            return OK;
        },
        [](uint32_t) { return uint32_t(ABEND); });
}

void link(Anchor *anc, Situation *s)
{
    BSS1_GetLock(&anc->lock);
    s->next = nullptr;
    s->prev = anc->last;
    if (anc->last)
        anc->last->next = s;
    else
        anc->first = s;
    anc->last = s;
    anc->count++;
    BSS1_ReleaseLock(&anc->lock);
}

void unlink(Anchor *anc, Situation *s)
{
    BSS1_GetLock(&anc->lock);
    (s->prev ? s->prev->next : anc->first) = s->next;
    (s->next ? s->next->prev : anc->last) = s->prev;
    anc->count--;
    BSS1_ReleaseLock(&anc->lock);
}

void free_situation(Situation *s)
{
    pthread_cond_destroy(&s->event.cond);
    pthread_mutex_destroy(&s->event.mutex);
    GMM1_DestroySpace(s->area);
}

rul1::Node *tree_of(Situation *s) { return static_cast<rul1::Node *>(s->tree.object); }

// Runs fn under a fault frame: its own status, or ABEND for a fault that
// carried none.
template <class Fn> uint32_t framed(Fn fn)
{
    return pfm1::region(fn, [](uint32_t status) { return status ? status : uint32_t(ABEND); });
}

// Ends a creation with the status of building its tree: a situation whose
// tree failed is freed; a built one joins the anchor and fills the slot.
uint32_t settle(uint32_t st, Anchor *anc, Situation *s, const JMB_Handle &leaf_context, const JMB_Handle &request,
                JMB_Handle *slot, RAS1_epb_t *epb)
{
    if (st) {
        jwytrerr(epb, __LINE__, "Cannot create the RULE tree");
        free_situation(s);
        return st;
    }
    s->leaf_context = leaf_context;
    s->request = request;
    link(anc, s);
    if (slot)
        *slot = JMB_Handle{0, s};
    return OK;
}

uint32_t ManageEvent(Situation *s)
{
    RAS1_ENTRY();
    uint32_t st = rul1::ProcessRuleTree(s->tree.check, tree_of(s), 0);
    if (st && st != rul1::NOT_OCCURRED)
        jwytrerr(RAS1__scope.epb(), __LINE__, "Cannot perform rule tree process. status = %d", (int)st);
    RAS1_RETURN(st);
}

} // namespace

uint32_t CreateSituation(const JMB_Handle &leaf_context, const JMB_Handle &request, const JMB_Handle &view,
                         const char *event, uint16_t event_length, const char *rule, uint16_t rule_length,
                         rul1::OptionLists lists, JMB_Handle *slot)
{
    RAS1_ENTRY();
    Anchor *anc = nullptr;
    Situation *s = nullptr;
    uint32_t st = AllocateSituation(sizeof(Situation) + rule_length, &anc, &s);
    if (st)
        RAS1_RETURN(st);
    char library[33];
    BSS1_GetLock(&anc->lock);
    memcpy(library, anc->library, sizeof library);
    BSS1_ReleaseLock(&anc->lock);
    KEY1_handle_t file{};
    uint32_t reason = 0;
    if (jwykyof(library, (uint32_t)strlen(library), 0, &file, &reason) != 0) {
        jwytrerr(RAS1__scope.epb(), __LINE__, "Cannot open situation rule file");
        free_situation(s);
        RAS1_RETURN(uint32_t(NO_FILE));
    }
    JMB_Handle owner = slot ? *slot : JMB_Handle{};
    st = framed([&]() -> uint32_t {
        return rul1::CreateRuleTree(owner, leaf_context, request, view, file, s->owner, &s->event, event,
                                    event_length, rule, rule_length, lists, &s->tree);
    });
    uint32_t r;
    file.object->vector->close(file.token, file.object, &r);
    s->rule_length = rule_length;
    memcpy(s->rule, rule, rule_length);
    s->rule[rule_length] = 0;
    RAS1_RETURN(settle(st, anc, s, leaf_context, request, slot, RAS1__scope.epb()));
}

uint32_t CreateDistributedSituation(const JMB_Handle &leaf_context, const JMB_Handle &request,
                                    const JMB_Handle &view, const char *const *nodes, const char *const *specs,
                                    uint32_t node_count, const char *const *statements, uint32_t statement_count,
                                    sqlda *input, JMB_Handle *slot)
{
    RAS1_ENTRY();
    if (node_count < 1 || statement_count < 1 || (statement_count != 1 && statement_count != node_count) ||
        !nodes || !specs || !statements)
        RAS1_RETURN(uint32_t(BAD_COUNTS));
    Anchor *anc = nullptr;
    Situation *s = nullptr;
    uint32_t st = AllocateSituation(sizeof(Situation), &anc, &s);
    if (st)
        RAS1_RETURN(st);
    JMB_Handle owner = slot ? *slot : JMB_Handle{};
    st = framed([&]() -> uint32_t {
        return rul1::CreateDistRuleTree(owner, leaf_context, request, view, s->owner, &s->event, nodes, specs,
                                        node_count, statements, statement_count, input, &s->tree);
    });
    RAS1_RETURN(settle(st, anc, s, leaf_context, request, slot, RAS1__scope.epb()));
}

uint32_t ProcessSituation(uint32_t check, Situation *s)
{
    RAS1_ENTRY();
    if (!valid(check, s))
        RAS1_RETURN(uint32_t(STALE));
    uint32_t st = framed([&]() -> uint32_t {
        rul1::SetWaitFlag(s->tree.check, tree_of(s));
        uint32_t rc = ManageEvent(s);
        rul1::CancelWaitFlag(s->tree.check, tree_of(s));
        return rc;
    });
    RAS1_RETURN(st);
}

uint32_t TriggerSituation(uint32_t check, Situation *s)
{
    RAS1_ENTRY();
    if (!valid(check, s))
        RAS1_RETURN(uint32_t(STALE));
    uint32_t st = framed([&]() -> uint32_t { return ManageEvent(s); });
    RAS1_RETURN(st);
}

uint32_t TeardownSituation(uint32_t check, Situation *s)
{
    if (!valid(check, s))
        return STALE;
    return OK;
}

uint32_t Advisor(uint32_t check, Situation *s, rul1::Advisor **advice)
{
    if (!valid(check, s))
        return STALE;
    uint32_t st = pfm1::region([&]() -> uint32_t { return rul1::Advise(s->tree.check, tree_of(s), advice); },
                               [](uint32_t) { return uint32_t(ABEND); });
    return st ? uint32_t(ADVICE_FAILED) : uint32_t(OK);
}

uint32_t DestroySituation(uint32_t check, Situation *s)
{
    RAS1_ENTRY();
    if (!valid(check, s))
        RAS1_RETURN(uint32_t(STALE));
    Anchor *anc = s->anchor;
    if (!anc) {
        jwytrerr(RAS1__scope.epb(), __LINE__, "Cannot find GCS");
        RAS1_RETURN(uint32_t(ABEND));
    }
    uint32_t st = pfm1::region([&]() -> uint32_t { return rul1::DestroyRuleTree(s->tree.check, tree_of(s)); },
                               [](uint32_t) { return uint32_t(ABEND); });
    if (st) {
        // The tree still has requests that may complete into its storage:
        // the situation and its area are kept.
        RAS1_RETURN(uint32_t(ABEND));
    }
    unlink(anc, s);
    free_situation(s);
    RAS1_RETURN(uint32_t(OK));
}

namespace {

Situation *situation_of_probe(uint32_t check, void *probe)
{
    if (!probe || !JMB_HandleMatches(check, probe))
        return nullptr;
    auto *head = static_cast<const JMB_ObjectHead *>(probe);
    vst1::Table *t = nullptr;
    if (memcmp(head->eye, "VSTO", 4) == 0)
        t = static_cast<vst1::Table *>(probe);
    else if (memcmp(head->eye, "VSFO", 4) != 0 && memcmp(head->eye, "SITO", 4) != 0)
        t = static_cast<vst1::Access *>(probe)->table;
    if (!t || !t->situation.object)
        return nullptr;
    auto *s = static_cast<Situation *>(t->situation.object);
    return valid(t->situation.check, s) ? s : nullptr;
}

} // namespace

uint32_t GetLeafReqHandle(uint32_t check, void *probe, JMB_Handle *out, int32_t *count)
{
    Situation *s = situation_of_probe(check, probe);
    if (!s)
        return STALE;
    return framed([&]() -> uint32_t { return rul1::GetLeafReqHandle(s->tree.check, tree_of(s), out, count); });
}

uint32_t GetLeafParmA(uint32_t check, void *probe, const JMB_Handle &request, const char *name, const char **value)
{
    Situation *s = situation_of_probe(check, probe);
    if (!s)
        return STALE;
    return framed(
        [&]() -> uint32_t { return rul1::GetLeafParmA(s->tree.check, tree_of(s), request, name, value); });
}

// PRB1_Advise: a situation's Advisor, or the advise slot of a rule node's
// operations table.
uint32_t ProbeAdvise(uint32_t check, void *source, void **advice)
{
    if (!source || !advice)
        return STALE;
    auto *head = static_cast<const JMB_ObjectHead *>(source);
    auto **out = reinterpret_cast<rul1::Advisor **>(advice);
    if (memcmp(head->eye, "SITO", 4) == 0) {
        auto *s = static_cast<Situation *>(source);
        return valid(check, s) ? Advisor(check, s, out) : uint32_t(STALE);
    }
    if (memcmp(head->eye, "RULE", 4) == 0)
        return rul1::Advise(check, static_cast<rul1::Node *>(source), out);
    return STALE;
}

uint32_t SituationCount()
{
    Anchor *anc = g_anchor;
    if (!anc)
        return 0;
    BSS1_GetLock(&anc->lock);
    uint32_t n = anc->count;
    BSS1_ReleaseLock(&anc->lock);
    return n;
}

const char *RuleLibraryName() { return g_anchor ? g_anchor->library : "JMBRULDB"; }

JMB_Handle TreeOf(const Situation *s) { return s ? s->tree : JMB_Handle{}; }

} // namespace sit1
