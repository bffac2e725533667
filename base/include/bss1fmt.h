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

JVO_API uint32_t BSS1_NewFormat(BSS1_format_t **stream, void *context, BSS1_output_t output,
                                uint32_t size, uint32_t prefix);
JVO_API uint32_t BSS1_BeginFormat(BSS1_format_t **stream, BSS1_text_t routine, void *user);
JVO_API uint32_t BSS1_PrintFormat(BSS1_format_t *stream, const char *format, ...) JVO_PRINTF(2, 3);
JVO_API uint32_t BSS1_ProcessFormat(BSS1_format_t *stream, const char *format, va_list args) JVO_PRINTF(2, 0);
JVO_API uint32_t BSS1_Format(BSS1_text_t routine, void *user, const char *format, va_list args) JVO_PRINTF(3, 0);
JVO_API uint32_t BSS1_FlushFormat(BSS1_format_t *stream);
JVO_API uint32_t BSS1_EndFormat(BSS1_format_t *stream);
JVO_API uint32_t BSS1_Dump(BSS1_format_t *stream, const void *address, uint32_t length);

JVO_API uint32_t BSS1_Encode64(char *out, uint32_t *outlen, const void *data, uint32_t length);
JVO_API uint32_t BSS1_Decode64(void *out, uint32_t *outlen, const char *text, int32_t length);
JVO_API uint32_t BSS1_Tokenize(const char **cursor, uint32_t *remaining, const char **token,
                               uint32_t *tokenlen, const char *delimiters);
JVO_API int BSS1_Match(const char *a, const char *b, uint32_t length);
JVO_API char *BSS1_ToLower(char *buffer, uint32_t length);
JVO_API char *BSS1_ToUpper(char *buffer, uint32_t length);
