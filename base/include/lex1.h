// Lexical scanner, argument lists and argument matching.
// (Declarations to be completed by the scanner's owner.)
#pragma once
#include "jvoapi.h"
#include "bss1fmt.h"

typedef struct LEX1_list LEX1_list_t;          // argument list (a tree)
typedef struct LEX1_element LEX1_element_t;    // one element of a list
