// The entries through which the component table and the frame reach the
// components delivered after it (paths, SQL client, rowsets, compiler,
// tables, rule trees, hub support).
#include "frame.h"
#include "jmbpanfy.h"
#include "prb1.h"
#include "rul1.h"
#include "vpm1.h"
#include "vpm1check.h"
#include "vrs1.h"
#include "vst1.h"
#include "sql1.h"
#include "vpa1.h"
#include "vit1.h"
#include "vrq1.h"
#include "vvw1.h"

RAS1_UNIT("JMBMAPHD", "1.1");

namespace jmbds {

// The interval triggers, request objects and server views.
uint32_t VIT1_Initialize() { return vit1::Initialize(); }
uint32_t VIT1_Terminate() { return vit1::Terminate(); }
uint32_t VRQ1_Initialize() { return vrq1::Initialize(); }
uint32_t VRQ1_Terminate() { return vrq1::Terminate(); }
uint32_t VVW1_Initialize() { return vvw1::Initialize(); }
uint32_t VVW1_Terminate() { return vvw1::Terminate(); }

// Remote requesters are notified through the notify stubs.
uint32_t VPA1_Initialize()
{
    vpa1::SetNotifyClient(jmbnotify::PathManagerClient());
    return vpa1::Initialize();
}
uint32_t VPA1_Terminate() { return vpa1::Terminate(); }

// The rowset service, the view-plan manager (with the catalogue's view
// compiler) and the table objects. A process that set one up itself before
// the server (a test program) keeps it: the server then neither sets it up
// again nor ends it.
namespace {
bool vrs1_ours, vpm1_ours, vst1_ours;
JMB_Context *context_block() { return _ctx1ab ? *_ctx1ab : nullptr; }
bool rowsets_up()
{
    void *word = nullptr;
    PRB1_SetupServices(&word);
    return word && static_cast<PRB1_services_t *>(word)->word[PRB1_SVC_PRODUCEVALUE] != 0;
}
} // namespace

uint32_t VRS1_Initialize()
{
    if (rowsets_up())
        return 0;
    uint32_t st = vrs1::Initialize();
    vrs1_ours = st == 0;
    return st;
}
uint32_t VRS1_Terminate()
{
    if (!vrs1_ours)
        return 0;
    vrs1_ours = false;
    return vrs1::Terminate();
}
uint32_t VPM1_Initialize()
{
    if (context_block() && context_block()->view_plan_anchor)
        return 0;
    uint32_t st = VPM11INT();
    if (!st)
        VPM1_InstallViewCompiler();
    vpm1_ours = st == 0;
    return st;
}
uint32_t VPM1_Terminate()
{
    if (!vpm1_ours)
        return 0;
    vpm1_ours = false;
    return VPM11TRM();
}
uint32_t VST1_Initialize()
{
    if (context_block() && context_block()->probe_names)
        return 0;
    uint32_t st = vst1::VST1_Initialize();
    vst1_ours = st == 0;
    return st;
}
uint32_t VST1_Terminate()
{
    if (!vst1_ours)
        return 0;
    vst1_ours = false;
    return vst1::VST1_Terminate();
}

// The rule trees: the server's own services over the defaults (requests,
// views, the SQL1 client), then the rule module.
namespace {
std::string rule_library;

uint32_t local_server(char *identity, uint32_t size, uint32_t *reason)
{
    char name[33] = {0};
    TextDesc d{name, 32, 0};
    JMB_Handle server{};
    uint32_t st = QueryServers(nullptr, &server, &d, nullptr, nullptr, reason);
    if (st)
        return st;
    snprintf(identity, size, "%.*s", (int)d.length, name);
    return 0;
}

uint32_t set_file_name(uint32_t item, const char *name)
{
    if (item != 4)
        return 5;
    rule_library = name;
    return SetName(item, rule_library.c_str());
}
} // namespace

uint32_t RUL1_Initialize()
{
    static rul1::Host host{};
    host.get_env = GetEnv;
    host.local_server = local_server;
    host.set_file_name = set_file_name;
    rul1::SetHost(&host);
    return rul1::Initialize();
}
uint32_t RUL1_Terminate() { return rul1::Terminate(); }

uint32_t SQL1_InitServer()
{
    RAS1_ENTRY();
    RAS1_RETURN(::SQL1_InitServer());
}

} // namespace jmbds
