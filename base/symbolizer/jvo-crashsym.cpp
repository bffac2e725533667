// jvo-crashsym: names code addresses for the crash report. The fault
// handler cannot read symbol tables or debugging information itself (that
// allocates and takes locks), so it starts this program and hands it, on
// standard input, the modules that hold the addresses and the addresses:
//
//   M <load bias, hex> <module path>
//   A <address, hex>      the faulting instruction
//   R <address, hex>      a return address (its call is one byte before)
//
// For each address, in order, one line goes to standard output: the
// function and the displacement ("name+0x1F") followed by "<>file(line)"
// where the source line is known, or an empty line when nothing is known.
// Option "-d <path>": the search path for separate debugging information.
#include <elfutils/libdw.h>
#include <elfutils/libdwfl.h>

#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <cxxabi.h>
#include <string>
#include <vector>

namespace {

struct address {
    uint64_t value;
    bool return_address;
};

// What the handler sends is small; anything longer is not from it.
const size_t MAXINPUT = 1 << 20;

std::string demangled(const char *name)
{
    int status = 0;
    char *d = abi::__cxa_demangle(name, nullptr, nullptr, &status);
    std::string r = status == 0 && d ? d : name;
    free(d);
    return r;
}

// One address: its function and, where known, its source line.
std::string describe(Dwfl *dwfl, const address &a)
{
    Dwfl_Module *m = dwfl_addrmodule(dwfl, a.value);
    if (!m)
        return "";
    GElf_Off offset = 0;
    GElf_Sym sym;
    const char *name = dwfl_module_addrinfo(m, a.value, &offset, &sym, nullptr, nullptr, nullptr);
    if (!name)
        return "";
    char disp[32];
    snprintf(disp, sizeof disp, "+0x%" PRIX64, uint64_t(offset));
    std::string r = demangled(name) + disp;
    Dwarf_Addr pc = a.return_address ? a.value - 1 : a.value;
    Dwfl_Line *line = dwfl_module_getsrc(m, pc);
    int lineno = 0;
    const char *src = line ? dwfl_lineinfo(line, nullptr, &lineno, nullptr, nullptr, nullptr) : nullptr;
    if (!src) {
        // Without an address-range table (some compilers leave it out) the
        // compilation unit is found by walking them all.
        Dwarf_Die *cu = nullptr;
        Dwarf_Addr bias = 0;
        while (!src && (cu = dwfl_module_nextcu(m, cu, &bias)) != nullptr)
            if (dwarf_haspc(cu, pc - bias) > 0)
                if (Dwarf_Line *l = dwarf_getsrc_die(cu, pc - bias)) {
                    src = dwarf_linesrc(l, nullptr, nullptr);
                    dwarf_lineno(l, &lineno);
                }
    }
    if (src)
        r += "<>" + std::string(src) + "(" + std::to_string(lineno) + ")";
    for (char &c : r)
        if (c == '\n' || c == '\r')
            c = ' ';
    return r;
}

} // namespace

int main(int argc, char **argv)
{
    char *debuginfo_path = nullptr;
    for (int i = 1; i + 1 < argc; ++i)
        if (strcmp(argv[i], "-d") == 0)
            debuginfo_path = argv[++i];

    std::vector<std::pair<uint64_t, std::string>> modules;
    std::vector<address> addresses;
    char line[8192];
    size_t total = 0;
    while (fgets(line, sizeof line, stdin) && total < MAXINPUT) {
        total += strlen(line);
        line[strcspn(line, "\n")] = 0;
        char *end = nullptr;
        if ((line[0] == 'A' || line[0] == 'R') && line[1] == ' ') {
            uint64_t v = strtoull(line + 2, &end, 16);
            if (end != line + 2)
                addresses.push_back({v, line[0] == 'R'});
        } else if (line[0] == 'M' && line[1] == ' ') {
            uint64_t bias = strtoull(line + 2, &end, 16);
            if (end != line + 2 && *end == ' ' && end[1])
                modules.emplace_back(bias, end + 1);
        }
    }

    Dwfl_Callbacks callbacks{};
    callbacks.find_elf = dwfl_build_id_find_elf;
    callbacks.find_debuginfo = dwfl_standard_find_debuginfo;
    callbacks.debuginfo_path = &debuginfo_path;
    Dwfl *dwfl = dwfl_begin(&callbacks);
    if (dwfl) {
        dwfl_report_begin(dwfl);
        for (const auto &[bias, path] : modules)
            dwfl_report_elf(dwfl, path.c_str(), path.c_str(), -1, bias, false);
        if (dwfl_report_end(dwfl, nullptr, nullptr) != 0) {
            dwfl_end(dwfl);
            dwfl = nullptr;
        }
    }
    for (const address &a : addresses)
        printf("%s\n", dwfl ? describe(dwfl, a).c_str() : "");
    if (dwfl)
        dwfl_end(dwfl);
    return fflush(stdout) == 0 ? 0 : 1;
}
