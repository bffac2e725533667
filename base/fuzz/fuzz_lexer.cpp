// Fuzz target: the lexical scanner and the argument lists built from its
// tokens (every console line and trace specification goes through them).
#include "fuzz_scratch.h"
#include "lex1.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    fuzz::scratch();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size > (1u << 20))
        return 0;
    LEX1_handle_t h;
    if (LEX1_New(&h, 2, nullptr, nullptr) != 0)
        return 0;
    if (LEX1_String(h, reinterpret_cast<const char *>(data), int32_t(size)) == 0) {
        LEX1_list_t *list = nullptr;
        if (LEX1_ArgList(h, &list) == 0 && list)
            LEX1_FreeArgList(list);
    }
    LEX1_Delete(&h);
    return 0;
}
