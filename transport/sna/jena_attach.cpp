// The module's load and unload: loading it into a process registers its
// SNA pipe transport "com1" with the transport library; unloading it ends
// its use of the APPC and common-service verbs when it had started them.
// The module is loaded only after the APPC library it resolves its verbs
// from (the transport loads that one first, by the name JEN_WAPPC32 gives).
#include "jenc.h"

namespace {

__attribute__((constructor)) void JENA0_PipeTransport() { JENS1_RegisterPipe(&JENA_vector, "com1"); }

__attribute__((destructor)) void JENA0_Detach() { JENC_Detach(); }

} // namespace
