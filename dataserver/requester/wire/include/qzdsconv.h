// Representation conversion of the QZ/DS blocks that travel as opaque
// bytes: the five conversion families (attribute values, caller-storage
// results, descriptor images, SQL texts, rowset buffers), the parameter
// buffer translation Translate_QZDS_Buffer, the rowset buffer translation
// VRS11_TranslateBuffer, the counted-text filler, and the value
// conversions of the data server base library (jmbconv,
// translate_input_output, SQL1_TranslateSqlda).
//
// Every routine reads only within the lengths it is given: a malformed
// block gives a status and is left as it was (or partly translated up to
// the fault), never a read or write outside its storage.
#pragma once
#include "qzds.h"

// Statuses of the conversions.
enum : uint32_t {
    QZDS_CONV_OK = 0,
    QZDS_CONV_NOROOM = 8,         // the destination has no room for the next entry
    QZDS_CONV_MALFORMED = 22,     // counts or lengths beyond the bytes received
};

// A transmitted buffer: three words, then length + 1 bytes (in the
// sender's representation when it comes from a peer).
struct QZDS_XBuffer {
    int32_t word;
    int32_t length;
    int32_t capacity;
    uint8_t *bytes;               // storage of the transmitted form (length + 1 bytes)
};

// --- the five families -------------------------------------------------------------------
// from: transmitted form (with the sender's representation) -> local form
// to:   local -> transmitted (a copy; the local data stays with the local form)
// Storage of local data comes from jmbdsmal and is released by the free-local routine.
enum QZDS_Family : uint32_t {
    QZDS_FAM_ALLOC = 0,           // SetAttributes values (op 5)
    QZDS_FAM_CALLER = 1,          // ExecuteTransaction result (op 4), GetAttributes values (op 6)
    QZDS_FAM_IMAGE = 2,           // TakeSample input descriptor image (op 8)
    QZDS_FAM_ROWSET = 3,          // SendBuffer rowset buffer (op 14)
};
// Returns 0, or a status when the block is refused (the local form then has no data).
uint32_t QZDS_BufferFromTransmitted(QZDS_Family family, uint32_t drep, const QZDS_XBuffer *x, QZDS_Buffer *local);
// The transmitted form: x->bytes from jmbdsmal (null when there is nothing to send).
uint32_t QZDS_BufferToTransmitted(const QZDS_Buffer *local, QZDS_XBuffer *x);
void QZDS_BufferFreeLocal(QZDS_Buffer *local);
void QZDS_BufferFreeTransmitted(QZDS_XBuffer *x);

// SQL text family: the transmitted form is the QZDS_Text itself.
uint32_t QZDS_SqlTextFromTransmitted(const QZDS_Text *x, QZDS_SqlText *local);
QZDS_Text *QZDS_SqlTextToTransmitted(const QZDS_SqlText *local);
void QZDS_SqlTextFreeLocal(QZDS_SqlText *local);
void QZDS_SqlTextFreeTransmitted(QZDS_Text *x);

// --- parameter buffers ---------------------------------------------------------------------
// Translates a parameter buffer of source_length bytes (entry count, then
// entries of 16-bit length, 16-bit type, flag byte, value) from the sender's
// representation into destination. Returns 0, 8 when the destination has no
// room for the next entry, QZDS_CONV_MALFORMED when an entry runs past the
// source, or the status of translate_input_output.
uint32_t Translate_QZDS_Buffer(uint32_t drep, const uint8_t *source, uint32_t source_length, uint8_t *destination,
                               uint32_t destination_size);

// --- rowset buffers -------------------------------------------------------------------------
// What the translation needs of a rowset: its marks and the column layout.
enum : uint32_t { VRS11_CURRENT_FORMAT = 0x1, VRS11_OFFSET_VECTORS = 0x2 };
enum : uint32_t { VRS11_COL_NOCONVERT = 0x100000, VRS11_COL_VARYING = 0x10000000 };
struct VRS11_Column {
    int16_t sqlType;
    uint16_t rowOffset;
    uint16_t length;
    uint8_t overlay;              // overlaps a longer column
    uint32_t flags;
};
struct VRS11_Layout {
    uint32_t marks;               // VRS11_CURRENT_FORMAT, VRS11_OFFSET_VECTORS
    uint32_t columnCount;
    const VRS11_Column *columns;
};
// Translates a rowset buffer of length bytes in place from the sender's
// representation and sets the rowset's marks; the first word of a
// current-format buffer becomes the row count. Returns 0, or
// QZDS_CONV_MALFORMED when a count, offset or length runs past the buffer
// (the buffer is then not to be read for rows).
uint32_t VRS11_TranslateBuffer(int32_t handleWord, VRS11_Layout *rowset, uint32_t drep, uint8_t *buffer,
                               uint32_t length);

// The rowset buffer family resolves the buffer's word (the rowset alias) to
// a layout through this resolver; the requester sets it. Without one, or
// when it answers null, the bytes stay untranslated.
typedef VRS11_Layout *(*QZDS_RowsetResolver_t)(int32_t alias);
void QZDS_SetRowsetResolver(QZDS_RowsetResolver_t resolver);

// --- counted-text filler -------------------------------------------------------------------
// target points at a capacity word followed by a length word and the
// characters (the tail of a QZDS_ServerEnv). Copies n bytes (n > 0, a zero
// appended when the last is not one) or a C string (n <= 0), never more than
// capacity + 1 bytes (a longer source is cut and terminated), and sets the
// length word. Returns 0, or 1 when the source was cut.
uint32_t QZDS_FillCountedText(int32_t *target, const char *source, int32_t n);

// --- value conversions (data server base library) -------------------------------------------
// Converts one value of an SQL type and length in place from the sender's representation.
void jmbconv(uint32_t drep, int32_t sqlType, void *value, int32_t length);
// Converts a value from source into *destination (advanced by the bytes
// written, never beyond limit). Returns 0, or 8 when it does not fit.
uint32_t translate_input_output(uint32_t drep, int32_t type, const void *source, int32_t length,
                                uint8_t **destination, const uint8_t *limit);
// Translates an sqlda wire image of length bytes in place (header counts and
// every 68-byte entry's scalars). Returns 0 or QZDS_CONV_MALFORMED.
uint32_t SQL1_TranslateSqlda(uint32_t drep, uint8_t *image, uint32_t length);

// True when the sender's integer, character and float formats equal the local ones.
bool QZDS_SameRep(uint32_t drep);
