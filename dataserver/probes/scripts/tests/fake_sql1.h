// A test double of the SQL1 operations: statements map to canned result
// sets, every call is logged, and failures and notification behaviour are
// chosen per test.
#pragma once
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "jmbscript.h"

namespace fake {

struct Column {
    int16_t type;
    int16_t mlen;
    std::string name;
};

struct Table {
    std::vector<Column> cols;
    std::vector<std::vector<std::string>> rows;   // raw bytes per column; "\x01NULL" for a null value
};

enum NotifyMode { POST_ON_OPEN, POST_CANCEL_ONLY, POST_NOTHING };

struct Server {
    std::map<std::string, Table> tables;        // statement text -> result set (SELECT)
    std::map<std::string, uint32_t> plan_fail;  // statement text -> CreateAccessPlan status
    uint32_t request_fail = 0;
    std::vector<uint32_t> open_status;          // per open, in order; then 0
    std::vector<Column> inputs;                 // the request's parameter markers
    NotifyMode notify = POST_ON_OPEN;
    // what happened
    std::vector<std::string> log;               // "plan TEXT", "request N", "open", "fetch", "close", "drop"
    std::vector<std::vector<std::string>> opened_inputs;   // the input values of each open
    std::vector<jmbscr::AttrList> attrs;        // per request (count 0 when none given)
    std::vector<int32_t> intervals;
    int live = 0;                               // objects not dropped
    size_t opens = 0;
};

Server &server();
void reset();
const jmbscr::Sql1Ops *ops();

// Output captured from a run.
struct Capture {
    std::string text;
    jmbscr::Output output();
};

std::string bytes_le32(int32_t v);
std::string bytes_le16(int16_t v);

} // namespace fake
