// jqtglbd: a global location broker (not replicated). It registers itself
// with the local broker of this host, which must be running.
//   jqtglbd [-dl] [-v]
#include "broker_main.h"

int main(int argc, char **argv) { return broker::run(argc, argv, "jqtglbd", JQTL1_GLOBAL, JQTM_GLB_ACTIVE); }
