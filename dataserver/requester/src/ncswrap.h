// The remote call wrappers of QZ/DS (one per operation the requester
// sends): each returns the data server's status for the call, or the
// status of its "DSR" message when the server could not run the operation
// or the call failed.
#pragma once
#include "qzds.h"
#include "jqtrpc.h"

namespace ncsrq {

// The client entry vector the dispatch goes through (null: the stubs).
void SetClientVector(const QZDS_V121_ClientEntries *vector);

uint32_t QZDSIP_CreatePath(JQTC_handle_t *h, int32_t option, int32_t flags, const QZDS_Text *user,
                           const QZDS_Text *password, const QZDS_Text *third, const QZDS_Text *resource,
                           const QZDS_Text *socket, const QZDS_RequesterEnv *renv, const QZDS_Text *server,
                           const QZDS_Text *growth, QZDS_ServerEnv *senv, int32_t *path);
// Releases the binding whatever the call gave.
uint32_t QZDSIP_DestroyPath(JQTC_handle_t *h, int32_t path);
uint32_t QZDSIP_CreateRequest(JQTC_handle_t *h, int32_t path, const QZDS_Text *user, const QZDS_Text *password,
                              const QZDS_Text *resource, int32_t *request, int32_t *rowsetLast, int32_t *rowsets,
                              int32_t maxAge, int32_t interval, const QZDS_NotifyBlock *notify,
                              const QZDS_SqlText *sql, const QZDS_AttributeList *attrs, int32_t *firstLast,
                              QZDS_ColumnDescriptor *first, int32_t *secondLast, QZDS_ColumnDescriptor *second,
                              int32_t *wordLast, int32_t *words, int32_t *reason);
uint32_t QZDSIP_ExecuteTransaction(JQTC_handle_t *h, int32_t path, int32_t w1, int32_t w2,
                                   const QZDS_NotifyBlock *notify, const QZDS_Text *statement,
                                   const QZDS_AttributeList *attrs, QZDS_DescriptorArea *da, QZDS_Buffer *result,
                                   int32_t *out);
uint32_t QZDSIP_SetAttributes(JQTC_handle_t *h, int32_t object, int32_t kind, const QZDS_AttributeList *attrs,
                              const QZDS_Buffer *values);
uint32_t QZDSIP_GetAttributes(JQTC_handle_t *h, int32_t object, int32_t kind, QZDS_AttributeList *attrs,
                              QZDS_Buffer *values);
uint32_t QZDSIP_DestroyRequest(JQTC_handle_t *h, int32_t request, int32_t last, const int32_t *rowsets);
uint32_t QZDSIP_TakeSample(JQTC_handle_t *h, int32_t request, int32_t w1, int32_t w2, const QZDS_Buffer *image);
uint32_t QZDSIP_AccessRowsets(JQTC_handle_t *h, int32_t request);
uint32_t QZDSIP_ReleaseRowsets(JQTC_handle_t *h, int32_t request);
uint32_t QZDSIP_BeginRetrieval(JQTC_handle_t *h, int32_t rowset, QZDS_RetrievalBlock *rb, int32_t *out);
uint32_t QZDSIP_GetColumnCount(JQTC_handle_t *h, int32_t rowset, int32_t *count);
uint32_t QZDSIP_GetColumnList(JQTC_handle_t *h, int32_t rowset, int32_t *last, QZDS_ColumnListEntry *entries);
uint32_t QZDSIP_SendBuffer(JQTC_handle_t *h, int32_t rowset, QZDS_Buffer *buffer);
uint32_t QZDSIP_ResetCursor(JQTC_handle_t *h, int32_t rowset);
uint32_t QZDSIP_SkipRows(JQTC_handle_t *h, int32_t rowset, int32_t rows);

} // namespace ncsrq
