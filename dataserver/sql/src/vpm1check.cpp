// One statement through parse, compiler input, catalogue resolution and
// optimisation; the catalogue's view compiler.
#include "vpm1check.h"
#include "pm1.h"
#include "jmbpmf.h"
#include "jmbsqprs.h"
#include "vdc1.h"
#include <stdlib.h>
#include <string.h>
#include <string>

namespace {
uint32_t optimize(VPM1_Compiled *out);
} // namespace

uint32_t VPM1_CompileText(const JMB_Handle *catalogue, const char *sql, uint32_t request_attributes,
                          VPM1_Compiled *out)
{
    memset(out, 0, sizeof *out);
    PRS_StatementRecord rec{sql};
    PRS_StatementEntry ent{0, 0, &rec};
    PRS_sqlca ca;
    PRS_ListDescriptor d{};
    out->step = "parse";
    out->status = PRS_ParseSqlList(0, nullptr, 1, &ent, &ca, &d);
    if (out->status)
        return out->status;
    out->buffer = d.array[PRS_IMAGE].address;
    out->list = d;
    if ((out->status = VPM1_CreatePlan(&d, 0, &out->plan)))
        return out->status;
    VPM1_Plan *p = out->plan;
    p->request_attributes = request_attributes;
    if (catalogue)
        p->catalogue = *catalogue;
    out->step = "input";
    if ((out->status = VPM1_Input(p)))
        return out->status;
    out->step = "catalog";
    if ((out->status = CompilerCatalog(p)))
        return out->status;
    return optimize(out);
}

uint32_t VPM1_CompileViewPlan(const char *sql, uint32_t request_attributes, VPM1_Compiled *out)
{
    memset(out, 0, sizeof *out);
    PRS_StatementRecord rec{sql};
    PRS_StatementEntry ent{0, 0, &rec};
    PRS_sqlca ca;
    PRS_ListDescriptor d{};
    out->step = "parse";
    out->status = PRS_ParseSqlList(0, nullptr, 1, &ent, &ca, &d);
    if (out->status)
        return out->status;
    out->buffer = d.array[PRS_IMAGE].address;
    out->list = d;
    out->step = "plan";
    JMB_Handle h{};
    if ((out->status = CreateViewPlan(&d, 0, request_attributes, &h)))
        return out->status;
    out->plan = static_cast<VPM1_Plan *>(h.object);
    return optimize(out);
}

namespace {
uint32_t optimize(VPM1_Compiled *out)
{
    VPM1_Plan *p = out->plan;
    out->step = "optimize";
    if (p->flags & VPM_F_DISTRIBUTED) {
        out->status = OptimizeDistributedRequest(p);
    } else {
        out->status = JMBPMF1(p, p->exprs);
        if (!out->status && p->normalised && p->normalised->tree) {
            char text[8192];
            jmbpmf::format(p->normalised->tree, text, sizeof text);
            out->formula = strdup(text);
            out->disjuncts = 1;
            for (const char *c = text; (c = strstr(c, " OR ")); c += 4)
                out->disjuncts++;
        }
        if (!out->status)
            out->status = JMBPMF2(p);
    }
    if (!out->status)
        out->step = "done";
    return out->status;
}
} // namespace

void VPM1_ReleaseCompiled(VPM1_Compiled *c)
{
    if (c->plan) {
        c->plan->catalogue = JMB_Handle{};   // the caller's handle
        if (c->plan->normalised)
            JMBPMF2(c->plan);   // releases the formula
        VPM1_DestroyPlan(c->plan);
    }
    free(c->buffer);
    free(c->formula);
    memset(c, 0, sizeof *c);
}

namespace {
// Five sections, one after the other at their own lengths: SQLDA block,
// expression, name and var pools, and the request specification as a block
// of its own length word and the root number.
uint32_t compile_view(const char *sql, uint32_t length, void **sections, uint32_t *size)
{
    std::string text(sql, length);
    PRS_StatementRecord rec{text.c_str()};
    PRS_StatementEntry ent{0, 0, &rec};
    PRS_sqlca ca;
    PRS_ListDescriptor d{};
    uint32_t rc = PRS_ParseSqlList(0, nullptr, 1, &ent, &ca, &d);
    if (rc)
        return rc;
    static const int slot[4] = {PRS_SQLDA, PRS_EXPR, PRS_NAMES, PRS_VARS};
    uint32_t total = 8, lens[4];
    for (int i = 0; i < 4; ++i) {
        memcpy(&lens[i], d.array[slot[i]].address, 4);
        total += lens[i];
    }
    unsigned char *out = static_cast<unsigned char *>(calloc(1, total));
    if (!out) {
        free(d.array[0].address);
        return 7;
    }
    uint32_t at = 0;
    for (int i = 0; i < 4; ++i) {
        memcpy(out + at, d.array[slot[i]].address, lens[i]);
        at += lens[i];
    }
    uint32_t eight = 8;
    memcpy(out + at, &eight, 4);
    memcpy(out + at + 4, d.array[PRS_REQSPEC].address, 4);
    free(d.array[0].address);
    *sections = out;
    *size = total;
    return 0;
}
void release_view(void *sections) { free(sections); }
} // namespace

void VPM1_InstallViewCompiler(void)
{
    VDC_SetViewCompiler(compile_view, release_view);
}
