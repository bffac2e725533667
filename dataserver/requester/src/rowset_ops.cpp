// Rowsets of network requests and their reader: begin retrieval, the
// column count and list, row buffers fetched from the server (or taken
// from the rows a notification brought), and the reader that walks the
// rows of each buffer and points the client's descriptor at the values of
// the current row. Every count, length and offset of a received buffer is
// checked against the bytes received before it is followed: a malformed
// buffer gives a status and no rows.
#include "ncsobj.h"
#include "ncswrap.h"
#include "nls2.h"
#include "ras1.h"
#include <stdlib.h>
#include <string.h>
#include <algorithm>
#include <new>

RAS1_UNIT("JMBNRRS", "1.1");

namespace ncsrq {

namespace {

int16_t null_indicator = -1;
int16_t present_indicator = 0;

enum : uint32_t { FMT_CURRENT = 0x80000000, FMT_OFFSETS = 0x4000000, OVERLAID = 4 };
enum : uint32_t { MALFORMED = 22 };
// Statuses of a translated value.
enum : uint32_t { NLS_TRUNCATED = 59, NLS_FAILED = 1022 };
enum : int32_t { UTF8 = 1208 };

uint32_t badfunc(uint32_t, void *) { return NCS_NotServed; }

Rowset *rowset_of(uint32_t word, void *object)
{
    Rowset *r = static_cast<Rowset *>(object);
    if (!r || memcmp(r->head.eye, "RPCS", 4) != 0 || r->head.check != JMB_CheckNumber(word))
        return nullptr;
    return r;
}

uint32_t get32(const uint8_t *p)
{
    uint32_t v;
    memcpy(&v, p, 4);
    return v;
}
uint16_t get16(const uint8_t *p)
{
    uint16_t v;
    memcpy(&v, p, 2);
    return v;
}

void scan_overlay(Reader *r)
{
    RAS1_ENTRY();
    for (size_t i = 0; i < r->columns.size(); ++i) {
        ReaderColumn &c = r->columns[i];
        for (size_t j = 0; j < i; ++j) {
            ReaderColumn &e = r->columns[j];
            uint32_t c0 = c.row_offset, c1 = c0 + (uint32_t)std::max(c.length, 0);
            uint32_t e0 = e.row_offset, e1 = e0 + (uint32_t)std::max(e.length, 0);
            if (c0 < e1 && e0 < c1) {
                ReaderColumn &marked = c.length <= e.length ? c : e;
                ReaderColumn &other = &marked == &c ? e : c;
                marked.overlay = OVERLAID;
                RAS1_PRINTF(RAS1_STATE, "Column at offset %d, length %d, Overlays Column at offset %d, length %d",
                            marked.row_offset, marked.length, other.row_offset, other.length);
            }
        }
    }
    r->layout_columns.resize(r->columns.size());
    for (size_t i = 0; i < r->columns.size(); ++i) {
        const ReaderColumn &c = r->columns[i];
        r->layout_columns[i] = VRS11_Column{c.type, c.row_offset, c.declared, (uint8_t)(c.overlay ? 1 : 0), c.flags};
    }
    r->layout.columns = r->layout_columns.data();
    r->layout.columnCount = (uint32_t)r->layout_columns.size();
}

// The next buffer from the server, or from the notification's rows.
uint32_t fetch(Reader *r)
{
    uint32_t size = (uint32_t)r->buffer.size();
    uint32_t st = RowsetSendBuffer(r->owner, (int32_t)r->alias, r->buffer.data(), &size);
    r->fetch_status = st;
    r->fetched++;
    r->rows = 0;
    r->received = 0;
    if (st != 0 && st != NCS_LastBuffer)
        return st;
    r->received = std::min<uint32_t>(size, (uint32_t)r->buffer.size());
    if (r->received < 4) {
        r->received = 0;
        return 0;
    }
    ReaderConfigure(r, r->buffer.data(), r->received);
    uint32_t rows = get32(r->buffer.data());
    // A row needs at least its first value length (older format) or lies
    // behind the 16-byte header (current format): more rows than that is
    // a buffer that cannot be read.
    uint32_t start = (r->format & FMT_CURRENT) ? 16 : 4;
    if (r->received < start || (rows > 0 && rows > r->received - start + 1)) {
        r->fetch_status = MALFORMED;
        r->received = 0;
        return MALFORMED;
    }
    r->rows = rows;
    r->position = start;
    return 0;
}

// Both ends send character values as UTF-8 and the client named the code
// page it reads them in.
bool translating(const Reader *r)
{
    return (r->caps & 0x10001) == 0x10001 && r->codepage != 0;
}

// What the traces of a translated value name.
struct Named {
    const char *name;
    int width;       // characters of the name
    int declared;
    int type;
};

// Translates one UTF-8 value into the client's code page, into the storage
// of its column or variable (size bytes and a terminating zero). *length is
// what was written (a fixed value is filled to size), never more than size.
// 0, 59 when the value was cut, 1022 when the code-page library failed.
uint32_t translate(const Reader *r, const Named &n, const uint8_t *source, int32_t source_length, int32_t size,
                   uint32_t options, std::vector<char> &store, int32_t *length)
{
    RAS1_ENTRY();
    size = std::max(size, 0);
    if (store.size() < (size_t)size + 1)
        store.assign((size_t)size + 1, 0);
    int32_t consumed = 0, status = 0;
    int32_t got = NLS2_TranslateString((int32_t)r->codepage, store.data(), size, UTF8,
                                       reinterpret_cast<const char *>(source), source_length, &consumed, options,
                                       &status);
    // What was written, and nothing behind it: no earlier row's value shows
    // through a shorter or failed one.
    *length = status == 0 || status == NLS2_ST_BUFFER ? std::clamp(got, 0, size) : 0;
    std::fill(store.begin() + *length, store.end(), 0);
    if (status == 0)
        return 0;
    if (status == NLS2_ST_BUFFER && got >= 0) {
        RAS1_PRINTF(RAS1_ERROR,
                    "NLS column %.*s/%d/%d translate data truncation. codepage %d->%d at in=%d/%d out=%d/%d status %d",
                    n.width, n.name, n.declared, n.type, (int)UTF8, (int)r->codepage, consumed, source_length, got,
                    size, status);
        if (RAS1_ON(RAS1_ERROR | RAS1_DETAIL)) {
            RAS1_Dump(RAS1__scope.epb(), __LINE__, source, (uint32_t)std::max(source_length, 0), "source");
            RAS1_Dump(RAS1__scope.epb(), __LINE__, store.data(), (uint32_t)size, "destination");
        }
        return NLS_TRUNCATED;
    }
    RAS1_PRINTF(RAS1_ERROR, "NLS2_TranslateString error %d %d. column %.*s status %d", status, got, n.width, n.name,
                (int)NLS_FAILED);
    return NLS_FAILED;
}

// A value of a do-not-convert column: a varying one into its declared
// length less the length prefix, as it comes; a fixed one filled to its
// declared length. The column then holds the translated value.
uint32_t translate_column(Reader *r, size_t i, const uint8_t *source, int32_t source_length)
{
    ReaderColumn &c = r->columns[i];
    bool varying = c.flags & VRS11_COL_VARYING;
    Named n{c.name, (int)strnlen(c.name, sizeof c.name), c.declared, c.type};
    int32_t got = 0;
    uint32_t st = translate(r, n, source, source_length, varying ? c.declared - 2 : c.declared,
                            varying ? 0u : 0x300u, r->translated[i], &got);
    c.data = reinterpret_cast<const uint8_t *>(r->translated[i].data());
    c.value_length = got;
    return st;
}

// Points the descriptor at the current row; advances the position. A
// translation failure leaves the row complete and is given in *nls (the
// last one); the result is 0 or the status of a malformed buffer.
uint32_t read_row(Reader *r, struct sqlda *da, bool keep, uint32_t *nls)
{
    const uint8_t *b = r->buffer.data();
    uint32_t end = r->received;
    uint32_t pos = r->position;
    size_t ncols = r->columns.size();
    int16_t nvars = da ? std::min<int16_t>(da->sqld, da->sqln) : 0;
    bool nls_on = keep && translating(r);
    if (nls_on && r->translated.size() < std::max<size_t>(ncols, (size_t)std::max<int16_t>(nvars, 0)))
        r->translated.resize(std::max<size_t>(ncols, (size_t)std::max<int16_t>(nvars, 0)));
    auto failed = [nls](uint32_t st) {
        if (st)
            *nls = st;
    };
    if (!(r->format & FMT_CURRENT)) {
        for (size_t i = 0; i < ncols; ++i) {
            if (pos + 4 > end)
                return MALFORMED;
            int32_t len = (int32_t)get32(b + pos);
            pos += 4;
            if (len > 0 && (uint64_t)pos + (uint32_t)len > end)
                return MALFORMED;
            ReaderColumn &c = r->columns[i];
            c.data = len > 0 ? b + pos : nullptr;
            c.value_length = len > 0 ? len : 0;
            if (nls_on && len > 0 && (c.flags & VRS11_COL_NOCONVERT))
                failed(translate_column(r, i, b + pos, len));
            if (keep && (int16_t)i < nvars) {
                sqlvar &v = da->sqlvar[i];
                v.sqldata = const_cast<uint8_t *>(c.data);
                v.sqllen = (int16_t)std::min(c.value_length, 32767);
                v.sqlind = len > 0 ? &present_indicator : &null_indicator;
            }
            if (len > 0)
                pos += (uint32_t)len;
        }
        r->position = pos;
        return 0;
    }
    uint32_t rowlen = get16(b + 8);
    if (!(r->format & FMT_OFFSETS)) {
        if (rowlen == 0 || (uint64_t)pos + rowlen > end)
            return MALFORMED;
        for (int16_t i = 0; keep && i < nvars; ++i) {
            sqlvar &v = da->sqlvar[i];
            uint32_t off = (uint16_t)v.rowoffset;
            if (off + (uint32_t)std::max<int16_t>(v.sqllen, 0) > rowlen)
                return MALFORMED;
            v.sqldata = const_cast<uint8_t *>(b + pos + off);
            v.sqlind = &present_indicator;
            if (nls_on && (v.sqltype == 1014 || v.sqltype == 1015)) {
                // The variable keeps its length; the translation fills
                // its second length.
                // its second length. (A negative length would have the
                // library read up to a zero byte).
                int32_t source_length = std::max<int16_t>(v.sqllen, 0);
                std::vector<char> &store = r->translated[(size_t)i];
                if (store.size() < (size_t)source_length + 1)
                    store.assign((size_t)source_length + 1, 0);
                Named n{v.sqlname, (int)std::clamp<int16_t>(v.sqlnamel, 0, 30), v.sqllen, v.sqltype};
                int32_t got = 0;
                failed(translate(r, n, b + pos + off, source_length, v.sqlmlen, 0x300, store, &got));
                v.sqldata = store.data();
            }
        }
        r->position = pos + rowlen;
        return 0;
    }
    uint32_t vec = (uint32_t)(ncols + 1) * 2;
    if ((uint64_t)pos + vec > end)
        return MALFORMED;
    uint32_t total = get16(b + pos + ncols * 2);
    if (total < vec || (uint64_t)pos + total > end)
        return MALFORMED;
    for (size_t i = 0; i < ncols; ++i) {
        ReaderColumn &c = r->columns[i];
        uint32_t off = get16(b + pos + i * 2);
        uint32_t at = pos + off;
        int32_t len = c.declared;
        if (c.flags & VRS11_COL_VARYING) {
            if (off + 2 > total)
                return MALFORMED;
            len = get16(b + at);
            at += 2;
        }
        if (at + (uint32_t)len > pos + total)
            return MALFORMED;
        c.data = b + at;
        c.value_length = len;
        if (nls_on && (c.flags & VRS11_COL_NOCONVERT))
            failed(translate_column(r, i, b + at, len));
        if (keep && (int16_t)i < nvars) {
            sqlvar &v = da->sqlvar[i];
            v.sqldata = const_cast<uint8_t *>(c.data);
            v.sqllen = (int16_t)c.value_length;
            v.sqlind = &present_indicator;
        }
    }
    r->position = pos + total;
    return 0;
}

} // namespace

uint32_t ReaderCreate(Rowset *owner, uint32_t caps, Reader **out)
{
    Reader *r = new (std::nothrow) Reader;
    if (!r)
        return NCS_NoStorage;
    memcpy(r->head.eye, "RSDS", 4);
    r->head.check = 0xABCD;
    r->owner = owner;
    r->owner_id = owner->head.check;
    r->caps = caps;
    JMB_Handle h{0xABCD, r};
    uint32_t st = jmbdsbah(&r->alias, &h);
    if (st) {
        r->head.check = 0xFFFF;
        delete r;
        return st;
    }
    *out = r;
    return 0;
}

void ReaderDestroy(Reader *r)
{
    if (!r)
        return;
    jmbdsrah(r->alias);
    r->head.check = 0xFFFF;
    delete r;
}

VRS11_Layout *ResolveReader(int32_t alias)
{
    JMB_Handle h{};
    if (jmbdsbha((uint32_t)alias, &h, "RSDS", JMB_NO_ALIAS_WORD) != 0)
        return nullptr;
    Reader *r = static_cast<Reader *>(h.object);
    r->layout.marks = ((r->format & FMT_CURRENT) ? (uint32_t)VRS11_CURRENT_FORMAT : 0u) |
                      ((r->format & FMT_OFFSETS) ? (uint32_t)VRS11_OFFSET_VECTORS : 0u);
    return &r->layout;
}

void ReaderConfigure(Reader *r, uint8_t *buffer, uint32_t length)
{
    if (length >= 16 && get32(buffer) == 0xFFFFFFFFu) {
        r->format |= FMT_CURRENT;
        uint32_t rows = get16(buffer + 6);
        memcpy(buffer, &rows, 4);
        if (get16(buffer + 4) & 0x8000)
            r->format |= FMT_OFFSETS;
    }
    if (r->layout.marks & VRS11_CURRENT_FORMAT)
        r->format |= FMT_CURRENT;
    if (r->layout.marks & VRS11_OFFSET_VECTORS)
        r->format |= FMT_OFFSETS;
}

uint32_t ReaderReady(Reader *r)
{
    RAS1_ENTRY();
    if (r->owner->head.check != r->owner_id)
        RAS1_RETURN(NCS_StaleHandle);
    uint32_t st = 0;
    if (!r->has_columns) {
        int32_t count = 0;
        st = RowsetColumnCount(r->owner, &count);
        r->retrieval.w[1] = count;
        if (st == 0 && count > 0) {
            std::vector<QZDS_ColumnListEntry> entries((size_t)count);
            int32_t last = count - 1;
            st = RowsetColumnList(r->owner, &last, entries.data());
            if (st == 0) {
                size_t n = last >= 0 ? std::min<size_t>((size_t)last + 1, entries.size()) : 0;
                r->columns.assign(n, ReaderColumn{});
                for (size_t i = 0; i < n; ++i) {
                    const QZDS_ColumnListEntry &e = entries[i];
                    ReaderColumn &c = r->columns[i];
                    c.instance = e.columnId;
                    c.length = e.length;
                    c.declared = (uint16_t)std::clamp(e.length, 0, 65535);
                    c.type = (int16_t)e.dataType;
                    c.attribute = e.typeWord2;
                    c.row_offset = e.columnWord;
                    c.flags = (r->caps & 0x2) ? (uint32_t)e.flags : (e.flags == 1 ? VRS11_COL_VARYING : 0u);
                    // Named as the server described the column at creation.
                    if (i < r->owner->described.size()) {
                        const QZDS_ColumnDescriptor &d = r->owner->described[i];
                        memcpy(c.name, d.name, std::min<size_t>({d.nameLength, sizeof d.name, sizeof c.name}));
                    }
                }
                scan_overlay(r);
                r->has_columns = true;
            }
        } else if (st == 0) {
            r->has_columns = true;
        }
    }
    if (st == 0) {
        r->fetch_status = 0;
        int32_t size = 0;
        st = RowsetBeginRetrieval(r->owner, r->retrieval.w, &size);
        if (st == 0) {
            r->server_size = (uint32_t)std::max(size, 0);
            uint32_t want = r->server_size < 4096 ? 8192 : r->server_size;
            // The row buffer is allocated once; a later, larger size keeps
            // it (the fetch offers no more than it holds).
            if (r->buffer.empty())
                r->buffer.assign(want, 0);
            r->current = r->rows = r->fetched = r->received = 0;
            r->skip = 0;
        }
    }
    RAS1_RETURN(st);
}

uint32_t ReaderGetRow(Reader *r, struct sqlda *da)
{
    if (r->owner->head.check != r->owner_id)
        return NCS_StaleHandle;
    while (r->skip > 0) {
        if (r->current >= r->rows) {
            if (r->fetch_status == NCS_LastBuffer)
                return NCS_NoRows;
            uint32_t st = fetch(r);
            if (st)
                return st;
            r->current = 0;
            if (r->rows == 0)
                return (r->fetch_status == NCS_LastBuffer || r->retrieval.w[2] == 0) ? NCS_NoRows : 516u;
        }
        uint32_t ignored = 0;
        uint32_t st = read_row(r, nullptr, false, &ignored);
        if (st)
            return st;
        r->current++;
        r->skip--;
    }
    if (r->current + 1 > r->rows) {
        if (r->fetch_status == NCS_LastBuffer)
            return NCS_NoRows;
        uint32_t st = fetch(r);
        if (st)
            return st;
        if (r->rows == 0)
            return r->retrieval.w[2] == 0 ? (uint32_t)NCS_NoRows : 516u;
        r->current = 0;
    }
    r->current++;
    uint32_t nls = 0;
    uint32_t st = read_row(r, da, true, &nls);
    if (st) {
        // Nothing more is read from a buffer that does not hold what it says.
        r->rows = r->current = 0;
        r->fetch_status = NCS_LastBuffer;
        return st;
    }
    return nls;
}

uint32_t RowsetBeginRetrieval(Rowset *rs, int32_t block[5], int32_t *word)
{
    if (rs->cache) {
        memcpy(block, rs->cache->retrieval, sizeof rs->cache->retrieval);
        *word = rs->cache->further;
        return 0;
    }
    QZDS_RetrievalBlock rb{};
    uint32_t st = Remote(rs->parent->parent, [&] { return QZDSIP_BeginRetrieval(rs->binding, rs->server_rowset, &rb, word); });
    memcpy(block, rb.w, sizeof rb.w);
    return st;
}

uint32_t RowsetColumnCount(Rowset *rs, int32_t *count)
{
    int32_t n = 0;
    uint32_t st = Remote(rs->parent->parent, [&] { return QZDSIP_GetColumnCount(rs->binding, rs->server_rowset, &n); });
    if (st == 0) {
        rs->column_count = n;
        *count = n;
    }
    return st;
}

uint32_t RowsetColumnList(Rowset *rs, int32_t *last, QZDS_ColumnListEntry *entries)
{
    return Remote(rs->parent->parent,
                  [&] { return QZDSIP_GetColumnList(rs->binding, rs->server_rowset, last, entries); });
}

uint32_t RowsetSendBuffer(Rowset *rs, int32_t word, uint8_t *buffer, uint32_t *size)
{
    Path *p = rs->parent->parent;
    NotifyCache *c = rs->cache.get();
    if (c && c->buffers > 0) {
        if (p->options & OPT_INVALIDATED)
            return InvalidatedAnswer(p);
        const uint8_t *block = c->block.data();
        size_t blen = c->block.size();
        const uint8_t *lengths = block + 4;
        if (c->delivered >= c->buffers) {
            // Past the last cached buffer: nothing more to deliver.
            *size = 0;
            return NCS_LastBuffer;
        }
        if (!c->length_entry) {
            c->length_entry = lengths;
            c->current = lengths + 4 * (size_t)c->buffers;
        } else {
            c->current += get32(c->length_entry);
            c->length_entry += 4;
        }
        c->delivered++;
        uint32_t len = get32(c->length_entry);
        if (c->current + len > block + blen)
            return MALFORMED;
        if (len > *size) {
            *size = 0;
            return NCS_BufferTooSmall;
        }
        memcpy(buffer, c->current, len);
        *size = len;
        return c->delivered == c->buffers ? (uint32_t)NCS_LastBuffer : 0u;
    }
    QZDS_Buffer b{word, -1, (int32_t)*size - 1, buffer};
    uint32_t st = Remote(p, [&] { return QZDSIP_SendBuffer(rs->binding, rs->server_rowset, &b); });
    *size = b.length >= 0 ? std::min<uint32_t>((uint32_t)b.length + 1, *size) : 0;
    return st;
}

uint32_t RowsetGetAttributes(Rowset *rs, uint32_t *list, uint32_t *size, void *buffer)
{
    RAS1_ENTRY();
    uint32_t n = list ? list[0] : 0;
    if (rs->cache) {
        for (uint32_t i = 0; i < n; ++i) {
            uint32_t key = list[1 + 2 * i];
            if (key == 3)
                list[2 + 2 * i] = (uint32_t)rs->cache->retrieval[0];
            else if (key == 4)
                list[2 + 2 * i] = (uint32_t)rs->cache->retrieval[1];
            else {
                RAS1_PRINTF(RAS1_ERROR, "Invalid Rowset Attribute [%d/%d] type %d", i + 1, n, key);
                RAS1_RETURN(NCS_BadKey);
            }
        }
        RAS1_RETURN(0);
    }
    QZDS_AttributeList *l = QZDS_NewAttributeList((int32_t)n);
    for (uint32_t i = 0; i < n; ++i) {
        l->pairs[i].key = (int32_t)list[1 + 2 * i];
        l->pairs[i].value = (int32_t)list[2 + 2 * i];
    }
    QZDS_Buffer b{0, -1, size && buffer && *size ? (int32_t)*size - 1 : -1, static_cast<uint8_t *>(buffer)};
    uint32_t st =
        Remote(rs->parent->parent, [&] { return QZDSIP_GetAttributes(rs->binding, rs->server_rowset, 5, l, &b); });
    if (st == 0)
        for (int32_t i = 0; i <= l->last && i < (int32_t)n; ++i) {
            list[1 + 2 * i] = (uint32_t)l->pairs[i].key;
            list[2 + 2 * i] = (uint32_t)l->pairs[i].value;
        }
    free(l);
    RAS1_RETURN(st);
}

} // namespace ncsrq

using namespace ncsrq;

namespace {

uint32_t vdm1nbr(uint32_t word, void *object, uint32_t block[5], uint32_t *word2)
{
    Rowset *rs = rowset_of(word, object);
    if (!rs)
        return NCS_StaleHandle;
    int32_t b[5] = {}, w = 0;
    uint32_t st = RowsetBeginRetrieval(rs, b, &w);
    memcpy(block, b, sizeof b);
    *word2 = (uint32_t)w;
    return st;
}

uint32_t vdm1ngcc(uint32_t word, void *object, uint32_t *count)
{
    Rowset *rs = rowset_of(word, object);
    if (!rs)
        return NCS_StaleHandle;
    int32_t n = 0;
    uint32_t st = RowsetColumnCount(rs, &n);
    if (st == 0)
        *count = (uint32_t)n;
    return st;
}

uint32_t vdm1ngcl(uint32_t word, void *object, void *descriptors)
{
    Rowset *rs = rowset_of(word, object);
    if (!rs || !descriptors)
        return rs ? (uint32_t)NCS_BadArgument : (uint32_t)NCS_StaleHandle;
    int32_t last = rs->column_count - 1;
    return RowsetColumnList(rs, &last, static_cast<QZDS_ColumnListEntry *>(descriptors));
}

uint32_t vdm1nsb(uint32_t word, void *object, void *buffer, uint32_t size, uint32_t *length)
{
    Rowset *rs = rowset_of(word, object);
    if (!rs)
        return NCS_StaleHandle;
    uint32_t n = size;
    uint32_t st = RowsetSendBuffer(rs, rs->reader ? (int32_t)rs->reader->alias : 0, static_cast<uint8_t *>(buffer), &n);
    if (length)
        *length = n;
    return st;
}

uint32_t vdm1ngca(uint32_t word, void *object, uint32_t *list, uint32_t *size, void *buffer)
{
    Rowset *rs = rowset_of(word, object);
    if (!rs)
        return NCS_StaleHandle;
    return RowsetGetAttributes(rs, list, size, buffer);
}

uint32_t vdm1nsca(uint32_t word, void *object, uint32_t *list, uint32_t size, void *buffer)
{
    Rowset *rs = rowset_of(word, object);
    if (!rs)
        return NCS_StaleHandle;
    int32_t n = list ? (int32_t)list[0] : 0;
    QZDS_AttributeList *l = QZDS_NewAttributeList(n);
    for (int32_t i = 0; i < n; ++i) {
        l->pairs[i].key = (int32_t)list[1 + 2 * i];
        l->pairs[i].value = (int32_t)list[2 + 2 * i];
    }
    QZDS_Buffer b{0, buffer && size ? (int32_t)size - 1 : -1, buffer && size ? (int32_t)size - 1 : -1,
                  static_cast<uint8_t *>(buffer)};
    uint32_t st =
        Remote(rs->parent->parent, [&] { return QZDSIP_SetAttributes(rs->binding, rs->server_rowset, 5, l, &b); });
    free(l);
    return st;
}

// The client's output descriptor: one variable per column, named as the
// server described the request's output columns.
uint32_t output_sqlda(uint32_t word, void *object, struct sqlda **out)
{
    Rowset *rs = rowset_of(word, object);
    if (!rs || !out)
        return rs ? (uint32_t)NCS_BadArgument : (uint32_t)NCS_StaleHandle;
    if (!rs->out) {
        if (rs->parent->parent->options & OPT_INVALIDATED)
            return InvalidatedAnswer(rs->parent->parent);
        uint32_t st = ReaderReady(rs->reader);
        if (st)
            return st;
        int16_t n = (int16_t)std::min<size_t>(rs->reader->columns.size(), 32767);
        rs->out_storage.assign(JMB_SqldaSize(n > 0 ? n : 1), 0);
        rs->out = reinterpret_cast<struct sqlda *>(rs->out_storage.data());
        JMB_SqldaInit(rs->out, n > 0 ? n : 1);
        rs->out->sqld = n;
        for (int16_t i = 0; i < n; ++i) {
            const ReaderColumn &c = rs->reader->columns[(size_t)i];
            sqlvar &v = rs->out->sqlvar[i];
            v.sqltype = c.type;
            v.sqllen = (int16_t)c.declared;
            v.sqlmlen = (int16_t)c.declared;
            v.rowoffset = (int16_t)c.row_offset;
            v.sqlind = &null_indicator;
            if ((size_t)i < rs->described.size() && rs->described[(size_t)i].nameLength) {
                const QZDS_ColumnDescriptor &d = rs->described[(size_t)i];
                v.sqlnamel = (int16_t)std::min<uint16_t>(d.nameLength, 30);
                memcpy(v.sqlname, d.name, (size_t)v.sqlnamel);
            } else {
                v.sqlnamel = (int16_t)snprintf(v.sqlname, sizeof v.sqlname, "COL%d", i + 1);
            }
        }
    }
    *out = rs->out;
    return 0;
}

uint32_t fetch_row(uint32_t word, void *object, struct sqlda *out)
{
    Rowset *rs = rowset_of(word, object);
    if (!rs)
        return NCS_StaleHandle;
    if (!rs->out) {
        struct sqlda *d = nullptr;
        uint32_t st = output_sqlda(word, object, &d);
        if (st)
            return st;
    } else if (rs->rows_read == 0 && rs->reader->fetched > 0) {
        // A new sample: the retrieval starts again.
        uint32_t st = ReaderReady(rs->reader);
        if (st)
            return st;
    }
    uint32_t st = ReaderGetRow(rs->reader, out ? out : rs->out);
    // A row whose translation failed is delivered all the same.
    if (st == 0 || st == NLS_TRUNCATED || st == NLS_FAILED)
        rs->rows_read++;
    rs->last_status = st;
    return st;
}

uint32_t rowset_result(uint32_t word, void *object, uint32_t *status, uint32_t *rows)
{
    Rowset *rs = rowset_of(word, object);
    if (!rs)
        return NCS_StaleHandle;
    if (status)
        *status = rs->last_status == NCS_NoRows ? 0 : rs->last_status;
    if (rows)
        *rows = rs->rows_read;
    return 0;
}

} // namespace

namespace ncsrq {

const SQL1_RowsetVector RowsetVector = {
    21,      badfunc, badfunc, badfunc, badfunc, badfunc, vdm1nbr, vdm1ngcc, vdm1ngcl, badfunc, badfunc, badfunc,
    badfunc, badfunc, badfunc, badfunc, vdm1nsb, vdm1ngca, vdm1nsca, output_sqlda, fetch_row, rowset_result,
};
const SQL1_Class RowsetClass = {1, &RowsetVector, nullptr};

} // namespace ncsrq
