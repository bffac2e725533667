// The pipe providers' diagnostic hook.
#include "jenp.h"
#include <stdarg.h>

RAS1_UNIT("JENP", "1.1");

// Providers call this with their own trace block for lines about a partner;
// it only marks the call in the flow trace.
JVO_API void JENP1_Debug(RAS1_epb_t *, uint32_t, const void *, const char *, ...)
{
    RAS1_ENTRY();
}
