// Server-side set-up of the HTTP service. Until the server side exists the
// set-up has nothing to start, so the call only has to be there for the
// remote procedure call runtime, which calls it from its own set-up.
#include "jfq1.h"

extern "C" void JFQ1_Initialize() {}
