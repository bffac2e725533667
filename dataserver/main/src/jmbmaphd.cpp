// The components and services that later work delivers, in one place. Each
// answers a status so that the frame runs without them; each is replaced
// (and its record in the component table switched to the real routines)
// as its component lands:
//   VRS1, VPM1, VST1, RUL1: the engine and compiler components.
// The path manager (VPA1), the path interface (VPI1) and the SQL client
// (SQL11, SQL1_InitServer) are in place: their entries pass on to them.
#include "frame.h"
#include "jmbpanfy.h"
#include "sql1.h"
#include "vpa1.h"
#include "vit1.h"
#include "vrq1.h"
#include "vvw1.h"

RAS1_UNIT("JMBMAPHD", "1.1");

namespace jmbds {
namespace pending {

uint32_t placeholder_initialize() { return 0; }
uint32_t placeholder_terminate() { return 0; }
namespace {
uint32_t nothing() { return 0; }
} // namespace
// The SQL client in the data server: no network kind of its own (the
// requester binds it when it is loaded).
uint32_t sql_client_initialize()
{
    uint32_t st = jmbsqini(0, nothing, nothing);
    return st == 4 ? 0 : st;
}

uint32_t TerminateAllPaths() { return vpa1::TerminateAll(); }
uint32_t DisplayRequests() { return vpa1::VPA1_DisplayRequests(0); }

} // namespace pending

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

uint32_t SQL1_InitServer()
{
    RAS1_ENTRY();
    RAS1_RETURN(::SQL1_InitServer());
}

} // namespace jmbds
