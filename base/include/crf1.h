// Console command sets and sessions.
// (Declarations to be completed by the console's owner.)
#pragma once
#include "jvoapi.h"
#include "bss1fmt.h"
#include "lex1.h"

typedef struct CRF1_call CRF1_call_t;          // call block handed to every handler

// A set or subcommand handler: its status becomes the result of CRF1_Execute.
typedef uint32_t (*CRF1_handler_t)(LEX1_list_t *args, BSS1_format_t *out, CRF1_call_t *call);
