// The request "NCSR", its rowsets "RPCS" and the rowset reader "RSDS" of
// network paths, and the notification row cache that a notification with
// rows hangs on a request's first rowset.
#pragma once
#include "ncsrq.h"
#include "qzdsconv.h"
#include "pfm1.h"
#include <memory>
#include <vector>

namespace ncsrq {

struct Request;
struct Rowset;

// Rows delivered with a notification: the column count, the retrieval
// words and the row block (buffer count, B lengths, the buffers).
struct NotifyCache {
    int32_t columns = 0;
    int32_t retrieval[5] = {};
    int32_t further = 0;
    int32_t buffers = 0;
    std::vector<uint8_t> block;
    const uint8_t *current = nullptr;     // the buffer last delivered
    const uint8_t *length_entry = nullptr;
    int32_t delivered = 0;
};

// One column of a reader.
struct ReaderColumn {
    uint16_t instance = 0;
    int32_t length = 0;          // current length of the column's value
    uint16_t declared = 0;
    int16_t type = 0;
    uint16_t attribute = 0;
    uint16_t row_offset = 0;
    uint32_t flags = 0;
    uint32_t overlay = 0;        // 4: overlaid by a longer column
    const uint8_t *data = nullptr;
    int32_t value_length = 0;
    char name[32] = {};
};

struct Reader {
    JMB_ObjectHead head{};       // "RSDS", 0xABCD
    uint32_t format = 0;         // 0x80000000 current format, 0x4000000 offset vectors
    Rowset *owner = nullptr;
    uint16_t owner_id = 0;
    std::vector<ReaderColumn> columns;
    bool has_columns = false;
    std::vector<VRS11_Column> layout_columns;
    VRS11_Layout layout{};
    std::vector<uint8_t> buffer;
    uint32_t received = 0;       // bytes of the buffer in hand
    uint32_t rows = 0;
    uint32_t server_size = 0;
    uint32_t current = 0;
    uint32_t position = 0;       // offset of the next row
    QZDS_RetrievalBlock retrieval{};
    uint32_t fetch_status = 0;
    uint32_t skip = 0;
    uint32_t alias = 0;
    uint32_t fetched = 0;
    uint32_t caps = 0;
    // The client's code page (request attribute 9), 0 when it named none;
    // values sent as UTF-8 are translated into it.
    uint32_t codepage = 0;
    // Translated values: storage of its own per column (per variable in
    // fixed rows), never the received buffer.
    std::vector<std::vector<char>> translated;
};

struct Rowset {
    JMB_ObjectHead head{};       // "RPCS", position 1..n
    const SQL1_Class *cls = nullptr;
    Request *parent = nullptr;
    Link link;
    int32_t server_rowset = 0;
    Reader *reader = nullptr;
    JQTC_handle_t *binding = nullptr;
    int32_t column_count = 0;
    std::unique_ptr<NotifyCache> cache;
    // What the SQL1 client reads rows through.
    std::vector<uint8_t> out_storage;
    struct sqlda *out = nullptr;
    std::vector<QZDS_ColumnDescriptor> described;   // names the server gave at creation
    uint32_t rows_read = 0;
    uint32_t last_status = 0;

    static Rowset *of(Link *l);
};

struct Request {
    JMB_ObjectHead head{};       // "NCSR"
    const SQL1_Class *cls = nullptr;
    Path *parent = nullptr;
    Link link;
    Link rowset_list;
    int32_t server_request = 0;
    JQTC_handle_t *binding = nullptr;
    uint32_t n = 0;
    uint32_t alias = 0;
    SQL1_NotifySpec spec{};
    std::vector<int32_t> server_rowsets;
    std::unique_ptr<Rowset[]> rowsets;
    std::vector<QZDS_ColumnDescriptor> outputs;
    // The input variables the server described, and the client's input
    // descriptor over them with its value areas.
    std::vector<QZDS_ColumnDescriptor> inputs;
    std::vector<uint8_t> input_storage;
    std::vector<std::vector<uint8_t>> input_values;

    static Request *of(Link *l);
    bool is_ncsr() const { return memcmp(head.eye, "NCSR", 4) == 0; }
};

extern const SQL1_Class RequestClass;
extern const SQL1_Class RowsetClass;

// The common frame: the remote call when the path is usable, the status
// rules after it; 155 with two trace lines for an invalidated path.
uint32_t InvalidatedAnswer(Path *path);
template <class Call> uint32_t Remote(Path *path, Call call)
{
    return pfm1::region(
        [&]() -> uint32_t {
            if (path->options & OPT_INVALIDATED)
                return InvalidatedAnswer(path);
            uint32_t st = call();
            AfterCall(path, st);
            return st;
        },
        [](uint32_t) -> uint32_t { return NCS_Abend; });
}

// The reader.
uint32_t ReaderCreate(Rowset *owner, uint32_t caps, Reader **out);
void ReaderDestroy(Reader *r);
uint32_t ReaderReady(Reader *r);
uint32_t ReaderGetRow(Reader *r, struct sqlda *da);
// Marks the format from a buffer header and turns a current-format first
// word into the row count.
void ReaderConfigure(Reader *r, uint8_t *buffer, uint32_t length);
VRS11_Layout *ResolveReader(int32_t alias);

// Rowset operations (the rowset vector's routines).
uint32_t RowsetBeginRetrieval(Rowset *rs, int32_t block[5], int32_t *word);
uint32_t RowsetColumnCount(Rowset *rs, int32_t *count);
uint32_t RowsetColumnList(Rowset *rs, int32_t *last, QZDS_ColumnListEntry *entries);
uint32_t RowsetSendBuffer(Rowset *rs, int32_t word, uint8_t *buffer, uint32_t *size);
uint32_t RowsetGetAttributes(Rowset *rs, uint32_t *list, uint32_t *size, void *buffer);

} // namespace ncsrq
