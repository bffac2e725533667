// Message output and entities. An activity writes its message through two
// paths that meet in JFQ0_Put: formatted text (start line, header lines,
// entity text) through the activity's format stream, whose records end in
// carriage return and line feed, and raw entity bytes. Bytes gather in
// 4096-byte pool buffers handed to the activity's flush routine when full
// or at the end of the message. After the header section the entity goes
// out with its declared length, in chunked transfer coding (HTTP/1.1
// without a length) or delimited by closing the connection (HTTP/1.0).
// Also here: the exported entity operations, URL-encoded pairs and the date
// text of the protocol.
//
// Design notes
// - In chunked mode a buffer reserves JFQ0_CHUNKHEAD bytes before its data
//   and JFQ0_CHUNKTAIL after it, so that a chunk's framing is written around
//   the data in place and the chunk is sent with no copy (4083 data bytes).
// - A full buffer is sent only when more bytes must be written, so the last
//   buffer of a message always waits for the final flush, which marks it
//   (capacity 0) as the message's last.
// - The header section is ended once (JFQ0_AF_HEADERSENDED), also when the
//   entity is suppressed (response to HEAD) and the section is never marked
//   sent: ending it again would put a second empty line on the wire.
// - A buffer handed to send_buffer is the callee's: the flush routine frees
//   it, and send_buffer frees it on the paths that never reach the routine.
#include "jfq0.h"

#include <stdio.h>
#include <string.h>
#include <time.h>

RAS1_UNIT("JFQ", "1.1");

namespace {

constexpr uint32_t TEXT_TYPE = 1;   // media type code of "text"

JFQ1_stc_t new_buffer(JFQ0_activity_t *act)
{
    JEN1_buffer_t *b = nullptr;
    JFQ0_cdb_t *cdb = JFQ0_CDB();
    if (!cdb->pool || JEN1_GetBuffer(&b, cdb->pool, JFQ0_BUFSIZE) != 0)
        return JFQ1_STC_RESOURCEUNAVAILABLE;
    b->chain = nullptr;
    b->length = 0;
    if (act->flags & JFQ0_AF_CHUNKED) {
        b->data += JFQ0_CHUNKHEAD;
        b->capacity -= JFQ0_CHUNKHEAD + JFQ0_CHUNKTAIL;
    }
    act->outbound = b;
    return 0;
}

// Frames a buffer when chunked and hands it to the flush routine. `mid`: a
// full buffer in the middle of the message.
JFQ1_stc_t send_buffer(JFQ0_activity_t *act, JEN1_buffer_t *b, bool mid, bool final)
{
    if (act->acb && (act->acb->flags & JFQ0_CF_LOST)) {
        JEN1_FreeBuffer(b);
        return JFQ1_STC_CONNECTIONABANDONED;
    }
    if (act->flags & JFQ0_AF_CHUNKED) {
        char head[JFQ0_CHUNKHEAD + 1];
        uint32_t data = b->length;
        int hn = snprintf(head, sizeof head, "%x\r\n", data);
        b->data -= hn;
        memcpy(b->data, head, (size_t)hn);
        b->length += (uint32_t)hn;
        if (!mid && data > 0) {
            memcpy(b->data + b->length, "\r\n0\r\n", 5);
            b->length += 5;
        }
        memcpy(b->data + b->length, "\r\n", 2);
        b->length += 2;
    }
    b->chain = nullptr;
    if (final)
        b->capacity = 0;
    return act->flush(act, b, act->flush_arg);
}

JFQ1_stc_t put_bytes(JFQ0_activity_t *act, const uint8_t *p, uint32_t n)
{
    if (act->flags & JFQ0_AF_HEADERSSENT)
        act->out_count += n;
    while (n) {
        if (!act->outbound) {
            JFQ1_stc_t st = new_buffer(act);
            if (st)
                return st;
        }
        JEN1_buffer_t *b = act->outbound;
        if (b->length == b->capacity) {
            act->outbound = nullptr;
            JFQ1_stc_t st = send_buffer(act, b, true, false);
            if (st)
                return st;
            continue;
        }
        uint32_t take = JFQ0_Fill(b, p, n);
        p += take;
        n -= take;
    }
    return 0;
}

JFQ1_stc_t flush(JFQ0_activity_t *act, bool final)
{
    JFQ1_stc_t result = 0;
    bool chunked = act->flags & JFQ0_AF_CHUNKED;
    if (final && !chunked && act->out_count != act->out_length) {
        if (act->acb)
            act->acb->flags |= JFQ0_CF_CLOSE;
        if (act->out_length)
            result = JFQ1_STC_BADOUTBOUNDENTITYLENGTH;
    }
    if (!act->outbound) {
        if (!(final && chunked))
            return result ? result : JFQ1_STC_NOCONTENT;
        JFQ1_stc_t st = new_buffer(act);
        if (st)
            return st;
    }
    JEN1_buffer_t *b = act->outbound;
    act->outbound = nullptr;
    JFQ1_stc_t st = send_buffer(act, b, false, final);
    if (st)
        return st;
    act->flags &= ~JFQ0_AF_CHUNKED;
    return result;
}

const char hexdigits[] = "0123456789abcdef";

int hexval(uint8_t c)
{
    return c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : c >= 'A' && c <= 'F' ? c - 'A' + 10 : -1;
}

// The inbound entity as a byte source: peek, then take.
struct entity_reader {
    JFQ0_activity_t *act;
    int peek()
    {
        while (JEN1_buffer_t *b = act->inbound) {
            if (b->length)
                return b->data[0];
            act->inbound = b->chain;
            JEN1_FreeBuffer(b);
        }
        return -1;
    }
    void take()
    {
        JEN1_buffer_t *b = act->inbound;
        b->data++;
        b->length--;
    }
};

} // namespace

JFQ_API JFQ1_stc_t JFQ0_Put(JFQ0_activity_t *act, const void *data, uint32_t length, uint32_t flags)
{
    RAS1_ENTRY();
    if (!data)
        RAS1_RETURN(flush(act, length == 1));
    const uint8_t *p = static_cast<const uint8_t *>(data);
    JFQ1_stc_t st = 0;
    if (flags & JFQ0_PUT_ESCAPE) {
        uint32_t start = 0;
        for (uint32_t i = 0; i < length && !st; ++i) {
            const char *rep = p[i] == '"' ? "&quot;" : p[i] == '&' ? "&amp;" : p[i] == '<' ? "&lt;" : p[i] == '>' ? "&gt;" : nullptr;
            if (!rep)
                continue;
            st = put_bytes(act, p + start, i - start);
            if (!st)
                st = put_bytes(act, reinterpret_cast<const uint8_t *>(rep), (uint32_t)strlen(rep));
            start = i + 1;
        }
        if (!st)
            st = put_bytes(act, p + start, length - start);
    } else {
        st = put_bytes(act, p, length);
    }
    if (!st && (flags & JFQ0_PUT_CRLF))
        st = put_bytes(act, reinterpret_cast<const uint8_t *>("\r\n"), 2);
    RAS1_RETURN(st ? JFQ0_DCODE(st) : 0u);
}

JFQ_API uint32_t JFQ0_Output(void *context, const uint8_t *records, uint32_t count)
{
    JFQ0_activity_t *act = static_cast<JFQ0_activity_t *>(context);
    if (!records || (act->flags & JFQ0_AF_ENDING))
        return 0;
    uint32_t failed = 0;
    for (uint32_t i = 0; i < count; ++i) {
        uint32_t len = records[0] & 0x7F;
        bool more = records[0] & 0x80;
        JFQ1_stc_t st = JFQ0_Put(act, records + 1, len, more ? 0u : (uint32_t)JFQ0_PUT_CRLF);
        if (st) {
            if (!act->out_status)
                act->out_status = st;
            failed = 8;
        }
        records += 1 + len;
    }
    return failed;
}

JFQ_API JFQ1_stc_t JFQ0_Format(JFQ0_activity_t *act, const char *format, va_list args)
{
    BSS1_ProcessFormat(act->stream, format, args);
    act->flags |= JFQ0_AF_FORMATWAITS;
    if (act->out_status) {
        act->out_status = 0;
        return JFQ1_STC_OUTPUTERROR;
    }
    return 0;
}

JFQ_API JFQ1_stc_t JFQ0_Printf(JFQ0_activity_t *act, const char *format, ...)
{
    va_list ap;
    va_start(ap, format);
    JFQ1_stc_t st = JFQ0_Format(act, format, ap);
    va_end(ap);
    return st;
}

namespace {
// Flushes the format stream; a write failure inside it becomes the result.
JFQ1_stc_t flush_stream(JFQ0_activity_t *act)
{
    act->flags &= ~JFQ0_AF_FORMATWAITS;
    BSS1_FlushFormat(act->stream);
    if (act->out_status) {
        JFQ1_stc_t st = act->out_status;
        act->out_status = 0;
        return st;
    }
    return 0;
}
} // namespace

JFQ_API JFQ1_stc_t JFQ0_SendHeaders(JFQ0_activity_t *act, uint32_t count, const JFQ1_header_t *list)
{
    RAS1_ENTRY();
    JFQ1_stc_t result = 0;
    for (uint32_t i = 0; i < count; ++i) {
        const JFQ1_header_t &h = list[i];
        if (h.code >= JFQ0_HEADERS) {
            result = JFQ1_STC_HEADERCODEINVALID;
            continue;
        }
        if (h.length == 0)
            continue;
        const JFQ0_hte_t &e = JFQ0_headers[h.code];
        JFQ0_Printf(act, "%.*s: %.*s\n", (int)e.length, e.name, (int)h.length, h.value);
        act->supplied[h.code / 8] |= (uint8_t)(1u << (h.code % 8));
    }
    RAS1_RETURN(result ? JFQ0_DCODE(result) : 0u);
}

JFQ_API JFQ1_stc_t JFQ0_EndHeaders(JFQ0_activity_t *act)
{
    RAS1_ENTRY();
    act->flags |= JFQ0_AF_HEADERSENDED;
    if (act->version <= 0)
        RAS1_RETURN(0u);
    uint32_t cf = act->acb ? act->acb->flags : 0;
    if ((cf & JFQ0_CF_CLOSE) && act->version == 2)
        JFQ0_Printf(act, "Connection: Close\n");
    else if (act->version == 1 && (cf & JFQ0_CF_KEEPALIVE) && !(cf & JFQ0_CF_CLOSE))
        JFQ0_Printf(act, "Connection: Keep-Alive\n");
    JFQ0_Printf(act, "\n");
    RAS1_RETURN(flush_stream(act));
}

JFQ_API JFQ1_stc_t JFQ0_Entity(JFQ0_activity_t *act, uint32_t code, uint32_t length)
{
    RAS1_ENTRY();
    if (!(act->flags & JFQ0_AF_ENTITYALLOWED))
        RAS1_RETURN(JFQ0_DCODE(JFQ1_STC_ENTITYCREATIONUNAVAILABLE));
    if (act->flags & JFQ0_AF_ENTITYDECLARED)
        RAS1_RETURN(JFQ0_DCODE(JFQ1_STC_ENTITYCREATIONPERFORMED));
    JFQ0_cdb_t *cdb = JFQ0_CDB();
    JFQ0_mse_t *mse;
    JFQ0_mte_t *mte;
    {
        bss1::guard g(cdb->lock);
        if (code >= cdb->mse_count)
            RAS1_RETURN(JFQ0_DCODE(JFQ1_STC_BADMEDIACODE));
        mse = cdb->mse[code];
        mte = cdb->mte[mse->type];
    }
    if (act->version == 0) {
        if (code != JFQ1_MEDIA_TEXT_HTML)
            RAS1_RETURN(JFQ0_DCODE(JFQ1_STC_MEDIANOTALLOWED));
        act->flags |= JFQ0_AF_ENTITYDECLARED;
        act->out_media = mse;
        RAS1_RETURN(0u);
    }
    act->flags |= JFQ0_AF_ENTITYDECLARED;
    act->out_media = mse;
    JFQ0_Printf(act, "Content-Type: %.*s/%.*s\n", (int)mte->length, mte->name, (int)mse->length, mse->name);
    if (length) {
        JFQ0_Printf(act, "Content-Length: %lu\n", (unsigned long)length);
        if (!(act->flags & JFQ0_AF_SUPPRESSED))
            act->out_length = length;
    }
    RAS1_RETURN(0u);
}

JFQ_API JFQ1_stc_t JFQ0_Transfer(JFQ0_activity_t *act)
{
    RAS1_ENTRY();
    if (!(act->flags & JFQ0_AF_ENTITYDECLARED))
        RAS1_RETURN(JFQ0_DCODE(JFQ1_STC_ENTITYNOTCREATED));
    if (act->version > 0) {
        // The exit adds its header lines once, also to a response whose
        // entity is suppressed (HEAD).
        if (act->transfer_exit && !(act->flags & (JFQ0_AF_EXITDONE | JFQ0_AF_HEADERSENDED))) {
            act->flags |= JFQ0_AF_EXITDONE;
            JFQ1_stc_t st = act->transfer_exit(act, act->exit_arg);
            if (st)
                RAS1_RETURN(st);
        }
        if (act->flags & JFQ0_AF_SUPPRESSED) {
            if (!(act->flags & JFQ0_AF_HEADERSENDED))
                JFQ0_EndHeaders(act);
            RAS1_RETURN(JFQ1_STC_OUTBOUNDENTITYSUPPRESSED);
        }
        bool chunk = false;
        if (act->out_length == 0) {
            if (act->version == 2) {
                JFQ0_Printf(act, "Transfer-Encoding: chunked\n");
                chunk = true;
            } else {
                RAS1_PRINTF(RAS1_DETAIL, "HTTP connection will be closed, no outbound length\n");
                if (act->acb)
                    act->acb->flags |= JFQ0_CF_CLOSE;
            }
        }
        JFQ1_stc_t st = JFQ0_EndHeaders(act);
        if (st)
            RAS1_RETURN(JFQ0_DCODE(st));
        if (chunk) {
            st = JFQ0_Put(act, nullptr, 0, 0);
            if (st && st != JFQ1_STC_NOCONTENT)
                RAS1_RETURN(st);
            act->flags |= JFQ0_AF_CHUNKED;
        }
        if ((act->out_media && act->out_media->type != TEXT_TYPE) || (act->options & JFQ1_AOPT_OUTBOUNDBINARY))
            act->flags |= JFQ0_AF_OUTBOUNDBINARY;
    }
    act->flags |= JFQ0_AF_HEADERSSENT;
    RAS1_RETURN(0u);
}

JFQ_API void JFQ0_GenerateUTS(char *text, const struct tm *tm)
{
    static const char *const days[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
    static const char *const months[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                         "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    unsigned wd = (unsigned)tm->tm_wday % 7, mon = (unsigned)tm->tm_mon % 12;
    snprintf(text, 30, "%s, %02u %s %04u %02u:%02u:%02u GMT", days[wd], (unsigned)tm->tm_mday % 100, months[mon],
             (unsigned)(tm->tm_year + 1900) % 10000, (unsigned)tm->tm_hour % 100, (unsigned)tm->tm_min % 100,
             (unsigned)tm->tm_sec % 100);
}

// --- exported entity operations --------------------------------------------------------

namespace {
// Ends the header section before the first entity output.
JFQ1_stc_t begin_entity(JFQ0_activity_t *act)
{
    return act->flags & JFQ0_AF_HEADERSSENT ? 0 : JFQ0_Transfer(act);
}
} // namespace

#define ACTIVITY(handle)                                                                       \
    JFQ0_activity_t *act = JFQ0_Activity(handle);                                             \
    if (!act)                                                                                  \
    RAS1_RETURN(JFQ0_DCODE(JFQ1_STC_BADHANDLE))

JFQ_API JFQ1_stc_t JFQ1_CreateEntity(JFQ1_activity_t handle, uint32_t code, uint32_t length)
{
    RAS1_ENTRY();
    ACTIVITY(handle);
    RAS1_RETURN(JFQ0_Entity(act, code, length));
}

JFQ_API JFQ1_stc_t JFQ1_OpenEntity(JFQ1_activity_t handle, uint32_t *code, uint32_t *length)
{
    RAS1_ENTRY();
    ACTIVITY(handle);
    if (!(act->flags & JFQ0_AF_INBOUNDREADY))
        RAS1_RETURN(JFQ0_DCODE(JFQ1_STC_INBOUNDENTITYUNAVAILABLE));
    act->flags = (act->flags & ~JFQ0_AF_INBOUNDREADY) | JFQ0_AF_INBOUNDOPEN;
    if (code)
        *code = act->in_media ? act->in_media->code : JFQ1_MEDIA_UNKNOWN;
    if ((act->in_media && act->in_media->type != TEXT_TYPE) || (act->options & JFQ1_AOPT_INBOUNDBINARY))
        act->flags |= JFQ0_AF_INBOUNDBINARY;
    if (length)
        *length = act->in_length;
    RAS1_RETURN(0u);
}

JFQ_API JFQ1_stc_t JFQ1_Get(JFQ1_activity_t handle, void *buffer, uint32_t *length)
{
    RAS1_ENTRY();
    ACTIVITY(handle);
    uint32_t want = *length;
    *length = 0;
    if (!(act->flags & JFQ0_AF_INBOUNDOPEN))
        RAS1_RETURN(JFQ0_DCODE(JFQ1_STC_ENTITYNOTOPEN));
    uint8_t *out = static_cast<uint8_t *>(buffer);
    uint32_t got = 0;
    while (got < want && act->inbound) {
        JEN1_buffer_t *b = act->inbound;
        uint32_t take = b->length < want - got ? b->length : want - got;
        memcpy(out + got, b->data, take);
        got += take;
        b->data += take;
        b->length -= take;
        if (b->length == 0) {
            act->inbound = b->chain;
            JEN1_FreeBuffer(b);
        }
    }
    *length = got;
    RAS1_RETURN(got ? 0u : JFQ1_STC_ENDOFDATA);
}

JFQ_API JFQ1_stc_t JFQ1_Put(JFQ1_activity_t handle, const void *data, uint32_t length)
{
    RAS1_ENTRY();
    ACTIVITY(handle);
    if (JFQ1_stc_t st = begin_entity(act))
        RAS1_RETURN(st);
    if (act->flags & JFQ0_AF_FORMATWAITS) {
        JFQ1_stc_t st = flush_stream(act);
        if (st)
            RAS1_RETURN(st);
    }
    if (!data || length == 0)
        RAS1_RETURN(0u);
    RAS1_RETURN(JFQ0_Put(act, data, length, 0));
}

JFQ_API JFQ1_stc_t JFQ1_Format(JFQ1_activity_t handle, const char *format, va_list args)
{
    RAS1_ENTRY();
    ACTIVITY(handle);
    if (act->acb && (act->acb->flags & JFQ0_CF_LOST))
        RAS1_RETURN(JFQ0_DCODE(JFQ1_STC_CONNECTIONABANDONED));
    if (JFQ1_stc_t st = begin_entity(act))
        RAS1_RETURN(st);
    RAS1_RETURN(JFQ0_Format(act, format, args));
}

JFQ_API JFQ1_stc_t JFQ1_Printf(JFQ1_activity_t handle, const char *format, ...)
{
    va_list ap;
    va_start(ap, format);
    JFQ1_stc_t st = JFQ1_Format(handle, format, ap);
    va_end(ap);
    return st;
}

JFQ_API JFQ1_stc_t JFQ1_FormatHandle(JFQ1_activity_t handle, BSS1_format_t **stream)
{
    RAS1_ENTRY();
    *stream = nullptr;
    ACTIVITY(handle);
    if (JFQ1_stc_t st = begin_entity(act))
        RAS1_RETURN(st);
    act->flags |= JFQ0_AF_FORMATWAITS;
    *stream = act->stream;
    RAS1_RETURN(0u);
}

JFQ_API JFQ1_stc_t JFQ1_EncodeEntity(JFQ1_activity_t handle, const char *name, uint32_t namelen, const char *value,
                                     uint32_t valuelen)
{
    RAS1_ENTRY();
    ACTIVITY(handle);
    if (namelen == 0 || valuelen == 0)
        RAS1_RETURN(JFQ0_DCODE(JFQ1_STC_BADSTRUCTURELENGTH));
    if (!act->out_media) {
        JFQ1_stc_t st = JFQ0_Entity(act, JFQ1_MEDIA_FORM_URLENCODED, 0);
        if (st && st != JFQ1_STC_ENTITYCREATIONPERFORMED)
            RAS1_RETURN(st);
    } else if (act->out_media->code != JFQ1_MEDIA_FORM_URLENCODED) {
        RAS1_RETURN(JFQ0_DCODE(JFQ1_STC_MEDIANOTALLOWED));
    }
    if (!(act->flags & JFQ0_AF_ENTITYDECLARED))
        RAS1_RETURN(JFQ0_DCODE(JFQ1_STC_ENTITYNOTCREATED));
    char stage[256];
    uint32_t n = 0;
    if (act->out_count > 0)
        stage[n++] = '&';
    auto encode = [&](const char *p, uint32_t len) -> JFQ1_stc_t {
        for (uint32_t i = 0; i < len; ++i) {
            if (n >= 254) {
                JFQ1_stc_t st = JFQ1_Put(handle, stage, n);
                if (st)
                    return st;
                n = 0;
            }
            uint8_t c = (uint8_t)p[i];
            if (c == ' ') {
                stage[n++] = '+';
            } else if (c < 0x20 || c > 0x7E || c == '%' || c == '&' || c == '+' || c == '=') {
                stage[n++] = '%';
                stage[n++] = hexdigits[c >> 4];
                stage[n++] = hexdigits[c & 15];
            } else {
                stage[n++] = (char)c;
            }
        }
        return 0;
    };
    JFQ1_stc_t st = encode(name, namelen);
    if (!st && n >= 254) {
        st = JFQ1_Put(handle, stage, n);
        n = 0;
    }
    if (!st) {
        stage[n++] = '=';
        st = encode(value, valuelen);
    }
    if (!st && n)
        st = JFQ1_Put(handle, stage, n);
    RAS1_RETURN(st);
}

JFQ_API JFQ1_stc_t JFQ1_DecodeEntity(JFQ1_activity_t handle, char *name, uint32_t *namelen, char *value,
                                     uint32_t *valuelen)
{
    RAS1_ENTRY();
    uint32_t ncap = *namelen, vcap = *valuelen;
    *namelen = *valuelen = 0;
    ACTIVITY(handle);
    if (!(act->flags & JFQ0_AF_INBOUNDOPEN))
        RAS1_RETURN(JFQ0_DCODE(JFQ1_STC_ENTITYNOTOPEN));
    if (!act->in_media || act->in_media->code != JFQ1_MEDIA_FORM_URLENCODED)
        RAS1_RETURN(JFQ0_DCODE(JFQ1_STC_MEDIANOTALLOWED));
    entity_reader in{act};
    if (in.peek() < 0)
        RAS1_RETURN(JFQ1_STC_ENDOFDATA);
    char *target = name;
    uint32_t cap = ncap, got = 0, nl = 0;
    bool in_value = false;
    for (;;) {
        int c = in.peek();
        if (c < 0 || got == cap)
            break;
        in.take();
        if (c == '&')
            break;
        if (c == '=') {
            if (in_value || got == 0)
                RAS1_RETURN(JFQ0_DCODE(JFQ1_STC_BADENCODING));
            if (got < cap)
                name[got] = 0;
            nl = got;
            in_value = true;
            target = value;
            cap = vcap;
            got = 0;
            continue;
        }
        if (c == '+') {
            c = ' ';
        } else if (c == '%') {
            int hi = in.peek() < 0 ? -1 : hexval((uint8_t)in.peek());
            if (hi >= 0)
                in.take();
            int lo = hi < 0 || in.peek() < 0 ? -1 : hexval((uint8_t)in.peek());
            if (lo < 0)
                RAS1_RETURN(JFQ0_DCODE(JFQ1_STC_BADENCODING));
            in.take();
            c = hi * 16 + lo;
        }
        target[got++] = (char)c;
    }
    if (!in_value)
        RAS1_RETURN(JFQ0_DCODE(JFQ1_STC_BADENCODING));
    if (got < vcap)
        value[got] = 0;
    *namelen = nl;
    *valuelen = got;
    RAS1_RETURN(0u);
}

JFQ_API JFQ1_stc_t JFQ1_ActivityOptions(JFQ1_activity_t handle, uint32_t size, const void *newopts, void *oldopts)
{
    RAS1_ENTRY();
    if (size < 1 || size > 4)
        RAS1_RETURN(JFQ0_DCODE(JFQ1_STC_BADSTRUCTURELENGTH));
    ACTIVITY(handle);
    if (act->flags & (JFQ0_AF_INBOUNDOPEN | JFQ0_AF_ENTITYDECLARED))
        RAS1_RETURN(JFQ0_DCODE(JFQ1_STC_INVALIDACTIVITYSTATE));
    uint32_t old = 0;
    if (size == 4) {
        old = act->options;
        if (newopts)
            memcpy(&act->options, newopts, 4);
    }
    if (oldopts)
        memcpy(oldopts, &old, size);
    RAS1_RETURN(0u);
}
