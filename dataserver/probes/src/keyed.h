// The keyed-file work area and the helpers that the keyed-file probes, the
// variable-length emitter and the catalogue locator share.
#pragma once
#include "key1.h"
#include "prbint.h"
#include "vrs1.h"

namespace jmbprb {

constexpr uint16_t RECORD_SIZE = 5000;
constexpr uint32_t VARIABLE_COLUMN = 0x10000000u;

// One per request, in one block: these head fields, the key buffer, then
// the 5000-byte record buffer. The browse and record-position handles are
// pointer-sized in memory.
struct KeyedWork {
    uint16_t key_offset;
    uint16_t scan;               // the locator browses the whole file
    uint8_t *key;
    uint16_t key_size;           // key buffer length
    uint16_t key_length;         // key in use
    uint8_t *record;
    uint16_t record_size;        // 5000
    uint16_t record_length;
    uint32_t probe_id;
    void *probe_handle;
    KEY1_handle_t file;
    KEY1_handle_t browse;
    KEY1_handle_t position;
    uint32_t kind;               // 0 plain (Select, SelectDistinct), 1 positioned
    uint16_t key_total;
    uint8_t flags;               // bit 0: high-key stop
    char cat_type;               // the catalogue locator: the record type asked for
    uint8_t gone;                // the record last read was deleted through its position
    bool own_storage;            // the library allocated the block (no view storage offered)
    char file_name[9];
    char table_name[11];
};

// A column's placement from its PARMD (`size` bytes): the offset from the
// base (the sum of the path entries) and the width. False for a PARMD
// without path entries or one longer than its block.
bool ParmdPlacement(const uint8_t *parmd, uint32_t size, uint32_t *offset, uint32_t *width);
// The same for a column of the rowset service (its PARMD and its length).
inline bool ColumnPlacement(const vrs1::Column *col, uint32_t *offset, uint32_t *width)
{
    return ParmdPlacement(col->catParm, col->catLength, offset, width);
}
// The column behind the information that ProduceColumnInfo gives.
inline vrs1::Column *ColumnOfInfo(void *info)
{
    return reinterpret_cast<vrs1::Column *>(static_cast<char *>(info) - offsetof(vrs1::Column, number));
}
// The keyed file's name from the table's object name ("TORV.QA1CDSCA",
// "VSAM.NAME" or a plain name), at most 8 characters.
void KeyedFileName(const char *object, char out[9]);
// Ends an open browse and forgets its handles.
void EndBrowse(KeyedWork *w);

} // namespace jmbprb
