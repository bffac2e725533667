// The "jen1" console command set (subcommands "resolve" and "status"), the
// circuit trace record JEN1_Debug, and JEN1_Localize, which adapts an address
// to a circuit's view of the network. These are the core operations that
// reach into circuits and endpoints, so they live apart from the registry.
#include "ep_internal.h"
#include "crf1.h"
#include <stdio.h>
#include <string.h>

RAS1_UNIT("JEN1", "1.1");

uint32_t JEN0_ManageComponent(LEX1_list_t *args, BSS1_format_t *out, CRF1_call_t *call);
void JEN0_RegisterConsole(JEN0_sdb_t *sdb);

namespace {

enum : uintptr_t { row_resolve = 0, row_status = 1 };

// "'text'" and ":endpoint" of an address, or the failure with a dump.
void address_string(BSS1_format_t *out, const void *address, uint32_t length)
{
    char text[256];
    uint32_t len = 255;
    uint32_t endpoint = 0;
    uint32_t st = JEN1_AddressToString(address, length, text, &len, &endpoint);
    if (st) {
        BSS1_PrintFormat(out, " JEN1_AddressToString(0x%08lX)\n", (unsigned long)st);
        BSS1_Dump(out, address, length);
        return;
    }
    BSS1_PrintFormat(out, "'%.*s'", (int)len, text);
    if (endpoint)
        BSS1_PrintFormat(out, ":%lu", (unsigned long)endpoint);
}

void resolve(BSS1_format_t *out, const char *text, uint32_t textlen)
{
    BSS1_PrintFormat(out, "'%.*s'", (int)textlen, text);
    uint8_t address[128];
    uint32_t length = sizeof address;
    uint32_t st = JEN1_StringToAddress(0, text, textlen, 0, address, &length);
    if (st) {
        BSS1_PrintFormat(out, ": JEN1_StringToAddress(0x%08lX)\n", (unsigned long)st);
        return;
    }
    BSS1_PrintFormat(out, "\n\n");
    BSS1_Dump(out, address, length);
    BSS1_PrintFormat(out, "\n%10s: ", "String");
    address_string(out, address, length);
    BSS1_PrintFormat(out, "\n%10s: ", "Name");
    char name[256];
    uint32_t namelen = 255;
    uint32_t endpoint = 0;
    st = JEN1_AddressToName(address, length, name, &namelen, &endpoint);
    if (st)
        BSS1_PrintFormat(out, " JEN1_AddressToName(0x%08lX)", (unsigned long)st);
    else
        BSS1_PrintFormat(out, "'%.*s'", (int)namelen, name);
    if (endpoint)
        BSS1_PrintFormat(out, ":%lu", (unsigned long)endpoint);
    JEN1_queryaddr_t q;
    if (JEN1_QueryAddress(address, length, &q, sizeof q) == 0) {
        BSS1_PrintFormat(out, "\n%10s: ", "Interior");
        address_string(out, q.interior, q.interior_length);
        BSS1_PrintFormat(out, "\n%10s: ", "Exterior");
        address_string(out, q.exterior, q.exterior_length);
    }
    BSS1_PrintFormat(out, "\n\n\n");
}

void status(BSS1_format_t *out, JEN0_sdb_t *sdb)
{
    JEN1_queryimpl_t impl{};
    JEN1_QueryImplementation(sizeof impl, &impl);
    BSS1_PrintFormat(out, "Implementation Info:\n%32s: %s\n%32s: %s\n%32s: %u\n%32s: %u\n\n", "Driver Info", impl.driver,
                     "Update Info", impl.ident, "Major Revision", impl.version,
                     "Minor Revision", impl.build);
    JEN1_querynet_t net{};
    JEN1_QueryNetwork(sizeof net, &net);
    BSS1_PrintFormat(out, "Network Info:\n%32s: %u\n%32s: %u\n%32s: %u\n%32s: %u\n%32s: %u\n\nInterface Info:\n",
                     "Families", net.families, "Transports", net.transports, "Interfaces", net.interfaces, "Protocols",
                     net.protocols, "Address Size", net.address_size);
    uint16_t numbers[128];
    uint32_t count = 128;
    JEN1_EnumInterfaces(&count, numbers);
    for (uint32_t i = 0; i < count; ++i) {
        char label[32];
        snprintf(label, sizeof label, "Interface %04x", numbers[i]);
        JEN1_queryprotseq_t q;
        char text[256];
        uint32_t len = 255;
        uint32_t endpoint;
        if (JEN1_QueryProtseq(numbers[i], &q, sizeof q) == 0 && q.address_length &&
            JEN1_AddressToString(q.address, q.address_length, text, &len, &endpoint) == 0)
            BSS1_PrintFormat(out, "%32s: %s\n", label, text);
        else
            BSS1_PrintFormat(out, "%32s: %s\n", label, "<unknown>");
    }
    if (sdb->keywords) {
        BSS1_PrintFormat(out, "\nTransport Parameters:\n");
        for (JEN0_kwentry_t *e = sdb->keywords; e; e = e->next) {
            for (JEN0_kwinstance_t *i = e->instances; i; i = i->next) {
                BSS1_PrintFormat(out, "%32.*s: '%.*s'%s bound to ", (int)e->namelen, e->name, (int)i->value.length,
                                 i->value.text, i->prior_error ? " (ignored due to prior error)," : ",");
                if (i->tcb)
                    BSS1_PrintFormat(out, "%s.%s\n", i->tcb->fcb->name, i->tcb->proto->name);
                else
                    BSS1_PrintFormat(out, "*ALL\n");
            }
        }
    }
}

} // namespace

uint32_t JEN0_ManageComponent(LEX1_list_t *args, BSS1_format_t *out, CRF1_call_t *call)
{
    RAS1_ENTRY_NAMED("manage_component");
    JEN0_sdb_t *sdb = static_cast<JEN0_sdb_t *>(call->set_user);
    if (!sdb)
        sdb = JEN0_SDB();
    switch (reinterpret_cast<uintptr_t>(call->sub_user)) {
    case row_resolve:
        for (LEX1_element_t *e = args ? args->first : nullptr; e; e = e->next)
            if (e->kind == LEX1_VALUE)
                resolve(out, e->text, e->length);
        break;
    case row_status:
        status(out, sdb);
        break;
    default:
        break;
    }
    RAS1_RETURN(0u);
}

void JEN0_RegisterConsole(JEN0_sdb_t *sdb)
{
    RAS1_ENTRY_NAMED("JEN1I_RegisterConsole");
    uint32_t set = 0;
    uint32_t st = CRF1_Register(&set, nullptr, sdb, "jen1", 0, "Manage JEN1 (Transport Services) component", 0);
    if (st) {
        RAS1_PRINTF(RAS1_ERROR, "console set jen1 not registered: %u\n", st);
        return;
    }
    CRF1_Subcommand(set, JEN0_ManageComponent, reinterpret_cast<void *>(row_resolve), "resolve", 0,
                    "Resolve endpoint address", 0);
    CRF1_Subcommand(set, JEN0_ManageComponent, reinterpret_cast<void *>(row_status), "status", 0,
                    "Display component status", 0);
}

// --- circuits -----------------------------------------------------------------------------

JVO_API void JEN1_Debug(RAS1_epb_t *epb, uint32_t line, JEN1_ccb_t *ccb, const char *format, ...)
{
    BSS1_format_t *stream = nullptr;
    if (RAS1_BeginFormat(epb, line, RAS1_REC_FORMAT, &stream) != 0 || !stream)
        return;
    va_list args;
    va_start(args, format);
    BSS1_ProcessFormat(stream, format, args);
    va_end(args);
    auto side = [&](const char *label, const void *address, uint32_t length) {
        char text[256];
        uint32_t len = 255;
        uint32_t endpoint = 0;
        if (JEN1_AddressToString(address, length, text, &len, &endpoint) == 0)
            BSS1_PrintFormat(stream, "\n   %s: %.*s[%lu]", label, (int)len, text, (unsigned long)endpoint);
        else
            BSS1_PrintFormat(stream, "\n   %s: <unavailable >", label);
    };
    if (ccb) {
        if (ccb->owner && ccb->owner->sockaddr_len)
            side("Self", ccb->owner->sockaddr, ccb->owner->sockaddr_len);
        if (ccb->sockaddr_len)
            side("Peer", ccb->sockaddr, ccb->sockaddr_len);
    }
    BSS1_EndFormat(stream);
}

JVO_API uint32_t JEN1_Localize(JEN1_ccb_t *ccb, void *address, uint32_t length, uint32_t mode)
{
    RAS1_ENTRY();
    if (ccb->flags & JEN1_CCB_DISCONNECTED)
        RAS1_RETURN(JEN0_CODE_IF(RAS1_STATE, JEN1_STC_DISCONNECTED));
    JEN0_tcb_t *tcb = ccb->owner->tcb;
    if (!tcb->tvt->localize)
        RAS1_RETURN(0u);
    JEN1_iaddr_t ia;
    uint32_t st = JEN1I_Internalize(&ia, address, length, 0);
    if (st)
        RAS1_RETURN(st);
    if (ia.fcb != tcb->fcb)
        RAS1_RETURN(JEN0_CODE_IF(RAS1_DETAIL, JEN1_STC_PROTSEQINCONSISTENT));
    JEN1_th_t th = *JEN1I_TH(ccb);
    st = tcb->tvt->localize(&th, JEN1I_CTH(ccb), &ia.native, mode, ia.tcb != tcb);
    if (st)
        RAS1_RETURN(st);
    const JEN1_avt_t *avt = &__atomic_load_n(&tcb->avt, __ATOMIC_ACQUIRE)->avt;
    if (!avt->to_common)
        RAS1_RETURN(JEN0_CODE(JEN1_STC_FUNCTIONUNAVAILABLE));
    RAS1_RETURN(avt->to_common(&ia.common, &ia.native));
}
