// The corpus and a catalogue of its tables: every table the statements
// name, with the columns they use, all of one 64-character string domain.
// Used by the corpus test and the benchmark.
#pragma once
#include "vpm1.h"
#include <fstream>
#include <map>
#include <set>
#include <string>
#include <vector>

namespace sqlcorpus {

inline std::vector<std::string> read(const std::string &path)
{
    std::vector<std::string> out;
    std::ifstream in(path);
    std::string line;
    while (std::getline(in, line))
        if (!line.empty() && line[0] != '#')
            out.push_back(line);
    return out;
}

using Tables = std::map<std::pair<std::string, std::string>, std::set<std::string>>;

// Adds the tables and columns that compiler input recorded in a plan.
inline void collect(const VPM1_Plan *p, Tables &tables)
{
    for (const VPM1_Table *t = p->tables; t; t = t->next) {
        auto &cols = tables[{std::string(t->application.text, t->application.length),
                             std::string(t->table.text, t->table.length)}];
        for (const VPM1_Column *c = t->first_column; c; c = c->next_in_table)
            cols.insert(std::string(c->name.text, c->name.length));
    }
}

inline std::string field(const std::string &s, size_t width)
{
    std::string f = s.substr(0, width);
    f.resize(width, ' ');
    return f;
}

// One CAT file of the tables; provider: the probe module the tables name (may be empty).
inline void write(const std::string &path, const Tables &tables, const std::string &provider)
{
    std::ofstream cat(path, std::ios::trunc);
    std::set<std::string> appls;
    for (auto &[key, cols] : tables) {
        const std::string &appl = key.first, &tab = key.second;
        if (appls.insert(appl).second)
            cat << "D" << field(appl, 8) << field("D_S64", 48) << field("STRING", 10) << "045200640000\n";
        cat << "T" << field(appl, 8) << field(tab, 10) << std::string(62, ' ') << field("TSTLOC", 8)
            << field(appl + "." + tab, 16) << "YJSWSPINSVSD1VSMDVSU1VSMU" << field(provider, 8) << "Y\n";
        for (auto &c : cols)
            cat << "C" << field(appl, 8) << field(tab, 10) << field(c, 38) << field("D_S64", 10) << "VSE1EMT1"
                << std::string(16, ' ') << "YN\n";
    }
}

} // namespace sqlcorpus
