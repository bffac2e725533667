// Linked into the console driver jvo-console when the transport is built:
// runs the transport's setup binding, which registers the "jen1" console
// set, so that the driver answers "jen1" lines like any program that uses
// the transport.
#include "jen0.h"

extern "C" void jvo_console_bring_up(void)
{
    JEN1I_LocateSDB(1);
}
