// Situations (SIT1): the data server's holder of one rule tree. A root
// table configured with a rule name or a list of nodes creates one; the
// table's samples process it, its events trigger it and its destruction
// destroys it. The situation also publishes, once per process, the two
// services through which the probes serving rule leaves reach a leaf's
// request and parameters.
#pragma once
#include "rul1.h"

namespace sit1 {

struct Situation;

enum : uint32_t {
    OK = 0,
    BAD_COUNTS = 1,
    STALE = 2,
    ABEND = 8,
    NO_FILE = 800,
    NO_ANCHOR = 805,
    ADVICE_FAILED = 806,
    NO_STORAGE = 850,
};

// `slot`: the table's situation handle; on entry it is the tree's owner
// handle, on success it names the situation.
uint32_t CreateSituation(const JMB_Handle &leaf_context, const JMB_Handle &request, const JMB_Handle &view,
                         const char *event, uint16_t event_length, const char *rule, uint16_t rule_length,
                         rul1::OptionLists lists, JMB_Handle *slot);
// One statement for every node, or one statement per node.
uint32_t CreateDistributedSituation(const JMB_Handle &leaf_context, const JMB_Handle &request,
                                    const JMB_Handle &view, const char *const *nodes, const char *const *specs,
                                    uint32_t node_count, const char *const *statements, uint32_t statement_count,
                                    sqlda *input, JMB_Handle *slot);

// Through the situation's handle: 0 report, 1013 nothing to report.
uint32_t ProcessSituation(uint32_t check, Situation *s);
uint32_t TriggerSituation(uint32_t check, Situation *s);
uint32_t TeardownSituation(uint32_t check, Situation *s);
uint32_t DestroySituation(uint32_t check, Situation *s);
uint32_t Advisor(uint32_t check, Situation *s, rul1::Advisor **advice);

// The published services: from the probe object (a table or one of its
// access objects) to its table's situation and its tree.
uint32_t GetLeafReqHandle(uint32_t check, void *probe, JMB_Handle *out, int32_t *count);
uint32_t GetLeafParmA(uint32_t check, void *probe, const JMB_Handle &request, const char *name,
                      const char **value);

// PRB1_Advise's routine: the advice of a situation or a rule tree node.
uint32_t ProbeAdvise(uint32_t check, void *source, void **advice);

// The situations alive in the process (the anchor's count), and the rule
// library name the next situation opens.
uint32_t SituationCount();
const char *RuleLibraryName();
// The rule tree of a situation (for displays and tests).
JMB_Handle TreeOf(const Situation *s);

} // namespace sit1
