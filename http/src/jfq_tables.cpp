// The protocol vocabulary of the HTTP service: methods, versions, header
// fields, statuses, schemes, the built-in media registry and the debug
// levels. Every other part of the service works with the small integer codes
// of these tables and turns them into text only when a message is written.
// The tables are constant; only the media registry grows (jfq_cdb.cpp).
#include "jfq0.h"

#define N(text) text, sizeof(text) - 1

const JFQ0_name_t JFQ0_methods[JFQ0_METHODS] = {
    {"GET", 0, 3}, {"HEAD", 1, 4}, {"POST", 2, 4}, {"PUT", 3, 3},
    {"DELETE", 4, 6}, {"TRACE", 5, 5}, {"OPTIONS", 6, 7},
};

const JFQ0_name_t JFQ0_versions[JFQ0_VERSIONS] = {
    {"HTTP/0.9", 0, 8}, {"HTTP/1.0", 1, 8}, {"HTTP/1.1", 2, 8},
};

const JFQ0_hte_t JFQ0_headers[JFQ0_HEADERS] = {
#define JFQ_HEADER(code, ident, name, hclass) {name, code, sizeof(name) - 1, hclass},
#include "jfq1_headers.def"
#undef JFQ_HEADER
};

const JFQ0_ste_t JFQ0_statuses[JFQ0_STATUSES] = {
#define JFQ_STATUS(index, name, value, http, reason) {#name, sizeof(#name) - 1, value, http, N(reason)},
#include "jfq1_status.def"
#undef JFQ_STATUS
};

const JFQ0_sche_t JFQ0_schemes[JFQ0_SCHEMES] = {
    {N("http"), N("JFQ1_SCHEME_HTTP"), 0, 80, 0x12},
    {N("https"), N("JFQ1_SCHEME_HTTPS"), 1, 443, 0x32},
};

const JFQ0_mte_t JFQ0_builtin_types[JFQ0_BUILTIN_TYPES] = {
    {"*", 0, 1}, {"text", 1, 4}, {"multipart", 2, 9}, {"message", 3, 7}, {"application", 4, 11},
    {"image", 5, 5}, {"audio", 6, 5}, {"video", 7, 5}, {"model", 8, 5}, {"www", 9, 3},
};

const JFQ0_mse_t JFQ0_builtin_subtypes[JFQ0_BUILTIN_SUBTYPES] = {
#include "jfq_media_builtin.inc"
};

const JFQ0_level_t JFQ0_levels[7] = {
    {"normal", 0x80}, {"inhibit", 0x00}, {"state", 0x90}, {"yes", 0x9C},
    {"detail", 0x9D}, {"max", 0xBF}, {"all", 0xFF},
};

static_assert(sizeof(JFQ0_statuses) / sizeof(JFQ0_statuses[0]) == JFQ0_STATUSES, "status table");
