// Internals of the script runners: the run context, the plan table, the
// token stream, and the routines that the run loop, the directive parsers,
// the statement runner, the printer and the results recorder share.
//
// Design notes:
// - One run context per run (a trigger run of the test runner gets a copy
//   with its own plan table); everything in it belongs to the runner's
//   thread except the notify block, which the SQL1 client's exit thread
//   touches only under the block's mutex.
// - The token stream's line buffer is the only place the reader writes; the
//   run context's line position points into it, so a trigger run reads on
//   from where the deferred statement stopped and hands the position back.
// - Nothing is printed while NOPRINT is set except the totals and the
//   comparison messages of the test runner.
#pragma once
#include <condition_variable>
#include <cstdarg>
#include <cstdint>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "jmbscript.h"
#include "jwyqp.h"

namespace jmbscr {

enum : uint32_t {
    MAX_TOKEN = 4002,
    MAX_STATEMENT = 8096,
    MAX_GROUP_LINES = 250,
    LINE_COLUMNS = 72,
    LINE_BUFFER = 255,
    MAX_MEMBER_NAME = 80,
    MAX_REQUEST_ID = 32,
    BLOCK_SIZE = 1024,
    RECORD_HEADER = 20,
    RECORD_DATA = 1000,
    REFERENCE_SIZE = 1028,
    RECORD_KEY = 18,
};

enum TokenKind : int { TK_STRING = 0, TK_WORD = 1, TK_INTEGER = 2, TK_HEX = 3, TK_DECIMAL = 4, TK_DELIM = 5, TK_MARKER = 6 };
enum StatementKind : int { SK_NONE = 0, SK_SELECT = 1, SK_INSERT = 2, SK_UPDATE = 3, SK_DELETE = 4 };

// TRV1PLANS: the plans of one statement group.
struct PlanTable {
    Handle *request_plan_ptr[MAX_PLANS];
    Handle request_plan[MAX_PLANS];
    Handle access_plan[MAX_PLANS];
    uint32_t plan_status[MAX_PLANS];
    int32_t kind[MAX_PLANS];
};

struct ParmValue {
    int kind = 0;               // TK_STRING, TK_INTEGER, TK_HEX
    uint16_t length = 0;        // a string's length without its quotes, else the token's
    unsigned char binary[8]{};
    char converted = 'N';
    std::string text;           // a string without its quotes
};
struct ParmSet {
    std::vector<ParmValue> values;
};

struct PersistentRequest {
    uint16_t plan_count = 0;
    Handle request{};
    std::vector<Handle> plans;
    std::string id;
};

// The notify block of one statement execution.
struct NotifyBlock {
    std::mutex mutex;
    std::condition_variable cond;
    uint32_t posted_status = 0;
    bool posted = false;
    uint32_t status = 0;
    int error = 0;              // ETIMEDOUT when a timed wait ran out
    RunContext *ctx = nullptr;
};

struct TokenStream;

struct RunContext {
    // parameter sets of the current group; persistent requests
    std::list<ParmSet> parm_sets;
    std::list<PersistentRequest> persistent;
    // run counters
    int32_t statements = 0, errors = 0, cases_matched = 0, cases_discrepant = 0;
    uint32_t last_status = 0;
    char *line_pos = nullptr;
    FILE *input = nullptr;
    const MemberDesc *member_desc = nullptr;
    std::list<ParmSet>::iterator current_set;
    bool has_current_set = false;
    PlanTable *plans = nullptr;
    Handle path{};
    int32_t parm_markers = 0;
    int32_t parm_set_count = 0;
    int32_t persistent_count = 0;
    int32_t asynch = 0;          // 0 no, 1 yes, n+1 DEFER n (test runner)
    int32_t multi_thread = 0;
    bool noprint = false;
    uint16_t samples = 1, plan_count = 1;
    int32_t interval = 0;
    int32_t statement_kind = SK_NONE;
    uint32_t statement_length = 0;
    char statement[MAX_STATEMENT + 1];
    std::string member_name, library_name;
    int input_mode = 2;
    int library_kind = 0;
    int run_mode = 0;
    int case_mode = 5;
    uint32_t notify_kind = 2;
    AttrList attrs{};
    int32_t suppress_timeout = 0;
    std::string member_name2;    // cut at its first blank: the test case name
    // statement-group state
    bool fewer = false;
    bool setup = false;
    uint16_t case_number = 0;
    uint16_t plan_index = 0;
    uint16_t sample_number = 0;
    uint32_t plan_failure = 0;
    bool plan_header[MAX_PLANS]{};
    std::vector<std::string> line_log;
    std::string request_id;
    int singlecol = 0;           // -1 yes, 1 no
    // test runner
    uint16_t key_length = 12;
    KEY1_handle_t results_file{};
    KEY1_handle_t save_file{};
    unsigned char block[BLOCK_SIZE];
    uint16_t block_count = 0, block_used = 4;
    unsigned char reference[REFERENCE_SIZE];
    uint16_t ref_count = 0, ref_compared = 0;
    uint32_t ref_pos = 0;        // offset of the next stored record in reference
    KEY1_handle_t browse{};
    bool browse_active = false;
    bool browse_ended = false;
    bool more_rows_reported = false;
    bool group_discrepancy = false;
    uint16_t row_number = 0;
    uint16_t row_base = 0;
    RunContext *trigger = nullptr;   // owned by the run; freed at its end
    PlanTable *trigger_plans = nullptr;
    bool is_trigger = false;
    bool trigger_ran = false;
    uint16_t trigger_case = 0;
    bool case_started = false;
    int32_t cases = 0;
    TokenStream *stream = nullptr;
    int32_t budget = 2147483647;
    int32_t wait_limit = 0;
    bool suppress_yes = false;
    struct sqlda *last_output = nullptr;
    int32_t path_failures = 0;
    int32_t default_wait = 0;    // the wait limit when a script sets none (mend)
    // caller's hooks
    const Sql1Ops *ops = nullptr;
    CommandHook command = nullptr;
    Output out{};
    std::string pending;         // a line being built
    bool test() const { return run_mode == 4; }
    bool saving() const { return library_kind == 2 || library_kind == 3; }
    bool verifying() const { return library_kind == 1; }
};

struct TokenStream {
    RunContext *ctx = nullptr;
    JWYQP_handle_t lib = nullptr, entry = nullptr, member = nullptr;
    int32_t libraries = 0, members = 0;
    char line[LINE_BUFFER + 2];
    char token[MAX_TOKEN + 1];
    uint32_t token_length = 0;
    int token_kind = TK_WORD;
    char library[261];
    char member_name[257];
    uint32_t attributes = 0;
    std::string pattern;
    bool has_pattern = false;
    bool single = false;
};

// --- output (print.cpp) ---
void write_line(const Output &out, const char *line, size_t length);   // one whole line
void emit(RunContext *ctx, const char *text, size_t n);          // raw text, lines flushed whole
void emitf(RunContext *ctx, const char *fmt, ...) __attribute__((format(printf, 2, 3)));
void flush_line(RunContext *ctx);
// A message line ("text \n") and a line holding one blank after it; none under NOPRINT.
void msg(RunContext *ctx, const char *fmt, ...) __attribute__((format(printf, 2, 3)));
// A message line without the blank line after it.
void msg1(RunContext *ctx, const char *fmt, ...) __attribute__((format(printf, 2, 3)));
// The text and a line end, printed whatever NOPRINT says.
void say(RunContext *ctx, const char *fmt, ...) __attribute__((format(printf, 2, 3)));
void separator(RunContext *ctx);     // two blanks
void blank_line(RunContext *ctx);    // one blank
void PrintColumnValue(const sqlvar *var, RunContext *ctx, bool force = false);
void PrintSqlda(const sqlda *da, RunContext *ctx);

// --- reader (tokens.cpp) ---
uint32_t OpenTokenStream(const char *library, TokenStream **ts);
uint32_t ProcessNextMember(TokenStream *ts);
void CloseTokenStream(TokenStream *ts);
uint32_t GetToken(TokenStream *ts, RunContext *ctx);
uint32_t ReadScriptLine(TokenStream *ts, RunContext *ctx);
int MatchMemberName(const std::string &name, const std::string &pattern);
std::string ConvertCase(const std::string &s, int use, const RunContext *ctx);
void set_token(TokenStream *ts, const char *text);
bool token_is(const TokenStream *ts, const char *text);
int classify_token(const char *t, uint32_t n);

// --- directives (directives.cpp) ---
bool is_keyword(const char *token);
bool is_directive(const char *token, const RunContext *ctx);
uint32_t RunDirective(TokenStream *ts, RunContext *ctx);

// --- statements (statements.cpp) ---
// An SQL type code of character data (fixed, varying or long, with or
// without its null indicator).
inline bool is_char_type(int t)
{
    switch (t) {
    case 448: case 449: case 452: case 453: case 1010: case 1011:
    case 1014: case 1015: case 1018: case 1019: case 1022: case 1023:
        return true;
    }
    return false;
}

uint32_t ParseSqlStatement(TokenStream *ts, RunContext *ctx);
uint32_t ExecuteSql(RunContext *ctx, const char *text, uint32_t length);
uint32_t ApplyParameterSet(sqlda *input, RunContext *ctx);
uint32_t ConvertParameterValue(const char *text, unsigned char out[8], int type, int max_length);
uint32_t WaitForNotify(NotifyBlock *nb);
void SampleReadyExit(uint32_t status, void *parm);
uint32_t AddPersistentRequest(Handle request, RunContext *ctx);
void DropPersistentRequests(RunContext *ctx);
void FreeParameterSets(RunContext *ctx);
uint32_t PauseMilliseconds(uint32_t ms, RunContext *ctx);
int IsPathFailure(uint32_t status);
int32_t default_wait_limit();

// --- runner (runner.cpp) ---
uint32_t ProcessStatements(TokenStream *ts, RunContext *ctx);
void reset_group(RunContext *ctx);
uint32_t RunTriggerSql(RunContext *ctx);

// --- results (results.cpp) ---
struct Record {
    unsigned char bytes[RECORD_HEADER + RECORD_DATA];
    uint32_t end = RECORD_HEADER;   // the record end: header plus data so far
};
void stamp_record(Record *r, RunContext *ctx, uint16_t plan);
bool record_put(Record *r, const void *data, size_t n);
uint32_t SaveResultRecord(Record *r, RunContext *ctx, KEY1_handle_t file);
uint32_t WriteResultsBlock(RunContext *ctx, KEY1_handle_t file);
bool RecordSqlda(const sqlda *da, Record *r);
int CompareResultRecord(Record *r, RunContext *ctx, int32_t row_arg);
void PrintRecordDifferences(const unsigned char *stored, const unsigned char *current, RunContext *ctx);
// Records a record at a recording point: saved or compared as the mode says.
void record_point(RunContext *ctx, Record *r, uint16_t plan, int32_t row_arg);
void record_text(RunContext *ctx, uint16_t plan, int32_t row_arg, const char *fmt, ...)
    __attribute__((format(printf, 4, 5)));
void end_group_results(RunContext *ctx);
void reset_block(RunContext *ctx);

inline uint16_t get16(const unsigned char *p) { return (uint16_t)(p[0] | (p[1] << 8)); }
inline void put16(unsigned char *p, uint16_t v)
{
    p[0] = (unsigned char)v;
    p[1] = (unsigned char)(v >> 8);
}

} // namespace jmbscr
