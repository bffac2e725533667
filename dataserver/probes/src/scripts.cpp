// The SQL script programs ARTDL and VOVEDA: their work is the script
// runners' (dataserver/probes/scripts); the program parameter block is the
// runners' ProgramParm.
#include "prbint.h"

#include "jmbmain.h"
#include "jmbscript.h"

static_assert(sizeof(jmbds::CmdBuffer) == sizeof(jmbscr::ProgramParm));
static_assert(offsetof(jmbds::CmdBuffer, size) == offsetof(jmbscr::ProgramParm, size));
static_assert(offsetof(jmbds::CmdBuffer, length) == offsetof(jmbscr::ProgramParm, length));

uint32_t ARTDL(jmbds::CmdBuffer *parm) { return jmbscr::Artdl(reinterpret_cast<const jmbscr::ProgramParm *>(parm)); }
uint32_t VOVEDA(jmbds::CmdBuffer *parm) { return jmbscr::Voveda(reinterpret_cast<const jmbscr::ProgramParm *>(parm)); }
