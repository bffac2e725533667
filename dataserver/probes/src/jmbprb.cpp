// The probe library's frame: its probe descriptors, the version stamps, the
// module directory with the module record behind it, cnt1entd, and the
// services every family reaches through the probe services vector.
//
// Design notes:
// - Descriptors are constant data with pointer-sized words (the integers 23
//   and 130 in words 0 and 1), exported under their names so that the
//   loader and dlsym both find them.
// - The directory and the module record are one object, so the record
//   stands directly behind the last entry.
#include "prbint.h"
#include "cnt1.h"
#include "jmbctx.h"
#include "jmbmain.h"

#include <new>
#include <stdlib.h>
#include <string.h>

RAS1_UNIT("JMBPRB", "1.4");

namespace jmbprb {

uint32_t ExceptionNoop(uint32_t, void *) { return 0; }

void PutText(char *field, size_t width, const char *text, size_t limit)
{
    memset(field, ' ', width);
    if (text)
        memcpy(field, text, strnlen(text, width < limit ? width : limit));
}

const jmbds::OperVector1 *Operator()
{
    if (!_ctx1ab || !*_ctx1ab || !(*_ctx1ab)->operator_interface)
        return nullptr;
    return static_cast<const jmbds::OperInterface *>((*_ctx1ab)->operator_interface)->v1;
}

uint32_t GetParm(uint32_t check, void *object, uint32_t code, void *out)
{
    if (!guard(check, object))
        return ST_STALE;
    return PRB1_GetParm(check, object, code, out);
}

uint32_t PutParm(uint32_t check, void *object, uint32_t code, const void *value)
{
    if (!guard(check, object))
        return ST_STALE;
    return PRB1_PutParm(check, object, code, value);
}

ParmList *GetParmList(uint32_t check, void *object)
{
    ParmList *list = nullptr;
    return GetParm(check, object, PRB1_PARMLIST, &list) == 0 ? list : nullptr;
}

namespace {
// Blocks the library allocated itself carry this head.
struct OwnHead {
    uint64_t magic;
    uint64_t size;
};
constexpr uint64_t OWN_MAGIC = 0x4A4D4250524F574Eull;
} // namespace

uint32_t GetViewStorage(uint32_t check, void *object, uint32_t size, void **out, bool *own)
{
    *out = nullptr;
    *own = false;
    if (!guard(check, object))
        return ST_STALE;
    uint32_t st = PRB1_GetViewStorage(check, object, size, out);
    if (st != 105)
        return st;
    auto *head = static_cast<OwnHead *>(calloc(1, sizeof(OwnHead) + size));
    if (!head)
        return 50;
    head->magic = OWN_MAGIC;
    head->size = size;
    *out = head + 1;
    *own = true;
    return 0;
}

uint32_t GetParmA(uint32_t check, void *object, const char *key, const char **value)
{
    *value = nullptr;
    if (!guard(check, object))
        return ST_STALE;
    return PRB1_GetParmA(check, object, key, value);
}

void ReleaseOwnStorage(void *block)
{
    if (!block)
        return;
    auto *head = static_cast<OwnHead *>(block) - 1;
    if (head->magic == OWN_MAGIC) {
        head->magic = 0;
        free(head);
    }
}

} // namespace jmbprb

using namespace jmbprb;

// --- version stamps --------------------------------------------------------------------
#define JMBPRB_STAMP(fn, tm)                                                                                 \
    static void fn(const char **version, const char **date, const char **time)                                \
    {                                                                                                           \
        *version = "V1R4M0";                                                                                    \
        *date = "Mar  9 2007";                                                                                  \
        *time = tm;                                                                                             \
    }
JMBPRB_STAMP(stamp_adv, "18:52:49")
JMBPRB_STAMP(stamp_cat, "18:52:52")
JMBPRB_STAMP(stamp_distemt, "18:52:53")
JMBPRB_STAMP(stamp_distloc, "18:52:54")
JMBPRB_STAMP(stamp_node, "18:52:55")
JMBPRB_STAMP(stamp_pbl, "18:52:57")
JMBPRB_STAMP(stamp_premv, "18:52:58")
JMBPRB_STAMP(stamp_cmd, "18:52:59")
JMBPRB_STAMP(stamp_emt1, "18:53:01")
JMBPRB_STAMP(stamp_time, "18:53:02")
JMBPRB_STAMP(stamp_gen, "18:53:03")
JMBPRB_STAMP(stamp_del, "18:53:06")
JMBPRB_STAMP(stamp_vsme, "18:53:07")
JMBPRB_STAMP(stamp_ins, "18:53:08")
JMBPRB_STAMP(stamp_loc, "18:53:09")
#undef JMBPRB_STAMP

// --- descriptors ---------------------------------------------------------------------------
// Slots in descriptor order: SetupView, SetupRequest, SetupSample, SetupSubView,
// Process, Exception, TeardownSubView, TeardownSample, TeardownRequest,
// TeardownView, version stamp.
#define JMBPRB_DESCRIPTOR(name, sreq, ssam, proc, exc, tsam, treq, stamp)                                   \
    JMBPRB_EXPORT const PRB1_descriptor_t name;                                                                 \
    const PRB1_descriptor_t name = {PRB1_SLOT_COUNT, PRB1_INTERFACE_VERSION, nullptr, sreq, ssam, nullptr, proc, \
                                    exc, nullptr, tsam, treq, nullptr, stamp, {}};

JMBPRB_DESCRIPTOR(ADVLOC, AdvSetupRequest, AdvSetupSample, AdvProcess, nullptr, AdvTeardownSample, nullptr, stamp_adv)
JMBPRB_DESCRIPTOR(DISTEMT, nullptr, nullptr, DistEmit, nullptr, nullptr, nullptr, stamp_distemt)
JMBPRB_DESCRIPTOR(DISTLOC, DistSetupRequest, DistSetupSample, DistProcess, nullptr, nullptr, nullptr, stamp_distloc)
JMBPRB_DESCRIPTOR(JMBDCLOC, CatSetupRequest, nullptr, CatLocator, ExceptionNoop, nullptr, CatTeardownRequest,
                  stamp_cat)
JMBPRB_DESCRIPTOR(JMBPBLOC, nullptr, PblSetupSample, PblProcess, ExceptionNoop, PblTeardownSample, nullptr, stamp_pbl)
JMBPRB_DESCRIPTOR(JMBPRCMD, CmdSetupRequest, CmdSetupSample, CmdProcess, ExceptionNoop, CmdTeardownSample,
                  CmdTeardownRequest, stamp_cmd)
JMBPRB_DESCRIPTOR(JMBPREMV, nullptr, nullptr, VarEmitter, nullptr, nullptr, nullptr, stamp_premv)
JMBPRB_DESCRIPTOR(JMBTGEN, GenSetupRequest, nullptr, GenLocator, nullptr, nullptr, GenTeardownRequest, stamp_gen)
JMBPRB_DESCRIPTOR(JMBTINS, nullptr, nullptr, GenInserter, nullptr, nullptr, GenTeardownRequest, stamp_gen)
JMBPRB_DESCRIPTOR(JMBTUPD, nullptr, nullptr, GenUpdater, nullptr, nullptr, nullptr, stamp_gen)
JMBPRB_DESCRIPTOR(JMBTDEL, nullptr, nullptr, GenDeleter, nullptr, nullptr, nullptr, stamp_gen)
JMBPRB_DESCRIPTOR(LTIMELOC, LocalTmSetupRequest, TimeSetupSample, TimeProcess, ExceptionNoop, nullptr,
                  TimeTeardownReq, stamp_time)
JMBPRB_DESCRIPTOR(UTIMELOC, UTCTmSetupRequest, TimeSetupSample, TimeProcess, ExceptionNoop, nullptr, TimeTeardownReq,
                  stamp_time)
JMBPRB_DESCRIPTOR(NODEEMT, nullptr, nullptr, NodeEmit, nullptr, nullptr, nullptr, stamp_node)
JMBPRB_DESCRIPTOR(VSA1VSMI, VSA1VSR, nullptr, ProcessInsert, nullptr, nullptr, VSA1VTR, stamp_ins)
JMBPRB_DESCRIPTOR(VSA1INSV, VSA1VSR, nullptr, ProcessInsVar, nullptr, nullptr, VSA1VTR, stamp_ins)
JMBPRB_DESCRIPTOR(VSD1VSMD, nullptr, nullptr, VSD1VPD, nullptr, nullptr, nullptr, stamp_del)
JMBPRB_DESCRIPTOR(VSE1EMT1, nullptr, nullptr, GenericEmitter, nullptr, nullptr, nullptr, stamp_emt1)
JMBPRB_DESCRIPTOR(VSE1VSME, nullptr, nullptr, VSE1VPE, nullptr, nullptr, nullptr, stamp_vsme)
JMBPRB_DESCRIPTOR(VSL1VSML, VSL1VSR, nullptr, VSL1VPL, ExceptionNoop, nullptr, VSL1VTR, stamp_loc)
JMBPRB_DESCRIPTOR(VSLFVSML, VSL1VSR, nullptr, VSL1VPL, ExceptionNoop, nullptr, VSL1VTR, stamp_loc)
JMBPRB_DESCRIPTOR(VSU1VSMU, nullptr, nullptr, ProcessUpdate, nullptr, nullptr, nullptr, stamp_loc)
JMBPRB_DESCRIPTOR(VSU1UPDV, nullptr, nullptr, ProcessUpdVar, nullptr, nullptr, nullptr, stamp_loc)
#undef JMBPRB_DESCRIPTOR

// --- module directory --------------------------------------------------------------------
namespace {
constexpr uint32_t ENTRY_COUNT = 26;
struct Directory {
    CNT1_entry_t entries[ENTRY_COUNT];
    CNT1_module_record_t record;
};
// An entry is 40 bytes with a 32-bit value word; the value is pointer-sized here.
static_assert(offsetof(Directory, record) == ENTRY_COUNT * sizeof(CNT1_entry_t));

#define E(n) {#n, 0, const_cast<void *>(static_cast<const void *>(&n))}
#define P(n) {#n, 0, reinterpret_cast<void *>(&n)}
const Directory directory = {
    {E(ADVLOC), E(DISTEMT), E(DISTLOC), E(LTIMELOC), E(UTIMELOC), E(JMBPREMV), E(NODEEMT), E(VSE1EMT1),
     E(VSD1VSMD), E(VSE1VSME), E(VSA1VSMI), E(VSA1INSV), E(VSL1VSML), E(VSLFVSML), E(VSU1VSMU), E(VSU1UPDV),
     E(JMBPBLOC), E(JMBDCLOC), E(JMBTGEN), E(JMBTINS), E(JMBTUPD), E(JMBTDEL), P(ARTDL), E(JMBPRCMD), P(JMBOPTSK),
     P(VOVEDA)},
    {"JMBPRB", directory.entries, ENTRY_COUNT, jwycnt1h},
};
#undef E
#undef P
} // namespace

const CNT1_module_record_t *jmbprb::ModuleRecord() { return &directory.record; }

CNT1_MODULE_ENTRY { return jwycnmnt(&directory.record, nullptr); }
