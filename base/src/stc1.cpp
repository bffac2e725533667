// Names of the base status and reason codes, for messages and diagnostics.
// Both tables are generated from the same X-macro files as the constants.
#include "stc1.h"

namespace {

const char status_names[][20] = {
#define STC1_CODE(code, name) #name,
#include "stc1_codes.def"
#undef STC1_CODE
};

const char reason_names[][20] = {
#define RSN1_CODE(code, name) #name,
#include "rsn1_codes.def"
#undef RSN1_CODE
};

} // namespace

JVO_API uint32_t STC1_GetName(uint32_t code, const char **name)
{
    if (code >= sizeof status_names / sizeof status_names[0])
        return STC1_NotThere;
    *name = status_names[code];
    return STC1_Success;
}

JVO_API uint32_t RSN1_GetName(uint32_t code, const char **name)
{
    if (code >= sizeof reason_names / sizeof reason_names[0])
        return STC1_NotThere;
    *name = reason_names[code];
    return STC1_Success;
}
