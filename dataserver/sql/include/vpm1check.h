// One statement through the compiler's first half, as the plan operations
// will run it: parse, compiler input, catalogue resolution and the
// optimisation step (normalisation and placement, or the distributed
// rewrite). For the developer tool and the tests; the data server itself
// goes through its plan operations.
#pragma once
#include "vpm1.h"

struct VPM1_Compiled {
    void *buffer;        // the compiled-statement buffer the plan reads
    VPM1_Plan *plan;     // null when parsing failed
    uint32_t status;
    const char *step;    // "parse", "input", "catalog", "optimize" or "done"
    PRS_ListDescriptor list;   // the sections of the buffer
    char *formula;       // the normalised predicate (none without a predicate)
    uint32_t disjuncts;
};

uint32_t VPM1_CompileText(const JMB_Handle *catalogue, const char *sql, uint32_t request_attributes,
                          VPM1_Compiled *out);
// The same through the plan operations: parse, CreateViewPlan (compiler
// input and catalogue resolution, with the catalogue opened for the call;
// step "plan"), then the optimisation step.
uint32_t VPM1_CompileViewPlan(const char *sql, uint32_t request_attributes, VPM1_Compiled *out);
void VPM1_ReleaseCompiled(VPM1_Compiled *c);

// Installs the statement compiler with which the catalogue compiles its
// stored views into their five sections.
void VPM1_InstallViewCompiler(void);
