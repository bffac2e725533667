// Rule trees (RUL1): creation from the rule library, the leaf requests
// made through the SQL client, evaluation of the tree as the leaves
// complete, and destruction.
//
// A situation tree's root is named after a rule; the rule's predicate,
// read from the rule library (a keyed file of 32-byte blank-padded names),
// is either one statement (a leaf with a request of its own, on a path to
// this data server) or a condition over other rules and functions joined
// by one connector (a non-leaf node per term, expanded in its turn). A
// distributed tree has one node per target data server with one leaf
// under each, every leaf sending the statement over its own path.
//
// One evaluation cycle:
//
//   owner sample --ProcessRuleTree--> reset, every idle leaf closed and
//       reopened (SERIAL: one leaf); 1013, the owner's accessed sample released
//   leaf completion (any thread) --RUL11AEX/RedriveDistRequest--> LeafIdentify
//       --> NodeIdentify ... --> RootIdentify
//   root occurs --RootIdentify--> resume pending, owner resumed (TakeSample
//       with an interval, the view's RedriveSample without), occurrence time
//   resumed owner sample --ProcessRuleTree--> deferred open errors checked,
//       0: the situation reports
//
// Leaf states: idle (2) --ProcessRuleTree opens--> opening (1)
//              --LeafIdentify--> idle. A leaf still opening is passed over.
// Root state character: U --Delta--> Y or N, then between Y and N.
//
// Design notes:
// - Lock order: the tree lock, then a list's lock (held for one step of a
//   walk). The tree lock is never held while a leaf's request is destroyed:
//   the SQL client waits for a running completion there, and completions
//   take the tree lock.
// - Destruction: the destroy flag is set under the tree lock; the leaves'
//   requests are destroyed (after which no completion runs or comes);
//   callers still inside the tree are counted (in_flight) and waited for
//   under the lock; only then are the locks destroyed.
// - Function leaves have no request: they are never opened or closed, and
//   never identify, so an AND node over one never holds.
// - Nodes, lists and attribute lists come from the creator's storage area
//   and are freed with it; the tree never frees them one by one.
#include "rul1int.h"
#include "prb1.h"
#include "sit1.h"
#include "vst1.h"
#include "anc1.h"
#include "jmbbase.h"
#include "jmbctx.h"
#include "jmbsqprs.h"
#include "jwyerr.h"
#include "nls2.h"
#include "ras1.h"
#include "vdc1.h"
#include <algorithm>
#include <mutex>
#include <optional>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <string>
#include <time.h>

RAS1_UNIT("JMBRUC1", "1.1");

namespace rul1 {
namespace {

constexpr uint32_t WORK_SIZE = 4032, NAME_SIZE = 32, MAX_CONDITION = 4000, MAX_NONLEAF = 100;
constexpr uint32_t RS_DEFAULT_COUNT = 5, RS_DEFAULT_BASE = 10, RS_DEFAULT_INTERVAL = 120;
constexpr uint32_t RS_DEFAULT_OPTIONS = 0x4314000;
constexpr uint32_t NOT_AVAILABLE = 105;
const char DIST_ROOT_NAME[] = "DISTRIBUTED REQUEST";

// --- the tables of routines this tree is called through ---------------------------------------

SqlClient g_client = DefaultSqlClient();
Host g_host = DefaultHost();

uint32_t Display(uint32_t, Node *) { return 0; }
uint32_t ResetSamples(uint32_t check, Node *node);
uint32_t RootIdentify(uint32_t status, Node *root, uint32_t flags);
uint32_t NodeIdentify(uint32_t status, Node *node, uint32_t flags);
uint32_t LeafIdentify(uint32_t status, Node *leaf, uint32_t flags);
uint32_t ResetCursor(uint32_t check, void *object);
uint32_t Fetch(uint32_t check, void *object, void *argument);

const RuleOps root_ops = {12, 0, ProcessRuleTree, Display, Advise, SetWaitFlag, CancelWaitFlag, RootIdentify,
                          ResetSamples, nullptr, nullptr, DestroyRuleTree, RedriveDistRequest};
const RuleOps node_ops = {12, 0, nullptr, nullptr, Advise, nullptr, nullptr, NodeIdentify,
                          ResetSamples, nullptr, nullptr, nullptr, RedriveDistRequest};
const RuleOps leaf_ops = {12, 0, nullptr, Display, Advise, nullptr, nullptr, LeafIdentify,
                          ResetSamples, nullptr, nullptr, DestroyRuleTree, RedriveDistRequest};
const RuleOps module_ops = {12, 0, ProcessRuleTree, Display, Advise, SetWaitFlag, CancelWaitFlag,
                            RootIdentify, ResetSamples, ResetCursor, Fetch, DestroyRuleTree,
                            RedriveDistRequest};
const LeafServices leaf_services = {2, GetLeafReqHandle, GetLeafParmA};
const NodeClass situation_root_class = {2, &root_ops, &leaf_services};
const NodeClass dist_root_class = {1, &root_ops, nullptr};
const NodeClass node_class = {1, &node_ops, nullptr};
const NodeClass leaf_class = {1, &leaf_ops, nullptr};

// --- small helpers -----------------------------------------------------------------------------

bool is_rule(const Node *n) { return n && memcmp(n->eye, "RULE", 4) == 0; }
bool is_leaf(const Node *n) { return is_rule(n) && n->kind == KIND_LEAF && n->extension &&
                                     memcmp(static_cast<const LeafExt *>(n->extension)->eye, "LEAF", 4) == 0; }
bool matches(uint32_t check, const Node *n) { return is_rule(n) && n->id == (int16_t)JMB_CheckNumber(check); }
bool distributed(const Node *leaf) { return static_cast<const LeafExt *>(leaf->extension)->type == LEAF_DISTRIBUTED; }

RuleServices *services_block()
{
    JMB_Context *ctx = _ctx1ab ? *_ctx1ab : nullptr;
    return ctx ? static_cast<RuleServices *>(ctx->rule_services) : nullptr;
}

uint32_t attr_value(const uint32_t *list, uint32_t id, uint32_t dflt = 0)
{
    if (!list)
        return dflt;
    for (uint32_t i = 0; i < list[0]; ++i)
        if (list[1 + 2 * i] == id)
            return list[2 + 2 * i];
    return dflt;
}

uint32_t interval_of(const TreeContext *c) { return attr_value(c->request_attributes, 15); }
uint32_t flags_word(const TreeContext *c) { return attr_value(c->request_attributes, 90); }

void *take(TreeContext *c, size_t size)
{
    void *p = nullptr;
    if (GMM1_AllocateStorage(c->area, (uint32_t)size, &p) != 0)
        return nullptr;
    return p;
}

void list_append(ListHead &h, Node *n, bool leaves)
{
    BSS1_GetLock(&h.lock);
    Node *&next = leaves ? n->next_leaf : n->next_sibling;
    Node *&prev = leaves ? n->prev_leaf : n->prev_sibling;
    next = nullptr;
    prev = h.last;
    if (h.last)
        (leaves ? h.last->next_leaf : h.last->next_sibling) = n;
    else
        h.first = n;
    h.last = n;
    BSS1_ReleaseLock(&h.lock);
}

// One step of a walk under the list's lock.
Node *list_next(ListHead &h, Node *cur, bool leaves)
{
    BSS1_GetLock(&h.lock);
    Node *n = cur ? (leaves ? cur->next_leaf : cur->next_sibling) : h.first;
    BSS1_ReleaseLock(&h.lock);
    return n;
}

bool all_slots_set(const Node *n)
{
    if (!n->slots || n->slot_count == 0)
        return false;
    for (uint32_t i = 0; i < n->slot_count; ++i)
        if (!n->slots[i])
            return false;
    return true;
}

uint32_t identify(Node *parent, uint32_t status, uint32_t flags)
{
    return parent->cls->ops->identify(status, parent, flags);
}

// Numbers of option texts: digits only, at most 32 of them, and the value
// within 32 bits (a longer or larger value is refused, never wrapped).
enum class Num { ok, too_large, not_numeric };
Num parse_number(const char *text, uint32_t length, int32_t *out)
{
    if (length > 32)
        return Num::too_large;
    uint64_t v = 0;
    for (uint32_t i = 0; i < length; ++i) {
        if (text[i] < '0' || text[i] > '9')
            return Num::not_numeric;
        v = v * 10 + uint64_t(text[i] - '0');
        if (v > 0x7FFFFFFFu)
            return Num::too_large;
    }
    *out = (int32_t)v;
    return Num::ok;
}

// Splits "a/b/c/d" into at most four fields; an empty field ends the list.
uint32_t split_fields(const char *text, const char *fields[4], uint32_t lengths[4])
{
    uint32_t n = 0;
    const char *p = text;
    while (n < 4 && *p) {
        const char *e = strchr(p, '/');
        uint32_t len = e ? uint32_t(e - p) : uint32_t(strlen(p));
        if (len == 0)
            break;
        fields[n] = p;
        lengths[n++] = len;
        if (!e)
            break;
        p = e + 1;
    }
    return n;
}

} // namespace

// --- the installed services ------------------------------------------------------------------

void SetSqlClient(const SqlClient *client) { g_client = client ? *client : DefaultSqlClient(); }
void SetHost(const Host *host)
{
    g_host = DefaultHost();
    if (!host)
        return;
    // Slot by slot: the given routines over the defaults.
    constexpr size_t n = sizeof(Host) / sizeof(void (*)());
    static_assert(sizeof(Host) == n * sizeof(void (*)()));
    auto *to = reinterpret_cast<void (**)()>(&g_host);
    auto *from = reinterpret_cast<void (*const *)()>(host);
    for (size_t i = 0; i < n; ++i)
        if (from[i])
            to[i] = from[i];
}
const SqlClient &Client() { return g_client; }
const Host &HostServices() { return g_host; }
const RuleOps &ModuleOps() { return module_ops; }

namespace {

uint32_t get_env(const char *name, const char **value)
{
    if (g_host.get_env)
        return g_host.get_env(name, value);
    *value = BSS1_GetEnv(name, nullptr);
    return *value ? 0 : 5;
}

// --- component RUL1 ------------------------------------------------------------------------------

void catalogue_types(RuleServices *rs)
{
    RAS1_ENTRY_NAMED("RUL1_Initialize");
    JMB_Handle cat{};
    if (vdcopen(&cat) != 0)
        return;
    VDC_Name app, tab;
    VDC_SetName(&app, "A7SRV", 5);
    VDC_SetName(&tab, "SITDB", 5);
    VDC_TableRecord rec;
    JMB_Handle table{};
    if (VDC_Get_Table(&cat, VDC_TABLE_RECORD, &app, &tab, &table, &rec) == 0) {
        const char *unused = nullptr;
        if (get_env("RULELIB", &unused) != 0) {
            char file[33] = {0};
            const char *obj = rec.object.text;
            uint32_t len = std::min<uint32_t>(rec.object.length, 32);
            if (len > 5 && memcmp(obj, "TORV.", 5) == 0) {
                obj += 5;
                len -= 5;
            }
            memcpy(file, obj, len);
            while (len && file[len - 1] == ' ')
                file[--len] = 0;
            if (len == 0) {
                memcpy(file, rec.file, 8);
                for (len = 8; len && file[len - 1] == ' ';)
                    file[--len] = 0;
            }
            if (len) {
                RAS1_PRINTF(RAS1_STATE, "Set default Rule Library from Table %s.%s path: %s", "A7SRV", "SITDB",
                            file);
                if (g_host.set_file_name)
                    g_host.set_file_name(4, file);
            }
        }
        struct { const char *name; uint32_t flag; } cols[2] = {{"RULENAME", RS_NAME_UTF8},
                                                              {"PREDICATE", RS_PREDICATE_UTF8}};
        for (auto &c : cols) {
            VDC_Name cn;
            VDC_SetName(&cn, c.name, strlen(c.name));
            VDC_ColumnRecord col;
            if (VDC_Get_Column(&table, &cn, &col) != 0)
                continue;
            int type = col.sqltype & ~1;
            bool utf8 = type == 1018 || type == 1022;
            if (utf8)
                rs->flags |= c.flag;
            RAS1_PRINTF(RAS1_STATE, "Rule DB Column %s.%s.%s is %s datatype %d", "A7SRV", "SITDB", c.name,
                        utf8 ? "UTF8" : "CHAR", (int)col.sqltype);
        }
    }
    VDC_Close(&cat);
}

void reset_pacing(RuleServices *rs)
{
    rs->count = RS_DEFAULT_COUNT;
    rs->base = RS_DEFAULT_BASE;
    rs->interval = RS_DEFAULT_INTERVAL;
    rs->options = RS_DEFAULT_OPTIONS;
}

void event_pacing(RuleServices *rs)
{
    RAS1_ENTRY_NAMED("RUL1_Initialize");
    const char *v = nullptr;
    if (get_env("JMB_EVENTPACING", &v) != 0 || !v)
        return;
    if (!*v || strcmp(v, "NO") == 0) {
        rs->flags &= ~RS_PACING;
        RAS1_PRINTF(RAS1_STATE, "EVENT PACING feature is disabled.");
        return;
    }
    if (strcmp(v, "YES") == 0)
        return;
    const char *f[4];
    uint32_t l[4];
    uint32_t n = split_fields(v, f, l);
    bool bad = false;
    int32_t values[3] = {rs->count, rs->base, rs->interval};
    uint32_t options = rs->options;
    for (uint32_t i = 0; i < n && !bad; ++i) {
        if (i < 3) {
            int32_t x = 0;
            Num r = parse_number(f[i], l[i], &x);
            if (r == Num::too_large) {
                jwytrerr(RAS1__scope.epb(), __LINE__, "EVENTPACING Value too large  (%*.*s) parameter %s", (int)l[i],
                         (int)l[i], f[i], v);
                bad = true;
            } else if (r == Num::not_numeric) {
                jwytrerr(RAS1__scope.epb(), __LINE__, "EVENTPACING Value not numeric (%*.*s) parameter %s",
                         (int)l[i], (int)l[i], f[i], v);
                bad = true;
            } else {
                values[i] = x;
            }
        } else if (l[i] > 1) {
            jwytrerr(RAS1__scope.epb(), __LINE__, "EVENTPACING Number of Options not supported (%*.*s) parameter %s",
                     (int)l[i], (int)l[i], f[i], v);
            bad = true;
        } else if (f[i][0] == 'C') {
            options = (options & ~0x6000u) | 0x1000u;
        } else if (f[i][0] == 'T') {
            options = (options & ~0x3000u) | 0x4000u;
        } else {
            jwytrerr(RAS1__scope.epb(), __LINE__, "EVENTPACING Basis Type not supported (%1.1s) parameter %s", f[i], v);
            bad = true;
        }
    }
    if (!bad && (values[0] > values[1] || values[1] > values[2] || values[2] < 10)) {
        jwytrerr(RAS1__scope.epb(), __LINE__,
                 "EVENTPACING defaulted, exceeds limits. Count %d>%d Period %d>%d Interval %d<%d", values[0],
                 values[1], values[1], values[2], values[2], 10);
        bad = true;
    }
    if (bad) {
        reset_pacing(rs);
        return;
    }
    rs->count = values[0];
    rs->base = values[1];
    rs->interval = values[2];
    rs->options = options;
    rs->flags |= RS_PACING;
    RAS1_PRINTF(RAS1_STATE, "EVENT PACING enabled. Count %d Base %d Interval %d Type %s", rs->count, rs->base,
                rs->interval, (rs->options & 0x4000) ? "Time" : "Count");
}

} // namespace

uint32_t Initialize()
{
    RAS1_ENTRY_NAMED("RUL1_Initialize");
    JMB_Context *ctx = _ctx1ab ? *_ctx1ab : nullptr;
    if (!ctx)
        RAS1_RETURN(uint32_t(NO_HANDLE));
    if (ctx->rule_services)
        RAS1_RETURN(uint32_t(OK));
    auto *rs = static_cast<RuleServices *>(jmbdsmal(sizeof(RuleServices), "jmbruc1", __LINE__));
    if (!rs) {
        jwytrerr(RAS1__scope.epb(), __LINE__, "Initialization unable to obtain memory. status %d", (int)NO_MEMORY);
        RAS1_RETURN(uint32_t(NO_MEMORY));
    }
    memset(rs, 0, sizeof *rs);
    rs->ops = &module_ops;
    ctx->rule_services = rs;
    // The requester's network path reaches RedriveDistRequest through this slot.
    ctx->rule_tree_vector = const_cast<RuleOps *>(&module_ops);
    PRB1_SetService(PRB1_SVC_ADVISE, reinterpret_cast<uintptr_t>(&sit1::ProbeAdvise));
    vst1::SetSituationCreator(CreateTableSituation);
    catalogue_types(rs);
    rs->flags |= RS_INITIALIZED | RS_PACING;
    reset_pacing(rs);
    event_pacing(rs);
    RAS1_RETURN(uint32_t(OK));
}

uint32_t Terminate()
{
    RAS1_ENTRY_NAMED("RUL1_Terminate");
    JMB_Context *ctx = _ctx1ab ? *_ctx1ab : nullptr;
    if (ctx && ctx->rule_services) {
        jmbdsfre(ctx->rule_services, "jmbruc1", __LINE__);
        ctx->rule_services = nullptr;
        if (ctx->rule_tree_vector == &module_ops)
            ctx->rule_tree_vector = nullptr;
        vst1::SetSituationCreator(nullptr);
    }
    RAS1_RETURN(uint32_t(OK));
}

const RuleServices *Services() { return services_block(); }

// === creation ========================================================================================

namespace {

void init_list(ListHead &h)
{
    // The lock stays zeroed: a base-services lock is made on its first use
    // (and most leaves' child lists are never walked).
    memset(&h, 0, sizeof h);
    h.end = &h.last;
}

Node *new_node(TreeContext *c, GMM1_handle_t area, size_t extra, const NodeClass *cls, uint32_t kind, Node *parent,
               uint32_t *status)
{
    void *p = nullptr;
    *status = GMM1_AllocateStorage(c ? c->area : area, uint32_t(sizeof(Node) + extra), &p);
    if (*status)
        return nullptr;
    memset(p, 0, sizeof(Node) + extra);
    auto *n = static_cast<Node *>(p);
    memcpy(n->eye, "RULE", 4);
    n->cls = cls;
    n->parent = parent;
    n->self = n;
    n->kind = kind;
    init_list(n->children);
    if (extra)
        n->extension = n + 1;
    return n;
}

void set_name(Node *n, const char *name, uint32_t length)
{
    length = std::min<uint32_t>(length, 34);
    memcpy(n->name, name, length);
    n->name[length] = 0;
    n->name_length = length;
}

uint32_t CreateRoot(GMM1_handle_t area, const NodeClass *cls, void *user_data, const char *name, uint32_t length,
                    Node **out)
{
    RAS1_ENTRY();
    uint32_t st;
    Node *r = new_node(nullptr, area, sizeof(RootExt), cls, KIND_ROOT, nullptr, &st);
    if (!r) {
        jwytrerr(RAS1__scope.epb(), __LINE__, "Cannot allocate storage, status = %d", (int)st);
        RAS1_RETURN(st);
    }
    r->state = 'U';
    set_name(r, name, length);
    r->root = r;
    auto *x = static_cast<RootExt *>(r->extension);
    memcpy(x->eye, "ROOT", 4);
    init_list(x->leaves);
    x->user_data = user_data;
    x->ctx = &x->context;
    x->context.area = area;
    pthread_mutex_init(&x->mutex, nullptr);
    pthread_condattr_t ca;
    pthread_condattr_init(&ca);
    pthread_condattr_setclock(&ca, CLOCK_MONOTONIC);
    pthread_cond_init(&x->cond, &ca);
    pthread_condattr_destroy(&ca);
    x->root_handle = JMB_Handle{0, r};
    *out = r;
    RAS1_RETURN(uint32_t(OK));
}

uint32_t CreateNonLeaf(TreeContext *c, const char *name, uint32_t length, Node *parent, Node **out)
{
    RAS1_ENTRY();
    uint32_t st;
    Node *n = new_node(c, {}, 0, &node_class, KIND_NODE, parent, &st);
    if (!n) {
        jwytrerr(RAS1__scope.epb(), __LINE__, "Cannot allocate storage, status = %d", (int)NO_STORAGE);
        RAS1_RETURN(uint32_t(NO_STORAGE));
    }
    set_name(n, name, length);
    n->root = parent ? parent->root : nullptr;
    *out = n;
    RAS1_RETURN(uint32_t(OK));
}

char *copy_text(char *at, const char *text, uint32_t length)
{
    if (length)
        memcpy(at, text, length);
    at[length] = 0;
    return at;
}

uint32_t CreateLeaf(TreeContext *c, uint32_t type, const char *name, uint32_t name_length, const char *statement,
                    uint32_t statement_length, const char *node_name, uint32_t node_length, const char *spec,
                    uint32_t spec_length, Node *parent, Node **out)
{
    RAS1_ENTRY();
    uint32_t st;
    size_t texts = size_t(statement_length) + node_length + spec_length + 3;
    Node *n = new_node(c, {}, sizeof(LeafExt) + texts, &leaf_class, KIND_LEAF, parent, &st);
    if (!n) {
        jwytrerr(RAS1__scope.epb(), __LINE__, "Cannot create rule tree, status = %d", (int)st);
        RAS1_RETURN(st);
    }
    auto *x = static_cast<LeafExt *>(n->extension);
    memcpy(x->eye, "LEAF", 4);
    x->leaf_context = c->leaf_context;
    x->request = c->request;
    x->state = LEAF_IDLE;
    x->type = type;
    char *t = reinterpret_cast<char *>(x + 1);
    x->statement = copy_text(t, statement, statement_length);
    x->statement_length = statement_length;
    t += statement_length + 1;
    x->node_name = copy_text(t, node_name, node_length);
    x->node_name_length = node_length;
    t += node_length + 1;
    x->spec = copy_text(t, spec, spec_length);
    x->spec_length = spec_length;
    if (type == LEAF_FUNCTION)
        set_name(n, name, name_length);
    else if (!node_length && parent)
        set_name(n, parent->name, parent->name_length);
    if (parent) {
        n->attributes = parent->attributes;
        n->inherited = parent->attributes;
        n->root = parent->root;
    }
    if (type == LEAF_DISTRIBUTED) {
        x->view = c->view;
        st = ANC1_ReserveAlias(&x->alias, n);
        if (st) {
            x->alias = 0;
            RAS1_RETURN(st);
        }
    }
    *out = n;
    RAS1_RETURN(uint32_t(OK));
}

void link_child(Node *parent, Node *child)
{
    list_append(parent->children, child, false);
    child->index = ++parent->child_count;
}

uint32_t GetRequestAttributes(TreeContext *c, Node *root)
{
    RAS1_ENTRY();
    if (!c || !c->request.object)
        RAS1_RETURN(uint32_t(NO_HANDLE));
    uint32_t *l = c->request_attributes;
    const uint32_t ids[5] = {13, 14, 15, 16, 90};
    l[0] = 5;
    for (int i = 0; i < 5; ++i) {
        l[1 + 2 * i] = ids[i];
        l[2 + 2 * i] = 0;
    }
    uint32_t st = g_host.get_attributes ? g_host.get_attributes(c->request, l) : NOT_AVAILABLE;
    if (st) {
        jwytrerr(RAS1__scope.epb(), __LINE__, "Get Attribute List error. status %d", (int)st);
        RAS1_RETURN(st);
    }
    c->code_page = c->language = 0;
    if ((flags_word(c) & 0x10081) == 0x10081) {
        uint32_t nls[5] = {2, 9, 0, 10, 0};
        st = g_host.get_attributes(c->request, nls);
        if (st) {
            jwytrerr(RAS1__scope.epb(), __LINE__, "Get NLS Attribute List error. status %d", (int)st);
            RAS1_RETURN(st);
        }
        c->code_page = nls[2];
        c->language = nls[4];
    }
    c->current_attr = Parm{};
    c->node_list = Parm{};
    if (strncmp(root->name, DIST_ROOT_NAME, 32) != 0 && strcmp(c->table_name, "TADVISOR") == 0 &&
        g_host.get_parm_ext) {
        uint32_t intv = interval_of(c);
        if (intv != 99999 && g_host.get_parm_ext(c->request, "CURRENTATTR", &c->current_attr) != 0)
            c->current_attr = Parm{};
        bool current_y = c->current_attr.name && c->current_attr.value_length >= 1 && c->current_attr.value[0] == 'Y';
        if ((intv == 99999 || current_y) && g_host.get_parm_ext(c->request, "NODELIST", &c->node_list) != 0)
            c->node_list = Parm{};
    }
    RAS1_RETURN(uint32_t(OK));
}

// The tree flags are read without the tree lock (the destroy flag): every
// access is atomic.
uint32_t tree_flags(const RootExt *x) { return __atomic_load_n(&x->tree_flags, __ATOMIC_ACQUIRE); }
bool pacing_on(Node *root) { return tree_flags(root_ext(root)) & TF_PACING; }

// The option text's values over the list entries 81-87 (from index 1 of the pairs).
uint32_t apply_option_text(const char *text, uint32_t *list)
{
    RAS1_ENTRY_NAMED("CreateNodeAttributes");
    auto set = [&](uint32_t id, uint32_t v) {
        for (uint32_t i = 0; i < list[0]; ++i)
            if (list[1 + 2 * i] == id)
                list[2 + 2 * i] = v;
    };
    auto get = [&](uint32_t id) { return attr_value(list, id); };
    uint32_t options = get(84);
    const char *eq = strchr(text, '=');
    if (strncmp(text, "PACING=", 7) == 0)
        options |= 0x210000;
    else if (strncmp(text, "PERSIST=", 8) == 0)
        options |= 0x420000;
    else {
        jwytrerr(RAS1__scope.epb(), __LINE__, "Unknown Parameter %s", text);
        RAS1_RETURN(uint32_t(BAD_OPTION_TEXT));
    }
    const char *rest = eq + 1;
    // Read into copies: a bad field leaves the defaults standing.
    int32_t count = (int32_t)get(85), base = (int32_t)get(86), interval = (int32_t)get(87);
    if (strcmp(rest, "YES") != 0) {
        const char *f[4];
        uint32_t l[4];
        uint32_t n = split_fields(rest, f, l);
        for (uint32_t i = 0; i < n; ++i) {
            if (i < 3) {
                int32_t x = 0;
                Num r = parse_number(f[i], l[i], &x);
                if (r == Num::too_large) {
                    jwytrerr(RAS1__scope.epb(), __LINE__, "Value too large  (%*.*s) parameter %s", (int)l[i],
                             (int)l[i], f[i], text);
                    RAS1_RETURN(uint32_t(BAD_VALUE));
                }
                if (r == Num::not_numeric) {
                    jwytrerr(RAS1__scope.epb(), __LINE__, "Value not numeric (%*.*s) parameter %s", (int)l[i],
                             (int)l[i], f[i], text);
                    RAS1_RETURN(uint32_t(BAD_VALUE));
                }
                if (i == 0)
                    count = base = x;
                else if (i == 1)
                    base = x;
                else
                    interval = x;
                continue;
            }
            if (l[i] > 3) {
                jwytrerr(RAS1__scope.epb(), __LINE__, "Number of Options not supported (%*.*s) parameter %s",
                         (int)l[i], (int)l[i], f[i], text);
                RAS1_RETURN(uint32_t(BAD_VALUE));
            }
            char b = f[i][0];
            if (b == 'C')
                options = (options & ~0x6000u) | 0x1000u;
            else if (b == 'T')
                options = (options & ~0x3000u) | 0x4000u;
            else {
                jwytrerr(RAS1__scope.epb(), __LINE__, "Basis Type not supported (%1.1s) parameter %s", f[i], text);
                RAS1_RETURN(uint32_t(BAD_VALUE));
            }
            if (l[i] > 1) {
                char e = f[i][1];
                if (e == 'N')
                    options = (options & ~0x400000u) | 0x200000u;
                else if (e == 'Y')
                    options = (options & ~0x200000u) | 0x400000u;
                else {
                    jwytrerr(RAS1__scope.epb(), __LINE__, "Event Type supported (%1.1s) parameter %s", f[i] + 1,
                             text);
                    RAS1_RETURN(uint32_t(BAD_VALUE));
                }
            }
            if (l[i] > 2) {
                if (f[i][2] == 'T')
                    options &= ~0x100u;
                else {
                    jwytrerr(RAS1__scope.epb(), __LINE__, "Reset type not supported (%1.1s) parameter %s",
                             f[i] + 2, text);
                    RAS1_RETURN(uint32_t(BAD_VALUE));
                }
            }
        }
    }
    set(84, options);
    set(85, (uint32_t)count);
    set(86, (uint32_t)base);
    set(87, (uint32_t)interval);
    RAS1_RETURN(uint32_t(OK));
}

uint32_t CreateNodeAttributes(TreeContext *c, const char *text, Node *parent, Node *node, uint32_t kind)
{
    RAS1_ENTRY();
    const uint32_t *candidate = nullptr;
    uint32_t *root_candidate = nullptr;
    if (parent) {
        node->inherited = parent->attributes;
        candidate = parent->attributes;
    }
    Node *root = node->root ? node->root : node;
    if (node->kind == KIND_ROOT) {
        // The root's candidate: the request attribute list cut to its first
        // entries (a copy: the request list itself keeps all five).
        uint32_t keep = 0;
        bool interval_entry = false;
        if (kind == 6)
            keep = 2;
        else if (kind == EV_EVENT || kind == EV_DELTA) {
            if (interval_of(c) == 0 && !pacing_on(root))
                keep = 2;
            else {
                keep = 3;
                interval_entry = true;
            }
        }
        if (keep) {
            root_candidate = static_cast<uint32_t *>(take(c, sizeof(uint32_t) * (1 + 2 * keep)));
            if (!root_candidate) {
                jwytrerr(RAS1__scope.epb(), __LINE__, "Cannot allocate storage, status = %d", (int)NO_STORAGE);
                RAS1_RETURN(uint32_t(NO_STORAGE));
            }
            root_candidate[0] = keep;
            memcpy(root_candidate + 1, c->request_attributes + 1, sizeof(uint32_t) * 2 * keep);
            if (interval_entry)
                root_candidate[5] = 82;
            candidate = root_candidate;
        } else {
            candidate = nullptr;
        }
    }
    bool build = pacing_on(root) && kind == EV_EVENT && (root->option_flags & OPT_PACING);
    if (!build) {
        node->attributes = candidate;
        RAS1_RETURN(uint32_t(OK));
    }
    uint32_t extra = candidate ? candidate[0] : 0;
    auto *l = static_cast<uint32_t *>(take(c, sizeof(uint32_t) * (1 + 2 * (6 + extra))));
    if (!l) {
        jwytrerr(RAS1__scope.epb(), __LINE__, "Cannot allocate storage, status = %d", (int)NO_STORAGE);
        RAS1_RETURN(uint32_t(NO_STORAGE));
    }
    const RuleServices *rs = services_block();
    uint32_t k81 = kind == EV_DELTA ? ((root->option_flags & OPT_DELTAOR) ? 6 : 2) : 1;
    if (root->option_flags & OPT_SERIAL)
        k81 |= 0x10;
    uint32_t first = k81 | 0x4101000;
    uint32_t vals[6] = {k81, first, text ? first : (rs ? rs->options : RS_DEFAULT_OPTIONS),
                        rs ? (uint32_t)rs->count : RS_DEFAULT_COUNT, rs ? (uint32_t)rs->base : RS_DEFAULT_BASE,
                        rs ? (uint32_t)rs->interval : RS_DEFAULT_INTERVAL};
    const uint32_t ids[6] = {81, 83, 84, 85, 86, 87};
    l[0] = 6 + extra;
    for (int i = 0; i < 6; ++i) {
        l[1 + 2 * i] = ids[i];
        l[2 + 2 * i] = vals[i];
    }
    if (extra)
        memcpy(l + 13, candidate + 1, sizeof(uint32_t) * 2 * extra);
    if (text) {
        uint32_t st = apply_option_text(text, l);
        if (st)
            RAS1_RETURN(st);
    }
    node->attributes = l;
    RAS1_RETURN(uint32_t(OK));
}

const char *list_string(const uintptr_t *list, uint32_t i) { return reinterpret_cast<const char *>(list[1 + i]); }

uint32_t option_lists(TreeContext *c, Node *root, OptionLists lists)
{
    RAS1_ENTRY_NAMED("CreateRuleTree");
    if (!lists) {
        RAS1_PRINTF(RAS1_STATE, "Event Parm lists pointer is Null.");
        RAS1_RETURN(uint32_t(OK));
    }
    bool pacing = pacing_on(root);
    for (uint32_t i = 0; i < lists[0]; ++i) {
        auto *l = reinterpret_cast<const uintptr_t *>(lists[1 + i]);
        if (!l || l[0] == 0)
            continue;
        const char *head = list_string(l, 0);
        if (i == 0 && strcmp(head, "EVENT") == 0) {
            if (l[0] > 1)
                root->event_kind = strcmp(list_string(l, 1), "DELTA") == 0 ? EV_DELTA : EV_EVENT;
            for (uint32_t k = 2; k < l[0]; ++k) {
                const char *o = list_string(l, k);
                if (!pacing) {
                    jwytrerr(RAS1__scope.epb(), __LINE__, "Unexpected EVENT Parm %d %s ignored.", (int)k, o);
                } else if (strcmp(o, "ASYNC") == 0) {
                    if (root->option_flags & OPT_ASYNC)
                        jwytrerr(RAS1__scope.epb(), __LINE__, "Duplicate EVENT Parm %d %s ignored.", (int)k, o);
                    root->option_flags |= OPT_ASYNC;
                } else if (strncmp(o, "PACING=", 7) == 0 || strncmp(o, "PERSIST", 7) == 0) {
                    bool is_pacing = o[1] == 'A';
                    if (is_pacing && interval_of(c)) {
                        jwytrerr(RAS1__scope.epb(), __LINE__, "Event Parm %d %s is  ignored with interval %d specified.",
                                 (int)k, o, (int)interval_of(c));
                    } else if (root->option_flags & OPT_PACING) {
                        jwytrerr(RAS1__scope.epb(), __LINE__, "Pacing type parm already specified %d %s ignored.",
                                 (int)k, o);
                    } else {
                        root->option_flags |= OPT_PACING | OPT_ASYNC;
                        uint32_t st = CreateNodeAttributes(c, o, nullptr, root, root->event_kind);
                        if (st)
                            RAS1_RETURN(st);
                    }
                } else {
                    jwytrerr(RAS1__scope.epb(), __LINE__, "Unexpected EVENT Parm %d %s ignored.", (int)k, o);
                }
            }
            if (pacing && root->event_kind == EV_EVENT && interval_of(c) == 0 && !(root->option_flags & OPT_PACING)) {
                root->option_flags |= OPT_PACING | OPT_ASYNC;
                uint32_t st = CreateNodeAttributes(c, nullptr, nullptr, root, EV_EVENT);
                if (st)
                    RAS1_RETURN(st);
            }
        } else if (i == 1 && strcmp(head, "DELTA") == 0) {
            for (uint32_t k = 2; k < l[0]; ++k) {
                const char *o = list_string(l, k);
                if (strcmp(o, "DELTAOR") == 0) {
                    if (root->option_flags & OPT_DELTAOR)
                        jwytrerr(RAS1__scope.epb(), __LINE__, "Duplicate Delta Parm %d %s ignored.", (int)k, o);
                    root->option_flags |= OPT_DELTAOR;
                } else if (pacing && strncmp(o, "PACING", 6) == 0) {
                    jwytrerr(RAS1__scope.epb(), __LINE__, "Delta Parm %d %s is  not valid for Delta processing",
                             (int)k, o);
                } else if (pacing && strncmp(o, "PERSIS", 6) == 0) {
                    // ignored without a message
                } else if (strcmp(o, "SERIAL") == 0) {
                    if (root->option_flags & OPT_SERIAL)
                        jwytrerr(RAS1__scope.epb(), __LINE__, "Duplicate Delta Parm %d %s ignored.", (int)k, o);
                    root->option_flags |= OPT_SERIAL;
                    root_ext(root)->serial_leaf = nullptr;
                    const char *v = nullptr;
                    if (get_env("RULESERIALIZE", &v) == 0 && v && strcmp(v, "OFF") == 0)
                        root->option_flags &= ~OPT_SERIAL;
                } else {
                    jwytrerr(RAS1__scope.epb(), __LINE__, "Unexpected DELTA Parm %d %s ignored.", (int)k, o);
                }
            }
        } else {
            jwytrerr(RAS1__scope.epb(), __LINE__, "Unexpected EVENT sub function %d %s ignored.", (int)i, head);
        }
    }
    RAS1_RETURN(uint32_t(OK));
}

uint32_t GetRule(TreeContext *c, const char *name, uint32_t length, const char **text, uint32_t *text_length);
uint32_t DecomposePredicate(TreeContext *c, Node *node, const char *predicate, uint32_t length);

uint32_t CreateRuleNode(TreeContext *c, Node *node, uint32_t *nodes, uint32_t *leaves)
{
    RAS1_ENTRY();
    const char *text = nullptr;
    uint32_t length = 0;
    uint32_t st = GetRule(c, node->name, node->name_length, &text, &length);
    if (!st) {
        node->predicate = static_cast<char *>(take(c, length + 1));
        if (!node->predicate) {
            jwytrerr(RAS1__scope.epb(), __LINE__, "Cannot allocate storage, status = %d", (int)NO_STORAGE);
            st = NO_STORAGE;
        } else {
            memcpy(node->predicate, text, length);
            node->predicate[length] = 0;
            node->predicate_length = (uint16_t)length;
        }
    }
    if (!st)
        st = DecomposePredicate(c, node, node->predicate, length);
    if (!st) {
        node->slot_count = node->connector == CONNECT_AND ? node->child_count : 1;
        node->slots = static_cast<uint32_t *>(take(c, sizeof(uint32_t) * std::max<uint32_t>(node->slot_count, 1)));
        if (!node->slots) {
            jwytrerr(RAS1__scope.epb(), __LINE__, "Cannot allocate storage, status = %d", (int)NO_STORAGE);
            st = NO_STORAGE;
        }
    }
    for (Node *ch = list_next(node->children, nullptr, false); ch && !st; ch = list_next(node->children, ch, false)) {
        ++*nodes;
        if (*nodes - *leaves > MAX_NONLEAF) {
            jwytrerr(RAS1__scope.epb(), __LINE__, "%s Rule Allocation error. Node count %d Leaf count %d exceeds maximum.\n",
                     node->root->name, (int)*nodes, (int)*leaves);
            st = NO_STORAGE;
            break;
        }
        if (!ch->event_kind)
            ch->event_kind = node->event_kind;
        if (!ch->option_flags)
            ch->option_flags = node->option_flags;
        if (!ch->attributes)
            ch->attributes = node->attributes;
        ch->inherited = node->attributes;
        ch->root = node->root;
        if (ch->kind == KIND_LEAF)
            ++*leaves;
        else
            st = CreateRuleNode(c, ch, nodes, leaves);
    }
    if (st)
        jwytrerr(RAS1__scope.epb(), __LINE__, "Cannot create rule node, status = %d", (int)st);
    RAS1_RETURN(st);
}

uint32_t CreateAdvisor(Node *root)
{
    RAS1_ENTRY();
    RootExt *x = root_ext(root);
    uint32_t nodes = x->node_count, leaves = x->leaf_count;
    size_t size = sizeof(Advisor) + sizeof(void *) * 2 * nodes +
                  (sizeof(void *) + sizeof(uint32_t) * 2 + sizeof(JMB_Handle)) * leaves;
    auto *a = static_cast<Advisor *>(take(x->ctx, size));
    if (!a) {
        jwytrerr(RAS1__scope.epb(), __LINE__, "%s Allocation error. Size: %d nodes: %d leafs: %d\n", root->name,
                 (int)size, (int)nodes, (int)leaves);
        jwytrerr(RAS1__scope.epb(), __LINE__, "Cannot allocate storage, status = %d", (int)NO_STORAGE);
        RAS1_RETURN(uint32_t(NO_STORAGE));
    }
    RAS1_PRINTF(RAS1_STATE, "%s Advisor Object size: %d nodes: %d leafs: %d\n", root->name, (int)size, (int)nodes,
                (int)leaves);
    memset(a, 0, size);
    a->date = x->date;
    a->time = x->time;
    if (root->event_kind == EV_DELTA)
        a->kind = (root->option_flags & OPT_DELTAOR) ? 6 : 2;
    else if (root->event_kind == EV_EVENT)
        a->kind = 1;
    if (const RuleServices *rs = services_block()) {
        if (rs->flags & RS_NAME_UTF8)
            a->kind |= 0x80;
        if (rs->flags & RS_PREDICATE_UTF8)
            a->kind |= 0x40;
    }
    auto *p = reinterpret_cast<char *>(a + 1);
    a->node_names = reinterpret_cast<const char **>(p);
    p += sizeof(void *) * nodes;
    a->node_predicates = reinterpret_cast<const char **>(p);
    p += sizeof(void *) * nodes;
    a->leaf_texts = reinterpret_cast<const char **>(p);
    p += sizeof(void *) * leaves;
    a->leaf_objects = reinterpret_cast<JMB_Handle *>(p);
    p += sizeof(JMB_Handle) * leaves;
    a->leaf_results = reinterpret_cast<uint32_t *>(p);
    p += sizeof(uint32_t) * leaves;
    a->leaf_statuses = reinterpret_cast<uint32_t *>(p);
    a->node_room = nodes;
    a->leaf_room = leaves;
    a->state = root->state;
    x->advisor = a;
    RAS1_RETURN(uint32_t(OK));
}

uint32_t SetupRequest(const JMB_Handle &root_handle, Node *root, sqlda *global);
uint32_t CreateRequest(TreeContext *c, const char *statement, uint32_t length, const char *spec,
                       uint32_t spec_length, Node *leaf);
uint32_t SetLeafParameters(TreeContext *c, Node *leaf);
uint32_t DestroyRequest(TreeContext *c, Node *leaf);

// The tree's locks and requests, as destruction and failed creation drop them.
void destroy_locks(Node *root);

} // namespace

uint32_t CreateRuleTree(const JMB_Handle &owner, const JMB_Handle &leaf_context, const JMB_Handle &request,
                        const JMB_Handle &view, const KEY1_handle_t &library, GMM1_handle_t area, void *user_data,
                        const char *event, uint16_t event_length, const char *rule, uint16_t rule_length,
                        OptionLists lists, JMB_Handle *out)
{
    RAS1_ENTRY();
    Node *root = nullptr;
    uint32_t st = CreateRoot(area, &situation_root_class, user_data, rule, rule_length, &root);
    if (st) {
        jwytrerr(RAS1__scope.epb(), __LINE__, "Cannot create root rule, status = %d", (int)st);
        RAS1_RETURN(st);
    }
    RootExt *x = root_ext(root);
    TreeContext *c = x->ctx;
    const RuleServices *rs = services_block();
    if (rs && (rs->flags & RS_PACING))
        __atomic_or_fetch(&x->tree_flags, TF_PACING, __ATOMIC_ACQ_REL);
    c->work = static_cast<char *>(jmbdsmal(WORK_SIZE + 2, "jmbruc1", __LINE__));
    if (!c->work) {
        jwytrerr(RAS1__scope.epb(), __LINE__, "Cannot create root rule. Unable to obtain memory. status %d",
                 (int)NO_MEMORY);
        destroy_locks(root);
        RAS1_RETURN(uint32_t(NO_MEMORY));
    }
    c->request = request;
    c->view = view;
    if (g_host.view_table && view.object)
        g_host.view_table(view, &c->table, c->table_name);
    st = GetRequestAttributes(c, root);
    if (st)
        jwytrerr(RAS1__scope.epb(), __LINE__, "Unable to obtain parent request attributes. status %d", (int)st);
    root->inherited = c->request_attributes;
    c->owner = owner;
    c->leaf_context = leaf_context;
    c->library = library;
    if (event && event_length >= 5 && memcmp(event, "DELTA", 5) == 0)
        root->event_kind = EV_DELTA;
    else if (event && event_length >= 5 && memcmp(event, "EVENT", 5) == 0)
        root->event_kind = EV_EVENT;
    if (!st)
        st = option_lists(c, root, lists);
    if (!st && !root->attributes)
        st = CreateNodeAttributes(c, nullptr, nullptr, root, root->event_kind);
    if (!st) {
        RAS1_PRINTF(RAS1_STATE, "%s Parm flags: %08x", root->name, root->option_flags);
        st = CreateRuleNode(c, root, &x->node_count, &x->leaf_count);
        if (st)
            jwytrerr(RAS1__scope.epb(), __LINE__, "Cannot create rule tree, status = %d", (int)st);
    }
    if (!st) {
        x->node_count += 1;
        st = CreateAdvisor(root);
        if (st)
            jwytrerr(RAS1__scope.epb(), __LINE__, "Cannot create advisor, status = %d", (int)st);
    }
    if (!st) {
        *out = JMB_Handle{0, root};
        x->root_handle = *out;
    } else {
        uint32_t d = DestroyRuleTree(0, root);
        if (d)
            jwytrerr(RAS1__scope.epb(), __LINE__, "%s DestroyRuleTree failed. status %d\n", root->name, (int)d);
    }
    jmbdsfre(c->work, "jmbruc1", __LINE__);
    c->work = nullptr;
    RAS1_RETURN(st);
}

namespace {

uint32_t CreateDistRuleNode(TreeContext *c, Node *root, const char *const *nodes, const char *const *specs,
                            uint32_t node_count, const char *const *statements, uint32_t statement_count)
{
    RAS1_ENTRY();
    size_t plen = strlen(statements[0]);
    root->predicate = static_cast<char *>(take(c, plen + 1));
    if (root->predicate) {
        memcpy(root->predicate, statements[0], plen + 1);
        root->predicate_length = (uint16_t)std::min<size_t>(plen, 0xFFFF);
    }
    root->connector = CONNECT_AND;
    root->slot_count = node_count;
    root->slots = static_cast<uint32_t *>(take(c, sizeof(uint32_t) * node_count));
    if (!root->slots) {
        jwytrerr(RAS1__scope.epb(), __LINE__, "Cannot allocate storage, status = %d", (int)NO_STORAGE);
        RAS1_RETURN(uint32_t(NO_STORAGE));
    }
    uint32_t st = 0;
    for (uint32_t i = 0; i < node_count; ++i) {
        Node *n = nullptr;
        st = CreateNonLeaf(c, nodes[i], (uint32_t)strlen(nodes[i]), root, &n);
        if (st) {
            jwytrerr(RAS1__scope.epb(), __LINE__, "cannot create nonLeaf rule, status = %d", (int)st);
            continue;
        }
        link_child(root, n);
        n->slot_count = 1;
        n->slots = static_cast<uint32_t *>(take(c, sizeof(uint32_t)));
        if (!n->slots) {
            // A node without a slot is never identified (identify checks it).
            n->slot_count = 0;
            jwytrerr(RAS1__scope.epb(), __LINE__, "Cannot allocate storage, status = %d", (int)NO_STORAGE);
        }
        n->attributes = root->attributes;
        n->inherited = root->attributes;
        n->root = root;
        n->event_kind = root->event_kind;
        n->option_flags = root->option_flags;
        const char *stmt = statement_count == 1 ? statements[0] : statements[i];
        Node *leaf = nullptr;
        st = CreateLeaf(c, LEAF_DISTRIBUTED, nullptr, 0, stmt, (uint32_t)strlen(stmt), nodes[i],
                        (uint32_t)strlen(nodes[i]), specs[i], (uint32_t)strlen(specs[i]), n, &leaf);
        if (st) {
            jwytrerr(RAS1__scope.epb(), __LINE__, "cannot create leaf rule, status = %d", (int)st);
            continue;
        }
        leaf->event_kind = root->event_kind;
        leaf->option_flags = root->option_flags;
        list_append(root_ext(root)->leaves, leaf, true);
        link_child(n, leaf);
    }
    RAS1_RETURN(st);
}

} // namespace

uint32_t CreateDistRuleTree(const JMB_Handle &owner, const JMB_Handle &leaf_context, const JMB_Handle &request,
                            const JMB_Handle &view, GMM1_handle_t area, void *user_data, const char *const *nodes,
                            const char *const *specs, uint32_t node_count, const char *const *statements,
                            uint32_t statement_count, sqlda *input, JMB_Handle *out)
{
    RAS1_ENTRY();
    Node *root = nullptr;
    uint32_t st = CreateRoot(area, &dist_root_class, user_data, DIST_ROOT_NAME, sizeof DIST_ROOT_NAME - 1, &root);
    if (st) {
        jwytrerr(RAS1__scope.epb(), __LINE__, "Cannot create root rule, status = %d", (int)st);
        RAS1_RETURN(st);
    }
    RootExt *x = root_ext(root);
    TreeContext *c = x->ctx;
    c->request = request;
    st = GetRequestAttributes(c, root);
    if (st)
        jwytrerr(RAS1__scope.epb(), __LINE__, "Unable to obtain parent request attributes. status %d", (int)st);
    root->inherited = c->request_attributes;
    if (!st) {
        const uint32_t dist[3] = {1, 80, 1};
        st = g_host.set_attributes ? g_host.set_attributes(request, dist, -1) : NOT_AVAILABLE;
        if (st)
            jwytrerr(RAS1__scope.epb(), __LINE__, "Unable to Set parent request attribute. status %d", (int)st);
    }
    if (!st) {
        st = CreateNodeAttributes(c, nullptr, nullptr, root, 6);
        if (st)
            jwytrerr(RAS1__scope.epb(), __LINE__, "Unable to Set up Node request attributes. status %d", (int)st);
    }
    c->owner = owner;
    c->view = view;
    c->leaf_context = leaf_context;
    if (!st) {
        st = CreateDistRuleNode(c, root, nodes, specs, node_count, statements, statement_count);
        if (st)
            jwytrerr(RAS1__scope.epb(), __LINE__, "Cannot create rule tree, status = %d", (int)st);
    }
    if (!st) {
        x->node_count = node_count + 1;
        x->leaf_count = node_count;
        st = CreateAdvisor(root);
        if (st)
            jwytrerr(RAS1__scope.epb(), __LINE__, "Cannot create advisor, status = %d", (int)st);
    }
    if (!st) {
        *out = JMB_Handle{0, root};
        x->root_handle = *out;
        st = SetupRequest(*out, root, input);
        if (st)
            jwytrerr(RAS1__scope.epb(), __LINE__, "Cannot setup request, status = %d", (int)st);
    }
    if (st) {
        // The caller drops its storage area after a failure: the leaves'
        // requests and aliases, which would outlive it, go now.
        DestroyRuleTree(0, root);
        *out = JMB_Handle{};
    }
    RAS1_RETURN(st);
}

// === rule library and predicates ===================================================================

namespace {

std::mutex g_identity_mutex;
bool g_identity_known = false;
char g_identity[33];

// The local server identity, asked for until it is had; then kept for the
// process (two trees created at once do not both ask).
uint32_t local_identity(const char **out)
{
    RAS1_ENTRY_NAMED("DecomposePredicate");
    std::lock_guard<std::mutex> g(g_identity_mutex);
    if (!g_identity_known) {
        uint32_t reason = 0;
        char id[33] = {0};
        uint32_t st = g_host.local_server ? g_host.local_server(id, 32, &reason) : NOT_AVAILABLE;
        if (st) {
            jwytrerr(RAS1__scope.epb(), __LINE__, "VDS1_QueryServers abnormal return: status%d reason %d", (int)st,
                     (int)reason);
            RAS1_RETURN(uint32_t(NO_SERVER));
        }
        memcpy(g_identity, id, sizeof g_identity);
        g_identity[32] = 0;
        g_identity_known = true;
        RAS1_PRINTF(RAS1_STATE, "Initialized RUL1 local server id: %s", g_identity);
    }
    *out = g_identity;
    RAS1_RETURN(uint32_t(OK));
}

uint32_t GetRule(TreeContext *c, const char *name, uint32_t length, const char **text, uint32_t *text_length)
{
    RAS1_ENTRY();
    char key[NAME_SIZE];
    memset(key, ' ', NAME_SIZE);
    memcpy(key, name, std::min<uint32_t>(length, NAME_SIZE));
    memset(c->work, 0, WORK_SIZE + 2);
    uint32_t reclen = 0;
    KEY1_object_t *f = c->library.object;
    uint32_t st = f ? f->vector->read(c->library.token, f, key, NAME_SIZE, c->work, WORK_SIZE, &reclen)
                    : uint32_t(KEY1_BadHandle);
    // A record longer than the buffer was cut by the read: refused, never
    // decomposed from a part. One shorter than its name holds no predicate.
    if (!st && (reclen > WORK_SIZE || reclen < NAME_SIZE)) {
        jwytrerr(RAS1__scope.epb(), __LINE__, "Rule %.*s record length %u outside %u to %u bytes",
                 (int)std::min<uint32_t>(length, NAME_SIZE), name, reclen, NAME_SIZE, WORK_SIZE);
        st = KEY1_TooLong;
    }
    if (st) {
        uint32_t reason = 0;
        if (f)
            f->vector->reason(c->library.token, f, &reason);
        jwytrerr(RAS1__scope.epb(), __LINE__, "Read error status: %d reason: %d Rule name: %.*s", (int)st,
                 (int)reason, (int)std::min<uint32_t>(length, NAME_SIZE), name);
        RAS1_RETURN(uint32_t(NO_RULE));
    }
    // The length field is written little-endian, as the table's VARCHAR
    // column lays it out.
    auto *b = reinterpret_cast<const unsigned char *>(c->work);
    uint32_t field = uint32_t(b[NAME_SIZE]) | (uint32_t(b[NAME_SIZE + 1]) << 8);
    const RuleServices *rs = services_block();
    if (reclen - NAME_SIZE < field) {
        *text_length = reclen - NAME_SIZE;
        *text = c->work + NAME_SIZE;
        RAS1_PRINTF(RAS1_STATE, "Fixed Char Predicate. Length %d\n", (int)*text_length);
    } else {
        // A length field reaching past the record (by its own two bytes)
        // is read only as far as the record goes.
        *text_length = std::min<uint32_t>(field, reclen >= NAME_SIZE + 2 ? reclen - NAME_SIZE - 2 : 0);
        *text = c->work + NAME_SIZE + 2;
        if (rs && (rs->flags & RS_PREDICATE_UTF8)) {
            RAS1_PRINTF(RAS1_STATE, "Var UTF8 Predicate l'%d %-32.32s\n", (int)*text_length, c->work);
            RAS1_DUMP(RAS1_STATE, *text, *text_length, "predicate");
        } else {
            RAS1_PRINTF(RAS1_STATE, "Var Char Predicate %d %-32.32s\n", (int)*text_length, c->work);
        }
    }
    c->predicate_length = (uint16_t)*text_length;
    RAS1_RETURN(uint32_t(OK));
}

uint32_t name_of(TreeContext *c, const PRS_ExprEntry *e, uint32_t room, char *out, uint32_t *length, uint32_t bad)
{
    const char *text;
    uint16_t len;
    uint32_t prefix;
    if (!PRS_NameAt(c->names, e->left, &text, &len, &prefix) || prefix)
        return bad;
    uint32_t n = std::min<uint32_t>(len, room);
    memcpy(out, text, n);
    out[n] = 0;
    *length = len;
    return 0;
}

uint32_t ProcessFunctionName(TreeContext *c, const void *expr, const PRS_ExprEntry *e, char *out, uint32_t *length)
{
    RAS1_ENTRY();
    // A call's left operand is the leaf that names the function.
    const PRS_ExprEntry *leaf = PRS_ExprAt(expr, e->left);
    uint32_t st = leaf ? name_of(c, leaf, 10, out, length, BAD_FUNCTION_NAME) : uint32_t(BAD_FUNCTION_NAME);
    if (st)
        jwytrerr(RAS1__scope.epb(), __LINE__, "Invalid function name specification, status = %d", (int)st);
    RAS1_RETURN(st);
}

uint32_t ProcessPredicateName(TreeContext *c, const PRS_ExprEntry *e, char *out, uint32_t *length)
{
    RAS1_ENTRY();
    uint32_t st = name_of(c, e, NAME_SIZE, out, length, BAD_RULE_NAME);
    if (st)
        jwytrerr(RAS1__scope.epb(), __LINE__, "Invalid predicate name specification, status = %d", (int)st);
    else
        RAS1_PRINTF(RAS1_STATE, "Processed RuleName l'%d (%.*s)", (int)*length, (int)std::min<uint32_t>(*length, 32),
                    out);
    RAS1_RETURN(st);
}

uint32_t ParsePredicate(TreeContext *c, Node *node, const void *expr, uint32_t element, uint32_t connector)
{
    RAS1_ENTRY();
    const PRS_ExprEntry *e = element ? PRS_ExprAt(expr, element) : nullptr;
    if (!e)
        RAS1_RETURN(uint32_t(OK));
    uint32_t st = 0;
    if (e->op == OP_LPAREN) {
        char name[11];
        uint32_t len = 0;
        st = ProcessFunctionName(c, expr, e, name, &len);
        if (st) {
            jwytrerr(RAS1__scope.epb(), __LINE__, "Process function error, status = %d", (int)st);
            RAS1_RETURN(st);
        }
        Node *leaf = nullptr;
        st = CreateLeaf(c, LEAF_FUNCTION, name, std::min<uint32_t>(len, 10), nullptr, 0, nullptr, 0, nullptr, 0,
                        node, &leaf);
        if (st) {
            jwytrerr(RAS1__scope.epb(), __LINE__, "cannot create leaf rule, status = %d", (int)st);
            RAS1_RETURN(st);
        }
        link_child(node, leaf);
        list_append(root_ext(node)->leaves, leaf, true);
    } else if (e->op == OP_LEAF && e->lattr == ATTR_COLUMN && connector >= 1 && connector <= 3) {
        char name[33];
        uint32_t len = 0;
        st = ProcessPredicateName(c, e, name, &len);
        if (st) {
            jwytrerr(RAS1__scope.epb(), __LINE__, "Process predicate error, status = %d", (int)st);
            RAS1_RETURN(st);
        }
        Node *n = nullptr;
        st = CreateNonLeaf(c, name, std::min<uint32_t>(len, NAME_SIZE), node, &n);
        if (st) {
            jwytrerr(RAS1__scope.epb(), __LINE__, "cannot create nonLeaf rule, status = %d", (int)st);
            RAS1_RETURN(st);
        }
        link_child(node, n);
    } else if (e->op != OP_LEAF && e->op == connector) {
        st = ParsePredicate(c, node, expr, e->left, connector);
        if (!st)
            st = ParsePredicate(c, node, expr, e->right, connector);
        if (st)
            jwytrerr(RAS1__scope.epb(), __LINE__, "Rule predicate error, status = %d", (int)st);
        if (!st && (node->root->option_flags & OPT_SERIAL) && connector != CONNECT_AND) {
            node->root->option_flags &= ~OPT_SERIAL;
            jwytrerr(RAS1__scope.epb(), __LINE__, "AND only allowed for Serial mode processing");
            st = NOT_DESTROYED;
        }
    } else if (e->op != OP_LEAF) {
        st = BAD_CONNECTOR;
        jwytrerr(RAS1__scope.epb(), __LINE__, "Invalid logical connector, status = %d", (int)st);
    } else {
        st = BAD_CONNECTOR;
        jwytrerr(RAS1__scope.epb(), __LINE__, "Rule predicate error, status = %d", (int)st);
    }
    RAS1_RETURN(st);
}

uint32_t statement_type(const char *p, uint32_t length)
{
    if (length < 7)
        return 0;
    if (!memcmp(p, "SELECT ", 7))
        return LEAF_SELECT;
    if (!memcmp(p, "UPDATE ", 7))
        return LEAF_UPDATE;
    if (!memcmp(p, "INSERT ", 7))
        return LEAF_INSERT;
    if (!memcmp(p, "DELETE ", 7))
        return LEAF_DELETE;
    return 0;
}

uint32_t DecomposePredicate(TreeContext *c, Node *node, const char *predicate, uint32_t length)
{
    RAS1_ENTRY();
    const char *identity = nullptr;
    uint32_t st = local_identity(&identity);
    if (st)
        RAS1_RETURN(st);
    if (uint32_t type = statement_type(predicate, length)) {
        Node *leaf = nullptr;
        st = CreateLeaf(c, type, nullptr, 0, predicate, length, nullptr, 0, nullptr, 0, node, &leaf);
        if (st) {
            jwytrerr(RAS1__scope.epb(), __LINE__, "cannot create leaf rule, status = %d", (int)st);
            RAS1_RETURN(st);
        }
        leaf->event_kind = node->event_kind;
        leaf->option_flags = node->option_flags;
        st = CreateRequest(c, predicate, length, identity, (uint32_t)strlen(identity), leaf);
        if (st) {
            jwytrerr(RAS1__scope.epb(), __LINE__, "Cannot create request, status = %d", (int)st);
            RAS1_RETURN(st);
        }
        list_append(root_ext(node)->leaves, leaf, true);
        link_child(node, leaf);
        st = SetLeafParameters(c, leaf);
        if (st)
            jwytrerr(RAS1__scope.epb(), __LINE__, "SetLeafParameters  error. Status = %d\n", (int)st);
        RAS1_RETURN(st);
    }
    // A condition longer than the wrapped statement may carry is refused
    // whole: a cut condition would name other rules than the one written.
    if (length > MAX_CONDITION) {
        jwytrerr(RAS1__scope.epb(), __LINE__, "Rule %s predicate of %u characters exceeds %u", node->name, length,
                 MAX_CONDITION);
        jwytrerr(RAS1__scope.epb(), __LINE__, "SQL syntax/semantic error, status = %d", (int)BAD_SYNTAX);
        RAS1_RETURN(uint32_t(BAD_SYNTAX));
    }
    static const char head[] = "SELECT XXX FROM YYY WHERE ";
    char text[sizeof head + MAX_CONDITION];
    memcpy(text, head, sizeof head - 1);
    memcpy(text + sizeof head - 1, predicate, length);
    uint32_t total = uint32_t(sizeof head - 1 + length);
    text[total] = 0;
    PRS_sqlca ca{};
    void *sqlda_pool = nullptr, *expr = nullptr, *names = nullptr, *vars = nullptr;
    uint32_t root_entry = 0;
    PRS_ParseBlock *pb = nullptr;
    st = PRS_ParseSql(0, nullptr, &ca, text, total, &sqlda_pool, &expr, &names, &vars, &root_entry, &pb);
    if (st) {
        if (pb)
            PRS_DestroySql(pb);
        jwytrerr(RAS1__scope.epb(), __LINE__, "SQL syntax/semantic error, status = %d", (int)BAD_SYNTAX);
        RAS1_RETURN(uint32_t(BAD_SYNTAX));
    }
    c->names = names;
    uint32_t cond = 0;
    bool found = false;
    for (uint32_t i = 1;; ++i) {
        const PRS_ExprEntry *e = PRS_ExprAt(expr, i);
        if (!e)
            break;
        if (e->op == OP_WHERE) {
            cond = e->right;
            found = true;
            break;
        }
    }
    const PRS_ExprEntry *ce = found ? PRS_ExprAt(expr, cond) : nullptr;
    if (!ce || ce->op > 3) {
        st = BAD_OPERATOR;
        jwytrerr(RAS1__scope.epb(), __LINE__, "Invalid logical operator, status = %d", (int)st);
    } else {
        node->connector = ce->op == OP_LEAF ? CONNECT_AND : ce->op;
        st = ParsePredicate(c, node, expr, cond, node->connector);
        if (st)
            jwytrerr(RAS1__scope.epb(), __LINE__, "Rule predicate error, status = %d", (int)st);
    }
    c->names = nullptr;
    uint32_t d = PRS_DestroySql(pb);
    if (d && !st) {
        st = BAD_SYNTAX;
        jwytrerr(RAS1__scope.epb(), __LINE__, "SQL syntax/semantic error, status = %d", (int)st);
    }
    RAS1_RETURN(st);
}

// === leaf requests =================================================================================

uint32_t StatusMapper(uint32_t status, Node *leaf)
{
    RAS1_ENTRY();
    if (!status || !leaf || !is_leaf(leaf) || !distributed(leaf))
        RAS1_RETURN(status);
    LeafExt *x = leaf_ext(leaf);
    if (status >= 150 && status <= 199) {
        char text[300];
        char address[256] = {0};
        const char *spec = x->spec ? x->spec : "";
        // The address is the SOCKET= value of the node's path specification.
        if (const char *s = strstr(spec, "SOCKET=")) {
            s += 7;
            size_t n = strcspn(s, "} ");
            memcpy(address, s, std::min<size_t>(n, sizeof address - 1));
        }
        snprintf(text, sizeof text, "%.*s %s", (int)x->node_name_length, x->node_name, address);
        jwytrerr(RAS1__scope.epb(), __LINE__, "RUL11STM - Remote request communication failed. %s status = %d", text,
                 (int)status);
        jwymswm("JMBRU001", 1, text);
    }
    RAS1_RETURN(status + REMOTE);
}

uint32_t GetPathAttributes(TreeContext *c, LeafExt *x, Node *leaf)
{
    RAS1_ENTRY();
    if (!x->path.object)
        RAS1_RETURN(uint32_t(NO_HANDLE));
    const uint32_t ids[6] = {100, 101, 102, 109, 11, 12};
    x->path_attributes[0] = 6;
    for (int i = 0; i < 6; ++i) {
        x->path_attributes[1 + 2 * i] = ids[i];
        x->path_attributes[2 + 2 * i] = 0;
    }
    uint32_t st = g_client.path_attributes ? g_client.path_attributes(x->path, x->path_attributes) : NOT_AVAILABLE;
    if (st) {
        jwytrerr(RAS1__scope.epb(), __LINE__, "Get Path Attributes error. status %d", (int)st);
        RAS1_RETURN(st);
    }
    if (x->type == LEAF_DISTRIBUTED && x->node_name_length == 4 &&
        (!memcmp(x->node_name, "*HUB", 4) || !memcmp(x->node_name, "*EIB", 4)) && g_host.check_hub_time)
        g_host.check_hub_time(attr_value(x->path_attributes, 109));
    uint32_t f = flags_word(c);
    uint32_t flags = ((f & 0xF) << 16) | (f & 0xFFF0);
    uint32_t level = attr_value(x->path_attributes, 100);
    if (level > 350)
        flags |= 0x2;
    uint32_t platform = attr_value(x->path_attributes, 101);
    flags |= (platform == 1 || platform == 3) ? 0x8 : 0x4;
    if (attr_value(x->path_attributes, 11) == 1)
        flags |= 0x3;
    if (attr_value(x->path_attributes, 12) == 1)
        flags |= 0x30000;
    x->flags = flags;
    if ((flags & 0x10081) == 0x10081) {
        uint32_t dflt_cp = (x->type != LEAF_DISTRIBUTED && (f & 0x8000)) ? c->code_page : 1208;
        uint32_t nls[5] = {2, 9, dflt_cp, 10, c->language};
        if (g_client.path_attributes(x->path, nls) == 0) {
            x->code_page = nls[2];
            x->language = nls[4];
        } else {
            x->code_page = dflt_cp;
            x->language = c->language;
        }
        if (x->type == LEAF_DISTRIBUTED)
            RAS1_PRINTF(RAS1_STATE, "NLS codePage = %d languageid = 0x%.08X set. %.*s info 0x%.08X", (int)x->code_page,
                        x->language, (int)x->node_name_length, x->node_name, x->flags);
        else
            RAS1_PRINTF(RAS1_STATE, "NLS codePage = %d languageid = 0x%.08X set. %s info 0x%.08X", (int)x->code_page,
                        x->language, leaf->name, x->flags);
    }
    RAS1_RETURN(uint32_t(OK));
}

uint32_t CreateRequest(TreeContext *c, const char *statement, uint32_t length, const char *spec,
                       uint32_t spec_length, Node *leaf)
{
    RAS1_ENTRY();
    if (!is_leaf(leaf)) {
        jwytrerr(RAS1__scope.epb(), __LINE__, "Invalid rule node, status = %d", (int)NOT_A_LEAF);
        RAS1_RETURN(uint32_t(NOT_A_LEAF));
    }
    LeafExt *x = leaf_ext(leaf);
    uint32_t a16 = attr_value(c->request_attributes, 16);
    x->mode = a16 ? a16 : 1;
    std::string path_spec(spec, spec_length);
    RAS1_PRINTF(RAS1_STATE, "SQL1_CreatePath with pathSpec = %s\n", path_spec.c_str());
    uint32_t st = g_client.create_path ? g_client.create_path(path_spec.c_str(), &x->path) : NOT_AVAILABLE;
    if (st) {
        x->path = JMB_Handle{};
        RAS1_PRINTF(RAS1_STATE, "SQL1_CreatePath failed with status = %d\n", (int)st);
        st = StatusMapper(st, leaf);
        jwytrerr(RAS1__scope.epb(), __LINE__, "Cannot create SQL path object, status = %d", (int)st);
    }
    const uint32_t *attrs = leaf->attributes;
    if (!st) {
        st = GetPathAttributes(c, x, leaf);
        if (st) {
            st = StatusMapper(st, leaf);
            jwytrerr(RAS1__scope.epb(), __LINE__, "RUL1_CreatePathAttributes error %d status = 0x%.08X", (int)st, st);
        } else if (x->type == LEAF_DISTRIBUTED && attr_value(x->path_attributes, 100) <= 350) {
            attrs = nullptr;
        }
    }
    if (!st) {
        st = g_client.create_plan ? g_client.create_plan(x->path, statement, length, &x->plan) : NOT_AVAILABLE;
        if (st) {
            x->plan = JMB_Handle{};
            RAS1_PRINTF(RAS1_STATE, "SQL1_CreateAccessPlan failed with status = %d\n", (int)st);
            st = StatusMapper(st, leaf);
            jwytrerr(RAS1__scope.epb(), __LINE__, "Cannot create access plan, status = %d", (int)st);
        }
    }
    if (!st) {
        uint32_t kind = COMPLETE_LOCAL;
        completion_t routine = [](uint32_t status, void *arg) { RUL11AEX(status, arg); };
        void *argument = leaf;
        bool remote = x->type == LEAF_DISTRIBUTED && x->spec_length >= 3 && !memcmp(x->spec, "NCS", 3);
        if (x->type == LEAF_DISTRIBUTED && !remote) {
            RAS1_PRINTF(RAS1_STATE, "Local Distrib. Request\n");
            x->mode = COMPLETE_LOCAL;
        } else if (remote) {
            if (g_host.mark_dist_path)
                g_host.mark_dist_path(x->path);
            if (x->mode == 1) {
                RAS1_PRINTF(RAS1_STATE, "Remote Synch. Distrib. Request - %p/%08X\n", x->path.object, x->path.check);
                kind = COMPLETE_SYNC;
                routine = nullptr;
                argument = nullptr;
            } else {
                kind = COMPLETE_REMOTE;
                routine = [](uint32_t status, void *arg) { RedriveDistRequest(status, uint32_t(uintptr_t(arg))); };
                argument = reinterpret_cast<void *>(uintptr_t(x->alias));
                RAS1_PRINTF(RAS1_STATE, "Remote Async. Distrib. Request - %p/%08X\n", x->path.object, x->path.check);
                RAS1_PRINTF(RAS1_STATE, "RUL11RDR = %p\n", reinterpret_cast<void *>(&RedriveDistRequest));
            }
        } else {
            x->mode = COMPLETE_LOCAL;
        }
        st = g_client.create_request ? g_client.create_request(x->path, kind, routine, argument, x->plan, attrs,
                                                                &x->sql_request, &x->object)
                                     : NOT_AVAILABLE;
        if (st) {
            x->sql_request = JMB_Handle{};
            x->object = JMB_Handle{};
            RAS1_PRINTF(RAS1_STATE, "SQL1_CreateRequest failed with status = %d\n", (int)st);
            st = StatusMapper(st, leaf);
            jwytrerr(RAS1__scope.epb(), __LINE__, "Cannot create request, status = %d", (int)st);
        }
    }
    if (st) {
        if (x->type == LEAF_DISTRIBUTED && x->alias) {
            ANC1_ReleaseAlias(x->alias);
            x->alias = 0;
        }
        if (x->plan.object) {
            uint32_t d = g_client.drop_plan(x->plan);
            if (d)
                jwytrerr(RAS1__scope.epb(), __LINE__, "Drop Plan Status 0x%.08X return status 0x%.08X", d, st);
            x->plan = JMB_Handle{};
        }
        if (x->path.object) {
            uint32_t d = g_client.drop_path(x->path);
            if (d)
                jwytrerr(RAS1__scope.epb(), __LINE__, "Drop Path Status 0x%.08X return status 0x%.08X", d, st);
            x->path = JMB_Handle{};
        }
    }
    RAS1_RETURN(st);
}

uint32_t SetLeafParameters(TreeContext *c, Node *leaf)
{
    RAS1_ENTRY();
    JMB_Handle ds{};
    if (!is_leaf(leaf) || !leaf_ext(leaf)->sql_request.object || !g_client.server_request ||
        g_client.server_request(leaf_ext(leaf)->sql_request, &ds) != 0) {
        jwytrerr(RAS1__scope.epb(), __LINE__, "RUL11SEP - Invalid Request Handle Detected ");
        RAS1_RETURN(uint32_t(STALE));
    }
    Node *root = leaf->root;
    uint32_t st = g_host.put_parm ? g_host.put_parm(ds, "RULENAME", 8, leaf->name, (uint16_t)strlen(leaf->name))
                                  : NOT_AVAILABLE;
    if (!st)
        st = g_host.put_parm(ds, "RULEROOT", 8, root->name, (uint16_t)strlen(root->name));
    if (st) {
        jwytrerr(RAS1__scope.epb(), __LINE__, "RUL11SLP - Request  Put ParmA error. Status = %d\n", (int)st);
        RAS1_RETURN(st);
    }
    RAS1_PRINTF(RAS1_STATE, "Set Leaf ParmA %s = %s , %s = %s", "RULENAME", leaf->name, "RULEROOT", root->name);
    if (distributed(leaf) || strcmp(c->table_name, "TADVISOR") != 0)
        RAS1_RETURN(uint32_t(OK));
    uint32_t intv = interval_of(c);
    bool current_y = c->current_attr.name && c->current_attr.value_length >= 1 && c->current_attr.value[0] == 'Y';
    if (intv != 99999 && !current_y)
        RAS1_RETURN(uint32_t(OK));
    auto copy = [&](const Parm &p, const char *label) {
        uint32_t s = g_host.put_parm_ext ? g_host.put_parm_ext(ds, p) : NOT_AVAILABLE;
        if (s || RAS1_ON(RAS1_INPUT))
            RAS1_Printf(RAS1__scope.epb(), __LINE__, "%s leaf ParmA status %d intv %d Name %.*s Value %.*s\n", label,
                        (int)s, (int)intv, (int)p.name_length, p.name, (int)p.value_length, p.value);
        return s;
    };
    if (current_y)
        st = copy(c->current_attr, "Put CurrentAttr");
    if (c->node_list.name)
        st = copy(c->node_list, "Put Nodelist");
    RAS1_RETURN(st);
}

bool utf8_type(int t) { return t == 1018 || t == 1019 || t == 1022 || t == 1023; }
int plain_of(int t) { return t == 1018 ? 448 : t == 1022 ? 452 : t == 1019 ? 449 : t == 1023 ? 453 : -1; }

uint32_t SetupRequest(const JMB_Handle &, Node *root, sqlda *global)
{
    RAS1_ENTRY();
    if (!root)
        RAS1_RETURN(uint32_t(STALE));
    RootExt *rx = root_ext(root);
    TreeContext *c = rx->ctx;
    uint32_t st = 0;
    for (Node *l = list_next(rx->leaves, nullptr, true); l; l = list_next(rx->leaves, l, true)) {
        LeafExt *x = leaf_ext(l);
        st = CreateRequest(c, x->statement, x->statement_length, x->spec, x->spec_length, l);
        if (st) {
            jwytrerr(RAS1__scope.epb(), __LINE__, "Cannot create request, status = %d", (int)st);
            RAS1_RETURN(st);
        }
    }
    Node *first = list_next(rx->leaves, nullptr, true);
    if (!first || !global || global->sqln == 0)
        RAS1_RETURN(uint32_t(OK));
    uint32_t f = flags_word(c);
    if ((f & 0x81) == 0x81 && global->sqln == global->sqld) {
        bool shared = false, translate = false;
        for (Node *l = first; l; l = list_next(rx->leaves, l, true)) {
            LeafExt *x = leaf_ext(l);
            sqlda *in = nullptr;
            if (!g_client.input_sqlda || g_client.input_sqlda(x->sql_request, &in) != 0 || !in) {
                jwytrerr(RAS1__scope.epb(), __LINE__, "Cannot get input SQLDA, status = %d", (int)STALE);
                RAS1_RETURN(uint32_t(STALE));
            }
            x->input = in;
            if (in->sqln != global->sqln || in->sqld != global->sqld) {
                jwytrerr(RAS1__scope.epb(), __LINE__,
                         "Input Sqlvar counts are incompatible. sqln=%d/%d sqld=%d/%d %.*s at %.*s. status %d. info 0x%.08X",
                         in->sqln, global->sqln, in->sqld, global->sqld, 8, "", (int)x->node_name_length, x->node_name,
                         (int)BAD_SQLDA, x->flags);
                RAS1_RETURN(uint32_t(BAD_SQLDA));
            }
            for (int i = 0; i < global->sqld; ++i) {
                sqlvar &g = global->sqlvar[i], &v = in->sqlvar[i];
                if (g.sqllen == v.sqllen && g.sqltype == v.sqltype) {
                    if (shared)
                        v.sqldata = g.sqldata;
                    else
                        g.sqldata = v.sqldata;
                } else if (g.sqllen == v.sqllen && plain_of(g.sqltype) == v.sqltype && !(x->flags & 0x1)) {
                    translate = true;
                } else {
                    jwytrerr(RAS1__scope.epb(), __LINE__,
                             "Column %.*s len=%d type=%d is incompatible with Column %.*s len=%d type=%d at %.*s. status %d info 0x%.08X",
                             (int)g.sqlnamel, g.sqlname, g.sqllen, g.sqltype, (int)v.sqlnamel, v.sqlname, v.sqllen,
                             v.sqltype, (int)x->node_name_length, x->node_name, (int)BAD_SQLDA, x->flags);
                    RAS1_RETURN(uint32_t(BAD_SQLDA));
                }
            }
            if (!shared && !translate)
                shared = true;
            if (shared)
                x->global_input = global;
            translate = false;
        }
        if (!shared) {
            int32_t size = 0;
            for (int i = 0; i < global->sqld; ++i)
                if (utf8_type(global->sqlvar[i].sqltype))
                    size += std::max<int32_t>(global->sqlvar[i].sqlmlen, global->sqlvar[i].sqllen);
            char *area = size >= 1 ? static_cast<char *>(take(c, (size_t)size)) : nullptr;
            if (!area) {
                jwytrerr(RAS1__scope.epb(), __LINE__, "Sqlda data area allocation error. size %d status %d.", size,
                         (int)NO_AREA);
                RAS1_RETURN(uint32_t(NO_AREA));
            }
            for (int i = 0; i < global->sqld; ++i)
                if (utf8_type(global->sqlvar[i].sqltype)) {
                    global->sqlvar[i].sqldata = area;
                    area += std::max<int32_t>(global->sqlvar[i].sqlmlen, global->sqlvar[i].sqllen);
                }
            LeafExt *fx = leaf_ext(first);
            fx->global_input = global;
            for (int i = 0; i < global->sqld; ++i)
                if (!(utf8_type(global->sqlvar[i].sqltype) && fx->input->sqlvar[i].sqltype != global->sqlvar[i].sqltype))
                    fx->input->sqlvar[i].sqldata = global->sqlvar[i].sqldata;
            for (Node *l = first; l; l = list_next(rx->leaves, l, true)) {
                LeafExt *x = leaf_ext(l);
                if (!x->global_input)
                    x->global_input = global;
                for (int i = 0; i < global->sqld; ++i)
                    if (x->input->sqlvar[i].sqltype == global->sqlvar[i].sqltype)
                        x->input->sqlvar[i].sqldata = global->sqlvar[i].sqldata;
            }
        }
        RAS1_RETURN(uint32_t(OK));
    }
    LeafExt *fx = leaf_ext(first);
    sqlda *in = nullptr;
    if (!g_client.input_sqlda || g_client.input_sqlda(fx->sql_request, &in) != 0 || !in) {
        jwytrerr(RAS1__scope.epb(), __LINE__, "Cannot get input SQLDA, status = %d", (int)STALE);
        RAS1_RETURN(uint32_t(STALE));
    }
    if (global->sqld != 0) {
        RAS1_PRINTF(RAS1_STATE, "Global Input Sqln/d counts are not equal.  %.9s sqln=%d/%d sqld=%d/%d info 0x%.08X %.*s",
                    (f & 0x1) ? "NLS Table" : "", global->sqln, in->sqln, global->sqld, in->sqld, fx->flags,
                    (int)fx->node_name_length, fx->node_name);
        global->sqld = 0;
    }
    fx->input = in;
    fx->global_input = global;
    for (int i = 0; i < in->sqld && i < global->sqln; ++i) {
        sqlvar &g = global->sqlvar[i], &v = in->sqlvar[i];
        g.sqldata = v.sqldata;
        g.sqllen = v.sqllen;
        g.sqlmlen = std::max(v.sqllen, v.sqlmlen);
        g.sqltype = v.sqltype;
        global->sqld++;
    }
    for (Node *l = list_next(rx->leaves, first, true); l; l = list_next(rx->leaves, l, true)) {
        LeafExt *x = leaf_ext(l);
        sqlda *li = nullptr;
        if (g_client.input_sqlda(x->sql_request, &li) != 0 || !li) {
            jwytrerr(RAS1__scope.epb(), __LINE__, "Cannot get input SQLDA, status = %d", (int)STALE);
            RAS1_RETURN(uint32_t(STALE));
        }
        x->input = li;
        x->global_input = global;
        for (int i = 0; i < li->sqln && i < global->sqld; ++i) {
            li->sqlvar[i].sqldata = global->sqlvar[i].sqldata;
            li->sqlvar[i].sqllen = global->sqlvar[i].sqllen;
            li->sqlvar[i].sqltype = global->sqlvar[i].sqltype;
        }
    }
    RAS1_RETURN(uint32_t(OK));
}

uint32_t DestroyRequest(TreeContext *, Node *leaf)
{
    RAS1_ENTRY();
    if (!is_leaf(leaf)) {
        jwytrerr(RAS1__scope.epb(), __LINE__, "Invalid rule node, status = %d", (int)NOT_A_LEAF);
        RAS1_RETURN(uint32_t(NOT_A_LEAF));
    }
    LeafExt *x = leaf_ext(leaf);
    if (x->type == LEAF_DISTRIBUTED && x->alias) {
        // Released before the leaf's storage can go: a late remote
        // completion then converts nothing.
        ANC1_ReleaseAlias(x->alias);
        x->alias = 0;
    }
    if (x->sql_request.object) {
        uint32_t st = g_client.destroy_request(x->sql_request);
        if (st) {
            st = StatusMapper(st, leaf);
            jwytrerr(RAS1__scope.epb(), __LINE__, "Cannot destroy request, status = %d", (int)st);
            RAS1_RETURN(st);
        }
        x->sql_request = JMB_Handle{};
        x->object = JMB_Handle{};
    }
    if (x->plan.object) {
        uint32_t st = g_client.drop_plan(x->plan);
        if (st) {
            jwytrerr(RAS1__scope.epb(), __LINE__, "RUL11DRQ - Drop Plan error %d.\n", (int)st);
            RAS1_RETURN(uint32_t(OK));
        }
        x->plan = JMB_Handle{};
    }
    if (x->path.object) {
        uint32_t st = g_client.drop_path(x->path);
        if (st)
            jwytrerr(RAS1__scope.epb(), __LINE__, "RUL11DRQ - Drop Path error %d.\n", (int)st);
        x->path = JMB_Handle{};
    }
    RAS1_RETURN(uint32_t(OK));
}

// === evaluation ====================================================================================

// The tree lock as a scope: taken unless the caller holds it.
class TreeLock {
public:
    TreeLock(RAS1_epb_t *epb, RootExt *x, bool held) : epb_(epb), x_(x), mine_(!held)
    {
        uint32_t cls = RAS1_Classes(epb_);
        if (mine_) {
            if (cls & RAS1_DETAIL)
                RAS1_Printf(epb_, __LINE__, "Getlock       %p flags %08x", (void *)&x_->mutex, tree_flags(x_));
            pthread_mutex_lock(&x_->mutex);
            __atomic_or_fetch(&x_->tree_flags, TF_LOCKED, __ATOMIC_ACQ_REL);
            if (cls & RAS1_DETAIL)
                RAS1_Printf(epb_, __LINE__, "Locked        %p flags %08x", (void *)&x_->mutex, tree_flags(x_));
        } else if (cls & RAS1_DETAIL) {
            RAS1_Printf(epb_, __LINE__, "Caller locked %p flags %08x", (void *)&x_->mutex, tree_flags(x_));
        }
    }
    ~TreeLock()
    {
        if (!mine_)
            return;
        __atomic_and_fetch(&x_->tree_flags, ~TF_LOCKED, __ATOMIC_ACQ_REL);
        pthread_mutex_unlock(&x_->mutex);
        if (RAS1_Classes(epb_) & RAS1_DETAIL)
            RAS1_Printf(epb_, __LINE__, "LockReleased  %p flags %08x", (void *)&x_->mutex, tree_flags(x_));
    }
    TreeLock(const TreeLock &) = delete;
    TreeLock &operator=(const TreeLock &) = delete;
private:
    RAS1_epb_t *epb_;
    RootExt *x_;
    bool mine_;
};

// A caller inside the tree, counted so that destruction waits for it.
class InFlight {
public:
    explicit InFlight(RootExt *x) : x_(x) { __atomic_add_fetch(&x_->in_flight, 1, __ATOMIC_ACQ_REL); }
    ~InFlight()
    {
        pthread_mutex_lock(&x_->mutex);
        if (__atomic_sub_fetch(&x_->in_flight, 1, __ATOMIC_ACQ_REL) == 0)
            pthread_cond_broadcast(&x_->cond);
        pthread_mutex_unlock(&x_->mutex);
    }
    InFlight(const InFlight &) = delete;
    InFlight &operator=(const InFlight &) = delete;
private:
    RootExt *x_;
};

bool destroying(RootExt *x) { return __atomic_load_n(&x->tree_flags, __ATOMIC_ACQUIRE) & TF_DESTROY; }

uint32_t Reset(Node *node)
{
    if (node->slots)
        memset(node->slots, 0, sizeof(uint32_t) * node->slot_count);
    node->n_count = 0;
    uint32_t st = 0;
    for (Node *ch = list_next(node->children, nullptr, false); ch && !st; ch = list_next(node->children, ch, false)) {
        if (ch->kind == KIND_LEAF)
            break;
        st = Reset(ch);
    }
    return st;
}

uint32_t ResetSamples(uint32_t, Node *node) { return node ? Reset(node) : uint32_t(STALE); }

uint32_t ResetCursor(uint32_t check, void *object)
{
    // The object's own operations table: slot 6 (after its count word).
    if (!object)
        return STALE;
    auto *head = static_cast<const JMB_ObjectHead *>(object);
    auto *cls = *reinterpret_cast<const uintptr_t *const *>(head + 1);
    auto *ops = reinterpret_cast<const uintptr_t *>(cls[1]);
    auto fn = reinterpret_cast<uint32_t (*)(uint32_t, void *)>(ops[6]);
    uint32_t st = fn ? fn(check, object) : 0;
    return st ? StatusMapper(st, nullptr) : 0;
}

uint32_t Fetch(uint32_t check, void *object, void *argument)
{
    if (!object)
        return STALE;
    auto *head = static_cast<const JMB_ObjectHead *>(object);
    auto *cls = *reinterpret_cast<const uintptr_t *const *>(head + 1);
    auto *ops = reinterpret_cast<const uintptr_t *>(cls[1]);
    auto fn = reinterpret_cast<uint32_t (*)(uint32_t, void *, void *)>(ops[7]);
    uint32_t st = fn ? fn(check, object, argument) : 0;
    return st ? StatusMapper(st, nullptr) : 0;
}

const char *leaf_label(Node *leaf)
{
    if (distributed(leaf))
        return "Dist. Req.";
    return leaf->event_kind == EV_DELTA ? "Delta Leaf" : leaf->event_kind == EV_EVENT ? "Event Leaf" : "      Leaf";
}

const char *node_label(Node *n) { return n->event_kind == EV_DELTA ? "Delta Node" : "Event Node"; }
const char *connector_text(Node *n) { return n->connector == CONNECT_AND ? " AND" : " OR "; }

uint32_t Delta(Node *root, uint32_t *changed)
{
    RAS1_ENTRY();
    *changed = 0;
    uint32_t rc = NOT_OCCURRED;
    if (all_slots_set(root)) {
        if (root->state == 'Y' && !(root->option_flags & OPT_DELTAOR)) {
            rc = NOT_OCCURRED;
        } else {
            if (root->state == 'Y')
                RAS1_PRINTF(RAS1_STATE, "DeltaOR %s Occuring state remains Y\n", root->name);
            else
                RAS1_PRINTF(RAS1_STATE, "Delta %s Occuring State Change to Y\n", root->name);
            root->state = 'Y';
            *changed = 1;
            rc = 0;
        }
    } else {
        uint32_t slot = root->connector == CONNECT_AND && root->reporter ? root->reporter - 1 : 0;
        bool reporter_clear = !root->slots || slot >= root->slot_count || !root->slots[slot];
        if (reporter_clear && root->state != 'N') {
            root->state = 'N';
            *changed = 1;
            rc = 0;
            RAS1_PRINTF(RAS1_STATE, "Delta %s Occuring State Change to N\n", root->name);
        }
    }
    if (rc == NOT_OCCURRED) {
        char s[2] = {root->state, 0};
        RAS1_PRINTF(RAS1_STATE, "Delta %s No State Change. State= %s\n", root->name, s);
    }
    RAS1_RETURN(rc);
}

// The occurrence: recorded under the tree lock; the owner itself is
// resumed by the caller that took the lock, once it has released it
// (resume_owner): resuming takes the owner's request and view locks, and
// the owner's view thread takes the tree lock while holding its view lock.
void resume(RAS1_epb_t *epb, Node *root, uint32_t status)
{
    RootExt *x = root_ext(root);
    x->resume_pending = 1;
    const char *label = root->event_kind == EV_DELTA ? "DELTA ROOT" : "EVENT ROOT";
    if (status)
        RAS1_Printf(epb, __LINE__, "%s %s Resuming Sample to report Open Error %d.\n", label, root->name, (int)status);
    else if (RAS1_Classes(epb) & RAS1_STATE)
        RAS1_Printf(epb, __LINE__, "%s %s has occured. Resuming Sample.\n", label, root->name);
    time_t now = time(nullptr);
    struct tm lt;
    localtime_r(&now, &lt);
    char text[64];
    snprintf(text, sizeof text, "%2.2d%2.2d%4.4d", lt.tm_mon + 1, lt.tm_mday, lt.tm_year + 1900);
    memcpy(x->date, text, 8);
    x->date[8] = 0;
    snprintf(text, sizeof text, "%2.2d:%2.2d:%2.2d", lt.tm_hour, lt.tm_min, lt.tm_sec);
    memcpy(x->time, text, 8);
    x->time[8] = 0;
    if (RAS1_Classes(epb) & RAS1_STATE)
        RAS1_Printf(epb, __LINE__, "%s %s has occured at %.8s %.8s\n", label, root->name, x->date, x->time);
    x->sample_state = 1;
    __atomic_store_n(&x->resume_due, 1u, __ATOMIC_RELEASE);
}

// Resumes the owner's sample (without the tree lock): through the request's
// TakeSample when the tree has an interval, through the view's
// RedriveSample without one.
void resume_owner(RAS1_epb_t *epb, RootExt *x)
{
    if (!__atomic_exchange_n(&x->resume_due, 0u, __ATOMIC_ACQ_REL) || destroying(x))
        return;
    TreeContext *c = x->ctx;
    uint32_t st;
    if (interval_of(c) == 0)
        st = g_host.redrive_sample ? g_host.redrive_sample(c->view, 0) : NOT_AVAILABLE;
    else
        st = g_host.take_sample ? g_host.take_sample(c->request, 0x4080) : NOT_AVAILABLE;
    if (st == IN_PROGRESS || st == 605) {
        jwytrnot(epb, __LINE__, 20, "TakeSample already in Progress. Sample has already resumed. Status %d Request %p",
                 (int)st, c->request.object);
        st = 0;
    }
    if (st)
        jwytrerr(epb, __LINE__, "Cannot take sample, status = %d", (int)st);
}

uint32_t RootIdentify(uint32_t status, Node *root, uint32_t)
{
    RAS1_ENTRY();
    RootExt *x = root_ext(root);
    bool occurred = status != 0;
    uint32_t answer = 0;
    const char *label = root->event_kind == EV_DELTA ? "DELTA ROOT" : "EVENT ROOT";
    bool delta = root->event_kind == EV_DELTA;
    if (!occurred) {
        if (all_slots_set(root)) {
            if (!delta) {
                occurred = true;
            } else if (x->sample_state == 1) {
                RAS1_PRINTF(RAS1_STATE, "%s %s has already occurred identify abandoned.\n", label, root->name);
                answer = NOT_OCCURRED;
            } else {
                uint32_t changed = 0;
                answer = Delta(root, &changed);
                occurred = changed != 0;
            }
        } else if (!delta) {
            answer = NOT_OCCURRED;
        } else if (x->sample_state == 1) {
            RAS1_PRINTF(RAS1_STATE, "%s %s has already occurred identify abandoned.\n", label, root->name);
            answer = NOT_OCCURRED;
        } else if (root->connector == CONNECT_AND || root->n_count >= root->child_count) {
            uint32_t changed = 0;
            answer = Delta(root, &changed);
            occurred = changed != 0;
        } else {
            RAS1_PRINTF(RAS1_STATE, "%s %s Cannot be identified yet. %d of %d NON event(s).\n", label, root->name,
                        (int)root->n_count, (int)root->child_count);
            answer = NOT_OCCURRED;
        }
    }
    if (occurred && answer == 0 && !destroying(x)) {
        if (x->sample_state == 1) {
            if (status)
                RAS1_PRINTF(RAS1_STATE, "%s %s has already resummed Open error %d abandoned.\n", label, root->name,
                            (int)status);
            else
                RAS1_PRINTF(RAS1_STATE, "%s %s has already occurred identify abandoned.\n", label, root->name);
        } else {
            resume(RAS1__scope.epb(), root, status);
        }
    } else if (destroying(x)) {
        RAS1_PRINTF(RAS1_STATE, "%s %s Abandoned - Destroy in Progress.", label, root->name);
    } else {
        uint32_t set = 0;
        for (uint32_t i = 0; root->slots && i < root->slot_count; ++i)
            set += root->slots[i] ? 1 : 0;
        RAS1_PRINTF(RAS1_STATE, "%s %s Identified as NOEVENT. %d of %d event(s).\n", label, root->name, (int)set,
                    (int)root->slot_count);
        if (answer == 0)
            answer = NOT_OCCURRED;
    }
    RAS1_RETURN(answer);
}

uint32_t NodeIdentify(uint32_t status, Node *node, uint32_t)
{
    RAS1_ENTRY();
    Node *parent = node->parent;
    if (!parent || !node->slots || node->slot_count == 0)
        RAS1_RETURN(uint32_t(NOT_OCCURRED));
    const char *label = node_label(node);
    uint32_t pslot = parent->connector == CONNECT_AND ? node->index - 1 : 0;
    if (!parent->slots || pslot >= parent->slot_count)
        RAS1_RETURN(uint32_t(NOT_OCCURRED));
    if (status) {
        RAS1_PRINTF(RAS1_STATE, "%s %s Identified with Open Error %d.\n", label, node->name, (int)status);
        parent->slots[0] = 0;
        parent->reporter = node->index;
        RAS1_RETURN(identify(parent, status, 1));
    }
    uint32_t set = 0;
    for (uint32_t i = 0; i < node->slot_count; ++i)
        set += node->slots[i] ? 1 : 0;
    if (set == node->slot_count) {
        parent->slots[pslot] = 1;
        RAS1_PRINTF(RAS1_STATE, "%s %s of %s %s Identified with %d of %d event(s).\n", label, node->name, parent->name,
                    connector_text(parent), (int)set, (int)node->slot_count);
        parent->reporter = node->index;
        RAS1_RETURN(identify(parent, 0, 1));
    }
    if (node->event_kind != EV_DELTA) {
        RAS1_PRINTF(RAS1_STATE, "%s %s of %s has not occured. %d of %d event(s).\n", label, node->name, parent->name,
                    (int)set, (int)node->slot_count);
        RAS1_RETURN(uint32_t(NOT_OCCURRED));
    }
    uint32_t rslot = node->connector == CONNECT_AND && node->reporter ? node->reporter - 1 : 0;
    if (rslot < node->slot_count && node->slots[rslot]) {
        RAS1_PRINTF(RAS1_STATE, "%s %s of %s has not occured. %d of %d event(s).\n", label, node->name, parent->name,
                    (int)set, (int)node->slot_count);
        RAS1_RETURN(uint32_t(NOT_OCCURRED));
    }
    if (parent->connector == CONNECT_AND) {
        parent->slots[pslot] = 0;
        parent->reporter = node->index;
    } else if (!parent->slots[0]) {
        parent->reporter = node->index;
    }
    bool stopped = node->connector == CONNECT_AND ? node->n_count == 1 : node->n_count == node->child_count;
    if (!stopped)
        RAS1_RETURN(uint32_t(NOT_OCCURRED));
    if (parent->connector == CONNECT_AND && parent->n_count != 0) {
        parent->n_count++;
        RAS1_PRINTF(RAS1_STATE, "%s %s %dN/%d is already N event %s/%dN/%d abandoned. root %s\n", label, node->name,
                    (int)node->n_count, (int)node->child_count, parent->name, (int)parent->n_count,
                    (int)parent->child_count, node->root->name);
        RAS1_RETURN(uint32_t(NOT_OCCURRED));
    }
    if (parent->connector != CONNECT_AND && parent->n_count + 1 < parent->child_count) {
        parent->n_count++;
        RAS1_PRINTF(RAS1_STATE, "%s %s %dN/%d is not a N event yet by %s/%dN/%d %s\n", label, node->name,
                    (int)node->n_count, (int)node->child_count, parent->name, (int)parent->n_count,
                    (int)parent->child_count, node->root->name);
        RAS1_RETURN(uint32_t(NOT_OCCURRED));
    }
    parent->n_count++;
    RAS1_PRINTF(RAS1_STATE, "%s %s %dN/%d is a N EVENT by %s/%dN/%d %s\n", label, node->name, (int)node->n_count,
                (int)node->child_count, parent->name, (int)parent->n_count, (int)parent->child_count,
                node->root->name);
    RAS1_RETURN(identify(parent, 0, 1));
}

uint32_t identify_leaf(uint32_t status, Node *leaf, uint32_t flags)
{
    RAS1_ENTRY_NAMED("LeafIdentify");
    RootExt *rx = root_ext(leaf);
    LeafExt *x = leaf_ext(leaf);
    if (!(flags & 1) && destroying(rx)) {
        RAS1_PRINTF(RAS1_STATE, "Leaf Identify Abandoned - Destroy in Progress detected. %p", (void *)leaf);
        RAS1_RETURN(uint32_t(OK));
    }
    TreeLock lock(RAS1__scope.epb(), rx, flags & 1);
    uint32_t result = 0;
    if (destroying(rx)) {
        RAS1_PRINTF(RAS1_STATE, "Leaf Identify Abandoned - Destroy in Progress detected. %p", (void *)leaf);
        x->state = LEAF_IDLE;
        RAS1_RETURN(result);
    }
    TreeContext *c = rx->ctx;
    Node *parent = leaf->parent;
    const char *label = leaf_label(leaf);
    x->open_status = status;
    bool error_case = false, have_rows = false;
    uint32_t rows = 0;
    if (!parent) {
        jwytrerr(RAS1__scope.epb(), __LINE__, "Bad parent rule node, status = %d", (int)ABEND);
        x->state = LEAF_IDLE;
        RAS1_RETURN(uint32_t(ABEND));
    }
    if (status == 0 || status == OPEN_RUNNING) {
        if (g_client.read_result)
            g_client.read_result(x->object, &x->result);
        if (!distributed(leaf))
            have_rows = g_client.row_count && g_client.row_count(x->object, &rows) == 0;
        else
            have_rows = true;
        if (have_rows && !distributed(leaf) && rows == 0 && leaf->event_kind == EV_EVENT && interval_of(c) == 0 &&
            (leaf->option_flags & OPT_PACING)) {
            error_case = true;
            jwytrerr(RAS1__scope.epb(), __LINE__, "%s %s identified with a Logic Error %d.  No event with No Interval.",
                     label, parent->name, (int)NOT_OCCURRED);
            if (leaf->attributes) {
                uint32_t o = attr_value(leaf->attributes, 84);
                const char *kind = (o & 0x420000) == 0x420000 ? "PERSIST" : (o & 0x210000) == 0x210000 ? "PACING " : "";
                jwytrerr(RAS1__scope.epb(), __LINE__, "%s Rows=%d options=0x%08X count=%d basis=%d pacing=%d", kind,
                         (int)rows, o, (int)attr_value(leaf->attributes, 85), (int)attr_value(leaf->attributes, 86),
                         (int)attr_value(leaf->attributes, 87));
            }
            if (parent->slots)
                parent->slots[0] = 1;
            parent->reporter = leaf->index;
            identify(parent, NOT_OCCURRED, 1);
        }
    } else {
        error_case = true;
        jwytrerr(RAS1__scope.epb(), __LINE__, "RUL11LID - %s %s identify  with Open Error %d.\n", label, parent->name,
                 (int)status);
        RAS1_PRINTF(RAS1_STATE, "%s %s for %s identify  with Open Error %d.\n", label, leaf->name, parent->name,
                    (int)status);
        if (parent->slots)
            parent->slots[0] = 1;
        parent->reporter = leaf->index;
        identify(parent, status, 1);
    }
    bool no_rows = false;
    if (!error_case && have_rows) {
        if (rows > 0 || distributed(leaf)) {
            RAS1_PRINTF(RAS1_STATE, "%s %s of %s Identified with %d rows.\n", label, leaf->name, parent->name, (int)rows);
            if (parent->slots)
                parent->slots[0] = 1;
            parent->reporter = leaf->index;
            identify(parent, 0, 1);
        } else if (leaf->event_kind == EV_DELTA) {
            no_rows = true;
            RAS1_PRINTF(RAS1_STATE, "%s %s of %s Identified with No rows.\n", label, leaf->name, parent->name);
            parent->n_count++;
            if (parent->slots)
                parent->slots[0] = 0;
            parent->reporter = leaf->index;
            identify(parent, 0, 1);
        } else {
            no_rows = true;
            RAS1_PRINTF(RAS1_STATE, "%s %s of %s Not identified (No Rows)\n", label, leaf->name, parent->name);
        }
    } else {
        uint32_t state = 0;
        uint32_t s = g_client.object_state ? g_client.object_state(x->object, &state) : uint32_t(ABEND);
        if (s == 0 && state == 514) {
            result = 0;
        } else {
            result = s ? uint32_t(ABEND) : StatusMapper(status, leaf);
            if (result)
                jwytrerr(RAS1__scope.epb(), __LINE__, "Cannot get SQL object attribute, status = %d", (int)result);
        }
    }
    Node *root = leaf->root;
    if ((root->option_flags & OPT_SERIAL) && rx->serial_leaf) {
        if (no_rows || error_case) {
            RAS1_PRINTF(RAS1_STATE, "Processing for rule:  %s of %s resetting - no rows returned\n", leaf->name,
                        root->name);
            rx->serial_leaf = nullptr;
        } else {
            Node *next = list_next(rx->leaves, rx->serial_leaf, true);
            if (!next) {
                rx->serial_leaf = nullptr;
                RAS1_PRINTF(RAS1_STATE, "Processing for rule:  %s of %s resetting - Serial mode complete.\n",
                            leaf->name, root->name);
            } else if (next == leaf) {
                jwytrnot(RAS1__scope.epb(), __LINE__, 20,
                         "%s of %s resetting - next serial leaf node was invalid x%.08x x%.08x x%.08x", leaf->name,
                         root->name, (unsigned)(uintptr_t)leaf, (unsigned)(uintptr_t)rx->serial_leaf,
                         (unsigned)(uintptr_t)next);
                rx->serial_leaf = nullptr;
            } else {
                RAS1_PRINTF(RAS1_STATE, "%s of %s successful Serial mode continues\n", leaf->name, root->name);
                x->state = LEAF_IDLE;
                root->cls->ops->process(0, root, 1);
            }
        }
    }
    x->state = LEAF_IDLE;
    RAS1_RETURN(result);
}

uint32_t LeafIdentify(uint32_t status, Node *leaf, uint32_t flags)
{
    uint32_t rc = identify_leaf(status, leaf, flags);
    if (!(flags & 1)) {
        static RAS1_epb_t epb = {&RAS1__unit, "LeafIdentify", 12, __LINE__, &RAS1__unit_sync, RAS1_PUBLIC, 0, 0};
        resume_owner(&epb, root_ext(leaf));
    }
    return rc;
}

// Copies (or translates) the global input values into a leaf before its open.
uint32_t fill_input(TreeContext *c, LeafExt *x)
{
    RAS1_ENTRY_NAMED("ProcessRuleTree");
    sqlda *g = x->global_input, *in = x->input;
    if (!g || !in)
        RAS1_RETURN(uint32_t(OK));
    uint32_t f = flags_word(c);
    int n = std::min<int>(g->sqld, in->sqln);
    if ((f & 0x81) != 0x81) {
        RAS1_PRINTF(RAS1_STATE, "sqld = %d\n", g->sqld);
        for (int i = 0; i < n; ++i) {
            in->sqlvar[i].sqllen = g->sqlvar[i].sqllen;
            RAS1_PRINTF(RAS1_STATE, "sqllen = %d, sqldata = %8.8x\n", in->sqlvar[i].sqllen,
                        (unsigned)(uintptr_t)in->sqlvar[i].sqldata);
        }
        RAS1_RETURN(uint32_t(OK));
    }
    for (int i = 0; i < n; ++i) {
        sqlvar &gv = g->sqlvar[i], &lv = in->sqlvar[i];
        if (gv.sqltype == lv.sqltype || (x->flags & 0x1) || !utf8_type(gv.sqltype)) {
            lv.sqllen = gv.sqllen;
            continue;
        }
        int32_t status = 0;
        int32_t room = std::max<int32_t>(lv.sqlmlen, lv.sqllen);
        int32_t out = NLS2_TranslateString(367, static_cast<char *>(lv.sqldata), room, 1208,
                                           static_cast<const char *>(gv.sqldata), gv.sqllen, nullptr,
                                           (gv.sqltype == 1022 || gv.sqltype == 1023) ? 512u : 0u, &status);
        if ((status && status != 15) || out < 0) {
            jwytrerr(RAS1__scope.epb(), __LINE__, "NLS2_TranslateString return %d error %d %d. status %d", (int)out,
                     (int)status, 0, (int)TRANSLATE_FAILED);
            RAS1_RETURN(uint32_t(TRANSLATE_FAILED));
        }
        if (status == 15) {
            jwytrerr(RAS1__scope.epb(), __LINE__,
                     "NLS Column %.*s len=%d type=%d translate truncationat outlen=%d inlen=%d codepage=%d->%d to Column %.*s len=%d type=%d at %.*s. status %d info 0x%.08X",
                     (int)gv.sqlnamel, gv.sqlname, gv.sqllen, gv.sqltype, (int)out, gv.sqllen, 1208, 367,
                     (int)lv.sqlnamel, lv.sqlname, lv.sqllen, lv.sqltype, (int)x->node_name_length, x->node_name,
                     (int)status, x->flags);
            RAS1_RETURN(uint32_t(TRANSLATE_TRUNCATED));
        }
        lv.sqllen = (int16_t)std::min<int32_t>(out, room);
    }
    RAS1_RETURN(uint32_t(OK));
}

// Every node's list lock (no other thread walks the lists any more).
void destroy_list_locks(Node *n)
{
    for (Node *ch = n->children.first; ch; ch = ch->next_sibling)
        destroy_list_locks(ch);
    BSS1_DestroyLock(&n->children.lock);
}

void destroy_locks(Node *root)
{
    RootExt *x = root_ext(root);
    BSS1_DestroyLock(&x->leaves.lock);
    destroy_list_locks(root);
    pthread_cond_destroy(&x->cond);
    pthread_mutex_destroy(&x->mutex);
}

} // namespace

namespace {
uint32_t process_tree(uint32_t check, Node *root, uint32_t flags)
{
    RAS1_ENTRY_NAMED("ProcessRuleTree");
    if (!root || !is_rule(root) || root->kind != KIND_ROOT) {
        jwytrerr(RAS1__scope.epb(), __LINE__, "Bad rule object, status = %d", (int)STALE);
        RAS1_RETURN(uint32_t(OK));
    }
    if (!matches(check, root))
        RAS1_RETURN(uint32_t(STALE));
    RootExt *x = root_ext(root);
    if (!(flags & 1) && destroying(x)) {
        RAS1_PRINTF(RAS1_STATE, "ProcessRuleTree Abandoned - Destroy in Progress detected. %p", (void *)root);
        RAS1_RETURN(uint32_t(OK));
    }
    // Counted only when called from outside the tree (the serial
    // continuation runs inside a counted completion).
    std::optional<InFlight> inside;
    if (!(flags & 1))
        inside.emplace(x);
    TreeLock lock(RAS1__scope.epb(), x, flags & 1);
    if (destroying(x)) {
        RAS1_PRINTF(RAS1_STATE, "ProcessRuleTree Abandoned - Destroy in Progress detected. %p", (void *)root);
        RAS1_RETURN(uint32_t(OK));
    }
    TreeContext *c = x->ctx;
    uint32_t result = 0;
    if (x->resume_pending) {
        x->resume_pending = 0;
        for (Node *l = list_next(x->leaves, nullptr, true); l; l = list_next(x->leaves, l, true)) {
            LeafExt *lx = leaf_ext(l);
            if (lx->open_status == 0 || (lx->type == LEAF_DISTRIBUTED && lx->open_status == OPEN_RUNNING))
                continue;
            RAS1_PRINTF(RAS1_STATE, "Deferred SQL1_Open failed with status = %d\n", (int)lx->open_status);
            jwytrerr(RAS1__scope.epb(), __LINE__, "Deferred SQL1_Open failed with status = %d\n", (int)lx->open_status);
            result = StatusMapper(lx->open_status, l);
            jwytrerr(RAS1__scope.epb(), __LINE__, "Cannot take sample, status = %d", (int)result);
            break;
        }
        RAS1_RETURN(result);
    }
    x->sample_state = 0;
    bool serial = root->option_flags & OPT_SERIAL;
    Node *start = serial ? x->serial_leaf : nullptr;
    if (!start) {
        uint32_t st = root->cls->ops->reset(0, root);
        if (st) {
            jwytrerr(RAS1__scope.epb(), __LINE__, "Cannot reset event tree, status = %d", (int)st);
            RAS1_RETURN(st);
        }
    }
    for (Node *l = list_next(x->leaves, start, true); l && !result; l = list_next(x->leaves, l, true)) {
        LeafExt *lx = leaf_ext(l);
        // Function leaves have no request: nothing to open.
        if (!lx->sql_request.object)
            continue;
        if (lx->open_flag == 1 && lx->state == LEAF_IDLE) {
            uint32_t st = g_client.close(lx->sql_request);
            if (st) {
                RAS1_PRINTF(RAS1_STATE, "SQL1_Close failed with status = %d\n", (int)st);
                result = StatusMapper(st, l);
                if (lx->type == LEAF_DISTRIBUTED)
                    LeafIdentify(st, l, 1);
                break;
            }
        }
        if (lx->state == LEAF_OPENING)
            continue;
        lx->state = LEAF_OPENING;
        uint32_t st = fill_input(c, lx);
        if (st) {
            lx->state = LEAF_IDLE;
            result = st;
            break;
        }
        x->serial_leaf = l;
        lx->open_status = 0;
        st = g_client.open(lx->sql_request, lx->input);
        if ((st && st != OPEN_RUNNING) || lx->open_status) {
            uint32_t failed = st && st != OPEN_RUNNING ? st : lx->open_status;
            RAS1_PRINTF(RAS1_STATE, "SQL1_Open failed with status = %d\n", (int)failed);
            result = StatusMapper(failed, l);
            if (lx->type == LEAF_DISTRIBUTED)
                LeafIdentify(failed, l, 1);
            else
                // Its completion will never come: the leaf is idle again, so
                // the next evaluation opens it anew.
                lx->state = LEAF_IDLE;
            jwytrerr(RAS1__scope.epb(), __LINE__, "Cannot take sample, status = %d", (int)result);
            break;
        }
        lx->open_flag = 1;
        if (lx->type == LEAF_DISTRIBUTED && lx->mode == 1) {
            RAS1_PRINTF(RAS1_STATE, "Synch. Distrib. Open\n");
            LeafIdentify(st, l, 1);
        }
        if (serial)
            break;
    }
    if (result) {
        x->resume_pending = 0;
    } else if (x->sample_state == 1) {
        x->resume_pending = 0;
        result = interval_of(c) ? 0u : uint32_t(NOT_OCCURRED);
        // With an interval this very sample reports: nothing to resume.
        if (result == 0)
            __atomic_store_n(&x->resume_due, 0u, __ATOMIC_RELEASE);
    } else {
        if (g_host.release_access_sample)
            g_host.release_access_sample(c->request);
        result = NOT_OCCURRED;
    }
    RAS1_RETURN(result);
}
} // namespace

uint32_t ProcessRuleTree(uint32_t check, Node *root, uint32_t flags)
{
    uint32_t rc = process_tree(check, root, flags);
    if (!(flags & 1) && root && is_rule(root) && root->kind == KIND_ROOT && matches(check, root)) {
        static RAS1_epb_t epb = {&RAS1__unit, "ProcessRuleTree", 15, __LINE__, &RAS1__unit_sync, RAS1_PUBLIC, 0, 0};
        resume_owner(&epb, root_ext(root));
    }
    return rc;
}

uint32_t SetWaitFlag(uint32_t check, Node *root)
{
    if (!root || !matches(check, root) || root->kind != KIND_ROOT)
        return STALE;
    root_ext(root)->wait_flag = 1;
    return 0;
}

uint32_t CancelWaitFlag(uint32_t check, Node *root)
{
    if (!root || !matches(check, root) || root->kind != KIND_ROOT)
        return STALE;
    root_ext(root)->wait_flag = 0;
    return 0;
}

uint32_t RUL11AEX(uint32_t status, void *leaf)
{
    auto *n = static_cast<Node *>(leaf);
    if (!is_leaf(n))
        return STALE;
    InFlight f(root_ext(n));
    return LeafIdentify(status, n, 0);
}

void RedriveDistRequest(uint32_t status, uint32_t alias)
{
    RAS1_ENTRY();
    void *address = nullptr;
    if (!alias || ANC1_ConvertAlias(alias, &address) != 0 || !address)
        return;
    auto *n = static_cast<Node *>(address);
    if (!is_leaf(n)) {
        jwytrerr(RAS1__scope.epb(), __LINE__, "Invalid object detected. alias %d address %p data %.8X", (int)alias,
                 address, *static_cast<const uint32_t *>(address));
        RAS1_DUMP(RAS1_ERROR | RAS1_DETAIL, address, 176, "object");
        return;
    }
    InFlight f(root_ext(n));
    LeafIdentify(status, n, 0);
}

namespace {

uint32_t Explain(Node *node, Advisor *a)
{
    if (!all_slots_set(node))
        return 0;
    Node *first = list_next(node->children, nullptr, false);
    if (!first)
        return ABEND;
    if (first->kind == KIND_LEAF) {
        LeafExt *x = leaf_ext(first);
        if (a->leaf_entries < a->leaf_room) {
            uint32_t i = a->leaf_entries++;
            a->leaf_texts[i] = x->type == LEAF_DISTRIBUTED ? reinterpret_cast<const char *>(first) : x->node_name;
            a->leaf_objects[i] = x->object;
            a->leaf_results[i] = x->result;
            a->leaf_statuses[i] = x->open_status;
        }
    }
    if (a->node_entries < a->node_room) {
        uint32_t i = a->node_entries++;
        a->node_names[i] = node->name;
        a->node_predicates[i] = node->predicate;
    }
    if (first->kind != KIND_LEAF)
        for (Node *ch = first; ch; ch = list_next(node->children, ch, false))
            if (uint32_t st = Explain(ch, a))
                return st;
    return 0;
}

} // namespace

uint32_t Advise(uint32_t check, Node *root, Advisor **out)
{
    RAS1_ENTRY();
    if (!root || !matches(check, root) || !root->root)
        RAS1_RETURN(uint32_t(STALE));
    root = root->root;
    RootExt *x = root_ext(root);
    Advisor *a = x->advisor;
    if (!a)
        RAS1_RETURN(uint32_t(STALE));
    a->node_entries = 0;
    a->leaf_entries = 0;
    uint32_t st = Explain(root, a);
    if (st)
        jwytrerr(RAS1__scope.epb(), __LINE__, "Cannot destroy request, status = %d", (int)st);
    if (root->state != 'Y' && a->node_entries == 0 && a->node_room) {
        a->node_names[0] = root->name;
        a->node_predicates[0] = root->predicate;
    }
    a->state = root->state;
    if (out)
        *out = a;
    RAS1_RETURN(st);
}

uint32_t DestroyRuleTree(uint32_t check, Node *root)
{
    RAS1_ENTRY();
    if (!root || !matches(check, root) || root->kind != KIND_ROOT)
        RAS1_RETURN(uint32_t(STALE));
    RootExt *x = root_ext(root);
    {
        TreeLock lock(RAS1__scope.epb(), x, false);
        __atomic_or_fetch(&x->tree_flags, TF_DESTROY, __ATOMIC_ACQ_REL);
    }
    // Without the tree lock: destroying a request waits for its running
    // completion, which takes the tree lock (and returns at once, seeing
    // the destroy flag).
    uint32_t result = 0;
    for (Node *l = list_next(x->leaves, nullptr, true); l; l = list_next(x->leaves, l, true)) {
        uint32_t st = DestroyRequest(x->ctx, l);
        if (st) {
            jwytrerr(RAS1__scope.epb(), __LINE__, "Cannot destroy request, status = %d", (int)st);
            result = NOT_DESTROYED;
            break;
        }
    }
    if (result)
        RAS1_RETURN(result);
    pthread_mutex_lock(&x->mutex);
    while (__atomic_load_n(&x->in_flight, __ATOMIC_ACQUIRE) != 0)
        pthread_cond_wait(&x->cond, &x->mutex);
    pthread_mutex_unlock(&x->mutex);
    destroy_locks(root);
    RAS1_PRINTF(RAS1_DETAIL, "LockDestroyed %p flags %08x", (void *)&x->mutex, tree_flags(x));
    RAS1_RETURN(uint32_t(OK));
}

uint32_t GetLeafReqHandle(uint32_t check, Node *root, JMB_Handle *out, int32_t *count)
{
    if (!root || !out || !count || *count <= 0)
        return STALE;
    if (!matches(check, root))
        return STALE;
    RootExt *x = root_ext(root);
    int32_t n = 0;
    for (Node *l = list_next(x->leaves, nullptr, true); l && n < *count; l = list_next(x->leaves, l, true)) {
        LeafExt *lx = leaf_ext(l);
        if (!lx->sql_request.object || !g_client.server_request)
            continue;
        JMB_Handle h{};
        if (g_client.server_request(lx->sql_request, &h) == 0)
            out[n++] = h;
    }
    *count = n;
    return 0;
}

uint32_t GetLeafParmA(uint32_t, Node *, const JMB_Handle &request, const char *name, const char **value)
{
    return g_host.get_parm ? g_host.get_parm(request, name, value) : NOT_AVAILABLE;
}

uint32_t QueryTree(uint32_t check, Node *root, TreeInfo *out)
{
    if (!root || !matches(check, root) || root->kind != KIND_ROOT || !out)
        return STALE;
    RootExt *x = root_ext(root);
    out->nodes = x->node_count;
    out->leaves = x->leaf_count;
    out->event_kind = root->event_kind;
    out->option_flags = root->option_flags;
    out->state = root->state;
    out->root_attributes = root->attributes;
    out->connector = root->connector;
    out->slot_count = root->slot_count;
    out->name = root->name;
    return 0;
}

uint32_t QueryLeaf(uint32_t check, Node *root, uint32_t i, LeafInfo *out)
{
    if (!root || !matches(check, root) || root->kind != KIND_ROOT || !out)
        return STALE;
    RootExt *x = root_ext(root);
    Node *l = list_next(x->leaves, nullptr, true);
    for (uint32_t k = 0; l && k < i; ++k)
        l = list_next(x->leaves, l, true);
    if (!l)
        return 5;
    LeafExt *lx = leaf_ext(l);
    *out = LeafInfo{lx->type, lx->mode, lx->state, lx->open_flag, lx->open_status, lx->flags, l->name,
                    l->attributes, lx->path, lx->sql_request, lx->object, lx->alias};
    return 0;
}

} // namespace rul1
