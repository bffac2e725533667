// The SQL script runners: members of the script libraries ("SQLLIB",
// "TESTCASE", "NEWCASE") read as tokens, their directives applied to the
// statement group that follows, the statements run over a data server path
// through the SQL1 operations, the fetched rows printed and, in the test
// runner, recorded in or compared with the keyed files "SAVE"/"RESULTS".
//
// One engine serves both runners: run mode 4 (the test runner of ARTDL and
// `dsclient --test`) switches on the test runner's differences; run modes 0
// (VOVEDA) and 1 (the console SQL tool, `dsclient --script`) are the SQL
// script runner.
//
// The SQL1 operations are reached through an operations table so that the
// same engine runs over the local path, a network path or a test double.
#pragma once
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

#include "jmbsqlda.h"
#include "key1.h"

namespace jmbscr {

// Statuses of the runners (the numbers callers and scripts see).
enum : uint32_t {
    SCR_OK = 0,
    SCR_WrongValue = 1,
    SCR_BadHandle = 2,
    SCR_TooManyAttributes = 4,
    SCR_Syntax = 5,          // also: end of member, no further member
    SCR_NothingToDrop = 6,
    SCR_TooLong = 7,         // token, line limit, results buffer; no storage in the reader
    SCR_QueryFailed = 8,
    SCR_Truncated = 10,
    SCR_CommandRefused = 107,
    SCR_Quit = 101,          // the path is no longer usable; a command ended the run
    SCR_TriggerFailed = 511,
    SCR_OpenWarning = 517,   // an open that counts as success
    SCR_EndOfRows = 514,
    SCR_NoStorage = 1000,
    SCR_Raised = 1002,
    SCR_Cancelled1 = 1008,
    SCR_Cancelled2 = 1009,
    SCR_WaitTimedOut = 1013,
};

// An SQL1 handle: {16-bit token in a 32-bit word, object}.
struct Handle {
    uint32_t token;
    void *object;
};

// The notify specification of an asynchronous request: the exit routine
// and its parameter (kind 2, the only kind the runners use).
typedef void (*NotifyExit)(uint32_t status, void *parm);
struct NotifySpec {
    uint32_t kind;
    NotifyExit exit;
    void *parm;
};

// Request attributes: 1 BOUNDARY, 2 OFFSET, 8 SUPPRESS, 9 CODEPAGE, 10 LANGUAGEID.
enum : uint32_t { ATTR_BOUNDARY = 1, ATTR_OFFSET = 2, ATTR_SUPPRESS = 8, ATTR_CODEPAGE = 9, ATTR_LANGUAGEID = 10 };
struct AttrList {
    uint32_t count;
    struct {
        uint32_t kind;
        int32_t value;
    } attr[5];
};

enum : uint16_t { MAX_PLANS = 16 };

// The SQL1 operations the runners call.
struct Sql1Ops {
    uint32_t (*create_access_plan)(Handle path, const char *text, Handle *plan);
    uint32_t (*create_request)(Handle path, Handle *request, int32_t interval, const NotifySpec *notify,
                               uint16_t plan_count, const Handle *plans, Handle *const *request_plans,
                               const AttrList *attributes);
    uint32_t (*get_input_sqlda)(Handle request, struct sqlda **da);
    uint32_t (*open_request)(Handle request, struct sqlda *input);
    uint32_t (*get_output_sqlda)(Handle request_plan, struct sqlda **da);
    uint32_t (*fetch)(Handle request_plan, struct sqlda *output);
    uint32_t (*close_request)(Handle request);
    uint32_t (*drop)(Handle object);
};

// Where the runners' lines go: one call per complete line (line end
// included). Default: standard output, one write per line.
struct Output {
    void (*write)(void *self, const char *line, size_t length);
    void *self;
};

// The operator-command hook for member-name lines that begin with "/":
// (text after the slash, upper-cased; length) -> status; 101 ends the run.
typedef uint32_t (*CommandHook)(const char *text, uint32_t length);

// {text, length, maximum length}: the member named by the caller.
struct MemberDesc {
    const char *text;
    uint32_t length;
    uint32_t max_length;
};

struct RunContext;

// What a caller fills before RunScriptLibrary; the rest is the runner's.
struct RunSetup {
    const Sql1Ops *ops = nullptr;       // required
    Handle path{};                      // the open path
    int input_mode = 2;                 // 0 prompt, 1 every member, 2 the named member
    int library_kind = 0;               // 0 SQLLIB, 1 TESTCASE verify, 2 NEWCASE save, 3 SQLLIB save one
    int run_mode = 0;                   // 0 VOVEDA, 1 console tool, 4 test runner
    const MemberDesc *member = nullptr; // input mode 2
    FILE *input = nullptr;              // input modes 0 and 1 with library kind 0 (default stdin)
    CommandHook command = nullptr;      // run modes 0 and 1; none: every command answers 107
    Output out{};                       // default standard output
    // Test runner: the keyed files, opened by the caller.
    KEY1_handle_t results{};            // "RESULTS", read in verify mode
    KEY1_handle_t save{};               // the file that receives saved results
    uint16_t key_length = 12;
    // Seconds an asynchronous group waits when the script sets no limit
    // (0 = the setting JMB_SCRIPT_WAITLIMIT, default 300; -1 = no limit).
    int32_t default_wait_limit = 0;
};

// Runs the member(s) as the setup says; the run status (Part of the
// runner's contract: 0, the first failing status, 101, 1002).
uint32_t RunScriptLibrary(const RunSetup &setup);

// The totals of the last run on this thread (for callers that report them).
struct RunTotals {
    int32_t libraries, members, statements, errors, cases, matched, discrepancies;
};
RunTotals LastRunTotals();

// The SQL1 operations of the data server base (the real client).
const Sql1Ops *RealSql1Ops();

// Default wait limit in seconds from JMB_SCRIPT_WAITLIMIT (300; 0 = none).
int32_t DefaultWaitLimit();

// --- the programs of the probe library ---------------------------------------

// The program parameter block a START or RUN hands a program.
struct ProgramParm {
    char *text;
    uint32_t size;
    uint32_t length;
};

// VOVEDA: runs the SQLLIB member named by the parameter text over a local
// path to this data server; the runner's status, the path creation's, 0
// without a parameter block, 16 after a raised failure.
uint32_t Voveda(const ProgramParm *parm);
// ARTDL: the test runner in the mode the parameter text names (VERIFY,
// MERGE, SAVE or a member; no text or an empty one: VERIFY).
uint32_t Artdl(const ProgramParm *parm);
// VOVEDA's command hook: refuses every command with 107.
uint32_t ExecuteCommand(const char *text, uint32_t length);
// ARTDL's command hook: the text as an operator command of this data
// server; 101 after a SHUTDOWN (or a leading part of it); an empty text does
// nothing.
uint32_t ExecuteScriptCommand(const char *text, uint32_t length);

// The test runner in the modes of ARTDL over an open path: opens the
// results files (in the data directory of the keyed files), runs and closes
// them. Shared by ARTDL and `dsclient --test`. *files_status (may be null)
// receives the close's status; 16 when a file could not be opened.
uint32_t RunTestScripts(const ProgramParm *parm, const Sql1Ops *ops, Handle path, Output out, CommandHook hook,
                        uint32_t *files_status);

// Services the programs reach in the data server, replaceable by tests.
struct ProgramServices {
    // The identifier of the data server's first server (32 characters); 0 or the failure's status.
    uint32_t (*query_server)(char *id, uint32_t size);
    uint32_t (*create_path)(const char *spec, Handle *path);
    const Sql1Ops *ops;
    Output out;
};
// Null restores the data server's own.
void SetProgramServices(const ProgramServices *services);

// --- results as text (the tool results-text) -----------------------------------

// Writes every record of the results file as one line
//   REC "<test case name>" <test case> <sample> <plan> <row> "<data>"
// (bytes outside printable ASCII, '"' and '\' as \xHH), each row preceded
// by a "#" line with the runner's printing of its values; 0 or the keyed
// file's status.
uint32_t ExportResults(KEY1_handle_t file, FILE *out);
// Reads such text into the results file, packing the records of each test
// case into blocks as the runner writes them; "#" and empty lines are
// skipped. 0; 1 for a line that is not a record (*line its number); or the
// keyed file's status.
uint32_t ImportResults(FILE *in, KEY1_handle_t file, uint32_t *line);

// The closing line of a verification for test tooling: "N passed, N failed"
// from the totals printed by the test runner (matched = passed;
// discrepancies and data server errors = failed). False when the text holds
// no verification totals.
bool VerificationSummary(const std::string &output, int *passed, int *failed);

} // namespace jmbscr
