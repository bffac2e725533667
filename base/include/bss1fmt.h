// Format streams (line records handed in batches to an output routine) and
// the text utilities: dump, Base64, tokenizer, case-insensitive match.
#pragma once
#include "jvoapi.h"

struct BSS1_format;
typedef struct BSS1_format BSS1_format_t;

// Output routine: (context, first record or NULL at the end, record count).
// A record is one length byte (bit 7: the line continues in the next record;
// bits 0-6: length, prefix included) followed by the text.
typedef uint32_t (*BSS1_output_t)(void *context, const uint8_t *records, uint32_t count);
// Text routine of BSS1_BeginFormat: (user, text, length); (user, NULL, 0) at the end.
typedef uint32_t (*BSS1_text_t)(void *user, const char *text, uint32_t length);

// A stream whose records go to output; size: the caller's buffer size; prefix:
// bytes reserved at the head of every record (used when below 127). 7: no storage.
JVO_API uint32_t BSS1_NewFormat(BSS1_format_t **stream, void *context, BSS1_output_t output,
                                uint32_t size, uint32_t prefix);
// A stream whose lines reach routine as one text, each line followed by "\n".
JVO_API uint32_t BSS1_BeginFormat(BSS1_format_t **stream, BSS1_text_t routine, void *user);
// The library's printf engine ("l" is the platform long, "ll"/"L" 64 bits,
// "%p" all bits of the address). A NULL stream is the process default
// stream (standard output), used under its lock; complete lines appear at once.
JVO_API uint32_t BSS1_PrintFormat(BSS1_format_t *stream, const char *format, ...) JVO_PRINTF(2, 3);
JVO_API uint32_t BSS1_ProcessFormat(BSS1_format_t *stream, const char *format, va_list args) JVO_PRINTF(2, 0);
// BSS1_BeginFormat, the formatting and BSS1_EndFormat in one call; 7: no stream.
JVO_API uint32_t BSS1_Format(BSS1_text_t routine, void *user, const char *format, va_list args) JVO_PRINTF(3, 0);
// Delivers the waiting records (a half-built line goes with the continuation
// bit); the output routine's status, 0 when nothing was waiting.
JVO_API uint32_t BSS1_FlushFormat(BSS1_format_t *stream);
// Delivers the rest, ends the output routine and frees the stream (NULL:
// flushes the default stream).
JVO_API uint32_t BSS1_EndFormat(BSS1_format_t *stream);
// Hex dump, 16 bytes a line, repeated lines folded into one "Same as above" line.
JVO_API uint32_t BSS1_Dump(BSS1_format_t *stream, const void *address, uint32_t length);

// Statuses of the Base64 routines (reason numbers).
enum : uint32_t {
    BSS1_B64_NoRoom = 39,     // Encode64: the buffer must be longer than the text it gets
    BSS1_B64_AfterPad = 48,   // Decode64: a data character after "="
    BSS1_B64_BadChar = 56,    // Decode64: a character outside the alphabet
    BSS1_B64_Overflow = 66,   // Decode64: the bytes do not fit; *outlen is the room needed
};

// Base64 of data; *outlen: buffer size in, characters written out (no terminator).
JVO_API uint32_t BSS1_Encode64(char *out, uint32_t *outlen, const void *data, uint32_t length);
// Bytes of a Base64 text (length -1: NUL-terminated); *outlen: room in, bytes out.
JVO_API uint32_t BSS1_Decode64(void *out, uint32_t *outlen, const char *text, int32_t length);
// Next token: delimiters NULL means white space; 5 when no token is left.
JVO_API uint32_t BSS1_Tokenize(const char **cursor, uint32_t *remaining, const char **token,
                               uint32_t *tokenlen, const char *delimiters);
// Case-insensitive comparison of length bytes, or (length 0) of the whole texts.
JVO_API int BSS1_Match(const char *a, const char *b, uint32_t length);
JVO_API char *BSS1_ToLower(char *buffer, uint32_t length);
JVO_API char *BSS1_ToUpper(char *buffer, uint32_t length);
