// Comparison and arithmetic operators of the tree filter. A comparison
// with the null marker is false for every relation; characters compare
// with trailing blanks ignored; numbers compare by value whatever their
// width. Integer division by zero and the minimum integer divided by -1
// give 57, as division of doubles by zero does, instead of faulting.
#include "vst1.h"
#include <climits>
#include <cmath>
#include <string.h>

namespace vst1 {
namespace {
bool character(int16_t t)
{
    t &= ~1;
    return t == 452 || t == 448 || t == 456 || t == 1022 || t == 1018;
}

uint32_t trimmed(const uint8_t *d, uint32_t n)
{
    while (n && (d[n - 1] == ' ' || d[n - 1] == 0))
        --n;
    return n;
}

bool integer_type(int16_t t)
{
    t &= ~1;
    return t == 496 || t == 500 || t == 492 || t == 2;
}

bool as_int(const uint8_t *d, uint32_t n, int16_t t, int64_t *out)
{
    t &= ~1;
    if (!integer_type(t))
        return false;
    if (n == 2) { int16_t v; memcpy(&v, d, 2); *out = v; return true; }
    if (n == 4) { int32_t v; memcpy(&v, d, 4); *out = v; return true; }
    if (n == 8) { int64_t v; memcpy(&v, d, 8); *out = v; return true; }
    return false;
}
} // namespace

bool VXO1_Number(const uint8_t *d, uint32_t n, int16_t t, int16_t scale, double *out)
{
    int64_t i;
    if (as_int(d, n, t, &i)) {
        *out = (double)i / std::pow(10.0, scale);
        return true;
    }
    if ((t & ~1) == 480 && n == 8) {
        memcpy(out, d, 8);
        return true;
    }
    if (character(t)) {
        char text[64];
        uint32_t m = trimmed(d, n);
        if (m == 0 || m >= sizeof text)
            return false;
        memcpy(text, d, m);
        text[m] = 0;
        char *end;
        *out = strtod(text, &end);
        return *end == 0;
    }
    return false;
}

bool VXO1_Like(const uint8_t *v, uint32_t m, const uint8_t *p, uint32_t n)
{
    m = trimmed(v, m);
    n = trimmed(p, n);
    uint32_t i = 0, j = 0, star = UINT32_MAX, mark = 0;
    while (i < m) {
        if (j < n && (p[j] == '?' || p[j] == v[i])) {
            ++i;
            ++j;
        } else if (j < n && p[j] == '*') {
            star = j++;
            mark = i;
        } else if (star != UINT32_MAX) {
            j = star + 1;
            i = ++mark;
        } else {
            return false;
        }
    }
    while (j < n && p[j] == '*')
        ++j;
    return j == n;
}

uint32_t VXO1_Compare(uint32_t op, Operand *lhs, Operand *rhs)
{
    const uint8_t *a, *b;
    uint32_t m, n;
    int16_t ta, tb;
    if (uint32_t st = VMO1_Value(lhs, &a, &m, &ta))
        return st;
    if (uint32_t st = VMO1_Value(rhs, &b, &n, &tb))
        return st;
    if (!a || !b)
        return 1;
    int c;
    if (op == 59) {
        if (!character(ta) || !character(tb))
            return 1;
        return VXO1_Like(a, m, b, n) ? 0 : 1;
    }
    if (character(ta) && character(tb)) {
        uint32_t x = trimmed(a, m), y = trimmed(b, n);
        c = memcmp(a, b, x < y ? x : y);
        if (c == 0)
            c = x < y ? -1 : x > y ? 1 : 0;
    } else {
        int64_t i, j;
        if (as_int(a, m, ta, &i) && as_int(b, n, tb, &j) && lhs->scale == rhs->scale) {
            c = i < j ? -1 : i > j ? 1 : 0;
        } else {
            double x, y;
            if (!VXO1_Number(a, m, ta, lhs->scale, &x) || !VXO1_Number(b, n, tb, rhs->scale, &y))
                return 1;
            c = x < y ? -1 : x > y ? 1 : 0;
        }
    }
    bool r;
    switch (op) {
    case 4: r = c == 0; break;
    case 5: r = c != 0; break;
    case 6: r = c < 0; break;
    case 7: r = c > 0; break;
    case 8: r = c <= 0; break;
    case 9: r = c >= 0; break;
    default: return INVALID;
    }
    return r ? 0 : 1;
}

uint32_t VXO1_Arith(Operand *o)
{
    const uint8_t *a, *b;
    uint32_t m, n;
    int16_t ta, tb;
    if (uint32_t st = VMO1_Value(o->left, &a, &m, &ta))
        return st;
    if (uint32_t st = VMO1_Value(o->right, &b, &n, &tb))
        return st;
    o->length = 0;
    if (!a || !b)
        return 0;   // the null marker propagates
    int64_t i, j;
    if (as_int(a, m, ta, &i) && as_int(b, n, tb, &j) && o->left->scale == 0 && o->right->scale == 0) {
        int64_t r;
        switch (o->op) {
        case 10: r = i + j; break;
        case 11: r = i - j; break;
        case 12: r = i * j; break;
        case 13:
            if (j == 0 || (i == INT64_MIN && j == -1) || (m == 4 && i == INT32_MIN && j == -1))
                return DIVIDE;
            r = i / j;
            break;
        default: return INVALID;
        }
        // The result has the wider operand's width and wraps within it, as the
        // machine arithmetic of that width does.
        int16_t wide = (ta & ~1) == 492 || (tb & ~1) == 492   ? 492
                       : (ta & ~1) == 496 || (tb & ~1) == 496 ? 496
                       : m == 2 && n == 2                     ? 500
                                                              : 496;
        if (wide == 500)
            r = (int16_t)(uint16_t)(uint64_t)r;
        else if (wide == 496)
            r = (int32_t)(uint32_t)(uint64_t)r;
        o->result_int = r;
        o->sqltype = 492;
        o->length = 8;
        return 0;
    }
    double x, y;
    if (!VXO1_Number(a, m, ta, o->left->scale, &x) || !VXO1_Number(b, n, tb, o->right->scale, &y))
        return INVALID;
    double r;
    switch (o->op) {
    case 10: r = x + y; break;
    case 11: r = x - y; break;
    case 12: r = x * y; break;
    case 13:
        if (y == 0)
            return DIVIDE;
        r = x / y;
        break;
    default: return INVALID;
    }
    o->result_double = r;
    o->sqltype = 480;
    o->length = 8;
    return 0;
}

} // namespace vst1
