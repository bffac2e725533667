// JMBDCLOC: the records of one type of the data server's catalogue, found
// in the catalogue held in memory or read from the run-time catalogue's
// keyed file.
#include "jmbctx.h"
#include "keyed.h"
#include "vdc1.h"

#include <string.h>

RAS1_UNIT("JMBDCLOC", "1.4");

#define ERROR_LINE(...) jwytrerr(&RAS1__epb, __LINE__, __VA_ARGS__)

namespace jmbprb {

namespace {

constexpr uint16_t MEMORY_MARK = 32000;
constexpr uint16_t CAT_RECORD_SIZE = 4000;
constexpr uint16_t OBJECT_SIZE = 4096;

// The work area of memory mode; the record buffer, the found handles,
// key offsets and key area follow in the same block.
struct CatMemWork {
    uint16_t mark;               // 32000 (a keyed-file work area has its key offset here)
    uint8_t *record;
    uint16_t record_size;
    uint16_t record_length;
    char type;
    bool own_storage;
    CAM1_ObjectTable *table;
    uint8_t types[256];
    uint8_t key_flag;
    int16_t type_index;
    uint32_t capacity;
    uint16_t key_length;
    uint32_t found;
    int32_t current;
    uint32_t *handles;
    uint16_t *offsets;
    uint8_t *key_area;
    uint32_t key_area_size;
    uint8_t object[OBJECT_SIZE];
};

bool memory_mode(const void *w) { return w && *static_cast<const uint16_t *>(w) == MEMORY_MARK; }

size_t align16(size_t n) { return (n + 15) & ~size_t(15); }

} // namespace

uint32_t CatSetupRequest(uint32_t check, void *object)
{
    RAS1_ENTRY_NAMED("SetupRequest");
    RAS1_RETURN(framed(ST_FAIL, [&]() -> uint32_t {
        vst1::IndexKey key{};
        uint32_t rc = GetParm(check, object, PRB1_INDEXKEY, &key);
        if (rc || !key.key || key.length < 1) {
            ERROR_LINE("PRB1_GetParm (INDEXKEY) status: %d", (int)(rc ? rc : ST_FAIL));
            return rc ? rc : ST_FAIL;
        }
        char type = (char)key.key[0];
        auto *anchor = _ctx1ab && *_ctx1ab ? static_cast<VDC_anchor *>((*_ctx1ab)->catalogue) : nullptr;
        if (!anchor) {
            ERROR_LINE("No QZ/DS Catalog");
            return ST_FAIL;
        }
        uint8_t key_flag = 0;
        uint16_t key_length = 0;
        uint32_t max_count = 0;
        if (anchor->objects && anchor->mode == 0 && vdcgetkd(type, &key_flag, &key_length, &max_count) == 0 &&
            GetParmList(check, object)) {
            uint32_t capacity = max_count + 1;
            size_t head = align16(sizeof(CatMemWork) + CAT_RECORD_SIZE);
            size_t handles = align16((size_t)capacity * 4);
            size_t offsets = align16((size_t)capacity * 2);
            size_t area = (size_t)(key_length + 1) * capacity + 56;
            size_t size = head + handles + offsets + area;
            void *block = nullptr;
            bool own = false;
            if (size <= UINT32_MAX && GetViewStorage(check, object, (uint32_t)size, &block, &own) == 0 && block) {
                memset(block, 0, size);
                auto *w = static_cast<CatMemWork *>(block);
                uint8_t *base = static_cast<uint8_t *>(block);
                w->mark = MEMORY_MARK;
                w->record = base + sizeof(CatMemWork);
                w->record_size = CAT_RECORD_SIZE;
                w->type = type;
                w->own_storage = own;
                w->table = anchor->objects;
                for (int k = 0; k < 256; ++k) {
                    const CAM1_TypeSlot &s = anchor->objects->slot[k];
                    if (s.count)
                        w->types[(uint8_t)s.type] = (uint8_t)s.type;
                }
                w->key_flag = key_flag;
                w->type_index = -1;
                w->capacity = capacity;
                w->key_length = key_length;
                w->current = -1;
                w->handles = reinterpret_cast<uint32_t *>(base + head);
                w->offsets = reinterpret_cast<uint16_t *>(base + head + handles);
                w->key_area = base + head + handles + offsets;
                w->key_area_size = (uint32_t)area;
                PutParm(check, object, PRB1_WORKA, w);
                return ST_OK;
            }
        }
        void *out = nullptr;
        if ((rc = KeyedSetupRequest(check, object, &out))) {
            ERROR_LINE("Call to the generic locator request Failed status: %d", (int)rc);
            return rc;
        }
        static_cast<KeyedWork *>(out)->cat_type = type;
        return ST_OK;
    }));
}

uint32_t CatLocator(uint32_t check, void *object)
{
    RAS1_ENTRY_NAMED("Locator");
    RAS1_RETURN(framed(ST_STOP, [&]() -> uint32_t {
        ParmList *list = nullptr;
        uint32_t rc = GetParm(check, object, PRB1_PARMLIST, &list);
        if (rc) {
            ERROR_LINE("PRB1_GetParm (PARMLIST) status: %d", (int)rc);
            return ST_STOP;
        }
        if (!list) {
            ERROR_LINE("No locator Parm List");
            return ST_STOP;
        }
        if (memory_mode(list->work_area)) {
            auto *w = static_cast<CatMemWork *>(list->work_area);
            for (;;) {
                if (++w->current < (int32_t)w->found) {
                    uint16_t length = OBJECT_SIZE;
                    uint8_t kind = 0;
                    if ((rc = CAM1_RetrieveFoundObject(w->table, w->handles[w->current], w->object, &length, &kind))) {
                        ERROR_LINE("CAM1_RetrieveFoundObject status: %d", (int)rc);
                        return ST_STOP;
                    }
                    const char *key = reinterpret_cast<const char *>(w->key_area + w->offsets[w->current]);
                    uint16_t out = 0;
                    if ((rc = VDC_Expand_Record(w->type, w->object, key, w->record, w->record_size, &out))) {
                        ERROR_LINE("VDC_Expand_Record status: %d", (int)rc);
                        return ST_STOP;
                    }
                    w->record_length = out;
                    PRB1_row_t row{w->record, out};
                    return PutParm(check, object, PRB1_JVAL, &row);
                }
                // The next type of the catalogue.
                int k = w->type_index + 1;
                while (k < 256 && w->types[k] == 0)
                    ++k;
                if (k >= 256) {
                    w->found = 0;
                    w->current = -1;
                    w->type_index = -1;
                    return ST_END;
                }
                w->type_index = (int16_t)k;
                w->current = -1;
                w->found = w->capacity;
                memcpy(w->key_area, &w->key_area_size, 4);
                if (w->capacity == 0)
                    continue;
                char one = (char)w->types[k];
                rc = CAM1_FindObjects(w->table, &one, 1, w->key_flag, 0, &w->found, w->handles, w->offsets,
                                      w->key_area);
                if (rc == 5) {
                    w->found = 0;
                    continue;
                }
                if (rc) {
                    ERROR_LINE("CAM1_FindObjects status: %d", (int)rc);
                    w->found = 0;
                    return ST_STOP;
                }
            }
        }
        auto *w = static_cast<KeyedWork *>(list->work_area);
        for (;;) {
            rc = VSL1VPL(check, object);
            if (rc)
                return rc;
            if (w && w->record_length > 0 && (char)w->record[0] == w->cat_type)
                return ST_OK;
            // A record of another type: read on within the same browse.
            list->previous_status = 0;
            if (w && w->kind == 1 && w->position.object) {
                KEY1_ReleaseHeldRecord(w->position.token, w->position.object);
                w->position = KEY1_handle_t{0, nullptr};
            }
        }
    }));
}

uint32_t CatTeardownRequest(uint32_t check, void *object)
{
    RAS1_ENTRY_NAMED("TeardownRequest");
    RAS1_RETURN(framed(ST_FAIL, [&]() -> uint32_t {
        ParmList *list = nullptr;
        uint32_t rc = GetParm(check, object, PRB1_PARMLIST, &list);
        if (rc) {
            ERROR_LINE("PRB1_GetParm (PARMLIST) status: %d", (int)rc);
            return ST_FAIL;
        }
        if (!list) {
            ERROR_LINE("No locator Parm List");
            return ST_FAIL;
        }
        if (!list->work_area) {
            ERROR_LINE("Unable to access work area");
            return ST_FAIL;
        }
        if (memory_mode(list->work_area)) {
            auto *w = static_cast<CatMemWork *>(list->work_area);
            if (w->own_storage) {
                PutParm(check, object, PRB1_WORKA, nullptr);
                ReleaseOwnStorage(w);
            }
            return ST_OK;
        }
        return KeyedTeardownRequest(check, object);
    }));
}

} // namespace jmbprb
