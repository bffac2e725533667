// The table's operations: the access-object list and its options, the
// root-table mark, cancelling a sample and the table's probe module names.
#include "vst1.h"
#include <stdlib.h>
#include <string.h>

namespace vst1 {
namespace {
bool matches(uint32_t check, const void *object) { return JMB_HandleMatches(check, object); }
} // namespace

// --- configuration ----------------------------------------------------------------------
uint32_t ConfigureTable(uint32_t check, Table *t, const JMB_Handle *access, uint32_t count,
                        const JMB_Handle *table_filter, uint32_t row_length, uint32_t row_area_length,
                        uint32_t options)
{
    if (!matches(check, t))
        return STALE;
    // At most 50 access objects: the list is sized in size_t and never wraps.
    if (count > 50)
        return INVALID;
    auto *list = static_cast<JMB_Handle *>(calloc(count ? count : 1, sizeof(JMB_Handle)));
    if (!list)
        return NO_STORAGE;
    if (count)
        memcpy(list, access, sizeof(JMB_Handle) * count);
    free(t->access);
    t->access = list;
    t->access_count = count;
    if (table_filter)
        t->table_filter = *table_filter;
    t->row_length = row_length;
    t->row_area_length = row_area_length;
    t->block.row_area_length = (uint16_t)row_area_length;
    t->options = options;
    return 0;
}

uint32_t SetRootTable(uint32_t check, Table *t)
{
    if (!matches(check, t))
        return STALE;
    t->flags |= T_ROOT;
    return 0;
}

uint32_t CancelSample(uint32_t check, Table *t)
{
    if (!matches(check, t))
        return STALE;
    __atomic_or_fetch(&t->flags, T_CANCEL, __ATOMIC_RELAXED);
    return 0;
}

uint32_t QueryDLLNames(uint32_t check, Table *t, char (*names)[PRB1_NAME_SIZE], uint32_t *count)
{
    if (!matches(check, t))
        return STALE;
    uint32_t room = *count;
    if (t->provider_count) {
        *count = 0;
        for (uint32_t k = 0; k < t->provider_count && *count < room; ++k)
            memcpy(names[(*count)++], t->providers[k], PRB1_NAME_SIZE);
        return 0;
    }
    return ProbeModuleNames(names, room, count);
}

} // namespace vst1
