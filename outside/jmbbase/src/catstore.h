// The catalogue's store: one immutable snapshot of every accepted CAT
// record, built by a load of the source catalog and replaced whole by a
// refresh. Internal to the catalogue.
#pragma once
#include "vdc1.h"
#include <array>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

namespace jmb::vdc {

struct record {
    char letter;
    std::string text;        // the line padded to its layout length
    std::string source;      // file name
    uint32_t line;
    uint32_t file_index;     // load order of its file
    std::string version;     // its file's catalogue version
    uint32_t id;             // found-object handle; unique across loads
    const record *domain = nullptr;   // a column's "D" record
    std::string key() const { return text.substr(0, VDC_KEY_LENGTH); }
};

struct view_definition {
    void *sections = nullptr;
    uint32_t size = 0;
};

struct snapshot {
    std::map<std::string, std::unique_ptr<record>> by_key;   // in key order
    std::unordered_map<uint32_t, const record *> by_id;
    // Columns and indexes of a table ("application(8) table(10)"), in
    // catalogue order (file load order, then line order).
    std::map<std::string, std::vector<const record *>> columns;
    std::map<std::string, std::vector<const record *>> indexes;
    std::array<uint32_t, 256> counts{};
    std::mutex view_lock;
    std::map<std::string, view_definition> views;
    ~snapshot();

    const record *find(const std::string &key) const
    {
        auto it = by_key.find(key);
        return it == by_key.end() ? nullptr : it->second.get();
    }
};

// Result of a load: the snapshot and what the load refused.
struct load_result {
    std::shared_ptr<snapshot> snap;
    uint32_t files = 0;
    uint32_t refused = 0;
    uint32_t replaced = 0;
};

// Releases compiled view sections through the installed compiler's release.
void release_view(void *sections);

// Loads every CAT file of a directory. A missing or empty directory gives
// an empty snapshot.
uint32_t load_directory(const std::string &directory, load_result &out);

// Builds a key from its fields: the letter, then each text blank-padded to
// its width, then blanks to 57. Empty when a text is longer than its width.
std::string make_key(char letter, std::initializer_list<std::pair<std::string_view, size_t>> fields);

// Expansions into the binary records (0, or a status).
uint32_t expand_table(const snapshot &s, const record &r, VDC_TableRecord *out);
uint32_t expand_history(const snapshot &s, const record &r, VDC_HistoryRecord *out);
uint32_t expand_application(const record &r, VDC_ApplicationRecord *out);
uint32_t expand_column(const snapshot &s, const record &r, VDC_ColumnRecord *out);
uint32_t expand_index(const record &r, VDC_IndexRecord *out);
uint32_t expand_join(const record &r, VDC_JoinRecord *out);
uint32_t expand_parm(const record &r, VDC_ParmRecord *out);

} // namespace jmb::vdc
