// Families not yet served: their routines answer 64 so that a table that
// names them fails its request instead of giving rows.
#include "prbint.h"

namespace jmbprb {
uint32_t DistSetupRequest(uint32_t, void *) { return ST_FAIL; }
uint32_t DistSetupSample(uint32_t, void *) { return ST_FAIL; }
uint32_t DistProcess(uint32_t, void *) { return ST_FAIL; }
uint32_t DistEmit(uint32_t, void *) { return ST_FAIL; }
uint32_t NodeEmit(uint32_t, void *) { return ST_FAIL; }
uint32_t AdvSetupRequest(uint32_t, void *) { return ST_FAIL; }
uint32_t AdvSetupSample(uint32_t, void *) { return ST_FAIL; }
uint32_t AdvProcess(uint32_t, void *) { return ST_FAIL; }
uint32_t AdvTeardownSample(uint32_t, void *) { return ST_FAIL; }
} // namespace jmbprb
