// Operands of the tree filter: a column's value in the current row, a
// literal, or the result of an arithmetic operator over two operands.
#include "vst1.h"
#include "ras1.h"
#include "vxo2.h"
#include <map>
#include <mutex>
#include <stdlib.h>
#include <string>
#include <string.h>

RAS1_UNIT("JMBMOC1", "1.1");

namespace vst1 {
uint32_t FunctionValue(Operand *o, const uint8_t **data, uint32_t *length, int16_t *sqltype);
namespace {
Operand *make(uint32_t kind)
{
    auto *o = static_cast<Operand *>(calloc(1, sizeof(Operand)));
    if (!o)
        return nullptr;
    memcpy(o->eye, "VMOO", 4);
    o->check = NextId();
    o->kind = kind;
    return o;
}
} // namespace

Operand *NewColumnOperand(vrs1::Column *column)
{
    Operand *o = make(O_COLUMN);
    if (o) {
        o->column = column;
        o->sqltype = column->type;
        o->length = column->length;
    }
    return o;
}

Operand *NewQueryOperand(const JMB_Handle &table, int16_t sqltype)
{
    Operand *o = make(O_QUERY);
    if (o) {
        o->query = table;
        o->sqltype = sqltype;
    }
    return o;
}

namespace {
// One run of a subquery's table: its phases up to the first sample, then the
// value its first row left.
uint32_t run_query(Operand *o, const uint8_t **data, uint16_t *length)
{
    auto *t = static_cast<Table *>(o->query.object);
    const uint32_t check = o->query.check;
    if (!t || !JMB_HandleMatches(check, t))
        return 2;
    auto *c = static_cast<vrs1::Collector *>(t->collector.object);
    if (uint32_t st = SetupView(check, t))
        return st;
    if (uint32_t st = SetupRequest(check, t)) {
        TeardownView(check, t);
        return st;
    }
    if (uint32_t st = vrs1::BeginSample(c->check, c, 0)) {
        TeardownRequest(check, t);
        TeardownView(check, t);
        return st;
    }
    if (uint32_t st = SetupSample(check, t)) {
        vrs1::Header *h = nullptr;
        vrs1::EndSample(c->check, c, &h);
        TeardownRequest(check, t);
        TeardownView(check, t);
        return st;
    }
    // It runs once: its value stays with the table, and its sample, request
    // and view end here (the probe's request resources with them).
    uint32_t st = ProcessTable(check, t);
    TeardownSample(check, t);
    vrs1::Header *h = nullptr;
    vrs1::EndSample(c->check, c, &h);
    TeardownRequest(check, t);
    TeardownView(check, t);
    if (st)
        return st;
    if ((st = GetColumnValue(check, t, data, length)))
        return st;
    return *length < 1 ? 64u : 0u;
}
} // namespace

Operand *NewLiteralOperand(int16_t sqltype, int16_t scale, const void *data, uint32_t length)
{
    Operand *o = make(O_LITERAL);
    if (!o)
        return nullptr;
    o->data = static_cast<uint8_t *>(malloc(length ? length : 1));
    if (!o->data) {
        free(o);
        return nullptr;
    }
    if (length)
        memcpy(o->data, data, length);
    o->sqltype = sqltype;
    o->scale = scale;
    o->length = length;
    return o;
}

Operand *NewArithOperand(uint32_t op, Operand *left, Operand *right)
{
    Operand *o = make(O_ARITH);
    if (o) {
        o->op = op;
        o->left = left;
        o->right = right;
    }
    return o;
}

Operand *NewMarkerOperand(const struct sqlvar *entry, int16_t sqltype, uint32_t width)
{
    Operand *o = make(O_MARKER);
    if (o) {
        o->marker = entry;
        o->sqltype = sqltype;
        o->length = width;
    }
    return o;
}

uint32_t VMO1_Value(Operand *o, const uint8_t **data, uint32_t *length, int16_t *sqltype)
{
    switch (o->kind) {
    case O_COLUMN: {
        const void *d = nullptr;
        uint32_t l = 0;
        vrs1::Column *c = o->column;
        if (uint32_t st = vrs1::ProduceValue(c->check, c, &d, &l))
            return st;
        if (!d || d == vrs1::null_value()) {
            *data = nullptr;
            *length = 0;
        } else {
            *data = static_cast<const uint8_t *>(d);
            *length = l;
        }
        *sqltype = o->sqltype;
        return 0;
    }
    case O_LITERAL:
        *data = o->data;
        *length = o->length;
        *sqltype = o->sqltype;
        return 0;
    case O_MARKER: {
        const sqlvar *v = o->marker;
        *sqltype = o->sqltype;
        if (!v || (v->sqlind && *v->sqlind < 0) || !v->sqldata) {
            *data = nullptr;
            *length = 0;
            return 0;
        }
        if (v->sqllen < 0 || (uint32_t)v->sqllen > o->length || v->sqllen > v->sqlmlen)
            return ABEND;
        *data = static_cast<const uint8_t *>(v->sqldata);
        *length = (uint32_t)v->sqllen;
        return 0;
    }
    case O_FUNCTION: return FunctionValue(o, data, length, sqltype);
    case O_QUERY:
        if (!o->produced) {
            o->produced = true;
            uint16_t n = 0;
            if (run_query(o, &o->cached, &n)) {
                o->query_status = 74;
                o->cached = nullptr;
            }
            o->length = n;
        }
        if (o->query_status)
            return o->query_status;
        *data = o->cached;
        *length = o->length;
        *sqltype = o->sqltype;
        return 0;
    case O_ARITH:
        if (uint32_t st = VXO1_Arith(o))
            return st;
        if (o->sqltype == 480) {
            memcpy(o->result, &o->result_double, 8);
            *length = 8;
        } else {
            memcpy(o->result, &o->result_int, 8);
            *length = 8;
        }
        *data = o->length ? o->result : nullptr;
        if (!o->length)
            *length = 0;
        *sqltype = o->sqltype;
        return 0;
    default: return ABEND;
    }
}

} // namespace vst1

// --- function operands -------------------------------------------------------------------

namespace vst1 {
namespace {
std::mutex registry_lock;
std::map<std::string, extension_t> &registry()
{
    static auto *m = new std::map<std::string, extension_t>();
    return *m;
}

uint32_t refuse(const char *name)
{
    RAS1_ENTRY();
    RAS1_PRINTF(RAS1_ERROR, "Function %.20s is not a registered function, status = %d\n", name, 201);
    RAS1_RETURN(INVALID);
}

bool character(int16_t t)
{
    t &= ~1;
    return t == 452 || t == 448 || t == 1022 || t == 1018;
}

uint32_t trimmed(const uint8_t *d, uint32_t n)
{
    while (n && (d[n - 1] == ' ' || d[n - 1] == 0))
        --n;
    return n;
}

int32_t i32(const FunctionArg &a)
{
    int32_t v = 0;
    if (a.length == 4)
        memcpy(&v, a.data, 4);
    return v;
}
} // namespace

uint32_t VMO1_RegisterFunction(const char *name, extension_t function)
{
    if (!name || !*name || strlen(name) > 20 || !function)
        return INVALID;
    std::lock_guard<std::mutex> g(registry_lock);
    registry()[name] = function;
    return 0;
}

uint32_t NewFunctionOperand(const char *name, Operand *column, const FunctionArg *args, uint32_t count,
                            Operand **out)
{
    *out = nullptr;
    if (count > 4)
        return INVALID;
    static const struct {
        const char *name;
        uint32_t code;
    } builtin[] = {{"MATCH", F_MATCH},  {"STRSCAN", F_STRSCAN}, {"SUBSTR", F_SUBSTR}, {"MKTIME", F_MKTIME},
                   {"PARMA", F_TRUE},   {"FIRST", F_TRUE},      {"LAST", F_TRUE},     {"TARGET", F_TRUE},
                   {"EVENT", F_TRUE}};
    uint32_t code = 0;
    extension_t ext = nullptr;
    for (auto &b : builtin)
        if (strcmp(name, b.name) == 0)
            code = b.code;
    if (!code) {
        std::lock_guard<std::mutex> g(registry_lock);
        auto it = registry().find(name);
        if (it != registry().end()) {
            code = F_EXTENSION;
            ext = it->second;
        }
    }
    if (!code)
        return refuse(name);
    if ((code == F_MATCH && count != 2) || (code == F_STRSCAN && count != 1) || (code == F_MKTIME && count != 2) ||
        (code != F_TRUE && code != F_EXTENSION && !column))
        return 201;
    if (code == F_SUBSTR) {
        if (count != 2 || args[0].length != 4 || args[1].length != 4 || !character(column->sqltype))
            return 213;
        int32_t width = (column->sqltype & ~1) == 448 || (column->sqltype & ~1) == 1018 ? (int32_t)column->length - 2
                                                                                         : (int32_t)column->length;
        int32_t off = i32(args[0]), len = i32(args[1]);
        if (off < 0 || len < 0 || len > (int32_t)sizeof(((Operand *)nullptr)->area) || off + len > width)
            return 58;
    }
    Operand *o = make(O_FUNCTION);
    if (!o)
        return NO_STORAGE;
    o->function = code;
    o->extension = ext;
    o->column_arg = column;
    o->arg_count = count;
    for (uint32_t k = 0; k < count; ++k) {
        auto *copy = static_cast<uint8_t *>(malloc(args[k].length + 1));
        if (!copy) {
            for (uint32_t j = 0; j < k; ++j)
                free(const_cast<uint8_t *>(o->args[j].data));
            free(o);
            return NO_STORAGE;
        }
        memcpy(copy, args[k].data, args[k].length);
        copy[args[k].length] = 0;
        o->args[k] = FunctionArg{copy, args[k].length};
    }
    o->sqltype = (code == F_SUBSTR || code == F_MKTIME) ? 452 : 496;
    *out = o;
    return 0;
}

// The value of a function operand.
uint32_t FunctionValue(Operand *o, const uint8_t **data, uint32_t *length, int16_t *sqltype)
{
    static const int32_t one = 1, zero = 0;
    *sqltype = o->sqltype;
    *data = reinterpret_cast<const uint8_t *>(&one);
    *length = 4;
    if (o->function == F_TRUE)
        return 0;
    const uint8_t *v = nullptr;
    uint32_t n = 0;
    int16_t vt = 0;
    if (o->column_arg && VMO1_Value(o->column_arg, &v, &n, &vt)) {
        // A column that cannot give its value: SUBSTR and MKTIME fail, the tests are false.
        if (o->function == F_SUBSTR || o->function == F_MKTIME)
            return ABEND;
        *data = reinterpret_cast<const uint8_t *>(&zero);
        return 0;
    }
    bool truth = false;
    switch (o->function) {
    case F_MATCH: {
        static const struct {
            const char *text;
            uint32_t op;
        } ops[] = {{"=", 4}, {"<>", 5}, {">=", 9}, {"<=", 8}, {">", 7}, {"<", 6}, {"LIKE", 59}};
        uint32_t code = 0;
        std::string text(reinterpret_cast<const char *>(o->args[0].data), trimmed(o->args[0].data, o->args[0].length));
        for (auto &x : ops)
            if (text == x.text)
                code = x.op;
        if (code && v) {
            Operand lit{};
            memcpy(lit.eye, "VMOO", 4);
            lit.kind = O_LITERAL;
            lit.sqltype = character(vt) ? 452 : vt;
            lit.data = const_cast<uint8_t *>(o->args[1].data);
            lit.length = o->args[1].length;
            if (!character(vt) && o->args[1].length == 4)
                lit.sqltype = 496;
            truth = VXO1_Compare(code, o->column_arg, &lit) == 0;
        }
        break;
    }
    case F_STRSCAN:
        if (v && o->args[0].length < 256 && n < 4096) {
            std::string value(reinterpret_cast<const char *>(v), strnlen(reinterpret_cast<const char *>(v), n));
            std::string needle(reinterpret_cast<const char *>(o->args[0].data),
                               strnlen(reinterpret_cast<const char *>(o->args[0].data), o->args[0].length));
            truth = value.find(needle) != std::string::npos;
        }
        break;
    case F_SUBSTR: {
        if (!v)
            return ABEND;
        int32_t off = i32(o->args[0]), len = i32(o->args[1]);
        uint32_t avail = (uint32_t)off < n ? n - (uint32_t)off : 0;
        uint32_t take = (uint32_t)len < avail ? (uint32_t)len : avail;
        memset(o->area, ' ', (size_t)len);
        memcpy(o->area, v + off, take);
        *data = o->area;
        *length = (uint32_t)len;
        return 0;
    }
    case F_MKTIME: {
        if (!v)
            return ABEND;
        int16_t out = 0;
        uint32_t st = VXO2_MakeTime(reinterpret_cast<const char *>(v), (int32_t)n,
                                    reinterpret_cast<const char *>(o->args[1].data), (int32_t)o->args[1].length,
                                    reinterpret_cast<const char *>(o->args[0].data), reinterpret_cast<char *>(o->area),
                                    &out);
        if (st) {
            *data = nullptr;
            *length = 0;
            return st;
        }
        *data = o->area;
        *length = (uint32_t)out;
        return 0;
    }
    case F_EXTENSION: {
        FunctionArg all[5];
        uint32_t k = 0;
        if (v)
            all[k++] = FunctionArg{v, n};
        for (uint32_t j = 0; j < o->arg_count; ++j)
            all[k++] = o->args[j];
        truth = o->extension(all, k) > 0;
        break;
    }
    default: return ABEND;
    }
    *data = reinterpret_cast<const uint8_t *>(truth ? &one : &zero);
    return 0;
}

} // namespace vst1
