// Probe interface: the PRB1 probe descriptor that a probe module exports
// per probe, the probe services vector handed to access objects, the
// parameter codes of PRB1_GetParm/PRB1_PutParm, the per-probe statistics
// area, and the services that find a probe in its provider modules.
//
// The descriptor and the services vector are arrays of pointer-sized
// slots; words 0 and 1 hold the integers 23 and 130.
#pragma once
#include "jmbapi.h"
#include "bss1.h"
#include "jmbhandle.h"

enum : uintptr_t { PRB1_SLOT_COUNT = 23, PRB1_INTERFACE_VERSION = 130 };

// A phase routine: (check word of the access object, access object).
typedef uint32_t (*PRB1_routine_t)(uint32_t check_word, void *access_object);
// The version stamp: stores pointers to the version text, build date and time.
typedef void (*PRB1_stamp_t)(const char **version, const char **date, const char **time);

typedef struct PRB1_descriptor {
    uintptr_t count;                  // 23
    uintptr_t version;                // 130
    PRB1_routine_t SetupView;         // word 2
    PRB1_routine_t SetupRequest;
    PRB1_routine_t SetupSample;
    PRB1_routine_t SetupSubView;
    PRB1_routine_t Process;           // word 6
    PRB1_routine_t Exception;         // word 7, also called ProcessException
    PRB1_routine_t TeardownSubView;
    PRB1_routine_t TeardownSample;
    PRB1_routine_t TeardownRequest;
    PRB1_routine_t TeardownView;      // word 11
    PRB1_stamp_t VersionStamp;        // word 12
    uintptr_t unused[11];             // words 13-23, zero
} PRB1_descriptor_t;

static_assert(sizeof(PRB1_descriptor_t) == 24 * sizeof(void *));
static_assert(offsetof(PRB1_descriptor_t, SetupView) == 2 * sizeof(void *));
static_assert(offsetof(PRB1_descriptor_t, Process) == 6 * sizeof(void *));
static_assert(offsetof(PRB1_descriptor_t, Exception) == 7 * sizeof(void *));
static_assert(offsetof(PRB1_descriptor_t, TeardownView) == 11 * sizeof(void *));
static_assert(offsetof(PRB1_descriptor_t, VersionStamp) == 12 * sizeof(void *));

// Descriptor words by number.
enum : uint32_t {
    PRB1_W_SETUPVIEW = 2, PRB1_W_SETUPREQUEST = 3, PRB1_W_SETUPSAMPLE = 4, PRB1_W_SETUPSUBVIEW = 5,
    PRB1_W_PROCESS = 6, PRB1_W_EXCEPTION = 7, PRB1_W_TEARDOWNSUBVIEW = 8, PRB1_W_TEARDOWNSAMPLE = 9,
    PRB1_W_TEARDOWNREQUEST = 10, PRB1_W_TEARDOWNVIEW = 11, PRB1_W_VERSIONSTAMP = 12,
};

// The probe services vector (23 pointer-sized words). Word 3 is the
// parameter routine, word 11 the emit service; the owners of the other
// routines install them with PRB1_SetService when their component starts.
enum : uint32_t {
    PRB1_SVC_COUNT = 0,               // the integer 23
    PRB1_SVC_VERSION = 1,             // the integer 130
    PRB1_SVC_GETASYNCHPARM = 2,
    PRB1_SVC_GETPARM = 3,
    PRB1_SVC_PUTPARM = 4,
    PRB1_SVC_GETINDEX = 5,
    PRB1_SVC_GETVIEWSTORAGE = 6,
    PRB1_SVC_NOTIFYSERVER = 7,
    PRB1_SVC_ADVISE = 8,
    PRB1_SVC_GETREQATTRIBUTES = 9,
    PRB1_SVC_PRODUCECOLUMNINFO = 10,
    PRB1_SVC_EMITVALUE = 11,
    PRB1_SVC_EMITNULL = 12,
    PRB1_SVC_EMITROW = 13,
    PRB1_SVC_PRODUCEVALUE = 14,
    PRB1_SVC_EMITRECORD = 15,
    PRB1_SVC_GETSAMPLESTORAGE = 16,
    PRB1_SVC_CURRENTROW = 17,         // vsl11cnr
    PRB1_SVC_COLUMNDESCRIPTION = 18,
    PRB1_SVC_GETPARMA = 19,
    PRB1_SVC_SLOTS = 23,              // 20-22 spare
};

typedef struct PRB1_services {
    uintptr_t word[PRB1_SVC_SLOTS];
} PRB1_services_t;
static_assert(sizeof(PRB1_services_t) == 23 * sizeof(void *));

// The parameter routine's shape (word 3): (probe id, probe handle, code, out).
typedef uint32_t (*PRB1_parm_t)(uint32_t probe_id, void *probe_handle, uint32_t code, void *value);

// Parameter codes of PRB1_GetParm and PRB1_PutParm.
enum : uint32_t {
    PRB1_JVAL = 2,            // the current row (PutParm)
    PRB1_WORKA = 3,           // the work area
    PRB1_WORKG = 4,           // the located work area (PutParm)
    PRB1_PARMD = 6,           // a column's PARMD; on a locator, the locator parameter text
    PRB1_INDEXFILTER = 19,    // the request's next index predicate
    PRB1_PARMLIST = 23,
    PRB1_INDEXKEY = 26,
    PRB1_KEYSPEC = 27,        // key columns
    PRB1_INDEXCOUNT = 29,
    PRB1_COLCODEPAGE = 31,    // code page of the rows handed out after it
    PRB1_CODEPAGE = 32,       // the request's code page
};

// Statistics of one probe routine: calls, failed calls, seconds,
// nanoseconds (kept below 1e9), two words the engine carries.
typedef struct PRB1_stat_record {
    uint32_t calls;
    uint32_t failed;
    uint32_t seconds;
    uint32_t nanoseconds;
    uint32_t word4;
    uint32_t word5;
} PRB1_stat_record_t;
static_assert(sizeof(PRB1_stat_record_t) == 24);

// One per loaded probe: a lock, then nine records in the order SetupView,
// SetupRequest, SetupSample, SetupSubView, Process, TeardownSubView,
// TeardownSample, TeardownRequest, TeardownView (the exception routine has
// none).
typedef struct PRB1_statistics {
    BSS1_lock_t lock;
    PRB1_stat_record_t record[9];
} PRB1_statistics_t;

// Index of a descriptor word's record; -1 for words without one.
static inline int PRB1_StatIndex(uint32_t word)
{
    if (word >= PRB1_W_SETUPVIEW && word <= PRB1_W_PROCESS)
        return (int)(word - PRB1_W_SETUPVIEW);
    if (word >= PRB1_W_TEARDOWNSUBVIEW && word <= PRB1_W_TEARDOWNVIEW)
        return (int)(word - PRB1_W_SETUPVIEW - 1);
    return -1;
}

// Statuses a probe routine returns without having failed.
static inline int PRB1_StatusCountsAsFailure(uint32_t status)
{
    switch (status) {
    case 0: case 62: case 67: case 69: case 73: case 76: case 77: case 78:
        return 0;
    default:
        return status < 10000 || status > 14999;
    }
}

enum : uint32_t { PRB1_NAME_SIZE = 33 };   // a provider module name: 32 characters and a zero

// Set-up and end of the probe services.
JMB_API uint32_t prb11int(void);
JMB_API uint32_t prb11trm(void);

// Finds the descriptor exported under probe_name in the first provider
// module of the list that has it (names of 33 characters, in order; an
// empty list means "JMBPRB"). *stats: the probe's statistics area, one per
// loaded probe; *module: the index of the providing module in the list.
// 0; 5 when no module has the probe; 16 for a name that is not a plain
// module name; 1 for bad arguments.
JMB_API uint32_t PRB1_GetFuncVector(const char (*names)[PRB1_NAME_SIZE], uint32_t count, const char *probe_name,
                                    uint16_t probe_len, PRB1_descriptor_t **descriptor, PRB1_statistics_t **stats,
                                    uint32_t *module);
// Fills *word with the address of the process's probe services vector.
JMB_API uint32_t PRB1_SetupServices(void **word);
// Installs a routine in a services word (2 to 22). 0; 1 for words 0, 1
// and above 22.
JMB_API uint32_t PRB1_SetService(uint32_t word, uintptr_t routine);

// --- services that reach views and requests ----------------------------------------
// The server views install words 6 and 7 and the requests words 9 and 19
// when their components start; these entry points call them (105 while
// none is installed). The handle is the probe's own (check word and
// access object or table) or, for the storage service, a view handle.
typedef uint32_t (*PRB1_viewstorage_t)(uint32_t check_word, void *object, uint32_t size, void **out);
typedef uint32_t (*PRB1_notify_t)(uint32_t check_word, void *object, const uint32_t *token, uint32_t type,
                                  uint32_t code);
typedef uint32_t (*PRB1_reqattributes_t)(uint32_t check_word, void *object, uint32_t object_type, uint32_t *list,
                                         void *reserved1, void *reserved2);
typedef uint32_t (*PRB1_getparma_t)(uint32_t check_word, void *object, const char *name, const char **value);

enum : uint32_t { PRB1_NOTIFY_REDRIVE = 1, PRB1_OBJECT_REQUEST = 4 };

// Zeroed storage of the view that runs the table, freed with the view.
// 0; 1000 when storage is short; 2 for a handle that leads to no view.
JMB_API uint32_t PRB1_GetViewStorage(uint32_t check_word, void *object, uint32_t size, void **out);
// Asks for the sample that the probe deferred (it answered 77, or 76 in
// SetupSample) to be taken up again (prb1nots). token: the address of the
// notification token of the parameter list (its handle alias), which
// names the view even after the probe's handle has gone; a null token or
// a token of 0 reaches the view through the handle. type 1 redrives with
// `code`: 0 calls Process again, 76 SetupSample first, any other code
// ends the sample with that status. 0; 2 for a view that no longer
// exists; 1 for another type.
JMB_API uint32_t PRB1_NotifyServer(uint32_t check_word, void *object, const uint32_t *token, uint32_t type,
                                   uint32_t code);
// The attribute list {count, (code, value) pairs} of the request that
// owns the probe's view, filled as the request's GetAttributes fills it
// (object type 4; 1 for another type; 2 when no request owns the view).
JMB_API uint32_t GetReqAttributes(uint32_t check_word, void *object, uint32_t object_type, uint32_t *list,
                                  void *reserved1, void *reserved2);
// A named parameter (SYSTEM.PARMA) of the request that owns the probe's
// view, as the request's GetParmA answers it (14 and a null value when none).
JMB_API uint32_t PRB1_GetParmA(uint32_t check_word, void *object, const char *name, const char **value);

// --- value services ------------------------------------------------------------
// The rowset service installs its routines in words 10-14 when it starts;
// these entry points call them (105 while none is installed).
typedef uint32_t (*PRB1_producecolumninfo_t)(uint32_t column_id, void *column, void **info);
typedef uint32_t (*PRB1_producevalue_t)(uint32_t value_id, void *value, void **data, uint32_t *length);
typedef uint32_t (*PRB1_emitvalue_t)(uint32_t column_id, void *column, const void *data, int32_t length);
typedef uint32_t (*PRB1_emitnull_t)(uint32_t column_id, void *column);
typedef uint32_t (*PRB1_emitrow_t)(uint32_t view_id, void *view, const void *row, const JMB_Handle *columns,
                                   uint32_t count);
// The column information of a column handle.
JMB_API uint32_t ProduceColumnInfo(uint32_t column_id, void *column, void **info);
// The address and length of a value (length 0: empty).
JMB_API uint32_t ProduceValue(uint32_t value_id, void *value, void **data, uint32_t *length);
// A column's value for the current row.
JMB_API uint32_t PRB1_EmitValue(uint32_t column_id, void *column, const void *data, int32_t length);
// A column emitted without data.
JMB_API uint32_t PRB1_EmitNull(uint32_t column_id, void *column);
// All requested columns of a row, one column handle each.
JMB_API uint32_t PRB1_EmitRow(uint32_t view_id, void *view, const void *row, const JMB_Handle *columns, uint32_t count);

// --- services that reach engine objects ---------------------------------------------
// The engine installs its routines in words 2 to 5 and 17 when its table
// component starts; these entry points call them (105 while none is
// installed). Probes call them with the check word and address of the
// access object through which they were called.
typedef uint32_t (*PRB1_putparm_t)(uint32_t check_word, void *access_object, uint32_t code, const void *value);
typedef uint32_t (*PRB1_getindex_t)(uint32_t check_word, void *table, void *out);
typedef uint32_t (*PRB1_asynch_t)(uint32_t check_word, void *table, void *out);
typedef uint32_t (*PRB1_currentrow_t)(uint32_t check_word, void *access_object);

// The current row that a locator hands to the emitters (code 2, PRB1_JVAL).
typedef struct PRB1_row {
    const void *data;
    uint32_t length;
} PRB1_row_t;

JMB_API uint32_t PRB1_GetParm(uint32_t check_word, void *access_object, uint32_t code, void *value);
JMB_API uint32_t PRB1_PutParm(uint32_t check_word, void *access_object, uint32_t code, const void *value);
JMB_API uint32_t PRB1_GetIndex(uint32_t check_word, void *table, void *out);
JMB_API uint32_t PRB1_GetAsynchParm(uint32_t check_word, void *table, void *out);
// Makes a locator's complete record the current row of its table.
JMB_API uint32_t vsl11cnr(uint32_t check_word, void *access_object);

