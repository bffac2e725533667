// A module that traces: its unit and build record register with the trace
// facility on the first call of its traced function, so that the loader's
// tests can unload a module the trace registry points into.
#include "ras1.h"

RAS1_UNIT("TMOD", "1.0");

extern "C" __attribute__((visibility("default"))) int jvotracemod_traced()
{
    RAS1_ENTRY();
    RAS1_RETURN(7);
}
