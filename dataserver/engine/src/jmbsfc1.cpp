// The tree filter: a filter object over a tree of logical nodes whose
// leaves compare two operands. It is driven like a probe: its own
// descriptor's Process judges the current row (0 keeps it, 67 drops it).
#include "vst1.h"
#include "ras1.h"
#include <algorithm>
#include <stdlib.h>
#include <time.h>
#include <string.h>

RAS1_UNIT("JMBSFC1", "1.1");

namespace vst1 {
namespace {
PRB1_descriptor_t filter_descriptor = {23, 130, nullptr, nullptr, nullptr, nullptr,
                                       reinterpret_cast<PRB1_routine_t>(&ProcessFilter), nullptr,
                                       nullptr, nullptr, nullptr, nullptr, nullptr, {}};

// 0 true, 1 false, anything else a failure.
uint32_t evaluate(Node *n)
{
    switch (n->op) {
    case 1: {
        uint32_t r = evaluate(n->left);
        return r > 1 ? r : 1 - r;
    }
    case 2: {
        uint32_t r = evaluate(n->left);
        return r == 1 ? evaluate(n->right) : r;
    }
    case 3: {
        uint32_t r = evaluate(n->left);
        return r == 0 ? evaluate(n->right) : r;
    }
    case 33: {   // a function standing alone: true above 0
        const uint8_t *d;
        uint32_t len;
        int16_t type;
        if (uint32_t st = VMO1_Value(n->lhs, &d, &len, &type))
            return st;
        double v = 0;
        return d && VXO1_Number(d, len, type, 0, &v) && v > 0 ? 0 : 1;
    }
    default: return VXO1_Compare(n->op, n->lhs, n->rhs);
    }
}

uint32_t failed(uint32_t status)
{
    RAS1_ENTRY();
    RAS1_PRINTF(RAS1_ERROR, "Filter evaluation failed with status %u\n", status);
    RAS1_RETURN(status);
}

void free_operand(Operand *o)
{
    if (!o)
        return;
    free_operand(o->left);
    free_operand(o->right);
    free_operand(o->column_arg);
    if (o->kind == O_QUERY && o->query.object)
        DestroyTable(o->query.check, static_cast<Table *>(o->query.object));
    for (uint32_t k = 0; k < o->arg_count && o->kind == O_FUNCTION; ++k)
        free(const_cast<uint8_t *>(o->args[k].data));
    free(o->data);
    free(o);
}
} // namespace

Node *NewNode(uint32_t op, Node *left, Node *right, Operand *lhs, Operand *rhs)
{
    auto *n = static_cast<Node *>(calloc(1, sizeof(Node)));
    if (n)
        *n = Node{op, left, right, lhs, rhs};
    return n;
}

void FreeTree(Node *n)
{
    if (!n)
        return;
    FreeTree(n->left);
    FreeTree(n->right);
    free_operand(n->lhs);
    free_operand(n->rhs);
    free(n);
}

uint32_t CreateFilter(Node *root, JMB_Handle *out)
{
    *out = JMB_Handle{0, nullptr};
    auto *f = static_cast<Filter *>(calloc(1, sizeof(Filter)));
    if (!f)
        return NO_STORAGE;
    memcpy(f->eye, "VSFO", 4);
    f->iface = &f->header;
    f->header.count = 23;
    f->header.version = 130;
    f->header.descriptor = &filter_descriptor;
    f->header.destroy = &f->destroy;
    f->destroy.destroy = DestroyFilter;
    PRB1_SetupServices(&f->header.services);
    f->root = root;
    f->check = NextId();
    *out = JMB_Handle{JMB_CheckWord(f->check, 0), f};
    return 0;
}

uint32_t CreateRecordFilter(Table *t, VSF3_filter *record, JMB_Handle *out)
{
    if (uint32_t st = CreateFilter(nullptr, out))
        return st;
    auto *f = static_cast<Filter *>(out->object);
    f->record = record;
    f->table = t;
    return 0;
}

uint32_t ProcessFilter(uint32_t check, void *object)
{
    if (!JMB_HandleMatches(check, object))
        return STALE;
    auto *f = static_cast<Filter *>(object);
    if (f->record) {
        if (!(f->record->flags & VSF3_F_CONFIGURED) || (f->record->tableFlags & 0x00080000u))
            return 0;   // the provider applied the predicate already
        const uint8_t *row = f->table ? static_cast<const uint8_t *>(f->table->block.current.data) : f->row;
        if (!row)
            return failed(MISSING_ENTRY);
        if (VSF3_Evaluate(f->record, row) == 0) {
            f->accepted++;
            return 0;
        }
        f->rejected++;
        return DROP;
    }
    if (!f->root)
        return 0;
    uint32_t r = evaluate(f->root);
    if (r == 0) {
        f->accepted++;
        return 0;
    }
    if (r == 1) {
        f->rejected++;
        return DROP;
    }
    return failed(r);
}

uint32_t DestroyFilter(uint32_t check, void *object)
{
    if (!JMB_HandleMatches(check, object))
        return STALE;
    auto *f = static_cast<Filter *>(object);
    __atomic_store_n(&f->check, JMB_CHECK_DESTROYED, __ATOMIC_RELEASE);
    FreeTree(f->root);
    if (f->record)
        VSF3_DestroyFilter(f->record);
    free(f);
    return 0;
}

namespace {
// A pool literal by id, walking from the first: null when the pool lacks it.
VSF3_literal *find_literal(uint8_t *pool, int32_t length, int16_t id, int16_t *passed, int16_t *last)
{
    auto *h = reinterpret_cast<VSF3_poolhdr *>(pool);
    int32_t at = sizeof(VSF3_poolhdr);
    *passed = 0;
    *last = 0;
    while (at + (int32_t)sizeof(VSF3_literal) <= length && *passed < h->count) {
        auto *l = reinterpret_cast<VSF3_literal *>(pool + at);
        *last = l->number;
        if (l->number >= id || l->entryLength <= 0)
            return l->number == id ? l : nullptr;
        ++*passed;
        at += l->entryLength;
    }
    return nullptr;
}

} // namespace

int16_t LikeCompareLength(const uint8_t *p, int16_t n)
{
    for (int16_t k = 0; k < n; ++k)
        if (p[k] == '?' || (p[k] == '*' && k < n - 1))
            return 0;
    return n > 0 && p[n - 1] == '*' ? (int16_t)(n - 1) : n;
}

uint32_t UpdateFilter(uint32_t check, Filter *f)
{
    RAS1_ENTRY();
    if (!f || !JMB_HandleMatches(check, f))
        RAS1_RETURN(STALE);
    VSF3_filter *r = f->record;
    if (!r || !(r->flags & VSF3_F_MARKERS) || !r->pool)
        RAS1_RETURN(0u);
    auto *plan = VSF3_Plan(r);
    for (int16_t i = 0; i < r->termCount; ++i) {
        VSF3_term &t = r->first[i];
        VSF3_side &s = r->side[i];
        for (int side = 0; side < 2; ++side) {
            uint16_t flags = side ? t.rightFlags : t.leftFlags;
            if (!(flags & VSF3_OP_MARKER))
                continue;
            int16_t id = side ? t.rightLiteralID : t.leftLiteralID, passed, last;
            VSF3_literal *l = find_literal(r->pool, r->poolLength, id, &passed, &last);
            if (!l) {
                RAS1_PRINTF(RAS1_ERROR,
                            "Literal Id %d not found status %d. column %.10s %.10s/%d/%d Cnt %d LastId %d Elem %p Pool %p\n",
                            (int)id, 205, plan->tableName, t.columnName, (int)t.columnDataLength, (int)t.dataType,
                            (int)passed, (int)last, (void *)&t, (void *)r->pool);
                RAS1_RETURN(205u);
            }
            const sqlvar *v = side ? s.rightMarker : s.leftMarker;
            if (!v)
                continue;
            uint8_t *data = reinterpret_cast<uint8_t *>(l + 1);
            // The requester's value: never more than the literal's room or the entry's.
            if (v->sqllen < 0 || v->sqllen > l->capacity || v->sqllen > v->sqlmlen) {
                RAS1_PRINTF(RAS1_ERROR, "Parameter value of %d bytes exceeds its room of %d for %.10s\n",
                            (int)v->sqllen, (int)std::min<int16_t>(l->capacity, v->sqlmlen), t.columnName);
                RAS1_RETURN(ABEND);
            }
            int16_t n = v->sqllen;
            if (v->sqldata && v->sqldata != data) {
                memcpy(data, v->sqldata, (size_t)n);
                if ((t.dataType == 452 || t.dataType == 448) && n < l->capacity)
                    memset(data + n, ' ', (size_t)(l->capacity - n));
            }
            l->valueLength = n;
            (side ? t.secondLength : t.actualLength) = (uint16_t)n;
            int16_t &compare = side ? t.rightCompareLength : t.leftCompareLength;
            if (t.compareOperator == VSF3_LIKE)
                compare = (t.leftFlags & VSF3_OP_NLS) ? n : LikeCompareLength(data, n);
            else if (t.dataType == 448 || t.functionType == VSF3_FN_STRSCAN)
                compare = n;
            if (t.functionType == VSF3_FN_STRSCAN && !(t.leftFlags & VSF3_OP_NLS))
                t.leftCompareLength = t.rightCompareLength = n;
            if ((t.functionType == VSF3_FN_REGE || t.functionType == VSF3_FN_REGESUB) && n < l->capacity)
                data[n] = 0;
        }
    }
    RAS1_RETURN(0u);
}

uint32_t SetupFilter(uint32_t check, Filter *f)
{
    if (!f || !JMB_HandleMatches(check, f))
        return STALE;
    VSF3_filter *r = f->record;
    if (!r)
        return 0;
    VSF3_SetupSample(r, (uint32_t)time(nullptr));
    if ((r->flags & VSF3_F_CONFIGURED) && (r->flags & (VSF3_F_SEARCH | VSF3_F_MARKERS)))
        return UpdateFilter(check, f);
    return 0;
}

uint32_t EmitFilterSearch(uint32_t check, Filter *f, uint32_t sink_check, VSF3_sink *sink, void *argument,
                          int32_t *count)
{
    if (!f || !JMB_HandleMatches(check, f))
        return STALE;
    VSF3_filter *r = f->record;
    if (!r || !r->plan || !(VSF3_Plan(r)->flags & VSF3_PLAN_SEARCH) || (r->tableFlags & 0x00080000u))
        return 0;
    return VSF3_EmitSearchData(r->check, r, sink_check, sink, argument, count);
}

uint32_t ProduceAltFilter(uint32_t check, Filter *f, uint8_t **plan, int32_t *plan_length, uint8_t **pool,
                          int32_t *pool_length, int16_t version, uint16_t options)
{
    RAS1_ENTRY();
    auto clear = [&] {
        if (plan) *plan = nullptr;
        if (plan_length) *plan_length = 0;
        if (pool) *pool = nullptr;
        if (pool_length) *pool_length = 0;
    };
    if (!f || !JMB_HandleMatches(check, f)) {
        clear();
        RAS1_PRINTF(RAS1_ERROR, "Object error status %d. handle %p version %d options 0x%.04X\n", 2, (void *)f,
                    (int)version, (unsigned)options);
        RAS1_RETURN(STALE);
    }
    if (!plan || !plan_length || !pool || !pool_length) {
        RAS1_PRINTF(RAS1_ERROR, "Invalid Parameter(s) status %d. for Filter %p\n", 215, (void *)f);
        RAS1_RETURN(215u);
    }
    clear();
    VSF3_filter *r = f->record;
    if (!r || !(r->flags & VSF3_F_CONFIGURED))
        RAS1_RETURN(0u);   // not a filter plan: nothing to hand out
    if (!r->plan) {
        RAS1_PRINTF(RAS1_ERROR, "No filter Plan status %d. filter %p\n", 2, (void *)f);
        RAS1_RETURN(STALE);
    }
    VSF3_planhdr *h = VSF3_Plan(r);
    VSF3_poolhdr *ph = r->pool ? VSF3_Pool(r) : nullptr;
    if (version != 131) {
        RAS1_PRINTF(RAS1_ERROR, "Version %d not supported. status %d Table %.10s Filter %p version %d %d.\n",
                    (int)version, 1004, h->tableName, (void *)f, (int)h->version, ph ? (int)ph->version : 0);
        RAS1_RETURN(1004u);
    }
    if (!(h->flags & VSF3_PLAN_NLS) || h->version < 130 || !ph || ph->version < VSF3_POOL_V351) {
        *plan = r->plan;
        *plan_length = h->length;
        *pool = r->pool;
        *pool_length = ph ? ph->length : 0;
        RAS1_RETURN(0u);
    }
    if (!f->alt_pool) {
        uint8_t *p = nullptr;
        int32_t pl = 0;
        if (uint32_t st = VSF3_CreateAltFilter(r->check, r, &p, &pl, &f->alt_pool, &f->alt_pool_length, 131))
            RAS1_RETURN(st);
    }
    *plan = r->plan;
    *plan_length = h->length;
    *pool = f->alt_pool;
    *pool_length = f->alt_pool_length;
    RAS1_RETURN(0u);
}

} // namespace vst1
