// The SQL script programs ARTDL and VOVEDA: not part of this build yet.
// A START or RUN of either tells the operator so and ends.
#include "prbint.h"

RAS1_UNIT("JMBPRSC", "1.4");

namespace {
uint32_t not_available(const char *program)
{
    RAS1_ENTRY();
    jwytrerr(&RAS1__epb, __LINE__, "Program %s is not available", program);
    RAS1_RETURN(uint32_t(8));
}
} // namespace

uint32_t ARTDL(jmbds::CmdBuffer *) { return not_available("ARTDL"); }
uint32_t VOVEDA(jmbds::CmdBuffer *) { return not_available("VOVEDA"); }
