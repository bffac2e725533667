// One statement from its text to its rows through the plan operations and
// one sample of its table.
#include "vpm1run.h"
#include "jmbsqlda.h"
#include "pm1.h"
#include <stdlib.h>
#include <string.h>

namespace {
std::string text_of(const sqlvar &v, int16_t type)
{
    const uint8_t *d = static_cast<const uint8_t *>(v.sqldata);
    switch (type & ~1) {
    case 496: { int32_t x; memcpy(&x, d, 4); return std::to_string(x); }
    case 500: { int16_t x; memcpy(&x, d, 2); return std::to_string(x); }
    case 492: { int64_t x; memcpy(&x, d, 8); return std::to_string(x); }
    case 480: { double x; memcpy(&x, d, 8); char b[40]; snprintf(b, sizeof b, "%.15g", x); return b; }
    default: {
        std::string s(reinterpret_cast<const char *>(d), (size_t)(v.sqllen > 0 ? v.sqllen : 0));
        while (!s.empty() && (s.back() == ' ' || s.back() == '\0'))
            s.pop_back();
        return s;
    }
    }
}
} // namespace

uint32_t VPM1_RunText(const char *sql, VPM1_RunResult *r, bool keep_rows)
{
    *r = VPM1_RunResult{};
    PRS_StatementRecord rec{sql};
    PRS_StatementEntry ent{0, 0, &rec};
    PRS_sqlca ca;
    PRS_ListDescriptor d{};
    r->step = "parse";
    if ((r->status = PRS_ParseSqlList(0, nullptr, 1, &ent, &ca, &d)))
        return r->status;
    void *buffer = d.array[PRS_IMAGE].address;
    JMB_Handle plan{};
    r->step = "plan";
    if ((r->status = CreateViewPlan(&d, 0, 0, &plan))) {
        free(buffer);
        return r->status;
    }
    auto *p = static_cast<VPM1_Plan *>(plan.object);
    vrs1::Collector *c = nullptr;
    vrs1::CreateCollector(0, nullptr, &c, 2);
    JMB_Handle ch{JMB_CheckWord(c->check, 0), c};
    JMB_Handle table{};
    r->step = "table";
    if ((r->status = CreateTable(plan.check, p, nullptr, &ch, &table))) {
        vrs1::DestroyCollector(c->check, c);
        DestroyViewPlan(plan.check, p);
        free(buffer);
        return r->status;
    }
    auto *t = static_cast<vst1::Table *>(table.object);
    r->step = "setup";
    uint32_t st = vst1::SetupView(table.check, t);
    if (!st)
        st = vst1::SetupRequest(table.check, t);
    if (!st)
        st = vst1::SetupSample(table.check, t);
    vrs1::Header *sample = nullptr;
    if (!st) {
        r->step = "process";
        vrs1::BeginSample(c->check, c, 0);
        r->table_status = vst1::ProcessTable(table.check, t);
        r->row_count = t->block.row_count;
        vrs1::EndSample(c->check, c, &sample);
        vst1::TeardownSample(table.check, t);
        if (r->table_status != 0 && r->table_status != vst1::NO_ROWS)
            st = r->table_status;
    }
    vst1::TeardownRequest(table.check, t);
    vst1::TeardownView(table.check, t);
    if (!st && sample && keep_rows) {
        r->step = "rows";
        vrs1::Distributor *dist = nullptr;
        vrs1::CreateDistributor(0, nullptr, 0, nullptr, &dist);
        vrs1::ConfigureDistributor(dist->check, dist, c->check, c);
        if (vrs1::UseBuffer(dist->check, dist, sample->check, sample) == 0) {
            uint32_t n = 0;
            vrs1::GetColumnCount(dist->check, dist, &n);
            for (uint32_t k = 0; k < dist->columnCount; ++k)
                r->names.push_back(dist->columns[k]->name);
            std::vector<uint8_t> room(JMB_SqldaSize((int16_t)(n ? n : 1)));
            auto *da = reinterpret_cast<sqlda *>(room.data());
            JMB_SqldaInit(da, (int16_t)(n ? n : 1));
            da->sqld = (int16_t)n;
            while (vrs1::GetServerRow(dist->check, dist, nullptr, da) == 0) {
                std::vector<std::string> row;
                std::vector<bool> nulls;
                for (uint32_t k = 0; k < n; ++k) {
                    bool null = da->sqlvar[k].sqlind && *da->sqlvar[k].sqlind < 0;
                    nulls.push_back(null);
                    row.push_back(null ? std::string() : text_of(da->sqlvar[k], dist->columns[k]->type));
                }
                r->rows.push_back(row);
                r->nulls.push_back(nulls);
            }
            vrs1::ReleaseBuffer(dist->check, dist);
        }
        vrs1::DestroyDistibutor(dist->check, dist);
    }
    vst1::DestroyTable(table.check, t);
    vrs1::DestroyCollector(c->check, c);
    DestroyViewPlan(plan.check, p);
    free(buffer);
    r->status = st;
    if (!st)
        r->step = "done";
    return st;
}
