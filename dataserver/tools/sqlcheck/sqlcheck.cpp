// sqlcheck: parses each statement, runs compiler input, catalogue
// resolution and the optimisation step against a catalogue directory, and
// prints the status, the pools, the tables in join order with their
// resolved columns, the normalised predicate and each table's predicates.
//
//   sqlcheck --catalog DIR [--recordmode] "SQL" ...
//
// Exit status: 0 when every statement compiled; 1 bad arguments; 2 the
// catalogue did not load; 3 a statement failed.
#include "jmbctx.h"
#include "jmbsqsvc.h"
#include "key1.h"
#include "ras1.h"
#include "source_catalog.h"
#include "vdc1.h"
#include "vpm1.h"
#include "vpm1check.h"
#include <stdio.h>
#include <unistd.h>
#include <stdlib.h>
#include <string.h>
#include <string>
#include <vector>

namespace {

// The report; the trace log goes to standard error.
FILE *out = stdout;
std::string errors;
uint32_t capture(void *, const char *t, uint32_t n, RAS1_epb_t *, uint32_t)
{
    errors.append(t, n);
    return 0;
}

bool record_mode = false;
uint32_t check_env(const char *name, const char *value)
{
    if (!strcmp(name, "RECORDMODE"))
        return strcmp(value, record_mode ? "ON" : "OFF") == 0 ? 0 : 1;
    return 5;
}
// Every AT node is unknown to this tool.
uint32_t resolve(const char *, char *, char *, uint32_t *) { return 5; }

std::string nm(const VPM1_Name &n) { return std::string(n.text, n.length); }

void print_plan(const VPM1_Compiled &c)
{
    VPM1_Plan *p = c.plan;
    fprintf(out, "tables in join order:\n");
    for (VPM1_Table *t = p->tables; t; t = t->next) {
        fprintf(out, "  %d. %s.%s  sequence %d  locator %s%s\n", t->number, nm(t->application).c_str(), nm(t->table).c_str(),
               t->seq_index, t->locator.length ? nm(t->locator).c_str() : "(none)", t->is_view ? "  (view)" : "");
        for (VPM1_Column *col = t->first_column; col; col = col->next_in_table)
            fprintf(out, "       column %-10s type %4d length %4u offset %4u out %2u flags 0x%08X\n", nm(col->name).c_str(),
                   col->desc ? col->desc->sqltype : 0, col->length, col->record_offset, col->out_seq, col->flags);
    }
    for (VPM1_Join *j = p->joins; j; j = j->next)
        fprintf(out, "join %s -> %s %s\n", nm(j->from->table).c_str(), nm(j->to->table).c_str(),
               j->from_column ? ("static " + nm(j->name)).c_str() : "dynamic");
    fprintf(out, "record mode: %s\n", (p->flags & VPM_F_RECORDMODE) ? "on" : "off");
    if (c.formula)
        fprintf(out, "normalised predicate (%u disjunct%s): %s\n", c.disjuncts, c.disjuncts == 1 ? "" : "s", c.formula);
    else
        fprintf(out, "normalised predicate: (none)\n");
    char b[8192];
    for (VPM1_Table *t = p->tables; t; t = t->next) {
        if (t->predicate) {
            VPM1_FormatExpr(t->predicate, b, sizeof b);
            fprintf(out, "predicate on %s: %s\n", nm(t->table).c_str(), b);
        }
        if (t->index_predicate) {
            VPM1_FormatExpr(t->index_predicate, b, sizeof b);
            fprintf(out, "index predicate on %s: %s\n", nm(t->table).c_str(), b);
        }
        if (t->having_predicate) {
            VPM1_FormatExpr(t->having_predicate, b, sizeof b);
            fprintf(out, "having predicate on %s: %s\n", nm(t->table).c_str(), b);
        }
    }
    for (uint16_t i = 0; p->socket_list && i < p->node_list_count; ++i)
        fprintf(out, "target %s: %s\n", p->node_list[i], p->socket_list[i]);
}

} // namespace

int main(int argc, char **argv)
{
    std::string dir;
    std::vector<std::string> sql;
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        if (a == "--catalog" && i + 1 < argc)
            dir = argv[++i];
        else if (a == "--recordmode")
            record_mode = true;
        else if (a.rfind("--", 0) == 0) {
            fprintf(stderr, "usage: sqlcheck --catalog DIR [--recordmode] \"SQL\" ...\n");
            return 1;
        } else
            sql.push_back(a);
    }
    if (dir.empty() || sql.empty()) {
        fprintf(stderr, "usage: sqlcheck --catalog DIR [--recordmode] \"SQL\" ...\n");
        return 1;
    }
    static VPM1_Services svc = VPM1_GetServices();
    svc.check_env = check_env;
    svc.resolve_node = resolve;
    VPM1_SetServices(&svc);
    // The trace log writes to standard output: give it standard error and
    // keep standard output for the report.
    fflush(stdout);
    int report = dup(1);
    dup2(2, 1);
    out = fdopen(report, "w");
    if (!out)
        return 1;
    RAS1_RegisterStore("SQLC", 4, nullptr, capture, RAS1_ERROR);

    char area[16] = {};
    jmbcxini(area);
    jmbtool::use_source_catalog(dir);
    jwykyini();
    VPM11INT();
    VPM1_InstallViewCompiler();
    if (uint32_t rc = vdcinit()) {
        fprintf(stderr, "sqlcheck: the catalogue did not load, status %u\n", rc);
        return 2;
    }
    JMB_Handle cat{};
    if (vdcopen(&cat)) {
        fprintf(stderr, "sqlcheck: the catalogue could not be opened\n");
        return 2;
    }
    int rc = 0;
    for (auto &s : sql) {
        errors.clear();
        VPM1_Compiled c;
        VPM1_CompileViewPlan(s.c_str(), 0, &c);
        fprintf(out, "statement: %s\n", s.c_str());
        fprintf(out, "status: %u (%s)\n", c.status, c.step);
        if (c.buffer) {
            uint32_t root = 0;
            memcpy(&root, c.list.array[PRS_REQSPEC].address, 4);
            char *pools = nullptr;
            PRS_FormatPools(PRS_SectionBlock(c.list.array[PRS_EXPR], 0), PRS_SectionBlock(c.list.array[PRS_NAMES], 0),
                            PRS_SectionBlock(c.list.array[PRS_VARS], 0), root, &pools);
            fprintf(out, "%s", pools);
            free(pools);
        }
        if (c.plan && c.status == 0)
            print_plan(c);
        if (c.status) {
            rc = 3;
            // the error lines, without the trace's own prefixes and banner
            size_t at = 0;
            bool in_line = false;
            while (at < errors.size()) {
                size_t nl = errors.find('\n', at);
                std::string line = errors.substr(at, nl == std::string::npos ? std::string::npos : nl - at);
                size_t close = line.find(") ");
                if (line.size() && line[0] == '(' && close != std::string::npos) {
                    fprintf(out, "error: %s\n", line.substr(close + 2).c_str());
                    in_line = true;
                } else if (in_line && line.size() && line[0] == '+' && line.find(' ') != std::string::npos) {
                    fprintf(out, "error: %s\n", line.substr(line.find(' ') + 1).c_str());
                } else {
                    in_line = false;
                }
                if (nl == std::string::npos)
                    break;
                at = nl + 1;
            }
        }
        fprintf(out, "\n");
        VPM1_ReleaseCompiled(&c);
    }
    fflush(out);
    VDC_Close(&cat);
    vdcterm();
    VPM11TRM();
    jwykytrm();
    return rc;
}
