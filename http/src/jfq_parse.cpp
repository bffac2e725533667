// Activities and the incremental message parser. An activity is one
// exchange of a request and its response; it keeps the headers it received
// in one header block (entries from the start, values from the end down)
// and the entity bytes in a list of pool buffers. JFQ0_Receive consumes one
// transport buffer at a time: lines may span buffers (collected in the
// connection's partial line), entities are counted, chunked or read to the
// end of the connection.
//
// Parse states of a connection (JFQ0_acb_t.state) and who moves them:
//   0 start line  --caller parses it-->              1 header lines
//   1 empty line  --chunked-->                       2 chunk size line
//                 --counted or to the end-->         4 entity bytes
//                 --no entity-->                     ENDOFDATA
//   2 size line   --size 0-->                        3 end of chunk
//                 --size n-->                        4 (n bytes)
//   4 n bytes     --counted, chunked-->              3 end of chunk
//                 --counted-->                       ENDOFDATA
//   3 empty line  --still chunked-->                 2
//                 --after the zero-size chunk-->     ENDOFDATA
//   0 "<" input   --raw entity, version 0-->         4 (to the end)
// The caller returns the state to 0 when the next message begins.
//
// Design notes
// - Bytes are parsed in place in the transport buffer and copied only when a
//   line spans buffers and when they belong to the entity.
// - What a peer can make the process hold is bounded, and each bound ends
//   the message with a status that makes the caller abandon the connection:
//   a collected line by "http_maxline"; stored headers of one message by
//   count and bytes (JFQ0_MAXHEADERS, JFQ0_MAXHEADERBYTES); an entity, of
//   whatever framing, by JFQ_MAXENTITY; a chunk size by 32 bits.
// - Two "Content-Length" headers with different values are refused rather
//   than letting the last one win: the two ends would frame the message
//   differently.
#include "jfq0.h"

#include <stdlib.h>
#include <string.h>

RAS1_UNIT("JFQ", "1.1");

namespace {

bool blank(char c) { return c == ' ' || c == '\t' || c == '\f' || c == '\v'; }
bool white(char c) { return blank(c) || c == '\r' || c == '\n'; }

// The status a peer's oversized or contradictory message ends with.
JFQ1_stc_t too_large() { return JFQ1_STC_REQUESTTOOLARGE; }
JFQ1_stc_t contradictory(const JFQ0_activity_t *act)
{
    return act && !(act->flags & JFQ0_AF_SERVER) ? JFQ1_STC_BADGATEWAY : JFQ1_STC_BADREQUEST;
}

// Leading decimal number of a text, saturated above 32 bits.
uint64_t leading_number(const char *p, uint32_t n)
{
    uint64_t v = 0;
    for (uint32_t i = 0; i < n && p[i] >= '0' && p[i] <= '9'; ++i) {
        v = v * 10 + (uint64_t)(p[i] - '0');
        if (v > 0xFFFFFFFFull)
            return 0x100000000ull;
    }
    return v;
}

// Appends entity bytes to the connection's list, filling the last buffer's
// free room first.
JFQ1_stc_t append_entity(JFQ0_cdb_t *cdb, JFQ0_acb_t *acb, const uint8_t *p, uint32_t n)
{
    while (n) {
        JEN1_buffer_t *t = acb->in_tail;
        if (!t || t->length == t->capacity) {
            JEN1_buffer_t *b = nullptr;
            if (!cdb->pool || JEN1_GetBuffer(&b, cdb->pool, JFQ0_BUFSIZE) != 0)
                return JFQ1_STC_NOMEMORY;
            b->chain = nullptr;
            b->length = 0;
            if (t)
                t->chain = b;
            else
                acb->in_head = b;
            acb->in_tail = t = b;
        }
        uint32_t take = JFQ0_Fill(t, p, n);
        p += take;
        n -= take;
    }
    return 0;
}

// Adds bytes to the partial line, growing it in steps of 4096 up to the
// block's maximum line length; the partial line stays zero-terminated.
JFQ1_stc_t collect(JFQ0_cdb_t *cdb, JFQ0_acb_t *acb, const uint8_t *p, uint32_t n)
{
    uint32_t total = acb->partial_length + n;
    if (total >= acb->partial_capacity) {
        uint64_t cap = ((uint64_t)total + 4096) / 4096 * 4096;
        if (cap > cdb->maxline)
            return JFQ1_STC_LINETOOLONG;
        char *bigger = static_cast<char *>(realloc(acb->partial, (size_t)cap));
        if (!bigger)
            return JFQ1_STC_NOMEMORY;
        acb->partial = bigger;
        acb->partial_capacity = (uint32_t)cap;
    }
    memcpy(acb->partial + acb->partial_length, p, n);
    acb->partial_length = total;
    acb->partial[total] = 0;
    return 0;
}

void consume(JEN1_buffer_t *b, uint32_t n)
{
    b->data += n;
    b->length -= n;
}

// A chunk size line: hexadecimal digits after optional blanks; what follows
// (extensions) is ignored. False without digits or above 32 bits.
bool chunk_size(const char *p, uint32_t n, uint32_t *size)
{
    uint32_t i = 0;
    while (i < n && blank(p[i]))
        ++i;
    uint64_t v = 0;
    uint32_t digits = 0;
    for (; i < n; ++i, ++digits) {
        char c = p[i];
        int d = c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : c >= 'A' && c <= 'F' ? c - 'A' + 10 : -1;
        if (d < 0)
            break;
        v = v * 16 + (uint64_t)d;
        if (v > 0xFFFFFFFFull)
            return false;
    }
    *size = (uint32_t)v;
    return digits > 0;
}

} // namespace

JFQ_API JFQ1_stc_t JFQ0_InitActivity(JFQ0_activity_t *act, JFQ0_acb_t *acb, void *owner, int32_t version,
                                     JFQ0_flush_t flush, void *arg)
{
    act->self = act;
    act->acb = acb;
    act->owner = owner;
    act->version = version;
    act->flush = flush;
    act->flush_arg = arg;
    act->headers.bycode = act->bycode;
    if (BSS1_NewFormat(&act->stream, act, JFQ0_Output, 0, 0) != 0)
        return JFQ1_STC_UNAVAILABLE;
    return 0;
}

JFQ_API JFQ1_stc_t JFQ0_Header(JFQ0_activity_t *act, JFQ1_hdr_t code, const char *value, uint32_t length)
{
    RAS1_ENTRY();
    if (code >= JFQ0_HEADERS)
        RAS1_RETURN(JFQ0_DCODE(JFQ1_STC_HEADERCODEINVALID));
    JFQ1_headers_t *h = &act->headers;
    if (h->count >= JFQ0_MAXHEADERS || (uint64_t)h->stored + length + 1 > JFQ0_MAXHEADERBYTES)
        RAS1_RETURN(JFQ0_DCODE(too_large()));
    if (h->free < length + 17) {
        size_t used = 16 * (size_t)h->count;
        size_t size = ((size_t)length + 17 + used + h->stored + 1023) & ~(size_t)1023;
        char *block = static_cast<char *>(malloc(size));
        if (!block)
            RAS1_RETURN(JFQ0_DCODE(JFQ1_STC_RESOURCEUNAVAILABLE));
        if (h->entries) {
            memcpy(block, h->entries, used);
            memcpy(block + size - h->stored, h->end - h->stored, h->stored);
            free(h->entries);
        }
        h->entries = reinterpret_cast<JFQ0_hdrinfo_t *>(block);
        h->end = block + size;
        h->free = (uint32_t)(size - used - h->stored);
    }
    h->stored += length + 1;
    char *dst = h->end - h->stored;
    memcpy(dst, value, length);
    dst[length] = 0;
    JFQ0_hdrinfo_t *e = &h->entries[h->count];
    e->code = code;
    e->offset = h->stored;
    e->length = length;
    e->previous = act->bycode[code].latest;
    act->bycode[code].latest = h->count;
    act->bycode[code].count++;
    h->count++;
    h->free -= length + 17;
    if (RAS1_ON(RAS1_STATE) && RAS1_ON(RAS1_DETAIL))
        RAS1_Printf(RAS1__scope.epb(), __LINE__, "add-header, \"%.*s\", hdr=%u, hdrinfo=%p\n", (int)length, value,
                    code, (void *)e);
    RAS1_RETURN(0u);
}

namespace {

// The effects of one received header line by its code.
JFQ1_stc_t header_effects(JFQ0_cdb_t *cdb, JFQ0_acb_t *acb, JFQ0_activity_t *act, const JFQ0_hte_t *h,
                          const char *value, uint32_t vlen)
{
    switch (h->code) {
    case JFQ1_HDR_CONNECTION:
        if (vlen == 5 && BSS1_Match(value, "close", 5) == 0)
            acb->flags |= JFQ0_CF_CLOSE;
        else if (vlen == 10 && BSS1_Match(value, "keep-alive", 10) == 0)
            acb->flags |= JFQ0_CF_KEEPALIVE;
        break;
    case JFQ1_HDR_TRANSFERENCODING:
        if (act)
            act->flags |= JFQ0_AF_ENTITYHEADER;
        if (vlen == 7 && BSS1_Match(value, "chunked", 7) == 0)
            acb->flags |= JFQ0_CF_CHUNKED;
        break;
    case JFQ1_HDR_CONTENTLENGTH: {
        if (act)
            act->flags |= JFQ0_AF_ENTITYHEADER;
        uint64_t n = leading_number(value, vlen);
        if (act && act->bycode[JFQ1_HDR_CONTENTLENGTH].count > 1) {
            const JFQ0_hdrinfo_t &older = act->headers.entries[act->headers.entries[act->bycode[JFQ1_HDR_CONTENTLENGTH].latest].previous];
            if (leading_number(act->headers.end - older.offset, older.length) != n)
                return contradictory(act);
        }
        // Saturated: any length beyond 32 bits is beyond the entity bound.
        acb->remaining = n > 0xFFFFFFFFull ? 0xFFFFFFFFu : (uint32_t)n;
        break;
    }
    case JFQ1_HDR_CONTENTTYPE: {
        if (act)
            act->flags |= JFQ0_AF_ENTITYHEADER;
        const char *slash = static_cast<const char *>(memchr(value, '/', vlen));
        if (!slash)
            break;
        const char *sub = slash + 1;
        uint32_t sublen = 0;
        while (sub + sublen < value + vlen && sub[sublen] != ';' && !white(sub[sublen]))
            ++sublen;
        uint32_t typelen = (uint32_t)(slash - value);
        if (typelen && sublen && act)
            act->in_media = JFQ0_InboundMedia(cdb, value, typelen, sub, sublen);
        break;
    }
    default:
        break;
    }
    return 0;
}

// The empty line that ends a header section.
JFQ1_stc_t end_of_headers(JFQ0_cdb_t *cdb, JFQ0_acb_t *acb, JFQ0_activity_t *act, RAS1_epb_t *epb, uint32_t classes)
{
    uint32_t aflags = act ? act->flags : JFQ0_AF_SERVER;
    // A message without keep-alive ends its connection, also a response to
    // HEAD (whose connection must not be reused after the peer closed it).
    bool closing = (acb->flags & JFQ0_CF_CLOSE) || !(acb->flags & JFQ0_CF_KEEPALIVE);
    if (closing && !(acb->flags & JFQ0_CF_CHUNKED))
        acb->flags |= JFQ0_CF_CLOSE;
    if (aflags & JFQ0_AF_NOENTITY)
        return JFQ1_STC_ENDOFDATA;
    if (acb->flags & JFQ0_CF_CHUNKED) {
        acb->state = JFQ0_PS_CHUNKSIZE;
        return JFQ1_STC_NOTREADY;
    }
    if (act && !act->in_media)
        act->in_media = cdb->default_media;
    if (acb->remaining > cdb->max_entity)
        return too_large();
    if (aflags & JFQ0_AF_SERVER) {
        if (acb->remaining == 0)
            return JFQ1_STC_ENDOFDATA;
        acb->state = JFQ0_PS_ENTITY;
        return JFQ1_STC_NOTREADY;
    }
    if (acb->remaining == 0) {
        if (!(aflags & JFQ0_AF_ENTITYHEADER))
            return JFQ1_STC_ENDOFDATA;
        acb->flags |= JFQ0_CF_CLOSE;
        if ((classes & RAS1_DETAIL))
            RAS1_Printf(epb, __LINE__, "HTTP connection will be closed, no inbound length\n");
        if (!(aflags & JFQ0_AF_OPTCNTLEN) && !closing)
            return JFQ1_STC_LENGTHREQUIRED;
        acb->state = JFQ0_PS_ENTITY;
        return JFQ1_STC_NOTREADY;
    }
    acb->state = JFQ0_PS_ENTITY;
    if (closing && (aflags & JFQ0_AF_IGNCNTLEN))
        acb->remaining = 0;
    if (classes & RAS1_STATE)
        RAS1_Printf(epb, __LINE__, "Receiving entity, length=%u, close=%d\n", acb->remaining, closing ? 1 : 0);
    return JFQ1_STC_NOTREADY;
}

} // namespace

JFQ_API JFQ1_stc_t JFQ0_Receive(JFQ0_cdb_t *cdb, JFQ0_acb_t *acb, JFQ0_activity_t *act, JEN1_buffer_t *buf,
                                const JFQ0_hte_t **header)
{
    RAS1_ENTRY();
    if (RAS1_ON(RAS1_INPUT) && RAS1_ON(RAS1_DETAIL))
        RAS1_Dump(RAS1__scope.epb(), __LINE__, buf->data, buf->length, "inbound data\n");
    JFQ1_stc_t st = JFQ1_STC_NOTREADY;
    do {
        if (acb->flags & JFQ0_CF_LOST)
            RAS1_RETURN(JFQ0_DCODE(JFQ1_STC_CONNECTIONABANDONED));
        if (acb->flags & JFQ0_CF_PREVCR) {
            acb->flags &= ~JFQ0_CF_PREVCR;
            if (buf->length && buf->data[0] == '\n')
                consume(buf, 1);
            if (buf->length == 0)
                RAS1_RETURN(JFQ1_STC_NOTREADY);
        }
        if (acb->state == JFQ0_PS_START && acb->partial_length == 0) {
            uint32_t i = 0;
            while (i < buf->length && white((char)buf->data[i]))
                ++i;
            consume(buf, i);
            if (buf->length == 0)
                RAS1_RETURN(JFQ1_STC_NOTREADY);
            if (buf->data[0] == '<') {
                acb->state = JFQ0_PS_ENTITY;
                acb->remaining = 0;
                acb->flags |= JFQ0_CF_CLOSE;
                if (act) {
                    act->version = 0;
                    act->in_media = cdb->raw_media;
                }
            }
        }
        if (acb->state == JFQ0_PS_ENTITY) {
            uint32_t n = acb->remaining && acb->remaining < buf->length ? acb->remaining : buf->length;
            if ((uint64_t)acb->received + n > cdb->max_entity)
                RAS1_RETURN(JFQ0_DCODE(too_large()));
            JFQ1_stc_t rc = append_entity(cdb, acb, buf->data, n);
            if (rc)
                RAS1_RETURN(JFQ0_DCODE(rc));
            acb->received += n;
            consume(buf, n);
            if (acb->remaining) {
                acb->remaining -= n;
                if (acb->remaining == 0) {
                    if (acb->flags & JFQ0_CF_CHUNKED)
                        acb->state = JFQ0_PS_CHUNKEND;
                    else
                        RAS1_RETURN(JFQ1_STC_ENDOFDATA);
                }
            }
            continue;
        }

        // States 0 to 3 work on lines.
        char *p = reinterpret_cast<char *>(buf->data);
        uint32_t avail = buf->length, len = avail, skip = 0;
        bool finished = true;
        if (const char *lf = static_cast<const char *>(memchr(p, '\n', avail))) {
            len = (uint32_t)(lf - p);
            skip = 1;
            if (len > 0 && p[len - 1] == '\r') {
                --len;
                skip = 2;
            }
        } else if (const char *cr = static_cast<const char *>(memchr(p, '\r', avail))) {
            len = (uint32_t)(cr - p);
            skip = 1;
            acb->flags |= JFQ0_CF_PREVCR;
        } else {
            finished = false;
        }
        const bool held = acb->partial_length > 0;
        if (held || !finished) {
            JFQ1_stc_t rc = collect(cdb, acb, buf->data, len);
            if (rc)
                RAS1_RETURN(JFQ0_DCODE(rc));
        }
        if (!finished) {
            consume(buf, avail);
            RAS1_RETURN(JFQ1_STC_NOTREADY);
        }
        p[len] = 0;
        consume(buf, len + skip);
        if (held) {
            acb->line = acb->partial;
            acb->line_length = acb->partial_length;
            acb->partial_length = 0;
        } else {
            acb->line = p;
            acb->line_length = len;
        }
        const char *line = acb->line;
        const uint32_t ll = acb->line_length;

        switch (acb->state) {
        case JFQ0_PS_CHUNKSIZE: {
            if (ll == 0)
                RAS1_RETURN(JFQ0_DCODE(JFQ1_STC_CHUNKPREFIXEXPECTED));
            uint32_t size = 0;
            if (!chunk_size(line, ll, &size))
                RAS1_RETURN(JFQ0_DCODE(JFQ1_STC_BADCHUNKPREFIX));
            if ((uint64_t)acb->received + size > cdb->max_entity)
                RAS1_RETURN(JFQ0_DCODE(too_large()));
            if (size == 0) {
                acb->flags &= ~JFQ0_CF_CHUNKED;
                acb->state = JFQ0_PS_CHUNKEND;
            } else {
                acb->remaining = size;
                acb->state = JFQ0_PS_ENTITY;
            }
            continue;
        }
        case JFQ0_PS_CHUNKEND:
            if (ll) {
                if (RAS1_ON(RAS1_ERROR) && RAS1_ON(RAS1_DETAIL))
                    RAS1_Printf(RAS1__scope.epb(), __LINE__, "trailing data in chunk suffix: %.*s\n", (int)ll, line);
                RAS1_RETURN(JFQ0_DCODE(JFQ1_STC_BADCHUNKSUFFIX));
            }
            if (acb->flags & JFQ0_CF_CHUNKED) {
                acb->state = JFQ0_PS_CHUNKSIZE;
                continue;
            }
            RAS1_RETURN(JFQ1_STC_ENDOFDATA);
        default:
            break;
        }

        if (ll == 0) {
            if (acb->state == JFQ0_PS_START)
                continue;
            st = end_of_headers(cdb, acb, act, RAS1__scope.epb(), RAS1__scope.classes());
            if (st != JFQ1_STC_NOTREADY && st != JFQ1_STC_ENDOFDATA)
                RAS1_RETURN(JFQ0_DCODE(st));
            continue;
        }
        if (RAS1_ON(RAS1_STATE) && RAS1_ON(RAS1_DETAIL))
            RAS1_Printf(RAS1__scope.epb(), __LINE__, "Inbound line: %.*s\n", (int)ll, line);
        if (acb->state == JFQ0_PS_START)
            RAS1_RETURN(0u);

        // A header field: name, then the value without leading blanks and
        // colons and without trailing white space.
        uint32_t nl = 0;
        while (nl < ll && !white(line[nl]) && line[nl] != ':')
            ++nl;
        const char *value = line + nl;
        uint32_t vlen = ll - nl;
        while (vlen && (blank(*value) || *value == ':')) {
            ++value;
            --vlen;
        }
        while (vlen && white(value[vlen - 1]))
            --vlen;
        const JFQ0_hte_t *h = JFQ0_FindHeader(line, nl);
        if (!h || nl == 0) {
            h = &JFQ0_headers[0];
            value = line;
            vlen = ll;
        }
        if (act && !(act->flags & JFQ0_AF_SKIPHEADERS)) {
            JFQ1_stc_t rc = JFQ0_Header(act, h->code, value, vlen);
            if (rc)
                RAS1_RETURN(rc);
        }
        if (header)
            *header = h;
        if (h->code == JFQ1_HDR_COOKIE || h->code == JFQ1_HDR_COOKIE2)
            RAS1_RETURN(0u);
        JFQ1_stc_t rc = header_effects(cdb, acb, act, h, value, vlen);
        if (rc)
            RAS1_RETURN(JFQ0_DCODE(rc));
    } while (buf->length > 0 && acb->state != JFQ0_PS_START && st == JFQ1_STC_NOTREADY);
    RAS1_RETURN(st);
}

JFQ_API void JFQ0_ClearConnection(JFQ0_acb_t *acb)
{
    free(acb->partial);
    acb->partial = nullptr;
    acb->partial_length = acb->partial_capacity = 0;
    for (JEN1_buffer_t *b = acb->in_head; b;) {
        JEN1_buffer_t *next = b->chain;
        JEN1_FreeBuffer(b);
        b = next;
    }
    acb->in_head = acb->in_tail = nullptr;
}

JFQ_API JFQ1_stc_t JFQ0_EndActivity(JFQ0_activity_t *act)
{
    RAS1_ENTRY();
    if (act->stream) {
        // What still waits in the stream is not sent: the exchange is over.
        act->flags |= JFQ0_AF_ENDING;
        BSS1_EndFormat(act->stream);
        act->stream = nullptr;
    }
    free(act->headers.entries);
    act->headers.entries = nullptr;
    act->headers.count = act->headers.free = act->headers.stored = 0;
    act->headers.end = nullptr;
    memset(act->bycode, 0, sizeof act->bycode);
    for (JEN1_buffer_t *b = act->inbound; b;) {
        JEN1_buffer_t *next = b->chain;
        JEN1_FreeBuffer(b);
        b = next;
    }
    act->inbound = nullptr;
    if (act->outbound) {
        JEN1_FreeBuffer(act->outbound);
        act->outbound = nullptr;
    }
    RAS1_RETURN(0u);
}
