// Filter plans of record filters: creating the plan and literal pool,
// configuring the terms (routines, links, function set-up), the walk over
// a row, emitting the values a SEARCH did not find, the alternate pool for
// peers of an older filter version, and releasing everything.
//
// Design notes:
// - The plan and pool are byte blocks (vsf3.h); everything a term points at
//   lives in the side table, re-derived at every configuration, so the
//   bytes alone describe a plan (VSF3_BuildFromBytes).
// - A plan is network input at the agents. Configuration therefore checks
//   every offset and length a term's routine will read against the row
//   length and the literal capacities before anything is walked; a bad
//   plan is refused with 220 (links) or 1004 (anything else).
// - Links are resolved forward only, so every increment is at least 1 and
//   the walk ends.
#include "vsf3.h"
#include "vxo2.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <vector>

#include "bss1.h"
#include "ras1.h"

RAS1_UNIT("jmbsfc3", "1.1");

struct VSF3_altblock {
    VSF3_altblock *next;
    VSF3_altblock *prev;
    uint8_t *bytes;                // 32-byte header (pointer slots zero), then the pool
    int32_t length;
};

const char *VSF3_StatusText(uint32_t status)
{
    switch (status) {
#define VSF3_CODE(name, value, text) case value: return text;
#include "vsf3_codes.def"
#undef VSF3_CODE
    default: return "unknown status";
    }
}

namespace {

uint16_t next_check = 1;

inline bool check_ok(uint32_t check, const VSF3_filter *f)
{
    return f && memcmp(f->eye, "VSFO", 4) == 0 && (check & 0xFFFF) == f->check;
}

// Literal data by 1-based number, from a pool already checked by
// pool_literals.
struct literal_ref {
    VSF3_literal *head;
    uint8_t *data;
};

// Walks the pool: every entry inside the pool, numbered in order, its
// value within its capacity. False for a malformed pool.
bool pool_literals(uint8_t *pool, int32_t poolLength, std::vector<literal_ref> &out)
{
    out.clear();
    if (!pool)
        return true;
    if (poolLength < (int32_t)sizeof(VSF3_poolhdr))
        return false;
    auto *h = reinterpret_cast<VSF3_poolhdr *>(pool);
    if (memcmp(h->eye, "LITP", 4) != 0 || h->length < (int16_t)sizeof(VSF3_poolhdr) || h->length > poolLength ||
        h->count < 0)
        return false;
    int32_t off = sizeof(VSF3_poolhdr);
    for (int16_t i = 0; i < h->count; ++i) {
        if (off + (int32_t)sizeof(VSF3_literal) > h->length)
            return false;
        auto *lit = reinterpret_cast<VSF3_literal *>(pool + off);
        if (lit->number != i + 1 || lit->capacity < 0 || lit->valueLength < 0 || lit->valueLength > lit->capacity ||
            lit->entryLength < (int32_t)sizeof(VSF3_literal) + lit->capacity || lit->entryLength % 8 != 0 ||
            off + lit->entryLength > h->length)
            return false;
        out.push_back({lit, pool + off + sizeof(VSF3_literal)});
        off += lit->entryLength;
    }
    return true;
}

int32_t capacity_of(const std::vector<literal_ref> &lits, int16_t id, const VSF3_side &s, bool left)
{
    if (id > 0)
        return lits[(size_t)id - 1].head->capacity;
    if (left && s.ownsLeft)
        return INT32_MAX;          // sized by the term itself
    return (int32_t)sizeof s.work;
}

// Which routine a term gets: the table (by operator or function type) and
// the slot.
struct choice {
    bool function;
    int32_t code;                  // operator or function type
    int16_t slot;
};

bool has_function_table(int32_t fn)
{
    switch (fn) {
    case VSF3_FN_TRUE: case VSF3_FN_STRSCAN: case VSF3_FN_MKTIME: case VSF3_FN_SEARCH: case VSF3_FN_REGE:
    case VSF3_FN_REGESUB: case VSF3_FN_CHANGE_RATE: case VSF3_FN_CHANGE_PCT:
        return true;
    default:
        return false;
    }
}

choice choose(const VSF3_term &t, bool nlsPlan)
{
    bool colcol = (t.leftFlags & VSF3_OP_COLCOL) == VSF3_OP_COLCOL;
    int32_t fn = t.functionType;
    // The search routine reads the column's layout from its items: it is
    // the one routine of its table, whatever slot the column would compose.
    if (fn == VSF3_FN_SEARCH)
        return {true, fn, 0};
    if (!nlsPlan || !(t.leftFlags & VSF3_OP_NLS)) {
        if (colcol && !has_function_table(fn)) {
            int16_t slot = (t.leftFlags & VSF3_OP_CHAR) ? ((t.leftFlags & VSF3_OP_VARYING) ? 6 : 1)
                           : (t.leftFlags & VSF3_OP_INT16) ? 16
                           : (t.leftFlags & VSF3_OP_INT32) ? 11
                           : (t.leftFlags & VSF3_OP_FLOAT) ? 21 : t.routineIndex;
            return {false, t.columnOperator, slot};
        }
        if (has_function_table(fn))
            return {true, fn, t.routineIndex};
        return {false, t.compareOperator, t.routineIndex};
    }
    if (fn == VSF3_FN_STRSCAN)
        return {true, fn, (int16_t)(25 + t.routineIndex)};
    if (fn == VSF3_FN_MKTIME)
        return {true, fn, t.routineIndex};
    if (has_function_table(fn))
        return {true, fn, (int16_t)(t.routineIndex < 25 ? 25 + t.routineIndex : t.routineIndex)};
    if (colcol)
        return {false, t.columnOperator, (int16_t)(25 + ((t.leftFlags & VSF3_OP_VARYING) ? 6 : 1))};
    return {false, t.compareOperator, (int16_t)(t.routineIndex < 25 ? 25 + t.routineIndex : t.routineIndex)};
}

// Width in the row of a numeric operand by its flags, or the text length.
int32_t operand_width(uint16_t flags, int32_t textLength)
{
    if (flags & VSF3_OP_FLOAT) return 8;
    if (flags & VSF3_OP_INT32) return 4;
    if (flags & VSF3_OP_INT16) return 2;
    return textLength;
}

bool inside(int64_t offset, int64_t length, int64_t limit)
{
    return offset >= 0 && length >= 0 && offset + length <= limit;
}

// Everything the chosen routine of term i reads, checked. 0 or 1004.
uint32_t check_term(VSF3_term *terms, VSF3_side *side, int16_t i, int16_t count, const choice &c, int32_t rowLength,
                    const std::vector<literal_ref> &lits)
{
    VSF3_term &t = terms[i];
    VSF3_side &s = side[i];
    const int32_t co = t.columnOffset, cdl = t.columnDataLength;
    auto left = [&]() { return capacity_of(lits, t.leftLiteralID, s, true); };
    auto right = [&]() { return capacity_of(lits, t.rightLiteralID, s, false); };
    auto column = [&](int32_t length) { return inside(co, length, rowLength); };
    auto parent_ok = [&]() { return t.parentIncr > 0 && t.parentIncr != VSF3_END_INCR && i + t.parentIncr < count; };
    bool ok = true;
    if (c.function) {
        switch (c.code) {
        case VSF3_FN_TRUE:
            break;
        case VSF3_FN_STRSCAN:
            ok = column(cdl) && cdl >= 0 && parent_ok() &&
                 left() >= std::max<int32_t>(t.leftCompareLength, c.slot >= 25 ? t.actualLength : 0) &&
                 t.leftCompareLength >= 0;
            break;
        case VSF3_FN_MKTIME: {
            if (!column(cdl) || !parent_ok() || right() < t.rightCompareLength || t.rightCompareLength < 0 || left() < 1)
                return VSF3_Incompatible;
            VSF3_term &p = terms[i + t.parentIncr];
            int32_t cap = t.resultSelector == 0 ? capacity_of(lits, p.leftLiteralID, side[i + t.parentIncr], true)
                                                : capacity_of(lits, p.rightLiteralID, side[i + t.parentIncr], false);
            ok = cap >= 16 && (t.resultSelector == 0 || t.resultSelector == 1);
            break;
        }
        case VSF3_FN_SEARCH: {
            if (t.rightLiteralID <= 0 || !column(cdl) || cdl < 0)
                return VSF3_Incompatible;
            const literal_ref &l = lits[(size_t)t.rightLiteralID - 1];
            if (l.head->kind != VSF3_LIT_SEARCH || l.head->capacity < (int16_t)sizeof(VSF3_searchlist))
                return VSF3_Incompatible;
            auto *list = reinterpret_cast<VSF3_searchlist *>(l.data);
            int32_t off = sizeof(VSF3_searchlist);
            for (int16_t k = 0; k < list->count; ++k) {
                if (off + (int32_t)sizeof(VSF3_searchitem) > l.head->capacity)
                    return VSF3_Incompatible;
                auto *it = reinterpret_cast<VSF3_searchitem *>(l.data + off);
                int32_t room = it->length - (int32_t)sizeof(VSF3_searchitem);
                bool varying = (it->kind & VSF3_SI_VARYING) != 0;
                uint8_t kind = it->kind & 0x0F;
                if (it->length < (int32_t)sizeof(VSF3_searchitem) || off + it->length > l.head->capacity ||
                    !inside(it->compareOffset, it->compareLength, room) || !inside(0, it->valueLength, room) ||
                    !inside(list->columnOffset, it->valueLength + (varying ? 2 : 0), rowLength))
                    return VSF3_Incompatible;
                if (!varying && (kind == VSF3_SI_EXACT || kind == VSF3_SI_BEGINS) && it->compareLength > cdl)
                    return VSF3_Incompatible;
                if ((it->kind & VSF3_SI_NLS) && kind == VSF3_SI_BEGINS && it->compareLength > cdl)
                    return VSF3_Incompatible;
                off += it->length;
            }
            break;
        }
        case VSF3_FN_REGE: case VSF3_FN_REGESUB:
            ok = column(cdl) && cdl >= 0 && parent_ok();
            break;
        case VSF3_FN_CHANGE_RATE: case VSF3_FN_CHANGE_PCT: {
            if (t.rightLiteralID <= 0 || !parent_ok())
                return VSF3_Incompatible;
            const literal_ref &l = lits[(size_t)t.rightLiteralID - 1];
            auto *d = reinterpret_cast<VSF3_changedesc *>(l.data);
            if (l.head->kind != VSF3_LIT_CHANGE || l.head->capacity < (int16_t)sizeof(VSF3_changedesc) ||
                d->keyColumnCount < 0 || (d->keyColumnCount > 0 && d->keyColumnStride < (int16_t)sizeof(VSF3_keycolumn)) ||
                (int32_t)sizeof(VSF3_changedesc) + d->keyColumnCount * d->keyColumnStride > l.head->capacity ||
                !(d->flags & (VSF3_CHG_DIFF | VSF3_CHG_PCT)))
                return VSF3_Incompatible;
            int32_t keyLength = 0;
            for (int16_t k = 0; k < d->keyColumnCount; ++k) {
                VSF3_keycolumn kc;
                memcpy(&kc, l.data + sizeof(VSF3_changedesc) + k * d->keyColumnStride, sizeof kc);
                if (!inside(kc.offset, kc.length, rowLength))
                    return VSF3_Incompatible;
                keyLength += kc.length;
            }
            int32_t width = operand_width(t.leftFlags, 0);
            ok = keyLength == d->keyLength && d->recordSize >= (int32_t)sizeof(VSF3_changerec) + keyLength &&
                 d->valueLength >= 0 && d->valueLength <= (int32_t)sizeof(VSF3_changerec) && width > 0 && cdl == width && column(cdl);
            break;
        }
        default:
            return VSF3_Incompatible;
        }
        return ok ? 0 : VSF3_Incompatible;
    }
    int16_t group = (int16_t)(c.slot >= 25 ? (c.slot >= 30 ? 30 : 25) : c.slot / 5 * 5);
    int16_t layout = (int16_t)(c.slot - group);
    bool like = c.code == VSF3_LIKE;
    bool substr = t.functionType == VSF3_FN_SUBSTR;
    if (t.substringOffset < 0)
        return VSF3_Incompatible;
    auto second_ok = [&]() {
        int32_t w = std::max<int32_t>({operand_width(t.rightFlags, t.secondLength), t.rightCompareLength,
                                       t.secondLength, 0});
        if ((t.rightFlags & VSF3_OP_SCALED) || (t.leftFlags & VSF3_OP_SCALED))
            if (left() < 16 || right() < 16)
                return false;
        return inside(t.secondOffset, w, rowLength);
    };
    switch (group) {
    case VSF3_G_CHAR: case 25:
        if (layout == VSF3_L_COLLIT) {
            if (group == 25)
                ok = column(cdl) && right() >= std::max<int32_t>(t.secondLength, substr ? t.leftCompareLength : 0);
            else if (like)
                ok = column(cdl) && t.substringOffset <= cdl && right() >= t.secondLength;
            else
                ok = inside(co + t.substringOffset, t.rightCompareLength, rowLength) && right() >= t.rightCompareLength;
        } else if (layout == VSF3_L_COLCOL) {
            ok = column(std::max<int32_t>(cdl, t.leftCompareLength)) && cdl >= 0 && t.leftCompareLength >= 0 &&
                 inside(t.secondOffset, t.leftCompareLength, rowLength) && second_ok();
        } else if (layout == VSF3_L_FUNCLIT) {
            ok = t.leftCompareLength >= 0 && t.rightCompareLength >= 0 &&
                 left() >= std::max<int32_t>({t.leftCompareLength, t.rightCompareLength, group == 25 ? t.actualLength : 0}) &&
                 right() >= std::max<int32_t>(t.rightCompareLength, group == 25 ? t.secondLength : 0);
        } else {
            ok = false;
        }
        break;
    case VSF3_G_VARCHAR: case 30:
        ok = column(std::max<int32_t>(cdl, 2)) && right() >= std::max<int32_t>({t.rightCompareLength, t.secondLength,
                                                                               substr ? t.leftCompareLength : 0, 0});
        if (layout == VSF3_L_COLCOL)
            ok = ok && second_ok();
        else if (layout != VSF3_L_COLLIT)
            ok = false;
        break;
    case VSF3_G_INT: case VSF3_G_SMALL: case VSF3_G_FLOAT: {
        int32_t width = group == VSF3_G_INT ? 4 : group == VSF3_G_SMALL ? 2 : 8;
        switch (layout) {
        case VSF3_L_COLLIT: ok = column(width) && right() >= width; break;
        case VSF3_L_COLCOL:
            ok = column(operand_width(t.leftFlags, cdl) > 0 ? std::max(width, operand_width(t.leftFlags, cdl)) : width) &&
                 second_ok();
            break;
        case VSF3_L_COLRES: ok = column(width) && (group != VSF3_G_FLOAT || right() >= 8); break;
        case VSF3_L_RESRES: ok = group != VSF3_G_FLOAT || (column(8) && right() >= 8); break;
        case VSF3_L_RESLIT: ok = group == VSF3_G_FLOAT || right() >= width; break;
        default: ok = false;
        }
        break;
    }
    default:
        ok = false;
    }
    return ok ? 0 : VSF3_Incompatible;
}

void trace_links(RAS1_epb_t *epb, const VSF3_term *t)
{
    bool colcol = (t->leftFlags & VSF3_OP_COLCOL) == VSF3_OP_COLCOL;
    RAS1_Printf(epb, __LINE__, "Filter element %d", t->termIndex);
    RAS1_Printf(epb, __LINE__, "%-16s %4d", "elementID", t->elementID);
    RAS1_Printf(epb, __LINE__, "%-16s %4d", "successID", t->successID);
    RAS1_Printf(epb, __LINE__, "%-16s %4d", "successIncr", t->successIncr);
    RAS1_Printf(epb, __LINE__, "%-16s %4d", "failID", t->failID);
    RAS1_Printf(epb, __LINE__, "%-16s %4d", "failIncr", t->failIncr);
    RAS1_Printf(epb, __LINE__, "%-16s %4d", "parentID", t->parentID);
    RAS1_Printf(epb, __LINE__, "%-16s %4d", "parentIncr", t->parentIncr);
    RAS1_Printf(epb, __LINE__, "%-16s %4d", "logicalOperator", t->logicalOperator);
    RAS1_Printf(epb, __LINE__, "%-16s %4d", "compareOperator", colcol ? t->columnOperator : t->compareOperator);
    RAS1_Printf(epb, __LINE__, "%-16s %4d", "functionType", t->functionType);
    char name[11] = {0};
    memcpy(name, t->columnName, 10);
    RAS1_Printf(epb, __LINE__, "%-16s %10s", "columnName", name);
    RAS1_Printf(epb, __LINE__, "%-16s %4d", "columnDataLength", t->columnDataLength);
    RAS1_Printf(epb, __LINE__, "%-16s %4d", "dataType", t->dataType);
}

void release_side(VSF3_filter *f, int16_t allocated)
{
    if (!f->side)
        return;
    for (int16_t i = 0; i < allocated; ++i) {
        VXO2_HashFree(f->side[i].cache);
        f->side[i].cache = nullptr;
        if (f->side[i].ownsLeft)
            free(f->side[i].leftValue);
        f->side[i].ownsLeft = 0;
        f->side[i].leftValue = nullptr;
    }
}

int16_t allocated_terms(const VSF3_filter *f)
{
    if (!f->plan)
        return 0;
    return (int16_t)((reinterpret_cast<const VSF3_planhdr *>(f->plan)->length - (int)sizeof(VSF3_planhdr)) /
                     VSF3_TERM_SIZE);
}

} // namespace

VSF3_filter *VSF3_CreateFilter(void)
{
    auto *f = static_cast<VSF3_filter *>(calloc(1, sizeof(VSF3_filter)));
    if (!f)
        return nullptr;
    memcpy(f->eye, "VSFO", 4);
    f->check = __atomic_fetch_add(&next_check, 1, __ATOMIC_RELAXED);
    if (f->check == 0 || f->check == 0xFFFF)
        f->check = 1;
    const char *trace = BSS1_GetEnv("JMB_TRACEFILTER", nullptr);
    if (trace && *trace) {
        if (strcmp(trace, "ALL") == 0)
            f->flags |= VSF3_F_TRACE_ALL;
        else if (strcmp(trace, "MAX") == 0)
            f->flags |= VSF3_F_TRACE_ALL | VSF3_F_TRACE_MAX;
        else if (strlen(trace) <= 10) {
            f->flags |= VSF3_F_TRACE_TABLE;
            memset(f->tracedTable, 0, sizeof f->tracedTable);
            memcpy(f->tracedTable, trace, strlen(trace));
        }
    }
    return f;
}

void VSF3_DestroyFilter(VSF3_filter *f)
{
    if (!f)
        return;
    DestroyFilterPlan(f->check, f);
    f->check = 0xFFFF;
    free(f);
}

void VSF3_SetupSample(VSF3_filter *f, uint32_t sampleTime)
{
    f->sampleTime = sampleTime;
    if (!(f->flags & VSF3_F_SEARCH) || !f->first)
        return;
    for (int16_t i = 0; i < f->termCount; ++i) {
        VSF3_term &t = f->first[i];
        if (t.compareOperator != VSF3_FUNC || t.functionType != VSF3_FN_SEARCH || !f->side[i].rightValue)
            continue;
        auto *list = static_cast<VSF3_searchlist *>(f->side[i].rightValue);
        uint8_t *item = reinterpret_cast<uint8_t *>(list + 1);
        for (int16_t k = 0; k < list->count; ++k) {
            auto *it = reinterpret_cast<VSF3_searchitem *>(item);
            it->state &= (uint8_t)~VSF3_SI_FOUND;
            item += it->length;
        }
    }
}

uint32_t VSF3_CreateFilterTable(uint32_t check, VSF3_filter *f, int16_t terms, int16_t literals, int16_t literalBytes,
                                uint8_t **plan, int32_t *planLength, uint8_t **pool, int32_t *poolLength)
{
    RAS1_ENTRY();
    if (!check_ok(check, f))
        return RAS1__scope.exit(__LINE__, (uint32_t)VSF3_Stale);
    int32_t pl = (int32_t)sizeof(VSF3_planhdr) + VSF3_TERM_SIZE * terms;
    int32_t ql = 18 * literals + literalBytes + 36;
    if (terms < 1 || terms > VSF3_MAX_TERMS || literals < 0 || literalBytes < 0 || ql > 32767)
        return RAS1__scope.exit(__LINE__, (uint32_t)VSF3_NoBlocks);
    int32_t room = ql;
    uint8_t *p = static_cast<uint8_t *>(calloc(1, (size_t)pl));
    if (!p)
        return RAS1__scope.exit(__LINE__, (uint32_t)VSF3_NoBlocks);
    uint8_t *q = static_cast<uint8_t *>(calloc(1, (size_t)room));
    if (!q) {
        free(p);
        return RAS1__scope.exit(__LINE__, (uint32_t)VSF3_NoBlocks);
    }
    auto *h = reinterpret_cast<VSF3_planhdr *>(p);
    memcpy(h->eye, "FLTP", 4);
    h->version = VSF3_PLAN_VERSION;
    h->length = (int16_t)pl;
    h->termSize = VSF3_TERM_SIZE;
    h->termCount = terms;
    auto *ph = reinterpret_cast<VSF3_poolhdr *>(q);
    memcpy(ph->eye, "LITP", 4);
    ph->version = VSF3_POOL_V130;
    ph->length = (int16_t)room;
    f->side = static_cast<VSF3_side *>(calloc((size_t)terms, sizeof(VSF3_side)));
    if (!f->side) {
        free(p);
        free(q);
        return RAS1__scope.exit(__LINE__, (uint32_t)VSF3_NoBlocks);
    }
    f->plan = p;
    f->planLength = pl;
    f->pool = q;
    f->poolLength = room;
    if (plan) *plan = p;
    if (planLength) *planLength = pl;
    if (pool) *pool = q;
    if (poolLength) *poolLength = room;
    if (RAS1__scope.classes() & RAS1_STATE)
        RAS1_Printf(&RAS1__epb, __LINE__, "Filter Plan Created: %d/%d/%d/%d/%d", terms, pl, literals, literalBytes, room);
    return RAS1__scope.exit(__LINE__, 0u);
}

uint32_t VSF3_ResovleNodeIDS(VSF3_term *t, int16_t after)
{
    RAS1_ENTRY();
    if (t->successID == VSF3_END_ID) t->successIncr = VSF3_END_INCR;
    if (t->failID == VSF3_END_ID) t->failIncr = VSF3_END_INCR;
    if (t->parentID == VSF3_END_ID) t->parentIncr = VSF3_END_INCR;
    for (int16_t d = 1; d <= after && (t->successIncr == 0 || t->failIncr == 0 || t->parentIncr == 0); ++d) {
        const VSF3_term &o = t[d];
        if (t->successIncr == 0 && o.elementID == t->successID) t->successIncr = d;
        if (t->failIncr == 0 && o.elementID == t->failID) t->failIncr = d;
        if (t->parentIncr == 0 && o.elementID == t->parentID) t->parentIncr = d;
    }
    if (RAS1__scope.classes() & RAS1_STATE)
        trace_links(&RAS1__epb, t);
    if (t->successIncr == 0 || t->failIncr == 0)
        return RAS1__scope.exit(__LINE__, (uint32_t)VSF3_Unresolved);
    return RAS1__scope.exit(__LINE__, 0u);
}

uint32_t VSF3_ValidatePlan(const uint8_t *plan, int32_t planLength, const uint8_t *pool, int32_t poolLength,
                           int16_t termsInUse, int32_t rowLength)
{
    if (!plan || planLength < (int32_t)sizeof(VSF3_planhdr))
        return VSF3_Incompatible;
    auto *h = reinterpret_cast<const VSF3_planhdr *>(plan);
    int32_t allocated = (h->length - (int32_t)sizeof(VSF3_planhdr)) / VSF3_TERM_SIZE;
    if (memcmp(h->eye, "FLTP", 4) != 0 || h->version != VSF3_PLAN_VERSION || h->termSize != VSF3_TERM_SIZE ||
        h->length > planLength || h->length < (int32_t)sizeof(VSF3_planhdr) + VSF3_TERM_SIZE ||
        (h->length - (int32_t)sizeof(VSF3_planhdr)) % VSF3_TERM_SIZE != 0 || allocated > VSF3_MAX_TERMS ||
        termsInUse < 1 || termsInUse > allocated || rowLength <= 0)
        return VSF3_Incompatible;
    std::vector<literal_ref> lits;
    if (!pool_literals(const_cast<uint8_t *>(pool), poolLength, lits))
        return VSF3_Incompatible;
    return 0;
}

uint32_t VSF3_ConfigureRecordFilter(uint32_t check, VSF3_filter *f, uint8_t *plan, uint8_t *pool,
                                    uint32_t handleCheck, void *handleObject, int16_t termsInUse, int32_t rowLength,
                                    uint32_t, uint32_t)
{
    RAS1_ENTRY();
    if (!check_ok(check, f))
        return RAS1__scope.exit(__LINE__, (uint32_t)VSF3_Stale);
    if (!plan || plan != f->plan || (pool && pool != f->pool))
        return RAS1__scope.exit(__LINE__, (uint32_t)VSF3_Incompatible);
    if (uint32_t st = VSF3_ValidatePlan(plan, f->planLength, pool, f->poolLength, termsInUse, rowLength))
        return RAS1__scope.exit(__LINE__, st);
    f->handle[0] = handleCheck;
    f->handle[1] = (uint32_t)(uintptr_t)handleObject;
    f->flags |= VSF3_F_CONFIGURED;
    auto *h = reinterpret_cast<VSF3_planhdr *>(plan);
    auto *ph = pool ? reinterpret_cast<VSF3_poolhdr *>(pool) : nullptr;
    h->termCount = termsInUse;
    h->rowLength = rowLength;
    f->termCount = termsInUse;
    f->rowLength = rowLength;
    f->first = VSF3_Terms(plan);
    std::vector<literal_ref> lits;
    pool_literals(pool, f->poolLength, lits);
    release_side(f, allocated_terms(f));
    VSF3_term *terms = f->first;
    vxo2_selecting = f;
    uint32_t status = 0;
    for (int16_t i = 0; i < termsInUse && status == 0; ++i) {
        VSF3_term &t = terms[i];
        VSF3_side &s = f->side[i];
        s = VSF3_side{};
        s.filter = f;
        t.termIndex = i;
        t.successIncr = t.failIncr = t.parentIncr = 0;
        // Code-page types become their plain counterparts with the flag.
        switch (t.dataType) {
        case 1022: t.dataType = 452; t.leftFlags |= 0x0010; h->flags |= VSF3_PLAN_NLS; break;
        case 1018: t.dataType = 448; t.leftFlags |= 0x0050; h->flags |= VSF3_PLAN_NLS; break;
        case 1023: t.dataType = 453; t.leftFlags |= 0x0011; h->flags |= VSF3_PLAN_NLS; break;
        case 1019: t.dataType = 449; t.leftFlags |= 0x0051; h->flags |= VSF3_PLAN_NLS; break;
        default: break;
        }
        if ((t.leftFlags & VSF3_OP_NLS) && (t.dataType == 452 || t.dataType == 453 || t.dataType == 448 ||
                                            t.dataType == 449))
            h->flags |= VSF3_PLAN_NLS;
        if (t.leftLiteralID < 0 || t.rightLiteralID < 0 || t.leftLiteralID > (int16_t)lits.size() ||
            t.rightLiteralID > (int16_t)lits.size()) {
            status = VSF3_Incompatible;
            break;
        }
        s.leftValue = t.leftLiteralID ? lits[(size_t)t.leftLiteralID - 1].data : s.work;
        s.rightValue = t.rightLiteralID ? lits[(size_t)t.rightLiteralID - 1].data : s.work;
        if ((t.leftFlags | t.rightFlags) & VSF3_OP_MARKER)
            f->flags |= VSF3_F_MARKERS;
        choice c = choose(t, (h->flags & VSF3_PLAN_NLS) != 0);
        if (c.slot < 0 || c.slot >= VSF3_SLOTS) {
            status = VSF3_Incompatible;
            break;
        }
        const VXO2_table *table = nullptr;
        uint32_t sel = c.function ? VXO2_SetFunctionRoutine(&t, c.code, &table)
                                  : VXO2_SetFilterRoutine(&t, (int16_t)c.code, &table);
        if (sel || !table->slot[c.slot]) {
            status = VSF3_Incompatible;
            break;
        }
        s.routine = table->slot[c.slot];
        if (t.functionType == VSF3_FN_REGE || t.functionType == VSF3_FN_REGESUB)
            f->flags |= VSF3_F_REGEX;
        if (t.compareOperator == VSF3_FUNC && t.functionType == VSF3_FN_SEARCH) {
            h->flags |= VSF3_PLAN_SEARCH;
            f->flags |= VSF3_F_SEARCH;
            if (ph && ph->version < VSF3_POOL_V131 && t.rightLiteralID > 0 &&
                reinterpret_cast<VSF3_searchlist *>(s.rightValue)->form == 1)
                ph->version = VSF3_POOL_V131;
        }
        if (t.functionType == VSF3_FN_CHANGE_RATE || t.functionType == VSF3_FN_CHANGE_PCT) {
            f->flags |= VSF3_F_CHANGE;
            if (ph && ph->version < VSF3_POOL_V141)
                ph->version = VSF3_POOL_V141;
            f->firstSampleTime = (uint32_t)time(nullptr);
            if (t.rightLiteralID > 0 && lits[(size_t)t.rightLiteralID - 1].head->kind == VSF3_LIT_CHANGE &&
                lits[(size_t)t.rightLiteralID - 1].head->capacity >= (int16_t)sizeof(VSF3_changedesc)) {
                auto *d = static_cast<VSF3_changedesc *>(s.rightValue);
                if (d->recordSize > 0) {
                    // The work record is the term's own, sized by the descriptor.
                    s.leftValue = calloc(1, (size_t)std::max<int32_t>(d->recordSize, (int32_t)sizeof(VSF3_changerec)));
                    if (!s.leftValue) {
                        status = VSF3_NoStorage;
                        break;
                    }
                    s.ownsLeft = 1;
                }
            }
        }
        if ((status = VSF3_ResovleNodeIDS(&t, (int16_t)(termsInUse - i - 1))) != 0)
            break;
        if ((status = check_term(terms, f->side, i, termsInUse, c, rowLength, lits)) != 0)
            break;
        if (t.functionType == VSF3_FN_CHANGE_RATE || t.functionType == VSF3_FN_CHANGE_PCT) {
            auto *d = static_cast<VSF3_changedesc *>(s.rightValue);
            if (d->flags & (VSF3_CHG_DIFF | VSF3_CHG_PCT)) {
                memset(s.leftValue, 0, (size_t)d->valueLength);
                s.cache = VXO2_HashInit(200, 0.75f, VXO2_RateCacheLimit());
            }
        }
    }
    vxo2_selecting = nullptr;
    if (h->flags & VSF3_PLAN_NLS && ph)
        ph->version = VSF3_POOL_V351;
    if (status == 0) {
        for (int16_t i = 0; i < termsInUse; ++i) {
            VSF3_term &t = terms[i];
            if (t.functionType == VSF3_FN_MKTIME || t.functionType == VSF3_FN_CHANGE_RATE ||
                t.functionType == VSF3_FN_CHANGE_PCT)
                t.failIncr = terms[i + t.parentIncr].failIncr;
        }
    } else {
        // Never walked: the filter is left unconfigured.
        f->flags &= ~VSF3_F_CONFIGURED;
        f->first = nullptr;
        f->termCount = 0;
        release_side(f, allocated_terms(f));
    }
    return RAS1__scope.exit(__LINE__, status);
}

uint32_t ApplyFilterPlan(uint32_t check, VSF3_filter *f)
{
    if (!check_ok(check, f))
        return VSF3_Stale;
    if (!f->first || !(f->flags & VSF3_F_CONFIGURED) || !f->row)
        return VSF3_Incompatible;
    return VSF3_Evaluate(f, f->row);
}

uint32_t VSF3_EmitSearchData(uint32_t check, VSF3_filter *f, uint32_t sinkCheck, VSF3_sink *sink, void *argument,
                             int32_t *rows)
{
    RAS1_ENTRY();
    if (!check_ok(check, f))
        return RAS1__scope.exit(__LINE__, (uint32_t)VSF3_Stale);
    if (!sink || (sinkCheck & 0xFFFF) != sink->check)
        return RAS1__scope.exit(__LINE__, (uint32_t)VSF3_Stale);
    for (int16_t i = 0; i < f->termCount; ++i) {
        VSF3_term &t = f->first[i];
        if (t.compareOperator != VSF3_FUNC || t.functionType != VSF3_FN_SEARCH)
            continue;
        auto *list = static_cast<VSF3_searchlist *>(f->side[i].rightValue);
        uint8_t *item = reinterpret_cast<uint8_t *>(list + 1);
        std::vector<uint8_t> row;
        for (int16_t k = 0; k < list->count; ++k) {
            auto *it = reinterpret_cast<VSF3_searchitem *>(item);
            const uint8_t *val = item + sizeof(VSF3_searchitem);
            item += it->length;
            if (it->state & VSF3_SI_FOUND)
                continue;
            if (row.empty()) {
                try {
                    row.assign((size_t)f->rowLength, 0);
                } catch (const std::bad_alloc &) {
                    if (RAS1__scope.classes() & RAS1_ERROR)
                        RAS1_Printf(&RAS1__epb, __LINE__, "Unable to obtain memory to emit search data. status %d",
                                    (int)VSF3_NoStorage);
                    return RAS1__scope.exit(__LINE__, (uint32_t)VSF3_NoStorage);
                }
            }
            std::fill(row.begin(), row.end(), 0);
            uint8_t *dst = row.data() + list->columnOffset;
            if (it->kind & VSF3_SI_VARYING) {
                memcpy(dst, &it->valueLength, 2);
                memcpy(dst + 2, val, (size_t)it->valueLength);
            } else {
                memcpy(dst, val, (size_t)it->valueLength);
            }
            if (RAS1__scope.classes() & RAS1_STATE) {
                if (it->kind & VSF3_SI_NLS) {
                    RAS1_Printf(&RAS1__epb, __LINE__, "Emit Record Search Entry: NLS 0x%.02X%.02X l=%d o=%d r=%d",
                                it->state, it->kind, it->valueLength, list->columnOffset, f->rowLength);
                    RAS1_Dump(&RAS1__epb, __LINE__, val, (uint32_t)it->valueLength, "value");
                } else {
                    RAS1_Printf(&RAS1__epb, __LINE__, "Emit Record Search Entry: 0x%.02X%.02X %*.*s l=%d o=%d r=%d",
                                it->state, it->kind, it->valueLength, it->valueLength, (const char *)val,
                                it->valueLength, list->columnOffset, f->rowLength);
                }
            }
            if (sink->emitRecord(sink, row.data(), f->rowLength) == 0 && sink->acceptRow(sink, argument) == 0 && rows)
                ++*rows;
        }
    }
    return RAS1__scope.exit(__LINE__, 0u);
}

uint32_t DestroyFilterPlan(uint32_t check, VSF3_filter *f)
{
    if (!check_ok(check, f))
        return VSF3_Stale;
    if (f->flags & VSF3_F_ALT) {
        for (VSF3_altblock *b = f->altHead; b;) {
            VSF3_altblock *next = b->next;
            free(b->bytes);
            free(b);
            b = next;
        }
        f->altHead = nullptr;
        f->flags &= ~VSF3_F_ALT;
    }
    release_side(f, allocated_terms(f));
    free(f->side);
    free(f->plan);
    free(f->pool);
    f->side = nullptr;
    f->plan = f->pool = nullptr;
    f->first = nullptr;
    f->termCount = 0;
    f->flags &= ~VSF3_F_CONFIGURED;
    return 0;
}

uint32_t BindFilter(uint32_t check, VSF3_filter *f, uint32_t ruleCheck, void *rule, uint32_t handleCheck, void *handle)
{
    if (!check_ok(check, f))
        return VSF3_Stale;
    f->rule[0] = ruleCheck;
    f->rule[1] = (uint32_t)(uintptr_t)rule;
    f->handle[0] = handleCheck;
    f->handle[1] = (uint32_t)(uintptr_t)handle;
    f->flags |= VSF3_F_BOUND;
    return 0;
}

uint32_t VSF3_BuildFromBytes(const uint8_t *plan, int32_t planLength, const uint8_t *pool, int32_t poolLength,
                             VSF3_filter **out)
{
    *out = nullptr;
    if (!plan || planLength < (int32_t)sizeof(VSF3_planhdr) || (pool && poolLength < (int32_t)sizeof(VSF3_poolhdr)))
        return VSF3_Incompatible;
    auto *h = reinterpret_cast<const VSF3_planhdr *>(plan);
    if (h->length != planLength)
        return VSF3_Incompatible;
    if (uint32_t st = VSF3_ValidatePlan(plan, planLength, pool, poolLength, h->termCount, h->rowLength))
        return st;
    VSF3_filter *f = VSF3_CreateFilter();
    if (!f)
        return VSF3_NoBlocks;
    int32_t allocated = (planLength - (int32_t)sizeof(VSF3_planhdr)) / VSF3_TERM_SIZE;
    f->plan = static_cast<uint8_t *>(malloc((size_t)planLength));
    f->pool = pool ? static_cast<uint8_t *>(malloc((size_t)poolLength)) : nullptr;
    f->side = static_cast<VSF3_side *>(calloc((size_t)allocated, sizeof(VSF3_side)));
    if (!f->plan || (pool && !f->pool) || !f->side) {
        VSF3_DestroyFilter(f);
        return VSF3_NoBlocks;
    }
    memcpy(f->plan, plan, (size_t)planLength);
    if (pool)
        memcpy(f->pool, pool, (size_t)poolLength);
    f->planLength = planLength;
    f->poolLength = poolLength;
    // Pointer slots travel as zero; whatever a peer put there is not ours.
    for (int32_t i = 0; i < allocated; ++i)
        memset(VSF3_Terms(f->plan)[i].pointerSlots, 0, sizeof(VSF3_term::pointerSlots));
    uint32_t st = VSF3_ConfigureRecordFilter(f->check, f, f->plan, f->pool, 0, nullptr, h->termCount, h->rowLength, 0, 0);
    if (st) {
        VSF3_DestroyFilter(f);
        return st;
    }
    *out = f;
    return 0;
}

// --- the alternate filter -----------------------------------------------------------

namespace {

// 1208 to 367; 0, 59 (truncated) or 1022.
uint32_t to_ascii(const uint8_t *src, int32_t srcLength, uint8_t *dst, int32_t dstSize, uint32_t options, int32_t *written,
                  int32_t *consumed)
{
    int32_t status = 0;
    *consumed = 0;
    int32_t n = NLS2_TranslateString(NLS2_CP_USASCII, reinterpret_cast<char *>(dst), dstSize, NLS2_CP_UTF8,
                                     reinterpret_cast<const char *>(src), srcLength, consumed, options, &status);
    *written = n;
    if (status == NLS2_ST_BUFFER)
        return VSF3_Truncated;
    if (n < 0 || status != 0)
        return VSF3_NlsError;
    return 0;
}

uint32_t translate_list(VSF3_filter *f, const VSF3_term &t, uint8_t *data, int32_t capacity, int16_t *poolVersion)
{
    *poolVersion = VSF3_POOL_V131;
    auto *list = reinterpret_cast<VSF3_searchlist *>(data);
    uint8_t *item = data + sizeof(VSF3_searchlist);
    for (int16_t k = 0; k < list->count; ++k) {
        if (item + sizeof(VSF3_searchitem) > data + capacity)
            return VSF3_Incompatible;
        auto *it = reinterpret_cast<VSF3_searchitem *>(item);
        uint8_t *val = item + sizeof(VSF3_searchitem);
        int32_t room = it->length - (int32_t)sizeof(VSF3_searchitem);
        if (it->kind & VSF3_SI_NLS) {
            uint8_t match = it->kind & 0x0F;
            int32_t srcLength = match == VSF3_SI_EXACT ? it->valueLength : it->patternLength;
            std::vector<uint8_t> src(val, val + std::max(0, std::min<int32_t>(srcLength, room)));
            std::vector<uint8_t> dst((size_t)std::max(room, 1), ' ');
            int32_t written = 0, consumed = 0;
            uint32_t st = to_ascii(src.data(), (int32_t)src.size(), dst.data(), it->valueLength, 0, &written, &consumed);
            if (st == VSF3_Truncated) {
                RAS1_ENTRY();
                RAS1_Printf(&RAS1__epb, __LINE__,
                            "Alt Filter Search Column %.10s %.10s/%d/%d 0x%.01X Translation data truncation. codepage %d->%d at in=%d/%d out=%d/%d status %d",
                            t.columnName, VSF3_Plan(f)->tableName, t.columnDataLength, t.dataType, it->kind, 1208, 367,
                            consumed, srcLength, written, (int)it->valueLength, (int)st);
                return st;
            }
            if (st)
                return st;
            memset(val, ' ', (size_t)std::max<int32_t>(it->valueLength, 0));
            memcpy(val, dst.data(), (size_t)std::max(0, std::min<int32_t>(written, it->valueLength)));
            bool varying = (it->kind & VSF3_SI_VARYING) != 0;
            if (varying) {
                it->valueLength = (int16_t)written;
                it->compareLength = (int16_t)written;
            } else if (match != VSF3_SI_EXACT) {
                it->compareLength = (int16_t)written;
            }
            it->patternLength = 0;
            it->kind &= (uint8_t)~VSF3_SI_NLS;
            int32_t n = written;
            bool lead = n > 0 && val[0] == '*', trail = n > 0 && val[n - 1] == '*';
            uint8_t kind = match;
            if (match == VSF3_SI_PATTERN) kind = VSF3_SI_EXACT;
            else if (match == VSF3_SI_CONTAINS) {
                if (lead && trail && n >= 2) { it->compareOffset = 1; it->compareLength = (int16_t)(n - 2); }
                else kind = VSF3_SI_EXACT;
            } else if (match == VSF3_SI_ENDS) {
                if (lead) { kind = VSF3_SI_CONTAINS; it->compareOffset = 1; it->compareLength = (int16_t)(n - 1); }
                else kind = VSF3_SI_EXACT;
            } else if (match == VSF3_SI_BEGINS) {
                if (trail) it->compareLength = (int16_t)(n - 1);
                else kind = VSF3_SI_EXACT;
            }
            if (kind == VSF3_SI_EXACT) {
                it->compareOffset = 0;
                it->compareLength = it->valueLength;
            }
            it->kind = (uint8_t)((it->kind & 0xF0) | kind);
        }
        item += it->length;
    }
    return 0;
}

} // namespace

uint32_t VSF3_CreateAltFilter(uint32_t check, VSF3_filter *f, uint8_t **plan, int32_t *planLength, uint8_t **pool,
                              int32_t *poolLength, int16_t version)
{
    RAS1_ENTRY();
    if (!check_ok(check, f))
        return RAS1__scope.exit(__LINE__, (uint32_t)VSF3_Stale);
    if (version != 131 || !(f->flags & VSF3_F_CONFIGURED) || !f->plan)
        return RAS1__scope.exit(__LINE__, (uint32_t)VSF3_Incompatible);
    VSF3_planhdr *h = VSF3_Plan(f);
    VSF3_poolhdr *ph = f->pool ? VSF3_Pool(f) : nullptr;
    if (!(h->flags & VSF3_PLAN_NLS) || h->version < 130 || !ph || ph->version < VSF3_POOL_V351) {
        *plan = f->plan;
        *planLength = f->planLength;
        *pool = f->pool;
        *poolLength = f->poolLength;
        return RAS1__scope.exit(__LINE__, 0u);
    }
    int32_t total = 32 + ph->length;
    uint8_t *bytes = static_cast<uint8_t *>(calloc(1, (size_t)total));
    if (!bytes)
        return RAS1__scope.exit(__LINE__, (uint32_t)VSF3_NoStorage);
    int16_t altVersion = 131;
    uint16_t altFlags = 0x80;
    memcpy(bytes + 8, &altVersion, 2);
    memcpy(bytes + 10, &altFlags, 2);
    memcpy(bytes + 12, &h->version, 2);
    int32_t pl = f->planLength, ql = ph->length;
    memcpy(bytes + 16, &pl, 4);
    memcpy(bytes + 20, &ql, 4);
    uint8_t *np = bytes + 32;
    auto *nh = reinterpret_cast<VSF3_poolhdr *>(np);
    memcpy(nh->eye, ph->eye, 4);
    nh->count = ph->count;
    nh->version = VSF3_POOL_V130;
    nh->length = ph->length;
    nh->languageId = ph->languageId;
    std::vector<literal_ref> lits;
    pool_literals(f->pool, f->poolLength, lits);
    int32_t off = sizeof(VSF3_poolhdr);
    int16_t from = 0;
    uint32_t status = 0;
    for (const literal_ref &l : lits) {
        int16_t number = l.head->number;
        int16_t found = -1, side = 0;
        for (int16_t i = from; i < f->termCount && found < 0; ++i) {
            if (f->first[i].rightLiteralID == number) { found = i; side = 1; }
            else if (f->first[i].leftLiteralID == number) { found = i; side = 0; }
        }
        if (found < 0) {
            status = VSF3_NoMatch;
            RAS1_Printf(&RAS1__epb, __LINE__,
                        "Filter Element for literal %d not found. status %d Table %.10s Filter %.01X Plan %d %.01X Pool %d %.01x altVers %d.",
                        number, (int)status, h->tableName, 0u, h->version, 0u, ph->version, 0u, version);
            if (RAS1__scope.classes() & (RAS1_ERROR | RAS1_DETAIL)) {
                RAS1_Dump(&RAS1__epb, __LINE__, f->plan, (uint32_t)f->planLength, "Filter PLan:");
                RAS1_Dump(&RAS1__epb, __LINE__, f->pool, (uint32_t)ph->length, "Literal Pool:");
            }
            break;
        }
        from = found;
        VSF3_term &t = f->first[found];
        auto *nl = reinterpret_cast<VSF3_literal *>(np + off);
        uint8_t *nd = np + off + sizeof(VSF3_literal);
        memcpy(nl, l.head, sizeof(VSF3_literal));
        bool marker = ((side ? t.rightFlags : t.leftFlags) & VSF3_OP_MARKER) != 0;
        if (l.head->capacity > 0 && !marker) {
            int16_t type = l.head->dataType;
            if (l.head->kind == VSF3_LIT_SEARCH) {
                memcpy(nd, l.data, (size_t)l.head->capacity);
                int16_t v = 0;
                if ((status = translate_list(f, t, nd, l.head->capacity, &v)) != 0)
                    break;
                nh->version = std::max(nh->version, v);
            } else if (l.head->kind == VSF3_LIT_VALUE && (type == 1022 || type == 1023 || type == 1018 || type == 1019)) {
                bool like = t.compareOperator == VSF3_LIKE, scan = t.functionType == VSF3_FN_STRSCAN;
                uint32_t options = (type == 1022 || type == 1023) && !like && !scan ? 0x300u : 0u;
                int32_t written = 0, consumed = 0;
                std::vector<uint8_t> dst((size_t)std::max<int16_t>(l.head->capacity, 1), ' ');
                status = to_ascii(l.data, l.head->valueLength, dst.data(), l.head->capacity, options, &written, &consumed);
                if (status == VSF3_Truncated) {
                    RAS1_Printf(&RAS1__epb, __LINE__,
                                "Alt Filter NLS column %.10s %.10s/%d/%d  Translation data truncation. codepage %d->%d at in=%d/%d out=%d/%d status %d",
                                t.columnName, h->tableName, t.columnDataLength, t.dataType, 1208, 367, consumed,
                                l.head->valueLength, written, l.head->capacity, (int)status);
                    break;
                }
                if (status) {
                    RAS1_Printf(&RAS1__epb, __LINE__, "NLS2_TranslateString error %d %d. status %d", written, consumed,
                                (int)status);
                    break;
                }
                written = std::min<int32_t>(written, l.head->capacity);
                memset(nd, ' ', (size_t)l.head->capacity);
                memcpy(nd, dst.data(), (size_t)written);
                nl->valueLength = (int16_t)written;
                int16_t *cmp = side ? &t.rightCompareLength : &t.leftCompareLength;
                if (like) {
                    int16_t n = (int16_t)written;
                    bool wild = false;
                    for (int16_t k = 0; k < n; ++k)
                        if (nd[k] == '?' || (nd[k] == '*' && k < n - 1))
                            wild = true;
                    *cmp = wild ? 0 : (n > 0 && nd[n - 1] == '*') ? (int16_t)(n - 1) : n;
                } else if (scan) {
                    *cmp = (int16_t)written;
                    if (side == 0)
                        t.rightCompareLength = (int16_t)written;
                }
            } else if (l.head->kind == VSF3_LIT_VALUE || l.head->kind == VSF3_LIT_CHANGE) {
                memcpy(nd, l.data, (size_t)l.head->capacity);
            } else {
                status = VSF3_AltFailed;
                break;
            }
            switch (type) {
            case 1022: nl->dataType = 452; break;
            case 1023: nl->dataType = 453; break;
            case 1018: nl->dataType = 448; break;
            case 1019: nl->dataType = 449; break;
            default: break;
            }
        } else {
            memcpy(nd, l.data, (size_t)std::max<int16_t>(l.head->capacity, 0));
        }
        off += l.head->entryLength;
    }
    if (status) {
        free(bytes);
        return RAS1__scope.exit(__LINE__, status);
    }
    memcpy(bytes + 14, &nh->version, 2);
    auto *b = static_cast<VSF3_altblock *>(calloc(1, sizeof(VSF3_altblock)));
    if (!b) {
        free(bytes);
        return RAS1__scope.exit(__LINE__, (uint32_t)VSF3_NoStorage);
    }
    b->bytes = bytes;
    b->length = total;
    b->next = f->altHead;
    if (f->altHead)
        f->altHead->prev = b;
    f->altHead = b;
    f->flags |= VSF3_F_ALT;
    *plan = f->plan;
    *planLength = f->planLength;
    *pool = np;
    *poolLength = ph->length;
    if (RAS1__scope.classes() & (RAS1_STATE | RAS1_DETAIL))
        RAS1_Printf(&RAS1__epb, __LINE__,
                    "Table %.10s Filter 0x%.01X Plan V%d 0x%.01X Pool V%d 0x%.01X Alternate V%d Created AltFilt V%d 0x%.01X Plan V%d 0x%.01X len %d Pool V%d 0x%.01X len %d",
                    h->tableName, 0u, h->version, 0u, ph->version, 0u, version, 131, 0u, h->version, 0u, f->planLength,
                    nh->version, 0u, ph->length);
    return RAS1__scope.exit(__LINE__, 0u);
}
