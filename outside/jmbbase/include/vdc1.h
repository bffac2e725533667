// The catalogue: the tables, columns, indexes, joins, views, history,
// application and parameter records that the SQL compiler, the engine and
// the probes ask for, loaded from the CAT files of the source catalog into
// memory and into the run-time catalog keyed file.
//
// Records come back in the fixed byte layouts below (the caller provides
// the buffer); names travel as 33-byte varying fields. The catalogue and
// table handles are object handles (jmbhandle.h): a handle that no longer
// names its object gives 2, an unknown name 5, and 5 also ends the "*"
// column walk and the index walk.
#pragma once
#include "jmbapi.h"
#include "jmbhandle.h"

// A name: a length byte and 32 characters, zero-filled.
typedef struct VDC_Name {
    uint8_t length;
    char text[32];
} VDC_Name;
static_assert(sizeof(VDC_Name) == 33);

// Request codes of get table.
enum : uint32_t { VDC_TABLE_RECORD = 84, VDC_HISTORY_RECORD = 72 };

// Every record begins with the 57-character key of its CAT line: the
// record letter, then the key fields and blanks.
enum : uint32_t { VDC_KEY_LENGTH = 57 };

typedef struct VDC_TableRecord {          // 368 bytes, request code 84
    char key[57];                         // "T", application (8), table (10)
    char file[8];                         // 57: the table's file name, blank-padded
    char reserved1;
    VDC_Name application;                 // 66
    VDC_Name object;                      // 99: object name ("TORV.QA1..." for keyed files)
    VDC_Name locator;                     // 132
    VDC_Name parm;                        // 165: parameter-record name, blank first = none
    char catalogued;                      // 198: "Y"
    VDC_Name inserter;                    // 199
    VDC_Name deleter;                     // 232
    VDC_Name updater;                     // 265
    VDC_Name provider;                    // 298: provider module, empty = none
    char reserved2;
    char history;                         // 332: blank = needs a history record
    VDC_Name locator_parm;                // 333: the locator parameter text
    char reserved3[2];
} VDC_TableRecord;

typedef struct VDC_HistoryRecord {        // 376 bytes, request code 72
    VDC_TableRecord t;                    // "H" key; locator 132, provider 298
    char reserved[8];
} VDC_HistoryRecord;

typedef struct VDC_ApplicationRecord {    // 232 bytes
    char key[57];                         // "A", application (8), version (2)
    char reserved1[9];
    VDC_Name application;                 // 66
    VDC_Name description;                 // 99
    char reserved2[66];
    VDC_Name provider;                    // 198
    char reserved3;
} VDC_ApplicationRecord;

typedef struct VDC_ViewRecord {           // 80 bytes
    char key[57];                         // "V", application (8), view (10)
    char reserved[11];
    unsigned char definition[8];          // 68: address of the five sections (unaligned)
    uint32_t length;                      // 76: their byte count
} VDC_ViewRecord;

typedef struct VDC_ColumnRecord {         // 248 bytes
    char key[57];                         // "C", application, table, column
    char reserved1[9];
    VDC_Name name;                        // 66: blank-padded to 10, length without blanks
    VDC_Name table;                       // 99
    char reserved2;
    VDC_Name domain;                      // 133
    int16_t sqltype;                      // 166
    int16_t length;                       // 168 (varying types: with the 2-byte prefix)
    int16_t precision;                    // 170
    int16_t scale;                        // 172
    VDC_Name emitter;                     // 174
    VDC_Name parm;                        // 207
    char flag1;                           // 240 "Y"/"N"
    char flag2;                           // 241
    char virtual_column;                  // 242 "Y": a virtual column
    char reserved3[5];
} VDC_ColumnRecord;

typedef struct VDC_IndexRecord {          // 140 bytes
    char key[57];                         // "I", application, table, index, column
    char reserved1[9];
    VDC_Name name;                        // 66
    VDC_Name column;                      // 99: blank-padded within 10
    uint16_t sequence;                    // 132
    char order;                           // 134: "A" ascending
    char reserved2[5];
} VDC_IndexRecord;

typedef struct VDC_JoinRecord {           // 268 bytes
    char key[57];                         // "J", application, from table/column, to table/column, to application
    char reserved1[9];
    VDC_Name from_table;                  // 66
    VDC_Name from_column;                 // 99
    VDC_Name to_table;                    // 132
    VDC_Name to_column;                   // 165
    VDC_Name name;                        // 198
    VDC_Name parm;                        // 231
    char reserved2[4];
} VDC_JoinRecord;

enum : uint32_t { VDC_PARM_BLOCK_SIZE = 180 };
typedef struct VDC_ParmRecord {           // 260 bytes
    char key[57];                         // "P", application, name (16), level (2)
    char reserved1[11];
    int16_t kind;                         // 68: 14 for a record layout
    unsigned char block[180];             // 70: total length, 2 reserved, field length, 8-byte items
    char reserved2[10];
} VDC_ParmRecord;

#define VDC_AT(type, field, at) static_assert(offsetof(type, field) == (at), #type "." #field)
static_assert(sizeof(VDC_TableRecord) == 368);
VDC_AT(VDC_TableRecord, file, 57); VDC_AT(VDC_TableRecord, application, 66); VDC_AT(VDC_TableRecord, object, 99);
VDC_AT(VDC_TableRecord, locator, 132); VDC_AT(VDC_TableRecord, parm, 165); VDC_AT(VDC_TableRecord, catalogued, 198);
VDC_AT(VDC_TableRecord, inserter, 199); VDC_AT(VDC_TableRecord, deleter, 232); VDC_AT(VDC_TableRecord, updater, 265);
VDC_AT(VDC_TableRecord, provider, 298); VDC_AT(VDC_TableRecord, history, 332); VDC_AT(VDC_TableRecord, locator_parm, 333);
static_assert(sizeof(VDC_HistoryRecord) == 376);
static_assert(offsetof(VDC_HistoryRecord, t) + offsetof(VDC_TableRecord, locator) == 132);
static_assert(offsetof(VDC_HistoryRecord, t) + offsetof(VDC_TableRecord, provider) == 298);
static_assert(sizeof(VDC_ApplicationRecord) == 232);
VDC_AT(VDC_ApplicationRecord, application, 66); VDC_AT(VDC_ApplicationRecord, provider, 198);
static_assert(sizeof(VDC_ViewRecord) == 80);
VDC_AT(VDC_ViewRecord, definition, 68); VDC_AT(VDC_ViewRecord, length, 76);
static_assert(sizeof(VDC_ColumnRecord) == 248);
VDC_AT(VDC_ColumnRecord, name, 66); VDC_AT(VDC_ColumnRecord, domain, 133); VDC_AT(VDC_ColumnRecord, sqltype, 166);
VDC_AT(VDC_ColumnRecord, length, 168); VDC_AT(VDC_ColumnRecord, precision, 170); VDC_AT(VDC_ColumnRecord, scale, 172);
VDC_AT(VDC_ColumnRecord, emitter, 174); VDC_AT(VDC_ColumnRecord, parm, 207); VDC_AT(VDC_ColumnRecord, flag1, 240);
VDC_AT(VDC_ColumnRecord, flag2, 241); VDC_AT(VDC_ColumnRecord, virtual_column, 242);
static_assert(sizeof(VDC_IndexRecord) == 140);
VDC_AT(VDC_IndexRecord, name, 66); VDC_AT(VDC_IndexRecord, column, 99); VDC_AT(VDC_IndexRecord, sequence, 132);
VDC_AT(VDC_IndexRecord, order, 134);
static_assert(sizeof(VDC_JoinRecord) == 268);
VDC_AT(VDC_JoinRecord, name, 198); VDC_AT(VDC_JoinRecord, parm, 231);
static_assert(sizeof(VDC_ParmRecord) == 260);
VDC_AT(VDC_ParmRecord, kind, 68); VDC_AT(VDC_ParmRecord, block, 70);
#undef VDC_AT

// --- names and parameter blocks --------------------------------------------
// A name field from text (cut to 32 characters).
JMB_API void VDC_SetName(VDC_Name *name, const char *text, size_t length);
// The view definition's address kept in a view record.
JMB_API const void *VDC_ViewDefinition(const VDC_ViewRecord *view);
// Parameter block: item count ((total - 6) / 8), field length, the
// record offset (sum of the item values; 0 without items) and length
// (the field length, 16 without items).
JMB_API uint32_t VDC_ParmItems(const unsigned char *block);
JMB_API uint32_t VDC_ParmOffset(const unsigned char *block);
JMB_API uint32_t VDC_ParmLength(const unsigned char *block);

// --- the catalogue handle and the table handle -----------------------------
typedef struct VDC_CatalogueOps {
    uintptr_t count;   // 5
    uint32_t (*get_application)(uint32_t check, void *catalogue, const VDC_Name *application,
                                const char *version, VDC_ApplicationRecord *out);
    // code 84: *table_out and a VDC_TableRecord; 72: a VDC_HistoryRecord
    // (table name empty for the application level).
    uint32_t (*get_table)(uint32_t check, void *catalogue, uint32_t code, const VDC_Name *application,
                          const VDC_Name *table, JMB_Handle *table_out, void *record);
    uint32_t (*get_parm)(uint32_t check, void *catalogue, const VDC_Name *application, const VDC_Name *parm,
                         const char *version, VDC_ParmRecord *out);
    uint32_t (*get_view)(uint32_t check, void *catalogue, const VDC_Name *application, const VDC_Name *view,
                         VDC_ViewRecord *out);
    uint32_t (*close)(uint32_t check, void *catalogue);
} VDC_CatalogueOps;

typedef struct VDC_TableOps {
    uintptr_t count;   // 3
    // The name "*" walks the columns in catalogue order; 5 after the last.
    uint32_t (*get_column)(uint32_t check, void *table, const VDC_Name *column, VDC_ColumnRecord *out);
    uint32_t (*get_join)(uint32_t check, void *table, const JMB_Handle *to_table, const VDC_Name *from_column,
                         const VDC_Name *to_column, VDC_JoinRecord *out);
    // One index per call; 5 after the last.
    uint32_t (*get_index)(uint32_t check, void *table, VDC_IndexRecord *out);
} VDC_TableOps;

// Catalogue and table objects as callers see them: head, then the vector.
typedef struct VDC_Object {
    JMB_ObjectHead head;      // "VDCC" catalogue, "VDCT" table, "VDCR" refresh
    const void *ops;
} VDC_Object;

// Set-up and end of the catalogue component: loads the source catalog
// (file-name item 9, default "RJMBCATL") into memory and into the run-time
// catalog (item 3, default "QA1CDSCA") and publishes it in the context.
JMB_API uint32_t vdcinit(void);
JMB_API uint32_t vdcterm(void);
// Opens the catalogue: 0 and a catalogue handle; 5 before vdcinit.
JMB_API uint32_t vdcopen(JMB_Handle *catalogue);
// The operations through the handles (2 for a stale handle).
JMB_API uint32_t VDC_Get_Application(const JMB_Handle *catalogue, const VDC_Name *application,
                                     const char *version, VDC_ApplicationRecord *out);
JMB_API uint32_t VDC_Get_Table(const JMB_Handle *catalogue, uint32_t code, const VDC_Name *application,
                               const VDC_Name *table, JMB_Handle *table_out, void *record);
JMB_API uint32_t VDC_Get_Parm(const JMB_Handle *catalogue, const VDC_Name *application, const VDC_Name *parm,
                              const char *version, VDC_ParmRecord *out);
JMB_API uint32_t VDC_Get_View(const JMB_Handle *catalogue, const VDC_Name *application, const VDC_Name *view,
                              VDC_ViewRecord *out);
JMB_API uint32_t VDC_Close(const JMB_Handle *catalogue);
JMB_API uint32_t VDC_Get_Column(const JMB_Handle *table, const VDC_Name *column, VDC_ColumnRecord *out);
JMB_API uint32_t VDC_Get_Join(const JMB_Handle *table, const JMB_Handle *to_table, const VDC_Name *from_column,
                              const VDC_Name *to_column, VDC_JoinRecord *out);
JMB_API uint32_t VDC_Get_Index(const JMB_Handle *table, VDC_IndexRecord *out);

// --- views -------------------------------------------------------------------
// A stored view keeps its SQL text; the first get view compiles it into
// the five sections of one statement (SQLDA block, expression, name and
// var pools, request specification, each beginning with its 32-bit length)
// through the compiler the data server installs. *sections is released
// with release(). No compiler: get view answers 5.
typedef uint32_t (*VDC_view_compiler_t)(const char *sql, uint32_t length, void **sections, uint32_t *size);
typedef void (*VDC_view_release_t)(void *sections);
JMB_API uint32_t VDC_SetViewCompiler(VDC_view_compiler_t compile, VDC_view_release_t release);

// --- column descriptions -----------------------------------------------------
enum : uint32_t {
    JMB_COL_NLS = 0x80000000u,        // a national column (with 0x00100000: translate)
    JMB_COL_VARYING = 0x10000000u,    // varying length
    JMB_COL_LOCATED = 0x08000000u,    // the location path has steps
    JMB_COL_TRANSLATE = 0x00100000u,
};
typedef struct JMB_ColumnDescription {
    uint32_t flags;
    int16_t sqltype;
    int16_t length;
    unsigned char location[VDC_PARM_BLOCK_SIZE];    // parameter block of the column
    unsigned char alternate[VDC_PARM_BLOCK_SIZE];   // alternate location (total 0: none)
} JMB_ColumnDescription;
// The description of a column of a table handle: 0; 2; 5.
JMB_API uint32_t VDC_DescribeColumn(const JMB_Handle *table, const VDC_Name *column, JMB_ColumnDescription *out);

// --- refresh -----------------------------------------------------------------
// The refresh object: head (check number at byte 4), then at byte 8 its
// table of operations: {count 4, lock, update, unlock}; update and unlock
// take (check word, object). Lock answers 0 with the handle filled, or 13
// when another holder has the lock; a refused handle still names the
// object with a check word that unlock answers with 2.
typedef struct VDC_RefreshOps {
    uintptr_t count;
    uint32_t (*lock)(JMB_Handle *refresh);
    uint32_t (*update)(uint32_t check, void *object);
    uint32_t (*unlock)(uint32_t check, void *object);
} VDC_RefreshOps;
JMB_API uint32_t VDC_RefreshLock(JMB_Handle *refresh);

// --- catalogue access for the catalogue locator ------------------------------
// The in-memory object table: for each of 256 type slots the type
// character and its object count, then the catalogue's own part.
typedef struct CAM1_TypeSlot {
    char type;
    char reserved;
    uint16_t count;
} CAM1_TypeSlot;
typedef struct CAM1_ObjectTable {
    CAM1_TypeSlot slot[256];
    void *store;
} CAM1_ObjectTable;

// The catalogue as the context block holds it.
typedef struct VDC_anchor {
    CAM1_ObjectTable *objects;   // null when the catalogue is not held in memory
    uint32_t mode;               // 0: in memory
} VDC_anchor;

// Key definition of a record type: the key flag byte to pass to
// CAM1_FindObjects (it restricts a search to that type), the key length and
// the number of objects of the type. 0; 5 for a type the catalogue has no
// records of.
JMB_API uint32_t vdcgetkd(char type, uint8_t *key_flag, uint16_t *key_length, uint32_t *max_count);
// Finds the objects whose key begins with key[0..key_length): in *count
// the room of the arrays, out the number found; handles, 16-bit offsets of
// each key copy in key_area, and key_area (its first 32-bit word is its
// size). 0; 5 when none; 12 when more were found than there is room for
// (the arrays hold the first ones).
JMB_API uint32_t CAM1_FindObjects(CAM1_ObjectTable *table, const char *key, uint16_t key_length, uint8_t key_flag,
                                  uint32_t zero, uint32_t *count, uint32_t *handles, uint16_t *key_offsets,
                                  void *key_area);
// Copies a found object (a 16-bit length, then its text) into the buffer:
// *length in the room, out the object's size. *type: its record letter.
// 0; 5 for a handle that names no object (a refresh replaced it); 12 when
// it does not fit (nothing copied).
JMB_API uint32_t CAM1_RetrieveFoundObject(CAM1_ObjectTable *table, uint32_t handle, void *buffer, uint16_t *length,
                                          uint8_t *type);
// Expands a retrieved object into its run-time catalog record (the CAT
// line padded with blanks to its record layout), as the keyed-file mode
// of the locator hands it out. 0; 5 when the object is not of the type;
// 12 when room is too small; 14 for a malformed object.
JMB_API uint32_t VDC_Expand_Record(char type, const void *object, const char *key, void *buffer, uint16_t room,
                                   uint16_t *length);
