// Format streams: the library's own printf engine and the line records it
// fills. A stream is one allocation holding its header and a record area;
// text is cut into records of one length byte (bit 7: the line continues in
// the next record) and at most 127 bytes (the stream's prefix area included)
// and handed in batches to the creator's output routine. The trace writes its
// records, the console its answers and the process default stream its lines
// to standard output through here, so the engine writes straight into the
// record area without intermediate strings.
//
// Design notes (what always holds):
// - At rest, the space left behind the current record's length byte is more
//   than the maximum line length, so a full line always fits; one byte beyond
//   the record area's capacity is reserved for the 0 that follows the last
//   record.
// - The byte behind the last complete record is 0 (the current record's length
//   byte until the line is closed).
// - Only the process default stream is shared: it is used under the
//   default-stream lock for each formatting call, flush and dump.
#include "bss1.h"
#include "jvoss.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

struct BSS1_format {
    void *context;
    BSS1_output_t output;
    uint8_t *first;        // start of the record area
    uint8_t *current;      // length byte of the record being built
    uint32_t capacity;     // bytes of the record area (the reserved byte excluded)
    uint32_t left;         // bytes from the current record to the end of the area
    uint32_t waiting;      // complete records not yet delivered
    uint32_t linelen;      // current line length, prefix included
    uint32_t maxlen;       // 127
    uint32_t prefix;       // bytes left to the output routine at the head of each record
    // BSS1_BeginFormat: the caller's text routine
    BSS1_text_t text;
    void *user;
};

namespace jvofmt {

constexpr uint32_t max_line = 127;
constexpr uint8_t continued = 0x80;
constexpr uint32_t float_scratch = 16384;

uint32_t deliver(BSS1_format_t *f);

inline void close_line(BSS1_format_t *f, uint8_t flag)
{
    *f->current = uint8_t(flag | f->linelen);
    f->current += 1 + f->linelen;
    *f->current = 0;
    f->left -= 1 + f->linelen;
    f->waiting++;
    f->linelen = f->prefix;
    if (f->left <= f->maxlen)
        deliver(f);
}

// Hands the waiting records to the output routine and empties the area.
uint32_t deliver(BSS1_format_t *f)
{
    if (f->waiting == 0)
        return 0;
    uint32_t count = f->waiting;
    f->waiting = 0;
    f->current = f->first;
    f->left = f->capacity;
    uint32_t rc = f->output(f->context, f->first, count);
    *f->first = 0;
    return rc;
}

uint32_t flush(BSS1_format_t *f, uint8_t flag)
{
    if (f->linelen > f->prefix)
        close_line(f, flag);
    return deliver(f);
}

// Appends text that may hold newlines.
void put(BSS1_format_t *f, const char *s, size_t n)
{
    while (n) {
        if (f->linelen == f->maxlen)
            close_line(f, continued);
        size_t room = f->maxlen - f->linelen;
        size_t take = n < room ? n : room;
        const char *nl = static_cast<const char *>(memchr(s, '\n', take));
        size_t piece = nl ? size_t(nl - s) : take;
        size_t copy = piece;
        if (nl && copy && s[copy - 1] == '\r')
            copy--;
        memcpy(f->current + 1 + f->linelen, s, copy);
        f->linelen += uint32_t(copy);
        s += piece;
        n -= piece;
        if (nl) {
            close_line(f, 0);
            s++;
            n--;
        }
    }
}

// Appends text known to hold no newline.
inline void put_plain(BSS1_format_t *f, const char *s, size_t n)
{
    for (;;) {
        size_t room = f->maxlen - f->linelen;
        if (n <= room) {
            memcpy(f->current + 1 + f->linelen, s, n);
            f->linelen += uint32_t(n);
            return;
        }
        memcpy(f->current + 1 + f->linelen, s, room);
        f->linelen += uint32_t(room);
        s += room;
        n -= room;
        close_line(f, continued);
    }
}

void fill(BSS1_format_t *f, char c, size_t n)
{
    while (n) {
        if (f->linelen == f->maxlen)
            close_line(f, continued);
        size_t room = f->maxlen - f->linelen;
        size_t take = n < room ? n : room;
        memset(f->current + 1 + f->linelen, c, take);
        f->linelen += uint32_t(take);
        n -= take;
    }
}

enum : uint32_t {
    f_blank = 1, f_alt = 2, f_plus = 4, f_left = 8, f_zero = 16,
};

const char lower_digits[] = "0123456789abcdef";
const char upper_digits[] = "0123456789ABCDEF";

// Writes one integer conversion; returns the characters written.
size_t put_integer(BSS1_format_t *f, uint64_t v, bool negative, uint32_t base, const char *digits,
                   const char *prefix, size_t prefixlen, uint32_t flags, size_t width, size_t prec)
{
    char buf[24];
    char *end = buf + sizeof buf, *d = end;
    switch (base) {
    case 10:
        do { *--d = char('0' + v % 10); v /= 10; } while (v);
        break;
    case 16:
        do { *--d = digits[v & 15]; v >>= 4; } while (v);
        break;
    default:
        do { *--d = char('0' + (v & 7)); v >>= 3; } while (v);
        break;
    }
    size_t nd = size_t(end - d);
    char sign = negative ? '-' : (flags & f_plus) ? '+' : (flags & f_blank) ? ' ' : 0;
    if (prec < nd)
        prec = nd;
    if (sign && width)
        width--;
    if (!(flags & f_alt))
        prefixlen = 0;
    width = width > prefixlen ? width - prefixlen : 0;
    if (width > prec && (flags & f_zero)) {
        prec = width;
        width = 0;
    }
    size_t pad = width > prec ? width - prec : 0;
    size_t total = pad + (sign != 0) + prefixlen + prec;
    if (total <= 64) {
        // the common case: one piece
        char out[64];
        char *o = out;
        if (!(flags & f_left)) {
            memset(o, ' ', pad);
            o += pad;
        }
        if (sign)
            *o++ = sign;
        memcpy(o, prefix, prefixlen);
        o += prefixlen;
        memset(o, '0', prec - nd);
        o += prec - nd;
        memcpy(o, d, nd);
        o += nd;
        if (flags & f_left) {
            memset(o, ' ', pad);
            o += pad;
        }
        put_plain(f, out, size_t(o - out));
        return total;
    }
    if (!(flags & f_left))
        fill(f, ' ', pad);
    if (sign)
        put_plain(f, &sign, 1);
    put_plain(f, prefix, prefixlen);
    fill(f, '0', prec - nd);
    put_plain(f, d, nd);
    if (flags & f_left)
        fill(f, ' ', pad);
    return total;
}

size_t put_float(BSS1_format_t *f, char conv, uint32_t flags, bool havewidth, int width, bool haveprec,
                 int prec, double value)
{
    char spec[16];
    char *s = spec;
    *s++ = '%';
    if (flags & f_left) *s++ = '-';
    if (flags & f_plus) *s++ = '+';
    if (flags & f_blank) *s++ = ' ';
    if (flags & f_zero) *s++ = '0';
    if (flags & f_alt) *s++ = '#';
    if (havewidth) *s++ = '*';
    if (haveprec) { *s++ = '.'; *s++ = '*'; }
    // The value is always a double: no "L" reaches the runtime.
    *s++ = conv;
    *s = 0;

    char local[512];
    auto run = [&](char *buf, size_t size) {
        if (havewidth && haveprec)
            return snprintf(buf, size, spec, width, prec, value);
        if (havewidth)
            return snprintf(buf, size, spec, width, value);
        if (haveprec)
            return snprintf(buf, size, spec, prec, value);
        return snprintf(buf, size, spec, value);
    };
    int n = run(local, sizeof local);
    if (n < 0)
        return 0;
    if (size_t(n) < sizeof local) {
        put_plain(f, local, size_t(n));
        return size_t(n);
    }
    char *big = static_cast<char *>(malloc(float_scratch));
    if (!big)
        return 0;   // no scratch area: the value is not written
    n = run(big, float_scratch);
    size_t len = n < 0 ? 0 : size_t(n) < float_scratch ? size_t(n) : float_scratch - 1;
    put_plain(f, big, len);
    free(big);
    return len;
}

void process(BSS1_format_t *f, const char *format, va_list ap)
{
    size_t written = 0;
    for (;;) {
        const char *pct = strchrnul(format, '%');
        if (pct != format) {
            size_t n = size_t(pct - format);
            put(f, format, n);
            written += n;
        }
        if (!*pct)
            return;
        format = pct + 1;

        uint32_t flags = 0;
        size_t width = 0, prec = 0;
        bool dot = false, havewidth = false, haveprec = false;
        int size = 0;   // 0 int, 1 short, 2 long, 3 64-bit
        for (;;) {
            unsigned char c = static_cast<unsigned char>(*format);
            if (c == 0)
                return;   // a "%" at the very end writes nothing
            format++;
            switch (c) {
            case ' ': flags |= f_blank; continue;
            case '#': flags |= f_alt; continue;
            case '+': flags |= f_plus; continue;
            case '-': flags |= f_left; continue;
            case '0':
                if ((dot ? prec : width) == 0) {
                    flags |= f_zero;
                    continue;
                }
                [[fallthrough]];
            case '1': case '2': case '3': case '4': case '5': case '6': case '7': case '8': case '9':
                if (dot) {
                    prec = prec * 10 + (c - '0');
                    haveprec = true;
                } else {
                    width = width * 10 + (c - '0');
                    havewidth = true;
                }
                if (width > 100000) width = 100000;   // bound the fill a format can ask for
                if (prec > 100000) prec = 100000;
                continue;
            case '*': {
                int v = va_arg(ap, int);
                if (dot) {
                    haveprec = v >= 0;
                    prec = v >= 0 ? size_t(v) : 0;
                } else {
                    if (v < 0) {
                        flags |= f_left;
                        v = v == INT32_MIN ? INT32_MAX : -v;
                    }
                    width = size_t(v);
                    havewidth = true;
                }
                if (width > 100000) width = 100000;
                if (prec > 100000) prec = 100000;
                continue;
            }
            case '.': dot = true; haveprec = true; continue;
            case 'h': size = 1; continue;
            case 'l': size = size == 2 || sizeof(long) == 8 ? 3 : 2; continue;
            case 'L': case 'z': case 'j': case 't': size = 3; continue;
            case '%':
                put_plain(f, "%", 1);
                written++;
                break;
            case 'c': {
                char ch = char(va_arg(ap, int));
                put(f, &ch, 1);
                written++;
                break;
            }
            case 'd': case 'i': {
                int64_t v = size == 3 ? int64_t(va_arg(ap, long long)) : int64_t(va_arg(ap, int));
                uint64_t u = v < 0 ? 0 - uint64_t(v) : uint64_t(v);
                written += put_integer(f, u, v < 0, 10, lower_digits, "", 0, flags, width, prec);
                break;
            }
            case 'u': case 'o': case 'x': case 'X': {
                uint64_t v = size == 3 ? uint64_t(va_arg(ap, unsigned long long))
                                       : uint64_t(va_arg(ap, unsigned int));
                flags &= ~(f_plus | f_blank);
                if (c == 'u')
                    written += put_integer(f, v, false, 10, lower_digits, "", 0, flags, width, prec);
                else if (c == 'o')
                    written += put_integer(f, v, false, 8, lower_digits, "0", 1, flags, width, prec);
                else if (c == 'x')
                    written += put_integer(f, v, false, 16, lower_digits, "0x", 2, flags, width, prec);
                else
                    written += put_integer(f, v, false, 16, upper_digits, "0X", 2, flags, width, prec);
                break;
            }
            case 'p': {
                // all 64 bits of the address: upper-case hexadecimal, no leading zeros
                void *p = va_arg(ap, void *);
                if (!p) {
                    put_plain(f, "NULL", 4);
                    written += 4;
                } else {
                    flags &= ~(f_plus | f_blank);
                    written += put_integer(f, uint64_t(uintptr_t(p)), false, 16, upper_digits, "0X", 2,
                                           flags, width, prec);
                }
                break;
            }
            case 's': {
                const char *s = va_arg(ap, const char *);
                if (!s) {
                    put_plain(f, "NULL", 4);
                    written += 4;
                    break;
                }
                size_t len = haveprec ? strnlen(s, prec) : strlen(s);
                size_t pad = width > len ? width - len : 0;
                if (pad && !(flags & f_left))
                    fill(f, ' ', pad);
                put(f, s, len);
                if (pad && (flags & f_left))
                    fill(f, ' ', pad);
                written += len + pad;
                break;
            }
            case 'n': {
                void *p = va_arg(ap, void *);
                if (size == 1)
                    *static_cast<int16_t *>(p) = int16_t(written);
                else if (size == 3)
                    *static_cast<int64_t *>(p) = int64_t(uint32_t(written));
                else if (size == 2)
                    *static_cast<long *>(p) = long(uint32_t(written));
                else
                    *static_cast<int32_t *>(p) = int32_t(written);
                break;
            }
            case 'e': case 'E': case 'f': case 'g': case 'G':
                written += put_float(f, char(c), flags, havewidth, int(width), haveprec, int(prec),
                                     va_arg(ap, double));
                break;
            default:
                // any other character ends the conversion and writes nothing
                break;
            }
            break;
        }
    }
}

// BSS1_BeginFormat's output routine: turns the records into one text with a
// newline behind each line and hands it to the caller's routine.
uint32_t text_output(void *context, const uint8_t *records, uint32_t count)
{
    BSS1_format_t *f = static_cast<BSS1_format_t *>(context);
    if (!records)
        return f->text(f->user, nullptr, 0);
    uint8_t *r = const_cast<uint8_t *>(records);
    uint32_t total = 0;
    uint32_t len = r[0] & 0x7F;
    for (uint32_t i = 0; i < count; i++) {
        // the next record's length byte becomes this line's newline
        uint8_t *next = r + 1 + len;
        uint32_t nextlen = next[0] & 0x7F;
        next[0] = '\n';
        total += len + 1;
        r = next;
        len = nextlen;
    }
    return f->text(f->user, reinterpret_cast<const char *>(records + 1), total);
}

BSS1_format_t *create(void *context, BSS1_output_t output, uint32_t request, uint32_t prefix)
{
    size_t bytes = (size_t(request) + sizeof(BSS1_format_t) + 128 + 1023) & ~size_t(1023);
    void *mem = malloc(bytes);
    if (!mem)
        return nullptr;
    BSS1_format_t *f = static_cast<BSS1_format_t *>(mem);
    memset(f, 0, sizeof *f);
    f->context = context;
    f->output = output;
    f->first = reinterpret_cast<uint8_t *>(f + 1);
    f->current = f->first;
    f->capacity = uint32_t(bytes - sizeof(BSS1_format_t) - 1);
    f->left = f->capacity;
    f->maxlen = max_line;
    f->prefix = prefix < max_line ? prefix : 0;
    f->linelen = f->prefix;
    *f->first = 0;
    return f;
}

// The process default stream and its lock. The stream is NULL only while the
// base services' block is being built (before the stream exists).
struct default_use {
    jvoss::cvt &cvt;
    BSS1_format_t *f;
    explicit default_use() : cvt(jvoss::block()), f(cvt.stream) { BSS1_GetLock(&cvt.streamlock); }
    ~default_use() { BSS1_ReleaseLock(&cvt.streamlock); }
    default_use(const default_use &) = delete;
    default_use &operator=(const default_use &) = delete;
};

void write_text(BSS1_format_t *f, const char *format, ...) JVO_PRINTF(2, 3);
void write_text(BSS1_format_t *f, const char *format, ...)
{
    va_list ap;
    va_start(ap, format);
    process(f, format, ap);
    va_end(ap);
}

void dump(BSS1_format_t *f, const uint8_t *p, uint32_t length)
{
    static const char hex[] = "0123456789ABCDEF";
    flush(f, 0);
    uint32_t off = 0;
    while (off < length) {
        uint32_t n = length - off < 16 ? length - off : 16;
        // "    %08X " then the 57-character field
        char line[4 + 8 + 1 + 57];
        memset(line, ' ', sizeof line);
        for (int i = 0; i < 8; i++)
            line[4 + i] = hex[(off >> (28 - 4 * i)) & 15];
        char *field = line + 13;
        for (uint32_t i = 0; i < n; i++) {
            // field: blank, then per group of 8 bytes a blank and per word a blank
            size_t pos = 1 + (i / 8) * 19 + 1 + ((i % 8) / 4) * 9 + 1 + (i % 4) * 2;
            field[pos] = hex[p[off + i] >> 4];
            field[pos + 1] = hex[p[off + i] & 15];
            unsigned char c = p[off + i];
            field[41 + i] = (c > 0x20 && c < 0x7F) ? char(c) : '.';
        }
        put_plain(f, line, sizeof line);
        close_line(f, 0);
        uint32_t next = off + n;
        if (n == 16) {
            uint32_t skip = next;
            while (length - skip >= 16 && memcmp(p + skip, p + off, 16) == 0)
                skip += 16;
            if (skip != next) {
                write_text(f, "    **************  %08X - %08X: Same as above  **************\n", next, skip);
                next = skip;
            }
        }
        off = next;
    }
}

} // namespace jvofmt

using namespace jvofmt;

JVO_API uint32_t BSS1_NewFormat(BSS1_format_t **stream, void *context, BSS1_output_t output, uint32_t size,
                                uint32_t prefix)
{
    *stream = create(context, output, size + 1, prefix);
    return *stream ? STC1_Success : STC1_Shortage;
}

JVO_API uint32_t BSS1_BeginFormat(BSS1_format_t **stream, BSS1_text_t routine, void *user)
{
    BSS1_format_t *f = create(nullptr, text_output, 13, 0);
    *stream = f;
    if (!f)
        return STC1_Shortage;
    f->context = f;
    f->text = routine;
    f->user = user;
    return STC1_Success;
}

JVO_API uint32_t BSS1_ProcessFormat(BSS1_format_t *stream, const char *format, va_list args)
{
    va_list ap;
    va_copy(ap, args);
    if (stream) {
        process(stream, format, ap);
    } else {
        default_use d;
        if (d.f) {
            process(d.f, format, ap);
            // complete lines appear at once
            if (d.f->waiting && d.f->linelen == d.f->prefix)
                deliver(d.f);
        }
    }
    va_end(ap);
    return STC1_Success;
}

JVO_API uint32_t BSS1_PrintFormat(BSS1_format_t *stream, const char *format, ...)
{
    va_list ap;
    va_start(ap, format);
    uint32_t rc = BSS1_ProcessFormat(stream, format, ap);
    va_end(ap);
    return rc;
}

JVO_API uint32_t BSS1_Format(BSS1_text_t routine, void *user, const char *format, va_list args)
{
    BSS1_format_t *f;
    if (BSS1_BeginFormat(&f, routine, user) != STC1_Success)
        return STC1_Shortage;
    va_list ap;
    va_copy(ap, args);
    process(f, format, ap);
    va_end(ap);
    BSS1_EndFormat(f);
    return STC1_Success;
}

JVO_API uint32_t BSS1_FlushFormat(BSS1_format_t *stream)
{
    if (stream)
        return flush(stream, continued);
    default_use d;
    return d.f ? flush(d.f, continued) : 0;
}

JVO_API uint32_t BSS1_EndFormat(BSS1_format_t *stream)
{
    if (!stream) {
        default_use d;
        return d.f ? flush(d.f, 0) : 0;
    }
    flush(stream, 0);
    uint32_t rc = stream->output(stream->context, nullptr, 0);
    free(stream);
    return rc;
}

JVO_API uint32_t BSS1_Dump(BSS1_format_t *stream, const void *address, uint32_t length)
{
    if (length == 0)
        return STC1_Success;
    if (stream) {
        dump(stream, static_cast<const uint8_t *>(address), length);
    } else {
        default_use d;
        if (d.f) {
            dump(d.f, static_cast<const uint8_t *>(address), length);
            if (d.f->waiting && d.f->linelen == d.f->prefix)
                deliver(d.f);
        }
    }
    return STC1_Success;
}
