// Internals shared by the probe families of the built-in probe library:
// the routine declarations the module directory names, the service call
// guard, the routine frame and the services that reach the data server
// through the probe services vector.
#pragma once
#include "bss1.h"
#include "cnt1.h"
#include "jmbhandle.h"
#include "jwyerr.h"
#include "prb1.h"
#include "ras1.h"
#include "vst1.h"

#include <cxxabi.h>
#include <stdint.h>

#define JMBPRB_EXPORT extern "C" __attribute__((visibility("default")))

namespace jmbds {
struct CmdBuffer;
struct OperVector1;
}

namespace jmbprb {

// Statuses of the library's routines.
enum : uint32_t {
    ST_OK = 0, ST_STALE = 2, ST_NOROOM = 58, ST_END = 62, ST_NOINDEX = 63, ST_FAIL = 64, ST_STOP = 71,
    ST_DEFER = 76, ST_NOTFOUND = 79, ST_DUPLICATE = 80, ST_IO = 81, ST_FULL = 82, ST_LIMIT = 517,
};

// The parameter list the engine hands out under PRB1_PARMLIST.
using ParmList = vst1::RequestBlock;

// Service call guard: a service is called only when the object's check
// number is the one that came with it.
inline bool guard(uint32_t check, const void *object) { return JMB_HandleMatches(check, object); }

uint32_t GetParm(uint32_t check, void *object, uint32_t code, void *out);
uint32_t PutParm(uint32_t check, void *object, uint32_t code, const void *value);
ParmList *GetParmList(uint32_t check, void *object);

// Storage of the request's view (the view frees it). When the data server
// offers no view storage the block is the library's own and is released by
// ReleaseOwnStorage at the request's tear-down.
uint32_t GetViewStorage(uint32_t check, void *object, uint32_t size, void **out, bool *own);
void ReleaseOwnStorage(void *block);
// A SYSTEM.PARMA value of the request (14 when absent).
uint32_t GetParmA(uint32_t check, void *object, const char *key, const char **value);

// A text field of `width` bytes: blanks, then at most min(width, limit)
// bytes of the text (none for a null text).
void PutText(char *field, size_t width, const char *text, size_t limit);
// The data server's operator command interface (null outside a data server).
const jmbds::OperVector1 *Operator();

// Runs a probe routine body inside a frame: a raise (C++ exception, PFM1
// status) gives `failure`; thread cancellation passes through.
template <class F> uint32_t framed(uint32_t failure, F &&body)
{
    try {
        return body();
    } catch (const abi::__forced_unwind &) {
        throw;
    } catch (...) {
        return failure;
    }
}

// The module record "JMBPRB" (directly behind the module directory).
const CNT1_module_record_t *ModuleRecord();

// --- routines of the descriptors ------------------------------------------------------
#define JMBPRB_ROUTINE(name) uint32_t name(uint32_t check, void *object)
uint32_t ExceptionNoop(uint32_t check, void *object);

// Keyed-file tables.
JMBPRB_ROUTINE(VSL1VSR); JMBPRB_ROUTINE(VSL1VPL); JMBPRB_ROUTINE(VSL1VTR);
JMBPRB_ROUTINE(VSA1VSR); JMBPRB_ROUTINE(VSA1VTR);
JMBPRB_ROUTINE(ProcessInsert); JMBPRB_ROUTINE(ProcessInsVar);
JMBPRB_ROUTINE(ProcessUpdate); JMBPRB_ROUTINE(ProcessUpdVar);
JMBPRB_ROUTINE(VSD1VPD);
JMBPRB_ROUTINE(GenericEmitter); JMBPRB_ROUTINE(VSE1VPE);
JMBPRB_ROUTINE(VarEmitter);          // JMBPREMV
// The generic keyed-file request set-up and tear-down.
uint32_t KeyedSetupRequest(uint32_t check, void *object, void **work);
uint32_t KeyedTeardownRequest(uint32_t check, void *object);

// Command table.
JMBPRB_ROUTINE(CmdSetupRequest); JMBPRB_ROUTINE(CmdSetupSample); JMBPRB_ROUTINE(CmdProcess);
JMBPRB_ROUTINE(CmdTeardownSample); JMBPRB_ROUTINE(CmdTeardownRequest);
// Probe list.
JMBPRB_ROUTINE(PblSetupSample); JMBPRB_ROUTINE(PblProcess); JMBPRB_ROUTINE(PblTeardownSample);
// Distribution locator and emitters.
JMBPRB_ROUTINE(DistSetupRequest); JMBPRB_ROUTINE(DistSetupSample); JMBPRB_ROUTINE(DistProcess);
JMBPRB_ROUTINE(DistEmit); JMBPRB_ROUTINE(NodeEmit);
// Advisory locator.
JMBPRB_ROUTINE(AdvSetupRequest); JMBPRB_ROUTINE(AdvSetupSample); JMBPRB_ROUTINE(AdvProcess);
JMBPRB_ROUTINE(AdvTeardownSample);
// Catalogue locator.
JMBPRB_ROUTINE(CatSetupRequest); JMBPRB_ROUTINE(CatLocator); JMBPRB_ROUTINE(CatTeardownRequest);
// Time tables.
JMBPRB_ROUTINE(LocalTmSetupRequest); JMBPRB_ROUTINE(UTCTmSetupRequest); JMBPRB_ROUTINE(TimeSetupSample);
JMBPRB_ROUTINE(TimeProcess); JMBPRB_ROUTINE(TimeTeardownReq);
// Generated test tables.
JMBPRB_ROUTINE(GenSetupRequest); JMBPRB_ROUTINE(GenLocator); JMBPRB_ROUTINE(GenInserter);
JMBPRB_ROUTINE(GenUpdater); JMBPRB_ROUTINE(GenDeleter); JMBPRB_ROUTINE(GenTeardownRequest);
#undef JMBPRB_ROUTINE

} // namespace jmbprb

// The programs the data server starts by name.
JMBPRB_EXPORT uint32_t ARTDL(jmbds::CmdBuffer *parameters);
JMBPRB_EXPORT uint32_t JMBOPTSK(jmbds::CmdBuffer *parameters);
JMBPRB_EXPORT uint32_t VOVEDA(jmbds::CmdBuffer *parameters);
