// Keyed-file tables: the request set-up and tear-down, the locator, the
// inserters, updaters, the deleter and the emitters over records of a keyed
// file.
//
// Design notes:
// - A column's place comes from its PARMD: the offsets of its path entries
//   are added to the record (or row) address; a record holds no addresses,
//   so nothing is read from it to find a column. Every place is checked
//   against the 5000-byte record buffer (or the row handed out) before a
//   byte is written or read.
// - A browse that is still open when a sample starts again, or when the
//   request ends, is ended first: a held record never outlives its request.
// - The PARMD of a column is the one its column information carries.
#include "keyed.h"
#include "vdc1.h"

#include <algorithm>
#include <string.h>

RAS1_UNIT("JMBPRKF", "1.4");

#define ERROR_LINE(...) jwytrerr(&RAS1__epb, __LINE__, __VA_ARGS__)

namespace jmbprb {

bool ParmdPlacement(const uint8_t *parmd, uint32_t size, uint32_t *offset, uint32_t *width)
{
    if (!parmd || size < 14)
        return false;
    uint16_t total = 0, length = 0;
    memcpy(&total, parmd, 2);
    memcpy(&length, parmd + 4, 2);
    if (total < 14 || total > size)
        return false;
    uint32_t at = 0;
    for (int e = 0; e < (total - 6) / 8; ++e) {
        int32_t step = 0;
        memcpy(&step, parmd + 6 + 8 * e + 4, 4);
        if (step < 0)
            return false;
        at += (uint32_t)step;
    }
    *offset = at;
    *width = length;
    return true;
}

void KeyedFileName(const char *object, char out[9])
{
    memset(out, 0, 9);
    if (!object)
        return;
    const char *p = object;
    if (const char *dot = strchr(object, '.'))
        p = dot + 1;
    size_t n = 0;
    while (p[n] && p[n] != ' ' && p[n] != '.' && n < 8)
        ++n;
    memcpy(out, p, n);
}

void EndBrowse(KeyedWork *w)
{
    if (!w || !w->browse.object)
        return;
    uint32_t reason = 0;
    w->browse.object->vector->end_browse(w->browse.token, w->browse.object, &reason);
    w->browse = KEY1_handle_t{0, nullptr};
    w->position = KEY1_handle_t{0, nullptr};
}

namespace {

KeyedWork *work_of(uint32_t check, void *object)
{
    void *w = nullptr;
    return GetParm(check, object, PRB1_WORKA, &w) == 0 ? static_cast<KeyedWork *>(w) : nullptr;
}

int shown(const KeyedWork *w) { return (int)std::min<uint32_t>(w->key_length, 80); }

// Fills the key buffer with blanks and copies `length` bytes of the record
// at the key offset into it (never beyond the record buffer).
void form_key(KeyedWork *w, uint32_t length)
{
    memset(w->key, ' ', w->key_size);
    uint32_t n = std::min<uint32_t>(length, w->key_size);
    if (w->key_offset < w->record_size)
        n = std::min<uint32_t>(n, w->record_size - w->key_offset);
    else
        n = 0;
    memcpy(w->key, w->record + w->key_offset, n);
}

// A value placed in a fixed column of width `width` at `at`.
void place_fixed(uint8_t *at, uint32_t width, const void *data, uint32_t length)
{
    if (length == 0) {
        memset(at, 0, width);
        return;
    }
    memset(at, ' ', width);
    memcpy(at, data, std::min(width, length));
}

// A value placed in a variable-length column: a 16-bit length in machine
// order, then the bytes, in a field of `width` blanks.
void place_variable(uint8_t *at, uint32_t width, const void *data, uint32_t length)
{
    memset(at, ' ', width);
    uint16_t n = (uint16_t)std::min<uint32_t>(length, width - 2);
    memcpy(at, &n, 2);
    memcpy(at + 2, data, n);
}

struct ColumnPlace {
    vrs1::Column *column = nullptr;
    uint8_t *at = nullptr;
    uint32_t width = 0;
    bool variable = false;
};

} // namespace

// --- request set-up and tear-down --------------------------------------------------------
uint32_t KeyedSetupRequest(uint32_t check, void *object, void **out)
{
    RAS1_ENTRY_NAMED("SetupRequest");
    KEY1_handle_t file{0, nullptr};
    uint32_t st = framed(ST_FAIL, [&]() -> uint32_t {
        ParmList *list = GetParmList(check, object);
        if (!list)
            return ST_FAIL;
        if (list->server_level > 350 && (list->option_bits & 0x1) && (list->option_bits & 0x10000000u)) {
            uint32_t utf8 = 1208;
            if (uint32_t rc = PutParm(check, object, PRB1_CODEPAGE, &utf8)) {
                ERROR_LINE("Error %d Setting Code Page to UTF8. status = %d", (int)rc, (int)ST_FAIL);
                return ST_FAIL;
            }
        }
        vst1::IndexColumns keys{};
        bool keyed = GetParm(check, object, PRB1_KEYSPEC, &keys) == 0 && keys.count >= 1 && keys.offsets &&
                     keys.lengths;
        char name[9];
        KeyedFileName(list->table_path, name);
        uint32_t reason = 0;
        uint32_t rc = KEY1_OpenFile(name, (uint32_t)strlen(name), 1, &file, &reason);
        if (rc) {
            ERROR_LINE("Unable to open file %s. status = %d, reason = %d", name, (int)rc, (int)reason);
            file = KEY1_handle_t{0, nullptr};
            return ST_FAIL;
        }
        uint16_t key_offset = 0, key_size = 255, key_length = 1, key_total = 0;
        if (keyed) {
            int32_t lowest = INT32_MAX, sum = 0;
            for (int32_t k = 0; k < keys.count; ++k) {
                lowest = std::min<int32_t>(lowest, keys.offsets[k]);
                sum += std::max<int16_t>(keys.lengths[k], 0);
            }
            if (lowest >= 0 && lowest < RECORD_SIZE && sum > 0 && sum <= 255) {
                key_offset = (uint16_t)lowest;
                key_size = key_length = key_total = (uint16_t)sum;
            }
        }
        uint32_t size = (uint32_t)sizeof(KeyedWork) + key_size + RECORD_SIZE;
        RAS1_PRINTF(RAS1_DETAIL, "buffersize=%d data =%d key=%d reclen=%d table=%.32s ", (int)size, RECORD_SIZE,
                    (int)key_size, (int)list->row_area_length, list->table_name ? list->table_name : "");
        void *block = nullptr;
        bool own = false;
        if ((rc = GetViewStorage(check, object, size, &block, &own)) || !block) {
            uint32_t r2 = 0;
            KEY1_CloseFile(file.token, file.object, &r2);
            file = KEY1_handle_t{0, nullptr};
            return rc ? rc : ST_FAIL;
        }
        memset(block, 0, size);
        auto *w = static_cast<KeyedWork *>(block);
        w->key_offset = key_offset;
        w->key = reinterpret_cast<uint8_t *>(w + 1);
        w->key_size = key_size;
        w->key_length = key_length;
        w->record = w->key + key_size;
        w->record_size = RECORD_SIZE;
        w->probe_id = check;
        w->probe_handle = object;
        w->file = file;
        w->kind = (list->access_kind == vst1::K_SELECT || list->access_kind == vst1::K_SELECTDISTINCT) ? 0 : 1;
        w->key_total = key_total;
        w->own_storage = own;
        memcpy(w->file_name, name, sizeof w->file_name);
        if (list->table_name)
            strncpy(w->table_name, list->table_name, sizeof w->table_name - 1);
        if ((rc = PutParm(check, object, PRB1_WORKA, w))) {
            uint32_t r2 = 0;
            KEY1_CloseFile(file.token, file.object, &r2);
            file = KEY1_handle_t{0, nullptr};
            if (own)
                ReleaseOwnStorage(w);
            return rc;
        }
        if (out)
            *out = w;
        return ST_OK;
    });
    if (st == ST_FAIL && file.object) {
        uint32_t reason = 0;
        KEY1_CloseFile(file.token, file.object, &reason);
    }
    RAS1_RETURN(st);
}

uint32_t KeyedTeardownRequest(uint32_t check, void *object)
{
    RAS1_ENTRY_NAMED("TeardownRequest");
    uint32_t st = framed(ST_FAIL, [&]() -> uint32_t {
        KeyedWork *w = work_of(check, object);
        if (!w) {
            ERROR_LINE("Unable to access work area");
            return ST_FAIL;
        }
        EndBrowse(w);
        uint32_t reason = 0;
        uint32_t rc = w->file.object ? KEY1_CloseFile(w->file.token, w->file.object, &reason) : 0;
        w->file = KEY1_handle_t{0, nullptr};
        if (w->own_storage) {
            PutParm(check, object, PRB1_WORKA, nullptr);
            ReleaseOwnStorage(w);
        }
        return rc ? ST_FAIL : ST_OK;
    });
    RAS1_RETURN(st);
}

uint32_t VSL1VSR(uint32_t check, void *object) { return KeyedSetupRequest(check, object, nullptr); }
uint32_t VSA1VSR(uint32_t check, void *object) { return KeyedSetupRequest(check, object, nullptr); }
uint32_t VSL1VTR(uint32_t check, void *object) { return KeyedTeardownRequest(check, object); }
uint32_t VSA1VTR(uint32_t check, void *object) { return KeyedTeardownRequest(check, object); }

// --- the locator -------------------------------------------------------------------------------
uint32_t VSL1VPL(uint32_t check, void *object)
{
    RAS1_ENTRY();
    KeyedWork *w = nullptr;
    uint32_t st = framed(ST_STOP, [&]() -> uint32_t {
        ParmList *list = GetParmList(check, object);
        if (!list)
            return ST_STOP;
        w = static_cast<KeyedWork *>(list->work_area);
        if (!w)
            return ST_STOP;
        if (list->previous_status == ST_END) {
            // A browse left open by a sample that ended early goes first.
            EndBrowse(w);
            memset(w->key, 0, w->key_size);
            uint32_t count = 0;
            vst1::IndexKey key{};
            if (GetParm(check, object, PRB1_INDEXCOUNT, &count) == 0 && count < 2 &&
                GetParm(check, object, PRB1_INDEXKEY, &key) == 0 && key.key && key.length > 0) {
                w->key_length = (uint16_t)std::min<int32_t>(w->key_size, key.length);
                memcpy(w->key, key.key, w->key_length);
            } else {
                w->scan = 1;
                w->key_length = 1;
            }
            RAS1_PRINTF(RAS1_STATE, "StartBrowse at '%.*s' in %s(%s)", (int)w->key_length, (const char *)w->key,
                        w->file_name, w->table_name);
            RAS1_PRINTF(RAS1_STATE, "Keylength = %d, IndexCount = %d, tableScan = %d", (int)w->key_length,
                        (int)count, (int)w->scan);
            const KEY1_vector_t *v = w->file.object ? w->file.object->vector : nullptr;
            uint32_t rc = !v ? 2
                          : w->kind == 0
                              ? v->start_browse(w->file.token, w->file.object, w->key, w->key_length, &w->browse)
                              : v->start_browse_positioned(w->file.token, w->file.object, w->key, w->key_length,
                                                           &w->browse);
            if (rc != 0) {
                w->browse = KEY1_handle_t{0, nullptr};
                // An empty file, or none at or above the key: no rows.
                return rc == KEY1_NotThere ? ST_END : ST_STOP;
            }
            PutParm(check, object, PRB1_WORKG, w);
        }
        if (!w->browse.object)
            return ST_STOP;
        uint32_t length = 0;
        const KEY1_vector_t *v = w->browse.object->vector;
        uint32_t rc = w->kind == 0 ? v->read_next(w->browse.token, w->browse.object, 0, w->record, w->record_size,
                                                  &length)
                                   : v->read_next_positioned(w->browse.token, w->browse.object, 0, w->record,
                                                             w->record_size, &length, &w->position);
        if (rc == KEY1_NotThere)
            return ST_END;
        if (rc != 0) {
            ERROR_LINE("I/O Error reading %s(%s), status = %d", w->file_name, w->table_name, (int)rc);
            return ST_IO;
        }
        w->record_length = (uint16_t)std::min<uint32_t>(length, w->record_size);
        w->gone = 0;
        if (!w->scan) {
            bool inside = (uint32_t)w->key_offset + w->key_length <= w->record_length &&
                          memcmp(w->record + w->key_offset, w->key, w->key_length) == 0;
            if (!inside)
                return ST_END;
        }
        PRB1_row_t row{w->record, w->record_length};
        return PutParm(check, object, PRB1_JVAL, &row);
    });
    if (st != ST_OK && w)
        EndBrowse(w);
    RAS1_RETURN(st);
}

// --- inserters -------------------------------------------------------------------------------
namespace {

uint32_t insert_record(KeyedWork *w, RAS1_epb_t *epb)
{
    form_key(w, w->key_length);
    KEY1_object_t *f = w->file.object;
    if (!f)
        return ST_IO;
    uint32_t rc = f->vector->insert(w->file.token, f, w->key, w->key_length, w->record, w->record_length);
    switch (rc) {
    case 0: return ST_OK;
    case KEY1_Duplicate:
        jwytrerr(epb, __LINE__, "Duplicate key (bypassed) = %*.*s\n", shown(w), shown(w), (const char *)w->key);
        return ST_DUPLICATE;
    case KEY1_NotThere: return ST_END;
    default: {
        uint32_t reason = 0;
        f->vector->reason(w->file.token, f, &reason);
        if (rc == KEY1_Error && reason == KEY1_RsnFull) {
            jwytrerr(epb, __LINE__, "Insert Error, File is full. KEY1 Status %d Reason %d\n", (int)rc, (int)reason);
            jwytrerr(epb, __LINE__, "Key = %*.*s\n", shown(w), shown(w), (const char *)w->key);
            return ST_FULL;
        }
        jwytrerr(epb, __LINE__, "Insert Error. KEY1 Status %d Reason %d\n", (int)rc, (int)reason);
        jwytrerr(epb, __LINE__, "Key = %*.*s\n", shown(w), shown(w), (const char *)w->key);
        return ST_IO;
    }
    }
}

// The column's place in the record buffer from its column information;
// false (and an error line) for a PARMD that names no place or leaves the
// buffer.
bool place_of(KeyedWork *w, vrs1::Column *col, ColumnPlace *p, RAS1_epb_t *epb)
{
    uint32_t offset = 0, width = 0;
    p->column = col;
    p->variable = (col->flags & VARIABLE_COLUMN) != 0;
    if (!ColumnPlacement(col, &offset, &width)) {
        jwytrerr(epb, __LINE__, "ParmD is NULL");
        return false;
    }
    if (p->variable)
        width = col->length;
    if ((uint64_t)offset + width > w->record_size || (p->variable && width < 2)) {
        jwytrerr(epb, __LINE__, "Data in Column %s(%d) will  exceed buffer size(%d).\n", col->name, (int)width,
                 (int)w->record_size);
        return false;
    }
    p->at = w->record + offset;
    p->width = width;
    return true;
}

// Whether `length` bytes of value fit at the place (the room check).
bool fits(const KeyedWork *w, const ColumnPlace &p, uint32_t length)
{
    return (uint64_t)(p.at - w->record) + std::min(length, p.width) <= w->record_size;
}

uint32_t column_of(const JMB_Handle &h, vrs1::Column **col)
{
    void *info = nullptr;
    uint32_t rc = ProduceColumnInfo(h.check, h.object, &info);
    *col = rc == 0 && info ? ColumnOfInfo(info) : nullptr;
    return rc ? rc : (*col ? 0u : (uint32_t)ST_FAIL);
}

// The common loop of the inserters: each column placed from the value of
// the same index. `variable`: variable-length columns are placed as such.
uint32_t build_insert(uint32_t check, void *object, bool variable, RAS1_epb_t *epb)
{
    ParmList *list = GetParmList(check, object);
    KeyedWork *w = list ? static_cast<KeyedWork *>(list->work_area) : nullptr;
    if (!w)
        return ST_FAIL;
    w->record_length = 0;
    uint32_t sum = 0, highest = 0;
    uint32_t count = std::min(list->column_count, list->value_count);
    for (uint32_t k = 0; k < count; ++k) {
        vrs1::Column *col = nullptr;
        if (uint32_t rc = column_of(list->columns[k], &col)) {
            jwytrerr(epb, __LINE__, "ProduceColumnInfo Failed. Status %d", (int)rc);
            return rc;
        }
        ColumnPlace p;
        if (!place_of(w, col, &p, epb))
            return ST_NOROOM;
        if (!variable)
            p.variable = false;
        void *data = nullptr;
        uint32_t length = 0;
        const JMB_Handle &v = list->values[k];
        if (uint32_t rc = ProduceValue(v.check, v.object, &data, &length)) {
            if (variable)
                jwytrerr(epb, __LINE__, "ProduceValue failed. Status %d", (int)rc);
            return rc;
        }
        if (!fits(w, p, length))
            return ST_NOROOM;
        if (p.variable) {
            place_variable(p.at, p.width, data, length);
            RAS1_Printf(epb, __LINE__, "Variable Data in Column %s(%d) in %s(%s) Length %d\n", col->name,
                        (int)p.width, w->file_name, w->table_name, (int)length);
        } else {
            place_fixed(p.at, p.width, data, length);
        }
        sum += variable ? (uint32_t)col->length : (uint32_t)p.width;
        highest = std::max<uint32_t>(highest, (uint32_t)(p.at - w->record) + p.width);
    }
    if (!variable) {
        w->record_length = (uint16_t)std::min<uint32_t>(sum, w->record_size);
    } else if (highest > w->record_size || highest < 1) {
        w->record_length = (uint16_t)std::min<uint32_t>(sum, w->record_size);
    } else {
        w->record_length = (uint16_t)highest;
    }
    return insert_record(w, epb);
}

} // namespace

uint32_t ProcessInsert(uint32_t check, void *object)
{
    RAS1_ENTRY();
    RAS1_RETURN(framed(ST_FAIL, [&] { return build_insert(check, object, false, &RAS1__epb); }));
}

uint32_t ProcessInsVar(uint32_t check, void *object)
{
    RAS1_ENTRY();
    RAS1_RETURN(framed(ST_FAIL, [&] { return build_insert(check, object, true, &RAS1__epb); }));
}

// --- updaters and the deleter -------------------------------------------------------------
namespace {

// The locator's work area with the record just read (or just deleted), or null.
KeyedWork *located(ParmList *list)
{
    auto *w = list ? static_cast<KeyedWork *>(list->located) : nullptr;
    return w && (w->position.object || w->gone) ? w : nullptr;
}

uint32_t update(uint32_t check, void *object, bool variable, RAS1_epb_t *epb)
{
    ParmList *list = GetParmList(check, object);
    KeyedWork *w = located(list);
    if (!w) {
        // Only a positioned browse leaves a record to rewrite.
        jwytrerr(epb, __LINE__, "No record position to update in %s", list && list->table_name ? list->table_name : "");
        return ST_STOP;
    }
    if (w->gone) {
        // The record was deleted through its position: there is nothing to rewrite.
        form_key(w, w->key_size);
        if (variable)
            jwytrerr(epb, __LINE__, "Update Failed (Not Found) in %s(%s) for %.*s\n", w->table_name, w->file_name,
                     (int)w->key_size, (const char *)w->key);
        return ST_END;
    }
    for (uint32_t k = 0; k < list->value_count; ++k) {
        // The value carries its target column's PARMD.
        const JMB_Handle &v = list->values[k];
        vrs1::Column *col = nullptr;
        uint32_t rc = column_of(v, &col);
        if (rc) {
            if (variable)
                jwytrerr(epb, __LINE__, "ProduceColumnInfo Failed. Status %d for %.*s\n", (int)rc, (int)w->key_size,
                         (const char *)w->key);
            else
                jwytrerr(epb, __LINE__, "ProduceColumnInfo Failed. Status %d", (int)rc);
            return rc;
        }
        ColumnPlace p;
        if (!place_of(w, col, &p, epb))
            return ST_NOROOM;
        if (!variable)
            p.variable = false;
        void *data = nullptr;
        uint32_t length = 0;
        if ((rc = ProduceValue(v.check, v.object, &data, &length))) {
            if (variable)
                jwytrerr(epb, __LINE__, "ProduceValue Failed. Status %d for %.*s\n", (int)rc, (int)w->key_size,
                         (const char *)w->key);
            return rc;
        }
        if (!fits(w, p, length))
            return ST_NOROOM;
        if (p.variable)
            place_variable(p.at, p.width, data, length);
        else
            place_fixed(p.at, p.width, data, length);
    }
    form_key(w, w->key_size);
    if (variable)
        RAS1_Printf(epb, __LINE__, "Updating %.*s in %s(%s)\n", (int)w->key_size, (const char *)w->key,
                    w->table_name, w->file_name);
    KEY1_object_t *pos = w->position.object;
    uint32_t rc = pos->vector->rewrite(w->position.token, pos, w->record, w->record_length);
    w->position = KEY1_handle_t{0, nullptr};
    if (rc == 0)
        return ST_OK;
    if (rc == KEY1_NotThere) {
        if (variable)
            jwytrerr(epb, __LINE__, "Update Failed (Not Found) in %s(%s) for %.*s\n", w->table_name, w->file_name,
                     (int)w->key_size, (const char *)w->key);
        return ST_END;
    }
    return ST_STOP;
}

} // namespace

uint32_t ProcessUpdate(uint32_t check, void *object)
{
    RAS1_ENTRY();
    RAS1_RETURN(framed(ST_FAIL, [&] { return update(check, object, false, &RAS1__epb); }));
}

uint32_t ProcessUpdVar(uint32_t check, void *object)
{
    RAS1_ENTRY();
    RAS1_RETURN(framed(ST_FAIL, [&] { return update(check, object, true, &RAS1__epb); }));
}

uint32_t VSD1VPD(uint32_t check, void *object)
{
    RAS1_ENTRY();
    uint32_t st = framed(ST_FAIL, [&]() -> uint32_t {
        ParmList *list = GetParmList(check, object);
        KeyedWork *w = located(list);
        if (!w) {
            ERROR_LINE("No record position to delete in %s", list && list->table_name ? list->table_name : "");
            return ST_FAIL;
        }
        form_key(w, w->key_size);
        uint32_t rc = KEY1_NotThere;
        if (KEY1_object_t *pos = w->position.object)
            rc = pos->vector->erase(w->position.token, pos);
        w->position = KEY1_handle_t{0, nullptr};
        w->gone = 1;
        if (rc == 0)
            return ST_OK;
        if (rc == KEY1_NotThere) {
            ERROR_LINE("Key not found (bypass) = %*.*s\n", shown(w), shown(w), (const char *)w->key);
            return ST_NOTFOUND;
        }
        uint32_t reason = 0;
        if (w->file.object)
            w->file.object->vector->reason(w->file.token, w->file.object, &reason);
        ERROR_LINE("Delete Error. KEY1 Status %d Reason %d\n", (int)rc, (int)reason);
        ERROR_LINE("Key = %*.*s\n", shown(w), shown(w), (const char *)w->key);
        return ST_IO;
    });
    RAS1_RETURN(st);
}

// --- emitters --------------------------------------------------------------------------------
namespace {

// Emits each requested column of the current row from its PARMD place.
// `traced`: the generic emitter writes its error lines and emits a column
// it cannot place as null; the plain one stops at it.
uint32_t emit_columns(uint32_t check, void *object, bool traced, RAS1_epb_t *epb)
{
    ParmList *list = GetParmList(check, object);
    if (!list)
        return ST_FAIL;
    const uint8_t *row = static_cast<const uint8_t *>(list->current.data);
    uint32_t row_length = list->current.length;
    uint32_t st = 0;
    for (uint32_t k = 0; k < list->column_count && st == 0; ++k) {
        const JMB_Handle &h = list->columns[k];
        vrs1::Column *col = nullptr;
        uint32_t offset = 0, width = 0;
        bool failed = false;
        uint32_t rc = column_of(h, &col);
        if (rc || !ColumnPlacement(col, &offset, &width)) {
            if (!traced)
                return rc ? rc : ST_FAIL;
            jwytrerr(epb, __LINE__, "ParmD is NULL");
            failed = true;
        } else if (!row || (uint64_t)offset + width > row_length) {
            jwytrerr(epb, __LINE__, "Error processing ParmD %p", (const void *)col->catParm);
            failed = true;
        }
        if (failed)
            st = PRB1_EmitNull(h.check, h.object);
        else
            st = PRB1_EmitValue(h.check, h.object, row + offset, (int32_t)width);
    }
    return st;
}

} // namespace

uint32_t GenericEmitter(uint32_t check, void *object)
{
    RAS1_ENTRY();
    RAS1_RETURN(framed(ST_FAIL, [&] { return emit_columns(check, object, true, &RAS1__epb); }));
}

uint32_t VSE1VPE(uint32_t check, void *object)
{
    RAS1_ENTRY();
    RAS1_RETURN(framed(ST_FAIL, [&] { return emit_columns(check, object, false, &RAS1__epb); }));
}

} // namespace jmbprb
