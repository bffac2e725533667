// Loading the source catalog: every regular file of the directory, in name
// order, line by line through the CAT reader. Refused lines are traced
// with their file and line number and left out; unknown letters are
// ignored. Two records with the same key: the one from the file with the
// newer catalogue version wins (versions compared over their first 8
// characters); with equal versions the record read first stays. Within
// one file a later line replaces an earlier one. Column records whose
// domain has no "D" record are refused once all files are read.
//
// Provider module names (application, table and history records) may name
// only installed probe modules: agents upload catalogue files to the hub,
// and a catalogue must never make the hub load a library of its choosing.
#include "catstore.h"
#include "catfile.h"
#include "cnt1.h"
#include "jmbstatus.h"
#include "ras1.h"
#include <algorithm>
#include <dirent.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>

RAS1_UNIT("JMBCL", "1.1");

namespace jmb::vdc {
namespace {
uint32_t next_id = 0;

bool module_installed(std::string_view name)
{
    return CNT1_QueryInstalled(std::string(name).c_str()) == CNT1_OK;
}

// The provider module field of a letter, or none.
const cat::field *provider_field(char letter)
{
    static const cat::field a{124, 8}, t{131, 8}, h{66, 8};
    switch (letter) {
    case 'A': return &a;
    case 'T': return &t;
    case 'H': return &h;
    default: return nullptr;
    }
}

// The longest line kept: the longest layout (a stored view) and some.
constexpr size_t line_limit = 8192;

// Reads one line of at most line_limit characters; the rest of a longer
// line is read and dropped, so an uploaded file cannot make a line of any
// size.
bool next_line(FILE *in, std::string &text, bool *too_long)
{
    text.clear();
    *too_long = false;
    int c;
    bool any = false;
    while ((c = getc_unlocked(in)) != EOF) {
        any = true;
        if (c == '\n')
            return true;
        if (text.size() < line_limit)
            text.push_back((char)c);
        else
            *too_long = true;
    }
    return any;
}

void read_file(const std::string &dir, const std::string &name, uint32_t file_index,
               std::map<std::string, std::unique_ptr<record>> &all, load_result &out)
{
    RAS1_ENTRY();
    std::string path = dir + "/" + name;
    FILE *in = fopen(path.c_str(), "rb");
    if (!in) {
        RAS1_PRINTF(RAS1_ERROR, "Unable to open catalog file %s\n", path.c_str());
        return;
    }
    ++out.files;
    std::string text, version;
    uint32_t number = 0;
    bool too_long = false;
    while (next_line(in, text, &too_long)) {
        ++number;
        if (number == 1)
            version = cat::version_of(text.size() && text[0] == '@' ? text : std::string());
        if (text.empty() || (text.size() == 1 && text[0] == '\r'))
            continue;
        const cat::layout *l = cat::find_layout(text[0]);
        if (!l)
            continue;
        if (too_long) {
            RAS1_PRINTF(RAS1_ERROR, "Catalog file %s line %u skipped: line longer than its layout\n", name.c_str(),
                        number);
            ++out.refused;
            continue;
        }
        std::string why = cat::check(text, *l);
        if (why.empty()) {
            if (const cat::field *pf = provider_field(l->letter)) {
                std::string_view module = cat::get(text, *pf);
                if (!module.empty() && !module_installed(module))
                    why = "provider module " + std::string(module) + " is not an installed probe module";
            }
        }
        if (why.empty() && l->letter == 'P') {
            int16_t kind;
            unsigned char block[VDC_PARM_BLOCK_SIZE];
            std::string_view parm = text.size() > 57 ? std::string_view(text).substr(57) : std::string_view();
            while (!parm.empty() && parm.back() == ' ')
                parm.remove_suffix(1);
            why = cat::parse_parm(parm, &kind, block, sizeof block);
        }
        if (!why.empty()) {
            RAS1_PRINTF(RAS1_ERROR, "Catalog file %s line %u skipped: %s\n", name.c_str(), number, why.c_str());
            ++out.refused;
            continue;
        }
        auto r = std::make_unique<record>();
        r->letter = l->letter;
        r->text = std::move(text);
        r->source = name;
        r->line = number;
        r->file_index = file_index;
        r->version = version;
        std::string key = r->key();
        auto it = all.find(key);
        if (it != all.end()) {
            const record &old = *it->second;
            bool newer = old.file_index == file_index ||
                         strncmp(r->version.c_str(), old.version.c_str(), 8) > 0;
            ++out.replaced;
            if (newer) {
                RAS1_PRINTF(RAS1_STATE | RAS1_ERROR,
                            "Catalog record %.57s of %s line %u (version %s) replaces the one of %s line %u "
                            "(version %s)\n",
                            key.c_str(), name.c_str(), number, r->version.c_str(), old.source.c_str(), old.line,
                            old.version.c_str());
                it->second = std::move(r);
            } else {
                RAS1_PRINTF(RAS1_STATE | RAS1_ERROR,
                            "Catalog record %.57s of %s line %u (version %s) ignored: %s line %u (version %s) "
                            "is not older\n",
                            key.c_str(), name.c_str(), number, r->version.c_str(), old.source.c_str(), old.line,
                            old.version.c_str());
            }
            continue;
        }
        all.emplace(std::move(key), std::move(r));
    }
    fclose(in);
}

bool catalogue_order(const record *a, const record *b)
{
    return a->file_index != b->file_index ? a->file_index < b->file_index : a->line < b->line;
}
} // namespace

snapshot::~snapshot()
{
    for (auto &v : views)
        if (v.second.sections)
            release_view(v.second.sections);
}

std::string make_key(char letter, std::initializer_list<std::pair<std::string_view, size_t>> fields)
{
    std::string key(1, letter);
    for (const auto &f : fields) {
        if (f.first.size() > f.second)
            return {};
        key.append(f.first);
        key.append(f.second - f.first.size(), ' ');
    }
    if (key.size() < VDC_KEY_LENGTH)
        key.append(VDC_KEY_LENGTH - key.size(), ' ');
    return key;
}

uint32_t load_directory(const std::string &directory, load_result &out)
{
    RAS1_ENTRY();
    out = load_result{};
    out.snap = std::make_shared<snapshot>();
    std::vector<std::string> names;
    if (DIR *d = opendir(directory.c_str())) {
        while (dirent *e = readdir(d)) {
            if (e->d_name[0] == '.')
                continue;
            struct stat st;
            std::string path = directory + "/" + e->d_name;
            if (stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode))
                names.push_back(e->d_name);
        }
        closedir(d);
    } else {
        RAS1_PRINTF(RAS1_ERROR, "Source catalog %s not found: the catalogue is empty\n", directory.c_str());
        RAS1_RETURN((uint32_t)JMB_OK);
    }
    std::sort(names.begin(), names.end());
    std::map<std::string, std::unique_ptr<record>> all;
    for (uint32_t i = 0; i < names.size(); ++i)
        read_file(directory, names[i], i, all, out);
    // A column needs its domain.
    for (auto it = all.begin(); it != all.end();) {
        const record &r = *it->second;
        if (r.letter == 'C') {
            std::string_view appl = cat::get(r.text, {2, 8}), domain = cat::get(r.text, {58, 10});
            auto d = all.find(make_key('D', {{appl, 8}, {domain, 10}}));
            if (d == all.end()) {
                RAS1_PRINTF(RAS1_ERROR, "Catalog file %s line %u skipped: domain %.*s is not in the catalogue\n",
                            r.source.c_str(), r.line, (int)domain.size(), domain.data());
                ++out.refused;
                it = all.erase(it);
                continue;
            }
            it->second->domain = d->second.get();
        }
        ++it;
    }
    snapshot &s = *out.snap;
    for (auto &[key, r] : all) {
        r->id = __atomic_add_fetch(&next_id, 1, __ATOMIC_RELAXED);
        ++s.counts[(unsigned char)r->letter];
        s.by_id.emplace(r->id, r.get());
        if (r->letter == 'C' || r->letter == 'I') {
            std::string table = r->text.substr(1, 18);
            (r->letter == 'C' ? s.columns : s.indexes)[table].push_back(r.get());
        }
    }
    for (auto *m : {&s.columns, &s.indexes})
        for (auto &[t, list] : *m)
            std::sort(list.begin(), list.end(), catalogue_order);
    s.by_key = std::move(all);
    if (names.empty())
        RAS1_PRINTF(RAS1_ERROR, "Source catalog %s holds no catalog file: the catalogue is empty\n",
                    directory.c_str());
    RAS1_PRINTF(RAS1_STATE, "Catalog loaded from %s: %u files, %zu records, %u lines refused, %u duplicates\n",
                directory.c_str(), out.files, s.by_key.size(), out.refused, out.replaced);
    RAS1_RETURN((uint32_t)JMB_OK);
}

} // namespace jmb::vdc
