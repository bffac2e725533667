// The records of a rule tree in their documented field order (native
// pointers): the node, the root and leaf extensions, the tree context and
// the tables of routines every node is called through. Shared by the rule
// tree (jmbruc1) and its tests; the situation reaches trees only through
// rul1.h.
#pragma once
#include "bss1.h"
#include "rul1.h"
#include <pthread.h>

namespace rul1 {

// A node's list of children, or the root's list of leaves.
struct ListHead {
    Node *first, *last;
    void *end;
    void *link;
    BSS1_lock_t lock;
};

// A node's identify slot: (reported status, node, flags); only leaves read flags.
typedef uint32_t (*identify_t)(uint32_t status, Node *node, uint32_t flags);

// The rule operations table: a count word (12), then the routines. The
// words are read by position (PRB1_Advise reaches slot 4 of a node's table).
struct RuleOps {
    uintptr_t count;
    uintptr_t create;
    uint32_t (*process)(uint32_t check, Node *root, uint32_t flags);
    uint32_t (*display)(uint32_t check, Node *node);
    uint32_t (*advise)(uint32_t check, Node *root, Advisor **out);
    uint32_t (*set_wait)(uint32_t check, Node *root);
    uint32_t (*cancel_wait)(uint32_t check, Node *root);
    identify_t identify;
    uint32_t (*reset)(uint32_t check, Node *node);
    uint32_t (*reset_cursor)(uint32_t check, void *object);
    uint32_t (*fetch)(uint32_t check, void *object, void *argument);
    uint32_t (*destroy)(uint32_t check, Node *root);
    void (*redrive)(uint32_t status, uint32_t alias);
};
static_assert(sizeof(RuleOps) == 13 * sizeof(void *));

// The situation root's second table.
struct LeafServices {
    uintptr_t count;   // 2
    uint32_t (*get_leaf_req_handle)(uint32_t check, Node *root, JMB_Handle *out, int32_t *count);
    uint32_t (*get_leaf_parm)(uint32_t check, Node *root, const JMB_Handle &request, const char *name,
                              const char **value);
};

struct NodeClass {
    uintptr_t count;   // 1, or 2 for the situation root
    const RuleOps *ops;
    const LeafServices *second;
};

struct TreeContext {
    JMB_Handle owner;
    JMB_Handle leaf_context;
    JMB_Handle request;
    JMB_Handle view;
    JMB_Handle table;
    char table_name[11];
    KEY1_handle_t library;
    GMM1_handle_t area;
    char *work;                      // the rule library row being read
    uint16_t predicate_length;
    uint32_t request_attributes[11]; // 5: ids 13, 14, 15, 16, 90
    uint32_t code_page, language;
    Parm node_list, current_attr;   // name null: absent
    const void *names;               // name pool of the predicate being decomposed
    const char *predicate_text;      // the predicate being decomposed
};

struct RootExt {
    char eye[4];                     // "ROOT"
    ListHead leaves;
    void *user_data;
    uint32_t sample_state;
    uint32_t resume_pending;
    uint32_t wait_flag;
    TreeContext *ctx;
    Advisor *advisor;
    uint32_t node_count, leaf_count;
    char date[9], time[9];
    Node *serial_leaf;
    JMB_Handle root_handle;
    pthread_mutex_t mutex;
    pthread_cond_t cond;
    uint32_t tree_flags;
    uint32_t in_flight;              // callers between their entry and their exit (destruction waits for 0)
    uint32_t resume_due;             // the owner is to be resumed once the tree lock is released
    TreeContext context;
};
enum : uint32_t { TF_LOCKED = 0x1, TF_DESTROY = 0x100, TF_PACING = 0x80000 };

struct LeafExt {
    char eye[4];                     // "LEAF"
    JMB_Handle leaf_context, request;
    JMB_Handle view;
    JMB_Handle path;
    JMB_Handle sql_request;
    JMB_Handle plan;
    JMB_Handle object;
    uint32_t alias;
    uint32_t type;
    uint32_t mode;
    uint32_t state;                  // 2 idle, 1 opening
    uint32_t open_flag;
    sqlda *input;
    sqlda *global_input;
    uint32_t result;
    uint32_t statement_length;
    char *statement;
    uint32_t node_name_length;
    char *node_name;
    uint32_t spec_length;
    char *spec;
    uint32_t open_status;
    uint32_t flags;
    uint32_t path_attributes[13];    // 6: ids 100, 101, 102, 109, 11, 12
    uint32_t code_page, language;
};
enum : uint32_t { LEAF_IDLE = 2, LEAF_OPENING = 1 };

struct Node {
    char eye[4];                     // "RULE"
    int16_t id;
    uint16_t reserved;
    const NodeClass *cls;
    Node *parent;
    Node *self;
    ListHead children;
    Node *next_sibling, *prev_sibling;
    Node *next_leaf, *prev_leaf;
    uint32_t event_kind;
    uint32_t option_flags;
    uint32_t index;
    uint32_t child_count;
    uint32_t slot_count;
    uint32_t reporter;
    uint32_t *slots;
    void *extension;
    uint32_t kind;
    char state;
    char name[35];
    char *predicate;
    uint32_t name_length;
    uint16_t predicate_length;
    uint32_t connector;
    uint32_t n_count;
    Node *root;
    const uint32_t *inherited;
    const uint32_t *attributes;
};

inline RootExt *root_ext(Node *n) { return static_cast<RootExt *>(n->root->extension); }
inline LeafExt *leaf_ext(Node *n) { return static_cast<LeafExt *>(n->extension); }

// Rule services block words that PRB1_Advise and the requester read.
const RuleOps &ModuleOps();

// The data server's own services (rul1srv.cpp): the SQL1 client of
// jmbbase, and the request objects and views of this process.
SqlClient DefaultSqlClient();
Host DefaultHost();
// The table's situation creator (vst1::SituationCreator).
uint32_t CreateTableSituation(const JMB_Handle &table, const char *table_name, const JMB_Handle &leaf_context,
                              const JMB_Handle &request, const JMB_Handle &view, const char *event,
                              uint16_t event_length, const char *rule, uint16_t rule_length, const uintptr_t *lists,
                              JMB_Handle *slot);

} // namespace rul1
