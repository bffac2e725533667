// The registry of address families, protocols and transports, and the
// protocol sequence numbers that name them. A family registers under a small
// index with its address vector; a protocol comes into being with its first
// transport; a transport registers its transport, wait and provider vectors
// and is opened lazily, at first use, when its provider creates and numbers
// its interfaces. Also the query and enumeration operations over the registry.
//
// Transport states: registered (not yet opened) --JEN1I_OpenTransportProvider
// ok--> opened (interfaces numbered); any open failure --> disabled, for good.
//
// Design notes
// - Registration is refused once the setup is bound, so every reader after the
//   binding sees a registry that only the lazy opening still changes, and that
//   runs under sdb->open_lock.
// - Registry records are never freed.
#include "jen0.h"
#include <stdlib.h>
#include <stdio.h>
#include <string.h>

RAS1_UNIT("JEN1", "1.1");

namespace {

bool same_name(const char *a, uint32_t alen, const char *b, uint32_t blen)
{
    return alen == blen && (alen == 0 || BSS1_Match(a, b, alen) == 0);
}

bool bound(const JEN0_sdb_t *sdb) { return __atomic_load_n(&sdb->flags, __ATOMIC_ACQUIRE) & JEN0_SDB_BOUND; }

const char impl_ident[] = "JEN transport core, stream jvo-4000 of 2006/01/01, with gateway";

} // namespace

const JEN1_avt_t *JEN0_HeadAVT(const JEN0_fcb_t *fcb) { return &JEN0_Chain(fcb)->avt; }
const JEN1_avt_t *JEN0_OwnAVT(const JEN0_fcb_t *fcb) { return &fcb->own.avt; }

// --- resolution ----------------------------------------------------------------------------

JVO_API uint32_t JEN1I_Resolve(uint16_t protseq, JEN0_icb_t **icb, JEN0_tcb_t **tcb, JEN0_fcb_t **fcb)
{
    RAS1_ENTRY();
    JEN0_sdb_t *sdb = JEN1I_LocateSDB(0);
    *icb = nullptr;
    *tcb = nullptr;
    JEN0_fcb_t *f = sdb->families[protseq & 0xF];
    if (fcb)
        *fcb = f;
    if (!f)
        RAS1_RETURN(JEN0_CODE_IF(RAS1_STATE, JEN1_STC_PROTSEQFAMILYINVALID));
    JEN0_proto_t *p = f->protocols[(protseq >> 4) & 7];
    if (!p)
        RAS1_RETURN(JEN0_CODE_IF(RAS1_STATE, JEN1_STC_PROTSEQPROTOCOLINVALID));
    uint32_t method = (protseq >> 7) & 3;
    JEN0_tcb_t *dflt = __atomic_load_n(&p->dflt, __ATOMIC_ACQUIRE);
    JEN0_tcb_t *t = method ? p->method[method - 1] : (dflt ? dflt : p->newest);
    if (!t)
        RAS1_RETURN(JEN0_CODE_IF(RAS1_STATE, JEN1_STC_PROTSEQMETHODINVALID));
    uint32_t iface = protseq >> 9;
    if (iface) {
        uint32_t first = JEN0_FirstIf(t);
        if (first == 0 || iface < first || iface >= first + t->if_count)
            RAS1_RETURN(JEN0_CODE_IF(RAS1_STATE, JEN1_STC_PROTSEQINTERFACEINVALID));
        *icb = &sdb->icb[iface];
    }
    *tcb = t;
    if (RAS1_ON(RAS1_STATE) && RAS1_ON(RAS1_DETAIL))
        RAS1_Printf(RAS1__scope.epb(), __LINE__, "protseq=%04x, *ppIcb=%p, *ppTcb=%p, *ppFcb=%p\n", protseq,
                    (void *)*icb, (void *)*tcb, (void *)f);
    RAS1_RETURN(0u);
}

// --- protocol sequence texts -----------------------------------------------------------------

uint16_t JEN1I_ProtseqFromString(JEN0_sdb_t *sdb, const char *text, uint32_t length)
{
    RAS1_ENTRY();
    if (!text || length == 0)
        RAS1_RETURN((uint16_t)0);
    const char *trans = nullptr;
    uint32_t translen = 0;
    const char *rest = text;
    uint32_t restlen = length;
    if (const char *slash = static_cast<const char *>(memchr(text, '/', length))) {
        trans = text;
        translen = (uint32_t)(slash - text);
        rest = slash + 1;
        restlen = length - translen - 1;
        if (restlen == 0)
            RAS1_RETURN((uint16_t)0);
    }
    const char *fam = rest;
    uint32_t famlen = restlen;
    const char *proto = nullptr;
    uint32_t protolen = 0;
    if (const char *dot = static_cast<const char *>(memchr(rest, '.', restlen))) {
        famlen = (uint32_t)(dot - rest);
        proto = dot + 1;
        protolen = restlen - famlen - 1;
        if (famlen == 0)
            RAS1_RETURN((uint16_t)0);
    }
    if (RAS1_ON(RAS1_DETAIL) && RAS1_ON(RAS1_INPUT))
        RAS1_Printf(RAS1__scope.epb(), __LINE__, "lookup: family(%.*s), protocol(%.*s), transport(%.*s)\n", (int)famlen,
                    fam, (int)protolen, proto ? proto : "", (int)translen, trans ? trans : "");
    for (JEN0_tcb_t *t = sdb->transport_list; t; t = t->next) {
        if (!same_name(t->fcb->name, t->fcb->namelen, fam, famlen))
            continue;
        uint16_t candidate = t->fcb->index;
        if (protolen) {
            if (!same_name(t->proto->name, t->proto->namelen, proto, protolen))
                continue;
            candidate = t->proto->number;
        }
        if (!trans)
            RAS1_RETURN(candidate);
        if (!same_name(t->name, t->namelen, trans, translen))
            continue;
        RAS1_RETURN(t->number);
    }
    RAS1_RETURN((uint16_t)0);
}

JVO_API uint32_t JEN1_StringToProtseq(const char *text, uint32_t length, uint16_t *protseq)
{
    RAS1_ENTRY();
    uint16_t n = JEN1I_ProtseqFromString(JEN0_SDB(), text, length);
    if (protseq)
        *protseq = n;
    RAS1_RETURN(n ? 0u : JEN0_CODE(JEN1_STC_INVALIDFAMILY));
}

uint32_t JEN1I_ProtseqToString(JEN0_sdb_t *sdb, JEN0_fcb_t **fcbout, uint16_t protseq, char *buffer, uint32_t *length)
{
    RAS1_ENTRY();
    JEN0_fcb_t *f = sdb->families[protseq & 0xF];
    if (!f)
        RAS1_RETURN(JEN0_CODE_IF(RAS1_DETAIL, JEN1_STC_PROTSEQFAMILYINVALID));
    JEN0_proto_t *p = f->protocols[(protseq >> 4) & 7];
    if (!p)
        RAS1_RETURN(JEN0_CODE(JEN1_STC_PROTSEQPROTOCOLINVALID));
    uint32_t need = f->namelen + 1 + p->namelen;
    if (*length < need)
        RAS1_RETURN(JEN0_CODE(JEN1_STC_BUFTOOSMALL));
    memcpy(buffer, f->name, f->namelen);
    buffer[f->namelen] = '.';
    memcpy(buffer + f->namelen + 1, p->name, p->namelen);
    if (*length > need)
        buffer[need] = 0;
    *length = need;
    if (fcbout)
        *fcbout = f;
    RAS1_RETURN(0u);
}

JVO_API uint32_t JEN1_ProtseqToString(uint16_t protseq, char *buffer, uint32_t *length)
{
    return JEN1I_ProtseqToString(JEN0_SDB(), nullptr, protseq, buffer, length);
}

// --- registration --------------------------------------------------------------------------------

void JEN1I_MergeAVT(JEN0_sdb_t *sdb, JEN0_avtcopy_t *copy, const JEN1_avt_t *avt, void *context)
{
    JEN1_avt_t &c = copy->avt;
    if (context)
        copy->context = context;
    if (avt->name_context)
        c.name_context = avt->name_context;
    if (avt->min_common > c.min_common)
        c.min_common = avt->min_common;
    if (avt->max_common > c.max_common)
        c.max_common = avt->max_common;
    if (avt->native_len > c.native_len)
        c.native_len = avt->native_len;
    uint32_t m = JEN0_Round8(c.max_common);
    if (m > sdb->common_max)
        sdb->common_max = m;
    uint32_t n = JEN0_Round8(c.native_len);
    if (n > sdb->native_max)
        sdb->native_max = n;
#define MERGE(f)                                                                                                   \
    if (avt->f)                                                                                                    \
    c.f = avt->f
    MERGE(to_native);
    MERGE(to_common);
    MERGE(inq_endpoint);
    MERGE(set_endpoint);
    MERGE(from_name);
    MERGE(to_name);
    MERGE(copy);
    MERGE(compare);
    MERGE(options);
#undef MERGE
}

uint32_t JEN1I_RegisterFamily(JEN0_sdb_t *sdb, uint16_t index, const char *name, void *context, const JEN1_avt_t *avt)
{
    RAS1_ENTRY();
    bss1::guard g(sdb->lock);
    if (bound(sdb))
        RAS1_RETURN(JEN0_CODE(JEN1_STC_SETUPALREADYBOUND));
    if (index >= 16)
        RAS1_RETURN(JEN0_CODE(JEN1_STC_PROTSEQFAMILYINVALID));
    if (!name || !*name || !avt || index == 0)
        RAS1_RETURN(JEN0_CODE(JEN1_STC_MISSINGINFORMATION));
    uint32_t len = (uint32_t)strlen(name);
    for (JEN0_fcb_t *f = sdb->family_list; f; f = f->next) {
        if (!same_name(f->name, f->namelen, name, len))
            continue;
        if (f->index != index)
            RAS1_RETURN(JEN0_CODE(JEN1_STC_ARGUMENTINCONSISTENCY));
        if (avt->native_len > 128) {
            uint32_t fmax = f->own.avt.max_common;
            uint32_t vmax = avt->max_common ? avt->max_common : fmax;
            uint32_t minmax = fmax < vmax ? fmax : vmax;
            uint32_t maxmin = f->chain->avt.min_common > avt->min_common ? f->chain->avt.min_common : avt->min_common;
            if (maxmin > minmax)
                RAS1_RETURN(JEN0_CODE(JEN1_STC_ARGUMENTRANGE));
        }
        JEN1I_MergeAVT(sdb, f->chain, avt, context);
        RAS1_RETURN(0u);
    }
    if (sdb->families[index])
        RAS1_RETURN(JEN0_CODE(JEN1_STC_DUPLICATEINFORMATION));
    if (avt->min_common > avt->max_common || avt->max_common == 0)
        RAS1_RETURN(JEN0_CODE(JEN1_STC_ARGUMENTRANGE));
    JEN0_fcb_t *f = static_cast<JEN0_fcb_t *>(calloc(1, sizeof(JEN0_fcb_t) + len + 1));
    if (!f)
        RAS1_RETURN(JEN0_CODE(JEN1_STC_NOMEMORY));
    char *text = reinterpret_cast<char *>(f + 1);
    memcpy(text, name, len);
    BSS1_ToLower(text, len);
    f->name = text;
    f->namelen = len;
    f->index = index;
    f->chain = &f->own;
    f->own.avt.max_common = avt->max_common;
    JEN1I_MergeAVT(sdb, &f->own, avt, context);
    sdb->families[index] = f;
    f->next = sdb->family_list;
    sdb->family_list = f;
    ++sdb->family_count;
    RAS1_RETURN(0u);
}

JVO_API uint32_t JEN1_RegisterFamily(uint16_t index, const char *name, void *context, const JEN1_avt_t *avt)
{
    return JEN1I_RegisterFamily(JEN1I_LocateSDB(0), index, name, context, avt);
}

JVO_API uint32_t JEN1_RegisterTransport(uint16_t protocol, const char *protoname, const char *transname, void *context,
                                        const JEN1_avt_t *own, const JEN1_tvt_t *tvt, const JEN1_wvt_t *wvt,
                                        const JEN1_pvt_t *pvt)
{
    RAS1_ENTRY();
    JEN0_sdb_t *sdb = JEN1I_LocateSDB(0);
    bss1::guard g(sdb->lock);
    if (bound(sdb))
        RAS1_RETURN(JEN0_CODE(JEN1_STC_SETUPALREADYBOUND));
    uint32_t findex = protocol & 0xF;
    if (findex == 0)
        RAS1_RETURN(JEN0_CODE(JEN1_STC_ARGUMENTINCONSISTENCY));
    JEN0_fcb_t *f = sdb->families[findex];
    if (!f)
        RAS1_RETURN(JEN0_CODE(JEN1_STC_PROTSEQFAMILYINVALID));
    if (!protoname || !transname || !tvt || !wvt || !pvt)
        RAS1_RETURN(JEN0_CODE(JEN1_STC_MISSINGINFORMATION));
    uint32_t pindex = (protocol >> 4) & 7;
    uint32_t pnamelen = (uint32_t)strlen(protoname);
    uint32_t tnamelen = (uint32_t)strlen(transname);
    JEN0_proto_t *p = f->protocols[pindex];
    if (p) {
        if (!same_name(p->name, p->namelen, protoname, pnamelen))
            RAS1_RETURN(JEN0_CODE(JEN1_STC_PROTSEQINCONSISTENT));
        for (JEN0_tcb_t *t = p->newest; t; t = t->next_proto)
            if (t->tvt->deref != tvt->deref)
                JEN0_CODE(JEN1_STC_DEREFVALUEINCONSISTENT);
        if (p->methods >= 3)
            RAS1_RETURN(JEN0_CODE(JEN1_STC_TOOMANYMETHODS));
    }
    uint32_t wi = 0;
    while (wi < sdb->wvt_count && sdb->wvts[wi] != wvt)
        ++wi;
    if (wi == sdb->wvt_count) {
        if (sdb->wvt_count >= 128)
            RAS1_RETURN(JEN0_CODE(JEN1_STC_TOOMANY));
        sdb->wvts[sdb->wvt_count++] = wvt;
        if (JEN0_Round8(wvt->work_fixed) > sdb->wait_fixed_max)
            sdb->wait_fixed_max = JEN0_Round8(wvt->work_fixed);
        if (JEN0_Round8(wvt->work_entry) > sdb->wait_entry_max)
            sdb->wait_entry_max = JEN0_Round8(wvt->work_entry);
    }

    size_t size = sizeof(JEN0_tcb_t) + (own ? sizeof(JEN0_avtcopy_t) : 0) +
                  (p ? 0 : sizeof(JEN0_proto_t) + pnamelen + 1) + tnamelen + 1;
    uint8_t *mem = static_cast<uint8_t *>(calloc(1, size));
    if (!mem)
        RAS1_RETURN(JEN0_CODE(JEN1_STC_NOMEMORY));
    JEN0_tcb_t *t = reinterpret_cast<JEN0_tcb_t *>(mem);
    mem += sizeof(JEN0_tcb_t);
    if (own) {
        t->own = reinterpret_cast<JEN0_avtcopy_t *>(mem);
        mem += sizeof(JEN0_avtcopy_t);
        *t->own = *f->chain;
        t->own->next = nullptr;
        JEN1I_MergeAVT(sdb, t->own, own, context);
    }
    const JEN1_avt_t &head = f->chain->avt;
    uint32_t slot = JEN0_Round8(head.max_common > head.native_len ? head.max_common : head.native_len);
    if (!p) {
        p = reinterpret_cast<JEN0_proto_t *>(mem);
        mem += sizeof(JEN0_proto_t);
        char *name = reinterpret_cast<char *>(mem);
        mem += pnamelen + 1;
        memcpy(name, protoname, pnamelen);
        p->name = name;
        p->namelen = pnamelen;
        p->number = (uint16_t)(protocol & 0x7F);
        p->next = sdb->protocol_list;
        sdb->protocol_list = p;
        f->protocols[pindex] = p;
        ++sdb->protocol_count;
        if (RAS1_ON(RAS1_DETAIL | RAS1_OUTPUT))
            RAS1_Printf(RAS1__scope.epb(), __LINE__, "new proto: %d %04X, %p,%p,%p\n", (int)pindex, p->number,
                        (void *)t, (void *)p, (void *)f);
    }
    char *tname = reinterpret_cast<char *>(mem);
    memcpy(tname, transname, tnamelen);

    uint32_t v = JEN0_Round8(sdb->prefix[p->number] ? sdb->prefix[p->number] : 1);
    t->prefix_slot = v;
    t->slot_size = slot;
    t->flags = JEN0_TCB_UNOPENED;
    t->buckets = 1;
    t->proto = p;
    t->fcb = f;
    uint32_t method = p->methods + 1;
    p->methods = method;
    t->number = (uint16_t)(p->number | (method << 7));
    t->next_proto = p->newest;
    p->newest = t;
    p->method[method - 1] = t;
    t->tvt = tvt;
    t->wvt = wvt;
    t->pvt = pvt;
    t->name = tname;
    t->namelen = tnamelen;
    t->wvt_index = wi;
    t->avt = f->chain;
    t->th.tvt = tvt;
    t->th.avt = t->own ? &t->own->avt : nullptr;
    t->th.context = context;
    t->th.protseq = t->number;
    t->th.kind = JEN1_TH_TCB;

    uint32_t m = head.max_common;
    t->endpoint_ext = JEN0_Round8(tvt->endpoint_ext);
    t->wait_ext = JEN0_Round8(wvt->wait_area);
    t->circuit_ext = JEN0_Round8(tvt->circuit_ext);
    t->bcb_extra = t->endpoint_ext + t->wait_ext + 2 * slot + JEN0_Round8(v + m);
    t->ccb_extra = t->circuit_ext + JEN0_Round8(v + m) + slot;

    t->ordinal = sdb->transport_count++;
    t->next = sdb->transport_list;
    sdb->transport_list = t;
    RAS1_RETURN(0u);
}

// --- opening a transport ------------------------------------------------------------------------

JVO_API uint32_t JEN1I_OpenTransportProvider(JEN0_sdb_t *sdb, JEN0_tcb_t *tcb)
{
    RAS1_ENTRY();
    if (__atomic_load_n(&tcb->first_if, __ATOMIC_ACQUIRE))
        RAS1_RETURN(0u);
    bss1::guard g(sdb->open_lock);
    if (tcb->first_if)
        RAS1_RETURN(0u);
    if (JEN0_TcbFlags(tcb) & JEN0_TCB_DISABLED)
        RAS1_RETURN(JEN0_CODE_IF(RAS1_DETAIL, JEN1_STC_TRANSPORTDISABLED));
    uint32_t next = sdb->interface_count + 1;
    uint32_t capacity = 128 - next;
    uint32_t status = 0;
    if (capacity == 0) {
        __atomic_or_fetch(&tcb->flags, JEN0_TCB_DISABLED, __ATOMIC_RELEASE);
        RAS1_RETURN(JEN0_CODE(JEN1_STC_INTERFACELIMITREACHED));
    }
    if (tcb->tvt->flags & JEN1_TVT_MANYCIRCUITS)
        tcb->buckets = 127;
    // Room of the peer hash table: one list head (two pointers) per bucket.
    tcb->bcb_extra += tcb->buckets * (uint32_t)(2 * sizeof(void *));
    if (tcb->if_limit && tcb->if_limit < capacity)
        capacity = tcb->if_limit;
    RAS1_PRINTF(RAS1_STATE, "Transport opening: %s/%s.%s (%04X) %u\n", tcb->name, tcb->fcb->name, tcb->proto->name,
                tcb->number, capacity);
    JEN1_th_t th = tcb->th;
    JEN1_caddr_t *start = &sdb->slots[next];
    JEN1_caddr_t *cursor = start;
    status = tcb->pvt->open(&th, tcb->proto->number, capacity, &cursor);
    if (status) {
        if (RAS1_ON(RAS1_ERROR) && RAS1_ON(RAS1_STATE))
            RAS1_Printf(RAS1__scope.epb(), __LINE__, "Transport failed to open: %s/%s.%s: %08lX\n", tcb->name,
                        tcb->fcb->name, tcb->proto->name, (unsigned long)status);
        __atomic_or_fetch(&tcb->flags, JEN0_TCB_DISABLED, __ATOMIC_RELEASE);
        RAS1_RETURN(status);
    }
    uint32_t count = (uint32_t)(cursor - start);
    if (count == 0) {
        __atomic_or_fetch(&tcb->flags, JEN0_TCB_DISABLED, __ATOMIC_RELEASE);
        RAS1_RETURN(JEN0_CODE_IF(RAS1_STATE, JEN1_STC_NOINTERFACESREGISTERED));
    }
    if (count > capacity) {
        __atomic_or_fetch(&tcb->flags, JEN0_TCB_DISABLED, __ATOMIC_RELEASE);
        RAS1_RETURN(JEN0_CODE(JEN1_STC_INTERFACELIMITEXCEEDED));
    }
    tcb->if_count = count;
    tcb->proto->interfaces += count;
    sdb->interface_count += count;
    if (!tcb->proto->dflt)
        __atomic_store_n(&tcb->proto->dflt, tcb, __ATOMIC_RELEASE);
    for (uint32_t k = next; k < next + count; ++k) {
        sdb->icb[k].slot = &sdb->slots[k];
        sdb->icb[k].number = (uint16_t)(tcb->number | (k << 9));
        sdb->icb[k].tcb = tcb;
        RAS1_DUMP(RAS1_STATE, sdb->slots[k].address, sdb->slots[k].length, "i/f %04X, pIcb=%p", sdb->icb[k].number,
                  (void *)&sdb->icb[k]);
    }
    if (tcb->own && memcmp(&tcb->own->avt, &tcb->fcb->chain->avt, sizeof(JEN1_avt_t)) != 0) {
        tcb->own->next = tcb->fcb->chain;
        __atomic_store_n(&tcb->fcb->chain, tcb->own, __ATOMIC_RELEASE);
        __atomic_store_n(&tcb->avt, tcb->own, __ATOMIC_RELEASE);
    } else {
        __atomic_store_n(&tcb->avt, tcb->fcb->chain, __ATOMIC_RELEASE);
    }
    if (tcb->pool)
        tcb->pool = tcb->pool->next;
    __atomic_and_fetch(&tcb->flags, ~JEN0_TCB_UNOPENED, __ATOMIC_RELEASE);
    RAS1_PRINTF(RAS1_ANY, "Transport opened: %s/%s.%s (%04X) %u %u\n", tcb->name, tcb->fcb->name, tcb->proto->name,
                tcb->number, capacity, count);
    __atomic_store_n(&tcb->first_if, next, __ATOMIC_RELEASE);
    RAS1_RETURN(0u);
}

// --- queries ---------------------------------------------------------------------------------------

JVO_API uint32_t JEN1_QueryProtseq(uint16_t protseq, void *record, uint32_t length)
{
    RAS1_ENTRY();
    if (!record || length == 0)
        RAS1_RETURN(0u);
    JEN0_sdb_t *sdb = JEN0_SDB();
    memset(record, 0, length);
    JEN0_icb_t *icb;
    JEN0_tcb_t *tcb;
    JEN0_fcb_t *fcb;
    uint32_t st = JEN1I_Resolve(protseq, &icb, &tcb, &fcb);
    if (st)
        RAS1_RETURN(st);
    if ((st = JEN1I_OpenTransportProvider(sdb, tcb)) != 0)
        RAS1_RETURN(st);
    if (!icb && JEN0_FirstIf(tcb))
        icb = &sdb->icb[JEN0_FirstIf(tcb)];
    uint8_t *rec = static_cast<uint8_t *>(record);
    uint32_t status = 0;
    auto put = [&](uint32_t offset, uint32_t value) {
        if (length >= offset + 4)
            memcpy(rec + offset, &value, 4);
    };
    if (length < 4)
        status = JEN0_CODE(JEN1_STC_BUFTOOSMALL);
    put(0, (uint32_t)sizeof(JEN1_queryprotseq_t));
    put(4, tcb->proto->interfaces);
    put(8, tcb->proto->methods);
    put(272, tcb->tvt->characteristics);
    if (length >= 144 && icb) {
        uint32_t prefix = sdb->prefix[tcb->proto->number];
        JEN1_caddr_t common = {128 - prefix, rec + 16 + prefix};
        JEN1_caddr_t native = *icb->slot;
        const JEN1_avt_t *avt = &tcb->avt->avt;
        if (avt->to_common && avt->to_common(&common, &native) == 0) {
            put(12, common.length + prefix);
            uint16_t number = tcb->proto->number;
            if (prefix)
                memcpy(rec + 16, &number, 2);
        }
    }
    RAS1_DUMP(RAS1_DETAIL, record, length, "JEN1_queryprotseq_t");
    RAS1_RETURN(status);
}

JVO_API uint32_t JEN1_QueryFamily(uint16_t protseq, const JEN1_avt_t **avt, void **context)
{
    RAS1_ENTRY();
    JEN0_fcb_t *f = JEN0_SDB()->families[protseq & 0xF];
    if (!f)
        RAS1_RETURN(JEN0_CODE(JEN1_STC_PROTSEQFAMILYINVALID));
    if (context)
        *context = JEN0_Chain(f)->context;
    if (avt)
        *avt = &f->own.avt;
    RAS1_RETURN(0u);
}

JVO_API uint32_t JEN1_QueryImplementation(uint32_t length, void *buffer)
{
    RAS1_ENTRY();
    if (!buffer)
        RAS1_RETURN(JEN0_CODE(JEN1_STC_ARGUMENTINCONSISTENCY));
    memset(buffer, 0, length);
    if (length < 4)
        RAS1_RETURN(JEN0_CODE(JEN1_STC_BUFTOOSMALL));
    JEN1_queryimpl_t r{};
    r.size = sizeof r;
    r.version = 4000;
    RAS1_build_t *build = nullptr;
    if (RAS1__module_build)
        RAS1__module_build(&build);
    if (build && build->values >= 17 && build->value) {
        if (build->value[13])
            r.build = (uint32_t)strtoul(build->value[13], nullptr, 10);
        if (build->value[16])
            snprintf(r.driver, sizeof r.driver, "%s", build->value[16]);
    }
    snprintf(r.ident, sizeof r.ident, "%s", impl_ident);
    uint8_t *out = static_cast<uint8_t *>(buffer);
    auto field = [&](size_t offset, const void *src, size_t n) {
        if (length >= offset + n)
            memcpy(out + offset, src, n);
    };
    field(0, &r.size, 4);
    field(4, &r.version, 4);
    field(8, &r.build, 4);
    field(offsetof(JEN1_queryimpl_t, driver), r.driver, sizeof r.driver);
    field(offsetof(JEN1_queryimpl_t, ident), r.ident, sizeof r.ident);
    RAS1_RETURN(0u);
}

JVO_API uint32_t JEN1_QueryNetwork(uint32_t length, void *buffer)
{
    RAS1_ENTRY();
    if (!buffer)
        RAS1_RETURN(JEN0_CODE(JEN1_STC_ARGUMENTINCONSISTENCY));
    JEN0_sdb_t *sdb = JEN0_SDB();
    memset(buffer, 0, length);
    if (length < 4)
        RAS1_RETURN(JEN0_CODE(JEN1_STC_BUFTOOSMALL));
    for (JEN0_tcb_t *t = sdb->transport_list; t; t = t->next)
        JEN1I_OpenTransportProvider(sdb, t);
    uint32_t words[6] = {(uint32_t)sizeof(JEN1_querynet_t), sdb->family_count, sdb->transport_count,
                         sdb->interface_count,            sdb->common_max + 8, sdb->protocol_count};
    for (uint32_t i = 0; i < 6 && length >= 4 * (i + 1); ++i)
        memcpy(static_cast<uint8_t *>(buffer) + 4 * i, &words[i], 4);
    RAS1_RETURN(0u);
}

JVO_API uint32_t JEN1_EnumProtocols(uint32_t *count, uint16_t *array, uint32_t all)
{
    RAS1_ENTRY();
    JEN0_sdb_t *sdb = JEN0_SDB();
    uint32_t room = *count, n = 0;
    for (JEN0_proto_t *p = sdb->protocol_list; p; p = p->next) {
        if (!all && p->interfaces == 0)
            continue;
        if (n == room) {
            *count = n;
            RAS1_RETURN(JEN0_CODE(JEN1_STC_BUFTOOSMALL));
        }
        array[n++] = p->number;
    }
    *count = n;
    RAS1_RETURN(0u);
}

JVO_API uint32_t JEN1_EnumTransports(uint32_t *count, uint16_t *array)
{
    RAS1_ENTRY();
    JEN0_sdb_t *sdb = JEN0_SDB();
    uint32_t room = *count, n = 0;
    for (JEN0_tcb_t *t = sdb->transport_list; t; t = t->next) {
        if (n == room) {
            *count = n;
            RAS1_RETURN(JEN0_CODE(JEN1_STC_BUFTOOSMALL));
        }
        array[n++] = t->number;
    }
    *count = n;
    RAS1_RETURN(0u);
}
