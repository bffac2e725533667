// The compare routines of record filter terms and the tables they are
// chosen from. Each routine decides, for the current row, whether its term
// holds: 0 means it holds, anything else that it does not. The tables hold
// one routine per operator, type group and operand layout, so the per-row
// cost is one indirect call and one comparison of fixed width. The traced
// set is generated from the plain set (a template per table and slot): a
// traced routine calls its plain twin and writes one trace line.
//
// Design notes:
// - A routine reads only the row, its term, its side entry and, for
//   function terms, writes its parent's resultValue (parentIncr terms on).
//   Plan validation (jmbsfc3.cpp) has checked every offset and length that
//   a routine reads against the row length and the literal capacities, so
//   the routines do no bounds checks of their own beyond the length
//   prefixes of varying columns, which are row data.
// - 32-bit arithmetic on row values is done in unsigned form so that the
//   documented wrap-around results hold without undefined behaviour.
#include "vxo2.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <new>
#include <utility>

#include "bss1.h"
#include "ras1.h"

RAS1_UNIT("jmbxoc2", "1.1");

namespace {

RAS1_epb_t line_epb = {&RAS1__unit, "VXO2_TraceLine", 14, __LINE__, &RAS1__unit_sync, RAS1_PUBLIC, 0, 0};

constexpr uint8_t BLANK = ' ';
constexpr uint32_t OPT_BYTES = 0x80020024u, OPT_CHARS = 0x800200A4u, OPT_ONECHAR = 0x800000A4u,
                   OPT_FIND = 0x80000024u;

inline int16_t rd16(const uint8_t *p) { int16_t v; memcpy(&v, p, 2); return v; }
inline uint16_t rdu16(const uint8_t *p) { uint16_t v; memcpy(&v, p, 2); return v; }
inline int32_t rd32(const uint8_t *p) { int32_t v; memcpy(&v, p, 4); return v; }
inline uint32_t rdu32(const uint8_t *p) { uint32_t v; memcpy(&v, p, 4); return v; }
inline double rdd(const uint8_t *p) { double v; memcpy(&v, p, 8); return v; }
inline const uint8_t *lv(VSF3_side *s) { return static_cast<const uint8_t *>(s->leftValue); }
inline const uint8_t *rv(VSF3_side *s) { return static_cast<const uint8_t *>(s->rightValue); }
inline NLS2_Locale *locale_of(VSF3_side *s) { return s->filter ? s->filter->locale : nullptr; }

enum Rel { R_EQ, R_NE, R_GT, R_LT, R_GE, R_LE };
template <Rel R, class T> inline bool rel(T a, T b)
{
    if constexpr (R == R_EQ) return a == b;
    else if constexpr (R == R_NE) return a != b;
    else if constexpr (R == R_GT) return a > b;
    else if constexpr (R == R_LT) return a < b;
    else if constexpr (R == R_GE) return a >= b;
    else return a <= b;
}
template <Rel R> inline uint32_t rel3(int32_t c) { return rel<R>(c, 0) ? 0 : 1; }

// Trace line kinds of the writers.
enum Line {
    LN_NONE, LN_FIXLIT, LN_VARLIT, LN_FIXCOL, LN_VARCOL, LN_FUNCLIT, LN_STRSCAN, LN_REGEX, LN_NUMCOL,
    LN_CHANGE, LN_INTLIT, LN_INTRES, LN_RESRES, LN_INTRESLIT, LN_SMALLLIT, LN_SMALLRES, LN_SMALLRESLIT,
    LN_FLOATLIT, LN_FLOATRES, LN_FLOATRESRES, LN_TRUE,
};
uint32_t trace_line(Line kind, VSF3_term *t, VSF3_side *s, const uint8_t *row, uint32_t rc, const char *name);

// --- text primitives ----------------------------------------------------------

} // namespace

int32_t ComparePadded(const uint8_t *left, const uint8_t *right, int16_t m16, int16_t n16, uint8_t pad)
{
    int32_t m = m16 < 0 ? 0 : m16, n = n16 < 0 ? 0 : n16;
    int32_t c = memcmp(left, right, (size_t)std::min(m, n));
    if (c != 0 || m == n)
        return c;
    if (m > n) {
        uint8_t x = left[n];
        if (x == pad) {
            for (int32_t k = n; k < m; ++k)
                if (left[k] != pad)
                    return left[k] > pad ? 1 : -1;
            return 0;
        }
        return (int8_t)x > (int8_t)pad ? 1 : -1;
    }
    uint8_t y = right[m];
    if (y == pad) {
        for (int32_t k = m; k < n; ++k)
            if (right[k] != pad)
                return right[k] < pad ? 1 : -1;
        return 0;
    }
    return (int8_t)y > (int8_t)pad ? -1 : 1;
}

int32_t FindString(const uint8_t *value, int32_t m, const uint8_t *string, int32_t n)
{
    if (n <= 0)
        return 1;
    if (n > m)
        return 0;
    const uint8_t *end = value + (m - n + 1);
    for (const uint8_t *p = value; p < end; ++p) {
        p = static_cast<const uint8_t *>(memchr(p, string[0], (size_t)(end - p)));
        if (!p)
            return 0;
        if (memcmp(p + 1, string + 1, (size_t)(n - 1)) == 0)
            return 1;
    }
    return 0;
}

int32_t FindPadded(const uint8_t *value, int32_t m, const uint8_t *string, int32_t n, int32_t p, uint8_t pad)
{
    if (n > p)
        return 0;
    if (n <= 0)
        return 1;
    for (int32_t i = 0; i < m; ++i) {
        const void *hit = memchr(value + i, string[0], (size_t)(m - i));
        if (!hit)
            break;
        i = (int32_t)(static_cast<const uint8_t *>(hit) - value);
        if (i + n <= m) {
            if (memcmp(value + i, string, (size_t)n) == 0)
                return 1;
        } else {
            if (i + n > p)
                break;
            if (ComparePadded(value + i, string, (int16_t)(m - i), (int16_t)n, pad) == 0)
                return 1;
        }
    }
    if (string[0] == pad && m + n <= p) {
        for (int32_t k = 0; k < n; ++k)
            if (string[k] != pad)
                return 0;
        return 1;
    }
    return 0;
}

uint32_t ComparePattern(const uint8_t *value, int32_t m, const uint8_t *pattern, int32_t n, int32_t p, int32_t)
{
    if (m == 0 && n == 0)
        return 0;
    int32_t L = m;
    if (m < p)
        L = std::min(p, m + n);
    if (n > 2 * L + 1)
        return VSF3_NoMatch;
    int32_t v = 0, i = 0, ri = 0, rvpos = 0, starAt = -1;
    bool star = false, armed = false;
    while (i < n) {
        uint8_t c = pattern[i];
        if (c == '*' || i == starAt) {
            star = armed = true;
            ++i;
            if (i < n) {
                uint8_t c2 = pattern[i];
                if (c2 == '?') {
                    if (v >= L)
                        return VSF3_NoMatch;
                    starAt = i;          // this '?' counts as a further '*'
                } else if (c2 != '*') {
                    const void *hit = v < m ? memchr(value + v, c2, (size_t)(m - v)) : nullptr;
                    v = hit ? (int32_t)(static_cast<const uint8_t *>(hit) - value) : std::max(v, m);
                    if (v >= L)
                        return VSF3_NoMatch;
                    if (v >= m) {
                        if (c2 != BLANK)
                            return VSF3_NoMatch;
                        ++v;
                    }
                }
            }
        } else if (c == '?') {
            if (armed) {
                ri = i;
                rvpos = v;
                armed = false;
            }
            if (v >= L)
                return VSF3_NoMatch;
            ++i;
            ++v;
        } else {
            if (armed) {
                ri = i;
                rvpos = v;
                armed = false;
            }
            if (v >= L)
                return VSF3_NoMatch;
            if ((v < m && value[v] == c) || (v >= m && c == BLANK)) {
                ++i;
                ++v;
            } else if (star) {
                i = ri;
                v = rvpos + 1;
                armed = true;
            } else {
                return VSF3_NoMatch;
            }
        }
    }
    return 0;
}

namespace {
// One character of code-page text against another through the locale's
// collation; -1 on a library error (status in *err).
int nls_eq(NLS2_Locale *loc, const uint8_t *a, const uint8_t *b, int32_t *err)
{
    *err = 0;
    int32_t r = NLS2_Strcoll(loc, reinterpret_cast<const char *>(a), 1, reinterpret_cast<const char *>(b), 1,
                             OPT_ONECHAR, err);
    if (*err)
        return -1;
    return r == 0;
}
int32_t nls_len(NLS2_Locale *loc, const uint8_t *p)
{
    int32_t st = 0;
    int32_t n = NLS2_ByteLength(loc, reinterpret_cast<const char *>(p), &st);
    return n > 0 ? n : 1;
}
} // namespace

uint32_t CompareNLSPattern(const uint8_t *value, int32_t m, const uint8_t *pattern, int32_t n, int32_t p, uint8_t,
                           NLS2_Locale *loc)
{
    if (m == 0 || n == 0)
        return 0;
    int32_t L = m;
    if (m < p)
        L = std::min(p, m + n);
    if (n > 4 * L + 3)
        return VSF3_NoMatch;
    static const uint8_t star_c = '*', q_c = '?', blank_c = ' ';
    int32_t v = 0, i = 0, ri = 0, rvpos = 0, starAt = -1, err = 0;
    bool star = false, armed = false;
    auto fail = [&](int32_t e) -> uint32_t {
        if (RAS1_Classes(&line_epb) & RAS1_ERROR) {
            RAS1_Printf(&line_epb, __LINE__, "Like NLS1 Error rc=%d status=%d len=%d/%d patlen=%d at offset %d patoffs %d ",
                        e, (int)VSF3_NlsError, m, L, n, v, i);
            RAS1_Dump(&line_epb, __LINE__, value, (uint32_t)m, "value");
            RAS1_Dump(&line_epb, __LINE__, pattern, (uint32_t)n, "pattern");
        }
        return VSF3_NlsError;
    };
    // Equality of the value's character at v (pad beyond m) with c.
    auto value_is = [&](const uint8_t *c) -> int { return nls_eq(loc, v < m ? value + v : &blank_c, c, &err); };
    auto step_value = [&]() { v += v < m ? nls_len(loc, value + v) : 1; };
    while (i < n) {
        int isStar = i == starAt ? 1 : nls_eq(loc, pattern + i, &star_c, &err);
        if (isStar < 0) return fail(err);
        if (isStar) {
            star = armed = true;
            i += i == starAt ? nls_len(loc, pattern + i) : 1;
            if (i < n) {
                int q = nls_eq(loc, pattern + i, &q_c, &err);
                if (q < 0) return fail(err);
                int s2 = nls_eq(loc, pattern + i, &star_c, &err);
                if (s2 < 0) return fail(err);
                if (q) {
                    if (v >= L)
                        return VSF3_NoMatch;
                    starAt = i;
                } else if (!s2) {
                    while (v < m) {
                        int e = value_is(pattern + i);
                        if (e < 0) return fail(err);
                        if (e) break;
                        step_value();
                    }
                    if (v >= L)
                        return VSF3_NoMatch;
                    if (v >= m) {
                        int pad = nls_eq(loc, pattern + i, &blank_c, &err);
                        if (pad < 0) return fail(err);
                        if (!pad)
                            return VSF3_NoMatch;
                        ++v;
                    }
                }
            }
            continue;
        }
        int isQ = nls_eq(loc, pattern + i, &q_c, &err);
        if (isQ < 0) return fail(err);
        if (armed) {
            ri = i;
            rvpos = v;
            armed = false;
        }
        if (v >= L)
            return VSF3_NoMatch;
        if (isQ) {
            i += nls_len(loc, pattern + i);
            step_value();
            continue;
        }
        int e = value_is(pattern + i);
        if (e < 0) return fail(err);
        if (e) {
            i += nls_len(loc, pattern + i);
            step_value();
        } else if (star) {
            i = ri;
            v = rvpos;
            step_value();
            armed = true;
        } else {
            return VSF3_NoMatch;
        }
    }
    return 0;
}

uint32_t CompareNLSSubstring(VSF3_term *t, VSF3_side *s, const uint8_t *text, int32_t length)
{
    NLS2_Locale *loc = locale_of(s);
    int32_t start = t->substringOffset, k = t->leftCompareLength;
    t->columnOperator = 0;
    t->secondOffset = 0;
    t->secondActualLength = 0;
    int32_t off = 0, stepped = 0;
    while (stepped < start && off < length) {
        off += nls_len(loc, text + off);
        ++stepped;
    }
    static const uint8_t blank[1] = {' '};
    const uint8_t *sub = blank;
    int32_t subBytes = 1, subChars = 1;
    if (stepped == start && off < length) {
        int32_t b = 0, c = 0;
        while (c < k && off + b < length) {
            b += nls_len(loc, text + off + b);
            ++c;
        }
        b = std::min(b, length - off);
        t->columnOperator = (uint16_t)c;
        t->secondOffset = off;
        t->secondActualLength = (uint16_t)b;
        sub = text + off;
        subBytes = b;
        subChars = c;
    }
    if (t->compareOperator == VSF3_LIKE) {
        int32_t padded = sub == blank ? k : subBytes + (k - subChars);
        uint32_t r = CompareNLSPattern(sub, subBytes, rv(s), t->secondLength, padded, BLANK, loc);
        t->compareResult = (int32_t)r;
        return r == VSF3_NoMatch ? 0 : r;
    }
    int32_t err = 0;
    int32_t c = NLS2_Strcoll(loc, reinterpret_cast<const char *>(sub), subChars,
                             static_cast<const char *>(s->rightValue), k, OPT_CHARS, &err);
    if (err) {
        t->compareResult = err;
        return VSF3_NlsError;
    }
    t->compareResult = c;
    return 0;
}

// --- VARCHAR and column-to-column primitives --------------------------------------

namespace {
// The varying column at off with maximum max: its text and length; false
// when the prefix exceeds max - 2.
inline bool var_text(const uint8_t *row, int32_t off, int32_t max, const uint8_t **text, uint16_t *len)
{
    uint16_t l = rdu16(row + off);
    if (max < 2 || l > max - 2)
        return false;
    *text = row + off + 2;
    *len = l;
    return true;
}
} // namespace

uint32_t CompareVarLit(VSF3_term *t, VSF3_side *s, const uint8_t *row)
{
    const uint8_t *col = row + t->columnOffset;
    int32_t cdl = t->columnDataLength;
    uint16_t prefix = rdu16(col);
    int32_t ovh = 2;
    if (prefix > cdl - 2) {
        ovh = 0;
        t->actualLength = (uint16_t)cdl;
    } else {
        t->actualLength = prefix;
    }
    t->columnOperator = (uint16_t)ovh;
    const uint8_t *text = col + ovh;
    int32_t len = t->actualLength;
    if (t->functionType == VSF3_FN_SUBSTR) {
        int32_t so = t->substringOffset, n = t->rightCompareLength;
        if (!(t->rightFlags & 0x800) && so + n > cdl - ovh) {
            trace_line(LN_VARLIT, t, s, row, VSF3_BeyondColumn, nullptr);
            return VSF3_BeyondColumn;
        }
        if (so < len) {
            if (len - so >= n)
                t->compareResult = memcmp(text + so, rv(s), (size_t)n);
            else
                t->compareResult = ComparePadded(text + so, rv(s), (int16_t)(len - so), (int16_t)n, BLANK);
        } else {
            t->compareResult = ComparePadded(reinterpret_cast<const uint8_t *>(" "), rv(s), 1, (int16_t)n, BLANK);
        }
        return 0;
    }
    t->compareResult = ComparePadded(text, rv(s), (int16_t)len, t->rightCompareLength, BLANK);
    return 0;
}

namespace {
bool numeric_second(uint16_t f) { return (f & 0x500) == 0x500 && (f & 0x0E); }
// The second operand of a text column-to-column comparison.
uint32_t second_text(VSF3_term *t, VSF3_side *s, const uint8_t *row, const uint8_t **text, int32_t *len)
{
    if ((t->rightFlags & 0x160) == 0x160) {
        uint16_t l = rdu16(row + t->secondOffset);
        t->secondActualLength = l;
        if (t->secondLength < 2 || l > t->secondLength - 2) {
            trace_line(LN_FIXCOL, t, s, row, VSF3_TooLong, nullptr);
            return VSF3_TooLong;
        }
        *text = row + t->secondOffset + 2;
        *len = l;
        return 0;
    }
    *text = row + t->secondOffset;
    *len = t->secondLength;
    return 0;
}
} // namespace

uint32_t CompareFixCol(VSF3_term *t, VSF3_side *s, const uint8_t *row)
{
    if ((t->rightFlags & 0x160) != 0x160 && numeric_second(t->rightFlags))
        return CompareMixed(t, s, row);
    const uint8_t *second;
    int32_t n;
    if (uint32_t st = second_text(t, s, row, &second, &n))
        return st;
    t->compareResult = ComparePadded(row + t->columnOffset, second, t->columnDataLength, (int16_t)n, BLANK);
    return 0;
}

uint32_t CompareVarCol(VSF3_term *t, VSF3_side *s, const uint8_t *row)
{
    const uint8_t *first;
    if (!var_text(row, t->columnOffset, t->columnDataLength, &first, &t->actualLength)) {
        t->actualLength = rdu16(row + t->columnOffset);
        trace_line(LN_VARCOL, t, s, row, VSF3_TooLong, nullptr);
        return VSF3_TooLong;
    }
    if ((t->rightFlags & 0x160) != 0x160 && numeric_second(t->rightFlags))
        return CompareMixed(t, s, row);
    const uint8_t *second;
    int32_t n;
    if (uint32_t st = second_text(t, s, row, &second, &n))
        return st;
    t->compareResult = ComparePadded(first, second, (int16_t)t->actualLength, (int16_t)n, BLANK);
    return 0;
}

uint32_t ConvertNumericText(VSF3_term *t, VSF3_side *s, const uint8_t *row, int which)
{
    uint16_t flags = which ? t->rightFlags : t->leftFlags;
    int32_t off = which ? t->secondOffset : t->columnOffset;
    int32_t len = which ? t->secondLength : t->columnDataLength;
    const uint8_t *text = row + off;
    if (flags & VSF3_OP_VARYING) {
        uint16_t l = rdu16(text);
        if (which) t->secondActualLength = l; else t->columnOperator = l;
        if (len < 2 || l > len - 2)
            return VSF3_TooLong;
        text += 2;
        len = l;
    }
    double value = 0;
    if (flags & 0x20) {
        char buf[312];
        int32_t k = std::min(len, 311);
        memcpy(buf, text, (size_t)k);
        buf[k] = 0;
        char *end = buf;
        value = strtod(buf, &end);
        if (end == buf)
            return VSF3_NotNumeric;
    } else if (flags & 0x10) {
        char *end = const_cast<char *>(reinterpret_cast<const char *>(text));
        int32_t r = (int32_t)NLS2_StringToDouble(locale_of(s), reinterpret_cast<const char *>(text), len, &end, 0);
        if (r == 0 && end == reinterpret_cast<const char *>(text))
            return VSF3_NotNumeric;
        value = r;
    } else {
        return VSF3_NotNumeric;
    }
    // Rounded to the other operand's precision and scale.
    uint16_t otherPrec = which ? (uint16_t)(t->actualLength & 0xFF) : (uint16_t)(t->secondLength & 0xFF);
    double *other = static_cast<double *>(which ? s->leftValue : s->rightValue);
    if (otherPrec > 0 && other && other[1] != 0) {
        double scale = other[1];
        double v = value * scale;
        double whole = std::trunc(v), frac = v - whole;
        if (frac >= 0.5) whole += 1;
        else if (frac < 0 && frac < -0.5) whole -= 1;
        value = whole / scale;
    }
    double *mine = static_cast<double *>(which ? s->rightValue : s->leftValue);
    if (mine)
        mine[0] = value;
    return 0;
}

namespace {
struct mixed {
    enum { I, U, D } kind;
    int64_t i;
    uint32_t u;
    double d;
};
int cmp_mixed(const mixed &a, const mixed &b)
{
    if (a.kind == mixed::D || b.kind == mixed::D) {
        double x = a.kind == mixed::D ? a.d : a.kind == mixed::U ? a.u : (double)a.i;
        double y = b.kind == mixed::D ? b.d : b.kind == mixed::U ? b.u : (double)b.i;
        if (x < y) return -1;
        if (x == y) return 0;
        return 1;                 // greater or unordered
    }
    if (a.kind == mixed::U || b.kind == mixed::U) {
        uint32_t x = a.kind == mixed::U ? a.u : (uint32_t)a.i, y = b.kind == mixed::U ? b.u : (uint32_t)b.i;
        return x < y ? -1 : x > y;
    }
    return a.i < b.i ? -1 : a.i > b.i;
}
} // namespace

uint32_t CompareMixed(VSF3_term *t, VSF3_side *s, const uint8_t *row)
{
    const uint8_t *p1 = row + t->columnOffset, *p2 = row + t->secondOffset;
    uint16_t lf = t->leftFlags, rf = t->rightFlags;
    if (lf & VSF3_OP_SCALED) {
        double *b1 = static_cast<double *>(s->leftValue), *b2 = static_cast<double *>(s->rightValue);
        if (!b1 || !b2) {
            t->compareResult = VSF3_Incompatible;
            return VSF3_Incompatible;
        }
        auto load = [&](uint16_t f, const uint8_t *p, double *buf, int which) -> uint32_t {
            double scale = buf[1] != 0 ? buf[1] : 1;
            if (f & 0x02) buf[0] = ((f & 0x80) ? (double)rdu16(p) : (double)rd16(p)) / scale;
            else if (f & 0x04) buf[0] = ((f & 0x80) ? (double)rdu32(p) : (double)rd32(p)) / scale;
            else if (f & 0x08) buf[0] = rdd(p) / scale;
            else if (f & 0x30) return ConvertNumericText(t, s, row, which);
            else return VSF3_Incompatible;
            return 0;
        };
        uint32_t st = load(lf, p1, b1, 0);
        uint32_t st2 = load(rf, p2, b2, 1);
        if (!st) st = st2;
        if (st) {
            t->compareResult = (int32_t)st;
            return st;
        }
        mixed a{mixed::D, 0, 0, b1[0]}, b{mixed::D, 0, 0, b2[0]};
        t->compareResult = cmp_mixed(a, b);
        return 0;
    }
    mixed a{}, b{};
    if (lf & 0x02) {
        uint16_t raw = rdu16(p1);
        t->columnOperator = raw;
        a = {mixed::I, (lf & 0x80) ? (int64_t)raw : (int64_t)(int16_t)raw, 0, 0};
    } else if (lf & 0x04) {
        uint32_t raw = rdu32(p1);
        t->resultValue.w[0] = raw;
        if (lf & 0x80) a = {mixed::U, 0, raw, 0};
        else a = {mixed::I, (int64_t)(int32_t)raw, 0, 0};
    } else if (lf & 0x08) {
        a = {mixed::D, 0, 0, rdd(p1)};
    } else {
        t->compareResult = VSF3_Incompatible;
        return VSF3_Incompatible;
    }
    if (rf & 0xC0) {
        if (rf & 0x02) {
            uint16_t raw = rdu16(p2);
            t->secondActualLength = raw;
            b = {mixed::I, (int64_t)raw, 0, 0};
        } else if (rf & 0x04) {
            uint32_t raw = rdu32(p2);
            t->resultValue.w[1] = raw;
            b = {mixed::U, 0, raw, 0};
        } else {
            t->compareResult = VSF3_Incompatible;
            return VSF3_Incompatible;
        }
    } else if (rf & 0x02) {
        uint16_t raw = rdu16(p2);
        t->secondActualLength = raw;
        b = {mixed::I, (int64_t)(int16_t)raw, 0, 0};
    } else if (rf & 0x04) {
        uint32_t raw = rdu32(p2);
        t->resultValue.w[1] = raw;
        b = {mixed::I, (int64_t)(int32_t)raw, 0, 0};
    } else if (rf & 0x08) {
        b = {mixed::D, 0, 0, rdd(p2)};
    } else {
        t->compareResult = VSF3_Incompatible;
        return VSF3_Incompatible;
    }
    t->compareResult = cmp_mixed(a, b);
    return 0;
}

// --- the routines ------------------------------------------------------------------

namespace {

inline VSF3_term *parent(VSF3_term *t) { return t + t->parentIncr; }
inline VSF3_side *parent(VSF3_term *t, VSF3_side *s) { return s + t->parentIncr; }

// CHAR
template <Rel R> uint32_t char_collit(VSF3_term *t, VSF3_side *s, const uint8_t *row)
{
    int c = memcmp(row + t->columnOffset + t->substringOffset, s->rightValue, (size_t)t->rightCompareLength);
    return rel3<R>(c);
}
uint32_t char_like_collit(VSF3_term *t, VSF3_side *s, const uint8_t *row)
{
    return ComparePattern(row + t->columnOffset + t->substringOffset, t->columnDataLength - t->substringOffset,
                          rv(s), t->secondLength, 0) == 0 ? 0 : 1;
}
template <Rel R> uint32_t char_colcol(VSF3_term *t, VSF3_side *s, const uint8_t *row)
{
    if (t->leftFlags & 0x100) {
        if (CompareFixCol(t, s, row))
            return 1;
        return rel3<R>(t->compareResult);
    }
    int c = memcmp(row + t->columnOffset, row + t->secondOffset, (size_t)t->leftCompareLength);
    return rel3<R>(c);
}
uint32_t char_like_colcol(VSF3_term *t, VSF3_side *s, const uint8_t *row)
{
    const uint8_t *pat;
    int32_t n;
    if ((t->rightFlags & 0x160) == 0x160) {
        if (second_text(t, s, row, &pat, &n))
            return VSF3_TooLong;
    } else {
        pat = row + t->secondOffset;
        n = (t->rightFlags & 0x200) ? t->secondLength : t->rightCompareLength;
    }
    uint32_t r = ComparePattern(row + t->columnOffset, t->columnDataLength, pat, n,
                                std::max<int32_t>(n, t->columnDataLength));
    t->compareResult = r ? 1 : 0;
    return (uint32_t)t->compareResult;
}
template <Rel R> uint32_t char_funclit(VSF3_term *t, VSF3_side *s, const uint8_t *)
{
    return rel3<R>(memcmp(s->leftValue, s->rightValue, (size_t)t->rightCompareLength));
}
uint32_t char_like_funclit(VSF3_term *t, VSF3_side *s, const uint8_t *)
{
    return ComparePattern(lv(s), t->leftCompareLength, rv(s), t->rightCompareLength, 0) == 0 ? 0 : 1;
}

// VARCHAR
template <Rel R> uint32_t var_collit(VSF3_term *t, VSF3_side *s, const uint8_t *row)
{
    if (CompareVarLit(t, s, row))
        return 1;
    return rel3<R>(t->compareResult);
}
uint32_t var_like_collit(VSF3_term *t, VSF3_side *s, const uint8_t *row)
{
    const uint8_t *col = row + t->columnOffset;
    t->actualLength = rdu16(col);
    if (t->actualLength > t->columnDataLength - 2)
        return ComparePattern(col, t->columnDataLength, rv(s), t->secondLength, 0) == 0 ? 0 : 1;
    int32_t so = t->substringOffset, len = t->actualLength, limit = t->columnDataLength - 2 - so;
    uint32_t r = so < len ? ComparePattern(col + 2 + so, len - so, rv(s), t->secondLength, limit)
                          : ComparePattern(reinterpret_cast<const uint8_t *>(" "), 1, rv(s), t->secondLength, limit);
    return r == 0 ? 0 : 1;
}
template <Rel R> uint32_t var_colcol(VSF3_term *t, VSF3_side *s, const uint8_t *row)
{
    if (CompareVarCol(t, s, row))
        return 1;
    return rel3<R>(t->compareResult);
}
uint32_t var_like_colcol(VSF3_term *t, VSF3_side *s, const uint8_t *row)
{
    const uint8_t *first;
    if (!var_text(row, t->columnOffset, t->columnDataLength, &first, &t->actualLength)) {
        trace_line(LN_VARCOL, t, s, row, VSF3_TooLong, nullptr);
        return VSF3_TooLong;
    }
    const uint8_t *pat;
    int32_t n;
    if ((t->rightFlags & 0x160) == 0x160) {
        if (second_text(t, s, row, &pat, &n))
            return VSF3_TooLong;
    } else {
        pat = row + t->secondOffset;
        n = t->secondLength;
    }
    uint32_t r = ComparePattern(first, t->actualLength, pat, n, std::max<int32_t>(n, t->actualLength));
    return r ? 1 : 0;
}

// INTEGER
template <Rel R> uint32_t int_collit(VSF3_term *t, VSF3_side *s, const uint8_t *row)
{
    const uint8_t *c = row + t->columnOffset;
    if (t->leftFlags & 0x80)
        return rel<R>(rdu32(c), rdu32(rv(s))) ? 0 : 1;
    return rel<R>(rd32(c), rd32(rv(s))) ? 0 : 1;
}
template <Rel R> uint32_t int_colcol(VSF3_term *t, VSF3_side *s, const uint8_t *row)
{
    if (t->leftFlags & 0x100)
        return CompareMixed(t, s, row) ? 1 : rel3<R>(t->compareResult);
    return rel<R>(rd32(row + t->columnOffset), rd32(row + t->secondOffset)) ? 0 : 1;
}
template <Rel R> uint32_t int_colres(VSF3_term *t, VSF3_side *, const uint8_t *row)
{
    const uint8_t *c = row + t->columnOffset;
    if (t->leftFlags & 0x80)
        return rel<R>(rdu32(c), t->resultValue.w[0]) ? 0 : 1;
    return rel<R>(rd32(c), (int32_t)t->resultValue.w[0]) ? 0 : 1;
}
template <Rel R> uint32_t resres(VSF3_term *t, VSF3_side *, const uint8_t *)
{
    return rel<R>(t->resultValue.w[0], t->resultValue.w[1]) ? 0 : 1;
}
template <Rel R> uint32_t int_reslit(VSF3_term *t, VSF3_side *s, const uint8_t *)
{
    if (t->leftFlags & 0x80)
        return rel<R>(t->resultValue.w[0], rdu32(rv(s))) ? 0 : 1;
    return rel<R>((int32_t)t->resultValue.w[0], rd32(rv(s))) ? 0 : 1;
}

// SMALLINT: widened to 32 bits, zero-extended with 0x80, sign-extended without.
inline int32_t widen(uint16_t flags, const uint8_t *p)
{
    return (flags & 0x80) ? (int32_t)rdu16(p) : (int32_t)rd16(p);
}
template <Rel R> uint32_t small_collit(VSF3_term *t, VSF3_side *s, const uint8_t *row)
{
    return rel<R>(widen(t->leftFlags, row + t->columnOffset), widen(t->leftFlags, rv(s))) ? 0 : 1;
}
template <Rel R> uint32_t small_colcol(VSF3_term *t, VSF3_side *s, const uint8_t *row)
{
    if (t->leftFlags & 0x100)
        return CompareMixed(t, s, row) ? 1 : rel3<R>(t->compareResult);
    return rel<R>(rd16(row + t->columnOffset), rd16(row + t->secondOffset)) ? 0 : 1;
}
template <Rel R> uint32_t small_colres(VSF3_term *t, VSF3_side *, const uint8_t *row)
{
    int32_t c = widen(t->leftFlags, row + t->columnOffset);
    if (t->leftFlags & 0x80)
        return rel<R>((uint32_t)c, t->resultValue.w[0]) ? 0 : 1;
    return rel<R>(c, (int32_t)t->resultValue.w[0]) ? 0 : 1;
}
template <Rel R> uint32_t small_reslit(VSF3_term *t, VSF3_side *s, const uint8_t *)
{
    int32_t lit = widen(t->leftFlags, rv(s));
    if (t->leftFlags & 0x80)
        return rel<R>(t->resultValue.w[0], (uint32_t)lit) ? 0 : 1;
    return rel<R>((int32_t)t->resultValue.w[0], lit) ? 0 : 1;
}

// FLOAT
template <Rel R> uint32_t float_collit(VSF3_term *t, VSF3_side *s, const uint8_t *row)
{
    return rel<R>(rdd(row + t->columnOffset), rdd(rv(s))) ? 0 : 1;
}
template <Rel R> uint32_t float_colcol(VSF3_term *t, VSF3_side *s, const uint8_t *row)
{
    if (t->leftFlags & 0x100)
        return CompareMixed(t, s, row) ? 1 : rel3<R>(t->compareResult);
    return rel<R>(rdd(row + t->columnOffset), rdd(row + t->secondOffset)) ? 0 : 1;
}
uint32_t float_reslit(VSF3_term *t, VSF3_side *s, const uint8_t *row)
{
    // Not defined for floating point: never holds.
    if (RAS1_Classes(&line_epb) & RAS1_DETAIL)
        trace_line(LN_NONE, t, s, row, 1, nullptr);
    return 1;
}

// Code-page text. A library error leaves its code in compareResult.
uint32_t nls_coll(VSF3_term *t, NLS2_Locale *loc, const uint8_t *a, int32_t m, const uint8_t *b, int32_t n)
{
    int32_t err = 0;
    int32_t c = NLS2_Strcoll(loc, reinterpret_cast<const char *>(a), (int16_t)m, reinterpret_cast<const char *>(b),
                             n, OPT_BYTES, &err);
    if (err) {
        t->compareResult = err;
        return VSF3_NlsError;
    }
    t->compareResult = c;
    return 0;
}
uint32_t nls_fix_collit(VSF3_term *t, VSF3_side *s, const uint8_t *row)
{
    const uint8_t *col = row + t->columnOffset;
    uint32_t st = t->functionType == VSF3_FN_SUBSTR
                      ? CompareNLSSubstring(t, s, col, t->columnDataLength)
                      : nls_coll(t, locale_of(s), col, t->columnDataLength, rv(s), t->secondLength);
    if (st)
        trace_line(LN_FIXLIT, t, s, row, st, nullptr);
    return st;
}
uint32_t nls_second(VSF3_term *t, VSF3_side *s, const uint8_t *row, const uint8_t *first, int32_t m, bool var)
{
    if ((t->rightFlags & 0x150) == 0x150) {
        uint16_t l = rdu16(row + t->secondOffset);
        t->secondActualLength = l;
        if (t->secondLength < 2 || l > t->secondLength - 2)
            return VSF3_TooLong;
        int32_t err = 0;
        int32_t c = NLS2_Strcoll(locale_of(s), reinterpret_cast<const char *>(first), (int16_t)m,
                                 reinterpret_cast<const char *>(row + t->secondOffset + 2), l, OPT_BYTES, &err);
        if (err) {
            if (var) t->compareResult = err;
            return VSF3_NlsError;
        }
        t->compareResult = c;
        return 0;
    }
    if (numeric_second(t->rightFlags))
        return CompareMixed(t, s, row);
    int32_t err = 0;
    int32_t c = NLS2_Strcoll(locale_of(s), reinterpret_cast<const char *>(first), (int16_t)m,
                             reinterpret_cast<const char *>(row + t->secondOffset), t->secondLength, OPT_BYTES, &err);
    if (err) {
        if (var) t->compareResult = err;
        return VSF3_NlsError;
    }
    t->compareResult = c;
    return 0;
}
uint32_t nls_fix_colcol(VSF3_term *t, VSF3_side *s, const uint8_t *row)
{
    uint32_t st = nls_second(t, s, row, row + t->columnOffset, t->columnDataLength, false);
    if (st)
        trace_line(LN_FIXCOL, t, s, row, st, nullptr);
    return st;
}
uint32_t nls_funclit(VSF3_term *t, VSF3_side *s, const uint8_t *row)
{
    uint32_t st = nls_coll(t, locale_of(s), lv(s), t->actualLength, rv(s), t->secondLength);
    if (st)
        trace_line(LN_FUNCLIT, t, s, row, st, nullptr);
    return st;
}
uint32_t nls_var_collit(VSF3_term *t, VSF3_side *s, const uint8_t *row)
{
    const uint8_t *text;
    if (!var_text(row, t->columnOffset, t->columnDataLength, &text, &t->actualLength)) {
        t->actualLength = rdu16(row + t->columnOffset);
        trace_line(LN_VARLIT, t, s, row, VSF3_TooLong, nullptr);
        return VSF3_TooLong;
    }
    uint32_t st = t->functionType == VSF3_FN_SUBSTR ? CompareNLSSubstring(t, s, text, t->actualLength)
                                                    : nls_coll(t, locale_of(s), text, t->actualLength, rv(s), t->secondLength);
    if (st)
        trace_line(LN_VARLIT, t, s, row, st, nullptr);
    return st;
}
uint32_t nls_var_colcol(VSF3_term *t, VSF3_side *s, const uint8_t *row)
{
    const uint8_t *text;
    if (!var_text(row, t->columnOffset, t->columnDataLength, &text, &t->actualLength)) {
        trace_line(LN_VARCOL, t, s, row, VSF3_TooLong, nullptr);
        return VSF3_TooLong;
    }
    uint32_t st = nls_second(t, s, row, text, t->actualLength, true);
    if (st && st != VSF3_NotNumeric)
        trace_line(LN_VARCOL, t, s, row, st, nullptr);
    return st;
}
template <uint32_t (*P)(VSF3_term *, VSF3_side *, const uint8_t *), Rel R>
uint32_t nls_rel(VSF3_term *t, VSF3_side *s, const uint8_t *row)
{
    if (P(t, s, row))
        return 1;
    return rel3<R>(t->compareResult);
}
uint32_t nls_like_fixlit(VSF3_term *t, VSF3_side *s, const uint8_t *row)
{
    const uint8_t *col = row + t->columnOffset;
    if (t->functionType == VSF3_FN_SUBSTR) {
        uint32_t st = CompareNLSSubstring(t, s, col, t->columnDataLength);
        if (st) {
            trace_line(LN_FIXLIT, t, s, row, st, nullptr);
            return st;
        }
        return (uint32_t)t->compareResult;
    }
    uint32_t r = CompareNLSPattern(col, t->columnDataLength, rv(s), t->secondLength, t->columnDataLength, BLANK,
                                   locale_of(s));
    t->compareResult = (int32_t)r;
    if (r != 0 && r != VSF3_NoMatch)
        trace_line(LN_FIXLIT, t, s, row, r, nullptr);
    return r;
}
uint32_t nls_like_pattern_col(VSF3_term *t, VSF3_side *s, const uint8_t *row, const uint8_t *first, int32_t m,
                              bool var)
{
    const uint8_t *pat;
    int32_t n, padded;
    if ((t->rightFlags & 0x150) == 0x150) {
        uint16_t l = rdu16(row + t->secondOffset);
        t->secondActualLength = l;
        if (t->secondLength < 2 || l > t->secondLength - 2)
            return VSF3_TooLong;
        pat = row + t->secondOffset + 2;
        n = l;
    } else {
        pat = row + t->secondOffset;
        n = var ? t->secondLength : t->rightCompareLength;
    }
    padded = std::max(m, n);
    uint32_t r = CompareNLSPattern(first, m, pat, n, padded, BLANK, locale_of(s));
    t->compareResult = (int32_t)r;
    return r;
}
uint32_t nls_like_fixcol(VSF3_term *t, VSF3_side *s, const uint8_t *row)
{
    uint32_t r = nls_like_pattern_col(t, s, row, row + t->columnOffset, t->columnDataLength, false);
    if (r != 0 && r != VSF3_NoMatch)
        trace_line(LN_FIXCOL, t, s, row, r, nullptr);
    return r;
}
uint32_t nls_like_funclit(VSF3_term *t, VSF3_side *s, const uint8_t *)
{
    uint32_t r = CompareNLSPattern(lv(s), t->actualLength, rv(s), t->secondLength, t->columnDataLength, BLANK,
                                   locale_of(s));
    t->compareResult = (int32_t)r;
    return r;
}
uint32_t nls_like_varlit(VSF3_term *t, VSF3_side *s, const uint8_t *row)
{
    const uint8_t *text;
    if (!var_text(row, t->columnOffset, t->columnDataLength, &text, &t->actualLength)) {
        t->compareResult = VSF3_TooLong;
        trace_line(LN_VARLIT, t, s, row, VSF3_TooLong, nullptr);
        return VSF3_TooLong;
    }
    if (t->functionType == VSF3_FN_SUBSTR) {
        uint32_t st = CompareNLSSubstring(t, s, text, t->actualLength);
        return st ? st : (uint32_t)t->compareResult;
    }
    uint32_t r = CompareNLSPattern(text, t->actualLength, rv(s), t->secondLength, t->columnDataLength - 2, BLANK,
                                   locale_of(s));
    t->compareResult = (int32_t)r;
    return r;
}
uint32_t nls_like_varcol(VSF3_term *t, VSF3_side *s, const uint8_t *row)
{
    const uint8_t *text;
    if (!var_text(row, t->columnOffset, t->columnDataLength, &text, &t->actualLength)) {
        trace_line(LN_VARCOL, t, s, row, VSF3_TooLong, nullptr);
        return VSF3_TooLong;
    }
    uint32_t r = nls_like_pattern_col(t, s, row, text, t->actualLength, true);
    if (r != 0 && r != VSF3_NoMatch)
        trace_line(LN_VARCOL, t, s, row, r, nullptr);
    return r;
}

// Functions
uint32_t always_true(VSF3_term *, VSF3_side *, const uint8_t *) { return 0; }

uint32_t scan_found(VSF3_term *t, bool found)
{
    parent(t)->resultValue.w[0] = found ? 1 : 0;
    t->compareResult = found ? 0 : (int32_t)VSF3_NoMatch;
    return (uint32_t)t->compareResult;
}
uint32_t strscan_char(VSF3_term *t, VSF3_side *s, const uint8_t *row)
{
    return scan_found(t, FindString(row + t->columnOffset, t->columnDataLength, lv(s), t->leftCompareLength));
}
uint32_t strscan_var(VSF3_term *t, VSF3_side *s, const uint8_t *row)
{
    uint16_t l = rdu16(row + t->columnOffset);
    t->secondLength = l;
    if (l > t->columnDataLength - 2)
        return strscan_char(t, s, row);
    return scan_found(t, FindPadded(row + t->columnOffset + 2, l, lv(s), t->leftCompareLength,
                                    t->columnDataLength - 2, BLANK));
}
uint32_t nls_find(VSF3_term *t, VSF3_side *s, const uint8_t *text, int32_t len)
{
    int32_t r = NLS2_Findstr(locale_of(s), reinterpret_cast<const char *>(text), len,
                             static_cast<const char *>(s->leftValue), t->actualLength, OPT_FIND);
    return scan_found(t, r > 0);
}
uint32_t strscan_nls_fix(VSF3_term *t, VSF3_side *s, const uint8_t *row)
{
    return nls_find(t, s, row + t->columnOffset, t->columnDataLength);
}
uint32_t strscan_nls_var(VSF3_term *t, VSF3_side *s, const uint8_t *row)
{
    uint16_t l = rdu16(row + t->columnOffset);
    t->secondLength = l;
    if (l > t->columnDataLength - 2) {
        t->compareResult = VSF3_TooLong;
        parent(t)->resultValue.w[0] = 0;
        trace_line(LN_STRSCAN, t, s, row, VSF3_TooLong, nullptr);
        return VSF3_TooLong;
    }
    return nls_find(t, s, row + t->columnOffset + 2, l);
}

uint32_t mktime_fn(VSF3_term *t, VSF3_side *s, const uint8_t *row)
{
    VSF3_side *ps = parent(t, s);
    char *out = static_cast<char *>(t->resultSelector == 0 ? ps->leftValue : ps->rightValue);
    int16_t outLength = 0;
    return VXO2_MakeTime(reinterpret_cast<const char *>(row + t->columnOffset), t->columnDataLength,
                         static_cast<const char *>(s->rightValue), t->rightCompareLength,
                         static_cast<const char *>(s->leftValue), out, &outLength) == 0 ? 0 : 1;
}

uint32_t regex_fix(VSF3_term *t, VSF3_side *, const uint8_t *row)
{
    parent(t)->resultValue.w[0] = 0;
    uint32_t r = ((t->rightFlags & 0x2000) && (t->resultValue.w[0] & 0x80000))
                     ? VXO2_RegExpSub(t, row, row + t->columnOffset, t->columnDataLength, t->columnDataLength, 1)
                     : VXO2_RegExp(t, row + t->columnOffset, t->columnDataLength);
    return r ? r : (uint32_t)t->compareResult;
}
uint32_t regex_var(VSF3_term *t, VSF3_side *s, const uint8_t *row)
{
    parent(t)->resultValue.w[0] = 0;
    uint16_t l = rdu16(row + t->columnOffset);
    t->secondLength = l;
    if (l > t->columnDataLength - 2)
        return regex_fix(t, s, row);
    const uint8_t *text = row + t->columnOffset + 2;
    uint32_t r = ((t->rightFlags & 0x2000) && (t->resultValue.w[0] & 0x80000))
                     ? VXO2_RegExpSub(t, row, text, l, t->columnDataLength - 2, 0)
                     : VXO2_RegExp(t, text, l);
    return r ? r : (uint32_t)t->compareResult;
}

uint32_t change_routine(VSF3_term *t, VSF3_side *s, const uint8_t *row, Line)
{
    uint32_t st = VXO2_ChangeValue(t, s, row, (uint8_t)(t->leftFlags & 0xFF), parent(t)->resultValue.b,
                                   t->functionType);
    t->compareResult = (int32_t)st;
    if (st != 0 && st != VSF3_NoMatch)
        trace_line(LN_CHANGE, t, s, row, st, nullptr);
    return st;
}
uint32_t change_int(VSF3_term *t, VSF3_side *s, const uint8_t *row) { return change_routine(t, s, row, LN_CHANGE); }

// --- the tables -----------------------------------------------------------------

enum Table { T_EQ, T_NE, T_GT, T_LT, T_GE, T_LE, T_LIKE, T_TRUE, T_STRSCAN, T_MKTIME, T_SEARCH, T_REGEX, T_CHANGE,
             T_COUNT };

template <Rel R> void fill_relational(VXO2_table &x)
{
    x.slot[0] = char_collit<R>;
    x.slot[1] = char_colcol<R>;
    x.slot[3] = char_funclit<R>;
    x.slot[5] = var_collit<R>;
    x.slot[6] = var_colcol<R>;
    x.slot[10] = int_collit<R>;
    x.slot[11] = int_colcol<R>;
    x.slot[12] = int_colres<R>;
    x.slot[13] = resres<R>;
    x.slot[14] = int_reslit<R>;
    x.slot[15] = small_collit<R>;
    x.slot[16] = small_colcol<R>;
    x.slot[17] = small_colres<R>;
    x.slot[18] = resres<R>;
    x.slot[19] = small_reslit<R>;
    x.slot[20] = float_collit<R>;
    x.slot[21] = float_colcol<R>;
    x.slot[22] = float_collit<R>;
    x.slot[23] = float_collit<R>;
    x.slot[24] = float_reslit;
    x.slot[25] = nls_rel<nls_fix_collit, R>;
    x.slot[26] = nls_rel<nls_fix_colcol, R>;
    x.slot[28] = nls_rel<nls_funclit, R>;
    x.slot[30] = nls_rel<nls_var_collit, R>;
    x.slot[31] = nls_rel<nls_var_colcol, R>;
}

struct tables {
    VXO2_table plain[T_COUNT];
    VXO2_table traced[T_COUNT];
    tables();
};

const tables &the_tables();

// Which writer a slot's traced routine uses, and its display name.
Line line_of(int table, int slot)
{
    switch (table) {
    case T_TRUE: return LN_TRUE;
    case T_STRSCAN: return LN_STRSCAN;
    case T_REGEX: return LN_REGEX;
    case T_CHANGE: return LN_CHANGE;
    case T_MKTIME: case T_SEARCH: return LN_NONE;
    default: break;
    }
    switch (slot) {
    case 0: case 25: return LN_FIXLIT;
    case 1: case 26: return LN_FIXCOL;
    case 3: case 28: return LN_FUNCLIT;
    case 5: case 30: return LN_VARLIT;
    case 6: case 31: return LN_VARCOL;
    case 10: return LN_INTLIT;
    case 11: case 16: case 21: return LN_NUMCOL;
    case 12: return LN_INTRES;
    case 13: case 18: return LN_RESRES;
    case 14: return LN_INTRESLIT;
    case 15: return LN_SMALLLIT;
    case 17: return LN_SMALLRES;
    case 19: return LN_SMALLRESLIT;
    case 20: return LN_FLOATLIT;
    case 22: return LN_FLOATRES;
    case 23: return LN_FLOATRESRES;
    default: return LN_NONE;
    }
}
void name_of(int table, int slot, char *out, size_t size)
{
    static const char *const ops[] = {"EQ", "NE", "GT", "LT", "GE", "LE", "LI"};
    switch (table) {
    case T_TRUE: snprintf(out, size, "True"); return;
    case T_STRSCAN: snprintf(out, size, slot == 25 ? "FixColStrLit" : slot == 30 ? "VarColStrLit" : "ColSTRLit"); return;
    case T_REGEX: snprintf(out, size, "ColREGLit"); return;
    case T_CHANGE: snprintf(out, size, slot == 15 ? "CHGShort" : slot == 20 ? "CHGFloat" : "CHGLong"); return;
    case T_MKTIME: case T_SEARCH: snprintf(out, size, "Function"); return;
    default: break;
    }
    const char *op = ops[table];
    int layout = slot % 5;
    if (slot == 24) { snprintf(out, size, "VXO2_TRC_%sFloat5", op); return; }
    if (slot >= 25) { snprintf(out, size, "%sCol%sLit", slot >= 30 ? "Var" : "Fix", op); if (layout == 1) snprintf(out, size, "Col%sCol", op); else if (layout == 3) snprintf(out, size, "Func%sLit", op); return; }
    switch (layout) {
    case 0: snprintf(out, size, "Col%sLit", op); break;
    case 1: snprintf(out, size, "Col%sCol", op); break;
    case 2: snprintf(out, size, "Col%sResult", op); break;
    case 3: snprintf(out, size, slot < 10 ? "Func%sLit" : "Result%sResult", op); break;
    default: snprintf(out, size, "Result%sLit", op); break;
    }
}

RAS1_epb_t traced_epb = {&RAS1__unit, "VXO2_Traced", 11, __LINE__, &RAS1__unit_sync, RAS1_PUBLIC, 0, 0};

template <int T, int I> uint32_t traced(VSF3_term *t, VSF3_side *s, const uint8_t *row)
{
    uint32_t classes = RAS1_Classes(&traced_epb);
    if (classes & RAS1_FLOW)
        RAS1_Event(&traced_epb, __LINE__, RAS1_EV_ENTRY);
    char name[32];
    name_of(T, I, name, sizeof name);
    uint32_t rc;
    if constexpr (T == T_REGEX) {
        rc = the_tables().plain[T].slot[I](t, s, row);   // traces its own failures
    } else if constexpr (I == 24 && T <= T_LIKE) {
        if (classes & RAS1_DETAIL)
            RAS1_Printf(&traced_epb, __LINE__, "Operation is not defined and returns false.");
        rc = 1;
    } else {
        rc = the_tables().plain[T].slot[I](t, s, row);
        trace_line(line_of(T, I), t, s, row, rc, name);
    }
    if (classes & RAS1_FLOW)
        RAS1_Event(&traced_epb, __LINE__, RAS1_EV_EXIT_RC, (unsigned)rc);
    return rc;
}

template <int T, size_t... I> void fill_traced(tables &x, std::index_sequence<I...>)
{
    ((x.traced[T].slot[I] = x.plain[T].slot[I] ? &traced<T, (int)I> : nullptr), ...);
}
template <size_t... T> void fill_all_traced(tables &x, std::index_sequence<T...>)
{
    (fill_traced<(int)T>(x, std::make_index_sequence<VSF3_SLOTS>{}), ...);
}

tables::tables()
{
    memset(plain, 0, sizeof plain);
    fill_relational<R_EQ>(plain[T_EQ]);
    fill_relational<R_NE>(plain[T_NE]);
    fill_relational<R_GT>(plain[T_GT]);
    fill_relational<R_LT>(plain[T_LT]);
    fill_relational<R_GE>(plain[T_GE]);
    fill_relational<R_LE>(plain[T_LE]);
    VXO2_table &like = plain[T_LIKE];
    like.slot[0] = char_like_collit;
    like.slot[1] = char_like_colcol;
    like.slot[3] = char_like_funclit;
    like.slot[5] = var_like_collit;
    like.slot[6] = var_like_colcol;
    like.slot[25] = nls_like_fixlit;
    like.slot[26] = nls_like_fixcol;
    like.slot[28] = nls_like_funclit;
    like.slot[30] = nls_like_varlit;
    like.slot[31] = nls_like_varcol;
    plain[T_TRUE].slot[0] = always_true;
    plain[T_STRSCAN].slot[0] = strscan_char;
    plain[T_STRSCAN].slot[5] = strscan_var;
    plain[T_STRSCAN].slot[25] = strscan_nls_fix;
    plain[T_STRSCAN].slot[30] = strscan_nls_var;
    plain[T_MKTIME].slot[0] = mktime_fn;
    plain[T_SEARCH].slot[0] = Search;
    plain[T_REGEX].slot[0] = plain[T_REGEX].slot[25] = regex_fix;
    plain[T_REGEX].slot[5] = plain[T_REGEX].slot[30] = regex_var;
    plain[T_CHANGE].slot[10] = plain[T_CHANGE].slot[15] = plain[T_CHANGE].slot[20] = change_int;
    fill_all_traced(*this, std::make_index_sequence<T_COUNT>{});
    // MKTIME and SEARCH have no traced variant: the same table in both sets.
    traced[T_MKTIME] = plain[T_MKTIME];
    traced[T_SEARCH] = plain[T_SEARCH];
}

const tables &the_tables()
{
    static const tables t;
    return t;
}

int table_of_op(int16_t op)
{
    switch (op) {
    case VSF3_EQ: return T_EQ;
    case VSF3_NE: return T_NE;
    case VSF3_GT: return T_GT;
    case VSF3_LT: return T_LT;
    case VSF3_GE: return T_GE;
    case VSF3_LE: return T_LE;
    case VSF3_LIKE: return T_LIKE;
    case VSF3_FUNC: return T_TRUE;
    default: return -1;
    }
}
int table_of_function(int32_t fn)
{
    switch (fn) {
    case VSF3_FN_TRUE: return T_TRUE;
    case VSF3_FN_STRSCAN: return T_STRSCAN;
    case VSF3_FN_MKTIME: return T_MKTIME;
    case VSF3_FN_SEARCH: return T_SEARCH;
    case VSF3_FN_REGE: case VSF3_FN_REGESUB: return T_REGEX;
    case VSF3_FN_CHANGE_RATE: case VSF3_FN_CHANGE_PCT: return T_CHANGE;
    default: return -1;
    }
}

const VSF3_planhdr *plan_of(const VSF3_term *t)
{
    return reinterpret_cast<const VSF3_planhdr *>(reinterpret_cast<const uint8_t *>(t - t->termIndex) - sizeof(VSF3_planhdr));
}

} // namespace

bool VXO2_Traced(const VSF3_filter *f, const VSF3_planhdr *plan)
{
    if (!f || !(RAS1_Classes(&line_epb) & RAS1_DETAIL))
        return false;
    if (f->flags & VSF3_F_TRACE_ALL)
        return true;
    return (f->flags & VSF3_F_TRACE_TABLE) && plan && strncmp(f->tracedTable, plan->tableName, 10) == 0;
}

VSF3_routine_t VXO2_PlainOf(VSF3_routine_t r)
{
    const tables &x = the_tables();
    for (int t = 0; t < T_COUNT; ++t)
        for (int i = 0; i < VSF3_SLOTS; ++i)
            if (x.traced[t].slot[i] == r)
                return x.plain[t].slot[i];
    return r;
}

// The term is consulted for its record filter and its plan's table name:
// the side entry is not reachable from the term alone, so the filter comes
// through the thread's current configuration (set by the caller) or none.
thread_local const VSF3_filter *vxo2_selecting = nullptr;


static const VXO2_table *choose_set(const VSF3_term *t, int index)
{
    const tables &x = the_tables();
    bool traced = vxo2_selecting && VXO2_Traced(vxo2_selecting, t ? plan_of(t) : nullptr);
    return traced ? &x.traced[index] : &x.plain[index];
}

uint32_t VXO2_SetFilterRoutine(VSF3_term *term, int16_t op, const VXO2_table **table)
{
    int index = table_of_op(op);
    if (index < 0) {
        RAS1_Printf(&line_epb, __LINE__, "Unsupported Record Mode Operator - %d", op);
        return 1;
    }
    *table = choose_set(term, index);
    return 0;
}

uint32_t VXO2_SetFunctionRoutine(VSF3_term *term, int32_t fn, const VXO2_table **table)
{
    int index = table_of_function(fn);
    if (index < 0) {
        RAS1_Printf(&line_epb, __LINE__, "Unsupported Record Mode FunctionSet - %d", fn);
        return 1;
    }
    *table = choose_set(term, index);
    return 0;
}

int16_t VXO2_TypeGroup(int16_t dataType)
{
    switch (dataType) {
    case 448: case 449: case 1018: case 1019: return VSF3_G_VARCHAR;
    case 496: case 497: case 1006: case 1007: return VSF3_G_INT;
    case 500: case 501: case 2: return VSF3_G_SMALL;
    case 480: case 481: case 1000: case 1001: return VSF3_G_FLOAT;
    default: return VSF3_G_CHAR;
    }
}

void VXO2_SetTypeGroup(VSF3_term **term, int16_t *slot)
{
    *slot = (int16_t)(*slot + VXO2_TypeGroup((*term)->dataType));
}

// --- SEARCH ----------------------------------------------------------------------

uint32_t Search(VSF3_term *t, VSF3_side *s, const uint8_t *row)
{
    auto *list = static_cast<VSF3_searchlist *>(s->rightValue);
    uint8_t *item = reinterpret_cast<uint8_t *>(list + 1);
    const uint8_t *c = row + t->columnOffset;
    int32_t collen = t->columnDataLength;
    auto *first = reinterpret_cast<VSF3_searchitem *>(item);
    bool varying = list->count > 0 && (first->kind & VSF3_SI_VARYING);
    const uint8_t *v = c;
    int32_t len = collen;
    if (varying) {
        uint16_t L = rdu16(c);
        if (L > collen - 2) {
            t->columnOperator = 0;
            t->actualLength = (uint16_t)collen;
        } else {
            t->columnOperator = 2;
            t->actualLength = L;
        }
        v = c + t->columnOperator;
        len = t->actualLength;
    }
    int32_t m = len < collen ? collen - 2 : len;
    NLS2_Locale *loc = locale_of(s);
    for (int k = 0; k < list->count; ++k) {
        auto *it = reinterpret_cast<VSF3_searchitem *>(item);
        const uint8_t *val = item + sizeof(VSF3_searchitem);
        int32_t o = it->compareOffset, kk = it->compareLength;
        uint32_t rc = VSF3_NoMatch;
        int32_t err = 0;
        uint8_t match = it->kind & 0x0F;
        if (it->kind & VSF3_SI_NLS) {
            const uint8_t *txt = varying ? v : c;
            int32_t tl = varying ? len : collen;
            switch (match) {
            case VSF3_SI_EXACT:
                rc = NLS2_Strcoll(loc, (const char *)txt, (int16_t)tl, (const char *)val, kk, OPT_BYTES, &err) == 0 && !err ? 0 : VSF3_NoMatch;
                break;
            case VSF3_SI_BEGINS:
                if (varying && len < kk) rc = VSF3_NoMatch;
                else rc = NLS2_Strcoll(loc, (const char *)txt, kk, (const char *)val, kk, varying ? OPT_CHARS : OPT_ONECHAR, &err) == 0 && !err ? 0 : VSF3_NoMatch;
                break;
            case VSF3_SI_PATTERN:
                rc = CompareNLSPattern(txt, tl, val + o, kk, varying ? m : collen, BLANK, loc);
                break;
            case VSF3_SI_ANY:
                rc = 0;
                break;
            default:
                rc = NLS2_Findstr(loc, (const char *)txt, tl, (const char *)val + o, kk, OPT_FIND) > 0 ? 0 : VSF3_NoMatch;
                break;
            }
            if (err) rc = VSF3_NlsError;
            if (match == VSF3_SI_PATTERN && rc != VSF3_NoMatch) {
                it->state |= VSF3_SI_FOUND;      // any result but "no match" marks it
            }
        } else if (!varying) {
            switch (match) {
            case VSF3_SI_EXACT: rc = memcmp(c, val, (size_t)kk) == 0 ? 0 : VSF3_NoMatch; break;
            case VSF3_SI_BEGINS: rc = memcmp(c, val + o, (size_t)kk) == 0 ? 0 : VSF3_NoMatch; break;
            case VSF3_SI_PATTERN: rc = ComparePattern(c, collen, val + o, kk, 0); break;
            case VSF3_SI_ANY: rc = 0; break;
            default: rc = FindString(c, collen, val + o, kk) ? 0 : VSF3_NoMatch; break;
            }
        } else {
            switch (match) {
            case VSF3_SI_EXACT: rc = ComparePadded(v, val, (int16_t)len, (int16_t)kk, BLANK) == 0 ? 0 : VSF3_NoMatch; break;
            case VSF3_SI_BEGINS: rc = len < kk ? VSF3_NoMatch : memcmp(v, val, (size_t)kk) == 0 ? 0 : VSF3_NoMatch; break;
            case VSF3_SI_PATTERN: rc = ComparePattern(v, len, val + o, kk, m); break;
            case VSF3_SI_ANY: rc = 0; break;
            default: rc = FindPadded(v, len, val + o, kk, m, BLANK) ? 0 : VSF3_NoMatch; break;
            }
        }
        t->compareResult = (int32_t)rc;
        uint32_t classes = RAS1_Classes(&line_epb);
        if ((classes & RAS1_DETAIL) || ((classes & RAS1_ERROR) && rc != 0 && rc != VSF3_NoMatch)) {
            const char *what = rc == 0 ? "Found" : rc == VSF3_NoMatch ? "NotFound" : "Error";
            bool exact = match == VSF3_SI_EXACT;
            if (varying)
                RAS1_Printf(&line_epb, __LINE__, "%s %s rc=%d %.10s type=%d%scollen=%d varlen=%d offset=%d varovh=%d entry=[%d/%d] enttyp=%.02x cmpoff=%d cmplen=%d entlen=%d",
                            exact ? "VarColSchLit" : "VarColSchPat", what, (int)rc, t->columnName, t->dataType,
                            (it->kind & VSF3_SI_NLS) ? " NLS " : " ", collen, len, t->columnOffset, t->columnOperator,
                            k + 1, list->count, it->kind, o, kk, it->valueLength);
            else
                RAS1_Printf(&line_epb, __LINE__, "%s %s rc=%d %.10s type=%d%scollen=%d offset=%d entry=[%d/%d] enttyp=%.02x cmpoff=%d cmplen=%d entlen=%d",
                            exact ? "FixColSchLit" : "FixColSchPat", what, (int)rc, t->columnName, t->dataType,
                            (it->kind & VSF3_SI_NLS) ? " NLS " : " ", collen, t->columnOffset, k + 1, list->count,
                            it->kind, o, kk, it->valueLength);
            if (k == 0)
                RAS1_Dump(&line_epb, __LINE__, c, (uint32_t)collen, "column");
            RAS1_Dump(&line_epb, __LINE__, val, (uint32_t)std::max<int32_t>(it->valueLength, 0), "entry");
        }
        if (rc == 0) {
            it->state |= VSF3_SI_FOUND;
            t->compareResult = 0;
            if (!(list->flags & 0x8))
                break;
        }
        item += it->length;
    }
    return 1;
}

// --- MKTIME and regular expressions ----------------------------------------------

namespace {
void field_lines(const char *title, const struct tm &tm, int ms)
{
    RAS1_Printf(&line_epb, __LINE__, "%s", title);
    RAS1_Printf(&line_epb, __LINE__, "  Years since 1900 ... %d", tm.tm_year);
    RAS1_Printf(&line_epb, __LINE__, "  Months ............. %d", tm.tm_mon + 1);
    RAS1_Printf(&line_epb, __LINE__, "  Days ............... %d", tm.tm_mday);
    RAS1_Printf(&line_epb, __LINE__, "  Hours .............. %d", tm.tm_hour);
    RAS1_Printf(&line_epb, __LINE__, "  Minutes ............ %d", tm.tm_min);
    RAS1_Printf(&line_epb, __LINE__, "  Seconds ............ %d", tm.tm_sec);
    RAS1_Printf(&line_epb, __LINE__, "  Milliseconds ....... %d", ms);
}
int digits(const char *p, int n)
{
    int v = 0;
    for (int i = 0; i < n; ++i)
        v = v * 10 + (p[i] - '0');
    return v;
}
} // namespace

uint32_t VXO2_MakeTime(const char *ts, int32_t length, const char *inc, int32_t incLength, const char *sign,
                       char *out, int16_t *outLength)
{
    RAS1_ENTRY();
    uint32_t classes = RAS1__scope.classes();
    if (length != 16) {
        RAS1_Printf(&RAS1__epb, __LINE__, "MKTIME timestamp arg has invalid length %d", length);
        return RAS1__scope.exit(__LINE__, (uint32_t)VSF3_TooLong);
    }
    for (int i = 0; i < 16; ++i)
        if (ts[i] < '0' || ts[i] > '9') {
            RAS1_Printf(&RAS1__epb, __LINE__, "Non-numeric MKTIME timestamp arg: \"%*.*s\" ", 16, 16, ts);
            return RAS1__scope.exit(__LINE__, (uint32_t)VSF3_NotNumeric);
        }
    struct tm tm {};
    tm.tm_year = digits(ts, 3);
    tm.tm_mon = digits(ts + 3, 2);
    tm.tm_mday = digits(ts + 5, 2);
    tm.tm_hour = digits(ts + 7, 2);
    tm.tm_min = digits(ts + 9, 2);
    tm.tm_sec = digits(ts + 11, 2);
    int ms = digits(ts + 13, 3);
    tm.tm_isdst = -1;
    if (classes & RAS1_DETAIL)
        field_lines("Column value timestamp fields:", tm, ms);
    tm.tm_mon -= 1;
    long n = 0;
    int32_t k = 0;
    while (inc && k < incLength && inc[k] >= '0' && inc[k] <= '9' && n < 100000000)
        n = n * 10 + (inc[k++] - '0');
    int d = sign && sign[0] == '+' ? 1 : -1;
    char unit = inc && incLength > 0 ? inc[incLength - 1] : 0;
    switch (unit) {
    case 'D': tm.tm_mday += (int)(n * d); break;
    case 'H': tm.tm_hour += (int)(n * d); break;
    case 'M': tm.tm_min += (int)(n * d); break;
    case 'S': tm.tm_sec += (int)(n * d); break;
    case 'T': {
        long w = n / 1000, r = n % 1000;
        ms += (int)(r * d);
        if (ms >= 1000) { ms -= 1000; ++w; }
        if (ms < 0) { ms += 1000; ++w; }
        tm.tm_sec += (int)(w * d);
        break;
    }
    default:
        RAS1_Printf(&RAS1__epb, __LINE__, "Invalid MKTIME increment unit '%c'", unit);
        field_lines("Rejected timestamp fields:", tm, ms);
        return RAS1__scope.exit(__LINE__, (uint32_t)VSF3_BadIncrement);
    }
    if (classes & RAS1_DETAIL)
        field_lines("Incremented timestamp fields:", tm, ms);
    struct tm shown = tm;
    time_t when = mktime(&tm);
    if (when == (time_t)-1) {
        RAS1_Printf(&RAS1__epb, __LINE__, "MKTIME result is not a valid timestamp (mktime returned -1)");
        field_lines("Rejected timestamp fields:", shown, ms);
        return RAS1__scope.exit(__LINE__, (uint32_t)VSF3_NotNumeric);
    }
    struct tm back {};
    if (!localtime_r(&when, &back)) {
        RAS1_Printf(&RAS1__epb, __LINE__, "MKTIME result is not a valid timestamp (localtime returned NULL)");
        field_lines("Rejected timestamp fields:", shown, ms);
        return RAS1__scope.exit(__LINE__, (uint32_t)VSF3_NotNumeric);
    }
    char buf[40];
    int w = snprintf(buf, sizeof buf, "%03d%02d%02d%02d%02d%02d%03d", back.tm_year, back.tm_mon + 1, back.tm_mday,
                     back.tm_hour, back.tm_min, back.tm_sec, ms);
    if (w != 16) {
        RAS1_Printf(&RAS1__epb, __LINE__, "MKTIME result is not a valid timestamp (mktime returned -1)");
        field_lines("Rejected timestamp fields:", shown, ms);
        return RAS1__scope.exit(__LINE__, (uint32_t)VSF3_NotNumeric);
    }
    if (classes & RAS1_DETAIL)
        RAS1_Printf(&RAS1__epb, __LINE__, "MKTIME output timestamp: \"%s\" ", buf);
    if (out)
        memcpy(out, buf, 16);
    if (outLength)
        *outLength = 16;
    return RAS1__scope.exit(__LINE__, 0u);
}

uint32_t VXO2_RegExp(VSF3_term *, const uint8_t *, int32_t)
{
    RAS1_ENTRY();
    return RAS1__scope.exit(__LINE__, (uint32_t)VSF3_NotAvailable);
}

uint32_t VXO2_RegExpSub(VSF3_term *, const uint8_t *, const uint8_t *, int32_t, int32_t, int32_t)
{
    RAS1_ENTRY();
    return RAS1__scope.exit(__LINE__, (uint32_t)VSF3_NotAvailable);
}

// --- the rate cache ------------------------------------------------------------

uint32_t VXO2_HashKey(const uint8_t *key, uint32_t length)
{
    uint32_t h = length;
    for (uint32_t i = 0; i < length; ++i) {
        h = (h << 4) + (uint32_t)(int32_t)(int8_t)key[i];
        uint32_t g = h & 0xF0000000u;
        if (g) {
            h ^= g >> 24;
            h ^= g;
        }
    }
    return h ? h : 0xFFFFFFFFu;
}

namespace {
inline uint32_t entry_cost(uint32_t keyLength) { return ((keyLength + 15u) & ~15u) + 32u; }
inline uint32_t bucket_of(uint32_t hash, uint16_t capacity) { return (hash & 0x7FFFFFFFu) % capacity; }
} // namespace

VXO2_hash *VXO2_HashInit(uint16_t capacity, float loadFactor, uint32_t heapLimit)
{
    if (capacity == 0) capacity = 200;
    if (!(loadFactor > 0)) loadFactor = 0.75f;
    uint32_t initial = capacity * 4u + 24u;
    if (heapLimit && heapLimit < initial) {
        if (RAS1_Classes(&line_epb) & (RAS1_ERROR | RAS1_DETAIL))
            RAS1_Printf(&line_epb, __LINE__, "Failure to allocate %d bytes for hashtable, heap limit: %d", (int)initial,
                        (int)heapLimit);
        return nullptr;
    }
    auto *h = static_cast<VXO2_hash *>(calloc(1, sizeof(VXO2_hash)));
    if (!h) return nullptr;
    h->buckets = static_cast<VXO2_hashentry **>(calloc(capacity, sizeof(VXO2_hashentry *)));
    if (!h->buckets) {
        free(h);
        return nullptr;
    }
    h->capacity = capacity;
    h->loadFactor = loadFactor;
    h->threshold = (uint16_t)(capacity * loadFactor);
    h->heapLimit = heapLimit;
    h->currentHeap = initial;
    if (RAS1_Classes(&line_epb) & RAS1_METRICS)
        RAS1_Printf(&line_epb, __LINE__, "Capacity:%d,LoadFactor:%.2f (Threshold:%d),HeapLimit:%d,CurrentHeap:%d",
                    capacity, (double)loadFactor, h->threshold, (int)heapLimit, (int)initial);
    return h;
}

VXO2_hash *VOX2_HashReHash(VXO2_hash *h)
{
    uint16_t oldCap = h->capacity;
    uint16_t newCap = (uint16_t)(2 * oldCap + 1);
    if (newCap <= oldCap)
        return nullptr;                       // the 16-bit count cannot grow further
    uint32_t growth = (uint32_t)(newCap - oldCap) * 4u;
    if (h->heapLimit && (uint64_t)h->currentHeap + growth > h->heapLimit) {
        if (RAS1_Classes(&line_epb) & (RAS1_ERROR | RAS1_DETAIL))
            RAS1_Printf(&line_epb, __LINE__, "Failure to allocate %d bytes for hashtable, heap limit: %d, current heap: %d",
                        (int)(newCap * 4u), (int)h->heapLimit, (int)(h->currentHeap + growth));
        return nullptr;
    }
    auto **nb = static_cast<VXO2_hashentry **>(calloc(newCap, sizeof(VXO2_hashentry *)));
    if (!nb) return nullptr;
    int used = 0, collisions = 0, longest = 0, depthSum = 0;
    for (uint16_t b = 0; b < oldCap; ++b) {
        VXO2_hashentry *e = h->buckets[b];
        if (e) ++used;
        int pos = 0;
        while (e) {
            VXO2_hashentry *next = e->next;
            ++pos;
            if (pos >= 2) {
                ++collisions;
                depthSum += pos;
            }
            uint32_t nbk = bucket_of(e->hash, newCap);
            e->next = nb[nbk];
            nb[nbk] = e;
            e = next;
        }
        longest = std::max(longest, pos);
    }
    free(h->buckets);
    h->buckets = nb;
    h->threshold = (uint16_t)(newCap * h->loadFactor);
    h->capacity = newCap;
    h->currentHeap += growth;
    if (RAS1_Classes(&line_epb) & RAS1_METRICS) {
        RAS1_Printf(&line_epb, __LINE__, "OldCapacity:%d, NewCapacity:%d,LoadFactor:%.2f,(Threshold:%d),CurrentSize:%d",
                    oldCap, newCap, (double)h->loadFactor, h->threshold, h->count);
        RAS1_Printf(&line_epb, __LINE__, "Total HashBuckets Used:%d,Collision Buckets: %d", used, collisions);
        RAS1_Printf(&line_epb, __LINE__, "MaxCollisionDepth:%d, AvgCollisionDepth:%d", longest,
                    collisions ? depthSum / collisions : 1);
    }
    return h;
}

uint32_t VXO2_HashPut(VXO2_hash *h, const uint8_t *key, uint16_t keyLength, VSF3_changerec *value)
{
    uint32_t hash = VXO2_HashKey(key, keyLength);
    for (VXO2_hashentry *e = h->buckets[bucket_of(hash, h->capacity)]; e; e = e->next)
        if (e->hash == hash && e->keyLength == keyLength && memcmp(e->key, key, keyLength) == 0)
            return VSF3_Duplicate;
    if (h->count >= h->threshold && !VOX2_HashReHash(h))
        return VSF3_NoStorage;
    uint32_t cost = entry_cost(keyLength);
    if (h->heapLimit && (uint64_t)h->currentHeap + cost > h->heapLimit) {
        if (RAS1_Classes(&line_epb) & (RAS1_ERROR | RAS1_DETAIL))
            RAS1_Printf(&line_epb, __LINE__, "Failure to allocate %d bytes for hashtable, heap limit: %d, current heap: %d",
                        (int)cost, (int)h->heapLimit, (int)h->currentHeap);
        return VSF3_NoStorage;
    }
    if (h->count == 0xFFFF)
        return VSF3_NoStorage;
    auto *e = static_cast<VXO2_hashentry *>(malloc(sizeof(VXO2_hashentry)));
    if (!e) return VSF3_NoStorage;
    *e = {key, keyLength, hash, value, nullptr};
    VXO2_hashentry **slot = &h->buckets[bucket_of(hash, h->capacity)];
    while (*slot) slot = &(*slot)->next;
    *slot = e;
    ++h->count;
    h->currentHeap += cost;
    if (RAS1_Classes(&line_epb) & RAS1_DETAIL)
        RAS1_Printf(&line_epb, __LINE__, "tablesize = %d , current heap = %d", h->count, (int)h->currentHeap);
    return 0;
}

uint32_t VXO2_HashGet(VXO2_hash *h, const uint8_t *key, uint16_t keyLength, VSF3_changerec **value)
{
    uint32_t hash = VXO2_HashKey(key, keyLength);
    for (VXO2_hashentry *e = h->buckets[bucket_of(hash, h->capacity)]; e; e = e->next)
        if (e->keyLength == keyLength && memcmp(e->key, key, keyLength) == 0) {
            *value = e->value;
            return 0;
        }
    return VSF3_NoMatch;
}

void VOX2_HashClean(VXO2_hash *h, uint32_t time)
{
    uint32_t classes = RAS1_Classes(&line_epb);
    if (classes & RAS1_DETAIL)
        RAS1_Printf(&line_epb, __LINE__, "at VXO2_HashClean entry, tablesize = %d , current heap = %d, timestamp = %d",
                    h->count, (int)h->currentHeap, (int)time);
    for (uint16_t b = 0; b < h->capacity; ++b) {
        VXO2_hashentry **link = &h->buckets[b];
        while (*link) {
            VXO2_hashentry *e = *link;
            if (e->value->sampleTime < time) {
                if (classes & RAS1_DETAIL) {
                    RAS1_Printf(&line_epb, __LINE__, "removing entry with timestamp = %d", (int)e->value->sampleTime);
                    RAS1_Dump(&line_epb, __LINE__, e->key, e->keyLength, "key");
                }
                *link = e->next;
                --h->count;
                h->currentHeap -= entry_cost(e->keyLength);
                free(e->value);
                free(e);
            } else {
                link = &e->next;
            }
        }
    }
    if (classes & RAS1_DETAIL)
        RAS1_Printf(&line_epb, __LINE__, "at VXO2_HashClean exit, tablesize = %d , current heap = %d", h->count,
                    (int)h->currentHeap);
}

uint32_t VXO2_HashRemove(VXO2_hash *h, const uint8_t *key, uint16_t keyLength)
{
    uint32_t hash = VXO2_HashKey(key, keyLength);
    for (VXO2_hashentry **link = &h->buckets[bucket_of(hash, h->capacity)]; *link; link = &(*link)->next) {
        VXO2_hashentry *e = *link;
        if (e->keyLength == keyLength && memcmp(e->key, key, keyLength) == 0) {
            *link = e->next;
            --h->count;
            h->currentHeap -= entry_cost(e->keyLength);
            free(e->value);
            free(e);
            break;
        }
    }
    return 0;
}

uint32_t VXO2_HashSize(VXO2_hash *h) { return h ? h->count : 0; }

void VXO2_HashFree(VXO2_hash *h)
{
    if (!h) return;
    for (uint16_t b = 0; b < h->capacity; ++b)
        for (VXO2_hashentry *e = h->buckets[b]; e;) {
            VXO2_hashentry *next = e->next;
            free(e->value);
            free(e);
            e = next;
        }
    free(h->buckets);
    free(h);
}

uint32_t VXO2_RateCacheLimit(void)
{
    const char *v = BSS1_GetEnv("JMB_RATE_CACHE_SIZE", "8192");
    long kb = v ? atol(v) : 0;
    if (kb <= 0)
        return 0;
    uint64_t bytes = (uint64_t)kb * 1024u;
    return bytes > 0xFFFFFFFFu ? 0xFFFFFFFFu : (uint32_t)bytes;
}

// --- change computation -----------------------------------------------------------

namespace {
// Writes a change by type code. 16-bit changes are widened to 32 bits in
// the destination word so that the parent's result comparisons read them.
void put_change(uint8_t typeCode, uint8_t *dest, const VSF3_changerec *r, uint32_t flags, bool firstValue)
{
    bool pct = (flags & VSF3_CHG_PCT) != 0;
    switch (typeCode) {
    case 0x02: case 0x82: {
        uint16_t cur = rdu16(r->current), prev = rdu16(r->previous);
        uint16_t diff = firstValue ? cur : (uint16_t)(cur - prev);
        uint16_t out = diff;
        if (pct && !firstValue) {
            if (prev == 0) out = 0;
            else if (typeCode == 0x02) out = (uint16_t)(int16_t)((int32_t)(int16_t)diff * 100 / (int32_t)(int16_t)prev);
            else out = (uint16_t)((int32_t)(int16_t)diff * 100 / (int32_t)prev);
        }
        uint32_t wide = typeCode == 0x82 ? (uint32_t)out : (uint32_t)(int32_t)(int16_t)out;
        memcpy(dest, &wide, 4);
        break;
    }
    case 0x04: case 0x84: {
        uint32_t cur = rdu32(r->current), prev = rdu32(r->previous);
        uint32_t diff = firstValue ? cur : cur - prev;
        uint32_t out = diff;
        if (pct && !firstValue) {
            if (prev == 0) out = 0;
            else if (typeCode == 0x84) out = (diff * 100u) / prev;
            else {
                int32_t num = (int32_t)(diff * 100u), den = (int32_t)prev;
                out = (num == INT32_MIN && den == -1) ? (uint32_t)num : (uint32_t)(num / den);
            }
        }
        memcpy(dest, &out, 4);
        break;
    }
    case 0x08: {
        double cur = rdd(r->current), prev = rdd(r->previous);
        double out = firstValue ? cur : cur - prev;
        if (pct && !firstValue)
            out = prev == 0.0 ? 0.0 : out * 100.0 / prev;
        memcpy(dest, &out, 8);
        break;
    }
    default:
        break;
    }
}
} // namespace

uint32_t VXO2_ChangeValue(VSF3_term *t, VSF3_side *s, const uint8_t *row, uint8_t typeCode, uint8_t *dest, int32_t)
{
    auto *desc = static_cast<VSF3_changedesc *>(s->rightValue);
    auto *work = static_cast<VSF3_changerec *>(s->leftValue);
    uint8_t *key = reinterpret_cast<uint8_t *>(work + 1);
    const uint8_t *entry = reinterpret_cast<const uint8_t *>(desc + 1);
    uint8_t *k = key;
    for (int i = 0; i < desc->keyColumnCount; ++i, entry += desc->keyColumnStride) {
        VSF3_keycolumn kc;
        memcpy(&kc, entry, sizeof kc);
        memcpy(k, row + kc.offset, (size_t)kc.length);
        k += kc.length;
    }
    memset(work, 0, (size_t)desc->valueLength);
    memcpy(work->current, row + t->columnOffset, (size_t)t->columnDataLength);
    uint32_t now = s->filter ? s->filter->sampleTime : 0;
    work->sampleTime = now;
    s->current = nullptr;
    VXO2_hash *cache = s->cache;
    if (RAS1_Classes(&line_epb) & RAS1_DETAIL) {
        RAS1_Printf(&line_epb, __LINE__, "key length = %d, value length = %d, table size = %d", desc->keyLength,
                    desc->valueLength, (int)VXO2_HashSize(cache));
        RAS1_Dump(&line_epb, __LINE__, key, (uint32_t)desc->keyLength, "key");
    }
    if (!cache)
        return VSF3_NoMatch;
    VSF3_changerec *r = nullptr;
    if (VXO2_HashGet(cache, key, (uint16_t)desc->keyLength, &r) == 0) {
        s->current = r;
        r->previousTime = r->sampleTime;
        r->sampleTime = now;
        if (typeCode == 0x02 || typeCode == 0x82 || typeCode == 0x04 || typeCode == 0x84 || typeCode == 0x08) {
            memcpy(r->previous, r->current, 8);
            memset(r->current, 0, 8);
            memcpy(r->current, row + t->columnOffset, (size_t)t->columnDataLength);
            put_change(typeCode, dest, r, desc->flags, false);
        }
        return 0;
    }
    auto *rec = static_cast<VSF3_changerec *>(malloc((size_t)desc->recordSize));
    if (!rec) {
        if (RAS1_Classes(&line_epb) & RAS1_ERROR)
            RAS1_Printf(&line_epb, __LINE__, "Change Function record Allocation error. status=%d", (int)VSF3_NoStorage);
        return VSF3_NoStorage;
    }
    memcpy(rec, work, (size_t)desc->recordSize);
    uint32_t st = VXO2_HashPut(cache, reinterpret_cast<uint8_t *>(rec + 1), (uint16_t)desc->keyLength, rec);
    if (st) {
        free(rec);
        if (RAS1_Classes(&line_epb) & RAS1_ERROR)
            RAS1_Printf(&line_epb, __LINE__, "Change Hashtable error. status=%d", (int)st);
        return VSF3_NoMatch;
    }
    s->current = rec;
    desc->totalBytes += desc->recordSize;
    desc->recordCount += 1;
    if (desc->flags & VSF3_CHG_FIRST) {
        put_change(typeCode, dest, rec, desc->flags, true);
        return 0;
    }
    return VSF3_NoMatch;
}

// --- trace lines ---------------------------------------------------------------------

namespace {
const char *outcome(uint32_t rc)
{
    if (rc == 0) return "True ";
    if (rc == 1 || rc == VSF3_NoMatch) return "False";
    if (rc == VSF3_NlsError) return "NLSer";
    return "Error";
}

uint32_t trace_line(Line kind, VSF3_term *t, VSF3_side *s, const uint8_t *row, uint32_t rc, const char *name)
{
    uint32_t classes = RAS1_Classes(&line_epb);
    if (!(classes & (RAS1_ERROR | RAS1_DETAIL)) || kind == LN_REGEX)
        return rc;
    static const char *const defaults[] = {"Function", "ColToLit", "ColToLit", "ColToCol", "ColToCol", "FuncLitToLit",
                                           "ColStrLit", "", "ColToCol", "Chg", "ColToLit", "ColToResult",
                                           "ResultToResult", "ResultToLit", "ColToLit", "ColToResult", "ResultToLit",
                                           "ColToLit", "ColToResult", "ResultToResult", "Function"};
    char head[160];
    char term4[5] = {0};
    if (!name)
        memcpy(term4, t, 4);
    const char *marker = (kind == LN_FIXCOL || kind == LN_VARCOL) ? ((t->rightFlags & 0x40) ? "Var" : "Fix") : "";
    const char *nls = (t->leftFlags & 0x10) ? "/NLS " : " ";
    snprintf(head, sizeof head, "%s%s%.4s %s id=%2hx->%4hx st=%d cc=%2d %.10s", name ? name : defaults[kind], marker,
             term4, outcome(rc), t->elementID, rc ? t->failID : t->successID, (int)rc, t->compareResult, t->columnName);
    const uint8_t *col = row + t->columnOffset;
    switch (kind) {
    case LN_FIXLIT: {
        int litlen = ((t->leftFlags & 0x10) || t->compareOperator == VSF3_LIKE) ? t->secondLength : t->rightCompareLength;
        RAS1_Printf(&line_epb, __LINE__, "%s/l%d/o%d/t%d/x%.04x%s suboff=%d sub/litlen=%d", head, t->columnDataLength,
                    t->columnOffset, t->dataType, t->leftFlags, nls, t->substringOffset, litlen);
        RAS1_Dump(&line_epb, __LINE__, col + t->substringOffset, (uint32_t)std::max(0, litlen), "column");
        if (s->rightValue)
            RAS1_Dump(&line_epb, __LINE__, s->rightValue, (uint32_t)std::max(0, litlen), "literal");
        break;
    }
    case LN_VARLIT: {
        int litlen = ((t->leftFlags & 0x10) || t->compareOperator == VSF3_LIKE) ? t->secondLength : t->rightCompareLength;
        RAS1_Printf(&line_epb, __LINE__, "%s/l%d/o%d/t%d/x%.04x%svlen=%d/%d off1=%d varovh=%d suboff=%d sub/litlen=%d",
                    head, t->columnDataLength, t->columnOffset, t->dataType, t->leftFlags, nls, t->actualLength,
                    std::min<int>(t->actualLength, std::max(0, t->columnDataLength - 2)), t->columnOffset,
                    t->columnOperator, t->substringOffset, litlen);
        RAS1_Dump(&line_epb, __LINE__, col, (uint32_t)std::max<int>(t->columnDataLength, 0), "column");
        break;
    }
    case LN_FIXCOL: case LN_VARCOL: {
        int l2 = ((t->rightFlags & 0x200) || (t->rightFlags & 0x40)) ? t->secondLength : t->columnDataLength;
        if (kind == LN_FIXCOL)
            RAS1_Printf(&line_epb, __LINE__, "%s/l%d/o%d/t%d/x%.04x%s%s/l%d/o%d/x%.04X%s", head, t->columnDataLength,
                        t->columnOffset, t->dataType, t->leftFlags, nls, "COL2", l2, t->secondOffset, t->rightFlags, nls);
        else
            RAS1_Printf(&line_epb, __LINE__, "%s/l%d/o%d/t%d/x%.04x%svlen=%d %s/l%d/o%d/x%.04X%s", head,
                        t->columnDataLength, t->columnOffset, t->dataType, t->leftFlags, nls, t->actualLength, "COL2",
                        t->secondLength, t->secondOffset, t->rightFlags, nls);
        break;
    }
    case LN_FUNCLIT:
        RAS1_Printf(&line_epb, __LINE__, "%s/l%d/o%d/t%d/x%.04x%slen[0/1]=%d/%d function=%d", head, t->columnDataLength,
                    t->columnOffset, t->dataType, t->leftFlags, nls, t->leftCompareLength, t->rightCompareLength,
                    t->functionType);
        break;
    case LN_STRSCAN:
        RAS1_Printf(&line_epb, __LINE__, "%s/l%d/o%d/t%d/x%.04x%slitlen[0]=%d bool=%d", head, t->columnDataLength,
                    t->columnOffset, t->dataType, t->leftFlags, nls, t->leftCompareLength,
                    (int)(t + t->parentIncr)->resultValue.w[0]);
        break;
    case LN_NUMCOL:
        RAS1_Printf(&line_epb, __LINE__, "%s off=%d %d type=%d/%d 0x%.04X 0x%.04X", head, t->columnOffset,
                    t->secondOffset, t->dataType, t->dataType, t->leftFlags, t->rightFlags);
        break;
    case LN_CHANGE: {
        const VSF3_term *p = t + t->parentIncr;
        const char *what = t->functionType == VSF3_FN_CHANGE_PCT ? "pct" : "real";
        long prev = 0;
        if (s->current) {
            if ((t->leftFlags & 0x0E) == 0x02) prev = rd16(s->current->previous);
            else prev = rd32(s->current->previous);
        }
        if ((t->leftFlags & 0x0E) == 0x08)
            RAS1_Printf(&line_epb, __LINE__, "%s sf=% 20f - sf=% 20f chg%.4s sf=% 20f off=%d type=%d 0x%.04X", head,
                        rdd(col), s->current ? rdd(s->current->previous) : 0.0, what, p->resultValue.d,
                        t->columnOffset, t->dataType, t->leftFlags);
        else
            RAS1_Printf(&line_epb, __LINE__, "%s sl=% 11ld - sl=% 11ld chg%.4s sl=% 11ld off=%d type=%d 0x%.04X", head,
                        (t->leftFlags & 0x0E) == 0x02 ? (long)rd16(col) : (long)rd32(col), prev, what,
                        (long)(int32_t)p->resultValue.w[0], t->columnOffset, t->dataType, t->leftFlags);
        break;
    }
    case LN_INTLIT:
        RAS1_Printf(&line_epb, __LINE__, "%s sl=% 11ld lit sl=% 11ld off=%d type=%d 0x%.04X", head, (long)rd32(col),
                    s->rightValue ? (long)rd32(rv(s)) : 0L, t->columnOffset, t->dataType, t->leftFlags);
        break;
    case LN_INTRES:
        RAS1_Printf(&line_epb, __LINE__, "%s sl=% 11ld res sl=% 11ld off=%d type=%d 0x%.04X", head, (long)rd32(col),
                    (long)(int32_t)t->resultValue.w[0], t->columnOffset, t->dataType, t->leftFlags);
        break;
    case LN_RESRES:
        RAS1_Printf(&line_epb, __LINE__, "%sres1 sl=% 11ld res2 sl=% 11ld type=%d 0x%.04X", head,
                    (long)(int32_t)t->resultValue.w[0], (long)(int32_t)t->resultValue.w[1], t->dataType, t->leftFlags);
        break;
    case LN_INTRESLIT:
        RAS1_Printf(&line_epb, __LINE__, "%s res sl=% 11ld lit sl=% 11ld type=%d 0x%.04X", head,
                    (long)(int32_t)t->resultValue.w[0], s->rightValue ? (long)rd32(rv(s)) : 0L, t->dataType, t->leftFlags);
        break;
    case LN_SMALLLIT:
        RAS1_Printf(&line_epb, __LINE__, "%s ss=% 11hd lit ss=% 11hd off=%d type=%d 0x%.04X", head, rd16(col),
                    s->rightValue ? rd16(rv(s)) : (int16_t)0, t->columnOffset, t->dataType, t->leftFlags);
        break;
    case LN_SMALLRES:
        RAS1_Printf(&line_epb, __LINE__, "%s ss=% 11hd res sl=% 11ld off=%d type=%d 0x%.04X", head, rd16(col),
                    (long)(int32_t)t->resultValue.w[0], t->columnOffset, t->dataType, t->leftFlags);
        break;
    case LN_SMALLRESLIT:
        RAS1_Printf(&line_epb, __LINE__, "%s res sl=% 11ld lit ss=% 11hd type=%d 0x%.04X", head,
                    (long)(int32_t)t->resultValue.w[0], s->rightValue ? rd16(rv(s)) : (int16_t)0, t->dataType, t->leftFlags);
        break;
    case LN_FLOATLIT: case LN_FLOATRES: case LN_FLOATRESRES:
        RAS1_Printf(&line_epb, __LINE__, "%s sd=% 20Lf lit sd=% 20Lf off=%d type=%d 0x%.04X", head,
                    (long double)rdd(col), s->rightValue ? (long double)rdd(rv(s)) : 0.0L, t->columnOffset,
                    t->dataType, t->leftFlags);
        break;
    default:
        RAS1_Printf(&line_epb, __LINE__, "%s", head);
        break;
    }
    return rc;
}
} // namespace
