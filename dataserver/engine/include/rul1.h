// Rule trees (RUL1): one condition spread over several requests. A tree's
// leaves are requests of their own (a statement sent over a path to this
// data server, or one statement sent to several remote nodes); its inner
// nodes combine their children with AND or OR; its root decides after each
// evaluation whether the condition has occurred and, when it has, resumes
// the sample of the request that owns the tree.
//
// The tree reaches the SQL client through `SqlClient` and the owning
// request, its view and the server through `Host`; both are tables of
// routines that the data server installs at start-up (tests install their
// own doubles).
#pragma once
#include "gmm1.h"
#include "jmbhandle.h"
#include "jmbsqlda.h"
#include "key1.h"
#include <stdint.h>

namespace rul1 {

struct Node;
struct Advisor;

enum : uint32_t {
    OK = 0,
    NO_HANDLE = 1,            // no context or request; a leaf without path
    STALE = 2,
    ABEND = 8,
    BAD_OPTION_TEXT = 55,     // a pacing option of another prefix
    BAD_VALUE = 57,           // a bad number or letter in an option text
    TRANSLATE_TRUNCATED = 59,
    BAD_SQLDA = 107,
    NO_SERVER = 207,          // the local server identity cannot be had
    IN_PROGRESS = 302,        // the owner's sample is running already
    OPEN_RUNNING = 517,
    NO_FILE = 800,
    BAD_STORAGE = 805,
    ADVICE_FAILED = 806,
    NO_STORAGE = 850,         // storage, or more than 100 non-leaf nodes
    NOT_DESTROYED = 851,      // a leaf request was not destroyed; SERIAL with OR
    NOT_A_LEAF = 853,
    BAD_OPERATOR = 854,
    BAD_CONNECTOR = 855,
    BAD_SYNTAX = 856,
    BAD_FUNCTION_NAME = 858,
    BAD_RULE_NAME = 859,
    NO_RULE = 861,
    NO_MEMORY = 1000,
    NO_AREA = 1012,
    NOT_OCCURRED = 1013,      // nothing to report in this sample
    TRANSLATE_FAILED = 1022,
    REMOTE = 0x4000000,       // added to the statuses of distributed leaves
};

// Flags of the rule services block.
enum : uint32_t {
    RS_PACING = 0x80000,
    RS_INITIALIZED = 0x800000,
    RS_NAME_UTF8 = 0x8000000,
    RS_PREDICATE_UTF8 = 0x4000000,
};
// Option flags of a node.
enum : uint32_t { OPT_PACING = 0x2, OPT_ASYNC = 0x8, OPT_SERIAL = 0x80, OPT_DELTAOR = 0x800 };
enum : uint32_t { EV_NONE = 0, EV_EVENT = 1, EV_DELTA = 2 };
enum : uint32_t { KIND_ROOT = 1, KIND_NODE = 2, KIND_LEAF = 3 };
enum : uint32_t {
    LEAF_SELECT = 1, LEAF_UPDATE = 2, LEAF_DELETE = 3, LEAF_INSERT = 4, LEAF_FUNCTION = 5, LEAF_DISTRIBUTED = 6,
};
enum : uint32_t { CONNECT_AND = 3 };

// Completion kinds of a leaf's request.
enum : uint32_t { COMPLETE_SYNC = 1, COMPLETE_LOCAL = 9, COMPLETE_REMOTE = 10 };
typedef void (*completion_t)(uint32_t status, void *argument);

// The SQL client as the leaves use it. Every object is a handle; statuses
// are the client's own. After destroy_request returns, the request's
// completion routine is not running and is never called again.
struct SqlClient {
    uint32_t (*create_path)(const char *spec, JMB_Handle *path);
    uint32_t (*create_plan)(const JMB_Handle &path, const char *statement, uint32_t length, JMB_Handle *plan);
    // attributes: the node attribute list (count, then id/value pairs) or null.
    uint32_t (*create_request)(const JMB_Handle &path, uint32_t kind, completion_t routine, void *argument,
                               const JMB_Handle &plan, const uint32_t *attributes, JMB_Handle *request,
                               JMB_Handle *object);
    uint32_t (*path_attributes)(const JMB_Handle &path, uint32_t *list);
    uint32_t (*input_sqlda)(const JMB_Handle &request, sqlda **out);
    uint32_t (*open)(const JMB_Handle &request, sqlda *input);
    uint32_t (*close)(const JMB_Handle &request);
    uint32_t (*destroy_request)(const JMB_Handle &request);
    uint32_t (*drop_plan)(const JMB_Handle &plan);
    uint32_t (*drop_path)(const JMB_Handle &path);
    uint32_t (*read_result)(const JMB_Handle &object, uint32_t *result);
    uint32_t (*row_count)(const JMB_Handle &object, uint32_t *rows);
    // The state word of the object's attribute block (514: at the end).
    uint32_t (*object_state)(const JMB_Handle &object, uint32_t *state);
    // The data server's own request behind an SQL request.
    uint32_t (*server_request)(const JMB_Handle &request, JMB_Handle *out);
};

// A named parameter of a request, as read and copied.
struct Parm {
    const char *name;
    uint16_t name_length;
    uint32_t name_type;
    const char *value;
    uint16_t value_length;
    uint32_t value_type;
};

// The owning request, its view and the server.
struct Host {
    uint32_t (*get_attributes)(const JMB_Handle &request, uint32_t *list);
    uint32_t (*set_attributes)(const JMB_Handle &request, const uint32_t *list, int32_t mode);
    uint32_t (*get_parm)(const JMB_Handle &request, const char *name, const char **value);
    // 60 when the request has no parameter of exactly that name.
    uint32_t (*get_parm_ext)(const JMB_Handle &request, const char *name, Parm *out);
    uint32_t (*put_parm)(const JMB_Handle &request, const char *name, uint16_t name_length, const char *value,
                         uint16_t value_length);
    uint32_t (*put_parm_ext)(const JMB_Handle &request, const Parm &parm);
    uint32_t (*take_sample)(const JMB_Handle &request, uint32_t flags);
    uint32_t (*release_access_sample)(const JMB_Handle &request);
    uint32_t (*redrive_sample)(const JMB_Handle &view, uint32_t code);
    // The table object of a view and its name (at most 10 characters).
    uint32_t (*view_table)(const JMB_Handle &view, JMB_Handle *table, char name[11]);
    // The local data server's identity (the path specification of statement leaves).
    uint32_t (*local_server)(char *identity, uint32_t size, uint32_t *reason);
    // GetEnv of the data server: 0 and the value, or 5.
    uint32_t (*get_env)(const char *name, const char **value);
    void (*check_hub_time)(uint32_t start_time);
    uint32_t (*mark_dist_path)(const JMB_Handle &path);
    // The file-name service: registers a name under an item number.
    uint32_t (*set_file_name)(uint32_t item, const char *name);
};

// Installs the tables (null: the defaults, the SQL1 client of jmbbase and
// the request objects and views of this data server). SetHost takes the
// routines a table gives and keeps the defaults for its null slots (the
// main program gives the server's own: GetEnv, the local identity, the
// hub check, MarkDistPath, the file-name service). Not for use while
// trees exist.
void SetSqlClient(const SqlClient *client);
void SetHost(const Host *host);
const SqlClient &Client();
const Host &HostServices();

// The rule services block, one per process (in the context block's rule slot).
struct RuleOps;
struct RuleServices {
    const RuleOps *ops;
    uint32_t flags;
    int32_t count, base, interval;
    uint32_t options;
};

// Component RUL1: the rule services block, the rule library's name and
// column types, and the event pacing defaults (JMB_EVENTPACING).
uint32_t Initialize();
uint32_t Terminate();
const RuleServices *Services();

// Event option lists: a count word, then that many addresses of string
// lists, each a count word followed by that many text addresses.
typedef const uintptr_t *OptionLists;

uint32_t CreateRuleTree(const JMB_Handle &owner, const JMB_Handle &leaf_context, const JMB_Handle &request,
                        const JMB_Handle &view, const KEY1_handle_t &library, GMM1_handle_t area, void *user_data,
                        const char *event, uint16_t event_length, const char *rule, uint16_t rule_length,
                        OptionLists lists, JMB_Handle *out);
uint32_t CreateDistRuleTree(const JMB_Handle &owner, const JMB_Handle &leaf_context, const JMB_Handle &request,
                            const JMB_Handle &view, GMM1_handle_t area, void *user_data, const char *const *nodes,
                            const char *const *specs, uint32_t node_count, const char *const *statements,
                            uint32_t statement_count, sqlda *input, JMB_Handle *out);

// Through the root's handle. flags bit 0: the caller holds the tree lock.
uint32_t ProcessRuleTree(uint32_t check, Node *root, uint32_t flags);
uint32_t SetWaitFlag(uint32_t check, Node *root);
uint32_t CancelWaitFlag(uint32_t check, Node *root);
uint32_t Advise(uint32_t check, Node *root, Advisor **out);
uint32_t DestroyRuleTree(uint32_t check, Node *root);
// The completion routines of leaf requests.
uint32_t RUL11AEX(uint32_t status, void *leaf);
void RedriveDistRequest(uint32_t status, uint32_t alias);
// The root's second table: the data server requests behind the leaves (at
// most *count, which becomes the number stored) and a parameter of one.
uint32_t GetLeafReqHandle(uint32_t check, Node *root, JMB_Handle *out, int32_t *count);
uint32_t GetLeafParmA(uint32_t check, Node *root, const JMB_Handle &request, const char *name, const char **value);

// The advisor record: filled by Advise.
struct Advisor {
    const char *date;
    const char *time;
    uint8_t kind;                 // 1 EVENT, 2 DELTA (+4 DELTAOR); 0x80, 0x40 UTF-8 columns
    uint32_t node_entries;
    const char **node_names;
    const char **node_predicates;
    uint32_t leaf_entries;
    const char **leaf_texts;
    uint32_t *leaf_results;
    JMB_Handle *leaf_objects;
    uint32_t *leaf_statuses;
    char state;
    uint32_t node_room, leaf_room;
};

// What tests and displays read of a tree.
struct TreeInfo {
    uint32_t nodes, leaves;
    uint32_t event_kind, option_flags;
    char state;
    const uint32_t *root_attributes;     // count, then id/value pairs
    uint32_t connector, slot_count;
    const char *name;
};
uint32_t QueryTree(uint32_t check, Node *root, TreeInfo *out);
// Leaf i (from 0) of the leaf list: its type, mode, node attributes and handles.
struct LeafInfo {
    uint32_t type, mode, state, open_flag, open_status, flags;
    const char *name;
    const uint32_t *attributes;
    JMB_Handle path, request, object;
    uint32_t alias;
};
uint32_t QueryLeaf(uint32_t check, Node *root, uint32_t i, LeafInfo *out);

} // namespace rul1
