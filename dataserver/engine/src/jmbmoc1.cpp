// Operands of the tree filter: a column's value in the current row, a
// literal, or the result of an arithmetic operator over two operands.
#include "vst1.h"
#include <stdlib.h>
#include <string.h>

namespace vst1 {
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
