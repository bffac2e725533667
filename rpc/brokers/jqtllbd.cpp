// jqtllbd: the local location broker of this host.
//   jqtllbd [-dl] [-v]
#include "broker_main.h"

int main(int argc, char **argv) { return broker::run(argc, argv, "jqtllbd", JQTL1_LOCAL, JQTM_LLB_ACTIVE); }
