// Server objects and catalogs: the server anchor "VDS1", the server list
// and the server vector, the component table that InitializeServer and
// TerminateServer walk, the server commands SET SERVER, SET CATALOG and
// DISPLAY SERVERS, and the SQL client's server-side hooks.
#include "anc1.h"
#include "cnt1.h"
#include "frame.h"
#include "jmbbase.h"
#include "jmbhub1.h"
#include "key1.h"
#include "prb1.h"
#include "sql1.h"
#include "thm1.h"
#include "tmr1.h"
#include "vdc1.h"

RAS1_UNIT("JMBSQISV", "1.1");

namespace jmbds {

// jmbmaphd.cpp: the components delivered since the frame.
uint32_t VIT1_Initialize();
uint32_t VIT1_Terminate();
uint32_t VRQ1_Initialize();
uint32_t VRQ1_Terminate();
uint32_t VVW1_Initialize();
uint32_t VVW1_Terminate();
uint32_t RUL1_Initialize();
uint32_t RUL1_Terminate();
uint32_t VRS1_Initialize();
uint32_t VRS1_Terminate();
uint32_t VPM1_Initialize();
uint32_t VPM1_Terminate();
uint32_t VST1_Initialize();
uint32_t VST1_Terminate();
uint32_t VPA1_Initialize();
uint32_t VPA1_Terminate();

namespace {

struct ServerBlock;

struct ObjectHead {
    char eye[4];
    uint16_t check;
    uint16_t type;
    const void *class_record;
    void *owner;
    void *self;
};

struct ServerAnchor {
    ObjectHead head;
    JMB_Handle handle;
    uint16_t count;
    uint16_t last_check;
    uint32_t termination_mode;
    ServerBlock *first, *last;
    void *end;
    GMM1_handle_t storage;
    GMM1_handle_t area;
};

struct ServerBlock {
    ObjectHead head;
    ServerBlock *next, *prev;
    char name[32];
    uint32_t name_length;
    char node[32];
    uint32_t node_length;
    char catalog[20];
    uint32_t catalog_length;
    char family[8];
    uint32_t family_length;
    JMB_Handle catalog_handle;
    JMB_Handle path_interface;
};

struct ServerVector {
    uint32_t (*TerminateServer)(uint32_t *, const char **, void *, uint32_t *);
    uint32_t (*LocateServerCatalog)(const JMB_Handle *, JMB_Handle *, uint32_t *);
    uint32_t (*SetServerCatalog)(const JMB_Handle *, const JMB_Handle *);
    uint32_t (*QueryServerCatalog)(const JMB_Handle *, TextDesc *, uint32_t *);
    uint32_t (*QueryServers)(const JMB_Handle *, JMB_Handle *, TextDesc *, TextDesc *, TextDesc *, uint32_t *);
    void *(*LocateInterface)(const char *, uint32_t);
    uint32_t (*SetAddressFamily)(const JMB_Handle *, const TextDesc *, uint32_t *);
    uint32_t (*LocateServer)(const TextDesc *, JMB_Handle *, uint32_t *);
};
const ServerVector server_vector = {TerminateServer,  LocateServerCatalog, SetServerCatalog, QueryServerCatalog,
                                    QueryServers,     LocateInterface,     SetAddressFamily, LocateServer};
struct ClassRecord {
    uint32_t version;
    const ServerVector *vector;
};
const ClassRecord server_class = {1, &server_vector};

const char anchor_bytes[8] = {'V', 'D', 'S', '1', 4, 0, 4, 0};
ANC1_name_t anchor_name() { return ANC1_name_t{anchor_bytes, 8, 8}; }

ServerAnchor *anchor()
{
    void *a = nullptr;
    uint32_t reason;
    return ANC1_LocateAnchorAddress(anchor_name(), &a, &reason) == 0 ? static_cast<ServerAnchor *>(a) : nullptr;
}

ServerBlock *block_of(const JMB_Handle *h)
{
    if (!h || !h->object)
        return nullptr;
    auto *s = static_cast<ServerBlock *>(h->object);
    return JMB_HandleMatches(h->check, s) ? s : nullptr;
}

// The module loader's record in the context block.
struct LoaderRecord {
    uint32_t (*load)(const char *, const char *, void **, uint32_t *);
    uint32_t (*remove)(const char *, const char *, uint32_t *);
    uint32_t (*load_module)(const char *, uint32_t *);
    uint32_t (*list)(CNT1_list_t **);
    uint32_t (*free_list)(CNT1_list_t *);
    const char *name;
    uint32_t name_length;
    uint32_t name_length2;
    uint32_t version;
    const char *date;
    const char *time;
};
const LoaderRecord loader_record = {CNT1_Load, CNT1_Delete, CNT1_LoadMod, CNT1_ListModules, CNT1_FreeList,
                                    "SRVSOCK", 7, 7, 1, __DATE__, __TIME__};

uint32_t loader_initialize()
{
    if (JMB_Context *ctx = context())
        ctx->module_record_srvsock = const_cast<LoaderRecord *>(&loader_record);
    return CNT1_Initialize();
}

uint32_t routine(uint32_t (*fn)(), const char *name, bool *loaded)
{
    *loaded = false;
    if (fn)
        return fn();
    void *value = nullptr;
    uint32_t out;
    if (!name || CNT1_Load("", name, &value, &out) != 0)
        return 8;
    *loaded = true;
    return reinterpret_cast<uint32_t (*)()>(value)();
}

// The SQL client's component: sets the client up for the server's own
// paths. A requester bound earlier (the path manager loads it at start)
// keeps its routines; "set up already" is no failure.
uint32_t nothing() { return 0; }
uint32_t SQL11_Initialize()
{
    SQL1_Global *g = SQL1_GlobalArea();
    bool bound = g && g->init;
    uint32_t st = jmbsqini(0, bound ? nullptr : nothing, bound ? nullptr : nothing);
    return st == 4 ? 0 : st;
}
uint32_t SQL11_Terminate() { return 0; }

uint32_t run(uint32_t (*fn)(), const char *name)
{
    bool loaded;
    uint32_t rc = routine(fn, name, &loaded);
    if (loaded) {
        uint32_t out;
        CNT1_Delete("", name, &out);
    }
    return rc;
}

} // namespace

// The components in the order they come up.
Component component_table[COMPONENTS] = {
    {THM1_Initialize, THM1_Terminate, "THM11", "THM1_Initialize", "THM1_Terminate", 0},
    {jwykyini, jwykytrm, "KEY11", "jwykyini", "jwykytrm", 0},
    {VIT1_Initialize, VIT1_Terminate, "VIT1", "Initialize", "Terminate", 0},
    {jwytmini, jwytmtrm, "TMR1", "jwytmini", "jwytmtrm", 0},
    {loader_initialize, CNT1_Terminate, "CNT11", "CNT1_Initialize", "CNT1_Terminate", 0},
    {vpi11int, vpi11trm, "VPI1", "vpi11int", "vpi11trm", 0},
    {VPA1_Initialize, VPA1_Terminate, "VPA1", "VPA1_Initialize", "VPA1_Terminate", 0},
    {prb11int, prb11trm, "PRB1", "prb11int", "prb11trm", 0},
    {vdcinit, vdcterm, "VDC1", "vdcinit", "vdcterm", 0},
    {VRS1_Initialize, VRS1_Terminate, "VRS1", "Initialize", "Terminate", 0},
    {VRQ1_Initialize, VRQ1_Terminate, "VRQ1", "Initialize", "Terminate", 0},
    {VVW1_Initialize, VVW1_Terminate, "VVW1", "Initialize", "Terminate", 0},
    {VPM1_Initialize, VPM1_Terminate, "VPM1", "VPM11INT", "VPM11TRM", 0},
    {VST1_Initialize, VST1_Terminate, "VST1", "VST1_Initialize", "VST1_Terminate", 0},
    {SQL11_Initialize, SQL11_Terminate, "SQL11", nullptr, nullptr, 0},
    {RUL1_Initialize, RUL1_Terminate, "RUL1", "Initialize", "Terminate", 0},
    {HUB1_Initialize, HUB1_Termimate, "HUB1", "HUB1_Initialize", "HUB1_Termimate", 0},
};

uint32_t InitializeServer(const char **failure, uint32_t *reason)
{
    RAS1_ENTRY();
    *reason = REASON_NEUTRAL;
    void *a = nullptr;
    uint32_t r;
    if (ANC1_LocateCreateAnchor(anchor_name(), sizeof(ServerAnchor), &a, &r) != 10) {
        *failure = "ANC1_LocateCreate()";
        RAS1_RETURN(uint32_t(4));
    }
    auto *anc = static_cast<ServerAnchor *>(a);
    memset(anc, 0, sizeof *anc);
    memcpy(anc->head.eye, "VSAB", 4);
    anc->head.check = 1;
    anc->head.class_record = &server_class;
    anc->head.self = anc;
    anc->handle = JMB_Handle{1, anc};
    anc->end = &anc->head.self;
    uint32_t status = 0;
    if (GMM1_GetStorageHandle(&anc->storage, &r) != 0) {
        *failure = "ANC1_GetStorageHandle()";
        status = 8;
    } else if (GMM1_CreateArea(anc->storage, "VSCB", 0, sizeof(ServerBlock), sizeof(ServerBlock), &anc->area) != 0) {
        *failure = "GMM1_CreateArea(VDS1VSCB)";
        status = 8;
    }
    if (status != 0) {
        ANC1_ForgetAnchorAddress(anchor_name(), &r);
        RAS1_RETURN(status);
    }
    if (JMB_Context *ctx = context())
        ctx->server_anchor = anc;
    uint32_t i = 0;
    for (; i < COMPONENTS; ++i) {
        Component &c = component_table[i];
        uint32_t rc;
        try {
            rc = run(c.initialize, c.initialize_name);
        } catch (...) {
            rc = 8;
        }
        if (rc == 0 || c.failure_mode == 2)
            continue;
        if (c.failure_mode == 1) {
            RAS1_PRINTF(RAS1_ERROR, "Initialization of %s failed with status %d", c.name, (int)rc);
            continue;
        }
        *failure = c.name;
        status = rc;
        break;
    }
    if (i < COMPONENTS) {
        // Take down what came up, the failing component included.
        for (uint32_t k = i + 1; k-- > 0;) {
            try {
                run(component_table[k].terminate, component_table[k].terminate_name);
            } catch (...) {
            }
        }
        GMM1_DestroySpace(anc->area);
        if (JMB_Context *ctx = context())
            ctx->server_anchor = nullptr;
        ANC1_ForgetAnchorAddress(anchor_name(), &r);
        RAS1_RETURN(status);
    }
    RAS1_RETURN(uint32_t(0));
}

uint32_t TerminateServer(uint32_t *mode, const char **failure, void *, uint32_t *reason)
{
    RAS1_ENTRY();
    *reason = REASON_NEUTRAL;
    ServerAnchor *anc = anchor();
    if (!anc) {
        *failure = "ANC1_Locate()";
        RAS1_PRINTF(RAS1_ERROR, "Unable to acquire storage for initialization");
        RAS1_RETURN(uint32_t(8));
    }
    while (anc->first) {
        char name[33] = {};
        memcpy(name, anc->first->name, anc->first->name_length);
        TextDesc t{name, 32, (uint16_t)anc->first->name_length};
        uint32_t r;
        if (DestroyServer(&t, &r) != 0) {
            RAS1_PRINTF(RAS1_ERROR, "Unable to acquire storage for initialization");
            RAS1_RETURN(uint32_t(8));
        }
    }
    uint32_t status = 0;
    bool stopped = false;
    for (uint32_t k = COMPONENTS; k-- > 0;) {
        Component &c = component_table[k];
        if (__atomic_load_n(&anc->termination_mode, __ATOMIC_ACQUIRE) == 2) {
            *mode = 2;
            stopped = true;
            break;
        }
        uint32_t rc;
        try {
            rc = run(c.terminate, c.terminate_name);
        } catch (...) {
            rc = 8;
        }
        if (rc == 0 || c.failure_mode == 2)
            continue;
        if (c.failure_mode == 1) {
            RAS1_PRINTF(RAS1_ERROR, "Termination of %s failed with status %d", c.name, (int)rc);
            continue;
        }
        *failure = c.name;
        status = rc;
        stopped = true;
        break;
    }
    if (stopped) {
        if (status == 0 && *mode != 2)
            status = 9;
        else if (status == 0)
            RAS1_PRINTF(RAS1_ERROR, "Operator abort detected");
        *mode = 2;
    } else {
        RAS1_PRINTF(RAS1_STATE, "All QZ/DS componenets terminated");
    }
    GMM1_DestroySpace(anc->area);
    if (JMB_Context *ctx = context())
        ctx->server_anchor = nullptr;
    uint32_t r;
    uint32_t forget = ANC1_ForgetAnchorAddress(anchor_name(), &r);
    RAS1_RETURN(status ? status : forget);
}

uint32_t CreateServer(const TextDesc *name, JMB_Handle *server, uint32_t *reason)
{
    RAS1_ENTRY();
    *reason = REASON_NEUTRAL;
    ServerAnchor *anc = anchor();
    if (!anc) {
        *reason = 28;
        RAS1_RETURN(uint32_t(8));
    }
    if (!name || !name->text || name->length == 0) {
        RAS1_PRINTF(RAS1_ERROR, "Cannot create server, name not specified");
        *reason = 22;
        RAS1_RETURN(uint32_t(1));
    }
    uint32_t length = std::min<uint32_t>(name->length, 32);
    for (ServerBlock *s = anc->first; s; s = s->next)
        if (s->name_length == length && memcmp(s->name, name->text, length) == 0) {
            RAS1_PRINTF(RAS1_ERROR, "Server %1.32s already exists", s->name);
            *reason = REASON_DUPLICATE;
            RAS1_RETURN(uint32_t(4));
        }
    void *p = nullptr;
    if (GMM1_AllocateStorage(anc->area, sizeof(ServerBlock), &p) != 0) {
        RAS1_PRINTF(RAS1_ERROR, "Could not allocate storage for server %1.32s", name->text);
        *reason = REASON_NOSTORAGE;
        RAS1_RETURN(uint32_t(7));
    }
    auto *s = static_cast<ServerBlock *>(p);
    memcpy(s->name, name->text, length);
    s->name_length = length;
    memcpy(s->head.eye, "VSCB", 4);
    s->head.check = ++anc->last_check;
    s->head.class_record = &server_class;
    s->head.owner = anc;
    s->head.self = s;
    memcpy(s->family, "$NONE   ", 8);
    s->family_length = 5;
    uint32_t rc = VPI1_CreateInterface(s->name, length, &s->path_interface);
    if (rc != 0) {
        RAS1_PRINTF(RAS1_ERROR, "Could not create interface for %1.32s", s->name);
        GMM1_FreeStorage(anc->area, s);
        RAS1_RETURN(rc);
    }
    rc = GetNodeName(s->node, sizeof s->node, &s->node_length);
    if (rc != 0) {
        const char *node = nullptr;
        GetEnv("NODEID", &node);
        jwymswm("JMBMA014", 1, node ? node : "");
        VPI1_DestroyInterface(&s->path_interface);
        GMM1_FreeStorage(anc->area, s);
        RAS1_RETURN(rc);
    }
    s->next = anc->first;
    if (anc->first)
        anc->first->prev = s;
    else
        anc->last = s;
    anc->first = s;
    ++anc->count;
    if (server)
        *server = JMB_Handle{JMB_CheckWord(s->head.check, 0), s};
    RAS1_PRINTF(RAS1_STATE, "Server %1.32s created", s->name);
    RAS1_RETURN(uint32_t(0));
}

uint32_t DestroyServer(const TextDesc *name, uint32_t *reason)
{
    RAS1_ENTRY();
    *reason = REASON_NEUTRAL;
    ServerAnchor *anc = anchor();
    if (!anc) {
        *reason = 28;
        RAS1_RETURN(uint32_t(8));
    }
    if (!name || !name->text || name->length == 0) {
        RAS1_PRINTF(RAS1_ERROR, "Cannot destroy server, name not specified");
        *reason = 22;
        RAS1_RETURN(uint32_t(1));
    }
    for (ServerBlock *s = anc->first; s; s = s->next)
        if (s->name_length == name->length && memcmp(s->name, name->text, name->length) == 0) {
            (s->prev ? s->prev->next : anc->first) = s->next;
            (s->next ? s->next->prev : anc->last) = s->prev;
            --anc->count;
            s->head.check = JMB_CHECK_DESTROYED;
            VPI1_DestroyInterface(&s->path_interface);
            GMM1_FreeStorage(anc->area, s);
            RAS1_RETURN(uint32_t(0));
        }
    RAS1_PRINTF(RAS1_ERROR, "Cannot destroy server, server named %1.32s does not exist", name->text);
    *reason = 28;
    RAS1_RETURN(uint32_t(5));
}

namespace {
ServerBlock *find_server(ServerAnchor *anc, const char *name, uint32_t length)
{
    for (ServerBlock *s = anc->first; s; s = s->next) {
        uint32_t n = std::max(length, s->name_length);
        if (n <= 32 && s->name_length == length && memcmp(s->name, name, n) == 0)
            return s;
    }
    return nullptr;
}
} // namespace

uint32_t LocateServer(const TextDesc *name, JMB_Handle *server, uint32_t *reason)
{
    *reason = 0;
    ServerAnchor *anc = anchor();
    if (!anc) {
        *reason = 28;
        return 8;
    }
    if (!name || !name->text || name->length == 0) {
        *reason = 22;
        return 1;
    }
    ServerBlock *s = find_server(anc, name->text, name->length);
    if (!s) {
        *reason = 28;
        return 5;
    }
    *server = JMB_Handle{JMB_CheckWord(s->head.check, 0), s};
    return 0;
}

void *LocateInterface(const char *name, uint32_t length)
{
    ServerAnchor *anc = anchor();
    if (!anc || !name)
        return nullptr;
    ServerBlock *s = find_server(anc, name, std::min<uint32_t>(length, 32));
    return s ? &s->path_interface : nullptr;
}

uint32_t QueryServers(const JMB_Handle *server, JMB_Handle *out, TextDesc *name, TextDesc *node, TextDesc *family,
                      uint32_t *reason)
{
    JMB_Context *ctx = context();
    auto *anc = static_cast<ServerAnchor *>(ctx ? ctx->server_anchor : nullptr);
    if (!anc) {
        *reason = 52;
        return 6;
    }
    ServerBlock *s;
    if (!server || !server->object) {
        s = anc->first;
    } else {
        ServerBlock *cur = block_of(server);
        s = cur ? cur->next : nullptr;
    }
    if (!s) {
        *reason = 28;
        return 5;
    }
    *out = JMB_Handle{JMB_CheckWord(s->head.check, 0), s};
    auto copy = [](TextDesc *d, const char *text, uint32_t length) {
        if (!d || !d->text)
            return;
        d->length = (uint16_t)std::min<uint32_t>(length, d->size);
        memcpy(d->text, text, d->length);
    };
    copy(name, s->name, s->name_length);
    copy(node, s->node, s->node_length);
    copy(family, s->family, s->family_length);
    *reason = REASON_NEUTRAL;
    return 0;
}

uint32_t SetAddressFamily(const JMB_Handle *server, const TextDesc *family, uint32_t *reason)
{
    *reason = 0;
    ServerBlock *s = block_of(server);
    if (!s)
        return 2;
    memset(s->family, ' ', 8);
    uint32_t n = std::min<uint32_t>(family->length, 8);
    memcpy(s->family, family->text, n);
    s->family_length = n;
    return 0;
}

uint32_t SetServerCatalog(const JMB_Handle *server, const JMB_Handle *catalog)
{
    ServerBlock *s = block_of(server);
    if (!s)
        return 2;
    if (s->catalog_handle.object)
        return 4;
    s->catalog_handle = *catalog;
    return 0;
}

uint32_t LocateServerCatalog(const JMB_Handle *server, JMB_Handle *catalog, uint32_t *reason)
{
    *reason = REASON_NEUTRAL;
    ServerBlock *s = block_of(server);
    if (!s || !s->catalog_handle.object) {
        *reason = 28;
        return 5;
    }
    *catalog = s->catalog_handle;
    return 0;
}

uint32_t QueryServerCatalog(const JMB_Handle *server, TextDesc *name, uint32_t *reason)
{
    *reason = REASON_NEUTRAL;
    ServerBlock *s = block_of(server);
    if (!s)
        return 2;
    if (name->size < s->catalog_length) {
        *reason = 22;
        return 1;
    }
    memcpy(name->text, s->catalog, s->catalog_length);
    name->length = (uint16_t)s->catalog_length;
    return 0;
}

uint32_t GetNodeName(char *buffer, uint32_t size, uint32_t *length)
{
    RAS1_ENTRY();
    memset(buffer, 0, size);
    const char *node = nullptr;
    if (GetEnv("NODEID", &node) == 0)
        RAS1_RETURN(jmbdsrnn(node, (uint32_t)strlen(node), buffer, size, length));
    uint32_t rc = jmbdsdid(buffer, size, length);
    RAS1_PRINTF(RAS1_DETAIL, "Node Name = %s", buffer);
    RAS1_PRINTF(RAS1_DETAIL, "Node Name length = %d", (int)*length);
    RAS1_RETURN(rc);
}

void OperCommand(uint32_t mode)
{
    if (ServerAnchor *anc = anchor())
        __atomic_store_n(&anc->termination_mode, mode, __ATOMIC_RELEASE);
}

uint32_t SQLR_TermServer()
{
    RAS1_ENTRY();
    RAS1_RETURN(uint32_t(0));
}

const void *ServerVectorDescriptor() { return &server_class; }

// --- server commands -------------------------------------------------------------

namespace {

bool server_sep(char c) { return c == '\n' || c == ',' || c == '=' || c == ':' || c == '-' || c == ' '; }

// The next word of a server command's operand; the separator after it
// becomes a terminating zero.
char *take_word(char *&at, char *end)
{
    while (at < end && *at && server_sep(*at))
        ++at;
    char *word = at;
    while (at < end && *at && !server_sep(*at))
        ++at;
    if (at < end && *at) {
        *at = '\0';
        ++at;
    }
    return word;
}

} // namespace

uint32_t SetServerCommand(uint32_t, CText *operand, uint32_t validate, uint32_t *reason)
{
    RAS1_ENTRY();
    *reason = REASON_NEUTRAL;
    if (!anchor())
        RAS1_RETURN(uint32_t(8));
    std::string text = operand_text(operand);
    char *at = text.data(), *end = text.data() + text.size();
    std::string name = take_word(at, end);
    if (name.size() > 32) {
        RAS1_PRINTF(RAS1_ERROR, "Server name %s exceeds maximum length (%d)", name.c_str(), 32);
        RAS1_RETURN(uint32_t(1));
    }
    if (validate)
        RAS1_RETURN(uint32_t(0));
    JMB_Handle h{};
    TextDesc t{name.data(), 32, (uint16_t)name.size()};
    uint32_t rc = CreateServer(&t, &h, reason);
    if (rc != 0)
        RAS1_RETURN(rc);
    RegisterInfo(2, 7, name.data(), (uint32_t)std::min<size_t>(name.size(), 9));
    auto *s = static_cast<ServerBlock *>(h.object);
    RegisterInfo(2, 1, s->node, s->node_length);
    RAS1_RETURN(uint32_t(0));
}

uint32_t SetCatalogCommand(uint32_t, CText *operand, uint32_t validate, uint32_t *reason)
{
    RAS1_ENTRY();
    *reason = REASON_NEUTRAL;
    ServerAnchor *anc = anchor();
    if (!anc)
        RAS1_RETURN(uint32_t(8));
    std::string text = operand_text(operand);
    char *at = text.data(), *end = text.data() + text.size();
    std::string server = take_word(at, end);
    std::string catalog = take_word(at, end);
    uint32_t status = 0;
    if (server.size() > 32) {
        RAS1_PRINTF(RAS1_ERROR, "Server name %s exceeds maximum length (%d)", server.c_str(), 32);
        status = 1;
    }
    if (catalog.size() > 17) {
        RAS1_PRINTF(RAS1_ERROR, "Catalog name %s exceeds maximum length (%d)", catalog.c_str(), 17);
        status = 1;
    }
    if (status || validate)
        RAS1_RETURN(status);
    for (ServerBlock *s = anc->first; s; s = s->next)
        if (s->name_length == server.size() && memcmp(s->name, server.data(), server.size()) == 0) {
            memcpy(s->catalog, catalog.data(), catalog.size());
            s->catalog_length = (uint32_t)catalog.size();
            RAS1_PRINTF(RAS1_STATE, "Catalog %s added", catalog.c_str());
            RAS1_RETURN(uint32_t(0));
        }
    RAS1_PRINTF(RAS1_ERROR, "Server %s not found", server.c_str());
    RAS1_RETURN(uint32_t(5));
}

uint32_t DisplayServerCommand(uint32_t, CText *, uint32_t, uint32_t *reason)
{
    RAS1_ENTRY();
    *reason = REASON_NEUTRAL;
    ServerAnchor *anc = anchor();
    if (!anc)
        RAS1_RETURN(uint32_t(8));
    for (ServerBlock *s = anc->first; s; s = s->next)
        JMB_SHOW("Server %.*s", (int)s->name_length, s->name);
    RAS1_RETURN(uint32_t(0));
}

} // namespace jmbds
