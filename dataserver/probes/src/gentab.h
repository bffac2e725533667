// Generated test tables: the table work area, the Tables List and the value
// sources, shared with their tests.
#pragma once
#include "prbint.h"

#include <condition_variable>
#include <mutex>

namespace jmbprb {

// The locator parameter of a generated table (25 bytes).
struct GenLocatorParm {
    char unused[2];
    char application[8];
    char table[10];
    char count[4];        // binary (at most 9999) or up to four digits
    char updateable;      // "U"
};
static_assert(sizeof(GenLocatorParm) == 25);
static_assert(offsetof(GenLocatorParm, application) == 2 && offsetof(GenLocatorParm, table) == 10);
static_assert(offsetof(GenLocatorParm, count) == 20 && offsetof(GenLocatorParm, updateable) == 24);

// The requested row count of a locator parameter.
uint32_t GenRequestedRows(const GenLocatorParm &p);

struct GenTable;

// WorkA: one per request, apart from the rows, so that growing a table
// never moves a work area that another request holds.
struct GenWork {
    uint8_t *tableData;
    uint8_t *jval;
    uint32_t locator_id;
    void *locator_handle;
    int32_t accessTicket;
    int32_t uniqueID;
    int32_t rowCount;         // a reader of a read-only table: the rows it asked for
    int32_t sharable;
    int32_t currentRow;
    int32_t rowSize;
    int32_t tableEntry;       // -1: not in the Tables List
    int32_t initialRowCount;
    int32_t deletedRowCount;
    int32_t topRowDeleted;
    int32_t flags;            // 8: the request accepts code pages
    bool reader;              // admitted as a reader without a ticket
    bool holding;             // holds access to an updateable table
    bool own_storage;         // the library's storage (no view storage offered)
    GenTable *table;
};

// A generated table: its rows and what all its requests share.
struct GenTable {
    uint8_t *rows;
    int32_t rowCount;
    int32_t rowSize;
    int32_t initialRowCount;
    int32_t deletedRowCount;
    int32_t sharable;
    int32_t uniqueID;
    int32_t entry;            // -1: not registered (the list was full)
    int32_t useCount;
    char appl[9];
    char name[11];
    // access to an updateable table
    std::mutex access;
    std::condition_variable changed;
    int32_t accessesRequested = 0, accessesCompleted = 0, readerCount = 0;
};

// The value index of column k in row r.
uint32_t GenValueIndex(uint32_t row, uint32_t column);
// Access to an updateable table: a reader is admitted at once while no
// ticket is outstanding, else it draws one; a writer draws a ticket and
// waits for the readers admitted before it.
void GenTakeAccess(GenWork *w, bool writer);
void GenGiveAccess(GenWork *w);
// Entries in use in the Tables List (tests).
int32_t GenTablesInUse();

} // namespace jmbprb
