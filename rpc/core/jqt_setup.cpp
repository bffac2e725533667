// The once-per-process set-up of the RPC runtime and the small services
// every other part of the library uses. The first use of any RPC component
// resolves its anchor, whose constructor resolves the runtime anchor, whose
// constructor builds the settings block in this order: the JQT_DEBUG
// configuration variable, the build record, the partition name
// (JQT_PARTITION), the RPC families with their weights, the family
// configuration records (ConfigureTIB, with JQT_PORTS for ip datagrams),
// the family keywords of JQT_FAMILIES, the console command "jqtstat", and
// the start of the HTTP service (JFQ1_Initialize).
//
// Also: JQT0_Code, JQT0_StatusJEN, JQT0_Abort, the storage routines and
// pfm___cleanup, the stub clean-up protocol on the base services' frames.
#include "jqt0.h"
#include "crf1.h"
#include "jfq1.h"

#include <new>
#include <stdlib.h>
#include <string.h>

RAS1_UNIT("NCS", "1.1");

namespace {

// --- debug levels ---------------------------------------------------------------------

const JQT0_debuglevel_t levels[] = {
    {"normal", 0x80}, {"inhibit", 0x00}, {"state", 0x90}, {"yes", 0x9C},
    {"detail", 0x9D}, {"max", 0xBF},     {"all", 0xFF},
};
const uint32_t masks[8] = {0x80, 0x00, 0x90, 0x9C, 0x9D, 0xBF, 0xFF, 0x00};

uint32_t filter_id;
BSS1_once_t filter_once;

void new_filter(void *)
{
    RAS1_spec_t spec = {"NCS", 3, RAS1_SPEC_COMP};
    RAS1_NewFilter(&filter_id, 0, &spec, 1, 0, 0);
}

// The first level whose name begins with the value's first token, in
// table order and without regard to case; 8 when none does.
uint32_t debug_level(BSS1_format_t *, const char *, void *user, const char *value, int32_t length)
{
    JQT0_sdb_t *sdb = static_cast<JQT0_sdb_t *>(user);
    if (!value)
        return 0;
    const char *cursor = value;
    uint32_t remaining = length < 0 ? (uint32_t)strlen(value) : (uint32_t)length;
    const char *token = nullptr;
    uint32_t toklen = 0;
    if (BSS1_Tokenize(&cursor, &remaining, &token, &toklen, nullptr) != 0 || toklen == 0)
        return 0;
    for (uint32_t i = 0; i < sizeof levels / sizeof levels[0]; ++i) {
        if (strlen(levels[i].name) >= toklen && BSS1_Match(levels[i].name, token, toklen) == 0) {
            sdb->debug = &levels[i];
            JQT0_Debug(i);
            return 0;
        }
    }
    return 8;
}

// --- partition -------------------------------------------------------------------------

void read_partition(JQT0_sdb_t *sdb)
{
    RAS1_ENTRY_NAMED("NewSDB");
    const char *value = BSS1_GetEnv("JQT_PARTITION", nullptr);
    if (!value)
        return;
    const char *cursor = value;
    uint32_t remaining = (uint32_t)strlen(value);
    const char *token = nullptr;
    uint32_t toklen = 0;
    if (BSS1_Tokenize(&cursor, &remaining, &token, &toklen, nullptr) != 0 || toklen == 0)
        return;
    if (toklen == 1 && token[0] == '*')
        return;
    if (toklen >= 32) {
        RAS1_PRINTF(RAS1_ERROR, "Partition name is too long\n");
        return;
    }
    char *pid = static_cast<char *>(BSS1_ProcessStg(32, 0));
    if (!pid) {
        if (RAS1_ON(RAS1_ANY)) {
            RAS1_Printf(RAS1__scope.epb(), __LINE__, "JQT0_ABORT(%s)\n", "Unable to allocate lb__pid_t");
            return;
        }
        JQT0_Abort(RAS1__scope.epb(), __LINE__, "Unable to allocate lb__pid_t");
    }
    memcpy(pid, token, toklen);
    sdb->partition = pid;
}

// --- families ----------------------------------------------------------------------------

bool carrier_of_pipes(uint16_t number)
{
    return number == 0x12 || number == 0x14 || number == 0x32 || number == 0x34;
}

void build_families(JQT0_sdb_t *sdb)
{
    RAS1_ENTRY_NAMED("NewSDB");
    JEN1_querynet_t net;
    if (JEN1_QueryNetwork(sizeof net, &net) != 0 || (net.protocols == 0 && net.families == 0))
        return;
    uint16_t ids[128];
    uint32_t count = 128;
    if (JEN1_EnumInterfaces(&count, ids) != 0 && count == 0)
        return;
    // Room for every identifier: a family entry never holds fewer than one.
    auto *families = static_cast<JQT0_family_t *>(BSS1_ProcessStg(count * sizeof(JQT0_family_t), 0));
    auto *protocols = static_cast<JQT0_protocol_t *>(BSS1_ProcessStg(count * sizeof(JQT0_protocol_t), 0));
    if (!families || !protocols)
        return;
    JEN1_queryprotseq_t q;
    int32_t current = -1;
    for (uint32_t i = 0; i < count; ++i) {
        uint16_t number = ids[i] & 0x7F;
        if (carrier_of_pipes(number) || JEN1_QueryProtseq(ids[i], &q, sizeof q) != 0)
            continue;
        JQT0_protocol_t &p = protocols[sdb->protocol_count];
        p.address_length = q.address_length < sizeof p.address ? q.address_length : (uint32_t)sizeof p.address;
        memcpy(p.address, q.address, p.address_length);
        if (sdb->weight[number] == 0) {
            // A family not seen before: a new entry at the next position.
            current = (int32_t)sdb->family_count;
            JQT0_family_t &f = families[current];
            f.number = number;
            f.first = sdb->protocol_count;
            p.first_of_family = 1;
            sdb->order[number] = sdb->family_count;
            sdb->weight[number] = 1;   // marks it seen; the real weight follows
            ++sdb->family_count;
        } else {
            current = (int32_t)sdb->order[number];
        }
        p.family = (uint32_t)current;
        ++families[current].count;
        ++sdb->protocol_count;
    }
    sdb->families = families;
    sdb->protocols = protocols;
    for (uint32_t f = 0; f < sdb->family_count; ++f) {
        uint16_t number = families[f].number;
        sdb->weight[number] = sdb->family_count - sdb->order[number];
        RAS1_PRINTF(RAS1_STATE, "protocol %04x has weight %d\n", number, (int)sdb->weight[number]);
    }
}

// --- family configuration ---------------------------------------------------------------------

// JQT_PORTS: groups "(family old new)"; applies to the ip datagram record.
void apply_ports(JQT0_familycfg_t *cfg, uint32_t family)
{
    RAS1_ENTRY_NAMED("ConfigureTIB");
    const char *value = BSS1_GetEnv("JQT_PORTS", nullptr);
    if (!value)
        return;
    RAS1_PRINTF(RAS1_ANY, "JQT_PORTS=%s\n", value);
    bool inside = false, in_number = false;
    uint32_t numbers[3] = {0, 0, 0};
    uint32_t n = 0;
    auto end_number = [&] {
        if (in_number)
            ++n;
        in_number = false;
    };
    for (const char *c = value; *c; ++c) {
        unsigned char ch = (unsigned char)*c;
        if (ch >= '0' && ch <= '9') {
            if (!inside)
                return;
            if (!in_number && n < 3)
                numbers[n] = 0;
            in_number = true;
            if (n < 3)
                numbers[n] = numbers[n] > 429496728u ? 0xFFFFFFFFu : numbers[n] * 10 + (ch - '0');
        } else if (ch == '(') {
            if (inside)
                return;
            inside = true;
            in_number = false;
            n = 0;
        } else if (ch == ')') {
            if (!inside)
                return;
            end_number();
            inside = false;
            if (n != 3) {
                RAS1_PRINTF(RAS1_ANY, "Syntax error in JQT_PORTS before \"%s\"\n", c);
                continue;
            }
            if (numbers[0] == family &&
                (numbers[1] == 135 || numbers[1] == 1918 || numbers[1] == cfg->port)) {
                cfg->port = numbers[2];
                RAS1_PRINTF(RAS1_ANY, "Family %lu: %lu=%lu\n", (unsigned long)numbers[0], (unsigned long)numbers[1],
                            (unsigned long)numbers[2]);
            } else {
                RAS1_PRINTF(RAS1_ANY, "Family unsupported: %lu\n", (unsigned long)numbers[0]);
            }
        } else {
            // White space, and every other character, ends a number.
            end_number();
        }
    }
}

} // namespace

// The defaults of a transport's family record (the transport calls it once per transport).
JVO_API void JQT0_ConfigureTIB(uint32_t protocol, uint32_t, void *area)
{
    JQT0_familycfg_t *cfg = static_cast<JQT0_familycfg_t *>(area);
    *cfg = {1918, 1024, 0, 9, 10, 30, 120, 4, 3, 2, 5, 900, protocol};
    auto pipe_settings = [cfg] {
        cfg->contact = 60;
        cfg->reply = 240;
        cfg->request = 30;
        cfg->ping = 15;
        cfg->frag = 30;
        cfg->work = 30;
        cfg->blast = 32;
    };
    switch (protocol & 0x7F) {
    case 0x0B:
        cfg->port = 135;
        pipe_settings();
        break;
    case 0x22:
    case 0x24:
        pipe_settings();
        break;
    case 0x42:
    case 0x44:
        pipe_settings();
        cfg->port = 3660;
        break;
    case 0x02:
        apply_ports(cfg, 2);
        break;
    default:
        break;
    }
}

namespace {

// One row per numeric keyword: where it goes and what it accepts.
struct numeric_keyword {
    const char *name;
    uint32_t flags;
    size_t offset;
    uint32_t low, high;
};
const numeric_keyword numeric_keywords[] = {
    {"mtu", JEN1_KW_UNSUPPORTED, offsetof(JQT0_familycfg_t, mtu), 1024, 4096},
    {"port", 0, offsetof(JQT0_familycfg_t, port), 0, 0xFFFFFFFFu},
    {"ping", JEN1_KW_UNSUPPORTED, offsetof(JQT0_familycfg_t, ping), 1, 15},
    {"frag", JEN1_KW_UNSUPPORTED, offsetof(JQT0_familycfg_t, frag), 1, 15},
    {"work", 0, offsetof(JQT0_familycfg_t, work), 0, 30},
    {"blast", JEN1_KW_UNSUPPORTED, offsetof(JQT0_familycfg_t, blast), 1, 32},
    {"reply", JEN1_KW_UNSUPPORTED, offsetof(JQT0_familycfg_t, reply), 120, 3600},
    {"limit", 0, offsetof(JQT0_familycfg_t, limit), 300, 14400},
    {"contact", JEN1_KW_UNSUPPORTED, offsetof(JQT0_familycfg_t, contact), 5, 300},
    {"request", JEN1_KW_UNSUPPORTED, offsetof(JQT0_familycfg_t, request), 1, 15},
};

uint32_t keyword_number(uint32_t, void *target, JEN1_keyvalue_t *value, void *context)
{
    RAS1_ENTRY_NAMED("KeywordNumber");
    const numeric_keyword *k = static_cast<const numeric_keyword *>(context);
    if (!target || value->type != JEN1_KV_NUMBER || value->first < k->low || value->first > k->high)
        RAS1_RETURN(JQT0_CODE(JEN1_STC_SYNTAXERROR));
    uint32_t *field = reinterpret_cast<uint32_t *>(static_cast<uint8_t *>(target) + k->offset);
    *field = value->first;
    RAS1_RETURN(0u);
}

const numeric_keyword shortcontact = {"shortcontact", 0, offsetof(JQT0_familycfg_t, shortcontact), 1, 15};

uint32_t keyword_reliable(uint32_t, void *target, JEN1_keyvalue_t *value, void *)
{
    RAS1_ENTRY_NAMED("KeywordRELIABLE");
    JQT0_familycfg_t *cfg = static_cast<JQT0_familycfg_t *>(target);
    if (!cfg || (value->type != JEN1_KV_YES && value->type != JEN1_KV_NO))
        RAS1_RETURN(JQT0_CODE(JEN1_STC_SYNTAXERROR));
    if (value->type == JEN1_KV_YES)
        cfg->flags |= JQT0_CFG_RELIABLE;
    else
        cfg->flags &= ~JQT0_CFG_RELIABLE;
    RAS1_RETURN(0u);
}

void register_keywords(uint32_t handle)
{
    // The order of registration is the order in which the keywords apply.
    for (const numeric_keyword &k : numeric_keywords)
        JEN1_ConfigKeyword(handle, k.name, keyword_number, k.flags, const_cast<numeric_keyword *>(&k));
    JEN1_ConfigKeyword(handle, "reliable", keyword_reliable, JEN1_KW_UNSUPPORTED, nullptr);
    JEN1_ConfigKeyword(handle, "shortcontact", keyword_number, 0, const_cast<numeric_keyword *>(&shortcontact));
}

// --- console ------------------------------------------------------------------------------------

uint32_t exec_jqtstat(LEX1_list_t *, BSS1_format_t *out, CRF1_call_t *call)
{
    RAS1_ENTRY();
    JQT0_sdb_t *sdb = static_cast<JQT0_sdb_t *>(call->set_user);
    const char *driver = "";
    if (sdb && sdb->build && sdb->build->values >= 18 && sdb->build->value[17])
        driver = sdb->build->value[17];
    BSS1_PrintFormat(out, "%32s: %s\n", "Driver", driver);
    RAS1_RETURN(0u);
}

// --- the blocks -------------------------------------------------------------------------------------

void new_sdb(void *block)
{
    RAS1_ENTRY_NAMED("NewSDB");
    JQT0_sdb_t *sdb = static_cast<JQT0_sdb_t *>(block);
    BSS1_ConfigRegister("JQT_DEBUG=RPC_DEBUG", RAS1_ON(RAS1_ANY) ? "normal" : nullptr, debug_level, sdb);
    sdb->build = JQT0_BuildRecord();
    read_partition(sdb);
    build_families(sdb);
    uint32_t st = JEN1_ConfigNew(&sdb->config, sizeof(JQT0_familycfg_t), JQT0_ConfigureTIB);
    if (st)
        JQT0_STATUSJEN(st);
    else
        register_keywords(sdb->config);
    CRF1_Register(nullptr, exec_jqtstat, sdb, "jqtstat", 0, "Display status of JQT (RPC Services) component", 0);
    JFQ1_Initialize();
}

BSS1_procdesc_t sdb_desc = {sizeof(JQT0_sdb_t), new_sdb, nullptr, 0, nullptr};

void new_pab(void *block)
{
    JQT0_pab_t *pab = static_cast<JQT0_pab_t *>(block);
    JQT0_sdb_t *sdb = static_cast<JQT0_sdb_t *>(BSS1_RESOLVE_PROCESS(&sdb_desc));
    pab->sdb = sdb;
    pab->shared = sdb;
    if (sdb->debug)
        JQT0_Debug((uint32_t)(sdb->debug - levels));
}

BSS1_procdesc_t pab_desc = {sizeof(JQT0_pab_t), new_pab, nullptr, 0, nullptr};

void new_tasks(void *block)
{
    JQT0_tasks_t *t = static_cast<JQT0_tasks_t *>(block);
    const char *v = BSS1_GetEnv("JQT_TASK_STACK_SIZE", nullptr);
    long kb = v ? atol(v) : 0;
    if (kb < 256 || kb > 1024 * 1024)
        kb = 256;
    t->stack_size = (uint32_t)kb * 1024;
}

BSS1_procdesc_t tasks_desc = {sizeof(JQT0_tasks_t), new_tasks, nullptr, 0, nullptr};

void new_packet_pab(void *block)
{
    JQTR_pab_t *p = static_cast<JQTR_pab_t *>(block);
    p->defaults = JQT0_Defaults();
    pthread_mutex_init(&p->client_lock, nullptr);
    pthread_mutex_init(&p->server_lock, nullptr);
    uuid__gen(&p->process_uuid);
    p->tasks = static_cast<JQT0_tasks_t *>(BSS1_RESOLVE_PROCESS(&tasks_desc));
    JEN1_NewPool(&p->pool, 1024, 0, 0);
}

BSS1_procdesc_t packet_desc = {sizeof(JQTR_pab_t), new_packet_pab, nullptr, 0, nullptr};

void new_database_pab(void *block)
{
    JQTD_pab_t *d = static_cast<JQTD_pab_t *>(block);
    BSS1_InitializeLock(&d->lock);
    if (BSS1_LocateEnv("JQTD_PASSPARTITIONRESULTS"))
        d->flags |= JQTD_PASS_PARTITION_RESULTS;
}

BSS1_procdesc_t database_desc = {sizeof(JQTD_pab_t), new_database_pab, nullptr, 0, nullptr};

} // namespace

// --- exported ---------------------------------------------------------------------------------------

JVO_API JQT0_sdb_t **JQT0_Defaults(void)
{
    return &static_cast<JQT0_pab_t *>(BSS1_RESOLVE_PROCESS(&pab_desc))->shared;
}

JVO_API JQTR_pab_t *JQTR_Anchor(void) { return static_cast<JQTR_pab_t *>(BSS1_RESOLVE_PROCESS(&packet_desc)); }

JVO_API JQTD_pab_t *JQTD_Anchor(void) { return static_cast<JQTD_pab_t *>(BSS1_RESOLVE_PROCESS(&database_desc)); }

JVO_API RAS1_build_t *JQT0_BuildRecord(void)
{
    RAS1_build_t *b = nullptr;
    if (RAS1__module_build)
        RAS1__module_build(&b);
    return b;
}

JVO_API JQT0_familycfg_t *JQT0_FamilyConfig(uint16_t protseq)
{
    void *area = nullptr;
    if (JEN1_ConfigQuery(JQT0_SDB()->config, protseq, &area) != 0)
        return nullptr;
    return static_cast<JQT0_familycfg_t *>(area);
}

JVO_API void JQT0_Debug(uint32_t level)
{
    RAS1_ENTRY();
    if (level >= 8)
        return;
    BSS1_INITIALIZE_ONCE(&filter_once, new_filter, nullptr);
    uint32_t previous;
    if (RAS1_SetFilter(filter_id, &previous, masks[level]) != 0)
        RAS1_PRINTF(RAS1_ERROR, "Unable to set component debug mask\n");
}

JVO_API uint32_t JQT0_Code(RAS1_epb_t *epb, uint32_t line, uint32_t status)
{
    static RAS1_epb_t self = {&RAS1__unit, "JQT0_Code", 9, __LINE__, &RAS1__unit_sync, RAS1_PUBLIC, 0, 0};
    if (!(RAS1_Classes(&self) & RAS1_ERROR))
        return status;
    char text[512];
    error__c_text(status, text, sizeof text);
    RAS1_Printf(epb ? epb : &self, line, "%s\n", text);
    return status;
}

JVO_API void JQT0_Abort(RAS1_epb_t *epb, uint32_t line, const char *reason)
{
    static RAS1_epb_t self = {&RAS1__unit, "JQT0_Abort", 10, __LINE__, &RAS1__unit_sync, RAS1_PUBLIC, 0, 0};
    if (RAS1_Classes(&self) & RAS1_ANY)
        RAS1_Printf(epb ? epb : &self, line, "JQT0_ABORT(%s)\n", reason ? reason : "");
    abort();
}

JVO_API uint32_t JQT0_StatusJEN(RAS1_epb_t *epb, uint32_t line, uint32_t status)
{
    static RAS1_epb_t self = {&RAS1__unit, "JQT0_StatusJEN", 14, __LINE__, &RAS1__unit_sync, RAS1_PUBLIC, 0, 0};
    uint32_t rpc;
    bool traced = true;
    switch (status) {
    case 0:
        return 0;
    case JEN1_STC_CANTBIND:
    case JEN1_STC_ENDPOINTINUSE:
    case JEN1_STC_ENDPOINTPOOLEXHAUSTED:
    case JEN1_STC_INVALIDENDPOINT:
        rpc = JQT1_STC_CANT_BIND_SOCK;
        break;
    case JEN1_STC_NOMEMORY:
        rpc = JQT1_STC_CANT_MALLOC;
        break;
    case JEN1_STC_BADRAWNAME:
        rpc = JQT1_STC_BAD_NUMERIC_NAME;
        break;
    case JEN1_STC_BUFTOOLARGE:
        rpc = JQT1_STC_BUFF_TOO_LARGE;
        break;
    case JEN1_STC_BUFTOOSMALL:
    case JEN1_STC_INVALIDLENGTH:
        rpc = JQT1_STC_BUFF_TOO_SMALL;
        break;
    case JEN1_STC_NAMENOTFOUND:
        rpc = JQT1_STC_CANT_FIND_NAME;
        break;
    case JEN1_STC_CANTGETLOCALNAME:
        rpc = JQT1_STC_CANT_GET_LOCAL_NAME;
        break;
    case JEN1_STC_INVALIDNAMEFORMAT:
        rpc = JQT1_STC_INVALID_NAME_FORMAT;
        break;
    case JEN1_STC_INVALIDFAMILY:
    case JEN1_STC_PROTSEQINTERFACEINVALID:
    case JEN1_STC_PROTSEQMETHODINVALID:
    case JEN1_STC_PROTSEQPROTOCOLINVALID:
        rpc = JQT1_STC_FAMILY_NOT_VALID;
        break;
    case JEN1_STC_PROTSEQINCONSISTENT:
    case JEN1_STC_PROTSEQFAMILYINVALID:
        rpc = JQT1_STC_FAMILY_NOT_VALID;
        traced = false;
        break;
    case JEN1_STC_ADDRESSINACCESSIBLE:
        rpc = JQT1_STC_ADDRESSINACCESSIBLE;
        traced = false;
        break;
    default:
        rpc = JQT1_STC_JEN1APIFAILURE;
        break;
    }
    if (traced || (RAS1_Classes(&self) & RAS1_DETAIL))
        JQT0_Code(epb, line, rpc);
    return rpc;
}

// --- storage ----------------------------------------------------------------------------------------

namespace {
void *allocate(size_t size)
{
    RAS1_ENTRY_NAMED("rpc__malloc");
    if (size == 0)
        return nullptr;
    void *p = malloc(size);
    if (!p)
        PFM1__Raise(nullptr, JQT0_CODE(JQT1_STC_CANT_MALLOC));
    return p;
}
} // namespace

JVO_API void *rpc__malloc(uint32_t size) { return allocate(size); }

JVO_API void rpc__free(void *storage) { free(storage); }

JVO_API void *rpc__alloc_pkt(uint32_t body_length) { return allocate((size_t)body_length + JQTR_HDR_SIZE); }

JVO_API void rpc__free_pkt(void *packet) { rpc__free(packet); }

JVO_API void rpc__block_copy(const void *source, void *destination, uint32_t length)
{
    if (length == 0xFFFFFFFFu || length == 0)
        return;
    memmove(destination, source, length);
}

JVO_API uint32_t pfm___cleanup(uint32_t value, PFM1_frame_t *frame)
{
    if (value == 0) {
        pfm1::enter(PFM1_Thread(), frame);
        return PFM1_ARMED;
    }
    return value == PFM1_ZERO ? 0 : value;
}
