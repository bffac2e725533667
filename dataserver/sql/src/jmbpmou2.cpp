// Record mode: a table's predicate becomes a filter plan of 192-byte
// elements linked by success and fail ids, with its values in a literal
// pool beside it, evaluated by the record filter over the table's records.
//
// Design notes:
// - Ids: an element's id is its expression's node id, handed out by the
//   node lookup when an AND or OR needs the first id of its right operand;
//   the leftmost predicate, never looked up, keeps id 0.
// - A NOT has no element form: a plan holding one is refused (201) rather
//   than built without it, which would pass the rows the NOT excludes.
// - Parameter markers bind their input-descriptor entries to pool values;
//   the filter refreshes them from the entries before each sample.
#include "pm1.h"
#include "ras1.h"
#include "jmbsqlda.h"
#include "jmbsqprs.h"
#include "vsf3.h"
#include "vxo2.h"
#include <algorithm>
#include <string.h>
#include <vector>

RAS1_UNIT("JMBPMOU2", "1.1");

namespace {

struct Fail {
    uint32_t status;
};

constexpr uint16_t END = 0xFFFF;

uint16_t class_flags(int16_t sqltype)
{
    uint16_t f = (uint16_t)(sqltype & 1);
    switch (sqltype & ~1) {
    case 448: f |= 0x0060; break;
    case 452: f |= 0x0020; break;
    case 1018: f |= 0x0050; break;
    case 1022: f |= 0x0010; break;
    case 2: f |= 0x0082; break;
    case 500: f |= 0x0002; break;
    case 1006: f |= 0x0084; break;
    case 496: f |= 0x0004; break;
    case 480:
    case 1000: f |= 0x0008; break;
    default: break;
    }
    return f;
}

bool numeric(uint16_t flags) { return (flags & 0x000E) != 0; }

bool special_function(uint32_t code)
{
    return code == FC_MKTIME || code == FC_STRSCAN || code == FC_REGE || code == FC_REGESUB || code == FC_RATE ||
           code == FC_PCT;
}

struct Builder {
    VPM1_Plan *plan;
    VPM1_Table *table;
    PM1_RecordPool pool;
    VSF3_term *terms = nullptr;
    int16_t capacity = 0;
    int16_t written = 0;
    uint16_t counter = 0;
    struct MarkerBinding {
        int16_t element;
        int operand;
        sqlvar *entry;
    };
    std::vector<MarkerBinding> markers;
    // The AND (3) or OR (2) whose right operand the next element begins; 0
    // once an element is written.
    int32_t connector = 0;

    uint16_t next_id() { return ++counter; }

    uint32_t offset_of(const VPM1_Column *c) const
    {
        return (plan->flags & VPM_F_HISTORY) ? c->virtual_offset : c->record_offset;
    }
    static int16_t length_of(const VPM1_Column *c)
    {
        if (c->record_length)
            return (int16_t)c->record_length;
        return c->desc ? c->desc->length : (int16_t)c->length;
    }
};

void name_into(VSF3_term *e, const char *text, size_t n)
{
    char *dst = reinterpret_cast<char *>(e) + 84;   // 12 bytes: the name field and its two spare bytes
    memset(dst, 0, 12);
    size_t k = 0;
    while (k < n && k < 11 && text[k] != ' ' && text[k])
        ++k;
    memcpy(dst, text, k);
}

uint32_t lookup(Builder &b, uint32_t kind, void *ref, uint16_t *id);

uint32_t lookup_function(Builder &b, VPM1_Function *f, uint16_t *id)
{
    if (f->id == 0 || special_function(f->code))
        f->id = b.next_id();
    *id = f->id;
    return 0;
}

uint32_t lookup(Builder &b, uint32_t kind, void *ref, uint16_t *id)
{
    RAS1_ENTRY();
    if (kind == OPND_FUNCTION)
        RAS1_RETURN(lookup_function(b, static_cast<VPM1_Function *>(ref), id));
    if (kind != OPND_EXPRESSION || !ref) {
        RAS1_PRINTF(RAS1_ERROR, "Unexpected Node encountered during Lookup - %d\n", (int)kind);
        RAS1_RETURN(VPM_INVALID);
    }
    auto *e = static_cast<VPM1_Expr *>(ref);
    uint32_t code = VPM1_OpCode(e->op_text);
    if (code == 2 || code == 3)
        RAS1_RETURN(lookup(b, e->lkind, e->lref, id));
    if (e->lkind == OPND_FUNCTION) {
        if (e->id != 0) {
            RAS1_PRINTF(RAS1_ERROR, "Unexpected Nonzero Node encountered during Lookup - %d\n", (int)e->id);
            RAS1_RETURN(VPM_INVALID);
        }
        e->id = b.next_id();
        auto *f = static_cast<VPM1_Function *>(e->lref);
        if (special_function(f->code))
            RAS1_RETURN(lookup_function(b, f, id));
        *id = e->id;
        RAS1_RETURN(0u);
    }
    e->id = b.next_id();
    *id = e->id;
    if (e->rkind == OPND_FUNCTION && special_function(static_cast<VPM1_Function *>(e->rref)->code))
        RAS1_RETURN(lookup_function(b, static_cast<VPM1_Function *>(e->rref), id));
    RAS1_RETURN(0u);
}

// The operand's column: its type, offset, length and name into the element.
void column_operand0(Builder &b, VSF3_term *e, const VPM1_Column *c, bool colcol)
{
    int16_t type = c->desc ? c->desc->sqltype : 452;
    e->dataType = (int16_t)(type & ~1);
    e->leftFlags = class_flags(type);
    e->columnOffset = (int32_t)b.offset_of(c);
    e->columnDataLength = Builder::length_of(c);
    e->leftCompareLength = Builder::length_of(c);
    e->routineIndex = VXO2_TypeGroup(e->dataType);
    name_into(e, c->name.text, c->name.length);
    if (colcol && numeric(e->leftFlags) && c->desc)
        e->actualLength = (uint16_t)(((c->desc->precision & 0xFF) << 8) | (c->desc->scale & 0xFF));
}

uint32_t column_column(Builder &b, VSF3_term *e, const VPM1_Column *first, const VPM1_Column *second, uint32_t code)
{
    RAS1_ENTRY();
    int16_t t1 = first->desc ? first->desc->sqltype : 452, t2 = second->desc ? second->desc->sqltype : 452;
    int16_t l1 = Builder::length_of(first), l2 = Builder::length_of(second);
    e->secondOffset = (int32_t)b.offset_of(second);
    uint16_t f1 = class_flags(t1) | 0x0200, f2 = class_flags(t2) | 0x0200;
    int16_t s1 = (f1 & 0x0030) ? 0 : (first->desc ? first->desc->scale : 0);
    int16_t s2 = (f2 & 0x0030) ? 0 : (second->desc ? second->desc->scale : 0);
    int b1 = t1 & ~1, b2 = t2 & ~1;
    bool varying = ((f1 | f2) & 0x0040) != 0;
    enum { DIRECT, SHORTER, EXTENDED, SCALED } how;
    if (((b1 == 452 && b2 == 452) || (b1 == 1022 && b2 == 1022)) && l1 == l2) {
        how = DIRECT;
    } else if (b1 == b2 && !varying && l1 == l2 && (!numeric(f1) || s1 == s2)) {
        how = DIRECT;
    } else if (numeric(f1) && (numeric(f2) || (f2 & 0x0030))) {
        how = s1 == s2 && !(f2 & 0x0030) ? EXTENDED : SCALED;
    } else if (numeric(f2) && (f1 & 0x0030)) {
        how = SCALED;
    } else if ((f1 & 0x0030) == 0x0020 && (f2 & 0x0030) == 0x0020) {
        how = varying ? EXTENDED : SHORTER;
    } else if ((f1 & 0x0030) == 0x0010 && (f2 & 0x0030) == 0x0010) {
        how = EXTENDED;
    } else {
        RAS1_PRINTF(RAS1_ERROR,
                    "Column to Column Domain %d/%d Lengths %d/%d %d not compatible. status %d %s %.*s Table %.*s\n",
                    (int)t1, (int)t2, (int)l1, (int)l2, (int)code, 211, first->name.text, (int)second->name.length,
                    second->name.text, (int)b.table->table.length, b.table->table.text);
        RAS1_RETURN(211u);
    }
    e->leftFlags = f1;
    e->rightFlags = f2;
    if (how == DIRECT) {
        e->routineIndex = (int16_t)(e->routineIndex + 1);
    } else if (how == SHORTER) {
        e->routineIndex = (int16_t)(e->routineIndex + 1);
        e->leftCompareLength = std::min(l1, l2);
    } else {
        e->leftFlags |= how == SCALED ? 0x0500 : 0x0100;
        e->rightFlags |= how == SCALED ? 0x0500 : 0x0100;
    }
    // The second column's name and type travel in the pool for the provider.
    uint8_t value[48] = {};
    memcpy(value + 32, second->name.text, std::min<size_t>(second->name.length, 10));
    memcpy(value + 44, &t2, 2);
    if (how == SCALED) {
        double p1 = 1, p2 = 1;
        for (int k = 0; k < s1; ++k)
            p1 *= 10;
        for (int k = 0; k < s2; ++k)
            p2 *= 10;
        memcpy(value + 24, &p1, 8);
        memcpy(value + 8, &p2, 8);
    }
    if (uint32_t st = PM1_VPM2_AllocateLiteral(&b.pool, e, 1, 48, value, 48, 452, 0, 0))
        RAS1_RETURN(st);
    e->secondLength = numeric(f2) && second->desc
                          ? (uint16_t)(((second->desc->precision & 0xFF) << 8) | (second->desc->scale & 0xFF))
                          : (uint16_t)l2;
    e->rightCompareLength = 0;
    e->secondActualLength = (uint16_t)t2;
    if (how == EXTENDED || how == SCALED) {
        e->routineIndex = 1;
        e->leftCompareLength = 0;
        e->columnOperator = (uint16_t)code;
        e->compareOperator = 4;
    }
    RAS1_RETURN(0u);
}

// Parameter marker n of the statement: its pool value bound to operand
// `operand` of the element being written, refreshed before each sample.
uint32_t marker_operand(Builder &b, VSF3_term *e, int operand, uint32_t word, int16_t length, int16_t type,
                        int16_t minimum)
{
    RAS1_ENTRY();
    auto *da = b.plan->sqlda ? reinterpret_cast<sqlda *>(const_cast<uint8_t *>(
                                   static_cast<const uint8_t *>(b.plan->sqlda)) + 16)
                             : nullptr;
    if (!da || word < 1 || (int32_t)word > da->sqln) {
        RAS1_PRINTF(RAS1_ERROR, "Parameter marker %u beyond the %d entries of the input descriptor\n", word,
                    da ? (int)da->sqln : 0);
        RAS1_RETURN(VPM_INVALID);
    }
    if (uint32_t st = PM1_VPM2_AllocateParmmarker(&b.pool, e, operand, da, (int16_t)word, length, type, minimum))
        RAS1_RETURN(st);
    b.markers.push_back({b.written, operand, &da->sqlvar[word - 1]});
    RAS1_RETURN(0u);
}

uint32_t value_operand(Builder &b, VSF3_term *e, const VPM1_Literal *l, int16_t type, int16_t scale, int16_t length,
                       uint32_t code)
{
    RAS1_ENTRY();
    RAS1_PRINTF(RAS1_STATE, "literal id: %d data: %.*s, length: %d\n", (int)b.pool.count + 1,
                l->lattr == ATTR_CHAR ? (int)l->length : 0, static_cast<const char *>(l->data), (int)l->length);
    if (l->lattr == ATTR_MARKER) {
        if (uint32_t st = marker_operand(b, e, 1, l->word, length, type, 0))
            RAS1_RETURN(st);
        e->rightCompareLength = code == 59 ? 0 : length;
        RAS1_RETURN(0u);
    }
    uint8_t data[8];
    const void *bytes = l->data;
    uint32_t n = l->length;
    if (l->lattr == ATTR_INTEGER || l->lattr == ATTR_DECIMAL) {
        if (uint32_t st = PM1_ResolveLiteral(l, type, scale, data, &n))
            RAS1_RETURN(st);
        bytes = data;
    } else if (l->lattr != ATTR_CHAR && l->lattr != ATTR_HEX) {
        RAS1_RETURN(VPM_INVALID);
    } else if (numeric(class_flags(type))) {
        RAS1_RETURN(57u);   // a character literal compared with a number
    }
    if (uint32_t st = PM1_VPM2_AllocateLiteral(&b.pool, e, 1, length, bytes, (int16_t)n, (int16_t)(type & ~1), 0, 0))
        RAS1_RETURN(st);
    if (code == 59) {
        e->rightCompareLength = (class_flags(type) & 0x0010) ? (int16_t)n
                                                              : vst1::LikeCompareLength(static_cast<const uint8_t *>(bytes), (int16_t)n);
    } else if ((class_flags(type) & 0x0040) == 0) {
        e->rightCompareLength = length;
    }
    RAS1_RETURN(0u);
}

// SEARCH (column, MISSING, value, ...): one element whose second operand
// is a search list of the values.
uint32_t search_filter(Builder &b, VPM1_Function *f, VSF3_term *e)
{
    RAS1_ENTRY();
    auto fail = [&](const char *text) {
        RAS1_PRINTF(RAS1_ERROR, "%s status %d\n", text, 213);
        return 213u;
    };
    VPM1_Arg *col = f->args, *missing = col ? col->next : nullptr;
    if (!col || !missing)
        RAS1_RETURN(fail("Search Function parameter(s) missing."));
    if (missing->length != 7 || (memcmp(missing->data, "MISSING", 7) && memcmp(missing->data, "missing", 7))) {
        RAS1_PRINTF(RAS1_ERROR, "Search Function Parameter \"%.*s\" Not supported. status %d\n", (int)missing->length,
                    static_cast<const char *>(missing->data), 213);
        RAS1_RETURN(213u);
    }
    if (b.plan->stmt_kind != OP_SELECT)
        RAS1_RETURN(fail("Search Missing Function is only supported for Select."));
    const VPM1_Column *sc = col->column ? col->column : f->column;
    if (!sc || !sc->desc)
        RAS1_RETURN(fail("Search Function parameter(s) missing."));
    int outputs = 0;
    for (VPM1_Column *c = b.plan->columns; c; c = c->next) {
        if (c->table != b.table || !(c->flags & COL_OUTPUT) || ++outputs <= 2)
            continue;
        RAS1_PRINTF(RAS1_ERROR, "Search Select output Column %.*s/%.*s exceeds 2 column limit with Missing. status %d\n",
                    (int)c->name.length, c->name.text, (int)b.table->table.length, b.table->table.text, 213);
        RAS1_RETURN(213u);
    }
    for (VPM1_Column *c = b.plan->columns; c; c = c->next) {
        if (c->table != b.table || !(c->flags & COL_OUTPUT))
            continue;
        bool ok = (c->name.length <= sc->name.length && memcmp(c->name.text, sc->name.text, c->name.length) == 0) ||
                  (c->name.length <= 10 && memcmp(c->name.text, "ORIGINNODE", c->name.length) == 0);
        if (!ok) {
            RAS1_PRINTF(RAS1_ERROR,
                        "Search Select Column %.*s/%.*s error Column is not Search Column %.*s or 'ORIGINNODE' status %d\n",
                        (int)c->name.length, c->name.text, (int)b.table->table.length, b.table->table.text,
                        (int)sc->name.length, sc->name.text, 213);
            RAS1_RETURN(213u);
        }
    }
    if (!missing->next)
        RAS1_RETURN(fail("Search Function parameter(s) missing."));
    int16_t type = sc->desc->sqltype, clen = Builder::length_of(sc);
    bool varying = (type & ~1) == 448 || (type & ~1) == 1018;
    if (class_flags(type) & 0x0010) {
        RAS1_PRINTF(RAS1_ERROR, "Search NLS locale not available. Status %d %.*s %.*s\n", 213, (int)sc->name.length,
                    sc->name.text, (int)b.table->table.length, b.table->table.text);
        RAS1_RETURN(213u);
    }
    e->columnOffset = (int32_t)b.offset_of(sc);
    e->columnDataLength = clen;
    e->dataType = (int16_t)(type & ~1);
    e->leftFlags = class_flags(type);
    name_into(e, sc->name.text, sc->name.length);
    e->leftCompareLength = 0;
    // The list: a 16-byte head, then one entry per value.
    std::vector<uint8_t> list(16);
    int16_t count = 0;
    int32_t flags = 0;
    for (VPM1_Arg *a = missing->next; a; a = a->next) {
        int16_t n = (int16_t)a->length;
        const auto *v = static_cast<const uint8_t *>(a->data);
        int16_t entry = (int16_t)(((varying ? n : clen) + 14 + 1) & ~1);
        std::vector<uint8_t> it((size_t)entry, 0);
        uint8_t kind = varying ? 0x80 : 0;
        int16_t start = 0, match = n;
        uint8_t first = n ? v[0] : 0, last = n ? v[n - 1] : 0;
        bool inner = false;
        for (int16_t k = 1; k + 1 < n; ++k)
            inner = inner || v[k] == '*' || v[k] == '?';
        if (first == '?' || last == '?' || (n > 2 && inner)) {
            kind |= 0x01;
        } else if (n >= 3 && first == '*' && last == '*') {
            kind |= 0x08, start = 1, match = (int16_t)(n - 2);
        } else if (n >= 2 && first != '*' && last == '*') {
            kind |= 0x04, match = (int16_t)(n - 1);
        } else if (n >= 2 && first == '*' && last != '*') {
            kind |= 0x08, start = 1, match = (int16_t)(n - 1);
        }
        if (kind & 0x0D)
            flags |= 0x8;
        int16_t vlen = varying ? n : clen;
        memcpy(it.data(), &entry, 2);
        it[3] = kind;
        memcpy(it.data() + 4, &start, 2);
        memcpy(it.data() + 6, &match, 2);
        memcpy(it.data() + 10, &vlen, 2);
        if (!varying)
            memset(it.data() + 12, ' ', (size_t)clen);
        memcpy(it.data() + 12, v, (size_t)std::min<int16_t>(n, vlen));
        list.insert(list.end(), it.begin(), it.end());
        ++count;
    }
    int16_t one = 1, low = (int16_t)(e->columnOffset & 0xFFFF), fixed = 0;
    memcpy(list.data(), &one, 2);
    memcpy(list.data() + 2, &count, 2);
    memcpy(list.data() + 4, &flags, 4);
    memcpy(list.data() + 8, &fixed, 2);
    memcpy(list.data() + 10, &low, 2);
    if (uint32_t st = PM1_VPM2_AllocateLiteral(&b.pool, e, 1, (int16_t)(32 + list.size() - 16), list.data(),
                                               (int16_t)list.size(), 452, 1, 0))
        RAS1_RETURN(st);
    RAS1_RETURN(0u);
}

// The column a SUBSTR reads.
const VPM1_Column *substr_column(const VPM1_Function *f)
{
    for (const VPM1_Arg *a = f->args; a; a = a->next)
        if (a->kind == 5 && a->column)
            return a->column;
    return f->column;
}

// SUBSTR(column, offset from 0, length): the part of the column compared.
uint32_t substr_element(Builder &b, VSF3_term *e, const VPM1_Function *f, const VPM1_Column *c, int16_t *part)
{
    RAS1_ENTRY();
    int32_t numbers[2] = {0, 0};
    int n = 0;
    for (const VPM1_Arg *a = f->args; a; a = a->next)
        if (a->kind == 17 && a->length == 4 && n < 2)
            memcpy(&numbers[n++], a->data, 4);
    int16_t type = c->desc ? (int16_t)(c->desc->sqltype & ~1) : 452;
    int32_t length = Builder::length_of(c), width;
    switch (type) {
    case 448:
    case 1018: width = length - 2; break;
    case 452:
    case 1022:
    case 1008: width = length; break;
    default:
        RAS1_PRINTF(RAS1_ERROR,
                    "SUBSTR Column data type %d invalid. offset %d length %d column length %d status %d %.*s %.*s\n",
                    (int)type, numbers[0], numbers[1], (int)length, 213, (int)c->name.length, c->name.text,
                    (int)b.table->table.length, b.table->table.text);
        RAS1_RETURN(213u);
    }
    if (n != 2 || numbers[0] < 0 || numbers[1] < 0 || numbers[0] + numbers[1] > width) {
        RAS1_PRINTF(RAS1_ERROR, "SUBSTR offset %d length %d. Exceeds Column width %d type %d status %d %.*s %.*s\n",
                    numbers[0], numbers[1], (int)width, (int)type, 58, (int)c->name.length, c->name.text,
                    (int)b.table->table.length, b.table->table.text);
        RAS1_RETURN(58u);
    }
    e->functionType = FC_SUBSTR;
    e->substringOffset = numbers[0];
    *part = (int16_t)numbers[1];
    RAS1_RETURN(0u);
}

// The functions whose value a comparison element judges: STRSCAN, REGE
// and REGESUB hand it their result (an INTEGER), MKTIME the moment it
// computed.
bool value_function(const VPM1_Function *f)
{
    return f && (f->code == FC_STRSCAN || f->code == FC_REGE || f->code == FC_REGESUB || f->code == FC_MKTIME ||
                 f->code == FC_RATE || f->code == FC_PCT);
}

// CHANGE (data column, RATE or PCT, key column, ...): the element keeps the
// change of the data column since the previous row of the same key; its
// second operand is the change descriptor the rate cache works from, in
// the layout the record filter reads (a 32-byte head, then one 32-byte
// entry per key column: offset, length, type, scale, precision, name).
uint32_t change_element(Builder &b, VSF3_term *e, const VPM1_Function *f, const VPM1_Column *c)
{
    RAS1_ENTRY();
    if (b.connector == 2) {
        RAS1_PRINTF(RAS1_ERROR,
                    "Change function logical Operator not AND. Change function only supports AND'd predicates. "
                    "status = %d\n",
                    213);
        RAS1_RETURN(213u);
    }
    std::vector<const VPM1_Column *> keys;
    int n = 0;
    for (const VPM1_Arg *a = f->args; a; a = a->next)
        if (++n >= 3)
            keys.push_back(a->column);
    if (keys.empty()) {
        RAS1_PRINTF(RAS1_ERROR, "Change Function Key Column parameter(s) missing. status %d\n", 213);
        RAS1_RETURN(213u);
    }
    uint32_t flag = f->code == FC_PCT ? VSF3_CHG_PCT : VSF3_CHG_DIFF;
    e->resultValue.w[0] |= flag;
    e->rightFlags |= 0x2000;
    if (numeric(e->leftFlags))
        e->actualLength = (uint16_t)(((c->desc->precision & 0xFF) << 8) | (c->desc->scale & 0xFF));
    RAS1_PRINTF(RAS1_STATE, "Change Function Data Column: %.*s %s\n", (int)c->name.length, c->name.text,
                f->code == FC_PCT ? "PCT" : "RATE");
    RAS1_PRINTF(RAS1_STATE, "Dtype=%d Offset=%d Length=%d Scale=%hd Prec=%hd\n", (int)e->dataType,
                (int)e->columnOffset, (int)e->columnDataLength, c->desc->scale, c->desc->precision);
    std::vector<uint8_t> desc(sizeof(VSF3_changedesc) + 32 * keys.size(), 0);
    int32_t key_length = 0;
    for (size_t k = 0; k < keys.size(); ++k) {
        const VPM1_Column *kc = keys[k];
        if (!kc || !kc->desc) {
            RAS1_PRINTF(RAS1_ERROR, "Change Function Key Column parameter(s) missing. status %d\n", 213);
            RAS1_RETURN(213u);
        }
        int16_t length = Builder::length_of(kc);
        if (kc->record_length && (int32_t)kc->record_length != kc->desc->length) {
            RAS1_PRINTF(RAS1_ERROR, "Change Function Key Column Data Length error (%d != %d).  Status %d %.*s %.*s\n",
                        (int)kc->record_length, (int)kc->desc->length, 213, (int)kc->name.length, kc->name.text,
                        (int)b.table->table.length, b.table->table.text);
            RAS1_RETURN(213u);
        }
        uint8_t *entry = desc.data() + sizeof(VSF3_changedesc) + 32 * k;
        int16_t offset = (int16_t)b.offset_of(kc), type = kc->desc->sqltype;
        memcpy(entry, &offset, 2);
        memcpy(entry + 2, &length, 2);
        memcpy(entry + 4, &type, 2);
        memcpy(entry + 6, &kc->desc->scale, 2);
        memcpy(entry + 8, &kc->desc->precision, 2);
        memcpy(entry + 16, kc->name.text, std::min<size_t>(kc->name.length, 10));
        key_length += length;
        RAS1_PRINTF(RAS1_STATE, "Change Function Key Column: %.*s %s Seq=%d Total=%d\n", (int)kc->name.length,
                    kc->name.text, f->code == FC_PCT ? "PCT" : "RATE", (int)k + 1, (int)keys.size());
    }
    VSF3_changedesc d{};
    d.flags = flag;
    d.keyColumnCount = (int16_t)keys.size();
    d.keyColumnStride = 32;
    d.keyLength = (int16_t)key_length;
    d.valueLength = (int16_t)sizeof(VSF3_changerec);
    d.recordSize = (int16_t)((sizeof(VSF3_changerec) + key_length + 15) & ~15);
    memcpy(desc.data(), &d, sizeof d);
    RAS1_PRINTF(RAS1_STATE, "Change Function: KeyCount=%d KeyDataLength=%d KeyEntryLength=%d ValuesLength=%d RecLength=%d\n",
                (int)d.keyColumnCount, (int)d.keyLength, 32, (int)d.valueLength, (int)d.recordSize);
    uint32_t st = PM1_VPM2_AllocateLiteral(&b.pool, e, 1, (int16_t)desc.size(), desc.data(), (int16_t)desc.size(), 0,
                                           VSF3_LIT_CHANGE, 0);
    if (!st)
        st = PM1_VPM2_AllocateLiteral(&b.pool, e, 0, d.recordSize, nullptr, 0, 452, 0, 0);
    if (st)
        RAS1_PRINTF(RAS1_ERROR, "Change Function Allocate Literal error. status %d\n", (int)st);
    e->leftCompareLength = 0;
    e->rightCompareLength = 0;
    RAS1_RETURN(st);
}

// The column a function reads: its first column argument.
const VPM1_Column *function_column(const VPM1_Function *f)
{
    for (const VPM1_Arg *a = f->args; a; a = a->next)
        if (a->kind == ATTR_COLUMN && a->column)
            return a->column;
    return f->column;
}

// A text or parameter-marker argument placed as the value of an operand.
uint32_t argument_operand(Builder &b, VSF3_term *e, int operand, const VPM1_Arg *a, int16_t type, int16_t column_length,
                          int16_t minimum, int16_t *length)
{
    if (a->kind == ATTR_MARKER) {
        *length = column_length;
        return marker_operand(b, e, operand, a->word, column_length, type, minimum);
    }
    if (a->kind != ATTR_CHAR)
        return 57u;
    *length = (int16_t)a->length;
    return PM1_VPM2_AllocateLiteral(&b.pool, e, operand, (int16_t)a->length, a->data, (int16_t)a->length, type, 0,
                                    minimum);
}

// The element of STRSCAN, REGE, REGESUB or MKTIME in front of the
// comparison that judges its value: it runs first and always goes on to
// its comparison (`parent`), which it hands its result.
uint32_t function_element(Builder &b, VSF3_term *e, const VPM1_Function *f, int32_t compare, int32_t logical,
                          uint16_t id, uint16_t parent, int16_t position)
{
    RAS1_ENTRY();
    const VPM1_Column *c = function_column(f);
    if (!c || !c->desc) {
        RAS1_PRINTF(RAS1_ERROR, "Unsupported Record Mode Expression Type - %d\n", (int)f->code);
        RAS1_RETURN(VPM_INVALID);
    }
    int16_t type = c->desc->sqltype, clen = Builder::length_of(c);
    e->functionType = (int32_t)f->code;
    e->compareOperator = compare;
    e->dataType = (int16_t)(type & ~1);
    e->leftFlags = class_flags(type);
    e->routineIndex = VXO2_TypeGroup(e->dataType);
    e->columnOffset = (int32_t)b.offset_of(c);
    e->columnDataLength = clen;
    name_into(e, c->name.text, c->name.length);
    const VPM1_Arg *second = f->args ? f->args->next : nullptr, *third = second ? second->next : nullptr;
    if (!second) {
        RAS1_PRINTF(RAS1_ERROR, "Unsupported Record Mode Expression Type - %d\n", (int)f->code);
        RAS1_RETURN(VPM_INVALID);
    }
    int16_t n = 0;
    if (f->code == FC_RATE || f->code == FC_PCT) {
        if (uint32_t st = change_element(b, e, f, c))
            RAS1_RETURN(st);
    } else if (f->code == FC_MKTIME) {
        // The sign and the increment; the moment goes to operand `position`
        // of the comparison.
        if (!third || second->kind != ATTR_CHAR || third->kind != ATTR_CHAR) {
            RAS1_PRINTF(RAS1_ERROR, "Unsupported Record Mode Expression Type - %d\n", (int)f->code);
            RAS1_RETURN(VPM_INVALID);
        }
        RAS1_PRINTF(RAS1_STATE, "1st function parm: %.*s  2nd function parm: %.*s\n", (int)second->length,
                    static_cast<const char *>(second->data), (int)third->length, static_cast<const char *>(third->data));
        int16_t m = 0;
        if (uint32_t st = argument_operand(b, e, 0, second, type, clen, 0, &m))
            RAS1_RETURN(st);
        if (uint32_t st = argument_operand(b, e, 1, third, type, clen, 0, &m))
            RAS1_RETURN(st);
        e->resultSelector = position;
    } else {
        // A regular expression whose length is a multiple of 8 keeps room
        // for its terminating byte.
        int16_t plen = second->kind == ATTR_MARKER ? clen : (int16_t)second->length;
        int16_t minimum = f->code != FC_STRSCAN && plen % 8 == 0 ? (int16_t)(plen + 1) : 0;
        if (uint32_t st = argument_operand(b, e, 0, second, type, clen, minimum, &n))
            RAS1_RETURN(st);
        e->leftCompareLength = n;
        if (f->code == FC_STRSCAN)
            e->rightCompareLength = n;
        if (f->code == FC_REGESUB) {
            e->rightFlags |= 0x2000;
            e->resultValue.w[0] |= 0x80000;
            if (third && (third->kind == ATTR_MARKER || third->kind == ATTR_CHAR)) {
                int16_t m = 0;
                if (uint32_t st = argument_operand(b, e, 1, third, type, clen, 0, &m))
                    RAS1_RETURN(st);
                e->compareOperator = 33;
            }
        }
        RAS1_PRINTF(RAS1_STATE, "%.*s(%.*s, '%.*s')\n", (int)f->name.length, f->name.text, (int)c->name.length,
                    c->name.text, (int)n, second->kind == ATTR_CHAR ? static_cast<const char *>(second->data) : "");
    }
    memcpy(reinterpret_cast<char *>(e), e->compareOperator == 33 ? "FUNC" : f->name.text,
           std::min<size_t>(4, e->compareOperator == 33 ? 4 : f->name.length));
    b.connector = 0;
    e->elementID = id;
    e->successID = parent;
    e->failID = parent;
    e->parentID = parent;
    e->logicalOperator = logical;
    e->termIndex = b.written;
    b.written++;
    RAS1_RETURN(0u);
}

uint32_t build(Builder &b, uint32_t kind, void *ref, uint16_t code, uint16_t bit, uint16_t success, uint16_t fail,
               int32_t logical)
{
    RAS1_ENTRY();
    if (kind < 1 || kind > 6)
        RAS1_RETURN(0u);
    RAS1_PRINTF(RAS1_STATE, "elemCount = %d, filterNodes = %d\n", (int)b.written, (int)b.capacity);
    if (b.written >= b.capacity) {
        RAS1_PRINTF(RAS1_ERROR, "Filter Element Boundary Violated (%d/%d)\n", (int)b.written, (int)b.capacity);
        RAS1_RETURN(VPM_INVALID);
    }
    if (kind != OPND_EXPRESSION) {
        RAS1_PRINTF(RAS1_ERROR, "Unsupported Record Mode Expression Type - %d\n", (int)kind);
        RAS1_RETURN(VPM_INVALID);
    }
    auto *x = static_cast<VPM1_Expr *>(ref);
    uint32_t op = VPM1_OpCode(x->op_text);
    RAS1_PRINTF(RAS1_STATE, "Expression Operator: %d\n", (int)op);
    VSF3_term *e = &b.terms[b.written];
    if (op == 2 || op == 3) {
        uint16_t right = 0;
        if (uint32_t st = lookup(b, x->rkind, x->rref, &right))
            RAS1_RETURN(st);
        uint16_t half = (uint16_t)(bit >> 1);
        if (uint32_t st = build(b, x->lkind, x->lref, code, half, op == 2 ? success : right, op == 2 ? right : fail,
                                (int32_t)op))
            RAS1_RETURN(st);
        b.connector = (int32_t)op;
        RAS1_RETURN(build(b, x->rkind, x->rref, (uint16_t)(code + bit), half, success, fail, logical));
    }
    auto finish = [&](VSF3_term *t) {
        memcpy(reinterpret_cast<char *>(t), x->op_text, 4);
        t->elementID = x->id;
        t->successID = success;
        t->failID = fail;
        t->parentID = code;
        t->logicalOperator = logical;
        t->termIndex = b.written;
        b.written++;
        b.connector = 0;
    };
    if (op == 33) {
        auto *f = x->lkind == OPND_FUNCTION || x->lkind == 0 ? static_cast<VPM1_Function *>(x->lref) : nullptr;
        if (!f || (f->code != FC_SEARCH && f->code != FC_PARMA)) {
            RAS1_PRINTF(RAS1_ERROR, "Unsupported Record Mode Expression Type - %d\n", (int)(f ? f->code : kind));
            RAS1_RETURN(VPM_INVALID);
        }
        e->functionType = (int32_t)f->code;
        e->dataType = 452;
        if (f->code == FC_SEARCH) {
            if (uint32_t st = search_filter(b, f, e))
                RAS1_RETURN(st);
        } else {
            name_into(e, "PARMA", 5);
        }
        e->compareOperator = 33;
        finish(e);
        RAS1_RETURN(0u);
    }
    if ((op < 4 || op > 9) && op != 59) {
        RAS1_PRINTF(RAS1_ERROR, "Unsupported Record Mode Expression Type - %d\n", (int)op);
        RAS1_RETURN(VPM_INVALID);
    }
    // A literal or function first: the operands exchange and the relation mirrors.
    if (x->operands >= 2 || x->rkind) {
        bool swap = x->lkind == OPND_LITERAL || (x->lkind == OPND_FUNCTION && x->rkind == OPND_COLUMN);
        if (swap) {
            std::swap(x->lkind, x->rkind);
            std::swap(x->lref, x->rref);
            static const char *mirror[][2] = {{"< ", "> "}, {"> ", "< "}, {"<=", ">="}, {">=", "<="}};
            for (auto &m : mirror)
                if (memcmp(x->op_text, m[0], 2) == 0) {
                    memcpy(x->op_text, m[1], 2);
                    break;
                }
            op = VPM1_OpCode(x->op_text);
        }
    }
    const VXO2_table *table = nullptr;
    auto *fn = x->lkind == OPND_FUNCTION ? static_cast<const VPM1_Function *>(x->lref) : nullptr;
    if (value_function(fn)) {
        if (x->rkind != OPND_LITERAL || op == 59) {
            RAS1_PRINTF(RAS1_ERROR, "Unsupported Record Mode Expression Type - %d\n", (int)x->rkind);
            RAS1_RETURN(VPM_INVALID);
        }
        // The function's element first, then the comparison of its value.
        uint16_t id = x->id ? (uint16_t)(x->id + 1) : b.next_id();
        const VPM1_Column *c = function_column(fn);
        bool mktime = fn->code == FC_MKTIME;
        if (uint32_t st = function_element(b, e, fn, (int32_t)op, mktime ? logical : (int32_t)op, id, x->id, 0))
            RAS1_RETURN(st);
        if (b.written >= b.capacity) {
            RAS1_PRINTF(RAS1_ERROR, "Filter Element Boundary Violated (%d/%d)\n", (int)b.written, (int)b.capacity);
            RAS1_RETURN(VPM_INVALID);
        }
        e = &b.terms[b.written];
        if (VXO2_SetFilterRoutine(e, (int16_t)op, &table)) {
            RAS1_PRINTF(RAS1_ERROR, "Unsupported Record Mode Expression Type - %d\n", (int)op);
            RAS1_RETURN(VPM_INVALID);
        }
        bool change = fn->code == FC_RATE || fn->code == FC_PCT;
        int16_t type = mktime ? c->desc->sqltype
                       : change && (class_flags(c->desc->sqltype) & 0x0080) ? (int16_t)1006
                                                                             : (int16_t)496;
        int16_t scale = mktime ? c->desc->scale : (int16_t)0;
        int16_t length = mktime ? Builder::length_of(c) : (int16_t)4;
        e->dataType = (int16_t)(type & ~1);
        e->leftFlags = class_flags(type);
        e->columnDataLength = length;
        e->routineIndex = (int16_t)(VXO2_TypeGroup(e->dataType) + (mktime ? 3 : 4));
        if (mktime) {
            // Operand 0 is the room the computed moment is written to.
            name_into(e, c->name.text, c->name.length);
            if (uint32_t st = PM1_VPM2_AllocateLiteral(&b.pool, e, 0, 16, nullptr, 0, e->dataType, 0, 16))
                RAS1_RETURN(st);
        } else if (change) {
            name_into(e, fn->code == FC_PCT ? "CHGPCT" : "CHGRATE", fn->code == FC_PCT ? 6 : 7);
        } else {
            name_into(e, fn->name.text, fn->name.length);
        }
        if (uint32_t st = value_operand(b, e, static_cast<const VPM1_Literal *>(x->rref), type, scale, length, op))
            RAS1_RETURN(st);
        e->compareOperator = (int32_t)op;
        finish(e);
        RAS1_RETURN(0u);
    }
    if (VXO2_SetFilterRoutine(e, (int16_t)op, &table)) {
        RAS1_PRINTF(RAS1_ERROR, "Unsupported Record Mode Expression Type - %d\n", (int)op);
        RAS1_RETURN(VPM_INVALID);
    }
    const VPM1_Function *substr = x->lkind == OPND_FUNCTION ? static_cast<const VPM1_Function *>(x->lref) : nullptr;
    if (substr && substr->code != FC_SUBSTR)
        substr = nullptr;
    if (x->lkind != OPND_COLUMN && !substr) {
        RAS1_PRINTF(RAS1_ERROR, "Unsupported Record Mode Expression Type - %d\n", (int)x->lkind);
        RAS1_RETURN(VPM_INVALID);
    }
    const VPM1_Column *c0 = substr ? substr_column(substr) : static_cast<const VPM1_Column *>(x->lref);
    if (!c0) {
        RAS1_PRINTF(RAS1_ERROR, "Unsupported Record Mode Expression Type - %d\n", (int)x->lkind);
        RAS1_RETURN(VPM_INVALID);
    }
    bool colcol = x->rkind == OPND_COLUMN;
    column_operand0(b, e, c0, colcol);
    int16_t part = 0;
    if (substr) {
        if (colcol || op == 59) {
            RAS1_PRINTF(RAS1_ERROR, "Unsupported Record Mode Expression Type - %d\n", (int)op);
            RAS1_RETURN(VPM_INVALID);
        }
        if (uint32_t st = substr_element(b, e, substr, c0, &part))
            RAS1_RETURN(st);
    }
    uint32_t st = 0;
    if (colcol) {
        st = column_column(b, e, c0, static_cast<const VPM1_Column *>(x->rref), op);
    } else if (x->rkind == OPND_LITERAL) {
        if (!c0->desc) {
            RAS1_PRINTF(RAS1_ERROR, "Parameter marker or literal without a column type\n");
            RAS1_RETURN(VPM_INVALID);
        }
        st = value_operand(b, e, static_cast<const VPM1_Literal *>(x->rref), c0->desc->sqltype, c0->desc->scale,
                           Builder::length_of(c0), op);
    } else {
        RAS1_PRINTF(RAS1_ERROR, "Unsupported Record Mode Expression Type - %d\n", (int)x->rkind);
        st = VPM_INVALID;
    }
    if (st)
        RAS1_RETURN(st);
    if (substr)
        e->leftCompareLength = e->rightCompareLength = part;   // the SUBSTR's bytes are compared
    if ((e->leftFlags & 0x0300) != 0x0300 || !(e->leftFlags & 0x0100))
        e->compareOperator = (int32_t)op;
    finish(e);
    RAS1_RETURN(0u);
}

} // namespace

uint32_t PM1_VPM2_AllocateLiteral(PM1_RecordPool *pool, VSF3_term *e, int operand, int16_t capacity,
                                  const void *data, int16_t length, int16_t sqltype, int16_t kind, int16_t minimum)
{
    RAS1_ENTRY();
    int32_t n = std::max<int32_t>({capacity, length, minimum});
    int32_t area = (n + 7) & ~7;
    if (kind == VSF3_LIT_CHANGE && pool->previous && pool->cursor % 16 != 0) {
        int32_t pad = 16 - pool->cursor % 16;
        if (pool->cursor + pad <= pool->length) {
            RAS1_PRINTF(RAS1_DETAIL, "Change Literal - previous=%p len=%d pool %p cursor %d\n", (void *)pool->previous,
                        (int)pool->previous->entryLength, (void *)pool->base, (int)pool->cursor);
            pool->previous->entryLength = (int16_t)(pool->previous->entryLength + pad);
            pool->cursor += pad;
        }
    }
    if (pool->cursor + 18 + area > pool->length) {
        RAS1_PRINTF(RAS1_ERROR, "Literal Pool Boundary Violated (%d/%d/%d)\n", (int)pool->count + 1, (int)capacity,
                    (int)pool->filter_bytes);
        RAS1_RETURN(VPM_INVALID);
    }
    auto *l = reinterpret_cast<VSF3_literal *>(pool->base + pool->cursor);
    uint8_t *d = pool->base + pool->cursor + sizeof(VSF3_literal);
    pool->count++;
    reinterpret_cast<VSF3_poolhdr *>(pool->base)->count = pool->count;
    l->number = pool->count;
    l->entryLength = (int16_t)(16 + area);
    l->givenLength = length;
    l->dataType = sqltype;
    l->capacity = (int16_t)n;
    l->kind = kind;
    l->valueLength = length;
    if (capacity > 0)
        memset(d, ' ', (size_t)capacity);
    if (data && length > 0)
        memcpy(d, data, (size_t)length);
    if (operand == 0) {
        e->leftLiteralID = l->number;
        e->leftCompareLength = length;
        e->leftFlags |= 0x0800;
        e->actualLength = (uint16_t)length;
    } else {
        e->rightLiteralID = l->number;
        e->rightCompareLength = length;
        e->rightFlags |= 0x0800;
        e->secondLength = (uint16_t)length;
    }
    pool->previous = l;
    pool->cursor += 16 + area;
    RAS1_RETURN(0u);
}

uint32_t PM1_VPM2_AllocateParmmarker(PM1_RecordPool *pool, VSF3_term *e, int operand, sqlda *da, int16_t number,
                                     int16_t length, int16_t sqltype, int16_t minimum)
{
    RAS1_ENTRY();
    if (!da || number < 1 || number > da->sqln)
        RAS1_RETURN(VPM_INVALID);
    sqlvar &v = da->sqlvar[number - 1];
    auto bind = [&](VSF3_literal *l) {
        uint16_t f = 0x8800;
        if (operand == 0) {
            e->leftLiteralID = l->number;
            e->leftCompareLength = length;
            e->leftFlags |= f;
            e->actualLength = (uint16_t)length;
        } else {
            e->rightLiteralID = l->number;
            e->rightCompareLength = length;
            e->rightFlags |= f;
            e->secondLength = (uint16_t)length;
        }
    };
    if (v.sqllen == 0) {
        int32_t n = std::max<int32_t>(length, minimum);
        int32_t area = (n + 7) & ~7;
        if (pool->cursor + 18 + area > pool->length) {
            RAS1_PRINTF(RAS1_ERROR, "Literal Pool Boundary Violated (%d/%d/%d)\n", (int)pool->count + 1, (int)length,
                        (int)pool->filter_bytes);
            RAS1_RETURN(VPM_INVALID);
        }
        auto *l = reinterpret_cast<VSF3_literal *>(pool->base + pool->cursor);
        uint8_t *d = pool->base + pool->cursor + sizeof(VSF3_literal);
        pool->count++;
        reinterpret_cast<VSF3_poolhdr *>(pool->base)->count = pool->count;
        l->number = pool->count;
        l->entryLength = (int16_t)(16 + area);
        l->givenLength = length;
        l->dataType = sqltype;
        l->capacity = (int16_t)n;
        l->kind = VSF3_LIT_VALUE;
        bind(l);
        if (da->sqld < number)
            da->sqld = number;
        v.sqltype = sqltype;
        v.sqllen = length;
        v.sqlmlen = length;
        v.sqldata = d;
        l->valueLength = v.sqllen;
        pool->previous = l;
        pool->cursor += 16 + area;
        RAS1_RETURN(0u);
    }
    // The same marker used again: the literal whose data its entry points at.
    for (int32_t at = sizeof(VSF3_poolhdr); at < pool->cursor;) {
        auto *l = reinterpret_cast<VSF3_literal *>(pool->base + at);
        if (l->entryLength <= 0)
            break;
        if (pool->base + at + sizeof(VSF3_literal) == v.sqldata) {
            bind(l);
            l->valueLength = length;
            RAS1_RETURN(0u);
        }
        at += l->entryLength;
    }
    RAS1_PRINTF(RAS1_ERROR, "Literal Pool Boundary Violated (%d/%d/%d)\n", (int)pool->count + 1, (int)length,
                (int)pool->filter_bytes);
    RAS1_RETURN(VPM_INVALID);
}

namespace {
// A function compared with a value that the record filter evaluates:
// STRSCAN, REGE and REGESUB over a text column with a text or marker
// pattern, MKTIME of a 16-character time stamp with a text sign and
// increment.
bool record_function(const VPM1_Function *f)
{
    if (!f)
        return false;
    if (f->code == FC_SUBSTR)
        return true;
    if (!value_function(f))
        return false;
    const VPM1_Column *c = function_column(f);
    const VPM1_Arg *second = f->args ? f->args->next : nullptr, *third = second ? second->next : nullptr;
    if (!c || !c->desc || !second)
        return false;
    int16_t type = (int16_t)(c->desc->sqltype & ~1);
    if (f->code == FC_MKTIME)
        return type == 452 && Builder::length_of(c) == 16 && third && second->kind == ATTR_CHAR &&
               third->kind == ATTR_CHAR && !third->next;
    if (f->code == FC_RATE || f->code == FC_PCT)
        return type == 496 || type == 500 || type == 2 || type == 1006;
    return (type == 452 || type == 448) && (second->kind == ATTR_CHAR || second->kind == ATTR_MARKER);
}
} // namespace

bool PM1_RecordFilterSupports(const VPM1_Expr *x)
{
    if (!x)
        return true;
    uint32_t op = VPM1_OpCode(x->op_text);
    if (op == 2 || op == 3)
        return x->lkind == OPND_EXPRESSION && x->rkind == OPND_EXPRESSION &&
               PM1_RecordFilterSupports(static_cast<const VPM1_Expr *>(x->lref)) &&
               PM1_RecordFilterSupports(static_cast<const VPM1_Expr *>(x->rref));
    if (op == 33) {
        auto *f = x->lkind == OPND_FUNCTION || x->lkind == 0 ? static_cast<const VPM1_Function *>(x->lref) : nullptr;
        return f && (f->code == FC_SEARCH || f->code == FC_PARMA);
    }
    if ((op < 4 || op > 9) && op != 59)
        return false;
    bool lc = x->lkind == OPND_COLUMN, rc = x->rkind == OPND_COLUMN;
    bool substr = x->lkind == OPND_FUNCTION && static_cast<const VPM1_Function *>(x->lref)->code == FC_SUBSTR;
    if (op != 59 && ((x->lkind == OPND_FUNCTION && x->rkind == OPND_LITERAL) ||
                     (x->rkind == OPND_FUNCTION && x->lkind == OPND_LITERAL)))
        return record_function(static_cast<const VPM1_Function *>(x->lkind == OPND_FUNCTION ? x->lref : x->rref));
    return (lc && (rc || x->rkind == OPND_LITERAL)) || (rc && x->lkind == OPND_LITERAL) ||
           (substr && x->rkind == OPND_LITERAL && op != 59);
}

uint32_t PM1_BuildRecordFilter(VPM1_Plan *plan, VPM1_Table *t, VSF3_filter **out)
{
    RAS1_ENTRY();
    *out = nullptr;
    if (!t->predicate)
        RAS1_RETURN(0u);
    VSF3_filter *f = VSF3_CreateFilter();
    if (!f) {
        RAS1_PRINTF(RAS1_ERROR, "Cannot create filter object, status = %d\n", (int)VPM_NO_STORAGE);
        RAS1_RETURN(VPM_NO_STORAGE);
    }
    uint8_t *fp = nullptr, *pp = nullptr;
    int32_t fl = 0, pl = 0;
    int16_t nodes = (int16_t)std::max<int>(plan->filter_nodes, 1);
    if (uint32_t st = VSF3_CreateFilterTable(f->check, f, nodes, (int16_t)plan->literal_count,
                                             (int16_t)plan->record_filter_bytes, &fp, &fl, &pp, &pl)) {
        VSF3_DestroyFilter(f);
        RAS1_RETURN(st);
    }
    Builder b{plan, t, PM1_RecordPool{pp, pl, (int32_t)sizeof(VSF3_poolhdr), nullptr, 0,
                                      (int32_t)plan->record_filter_bytes},
              nullptr, 0, 0, 0, {}};
    b.terms = VSF3_Terms(fp);
    b.capacity = nodes;
    auto *h = reinterpret_cast<VSF3_planhdr *>(fp);
    memcpy(h->tableName, t->table.text, std::min<size_t>(t->table.length, 10));
    uint32_t st = build(b, OPND_EXPRESSION, t->predicate, 0, 0x8000, END, END, 0);
    if (st == 0) {
        if (plan->flags & VPM_F_NLS_REQUESTED)
            h->flags |= (plan->flags & VPM_F_NLS_COLUMNS) ? 0x0310 : 0x0110;
        int32_t row = (int32_t)std::max(plan->record_length, plan->virtual_record_length);
        st = VSF3_ConfigureRecordFilter(f->check, f, fp, pp, 0, nullptr, b.written, row > 0 ? row : 1, 0, 0);
        if (st)
            RAS1_PRINTF(RAS1_ERROR, "Cannot configure record filter, status = %u\n", st);
    }
    if (st == 0) {
        // SEARCH stands alone, and last.
        int16_t search = 0, ors = 0;
        for (int16_t k = 0; k < b.written; ++k) {
            if (b.terms[k].logicalOperator == 2)
                ++ors;
            if (!search && b.terms[k].compareOperator == 33 && b.terms[k].functionType == FC_SEARCH)
                search = (int16_t)(k + 1);
        }
        if (search && ors) {
            st = VPM_RECORD_MODE;
            RAS1_PRINTF(RAS1_ERROR, "OR operator(s) detected with Search Function. status = %d\n", (int)st);
        } else if (search && search != b.written) {
            st = VPM_RECORD_MODE;
            RAS1_PRINTF(RAS1_ERROR, "Search Function is not the last predicate. status = %d\n", (int)st);
        }
    }
    if (st) {
        VSF3_DestroyFilter(f);
        RAS1_RETURN(st);
    }
    for (auto &m : b.markers) {
        if (m.operand == 0)
            f->side[m.element].leftMarker = m.entry;
        else
            f->side[m.element].rightMarker = m.entry;
    }
    *out = f;
    RAS1_RETURN(0u);
}

uint32_t VPM1_CreateVirtualColumnInfo(VPM1_Plan *plan, VPM1_Table *t, PM1_VirtualColumn *info, uint32_t entries)
{
    uint32_t n = 0;
    for (VPM1_Column *c = t->first_column ? t->first_column : plan->columns; c;
         c = t->first_column ? c->next_in_table : c->next) {
        if (c->table != t || !(c->flags & COL_VIRTUAL))
            continue;
        if (n >= entries)
            return VPM_INVALID;
        PM1_VirtualColumn &v = info[n++];
        v = PM1_VirtualColumn{};
        v.column = c->handle;
        v.sqltype = c->desc ? c->desc->sqltype : 452;
        v.length = c->desc ? (uint16_t)c->desc->length : (uint16_t)c->length;
        memcpy(v.name, c->name.text, std::min<size_t>(c->name.length, 10));
    }
    return 0;
}
