// JMBPREMV: emits columns stored as a 16-bit length and the characters,
// bounding every length prefix by its field so that nothing beyond the
// field (or the row) is ever read.
#include "keyed.h"

#include <algorithm>
#include <string.h>

RAS1_UNIT("JMBPREMV", "1.4");

namespace jmbprb {

uint32_t VarEmitter(uint32_t check, void *object)
{
    RAS1_ENTRY_NAMED("JMBPREMV");
    RAS1_RETURN(framed(ST_FAIL, [&]() -> uint32_t {
        ParmList *list = GetParmList(check, object);
        if (!list)
            return ST_FAIL;
        const uint8_t *row = static_cast<const uint8_t *>(list->current.data);
        uint32_t row_length = list->current.length;
        uint32_t st = 0;
        for (uint32_t k = 0; k < list->column_count && st == 0; ++k) {
            const JMB_Handle &h = list->columns[k];
            void *info = nullptr;
            if (uint32_t rc = ProduceColumnInfo(h.check, h.object, &info))
                return rc;
            if (!info)
                return ST_FAIL;
            vrs1::Column *col = ColumnOfInfo(info);
            uint32_t offset = 0, width = 0;
            if (!ColumnPlacement(col, &offset, &width) || !row || width < 2 ||
                (uint64_t)offset + width > row_length) {
                // No place in the row for this column's value.
                st = PRB1_EmitNull(h.check, h.object);
                continue;
            }
            const uint8_t *at = row + offset;
            uint16_t length = 0;
            memcpy(&length, at, 2);
            uint32_t room = width - 2, n = 0;
            if (length <= 4000 || length == 8224) {
                n = length;
                if (n > room) {
                    jwytrnot(&RAS1__epb, __LINE__, 20, "Column variable length %d truncated to PARMD defined length: %d",
                             (int)length, (int)room);
                    n = room;
                }
            } else {
                jwytrnot(&RAS1__epb, __LINE__, 20,
                         "Column variable length %d exceeds SQL Limit. Setting default value length: 0", (int)length);
            }
            st = PRB1_EmitValue(h.check, h.object, at + 2, (int32_t)n);
            if (st)
                jwytrerr(&RAS1__epb, __LINE__, "PRB1_EmitValue error. status=%d", (int)st);
        }
        return st;
    }));
}

} // namespace jmbprb
