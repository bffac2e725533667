// The SQL1 client: until its kinds are in place every operation answers
// "not available".
#include "sql1.h"

namespace {
SQL1_Global *global_area;
}

JMB_API SQL1_Global *SQL1_GlobalArea(void) { return global_area; }
JMB_API uint32_t sql1lnr(const SQL1_NotifySpec *, uint32_t) { return SQL1_NotAvailable; }
JMB_API uint32_t jmbsqini(uint32_t, SQL1_KindRoutine, SQL1_KindRoutine) { return SQL1_NotAvailable; }
JMB_API uint32_t jmbsqcrp(const char *, uint32_t, SQL1_Handle *, uint32_t, SQL1_KindRoutine, SQL1_KindRoutine)
{
    return SQL1_NotAvailable;
}
JMB_API uint32_t sql1cpli(const SQL1_Handle *) { return 0; }
JMB_API uint32_t vpi11int(void) { return 0; }
JMB_API uint32_t vpi11trm(void) { return 0; }
JMB_API uint32_t SQL1_RegisterLocalKind(const SQL1_RequestVector *, const SQL1_RowsetVector *) { return 0; }
JMB_API uint32_t SQL1_InitServer(void) { return 0; }
JMB_API uint32_t SQL1_DestroyCreatorPaths(const void *, uint32_t *count)
{
    if (count)
        *count = 0;
    return 0;
}
JMB_API uint32_t SQL1_CreatePath(const char *, SQL1_Handle *) { return SQL1_NotAvailable; }
JMB_API uint32_t SQL1_CreateAccessPlan(uint32_t, void *, const char *, SQL1_Handle *) { return SQL1_NotAvailable; }
JMB_API uint32_t SQL1_CreateRequest(uint32_t, void *, SQL1_Handle *, uint32_t, uint32_t, const SQL1_NotifySpec *,
                                    uint32_t, uint32_t, const SQL1_Handle *, SQL1_Handle *const *, const uint32_t *)
{
    return SQL1_NotAvailable;
}
JMB_API uint32_t SQL1_GetInputSQLDA(uint32_t, void *, struct sqlda **) { return SQL1_NotAvailable; }
JMB_API uint32_t SQL1_GetOutputSQLDA(uint32_t, void *, struct sqlda **) { return SQL1_NotAvailable; }
JMB_API uint32_t SQL1_OpenRequest(uint32_t, void *, struct sqlda *) { return SQL1_NotAvailable; }
JMB_API uint32_t SQL1_Open(uint32_t, void *, struct sqlda *) { return SQL1_NotAvailable; }
JMB_API uint32_t SQL1_Fetch(uint32_t, void *, struct sqlda *) { return SQL1_NotAvailable; }
JMB_API uint32_t SQL1_CloseRequest(uint32_t, void *) { return SQL1_NotAvailable; }
JMB_API uint32_t SQL1_Close(uint32_t, void *) { return SQL1_NotAvailable; }
JMB_API uint32_t SQL1_Drop(uint32_t, void *) { return SQL1_NotAvailable; }
JMB_API uint32_t SQL1_DestroyRequest(uint32_t, void *) { return SQL1_NotAvailable; }
JMB_API uint32_t SQL1_DropPlan(uint32_t, void *) { return SQL1_NotAvailable; }
JMB_API uint32_t SQL1_DropPath(uint32_t, void *) { return SQL1_NotAvailable; }
JMB_API uint32_t SQL1_GetPathAttributes(uint32_t, void *, uint32_t *, uint32_t *, uint32_t) { return SQL1_NotAvailable; }
JMB_API uint32_t SQL1_SetPathAttributes(uint32_t, void *, uint32_t *) { return SQL1_NotAvailable; }
JMB_API uint32_t SQL1_GetAttributes(uint32_t, void *, uint32_t *) { return SQL1_NotAvailable; }
JMB_API uint32_t SQL1_ReadResult(uint32_t, void *, uint32_t *) { return SQL1_NotAvailable; }
JMB_API uint32_t SQL1_GetAttributeBlock(uint32_t, void *, SQL1_AttributeBlock *) { return SQL1_NotAvailable; }
JMB_API uint32_t SQL1_GetServerRequest(uint32_t, void *, SQL1_Handle *) { return SQL1_NotAvailable; }
JMB_API uint32_t SQL1_ExecuteTransaction(uint32_t, void *, const char *, uint32_t *, uint32_t *)
{
    return SQL1_NotAvailable;
}
