// The datagram packet layer: checks and header conversion of received
// packets, the status word of reject and fault packets, fragment lists
// (insertion with duplicate detection, reassembly), cutting a body into
// fragments, the FACK judgement that halves the blast size, sending with
// its counters and trace, and the header dump.
//
// Design notes
// - A fragment list and its packets belong to one call and are used under
//   that call's lock; the routines here hold no lock of their own.
// - The counters are relaxed atomics: any thread bumps them, nobody orders
//   anything by them.
// - Headers are converted in place; a list keeps the received buffers (one
//   use each) and reassembly copies each body once, dropping the use.
// - Nothing here reads a byte beyond the received length: a body is only
//   read after InboundPacket found it whole in the datagram.
#include "jqt0.h"

#include <atomic>
#include <stdio.h>
#include <string.h>

RAS1_UNIT("NCS", "1.1");

namespace {

std::atomic<uint32_t> received_count{0}, sent_count{0}, duplicate_count{0};

const char *const names[] = {"request", "ping", "response", "fault", "working", "nocall",
                             "reject",  "ack",  "quit",     "fack",  "quack"};

// This runtime's representation bytes 4-7 of every header it sends.
const uint8_t local_drep[4] = {0x10, 0x00, 0x00, 0x00};

inline bool foreign(const rpc__pkt_hdr_t *p) { return (p->drep[0] >> 4) != 1; }

inline rpc__pkt_hdr_t *header_of(JEN1_buffer_t *b) { return reinterpret_cast<rpc__pkt_hdr_t *>(b->data); }

void swap_uuid(uuid__t *u)
{
    u->time_high = __builtin_bswap32(u->time_high);
    u->time_low = __builtin_bswap16(u->time_low);
}

// The peer of a circuit as numeric text and port, "n/a" without one.
void peer_text(JEN1_ccb_t *ccb, char *text, uint32_t size, uint32_t *port)
{
    uint32_t len = size - 1;
    *port = 0;
    if (!ccb || !ccb->sockaddr || !ccb->sockaddr_len ||
        JEN1_AddressToString(ccb->sockaddr, ccb->sockaddr_len, text, &len, port) != 0) {
        snprintf(text, size, "n/a");
        return;
    }
    text[len < size ? len : size - 1] = 0;
}

void trace_line(RAS1_epb_t *epb, uint32_t line, const char *format, const rpc__pkt_hdr_t *p, uint32_t length,
                JEN1_ccb_t *ccb)
{
    char text[256];
    uint32_t port;
    peer_text(ccb, text, sizeof text, &port);
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
    RAS1_Printf(epb, line, format, JQTR0_PacketName(p->ptype), (unsigned)p->ahint, (unsigned long)p->seq,
                (unsigned long)p->fragnum, (unsigned)length, text, (unsigned long)port);
#pragma GCC diagnostic pop
}

} // namespace

JVO_API const char *JQTR0_PacketName(uint32_t type) { return type <= JQTR_PT_MAX ? names[type] : "unknown"; }

JVO_API void JQTR0_ConvertHeader(rpc__pkt_hdr_t *p)
{
    p->server_boot = __builtin_bswap32(p->server_boot);
    p->if_vers = __builtin_bswap32(p->if_vers);
    p->seq = __builtin_bswap32(p->seq);
    p->opnum = __builtin_bswap16(p->opnum);
    p->ihint = __builtin_bswap16(p->ihint);
    p->ahint = __builtin_bswap16(p->ahint);
    p->len = __builtin_bswap16(p->len);
    p->fragnum = __builtin_bswap16(p->fragnum);
    swap_uuid(&p->object);
    swap_uuid(&p->if_id);
    swap_uuid(&p->actuid);
}

JVO_API uint32_t JQTR0_InboundPacket(JEN1_ccb_t *ccb, rpc__pkt_hdr_t *p, uint32_t received, void **auth)
{
    RAS1_ENTRY();
    if (auth)
        *auth = nullptr;
    // A datagram shorter than a header has no fields to check.
    if (received < JQTR_HDR_SIZE) {
        RAS1_PRINTF(RAS1_ERROR, "Packet too short; is %u, data len is %u\n", (unsigned)received, 0u);
        RAS1_RETURN(JQT0_CODE(JQT1_STC_BADPACKETLENGTH));
    }
    if (p->rpc_vers != JQTR_RPC_VERSION) {
        RAS1_PRINTF(RAS1_ERROR, "Bad RPC version (%u)\n", (unsigned)p->rpc_vers);
        RAS1_RETURN(JQT0_CODE(JQT1_STC_BADPACKETVERSION));
    }
    if (p->ptype > JQTR_PT_MAX) {
        RAS1_PRINTF(RAS1_ERROR, "Bad pkt type (%d)\n", (int)p->ptype);
        RAS1_RETURN(JQT0_CODE(JQT1_STC_BADPACKETTYPE));
    }
    if (foreign(p))
        JQTR0_ConvertHeader(p);
    if (received < (uint32_t)p->len + JQTR_HDR_SIZE) {
        RAS1_PRINTF(RAS1_ERROR, "Packet too short; is %u, data len is %u\n", (unsigned)received, (unsigned)p->len);
        RAS1_RETURN(JQT0_CODE(JQT1_STC_BADPACKETLENGTH));
    }
    if (RAS1_ON(RAS1_INPUT)) {
        if (RAS1_ON(RAS1_DETAIL))
            JQTR0_DumpPacketHdr(RAS1__scope.epb(), __LINE__, p, ccb);
        else
            trace_line(RAS1__scope.epb(), __LINE__, "%s %04X/%lu.%lu (%u): %s[%lu]\n", p, received, ccb);
    }
    received_count.fetch_add(1, std::memory_order_relaxed);
    RAS1_RETURN(0u);
}

JVO_API void JQTR0_SetPacketStatus(rpc__pkt_hdr_t *p, uint32_t status)
{
    memcpy(reinterpret_cast<uint8_t *>(p) + JQTR_HDR_SIZE, &status, 4);
}

JVO_API void JQTR0_GetPacketStatus(const rpc__pkt_hdr_t *p, uint32_t *status)
{
    RAS1_ENTRY();
    uint32_t v;
    memcpy(&v, reinterpret_cast<const uint8_t *>(p) + JQTR_HDR_SIZE, 4);
    if (foreign(p))
        v = __builtin_bswap32(v);
    if (RAS1_ON(RAS1_DETAIL))
        JQT0_CODE(v);
    *status = v;
}

JVO_API JEN1_buffer_t *JQTR0_AllocLinkedPacket(const rpc__pkt_hdr_t *source, uint32_t body_length)
{
    RAS1_ENTRY();
    JEN1_buffer_t *b = nullptr;
    if (JEN1_GetBuffer(&b, JQTR_Anchor()->pool, body_length + JQTR_HDR_SIZE) != 0 || !b)
        RAS1_RETURN((JEN1_buffer_t *)nullptr);
    if (source)
        memcpy(b->data, source, (size_t)body_length + JQTR_HDR_SIZE);
    RAS1_RETURN(b);
}

JVO_API void JQTR0_InsertFrag(JQTR_fraglist_t *list, JEN1_buffer_t *buffer, int *complete, int *duplicate)
{
    const rpc__pkt_hdr_t *p = header_of(buffer);
    int32_t number = p->fragnum;
    *complete = 0;
    *duplicate = 0;
    if (!list->first) {
        buffer->chain = nullptr;
        JEN1_UseBuffer(buffer);
        list->first = list->last = buffer;
        list->total = p->len;
        list->contiguous = number == 0 ? 0 : -1;
        list->final = (p->flags & JQTR_PF_LASTFRAG) ? (int16_t)number : -1;
    } else {
        JEN1_buffer_t **link = &list->first;
        for (; *link; link = &(*link)->chain) {
            int32_t held = header_of(*link)->fragnum;
            if (held == number) {
                duplicate_count.fetch_add(1, std::memory_order_relaxed);
                *duplicate = 1;
                return;
            }
            if (held < number)
                break;
        }
        buffer->chain = *link;
        *link = buffer;
        if (!buffer->chain)
            list->last = buffer;
        JEN1_UseBuffer(buffer);
        if (p->flags & JQTR_PF_LASTFRAG)
            list->final = (int16_t)number;
        list->total += p->len;
        if (header_of(list->last)->fragnum == 0) {
            // The top of the gap-free run that reaches down to 0; below the
            // current contiguous number everything is known to be held.
            int32_t top = -1, previous = -1;
            int32_t found = list->contiguous;
            for (JEN1_buffer_t *b = list->first; b; b = b->chain) {
                int32_t n = header_of(b)->fragnum;
                if (top < 0 || previous != n + 1)
                    top = n;
                if (n <= list->contiguous) {
                    found = top;
                    break;
                }
                previous = n;
                if (!b->chain)
                    found = top;
            }
            if (found > list->contiguous)
                list->contiguous = (int16_t)found;
        }
    }
    *complete = list->contiguous == list->final && list->contiguous != -1;
}

JVO_API void JQTR0_ReassembleFragList(JQTR_fraglist_t *list, rpc__pkt_hdr_t *destination)
{
    if (!list->first)
        return;
    uint8_t *d = reinterpret_cast<uint8_t *>(destination);
    memcpy(d, list->first->data, JQTR_HDR_SIZE);
    destination->len = 0;
    size_t end = JQTR_HDR_SIZE + (size_t)list->total;
    for (JEN1_buffer_t *b = list->first; b;) {
        JEN1_buffer_t *next = b->chain;
        uint32_t n = header_of(b)->len;
        end -= n;
        memcpy(d + end, b->data + JQTR_HDR_SIZE, n);
        b->chain = nullptr;
        JEN1_FreeBuffer(b);
        b = next;
    }
    list->first = list->last = nullptr;
}

JVO_API void JQTR0_FreeFragList(JQTR_fraglist_t *list)
{
    for (JEN1_buffer_t *b = list->first; b;) {
        JEN1_buffer_t *next = b->chain;
        b->chain = nullptr;
        JEN1_FreeBuffer(b);
        b = next;
    }
    list->first = list->last = nullptr;
}

JVO_API int JQTR0_FillFrag(const rpc__pkt_hdr_t *whole, uint32_t whole_length, uint32_t fragnum, uint32_t fragsize,
                           rpc__pkt_hdr_t *destination)
{
    memcpy(destination, whole, JQTR_HDR_SIZE);
    uint64_t offset = (uint64_t)fragnum * fragsize;
    uint64_t remaining = offset < whole_length ? whole_length - offset : 0;
    bool last = fragsize >= remaining;
    uint32_t n = last ? (uint32_t)remaining : fragsize;
    destination->flags |= last ? (JQTR_PF_FRAG | JQTR_PF_LASTFRAG) : JQTR_PF_FRAG;
    destination->len = (uint16_t)n;
    destination->fragnum = (uint16_t)fragnum;
    if (n)
        memcpy(reinterpret_cast<uint8_t *>(destination) + JQTR_HDR_SIZE,
               reinterpret_cast<const uint8_t *>(whole) + JQTR_HDR_SIZE + offset, n);
    return last;
}

JVO_API int JQTR0_ProcessFACK(JQTR_blast_t *blast, uint32_t acknowledged, uint32_t current)
{
    RAS1_ENTRY();
    if (acknowledged == 0xFFFF && current > 0)
        RAS1_RETURN(1);
    if (acknowledged != 0xFFFF && acknowledged + 1 < current)
        RAS1_RETURN(1);
    bool bad = acknowledged == 0xFFFF || acknowledged + 1 < current + blast->per_blast;
    RAS1_PRINTF(RAS1_INPUT, "rcvd=%3lu, curr=%3lu, bad=%d\n", (unsigned long)acknowledged, (unsigned long)current,
                bad ? 1 : 0);
    blast->bad = (uint16_t)(blast->bad - ((blast->history >> 15) & 1) + (bad ? 1 : 0));
    blast->history = (uint16_t)(blast->history << 1 | (bad ? 1 : 0));
    if (blast->bad > 1) {
        blast->history = 0;
        blast->bad = 0;
        blast->per_blast = blast->per_blast > 1 ? (uint16_t)(blast->per_blast / 2) : 1;
        RAS1_PRINTF(RAS1_STATE, "Pkts/blast reduced to %u, frag=%u\n", (unsigned)blast->per_blast,
                    (unsigned)acknowledged);
    }
    RAS1_RETURN(0);
}

JVO_API int JQTR0_Send(JEN1_ccb_t *ccb, rpc__pkt_hdr_t *p)
{
    RAS1_ENTRY();
    uint32_t length = JQTR_HDR_SIZE + p->len + ((p->flags & JQTR_PF_FORWARDED) ? (uint32_t)JQTR_FORWARD_SIZE : 0u);
    memcpy(p->drep, local_drep, 4);
    uint32_t st = JEN1_Send(ccb, p, length);
    if (st == JEN1_STC_NOTREADY)
        RAS1_RETURN(1);
    if (st != 0)
        RAS1_RETURN(-1);
    sent_count.fetch_add(1, std::memory_order_relaxed);
    if (RAS1_ON(RAS1_OUTPUT)) {
        if (RAS1_ON(RAS1_DETAIL))
            JQTR0_DumpPacketHdr(RAS1__scope.epb(), __LINE__, p, ccb);
        else
            trace_line(RAS1__scope.epb(), __LINE__, "%s %04X/%lu.%lu (%d): %s[%lu]\n", p, length, ccb);
    }
    RAS1_RETURN(0);
}

JVO_API void JQTR0_DumpPacketHdr(RAS1_epb_t *epb, uint32_t line, const rpc__pkt_hdr_t *p, JEN1_ccb_t *ccb)
{
    BSS1_format_t *s = nullptr;
    if (RAS1_BeginFormat(epb, line, RAS1_REC_FORMAT, &s) != 0 || !s)
        return;
    char peer[256];
    uint32_t port;
    peer_text(ccb, peer, sizeof peer, &port);
    char act[UUID_TEXT_LENGTH + 1], itf[UUID_TEXT_LENGTH + 1], obj[UUID_TEXT_LENGTH + 1];
    uuid__encode(&p->actuid, act);
    uuid__encode(&p->if_id, itf);
    uuid__encode(&p->object, obj);
    BSS1_PrintFormat(s, "%s[%ld]\n", peer, (long)port);
    BSS1_PrintFormat(s, "%12s%02X-%-9s%12s%02X%10s%12s%-12d\n", "pkt type: ", p->ptype, JQTR0_PacketName(p->ptype),
                     "flags: ", p->flags, "", "rpc vers: ", p->rpc_vers);
    BSS1_PrintFormat(s, "%12s%-12d%12s%-12d%12s%-12d\n", "int rep: ", p->drep[0] >> 4, "char rep: ", p->drep[0] & 0x0F,
                     "flt rep: ", p->drep[1] & 0x0F);
    BSS1_PrintFormat(s, "%12s%08lX%4s%12s%-12ld%12s%-12ld\n", "svr btim: ", (unsigned long)p->server_boot, "",
                     "int vers: ", (long)p->if_vers, "op num: ", (long)p->opnum);
    BSS1_PrintFormat(s, "%12s%-12ld%12s%-12ld%12s%-12ld\n", "seq num: ", (long)p->seq, "frag num: ", (long)p->fragnum,
                     "body len: ", (long)p->len);
    BSS1_PrintFormat(s, "%12s%-36s%12s%04X\n", "act UUID: ", act, "act hint: ", p->ahint);
    BSS1_PrintFormat(s, "%12s%-36s%12s%04X\n", "int UUID: ", itf, "int hint: ", p->ihint);
    BSS1_PrintFormat(s, "%12s%-36s%12s%p\n", "obj UUID: ", obj, "circuit: ", (void *)ccb);
    BSS1_EndFormat(s);
}

JVO_API const char *JQTR0_UUID2String(const uuid__t *uuid)
{
    static thread_local char text[UUID_TEXT_LENGTH + 1];
    uuid__encode(uuid, text);
    return text;
}

JVO_API const char *JQTR0_ActSeqString(const rpc__pkt_hdr_t *p)
{
    static thread_local char text[UUID_TEXT_LENGTH + 32];
    char act[UUID_TEXT_LENGTH + 1];
    uuid__encode(&p->actuid, act);
    snprintf(text, sizeof text, "%s, %lu.%u", act, (unsigned long)p->seq, (unsigned)p->fragnum);
    return text;
}

JVO_API void JQTR0_Counters(JQTR_counters_t *out)
{
    out->received = received_count.load(std::memory_order_relaxed);
    out->sent = sent_count.load(std::memory_order_relaxed);
    out->duplicates = duplicate_count.load(std::memory_order_relaxed);
}
