// Stands in for the built-in probes module in the tests of the program
// search: a program not found under its own name is looked for here.
#include "cnt1.h"
#include "jmbctx.h"
#include "jmbmain.h"

#include <string>

using namespace jmbds;

namespace {

uint32_t prbprog(CmdBuffer *b)
{
    auto *oper = static_cast<OperInterface *>((*_ctx1ab)->operator_interface)->v1;
    oper->setenv(("PRBPROG_PARM=" + std::string(b->text, b->length)).c_str());
    return 0;
}

const CNT1_entry_t entries[] = {{"PRBPROG", 0, (void *)prbprog}};
const CNT1_module_record_t record = {"jmbprb", entries, 1, jwycnt1h};

} // namespace

CNT1_MODULE_ENTRY { return jwycnmnt(&record, nullptr); }
