// catalog-dump: loads a catalogue directory the way the data server does
// (into memory and into the run-time catalog keyed file) and prints a
// table's expanded record with one line per column, one column's record,
// or the table's index records.
//
//   catalog-dump --catalog DIR --table APPL.TABLE [--column NAME] [--index]
//
// Exit status: 0 printed; 1 bad arguments; 2 the catalogue did not load;
// 3 the table, column or index is not in the catalogue.
#include "jmbctx.h"
#include "key1.h"
#include "source_catalog.h"
#include "vdc1.h"
#include <stdio.h>
#include <string.h>
#include <string>

namespace {
std::string text(const VDC_Name &n)
{
    return std::string(n.text, n.length > sizeof n.text ? sizeof n.text : n.length);
}

VDC_Name name(const std::string &s)
{
    VDC_Name n;
    VDC_SetName(&n, s.data(), s.size());
    return n;
}

const char *shown(const std::string &s) { return s.empty() ? "(none)" : s.c_str(); }

void print_column(const JMB_Handle &cat, const std::string &appl, const VDC_ColumnRecord &c, bool full)
{
    VDC_ParmRecord p;
    VDC_Name an = name(appl);
    long offset = -1;
    if (c.parm.length && VDC_Get_Parm(&cat, &an, &c.parm, "00", &p) == 0)
        offset = (long)VDC_ParmOffset(p.block);
    printf("  column %-10s type %4d length %4d offset %4ld\n", text(c.name).c_str(), c.sqltype, c.length, offset);
    if (!full)
        return;
    printf("    @066 name       %s\n", text(c.name).c_str());
    printf("    @099 table      %s\n", text(c.table).c_str());
    printf("    @133 domain     %s\n", text(c.domain).c_str());
    printf("    @166 type       %d\n    @168 length     %d\n    @170 precision  %d\n    @172 scale      %d\n",
           c.sqltype, c.length, c.precision, c.scale);
    printf("    @174 emitter    %s\n", shown(text(c.emitter)));
    printf("    @207 parameter  %s\n", shown(text(c.parm)));
    printf("    @240 flags      %c %c %c\n", c.flag1, c.flag2, c.virtual_column ? c.virtual_column : ' ');
    if (offset >= 0)
        printf("    parameter kind %d, record offset %ld, record length %u\n", p.kind, offset,
               VDC_ParmLength(p.block));
}
} // namespace

int main(int argc, char **argv)
{
    std::string catalog_dir, table, column;
    bool index = false;
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        if (a == "--catalog" && i + 1 < argc)
            catalog_dir = argv[++i];
        else if (a == "--table" && i + 1 < argc)
            table = argv[++i];
        else if (a == "--column" && i + 1 < argc)
            column = argv[++i];
        else if (a == "--index")
            index = true;
        else {
            fprintf(stderr, "usage: catalog-dump --catalog DIR --table APPL.TABLE [--column NAME] [--index]\n");
            return 1;
        }
    }
    size_t dot = table.find('.');
    if (catalog_dir.empty() || dot == std::string::npos || dot == 0 || dot + 1 == table.size()) {
        fprintf(stderr, "usage: catalog-dump --catalog DIR --table APPL.TABLE [--column NAME] [--index]\n");
        return 1;
    }
    std::string appl = table.substr(0, dot), tab = table.substr(dot + 1);

    char area[16];
    jmbcxini(area);
    jmbtool::use_source_catalog(catalog_dir);
    jwykyini();
    if (uint32_t rc = vdcinit()) {
        fprintf(stderr, "catalog-dump: the catalogue did not load, status %u\n", rc);
        return 2;
    }
    // Counts by record letter (the object table's own counts are 16-bit).
    uint32_t records = 0;
    for (char letter : std::string("@ACPIDTJVH")) {
        uint32_t n = 0;
        if (vdcgetkd(letter, nullptr, nullptr, &n) == 0)
            records += n;
    }
    printf("catalog %s: %u records\n", catalog_dir.c_str(), records);

    JMB_Handle cat, th;
    vdcopen(&cat);
    VDC_Name an = name(appl), tn = name(tab);
    VDC_TableRecord t;
    if (uint32_t rc = VDC_Get_Table(&cat, VDC_TABLE_RECORD, &an, &tn, &th, &t)) {
        fprintf(stderr, "catalog-dump: table %s not found, status %u\n", table.c_str(), rc);
        return 3;
    }
    printf("table %s.%s\n", appl.c_str(), tab.c_str());
    printf("  @057 file       %.8s\n", t.file);
    printf("  @099 object     %s\n", shown(text(t.object)));
    printf("  @132 locator    %s\n", shown(text(t.locator)));
    printf("  @165 parameter  %s\n", shown(text(t.parm)));
    printf("  @198 catalogued %c\n", t.catalogued);
    printf("  @199 inserter   %s\n", shown(text(t.inserter)));
    printf("  @232 deleter    %s\n", shown(text(t.deleter)));
    printf("  @265 updater    %s\n", shown(text(t.updater)));
    printf("  @298 provider   %s\n", shown(text(t.provider)));
    printf("  @332 history    '%c'\n", t.history);
    VDC_ApplicationRecord a;
    if (VDC_Get_Application(&cat, &an, "00", &a) == 0)
        printf("  application provider %s\n", shown(text(a.provider)));

    int rc = 0;
    if (!column.empty()) {
        VDC_Name cn = name(column);
        VDC_ColumnRecord c;
        if (VDC_Get_Column(&th, &cn, &c) == 0)
            print_column(cat, appl, c, true);
        else {
            fprintf(stderr, "catalog-dump: column %s not found\n", column.c_str());
            rc = 3;
        }
    } else if (index) {
        VDC_IndexRecord x;
        int n = 0;
        while (VDC_Get_Index(&th, &x) == 0) {
            printf("  index %-10s @099 column %.10s @132 sequence %u @134 order %c\n", text(x.name).c_str(),
                   x.column.text, x.sequence, x.order);
            ++n;
        }
        if (!n) {
            fprintf(stderr, "catalog-dump: table %s has no index\n", table.c_str());
            rc = 3;
        }
    } else {
        VDC_Name star = name("*");
        VDC_ColumnRecord c;
        while (VDC_Get_Column(&th, &star, &c) == 0)
            print_column(cat, appl, c, false);
    }
    VDC_Close(&cat);
    vdcterm();
    jwykytrm();
    return rc;
}
