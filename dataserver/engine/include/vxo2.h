// The compare routines of record filter terms: the routine tables and their
// selection, the text primitives (padded compare, finders, pattern
// matchers), the numeric and code-page comparisons, SEARCH, MKTIME, the
// regular-expression entry points, change detection and its rate cache.
#pragma once
#include "vsf3.h"

// --- routine tables ----------------------------------------------------------
struct VXO2_table {
    VSF3_routine_t slot[VSF3_SLOTS];
};
// The operator table of an operator (plain or traced set); 0, or 1 with the
// trace line "Unsupported Record Mode Operator - %d".
uint32_t VXO2_SetFilterRoutine(VSF3_term *term, int16_t op, const VXO2_table **table);
uint32_t VXO2_SetFunctionRoutine(VSF3_term *term, int32_t functionType, const VXO2_table **table);
// Adds the type-group offset of the term's data type to *slot.
void VXO2_SetTypeGroup(VSF3_term **term, int16_t *slot);
int16_t VXO2_TypeGroup(int16_t dataType);
// Whether the term's filter takes the traced set (trace class DETAIL and
// the filter traced by JMB_TRACEFILTER).
bool VXO2_Traced(const VSF3_filter *filter, const VSF3_planhdr *plan);
// The record filter whose terms are being chosen on this thread (set by
// the configuration around its calls of the two selections above).
extern thread_local const VSF3_filter *vxo2_selecting;
// The plain twin of a routine of the traced set, or the routine itself.
VSF3_routine_t VXO2_PlainOf(VSF3_routine_t routine);

// --- primitives ------------------------------------------------------------------
int32_t ComparePadded(const uint8_t *left, const uint8_t *right, int16_t m, int16_t n, uint8_t pad);
int32_t FindString(const uint8_t *value, int32_t m, const uint8_t *string, int32_t n);
int32_t FindPadded(const uint8_t *value, int32_t m, const uint8_t *string, int32_t n, int32_t p, uint8_t pad);
uint32_t ComparePattern(const uint8_t *value, int32_t m, const uint8_t *pattern, int32_t n, int32_t p,
                        int32_t unused = 0);
uint32_t CompareNLSPattern(const uint8_t *value, int32_t m, const uint8_t *pattern, int32_t n, int32_t p,
                           uint8_t pad, NLS2_Locale *locale);
uint32_t CompareNLSSubstring(VSF3_term *term, VSF3_side *side, const uint8_t *text, int32_t length);
uint32_t CompareVarLit(VSF3_term *term, VSF3_side *side, const uint8_t *row);
uint32_t CompareFixCol(VSF3_term *term, VSF3_side *side, const uint8_t *row);
uint32_t CompareVarCol(VSF3_term *term, VSF3_side *side, const uint8_t *row);
uint32_t CompareMixed(VSF3_term *term, VSF3_side *side, const uint8_t *row);
uint32_t ConvertNumericText(VSF3_term *term, VSF3_side *side, const uint8_t *row, int which);
uint32_t Search(VSF3_term *term, VSF3_side *side, const uint8_t *row);

// --- MKTIME and regular expressions -----------------------------------------------
uint32_t VXO2_MakeTime(const char *timestamp, int32_t length, const char *increment, int32_t incrementLength,
                       const char *sign, char *out, int16_t *outLength);
uint32_t VXO2_RegExp(VSF3_term *term, const uint8_t *text, int32_t length);
uint32_t VXO2_RegExpSub(VSF3_term *term, const uint8_t *row, const uint8_t *text, int32_t length,
                        int32_t padded, int32_t flag);

// --- change detection and the rate cache --------------------------------------------
struct VXO2_hashentry {
    const uint8_t *key;
    uint32_t keyLength;
    uint32_t hash;
    VSF3_changerec *value;
    VXO2_hashentry *next;
};
struct VXO2_hash {
    uint16_t capacity;
    uint16_t count;
    float loadFactor;
    uint16_t threshold;
    uint32_t heapLimit;            // 0: no limit
    uint32_t currentHeap;
    VXO2_hashentry **buckets;
};
uint32_t VXO2_HashKey(const uint8_t *key, uint32_t length);
VXO2_hash *VXO2_HashInit(uint16_t capacity, float loadFactor, uint32_t heapLimit);
uint32_t VXO2_HashPut(VXO2_hash *cache, const uint8_t *key, uint16_t keyLength, VSF3_changerec *value);
uint32_t VXO2_HashGet(VXO2_hash *cache, const uint8_t *key, uint16_t keyLength, VSF3_changerec **value);
VXO2_hash *VOX2_HashReHash(VXO2_hash *cache);
void VOX2_HashClean(VXO2_hash *cache, uint32_t time);
uint32_t VXO2_HashRemove(VXO2_hash *cache, const uint8_t *key, uint16_t keyLength);
uint32_t VXO2_HashSize(VXO2_hash *cache);
void VXO2_HashFree(VXO2_hash *cache);
uint32_t VXO2_ChangeValue(VSF3_term *term, VSF3_side *side, const uint8_t *row, uint8_t typeCode,
                          uint8_t *destination, int32_t functionCode);
// The heap limit of a new rate cache: JMB_RATE_CACHE_SIZE kilobytes (0 or
// not a number: no limit).
uint32_t VXO2_RateCacheLimit(void);
