// Transport addresses: a protocol number (absent for ip.udp) followed by the
// family's common form. Every operation first internalises the address
// (JEN1I_Internalize): resolves its protocol to the registry records and
// converts the common form into the family's native form in a working
// record. On that rest the conversions between texts and addresses, the
// comparison and editing of addresses, the interior/exterior query and the
// list of local interfaces.
//
// Address texts: [protseq ':'] ( name | '#' numeric | '(' numeric ')' ) ['[' endpoint ']'].
// The endpoint is never part of an output text; it is returned apart.
#include "jen0.h"
#include <stdlib.h>
#include <string.h>

RAS1_UNIT("JEN1", "1.1");

namespace {

// The last vector of a family's chain is the family's own one.
const JEN0_avtcopy_t *last_of(const JEN0_avtcopy_t *c)
{
    while (c->next)
        c = c->next;
    return c;
}

void put_protocol(void *address, uint16_t protocol) { memcpy(address, &protocol, 2); }

uint32_t decimal(const char *p, uint32_t n)
{
    uint32_t v = 0;
    for (uint32_t i = 0; i < n && p[i] >= '0' && p[i] <= '9'; ++i)
        v = v * 10u + (uint32_t)(p[i] - '0');
    return v;
}

} // namespace

uint32_t JEN1I_Internalize(JEN1_iaddr_t *ia, const void *address, uint32_t length, uint32_t options)
{
    RAS1_ENTRY();
    memset(ia, 0, sizeof *ia);
    uint16_t protseq = (uint16_t)(options & 0xFFFF);
    if (!protseq) {
        if (length < 2)
            RAS1_RETURN(JEN0_CODE_IF(RAS1_STATE, JEN1_STC_INVALIDLENGTH));
        memcpy(&protseq, address, 2);
    }
    protseq &= 0x7F;
    if (RAS1_ON(RAS1_INPUT) && RAS1_ON(RAS1_DETAIL))
        RAS1_Printf(RAS1__scope.epb(), __LINE__, "iOpt=0x%08X, Protseq=0x%04X\n", options, protseq);
    uint32_t st = JEN1I_Resolve(protseq, &ia->icb, &ia->tcb, &ia->fcb);
    if (st)
        RAS1_RETURN(st);
    if (options & JEN1_INT_USABLE) {
        if (!ia->tcb)
            RAS1_RETURN(JEN0_CODE_IF(RAS1_STATE, JEN1_STC_PROTSEQMETHODINVALID));
        if (JEN0_TcbFlags(ia->tcb) & JEN0_TCB_DISABLED)
            RAS1_RETURN(JEN0_CODE_IF(RAS1_STATE, JEN1_STC_TRANSPORTDISABLED));
        if ((st = JEN1I_OpenTransportProvider(JEN1I_LocateSDB(0), ia->tcb)) != 0)
            RAS1_RETURN(JEN0_CODE_IF(RAS1_STATE, st));
    }
    ia->protocol = protseq;
    ia->prefix = JEN1I_LocateSDB(0)->prefix[protseq];
    const JEN1_avt_t *avt = JEN0_HeadAVT(ia->fcb);
    uint32_t common = length >= ia->prefix ? length - ia->prefix : 0;
    if (common < avt->min_common || length < avt->min_common) {
        if (RAS1_ON(RAS1_DETAIL))
            RAS1_Printf(RAS1__scope.epb(), __LINE__, "extLen=%u, MinSock=%u\n", common, avt->min_common);
        RAS1_RETURN(JEN0_CODE_IF(RAS1_STATE, JEN1_STC_BUFTOOSMALL));
    }
    if (common > avt->max_common) {
        if (options & JEN1_INT_CAPACITY) {
            common = avt->max_common;
        } else {
            if (RAS1_ON(RAS1_DETAIL))
                RAS1_Printf(RAS1__scope.epb(), __LINE__, "extLen=%u, MaxSock=%u\n", common, avt->max_common);
            RAS1_RETURN(JEN0_CODE(JEN1_STC_BUFTOOLARGE));
        }
    }
    ia->common.length = common;
    ia->common.address = const_cast<uint8_t *>(static_cast<const uint8_t *>(address)) + ia->prefix;
    if (options & JEN1_INT_ZERO)
        memset(ia->common.address, 0, common);
    ia->native.length = sizeof ia->buffer;
    ia->native.address = ia->buffer;
    st = avt->to_native ? avt->to_native(&ia->native, &ia->common) : JEN1_STC_FUNCTIONUNAVAILABLE;
    if (RAS1_ON(RAS1_OUTPUT) && RAS1_ON(RAS1_DETAIL)) {
        RAS1_Dump(RAS1__scope.epb(), __LINE__, ia->native.address, ia->native.length, "bufInt");
        RAS1_Dump(RAS1__scope.epb(), __LINE__, ia->common.address, ia->common.length, "bufExt");
    }
    RAS1_RETURN(st);
}

uint32_t JEN0_ExternalAddress(const JEN1_avt_t *avt, uint16_t protocol, uint32_t prefix, JEN1_caddr_t *native,
                              void *out, uint32_t *length)
{
    if (*length < prefix)
        return JEN1_STC_BUFTOOSMALL;
    JEN1_caddr_t common = {*length - prefix, static_cast<uint8_t *>(out) + prefix};
    if (!avt->to_common)
        return JEN1_STC_FUNCTIONUNAVAILABLE;
    uint32_t st = avt->to_common(&common, native);
    if (st)
        return st;
    if (prefix)
        put_protocol(out, protocol);
    *length = common.length + prefix;
    return 0;
}

JVO_API uint32_t JEN1_StringToAddress(uint16_t protseq, const char *text, uint32_t textlen, uint32_t dflt_endpoint,
                                      void *address, uint32_t *length)
{
    RAS1_ENTRY();
    if (!text || !address || !length)
        RAS1_RETURN(JEN0_CODE(JEN1_STC_ARGUMENTINCONSISTENCY));
    if (RAS1_ON(RAS1_INPUT) && RAS1_ON(RAS1_DETAIL))
        RAS1_Dump(RAS1__scope.epb(), __LINE__, text, textlen, "Input string is '%.*s' (%u)\n", (int)textlen, text,
                  protseq);
    JEN0_sdb_t *sdb = JEN0_SDB();
    const char *part = text;
    uint32_t partlen = textlen;
    if (!protseq) {
        const char *colon = static_cast<const char *>(memchr(text, ':', textlen));
        if (!colon) {
            if (!sdb->transport_list)
                RAS1_RETURN(JEN0_CODE(JEN1_STC_PROTSEQFAMILYINVALID));
            protseq = sdb->transport_list->number;
        } else if (colon == text) {
            RAS1_RETURN(JEN0_CODE(JEN1_STC_INVALIDNAMEFORMAT));
        } else {
            protseq = JEN1I_ProtseqFromString(sdb, text, (uint32_t)(colon - text));
            if (!protseq)
                RAS1_RETURN(JEN0_CODE(JEN1_STC_INVALIDFAMILY));
            part = colon + 1;
            partlen = textlen - (uint32_t)(colon - text) - 1;
        }
    }
    memset(address, 0, *length);
    JEN1_iaddr_t ia;
    uint32_t st = JEN1I_Internalize(&ia, address, *length, protseq | JEN1_INT_ZERO | JEN1_INT_CAPACITY);
    if (st)
        RAS1_RETURN(st);

    if (partlen > 0) {
        const JEN0_avtcopy_t *chain;
        const char *name = part;
        uint32_t namelen = partlen;
        const char *search = part;
        uint32_t searchlen = partlen;
        bool named = false;
        if (part[0] == '#' || part[0] == '(') {
            chain = last_of(JEN0_Chain(ia.fcb));
            if (partlen <= (part[0] == '#' ? 1u : 2u))
                RAS1_RETURN(JEN0_CODE(JEN1_STC_BUFTOOSMALL));
            name = part + 1;
            namelen = partlen - 1;
            search = name;
            searchlen = namelen;
            if (part[0] == '(') {
                const char *close = static_cast<const char *>(memchr(name, ')', namelen));
                if (!close)
                    RAS1_RETURN(JEN0_CODE(JEN1_STC_INVALIDNAMEFORMAT));
                search = close + 1;
                searchlen = namelen - (uint32_t)(close - name) - 1;
                namelen = (uint32_t)(close - name);
            } else {
                named = true;
            }
        } else {
            if (ia.tcb && (st = JEN1I_OpenTransportProvider(sdb, ia.tcb)) != 0)
                RAS1_RETURN(st);
            chain = JEN0_Chain(ia.fcb);
            named = true;
        }
        uint32_t endpoint = 0;
        if (searchlen > 2) {
            const char *open = static_cast<const char *>(memchr(search, '[', searchlen));
            if (!open) {
                endpoint = dflt_endpoint;
            } else {
                uint32_t inside = searchlen - (uint32_t)(open - search) - 1;
                if (search[searchlen - 1] != ']' || inside < 2 || inside > 11)
                    RAS1_RETURN(JEN0_CODE(JEN1_STC_INVALIDNAMEFORMAT));
                endpoint = decimal(open + 1, inside - 1);
                if (named)
                    namelen = (uint32_t)(open - name);
            }
        }
        RAS1_DUMP(RAS1_INPUT, name, namelen, "name to be converted");
        st = JEN1_STC_FUNCTIONUNAVAILABLE;
        const JEN0_avtcopy_t *used = nullptr;
        for (const JEN0_avtcopy_t *c = chain; c; c = c->next) {
            if (!c->avt.from_name) {
                st = JEN1_STC_FUNCTIONUNAVAILABLE;
                continue;
            }
            ia.native.length = sizeof ia.buffer;
            st = c->avt.from_name(&c->avt, name, namelen, &ia.native);
            if (st == 0) {
                used = c;
                break;
            }
        }
        if (!used)
            RAS1_RETURN(JEN0_CODE(st));
        if (endpoint && used->avt.set_endpoint)
            used->avt.set_endpoint(&ia.native, endpoint);
        if (!used->avt.to_common)
            RAS1_RETURN(JEN0_CODE(JEN1_STC_FUNCTIONUNAVAILABLE));
        if ((st = used->avt.to_common(&ia.common, &ia.native)) != 0)
            RAS1_RETURN(JEN0_CODE(st));
    }
    put_protocol(address, ia.protocol);
    *length = ia.common.length + ia.prefix;
    RAS1_RETURN(0u);
}

uint32_t JEN1I_ToString(const void *address, uint32_t length, char *text, uint32_t *textlen, uint32_t *endpoint,
                        int numeric)
{
    RAS1_ENTRY();
    if (!address || !text || !textlen)
        RAS1_RETURN(JEN0_CODE(JEN1_STC_ARGUMENTINCONSISTENCY));
    RAS1_DUMP(RAS1_INPUT, address, length, "buffer length=%u\n", *textlen);
    JEN0_sdb_t *sdb = JEN0_SDB();
    JEN1_iaddr_t ia;
    uint32_t st = JEN1I_Internalize(&ia, address, length, 0);
    if (st)
        RAS1_RETURN(st);
    uint32_t capacity = *textlen;
    uint32_t pos = capacity;
    JEN0_fcb_t *fcb;
    if ((st = JEN1I_ProtseqToString(sdb, &fcb, ia.protocol, text, &pos)) != 0)
        RAS1_RETURN(st);
    uint32_t ep = 0;
    const JEN1_avt_t *head = JEN0_HeadAVT(ia.fcb);
    if (head->inq_endpoint)
        head->inq_endpoint(&ia.native, &ep);
    if (endpoint)
        *endpoint = ep;
    if (capacity < pos + 3 + (numeric ? 2u : 0u))
        RAS1_RETURN(JEN0_CODE(JEN1_STC_BUFTOOSMALL));
    text[pos++] = ':';
    const JEN0_avtcopy_t *c;
    if (!numeric) {
        if (ia.tcb && (st = JEN1I_OpenTransportProvider(sdb, ia.tcb)) != 0)
            RAS1_RETURN(st);
        c = JEN0_Chain(ia.fcb);
    } else {
        c = last_of(JEN0_Chain(ia.fcb));
    }
    bool paren = false;
    uint32_t start = pos;
    for (;;) {
        if (!c->avt.to_name)
            RAS1_RETURN(JEN0_CODE(JEN1_STC_FUNCTIONUNAVAILABLE));
        pos = start;
        paren = false;
        if (numeric) {
            if (ia.fcb->index == 2 && !(sdb->flags & JEN0_SDB_NEWRAWIP4)) {
                text[pos++] = '#';
            } else {
                text[pos++] = '(';
                paren = true;
            }
        }
        // The closing parenthesis and the NUL must fit behind the name.
        uint32_t room = capacity - pos - (paren ? 1 : 0);
        uint32_t n = room;
        st = c->avt.to_name(&ia.native, text + pos, &n);
        if (st == 0 && n < room) {
            pos += n;
            break;
        }
        if (st == 0)
            st = JEN1_STC_BUFTOOSMALL;
        if (!c->next || numeric)
            RAS1_RETURN(JEN0_CODE_IF(RAS1_STATE, st));
        numeric = 1;
        c = last_of(c);
    }
    if (paren)
        text[pos++] = ')';
    text[pos] = 0;
    *textlen = pos;
    RAS1_RETURN(0u);
}

JVO_API uint32_t JEN1_AddressToString(const void *address, uint32_t length, char *text, uint32_t *textlen,
                                      uint32_t *endpoint)
{
    return JEN1I_ToString(address, length, text, textlen, endpoint, 1);
}

JVO_API uint32_t JEN1_AddressToName(const void *address, uint32_t length, char *text, uint32_t *textlen,
                                    uint32_t *endpoint)
{
    uint32_t capacity = *textlen;
    uint32_t st = JEN1I_ToString(address, length, text, textlen, endpoint, 0);
    if (st) {
        *textlen = capacity;
        st = JEN1I_ToString(address, length, text, textlen, endpoint, 1);
    }
    return st;
}

JVO_API uint32_t JEN1_AddressCompare(const void *a, uint32_t alen, const void *b, uint32_t blen, uint32_t mask)
{
    RAS1_ENTRY();
    JEN1_iaddr_t x, y;
    uint32_t st = JEN1I_Internalize(&x, a, alen, 0);
    if (st)
        RAS1_RETURN(st);
    if ((st = JEN1I_Internalize(&y, b, blen, 0)) != 0)
        RAS1_RETURN(st);
    if (x.tcb != y.tcb)
        RAS1_RETURN(JEN0_CODE_IF(RAS1_DETAIL, JEN1_STC_NOTEQUAL));
    const JEN1_avt_t *avt = JEN0_HeadAVT(x.fcb);
    if (avt->compare)
        RAS1_RETURN(avt->compare(&x.native, &y.native, mask));
    if (x.native.length != y.native.length || memcmp(x.native.address, y.native.address, x.native.length) != 0)
        RAS1_RETURN(JEN0_CODE_IF(RAS1_DETAIL, JEN1_STC_NOTEQUAL));
    RAS1_RETURN(0u);
}

JVO_API uint32_t JEN1_ExtractEndpoint(const void *address, uint32_t length, uint32_t *endpoint)
{
    RAS1_ENTRY();
    JEN1_iaddr_t ia;
    uint32_t st = JEN1I_Internalize(&ia, address, length, 0);
    if (st)
        RAS1_RETURN(st);
    const JEN1_avt_t *avt = JEN0_HeadAVT(ia.fcb);
    if (!avt->inq_endpoint)
        RAS1_RETURN(JEN0_CODE(JEN1_STC_FUNCTIONUNAVAILABLE));
    RAS1_RETURN(avt->inq_endpoint(&ia.native, endpoint));
}

JVO_API uint32_t JEN1_SetEndpoint(void *address, uint32_t *length, uint32_t endpoint)
{
    RAS1_ENTRY();
    JEN1_iaddr_t ia;
    uint32_t st = JEN1I_Internalize(&ia, address, *length, JEN1_INT_CAPACITY);
    if (st)
        RAS1_RETURN(st);
    const JEN1_avt_t *avt = JEN0_HeadAVT(ia.fcb);
    if (!avt->set_endpoint || !avt->to_common)
        RAS1_RETURN(JEN0_CODE(JEN1_STC_FUNCTIONUNAVAILABLE));
    if ((st = avt->set_endpoint(&ia.native, endpoint)) != 0 || (st = avt->to_common(&ia.common, &ia.native)) != 0)
        RAS1_RETURN(JEN0_CODE(st));
    put_protocol(address, ia.protocol);
    *length = ia.common.length + ia.prefix;
    RAS1_RETURN(0u);
}

namespace {
// Copies the address part of src's native form into dst's transport address.
uint32_t move_interface(const void *src, uint32_t srclen, void *dst, uint32_t *dstlen)
{
    RAS1_ENTRY_NAMED("JEN1I_MoveInterface");
    JEN1_iaddr_t s, d;
    uint32_t st = JEN1I_Internalize(&s, src, srclen, 0);
    if (st)
        RAS1_RETURN(st);
    if ((st = JEN1I_Internalize(&d, dst, *dstlen, s.protocol | JEN1_INT_CAPACITY)) != 0)
        RAS1_RETURN(st);
    const JEN1_avt_t *avt = JEN0_HeadAVT(d.fcb);
    if (!avt->copy || !avt->to_common)
        RAS1_RETURN(JEN0_CODE(JEN1_STC_FUNCTIONUNAVAILABLE));
    if ((st = avt->copy(&d.native, &s.native, JEN1_MASK_ADDRESS)) != 0 ||
        (st = avt->to_common(&d.common, &d.native)) != 0)
        RAS1_RETURN(JEN0_CODE(st));
    put_protocol(dst, s.protocol);
    *dstlen = d.common.length + d.prefix;
    RAS1_RETURN(0u);
}
} // namespace

JVO_API uint32_t JEN1_ExtractInterface(const void *address, uint32_t length, void *iface, uint32_t *ifacelen)
{
    return move_interface(address, length, iface, ifacelen);
}

JVO_API uint32_t JEN1_SetInterface(void *address, uint32_t *length, const void *iface, uint32_t ifacelen)
{
    return move_interface(iface, ifacelen, address, length);
}

JVO_API uint32_t JEN1_Normalize(void *address, uint32_t length)
{
    RAS1_ENTRY();
    JEN1_iaddr_t ia;
    uint32_t st = JEN1I_Internalize(&ia, address, length, 0);
    if (st)
        RAS1_RETURN(st);
    const JEN1_avt_t *avt = JEN0_HeadAVT(ia.fcb);
    if (avt->options)
        avt->options(&ia.native, JEN1_AOPT_NORMALIZE, nullptr);
    if (!avt->to_common)
        RAS1_RETURN(JEN0_CODE(JEN1_STC_FUNCTIONUNAVAILABLE));
    if ((st = avt->to_common(&ia.common, &ia.native)) != 0)
        RAS1_RETURN(JEN0_CODE(st));
    if (ia.prefix)
        put_protocol(address, ia.protocol);
    RAS1_RETURN(0u);
}

JVO_API uint32_t JEN1_QueryAddress(const void *address, uint32_t length, void *record, uint32_t reclen)
{
    RAS1_ENTRY();
    if (!record || reclen == 0)
        RAS1_RETURN(JEN0_CODE(JEN1_STC_ARGUMENTINCONSISTENCY));
    memset(record, 0, reclen);
    if (reclen < 4)
        RAS1_RETURN(JEN0_CODE_IF(RAS1_DETAIL, JEN1_STC_BUFTOOSMALL));
    uint8_t *rec = static_cast<uint8_t *>(record);
    uint32_t size = sizeof(JEN1_queryaddr_t);
    memcpy(rec, &size, 4);
    JEN1_iaddr_t ia;
    uint32_t st = JEN1I_Internalize(&ia, address, length, 0);
    if (st)
        RAS1_RETURN(st);
    JEN0_tcb_t *tcb = ia.tcb;
    uint8_t interior_buf[128], exterior_buf[128];
    JEN1_caddr_t interior = ia.native, exterior = ia.native;
    if (tcb->tvt->setup && tcb->tvt->localize) {
        JEN1_th_t th = tcb->th;
        JEN1_cth_t cth = {};
        if ((st = tcb->tvt->setup(&th, &cth, &ia.native)) != 0)
            RAS1_RETURN(st);
        memcpy(interior_buf, ia.buffer, sizeof interior_buf);
        memcpy(exterior_buf, ia.buffer, sizeof exterior_buf);
        interior = {ia.native.length, interior_buf};
        exterior = {ia.native.length, exterior_buf};
        if ((st = tcb->tvt->localize(&th, &cth, &interior, 4, 0)) != 0)
            RAS1_RETURN(st);
        if ((st = tcb->tvt->localize(&th, &cth, &exterior, 3, 0)) != 0)
            RAS1_RETURN(st);
    }
    const JEN1_avt_t *avt = &__atomic_load_n(&tcb->avt, __ATOMIC_ACQUIRE)->avt;
    uint32_t prefix = JEN1I_LocateSDB(0)->prefix[tcb->proto->number];
    if (reclen >= offsetof(JEN1_queryaddr_t, interior)) {
        uint32_t n = 128;
        if ((st = JEN0_ExternalAddress(avt, tcb->proto->number, prefix, &exterior, rec + 4, &n)) != 0)
            RAS1_RETURN(JEN0_CODE(st));
        memcpy(rec + offsetof(JEN1_queryaddr_t, exterior_length), &n, 4);
    }
    if (reclen >= sizeof(JEN1_queryaddr_t)) {
        uint32_t n = 128;
        if ((st = JEN0_ExternalAddress(avt, tcb->proto->number, prefix, &interior, rec + 136, &n)) != 0)
            RAS1_RETURN(JEN0_CODE(st));
        memcpy(rec + offsetof(JEN1_queryaddr_t, interior_length), &n, 4);
    }
    RAS1_RETURN(0u);
}

JVO_API uint32_t JEN1_EnumInterfaces(uint32_t *count, uint16_t *array)
{
    RAS1_ENTRY();
    if (!count || *count == 0 || !array)
        RAS1_RETURN(JEN0_CODE(JEN1_STC_ARGUMENTINCONSISTENCY));
    JEN0_sdb_t *sdb = JEN0_SDB();
    for (JEN0_tcb_t *t = sdb->transport_list; t; t = t->next)
        JEN1I_OpenTransportProvider(sdb, t);
    uint32_t total = sdb->interface_count;
    uint32_t n = *count < total ? *count : total;
    for (uint32_t k = 0; k < n; ++k)
        array[k] = sdb->icb[k + 1].number;
    *count = n;
    RAS1_RETURN(n < total ? JEN0_CODE(JEN1_STC_BUFTOOSMALL) : 0u);
}
