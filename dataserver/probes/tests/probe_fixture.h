// A stand-in for the data server around one access object: the parameter
// list, the parameter, storage and value services installed in the probe
// services vector, columns with their PARMDs, values, and the emitted
// values. Each test runs in its own temporary directory, which is the
// installation home (keyed files under data/).
#pragma once
#include "cnt1.h"
#include "jmbctx.h"
#include "key1.h"
#include "prbint.h"
#include "vrs1.h"

#include <gtest/gtest.h>
#include <fstream>
#include <memory>
#include <stdlib.h>
#include <string.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace probetest {

// An access object of a table (zeroed, check 0x1234).
inline vst1::Access &new_access()
{
    auto *t = static_cast<vst1::Table *>(calloc(1, sizeof(vst1::Table)));
    auto *a = static_cast<vst1::Access *>(calloc(1, sizeof(vst1::Access)));
    memcpy(a->eye, "VSLO", 4);
    a->check = 0x1234;
    a->table = t;
    return *a;
}

struct Value {
    char eye[4] = {'V', 'A', 'L', 'U'};
    uint16_t check = 0x2222;
    uint16_t type = 0;
    std::string data;
    uint32_t status = 0;
};

struct Emitted {
    std::string column;
    bool null;
    std::string data;
};

// The world the services of this process see.
struct World {
    vst1::RequestBlock list{};
    bool have_list = true;
    // code 27
    bool keyed = false;
    std::vector<int16_t> key_offsets, key_lengths;
    // codes 29 and 26
    uint32_t index_count = 0;
    bool have_key = false;
    std::string key;
    uint32_t codepage = 0;
    uint32_t codepage_status = 0;
    uint32_t storage_calls = 0;
    uint32_t storage_status = 0;
    std::vector<std::unique_ptr<uint8_t[]>> storage;
    std::vector<Emitted> emitted;
    std::vector<std::unique_ptr<vrs1::Column>> columns;
    std::vector<std::vector<uint8_t>> parmds;
    std::vector<std::unique_ptr<Value>> values;
    std::vector<JMB_Handle> column_handles, value_handles;
    // code 19: the request's index predicates (column, operator, value)
    struct Predicate {
        std::string column;
        int16_t op;
        std::string value;
        vst1::IndexFilterRecord record;
    };
    std::vector<Predicate> predicates;
    size_t predicate_cursor = 0;
    // code 6 on the locator: its parameter text
    std::string locator_parm;
    // values held by value columns (an UPDATE's values)
    std::vector<std::pair<void *, std::string>> column_values;
    // SYSTEM.PARMA
    std::vector<std::pair<std::string, std::string>> parma;
};
inline World *&world()
{
    static World *w = nullptr;
    return w;
}

inline uint32_t get_parm(uint32_t, void *, uint32_t code, void *out)
{
    World &w = *world();
    switch (code) {
    case PRB1_JVAL: *static_cast<PRB1_row_t *>(out) = w.list.current; return 0;
    case PRB1_WORKA: *static_cast<void **>(out) = w.list.work_area; return 0;
    case PRB1_WORKG: *static_cast<void **>(out) = w.list.located; return 0;
    case PRB1_PARMLIST:
        if (!w.have_list)
            return 64;
        *static_cast<vst1::RequestBlock **>(out) = &w.list;
        return 0;
    case PRB1_PARMD:
        if (w.locator_parm.empty())
            return 64;
        *static_cast<const char **>(out) = w.locator_parm.c_str();
        return 0;
    case PRB1_INDEXFILTER: {
        if (w.predicate_cursor >= w.predicates.size()) {
            w.predicate_cursor = 0;
            return 63;
        }
        auto &p = w.predicates[w.predicate_cursor++];
        memset(&p.record, 0, sizeof p.record);
        p.record.op = p.op;
        p.record.value_length = (int16_t)p.value.size();
        snprintf(p.record.column, sizeof p.record.column, "%s", p.column.c_str());
        p.record.value = reinterpret_cast<uint8_t *>(p.value.data());
        auto *o = static_cast<vst1::IndexFilterOut *>(out);
        o->record = &p.record;
        o->column = p.record.column;
        o->value = p.record.value;
        return 0;
    }
    case PRB1_INDEXCOUNT: *static_cast<uint32_t *>(out) = w.index_count; return 0;
    case PRB1_INDEXKEY: {
        if (!w.have_key)
            return 63;
        auto *k = static_cast<vst1::IndexKey *>(out);
        k->length = (int16_t)w.key.size();
        k->key = reinterpret_cast<uint8_t *>(w.key.data());
        return 0;
    }
    case PRB1_KEYSPEC: {
        if (!w.keyed)
            return 63;
        auto *k = static_cast<vst1::IndexColumns *>(out);
        k->count = (int32_t)w.key_offsets.size();
        k->offsets = w.key_offsets.data();
        k->lengths = w.key_lengths.data();
        return 0;
    }
    default: return 64;
    }
}

inline uint32_t put_parm(uint32_t, void *, uint32_t code, const void *value)
{
    World &w = *world();
    switch (code) {
    case PRB1_JVAL:
        w.list.current = value ? *static_cast<const PRB1_row_t *>(value) : PRB1_row_t{nullptr, 0};
        return 0;
    case PRB1_WORKA: w.list.work_area = const_cast<void *>(value); return 0;
    case PRB1_WORKG: w.list.located = const_cast<void *>(value); return 0;
    case PRB1_COLCODEPAGE: return 0;
    case PRB1_CODEPAGE:
        if (w.codepage_status)
            return w.codepage_status;
        w.codepage = *static_cast<const uint32_t *>(value);
        return 0;
    default: return 64;
    }
}

inline uint32_t view_storage(uint32_t, void *, uint32_t size, void **out)
{
    World &w = *world();
    ++w.storage_calls;
    if (w.storage_status)
        return w.storage_status;
    w.storage.emplace_back(new uint8_t[size]);
    memset(w.storage.back().get(), 0xA5, size);   // the probe zeroes it
    *out = w.storage.back().get();
    return 0;
}

inline uint32_t get_parma(uint32_t, void *, const char *name, const char **value)
{
    for (auto &p : world()->parma)
        if (p.first == name) {
            *value = p.second.c_str();
            return 0;
        }
    *value = nullptr;
    return 14;
}

inline uint32_t column_info(uint32_t, void *column, void **info)
{
    if (memcmp(static_cast<vrs1::Column *>(column)->eye, "RSCM", 4) != 0)
        return 2;
    *info = &static_cast<vrs1::Column *>(column)->number;
    return 0;
}

inline uint32_t produce_value(uint32_t, void *value, void **data, uint32_t *length)
{
    if (memcmp(static_cast<vrs1::Column *>(value)->eye, "RSCM", 4) == 0) {
        for (auto &p : world()->column_values)
            if (p.first == value) {
                *data = p.second.data();
                *length = (uint32_t)p.second.size();
                return 0;
            }
        return 2;
    }
    auto *v = static_cast<Value *>(value);
    if (v->status)
        return v->status;
    *data = v->data.data();
    *length = (uint32_t)v->data.size();
    return 0;
}

inline uint32_t emit_value(uint32_t, void *column, const void *data, int32_t length)
{
    auto *c = static_cast<vrs1::Column *>(column);
    world()->emitted.push_back({c->name, false, std::string(static_cast<const char *>(data), (size_t)length)});
    return 0;
}

inline uint32_t emit_null(uint32_t, void *column)
{
    world()->emitted.push_back({static_cast<vrs1::Column *>(column)->name, true, ""});
    return 0;
}

class ProbeTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        char cwd[1024];
        ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
        home = cwd;
        setenv("DRX_HOME", cwd, 1);
        mkdir((home + "/etc").c_str(), 0755);
        world() = &w;
        ASSERT_EQ(0u, CNT1_Initialize());
        ASSERT_EQ(0u, prb11int());
        PRB1_SetService(PRB1_SVC_GETPARM, reinterpret_cast<uintptr_t>(&get_parm));
        PRB1_SetService(PRB1_SVC_PUTPARM, reinterpret_cast<uintptr_t>(&put_parm));
        PRB1_SetService(PRB1_SVC_GETVIEWSTORAGE, reinterpret_cast<uintptr_t>(&view_storage));
        PRB1_SetService(PRB1_SVC_PRODUCECOLUMNINFO, reinterpret_cast<uintptr_t>(&column_info));
        PRB1_SetService(PRB1_SVC_PRODUCEVALUE, reinterpret_cast<uintptr_t>(&produce_value));
        PRB1_SetService(PRB1_SVC_EMITVALUE, reinterpret_cast<uintptr_t>(&emit_value));
        PRB1_SetService(PRB1_SVC_EMITNULL, reinterpret_cast<uintptr_t>(&emit_null));
        PRB1_SetService(PRB1_SVC_GETPARMA, reinterpret_cast<uintptr_t>(&get_parma));
        w.list.previous_status = 62;
        w.list.access_kind = vst1::K_SELECT;
        w.list.table_name = "TESTTAB";
    }
    void TearDown() override
    {
        jwykytrm();
        prb11trm();
        CNT1_Terminate();
        world() = nullptr;
        free(a.table);
        free(&a);
    }

    // A column of the table: name, offset and width in the record, variable or not.
    JMB_Handle column(const char *name, uint32_t offset, uint16_t width, bool variable = false)
    {
        auto c = std::make_unique<vrs1::Column>();
        memset(c.get(), 0, sizeof(vrs1::Column));
        memcpy(c->eye, "RSCM", 4);
        c->check = 0x3333;
        snprintf(c->name, sizeof c->name, "%s", name);
        c->length = width;
        c->type = variable ? 448 : 452;
        c->flags = variable ? jmbprb_variable : 0;
        std::vector<uint8_t> parmd(14, 0);
        uint16_t total = 14;
        memcpy(parmd.data(), &total, 2);
        memcpy(parmd.data() + 4, &width, 2);
        memcpy(parmd.data() + 10, &offset, 4);
        w.parmds.push_back(parmd);
        c->catParm = w.parmds.back().data();
        c->catLength = 14;
        JMB_Handle h{c->check, c.get()};
        w.columns.push_back(std::move(c));
        return h;
    }
    // A value column: the value with its target column's place (an UPDATE's values).
    JMB_Handle value_column(const char *name, uint32_t offset, uint16_t width, const std::string &data,
                            bool variable = false)
    {
        JMB_Handle h = column(name, offset, width, variable);
        w.column_values.emplace_back(h.object, data);
        return h;
    }
    JMB_Handle value(const std::string &data)
    {
        auto v = std::make_unique<Value>();
        v->data = data;
        JMB_Handle h{v->check, v.get()};
        w.values.push_back(std::move(v));
        return h;
    }
    void parma(const std::string &name, const std::string &value)
    {
        for (auto &p : w.parma)
            if (p.first == name) {
                p.second = value;
                return;
            }
        w.parma.emplace_back(name, value);
    }
    // Sets the parameter list's columns (and values) from the handles.
    void use_columns(std::vector<JMB_Handle> columns, std::vector<JMB_Handle> values = {})
    {
        w.column_handles = std::move(columns);
        w.value_handles = std::move(values);
        w.list.columns = w.column_handles.data();
        w.list.column_count = (uint32_t)w.column_handles.size();
        w.list.values = w.value_handles.data();
        w.list.value_count = (uint32_t)w.value_handles.size();
    }

    static constexpr uint32_t jmbprb_variable = 0x10000000u;
    std::string home;
    World w;
    vst1::Access &a = new_access();
};

} // namespace probetest
