// A program that runs each line of a file (its parameter) as an operator
// command through the operator interface, in the server's current phase.
#include "cnt1.h"
#include "jmbctx.h"
#include "jmbmain.h"

#include <fstream>
#include <string>

using namespace jmbds;

namespace {

uint32_t cmdrun(CmdBuffer *b)
{
    if (b->length == 4 && std::string(b->text, 4) == "STOP")
        return 0;
    auto *oper = static_cast<OperInterface *>((*_ctx1ab)->operator_interface)->v1;
    std::ifstream in(std::string(b->text, b->length));
    std::string line;
    while (std::getline(in, line)) {
        if (line.empty())
            continue;
        CText t{line.data(), (uint32_t)line.size(), (uint32_t)line.size()};
        uint32_t reason;
        oper->ProcessCmdWithRsp(oper->QueryPhase(), &t, 0, &reason, nullptr, nullptr);
    }
    return 0;
}

const CNT1_entry_t entries[] = {{"CMDRUN", 0, (void *)cmdrun}};
const CNT1_module_record_t record = {"jmbcmdrun", entries, 1, jwycnt1h};

} // namespace

CNT1_MODULE_ENTRY { return jwycnmnt(&record, nullptr); }
