// The rowset service VRS1, in the part built so far: its control blocks,
// buffer headers with their buffers and vector tables, collectors with
// their scope, columns, rows and subviews, the emission of values and of
// whole records, and the VRS11 rowset buffer format in which rows leave
// the data server.
//
// In memory the row vectors and row tables hold native (8-byte)
// addresses; the VRS11 buffer keeps its documented bytes (no padding,
// native 32/16-bit integers).
#pragma once
#include <cstddef>
#include <cstdint>
#include <mutex>

#include "gmm1.h"
#include "jmbhandle.h"
#include "jmbsqlda.h"
#include "nls2.h"

namespace vrs1 {

constexpr uint32_t OK = 0, NO_BUFFER = 1, STALE = 2, TOO_LONG = 58, TRUNCATED = 59, ROW_STARTED = 501,
                   ROW_ACCEPTED = 502, ROW_ABANDONED = 503, BAD_ATTRIBUTE = 505, DUPLICATE_SEQUENCE = 509,
                   BAD_LENGTH = 512, ABEND = 513, NO_STORAGE = 1000, NLS_ERROR = 1022;
constexpr uint32_t NULL_MARKER = 0xFBFBFBFBu;
constexpr int32_t MIN_BUFFER = 8192;
constexpr int32_t NO_LIMIT = 2147483647;

// The null marker as a slot value: a dedicated sentinel address that never
// names storage.
extern const uint8_t null_cell[4];
inline const uint8_t *null_value() { return null_cell; }

enum Class { COLLECTOR = 0, DISTRIBUTOR = 1, HEADER = 2, COLUMN = 3, SUBVIEW = 4, CLASSES = 5 };

struct Buffer {
    Buffer *next;
    Buffer *prev;
    uint16_t rows;                 // block mode
    uint16_t spare;
    uint32_t dataLength;           // block mode
    int32_t size;                  // the size asked for (at least 8,192)
    uint8_t *data() { return reinterpret_cast<uint8_t *>(this + 1); }
};

struct VectorTable {
    VectorTable *next;
    VectorTable *prev;
    uint32_t length;
    uint32_t capacity;             // rows
    uint32_t one;
    const uint8_t **rows() { return reinterpret_cast<const uint8_t **>(this + 1); }
};

struct Column;
struct Collector;
// A row vector: one value address per row-vector column.
typedef const uint8_t **RowVector;

struct Header {
    char eye[4];                   // "RSBH"
    uint16_t check;
    Header *next, *prev;           // the collector's sample headers
    Header *parent;
    Collector *collector;
    Buffer *buffer;                // current
    VectorTable *table;            // current
    const uint8_t **slot;          // next free row vector
    RowVector *rowTable;           // retrieval order (one entry per row)
    uint32_t rowTableCount;
    int32_t firstRows, lastRows;
    uint8_t distinct, reject;
    uint32_t tableRows;            // rows in the current vector table
    int32_t freeBytes;
    uint8_t *write;
    uint16_t useCount;             // changed atomically: request threads release
    uint16_t bufferCount;
    uint16_t hiddenCount, filterCount, vectorColumns;
    uint16_t vectorSize;           // bytes per row vector: 8 per column
    uint16_t rowsPerTable, tableCount;
    uint16_t streamRowSize, streamRowSize2;
    uint16_t accumulatorSize, recordLength, fixedLength;
    uint32_t variable;
    uint32_t kind;                 // 1 working, 2 sample
    uint32_t mode;
    uint32_t outputCount, rowCount, filteredCount;
    uint16_t scope;
    std::mutex *tableLock, *bufferLock;
    Buffer *buffers;               // oldest first
    VectorTable *tables;
    Buffer *lastBuffer;            // tails of the two lists
    VectorTable *lastTable;
    Column *columns;               // output order
    Column *variables;             // variable-length output columns
    Column *filters;
    Column *sorts;                 // ascending sort sequence
    uint16_t sortCount;
    int32_t *accumulator;          // one word per column number
};

// Column kinds and flags.
enum : uint32_t { K_OUTPUT = 0, K_HIDDEN = 1, K_FILTER = 2, K_OUTPUT_FILTER = 3 };
enum : uint32_t {
    A_OUTPUT = 0x1, A_HIDDEN = 0x4, A_FILTER = 0x8, A_MARKED = 0x40, A_COUNTED = 0x200, A_UNSIGNED = 0x400,
    F_OUTPUT = 0x80000000u, F_FILTER = 0x40000000u, F_HIDDEN = 0x20000000u, F_VARIABLE = 0x10000000u,
    F_COUNTED = 0x08000000u, F_MARKED = 0x02000000u, F_UNSIGNED = 0x00200000u, F_NLS = 0x00100000u,
    F_COUNT = 0x80000, F_SUM = 0x40000, F_AVG = 0x20000, F_MIN = 0x10000, F_MAX = 0x8000,
};
enum : uint16_t { FN_NONE = 0, FN_MAX = 0x1000, FN_MIN = 0x2000, FN_AVG = 0x4000, FN_SUM = 0x8000, FN_COUNT = 0xC000 };

// National-language context of emitted values.
struct NlsContext {
    uint32_t flags;                // 0x10000: translate
    int32_t codepage;
    int32_t ratio;
};

struct Column {
    char eye[4];                   // "RSCM"
    uint16_t check;
    NlsContext *context;
    Column *nextOutput, *nextFilter, *nextVariable, *nextSort;
    uint32_t sortAttribute;        // 1 descending
    const uint8_t *winner;         // MIN/MAX of characters: the winning value
    int32_t winnerLength;
    uint16_t level;
    Collector *collector;
    const uint8_t **lastSlot;
    const uint8_t *value;          // filter-only columns: their value
    uint16_t recordOffset;
    uint32_t kind;
    uint32_t comparison;
    uint16_t function;
    uint16_t capacity, valueLength;
    uint32_t attributes;
    // the column info block
    uint16_t number, sortSequence;
    uint8_t *appParm, *catParm, *virtParm;
    uint16_t appLength, catLength, virtLength;
    uint16_t length;
    uint32_t currentLength;
    int16_t type;
    uint16_t catWord2, catWord1;
    char name[33];
    uint32_t flags;
    uint8_t inline_[10];
    uint8_t *allocated;
    uint8_t *accumulator;
    uint32_t nullCount;
};

struct Subview {
    char eye[4];                   // "RSSV"
    uint16_t check;
    Subview *below;
    uint16_t accepted;
    struct Save {
        uint32_t rowCount, tableRows;
        int32_t freeBytes;
        Buffer *buffer;
        uint8_t *write;
        VectorTable *table;
        const uint8_t **slot;
    } row, sub;
    uint32_t state;                // 1 new, 2 started, 3 accepted, 4 abandoned
    // Carry mode: the join depth of the table whose rows this subview
    // holds, and whether rows of deeper tables are produced inside them.
    uint16_t level;
    bool carries;
};

struct Collector {
    char eye[4];                   // "RSCR"
    uint16_t check;
    uint32_t mode;                 // 1 shared view, 2 view, 3 definition only
    uint16_t flags;                // 0x8000 carry mode, 0x4000 row limit reached, 0x1000 grouping
    NLS2_Locale *locale;           // collation of code-page columns
    uint16_t level;                // subview level
    Header *working;
    Subview *current;              // top of the subview stack
    Header *samples;
    uint16_t highest;              // highest column number
    uint16_t sampleCount;
    uint32_t countedColumns;       // attribute 0x200
    uint32_t nls;
    Subview *carry;                // the subview whose accepted rows carry values (carry mode)
    GMM1_handle_t sampleStore;     // "SAMPSTOR": from BeginSample to EndSample
    uint64_t sampleTime;           // the latest row age the probe reported
};

// A row filter or group filter: a non-zero answer rejects the row.
struct RowFilter {
    uint32_t (*evaluate)(RowFilter *filter);
};

struct Distributor {
    char eye[4];                   // "RSDS"
    uint16_t check;
    Header *current;               // the attached sample
    Collector *collector;
    Header *privateHeader;         // a definition-only collector's working header
    RowVector *rowTable;
    bool ownTable;
    uint32_t cursor;               // next entry of the row table
    uint32_t rowNumber;
    uint32_t flags;                // 0x2000000 invalidated
    uint32_t nls;
    uint32_t rowsSent;             // per distributor: requests sharing a sample do not share it
    Column **columns;              // output columns in output order
    uint32_t columnCount;
    // A request's own row and group filters over a shared view's rows
    // (the private header's), null when it has none.
    RowFilter *rowFilter, *groupFilter;
    // The request's state word, read at every send: with 0x1000 (the server
    // and the statements use national-language support, the requester
    // does not) code-page values are sent in code page 367. The request
    // points this at its own word; null means never.
    const uint32_t *requestState;
    // The private header's groups were emitted into a sample of its own
    // collector, which is then the attached sample and the reading header.
    bool privateGrouped;
    // Block mode: the buffer being read, the next record and the records
    // of that buffer read so far. Kept here, not in the shared sample
    // header, so that two requests read a shared sample independently.
    Buffer *readBuffer;
    const uint8_t *readPos;
    uint32_t readIndex;
};

// --- storage ----------------------------------------------------------------------
uint32_t Initialize();
uint32_t Terminate();
void *BuildControlBlock(int classCode);
uint32_t FreeControlBlock(int classCode, void *block);
uint32_t InUse(int classCode);

uint32_t CreateBufferHeader(Header **out, const Header *templ);
uint32_t FreeBufferHeader(Header *header);
uint32_t CreateBuffer(Header *header, int32_t needed);
uint32_t FreeBuffer(Header *header, Buffer *buffer);
VectorTable *CreateVectorTable(Header *header);
uint32_t FreeVectorTable(Header *header, VectorTable *table);

// --- collectors, columns, rows ------------------------------------------------------
uint32_t CreateCollector(uint32_t ownerCheck, void *owner, Collector **out, uint32_t mode);
uint32_t DestroyCollector(uint32_t check, Collector *collector);
uint32_t ConfigureScope(uint32_t check, Collector *c, int32_t firstRows, int32_t lastRows, uint8_t distinct,
                        uint8_t reject, uint8_t grouping, uint8_t block, uint16_t recordLength);
uint32_t CreateColumn(uint32_t check, Collector *c, const char *name, uint16_t nameLength, const void *catParm,
                      uint16_t catLength, const void *virtParm, uint16_t virtLength, const void *appParm,
                      uint16_t appLength, int16_t type, uint16_t length, uint16_t recordOffset, uint16_t catWord1,
                      uint16_t catWord2, uint16_t sequence, uint32_t attributes, uint16_t function, Column **out);
uint32_t EndColumnBuild(uint32_t check, Collector *c);
uint32_t FreeColumn(Header *header, Column *column);
uint32_t StartSubview(uint32_t check, Collector *c);
uint32_t AcceptSubview(uint32_t check, Collector *c);
uint32_t AbandonSubview(uint32_t check, Collector *c);
uint32_t StartRow(uint32_t check, Collector *c);
uint32_t AcceptRow(uint32_t check, Collector *c, uint32_t count);
uint32_t AbandonRow(uint32_t check, Collector *c);

// --- samples and distribution ---------------------------------------------------------
uint32_t BeginSample(uint32_t check, Collector *c, uint32_t interval);
uint32_t EndSample(uint32_t check, Collector *c, Header **out);
uint32_t FindSample(uint32_t check, Collector *c, int32_t maxAge, Header **out);
uint32_t CreateDistributor(uint32_t requestCheck, void *request, uint32_t viewCheck, void *view, Distributor **out);
uint32_t DestroyDistibutor(uint32_t check, Distributor *d);
uint32_t ConfigureDistributor(uint32_t check, Distributor *d, uint32_t collectorCheck, Collector *c);
uint32_t UseBuffer(uint32_t check, Distributor *d, uint32_t headerCheck, Header *h);
uint32_t ReleaseBuffer(uint32_t check, Distributor *d);
uint32_t BeginRetrieval(uint32_t check, Distributor *d);
uint32_t ResetServerRows(uint32_t check, Distributor *d);
uint32_t SkipServerRows(uint32_t check, Distributor *d, uint32_t count);
uint32_t SendBuffer(uint32_t check, Distributor *d, uint8_t *area, uint32_t *length);
uint32_t VRS11_V121_SendBuffer(uint32_t check, Distributor *d, uint32_t unused, uint8_t *area, uint32_t *length);
// The requester's SQL context as GetServerRow reads it.
struct CallerContext {
    uint32_t options;              // 0x10000: character data in the requester's code page
    int32_t codepage;
};
// The next row into the entries of an output descriptor: 0, 514 at the
// end (the sample is then released), 59 or 1022 for translation failures.
uint32_t GetServerRow(uint32_t check, Distributor *d, const CallerContext *caller, struct sqlda *out);
uint32_t GetColumnCount(uint32_t check, Distributor *d, uint32_t *count);
// A copy of each output column object, in output order, into out[].
uint32_t GetColumnList(uint32_t check, Distributor *d, Column *out);
// Output columns, rows, filtered rows and the two words of the sample time.
uint32_t QueryServerRowset(uint32_t check, Distributor *d, uint32_t info[5]);
uint32_t QueryBuffer(uint32_t check, Distributor *d, uint32_t *buffers, uint32_t *bytes, uint16_t *flags);
uint32_t GetAttributes(uint32_t check, Distributor *d, uint32_t *list);
uint32_t InvalidateDistributor(uint32_t check, Distributor *d);

// --- sorting, grouping, column functions --------------------------------------------------
uint32_t ConfigureSort(uint32_t check, Column *column, uint16_t sequence, uint32_t attribute);
int32_t SortCompare(RowVector a, RowVector b, Column *sorts);
uint32_t SORT(void *base, size_t size, size_t count, int (*compare)(const void *, const void *, void *), void *context);
uint32_t SortRowset(RowVector *rows, Column *sorts, uint32_t count);
uint32_t ColumnFunctions(Column *column, int32_t *accumulator, const uint8_t *value, int32_t length);
uint32_t InitAccumulator(Column *columns, int32_t *accumulator);
uint32_t CompleteColumnFunctions(int32_t *accumulator, Column *columns, uint32_t rows);
uint32_t GetFunctionData(Column *column, int32_t *accumulator, const uint8_t **value, uint32_t *length);
uint32_t FilterRow(Column *filters, RowFilter *filter, RowVector row);
uint32_t BuildRowTbl(Header *h, RowFilter *filter, uint32_t *rows);
// Groups of the header's sorted row table. Without an output header the
// groups' first rows take the function results in place and the row table
// keeps the kept groups; with one, each kept group is emitted as a row of
// the output header's collector, whose sample ends in *sample.
uint32_t GroupData(Header *h, RowFilter *groupFilter, Header *output = nullptr, Header **sample = nullptr);

// --- values --------------------------------------------------------------------------
uint32_t EmitData(uint32_t check, Column *column, const void *data, int32_t length);
uint32_t EmitEmpty(uint32_t check, Column *column);
uint32_t EmitRecord(uint32_t check, Collector *c, const void *record, int32_t length);
uint32_t EmitAge(uint32_t check, Column *column, uint64_t age);
uint32_t GetSampleStorage(uint32_t check, Collector *c, uint32_t size, void **out);
uint32_t GetRowsetParm(uint32_t check, Collector *c, uint32_t code, const void **out);
uint32_t DiagnoseGMM(GMM1_handle_t area, const char *name);
uint32_t EmitRow(uint32_t check, Collector *c, const void *data, const JMB_Handle *columns, uint32_t count);
uint32_t ProduceValue(uint32_t check, Column *column, const void **data, uint32_t *length);
uint32_t ProduceColumnInfo(uint32_t check, Column *column, void **info);
uint32_t GetColumnParm(uint32_t check, Column *column, uint32_t code, const void **out);

// --- the VRS11 rowset buffer ------------------------------------------------------------
// Row-stream form of the header's accepted rows from row `first` on, into
// an area of `capacity` bytes: whole rows only. Rows written in *rows,
// bytes in *written; 0, or 515 when not even the count word fits.
uint32_t EncodeRowStream(Header *header, uint32_t first, uint8_t *area, uint32_t capacity, uint32_t *rows,
                         uint32_t *written);
// Block form of one buffer's rows (block mode).
uint32_t EncodeBlock(const Header *header, Buffer *buffer, uint8_t *area, uint32_t capacity, uint32_t *written);

} // namespace vrs1
