// A small builder of filter plans and literal pools in their byte form,
// for tests and benchmarks: what the plan builder of the compiler would
// write, term by term, without the compiler.
//
// The test row (64 bytes): CHAR(16) at 0, VARCHAR(20) at 16 (2-byte
// prefix and 20 bytes), INTEGER at 38, SMALLINT at 42, DOUBLE at 44.
#pragma once
#include <cstring>
#include <string>
#include <vector>

#include "vsf3.h"
#include "vxo2.h"

namespace fixture {

enum : int32_t { ROW = 64, C_CHAR = 0, C_VAR = 16, C_INT = 38, C_SMALL = 42, C_DBL = 44 };

struct Row {
    uint8_t b[ROW];
    Row() { memset(b, 0, sizeof b); }
    Row &chr(const std::string &s)
    {
        memset(b + C_CHAR, ' ', 16);
        memcpy(b + C_CHAR, s.data(), std::min<size_t>(16, s.size()));
        return *this;
    }
    Row &var(const std::string &s, int prefix = -1)
    {
        uint16_t l = (uint16_t)(prefix < 0 ? s.size() : prefix);
        memcpy(b + C_VAR, &l, 2);
        memcpy(b + C_VAR + 2, s.data(), std::min<size_t>(20, s.size()));
        return *this;
    }
    Row &i32(int32_t v) { memcpy(b + C_INT, &v, 4); return *this; }
    Row &i16(int16_t v) { memcpy(b + C_SMALL, &v, 2); return *this; }
    Row &dbl(double v) { memcpy(b + C_DBL, &v, 8); return *this; }
};

struct Plan {
    std::vector<VSF3_term> terms;
    std::vector<uint8_t> pool;
    int16_t literals = 0;
    int32_t rowLength = ROW;
    std::string table = "TESTTAB";

    Plan()
    {
        pool.resize(sizeof(VSF3_poolhdr));
        memcpy(pool.data(), "LITP", 4);
        hdr()->version = VSF3_POOL_V130;
        hdr()->length = (int16_t)sizeof(VSF3_poolhdr);
    }
    VSF3_poolhdr *hdr() { return reinterpret_cast<VSF3_poolhdr *>(pool.data()); }

    // Appends a literal; returns its number.
    int16_t lit(const void *data, int16_t length, int16_t capacity = -1, int16_t type = 452, int16_t kind = 0)
    {
        if (capacity < 0)
            capacity = length;
        int16_t entry = (int16_t)(16 + (capacity + 7) / 8 * 8);
        size_t at = pool.size();
        pool.resize(at + (size_t)entry, 0);
        VSF3_literal l{};
        l.number = ++literals;
        l.entryLength = entry;
        l.givenLength = length;
        l.dataType = type;
        l.capacity = capacity;
        l.kind = kind;
        l.valueLength = length;
        memcpy(pool.data() + at, &l, sizeof l);
        if (kind == 0)
            memset(pool.data() + at + 16, ' ', (size_t)capacity);
        if (data)
            memcpy(pool.data() + at + 16, data, (size_t)length);
        hdr()->count = literals;
        hdr()->length = (int16_t)pool.size();
        return l.number;
    }
    int16_t text(const std::string &s, int16_t capacity = -1, int16_t type = 452)
    {
        return lit(s.data(), (int16_t)s.size(), capacity, type);
    }
    int16_t i32(int32_t v) { return lit(&v, 4, 4, 496); }
    int16_t i16(int16_t v) { return lit(&v, 2, 2, 500); }
    int16_t dbl(double v) { return lit(&v, 8, 8, 480); }

    // A new term: its element id, where to go when it holds and when not.
    VSF3_term &term(uint16_t id, int32_t op, uint16_t success, uint16_t fail)
    {
        VSF3_term t{};
        t.elementID = id;
        t.successID = success;
        t.failID = fail;
        t.parentID = VSF3_END_ID;
        t.compareOperator = op;
        t.logicalOperator = VSF3_AND;
        memcpy(t.columnName, "COL", 3);
        terms.push_back(t);
        return terms.back();
    }
    // Column and slot: the layout plus the type group of the data type.
    static void column(VSF3_term &t, int16_t type, int32_t offset, int16_t length, int16_t layout = VSF3_L_COLLIT)
    {
        t.dataType = type;
        t.columnOffset = offset;
        t.columnDataLength = length;
        t.routineIndex = (int16_t)(layout + VXO2_TypeGroup(type));
        switch (VXO2_TypeGroup(type)) {
        case VSF3_G_INT: t.leftFlags |= VSF3_OP_INT32; break;
        case VSF3_G_SMALL: t.leftFlags |= VSF3_OP_INT16; break;
        case VSF3_G_FLOAT: t.leftFlags |= VSF3_OP_FLOAT; break;
        case VSF3_G_VARCHAR: t.leftFlags |= VSF3_OP_CHAR | VSF3_OP_VARYING; break;
        default: t.leftFlags |= VSF3_OP_CHAR; break;
        }
    }
    // Common comparisons of the test row against a literal.
    VSF3_term &cmp_char(uint16_t id, int32_t op, const std::string &v, uint16_t s, uint16_t f)
    {
        int16_t l = text(v);
        VSF3_term &t = term(id, op, s, f);
        column(t, 452, C_CHAR, 16);
        t.rightLiteralID = l;
        t.rightCompareLength = (int16_t)v.size();
        t.secondLength = (uint16_t)v.size();
        return t;
    }
    VSF3_term &cmp_var(uint16_t id, int32_t op, const std::string &v, uint16_t s, uint16_t f)
    {
        int16_t l = text(v);
        VSF3_term &t = term(id, op, s, f);
        column(t, 448, C_VAR, 22);
        t.rightLiteralID = l;
        t.rightCompareLength = (int16_t)v.size();
        t.secondLength = (uint16_t)v.size();
        return t;
    }
    VSF3_term &cmp_int(uint16_t id, int32_t op, int32_t v, uint16_t s, uint16_t f)
    {
        int16_t l = i32(v);
        VSF3_term &t = term(id, op, s, f);
        column(t, 496, C_INT, 4);
        t.rightLiteralID = l;
        return t;
    }
    VSF3_term &cmp_small(uint16_t id, int32_t op, int16_t v, uint16_t s, uint16_t f)
    {
        int16_t l = i16(v);
        VSF3_term &t = term(id, op, s, f);
        column(t, 500, C_SMALL, 2);
        t.rightLiteralID = l;
        return t;
    }
    VSF3_term &cmp_dbl(uint16_t id, int32_t op, double v, uint16_t s, uint16_t f)
    {
        int16_t l = dbl(v);
        VSF3_term &t = term(id, op, s, f);
        column(t, 480, C_DBL, 8);
        t.rightLiteralID = l;
        return t;
    }

    std::vector<uint8_t> planBytes() const
    {
        std::vector<uint8_t> out(sizeof(VSF3_planhdr) + terms.size() * sizeof(VSF3_term), 0);
        VSF3_planhdr h{};
        memcpy(h.eye, "FLTP", 4);
        h.version = VSF3_PLAN_VERSION;
        h.length = (int16_t)out.size();
        h.rowLength = rowLength;
        h.termSize = VSF3_TERM_SIZE;
        h.termCount = (int16_t)terms.size();
        memcpy(h.tableName, table.data(), std::min<size_t>(10, table.size()));
        memcpy(out.data(), &h, sizeof h);
        if (!terms.empty())
            memcpy(out.data() + sizeof h, terms.data(), terms.size() * sizeof(VSF3_term));
        return out;
    }
    // The record filter built from the bytes; status in *st.
    VSF3_filter *build(uint32_t *st = nullptr) const
    {
        std::vector<uint8_t> p = planBytes();
        VSF3_filter *f = nullptr;
        uint32_t rc = VSF3_BuildFromBytes(p.data(), (int32_t)p.size(), pool.data(), (int32_t)pool.size(), &f);
        if (st)
            *st = rc;
        return f;
    }
};

// Whether the row passes the filter.
inline bool passes(VSF3_filter *f, const Row &r) { return VSF3_Evaluate(f, r.b) == 0; }

} // namespace fixture
