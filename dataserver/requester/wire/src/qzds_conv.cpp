// Representation conversion of the QZ/DS opaque blocks (qzdsconv.h).
#include "qzdsconv.h"
#include "jmbbase.h"
#include "jmbsqlda.h"
#include <atomic>
#include <string.h>

#include <vector>

RAS1_UNIT("QZDS", "1.1");

namespace {

inline bool int_differs(uint32_t drep) { return (drep & JQTR_DREP_INT) != (JQTR_DREP_LOCAL & JQTR_DREP_INT); }
inline bool char_differs(uint32_t drep) { return (drep & JQTR_DREP_CHAR) != (JQTR_DREP_LOCAL & JQTR_DREP_CHAR); }
inline bool float_differs(uint32_t drep)
{
    return (drep & JQTR_DREP_FLOAT) != (JQTR_DREP_LOCAL & JQTR_DREP_FLOAT);
}

inline uint16_t load16(const uint8_t *p)
{
    uint16_t v;
    memcpy(&v, p, 2);
    return v;
}
inline uint32_t load32(const uint8_t *p)
{
    uint32_t v;
    memcpy(&v, p, 4);
    return v;
}
inline void store16(uint8_t *p, uint16_t v) { memcpy(p, &v, 2); }
inline void store32(uint8_t *p, uint32_t v) { memcpy(p, &v, 4); }

// Converts a 16-bit (32-bit) integer in place and returns its value.
inline uint16_t conv16(uint32_t drep, uint8_t *p)
{
    uint16_t v = load16(p);
    if (int_differs(drep)) {
        v = __builtin_bswap16(v);
        store16(p, v);
    }
    return v;
}
inline uint32_t conv32(uint32_t drep, uint8_t *p)
{
    uint32_t v = load32(p);
    if (int_differs(drep)) {
        v = __builtin_bswap32(v);
        store32(p, v);
    }
    return v;
}

void swap_bytes(uint8_t *p, int32_t n)
{
    for (int32_t i = 0, j = n - 1; i < j; ++i, --j) {
        uint8_t t = p[i];
        p[i] = p[j];
        p[j] = t;
    }
}

std::atomic<QZDS_RowsetResolver_t> resolver{nullptr};

// Storage of local data; JQT1_STC_CANT_MALLOC style exhaustion gives null.
uint8_t *alloc_bytes(int32_t n) { return static_cast<uint8_t *>(jmbdsmal((size_t)n, __FILE__, __LINE__)); }

} // namespace

bool QZDS_SameRep(uint32_t drep) { return (drep & 0xFFFF) == (JQTR_DREP_LOCAL & 0xFFFF); }

// --- value conversions -----------------------------------------------------------------------------

void jmbconv(uint32_t drep, int32_t sqlType, void *value, int32_t length)
{
    if (!value || length <= 0)
        return;
    uint8_t *v = static_cast<uint8_t *>(value);
    switch (sqlType & ~1) {
    case SQL_TYP_UINT:
    case SQL_TYP_INTEGER:
    case SQL_TYP_SMALL:
    case 492:    // 64-bit integer
        if (int_differs(drep) && (length == 2 || length == 4 || length == 8))
            swap_bytes(v, length);
        break;
    case SQL_TYP_FLOAT:
        if (int_differs(drep) || float_differs(drep)) {
            uint8_t tmp[8];
            if (length == 4) {
                rpc__cvt_short_float(drep, JQTR_DREP_LOCAL, v, tmp);
                memcpy(v, tmp, 4);
            } else if (length == 8) {
                rpc__cvt_long_float(drep, JQTR_DREP_LOCAL, v, tmp);
                memcpy(v, tmp, 8);
            }
        }
        break;
    case SQL_TYP_VARCHAR:
    case SQL_TYP_CHAR:
    case SQL_TYP_LONGVAR:
    case SQL_TYP_CSTR:
    case SQL_TYP_FIXROW_CHAR:
        if (char_differs(drep)) {
            const uint8_t *t = JQTR1_StaticData()->ebcdic_to_ascii;
            for (int32_t i = 0; i < length; ++i)
                v[i] = t[v[i]];
        }
        break;
    default:    // binary, UTF-8 and decimal values travel as they are
        break;
    }
}

uint32_t translate_input_output(uint32_t drep, int32_t type, const void *source, int32_t length,
                                uint8_t **destination, const uint8_t *limit)
{
    if (length < 0)
        length = 0;
    if (*destination > limit || (size_t)length > (size_t)(limit - *destination))
        return QZDS_CONV_NOROOM;
    if (length)
        memmove(*destination, source, (size_t)length);
    jmbconv(drep, type, *destination, length);
    *destination += length;
    return 0;
}

uint32_t SQL1_TranslateSqlda(uint32_t drep, uint8_t *image, uint32_t length)
{
    if (length < SQLDA_WIRE_HEADER)
        return QZDS_CONV_MALFORMED;
    jmbconv(drep, SQL_TYP_CHAR, image, 8);
    conv32(drep, image + 8);
    conv16(drep, image + 12);
    int16_t sqld = (int16_t)conv16(drep, image + 14);
    uint32_t fits = (length - SQLDA_WIRE_HEADER) / SQLVAR_WIRE_SIZE;
    uint32_t n = sqld > 0 ? (uint32_t)sqld : 0;
    uint32_t status = 0;
    if (n > fits) {
        n = fits;
        status = QZDS_CONV_MALFORMED;
    }
    for (uint32_t i = 0; i < n; ++i) {
        uint8_t *e = image + SQLDA_WIRE_HEADER + i * SQLVAR_WIRE_SIZE;
        conv16(drep, e + SQLVAR_WIRE_TYPE);
        conv16(drep, e + SQLVAR_WIRE_LEN);
        conv16(drep, e + SQLVAR_WIRE_MLEN);
        conv16(drep, e + SQLVAR_WIRE_ROWOFFSET);
        conv16(drep, e + SQLVAR_WIRE_NAMEL);
        jmbconv(drep, SQL_TYP_CHAR, e + SQLVAR_WIRE_NAME, 30);
    }
    return status;
}

// --- parameter buffers --------------------------------------------------------------------------------

uint32_t Translate_QZDS_Buffer(uint32_t drep, const uint8_t *source, uint32_t source_length, uint8_t *destination,
                               uint32_t destination_size)
{
    if (source_length < 4 || destination_size < 4)
        return QZDS_CONV_MALFORMED;
    uint32_t count = load32(source);
    if (int_differs(drep))
        count = __builtin_bswap32(count);
    store32(destination, count);
    const uint8_t *limit = destination + destination_size;
    uint32_t s = 4;
    uint8_t *d = destination + 4;
    uint32_t status = 0;
    for (uint32_t i = 0; i < count && status == 0; ++i) {
        // Room for the next entry's header within the last usable byte.
        if ((size_t)(d - destination) + 5 > destination_size - 1)
            return QZDS_CONV_NOROOM;
        if (source_length - s < 5)
            return QZDS_CONV_MALFORMED;
        uint16_t vlen = load16(source + s), vtype = load16(source + s + 2);
        if (int_differs(drep)) {
            vlen = __builtin_bswap16(vlen);
            vtype = __builtin_bswap16(vtype);
        }
        if (source_length - s - 5 < vlen)
            return QZDS_CONV_MALFORMED;
        store16(d, vlen);
        store16(d + 2, vtype);
        d[4] = source[s + 4];
        d += 5;
        status = translate_input_output(drep, (int16_t)vtype, source + s + 5, vlen, &d, limit);
        s += vlen + 5u;
    }
    return status;
}

// --- rowset buffers -----------------------------------------------------------------------------------

void QZDS_SetRowsetResolver(QZDS_RowsetResolver_t r) { resolver.store(r); }

uint32_t VRS11_TranslateBuffer(int32_t, VRS11_Layout *rowset, uint32_t drep, uint8_t *buffer, uint32_t length)
{
    if (!rowset || !buffer || length < 4)
        return QZDS_CONV_MALFORMED;
    if (load32(buffer) == 0xFFFFFFFFu)
        rowset->marks |= VRS11_CURRENT_FORMAT;
    const bool current = rowset->marks & VRS11_CURRENT_FORMAT;
    if (current && length < 16)
        return QZDS_CONV_MALFORMED;
    const uint32_t ncols = rowset->columnCount;
    const VRS11_Column *cols = rowset->columns;

    if (QZDS_SameRep(drep)) {
        if (current) {
            if (load16(buffer + 4) & 0x8000)
                rowset->marks |= VRS11_OFFSET_VECTORS;
            store32(buffer, load16(buffer + 6));
        }
        return 0;
    }

    if (!current) {
        uint32_t rows = conv32(drep, buffer);
        uint32_t p = 4;
        for (uint32_t r = 0; r < rows; ++r)
            for (uint32_t c = 0; c < ncols; ++c) {
                if (length - p < 4)
                    return QZDS_CONV_MALFORMED;
                int32_t vl = (int32_t)conv32(drep, buffer + p);
                p += 4;
                if (vl < 0)    // a null value: no bytes follow
                    continue;
                if ((uint32_t)vl > length - p)
                    return QZDS_CONV_MALFORMED;
                if (!(cols[c].flags & VRS11_COL_NOCONVERT))
                    jmbconv(drep, cols[c].sqlType, buffer + p, vl);
                p += (uint32_t)vl;
            }
        return 0;
    }

    uint16_t format = conv16(drep, buffer + 4);
    uint16_t rows = conv16(drep, buffer + 6);
    uint16_t rowlen = conv16(drep, buffer + 8);
    if (format & 0x8000)
        rowset->marks |= VRS11_OFFSET_VECTORS;
    store32(buffer, rows);
    uint32_t p = 16;
    if (!(format & 0x8000)) {
        // The columns to convert, checked once against the row length; the
        // integers of every row are then swapped in place without a call.
        struct Op {
            uint16_t offset, length;
            int16_t type;
            uint8_t swap;    // 2, 4, 8: an integer of that width; 0: by jmbconv
        };
        std::vector<Op> ops;
        ops.reserve(ncols);
        for (uint32_t c = 0; c < ncols; ++c) {
            const VRS11_Column &k = cols[c];
            if (k.overlay || (k.flags & VRS11_COL_NOCONVERT))
                continue;
            if ((uint32_t)k.rowOffset + k.length > rowlen)
                return QZDS_CONV_MALFORMED;
            int16_t t = (int16_t)(k.sqlType & ~1);
            bool integer = t == SQL_TYP_UINT || t == SQL_TYP_INTEGER || t == SQL_TYP_SMALL || t == 492;
            uint8_t swap = 0;
            if (integer && (k.length == 2 || k.length == 4 || k.length == 8)) {
                if (!int_differs(drep))
                    continue;
                swap = (uint8_t)k.length;
            } else if ((t == SQL_TYP_VARCHAR || t == SQL_TYP_CHAR || t == SQL_TYP_LONGVAR || t == SQL_TYP_CSTR ||
                        t == SQL_TYP_FIXROW_CHAR) &&
                       !char_differs(drep)) {
                continue;
            }
            ops.push_back(Op{k.rowOffset, k.length, k.sqlType, swap});
        }
        if ((uint64_t)rows * rowlen > length - p)
            return QZDS_CONV_MALFORMED;
        // Grouped by width so that the row loop runs without a branch per column.
        std::vector<uint16_t> w2, w4, w8;
        std::vector<Op> other;
        for (const Op &op : ops) {
            switch (op.swap) {
            case 2: w2.push_back(op.offset); break;
            case 4: w4.push_back(op.offset); break;
            case 8: w8.push_back(op.offset); break;
            default: other.push_back(op); break;
            }
        }
        for (uint32_t r = 0; r < rows; ++r, p += rowlen) {
            uint8_t *row = buffer + p;
            for (uint16_t o : w4)
                store32(row + o, __builtin_bswap32(load32(row + o)));
            for (uint16_t o : w2)
                store16(row + o, __builtin_bswap16(load16(row + o)));
            for (uint16_t o : w8) {
                uint64_t x;
                memcpy(&x, row + o, 8);
                x = __builtin_bswap64(x);
                memcpy(row + o, &x, 8);
            }
            for (const Op &op : other)
                jmbconv(drep, op.type, row + op.offset, op.length);
        }
        return 0;
    }
    const uint32_t vector = 2 * (ncols + 1);
    for (uint32_t r = 0; r < rows; ++r) {
        if (vector > length - p)
            return QZDS_CONV_MALFORMED;
        uint8_t *row = buffer + p;
        // The row's total length first, so that every value is checked against it.
        jmbconv(drep, SQL_TYP_SMALL, row + 2 * ncols, 2);
        uint32_t total = load16(row + 2 * ncols);
        if (total < vector || total > length - p)
            return QZDS_CONV_MALFORMED;
        for (uint32_t c = 0; c < ncols; ++c) {
            const VRS11_Column &k = cols[c];
            jmbconv(drep, SQL_TYP_SMALL, row + 2 * c, 2);
            uint32_t o = load16(row + 2 * c);
            if (k.flags & VRS11_COL_VARYING) {
                if (o + 2 > total)
                    return QZDS_CONV_MALFORMED;
                uint32_t vl = conv16(drep, row + o);
                if (o + 2 + vl > total)
                    return QZDS_CONV_MALFORMED;
                if (!(k.flags & VRS11_COL_NOCONVERT))
                    jmbconv(drep, k.sqlType, row + o + 2, (int32_t)vl);
            } else {
                if (o + k.length > total)
                    return QZDS_CONV_MALFORMED;
                if (!(k.flags & VRS11_COL_NOCONVERT))
                    jmbconv(drep, k.sqlType, row + o, k.length);
            }
        }
        p += total;
    }
    return 0;
}

// --- the conversion families --------------------------------------------------------------------------

namespace {
// Largest capacity a peer may ask storage for: the reply's 16-bit count bounds it.
constexpr int32_t CAPACITY_MAX = 65534;

uint32_t alloc_empty(const QZDS_XBuffer *x, QZDS_Buffer *local)
{
    local->length = x->length;
    local->capacity = x->capacity > CAPACITY_MAX ? CAPACITY_MAX : x->capacity;
    local->data = local->capacity < 1 ? nullptr : alloc_bytes(local->capacity + 1);
    return 0;
}

// A reply put into the caller's storage (capacity + 1 bytes).
uint32_t into_caller(uint32_t drep, const QZDS_XBuffer *x, QZDS_Buffer *local, bool parameters)
{
    if (local->data && x->length > local->capacity)
        return QZDS_CONV_MALFORMED;    // never written beyond the caller's storage
    if (!local->data) {
        local->capacity = x->length;
        local->data = alloc_bytes(x->length + 1);
        if (!local->data)
            return JQT1_STC_CANT_MALLOC;
    }
    local->length = x->length;
    uint32_t n = (uint32_t)x->length + 1;
    if (parameters && x->length >= 4 && !QZDS_SameRep(drep)) {
        uint32_t st = Translate_QZDS_Buffer(drep, x->bytes, n, local->data, (uint32_t)local->capacity + 1);
        if (st == QZDS_CONV_MALFORMED)
            return st;
    } else {
        memcpy(local->data, x->bytes, n);
    }
    return 0;
}
} // namespace

uint32_t QZDS_BufferFromTransmitted(QZDS_Family family, uint32_t drep, const QZDS_XBuffer *x, QZDS_Buffer *local)
{
    local->word = x->word;
    switch (family) {
    case QZDS_FAM_ALLOC:
    case QZDS_FAM_IMAGE: {
        local->length = x->length;
        local->capacity = x->capacity;
        local->data = nullptr;
        if (x->length < 0)
            return 0;
        uint32_t n = (uint32_t)x->length + 1;
        local->data = alloc_bytes(x->length + 1);
        if (!local->data)
            return JQT1_STC_CANT_MALLOC;
        uint32_t st = 0;
        if (family == QZDS_FAM_ALLOC && x->length >= 4 && !QZDS_SameRep(drep)) {
            st = Translate_QZDS_Buffer(drep, x->bytes, n, local->data, n);
            if (st == QZDS_CONV_NOROOM)
                st = 0;
        } else {
            memcpy(local->data, x->bytes, n);
            if (family == QZDS_FAM_IMAGE && x->length >= 16 && !QZDS_SameRep(drep))
                st = SQL1_TranslateSqlda(drep, local->data, n);
        }
        if (st) {
            QZDS_BufferFreeLocal(local);
            local->length = -1;
        }
        return st;
    }
    case QZDS_FAM_CALLER:
        if (x->length < 0)
            return alloc_empty(x, local);
        return into_caller(drep, x, local, true);
    case QZDS_FAM_ROWSET: {
        if (x->length < 0)
            return alloc_empty(x, local);
        uint32_t st = into_caller(drep, x, local, false);
        if (st || x->length < 4)
            return st;
        QZDS_RowsetResolver_t r = resolver.load();
        VRS11_Layout *layout = r ? r(x->word) : nullptr;
        if (!layout)
            return 0;
        return VRS11_TranslateBuffer(x->word, layout, drep, local->data, (uint32_t)x->length + 1);
    }
    }
    return QZDS_CONV_MALFORMED;
}

uint32_t QZDS_BufferToTransmitted(const QZDS_Buffer *local, QZDS_XBuffer *x)
{
    x->word = local->word;
    x->length = local->length;
    x->capacity = local->capacity;
    x->bytes = nullptr;
    if (local->length < 0 || !local->data)
        return 0;
    x->bytes = alloc_bytes(local->length + 1);
    if (!x->bytes)
        return JQT1_STC_CANT_MALLOC;
    memcpy(x->bytes, local->data, (size_t)local->length + 1);
    return 0;
}

void QZDS_BufferFreeLocal(QZDS_Buffer *local)
{
    if (local->data)
        jmbdsfre(local->data, __FILE__, __LINE__);
    local->data = nullptr;
}

void QZDS_BufferFreeTransmitted(QZDS_XBuffer *x)
{
    if (x->bytes)
        jmbdsfre(x->bytes, __FILE__, __LINE__);
    x->bytes = nullptr;
}

uint32_t QZDS_SqlTextFromTransmitted(const QZDS_Text *x, QZDS_SqlText *local)
{
    *local = QZDS_SqlText{nullptr, 0, 0};
    if (!x || x->length < 0)
        return 0;
    QZDS_Text *t = static_cast<QZDS_Text *>(jmbdsmal((size_t)x->length + 9, __FILE__, __LINE__));
    if (!t)
        return JQT1_STC_CANT_MALLOC;
    t->length = x->length;
    memcpy(t->text, x->text, (size_t)x->length + 1);
    local->text = t;
    local->allocated = local->bufferLength = x->length + 9;
    return 0;
}

QZDS_Text *QZDS_SqlTextToTransmitted(const QZDS_SqlText *local)
{
    int32_t len = local->text ? local->text->length : -1;
    QZDS_Text *t = static_cast<QZDS_Text *>(jmbdsmal(len > 0 ? (size_t)len + 9 : 8, __FILE__, __LINE__));
    if (!t)
        return nullptr;
    t->length = len < 0 ? -1 : len;
    if (len >= 0)
        memcpy(t->text, local->text->text, (size_t)len + 1);
    return t;
}

void QZDS_SqlTextFreeLocal(QZDS_SqlText *local)
{
    if (local->text)
        jmbdsfre(local->text, __FILE__, __LINE__);
    *local = QZDS_SqlText{nullptr, 0, 0};
}

void QZDS_SqlTextFreeTransmitted(QZDS_Text *x)
{
    if (x)
        jmbdsfre(x, __FILE__, __LINE__);
}

// --- counted-text filler ---------------------------------------------------------------------------------

uint32_t QZDS_FillCountedText(int32_t *target, const char *source, int32_t n)
{
    int32_t capacity = target[0];
    uint32_t room = capacity < 0 ? 0 : (uint32_t)capacity + 1;
    char *chars = reinterpret_cast<char *>(target + 2);
    uint32_t want;
    bool terminated;
    if (n > 0) {
        want = (uint32_t)n;
        terminated = source[n - 1] == 0;
    } else {
        want = (uint32_t)strlen(source) + 1;
        terminated = true;
    }
    uint32_t k = want < room ? want : room;
    uint32_t cut = k < want;
    if (k)
        memcpy(chars, source, k);
    if (!terminated && !cut) {
        if (k < room)
            chars[k++] = 0;
        else
            cut = 1;
    }
    if (cut && k)
        chars[k - 1] = 0;
    target[1] = (int32_t)k - 1;
    return cut;
}
