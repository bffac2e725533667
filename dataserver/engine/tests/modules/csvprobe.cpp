// A probe module for the tests and the developer tool: the locators
// "CSVLOC" and "JIFCXLOC" serve rows of a CSV file whose first line names
// the table's columns (the file named by the setting CSVPROBE_FILE; also
// under the long name "CSVLOCATOR"; the inserter "JSWSPINS", deleter
// "VSD1VSMD" and updater "VSU1VSMU" accept every row), or
// CSVPROBE_ROWS rows generated deterministically for JWM.WTPROCESS; the
// emitter "VSE1EMT1" hands the current row's fields to the columns by name.
// The linker "JOINAB" (the test catalogue's join of TST.TABA to TST.TABB)
// asks its table for the subtable at every row of the outer table; its
// locator "TSTLOC" reads the same CSV file.
// CSVPROBE_STATUS=N makes the locator answer N after the rows (instead of 62).
// CSVPROBE_NOTIFY=1 makes the locator behave as an event probe: at request
// set-up it takes its flag area from the view (PRB1_GetViewStorage) and
// asks the request for its interval (GetReqAttributes; a failure fails the
// set-up); each sample's first Process answers 77 and asks from a thread of
// its own that the sample be taken up again (PRB1_NotifyServer with the
// parameter list's notification token).
#include "bss1.h"
#include "cnt1.h"
#include "prb1.h"
#include "vst1.h"
#include <cstdint>
#include <fstream>
#include <algorithm>
#include <map>
#include <memory>
#include <mutex>
#include <stdlib.h>
#include <string.h>
#include <string>
#include <thread>
#include <vector>

namespace {

// The rows a request reads: never changed once loaded, so requests over
// the same generated rows share them.
struct Data {
    std::vector<std::string> names;
    std::map<std::string, size_t> index;
    std::vector<std::vector<std::string>> rows;
    std::vector<std::vector<int32_t>> numbers;   // each field as a number, converted once
};

// Where a record-mode row puts one column: resolved at the first row.
struct Slot {
    size_t field;
    uint32_t offset, length;
    int16_t type;
};

struct Rows {
    std::shared_ptr<const Data> data;
    size_t cursor = 0;
    std::vector<Slot> layout;
    bool laid_out = false;
    // Each emitter's columns (by its handle list): field, type and width.
    std::map<const JMB_Handle *, std::vector<Slot>> emitted;
    std::vector<std::pair<const void *, size_t>> fields;   // column object -> field (SIZE_MAX: none)
    std::vector<uint8_t> record;   // record mode: the current row laid out by the columns' offsets
    // CSVPROBE_NOTIFY: the flag area from the view's storage (word 0: the
    // sample was deferred and notified) and the thread that notifies.
    uint32_t *area = nullptr;
    std::thread notifier;
};

bool notifying()
{
    const char *v = BSS1_GetEnv("CSVPROBE_NOTIFY", nullptr);
    return v && *v == '1';
}

void join(Rows *r)
{
    if (r && r->notifier.joinable())
        r->notifier.join();
}

size_t field_of(Rows &r, const void *column, const char *name)
{
    for (auto &f : r.fields)
        if (f.first == column)
            return f.second;
    auto it = r.data->index.find(name);
    size_t k = it == r.data->index.end() ? SIZE_MAX : it->second;
    r.fields.emplace_back(column, k);
    return k;
}

std::vector<std::string> split(const std::string &line)
{
    std::vector<std::string> out;
    std::string cur;
    bool quoted = false;
    for (size_t i = 0; i < line.size(); ++i) {
        char ch = line[i];
        if (quoted) {
            if (ch == '"' && i + 1 < line.size() && line[i + 1] == '"') {
                cur += '"';
                ++i;
            } else if (ch == '"') {
                quoted = false;
            } else {
                cur += ch;
            }
        } else if (ch == '"') {
            quoted = true;
        } else if (ch == ',') {
            out.push_back(cur);
            cur.clear();
        } else if (ch != '\r') {
            cur += ch;
        }
    }
    out.push_back(cur);
    return out;
}

// Deterministic rows of the process table: names cycle through a short list.
void generate(Data &r, long count)
{
    static const char *names[] = {"svchost", "explorer", "sqlservr", "svcmon", "winlogon", "services", "lsass",
                                  "spoolsv"};
    r.names = {"ORIGINNODE", "SAMPLENO", "INSTCNAME", "IDPROCESS", "PCTPRCSTME", "THREADCNT"};
    for (long k = 0; k < count; ++k) {
        r.rows.push_back({"node" + std::to_string(k % 7), std::to_string(k / 100), names[k % 8],
                          std::to_string((k * 37) % 1000), std::to_string(k % 100), std::to_string(k % 13)});
    }
}

void complete(Data &d)
{
    for (size_t k = 0; k < d.names.size(); ++k)
        d.index[d.names[k]] = k;
    d.numbers.reserve(d.rows.size());
    for (auto &row : d.rows) {
        std::vector<int32_t> n;
        for (auto &f : row)
            n.push_back((int32_t)strtol(f.c_str(), nullptr, 10));
        d.numbers.push_back(std::move(n));
    }
}

// The generated rows of the last count asked for, made once.
std::shared_ptr<const Data> generated(long count)
{
    static std::mutex lock;
    static long made = -1;
    static std::shared_ptr<const Data> last;
    std::lock_guard<std::mutex> g(lock);
    if (made != count || !last) {
        auto d = std::make_shared<Data>();
        generate(*d, count);
        complete(*d);
        last = std::move(d);
        made = count;
    }
    return last;
}

uint32_t setup_request(uint32_t check, void *object)
{
    auto *r = new Rows();
    const char *gen = BSS1_GetEnv("CSVPROBE_ROWS", nullptr);
    if (gen && *gen) {
        r->data = generated(atol(gen));
    } else {
        auto d = std::make_shared<Data>();
        const char *file = BSS1_GetEnv("CSVPROBE_FILE", nullptr);
        std::ifstream in(file ? file : "");
        std::string line;
        if (!file || !in || !std::getline(in, line)) {
            delete r;
            return 64;
        }
        d->names = split(line);
        while (std::getline(in, line))
            if (!line.empty() && line != "\r")
                d->rows.push_back(split(line));
        complete(*d);
        r->data = std::move(d);
    }
    if (notifying()) {
        vst1::RequestBlock *list = nullptr;
        uint32_t st = PRB1_GetParm(check, object, PRB1_PARMLIST, &list);
        if (!st)
            st = PRB1_GetViewStorage(list->handles[0]->check, list->handles[0]->object, 4 * sizeof(uint32_t),
                                     reinterpret_cast<void **>(&r->area));
        uint32_t attributes[3] = {1, 15, 0};
        if (!st)
            st = GetReqAttributes(check, object, PRB1_OBJECT_REQUEST, attributes, nullptr, nullptr);
        if (st) {
            delete r;
            return st;
        }
        r->area[1] = attributes[2];
    }
    return PRB1_PutParm(check, object, PRB1_WORKA, r);
}

Rows *rows_of(uint32_t check, void *object)
{
    void *w = nullptr;
    return PRB1_GetParm(check, object, PRB1_WORKA, &w) == 0 ? static_cast<Rows *>(w) : nullptr;
}

uint32_t setup_subview(uint32_t check, void *object)
{
    if (Rows *r = rows_of(check, object))
        r->cursor = 0;
    return 0;
}

uint32_t setup_sample(uint32_t check, void *object)
{
    if (Rows *r = rows_of(check, object)) {
        r->cursor = 0;
        join(r);
        if (r->area)
            r->area[0] = 0;
    }
    return 0;
}

uint32_t process(uint32_t check, void *object)
{
    Rows *r = rows_of(check, object);
    if (!r)
        return 64;
    vst1::RequestBlock *list = nullptr;
    if (r->area && !r->area[0] && PRB1_GetParm(check, object, PRB1_PARMLIST, &list) == 0) {
        // Nothing to hand out yet: the sample waits for the event.
        r->area[0] = 1;
        join(r);
        uint32_t token = list->handle_alias;
        r->notifier = std::thread(
            [check, object, token] { PRB1_NotifyServer(check, object, &token, PRB1_NOTIFY_REDRIVE, 0); });
        return 77;
    }
    const Data &d = *r->data;
    if (r->cursor >= d.rows.size()) {
        const char *end = BSS1_GetEnv("CSVPROBE_STATUS", nullptr);
        return end && *end ? (uint32_t)atol(end) : 62;
    }
    if (PRB1_GetParm(check, object, PRB1_PARMLIST, &list) == 0 && list && (list->option_bits & 0x1)) {
        // Record mode: the fields laid out at the columns' record offsets.
        size_t at = r->cursor++;
        // Every row writes the same places: the record is cleared once.
        size_t want = std::max<size_t>(list->row_area_length, 1);
        if (r->record.size() != want)
            r->record.assign(want, 0);
        if (!r->laid_out) {
            // The request's columns do not change: their places are looked up once.
            for (uint32_t k = 0; k < list->column_count; ++k) {
                const JMB_Handle &h = list->columns[k];
                void *info = nullptr;
                if (ProduceColumnInfo(h.check, h.object, &info))
                    return 64;
                auto *col =
                    reinterpret_cast<vrs1::Column *>(static_cast<char *>(info) - offsetof(vrs1::Column, number));
                size_t f = field_of(*r, h.object, col->name);
                if (f != SIZE_MAX && col->recordOffset + col->length <= r->record.size())
                    r->layout.push_back({f, col->recordOffset, col->length, (int16_t)(col->type & ~1)});
            }
            r->laid_out = true;
        }
        const auto &fields = d.rows[at];
        for (const Slot &c : r->layout) {
            uint8_t *dst = r->record.data() + c.offset;
            if (c.field >= fields.size()) {
                memset(dst, 0, c.length);
                continue;
            }
            const std::string &text = fields[c.field];
            switch (c.type) {
            case 496: memcpy(dst, &d.numbers[at][c.field], 4); break;
            case 500: {
                int16_t v = (int16_t)d.numbers[at][c.field];
                memcpy(dst, &v, 2);
                break;
            }
            case 452:
                memset(dst, ' ', c.length);
                memcpy(dst, text.data(), std::min<size_t>(text.size(), c.length));
                break;
            default: {
                uint16_t n = (uint16_t)std::min<size_t>(text.size(), c.length > 2 ? c.length - 2u : 0);
                memset(dst, 0, c.length);
                memcpy(dst, &n, 2);
                memcpy(dst + 2, text.data(), n);
                break;
            }
            }
        }
        PRB1_row_t row{r->record.data(), (uint32_t)r->record.size()};
        return PRB1_PutParm(check, object, PRB1_JVAL, &row);
    }
    PRB1_row_t row{&d.rows[r->cursor], (uint32_t)r->cursor};   // the length word carries the row number
    r->cursor++;
    return PRB1_PutParm(check, object, PRB1_JVAL, &row);
}

uint32_t teardown_request(uint32_t check, void *object)
{
    Rows *r = rows_of(check, object);
    join(r);
    delete r;
    PRB1_PutParm(check, object, PRB1_WORKA, nullptr);
    return 0;
}

uint32_t emit(uint32_t check, void *object)
{
    Rows *r = rows_of(check, object);
    vst1::RequestBlock *list = nullptr;
    PRB1_row_t row{};
    if (!r || PRB1_GetParm(check, object, PRB1_PARMLIST, &list) || PRB1_GetParm(check, object, PRB1_JVAL, &row))
        return 64;
    auto *fields = static_cast<const std::vector<std::string> *>(row.data);
    auto known = r->emitted.find(list->columns);
    if (known == r->emitted.end()) {
        // The emitter's columns do not change: looked up once per request.
        std::vector<Slot> slots;
        for (uint32_t k = 0; k < list->column_count; ++k) {
            const JMB_Handle &h = list->columns[k];
            void *info = nullptr;
            if (ProduceColumnInfo(h.check, h.object, &info))
                return 64;
            auto *col = reinterpret_cast<vrs1::Column *>(static_cast<char *>(info) - offsetof(vrs1::Column, number));
            slots.push_back({field_of(*r, h.object, col->name), 0, col->length, (int16_t)(col->type & ~1)});
        }
        known = r->emitted.emplace(list->columns, std::move(slots)).first;
    }
    for (uint32_t k = 0; k < list->column_count && k < known->second.size(); ++k) {
        const JMB_Handle &h = list->columns[k];
        const Slot &col = known->second[k];
        size_t at = col.field;
        if (at >= fields->size() || (*fields)[at].empty()) {
            if (uint32_t st = PRB1_EmitNull(h.check, h.object))
                return st;
            continue;
        }
        const std::string &text = (*fields)[at];
        uint32_t st;
        switch (col.type) {
        case 496: {
            int32_t v = r->data->numbers[row.length][at];
            st = PRB1_EmitValue(h.check, h.object, &v, 4);
            break;
        }
        case 500: {
            int16_t v = (int16_t)r->data->numbers[row.length][at];
            st = PRB1_EmitValue(h.check, h.object, &v, 2);
            break;
        }
        case 452: {
            static thread_local char padded[4096];
            size_t width = std::min<size_t>(col.length, sizeof padded);
            size_t n = std::min(text.size(), width);
            memcpy(padded, text.data(), n);
            memset(padded + n, ' ', width - n);
            st = PRB1_EmitValue(h.check, h.object, padded, (int32_t)width);
            break;
        }
        default: {
            size_t room = col.length > 2 ? col.length - 2u : col.length;
            st = PRB1_EmitValue(h.check, h.object, text.data(), (int32_t)std::min(text.size(), room));
            break;
        }
        }
        if (st)
            return st;
    }
    return 0;
}

void stamp(const char **version, const char **date, const char **time)
{
    *version = "V130";
    *date = __DATE__;
    *time = __TIME__;
}

// Each subview reads the rows from the start: a joined table is scanned
// again for every row of the table it is joined to.
PRB1_descriptor_t locator = {23, 130, nullptr, setup_request, setup_sample, setup_subview, process, nullptr,
                             nullptr, nullptr, teardown_request, nullptr, stamp, {}};
PRB1_descriptor_t emitter = {23, 130, nullptr, nullptr, nullptr, nullptr, emit, nullptr,
                             nullptr, nullptr, nullptr, nullptr, stamp, {}};

// Inserter, deleter and updater: every row they are handed counts as changed.
uint32_t change(uint32_t, void *) { return 0; }
PRB1_descriptor_t changer = {23, 130, nullptr, nullptr, nullptr, nullptr, change, nullptr,
                             nullptr, nullptr, nullptr, nullptr, stamp, {}};

// A linker answers for the row only when its table hands it a subtable.
uint32_t link(uint32_t check, void *object)
{
    auto *a = static_cast<vst1::Access *>(object);
    struct Methods {
        uintptr_t count, version;
        uint32_t (*get_subtable)(uint32_t, void *, JMB_Handle **);
    };
    auto *m = static_cast<const Methods *>(a->iface->methods);
    JMB_Handle *sub = nullptr;
    if (!m || m->count < 1)
        return 64;
    if (uint32_t st = m->get_subtable(check, object, &sub))
        return st;
    return sub && sub->object ? 0 : 64;
}
PRB1_descriptor_t linker = {23, 130, nullptr, nullptr, nullptr, nullptr, link, nullptr,
                            nullptr, nullptr, nullptr, nullptr, stamp, {}};

const CNT1_entry_t entries[] = {
    {"CSVLOC", 0, &locator},
    {"JIFCXLOC", 0, &locator},
    {"VSE1EMT1", 0, &emitter},
    {"CSVLOCATOR", 0, &locator},
    {"JSWSPINS", 0, &changer},
    {"VSD1VSMD", 0, &changer},
    {"VSU1VSMU", 0, &changer},
    {"TSTLOC", 0, &locator},
    {"JOINAB", 0, &linker},
};
const CNT1_module_record_t record = {"csvprobe", entries, 9, jwycnt1h};
} // namespace

CNT1_MODULE_ENTRY { return jwycnmnt(&record, nullptr); }
